/*
 * Lays out, scrolls, paints and takes input for a table of cells with fixed leading rows and
 * columns. Each question of place starts from CalcDrawInfo, which measures both axes from the
 * current sizes, options and top-left cell; hit testing, cell rectangles, scroll limits and
 * painting read its result. Keyboard and mouse input ends in move_current, which asks SelectCell
 * and then scrolls through MoveTopLeft, where scroll bar messages also arrive. Changes of shape
 * invalidate the control and then refresh the scroll range, which depends on the same
 * measurements. Throughout, the fixed count stays below the total count on each axis, and the
 * clamps rely on that.
 */
#include "platform/ui/grids.h"

#include <algorithm>

namespace vcl {

TCCustomGrid::TCCustomGrid(TComponent* owner) : TCustomControl(owner) {
    ControlStyle = {csCaptureMouse, csOpaque, csDoubleClicks};
    UpdateBoundsFields(left_, top_, 320, 120);
    SetTabStop(true);
    parent_color_ = false;
}

// ---- shape ----

void TCCustomGrid::change_size(int32_t cols, int32_t rows) {
    // Both count setters end here, having already made the new count at least 1 and the fixed
    // count smaller than it. The clamps below need this, as std::clamp requires a lower bound no
    // greater than the upper. The old counts are kept for SizeChanged, which runs when the new
    // shape is already in place.
    const int32_t old_cols = col_count_, old_rows = row_count_;
    if (cols == old_cols && rows == old_rows) return;
    col_count_ = cols;
    row_count_ = rows;
    // An empty vector means that each column has the default width, so it stays empty. Otherwise
    // columns that are added start at the default and those cut off lose their width.
    if (!col_widths_.empty()) col_widths_.resize(static_cast<size_t>(cols), default_col_width_);
    if (!row_heights_.empty()) row_heights_.resize(static_cast<size_t>(rows), default_row_height_);
    current_.X = std::clamp(current_.X, 0, cols - 1);
    current_.Y = std::clamp(current_.Y, 0, rows - 1);
    // The anchor joins the clamped current cell, so no selection can reach past the new edge.
    anchor_ = current_;
    top_left_.X = std::clamp(top_left_.X, fixed_cols_, std::max(fixed_cols_, cols - 1));
    top_left_.Y = std::clamp(top_left_.Y, fixed_rows_, std::max(fixed_rows_, rows - 1));
    SizeChanged(old_cols, old_rows);
    Invalidate();
    UpdateScrollRange();
}

void TCCustomGrid::SetColCount(int32_t v) {
    if (v < 1) v = 1;
    // The fixed count must shrink before change_size, which clamps the top-left cell against it.
    // With 3 fixed columns, a new count of 2 leaves 1 fixed, so one scrollable column remains.
    if (v <= fixed_cols_) fixed_cols_ = v - 1;
    change_size(v, row_count_);
}

void TCCustomGrid::SetRowCount(int32_t v) {
    if (v < 1) v = 1;
    if (v <= fixed_rows_) fixed_rows_ = v - 1;
    change_size(col_count_, v);
}

void TCCustomGrid::SetFixedCols(int32_t v) {
    if (v == fixed_cols_) return;
    // Both checks come before any assignment, so a throw leaves the grid as it was.
    if (v < 0) throw EInvalidGridOperation(SGridIndexOutOfRange);
    if (v >= col_count_) throw EInvalidGridOperation(SFixedColTooBig);
    fixed_cols_ = v;
    // The old column may now lie among the fixed ones, so the view, the current cell and the
    // anchor all go to the first scrollable column. Rows are untouched, and SelectCell is not
    // asked.
    top_left_.X = current_.X = anchor_.X = v;
    Invalidate();
    UpdateScrollRange();
}

void TCCustomGrid::SetFixedRows(int32_t v) {
    if (v == fixed_rows_) return;
    if (v < 0) throw EInvalidGridOperation(SGridIndexOutOfRange);
    if (v >= row_count_) throw EInvalidGridOperation(SFixedRowTooBig);
    fixed_rows_ = v;
    top_left_.Y = current_.Y = anchor_.Y = v;
    Invalidate();
    UpdateScrollRange();
}

void TCCustomGrid::SetDefaultColWidth(int32_t v) {
    // An equal default is a no-op only while no column has a width of its own. Otherwise setting
    // the same value still clears the individual widths.
    if (v == default_col_width_ && col_widths_.empty()) return;
    default_col_width_ = v;
    col_widths_.clear();
    ColWidthsChanged();
}

void TCCustomGrid::SetDefaultRowHeight(int32_t v) {
    if (v == default_row_height_ && row_heights_.empty()) return;
    default_row_height_ = v;
    row_heights_.clear();
    RowHeightsChanged();
}

void TCCustomGrid::SetGridLineWidth(int32_t v) {
    if (v == grid_line_width_) return;
    grid_line_width_ = std::max(0, v);
    Invalidate();
    UpdateScrollRange();
}

void TCCustomGrid::SetColWidths(int col, int32_t width) {
    if (col < 0 || col >= col_count_) throw EInvalidGridOperation(SGridIndexOutOfRange);
    // The vector is filled on the first individual width. With 5 columns of 64, giving column 2 a
    // width of 100 stores 64, 64, 100, 64, 64.
    if (col_widths_.empty()) col_widths_.assign(static_cast<size_t>(col_count_), default_col_width_);
    if (col_widths_[static_cast<size_t>(col)] == width) return;
    col_widths_[static_cast<size_t>(col)] = width;
    ColWidthsChanged();
}

void TCCustomGrid::SetRowHeights(int row, int32_t height) {
    if (row < 0 || row >= row_count_) throw EInvalidGridOperation(SGridIndexOutOfRange);
    if (row_heights_.empty()) row_heights_.assign(static_cast<size_t>(row_count_), default_row_height_);
    if (row_heights_[static_cast<size_t>(row)] == height) return;
    row_heights_[static_cast<size_t>(row)] = height;
    RowHeightsChanged();
}

int32_t TCCustomGrid::GetColWidths(int col) const {
    // Unlike the setter, reading an index out of range does not throw but yields the default.
    if (col_widths_.empty() || col < 0 || col >= static_cast<int>(col_widths_.size()))
        return default_col_width_;
    return col_widths_[static_cast<size_t>(col)];
}

int32_t TCCustomGrid::GetRowHeights(int row) const {
    if (row_heights_.empty() || row < 0 || row >= static_cast<int>(row_heights_.size()))
        return default_row_height_;
    return row_heights_[static_cast<size_t>(row)];
}

void TCCustomGrid::SetOptions(TGridOptions v) {
    if (v == options_) return;
    options_ = v;
    Invalidate();
    UpdateScrollRange();
}

void TCCustomGrid::SetScrollBars(TScrollStyle v) {
    if (v == scroll_bars_) return;
    scroll_bars_ = v;
    // The bars are window styles chosen in CreateParams, so the window has to be made again for a
    // change to take effect.
    RecreateWnd();
    UpdateScrollRange();
}

void TCCustomGrid::SetBorderStyle(TBorderStyle v) {
    if (v == border_style_) return;
    border_style_ = v;
    RecreateWnd();
}

void TCCustomGrid::SetFixedColor(TColor v) {
    if (v == fixed_color_) return;
    fixed_color_ = v;
    Invalidate();
}

void TCCustomGrid::ColWidthsChanged() {
    // Runs after the new width is stored. A descendant that overrides this should call it, or the
    // display and scroll range keep the old widths.
    Invalidate();
    UpdateScrollRange();
}

void TCCustomGrid::RowHeightsChanged() {
    Invalidate();
    UpdateScrollRange();
}

void TCCustomGrid::SizeChanged(int32_t, int32_t) {}

// ---- geometry ----

void TCCustomGrid::CalcDrawInfo(TGridDrawInfo& info) const {
    CalcDrawInfoXY(info, ClientWidth(), ClientHeight());
}

void TCCustomGrid::CalcDrawInfoXY(TGridDrawInfo& info, int32_t width, int32_t height) const {
    // Measures one axis; the calls below run it for columns and for rows. With five columns of 64,
    // lines of 1, one fixed column and an extent of 320, FixedBoundary is 65. The boundary then
    // steps through 130, 195 and 260; the next step, 325, exceeds 321, so GridBoundary becomes
    // 320, LastFullVisibleCell is 3 and FullVisBoundary stays 260.
    auto axis = [&](TGridAxisDrawInfo& a, bool lines, int32_t fixed, int32_t first, int32_t count,
                    std::function<int32_t(int)> extent, int32_t use) {
        // One line option, fixed or body, is enough to reserve the space after each cell of the
        // axis. Paint decides separately which of those lines are drawn.
        a.EffectiveLineWidth = lines ? grid_line_width_ : 0;
        a.FixedBoundary = 0;
        for (int i = 0; i < fixed; ++i) a.FixedBoundary += extent(i) + a.EffectiveLineWidth;
        a.FixedCellCount = fixed;
        a.FirstGridCell = first;
        a.GridCellCount = count;
        a.GetExtent = extent;
        a.GridExtent = use;
        a.GridBoundary = a.FixedBoundary;
        a.FullVisBoundary = a.FixedBoundary;
        // Starting at the first scrollable cell keeps the visible counts at 1 or more, even when
        // that cell does not fit.
        a.LastFullVisibleCell = first;
        for (int i = first; i < count; ++i) {
            a.GridBoundary += extent(i) + a.EffectiveLineWidth;
            // The line after the last cell may fall outside the client area. At an extent of 324 a
            // cell and its line ending at 325 still count as fully visible.
            if (a.GridBoundary > use + a.EffectiveLineWidth) {
                a.GridBoundary = use;
                break;
            }
            a.LastFullVisibleCell = i;
            a.FullVisBoundary = a.GridBoundary;
        }
    };
    axis(
        info.Horz, options_.Contains(goFixedVertLine) || options_.Contains(goVertLine), fixed_cols_,
        top_left_.X, col_count_, [this](int i) { return GetColWidths(i); }, width);
    axis(
        info.Vert, options_.Contains(goFixedHorzLine) || options_.Contains(goHorzLine), fixed_rows_,
        top_left_.Y, row_count_, [this](int i) { return GetRowHeights(i); }, height);
}

int32_t TCCustomGrid::VisibleColCount() const {
    TGridDrawInfo di;
    CalcDrawInfo(di);
    return di.Horz.LastFullVisibleCell - top_left_.X + 1;
}

int32_t TCCustomGrid::VisibleRowCount() const {
    TGridDrawInfo di;
    CalcDrawInfo(di);
    return di.Vert.LastFullVisibleCell - top_left_.Y + 1;
}

namespace {

// The start of a cell along an axis, or -1 when it is not shown.
int32_t cell_start(const TGridAxisDrawInfo& a, int32_t index) {
    if (index < 0 || index >= a.GridCellCount) return -1;
    int32_t pos = 0;
    if (index < a.FixedCellCount) {
        for (int i = 0; i < index; ++i) pos += a.GetExtent(i) + a.EffectiveLineWidth;
        return pos;
    }
    // Cells scrolled off lie between the fixed ones and FirstGridCell and have no position.
    if (index < a.FirstGridCell) return -1;
    pos = a.FixedBoundary;
    for (int i = a.FirstGridCell; i < index; ++i) {
        pos += a.GetExtent(i) + a.EffectiveLineWidth;
        // Stops at the far edge, so a distant index does not cost a walk over every cell before
        // it.
        if (pos >= a.GridExtent) return -1;
    }
    return pos < a.GridExtent ? pos : -1;
}

// Finds the cell at a pixel, or -1. A grid line belongs to the cell before it: with widths of 64
// and lines of 1, pixel 64 is still cell 0 and pixel 65 is the first scrollable cell when one is
// fixed.
int32_t cell_at(const TGridAxisDrawInfo& a, int32_t pos) {
    if (pos < 0) return -1;
    int32_t start = 0;
    if (pos < a.FixedBoundary) {
        for (int i = 0; i < a.FixedCellCount; ++i) {
            start += a.GetExtent(i) + a.EffectiveLineWidth;
            if (pos < start) return i;
        }
        return -1;
    }
    if (pos >= a.GridBoundary) return -1;
    start = a.FixedBoundary;
    for (int i = a.FirstGridCell; i < a.GridCellCount; ++i) {
        start += a.GetExtent(i) + a.EffectiveLineWidth;
        if (pos < start) return i;
    }
    return -1;
}

} // namespace

TRect TCCustomGrid::CellRect(int32_t col, int32_t row) const {
    TGridDrawInfo di;
    CalcDrawInfo(di);
    const int32_t x = cell_start(di.Horz, col), y = cell_start(di.Vert, row);
    // A cell is shown only if both axes show it. The rectangle leaves out the grid line, and for a
    // cell cut off by the edge it runs past the client area.
    if (x < 0 || y < 0) return {};
    return Rect(x, y, x + GetColWidths(col), y + GetRowHeights(row));
}

TGridCoord TCCustomGrid::MouseCoord(int32_t x, int32_t y) const {
    TGridDrawInfo di;
    CalcDrawInfo(di);
    TGridCoord c{cell_at(di.Horz, x), cell_at(di.Vert, y)};
    // A miss on one axis is a miss for the point, so callers never get a half-valid cell.
    if (c.X < 0 || c.Y < 0) return {-1, -1};
    return c;
}

TGridCoord TCCustomGrid::MaxTopLeft() const {
    TGridDrawInfo di;
    CalcDrawInfo(di);
    // Walks back from the last cell while the cells still fit. With five columns of 64, lines of
    // 1, one fixed and an extent of 200, the room is 136: columns 4 and 3 use 130, a third would
    // need 195, so the answer is 3. A last cell too large for the room is still returned.
    auto axis = [](const TGridAxisDrawInfo& a) {
        const int32_t room = a.GridExtent - a.FixedBoundary + a.EffectiveLineWidth;
        int32_t first = a.GridCellCount - 1;
        int32_t used = first >= 0 ? a.GetExtent(first) + a.EffectiveLineWidth : 0;
        while (first - 1 >= a.FixedCellCount) {
            const int32_t next = used + a.GetExtent(first - 1) + a.EffectiveLineWidth;
            if (next > room) break;
            used = next;
            --first;
        }
        return std::max(first, a.FixedCellCount);
    };
    return {axis(di.Horz), axis(di.Vert)};
}

TGridRect TCCustomGrid::Selection() const {
    // The anchor may lie on either side of the current cell, so the corners are sorted. With
    // goRowSelect the columns are replaced by the full scrollable width.
    TGridRect r{std::min(anchor_.X, current_.X), std::min(anchor_.Y, current_.Y),
                std::max(anchor_.X, current_.X), std::max(anchor_.Y, current_.Y)};
    if (options_.Contains(goRowSelect)) {
        r.Left = fixed_cols_;
        r.Right = col_count_ - 1;
    }
    return r;
}

// ---- position ----

void TCCustomGrid::MoveTopLeft(int32_t col, int32_t row) {
    const TGridCoord max = MaxTopLeft();
    col = std::clamp(col, fixed_cols_, std::max(fixed_cols_, max.X));
    row = std::clamp(row, fixed_rows_, std::max(fixed_rows_, max.Y));
    // The test comes after clamping, so a scroll past either end neither repaints nor notifies.
    if (col == top_left_.X && row == top_left_.Y) return;
    top_left_ = {col, row};
    Invalidate();
    UpdateScrollRange();
    // Comes last, so a handler that reads LeftCol or TopRow sees the new position.
    TopLeftChanged();
}

void TCCustomGrid::TopLeftChanged() {
    if (OnTopLeftChanged) OnTopLeftChanged(this);
}

void TCCustomGrid::clamp_in_view(TGridCoord cell) {
    TGridDrawInfo di;
    CalcDrawInfo(di);
    // Picks the first cell that shows the wanted one with the least scrolling. Fixed or fully
    // visible cells change nothing, and a cell before the view becomes the first. A cell beyond it
    // becomes the last that fits: with the room of 136 and steps of 65, column 4 makes column 3
    // the first.
    auto axis = [](const TGridAxisDrawInfo& a, int32_t index) {
        if (index < a.FixedCellCount) return a.FirstGridCell;
        if (index < a.FirstGridCell) return index;
        if (index <= a.LastFullVisibleCell) return a.FirstGridCell;
        const int32_t room = a.GridExtent - a.FixedBoundary + a.EffectiveLineWidth;
        // The wanted cell is taken even if it alone exceeds the room, so it then starts right
        // after the fixed cells.
        int32_t first = index;
        int32_t used = a.GetExtent(index) + a.EffectiveLineWidth;
        while (first - 1 >= a.FixedCellCount) {
            const int32_t next = used + a.GetExtent(first - 1) + a.EffectiveLineWidth;
            if (next > room) break;
            used = next;
            --first;
        }
        return first;
    };
    MoveTopLeft(axis(di.Horz, cell.X), axis(di.Vert, cell.Y));
}

void TCCustomGrid::move_current(int32_t col, int32_t row, bool show) {
    if (col < 0 || row < 0 || col >= col_count_ || row >= row_count_)
        throw EInvalidGridOperation(SGridIndexOutOfRange);
    // Asked after the range check and before any change: the handler gets valid indexes, and a
    // refusal leaves position and view untouched. Moving to the cell that is already current asks
    // again.
    if (!SelectCell(col, row)) return;
    const TGridCoord old = current_;
    current_ = {col, row};
    // The anchor follows, so the selection collapses to the new cell.
    anchor_ = current_;
    InvalidateCell(old.X, old.Y);
    InvalidateCell(col, row);
    if (show) clamp_in_view(current_);
}

void TCCustomGrid::FocusCell(int32_t col, int32_t row) {
    move_current(col, row, true);
}

bool TCCustomGrid::SelectCell(int32_t col, int32_t row) {
    // Starts as true, so cells can be selected without a handler; the event refuses by clearing
    // the flag it gets by reference.
    bool can = true;
    if (OnSelectCell) OnSelectCell(this, col, row, can);
    return can;
}

void TCCustomGrid::DrawCell(int32_t col, int32_t row, const TRect& rect, TGridDrawState state) {
    if (OnDrawCell) OnDrawCell(this, col, row, rect, state);
}

void TCCustomGrid::InvalidateCell(int32_t col, int32_t row) {
    const TRect r = CellRect(col, row);
    // A cell out of view has an empty rectangle and needs no repaint.
    if (!IsRectEmpty(r)) InvalidateRect(&r, false);
}

// ---- scrolling ----

void TCCustomGrid::UpdateScrollRange() {
    // The bars belong to the window, so there is nothing to set before it exists. WM_SIZE runs
    // this again later.
    if (!HandleAllocated()) return;
    const TGridCoord max = MaxTopLeft();
    auto set = [&](int bar, bool wanted, int32_t maxv, int32_t fixed, int32_t pos) {
        TScrollInfo si;
        si.fMask = SIF_RANGE | SIF_POS;
        si.nMin = 0;
        // Bar positions count from the first scrollable cell. With one fixed column and a largest
        // left column of 3, the range is 0 to 2, and left column 2 sits at position 1.
        // ModifyScrollBar adds the fixed count back.
        si.nMax = wanted ? std::max(0, maxv - fixed) : 0;
        si.nPos = pos - fixed;
        SetScrollInfo(WindowHandle(), bar, si, true);
        ShowScrollBar(WindowHandle(), bar, wanted && maxv > fixed);
    };
    set(SB_HORZ, scroll_bars_ == ssHorizontal || scroll_bars_ == ssBoth, max.X, fixed_cols_, top_left_.X);
    set(SB_VERT, scroll_bars_ == ssVertical || scroll_bars_ == ssBoth, max.Y, fixed_rows_, top_left_.Y);
}

void TCCustomGrid::ModifyScrollBar(int bar, int code, int32_t position) {
    const bool horz = bar == SB_HORZ;
    const TGridCoord max = MaxTopLeft();
    const int32_t fixed = horz ? fixed_cols_ : fixed_rows_;
    const int32_t page = std::max(1, horz ? VisibleColCount() : VisibleRowCount());
    // The target may run past either end here, because MoveTopLeft clamps it.
    int32_t v = horz ? top_left_.X : top_left_.Y;
    switch (code) {
    case SB_LINEUP:
        --v;
        break;
    case SB_LINEDOWN:
        ++v;
        break;
    case SB_PAGEUP:
        v -= page;
        break;
    case SB_PAGEDOWN:
        v += page;
        break;
    case SB_THUMBPOSITION:
        v = fixed + position;
        break;
    case SB_THUMBTRACK:
        // Without goThumbTracking the view waits for SB_THUMBPOSITION, when the thumb is released.
        if (!options_.Contains(goThumbTracking)) return;
        v = fixed + position;
        break;
    case SB_TOP:
        v = fixed;
        break;
    case SB_BOTTOM:
        v = horz ? max.X : max.Y;
        break;
    default:
        return;
    }
    if (horz)
        MoveTopLeft(v, top_left_.Y);
    else
        MoveTopLeft(top_left_.X, v);
}

// ---- input ----

void TCCustomGrid::KeyDown(uint16_t& key, TShiftState shift) {
    inherited::KeyDown(key, shift);
    // The inherited handling can set the key to 0 to mark it as used, and the grid must then not
    // move.
    if (key == 0) return;
    const bool ctrl = shift.Contains(ssCtrl);
    TGridCoord next = current_;
    switch (key) {
    case VK_UP:
        --next.Y;
        break;
    case VK_DOWN:
        ++next.Y;
        break;
    case VK_LEFT:
        --next.X;
        break;
    case VK_RIGHT:
        ++next.X;
        break;
    case VK_PRIOR:
        next.Y -= std::max(1, VisibleRowCount());
        break;
    case VK_NEXT:
        next.Y += std::max(1, VisibleRowCount());
        break;
    case VK_HOME:
        if (ctrl)
            next.Y = fixed_rows_;
        else
            next.X = fixed_cols_;
        break;
    case VK_END:
        if (ctrl)
            next.Y = row_count_ - 1;
        else
            next.X = col_count_ - 1;
        break;
    case VK_TAB:
        if (!options_.Contains(goTabs)) return;
        if (shift.Contains(ssShift)) {
            // Tab moves in reading order over the scrollable cells: stepping back before the first
            // column goes to the last column of the row above, and the forward case mirrors this.
            if (--next.X < fixed_cols_) next.X = col_count_ - 1, --next.Y;
        } else {
            if (++next.X >= col_count_) next.X = fixed_cols_, ++next.Y;
        }
        break;
    default:
        return;
    }
    // Keeps keyboard moves off the fixed cells and within the range FocusCell accepts, so a key at
    // an edge cannot make it throw.
    next.X = std::clamp(next.X, fixed_cols_, col_count_ - 1);
    next.Y = std::clamp(next.Y, fixed_rows_, row_count_ - 1);
    // A key that leads nowhere, such as Up in the first scrollable row, does not ask SelectCell
    // again.
    if (next != current_) FocusCell(next.X, next.Y);
}

void TCCustomGrid::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
    if (CanFocus() && !Focused()) SetFocus();
    if (button == mbLeft) {
        const TGridCoord cell = MouseCoord(x, y);
        // Rejects clicks on fixed cells and also misses, since -1 is below even a fixed count of
        // 0.
        if (cell.X >= fixed_cols_ && cell.Y >= fixed_rows_) FocusCell(cell.X, cell.Y);
    }
    // Runs after the move, so code reached from here finds the clicked cell already current,
    // unless SelectCell refused it.
    inherited::MouseDown(button, shift, x, y);
}

