#include "components/export/text_report.h"

#include <gtest/gtest.h>

#include "components/export/export_test_util.h"
#include "components/foundation/foundation_test_util.h"

namespace Quorvelcube {
namespace {

using namespace Quorvelenums;
using namespace testing;
using Rows = std::vector<std::vector<cell_desc_t>>;

std::string text_of(const Rows& rows, bool borders, bool oem, TQuorvelGrid* grid,
                    const style_list_t& styles = default_styles()) {
    TQuorvelTextReport writer;
    writer.set_borders(borders);
    writer.set_oem(oem);
    return written(writer, table_of(rows), styles, grid, "old text");
}

// Sections: a 0, abcdef 1, bb 2; rows East 0, café 1.
TEST(TextReport, BordersAsciiOemOrNone) {
    TextsGrid g;
    const Rows a_bb = {{column(0), column(2)}};
    EXPECT_EQ(text_of(a_bb, true, false, g.grid), "+-+--+\r\n|a|bb|\r\n+-+--+\r\n");
    EXPECT_EQ(text_of(a_bb, true, true, g.grid),
              "\xDA\xC4\xC2\xC4\xC4\xBF\r\n\xB3"
              "a\xB3"
              "bb\xB3\r\n\xC0\xC4\xC1\xC4\xC4\xD9\r\n");
    EXPECT_EQ(text_of(a_bb, false, false, g.grid), " a bb \r\n");
    EXPECT_EQ(text_of({}, true, false, g.grid), "");
}

TEST(TextReport, AWideCellSpreadsItsShortfall) {
    TextsGrid g;
    g.grid->TitleSettings()->set_text("abcdefg");
    // Seven characters over columns of 1 and 2: three short, one more for
    // each column and the remainder to the first.
    EXPECT_EQ(text_of({{make(ck_title, 0, 0, 2, 1, 4)}, {column(0), column(2)}}, true, false, g.grid),
              "+-------+\r\n"
              "|abcdefg|\r\n"
              "+---+---+\r\n"
              "|a  |bb |\r\n"
              "+---+---+\r\n");
}

TEST(TextReport, ARowSpanLeavesItsColumnOpen) {
    TextsGrid g;
    const Rows rows = {{row_header(0, 1, 3), column(0)}, {column(2)}, {column(0)}, {row_header(1), column(2)}};
    EXPECT_EQ(text_of(rows, true, true, g.grid),
              "\xDA\xC4\xC4\xC4\xC4\xC2\xC4\xC4\xBF\r\n"
              "\xB3"
              "East\xB3"
              "a \xB3\r\n"
              "\xB3    \xC3\xC4\xC4\xB4\r\n"
              "\xB3    \xB3"
              "bb\xB3\r\n"
              "\xB3    \xC3\xC4\xC4\xB4\r\n"
              "\xB3    \xB3"
              "a \xB3\r\n"
              "\xC3\xC4\xC4\xC4\xC4\xC5\xC4\xC4\xB4\r\n"
              "\xB3"
              "caf\x82\xB3"
              "bb\xB3\r\n"
              "\xC0\xC4\xC4\xC4\xC4\xC1\xC4\xC4\xD9\r\n");
}

TEST(TextReport, AlignmentByStyle) {
    TextsGrid g;
    g.grid->TitleSettings()->set_text("123");
    default_styles styles;
    style_item_t right, centre;
    right.alignment = 1;
    centre.alignment = 2;
    styles.add(right);  // 7
    styles.add(centre); // 8
    // Style 0 and styles beyond the list are left-aligned.
    const Rows rows = {{column(1)}, {make(ck_title, 0, 0, 1, 1, 7)}, {make(ck_title, 0, 0, 1, 1, 8)},
                       {make(ck_title, 0, 0, 1, 1, 0)}, {make(ck_title, 0, 0, 1, 1, 42)}};
    EXPECT_EQ(text_of(rows, false, false, g.grid, styles),
              " abcdef \r\n    123 \r\n   123  \r\n 123    \r\n 123    \r\n");
}

TEST(TextReport, WidthsCountCharactersOfTheOutput) {
    TextsGrid g;
    const Rows rows = {{row_header(1), column(2)}, {row_header(0), column(0)}};
    // UTF-8: "café" is five bytes and four characters.
    EXPECT_EQ(text_of(rows, true, false, g.grid),
              "+----+--+\r\n|caf\xC3\xA9|bb|\r\n+----+--+\r\n|East|a |\r\n+----+--+\r\n");
    // Code page 437: four bytes.
    EXPECT_EQ(text_of(rows, false, true, g.grid), " caf\x82 bb \r\n East a  \r\n");
}

TEST(TextReport, ColumnsLineUpInATerminal) {
    // 東京 takes two columns a character, the combining diaeresis of Müller
    // none; the fixture's texts hold up to eight bytes. Rows: East, Müller,
    // 東京.
    GridFixture g(
        {"Region"}, {"Product"},
        {{"East", "a", 1, 1.0}, {"Mu\xCC\x88ller", "bb", 2, 2.0}, {"\xE6\x9D\xB1\xE4\xBA\xAC", "a", 3, 3.0}});
    g.fact("Top")->set_visible(false);
    g.fact("Low")->set_visible(false);
    g.view()->set_active(true);
    const Rows rows = {{row_header(0), column(0)}, {row_header(1), column(1)}, {row_header(2), column(0)}};
    EXPECT_EQ(text_of(rows, true, false, g.grid), "+------+--+\r\n"
                                                  "|East  |a |\r\n"
                                                  "+------+--+\r\n"
                                                  "|Mu\xCC\x88ller|bb|\r\n"
                                                  "+------+--+\r\n"
                                                  "|\xE6\x9D\xB1\xE4\xBA\xAC  |a |\r\n"
                                                  "+------+--+\r\n");
}

// Control characters of the cube's texts, and a right-to-left override
// that would turn the rest of its line around, are written visibly and
// widen their column by what they show; a band's lines take a line each, within
// the band's frame.
TEST(TextReport, ControlCharactersShowAndBandLinesStayInTheTable) {
    GridFixture g({"Region"}, {"Product"},
                  {{"Tab\there", "a", 1, 1.0}, {"Esc\x1B[31m", "a", 2, 2.0}, {"Rlo\xE2\x80\xAE|x", "a", 3, 3.0}});
    g.fact("Top")->set_visible(false);
    g.fact("Low")->set_visible(false);
    g.view()->set_active(true);
    g.grid->Header()->Text()->SetText("First line\r\nsecond");
    const Rows rows = {{make(ck_header, 0, 0, 2, 1)},
                       {row_header(0), column(0)},
                       {row_header(1), column(0)},
                       {row_header(2), column(0)}};
    EXPECT_EQ(text_of(rows, true, false, g.grid), "+-------------+\r\n"
                                                  "|First line   |\r\n"
                                                  "|second       |\r\n"
                                                  "+-----------+-+\r\n"
                                                  "|Esc\\x1B[31m|a|\r\n"
                                                  "+-----------+-+\r\n"
                                                  "|Rlo\\u202E|x|a|\r\n"
                                                  "+-----------+-+\r\n"
                                                  "|Tab\\there  |a|\r\n"
                                                  "+-----------+-+\r\n");
}

TEST(TextReport, ContainersAndTheirTitles) {
    TextsGrid g;
    // A container over three columns holding two dimension titles: the
    // titles need more room than the columns below give, and the line
    // between them stands where it falls.
    const Rows rows = {{make(ck_container, 0, 0, 3, 1, 1), make(ck_dim_title, 1, 0, 1, 1, 1, 1),
                        make(ck_dim_title, 0, 0, 1, 1, 1, 1)},
                       {column(0), column(1), column(2)}};
    EXPECT_EQ(text_of(rows, true, false, g.grid),
              "+-------+------+\r\n"
              "|Product|Region|\r\n"
              "+--+----+--+---+\r\n"
              "|a |abcdef |bb |\r\n"
              "+--+-------+---+\r\n");
}

TEST(TextReport, TablesWhoseSpansDoNotFit) {
    TextsGrid g;
    EXPECT_EQ(raised([&] { text_of({{column(0)}, {column(0), column(2)}}, false, false, g.grid); }).message,
              "Content does not fit into column!");
    // A row span beyond the last row leaves a line going nowhere.
    EXPECT_EQ(raised([&] { text_of({{row_header(0, 1, 3), column(2)}}, true, false, g.grid); }).message,
              ".\\QuorvelExportText border number is out of bounds\n");
}

} // namespace
} // namespace Quorvelcube
