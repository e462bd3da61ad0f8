// Cells of a pivot grid. The grid's columns lay the
// view's columns out fact by fact: grid column = view column × k + the
// fact's position among the view's visible facts, k being the number of
// visible facts (at least 1); a grid row is a view row. A grid cell holds a
// weak reference to its grid; once the grid is destroyed every operation
// raises EDeletedObject and a cell equals only itself.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "components/foundation/quorvel_enums.h"
#include "components/foundation/weak_ref.h"
#include "components/grid/quorvel_grid.h"
#include "components/views/view_cell.h"

namespace Quorvelcube {

class TGridCell {
public:
    TGridCell(TQuorvelGrid* grid, int32_t col, int32_t row) : grid_ref(grid), col(col), row(row) {}
    // The grid cell showing fact in the view cell: 21 for a null fact,
    // EOLAPStateError 284 for a fact that is invisible or not of the grid's
    // view.
    TGridCell(TQuorvelGrid* grid, const TViewCell& cell, TViewFact* fact);

    // EDeletedObject once the grid is gone.
    TQuorvelGrid* get_grid() const { return grid_ref.checked(); }
    // Active view and both coordinates inside the grid's axes; raises only
    // for a destroyed grid.
    bool IsValidCoordinates() const;
    // The fact of the cell's column: 295 without visible facts, then
    // EOLAPOutOfRange 291 for a column past the horizontal axis.
    TViewFact* get_fact() const;
    int32_t get_view_col() const;
    TViewCell view_cell() const { return TViewCell(*this); }

    TQuorvelDatapoint get_datapoint() const { return view_cell().get_datapoint(); }
    TCalcResult get_value() const { return view_cell().get_value(get_fact()); }
    std::string get_display_text() const { return view_cell().get_display_text(get_fact()); }
    Quorvelenums::TDatapointCategory get_cell_type() const { return view_cell().get_cell_type(); }

    TWeakReference<TQuorvelGrid> grid_ref;
    int32_t col;
    int32_t row;
};

bool operator==(const TGridCell& a, const TGridCell& b);

} // namespace Quorvelcube
