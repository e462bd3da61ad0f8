// The fact kinds computed from other facts or from the shape of the group
// hierarchy: ModifiedFact (a modifier over a source fact's values under a
// point), CountFact (how many groups lie under a point), RankFact (the rank
// of a source fact's value among the sibling groups) and CalculatedFact (an
// Algorithm over argument facts). The registry creates them.
//
// Modified and count facts look a span below the point (flags & 0xC):
// leaves (down to the permutation's last significant level), children (one
// level, none at the last significant level), grouping end (down to the
// tuple level) or records (down to the record level: the records of the
// tuples under the point, wherever the record level keeps them).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/bitarray.h"
#include "engine/core/fact_descriptor.h"
#include "engine/core/fact_modifier.h"

namespace PXOLAP {

// How many levels below group level L of P the span mode reaches (>= 0).
int32_t span_depth(const Permutation& P, int32_t level, uint32_t mode) noexcept;

class ModifiedFact : public FactDescriptor {
public:
    // Keeps the cached bit and the span mode of flags. Throws 0x10002 for a
    // code without a modifier.
    ModifiedFact(int32_t number, const FactDescriptor& source, uint32_t code, uint32_t flags);

    int32_t cost() const override { return (flags & span_mode) == span_children ? 1 : 127; }
    double compute(const DPoint& point) override;
    // Source, flags & 0xD, modifier code.
    CacheLineKeyP cache_key() const override;

    const fact_modifier_t* modifier;
    // Bit d + 3: the source is a basic fact that sums along dimension d, so
    // that its own value at a point is the sum of its children's.
    vorn::bitarray summed_dims;
};

class CountFact : public InfoFact {
public:
    CountFact(FactsRegistry* registry, int32_t number, uint32_t mode);

    int32_t cost() const override { return (flags & span_mode) == span_children ? 1 : 127; }
    double compute(const DPoint& point) override;
};

// Ranks count from 1 among the children of the point's parent, by the
// source's values in fact order (finite values ascending, then the others),
// or from the largest with the descending flag. A rank fact keeps the
// ascending ranks of all siblings in the rank arrays of its own cache line
// once it ranked them; rank facts share a line only when they rank the
// same source, so every shared array holds ranks by the same values.
class RankFact : public FactDescriptor {
public:
    RankFact(const FactDescriptor& source, int32_t number, bool descending_order);

    double compute(const DPoint& point) override;
    // Source, the descending flag, kind 1.
    CacheLineKeyP cache_key() const override;

    // The ascending rank (from 0) of the point's group among its siblings;
    // siblings receives their number when not null.
    int32_t ascending_rank(const DPoint& point, int32_t* siblings = nullptr);
    bool is_descending() const noexcept { return (flags & descending) != 0; }
};

class CalculatedFact : public FactDescriptor {
public:
    // arguments: fact numbers, -1 (any negative number) for no fact.
    CalculatedFact(FactsRegistry* registry, int32_t number, Algorithm* algorithm, std::span<const int32_t> arguments,
                   bool cached_values);

    std::span<const int32_t> dependencies() const override { return depends_on; }
    double compute(const DPoint& point) override;
    // Source -1, flags 0x101, the algorithm, kind 0, one character per
    // argument: argument + 1 modulo 256.
    CacheLineKeyP cache_key() const override;

    std::vector<int32_t> arguments;
    std::vector<int32_t> depends_on;
    algorithm_context_t context;
};

} // namespace PXOLAP
