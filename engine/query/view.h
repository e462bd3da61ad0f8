// A view is the two-axis table over a slice: a vertical axis over the
// slice's vertical-first permutation and a horizontal one over its
// horizontal-first permutation, display flags for the view and for each
// dimension, an optional exchange of the axes, member order by a fact, and
// single cells. The view listens to its slice and rebuilds its axes after
// every change, keeping what still applies (collapse state of unchanged
// leading levels, a sort whose point still exists).
//
// Axis codes are the slice's: 0 horizontal, 1 vertical. axes[0] is the
// physical vertical axis (the rows), axes[1] the horizontal one (the
// columns); after swap_axes they show the other slice axis.
//
// Held through PTDirectSmartPtr; it keeps its slice alive.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <vector>

#include "common/smart_ptr.h"
#include "engine/core/dpoint.h"
#include "engine/query/slice.h"
#include "engine/query/view_axis.h"

namespace PXOLAP {

class View : public Slice::Client, public Rectangular {
public:
    // One cell: its point in the slice's permutation of the cell's drill
    // state (a free point when no record has its coordinates). The cell
    // keeps that permutation and the slice alive, so its point stays
    // readable after later slice changes (it then shows the old state).
    struct Cell {
        View* view;
        DPoint point;
        int32_t column;
        int32_t row;
        Slice::PermutationP permutation;
        SliceP slice;
    };

    // Axes over the first v_levels vertical and h_levels horizontal
    // dimensions (a negative count opens them all). Links the view at the
    // front of the slice's client ring.
    View(Slice* slice, uint32_t v_levels, uint32_t h_levels);
    ~View() override;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    void notify(Slice* source, int32_t code) override;

    // Orders the members of axis `axis` by fact `fact` at the coordinates
    // (per level) of the other axis; fact -1 cancels the order of that
    // axis. Throws 0x2000c "The sort point coordinates are invalid",
    // 0x2000d "Attempt to sort by rank athwart the main axis" and 0x40004
    // for a fact the registry does not have; nothing changes then. A
    // temporary fact made for the ordering is removed on every exit.
    void sort(uint8_t axis, int32_t fact, std::span<const int32_t> coordinates);

    // Throws 0x4000b "Cell coordinates (%d, %d) is out of range".
    Cell cell(int32_t column, int32_t row);

    uint32_t set_flags(uint32_t bits, bool on);
    // 0 for a number outside the cube's dimensions of the slice.
    uint32_t dim_flags(int32_t dim) const noexcept;
    uint32_t set_dim_flags(int32_t dim, uint32_t bits, bool on);
    // Returns the previous exchanged state.
    bool swap_axes();

    // The physical axis showing slice axis code c.
    ViewAxis& axis(uint8_t code) const noexcept { return *axes[code == Slice::horizontal ? 1 : 0]; }

    SliceP slice;
    int32_t v_levels;
    int32_t h_levels;
    vorn::PTSafePtr<ViewAxis> axes[2];
    std::vector<uint32_t> dim_flag_words;
    uint32_t flags = 0;
    int32_t change_count = 0;
    bool swapped = false;

private:
    // The slice axis that physical code c shows.
    uint8_t slice_axis(uint8_t c) const noexcept { return swapped ? uint8_t(1 - c) : c; }
    Permutation* end_permutation(uint8_t slice_code) const noexcept {
        return slice_code == Slice::vertical ? slice->v_first.get() : slice->h_first.get();
    }
    void update_axis(uint8_t c, const std::vector<int32_t>& other_old, int32_t code);
    void order(uint8_t c, std::span<const int32_t> coordinates, int32_t fact);
};

using ViewP = vorn::PTDirectSmartPtr<View>;

// "<View: rows x columns VDims=.. HDims=..>" and a line end.
std::ostream& print_view(std::ostream& out, View& view);

} // namespace PXOLAP
