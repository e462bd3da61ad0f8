#include "engine/core/fact_descriptor.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "engine/core/fact_set.h"
#include "engine/core/facts_registry.h"
#include "engine/core/olap_error.h"
#include "engine/core/parallel.h"
#include "engine/formula/calc_code.h"
#include "engine/query/permutation.h"

namespace PXOLAP {

namespace {

// Groups per thread below which a level is not split.
constexpr size_t parallel_groups = 16384;

} // namespace

double failed_fact_value() noexcept {
    return make_calc_error_value(0x7FFFFFFF);
}

// ---- FactDescriptor ------------------------------------------------------

CacheLineKeyP FactDescriptor::cache_key() const {
    return CacheLineKeyP(new CacheLineKey(source, flags, int8_t(kind)));
}

double FactDescriptor::value(const DPoint& point) {
    if ((flags & (cached | failed)) != cached) return (flags & failed) ? failed_fact_value() : compute(point);
    const Permutation& P = *point.permutation;
    const Dimension& level = P.levels[size_t(point.level + 1)];
    Dimension::FactData& data = *level.fact_data;
    const bool by_record = data.record_indexed && !(flags & by_position);
    bool unset = false;
    double* values = by_record ? data.cache_values(cache_line) : data.cache_values_unset(cache_line, unset);
    // Not in use in the permutation's fact set: nothing to keep it in.
    if (!values) return compute(point);
    if (unset) fill_unset_level(P, point.level, values);
    int32_t i = point.group;
    if (by_record) {
        const int32_t start = level.group_data->begin[i].start;
        i = level.group_data->identity ? start : P.tuple_level.group_data->begin[start].start;
    }
    if (is_not_computed(values[i])) {
        // A reader of one group of a level reads its siblings next: a pass
        // over the level costs less than computing them one by one.
        if (!by_record && fill_level(P, point.level, values, false) && !is_not_computed(values[i]))
            return values[i];
        values[i] = compute(point);
    }
    return values[i];
}

void FactDescriptor::fill_unset_level(const Permutation& P, int32_t L, double* values) {
    const Dimension::FactData& data = *P.levels[size_t(L + 1)].fact_data;
    const auto mark = [&] { std::fill(values, values + data.group_count + 1, not_computed_value()); };
    bool filled;
    try {
        filled = fill_level(P, L, values, true);
    } catch (...) {
        mark();
        throw;
    }
    if (!filled) mark();
}

bool FactDescriptor::fill_level(const Permutation&, int32_t, double*, bool) {
    return false;
}

const vorn::bitarray& FactDescriptor::dependency_closure() {
    if (dependency_closure_.empty()) {
        vorn::bitarray closure(max_facts);
        if (fact_number >= 0 && fact_number < max_facts) closure.set(fact_number);
        for (const int32_t d : dependencies()) {
            FactDescriptor* dep = registry ? registry->descriptor(d) : nullptr;
            if (dep && dep != this) closure |= dep->dependency_closure();
        }
        dependency_closure_ = closure;
    }
    return dependency_closure_;
}

const vorn::bitarray& FactDescriptor::dependents_closure() {
    if (dependents_closure_.empty()) {
        vorn::bitarray closure(max_facts);
        for (const int32_t n : dependents) {
            FactDescriptor* dep = registry ? registry->descriptor(n) : nullptr;
            if (!dep || n < 0 || n >= max_facts) continue;
            closure |= dep->dependents_closure();
            closure.set(n);
        }
        dependents_closure_ = closure;
    }
    return dependents_closure_;
}

FactDescriptor& FactDescriptor::fact(int32_t n) const {
    FactDescriptor* d = registry->descriptor(n);
    if (!d) throw_fact_does_not_exist(n);
    return *d;
}

// ---- BasicFact -----------------------------------------------------------

BasicFact::BasicFact(FactsRegistry* registry, int32_t number, int32_t column, uint32_t id,
                     const aggregator_spec_t* per_dimension, bool cached_values)
    : FactDescriptor(registry, number, nullptr, level_aggregated | (cached_values ? cached : 0)) {
    source = column;
    aggregator_id = uint8_t(id);
    const aggregator_type* fallback = find_aggregator(id);
    for (const aggregator_type*& a : aggregators) a = fallback;
    for (const aggregator_spec_t* s = per_dimension; s && s->dim >= 0; ++s) {
        if (s->dim > 126)
            throw out_of_range(0x40005, "Invalid dimension number in the list of aggregators per dimension");
        aggregators[s->dim + 3] = find_aggregator(s->aggregator & 0xFF);
    }
    aggregators[-2 + 3] = find_aggregator(fa_SUM);
}

uint8_t BasicFact::aggregator(int32_t dim) const {
    if (dim < -3 || dim > 126) throw_out_of_range(0x40005, "The number of dimension '%d' is out of range", dim);
    return aggregators[dim + 3]->id;
}

double BasicFact::compute(const DPoint& point) {
    const Permutation& P = *point.permutation;
    const size_t index = size_t(point.level + 1);
    const Dimension& level = P.levels[index];
    if (index + 1 >= P.levels.size()) {
        // A record has no children: its value is the stored one.
        const int32_t record = level.group_data->begin[point.group].start;
        return registry->cube->fact_matrix.column(uint32_t(source))[record];
    }
    const child_range_t children = child_range(&level, point.group);
    aggregation_cursor_t cursor(*this, P, point.level + 1, children.first);
    return aggregators[P.levels[index + 1].dim + 3]->routine(cursor, children.count);
}

bool BasicFact::fill_level(const Permutation& P, int32_t L, double* values, bool unset) {
    const size_t index = size_t(L + 1);
    // Records hold stored values; record-indexed levels read them.
    if (index + 1 >= P.levels.size() || P.levels[index].fact_data->record_indexed) return false;
    const Dimension& level = P.levels[index];
    if (!unset && level_filled(level, values)) return true;
    // A new line of the children's, by position, is computed whole first.
    Dimension::FactData& below = *P.levels[index + 1].fact_data;
    if (!below.record_indexed && (flags & cached)) {
        bool below_unset = false;
        if (double* line = below.cache_values_unset(cache_line, below_unset); line && below_unset)
            fill_unset_level(P, L + 1, line);
    }
    aggregation_cursor_t children(*this, P, L + 1, 0);
    if (children.kind == aggregation_cursor_t::cached_by_position) fill_level(P, L + 1, children.values, false);
    const aggregator_type& a = *aggregators[P.levels[index + 1].dim + 3];
    const int32_t n = level.group_data->group_count();
    // Entries of the line beyond the level's groups (none but a spare, as a
    // rule) are not computed here.
    if (unset && uint32_t(n) < level.fact_data->group_count)
        std::fill(values + n, values + level.fact_data->group_count, not_computed_value());
    if (a.id == fa_SUM && children.kind == aggregation_cursor_t::cached_by_record) {
        fill_sums_by_record(P, L, values, unset, children);
    } else if (a.id == fa_SUM && children.kind == aggregation_cursor_t::cached_by_position &&
               level_filled(P.levels[index + 1], children.values)) {
        // The sum aggregator's loop over values all there, the groups
        // shared out between threads.
        const double* below_values = children.values;
        parallel_ranges(size_t(n), parallel_groups, [&](size_t begin, size_t end) {
            for (auto g = int32_t(begin); g < int32_t(end); ++g) {
                if (!unset && !is_not_computed(values[g])) continue;
                const child_range_t c = child_range(&level, g);
                double sum = 0.0;
                for (int32_t i = c.first, last = c.first + c.count; i < last; ++i) sum += below_values[i];
                values[g] = sum;
            }
        });
    } else {
        for (int32_t g = 0; g < n; ++g) {
            if (!unset && !is_not_computed(values[g])) continue;
            const child_range_t c = child_range(&level, g);
            children.position = c.first;
            values[g] = a.routine(children, c.count);
        }
    }
    mark_filled(level, values);
    return true;
}

namespace {

// Sums of M facts over the records below groups first .. end - 1 of a
// level, in one walk over the level's headers; each fact's values are added
// in child order, as the sum aggregator adds them.
struct record_sum_target {
    double* values;       // the fact's line at the level
    const double* stored; // the fact's stored values, by record
    bool unset;           // the line is new: every group is computed
};

template <size_t M>
void sum_records(const Dimension& level, const aggregation_cursor_t& children, const record_sum_target* t,
                 int32_t first, int32_t end) {
    const GroupHeader* headers = children.headers;
    const GroupHeader* cells = children.cells;
    // The stored values lie in record order, the records in the level's
    // order: fetching the first record's values a few groups ahead lets
    // the cache misses overlap.
    constexpr int32_t ahead = 16;
    const auto fetch = [&](int32_t g) {
        const int32_t p = child_range(&level, g).first;
        const int32_t r = cells ? cells[headers[p].start].start : headers[p].start;
        for (size_t k = 0; k < M; ++k) __builtin_prefetch(t[k].stored + r);
    };
    for (int32_t g = first; g < end; ++g) {
        if (g + ahead < end) fetch(g + ahead);
        bool wanted = false;
        for (size_t k = 0; k < M; ++k) wanted |= t[k].unset || is_not_computed(t[k].values[g]);
        if (!wanted) continue;
        const child_range_t c = child_range(&level, g);
        double sum[M] = {};
        for (int32_t p = c.first, last = c.first + c.count; p < last; ++p) {
            const int32_t r = cells ? cells[headers[p].start].start : headers[p].start;
            for (size_t k = 0; k < M; ++k) sum[k] += t[k].stored[r];
        }
        for (size_t k = 0; k < M; ++k)
            if (t[k].unset || is_not_computed(t[k].values[g])) t[k].values[g] = sum[k];
    }
}

} // namespace

void BasicFact::fill_sums_by_record(const Permutation& P, int32_t L, double* values, bool unset,
                                    const aggregation_cursor_t& children) {
    // The other basic facts in use that sum this level's children from
    // stored values go along: their gathers share the walk over the
    // headers, and a reader of one fact reads the others next.
    std::vector<record_sum_target> targets{{values, children.values, unset}};
    const Dimension& level = P.levels[size_t(L + 1)];
    const int32_t child_dim = P.levels[size_t(L + 2)].dim;
    if (const FactSet* set = P.facts())
        for (auto it = set->begin(); it != set->end(); ++it) {
            auto* other = dynamic_cast<BasicFact*>(registry->descriptor(*it));
            if (!other || other == this || (other->flags & (cached | failed)) != cached ||
                other->aggregators[child_dim + 3]->id != fa_SUM)
                continue;
            const aggregation_cursor_t cursor(*other, P, L + 1, 0);
            if (cursor.kind != aggregation_cursor_t::cached_by_record) continue;
            bool other_unset = false;
            double* line = level.fact_data->cache_values_unset(other->cache_line, other_unset);
            if (!line || (!other_unset && (level_filled(level, line) ||
                                           std::any_of(targets.begin(), targets.end(),
                                                       [line](const record_sum_target& t) {
                                                           return t.values == line;
                                                       }))))
                continue;
            if (other_unset && uint32_t(level.group_data->group_count()) < level.fact_data->group_count)
                std::fill(line + level.group_data->group_count(), line + level.fact_data->group_count,
                          not_computed_value());
            targets.push_back({line, cursor.values, other_unset});
        }
    // Each group's sums depend on nothing but its records: the groups are
    // shared out between threads.
    using pass =
        void (*)(const Dimension&, const aggregation_cursor_t&, const record_sum_target*, int32_t, int32_t);
    static constexpr pass passes[] = {sum_records<1>, sum_records<2>, sum_records<3>, sum_records<4>};
    parallel_ranges(size_t(level.group_data->group_count()), parallel_groups, [&](size_t begin, size_t end) {
        for (size_t k = 0; k < targets.size(); k += 4)
            passes[std::min<size_t>(targets.size() - k, 4) - 1](level, children, targets.data() + k,
                                                                int32_t(begin), int32_t(end));
    });
    for (const record_sum_target& t : targets) mark_filled(level, t.values);
}

CacheLineKeyP BasicFact::cache_key() const {
    std::string text;
    const uint32_t dims = registry->cube->dimension_count();
    text.reserve(size_t(dims) * 2);
    for (uint32_t i = 0; i < dims; ++i) {
        text.push_back(char(i + 1));
        text.push_back(char('A' + aggregator(int32_t(i))));
    }
    return CacheLineKeyP(new CacheLineKey(source, cached, 0, std::move(text)));
}

// ---- RefFact, InfoFact, DummyFact ----------------------------------------

RefFact::RefFact(const FactDescriptor& source_fact, int32_t number)
    : FactDescriptor(source_fact.registry, number, nullptr, by_position | level_aggregated) {
    source = source_fact.fact_number;
}

double RefFact::compute(const DPoint& point) {
    return fact(source).value(point);
}

CacheLineKeyP InfoFact::cache_key() const {
    return CacheLineKeyP(new CacheLineKey(-1, flags & span_mode, int8_t(kind)));
}

DummyFact::DummyFact(const FactDescriptor& replaced)
    : InfoFact(replaced.registry, replaced.fact_number, nullptr, failed | by_position) {
    dependents = replaced.dependents;
    dependents_closure_ = replaced.dependents_closure_;
}

} // namespace PXOLAP
