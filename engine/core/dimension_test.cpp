/*
 * Checks the arrays behind a permutation's levels: group headers, cached value and rank lines, and
 * the sort keys that put cells into a new order. Small levels are filled by hand to pin down the
 * header encoding, while larger random cubes compare ranges and rebuilt orders with results worked
 * out separately. A level closes with one extra header, so a group's extent follows from its own
 * header and the next. The cache tests are sequences: a line is attached first, then asked for
 * values or ranks, and later checks rely on the state left by earlier calls.
 */
#include "engine/core/dimension.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/core/grouping_keys.h"
#include "engine/query/permutation_test_util.h"

namespace {

using namespace PXOLAP;
using namespace PXOLAP::testing;
using FactData = Dimension::FactData;

TEST(Dimension, IdentityLevelAndDescendants) {
    TestCube t({{0}, {1}, {2}}, {3});
    const PermutationP p = t.make({0});
    const Dimension level(*p, 5, 3, true, true);
    EXPECT_TRUE(level.group_data->identity);
    EXPECT_TRUE(level.fact_data->record_indexed);
    // The loop includes 3 because three groups need a fourth, closing header to give the last one
    // an end. The child field is minus (index + 1), so group 0 holds -1 and the closing header -4.
    for (int32_t k = 0; k <= 3; ++k) EXPECT_EQ(level.group_data->begin[k], (GroupHeader{-(k + 1), k}));
    // Below it, records in runs of one.
    Dimension records(*p, -2, 3, true, true);
    // On a record level the child field is minus (run length + 1), so -2 stands for one record and
    // group k ends at k + 1.
    for (int32_t k = 0; k < 3; ++k) records.group_data->begin[k].child = -2;
    const Dimension levels[2] = {level, records};
    for (int32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(first_descendant_group(levels, k, 0), k);
        EXPECT_EQ(end_descendant_group(levels, k, 0), k + 1);
    }
    const Dimension plain(*p, 0, 4, false, true);
    EXPECT_FALSE(plain.group_data->identity);
    EXPECT_FALSE(plain.fact_data->record_indexed);
    // The size counts the closing header: 4 groups give 5 entries, and a count of -1 gives none at
    // all.
    EXPECT_EQ(plain.group_data->size(), 5);
    EXPECT_EQ(Dimension::GroupData(-1).size(), 0);
}

TEST(Dimension, NegativeChildFindsTheRecordsOfACell) {
    // A cell of 3 records whose first record stands at position 5.
    TestCube t({{0}}, {1});
    const PermutationP p = t.make({});
    Dimension cells(*p, -1, 1, false, false), records(*p, -2, 9, true, true);
    // Child -6 decodes to position 6 - 1 = 5. The header at that position holds -4, a run of 4 - 1
    // = 3 records, so the range ends at 5 + 3 = 8.
    cells.group_data->begin[0] = {-6, 0};
    records.group_data->begin[5].child = -4;
    const Dimension levels[2] = {cells, records};
    EXPECT_EQ(first_descendant_group(levels, 0, 0), 5);
    EXPECT_EQ(end_descendant_group(levels, 0, 0), 8);
}

TEST(Dimension, DescendantRangesCountCellsAndRecords) {
    std::mt19937 rng(7);
    TestCube t(random_rows(rng, {3, 4, 2}, 60), {3, 4, 2});
    const PermutationP p = t.make({0, 1}, {0, 1, 2});
    ASSERT_EQ(p->levels.size(), 5u);
    const Dimension* level0 = &p->levels[1];
    for (int32_t g = 0; g < p->group_counts[0]; ++g) {
        // Reading g + 1 is valid for the last group too, since the closing header stands there.
        const GroupHeader h = level0->group_data->begin[g], next = level0->group_data->begin[g + 1];
        // Starts count tuples, and one step down each group is a single tuple, so the difference
        // of two starts is also the number of cells.
        EXPECT_EQ(end_descendant_group(level0, g, 1) - first_descendant_group(level0, g, 1),
                  next.start - h.start);
        int32_t records = 0;
        // Two steps down the range counts records, which is checked by adding up the records of
        // every tuple between the two starts.
        for (int32_t c = h.start; c < next.start; ++c)
            records += int32_t(tuple_records(*p, p->tuple_level.group_data->begin[c]).size());
        EXPECT_EQ(end_descendant_group(level0, g, 2) - first_descendant_group(level0, g, 2), records);
    }
}

TEST(Dimension, DetachCopiesOnlySharedData) {
    TestCube t({{0}}, {1});
    const PermutationP p = t.make({});
    Dimension a(*p, 0, 2, true, false);
    // Nothing else holds these headers yet, and they keep their identity mark, as the copy c shows
    // at the end.
    a.detach(2);
    Dimension b = a;
    // Flag 1 separates the fact data only. Both copies still point to one shared_lines object, and
    // the headers, which flag 2 covers, stay common.
    b.detach(1);
    EXPECT_NE(a.fact_data, b.fact_data);
    EXPECT_EQ(a.fact_data->shared_lines.get(), b.fact_data->shared_lines.get());
    EXPECT_EQ(a.group_data, b.group_data);
    b.detach(2);
    ASSERT_NE(a.group_data, b.group_data);
    // The header entries are copied unchanged, but flag 2 alone drops the identity mark from the
    // copy. Adding flag 4, as for c below, keeps it.
    EXPECT_FALSE(b.group_data->identity);
    EXPECT_EQ(b.group_data->begin[1], a.group_data->begin[1]);
    Dimension c = a;
    c.detach(2 | 4);
    EXPECT_TRUE(c.group_data->identity);
}

TEST(FactData, AttachKeepsOrResetsALine) {
    FactData data(4);
    EXPECT_EQ(data.attach_cache(2, nullptr, false, true), 3u);
    double* values = data.cache_values(2);
    ASSERT_NE(values, nullptr);
    // A line holds one value more than the count given to FactData, here five for 4, and a newly
    // allocated one is filled with the not-computed marker.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(is_not_computed(values[i]));
    values[1] = 42.0;
    // Attaching again with the same arguments must keep both the array and its contents, otherwise
    // computed values would be lost on each repeated attach.
    data.attach_cache(2, nullptr, false, true);
    EXPECT_EQ(data.cache_values(2), values);
    EXPECT_EQ(values[1], 42.0);
    // Only the on-demand flag differs: the line starts over, without values.
    data.attach_cache(2, nullptr, false, false);
    EXPECT_EQ(data.cache_values(2), nullptr);
    // The ownership flags appear in own_lines but not in current, which describes the line in use
    // without owning its arrays.
    EXPECT_EQ(data.current[2].flags, FactData::line_attached);
    EXPECT_EQ(data.own_lines[2].flags,
              FactData::line_attached | FactData::line_owns_values | FactData::line_owns_ranks);

    // An external array is bound, not copied or owned.
    double column[5] = {1, 2, 3, 4, 5};
    data.attach_cache(0, column, true, true);
    EXPECT_EQ(data.cache_values(0), column);
    EXPECT_EQ(data.current[0].flags,
              FactData::line_attached | FactData::line_on_demand | FactData::line_shared);
    // Releasing clears the shared line's flags but leaves the bound array alone. It lives on this
    // test's stack, so the cache must not free it.
    data.release_cache(0);
    EXPECT_FALSE(data.in_use(0));
    EXPECT_EQ((*data.shared_lines)[0].flags, 0u);
    EXPECT_EQ(column[0], 1.0);
}

TEST(FactData, ALineForAWholePassIsLeftUnsetOnlyWhenNew) {
    FactData data(3);
    data.attach_cache(1, nullptr, false, true);
    bool unset = false;
    // A true flag hands the caller a new array whose entries hold nothing usable yet, so all four
    // (3 + 1) are written before any is read.
    double* values = data.cache_values_unset(1, unset);
    ASSERT_NE(values, nullptr);
    EXPECT_TRUE(unset);
    for (int i = 0; i < 4; ++i) values[i] = i;
    // The second call returns the same array and turns the flag to false, which tells the caller
    // to keep the contents rather than fill them again.
    EXPECT_EQ(data.cache_values_unset(1, unset), values);
    EXPECT_FALSE(unset) << "the values are there now";
    EXPECT_EQ(data.cache_values(1)[2], 2.0);
    // A line that may not allocate, or none at all: nothing to fill.
    data.attach_cache(0, nullptr, false, false);
    EXPECT_EQ(data.cache_values_unset(0, unset), nullptr);
    EXPECT_FALSE(unset);
    EXPECT_EQ(data.cache_values_unset(2, unset), nullptr);
    EXPECT_FALSE(unset);
}

TEST(FactData, RanksStartUnranked) {
    FactData one(1), four(4);
    one.attach_cache(0, nullptr, false, true);
    four.attach_cache(0, nullptr, false, true);
    // A single group can only rank first, so its rank is 0 from the start. With four groups each
    // entry begins at -1, meaning not ranked.
    EXPECT_EQ(one.cache_ranks(0)[0], 0);
    const int32_t* ranks = four.cache_ranks(0);
    EXPECT_TRUE(std::all_of(ranks, ranks + 4, [](int32_t r) { return r == -1; }));
    EXPECT_EQ(four.cache_ranks(0), ranks);
    // No line was attached to this object, so there is nowhere to keep ranks and the answer is
    // null.
    EXPECT_EQ(FactData(4).cache_ranks(0), nullptr);
}

TEST(FactData, CopiesShareTheSharedLines) {
    vorn::PTDirectSmartPtr<FactData> original(new FactData(3));
    original->attach_cache(0, nullptr, true, true);
    original->cache_values(0)[2] = 7.0;
    original->attach_cache(1, nullptr, false, true);
    original->cache_values(1);
    vorn::PTDirectSmartPtr<FactData> copy(new FactData(*original));
    EXPECT_TRUE(copy->own_lines.empty());
    // A copy starts with no line in use even though the shared values exist; it has to attach
    // before it can reach them.
    EXPECT_FALSE(copy->in_use(0));
    // Attaching the same way in the copy finds the computed values.
    copy->attach_cache(0, nullptr, true, true);
    EXPECT_EQ(copy->cache_values(0)[2], 7.0);
    // Clearing the copy drops the original's shared line too, not its own.
    copy->clear();
    EXPECT_TRUE(original->shared_lines->empty());
    EXPECT_EQ(original->cache_values(0), nullptr);
    EXPECT_NE(original->cache_values(1), nullptr);
}

TEST(GroupingKeys, CompositeKeyBoundary) {
    int32_t strides[3];
    // The product of the counts must fit a signed 32-bit integer: 65536 * 32768 is 2^31, one too
    // many, while 65536 * 32767 = 2147418112 fits.
    EXPECT_FALSE(compute_strides(Ints{65536, 32768}, strides));
    ASSERT_TRUE(compute_strides(Ints{65536, 32767}, strides));
    EXPECT_EQ(strides[0], 32767);
    EXPECT_EQ(strides[1], 1);
    ASSERT_TRUE(compute_strides(Ints{3, 4, 5}, strides));
    // Each stride is the product of the counts after it: 4 * 5 = 20, then 5, then 1.
    EXPECT_EQ(Ints(strides, strides + 3), (Ints{20, 5, 1}));

    TestCube big({{65535, 32766}, {0, 1}, {65535, 0}}, {65536, 32767});
    const GroupHeader entries[3] = {{0, 0}, {0, 1}, {0, 2}};
    std::vector<uint64_t> keys;
    ASSERT_TRUE(make_composite_keys(entries, *big.cube, Ints{0, 1}, keys));
    // The high word is the composite key and the low word the entry's index. The first row has the
    // highest value in both dimensions, giving 65535 * 32767 + 32766 = 2147418111, one below the
    // product of the counts.
    EXPECT_EQ(keys[0], (uint64_t(65535u * 32767u + 32766u) << 32) | 0);
    EXPECT_EQ(keys[1], (uint64_t(1) << 32) | 1);
    big.cube->value_counts = {65536, 32768};
    EXPECT_FALSE(make_composite_keys(entries, *big.cube, Ints{0, 1}, keys));
    // On failure the keys from the earlier successful call are removed, so a caller cannot go on
    // with stale ones.
    EXPECT_TRUE(keys.empty());
}

TEST(GroupingKeys, RadixSortMatchesStableSort) {
    std::mt19937 rng(3);
    for (const uint32_t max_key : {0u, 5u, 3000u, 0x7FFFFFFEu}) {
        std::vector<uint64_t> words(50000), scratch(words.size());
        for (size_t i = 0; i < words.size(); ++i)
            words[i] = (uint64_t(std::uniform_int_distribution<uint32_t>(0, max_key)(rng)) << 32) | i;
        // The low word is the original index, so comparing whole words also exposes equal keys
        // that changed places. The reference sort looks at the high word alone.
        std::vector<uint64_t> expected = words;
        std::stable_sort(expected.begin(), expected.end(),
                         [](uint64_t a, uint64_t b) { return (a >> 32) < (b >> 32); });
        sort_by_high_word(words.data(), words.data() + words.size(), max_key, scratch.data());
        EXPECT_EQ(words, expected) << max_key;
    }
}

// The cell-order rebuild, by the tuples it leaves: rows are (a, b, c).
TEST(Dimension, RebuildOrders) {
    const std::vector<Ints> rows = {{0, 1, 1}, {0, 0, 2}, {1, 1, 0}, {1, 0, 1},
                                    {2, 1, 2}, {2, 0, 0}, {0, 1, 0}};
    struct Case {
        Ints from, to;
        GroupingDifference match;
    };
    const Case cases[] = {
        {{0, 1}, {1, 0}, {0, 1, 0}},       // merge of the a-groups by b
        {{0, 1, 2}, {1, 0, 2}, {0, 1, 1}}, // (a, b) blocks sorted by (b, a)
        {{0, 1}, {0, 2}, {1, -1, 0}},      // c sorted within each a
        {{0, 1, 2}, {0, 2, 1}, {1, 1, 0}}, // b-runs merged by c within each a
    };
    // Both settings must leave the same order, so each case runs with the shortcut on and off.
    for (const bool shortcut : {true, false}) {
        grouping_shortcut_enabled = shortcut;
        for (const Case& c : cases) {
            TestCube t(rows, {3, 2, 3});
            const PermutationP source = t.make(c.from);
            const auto [p, r, q] = grouping_difference(c.from, c.to);
            EXPECT_EQ(p, c.match.p);
            EXPECT_EQ(r, c.match.r);
            EXPECT_EQ(q, c.match.q);
            const Dimension rebuilt(*source, c.to, p, r, q);
            std::vector<Ints> keys;
            for (int32_t i = 0; i < rebuilt.group_data->group_count(); ++i)
                keys.push_back(project(*t.cube, rebuilt.group_data->begin[i].start, c.to));
            // Keys compare lexicographically in the new dimension order, and equal neighbours are
            // accepted.
            EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << c.to[0] << c.to[1];
            EXPECT_TRUE(rebuilt.group_data->identity);
            EXPECT_FALSE(rebuilt.fact_data->record_indexed);
        }
    }
    // The switch is global, so it is put back for the tests that run afterwards.
    grouping_shortcut_enabled = true;
}

// Value counts whose product is 2^31 and 2^31 - 65536: the rebuild either
// compares records or uses keys, and orders correctly both ways.
TEST(Dimension, RebuildAtTheKeyOverflowBoundary) {
    for (const int32_t second : {32768, 32767}) {
        std::mt19937 rng(second);
        // Each pool includes the lowest and the highest index of its dimension, where a composite
        // key reaches its extremes.
        const Ints pool0 = {0, 1, 40000, 65534, 65535}, pool1 = {0, 2, 16384, second - 2, second - 1};
        std::vector<Ints> rows;
        // There are 5 * 5 * 3 = 75 possible rows, so 80 draws are certain to contain duplicates.
        for (int i = 0; i < 80; ++i) rows.push_back({pool0[rng() % 5], pool1[rng() % 5], int32_t(rng() % 3)});
        TestCube t(rows, {65536, second, 3});
        const PermutationP source = t.make({2, 0, 1});
        for (const Ints& to : {Ints{2, 1, 0}, Ints{0, 1}, Ints{1, 0, 2}}) {
            const PermutationP derived(new Permutation(*source, to, 127));
            expect_consistent(*derived);
            // The derived permutation is compared with one built directly from the cube, so the
            // expected grouping doesn't depend on the rebuild.
            expect_same_grouping(*derived, *t.make(to));
        }
    }
}

} // namespace