void TCCustomGrid::Dispatch(TMessage& m) {
    switch (m.Msg) {
    case WM_GETDLGCODE:
        // Claims the arrow keys, which dialog keyboard handling would otherwise use to move
        // between controls. Tab and character input are claimed only when their options are set
        // and goRowSelect is not.
        m.Result = DLGC_WANTARROWS;
        if (!options_.Contains(goRowSelect)) {
            if (options_.Contains(goTabs)) m.Result |= DLGC_WANTTAB;
            if (options_.Contains(goEditing)) m.Result |= DLGC_WANTCHARS;
        }
        return;
    case WM_HSCROLL:
        // The low word carries the scroll code and the high word the thumb position.
        ModifyScrollBar(SB_HORZ, LOWORD(m.WParam), static_cast<int16_t>(HIWORD(m.WParam)));
        return;
    case WM_VSCROLL:
        ModifyScrollBar(SB_VERT, LOWORD(m.WParam), static_cast<int16_t>(HIWORD(m.WParam)));
        return;
    case WM_SIZE:
        // The inherited handling goes first, so the range is computed after the control has dealt
        // with its new size.
        inherited::Dispatch(m);
        UpdateScrollRange();
        return;
    default:
        inherited::Dispatch(m);
    }
}

void TCCustomGrid::CreateParams(TCreateParams& params) {
    inherited::CreateParams(params);
    params.Style |= WS_TABSTOP;
    if (scroll_bars_ == ssVertical || scroll_bars_ == ssBoth) params.Style |= WS_VSCROLL;
    if (scroll_bars_ == ssHorizontal || scroll_bars_ == ssBoth) params.Style |= WS_HSCROLL;
    if (border_style_ == bsSingle) {
        if (Ctl3D())
            params.ExStyle |= WS_EX_CLIENTEDGE;
        else
            params.Style |= WS_BORDER;
    }
    // Windows sends double-click messages only to windows whose class has CS_DBLCLKS. The
    // assignment replaces the class style set by the inherited call instead of adding to it.
    params.WindowClassStyle = CS_DBLCLKS;
}

