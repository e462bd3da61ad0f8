// Identification records of the libraries, listed by the statistics form.
#pragma once

#include <cstdint>

namespace vorn {

struct library_record {
    const char* short_name;
    uint32_t version;          // one byte per part, major part in the high byte
    const char* version_text;
    const char* name;
};

// The common library's record: "vorn", 0x03052400, "3.5.36".
const library_record& library_info() noexcept;

}  // namespace vorn
