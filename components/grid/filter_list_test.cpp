/*
 * Drives the filter list as a user would, through clicks, keys and button presses, then reads back
 * check marks, shown rows, selection, colours and paint operations. The fixture's tests start with
 * North, South, East, West and Northeast in an opened drop-down, and a string such as "x.xxx"
 * gives one mark per entry in store order. Changed values and modes show up after closing and
 * opening again. Steps within a test build on each other, so an expectation can depend on marks
 * left by earlier lines. The last test uses the store alone, without a window.
 */
#include "components/grid/filter_list.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "components/foundation/form_helpers.h"
#include "components/grid/drop_down_test_util.h"

namespace Quorvelcube {
namespace {

using namespace Quorvelenums;
using testing::checks;
using testing::shown_rows;

// Allows the search and opens the drop-down before each test. Box clicks use x 4 and the 16 pixel
// row height: row 2 gives y 36, inside its band of 32 to 47, as long as the list is not scrolled.
class FilterListTest : public ::testing::Test, public testing::DropDownFixture {
protected:
    void SetUp() override {
        drop_down->set_allow_filter(true);
        open();
    }
    // A click on the check box of a shown row.
    void click_box(int32_t row, vcl::WPARAM keys = 0) { testing::click(list(), 4, row * 16 + 4, keys); }
};

TEST_F(FilterListTest, EntriesStartCheckedByTheirState) {
    // South starts unchecked, while West is checked although hidden: the two states are
    // independent.
    EXPECT_EQ(checks(drop_down), "x.xxx");
    EXPECT_EQ(list()->values()[3].hidden, 1);
    EXPECT_EQ(list()->values()[1].hidden, 0);
    // The hidden entry's text is grey; the others' are not.
    std::vector<std::string> texts;
    for (const vcl::TDrawOp& op : testing::paint_ops(list())) {
        std::string color;
        // Text drawn in a colour without an identifier is left out of the comparison.
        if (op.Kind == vcl::TDrawOpKind::DrawText && vcl::ColorToIdent(op.TextColor, color))
            texts.push_back(op.Text + ":" + color);
    }
    EXPECT_EQ(texts,
              (std::vector<std::string>{"North:clHighlightText", "South:clWindowText", "East:clWindowText",
                                        "West:clBtnShadow", "Northeast:clWindowText"}));
}

TEST_F(FilterListTest, SearchNarrowsTheRowsAndCheckAllOnlyTouchesThem) {
    search("n*");
    EXPECT_EQ(shown_rows(list()), "North,Northeast");
    EXPECT_TRUE(list()->values().search_enabled());
    press(1); // uncheck the shown rows
    // South was already unchecked, and only North and Northeast lose their marks; East and West
    // are not shown and keep theirs.
    EXPECT_EQ(checks(drop_down), "..xx.");
    press(7); // search filter off: the other entries come back untouched
    EXPECT_FALSE(list()->values().search_enabled());
    EXPECT_EQ(shown_rows(list()), "North,South,East,West,Northeast");
    EXPECT_EQ(checks(drop_down), "..xx.");

    press(8); // inverted match: switches the filter on with the edit's text
    EXPECT_TRUE(list()->values().search_enabled());
    // The text is still "n*", so inversion shows the three entries that do not match it.
    EXPECT_EQ(shown_rows(list()), "South,East,West");
    press(0);
    EXPECT_EQ(checks(drop_down), ".xxx.");

    // Inversion is still on here. A pattern that matches everything turns filtering off instead of
    // being inverted, which would leave no rows.
    for (const char* everything : {"*", ""}) {
        SCOPED_TRACE(everything);
        search(everything);
        EXPECT_EQ(shown_rows(list()), "North,South,East,West,Northeast");
    }
}

TEST_F(FilterListTest, UserTextThatIsNoPatternNeverRaises) {
    // Both patterns contain a range running backwards, once plain and once inside a negated set.
    for (const char* text : {"[z-a]", "N[!z-a]*"}) {
        SCOPED_TRACE(text);
        EXPECT_NO_THROW(search(text));
        EXPECT_FALSE(list()->values().pattern_error().empty());
        EXPECT_EQ(shown_rows(list()), "");
        EXPECT_EQ(panel()->edit()->Font()->Color(), vcl::clRed);
        EXPECT_EQ(panel()->edit()->Hint(), list()->values().pattern_error());
        EXPECT_NO_THROW(testing::paint_ops(list()));
    }
    // A valid pattern afterwards must clear the error state, including the hint.
    search("s*");
    EXPECT_EQ(shown_rows(list()), "South");
    EXPECT_TRUE(panel()->edit()->Hint().empty());

    // Every printable character typed into the list compares characters.
    press(7);
    // Covers characters such as "[", "*" and "?", which would be special if the typed text were
    // treated as a pattern.
    for (int c = 33; c < 127; ++c) EXPECT_NO_THROW(testing::type(list(), char(c))) << char(c);
    testing::type(list(), 'e');
    EXPECT_EQ(list()->ItemIndex(), 2);
    testing::type(list(), 'N');
    // North and Northeast both start with the letter; the first shown row wins.
    EXPECT_EQ(list()->ItemIndex(), 0);
    testing::type(list(), 'q'); // no row starts with it: the selection stays
    EXPECT_EQ(list()->ItemIndex(), 0);
}

TEST_F(FilterListTest, EditColoursFollowTheSearchState) {
    const vcl::TColor panel_color = panel()->Color();
    const vcl::TColor text = panel()->Font()->Color();
    THSLColor lighter(panel_color);
    // The sum is formed as int and capped before the cast. A lightness of 220 would give 264,
    // which becomes 240; cast without the cap it would wrap to 8.
    lighter.lightness = uint8_t(std::min(240, lighter.lightness + lighter.lightness / 5));
    EXPECT_EQ(panel()->edit()->Color(), lighter.color());
    search("n*");
    EXPECT_EQ(panel()->edit()->Color(), vcl::clWindow);
    EXPECT_EQ(panel()->edit()->Font()->Color(), text);
    press(8);
    // Inverted search exchanges the two colours checked above: the font colour is now the
    // background.
    EXPECT_EQ(panel()->edit()->Color(), text);
    EXPECT_EQ(panel()->edit()->Font()->Color(), vcl::clWindow);
    EXPECT_TRUE(drop_down->button(7)->Down());
    EXPECT_TRUE(drop_down->button(8)->Down());
}

TEST_F(FilterListTest, ClicksKeysAndCtrlClickOnTheShownRows) {
    click_box(1); // South's box
    EXPECT_EQ(checks(drop_down), "xxxxx");
    testing::click(list(), 40, 1 * 16 + 4); // on the text: no change
    EXPECT_EQ(checks(drop_down), "xxxxx");
    testing::double_click(list(), 40, 2 * 16 + 4); // double click on the text toggles
    EXPECT_EQ(checks(drop_down), "xx.xx");
    // All rows take one new state instead of each being flipped: North was checked, so East,
    // already unchecked, stays so.
    click_box(0, vcl::MK_CONTROL); // Ctrl: everything to the opposite of North
    EXPECT_EQ(checks(drop_down), ".....");
    list()->SetItemIndex(3);
    testing::key(list(), vcl::VK_SPACE);
    EXPECT_EQ(checks(drop_down), "...x.");
    testing::key(list(), 0x6A); // keypad *
    // Keypad * flips each row separately, so West, the only checked one, becomes the only
    // unchecked one.
    EXPECT_EQ(checks(drop_down), "xxx.x");
    testing::key(list(), 0x6D); // keypad -
    EXPECT_EQ(checks(drop_down), ".....");
    testing::key(list(), 0x6B); // keypad +
    EXPECT_EQ(checks(drop_down), "xxxxx");
    testing::key(list(), 0x6B, true); // not with Ctrl
    EXPECT_EQ(drop_down->checked_count(), 5);
}

// The process never calls setlocale: the C locale reads UTF-8, and a
// character of several bytes arrives as several key presses.
TEST_F(FilterListTest, TypingTheFirstCharacterOfAValueSelectsItsRow) {
    ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
    values = {{"Berlin", fs_Visible},
              {"\xC3\x96sterreich", fs_Visible},                                // Österreich
              {"\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", fs_Visible}, // Москва
              {"\xE6\x9D\xB1\xE4\xBA\xAC", fs_Visible},                         // 東京
              {"\xC3\xA4pfel", fs_Visible}};                                    // äpfel
    drop_down->DoClose(2);
    open();
    auto type = [&](const std::string& text) {
        // The bytes are read as unsigned char, since a signed char of 0x80 or above would be
        // sign-extended and reach the message as a different value.
        for (unsigned char c : text) list()->Perform(vcl::WM_CHAR, c, 0);
        return list()->ItemIndex();
    };
    // The lower-case letter finds the capitalised value, so case is ignored beyond ASCII too. The
    // reverse is checked below with a capital against "äpfel".
    EXPECT_EQ(type("\xD0\xBC"), 2);     // м
    EXPECT_EQ(type("\xE6\x9D\xB1"), 3); // 東
    EXPECT_EQ(type("\xC3\xB6"), 1);     // ö
    EXPECT_EQ(type("\xC3\x84"), 4);     // Ä
    // Leaves row 0 selected, so that the unchanged selection after a lone first byte can be told
    // from a match at row 2.
    EXPECT_EQ(type("b"), 0);
    // The first byte alone selects nothing yet.
    EXPECT_EQ(type("\xD0"), 0);
    // Completes the character begun by the previous call, which works only if the pending byte is
    // kept between key presses.
    EXPECT_EQ(type("\x9C"), 2); // М
}

TEST_F(FilterListTest, SingleChoiceKeepsExactlyOneMark) {
    single = true;
    drop_down->DoClose(2);
    open();
    EXPECT_TRUE(list()->single_choice());
    // Of the four entries that would start checked, only the first keeps its mark.
    EXPECT_EQ(checks(drop_down), "x....");
    EXPECT_EQ(list()->ItemIndex(), 0);
    click_box(0); // the checked one stays checked
    EXPECT_EQ(checks(drop_down), "x....");
    click_box(2);
    EXPECT_EQ(checks(drop_down), "..x..");
    EXPECT_EQ(drop_down->SingleCheckedNdx(), 2);
    // Rows are checked from last to first and each check removes the former mark, so the mark ends
    // on row 0, as the painted symbols below confirm.
    testing::key(list(), 0x6B); // keypad + only moves the mark
    EXPECT_EQ(drop_down->checked_count(), 1);
    // The marks are symbol characters.
    const auto ops = testing::paint_ops(list());
    std::vector<std::string> marks;
    for (const vcl::TDrawOp& op : ops)
        if (op.Kind == vcl::TDrawOpKind::DrawText && op.Font.Name == "Windings") marks.push_back(op.Text);
    EXPECT_EQ(marks, (std::vector<std::string>{"\xA4", "\xA1", "\xA1", "\xA1", "\xA1"}));
}

TEST_F(FilterListTest, RowsMoveWithCtrlArrowsAndByDragging) {
    drop_down->DoClose(2);
    drop_down->set_allow_ch_order(true);
    open();
    list()->SetItemIndex(0);
    // Ctrl with an arrow moves the selected row; at the top edge no move is reported.
    testing::key(list(), vcl::VK_UP, true); // nothing above the first row
    EXPECT_TRUE(moves.empty());
    testing::key(list(), vcl::VK_DOWN, true);
    EXPECT_EQ(moves, (std::vector<std::pair<int32_t, int32_t>>{{0, 1}}));
    EXPECT_EQ(drop_down->Value(1), "North");
    EXPECT_EQ(list()->ItemIndex(), 1);

    // Press on East's text, drag below every row: it becomes the last.
    list()->Perform(vcl::WM_LBUTTONDOWN, vcl::MK_LBUTTON, vcl::MAKELPARAM(40, 2 * 16 + 4));
    list()->Perform(vcl::WM_MOUSEMOVE, vcl::MK_LBUTTON, vcl::MAKELPARAM(40, 2 * 16 + 6)); // 2 pixels: no drag
    // Five rows end at y 80, so 90 lies below them and the target becomes the last row, 4.
    list()->Perform(vcl::WM_MOUSEMOVE, vcl::MK_LBUTTON, vcl::MAKELPARAM(40, 90));
    list()->Perform(vcl::WM_LBUTTONUP, 0, vcl::MAKELPARAM(40, 90));
    EXPECT_EQ(moves.back(), (std::pair<int32_t, int32_t>{2, 4}));
    EXPECT_EQ(drop_down->Value(4), "East");
    // The marks travel with their entries. The order is now South, North, West, Northeast, East,
    // and South is still the unchecked one.
    EXPECT_EQ(checks(drop_down), ".xxxx");
}

TEST_F(FilterListTest, ReopeningShowsEveryEntryAndKeepsTheSearchText) {
    search("w*");
    EXPECT_EQ(shown_rows(list()), "West");
    drop_down->DoClose(1);
    open();
    // Opening switches the filter off but leaves the edit's text, so the rows are complete
    // although "w*" is still displayed.
    EXPECT_FALSE(list()->values().search_enabled());
    EXPECT_EQ(shown_rows(list()), "North,South,East,West,Northeast");
    EXPECT_EQ(panel()->edit()->Text(), "w*");
    EXPECT_FALSE(drop_down->button(7)->Down());
}

TEST(FilterValues, MovesAndIndexMapping) {
    filter_values_t values;
    for (const char* t : {"a", "b", "c", "d"}) values.insert(values.count(), t, fs_Visible);
    // Gives b, c, a, d; the next move brings d to the front.
    values.move(0, 2);
    values.move(3, 0);
    std::string order;
    for (int32_t i = 0; i < values.count(); ++i) order += values[i].text;
    EXPECT_EQ(order, "dbca");
    values.set_search(true);
    values.set_pattern("[bd]");
    EXPECT_EQ(values.row_count(), 2);
    // Entries 0 (d) and 1 (b) match, so row 1 is entry 1, and entry 2 (c) has no row.
    EXPECT_EQ(values.entry_of_row(1), 1);
    EXPECT_EQ(values.row_of_entry(2), -1);
    values.set_inverted(true);
    EXPECT_EQ(values.entry_of_row(0), 2);
    // The inverted rows are c and a. The result is the row number 1, not the entry number 3.
    EXPECT_EQ(values.find_row("A"), 1);
}

} // namespace
} // namespace Quorvelcube
