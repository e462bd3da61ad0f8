/*
 * Checks text import and export of a cube from both ends: the header functions directly, then
 * ImportData and ExportData on real files in a scratch directory. A typical test builds a cube
 * design, writes a file, imports it and exports the result again, so that the exported lines show
 * what the cube took in. Refused input is run through raised(), which yields the exception's
 * class, code and message for comparison, and several tests then look at what the failure left
 * behind. Exported lines are mostly compared sorted, so those checks do not depend on the order of
 * the records.
 */
#include "components/cube/cube_text.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "components/cube/cube_test_util.h"
#include "components/cube/data_cursor.h"
#include "platform/codepage/codepage.h"

namespace Quorvelcube {
namespace {

using namespace Quorvelenums;
using testing::raised;
using testing::Raised;
namespace fs = std::filesystem;

// Error 109's own message; the cursor puts it before a blank and a sentence that names the fault,
// so the expected texts below are built the same way.
const char* const bad_header = "Invalid fields definition for import or export.";

std::string bad_line(int line) {
    return "Bad CSV format or CSV fields don't match the record structure at line " + std::to_string(line);
}

TEST(HeaderLine, Split) {
    struct Case {
        const char* text;
        std::vector<std::string> names;
    };
    // The expected names also decide the expected result: an empty list means that split_header
    // must return false. Text between a closing quote and the separator is lost, so "a""b"dropped
    // gives a"b.
    const Case cases[] = {
        {"Region;Amount", {"Region", "Amount"}},
        {"Region;;Amount", {"Region"}}, // the first empty field ends the header
        {"Region;", {"Region"}},
        {"", {}},
        {"\"Sales;2004\";Amount", {"Sales;2004", "Amount"}},
        {"\"a\"\"b\"dropped;c", {"a\"b", "c"}},
        {"\"open", {"open"}},
        {"Region;Region;Amount", {"Region", "Amount"}},
    };
    for (const Case& c : cases) {
        string_list_t list(MaxImportColumns, string_list_t::unique_names | string_list_t::no_empty_names);
        // A name left from earlier use must be gone afterwards, even where the new text yields no
        // name at all.
        list.add("stale");
        EXPECT_EQ(split_header(c.text, list, ';'), !c.names.empty()) << c.text;
        EXPECT_EQ(list.names(), c.names) << c.text;
    }
    // 3 sets both flags, unique_names and no_empty_names. With room for two names the split stops
    // before c.
    string_list_t small(2, 3);
    split_header("a;b;c", small, ';');
    EXPECT_EQ(small.names(), (std::vector<std::string>{"a", "b"}));
}

TEST(HeaderLine, Join) {
    // Flags of 0 let the list take any name, so only the quoting is under test.
    string_list_t names(4, 0);
    for (const char* n : {"Region", "a;b", "\"q", "x\"y"}) names.add(n);
    // A double quote matters to the reader only as the first character of a field. So "q is quoted
    // and its own quote doubled, giving three in a row, while x"y goes out unchanged.
    EXPECT_EQ(join_header(names, ';'), "Region;\"a;b\";\"\"\"q\";x\"y");
    EXPECT_EQ(join_header(string_list_t(1, 0), ';'), "");

    string_list_t wide(2, 0);
    // 5000 + 1 separator + 3190 = 8191, exactly the longest line allowed; one more character in
    // the second name makes 8192 and must raise 116 instead of returning a cut header.
    wide.add(std::string(5000, 'a'));
    wide.add(std::string(3190, 'b'));
    EXPECT_EQ(join_header(wide, ';').size(), MaxTextLineLength);
    wide = string_list_t(2, 0);
    wide.add(std::string(5000, 'a'));
    wide.add(std::string(3191, 'b'));
    EXPECT_EQ(raised([&] { join_header(wide, ';'); }).code, 116);
}

// Gives each test a directory of its own, removed with its contents afterwards, so that fixed
// names such as out.csv cannot clash between tests.
class TextFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "cube_text_XXXXXX").string();
        // mkdtemp replaces the X's in place and so needs the writable buffer of tmpl, which must
        // live until the result has been copied into dir.
        dir = mkdtemp(tmpl.data());
    }
    void TearDown() override { fs::remove_all(dir); }

    // Binary mode keeps CR, LF and zero bytes as given. The stream is a temporary that closes at
    // the end of its statement, so the file is complete when the path is returned; an existing
    // file of that name is overwritten.
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Region and Amount.
    static vcl::TOwned<TQuorvelCube> region_cube() {
        auto cube = testing::new_cube();
        cube->Dims()->Add("Region", oft_String);
        cube->BaseFacts()->Add("Amount", dsa_SUM);
        return cube;
    }
    // Dimensions Area (from the column Region), Day and the derived
    // YEAR_Day, base facts Amount, Qty and the counting Rows.
    static vcl::TOwned<TQuorvelCube> sales_design() {
        auto cube = testing::new_cube();
        // The dimension's name and its source column differ on purpose: imports look for Region in
        // the header, and the export flags choose which of the two names is written.
        cube->Dims()->Add("Area", oft_String)->set_sourcename("Region");
        cube->Dims()->Add("Day", oft_DateTime);
        // Not a base field, so a header may leave it out; when a file does carry the column, the
        // import reads its values as text and drops them.
        cube->Dims()->Add("YEAR_Day", oft_Smallint, mt_y_split, "Day");
        cube->BaseFacts()->Add("Amount", dsa_SUM);
        cube->BaseFacts()->Add("Qty", dsa_SUM);
        cube->BaseFacts()->Add("Rows", dsa_COUNT);
        return cube;
    }
    // Sums the fact's column over the engine cube's records. The cube must be active, and
    // base_fact must name one of its base facts.
    static double total(TQuorvelCube* cube, const std::string& base_fact) {
        const auto* fact = dynamic_cast<TCubeBaseFact*>(cube->BaseFacts()->Find(base_fact, true));
        const double* column = cube->cube_ptr().cube()->fact_matrix.column(uint32_t(fact->no()));
        double sum = 0;
        for (uint32_t r = 0; r < cube->cube_ptr().cube()->record_count(); ++r) sum += column[r];
        return sum;
    }
    // Splits at LF only, so a CR would stay in the line and fail a comparison. A header line is
    // sorted in among the records.
    static std::vector<std::string> sorted_lines(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    fs::path dir;
};

