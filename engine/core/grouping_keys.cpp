#include "engine/core/grouping_keys.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#include "engine/core/hypercube.h"

namespace PXOLAP {

void gather_by_index(std::span<const int32_t> index, const int32_t* source, int32_t* out) {
    for (size_t i = 0; i < index.size(); ++i) out[i] = source[index[i]];
}

bool compute_strides(std::span<const int32_t> counts, int32_t* strides) {
    int64_t product = 1;
    for (size_t i = counts.size(); i-- > 0;) {
        strides[i] = int32_t(product);
        product *= std::max<int64_t>(counts[i], 0);
        if (product > INT32_MAX) return false;
    }
    return true;
}

bool make_composite_keys(std::span<const GroupHeader> entries, const HyperCube& cube,
                         std::span<const int32_t> dims, std::vector<uint64_t>& keys) {
    keys.clear();
    std::vector<int32_t> counts(dims.size());
    gather_by_index(dims, cube.value_counts.data(), counts.data());
    std::vector<int32_t> strides(dims.size());
    if (!compute_strides(counts, strides.data())) return false;
    keys.resize(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) keys[i] = i;
    for (size_t d = 0; d < dims.size(); ++d) {
        const int32_t* column = cube.index_matrix.column(uint32_t(dims[d]));
        const uint64_t stride = uint64_t(strides[d]) << 32;
        for (size_t i = 0; i < entries.size(); ++i) keys[i] += uint64_t(column[entries[i].start]) * stride;
    }
    return true;
}

record_less::record_less(const HyperCube& cube, std::span<const int32_t> dims) {
    columns.reserve(dims.size());
    for (const int32_t d : dims) columns.push_back(cube.index_matrix.column(uint32_t(d)));
}

void sort_by_high_word(uint64_t* first, uint64_t* last, uint32_t max_key, uint64_t* scratch) {
    const size_t n = size_t(last - first);
    if (n < 2) return;
    if (n < 2048) {
        std::stable_sort(first, last, [](uint64_t a, uint64_t b) { return (a >> 32) < (b >> 32); });
        return;
    }
    constexpr int digit_bits = 11;
    constexpr size_t buckets = size_t(1) << digit_bits;
    const int key_bits = std::max(1, int(std::bit_width(max_key)));
    const int passes = (key_bits + digit_bits - 1) / digit_bits;
    std::vector<uint32_t> histogram(size_t(passes) * buckets, 0);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t key = uint32_t(first[i] >> 32);
        for (int p = 0; p < passes; ++p)
            ++histogram[size_t(p) * buckets + ((key >> (p * digit_bits)) & (buckets - 1))];
    }
    uint64_t* from = first;
    uint64_t* to = scratch;
    for (int p = 0; p < passes; ++p) {
        uint32_t* h = histogram.data() + size_t(p) * buckets;
        // A digit that every word shares moves nothing.
        if (std::find(h, h + buckets, uint32_t(n)) != h + buckets) continue;
        uint32_t sum = 0;
        for (size_t b = 0; b < buckets; ++b) {
            const uint32_t c = h[b];
            h[b] = sum;
            sum += c;
        }
        const int shift = 32 + p * digit_bits;
        for (size_t i = 0; i < n; ++i) to[h[(from[i] >> shift) & (buckets - 1)]++] = from[i];
        std::swap(from, to);
    }
    if (from != first) std::memcpy(first, from, n * sizeof(uint64_t));
}

} // namespace PXOLAP
