/*
 * Reads one fact's values over a run of neighbouring groups, folds them into a single value, and
 * grows the chain of points an algorithm is evaluated on. The cursor picks its value source once,
 * in its constructor; an aggregator found by id then loops through visit, where a missing entry of
 * a line cached by position goes through fill. The context is separate: reset must place a point
 * before extend_chain can add ancestors or first descendants.
 */
#include "engine/core/fact_algorithm.h"

#include <cmath>
#include <cstdlib>
#include <typeinfo>

#include "common/format.h"
#include "common/hash.h"
#include "engine/core/fact_descriptor.h"
#include "engine/core/olap_error.h"
#include "engine/query/permutation.h"

namespace PXOLAP {

aggregation_cursor_t::aggregation_cursor_t(FactDescriptor& fact, const Permutation& permutation, int32_t level,
                                           int32_t position)
    : fact(&fact), permutation(&permutation), level(level), position(position) {
    // Returning here, or on a null line below, leaves kind at computed: each read then calls the
    // fact and stores nothing.
    if (!(fact.flags & FactDescriptor::cached)) return;
    // The root, level -1, sits at index 0, hence the + 1.
    const Dimension& dim = permutation.levels[size_t(level + 1)];
    Dimension::FactData& data = *dim.fact_data;
    values = data.cache_values(fact.cache_line);
    if (!values) return;
    if (data.record_indexed && !(fact.flags & FactDescriptor::by_position)) {
        kind = cached_by_record;
        headers = dim.group_data->begin;
        if (!dim.group_data->identity) cells = permutation.tuple_level.group_data->begin;
    } else {
        kind = cached_by_position;
    }
}

double aggregation_cursor_t::compute_at(int32_t p) {
    if (!point_) point_.emplace(permutation, level, p);
    point_->group = p;
    return fact->compute(*point_);
}

double aggregation_cursor_t::fill(int32_t p) {
    // A pass over the whole level may store p along with its siblings. The marker is tested again
    // because p can still be unset afterwards, and then p alone is computed.
    if (fact->fill_level(*permutation, level, values, false) && !is_not_computed(values[p])) return values[p];
    const double v = compute_at(p);
    values[p] = v;
    return v;
}

double aggregation_cursor_t::value_at(int32_t p) {
    return visit([p](auto get) { return get(p); });
}

namespace {

double aggregate_sum(aggregation_cursor_t& c, int32_t n) {
    const int32_t p = c.position;
    const double total = c.visit([p, n](auto get) {
        double sum = 0.0;
        for (int32_t i = p, end = p + n; i < end; ++i) sum += get(i);
        return sum;
    });
    c.advance(n);
    return total;
}

// A value that is not a number (the error value of a failed fact) wins
// over any number: the first one met is the result, so an error reaches the
// group instead of being passed over.
template <bool Max> double aggregate_extreme(aggregation_cursor_t& c, int32_t n) {
    // Leaves before get(p), since an empty run has no first value to start from.
    if (n <= 0) return 0.0;
    const int32_t p = c.position;
    const double r = c.visit([p, n](auto get) {
        double best = get(p);
        if (std::isnan(best)) return best;
        for (int32_t i = p + 1, end = p + n; i < end; ++i) {
            const double v = get(i);
            // Comparisons with NaN are false, so without this test the maximum of {1, error, 3}
            // would come out as 3.
            if (std::isnan(v)) return v;
            if (Max ? v > best : v < best) best = v;
        }
        return best;
    });
    // Stops on the last group, not past it: from position 4 with n = 3 the cursor ends at 6, where
    // the sum ends at 7. A caller reusing a cursor must set position before each run.
    c.advance(n - 1);
    return r;
}

double aggregate_last(aggregation_cursor_t& c, int32_t n) {
    return n <= 0 ? 0.0 : c.at(n - 1);
}

constexpr aggregator_type aggregators[] = {
    {fa_SUM, aggregate_sum},
    {fa_LAST, aggregate_last},
    {fa_MIN, aggregate_extreme<false>},
    {fa_MAX, aggregate_extreme<true>},
};

} // namespace

const aggregator_type* find_aggregator(uint32_t id) {
    for (const aggregator_type& a : aggregators)
        if (a.id == id) return &a;
    throw olap_error<std::invalid_argument>(0x10001, vorn::format_to_string("Illegal aggregator id '%d'", int(id)));
}

uint32_t Algorithm::hash() const {
    return vorn::str_hash(typeid(*this).name());
}

bool Algorithm::equals(const Algorithm& other) const {
    return typeid(*this) == typeid(other);
}

void algorithm_context_t::reset(const DPoint& point) noexcept {
    // Older entries stay in the window; only those from top to bottom count as filled.
    DPoint* e = entry(point.level);
    *e = point;
    current = top = bottom = e;
}

void extend_chain(algorithm_context_t& context, DPoint* target) {
    if (!context.top) return;
    if (target < context.top) {
        while (context.top != target) {
            const DPoint& below = *context.top;
            *--context.top = DPoint(below.permutation, below.level - 1, below.parent_group(0));
        }
        return;
    }
    while (context.bottom != target) {
        const DPoint& above = *context.bottom;
        const Permutation& P = *above.permutation;
        // The child number is one-based and its sign is dropped: 5 and -5 both lead to group 4 of
        // the next level.
        const GroupHeader& h = P.levels[size_t(above.level + 1)].group_data->begin[above.group];
        *++context.bottom = DPoint(&P, above.level + 1, std::abs(h.child) - 1);
    }
}

void throw_algorithm_argument_out_of_range(uint32_t n) {
    throw out_of_range(0x40008, vorn::format_to_string("The algorithm argument number '%u' is out of range", n));
}

} // namespace PXOLAP