TEST_F(TextFiles, ImportHeaders) {
    struct Case {
        const char* name;
        std::string text; // lines end in "\n"
        // 1 reads the first line as the header; 0 takes the first line as a record, its fields in
        // the order of the cube's own.
        unsigned mode;
        Raised error; // code 0: imports North 1 and South 2
    };
    // For a name in the header that the cube does not know; no_column below is for the reverse, a
    // base field that the header lacks. Unknown names are reported first, so a file with both
    // faults shows only them.
    const auto no_field = [](const char* name) {
        return Raised{"EOLAPComponentError", 109,
                      std::string(bad_header) + " The header's column '" + name +
                          "' is no field of the cube."};
    };
    const auto no_column = [](const char* name) {
        return Raised{"EOLAPComponentError", 109,
                      std::string(bad_header) + " The header has no column '" + name + "'."};
    };
    // 14 + 9000 = 9014 characters, beyond the limit of 8191.
    const std::string long_header = "Region;Amount;" + std::string(9000, 'x');
    // The zero-byte text is built with its length, 23, because a plain literal would end at the
    // zero. In "name twice" the list keeps Region once, so the columns are Region and Amount; the
    // record North;North;1 then offers its second North as Amount, hence the error at column 2.
    const Case cases[] = {
        {"in order", "Region;Amount\nNorth;1\nSouth;2\n", 1, {}},
        {"swapped, text last", "Amount;Region\n1;North\n2;South", 1, {}},
        {"quoted names", "\"Region\";\"Amount\"\nNorth;1\nSouth;2\n", 1, {}},
        {"no header", "North;1\nSouth;2\n", 0, {}},
        {"missing name", "Region\nNorth\n", 1, no_column("Amount")},
        {"extra name", "Region;Amount;City\nNorth;1;X\n", 1, no_field("City")},
        {"several extra names, one missing",
         "Town;Region;City;Zip\nA;North;B;C\n",
         1,
         {"EOLAPComponentError", 109,
          std::string(bad_header) +
              " The header's columns 'Town', 'City' and 'Zip' are no fields of the cube."}},
        {"zero byte in a name",
         std::string("Region;Amo\0unt\nNorth;1\n", 23),
         1,
         {"EOLAPComponentError", 109,
          std::string(bad_header) + " The header line (line 1) holds a zero byte."}},
        {"header alone", "Region;Amount\n", 1, {"EOLAPComponentError", 102, "The data cursor is empty."}},
        {"empty field ends it", "Region;;Amount\nNorth;;1\n", 1, no_column("Amount")},
        {"empty file",
         "",
         1,
         {"EOLAPComponentError", 109,
          std::string(bad_header) + " The header has no columns 'Region' and 'Amount'."}},
        {"name twice",
         "Region;Region;Amount\nNorth;North;1\n",
         1,
         {"EOLAPRuntimeError", 117, bad_line(2) + ", column 2 (Amount)"}},
        {"header read as record",
         "Region;Amount\nNorth;1\n",
         0,
         {"EOLAPRuntimeError", 117, bad_line(1) + ", column 2 (Amount)"}},
        {"bad line after a blank one",
         "Region;Amount\nNorth;1\n\nSouth;x\n",
         1,
         {"EOLAPRuntimeError", 117, bad_line(4) + ", column 2 (Amount)"}},
        {"too many fields", "Region;Amount\nNorth;1;2\n", 1, {"EOLAPRuntimeError", 117, bad_line(2)}},
        {"over-long header",
         long_header + "\nNorth;1\n",
         1,
         {"EOLAPComponentError", 109,
          std::string(bad_header) + " The header line (line 1) is longer than 8191 characters."}},
    };
    // Every file again with CR LF and CR line ends, and with a UTF-8 byte-order mark.
    for (const char* line_end : {"\n", "\r\n", "\r"})
        for (const char* start : {"", "\xEF\xBB\xBF"})
            for (const Case& c : cases) {
                // For the lone CR, line_end[1] is the terminating zero, which tells it from CR LF.
                SCOPED_TRACE(std::string(c.name) + (*start ? " with BOM" : "") +
                             (line_end[0] == '\r' ? line_end[1] ? " CR LF" : " CR" : ""));
                std::string text = start;
                // Goes by character over the std::string, so an embedded zero byte is carried
                // along and only LF is replaced.
                for (char ch : c.text) text += ch == '\n' ? std::string(line_end) : std::string(1, ch);
                const std::string path = write("in.csv", text);
                auto cube = region_cube();
                if (c.error.code != 0) {
                    EXPECT_EQ(raised([&] { cube->ImportData(path, c.mode); }), c.error);
                    // This cube was never opened, so a refused import must not leave it active.
                    EXPECT_FALSE(cube->get_active());
                    continue;
                }
                cube->ImportData(path, c.mode);
                ASSERT_TRUE(cube->get_active());
                const std::string out = (dir / "out.csv").string();
                // Type 0 writes no header. The swapped file must come out as Region;Amount too,
                // which shows that its values were matched by name and not by position.
                cube->ExportData(out, 0);
                EXPECT_EQ(sorted_lines(read(out)), (std::vector<std::string>{"North;1", "South;2"}));
            }
}

