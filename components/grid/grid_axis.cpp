/*
 * Turns cell indexes of a pivot grid into pixels and back, and tells what lies under a client
 * point. TGridArea takes the frames from CalcFrames, finds the one holding the point, then asks
 * that frame's axis, or the controls placed there, for the item. The way back, get_item_rect,
 * starts from the stored indexes and measures from the axis's first visible cell. Column
 * arithmetic rests on sizes repeating with the visible facts, so the fact counts are synced before
 * they are read. Sums run in 64 bits and are clamped on becoming coordinates or indexes.
 */
#include "components/grid/grid_axis.h"

#include <algorithm>
#include <limits>
#include <string>

#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "components/grid/data_grid.h"
#include "components/grid/grid_cell.h"
#include "components/grid/quorvel_grid.h"
#include "components/views/quorvel_slice.h"
#include "components/views/view_fields.h"
#include "platform/ui/metrics.h"

namespace Quorvelcube {

using namespace Quorvelenums;
using vcl::TPoint;
using vcl::TRect;

namespace {

// Held as 64-bit values so that std::clamp and std::min compare before anything is narrowed to
// int32_t.
constexpr int64_t Int32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t Int32Min = std::numeric_limits<int32_t>::min();
// Far beyond any pixel coordinate and far from overflowing when added up.
constexpr int64_t SumLimit = int64_t(1) << 60;

int32_t clamp_index(int64_t v) noexcept {
    return static_cast<int32_t>(std::clamp(v, Int32Min, Int32Max));
}

// sum + size × count, saturated at ±SumLimit (size and count never
// negative).
int64_t add_product(int64_t sum, int64_t size, int64_t count) noexcept {
    // Dividing the remaining room tests for overflow without first forming the product, which for
    // 32-bit sizes and distances can come close to 2^63. The size > 0 test also keeps zero out of
    // the divisor.
    if (size > 0 && count > (SumLimit - sum) / size) return SumLimit;
    return sum + size * count;
}

} // namespace

// ---- TGridAxis ----

TGridAxis::TGridAxis(TQuorvelGrid* grid, TDimAxis kind) : grid_(grid), kind_(kind) {}

// The reference is kept after the first lookup; whenever it yields no axis, the grid's view is
// asked again and the new axis stored.
TViewAxis* TGridAxis::get_view_axis() {
    if (TViewAxis* axis = view_axis_.get()) return axis;
    TViewAxis* axis = grid_->get_view()->get_axis(kind_);
    view_axis_ = axis;
    return axis;
}

int32_t TGridAxis::get_cells_per_section() {
    if (kind_ == da_vertical) return 1;
    TViewFacts* facts = grid_->get_view()->get_facts();
    facts->sync_counts();
    // The floor of 1 matters because callers divide by this value, even when no fact is visible.
    return std::max(1, facts->visible_count());
}

int32_t TGridAxis::get_length() {
    if (!grid_->get_view()->get_active()) return 0;
    const int64_t length = int64_t(get_view_axis()->get_length()) * get_cells_per_section();
    return static_cast<int32_t>(std::min(length, Int32Max));
}

int32_t TGridAxis::get_axis_width() {
    TViewAxis* axis = get_view_axis();
    if (grid_->get_view()->get_active()) return axis->get_drill_down_level() + 1;
    return axis->get_width();
}

int32_t TGridAxis::get_scrollbar_width() const {
    return kind_ == da_vertical ? grid_->vscroll_width() : grid_->hscroll_height();
}

// Integer division sends all fact columns of a section to the same section: with 3 visible facts,
// columns 6, 7 and 8 give section 2.
TViewAxisSection TGridAxis::GetViewSection(int32_t cell) {
    return TViewAxisSection(get_view_axis(), cell / get_cells_per_section());
}

int32_t TGridAxis::GetVDimCellWidth(int32_t level) {
    const int32_t n = get_axis_width();
    CheckRange(level, -n, n - 1, ERR_S_DIMPOS_RANGE);
    if (level < 0) level += n;
    const std::vector<int32_t>& widths = grid_->vdim_widths();
    // The width table is sized from the view axis's width, while n may come from the drill-down
    // level, so a level beyond the table counts as 0 pixels wide.
    return size_t(level) < widths.size() ? widths[size_t(level)] : 0;
}

// Assumes that all cells are as large as cell from, which holds for rows; the horizontal axis
// overrides it because its columns differ in width.
int64_t TGridAxis::distance(int32_t from, int32_t to) {
    const int64_t d = int64_t(to) - from;
    const int64_t sum = add_product(0, get_cell_size(from), d < 0 ? -d : d);
    return d < 0 ? -sum : sum;
}

int32_t TGridAxis::GetIndexAtRel(int32_t offset) {
    // The sizes repeat every cells-per-section cells: whole periods are
    // skipped arithmetically, so any offset costs at most a period of steps.
    const int32_t p = get_cells_per_section();
    int64_t period = 0;
    for (int32_t k = 0; k < p; ++k) period += get_cell_size(clamp_index(int64_t(start_) + k));
    // With no cell having any size, neither loop below could ever reach the offset, and the
    // division would be by zero.
    if (period <= 0) return start_;
    int64_t i = start_;
    int64_t sum = 0;
    if (offset >= 0) {
        // With sizes 60 and 40, offset 250 skips n = 2 periods (4 cells, sum 200); adding 60 gives
        // 260 > 250, so the answer is start + 4. Offset 260 fails that strict test and moves on to
        // start + 5.
        const int64_t n = offset / period;
        i += n * p;
        sum = n * period;
        for (;;) {
            sum += get_cell_size(clamp_index(i));
            if (sum > offset) return clamp_index(i);
            ++i;
        }
    }
    // The -1 keeps an exact multiple out of the skip, leaving the loop to walk the last period.
    // With a period of 100, offset -100 gives n = 0 and steps back one whole period, while -101
    // gives n = 1 and one more step.
    const int64_t n = (-int64_t(offset) - 1) / period;
    i -= n * p;
    sum = -n * period;
    while (sum > offset) {
        --i;
        sum -= get_cell_size(clamp_index(i));
    }
    return clamp_index(i);
}

TGridAxisCell TGridAxis::GetCellAtPoint(TPoint point) {
    const bool horizontal = kind_ == da_horizontal;
    const TRect frame =
        grid_->CalcFrames()[horizontal ? TFrameRects::frColHeaders : TFrameRects::frRowHeaders];
    if (!vcl::PtInRect(frame, point)) return {};
    const int64_t across = horizontal ? point.Y : point.X;
    const int64_t along = horizontal ? point.X : point.Y;

    const int32_t width = get_width();
    int64_t sum = horizontal ? frame.Top : frame.Left;
    int32_t added = 0;
    // Adds levels until their far edge reaches the point. A level of width 0 leaves the sum
    // unchanged and so is never the answer, and a point exactly on the leading edge adds none,
    // which yields level -1.
    while (across > sum) {
        if (added >= width) return {};
        sum += get_dim_cell_size(added++);
    }
    const int32_t level = added - 1;

    int64_t end = horizontal ? frame.Left : frame.Top;
    const int32_t length = get_length();
    // Walks from the first visible cell, so the cost grows with the cells before the point. The >=
    // gives a point on a shared edge to the earlier cell, whereas GetIndexAtRel gives it to the
    // later one.
    for (int32_t j = start_; j < length; ++j) {
        end += distance(j, j + 1);
        if (end >= along) return {level, j, kind_};
    }
    return {};
}

TRect TGridAxis::GetCellsAreaRel(int32_t first, int32_t level, int32_t levels, int32_t span) {
    const int64_t left = distance(start_, first);
    // The first cell may lie before the scroll position, making left negative. Limiting right to
    // at least left keeps the rectangle from turning inside out when both distances saturate or
    // the span is not positive.
    const int64_t right = std::max(left, distance(start_, clamp_index(int64_t(first) + span)));
    int64_t top = 0;
    for (int32_t l = 0; l < level; ++l) top += get_dim_cell_size(l);
    int64_t bottom = top;
    for (int32_t l = level; l < level + levels; ++l) bottom += get_dim_cell_size(l);
    return {clamp_pixels(left), clamp_pixels(top), clamp_pixels(right), clamp_pixels(bottom)};
}

int32_t TGridAxis::range_error_code() const {
    return kind_ == da_horizontal ? ERR_G_COL_RANGE : ERR_G_ROW_RANGE;
}

void TGridAxis::set_first_cell(int32_t cell) {
    CheckRange(cell, 0, get_length() - 1, range_error_code());
    // SetTopLeft takes both coordinates, so the other axis's current start is passed back to leave
    // its scroll position as it was.
    TGridAxis& other = grid_->get_axis(kind_ == da_horizontal ? da_vertical : da_horizontal);
    if (kind_ == da_horizontal)
        grid_->SetTopLeft(cell, other.start());
    else
        grid_->SetTopLeft(other.start(), cell);
}

int32_t TGridAxis::get_current_cell() {
    TOLAPDataGrid* data = grid_->data_grid();
    return kind_ == da_horizontal ? data->Col() : data->Row();
}

// With length 10, cell -1 becomes 9. An empty axis has no valid cell at all, as its range would be
// [0, -1].
void TGridAxis::set_current_cell(int32_t cell) {
    const int32_t length = get_length();
    CheckRange(cell, -length, length - 1, range_error_code());
    if (cell < 0) cell += length;
    TOLAPDataGrid* data = grid_->data_grid();
    if (kind_ == da_horizontal)
        data->FocusCell(cell, data->Row());
    else
        data->FocusCell(data->Col(), cell);
}

// ---- the two axes ----

int32_t TVerticalGridAxis::get_cell_size(int32_t) {
    return grid_->get_element(0)->get_height();
}

int32_t TVerticalGridAxis::GetIndexAtRel(int32_t offset) {
    const int32_t height = get_cell_size(start_);
    if (height <= 0) return start_;
    int64_t rows = offset / height;
    // C++ division truncates toward zero, so a negative remainder needs one row less: with height
    // 20, offset -1 divides to 0 and is corrected to row -1, while -20 is already exact.
    if (offset % height < 0) --rows;
    return clamp_index(start_ + rows);
}

int32_t THorizontalGridAxis::get_dim_cell_size(int32_t) {
    return grid_->get_element(0)->get_height();
}

int32_t THorizontalGridAxis::get_cell_size(int32_t index) {
    return grid_->GetColWidth(index) + grid_->get_line_width();
}

// Each of the first min(d, p) cells is multiplied by how often its fact recurs in the span. For d
// = 7 and p = 3 the counts are 3, 2 and 2. The sum always runs upward from the smaller index, and
// the sign is applied at the end.
int64_t THorizontalGridAxis::distance(int32_t from, int32_t to) {
    if (from == to) return 0;
    const int64_t d = from < to ? int64_t(to) - from : int64_t(from) - to;
    const int32_t m = std::min(from, to);
    const int64_t p = get_cells_per_section();
    int64_t sum = 0;
    for (int64_t k = 0; k < std::min(d, p); ++k)
        sum = add_product(sum, get_cell_size(static_cast<int32_t>(m + k)), (d - 1 - k) / p + 1);
    return from > to ? -sum : sum;
}

// Zero levels make GetCellAtPoint return nothing for a point past the leading edge, instead of
// matching a header level that has no columns.
int32_t THorizontalGridAxis::get_width() {
    return get_length() == 0 ? 0 : get_axis_width();
}

// ---- TFrameRects ----

const TRect& TFrameRects::operator[](int id) const {
    if (id < 0 || id >= Count) bad_frame_id(id);
    return rects_[size_t(id)];
}

void TFrameRects::set(int id, const TRect& rect) {
    if (id < 0 || id >= Count) bad_frame_id(id);
    rects_[size_t(id)] = rect;
    // One bit per frame: id 5 sets bit value 32. The frames count as actual once all eleven bits
    // are set.
    valid_ = uint16_t(valid_ | (1u << id));
}

bool TFrameRects::is_valid(int id) const {
    if (id < 0 || id >= Count) bad_frame_id(id);
    return (valid_ & (1u << id)) != 0;
}

// Counting down lets the higher id win where frames overlap. The validity bits are not consulted,
// so the rectangles must be current before this is called.
int TFrameRects::frame_at(TPoint point) const {
    for (int id = Count - 1; id >= 0; --id)
        if (vcl::PtInRect(rects_[size_t(id)], point)) return id;
    return -1;
}

void TFrameRects::unset() noexcept {
    rects_.fill(Unset);
    valid_ = 0;
}

void TFrameRects::bad_frame_id(int id) {
    throw vcl::EAssertionFailed("Invalid frame ID: " + std::to_string(id));
}

// ---- TGridArea ----

TGridArea::TGridArea(TQuorvelGrid* grid, int32_t x, int32_t y) : grid_(grid) {
    if (!grid) NullArgument();
    init(x, y);
}

void TGridArea::init(int32_t x, int32_t y) {
    // Clearing the earlier result first means that a point hitting no item leaves gakNone and -1
    // rather than values from the previous call.
    index_ = sub_index_ = -1;
    kind_ = gakNone;
    const TFrameRects& frames = grid_->CalcFrames();
    const TPoint point{x, y};
    frame_ = static_cast<int8_t>(frames.frame_at(point));
    switch (frame_) {
    case TFrameRects::frOutsideBar:
    case TFrameRects::frLeftBand:
    case TFrameRects::frTopBand: {
        TViewDims* dims = grid_->get_view()->get_dims();
        // Goes from the last dimension to the first, so the later one wins if title controls
        // overlap. Dimensions without a visible control are passed over.
        for (int i = dims->Count() - 1; i >= 0; --i) {
            TViewDim* dim = dims->Items(i);
            TGridDimItem* item = grid_->dim_item(dim);
            vcl::TControl* control = item ? item->item_control() : nullptr;
            if (!control || !control->Visible() || !vcl::PtInRect(control->BoundsRect(), point)) continue;
            kind_ = gakDimTitle;
            auto* slice_dim = dynamic_cast<TSliceDim*>(dim->get_parent_item());
            sub_index_ = slice_dim ? slice_dim->get_position() : -1;
            // Returns rather than breaks, so a dimension title takes precedence over the facts
            // list at the same point.
            return;
        }
        vcl::TControl* list = grid_->facts_list_control();
        if (frame_ == TFrameRects::frOutsideBar && list && list->Visible() &&
            vcl::PtInRect(list->BoundsRect(), point))
            kind_ = gakFactsList;
        break;
    }
    case TFrameRects::frRowHeaders:
    case TFrameRects::frColHeaders: {
        // get_axis() derives the axis from frame_, which therefore has to be assigned before this
        // switch.
        const TGridAxisCell cell = get_axis().GetCellAtPoint(point);
        // A point on the leading edge of the first level is no member.
        if (!cell.found() || cell.level < 0) break;
        index_ = cell.index;
        sub_index_ = cell.level;
        kind_ = gakDimCell;
        break;
    }
    case TFrameRects::frDataCells:
        // Offsets are measured from the header frames because columns start at the left of the
        // column headers and rows at the top of the row headers. GetIndexAtRel does not check the
        // result against the axis's length.
        index_ = grid_->get_axis(da_horizontal).GetIndexAtRel(x - frames[TFrameRects::frColHeaders].Left);
        sub_index_ = grid_->get_axis(da_vertical).GetIndexAtRel(y - frames[TFrameRects::frRowHeaders].Top);
        kind_ = gakDataCell;
        break;
    case TFrameRects::frFactsHeading:
        index_ =
            grid_->get_axis(grid_->facts_axis()).GetIndexAtRel(x - frames[TFrameRects::frColHeaders].Left);
        kind_ = gakFactTitle;
        break;
    default:
        break;
    }
}

TRect TGridArea::get_frame_rect() const {
    if (!grid_ || frame_ < 0) return TFrameRects::Unset;
    return grid_->CalcFrames()[frame_];
}

// Computed from the grid's present layout and scroll position, so the same area can give another
// rectangle after the grid scrolls.
TRect TGridArea::get_item_rect() const {
    switch (kind_) {
    case gakDimTitle: {
        TGridDimItem* item = grid_->dim_item(get_dim());
        return item ? item->item_control()->BoundsRect() : TFrameRects::Unset;
    }
    case gakFactsList: {
        vcl::TControl* list = grid_->facts_list_control();
        return list ? list->BoundsRect() : TFrameRects::Unset;
    }
    case gakDataCell:
        return grid_->GetCellRect(index_, sub_index_);
    case gakDimCell: {
        TGridAxis& axis = get_axis();
        const int64_t p = axis.get_cells_per_section();
        // Extent works in sections with an exclusive end, so both values are scaled to cells:
        // sections 2 to 4 with p = 3 start at cell 6 and span 6 cells.
        const auto [first, end] = axis.GetViewSection(index_).Extent(sub_index_);
        TRect r = axis.GetCellsAreaRel(clamp_index(p * first), sub_index_, 1,
                                       clamp_index(p * (int64_t(end) - first)));
        const bool horizontal = axis.kind() == da_horizontal;
        // GetCellsAreaRel lays levels out along Y; for rows they run along X, so the coordinates
        // are exchanged before the frame's origin is added.
        if (!horizontal) r = {r.Top, r.Left, r.Bottom, r.Right};
        const TRect origin =
            grid_->CalcFrames()[horizontal ? TFrameRects::frColHeaders : TFrameRects::frRowHeaders];
        return {clamp_pixels(int64_t(r.Left) + origin.Left), clamp_pixels(int64_t(r.Top) + origin.Top),
                clamp_pixels(int64_t(r.Right) + origin.Left), clamp_pixels(int64_t(r.Bottom) + origin.Top)};
    }
    case gakFactTitle: {
        const TFrameRects& frames = grid_->CalcFrames();
        TGridAxis& axis = grid_->get_axis(grid_->facts_axis());
        TRect r = frames[TFrameRects::frFactsHeading];
        const int64_t left = frames[TFrameRects::frColHeaders].Left;
        r.Left = clamp_pixels(left + axis.distance(axis.start(), index_));
        // Only the right edge is trimmed to the heading frame; the left edge may lie before it
        // when the column is scrolled off.
        r.Right = std::min(
            r.Right, clamp_pixels(left + axis.distance(axis.start(), clamp_index(int64_t(index_) + 1))));
        return r;
    }
    default:
        return get_frame_rect();
    }
}

TRect TGridArea::get_item_visible_rect() const {
    if (kind_ == gakNone) return get_frame_rect();
    // Clipping removes the part of a spanning member that begins before the first visible cell.
    return vcl::IntersectRect(get_item_rect(), get_frame_rect());
}

TDimAxis TGridArea::frame_axis() const {
    switch (frame_) {
    case TFrameRects::frOutsideBar:
        return da_outside;
    case TFrameRects::frLeftBand:
    case TFrameRects::frRowHeaders:
        return da_vertical;
    case TFrameRects::frTopBand:
    case TFrameRects::frColHeaders:
        return da_horizontal;
    case TFrameRects::frFactsHeading:
        return TQuorvelGrid::facts_axis();
    // Data cells, among others, end up here, so get_axis() on such an area raises an error rather
    // than choosing one of their two axes.
    default:
        return da_invisible;
    }
}

TGridAxis& TGridArea::get_axis() const {
    if (!grid_) NullArgument();
    return grid_->get_axis(frame_axis());
}

TViewFact* TGridArea::get_fact() const {
    switch (kind_) {
    case gakDataCell:
        return TGridCell(grid_, index_, sub_index_).get_fact();
    case gakFactTitle:
        return grid_->GetFactAtNdx(index_);
    default:
        bad_item(gakDataCell | gakFactTitle);
    }
}

TViewDim* TGridArea::get_dim() const {
    if (kind_ != gakDimCell && kind_ != gakDimTitle) bad_item(gakDimCell | gakDimTitle);
    // sub_index_ serves both kinds: the header level of a dimension cell, or the position of a
    // dimension title.
    return grid_->get_view()->get_dims()->GetDim(frame_axis(), sub_index_);
}

void TGridArea::bad_item(uint32_t allowed) const {
    throw EOLAPIllegalArea(kind_, allowed);
}

TGridAxis& get_grid_axis(TQuorvelGrid* grid, TDimAxis axis) {
    return grid->get_axis(axis);
}

// ---- the grid's geometry ----

TGridAxis& TQuorvelGrid::get_axis(TDimAxis axis) {
    // Checked before use because the enum value itself is the index into axes_.
    if (axis != da_vertical && axis != da_horizontal) NonGeometricalAxis(axis);
    return *axes_[axis];
}

TViewFact* TQuorvelGrid::GetFactAtNdx(int32_t column) {
    TViewFacts* facts = get_view()->get_facts();
    facts->sync_counts();
    const int32_t k = facts->visible_count();
    if (k == 0) return nullptr;
    int32_t index = column % k;
    // The remainder is negative for a negative column, so k is added: with 3 facts, column -1 maps
    // to fact 2 and column 7 to fact 1.
    if (index < 0) index += k;
    return facts->get_visible_item(index);
}

int32_t TQuorvelGrid::GetColWidth(int32_t column) {
    TViewFacts* facts = get_view()->get_facts();
    facts->sync_counts();
    auto* fact = dynamic_cast<TGridFact*>(GetFactAtNdx(column));
    const int32_t width = fact ? fact->get_width() : 0;
    // With two or more visible facts each keeps its own width, even 0. A single fact, or none, is
    // widened to at least the default column width.
    if (facts->visible_count() >= 2) return width;
    return std::max(width, default_col_width_);
}

int32_t TQuorvelGrid::get_line_width() const {
    return data_grid_ ? data_grid_->GridLineWidth() : 1;
}

// The column size includes the grid line, so the rectangle reaches to the leading edge of the next
// column. Cells before the scroll position get coordinates ahead of the header origin.
TRect TQuorvelGrid::GetCellRect(int32_t column, int32_t row) {
    const TFrameRects& frames = CalcFrames();
    TGridAxis& h = get_axis(da_horizontal);
    TGridAxis& v = get_axis(da_vertical);
    const int64_t left = frames[TFrameRects::frColHeaders].Left + h.distance(h.start(), column);
    const int64_t top = frames[TFrameRects::frRowHeaders].Top + v.distance(v.start(), row);
    return {clamp_pixels(left), clamp_pixels(top), clamp_pixels(left + h.get_cell_size(column)),
            clamp_pixels(top + v.get_cell_size(row))};
}

// Made on first use, with every width 0. A separate flag records that, since an empty table is
// also a valid result for an axis of width 0. Callers get the table itself and can change it.
std::vector<int32_t>& TQuorvelGrid::vdim_widths() {
    if (!vdim_widths_made_) {
        vdim_widths_.assign(size_t(std::max(0, get_view()->VerticalAxis()->get_width())), 0);
        vdim_widths_made_ = true;
    }
    return vdim_widths_;
}

// The stored widths are lost: the next vdim_widths() call starts again from zeros, sized to the
// view axis as it is then.
void TQuorvelGrid::drop_vdim_widths() noexcept {
    vdim_widths_.clear();
    vdim_widths_made_ = false;
}

// The values are copied into members, so a later change of the system metrics takes effect only
// after another call.
void TQuorvelGrid::read_system_metrics() noexcept {
    cy_vthumb_ = vcl::GetSystemMetrics(vcl::SM_CYVTHUMB);
    cx_hthumb_ = vcl::GetSystemMetrics(vcl::SM_CXHTHUMB);
    cx_edge_ = vcl::GetSystemMetrics(vcl::SM_CXEDGE);
}

} // namespace Quorvelcube