// ---- painting ----

void TCCustomGrid::Paint() {
    TGridDrawInfo di;
    CalcDrawInfo(di);
    TCanvas* c = Canvas();
    HDC dc = c->Handle();

    // The cells of one axis that are painted: the fixed ones, then the
    // scrollable ones up to the boundary, with their starts.
    auto cells_of = [](const TGridAxisDrawInfo& a) {
        std::vector<std::pair<int32_t, int32_t>> cells;
        int32_t pos = 0;
        for (int i = 0; i < a.FixedCellCount; ++i) {
            cells.emplace_back(i, pos);
            pos += a.GetExtent(i) + a.EffectiveLineWidth;
        }
        // Tests where a cell starts, not where it ends, so a cell cut off by the edge is painted
        // too.
        for (int i = a.FirstGridCell; i < a.GridCellCount && pos < a.GridExtent; ++i) {
            cells.emplace_back(i, pos);
            pos += a.GetExtent(i) + a.EffectiveLineWidth;
        }
        return cells;
    };
    const auto cols = cells_of(di.Horz);
    const auto rows = cells_of(di.Vert);
    // The boundary can pass the extent by the width of the last line, so it is cut back to the
    // client area.
    const int32_t right = std::min(di.Horz.GridBoundary, di.Horz.GridExtent);
    const int32_t bottom = std::min(di.Vert.GridBoundary, di.Vert.GridExtent);

    // Grid lines, one after each cell.
    c->Pen()->SetStyle(psSolid);
    c->Pen()->SetWidth(std::max(1, grid_line_width_));
    if (di.Horz.EffectiveLineWidth > 0)
        for (auto [i, x] : cols) {
            const bool fixed = i < fixed_cols_;
            // Space was reserved if either option was set, so each line still has to check the
            // option for its own part of the grid.
            if (!(fixed ? options_.Contains(goFixedVertLine) : options_.Contains(goVertLine))) continue;
            const int32_t lx = x + GetColWidths(i);
            c->Pen()->SetColor(fixed ? clBlack : clSilver);
            c->MoveTo(lx, 0);
            c->LineTo(lx, bottom);
        }
    if (di.Vert.EffectiveLineWidth > 0)
        for (auto [i, y] : rows) {
            const bool fixed = i < fixed_rows_;
            if (!(fixed ? options_.Contains(goFixedHorzLine) : options_.Contains(goHorzLine))) continue;
            const int32_t ly = y + GetRowHeights(i);
            c->Pen()->SetColor(fixed ? clBlack : clSilver);
            c->MoveTo(0, ly);
            c->LineTo(right, ly);
        }

    const TGridRect sel = Selection();
    const bool focused = Focused();
    for (auto [row, y] : rows) {
        for (auto [col, x] : cols) {
            const TRect r = Rect(x, y, x + GetColWidths(col), y + GetRowHeights(row));
            // Skips cells outside the clipping region, so a small repaint does not call DrawCell
            // for the whole view.
            if (!RectVisible(dc, r)) continue;
            TGridDrawState state;
            const bool fixed = col < fixed_cols_ || row < fixed_rows_;
            if (fixed) {
                state << gdFixed;
            } else {
                // Fixed cells never reach this branch, so they are neither selected nor focused
                // even when the selection spans their row.
                if (col >= sel.Left && col <= sel.Right && row >= sel.Top && row <= sel.Bottom)
                    state << gdSelected;
                if (col == current_.X && row == current_.Y &&
                    (focused || options_.Contains(goDrawFocusSelected)))
                    state << gdFocused;
            }
            if (DefaultDrawing) {
                c->Brush()->SetStyle(bsSolid);
                if (fixed)
                    c->Brush()->SetColor(fixed_color_);
                else if (state.Contains(gdSelected) && !state.Contains(gdFocused))
                    c->Brush()->SetColor(clHighlight);
                else
                    c->Brush()->SetColor(color_);
                c->FillRect(r);
            }
            DrawCell(col, row, r, state);
            // Drawn after DrawCell, so the cell's content cannot cover the rectangle.
            if (DefaultDrawing && state.Contains(gdFocused)) c->DrawFocusRect(r);
        }
    }

    // What lies beyond the last cells.
    c->Brush()->SetStyle(bsSolid);
    c->Brush()->SetColor(color_);
    if (right < ClientWidth()) c->FillRect(Rect(right, 0, ClientWidth(), ClientHeight()));
    // Ends at the right boundary because the strip filled just above already covers the corner.
    if (bottom < ClientHeight()) c->FillRect(Rect(0, bottom, right, ClientHeight()));
}

