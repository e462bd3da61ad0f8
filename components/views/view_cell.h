// Cells of a view: a column on the view's horizontal axis and a row on its
// vertical axis, held with a weak reference to the view. A cell gives its
// data point, the value of a fact in it, the text to show for that value
// and its category. Once the view is destroyed every operation raises
// EDeletedObject, and a cell equals only itself.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "components/foundation/weak_ref.h"
#include "components/views/quorvel_datapoint.h"
#include "components/views/quorvel_view.h"
#include "engine/query/view.h"
#include "platform/ui/controls.h"

namespace Quorvelcube {

class TGridCell;

class TViewCell {
public:
    // A null view gives a cell whose view reads as destroyed.
    TViewCell(TQuorvelView* view, int32_t col, int32_t row) : view_ref(view), col(col), row(row) {}
    // The view cell under a grid cell: the grid's view, the grid cell's view
    // column and its row (components/grid/grid_cell.h).
    explicit TViewCell(const TGridCell& cell);

    // EDeletedObject once the view is gone.
    TQuorvelView* get_view() const { return view_ref.checked(); }
    // Active view and both coordinates inside its axes; raises only for a
    // destroyed view.
    bool IsValidCoordinates() const;
    // The fact when it belongs to this cell's view: 21 for null, 40 outside
    // any collection, EOLAPValueError 25 for another view's fact.
    TViewFact* ensure_fact(TViewFact* fact) const;
    // 275 while inactive, EOLAPOutOfRange 279 outside the view.
    TQuorvelDatapoint get_datapoint() const;
    // The fact's value here (a finite value times its ScaleFactor); 285 for
    // a fact without engine fact.
    TCalcResult get_value(TViewFact* fact) const;
    // The status text of the fact's effective stylesheet for a value that
    // is not a number; otherwise the value formatted with the Format of the
    // fact's style for this cell.
    std::string get_display_text(TViewFact* fact) const;
    // The same for a value of the fact already computed here.
    std::string display_text(TViewFact* fact, const TCalcResult& value) const;
    Quorvelenums::TDatapointCategory get_cell_type() const;

    TWeakReference<TQuorvelView> view_ref;
    int32_t col;
    int32_t row;

private:
    PXOLAP::View::Cell engine_cell() const;
};

bool operator==(const TViewCell& a, const TViewCell& b);

// Whether a control may take the input focus: it exists, has a window and
// is enabled and visible (a headless control without a window never does).
inline bool can_take_focus(const vcl::TWinControl* control) noexcept {
    return control && control->HandleAllocated() && control->Enabled() && control->Visible();
}

} // namespace Quorvelcube
