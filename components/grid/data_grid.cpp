#include "components/grid/data_grid.h"

#include "components/grid/quorvel_grid.h"

namespace Quorvelcube {

TOLAPDataGrid::TOLAPDataGrid(TQuorvelGrid* grid) : vcl::TCCustomGrid(grid), grid_(grid) {
    vcl::TGridOptions options = Options();
    options.Exclude(vcl::goRangeSelect);
    options.Exclude(vcl::goTabs);
    SetOptions(options);
    SetBorderStyle(vcl::bsNone);
    SetScrollBars(vcl::ssNone);
    SetFixedCols(0);
    SetFixedRows(0);
}

int32_t TOLAPDataGrid::GetColWidths(int col) const {
    return grid_->GetColWidth(col);
}

void TOLAPDataGrid::DrawCell(int32_t, int32_t, const vcl::TRect&, vcl::TGridDrawState) {}

void TOLAPDataGrid::TopLeftChanged() {
    grid_->TopLeftModified(LeftCol(), TopRow());
    inherited::TopLeftChanged();
}

} // namespace Quorvelcube
