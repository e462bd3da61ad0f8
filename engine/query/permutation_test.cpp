#include "engine/query/permutation.h"

#include <gtest/gtest.h>

#include <random>

#include "engine/core/engine_test_util.h"
#include "engine/core/parallel.h"
#include "engine/query/permutation_test_util.h"

namespace {

using namespace PXOLAP;
using namespace PXOLAP::testing;
using FactData = Dimension::FactData;

// Rows whose values come from a few spread-out indices per dimension, so
// that large value counts still give repeated values.
std::vector<Ints> spread_rows(std::mt19937& rng, const Ints& counts, size_t records) {
    std::vector<Ints> rows;
    while (rows.size() < records) {
        Ints row;
        for (const int32_t c : counts) {
            const int32_t pool[4] = {0, c / 3, c / 2, c - 1};
            row.push_back(pool[rng() % 4]);
        }
        rows.push_back(row);
        if (rng() % 4 == 0) rows.push_back(row);
    }
    rows.resize(records);
    return rows;
}

struct OracleCase {
    Ints counts;
    bool shortcut;
};

// Every grouping of up to three dimensions, fresh and derived from every
// other one, against the std::map grouping; derived ones equal fresh ones.
TEST(Permutation, OracleFromScratchAndDerived) {
    const OracleCase cases[] = {
        {{3, 2, 4, 3}, true},
        {{3, 2, 4, 3}, false},
        {{70000, 70000, 5}, true},            // one 64-bit packed key, or two 31-bit keys
        {{70000, 70000, 70000, 70000}, true}, // too wide for one packed key
        {{1, 2, 1, 2}, true},
    };
    for (const OracleCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "counts[0] " << c.counts[0] << " shortcut " << c.shortcut);
        grouping_shortcut_enabled = c.shortcut;
        std::mt19937 rng(c.counts[0] + c.shortcut);
        TestCube t(spread_rows(rng, c.counts, 48), c.counts);
        const std::vector<Ints> all = groupings(int32_t(c.counts.size()), 3);
        std::vector<PermutationP> fresh;
        for (const Ints& g : all) {
            fresh.push_back(t.make(g));
            expect_consistent(*fresh.back());
        }
        for (size_t s = 0; s < all.size(); ++s)
            for (size_t n = 0; n < all.size(); ++n) {
                SCOPED_TRACE(::testing::Message() << "source " << s << " target " << n);
                const PermutationP derived(new Permutation(*fresh[s], all[n], 127));
                expect_consistent(*derived);
                expect_same_grouping(*derived, *fresh[n]);
                if (::testing::Test::HasFailure()) return;
            }
        // A chain of derivations.
        PermutationP chain = fresh[0];
        for (int i = 0; i < 20; ++i) {
            chain = new Permutation(*chain, all[rng() % all.size()], 127);
            expect_consistent(*chain);
        }
    }
    grouping_shortcut_enabled = true;
}

// Built in parts by several threads, a permutation has the very headers
// of one built by a single thread: record order, runs, tuples and levels.
TEST(Permutation, ThreadsBuildTheSameLevels) {
    std::mt19937 rng(8);
    const Ints counts{7, 30, 400, 90};
    TestCube t(random_rows(rng, counts, 200000), counts);
    const auto all_headers = [](const Dimension& level) {
        return std::vector<GroupHeader>(level.group_data->begin, level.group_data->end);
    };
    for (const Ints& grouping : std::vector<Ints>{{0}, {2, 1}, {3, 1, 0, 2}}) {
        SCOPED_TRACE(::testing::Message() << "grouping of " << grouping.size());
        const int32_t previous = set_worker_threads(1);
        const PermutationP one = t.make(grouping);
        set_worker_threads(4);
        const PermutationP four = t.make(grouping);
        set_worker_threads(previous);
        ASSERT_EQ(one->tuple_count, four->tuple_count);
        EXPECT_EQ(one->group_counts, four->group_counts);
        ASSERT_EQ(one->levels.size(), four->levels.size());
        for (size_t L = 0; L < one->levels.size(); ++L)
            EXPECT_TRUE(all_headers(one->levels[L]) == all_headers(four->levels[L])) << "level " << L;
        EXPECT_TRUE(all_headers(one->tuple_level) == all_headers(four->tuple_level));
    }
}

