/*
 * Exercises the layout of grid reports as tables and the helpers behind it. GridFixture supplies a
 * grid with data, a test adjusts facts, title or totals, activates the view and exports;
 * table_lines or TTableCapture then shows the rows as text, while other tests read a written CSV
 * file or call the style list and the cell texts directly. In the exported tables style slots 0 to
 * 6 are fixed and the looks of data cells start at 7.
 */
#include "components/export/export_model.h"

#include <gtest/gtest.h>

#include <sstream>

#include "components/export/csv_report.h"
#include "components/export/export_test_util.h"
#include "components/foundation/foundation_test_util.h"
#include "components/foundation/message_ids.h"

namespace Quorvelcube {
namespace {

using namespace Quorvelenums;
using testing::GridFixture;
using testing::Raised;
using testing::raised;
using testing::table_lines;
using testing::TTableCapture;
using Lines = std::vector<std::string>;

// With one fact left, the table drops its facts heading unless a setting or the lack of column
// dimensions brings it back.
void only_sales(GridFixture& f) {
    f.fact("Top")->set_visible(false);
    f.fact("Low")->set_visible(false);
}

// Shared by tests whose headings differ but whose bodies agree. Data styles are numbered as new
// looks turn up: 7 for plain values, 8 for row totals, 9 for the totals line and 10 for the grand
// total, where 70 + 77 + 63 = 210.
const Lines region_body = {
    "row'East' s2 | data'14.00' s7 | data'22.00' s7 | data'9.00' s7 | data'45.00' s8",
    "row'North' s2 | data'10.00' s7 | data'16.00' s7 | data'24.00' s7 | data'50.00' s8",
    "row'South' s2 | data'26.00' s7 | data'11.00' s7 | data'18.00' s7 | data'55.00' s8",
    "row'West' s2 | data'20.00' s7 | data'28.00' s7 | data'12.00' s7 | data'60.00' s8",
    "tot'Totals' s2 | data'70.00' s9 | data'77.00' s9 | data'63.00' s9 | data'210.00' s10",
};

Lines concat(Lines head, const Lines& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// How to read a line: kind, text in quotes, columns x rows when the cell spans more than one, s
// with the style index, and ^ for a cell nested in the box before it. The title is 5x1 because one
// row-header column, three products and the totals make five.
TEST(ExportTable, OneFactWithColumnDimensionsHasNoFactsHeading) {
    GridFixture f({"Region"}, {"Product"});
    only_sales(f);
    f.view()->set_active(true);
    f.grid->TitleSettings()->set_text("Sales by region");
    // The row dimension's title opens the row of the deepest column level;
    // the corner spans the rows above it.
    EXPECT_EQ(table_lines(f.grid), concat({"title'Sales by region' 5x1 s4",
                                           "empty'' s0 | box 4x1 s1 | dim'Product' s1^",
                                           "dim'Region' s1 | col'A' s2 | col'B' s2 | col'C' s2 | tot'Totals' s2"},
                                          region_body));
}

TEST(ExportTable, AlwaysVisibleBringsTheFactsHeadingBack) {
    GridFixture f({"Region"}, {"Product"});
    only_sales(f);
    f.grid->FactsHeading()->set_always_visible(true);
    f.view()->set_active(true);
    // The heading adds a third header line below the title: the corner now spans two rows and the
    // row dimension's title moves down beside the facts. The empty title still takes a row.
    EXPECT_EQ(table_lines(f.grid),
              concat({"title'' 5x1 s4", "empty'' 1x2 s0 | box 4x1 s1 | dim'Product' s1^",
                      "col'A' s2 | col'B' s2 | col'C' s2 | tot'Totals' s2",
                      "dim'Region' s1 | fact'Sales' s3 | fact'Sales' s3 | fact'Sales' s3 | fact'Sales' s3"},
                     region_body));
}

TEST(ExportTable, WithoutColumnDimensionsTheFactsHeadingOpensTheTable) {
    GridFixture f({"Region", "Product"}, {});
    f.grid->TitleSettings()->set_visible(false);
    f.view()->set_active(true);
    TTableCapture capture;
    ASSERT_TRUE(f.grid->Report(&capture));
    // Groups of rows: the outer value spans the rows of its group, totals
    // close each group and the grand total spans both header columns.
    const Lines& lines = capture.lines;
    // One heading line, four regions with three products and a total each, and the grand total: 1
    // + 4 × 4 + 1 = 18. North therefore opens at index 5.
    ASSERT_EQ(lines.size(), 18u);
    EXPECT_EQ(lines[0], "dim'Region' s1 | dim'Product' s1 | fact'Sales' s3 | fact'Top' s3 | fact'Low' s3");
    EXPECT_EQ(lines[1], "row'East' 1x4 s2 | row'A' s2 | data'14.00' s7 | data'13.00' s7 | data'1.00' s7");
    EXPECT_EQ(lines[2], "row'B' s2 | data'22.00' s7 | data'17.00' s7 | data'5.00' s7");
    EXPECT_EQ(lines[4], "tot'Totals' s2 | data'45.00' s8 | data'17.00' s8 | data'1.00' s8");
    EXPECT_EQ(lines[5], "row'North' 1x4 s2 | row'A' s2 | data'10.00' s7 | data'10.00' s7 | data'10.00' s7");
    EXPECT_EQ(lines[17], "tot'Totals' 2x1 s2 | data'210.00' s9 | data'20.00' s9 | data'1.00' s9");
    // The title is hidden: its slot keeps the defaults.
    EXPECT_EQ(capture.styles[4].font_name, "Arial");
    EXPECT_EQ(capture.styles[4].name, "");
    // The title text is the report's title all the same.
    f.grid->TitleSettings()->set_text("Hidden");
    ASSERT_TRUE(f.grid->Report(&capture));
    EXPECT_EQ(capture.title, "Hidden");
}

TEST(ExportTable, CollapsedColumnNodesAndTotalsSpanTheLevelsBelow) {
    GridFixture f({"Region"}, {"Product", "Month"});
    f.fact("Top")->set_visible(false);
    f.view()->set_no_grand_totals(true);
    f.view()->set_active(true);
    TViewAxis* columns = f.view()->HorizontalAxis();
    // Collapse A (the first section) and then C, which is the last section
    // of the axis without grand totals.
    TViewAxisSection(columns, 0).collapse(0, 1);
    // The length is read after A has collapsed, so the index refers to the axis as it is by then.
    TViewAxisSection(columns, columns->get_length() - 1).collapse(0, 1);
    const Lines lines = table_lines(f.grid);
    ASSERT_GE(lines.size(), 5u);
    // Eight sections times two facts give the box its 16 columns: A and C count one section each,
    // B five months and a total.
    EXPECT_EQ(lines[1], "empty'' 1x3 s0 | box 16x1 s1 | dim'Product' s1^ | dim'Month' s1^");
    EXPECT_EQ(lines[2], "col'A' 2x2 s2 | col'B' 12x1 s2 | col'C' 2x2 s2");
    // Only B has cells on the month level, because the 2x2 cells of A and C reach down into this
    // row.
    EXPECT_EQ(lines[3], "col'1' 2x1 s2 | col'2' 2x1 s2 | col'3' 2x1 s2 | col'4' 2x1 s2 | col'5' 2x1 s2 | "
                        "tot'Totals' 2x1 s2");
    EXPECT_EQ(lines[4].substr(0, 46), "dim'Region' s1 | fact'Sales' s3 | fact'Low' s3");
}

TEST(ExportTable, TitleHeaderAndFooterRows) {
    GridFixture f({"Region"}, {}, {{"East", "A", 1, 2.0}});
    only_sales(f);
    f.view()->set_no_grand_totals(true);
    f.view()->set_active(true);
    f.grid->TitleSettings()->set_text("T");
    THeaderSettings* header = f.grid->Header();
    // No text and no height: not exported, and its style slot keeps the
    // defaults.
    {
        TTableCapture capture;
        ASSERT_TRUE(f.grid->Report(&capture));
        EXPECT_EQ(capture.lines, (Lines{"title'T' 2x1 s4", "dim'Region' s1 | fact'Sales' s3", "row'East' s2 | data'2.00' s7"}));
        EXPECT_EQ(capture.styles.size(), 8u);
        EXPECT_EQ(capture.styles[5].name, "");
        EXPECT_EQ(capture.styles[5].bk_color, vcl::clWindow);
    }
    header->Text()->Add("H");
    // A height alone is enough to export the footer, though it has no text.
    f.grid->Footer()->set_height(12);
    header->set_above_title(false);
    EXPECT_EQ(table_lines(f.grid),
              (Lines{"header'H\r\n' 2x1 s5", "title'T' 2x1 s4", "dim'Region' s1 | fact'Sales' s3", "row'East' s2 | data'2.00' s7",
                     "footer'' 2x1 s6"}));
    header->set_above_title(true);
    EXPECT_EQ(table_lines(f.grid),
              (Lines{"title'T' 2x1 s4", "header'H\r\n' 2x1 s5", "dim'Region' s1 | fact'Sales' s3", "row'East' s2 | data'2.00' s7",
                     "footer'' 2x1 s6"}));
    header->set_use_on_export(false);
    f.grid->Footer()->set_use_on_export(false);
    EXPECT_EQ(table_lines(f.grid), (Lines{"title'T' 2x1 s4", "dim'Region' s1 | fact'Sales' s3", "row'East' s2 | data'2.00' s7"}));
}

TEST(ExportTable, FixedAndDataStyles) {
    GridFixture f({"Region"}, {});
    only_sales(f);
    f.grid->TitleSettings()->set_alignment(vcl::taCenter);
    f.grid->get_element(1)->set_bk_color(vcl::clRed);
    f.grid->FactsHeading()->get_font()->set_size(12);
    f.view()->set_active(true);
    TTableCapture capture;
    ASSERT_TRUE(f.grid->Report(&capture));
    const auto& s = capture.styles;
    const char* names[] = {"body", "dimension title", "dimention axis values", "fact heading", "title"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(s[size_t(i)].name, names[i]);
    EXPECT_EQ(s[0].bk_color, f.grid->UnusedDataAreaColor());
    EXPECT_EQ(s[1].bk_color, vcl::clRed);
    EXPECT_EQ(s[3].font_size, 12);
    EXPECT_EQ(s[4].alignment, 2);
    EXPECT_EQ(s[3].alignment, 0);
    // Data cells of one look share a style, named by its index.
    EXPECT_EQ(s[7].name, "style07");
    EXPECT_EQ(s[8].name, "style08");
    // Rows 0 and 1 are the title and the heading, and cell 0 of a data row is its region, so these
    // are the values of East and North.
    EXPECT_EQ(capture.rows[2][1].style, 7);
    EXPECT_EQ(capture.rows[3][1].style, 7);
}

// Walks one entry through its variations: another name still finds it, another format or font
// style does not.
TEST(ExportModel, StylesAreFoundByLookNotByName) {
    style_list_t list;
    style_item_t a;
    a.name = "first";
    list.add(a);
    list.map(a, 0);
    style_item_t b = a;
    b.name = "second";
    EXPECT_EQ(list.find(b), 0);
    b.format = "0.0";
    EXPECT_EQ(list.find(b), -1);
    b = a;
    b.font_style = vcl::TFontStyles{vcl::fsBold};
    EXPECT_EQ(list.find(b), -1);
    // A mapped look keeps its first index.
    list.add(a);
    // Slot 1 now holds the same look as slot 0, yet the second mapping is ignored.
    list.map(a, 1);
    EXPECT_EQ(list.find(a), 0);
    while (list.count() < 256) list.add_empty();
    EXPECT_EQ(raised([&] { list.add(a); }),
              (Raised{"EOLAPOutOfRange", ERR_STYLE_NDX_RANGE, "Style index is out of range (256)."}));
    EXPECT_EQ(raised([&] { list.add_empty(); }).code, ERR_STYLE_NDX_RANGE);
}

// A grid whose 250 facts each have a background of their own.
struct ManyStyles {
    ManyStyles() {
        holder.reset(vcl::Create<testing::TTreeHolder>());
        cube = vcl::Create<TQuorvelCube>(holder.get());
        // The base fact is added once, in the first pass; each of the 250 facts then sums it under
        // a name of its own.
        for (int i = 0; i < 250; ++i) {
            if (i == 0) cube->BaseFacts()->Add("Amount", dsa_SUM);
            cube->Facts()->add("F" + std::to_string(i), "Amount", fa_SUM);
        }
        testing::open_grid(cube, {{"East", "A", 1, 2.0}});
        slice = testing::make_slice(cube, {"Region"}, {});
        grid = vcl::Create<TQuorvelGrid>(holder.get());
        grid->get_view()->set_slice(slice);
        CreateFactsFromCube(grid->get_view(), 0, true);
        TViewFacts* facts = grid->get_view()->get_facts();
        // The loop index goes into the red byte; 0 to 249 fits, so no two facts share a look.
        for (int i = 0; i < facts->Count(); ++i)
            facts->Items(i)->get_appearance()->get_bkcolor()->set_value(vcl::RGB(uint8_t(i), 1, 2));
        grid->get_view()->set_no_grand_totals(true);
        grid->get_view()->set_active(true);
    }
    vcl::TOwned<testing::TTreeHolder> holder;
    TQuorvelCube* cube = nullptr;
    TQuorvelSlice* slice = nullptr;
    TQuorvelGrid* grid = nullptr;
};

// Seven fixed slots plus 250 backgrounds would need 257 entries, one more than the list holds.
TEST(ExportTable, The257thStyleFailsAndNothingIsWritten) {
    ManyStyles m;
    testing::TempDir dir;
    const auto fresh = dir.path / "fresh.csv";
    EXPECT_EQ(raised([&] { m.grid->Report(fresh.string(), "", rpt_CSV); }),
              (Raised{"EOLAPOutOfRange", ERR_STYLE_NDX_RANGE, "Style index is out of range (256)."}));
    EXPECT_TRUE(dir.names().empty());
    // One fact fewer fits: seven fixed slots and 249 data styles.
    m.grid->get_view()->get_facts()->Items(249)->set_visible(false);
    TTableCapture capture;
    ASSERT_TRUE(m.grid->Report(&capture));
    EXPECT_EQ(capture.styles.size(), 256u);
}

TEST(ExportTable, WideGridsKeepTheirColumns) {
    // 32,800 months and their total across with two facts: 65,602 data
    // columns, beyond any 16-bit coordinate. Month m has the amount m.
    std::vector<testing::GridRow> rows;
    // One row per month, numbered from 0, so a month's amount also identifies its column.
    for (int32_t m = 0; m < 32800; ++m) rows.push_back({"East", "A", m, double(m)});
    GridFixture f({}, {"Month"}, rows);
    f.fact("Top")->set_visible(false);
    f.view()->set_active(true);
    testing::TempDir dir;
    ASSERT_TRUE(f.grid->Report((dir.path / "wide.csv").string(), "", rpt_CSV));
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(testing::read_file(dir.path / "wide.csv"));
    // A plain split is enough here: the texts in this report hold no semicolon, quote or line
    // break. The last character cut off is the CR before the newline.
    for (std::string line; std::getline(in, line, '\n');) {
        lines.emplace_back(1);
        for (char c : line.substr(0, line.size() - 1)) {
            if (c == ';')
                lines.back().emplace_back();
            else
                lines.back().back().push_back(c);
        }
    }
    // Title, dimension title, months, facts heading, data.
    ASSERT_EQ(lines.size(), 5u);
    // Each month spans its two facts, so Totals sits at 32,800 × 2 = 65,600, and the empty field
    // after it is dropped as trailing. The facts line has no spans and keeps all 65,602 fields.
    EXPECT_EQ(lines[2].size(), 65601u);
    EXPECT_EQ(lines[2][65534], "32767");
    EXPECT_EQ(lines[2][65600], "Totals");
    EXPECT_EQ(lines[3].size(), 65602u);
    EXPECT_EQ(lines[3][65601], "Low");
    ASSERT_EQ(lines[4].size(), 65602u);
    // Even indexes are Sales and odd ones Low: 65,534 = 2 × 32,767 and 65,537 = 2 × 32,768 + 1.
    EXPECT_EQ(lines[4][65534], "32,767.00");
    EXPECT_EQ(lines[4][65537], "32,768.00");
    EXPECT_EQ(lines[4][65601], "0.00");
}

// The first case is one character too short; trailing CR and LF in any mix are allowed, while a
// trailing blank, capitals, leading text or a missing brace fail.
TEST(ExportModel, RichTextIsRecognised) {
    struct Case {
        const char* text;
        bool rtf;
    } cases[] = {
        {"{\\rtf}", false},   {"{\\rtf1}", true},         {"{\\rtf1 a}\r\n", true}, {"{\\rtf1 a}\n\r\n", true},
        {"{\\rtf1 a} ", false}, {"{\\RTF1 a}", false}, {"x{\\rtf1 a}", false},   {"{\\rtf1 a\r\n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_rtf_text(c.text), c.rtf) << c.text;
}

TEST(ExportModel, TextsOfCellKinds) {
    GridFixture f({"Region"}, {"Product"});
    f.view()->set_active(true);
    f.grid->set_totals_string("All");
    style_list_t styles;
    auto cell = [](uint8_t kind, int32_t x, int32_t y) {
        cell_desc_t c;
        c.kind = kind;
        c.x = x;
        c.y = y;
        return c;
    };
    EXPECT_EQ(cell(ck_totals, 0, 0).GetText(f.grid, styles), "All");
    EXPECT_EQ(cell(ck_fact_heading, 2, 0).GetText(f.grid, styles), "Low");
    EXPECT_EQ(cell(ck_dim_title, 1, 0).GetText(f.grid, styles), "Product");
    EXPECT_EQ(cell(ck_column_header, 1, 0).GetValue(f.grid, styles).AsString(), "B");
    // For a row header y is the section: East, North, South and West in order, so 3 is West.
    EXPECT_EQ(cell(ck_row_header, 0, 3).GetText(f.grid, styles), "West");
    // Sales of East and B (column 1 × 3 facts + 0) as a number, formatted
    // by the style's picture.
    styles.add(style_item_t{});
    EXPECT_EQ(cell(ck_data, 3, 0).GetValue(f.grid, styles).AsDouble(), 22.0);
    // A default style has an empty format, hence 22 and not the 22.00 seen in exported tables.
    EXPECT_EQ(cell(ck_data, 3, 0).GetText(f.grid, styles), "22");
    EXPECT_EQ(raised([&] { cell(ck_container, 0, 0).GetText(f.grid, styles); }),
              (Raised{"Exception", 0, "Containers do not have text"}));
    EXPECT_EQ(raised([&] { cell(42, 0, 0).GetText(f.grid, styles); }),
              (Raised{"Exception", 0, "Can't get text for the unknown type (42) of cell"}));
    // Rich-text headers become their plain text, trimmed.
    f.grid->Header()->Text()->SetText("{\\rtf1 \\b  Sales\\plain{ & costs}\\par}\r\n");
    // Control words and the braces of the group vanish, and the break from \par is trimmed off the
    // end.
    EXPECT_EQ(cell(ck_header, 0, 0).GetPlainText(f.grid, styles), "Sales & costs");
    f.grid->Footer()->Text()->SetText("  plain <b> \r\n");
    // Not rich text, so the angle brackets are kept as characters; only the blanks and the line
    // break at the ends go.
    EXPECT_EQ(cell(ck_footer, 0, 0).GetPlainText(f.grid, styles), "plain <b>");
}

} // namespace
} // namespace Quorvelcube
