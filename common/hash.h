// The ELF string hash, used by every hash table with text keys.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn {

// Bytes are taken as signed 8-bit values, so 0x80-0xFF add a negative amount.
uint32_t str_hash(const char* text) noexcept;             // stops at the first NUL
uint32_t mem_hash(const void* data, size_t len) noexcept;  // exactly len bytes

}  // namespace vorn
