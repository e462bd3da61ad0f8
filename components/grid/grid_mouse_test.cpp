#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/grid/data_grid.h"
#include "components/grid/grid_cell.h"
#include "components/grid/grid_filter_items.h"
#include "components/grid/grid_test_util.h"

namespace Quorvelcube {
namespace {

using namespace Quorvelenums;
using testing::GridFixture;
using vcl::TPoint;
using vcl::TRect;

// The slice's dimensions axis by axis: "V: ... | H: ... | O: ...".
std::string order(TQuorvelSlice* slice) {
    std::string text;
    for (TDimAxis axis : {da_vertical, da_horizontal, da_outside}) {
        text += text.empty() ? "" : " | ";
        text += axis == da_vertical ? "V:" : axis == da_horizontal ? "H:" : "O:";
        TSliceDims* dims = slice->Dims();
        for (int32_t i = 0; i < dims->GetAxisWidth(axis); ++i)
            for (int j = 0; j < dims->Count(); ++j)
                if (dims->Items(j)->Axis() == axis && dims->Items(j)->get_position() == i)
                    text += " " + dims->Items(j)->FieldName();
    }
    return text;
}

void click(TQuorvelGrid* grid, TPoint p, uint32_t keys = 0) {
    grid->Perform(vcl::WM_LBUTTONDOWN, vcl::MK_LBUTTON | keys, vcl::MAKELPARAM(p.X, p.Y));
    grid->Perform(vcl::WM_LBUTTONUP, keys, vcl::MAKELPARAM(p.X, p.Y));
}

TEST(GridMouseTest, PermuteLandsWhereTheDropPointed) {
    struct Case {
        const char* dim;
        TDimAxis axis;
        int32_t position;
        bool after;
        const char* result;
    };
    // Start: V: Region Product Month.
    const Case cases[] = {
        {"Region", da_vertical, 2, false, "V: Product Region Month | H: | O:"},
        {"Region", da_vertical, 2, true, "V: Product Month Region | H: | O:"},
        {"Region", da_vertical, 1, true, "V: Product Region Month | H: | O:"},
        {"Month", da_vertical, 0, false, "V: Month Region Product | H: | O:"},
        {"Month", da_vertical, 1, false, "V: Region Month Product | H: | O:"},
        {"Product", da_horizontal, 0, false, "V: Region Month | H: Product | O:"},
        {"Product", da_outside, 0, false, "V: Region Month | H: | O: Product"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dim) + " to " + std::to_string(c.position) + (c.after ? " after" : ""));
        GridFixture f({"Region", "Product", "Month"}, {});
        f.view()->set_active(true);
        ASSERT_EQ(order(f.slice), "V: Region Product Month | H: | O:");
        EXPECT_TRUE(f.grid->Permute(f.view()->get_dims()->Find(c.dim), c.axis, c.after, c.position));
        EXPECT_EQ(order(f.slice), c.result);
    }
}

TEST(GridMouseTest, MoveHandlerSeesScreenAxesAndMayRefuse) {
    GridFixture f({"Region", "Product"}, {"Month"});
    f.view()->set_active(true);
    TViewDim* region = f.view()->get_dims()->Find("Region");
    std::vector<std::string> seen;
    bool allow = false;
    f.grid->OnMoveDimension = [&](vcl::TObject*, TViewDim* dim, TDimAxis axis, int32_t position,
                                  bool& allowed) {
        seen.push_back(dim->FieldName() + " " + GetAxisName(axis) + " " + std::to_string(position));
        allowed = allow;
    };
    EXPECT_FALSE(f.grid->Permute(region, da_horizontal, true, 0));
    EXPECT_EQ(order(f.slice), "V: Region Product | H: Month | O:");
    f.view()->set_transposed(true);
    allow = true;
    EXPECT_TRUE(f.grid->Permute(region, da_horizontal, true, 0));
    EXPECT_EQ(seen, (std::vector<std::string>{"Region horizontal 1", "Region vertical 1"}));
    EXPECT_EQ(order(f.slice), "V: Product | H: Month Region | O:");

    // A handler that frees the slice: nothing moves, nothing dangles.
    f.grid->OnMoveDimension = [&](vcl::TObject*, TViewDim*, TDimAxis, int32_t, bool&) {
        vcl::TObject* slice = f.slice;
        f.slice = nullptr;
        slice->Free();
    };
    EXPECT_FALSE(f.grid->Permute(f.view()->get_dims()->Find("Month"), da_outside, false, 0));
}

// A grid laid out on a form, with its dimensions' filter-bar items.
struct ItemFixture : GridFixture {
    ItemFixture(std::vector<std::string> rows, std::vector<std::string> columns)
        : GridFixture(std::move(rows), std::move(columns)) {
        view()->set_active(true);
        show(600, 300);
    }
    TDimFilterItem* item(const char* name) {
        return dynamic_cast<TDimFilterItem*>(grid->dim_item(view()->get_dims()->Find(name)));
    }
    TViewDim* dim(const char* name) { return view()->get_dims()->Find(name); }
    // An item's point in grid coordinates.
    TPoint at(TDimFilterItem* item, int x, int y) { return {item->Left() + x, item->Top() + y}; }
};

TEST(GridMouseTest, DraggingATitlePivots) {
    ItemFixture f({"Region"}, {"Product", "Month"});
    TQuorvelGrid* grid = f.grid;
    TDimFilterItem* month = f.item("Month");
    TDimFilterItem* product = f.item("Product");
    ASSERT_TRUE(month && product);
    // A press on a title starts a drag (not with pivoting switched off).
    grid->set_allow_pivot(false);
    EXPECT_FALSE(grid->do_dimtitle_mousedown(f.dim("Month"), vcl::mbLeft, {vcl::ssLeft}, 5, 5));
    grid->set_allow_pivot(true);
    EXPECT_FALSE(grid->do_dimtitle_mousedown(f.dim("Month"), vcl::mbRight, {}, 5, 5));
    EXPECT_TRUE(grid->do_dimtitle_mousedown(f.dim("Month"), vcl::mbLeft, {vcl::ssLeft}, 5, 5));
    EXPECT_TRUE(month->Dragging());
    month->EndDrag(false);

    vcl::TDragObject* drag = nullptr;
    grid->start_permutate(month, drag);
    ASSERT_NE(drag, nullptr);
    EXPECT_EQ(grid->get_drag_dim(), month);
    // Over its own item nothing lands; over the left half of Product it
    // goes before it, over the right half after it.
    EXPECT_FALSE(grid->can_permutate(month, drag, 5, 5));
    move_pos_t pos;
    EXPECT_TRUE(grid->get_move_position(product, drag, 3, 5, pos));
    EXPECT_EQ(pos.axis, da_horizontal);
    EXPECT_EQ(pos.position, 0);
    EXPECT_FALSE(pos.after);
    EXPECT_TRUE(grid->get_move_position(product, drag, product->Width() - 3, 5, pos));
    EXPECT_TRUE(pos.after);
    // On the grid: the title row of the columns, the outside bar; nothing
    // at the row block while the rows have a dimension.
    const TFrameRects& frames = grid->CalcFrames();
    const TRect band = frames[TFrameRects::frTopBand];
    EXPECT_TRUE(grid->get_move_position(grid, drag, band.Right - 5, band.Top + 5, pos));
    EXPECT_EQ(pos.axis, da_horizontal);
    EXPECT_EQ(pos.position, -1);
    EXPECT_TRUE(grid->get_move_position(grid, drag, 595, frames[TFrameRects::frOutsideBar].Top + 5, pos));
    EXPECT_EQ(pos.axis, da_outside);
    EXPECT_FALSE(grid->get_move_position(grid, drag, 5, frames[TFrameRects::frDataArea].Top + 5, pos));
    // Only the grid's own drag object counts.
    vcl::TOwned<vcl::TDragObject> other(vcl::Create<vcl::TDragObject>());
    EXPECT_FALSE(grid->get_move_position(product, other.get(), 3, 5, pos));

    // The dragged item carries the mark while it is over a place; dropped
    // on Product's left half it lands before it.
    EXPECT_TRUE(grid->can_permutate(product, drag, 3, 5));
    EXPECT_TRUE(month->dragging());
    grid->make_permutation(product, drag, 3, 5);
    EXPECT_EQ(order(f.slice), "V: Region | H: Month Product | O:");
    EXPECT_FALSE(month->dragging());
    grid->end_permutate();
    EXPECT_EQ(grid->get_drag_dim(), nullptr);

    // The grid's own drag-over and drop: the column title row appends.
    grid->start_permutate(month, drag);
    bool accept = false;
    grid->DragOver(drag, band.Right - 5, band.Top + 5, vcl::dsDragMove, accept);
    EXPECT_TRUE(accept);
    grid->DragDrop(drag, band.Right - 5, band.Top + 5);
    EXPECT_EQ(order(f.slice), "V: Region | H: Product Month | O:");
    grid->end_permutate();
}

TEST(GridMouseTest, TheMouseDragsATitleOrClicksIt) {
    ItemFixture f({"Region"}, {"Product", "Month"});
    TQuorvelGrid* grid = f.grid;
    std::vector<std::string> clicked;
    grid->OnDimTitleClick = [&](vcl::TObject*, TViewDim* dim) { clicked.push_back(dim->FieldName()); };
    auto send = [&](uint32_t msg, TPoint p, uint32_t keys) {
        grid->Perform(msg, keys, vcl::MAKELPARAM(p.X, p.Y));
    };
    // Pressed and released without moving: a click, no drag left over.
    const TPoint month = f.at(f.item("Month"), 20, 5);
    send(vcl::WM_LBUTTONDOWN, month, vcl::MK_LBUTTON);
    send(vcl::WM_LBUTTONUP, month, 0);
    EXPECT_EQ(clicked, (std::vector<std::string>{"Month"}));
    EXPECT_FALSE(f.item("Month")->Dragging());
    EXPECT_EQ(grid->get_drag_dim(), nullptr);
    // Dragged onto the left half of Product: before it, and no click.
    send(vcl::WM_LBUTTONDOWN, month, vcl::MK_LBUTTON);
    send(vcl::WM_MOUSEMOVE, {month.X - 20, month.Y}, vcl::MK_LBUTTON);
    const TPoint product = f.at(f.item("Product"), 3, 5);
    send(vcl::WM_MOUSEMOVE, product, vcl::MK_LBUTTON);
    EXPECT_TRUE(f.item("Month")->dragging());
    send(vcl::WM_LBUTTONUP, product, 0);
    EXPECT_EQ(order(f.slice), "V: Region | H: Month Product | O:");
    EXPECT_EQ(clicked.size(), 1u);
    EXPECT_EQ(grid->get_drag_dim(), nullptr);
    EXPECT_FALSE(f.item("Month")->dragging());
    // Dragged onto the data cells while the rows have a dimension: nowhere.
    const TPoint region = f.at(f.item("Region"), 10, 5);
    const TRect area = grid->CalcFrames()[TFrameRects::frDataArea];
    send(vcl::WM_LBUTTONDOWN, region, vcl::MK_LBUTTON);
    send(vcl::WM_MOUSEMOVE, {area.Left + 30, area.Top + 30}, vcl::MK_LBUTTON);
    send(vcl::WM_LBUTTONUP, {area.Left + 30, area.Top + 30}, 0);
    EXPECT_EQ(order(f.slice), "V: Region | H: Month Product | O:");
    EXPECT_FALSE(f.item("Region")->Dragging());
}

TEST(GridMouseTest, TheOnlyGeometricDimensionStaysOnItsAxis) {
    ItemFixture f({"Region"}, {});
    vcl::TDragObject* drag = nullptr;
    f.grid->start_permutate(f.item("Region"), drag);
    const int32_t y = f.grid->CalcFrames()[TFrameRects::frOutsideBar].Top + 5;
    EXPECT_FALSE(f.grid->can_permutate(f.grid, drag, 595, y));
    f.grid->make_permutation(f.grid, drag, 595, y);
    EXPECT_EQ(order(f.slice), "V: Region | H: | O: Product Month");
    // With no row dimension the strip left of the data area takes one.
    f.grid->start_permutate(f.item("Product"), drag);
    EXPECT_TRUE(f.grid->Permute(f.dim("Region"), da_horizontal, false, 0));
    move_pos_t pos;
    EXPECT_TRUE(f.grid->get_move_position(f.grid, drag, 3,
                                          f.grid->CalcFrames()[TFrameRects::frDataArea].Top + 5, pos));
    EXPECT_EQ(pos.axis, da_vertical);
    f.grid->end_permutate();
}

TEST(GridMouseTest, SymbolsExpandCollapseAndScroll) {
    GridFixture f({"Region", "Product"}, {"Month"});
    f.view()->set_active(true);
    f.show(800, 400);
    TViewAxis* rows = f.view()->VerticalAxis();
    auto collapsed = [&] {
        std::string text;
        for (int32_t i = 0; i < rows->get_length(); ++i) {
            const TViewAxisSection s(rows, i);
            if (s.get_drill_down_level() == 0 && s.get_collapsed()) text += s.GetDisplayText(0) + " ";
        }
        return text;
    };
    const TRect headers = f.grid->CalcFrames()[TFrameRects::frRowHeaders];
    const TPoint symbol{headers.Left + 5, headers.Top + 5};
    // A plain click switches the member clicked.
    click(f.grid, symbol);
    EXPECT_EQ(collapsed(), "East ");
    click(f.grid, symbol);
    EXPECT_EQ(collapsed(), "");
    // With Ctrl the whole dimension follows, and comes back.
    click(f.grid, symbol, vcl::MK_CONTROL);
    EXPECT_EQ(collapsed(), "East North South West ");
    click(f.grid, symbol, vcl::MK_CONTROL);
    EXPECT_EQ(collapsed(), "");
    // Without AllowExpand the symbol is no button.
    f.grid->set_allow_expand(false);
    click(f.grid, symbol);
    EXPECT_EQ(collapsed(), "");
    f.grid->set_allow_expand(true);

    // The arrow of a member cut off at the top scrolls to its start.
    f.rows().set_first_cell(2);
    click(f.grid, {headers.Left + 5, f.grid->CalcFrames()[TFrameRects::frRowHeaders].Top + 5});
    EXPECT_EQ(f.rows().start(), 0);
}

TEST(GridMouseTest, ClicksReachTheirHandlers) {
    GridFixture f({"Region", "Product"}, {"Month"});
    f.view()->set_active(true);
    f.show(800, 400);
    std::vector<std::string> heard;
    f.grid->OnDimValueClick = [&](vcl::TObject*, const TViewAxisSection& section, int32_t level) {
        heard.push_back("value " + section.GetDisplayText(level) + " " + std::to_string(level));
    };
    f.grid->OnFactHeadingClick = [&](vcl::TObject*, TGridFact* fact, int32_t col) {
        heard.push_back("fact " + fact->get_display_label() + " " + std::to_string(col));
    };
    f.grid->OnClick = [&](vcl::TObject*) { heard.push_back("grid"); };
    const TFrameRects& frames = f.grid->CalcFrames();
    const TRect rows = frames[TFrameRects::frRowHeaders];
    const TRect heading = frames[TFrameRects::frFactsHeading];
    const int32_t h = f.grid->get_element(0)->get_height();
    click(f.grid, {rows.Left + 20, rows.Top + 5});
    // The total row of East at the product level: the deepest level it has.
    click(f.grid, {rows.Left + f.grid->vdim_widths()[0] + 20, rows.Top + 3 * h + 5});
    click(f.grid, {heading.Left + f.columns().get_cell_size(0) + 10, heading.Top + 5});
    click(f.grid, {5, 5});
    EXPECT_EQ(heard, (std::vector<std::string>{"value East 0", "value East 0", "fact Top 1", "grid"}));

    // A handler that destroys the view: the grid carries on with a new one.
    f.grid->OnDimValueClick = [&](vcl::TObject*, const TViewAxisSection&, int32_t) {
        f.grid->set_view(nullptr);
    };
    click(f.grid, {rows.Left + 20, rows.Top + 5});
    EXPECT_FALSE(f.grid->get_active());

    // Data cells: a double click with only the single-click handler fires
    // nothing; no handler, no answer.
    GridFixture g;
    g.view()->set_active(true);
    g.show(450, 250);
    int clicks = 0;
    EXPECT_FALSE(g.grid->do_datacell_click(0, 0, false));
    g.grid->OnFactCellClick = [&](vcl::TObject*, const TGridCell& cell) {
        EXPECT_EQ(cell.col, 1);
        ++clicks;
    };
    EXPECT_FALSE(g.grid->do_datacell_click(1, 0, true));
    EXPECT_TRUE(g.grid->do_datacell_click(1, 0, false));
    EXPECT_FALSE(g.grid->do_datacell_click(1, 999, false));
    EXPECT_EQ(clicks, 1);
}

TEST(GridMouseTest, SortingAndTheCurrentCell) {
    GridFixture f;
    f.view()->set_active(true);
    f.show(450, 250);
    EXPECT_EQ(f.grid->get_current_cell(), TGridCell(f.grid, 0, 0));
    f.grid->set_current_cell(TGridCell(f.grid, 4, 2));
    EXPECT_EQ(f.grid->get_current_cell(), TGridCell(f.grid, 4, 2));
    // Cells of another grid or outside the axes change nothing.
    GridFixture other;
    f.grid->set_current_cell(TGridCell(other.grid, 1, 1));
    f.grid->set_current_cell(TGridCell(f.grid, 1, 99));
    EXPECT_EQ(f.grid->get_current_cell(), TGridCell(f.grid, 4, 2));
    EXPECT_GT(f.grid->get_visible_row_count(), 0);

    // The rows ordered by the Sales of product A (column 0): North 10,
    // East 14, West 20, South 26.
    f.grid->SortByFact(da_vertical, 0, 0);
    std::string regions;
    for (int32_t i = 0; i < 4; ++i)
        regions += TViewAxisSection(f.view()->VerticalAxis(), i).GetDisplayText(0) + " ";
    EXPECT_EQ(regions, "North East West South ");

    f.view()->set_active(false);
    EXPECT_EQ(f.grid->get_current_cell().col, -1);
}

} // namespace
} // namespace Quorvelcube
