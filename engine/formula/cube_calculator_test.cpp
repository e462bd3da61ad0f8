/*
 * Checks coded error values, formula facts and component formulas on a small sales cube whose
 * sales at level 1 are 10, 20, 30, 40 and 110. Formula facts are added to the cube's registry and
 * read through t.value, which takes the path through the fact's cache and calculator; component
 * formulas run through a FormulaCalculator or t.evaluate. The running-total tests ask for late
 * positions first, because that makes a fact request its own value while it is being computed.
 * Coded values are NaNs, so they are compared by bits or with expect_same.
 */
#include "engine/formula/cube_calculator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cfenv>
#include <cstdint>
#include <limits>

#include "engine/core/engine_test_util.h"
#include "engine/formula/cube_formula_test_util.h"

namespace PXOLAP {
namespace {

using namespace PXOLAP::testing;

constexpr double inf = std::numeric_limits<double>::infinity();

// Builds a double from exact bits, which arithmetic could not do for a chosen NaN pattern.
double from_words(uint32_t high, uint32_t low) {
    return std::bit_cast<double>((uint64_t(high) << 32) | low);
}

// A coded value has the high word 0x7FF8FFFF and its code in the low word, so 0x7FF8FFFF00000005
// carries code 5. A low word with the top bit set is not a code and classifies as -3, like other
// NaNs; -1 stands for a finite number and -2 for an infinity.
TEST(CalcErrorValue, ClassifiesByWords) {
    EXPECT_EQ(bits(make_calc_error_value(5)), 0x7FF8FFFF00000005ull);
    const struct {
        double value;
        int32_t code;
    } cases[] = {
        {make_calc_error_value(5), 5},
        {make_calc_error_value(0), 0},
        {make_calc_error_value(0x7FFFFFFF), 0x7FFFFFFF},
        {from_words(0x7FF8FFFF, 0x80000000), -3},
        {not_computed_value(), -3},
        {std::numeric_limits<double>::quiet_NaN(), -3},
        {1.5, -1},
        {0.0, -1},
        {std::numeric_limits<double>::denorm_min(), -1},
        {-inf, -2},
        {inf, -2},
    };
    for (const auto& c : cases) {
        const uint64_t b = bits(c.value);
        // The low word is passed first, the reverse of from_words.
        EXPECT_EQ(calc_value_error_code(uint32_t(b), uint32_t(b >> 32)), c.code) << std::hex << b;
    }
    EXPECT_EQ(calc_value_infinity_sign(0u, 0x7FF00000u), 1);
    EXPECT_EQ(calc_value_infinity_sign(0u, 0xFFF00000u), -1);
    // A nonzero low word under the exponent of infinity makes a NaN, so the sign is 0.
    EXPECT_EQ(calc_value_infinity_sign(1u, 0x7FF00000u), 0);
    EXPECT_EQ(calc_value_infinity_sign(0u, 0x3FF00000u), 0);
}

// With neither errno nor a flag set the result is the domain code, so an error without details
// still gets a code.
TEST(CalcErrorValue, MathErrorsMapToRangeAndDomain) {
    const struct {
        int error_number;
        int flags;
        int32_t code;
    } cases[] = {
        {ERANGE, 0, calc_code_fp_range},
        {EDOM, 0, calc_code_fp_domain},
        {0, FE_OVERFLOW, calc_code_fp_range},
        {0, FE_DIVBYZERO, calc_code_fp_range},
        {0, FE_UNDERFLOW | FE_INEXACT, calc_code_fp_range},
        {0, FE_INVALID, calc_code_fp_domain},
        {0, 0, calc_code_fp_domain},
        // errno wins over the flags.
        {EDOM, FE_OVERFLOW, calc_code_fp_domain},
    };
    for (const auto& c : cases)
        EXPECT_EQ(calc_math_error_code(c.error_number, c.flags), c.code) << c.error_number << " " << c.flags;
}

// The formula runs on the totals of each level instead of adding up results from below: at level 0
// group 2 Margin is 150 - 24 = 126 and Ratio 126 / 150 * 100 = 84.
TEST(FormulaFact, ValuesAtEveryLevel) {
    SalesCube t;
    const PermutationP p = t.make({0, 1});
    const int32_t margin = t.formula_fact("Margin", "Sales - Cost");
    const int32_t ratio = t.formula_fact("Ratio", "Margin / Sales * 100");
    EXPECT_EQ(t.value(margin, *p, -1, 0), 171);
    const double level0[] = {21, 24, 126};
    for (int32_t g = 0; g < 3; ++g) EXPECT_EQ(t.value(margin, *p, 0, g), level0[g]) << g;
    const double level1[] = {6, 15, 24, 33, 93};
    for (int32_t g = 0; g < 5; ++g) EXPECT_EQ(t.value(margin, *p, 1, g), level1[g]) << g;
    EXPECT_DOUBLE_EQ(t.value(ratio, *p, 0, 2), 84);
    // A formula fact depends on its arguments only.
    EXPECT_EQ(t.registry->descriptor(ratio)->dependency_closure().count(), 4);
}

// Expected running totals of a list.
Values running(const Values& v) {
    Values r(v.size());
    double sum = 0;
    for (size_t i = 0; i < v.size(); ++i) r[i] = sum += v[i];
    return r;
}

// The first request is for position 4, whose formula asks for position 3 while the calculator is
// busy. That request fills 0 to 3 in order, and the outer run then adds 110 to reach 210. The
// other level has values of its own: 30, 60 and 210.
TEST(FormulaFact, RunningTotalFillsInOrder) {
    SalesCube t;
    const PermutationP p = t.make({0, 1});
    // The second form reads Sales after its own earlier value: the nested
    // computations must not move the point of the running one.
    const int32_t a = t.formula_fact("A", "Sales + if($pos > 0, $self[$pos - 1], 0)");
    const int32_t b = t.formula_fact("B", "if($pos > 0, $self[$pos - 1], 0) + Sales");
    const Values expected = running({10, 20, 30, 40, 110});
    for (const int32_t f : {a, b}) {
        // Asked for the last position first.
        for (int32_t g = 4; g >= 0; --g)
            EXPECT_EQ(t.value(f, *p, 1, g), expected[size_t(g)]) << f << " " << g;
        // The flag must be down once the outer run has ended; otherwise the next request would be
        // taken for a nested one.
        EXPECT_FALSE(static_cast<FormulaFact*>(t.registry->descriptor(f)->algorithm.get())->busy);
    }
    EXPECT_EQ(t.value(a, *p, 0, 2), 210);
}

// Lowest and highest stack addresses seen by probe().
uintptr_t lowest_stack = UINTPTR_MAX, highest_stack = 0;

// The address of a local variable shows how deep the stack is at the call. The result is 0, so the
// call can be added to a formula without changing its value.
void probe(CubeCalculator&, CalcEngine&, _calc_val_t& result) {
    volatile char here = 0;
    const auto address = reinterpret_cast<uintptr_t>(&here);
    lowest_stack = std::min(lowest_stack, address);
    highest_stack = std::max(highest_stack, address);
    result = _calc_val_t::from_double(0);
}

// Each row forms a group of its own at level 0, which gives a chain of 10000 running totals. Sales
// stay small whole numbers, so the sums are exact and can be compared for equality.
TEST(FormulaFact, RunningTotalOverManyGroupsKeepsTheStackFlat) {
    constexpr int32_t n = 10000;
    std::vector<Ints> rows;
    Values sales, cost;
    for (int32_t i = 0; i < n; ++i) {
        rows.push_back({i, 0});
        sales.push_back(i % 7);
        cost.push_back(1);
    }
    SalesCube t(rows, {n, 1}, sales, cost);
    vorn::PTDirectSmartPtr<CalcContext> user(new CalcContext);
    vorn::PTDirectSmartPtr<CalcCallable> probe_fn(new CalcFnProxy<CubeCalculator, _calc_val_t>(probe, "v"));
    user->insert_function("probe", probe_fn.get());
    const PermutationP p = t.make({0});
    const int32_t f = t.formula_fact("R", "Sales + probe() + if($pos > 0, $self[$pos - 1], 0)", user.get());
    const Values expected = running(sales);
    EXPECT_EQ(t.value(f, *p, 0, n - 1), expected.back());
    // 64 KiB over 10000 positions is under 7 bytes for each, far less than a call frame needs, so
    // recursion once per position could not pass.
    EXPECT_LT(highest_stack - lowest_stack, 64u * 1024);
    for (int32_t g : {0, 1, n / 2, n - 2}) EXPECT_EQ(t.value(f, *p, 0, g), expected[size_t(g)]);
}

// One run re-enters the fact twice, at level 0 and then at level 1. After the first fill the fact
// must count as busy again, or the second request would start the calculator that is still
// running. Level 0 gives 30, 60, 210. Level 1 group 3 has parent 2 and adds the parent's previous
// value 60 and its own previous value 90 to 40, which makes 190; group 4 gives 110 + 60 + 190 =
// 360.
TEST(FormulaFact, SecondReentryDuringTheOuterRunTakesATemporaryCalculator) {
    SalesCube t;
    const PermutationP p = t.make({0, 1});
    // At level 1: its parent's previous value (filling level 0), then its
    // own previous value at level 1 (a second re-entry in the same run).
    const int32_t f =
        t.formula_fact("F", "Sales + if($level == 1 and $pos @ $parent > 0, $self[$pos - 1] @ $parent, 0) + "
                            "if($pos > 0, $self[$pos - 1], 0)");
    const Values s0 = {30, 30, 150}, s1 = {10, 20, 30, 40, 110};
    const Ints parent = {0, 0, 1, 2, 2};
    const Values f0 = running(s0);
    Values f1(5);
    for (size_t g = 0; g < 5; ++g)
        f1[g] = s1[g] + (parent[g] > 0 ? f0[size_t(parent[g] - 1)] : 0) + (g > 0 ? f1[g - 1] : 0);
    EXPECT_EQ(t.value(f, *p, 1, 4), f1[4]);
    for (int32_t g = 0; g < 5; ++g) EXPECT_EQ(t.value(f, *p, 1, g), f1[size_t(g)]) << g;
    for (int32_t g = 0; g < 3; ++g) EXPECT_EQ(t.value(f, *p, 0, g), f0[size_t(g)]) << g;
}

// Positions count over the whole level, so `Sales[4]` read from group 0 gives the 110 of the last
// group. `$self` without a position ends with the invalid-fact code, and `$self[$pos]` with the
// range code. `$child[2]` from level 0 steps 1 + 2 levels down to 3, past the last level. A
// division by zero gives infinity and is not turned into a coded value.
TEST(FormulaFact, FaultsEndWithCodedValues) {
    SalesCube t;
    const PermutationP p = t.make({0, 1});
    const PermutationP by_d0 = t.make({0});
    const struct {
        const char* text;
        const Permutation* permutation;
        int32_t level, group;
        double expected;
    } cases[] = {
        {"Sales[7]", p.get(), 1, 0, error_value(calc_code_position_range)},
        {"Sales[4]", p.get(), 1, 0, 110},
        {"Sales[-1]", p.get(), 1, 0, error_value(calc_code_position_range)},
        // Its own value: at the current position or later never, earlier
        // only by position.
        {"$self[$pos]", p.get(), 1, 2, error_value(calc_code_position_range)},
        {"Sales + $self", p.get(), 1, 2, error_value(calc_code_invalid_fact)},
        {"Sales @ $parent", p.get(), -1, 0, error_value(calc_code_dimension_range)},
        {"Sales @ $child[2]", p.get(), 0, 0, error_value(calc_code_dimension_range)},
        {"Sales @ d1", by_d0.get(), 0, 0, error_value(calc_code_invalid_dimension)},
        {"sqrt(Sales - 100)", p.get(), 0, 0, error_value(calc_code_fp_domain)},
        {"sqrt(Sales - 100)", p.get(), 0, 2, std::sqrt(50.0)},
        {"abort(7)", p.get(), 0, 0, error_value(7)},
        {"1 / (Sales - Sales)", p.get(), 0, 0, inf},
    };
    int32_t k = 0;
    for (const auto& c : cases) {
        const int32_t f = t.formula_fact("F" + std::to_string(k++), c.text);
        expect_same(t.value(f, *c.permutation, c.level, c.group), c.expected, c.text);
    }
}

// Formulas are compared by the compiled object and not by text, so `again` gets another cache line
// although its text is the same.
TEST(FormulaFact, SharesACacheLineOnlyForTheSameFormula) {
    SalesCube t;
    auto formula = t.compile("Sales * 2");
    const Ints args = t.arguments(*formula);
    FactDescriptor* a = t.registry->add_formula_fact(formula.get(), args);
    FactDescriptor* b = t.registry->add_formula_fact(formula.get(), args);
    auto again = t.compile("Sales * 2");
    FactDescriptor* c = t.registry->add_formula_fact(again.get(), args);
    EXPECT_EQ(a->cache_line, b->cache_line);
    EXPECT_NE(a->cache_line, c->cache_line);
    EXPECT_TRUE(a->algorithm->equals(*b->algorithm));
    EXPECT_EQ(a->algorithm->hash(), b->algorithm->hash());
    EXPECT_FALSE(a->algorithm->equals(*c->algorithm));
}

TEST(FormulaFact, ArgumentsAreChecked) {
    SalesCube t;
    auto formula = t.compile("Sales + Cost");
    const struct {
        Ints args;
        uint32_t code;
        const char* message;
    } cases[] = {
        {{t.sales}, 0x4000C, "The number of formula parameters is out of range"},
        {{t.sales, t.cost, t.cost}, 0x4000C, "The number of formula parameters is out of range"},
        {{t.sales, 77}, 0x40004, "The fact '77' does not exist"},
        {{-1, t.cost}, 0x40004, "The fact '-1' does not exist"},
    };
    // Taken before the failing calls, to show that a rejected formula fact leaves nothing behind
    // in the registry.
    const int32_t before = t.registry->fact_count;
    for (const auto& c : cases) {
        const auto [code, message] =
            engine_error([&] { t.registry->add_formula_fact(formula.get(), c.args); });
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(message, c.message);
    }
    EXPECT_EQ(t.registry->fact_count, before);

    auto with_dimension = t.compile("Sales @ d");
    EXPECT_STREQ(with_dimension->signature(), "vVS");
    EXPECT_EQ(
        engine_error([&] {
            // The cube has dimensions 0 and 1, so ~2 is the first one out of range and ~1 below is
            // the last one accepted.
            check_formula_arguments(with_dimension.get(), Ints{t.sales, ~2}, t.registry.get());
        }),
        std::make_pair(0x40005u, std::string("The number of dimension '2' is out of range for the cube")));
    check_formula_arguments(with_dimension.get(), Ints{t.sales, ~1}, t.registry.get());

    // Beyond its letters, the signature's last letter types the arguments.
    vorn::PTDirectSmartPtr<CompiledFormula> open(new CompiledFormula);
    open->set_signature("vS|V", 0xFFFF);
    check_formula_arguments(open.get(), Ints{~0, t.sales, t.cost}, t.registry.get());
    // The third argument is typed by the repeated 'V', so ~0 is read as fact -1 instead of
    // dimension 0.
    EXPECT_EQ(engine_error([&] {
                  check_formula_arguments(open.get(), Ints{~0, t.sales, ~0}, t.registry.get());
              }).second,
              "The fact '-1' does not exist");
}

TEST(FormulaCalculator, EvaluatesComponentFormulas) {
    SalesCube t;
    const PermutationP p = t.make({0, 1});
    auto formula = t.compile("Sales / Cost");
    FormulaCalculator calculator(formula.get(), t.arguments(*formula));
    EXPECT_DOUBLE_EQ(calculator.evaluate(DPoint(p.get(), 0, 2), -1), 150.0 / 24);
    // A free point has no value yet.
    const int32_t absent[] = {1, 5};
    // The point has coordinates but group -1. It is compared by bits because the marker is a NaN,
    // which does not equal itself.
    EXPECT_EQ(bits(calculator.evaluate(DPoint(p.get(), absent, -1), -1)), not_computed_bits);
    EXPECT_EQ(engine_error([&] { calculator.evaluate(DPoint(p.get(), 0, 0), 99); }).first, 0x40004u);
    // Leaves one argument for two parameters; the next evaluate must notice, since the check is
    // made on each call and not just in the constructor.
    calculator.arguments.pop_back();
    EXPECT_EQ(engine_error([&] { calculator.evaluate(DPoint(p.get(), 0, 0), -1); }).first, 0x4000Cu);

    // $self is the fact given, and fails without one.
    const DPoint point(p.get(), 1, 3);
    EXPECT_EQ(t.evaluate("__fn__($self)", point, t.cost), t.cost);
    EXPECT_EQ(bits(t.evaluate("__fn__($self)", point, -1)), bits(error_value(calc_code_invalid_fact)));
    // Unguarded: a component formula reads the fact at the same point.
    EXPECT_EQ(t.evaluate("$self + 1", point, t.sales), 41);
    // Facts outside the permutation's fact set.
    auto other = t.compile("Sales");
    FormulaCalculator outside(other.get(), Ints{t.sales});
    // The fact stays in the registry and passes the argument check, but is no longer in use in the
    // fact set, so the read throws.
    t.facts->activate(t.sales, false);
    EXPECT_EQ(engine_error([&] { outside.evaluate(point, -1); }),
              std::make_pair(0x40004u, std::string("There is no fact number '0' in the factset")));
}

} // namespace
} // namespace PXOLAP
