// Values of SQL sources reach the cube files as the database holds them, or
// the cube fails naming the column and the value: texts of every size,
// integers of 64 bits, dates that do not exist, SQLite's date numbers and
// the dates and times of PostgreSQL. The program runs on SQLite files read
// natively and through the ODBC driver, on local tables and on PostgreSQL;
// each cube is compared with what the database's own client (sqlite3, psql)
// computes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include "builder/app/micro_cube_store.h"
#include "components/cube/quorvel_cube.h"
#include "platform/sysutils/datetext.h"
#include "platform/sysutils/floattext.h"
#include "platform/sysutils/strutils.h"
#include "tests/acceptance/acceptance_support.h"

namespace fs = std::filesystem;
using namespace acceptance;

namespace {

// The two routes to a SQLite file: its library, and the ODBC driver (a
// driver option sends the connection there).
const char* const kRoutes[] = {"", ";StepAPI=0"};

// The values of a client's output, one a line, each counted once as the
// cube lists the values of a dimension.
std::map<std::string, int> values_of(const std::string& output) {
    std::map<std::string, int> out;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) out[line] = 1;
    return out;
}

// The values of a date or time dimension of a cube file, to the millisecond.
std::map<std::string, int> stamps_of(const std::string& path, const std::string& dimension,
                                     const std::string& format) {
    vcl::TOwned<vcl::TComponent> owner(vcl::Create<vcl::TComponent>(nullptr));
    Quorvelcube::TQuorvelCube* cube = MakeMicroCubeStore()->LoadTemplate(owner.get(), path);
    if (!cube->get_active()) cube->set_active(true);
    std::map<std::string, int> out;
    Quorvelcube::TCubeDim* dim = cube->Dims()->Find(dimension, true);
    for (int v = 0; v < dim->get_values_count(); ++v)
        ++out[vcl::FormatDateTime(format, dim->get_values(v).AsDate())];
    return out;
}

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

const std::string kCyrillic200 = repeated("\xD0\xAF", 200); // Я
const std::string kLatin300 = repeated("a", 300);

// What a cube file holds, as one text: its records, fact totals, and each
// dimension's type and values.
std::string cube_summary(const std::string& file) {
    const CubeTotals t = ReadCubeTotals(file);
    std::ostringstream out;
    out << t.records << " records, " << t.quantity << " | " << t.amount;
    for (const auto& [dimension, values] : t.values) {
        out << "; " << dimension << " (" << t.types.at(dimension) << "):";
        for (const auto& [value, n] : values) out << " [" << value << "]";
    }
    return out.str();
}

class SourceValues : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(path("out"));
        WriteTemplate(path("template.cube"));
    }

    std::string path(const std::string& name) const { return dir.path() + "/" + name; }
    std::string out(const std::string& name) const { return path("out/" + name); }
    std::string db_file() const { return path("values.db"); }

    // sqlite3's output of `sql` on the database file ('|' between columns).
    std::string sqlite(const std::string& sql) const {
        const RunResult r = app_test::run_program("/usr/bin/sqlite3", {db_file(), sql}, dir.path());
        EXPECT_EQ(r.exit, 0) << sql << "\n" << r.err;
        return r.out;
    }

    // Runs the program on rules.xml written from `rules`; `log` holds its
    // log afterwards. The output folder starts empty.
    RunResult run(const Rules& rules) {
        for (const auto& f : fs::directory_iterator(path("out"))) fs::remove_all(f.path());
        write_file(path("rules.xml"), rules.text());
        fs::remove(path("run.log"));
        const RunResult r = app_test::run_program(kExe, {"-l", path("run.log"), "rules.xml"}, dir.path());
        log = read_file(path("run.log"));
        return r;
    }

    // Rules over the SQLite file by one route, with masters over CHANNEL
    // when `by_channel`.
    Rules sqlite_rules(const std::string& route, const std::string& table, bool by_channel = false) const {
        Rules r;
        r.sources = sql_source("Driver=SQLite3;Database=" + db_file() + route);
        r.query = sql_query(kSelect + table);
        if (by_channel) r.masters = master("SELECT DISTINCT CHANNEL FROM " + table, "CHANNEL", "CHANNEL");
        return r;
    }

    // Rules over the local tables of the folder `folder`.
    Rules local_rules(const std::string& folder, const std::string& table) const {
        Rules r;
        r.sources =
            "<DataSource code=\"db\"><Type>localtable</Type><Path>" + path(folder) + "</Path></DataSource>";
        r.query = sql_query(kSelect + table);
        return r;
    }

    // The cube's fact totals equal the client's SUM(QUANTITY) and
    // SUM(AMOUNT) ("q|a").
    void expect_totals(const std::string& file, const std::string& client_totals) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(fs::exists(out(file))) << log;
        const CubeTotals got = ReadCubeTotals(out(file));
        std::istringstream in(client_totals);
        std::string q, a;
        std::getline(in, q, '|');
        std::getline(in, a);
        EXPECT_EQ(got.quantity, std::stod(q));
        EXPECT_EQ(got.amount, std::stod(a));
    }

    // The cubes of North, whose rows hold NULL in the column that feeds
    // SALE_DATE, and South, whose row holds a value of type `south` there:
    // North's SALE_DATE is the template's date holding the null date, no
    // fact gets an amount; the summary of each cube file, by name.
    std::map<std::string, std::string> expect_null_dates_in_north(int south_type) {
        std::map<std::string, std::string> cubes;
        for (const std::string& file : files_in(path("out"))) cubes[file] = cube_summary(out(file));
        const CubeTotals north = ReadCubeTotals(out("sales_North.cube")),
                         south = ReadCubeTotals(out("sales_South.cube"));
        EXPECT_EQ(north.types.at("SALE_DATE"), 9);
        EXPECT_EQ(north.values.at("SALE_DATE"), (std::map<std::string, int>{{"1899-12-30", 1}}));
        EXPECT_EQ(south.types.at("SALE_DATE"), south_type);
        EXPECT_EQ(south.values.at("SALE_DATE").size(), 1u);
        EXPECT_EQ(north.quantity + south.quantity, 7);
        EXPECT_EQ(north.amount + south.amount, 0);
        return cubes;
    }

    vcl_test::TempDir dir;
    std::string log;
};

const char* const kCreate = " (REGION %s, PRODUCT text, CHANNEL text, SALE_DATE %s, QUANTITY %s, AMOUNT %s)";

std::string create(const std::string& table, const char* region, const char* date, const char* quantity,
                   const char* amount) {
    char text[256];
    std::snprintf(text, sizeof text, kCreate, region, date, quantity, amount);
    return "CREATE TABLE " + table + text;
}

// ---- texts ----

// SQLite enforces no declared size: master values longer than their
// varchar(40) give cubes of their own, and a text keeps its first 254
// characters, however many bytes they take.
TEST_F(SourceValues, SqliteTextsAreCutOnlyAfter254Characters) {
    const std::string mbh = "Gro\xC3\x9Fhandelsgesellschaft N\xC3\xBCrnberg-F\xC3\xBCrth mbH";
    const std::string gmbh = "Gro\xC3\x9Fhandelsgesellschaft N\xC3\xBCrnberg-F\xC3\xBCrth GmbH";
    std::string sql = create("ORDERS", "varchar(40)", "date", "integer", "double precision") + "; BEGIN;";
    for (int i = 0; i < 60; ++i) {
        const std::string region = i % 3 == 0 ? mbh : i % 3 == 1 ? gmbh : "East";
        const std::string product = i % 4 == 0 ? kCyrillic200 : i % 4 == 1 ? kLatin300 : "Product A";
        sql += "INSERT INTO ORDERS VALUES ('" + region + "', '" + product + "', 'Retail', '2024-01-05', " +
               std::to_string(i) + ", " + std::to_string(i * 0.25 + 100) + ");";
    }
    sqlite(sql + "COMMIT;");
    for (const char* route : kRoutes) {
        SCOPED_TRACE(route);
        Rules r = sqlite_rules(route, "ORDERS");
        r.masters = master("SELECT DISTINCT REGION FROM ORDERS", "REGION", "REGION");
        ASSERT_EQ(run(r).exit, 0) << log;
        EXPECT_EQ(files_in(path("out")),
                  (std::vector<std::string>{"sales_East.cube", "sales_" + gmbh + ".cube",
                                            "sales_" + mbh + ".cube"}));
        for (const std::string& region : {mbh, gmbh, std::string("East")}) {
            const std::string file = "sales_" + region + ".cube",
                              where = " FROM ORDERS WHERE REGION = '" + region + "'";
            expect_totals(file, sqlite("SELECT SUM(QUANTITY), SUM(AMOUNT)" + where));
            const CubeTotals got = ReadCubeTotals(out(file));
            EXPECT_EQ(got.values.at("REGION"), values_of(sqlite("SELECT DISTINCT REGION" + where)));
            EXPECT_EQ(got.values.at("PRODUCT"),
                      values_of(sqlite("SELECT DISTINCT substr(PRODUCT, 1, 254)" + where)));
            EXPECT_EQ(got.values.at("PRODUCT").count(kCyrillic200), 1u);
        }
    }
}

// A text keeps the blanks its source holds, as the database's client shows
// it: SQLite columns of a declared size, without a type, and local tables.
// Only a column that SQLite declares a long text (TEXT) is trimmed, as a
// memo.
TEST_F(SourceValues, TextsKeepTheirBlanks) {
    const char* const texts[] = {" a", "a ", "\ta", "a", "   "};
    std::string sql = "CREATE TABLE BLANKS (REGION varchar(10), PRODUCT text, CHANNEL, SALE_DATE date, "
                      "QUANTITY integer, AMOUNT real);";
    std::string csv = "REGION,PRODUCT,CHANNEL,SALE_DATE,QUANTITY,AMOUNT\n";
    for (const char* text : texts) {
        sql += "INSERT INTO BLANKS VALUES (" + quoted(text) + ", " + quoted(text) + ", " + quoted(text) +
               ", '2024-01-05', 1, 1);";
        csv += std::string("\"") + text + "\"," + text + "," + text + ",2024-01-05,1,1\n";
    }
    sqlite(sql);
    fs::create_directory(path("tables"));
    write_file(path("tables/BLANKS.csv"), csv);
    const std::map<std::string, int> whole = values_of(sqlite("SELECT DISTINCT REGION FROM BLANKS"));
    ASSERT_EQ(whole.size(), std::size(texts));
    EXPECT_EQ(values_of(sqlite("SELECT DISTINCT CHANNEL FROM BLANKS")), whole);
    const auto trimmed = values_of(sqlite("SELECT DISTINCT trim(PRODUCT, ' ' || char(9)) FROM BLANKS"));
    for (const char* route : kRoutes) {
        SCOPED_TRACE(route);
        ASSERT_EQ(run(sqlite_rules(route, "BLANKS")).exit, 0) << log;
        const CubeTotals got = ReadCubeTotals(out("sales.cube"));
        EXPECT_EQ(got.values.at("REGION"), whole);
        EXPECT_EQ(got.values.at("CHANNEL"), whole);
        EXPECT_EQ(got.values.at("PRODUCT"), trimmed);
    }
    ASSERT_EQ(run(local_rules("tables", "BLANKS")).exit, 0) << log;
    const CubeTotals got = ReadCubeTotals(out("sales.cube"));
    for (const char* dimension : {"REGION", "PRODUCT", "CHANNEL"}) EXPECT_EQ(got.values.at(dimension), whole);
}

// ---- numbers ----

// Integers of 64 bits arrive whole, as dimension values and in fact totals;
// one that no number of the cube holds exactly (2^53 + 1 as a fact, the
// largest integer as a dimension value) fails its cube naming the column
// and the value. SQLite by both routes. (In a local table, numbers of more
// than 15 digits are codes, texts.)
TEST_F(SourceValues, IntegersBeyond32BitsArriveWholeOrFailTheCube) {
    const std::pair<const char*, const char*> rows[] = {
        {"2147483647", "Retail"},     {"2147483648", "Retail"}, {"4294967297", "Retail"},
        {"-2147483649", "Retail"},    {"5000000000", "Retail"}, {"9007199254740993", "a"},
        {"9223372036854775807", "b"},
    };
    std::string sql = create("BIG", "integer", "date", "integer", "double precision") + ";";
    for (const auto& [v, channel] : rows) {
        // Channel a: the big value as a fact; b: as a dimension value.
        const std::string region = *channel == 'a' ? "1" : v, quantity = *channel == 'b' ? "1" : v;
        sql += "INSERT INTO BIG VALUES (" + region + ", 'Product A', '" + channel + "', '2024-01-05', " +
               quantity + ", 1);";
    }
    sqlite(sql);
    const std::string totals = sqlite("SELECT SUM(QUANTITY), SUM(AMOUNT) FROM BIG WHERE CHANNEL = 'Retail'");
    const auto regions = values_of(sqlite("SELECT DISTINCT REGION FROM BIG WHERE CHANNEL = 'Retail'"));
    for (const char* route : kRoutes) {
        SCOPED_TRACE(route);
        Rules r = sqlite_rules(route, "BIG");
        r.masters = master("SELECT DISTINCT CHANNEL FROM BIG", "CHANNEL", "CHANNEL");
        EXPECT_EQ(run(r).exit, 244) << log;
        EXPECT_EQ(files_in(path("out")), std::vector<std::string>{"sales_Retail.cube"});
        expect_totals("sales_Retail.cube", totals);
        EXPECT_EQ(ReadCubeTotals(out("sales_Retail.cube")).values.at("REGION"), regions);
        for (const char* message :
             {"Field 'QUANTITY' holds 9007199254740993, which a number of the cube cannot "
              "hold exactly\n",
              "Field 'REGION' holds 9223372036854775807, which a number of the cube "
              "cannot hold exactly\n"})
            EXPECT_EQ(count_of(log, std::string("#500 Error generating cube: EDatabaseError: ") + message),
                      1u)
                << log;
    }
}

// Amounts as spreadsheets and sqlite3 write them, with fixed decimals
// (2.50, 312.0, 100.00), are numbers: each cube's totals equal what
// Python's csv module and float() read of the file. An amount with a
// thousands separator makes its column text, and each cube fails naming the
// file, the column and the value.
TEST_F(SourceValues, LocalTableAmountsWithFixedDecimals) {
    fs::create_directory(path("tables"));
    write_file(path("tables/sales.csv"), "REGION,PRODUCT,CHANNEL,SALE_DATE,QUANTITY,AMOUNT\n"
                                         "North,Product A,Retail,2024-01-05,1,2.50\n"
                                         "South,Product A,Retail,2024-01-05,2,3.00\n"
                                         "North,Product B,Retail,2024-01-06,3,312.0\n"
                                         "East,Product B,Wholesale,2024-01-06,4,100.00\n"
                                         "East,Product C,Wholesale,2024-01-07,5,0.250\n"
                                         "West,Product C,Wholesale,2024-01-07,6,-0.00\n");
    Rules r = local_rules("tables", "sales");
    r.masters = master("SELECT DISTINCT CHANNEL FROM sales", "CHANNEL", "CHANNEL");
    ASSERT_EQ(run(r).exit, 0) << log;
    for (const char* channel : {"Retail", "Wholesale"}) {
        const RunResult python =
            app_test::run_program("/usr/bin/python3",
                                  {"-c",
                                   "import csv, sys\n"
                                   "rows = [r for r in csv.DictReader(open(sys.argv[1], newline='')) if "
                                   "r['CHANNEL'] == sys.argv[2]]\n"
                                   "print(repr(sum(float(r['QUANTITY']) for r in rows)) + '|' + "
                                   "repr(sum(float(r['AMOUNT']) for r in rows)))",
                                   path("tables/sales.csv"), channel},
                                  dir.path());
        ASSERT_EQ(python.exit, 0) << python.err;
        expect_totals(std::string("sales_") + channel + ".cube", python.out);
    }

    fs::create_directory(path("separators"));
    write_file(path("separators/sales.csv"), "REGION,PRODUCT,CHANNEL,SALE_DATE,QUANTITY,AMOUNT\n"
                                             "North,Product A,Retail,2024-01-05,1,2.50\n"
                                             "South,Product A,Retail,2024-01-05,2,\"1,250.50\"\n");
    EXPECT_EQ(run(local_rules("separators", "sales")).exit, 244) << log;
    EXPECT_EQ(count_of(log, "#500 Error generating cube: EOLAPFieldTypeError: Type of field 'AMOUNT' is "
                            "incorrect. CSV file \"sales.csv\": column \"AMOUNT\" is text: line 3 holds "
                            "\"1,250.50\", which is not a number.\n"),
              1u)
        << log;
    EXPECT_TRUE(files_in(path("out")).empty());
}

