/*
 * Checks how a pivot grid turns cell numbers into pixels and turns pixels back into cells, frames
 * and areas. The axis tests compare distances and offsets with a slow walk over the columns, then
 * probe 32-bit limits, lengths, widths, scrolling and error codes. The frame tests use both a
 * computed layout and rectangles set by hand. The area tests put frames, column widths and items
 * at known coordinates first, because a TGridArea classifies its point from that state of the
 * grid.
 */
#include "components/grid/grid_axis.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "components/foundation/message_ids.h"
#include "components/grid/grid_cell.h"
#include "components/grid/grid_test_util.h"
#include "platform/ui/stdctrls.h"

namespace Quorvelcube {
namespace {

using namespace Quorvelenums;
using testing::GridFixture;
using testing::raised;
using testing::Raised;
using vcl::Rect;
using vcl::TRect;

// A template because the tests pass in different fixtures. The arguments follow the cyclic order
// of the columns: with all three facts visible, column c takes the width at position c mod 3.
template <class F> void set_widths(F& f, int32_t sales, int32_t top, int32_t low) {
    f.fact("Sales")->set_width(sales);
    f.fact("Top")->set_width(top);
    f.fact("Low")->set_width(low);
}

// The cell sizes of the horizontal axis walked one by one.
struct PlainColumns {
    int32_t widths[3];
    // A column takes one pixel more than its fact's width. The second modulo keeps negative cells
    // in the cycle: -1 % 3 is -1 in C++, adding 3 gives 2, so the cell before the first has the
    // third width.
    int64_t size(int64_t cell) const { return widths[((cell % 3) + 3) % 3] + 1; }
    // Sums the half-open range of cells between the two ends and negates it when from lies after
    // to. Equal ends give 0, and swapping the ends just changes the sign.
    int64_t distance(int32_t from, int32_t to) const {
        int64_t sum = 0;
        for (int64_t c = std::min(from, to); c < std::max(from, to); ++c) sum += size(c);
        return from > to ? -sum : sum;
    }
    // Finds the cell under a pixel offset counted from the left edge of start. With widths 50, 60,
    // 70 and start 0, offset 51 first gives sum 51, which is not past the offset, so the walk goes
    // on and stops in cell 1 at sum 112.
    int32_t index_at(int32_t start, int32_t offset) const {
        int64_t i = start, sum = 0;
        if (offset >= 0) {
            while ((sum += size(i)) <= offset) ++i;
            return int32_t(i);
        }
        while (sum > offset) sum -= size(--i);
        // Going back, the walk ends once the cell's left edge is at or before the offset. With a
        // third width of 70, offsets -1 and -71 from cell 0 both give cell -1, and -72 gives -2.
        return int32_t(i);
    }
};

TEST(GridAxisTest, ColumnDistancesAndOffsetsMatchAPlainWalk) {
    GridFixture f;
    f.view()->set_active(true);
    TGridAxis& columns = f.columns();
    // The reference model has exactly three widths, so nothing below would hold with another
    // number of cells per section.
    ASSERT_EQ(columns.get_cells_per_section(), 3);

    set_widths(f, 50, 60, 70);
    // Seven columns are two whole sections of 183 pixels and the first column of the third: 366 +
    // 51 = 417.
    EXPECT_EQ(columns.GetDistance(0, 7), 2 * (51 + 61 + 71) + 51);
    EXPECT_EQ(columns.GetDistance(0, 7), 417);
    EXPECT_EQ(columns.GetDistance(7, 0), -417);
    EXPECT_EQ(columns.GetDistance(5, 5), 0);

    // The fixed seed repeats the same sequence in each run. The cell range starts at -40 because
    // distances and offsets must also hold before the first column.
    std::mt19937 rng(47);
    std::uniform_int_distribution<int32_t> width(1, 150), cell(-40, 300), offset(-3000, 9000);
    for (int round = 0; round < 25; ++round) {
        const PlainColumns plain{{width(rng), width(rng), width(rng)}};
        set_widths(f, plain.widths[0], plain.widths[1], plain.widths[2]);
        for (int k = 0; k < 40; ++k) {
            const int32_t from = cell(rng), to = cell(rng);
            ASSERT_EQ(columns.GetDistance(from, to), plain.distance(from, to)) << from << " -> " << to;
        }
        for (int k = 0; k < 40; ++k) {
            const int32_t start = cell(rng);
            columns.set_start(start);
            // A random offset, and the boundaries around the cell it hits.
            const int32_t o = offset(rng);
            // hit is the cell under the random offset and lead the offset of its left edge. The
            // five probes are therefore the random point, the first and last pixel of hit, the
            // last pixel of the cell before it and the first pixel of the cell after it.
            const int32_t hit = plain.index_at(start, o);
            const int64_t lead = plain.distance(start, hit);
            for (int64_t x : {int64_t(o), lead, lead - 1, lead + plain.size(hit) - 1, lead + plain.size(hit)})
                ASSERT_EQ(columns.GetIndexAtRel(int32_t(x)), plain.index_at(start, int32_t(x)))
                    << "start " << start << " offset " << x;
            // An offset on a boundary belongs to the following cell.
            EXPECT_EQ(columns.GetIndexAtRel(int32_t(lead)), hit);
            EXPECT_EQ(columns.GetIndexAtRel(int32_t(lead + plain.size(hit))), hit + 1);
        }
    }
}

TEST(GridAxisTest, WideAxesSaturateInsteadOfOverflowing) {
    GridFixture f;
    f.view()->set_active(true);
    TGridAxis& columns = f.columns();
    set_widths(f, 71, 71, 71);
    // 10^7 sections of three 72-pixel columns: 2.16e9 pixels.
    EXPECT_EQ(columns.distance(0, 30'000'000), int64_t(72) * 30'000'000);
    // The true 2,160,000,000 is above the 32-bit maximum of 2,147,483,647, so GetDistance stops at
    // MaxPixel, with the sign of the direction, while distance returns the 64-bit value.
    EXPECT_EQ(columns.GetDistance(0, 30'000'000), MaxPixel);
    EXPECT_EQ(columns.GetDistance(30'000'000, 0), -MaxPixel);
    // Saturation depends on the span and not on how far out it lies: three columns of 72 pixels
    // give exactly 216.
    EXPECT_EQ(columns.GetDistance(20'000'000, 20'000'003), 216);
    // The widest possible span: even the number of cells does not fit in an int32_t here, so the
    // multiplication has to be done in 64 bits.
    EXPECT_EQ(columns.distance(INT32_MIN, INT32_MAX), int64_t(72) * (int64_t(INT32_MAX) - INT32_MIN));

    columns.set_start(29'999'990);
    // 720 pixels are ten columns of 72. The offset is small although the start itself lies about
    // 2.16e9 pixels from column 0, so the lookup has to work relative to the start.
    EXPECT_EQ(columns.GetIndexAtRel(720), 30'000'000);
    EXPECT_EQ(columns.GetIndexAtRel(-1), 29'999'989);
    columns.set_start(0);
    // The largest offset must still land on a cell without wrapping: 2,147,483,647 / 72 is
    // 29,826,161.
    EXPECT_EQ(columns.GetIndexAtRel(INT32_MAX), INT32_MAX / 72);

    // Both edges lie past the limit and stop at the same value, which leaves a rectangle of zero
    // width instead of an inverted one.
    const TRect far = f.grid->GetCellRect(30'000'000, 0);
    EXPECT_EQ(far.Left, MaxPixel);
    EXPECT_EQ(far.Right, MaxPixel);

    // Rows: a plain product, rounded down for offsets before the first row.
    TGridAxis& rows = f.rows();
    // The row expectations are written in terms of the grid's own row height. Unlike columns, rows
    // add no extra pixel.
    const int32_t h = f.grid->get_element(0)->get_height();
    EXPECT_EQ(rows.GetDistance(3, 100'003), 100'000 * h);
    EXPECT_EQ(rows.GetDistance(100'003, 3), -100'000 * h);
    rows.set_start(10);
    EXPECT_EQ(rows.GetIndexAtRel(0), 10);
    EXPECT_EQ(rows.GetIndexAtRel(h - 1), 10);
    EXPECT_EQ(rows.GetIndexAtRel(h), 11);
    // Plain integer division would truncate -1 / h to 0 and give row 10. Row 9 covers the offsets
    // -h to -1, so -h - 1 is already row 8.
    EXPECT_EQ(rows.GetIndexAtRel(-1), 9);
    EXPECT_EQ(rows.GetIndexAtRel(-h), 9);
    EXPECT_EQ(rows.GetIndexAtRel(-h - 1), 8);
}

TEST(GridAxisTest, LengthsWidthsAndColumnWidths) {
    GridFixture f({"Region", "Product"}, {"Month"});
    TGridAxis& rows = f.rows();
    TGridAxis& columns = f.columns();
    // Inactive: no cells, the slice's dimensions as levels.
    EXPECT_EQ(rows.get_length(), 0);
    EXPECT_EQ(columns.get_length(), 0);
    EXPECT_EQ(rows.get_width(), 2);
    // The two widths of the column axis differ while the view is inactive: get_axis_width already
    // counts the slice's one horizontal dimension, get_width stays 0 until activation.
    EXPECT_EQ(columns.get_axis_width(), 1);
    EXPECT_EQ(columns.get_width(), 0);
    for (const char* name : {"Sales", "Top", "Low"}) f.fact(name)->set_visible(false);
    // With no visible facts the count stays at 1, so it can still be used as a divisor. The fact
    // lookup then gives null and the width falls back to 64.
    EXPECT_EQ(columns.get_cells_per_section(), 1);
    EXPECT_EQ(f.grid->GetFactAtNdx(4), nullptr);
    EXPECT_EQ(f.grid->GetColWidth(4), 64);
    for (const char* name : {"Sales", "Top", "Low"}) f.fact(name)->set_visible(true);

    f.view()->set_active(true);
    EXPECT_EQ(rows.get_length(), f.view()->VerticalAxis()->get_length());
    EXPECT_EQ(columns.get_length(), 3 * f.view()->HorizontalAxis()->get_length());
    EXPECT_EQ(columns.get_width(), 1);
    // The lookup wraps in both directions and does not look at the axis length: -1 falls on
    // position 2, Low, and 4 on position 1, Top.
    EXPECT_EQ(f.grid->GetFactAtNdx(-1), f.fact("Low"));
    EXPECT_EQ(f.grid->GetFactAtNdx(4), f.fact("Top"));

    // Two or more facts: their own widths; one fact: at least the default.
    set_widths(f, 20, 90, 30);
    // Column 3 wraps to position 0, Sales, whose width of 20 is used although it is below 64.
    EXPECT_EQ(f.grid->GetColWidth(3), 20);
    f.fact("Top")->set_visible(false);
    f.fact("Low")->set_visible(false);
    // Sales is still 20 wide, but as the only visible fact it gets the default of 64. At 80 its
    // own width wins, in every column.
    EXPECT_EQ(f.grid->GetColWidth(0), 64);
    f.fact("Sales")->set_width(80);
    EXPECT_EQ(f.grid->GetColWidth(7), 80);

    // Row-header widths by level, negative levels from the last.
    f.grid->vdim_widths() = {40, 55};
    EXPECT_EQ(rows.GetVDimCellWidth(0), 40);
    // With two levels, -1 is the second and -2 the first, so levels from -2 to 1 are accepted, and
    // both 2 and -3 raise.
    EXPECT_EQ(rows.GetVDimCellWidth(-1), 55);
    EXPECT_EQ(rows.get_dim_cell_size(-2), 40);
    EXPECT_EQ(raised([&] { rows.GetVDimCellWidth(2); }),
              (Raised{"EOLAPOutOfRange", ERR_S_DIMPOS_RANGE,
                      "The position of a dimension on the axis is out of range (2)."}));
    EXPECT_EQ(raised([&] { rows.GetVDimCellWidth(-3); }).code, ERR_S_DIMPOS_RANGE);

    EXPECT_EQ(&get_grid_axis(f.grid, da_vertical), &rows);
    // The outside and invisible axes have no cells to measure, and both ways of looking up an axis
    // refuse them with the same code.
    EXPECT_EQ(raised([&] { f.grid->get_axis(da_outside); }).code, ERR_AXIS_NONGEOMETRICAL);
    EXPECT_EQ(raised([&] { get_grid_axis(f.grid, da_invisible); }).code, ERR_AXIS_NONGEOMETRICAL);
}

TEST(GridAxisTest, FirstAndCurrentCells) {
    GridFixture f;
    f.view()->set_active(true);
    const int32_t length = f.rows().get_length();
    // A first cell must lie from 0 to length - 1, and -1 is refused. A current cell may also be
    // negative, counted from the end, so -length is the lowest value it takes and -length - 1
    // raises.
    EXPECT_EQ(raised([&] { f.rows().set_first_cell(length); }),
              (Raised{"EOLAPOutOfRange", ERR_G_ROW_RANGE,
                      "Grid row " + std::to_string(length) + " is out of range."}));
    const int32_t width = f.columns().get_length();
    EXPECT_EQ(raised([&] { f.columns().set_first_cell(width); }),
              (Raised{"EOLAPOutOfRange", ERR_G_COL_RANGE,
                      "Grid column " + std::to_string(width) + " is out of range."}));
    EXPECT_EQ(raised([&] { f.columns().set_first_cell(-1); }).code, ERR_G_COL_RANGE);
    EXPECT_EQ(raised([&] { f.rows().set_current_cell(-length - 1); }).code, ERR_G_ROW_RANGE);

    // A window too small for every cell.
    for (const char* name : {"Sales", "Top", "Low"}) f.fact(name)->set_auto_width(false);
    set_widths(f, 50, 60, 70);
    f.show(300, 150);
    TOLAPDataGrid* data = f.grid->data_grid();
    ASSERT_EQ(data->RowCount(), length);
    ASSERT_EQ(data->ColCount(), width);

    f.rows().set_current_cell(-1);
    EXPECT_EQ(f.rows().get_current_cell(), length - 1);
    EXPECT_EQ(f.columns().get_current_cell(), 0);
    // The current row was scrolled into view: the axis followed.
    EXPECT_GT(f.rows().start(), 0);
    // The two axes keep their current cells apart: -2 picks the last column but one, and the row
    // set before stays current.
    f.columns().set_current_cell(-2);
    EXPECT_EQ(f.columns().get_current_cell(), width - 2);
    EXPECT_EQ(f.rows().get_current_cell(), length - 1);

    // Setting the first cell has to move the axis start and the data grid's own scroll position
    // together, otherwise headers and data would show different cells.
    f.rows().set_first_cell(0);
    f.columns().set_first_cell(1);
    EXPECT_EQ(f.rows().start(), 0);
    EXPECT_EQ(f.columns().start(), 1);
    EXPECT_EQ(data->TopRow(), 0);
    EXPECT_EQ(data->LeftCol(), 1);
    // get_axis_start counts view columns: grid column 1 lies in view column 1 / 3 = 0.
    EXPECT_EQ(f.columns().get_axis_start(), 0);
}

TEST(GridAxisTest, FramesOfAPlainGrid) {
    GridFixture f;
    // These settings come before the layout is computed, so that neither a title nor an outside
    // bar takes any height above the blocks.
    f.grid->TitleSettings()->set_visible(false);
    f.grid->set_allow_dim_outside(false);
    f.grid->FactsList()->set_allow_filter(false); // no facts list in the outside bar either
    f.view()->set_active(true);
    f.show(450, 250);
    const TFrameRects& frames = f.grid->CalcFrames();
    ASSERT_TRUE(frames.is_actual());
    // Nothing above the blocks: they start at the client's top.
    EXPECT_EQ(frames[TFrameRects::frTitle], TFrameRects::Unset);
    // The outside bar is not Unset like the title but empty, with its bottom at -1, one pixel
    // above the bands that start at 0.
    EXPECT_EQ(frames[TFrameRects::frOutsideBar], Rect(0, -1, 450, -1));
    EXPECT_EQ(frames[TFrameRects::frTopBand].Top, 0);
    EXPECT_EQ(frames[TFrameRects::frLeftBand].Top, 0);
    // The data area ends at the scroll bars; the data grid lies on it.
    const TRect area = frames[TFrameRects::frDataArea];
    EXPECT_EQ(area.Right, 450 - f.grid->vscroll_width());
    EXPECT_EQ(area.Bottom, 250 - f.grid->hscroll_height());
    EXPECT_EQ(f.grid->data_grid()->BoundsRect(), area);
    // The cells: every column from the first, every row.
    EXPECT_EQ(frames[TFrameRects::frColHeaders].Right - frames[TFrameRects::frColHeaders].Left,
              std::min<int32_t>(f.columns().GetDistance(0, f.columns().get_length()),
                                frames[TFrameRects::frTopBand].Right - frames[TFrameRects::frTopBand].Left));
    EXPECT_EQ(frames[TFrameRects::frRowHeaders].Height(), f.rows().GetDistance(0, f.rows().get_length()));
    EXPECT_EQ(frames[TFrameRects::frDataCells].Bottom, frames[TFrameRects::frRowHeaders].Bottom);
    EXPECT_EQ(f.grid->get_min_size(),
              (vcl::TPoint{2 * f.grid->hscroll_height() + frames[TFrameRects::frLeftBand].Right + 1,
                           2 * f.grid->vscroll_width() + frames[TFrameRects::frTopBand].Bottom + 1}));
}

TEST(GridAxisTest, FramesById) {
    TFrameRects frames;
    EXPECT_FALSE(frames.is_actual());
    for (int id = 0; id < TFrameRects::Count; ++id) EXPECT_EQ(frames[id], TFrameRects::Unset);
    EXPECT_EQ(frames.frame_at({0, 0}), -1);

    // The data area is set first and the enclosing title last, yet the data cells are found at
    // (10, 10). The innermost frame wins, whatever the order of the set calls.
    frames.set(TFrameRects::frDataArea, Rect(0, 0, 100, 100));
    frames.set(TFrameRects::frDataCells, Rect(0, 0, 50, 50));
    frames.set(TFrameRects::frTitle, Rect(0, 0, 200, 200));
    EXPECT_TRUE(frames.is_valid(TFrameRects::frDataCells));
    EXPECT_FALSE(frames.is_valid(TFrameRects::frFooter));
    EXPECT_EQ(frames.frame_at({10, 10}), TFrameRects::frDataCells);
    // Right edges are exclusive: x = 50 is already outside the data cells, and x = 200 is outside
    // all three frames.
    EXPECT_EQ(frames.frame_at({50, 10}), TFrameRects::frDataArea);
    EXPECT_EQ(frames.frame_at({150, 10}), TFrameRects::frTitle);
    EXPECT_EQ(frames.frame_at({200, 10}), -1);
    frames.set_actual(true);
    EXPECT_TRUE(frames.is_actual());
    // Unsetting drops the rectangles and the actual flag together, so old frames cannot pass for a
    // current layout.
    frames.unset();
    EXPECT_FALSE(frames.is_actual());
    EXPECT_EQ(frames[TFrameRects::frTitle], TFrameRects::Unset);

    // Reading and writing check the id alike, on both sides of the valid range.
    for (int id : {-1, 11, 1000}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(raised([&] { frames[id]; }),
                  (Raised{"EAssertionFailed", 0, "Invalid frame ID: " + std::to_string(id)}));
        EXPECT_EQ(raised([&] { frames.set(id, {}); }).message, "Invalid frame ID: " + std::to_string(id));
    }
}

// Frames for a grid with one row level of 60 pixels, set as the layout
// would compute them.
void set_frames(TQuorvelGrid* grid, int32_t h) {
    // h is the row height: the column headers take the strip from 100 - 2h to 100 - h, and the
    // facts heading the strip from there to the data at 100. The main blocks are one pixel apart,
    // as with the title ending at 20 and the outside bar starting at 21.
    TFrameRects& frames = grid->frames();
    frames.set(TFrameRects::frTitle, Rect(0, 0, 450, 20));
    frames.set(TFrameRects::frOutsideBar, Rect(0, 21, 450, 45));
    frames.set(TFrameRects::frLeftBand, Rect(0, 46, 61, 230));
    frames.set(TFrameRects::frRowHeaders, Rect(0, 100, 61, 230));
    frames.set(TFrameRects::frTopBand, Rect(62, 46, 430, 99));
    frames.set(TFrameRects::frColHeaders, Rect(62, 100 - 2 * h, 300, 100 - h));
    frames.set(TFrameRects::frDataArea, Rect(62, 100, 430, 230));
    frames.set(TFrameRects::frDataCells, Rect(62, 100, 300, 230));
    frames.set(TFrameRects::frFactsHeading, Rect(62, 100 - h, 300, 100));
    frames.set(TFrameRects::frHeader, Rect(0, 231, 450, 240));
    frames.set(TFrameRects::frFooter, Rect(0, 241, 450, 250));
    grid->vdim_widths() = {60};
}

TEST(GridAreaTest, PointsAreClassifiedByFrameAndItem) {
    testing::BasicGridFixture<testing::TItemGrid> f;
    f.view()->set_active(true);
    testing::TItemGrid* grid = f.grid;
    const int32_t h = grid->get_element(0)->get_height();
    set_frames(grid, h);
    // With the data starting at 62 and each width gaining a pixel, the first column edges lie at
    // 62, 113, 174 and 245. The cases below are built around these.
    set_widths(f, 50, 60, 70);
    grid->add_item("Month", Rect(5, 22, 60, 44));
    grid->add_item("Region", Rect(0, 100 - 2 * h - 10, 61, 100 - 2 * h));
    grid->list.reset(vcl::Create<vcl::TPanel>(nullptr));
    grid->list->SetBoundsRect(Rect(100, 22, 160, 44));

    // What the two indexes mean depends on the kind. A data cell gives its column and row, a
    // dimension cell its position along the axis and its level, a fact title just its column and a
    // dimension title just a sub-index. Unused ones are -1.
    struct Case {
        int32_t x, y;
        int frame;
        TGridAreaKind kind;
        int32_t index, sub_index;
    };
    // Headers and data treat a shared edge differently: x = 113 still belongs to column 0 in the
    // column headers but to column 1 in the data cells. In the row headers x = 0 has no level
    // before it, so the kind is None. A point in the data area to the right of the last cell, such
    // as x = 400, is None as well.
    const Case cases[] = {
        {10, 10, TFrameRects::frTitle, gakNone, -1, -1},
        {20, 30, TFrameRects::frOutsideBar, gakDimTitle, -1, 0},
        {120, 30, TFrameRects::frOutsideBar, gakFactsList, -1, -1},
        {300, 30, TFrameRects::frOutsideBar, gakNone, -1, -1},
        {10, 100 - 2 * h - 5, TFrameRects::frLeftBand, gakDimTitle, -1, 0},
        {10, 47, TFrameRects::frLeftBand, gakNone, -1, -1},
        {350, 60, TFrameRects::frTopBand, gakNone, -1, -1},
        // Row headers: the leading edge of a level is the level before it.
        {30, 101, TFrameRects::frRowHeaders, gakDimCell, 0, 0},
        {30, 100 + h + 1, TFrameRects::frRowHeaders, gakDimCell, 1, 0},
        {0, 101, TFrameRects::frRowHeaders, gakNone, -1, -1},
        {62 + 51, 100 - 2 * h + 1, TFrameRects::frColHeaders, gakDimCell, 0, 0},
        {62 + 52, 100 - 2 * h + 1, TFrameRects::frColHeaders, gakDimCell, 1, 0},
        // Data cells and fact titles: a boundary belongs to the right.
        {62, 100, TFrameRects::frDataCells, gakDataCell, 0, 0},
        {62 + 50, 100 + h - 1, TFrameRects::frDataCells, gakDataCell, 0, 0},
        {62 + 51, 100 + h, TFrameRects::frDataCells, gakDataCell, 1, 1},
        {62 + 51 + 61, 100 - 1, TFrameRects::frFactsHeading, gakFactTitle, 2, -1},
        {400, 150, TFrameRects::frDataArea, gakNone, -1, -1},
        {10, 235, TFrameRects::frHeader, gakNone, -1, -1},
        {10, 245, TFrameRects::frFooter, gakNone, -1, -1},
        {500, 500, -1, gakNone, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        const TGridArea area(grid, c.x, c.y);
        EXPECT_EQ(area.frame(), c.frame);
        EXPECT_EQ(area.kind(), c.kind);
        EXPECT_EQ(area.index(), c.index);
        EXPECT_EQ(area.sub_index(), c.sub_index);
    }

    // Attributes by kind.
    const TGridArea cell(grid, 62 + 52, 101);
    EXPECT_EQ(cell.get_fact(), f.fact("Top"));
    EXPECT_EQ(cell.get_item_rect(), grid->GetCellRect(1, 0));
    EXPECT_EQ(cell.get_item_rect(), Rect(62 + 51, 100, 62 + 51 + 61, 100 + h));
    EXPECT_EQ(TGridArea(grid, 62 + 51 + 61, 99).get_fact(), f.fact("Low"));
    EXPECT_EQ(TGridArea(grid, 62 + 51 + 61, 99).get_item_rect(), Rect(62 + 112, 100 - h, 62 + 183, 100));
    EXPECT_EQ(TGridArea(grid, 20, 30).get_dim()->FieldName(), "Month");
    EXPECT_EQ(TGridArea(grid, 20, 30).get_item_rect(), Rect(5, 22, 60, 44));
    EXPECT_EQ(TGridArea(grid, 30, 101).get_dim()->FieldName(), "Region");
    EXPECT_EQ(&TGridArea(grid, 30, 101).get_axis(), &f.rows());
    EXPECT_EQ(&TGridArea(grid, 100, 99).get_axis(), &f.columns());
    // Row headers and the facts heading lead to the row and column axes, but a dimension title in
    // the outside bar has no geometric axis to return.
    EXPECT_EQ(raised([&] { TGridArea(grid, 20, 30).get_axis(); }).code, ERR_AXIS_NONGEOMETRICAL);

    // The message lists the kinds that do have the attribute, followed by the kind that was found.
    EXPECT_EQ(
        raised([&] { TGridArea(grid, 10, 10).get_fact(); }),
        (Raised{"EOLAPIllegalArea", ERR_G_AREA_KIND,
                "Attempt to get an attribute, which is valid only for areas of kinds 'FactTitle, DataCell', "
                "for the area of kind 'None'."}));
    EXPECT_EQ(
        raised([&] { cell.get_dim(); }),
        (Raised{"EOLAPIllegalArea", ERR_G_AREA_KIND,
                "Attempt to get an attribute, which is valid only for areas of kinds 'DimTitle, DimCell', "
                "for the area of kind 'DataCell'."}));
    EXPECT_EQ(raised([&] { TGridArea(nullptr, 0, 0); }).code, ERR_ARG_NULL);

    // Kind None: the frame itself.
    const TGridArea none(grid, 400, 150);
    EXPECT_EQ(none.get_item_rect(), Rect(62, 100, 430, 230));
    EXPECT_EQ(none.get_item_visible_rect(), Rect(62, 100, 430, 230));
    // An area built without arguments has no grid to ask and reports an Unset frame, whereas a
    // null grid passed explicitly raises.
    EXPECT_EQ(TGridArea().get_frame_rect(), TFrameRects::Unset);
    EXPECT_EQ(TGridArea().kind(), gakNone);
}

TEST(GridAreaTest, AMemberBegunAboveTheFirstRowSpansItsWholeExtent) {
    GridFixture f({"Region", "Product"}, {"Month"});
    f.view()->set_active(true);
    const int32_t h = f.grid->get_element(0)->get_height();
    set_frames(f.grid, h);
    // This has to follow set_frames, which leaves a single level of 60 pixels. The two levels
    // share the same 60.
    f.grid->vdim_widths() = {30, 30};
    TViewAxis* axis = f.view()->VerticalAxis();
    // The first region's group: its products and its total.
    const auto [first, end] = TViewAxisSection(axis, 0).Extent(0);
    ASSERT_EQ(first, 0);
    ASSERT_GT(end, 2);
    // Row 0 scrolls out of sight, so the region's group now begins one row above the frame.
    f.rows().set_start(1);

    const TGridArea area(f.grid, 10, 101);
    EXPECT_EQ(area.kind(), gakDimCell);
    EXPECT_EQ(area.index(), 1);
    EXPECT_EQ(area.sub_index(), 0);
    EXPECT_EQ(area.get_dim()->FieldName(), "Region");
    // With end = 4 and h = 20 the whole rectangle runs from 80 to 160. The visible one is cut at
    // the top of the frame and starts at 100.
    EXPECT_EQ(area.get_item_rect(), Rect(0, 100 - h, 30, 100 + (end - 1) * h));
    EXPECT_EQ(area.get_item_visible_rect(), Rect(0, 100, 30, 100 + (end - 1) * h));

    // The second level: one product cell.
    const TGridArea product(f.grid, 40, 101);
    EXPECT_EQ(product.sub_index(), 1);
    EXPECT_EQ(product.get_dim()->FieldName(), "Product");
    EXPECT_EQ(product.get_item_rect(), Rect(30, 100, 60, 100 + h));
}

} // namespace
} // namespace Quorvelcube
