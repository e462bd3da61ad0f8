// Test helpers for levels, points and permutations: small cubes from rows of
// value indices, a fact set over them, a fake fact, and an oracle that
// checks a permutation's whole structure against a plain std::map grouping
// of the visible records.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "common/bitarray.h"
#include "engine/core/dpoint.h"
#include "engine/core/fact_descriptor.h"
#include "engine/core/fact_set.h"
#include "engine/core/facts_registry.h"
#include "engine/core/hypercube.h"
#include "engine/query/permutation.h"
#include "recordtypes/type_engine.h"

namespace PXOLAP::testing {

using Ints = std::vector<int32_t>;
using PermutationP = vorn::PTDirectSmartPtr<Permutation>;

// A cube whose records are the rows (one value index per dimension), with
// fact column f of record r holding 1000 * f + r, a registry and a fact set.
struct TestCube {
    TestCube(const std::vector<Ints>& rows, const Ints& counts, int32_t fact_columns = 1) {
        osk::require_type_engine();
        cube = new HyperCube(uint32_t(rows.size()), int32_t(counts.size()), fact_columns);
        for (size_t d = 0; d < counts.size(); ++d) {
            int32_t* column = cube->index_matrix.column(uint32_t(d));
            for (size_t r = 0; r < rows.size(); ++r) column[r] = rows[r][d];
        }
        cube->value_counts = counts;
        for (int32_t f = 0; f < fact_columns; ++f) {
            double* column = cube->fact_matrix.column(uint32_t(f));
            for (size_t r = 0; r < rows.size(); ++r) column[r] = 1000.0 * f + double(r);
        }
        registry = new FactsRegistry(cube.get());
        facts = new FactSet(registry.get());
    }

    Ints all_dims() const {
        Ints all(cube->dimension_count());
        for (size_t d = 0; d < all.size(); ++d) all[d] = int32_t(d);
        return all;
    }
    PermutationP make(const Ints& grouping, const Ints& main_order, uint32_t level_count = 127) {
        return PermutationP(new Permutation(facts.get(), grouping, main_order, level_count));
    }
    PermutationP make(const Ints& grouping) { return make(grouping, all_dims()); }