// A fact fed by a text column of a local table fails each cube naming the
// file and the column that feed it: in the first cube of a template with a
// grid view too, through an alias, a view, a subquery or a join. An
// expression names none, though another file has a text column of the
// fact's name.
TEST_F(SourceValues, LocalTableTextFactsNameTheFileAndColumnThatFeedThem) {
    fs::create_directory(path("tables"));
    write_file(path("tables/sales.csv"), "REGION,PRODUCT,CHANNEL,SALE_DATE,QUANTITY,AMOUNT,PRICE\n"
                                         "North,Product A,Retail,2024-01-05,1,2.50,2.50\n"
                                         "South,Product A,Wholesale,2024-01-05,2,3.00,\"1,250.50\"\n");
    write_file(path("tables/other.csv"), "AMOUNT\nn/a\n");
    WriteGridTemplate(path("grid.cube"));
    const std::string columns = "SELECT REGION, PRODUCT, CHANNEL, SALE_DATE, QUANTITY, ";
    const std::string price = " CSV file \"sales.csv\": column \"PRICE\" is text: line 3 holds \"1,250.50\", "
                              "which is not a number.";
    const struct {
        const char* what;
        std::string sql, templ;
        bool masters;
        std::string note;
    } cases[] = {
        {"grid", columns + "PRICE AS AMOUNT FROM sales", "grid.cube", false, price},
        {"grid, masters", columns + "PRICE AS AMOUNT FROM sales", "grid.cube", true, price},
        {"view", columns + "PRICE AS AMOUNT FROM \"sales.csv\"", "template.cube", false, price},
        {"subquery", columns + "P AS AMOUNT FROM (SELECT *, PRICE AS P FROM sales)", "template.cube", false,
         price},
        {"join", "SELECT REGION, PRODUCT, CHANNEL, SALE_DATE, QUANTITY, o.AMOUNT FROM sales, other o",
         "template.cube", false,
         " CSV file \"other.csv\": column \"AMOUNT\" is text: line 2 holds \"n/a\", which is not a number."},
        {"expression", columns + "PRICE || '' AS AMOUNT FROM sales", "template.cube", false, ""},
        {"a number arm, then a text arm",
         columns + "AMOUNT FROM sales UNION ALL " + columns + "PRICE FROM sales", "template.cube", false,
         price},
        {"a text arm, then a number arm",
         columns + "PRICE AS AMOUNT FROM sales UNION ALL " + columns + "AMOUNT FROM sales", "template.cube",
         false, price},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rules r = local_rules("tables", "sales");
        r.query = sql_query(c.sql);
        r.templ = c.templ;
        if (c.masters) r.masters = master("SELECT DISTINCT CHANNEL FROM sales", "CHANNEL", "CHANNEL");
        EXPECT_EQ(run(r).exit, 244) << log;
        EXPECT_EQ(count_of(log, "#500 Error generating cube: EOLAPFieldTypeError: Type of field 'AMOUNT' is "
                                "incorrect." +
                                    c.note + "\n"),
                  c.masters ? 2u : 1u)
            << log;
        EXPECT_TRUE(files_in(path("out")).empty());
    }
}

// sqlite3's .import into a table that does not exist yet declares every
// column TEXT: a fact over such a column fails each cube naming the table,
// the column and its declared type, by both routes, through an alias too.
// Where every value of the column reads whole as a number, the message
// offers the CAST, which builds the cube with the file's sums; a value that
// CAST reads only the front of ("1,234.50" is 1 to it) or none of ("n/a")
// is named instead, and no CAST is offered.
TEST_F(SourceValues, ImportedTextColumnsAsFactsSayHowToReadThemAsNumbers) {
    const std::string columns = "SELECT REGION, PRODUCT, CHANNEL, SALE_DATE, ";
    const auto note = [](const std::string& table, const std::string& column, const std::string& value,
                         const std::string& field) {
        return " SQLite table \"" + table + "\": column \"" + column +
               "\" is declared TEXT: its first value is \"" + value +
               "\". Load it into a table that declares the column REAL or INTEGER, or select CAST(\"" +
               column + "\" AS REAL) AS \"" + field + "\".";
    };
    const auto no_number = [](const std::string& table, const std::string& value) {
        return " SQLite table \"" + table + "\": column \"AMOUNT\" is declared TEXT: it holds \"" + value +
               "\", which is not a number. Write its values as numbers (no thousands separators, no "
               "words; an empty field for none) and load it into a table that declares the column REAL or "
               "INTEGER.";
    };
    const struct {
        std::string table, amounts, message;
    } files[] = {
        {"IMPORTED", "2.5\n4\n",
         "QUANTITY' is incorrect." + note("IMPORTED", "QUANTITY", "1", "QUANTITY") +
             note("IMPORTED", "AMOUNT", "2.5", "AMOUNT")},
        {"THOUSANDS", "2.5\n\"1,234.50\"\n",
         "QUANTITY' is incorrect." + note("THOUSANDS", "QUANTITY", "1", "QUANTITY") +
             no_number("THOUSANDS", "1,234.50")},
        {"WORDS", "n/a\n4\n",
         "QUANTITY' is incorrect." + note("WORDS", "QUANTITY", "1", "QUANTITY") + no_number("WORDS", "n/a")},
    };
    for (const auto& f : files) {
        std::istringstream amounts(f.amounts);
        std::string csv = "REGION,PRODUCT,CHANNEL,SALE_DATE,QUANTITY,AMOUNT\n";
        int line = 0;
        for (std::string amount; std::getline(amounts, amount); ++line)
            csv += std::string(line ? "South" : "North") + ",Product A,Retail,2024-01-05," +
                   std::to_string(line + 1) + "," + amount + "\n";
        write_file(path("imported.csv"), csv);
        const RunResult import = app_test::run_program(
            "/usr/bin/sqlite3", {db_file(), ".import --csv " + path("imported.csv") + " " + f.table},
            dir.path());
        ASSERT_EQ(import.exit, 0) << import.err;
    }
    ASSERT_EQ(sqlite("SELECT DISTINCT type FROM pragma_table_info('IMPORTED')"), "TEXT\n");
    sqlite("CREATE TABLE ARMS (REGION text, PRODUCT text, CHANNEL text, SALE_DATE date, QUANTITY integer, "
           "WHOLE integer, WRITTEN text); INSERT INTO ARMS VALUES ('North', 'Product A', 'Retail', "
           "'2024-01-05', 1, 2, '2.5')");
    const std::string whole = columns + "QUANTITY, WHOLE AS AMOUNT FROM ARMS",
                      written =
                          "SELECT REGION || 's' AS REGION, PRODUCT, CHANNEL, SALE_DATE, QUANTITY, WRITTEN "
                          "AS AMOUNT FROM ARMS";
    for (const char* route : kRoutes) {
        SCOPED_TRACE(route);
        for (const auto& f : files) {
            SCOPED_TRACE(f.table);
            Rules r = sqlite_rules(route, f.table);
            EXPECT_EQ(run(r).exit, 244) << log;
            EXPECT_EQ(count_of(log, "#500 Error generating cube: EOLAPFieldTypeError: Type of field '" +
                                        f.message + "\n"),
                      1u)
                << log;
        }
        Rules r = sqlite_rules(route, "IMPORTED");
        r.query = sql_query(columns + "AMOUNT AS QUANTITY, 1.0 AS AMOUNT FROM IMPORTED");
        EXPECT_EQ(run(r).exit, 244) << log;
        EXPECT_EQ(count_of(log, "Type of field 'QUANTITY' is incorrect." +
                                    note("IMPORTED", "AMOUNT", "2.5", "QUANTITY") + "\n"),
                  1u)
            << log;
        // The advice given builds the cube with the file's sums.
        r.query = sql_query(
            columns + "CAST(QUANTITY AS REAL) AS QUANTITY, CAST(AMOUNT AS REAL) AS AMOUNT FROM IMPORTED");
        ASSERT_EQ(run(r).exit, 0) << log;
        expect_totals("sales.cube", "3|6.5");

        // A number arm and a text arm: the text arm is named, in either order.
        for (const std::string& sql : {whole + " UNION ALL " + written, written + " UNION ALL " + whole}) {
            r.query = sql_query(sql);
            EXPECT_EQ(run(r).exit, 244) << log;
            EXPECT_EQ(count_of(log, "Type of field 'AMOUNT' is incorrect." +
                                        note("ARMS", "WRITTEN", "2.5", "AMOUNT") + "\n"),
                      1u)
                << sql << "\n"
                << log;
        }
    }
}

// sqlite3's .import writes an empty field as '' even into INTEGER, REAL and
// DATE columns: such a text (and one of blanks only) reads as null on both
// routes, where another text is refused.
TEST_F(SourceValues, ImportedEmptyFieldsAreNull) {
    sqlite(create("IMPORTED", "text", "date", "integer", "real"));
    write_file(path("imported.csv"), "North,Product A,Retail,2024-01-05,1,2.5\n"
                                     "South,Product A,Retail,,,\n"
                                     "East,Product B,Retail,2024-01-06,  ,4\n");
    const RunResult import = app_test::run_program(
        "/usr/bin/sqlite3", {db_file(), ".import --csv " + path("imported.csv") + " IMPORTED"}, dir.path());
    ASSERT_EQ(import.exit, 0) << import.err;
    ASSERT_EQ(sqlite("SELECT typeof(QUANTITY), typeof(AMOUNT), typeof(SALE_DATE) FROM IMPORTED WHERE "
                     "REGION = 'South'"),
              "text|text|text\n");
    for (const char* route : kRoutes) {
        SCOPED_TRACE(route);
        ASSERT_EQ(run(sqlite_rules(route, "IMPORTED")).exit, 0) << log;
        expect_totals("sales.cube", sqlite("SELECT SUM(QUANTITY), SUM(AMOUNT) FROM IMPORTED"));
        EXPECT_EQ(ReadCubeTotals(out("sales.cube")).values.at("SALE_DATE"),
                  (std::map<std::string, int>{{"1899-12-30", 1}, {"2024-01-05", 1}, {"2024-01-06", 1}}));
    }
}

// A column that is not declared integer reads its numbers with their
// fractions whatever its first row holds: COALESCE(A, 0) and CASE ... THEN
// 1 ELSE 0.5 END of an expression, and a column declared without a type,
// their rows in both orders, by both routes.
TEST_F(SourceValues, SqliteExpressionsKeepFractionsInEveryRowOrder) {
    sqlite(
        "CREATE TABLE EXPR (K integer, REGION text, PRODUCT text, CHANNEL text, SALE_DATE date, A real, N);"
        "INSERT INTO EXPR VALUES (1, 'North', 'Product A', 'Retail', '2024-01-05', NULL, 1), "
        "(2, 'South', 'Product A', 'Retail', '2024-01-05', 2.5, 2.5), "
        "(3, 'East', 'Product B', 'Retail', '2024-01-06', 4, 0.25);");
    const std::string columns = "SELECT REGION, PRODUCT, CHANNEL, SALE_DATE, ";
    const std::string queries[] = {
        columns + "COALESCE(A, 0) AS QUANTITY, CASE WHEN K = 1 THEN 1 ELSE 0.5 END AS AMOUNT FROM EXPR",
        columns + "N AS QUANTITY, N * 2 AS AMOUNT FROM EXPR",
    };
    for (const std::string& query : queries) {
        const std::string totals = sqlite("SELECT SUM(QUANTITY), SUM(AMOUNT) FROM (" + query + ")");
        for (const char* order : {" ORDER BY K", " ORDER BY K DESC"}) {
            for (const char* route : kRoutes) {
                SCOPED_TRACE(query + order + route);
                Rules r = sqlite_rules(route, "EXPR");
                r.query = sql_query(query + order);
                ASSERT_EQ(run(r).exit, 0) << log;
                expect_totals("sales.cube", totals);
            }
        }
    }
}

// An expression takes the type of its first value that is not NULL, however
// many NULLs come before it: over a REAL column whose first row is NULL, each
// is a number as a dimension (a number dimension of the values sqlite3 gives,
// a NULL apart) or a fact (summed as sqlite3 sums it), with the NULL first
// and last, by both routes.
TEST_F(SourceValues, SqliteExpressionsAreTypedByTheirFirstValueThatIsNotNull) {
    sqlite("CREATE TABLE T (K text, A real); INSERT INTO T VALUES ('a', NULL), ('b', 2.5), ('c', 3);"
           "CREATE TABLE U (K text, B real); INSERT INTO U VALUES ('b', 1.5), ('c', 4);");
    // The dimensions PRODUCT, CHANNEL and SALE_DATE, then the facts.
    const std::vector<std::string> runs[] = {
        {"ROUND(A, 2)", "CAST(A AS REAL)", "A + 0", "A * 1.5", "ABS(A)"},
        {"NULLIF(A, 0)", "(SELECT B FROM U WHERE U.K = T.K)", "U.B * 1", "ROUND(A, 2)", "U.B * 1"},
    };
    const char* const names[] = {"PRODUCT", "CHANNEL", "SALE_DATE", "QUANTITY", "AMOUNT"};
    for (const auto& expressions : runs) {
        std::string query = "SELECT T.K AS REGION";
        for (size_t i = 0; i < expressions.size(); ++i) query += ", " + expressions[i] + " AS " + names[i];
        query += " FROM T LEFT JOIN U ON U.K = T.K";
        const std::string totals = sqlite("SELECT SUM(QUANTITY), SUM(AMOUNT) FROM (" + query + ")");
        std::map<std::string, std::map<std::string, int>> values;
        for (const char* dimension : {"PRODUCT", "CHANNEL", "SALE_DATE"}) {
            for (const auto& [line, n] :
                 values_of(sqlite("SELECT DISTINCT " + std::string(dimension) + " FROM (" + query + ")")))
                values[dimension][line.empty() ? "" : vcl::FloatToStr(std::stod(line))] = n;
            ASSERT_EQ(values[dimension].size(), 3u) << dimension;
        }
        for (const char* order : {" ORDER BY T.K", " ORDER BY T.K DESC"}) {
            for (const char* route : kRoutes) {
                SCOPED_TRACE(query + order + route);
                Rules r = sqlite_rules(route, "T");
                r.query = sql_query(query + order);
                ASSERT_EQ(run(r).exit, 0) << log;
                expect_totals("sales.cube", totals);
                const CubeTotals cube = ReadCubeTotals(out("sales.cube"));
                for (const auto& [dimension, expected] : values) {
                    EXPECT_EQ(cube.types.at(dimension), 6) << dimension;
                    EXPECT_EQ(cube.values.at(dimension), expected) << dimension;
                }
            }
        }
    }
}

