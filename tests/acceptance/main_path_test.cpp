// The main path of a run as a scheduler drives it: what reaches the cube
// files, how they are named, the result code, texts and their character
// set, SQL texts, XML series, local tables, templates behind URLs, the
// command line and the run log. Every case runs the real program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>

#include "components/foundation/quorvel_enums.h"
#include "platform/os/download_test_util.h"
#include "tests/acceptance/acceptance_support.h"

namespace fs = std::filesystem;
using namespace acceptance;

namespace {

class MainPath : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directory(out_dir()); }

    std::string path(const std::string& name) const { return dir.path() + "/" + name; }
    std::string out_dir() const { return path("out"); }
    std::string out(const std::string& name) const { return out_dir() + "/" + name; }
    void write_template() { WriteTemplate(path("template.cube")); }

    // Runs the program on `text` as rules.xml in the scratch folder, with
    // its log in run.log (read into `log`); `before` goes in front of the
    // program (an environment for it).
    RunResult run_text(const std::string& text, std::vector<std::string> args = {},
                       std::vector<std::string> before = {}) {
        write_file(path("rules.xml"), text);
        fs::remove(path("run.log"));
        args.insert(args.begin(), {"-l", path("run.log")});
        args.push_back("rules.xml");
        std::string exe = kExe;
        if (!before.empty()) {
            exe = before.front();
            before.erase(before.begin());
            before.push_back(kExe);
            args.insert(args.begin(), before.begin(), before.end());
        }
        RunResult r = app_test::run_program(exe, args, dir.path());
        log = read_file(path("run.log"));
        return r;
    }
    RunResult run(const Rules& rules, std::vector<std::string> args = {}) {
        return run_text(rules.text(), std::move(args));
    }

    // A rule file over the SQLite sales database.
    Rules sql_rules(const std::string& sql) const {
        Rules r;
        r.sources = sql_source(db.connection());
        r.query = sql_query(sql);
        return r;
    }

    // A rule file over the local tables in the folder "tables": the detail
    // query reads sales, and a master query its regions.
    Rules local_region_rules() const {
        Rules r;
        r.sources =
            "<DataSource code=\"t\"><Type>localtable</Type><Path>" + path("tables") + "</Path></DataSource>";
        r.query = sql_query(kSelect + "sales", "t");
        r.masters = master("SELECT DISTINCT REGION FROM sales", "REGION", "REGION", "", "t");
        return r;
    }

    // The cube file holds the rows of the database that `where` picks.
    void expect_rows(const std::string& file, const std::string& where) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(fs::exists(out(file))) << log;
        const CubeTotals got = ReadCubeTotals(out(file));
        const CubeTotals want = db.group(where);
        EXPECT_GT(want.records, 0);
        EXPECT_EQ(got.records, want.records);
        EXPECT_EQ(got.quantity, want.quantity);
        EXPECT_NEAR(got.amount, want.amount, 1e-9 * std::fabs(want.amount));
    }

    void clear_out() {
        for (const auto& f : fs::directory_iterator(out_dir())) fs::remove_all(f.path());
    }

    vcl_test::TempDir dir;
    SalesDatabase db{false, dir.path()};
    std::string log;
};

// ---- data kept or lost ----

// The template's slice hides a value and has no view: every cube file, read
// back from disk, hides it again.
TEST_F(MainPath, TemplateSliceFilterReachesEveryCubeFile) {
    WriteTemplate(path("template.cube"), "hide PRODUCT Product A");
    ASSERT_EQ(FilteredOutValues(path("template.cube"))["PRODUCT"], std::vector<std::string>{"Product A"});
    Rules r = sql_rules(kSelect + db.table("SALES"));
    r.masters = master("SELECT REGION FROM " + db.table("REGIONS"), "REGION", "REGION");
    ASSERT_EQ(run(r).exit, 0) << log;
    for (const char* region : kRegions) {
        const std::string file = std::string("sales_") + region + ".cube";
        EXPECT_EQ(FilteredOutValues(out(file)),
                  (std::map<std::string, std::vector<std::string>>{{"PRODUCT", {"Product A"}}}))
            << file;
        expect_rows(file, std::string("REGION = ") + quoted(region));
    }
}

// A cube file of the program exported as text and imported again into a
// design, the template or that cube file itself: the slice hides the same
// value, so the grid report is the program's own.
TEST_F(MainPath, CubeTextImportKeepsTheSliceFilter) {
    WriteTemplate(path("template.cube"), "hide PRODUCT Product A");
    ASSERT_EQ(run(sql_rules(kSelect + db.table("SALES"))).exit, 0) << log;
    const auto tool = [&](const char* exe, std::vector<std::string> args) {
        const RunResult r = app_test::run_program(exe, args, dir.path());
        EXPECT_EQ(r.exit, 0) << exe << ": " << r.err;
        return r;
    };
    tool(GRIDEXPORT_EXE, {out("sales.cube"), "csv", path("program.csv")});
    const std::string report = read_file(path("program.csv"));
    ASSERT_EQ(report.find("Product A"), std::string::npos) << report;
    ASSERT_NE(report.find("Product B"), std::string::npos) << report;

    tool(CUBECSV_EXE, {"export", out("sales.cube"), path("sales.csv"), "--header"});
    for (const std::string& design : {path("template.cube"), out("sales.cube")}) {
        SCOPED_TRACE(design);
        fs::remove(path("again.cube"));
        tool(CUBECSV_EXE, {"import", path("sales.csv"), "--design", design, path("again.cube")});
        EXPECT_EQ(FilteredOutValues(path("again.cube")),
                  (std::map<std::string, std::vector<std::string>>{{"PRODUCT", {"Product A"}}}));
        tool(GRIDEXPORT_EXE, {path("again.cube"), "csv", path("again.csv")});
        EXPECT_EQ(read_file(path("again.csv")), report);
    }
}

