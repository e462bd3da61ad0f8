// Test helpers for facts: a fact with given values at the groups of one
// level, a cube whose records are its groups, and brute-force aggregates.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "engine/core/derived_facts.h"
#include "engine/core/fact_descriptor.h"
#include "engine/core/fact_set.h"
#include "engine/core/facts_registry.h"
#include "engine/query/permutation_test_util.h"

namespace PXOLAP::testing {

using Values = std::vector<double>;

// Takes its values from a list by group position, at any level; counts its
// computations.
class ValueFact : public FactDescriptor {
public:
    ValueFact(FactsRegistry* registry, int32_t number, uint32_t flags, Values values)
        : FactDescriptor(registry, number, nullptr, flags), values(std::move(values)) {}
    std::span<const int32_t> dependencies() const override { return {}; }
    double compute(const DPoint& point) override {
        ++computed;
        return values.at(size_t(point.group));
    }
    Values values;
    int32_t computed = 0;
};

// A cube of one dimension whose k records are its k values, grouped by it:
// level 0 holds one group per record.
struct FlatCube : TestCube {
    explicit FlatCube(int32_t k) : TestCube(rows(k), {k}) { permutation = make({0}); }
    static std::vector<Ints> rows(int32_t k) {
        std::vector<Ints> r;
        for (int32_t i = 0; i < k; ++i) r.push_back({i});
        return r;
    }
    // A registered value fact, switched on in the set; a source column
    // makes the permutation read the cube's values on record-indexed levels.
    ValueFact* add(uint32_t flags, const Values& values, int32_t source = -1) {
        auto* f = new ValueFact(registry.get(), registry->next_fact_number(), flags, values);
        f->source = source;
        registry->register_fact(f);
        facts->activate(f->fact_number, true);
        return f;
    }
    PermutationP permutation;
};

inline vorn::bitarray filter_bits(int32_t size, std::initializer_list<int32_t> set) {
    vorn::bitarray b(size);
    for (const int32_t i : set) b.set(i);
    return b;
}

inline uint64_t bits(double v) {
    return std::bit_cast<uint64_t>(v);
}

// Compares doubles bit for bit when either is not a number.
inline void expect_same(double actual, double expected, const char* what = "") {
    if (std::isnan(actual) || std::isnan(expected))
        EXPECT_EQ(bits(actual), bits(expected)) << what;
    else
        EXPECT_DOUBLE_EQ(actual, expected) << what;
}

} // namespace PXOLAP::testing
