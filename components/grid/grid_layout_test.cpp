#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/grid/data_grid.h"
#include "components/grid/grid_test_util.h"

namespace Quorvelcube {
namespace {

using namespace Quorvelenums;
using testing::GridFixture;
using testing::TItemGrid;
using testing::TProbeDimItem;
using vcl::TPoint;
using vcl::TRect;

// A cube of the string dimensions D0 .. D5 and the fact Sales, its slice
// with D0 on the rows and the others outside, on a grid with an item of 60
// pixels for each dimension.
struct WideFixture {
    WideFixture() {
        using namespace testing;
        holder.reset(vcl::Create<TTreeHolder>());
        cube = vcl::Create<TQuorvelCube>(holder.get());
        for (const char* name : {"D0", "D1", "D2", "D3", "D4", "D5"}) cube->Dims()->Add(name, oft_String);
        cube->BaseFacts()->Add("Amount", dsa_SUM);
        cube->Facts()->add("Sales", "Amount", fa_SUM);
        const osk::SType type = make_type({Item(osk::st_char, 8, 0, "D0"), Item(osk::st_char, 8, 0, "D1"),
                                           Item(osk::st_char, 8, 0, "D2"), Item(osk::st_char, 8, 0, "D3"),
                                           Item(osk::st_char, 8, 0, "D4"), Item(osk::st_char, 8, 0, "D5"),
                                           Item(osk::st_double, 0, 0, "Amount")});
        std::vector<Row> rows;
        for (int i = 0; i < 4; ++i) {
            rows.emplace_back(type);
            const std::string v = "v" + std::to_string(i);
            for (const char* name : {"D0", "D1", "D2", "D3", "D4", "D5"}) rows.back().text(name, v.c_str());
            rows.back().set("Amount", double(i + 1));
        }
        TQuorvelCube::CubePtr engine = engine_cube(type, rows, {"Amount", "$reccount"});
        cube->set_datacube(engine, false);
        slice = make_slice(cube, {"D0"}, {});
        slice->Dims()->Find("D5")->MoveTo(da_horizontal, 0);
        grid = vcl::Create<TItemGrid>(holder.get());
        grid->get_view()->set_slice(slice);
        CreateFactsFromCube(grid->get_view(), 0, true);
        for (const char* name : {"D0", "D1", "D2", "D3", "D4", "D5"})
            items.push_back(grid->add_item(name, vcl::Bounds(0, 0, 60, 19)));
        grid->get_view()->set_active(true);
    }
    void show(int32_t width, int32_t height) {
        form.reset(vcl::Create<vcl::TForm>(nullptr));
        form->SetClientWidth(1000);
        form->SetClientHeight(1000);
        grid->SetParent(form.get());
        grid->SetBounds(0, 0, width, height);
        form->HandleNeeded();
    }
    std::vector<int32_t> lefts(std::initializer_list<int> which) {
        std::vector<int32_t> out;
        for (int i : which) out.push_back(items[size_t(i)]->Visible() ? items[size_t(i)]->Left() : -1);
        return out;
    }

