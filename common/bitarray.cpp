/*
 * Implements a bit array on 32-bit words whose storage may be shared between copies. The changing
 * operations here call make_own first, and only then fetch the word pointer, because make_own may
 * replace the storage. Bits past the end in the last word are kept at zero, which count and the
 * comparison rely on.
 */
#include "common/bitarray.h"

#include <bit>
#include <cstring>

namespace vorn {

bitarray::bitarray(int32_t bits, bool value)
    : bits_(bits < 0 ? 0 : bits), bytes_(words_for(bits_) * 4), store_(bytes_) {
    if (value && bits_ > 0) {
        uint32_t* w = words();
        std::memset(w, 0xFF, static_cast<size_t>(bytes_));
        // Filling whole bytes also set the bits past the end; left there, they would be counted.
        w[word_count() - 1] &= last_mask();
    }
}

void bitarray::make_own() {
    if (bytes_ == 0 || store_.unique()) return;
    PBuffer copy(bytes_);
    std::memcpy(copy.data(), store_.data(), static_cast<size_t>(bytes_));
    store_ = copy;
}

int32_t bitarray::count(bool value) const noexcept {
    int32_t n = 0;
    const uint32_t* w = words();
    for (int32_t i = 0; i < word_count(); ++i) n += std::popcount(w[i]);
    return value ? n : bits_ - n;
}

int32_t bitarray::find_next(int32_t start, int32_t end) const noexcept {
    if (start < 0) start = 0;
    const int32_t limit = end < bits_ ? end : bits_;
    if (start >= limit) return end;
    const uint32_t* w = words();
    const int32_t last_word = (limit - 1) >> 5;
    int32_t wi = start >> 5;
    // Clears the bits below start: for 35, word 1 loses its lowest three.
    uint32_t word = w[wi] & (~0u << (start & 31));
    for (;;) {
        if (word) {
            int32_t pos = (wi << 5) + std::countr_zero(word);
            // The last word may hold a set bit at or beyond limit, which counts as not found.
            return pos < limit ? pos : end;
        }
        if (++wi > last_word) return end;
        word = w[wi];
    }
}

void bitarray::flip() {
    if (bytes_ == 0) return;
    make_own();
    uint32_t* w = words();
    for (int32_t i = 0; i < word_count(); ++i) w[i] = ~w[i];
    w[word_count() - 1] &= last_mask();
}

bitarray& bitarray::operator|=(const bitarray& other) {
    if (bytes_ == 0 || shares_with(other)) return *this;
    make_own();
    uint32_t* w = words();
    const uint32_t* o = other.words();
    int32_t n = word_count() < other.word_count() ? word_count() : other.word_count();
    for (int32_t i = 0; i < n; ++i) w[i] |= o[i];
    // A longer other may have brought in bits beyond this array's length.
    w[word_count() - 1] &= last_mask();
    return *this;
}

bool operator==(const bitarray& a, const bitarray& b) noexcept {
    if (a.bits_ != b.bits_) return false;
    if (a.bytes_ == 0 || a.shares_with(b)) return true;
    return std::memcmp(a.words(), b.words(), static_cast<size_t>(a.bytes_)) == 0;
}

}  // namespace vorn
