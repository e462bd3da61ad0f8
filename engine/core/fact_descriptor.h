// Fact descriptors: the numbered facts (measures) of a cube's registry, each
// computing its value at any point of a permutation's group hierarchy, with
// per-level caching. This header has the common base and the basic kinds:
// BasicFact (one fact column of the cube, aggregated per dimension),
// RefFact (another fact's value), and the InfoFact kinds that depend on no
// fact, among them DummyFact, the placeholder of a removed fact that others
// still use. The derived kinds are in derived_facts.h.
//
// A descriptor is held by its registry's slot (and by callers for the
// length of a call); fact sets and caches hold fact numbers. Descriptors
// must not outlive their registry.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/bitarray.h"
#include "common/refcount.h"
#include "common/smart_ptr.h"
#include "engine/core/cache_line_key.h"
#include "engine/core/dimension.h"
#include "engine/core/fact_algorithm.h"

namespace PXOLAP {

class DPoint;
class FactsRegistry;
class Permutation;

// The value of a fact without a valid definition: the calculator's error
// value with code 0x7FFFFFFF.
double failed_fact_value() noexcept;

class FactDescriptor : public vorn::PRefCounted {
public:
    static constexpr int32_t max_facts = 255;

    // Flag bits.
    static constexpr uint32_t cached = 0x001;
    // Rank facts: ranks counted from the largest value.
    static constexpr uint32_t descending = 0x002;
    // Modified and count facts: how far below a point their values are
    // taken.
    static constexpr uint32_t span_mode = 0x00C;
    static constexpr uint32_t span_leaves = 0x0;
    static constexpr uint32_t span_children = 0x4;
    static constexpr uint32_t span_grouping_end = 0x8;
    static constexpr uint32_t span_records = 0xC;
    // Cache entries go by group position even on record-indexed levels; the
    // fact is never read from the cube's stored values.
    static constexpr uint32_t by_position = 0x100;
    static constexpr uint32_t level_aggregated = 0x200;
    // No valid definition (a placeholder, or it depends on one): the value
    // is failed_fact_value(). Set and cleared by the registry only.
    static constexpr uint32_t failed = 0x400;

    FactDescriptor(FactsRegistry* registry, int32_t number, Algorithm* algorithm, uint32_t flags) noexcept
        : flags(flags), registry(registry), fact_number(number), algorithm(algorithm) {}
    FactDescriptor(const FactDescriptor&) = delete;
    FactDescriptor& operator=(const FactDescriptor&) = delete;

    // The facts this one is computed from directly. By default its source.
    virtual std::span<const int32_t> dependencies() const { return {&source, 1}; }
    // Own evaluation cost (127 is the ceiling the totals stop at).
    virtual int32_t cost() const { return 0; }
    // The aggregator id used along dimension `dim`.
    virtual uint8_t aggregator(int32_t dim) const {
        (void)dim;
        return aggregator_id;
    }
    // The value at a point, without looking into the fact's own cache line
    // there.
    virtual double compute(const DPoint& point) = 0;
    // A new key describing what the fact computes. By default source, all
    // flags and kind.
    virtual CacheLineKeyP cache_key() const;
    // Computes, in one pass, every entry of `values` (the fact's cache line
    // at `level` of the permutation, indexed by group position) that holds
    // the not-computed marker, with the value compute gives there; with
    // `unset`, a line just allocated without values (cache_values_unset):
    // every entry, and the spare after them. False when the fact has no such
    // pass (the default), having written nothing that counts; readers then
    // compute the entries they need one by one.
    virtual bool fill_level(const Permutation& permutation, int32_t level, double* values, bool unset);

    // The value at a group point: failed_fact_value() for a failed fact;
    // computed at every call for a fact that is not cached; otherwise read
    // from the fact's cache line at the point's level (by group position, or
    // by the first record's number on a record-indexed level), computed and
    // stored while the entry holds the not-computed marker. Errors of compute
    // pass through and leave the marker in place. The point's level and
    // group must exist.
    double value(const DPoint& point);
    // Fills a line just allocated without values (cache_values_unset) at
    // `level`: in one pass when the fact has one, otherwise with the
    // not-computed marker (also when the pass throws, before the error
    // passes on).
    void fill_unset_level(const Permutation& permutation, int32_t level, double* values);

    // This fact and every fact it depends on, directly or not (255 bits),
    // computed on first request.
    const vorn::bitarray& dependency_closure();
    // Every fact that depends on this one, directly or not, not the fact
    // itself (255 bits), computed on first request.
    const vorn::bitarray& dependents_closure();
    void clear_dependency_closure() noexcept { dependency_closure_ = vorn::bitarray(); }
    void clear_dependents_closure() noexcept { dependents_closure_ = vorn::bitarray(); }

