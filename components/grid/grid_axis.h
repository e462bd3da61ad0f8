// Pixel geometry of a pivot grid: its two axes, the frames its client area
// is divided into, and the classification of a point of the grid.
//
// An axis lays out the cells of one view axis: rows along the vertical
// axis (one per section), columns along the horizontal one (one per visible
// fact in each section, so a column is section × facts + fact). It knows its
// first visible cell (the scroll position), the pixel distance between two
// cells and which cell or header level lies under a point.
//
// Distances are computed in 64 bits and clamped to ±MaxPixel, so an axis of
// any length gives a right answer near its start and a saturated one far
// away, never an overflow; MaxPixel leaves room to add a client coordinate.
//
// Main thread only.
#pragma once

#include <array>
#include <cstdint>

#include "components/foundation/quorvel_enums.h"
#include "components/foundation/weak_ref.h"
#include "components/views/quorvel_view.h"
#include "platform/ui/geometry.h"

namespace Quorvelcube {

class TQuorvelGrid;
class TViewDim;
class TViewFact;

inline constexpr int32_t MaxPixel = 0x3FFFFFFF;

// v limited to [-MaxPixel, MaxPixel].
constexpr int32_t clamp_pixels(int64_t v) noexcept {
    return v > MaxPixel ? MaxPixel : v < -MaxPixel ? -MaxPixel : static_cast<int32_t>(v);
}

// What lies under a point of an axis's header frame; "nothing" is level -1,
// index -1 on da_invisible.
struct TGridAxisCell {
    int32_t level = -1;
    int32_t index = -1;
    Quorvelenums::TDimAxis axis = Quorvelenums::da_invisible;
    bool found() const noexcept { return axis != Quorvelenums::da_invisible; }
    friend bool operator==(const TGridAxisCell&, const TGridAxisCell&) = default;
};

// One axis of a grid; the grid owns two (TQuorvelGrid::get_axis).
class TGridAxis : public TWRefObject {
    VCL_CLASS(TGridAxis, TWRefObject)
public:
    TGridAxis(TQuorvelGrid* grid, Quorvelenums::TDimAxis kind);
    TGridAxis(const TGridAxis&) = delete;
    TGridAxis& operator=(const TGridAxis&) = delete;

    TQuorvelGrid* grid() const noexcept { return grid_; }
    Quorvelenums::TDimAxis kind() const noexcept { return kind_; }

    // Size across the axis of a header level.
    virtual int32_t get_dim_cell_size(int32_t level) = 0;
    // Size along the axis of a cell (with its grid line).
    virtual int32_t get_cell_size(int32_t index) = 0;
    // Signed pixels from the leading edge of cell from to that of cell to.
    virtual int64_t distance(int32_t from, int32_t to);
    int32_t GetDistance(int32_t from, int32_t to) { return clamp_pixels(distance(from, to)); }
    // The cell at a pixel offset from the leading edge of the first visible
    // cell; an offset on a boundary belongs to the following cell.
    virtual int32_t GetIndexAtRel(int32_t offset);
    // Header levels shown across the axis.
    virtual int32_t get_width() { return get_axis_width(); }

    // The view's axis of this kind (the grid's view is made when missing).
    TViewAxis* get_view_axis();
    // 1 vertically; the number of visible facts, at least 1, horizontally.
    int32_t get_cells_per_section();
    // 0 while the view is inactive; else view axis length × cells per
    // section (saturated at the int32 maximum).
    int32_t get_length();
    // Active view: drill-down level + 1; otherwise the view axis's width.
    int32_t get_axis_width();

    // The first visible cell, and its section.
    int32_t start() const noexcept { return start_; }
    void set_start(int32_t cell) noexcept { start_ = cell; }
    int32_t get_axis_start() { return start_ / get_cells_per_section(); }
    // The room reserved across the axis for its scroll bar.
    int32_t get_scrollbar_width() const;
    // The view axis section of a cell (EOLAPStateError 275 while inactive).
    TViewAxisSection GetViewSection(int32_t cell);
    // The row-header width of a level in [-n, n-1] (n = get_axis_width; a
    // negative level counts from the last), else EOLAPOutOfRange 257.
    int32_t GetVDimCellWidth(int32_t level);
    // The header level and cell under a client point: "nothing" outside the
    // axis's header frame (5 horizontally, 3 vertically) or beyond its
    // levels or cells; a point on the frame's leading edge is level -1.
    TGridAxisCell GetCellAtPoint(vcl::TPoint point);
    // Cells first .. first+span-1 at levels level .. level+levels-1,
    // relative to the header frame's origin and laid out as if the axis were
    // horizontal (callers swap the coordinates for the vertical axis).
    vcl::TRect GetCellsAreaRel(int32_t first, int32_t level, int32_t levels, int32_t span);
    // Scrolls the grid so that cell is the first visible one: EOLAPOutOfRange
    // 291 (columns) or 292 (rows) outside [0, length-1].
    void set_first_cell(int32_t cell);
    // The grid's current column or row.
    int32_t get_current_cell();
    // A cell in [-length, length-1] (negative counts from the end), else
    // 291 or 292; the other coordinate stays.
    void set_current_cell(int32_t cell);

protected:
    int32_t range_error_code() const;

