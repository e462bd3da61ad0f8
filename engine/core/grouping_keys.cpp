/*
 * Sorts group headers by their values in several dimensions by packing those values into integer
 * keys. Each 64-bit word carries a composite key in its high half and the header's position in its
 * low half, so sorting plain words also yields the permutation. Dimensions whose key would not fit
 * in 31 bits are split into runs, and sort_by_records sorts by one run after another, least
 * significant first. This works because sort_by_bits is stable on each of its paths.
 */
#include "engine/core/grouping_keys.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <utility>

#include "engine/core/hypercube.h"
#include "engine/core/parallel.h"

namespace PXOLAP {

namespace {

// Words per thread below which a sort is not split.
constexpr size_t parallel_sort_grain = 32768;

} // namespace

void gather_by_index(std::span<const int32_t> index, const int32_t* source, int32_t* out) {
    for (size_t i = 0; i < index.size(); ++i) out[i] = source[index[i]];
}

// Works from the last dimension, which varies fastest: counts {3, 4, 5} give strides {20, 5, 1}
// and product 60. On false, the strides of the dimensions further left are not filled in.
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
    // Cleared first, so the keys are empty when the dimensions do not fit one key.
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
        // The value is read at the group's start record. With counts {3, 4} the values (2, 1) give
        // 2 * 4 + 1 = 9 in the high half, and the position below it stays untouched.
        for (size_t i = 0; i < entries.size(); ++i) keys[i] += uint64_t(column[entries[i].start]) * stride;
    }
    return true;
}

// Keeps pointers into the cube's index matrix, so the matrix must outlive the comparer and stay in
// place.
record_less::record_less(const HyperCube& cube, std::span<const int32_t> dims) {
    columns.reserve(dims.size());
    for (const int32_t d : dims) columns.push_back(cube.index_matrix.column(uint32_t(d)));
}

void sort_by_high_word(uint64_t* first, uint64_t* last, uint32_t max_key, uint64_t* scratch) {
    // A largest key of 11 needs 4 bits. Key 0 has bit width 0 and is raised to 1.
    sort_by_bits(first, last, 32, std::max(1, int(std::bit_width(max_key))), scratch);
}

// Stable sort by the bits from low upward; scratch must hold as many words as the range. Bits
// above low + bits must be zero, because the short path compares them while the digit passes may
// ignore them.
void sort_by_bits(uint64_t* first, uint64_t* last, int low, int bits, uint64_t* scratch) {
    const size_t n = size_t(last - first);
    if (n < 2) return;
    if (n < 2048) {
        std::stable_sort(first, last, [low](uint64_t a, uint64_t b) { return (a >> low) < (b >> low); });
        return;
    }
    // Digits of up to 12 bits: their counters stay in the first-level cache.
    const int passes = std::max(1, (bits + 11) / 12);
    // Spreads the bits evenly over the passes: 31 bits take 3 passes of 11 bits, with 2048 buckets
    // each.
    const int digit_bits = (bits + passes - 1) / passes;
    const size_t buckets = size_t(1) << digit_bits;
    // Long ranges in parts, one per thread: each part counts its digits and
    // moves its words after those of the parts before it, as one thread
    // would.
    const auto parts = int32_t(std::min<size_t>(size_t(worker_threads()), n / parallel_sort_grain));
    if (parts > 1) {
        const auto part_begin = [n, parts](int32_t t) { return n * size_t(t) / size_t(parts); };
        std::vector<uint32_t> counts(size_t(parts) * buckets);
        uint64_t* from = first;
        uint64_t* to = scratch;
        for (int p = 0; p < passes; ++p) {
            const int shift = low + p * digit_bits;
            // Counted anew in each pass, because the pass before may have moved words from one
            // part to another.
            run_parts(parts, [&](int32_t t) {
                uint32_t* c = counts.data() + size_t(t) * buckets;
                std::fill(c, c + buckets, 0u);
                for (size_t i = part_begin(t), end = part_begin(t + 1); i < end; ++i)
                    ++c[(from[i] >> shift) & (buckets - 1)];
            });
            // A digit that every word shares moves nothing.
            uint32_t sum = 0;
            bool shared = false;
            // Turns counts into start offsets, bucket by bucket and within a bucket part by part.
            // If two parts count 3 and 2 words in bucket 0 and 1 and 4 in bucket 1, they start at
            // 0 and 3, then at 5 and 6. The ranges do not overlap, so the parts can write at the
            // same time.
            for (size_t b = 0; b < buckets && !shared; ++b) {
                const uint32_t before = sum;
                for (int32_t t = 0; t < parts; ++t) {
                    uint32_t& c = counts[size_t(t) * buckets + b];
                    const uint32_t here = c;
                    c = sum;
                    sum += here;
                }
                shared = sum - before == n;
            }
            if (shared) continue;
            run_parts(parts, [&](int32_t t) {
                uint32_t* c = counts.data() + size_t(t) * buckets;
                for (size_t i = part_begin(t), end = part_begin(t + 1); i < end; ++i)
                    to[c[(from[i] >> shift) & (buckets - 1)]++] = from[i];
            });
            std::swap(from, to);
        }
        // After an odd number of moving passes the sorted words lie in scratch and must go back.
        if (from != first)
            run_parts(parts, [&](int32_t t) {
                std::memcpy(first + part_begin(t), from + part_begin(t),
                            (part_begin(t + 1) - part_begin(t)) * sizeof(uint64_t));
            });
        return;
    }
    // Moving words does not change how often a digit occurs, so one read counts the digits of all
    // passes.
    std::vector<uint32_t> histogram(size_t(passes) * buckets, 0);
    for (size_t i = 0; i < n; ++i) {
        const uint64_t key = first[i] >> low;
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
        const int shift = low + p * digit_bits;
        for (size_t i = 0; i < n; ++i) to[h[(from[i] >> shift) & (buckets - 1)]++] = from[i];
        std::swap(from, to);
    }
    if (from != first) std::memcpy(first, from, n * sizeof(uint64_t));
}

