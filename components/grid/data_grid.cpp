/*
 * Connects the window messages of the data area with the pivot grid that measures and draws it. A
 * message passes WndProc, where the pivot grid may consume it, before Dispatch and the key and
 * mouse handlers see it. Scrolling runs both ways: ScrollBarEvent moves an axis, while
 * TopLeftChanged and UpdateScrollBars carry the grid's position back to the bars. The pivot grid's
 * scroll lock keeps the two directions from setting each other off, and last_mouse_ hands the
 * mouse position on to Click and DblClick.
 */
#include "components/grid/data_grid.h"

#include <algorithm>

#include "components/foundation/olap_exceptions.h"
#include "components/foundation/start_stop.h"
#include "components/grid/grid_cell.h"
#include "components/grid/quorvel_grid.h"
#include "platform/app/application.h"
#include "platform/ui/menus.h"
#include "platform/ui/metrics.h"

namespace Quorvelcube {

using namespace Quorvelenums;
using vcl::TMessage;

namespace {

// Sets a bar from a count of cells and how many of them are visible.
void set_bar(vcl::TScrollBar* bar, int32_t count, int32_t visible) {
    // With one cell or none, or when the cells fit the view, the bar is emptied. With 10 cells and
    // 10 visible, max is 9, below 10, so nothing scrolls; with 9 visible the bar gets maximum 9
    // and page 9, which leaves positions 0 and 1.
    const int32_t max = std::max(0, count - 1);
    if (max == 0 || max < visible) {
        bar->SetPageSize(0);
        bar->SetMax(0);
    } else {
        // An old page beyond the new maximum is dropped first, so the page does not exceed the
        // maximum between the two calls; visible is at most max here.
        if (bar->PageSize() > max) bar->SetPageSize(0);
        bar->SetMax(max);
        bar->SetPageSize(visible);
    }
    bar->LargeChange = 0;
    bar->SetEnabled(bar->Max() > 0);
}

} // namespace

// ---- TOLAPDataGrid ----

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

void TOLAPDataGrid::DrawCell(int32_t col, int32_t row, const vcl::TRect& rect, vcl::TGridDrawState) {
    grid_->DrawDataCell(Canvas(), col, rect, row);
}

bool TOLAPDataGrid::SelectCell(int32_t col, int32_t row) {
    if (!grid_->get_view()->get_active()) return false;
    if (grid_->OnFactCellEnter) grid_->OnFactCellEnter(grid_, TGridCell(grid_, col, row));
    return true;
}

void TOLAPDataGrid::SetFocus() {
    if (vcl::GetParentForm(this)) {
        inherited::SetFocus();
        return;
    }
    if (HandleAllocated() && !Focused()) vcl::SetFocus(WindowHandle());
}

void TOLAPDataGrid::Update() {
    if (update_count_ > 0) {
        update_pending_ = true;
        return;
    }
    update_pending_ = false;
    inherited::Update();
}

void TOLAPDataGrid::EndUpdate() {
    // The count reaches zero before Update runs, so that call repaints and does not defer itself
    // again. An EndUpdate at count 0 changes nothing.
    if (update_count_ > 0 && --update_count_ == 0 && update_pending_) Update();
}

void TOLAPDataGrid::TopLeftChanged() {
    if (Visible()) FitTopLeft();
    // The cells that come into view may widen automatic-width columns (the
    // cell cache measures them). A grid scrolled to its last column was
    // placed with the narrower widths; it moves on to show it again.
    const bool at_end = LeftCol() > FixedCols() && LeftCol() >= MaxTopLeft().X;
    // This call may widen columns, so at_end has to be taken before it and MaxTopLeft read afresh
    // after it. With LeftCol at 7 and the maximum at 7 before, a maximum of 8 afterwards moves the
    // grid on by one.
    grid_->TopLeftModified(LeftCol(), TopRow());
    if (at_end && Visible() && LeftCol() < MaxTopLeft().X) MoveTopLeft(MaxTopLeft().X, TopRow());
    UpdateScrollBars();
    inherited::TopLeftChanged();
}

void TOLAPDataGrid::SizeChanged(int32_t, int32_t) {
    UpdateScrollBars();
}

void TOLAPDataGrid::CreateWnd() {
    inherited::CreateWnd();
    UpdateScrollBars();
}

void TOLAPDataGrid::FitTopLeft() {
    // The lock taken below makes a nested call return here, so a move that leads back through
    // TopLeftChanged starts no second fit.
    if (grid_->scroll_locked() || ColCount() == 0 || RowCount() == 0) return;
    const TStartStop<TScrollLocking> lock(*grid_);
    const TStartStop<TUpdating<TOLAPDataGrid>> update(*this);
    vcl::TGridDrawInfo info;
    CalcDrawInfo(info);
    // Whole cells (with their lines) that fit into the room after the last.
    auto fitted = [](const vcl::TGridAxisDrawInfo& a) {
        int32_t first = a.FirstGridCell;
        if (a.LastFullVisibleCell != a.GridCellCount - 1 || a.GridBoundary >= a.GridExtent) return first;
        // An extent of 300 with the boundary at 220 leaves 80. If the cells before the first take
        // 50 each with their line, one fits and leaves 30, the next does not, and first goes back
        // by one. The sums are 64-bit so that large extents cannot overflow.
        int64_t room = int64_t(a.GridExtent) - a.GridBoundary;
        while (first > a.FixedCellCount) {
            const int64_t cell = int64_t(a.GetExtent(first - 1)) + a.EffectiveLineWidth;
            if (cell > room) break;
            room -= cell;
            --first;
        }
        return first;
    };
    const int32_t col = fitted(info.Horz);
    const int32_t row = fitted(info.Vert);
    if (col != LeftCol() || row != TopRow()) MoveTopLeft(col, row);
}

void TOLAPDataGrid::UpdateScrollBars() {
    if (grid_->scroll_locked() || !HandleAllocated()) return;
    vcl::TScrollBar* horizontal = grid_->scroll_bar(da_horizontal);
    vcl::TScrollBar* vertical = grid_->scroll_bar(da_vertical);
    if (Visible()) {
        // The fit has to come before the lock, because FitTopLeft does nothing while scrolling is
        // locked.
        FitTopLeft();
        const TStartStop<TScrollLocking> lock(*grid_);
        set_bar(horizontal, ColCount(), VisibleColCount());
        set_bar(vertical, RowCount(), VisibleRowCount());
        horizontal->SetPosition(LeftCol());
        vertical->SetPosition(TopRow());
    } else {
        const TStartStop<TScrollLocking> lock(*grid_);
        set_bar(horizontal, 0, 0);
        set_bar(vertical, 0, 0);
        horizontal->SetPosition(0);
        vertical->SetPosition(0);
    }
}

void TOLAPDataGrid::ScrollBarEvent(int32_t axis, vcl::TScrollCode code, int32_t& position) {
    if (axis != da_vertical && axis != da_horizontal) NonGeometricalAxis(axis);
    if (grid_->scroll_locked() || code == vcl::scEndScroll) return;
    vcl::TScrollBar* bar = grid_->scroll_bar(TDimAxis(axis));
    if (code == vcl::scPageUp)
        position = std::max(0, position - bar->PageSize());
    else if (code == vcl::scPageDown)
        position += bar->PageSize();
    // The page is taken off so that the last page stays full. With 100 cells and 20 visible the
    // maximum is 99 and the limit 99 - 20 + 1 = 80, so a page down from 70 goes to 80, not 90.
    position = std::min(position, bar->Max() - bar->PageSize() + 1);
    TGridAxis& grid_axis = grid_->get_axis(TDimAxis(axis));
    const int32_t length = grid_axis.get_length();
    // An empty axis would give std::clamp an upper bound of -1 below its lower bound of 0, which
    // is undefined.
    if (length <= 0) return;
    grid_axis.set_first_cell(std::clamp(position, 0, length - 1));
    position = grid_axis.start();
}

// ---- messages ----

void TOLAPDataGrid::wheel(TMessage& m) {
    // The high word is signed: 0xFF88 reads as -120 and scrolls down.
    const int16_t delta = static_cast<int16_t>(vcl::HIWORD(m.WParam));
    vcl::TScrollBar* bar = grid_->scroll_bar(da_vertical);
    const int32_t lines = vcl::WheelScrollLines();
    // The positions are read from the bar: no position travels in the
    // message.
    auto send = [&](uint16_t code) { bar->Perform(vcl::CN_VSCROLL, code, 0); };
    if (lines < 0) {
        send(delta > 0 ? vcl::SB_PAGEUP : vcl::SB_PAGEDOWN);
        return;
    }
    for (int32_t i = 0; i < lines; ++i) send(delta > 0 ? vcl::SB_LINEUP : vcl::SB_LINEDOWN);
}

void TOLAPDataGrid::WndProc(TMessage& m) {
    // The pivot grid's host sees the message first and may consume it; not
    // while the pivot grid is being destroyed (its own part may be gone).
    if (!grid_->ComponentState().Contains(vcl::csDestroying) && !grid_->reflect(this, m, 0)) return;
    switch (m.Msg) {
    case vcl::WM_LBUTTONDOWN:
        grid_->TakeFocus();
        break;
    case vcl::WM_MOUSEWHEEL:
        wheel(m);
        m.Result = 1;
        return;
    default:
        break;
    }
    inherited::WndProc(m);
}

void TOLAPDataGrid::cn_keydown(TMessage& m) {
    m.Result = 0;
    if (ComponentState().Contains(vcl::csDesigning)) return;
    if (IsControlMenuKey(this, m)) {
        m.Result = 1;
        return;
    }
    uint32_t needed = 0;
    switch (m.WParam) {
    case vcl::VK_CANCEL:
    case vcl::VK_RETURN:
    case vcl::VK_ESCAPE:
    case vcl::VK_EXECUTE:
        needed = vcl::DLGC_WANTALLKEYS;
        break;
    case vcl::VK_TAB:
        needed = vcl::DLGC_WANTTAB;
        break;
    default:
        if (m.WParam >= vcl::VK_LEFT && m.WParam <= vcl::VK_DOWN) needed = vcl::DLGC_WANTARROWS;
        break;
    }
    // The mask is tested against this control's own answer. Dispatch replies to a call without a
    // key with DLGC_WANTARROWS alone, so Return, Escape and Tab give 1 and go to the default
    // handler, while the arrows leave 0 and navigate.
    if (needed && !(Perform(vcl::WM_GETDLGCODE, 0, 0) & needed)) m.Result = 1;
}

void TOLAPDataGrid::Dispatch(TMessage& m) {
    switch (m.Msg) {
    case vcl::WM_SIZE:
        inherited::Dispatch(m);
        FitTopLeft();
        return;
    case vcl::WM_GETDLGCODE: {
        m.Result = vcl::DLGC_WANTARROWS;
        if (const auto* key = reinterpret_cast<const TMessage*>(m.LParam);
            key && key->Msg >= vcl::WM_KEYFIRST && key->Msg <= vcl::WM_KEYLAST &&
            (key->WParam == vcl::VK_PRIOR || key->WParam == vcl::VK_NEXT || key->WParam == vcl::VK_END ||
             key->WParam == vcl::VK_HOME))
            m.Result |= vcl::DLGC_WANTALLKEYS;
        return;
    }
    case vcl::WM_KEYDOWN:
        // A dialog or menu key gets no grid navigation.
        if (Perform(vcl::CN_KEYDOWN, m.WParam, m.LParam) != 0) {
            DefaultHandler(m);
            return;
        }
        inherited::Dispatch(m);
        return;
    case vcl::CN_KEYDOWN:
        cn_keydown(m);
        return;
    case vcl::CM_VISIBLECHANGED:
        UpdateScrollBars();
        inherited::Dispatch(m);
        return;
    default:
        inherited::Dispatch(m);
    }
}

vcl::TPopupMenu* TOLAPDataGrid::GetPopupMenu() {
    return grid_->GetPopupMenu();
}

void TOLAPDataGrid::DoContextPopup(vcl::TPoint mousePos, bool& handled) {
    if (!grid_->OnContextPopup) {
        inherited::DoContextPopup(mousePos, handled);
        return;
    }
    // The point goes through screen coordinates, from the data grid's client area to the pivot
    // grid's. handled ends up true whatever the handler left in it, so the caller takes the popup
    // as dealt with.
    grid_->DoContextPopup(grid_->ScreenToClient(ClientToScreen(mousePos)), handled);
    handled = true;
}

// ---- keyboard and mouse ----

void TOLAPDataGrid::KeyDown(uint16_t& key, vcl::TShiftState shift) {
    grid_->KeyDownHandler(this, key, shift);
    inherited::KeyDown(key, shift);
}

void TOLAPDataGrid::KeyUp(uint16_t& key, vcl::TShiftState shift) {
    if (grid_->OnKeyUp) grid_->OnKeyUp(grid_, key, shift);
    inherited::KeyUp(key, shift);
}

void TOLAPDataGrid::KeyPress(char& key) {
    if (grid_->OnKeyPress) grid_->OnKeyPress(grid_, key);
    inherited::KeyPress(key);
}

void TOLAPDataGrid::MouseDown(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) {
    // Click and DblClick get no coordinates and use this point, so it is stored before the early
    // return can skip it.
    last_mouse_ = {x, y};
    // A press the pivot grid consumes raises no OnMouseDown; for moves and releases the event is
    // raised either way and just the inherited handling is skipped.
    if (grid_->mouse_down(this, button, shift, x, y)) return;
    const vcl::TPoint p = grid_->ScreenToClient(ClientToScreen({x, y}));
    if (vcl::PtInRect(grid_->CalcFrames()[TFrameRects::frDataArea], p)) ControlState << vcl::csClicked;
    if (grid_->OnMouseDown) grid_->OnMouseDown(grid_, button, shift, p.X, p.Y);
    inherited::MouseDown(button, shift, x, y);
}

void TOLAPDataGrid::MouseMove(vcl::TShiftState shift, int x, int y) {
    last_mouse_ = {x, y};
    const bool consumed = grid_->mouse_move(this, shift, x, y);
    if (grid_->OnMouseMove) {
        const vcl::TPoint p = grid_->ScreenToClient(ClientToScreen({x, y}));
        grid_->OnMouseMove(grid_, shift, p.X, p.Y);
    }
    if (!consumed) inherited::MouseMove(shift, x, y);
}

void TOLAPDataGrid::MouseUp(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) {
    last_mouse_ = {x, y};
    const bool consumed = grid_->mouse_up(this, button, shift, x, y);
    if (grid_->OnMouseUp) {
        const vcl::TPoint p = grid_->ScreenToClient(ClientToScreen({x, y}));
        grid_->OnMouseUp(grid_, button, shift, p.X, p.Y);
    }
    if (!consumed) inherited::MouseUp(button, shift, x, y);
}

void TOLAPDataGrid::Click() {
    const vcl::TGridCoord cell = MouseCoord(last_mouse_.X, last_mouse_.Y);
    // A negative coordinate means the point hit no cell, as in the empty space after the last
    // column, and counts as a click on the grid as a whole.
    if (cell.X < 0 || cell.Y < 0)
        grid_->do_click(false);
    else
        grid_->do_datacell_click(cell.X, cell.Y, false);
}

void TOLAPDataGrid::DblClick() {
    const vcl::TGridCoord cell = MouseCoord(last_mouse_.X, last_mouse_.Y);
    if (cell.X < 0 || cell.Y < 0)
        grid_->do_click(true);
    else
        grid_->do_datacell_click(cell.X, cell.Y, true);
}

void TOLAPDataGrid::DragOver(vcl::TObject* source, int x, int y, vcl::TDragState state, bool& accept) {
    // A dimension dragged over the data cells is the pivot grid's affair.
    if (source && grid_->get_drag_dim()) {
        accept = grid_->can_permutate(this, source, x, y);
        return;
    }
    inherited::DragOver(source, x, y, state, accept);
}

void TOLAPDataGrid::DragDrop(vcl::TObject* source, int x, int y) {
    if (source && grid_->get_drag_dim()) {
        grid_->make_permutation(this, source, x, y);
        return;
    }
    inherited::DragDrop(source, x, y);
}

// ---- TPXScrollBar ----

void TPXScrollBar::CreateParams(vcl::TCreateParams& params) {
    inherited::CreateParams(params);
    SetTabStop(false);
    // Inherited fills params first; bits cleared before it would be set again. Without the two
    // redraw class bits a resize no longer repaints the whole bar by itself, so Dispatch
    // invalidates it when the size changes.
    params.Style &= ~vcl::WS_TABSTOP;
    params.WindowClassStyle &= ~(vcl::CS_VREDRAW | vcl::CS_HREDRAW);
}

void TPXScrollBar::Dispatch(TMessage& m) {
    switch (m.Msg) {
    case vcl::CN_HSCROLL:
    case vcl::CN_VSCROLL: {
        const uint16_t code = vcl::LOWORD(m.WParam);
        if (code != vcl::scPosition && code != vcl::scTrack) break;
        // The thumb's place, 32 bits wide: the message word would wrap
        // beyond 65,535 cells.
        vcl::TScrollInfo info;
        info.fMask = vcl::SIF_TRACKPOS;
        Perform(vcl::SBM_GETSCROLLINFO, 0, reinterpret_cast<vcl::LPARAM>(&info));
        // The highest thumb position leaves the last page in view: minimum 0, maximum 99 and page
        // 20 give 80, the limit ScrollBarEvent uses too. A page of 0 gives the maximum itself, and
        // the outer max keeps the clamp bounds in order.
        const int32_t top = std::max(Min(), Max() - std::max(PageSize() - 1, 0));
        int position = std::clamp(info.nTrackPos, Min(), top);
        // Scroll gets position first, so a handler that corrects it decides where the thumb is
        // put.
        Scroll(static_cast<vcl::TScrollCode>(code), position);
        SetPosition(position);
        return;
    }
    case vcl::WM_WINDOWPOSCHANGED:
        // Width and Height still hold the old size until inherited runs, so a real change of size
        // can be told from a mere move.
        if (const auto* pos = reinterpret_cast<const vcl::TWindowPos*>(m.LParam);
            pos && !(pos->flags & vcl::SWP_NOSIZE) && (pos->cx != Width() || pos->cy != Height()))
            InvalidateRect(nullptr, false);
        break;
    case vcl::SBM_SETSCROLLINFO:
        if (const auto* info = reinterpret_cast<const vcl::TScrollInfo*>(m.LParam);
            info && info->fMask == vcl::SIF_RANGE)
            Invalidate();
        break;
    default:
        break;
    }
    inherited::Dispatch(m);
}

// ---- dim_scroller_t ----

dim_scroller_t::dim_scroller_t(vcl::TComponent* owner) : vcl::TUpDown(owner) {
    SetVisible(false);
    SetOrientation(vcl::udHorizontal);
    SetMin(0);
    SetMax(127);
    SetPosition(0);
    Increment = 1;
    SetTag(0);
}

void dim_scroller_t::Dispatch(TMessage& m) {
    if (m.Msg == vcl::CM_DESIGNHITTEST) {
        m.Result = 1;
        return;
    }
    inherited::Dispatch(m);
}

// ---- TQuorvelDragObject ----

void TQuorvelDragObject::Finished(vcl::TObject* target, int x, int y, bool accepted) {
    if (Control()) inherited::Finished(target, x, y, accepted);
}

void TQuorvelDragObject::EndDrag(vcl::TObject* target, int x, int y) {
    if (Control()) inherited::EndDrag(target, x, y);
}

// ---- keys and clipping ----

bool IsControlMenuKey(vcl::TControl* control, TMessage& keyMessage) {
    const vcl::TShortCut shortcut =
        vcl::ShortCut(static_cast<uint16_t>(keyMessage.WParam), vcl::KeyDataToShiftState(keyMessage.LParam));
    for (vcl::TControl* c = control; c; c = c->Parent()) {
        if (vcl::TPopupMenu* menu = c->PopupMenu(); menu && menu->IsShortCut(shortcut)) return true;
        if (auto* form = dynamic_cast<vcl::TCustomForm*>(c); form && form->IsShortCut(keyMessage))
            return true;
    }
    // The application is asked last; without a window handle for it the key counts as the
    // control's own.
    const vcl::HWND app = vcl::Application->Handle();
    return app && vcl::SendMessage(app, vcl::CM_APPKEYDOWN, keyMessage.WParam, keyMessage.LParam) != 0;
}

void ClipToScreenRect(vcl::HDC dc, vcl::TControl* control, const vcl::TRect& rect) {
    const vcl::TPoint tl = control->ScreenToClient(rect.TopLeft());
    const vcl::TPoint br = control->ScreenToClient(rect.BottomRight());
    const vcl::TRect client = control->ClientRect();
    const vcl::TRect r = vcl::IntersectRect({tl.X, tl.Y, br.X, br.Y}, client);
    // Excluding can just shrink the clip region dc already has. When rect covers the client area
    // nothing has to go, and when the two do not meet the entire area goes.
    if (r == client) return;
    if (vcl::IsRectEmpty(r)) {
        vcl::ExcludeClipRect(dc, client.Left, client.Top, client.Right, client.Bottom);
        return;
    }
    // For a client area from 0,0 to 100,80 and r from 20,10 to 60,50, the left band covers x 0 to
    // 20 and the right one 60 to 100 at full height; between them the top band covers y 0 to 10
    // and the bottom one 50 to 80. The four do not overlap.
    vcl::ExcludeClipRect(dc, client.Left, client.Top, r.Left, client.Bottom);
    vcl::ExcludeClipRect(dc, r.Left, client.Top, r.Right, r.Top);
    vcl::ExcludeClipRect(dc, r.Left, r.Bottom, r.Right, client.Bottom);
    vcl::ExcludeClipRect(dc, r.Right, client.Top, client.Right, client.Bottom);
}

} // namespace Quorvelcube