    HyperCubeP cube;
    vorn::PTDirectSmartPtr<FactsRegistry> registry;
    vorn::PTDirectSmartPtr<FactSet> facts;
};

// Random rows over the given value counts, each row repeated with
// probability 1/4 so that some records agree on every dimension.
inline std::vector<Ints> random_rows(std::mt19937& rng, const Ints& counts, size_t records) {
    std::vector<Ints> rows;
    while (rows.size() < records) {
        Ints row(counts.size());
        for (size_t d = 0; d < counts.size(); ++d)
            row[d] = std::uniform_int_distribution<int32_t>(0, counts[d] - 1)(rng);
        rows.push_back(row);
        if (rows.size() < records && rng() % 4 == 0) rows.push_back(row);
    }
    return rows;
}

// A fact that counts its computations and reads nothing of the cube.
class FakeFact : public FactDescriptor {
public:
    FakeFact(FactsRegistry* registry, int32_t number, uint32_t flags, int32_t line, int32_t source)
        : FactDescriptor(registry, number, nullptr, flags) {
        cache_line = line;
        this->source = source;
    }
    uint8_t aggregator(int32_t dim) const override {
        return per_dim.empty() ? aggregator_id : per_dim[size_t(dim)];
    }
    double compute(const DPoint& point) override {
        ++computed;
        return double(point.level * 100 + point.group);
    }
    std::vector<uint8_t> per_dim;
    int32_t computed = 0;
};

// Registers a fake fact in the cube's registry (not yet in use).
inline FakeFact* add_fake_fact(TestCube& t, int32_t number, uint32_t flags, int32_t line, int32_t source) {
    auto* fact = new FakeFact(t.registry.get(), number, flags, line, source);
    if (t.registry->slots.size() <= size_t(number)) t.registry->slots.resize(size_t(number) + 1);
    t.registry->slots[size_t(number)] = fact;
    ++t.registry->fact_count;
    return fact;
}

// Switches facts on or off in the set, as one change, and tells its clients.
inline void switch_facts(FactSet& set, const Ints& numbers, bool on) {
    int16_t changes[FactSet::max_facts] = {};
    for (const int32_t f : numbers) {
        changes[f] = 1;
        set.use_counters[f] = on ? 1 : 0;
        const FactDescriptor* d = set.registry->descriptor(f);
        if (d && d->cache_line >= 0) set.cacheline_counters[d->cache_line] += on ? 1 : -1;
    }
    set.notify_clients(on, changes);
}

// The values of a record along a dimension list.
inline Ints project(const HyperCube& cube, int32_t record, const Ints& dims) {
    Ints v;
    for (const int32_t d : dims) v.push_back(cube.index_matrix.column(uint32_t(d))[record]);
    return v;
}

inline const GroupHeader* headers(const Dimension& level) {
    return level.group_data->begin;
}

// Which records pass every filter of the permutation. A tuple is visible
// when its first record passes.
inline std::vector<bool> visible_records(const Permutation& p) {
    std::vector<bool> visible(p.cube->record_count(), true);
    for (size_t d = 0; d < p.filters.size(); ++d) {
        if (p.filters[d].empty()) continue;
        for (uint32_t r = 0; r < p.cube->record_count(); ++r)
            if (p.filters[d].test(p.cube->index_matrix.column(uint32_t(d))[r])) visible[r] = false;
    }
    return visible;
}

// The records of one tuple entry, found through the record level.
inline Ints tuple_records(const Permutation& p, const GroupHeader& tuple) {
    const GroupHeader* records = headers(p.record_level);
    const int32_t position = -tuple.child - 1;
    const int32_t length = -records[position].child - 1;
    Ints out;
    for (int32_t i = position; i < position + length; ++i) out.push_back(records[i].start);
    return out;
}

// Checks every structural rule of a permutation against a std::map grouping
// of its visible records.
inline void expect_consistent(const Permutation& p) {
    const HyperCube& cube = *p.cube;
    const std::vector<bool> visible = visible_records(p);
    const int32_t n = int32_t(p.grouping.size());
    const Dimension::GroupData& tuples = *p.tuple_level.group_data;
    const int32_t t = tuples.group_count();

    // The record level holds every record once.
    {
        Ints starts;
        for (const GroupHeader* h = headers(p.record_level); h != p.record_level.group_data->end - 1; ++h)
            starts.push_back(h->start);
        std::sort(starts.begin(), starts.end());
        for (size_t i = 0; i < starts.size(); ++i) ASSERT_EQ(starts[i], int32_t(i));
    }
    // Tuples: records agreeing on the sort order, visible ones in the view,
    // hidden ones after it, each sort-order value once.
    std::set<Ints> seen;
    std::multiset<int32_t> covered;
    int32_t total = 0;
    for (const GroupHeader* h = tuples.begin; h != tuples.storage_end(); ++h) {
        if (h == tuples.end - 1) continue;
        const bool in_view = h < tuples.end;
        const Ints records = tuple_records(p, *h);
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.front(), h->start);
        const Ints key = project(cube, records.front(), p.sort_order);
        EXPECT_TRUE(seen.insert(key).second) << "tuple repeated";
        EXPECT_EQ(bool(visible[size_t(h->start)]), in_view) << "record " << h->start;
        for (const int32_t r : records) {
            EXPECT_EQ(project(cube, r, p.sort_order), key);
            if (in_view) covered.insert(r);
        }
        ++total;
    }
    EXPECT_EQ(total, p.tuple_count);
    EXPECT_EQ(tuples.end[-1], (GroupHeader{-(t + 1), t}));
    if (p.sort_order.size() == cube.dimension_count()) {
        int32_t visible_count = 0;
        for (size_t r = 0; r < visible.size(); ++r) visible_count += visible[r];
        EXPECT_EQ(int32_t(covered.size()), visible_count);
    }

    // Visible tuples in grouping order; the oracle's groups per level.
    std::vector<Ints> tuple_keys;
    for (int32_t i = 0; i < t; ++i) tuple_keys.push_back(project(cube, tuples.begin[i].start, p.grouping));
    EXPECT_TRUE(std::is_sorted(tuple_keys.begin(), tuple_keys.end()));
    for (int32_t l = 0; l < n; ++l) {
        std::set<Ints> prefixes;
        for (const Ints& k : tuple_keys) prefixes.insert(Ints(k.begin(), k.begin() + l + 1));
        EXPECT_EQ(p.group_counts[size_t(l)], int32_t(prefixes.size())) << "level " << l;
    }
    if (p.hidden_order == p.grouping) {
        std::vector<Ints> hidden;
        for (const GroupHeader* h = tuples.end; h != tuples.storage_end(); ++h)
            hidden.push_back(project(cube, h->start, p.grouping));
        EXPECT_TRUE(std::is_sorted(hidden.begin(), hidden.end())) << "hidden part not in grouping order";
    }

