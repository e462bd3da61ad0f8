#include <algorithm>

#include "components/foundation/start_stop.h"
#include "components/grid/data_grid.h"
#include "components/grid/quorvel_grid.h"
#include "components/views/view_cell.h"

namespace Quorvelcube {

using namespace Quorvelenums;
using vcl::TPoint;
using vcl::TRect;

namespace {

bool is_set(const TRect& r) noexcept {
    return !(r == TFrameRects::Unset);
}

// A band's height, or -1 while it is not shown: it needs Visible and a
// text or a height of its own.
int32_t band_height(TFooterSettings* band) {
    if (!band->Visible() || (band->Text()->Count() == 0 && band->Height() <= 0)) return -1;
    return std::max(0, band->GetHeight(true));
}

} // namespace

// ---- visibility rules ----

bool TQuorvelGrid::is_facts_heading_visible() {
    if (FactsHeading()->AlwaysVisible()) return true;
    TViewFacts* facts = get_view()->get_facts();
    facts->sync_counts();
    if (facts->visible_count() >= 2) return true;
    return !(get_view()->get_active() && get_axis(da_horizontal).get_width() >= 1);
}

bool TQuorvelGrid::is_facts_list_visible() {
    if (!facts_list_control() || !FactsList()->AllowFilter()) return false;
    return !get_view()->get_active() || get_view()->get_facts()->Count() > 1;
}

TPXScrollBar* TQuorvelGrid::scroll_bar(TDimAxis axis) const noexcept {
    return axis == da_vertical ? vscroll_ : hscroll_;
}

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
    if (!frames_.is_valid(TFrameRects::frLeftBand) || !frames_.is_valid(TFrameRects::frTopBand))
        return {-1, -1};
    const TRect footer = frames_[TFrameRects::frFooter];
    return {2 * cx_hthumb_ + frames_[TFrameRects::frLeftBand].Right + 1,
            2 * cy_vthumb_ + frames_[TFrameRects::frTopBand].Bottom + 1 +
                (is_set(footer) ? footer.Height() : 0)};
}