    TQuorvelGrid* grid_;
    Quorvelenums::TDimAxis kind_;
    WRefPassive::TReference<TViewAxis> view_axis_;
    int32_t start_ = 0;
};

// The rows: one cell per section, every row as high as a dimension value
// cell; the levels are the row-header columns.
class TVerticalGridAxis : public TGridAxis {
    VCL_CLASS(TVerticalGridAxis, TGridAxis)
public:
    explicit TVerticalGridAxis(TQuorvelGrid* grid) : TGridAxis(grid, Quorvelenums::da_vertical) {}
    int32_t get_dim_cell_size(int32_t level) override { return GetVDimCellWidth(level); }
    int32_t get_cell_size(int32_t index) override;
    // start + offset / row height, rounded down.
    int32_t GetIndexAtRel(int32_t offset) override;
};

// The columns: the fact columns repeat in every section; every level is as
// high as a dimension value cell.
class THorizontalGridAxis : public TGridAxis {
    VCL_CLASS(THorizontalGridAxis, TGridAxis)
public:
    explicit THorizontalGridAxis(TQuorvelGrid* grid) : TGridAxis(grid, Quorvelenums::da_horizontal) {}
    int32_t get_dim_cell_size(int32_t level) override;
    int32_t get_cell_size(int32_t index) override;
    // A periodic sum: the cell sizes repeat every cells-per-section cells,
    // so at most that many sizes are asked for whatever the distance.
    int64_t distance(int32_t from, int32_t to) override;
    // 0 for an empty axis.
    int32_t get_width() override;
};

// The eleven frames of a grid's client area, in client coordinates, and
// which of them are up to date. An unset frame is (-1, -1, -1, -1).
class TFrameRects {
public:
    static constexpr int Count = 11;
    enum : int {
        frTitle = 0,
        frOutsideBar = 1,
        frLeftBand = 2,
        frRowHeaders = 3,
        frTopBand = 4,
        frColHeaders = 5,
        frDataArea = 6,
        frDataCells = 7,
        frFactsHeading = 8,
        frHeader = 9,
        frFooter = 10,
    };
    static constexpr vcl::TRect Unset{-1, -1, -1, -1};
    static constexpr bool is_set(const vcl::TRect& r) noexcept { return !(r == Unset); }

    TFrameRects() { unset(); }

    // A frame by id; any id outside 0..10 raises bad_frame_id.
    const vcl::TRect& operator[](int id) const;
    // Stores a frame and marks it up to date.
    void set(int id, const vcl::TRect& rect);
    bool is_valid(int id) const;
    // The highest-numbered frame containing the point, -1 for none.
    int frame_at(vcl::TPoint point) const;
    bool is_actual() const noexcept { return valid_ == AllValid; }
    // Marks all frames up to date, or none.
    void set_actual(bool actual) noexcept { valid_ = actual ? AllValid : 0; }
    // Every frame unset and out of date.
    void unset() noexcept;
    // EAssertionFailed "Invalid frame ID: <id>", in every build.
    [[noreturn]] static void bad_frame_id(int id);

private:
    static constexpr uint16_t AllValid = (1u << Count) - 1;
    std::array<vcl::TRect, Count> rects_;
    uint16_t valid_ = 0;
};

// Area kinds, a bit set of the kinds an attribute is allowed for.
enum TGridAreaKind : uint8_t {
    gakNone = 0,
    gakDataCell = 1,
    gakDimCell = 2,
    gakDimTitle = 4,
    gakFactTitle = 8,
    gakFactsList = 16,
};

// A point of a grid, classified by frame and item. A value: it does not
// follow later changes of the grid.
class TGridArea {
public:
    TGridArea() = default;
    // EOLAPValueError 21 for a null grid.
    TGridArea(TQuorvelGrid* grid, int32_t x, int32_t y);
    TGridArea(TQuorvelGrid* grid, vcl::TPoint point) : TGridArea(grid, point.X, point.Y) {}

    void init(int32_t x, int32_t y);

    TQuorvelGrid* grid() const noexcept { return grid_; }
    int8_t frame() const noexcept { return frame_; }
    TGridAreaKind kind() const noexcept { return kind_; }
    // Data cell: column; dimension cell: cell along the axis; fact title:
    // column. -1 otherwise.
    int32_t index() const noexcept { return index_; }
    // Data cell: row; dimension cell: header level; dimension title: the
    // dimension's position on its axis. -1 otherwise.
    int32_t sub_index() const noexcept { return sub_index_; }

    // The frame's rectangle; unset for frame -1.
    vcl::TRect get_frame_rect() const;
    // The item's whole rectangle (a member spanning several sections gets
    // one rectangle over all its cells, also where it begins before the
    // first visible cell); kind None: the frame.
    vcl::TRect get_item_rect() const;
    // The item rectangle clipped to the frame.
    vcl::TRect get_item_visible_rect() const;
    // The grid axis of the frame; error 26 for a frame of no geometric axis.
    TGridAxis& get_axis() const;
    // Data cells and fact titles only.
    TViewFact* get_fact() const;
    // Dimension cells and titles only.
    TViewDim* get_dim() const;
    // EOLAPIllegalArea 297 naming the allowed kinds and the area's kind.
    [[noreturn]] void bad_item(uint32_t allowed) const;

private:
    Quorvelenums::TDimAxis frame_axis() const;

    TQuorvelGrid* grid_ = nullptr;
    int8_t frame_ = -1;
    TGridAreaKind kind_ = gakNone;
    int32_t index_ = -1;
    int32_t sub_index_ = -1;
};

// The grid's axis of that kind: da_vertical or da_horizontal, else
// EOLAPValueError 26.
TGridAxis& get_grid_axis(TQuorvelGrid* grid, Quorvelenums::TDimAxis axis);

} // namespace Quorvelcube
