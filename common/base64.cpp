/*
 * Decodes base64 text in one pass, collecting six bits per accepted character and writing a byte
 * whenever eight are ready. Bits left over at the end are dropped.
 */
#include "common/base64.h"

#include <cstdint>
#include <cstdlib>

namespace vorn {

namespace {
int code_of(unsigned char c) noexcept {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

unsigned char* base64_decode(const char* text, size_t length, size_t* out_count) {
    size_t size = ((length + 3) / 4) * 3;
    // At least one byte is requested, so null can only mean that allocation failed, even for empty
    // text.
    auto* out = static_cast<unsigned char*>(std::calloc(size ? size : 1, 1));
    if (!out) {
        if (out_count) *out_count = 0;
        return nullptr;
    }
    uint32_t acc = 0;
    int pending = 0;
    int group = 0;
    int previous = -1;  // code of the previous accepted character; '=' is 64
    size_t count = 0;
    for (size_t i = 0; i < length; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 128) continue;
        if (c == '=') {
            // In "TQ==" the first '=' is only remembered and the second stops the loop.
            bool stop = group == 3 || (group == 2 && previous == 64);
            previous = 64;
            if (stop) break;
            continue;
        }
        int code = code_of(c);
        if (code < 0) continue;
        acc = (acc << 6) | static_cast<uint32_t>(code);
        pending += 6;
        group = (group + 1) % 4;
        // For "TWE=", 19 and 22 give 1238 with 12 bits pending: 1238 >> 4 is 77, 'M', and the low
        // four bits stay in acc.
        if (pending >= 8) {
            pending -= 8;
            out[count++] = static_cast<unsigned char>(acc >> pending);
            acc &= (1u << pending) - 1;
        }
        previous = code;
    }
    if (out_count) *out_count = count;
    return out;
}

}  // namespace vorn