TEST_F(TextFiles, WideTextIsNamedNotRead) {
    // Works for ASCII text only: the second byte of each character is simply zero.
    const auto utf16 = [](const std::string& text, bool big_endian) {
        std::string out;
        for (char c : text) out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
        return out;
    };
    const std::string text = "Region;Amount\nNorth;1\n";
    // The UTF-32 mark FF FE 00 00 begins with the UTF-16 mark FF FE, so this case holds only while
    // the longer mark is tested first. The text without a mark is recognised by its first two
    // bytes, 'R' and zero.
    const struct {
        std::string bytes;
        const char* encoding;
    } cases[] = {
        {"\xFF\xFE" + utf16(text, false), "UTF-16 (little-endian)"},
        {"\xFE\xFF" + utf16(text, true), "UTF-16 (big-endian)"},
        {utf16(text, false), "UTF-16 (little-endian) without byte-order mark"},
        {std::string("\xFF\xFE\0\0R\0\0\0", 8), "UTF-32 (little-endian)"},
    };
    // The encoding is checked before the mode is looked at, so a file without a header must give
    // the same message.
    for (const auto& c : cases)
        for (unsigned mode : {0u, 1u}) {
            SCOPED_TRACE(std::string(c.encoding) + " mode " + std::to_string(mode));
            EXPECT_EQ(raised([&] { region_cube()->ImportData(write("wide.csv", c.bytes), mode); }),
                      (Raised{"EOLAPComponentError", 109,
                              std::string(bad_header) + " The file is " + c.encoding +
                                  " text, not text of the process code set (" + vcl::AnsiCodeSet() + ")."}));
        }
}

