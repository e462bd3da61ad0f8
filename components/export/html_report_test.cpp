/*
 * Tests the HTML report and the spreadsheet report, which is HTML as well, in three ways: helpers
 * and writers called directly, whole files compared with stored texts, and files read back by a
 * parser and a browser. The file tests build a fixture grid, let Report write into a temporary
 * directory and examine the text. The direct tests hand a writer its own streams, so that table
 * and style sheet can be checked apart. Exact comparisons go through lf_lines, which lets expected
 * texts use plain LF while still insisting on CR LF in the output.
 */
#include "components/export/html_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "components/export/export_test_util.h"
#include "components/export/xls_report.h"

namespace Quorvelcube {
namespace {

using namespace Quorvelenums;
using namespace testing;
using Rows = std::vector<std::vector<cell_desc_t>>;
using Lines = std::vector<std::string>;

// Region East/West by Product A/B, Sales only; (West, B) has no records.
struct TwoByTwoGrid : GridFixture {
    TwoByTwoGrid() : GridFixture({"Region"}, {"Product"}, TwoByTwo::rows()) {
        // The facts are hidden before the view becomes active; the spreadsheet tests below keep
        // the same order.
        fact("Top")->set_visible(false);
        fact("Low")->set_visible(false);
        view()->set_active(true);
        grid->TitleSettings()->set_text("Sales");
    }
};

// Without the environment variable the path is relative to the current directory, so the tests
// then have to run from the source root.
std::string golden(const std::string& name) {
    const char* source = std::getenv("TESSAFORM_SOURCE_DIR");
    return read_file(std::filesystem::path(source ? source : ".") / "components/export/testdata" / name);
}

// The text with CR LF line ends as LF; fails on a line end without CR.
std::string lf_lines(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A CR LF pair is taken in one step below, so the loop meets an LF here only when no CR
        // came before it. "a\r\nb\n" gives "a\nb\n" and a failure at byte 4; a CR on its own is
        // kept.
        if (text[i] == '\n') ADD_FAILURE() << "a line ends without CR at byte " << i;
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        out += text[i];
    }
    return out;
}

// One grid is written in both formats, first with a picture under the table, then without one. The
// stored texts have LF line ends.
TEST(HtmlReport, Documents) {
    TwoByTwoGrid g;
    TempDir dir;
    ASSERT_TRUE(g.grid->Report((dir.path / "r.html").string(), "chart.png", rpt_HTML));
    EXPECT_EQ(lf_lines(read_file(dir.path / "r.html")), golden("two_by_two.html"));
    ASSERT_TRUE(g.grid->Report((dir.path / "r.xls").string(), "", rpt_XLS));
    EXPECT_EQ(lf_lines(read_file(dir.path / "r.xls")), golden("two_by_two_xls.html"));
}

// The single blank is both first and last in its text and still gives one reference, not two. The
// accented letter shows that bytes above 0x7F pass unchanged.
TEST(HtmlReport, Escapes) {
    struct Case {
        const char* text;
        const char* html;
    } cases[] = {
        {"", "&nbsp;"},
        {"a&b<c>d", "a&amp;b&lt;c&gt;d"},
        {"\"it's\"", "&quot;it&#39;s&quot;"},
        {"a\tb\nc\rd", "a&#9;b&#10;c&#13;d"},
        {" a b ", "&nbsp;a b&nbsp;"},
        {" ", "&nbsp;"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
    };
    for (const auto& c : cases) EXPECT_EQ(html_escape(c.text), c.html) << c.text;
    // The attribute form alone handles the five markup characters; html_escape adds the blanks and
    // control characters on top of it.
    EXPECT_EQ(html_attribute_escape("a\"b'<c>&"), "a&quot;b&#39;&lt;c&gt;&amp;");
}

// The table of a plain writer, without its style sheet.
std::string table_html(const Rows& rows, TQuorvelGrid* grid, TQuorvelHTMLReport& writer) {
    // This form of the call leaves ownership of the new stream to the writer's OwnsStream().
    writer.set_css_stream(vcl::Create<vcl::TMemoryStream>());
    return lf_lines(written(writer, table_of(rows), default_styles(), grid));
}

TEST(HtmlReport, CellsContainersAndRows) {
    TextsGrid g;
    TQuorvelHTMLReport writer;
    // The leading blank becomes a reference, and the blank between the words is what brings
    // NOWRAP.
    g.grid->TitleSettings()->set_text(" two words");
    // An empty cell, a title with a blank, a word, a hyphenated number; a
    // container whose nested cells sit in a table of their own; a row
    // without cells writes nothing.
    const Rows rows = {{make(ck_empty, 0, 0, 1, 2), make(ck_title, 0, 0, 2, 1, 4)},
                       {},
                       {make(ck_container, 0, 0, 2, 1, 1), make(ck_dim_title, 1, 0, 1, 1, 1, 1),
                        make(ck_dim_title, 0, 0, 1, 1, 1, 1), column(2)},
                       {column(1), make(ck_data, 1, 1, 1, 1, 0)}};
    // The tabs follow Depth: TABLE at 0, TR at 1, the container cell at 2, its inner TABLE at 3,
    // TR at 4 and the nested cells at 5. The cell "bb" is back at level 0, so the inner table is
    // closed before it. The empty cell has NOWRAP because of its kind, as "&nbsp;" holds neither
    // blank nor hyphen, while "-3" has it for the hyphen.
    EXPECT_EQ(table_html(rows, g.grid, writer),
              "<TABLE border=1 CELLPADDING=2 CELLSPACING=0>\n"
              "\t<TR>\n"
              "\t\t<TD ROWSPAN=2 class=\"pxqs2\" NOWRAP>&nbsp;</TD>\n"
              "\t\t<TD COLSPAN=2 class=\"pxqs4\" NOWRAP>&nbsp;two words</TD>\n"
              "\t</TR>\n"
              "\t<TR>\n"
              "\t\t<TD COLSPAN=2 class=\"pxqs1\" NOWRAP>\n"
              "\t\t\t<TABLE border=1 FRAME=\"rhs\" CELLPADDING=0 CELLSPACING=0>\n"
              "\t\t\t\t<TR>\n"
              "\t\t\t\t\t<TD class=\"pxqs1\">Product</TD>\n"
              "\t\t\t\t\t<TD class=\"pxqs1\">Region</TD>\n"
              "\t\t\t\t</TR>\n"
              "\t\t\t</TABLE>\n"
              "\t\t</TD>\n"
              "\t\t<TD class=\"pxqs2\">bb</TD>\n"
              "\t</TR>\n"
              "\t<TR>\n"
              "\t\t<TD class=\"pxqs2\">abcdef</TD>\n"
              "\t\t<TD class=\"pxqs0\" NOWRAP>-3</TD>\n"
              "\t</TR>\n"
              "</TABLE>\n");
    // The style sheet went to its own stream; a writer without one makes
    // one.
    auto* css = dynamic_cast<vcl::TMemoryStream*>(writer.CssStream());
    ASSERT_NE(css, nullptr);
    EXPECT_GT(css->Size(), 0);
    // No CSS stream is set here, so export_data has to create one.
    TQuorvelHTMLReport bare;
    const std::string table = written(bare, table_of(rows), default_styles(), g.grid);
    // rfind with position 0 can match only at the beginning, so this checks what the table starts
    // with.
    EXPECT_EQ(lf_lines(table).rfind("<TABLE border=1 CELLPADDING=2 CELLSPACING=0>\n\t<TR>", 0), 0u);
    ASSERT_NE(bare.CssStream(), nullptr);
    EXPECT_GT(bare.CssStream()->Size(), 0);
}

// is_rtf_text decides the path for each text: the header is converted and keeps its bold, the
// footer is plain and shows its tags as text.
TEST(HtmlReport, RichHeadersAreConvertedPlainOnesEscaped) {
    TextsGrid g;
    TQuorvelHTMLReport writer;
    g.grid->Header()->Text()->SetText("{\\rtf1 \\b Sales\\plain  <2024>}\r\n");
    g.grid->Footer()->Text()->SetText("<b>not bold</b>");
    const std::string html =
        table_html({{make(ck_header, 0, 0, 1, 1, 5)}, {make(ck_footer, 0, 0, 1, 1, 6)}}, g.grid, writer);
    // The angle brackets inside the rich text are escaped too, so the only tags in the cell are
    // those of the conversion. The contents have no blank or hyphen, hence no NOWRAP.
    EXPECT_NE(html.find("<TD class=\"pxqs5\"><B>Sales</B>&lt;2024&gt;</TD>"), std::string::npos) << html;
    // The footer text comes back with a CR LF at its end although it was set without one; written
    // as references, the two characters do not break the line of the cell.
    EXPECT_NE(html.find("<TD class=\"pxqs6\" NOWRAP>&lt;b&gt;not bold&lt;/b&gt;&#13;&#10;</TD>"),
              std::string::npos)
        << html;
}

// Calls write_style directly, without a table, and reads the rules back from a string stream.
TEST(HtmlReport, StyleBlocks) {
    TQuorvelHTMLReport writer;
    auto* css = vcl::Create<vcl::TStringStream>();
    writer.set_css_stream(css);
    style_item_t style;
    style.bk_color = vcl::RGB(0x12, 0x34, 0x56);
    style.font_color = vcl::clRed;
    style.font_size = 9;
    // Italic is set along with bold, but only bold has a rule in the expected block.
    style.font_style = vcl::TFontStyles{vcl::fsBold, vcl::fsItalic};
    style.alignment = 2;
    style.name = "mine";
    writer.write_style(3, style);
    // The block begins with an empty line. Alignment 2 gives center, and the font size is doubled
    // from 9 to 18.
    EXPECT_EQ(lf_lines(css->DataString()), "\n"
                                           "/* pxqs3 - mine */\n"
                                           ".pxqs3 { background: #123456; }\n"
                                           ".pxqs3 { color: #FF0000; }\n"
                                           ".pxqs3 { font: normal; }\n"
                                           ".pxqs3 { text-align: center; }\n"
                                           ".pxqs3 { vertical-align: top; }\n"
                                           ".pxqs3 { font-weight: bold; }\n"
                                           ".pxqs3 { font-size: 18; }\n");
    // Monochrome: black on white, except style 1.
    writer.Monochrome = true;
    // Empties the stream so that the text searched below holds only the blocks written in
    // monochrome.
    css->SetSize(0);
    writer.write_style(3, style);
    writer.write_style(1, style);
    const std::string text = css->DataString();
    EXPECT_NE(text.find(".pxqs3 { background: #FFFFFF; }"), std::string::npos);
    EXPECT_NE(text.find(".pxqs3 { color: #000000; }"), std::string::npos);
    EXPECT_NE(text.find(".pxqs1 { background: #123456; }"), std::string::npos);
    EXPECT_NE(text.find(".pxqs1 { color: #FF0000; }"), std::string::npos);
}

TEST(HtmlReport, TitlePictureAndLinksCannotAddMarkup) {
    TwoByTwoGrid g;
    g.grid->TitleSettings()->set_text("A</title><script>x()</script>");
    TempDir dir;
    // The quote in the picture name would end the SRC value and make the rest an attribute of its
    // own; escaped, it stays part of the address.
    ASSERT_TRUE(g.grid->Report((dir.path / "r.html").string(), "a.png\" onerror=\"x()", rpt_HTML));
    const std::string html = read_file(dir.path / "r.html");
    EXPECT_NE(html.find("<title>A&lt;/title&gt;&lt;script&gt;x()&lt;/script&gt;</title>"), std::string::npos);
    EXPECT_NE(html.find("<img SRC=\"a.png&quot; onerror=&quot;x()\">"), std::string::npos);
    // Covers the whole file, so the title must not appear unescaped anywhere else either, such as
    // in the table's title cell.
    EXPECT_EQ(html.find("<script"), std::string::npos);

    // Without a style sheet the head links the one named.
    TQuorvelHTMLReport writer;
    writer.StyleLink = "s.css\"><script>";
    writer.Title = "T";
    auto* out = vcl::Create<vcl::TStringStream>();
    writer.set_stream(out);
    // The header is written directly with no CSS stream, which selects the link; export_data would
    // have put a style sheet there first.
    writer.write_html_header(out, nullptr);
    // The blank in "<html >" comes from the empty but present attribute text. The charset is that
    // of the running process, so this text needs a UTF-8 code set.
    EXPECT_EQ(lf_lines(out->DataString()),
              "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n"
              "<html >\n"
              "<head>\n"
              "<title>T</title>\n"
              "<META content=\"text/html; charset=utf-8\" http-equiv=Content-Type>\n"
              "<link rel=stylesheet type=text/css href=\"s.css&quot;&gt;&lt;script&gt;\">\n"
              "</head>\n");
}

// A number is written only when both the type and the value allow it. Strings and booleans, empty
// and null values, and NaN or infinities give no attribute, and 3e9 comes out in full digits
// although it does not fit 32 bits.
TEST(XlsReport, NumbersInXNum) {
    using vcl::Variant;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Variant value;
        TOLAPFieldType type;
        // A number attribute ends in a blank, like the parts get_cell_descriptor joins.
        const char* attribute;
    } cases[] = {
        {Variant(12.5), oft_Float, "x:num=12.5 "},
        {Variant(1e-7), oft_Float, "x:num=1e-07 "},
        {Variant(0.1), oft_Currency, "x:num=0.1 "},
        {Variant(-1234.5678), oft_Time, "x:num=-1234.5678 "},
        {Variant(3e9), oft_Integer, "x:num=3000000000 "},
        {Variant(int32_t(-7)), oft_Smallint, "x:num=-7 "},
        {Variant::FromDate(45292.0), oft_Date, "x:num=45292 "},
        {Variant(nan), oft_Float, ""},
        {Variant(inf), oft_DateTime, ""},
        {Variant(-inf), oft_Integer, ""},
        {Variant(), oft_Float, ""},
        {Variant::Null(), oft_Integer, ""},
        {Variant(12.5), oft_String, ""},
        {Variant(true), oft_Boolean, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(xls_num(c.value, c.type), c.attribute) << c.value.AsString();
}

TEST(XlsReport, IntegerHeadersAndStylePairs) {
    GridFixture f({"Month"}, {"Product"}, TwoByTwo::rows());
    // Month gets no mapping, and its header is then expected as the integer 1 below.
    dynamic_cast<TCubeDim*>(f.cube->Dims()->Find("Month"))->set_mapping_type(dmt_none);
    f.fact("Top")->set_visible(false);
    f.fact("Low")->set_visible(false);
    f.view()->set_active(true);
    TempDir dir;
    ASSERT_TRUE(f.grid->Report((dir.path / "r.xls").string(), "", rpt_XLS));
    const std::string html = read_file(dir.path / "r.xls");
    // The month 1 as a number in an integer class; the first blocks are the
    // fixed styles 5 down to 0 as text.
    EXPECT_NE(html.find("<TD class=\"pxqs2_int\" x:num=1></TD>"), std::string::npos);
    // The class the header cell uses must also have a rule in the style sheet.
    EXPECT_NE(html.find(".pxqs2_int { mso-number-format: General; }"), std::string::npos);
    // Each search starts at the beginning of the file, so it is the comparison with the previous
    // position that proves the order 5 down to 0.
    size_t at = 0;
    for (const char* block : {"/* pxqs5 - ", "/* pxqs4 - ", "/* pxqs3 - ", "/* pxqs2 - ", "/* pxqs1 - ", "/* pxqs0 - "}) {
        const size_t next = html.find(block);
        ASSERT_NE(next, std::string::npos) << block;
        EXPECT_GT(next, at) << block;
        at = next;
    }
}

// The texts the CSV report guards are strings in the spreadsheet report:
// marked x:str, their text as it is. Other texts, plain numbers among them,
// and number cells stay as they were.
TEST(XlsReport, FormulaLikeTextsAreMarkedAsStrings) {
    // The first character decides, unless the whole text is a number: "-5" and "+1.5e3" stay
    // unmarked, "-1+1" is marked, and "a=b" has its sign too late to count.
    struct Case {
        const char* text;
        bool marked;
    } cases[] = {
        {"plain", false},   {"=1+2", true},    {"+x", true},   {"-x", true},
        {"@SUM(A1)", true}, {"\tt", true},     {"\rr", true},  {"=a;b", true},
        {"-5", false},      {"+1.5e3", false}, {"-1+1", true}, {"a=b", false},
    };
    std::vector<GridRow> rows;
    // Each case becomes a Region of its own, so its text appears as a row header in the report.
    for (const Case& c : cases) rows.push_back({c.text, "A", 1, 1.0});
    GridFixture f({"Region"}, {"Product"}, rows);
    f.fact("Top")->set_visible(false);
    f.fact("Low")->set_visible(false);
    f.view()->set_active(true);
    f.grid->TitleSettings()->set_text("=cmd|' /c calc'!A0");
    // Here the sign comes after a B tag in the cell, so the mark has to depend on the text rather
    // than on the first character of the HTML.
    f.grid->Header()->Text()->SetText("{\\rtf1 \\b +1+1}");
    f.grid->Footer()->Text()->SetText("Footer");
    TempDir dir;
    ASSERT_TRUE(f.grid->Report((dir.path / "r.xls").string(), "", rpt_XLS));
    const std::string html = read_file(dir.path / "r.xls");
    // The attributes of the cell that holds the contents.
    auto attributes = [&](const std::string& contents) {
        // The closing bracket of the opening tag and the end tag enclose the contents, so only a
        // cell with exactly this text matches. The search back to "<TD" then yields its
        // attributes.
        const size_t at = html.find(">" + contents + "</TD>");
        if (at == std::string::npos) return std::string("(no cell)");
        const size_t open = html.rfind("<TD", at);
        return html.substr(open, at - open);
    };
    // The texts are escaped before the search because the file holds them that way: a tab followed
    // by "t" is found as "&#9;t".
    for (const Case& c : cases)
        EXPECT_EQ(attributes(html_escape(c.text)).find("x:str") != std::string::npos, c.marked) << c.text;
    EXPECT_NE(attributes(html_escape("=cmd|' /c calc'!A0")).find("x:str"), std::string::npos);
    EXPECT_NE(attributes("<B>+1+1").find("x:str"), std::string::npos);
    EXPECT_EQ(attributes("Footer").find("x:str"), std::string::npos);
    // Number cells carry their value in the attribute and have no contents; the next check makes
    // sure that such a cell is not marked as a string as well.
    EXPECT_NE(html.find("<TD class=\"pxqs7_dbl\" x:num=1></TD>"), std::string::npos);
    EXPECT_EQ(html.find("x:num=1 x:str"), std::string::npos);
}

// Reports of a grid whose title tries to run a script, read by Python's
// HTML parser and by headless Chromium: the same rectangular table, UTF-8
// also over HTTP, the quirks mode that honours the unitless font sizes, the
// title as text and nothing run. The rich header's escaped letters (code
// page 1252 and \u) show as themselves.
TEST(HtmlReport, BrowsersReadTheReports) {
    TextsGrid g;
    // If this script ran, it would leave an attribute on the root element; the one in the footer's
    // font name would set window.injected instead.
    const std::string title = "caf\xC3\xA9 </title><script>document.documentElement.setAttribute("
                              "'data-injected','yes')</script>";
    g.grid->TitleSettings()->set_text(title);
    // The byte e9 is an accented e in code page 1252, and 1052 is U+041C, whose fallback "?" must
    // not appear. The line break shows as a blank in the expected text.
    g.grid->Header()->Text()->SetText("{\\rtf1 a\\line caf\\'e9 \\u1052?}");
    g.grid->Footer()->Text()->SetText("{\\rtf1 {\\fonttbl{\\f1 x\"><script>window.injected=1</script>;}}\\f1 end}");
    TempDir dir;
    // Both names end in .html, though the second file is written as a spreadsheet report.
    for (const char* name : {"r.html", "r.xls.html"}) {
        SCOPED_TRACE(name);
        const auto file = dir.path / name;
        ASSERT_TRUE(g.grid->Report(file.string(), "", std::string(name) == "r.html" ? rpt_HTML : rpt_XLS));
        EXPECT_EQ(read_file(file).find("<script"), std::string::npos);
        const Lines parsed = report_check("html", file);
        const bool xls = std::string(name) != "r.html";
        // The two formats differ only in the number cells: formatted text such as 1.00 in one, the
        // value of the number attribute, shown as =1, in the other. The totals add up either way:
        // 1 + 2.5 = 3.5 for East, and 3.5 - 3 = 0.5 overall.
        EXPECT_EQ(parsed,
                  (Lines{"width 5", "a caf\u00e9 \u041c[5x1]", title + "[5x1]", " | [4x1]<Product>",
                         "Region | a | abcdef | bb | Totals",
                         xls ? "East | =1 |  | =2.5 | =3.5" : "East | 1.00 |  | 2.50 | 3.50",
                         xls ? "caf\xC3\xA9 |  | =-3 |  | =-3" : "caf\xC3\xA9 |  | -3.00 |  | -3.00",
                         xls ? "Totals | =1 | =-3 | =2.5 | =0.5" : "Totals | 1.00 | -3.00 | 2.50 | 0.50",
                         "end[5x1]"}));
        const Lines shown = report_check("browser", file);
        // The browser's answer is the same table plus four lines about the page. The size has to
        // be right before the ranges below are cut from it.
        ASSERT_EQ(shown.size(), parsed.size() + 4) << shown.back();
        EXPECT_EQ(Lines(shown.begin(), shown.begin() + ptrdiff_t(parsed.size())), parsed);
        // BackCompat is the name browsers give quirks mode in document.compatMode. The title is
        // compared with the unescaped text, so the references must have been decoded to exactly
        // what was set.
        EXPECT_EQ(Lines(shown.end() - 4, shown.end()),
                  (Lines{"charset UTF-8", "mode BackCompat", "title " + title, "injected no"}));
    }
}

} // namespace
} // namespace Quorvelcube
