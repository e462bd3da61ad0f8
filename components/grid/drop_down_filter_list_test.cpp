/*
 * Drives a drop-down filter list on a shown form by keys, clicks, focus changes and direct calls,
 * then compares what its owner heard with what the list shows. The fixture's handlers stand in for
 * the owner: they put in five values at an opening and log the closes, the hide reports and the
 * moves. Tests of entry rules insert values themselves and never open the window; the others
 * follow open, act, close. Filling happens only for a hidden drop-down, so a test that wants fresh
 * checks has to close it before it calls open() again.
 */
#include "components/grid/drop_down_filter_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "components/foundation/foundation_test_util.h"
#include "components/grid/drop_down_test_util.h"
#include "platform/ui/metrics.h"

namespace Quorvelcube {
namespace {

using namespace Quorvelenums;
using testing::checks;
using testing::raised;
using testing::Raised;
using Moves = std::vector<std::pair<int32_t, int32_t>>;

class DropDownTest : public ::testing::Test, public testing::DropDownFixture {};

// An empty list is not filtered, and neither is one with every entry checked. SingleCheckedNdx
// gives an index for exactly one check, so three, two and no checks all end in -1. The last step
// inverts "..x" to "xx.".
TEST_F(DropDownTest, FilteredStateAndTheSingleCheckedEntry) {
    EXPECT_FALSE(drop_down->IsFiltered());
    EXPECT_EQ(drop_down->SingleCheckedNdx(), -1);
    for (const char* v : {"a", "b", "c"}) drop_down->InsertValue(drop_down->ValueCount(), v, fs_Visible);
    EXPECT_FALSE(drop_down->IsFiltered());
    EXPECT_EQ(drop_down->SingleCheckedNdx(), -1); // three checked
    drop_down->Check(0, false);
    EXPECT_TRUE(drop_down->IsFiltered());
    EXPECT_EQ(drop_down->SingleCheckedNdx(), -1); // two checked
    drop_down->Check(sel_uncheck);
    EXPECT_EQ(drop_down->SingleCheckedNdx(), -1); // none
    drop_down->Check(2, true);
    EXPECT_EQ(drop_down->SingleCheckedNdx(), 2);
    drop_down->Check(sel_invert);
    EXPECT_EQ(checks(drop_down), "xx.");
}

// The valid range is -count to count, both ends included. The list grows as a, ab, axb, axby,
// zaxby, so 3 and -4 are each the outermost legal index at the moment they are used. Only x goes
// in as fs_FilteredOut, hence the single dot at the third place.
TEST_F(DropDownTest, InsertValuePositions) {
    drop_down->InsertValue(0, "a", fs_Visible);
    drop_down->InsertValue(1, "b", fs_Visible);
    drop_down->InsertValue(-1, "x", fs_FilteredOut); // before the last
    drop_down->InsertValue(3, "y", fs_Visible);      // the count appends
    drop_down->InsertValue(-4, "z", fs_Visible);     // -count: the front
    std::string order;
    for (int32_t i = 0; i < drop_down->ValueCount(); ++i) order += drop_down->Value(i);
    EXPECT_EQ(order, "zaxby");
    EXPECT_EQ(checks(drop_down), "xx.xx");
    // With five entries 6 and -6 are the first indexes outside the range. The count is read again
    // after each error to show that a refused insert left nothing behind.
    for (int32_t bad : {6, -6, 100}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(raised([&] { drop_down->InsertValue(bad, "q", fs_Visible); }),
                  (Raised{"EOLAPOutOfRange", 23,
                          "Value '" + std::to_string(bad) +
                              "' of parameter 'index' in method InsertValue is out of range."}));
        EXPECT_EQ(drop_down->ValueCount(), 5);
    }
}

TEST_F(DropDownTest, EnterAppliesEscapeCancelsAndNothingCheckedCancels) {
    drop_down->set_allow_filter(true);
    open();
    EXPECT_EQ(fills, 1);
    EXPECT_TRUE(list()->Focused());
    testing::key(list(), vcl::VK_RETURN);
    EXPECT_EQ(closes, std::vector<int32_t>{1});
    // Only fs_FilteredOut comes out unchecked: South is the dot, while West, put in as fs_Hidden,
    // counts as checked.
    EXPECT_EQ(checks_at_close, "x.xxx");
    EXPECT_FALSE(drop_down->Visible());
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(drop_down->ValueCount(), 5); // the owner clears; this one does not

    open();
    testing::key(list(), 0x6D); // keypad -: nothing checked
    testing::key(list(), vcl::VK_RETURN);
    EXPECT_EQ(closes.back(), 2);
    // The refill at this opening brings the checks back, so the 2 that follows comes from Escape
    // and not from an empty selection.
    open();
    testing::key(panel()->edit(), vcl::VK_ESCAPE);
    EXPECT_EQ(closes.back(), 2);
    EXPECT_EQ(drop_down->close_result(), 2);
}

// Focus going to a control outside the drop-down closes it with the result Enter would give: 1
// while something is checked, 2 after everything was unchecked. The owner hears of it inside
// SetFocus, but Visible turns false only once the posted message has run, so ProcessMessages must
// come before that check.
TEST_F(DropDownTest, FocusLeavingAppliesWhenSomethingIsCheckedElseCancels) {
    open();
    other->SetFocus();
    EXPECT_EQ(closes, std::vector<int32_t>{1});
    EXPECT_EQ(closed, 1);
    vcl::Application->ProcessMessages(); // the window went at once, Visible follows
    EXPECT_FALSE(drop_down->Visible());

    open();
    drop_down->Check(sel_uncheck);
    other->SetFocus();
    EXPECT_EQ(closes, (std::vector<int32_t>{1, 2}));
    vcl::Application->ProcessMessages();
    EXPECT_FALSE(drop_down->Visible());

    // Moving between its own controls closes nothing.
    drop_down->set_allow_filter(true);
    // Tab goes from the value list to the search edit and Shift+Tab goes back. The log still holds
    // the two closes from above, so neither step was taken for leaving the drop-down.
    open();
    testing::key(list(), vcl::VK_TAB);
    EXPECT_TRUE(panel()->edit()->Focused());
    testing::key(panel()->edit(), vcl::VK_TAB, false, true);
    EXPECT_TRUE(list()->Focused());
    EXPECT_EQ(closes.size(), 2u);
}

// The focus change leaves a hide message in the queue, and the drop-down is freed before the queue
// runs. Handling that message must not touch the dead object, and freeing must not log a second
// close.
TEST_F(DropDownTest, APostedHideForADropDownThatIsGoneIsDropped) {
    open();
    other->SetFocus();
    drop_down->Free();
    drop_down = nullptr;
    vcl::Application->ProcessMessages(); // ASan watches
    EXPECT_EQ(closes, std::vector<int32_t>{1});
}

// The error has to reach the caller of DoClose, yet only after the result was kept, the window
// hidden and OnFilterClosed run. Otherwise a failing owner would leave the drop-down open.
TEST_F(DropDownTest, CloseEventErrorStillHidesAndReportsClosed) {
    open();
    raise_on_close = true;
    EXPECT_EQ(raised([&] { drop_down->DoClose(1); }).message, "close failed");
    EXPECT_FALSE(drop_down->Visible());
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(drop_down->close_result(), 1);
}

TEST_F(DropDownTest, DoMoveIgnoresEqualAndOutsidePositions) {
    open();
    // With five entries the last position is 4, so 5 is refused both as source and as target, and
    // OnMoveItem stays silent.
    for (auto [from, to] : Moves{{2, 2}, {-1, 2}, {2, 5}, {5, 0}}) drop_down->do_move(from, to);
    EXPECT_TRUE(moves.empty());
    // Moving 3 to 1 turns North, South, East, West, Northeast into North, West, South, East,
    // Northeast. The checks travel with their entries: South's dot goes from the second place to
    // the third.
    drop_down->do_move(3, 1);
    EXPECT_EQ(moves, (Moves{{3, 1}}));
    std::string order;
    for (int32_t i = 0; i < drop_down->ValueCount(); ++i) order += drop_down->Value(i).substr(0, 1);
    EXPECT_EQ(order, "NWSEN");
    EXPECT_EQ(checks(drop_down), "xx.xx");
}

TEST_F(DropDownTest, SizeFollowsTheEntriesAndTheArea) {
    drop_down->set_allow_filter(true);
    open(vcl::Rect(10, 30, 390, 290));
    // Five rows of 16 pixels plus the search panel, and 23 more for ExtraHeight: 16 for the
    // toolbar, 6 for the frame and 1 for the list's bottom line.
    const int32_t content = 16 * 5 + panel()->panel_height();
    EXPECT_EQ(
        drop_down->BoundsRect(),
        vcl::Bounds(10, 30, std::max(drop_down->CalcWindowWidth(), drop_down->min_width()), content + 23));
    EXPECT_EQ(drop_down->horizontal_extent(), 0);
    drop_down->DoClose(2);

    // A short area: the height is the area's and a scroll bar's width is added.
    open(vcl::Rect(10, 30, 200, 100));
    // The area is 190 by 70. The rows alone need 80, so the height is cut to 70 and the list has
    // to scroll. The width is then limited to 190 but never goes below min_width, and whatever
    // text still does not fit is reached through horizontal_extent.
    EXPECT_EQ(drop_down->Height(), 70);
    const int32_t text = drop_down->CalcWindowWidth() + vcl::GetSystemMetrics(vcl::SM_CXHTHUMB);
    EXPECT_EQ(drop_down->Width(), std::max(drop_down->min_width(), std::min(text, 190)));
    EXPECT_EQ(drop_down->horizontal_extent(), text > drop_down->Width() ? text : 0);
    drop_down->DoClose(2);

    struct Case {
        bool order, filter;
        int32_t width;
    };
    // Five buttons are there in each mode, and ordering and filtering bring two more each. The
    // filter also costs 4 pixels beyond its buttons, so both together give 16 * 9 + 14 = 158.
    // Asking for a width of 10 has to end at that minimum.
    for (const Case& c : {Case{false, false, 16 * 5 + 10}, Case{true, false, 16 * 7 + 10},
                          Case{false, true, 16 * 7 + 14}, Case{true, true, 16 * 9 + 14}}) {
        drop_down->set_allow_ch_order(c.order);
        drop_down->set_allow_filter(c.filter);
        EXPECT_EQ(drop_down->min_width(), c.width);
        drop_down->SetWidth(10);
        EXPECT_EQ(drop_down->Width(), c.width);
    }
}

TEST_F(DropDownTest, CtrlFAndCtrlISwitchTheSearch) {
    open();
    testing::key(list(), 'F', true); // no search panel: not handled
    EXPECT_FALSE(list()->values().search_enabled());
    drop_down->DoClose(2);

    drop_down->set_allow_filter(true);
    open();
    // The pattern ignores case, since "n*" finds North and Northeast. Inverting shows the other
    // three, and switching the search off brings back all five rows even though the match was
    // inverted.
    panel()->edit()->SetText("n*");
    testing::key(list(), 'F', true);
    EXPECT_TRUE(list()->values().search_enabled());
    EXPECT_TRUE(drop_down->button(7)->Down());
    EXPECT_EQ(testing::shown_rows(list()), "North,Northeast");
    testing::key(panel()->edit(), 'I', true);
    EXPECT_TRUE(drop_down->button(8)->Down());
    EXPECT_EQ(testing::shown_rows(list()), "South,East,West");
    testing::key(list(), 'F', true);
    EXPECT_EQ(testing::shown_rows(list()), "North,South,East,West,Northeast");
}

// Each visible toolbar button, clicked where its glyph is painted, does what
// that glyph stands for, in every mode of the toolbar.
TEST_F(DropDownTest, ToolbarButtonsDoWhatIsPaintedUnderThem) {
    struct Mode {
        bool single, order, filter;
    };
    // The two modes with multiple checks come first because the fixture's fill handler only ever
    // turns single choice on. A multiple mode placed after a single one would still run as single.
    for (const Mode& mode : {Mode{false, false, false}, Mode{false, true, true}, Mode{true, false, true},
                             Mode{true, true, false}, Mode{true, false, false}}) {
        SCOPED_TRACE(std::to_string(mode.single) + std::to_string(mode.order) + std::to_string(mode.filter));
        if (drop_down->Visible()) drop_down->DoClose(2);
        single = mode.single;
        drop_down->set_allow_ch_order(mode.order);
        drop_down->set_allow_filter(mode.filter);
        open();
        if (mode.filter) panel()->edit()->SetText("n*");
        std::map<int32_t, vcl::TPoint> glyphs; // glyph number -> the middle of where it is painted
        // Glyphs are told from other drawing by their width of 12, and the source offset gives the
        // number: a blit starting at 36 is glyph 3. The middle of the target is kept as the point
        // to click.
        for (const vcl::TDrawOp& op : testing::paint_ops(drop_down))
            if (op.Kind == vcl::TDrawOpKind::TransparentBlit && op.Rect.Width() == 12)
                glyphs[op.Source.Left / 12] = {(op.Rect.Left + op.Rect.Right) / 2,
                                               (op.Rect.Top + op.Rect.Bottom) / 2};
        std::vector<int32_t> expected{5, 6};
        if (!mode.single) expected.insert(expected.end(), {0, 1, 2});
        if (mode.order) expected.insert(expected.end(), {3, 4});
        if (mode.filter) expected.insert(expected.end(), {7, 8});
        std::sort(expected.begin(), expected.end());
        std::vector<int32_t> painted;
        for (const auto& [n, at] : glyphs) painted.push_back(n);
        EXPECT_EQ(painted, expected);

        for (const auto& [n, at] : glyphs) {
            SCOPED_TRACE(n);
            // Buttons 5 and 6 close the drop-down, so the next glyph needs a new opening. The
            // recorded points still hold, because mode and area are the same.
            if (!drop_down->Visible()) open();
            // The middle one of the five rows has a neighbour on either side, so both moves are
            // possible: up gives 2 to 1, down gives 2 to 3.
            list()->SetItemIndex(2);
            const std::string before = checks(drop_down);
            const bool search = list()->values().search_enabled();
            const bool inverted = list()->values().inverted_match();
            const size_t closes_before = closes.size();
            testing::click(drop_down, at.X, at.Y);
            switch (n) {
            case 0:
                EXPECT_EQ(checks(drop_down).find('.'), std::string::npos);
                break;
            case 1:
                EXPECT_EQ(checks(drop_down).find('x'), std::string::npos);
                break;
            case 2: {
                std::string inverted_checks = before;
                for (char& c : inverted_checks) c = c == 'x' ? '.' : 'x';
                EXPECT_EQ(checks(drop_down), inverted_checks);
                break;
            }
            case 3:
            case 4:
                ASSERT_FALSE(moves.empty());
                EXPECT_EQ(moves.back(), (std::pair<int32_t, int32_t>{2, n == 3 ? 1 : 3}));
                break;
            case 5:
            case 6:
                ASSERT_EQ(closes.size(), closes_before + 1);
                // Cancel always reports 2. Apply reports 1, or 2 when nothing was checked before
                // the click.
                EXPECT_EQ(closes.back(), n == 6 || before.find('x') == std::string::npos ? 2 : 1);
                break;
            case 7:
                EXPECT_NE(list()->values().search_enabled(), search);
                break;
            case 8:
                EXPECT_NE(list()->values().inverted_match(), inverted);
                break;
            default:
                ADD_FAILURE();
            }
        }
    }
}

TEST_F(DropDownTest, SingleChoiceHidesTheCheckButtons) {
    drop_down->set_disallow_multiple_checks(true);
    for (int32_t n : {0, 1, 2}) {
        EXPECT_FALSE(drop_down->button(n)->Visible());
        EXPECT_FALSE(drop_down->button(n)->Enabled());
    }
    drop_down->set_disallow_multiple_checks(false);
    for (int32_t n : {0, 1, 2})
        EXPECT_TRUE(drop_down->button(n)->Visible() && drop_down->button(n)->Enabled());
    // Nine is one past the last button: asking for it gives null, and a click with that number is
    // ignored.
    EXPECT_EQ(drop_down->button(9), nullptr);
    drop_down->button_click(9); // nothing
}

} // namespace
} // namespace Quorvelcube