// A column that is NULL in every row is no evidence of a type: in sub-query
// mode the cube of a region whose price and amount are NULL throughout
// fills the template's number dimension and fact with NULLs, as filter
// mode's cube of that region does, by both routes and over local tables,
// where a column empty in every line feeds a fact too.
TEST_F(SourceValues, ColumnsOfNullsFillTheTemplatesFields) {
    sqlite(
        "CREATE TABLE NULLS (REGION text, PRODUCT text, CHANNEL text, PRICE real, QUANTITY integer, AMOUNT "
        "real); INSERT INTO NULLS VALUES ('North', 'Product A', 'Retail', NULL, 1, NULL), "
        "('North', 'Product B', 'Retail', NULL, 2, NULL), ('South', 'Product A', 'Retail', 2.5, 4, 10.25), "
        "('South', 'Product B', 'Wholesale', 3, 8, 20.5);");
    write_file(path("design.txt"),
               "dimension REGION\ndimension PRODUCT\ndimension CHANNEL\ndimension PRICE float\n"
               "basefact QUANTITY sum\nbasefact AMOUNT sum\n"
               "sample SELECT REGION, PRODUCT, CHANNEL, PRICE, QUANTITY, AMOUNT FROM NULLS\n");
    const RunResult made = app_test::run_program(
        CUBETEMPLATE_EXE, {path("design.txt"), db_file(), path("prices.cube")}, dir.path());
    ASSERT_EQ(made.exit, 0) << made.err;
    fs::create_directory(path("tables"));
    write_file(path("tables/nulls.csv"),
               "REGION,PRODUCT,CHANNEL,PRICE,QUANTITY,AMOUNT,DISCOUNT\n"
               "North,Product A,Retail,,1,,\nNorth,Product B,Retail,,2,,\n"
               "South,Product A,Retail,2.5,4,10.25,\nSouth,Product B,Wholesale,3,8,20.5,\n");
    const std::string sqlite_db = "Driver=SQLite3;Database=" + db_file();
    const std::string local =
        "<DataSource code=\"db\"><Type>localtable</Type><Path>" + path("tables") + "</Path></DataSource>";
    const struct {
        const char* what;
        std::string sources, amount;
        double south;
    } cases[] = {
        {"native", sql_source(sqlite_db), "ROUND(AMOUNT, 2)", 30.75},
        {"driver", sql_source(sqlite_db + ";StepAPI=0"), "ROUND(AMOUNT * 2, 2)", 61.5},
        {"local tables", local, "ROUND(AMOUNT, 2)", 30.75},
        {"local tables, a column without a value", local, "DISCOUNT", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, std::string> cubes[2];
        for (const bool subquery : {false, true}) {
            Rules r;
            r.templ = "prices.cube";
            r.sources = c.sources;
            r.query = sql_query("SELECT REGION, PRODUCT, CHANNEL, ROUND(PRICE, 2) AS PRICE, QUANTITY, " +
                                c.amount + " AS AMOUNT FROM NULLS");
            r.masters = std::string(subquery ? "<Mode>SubQuery</Mode>" : "") +
                        master("SELECT DISTINCT REGION FROM NULLS", "REGION", "REGION");
            ASSERT_EQ(run(r).exit, 0) << log;
            for (const std::string& file : files_in(path("out")))
                cubes[subquery][file] = cube_summary(out(file));
        }
        EXPECT_EQ(cubes[1], cubes[0]);
        ASSERT_EQ(cubes[1].size(), 2u);
        const CubeTotals north = ReadCubeTotals(out("sales_North.cube")),
                         south = ReadCubeTotals(out("sales_South.cube"));
        EXPECT_EQ(north.types.at("PRICE"), 6);
        EXPECT_EQ(north.quantity, 3);
        EXPECT_EQ(north.amount, 0);
        EXPECT_EQ(south.amount, c.south);
    }

    // A region of NULLs takes the template's type (here a text), never the
    // one the region before it gave: West, after South, as North, before it.
    sqlite("INSERT INTO NULLS VALUES ('West', 'Product A', 'Retail', NULL, 16, NULL)");
    write_file(path("design.txt"),
               "dimension REGION\ndimension PRODUCT\ndimension CHANNEL\ndimension PRICE\n"
               "basefact QUANTITY sum\nbasefact AMOUNT sum\n"
               "sample SELECT REGION, PRODUCT, CHANNEL, CAST(PRICE AS TEXT) AS PRICE, QUANTITY, AMOUNT "
               "FROM NULLS\n");
    ASSERT_EQ(app_test::run_program(CUBETEMPLATE_EXE, {path("design.txt"), db_file(), path("whole.cube")},
                                    dir.path())
                  .exit,
              0);
    Rules r;
    r.templ = "whole.cube";
    r.sources = sql_source(sqlite_db);
    r.query =
        sql_query("SELECT REGION, PRODUCT, CHANNEL, ROUND(PRICE, 2) AS PRICE, QUANTITY, AMOUNT FROM NULLS");
    r.masters = "<Mode>SubQuery</Mode>" + master("SELECT DISTINCT REGION FROM NULLS", "REGION", "REGION");
    ASSERT_EQ(run(r).exit, 0) << log;
    const int whole = ReadCubeTotals(path("whole.cube")).types.at("PRICE");
    EXPECT_NE(whole, 6);
    EXPECT_EQ(ReadCubeTotals(out("sales_North.cube")).types.at("PRICE"), whole);
    EXPECT_EQ(ReadCubeTotals(out("sales_South.cube")).types.at("PRICE"), 6);
    EXPECT_EQ(ReadCubeTotals(out("sales_West.cube")).types.at("PRICE"), whole);
}

// Nor is a column that the source types but that is NULL in every row a
// cube gets, from every source: a text column of NULLs keeps the template's
// date dimension a date, holding the null date, and a date column of NULLs
// feeds a fact as zeros; where a row gives the column a value, the
// dimension takes the column's type. A SQLite table by both routes and a
// CSV file whose other rows make the column a number (local tables; an
// empty field of a text column is the empty text there), in filter and
// sub-query mode, whose cubes agree; an XML dataset's String and DateTime
// fields.
TEST_F(SourceValues, ColumnsOfNullsInTheRowsACubeGetsKeepTheTemplatesTypes) {
    sqlite("CREATE TABLE NOTES (REGION text, PRODUCT text, CHANNEL text, NOTE text, DAY date, QUANTITY "
           "integer); INSERT INTO NOTES VALUES ('North', 'Product A', 'Retail', NULL, NULL, 1), "
           "('North', 'Product B', 'Retail', NULL, NULL, 2), ('South', 'Product A', 'Retail', '7', NULL, 4)");
    fs::create_directory(path("tables"));
    write_file(path("tables/notes.csv"), "REGION,PRODUCT,CHANNEL,NOTE,DAY,QUANTITY\n"
                                         "North,Product A,Retail,,,1\nNorth,Product B,Retail,,,2\n"
                                         "South,Product A,Retail,7,,4\n");
    write_file(
        path("notes.xml"),
        "<QuorvelDataset><Table><Field name=\"REGION\"/><Field name=\"PRODUCT\"/><Field "
        "name=\"CHANNEL\"/><Field name=\"SALE_DATE\"/><Field name=\"QUANTITY\" type=\"Integer\"/><Field "
        "name=\"AMOUNT\" type=\"DateTime\" format=\"yyyy-MM-dd HH:mm:ss\"/></Table><Data>"
        "<row REGION=\"North\" PRODUCT=\"Product A\" CHANNEL=\"Retail\" QUANTITY=\"1\"/>"
        "<row REGION=\"North\" PRODUCT=\"Product B\" CHANNEL=\"Retail\" QUANTITY=\"2\"/>"
        "<row REGION=\"South\" PRODUCT=\"Product A\" CHANNEL=\"Retail\" SALE_DATE=\"7\" "
        "QUANTITY=\"4\"/></Data></QuorvelDataset>");
    const std::string sqlite_db = "Driver=SQLite3;Database=" + db_file();
    const std::string local =
        "<DataSource code=\"db\"><Type>localtable</Type><Path>" + path("tables") + "</Path></DataSource>";
    const std::string sql =
        sql_query("SELECT REGION, PRODUCT, CHANNEL, NOTE AS SALE_DATE, QUANTITY, DAY AS AMOUNT FROM NOTES");
    const struct {
        const char* what;
        std::string sources, query;
        bool subquery;
        int south = 1; // the type of South's SALE_DATE, whose column holds 7
    } cases[] = {
        {"native", sql_source(sqlite_db), sql, true},
        {"driver", sql_source(sqlite_db + ";StepAPI=0"), sql, true},
        {"local tables", local, sql, true, 6},
        {"XML dataset",
         sql_source(sqlite_db) + "<DataSource code=\"x\"><Type>xml</Type><Path>" + path("notes.xml") +
             "</Path></DataSource>",
         "<Query><DataSource>x</DataSource></Query>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, std::string> cubes[2];
        for (const bool subquery : {false, true}) {
            if (subquery && !c.subquery) continue;
            Rules r;
            r.sources = c.sources;
            r.query = c.query;
            r.masters = std::string(subquery ? "<Mode>SubQuery</Mode>" : "") +
                        master("SELECT DISTINCT REGION FROM NOTES", "REGION", "REGION");
            ASSERT_EQ(run(r).exit, 0) << log;
            cubes[subquery] = expect_null_dates_in_north(c.south);
        }
        if (c.subquery) EXPECT_EQ(cubes[1], cubes[0]);
    }
}

// A column typed by its values (MONEY) whose rows of a cube hold blanks and
// NULLs only, where other rows hold a number, feeds a text dimension its
// blanks as SQLite holds them, in filter mode as in sub-query mode, whose
// query gives the column nothing but them: North's CHANNEL holds ' ' and
// '' as sqlite3 shows them, South's the number. By both routes.
TEST_F(SourceValues, SqliteBlanksOfACubeFeedItsTextDimensionAlikeInBothModes) {
    sqlite(
        "CREATE TABLE BLANKS (REGION text, PRODUCT text, CHANNEL money, SALE_DATE date, QUANTITY integer, "
        "AMOUNT real); INSERT INTO BLANKS VALUES ('North', 'Product A', ' ', '2024-01-05', 1, 1), "
        "('North', 'Product A', '', '2024-01-05', 2, 1), ('North', 'Product B', NULL, '2024-01-05', 4, 1), "
        "('South', 'Product A', '12.5', '2024-01-05', 8, 1), ('South', 'Product B', '', '2024-01-05', 16, "
        "1)");
    ASSERT_EQ(sqlite("SELECT DISTINCT typeof(CHANNEL) FROM BLANKS WHERE REGION = 'North' AND CHANNEL IS NOT "
                     "NULL"),
              "text\n");
    for (const char* route : kRoutes) {
        SCOPED_TRACE(route);
        std::map<std::string, std::string> cubes[2];
        for (const bool subquery : {false, true}) {
            Rules r = sqlite_rules(route, "BLANKS");
            r.masters = std::string(subquery ? "<Mode>SubQuery</Mode>" : "") +
                        master("SELECT DISTINCT REGION FROM BLANKS", "REGION", "REGION");
            ASSERT_EQ(run(r).exit, 0) << log;
            for (const std::string& file : files_in(path("out")))
                cubes[subquery][file] = cube_summary(out(file));
            const CubeTotals north = ReadCubeTotals(out("sales_North.cube"));
            EXPECT_EQ(north.types.at("CHANNEL"), 1);
            EXPECT_EQ(north.values.at("CHANNEL"),
                      values_of(sqlite("SELECT DISTINCT COALESCE(CHANNEL, '') FROM BLANKS WHERE REGION = "
                                       "'North'")));
            EXPECT_EQ(north.values.at("CHANNEL").count(" "), 1u);
            EXPECT_EQ(ReadCubeTotals(out("sales_South.cube")).types.at("CHANNEL"), 6);
        }
        EXPECT_EQ(cubes[0], cubes[1]);
    }
}

// The arms of a UNION type its columns together: integers of one arm and
// fractions of another make numbers that hold both, whichever arm comes
// first, and both orders give one cube: of SQLite tables by both routes, of
// a view holding the UNION, and of a year's CSV files with whole amounts
// joined to one with cents (local tables).
TEST_F(SourceValues, UnionsTypeTheirColumnsByEveryArm) {
    std::string sql;
    for (const char* year : {"2023", "2024"})
        sql += std::string("CREATE TABLE Y") + year +
               " (REGION text, PRODUCT text, CHANNEL text, SALE_DATE date, QUANTITY integer, AMOUNT " +
               (year[3] == '3' ? "integer" : "real") + ");";
    sqlite(sql + "INSERT INTO Y2023 VALUES ('North', 'Product A', 'Retail', '2023-01-05', 1, 10), "
                 "('South', 'Product B', 'Retail', '2023-02-05', 2, 20);"
                 "INSERT INTO Y2024 VALUES ('North', 'Product A', 'Retail', '2024-01-05', 3, 10.5), "
                 "('South', 'Product B', 'Retail', '2024-02-05', 4, 0.25);"
                 "CREATE VIEW UP AS SELECT * FROM Y2023 UNION ALL SELECT * FROM Y2024;"
                 "CREATE VIEW DOWN AS SELECT * FROM Y2024 UNION ALL SELECT * FROM Y2023;");
    fs::create_directory(path("tables"));
    const std::string header = "REGION,PRODUCT,CHANNEL,SALE_DATE,QUANTITY,AMOUNT\n";
    write_file(path("tables/sales2023.csv"),
               header + "North,Product A,Retail,2023-01-05,1,10\nSouth,Product B,Retail,2023-02-05,2,20\n");
    write_file(path("tables/sales2024.csv"),
               header +
                   "North,Product A,Retail,2024-01-05,3,10.50\nSouth,Product B,Retail,2024-02-05,4,0.25\n");
    const std::string columns = "SELECT REGION, PRODUCT, CHANNEL, SALE_DATE, QUANTITY, AMOUNT FROM ";
    const std::string renamed = "SELECT REGION || 'r', PRODUCT, CHANNEL, SALE_DATE, QUANTITY, AMOUNT FROM ";
    const struct {
        const char* what;
        bool local;
        std::string first, second;
    } cases[] = {
        {"tables", false, "SELECT * FROM Y2023 UNION ALL SELECT * FROM Y2024",
         "SELECT * FROM Y2024 UNION ALL SELECT * FROM Y2023"},
        {"an expression's arm", false, columns + "Y2023 UNION ALL " + renamed + "Y2024",
         columns + "Y2024 UNION ALL " + renamed + "Y2023"},
        {"views", false, "SELECT * FROM UP", "SELECT * FROM DOWN"},
        {"local tables", true, "SELECT * FROM sales2023 UNION ALL SELECT * FROM sales2024",
         "SELECT * FROM sales2024 UNION ALL SELECT * FROM sales2023"},
    };
    for (const auto& c : cases) {
        for (const char* route : kRoutes) {
            if (c.local && *route) continue;
            SCOPED_TRACE(std::string(c.what) + route);
            std::string cubes[2];
            for (const bool swapped : {false, true}) {
                Rules r = c.local ? local_rules("tables", "") : sqlite_rules(route, "");
                r.query = sql_query(swapped ? c.second : c.first);
                ASSERT_EQ(run(r).exit, 0) << log;
                cubes[swapped] = cube_summary(out("sales.cube"));
                expect_totals("sales.cube", "10|40.75");
            }
            EXPECT_EQ(cubes[1], cubes[0]);
        }
    }
}

// ---- dates and other column types of SQLite ----

// An m/d/y date that does not exist reads as null, as a y-m-d one does,
// and lands on the null date; never on a day of another month.
TEST_F(SourceValues, SqliteDatesThatDoNotExistLandOnTheNullDate) {
    std::string sql = create("DATES", "text", "date", "integer", "double precision") + ";";
    int quantity = 1;
    for (const char* date :
         {"02/30/2024", "02/29/2023", "06/00/2024", "01/65535/2024", "2024-02-30", "02/29/2024"}) {
        sql += std::string("INSERT INTO DATES VALUES ('North', 'Product A', 'Retail', '") + date + "', " +
               std::to_string(quantity) + ", 1);";
        quantity *= 2;
    }
    sqlite(sql);
    for (const char* route : kRoutes) {
        SCOPED_TRACE(route);
        ASSERT_EQ(run(sqlite_rules(route, "DATES")).exit, 0) << log;
        expect_totals("sales.cube", sqlite("SELECT SUM(QUANTITY), SUM(AMOUNT) FROM DATES"));
        EXPECT_EQ(ReadCubeTotals(out("sales.cube")).values.at("SALE_DATE"),
                  (std::map<std::string, int>{{"1899-12-30", 1}, {"2024-02-29", 1}}));
    }
}

// SQLite's date numbers read as its date functions read them, a decimal
// column as numbers, a time with its fraction; a text in a real column, a
// fraction in an integer column and the end of a day in a time column each
// fail their cube, naming column and value.
TEST_F(SourceValues, SqliteColumnTypesHoldTheirValuesOrFailTheCube) {
    sqlite(create("NUMBERS", "text", "datetime", "integer", "decimal(10,2)") +
           "; INSERT INTO NUMBERS VALUES ('North', 'Product A', 'Retail', 2460000.25, 1, 12.5), "
           "('North', 'Product A', 'Retail', 1700000000, 2, '7.25'), "
           "('North', 'Product A', 'Retail', '2024-01-05 10:00:00', 4, 3);" +
           create("MIXED", "text", "time", "integer", "real") +
           "; INSERT INTO MIXED VALUES ('North', 'Product A', 'a', '10:00:00', 1, 'abc'), "
           "('North', 'Product A', 'b', '10:00:00', 1.5, 1), "
           "('North', 'Product A', 'c', '24:00:00', 1, 1), "
           "('North', 'Product A', 'd', '12:34:56.789', 1, 1);");
    const auto stamps = values_of(sqlite("SELECT DISTINCT CASE WHEN typeof(SALE_DATE) = 'text' OR SALE_DATE "
                                         "< 5373484.5 THEN datetime(SALE_DATE) "
                                         "ELSE datetime(SALE_DATE, 'unixepoch') END FROM NUMBERS"));
    ASSERT_EQ(stamps.size(), 3u);
    for (const char* route : kRoutes) {
        SCOPED_TRACE(route);
        ASSERT_EQ(run(sqlite_rules(route, "NUMBERS")).exit, 0) << log;
        expect_totals("sales.cube", sqlite("SELECT SUM(QUANTITY), SUM(AMOUNT) FROM NUMBERS"));
        EXPECT_EQ(stamps_of(out("sales.cube"), "SALE_DATE", "yyyy-mm-dd hh:nn:ss"), stamps);

        EXPECT_EQ(run(sqlite_rules(route, "MIXED", true)).exit, 244) << log;
        for (const char* message : {"Column 'AMOUNT' holds 'abc', which is not a number\n",
                                    "Column 'QUANTITY' holds 1.5, which is not a whole number\n",
                                    "Column 'SALE_DATE' holds '24:00:00', which is no time of day\n"})
            EXPECT_EQ(count_of(log, std::string("#500 Error generating cube: EDatabaseError: ") + message),
                      1u)
                << log;
        EXPECT_EQ(files_in(path("out")), std::vector<std::string>{"sales_d.cube"});
        EXPECT_EQ(stamps_of(out("sales_d.cube"), "SALE_DATE", "hh:nn:ss.zzz"),
                  (std::map<std::string, int>{{"12:34:56.789", 1}}));
    }
}

// A type name outside the driver's is read by SQLite's affinity rules: its
// numbers land as numbers, and facts on such columns sum them as sqlite3
// does, by both routes, also where a UNION joins them to a REAL column. A
// name that SQLite gives NUMERIC affinity holds its words as texts: a
// dimension of names declared STRING, JSON or UUID holds them.
TEST_F(SourceValues, SqliteTypeNamesHoldNumbersBySqlitesAffinityRules) {
    const struct {
        const char *region, *quantity, *amount;
    } types[] = {
        {"string", "unsigned big int", "money"},
        {"json", "long", "currency"},
        {"uuid", "number(10)", "number(10,2)"},
        {"string", "dec(10,0)", "single"},
    };
    std::string sql;
    for (size_t k = 0; k < std::size(types); ++k) {
        const std::string table = "AFFINITY" + std::to_string(k);
        sql += create(table, types[k].region, "date", types[k].quantity, types[k].amount) + "; INSERT INTO " +
               table +
               " VALUES ('North', 'Product A', 'Retail', '2024-01-05', '3', '12.50'), "
               "('South', 'Product A', 'Retail', '2024-01-05', 4, 0.25);";
    }
    sqlite(sql + create("REALS", "text", "date", "integer", "real") +
           "; INSERT INTO REALS VALUES ('East', 'Product A', 'Retail', '2024-01-05', 8, 0.5);");
    for (const char* route : kRoutes) {
        for (size_t k = 0; k < std::size(types); ++k) {
            const std::string table = "AFFINITY" + std::to_string(k);
            SCOPED_TRACE(std::string(types[k].region) + " " + types[k].amount + route);
            ASSERT_EQ(run(sqlite_rules(route, table)).exit, 0) << log;
            expect_totals("sales.cube", sqlite("SELECT SUM(QUANTITY), SUM(AMOUNT) FROM " + table));
            EXPECT_EQ(ReadCubeTotals(out("sales.cube")).values.at("REGION"),
                      values_of(sqlite("SELECT DISTINCT REGION FROM " + table)));
            Rules r = sqlite_rules(route, "");
            const std::string both = kSelect + table + " UNION ALL " + kSelect + "REALS";
            r.query = sql_query(both);
            ASSERT_EQ(run(r).exit, 0) << log;
            expect_totals("sales.cube", sqlite("SELECT SUM(QUANTITY), SUM(AMOUNT) FROM (" + both + ")"));
            EXPECT_EQ(ReadCubeTotals(out("sales.cube")).values.at("REGION"),
                      values_of(sqlite("SELECT DISTINCT REGION FROM (" + both + ")")));
        }
    }
}

// SQLite reads no word as a number: Inf, -inf, Infinity and NaN stay texts
// in a REAL, a NUMERIC, an INTEGER and an untyped column (typeof() shows
// it), and each fails its cube naming column and value as a text, Inf as
// the others (the driver gives it as it gives an infinite real); 1e400 is
// infinite to SQLite, which writes such a number Inf, and fails as no
// finite number, in the INTEGER column too. No cube gets an infinite
// amount; the channel of numbers sums as sqlite3 does. By both routes.
TEST_F(SourceValues, SqliteInfinitiesAndNaNFailTheCubeNamingColumnAndValue) {
    const struct {
        const char* text;
        const char* shown; // in the refusal
        const char* why;
    } words[] = {
        {"Inf", "'Inf'", "is not a number"},           {"-inf", "'-inf'", "is not a number"},
        {"Infinity", "'Infinity'", "is not a number"}, {"NaN", "'NaN'", "is not a number"},
        {"1e400", "Inf", "is no finite number"},       {"-1e400", "-Inf", "is no finite number"},
    };
    for (const char* type : {"real", "numeric", "integer", ""}) {
        const std::string table = std::string("INF_") + (*type ? type : "none");
        std::string sql = create(table, "text", "date", "integer", type) + "; INSERT INTO " + table +
                          " VALUES ('North', 'Product A', 'ok', '2024-01-05', 1, 10), ('North', 'Product A', "
                          "'ok', '2024-01-05', 2, '4')";
        for (size_t k = 0; k < std::size(words); ++k)
            sql += ", ('North', 'Product A', 'w" + std::to_string(k) + "', '2024-01-05', 1, '" +
                   words[k].text + "')";
        sqlite(sql);
        EXPECT_EQ(sqlite("SELECT typeof(AMOUNT) FROM " + table + " WHERE CHANNEL <> 'ok' ORDER BY CHANNEL"),
                  *type ? "text\ntext\ntext\ntext\nreal\nreal\n" : "text\ntext\ntext\ntext\ntext\ntext\n");
        for (const char* route : kRoutes) {
            SCOPED_TRACE(table + route);
            EXPECT_EQ(run(sqlite_rules(route, table, true)).exit, 244) << log;
            EXPECT_EQ(files_in(path("out")), std::vector<std::string>{"sales_ok.cube"});
            expect_totals("sales_ok.cube", sqlite("SELECT SUM(QUANTITY), SUM(AMOUNT) FROM " + table +
                                                  " WHERE CHANNEL = 'ok'"));
            for (const auto& w : words) {
                // A word in a column without a declared type names it.
                const std::string end =
                    *type || *w.shown != '\''
                        ? "\n"
                        : " (SQLite table \"" + table + "\": column \"AMOUNT\" has no declared type:";
                const std::string line = std::string("#500 Error generating cube: EDatabaseError: Column "
                                                     "'AMOUNT' holds ") +
                                         w.shown + ", which " + w.why + end;
                EXPECT_EQ(count_of(log, line), 1u) << w.text << "\n" << log;
            }
        }
    }
}

// Only the SQLite driver's own type names, whole, are its dates and times,
// and DECIMAL its number: a column declared TIME_STAMP, TIMEDATE, DATE_TIME,
// DECIMALS or DECIMAL_X has SQLite's NUMERIC affinity and keeps its texts,
// so the cube's dimension holds each as sqlite3 shows it, day and time
// whole, never the time alone or the day alone, nor a refusal of a number;
// TIMESTAMP(3) and DATETIME are the driver's and read as time stamps. By
// both routes.
TEST_F(SourceValues, SqliteTypeNamesAreTheDriversOnlyWhole) {
    const struct {
        const char* type;
        bool stamps;
    } types[] = {{"TIME_STAMP", false}, {"TIMEDATE", false},    {"DATE_TIME", false}, {"DECIMALS", false},
                 {"DECIMAL_X", false},  {"TIMESTAMP(3)", true}, {"DATETIME", true}};
    for (size_t k = 0; k < std::size(types); ++k) {
        const std::string table = "NAMED" + std::to_string(k);
        sqlite(
            create(table, "text", types[k].type, "integer", "real") + "; INSERT INTO " + table +
            " VALUES ('North', 'Product A', 'Retail', '2024-06-30 10:00:00', 1, 2.5), ('South', 'Product A', "
            "'Retail', '2024-07-01 11:30:00', 2, 4)");
        const std::map<std::string, int> texts = values_of(sqlite("SELECT DISTINCT SALE_DATE FROM " + table));
        ASSERT_EQ(sqlite("SELECT DISTINCT typeof(SALE_DATE) FROM " + table), "text\n");
        for (const char* route : kRoutes) {
            SCOPED_TRACE(std::string(types[k].type) + route);
            ASSERT_EQ(run(sqlite_rules(route, table)).exit, 0) << log;
            expect_totals("sales.cube", sqlite("SELECT SUM(QUANTITY), SUM(AMOUNT) FROM " + table));
            if (types[k].stamps)
                EXPECT_EQ(stamps_of(out("sales.cube"), "SALE_DATE", "yyyy-mm-dd hh:nn:ss"), texts);
            else
                EXPECT_EQ(ReadCubeTotals(out("sales.cube")).values.at("SALE_DATE"), texts);
        }
    }
}

// sqlite3's .import writes an empty field as '' into every column: blank, it
// is null in a column of numbers however it became one, a REAL column and
// one whose type name SQLite gives NUMERIC affinity (MONEY, NUMBER(10,2),
// STRING) alike, whose first value it is: no evidence of the column's type.
// The cube sums the file as sqlite3 does. By both routes, and over local
// tables, where a blank field ("  ", a tab) is no value either: it makes no
// column text.
//
// A month without amounts, every AMOUNT empty or blank, gives a column of
// NULLs and blanks only where SQLite types it by its values: no evidence of
// a type either. Over a table, an expression and a compound's arms, its fact
// sums to zero, the template's date dimension keeps its type holding the
// null date, and a text dimension holds the texts SQLite holds.
TEST_F(SourceValues, SqliteImportedBlanksAreNullInEveryColumnOfNumbers) {
    const std::string header = "REGION,PRODUCT,CHANNEL,SALE_DATE,QUANTITY,AMOUNT\n";
    fs::create_directory(path("tables"));
    const std::string imported = header + "North,Product A,Retail,2024-01-05,,\n"
                                          "South,Product A,Retail,2024-01-05,2,2.5\n"
                                          "East,Product B,Retail,2024-01-06, ,4\n"
                                          "West,Product B,Retail,\"  \",\t,\" \"\n";
    const std::string month = header + "North,Product A,Retail,2024-02-05,1,\n"
                                       "South,Product A,Retail,2024-02-05,2, \n"
                                       "East,Product B,Retail,2024-02-06,4,\"  \"\n"
                                       "West,Product B,Retail,2024-02-06,8,\t\n";
    write_file(path("tables/imported.csv"), imported);
    write_file(path("tables/month.csv"), month);
    auto import = [&](const std::string& file, const std::string& table) {
        const RunResult r = app_test::run_program(
            "/usr/bin/sqlite3", {db_file(), ".import --csv --skip 1 " + path(file) + " " + table}, dir.path());
        ASSERT_EQ(r.exit, 0) << r.err;
    };
    for (const char* type : {"real", "money", "number(10,2)", "string"}) {
        const std::string table = std::string("IMPORTED_") + (*type == 'n' ? "number" : type);
        sqlite(create(table, "text", "date", type, type));
        import("tables/imported.csv", table);
        ASSERT_EQ(sqlite("SELECT typeof(QUANTITY), typeof(AMOUNT) FROM " + table + " WHERE REGION = 'North'"),
                  "text|text\n");
        for (const char* route : kRoutes) {
            SCOPED_TRACE(table + route);
            ASSERT_EQ(run(sqlite_rules(route, table)).exit, 0) << log;
            expect_totals("sales.cube", sqlite("SELECT SUM(QUANTITY), SUM(AMOUNT) FROM " + table));
        }
    }
    ASSERT_EQ(run(local_rules("tables", "imported")).exit, 0) << log;
    expect_totals("sales.cube", sqlite("SELECT SUM(QUANTITY), SUM(AMOUNT) FROM IMPORTED_real"));
    EXPECT_EQ(ReadCubeTotals(out("sales.cube")).types.at("SALE_DATE"), 9);

    // The month, into a table without a declared type and into those typed
    // by their values.
    for (const char* type : {"", "money", "number(10,2)", "string"}) {
        const std::string table = std::string("month") + (*type ? "_" : "") + (*type == 'n' ? "number" : type);
        sqlite(create(table, "text", "date", "integer", type));
        import("tables/month.csv", table);
    }
    // AMOUNT feeds the fact, the text dimension CHANNEL and the date
    // dimension SALE_DATE.
    auto select = [](const std::string& amount, const std::string& table) {
        return "SELECT REGION, PRODUCT, " + amount + " AS CHANNEL, " + amount + " AS SALE_DATE, QUANTITY, " +
               amount + " AS AMOUNT FROM " + table;
    };
    const std::string expression = "NULLIF(AMOUNT, 'n/a')";
    auto expect_month = [&](const std::string& sql) {
        SCOPED_TRACE(sql);
        expect_totals("sales.cube", sqlite("SELECT SUM(QUANTITY), SUM(AMOUNT) FROM (" + sql + ")"));
        const CubeTotals got = ReadCubeTotals(out("sales.cube"));
        EXPECT_EQ(got.amount, 0);
        EXPECT_EQ(got.types.at("SALE_DATE"), 9);
        EXPECT_EQ(got.values.at("SALE_DATE"), (std::map<std::string, int>{{"1899-12-30", 1}}));
        EXPECT_EQ(got.values.at("CHANNEL"), values_of(sqlite("SELECT DISTINCT CHANNEL FROM (" + sql + ")")));
        EXPECT_EQ(got.values.at("CHANNEL").count("\t"), 1u);
    };
    for (const char* route : kRoutes) {
        for (const std::string& sql :
             {select("AMOUNT", "month"), select("AMOUNT", "month_money"), select("AMOUNT", "month_number"),
              select("AMOUNT", "month_string"), select(expression, "month_money"),
              select("AMOUNT", "month_money") + " UNION ALL " + select("AMOUNT", "month_string")}) {
            SCOPED_TRACE(route);
            Rules r = sqlite_rules(route, "");
            r.query = sql_query(sql);
            ASSERT_EQ(run(r).exit, 0) << log;
            expect_month(sql);
        }
    }
    for (const std::string& sql : {select("AMOUNT", "month"), select(expression, "month"),
                                   select("AMOUNT", "month") + " UNION ALL " + select("AMOUNT", "month")}) {
        Rules r = local_rules("tables", "");
        r.query = sql_query(sql);
        ASSERT_EQ(run(r).exit, 0) << log;
        expect_month(sql);
    }
}

// A word in a column that SQLite lets hold texts among numbers (a type name
// of NUMERIC affinity) fails the cube naming the value, the table and the
// column, and what reads it for a fact and as texts; each way, followed as
// written, builds the cube: the word written as NULL for a fact, the CAST
// for a dimension. Of a UNION whose MONEY arm holds the word, that arm is
// named whichever comes first, and the CAST goes into every arm. A BLOB
// column holding numbers fails a fact naming the column and how to read it
// as numbers. By both routes.
TEST_F(SourceValues, SqliteWordsAmongNumbersNameTheirColumnAndTheWaysToReadIt) {
    sqlite(create("WORDS", "string", "date", "string", "real") +
           "; INSERT INTO WORDS VALUES (12, 'Product A', 'Retail', '2024-01-05', 3, 1.5), "
           "('North', 'Product A', 'Retail', '2024-01-05', 2, 2), (12, 'Product A', 'Retail', '2024-01-05', "
           "'n/a', 1);" +
           create("MONEYARM", "text", "date", "integer", "money") +
           "; INSERT INTO MONEYARM VALUES ('North', 'Product A', 'Retail', '2024-01-05', 1, 2.5), ('North', "
           "'Product A', 'Retail', '2024-01-05', 2, 'n/a');" +
           create("REALARM", "text", "date", "integer", "real") +
           "; INSERT INTO REALARM VALUES ('South', 'Product A', 'Retail', '2024-01-05', 4, 4);" +
           create("BLOBS", "text", "date", "integer", "blob") +
           "; INSERT INTO BLOBS VALUES ('South', 'Product A', 'Retail', '2024-01-05', 4, 2.5), ('South', "
           "'Product A', 'Retail', '2024-01-05', 1, 4)");
    const std::string columns = "SELECT REGION, PRODUCT, CHANNEL, SALE_DATE, QUANTITY, ";
    const std::string every_arm = " in every arm of the compound";
    auto texts = [](const std::string& table) {
        return "SELECT CAST(\"REGION\" AS TEXT) AS \"REGION\", PRODUCT, CHANNEL, SALE_DATE, QUANTITY, AMOUNT "
               "FROM " +
               table;
    };
    auto refusal = [](const std::string& column, const std::string& value, const std::string& table,
                      const std::string& type, const std::string& arms) {
        return "#500 Error generating cube: EDatabaseError: Column '" + column + "' holds '" + value +
               "', which is not a number (SQLite table \"" + table + "\": column \"" + column +
               "\" is declared " + type +
               ", which SQLite gives NUMERIC affinity: it keeps a value that is no number as a text. For a "
               "fact, write each such value as a number, or NULL for none; to read the column as texts, "
               "select "
               "CAST(\"" +
               column + "\" AS TEXT) AS \"" + column + "\"" + arms + ")\n";
    };
    for (const char* route : kRoutes) {
        SCOPED_TRACE(route);
        // A dimension's word, alone and in a UNION, read as texts; then the
        // fact's word.
        Rules r = sqlite_rules(route, "WORDS");
        EXPECT_EQ(run(r).exit, 244) << log;
        EXPECT_EQ(count_of(log, refusal("REGION", "North", "WORDS", "string", "")), 1u) << log;
        r.query = sql_query(kSelect + "WORDS UNION ALL " + kSelect + "REALARM");
        EXPECT_EQ(run(r).exit, 244) << log;
        EXPECT_EQ(count_of(log, refusal("REGION", "North", "WORDS", "string", every_arm)), 1u) << log;
        r.query = sql_query(texts("WORDS") + " UNION ALL " + texts("REALARM"));
        EXPECT_EQ(run(r).exit, 244) << log;
        EXPECT_EQ(count_of(log, refusal("QUANTITY", "n/a", "WORDS", "string", every_arm)), 1u) << log;

        // A UNION's MONEY arm, first or second.
        const std::string money = columns + "AMOUNT FROM MONEYARM", real = columns + "AMOUNT FROM REALARM";
        for (const std::string& sql : {money + " UNION ALL " + real, real + " UNION ALL " + money}) {
            r.query = sql_query(sql);
            EXPECT_EQ(run(r).exit, 244) << log;
            EXPECT_EQ(count_of(log, refusal("AMOUNT", "n/a", "MONEYARM", "money", every_arm)), 1u)
                << sql << "\n"
                << log;
        }

        // The BLOB column: named, and its CAST followed.
        r = sqlite_rules(route, "BLOBS");
        EXPECT_EQ(run(r).exit, 244) << log;
        EXPECT_EQ(
            count_of(log,
                     "#500 Error generating cube: EOLAPFieldError: Field 'AMOUNT': Unsupported field "
                     "type 'ftBlob'(15). SQLite table \"BLOBS\": column \"AMOUNT\" is declared BLOB: its "
                     "first value is \"2.5\". Load it into a table that declares the column REAL or "
                     "INTEGER, or select CAST(\"AMOUNT\" AS REAL) AS \"AMOUNT\".\n"),
            1u)
            << log;
        r.query = sql_query(columns + "CAST(\"AMOUNT\" AS REAL) AS \"AMOUNT\" FROM BLOBS");
        ASSERT_EQ(run(r).exit, 0) << log;
        expect_totals("sales.cube", sqlite("SELECT SUM(QUANTITY), SUM(AMOUNT) FROM BLOBS"));
    }

    // The fact's words written as NULL: the cubes of the file's sums.
    sqlite("UPDATE WORDS SET QUANTITY = NULL WHERE QUANTITY = 'n/a'; UPDATE MONEYARM SET AMOUNT = NULL WHERE "
           "AMOUNT = 'n/a'");
    for (const char* route : kRoutes) {
        SCOPED_TRACE(route);
        Rules r = sqlite_rules(route, "WORDS");
        const std::string words = texts("WORDS") + " UNION ALL " + texts("REALARM");
        r.query = sql_query(words);
        ASSERT_EQ(run(r).exit, 0) << log;
        expect_totals("sales.cube", sqlite("SELECT SUM(QUANTITY), SUM(AMOUNT) FROM (" + words + ")"));
        EXPECT_EQ(ReadCubeTotals(out("sales.cube")).values.at("REGION"),
                  (std::map<std::string, int>{{"12", 1}, {"North", 1}, {"South", 1}}));
        const std::string both = kSelect + "REALARM UNION ALL " + kSelect + "MONEYARM";
        r.query = sql_query(both);
        ASSERT_EQ(run(r).exit, 0) << log;
        expect_totals("sales.cube", sqlite("SELECT SUM(QUANTITY), SUM(AMOUNT) FROM (" + both + ")"));
    }
}

// Dates, times and time stamps read as sqlite3's own strftime reads the
// same file with 'auto', in a DATETIME, a DATE and a TIME column: an offset
// after the time is taken off (in a DATE column too, and after a time alone
// in a TIME column), 23:59:59.9996 stays in its day, Julian days and unix
// times are SQLite's. What no field holds reads as null and lands on the
// null date: a time alone in a date column (sqlite3 puts it on 2000-01-01),
// a date alone in a time column, a year 0, before 1 or beyond 9999, a day
// its month lacks (sqlite3 runs 2024-02-30 on into March). Where sqlite3
// reads another day or time than the one written, or none, the documented
// reading holds: a day yyyymmdd (20240630, which sqlite3 puts on 1970-08-23
// as a unix time), a time stamp of digits, a time hhmmss, an m/d/y date, a
// y-m-d date of a one-digit month. A text or number of no form read fails
// its cube naming column and value: 30.06.2024, 30/06/2024 and 30-06-2024,
// day-month locales' exports, 06-30-2024 and 06/30/24 (sqlite3 reads no
// date but of a four-digit year), 20240631, a time number of more digits;
// never the null date or another day. One cube holds
// the values read, each refused value has a cube of its own; by both routes.
TEST_F(SourceValues, SqliteDatesAndTimesAsStrftimeReadsThemOrFailTheCube) {
    struct Case {
        const char* column;
        const char* text;  // a text of digits is kept as a number in these columns
        const char* reads; // "sqlite3" (as strftime reads it), "null", "refused" or the value read
        const char* sqlite3 = nullptr; // strftime's reading where it is not the one of `reads`
        const char* refusal = nullptr; // "<value>, which <why>" where not the text's and the column's
    };
    const Case cases[] = {
        {"STAMP", "2024-06-30T22:30:00+02:00", "sqlite3"},
        {"STAMP", "2024-06-30 22:30:00-05:30", "sqlite3"},
        {"STAMP", "2024-06-30T22:30:00.000+02:00", "sqlite3"},
        {"STAMP", "2024-06-30 22:30:00 +02:00", "sqlite3"},
        {"STAMP", "2024-06-30 23:59:59.9996", "sqlite3"},
        {"STAMP", "2024-06-30 10:15:00", "sqlite3"},
        {"STAMP", "1719705601", "sqlite3"},
        {"STAMP", "2460491.75", "sqlite3"},
        {"STAMP", "20240630", "2024-06-30 00:00:00.000", "1970-08-23 06:23:50.000"},
        {"STAMP", "20240630223000", "2024-06-30 22:30:00.000", ""},
        {"STAMP", "22:30:00", "null"},
        {"STAMP", "0000-00-00 00:00:00", "null"},
        {"STAMP", "-2024-06-30 10:00:00", "null"},
        {"STAMP", "10000-01-01", "null"},
        {"STAMP", "2024-06-30+02:00", "refused"},
        {"STAMP", "2024-06-30 22:30:00+0200", "refused"},
        {"STAMP", "30.06.2024 10:00", "refused"},
        {"STAMP", "13/01/2024 10:00", "refused"},
        {"STAMP", "30-06-2024 10:00:00", "refused"},
        {"STAMP", "6/30/2024 10:00", "2024-06-30 10:00:00.000", ""},
        {"STAMP", "12345678", "refused", "1970-05-23 21:21:18.000",
         "12345678, which is no day of the form yyyymmdd"},
        {"DAY", "2024-06-30T22:30:00-05:30", "sqlite3"},
        {"DAY", "2024-06-30 23:59:59.9996", "sqlite3"},
        {"DAY", "2024-06-29", "sqlite3"},
        {"DAY", "2460490.5", "sqlite3"},
        {"DAY", "20240630", "2024-06-30", "1970-08-23"},
        {"DAY", "20241231", "2024-12-31", "1970-08-23"},
        {"DAY", "06/30/2024", "2024-06-30", ""},
        {"DAY", "01/02/2024", "2024-01-02", ""},
        {"DAY", "-2024-06-30", "null"},
        {"DAY", "0000-01-01", "null"},
        {"DAY", "2024-02-30", "null"},
        {"DAY", "00/00/0000", "null"},
        {"DAY", "22:30:00", "null"},
        {"DAY", "30.06.2024", "refused"},
        {"DAY", "30/06/2024", "refused"},
        {"DAY", "30/06/24", "refused"},
        {"DAY", "1/2/24", "refused"},
        {"DAY", "06/30/24", "refused"},
        {"DAY", "02/30/24", "refused"},
        {"STAMP", "1/2/24 10:00", "refused"},
        {"DAY", "30/6/2024", "refused"},
        {"DAY", "30-06-2024", "refused"},
        {"DAY", "15-07-2024", "refused"},
        {"DAY", "06-30-2024", "refused"},
        {"DAY", "30-6-2024", "refused"},
        {"DAY", "2024-6-30", "2024-06-30", ""},
        {"DAY", "1,234.50", "refused"},
        {"DAY", "20240631", "refused", "1970-08-23", "20240631, which is no day of the form yyyymmdd"},
        {"TM", "12:17+02:00", "sqlite3"},
        {"TM", "12:17:30+02:00", "sqlite3"},
        {"TM", "00:30:00.25+01:00", "sqlite3"},
        {"TM", "2024-06-30T22:30:00-05:30", "sqlite3"},
        {"TM", "12:34:56.789", "sqlite3"},
        {"TM", "223000", "22:30:00.000", "12:00:00.000"},
        {"TM", "2024-01-13", "null"},
        {"TM", "25:00:00", "null"},
        {"TM", "12.17.30", "refused"},
        {"TM", "30/06/2024 10:00", "refused", nullptr,
         "'30/06/2024 10:00', which is no date of the forms y-m-d, y/m/d and m/d/y"},
        {"TM", "30-06-2024 10:00:00", "refused", nullptr,
         "'30-06-2024 10:00:00', which is no date of the forms y-m-d, y/m/d and m/d/y"},
        {"TM", "06/30/24 10:00", "refused", nullptr,
         "'06/30/24 10:00', which is no date of the forms y-m-d, y/m/d and m/d/y"},
        {"TM", "20240630", "refused", "06:23:50.000", "20240630, which is no time of day"},
        {"TM", "1030005", "refused", "12:00:00.000", "1030005, which is no time of day"},
    };
    struct Kind {
        const char* column;
        const char* strftime; // sqlite3's reading
        const char* format;   // the cube's, the same
        const char* null;     // the null date in it
        const char* refusal;
    };
    const Kind kinds[] = {
        {"STAMP", "strftime('%Y-%m-%d %H:%M:%f', STAMP, 'auto')", "yyyy-mm-dd hh:nn:ss.zzz",
         "1899-12-30 00:00:00.000", "is no date of the forms y-m-d, y/m/d and m/d/y"},
        {"DAY", "date(DAY, 'auto')", "yyyy-mm-dd", "1899-12-30",
         "is no date of the forms y-m-d, y/m/d and m/d/y"},
        {"TM", "strftime('%H:%M:%f', TM, 'auto')", "hh:nn:ss.zzz", "00:00:00.000",
         "is no time of the form h:n or h:n:s"},
    };
    std::string sql =
        "CREATE TABLE VALS (K integer, KIND text, REGION text, PRODUCT text, CHANNEL text, STAMP "
        "datetime, DAY date, TM time, QUANTITY integer, AMOUNT real);";
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        const std::string column = c.column, text = quoted(c.text);
        sql += "INSERT INTO VALS VALUES (" + std::to_string(k) + ", '" + column +
               "', 'North', 'Product A', '" +
               (std::string(c.reads) == "refused" ? "r" + std::to_string(k) : std::string("ok")) + "', " +
               (column == "STAMP" ? text : "NULL") + ", " + (column == "DAY" ? text : "NULL") + ", " +
               (column == "TM" ? text : "NULL") + ", 1, 1);";
    }
    sqlite(sql);
    for (const Kind& kind : kinds) {
        const std::string column = kind.column;
        // sqlite3's reading of each text, in the order of the cases.
        std::istringstream lines(sqlite("SELECT " + std::string(kind.strftime) + " FROM VALS WHERE KIND = '" +
                                        column + "' ORDER BY K"));
        std::map<std::string, int> expected;
        std::vector<std::string> refusals;
        for (const Case& c : cases) {
            if (c.column != column) continue;
            SCOPED_TRACE(c.text);
            std::string read;
            ASSERT_TRUE(std::getline(lines, read));
            const std::string reads = c.reads;
            if (reads != "sqlite3" && reads != "null") {
                EXPECT_EQ(read, c.sqlite3 ? c.sqlite3 : "");
            }
            if (reads == "refused")
                refusals.push_back(
                    std::string("#500 Error generating cube: EDatabaseError: Column 'SALE_DATE' holds ") +
                    (c.refusal ? c.refusal : quoted(c.text) + ", which " + kind.refusal) + "\n");
            expected[reads == "sqlite3"                      ? read
                     : reads == "null" || reads == "refused" ? kind.null
                                                             : reads] = 1;
        }
        // As the docs name them: an offset moves the day of a DATE column
        // and the time of a TIME column.
        if (column == "DAY") {
            EXPECT_EQ(expected.count("2024-07-01"), 1u);
        } else if (column == "TM") {
            EXPECT_EQ(expected.count("10:17:00.000"), 1u);
        }
        for (const char* route : kRoutes) {
            SCOPED_TRACE(column + route);
            Rules r = sqlite_rules(route, "VALS");
            const std::string where = " FROM VALS WHERE KIND = '" + column + "'";
            r.query = sql_query("SELECT REGION, PRODUCT, CHANNEL, " + column +
                                " AS SALE_DATE, QUANTITY, AMOUNT" + where);
            r.masters = master("SELECT DISTINCT CHANNEL" + where, "CHANNEL", "CHANNEL");
            EXPECT_EQ(run(r).exit, 244) << log;
            for (const std::string& refusal : refusals)
                EXPECT_EQ(count_of(log, refusal), 1u) << refusal << log;
            EXPECT_EQ(files_in(path("out")), std::vector<std::string>{"sales_ok.cube"});
            EXPECT_EQ(stamps_of(out("sales_ok.cube"), "SALE_DATE", kind.format), expected);
        }
    }
}

// A day-month file of monthly figures, each day the 1st: its slash dates
// read month first as documented (01/06/2024 is 6 January), and the log
// says so once per column and query, naming a value that day first would be
// another day, however many cubes read them, in a master query as in the
// detail query; the cubes are as before. Dates that read one way only get
// no line: y/m/d, and m/d/y whose day is no month or the month itself. By
// both routes.
TEST_F(SourceValues, SqliteSlashDatesReadMonthFirstAreNamedInTheLog) {
    std::string sql = create("MONTHLY", "text", "date", "integer", "real") + ";" +
                      create("ONEWAY", "text", "date", "integer", "real") + ";";
    for (const char* date : {"2024/06/01", "06/30/2024", "01/01/2024"})
        sql +=
            "INSERT INTO ONEWAY VALUES ('North', 'Product A', 'Retail', '" + std::string(date) + "', 1, 1);";
    std::map<std::string, int> days;
    for (int month : {1, 6, 7, 8, 9, 10, 11, 12}) {
        char date[16], day[16];
        std::snprintf(date, sizeof date, "01/%02d/2024", month);
        std::snprintf(day, sizeof day, "2024-01-%02d", month);
        sql += std::string("INSERT INTO MONTHLY VALUES ('North', 'Product A', '") +
               (month % 2 ? "Retail" : "Online") + "', '" + date + "', 1, 1);";
        days[day] = 1;
    }
    sqlite(sql);
    auto line = [](const std::string& query) {
        return "\tThe " + query +
               "'s column 'SALE_DATE' holds dates with '/', read month first (m/d/y): '01/06/2024' is "
               "2024-01-06. Where its dates are written day first (d/m/y), convert them in the database as "
               "docs/rule-file.md shows under \"Dates and times in SQLite\".\n";
    };
    for (const char* route : kRoutes) {
        SCOPED_TRACE(route);
        Rules r = sqlite_rules(route, "MONTHLY", true);
        ASSERT_EQ(run(r).exit, 0) << log;
        EXPECT_EQ(count_of(log, "read month first"), 1u) << log;
        EXPECT_EQ(count_of(log, line("detail query")), 1u) << log;
        std::map<std::string, int> read;
        for (const char* file : {"sales_Online.cube", "sales_Retail.cube"})
            for (const auto& [day, n] : stamps_of(out(file), "SALE_DATE", "yyyy-mm-dd")) read[day] += n;
        EXPECT_EQ(read, days);

        r.masters = "<Mode>SubQuery</Mode>" +
                    master("SELECT DISTINCT SALE_DATE FROM MONTHLY", "SALE_DATE", "SALE_DATE");
        ASSERT_EQ(run(r).exit, 0) << log;
        EXPECT_EQ(files_in(path("out")).size(), days.size()) << log;
        EXPECT_EQ(count_of(log, "read month first"), 2u) << log;
        EXPECT_EQ(count_of(log, line("master query")), 1u) << log;
        EXPECT_EQ(count_of(log, line("detail query")), 1u) << log;

        ASSERT_EQ(run(sqlite_rules(route, "ONEWAY")).exit, 0) << log;
        EXPECT_EQ(count_of(log, "read month first"), 0u) << log;
    }

    // The line's advice followed as docs/rule-file.md gives it, and so for
    // the d-m-y and m-d-y files that are refused: each row on its own day.
    const std::string to_ymd = "substr(SALE_DATE, 7, 4) || '-' || substr(SALE_DATE, 4, 2) || '-' || "
                               "substr(SALE_DATE, 1, 2)";
    const std::string to_ydm = "substr(SALE_DATE, 7, 4) || '-' || substr(SALE_DATE, 1, 2) || '-' || "
                               "substr(SALE_DATE, 4, 2)";
    sqlite(create("DMY", "text", "date", "integer", "real") + ";" +
           create("MDY", "text", "date", "integer", "real") +
           ";INSERT INTO DMY VALUES ('North', 'Product A', 'Retail', '30-06-2024', 1, 1);"
           "INSERT INTO DMY VALUES ('North', 'Product A', 'Retail', '15-07-2024', 1, 1);"
           "INSERT INTO MDY VALUES ('North', 'Product A', 'Retail', '06-30-2024', 1, 1);");
    for (const char* table : {"DMY", "MDY"}) {
        run(sqlite_rules(kRoutes[0], table));
        EXPECT_FALSE(fs::exists(out("sales.cube"))) << log;
    }
    sqlite("UPDATE MONTHLY SET SALE_DATE = " + to_ymd + "; UPDATE DMY SET SALE_DATE = " + to_ymd +
           "; UPDATE MDY SET SALE_DATE = " + to_ydm + ";");
    const std::pair<const char*, std::map<std::string, int>> converted[] = {
        {"MONTHLY",
         {{"2024-01-01", 1},
          {"2024-06-01", 1},
          {"2024-07-01", 1},
          {"2024-08-01", 1},
          {"2024-09-01", 1},
          {"2024-10-01", 1},
          {"2024-11-01", 1},
          {"2024-12-01", 1}}},
        {"DMY", {{"2024-06-30", 1}, {"2024-07-15", 1}}},
        {"MDY", {{"2024-06-30", 1}}},
    };
    for (const auto& [table, expected] : converted) {
        SCOPED_TRACE(table);
        ASSERT_EQ(run(sqlite_rules(kRoutes[0], table)).exit, 0) << log;
        EXPECT_EQ(count_of(log, "read month first"), 0u) << log;
        EXPECT_EQ(stamps_of(out("sales.cube"), "SALE_DATE", "yyyy-mm-dd"), expected);
    }
}

// The line of a template's date dimension fed with texts, `why` the column
// holds them and `advice` how to get dates.
std::string text_dates_line(const std::string& column, const std::string& why, const std::string& advice) {
    return "\tThe detail query's column '" + column + "' holds texts (" + why +
           "), so the template's date dimension over it holds them as texts, which sort as texts; for "
           "dates, " +
           advice + ".\n";
}

// A template's date dimension fed with texts holds them as texts, which
// sort as texts: the log says so once per column and query, however many
// cubes, naming the column, why it holds texts and how to get dates. A
// table that sqlite3's .import creates (every column TEXT; its facts read
// through the CASTs their refusal offers, and that refusal comes with the
// line), in both modes; columns declared DATETIME2, TIMESTAMPTZ and
// SMALLDATETIME; an expression; a CSV file of local tables; an XML
// dataset's String field. Each advice followed as written gives a date
// dimension and no line. SQLite by both routes. cubetemplate refuses a
// dimension declared date or datetime over such a column, saying it as the
// line does.
TEST_F(SourceValues, TemplateDatesFedTextsAreNamedInTheLog) {
    const std::string csv = "REGION,PRODUCT,CHANNEL,SALE_DATE,QUANTITY,AMOUNT\n"
                            "North,Product A,Retail,2024-01-05,1,2.5\n"
                            "South,Product B,Online,2024-01-06,2,4\n";
    write_file(path("sales.csv"), csv);
    const RunResult imported = app_test::run_program(
        "/usr/bin/sqlite3", {db_file(), ".import --csv " + path("sales.csv") + " IMPORTED"}, dir.path());
    ASSERT_EQ(imported.exit, 0) << imported.err;
    std::string sql;
    for (const char* type : {"DATETIME2", "TIMESTAMPTZ", "SMALLDATETIME"})
        sql += create(std::string("T_") + type, "text", type, "integer", "real") + "; INSERT INTO T_" + type +
               " SELECT * FROM IMPORTED;";
    sqlite(sql);
    const std::string facts =
        "CAST(\"QUANTITY\" AS REAL) AS \"QUANTITY\", CAST(\"AMOUNT\" AS REAL) AS \"AMOUNT\"";
    const std::string declare_date = "declare the column DATE";
    const struct {
        std::string query, why, advice;
    } cases[] = {
        {"SELECT REGION, PRODUCT, CHANNEL, SALE_DATE, " + facts + " FROM IMPORTED",
         "SQLite table \"IMPORTED\": column \"SALE_DATE\" is declared TEXT",
         declare_date +
             " (sqlite3's .import declares every column of a table it creates TEXT: create the table "
             "first)"},
        {kSelect + "T_DATETIME2", "SQLite table \"T_DATETIME2\": column \"SALE_DATE\" is declared DATETIME2",
         declare_date},
        {kSelect + "T_TIMESTAMPTZ",
         "SQLite table \"T_TIMESTAMPTZ\": column \"SALE_DATE\" is declared TIMESTAMPTZ", declare_date},
        {kSelect + "T_SMALLDATETIME",
         "SQLite table \"T_SMALLDATETIME\": column \"SALE_DATE\" is declared SMALLDATETIME", declare_date},
        {"SELECT REGION, PRODUCT, CHANNEL, SALE_DATE || '' AS SALE_DATE, QUANTITY, AMOUNT FROM T_DATETIME2",
         "an expression, whose type SQLite declares none", "select a table's column declared DATE"},
    };
    for (const char* route : kRoutes) {
        for (const auto& c : cases) {
            for (const bool subquery : {false, true}) {
                SCOPED_TRACE(c.query + route + (subquery ? " sub-query" : ""));
                Rules r = sqlite_rules(route, "IMPORTED", true);
                r.query = sql_query(c.query);
                if (subquery) r.masters = "<Mode>SubQuery</Mode>" + r.masters;
                ASSERT_EQ(run(r).exit, 0) << log;
                EXPECT_EQ(files_in(path("out")).size(), 2u);
                EXPECT_EQ(ReadCubeTotals(out("sales_Retail.cube")).types.at("SALE_DATE"), 1);
                EXPECT_EQ(count_of(log, "holds texts ("), 1u) << log;
                EXPECT_EQ(count_of(log, text_dates_line("SALE_DATE", c.why, c.advice)), 1u) << log;
            }
        }
    }

    // The facts not cast: each cube's refusal names them, and the line for
    // the dates comes in the same run.
    for (const char* route : kRoutes) {
        SCOPED_TRACE(route);
        EXPECT_EQ(run(sqlite_rules(route, "IMPORTED", true)).exit, 244) << log;
        EXPECT_TRUE(files_in(path("out")).empty());
        for (const char* fact : {"QUANTITY", "AMOUNT"})
            EXPECT_EQ(
                count_of(log, "column \"" + std::string(fact) + "\" is declared TEXT: its first value is "),
                2u)
                << log;
        EXPECT_EQ(count_of(log, "holds texts ("), 1u) << log;
        EXPECT_EQ(count_of(log, text_dates_line("SALE_DATE", cases[0].why, cases[0].advice)), 1u) << log;
    }

    // cubetemplate over a sample that fills a dimension declared date or
    // datetime with texts.
    const auto made = [&](const std::string& type, const std::string& sample) {
        fs::remove(path("made.cube"));
        write_file(path("design.txt"), "dimension REGION\ndimension SALE_DATE " + type +
                                           "\nbasefact QUANTITY sum\nbasefact AMOUNT sum\nsample " + sample +
                                           "\n");
        return app_test::run_program(CUBETEMPLATE_EXE, {path("design.txt"), db_file(), path("made.cube")},
                                     dir.path());
    };
    const std::string imported_sample = "SELECT REGION, SALE_DATE, " + facts + " FROM IMPORTED";
    const std::string import_note =
        " (sqlite3's .import declares every column of a table it creates TEXT: create the table first)";
    const struct {
        std::string type, sample, why, kind, advice;
    } declared[] = {
        {"date", imported_sample, cases[0].why, "date", "declare the column DATE" + import_note},
        {"datetime", imported_sample, cases[0].why, "time stamp",
         "declare the column TIMESTAMP" + import_note},
        {"date", "SELECT REGION, DATE('2024-01-01') AS SALE_DATE, " + facts + " FROM IMPORTED",
         "an expression, whose type SQLite declares none", "date", "select a table's column declared DATE"},
    };
    for (const auto& d : declared) {
        SCOPED_TRACE(d.type + ": " + d.sample);
        const RunResult refused = made(d.type, d.sample);
        EXPECT_EQ(refused.exit, 1);
        EXPECT_EQ(refused.err, "cubetemplate: the sample's column 'SALE_DATE' holds texts (" + d.why +
                                   "), so the dimension declared " + d.type +
                                   " over it would hold them as texts; for " + d.kind + "s, " + d.advice +
                                   ".\n");
        EXPECT_FALSE(fs::exists(path("made.cube")));
    }

    // The advice followed: the table created first, the file imported into it.
    sqlite(create("FOLLOWED", "text", "DATE", "integer", "real"));
    const RunResult followed = app_test::run_program(
        "/usr/bin/sqlite3", {db_file(), ".import --csv --skip 1 " + path("sales.csv") + " FOLLOWED"},
        dir.path());
    ASSERT_EQ(followed.exit, 0) << followed.err;
    for (const char* route : kRoutes) {
        SCOPED_TRACE(route);
        ASSERT_EQ(run(sqlite_rules(route, "FOLLOWED", true)).exit, 0) << log;
        EXPECT_EQ(count_of(log, "holds texts ("), 0u) << log;
        EXPECT_EQ(stamps_of(out("sales_Retail.cube"), "SALE_DATE", "yyyy-mm-dd"),
                  (std::map<std::string, int>{{"2024-01-05", 1}}));
    }
    const RunResult template_made = made("date", "SELECT REGION, SALE_DATE, QUANTITY, AMOUNT FROM FOLLOWED");
    ASSERT_EQ(template_made.exit, 0) << template_made.err;
    EXPECT_EQ(stamps_of(path("made.cube"), "SALE_DATE", "yyyy-mm-dd"),
              (std::map<std::string, int>{{"2024-01-05", 1}, {"2024-01-06", 1}}));

    // A CSV file of local tables, a date written otherwise; then yyyy-mm-dd.
    fs::create_directory(path("tables"));
    write_file(path("tables/sales.csv"), "REGION,PRODUCT,CHANNEL,SALE_DATE,QUANTITY,AMOUNT\n"
                                         "North,Product A,Retail,2024-01-05,1,2.5\n"
                                         "South,Product B,Online,06.01.2024,2,4\n");
    Rules local = local_rules("tables", "sales");
    ASSERT_EQ(run(local).exit, 0) << log;
    EXPECT_EQ(count_of(log, text_dates_line("SALE_DATE",
                                            "CSV file \"sales.csv\": column \"SALE_DATE\" is text: line 3 "
                                            "holds \"06.01.2024\"",
                                            "write each of its values yyyy-mm-dd")),
              1u)
        << log;
    write_file(path("tables/sales.csv"), csv);
    ASSERT_EQ(run(local).exit, 0) << log;
    EXPECT_EQ(count_of(log, "holds texts ("), 0u) << log;
    EXPECT_EQ(ReadCubeTotals(out("sales.cube")).types.at("SALE_DATE"), 9);

    // An XML dataset's String field; then a DateTime field of that format.
    auto xml = [&](const std::string& attributes) {
        write_file(path("sales.xml"),
                   "<QuorvelDataset><Table><Field name=\"REGION\"/><Field name=\"PRODUCT\"/><Field "
                   "name=\"CHANNEL\"/><Field name=\"SALE_DATE\"" +
                       attributes +
                       "/><Field name=\"QUANTITY\" type=\"Integer\"/><Field name=\"AMOUNT\" type=\"Float\"/>"
                       "</Table><Data><row REGION=\"North\" PRODUCT=\"Product A\" CHANNEL=\"Retail\" "
                       "SALE_DATE=\"2024-01-05\" QUANTITY=\"1\" AMOUNT=\"2.5\"/></Data></QuorvelDataset>");
    };
    Rules x;
    x.sources = "<DataSource code=\"x\"><Type>xml</Type><Path>" + path("sales.xml") + "</Path></DataSource>";
    x.query = "<Query><DataSource>x</DataSource></Query>";
    xml("");
    ASSERT_EQ(run(x).exit, 0) << log;
    EXPECT_EQ(count_of(log, text_dates_line("SALE_DATE", "the dataset file's field is of type String",
                                            "give its Field element type=\"DateTime\" and the format its "
                                            "dates are written in (format=\"yyyy-MM-dd\")")),
              1u)
        << log;
    xml(" type=\"DateTime\" format=\"yyyy-MM-dd\"");
    ASSERT_EQ(run(x).exit, 0) << log;
    EXPECT_EQ(count_of(log, "holds texts ("), 0u) << log;
    EXPECT_EQ(stamps_of(out("sales.cube"), "SALE_DATE", "yyyy-mm-dd"),
              (std::map<std::string, int>{{"2024-01-05", 1}}));
}

// The dates a cube holds run from 0460-01-01 to 2741-12-31: a date read
// outside them (9999-12-31, the open end of a validity; 0001-01-01, a
// default) fails its cube naming the field, from SQLite by both routes,
// local tables and XML dataset files; the ends of the range arrive. A
// master field's Period over such a date fails the run so.
TEST_F(SourceValues, DatesBeyondTheCubesRangeFailNamingTheField) {
    const std::pair<const char*, const char*> rows[] = {
        {"a", "9999-12-31"}, {"b", "0001-01-01"}, {"c", "2741-12-31"}, {"d", "0460-01-01"}};
    const auto message = [](const std::string& date) {
        return "EOLAPConversionError: Field 'SALE_DATE': Date value '" + date +
               "' is out of supported range. Only dates between '0460-01-01' and '2741-12-31' are "
               "supported.\n";
    };
    std::string sql = create("ENDS", "text", "date", "integer", "real") + ";";
    std::string csv = "REGION,PRODUCT,CHANNEL,SALE_DATE,QUANTITY,AMOUNT\n";
    std::string xml =
        "<QuorvelDataset><Table><Field name=\"REGION\"/><Field name=\"PRODUCT\"/><Field "
        "name=\"CHANNEL\"/><Field name=\"SALE_DATE\" type=\"DateTime\" format=\"yyyy-MM-dd HH:mm\"/>"
        "<Field name=\"QUANTITY\" type=\"Integer\"/><Field name=\"AMOUNT\" type=\"Float\"/>"
        "</Table><Data>";
    for (const auto& [channel, date] : rows) {
        sql += std::string("INSERT INTO ENDS VALUES ('North', 'Product A', '") + channel + "', '" + date +
               "', 1, 1);";
        csv += std::string("North,Product A,") + channel + "," + date + ",1,1\n";
        xml += std::string("<row REGION=\"North\" PRODUCT=\"Product A\" CHANNEL=\"") + channel +
               "\" SALE_DATE=\"" + date + " 00:00\" QUANTITY=\"1\" AMOUNT=\"1\"/>";
    }
    sqlite(sql);
    fs::create_directory(path("tables"));
    write_file(path("tables/ENDS.csv"), csv);
    write_file(path("ends.xml"), xml + "</Data></QuorvelDataset>");

    std::vector<std::pair<std::string, Rules>> sources;
    for (const char* route : kRoutes)
        sources.emplace_back(std::string("SQLite") + route, sqlite_rules(route, "ENDS"));
    sources.emplace_back("local tables", local_rules("tables", "ENDS"));
    Rules xml_rules;
    xml_rules.sources =
        "<DataSource code=\"db\"><Type>xml</Type><Path>" + path("ends.xml") + "</Path></DataSource>";
    xml_rules.query = "<Query><DataSource>db</DataSource></Query>";
    sources.emplace_back("XML dataset", xml_rules);
    for (auto& [name, r] : sources) {
        SCOPED_TRACE(name);
        const bool xml_source = name == "XML dataset";
        r.masters = xml_source ? "<MasterField>" + r.query +
                                     "<KeyField>CHANNEL</KeyField><ForeignField>CHANNEL"
                                     "</ForeignField></MasterField>"
                               : master("SELECT DISTINCT CHANNEL FROM ENDS", "CHANNEL", "CHANNEL");
        EXPECT_EQ(run(r).exit, 244) << log;
        for (const char* date : {"9999-12-31", "0001-01-01"})
            EXPECT_EQ(count_of(log, "#500 Error generating cube: " + message(date)), 1u) << log;
        EXPECT_EQ(files_in(path("out")), (std::vector<std::string>{"sales_c.cube", "sales_d.cube"}));
        EXPECT_EQ(ReadCubeTotals(out("sales_c.cube")).values.at("SALE_DATE"),
                  (std::map<std::string, int>{{"2741-12-31", 1}}));
        EXPECT_EQ(ReadCubeTotals(out("sales_d.cube")).values.at("SALE_DATE"),
                  (std::map<std::string, int>{{"0460-01-01", 1}}));

        r.masters = xml_source ? "<MasterField>" + r.query +
                                     "<KeyField>SALE_DATE</KeyField><ForeignField>"
                                     "SALE_DATE</ForeignField><Period>year</Period>"
                                     "</MasterField>"
                               : master("SELECT DISTINCT SALE_DATE FROM ENDS ORDER BY SALE_DATE DESC",
                                        "SALE_DATE", "SALE_DATE", "<Period>year</Period>");
        EXPECT_EQ(run(r).exit, 244) << log;
        EXPECT_EQ(count_of(log, "#500 System Error: " + message("9999-12-31")), 1u) << log;
        EXPECT_TRUE(files_in(path("out")).empty());
    }
}

// In a BOOLEAN column a number is true when it is not 0, as SQLite reads it:
// -1 (the true of many exports) and 0.5 too. One cube per row, each checked
// against SQLite's own reading of the value as a condition.
TEST_F(SourceValues, SqliteBooleansAreTrueWhenNotZero) {
    sqlite("CREATE TABLE FLAGS (REGION text, PRODUCT text, FLAG boolean, SALE_DATE date, QUANTITY integer, "
           "AMOUNT real); INSERT INTO FLAGS VALUES ('r1', 'Product A', -1, '2024-01-05', 1, 1), "
           "('r2', 'Product A', 0.5, '2024-01-05', 1, 1), ('r3', 'Product A', 0, '2024-01-05', 1, 1), "
           "('r4', 'Product A', 1, '2024-01-05', 1, 1), ('r5', 'Product A', '-1', '2024-01-05', 1, 1), "
           "('r6', 'Product A', 0.0, '2024-01-05', 1, 1);");
    std::map<std::string, std::string> truth;
    std::istringstream lines(sqlite("SELECT REGION, CASE WHEN FLAG THEN 1 ELSE 0 END FROM FLAGS"));
    for (std::string line; std::getline(lines, line);)
        truth[line.substr(0, line.find('|'))] = line.substr(line.find('|') + 1);
    ASSERT_EQ(truth.size(), 6u);
    for (const char* route : kRoutes) {
        SCOPED_TRACE(route);
        Rules r = sqlite_rules(route, "FLAGS");
        r.query =
            sql_query("SELECT REGION, PRODUCT, FLAG AS CHANNEL, SALE_DATE, QUANTITY, AMOUNT FROM FLAGS");
        r.masters = master("SELECT REGION FROM FLAGS", "REGION", "REGION");
        ASSERT_EQ(run(r).exit, 0) << log;
        for (const auto& [region, value] : truth)
            EXPECT_EQ(ReadCubeTotals(out("sales_" + region + ".cube")).values.at("CHANNEL"),
                      (std::map<std::string, int>{{value, 1}}))
                << region;
    }
}

// ---- PostgreSQL ----

class PostgresValues : public SourceValues {
protected:
    void SetUp() override {
        server = vcl_test::pg_server();
        if (!server.ok) FAIL() << vcl_test::kNoPgServer;
        SourceValues::SetUp();
        for (const char* stem : {"PGTEXTS", "PGTIMES", "PGSTAMPS", "PGDATES"})
            tables.push_back(vcl_test::unique_table(stem));
    }
    void TearDown() override {
        if (server.ok)
            psql("DROP TABLE IF EXISTS " + tables[0] + ", " + tables[1] + ", " + tables[2] + ", " +
                 tables[3]);
    }

    // psql -At's output of `sql`.
    std::string psql(const std::string& sql) const {
        const RunResult r = app_test::run_program("/usr/bin/env",
                                                  {"PGPASSWORD=" + server.password, "psql", "-At", "-v",
                                                   "ON_ERROR_STOP=1", "-h", server.host, "-p", server.port,
                                                   "-U", server.user, "-d", server.database, "-c", sql},
                                                  dir.path());
        EXPECT_EQ(r.exit, 0) << sql << "\n" << r.err;
        return r.out;
    }

    Rules rules(const std::string& table, bool by_channel = false) const {
        Rules r;
        r.sources = sql_source("Driver=PostgreSQL Unicode;Server=" + server.host + ";Port=" + server.port +
                               ";Database=" + server.database + ";Uid=" + server.user +
                               ";Pwd=" + vcl::QuoteOdbcValue(server.password));
        r.query = sql_query(kSelect + table);
        if (by_channel) r.masters = master("SELECT DISTINCT CHANNEL FROM " + table, "CHANNEL", "CHANNEL");
        return r;
    }

    vcl_test::PgServer server;
    std::vector<std::string> tables;
};

// A varchar without a length and a text keep their first 254 characters,
// in whatever bytes; a time its fraction. The end of a day, an infinite
// date and a time stamp before year 1 fail their cubes naming column and
// value.
TEST_F(PostgresValues, TextsDatesAndTimesArriveWholeOrFailTheCube) {
    psql("CREATE TABLE " + tables[0] +
         " (REGION varchar, PRODUCT text, CHANNEL text, SALE_DATE date, QUANTITY integer, AMOUNT float8); "
         "INSERT INTO " +
         tables[0] + " VALUES ('" + kCyrillic200 + "', '" + kLatin300 +
         "', 'Retail', '2024-01-05', 1, 1), ('" + kCyrillic200 + "', '" + kCyrillic200 +
         "', 'Retail', '2024-01-05', 2, 1), ('" + kLatin300 + "', '" + kLatin300 +
         "', 'Retail', '2024-01-05', 4, 1)");
    ASSERT_EQ(run(rules(tables[0])).exit, 0) << log;
    const CubeTotals got = ReadCubeTotals(out("sales.cube"));
    EXPECT_EQ(got.quantity, std::stod(psql("SELECT SUM(QUANTITY) FROM " + tables[0])));
    EXPECT_EQ(got.values.at("REGION"),
              values_of(psql("SELECT DISTINCT left(REGION, 254) FROM " + tables[0])));
    EXPECT_EQ(got.values.at("PRODUCT"),
              values_of(psql("SELECT DISTINCT left(PRODUCT, 254) FROM " + tables[0])));
    EXPECT_EQ(got.values.at("REGION").count(kCyrillic200), 1u);

    psql("CREATE TABLE " + tables[1] +
         " (REGION text, PRODUCT text, CHANNEL text, SALE_DATE time, QUANTITY integer, AMOUNT float8); "
         "INSERT INTO " +
         tables[1] +
         " VALUES ('North', 'Product A', 'a', '24:00:00', 1, 1), "
         "('North', 'Product A', 'b', '12:34:56.789', 1, 1); "
         "CREATE TABLE " +
         tables[2] +
         " (REGION text, PRODUCT text, CHANNEL text, SALE_DATE timestamp, QUANTITY integer, AMOUNT float8); "
         "INSERT INTO " +
         tables[2] +
         " VALUES ('North', 'Product A', 'a', '0500-06-15 12:00 BC', 1, 1), "
         "('North', 'Product A', 'b', '2024-01-05 10:00:00.25', 1, 1); "
         "CREATE TABLE " +
         tables[3] +
         " (REGION text, PRODUCT text, CHANNEL text, SALE_DATE date, QUANTITY integer, AMOUNT float8); "
         "INSERT INTO " +
         tables[3] +
         " VALUES ('North', 'Product A', 'a', 'infinity', 1, 1), "
         "('North', 'Product A', 'b', '2024-01-05', 1, 1)");
    struct Case {
        std::string table, message, format;
    };
    const Case cases[] = {
        {tables[1], "Column 'sale_date' holds 24:00:00, which is no time of day", "hh:nn:ss.zzz"},
        {tables[2], "Column 'sale_date' holds '0500-06-15 12:00:00 BC', which is before year 1",
         "yyyy-mm-dd hh:nn:ss.zzz"},
        {tables[3], "Column 'sale_date' holds 'infinity' or '-infinity', which is no date", "yyyy-mm-dd"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.table);
        EXPECT_EQ(run(rules(k.table, true)).exit, 244) << log;
        EXPECT_EQ(count_of(log, "#500 Error generating cube: EDatabaseError: " + k.message + "\n"), 1u)
            << log;
        EXPECT_EQ(files_in(path("out")), std::vector<std::string>{"sales_b.cube"});
        const std::string format = k.format == "hh:nn:ss.zzz" ? "HH24:MI:SS.MS"
                                   : k.format == "yyyy-mm-dd" ? "YYYY-MM-DD"
                                                              : "YYYY-MM-DD HH24:MI:SS.MS";
        EXPECT_EQ(stamps_of(out("sales_b.cube"), "SALE_DATE", k.format),
                  values_of(psql("SELECT DISTINCT to_char(SALE_DATE, '" + format + "') FROM " + k.table +
                                 " WHERE CHANNEL = 'b'")));
    }
}

// A date beyond the dates a cube holds fails its cube naming the field, as
// from every source; the ends of the range arrive.
TEST_F(PostgresValues, DatesBeyondTheCubesRangeFailNamingTheField) {
    psql("CREATE TABLE " + tables[0] +
         " (REGION text, PRODUCT text, CHANNEL text, SALE_DATE date, QUANTITY integer, AMOUNT float8); "
         "INSERT INTO " +
         tables[0] +
         " VALUES ('North', 'Product A', 'a', '9999-12-31', 1, 1), ('North', 'Product A', 'b', '0001-01-01', "
         "1, 1), ('North', 'Product A', 'c', '2741-12-31', 1, 1), ('North', 'Product A', 'd', '0460-01-01', "
         "1, 1)");
    EXPECT_EQ(run(rules(tables[0], true)).exit, 244) << log;
    for (const char* date : {"9999-12-31", "0001-01-01"})
        EXPECT_EQ(
            count_of(log, std::string("#500 Error generating cube: EOLAPConversionError: Field 'sale_date': "
                                      "Date value '") +
                              date +
                              "' is out of supported range. Only dates between '0460-01-01' and "
                              "'2741-12-31' are supported.\n"),
            1u)
            << log;
    EXPECT_EQ(files_in(path("out")), (std::vector<std::string>{"sales_c.cube", "sales_d.cube"}));
    EXPECT_EQ(stamps_of(out("sales_c.cube"), "SALE_DATE", "yyyy-mm-dd"),
              (std::map<std::string, int>{{"2741-12-31", 1}}));
}

// A varchar(n) of more than 2048 characters is read whole, n characters
// and its blanks, and a varchar without a length keeps the blanks of its
// first 254 characters. A whole number of a numeric(20,0), or of the
// numeric that SUM of bigints gives, that a double cannot hold fails its
// cube as a bigint's does, and so does a numeric NaN, which no cube holds;
// the ones next to it arrive, checked against psql -At.
TEST_F(PostgresValues, LongVarcharsAndNumericsArriveWholeOrFailTheCube) {
    const std::string long_a = " " + kLatin300 + "A", long_b = " " + kLatin300 + "B";
    psql("CREATE TABLE " + tables[0] +
         " (REGION varchar(3000), PRODUCT varchar, CHANNEL text, SALE_DATE date, QUANTITY numeric(20,0), "
         "AMOUNT "
         "numeric(20,2)); INSERT INTO " +
         tables[0] + " VALUES ('" + long_a + "', ' p', 'a', '2024-01-05', 9007199254740993, 1), ('" + long_b +
         "', 'p ', 'b', '2024-01-05', 9007199254740992, 12.25), ('" + long_a + "', '" + kLatin300 +
         " ', 'b', '2024-01-05', 2, 0.5), ('x', 'p', 'e', '2024-01-05', 1, 'NaN'); CREATE TABLE " +
         tables[1] +
         " (REGION text, PRODUCT text, CHANNEL text, SALE_DATE date, QUANTITY bigint, AMOUNT bigint); INSERT "
         "INTO " +
         tables[1] +
         " VALUES ('North', 'Product A', 'c', '2024-01-05', 9007199254740992, 1), "
         "('North', 'Product A', 'c', '2024-01-05', 1, 1), ('North', 'Product A', 'd', '2024-01-05', "
         "9007199254740990, 1), ('North', 'Product A', 'd', '2024-01-05', 2, 1)");
    EXPECT_EQ(run(rules(tables[0], true)).exit, 244) << log;
    EXPECT_EQ(count_of(log, "#500 Error generating cube: EDatabaseError: Column 'quantity' holds "
                            "9007199254740993, which a double cannot hold exactly\n"),
              1u)
        << log;
    EXPECT_EQ(count_of(log,
                       "#500 Error generating cube: EDatabaseError: Column 'amount' holds NaN, which is no "
                       "finite number\n"),
              1u)
        << log;
    EXPECT_EQ(files_in(path("out")), std::vector<std::string>{"sales_b.cube"});
    const std::string where = " FROM " + tables[0] + " WHERE CHANNEL = 'b'";
    CubeTotals got = ReadCubeTotals(out("sales_b.cube"));
    EXPECT_EQ(got.quantity, std::stod(psql("SELECT SUM(QUANTITY)" + where)));
    EXPECT_EQ(got.amount, std::stod(psql("SELECT SUM(AMOUNT)" + where)));
    EXPECT_EQ(got.values.at("REGION"), values_of(psql("SELECT DISTINCT REGION" + where)));
    EXPECT_EQ(got.values.at("REGION").count(long_b), 1u);
    EXPECT_EQ(got.values.at("PRODUCT"), values_of(psql("SELECT DISTINCT left(PRODUCT, 254)" + where)));
    EXPECT_EQ(got.values.at("PRODUCT").count("p "), 1u);

    Rules sums = rules(tables[1], true);
    sums.query =
        sql_query("SELECT REGION, PRODUCT, CHANNEL, SALE_DATE, SUM(QUANTITY) AS QUANTITY, SUM(AMOUNT) "
                  "AS AMOUNT FROM " +
                  tables[1] + " GROUP BY REGION, PRODUCT, CHANNEL, SALE_DATE");
    EXPECT_EQ(run(sums).exit, 244) << log;
    EXPECT_EQ(count_of(log, "#500 Error generating cube: EDatabaseError: Column 'quantity' holds "
                            "9007199254740993, which a double cannot hold exactly\n"),
              1u)
        << log;
    EXPECT_EQ(files_in(path("out")), std::vector<std::string>{"sales_d.cube"});
    got = ReadCubeTotals(out("sales_d.cube"));
    EXPECT_EQ(got.quantity,
              std::stod(psql("SELECT SUM(QUANTITY) FROM " + tables[1] + " WHERE CHANNEL = 'd'")));
    EXPECT_EQ(got.quantity, 9007199254740992.0);
}

// A float8 holds NaN, Infinity and -Infinity (CAST('Inf' AS float8) too),
// which no cube holds: each fails its cube naming column and value, as a
// numeric's does; the channel of numbers sums as psql does. A master query
// over them fails the run so.
TEST_F(PostgresValues, Float8NaNAndInfinitiesFailTheCubeNamingColumnAndValue) {
    psql("CREATE TABLE " + tables[0] +
         " (REGION text, PRODUCT text, CHANNEL text, SALE_DATE date, QUANTITY integer, AMOUNT float8); "
         "INSERT INTO " +
         tables[0] +
         " VALUES ('North', 'Product A', 'ok', '2024-01-05', 1, 2.5), ('North', 'Product A', 'ok', "
         "'2024-01-05', 2, 4), ('North', 'Product A', 'a', '2024-01-05', 1, 'NaN'), ('North', 'Product A', "
         "'b', '2024-01-05', 1, 'Infinity'), ('North', 'Product A', 'c', '2024-01-05', 1, '-Infinity'), "
         "('North', 'Product A', 'd', '2024-01-05', 1, CAST('Inf' AS float8))");
    EXPECT_EQ(run(rules(tables[0], true)).exit, 244) << log;
    for (const auto& [value, cubes] :
         {std::pair{"NaN", 1u}, std::pair{"Infinity", 2u}, std::pair{"-Infinity", 1u}})
        EXPECT_EQ(
            count_of(log, std::string("#500 Error generating cube: EDatabaseError: Column 'amount' holds ") +
                              value + ", which is no finite number\n"),
            cubes)
            << log;
    EXPECT_EQ(files_in(path("out")), std::vector<std::string>{"sales_ok.cube"});
    const CubeTotals got = ReadCubeTotals(out("sales_ok.cube"));
    EXPECT_EQ(got.amount, std::stod(psql("SELECT SUM(AMOUNT) FROM " + tables[0] + " WHERE CHANNEL = 'ok'")));

    Rules r = rules(tables[0]);
    r.masters = master("SELECT AMOUNT FROM " + tables[0] + " WHERE CHANNEL = 'a'", "AMOUNT", "AMOUNT");
    EXPECT_EQ(run(r).exit, 244) << log;
    EXPECT_EQ(count_of(log,
                       "\t#500 System Error: EDatabaseError: Column 'amount' holds NaN, which is no finite "
                       "number\n"),
              1u)
        << log;
    EXPECT_TRUE(files_in(path("out")).empty());
}

// A text column feeding the template's date dimension is named in the log
// once, with the way to read it as dates: PostgreSQL's to_date over the
// column the query reads, also where the select list names it otherwise,
// or over the expression. Each advice followed as written gives a date
// dimension and no line, in filter and sub-query mode.
TEST_F(PostgresValues, TemplateDatesFedTextsAreNamedInTheLog) {
    psql("CREATE TABLE " + tables[0] +
         " (REGION text, PRODUCT text, CHANNEL text, SALE_DATE text, QUANTITY integer, AMOUNT float8); "
         "INSERT INTO " +
         tables[0] +
         " VALUES ('North', 'Product A', 'Retail', '2024-01-05', 1, 2.5), ('South', 'Product B', 'Online', "
         "'2024-01-06', 2, 4)");
    const std::string column =
        "PostgreSQL table \"" + vcl::LowerCase(tables[0]) + "\": column \"sale_date\" is of type text";
    const struct {
        std::string item, name, why, read, followed;
    } cases[] = {
        {"SALE_DATE", "sale_date", column, "\"sale_date\"",
         "to_date(\"sale_date\", 'YYYY-MM-DD') AS \"sale_date\""},
        {"sale_date AS \"SALE_DATE\"", "SALE_DATE", column, "\"sale_date\"",
         "to_date(\"sale_date\", 'YYYY-MM-DD') AS \"SALE_DATE\""},
        {"sale_date || '' AS \"SALE_DATE\"", "SALE_DATE", "an expression of PostgreSQL type text",
         "<the expression>", "to_date(sale_date || '', 'YYYY-MM-DD') AS \"SALE_DATE\""},
    };
    const auto query = [&](const std::string& item) {
        return sql_query("SELECT REGION, PRODUCT, CHANNEL, " + item + ", QUANTITY, AMOUNT FROM " + tables[0]);
    };
    for (const auto& c : cases) {
        for (const bool subquery : {false, true}) {
            SCOPED_TRACE(c.item + (subquery ? " sub-query" : ""));
            Rules r = rules(tables[0], true);
            if (subquery) r.masters = "<Mode>SubQuery</Mode>" + r.masters;
            r.query = query(c.item);
            ASSERT_EQ(run(r).exit, 0) << log;
            EXPECT_EQ(count_of(log, "holds texts ("), 1u) << log;
            EXPECT_EQ(
                count_of(log, text_dates_line(c.name, c.why,
                                              "select to_date(" + c.read + ", 'YYYY-MM-DD') AS \"" + c.name +
                                                  "\", in the format its dates are written in")),
                1u)
                << log;
            EXPECT_EQ(ReadCubeTotals(out("sales_Retail.cube")).types.at("SALE_DATE"), 1);

            r.query = query(c.followed);
            ASSERT_EQ(run(r).exit, 0) << log;
            EXPECT_EQ(count_of(log, "holds texts ("), 0u) << log;
            EXPECT_EQ(stamps_of(out("sales_Retail.cube"), "SALE_DATE", "yyyy-mm-dd"),
                      (std::map<std::string, int>{{"2024-01-05", 1}}));
        }
    }
}

// PostgreSQL types NULL AS SALE_DATE a text before any row arrives, as it
// types a text column: either, NULL in every row a cube gets, keeps the
// template's date dimension a date holding the null date, where a value
// makes it a text; and a date column of NULLs feeds a fact as zeros. In
// filter and sub-query mode alike.
TEST_F(PostgresValues, ColumnsOfNullsKeepTheTemplatesTypes) {
    psql("CREATE TABLE " + tables[0] +
         " (REGION text, PRODUCT text, CHANNEL text, NOTE text, DAY date, QUANTITY integer); INSERT INTO " +
         tables[0] +
         " VALUES ('North', 'Product A', 'Retail', NULL, NULL, 1), ('North', 'Product B', 'Retail', NULL, "
         "NULL, 2), ('South', 'Product A', 'Retail', '7', NULL, 4)");
    for (const std::string note : {"NULL", "NOTE"}) {
        SCOPED_TRACE(note);
        std::map<std::string, std::string> cubes[2];
        for (const bool subquery : {false, true}) {
            Rules r = rules(tables[0]);
            r.masters = std::string(subquery ? "<Mode>SubQuery</Mode>" : "") +
                        master("SELECT DISTINCT REGION FROM " + tables[0], "REGION", "REGION");
            r.query = sql_query("SELECT REGION, PRODUCT, CHANNEL, " + note +
                                " AS SALE_DATE, QUANTITY, DAY AS AMOUNT FROM " + tables[0]);
            ASSERT_EQ(run(r).exit, 0) << log;
            cubes[subquery] = expect_null_dates_in_north(note == "NULL" ? 9 : 1);
        }
        EXPECT_EQ(cubes[1], cubes[0]);
    }
}

// PostgreSQL types NULL AS AMOUNT a text: NULLs in every row feed the fact
// as NULLs do, in filter and sub-query mode; a text there fails its cube at
// the first row that holds one.
TEST_F(PostgresValues, NullsOfATextColumnFeedAFact) {
    psql("CREATE TABLE " + tables[0] +
         " (REGION text, PRODUCT text, CHANNEL text, SALE_DATE date, QUANTITY integer, NOTE text); "
         "INSERT INTO " +
         tables[0] +
         " VALUES ('North', 'Product A', 'a', '2024-01-05', 1, NULL), ('South', 'Product A', 'a', "
         "'2024-01-05', 2, NULL), ('North', 'Product B', 'b', '2024-01-06', 4, 'n/a')");
    const std::string select = "SELECT REGION, PRODUCT, CHANNEL, SALE_DATE, QUANTITY, ";
    for (const bool subquery : {false, true}) {
        SCOPED_TRACE(subquery);
        Rules r = rules(tables[0], true);
        if (subquery) r.masters = "<Mode>SubQuery</Mode>" + r.masters;
        r.query = sql_query(select + "NULL AS AMOUNT FROM " + tables[0]);
        ASSERT_EQ(run(r).exit, 0) << log;
        for (const auto& [file, quantity] :
             {std::pair{"sales_a.cube", 3.0}, std::pair{"sales_b.cube", 4.0}}) {
            const CubeTotals got = ReadCubeTotals(out(file));
            EXPECT_EQ(got.quantity, quantity) << file;
            EXPECT_EQ(got.amount, 0) << file;
        }
        r.query = sql_query(select + "NOTE AS AMOUNT FROM " + tables[0]);
        EXPECT_EQ(run(r).exit, 244) << log;
        EXPECT_EQ(count_of(log, "#500 Error generating cube: EOLAPFieldTypeError: Type of field 'amount' is "
                                "incorrect.\n"),
                  1u)
            << log;
        EXPECT_EQ(files_in(path("out")), std::vector<std::string>{"sales_a.cube"});
    }
}

} // namespace
