/*
 * Checks the grid's dimension and facts bars by driving them as a user would: clicks, keys and
 * window messages go in, and the tests read back the slice's filter, the view's facts, the grid's
 * log or the painted operations. A recording grid stands between the bars and the real grid, and a
 * fixture shows it with three dimension items at known places. The drop-down tests follow one
 * path: open a bar, change the checks or the row order, close with a result, then look at what
 * reached the slice or the view. A filter set up directly through the slice takes effect only
 * after Apply. The last test streams text into a rich-edit window without a grid.
 */
#include "components/grid/grid_filter_items.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "components/cube/cube_dims.h"
#include "components/cube/cube_facts.h"
#include "components/foundation/foundation_test_util.h"
#include "components/grid/filter_test_util.h"
#include "components/grid/grid_test_util.h"
#include "components/views/slice_filter.h"

namespace Quorvelcube {
namespace {

using namespace Quorvelenums;
using testing::checks;

// A grid that records what its items hand it, and answers the item region
// the way a laid-out grid does.
class TItemsGrid : public TQuorvelGrid {
    VCL_CLASS(TItemsGrid, TQuorvelGrid)
public:
    explicit TItemsGrid(vcl::TComponent* owner) : TQuorvelGrid(owner) {}
    // Logs the press and starts a non-immediate drag on the item, so that mouse_up finds it
    // dragging. Returning true tells the bar that the grid took the press.
    bool do_dimtitle_mousedown(TViewDim* dim, vcl::TMouseButton, vcl::TShiftState, int, int) override {
        log.push_back("press " + dim->FieldName());
        if (auto* item = dynamic_cast<TGridDim*>(dim)->control()) item->BeginDrag(false);
        return true;
    }
    // Ends the drag that do_dimtitle_mousedown began; without it the item's DoEndDrag would not
    // run and no click would be logged. Controls that are not dimension items, or are not being
    // dragged, return false and keep the class library's handling.
    bool mouse_up(vcl::TObject* control, vcl::TMouseButton, vcl::TShiftState, int, int) override {
        auto* item = dynamic_cast<TDimFilterItem*>(control);
        if (!item || !item->Dragging()) return false;
        item->SetMouseCapture(false);
        item->EndDrag(false);
        return true;
    }
    void do_dimtitle_click(TViewDim* dim, bool twice) override {
        log.push_back(std::string(twice ? "double click " : "click ") + dim->FieldName());
    }
    void end_permutate(TDimFilterItem* item) override { log.push_back("end " + item->dim()->FieldName()); }
    // Answers the region message through the pointer in LParam, in screen coordinates, which is
    // why both corners are converted. With an empty region or a null pointer the message goes on
    // to the real grid, so tests that set no region keep its behaviour.
    void Dispatch(vcl::TMessage& m) override {
        if (m.Msg == WM_GRID_ITEM_REGION && region.Right > region.Left && m.LParam) {
            const vcl::TPoint a = ClientToScreen(region.TopLeft());
            const vcl::TPoint b = ClientToScreen(region.BottomRight());
            *reinterpret_cast<vcl::TRect*>(m.LParam) = vcl::Rect(a.X, a.Y, b.X, b.Y);
            m.Result = 1;
            return;
        }
        TQuorvelGrid::Dispatch(m);
    }
    // Calls in the order they came in; tests compare the whole list, so the order of press, end
    // and click matters.
    std::vector<std::string> log;
    // In the grid's client coordinates. It counts as set once Right is greater than Left.
    vcl::TRect region;
};

class GridItemsTest : public ::testing::Test, public testing::BasicGridFixture<TItemsGrid> {
protected:
    // The view must be active before the items are used. The items get fixed bounds, 120 by 21 at
    // x = 0, 130 and 260, because the tests below compute click points and clip boxes from them;
    // UpdateProperties then runs on the new size.
    void SetUp() override {
        show(450, 300);
        view()->set_active(true);
        ASSERT_TRUE(view()->get_active());
        grid->facts_list()->SetBounds(0, 200, 120, 21);
        int32_t x = 0;
        for (const char* name : {"Region", "Product", "Month"}) {
            item(name)->SetBounds(x, 0, 120, 21);
            item(name)->UpdateProperties();
            x += 130;
        }
    }
    // Null when the view has no such dimension. item() dereferences the result unchecked, so it
    // needs a name that exists.
    TGridDim* dim(const std::string& name) const {
        return dynamic_cast<TGridDim*>(view()->get_dims()->Find(name));
    }
    TDimFilterItem* item(const std::string& name) const { return dim(name)->get_control(); }
    TCubeDim* cube_dim(const std::string& name) const { return cube->Dims()->Find(name); }
    TDimsFilter* filter() const { return slice->GetDimensionsFilter(); }
    // The applied state of each value of a cube dimension: 'v', 'f' or 'h'.
    std::string states(const std::string& name) const {
        std::string s;
        TCubeDim* d = cube_dim(name);
        // The state serves as an index into the literal: 0 gives 'v', 1 gives 'f', 2 gives 'h'.
        // The string follows the cube dimension's value order, not the order of the drop-down's
        // rows, so it reads the same when the dimension is descending.
        for (int32_t i = 0; i < d->get_values_count(); ++i) s += "vfh"[filter()->ValueStateByNdx(d, i)];
        return s;
    }
    // A failed expectation does not stop the test here, so the returned list can still be null.
    // The caller closes the list with DoClose or a key before opening it again.
    TDropDownFilterList* open(const std::string& name) {
        item(name)->show_filter_window();
        TDropDownFilterList* list = item(name)->filter_list();
        EXPECT_TRUE(list && list->Visible());
        return list;
    }
    static std::string values(TDropDownFilterList* list) {
        std::string s;
        for (int32_t i = 0; i < list->ValueCount(); ++i) s += (i ? "," : "") + list->Value(i);
        return s;
    }
};

TEST_F(GridItemsTest, ButtonsAndWidthsFollowTheDimensionsPlace) {
    // Region: first on the rows, the root axis (columns) free: a root button.
    // Product: first on the root axis: a root button, disabled, not greyed.
    // Month: outside: only the order button.
    EXPECT_EQ(item("Region")->button_flags(), TDimFilterItem::bfRoot | TDimFilterItem::bfOrder);
    EXPECT_TRUE(item("Region")->root_button()->Enabled());
    // The flag only says that the button exists. Whether it can be pressed is the separate Enabled
    // state, off here because Product's axis already is the root axis.
    EXPECT_EQ(item("Product")->button_flags(), TDimFilterItem::bfRoot | TDimFilterItem::bfOrder);
    EXPECT_FALSE(item("Product")->root_button()->Enabled());
    EXPECT_EQ(item("Month")->button_flags(), TDimFilterItem::bfOrder);
    EXPECT_EQ(item("Month")->root_button(), nullptr);

    // Takes the colour from the button's first painted text, the radical sign; clNone means that
    // no text was painted.
    auto root_color = [](TDimFilterItem* it) {
        const vcl::TDisplayList ops = testing::paint_ops(it->root_button());
        const vcl::TDrawOp* text = testing::first_text(ops);
        return text ? text->TextColor : vcl::clNone;
    };
    EXPECT_EQ(root_color(item("Region")), vcl::clBtnShadow);
    EXPECT_NE(root_color(item("Product")), vcl::clBtnShadow);

    TDimFilterItem* region = item("Region");
    // The buttons are squares 4 pixels smaller than the bar: 21 - 4 = 17. The minimum width is
    // then 17 + 10 plus two further buttons of 17 with their spacing, 61 + 2 * FILTER_SPACE.
    const int32_t side = region->Height() - 4;
    EXPECT_EQ(region->fixed_width(), -1);
    EXPECT_EQ(region->minimum_width(), side + 10 + 2 * (side + TFilterBar::FILTER_SPACE));
    // Works on a copy of the element's font spec, so the grid's own font stays upright. The
    // preferred width adds the caption with two trailing spaces, measured in italics.
    vcl::TFontSpec italic = grid->get_element(1)->get_font()->Spec();
    italic.Style << vcl::fsItalic;
    EXPECT_EQ(region->preferred_width(), region->minimum_width() + vcl::MeasureText(italic, "Region  ").cx);
    // Root button at the left, order button left of the arrow, title between.
    EXPECT_EQ(region->root_button()->Left(), region->Left() + 2);
    EXPECT_EQ(region->order_button()->Left(), region->open_filter_button()->Left() - side - 2);
    const vcl::TRect title = region->get_text_rect();
    // With a bar 120 wide the title runs from 20 + FILTER_SPACE to 120 - 3 - 19 - (17 +
    // FILTER_SPACE) = 81 - FILTER_SPACE, in the item's own coordinates.
    EXPECT_EQ(title.Left, 3 + side + TFilterBar::FILTER_SPACE);
    EXPECT_EQ(title.Right, region->Width() - 3 - (side + 2) - (side + TFilterBar::FILTER_SPACE));

    // Buttons go and come with the place: on the root axis position 0 only.
    slice->Dims()->Find("Month")->MoveTo(da_horizontal, 0);
    // Both items are refreshed because the move changes both places: Month takes position 0 of the
    // columns and Product, no longer first there, loses its root button.
    item("Product")->UpdateProperties();
    item("Month")->UpdateProperties();
    EXPECT_EQ(item("Product")->root_button(), nullptr);
    EXPECT_NE(item("Month")->root_button(), nullptr);
}

TEST_F(GridItemsTest, OrderAndRootButtonsAct) {
    // The buttons' Left and Top are used as grid coordinates, and the click goes in through the
    // grid; 3 pixels in lies well inside a button 17 wide.
    testing::click(grid, item("Month")->order_button()->Left() + 3, item("Month")->order_button()->Top() + 3);
    EXPECT_TRUE(dim("Month")->Descending());
    TRootButton* root = item("Region")->root_button();
    testing::click(grid, root->Left() + 3, root->Top() + 3);
    EXPECT_EQ(slice->RootAxis(), da_vertical);
}

TEST_F(GridItemsTest, FillingListsValuesStatesAndDescendingOrder) {
    // Index 2 is the month "3", so the third check is missing below. The change stays pending
    // until Apply, and filling the list drops pending changes.
    filter()->FilterValueByNdx(cube_dim("Month"), 2, true);
    filter()->Apply();
    TDropDownFilterList* list = open("Month");
    EXPECT_EQ(values(list), "1,2,3,4,5");
    EXPECT_EQ(checks(list), "xx.xx");
    EXPECT_EQ(item("Month")->value_map(), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(list->AllowFilter());
    EXPECT_TRUE(item("Month")->get_filtered());
    // Only result 1 applies the checks; 2 closes the list and leaves the filter as it was.
    list->DoClose(2);

    dim("Month")->set_descending(true);
    list = open("Month");
    EXPECT_EQ(values(list), "5,4,3,2,1");
    EXPECT_EQ(item("Month")->value_map(), (std::vector<int32_t>{4, 3, 2, 1, 0}));
    // Checking only the first row filters by the last value.
    list->Check(sel_uncheck);
    // Row 0 shows "5" and the value map sends it to index 4, so after applying only the last value
    // is left: "ffffv". Without the map the first month would have been kept instead.
    list->Check(0, true);
    list->DoClose(1);
    EXPECT_EQ(states("Month"), "ffffv");
    EXPECT_EQ(list->ValueCount(), 0);
}

TEST_F(GridItemsTest, ApplyingFiltersOutExactlyTheUncheckedRowsCancelLeavesTheFilter) {
    TDropDownFilterList* list = open("Region");
    EXPECT_EQ(values(list), "East,North,South,West");
    // Rows 1 and 3 are North and West. Return closes the list with its checks applied, giving
    // "vfvf", and the grand total keeps just the other two regions.
    list->Check(1, false);
    list->Check(3, false);
    testing::key(list->value_list(), vcl::VK_RETURN);
    EXPECT_EQ(states("Region"), "vfvf");
    EXPECT_DOUBLE_EQ(testing::grand_total(slice), 45 + 55);

    list = open("Region");
    EXPECT_EQ(checks(list), "x.x.");
    // Checks the filtered rows again before Escape, so that a cancel which applied anything would
    // show up as "vvvv". The filter must not hold a pending change afterwards either.
    list->Check(sel_check);
    testing::key(list->value_list(), vcl::VK_ESCAPE);
    EXPECT_EQ(states("Region"), "vfvf");
    EXPECT_FALSE(filter()->impl()->has_changes());
}

TEST_F(GridItemsTest, ApplyingWithASearchStillAppliesTheHiddenRows) {
    TDropDownFilterList* list = open("Region");
    list->Check(0, false); // East
    list->search_panel()->edit()->SetText("N*");
    // Return in the search edit only runs the search and the list stays open; the second Return,
    // in the value list, is the one that applies.
    testing::key(list->search_panel()->edit(), vcl::VK_RETURN);
    EXPECT_EQ(testing::shown_rows(list->value_list()), "North");
    testing::key(list->value_list(), vcl::VK_RETURN);
    // East was unchecked before the search hid its row and is still filtered out. South and West,
    // hidden as well, keep their checks and stay visible.
    EXPECT_EQ(states("Region"), "fvvv");
}

TEST_F(GridItemsTest, ASingleValueDimensionAdmitsTheOneCheckedValue) {
    // The view and then the slice are deactivated before the setting changes, so it is already in
    // force when the view becomes active again.
    view()->set_active(false);
    slice->set_active(false);
    slice->Dims()->Find("Product")->set_disallow_multiple_values(true);
    view()->set_active(true);
    TDropDownFilterList* list = open("Product");
    EXPECT_TRUE(list->DisallowMultipleChecks());
    EXPECT_EQ(checks(list), "x..");
    // Rows are 16 pixels high, so y = 2 * 16 + 4 = 36 falls in the third row. Checking it takes
    // the check from the first row, since one value at most may be checked.
    testing::click(list->value_list(), 4, 2 * 16 + 4);
    EXPECT_EQ(checks(list), "..x");
    testing::key(list->value_list(), vcl::VK_RETURN);
    EXPECT_EQ(states("Product"), "ffv");
}

TEST_F(GridItemsTest, HiddenValuesAreListedOnlyWhenAsked) {
    // With each region filtered out, the months have no data left. They become hidden, 'h', rather
    // than filtered, 'f', because no filter was set on Month itself.
    filter()->Filter(cube_dim("Region"), fo_FilterAll);
    filter()->Apply();
    EXPECT_EQ(states("Month"), "hhhhh");
    TDropDownFilterList* list = open("Month");
    EXPECT_EQ(list->ValueCount(), 0);
    EXPECT_TRUE(item("Month")->value_map().empty());
    list->DoClose(2);
    grid->DimFilter()->set_show_hidden_values(true);
    list = open("Month");
    EXPECT_EQ(values(list), "1,2,3,4,5");
    // A hidden value is not a filtered one, so its row comes up checked; the row's hidden mark
    // tells it apart.
    EXPECT_EQ(checks(list), "xxxxx");
    EXPECT_EQ(list->value_list()->values()[0].hidden, 1);
}

TEST_F(GridItemsTest, OpeningHandlersMayRefuseAndMayTurnFilteringOff) {
    int asked = 0;
    // The refusal comes before the drop-down is created, hence the null filter_list below. The
    // event's sender is the grid, and the item's dimension comes as the second argument.
    grid->OnBeforeOpenFilter = [&](vcl::TObject* sender, TViewDim* d, bool& allow) {
        ++asked;
        EXPECT_EQ(sender, grid);
        EXPECT_EQ(d, dim("Region"));
        allow = false;
    };
    item("Region")->show_filter_window();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(item("Region")->filter_list(), nullptr);

    grid->OnBeforeOpenFacts = [](vcl::TObject*, bool& allow) { allow = false; };
    grid->facts_list()->show_filter_window();
    EXPECT_EQ(grid->facts_list()->filter_list(), nullptr);

    // A handler that turns filtering off while the arrow's click runs.
    // The grid hears of the setting and refreshes its items at once.
    grid->OnBeforeOpenFilter = [&](vcl::TObject*, TViewDim*, bool&) {
        grid->DimFilter()->set_allow_filter(false);
    };
    TOpenFilterButton* arrow = item("Region")->open_filter_button();
    ASSERT_NE(arrow, nullptr);
    // The handler switches filtering off and the item drops its arrow while that arrow's own click
    // is still being handled. Do not use the arrow pointer after this call; the next line asks the
    // item again.
    testing::click(grid, arrow->Left() + 2, arrow->Top() + 2); // ASan watches
    EXPECT_EQ(item("Region")->open_filter_button(), nullptr);
}

TEST_F(GridItemsTest, APressReleasedWithoutDraggingIsAClick) {
    // 40 pixels into the item hits the title, between the root button and the order button. The
    // press starts the drag, the release ends it, and the item reports the end to the grid before
    // it counts the click.
    testing::click(grid, item("Product")->Left() + 40, 5);
    EXPECT_EQ(grid->log, (std::vector<std::string>{"press Product", "end Product", "click Product"}));
    grid->log.clear();
    // Dragged over something: no click.
    grid->Perform(vcl::WM_LBUTTONDOWN, vcl::MK_LBUTTON, vcl::MAKELPARAM(item("Region")->Left() + 40, 5));
    // Starts as true, so the false below shows that the item itself turned down a drag with a null
    // source.
    bool accept = true;
    item("Month")->DragOver(nullptr, 3, 3, vcl::dsDragMove, accept);
    EXPECT_FALSE(accept);
    item("Region")->DragOver(nullptr, 3, 3, vcl::dsDragMove, accept);
    grid->Perform(vcl::WM_LBUTTONUP, 0, vcl::MAKELPARAM(item("Region")->Left() + 40, 5));
    EXPECT_EQ(grid->log, (std::vector<std::string>{"press Region", "end Region"}));
}

TEST_F(GridItemsTest, ContextMenuGoesToTheGridFirstThenTheDimensionMenu) {
    TDimFilterItem* month = item("Month");
    const vcl::TPoint screen = month->ClientToScreen({5, 5});
    // WM_CONTEXTMENU carries screen coordinates in its LParam, so the item's point is converted
    // first.
    month->Perform(vcl::WM_CONTEXTMENU, 0, vcl::MAKELPARAM(screen.X, screen.Y));
    vcl::TPopupMenu* menu = grid->DimPopup();
    EXPECT_EQ(menu->PopupCount, 1);
    EXPECT_EQ(menu->PopupComponent, month);

    std::vector<vcl::TPoint> asked;
    grid->OnContextPopup = [&](vcl::TObject*, vcl::TPoint at, bool& handled) {
        asked.push_back(at);
        // True on the first call only: the first message stops at the grid, and the second goes on
        // to the dimension menu.
        handled = asked.size() == 1;
    };
    month->Perform(vcl::WM_CONTEXTMENU, 0, vcl::MAKELPARAM(screen.X, screen.Y));
    // The grid's handler gets the point in the grid's client coordinates: 260 + 5 across for
    // Month, not the item's own 5.
    EXPECT_EQ(asked, (std::vector<vcl::TPoint>{{month->Left() + 5, month->Top() + 5}}));
    EXPECT_EQ(menu->PopupCount, 1); // the grid handled it
    month->Perform(vcl::WM_CONTEXTMENU, 0, vcl::MAKELPARAM(screen.X, screen.Y));
    EXPECT_EQ(menu->PopupCount, 2);
    // The menu's entries are those of the item's dimension: outside, so
    // "Move outside" is not offered.
    ASSERT_GT(menu->Items()->Count(), 0);
    for (int i = 0; i < menu->Items()->Count(); ++i)
        if (menu->Items()->Items(i)->Tag() == TXT_G_MNU_2_OUTSIDE)
            EXPECT_FALSE(menu->Items()->Items(i)->Visible());
}

TEST_F(GridItemsTest, ItemsOnTheAxesPaintInsideTheGridsItemRegion) {
    // The region ends at x = 200, which cuts through Product (130 to 250) and leaves it 70 pixels.
    // Month starts at 260, wholly beyond the region, and still paints its full width.
    grid->region = vcl::Rect(0, 0, 200, 300);
    auto clip_of = [](vcl::TControl* c) { return testing::paint_ops(c).at(0).ClipBox; };
    const int32_t h = item("Region")->Height();
    EXPECT_EQ(clip_of(item("Region")), vcl::Rect(0, 0, 120, h));
    EXPECT_EQ(clip_of(item("Product")), vcl::Rect(0, 0, 200 - 130, h)); // cut at the region's edge
    EXPECT_EQ(clip_of(item("Month")), vcl::Rect(0, 0, 120, h));         // outside: not clipped
    // The arrow lies beyond the region's right edge.
    EXPECT_TRUE(vcl::IsRectEmpty(clip_of(item("Product")->open_filter_button())));
}

class FactsListTest : public GridItemsTest {
protected:
    // Lists the facts in the view's order, with a "-" after an invisible one: "Low,Sales,Top-" has
    // Top switched off.
    std::string facts_order() const {
        std::string s;
        for (int i = 0; i < view()->get_facts()->Count(); ++i) {
            TViewFact* f = view()->get_facts()->Items(i);
            s += (i ? "," : "") + f->FieldName() + (f->get_visible() ? "" : "-");
        }
        return s;
    }
};

TEST_F(FactsListTest, ListsMovesAndAppliesTheFacts) {
    TFactsListControl* facts = grid->facts_list();
    ASSERT_NE(facts, nullptr);
    EXPECT_EQ(facts->listable_count(), 3);
    EXPECT_FALSE(facts->get_filtered());
    facts->show_filter_window();
    TDropDownFilterList* list = facts->filter_list();
    EXPECT_TRUE(list->AllowChangeOrder());
    EXPECT_EQ(values(list), "Sales,Top,Low");
    // Unchecks Top, then moves Low from row 2 to row 0. Rows and checks move together, so closing
    // with 1 yields Low, Sales, Top with only Top invisible.
    list->Check(1, false);
    list->do_move(2, 0);
    EXPECT_TRUE(facts->order_changed());
    list->DoClose(1);
    EXPECT_EQ(facts_order(), "Low,Sales,Top-");
    EXPECT_TRUE(facts->get_filtered());
}

TEST_F(FactsListTest, InactiveFactsAreListedOnlyWhenAsked) {
    // The formula fact is added invisible and has not been activated, which its negative no()
    // shows. That is what keeps it out of the count until inactive facts are asked for.
    view()->get_facts()->Add(cube->Facts()->AddFormula("Half", "Sales / 2"))->set_visible(false);
    ASSERT_NE(view()->get_facts()->Find("Half"), nullptr);
    ASSERT_LT(view()->get_facts()->Find("Half")->no(), 0);
    TFactsListControl* facts = grid->facts_list();
    EXPECT_EQ(facts->listable_count(), 3);
    facts->show_filter_window();
    EXPECT_EQ(values(facts->filter_list()), "Sales,Top,Low");
    facts->filter_list()->DoClose(2);

    grid->FactsList()->set_list_inactive_facts(true);
    EXPECT_EQ(facts->listable_count(), 4);
    facts->show_filter_window();
    EXPECT_EQ(values(facts->filter_list()), "Sales,Top,Low,Half");
    EXPECT_EQ(checks(facts->filter_list()), "xxx.");
    // Checking the row and closing with 1 does two things: the fact is activated, so no() is no
    // longer negative, and it becomes visible.
    facts->filter_list()->Check(3, true);
    facts->filter_list()->DoClose(1);
    EXPECT_GE(view()->get_facts()->Find("Half")->no(), 0);
    EXPECT_TRUE(view()->get_facts()->Find("Half")->get_visible());
}

TEST_F(FactsListTest, AnActivationErrorLeavesNoUpdateOpen) {
    // A and B refer to each other. Adding them raises nothing; the error comes only when the
    // closing list activates A.
    TCubeFact* a = cube->Facts()->AddFormula("A", "B + 1");
    TCubeFact* b = cube->Facts()->AddFormula("B", "A + 1");
    view()->get_facts()->Add(a)->set_visible(false);
    view()->get_facts()->Add(b)->set_visible(false);
    grid->FactsList()->set_list_inactive_facts(true);
    TFactsListControl* facts = grid->facts_list();
    facts->show_filter_window();
    TDropDownFilterList* list = facts->filter_list();
    EXPECT_EQ(values(list), "Sales,Top,Low,A,B");
    list->Check(3, true);
    EXPECT_EQ(testing::raised([&] { list->DoClose(1); }).code, 104);
    // The error leaves DoClose while the facts are inside an update. That update must be closed on
    // the way out, and the list still hidden and emptied, with order and visibility unchanged.
    EXPECT_EQ(view()->get_facts()->UpdateCount(), 0);
    EXPECT_FALSE(list->Visible());
    EXPECT_EQ(list->ValueCount(), 0);
    EXPECT_EQ(facts_order(), "Sales,Top,Low,A-,B-");
}

// The display list of an opened drop-down: the Month dimension's five
// values with 3 filtered out, search panel on. The expected text is
// components/grid/testdata/drop_down_golden.txt; TESSAFORM_PRINT_GOLDEN=1
// prints what was painted.
TEST_F(GridItemsTest, OpenedDropDownPaintsAsTheGoldenList) {
    filter()->FilterValueByNdx(cube_dim("Month"), 2, true);
    filter()->Apply();
    // The golden text holds positions, so the item gets a fixed place of its own; changing these
    // numbers changes the expected text.
    item("Month")->SetBounds(10, 40, 120, 21);
    TDropDownFilterList* list = open("Month");
    std::ostringstream out;
    // Positions go through screen coordinates into the grid's, so parts with different parents are
    // written against one origin.
    auto section = [&](const std::string& name, vcl::TControl* c) {
        const vcl::TPoint at = grid->ScreenToClient(c->ClientToScreen({0, 0}));
        out << "[" << name << " at " << at.X << "," << at.Y << ", " << c->Width() << " x " << c->Height()
            << "]\n";
        for (const std::string& line : testing::painted(c)) out << line << "\n";
    };
    section("drop-down with its toolbar", list);
    section("search panel", list->search_panel());
    section("search edit", list->search_panel()->edit());
    section("value list", list->value_list());
    const char* root = std::getenv("TESSAFORM_SOURCE_DIR");
    // The path falls back to the current directory. A file that cannot be opened leaves the golden
    // text empty, and the comparison fails.
    std::ifstream file(std::string(root ? root : ".") + "/components/grid/testdata/drop_down_golden.txt");
    std::stringstream golden;
    golden << file.rdbuf();
    if (std::getenv("TESSAFORM_PRINT_GOLDEN")) std::cout << out.str();
    EXPECT_EQ(out.str(), golden.str());
}

TEST(RichTextLoader, PlainAndRichTextAndChunks) {
    vcl::TOwned<vcl::TForm> form = testing::shown_form();
    auto* edit = vcl::Create<vcl::TRichEdit>(form.get());
    edit->SetParent(form.get());
    // The loader is given a window handle, so the control needs its window before the first load.
    ASSERT_TRUE(edit->HandleAllocated());
    vcl::TOwned<vcl::TStringList> lines(vcl::Create<vcl::TStringList>());
    lines->Add("first line");
    // The line is split over several chunks while streaming and must arrive whole, without a break
    // where two chunks meet.
    lines->Add(std::string(5000, 'x')); // longer than one chunk
    lines->Add("last");
    rich_text_reader_t reader;
    EXPECT_EQ(load_rich_text(reader, edit->Handle(), lines.get()), 1);
    EXPECT_EQ(edit->TextMode(), vcl::TM_PLAINTEXT);
    EXPECT_EQ(edit->Lines()->Count(), 3);
    EXPECT_EQ(edit->Lines()->Get(1), std::string(5000, 'x'));
    EXPECT_EQ(edit->Lines()->Get(2), "last");
    EXPECT_EQ(reader.lines, nullptr); // the list given was the reader's only while loading

    lines->Clear();
    // The text counts as rich because "rtf" begins at its third character, after the brace and the
    // backslash. This reader gets its lines from the constructor, so the call passes no list.
    lines->Add("{\\rtf1\\ansi Hello \\b world\\b0\\par}");
    rich_text_reader_t rich(lines.get());
    EXPECT_EQ(load_rich_text(rich, edit->Handle()), 2);
    // The first load left the control in plain-text mode, so this also shows that loading rich
    // text brings it back.
    EXPECT_TRUE(edit->IsRichText());
    EXPECT_EQ(edit->Lines()->Get(0), "Hello world");
}

} // namespace
} // namespace Quorvelcube