// A number dimension that a run read from SQLite's 64-bit integers holds
// doubles, its NULL among them: the cube's text imports onto the template
// whose column is an integer, the NULL becoming that column's own.
TEST_F(MainPath, CubeTextOfDoublesImportsOntoAnIntegerColumn) {
    WriteTemplateDesign(path("template.cube"), "dimension REGION string\ndimension QUANTITY integer\n"
                                               "basefact AMOUNT sum\nslice Sales\n  rows REGION\n"
                                               "  columns QUANTITY\n");
    db.execute("INSERT INTO " + db.table("SALES") +
               " VALUES ('North', 'Product A', 'Retail', '2024-01-05', NULL, 7)");
    ASSERT_EQ(run(sql_rules(kSelect + db.table("SALES"))).exit, 0) << log;
    // Each step reads what the one before wrote: a failed one ends the test.
    const auto tool = [&](std::vector<std::string> args) -> ::testing::AssertionResult {
        const RunResult r = app_test::run_program(CUBECSV_EXE, args, dir.path());
        if (r.exit == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "cubecsv " << args[0] << " ended with " << r.exit << ": " << r.err;
    };
    ASSERT_TRUE(tool({"export", out("sales.cube"), path("run.csv"), "--header"}));
    std::string exported = read_file(path("run.csv"));
    const std::string null_double = "2.2250738585072014e-308";
    ASSERT_EQ(count_of(exported, ";" + null_double + ";"), 1u) << exported;
    ASSERT_TRUE(tool({"import", path("run.csv"), "--design", path("template.cube"), path("again.cube")}));
    ASSERT_TRUE(tool({"export", path("again.cube"), path("again.csv"), "--header"}));
    // The same records, the NULL written as the integer column's.
    exported.replace(exported.find(null_double), null_double.size(), "2147483647");
    // The header, then the records in order.
    const auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        if (!out.empty()) std::sort(out.begin() + 1, out.end());
        return out;
    };
    EXPECT_EQ(lines(read_file(path("again.csv"))), lines(exported));
}

// Keys whose file names meet: the first file keeps its rows, the others fail
// with 500 naming both keys; a '/' becomes '-' like any other character a
// name cannot hold.
TEST_F(MainPath, MasterValuesThatGiveOneFileName) {
    write_template();
    db.execute("CREATE TABLE " + db.table("NAMES") + " (NAME varchar(40))");
    const char* const names[] = {"South/East", "a.b", "a-b", "a/b"};
    for (const char* name : names) {
        db.execute("INSERT INTO " + db.table("NAMES") + " VALUES (" + quoted(name) + ")");
        db.execute("INSERT INTO " + db.table("SALES") + " VALUES (" + quoted(name) +
                   ", 'Product A', 'Retail', '2024-01-05', " + std::to_string(std::strlen(name)) + ", 10)");
    }
    Rules r = sql_rules(kSelect + db.table("SALES"));
    r.masters = master("SELECT NAME FROM " + db.table("NAMES"), "NAME", "REGION");
    EXPECT_EQ(run(r).exit, 244) << log;
    EXPECT_EQ(files_in(out_dir()), (std::vector<std::string>{"sales_South-East.cube", "sales_a-b.cube"}));
    expect_rows("sales_a-b.cube", "REGION = 'a-b'");
    expect_rows("sales_South-East.cube", "REGION = 'South/East'");
    for (const char* other : {"a.b", "a/b"})
        EXPECT_EQ(
            count_of(
                log,
                std::string("#500 Error generating cube: master values '") + other +
                    "' give the file \"out/sales_a-b.cube\", which this run wrote for master values 'a-b'\n"),
            1u)
            << log;
}

// A lost cube outranks an empty one, whichever comes first.
TEST_F(MainPath, FailedSaveAfterAnEmptyCombination) {
    write_template();
    Rules r = sql_rules(kSelect + db.table("SALES") + " WHERE NOT (REGION = 'East')");
    r.masters = master("SELECT REGION FROM " + db.table("REGIONS"), "REGION", "REGION");
    fs::create_directory(out("sales_North.cube")); // East is empty, North cannot be saved
    EXPECT_EQ(run(r).exit, 244) << log;
    EXPECT_EQ(count_of(log, "\t\t#200 No data in Detail query: "), 1u) << log;
    EXPECT_EQ(count_of(log, "#500 Error generating cube: "), 1u) << log;
    expect_rows("sales_South.cube", "REGION = 'South'");
    EXPECT_TRUE(fs::is_directory(out("sales_North.cube")));
}

// Time stamps whose numbers overflow their fields, or that an offset carries
// beyond the next day, reach the cube as null dates, never as other dates.
TEST_F(MainPath, TimeStampsBeyondTheirFields) {
    write_template();
    const std::string stamps = db.table("STAMPS");
    db.execute("CREATE TABLE " + stamps +
               " (REGION varchar(40), PRODUCT varchar(20), CHANNEL varchar(20), SALE_DATE timestamp, "
               "QUANTITY integer, AMOUNT double precision)");
    db.execute("INSERT INTO " + stamps +
               " VALUES ('North', 'Product A', 'Retail', '2024-01-01 99999999:00:00.5+01:00', 1, 1), "
               "('North', 'Product A', 'Retail', '2024-01-01 10:00:00.5+99999999:00', 2, 2), "
               "('North', 'Product A', 'Retail', '2024-01-23936000 10:00:00.5+00:00', 4, 4), "
               "('North', 'Product A', 'Retail', '2024-01-01 00:30:00.5+01:00', 8, 8)");
    ASSERT_EQ(run(sql_rules(kSelect + stamps)).exit, 0) << log;
    const CubeTotals got = ReadCubeTotals(out("sales.cube"));
    EXPECT_EQ(got.quantity, 15);
    EXPECT_EQ(got.values.at("SALE_DATE"),
              (std::map<std::string, int>{{"1899-12-30", 1}, {"2023-12-31 23:30:00", 1}}));
}

// ---- texts ----

// Without an "encoding" attribute texts stay in the process's code set; a
// declared set that cannot hold a text is an error naming its element.
TEST_F(MainPath, RuleFileTextsAndTheirCharacterSet) {
    write_template();
    db.execute("INSERT INTO " + db.table("SALES") +
               " VALUES ('S\xC3\xBC\x64', 'Product A', 'Retail', '2024-01-05', 3, 7.5)");
    Rules r = sql_rules(kSelect + db.table("SALES"));
    r.parameters = "<Parameters><Parameter code=\"region\"><Field>REGION</Field><Operator>=</Operator>"
                   "<Value>'S\xC3\xBC\x64'</Value></Parameter></Parameters>";
    r.dest = "out/Z\xC3\xBCrich.cube";
    std::string text = r.text();
    const std::string declared = " encoding=\"utf-8\"";
    text.erase(text.find(declared), declared.size());
    ASSERT_EQ(run_text(text, {}, {"/usr/bin/env", "LC_ALL=C.UTF-8"}).exit, 0) << log;
    expect_rows("Z\xC3\xBCrich.cube", "REGION = 'S\xC3\xBC\x64'");

    clear_out();
    r.query = sql_query(kSelect + db.table("SALES") + " WHERE NOT (PRODUCT = '\xE2\x82\xAC')");
    text = r.text();
    text.replace(text.find(declared), declared.size(), " encoding=\"iso-8859-1\"");
    EXPECT_EQ(run_text(text, {}, {"/usr/bin/env", "LC_ALL=C.UTF-8"}).exit, 44) << log;
    EXPECT_EQ(count_of(log,
                       "\t#300 Application Error: TFException: The text of tag \"SQL\" cannot be written "
                       "in the character set \"iso-8859-1\"\n"),
              1u)
        << log;
    EXPECT_TRUE(files_in(out_dir()).empty());
}

