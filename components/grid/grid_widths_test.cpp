/*
 * Checks how the grid sizes its columns and what it finds under the mouse. Most cases fill a
 * fixture, activate the view and show the grid at a set size, because cell rectangles, frames and
 * widths are read from a laid-out grid. From there one group plays a resize through start_sizing,
 * do_sizing and end_sizing, and another probes single pixels with find_sizing_edge and
 * CalcGridState. The rest compare column widths with measured text, across totals strings,
 * filters, fixed widths and scrolling. Expected widths come from the grid's own canvas and font
 * rather than from literal pixel counts, except where a test fixes the width itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/grid/data_grid.h"
#include "components/grid/grid_test_util.h"
#include "components/views/slice_filter.h"
#include "platform/ui/metrics.h"

namespace Quorvelcube {
namespace {

using namespace Quorvelenums;
using testing::GridFixture;
using testing::TItemGrid;
using vcl::TPoint;

// Automatic width goes off before the width is set, so that fitting to the values does not replace
// it. Tests can then reckon column edges from a known number.
template <class F> void fixed_widths(F& f, int32_t width) {
    for (const char* name : {"Sales", "Top", "Low"}) {
        f.fact(name)->set_auto_width(false);
        f.fact(name)->set_width(width);
    }
}

// The left edge of a data column and the x of its right edge, in grid
// client coordinates.
std::pair<int32_t, int32_t> column_edges(TQuorvelGrid* grid, int32_t column) {
    const vcl::TRect cell = grid->GetCellRect(column, 0);
    return {cell.Left, cell.Right};
}

// With three facts visible the columns repeat Sales, Top, Low, so column 3 is Sales again under
// the next month. Dragging its edge has to resize the fact, which is why column 0 is checked for
// the same width afterwards.
TEST(GridWidthsTest, DraggingAFactColumnEdge) {
    GridFixture f;
    fixed_widths(f, 50);
    f.view()->set_active(true);
    f.show(1000, 300);
    const int32_t y = f.grid->GetCellRect(0, 1).Top + 3;
    struct Case {
        int32_t drag; // pixels the edge moves
        int32_t width, min_width;
        const char* what;
    };
    // The cases build on one another, each starting from the width the last one left. From 50, a
    // drag of 30 gives 80; from 80, a drag of -75 would leave 5, which is below 8 and becomes 7;
    // from 7, a drag of -100 lands left of the column and changes nothing. Reordering them changes
    // the expected numbers.
    const Case cases[] = {
        {30, 80, 80, "wider"},
        {0, 80, 80, "to its own width: untouched"},
        {-75, 7, 7, "below 8 pixels: 8 less the grid line"},
        {-100, 7, 7, "past its own left edge: nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The edges are read again for each case because the previous drag has moved them.
        const auto [left, edge] = column_edges(f.grid, 3);
        f.grid->start_sizing({edge, y});
        ASSERT_EQ(f.grid->grid_state(), TQuorvelGrid::gsColumnEdge);
        ASSERT_EQ(f.grid->sizing().fact, f.fact("Sales"));
        EXPECT_EQ(f.grid->sizing().left, left);
        f.grid->do_sizing(edge + c.drag);
        EXPECT_TRUE(f.grid->end_sizing());
        EXPECT_EQ(f.grid->grid_state(), TQuorvelGrid::gsNone);
        EXPECT_EQ(f.fact("Sales")->get_width(), c.width);
        EXPECT_EQ(f.fact("Sales")->MinWidth(), c.min_width);
        EXPECT_EQ(f.grid->GetColWidth(0), c.width);
    }
    // With no resize in progress, end_sizing reports false. The Escape check below relies on this
    // to tell a cancelled drag from a finished one.
    EXPECT_FALSE(f.grid->end_sizing());

    // Escape cancels a resize.
    const auto [left, edge] = column_edges(f.grid, 1);
    f.grid->start_sizing({edge, y});
    f.grid->do_sizing(edge + 40);
    uint16_t key = vcl::VK_ESCAPE;
    f.grid->KeyDownHandler(f.grid, key, {});
    EXPECT_EQ(f.grid->grid_state(), TQuorvelGrid::gsNone);
    EXPECT_FALSE(f.grid->end_sizing());
    EXPECT_EQ(f.fact("Top")->get_width(), 50);
    EXPECT_EQ(f.grid->GetCellRect(1, 0).Left, left);
}

// Probes the hit zones pixel by pixel, since the two kinds of edge differ: four pixels wide for
// data columns, three for row-header columns.
TEST(GridWidthsTest, EdgesAreFoundNearTheirPixel) {
    testing::BasicGridFixture<TItemGrid> f({"Region", "Product"}, {"Month"});
    fixed_widths(f, 50);
    testing::TProbeDimItem* region = f.grid->add_item("Region", {});
    region->fixed = 80;
    f.view()->set_active(true);
    f.show(1000, 300);
    const TFrameRects& frames = f.grid->CalcFrames();
    ASSERT_EQ(frames[TFrameRects::frLeftBand].Right, 80 + f.grid->vdim_widths()[1] + 1);
    // Columns: from two pixels left of the edge to one right of it.
    const int32_t edge = column_edges(f.grid, 2).second;
    const int32_t y = f.grid->GetCellRect(0, 0).Top + 2;
    // The loop runs two pixels past the zone on both sides, so a zone that is too wide fails as
    // well as one that is too narrow. With an edge at 200, x goes from 196 to 203 and only 198 to
    // 201 may hit.
    for (int32_t x = edge - 4; x <= edge + 3; ++x) {
        TQuorvelGrid::SizingInfo info;
        EXPECT_EQ(f.grid->find_sizing_edge({x, y}, info), x >= edge - 2 && x <= edge + 1) << x;
        EXPECT_EQ(f.grid->CalcGridState(x, y), x >= edge - 2 && x <= edge + 1 ? 1 : 0) << x;
    }
    // Row-header columns: one pixel either side of the item's right edge.
    region->SetBoundsRect(
        {0, frames[TFrameRects::frDataArea].Top - 20, 60, frames[TFrameRects::frDataArea].Top});
    // The item's bounds were just set by hand to end at 60, although its fixed width is 80. Hits
    // at 59, 60 and 61 therefore show that the edge is taken from the item's bounds and not from
    // the column width.
    const int32_t row_y = frames[TFrameRects::frRowHeaders].Top + 4;
    for (int32_t x = 57; x <= 63; ++x) {
        TQuorvelGrid::SizingInfo info;
        const bool hit = f.grid->find_sizing_edge({x, row_y}, info);
        EXPECT_EQ(hit, x >= 59 && x <= 61) << x;
        if (hit) {
            EXPECT_EQ(info.dim->FieldName(), "Region");
            EXPECT_EQ(info.edge, 60);
            EXPECT_EQ(info.min_width, region->minimum);
        }
    }

    // Dragging it fixes the column's width.
    f.grid->start_sizing({60, row_y});
    // The new width is counted from the item's left edge at 0, so a drop at 100 gives 100. Adding
    // the 40 pixels of movement to the old fixed width of 80 would give 120.
    f.grid->do_sizing(100);
    EXPECT_TRUE(f.grid->end_sizing());
    EXPECT_EQ(region->fixed, 100);
    EXPECT_EQ(f.grid->vdim_widths()[0], 100);
    EXPECT_EQ(f.grid->CalcFrames()[TFrameRects::frLeftBand].Right, 100 + f.grid->vdim_widths()[1] + 1);
}

TEST(GridWidthsTest, SymbolsUnderTheMouse) {
    GridFixture f({"Region", "Product"}, {"Month"});
    f.view()->set_active(true);
    f.show(800, 400);
    const TFrameRects& frames = f.grid->CalcFrames();
    const int32_t h = f.grid->get_element(0)->get_height();
    const int32_t top = frames[TFrameRects::frRowHeaders].Top;
    const int32_t left = frames[TFrameRects::frRowHeaders].Left;
    // Row 0 begins the first region's run: its expanded symbol at level 0.
    EXPECT_EQ(f.grid->CalcGridState(left + 5, top + 5), TQuorvelGrid::gsExpandButton);
    EXPECT_EQ(f.grid->CalcGridState(left + 12, top + 5), TQuorvelGrid::gsNone);
    EXPECT_EQ(f.grid->CalcGridState(left + 5, top + 2), TQuorvelGrid::gsNone);
    // Row 1 lies inside the run: no symbol there.
    EXPECT_EQ(f.grid->CalcGridState(left + 5, top + h + 5), TQuorvelGrid::gsNone);
    TQuorvelGrid::TGridHit hit;
    // This overload fills in the place as well as the state. The same point gave gsNone above, yet
    // level, cell, axis and rectangle must still be reported.
    f.grid->CalcGridState(left + 5, top + h + 5, hit);
    EXPECT_EQ(hit.level, 0);
    EXPECT_EQ(hit.cell, 1);
    EXPECT_EQ(hit.axis, da_vertical);
    EXPECT_EQ(hit.rect, vcl::Rect(left, top + h, left + f.grid->vdim_widths()[0], top + 2 * h));
    f.grid->set_allow_expand(false);
    EXPECT_EQ(f.grid->CalcGridState(left + 5, top + 5), TQuorvelGrid::gsNone);
    f.grid->set_allow_expand(true);

    // Scrolled into the run: the first visible row shows the continuation.
    f.rows().set_first_cell(1);
    const int32_t scrolled_top = f.grid->CalcFrames()[TFrameRects::frRowHeaders].Top;
    // As checked in this test, section_state gives 3 for a run continued from above the first
    // visible row, 0 where there is no symbol, and 1 for a collapsed member.
    EXPECT_EQ(f.grid->section_state(f.rows(), 1, 0), 3);
    EXPECT_EQ(f.grid->CalcGridState(left + 5, scrolled_top + 5), TQuorvelGrid::gsContinued);
    EXPECT_EQ(f.grid->section_state(f.rows(), 1, 1), 0);

    // The first row-header column leaves room for the symbols.
    vcl::TFont* font = f.grid->get_element(0)->get_font();
    EXPECT_EQ(f.grid->symbol_room(), f.grid->collapse_bitmap().glyph_width() + 5);
    EXPECT_GT(f.grid->symbol_room(), 5);
    TViewDim* first = f.view()->VerticalAxis()->get_dims(0);
    EXPECT_EQ(f.grid->vdim_widths()[0],
              std::max({f.grid->CalcDataWidth(first, font) + 8 + f.grid->symbol_room(),
                        TMeasuringFont(f.grid->Canvas(), font).width(f.grid->GetTotalsString()) + 8,
                        f.grid->dim_item(first)->preferred_width()}));

    // A collapsed member shows the collapsed symbol.
    TViewAxisSection(f.view()->VerticalAxis(), 0).collapse(0, 1);
    EXPECT_EQ(f.grid->section_state(f.rows(), 0, 0), 1);
}

// The extra row adds a product name longer than the others, so the widest value is known to be
// "Sundries". Only Sales stays visible, which leaves one column for each product.
TEST(GridWidthsTest, ColumnsFitTheirValuesAndTheTotals) {
    // One fact, products as columns: a column is as wide as the widest
    // product name, and never narrower than the totals text.
    std::vector<testing::GridRow> rows = testing::grid_rows();
    rows.push_back({"East", "Sundries", 2, 3});
    GridFixture f({"Region"}, {"Product"}, rows);
    f.fact("Top")->set_visible(false);
    f.fact("Low")->set_visible(false);
    f.view()->set_active(true);
    f.show(800, 300);
    vcl::TFont* font = f.grid->get_element(0)->get_font();
    const int32_t widest = f.grid->CalcDataWidth(f.view()->get_dims()->GetDim(da_horizontal, 0), font);
    EXPECT_EQ(widest, TMeasuringFont(f.grid->Canvas(), font).width("Sundries"));
    const int32_t totals = TMeasuringFont(f.grid->Canvas(), font).width(f.grid->GetTotalsString());
    for (int32_t col = 0; col < f.columns().get_length(); ++col) {
        EXPECT_GE(f.fact("Sales")->get_width(), widest + 8);
        EXPECT_GE(f.grid->GetColWidth(col), widest + 8);
        EXPECT_GE(f.grid->GetColWidth(col), totals + 8);
    }
    // Setting the string drops the cached text and repaints but fits no column, so the widths have
    // to be updated explicitly before they are compared.
    f.grid->set_totals_string("All the regions and products together");
    f.grid->update_field_widths();

    EXPECT_GE(f.fact("Sales")->get_width(),
              TMeasuringFont(f.grid->Canvas(), font).width("All the regions and products together") + 8);

    // Row headers: the widest region, unless the column width is fixed.
    const int32_t regions = f.grid->CalcDataWidth(f.view()->get_dims()->GetDim(da_vertical, 0), font);
    // There is a single row dimension here, and the expected width has no symbol room, unlike the
    // two-dimension case in SymbolsUnderTheMouse.
    EXPECT_EQ(f.grid->vdim_widths()[0],
              std::max(regions, TMeasuringFont(f.grid->Canvas(), font).width(f.grid->GetTotalsString())) + 8);
}

// A fixed width beats both the preferred width and the measured values, and 0 means no fixed
// width. The second half counts measurements of one member name to show when the grid's cached
// widths are reused and when they are dropped.
TEST(GridWidthsTest, FixedRowHeaderWidthsHoldAndValuesAreMeasuredOnce) {
    testing::BasicGridFixture<TItemGrid> f;
    testing::TProbeDimItem* region = f.grid->add_item("Region", {});
    region->preferred = 30;
    region->fixed = 33;
    f.view()->set_active(true);
    f.show(800, 300);
    EXPECT_EQ(f.grid->vdim_widths()[0], 33);
    EXPECT_GT(region->updates, 0);

    // Counting measured texts: a second pass over the same values measures
    // nothing of them again.
    struct TCounting : vcl::TTableFontMetrics {
        int32_t TextWidth(const vcl::TFontSpec& font, std::string_view text) const override {
            if (text == "North") ++north;
            return vcl::TTableFontMetrics::TextWidth(font, text);
        }
        mutable int north = 0;
    };
    auto counting = std::make_unique<TCounting>();
    // The raw pointer is kept because ownership moves into SetFontMetrics. It may be used only
    // until the previous metrics are put back at the end of the test.
    TCounting* metrics = counting.get();
    auto previous = vcl::SetFontMetrics(std::move(counting));
    region->fixed = 0;
    f.grid->update_field_widths();
    const int measured = metrics->north;
    EXPECT_EQ(measured, 1);
    const int32_t automatic = f.grid->vdim_widths()[0];
    EXPECT_GT(automatic, 33);
    f.grid->update_field_widths();
    f.grid->UpdateLayout(true);
    EXPECT_EQ(metrics->north, measured);
    EXPECT_EQ(f.grid->vdim_widths()[0], automatic);

    // A filter is a new value set: measured again, without the filtered.
    TDimsFilter* filter = f.slice->GetDimensionsFilter();
    filter->FilterValue(f.cube->Dims()->Find("Region"), "North", true);
    filter->Apply();
    f.grid->update_field_widths();
    EXPECT_EQ(metrics->north, measured);
    filter->FilterValue(f.cube->Dims()->Find("Region"), "North", false);
    filter->Apply();
    f.grid->update_field_widths();
    // Taking the filter off changes the value set again, so "North" is measured exactly once more.
    // While it was filtered out the count had to stay put, although the other values were measured
    // anew.
    EXPECT_EQ(metrics->north, measured + 1);
    // The metrics are global, so they must be restored for later tests. Only EXPECT checks are
    // used in this test, so a failed one does not skip this line.
    vcl::SetFontMetrics(std::move(previous));

    region->fixed = 33;
    f.grid->update_field_widths();
    EXPECT_EQ(f.grid->vdim_widths()[0], 33);
}

TEST(GridWidthsTest, CellsScrolledIntoViewThatWidenTheirColumnRepaintItsHeaders) {
    // Forty regions, the last with a large amount that widens the fact's
    // column once a scroll brings it into view.
    GridFixture f({"Region"}, {"Product"}, testing::rows_ending_large(40, 2));
    f.fact("Top")->set_visible(false);
    f.fact("Low")->set_visible(false);
    f.view()->set_active(true);
    f.show(450, 250);
    // Painting now empties the update region. Whatever is found in it at the end must then come
    // from the scroll and not from the first show.
    f.grid->Update();
    const int32_t before = f.fact("Sales")->get_width();
    vcl::SendMessage(f.grid->Handle(), vcl::WM_VSCROLL, vcl::SB_BOTTOM, 0);
    ASSERT_GT(f.fact("Sales")->get_width(), before);
    ASSERT_GT(f.rows().start(), 0);
    // The column headers were drawn at the old widths: they repaint, and no
    // layout is left waiting.
    EXPECT_EQ(f.grid->pending_layout(), 0u);
    const vcl::TRect columns = f.grid->CalcFrames()[TFrameRects::frColHeaders];
    // A point just inside the lower left corner of the header area stands for the headers; it is
    // enough that one rectangle of the update region covers it.
    const TPoint header{columns.Left + 2, columns.Bottom - 2};
    bool repaints = false;
    for (const vcl::TRect& r : f.grid->UpdateRegion()) repaints = repaints || vcl::PtInRect(r, header);
    EXPECT_TRUE(repaints);
}

} // namespace
} // namespace Quorvelcube