namespace {

// Splits dims, from the end, into runs whose value counts multiply to a
// composite key below 2^31; least significant run first.
std::vector<std::pair<size_t, size_t>> key_chunks(const HyperCube& cube, std::span<const int32_t> dims) {
    std::vector<std::pair<size_t, size_t>> chunks;
    size_t end = dims.size();
    while (end > 0) {
        // A single count is at most INT32_MAX, so each run takes in at least one dimension and the
        // outer loop ends. Counts {100000, 50000, 30000} give the run of the last two, with
        // product 1.5 billion, and then the first alone.
        size_t begin = end;
        int64_t product = 1;
        while (begin > 0) {
            const int64_t count = std::max<int64_t>(cube.value_counts[size_t(dims[begin - 1])], 1);
            if (product * count > INT32_MAX) break;
            product *= count;
            --begin;
        }
        chunks.emplace_back(begin, end);
        end = begin;
    }
    return chunks;
}

} // namespace

bool single_key(const HyperCube& cube, std::span<const int32_t> dims) {
    // No dimensions give no runs, which also counts as a single key.
    return key_chunks(cube, dims).size() <= 1;
}

// The dimensions must fit one key, as a run from key_chunks does, because the result of
// compute_strides is not checked here. Empty dimensions count as one value, so the product is at
// least 1 and max_key does not wrap.
void composite_keys(const HyperCube& cube, std::span<const int32_t> dims, const GroupHeader* first, size_t n,
                    std::vector<uint64_t>& words, uint32_t& max_key) {
    std::vector<int32_t> counts(dims.size()), strides(dims.size());
    for (size_t d = 0; d < dims.size(); ++d) counts[d] = std::max(cube.value_counts[size_t(dims[d])], 1);
    compute_strides(counts, strides.data());
    int64_t product = 1;
    for (const int32_t c : counts) product *= c;
    max_key = uint32_t(product - 1);
    words.resize(n);
    for (size_t i = 0; i < n; ++i) words[i] = i;
    for (size_t d = 0; d < dims.size(); ++d) {
        const int32_t* column = cube.index_matrix.column(uint32_t(dims[d]));
        const uint64_t stride = uint64_t(strides[d]) << 32;
        for (size_t i = 0; i < n; ++i) words[i] += uint64_t(column[first[i].start]) * stride;
    }
}

void sort_by_records(const HyperCube& cube, std::span<const int32_t> dims, GroupHeader* first,
                     GroupHeader* last) {
    const size_t n = size_t(last - first);
    if (n < 2 || dims.empty()) return;
    std::vector<uint64_t> words;
    large_array<uint64_t> scratch(n);
    large_array<GroupHeader> moved(n);
    // Later runs are more significant. Since each sort is stable, headers that tie in a later run
    // keep the order the earlier runs gave them.
    for (const auto& [begin, end] : key_chunks(cube, dims)) {
        uint32_t max_key = 0;
        composite_keys(cube, dims.subspan(begin, end - begin), first, n, words, max_key);
        sort_by_high_word(words.data(), words.data() + n, max_key, scratch.data());
        // The low half of each sorted word is the header's position before this round. The headers
        // are copied back because the next round reads its keys from them in their new order.
        for (size_t i = 0; i < n; ++i) moved[i] = first[uint32_t(words[i])];
        std::copy(moved.data(), moved.data() + n, first);
    }
}

} // namespace PXOLAP
