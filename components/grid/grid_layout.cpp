/*
 * Computes the pixel layout of the grid and puts its child controls into it. CalcFrames turns the
 * client rectangle, the bands and the two axes into a set of rectangles, kept in frames_ and
 * reused while they are marked actual; code that changes what they depend on must unset them
 * first. UpdateLayout drives a full pass: it drops the frames, sizes the data grid and scroll
 * bars, refills the cell cache, then places the dimension items and the auto size. Scrolling takes
 * a shorter path through TopLeftModified, which repaints just the header bands that moved. Lock
 * counters and scoped guards keep these steps from re-entering each other.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "components/foundation/start_stop.h"
#include "components/grid/data_grid.h"
#include "components/grid/grid_filter_items.h"
#include "components/grid/quorvel_grid.h"
#include "components/views/view_cell.h"

namespace Quorvelcube {

using namespace Quorvelenums;
using vcl::TPoint;
using vcl::TRect;

namespace {

// A band's height, or -1 while it is not shown: it needs Visible and a
// text or a height of its own.
int32_t band_height(TQuorvelGrid* grid, TFooterSettings* band) {
    // A height of 0 differs from -1: callers test for h >= 0, so a visible band with text still
    // gets a frame even if its height comes out as 0.
    if (!band->Visible() || (band->Text()->Count() == 0 && band->Height() <= 0)) return -1;
    // The richedit handle is passed just for a negative Height(). The lower bound of 0 keeps a
    // shown band from being taken for a hidden one.
    return std::max(0, band->GetHeight(band->Height() >= 0 ? vcl::HWND(0) : grid->richedit()));
}

} // namespace

// ---- visibility rules ----

bool TQuorvelGrid::is_facts_heading_visible() {
    // The heading shows when forced, or when two or more facts are visible. With fewer, it is left
    // out only if the view is active and has at least one column level: one fact with one column
    // level gives no heading, one fact with no column level does.
    if (FactsHeading()->AlwaysVisible()) return true;
    TViewFacts* facts = get_view()->get_facts();
    facts->sync_counts();
    if (facts->visible_count() >= 2) return true;
    return !(get_view()->get_active() && get_axis(da_horizontal).get_width() >= 1);
}

// An inactive view shows the list whatever the number of facts. An active one needs more than one,
// counted by facts_control_ when it exists and by the view's facts otherwise.
bool TQuorvelGrid::is_facts_list_visible() {
    if (!facts_list_control() || !FactsList()->AllowFilter()) return false;
    if (!get_view()->get_active()) return true;
    return facts_control_ ? facts_control_->listable_count() > 1 : get_view()->get_facts()->Count() > 1;
}

// Any axis other than da_vertical yields the horizontal bar.
TPXScrollBar* TQuorvelGrid::scroll_bar(TDimAxis axis) const noexcept {
    return axis == da_vertical ? vscroll_ : hscroll_;
}

// The bar starts disabled with an empty range. Its handler captures this grid, so the grid must
// outlive any scroll event the bar can raise.
void TQuorvelGrid::InitScroll(TPXScrollBar* bar, vcl::TScrollBarKind kind) {
    bar->SetParent(this);
    bar->SetKind(kind);
    bar->SetPageSize(0);
    bar->SetParams(0, 0, 0);
    bar->LargeChange = 0;
    bar->SetEnabled(false);
    bar->SetTabStop(false);
    bar->SetCtl3D(false);
    bar->OnScroll = [this](vcl::TObject* sender, vcl::TScrollCode code, int& position) {
        ScrollScroll(sender, code, position);
    };
}

// ---- frames ----

TPoint TQuorvelGrid::get_min_size() {
    // Reads frames_ directly and not through CalcFrames, because CalcFrames calls this method
    // halfway through its own work. The result of -1 leaves real sizes alone when callers compare
    // with it or take the maximum.
    if (!frames_.is_valid(TFrameRects::frLeftBand) || !frames_.is_valid(TFrameRects::frTopBand))
        return {-1, -1};
    const TRect footer = frames_[TFrameRects::frFooter];
    const dim_scroller_t* scroller = scrollers_[1];
    // Leaves room for two scroll thumbs beyond the row block, plus the column scroller if shown.
    // With a thumb width of 17, a row block ending at 100 and a scroller 30 wide, the minimum
    // width is 34 + 101 + 30 = 165.
    return {2 * cx_hthumb_ + frames_[TFrameRects::frLeftBand].Right + 1 +
                (scroller && scroller->Visible() ? scroller->Width() : 0),
            2 * cy_vthumb_ + frames_[TFrameRects::frTopBand].Bottom + 1 +
                (TFrameRects::is_set(footer) ? footer.Height() : 0)};
}

// Works in the local array f and copies it to frames_ at the end. The order matters: each frame
// starts where an earlier one ended. The returned reference is to the member itself, so a later
// unset() or recalculation changes what a caller sees through it.
const TFrameRects& TQuorvelGrid::CalcFrames() {
    if (frames_.is_actual()) return frames_;
    frames_.unset();
    // Without a window or while hidden, all frames stay unset yet count as actual, so an unset()
    // is needed before real frames can be worked out.
    if (!has_window() || !Visible()) {
        frames_.set_actual(true);
        return frames_;
    }
    auto row = [this](int element) { return get_element(element)->get_height(); };
    TRect f[TFrameRects::Count];
    std::fill(std::begin(f), std::end(f), TFrameRects::Unset);
    const TRect client = ClientRect();
    const int32_t left = client.Left, top = client.Top;
    int32_t right = client.Right, bottom = client.Bottom;

    // Title, header and footer.
    TRect& title = f[TFrameRects::frTitle];
    TRect& header = f[TFrameRects::frHeader];
    TRect& footer = f[TFrameRects::frFooter];
    if (TitleSettings()->Visible()) title = {left, top, right, top + row(7) + 1};
    // With a title from 0 to 21 and a header height of 30, the header goes below at 22 to 53. With
    // AboveTitle it takes 0 to 31 and the title moves down to 32 to 53.
    if (const int32_t h = band_height(this, Header()); h >= 0) {
        if (!Header()->AboveTitle()) {
            const int32_t y = TFrameRects::is_set(title) ? title.Bottom + 1 : 0;
            header = {left, y, right, y + h + 1};
        } else {
            const int32_t y = TFrameRects::is_set(title) ? title.Top : top;
            header = {left, y, right, y + h + 1};
            if (TFrameRects::is_set(title)) {
                // Taken before Top changes, since the height follows from Top and Bottom.
                const int32_t height = title.Height();
                title.Top = header.Bottom + 1;
                title.Bottom = title.Top + height;
            }
        }
    }
    // limit is the lowest line open to the blocks and the horizontal scroll bar. With a client
    // bottom of 400 and a footer height of 20, the footer starts at 378 and limit becomes 378.
    int32_t limit = bottom;
    if (const int32_t h = band_height(this, Footer()); h >= 0) {
        footer = {left, bottom - h - 2, right, bottom};
        limit = bottom - h - 2;
    }

    // The outside bar, then the row and column blocks.
    TRect& bar = f[TFrameRects::frOutsideBar];
    // Either band can be the lower one, depending on AboveTitle, so the larger bottom counts.
    const int32_t y0 = std::max(header.Bottom, title.Bottom);
    // When nothing can stand in the bar it gets zero height but is still set, because the blocks
    // below are placed from bar.Bottom. With y0 at 53 and row heights of 24 and 22, a used bar
    // runs from 54 to 79.
    if (AllowDimOutside() || is_facts_list_visible())
        bar = {left, y0 + 1, right, y0 + std::max(row(6), row(2)) + 2};
    else
        bar = {left, y0, right, y0};
    TGridAxis& rows = get_axis(da_vertical);
    TGridAxis& columns = get_axis(da_horizontal);
    TRect& row_block = f[TFrameRects::frLeftBand];
    const int32_t row_levels = rows.get_width();
    // Without row levels the block stays unset, which later code tests. The widths are added in 64
    // bits and clamped afterwards, so very wide levels cannot overflow: levels of 80 and 60 from
    // left 0 end at 141.
    if (row_levels > 0) {
        int64_t width = 0;
        for (int32_t level = 0; level < row_levels; ++level) width += rows.get_dim_cell_size(level);
        row_block = {left, bar.Bottom + 1, clamp_pixels(left + width + 1), limit - hscroll_height()};
    }
    const int32_t column_levels = columns.get_width();
    const bool heading = is_facts_heading_visible();
    // One row per column level, one row for the dimension items if there are levels, and one for
    // the facts heading. Two levels of 20, an item row of 24 and a heading of 20 give 84; with no
    // levels just the heading counts.
    const int32_t block_height =
        column_levels * row(0) + (column_levels >= 1 ? row(1) : 0) + (heading ? row(5) : 0);
    TRect& column_block = f[TFrameRects::frTopBand];
    column_block = {TFrameRects::is_set(row_block) ? row_block.Right + 1 : 0, bar.Bottom + 1,
                    right - vscroll_width() - 1, bar.Bottom + block_height + 2};

    // A client smaller than the minimum size: the frames keep their
    // minimum-size places and the rest is clipped.
    frames_.set(TFrameRects::frLeftBand, row_block);
    frames_.set(TFrameRects::frTopBand, column_block);
    frames_.set(TFrameRects::frFooter, footer);
    // get_min_size() reads these three frames from frames_, so they have to be stored before this
    // call. They are stored again at the end with their final values.
    const TPoint min = get_min_size();
    // With a minimum of 300 and a client of 250, the right edges move out by 50. The row block
    // keeps its width, and frames worked out further down take the shift from right and
    // column_block.
    if (min.X > client.Width()) {
        const int32_t dx = min.X - client.Width();
        right += dx;
        for (int id : {TFrameRects::frTitle, TFrameRects::frOutsideBar, TFrameRects::frHeader,
                       TFrameRects::frFooter, TFrameRects::frTopBand})
            if (TFrameRects::is_set(f[id])) f[id].Right += dx;
    }
    // Only what hangs from the bottom moves: the footer shifts as a whole and the row block grows.
    // The title, header and top band are placed from the top and stay.
    if (min.Y > client.Height()) {
        const int32_t dy = min.Y - client.Height();
        bottom += dy;
        limit += dy;
        if (TFrameRects::is_set(footer)) footer = vcl::OffsetRect(footer, 0, dy);
        if (TFrameRects::is_set(row_block)) row_block.Bottom += dy;
    }

    // The data area and what lies in it.
    TRect& area = f[TFrameRects::frDataArea];
    // Without a row block, -1 + 1 makes the area start at 0.
    area = {(TFrameRects::is_set(row_block) ? row_block.Right : -1) + 1, column_block.Bottom + 1,
            right - vscroll_width(), limit - hscroll_height()};
    TRect& column_headers = f[TFrameRects::frColHeaders];
    column_headers = column_block;
    column_headers.Top += row(1);
    if (heading) column_headers.Bottom -= row(5);
    // The headers end with the last column or at the block's edge, whichever comes first. For a
    // block from 100 to 500, cells 250 wide end at 350 and cells 600 wide at 500. The inner
    // maximum keeps the span from running backwards if the start lies beyond the length.
    column_headers.Right = clamp_pixels(std::min<int64_t>(
        column_block.Left +
            columns.distance(columns.start(), std::max(columns.start(), columns.get_length())),
        column_block.Right));
    if (heading) {
        TRect& facts_heading = f[TFrameRects::frFactsHeading];
        // With columns the heading is as wide as their headers; without them it covers one cell
        // per visible fact.
        if (columns.get_length() > 0) {
            facts_heading = column_headers;
        } else {
            TViewFacts* facts = get_view()->get_facts();
            facts->sync_counts();
            facts_heading = column_block;
            facts_heading.Right =
                clamp_pixels(column_block.Left + columns.distance(0, facts->visible_count()));
        }
        // In both cases the heading is the lowest strip of the column block: a bottom of 200 and a
        // height of 20 give a top of 181.
        facts_heading.Bottom = column_block.Bottom;
        facts_heading.Top = facts_heading.Bottom - row(5) + 1;
    }
    TRect& row_headers = f[TFrameRects::frRowHeaders];
    if (TFrameRects::is_set(row_block)) {
        row_headers = row_block;
        row_headers.Top = column_block.Bottom + 1;
        // No rows leaves an empty rectangle whose bottom lies just above its top, while the frame
        // itself is still set.
        if (rows.get_length() == 0) {
            row_headers.Bottom = row_headers.Top - 1;
        } else {
            const int64_t cells = rows.distance(rows.start(), std::max(rows.start(), rows.get_length()));
            row_headers.Bottom =
                clamp_pixels(row_headers.Top + std::min<int64_t>(row_block.Bottom - row_headers.Top, cells));
        }
    }
    TRect& cells = f[TFrameRects::frDataCells];
    cells = area;
    cells.Right = column_headers.Right;
    // Without row levels row_headers is unset, so the cells get the height of a single row.
    cells.Bottom = row_levels > 0 ? row_headers.Bottom : cells.Top + rows.get_cell_size(rows.start());

    for (int id = 0; id < TFrameRects::Count; ++id) frames_.set(id, f[id]);
    return frames_;
}

// ---- layout and scroll range ----

void TQuorvelGrid::do_layout(uint32_t flags) {
    // UpdateLayout gets false so that it does not repaint everything; the flags then choose the
    // regions. If the pass is refused or unfinished, neither the repaint nor the event happens.
    if (!UpdateLayout(false)) return;
    invalidate_layout(flags);
    if (OnLayoutChanged) OnLayoutChanged(this);
}

void TQuorvelGrid::invalidate_layout(uint32_t flags) {
    // Anything beyond the named regions (a whole appearance update) repaints
    // the whole grid.
    if (flags & ~uint32_t(0x3F)) {
        Invalidate();
        return;
    }
    const TFrameRects& f = CalcFrames();
    if (flags & 0x01) InvalidateFrame(TFrameRects::frOutsideBar);
    if ((flags & 0x08) && TFrameRects::is_set(f[TFrameRects::frLeftBand])) {
        TRect band = f[TFrameRects::frLeftBand];
        // Without flag 0x02 the strip above the data rows, where the row dimension items stand, is
        // left out of the repaint.
        if (!(flags & 0x02)) band.Top = f[TFrameRects::frDataArea].Top;
        band.Right += 1;
        band.Bottom += hscroll_height() + 2;
        InvalidateFrame(band);
    }
    if ((flags & 0x10) && TFrameRects::is_set(f[TFrameRects::frTopBand])) {
        TRect band = f[TFrameRects::frTopBand];
        // Flag 0x04 does the same for the item row at the top of the column block, which is there
        // only when the axis has levels.
        if (!(flags & 0x04) && get_axis(da_horizontal).get_width() > 0)
            band.Top += get_element(1)->get_height();
        band.Bottom += 1;
        band.Right += vscroll_width() + 2;
        InvalidateFrame(band);
    }
    if (flags & 0x20) {
        // A hidden data grid cannot paint its area, so this control repaints it instead.
        if (data_grid_->Visible())
            data_grid_->Invalidate();
        else
            InvalidateFrame(TFrameRects::frDataArea);
    }
}

// Returns true only for a complete pass with no further layout pending. It refuses to start
// without a handle or while the grid or the view's chain is being updated, so callers must be
// ready for false.
bool TQuorvelGrid::UpdateLayout(bool invalidate) {
    if (!HandleAllocated() || update_count_ > 0 || (view_ && view_->chain().update_count() > 0)) return false;
    bool done = true;
    bool pending = false;
    {
        const TStartStop<TGridUpdating> grid_update(*this);
        const TStartStop<TUpdating<TOLAPDataGrid>> data_update(*data_grid_);
        frames_.unset();
        read_system_metrics();
        UpdateScrollRange();
        // A refill that returns true calls for the scroll range to be worked out again. If it also
        // left a layout pending, the remaining steps are skipped and the pass reports false.
        if (refill_cells_cache()) {
            if (pending_layout_ != 0)
                done = false;
            else
                UpdateScrollRange();
        }
        if (done) {
            UpdateScrollPos();
            UpdateFieldPositions();
            UpdateSize();
            if (invalidate) Invalidate();
        }
        // Read while both guards are still held, so the result describes this pass and not what
        // their release may set off.
        pending = pending_layout_ != 0;
    }
    return done && !pending;
}

void TQuorvelGrid::UpdateScrollRange() {
    if (!HandleAllocated()) return;
    {
        const TStartStop<TScrollLocking> lock(*this);
        const int32_t row_height = get_element(0)->get_height() - 1;
        if (data_grid_->DefaultRowHeight() != row_height) data_grid_->SetDefaultRowHeight(row_height);
        // Placing the data grid may change the client rectangle. Then area is out of date, and the
        // bars, counts and first cell are left untouched rather than set from old numbers.
        const TRect before = ClientRect();
        const TRect area = CalcFrames()[TFrameRects::frDataArea];
        data_grid_->SetBounds(area.Left, area.Top, std::max(0, area.Width()), std::max(0, area.Height()));
        if (ClientRect() == before) {
            hscroll_->SetBounds(area.Left, area.Bottom, std::max(0, area.Width()), hscroll_height());
            vscroll_->SetBounds(area.Right, area.Top, vscroll_width(), std::max(0, area.Height()));
            TGridAxis& rows = get_axis(da_vertical);
            TGridAxis& columns = get_axis(da_horizontal);
            // An empty axis still gets one row or column in the data grid. The counts are set
            // before MoveTopLeft so that the first cell is checked against the new range.
            data_grid_->SetRowCount(std::max(1, rows.get_length()));
            data_grid_->SetColCount(std::max(1, columns.get_length()));
            data_grid_->MoveTopLeft(columns.start(), rows.start());
            // A count that shrank below the first cell moved it silently.
            if (data_grid_->LeftCol() != columns.start() || data_grid_->TopRow() != rows.start())
                TopLeftModified(data_grid_->LeftCol(), data_grid_->TopRow());
            data_grid_->SetVisible(get_view()->get_active());
        }
    }
    // Called after the scroll lock has been released.
    data_grid_->UpdateScrollBars();
}

void TQuorvelGrid::UpdateScrollPos() {
    if (!scroll_locked()) return;
    hscroll_->SetPosition(get_axis(da_horizontal).start());
    vscroll_->SetPosition(get_axis(da_vertical).start());
}

// The sender picks the axis: any bar other than vscroll_ counts as horizontal. An inactive view
// ignores scrolling.
void TQuorvelGrid::ScrollScroll(vcl::TObject* bar, vcl::TScrollCode code, int& position) {
    if (!get_view()->get_active()) return;
    data_grid_->ScrollBarEvent(bar == vscroll_ ? da_vertical : da_horizontal, code, position);
}

void TQuorvelGrid::SetTopLeft(int32_t column, int32_t row) {
    data_grid_->MoveTopLeft(column, row);
}

// Takes over a new first cell from the data grid. The frames are dropped first because header
// lengths are measured from the start cell, and the starts are stored before the refill and
// CalcFrames, which must work with the new position.
void TQuorvelGrid::TopLeftModified(int32_t column, int32_t row) {
    frames_.unset();
    TGridAxis& columns = get_axis(da_horizontal);
    TGridAxis& rows = get_axis(da_vertical);
    const bool column_moved = columns.start() != column;
    const bool row_moved = rows.start() != row;
    columns.set_start(column);
    rows.set_start(row);
    if (!column_moved && !row_moved) return;
    refill_cells_cache();
    const TFrameRects& frames = CalcFrames();
    if (column_moved && TFrameRects::is_set(frames[TFrameRects::frTopBand])) {
        TRect band = frames[TFrameRects::frTopBand];
        // The top row of the band holds the dimension items, which do not move with the cells, so
        // it is not repainted. The left band below is cut in the same way at the data area's top.
        if (columns.get_width() > 0) band.Top += get_element(1)->get_height();
        InvalidateFrame(band);
    }
    if (row_moved && TFrameRects::is_set(frames[TFrameRects::frLeftBand])) {
        TRect band = frames[TFrameRects::frLeftBand];
        band.Top = frames[TFrameRects::frDataArea].Top;
        InvalidateFrame(band);
    }
}

// Tries the data grid first, then this control through its form. Without a parent form it sets the
// focus on the window handle directly.
void TQuorvelGrid::TakeFocus() {
    if (!CanFocus() || ComponentState().Contains(vcl::csDesigning) || data_grid_->Focused()) return;
    if (can_take_focus(data_grid_)) {
        data_grid_->SetFocus();
    } else if (vcl::GetParentForm(this)) {
        SetFocus();
    } else if (HandleAllocated()) {
        vcl::SetFocus(WindowHandle());
    }
}

// ---- dimension items ----

namespace {

// The view dimensions of an axis in position order.
std::vector<TViewDim*> axis_dims(TViewDims* dims, TDimAxis axis) {
    std::vector<TViewDim*> list;
    const int32_t n = dims->GetAxisWidth(axis);
    for (int32_t i = 0; i < n; ++i) list.push_back(dims->GetDim(axis, i));
    return list;
}

} // namespace

// Each origin is where an axis's first item goes. UpdateDimPositions moves the X values along, so
// afterwards they hold the right end of the items, which UpdateDimScroller compares with the
// frame.
void TQuorvelGrid::UpdateFieldPositions() {
    const TFrameRects& f = CalcFrames();
    TPoint origins[3];
    origins[da_outside] = f[TFrameRects::frOutsideBar].TopLeft();
    // Row items stand directly above the data area, one item height up from its top.
    origins[da_vertical] = {f[TFrameRects::frLeftBand].Left,
                            f[TFrameRects::frDataArea].Top - get_element(1)->get_height()};
    origins[da_horizontal] = f[TFrameRects::frTopBand].TopLeft();
    if (vcl::TControl* list = facts_list_control()) {
        if (is_facts_list_visible()) {
            list->SetBounds(origins[da_outside].X, origins[da_outside].Y, list->Width(), list->Height());
            list->Show();
            // Outside items start after the facts list with a gap of 5: a list 120 wide makes them
            // start at 125.
            origins[da_outside].X = list->Width() + 5;
        } else {
            list->Hide();
            list->SetLeft(-1000);
        }
    }
    // Copied after the list has taken its room and before the origins are moved, as scrolled items
    // are placed again from here.
    const TPoint starts[3] = {origins[0], origins[1], origins[2]};
    UpdateDimPositions(origins);
    {
        // While this lock is held, scroller changes do not start another placement through
        // OnScrollerDim or update_dim_scroller.
        const TStartStop<TScrollerLocking> lock(*this);
        UpdateDimScroller(da_outside, origins[da_outside].X);
        UpdateDimScroller(da_horizontal, origins[da_horizontal].X);
    }
    if (dim_offset(da_outside) == 0 && dim_offset(da_horizontal) == 0) return;
    // Scrolled: the first items of the axis give way to the others.
    TViewDims* dims = get_view()->get_dims();
    for (TDimAxis axis : {da_horizontal, da_outside}) {
        const dim_scroller_t* scroller = dim_scroller(axis, false);
        if (!scroller) continue;
        int32_t x = starts[axis].X;
        const std::vector<TViewDim*> list = axis_dims(dims, axis);
        for (int32_t i = 0; i < int32_t(list.size()); ++i) {
            TGridDimItem* item = dim_item(list[size_t(i)]);
            vcl::TControl* control = item ? item->item_control() : nullptr;
            if (!control || !control->Visible()) continue;
            // The position counts the items to skip. With widths 50, 60 and 70, a start of 10 and
            // position 1, the first is hidden, the second goes to 10 and the third to 70.
            if (i < scroller->Position()) {
                control->Hide();
                continue;
            }
            control->SetLeft(x);
            x += control->Width();
        }
    }
}

void TQuorvelGrid::UpdateDimPositions(TPoint (&origins)[3]) {
    TViewDims* dims = get_view()->get_dims();
    int32_t nowhere = 0;
    for (int i = 0; i < dims->Count(); ++i) {
        TViewDim* dim = dims->Items(i);
        if (dim->get_axis() != da_invisible) continue;
        ++nowhere;
        if (TGridDimItem* item = dim_item(dim)) {
            vcl::TControl* control = item->item_control();
            control->Hide();
            control->SetLeft(-control->Width());
        }
    }
    if (nowhere == dims->Count()) return;
    for (TDimAxis axis : {da_vertical, da_horizontal, da_outside}) {
        // Items at or beyond the limit are hidden. If outside dimensions are not allowed the limit
        // is 0, which hides all of them.
        const int32_t limit = axis == da_vertical     ? get_axis(da_vertical).get_axis_width()
                              : axis == da_horizontal ? get_axis(da_horizontal).get_axis_width()
                              : AllowDimOutside()     ? 127
                                                      : 0;
        TPoint& origin = origins[axis];
        const std::vector<TViewDim*> list = axis_dims(dims, axis);
        for (int32_t i = 0; i < int32_t(list.size()); ++i) {
            TGridDimItem* item = dim_item(list[size_t(i)]);
            if (!item) continue;
            vcl::TControl* control = item->item_control();
            if (i >= limit) {
                control->Hide();
                continue;
            }
            // Row items take the width of their level's cells, the same widths that make up the
            // row block, so each stays above its own column of headers.
            const int32_t width =
                axis == da_vertical ? get_axis(da_vertical).get_dim_cell_size(i) : control->Width();
            control->SetBounds(origin.X, origin.Y, width, control->Height());
            control->Show();
            origin.X += width;
        }
    }
}

// Uses frames_ as it stands, so the frames must have been calculated before. A scroller appears
// when the items run past the frame, say to 560 with a right edge of 500, and the axis has more
// than one item.
void TQuorvelGrid::UpdateDimScroller(TDimAxis axis, int32_t needed) {
    const TRect frame = frames_[axis == da_outside ? TFrameRects::frOutsideBar : TFrameRects::frTopBand];
    const bool show = frame.Right < needed && get_view()->get_dims()->get_axis_current_width(axis) > 1;
    const dim_scroller_t* scroller = dim_scroller(axis, show);
    if (!scroller) return;
    update_dim_scroller(axis, show ? scroller->Position() : 0, frame.Top, frame.Right, show);
}

void TQuorvelGrid::update_dim_scroller(TDimAxis axis, int32_t position, int32_t top, int32_t right,
                                       bool show) {
    dim_scroller_t* scroller = dim_scroller(axis, show);
    if (!scroller) return;
    // Inside a placement the items follow anyway.
    const bool placing = scroller_lock_ > 0;
    // Locked only after placing has been read, since this lock would itself look like a placement.
    const TStartStop<TScrollerLocking> lock(*this);
    scroller->SetHeight(get_element(1)->get_height());
    if (axis == da_outside) {
        TQuorvelSlice* slice = get_view()->get_slice();
        // The maximum is the last item's index, so four outside items give 3 and the last one
        // cannot be scrolled away.
        scroller->SetMax(slice ? std::max(0, slice->Dims()->GetAxisWidth(da_outside) - 1) : 0);
    } else {
        scroller->SetMax(get_axis(da_horizontal).get_width());
    }
    if (show) {
        scroller->SetBounds(right - scroller->Width(), top, scroller->Width(), scroller->Height());
        scroller->SetPosition(position);
        scroller->Show();
        return;
    }
    scroller->Hide();
    scroller->SetLeft(-100);
    // Going back to 0 brings skipped items back, so they need placing again. During a placement
    // the caller reads the offset afterwards and does this itself.
    if (scroller->Position() != 0) {
        scroller->SetPosition(0);
        if (!placing) UpdateFieldPositions();
    }
}

// Returns null if the scroller was never made and create is false. The reference to the array slot
// is what stores a new one; it is made only when first needed.
dim_scroller_t* TQuorvelGrid::dim_scroller(TDimAxis axis, bool create) {
    dim_scroller_t*& scroller = scrollers_[axis == da_outside ? 0 : 1];
    if (!scroller && create) {
        scroller = vcl::Create<dim_scroller_t>(this);
        scroller->SetParent(this);
        scroller->OnClick = [this](vcl::TObject* sender, vcl::TUDBtnType button) {
            OnScrollerDim(sender, button);
        };
    }
    return scroller;
}

int32_t TQuorvelGrid::dim_offset(TDimAxis axis) {
    const dim_scroller_t* scroller = dim_scroller(axis, false);
    return scroller ? scroller->Position() : 0;
}

void TQuorvelGrid::OnScrollerDim(vcl::TObject*, vcl::TUDBtnType) {
    if (scroller_lock_ == 0) UpdateFieldPositions();
}

// Checks again whether the items fit, using their current widths instead of placed positions.
// Items are placed again only if a scroller is hidden while away from 0.
void TQuorvelGrid::check_item_overflow() {
    const TFrameRects& f = CalcFrames();
    TViewDims* dims = get_view()->get_dims();
    auto items_width = [&](TDimAxis axis, int32_t last) {
        int64_t width = 0;
        const std::vector<TViewDim*> list = axis_dims(dims, axis);
        for (int32_t i = 0; i < int32_t(list.size()) && i <= last; ++i)
            if (TGridDimItem* item = dim_item(list[size_t(i)])) width += item->item_control()->Width();
        return std::pair<int64_t, int32_t>(width, int32_t(list.size()));
    };
    const TRect bar = f[TFrameRects::frOutsideBar];
    int64_t needed = bar.Left;
    if (vcl::TControl* list = facts_list_control(); list && is_facts_list_visible())
        needed += list->Width() + 5;
    // INT32_MAX takes in all items of the axis. From left 0, a list of 100 and items of 220 need
    // 325, so a bar ending at 300 shows the scroller if there is more than one item.
    auto [outside, outside_count] = items_width(da_outside, INT32_MAX);
    if (AllowDimOutside()) needed += outside;
    bool show = bar.Right < needed && outside_count > 1;
    if (show || dim_scroller(da_outside, false))
        update_dim_scroller(da_outside, show ? dim_offset(da_outside) : 0, bar.Top, bar.Right, show);

    const TRect band = f[TFrameRects::frTopBand];
    // Only items up to the drill-down level add to the width, while column_count covers the whole
    // axis.
    auto [columns, column_count] =
        items_width(da_horizontal, get_view()->HorizontalAxis()->get_drill_down_level());
    show = band.Right < band.Left + columns && column_count > 1;
    if (show || dim_scroller(da_horizontal, false))
        update_dim_scroller(da_horizontal, show ? dim_offset(da_horizontal) : 0, band.Top, band.Right, show);
}

// ---- sizes ----

int32_t TQuorvelGrid::max_text_width(vcl::TCanvas* canvas, vcl::TFont* font,
                                     const std::vector<std::string>& texts) {
    // The measuring object lives for the whole loop, so all texts are measured with the same font.
    // An empty list gives 0.
    const TMeasuringFont measuring(canvas, font);
    int32_t widest = 0;
    for (const std::string& text : texts) widest = std::max(widest, measuring.width(text));
    return widest;
}

// Returns false, leaving both sizes as passed in, during an update or when there are no visible
// facts, no slice or no row and column dimensions. The height is not changed here in any case.
bool TQuorvelGrid::CanAutoSize(int& width, int& height) {
    TGridView* view = get_view();
    TViewFacts* facts = view->get_facts();
    facts->sync_counts();
    TViewDims* dims = view->get_dims();
    if (update_count_ > 0 || facts->visible_count() == 0 || !view->get_slice() ||
        dims->GetAxisWidth(da_vertical) + dims->GetAxisWidth(da_horizontal) == 0)
        return false;
    // Other alignments keep the width that was passed in.
    if (Align() == vcl::alNone || Align() == vcl::alLeft || Align() == vcl::alRight) {
        int64_t w = 0;
        if (TitleSettings()->Visible() && !TitleSettings()->get_text().empty())
            w = max_text_width(Canvas(), TitleSettings()->get_font(), {TitleSettings()->get_text()});
        int64_t sums[3] = {0, 0, 0};
        if (vcl::TControl* list = facts_list_control(); list && is_facts_list_visible())
            sums[da_outside] = list->Width() + 5;
        for (int i = 0; i < dims->Count(); ++i) {
            TViewDim* dim = dims->Items(i);
            const TDimAxis axis = dim->get_axis();
            // sums has slots for the three placed axes only, so invisible dimensions must be
            // skipped before axis is used as an index.
            if (axis == da_invisible || (axis == da_outside && !AllowDimOutside())) continue;
            if (TGridDimItem* item = dim_item(dim)) sums[axis] += item->item_control()->Width();
        }
        w = std::max(w, sums[da_outside]);
        // Four columns with two facts at 80 each need 640. If that exceeds the column items, row
        // items of 150 and a scroll bar of 17 bring it to 807, and the margin of 10 to 817. An
        // inactive view counts as one column.
        const int64_t sections = view->get_active() ? std::max(1, view->HorizontalAxis()->get_length()) : 1;
        const int64_t data = sections * facts->visible_count() * GetColWidth(0);
        w = std::max(w, std::max(sums[da_horizontal], data) + sums[da_vertical] + vscroll_width()) + 10;
        width = clamp_pixels(w);
    }
    const TRect desktop = vcl::DesktopRect();
    // Buffering is switched on for sizes beyond the desktop and is not switched off again here.
    if (width > desktop.Width() || height > desktop.Height()) DoubleBuffered = true;
    return true;
}

// The minimum is applied after the inherited check, whose answer is returned unchanged: a size
// that is too small is raised, not refused.
bool TQuorvelGrid::CanResize(int& width, int& height) {
    const bool allowed = inherited::CanResize(width, height);
    const TPoint min = get_min_size();
    width = std::max(width, min.X);
    height = std::max(height, min.Y);
    return allowed;
}

void TQuorvelGrid::UpdateSize() {
    if (!AutoSize()) return;
    // Starts from the current size, so a dimension that CanAutoSize leaves alone keeps its value
    // in SetBounds.
    int width = Width(), height = Height();
    if (CanAutoSize(width, height)) SetBounds(Left(), Top(), width, height);
}

} // namespace Quorvelcube
