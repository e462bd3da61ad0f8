// Bit array with shared, copy-on-write storage.
//
// Bit i lives in 32-bit word i / 32 at position i % 32 (least significant
// first). The spare bits of the last word are always 0. Copies share the word
// storage; every mutating operation first makes the storage its own. A shared
// array may be read from several threads; its storage may be released on any.
#pragma once

#include <cstdint>

#include "common/buffer.h"

namespace vorn {

template <class Word>
class bitarray_base {
public:
    static constexpr int32_t word_bits = static_cast<int32_t>(sizeof(Word) * 8);
    static constexpr int32_t words_for(int32_t bits) noexcept { return (bits + word_bits - 1) / word_bits; }
};

class bitarray : public bitarray_base<uint32_t> {
public:
    bitarray() noexcept : bits_(0), bytes_(0) {}
    // bits >= 0; every bit set to value. Throws std::bad_alloc.
    explicit bitarray(int32_t bits, bool value = false);

    int32_t size() const noexcept { return bits_; }
    int32_t byte_size() const noexcept { return bytes_; }
    bool empty() const noexcept { return bits_ == 0; }

    bool test(int32_t i) const noexcept { return (words()[i >> 5] >> (i & 31)) & 1u; }
    bool operator[](int32_t i) const noexcept { return test(i); }
    void set(int32_t i) {
        make_own();
        words()[i >> 5] |= 1u << (i & 31);
    }
    void reset(int32_t i) {
        make_own();
        words()[i >> 5] &= ~(1u << (i & 31));
    }
    void set(int32_t i, bool value) { value ? set(i) : reset(i); }

    // Number of set bits (value true) or clear bits (value false).
    int32_t count(bool value = true) const noexcept;
    // First set bit at or after start and before end; end when there is none
    // or start >= end.
    int32_t find_next(int32_t start, int32_t end) const noexcept;
    // Inverts every bit, keeping the spare bits of the last word 0.
    void flip();
    // ORs another array of the same size in.
    bitarray& operator|=(const bitarray& other);

    const uint32_t* data() const noexcept { return words(); }
    // Writable words (after making the storage own). The caller keeps the
    // spare bits of the last word 0.
    uint32_t* mutable_data() {
        make_own();
        return words();
    }
    // True when this array and other share their storage.
    bool shares_with(const bitarray& other) const noexcept { return store_.block() == other.store_.block(); }

    friend bool operator==(const bitarray& a, const bitarray& b) noexcept;

private:
    int32_t word_count() const noexcept { return bytes_ / 4; }
    uint32_t* words() const noexcept { return reinterpret_cast<uint32_t*>(store_.data()); }
    uint32_t last_mask() const noexcept {
        int32_t r = bits_ & 31;
        return r ? (1u << r) - 1 : ~0u;
    }
    void make_own();

    int32_t bits_;
    int32_t bytes_;
    PBuffer store_;
};

}  // namespace vorn
