/*
 * Tests how the data grid inside a pivot grid scrolls, takes keys and clicks, and passes them on
 * to its host. The pivot grid cases build a fixture, activate its view and show the form before
 * they measure anything; some pin the fact widths so that column positions can be worked out by
 * hand. Input goes in through Perform as window messages. Results are read back from the data
 * grid, the view's rows or columns and the scroll bar, which must agree. The last case covers
 * small helpers that need no pivot grid.
 */
#include "components/grid/data_grid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/foundation/message_ids.h"
#include "components/grid/grid_cell.h"
#include "components/grid/grid_cells_cache.h"
#include "components/grid/grid_test_util.h"
#include "platform/ui/menus.h"
#include "platform/ui/metrics.h"

namespace Quorvelcube {
namespace {

using namespace Quorvelenums;
using testing::GridFixture;

// Every fact 50 pixels wide (51 with its grid line), whatever the data.
template <class F> void fixed_widths(F& f) {
    for (const char* name : {"Sales", "Top", "Low"}) {
        f.fact(name)->set_auto_width(false);
        f.fact(name)->set_width(50);
    }
}

// Resizes the grid (and its form) so that its data area is width wide.
template <class F> void data_area_width(F& f, int32_t width) {
    // The client width is worked back from the wanted data area: what lies left of it, the area
    // itself, then the vertical scroll bar. Form and grid get the same width.
    const int32_t client =
        f.grid->CalcFrames()[TFrameRects::frDataArea].Left + width + f.grid->vscroll_width();
    f.form->SetClientWidth(client);
    f.grid->SetBounds(0, 0, client, f.grid->Height());
    // A fatal assertion leaves just this helper, not the calling test, so the caller goes on after
    // a wrong width. The macro also needs the void return type.
    ASSERT_EQ(f.grid->data_grid()->Width(), width);
}

// The state a test expects of a scroll bar, kept as one value so that limit, page and enabled
// state are compared together. The stream operator lets a failed comparison print in words.
struct Bar {
    int32_t max, page;
    bool enabled;
    friend bool operator==(const Bar&, const Bar&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Bar& b) {
        return os << "max " << b.max << " page " << b.page << (b.enabled ? " enabled" : " disabled");
    }
};
Bar bar(vcl::TScrollBar* b) {
    return {b->Max(), b->PageSize(), b->Enabled()};
}

TEST(DataGridTest, ScrollBarsFollowTheCountsAndTheWindow) {
    GridFixture f; // 5 rows, 4 column sections of 3 facts
    fixed_widths(f);
    f.view()->set_active(true);
    f.show(1000, 250);
    TOLAPDataGrid* data = f.grid->data_grid();
    vcl::TScrollBar* horizontal = f.grid->scroll_bar(da_horizontal);
    // Four column sections times three facts.
    ASSERT_EQ(data->ColCount(), 12);
    // The grid's columns are the data grid's.
    EXPECT_EQ(data->ColWidths(4), 50);
    EXPECT_EQ(data->RowCount(), f.rows().get_length());
    // The grid line takes the remaining pixel of the element height.
    EXPECT_EQ(data->DefaultRowHeight(), f.grid->get_element(0)->get_height() - 1);
    EXPECT_EQ(bar(horizontal), (Bar{0, 0, false}));
    EXPECT_EQ(bar(f.grid->scroll_bar(da_vertical)), (Bar{0, 0, false}));

    struct Case {
        int32_t width;
        Bar expected;
    };
    // Twelve columns of 51 pixels need 612. At 600 the division gives 11 whole columns, at 300 it
    // gives 5, and that is the page; Max is the index of the last column, 11. Returning to 700
    // checks that the bar switches off again after it was in use.
    const Case cases[] = {
        {612, {0, 0, false}},  // every column fits
        {600, {11, 11, true}}, // one column beyond the window
        {300, {11, 5, true}},
        {700, {0, 0, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        data_area_width(f, c.width);
        EXPECT_EQ(bar(horizontal), c.expected);
        EXPECT_EQ(horizontal->Position(), data->LeftCol());
    }
}

TEST(DataGridTest, WideningPullsTheFirstColumnBack) {
    GridFixture f;
    fixed_widths(f);
    f.view()->set_active(true);
    f.show(1000, 250);
    data_area_width(f, 300);
    TOLAPDataGrid* data = f.grid->data_grid();
    // Column 11 is the last one, but it cannot come first while more columns fit. At 300 pixels 5
    // whole columns fit, so the start stops at 12 - 5 = 7.
    f.columns().set_first_cell(11);
    // As far as the window allows: the last column ends the window.
    EXPECT_EQ(data->LeftCol(), 12 - data->VisibleColCount());
    EXPECT_EQ(f.columns().start(), data->LeftCol());
    EXPECT_EQ(f.grid->scroll_bar(da_horizontal)->Position(), data->LeftCol());

    // 500 / 51 gives 9 whole columns, so the start moves back from 7 to 3. At 700 all 612 pixels
    // fit and it returns to 0.
    data_area_width(f, 500);
    EXPECT_EQ(data->LeftCol(), 12 - 9);
    EXPECT_EQ(f.columns().start(), 12 - 9);
    data_area_width(f, 700);
    EXPECT_EQ(data->LeftCol(), 0);
    EXPECT_EQ(f.columns().start(), 0);
    EXPECT_EQ(f.grid->scroll_bar(da_horizontal)->Position(), 0);
}

TEST(DataGridTest, PagesAndTheWheelMoveTheRows) {
    GridFixture f({"Region"}, {"Product"}, testing::many_rows(300, 2));
    f.view()->set_active(true);
    f.show(450, 250);
    TOLAPDataGrid* data = f.grid->data_grid();
    vcl::TScrollBar* vertical = f.grid->scroll_bar(da_vertical);
    const int32_t page = data->VisibleRowCount();
    // Max is the index of the last row, so 300 here means 301 rows.
    ASSERT_EQ(bar(vertical), (Bar{300, page, true}));

    vertical->Perform(vcl::CN_VSCROLL, vcl::SB_PAGEDOWN, 0);
    EXPECT_EQ(data->TopRow(), page);
    EXPECT_EQ(f.rows().start(), page);
    EXPECT_EQ(vertical->Position(), page);
    // At the end the first row stays at max - page + 1.
    for (int i = 0; i < 100; ++i) vertical->Perform(vcl::CN_VSCROLL, vcl::SB_PAGEDOWN, 0);
    EXPECT_EQ(data->TopRow(), vertical->Max() - page + 1);
    EXPECT_EQ(f.rows().start(), data->TopRow());
    EXPECT_EQ(vertical->Position(), data->TopRow());
    // One page back from Max - page + 1 gives Max - 2 * page + 1, which shows that the extra page
    // downs left no hidden offset behind.
    vertical->Perform(vcl::CN_VSCROLL, vcl::SB_PAGEUP, 0);
    EXPECT_EQ(data->TopRow(), vertical->Max() - 2 * page + 1);

    // Three lines per notch; a negative delta scrolls down.
    f.rows().set_first_cell(10);
    // One notch down takes row 10 to 13; the two notches up that follow take off 6 and end at 7.
    data->Perform(vcl::WM_MOUSEWHEEL, vcl::MAKEWPARAM(0, -vcl::WHEEL_DELTA), 0);
    EXPECT_EQ(data->TopRow(), 13);
    data->Perform(vcl::WM_MOUSEWHEEL, vcl::MAKEWPARAM(0, vcl::WHEEL_DELTA), 0);
    data->Perform(vcl::WM_MOUSEWHEEL, vcl::MAKEWPARAM(0, vcl::WHEEL_DELTA), 0);
    EXPECT_EQ(data->TopRow(), 7);
    EXPECT_EQ(f.rows().start(), 7);
    // The "one page" setting scrolls a page.
    vcl::SetWheelScrollLines(-1);
    data->Perform(vcl::WM_MOUSEWHEEL, vcl::MAKEWPARAM(0, -vcl::WHEEL_DELTA), 0);
    EXPECT_EQ(data->TopRow(), 7 + page);
    // The setting does not belong to the fixture and would outlast it. The interception test below
    // counts on three lines a notch.
    vcl::SetWheelScrollLines(3);

    // Axis 2 is neither of the two axes that have a scroll bar, so the call must raise this error.
    int32_t position = 0;
    EXPECT_EQ(testing::raised([&] { data->ScrollBarEvent(2, vcl::scLineDown, position); }).code,
              ERR_AXIS_NONGEOMETRICAL);
}

TEST(DataGridTest, AHundredThousandRowsScrollToTheLast) {
    GridFixture f({"Region"}, {"Product"}, testing::many_rows(100'000, 1));
    f.view()->set_active(true);
    f.show(450, 250);
    TOLAPDataGrid* data = f.grid->data_grid();
    vcl::TScrollBar* vertical = f.grid->scroll_bar(da_vertical);
    const int32_t last = f.rows().get_length() - 1;
    ASSERT_EQ(last, 100'000);
    ASSERT_EQ(vertical->Max(), last);

    // The thumb dragged beyond 65,535 rows: the position is 32-bit.
    vertical->SetPosition(70'000);
    // The message itself carries no position, so the grid has to take 70,000 from the scroll bar.
    // Cut to 16 bits it would have become 4,464.
    vertical->Perform(vcl::CN_VSCROLL, vcl::SB_THUMBPOSITION, 0);
    EXPECT_EQ(data->TopRow(), 70'000);
    EXPECT_EQ(f.rows().start(), 70'000);
    // The scroll must already have put the new first row into the cell cache. The pointer is
    // asserted before its text is compared with one worked out afresh from the cell.
    const TGridCellCache* cell = f.grid->cells_cache().find(0, 70'000);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->text, TGridCell(f.grid, 0, 70'000).get_display_text());

    // -1 stands for the last row. The window scrolls until that row is its bottom line, so the
    // first row plus the visible rows less one equals last.
    f.rows().set_current_cell(-1);
    EXPECT_EQ(data->Row(), last);
    EXPECT_EQ(data->TopRow() + data->VisibleRowCount() - 1, last);
    EXPECT_EQ(vertical->Position(), data->TopRow());
    EXPECT_TRUE(f.grid->cells_cache().find(0, last));
    // Asking for the last row at the top is held back to the last full window.
    f.rows().set_first_cell(last);
    EXPECT_EQ(data->TopRow(), vertical->Max() - vertical->PageSize() + 1);
}

TEST(DataGridTest, DialogKeysLeaveTheGridAndArrowsStay) {
    GridFixture f;
    f.view()->set_active(true);
    f.show(450, 250);
    TOLAPDataGrid* data = f.grid->data_grid();
    EXPECT_EQ(data->Perform(vcl::WM_GETDLGCODE, 0, 0), vcl::LRESULT(vcl::DLGC_WANTARROWS));
    // With a key message in LParam the answer depends on the key: the paging keys are claimed for
    // the grid, while Tab is not, so that it stays free for moving the focus.
    for (uint16_t key : {vcl::VK_NEXT, vcl::VK_PRIOR, vcl::VK_HOME, vcl::VK_END, vcl::VK_TAB}) {
        vcl::TMessage message{vcl::WM_KEYDOWN, key, 0, 0};
        const bool paging = key != vcl::VK_TAB;
        EXPECT_EQ(data->Perform(vcl::WM_GETDLGCODE, 0, reinterpret_cast<vcl::LPARAM>(&message)),
                  vcl::LRESULT(vcl::DLGC_WANTARROWS | (paging ? vcl::DLGC_WANTALLKEYS : 0)))
            << key;
    }
    struct Case {
        uint16_t key;
        bool dialog_key;
    };
    const Case cases[] = {{vcl::VK_TAB, true},
                          {vcl::VK_RETURN, true},
                          {vcl::VK_ESCAPE, true},
                          {vcl::VK_CANCEL, true},
                          {vcl::VK_LEFT, false},
                          {vcl::VK_DOWN, false},
                          {'A', false}};
    // A result of 1 marks the key as dealt with before it arrives as an ordinary key press; 0 lets
    // it through to the grid.
    for (const Case& c : cases)
        EXPECT_EQ(data->Perform(vcl::CN_KEYDOWN, c.key, 0), c.dialog_key ? 1 : 0) << c.key;

    // A shortcut of the grid's menu belongs to the menu.
    vcl::TOwned<vcl::TPopupMenu> menu(vcl::Create<vcl::TPopupMenu>(nullptr));
    auto* item = vcl::Create<vcl::TMenuItem>(menu.get());
    item->SetShortCut(vcl::MakeShortCut('F', false, true, false));
    menu->Items()->Add(item);
    f.grid->SetPopupMenu(menu.get());
    // Ctrl is not part of the message but comes from the key state. Once it is released, the same
    // F is a plain key again and the result drops to 0.
    vcl::SetKeyState(vcl::VK_CONTROL, true);
    EXPECT_EQ(data->Perform(vcl::CN_KEYDOWN, 'F', 0), 1);
    vcl::SetKeyState(vcl::VK_CONTROL, false);
    EXPECT_EQ(data->Perform(vcl::CN_KEYDOWN, 'F', 0), 0);
    // The menu is declared after the fixture and is destroyed before it, so the grid lets go of it
    // here.
    f.grid->SetPopupMenu(nullptr);

    // Tab moves no cell; the arrows do.
    data->Perform(vcl::WM_KEYDOWN, vcl::VK_TAB, 0);
    EXPECT_EQ(data->Col(), 0);
    data->Perform(vcl::WM_KEYDOWN, vcl::VK_RIGHT, 0);
    EXPECT_EQ(data->Col(), 1);
}

TEST(DataGridTest, ClicksAndCellEntriesReachThePivotGrid) {
    GridFixture f;
    fixed_widths(f);
    f.view()->set_active(true);
    f.show(1000, 400);
    TOLAPDataGrid* data = f.grid->data_grid();
    std::vector<std::string> clicks;
    f.grid->OnFactCellClick = [&](vcl::TObject*, const TGridCell& cell) {
        clicks.push_back("cell " + std::to_string(cell.col) + "," + std::to_string(cell.row));
    };
    f.grid->OnClick = [&](vcl::TObject* sender) {
        EXPECT_EQ(sender, f.grid);
        clicks.push_back("grid");
    };
    std::vector<std::pair<int32_t, int32_t>> entered;
    f.grid->OnFactCellEnter = [&](vcl::TObject* sender, const TGridCell& cell) {
        EXPECT_EQ(sender, f.grid);
        entered.emplace_back(cell.col, cell.row);
    };
    const int32_t h = f.grid->get_element(0)->get_height();
    auto click = [&](int32_t x, int32_t y) {
        data->Perform(vcl::WM_LBUTTONDOWN, 0, vcl::MAKELPARAM(x, y));
        data->Perform(vcl::WM_LBUTTONUP, 0, vcl::MAKELPARAM(x, y));
    };
    // x = 61 lies past the 51 pixels of column 0, and y = h + 5 lies past row 0, which gives cell
    // 1,1.
    click(51 + 10, h + 5);
    // Below the rows there is no cell: the click arrives through OnClick and no cell is entered.
    click(10, 6 * h);
    EXPECT_EQ(clicks, (std::vector<std::string>{"cell 1,1", "grid"}));
    EXPECT_EQ(entered, (std::vector<std::pair<int32_t, int32_t>>{{1, 1}}));
    EXPECT_EQ(data->Col(), 1);
    EXPECT_EQ(data->Row(), 1);
    // Moving the current row from code raises the enter event too, and the column stays at 1.
    f.rows().set_current_cell(3);
    EXPECT_EQ(entered.back(), (std::pair<int32_t, int32_t>{1, 3}));
}

// A host that intercepts the wheel and the clicks of the data grid.
class TInterceptingGrid : public TQuorvelGrid {
    VCL_CLASS(TInterceptingGrid, TQuorvelGrid)
public:
    explicit TInterceptingGrid(vcl::TComponent* owner) : TQuorvelGrid(owner) {}
    bool reflect(vcl::TObject* sender, vcl::TMessage& message, uint32_t flags) override {
        if (sender == data_grid() && (message.Msg == vcl::WM_MOUSEWHEEL || message.Msg == vcl::WM_LBUTTONDOWN)) {
            ++taken;
            return !intercept;
        }
        return TQuorvelGrid::reflect(sender, message, flags);
    }
    bool intercept = true;
    int taken = 0;
};

TEST(DataGridTest, AHostCanInterceptTheDataGridsMessages) {
    testing::BasicGridFixture<TInterceptingGrid> f({"Region"}, {"Product"}, testing::many_rows(300, 2));
    f.view()->set_active(true);
    f.show(450, 250);
    TOLAPDataGrid* data = f.grid->data_grid();
    f.rows().set_first_cell(10);
    int clicks = 0;
    f.grid->OnFactCellClick = [&](vcl::TObject*, const TGridCell&) { ++clicks; };
    const auto wheel_and_click = [&] {
        data->Perform(vcl::WM_MOUSEWHEEL, vcl::MAKEWPARAM(0, -vcl::WHEEL_DELTA), 0);
        data->Perform(vcl::WM_LBUTTONDOWN, 0, vcl::MAKELPARAM(10, 100));
        data->Perform(vcl::WM_LBUTTONUP, 0, vcl::MAKELPARAM(10, 100));
    };
    wheel_and_click();
    // The wheel and the button press make two; the button release is not counted.
    EXPECT_EQ(f.grid->taken, 2);
    EXPECT_EQ(data->TopRow(), 10);
    EXPECT_EQ(clicks, 0);
    // Let through, they scroll and click as before.
    f.grid->intercept = false;
    wheel_and_click();
    EXPECT_EQ(f.grid->taken, 4);
    EXPECT_EQ(data->TopRow(), 13);
    EXPECT_EQ(clicks, 1);
}

TEST(DataGridTest, SmallControlsOfTheGrid) {
    // The scroller of dimension items: hidden, 0 to 127, and it takes
    // clicks in a designer.
    vcl::TOwned<dim_scroller_t> scroller(vcl::Create<dim_scroller_t>(nullptr));
    EXPECT_FALSE(scroller->Visible());
    EXPECT_EQ(scroller->Max(), 127);
    EXPECT_EQ(scroller->Orientation(), vcl::udHorizontal);
    EXPECT_EQ(scroller->Perform(vcl::CM_DESIGNHITTEST, 0, 0), 1);

    // A drag whose item went ends quietly.
    vcl::TOwned<TQuorvelDragObject> drag(vcl::Create<TQuorvelDragObject>(nullptr));
    EXPECT_NO_THROW(drag->Finished(nullptr, 0, 0, true));
    EXPECT_NO_THROW(drag->EndDrag(nullptr, 0, 0));

    // Drawing of a control kept inside a screen rectangle: the bands
    // around it are clipped away.
    vcl::TOwned<vcl::TForm> form(vcl::Create<vcl::TForm>(nullptr));
    form->SetClientWidth(300);
    form->SetClientHeight(200);
    auto* panel = vcl::Create<vcl::TPanel>(form.get());
    panel->SetParent(form.get());
    panel->SetBounds(10, 20, 100, 50);
    const vcl::TPoint origin = panel->ClientToScreen({0, 0});
    vcl::TDeviceContext dc(vcl::Rect(0, 0, 100, 50));
    // The rectangle is passed in screen coordinates while the clip box comes back in those of the
    // device. Adding the panel's origin first makes the same 30, 10, 60, 40 come out again.
    ClipToScreenRect(&dc, panel, vcl::OffsetRect(vcl::Rect(30, 10, 60, 40), origin.X, origin.Y));
    vcl::TRect box;
    vcl::GetClipBox(&dc, &box);
    EXPECT_EQ(box, vcl::Rect(30, 10, 60, 40));
    vcl::TDeviceContext whole(vcl::Rect(0, 0, 100, 50));
    // A rectangle that reaches beyond the panel on all sides cuts nothing away.
    ClipToScreenRect(&whole, panel, vcl::OffsetRect(vcl::Rect(-5, -5, 200, 200), origin.X, origin.Y));
    vcl::GetClipBox(&whole, &box);
    EXPECT_EQ(box, vcl::Rect(0, 0, 100, 50));
}

} // namespace
} // namespace Quorvelcube
