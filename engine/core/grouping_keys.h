// Ordering records by the value indices of a list of dimensions. Value
// indices are positions in each dimension's sorted value list, so this
// orders records by value, lexicographically over the list.
//
// Whenever the value counts allow, a record's indices along the list are
// folded into one mixed-radix key below 2^31, so that one integer comparison
// (or a counting sort) replaces a column-by-column comparison.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/core/dimension.h"

namespace PXOLAP {

class HyperCube;

// out[i] = source[index[i]].
void gather_by_index(std::span<const int32_t> index, const int32_t* source, int32_t* out);

// strides[last] = 1, each earlier stride the product of the counts after
// it. False when the product of all counts exceeds the signed 32-bit range
// (the strides are then undefined). strides has room for counts.size().
bool compute_strides(std::span<const int32_t> counts, int32_t* strides);

// For each entry i, the word (key << 32) | i, where key = sum over the
// dimensions d of the list of the value index of the entry's record (its
// start word) in d times d's stride. Sorting the words orders the entries by
// key and keeps the entry order among equal keys. False, with keys left
// empty, when the value counts overflow the key.
bool make_composite_keys(std::span<const GroupHeader> entries, const HyperCube& cube,
                         std::span<const int32_t> dims, std::vector<uint64_t>& keys);

// Compares records by the value indices of a list of dimensions, in list
// order. The cube's columns must outlive the object.
class record_less {
public:
    record_less(const HyperCube& cube, std::span<const int32_t> dims);

    // -1, 0 or 1 as record a orders before, with or after record b.
    int compare(int32_t a, int32_t b) const noexcept {
        for (const int32_t* c : columns)
            if (c[a] != c[b]) return c[a] < c[b] ? -1 : 1;
        return 0;
    }
    bool operator()(int32_t a, int32_t b) const noexcept { return compare(a, b) < 0; }

    std::vector<const int32_t*> columns;
};

// Sorts words by their high 32 bits, keeping the order of words with equal
// high halves (a least-significant-digit radix sort for long ranges).
// max_key bounds the high halves. scratch has room for last - first words.
void sort_by_high_word(uint64_t* first, uint64_t* last, uint32_t max_key, uint64_t* scratch);
// Sorts words by their bits low .. low + bits - 1 (the bits above them must
// be 0), keeping the order of words equal in those bits. scratch has room
// for last - first words.
void sort_by_bits(uint64_t* first, uint64_t* last, int low, int bits, uint64_t* scratch);

// True when one composite key below 2^31 covers dims.
bool single_key(const HyperCube& cube, std::span<const int32_t> dims);
// The words (key << 32) | i of the first n headers, keyed by the records in
// their start words along dims, whose value counts must fit one key; the
// largest possible key in max_key.
void composite_keys(const HyperCube& cube, std::span<const int32_t> dims, const GroupHeader* first, size_t n,
                    std::vector<uint64_t>& words, uint32_t& max_key);

// Sorts headers by the records in their start words along dims,
// lexicographically: one stable counting sort per composite key that fits,
// the least significant key first. Equal records keep their order.
void sort_by_records(const HyperCube& cube, std::span<const int32_t> dims, GroupHeader* first,
                     GroupHeader* last);

} // namespace PXOLAP
