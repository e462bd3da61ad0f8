// The common part of every fact: what a permutation needs to give the fact
// a cache line at each of its levels, and the computation at a point.
#pragma once

#include <cstdint>

#include "common/refcount.h"

namespace PXOLAP {

class DPoint;
class FactsRegistry;

class FactDescriptor : public vorn::PRefCounted {
public:
    // Flag bits.
    static constexpr uint32_t cached = 0x001;
    // Cache entries go by group position even on record-indexed levels; the
    // fact is never read from the cube's stored values.
    static constexpr uint32_t by_position = 0x100;
    static constexpr uint32_t level_aggregated = 0x200;
    static constexpr uint32_t failed = 0x400;

    FactDescriptor(FactsRegistry* registry, int32_t number, uint32_t flags) noexcept
        : flags(flags), registry(registry), fact_number(number) {}
    FactDescriptor(const FactDescriptor&) = delete;
    FactDescriptor& operator=(const FactDescriptor&) = delete;

    // The aggregator id used along cube dimension `dim`.
    virtual uint8_t aggregator(int32_t dim) const {
        (void)dim;
        return aggregator_id;
    }
    // The value at a point, without looking into the fact's own cache line
    // there.
    virtual double compute(const DPoint& point) = 0;

    uint32_t flags;
    // Given by the registry; -1 for none.
    int32_t cache_line = -1;
    FactsRegistry* registry;
    int32_t fact_number;
    // For a basic fact the cube's fact column; for a derived fact the fact
    // it is computed from; else -1.
    int32_t source = -1;
    uint8_t aggregator_id = 0;
    uint8_t kind = 0;
};

} // namespace PXOLAP
