// Braids: the packing of a record's dimension value indices into unsigned
// 32-bit keys, one per braid, as the cube file stores them.
//
// Dimensions are ordered by value count, largest first, and cut greedily into
// braids whose value counts multiply to less than 2^32. The key of braid j
// for a record is, with b = boundaries[j], e = boundaries[j + 1] and v(x) the
// record's value index in dimension x:
//   v(order[b]) + v(order[b+1]) * products[b] + ... + v(order[e-1]) * products[e-2]
// so the first dimension of a braid is the least significant digit.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace PXOLAP {

class Barber {
public:
    // Computes order and braids from the value counts of dimensions 0..d-1.
    // Dimensions with equal counts keep their numbering order.
    // Throws olap_error<std::invalid_argument> 0x10004 when a count is below 1.
    explicit Barber(std::span<const int32_t> value_counts);

    // Rebuilds the layout a file was written with, without recomputing the
    // cut. Throws olap_error<std::invalid_argument> 0x10004 when the layout
    // does not describe the counts (a count below 1, an order that is not a
    // permutation of the dimensions, lengths below 1 or not adding up to the
    // dimension count, a braid whose counts multiply past 32 bits), so a
    // damaged file cannot make it index out of range.
    Barber(std::span<const int32_t> value_counts, std::span<const int32_t> stored_order,
           std::span<const int32_t> stored_lengths);

    // Index of the braid holding dimension x (0 <= x < dimension count).
    int braid_of(int x) const;

    // (divisor, modulus) such that dimension x's value index is
    // (key of its braid % modulus) / divisor.
    std::pair<uint32_t, uint32_t> divisor_modulus(int x) const;

    const std::vector<int32_t>& order() const noexcept { return order_; }
    const std::vector<int32_t>& positions() const noexcept { return positions_; }
    // 0, then the running sum of the braid lengths; one more entry than braids.
    const std::vector<int32_t>& boundaries() const noexcept { return boundaries_; }
    // Running product of the value counts within each braid, by order index.
    const std::vector<uint32_t>& products() const noexcept { return products_; }
    int braid_count() const noexcept { return int(boundaries_.size()) - 1; }

private:
    static std::vector<int32_t> cut_braids(std::span<const int32_t> value_counts,
                                           const std::vector<int32_t>& order);
    void set_boundaries(std::span<const int32_t> lengths);
    void init_products(std::span<const int32_t> value_counts);

    std::vector<int32_t> order_;
    std::vector<int32_t> positions_;
    std::vector<int32_t> boundaries_;
    std::vector<uint32_t> products_;
};

} // namespace PXOLAP