// A condition goes before the ';' that ends the SQL, in both modes.
TEST_F(MainPath, SqlEndingInASemicolon) {
    write_template();
    for (const char* mode : {"", "<Mode>SubQuery</Mode>"}) {
        SCOPED_TRACE(mode);
        clear_out();
        Rules r = sql_rules(kSelect + db.table("SALES") + " /* all sales */ ;\n");
        r.parameters = "<Parameters><Parameter code=\"c\"><Field>CHANNEL</Field><Operator>=</Operator>"
                       "<Value>'Retail'</Value></Parameter></Parameters>";
        r.masters =
            std::string(mode) + master("SELECT REGION FROM " + db.table("REGIONS") + ";", "REGION", "REGION");
        EXPECT_EQ(run(r).exit, 0) << log;
        for (const char* region : kRegions)
            expect_rows(std::string("sales_") + region + ".cube",
                        "REGION = " + quoted(region) + " AND CHANNEL = 'Retail'");
    }
}

// ---- sources ----

// A series without input fails like a missing file; a series reads the same
// whatever order its folder lists the files in.
TEST_F(MainPath, XmlSeries) {
    write_template();
    Rules r;
    r.sources = sql_source(db.connection()) + "<DataSource code=\"x\"><Type>xml</Type><Path>" +
                path("none-*.xml") + "</Path></DataSource>";
    r.query = "<Query><DataSource>x</DataSource></Query>";
    r.masters = master("SELECT REGION FROM " + db.table("REGIONS"), "REGION", "REGION");
    EXPECT_EQ(run(r).exit, 244) << log;
    EXPECT_EQ(count_of(log, "#500 Error generating cube: EFOpenError: No file matches \"" +
                                path("none-*.xml") + "\"\n"),
              3u)
        << log;
    EXPECT_TRUE(files_in(out_dir()).empty());

    // The first file defines the fields: part-1 has them all, part-2 lacks
    // AMOUNT. The two folders list their files in opposite orders.
    auto write_part = [&](const std::string& folder, int part) {
        const std::string file = path(folder + "/part-" + std::to_string(part) + ".xml");
        write_sales_xml(file, [&](int i, const Sale&) { return (i < 60) == (part == 1); });
        if (part == 2) {
            std::string text = read_file(file);
            text.erase(text.find("<Field name=\"AMOUNT\""),
                       std::string("<Field name=\"AMOUNT\" type=\"Float\"/>").size());
            write_file(file, text);
        }
    };
    fs::create_directory(path("up"));
    fs::create_directory(path("down"));
    write_part("up", 1);
    write_part("up", 2);
    write_part("down", 2);
    write_part("down", 1);
    std::map<std::string, CubeTotals> first;
    for (const char* folder : {"up", "down"}) {
        SCOPED_TRACE(folder);
        clear_out();
        Rules each = r;
        each.sources.replace(each.sources.find(path("none-*.xml")), path("none-*.xml").size(),
                             path(std::string(folder) + "/part-*.xml"));
        EXPECT_EQ(run(each).exit, 0) << log;
        for (const char* region : kRegions) {
            const std::string file = std::string("sales_") + region + ".cube";
            ASSERT_TRUE(fs::exists(out(file))) << log;
            const CubeTotals got = ReadCubeTotals(out(file));
            if (first.count(file) == 0) {
                first[file] = got;
                continue;
            }
            EXPECT_EQ(got.records, first[file].records);
            EXPECT_EQ(got.quantity, first[file].quantity);
            EXPECT_EQ(got.amount, first[file].amount);
            EXPECT_EQ(got.values, first[file].values);
        }
    }
}

// Local tables keep codes as they are written.
TEST_F(MainPath, LocalTableCodes) {
    write_template();
    fs::create_directory(path("tables"));
    write_file(path("tables/sales.csv"), "REGION,PRODUCT,CHANNEL,SALE_DATE,QUANTITY,AMOUNT\n"
                                         "007,Product A,Retail,2024-01-05,1,2.5\n"
                                         "010,Product A,Retail,2024-01-06,2,3.5\n"
                                         "12345678901234567890,Product B,Retail,2024-01-07,4,1.25\n");
    EXPECT_EQ(run(local_region_rules()).exit, 0) << log;
    EXPECT_EQ(files_in(out_dir()), (std::vector<std::string>{"sales_007.cube", "sales_010.cube",
                                                             "sales_12345678901234567890.cube"}));
    const CubeTotals seven = ReadCubeTotals(out("sales_007.cube"));
    EXPECT_EQ(seven.records, 1);
    EXPECT_EQ(seven.amount, 2.5);
    EXPECT_EQ(seven.values.at("REGION"), (std::map<std::string, int>{{"007", 1}}));
    EXPECT_EQ(ReadCubeTotals(out("sales_12345678901234567890.cube")).values.at("REGION"),
              (std::map<std::string, int>{{"12345678901234567890", 1}}));
}

