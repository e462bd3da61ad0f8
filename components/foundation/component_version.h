// The version stamps every component of the library streams: "CVer", the
// component version text, and "RVer", the resource version, a dotted
// four-part number packed one byte per part (first part in the top byte).
#pragma once

#include <cstdint>
#include <string>

namespace vcl {
class TFiler;
}

namespace Quorvelcube {

// The version of a component that was created, not read.
inline constexpr const char* ComponentVersion = "2.0.2.17";
inline constexpr uint32_t CurrentResourceVersion = 0x02000003; // 2.0.0.03
// The versions of a stream that holds neither "CVer" nor "RVer".
inline constexpr const char* OldestVersion = "1.3.0.00";
inline constexpr uint32_t OldestResourceVersion = 0x01030000;

// "2.0.0.03" -> 0x02000003; missing or non-numeric parts count 0, each part
// is taken modulo 256.
uint32_t PackVersion(const std::string& text);
// 0x02000003 -> "2.0.0.03" (the last part with two digits).
std::string VersionText(uint32_t packed);

void InitComponentVersions(std::string& version, uint32_t& resource_version);
void ResetComponentVersions(std::string& version, uint32_t& resource_version);
// Defines "CVer": always written, as the current component version; the
// variable takes the value read or written.
void DefineComponentVersion(vcl::TFiler* filer, std::string& version);
// Defines "RVer": always written, as the text of the current resource
// version; the variable takes the packed value read or written.
void DefineResourceVersion(vcl::TFiler* filer, uint32_t& resource_version);

} // namespace Quorvelcube
