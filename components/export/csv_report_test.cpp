/*
 * Checks the CSV writer at three depths: rows of cells built by hand and rendered by csv_of,
 * single texts passed straight to csv_field, and a complete grid report that a separate reader
 * parses again. Hand-built cells carry only coordinates; their texts come from a live grid, so the
 * coordinates must name sections and levels that the grid has.
 */
#include "components/export/csv_report.h"

#include <gtest/gtest.h>

#include "components/export/export_test_util.h"

namespace Quorvelcube {
namespace {

using namespace Quorvelenums;
using namespace testing;
using Rows = std::vector<std::vector<cell_desc_t>>;

// The stream holds "old text" before the writer runs, so each expected string also shows whether
// the earlier contents were emptied or, for a table without rows, kept.
std::string csv_of(const Rows& rows, TQuorvelGrid* grid, bool oem = false) {
    TQuorvelCSVReport writer;
    writer.set_oem(oem);
    return written(writer, table_of(rows), default_styles(), grid, "old text");
}

// Sections: a 0, abcdef 1, bb 2, totals 3; rows East 0, café 1, totals 2.
TEST(CsvReport, SpansBecomeEmptyFields) {
    TextsGrid g;
    g.grid->TitleSettings()->set_text("Title");
    // A title over five columns stands alone; a row header over three rows
    // leaves the first field of the next two empty; an empty last cell and
    // its separator go.
    EXPECT_EQ(csv_of({{make(ck_title, 0, 0, 5, 1, 4)},
                      {row_header(0, 1, 3), column(0), column(1), column(2), make(ck_empty)},
                      {column(2), column(0), make(ck_empty), column(1)},
                      {column(1), make(ck_empty), make(ck_empty), make(ck_empty)},
                      {row_header(1, 2), make(ck_empty), make(ck_empty), make(ck_empty)}},
                     g.grid),
              "Title\r\nEast;a;abcdef;bb\r\n;bb;a;;abcdef\r\n;abcdef\r\ncaf\xC3\xA9\r\n");
    // A container writes its nested texts, then fills its own span.
    EXPECT_EQ(csv_of({{make(ck_container, 0, 0, 3, 1, 1), make(ck_dim_title, 1, 0, 1, 1, 1, 1),
                       make(ck_dim_title, 0, 0, 1, 1, 1, 1), column(0)},
                      {column(0), column(1), column(2), column(2)}},
                     g.grid),
              "Product;Region;;a\r\na;abcdef;bb;bb\r\n");
    // The grid's text is UTF-8, where é takes two bytes, C3 A9; in code page 437 it is the single
    // byte 82.
    EXPECT_EQ(csv_of({{row_header(1)}}, g.grid, true), "caf\x82\r\n");
}

TEST(CsvReport, NoRowsLeaveTheStreamAlone) {
    TextsGrid g;
    EXPECT_EQ(csv_of({}, g.grid), "old text");
}

// The guard comes before the quoting: a leading CR first gains an apostrophe, and the field is
// then quoted because the CR is still inside. With numeric set, =1+2 passes unguarded, and
// -1,234.50 needs no quotes while the separator is ';'.
TEST(CsvReport, FieldsAreQuotedAndGuarded) {
    struct Case {
        const char* text;
        bool numeric;
        const char* field;
    } cases[] = {
        {"plain", false, "plain"},
        {"a;b", false, "\"a;b\""},
        {"say \"hi\"", false, "\"say \"\"hi\"\"\""},
        {"two\r\nlines", false, "\"two\r\nlines\""},
        {"=1+2", false, "'=1+2"},
        {"+x", false, "'+x"},
        {"-x", false, "'-x"},
        {"@SUM(A1)", false, "'@SUM(A1)"},
        {"\tt", false, "'\tt"},
        {"\rr", false, "\"'\rr\""},
        {"=a;b", false, "\"'=a;b\""},
        {"-5", false, "-5"},
        {"+1.5e3", false, "+1.5e3"},
        {"-1+1", false, "'-1+1"},
        {"=1+2", true, "=1+2"},
        {"-1,234.50", true, "-1,234.50"},
        {"", false, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(csv_field(c.text, c.numeric, ';'), c.field) << c.text;
    // Quoting depends on the separator passed in, so a semicolon is ordinary text once fields are
    // split at commas.
    EXPECT_EQ(csv_field("a,b", false, ','), "\"a,b\"");
    EXPECT_EQ(csv_field("a;b", false, ','), "a;b");
}

// A report whose values hold separators, quotes, line breaks and formula
// starts reads back with the csv module as the grid shows them.
TEST(CsvReport, ReadsBackWithPythonsCsvModule) {
    GridFixture f({"Region"}, {"Product"},
                  {{"a;b", "A", 1, 1.0},
                   {"q\"x\"", "A", 1, -2.0},
                   {"l\r\nb", "A", 1, 3.0},
                   {"=1+2", "A", 1, 4.0},
                   {"-5", "A", 1, 5.0},
                   {"@x", "A", 1, 6.0}});
    // With one visible fact and no grand totals each region has a single value, so a data line
    // reads back as two fields.
    f.fact("Top")->set_visible(false);
    f.fact("Low")->set_visible(false);
    f.view()->set_no_grand_totals(true);
    f.view()->set_active(true);
    f.grid->TitleSettings()->set_text("Sales; \"all\"");
    TempDir dir;
    const auto file = dir.path / "report.csv";
    ASSERT_TRUE(f.grid->Report(file.string(), "", rpt_CSV));
    // The reader undoes the quoting, but a guarding apostrophe is part of the field and stays.
    // Regions come back sorted by their text, '-' before '=' before '@' before letters, not in the
    // order the rows were added.
    EXPECT_EQ(report_check("csv", file), (std::vector<std::string>{R"(["Sales; \"all\""])",
                                             R"(["", "Product"])",
                                             R"(["Region", "A"])",
                                             R"(["-5", "5.00"])",
                                             R"(["'=1+2", "4.00"])",
                                             R"(["'@x", "6.00"])",
                                             R"(["a;b", "1.00"])",
                                             R"(["l\r\nb", "3.00"])",
                                             R"(["q\"x\"", "-2.00"])",
                                         }));
}

} // namespace
} // namespace Quorvelcube
