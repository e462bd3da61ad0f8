/*
 * Converts four-part version numbers between text and packed form, and streams a component's two
 * version stamps. Writing stores the current versions and sets the caller's variables to match,
 * while reading takes what the stream holds. ResetComponentVersions belongs before a read, because
 * a stamp missing from the stream leaves its variable untouched.
 */
#include "components/foundation/component_version.h"

#include "common/format.h"
#include "platform/streaming/filer.h"

namespace Quorvelcube {

uint32_t PackVersion(const std::string& text) {
    uint32_t packed = 0;
    size_t pos = 0;
    // Each pass takes the leading digits of one part and skips to just past the next dot: "1.3b.7"
    // gives 1, 3, 7 and 0, packed as 0x01030700.
    for (int part = 0; part < 4; ++part) {
        uint32_t value = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
            value = value * 10 + static_cast<uint32_t>(text[pos++] - '0');
        while (pos < text.size() && text[pos] != '.') ++pos;
        if (pos < text.size()) ++pos;
        packed |= (value & 0xFF) << (8 * (3 - part));
    }
    return packed;
}

std::string VersionText(uint32_t packed) {
    return vorn::format_to_string("%u.%u.%u.%02u", packed >> 24, (packed >> 16) & 0xFF, (packed >> 8) & 0xFF,
                                  packed & 0xFF);
}

void InitComponentVersions(std::string& version, uint32_t& resource_version) {
    version = ComponentVersion;
    resource_version = CurrentResourceVersion;
}

void ResetComponentVersions(std::string& version, uint32_t& resource_version) {
    version = OldestVersion;
    resource_version = OldestResourceVersion;
}

void DefineComponentVersion(vcl::TFiler* filer, std::string& version) {
    // Both lambdas hold the variable by reference, so it must outlive their use by the filer.
    filer->DefineProperty(
        "CVer", [&version](vcl::TReader* r) { version = r->ReadString(); },
        [&version](vcl::TWriter* w) {
            w->WriteString(ComponentVersion);
            version = ComponentVersion;
        },
        true);
}

void DefineResourceVersion(vcl::TFiler* filer, uint32_t& resource_version) {
    filer->DefineProperty(
        "RVer", [&resource_version](vcl::TReader* r) { resource_version = PackVersion(r->ReadString()); },
        [&resource_version](vcl::TWriter* w) {
            w->WriteString(VersionText(CurrentResourceVersion));
            resource_version = CurrentResourceVersion;
        },
        true);
}

} // namespace Quorvelcube
