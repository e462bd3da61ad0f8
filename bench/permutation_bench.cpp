// Times permutations over a generated cube: built from scratch (the sort
// order covered by one composite key, and needing two), derived by each kind
// of difference between grouping lists (shared prefix, rotation, swap with a
// common tail, full re-sort), filters hiding and restoring tuples, and a
// permutation over one group.
//
// The cube has four dimensions of 10, 100, 1,000 and 5,000 values (changed
// with --values), drawn uniformly from a seed. Every permutation is checked
// against a plain reference (group counts from sorted 64-bit keys, tuples in
// grouping order); a difference makes the program exit with status 1.
//
// Usage: permutation_bench [--rows N] [--seed S] [--values A,B,C,D] [--no-check]

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/core/fact_set.h"
#include "engine/core/facts_registry.h"
#include "engine/core/hypercube.h"
#include "engine/query/permutation.h"
#include "recordtypes/type_engine.h"

namespace {

using namespace PXOLAP;
using bench::now;
using bench::peak_rss_mib;
using Ints = std::vector<int32_t>;

constexpr int dims = 4;
int32_t cardinality[dims] = {10, 100, 1000, 5000};
bool check = true;
bool failed = false;

// Group counts per level of the visible records grouped by g, from sorted
// 64-bit mixed-radix keys.
Ints reference_counts(const HyperCube& cube, const Ints& g, const std::vector<bool>& visible) {
    std::vector<uint64_t> stride(g.size());
    uint64_t s = 1;
    for (size_t i = g.size(); i-- > 0;) {
        stride[i] = s;
        s *= uint64_t(cube.value_counts[size_t(g[i])]);
    }
    std::vector<uint64_t> keys;
    keys.reserve(cube.record_count());
    for (uint32_t r = 0; r < cube.record_count(); ++r) {
        if (!visible.empty() && !visible[r]) continue;
        uint64_t k = 0;
        for (size_t i = 0; i < g.size(); ++i)
            k += uint64_t(cube.index_matrix.column(uint32_t(g[i]))[r]) * stride[i];
        keys.push_back(k);
    }
    std::sort(keys.begin(), keys.end());
    Ints counts(g.size(), keys.empty() ? 0 : 1);
    for (size_t i = 1; i < keys.size(); ++i)
        for (size_t l = 0; l < g.size(); ++l)
            if (keys[i] / stride[l] != keys[i - 1] / stride[l]) ++counts[l];
    return counts;
}

void verify(const char* name, const Permutation& p, const std::vector<bool>& visible = {}) {
    if (!check) return;
    const Ints expected = reference_counts(*p.cube, p.grouping, visible);
    bool ok = p.group_counts == expected;
    const GroupHeader* tuples = p.tuple_level.group_data->begin;
    for (int32_t i = 1; ok && i < p.visible_tuples(); ++i)
        for (const int32_t d : p.grouping) {
            const int32_t* column = p.cube->index_matrix.column(uint32_t(d));
            const int32_t a = column[tuples[i - 1].start], b = column[tuples[i].start];
            if (a < b) break;
            if (a > b) {
                ok = false;
                break;
            }
        }
    if (!ok) {
        std::fprintf(stderr, "%s: permutation differs from the reference\n", name);
        failed = true;
    }
}

template <class F> auto timed(const char* name, size_t records, F&& make) {
    const double start = now();
    auto result = make();
    const double seconds = now() - start;
    std::printf("%-44s %8.3f s %8.1f M records/s  %9d tuples  peak %5ld MiB\n", name, seconds,
                double(records) / seconds / 1e6, result->visible_tuples(), peak_rss_mib());
    return result;
}

} // namespace

int main(int argc, char** argv) {
    bench::Options o;
    if (!bench::parse_options(argc, argv, o, cardinality)) return 2;
    const uint32_t rows = o.rows;
    check = o.check;
    osk::require_type_engine();
    bench::Rng rng{o.seed};
    HyperCubeP cube = bench::random_cube(rows, cardinality, 0, rng);
    vorn::PTDirectSmartPtr<FactsRegistry> registry(new FactsRegistry(cube.get()));
    vorn::PTDirectSmartPtr<FactSet> facts(new FactSet(registry.get()));
    using P = vorn::PTDirectSmartPtr<Permutation>;
    std::printf("%u records, values %d,%d,%d,%d\n", rows, cardinality[0], cardinality[1], cardinality[2],
                cardinality[3]);

    const Ints three = {0, 1, 2}, all = {0, 1, 2, 3};
    P p = timed("from scratch (0,1,2), one key", rows,
                [&] { return P(new Permutation(facts.get(), three, three, 127)); });
    verify("from scratch (0,1,2)", *p);
    P base = timed("from scratch (0,1,2,3), two keys", rows,
                   [&] { return P(new Permutation(facts.get(), all, all, 127)); });
    verify("from scratch (0,1,2,3)", *base);

    struct Derived {
        const char* name;
        Ints grouping;
    };
    const Derived derived[] = {
        {"derived (0,1,3): prefix, re-sort one", {0, 1, 3}},
        {"derived (1,0,2,3): blocks", {1, 0, 2, 3}},
        {"derived (0,2,3,1): merge of runs", {0, 2, 3, 1}},
        {"derived (3,2,1,0): full re-sort", {3, 2, 1, 0}},
        {"derived (0,1): shallower", {0, 1}},
    };
    for (const Derived& d : derived) {
        P q = timed(d.name, rows, [&] { return P(new Permutation(*base, d.grouping, 127)); });
        verify(d.name, *q);
    }

    // Hide a tenth of dimension 3's values, then restore them.
    vorn::bitarray bits(cardinality[3]);
    for (int32_t v = 0; v < cardinality[3]; v += 10) bits.set(v);
    std::vector<bool> visible(rows);
    const int32_t* last = cube->index_matrix.column(3);
    for (uint32_t r = 0; r < rows; ++r) visible[r] = !bits.test(last[r]);
    timed("filter: hide a tenth of dimension 3", rows, [&] {
        base->set_filter(3, bits);
        return base;
    });
    verify("filter hide", *base, visible);
    timed("filter: restore them", rows, [&] {
        base->set_filter(3, vorn::bitarray());
        return base;
    });
    verify("filter restore", *base);
    P sub = timed("over one group of level 0", rows, [&] {
        return P(new Permutation(DPoint(base.get(), 0, 0), Ints{3, 2, 1}, 127));
    });

    if (failed) return 1;
    return 0;
}