    vcl::TOwned<testing::TTreeHolder> holder;
    vcl::TOwned<vcl::TForm> form;
    TQuorvelCube* cube = nullptr;
    TQuorvelSlice* slice = nullptr;
    TItemGrid* grid = nullptr;
    std::vector<TProbeDimItem*> items;
};

std::string rects_text(const std::vector<TRect>& rects) {
    std::string out;
    for (const TRect& r : rects)
        out += (out.empty() ? "" : " ") + std::to_string(r.Left) + "," + std::to_string(r.Top) + "," +
               std::to_string(r.Right) + "," + std::to_string(r.Bottom);
    return out;
}

TEST(GridLayoutTest, LayoutFlagsInvalidateTheirRegions) {
    GridFixture f;
    f.view()->set_active(true);
    f.show(450, 250);
    const TFrameRects& frames = f.grid->CalcFrames();
    const TRect bar = frames[TFrameRects::frOutsideBar], left = frames[TFrameRects::frLeftBand],
                top = frames[TFrameRects::frTopBand], area = frames[TFrameRects::frDataArea];
    const int32_t title_row = f.grid->get_element(1)->get_height();
    const int32_t hs = f.grid->hscroll_height(), vs = f.grid->vscroll_width();
    auto clipped = [](TRect r) { return vcl::IntersectRect(r, vcl::Rect(0, 0, 450, 250)); };
    struct Case {
        uint32_t flags;
        std::vector<TRect> grid;
        bool data_grid;
    };
    const Case cases[] = {
        {0x01, {bar}, false},
        // The row block from the data area down, or from its own top.
        {0x08, {clipped({left.Left, area.Top, left.Right + 1, left.Bottom + hs + 2})}, false},
        {0x0A, {clipped({left.Left, left.Top, left.Right + 1, left.Bottom + hs + 2})}, false},
        // The column block below its title row, or from its own top.
        {0x10, {clipped({top.Left, top.Top + title_row, top.Right + vs + 2, top.Bottom + 1})}, false},
        {0x14, {clipped({top.Left, top.Top, top.Right + vs + 2, top.Bottom + 1})}, false},
        // The cells are the data grid's.
        {0x20, {}, true},
        // A collapse on the columns: mask 52.
        {52, {clipped({top.Left, top.Top, top.Right + vs + 2, top.Bottom + 1})}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        f.grid->Update();
        ASSERT_TRUE(f.grid->UpdateRegion().empty());
        ASSERT_TRUE(f.grid->data_grid()->UpdateRegion().empty());
        int layouts = 0;
        f.grid->OnLayoutChanged = [&](vcl::TObject* sender) {
            EXPECT_EQ(sender, f.grid);
            ++layouts;
        };
        f.grid->LayoutChanged(c.flags);
        EXPECT_EQ(rects_text(f.grid->UpdateRegion()), rects_text(c.grid));
        EXPECT_EQ(!f.grid->data_grid()->UpdateRegion().empty(), c.data_grid);
        EXPECT_EQ(layouts, 1);
        f.grid->OnLayoutChanged = nullptr;
    }
    // Inside an update the flags wait and are carried out once.
    f.grid->Update();
    f.grid->begin_update();
    f.grid->LayoutChanged(0x01);
    f.grid->LayoutChanged(0x08);
    EXPECT_TRUE(f.grid->UpdateRegion().empty());
    f.grid->end_update();
    EXPECT_EQ(rects_text(f.grid->UpdateRegion()),
              rects_text({bar, clipped({left.Left, area.Top, left.Right + 1, left.Bottom + hs + 2})}));
    // The data grid was scrolled without moving: nothing to repaint.
    f.grid->Update();
    f.grid->TopLeftModified(f.columns().start(), f.rows().start());
    EXPECT_TRUE(f.grid->UpdateRegion().empty());
}

TEST(GridLayoutTest, ResizingRepaintsOnlyTheStripsThatMove) {
    GridFixture f({"Region", "Product"}, {"Month"});
    f.grid->TitleSettings()->set_text("Title");
    f.view()->set_active(true);
    f.show(450, 250);
    f.grid->Update();
    f.grid->SetBounds(0, 0, 500, 300);
    const TFrameRects& frames = f.grid->CalcFrames();
    const TRect rows = frames[TFrameRects::frRowHeaders];
    ASSERT_FALSE(f.grid->UpdateRegion().empty());
    // The row headers near the top stay; the title, the right end and the
    // bottom strip repaint.
    auto repaints = [&](TPoint p) {
        for (const TRect& r : f.grid->UpdateRegion())
            if (vcl::PtInRect(r, p)) return true;
        return false;
    };
    EXPECT_FALSE(repaints({rows.Left + 5, rows.Top + 5})) << rects_text(f.grid->UpdateRegion());
    EXPECT_TRUE(repaints({5, 5}));
    EXPECT_TRUE(repaints({495, 150}));
    EXPECT_TRUE(repaints({200, 295}));
}

TEST(GridLayoutTest, OutsideItemsScrollWhenTheyOverflow) {
    WideFixture f;
    // Four outside items of 60 pixels in a 200-pixel bar.
    f.show(200, 300);
    const TRect bar = f.grid->CalcFrames()[TFrameRects::frOutsideBar];
    EXPECT_EQ(f.lefts({1, 2, 3, 4}), (std::vector<int32_t>{0, 60, 120, 180}));
    EXPECT_EQ(f.items[1]->Top(), bar.Top);
    dim_scroller_t* scroller = f.grid->dim_scroller(da_outside, false);
    ASSERT_NE(scroller, nullptr);
    EXPECT_TRUE(scroller->Visible());
    EXPECT_EQ(scroller->Left() + scroller->Width(), bar.Right);
    EXPECT_EQ(scroller->Top(), bar.Top);
    EXPECT_EQ(scroller->Max(), 3);
    // The row item sits above the row headers, as wide as their column.
    EXPECT_EQ(f.items[0]->Top(), f.grid->CalcFrames()[TFrameRects::frDataArea].Top - 19);
    EXPECT_EQ(f.items[0]->Width(), f.grid->vdim_widths()[0]);

    // One step: the first item gives way to the others.
    scroller->Click(vcl::btNext);
    EXPECT_EQ(f.grid->dim_offset(da_outside), 1);
    EXPECT_EQ(f.lefts({1, 2, 3, 4}), (std::vector<int32_t>{-1, 0, 60, 120}));

    // Wide enough: no scroller, every item back in place.
    f.grid->SetBounds(0, 0, 600, 300);
    EXPECT_FALSE(scroller->Visible());
    EXPECT_EQ(f.grid->dim_offset(da_outside), 0);
    EXPECT_EQ(f.lefts({1, 2, 3, 4}), (std::vector<int32_t>{0, 60, 120, 180}));

    // Narrow again with the scroller moved, then no dimensions outside
    // allowed: hidden items, no scroller.
    f.grid->SetBounds(0, 0, 200, 300);
    scroller->Click(vcl::btNext);
    f.grid->set_allow_dim_outside(false);
    EXPECT_EQ(f.lefts({1, 2, 3, 4}), (std::vector<int32_t>{-1, -1, -1, -1}));
    EXPECT_FALSE(scroller->Visible());
    EXPECT_EQ(scroller->Position(), 0);
}

TEST(GridLayoutTest, MinimumAndAutomaticSize) {
    testing::BasicGridFixture<TItemGrid> f;
    for (const char* name : {"Region", "Product", "Month"}) f.grid->add_item(name, vcl::Bounds(0, 0, 50, 19));
    f.view()->set_active(true);
    // Before the first layout any size goes.
    EXPECT_EQ(f.grid->get_min_size(), (TPoint{-1, -1}));
    int width = 10, height = 10;
    EXPECT_TRUE(f.grid->CanResize(width, height));
    EXPECT_EQ(width, 10);
    EXPECT_EQ(height, 10);

    f.show(450, 250);
    const TPoint min = f.grid->get_min_size();
    EXPECT_GT(min.X, 10);
    width = height = 10;
    f.grid->CanResize(width, height);
    EXPECT_EQ((TPoint{width, height}), min);
    // A client smaller than the minimum keeps the frames at their
    // minimum-size places.
    f.grid->SetBounds(0, 0, 10, 10);
    EXPECT_EQ(f.grid->Width(), min.X);

    // The automatic width: the data columns beside the row items, the
    // outside items when they fit the bar.
    int w = 1, h = 77;
    ASSERT_TRUE(f.grid->CanAutoSize(w, h));
    EXPECT_EQ(h, 77);
    TViewFacts* facts = f.view()->get_facts();
    const int32_t data =
        f.view()->HorizontalAxis()->get_length() * facts->visible_count() * f.grid->GetColWidth(0);
    const int32_t rows = f.grid->items[0].second->Width();
    EXPECT_EQ(w, std::max(50 + 50, std::max(50, data) + rows + f.grid->vscroll_width()) + 10);
    f.grid->set_allow_dim_outside(false);
    f.grid->begin_update();
    EXPECT_FALSE(f.grid->CanAutoSize(w, h));
    f.grid->end_update();

    f.grid->SetAutoSize(true);
    f.grid->UpdateLayout(false);
    EXPECT_EQ(f.grid->Width(), std::max(50, data) + rows + f.grid->vscroll_width() + 10);
}

TEST(GridLayoutTest, WindowMessages) {
    GridFixture f({"Region"}, {"Product"});
    f.view()->set_active(true);
    f.show(300, 200);
    TQuorvelGrid* grid = f.grid;
    EXPECT_EQ(grid->Perform(vcl::WM_GETDLGCODE, 0, 0), vcl::DLGC_WANTARROWS);
    EXPECT_TRUE(grid->WindowStyle() & vcl::WS_TABSTOP);
    EXPECT_TRUE(grid->WindowExStyle() & vcl::WS_EX_CONTROLPARENT);
    EXPECT_TRUE(grid->WindowExStyle() & vcl::WS_EX_CLIENTEDGE);
    EXPECT_EQ(grid->Perform(vcl::CM_DESIGNHITTEST, 0, 0), 0);

    // The window's own horizontal bar scrolls the data grid, a bar control
    // does not.
    TOLAPDataGrid* data = grid->data_grid();
    grid->Perform(vcl::WM_HSCROLL, vcl::SB_LINERIGHT, 0);
    EXPECT_EQ(data->LeftCol(), 1);
    grid->Perform(vcl::WM_HSCROLL, vcl::SB_LINERIGHT,
                  vcl::LPARAM(grid->scroll_bar(da_horizontal)->WindowHandle()));
    EXPECT_EQ(data->LeftCol(), 1);
    // ... but not while the columns are a single cell.
    GridFixture one({"Region"}, {});
    one.fact("Top")->set_visible(false);
    one.fact("Low")->set_visible(false);
    one.view()->set_active(true);
    one.show(300, 200);
    ASSERT_EQ(one.columns().get_length(), 1);
    one.grid->Perform(vcl::WM_HSCROLL, vcl::SB_LINERIGHT, 0);
    EXPECT_EQ(one.grid->data_grid()->LeftCol(), 0);

    // The item region, in screen coordinates.
    const TFrameRects& frames = grid->CalcFrames();
    TRect region;
    EXPECT_EQ(grid->Perform(WM_GRID_ITEM_REGION, 0, 0), 0);
    EXPECT_EQ(grid->Perform(WM_GRID_ITEM_REGION, 0, vcl::LPARAM(&region)), 1);
    const TPoint origin = grid->ClientToScreen({0, 0});
    EXPECT_EQ(region, vcl::Rect(origin.X, origin.Y, origin.X + frames[TFrameRects::frTopBand].Right,
                                origin.Y + frames[TFrameRects::frDataArea].Bottom));
}

TEST(GridLayoutTest, ItemsNeverPaintOverTheScrollBars) {
    testing::BasicGridFixture<TItemGrid> f;
    TProbeDimItem* product = f.grid->add_item("Product", vcl::Bounds(0, 0, 400, 19));
    TProbeDimItem* stranger = f.grid->add_item("Nothing", vcl::Bounds(0, 0, 400, 19));
    f.view()->set_active(true);
    f.show(300, 200);
    const TFrameRects& frames = f.grid->CalcFrames();
    auto clip_of = [&](vcl::TControl* item) {
        vcl::TDeviceContext dc(vcl::Rect(0, 0, item->Width(), item->Height()));
        f.grid->Perform(WM_GRID_ITEM_CLIP, vcl::WPARAM(&dc), vcl::LPARAM(item));
        TRect box;
        vcl::GetClipBox(&dc, &box);
        return box;
    };
    // The column item ends one pixel left of the column block's right edge.
    EXPECT_EQ(clip_of(product).Right, frames[TFrameRects::frTopBand].Right - 1 - product->Left());
    // Another control is left alone.
    EXPECT_EQ(clip_of(stranger), vcl::Rect(0, 0, 400, 19));
}

TEST(GridLayoutTest, CursorShapes) {
    GridFixture f({"Region", "Product"}, {"Month"});
    f.view()->set_active(true);
    f.show(500, 300);
    f.grid->SetCursor(vcl::crCross);
    auto cursor_at = [&](TPoint p) {
        vcl::SetCursorShape(vcl::crDefault);
        vcl::SetCursorPos(f.grid->ClientToScreen(p));
        const vcl::LRESULT answer = f.grid->Perform(vcl::WM_SETCURSOR, vcl::WPARAM(f.grid->WindowHandle()),
                                                    vcl::MAKELPARAM(vcl::HTCLIENT, vcl::WM_MOUSEMOVE));
        return answer ? vcl::GetCursorShape() : vcl::TCursor(1);
    };
    const TFrameRects& frames = f.grid->CalcFrames();
    const TRect rows = frames[TFrameRects::frRowHeaders];
    // The expand symbol of the first region.
    EXPECT_EQ(cursor_at({rows.Left + 5, rows.Top + 5}), vcl::crHandPoint);
    // The edge of the first fact column, in the facts heading.
    const TRect heading = frames[TFrameRects::frFactsHeading];
    EXPECT_EQ(cursor_at({heading.Left + f.columns().get_cell_size(0), heading.Top + 5}), vcl::crHSplit);
    // The corner between the scroll bars (no info link): the grid's cursor,
    // as over the rest of the bottom strip.
    const TRect area = frames[TFrameRects::frDataArea];
    EXPECT_EQ(cursor_at({area.Right + 2, area.Bottom + 2}), vcl::crCross);
    EXPECT_EQ(cursor_at({area.Left + 10, area.Bottom + 2}), vcl::crCross);
    // Elsewhere the message goes on.
    EXPECT_EQ(cursor_at({rows.Left + 20, rows.Top + 5}), vcl::TCursor(1));
}

} // namespace
} // namespace Quorvelcube