// A spreadsheet that saved the file writes a line of separators for each
// row below its data that was once used or formatted, and for an empty row
// between records: no record, whatever its count of fields.
TEST_F(TextFiles, LinesOfSeparatorsAreNoRecords) {
    auto cube = sales_design();
    // The separator lines have five fields like the header, then nine, and the last starts with a
    // quoted empty field, which counts as empty too. The file has no YEAR_Day column, yet the
    // export shows 2004, derived from Day.
    cube->ImportData(write("in.csv", "Region;Day;Amount;Qty;Rows\r\nNorth;2004-01-05;1;2;1\r\n;;;;\r\n"
                                     "South;2004-01-06;3;4;1\r\n;;;;\r\n;;;;;;;;\r\n\"\";;;;\r\n"),
                     1);
    const std::string out = (dir / "out.csv").string();
    cube->ExportData(out, 0);
    EXPECT_EQ(sorted_lines(read(out)),
              (std::vector<std::string>{"North;2004-01-05-00.00.00.000000;2004;1;2;1",
                                        "South;2004-01-06-00.00.00.000000;2004;3;4;1"}));
}

// Two dimensions and 254 facts make 256 fields, the most allowed. $reccount as a further column
// makes 257. A header of 400 names overflows the import's list of 382, so the names are split
// again into an unbounded list to report the true count; that check precedes the one for unknown
// names, or F2 and its followers would be reported instead.
TEST_F(TextFiles, ColumnsUpToTheRecordTypeLimit) {
    // Two dimensions and `facts` base facts; a header line naming them all
    // and one record line.
    const auto design = [](int facts) {
        auto cube = testing::new_cube();
        cube->Dims()->Add("D0", oft_String);
        cube->Dims()->Add("D1", oft_Integer);
        for (int i = 0; i < facts; ++i) cube->BaseFacts()->Add("F" + std::to_string(i), dsa_SUM);
        return cube;
    };
    // Fact Fi holds the value i in the only record, so a fact's total tells whether its column
    // landed in the right field. The extra column, if named, holds 1.
    const auto file = [&](int facts, const std::string& extra_column) {
        std::string header = "D0;D1", record = "a;1";
        for (int i = 0; i < facts; ++i) header += ";F" + std::to_string(i), record += ";" + std::to_string(i);
        if (!extra_column.empty()) header += ";" + extra_column, record += ";1";
        return write("wide.csv", header + "\n" + record + "\n");
    };
    auto full = design(254);
    full->ImportData(file(254, ""), 1);
    EXPECT_DOUBLE_EQ(total(full.get(), "F253"), 253.0);

    // Refused before the file is opened.
    EXPECT_EQ(raised([&] { design(255)->ImportData((dir / "none.csv").string(), 1); }),
              (Raised{"EOLAPComponentError", 109,
                      std::string(bad_header) +
                          " The design has 257 base fields; a text import takes at most 256."}));
    // The record counts an export may add take a column too.
    EXPECT_EQ(raised([&] { design(254)->ImportData(file(254, "$reccount"), 1); }),
              (Raised{"EOLAPComponentError", 109,
                      std::string(bad_header) +
                          " The header names 257 columns; a text import takes at most 256."}));
    // Beyond the names a header list keeps, still the true count.
    EXPECT_EQ(raised([&] { design(2)->ImportData(file(398, ""), 1); }).message,
              std::string(bad_header) + " The header names 400 columns; a text import takes at most 256.");
}

TEST_F(TextFiles, MissingFileNamesThePath) {
    const std::string path = (dir / "missing.csv").string();
    for (unsigned mode : {0u, 1u}) {
        auto cube = region_cube();
        EXPECT_EQ(raised([&] { cube->ImportData(path, mode); }),
                  (Raised{"EFOpenError", 0, "Cannot open file " + path + ": No such file or directory"}));
    }
    // A directory is turned away before any stream is opened on it, with the same exception class
    // as a missing file.
    EXPECT_EQ(raised([&] { region_cube()->ImportData(dir.string(), 1); }).cls, "EFOpenError");
}

TEST_F(TextFiles, BadImportLeavesAnActiveCubeAsItWas) {
    auto cube = region_cube();
    cube->ImportData(write("good.csv", "Region;Amount\nNorth;1\nSouth;2\n"), 1);
    // City is no field of the cube, so the header is refused; the total of 1 + 2 from the first
    // import must still stand.
    EXPECT_EQ(raised([&] { cube->ImportData(write("bad.csv", "Region;City\nNorth;X\n"), 1); }).code, 109);
    ASSERT_TRUE(cube->get_active());
    EXPECT_DOUBLE_EQ(total(cube.get(), "Amount"), 3.0);
}

