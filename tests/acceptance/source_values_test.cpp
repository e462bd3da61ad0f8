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
#include <sstream>

#include "builder/app/micro_cube_store.h"
#include "components/cube/quorvel_cube.h"
#include "platform/sysutils/datetext.h"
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

// ---- numbers ----

// Integers of 64 bits arrive whole, as dimension values and in fact totals;
// one that no number of the cube holds exactly (2^53 + 1 as a fact, the
// largest integer as a dimension value) fails its cube naming the column
// and the value. SQLite by both routes, and a local table.
TEST_F(SourceValues, IntegersBeyond32BitsArriveWholeOrFailTheCube) {
    const std::pair<const char*, const char*> rows[] = {
        {"2147483647", "Retail"},     {"2147483648", "Retail"}, {"4294967297", "Retail"},
        {"-2147483649", "Retail"},    {"5000000000", "Retail"}, {"9007199254740993", "a"},
        {"9223372036854775807", "b"},
    };
    std::string csv = "REGION,PRODUCT,CHANNEL,SALE_DATE,QUANTITY,AMOUNT\n";
    std::string sql = create("BIG", "integer", "date", "integer", "double precision") + ";";
    for (const auto& [v, channel] : rows) {
        // Channel a: the big value as a fact; b: as a dimension value.
        const std::string region = *channel == 'a' ? "1" : v, quantity = *channel == 'b' ? "1" : v;
        sql += "INSERT INTO BIG VALUES (" + region + ", 'Product A', '" + channel + "', '2024-01-05', " +
               quantity + ", 1);";
        csv += region + ",Product A," + channel + ",2024-01-05," + quantity + ",1\n";
    }
    sqlite(sql);
    fs::create_directory(path("tables"));
    write_file(path("tables/BIG.csv"), csv);
    const std::string totals = sqlite("SELECT SUM(QUANTITY), SUM(AMOUNT) FROM BIG WHERE CHANNEL = 'Retail'");
    const auto regions = values_of(sqlite("SELECT DISTINCT REGION FROM BIG WHERE CHANNEL = 'Retail'"));
    const std::string sources[] = {sql_source("Driver=SQLite3;Database=" + db_file()),
                                   sql_source("Driver=SQLite3;Database=" + db_file() + kRoutes[1]),
                                   "<DataSource code=\"db\"><Type>localtable</Type><Path>" + path("tables") +
                                       "</Path></DataSource>"};
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        Rules r;
        r.sources = source;
        r.query = sql_query(kSelect + "BIG");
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

} // namespace