const TFrameRects& TQuorvelGrid::CalcFrames() {
    if (frames_.is_actual()) return frames_;
    frames_.unset();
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
    if (const int32_t h = band_height(Header()); h >= 0) {
        if (!Header()->AboveTitle()) {
            const int32_t y = is_set(title) ? title.Bottom + 1 : 0;
            header = {left, y, right, y + h + 1};
        } else {
            const int32_t y = is_set(title) ? title.Top : top;
            header = {left, y, right, y + h + 1};
            if (is_set(title)) {
                const int32_t height = title.Height();
                title.Top = header.Bottom + 1;
                title.Bottom = title.Top + height;
            }
        }
    }
    int32_t limit = bottom;
    if (const int32_t h = band_height(Footer()); h >= 0) {
        footer = {left, bottom - h - 2, right, bottom};
        limit = bottom - h - 2;
    }

    // The outside bar, then the row and column blocks.
    TRect& bar = f[TFrameRects::frOutsideBar];
    const int32_t y0 = std::max(header.Bottom, title.Bottom);
    if (AllowDimOutside() || is_facts_list_visible())
        bar = {left, y0 + 1, right, y0 + std::max(row(6), row(2)) + 2};
    else
        bar = {left, y0, right, y0};
    TGridAxis& rows = get_axis(da_vertical);
    TGridAxis& columns = get_axis(da_horizontal);
    TRect& row_block = f[TFrameRects::frLeftBand];
    const int32_t row_levels = rows.get_width();
    if (row_levels > 0) {
        int64_t width = 0;
        for (int32_t level = 0; level < row_levels; ++level) width += rows.get_dim_cell_size(level);
        row_block = {left, bar.Bottom + 1, clamp_pixels(left + width + 1), limit - hscroll_height()};
    }
    const int32_t column_levels = columns.get_width();
    const bool heading = is_facts_heading_visible();
    const int32_t block_height =
        column_levels * row(0) + (column_levels >= 1 ? row(1) : 0) + (heading ? row(5) : 0);
    TRect& column_block = f[TFrameRects::frTopBand];
    column_block = {is_set(row_block) ? row_block.Right + 1 : 0, bar.Bottom + 1, right - vscroll_width() - 1,
                    bar.Bottom + block_height + 2};

    // A client smaller than the minimum size: the frames keep their
    // minimum-size places and the rest is clipped.
    frames_.set(TFrameRects::frLeftBand, row_block);
    frames_.set(TFrameRects::frTopBand, column_block);
    frames_.set(TFrameRects::frFooter, footer);
    const TPoint min = get_min_size();
    if (min.X > client.Width()) {
        const int32_t dx = min.X - client.Width();
        right += dx;
        for (int id : {TFrameRects::frTitle, TFrameRects::frOutsideBar, TFrameRects::frHeader,
                       TFrameRects::frFooter, TFrameRects::frTopBand})
            if (is_set(f[id])) f[id].Right += dx;
    }
    if (min.Y > client.Height()) {
        const int32_t dy = min.Y - client.Height();
        bottom += dy;
        limit += dy;
        if (is_set(footer)) footer = vcl::OffsetRect(footer, 0, dy);
        if (is_set(row_block)) row_block.Bottom += dy;
    }

    // The data area and what lies in it.
    TRect& area = f[TFrameRects::frDataArea];
    area = {(is_set(row_block) ? row_block.Right : -1) + 1, column_block.Bottom + 1, right - vscroll_width(),
            limit - hscroll_height()};
    TRect& column_headers = f[TFrameRects::frColHeaders];
    column_headers = column_block;
    column_headers.Top += row(1);
    if (heading) column_headers.Bottom -= row(5);
    column_headers.Right = clamp_pixels(std::min<int64_t>(
        column_block.Left +
            columns.distance(columns.start(), std::max(columns.start(), columns.get_length())),
        column_block.Right));
    if (heading) {
        TRect& facts_heading = f[TFrameRects::frFactsHeading];
        if (columns.get_length() > 0) {
            facts_heading = column_headers;
        } else {
            TViewFacts* facts = get_view()->get_facts();
            facts->sync_counts();
            facts_heading = column_block;
            facts_heading.Right =
                clamp_pixels(column_block.Left + columns.distance(0, facts->visible_count()));
        }
        facts_heading.Bottom = column_block.Bottom;
        facts_heading.Top = facts_heading.Bottom - row(5) + 1;
    }
    TRect& row_headers = f[TFrameRects::frRowHeaders];
    if (is_set(row_block)) {
        row_headers = row_block;
        row_headers.Top = column_block.Bottom + 1;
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
    cells.Bottom = row_levels > 0 ? row_headers.Bottom : cells.Top + rows.get_cell_size(rows.start());

    for (int id = 0; id < TFrameRects::Count; ++id) frames_.set(id, f[id]);
    return frames_;
}

// ---- layout and scroll range ----

void TQuorvelGrid::do_layout(uint32_t) {
    if (UpdateLayout(false)) Invalidate();
}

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
        if (refill_cells_cache()) {
            if (pending_layout_ != 0)
                done = false;
            else
                UpdateScrollRange();
        }
        if (done) {
            UpdateScrollPos();
            if (invalidate) Invalidate();
        }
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
        const TRect before = ClientRect();
        const TRect area = CalcFrames()[TFrameRects::frDataArea];
        data_grid_->SetBounds(area.Left, area.Top, std::max(0, area.Width()), std::max(0, area.Height()));
        if (ClientRect() == before) {
            hscroll_->SetBounds(area.Left, area.Bottom, std::max(0, area.Width()), hscroll_height());
            vscroll_->SetBounds(area.Right, area.Top, vscroll_width(), std::max(0, area.Height()));
            TGridAxis& rows = get_axis(da_vertical);
            TGridAxis& columns = get_axis(da_horizontal);
            data_grid_->SetRowCount(std::max(1, rows.get_length()));
            data_grid_->SetColCount(std::max(1, columns.get_length()));
            data_grid_->MoveTopLeft(columns.start(), rows.start());
            // A count that shrank below the first cell moved it silently.
            if (data_grid_->LeftCol() != columns.start() || data_grid_->TopRow() != rows.start())
                TopLeftModified(data_grid_->LeftCol(), data_grid_->TopRow());
            data_grid_->SetVisible(get_view()->get_active());
        }
    }
    data_grid_->UpdateScrollBars();
}

void TQuorvelGrid::UpdateScrollPos() {
    if (!scroll_locked()) return;
    hscroll_->SetPosition(get_axis(da_horizontal).start());
    vscroll_->SetPosition(get_axis(da_vertical).start());
}

void TQuorvelGrid::ScrollScroll(vcl::TObject* bar, vcl::TScrollCode code, int& position) {
    if (!get_view()->get_active()) return;
    data_grid_->ScrollBarEvent(bar == vscroll_ ? da_vertical : da_horizontal, code, position);
}

void TQuorvelGrid::SetTopLeft(int32_t column, int32_t row) {
    data_grid_->MoveTopLeft(column, row);
}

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
    if (column_moved && is_set(frames[TFrameRects::frTopBand])) {
        TRect band = frames[TFrameRects::frTopBand];
        if (columns.get_width() > 0) band.Top += get_element(1)->get_height();
        InvalidateRect(&band, false);
    }
    if (row_moved && is_set(frames[TFrameRects::frLeftBand])) {
        TRect band = frames[TFrameRects::frLeftBand];
        band.Top = frames[TFrameRects::frDataArea].Top;
        InvalidateRect(&band, false);
    }
}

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

void TQuorvelGrid::Dispatch(vcl::TMessage& message) {
    inherited::Dispatch(message);
    if (message.Msg == vcl::WM_SIZE) UpdateLayout(false);
}

void TQuorvelGrid::CreateWnd() {
    inherited::CreateWnd();
    vcl::ShowScrollBar(WindowHandle(), vcl::SB_BOTH, false);
    UpdateAppearance();
}

} // namespace Quorvelcube