TEST_F(TextFiles, SecondImportAppends) {
    auto cube = region_cube();
    // The cursor keeps one engine dataset over several import_text calls. The first call fixes its
    // columns and their order, and later files must match both.
    TQuorvelDataCursor cursor(cube.get());
    cursor.import_text(write("a.csv", "Region;Amount\nNorth;1\n"), 1);
    cursor.import_text(write("b.csv", "Region;Amount\nSouth;2\nEast;4\n"), 1);
    EXPECT_EQ(cursor.record_count(), 3);
    // Columns in another order than the dataset's would land in the wrong fields.
    EXPECT_EQ(raised([&] { cursor.import_text(write("c.csv", "Amount;Region\n8;West\n"), 1); }).code, 109);
    // Without a header the cursor's own field order, Region then Amount, is compared with the
    // first file's columns, and it agrees.
    cursor.import_text(write("d.csv", "West;8\n"), 0);
    cube->OpenCursor(&cursor);
    // 1 + 2 + 4 + 8: a record lost or taken twice would change the sum, as would the refused
    // file's West;8.
    EXPECT_DOUBLE_EQ(total(cube.get(), "Amount"), 15.0);
}

TEST_F(TextFiles, ExportFlags) {
    auto cube = sales_design();
    const std::string path = (dir / "out.csv").string();
    // An inactive cube must be refused before the output file is created, as the next check shows.
    EXPECT_EQ(raised([&] { cube->ExportData(path, 1); }),
              (Raised{"EOLAPStateError", 94, "Cannot perform operation on inactive cube."}));
    EXPECT_FALSE(fs::exists(path));

    testing::open_sales(cube.get());
    struct Case {
        unsigned flags;
        std::string header; // empty: no header line
    };
    // Bit 0 asks for the header; adding 0x10000 writes the dimensions' own names, Area, in place
    // of their source columns, Region.
    const Case cases[] = {
        {0, ""},
        {1, "Region;Day;YEAR_Day;Amount;Qty;Rows"},
        {0x10001, "Area;Day;YEAR_Day;Amount;Qty;Rows"},
    };
    for (const Case& c : cases) {
        cube->ExportData(path, c.flags);
        const std::vector<std::string> lines = sorted_lines(read(path));
        // The sales data gives four records, and a header adds a fifth line.
        ASSERT_EQ(lines.size(), c.header.empty() ? 4u : 5u) << c.flags;
        // With no header expected this counts empty lines, so it also shows that no blank line is
        // written in its place.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), c.header), c.header.empty() ? 0 : 1) << c.flags;
        // Both headers sort before South, so the last line is a record whichever flags were used.
        // The search is limited to position 0 and thus tests the start of the line.
        EXPECT_EQ(lines.back().rfind("South;2004-01-05", 0), 0u) << lines.back();
    }
    EXPECT_EQ(
        raised([&] { cube->ExportData(path, 2); }),
        (Raised{"EOLAPValueError", 22, "Invalid value '2' of parameter 'ExportType' in method ExportData."}));
    // The value is reported whole, with the name flag still in it: 0x10002 is 65538.
    EXPECT_EQ(raised([&] { cube->ExportData(path, 0x10002); }).message,
              "Invalid value '65538' of parameter 'ExportType' in method ExportData.");
}

// Two dimensions read from Region must give one column. Written twice, the name would be kept once
// by the reading side, and the values after it would shift by one field, as the "name twice"
// import shows.
TEST_F(TextFiles, SharedSourceNameIsOneColumn) {
    auto cube = sales_design();
    cube->Dims()->Add("Area2", oft_String)->set_sourcename("Region");
    testing::open_sales(cube.get());
    EXPECT_EQ(join_header(cube->ExportColumnNames(true), ';'), "Region;Day;YEAR_Day;Amount;Qty;Rows");
}

TEST_F(TextFiles, ExportImportRoundTrip) {
    auto source = sales_design();
    testing::open_sales(source.get());
    const std::string first = (dir / "first.csv").string(), second = (dir / "second.csv").string();
    source->ExportData(first, 1);

    auto copy = sales_design();
    // The file carries a YEAR_Day column, since the export writes derived dimensions too; the
    // import has to accept it without treating it as a base field.
    copy->ImportData(first, 1);
    ASSERT_TRUE(copy->get_active());
    EXPECT_EQ(copy->Dims()->Count(), 3); // the derived dimension is derived again, not added twice
    EXPECT_EQ(copy->get_datapoint_count(), source->get_datapoint_count());
    for (const char* fact : {"Amount", "Qty", "Rows"})
        EXPECT_DOUBLE_EQ(total(copy.get(), fact), total(source.get(), fact)) << fact;
    copy->ExportData(second, 1);
    EXPECT_EQ(sorted_lines(read(second)), sorted_lines(read(first)));
}