    uint32_t flags;
    // Given by the registry at registration; -1 before and for placeholders.
    int32_t cache_line = -1;
    FactsRegistry* registry;
    // The key under which the registry gave the cache line.
    CacheLineKeyP cache_key_ptr;
    int32_t fact_number;
    // For a basic fact the cube's fact column; for a derived fact the fact
    // it is computed from; else -1.
    int32_t source = -1;
    // The facts whose dependencies name this one (kept by the registry).
    std::vector<int32_t> dependents;
    vorn::bitarray dependency_closure_;
    vorn::bitarray dependents_closure_;
    // Calculated facts only.
    vorn::PTDirectSmartPtr<Algorithm> algorithm;
    // A basic fact's default aggregator; 0 for the other kinds.
    uint8_t aggregator_id = 0;
    // 0 basic, reference, calculated and placeholder facts; 1 rank; 2 count;
    // 3 to 12 modified facts (the modifier code).
    uint8_t kind = 0;

protected:
    // The descriptor of fact n in the registry (computing facts read their
    // sources through it).
    FactDescriptor& fact(int32_t n) const;
};

using FactDescriptorP = vorn::PTDirectSmartPtr<FactDescriptor>;

// One (dimension, aggregator) pair of a per-dimension aggregator list; a
// negative dimension ends the list.
struct aggregator_spec_t {
    int32_t dim;
    uint32_t aggregator;
};

// Aggregates one fact column of the cube: a group's value combines its
// children's values with the aggregator of the children's level's
// dimension. Record-indexed levels read the cube's stored values, so a
// group's value is the aggregate, level by level, of its records' values.
class BasicFact : public FactDescriptor {
public:
    static constexpr int32_t table_size = 130; // dimensions -3 to 126

    // Default aggregator `id` on every dimension, then `per_dimension` (may be null)
    // pair by pair; the record level (-2) always sums. Throws 0x10001 for
    // an id that names no aggregator, 0x40005 for a dimension above 126.
    BasicFact(FactsRegistry* registry, int32_t number, int32_t column, uint32_t id, const aggregator_spec_t* per_dimension,
              bool cached_values);

    std::span<const int32_t> dependencies() const override { return {}; }
    // 0x40005 "The number of dimension '%d' is out of range" outside -3..126.
    uint8_t aggregator(int32_t dim) const override;
    double compute(const DPoint& point) override;
    // Column, flags 1, kind 0, and per cube dimension i the characters i + 1
    // and 'A' + aggregator(i).
    CacheLineKeyP cache_key() const override;
    // Fills the levels below first, so that each group aggregates values
    // already there, in the order compute takes them.
    bool fill_level(const Permutation& permutation, int32_t level, double* values, bool unset) override;

    const aggregator_type* aggregators[table_size];

private:
    // fill_level of a summing level whose children hold stored values.
    void fill_sums_by_record(const Permutation& permutation, int32_t level, double* values, bool unset,
                             const aggregation_cursor_t& children);
};

// The value of another fact at the same point.
class RefFact : public FactDescriptor {
public:
    RefFact(const FactDescriptor& source, int32_t number);
    double compute(const DPoint& point) override;
};

// Facts that depend on no fact; key: source -1, flags & 0xC, kind.
class InfoFact : public FactDescriptor {
public:
    using FactDescriptor::FactDescriptor;
    std::span<const int32_t> dependencies() const override { return {}; }
    CacheLineKeyP cache_key() const override;
};

// The placeholder of a fact that is removed or replaced while others use
// it: failed, with the replaced fact's number, dependents and dependents
// closure.
class DummyFact : public InfoFact {
public:
    explicit DummyFact(const FactDescriptor& replaced);
    double compute(const DPoint&) override { return 0.0; }
};

// The children of group g of levels[i] of a permutation: first child and
// count in levels[i + 1].
struct child_range_t {
    int32_t first;
    int32_t count;
};
inline child_range_t child_range(const Dimension* level, int32_t g) noexcept {
    const GroupHeader* h = level->group_data->begin;
    const int32_t f = h[g].child;
    if (f > 0) return {f - 1, (h[g + 1].child < 0 ? -h[g + 1].child : h[g + 1].child) - f};
    const int32_t first = -f - 1;
    const int32_t c = level[1].group_data->begin[first].child;
    return {first, (c < 0 ? -c : c) - 1};
}

} // namespace PXOLAP
