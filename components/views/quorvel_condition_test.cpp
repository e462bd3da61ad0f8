/*
 * Exercises the cell conditions against a small two-by-two cube view: evaluation at leaf, top,
 * root and empty cells, display texts, status bounds, formula compilation and caching, and
 * copying. Most cases build a condition, hand it a cell's data point with the sales fact and
 * compare the result with a table; the rest read state back through the getters. Several tests
 * reuse one condition from step to step, so the order of their statements is part of what they
 * check.
 */
#include "components/views/quorvel_condition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <vector>

#include "components/formula/calc_formula.h"
#include "components/views/quorvel_builtin_styles.h"
#include "components/views/view_cell.h"
#include "components/views/views_test_util.h"

namespace Quorvelcube {
namespace {

using namespace Quorvelenums;
using testing::raised;
using testing::Raised;

class ConditionTest : public ::testing::Test, public testing::TwoByTwo {
protected:
    // Evaluates through a temporary view cell, which lives until the end of the full expression
    // and so outlasts the Eval call that uses its data point.
    bool holds(const TQuorvelCondition& c, int32_t col, int32_t row) {
        return c.Eval(TViewCell(view, col, row).get_datapoint(), sales);
    }
};

// Cells: (0,0) 1234.5 leaf, (1,0) 10 leaf, (1,1) no records, (0,2) 1254.5
// top, (2,2) 1264.5 root.
TEST_F(ConditionTest, ValueConditions) {
    struct Case {
        TQuorvelCondition* condition;
        std::vector<bool> expected; // (0,0), (1,0), (1,1), (0,2), (2,2)
    };
    vcl::TOwned<TComparatorCondition> eq10(vcl::Create<TComparatorCondition>(10.0, co_EQ));
    vcl::TOwned<TComparatorCondition> gt100(vcl::Create<TComparatorCondition>(100.0, co_GT));
    vcl::TOwned<TComparatorCondition> ne10(vcl::Create<TComparatorCondition>(10.0, co_NE));
    // Both leaf values, 10 and 1234.5, sit exactly on the bounds, so the closed range accepts both
    // and the open one neither. The top value 1254.5 is outside either way.
    vcl::TOwned<TRangeCondition> closed(vcl::Create<TRangeCondition>(10.0, 1234.5, TValueBounds{vb_Lower, vb_Upper}));
    vcl::TOwned<TRangeCondition> open(vcl::Create<TRangeCondition>(10.0, 1234.5, TValueBounds{}));
    // With the lower bound above the upper one no number can satisfy both, so this range holds
    // nowhere and the bounds are not swapped.
    vcl::TOwned<TRangeCondition> inverted(vcl::Create<TRangeCondition>(2000.0, 0.0, TValueBounds{vb_Lower, vb_Upper}));
    vcl::TOwned<TRangeCondition> point(vcl::Create<TRangeCondition>(10.0, 10.0, TValueBounds{vb_Lower, vb_Upper}));
    vcl::TOwned<TComparatorCondition> leaves_over_100(vcl::Create<TComparatorCondition>(100.0, co_GT));
    // The top and root values also exceed 100, so only the category filter can turn them down.
    leaves_over_100->set_celltypes(TDatapointCategories{dpcLeaf});
    // Column three, the cell without records, is false in every row, even for "not equal to 10": a
    // missing value fails before the comparison is made.
    const Case cases[] = {
        {eq10.get(), {false, true, false, false, false}},
        {gt100.get(), {true, false, false, true, true}},
        {ne10.get(), {true, false, false, true, true}},
        {closed.get(), {true, true, false, false, false}},
        {open.get(), {false, false, false, false, false}},
        {inverted.get(), {false, false, false, false, false}},
        {point.get(), {false, true, false, false, false}},
        {leaves_over_100.get(), {true, false, false, false, false}},
    };
    const std::pair<int32_t, int32_t> cells[] = {{0, 0}, {1, 0}, {1, 1}, {0, 2}, {2, 2}};
    for (const Case& c : cases)
        for (size_t i = 0; i < 5; ++i)
            EXPECT_EQ(holds(*c.condition, cells[i].first, cells[i].second), c.expected[i])
                << c.condition->get_display_text() << " at " << i;
    // Dropping one inclusion empties a range whose bounds are equal: 10 <= 10 holds but 10 < 10
    // does not.
    point->set_included(true, false);
    EXPECT_FALSE(holds(*point, 1, 0));

    // A value that is not a number never holds.
    vcl::TOwned<TComparatorCondition> nan(vcl::Create<TComparatorCondition>());
    // The setter ignores NaN, so the default 0.0 remains. The check reads the stored value because
    // NaN would compare unequal even to itself.
    nan->set_value(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(nan->Value(), 0.0);
}

TEST_F(ConditionTest, CategoryRankAndConstants) {
    vcl::TOwned<TCellTypeCondition> none(vcl::Create<TCellTypeCondition>());
    EXPECT_FALSE(holds(*none, 0, 0));
    EXPECT_TRUE(none->applies_to_none());
    // Only the category counts here: cell (1,1) has no records and still matches as a leaf.
    vcl::TOwned<TCellTypeCondition> leaf_or_top(vcl::Create<TCellTypeCondition>(TDatapointCategories{dpcLeaf, dpcTop}));
    EXPECT_TRUE(holds(*leaf_or_top, 1, 1));
    EXPECT_TRUE(holds(*leaf_or_top, 0, 2));
    EXPECT_FALSE(holds(*leaf_or_top, 2, 2));
    // 9 lies outside the category range 0..3 and yields the empty set instead of an error.
    EXPECT_TRUE(vcl::MakeOwned<TCellTypeCondition>(9)->CellTypes().Empty());

    vcl::TOwned<TRankCondition> rank(vcl::Create<TRankCondition>(true, true));
    EXPECT_FALSE(holds(*rank, 0, 0));
    // Sales itself carries no rank modifier, so a fact with one is added. The null data point
    // below works because the rank is taken from the fact.
    cube->Facts()->add("Ranked", "Sales", -fam_RANKUP);
    TViewFact* ranked = view->get_facts()->Add("Ranked", "");
    EXPECT_TRUE(rank->Eval(TQuorvelDatapoint::Null, ranked));
    // Index 1 is the up flag. The down flag stays set, but it does not match this fact.
    rank->set_rank(1, false);
    EXPECT_FALSE(rank->Eval(TQuorvelDatapoint::Null, ranked));

    EXPECT_TRUE(vcl::MakeOwned<TTrueCondition>()->Eval(TQuorvelDatapoint::Null, sales));
    EXPECT_FALSE(vcl::MakeOwned<TFalseCondition>()->applies_to_none());
}

TEST_F(ConditionTest, DisplayTexts) {
    struct Case {
        TQuorvelCondition* condition;
        const char* text;
    };
    // The conditions are created without an owner, so the loop below has to free each one.
    // EXPECT_EQ does not leave the loop on a mismatch, so the remaining ones are still freed.
    const Case cases[] = {
        {vcl::Create<TTrueCondition>(), "True"},
        {vcl::Create<TFalseCondition>(), "False"},
        {vcl::Create<TRankCondition>(true, true), "Rank(Up,Down)"},
        {vcl::Create<TRankCondition>(false, true), "Rank(Down)"},
        {vcl::Create<TRankCondition>(false, false), "Rank()"},
        {vcl::Create<TCellTypeCondition>(), "CellType not defined"},
        {vcl::Create<TCellTypeCondition>(TDatapointCategories{dpcLeaf, dpcTop}), "Cell is Leaf or Top"},
        {vcl::Create<TComparatorCondition>(10.0, co_GE), "Value >= 10"},
        {vcl::Create<TComparatorCondition>(2.5, co_NE), "Value != 2.5"},
        {vcl::Create<TRangeCondition>(0.0, 100.0, TValueBounds{vb_Lower}), "0 <= Value < 100"},
        {vcl::Create<TFormulaCondition>(), "Formula not defined"},
        {vcl::Create<TFormulaCondition>("Sales > 1", 0, 0), "Sales > 1"},
        {vcl::Create<TFormulaCondition>("x", cscInvalidDim, cscNoDataPoint),
         "x; Status(cscInvalidDim,cscNoDataPoint)"},
        {vcl::Create<TFormulaCondition>("x", 1, cscGeneralErr), "x; Status(GeneralErr)"},
        {vcl::Create<TFormulaCondition>("x", 3, 3), "x; Status(3)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.condition->get_display_text(), c.text);
        c.condition->Free();
    }
}

TEST_F(ConditionTest, StatusBoundsPairUp) {
    vcl::TOwned<TFormulaCondition> f(vcl::Create<TFormulaCondition>());
    struct Step {
        int index;
        TCalcStatusCode code;
        TCalcStatusCode min, max;
    };
    // The steps build on each other, starting from 0 and 0. Setting the maximum to 5 after -3
    // changes sign, so the minimum follows to 5; 9 then widens the range to 5..9. A minimum of 12
    // passes that maximum and pulls it up, and a maximum of 2 pulls the minimum down. The last
    // step widens -1 to -12..-1.
    const Step steps[] = {{0, -3, -3, -3}, {1, 5, 5, 5}, {1, 9, 5, 9}, {0, 12, 12, 12},
                          {1, 2, 2, 2},    {0, 0, 0, 0}, {1, -1, -1, -1}, {0, -12, -12, -1}};
    for (const Step& s : steps) {
        f->set_status(s.index, s.code);
        EXPECT_EQ(f->get_status(0), s.min) << s.code;
        EXPECT_EQ(f->get_status(1), s.max) << s.code;
    }
    // One above the upper limit. The rejected call leaves the minimum at -12 from the last step.
    EXPECT_EQ(raised([&] { f->set_status(0, 2000000001); }),
              (Raised{"EOLAPOutOfRange", ERR_CALC_STATUS_RANGE, "Abort status is out of range (2000000001)."}));
    EXPECT_EQ(f->get_status(0), -12);

    TCalcResult ok{3.0}, zero{0.0}, none{std::numeric_limits<double>::quiet_NaN()};
    // Zero resets both bounds, which selects the plain test: a number other than 0.
    f->set_status(0, 0);
    EXPECT_TRUE(f->check_result(ok));
    EXPECT_FALSE(f->check_result(zero));
    EXPECT_FALSE(f->check_result(none));
    // With a status range set the test turns round: the NaN result matches the no-data status,
    // while the ordinary number 3 no longer holds.
    f->set_status(0, cscNoDataPoint);
    EXPECT_TRUE(f->check_result(none));
    EXPECT_FALSE(f->check_result(ok));
}

TEST_F(ConditionTest, FormulasEvaluateAndCompileErrorsRaise) {
    vcl::TOwned<TFormulaCondition> f(vcl::Create<TFormulaCondition>());
    // Without a formula the condition simply fails; nothing is raised.
    EXPECT_FALSE(holds(*f, 0, 0));
    f->set_formula("  Sales > 1000  ");
    EXPECT_EQ(f->Formula(), "Sales > 1000");
    EXPECT_TRUE(holds(*f, 0, 0));
    EXPECT_FALSE(holds(*f, 1, 0));
    TCalcFormula* compiled = f->formula(cube);
    // The same text with blanks around it keeps the cache.
    f->set_formula(" Sales > 1000");
    EXPECT_EQ(f->formula(cube), compiled);
    // A formula that does not compile raises the compiler's error, which
    // names the condition; again at the next cell.
    for (const char* text : {"Sales >", "Nothing + 1"}) {
        f->set_formula(text);
        // Two cells show that the failure is raised on each evaluation, not just the first.
        for (int32_t col : {0, 1}) {
            const Raised r = raised([&] { holds(*f, col, 0); });
            EXPECT_EQ(r.cls, "EOLAPFormulaError") << text;
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test; the compiler's own text after it is left open.
            EXPECT_EQ(r.message.rfind("Formula condition \"" + std::string(text) + "\": ", 0), 0u) << r.message;
        }
    }
}

// Up to eight cubes, the most recently used first; a gone cube's entry is
// dropped at the next look.
TEST_F(ConditionTest, FormulaCacheKeepsTheRecentCubes) {
    vcl::TOwned<TFormulaCondition> f(vcl::Create<TFormulaCondition>("1", 0, 0));
    std::vector<TQuorvelCube*> cubes;
    for (int i = 0; i < 9; ++i) cubes.push_back(vcl::Create<TQuorvelCube>(holder.get()));
    // Fills all eight slots. Each new cube goes to the front, so the order ends as 7 down to 0.
    for (int i = 0; i < 8; ++i) f->formula(cubes[size_t(i)]);
    EXPECT_EQ(f->cached_cubes()[0], cubes[7]);
    EXPECT_EQ(f->cached_cubes()[7], cubes[0]);
    // A hit moves the entry to the front, giving 2, 7, 6, 5, 4, 3, 1, 0. That leaves cube 0 last
    // and next to be dropped.
    TCalcFormula* third = f->formula(cubes[2]);
    EXPECT_EQ(f->cached_cubes()[0], cubes[2]);
    EXPECT_EQ(f->cached_cubes()[1], cubes[7]);
    // A ninth cube drops the least recently used (the first).
    f->formula(cubes[8]);
    const auto after = f->cached_cubes();
    EXPECT_EQ(after[0], cubes[8]);
    EXPECT_EQ(std::count(after.begin(), after.end(), cubes[0]), 0);
    EXPECT_EQ(std::count(after.begin(), after.end(), cubes[2]), 1);

    // The same pointer comes back, so moving the entry and adding a ninth cube did not recompile
    // it.
    EXPECT_EQ(f->formula(cubes[2]), third);
    // Now 2, 8, 7, 6, 5, 4, 3, 1: looking for the last passes the gone one.
    cubes[5]->Free();
    // Cube 1 is in the last slot, so the search has to cross the freed cube's entry. That entry is
    // removed, the later ones close up and cube 1 moves to the front, which leaves the eighth slot
    // null.
    f->formula(cubes[1]);
    const auto closed = f->cached_cubes();
    EXPECT_EQ(closed, (std::array<TQuorvelCube*, 8>{cubes[1], cubes[2], cubes[8], cubes[7], cubes[6], cubes[4],
                                                     cubes[3], nullptr}));
}

TEST_F(ConditionTest, AssignAndClone) {
    vcl::TOwned<TRangeCondition> range(vcl::Create<TRangeCondition>(1.0, 2.0, TValueBounds{vb_Upper}));
    vcl::TOwned<TComparatorCondition> comparator(vcl::Create<TComparatorCondition>());
    // Both classes share a comparator base, yet Assign refuses because it wants the exact class.
    EXPECT_EQ(raised([&] { comparator->Assign(range.get()); }),
              (Raised{"EConvertError", 0, "Cannot assign a TRangeCondition to a TComparatorCondition"}));
    vcl::TOwned<TQuorvelCondition> copy(range->Clone(nullptr));
    EXPECT_EQ(copy->get_display_text(), "1 < Value <= 2");
    vcl::TOwned<TRankCondition> rank(vcl::Create<TRankCondition>(true, false));
    vcl::TOwned<TQuorvelCondition> rank_copy(rank->Clone(nullptr));
    // Down is true by default, so reading false shows that the value was copied and not just
    // freshly constructed.
    EXPECT_FALSE(static_cast<TRankCondition*>(rank_copy.get())->get_rank(0));
    vcl::TOwned<TFormulaCondition> formula(vcl::Create<TFormulaCondition>("a", -5, -2));
    vcl::TOwned<TQuorvelCondition> formula_copy(formula->Clone(nullptr));
    EXPECT_EQ(formula_copy->get_display_text(), "a; Status(cscInfPositive,cscNotAvailable)");
    // The formula condition is the seventh and last class; a null entry ends the list.
    EXPECT_EQ(TQuorvelBuiltinStyles::GetConditionClasses()[6], TFormulaCondition::StaticClass());
    EXPECT_EQ(TQuorvelBuiltinStyles::GetConditionClasses()[7], nullptr);
}

} // namespace
} // namespace Quorvelcube
