/*
 * Both hashes feed bytes through step from 0, so empty input gives 0 and equal bytes without a NUL
 * hash alike.
 */
#include "common/hash.h"

namespace vorn {

namespace {
inline uint32_t step(uint32_t h, signed char c) noexcept {
    h = (h << 4) + static_cast<uint32_t>(static_cast<int32_t>(c));
    uint32_t g = h & 0xF0000000u;
    if (g) {
        // Folds bits 28-31 into bits 4-7, then clears them, so the next shift loses nothing.
        h ^= g >> 24;
        h &= 0x0FFFFFFFu;
    }
    return h;
}
}  // namespace

uint32_t str_hash(const char* text) noexcept {
    uint32_t h = 0;
    for (; *text; ++text) h = step(h, static_cast<signed char>(*text));
    return h;
}

uint32_t mem_hash(const void* data, size_t len) noexcept {
    const auto* p = static_cast<const signed char*>(data);
    uint32_t h = 0;
    for (size_t i = 0; i < len; ++i) h = step(h, p[i]);
    return h;
}

}  // namespace vorn
