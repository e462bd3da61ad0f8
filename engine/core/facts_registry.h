// The numbered facts of one hypercube and the fact sets over them.
#pragma once

#include <cstdint>
#include <vector>

#include "common/refcount.h"
#include "common/smart_ptr.h"
#include "engine/core/fact_descriptor.h"
#include "engine/core/hypercube.h"

namespace PXOLAP {

class FactSet;

class FactsRegistry : public vorn::PRefCounted {
public:
    explicit FactsRegistry(HyperCube* cube) : cube(cube) {}
    FactsRegistry(const FactsRegistry&) = delete;
    FactsRegistry& operator=(const FactsRegistry&) = delete;

    // The descriptor of fact n; null for an empty slot or a number outside
    // the slots.
    FactDescriptor* descriptor(int32_t n) const noexcept {
        return n >= 0 && size_t(n) < slots.size() ? slots[size_t(n)].get() : nullptr;
    }

    HyperCubeP cube;
    int32_t fact_count = 0;
    // Indexed by fact number; empty slots hold null.
    std::vector<vorn::PTDirectSmartPtr<FactDescriptor>> slots;
    // The fact sets over this registry, in order of creation; each set
    // enters and leaves this list itself.
    std::vector<FactSet*> fact_sets;
};

} // namespace PXOLAP
