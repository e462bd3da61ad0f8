// The two mechanisms every fact is computed on:
//
// - the aggregators (sum, minimum, maximum, last value) with which a basic
//   fact combines the values of a group's children, reading them through an
//   aggregation cursor that walks consecutive groups of one level;
// - Algorithm and its evaluation context, through which a calculated fact
//   computes its value from other facts (the formula facts, the average by
//   record count of the cube component, the sort substitute of the views).
#pragma once

#include <cstdint>
#include <optional>

#include "common/refcount.h"
#include "engine/core/dimension.h"
#include "engine/core/dpoint.h"

namespace PXOLAP {

class FactDescriptor;

// The values match the component layer's fact aggregators; 0 (none) names
// no aggregator.
using aggregator_id_t = uint8_t;
inline constexpr aggregator_id_t fa_NONE = 0;
inline constexpr aggregator_id_t fa_SUM = 1;
inline constexpr aggregator_id_t fa_MIN = 2;
inline constexpr aggregator_id_t fa_MAX = 3;
inline constexpr aggregator_id_t fa_LAST = 4;

// Reads the values of one fact at consecutive groups of one level of a
// permutation, starting at `position`. Lives on the caller's stack; the
// value source is chosen once, at construction:
// - computed: the fact's compute at each group, nothing stored;
// - cached by position: entry p of the fact's cache line at the level,
//   computed and stored first when it holds the not-computed marker;
// - cached by record: the entry of the record number of the group's first
//   record, returned as it is (the level is record-indexed, and the line
//   holds stored values);
// - listed: entry p of an array of values the caller has gathered (records
//   that are not consecutive in their level), returned as it is.
class aggregation_cursor_t {
public:
    enum kind_t : uint8_t { computed, cached_by_position, cached_by_record, listed };

    // Over `fact` at group `position` of `level` (-1 the root) of
    // `permutation`: cached when the fact has the cached flag and its line
    // at that level has (or may allocate) values, by record when the level's
    // fact data is record-indexed and the fact is not cached by position.
    aggregation_cursor_t(FactDescriptor& fact, const Permutation& permutation, int32_t level, int32_t position);

    // The value of the group at the position, and at position + i; the
    // cursor does not move.
    double current() { return value_at(position); }
    double at(int32_t i) { return value_at(position + i); }
    void advance(int32_t n = 1) noexcept { position += n; }

    // Calls f with a callable that gives the value at an absolute group
    // position, specialised for the cursor's source, so that loops over
    // many values test the source once.
    template <class F> double visit(F&& f) {
        switch (kind) {
        case cached_by_record:
            if (cells) return f([this](int32_t p) { return values[cells[headers[p].start].start]; });
            return f([this](int32_t p) { return values[headers[p].start]; });
        case cached_by_position:
            return f([this](int32_t p) {
                const double v = values[p];
                return is_not_computed(v) ? fill(p) : v;
            });
        case listed:
            return f([this](int32_t p) { return values[p]; });
        case computed:
            break;
        }
        return f([this](int32_t p) { return compute_at(p); });
    }

    double value_at(int32_t p);

    FactDescriptor* fact;
    const Permutation* permutation;
    int32_t level;
    int32_t position;
    // The fact's line values at the level, or the listed values; null when
    // computed.
    double* values = nullptr;
    // By record: the level's headers, and the tuple level's when the
    // level's start words number tuples rather than records.
    const GroupHeader* headers = nullptr;
    const GroupHeader* cells = nullptr;
    kind_t kind = computed;

private:
    double compute_at(int32_t p);
    double fill(int32_t p);

    // The point handed to compute, made on first use: reading stored values
    // needs none.
    std::optional<DPoint> point_;
};

// An entry of the aggregator table: routine (cursor, count) over count
// consecutive groups from the cursor position (count >= 0).
struct aggregator_type {
    aggregator_id_t id;
    double (*routine)(aggregation_cursor_t& cursor, int32_t count);
};

// The table entry of an aggregator; 0x10001 "Illegal aggregator id '%d'"
// (olap_error<std::invalid_argument>) for an id that names none.
const aggregator_type* find_aggregator(uint32_t id);

class algorithm_context_t;

// The algorithm of calculated facts. Two calculated facts share a cache
// line when their algorithms are equal and their arguments the same, so an
// algorithm whose instances compute different things overrides hash and
// equals.
class Algorithm : public vorn::PRefCounted {
public:
    // By default the hash of the dynamic type's name.
    virtual uint32_t hash() const;
    // By default: the same dynamic type.
    virtual bool equals(const Algorithm& other) const;
    // The value at the context's current point.
    virtual double compute(algorithm_context_t& context) = 0;
};

// The evaluation context of an algorithm: the point at which the value is
// wanted, in a window of one point per level (entry = level + 3, levels -3
// to 126). The filled entries form one chain, each the parent of the one
// below it. The owner resets the window for every computation; it then
// grows only through extend_chain.
class algorithm_context_t {
public:
    static constexpr int32_t window_size = 130;

    // No current point, an empty window. The argument range stays the
    // owner's.
    algorithm_context_t(const int32_t* args_begin, const int32_t* args_end, int32_t owner) noexcept
        : owner(owner), args_begin(args_begin), args_end(args_end) {}
    algorithm_context_t(const algorithm_context_t&) = delete;
    algorithm_context_t& operator=(const algorithm_context_t&) = delete;

    // The window entry of a level.
    DPoint* entry(int32_t level) noexcept { return window + (level + 3); }
    // Fills the window with `point` alone and makes it the current point.
    void reset(const DPoint& point) noexcept;

    DPoint* current = nullptr;
    // The fact the context computes; -1 for none.
    int32_t owner;
    const int32_t* args_begin;
    const int32_t* args_end;
    DPoint* top = nullptr;
    DPoint* bottom = nullptr;
    DPoint window[window_size];
};

// Extends the context's window up to `target`: towards the root with the
// parents of the top point, downwards with first children of the bottom
// point. Requires a filled window and a target outside it.
void extend_chain(algorithm_context_t& context, DPoint* target);

// 0x40008 "The algorithm argument number '%u' is out of range".
[[noreturn]] void throw_algorithm_argument_out_of_range(uint32_t n);

} // namespace PXOLAP
