/*
 * Handles the grid at window level: creation styles, focus, cursor, and the repainting needed
 * after a resize. Messages enter through WndProc, which asks reflect and hands them to the
 * inherited WndProc; Dispatch then answers them or passes them on. The cursor, repaint and item
 * routines take their geometry from CalcFrames, in the grid's client coordinates, and convert to
 * screen or item coordinates themselves. Focus and the window's own scroll messages go to
 * data_grid_, which holds the cells.
 */
#include <algorithm>

#include "components/foundation/quorvel_utils.h"
#include "components/grid/data_grid.h"
#include "components/grid/quorvel_grid.h"
#include "components/views/view_cell.h"

namespace Quorvelcube {

using namespace Quorvelenums;
using vcl::TPoint;
using vcl::TRect;

// ---- the window ----

void TQuorvelGrid::CreateParams(vcl::TCreateParams& params) {
    inherited::CreateParams(params);
    // Assigned rather than or-ed, so CS_HREDRAW and CS_VREDRAW are not set: a resize does not
    // repaint the whole window, and invalidate_moved_edges must name the parts that changed place.
    params.WindowClassStyle = vcl::CS_DBLCLKS;
    params.Style |= vcl::WS_HSCROLL | vcl::WS_VSCROLL | vcl::WS_TABSTOP;
    // Lets Tab navigation in a dialog step into the child controls of the grid.
    params.ExStyle |= vcl::WS_EX_CONTROLPARENT;
    // Controls are drawn the new way here: a sunken client edge, no plain
    // border.
    if (border_style_ == cbsSingle) {
        params.Style &= ~vcl::WS_BORDER;
        params.ExStyle |= vcl::WS_EX_CLIENTEDGE;
    }
}

// The inherited call comes first because hiding the native bars needs the window handle; the
// styles from CreateParams would otherwise show them.
void TQuorvelGrid::CreateWnd() {
    inherited::CreateWnd();
    // The grid draws its own scroll bars.
    vcl::ShowScrollBar(WindowHandle(), vcl::SB_BOTH, false);
    UpdateAppearance();
}

void TQuorvelGrid::DoEnter() {
    inherited::DoEnter();
    if (can_take_focus(data_grid_)) data_grid_->SetFocus();
}

// The result decides whether WndProc goes on with the message; true lets it through.
bool TQuorvelGrid::reflect(vcl::TObject*, vcl::TMessage&, uint32_t) {
    return true;
}

void TQuorvelGrid::WndProc(vcl::TMessage& message) {
    // While designing, CM_DRAG bypasses reflect and the inherited WndProc and goes straight to
    // Dispatch.
    if (ComponentState().Contains(vcl::csDesigning) && message.Msg == vcl::CM_DRAG) {
        Dispatch(message);
        return;
    }
    if (reflect(this, message, 0)) inherited::WndProc(message);
}

// ---- messages ----

void TQuorvelGrid::Dispatch(vcl::TMessage& m) {
    // A case that returns has settled the message; one that breaks still reaches the inherited
    // Dispatch at the end.
    switch (m.Msg) {
    case vcl::WM_SIZE:
        inherited::Dispatch(m);
        // Laid out after the inherited handling, so that the new size is already in place.
        UpdateLayout(false);
        if (HandleAllocated()) check_item_overflow();
        return;
    case vcl::WM_SETFOCUS:
        if (can_take_focus(data_grid_)) {
            data_grid_->SetFocus();
            m.Result = 0;
            return;
        }
        break;
    case vcl::WM_ERASEBKGND:
        if (auto dc = reinterpret_cast<vcl::HDC>(m.WParam)) paint_background(dc);
        // A nonzero result tells Windows that the background needs no further erasing.
        m.Result = 1;
        return;
    case vcl::WM_SETCURSOR:
        if (set_cursor(m)) return;
        break;
    case vcl::WM_WINDOWPOSCHANGED: {
        // Taken before the inherited call applies the new bounds. A plain move leaves both equal
        // and invalidates nothing here.
        const int32_t width = Width(), height = Height();
        inherited::Dispatch(m);
        if (Width() != width || Height() != height) invalidate_moved_edges(width, height);
        return;
    }
    case vcl::WM_NCHITTEST:
        broadcast_to_graphic_controls(this);
        break;
    case vcl::WM_GETDLGCODE:
        // Asks the dialog manager to deliver the arrow keys instead of moving the focus with them.
        m.Result = vcl::DLGC_WANTARROWS;
        return;
    case vcl::WM_HSCROLL:
    case vcl::WM_VSCROLL:
        // The window's own bars (no bar control) scroll the data grid; one
        // column never scrolls sideways.
        if (m.LParam == 0 && !(m.Msg == vcl::WM_HSCROLL && get_axis(da_horizontal).get_length() == 1))
            data_grid_->Perform(m.Msg, m.WParam, m.LParam);
        break;
    case vcl::WM_LBUTTONDOWN:
    case vcl::WM_RBUTTONDOWN:
    case vcl::WM_MBUTTONDOWN:
        TakeFocus();
        break;
    case vcl::WM_MOUSELEAVE:
        broadcast_to_graphic_controls(this);
        break;
    case vcl::CM_MOUSELEAVE:
        // LParam names the control that the mouse left; a leave reported for a child is not
        // broadcast.
        if (m.LParam == 0 || m.LParam == reinterpret_cast<vcl::LPARAM>(this))
            broadcast_to_graphic_controls(this);
        break;
    case WM_GRID_ITEM_REGION:
        m.Result = item_region(reinterpret_cast<TRect*>(m.LParam)) ? 1 : 0;
        return;
    case WM_GRID_ITEM_CLIP:
        clip_item(reinterpret_cast<vcl::HDC>(m.WParam), reinterpret_cast<vcl::TControl*>(m.LParam));
        m.Result = 0;
        return;
    case vcl::CM_COLORCHANGED:
    case vcl::CM_FONTCHANGED:
        inherited::Dispatch(m);
        data_grid_->SetColor(UnusedDataAreaColor());
        UpdateLayout(true);
        return;
    case vcl::CM_CURSORCHANGED:
        data_grid_->SetCursor(Cursor());
        break;
    case vcl::CM_DESIGNHITTEST:
        m.Result = 0;
        return;
    case vcl::CN_KEYDOWN:
        m.Result = IsControlMenuKey(this, m) ? 1 : 0;
        return;
    default:
        break;
    }
    inherited::Dispatch(m);
}

bool TQuorvelGrid::set_cursor(vcl::TMessage& m) {
    if (ComponentState().Contains(vcl::csDesigning) || vcl::LOWORD(m.LParam) != vcl::HTCLIENT) return false;
    // WParam is the window under the cursor. The data grid's window is accepted too, and its
    // handle is read only once it has been allocated.
    const auto window = static_cast<vcl::HWND>(m.WParam);
    if (window != WindowHandle() && !(data_grid_->HandleAllocated() && window == data_grid_->WindowHandle()))
        return false;
    const TPoint p = ScreenToClient(vcl::GetCursorPos());
    // A running operation outranks the hit test, so the sizing cursor stays while the mouse strays
    // off the column edge.
    const int32_t state = grid_state_ != gsNone ? grid_state_ : CalcGridState(p.X, p.Y);
    bool chosen = true;
    vcl::TCursor cursor = vcl::crDefault;
    if (state == gsColumnEdge) {
        cursor = vcl::crHSplit;
    } else if (state == gsExpandButton || state == gsContinued) {
        cursor = vcl::crHandPoint;
    } else {
        const TFrameRects& f = CalcFrames();
        const TRect client = ClientRect();
        const int32_t bottom =
            TFrameRects::is_set(f[TFrameRects::frFooter]) ? f[TFrameRects::frFooter].Top : client.Bottom;
        // With a client bottom of 250, no footer and a bar 17 high, the strip covers y from 231 to
        // 249.
        const bool bottom_strip = p.Y >= bottom - (hscroll_height() + 2) && p.Y < bottom;
        const bool right_column =
            TFrameRects::is_set(f[TFrameRects::frTopBand]) && p.X > f[TFrameRects::frTopBand].Right;
        if (bottom_strip || right_column) {
            const TRect corner =
                vcl::Bounds(vscroll_->Left(), hscroll_->Top(), vscroll_width(), hscroll_height());
            cursor = vcl::PtInRect(corner, p) && !get_info_url().empty() ? vcl::crHandPoint : Cursor();
        } else {
            chosen = false;
        }
    }
    // False sends the message on to the inherited handling, which picks the cursor.
    if (!chosen) return false;
    vcl::SetCursorShape(cursor);
    m.Result = 1;
    return true;
}

// Runs after the resize: the parameters hold the old size, while CalcFrames and ClientRect give
// the new one.
void TQuorvelGrid::invalidate_moved_edges(int32_t old_width, int32_t old_height) {
    if (!HandleAllocated()) return;
    const TFrameRects& f = CalcFrames();
    const TRect client = ClientRect();
    // The bands whose text may be centred or right-aligned repaint whole;
    // the column headers from a little left of the old or new right edge.
    for (int id : {TFrameRects::frTitle, TFrameRects::frHeader, TFrameRects::frFooter}) InvalidateFrame(id);
    // What lies right of the smaller of both edges has moved, whether the grid grew or shrank.
    // Going from 450 to a client width of 496 with a 17-pixel bar starts the strip at 450 - 17 - 4
    // = 429.
    const int32_t right = std::min(old_width, client.Right) - vscroll_width() - 4;
    if (TFrameRects::is_set(f[TFrameRects::frTopBand])) {
        TRect band = f[TFrameRects::frTopBand];
        // Keeps the strip from starting left of the band in a narrow grid.
        band.Left = std::max(band.Left, right);
        band.Right = client.Right;
        InvalidateFrame(band);
    }
    const TRect column{std::max(0, right), 0, client.Right, client.Bottom};
    InvalidateFrame(column);
    const int32_t footer =
        TFrameRects::is_set(f[TFrameRects::frFooter]) ? f[TFrameRects::frFooter].Height() : 0;
    // The same reckoning downwards, with the footer's height added because the footer moves with
    // the bottom edge.
    const TRect bottom{0, std::max(0, std::min(old_height, client.Bottom) - hscroll_height() - footer - 4),
                       client.Right, client.Bottom};
    InvalidateFrame(bottom);
}

// Gives the area from the client's corner to the right of the top band and the bottom of the data
// area, in screen coordinates; a null pointer is answered with false.
bool TQuorvelGrid::item_region(TRect* rect) {
    if (!rect) return false;
    const TFrameRects& f = CalcFrames();
    const TPoint top_left = ClientToScreen({0, 0});
    const TPoint bottom_right =
        ClientToScreen({f[TFrameRects::frTopBand].Right, f[TFrameRects::frDataArea].Bottom});
    *rect = {top_left.X, top_left.Y, bottom_right.X, bottom_right.Y};
    return true;
}

void TQuorvelGrid::clip_item(vcl::HDC dc, vcl::TControl* control) {
    if (!dc || !control) return;
    // The items of the dimensions and the filter buttons on them.
    bool ours = false;
    TViewDims* dims = get_view()->get_dims();
    for (int i = 0; i < dims->Count() && !ours; ++i) {
        TGridDimItem* item = dim_item(dims->Items(i));
        vcl::TControl* own = item ? item->item_control() : nullptr;
        ours = own && (own == control || (control->Parent() && control->Parent() == own));
    }
    if (!ours) return;
    const TFrameRects& f = CalcFrames();
    // The device context counts from the control's own corner, so the grid's limits are shifted by
    // this origin. With the limit at 283 and a control at 100, drawing stops at x 183.
    const TPoint origin = ScreenToClient(control->ClientToScreen({0, 0}));
    int32_t right = f[TFrameRects::frTopBand].Right - 1;
    if (const dim_scroller_t* scroller = scrollers_[1]; scroller && scroller->Visible())
        right -= scroller->Width();
    // Large enough to reach past the control's own extent, so the two excluded rectangles act as
    // half planes below and to the right of the limits.
    const int32_t far = std::max(control->Width(), control->Height()) + 0x4000;
    const int32_t below = f[TFrameRects::frDataArea].Bottom - origin.Y;
    vcl::ExcludeClipRect(dc, -far, below, far, far);
    vcl::ExcludeClipRect(dc, right - origin.X, -far, far, far);
}

} // namespace Quorvelcube
