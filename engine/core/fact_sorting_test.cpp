/*
 * Tests ranking and sorting of sibling groups, first on the children of a flat cube's root and
 * then over two levels. Slot arrays go in with known entries, and the expected arrays show where
 * each entry must end up.
 */
#include "engine/core/fact_sorting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/core/fact_test_util.h"

namespace PXOLAP {
namespace {

using namespace PXOLAP::testing;

constexpr double inf = std::numeric_limits<double>::infinity();

// The children of the root of a flat cube, one per value.
struct Siblings : FlatCube {
    explicit Siblings(const Values& values) : FlatCube(int32_t(values.size())) {
        fact = add(FactDescriptor::cached | FactDescriptor::by_position, values);
    }
    // Takes the slots by value and returns the rearranged copy, so each call starts from the
    // literal given.
    Ints sorted(FactSorting& sorting, Ints slots) {
        sorting.sort_range(permutation.get(), 0, 0, int32_t(slots.size()), slots.data());
        return slots;
    }
    Ints ranks() {
        // Limits the ranked cases to eight siblings.
        Ranking::item_t work[8];
        FactRanking ranking(fact->fact_number, work, fact);
        // Starts at -1, which is no valid rank, so a child left out would show.
        Ints r(fact->values.size(), -1);
        ranking.rank(DPoint(permutation.get(), -1, 0), r.data());
        return r;
    }
    RankFact* rank_fact(bool descending) {
        auto* r = static_cast<RankFact*>(registry->add_rank_fact(fact->fact_number, descending));
        // The rank fact is put into use before the sorting reads ranks from it.
        facts->activate(r->fact_number, true);
        return r;
    }
    ValueFact* fact;
};

TEST(FactSorting, SortsAndRanksInFactOrder) {
    Siblings t({3, 1, 2});
    // The sorting takes ownership of the array, so each one is given its own from new[].
    FactSorting sorting(t.fact->fact_number, new Ranking::item_t[3], t.fact);
    EXPECT_EQ(t.sorted(sorting, {0, 1, 2}), (Ints{1, 2, 0}));
    EXPECT_EQ(t.sorted(sorting, {7, 8, 9}), (Ints{8, 9, 7})) << "the entries move with their children";
    EXPECT_EQ(t.ranks(), (Ints{2, 0, 1}));

    Siblings one({5});
    FactSorting single(one.fact->fact_number, new Ranking::item_t[1], one.fact);
    EXPECT_EQ(one.sorted(single, {4}), Ints{4});
    EXPECT_EQ(one.ranks(), Ints{0});
}

TEST(FactSorting, ValuesThatAreNotFiniteComeLast) {
    Siblings t({NAN, 5, inf, 1, -inf});
    const Ints ranks = t.ranks();
    EXPECT_EQ(ranks[3], 0);
    EXPECT_EQ(ranks[1], 1);
    // The three values that are not finite, negative infinity among them, share ranks 2 to 4 in no
    // set order, so only the lower bound is checked.
    for (const int i : {0, 2, 4}) EXPECT_GE(ranks[size_t(i)], 2);
}

TEST(RankSorting, PlacesEntriesByRank) {
    Siblings t({3, 1, 2});
    RankSorting ascending(0, new Ranking::item_t[3], t.rank_fact(false));
    EXPECT_EQ(t.sorted(ascending, {0, 1, 2}), (Ints{1, 2, 0}));
    RankSorting descending(0, new Ranking::item_t[3], t.rank_fact(true));
    // The ascending ranks are 2, 0, 1, which place the entries as 1, 2, 0; read from the largest
    // rank down, that is 0, 2, 1.
    EXPECT_EQ(t.sorted(descending, {0, 1, 2}), (Ints{0, 2, 1}));
}

// Two levels: (a, b) -> value; a = 0 sums 10, a = 1 sums 5.
TEST(FactSorting, SortLevelSortsEveryChildFirst) {
    TestCube t({{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}, {2, 3}, 1);
    const double values[] = {3, 1, 6, 2, 2.5, 0.5};
    std::copy(std::begin(values), std::end(values), t.cube->fact_matrix.column(0));
    FactDescriptor* sum = t.registry->add_basic_fact(0, fa_SUM, nullptr);
    t.facts->activate(sum->fact_number, true);
    const PermutationP p = t.make({0, 1});
    const DPoint root(p.get(), -1, 0);

    const struct {
        // In the first case a = 0 has values 3, 1, 6, so its slots become 1, 0, 2, and a = 1 has
        // 2, 2.5, 0.5, giving 2, 0, 1. The totals 10 and 5 then swap the upper slots. The second
        // case yields the same two runs in exchanged places.
        Ints first, second;  // before
        Ints first_after, second_after;
    } cases[] = {
        {{0, 1}, {0, 1, 2, 0, 1, 2}, {1, 0}, {1, 0, 2, 2, 0, 1}},
        // The target's first group shows a = 1: a = 0's children go to the
        // slots of the target's second group.
        {{1, 0}, {0, 1, 2, 0, 1, 2}, {0, 1}, {2, 0, 1, 1, 0, 2}},
    };
    // Sorting works in place, so the arrays are copied from the case first.
    for (const auto& c : cases) {
        Ints first = c.first, second = c.second;
        int32_t* orders[] = {first.data(), second.data(), nullptr};
        // Three items are enough for both levels, because the levels use the array in turn and the
        // longest run has three children.
        FactSorting sorting(sum->fact_number, new Ranking::item_t[3], sum);
        sorting.sort_level(root, root, orders);
        EXPECT_EQ(first, c.first_after);
        EXPECT_EQ(second, c.second_after);
    }
}

} // namespace
} // namespace PXOLAP