// A local table's column is a date column only when every date exists, a
// number column only when no value is a code that a number would change
// (a leading zero, '+', an exponent, more than 15 digits); else its values
// arrive as the texts a CSV reader sees, and a column without values keeps
// a text dimension text.
TEST_F(MainPath, LocalTableColumnsKeepTheirTexts) {
    write_template();
    const struct {
        const char* name;
        std::vector<std::string> regions;
    } cases[] = {
        {"dates", {"2023-02-30", "2023-02-29", "2024-04-31", "2024-02-29"}},
        {"times", {"2023-02-29 10:00:00", "2024-02-29 10:00:00"}},
        {"codes", {"007", "+5", "1e5", "1234567890123456", "2.50"}},
        {"empty", {"", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear_out();
        fs::remove_all(path("tables"));
        fs::create_directory(path("tables"));
        std::string csv = "REGION,PRODUCT,CHANNEL,SALE_DATE,QUANTITY,AMOUNT\n";
        std::map<std::string, int> want;
        for (const std::string& region : c.regions) {
            csv += region + ",Product A,Retail,2024-01-05,1,2.5\n";
            want[region] = 1;
        }
        write_file(path("tables/sales.csv"), csv);
        Rules r;
        r.sources =
            "<DataSource code=\"t\"><Type>localtable</Type><Path>" + path("tables") + "</Path></DataSource>";
        r.query = sql_query(kSelect + "sales", "t");
        ASSERT_EQ(run(r).exit, 0) << log;
        const CubeTotals got = ReadCubeTotals(out("sales.cube"));
        EXPECT_EQ(got.quantity, double(c.regions.size()));
        EXPECT_EQ(got.values.at("REGION"), want);
        EXPECT_EQ(got.types.at("REGION"), Quorvelenums::oft_String);
    }
}

// A field holding a NUL byte or bytes that are not text of the process's
// code set fails the run, naming the file, line and column.
TEST_F(MainPath, LocalTableBytesThatAreNoText) {
    write_template();
    const std::pair<std::string, std::string> cases[] = {
        {std::string("North,Product A,Retail,2024-01-05,1,2\nSouth,a") + '\0' + "b,Retail,2024-01-05,1,2\n",
         "line 3, column 2 (\"PRODUCT\") holds a NUL byte"},
        // Windows-1252 "Caf\xE9" on a quoted field's second line.
        {"North,Product A,Retail,2024-01-05,1,2\n\"Le\nCaf\xE9\",Product A,Retail,2024-01-05,1,2\n",
         "line 4, column 1 (\"REGION\") holds the byte 0xE9, which is not text of the code set UTF-8"},
    };
    for (const auto& [rows, message] : cases) {
        SCOPED_TRACE(message);
        fs::remove_all(path("tables"));
        fs::create_directory(path("tables"));
        write_file(path("tables/sales.csv"), "REGION,PRODUCT,CHANNEL,SALE_DATE,QUANTITY,AMOUNT\n" + rows);
        Rules r;
        r.sources =
            "<DataSource code=\"t\"><Type>localtable</Type><Path>" + path("tables") + "</Path></DataSource>";
        r.query = sql_query(kSelect + "sales", "t");
        EXPECT_EQ(run(r).exit, 244) << log;
        EXPECT_EQ(count_of(log, "\tLeft out of the local tables: CSV file \"sales.csv\": " + message + "\n"),
                  1u)
            << log;
        EXPECT_EQ(count_of(log, "#500 Error generating cube: EDBEngineError: CSV file \"sales.csv\": " +
                                    message + "\n"),
                  1u)
            << log;
        EXPECT_TRUE(files_in(out_dir()).empty());
    }
}

// A spreadsheet's CSV export carries the empty columns right of its data as
// columns without a name or a value: they are no columns of the table, and
// the cube holds what Python's csv module reads of the file. A nameless
// column that holds a value fails the queries over its file, naming the
// file, the line and the column.
TEST_F(MainPath, LocalTableSpreadsheetColumnsWithoutNames) {
    write_template();
    fs::create_directory(path("tables"));
    const std::string header = "REGION,PRODUCT,CHANNEL,SALE_DATE,QUANTITY,AMOUNT,,\r\n";
    const std::string rows = "Nord,Product A,Retail,2024-01-05,1,1.5,,\r\n"
                             "South,Product B,Retail,2024-01-06,2,2.25,,\r\n";
    write_file(path("tables/sales.csv"), header + rows);
    Rules r;
    r.sources =
        "<DataSource code=\"t\"><Type>localtable</Type><Path>" + path("tables") + "</Path></DataSource>";
    r.query = sql_query(kSelect + "sales", "t");
    ASSERT_EQ(run(r).exit, 0) << log;
    const RunResult python = app_test::run_program(
        "/usr/bin/python3",
        {"-c",
         "import csv, sys\n"
         "rows = list(csv.DictReader(open(sys.argv[1], newline='')))\n"
         "print(len(rows), sum(float(r['QUANTITY']) for r in rows), sum(float(r['AMOUNT']) for r in rows))",
         path("tables/sales.csv")},
        dir.path());
    ASSERT_EQ(python.exit, 0) << python.err;
    const CubeTotals got = ReadCubeTotals(out("sales.cube"));
    std::istringstream want(python.out);
    int64_t records = 0;
    double quantity = 0, amount = 0;
    want >> records >> quantity >> amount;
    EXPECT_EQ(got.records, records);
    EXPECT_EQ(got.quantity, quantity);
    EXPECT_EQ(got.amount, amount);
    EXPECT_EQ(got.values.at("REGION"), (std::map<std::string, int>{{"Nord", 1}, {"South", 1}}));

    clear_out();
    write_file(path("tables/sales.csv"), header + rows + "East,Product C,Retail,2024-01-07,3,1,,x\r\n");
    EXPECT_EQ(run(r).exit, 244) << log;
    EXPECT_EQ(count_of(log,
                       "#500 Error generating cube: EDBEngineError: CSV file \"sales.csv\": line 4, column 8 "
                       "holds \"x\", but the column has no name\n"),
              1u)
        << log;
    EXPECT_TRUE(files_in(out_dir()).empty());
}

// A spreadsheet's CSV export: blanks kept around a heading, and a line of
// separators for each row below the data that was once used or formatted,
// and for an empty row between records. Such lines are no records: the
// master query finds the file's regions only, each cube holds its region's
// lines, and the log says how many lines the file had of them, once though
// the detail and the master query each load the folder.
TEST_F(MainPath, LocalTableSpreadsheetRowsWithoutValues) {
    write_template();
    fs::create_directory(path("tables"));
    write_file(path("tables/sales.csv"), "REGION,PRODUCT,CHANNEL,SALE_DATE,QUANTITY,AMOUNT \r\n"
                                         "North,Product A,Retail,2024-01-05,1,2.5\r\n"
                                         "South,Product B,Retail,2024-01-06,2,4\r\n"
                                         ",,,,,\r\n"
                                         "North,Product B,Online,2024-01-07,3,1.25\r\n"
                                         ",,,,,\r\n,,,,,\r\n,,,,,\r\n");
    ASSERT_EQ(run(local_region_rules()).exit, 0) << log;
    EXPECT_EQ(files_in(out_dir()), (std::vector<std::string>{"sales_North.cube", "sales_South.cube"}));
    const CubeTotals north = ReadCubeTotals(out("sales_North.cube"));
    EXPECT_EQ(north.records, 2);
    EXPECT_EQ(north.quantity, 4);
    EXPECT_EQ(north.amount, 3.75);
    const CubeTotals south = ReadCubeTotals(out("sales_South.cube"));
    EXPECT_EQ(south.records, 1);
    EXPECT_EQ(south.amount, 4);
    EXPECT_EQ(count_of(log,
                       "\tPassed over in the local tables: CSV file \"sales.csv\": 4 lines whose fields are "
                       "all empty or blank (the first is line 4)\n"),
              1u)
        << log;
}

// A CSV file as Python's csv module writes it on Windows: its CR LF line
// ends go through a text-mode stream, which writes each LF as CR LF, so
// records end in CR CR LF and a value's line break is CR LF; lines of a
// blank and of a tab stand between its records. The cube holds the records
// Python's csv reads of the file, less the lines whose fields are all blank,
// and the log counts those.
TEST_F(MainPath, LocalTableFileWrittenByPythonOnWindows) {
    write_template();
    fs::create_directory(path("tables"));
    const RunResult python = app_test::run_program(
        "/usr/bin/python3",
        {"-c",
         "import csv, sys\n"
         "with open(sys.argv[1], 'w', newline='\\r\\n') as f:\n"
         "    w = csv.writer(f)\n"
         "    w.writerow(['REGION', 'PRODUCT', 'CHANNEL', 'SALE_DATE', 'QUANTITY', 'AMOUNT'])\n"
         "    w.writerow(['North', 'Product A', 'Retail', '2024-01-05', 1, 2.5])\n"
         "    f.write(' \\n')\n"
         "    w.writerow(['South', 'Big\\nBox', 'Retail', '2024-01-06', 2, 4])\n"
         "    f.write('\\t\\n')\n"
         "    w.writerow(['East, upper', 'Product B', 'Online', '2024-01-07', 3, 1.25])\n"
         "rows = [r for r in csv.reader(open(sys.argv[1], newline='')) if any(f.strip(' \\t') for f in "
         "r)][1:]\n"
         "print(len(rows), sum(float(r[4]) for r in rows), sum(float(r[5]) for r in rows))\n"
         "for c in (0, 1):\n"
         "    for v in sorted(set(r[c] for r in rows)): print(c, v.encode().hex())\n",
         path("tables/sales.csv")},
        dir.path());
    ASSERT_EQ(python.exit, 0) << python.err;
    ASSERT_NE(read_file(path("tables/sales.csv")).find("2.5\r\r\n \r\nSouth,\"Big\r\nBox\""),
              std::string::npos);
    Rules r;
    r.sources =
        "<DataSource code=\"t\"><Type>localtable</Type><Path>" + path("tables") + "</Path></DataSource>";
    r.query = sql_query(kSelect + "sales", "t");
    ASSERT_EQ(run(r).exit, 0) << log;

    std::istringstream want(python.out);
    CubeTotals expected;
    want >> expected.records >> expected.quantity >> expected.amount;
    for (std::string column, hex; want >> column >> hex;) {
        std::string value;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            value += char(std::stoi(hex.substr(i, 2), nullptr, 16));
        ++expected.values[column == "0" ? "REGION" : "PRODUCT"][value];
    }
    const CubeTotals got = ReadCubeTotals(out("sales.cube"));
    EXPECT_EQ(got.records, expected.records);
    EXPECT_EQ(got.quantity, expected.quantity);
    EXPECT_EQ(got.amount, expected.amount);
    EXPECT_EQ(got.values.at("REGION"), expected.values.at("REGION"));
    EXPECT_EQ(got.values.at("PRODUCT"), expected.values.at("PRODUCT"));
    EXPECT_EQ(count_of(log,
                       "\tPassed over in the local tables: CSV file \"sales.csv\": 2 lines whose fields are "
                       "all empty or blank (the first is line 3)\n"),
              1u)
        << log;
}

// CSV files of the folder that cannot be loaded (an old export in
// Windows-1252 separated by ';', one with the line ends of old Mac files,
// two that give one table name) and the owner file a spreadsheet writes
// beside a file it has open are left out, and the log says why, once a
// cause: a query over another table builds its cube, and one that reads a
// table left out fails with the file's own message, as a detail or a
// master query.
TEST_F(MainPath, LocalTableFilesThatCannotBeLoadedFailOnlyTheirQueries) {
    write_template();
    fs::create_directory(path("tables"));
    write_file(path("tables/sales.csv"), "REGION,PRODUCT,CHANNEL,SALE_DATE,QUANTITY,AMOUNT\n"
                                         "North,Product A,Retail,2024-01-05,1,2.5\n"
                                         "South,Product B,Wholesale,2024-01-06,2,4\n");
    write_file(path("tables/old.csv"), "REGION;PRODUCT;CHANNEL;SALE_DATE;QUANTITY;AMOUNT\n"
                                       "K\xF6ln;Product A;Retail;05.01.2024;1;2,5\n");
    write_file(path("tables/~$sales.csv"), "\x05j.doe" + std::string(48, ' ') + std::string("\0\0j\0", 4));
    write_file(path("tables/mac.csv"), "REGION,AMOUNT\rNorth,1\r");
    write_file(path("tables/plan.csv"), "REGION,AMOUNT\nNorth,1\n");
    write_file(path("tables/Plan.csv"), "REGION,AMOUNT\nNorth,2\n");
    const std::string old =
        "CSV file \"old.csv\" is separated by ';': its header line holds ';' and no ','. Save "
        "it with ',' as the separator and '.' as the decimal point (a spreadsheet writes ';' "
        "in a locale with a decimal comma)";
    const auto rules = [&](const std::string& detail, const std::string& master_table) {
        Rules r;
        r.sources =
            "<DataSource code=\"t\"><Type>localtable</Type><Path>" + path("tables") + "</Path></DataSource>";
        r.query = sql_query(kSelect + detail, "t");
        if (!master_table.empty())
            r.masters = master("SELECT DISTINCT CHANNEL FROM " + master_table, "CHANNEL", "CHANNEL", "", "t");
        return r;
    };

    ASSERT_EQ(run(rules("sales", "sales")).exit, 0) << log;
    EXPECT_EQ(files_in(out_dir()), (std::vector<std::string>{"sales_Retail.cube", "sales_Wholesale.cube"}));
    EXPECT_EQ(ReadCubeTotals(out("sales_Wholesale.cube")).amount, 4);
    EXPECT_EQ(count_of(log, "\tLeft out of the local tables: " + old + "\n"), 1u) << log;
    EXPECT_EQ(count_of(log, "\tLeft out of the local tables: CSV file \"~$sales.csv\" is the owner file of a "
                            "spreadsheet, not a table\n"),
              1u)
        << log;
    EXPECT_EQ(count_of(log,
                       "\tLeft out of the local tables: CSV file \"mac.csv\": line 1 ends in a CR alone, "
                       "the line end of old Mac files, which ends no line here: save the file with LF or "
                       "CR LF line ends\n"),
              1u)
        << log;
    EXPECT_EQ(count_of(log,
                       "\tLeft out of the local tables: Local tables \"Plan.csv\" and \"plan.csv\" give the "
                       "same table name\n"),
              1u)
        << log;

    const struct {
        const char* what;
        Rules rules;
        std::string error;
    } cases[] = {
        {"detail", rules("old", ""), "#500 Error generating cube: EDBEngineError: " + old + "\n"},
        {"detail through the view", rules("\"OLD.csv\"", ""),
         "#500 Error generating cube: EDBEngineError: " + old + "\n"},
        {"master", rules("sales", "old"), "#500 System Error:\" EDBEngineError, '" + old + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clear_out();
        EXPECT_EQ(run(c.rules).exit, 244) << log;
        EXPECT_EQ(count_of(log, c.error), 1u) << log;
        EXPECT_TRUE(files_in(out_dir()).empty());
    }
}

// A template behind a URL loads through the download cache; its user name
// and password appear nowhere.
TEST_F(MainPath, TemplateFromAUrl) {
    write_template();
    const std::string templ = read_file(path("template.cube"));
    write_sales_xml(path("r.xml"), [](int, const Sale&) { return true; });
    const std::string xml = read_file(path("r.xml"));
    // "reader:s3cret-pw" and "ann@corp.com:s3cret-pw" in base64
    const std::string reader = "Authorization: Basic cmVhZGVyOnMzY3JldC1wdw==";
    const std::string ann = "Authorization: Basic YW5uQGNvcnAuY29tOnMzY3JldC1wdw==";
    download_test::LoopbackHttpServer server([&](const std::string& at, const std::string& request) {
        using Response = download_test::LoopbackHttpServer::Response;
        if (at == "/remote.php/dav/files/ann@corp.com/r.xml")
            return request.find(ann) == std::string::npos ? Response(401) : Response(200, xml);
        if (request.find(reader) == std::string::npos) return Response(401);
        return at == "/t.cube" || at == "/reports/sales@2024/t.cube" ? Response(200, templ) : Response(404);
    });
    fs::create_directory(path("cache"));
    const std::vector<std::string> env = {"/usr/bin/env", "XDG_CACHE_HOME=" + path("cache")};
    Rules r = sql_rules(kSelect + db.table("SALES"));
    r.templ = server.url("/t.cube", "reader:s3cret-pw");
    RunResult result = run_text(r.text(), {}, env);
    EXPECT_EQ(result.exit, 0) << log << result.err;
    expect_rows("sales.cube", "");
    for (const std::string* text : {&log, &result.out, &result.err})
        EXPECT_EQ(text->find("s3cret"), std::string::npos) << *text;

    // An '@' in a folder is part of the path: the template and the dataset
    // come from the host libcurl reads, with their credentials or without.
    clear_out();
    r.templ = server.url("/reports/sales@2024/t.cube", "reader:s3cret-pw");
    r.sources += "<DataSource code=\"x\"><Type>xml</Type><Path>" +
                 server.url("/remote.php/dav/files/ann@corp.com/r.xml", "ann%40corp.com:s3cret-pw") +
                 "</Path></DataSource>";
    r.query = "<Query><DataSource>x</DataSource></Query>";
    result = run_text(r.text(), {}, env);
    EXPECT_EQ(result.exit, 0) << log << result.err;
    expect_rows("sales.cube", "");
    for (const std::string* text : {&log, &result.out, &result.err})
        EXPECT_EQ(text->find("s3cret"), std::string::npos) << *text;
    const std::vector<std::string> requests = server.requests();
    const auto asked = [&](const std::string& line) {
        return std::any_of(requests.begin(), requests.end(),
                           [&](const std::string& request) { return request.rfind(line, 0) == 0; });
    };
    EXPECT_TRUE(asked("GET /reports/sales@2024/t.cube ")) << requests.back();
    EXPECT_TRUE(asked("GET /remote.php/dav/files/ann@corp.com/r.xml ")) << requests.back();
    clear_out();
    r.sources.replace(r.sources.find("ann%40corp.com:s3cret-pw@"), std::strlen("ann%40corp.com:s3cret-pw@"),
                      "");
    result = run_text(r.text(), {}, env);
    EXPECT_EQ(result.exit, 244) << log;
    EXPECT_NE(log.find("Authentication is required"), std::string::npos) << log;
    EXPECT_EQ(server.requests().back().rfind("GET /remote.php/dav/files/ann@corp.com/r.xml ", 0), 0u);

    // A password typed with a '/' (user "127.0.0.1", password "<port>/pa55")
    // would reach the server in the path: nothing is sent, and the URL shows
    // with that password masked.
    const size_t sent = server.requests().size();
    r = sql_rules(kSelect + db.table("SALES"));
    r.templ = server.url("/pa55@127.0.0.1/t.cube");
    result = run_text(r.text(), {}, env);
    EXPECT_EQ(result.exit, 244) << log;
    EXPECT_NE(
        log.find(
            "The URL 'http://127.0.0.1:***@127.0.0.1/t.cube' can be read with two different hosts: a "
            "'/', '?', '#' or '@' in a user name or password must be percent-encoded (%2F, %3F, %23, %40)"),
        std::string::npos)
        << log;
    EXPECT_EQ(log.find("pa55"), std::string::npos) << log;
    EXPECT_EQ(server.requests().size(), sent);
}

// Passwords in URLs, written as people write them, never reach the log or
// the program's output: in a template's URL, an XML source's URL and an
// FTP location that is listed. Nothing listens on port 1, so every run
// fails and names the URL. libcurl reads a password of digits and then '/',
// and a user name holding '/', with the '@' in the path, and so the URL two
// ways: it is refused as such. The others (a '/', '@' or '#' in a password
// of letters, an e-mail address as user name) are no URL to libcurl. Every
// text with an '@' after its authority gets the advice of what to encode;
// "bob:S@cr3tB@host" has none there.
TEST_F(MainPath, UrlPasswordsNeverShow) {
    write_template();
    fs::create_directory(path("cache"));
    const std::vector<std::string> env = {"/usr/bin/env", "XDG_CACHE_HOME=" + path("cache")};
    const char* const userinfo[] = {"bob:Se/cr3tB",
                                    "bob:S@cr3tB",
                                    "bob:S#cr3tB",
                                    "127.0.0.1:1/Secr3tU5",
                                    "localhost/bob:Secr3tU5",
                                    "me@example.com:Pa/Secr3tU5"};
    const auto two_ways = [](size_t i) { return i == 3 || i == 4; };
    const auto advised = [](size_t i) { return i != 1; };
    for (size_t i = 0; i < std::size(userinfo); ++i) {
        const std::string host = std::string(userinfo[i]) + "@127.0.0.1:1/";
        Rules r = sql_rules(kSelect + db.table("SALES"));
        r.templ = std::string(i % 2 ? "HTTP" : "http") + "://" + host + "t.cube";
        RunResult result = run_text(r.text(), {}, env);
        EXPECT_EQ(result.exit, 244) << log;
        EXPECT_NE(log.find("127.0.0.1:1/t.cube"), std::string::npos) << log;
        EXPECT_EQ(log.find("two different hosts") != std::string::npos, two_ways(i)) << log;
        EXPECT_EQ(log.find("must be percent-encoded") != std::string::npos, advised(i)) << log;
        for (const std::string* text : {&log, &result.out, &result.err})
            EXPECT_EQ(text->find("cr3t"), std::string::npos) << r.templ << "\n" << *text;

        for (const std::string& data : {"http://" + host + "d.xml", "ftp://" + host + "d/*.xml"}) {
            r = sql_rules(kSelect + db.table("SALES"));
            r.sources += "<DataSource code=\"x\"><Type>xml</Type><Path>" + data + "</Path></DataSource>";
            r.query = "<Query><DataSource>x</DataSource></Query>";
            result = run_text(r.text(), {}, env);
            EXPECT_EQ(result.exit, 244) << log;
            EXPECT_NE(log.find("127.0.0.1:1/d"), std::string::npos) << log;
            EXPECT_EQ(log.find("two different hosts") != std::string::npos, two_ways(i)) << log;
            EXPECT_EQ(log.find("must be percent-encoded") != std::string::npos, advised(i)) << log;
            for (const std::string* text : {&log, &result.out, &result.err})
                EXPECT_EQ(text->find("cr3t"), std::string::npos) << data << "\n" << *text;
        }
    }
}

// A URL is fetched from the host libcurl reads, asked for through a local
// server that answers as the proxy of every host and records each request.
// A user name or password typed with a '/', '?' or '#' that may end at an
// '@' further on (a domain user "corp/bob", a password after "host:port/",
// also after an e-mail address as user name) is refused before anything is
// asked, and shown with that password masked; an '@' in a deeper folder, in
// a query, in a first folder without a ':' before it, or before a host that
// runs to the end of the text, is fetched. An '@' of an IPv6 zone id is
// shown so that the host shown is the host asked for.
TEST_F(MainPath, UrlsThatReadTwoWaysAreNeverSent) {
    write_template();
    const std::string templ = read_file(path("template.cube"));
    download_test::LoopbackHttpServer proxy([&](const std::string& at, const std::string&) {
        using Response = download_test::LoopbackHttpServer::Response;
        return at.find("missing") == std::string::npos ? Response(200, templ) : Response(404);
    });
    fs::create_directory(path("cache"));
    const std::vector<std::string> env = {"/usr/bin/env", "XDG_CACHE_HOME=" + path("cache"),
                                          "http_proxy=" + proxy.url(""), "no_proxy=", "NO_PROXY="};
    const struct {
        const char* url;
        const char* shown; // in the refusal
    } refused[] = {
        {"http://corp/bob:Secr3tPw@127.0.0.1:1/t.cube", "http://corp/bob:***@127.0.0.1:1/t.cube"},
        {"http://corp/bob:Secr3tPw@127.0.0.1:1?f=t.cube", "http://corp/bob:***@127.0.0.1:1?f=t.cube"},
        {"http://corp:8080/Secr3tPw@127.0.0.1:1?f=t.cube", "http://corp:***@127.0.0.1:1?f=t.cube"},
        {"https://ann@corp.example:2024/Secr3tPw@cloud.example.com/remote.php/dav/files/ann@corp.example/"
         "t.cube",
         "https://ann@corp.example:***@cloud.example.com/remote.php/dav/files/ann@corp.example/t.cube"},
        {"http://ann@corp:?Secr3tPw@127.0.0.1:1/t.cube", "http://ann@corp:***@127.0.0.1:1/t.cube"},
        {"http://ann@corp:#Secr3tPw@127.0.0.1:1/t.cube", "http://ann@corp:***@127.0.0.1:1/t.cube"},
        {"http://ann@[::1]:1/Secr3tPw@127.0.0.1:1/t.cube", "http://ann@[::1]:***@127.0.0.1:1/t.cube"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.url);
        clear_out();
        Rules r = sql_rules(kSelect + db.table("SALES"));
        r.templ = c.url;
        RunResult result = run_text(r.text(), {}, env);
        EXPECT_EQ(result.exit, 244) << log;
        EXPECT_NE(log.find("The URL '" + std::string(c.shown) + "' can be read with two different hosts"),
                  std::string::npos)
            << log;
        for (const std::string* text : {&log, &result.out, &result.err})
            EXPECT_EQ(text->find("Secr3t"), std::string::npos) << *text;
        EXPECT_TRUE(proxy.requests().empty()) << proxy.requests().front();
    }

    // Only the '@' of the user name encoded: no URL, and the refusal says
    // what else to encode.
    clear_out();
    Rules unencoded = sql_rules(kSelect + db.table("SALES"));
    unencoded.templ = "http://ann%40corp.example:2024/Secr3tPw@127.0.0.1:1/t.cube";
    RunResult bad = run_text(unencoded.text(), {}, env);
    EXPECT_EQ(bad.exit, 244) << log;
    EXPECT_NE(log.find("The URL 'http://127.0.0.1:1/t.cube', shown without its user name and password, is no "
                       "URL as written: a '/', '?', '#' or '@' in a user name or password must be "
                       "percent-encoded (%2F, %3F, %23, %40)"),
              std::string::npos)
        << log;
    for (const std::string* text : {&log, &bad.out, &bad.err})
        EXPECT_EQ(text->find("Secr3t"), std::string::npos) << *text;
    EXPECT_TRUE(proxy.requests().empty()) << proxy.requests().front();

    // As the refusal advises, the '/' of the password and the '@' of the
    // user name percent-encoded: the file comes from the host meant, asked
    // with that login ("ann@corp.example", "2024/Secr3tPw").
    clear_out();
    Rules login = sql_rules(kSelect + db.table("SALES"));
    login.templ = "http://ann%40corp.example:2024%2FSecr3tPw@cloud.example.com/remote.php/dav/files/"
                  "ann@corp.example/t.cube";
    RunResult logged_in = run_text(login.text(), {}, env);
    EXPECT_EQ(logged_in.exit, 0) << log;
    expect_rows("sales.cube", "");
    for (const std::string* text : {&log, &logged_in.out, &logged_in.err})
        EXPECT_EQ(text->find("Secr3t"), std::string::npos) << *text;
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].rfind(
                  "GET http://cloud.example.com/remote.php/dav/files/ann@corp.example/t.cube ", 0),
              0u)
        << proxy.requests()[0];
    EXPECT_NE(proxy.requests()[0].find("Authorization: Basic YW5uQGNvcnAuZXhhbXBsZToyMDI0L1NlY3IzdFB3\r\n"),
              std::string::npos)
        << proxy.requests()[0];

    // A folder "bob:pw@host" after a user name libcurl reads is path: the
    // user is "ann", never "ann@corp/bob".
    const struct {
        std::string url, asked;
    } fetched[] = {
        {"http://corp:8080/reports/sales@2024/t.cube", ""},
        {"http://corp/ann@corp.com/t.cube", ""},
        {"http://corp:8080/t.cube?owner=ann@corp.com", ""},
        {"http://corp:8080/sales@2024.cube", ""},
        {"http://corp:8080/ann@corp.com.cube", ""},
        {"http://ann@corp/bob:pw@host/t.cube", "http://corp/bob:pw@host/t.cube"},
    };
    for (const auto& c : fetched) {
        SCOPED_TRACE(c.url);
        clear_out();
        Rules r = sql_rules(kSelect + db.table("SALES"));
        r.templ = c.url;
        EXPECT_EQ(run_text(r.text(), {}, env).exit, 0) << log;
        expect_rows("sales.cube", "");
        ASSERT_FALSE(proxy.requests().empty());
        EXPECT_EQ(proxy.requests().back().rfind("GET " + (c.asked.empty() ? c.url : c.asked) + " ", 0), 0u)
            << proxy.requests().back();
    }

    clear_out();
    Rules r = sql_rules(kSelect + db.table("SALES"));
    r.templ = "http://u:Secr3tPw@[::1%25z@[::2]:1/missing.cube";
    RunResult result = run_text(r.text(), {}, env);
    EXPECT_EQ(result.exit, 244) << log;
    EXPECT_NE(log.find("'http://[::1%25z%40[::2]:1/missing.cube'"), std::string::npos) << log;
    for (const std::string* text : {&log, &result.out, &result.err})
        EXPECT_EQ(text->find("Secr3t"), std::string::npos) << *text;
}

// ---- command line and log ----

const char* const kRegionParameter =
    "<Parameters><Parameter code=\"r\"><Field>REGION</Field><Operator>=</Operator></Parameter></Parameters>";

// A value after an option letter belongs to that option, whatever letter it
// is; a log that would be the rule file is refused.
TEST_F(MainPath, OptionValuesThatLookLikeOptions) {
    write_template();
    Rules r = sql_rules(kSelect + db.table("SALES"));
    r.parameters = kRegionParameter;
    db.execute("INSERT INTO " + db.table("SALES") +
               " VALUES ('L', 'Product A', 'Retail', '2024-01-05', 2, 4)");
    const std::string text = r.text();
    EXPECT_EQ(run_text(text, {"-R", "L"}).exit, 0) << log;
    expect_rows("sales.cube", "REGION = 'L'");
    EXPECT_EQ(read_file(path("rules.xml")), text);

    clear_out();
    EXPECT_EQ(run_text(text, {"-R", "p", "-p", "-R"}).exit, 200) << log; // no region p
    EXPECT_EQ(count_of(log, "\t\t#200 No data in Detail query: "), 1u) << log;
    EXPECT_EQ(read_file(path("rules.xml")), text);

    write_file(path("rules.xml"), text);
    const RunResult refused = app_test::run_program(kExe, {"-l", "rules.xml", "rules.xml"}, dir.path());
    EXPECT_EQ(refused.exit, 44);
    EXPECT_NE(
        refused.out.find("\t#300 Application Error: TFException: The log file \"rules.xml\" is the rule "
                         "file \"rules.xml\""),
        std::string::npos)
        << refused.out;
    EXPECT_EQ(read_file(path("rules.xml")), text);
    EXPECT_TRUE(files_in(out_dir()).empty());
}

// Line breaks in values, from the command line or the database, never make
// lines of the log: not lines that look stamped, nor lines that look like
// the program's own continuation lines, nor breaks of other kinds.
TEST_F(MainPath, ValuesNeverWriteLogLines) {
    write_template();
    const std::string stopped = "[01-01-2000 00:00:00] ****************** Log stopped *********************";
    const std::string forged = "\n" + stopped;
    db.execute("CREATE TABLE " + db.table("NAMES") + " (NAME varchar(80))");
    db.execute("INSERT INTO " + db.table("NAMES") + " VALUES ('North'), (" + quoted("Nowhere" + forged) +
               ")");
    const std::regex line(
        R"(^(\[\d\d-\d\d-\d{4} \d\d:\d\d:\d\d\] |SQL Text: |Sql query: |\t@|\tfilter: ).*)");
    const auto expect_lines_of_the_program = [&](const std::vector<std::string>& forgeries) {
        std::istringstream in(log);
        for (std::string l; std::getline(in, l);) {
            EXPECT_TRUE(std::regex_match(l, line)) << l;
            for (const std::string& f : forgeries) EXPECT_NE(l.rfind(f, 0), 0u) << log;
        }
        for (const char* breaks : {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"})
            EXPECT_EQ(log.find(breaks), std::string::npos) << log;
    };
    for (const char* mode : {"", "<Mode>SubQuery</Mode>"}) {
        SCOPED_TRACE(mode);
        clear_out();
        Rules r = sql_rules(kSelect + db.table("SALES"));
        r.parameters = kRegionParameter;
        r.masters = std::string(mode) + master("SELECT NAME FROM " + db.table("NAMES"), "NAME", "CHANNEL");
        EXPECT_EQ(run(r, {"-R", "North" + forged}).exit, 200) << log;
        EXPECT_EQ(count_of(log, "\t\t#200 No data in Detail query: "), 2u) << log;
        expect_lines_of_the_program({stopped});
        EXPECT_NE(log.find("North\\n[01-01-2000 00:00:00] ****"), std::string::npos) << log;
        EXPECT_NE(log.find("Nowhere\\n[01-01-2000 00:00:00] ****"), std::string::npos) << log;
    }

    // Texts that the program's own continuation lines start with, and the
    // other line ends, one parameter each.
    const std::string forgeries[] = {
        "\nSQL Text: DELETE FROM SALES",
        "\nSql query: " + stopped,
        "\n\t@r = forged",
        "\n\tfilter: forged",
        "\xC2\x85" + stopped,
        "\xE2\x80\xA8" + stopped,
        "\xE2\x80\xA9" + stopped,
    };
    Rules r = sql_rules(kSelect + db.table("SALES"));
    std::vector<std::string> args, lines{stopped};
    r.parameters = "<Parameters>";
    for (size_t i = 0; i < std::size(forgeries); ++i) {
        const std::string code(1, char('a' + i));
        r.parameters +=
            "<Parameter code=\"" + code + "\"><Field>REGION</Field><Operator>=</Operator></Parameter>";
        args.insert(args.end(), {"-" + code, "North" + forgeries[i]});
        if (forgeries[i][0] == '\n') lines.push_back(forgeries[i].substr(1));
    }
    r.parameters += "</Parameters>";
    EXPECT_EQ(run(r, args).exit, 200) << log;
    EXPECT_EQ(count_of(log, "\t\t#200 No data in Detail query: "), 1u) << log;
    expect_lines_of_the_program(lines);
    EXPECT_NE(log.find(" = North\\nSQL Text: DELETE FROM SALES\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" = North\\u2029[01-01-2000 00:00:00] ****"), std::string::npos) << log;
}

// A short password masks nothing but itself where a driver prints it.
TEST_F(MainPath, ShortPasswordLeavesTheLogReadable) {
    write_template();
    const RunResult r = run(sql_rules(kSelect + db.table("SALES")), {"-p", "e"});
    EXPECT_EQ(r.exit, 0) << log;
    EXPECT_EQ(count_of(log, "\tLoading cube from file \"rules.xml\"...\n"), 1u) << log;
    EXPECT_EQ(count_of(log, "\t\tSaving cube out/sales.cube...\n"), 1u) << log;
    const std::vector<std::string> messages = log_messages(log);
    ASSERT_GE(messages.size(), 2u);
    for (size_t i = 1; i + 1 < messages.size(); ++i)
        EXPECT_EQ(messages[i].find("***"), std::string::npos) << log;
    expect_rows("sales.cube", "");
}

} // namespace
