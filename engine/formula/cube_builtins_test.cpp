/*
 * Runs short formulas at chosen points of a small sales cube and compares the results with fixed
 * numbers, after checking the function tables behind them. SalesCube::make builds a permutation
 * with a given grouping, and expect_values evaluates each text at a level and group of it. Several
 * texts pack flags or small counts into decimal digits, so that one expected number checks several
 * functions. The shared formula context outlives a single test, so the test that expects the
 * component functions to be absent comes first.
 */
#include "engine/formula/cube_builtins.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/core/engine_test_util.h"
#include "engine/formula/cube_formula_test_util.h"

namespace PXOLAP {
namespace {

using namespace PXOLAP::testing;

// Level -1 with group 0 is the root. A formula that must fail expects a coded value from
// error_value, since faults of evaluation end the run with a number instead of throwing.
struct Case {
    const char* text;
    int32_t level, group;
    double expected;
};

// Evaluates each case as a component formula at (level, group) of p.
void expect_values(SalesCube& t, const Permutation& p, std::initializer_list<Case> cases) {
    for (const Case& c : cases)
        expect_same(
            t.evaluate(c.text, DPoint(&p, c.level, c.group)), c.expected,
            (std::string(c.text) + " at " + std::to_string(c.level) + "/" + std::to_string(c.group)).c_str());
}

// What a test registers in the shared context stays there for the rest of the process. The check
// that WeightedAverage is absent holds only until the component functions are registered, so a
// test that does this must not run before.
TEST(CubeBuiltins, SharedContextHoldsTheTables) {
    const FormulaContextP context = formula_context();
    EXPECT_EQ(context.get(), formula_context().get());
    CalcContext* magic = context->find_namespace("__magic__", 0);
    ASSERT_TRUE(magic);
    EXPECT_EQ(magic->find_function("$subtotal"), magic->find_function("$parent"));
    EXPECT_EQ(magic->find_function("$total"), magic->find_function("$top"));
    EXPECT_EQ(magic->find_function("$grandtotal"), magic->find_function("$root"));
    // The first letter types the result and the rest the parameters; 'S' is a dimension, so "vSS"
    // below takes two of them and gives a value.
    EXPECT_STREQ(magic->find_function("$dim")->signature(), "Sii");
    EXPECT_EQ(context->find_function("SubTotal"), context->find_function("Subtotal"));
    EXPECT_EQ(context->find_function("GrandTotal"), context->find_function("Grandtotal"));
    EXPECT_STREQ(context->find_function("Subtotal")->signature(), "vV");
    EXPECT_STREQ(context->find_function("IsSameDim")->signature(), "vSS");
    // The component functions come only when asked for, once.
    EXPECT_FALSE(context->find_function("WeightedAverage"));
    register_component_builtins();
    register_component_builtins();
    EXPECT_EQ(context->find_function("WeighedAverage"), context->find_function("WeightedAverage"));
    EXPECT_EQ(context->find_function("IsGrandtotal"), context->find_function("IsRoot"));
    EXPECT_STREQ(context->find_function("PercentsToTotal")->signature(), "vV");
}

void returns_one(CubeCalculator&, CalcEngine&, _calc_val_t& r) {
    r = _calc_val_t::from_double(1);
}

// Uses a context of its own, which keeps the test names out of the shared one. A row with a
// routine defines a native function, a row with two names gives the function named first the
// second name as well, and a lone text is compiled as a definition. A row of nulls ends the table.
TEST(CubeBuiltins, TableRows) {
    vorn::PTDirectSmartPtr<CalcContext> context(new CalcContext);
    const CalcBuiltinRow table[] = {
        {"one", "v", returns_one},   {"one", "one", nullptr}, // the same name: nothing to do
        {"one", "uno", nullptr},     {"two() = one() + uno()", nullptr, nullptr},
        {nullptr, nullptr, nullptr},
    };
    register_builtin_table(context.get(), table);
    EXPECT_EQ(context->find_function("uno"), context->find_function("one"));
    ASSERT_TRUE(context->find_function("two"));

    const CalcBuiltinRow missing[] = {{"none", "other", nullptr}, {nullptr, nullptr, nullptr}};
    const CalcBuiltinRow broken[] = {{"three() = ", nullptr, nullptr}, {nullptr, nullptr, nullptr}};
    const CalcBuiltinRow plain[] = {{"1 + 2", nullptr, nullptr}, {nullptr, nullptr, nullptr}};
    // `missing` renames a function that the context lacks, `broken` starts a definition without a
    // body, and `plain` is an expression that defines no name.
    const struct {
        const CalcBuiltinRow* table;
        int32_t number;
    } faults[] = {{missing, 19}, {broken, 53}, {plain, 54}};
    for (const auto& f : faults) {
        try {
            register_builtin_table(context.get(), f.table);
            ADD_FAILURE() << f.number;
        } catch (const context_error& e) {
            EXPECT_EQ(e.number, f.number) << e.what();
        }
    }

    const CalcConstantRow constants[] = {{"half", 0.5}, {nullptr, 0}};
    register_builtin_constants(context.get(), constants);
    double half = 0;
    EXPECT_TRUE(context->find_constant("half", &half));
    EXPECT_EQ(half, 0.5);
}

// The root has dimension -1, level -1 and position 0. One step down gives index -1 + 1 = 0, which
// is d0; one step up gives -2, which lies outside the levels and ends with the range code.
TEST(CubeBuiltins, AtTheRoot) {
    SalesCube t;
    const PermutationP p = t.make({0, 1});
    expect_values(t, *p,
                  {
                      {"$level", -1, 0, -1},
                      {"$pos", -1, 0, 0},
                      {"Sales @ $parent", -1, 0, error_value(calc_code_dimension_range)},
                      {"__dn__($child)", -1, 0, 0},
                      {"__dn__($dim)", -1, 0, -1},
                      {"IsRoot()", -1, 0, 1},
                      {"IsRoot()", 0, 1, 0},
                      {"IsRoot($parent)", 0, 1, 1},
                      {"IsRoot($parent)", 1, 1, 0},
                      {"IsGrandtotal($root)", 1, 1, 1},
                      {"IsRoot(d0)", -1, 0, 0},
                      {"IsSubtotal()", -1, 0, 0},
                  });
}

// The packed formula holds position, group count, first child and child end in separate digits. At
// level 0 group 2 it gives 2335: position 2 of 3 groups, with children from 3 up to but not
// including 5. Brackets do not change the last three functions: 3 + 3 + 5 is still 11.
TEST(CubeBuiltins, DimensionFunctions) {
    SalesCube t;
    const PermutationP p = t.make({0, 1});
    // A bracket adds to the step that the function takes by itself: `$parent[1]` is -1 + 1 = 0 and
    // stays at d1, `$child[-1]` is 1 - 1 = 0 and stays at d0. `$dim` has no step of its own, so
    // from level 1 `$dim[-2]` reaches the root and `$dim[-3]` leaves the levels.
    expect_values(t, *p,
                  {
                      {"__dn__($dim)", 1, 0, 1},
                      {"__dn__($parent)", 1, 0, 0},
                      {"__dn__($parent)", 0, 0, -1},
                      {"__dn__($parent[1])", 1, 0, 1},
                      {"__dn__($child[-1])", 0, 0, 0},
                      {"__dn__($child)", 0, 0, 1},
                      {"__dn__($child)", 1, 0, error_value(calc_code_dimension_range)},
                      {"__dn__($dim[-2])", 1, 0, -1},
                      {"__dn__($dim[-3])", 1, 0, error_value(calc_code_dimension_range)},
                      {"__dn__($leaf)", -1, 0, 1},
                      {"__dn__($root)", 1, 0, -1},
                      {"$__dn__", 1, 3, 1},
                      {"$__ndx__[7]", 1, 3, 7},
                      // Position and children of the current-level point:
                      // level 0 group 2 has the tuples 3 and 4; tuple 4 the
                      // records 4 and 5.
                      {"$pos * 1000 + $dimlen * 100 + $begin * 10 + $end", -1, 0, 103},
                      {"$pos * 1000 + $dimlen * 100 + $begin * 10 + $end", 0, 2, 2335},
                      {"$pos * 1000 + $dimlen * 100 + $begin * 10 + $end", 1, 4, 4546},
                      {"$dimlen[5] + $begin[5] + $end[5]", 0, 2, 11},
                      // The current-level point follows the current dimension.
                      {"$pos @ $parent", 1, 4, 2},
                      {"$level @ $parent", 1, 4, 0},
                      {"$level @ $child", 0, 2, 1},
                      {"$pos @ $child", 0, 2, 3},
                      {"$pos @ d1", 0, 0, 0},
                  });

    // Not grouped by d1: the current dimension cannot move there.
    const PermutationP by_d0 = t.make({0});
    expect_values(t, *by_d0,
                  {
                      {"$pos @ d1", 0, 1, error_value(calc_code_invalid_dimension)},
                      {"$dimlen @ d1", 0, 1, error_value(calc_code_invalid_dimension)},
                      {"__dn__($leaf)", 0, 1, 0},
                  });
    // With no grouping the root is also the deepest level, so `$leaf` is -1 and a step down has
    // nowhere to land.
    const PermutationP flat = t.make({});
    expect_values(
        t, *flat,
        {{"__dn__($leaf)", -1, 0, -1}, {"__dn__($child)", -1, 0, error_value(calc_code_dimension_range)}});
}

TEST(CubeBuiltins, CubeFunctions) {
    SalesCube t;
    const PermutationP p = t.make({0, 1});
    // A subtotal is the same fact one level up: level 1 group 4 reads 150 from its parent, level 0
    // reads 210 from the root, and the root has no parent to read. In the IsSameDim sum the equal
    // pair is the units digit and the unequal pair the tens digit, so 1 means that just the first
    // holds.
    expect_values(t, *p,
                  {
                      {"Subtotal(Sales)", 1, 4, 150},
                      {"SubTotal(Sales)", 1, 4, 150},
                      {"Subtotal(Sales)", 0, 1, 210},
                      {"Subtotal(Sales)", -1, 0, error_value(calc_code_dimension_range)},
                      {"Grandtotal(Sales)", 1, 4, 210},
                      {"GrandTotal(Cost)", 0, 0, 39},
                      // Without a slice the total is the grand total.
                      {"Total(Sales)", 1, 4, 210},
                      {"PercentsToSubtotal(Sales)", 1, 3, 100.0 * 40 / 150},
                      {"PercentsToGrandtotal(Sales)", 0, 0, 100.0 * 30 / 210},
                      {"IsCurrent(d1)", 1, 0, 1},
                      {"IsCurrent(d0)", 1, 0, 0},
                      {"IsSameDim(d0, d0) + 10 * IsSameDim(d0, d1)", 1, 0, 1},
                      {"IsSameDim($parent, d0)", 1, 0, 1},
                  });

    // Ordered by d1 without grouping by it.
    const PermutationP by_d0 = t.make({0}, {0, 1});
    // IsIncluded is the tens digit and IsActive the units digit: d1 is ordered by but not grouped
    // by, which gives 10, while d0 is both and gives 11.
    expect_values(t, *by_d0,
                  {
                      {"IsIncluded(d1) * 10 + IsActive(d1)", 0, 0, 10},
                      {"IsIncluded(d0) * 10 + IsActive(d0)", 0, 0, 11},
                  });
    const PermutationP only_d0 = t.make({0}, {0});
    expect_values(t, *only_d0, {{"IsIncluded(d1) * 10 + IsActive(d1)", 0, 0, 0}});
}

TEST(CubeBuiltins, ComponentFunctionsWithoutASlice) {
    SalesCube t;
    const PermutationP p = t.make({0, 1});
    // Cost - Cost is 0 at every point, so as a weight it turns the average into 0 / 0, which must
    // end with the domain code.
    const int32_t none = t.formula_fact("None", "Cost - Cost");
    (void)none;
    // At level 0 group 2 the children have sales 40 and 110 and costs 7 and 17, so the average is
    // (280 + 1870) / 24, about 89.6. In the packed tests 1 means a subtotal that is neither leaf
    // nor total.
    expect_values(t, *p,
                  {
                      // Never a leaf: the average runs over the children,
                      // tuples and records below the last level.
                      {"WeightedAverage(Sales, Cost)", 0, 2, (40.0 * 7 + 110.0 * 17) / 24},
                      {"WeighedAverage(Sales, Cost)", 1, 4, (50.0 * 8 + 60.0 * 9) / 17},
                      {"WeightedAverage(Sales, Cost)", -1, 0, (30.0 * 9 + 30 * 6 + 150 * 24) / 39},
                      {"WeightedAverage(Sales, None)", 0, 2, error_value(calc_code_fp_domain)},
                      {"IsLeaf() * 100 + IsTotal() * 10 + IsSubtotal()", 1, 4, 1},
                      {"IsLeaf() * 100 + IsTotal() * 10 + IsSubtotal()", 0, 0, 1},
                      {"IsLeaf() * 100 + IsTotal() * 10 + IsSubtotal()", -1, 0, 0},
                      // A dimension of another level leaves no point to test.
                      {"IsSubtotal(d0)", 1, 4, 0},
                      {"IsSubtotal(d1)", 1, 4, 1},
                  });
    // A weight that the fact set does not hold.
    const int32_t unused = t.registry->add_basic_fact(1, fa_MAX, nullptr)->fact_number;
    auto formula = t.compile("WeightedAverage(Sales, Cost)");
    // Arguments bind by position, so `unused` takes the place of Cost. It is registered and passes
    // check_formula_arguments, but reading it is a structural fault, which throws instead of
    // giving a coded value.
    FormulaCalculator calculator(formula.get(), Ints{t.sales, unused});
    EXPECT_EQ(
        engine_error([&] { calculator.evaluate(DPoint(p.get(), 0, 0), -1); }),
        std::make_pair(0x40004u, "There is no fact number '" + std::to_string(unused) + "' in the factset"));
}

} // namespace
} // namespace PXOLAP
