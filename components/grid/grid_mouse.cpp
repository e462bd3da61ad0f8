/*
 * Turns mouse input into column sizing, expanding and collapsing, click events and the dragging of
 * dimension items that pivots the view. The mouse handlers first store the point in mouse_point_,
 * in grid client coordinates, and the later hit tests read it from there. A drag is armed by
 * do_dimtitle_mousedown, begins in drag_item_move and, when dropped on the grid, runs through
 * DragDrop and make_permutation to Permute, which moves the slice dimension. drag_object_ exists
 * while such a drag is under way, and drag_marked_ remembers whose item is drawn as dragged. The
 * remaining methods scroll, sort and set the current cell through the axes, the view and the data
 * grid.
 */
#include <algorithm>
#include <cstdlib>

#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "components/foundation/quorvel_struct.h"
#include "components/grid/data_grid.h"
#include "components/grid/grid_cell.h"
#include "components/grid/grid_filter_items.h"
#include "components/grid/quorvel_grid.h"
#include "components/views/quorvel_slice.h"

namespace Quorvelcube {

using namespace Quorvelenums;
using vcl::TPoint;
using vcl::TRect;

namespace {

// Null stands both for a missing dimension and for one whose parent item is not a slice dimension;
// callers test the result instead of the argument.
TSliceDim* slice_dim_of(TViewDim* dim) {
    return dim ? dynamic_cast<TSliceDim*>(dim->get_parent_item()) : nullptr;
}

} // namespace

// ---- mouse ----

void TQuorvelGrid::update_mouse_state(vcl::TObject* sender, int x, int y, vcl::TShiftState shift) {
    // Coordinates from a child control count from its own corner, so they go through the screen to
    // the grid: x 5 in an item at 60 becomes 65.
    TPoint p{x, y};
    if (auto* control = dynamic_cast<vcl::TControl*>(sender); control && control != this)
        p = ScreenToClient(control->ClientToScreen(p));
    mouse_point_ = p;
    mouse_shift_ = shift;
}

// True means the press is used up, and MouseDown then skips the inherited handling.
bool TQuorvelGrid::mouse_down(vcl::TObject* sender, vcl::TMouseButton button, vcl::TShiftState shift, int x,
                              int y) {
    update_mouse_state(sender, x, y, shift);
    if (button != vcl::mbLeft || shift.Contains(vcl::ssDouble) || shift.Contains(vcl::ssRight) ||
        shift.Contains(vcl::ssMiddle)) {
        // Another button or a double click breaks off a sizing in progress.
        cancel_sizing();
        return false;
    }
    // A press during a running operation neither restarts nor ends it.
    if (grid_state_ != gsNone) return false;
    TGridHit hit;
    const int32_t state = CalcGridState(mouse_point_.X, mouse_point_.Y, hit);
    const bool own = sender == this;
    switch (state) {
    case gsColumnEdge:
        start_sizing(mouse_point_);
        // When the press came from a child control, the grid takes the capture so that the moves
        // and the release reach it even outside that child.
        if (!own) SetMouseCapture(true);
        return true;
    case gsExpandButton:
        if (!own) break;
        if (shift.Contains(vcl::ssCtrl)) {
            // The whole dimension follows the member clicked: expanded when
            // it was collapsed at that level, collapsed otherwise.
            TGridAxis& axis = get_axis(hit.axis);
            const TViewAxisSection section = axis.GetViewSection(hit.cell);
            // A section collapsed at level 1 counts as collapsed for a click at level 1 or deeper,
            // so the dimension expands; a click at level 0 finds 1 <= 0 false and collapses that
            // level.
            const bool collapsed = section.get_collapsed() && section.get_drill_down_level() <= hit.level;
            axis.get_view_axis()->get_dims(hit.level)->Collapse(!collapsed, false);
        } else {
            get_axis(hit.axis).GetViewSection(hit.cell).collapse(hit.level, 0);
        }
        break;
    case gsContinued:
        // The click brings the start of the member that the symbol belongs to into view.
        if (own) ScrollAxis({hit.level, hit.cell, hit.axis});
        break;
    default:
        // The corner between the scroll bars would open the info link; this
        // build has none and never starts a program for it.
        break;
    }
    // Expanding and scrolling end here as well, so the inherited press handling still follows
    // them.
    return false;
}

bool TQuorvelGrid::mouse_move(vcl::TObject* sender, vcl::TShiftState shift, int x, int y) {
    update_mouse_state(sender, x, y, shift);
    // Without a sizing the move may belong to an item being dragged. Another sender casts to null,
    // which drag_item_move answers with false.
    if (grid_state_ == gsNone) return drag_item_move(dynamic_cast<TDimFilterItem*>(sender));
    do_sizing(mouse_point_.X);
    return true;
}

bool TQuorvelGrid::mouse_up(vcl::TObject* sender, vcl::TMouseButton, vcl::TShiftState shift, int x, int y) {
    update_mouse_state(sender, x, y, shift);
    // The capture is given back before the state is looked at, so it does not outlast the button
    // whichever branch follows.
    if (MouseCapture()) SetMouseCapture(false);
    if (grid_state_ == gsNone) return drag_item_end(dynamic_cast<TDimFilterItem*>(sender));
    return end_sizing();
}

// ---- the drag of an item ----
//
// What the class library's drag machinery does for a drag begun with a
// threshold: the drag starts once the mouse moved that far from the press,
// the control under the mouse is asked whether it takes the dragged item,
// and the release drops it there or ends the drag (a press released
// without a drag counts as a click of the item).

vcl::TControl* TQuorvelGrid::drag_target(TPoint point, TPoint& at) {
    // Finds the control under the point and sets at relative to it. The items come first, the last
    // dimension before earlier ones where they overlap, then the data grid; the grid itself is the
    // fallback, so the result is not null.
    TViewDims* dims = get_view()->get_dims();
    for (int i = dims->Count() - 1; i >= 0; --i) {
        TGridDimItem* item = dim_item(dims->Items(i));
        vcl::TControl* control = item ? item->item_control() : nullptr;
        if (control && control->Visible() && vcl::PtInRect(control->BoundsRect(), point)) {
            at = {point.X - control->Left(), point.Y - control->Top()};
            return control;
        }
    }
    if (data_grid_->Visible() && vcl::PtInRect(data_grid_->BoundsRect(), point)) {
        at = {point.X - data_grid_->Left(), point.Y - data_grid_->Top()};
        return data_grid_;
    }
    at = point;
    return this;
}

bool TQuorvelGrid::drag_item_move(TDimFilterItem* item) {
    if (!item || !item->Dragging()) return false;
    // Starting the drag can run code that frees the item, so it is checked again before going on.
    const TWeakReference<TFilterBar> alive(item);
    // No drag object, or one made for another item, means that this item's drag has not begun yet.
    if (!drag_object_ || drag_object_->Control() != item) {
        // The drag begins once either direction reaches 2 pixels: from a press at (10, 10), (11,
        // 11) still waits and (12, 10) starts it. The waiting move counts as handled.
        if (std::abs(mouse_point_.X - drag_press_.X) < 2 && std::abs(mouse_point_.Y - drag_press_.Y) < 2)
            return true;
        vcl::TDragObject* object = nullptr;
        item->DoStartDrag(object);
        // start_permutate is what fills drag_object_; without it there is nothing to offer to a
        // target.
        if (!alive.get() || !drag_object_) return true;
    }
    TPoint at;
    vcl::TControl* target = drag_target(mouse_point_, at);
    // The answer is not used during a move. The call matters for its effect: on the grid it
    // reaches can_permutate, which refreshes the drag mark.
    bool accept = false;
    target->DragOver(drag_object_.get(), at.X, at.Y, vcl::dsDragMove, accept);
    return true;
}

bool TQuorvelGrid::drag_item_end(TDimFilterItem* item) {
    if (!item || !item->Dragging()) return false;
    if (drag_object_ && drag_object_->Control() == item) {
        TPoint at;
        vcl::TControl* target = drag_target(mouse_point_, at);
        // The target is asked again at the point of release, because the last move may have been
        // over another place.
        bool accept = false;
        target->DragOver(drag_object_.get(), at.X, at.Y, vcl::dsDragMove, accept);
        // The drag object is tested again since DragOver may have ended the drag.
        if (accept && drag_object_) {
            // On the grid this leads to make_permutation, which ends the drag itself, so EndDrag
            // below is skipped.
            target->DragDrop(drag_object_.get(), at.X, at.Y);
            return true;
        }
    }
    // Reached when the target refused the item or when the press never became a drag.
    item->EndDrag(false);
    return true;
}

void TQuorvelGrid::MouseDown(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) {
    if (!mouse_down(this, button, shift, x, y)) inherited::MouseDown(button, shift, x, y);
}

void TQuorvelGrid::MouseMove(vcl::TShiftState shift, int x, int y) {
    if (!mouse_move(this, shift, x, y)) inherited::MouseMove(shift, x, y);
}

void TQuorvelGrid::MouseUp(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) {
    if (!mouse_up(this, button, shift, x, y)) inherited::MouseUp(button, shift, x, y);
}

// ---- dimension titles and pivoting ----

TViewDim* TQuorvelGrid::dim_of_control(vcl::TObject* control) {
    // Compares the control with the item of each dimension; a control that belongs to none of them
    // gives null.
    if (!control) return nullptr;
    TViewDims* dims = get_view()->get_dims();
    for (int i = 0; i < dims->Count(); ++i) {
        TViewDim* dim = dims->Items(i);
        TGridDimItem* item = dim_item(dim);
        if (item && item->item_control() == control) return dim;
    }
    return nullptr;
}

bool TQuorvelGrid::do_dimtitle_mousedown(TViewDim* dim, vcl::TMouseButton button, vcl::TShiftState shift,
                                         int x, int y) {
    // Arms a drag without starting it; true tells the caller that the press now belongs to the
    // drag.
    TGridDimItem* item = dim ? dim_item(dim) : nullptr;
    vcl::TControl* control = item ? item->item_control() : nullptr;
    if (!control || button != vcl::mbLeft) return false;
    vcl::TShiftState others = shift;
    // The pressed button is itself part of the shift state, so it is removed first; whatever is
    // left, such as Ctrl or another button, rules the drag out.
    others.Exclude(vcl::ssLeft);
    if (!others.Empty() || !AllowPivot()) return false;
    const TPoint p = ScreenToClient(control->ClientToScreen({x, y}));
    // A press on a column edge is meant for sizing, even where an item covers the edge.
    if (CalcGridState(p.X, p.Y) == gsColumnEdge) return false;
    if (p.X >= ClientWidth() - (hscroll_height() - 1) || p.Y >= ClientHeight() - (vscroll_width() - 1))
        return false;
    control->ControlState.Exclude(vcl::csLButtonDown);
    // Not immediate, with a threshold of 2 pixels, the same distance that drag_item_move tests.
    control->BeginDrag(false, 2);
    // Kept in grid coordinates, so that it can be compared with mouse_point_ directly.
    drag_press_ = p;
    return true;
}

void TQuorvelGrid::do_dimtitle_click(TViewDim* dim, bool double_click) {
    TDimEvent& handler = double_click ? OnDimTitleDblClick : OnDimTitleClick;
    if (handler) handler(this, dim);
}

void TQuorvelGrid::start_permutate(TDimFilterItem* item, vcl::TDragObject*& object) {
    // The grid owns the drag object and hands out a plain pointer, which is valid until
    // end_permutate or the next start.
    drag_object_.reset(vcl::Create<TQuorvelDragObject>(item));
    object = drag_object_.get();
}

void TQuorvelGrid::end_permutate(TDimFilterItem*) {
    // From here on get_drag_dim gives null, so the position and permission checks refuse until
    // another drag starts.
    drag_object_.reset();
    reset_dragging();
}

TDimFilterItem* TQuorvelGrid::get_drag_dim() const {
    return drag_object_ ? dynamic_cast<TDimFilterItem*>(drag_object_->Control()) : nullptr;
}

bool TQuorvelGrid::get_move_position(vcl::TObject* target, vcl::TObject* source, int x, int y,
                                     move_pos_t& pos) {
    // Reset first, so a caller that gets false finds da_invisible and position -1 rather than
    // leftovers.
    pos = move_pos_t{da_invisible, -1, false, false};
    TGridView* view = get_view();
    // Drops are judged only for the drag that this grid started, and only while a slice is
    // present.
    if (!view->get_slice() || !drag_object_ || source != drag_object_.get() || !get_drag_dim() || !target)
        return false;
    TViewDims* dims = view->get_dims();
    TPoint p{x, y};
    // With no dimension on the rows there is no row item to drop beside, so the point over the
    // data grid is translated and tested against the grid's own zones.
    if (target == data_grid_ && dims->GetAxisWidth(da_vertical) == 0) {
        p = ScreenToClient(data_grid_->ClientToScreen(p));
        target = this;
    }
    TDimAxis axis = da_invisible;
    int32_t position = -1;
    bool after = false;
    if (target == this) {
        const TFrameRects& f = CalcFrames();
        // The column zone is as high as the column titles, or the row titles when the columns have
        // none, or 9 pixels when neither axis has a dimension, so that an empty axis can still be
        // hit.
        const int32_t title = dims->GetAxisWidth(da_horizontal) > 0 ? get_element(1)->get_height()
                              : dims->GetAxisWidth(da_vertical) > 0 ? get_element(0)->get_height()
                                                                    : 9;
        const TRect top{f[TFrameRects::frTopBand].Left, f[TFrameRects::frTopBand].Top,
                        f[TFrameRects::frDataArea].Right, f[TFrameRects::frTopBand].Top + title};
        TRect bar = f[TFrameRects::frOutsideBar];
        // The facts list takes the left end of the bar, so the drop zone starts 5 pixels behind
        // its width.
        if (vcl::TControl* list = facts_list_control(); list && is_facts_list_visible())
            bar.Left = list->Width() + 5;
        bar.Bottom -= 2;
        const TRect left{f[TFrameRects::frDataArea].Left - 5, top.Bottom, 9,
                         f[TFrameRects::frDataArea].Bottom};
        // The zones are tried in this order, and the first that contains the point wins. They name
        // an axis without a place on it, so position stays -1.
        if (vcl::PtInRect(top, p))
            axis = da_horizontal;
        else if (AllowDimOutside() && vcl::PtInRect(bar, p))
            axis = da_outside;
        else if (dims->GetAxisWidth(da_vertical) == 0 && vcl::PtInRect(left, p))
            axis = da_vertical;
    } else if (auto* control = dynamic_cast<vcl::TControl*>(target)) {
        TViewDim* dim = dim_of_control(control);
        TSliceDim* slice_dim = slice_dim_of(dim);
        if (!slice_dim) return false;
        axis = dim->get_axis();
        position = slice_dim->get_position();
        // The right half of an item means behind it: at a width of 60, x 31 gives true and x 30
        // gives false.
        after = control->Width() / 2 < x;
    }
    // Up to here the axis is the one seen on screen; on a transposed view the slice holds the
    // opposite one.
    if (view->Transposed()) axis = GetOppositeAxis(axis);
    pos.axis = axis;
    pos.position = position;
    pos.after = after;
    return axis != da_invisible;
}

bool TQuorvelGrid::can_permutate(vcl::TObject* target, vcl::TObject* source, int x, int y) {
    bool allowed = false;
    // An item cannot be dropped on itself.
    if (target && target != get_drag_dim()) {
        move_pos_t pos;
        if (get_move_position(target, source, x, y, pos))
            if (TSliceDim* slice_dim = slice_dim_of(dim_of_control(get_drag_dim()))) {
                move_pos_t landing;
                // The slice has the last word: the position found by the mouse is only a proposal,
                // and landing tells whether it is allowed.
                slice_dim->CanMoveTo(pos.axis, pos.position, pos.after, landing);
                allowed = landing.allowed;
            }
    }
    // Runs for a refused position too, so the mark depends on the drag and not on the place under
    // the mouse.
    update_draging();
    return allowed;
}

void TQuorvelGrid::make_permutation(vcl::TObject* target, vcl::TObject* source, int x, int y) {
    // Everything the move needs is taken before the drag ends: ending it
    // may end the permutation and free the drag object.
    const TWeakReference<TViewDim> dim(dim_of_control(get_drag_dim()));
    move_pos_t pos;
    // can_permutate keeps its position to itself, so it is worked out once more here. Both calls
    // need the drag object and would fail after EndDrag.
    const bool agreed = can_permutate(target, source, x, y) && get_move_position(target, source, x, y, pos);
    if (vcl::TControl* dragged = get_drag_dim()) dragged->EndDrag(false);
    if (!agreed) return;
    reset_dragging();
    // A dimension freed while the drag ended gives null here, and the move is dropped.
    TSliceDim* slice_dim = slice_dim_of(dim.get());
    if (!slice_dim) return;
    move_pos_t landing;
    // Asked anew because ending the drag may have changed the slice. The move then uses the
    // landing place, not the proposed one.
    if (!slice_dim->CanMoveTo(pos.axis, pos.position, pos.after, landing)) return;
    Permute(dim.get(), landing.axis, landing.after, landing.position);
}

bool TQuorvelGrid::Permute(TViewDim* dim, TDimAxis axis, bool after, int32_t position) {
    TSliceDim* slice_dim = slice_dim_of(dim);
    // Also thrown for a null dimension, since slice_dim_of gives null for both.
    if (!slice_dim) throw EOLAPFieldError(ERR_FLD_UNBOUND);
    // Its own removal shifts the later ones.
    if (slice_dim->Axis() == axis && slice_dim->get_position() < position) --position;
    // Moving A of A, B, C behind C on the same axis: position 2 drops to 1 for A's own removal and
    // rises to 2 again, giving B, C, A. Without after it stays 1, giving B, A, C.
    if (after) ++position;
    if (OnMoveDimension) {
        const TWeakReference<TSliceDim> guard(slice_dim);
        // The handler is told the axis as the user sees it, so the transposition is undone for it;
        // MoveTo below still gets the slice's axis.
        const TDimAxis shown = get_view()->Transposed() ? GetOppositeAxis(axis) : axis;
        bool allow = true;
        OnMoveDimension(this, dim, shown, position, allow);
        // The handler may have changed or freed the slice.
        slice_dim = guard.get();
        if (!allow || !slice_dim) return false;
    }
    vcl::TCollection* dims = slice_dim->Collection();
    // Holds the collection's notifications until the move is complete. The catch block closes the
    // update before rethrowing, as a missed EndUpdate would leave the collection locked.
    if (dims) dims->BeginUpdate();
    try {
        slice_dim->MoveTo(axis, position);
    } catch (...) {
        if (dims) dims->EndUpdate();
        throw;
    }
    if (dims) dims->EndUpdate();
    return true;
}

void TQuorvelGrid::mark_dragging(TViewDim* dim, bool dragging) {
    // A null dimension is accepted, so callers can pass the old and the new one without testing
    // them.
    TGridDimItem* item = dim ? dim_item(dim) : nullptr;
    if (!item) return;
    item->set_drag_mark(dragging);
    item->item_control()->Invalidate();
}

void TQuorvelGrid::update_draging() {
    TViewDim* now = dim_of_control(get_drag_dim());
    TViewDim* before = drag_marked_.get();
    // Called on each drag check, so it returns early while the dragged item is the same and avoids
    // repainting it.
    if (now == before) return;
    mark_dragging(before, false);
    mark_dragging(now, true);
    drag_marked_ = now;
}

void TQuorvelGrid::reset_dragging() {
    TViewDim* before = drag_marked_.get();
    // Cleared before the old item is repainted, so the grid no longer refers to it by then.
    drag_marked_ = nullptr;
    mark_dragging(before, false);
}

void TQuorvelGrid::DragOver(vcl::TObject* source, int x, int y, vcl::TDragState state, bool& accept) {
    // Drags that this grid did not start go to the inherited handling.
    if (drag_object_ && source == drag_object_.get() && get_drag_dim()) {
        accept = can_permutate(this, source, x, y);
        return;
    }
    inherited::DragOver(source, x, y, state, accept);
}

void TQuorvelGrid::DragDrop(vcl::TObject* source, int x, int y) {
    if (drag_object_ && source == drag_object_.get()) {
        make_permutation(this, source, x, y);
        return;
    }
    inherited::DragDrop(source, x, y);
}

// ---- clicks ----

void TQuorvelGrid::Click() {
    do_click(false);
}

void TQuorvelGrid::DblClick() {
    do_click(true);
}

void TQuorvelGrid::do_click(bool double_click) {
    // During an update of the grid or the view chain, the cells under the mouse may not match the
    // data, so clicks are dropped.
    if (update_count_ > 0 || (view_ && view_->chain().update_count() > 0)) return;
    // Uses the point of the last mouse event. Column edges, expand symbols and continuation marks
    // have been served by mouse_down and raise no click event.
    if (CalcGridState(mouse_point_.X, mouse_point_.Y) != gsNone) return;
    const TGridArea area(this, mouse_point_);
    switch (area.kind()) {
    case gakDimCell: {
        TDimValueEvent& handler = double_click ? OnDimValueDblClick : OnDimValueClick;
        if (!handler) return;
        // The level is capped by the section's own depth: a click at sub-index 2 in a section
        // drilled down to level 1 reports level 1.
        const TViewAxisSection section = area.get_axis().GetViewSection(area.index());
        // The deepest level the section has.
        const int32_t level = std::min(area.sub_index(), section.get_drill_down_level());
        handler(this, section, level);
        return;
    }
    case gakFactTitle: {
        TFactHeadingEvent& handler = double_click ? OnFactHeadingDblClick : OnFactHeadingClick;
        if (handler) handler(this, dynamic_cast<TGridFact*>(area.get_fact()), area.index());
        return;
    }
    default:
        if (double_click)
            inherited::DblClick();
        else
            inherited::Click();
    }
}

// False means that no handler was called: an update is running, none is assigned, or the
// coordinates name no valid cell.
bool TQuorvelGrid::do_datacell_click(int32_t col, int32_t row, bool double_click) {
    if (update_count_ > 0 || (view_ && view_->chain().update_count() > 0)) return false;
    TGridCellEvent& handler = double_click ? OnFactCellDblClick : OnFactCellClick;
    if (!handler) return false;
    const TGridCell cell(this, col, row);
    if (!cell.IsValidCoordinates()) return false;
    handler(this, cell);
    return true;
}

// ---- scrolling, sorting, the current cell ----

void TQuorvelGrid::ScrollAxis(const TGridAxisCell& cell) {
    if (!get_view()->get_active() || !cell.found()) return;
    TGridAxis& axis = get_axis(cell.axis);
    // Extent gives the first section of the member at that level. With 3 cells per section, first
    // 4 scrolls to cell 12; the product is formed in 64 bits before clamp_pixels limits it.
    const int64_t first = axis.GetViewSection(cell.index).Extent(cell.level).first;
    axis.set_first_cell(clamp_pixels(first * axis.get_cells_per_section()));
}

void TQuorvelGrid::SortByFact(TDimAxis axis, int32_t column, int32_t row) {
    const TGridCell cell(this, column, row);
    const int32_t section = axis == da_horizontal ? row : cell.get_view_col();
    get_view()->SortByFact(cell.get_fact(), axis, section);
}

TGridCell TQuorvelGrid::get_current_cell() {
    // An inactive view has no current cell, which is expressed by the coordinates -1, -1.
    if (!get_view()->get_active()) return TGridCell(this, -1, -1);
    return TGridCell(this, data_grid_->Col(), data_grid_->Row());
}

void TQuorvelGrid::set_current_cell(const TGridCell& cell) {
    // A cell made for another grid is ignored without an error, as are invalid coordinates and an
    // inactive view.
    if (!get_view()->get_active() || cell.grid_ref.get() != this || !cell.IsValidCoordinates()) return;
    data_grid_->FocusCell(cell.col, cell.row);
}

int32_t TQuorvelGrid::get_visible_col_count() const {
    return data_grid_->VisibleColCount();
}

int32_t TQuorvelGrid::get_visible_row_count() const {
    return data_grid_->VisibleRowCount();
}

} // namespace Quorvelcube
