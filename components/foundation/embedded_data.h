// The forms and bitmaps the program carries: a table made at build time
// from the files in components/foundation/embedded/ (see its CMakeLists.txt),
// registered with the embedded-data loader on its first use.
#pragma once

#include <cstdint>

namespace Quorvelutils {

struct embedded_data_t {
    // Null ends the table.
    const char* name;
    // deBytes or deBase64 (data_loader.h).
    uint8_t encoding;
    const unsigned char* data;
    int32_t size;
};

extern const embedded_data_t embedded_data[];

} // namespace Quorvelutils
