/*
 * Reduces a run of values under an aggregation cursor to one double, through a table of routines
 * that find_modifier searches by code. Routines that read several values note the cursor's
 * position, loop by index inside a visit callback and then advance the cursor. The caller passes
 * the sum in, so the mean needs no pass of its own; the variance family works from scaled_squares
 * instead.
 */
#include "engine/core/fact_modifier.h"

#include <cmath>
#include <limits>

#include "common/format.h"
#include "engine/core/olap_error.h"
#include "engine/formula/calc_code.h"

namespace PXOLAP {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

double modify_current(aggregation_cursor_t& c, int32_t, double) {
    return c.current();
}

// As the aggregators: the first value that is not a number wins.
template <bool Max> double modify_extreme(aggregation_cursor_t& c, int32_t n, double) {
    const int32_t p = c.position;
    const double r = c.visit([p, n](auto get) {
        // Read before the loop whatever n is, so n must be at least 1.
        double best = get(p);
        if (std::isnan(best)) return best;
        for (int32_t i = p + 1, end = p + n; i < end; ++i) {
            const double v = get(i);
            if (std::isnan(v)) return v;
            if (Max ? v >= best : best >= v) best = v;
        }
        return best;
    });
    c.advance(n > 0 ? n - 1 : 0);
    return r;
}

double modify_sum(aggregation_cursor_t&, int32_t, double sum) {
    return sum;
}

double modify_avg(aggregation_cursor_t&, int32_t n, double sum) {
    return n == 0 ? infinity : sum / double(n);
}

double modify_avedev(aggregation_cursor_t& c, int32_t n, double sum) {
    if (n == 0) return 0.0;
    // For 2, 4, 4, 4, 5, 5, 7, 9 the sum is 40 and the mean 5; the distances add up to 12, giving
    // 12 / 8 = 1.5.
    const double mean = sum / double(n);
    const int32_t p = c.position;
    const double total = c.visit([p, n, mean](auto get) {
        double t = 0.0;
        for (int32_t i = p, end = p + n; i < end; ++i) t += std::fabs(get(i) - mean);
        return t;
    });
    c.advance(n);
    return total / double(n);
}

// Q = n * sum(x^2) - sum(x)^2 over the n values, clipped to 0 when rounding
// leaves it below zero; a value that is not a number is returned in its
// place (nan_out), so that an error value reaches the result.
double scaled_squares(aggregation_cursor_t& c, int32_t n, double& nan_out) {
    const int32_t p = c.position;
    double sx = 0.0, sxx = 0.0;
    nan_out = 0.0;
    bool failed = false;
    c.visit([&](auto get) {
        for (int32_t i = p, end = p + n; i < end; ++i) {
            const double v = get(i);
            if (std::isnan(v)) {
                nan_out = v;
                failed = true;
                return 0.0;
            }
            sx += v;
            sxx += v * v;
        }
        return 0.0;
    });
    c.advance(n);
    if (failed) return std::numeric_limits<double>::quiet_NaN();
    const double q = double(n) * sxx - sx * sx;
    // A q that is itself NaN, such as infinity minus infinity, fails this test and becomes 0. A
    // NaN result therefore tells the callers one thing: an input was NaN.
    return q >= 0.0 ? q : 0.0;
}

template <bool Root> double modify_var(aggregation_cursor_t& c, int32_t n, double) {
    if (n == 0) return infinity;
    double nan_value;
    const double q = scaled_squares(c, n, nan_value);
    if (std::isnan(q)) return nan_value;
    // Tested after the scan so that a lone error value is returned as itself; it also keeps n - 1
    // = 0 out of the divisor.
    if (n == 1) return infinity;
    const double v = q / (double(n) * double(n - 1));
    return Root && calc_value_infinity_sign(v) == 0 ? std::sqrt(v) : v;
}

template <bool Root> double modify_varp(aggregation_cursor_t& c, int32_t n, double) {
    if (n == 0) return 0.0;
    double nan_value;
    const double q = scaled_squares(c, n, nan_value);
    if (std::isnan(q)) return nan_value;
    // With sum 40 and sum of squares 232 over eight values, q = 8 * 232 - 1600 = 256 and v = 256 /
    // 64 = 4; modify_var divides by 56.
    const double v = q / (double(n) * double(n));
    return Root ? std::sqrt(v) : v;
}

double modify_rms(aggregation_cursor_t& c, int32_t n, double) {
    if (n == 0) return infinity;
    const int32_t p = c.position;
    const double squares = c.visit([p, n](auto get) {
        double t = 0.0;
        for (int32_t i = p, end = p + n; i < end; ++i) {
            const double v = get(i);
            t += v * v;
        }
        return t;
    });
    c.advance(n);
    return std::sqrt(squares / double(n));
}

} // namespace

// Index and code differ (code 3 is at index 5), so entries are looked up with find_modifier. The
// entry with a null routine must stay last, since it ends that scan.
const fact_modifier_t fact_modifiers[14] = {
    {modify_current, 0, 0, "NONE"},
    {modify_current, 1, 0, "RANK"},
    {modify_current, 2, 0, "COUNT"},
    {modify_extreme<false>, 4, 0, "MIN"},
    {modify_extreme<true>, 5, 0, "MAX"},
    {modify_sum, 3, 1, "SUM"},
    {modify_avg, 6, 1, "AVG"},
    {modify_avedev, 7, 1, "AVEDEV"},
    {modify_var<false>, 8, 1, "VAR"},
    {modify_var<true>, 9, 1, "STDDEV"},
    {modify_varp<false>, 10, 1, "VARP"},
    {modify_varp<true>, 11, 1, "STDDEVP"},
    {modify_rms, 12, 0, "RMS"},
    {nullptr, 0, 0, nullptr},
};

const fact_modifier_t* find_modifier(uint32_t code) {
    for (const fact_modifier_t* m = fact_modifiers; m->routine; ++m)
        if (m->code == code) return m;
    throw olap_error<std::invalid_argument>(0x10002, vorn::format_to_string("Illegal fact modifier '%d'", int(code)));
}

} // namespace PXOLAP
