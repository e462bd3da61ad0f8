#include "engine/core/derived_facts.h"

#include <algorithm>
#include <cfenv>
#include <vector>

#include "engine/core/fact_sorting.h"
#include "engine/core/facts_registry.h"
#include "engine/query/permutation.h"

namespace PXOLAP {

namespace {

// A computation leaves no floating-point exception flag raised behind it.
// Testing first is much cheaper than clearing when nothing was raised.
inline void clear_fp_exceptions() noexcept {
    if (std::fetestexcept(FE_ALL_EXCEPT)) std::feclearexcept(FE_ALL_EXCEPT);
}

// A span of depth d >= 2 from level L that ends at the record level. The
// groups under the point one level above it are tuples, whose records need
// not lie side by side in the record level (Permutation::records_of_tuples).
bool reaches_records(const Permutation& P, int32_t L, int32_t d) noexcept {
    return d >= 2 && L + d + 2 == int32_t(P.levels.size());
}

struct tuple_span_t {
    int32_t first, end;
};
// The tuples under group g of level L, for a span that reaches the records.
tuple_span_t tuples_under(const Permutation& P, int32_t L, int32_t g, int32_t d) noexcept {
    const Dimension* level = &P.levels[size_t(L + 1)];
    return {first_descendant_group(level, g, d - 2), end_descendant_group(level, g, d - 2)};
}

// The position of the first record of the given tuples in the record
// level when their records lie there as one run, else -1.
int32_t single_run(const Permutation& P, tuple_span_t tuples) noexcept {
    const Dimension* cells = &P.levels[P.levels.size() - 2];
    const int32_t first = child_range(cells, tuples.first).first;
    for (int32_t t = tuples.first, next = first; t < tuples.end; ++t) {
        const child_range_t run = child_range(cells, t);
        if (run.first != next) return -1;
        next = run.first + run.count;
    }
    return first;
}

// The modifier over n values from the cursor on, handed the source's own
// value at the point as their sum when `summed`, else the sum it adds up
// when it needs one.
inline double apply_modifier(const fact_modifier_t& modifier, aggregation_cursor_t& cursor, int32_t n,
                             bool summed, FactDescriptor& S, const DPoint& point) {
    double sum = 0.0;
    if (summed) {
        sum = S.value(point);
    } else if (modifier.sum_flag) {
        aggregation_cursor_t copy = cursor;
        sum = find_aggregator(fa_SUM)->routine(copy, n);
    }
    return modifier.routine(cursor, n, sum);
}

// The modifier over the values of S at the n records of the given tuples,
// gathered tuple by tuple.
double apply_to_gathered(const fact_modifier_t& modifier, FactDescriptor& S, const DPoint& point,
                         tuple_span_t tuples, int32_t n, bool summed) {
    const Permutation& P = *point.permutation;
    std::vector<double> values;
    values.reserve(size_t(n));
    // The tuples are the second last entry of the levels, the records (the
    // level numbered size - 2) the last.
    const Dimension* cells = &P.levels[P.levels.size() - 2];
    aggregation_cursor_t cursor(S, P, int32_t(P.levels.size()) - 2, 0);
    cursor.visit([&](auto get) {
        for (int32_t t = tuples.first; t < tuples.end; ++t) {
            const child_range_t run = child_range(cells, t);
            for (int32_t p = run.first, last = run.first + run.count; p < last; ++p) values.push_back(get(p));
        }
        return 0.0;
    });
    cursor.kind = aggregation_cursor_t::listed;
    cursor.values = values.data();
    return apply_modifier(modifier, cursor, n, summed, S, point);
}

} // namespace

int32_t span_depth(const Permutation& P, int32_t level, uint32_t mode) noexcept {
    const int32_t levels = int32_t(P.levels.size());
    int32_t d = 0;
    switch (mode & FactDescriptor::span_mode) {
    case FactDescriptor::span_leaves:
        d = P.last_significant_level - level;
        break;
    case FactDescriptor::span_children:
        d = std::min(1, P.last_significant_level - level);
        break;
    case FactDescriptor::span_grouping_end:
        // Down to the tuple level, the second last entry.
        d = levels - 3 - level;
        break;
    default:
        // Down to the record level, the last entry: also when the tuple
        // level stands in for the deepest grouping level.
        d = levels - 2 - level;
        break;
    }
    return std::max(d, 0);
}

// ---- ModifiedFact --------------------------------------------------------

ModifiedFact::ModifiedFact(int32_t number, const FactDescriptor& source_fact, uint32_t code, uint32_t given_flags)
    : FactDescriptor(source_fact.registry, number, nullptr, (given_flags & 0xD) | by_position),
      modifier(find_modifier(code)), summed_dims(BasicFact::table_size) {
    source = source_fact.fact_number;
    kind = uint8_t(code);
    if (const auto* basic = dynamic_cast<const BasicFact*>(&source_fact))
        for (int32_t i = 0; i < BasicFact::table_size; ++i)
            if (basic->aggregators[i]->id == fa_SUM) summed_dims.set(i);
    if (flags & span_mode) flags |= level_aggregated;
}

double ModifiedFact::compute(const DPoint& point) {
    FactDescriptor& S = fact(source);
    const Permutation& P = *point.permutation;
    const int32_t L = point.level;
    const int32_t d = span_depth(P, L, flags);
    double result;
    if (d == 0) {
        aggregation_cursor_t cursor(S, P, L, point.group);
        const double v = cursor.current();
        result = modifier->routine(cursor, 1, v);
    } else {
        // The source's own value is the sum of the values under the point
        // only when it sums along every level of the span.
        bool summed = modifier->sum_flag;
        for (int32_t i = 1; i <= d && summed; ++i)
            summed = summed_dims.test(P.levels[size_t(L + 1 + i)].dim + 3);
        const Dimension* level = &P.levels[size_t(L + 1)];
        // first < 0: the records under the point are not one run.
        int32_t first, n;
        tuple_span_t tuples{};
        if (d == 1) {
            const child_range_t children = child_range(level, point.group);
            first = children.first;
            n = children.count;
        } else if (reaches_records(P, L, d)) {
            tuples = tuples_under(P, L, point.group, d);
            n = P.records_of_tuples(tuples.first, tuples.end);
            // Where the modifier needs more than the number and the sum of
            // the values, they are read from one run of the record level or
            // gathered tuple by tuple.
            const bool reads = !summed || (modifier->code != 3 && modifier->code != 6);
            first = n > 0 && reads ? single_run(P, tuples) : 0;
        } else {
            first = first_descendant_group(level, point.group, d - 1);
            n = end_descendant_group(level, point.group, d - 1) - first;
        }
        if (first < 0) {
            result = apply_to_gathered(*modifier, S, point, tuples, n, summed);
        } else {
            aggregation_cursor_t cursor(S, P, L + d, first);
            result = apply_modifier(*modifier, cursor, n, summed, S, point);
        }
    }
    clear_fp_exceptions();
    return result;
}

CacheLineKeyP ModifiedFact::cache_key() const {
    return CacheLineKeyP(new CacheLineKey(source, flags & 0xD, int8_t(kind)));
}

// ---- CountFact -----------------------------------------------------------

CountFact::CountFact(FactsRegistry* registry, int32_t number, uint32_t mode)
    : InfoFact(registry, number, nullptr, mode & span_mode) {
    kind = 2;
}

double CountFact::compute(const DPoint& point) {
    const Permutation& P = *point.permutation;
    const int32_t d = span_depth(P, point.level, flags);
    if (d == 0) return 1.0;
    const Dimension* level = &P.levels[size_t(point.level + 1)];
    if (d == 1) return double(child_range(level, point.group).count);
    if (reaches_records(P, point.level, d)) {
        const tuple_span_t tuples = tuples_under(P, point.level, point.group, d);
        return double(P.records_of_tuples(tuples.first, tuples.end));
    }
    return double(end_descendant_group(level, point.group, d - 1) -
                  first_descendant_group(level, point.group, d - 1));
}

// ---- RankFact ------------------------------------------------------------

RankFact::RankFact(const FactDescriptor& source_fact, int32_t number, bool descending_order)
    : FactDescriptor(source_fact.registry, number, nullptr, descending_order ? descending : 0) {
    source = source_fact.fact_number;
    kind = 1;
}

CacheLineKeyP RankFact::cache_key() const {
    return CacheLineKeyP(new CacheLineKey(source, flags & descending, 1));
}

int32_t RankFact::ascending_rank(const DPoint& point, int32_t* siblings) {
    const int32_t L = point.level;
    if (L < 0) {
        if (siblings) *siblings = 1;
        return 0;
    }
    const Permutation& P = *point.permutation;
    const int32_t g = point.group;
    Dimension::FactData& data = *P.levels[size_t(L + 1)].fact_data;
    int32_t* ranks = data.cache_ranks(cache_line);
    if (ranks && ranks[g] >= 0 && !siblings) return ranks[g];

    const int32_t parent = point.parent_group(0);
    const int32_t b = child_range(&P.levels[size_t(L)], parent).count;
    if (siblings) *siblings = b;
    if (ranks && ranks[g] >= 0) return ranks[g];
    if (b == 1) {
        if (ranks) ranks[g] = 0;
        return 0;
    }
    // Without a line in this permutation the ranks are computed and
    // dropped.
    std::vector<int32_t> own;
    if (!ranks) {
        own.assign(size_t(data.group_count) + 1, -1);
        ranks = own.data();
    }
    FactRanking ranking(source, nullptr, &fact(source));
    const DPoint parent_point(&P, L - 1, parent);
    constexpr int32_t stack_items = 0x8000 / int32_t(sizeof(Ranking::item_t));
    if (b <= stack_items) {
        Ranking::item_t work[stack_items];
        ranking.work = work;
        ranking.rank(parent_point, ranks);
    } else {
        std::vector<Ranking::item_t> work(static_cast<size_t>(b));
        ranking.work = work.data();
        ranking.rank(parent_point, ranks);
    }
    return ranks[g];
}

double RankFact::compute(const DPoint& point) {
    int32_t b = 1;
    int32_t r = ascending_rank(point, is_descending() ? &b : nullptr);
    if (is_descending() && point.level >= 0) r = b - 1 - r;
    return double(r + 1);
}

// ---- CalculatedFact ------------------------------------------------------

CalculatedFact::CalculatedFact(FactsRegistry* registry, int32_t number, Algorithm* algorithm,
                               std::span<const int32_t> args, bool cached_values)
    : FactDescriptor(registry, number, algorithm, (cached_values ? cached : 0) | by_position),
      arguments(args.begin(), args.end()),
      context(arguments.data(), arguments.data() + arguments.size(), number) {
    for (const int32_t a : arguments)
        if (a >= 0) depends_on.push_back(a);
}

double CalculatedFact::compute(const DPoint& point) {
    context.owner = fact_number;
    context.reset(point);
    const double result = algorithm->compute(context);
    clear_fp_exceptions();
    return result;
}

CacheLineKeyP CalculatedFact::cache_key() const {
    std::string text;
    text.reserve(arguments.size());
    for (const int32_t a : arguments) text.push_back(char(uint8_t(uint32_t(a) + 1)));
    return CacheLineKeyP(new CacheLineKey(-1, cached | by_position, 0, std::move(text), algorithm.get()));
}

} // namespace PXOLAP
