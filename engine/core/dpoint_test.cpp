/*
 * Checks positions in the group hierarchy in three ways: exact errors at the edges of the level
 * and group ranges, free points known only by their coordinates, and every group point of randomly
 * filled permutations. The random test derives the expected coordinates from the first record of
 * each group's first tuple, so it doesn't repeat the climb under test. The last test ties a
 * permutation to a slice by hand to see how depth and leaf status follow the slice's layout.
 */
#include "engine/core/dpoint.h"

#include <gtest/gtest.h>

#include <random>

#include "engine/core/engine_test_util.h"
#include "engine/query/permutation_test_util.h"
#include "engine/query/slice.h"

namespace {

using namespace PXOLAP;
using namespace PXOLAP::testing;

Ints by_dimension(const DPoint& point) {
    // The filler 99 is neither an expected index nor -1, so an entry that get_coordinates fails to
    // write shows up in the comparison.
    Ints out(point.permutation->cube->dimension_count(), 99);
    point.get_coordinates(out, true);
    return out;
}

TEST(DPoint, RootAndLevels) {
    TestCube t({{0, 0, 0}, {1, 1, 0}, {2, 0, 1}, {3, 1, 1}}, {4, 2, 2});
    const PermutationP p = t.make({0, 1, 2});
    const DPoint root(p.get(), -1, 0);
    EXPECT_EQ(engine_error([&] { root.parent_group(0); }),
              std::make_pair(0x40006u, std::string("Root group has no parents")));
    EXPECT_EQ(by_dimension(root), (Ints{-1, -1, -1}));
    // engine_error yields code 0 when nothing is thrown.
    EXPECT_EQ(engine_error([&] { root.check(); }).first, 0u);
    // The root level has exactly one group, so group 1 is already out of range there.
    EXPECT_EQ(engine_error([&] { DPoint(p.get(), -1, 1).check(); }),
              std::make_pair(0x40007u, std::string("Group number is is out of range")));

    const DPoint deep(p.get(), 2, 3);
    EXPECT_EQ(deep.ancestor_level(2), -1);
    EXPECT_EQ(engine_error([&] { deep.ancestor_level(3); }).first, 0x40006u);
    EXPECT_EQ(deep.parent_group(-1), 3);
    // All four rows differ in dimension 0, so each level has four groups and group 3 lies below
    // group 3. One step further up is the root, group 0.
    EXPECT_EQ(deep.parent_group(1), 3);
    EXPECT_EQ(deep.parent_group(2), 0);

    // Level 0 has 4 groups.
    for (const int32_t g : {0, 3, -1, -100})
        EXPECT_EQ(engine_error([&] { DPoint(p.get(), 0, g).check(); }).first, 0u);
    EXPECT_EQ(engine_error([&] { DPoint(p.get(), 0, 4).check(); }).first, 0x40007u);
    // With three grouping dimensions the valid levels run from -1 to 2; these two lie just
    // outside.
    for (const int32_t level : {-2, 3})
        EXPECT_EQ(engine_error([&] { DPoint(p.get(), level, 0).check(); }),
                  std::make_pair(0x40006u, std::string("Dimension level is out of range")));
    EXPECT_TRUE(DPoint(p.get(), 2, 0).is_leaf());
    EXPECT_FALSE(DPoint(p.get(), 1, 0).is_leaf());
}

TEST(DPoint, FreePoints) {
    TestCube t({{0, 0, 0}}, {6, 1, 6});
    const PermutationP p = t.make({2, 0});
    // The cube's only row is (0, 0, 0), so no group has these coordinates, and a free point
    // doesn't need one.
    const DPoint free(p.get(), Ints{3, 5}, -7);
    EXPECT_EQ(free.level, 1);
    // The parent of level 1 is level 0, whose coordinate 3 is returned as -3 - 1 = -4. With n = -1
    // the negative group itself comes back.
    EXPECT_EQ(free.parent_coordinate(0), -4);
    EXPECT_EQ(free.parent_coordinate(-1), -7);
    // The grouping is {2, 0}, so 3 belongs to dimension 2 and 5 to dimension 0; dimension 1 is not
    // grouped and reads -1.
    EXPECT_EQ(by_dimension(free), (Ints{5, -1, 3}));
    Ints per_level(2);
    free.get_coordinates(per_level, false);
    EXPECT_EQ(per_level, (Ints{3, 5}));
    // A group point only takes the level from the list.
    const DPoint group(p.get(), Ints{0, 0}, 0);
    EXPECT_EQ(group.coords->size(), 0u);
    EXPECT_EQ(group.level, 1);
}

// Every group point of random permutations: its coordinates are those of
// its tuples, its ancestors contain it, and the coordinate search finds it.
TEST(DPoint, CoordinatesAndAncestors) {
    std::mt19937 rng(21);
    TestCube t(random_rows(rng, {3, 4, 2, 3}, 80), {3, 4, 2, 3});
    for (const Ints& g : {Ints{1, 3, 0}, Ints{2, 0}, Ints{0, 1, 2, 3}}) {
        const PermutationP p = t.make(g);
        // A filter is set on dimension 3, which the grouping {2, 0} doesn't contain. The expected
        // values below are computed without regard to it.
        p->set_filter(3, [] {
            vorn::bitarray b(3);
            b.set(2);
            return b;
        }());
        for (int32_t L = 0; L < int32_t(g.size()); ++L)
            for (int32_t group = 0; group < p->group_counts[size_t(L)]; ++group) {
                const DPoint point(p.get(), L, group);
                const auto coords = point.coordinates(false);
                // On an identity level a group's number is also its tuple's number; on other
                // levels the header's start names the first tuple.
                const int32_t first_tuple = p->levels[size_t(L + 1)].group_data->identity
                                                ? group
                                                : headers(p->levels[size_t(L + 1)])[group].start;
                const Ints key = project(*t.cube, headers(p->tuple_level)[first_tuple].start, g);
                EXPECT_EQ(Ints(coords->begin(), coords->end()), Ints(key.begin(), key.begin() + (L + 1)));
                Ints dims(4, -1);
                for (int32_t i = 0; i <= L; ++i) dims[size_t(g[size_t(i)])] = key[size_t(i)];
                const auto per_dimension = point.coordinates(true);
                EXPECT_EQ(Ints(per_dimension->begin(), per_dimension->end()), dims);
                for (int32_t n = 0; n < L; ++n) {
                    const int32_t a = point.ancestor_level(n);
                    // An ancestor at level a is identified by the first a + 1 entries of the key.
                    // For L = 2 and n = 0 that is level 1 and two entries.
                    EXPECT_EQ(point.parent_group(n), p->find_group(Ints(key.begin(), key.begin() + (a + 1))));
                }
                // Going up L + 1 levels from level L reaches the root.
                EXPECT_EQ(point.parent_group(L), 0);
                EXPECT_EQ(point.grouping_depth(), L + 1);
            }
    }
}

TEST(DPoint, GroupingDepthFollowsTheSlice) {
    TestCube t({{0, 0, 0}, {1, 1, 1}}, {2, 2, 2});
    const PermutationP p = t.make({0, 2});
    // Grouped by 0, 1, 2 for a vertical root axis, by 2, 0, 1 for a
    // horizontal one.
    const Ints layout{0, 1, 2};
    vorn::PTDirectSmartPtr<Slice> slice(new Slice(t.facts.get(), layout, 1, {}, Slice::vertical));
    p->slice = slice.get();
    const DPoint point(p.get(), 1, 0); // coordinates for dimensions 0 and 2
    EXPECT_EQ(point.grouping_depth(), 1);
    slice->set_layout(layout, 1, Slice::horizontal);
    EXPECT_EQ(point.grouping_depth(), 2);
    // A free point counts the same way, and an index of 0 is a coordinate like others; only -1
    // means missing.
    EXPECT_EQ(DPoint(p.get(), Ints{1, 0}, -1).grouping_depth(), 2);
    // The layout has three dimensions and the point covers two, although it is at the deepest
    // level of its own permutation.
    EXPECT_FALSE(point.is_leaf());
    slice->set_layout(Ints{0, 2}, 1, Slice::any_axis);
    EXPECT_TRUE(point.is_leaf());
    // Locals are destroyed in reverse order, so the slice goes before p; clearing the pointer
    // keeps p from referring to it by then.
    p->slice = nullptr;
}

} // namespace