// Record counts no base fact stands for (a cube of the old layout has them)
// come back as they were written; without that column the cube has none.
TEST_F(TextFiles, RecordCountsOfTheEngineReadBack) {
    auto cube = region_cube();
    // The count column stands first in this file but last in the export, so it is found by its
    // name and not by its place.
    cube->ImportData(write("in.csv", "$reccount;Region;Amount\n3;North;1\n1;South;2\n"), 1);
    const std::string out = (dir / "out.csv").string();
    cube->ExportData(out, 1);
    EXPECT_EQ(sorted_lines(read(out)),
              (std::vector<std::string>{"North;1;3", "Region;Amount;$reccount", "South;2;1"}));
    // The same cube is imported into again: neither the old records nor their counts may survive,
    // and the export must drop the $reccount column.
    cube->ImportData(write("in.csv", "Region;Amount\nNorth;1\n"), 1);
    cube->ExportData(out, 1);
    EXPECT_EQ(read(out), "Region;Amount\nNorth;1\n");
}

TEST_F(TextFiles, FactsReadBackBitForBit) {
    // The largest and smallest magnitudes, sums and quotients with no short decimal form, and a
    // negative zero, whose sign an ordinary comparison would not notice.
    const double values[] = {DBL_MAX, -DBL_MAX, std::numeric_limits<double>::denorm_min(), DBL_MIN, 0.1 + 0.2,
                             -0.0,    1.0 / 3};
    std::string text = "Region;Amount\n";
    for (size_t i = 0; i < std::size(values); ++i) {
        // to_chars writes the shortest text that reads back as the same double, but no terminator;
        // the range ends one byte early to leave room for it.
        char number[64];
        *std::to_chars(number, number + sizeof number - 1, values[i]).ptr = '\0';
        text += "r" + std::to_string(i) + ";" + number + "\n";
    }
    auto cube = region_cube();
    cube->ImportData(write("in.csv", text), 1);
    const std::string exported = (dir / "out.csv").string();
    cube->ExportData(exported, 1);
    // The line feed before r0 holds only because a header line precedes the first record.
    EXPECT_NE(read(exported).find("\nr0;1.7976931348623157e+308\n"), std::string::npos) << read(exported);

    auto copy = region_cube();
    copy->ImportData(exported, 1);
    // Compares the bytes of the doubles, because == treats -0.0 and 0.0 as equal. Column 0 is
    // Amount, the cube's only fact. The result is not sorted, so the records must also keep the
    // order of the file.
    const auto bits = [](TQuorvelCube* c) {
        const PXOLAP::HyperCube* engine = c->cube_ptr().cube();
        std::vector<uint64_t> out(engine->record_count());
        std::memcpy(out.data(), engine->fact_matrix.column(0), out.size() * sizeof(double));
        return out;
    };
    std::vector<uint64_t> expected(std::size(values));
    std::memcpy(expected.data(), values, sizeof values);
    // Checks the first import by itself, so that a failure of the next comparison points to the
    // export or the second import.
    EXPECT_EQ(bits(cube.get()), expected);
    EXPECT_EQ(bits(copy.get()), expected);
}

TEST_F(TextFiles, FailedExportKeepsThePreviousFile) {
    using Item = osk::SLayout::Item;
    // Built through the engine because a text import gives its text columns a width of 255, too
    // narrow for a value that makes a line too long.
    const osk::SType type =
        testing::make_type({Item(osk::st_char, 9000, 0, "Region"), Item(osk::st_double, 0, 0, "Amount")});
    std::vector<testing::Row> rows;
    rows.emplace_back(type);
    // 8500 characters in one field exceed the line limit of 8191, so the export fails at the
    // record, after its short header has passed.
    rows.back().text("Region", std::string(8500, 'n').c_str()).set("Amount", 1.0);
    auto cube = region_cube();
    TQuorvelCube::CubePtr engine = testing::engine_cube(type, rows, {"Amount"});
    cube->set_datacube(engine, false);

    const std::string path = write("out.csv", "previous");
    EXPECT_EQ(raised([&] { cube->ExportData(path, 1); }).code, 116);
    EXPECT_EQ(read(path), "previous");
    // out.csv must be the only entry in the directory: a failed export may leave no partial or
    // temporary file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

} // namespace
} // namespace Quorvelcube
