/*
 * Converts between grid columns and pairs of view column and visible fact. The fact's position and
 * the number of visible facts give the grid column, and division by that number gives the view
 * column back, so both directions depend on which facts are visible at the time of the call.
 * Coordinates are stored unchecked and tested on use.
 */
#include "components/grid/grid_cell.h"

#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "components/views/view_fields.h"

namespace Quorvelcube {

using namespace Quorvelenums;

TGridCell::TGridCell(TQuorvelGrid* grid, const TViewCell& cell, TViewFact* fact)
    : grid_ref(grid), col(cell.col), row(cell.row) {
    if (!fact) NullArgument();
    TGridView* view = get_grid()->get_view();
    if (!fact->get_visible() || fact->GetSafeSite<TQuorvelView>() != view)
        throw EOLAPStateError(ERR_V_FACT_INVISIBLE, {fact->FieldName()});
    TViewFacts* facts = view->get_facts();
    facts->sync_counts();
    const int32_t k = facts->visible_count();
    // The check above ensures the fact is in the list. Top, second of three, in view column 1
    // gives 1 + 1 × 3 = 4.
    int32_t p = k - 1;
    while (p >= 0 && facts->get_visible_item(p) != fact) --p;
    col = p + cell.col * k;
}

bool TGridCell::IsValidCoordinates() const {
    TQuorvelGrid* grid = get_grid();
    if (!grid->get_view()->get_active()) return false;
    return col >= 0 && col < grid->get_axis(da_horizontal).get_length() && row >= 0 &&
           row < grid->get_axis(da_vertical).get_length();
}

TViewFact* TGridCell::get_fact() const {
    TQuorvelGrid* grid = get_grid();
    TViewFact* fact = grid->GetFactAtNdx(col);
    if (!fact) throw EOLAPStateError(ERR_G_NO_VISIBLE_FACTS);
    // Needed although a fact was found, because the lookup wraps and finds one past the last
    // column too.
    CheckRange(col, 0, grid->get_axis(da_horizontal).get_length() - 1, ERR_G_COL_RANGE);
    return fact;
}

int32_t TGridCell::get_view_col() const {
    return col / get_grid()->get_axis(da_horizontal).get_cells_per_section();
}

TViewCell::TViewCell(const TGridCell& cell)
    : view_ref(cell.get_grid()->get_view()), col(cell.get_view_col()), row(cell.row) {}

bool operator==(const TGridCell& a, const TGridCell& b) {
    if (&a == &b) return true;
    TQuorvelGrid* grid = a.grid_ref.get();
    // Without this, cells of two destroyed grids would match, both references being null.
    if (!grid) return false;
    return grid == b.grid_ref.get() && a.col == b.col && a.row == b.row;
}

} // namespace Quorvelcube