void TCCustomGrid::DeclareProperties(TPropertyBuilder<TCCustomGrid>& b) {
    using G = TCCustomGrid;
    PublishControlProperties(
        b, {"Align",      "Anchors",     "Constraints", "Ctl3D",       "DragMode",       "Enabled",
            "Font",       "ParentColor", "ParentCtl3D", "ParentFont",  "ParentShowHint", "PopupMenu",
            "ShowHint",   "TabOrder",    "Visible",     "OnClick",     "OnContextPopup", "OnDblClick",
            "OnDragDrop", "OnDragOver",  "OnEndDrag",   "OnEnter",     "OnExit",         "OnKeyDown",
            "OnKeyPress", "OnKeyUp",     "OnMouseDown", "OnMouseMove", "OnMouseUp"});
    PublishControlProperty(b, "Color");
    PublishControlProperty(b, "TabStop").defaults(true);
    // The defaults from here on repeat the initial values of the members. The two must change
    // together, since a value equal to its default may be left out of a stored form and is then
    // whatever the constructor gave.
    b.property("BorderStyle", &G::BorderStyle, &G::SetBorderStyle).defaults(bsSingle);
    b.property("ColCount", &G::ColCount, &G::SetColCount).defaults(5);
    b.property("DefaultColWidth", &G::DefaultColWidth, &G::SetDefaultColWidth).defaults(64);
    b.property("DefaultDrawing", &G::DefaultDrawing, &G::DefaultDrawing).defaults(true);
    b.property("DefaultRowHeight", &G::DefaultRowHeight, &G::SetDefaultRowHeight).defaults(24);
    b.property("FixedColor", TypeInfoTColor(), &G::FixedColor, &G::SetFixedColor).defaults(clBtnFace);
    b.property("FixedCols", &G::FixedCols, &G::SetFixedCols).defaults(1);
    b.property("FixedRows", &G::FixedRows, &G::SetFixedRows).defaults(1);
    b.property("GridLineWidth", &G::GridLineWidth, &G::SetGridLineWidth).defaults(1);
    b.property("Options", &G::Options, &G::SetOptions)
        .defaults(TGridOptions{goFixedVertLine, goFixedHorzLine, goVertLine, goHorzLine, goRangeSelect});
    b.property("RowCount", &G::RowCount, &G::SetRowCount).defaults(5);
    b.property("ScrollBars", &G::ScrollBars, &G::SetScrollBars).defaults(ssBoth);
    b.event("OnDrawCell", &G::OnDrawCell, &G::OnDrawCell);
    b.event("OnSelectCell", &G::OnSelectCell, &G::OnSelectCell);
    b.event("OnTopLeftChanged", &G::OnTopLeftChanged, &G::OnTopLeftChanged);
}

} // namespace vcl
