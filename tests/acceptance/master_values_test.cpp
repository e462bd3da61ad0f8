// Master values as the master query returns them: every row whose value the
// master query returned lands in the cube of that value's key (the value with
// the blanks around it removed), whichever spelling the row holds, and an
// integer key beyond 2^53 selects its own rows alone. In filter and sub-query
// mode, from SQLite, local tables (CSV), PostgreSQL and XML dataset files.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "tests/acceptance/acceptance_support.h"

namespace fs = std::filesystem;
using namespace acceptance;

namespace {

enum class Source { Sqlite, LocalTable, Postgres, Xml };

struct MasterCase {
    Source source;
    bool subQuery;
};

struct Row {
    std::string region, id, score, at;
    int quantity;    // powers of two: a cube's total says which rows it holds
    std::string day; // a SQLite literal: the forms one day takes in a DATE column
};

// Padded spellings of one key, as fixed-width columns and spreadsheet cells
// hold them; integer keys a double cannot tell apart; numbers and time
// stamps whose key texts (15 digits, whole seconds) two values share; days
// that SQLite keeps as numbers (yyyymmdd, a Julian day) and as texts of
// forms read (a 'T', m/d/y, y-m-d).
const Row kRows[] = {
    {"  Leer  ", "9007199254740992", "0.30000000000000004", "2024-01-05 10:00:00.123", 1, "20240105"},
    {"Voll", "9007199254740993", "0.3", "2024-01-05 10:00:00.456", 2, "2460314.5"},
    {" North", "9007199254740993", "1.0000000000000002", "2024-01-05 10:00:00", 4, "'2024-01-05T00:00:00'"},
    {"North ", "9007199254740992", "1", "2024-01-06 00:00:00", 8, "20240106"},
    {"North", "1", "2.5", "1899-12-29 06:00:00.250", 16, "'01/06/2024'"},
    {"\tNorth", "1", "2.5", "1899-12-29 06:00:00.250", 32, "'2024-01-06'"},
};

std::string trimmed(const std::string& text) {
    const char* const blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    return first == std::string::npos ? std::string()
                                      : text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The model: per cube file, the quantity of the rows whose key gives it.
std::map<std::string, double> expected(const std::string& key) {
    if (key == "SCORE") return {{"sales_0-3.cube", 3}, {"sales_1.cube", 12}, {"sales_2-5.cube", 48}};
    if (key == "AT")
        return {{"sales_1899-12-29 06-00-00.cube", 48},
                {"sales_2024-01-05 10-00-00.cube", 7},
                {"sales_2024-01-06.cube", 8}};
    if (key == "DAY") return {{"sales_2024-01-05.cube", 7}, {"sales_2024-01-06.cube", 56}};
    std::map<std::string, double> out;
    for (const Row& row : kRows)
        out["sales_" + (key == "ID" ? row.id : trimmed(row.region)) + ".cube"] += row.quantity;
    return out;
}

std::string case_name(const MasterCase& c) {
    static const char* const sources[] = {"SQLite", "LocalTable", "PostgreSQL", "Xml"};
    return std::string(sources[int(c.source)]) + (c.subQuery ? "SubQuery" : "Filter");
}

// The database's own client runs `sql`: sqlite3 on `sqliteFile`, or psql
// on the server when it is up.
RunResult client_run(const vcl_test::PgServer& server, const std::string& sqliteFile, const std::string& sql,
                     const std::string& folder) {
    if (!server.ok) return app_test::run_program("/usr/bin/sqlite3", {sqliteFile, sql}, folder);
    return app_test::run_program("/usr/bin/env",
                                 {"PGPASSWORD=" + server.password, "psql", "-q", "-v", "ON_ERROR_STOP=1",
                                  "-h", server.host, "-p", server.port, "-U", server.user, "-d",
                                  server.database, "-c", sql},
                                 folder);
}

// The data source "db": SQLite's file `where` (with its options), local
// tables of the folder `where`, the server, or the dataset file `where`.
std::string source_of(Source source, const std::string& where, const vcl_test::PgServer& server) {
    switch (source) {
    case Source::Sqlite:
        return sql_source("Driver=SQLite3;Database=" + where);
    case Source::Postgres:
        return sql_source("Driver=PostgreSQL Unicode;Server=" + server.host + ";Port=" + server.port +
                          ";Database=" + server.database + ";Uid=" + server.user +
                          ";Pwd=" + vcl::QuoteOdbcValue(server.password));
    case Source::LocalTable:
        return "<DataSource code=\"db\"><Type>localtable</Type><Path>" + where + "</Path></DataSource>";
    case Source::Xml:
        break;
    }
    return "<DataSource code=\"db\"><Type>xml</Type><Path>" + where + "</Path></DataSource>";
}

class MasterValues : public ::testing::TestWithParam<MasterCase> {
protected:
    void SetUp() override {
        fs::create_directory(path("out"));
        WriteTemplate(path("template.cube"));
        const std::string columns = "REGION,PRODUCT,CHANNEL,SALE_DATE,QUANTITY,AMOUNT,ID";
        switch (GetParam().source) {
        case Source::Sqlite:
        case Source::Postgres: {
            const bool postgres = GetParam().source == Source::Postgres;
            if (postgres) {
                server = vcl_test::pg_server();
                if (!server.ok) FAIL() << vcl_test::kNoPgServer;
                table = vcl_test::unique_table("PADDED");
            }
            std::string sql =
                "CREATE TABLE " + table +
                " (REGION varchar(20), PRODUCT varchar(20), CHANNEL varchar(20), SALE_DATE date, "
                "QUANTITY integer, AMOUNT double precision, ID bigint, SCORE double precision, AT " +
                (postgres ? "timestamp(3)" : "timestamp") + ", DAY date);";
            for (const Row& r : kRows)
                sql += "INSERT INTO " + table + " VALUES (" + quoted(r.region) +
                       ", 'Product A', 'Retail', '2024-01-05', " + std::to_string(r.quantity) + ", 1, " +
                       r.id + ", " + r.score + ", '" + r.at + "', " + (postgres ? "NULL" : r.day) + ");";
            client(sql);
            break;
        }
        case Source::LocalTable: {
            fs::create_directory(path("tables"));
            std::string csv = columns + "\n";
            for (const Row& r : kRows)
                csv += r.region + ",Product A,Retail,2024-01-05," + std::to_string(r.quantity) + ",1," +
                       r.id + "\n";
            write_file(path("tables/PADDED.csv"), csv);
            break;
        }
        case Source::Xml: {
            std::string xml =
                "<QuorvelDataset><Table><Field name=\"REGION\" length=\"20\"/><Field name=\"PRODUCT\"/>"
                "<Field name=\"CHANNEL\"/><Field name=\"SALE_DATE\" type=\"DateTime\" "
                "format=\"yyyy-MM-dd HH:mm\"/><Field name=\"QUANTITY\" type=\"Integer\"/><Field "
                "name=\"AMOUNT\" type=\"Float\"/></Table><Data>";
            for (const Row& r : kRows)
                xml += "<row><REGION>" + r.region +
                       "</REGION><PRODUCT>Product A</PRODUCT><CHANNEL>Retail</CHANNEL>"
                       "<SALE_DATE>2024-01-05</SALE_DATE><QUANTITY>" +
                       std::to_string(r.quantity) + "</QUANTITY><AMOUNT>1</AMOUNT></row>";
            write_file(path("padded.xml"), xml + "</Data></QuorvelDataset>");
            break;
        }
        }
    }

    void TearDown() override {
        if (server.ok) client("DROP TABLE IF EXISTS " + table);
    }

    std::string path(const std::string& name) const { return dir.path() + "/" + name; }

    // The database's own client runs `sql`.
    void client(const std::string& sql) const {
        const RunResult r = client_run(server, path("values.db"), sql, dir.path());
        ASSERT_EQ(r.exit, 0) << sql << "\n" << r.err;
    }

    // A run whose master splits the rows by `key`.
    Rules rules(const std::string& key) const {
        Rules r;
        std::string query = "<Query><DataSource>db</DataSource></Query>";
        const Source source = GetParam().source;
        r.sources = source_of(source,
                              source == Source::Sqlite       ? path("values.db") + sqlite_options
                              : source == Source::LocalTable ? path("tables")
                                                             : path("padded.xml"),
                              server);
        const std::string mode = GetParam().subQuery ? "<Mode>SubQuery</Mode>" : "";
        if (GetParam().source == Source::Xml) {
            r.query = query;
            r.masters = mode + "<MasterField>" + query + "<KeyField>" + key + "</KeyField><ForeignField>" +
                        key + "</ForeignField></MasterField>";
        } else {
            r.query = sql_query("SELECT * FROM " + table);
            r.masters = mode + master("SELECT DISTINCT " + key + " FROM " + table, key, key);
        }
        return r;
    }

    // Runs the program; the quantity of each cube file it wrote, by name.
    std::map<std::string, double> run(const Rules& rules) {
        for (const auto& f : fs::directory_iterator(path("out"))) fs::remove(f.path());
        write_file(path("rules.xml"), rules.text());
        fs::remove(path("run.log"));
        const RunResult r = app_test::run_program(kExe, {"-l", path("run.log"), "rules.xml"}, dir.path());
        log = read_file(path("run.log"));
        EXPECT_EQ(r.exit, 0) << log;
        std::map<std::string, double> out;
        for (const std::string& file : files_in(path("out")))
            out[file] = ReadCubeTotals(path("out/" + file)).quantity;
        return out;
    }

    vcl_test::TempDir dir;
    vcl_test::PgServer server;
    std::string table = "PADDED";
    std::string sqlite_options; // a driver option reads through the ODBC driver
    std::string log;
};

TEST_P(MasterValues, EveryRowLandsInItsKeysCube) {
    const Source source = GetParam().source;
    std::vector<std::string> keys = {"REGION"};
    // XML dataset files know no 64-bit integers; a CSV file's number of 17
    // digits is a text, its own key.
    if (source != Source::Xml) keys.push_back("ID");
    if (source == Source::Sqlite || source == Source::Postgres) keys.push_back("SCORE");
    // SQLite compares its time stamps as texts: in sub-query mode a key's
    // condition takes the spellings the master query returned (with and
    // without milliseconds, midnight written out), and a day as SQLite
    // holds it, a number or a text of any form read.
    if (source == Source::Postgres || source == Source::Sqlite) keys.push_back("AT");
    if (source == Source::Sqlite) keys.push_back("DAY");
    for (const std::string& key : keys) {
        SCOPED_TRACE(key);
        EXPECT_EQ(run(rules(key)), expected(key)) << log;
    }
    if (source == Source::Sqlite) {
        SCOPED_TRACE("through the ODBC driver");
        sqlite_options = ";StepAPI=0";
        for (const char* key : {"AT", "DAY"}) EXPECT_EQ(run(rules(key)), expected(key)) << key << log;
    }
}

// A master query that returns NULL as a key gives it a condition that
// selects no row whose foreign field is NULL: such rows go to no cube, and
// the log says how many and how to keep them.
TEST_P(MasterValues, RowsOfANullKeyAreCountedInTheLog) {
    const Source source = GetParam().source;
    const std::string padded = table;
    table = source == Source::Postgres ? vcl_test::unique_table("NULLKEYS") : "NULLKEYS";
    const struct {
        const char *region, *id;
        int quantity;
    } rows[] = {{nullptr, nullptr, 1},
                {nullptr, nullptr, 2},
                {"", nullptr, 16},
                {"South", "7", 4},
                {"North", "8", 8}};
    std::string sql =
        "CREATE TABLE " + table +
        " (REGION varchar(20), PRODUCT varchar(20), CHANNEL varchar(20), SALE_DATE date, QUANTITY "
        "integer, AMOUNT double precision, ID integer, DAY date);";
    std::string csv = "REGION,PRODUCT,CHANNEL,SALE_DATE,QUANTITY,AMOUNT,ID,DAY\n";
    std::string xml = "<QuorvelDataset><Table><Field name=\"REGION\" length=\"20\"/><Field name=\"PRODUCT\"/>"
                      "<Field name=\"CHANNEL\"/><Field name=\"SALE_DATE\" type=\"DateTime\" "
                      "format=\"yyyy-MM-dd HH:mm\"/><Field name=\"QUANTITY\" type=\"Integer\"/><Field "
                      "name=\"AMOUNT\" type=\"Float\"/><Field name=\"ID\" type=\"Integer\"/><Field "
                      "name=\"DAY\" type=\"DateTime\" format=\"yyyy-MM-dd HH:mm\"/></Table><Data>";
    for (const auto& r : rows) {
        // The day of a row with an ID: 2024-01-07 for 7.
        const std::string day = r.id ? std::string("2024-01-0") + r.id : "";
        sql += "INSERT INTO " + table + " VALUES (" + (r.region ? quoted(r.region) : "NULL") +
               ", 'Product A', 'Retail', '2024-01-05', " + std::to_string(r.quantity) + ", 1, " +
               (r.id ? r.id : "NULL") + ", " + (r.id ? quoted(day) : "NULL") + ");";
        csv += std::string(r.region ? r.region : "") + ",Product A,Retail,2024-01-05," +
               std::to_string(r.quantity) + ",1," + (r.id ? r.id : "") + "," + day + "\n";
        xml += std::string("<row>") + (r.region ? "<REGION>" + std::string(r.region) + "</REGION>" : "") +
               "<PRODUCT>Product A</PRODUCT><CHANNEL>Retail</CHANNEL>"
               "<SALE_DATE>2024-01-05</SALE_DATE><QUANTITY>" +
               std::to_string(r.quantity) + "</QUANTITY><AMOUNT>1</AMOUNT>" +
               (r.id ? "<ID>" + std::string(r.id) + "</ID><DAY>" + day + "</DAY>" : "") + "</row>";
    }
    switch (source) {
    case Source::Sqlite:
    case Source::Postgres:
        client(sql);
        break;
    case Source::LocalTable:
        write_file(path("tables/" + table + ".csv"), csv);
        break;
    case Source::Xml:
        write_file(path("padded.xml"), xml + "</Data></QuorvelDataset>");
        break;
    }
    // A master over a table of its own, whose key column has another name.
    const std::string keys = source == Source::Postgres ? vcl_test::unique_table("KEYS") : "KEYS";
    const bool sql_tables = source == Source::Sqlite || source == Source::Postgres;
    if (sql_tables) client("CREATE TABLE " + keys + " AS SELECT DISTINCT ID AS KID FROM " + table);
    // A text key's NULL stands for the empty text, whose cube holds the rows
    // of an empty text (a CSV file's empty text field is the empty text, so
    // its REGION has no NULL; a dataset file's empty element is NULL). A
    // number's NULL key selects no row, and its combination is skipped with
    // 200, in either mode. The log's advice, followed as written, gives
    // every row exactly one cube: the NULL rows one of their own, under a
    // value no key holds (the empty text is a key here). A date key's rows
    // are counted without advice: no COALESCE keeps them a date that its
    // condition selects.
    const struct {
        const char *foreign, *key, *keep;
    } cases[] = {
        {"REGION", "REGION",
         "COALESCE(REGION, '(none)') AS REGION in the master and the detail query keeps them."},
        {"ID", "ID", "COALESCE(ID, 0) AS ID in the master and the detail query keeps them."},
        {"ID", "KID",
         "COALESCE(KID, 0) AS KID in the master query and COALESCE(ID, 0) AS ID in the detail query keep "
         "them."},
        {"DAY", "DAY", ""},
    };
    for (const auto& c : cases) {
        const std::string key = c.foreign;
        SCOPED_TRACE(c.key);
        if (key == "REGION" && source == Source::LocalTable) continue;
        if (key != c.key && !sql_tables) continue;
        Rules first = rules(key);
        if (key != c.key) first.masters = master("SELECT KID FROM " + keys, "KID", "ID");
        for (const auto& f : fs::directory_iterator(path("out"))) fs::remove(f.path());
        write_file(path("rules.xml"), first.text());
        const RunResult r = app_test::run_program(kExe, {"-l", path("run.log"), "rules.xml"}, dir.path());
        log = read_file(path("run.log"));
        const bool empty_text = key == "REGION" && source != Source::Xml;
        EXPECT_EQ(r.exit, empty_text ? 0 : 200) << log << r.err;
        EXPECT_EQ(files_in(path("out")).size(), empty_text ? 3u : 2u) << log;
        const std::string keep = source == Source::Xml ? " A value in the dataset file keeps them."
                                 : *c.keep             ? std::string(" ") + c.keep
                                                       : "";
        EXPECT_EQ(count_of(log, std::string("\t") + (empty_text ? "2" : "3") +
                                    " rows went to no cube: their " + key +
                                    " is NULL, which the master query's NULL key does not select." + keep +
                                    "\n"),
                  1u)
            << log;
        if (source == Source::Xml || !*c.keep) continue;

        // The advice as the log gives it.
        std::smatch advice;
        const std::regex same(
            R"(NULL key does not select\. (.*) in the master and the detail query keeps them\.)");
        const std::regex apart(
            R"(NULL key does not select\. (.*) in the master query and (.*) in the detail query keep them\.)");
        std::string masterExpr, detailExpr;
        if (std::regex_search(log, advice, apart)) {
            masterExpr = advice[1];
            detailExpr = advice[2];
        } else {
            ASSERT_TRUE(std::regex_search(log, advice, same)) << log;
            masterExpr = detailExpr = advice[1];
        }
        const size_t from = detailExpr.find(", ") + 2;
        const std::string value = detailExpr.substr(from, detailExpr.rfind(") AS ") - from);
        Rules followed = rules(key);
        std::string columns = "REGION, PRODUCT, CHANNEL, SALE_DATE, QUANTITY, AMOUNT, ID";
        columns.replace(columns.find(key), key.size(), detailExpr);
        followed.query = sql_query("SELECT " + columns + " FROM " + table);
        followed.masters =
            std::string(GetParam().subQuery ? "<Mode>SubQuery</Mode>" : "") +
            master("SELECT DISTINCT " + masterExpr + " FROM " + (key == c.key ? table : keys), c.key, key);
        std::map<std::string, double> each;
        for (const auto& row : rows) {
            const char* held = key == "REGION" ? row.region : row.id;
            const std::string text = held               ? held
                                     : value[0] == '\'' ? value.substr(1, value.size() - 2)
                                                        : value;
            each["sales_" + text + ".cube"] += row.quantity;
        }
        EXPECT_EQ(run(followed), each) << log;
        EXPECT_EQ(count_of(log, "went to no cube"), 0u) << log;
    }
    if (sql_tables) client("DROP TABLE " + keys);
    // A foreign field that is no column name fails every cube, and no row is
    // counted by it: the name never goes into the counting SQL.
    if (source == Source::Sqlite && !GetParam().subQuery) {
        Rules r = rules("ID");
        r.masters = master("SELECT DISTINCT ID FROM " + table, "ID", "1=1 OR ID");
        write_file(path("rules.xml"), r.text());
        fs::remove(path("run.log"));
        const RunResult run = app_test::run_program(kExe, {"-l", path("run.log"), "rules.xml"}, dir.path());
        log = read_file(path("run.log"));
        EXPECT_EQ(run.exit, 244) << log;
        EXPECT_EQ(count_of(log, "Invalid column name '1=1 OR ID'"), 3u) << log;
        EXPECT_EQ(count_of(log, "went to no cube"), 0u) << log;
    }
    if (source == Source::Postgres) client("DROP TABLE " + table);
    table = padded;
}

// ---- conditions over a compound detail query ----

enum class Route { SqliteNative, SqliteDriver, LocalTable, Postgres };

struct Sold {
    const char* region; // null: NULL (a CSV file's empty field, the empty text)
    const char *product, *channel, *date;
    int quantity;
    const char* amount;
};

// Two years of sales; one row in both, NULL regions in both, Wholesale in
// both, so that a condition that misses an arm shows in every cube.
const Sold kYear2023[] = {
    {"North", "Product A", "Retail", "2023-01-05", 1, "10.5"},
    {"South", "Product B", "Wholesale", "2023-02-05", 2, "20"},
    {"North", "Product B", "Retail", "2023-03-05", 4, "40.25"},
    {nullptr, "Product A", "Retail", "2023-04-05", 8, "80"},
    {"East", "Product A", "Retail", "2023-05-05", 16, "1.5"},
};
const Sold kYear2024[] = {
    {"North", "Product B", "Retail", "2023-03-05", 4, "40.25"},
    {"North", "Product A", "Retail", "2024-01-05", 32, "3.25"},
    {"South", "Product A", "Retail", "2024-02-05", 64, "6.5"},
    {"South", "Product C", "Wholesale", "2024-03-05", 128, "12"},
    {nullptr, "Product B", "Retail", "2024-04-05", 256, "25"},
    {nullptr, "Product B", "Wholesale", "2024-05-05", 512, "50"},
};

class CompoundDetail : public ::testing::TestWithParam<Route> {
protected:
    void SetUp() override {
        fs::create_directory(path("out"));
        WriteTemplate(path("template.cube"));
        const Route route = GetParam();
        if (route == Route::Postgres) {
            server = vcl_test::pg_server();
            if (!server.ok) FAIL() << vcl_test::kNoPgServer;
            a = vcl_test::unique_table("Y2023");
            b = vcl_test::unique_table("Y2024");
        }
        // The oracle: sqlite3 over the same rows (a CSV file's empty field
        // is the empty text).
        const bool local = route == Route::LocalTable;
        std::string sql;
        fs::create_directory(path("tables"));
        for (const auto& [name, rows] :
             {std::pair{a, std::vector<Sold>(std::begin(kYear2023), std::end(kYear2023))},
              std::pair{b, std::vector<Sold>(std::begin(kYear2024), std::end(kYear2024))}}) {
            sql += "CREATE TABLE " + name +
                   " (REGION varchar(20), PRODUCT varchar(20), CHANNEL varchar(20), SALE_DATE date, "
                   "QUANTITY integer, AMOUNT double precision);";
            std::string csv = "REGION,PRODUCT,CHANNEL,SALE_DATE,QUANTITY,AMOUNT\n";
            for (const Sold& r : rows) {
                sql += "INSERT INTO " + name + " VALUES (" +
                       (r.region ? quoted(r.region)
                        : local  ? "''"
                                 : "NULL") +
                       ", '" + r.product + "', '" + r.channel + "', '" + r.date + "', " +
                       std::to_string(r.quantity) + ", " + r.amount + ");";
                csv += std::string(r.region ? r.region : "") + "," + r.product + "," + r.channel + "," +
                       r.date + "," + std::to_string(r.quantity) + "," + r.amount + "\n";
            }
            write_file(path("tables/" + name + ".csv"), csv);
        }
        sqlite(sql);
        if (route == Route::Postgres) psql(sql);
    }

    void TearDown() override {
        if (server.ok) psql("DROP TABLE IF EXISTS " + a + ", " + b);
    }

    std::string path(const std::string& name) const { return dir.path() + "/" + name; }

    std::string sqlite(const std::string& sql) const {
        const RunResult r = client_run({}, path("sales.db"), sql, dir.path());
        EXPECT_EQ(r.exit, 0) << sql << "\n" << r.err;
        return r.out;
    }

    void psql(const std::string& sql) const {
        const RunResult r = client_run(server, "", sql, dir.path());
        ASSERT_EQ(r.exit, 0) << sql << "\n" << r.err;
    }

    Rules rules(const std::string& detail, const std::string& masterSql, bool subQuery) const {
        Rules r;
        const Route route = GetParam();
        r.sources =
            route == Route::LocalTable ? source_of(Source::LocalTable, path("tables"), server)
            : route == Route::Postgres
                ? source_of(Source::Postgres, "", server)
                : source_of(Source::Sqlite,
                            path("sales.db") + (route == Route::SqliteDriver ? ";StepAPI=0" : ""), server);
        r.query = sql_query(detail);
        r.parameters = "<Parameters><Parameter code=\"C\"><Field>CHANNEL</Field><Operator>=</Operator>"
                       "<Value>'Retail'</Value></Parameter></Parameters>";
        r.masters =
            std::string(subQuery ? "<Mode>SubQuery</Mode>" : "") + master(masterSql, "REGION", "REGION");
        return r;
    }

    // Runs the program; the totals "quantity|amount" of each cube file it
    // wrote, by name.
    std::map<std::string, std::string> run(const Rules& rules) {
        for (const auto& f : fs::directory_iterator(path("out"))) fs::remove(f.path());
        write_file(path("rules.xml"), rules.text());
        fs::remove(path("run.log"));
        const RunResult r = app_test::run_program(kExe, {"-l", path("run.log"), "rules.xml"}, dir.path());
        log = read_file(path("run.log"));
        exit = r.exit;
        std::map<std::string, std::string> out;
        for (const std::string& file : files_in(path("out"))) {
            const CubeTotals t = ReadCubeTotals(path("out/" + file));
            out[file] = std::to_string(int64_t(t.quantity)) + "|" + std::to_string(t.amount);
        }
        return out;
    }

    vcl_test::TempDir dir;
    vcl_test::PgServer server;
    std::string a = "Y2023", b = "Y2024";
    std::string log;
    int exit = 0;
};

// A parameter's and a master's condition select the rows of the compound's
// result, every arm, in both modes: each cube equals sqlite3's GROUP BY of
// the compound under the same WHERE, and the rows of the master's NULL key
// are counted in the result.
TEST_P(CompoundDetail, ConditionsSelectRowsOfEveryArm) {
    const std::string shapes[] = {
        "SELECT * FROM " + a + " UNION ALL SELECT * FROM " + b,
        "SELECT * FROM " + a + " UNION SELECT * FROM " + b,
        "SELECT * FROM " + a + " EXCEPT SELECT * FROM " + b + ";",
        // the rows of a LIMIT after the last arm, as filter mode reads them
        "WITH later AS (SELECT * FROM " + b + ")\nSELECT * FROM " + a +
            " UNION ALL SELECT * FROM later ORDER BY QUANTITY DESC LIMIT 8 -- the largest",
    };
    const std::string masterSql = "SELECT REGION FROM " + a + " UNION SELECT REGION FROM " + b;
    const bool local = GetParam() == Route::LocalTable;
    for (const std::string& shape : shapes) {
        std::map<std::string, std::string> expected;
        int64_t nulls = 0;
        std::istringstream oracle(sqlite(
            "SELECT REGION IS NULL, REGION, SUM(QUANTITY), printf('%f', SUM(AMOUNT)), COUNT(*) FROM (" +
            shape.substr(0, shape.find_first_of(";-")) + ") WHERE CHANNEL = 'Retail' GROUP BY REGION"));
        for (std::string line; std::getline(oracle, line);) {
            std::vector<std::string> f;
            std::istringstream fields(line);
            for (std::string x; std::getline(fields, x, '|');) f.push_back(x);
            if (f[0] == "1")
                nulls = std::stoll(f[4]);
            else
                expected["sales_" + f[1] + ".cube"] = f[2] + "|" + f[3];
        }
        ASSERT_EQ(nulls > 0, !local) << shape;
        for (const bool subQuery : {false, true}) {
            SCOPED_TRACE(shape + (subQuery ? " (sub-query mode)" : " (filter mode)"));
            EXPECT_EQ(run(rules(shape, masterSql, subQuery)), expected) << log;
            // A key without rows is skipped with 200: the master's NULL key,
            // which stands for the empty text that no row of a SQL source
            // holds, and a region that the EXCEPT leaves no Retail row.
            EXPECT_EQ(exit, expected.size() == 4 ? 0 : 200) << log;
            const std::string count = std::to_string(nulls) + (nulls == 1 ? " row went" : " rows went");
            EXPECT_EQ(count_of(log, "\t" + count + " to no cube: "), local ? 0u : 1u) << log;
        }
    }
}

std::string route_name(const ::testing::TestParamInfo<Route>& info) {
    static const char* const names[] = {"SQLiteNative", "SQLiteDriver", "LocalTable", "PostgreSQL"};
    return names[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(, CompoundDetail,
                         ::testing::Values(Route::SqliteNative, Route::SqliteDriver, Route::LocalTable,
                                           Route::Postgres),
                         route_name);

INSTANTIATE_TEST_SUITE_P(
    , MasterValues,
    ::testing::Values(MasterCase{Source::Sqlite, false}, MasterCase{Source::Sqlite, true},
                      MasterCase{Source::LocalTable, false}, MasterCase{Source::LocalTable, true},
                      MasterCase{Source::Postgres, false}, MasterCase{Source::Postgres, true},
                      MasterCase{Source::Xml, false}),
    [](const auto& info) { return case_name(info.param); });

} // namespace

// In sub-query mode a SQLite day key is bound as SQLite holds it, a number
// or a text, by both routes: a detail query whose day is a view's computed
// column or an expression, which has no affinity to turn a bound text into
// the number stored, selects every row of its key. (Filter mode compares by
// value, and such a day is no date to it.)
class SqliteSubQueryMasterValues : public MasterValues {};

TEST_P(SqliteSubQueryMasterValues, DayKeysSelectTheRowsOfComputedDaysAsSqliteHoldsThem) {
    const std::string columns =
        "REGION, PRODUCT, CHANNEL, SALE_DATE, QUANTITY, AMOUNT, +DAY AS DAY FROM " + table;
    client("CREATE VIEW DAYS AS SELECT " + columns);
    for (const char* options : {"", ";StepAPI=0"}) {
        sqlite_options = options;
        for (const std::string& detail : {std::string("SELECT * FROM DAYS"), "SELECT " + columns}) {
            Rules r = rules("DAY");
            r.query = sql_query(detail);
            EXPECT_EQ(run(r), expected("DAY")) << detail << options << "\n" << log;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, SqliteSubQueryMasterValues, ::testing::Values(MasterCase{Source::Sqlite, true}),
                         [](const auto& info) { return case_name(info.param); });
