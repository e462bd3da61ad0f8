// Test helpers for slices and views: a random cube with a summed fact,
// brute-force sums over the visible records, a fact whose value depends on
// the grouping above a point, and a client that records notifications.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>
#include <vector>

#include "engine/core/derived_facts.h"
#include "engine/core/engine_test_util.h"
#include "engine/core/fact_algorithm.h"
#include "engine/core/facts_registry.h"
#include "engine/query/permutation_test_util.h"
#include "engine/query/slice.h"

namespace PXOLAP::testing {

using SliceP = vorn::PTDirectSmartPtr<Slice>;

// The code of the engine error that f throws; 0 if none.
inline uint32_t code_of(const std::function<void()>& f) {
    return engine_error(f).first;
}

// A cube with a summed fact over its fact column 0 (1000 * 0 + record).
struct SliceCube : TestCube {
    SliceCube(const std::vector<Ints>& rows, const Ints& counts) : TestCube(rows, counts) {
        sum = registry->add_basic_fact(0, fa_SUM, nullptr)->fact_number;
        facts->activate(sum, true);
    }
    SliceP slice(const Ints& layout, uint32_t h_dims, uint8_t root = Slice::vertical,
                 const Ints& order = {}) {
        return SliceP(new Slice(facts.get(), layout, h_dims, order, root));
    }
    double value(int32_t fact, const DPoint& point) { return registry->descriptor(fact)->value(point); }

    // Sum and count of fact column 0 over the visible records of p whose
    // values agree with every coordinate (per cube dimension, -1 = any).
    std::pair<double, int32_t> brute(const Permutation& p, const Ints& by_dimension) const {
        const std::vector<bool> visible = visible_records(p);
        double total = 0;
        int32_t count = 0;
        for (uint32_t r = 0; r < cube->record_count(); ++r) {
            if (!visible[r]) continue;
            bool match = true;
            for (size_t d = 0; d < by_dimension.size() && match; ++d)
                match = by_dimension[d] < 0 || cube->index_matrix.column(uint32_t(d))[r] == by_dimension[d];
            if (!match) continue;
            total += cube->fact_matrix.column(0)[r];
            ++count;
        }
        return {total, count};
    }

    int32_t sum = -1;
};

// The share of a point's value in its parent's: depends on which
// dimensions lead the grouping, so it is root-dependent. Throws while
// `fail` is set.
class ShareOfParent : public Algorithm {
public:
    explicit ShareOfParent(FactsRegistry* registry) : registry(registry) {}
    double compute(algorithm_context_t& context) override {
        if (fail) throw std::runtime_error("share failed");
        const DPoint& point = *context.current;
        FactDescriptor& source = *registry->descriptor(*context.args_begin);
        if (point.level < 0) return 1.0;
        const DPoint parent(point.permutation, point.level - 1, point.parent_group(0));
        return source.value(point) / source.value(parent);
    }
    FactsRegistry* registry;
    bool fail = false;
};

// Adds a share-of-parent fact over `source`, switched on.
inline int32_t add_share_fact(TestCube& t, int32_t source, ShareOfParent** algorithm = nullptr) {
    auto* a = new ShareOfParent(t.registry.get());
    if (algorithm) *algorithm = a;
    const int32_t args[1] = {source};
    const int32_t n = t.registry->add_calculated_fact(a, args, true)->fact_number;
    t.facts->activate(n, true);
    return n;
}

class RecordingClient : public Slice::Client {
public:
    void notify(Slice*, int32_t code) override { codes.push_back(code); }
    Ints codes;
};

// A random subset of the dimensions in random order, split into a vertical
// and a horizontal part.
struct random_layout {
    random_layout(std::mt19937& rng, int32_t dims) {
        for (int32_t d = 0; d < dims; ++d) layout.push_back(d);
        std::shuffle(layout.begin(), layout.end(), rng);
        layout.resize(size_t(1 + rng() % uint32_t(dims)));
        h_dims = uint32_t(rng() % (layout.size() + 1));
    }
    Ints layout;
    uint32_t h_dims;
};

} // namespace PXOLAP::testing
