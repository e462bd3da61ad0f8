/*
 * Lays out dimension value indices as mixed-radix digits of 32-bit keys. One constructor sorts the
 * dimensions and cuts them into braids, the other takes a stored layout and checks it; both then
 * set the boundaries and, from those, the products. Products and lookups do no checks of their
 * own, so the layout must be proved before they run.
 */
#include "engine/core/barber.h"

#include <algorithm>
#include <numeric>
#include <string>

#include "engine/core/olap_error.h"

namespace PXOLAP {

namespace {

[[noreturn]] void bad_layout(const char* what) {
    throw olap_error<std::invalid_argument>(0x10004, std::string("Invalid braid layout: ") + what);
}

void check_counts(std::span<const int32_t> value_counts) {
    for (int32_t c : value_counts)
        if (c < 1) bad_layout("a dimension value count is below 1");
}

// True when product * count still fits in 32 bits unsigned.
bool fits(uint32_t product, uint32_t count) {
    // An overflowing product wraps, and dividing it by count then gives less than product: 70000 *
    // 70000 wraps to 605032704, and that / 70000 is 8643. Count must not be zero; check_counts
    // ensures it.
    return (product * count) / count == product;
}

} // namespace

Barber::Barber(std::span<const int32_t> value_counts) {
    check_counts(value_counts);
    order_.resize(value_counts.size());
    std::iota(order_.begin(), order_.end(), 0);
    std::stable_sort(order_.begin(), order_.end(),
                     [&](int32_t a, int32_t b) { return value_counts[a] > value_counts[b]; });
    set_boundaries(cut_braids(value_counts, order_));
    init_products(value_counts);
}

Barber::Barber(std::span<const int32_t> value_counts, std::span<const int32_t> stored_order,
               std::span<const int32_t> stored_lengths) {
    check_counts(value_counts);
    const size_t d = value_counts.size();
    if (stored_order.size() != d) bad_layout("the order does not list every dimension once");
    std::vector<bool> seen(d, false);
    for (int32_t x : stored_order) {
        if (x < 0 || size_t(x) >= d || seen[x]) bad_layout("the order does not list every dimension once");
        seen[x] = true;
    }
    size_t sum = 0;
    for (int32_t len : stored_lengths) {
        // Comparing with what remains keeps sum at most d, so d - sum cannot wrap and no boundary
        // passes the end of the order.
        if (len < 1 || size_t(len) > d - sum)
            bad_layout("the braid lengths do not add up to the dimension count");
        sum += size_t(len);
    }
    if (sum != d) bad_layout("the braid lengths do not add up to the dimension count");
    order_.assign(stored_order.begin(), stored_order.end());
    set_boundaries(stored_lengths);
    for (int j = 0; j < braid_count(); ++j) {
        uint32_t product = 1;
        for (int k = boundaries_[j]; k < boundaries_[j + 1]; ++k) {
            const uint32_t count = uint32_t(value_counts[order_[k]]);
            if (!fits(product, count)) bad_layout("the value counts of a braid multiply past 32 bits");
            product *= count;
        }
    }
    init_products(value_counts);
}

std::vector<int32_t> Barber::cut_braids(std::span<const int32_t> value_counts,
                                        const std::vector<int32_t>& order) {
    std::vector<int32_t> lengths;
    uint32_t product = 1;
    for (int32_t x : order) {
        const uint32_t count = uint32_t(value_counts[x]);
        // A new braid starts at length 0 and is counted just below, so none stays empty. A
        // positive int32_t count always fits alone. Counts 70000, 70000, 3 give lengths 1, 2.
        if (lengths.empty() || !fits(product, count)) {
            lengths.push_back(0);
            product = 1;
        }
        ++lengths.back();
        product *= count;
    }
    return lengths;
}

void Barber::set_boundaries(std::span<const int32_t> lengths) {
    boundaries_.assign(1, 0);
    for (int32_t len : lengths) boundaries_.push_back(boundaries_.back() + len);
}

void Barber::init_products(std::span<const int32_t> value_counts) {
    positions_.assign(order_.size(), 0);
    // Inverse of order_: order 1, 2, 0 gives positions 2, 0, 1.
    for (size_t k = 0; k < order_.size(); ++k) positions_[order_[k]] = int32_t(k);
    products_.assign(order_.size(), 0);
    for (int j = 0; j < braid_count(); ++j) {
        uint32_t product = 1;
        for (int k = boundaries_[j]; k < boundaries_[j + 1]; ++k) {
            product *= uint32_t(value_counts[order_[k]]);
            products_[k] = product;
        }
    }
}

int Barber::braid_of(int x) const {
    const int32_t k = positions_[x];
    // The search can start at 1 because boundaries_[0] is 0; it ends because the last boundary is
    // the dimension count, above every position.
    int j = 1;
    while (boundaries_[j] <= k) ++j;
    return j - 1;
}

std::pair<uint32_t, uint32_t> Barber::divisor_modulus(int x) const {
    const int32_t k = positions_[x];
    const uint32_t modulus = products_[k];
    // At a braid's start products_[k - 1] belongs to the braid before, or does not exist when k is
    // 0, so the divisor is 1.
    const uint32_t divisor = boundaries_[braid_of(x)] == k ? 1u : products_[k - 1];
    return {divisor, modulus};
}

} // namespace PXOLAP