// A main order narrower than the cube makes records that differ only
// outside it one tuple.
TEST(Permutation, NarrowMainOrder) {
    std::mt19937 rng(11);
    TestCube t(random_rows(rng, {3, 3, 4}, 50), {3, 3, 4});
    for (const Ints& g : groupings(2, 2)) {
        const PermutationP p = t.make(g, {1, 0});
        expect_consistent(*p);
        EXPECT_LT(p->tuple_count, 10);
        for (const Ints& n : groupings(2, 2)) expect_consistent(Permutation(*p, n, 127));
    }
}

TEST(Permutation, DifferenceTable) {
    struct Case {
        Ints from, to;
        int32_t p, r, q;
    };
    const Case cases[] = {
        {{0, 1, 2, 3}, {0, 2, 3, 1}, 1, 1, 0},  {{0, 1, 2, 3}, {0, 2, 1, 3}, 1, 1, 1},
        {{0, 1, 2, 3}, {0, 3, 2, 1}, 1, -3, 0}, {{0, 1, 2, 3, 4}, {0, 3, 2, 1, 4}, 1, -3, 1},
        {{0, 1, 2}, {0, 3, 2}, 1, -2, 0},       {{0, 1}, {0, 1, 2, 3}, 2, 0, 0},
        {{0, 1}, {2, 0, 1}, 0, 0, 0},           {{0, 1, 2}, {0, 1, 2}, 3, 0, 0},
        {{0, 1, 2}, {0, 1}, 2, 0, 0},           {{0, 1}, {1, 0}, 0, 1, 0},
        {{0, 1, 2}, {1, 0}, 0, 1, 0},           {{}, {0}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const auto [p, r, q] = grouping_difference(c.from, c.to);
        EXPECT_EQ((Ints{p, r, q}), (Ints{c.p, c.r, c.q})) << ::testing::PrintToString(c.to);
    }
}

TEST(Permutation, ShapeOfTheLevels) {
    // Duplicates: fewer tuples than records, the tuple level not cube-backed.
    {
        TestCube t({{0, 1}, {0, 1}, {1, 0}}, {2, 2});
        const PermutationP p = t.make({0});
        EXPECT_EQ(p->tuple_count, 2);
        EXPECT_FALSE(p->tuple_level.fact_data->record_indexed);
        EXPECT_TRUE(p->record_level.fact_data->record_indexed);
    }
    // Single-record tuples told apart by the grouping: the tuple level stands
    // in for the deepest grouping level.
    {
        TestCube t({{0, 1}, {1, 1}, {1, 0}}, {2, 2});
        const PermutationP p = t.make({1, 0});
        EXPECT_TRUE(p->tuple_level.fact_data->record_indexed);
        ASSERT_EQ(p->levels.size(), 4u);
        EXPECT_EQ(p->levels[2].group_data, p->tuple_level.group_data);
        EXPECT_EQ(p->levels[2].dim, 0);
        EXPECT_EQ(p->tuple_level.dim, -1);
        // Not told apart by one dimension: a level of its own, whose closing
        // entry is (1 + tuples, tuples).
        const PermutationP q = t.make({1});
        ASSERT_EQ(q->levels.size(), 4u);
        EXPECT_EQ(q->levels[1].group_data->end[-1], (GroupHeader{4, 3}));
        EXPECT_EQ(q->levels[1].group_data->begin[0], (GroupHeader{1, 0}));
    }
    // No grouping: root, tuples, records; with one tuple the tuple level is
    // the root.
    {
        TestCube t({{0}, {1}}, {2});
        EXPECT_EQ(t.make({})->levels.size(), 3u);
        TestCube one({{1}, {1}}, {2});
        const PermutationP p = one.make({});
        ASSERT_EQ(p->levels.size(), 2u);
        EXPECT_EQ(p->levels[0].group_data, p->tuple_level.group_data);
        EXPECT_EQ(p->levels[0].group_data->begin[0].child, -1);
        EXPECT_EQ(DPoint(p.get(), -1, 0).coordinates(true)->size(), 1u);
    }
}

TEST(Permutation, SortOrderAndLevelCount) {
    TestCube t({{0, 1, 0, 1}, {1, 0, 1, 0}}, {2, 2, 2, 2});
    const PermutationP p = t.make({2}, {3, 0, 2, 1}, 0);
    EXPECT_EQ(p->sort_order, (Ints{2, 0, 1, 3}));
    EXPECT_EQ(p->last_significant_level, -1);
    EXPECT_EQ(t.make({2, 1}, t.all_dims(), 1)->last_significant_level, 0);
    EXPECT_EQ(t.make({2, 1}, t.all_dims(), 5)->last_significant_level, 1);
    EXPECT_EQ(t.make({2, 1}, t.all_dims(), 0xFFFFFFFFu)->last_significant_level, 1);
    // A derived permutation keeps the sort order.
    EXPECT_EQ(Permutation(*p, Ints{0, 1}, 127).sort_order, p->sort_order);
}

TEST(Permutation, GroupingErrors) {
    TestCube t({{0, 0, 0}}, {1, 1, 1});
    struct Case {
        Ints grouping, main_order;
        uint32_t code;
    };
    const Case cases[] = {
        {{0, 1}, {0, 2}, 0x10005}, {{0}, {0, 0, 1}, 0x20008},    {{0, 0}, {0, 1}, 0x20008},
        {{0}, {0, 3}, 0x20007},    {{0}, {0, 1, 2, 0}, 0x40003}, {{}, {}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(engine_error([&] { t.make(c.grouping, c.main_order); }).first, c.code);
    EXPECT_EQ(engine_error([&] {
                  t.make({0, 1}, {0, 2});
              }).second,
              "Some specified dimensions are not members of permutation grouping");
    const PermutationP p = t.make({0}, {0, 1});
    EXPECT_EQ(engine_error([&] { Permutation(*p, Ints{2}, 127); }).first, 0x10005u);
    EXPECT_EQ(t.registry->fact_sets.size(), 1u);
    EXPECT_EQ(t.facts->clients.first()->next, t.facts->clients.head()) << "one client: p";
}

TEST(Permutation, SameListSharesEverything) {
    std::mt19937 rng(5);
    TestCube t(random_rows(rng, {3, 3}, 20), {3, 3});
    const PermutationP p = t.make({1, 0});
    const Permutation same(*p, Ints{1, 0}, 127);
    ASSERT_EQ(same.levels.size(), p->levels.size());
    for (size_t i = 0; i < p->levels.size(); ++i) {
        EXPECT_EQ(same.levels[i].group_data, p->levels[i].group_data);
        EXPECT_EQ(same.levels[i].fact_data, p->levels[i].fact_data);
    }
    EXPECT_EQ(same.sort_time, 0.0);
    EXPECT_EQ(same.dim_time, 0.0);
    // A shorter list shares the groups above the last common level, not
    // their fact data.
    const Permutation other(*p, Ints{1}, 127);
    EXPECT_EQ(other.levels[0].group_data, p->levels[0].group_data);
    EXPECT_NE(other.levels[0].fact_data, p->levels[0].fact_data);
    EXPECT_NE(other.levels[1].group_data, p->levels[1].group_data);
}

TEST(Permutation, OverOneGroup) {
    std::mt19937 rng(9);
    TestCube t(random_rows(rng, {3, 4, 3}, 60), {3, 4, 3});
    const PermutationP p = t.make({0, 1});
    ASSERT_TRUE(p->set_filter(2,
                              [] {
                                  vorn::bitarray b(3);
                                  b.set(1);
                                  return b;
                              }())
                    .first > 0);
    for (int32_t L = -1; L < 2; ++L)
        for (int32_t g = 0; g < (L < 0 ? 1 : p->group_counts[size_t(L)]); ++g) {
            const DPoint point(p.get(), L, g);
            const Permutation sub(point, Ints{2, 1}, 127);
            EXPECT_TRUE(sub.filters.empty());
            EXPECT_EQ(sub.sort_time, 0.0);
            EXPECT_EQ(sub.dim_time, 0.0);
            EXPECT_FALSE(sub.tuple_level.fact_data->record_indexed);
            // Exactly the group's visible tuples.
            const auto list = point.coordinates(false);
            const Ints coords(list->begin(), list->end());
            std::multiset<int32_t> expected, got;
            for (int32_t i = 0; i < p->visible_tuples(); ++i) {
                const int32_t r = p->tuple_level.group_data->begin[i].start;
                const Ints key = project(*t.cube, r, p->grouping);
                if (Ints(key.begin(), key.begin() + (L + 1)) == coords) expected.insert(r);
            }
            for (int32_t i = 0; i < sub.visible_tuples(); ++i)
                got.insert(sub.tuple_level.group_data->begin[i].start);
            EXPECT_EQ(got, expected) << L << " " << g;
            std::vector<Ints> keys;
            for (const GroupHeader* h = sub.tuple_level.group_data->begin;
                 h != sub.tuple_level.group_data->end - 1; ++h)
                keys.push_back(project(*t.cube, h->start, {2, 1}));
            EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
            EXPECT_EQ(sub.group_counts[1], int32_t(std::set<Ints>(keys.begin(), keys.end()).size()));
        }
    EXPECT_EQ(engine_error([&] { Permutation(DPoint(p.get(), 0, 0), Ints{3}, 127); }).first, 0x20007u);
    EXPECT_EQ(engine_error([&] { Permutation(DPoint(p.get(), 0, 99), Ints{1}, 127); }).first, 0x40007u);
    EXPECT_EQ(engine_error([&] { Permutation(DPoint(p.get(), 2, 0), Ints{1}, 127); }).first, 0x40006u);
    EXPECT_EQ(Permutation(DPoint(p.get(), Ints{0, 9}, -10), Ints{1}, 127).visible_tuples(), 0);
}

// Filters: random sequences against a fresh permutation over the records
// that survive, for the filtered permutation, permutations derived from it
// and its source.
TEST(Permutation, RandomFilterSequences) {
    const Ints counts = {4, 3, 5};
    for (unsigned seed = 1; seed <= 6; ++seed) {
        std::mt19937 rng(seed);
        const std::vector<Ints> rows = random_rows(rng, counts, 70);
        TestCube t(rows, counts);
        const std::vector<Ints> all = groupings(3, 3);
        const PermutationP source = t.make(all[rng() % all.size()]);
        PermutationP p(new Permutation(*source, all[rng() % all.size()], 127));
        PermutationP same(new Permutation(*p, p->grouping, 127));
        for (int step = 0; step < 40; ++step) {
            const int32_t dim = int32_t(rng() % 3);
            vorn::bitarray bits;
            if (rng() % 5) {
                bits = vorn::bitarray(counts[size_t(dim)]);
                for (int32_t v = 0; v < counts[size_t(dim)]; ++v)
                    if (rng() % 3 == 0) bits.set(v);
            }
            const int32_t before = p->visible_tuples();
            const auto [removed, restored] = p->set_filter(dim, bits);
            SCOPED_TRACE(::testing::Message() << "seed " << seed << " step " << step);
            EXPECT_EQ(p->visible_tuples(), before - removed + restored);
            expect_consistent(*p);
            // The records that survive, grouped from scratch.
            const std::vector<bool> visible = visible_records(*p);
            std::vector<Ints> surviving;
            for (size_t r = 0; r < rows.size(); ++r)
                if (visible[r]) surviving.push_back(rows[r]);
            if (!surviving.empty()) {
                TestCube fresh(surviving, counts);
                expect_same_grouping(*p, *fresh.make(p->grouping));
                const Ints other = all[rng() % all.size()];
                const Permutation derived(*p, other, 127);
                expect_consistent(derived);
                expect_same_grouping(derived, *fresh.make(other));
            } else {
                EXPECT_EQ(p->visible_tuples(), 0);
            }
            // Permutations sharing level data with p keep their own tuples.
            expect_consistent(*source);
            expect_consistent(*same);
            if (::testing::Test::HasFailure()) return;
            if (step % 10 == 9) {
                p = new Permutation(*p, all[rng() % all.size()], 127);
                same = new Permutation(*p, p->grouping, 127);
            }
        }
    }
}

vorn::bitarray bits_of(int32_t size, std::initializer_list<int32_t> set) {
    vorn::bitarray b(size);
    for (const int32_t i : set) b.set(i);
    return b;
}

Ints as_ints(const vorn::bitarray& b) {
    Ints out;
    for (int32_t i = 0; i < b.size(); ++i) out.push_back(b.test(i));
    return out;
}

TEST(Permutation, FilterEdgeCases) {
    // Dimension 0 has values 0..3, value 3 in no record.
    TestCube t({{0, 0}, {0, 1}, {1, 0}, {2, 1}, {2, 2}}, {4, 3});
    const PermutationP p = t.make({0, 1});
    EXPECT_FALSE(p->has_filters());
    EXPECT_EQ(as_ints(p->values_mask(0, 1)), (Ints{1, 1, 1, 1}));
    EXPECT_EQ(as_ints(p->values_mask(0, 4)), (Ints{0, 0, 0, 0}));

    EXPECT_EQ(p->set_filter(0, bits_of(4, {1})), std::make_pair(1, 0));
    EXPECT_EQ(p->set_filter(0, bits_of(4, {1})), std::make_pair(0, 0));
    EXPECT_TRUE(p->is_filtered(0));
    EXPECT_FALSE(p->is_filtered(1));
    EXPECT_EQ(p->hidden_order, p->grouping) << "hiding into an empty hidden part keeps it sorted";
    // A value no visible tuple has: stored, nothing moves.
    EXPECT_EQ(p->set_filter(0, bits_of(4, {1, 3})), std::make_pair(0, 0));
    EXPECT_EQ(as_ints(p->values_mask(0, 2)), (Ints{0, 1, 0, 1}));
    EXPECT_EQ(as_ints(p->values_mask(0, 1)), (Ints{1, 0, 1, 1})) << "the present values stay as they were";
    // Hiding into a hidden part that is not kept sorted leaves it unsorted.
    EXPECT_EQ(p->set_filter(1, bits_of(3, {2})), std::make_pair(1, 0));
    EXPECT_EQ(p->hidden_order, p->grouping) << "the two hidden tuples were merged";

    // Releasing a value whose tuples another filter still hides restores
    // none of them, and the value shows as absent.
    EXPECT_EQ(p->set_filter(1, bits_of(3, {0})), std::make_pair(1, 1)); // hides {0,0}, brings {2,2} back
    EXPECT_EQ(p->set_filter(0, bits_of(4, {3})), std::make_pair(0, 0)); // {1,0} stays hidden by dimension 1
    EXPECT_EQ(as_ints(p->values_mask(0, 4)), (Ints{0, 1, 0, 0}));

    // All-clear and empty arrays remove a filter; a wrong length changes
    // nothing.
    const vorn::bitarray before = p->filter(1);
    EXPECT_EQ(engine_error([&] { p->set_filter(1, vorn::bitarray(2)); }),
              std::make_pair(
                  0x10007u,
                  std::string("Filter length is not equal to the number of unique values in the dimension")));
    EXPECT_EQ(p->filter(1), before);
    EXPECT_EQ(p->set_filter(1, vorn::bitarray(3)), std::make_pair(0, 2));
    EXPECT_FALSE(p->is_filtered(1));
    EXPECT_TRUE(p->filter(1).empty());
    EXPECT_EQ(p->set_filter(0, vorn::bitarray()), std::make_pair(0, 0));
    EXPECT_FALSE(p->has_filters());
    expect_consistent(*p);

    for (const int32_t bad : {-1, 2})
        EXPECT_EQ(engine_error([&] { p->filter(bad); }),
                  std::make_pair(0x40005u, "The number of dimension '" + std::to_string(bad) +
                                               "' is out of range for the cube"));
    EXPECT_EQ(engine_error([&] { p->values_mask(5, 7); }).first, 0x40005u);
    EXPECT_EQ(engine_error([&] { p->set_filter(2, vorn::bitarray()); }).first, 0x40005u);
}

TEST(Permutation, HidingIntoAnUnsortedHiddenPart) {
    TestCube t({{0, 0}, {1, 1}, {2, 0}, {3, 1}}, {4, 2});
    const PermutationP p = t.make({0});
    EXPECT_EQ(p->set_filter(0, bits_of(4, {2})), std::make_pair(1, 0));
    EXPECT_EQ(p->hidden_order, p->grouping);
    // Derived by another list, the hidden part is not in its order.
    const PermutationP q(new Permutation(*p, Ints{1}, 127));
    EXPECT_NE(q->hidden_order, q->grouping);
    EXPECT_EQ(q->set_filter(0, bits_of(4, {2, 3})), std::make_pair(1, 0));
    EXPECT_TRUE(q->hidden_order.empty());
    expect_consistent(*q);
    EXPECT_EQ(q->set_filter(1, bits_of(2, {1})), std::make_pair(1, 0));
    EXPECT_TRUE(q->hidden_order.empty());
    EXPECT_EQ(q->set_filter(0, vorn::bitarray()), std::make_pair(0, 1));
    EXPECT_EQ(q->visible_tuples(), 2);
    expect_consistent(*q);
    expect_consistent(*p);
    EXPECT_EQ(p->visible_tuples(), 3);
}

// values_mask by mode, for a dimension with a present and filtered value, a
// value hidden only through another dimension, and a value with no record.
TEST(Permutation, ValuesMaskModes) {
    TestCube t({{0, 0}, {1, 0}, {2, 1}}, {4, 2});
    const PermutationP p = t.make({0, 1});
    p->set_filter(0, bits_of(4, {1}));
    p->set_filter(1, bits_of(2, {1}));
    // value: 0 present, 1 filtered, 2 hidden by dimension 1, 3 in no record
    const Ints expected[8] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 0, 0},
                              {0, 0, 1, 1}, {1, 0, 1, 1}, {0, 1, 1, 1}, {1, 1, 1, 1}};
    for (uint32_t mode = 0; mode < 16; ++mode)
        EXPECT_EQ(as_ints(p->values_mask(0, mode)), expected[mode & 7]) << mode;
    EXPECT_EQ(as_ints(p->present_values(1)), (Ints{1, 0}));
}

TEST(Permutation, FindGroupAndMakePoint) {
    std::mt19937 rng(4);
    TestCube t(random_rows(rng, {3, 4, 3}, 40), {3, 4, 3});
    const PermutationP p = t.make({2, 0, 1});
    p->set_filter(0, bits_of(3, {1}));
    // Every group is found by its own coordinates.
    for (int32_t L = 0; L < 3; ++L)
        for (int32_t g = 0; g < p->group_counts[size_t(L)]; ++g) {
            const auto coords = DPoint(p.get(), L, g).coordinates(false);
            EXPECT_EQ(p->find_group({coords->begin(), coords->end()}), g);
        }
    EXPECT_EQ(p->find_group({}), 0);
    EXPECT_EQ(engine_error([&] {
                  p->find_group(Ints{0, 0, 0, 0});
              }),
              std::make_pair(0x10006u, std::string("The coordinates tuple is too long")));
    // Value 1 of dimension 0 is filtered: no group at level 1.
    const auto first = DPoint(p.get(), 0, 0).coordinates(false);
    EXPECT_EQ(p->find_group(Ints{(*first)[0], 1, 2}), -1 - 2);
    const DPoint free = p->make_point(Ints{(*first)[0], 1, 2}, false);
    EXPECT_TRUE(free.is_free());
    EXPECT_EQ(free.level, 2);
    // By dimension number, cut at the first missing grouping dimension.
    const DPoint cut = p->make_point(Ints{-1, 3, (*first)[0]}, true);
    EXPECT_EQ(cut.level, 0);
    EXPECT_EQ(cut.group, 0);
    const DPoint full = p->make_point(Ints{-1, -1, -1}, true);
    EXPECT_EQ(full.level, -1);
    EXPECT_EQ(full.group, 0);
    EXPECT_EQ(
        engine_error([] { raise_not_in_permutation(7); }),
        std::make_pair(0x40005u, std::string("the dimension number '7' is not a member of the permutation")));
}

// The fact-cache hooks, with a fake fact: lines per level, external cube
// columns on record-indexed levels, sharing, release and refresh.
TEST(Permutation, FactCacheHooks) {
    TestCube t({{0, 0}, {0, 1}, {1, 0}, {1, 1}, {1, 1}}, {2, 2}, 2);
    FakeFact* basic = add_fake_fact(t, 0, FactDescriptor::cached | FactDescriptor::level_aggregated, 0, 1);
    FakeFact* computed = add_fake_fact(t, 1, FactDescriptor::by_position | FactDescriptor::cached, 1, -1);
    FakeFact* uncached = add_fake_fact(t, 2, 0, 2, -1);
    uncached->per_dim = {1, 2};
    switch_facts(*t.facts, {0}, true);

    const PermutationP p = t.make({0});
    // Joining the set attached the fact in use on every level.
    for (const Dimension& level : p->levels) EXPECT_TRUE(level.fact_data->in_use(0));
    // The record level reads the cube's column; the others own their values.
    EXPECT_EQ(p->record_level.fact_data->cache_values(0), t.cube->fact_matrix.column(1));
    double* root = p->levels[0].fact_data->cache_values(0);
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(is_not_computed(root[0]) && is_not_computed(root[1]));
    EXPECT_EQ(p->levels[0].fact_data->current[0].flags & FactData::line_shared, FactData::line_shared)
        << "the same aggregator along every dimension";

    switch_facts(*t.facts, {1, 2}, true);
    for (const Dimension& level : p->levels) {
        EXPECT_TRUE(level.fact_data->in_use(1));
        EXPECT_TRUE(level.fact_data->in_use(2));
        EXPECT_EQ(level.fact_data->current[1].flags & FactData::line_shared, 0u) << "by position";
        EXPECT_EQ(level.fact_data->current[2].flags & FactData::line_on_demand, 0u) << "not cached";
    }
    const double* record_values = p->record_level.fact_data->cache_values(1);
    ASSERT_NE(record_values, nullptr);
    EXPECT_NE(record_values, t.cube->fact_matrix.column(0));
    EXPECT_NE(record_values, t.cube->fact_matrix.column(1));
    EXPECT_EQ(p->levels[1].fact_data->cache_values(2), nullptr);

    // A fake reader that computes into the line once.
    const auto value = [&](FakeFact& f, const DPoint& point) {
        double* values = p->levels[size_t(point.level + 1)].fact_data->cache_values(f.cache_line);
        if (is_not_computed(values[point.group])) values[point.group] = f.compute(point);
        return values[point.group];
    };
    EXPECT_EQ(value(*computed, DPoint(p.get(), 0, 1)), 1.0);
    EXPECT_EQ(value(*computed, DPoint(p.get(), 0, 1)), 1.0);
    EXPECT_EQ(computed->computed, 1);

    // A permutation derived from p shares the root's shared line; fact 1's
    // values (own lines) are its own.
    const Permutation derived(*p, Ints{1}, 127);
    EXPECT_EQ(derived.levels[0].fact_data->cache_values(0), root);
    EXPECT_TRUE(is_not_computed(derived.levels[1].fact_data->cache_values(1)[1]));

    // refresh_facts drops the lines of facts with every bit of the mask.
    p->refresh_facts(FactDescriptor::by_position);
    EXPECT_TRUE(is_not_computed(p->levels[1].fact_data->cache_values(1)[1]));
    value(*computed, DPoint(p.get(), 0, 1));
    EXPECT_EQ(computed->computed, 2);

    // Switched off: released where no fact in use keeps the line.
    switch_facts(*t.facts, {1}, false);
    for (const Dimension& level : p->levels) EXPECT_FALSE(level.fact_data->in_use(1));
    EXPECT_FALSE(p->tuple_level.fact_data->in_use(1));
    EXPECT_TRUE(p->levels[1].fact_data->in_use(0));

    // A filter change rebuilds the levels with fresh caches, attached again;
    // a permutation sharing p's levels keeps its caches.
    const Permutation same(*p, p->grouping, 127);
    double* shared_tuple_values = same.tuple_level.fact_data->cache_values(0);
    ASSERT_NE(shared_tuple_values, nullptr);
    shared_tuple_values[0] = 5.0;
    p->set_filter(1, bits_of(2, {1}));
    EXPECT_EQ(same.tuple_level.fact_data->group_count, uint32_t(same.visible_tuples()));
    EXPECT_EQ(same.tuple_level.fact_data->cache_values(0), shared_tuple_values);
    EXPECT_EQ(shared_tuple_values[0], 5.0);
    EXPECT_EQ(p->levels[1].fact_data->group_count, 2u);
    EXPECT_TRUE(p->levels[0].fact_data->in_use(0));
    EXPECT_TRUE(is_not_computed(p->levels[0].fact_data->cache_values(0)[0]));
    EXPECT_EQ(p->tuple_level.fact_data->group_count, uint32_t(p->visible_tuples()));
    // The derived permutation's tuple level is untouched.
    EXPECT_EQ(derived.tuple_level.fact_data->group_count, uint32_t(derived.visible_tuples()));
    expect_consistent(derived);
    (void)basic;
}

// The cube's dimension limit: grouping by all 127 dimensions, deriving and
// filtering, under the sanitizers.
TEST(Permutation, Grouping127Dimensions) {
    std::mt19937 rng(127);
    const Ints counts(127, 3);
    std::vector<Ints> rows = random_rows(rng, counts, 30);
    // Two records that differ only in the last dimension.
    rows.push_back(rows[0]);
    rows.back()[126] = (rows[0][126] + 1) % 3;
    TestCube t(rows, counts);
    Ints all = t.all_dims();
    const PermutationP p = t.make(all);
    expect_consistent(*p);
    Ints reversed(all.rbegin(), all.rend());
    const PermutationP r(new Permutation(*p, reversed, 127));
    expect_consistent(*r);
    expect_same_grouping(*r, *t.make(reversed));
    // 126 grouping dimensions that do not tell the tuples apart.
    const Ints first126(all.begin(), all.end() - 1);
    const PermutationP q(new Permutation(*p, first126, 127));
    ASSERT_EQ(q->levels.size(), 129u);
    expect_consistent(*q);
    q->set_filter(126, bits_of(3, {0}));
    expect_consistent(*q);
    q->set_filter(126, vorn::bitarray());
    expect_consistent(*q);
    const Permutation sub(DPoint(p.get(), 0, 0), all, 127);
    EXPECT_EQ(sub.grouping.size(), 127u);
}

} // namespace
