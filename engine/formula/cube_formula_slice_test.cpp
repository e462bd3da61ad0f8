// Cube formulas read through the permutations of a slice.
#include <gtest/gtest.h>

#include <string>

#include "engine/formula/cube_formula_test_util.h"
#include "engine/query/slice.h"

namespace PXOLAP {
namespace {

using namespace PXOLAP::testing;
using SliceP = vorn::PTDirectSmartPtr<Slice>;

// The sales cube laid out with d0 vertical and d1 horizontal (or both
// horizontal with h_dims 2).
SliceP make_slice(SalesCube& t, uint32_t h_dims, uint8_t root_axis) {
    const Ints layout = {0, 1};
    return SliceP(new Slice(t.facts.get(), layout, h_dims, {}, root_axis));
}

// One check: a formula text, the point to evaluate it at and the expected result. The permutation
// is borrowed, so the slice it came from must stay alive until expect_values returns.
struct Case {
    const char* text;
    const Permutation* permutation;
    // Level -1 is the root, whose only group is 0; level 0 groups by the permutation's first
    // dimension, level 1 by both.
    int32_t level, group;
    double expected;
};

// Compiles and evaluates each text on its own. A text that does not compile is reported by the
// fixture and evaluates to 0, so a case that expects 0 still fails the test.
void expect_values(SalesCube& t, std::initializer_list<Case> cases) {
    for (const Case& c : cases)
        expect_same(t.evaluate(c.text, DPoint(c.permutation, c.level, c.group)), c.expected,
                    (std::string(c.text) + " at " + std::to_string(c.level) + "/" + std::to_string(c.group) +
                     " of " +
                     (c.permutation->grouping.empty() ? "()" : std::to_string(c.permutation->grouping[0])))
                        .c_str());
}

TEST(CubeFormulasInASlice, FormulaFactsReadThroughSlicePermutations) {
    SalesCube t;
    const int32_t margin = t.formula_fact("Margin", "Sales - Cost");
    const int32_t share = t.formula_fact("Share", "PercentsToTotal(Sales)");
    // The test on $pos ends the recursion at the first group. In h_first the run goes 10, 10 + 30
    // = 40, 40 + 40 = 80, 80 + 20 = 100, 100 + 110 = 210.
    const int32_t run = t.formula_fact("Run", "Sales + if($pos > 0, $self[$pos - 1], 0)");
    const SliceP s = make_slice(t, 1, Slice::vertical);
    const Permutation& v = *s->v_first;
    const Permutation& h = *s->h_first;
    // The expected values below are listed by group number, so they hold only for these two
    // orders; a mismatch stops the test here.
    ASSERT_EQ(v.grouping, (Ints{0, 1}));
    ASSERT_EQ(h.grouping, (Ints{1, 0}));

    // Cells of d0 by d1, in each permutation's order: v_first (0,0) (0,1)
    // (1,0) (2,0) (2,1); h_first (0,0) (1,0) (2,0) (0,1) (2,1).
    const Values v_margin = {6, 15, 24, 33, 93}, h_margin = {6, 24, 33, 15, 93};
    const Values v_share = {100.0 * 10 / 30, 100.0 * 20 / 30, 100, 100.0 * 40 / 150, 100.0 * 110 / 150};
    const Values v_run = {10, 30, 60, 100, 210}, h_run = {10, 40, 80, 100, 210};
    // Counting down asks for the last group first, so $self has to reach back through groups that
    // this loop has not read yet.
    for (int32_t g = 4; g >= 0; --g) {
        EXPECT_EQ(t.value(run, v, 1, g), v_run[size_t(g)]) << g;
        EXPECT_EQ(t.value(run, h, 1, g), h_run[size_t(g)]) << g;
        EXPECT_EQ(t.value(margin, v, 1, g), v_margin[size_t(g)]) << g;
        EXPECT_EQ(t.value(margin, h, 1, g), h_margin[size_t(g)]) << g;
        EXPECT_DOUBLE_EQ(t.value(share, v, 1, g), v_share[size_t(g)]) << g;
    }
    // The total of a row is its d0 group; h_first has no root-axis prefix,
    // so its total is the grand total.
    EXPECT_EQ(t.value(share, v, 0, 2), 100);
    EXPECT_DOUBLE_EQ(t.value(share, h, 1, 4), 100.0 * 110 / 210);
    EXPECT_DOUBLE_EQ(t.value(share, h, 0, 1), 100.0 * 130 / 210);

    // Every drill state: the margin is the difference at every group.
    for (uint32_t hl = 0; hl <= s->h_dims; ++hl)
        for (uint32_t vl = 0; vl <= s->v_dims(); ++vl) {
            // The root comes first in levels, hence the + 1 below. The grouping size is cast
            // because -1 compared with an unsigned size would end the loop at once; an empty
            // grouping still gets one pass, at the root.
            const Permutation& p = *s->permutation(hl, vl);
            for (int32_t level = -1; level < int32_t(p.grouping.size()); ++level)
                for (int32_t g = 0; g < p.levels[size_t(level + 1)].group_data->group_count(); ++g)
                    EXPECT_EQ(t.value(margin, p, level, g),
                              t.value(t.sales, p, level, g) - t.value(t.cost, p, level, g))
                        << hl << " " << vl << " " << level << " " << g;
        }
}

TEST(CubeFormulasInASlice, LeafTotalAndTopFollowTheLayout) {
    SalesCube t;
    const SliceP s = make_slice(t, 1, Slice::vertical);
    const Permutation* v = s->v_first.get();
    const Permutation* h = s->h_first.get();
    // Packs three answers into one number: 100 for a leaf, 10 for a total, 1 for a subtotal.
    const char* tests = "IsLeaf() * 100 + IsTotal() * 10 + IsSubtotal()";
    // The last case weights the two groups below d0 = 2 by their Cost: (40 * 7 + 110 * 17) / 24 is
    // about 89.6, whereas weighting the single records would give 1220 / 24, about 50.8.
    expect_values(t, {
                         {tests, v, 1, 4, 100},
                         {tests, v, 0, 2, 10},
                         {tests, v, -1, 0, 10},
                         {tests, h, 0, 1, 1},
                         {tests, h, 1, 3, 100},
                         {"IsTotal(d0)", v, 0, 2, 1},
                         {"IsTotal(d1)", v, 0, 2, 0},
                         {"IsLeaf(d1)", v, 1, 2, 1},
                         {"IsLeaf(d0)", v, 1, 2, 0},
                         {"__dn__($top)", v, 1, 4, 0},
                         {"__dn__($total)", h, 1, 4, -1},
                         {"Total(Sales)", v, 1, 4, 150},
                         {"WeightedAverage(Sales, Cost)", v, 1, 4, 110},
                         {"WeightedAverage(Sales, Cost)", v, 0, 2, (40.0 * 7 + 110.0 * 17) / 24},
                     });

    // Opened horizontally first: the main order leads with d1.
    const SliceP across = make_slice(t, 1, Slice::horizontal);
    // The roles swap against the first slice: level 0 of h_first is now a total and level 0 of
    // v_first a subtotal.
    expect_values(t, {
                         {"__dn__($top)", across->h_first.get(), 1, 4, 1},
                         {"__dn__($top)", across->v_first.get(), 1, 4, -1},
                         {tests, across->h_first.get(), 0, 1, 10},
                         {tests, across->v_first.get(), 0, 1, 1},
                     });

    // One axis only: no totals, and the total is the grand total.
    const SliceP flat = make_slice(t, 2, Slice::horizontal);
    const Permutation* f = flat->main_permutation();
    // Total and Grandtotal are both 210 here, so their difference is 0.
    expect_values(t, {
                         {"__dn__($top)", f, 1, 3, -1},
                         {"Total(Sales) - Grandtotal(Sales)", f, 1, 3, 0},
                         {tests, f, 0, 1, 1},
                         {tests, f, 1, 1, 100},
                     });
}

} // namespace
} // namespace PXOLAP
