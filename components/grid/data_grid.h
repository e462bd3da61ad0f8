// The data area of a pivot grid: a child grid control that owns scrolling,
// the current cell, keyboard navigation and the mouse over the data cells,
// while the pivot grid measures its columns and draws every cell from its
// cell cache. It has no fixed cells, no border and no scroll bars of its
// own; the pivot grid places it on its data area and keeps its counts and
// first cells in step with its axes.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "platform/ui/grids.h"

namespace Quorvelcube {

class TQuorvelGrid;

class TOLAPDataGrid : public vcl::TCCustomGrid {
    VCL_CLASS(TOLAPDataGrid, vcl::TCCustomGrid)
public:
    // Owned and parented by the pivot grid.
    explicit TOLAPDataGrid(TQuorvelGrid* grid);

    TQuorvelGrid* grid() const noexcept { return grid_; }

protected:
    // The pivot grid's column width.
    int32_t GetColWidths(int col) const override;
    void DrawCell(int32_t col, int32_t row, const vcl::TRect& rect, vcl::TGridDrawState state) override;
    void TopLeftChanged() override;

private:
    TQuorvelGrid* grid_;
};

} // namespace Quorvelcube
