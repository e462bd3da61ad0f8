// A slice lays a cube's facts out on two axes and keeps the permutations of
// its drill states. This is the part that points of its permutations read:
// the axis layout and the two main permutations, one per root axis.
#pragma once

#include <cstdint>
#include <vector>

#include "common/refcount.h"
#include "common/smart_ptr.h"
#include "engine/query/permutation.h"

namespace PXOLAP {

class Slice : public vorn::PRefCounted {
public:
    // Engine axis codes.
    static constexpr uint8_t horizontal = 0;
    static constexpr uint8_t vertical = 1;

    // The main permutation for the current root axis.
    const Permutation* main_permutation() const noexcept {
        return root_axis != horizontal ? v_first.get() : h_first.get();
    }

    // Dimensions on the axes: the vertical ones, then the horizontal ones.
    std::vector<int32_t> layout;
    uint8_t root_axis = horizontal;
    // Grouped by the layout in its own order, and by the horizontal
    // dimensions first.
    vorn::PTDirectSmartPtr<Permutation> v_first;
    vorn::PTDirectSmartPtr<Permutation> h_first;
};

} // namespace PXOLAP