    // Shape and the levels shared with the special members.
    const bool shrunk = (n ? p.group_counts[size_t(n - 1)] : 1) == t;
    ASSERT_EQ(p.levels.size(), size_t(n) + (shrunk ? 2 : 3));
    EXPECT_EQ(p.levels.back().group_data, p.record_level.group_data);
    EXPECT_EQ(p.levels[p.levels.size() - 2].group_data, p.tuple_level.group_data);
    EXPECT_EQ(p.levels[p.levels.size() - 2].fact_data, p.tuple_level.fact_data);
    if (n > 0) {
        EXPECT_EQ(p.levels[size_t(n)].dim, p.grouping[size_t(n - 1)]);
    }

    // Root and grouping levels: headers (1 + first child, first tuple); a
    // group's tuples share its prefix, sibling groups rise; the children of
    // a group start at its first tuple.
    const int32_t m = shrunk ? n - 1 : n;
    if (shrunk && n == 0) return; // the tuple level is the root
    for (int32_t L = -1; L < m; ++L) {
        const Dimension::GroupData& data = *p.levels[size_t(L + 1)].group_data;
        const Dimension::GroupData& below = *p.levels[size_t(L + 2)].group_data;
        const int32_t groups = L < 0 ? 1 : p.group_counts[size_t(L)];
        ASSERT_EQ(data.group_count(), groups) << "level " << L;
        EXPECT_FALSE(data.identity);
        EXPECT_EQ(data.begin[0], (GroupHeader{1, 0}));
        EXPECT_EQ(data.end[-1], (GroupHeader{below.size(), t})) << "level " << L;
        for (int32_t g = 0; g < groups && t > 0; ++g) {
            const GroupHeader h = data.begin[g], next = data.begin[g + 1];
            ASSERT_GT(h.child, 0);
            ASSERT_LT(h.start, next.start);
            const Ints prefix(tuple_keys[size_t(h.start)].begin(),
                              tuple_keys[size_t(h.start)].begin() + (L + 1));
            for (int32_t i = h.start; i < next.start; ++i)
                EXPECT_EQ(Ints(tuple_keys[size_t(i)].begin(), tuple_keys[size_t(i)].begin() + (L + 1)),
                          prefix);
            if (g > 0) {
                const Ints& before = tuple_keys[size_t(data.begin[g - 1].start)];
                EXPECT_LT(Ints(before.begin(), before.begin() + (L + 1)), prefix);
            }
            const int32_t first_child = h.child - 1;
            EXPECT_EQ(below.identity ? first_child : below.begin[first_child].start, h.start);
        }
    }
}

// A derived permutation orders the same tuples as a fresh one.
inline void expect_same_grouping(const Permutation& derived, const Permutation& fresh) {
    ASSERT_EQ(derived.grouping, fresh.grouping);
    EXPECT_EQ(derived.group_counts, fresh.group_counts);
    ASSERT_EQ(derived.levels.size(), fresh.levels.size());
    const int32_t t = derived.visible_tuples();
    ASSERT_EQ(t, fresh.visible_tuples());
    for (size_t L = 0; L + 2 < derived.levels.size(); ++L) {
        const Dimension::GroupData& a = *derived.levels[L].group_data;
        const Dimension::GroupData& b = *fresh.levels[L].group_data;
        if (a.identity || b.identity) continue;
        ASSERT_EQ(a.size(), b.size());
        for (int32_t g = 0; g < a.size(); ++g)
            EXPECT_EQ(a.begin[g], b.begin[g]) << "level " << L << " group " << g;
    }
    for (int32_t i = 0; i < t; ++i)
        EXPECT_EQ(project(*derived.cube, headers(derived.tuple_level)[i].start, derived.grouping),
                  project(*fresh.cube, headers(fresh.tuple_level)[i].start, fresh.grouping));
}

// Every ordered choice of up to `most` distinct dimensions of `dims`.
inline std::vector<Ints> groupings(int32_t dims, int32_t most) {
    std::vector<Ints> out{{}};
    for (size_t i = 0; i < out.size(); ++i) {
        if (int32_t(out[i].size()) == most) continue;
        for (int32_t d = 0; d < dims; ++d)
            if (std::find(out[i].begin(), out[i].end(), d) == out[i].end()) {
                Ints next = out[i];
                next.push_back(d);
                out.push_back(next);
            }
    }
    return out;
}

} // namespace PXOLAP::testing
