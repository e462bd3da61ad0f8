/*
 * Runs the modifiers of the table over short runs of values and compares the results by name. The
 * cases cover an ordinary run, a single value, a rounding error below zero, error values and the
 * lookup by code.
 */
#include "engine/core/fact_modifier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "engine/core/engine_test_util.h"
#include "engine/core/fact_test_util.h"
#include "engine/formula/calc_code.h"

namespace PXOLAP {
namespace {

using namespace PXOLAP::testing;

constexpr double inf = std::numeric_limits<double>::infinity();

// Each modifier over the values, with the sum handed in as the caller does.
std::map<std::string, double> modify_all(const Values& values) {
    FlatCube t(int32_t(values.size()));
    ValueFact* f = t.add(0, values);
    double sum = 0;
    for (const double v : values) sum += v;
    std::map<std::string, double> results;
    for (const fact_modifier_t* m = fact_modifiers; m->routine; ++m) {
        // A new cursor for each modifier, because the routines advance theirs and each must start
        // on the first value.
        aggregation_cursor_t cursor(*f, *t.permutation, 0, 0);
        // A routine that needs the sum but has a clear flag would get 0.0 here and fail the
        // expected values.
        results[m->name] = m->routine(cursor, int32_t(values.size()), m->sum_flag ? sum : 0.0);
    }
    return results;
}

TEST(FactModifiers, ResultsOverEightValues) {
    // The sum is 40 and the sum of squares 232, so RMS is the root of 232 / 8 = 29 and VAR is 256
    // / 56 = 32 / 7.
    const auto r = modify_all({2, 4, 4, 4, 5, 5, 7, 9});
    const std::map<std::string, double> expected = {
        {"NONE", 2},         {"RANK", 2},         {"COUNT", 2},   {"MIN", 2},  {"MAX", 9},
        {"SUM", 40},         {"AVG", 5},          {"AVEDEV", 1.5}, {"VARP", 4}, {"STDDEVP", 2},
        {"VAR", 32.0 / 7},   {"STDDEV", std::sqrt(32.0 / 7)}, {"RMS", std::sqrt(29.0)},
    };
    for (const auto& [name, value] : expected) EXPECT_DOUBLE_EQ(r.at(name), value) << name;
}

TEST(FactModifiers, OneValue) {
    const auto r = modify_all({-3});
    const std::map<std::string, double> expected = {
        {"SUM", -3}, {"AVG", -3}, {"AVEDEV", 0}, {"VARP", 0}, {"STDDEVP", 0},
        {"VAR", inf}, {"STDDEV", inf}, {"RMS", 3}, {"MIN", -3}, {"MAX", -3},
    };
    for (const auto& [name, value] : expected) EXPECT_EQ(r.at(name), value) << name;
}

TEST(FactModifiers, RoundingBelowZeroGivesZeroDeviation) {
    // Six times 0.3: n * sum(x^2) - sum(x)^2 comes out slightly negative.
    const Values values(6, 0.3);
    double sx = 0, sxx = 0;
    for (const double v : values) sx += v, sxx += v * v;
    // Guards the premise: without a negative difference the clipping would not be exercised.
    ASSERT_LT(6 * sxx - sx * sx, 0.0);
    const auto r = modify_all(values);
    for (const char* name : {"VAR", "STDDEV", "VARP", "STDDEVP"}) EXPECT_EQ(r.at(name), 0.0) << name;
}

TEST(FactModifiers, AnErrorValueReachesTheResult) {
    // Two different error values, at indexes 1 and 3: the first must win. Bits are compared
    // because NaN never equals itself. The modifiers that only add values up are held to some NaN,
    // not to a given one.
    const double error = make_calc_error_value(0x7FFFFFFF);
    const auto r = modify_all({1, error, 3, make_calc_error_value(9)});
    for (const char* name : {"VAR", "STDDEV", "VARP", "STDDEVP", "MIN", "MAX"})
        EXPECT_EQ(bits(r.at(name)), bits(error)) << name;
    for (const char* name : {"SUM", "AVG", "AVEDEV", "RMS"}) EXPECT_TRUE(std::isnan(r.at(name))) << name;
}

TEST(FactModifiers, Lookup) {
    EXPECT_EQ(find_modifier(3), &fact_modifiers[5]);
    EXPECT_STREQ(find_modifier(12)->name, "RMS");
    EXPECT_EQ(engine_error([] { find_modifier(13); }),
              std::make_pair(0x10002u, std::string("Illegal fact modifier '13'")));
}

} // namespace
} // namespace PXOLAP
