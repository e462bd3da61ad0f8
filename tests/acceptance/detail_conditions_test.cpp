// Where the conditions of parameters and master values go in a detail query
// that computes over its rows (a window, a LIMIT, a GROUP BY, a query in
// parentheses) or names its columns beside comments and in quotes: each cube
// equals the GROUP BY of the database's own client (sqlite3, psql) over the
// query with the parameter where the rule file places it, selected by the
// master's value, in filter and in sub-query mode alike. SQLite by both routes
// and PostgreSQL.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/acceptance/acceptance_support.h"

namespace fs = std::filesystem;
using namespace acceptance;

namespace {

enum class Route { SqliteNative, SqliteDriver, Postgres, LocalTables };

struct Order {
    const char* region; // null: NULL
    const char *product, *channel, *date;
    int quantity;
    const char* amount;
};

// Rows that share a group (North, Product A, Retail: 1 and 3; South, Product A,
// Retail: 6 and 2), so that a parameter on a fact that selects groups instead
// of rows shows in the totals; NULL regions; amounts of distinct sizes, so
// that a LIMIT shows which rows it keeps.
const Order kOrders[] = {
    {"North", "Product A", "Retail", "2024-01-05", 1, "10.5"},
    {"North", "Product A", "Retail", "2024-01-05", 3, "20"},
    {"North", "Product B", "Wholesale", "2024-01-06", 5, "40.25"},
    {"South", "Product A", "Retail", "2024-01-07", 6, "6.5"},
    {"South", "Product A", "Retail", "2024-01-07", 2, "3.25"},
    {"South", "Product C", "Wholesale", "2024-01-08", 7, "12"},
    {nullptr, "Product B", "Retail", "2024-01-09", 8, "80"},
    {nullptr, "Product B", "Retail", "2024-01-09", 1, "25"},
    {"East", "Product A", "Online", "2024-01-10", 4, "1.5"},
};

// Per cube file, its QUANTITY and AMOUNT totals.
using Cubes = std::map<std::string, std::pair<double, double>>;

std::string shown(const Cubes& cubes) {
    std::ostringstream out;
    for (const auto& [file, t] : cubes) out << "\n  " << file << ": " << t.first << " | " << t.second;
    return out.str();
}

// Equal files, and totals equal to a millionth (a window's shares are
// summed in another order than the database's).
::testing::AssertionResult same(const Cubes& got, const Cubes& want) {
    bool equal = got.size() == want.size();
    for (auto a = got.begin(), b = want.begin(); equal && a != got.end(); ++a, ++b)
        equal = a->first == b->first && std::fabs(a->second.first - b->second.first) < 1e-6 &&
                std::fabs(a->second.second - b->second.second) <
                    1e-6 * std::max(1.0, std::fabs(b->second.second));
    if (equal) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "cubes:" << shown(got) << "\nexpected:" << shown(want);
}

// `text` with every `from` in it written as `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class DetailConditions : public ::testing::TestWithParam<Route> {
protected:
    void SetUp() override {
        fs::create_directory(path("out"));
        WriteTemplate(path("template.cube"));
        if (postgres()) {
            server = vcl_test::pg_server();
            if (!server.ok) FAIL() << vcl_test::kNoPgServer;
            table = vcl_test::unique_table("ORDERS");
        }
        std::string sql = "CREATE TABLE " + table +
                          " (REGION varchar(20), PRODUCT varchar(20), CHANNEL varchar(20), SALE_DATE date, "
                          "QUANTITY integer, AMOUNT double precision);";
        std::string csv = "REGION,PRODUCT,CHANNEL,SALE_DATE,QUANTITY,AMOUNT\n";
        for (const Order& o : kOrders) {
            // A CSV file's empty field is an empty text: so in sqlite3's copy.
            const std::string none = GetParam() == Route::LocalTables ? "''" : "NULL";
            sql += "INSERT INTO " + table + " VALUES (" + (o.region ? quoted(o.region) : none) + ", '" +
                   o.product + "', '" + o.channel + "', '" + o.date + "', " + std::to_string(o.quantity) +
                   ", " + o.amount + ");";
            csv += std::string(o.region ? o.region : "") + "," + o.product + "," + o.channel + "," + o.date +
                   "," + std::to_string(o.quantity) + "," + o.amount + "\n";
        }
        client(sql);
        // The local tables read the same rows from a CSV file, which sqlite3
        // answers for from its database.
        if (GetParam() == Route::LocalTables) {
            fs::create_directory(path("tables"));
            write_file(path("tables/" + table + ".csv"), csv);
        }
    }

    void TearDown() override {
        if (server.ok) client("DROP TABLE IF EXISTS " + table);
    }

    bool postgres() const { return GetParam() == Route::Postgres; }
    std::string path(const std::string& name) const { return dir.path() + "/" + name; }

    // The database's own client runs `sql`; its rows, fields split at '|'.
    std::vector<std::vector<std::string>> client(const std::string& sql) const {
        const RunResult r =
            server.ok ? app_test::run_program("/usr/bin/env",
                                              {"PGPASSWORD=" + server.password, "psql", "-qAt", "-F|", "-v",
                                               "ON_ERROR_STOP=1", "-h", server.host, "-p", server.port, "-U",
                                               server.user, "-d", server.database, "-c", sql},
                                              dir.path())
                      : app_test::run_program("/usr/bin/sqlite3", {path("orders.db"), sql}, dir.path());
        EXPECT_EQ(r.exit, 0) << sql << "\n" << r.err;
        std::vector<std::vector<std::string>> rows;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string>& row = rows.emplace_back();
            std::istringstream fields(line);
            for (std::string f; std::getline(fields, f, '|');) row.push_back(f);
        }
        return rows;
    }

    // The cubes of each region (not NULL) of what `sql` returns, as the
    // database groups them; `quotes` around the names of its columns.
    Cubes oracle(const std::string& sql, const std::string& quotes = "") const {
        const auto name = [&](const char* column) { return quotes + column + quotes; };
        Cubes out;
        for (const auto& row : client("SELECT " + name("REGION") + ", SUM(" + name("QUANTITY") + "), SUM(" +
                                      name("AMOUNT") + ") FROM (" + sql + ") x WHERE " + name("REGION") +
                                      " IS NOT NULL GROUP BY " + name("REGION")))
            out["sales_" + row.at(0) + ".cube"] = {std::stod(row.at(1)), std::stod(row.at(2))};
        return out;
    }

    Rules rules(const std::string& detail, const std::string& masterSql, bool subQuery,
                const std::string& parameters = "", const std::string& foreign = "REGION") const {
        Rules r;
        r.sources = postgres()
                        ? sql_source("Driver=PostgreSQL Unicode;Server=" + server.host +
                                     ";Port=" + server.port + ";Database=" + server.database +
                                     ";Uid=" + server.user + ";Pwd=" + vcl::QuoteOdbcValue(server.password))
                    : GetParam() == Route::LocalTables
                        ? "<DataSource code=\"db\"><Type>localtable</Type><Path>" + path("tables") +
                              "</Path></DataSource>"
                        : sql_source("Driver=SQLite3;Database=" + path("orders.db") +
                                     (GetParam() == Route::SqliteDriver ? ";StepAPI=0" : ""));
        r.query = sql_query(detail);
        r.parameters = parameters;
        r.masters =
            std::string(subQuery ? "<Mode>SubQuery</Mode>" : "") + master(masterSql, "REGION", foreign);
        return r;
    }

    // Runs the program; its exit status, and its log in `log`.
    int launch(const Rules& rules, const std::vector<std::string>& options = {}) {
        for (const auto& f : fs::directory_iterator(path("out"))) fs::remove(f.path());
        write_file(path("rules.xml"), rules.text());
        fs::remove(path("run.log"));
        std::vector<std::string> args = {"-l", path("run.log")};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("rules.xml");
        const RunResult r = app_test::run_program(kExe, args, dir.path());
        log = read_file(path("run.log"));
        err = r.err;
        return r.exit;
    }

    // Runs the program; the totals of each cube file it wrote. A key
    // without rows is skipped with 200, and nothing fails.
    Cubes run(const Rules& rules, const std::vector<std::string>& options = {}) {
        const int exit = launch(rules, options);
        EXPECT_TRUE(exit == 0 || exit == 200) << exit << "\n" << log << err;
        Cubes out;
        for (const std::string& file : files_in(path("out"))) {
            const CubeTotals t = ReadCubeTotals(path("out/" + file));
            out[file] = {t.quantity, t.amount};
        }
        return out;
    }

    vcl_test::TempDir dir;
    vcl_test::PgServer server;
    std::string table = "ORDERS";
    std::string log, err;
};

// Texts of the detail query as each route reads them, local tables too.
class DetailTexts : public DetailConditions {};

std::string parameter(const std::string& field, const std::string& op, const std::string& value) {
    return "<Parameters><Parameter code=\"X\"><Field>" + field + "</Field><Operator>" + op +
           "</Operator><Value>" + value + "</Value></Parameter></Parameters>";
}

// A comment beside a name the select list gives is a blank, in either
// dialect: the log's advice with a note of its own keeps the NULL rows in
// the (none) cube in sub-query mode as in filter mode, and a parameter on
// an upper-cased channel reads the result's column. Arms that name a
// column in quotes are selected by it as written.
TEST_P(DetailConditions, NamesBesideCommentsAndInQuotes) {
    const std::string keep = "COALESCE(REGION, '(none)')";
    const std::string rest = ", PRODUCT, CHANNEL, SALE_DATE, QUANTITY, AMOUNT FROM " + table;
    const std::string plain = "SELECT " + keep + " AS REGION" + rest;
    const std::string spellings[] = {
        "SELECT " + keep + " AS REGION /* keeps the NULL rows */" + rest,
        "SELECT " + keep + " AS REGION -- keeps the NULL rows\n" + rest,
        "SELECT " + keep + " AS /* c */ REGION" + rest,
        "SELECT " + keep + " /* c */ REGION" + rest,
        "SELECT PRODUCT, " + keep + " AS REGION -- note\n, CHANNEL, SALE_DATE, QUANTITY, AMOUNT FROM " +
            table,
    };
    const std::string masterSql = "SELECT DISTINCT " + keep + " AS REGION FROM " + table;
    const Cubes expected = oracle(plain);
    ASSERT_EQ(expected.count("sales_(none).cube"), 1u);
    // Filter mode reads the result's rows whatever the spelling: once is enough.
    for (const std::string& sql : spellings)
        for (const bool subQuery :
             &sql == spellings ? std::vector<bool>{false, true} : std::vector<bool>{true}) {
            SCOPED_TRACE(sql + (subQuery ? " (sub-query mode)" : " (filter mode)"));
            EXPECT_TRUE(same(run(rules(sql, masterSql, subQuery)), expected)) << log;
            EXPECT_EQ(count_of(log, "went to no cube"), 0u) << log;
        }

    const std::string upper =
        "SELECT REGION, PRODUCT, UPPER(CHANNEL) AS CHANNEL -- upper\n, SALE_DATE, QUANTITY, "
        "AMOUNT FROM " +
        table;
    const Cubes retail = oracle("SELECT * FROM " + table + " WHERE UPPER(CHANNEL) = 'RETAIL'");
    ASSERT_EQ(retail.size(), 2u);
    for (const bool subQuery : {false, true}) {
        SCOPED_TRACE(subQuery ? "upper, sub-query mode" : "upper, filter mode");
        EXPECT_TRUE(same(run(rules(upper, "SELECT DISTINCT REGION FROM " + table, subQuery,
                                   parameter("CHANNEL", "=", "'RETAIL'"))),
                         retail))
            << log;
    }

    // PostgreSQL folds the unquoted name to lower case, which names no
    // column of these arms.
    const std::string quotedArms =
        "SELECT region AS \"REGION\", product AS \"PRODUCT\", channel AS \"CHANNEL\", "
        "sale_date AS \"SALE_DATE\", quantity AS \"QUANTITY\", amount AS \"AMOUNT\" FROM " +
        table + " WHERE NOT quantity >= 5 UNION ALL SELECT * FROM " + table + " WHERE quantity >= 5";
    const Cubes wholesale =
        oracle("SELECT * FROM (" + quotedArms + ") x WHERE \"CHANNEL\" = 'Wholesale'", "\"");
    ASSERT_EQ(wholesale.size(), 2u);
    for (const bool subQuery : {false, true}) {
        SCOPED_TRACE(subQuery ? "quoted arms, sub-query mode" : "quoted arms, filter mode");
        EXPECT_TRUE(same(run(rules(quotedArms, "SELECT DISTINCT region AS \"REGION\" FROM " + table, subQuery,
                                   parameter("CHANNEL", "=", "'Wholesale'"))),
                         wholesale))
            << log;
    }
}

// A master value selects rows of what the query returns, in both modes,
// whatever the query computes over all its rows; the parameter selects the
// rows before the window, the LIMIT, in the parentheses.
TEST_P(DetailConditions, EveryShapeGivesTheCubesOfFilterMode) {
    const std::string cols = "REGION, PRODUCT, CHANNEL, SALE_DATE, QUANTITY";
    const std::string from = " FROM " + table;
    const std::string where = " WHERE CHANNEL <> 'Online'";
    struct Shape {
        std::string sql, withParameter;
    };
    std::vector<Shape> shapes = {
        {"SELECT " + cols + ", AMOUNT * 100.0 / SUM(AMOUNT) OVER () AS AMOUNT" + from,
         "SELECT " + cols + ", AMOUNT * 100.0 / SUM(AMOUNT) OVER () AS AMOUNT" + from + where},
        {"SELECT " + cols + ", ABS(SUM(AMOUNT) OVER (PARTITION BY PRODUCT)) AS AMOUNT" + from,
         "SELECT " + cols + ", ABS(SUM(AMOUNT) OVER (PARTITION BY PRODUCT)) AS AMOUNT" + from + where},
        {"SELECT *" + from + " ORDER BY AMOUNT DESC LIMIT 2",
         "SELECT *" + from + where + " ORDER BY AMOUNT DESC LIMIT 2"},
        {"SELECT *" + from + " ORDER BY AMOUNT DESC LIMIT 3 OFFSET 1",
         "SELECT *" + from + where + " ORDER BY AMOUNT DESC LIMIT 3 OFFSET 1"},
        {"SELECT MIN(REGION) AS REGION, MIN(PRODUCT) AS PRODUCT, MIN(CHANNEL) AS CHANNEL, MIN(SALE_DATE) AS "
         "SALE_DATE, SUM(QUANTITY) AS QUANTITY, SUM(AMOUNT) AS AMOUNT" +
             from,
         "SELECT MIN(REGION) AS REGION, MIN(PRODUCT) AS PRODUCT, MIN(CHANNEL) AS CHANNEL, MIN(SALE_DATE) AS "
         "SALE_DATE, SUM(QUANTITY) AS QUANTITY, SUM(AMOUNT) AS AMOUNT" +
             from + where},
        // the rows of a plain query: its text stays as it is
        {"SELECT *" + from + " ORDER BY AMOUNT DESC", "SELECT *" + from + where + " ORDER BY AMOUNT DESC"},
    };
    if (postgres()) {
        shapes.push_back({"(SELECT *" + from + " ORDER BY AMOUNT DESC LIMIT 3)",
                          "(SELECT *" + from + where + " ORDER BY AMOUNT DESC LIMIT 3)"});
        shapes.push_back({"(SELECT *" + from + ") ORDER BY AMOUNT DESC LIMIT 3",
                          "(SELECT *" + from + where + ") ORDER BY AMOUNT DESC LIMIT 3"});
        shapes.push_back(
            {"SELECT *" + from + " ORDER BY AMOUNT DESC OFFSET 1 ROWS FETCH FIRST 3 ROWS ONLY",
             "SELECT *" + from + where + " ORDER BY AMOUNT DESC OFFSET 1 ROWS FETCH FIRST 3 ROWS ONLY"});
        shapes.push_back(
            {"SELECT DISTINCT ON (PRODUCT) *" + from + " ORDER BY PRODUCT, AMOUNT DESC",
             "SELECT DISTINCT ON (PRODUCT) *" + from + where + " ORDER BY PRODUCT, AMOUNT DESC"});
    } else {
        // SQLite's columns beside an aggregate come from one of the rows
        shapes.push_back(
            {"SELECT REGION, PRODUCT, CHANNEL, SALE_DATE, SUM(QUANTITY) AS QUANTITY, SUM(AMOUNT) AS "
             "AMOUNT" +
                 from + " GROUP BY PRODUCT",
             "SELECT REGION, PRODUCT, CHANNEL, SALE_DATE, SUM(QUANTITY) AS QUANTITY, SUM(AMOUNT) AS "
             "AMOUNT" +
                 from + where + " GROUP BY PRODUCT"});
    }
    const std::string masterSql = "SELECT DISTINCT REGION FROM " + table;
    for (const Shape& shape : shapes) {
        const Cubes expected = oracle(shape.withParameter);
        ASSERT_FALSE(expected.empty()) << shape.withParameter;
        // The rows of the NULL key are counted among the result's rows too.
        const std::string nulls =
            client("SELECT COUNT(*) FROM (" + shape.withParameter + ") x WHERE REGION IS NULL").at(0).at(0);
        for (const bool subQuery : {false, true}) {
            SCOPED_TRACE(shape.sql + (subQuery ? " (sub-query mode)" : " (filter mode)"));
            EXPECT_TRUE(
                same(run(rules(shape.sql, masterSql, subQuery, parameter("CHANNEL", "&lt;&gt;", "'Online'"))),
                     expected))
                << log;
            EXPECT_EQ(count_of(log, "went to no cube"), nulls == "0" ? 0u : 1u) << log;
            EXPECT_EQ(
                count_of(log, "\t" + nulls + (nulls == "1" ? " row went" : " rows went") + " to no cube: "),
                nulls == "0" ? 0u : 1u)
                << log;
        }
    }
}

// The database's groups give the cubes of the rows they sum, under a
// parameter on a fact (the rows of 4 or more, not the groups) and on a
// dimension, also where the grouping is an inner query the query passes on
// as it is, and a parameter on a name given to another expression selects
// the result's rows, in both modes.
TEST_P(DetailConditions, GroupingInTheDatabaseGivesTheCubesOfItsRows) {
    const std::string plain = "SELECT REGION, PRODUCT, CHANNEL, SALE_DATE, QUANTITY, AMOUNT FROM " + table;
    const std::string grouped = "SELECT REGION, PRODUCT, CHANNEL, SALE_DATE, SUM(QUANTITY) AS QUANTITY, "
                                "SUM(AMOUNT) AS AMOUNT FROM " +
                                table + " GROUP BY REGION, PRODUCT, CHANNEL, SALE_DATE";
    const std::string keep = "COALESCE(REGION, '(none)')";
    const std::string plainKept =
        "SELECT " + keep + " AS REGION, PRODUCT, CHANNEL, SALE_DATE, QUANTITY, AMOUNT FROM " + table;
    const std::string groupedKept = "SELECT " + keep +
                                    " AS REGION, PRODUCT, CHANNEL, SALE_DATE, SUM(QUANTITY) AS QUANTITY, "
                                    "SUM(AMOUNT) AS AMOUNT FROM " +
                                    table + " GROUP BY " + keep + ", PRODUCT, CHANNEL, SALE_DATE";
    const struct {
        std::string field, op, value, rows;
        bool kept;
    } cases[] = {
        {"QUANTITY", "&gt;=", "4", "QUANTITY >= 4", false},
        {"CHANNEL", "=", "'Retail'", "CHANNEL = 'Retail'", false},
        {"REGION", "&lt;&gt;", "'North'", "REGION <> 'North'", true},
    };
    for (const auto& c : cases) {
        const std::string& rows = c.kept ? plainKept : plain;
        const Cubes expected = oracle("SELECT * FROM (" + rows + ") x WHERE " + c.rows);
        ASSERT_GE(expected.size(), 2u) << c.rows;
        const std::string masterSql =
            "SELECT DISTINCT " + (c.kept ? keep + " AS REGION" : std::string("REGION")) + " FROM " + table;
        // The grouping as the query, and as an inner query the query passes
        // on as it is, its columns named in the query or by a column list.
        const std::string& groups = c.kept ? groupedKept : grouped;
        const std::string unnamed = "SELECT " + (c.kept ? keep : std::string("REGION")) +
                                    ", PRODUCT, CHANNEL, SALE_DATE, SUM(QUANTITY), SUM(AMOUNT) FROM " +
                                    table + " GROUP BY 1, 2, 3, 4";
        const std::string list = "(REGION, PRODUCT, CHANNEL, SALE_DATE, QUANTITY, AMOUNT)";
        std::vector<std::string> sqls = {rows, groups, "WITH g AS (" + groups + ") SELECT * FROM g",
                                         "SELECT * FROM (" + groups + ") g ORDER BY 1",
                                         "WITH g" + list + " AS (" + unnamed + ") SELECT * FROM g"};
        if (postgres()) {
            sqls.push_back("SELECT * FROM (" + unnamed + ") AS g" + list);
            // PostgreSQL keeps quoted names as they are written
            if (!c.kept)
                sqls.push_back("WITH g AS (SELECT region AS \"REGION\", product AS \"PRODUCT\", channel AS "
                               "\"CHANNEL\", sale_date AS \"SALE_DATE\", SUM(quantity) AS \"QUANTITY\", "
                               "SUM(amount) AS \"AMOUNT\" FROM " +
                               table + " GROUP BY region, product, channel, sale_date) SELECT * FROM g");
        }
        for (const std::string& sql : sqls)
            for (const bool subQuery : {false, true}) {
                SCOPED_TRACE(c.rows + ": " + sql + (subQuery ? " (sub-query mode)" : " (filter mode)"));
                EXPECT_TRUE(
                    same(run(rules(sql, masterSql, subQuery, parameter(c.field, c.op, c.value))), expected))
                    << log;
                EXPECT_EQ(count_of(log, "selects groups"), 0u) << log;
            }
    }

    // A parameter written for the grouping reads its names also where the
    // query passes the grouping on: its table's alias too.
    const std::string aliased =
        "WITH g AS (SELECT o.REGION, o.PRODUCT, o.CHANNEL, o.SALE_DATE, SUM(o.QUANTITY) AS "
        "QUANTITY, SUM(o.AMOUNT) AS AMOUNT FROM " +
        table + " o GROUP BY o.REGION, o.PRODUCT, o.CHANNEL, o.SALE_DATE) SELECT * FROM g";
    const Cubes retail = oracle(plain + " WHERE CHANNEL = 'Retail'");
    for (const bool subQuery : {false, true}) {
        SCOPED_TRACE(aliased + (subQuery ? " (sub-query mode)" : " (filter mode)"));
        EXPECT_TRUE(same(run(rules(aliased, "SELECT DISTINCT REGION FROM " + table, subQuery,
                                   parameter("o.CHANNEL", "=", "'Retail'"))),
                         retail))
            << log;
    }
}

// A parameter on what a grouping computes over no column of the table
// (COUNT(*) AS N), or on an inner grouping the query does not pass on as it
// is, selects groups, and the log says so once, naming it.
TEST_P(DetailConditions, AParameterThatSelectsGroupsSaysSo) {
    const std::string columns = "REGION, PRODUCT, CHANNEL, SALE_DATE";
    const std::string grouped = "SELECT " + columns +
                                ", SUM(QUANTITY) AS QUANTITY, SUM(AMOUNT) AS AMOUNT, COUNT(*) AS N FROM " +
                                table + " GROUP BY " + columns;
    // A chain of queries that pass a grouping on, deeper than the program
    // follows.
    std::string chain = "WITH c0 AS (" + grouped + ")";
    for (int i = 1; i <= 33; ++i)
        chain += ", c" + std::to_string(i) + " AS (SELECT * FROM c" + std::to_string(i - 1) + ")";
    chain += " SELECT * FROM c33";
    const struct {
        std::string sql, field, op, value, groups, line;
    } cases[] = {
        {grouped, "N", "&gt;=", "2", "N >= 2",
         "(N >= 2) selects groups, not rows: the detail query computes N "},
        {"WITH g AS (" + grouped + ") SELECT g.*, 1 AS ONE FROM g", "QUANTITY", "&gt;=", "4", "QUANTITY >= 4",
         "(QUANTITY >= 4) selects groups, not rows: the detail query computes QUANTITY "},
        {"WITH g(R, P, C, D, Q, A, N) AS (" + grouped +
             ") SELECT R AS REGION, P AS PRODUCT, C AS CHANNEL, D AS SALE_DATE, Q AS QUANTITY, A AS AMOUNT "
             "FROM g",
         "QUANTITY", "&gt;=", "4", "QUANTITY >= 4",
         "(QUANTITY >= 4) selects groups, not rows: the detail query computes QUANTITY "},
        // a qualifier of the outer query: its column is the inner query's group
        {"SELECT g.* FROM (" + grouped + ") g", "g.QUANTITY", "&gt;=", "4", "QUANTITY >= 4",
         "(g.QUANTITY >= 4) selects groups, not rows: the detail query computes QUANTITY "},
        {chain, "QUANTITY", "&gt;=", "4", "QUANTITY >= 4",
         "(QUANTITY >= 4) may select groups, not rows: the detail query reads queries nested deeper than the "
         "program follows, so it cannot tell whether they compute QUANTITY "},
    };
    const std::string masterSql = "SELECT DISTINCT REGION FROM " + table;
    for (const auto& c : cases) {
        const Cubes expected = oracle("SELECT * FROM (" + grouped + ") x WHERE " + c.groups);
        ASSERT_GE(expected.size(), 2u) << c.groups;
        for (const bool subQuery : {false, true}) {
            SCOPED_TRACE(c.sql + (subQuery ? " (sub-query mode)" : " (filter mode)"));
            EXPECT_TRUE(
                same(run(rules(c.sql, masterSql, subQuery, parameter(c.field, c.op, c.value))), expected))
                << log;
            EXPECT_EQ(count_of(log, "\tThe parameter " + c.line +
                                        "with an aggregate. docs/rule-file.md tells "
                                        "under \"Where conditions go\" where a parameter selects rows.\n"),
                      1u)
                << log;
        }
    }
}

// A parameter's field and value are SQL taken whole: parentheses, quotes and
// commas inside texts, the value the NULL key's advice proposes among them.
TEST_P(DetailConditions, ParametersAreSqlTakenWhole) {
    const std::string plain = kSelect + table;
    const std::string kept =
        "SELECT COALESCE(REGION, '(none)') AS REGION, PRODUCT, CHANNEL, SALE_DATE, QUANTITY, "
        "AMOUNT FROM " +
        table;
    const struct {
        std::string sql, field, op, value, rows;
    } cases[] = {
        {kept, "REGION", "&lt;&gt;", "'(none)'", "REGION <> '(none)'"},
        {plain, "UPPER(CHANNEL)", "=", "'RETAIL'", "UPPER(CHANNEL) = 'RETAIL'"},
        {plain, "QUANTITY", "&gt;=", "(SELECT 4)", "QUANTITY >= 4"},
        {plain, "PRODUCT", "&lt;&gt;", "'Smith (Jr), it''s'", "PRODUCT <> 'x'"},
    };
    for (const auto& c : cases) {
        const Cubes expected = oracle("SELECT * FROM (" + c.sql + ") x WHERE " + c.rows);
        ASSERT_GE(expected.size(), 2u) << c.rows;
        for (const bool subQuery : {false, true}) {
            SCOPED_TRACE(c.field + " " + c.value + (subQuery ? " (sub-query mode)" : " (filter mode)"));
            EXPECT_TRUE(same(run(rules(c.sql, "SELECT DISTINCT REGION FROM (" + c.sql + ") x", subQuery,
                                       parameter(c.field, c.op, c.value))),
                             expected))
                << log;
            EXPECT_EQ(count_of(log, "Placeholder"), 0u) << log;
        }
    }
}

// Comments, as the database reads them, reach a driver as blanks: a quote, a
// '?' or a ';' in one means nothing to a driver that reads no comments. By
// every route, with values bound (a master in sub-query mode, a parameter of
// the command line) and without.
TEST_P(DetailConditions, CommentsAreBlanksToEveryDriver) {
    const std::string columns = "REGION, PRODUCT, CHANNEL, SALE_DATE, QUANTITY, AMOUNT";
    const std::string advice = "COALESCE(REGION, '(none)') AS REGION";
    const std::string sqls[] = {
        "SELECT " + columns + " FROM " + table + " -- the shop's table",
        "SELECT " + columns + " /* in 5\" boxes */ FROM " + table,
        "SELECT " + columns + " FROM " + table + " -- which channel?",
        "SELECT " + columns + " FROM " + table + "; -- note",
        "SELECT " + advice + " -- the log's advice\n, PRODUCT, CHANNEL, SALE_DATE, QUANTITY, AMOUNT FROM " +
            table,
    };
    const std::string retail =
        "<Parameters><Parameter code=\"C\"><Field>CHANNEL</Field><Operator>=</Operator>"
        "</Parameter></Parameters>";
    for (const std::string& sql : sqls) {
        const bool kept = sql.find(advice) != std::string::npos;
        const std::string rows =
            kept ? "SELECT " + advice + ", PRODUCT, CHANNEL, SALE_DATE, QUANTITY, AMOUNT FROM " + table
                 : "SELECT " + columns + " FROM " + table;
        const std::string masterSql = "SELECT DISTINCT REGION FROM (" + rows + ") x";
        // Values bound by the master and the command line, and none bound.
        for (const bool subQuery : {false, true}) {
            const bool bound = subQuery;
            SCOPED_TRACE(sql + (subQuery ? " (sub-query mode, -C Retail)" : " (filter mode)"));
            const Cubes expected =
                oracle("SELECT * FROM (" + rows + ") x" + (bound ? " WHERE CHANNEL = 'Retail'" : ""));
            EXPECT_TRUE(
                same(run(rules(sql, masterSql, subQuery, bound ? retail : ""),
                         bound ? std::vector<std::string>{"-C", "Retail"} : std::vector<std::string>{}),
                     expected))
                << log;
        }
    }
}

// A master's condition goes into the WHERE only where the program can name
// its column as that WHERE reads it, else onto the result: a star over a
// join, a quoted ForeignField over a join and over a name the select list
// gives in quotes; its NULL-key count alike. Both modes give the same cubes.
TEST_P(DetailConditions, MasterConditionsNameTheirColumnAsTheWhereReadsIt) {
    const std::string customers = postgres() ? vcl_test::unique_table("CUSTOMERS") : "CUSTOMERS";
    const std::string regions = postgres() ? vcl_test::unique_table("REGIONS") : "REGIONS";
    client("CREATE TABLE " + customers +
           " (PRODUCT varchar(20), REGION varchar(20), NAME varchar(20));"
           "INSERT INTO " +
           customers +
           " VALUES ('Product A', 'West', 'Ann'), ('Product B', 'East', 'Bob');"
           "CREATE TABLE " +
           regions +
           " (REGION varchar(20), NAME varchar(20));"
           "INSERT INTO " +
           regions + " VALUES ('North', 'N'), ('South', 'S');");
    const struct {
        std::string sql, foreign, quotes;
    } cases[] = {
        {"SELECT o.*, c.NAME FROM " + table + " o JOIN " + customers + " c ON c.PRODUCT = o.PRODUCT",
         "REGION", ""},
        {"SELECT o.*, c.NAME FROM " + table + " o JOIN " + customers + " c ON c.PRODUCT = o.PRODUCT",
         "\"REGION\"", ""},
        {"SELECT s.REGION, s.PRODUCT, s.CHANNEL, s.SALE_DATE, s.QUANTITY, s.AMOUNT, r.NAME FROM " + table +
             " s LEFT JOIN " + regions + " r ON r.REGION = s.REGION",
         "\"REGION\"", ""},
        {"SELECT region AS \"REGION\", product AS \"PRODUCT\", channel AS \"CHANNEL\", sale_date AS "
         "\"SALE_DATE\", quantity AS \"QUANTITY\", amount AS \"AMOUNT\" FROM " +
             table,
         "\"REGION\"", "\""},
    };
    for (const auto& c : cases) {
        const Cubes expected = oracle(c.sql, c.quotes);
        ASSERT_GE(expected.size(), 2u) << c.sql;
        const std::string nulls = client("SELECT COUNT(*) FROM (" + c.sql + ") x WHERE " + c.quotes +
                                         "REGION" + c.quotes + " IS NULL")
                                      .at(0)
                                      .at(0);
        for (const bool subQuery : {false, true}) {
            SCOPED_TRACE(c.sql + " | " + c.foreign + (subQuery ? " (sub-query mode)" : " (filter mode)"));
            EXPECT_TRUE(same(
                run(rules(c.sql, "SELECT DISTINCT REGION FROM " + table, subQuery, "", c.foreign)), expected))
                << log;
            EXPECT_EQ(count_of(log, "\t" + nulls + " rows went to no cube: "), 1u) << log;
        }
    }
    if (server.ok) client("DROP TABLE " + customers + "; DROP TABLE " + regions);
}

// The advice for the NULL key of a compound names every arm, of the
// detail and of the master query; followed so, every row lands in a cube.
TEST_P(DetailConditions, NullKeyAdviceForACompoundNamesEveryArm) {
    const auto arms = [&](const std::string& region, const std::string& columns) {
        return "SELECT " + region + columns + " FROM " + table +
               " WHERE NOT QUANTITY >= 5 UNION ALL SELECT " + region + columns + " FROM " + table +
               " WHERE QUANTITY >= 5";
    };
    const std::string columns = ", PRODUCT, CHANNEL, SALE_DATE, QUANTITY, AMOUNT";
    const struct {
        bool masterArms;
        const char* where;
    } cases[] = {
        {false, "in the master query and in every arm of the detail query keeps them."},
        {true, "in every arm of the master query and in every arm of the detail query keeps them."},
    };
    for (const auto& c : cases)
        for (const bool subQuery : {false, true}) {
            SCOPED_TRACE(std::string(c.where) + (subQuery ? " (sub-query mode)" : " (filter mode)"));
            const std::string masterSql =
                c.masterArms ? arms("REGION", "") : "SELECT DISTINCT REGION FROM " + table;
            run(rules(arms("REGION", columns), masterSql, subQuery));
            // The empty text is the NULL key's own.
            const std::string advice = "COALESCE(REGION, '(none)') AS REGION";
            EXPECT_EQ(
                count_of(log, "\t2 rows went to no cube: their REGION is NULL, which the master query's NULL "
                              "key does not select. " +
                                  advice + " " + c.where + "\n"),
                1u)
                << log;
            const std::string followedMaster =
                c.masterArms ? arms(advice, "") : "SELECT DISTINCT " + advice + " FROM " + table;
            Cubes expected;
            for (const Order& o : kOrders) {
                auto& t = expected["sales_" + std::string(o.region ? o.region : "(none)") + ".cube"];
                t.first += o.quantity;
                t.second += std::stod(o.amount);
            }
            EXPECT_TRUE(same(run(rules(arms(advice, columns), followedMaster, subQuery)), expected)) << log;
            EXPECT_EQ(count_of(log, "went to no cube"), 0u) << log;
        }
}

// Over a join whose tables both hold the key's column, each half of the
// NULL key's advice names the key as its own query's select list writes
// it, so that followed as the log writes it, in either mode, no name is
// ambiguous and every row lands in a cube.
TEST_P(DetailConditions, NullKeyAdviceOverAJoinIsFollowedAsWritten) {
    const std::string rs = postgres() ? vcl_test::unique_table("RS") : "RS";
    client("CREATE TABLE " + rs + " (CHANNEL varchar(20), REGION varchar(20)); INSERT INTO " + rs +
           " VALUES ('Retail', 'X'), ('Wholesale', 'Y'), ('Online', 'Z');");
    const std::string join = " FROM " + table + " o JOIN " + rs + " s ON s.CHANNEL = o.CHANNEL";
    const std::string columns = ", o.PRODUCT, o.CHANNEL, o.SALE_DATE, o.QUANTITY, o.AMOUNT" + join;
    static const std::regex halves(
        R"(NULL key does not select\. (.*) in the master query and (.*) in the detail )"
        R"(query keep them\.|NULL key does not select\. (.*) in the master and the detail )"
        R"(query keeps them\.)");
    Cubes kept;
    for (const Order& o : kOrders) {
        auto& t = kept["sales_" + std::string(o.region ? o.region : "(none)") + ".cube"];
        t.first += o.quantity;
        t.second += std::stod(o.amount);
    }
    // The detail query's first item, what follows it, the master query, the
    // foreign field and the advice.
    const struct {
        std::string key, rest, master, foreign, advice;
    } cases[] = {
        {"o.REGION", columns, "SELECT DISTINCT REGION FROM " + table, "REGION",
         "COALESCE(REGION, '(none)') AS REGION in the master query and COALESCE(o.REGION, '(none)') AS "
         "REGION "
         "in the detail query keep them."},
        {"o.REGION", columns, "SELECT DISTINCT o.REGION" + join, "REGION",
         "COALESCE(o.REGION, '(none)') AS REGION in the master and the detail query keeps them."},
        // names that differ only in case read alike to the database: one text
        {"o.*", " FROM " + table + " o", "SELECT DISTINCT REGION FROM " + table, "region",
         "COALESCE(region, '(none)') AS region in the master and the detail query keeps them."},
    };
    for (const auto& c : cases)
        for (const bool subQuery : {false, true}) {
            SCOPED_TRACE(c.master + " | " + c.foreign + (subQuery ? " (sub-query mode)" : " (filter mode)"));
            run(rules("SELECT " + c.key + c.rest, c.master, subQuery, "", c.foreign));
            EXPECT_EQ(count_of(log, "\t2 rows went to no cube: their " + c.foreign +
                                        " is NULL, which the master query's NULL key does not select. " +
                                        c.advice + "\n"),
                      1u)
                << log;
            std::smatch m;
            ASSERT_TRUE(std::regex_search(log, m, halves)) << log;
            const std::string master = m[1].matched ? m[1].str() : m[3].str();
            const std::string detail = m[2].matched ? m[2].str() : m[3].str();
            const std::string rest =
                c.key == "o.*" ? columns.substr(0, columns.find(" FROM")) + c.rest : c.rest;
            EXPECT_TRUE(same(run(rules("SELECT " + detail + rest,
                                       "SELECT DISTINCT " + master + c.master.substr(c.master.find(" FROM")),
                                       subQuery, "", c.foreign)),
                             kept))
                << master << " | " << detail << "\n"
                << log;
            EXPECT_EQ(count_of(log, "went to no cube"), 0u) << log;
        }
    if (server.ok) client("DROP TABLE " + rs);
}

// A statement that lists nothing, or whose text ends in an open quote or
// comment, with a parameter: the run fails the cubes with the database's
// own error; nothing reads past the statement's text.
TEST_P(DetailTexts, AStatementOfNoItemsFailsAsItsDatabaseSays) {
    const std::string masterSql = "SELECT DISTINCT REGION FROM " + table;
    for (const std::string sql : {"SELECT", "SELECT -- x", "SELECT DISTINCT", "SELECT 'North"}) {
        SCOPED_TRACE(sql);
        const int exit = launch(rules(sql, masterSql, true, parameter("CHANNEL", "=", "'Retail'")));
        EXPECT_TRUE(exit == 244 || exit == 44) << exit << "\n" << log << err;
        EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
        EXPECT_EQ(count_of(log, "Log stopped"), 1u) << log;
    }
}

// A parameter of the command line's (-C East) that keeps the regions but
// East, beside the parameter `x` (the inside of a <Parameters>).
std::string beside_not_east(const std::string& x) {
    return "<Parameters><Parameter "
           "code=\"C\"><Field>REGION</Field><Operator>&lt;&gt;</Operator></Parameter>" +
           x + "</Parameters>";
}
const std::vector<std::string> kNotEast = {"-C", "East"};

const char* const kRetailParameter =
    "<Parameters><Parameter code=\"C\"><Field>CHANNEL</Field><Operator>=</Operator></Parameter></Parameters>";

// A text that ends inside a comment that never closes: SQLite reads that
// comment to the end, so the conditions go before it and the cubes are
// sqlite3's, after a WHERE too; PostgreSQL refuses such a text (its comments
// nest), and so does the run, naming the comment.
TEST_P(DetailTexts, NothingIsWrittenIntoAnOpenComment) {
    const std::string masterSql = "SELECT DISTINCT REGION FROM " + table;
    const Cubes retail = oracle(kSelect + table + " WHERE CHANNEL = 'Retail' AND QUANTITY > 0");
    ASSERT_GE(retail.size(), 2u);
    std::vector<std::string> ends = {" /* the end", " WHERE QUANTITY > 0 /* the end"};
    if (postgres()) ends.push_back(" /* a /* b */ the end");
    for (const std::string& end : ends)
        for (const bool subQuery : {false, true}) {
            const std::string sql = kSelect + table + end;
            SCOPED_TRACE(sql + (subQuery ? " (sub-query mode)" : " (filter mode)"));
            const Rules r = rules(sql, masterSql, subQuery, kRetailParameter);
            if (!postgres()) {
                EXPECT_TRUE(same(run(r, {"-C", "Retail"}), retail)) << log;
                continue;
            }
            EXPECT_EQ(launch(r, {"-C", "Retail"}), 300 % 256) << log;
            const std::string comment = end.substr(end.find("/*"));
            EXPECT_EQ(count_of(log, "The SQL in tag \"SQL\" of \"Query\" ends inside the comment \"" +
                                        comment +
                                        "\", which is never closed: PostgreSQL refuses a comment that is "
                                        "never closed"),
                      1u)
                << log;
            EXPECT_TRUE(files_in(path("out")).empty());
        }
}

// A parameter's condition is built from its Field, Operator and Value as
// they stand: commas inside parentheses, a comment that ends with the
// Value. A part that does not close what it opens ends the run naming it, as
// does a hand-written macro call short of its operator; no message names a
// placeholder of the program's own.
TEST_P(DetailTexts, ParametersAreBuiltFromTheirParts) {
    const std::string plain = kSelect + table;
    const std::string masterSql = "SELECT DISTINCT REGION FROM " + table;
    const struct {
        std::string field, op, value, rows;
    } cases[] = {
        {"CHANNEL", "IN", "('Retail', 'Online')", "CHANNEL IN ('Retail', 'Online')"},
        {"COALESCE(CHANNEL, 'none')", "=", "'Retail'", "CHANNEL = 'Retail'"},
        {"CHANNEL", "=", "'Retail' -- the shop", "CHANNEL = 'Retail'"},
    };
    for (const auto& c : cases) {
        const Cubes expected = oracle(plain + " WHERE " + c.rows);
        ASSERT_GE(expected.size(), 2u) << c.rows;
        for (const bool subQuery : {false, true}) {
            SCOPED_TRACE(c.field + " " + c.op + " " + c.value +
                         (subQuery ? " (sub-query mode)" : " (filter mode)"));
            EXPECT_TRUE(
                same(run(rules(plain, masterSql, subQuery, parameter(c.field, c.op, c.value))), expected))
                << log;
        }
    }

    const struct {
        std::string sql, parameters, line;
    } refusals[] = {
        {plain, parameter("CHANNEL", "=", "'Laden')"),
         "The Value \"'Laden')\" of the parameter \"X\" is no whole SQL: a ')' closes no '('"},
        {plain, parameter("CHANNEL", "=", "('Laden'"),
         "The Value \"('Laden'\" of the parameter \"X\" is no whole SQL: a '(' is never closed"},
        {plain, parameter("UPPER(CHANNEL", "=", "'LADEN'"),
         "The Field \"UPPER(CHANNEL\" of the parameter \"X\" is no whole SQL: a '(' is never closed"},
        {plain + " WHERE {raw}(CHANNEL, 'Laden')", "", "Too few arguments for the macro 'raw'"},
        {plain + " WHERE {rawqoted}(CHANNEL, Laden)", "", "Too few arguments for the macro 'rawqoted'"},
        {plain + " WHERE {date}(SALE_DATE, 2024-01-02)", "", "Too few arguments for the macro 'date'"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.sql + " " + r.parameters);
        EXPECT_NE(launch(rules(r.sql, masterSql, true, r.parameters)), 0);
        EXPECT_EQ(count_of(log, r.line), 1u) << log;
        EXPECT_EQ(count_of(log, "p_sqlquery_param"), 0u) << log;
    }

    // A key without rows: the SQL and its parameters stand on lines of
    // their own under the line that says so.
    launch(rules(plain + " ORDER BY REGION", "SELECT 'West' AS REGION", true, kRetailParameter),
           {"-C", "Retail"});
    const std::regex noData("#200 No data in Detail query: SELECT [^\n]* ORDER BY REGION param list:\n"
                            "\t@p_sqlquery_param_\\d+ = Retail\n");
    EXPECT_TRUE(std::regex_search(log, noData)) << log;
}

// SQLite acts on no comment, so its driver gets a hint as blanks, and a
// bracketed or backtick name in a spelling it reads as a name: each query
// the native route builds, the driver route builds, values bound or not.
// "offset" names a column and a table there, but after a LIMIT.
TEST_P(DetailTexts, SqliteReadsHintsBracketsAndOffsetAsItsDatabaseDoes) {
    if (postgres()) GTEST_SKIP() << "SQLite's spellings";
    for (const std::string name : {"Bob's sales", "Продажи Боба's"}) {
        if (GetParam() != Route::LocalTables)
            client("CREATE TABLE [" + name + "] AS SELECT * FROM " + table);
        else
            fs::copy_file(path("tables/" + table + ".csv"), path("tables/" + name + ".csv"));
    }
    const std::string columns = "REGION, PRODUCT, CHANNEL, SALE_DATE, QUANTITY, AMOUNT";
    const std::string from = " FROM " + table;
    const std::string sqls[] = {
        "SELECT " + columns + " /*+ the shop's amount */" + from,
        "SELECT " + columns + " /*+ which one? */" + from,
        "SELECT " + columns + from + "; /*+ done; */",
        "SELECT " + columns + " FROM [Bob's sales]",
        "SELECT " + columns + ", 1 AS [big order?], 2 AS [x;y], 3 AS `it's?`, 4 AS [{fn x}]" + from,
        // as people write them: Cyrillic, CJK, a combining mark
        "SELECT " + columns + " /*+ сумма магазина's? */" + from,
        "SELECT " + columns + " FROM [Продажи Боба's]",
        "SELECT " + columns + ", 1 AS [заказ?], 2 AS [注文;], 3 AS `cafe\u0301's`" + from,
    };
    const std::string masterSql = "SELECT DISTINCT REGION" + from;
    for (const std::string& sql : sqls)
        for (const bool subQuery : {false, true}) {
            SCOPED_TRACE(sql + (subQuery ? " (sub-query mode, -C Retail)" : " (filter mode)"));
            const Cubes expected = oracle(kSelect + table + (subQuery ? " WHERE CHANNEL = 'Retail'" : ""));
            EXPECT_TRUE(
                same(run(rules(sql, masterSql, subQuery, subQuery ? kRetailParameter : ""),
                         subQuery ? std::vector<std::string>{"-C", "Retail"} : std::vector<std::string>{}),
                     expected))
                << log;
        }

    const std::string offsets[] = {
        "SELECT * FROM (SELECT *, QUANTITY % 3 AS offset" + from + ") WHERE AMOUNT > 1 AND offset IN (2, 0)",
        "SELECT * FROM (SELECT *, QUANTITY AS offset" + from + ") WHERE offset IS NOT NULL",
        "SELECT offset.*" + from + " AS offset WHERE offset.AMOUNT > 1",
        "SELECT *" + from + " ORDER BY AMOUNT DESC LIMIT 6 OFFSET 1",
    };
    for (const std::string& sql : offsets) {
        const Cubes expected = oracle("SELECT * FROM (" + sql + ") x WHERE AMOUNT > 4");
        ASSERT_GE(expected.size(), 2u) << sql;
        for (const bool subQuery : {false, true}) {
            SCOPED_TRACE(sql + (subQuery ? " (sub-query mode)" : " (filter mode)"));
            EXPECT_TRUE(
                same(run(rules(sql, masterSql, subQuery, parameter("AMOUNT", "&gt;", "4"))), expected))
                << log;
        }
    }
}

// PostgreSQL's driver gets an escape string as it reads one, a parameter's
// value keeps the commas inside its brackets, and a statement with no WHERE
// of its own has its conditions on its result.
TEST_P(DetailConditions, PostgresStatementsGiveTheCubesOfPsql) {
    if (!postgres()) GTEST_SKIP() << "PostgreSQL's statements";
    const std::string tagged = vcl_test::unique_table("TAGGED"), view = vcl_test::unique_table("V");
    client("CREATE TABLE " + tagged +
           " AS SELECT *, CASE WHEN CHANNEL = 'Retail' THEN ARRAY['a', 'b', 'c'] ELSE " +
           "ARRAY['a'] END AS TAGS FROM " + table + "; CREATE VIEW " + view + " AS SELECT * FROM " + table);
    const std::string masterSql = "SELECT DISTINCT REGION FROM " + table;
    const struct {
        std::string sql, parameters, rows;
        std::vector<std::string> options;
    } cases[] = {
        {kSelect + table + " WHERE CHANNEL &lt;&gt; e'it\\'s'", "", "CHANNEL <> 'it''s'", {}},
        {kSelect + table + " WHERE CHANNEL &lt;&gt; e'it\\'s' AND PRODUCT &lt;&gt; '?'",
         kRetailParameter,
         "CHANNEL = 'Retail'",
         {"-C", "Retail"}},
        {"SELECT * FROM " + tagged, parameter("TAGS", "@&gt;", "ARRAY['a','b']"), "CHANNEL = 'Retail'", {}},
        // a hint, which PostgreSQL's hint extension reads, keeps its text
        {kSelect + table + " /*+ SeqScan(the shop's) */ WHERE PRODUCT &lt;&gt; '?'",
         kRetailParameter,
         "CHANNEL = 'Retail'",
         {"-C", "Retail"}},
        {"TABLE " + view, "", "TRUE", {}},
        {"TABLE " + view, kRetailParameter, "CHANNEL = 'Retail'", {"-C", "Retail"}},
    };
    for (const auto& c : cases) {
        const Cubes expected = oracle(kSelect + table + " WHERE " + c.rows);
        ASSERT_GE(expected.size(), 2u) << c.rows;
        for (const bool subQuery : {false, true}) {
            SCOPED_TRACE(c.sql + (subQuery ? " (sub-query mode)" : " (filter mode)"));
            EXPECT_TRUE(same(run(rules(c.sql, masterSql, subQuery, c.parameters), c.options), expected))
                << log;
        }
    }
    client("DROP VIEW " + view + "; DROP TABLE " + tagged);
}

// A parameter goes into the query the detail query passes on only where
// that query reads every name of it as the detail query does: over a join
// whose tables both hold the column, the column the join returns; a name of
// the passed-on query itself (its name, an alias, a sub-query on it) stays
// with the detail query. Where that leaves the parameter after the passed-on
// query's LIMIT, the log says so. A CTE and a sub-select, a Value from the
// rule file and from the command line, in both modes, by every route.
TEST_P(DetailTexts, PassedOnQueriesReadTheParametersNamesAsTheDetailQueryDoes) {
    const std::string channels = postgres() ? vcl_test::unique_table("CH") : "CH";
    client("CREATE TABLE " + channels + " (CHANNEL varchar(20), LABEL varchar(20)); INSERT INTO " + channels +
           " VALUES ('Retail', 'R'), ('Wholesale', 'W'), ('Online', 'O');");
    if (GetParam() == Route::LocalTables)
        write_file(path("tables/" + channels + ".csv"), "CHANNEL,LABEL\nRetail,R\nWholesale,W\nOnline,O\n");
    const std::string on = " o JOIN " + channels + " ON " + channels + ".CHANNEL = o.CHANNEL";
    const std::string join =
        "SELECT o.REGION, o.PRODUCT, o.CHANNEL, o.SALE_DATE, o.QUANTITY, o.AMOUNT FROM " + table + on;
    const std::string groupedJoin = "SELECT o.REGION, o.PRODUCT, o.CHANNEL, o.SALE_DATE, SUM(o.QUANTITY) AS "
                                    "QUANTITY, SUM(o.AMOUNT) AS AMOUNT FROM " +
                                    table + on + " GROUP BY 1, 2, 3, 4";
    const std::string starJoin = "SELECT o.*, " + channels + ".LABEL FROM " + table + on;
    const std::string retailRows = kSelect + table + " WHERE CHANNEL = 'Retail'";
    const std::string cte = "WITH g AS (" + join + ") SELECT * FROM g";
    const std::string limited = "WITH s AS (" + starJoin + " ORDER BY o.AMOUNT DESC LIMIT 7) SELECT * FROM s";
    const std::string retail = parameter("CHANNEL", "=", "'Retail'");
    const std::vector<std::string> commandLine = {"-C", "Retail"};
    const struct {
        std::string sql, parameters;
        std::vector<std::string> options;
        std::string rows, line;
    } cases[] = {
        {cte, retail, {}, retailRows, ""},
        {cte, kRetailParameter, commandLine, retailRows, ""},
        {"SELECT * FROM (" + join + ") g", retail, {}, retailRows, ""},
        {"WITH g AS (" + groupedJoin + ") SELECT * FROM g", retail, {}, retailRows, ""},
        {"WITH s AS (" + starJoin + ") SELECT * FROM s", retail, {}, retailRows, ""},
        {"WITH s AS (" + starJoin + ") SELECT * FROM s", kRetailParameter, commandLine, retailRows, ""},
        {cte, parameter("g.CHANNEL", "=", "'Retail'"), {}, retailRows, ""},
        {"WITH g AS (" + join + ") SELECT * FROM g AS x",
         parameter("x.CHANNEL", "=", "'Retail'"),
         {},
         retailRows,
         ""},
        {"SELECT * FROM (" + join + ") g", parameter("g.CHANNEL", "=", "'Retail'"), {}, retailRows, ""},
        {cte,
         parameter("AMOUNT", "&gt;=", "(SELECT AVG(AMOUNT) FROM g) / 4"),
         {},
         cte + " WHERE AMOUNT >= (SELECT AVG(AMOUNT) FROM g) / 4",
         ""},
        {limited,
         retail,
         {},
         limited + " WHERE CHANNEL = 'Retail'",
         "\tThe parameter (CHANNEL = 'Retail') selects rows after the LIMIT of the inner query the detail "
         "query "
         "passes on, not before it: that query does not read CHANNEL as the detail query does. "
         "docs/rule-file.md tells under \"Where conditions go\" where a parameter selects rows.\n"},
    };
    const std::string masterSql = "SELECT DISTINCT REGION FROM " + table;
    for (const auto& c : cases) {
        const Cubes expected = oracle(c.rows);
        ASSERT_GE(expected.size(), 2u) << c.rows;
        for (const bool subQuery : {false, true}) {
            SCOPED_TRACE(c.sql + " | " + c.parameters + (subQuery ? " (sub-query mode)" : " (filter mode)"));
            EXPECT_TRUE(same(run(rules(c.sql, masterSql, subQuery, c.parameters), c.options), expected))
                << log;
            EXPECT_EQ(count_of(log, "\tThe parameter"), c.line.empty() ? 0u : 1u) << log;
            if (!c.line.empty()) {
                EXPECT_EQ(count_of(log, c.line), 1u) << log;
            }
        }
    }
    if (server.ok) client("DROP TABLE " + channels);
}

// A name of the result that a condition moves into a WHERE is written as
// that WHERE reads the column the select list's item comes from: over a
// join whose tables both hold the column, the column of an aggregate as the
// aggregate writes it; also where a query of the parameter's own reads the
// rows' column (the database tells whose it is). Where the parameter goes
// follows what the item is: an aggregate of no column of its name, or of
// several, selects the groups, with the line, whatever else the query reads
// by that name. A qualifier only the inner query reads is judged as that
// query reads it. Each as a common table expression, a sub-select and the
// detail query itself, in both modes, by every route; a value from the rule
// file and from the command line.
TEST_P(DetailTexts, NamesMovedIntoAWhereAreWrittenAsItReadsTheirColumns) {
    const std::string ch = postgres() ? vcl_test::unique_table("CH") : "CH";
    const std::string s = postgres() ? vcl_test::unique_table("S") : "S";
    client("CREATE TABLE " + ch +
           " (CHANNEL varchar(20), LABEL varchar(20), QUANTITY integer, AMOUNT double " +
           "precision); INSERT INTO " + ch +
           " VALUES ('Retail', 'R', 100, 1000), ('Wholesale', 'W', 200, 2000), ('Online', 'O', 300, 3000);" +
           "CREATE TABLE " + s + " (CID integer, AMOUNT double precision); INSERT INTO " + s +
           " VALUES (1, 2.5), (4, 7);");
    if (GetParam() == Route::LocalTables) {
        write_file(
            path("tables/" + ch + ".csv"),
            "CHANNEL,LABEL,QUANTITY,AMOUNT\nRetail,R,100,1000\nWholesale,W,200,2000\nOnline,O,300,3000\n");
        write_file(path("tables/" + s + ".csv"), "CID,AMOUNT\n1,2.5\n4,7\n");
    }
    // Both tables hold CHANNEL, QUANTITY and AMOUNT; each order joins one
    // channel.
    const std::string join =
        " FROM " + table + " o JOIN " + ch + " ON " + ch + ".LABEL = SUBSTR(o.CHANNEL, 1, 1)";
    const std::string keys = " GROUP BY o.REGION, o.PRODUCT, o.CHANNEL, o.SALE_DATE";
    const std::string rows =
        "SELECT o.REGION, o.PRODUCT, o.CHANNEL, o.SALE_DATE, o.QUANTITY, o.AMOUNT" + join;
    const std::string sums = "SELECT o.REGION, o.PRODUCT, o.CHANNEL, o.SALE_DATE, SUM(o.QUANTITY) AS "
                             "QUANTITY, SUM(o.AMOUNT) AS AMOUNT" +
                             join + keys;
    const std::string latest = "SELECT o.REGION, o.PRODUCT, MAX(o.CHANNEL) AS CHANNEL, o.SALE_DATE, "
                               "SUM(o.QUANTITY) AS QUANTITY, SUM(o.AMOUNT) AS AMOUNT" +
                               join + " GROUP BY o.REGION, o.PRODUCT, o.SALE_DATE";
    // COUNT(*) under a name the query's WHERE reads as a column
    const std::string counted = "SELECT o.REGION, o.PRODUCT, o.CHANNEL, o.SALE_DATE, COUNT(*) AS QUANTITY, "
                                "MAX(o.AMOUNT) AS AMOUNT FROM " +
                                table + " o WHERE NOT o.QUANTITY >= 7 OR o.AMOUNT > 10" + keys;
    const std::string both =
        "SELECT o.REGION, o.PRODUCT, o.CHANNEL, o.SALE_DATE, SUM(o.QUANTITY) AS QUANTITY, "
        "SUM(o.AMOUNT + " +
        ch + ".AMOUNT) AS AMOUNT" + join + keys;
    const std::string aliased =
        "SELECT g.REGION, g.PRODUCT, g.CHANNEL, g.SALE_DATE, g.QUANTITY, g.AMOUNT FROM " + table + " g";
    const std::string shares =
        "(SELECT MIN(" + s + ".AMOUNT) * 2 FROM " + s + " WHERE " + s + ".CID = LENGTH(CHANNEL) - 5)";
    const std::string retailCount =
        "(SELECT COUNT(*) FROM " + s + " WHERE " + s + ".CID = 1 AND CHANNEL = 'Retail')";
    // The same shares from rows whose columns the program cannot learn.
    const std::string listed = "(SELECT MIN(v.column2) * 2 FROM (VALUES (1, 2.5), (4, 7)) AS v WHERE "
                               "v.column1 = LENGTH(CHANNEL) - 5)";
    const auto cte = [](const std::string& q) { return "WITH g AS (" + q + ") SELECT * FROM g"; };
    const auto sub = [](const std::string& q) { return "SELECT * FROM (" + q + ") g"; };
    const auto same_query = [](const std::string& q) { return q; };
    const std::vector<std::function<std::string(const std::string&)>> all = {cte, sub, same_query};
    const std::string groupLine = " selects groups, not rows: the detail query computes ";
    const std::vector<std::string> commandLine = {"-C", "Retail"};
    // What each selects: of the orders, or, with a line, of what the query
    // returns.
    const struct {
        std::string query, parameters;
        std::vector<std::string> options;
        std::string rows, line;
        std::vector<std::function<std::string(const std::string&)>> shapes;
    } cases[] = {
        {sums, parameter("QUANTITY", "&gt;=", "4"), {}, "QUANTITY >= 4", "", all},
        {sums, parameter("AMOUNT", "&gt;", "10"), {}, "AMOUNT > 10", "", {same_query}},
        {latest, parameter("CHANNEL", "=", "'Retail'"), {}, "CHANNEL = 'Retail'", "", all},
        {latest, kRetailParameter, commandLine, "CHANNEL = 'Retail'", "", {cte}},
        {counted,
         parameter("QUANTITY", "&gt;=", "2"),
         {},
         "QUANTITY >= 2",
         "(QUANTITY >= 2)" + groupLine + "QUANTITY ",
         all},
        {both,
         parameter("AMOUNT", "&gt;", "1500"),
         {},
         "AMOUNT > 1500",
         "(AMOUNT > 1500)" + groupLine + "AMOUNT ",
         {same_query}},
        {rows, parameter("AMOUNT", "&gt;", shares), {}, "AMOUNT > " + shares, "", all},
        // over a grouping, the rows (South's 3.25 of Product A falls short,
        // its group's 9.75 does not), as the database tells whose CHANNEL
        // is; where it cannot, the groups, with the line
        {sums, parameter("AMOUNT", "&gt;", shares), {}, "AMOUNT > " + shares, "", all},
        {sums, parameter("AMOUNT", "&gt;", listed), {}, "AMOUNT > " + listed, "", {same_query}},
        {rows + " ORDER BY o.AMOUNT DESC LIMIT 7",
         parameter("AMOUNT", "&gt;", listed),
         {},
         kSelect + table + " WHERE AMOUNT > " + listed + " ORDER BY AMOUNT DESC LIMIT 7",
         "",
         {same_query, cte}},
        // A macro of the inner query's that the database cannot be asked
        // with: the groups, with the line.
        {cte(sums + " HAVING {rawqoted}(o.PRODUCT, X, &lt;&gt;)"),
         parameter("AMOUNT", "&gt;", listed),
         {},
         "SELECT * FROM (" + sums + ") x WHERE AMOUNT > " + listed,
         "(AMOUNT > " + listed + ")" + groupLine + "AMOUNT ",
         {same_query}},
        {rows, parameter(retailCount, "=", "1"), {}, "CHANNEL = 'Retail'", "", {cte}},
        {"WITH g AS (" + aliased + ") SELECT x.* FROM g x",
         parameter("g.QUANTITY", "&gt;=", "4"),
         {},
         "QUANTITY >= 4",
         "",
         {same_query}},
        {"SELECT x.* FROM (" + aliased + ") x",
         parameter("g.QUANTITY", "&gt;=", "4"),
         {},
         "QUANTITY >= 4",
         "",
         {same_query}},
    };
    const std::string masterSql = "SELECT DISTINCT REGION FROM " + table;
    for (const auto& c : cases) {
        // a condition of the rows, or the whole query they are selected by
        const Cubes expected = oracle(c.rows.rfind("SELECT ", 0) == 0
                                          ? c.rows
                                          : "SELECT * FROM (" + (c.line.empty() ? kSelect + table : c.query) +
                                                ") x WHERE " + c.rows);
        ASSERT_GE(expected.size(), 2u) << c.query << " | " << c.rows;
        for (const auto& shape : c.shapes)
            for (const bool subQuery : {false, true}) {
                const std::string sql = shape(c.query);
                SCOPED_TRACE(sql + " | " + c.parameters +
                             (subQuery ? " (sub-query mode)" : " (filter mode)"));
                EXPECT_TRUE(same(run(rules(sql, masterSql, subQuery, c.parameters), c.options), expected))
                    << log;
                EXPECT_EQ(count_of(log, "\tThe parameter"), c.line.empty() ? 0u : 1u) << log;
                if (!c.line.empty()) {
                    EXPECT_EQ(count_of(log, "\tThe parameter " + c.line), 1u) << log;
                }
            }
    }
    if (server.ok) client("DROP TABLE " + ch + "; DROP TABLE " + s);
}

// A qualifier names the relation of the query that reads it: a parameter
// whose qualifier only a query the detail query passes on reads goes into
// that query's WHERE, whatever a query of the parameter's own reads (a
// table, none, a name of the rows), under a star over a join, a comma join,
// a common table expression and a sub-select; over the query itself, into
// its WHERE. A value from the rule file and from the command line.
TEST_P(DetailTexts, ASubQueryNeverMovesAParameterFromItsQualifiersRelation) {
    const std::string ch = postgres() ? vcl_test::unique_table("CH") : "CH";
    client("CREATE TABLE " + ch + " (CHANNEL varchar(20), LABEL varchar(20)); INSERT INTO " + ch +
           " VALUES ('Retail', 'R'), ('Wholesale', 'W'), ('Online', 'O');");
    if (GetParam() == Route::LocalTables)
        write_file(path("tables/" + ch + ".csv"), "CHANNEL,LABEL\nRetail,R\nWholesale,W\nOnline,O\n");
    const std::string star =
        "SELECT o.*, c.LABEL FROM " + table + " o JOIN " + ch + " c ON c.CHANNEL = o.CHANNEL";
    const std::string comma =
        "SELECT o.*, c.LABEL FROM " + table + " o, " + ch + " c WHERE c.CHANNEL = o.CHANNEL";
    const std::string above = "(SELECT AVG(AMOUNT) FROM " + table + ") / 4";
    const std::string large = "(SELECT PRODUCT FROM " + table + " WHERE QUANTITY >= 7)";
    const std::string listed = "(SELECT MIN(v.column2) FROM (VALUES (1, 2.5), (4, 7)) AS v WHERE v.column1 = "
                               "LENGTH(PRODUCT) - 8)";
    const auto cte = [](const std::string& q) { return "WITH g AS (" + q + ") SELECT * FROM g"; };
    const std::vector<std::string> commandLine = {"-C", "Retail"};
    const struct {
        std::string sql, parameters;
        std::vector<std::string> options;
        std::string rows;
    } cases[] = {
        {cte(star), parameter("o.AMOUNT", "&gt;", above), {}, "AMOUNT > " + above},
        {"WITH g AS (" + star + ") SELECT g.* FROM g",
         parameter("o.PRODUCT", "=", "(SELECT 'Product A')"),
         {},
         "PRODUCT = 'Product A'"},
        {"SELECT * FROM (" + comma + ") g",
         parameter("(SELECT o.PRODUCT)", "=", "'Product A'"),
         {},
         "PRODUCT = 'Product A'"},
        {cte(comma), parameter("o.PRODUCT", "IN", large), {}, "PRODUCT IN " + large},
        {cte(star),
         "<Parameters><Parameter code=\"C\"><Field>o.CHANNEL</Field><Operator>=</Operator></Parameter>"
         "<Parameter code=\"X\"><Field>o.AMOUNT</Field><Operator>&gt;</Operator><Value>" +
             above + "</Value></Parameter></Parameters>",
         commandLine, "CHANNEL = 'Retail' AND AMOUNT > " + above},
        {star, parameter("o.AMOUNT", "&gt;", above), {}, "AMOUNT > " + above},
        // a name of the rows whose the program cannot tell (no database
        // shows the columns of a VALUES list)
        {cte(star), parameter("o.AMOUNT", "&gt;", listed), {}, "AMOUNT > " + listed},
        // the words, relations and aliases of a query of the parameter's
        // own are no names of the rows: before the LIMIT, as the rule says
        {"WITH g AS (" + star + " ORDER BY o.AMOUNT DESC LIMIT 7) SELECT * FROM g",
         parameter("LABEL", "=", "(SELECT MAX(x.LABEL) AS LABEL FROM " + ch + " x WHERE x.LABEL &lt; 'S')"),
         {},
         "CHANNEL = 'Retail' ORDER BY AMOUNT DESC LIMIT 7"},
    };
    const std::string masterSql = "SELECT DISTINCT REGION FROM " + table;
    for (const auto& c : cases) {
        const Cubes expected = oracle(kSelect + table + " WHERE " + c.rows);
        ASSERT_GE(expected.size(), 2u) << c.rows;
        for (const bool subQuery : {false, true}) {
            SCOPED_TRACE(c.sql + " | " + c.parameters + (subQuery ? " (sub-query mode)" : " (filter mode)"));
            EXPECT_TRUE(same(run(rules(c.sql, masterSql, subQuery, c.parameters), c.options), expected))
                << log;
            EXPECT_EQ(count_of(log, "\tThe parameter"), 0u) << log;
        }
    }
    if (server.ok) client("DROP TABLE " + ch);
}

// PostgreSQL tells names apart by case, and its WITH reads a table a
// common table expression of the same name hides outside: a parameter goes
// into the passed-on query only where that query's WHERE reads its names as
// the detail query does; a shorter column list names the first items, the
// others keep their names. A master's foreign field names a column as the
// table does, and the NULL key's advice holds, followed as written.
TEST_P(DetailConditions, PostgresNamesPassedOnAsTheDatabaseReadsThem) {
    if (!postgres()) GTEST_SKIP() << "PostgreSQL's names";
    const std::string quoted = "WITH g AS (SELECT region AS \"REGION\", product AS \"PRODUCT\", channel AS "
                               "\"CHANNEL\", sale_date AS \"SALE_DATE\", SUM(quantity) AS \"QUANTITY\", "
                               "SUM(amount) AS \"AMOUNT\" FROM " +
                               table + " GROUP BY 1, 2, 3, 4) SELECT * FROM g";
    const std::string grouping = "SELECT region, product, channel, sale_date, SUM(quantity) AS quantity, "
                                 "SUM(amount) AS amount FROM " +
                                 table + " GROUP BY 1, 2, 3, 4";
    const std::string hidden =
        "WITH " + table + " AS (SELECT * FROM " + table + " WHERE NOT quantity >= 8) SELECT * FROM " + table;
    const std::string masterSql = "SELECT DISTINCT REGION FROM " + table;
    // a join whose tables both hold channel
    const std::string labels = vcl_test::unique_table("LABELS");
    client("CREATE TABLE " + labels + " (channel varchar(20), label varchar(20)); INSERT INTO " + labels +
           " VALUES ('Retail', 'R'), ('Wholesale', 'W'), ('Online', 'O')");
    const std::string joined =
        "SELECT o.region, o.product, o.channel, o.sale_date, o.quantity, o.amount FROM " + table +
        " o JOIN " + labels + " l ON l.label = SUBSTR(o.channel, 1, 1)";
    const struct {
        std::string sql, parameters, rows;
    } cases[] = {
        {quoted, parameter("\"CHANNEL\"", "=", "'Retail'"), kSelect + table + " WHERE CHANNEL = 'Retail'"},
        // a column past a shorter list keeps its name, and is written as
        // the select list writes it
        {"WITH g(region, product) AS (" + joined + ") SELECT * FROM g", parameter("CHANNEL", "=", "'Retail'"),
         kSelect + table + " WHERE CHANNEL = 'Retail'"},
        {hidden, parameter("QUANTITY", "&gt;=", "(SELECT AVG(QUANTITY) FROM " + table + ")"),
         hidden + " WHERE QUANTITY >= (SELECT AVG(QUANTITY) FROM " + table + ")"},
        {"WITH g(region, product, channel, sale_date) AS (" + grouping + ") SELECT * FROM g",
         parameter("AMOUNT", "&gt;", "9"), kSelect + table + " WHERE AMOUNT > 9"},
        {"SELECT * FROM (" + grouping + ") AS g(region, product, channel, sale_date)",
         parameter("AMOUNT", "&gt;", "9"), kSelect + table + " WHERE AMOUNT > 9"},
        // a quoted name that the WHERE reads as no column, held there by a
        // qualifier of the join: written as the select list writes it
        {"SELECT o.region AS \"REGION\", o.product AS \"PRODUCT\", o.channel AS \"CHANNEL\", o.sale_date AS "
         "\"SALE_DATE\", o.quantity AS \"QUANTITY\", o.amount AS \"AMOUNT\" FROM " +
             table + " o JOIN " + labels + " l ON l.label = SUBSTR(o.channel, 1, 1)",
         parameter("\"CHANNEL\"", "=", "(SELECT 'Retail' WHERE l.label = 'R')"),
         kSelect + table + " WHERE CHANNEL = 'Retail'"},
        // on the result, a name of the rows in a query of the parameter's
        // own as the result names it
        {"SELECT region AS \"REGION\", product AS \"PRODUCT\", channel AS \"CHANNEL\", sale_date AS "
         "\"SALE_DATE\", quantity AS \"QUANTITY\", amount AS \"AMOUNT\" FROM " +
             table,
         parameter("\"CHANNEL\"", "=", "(SELECT CHANNEL WHERE CHANNEL = 'Retail')"),
         kSelect + table + " WHERE CHANNEL = 'Retail'"},
        // and over a star of one table, as the table names its column
        {"SELECT * FROM (SELECT o.* FROM " + table + " o) g",
         parameter("\"CHANNEL\"", "=", "(SELECT 'Retail' WHERE o.channel IS NOT NULL)"),
         kSelect + table + " WHERE CHANNEL = 'Retail'"},
        // a quoted name that the WHERE over a star of one table reads as no
        // column: on the result, as the table names its column
        {"SELECT o.* FROM " + table + " o", parameter("\"CHANNEL\"", "IN", "(SELECT 'Retail' WHERE 1 = 1)"),
         kSelect + table + " WHERE CHANNEL = 'Retail'"},
        {"SELECT * FROM " + table, parameter("\"CHANNEL\"", "=", "'Retail'"),
         kSelect + table + " WHERE CHANNEL = 'Retail'"},
    };
    for (const auto& c : cases) {
        const Cubes expected = oracle(c.rows);
        ASSERT_GE(expected.size(), 2u) << c.rows;
        for (const bool subQuery : {false, true}) {
            SCOPED_TRACE(c.sql + (subQuery ? " (sub-query mode)" : " (filter mode)"));
            EXPECT_TRUE(same(run(rules(c.sql, masterSql, subQuery, c.parameters)), expected)) << log;
            EXPECT_EQ(count_of(log, "\tThe parameter"), 0u) << log;
        }
    }

    // A table whose columns were created quoted in upper case, and one of
    // lower-case columns under a star: the foreign field "REGION" names each
    // as the table does, in the condition, the NULL-key count and its advice.
    const std::string upper = vcl_test::unique_table("UPPER_COLUMNS");
    client("CREATE TABLE " + upper +
           " AS SELECT region AS \"REGION\", product AS \"PRODUCT\", channel AS \"CHANNEL\", sale_date AS "
           "\"SALE_DATE\", quantity AS \"QUANTITY\", amount AS \"AMOUNT\" FROM " +
           table);
    const Cubes all = oracle("SELECT * FROM " + upper, "\"");
    const std::string rest = ", o.product, o.channel, o.sale_date, o.quantity, o.amount FROM " + table + " o";
    const std::string advice = "COALESCE(region, '(none)') AS \"REGION\"";
    Cubes kept;
    for (const Order& o : kOrders) {
        auto& t = kept["sales_" + std::string(o.region ? o.region : "(none)") + ".cube"];
        t.first += o.quantity;
        t.second += std::stod(o.amount);
    }
    // The advice's halves: of the master query and of the detail query.
    static const std::regex halves(
        R"(NULL key does not select\. (.*) in the master query and (.*) in the detail )"
        R"(query keep them\.|NULL key does not select\. (.*) in the master and the detail )"
        R"(query keeps them\.)");
    for (const bool subQuery : {false, true}) {
        SCOPED_TRACE(subQuery ? "sub-query mode" : "filter mode");
        EXPECT_TRUE(same(run(rules("SELECT * FROM " + upper, "SELECT DISTINCT \"REGION\" FROM " + upper,
                                   subQuery, "", "\"REGION\"")),
                         all))
            << log;
        EXPECT_EQ(count_of(log, "\t2 rows went to no cube: their \"REGION\" is NULL"), 1u) << log;
        // followed as written, in the master query and in the detail query
        std::smatch m;
        ASSERT_TRUE(std::regex_search(log, m, halves)) << log;
        const std::string master = m[1].matched ? m[1].str() : m[3].str();
        const std::string detail = m[2].matched ? m[2].str() : m[3].str();
        EXPECT_TRUE(same(
            run(rules("SELECT " + detail +
                          ", \"PRODUCT\", \"CHANNEL\", \"SALE_DATE\", \"QUANTITY\", \"AMOUNT\" FROM " + upper,
                      "SELECT DISTINCT " + master + " FROM " + upper, subQuery, "", "\"REGION\"")),
            kept))
            << master << " | " << detail << "\n"
            << log;
        EXPECT_EQ(count_of(log, "went to no cube"), 0u) << log;

        run(rules("SELECT o.*" + rest.substr(rest.find(" FROM ")), masterSql, subQuery, "", "\"REGION\""));
        EXPECT_EQ(count_of(log, " " + advice + " in "), 1u) << log;
        EXPECT_TRUE(same(run(rules("SELECT " + advice + rest,
                                   "SELECT DISTINCT COALESCE(REGION, '(none)') AS REGION FROM " + table,
                                   subQuery, "", "\"REGION\"")),
                         kept))
            << log;
        EXPECT_EQ(count_of(log, "went to no cube"), 0u) << log;
    }
    client("DROP TABLE " + upper + "; DROP TABLE " + labels);
}

// A star over a join whose tables both hold region: the result holds it
// twice, and PostgreSQL reads it in no WHERE over those rows. In sub-query
// mode the masters' conditions and the count of the NULL key read the first
// of them, as the cube does: the cubes of filter mode.
TEST_P(DetailConditions, PostgresMastersReadTheFirstOfAColumnTheResultHoldsTwice) {
    if (!postgres()) GTEST_SKIP() << "PostgreSQL's names";
    const std::string regions = vcl_test::unique_table("REGIONS");
    client("CREATE TABLE " + regions + " (region varchar(20), label varchar(20)); INSERT INTO " + regions +
           " VALUES ('North', 'N'), ('South', 'S'), ('East', 'E')");
    const std::string sql =
        "SELECT o.*, r.* FROM " + table + " o JOIN " + regions + " r ON r.region = o.region";
    const Cubes expected = oracle(kSelect + table);
    for (const bool subQuery : {false, true}) {
        SCOPED_TRACE(subQuery ? "sub-query mode" : "filter mode");
        EXPECT_TRUE(same(run(rules(sql, "SELECT DISTINCT REGION FROM " + table, subQuery)), expected)) << log;
        EXPECT_EQ(count_of(log, "#5"), 0u) << log;
    }
    client("DROP TABLE " + regions);
}

// A parameter that stays above a passed-on query that makes its rows first
// says so in one line, for whatever reason that query reads its names
// otherwise (a quoted name, a name in another case, a name of a query of its
// own whose the program cannot tell), naming only the names it cannot
// place; where it can place them all, it goes in. A common table expression
// is found by its name as PostgreSQL tells names apart: "G" is not g.
TEST_P(DetailConditions, PostgresParametersAboveRowsMadeFirstSaySo) {
    if (!postgres()) GTEST_SKIP() << "PostgreSQL's names";
    const std::string labels = vcl_test::unique_table("LABELS");
    const std::string mixed = vcl_test::unique_table("MIXED");
    const std::string copy = vcl_test::unique_table("G");
    std::string upper = copy;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    client("CREATE TABLE " + labels + " (channel varchar(20), label varchar(20)); INSERT INTO " + labels +
           " VALUES ('Retail', 'R'), ('Wholesale', 'W'), ('Online', 'O'); CREATE TABLE " + mixed +
           " AS SELECT region, product, channel AS \"Channel\", sale_date, quantity, amount FROM " + table +
           "; CREATE TABLE " + copy + " AS SELECT * FROM " + table);
    const std::string quoted = "SELECT region, product, channel AS \"CHANNEL\", sale_date, quantity, ";
    const auto cte = [](const std::string& q) { return "WITH g AS (" + q + ") SELECT * FROM g"; };
    const std::string joined =
        "SELECT o.region, o.product, o.channel, o.sale_date, o.quantity, o.amount FROM " + table +
        " o JOIN " + labels + " l ON l.label = SUBSTR(o.channel, 1, 1)";
    const auto unnest = [](const std::string& channel) {
        return "(SELECT MIN(x.AMOUNT) FROM unnest(ARRAY[1, 4], ARRAY[2.5, 7]) AS x(cid, amount) WHERE x.cid "
               "= "
               "LENGTH(" +
               channel + ") - 5)";
    };
    const std::string unnested = unnest("CHANNEL");
    const std::string series = "(SELECT MIN(x.amount) FROM (SELECT g AS cid, g * 3.75 AS amount FROM "
                               "generate_series(0, 4) g) x WHERE x.cid = LENGTH(";
    const std::string after = " selects rows after the ";
    const std::string unlike = " of the inner query the detail query passes on, not before it: that query "
                               "does not read ";
    // What each selects: the rows of `rows`, or of the query with the
    // condition on its result; and the line.
    const struct {
        std::string sql, field, op, value, rows, line;
    } cases[] = {
        {cte(quoted + "amount FROM " + table + " ORDER BY amount DESC LIMIT 7"), "\"CHANNEL\"", "=",
         "'Retail'", "", after + "LIMIT" + unlike + "\"CHANNEL\" as the detail query does."},
        {cte(quoted + "SUM(amount) OVER (PARTITION BY region) AS amount FROM " + table), "\"CHANNEL\"", "=",
         "'Retail'", "", after + "window function" + unlike + "\"CHANNEL\" as the detail query does."},
        {cte("SELECT region, product, \"Channel\" AS channel, sale_date, quantity, amount FROM " + mixed +
             " ORDER BY amount DESC LIMIT 7"),
         "CHANNEL", "=", "'Retail'", "", after + "LIMIT" + unlike + "CHANNEL as the detail query does."},
        // The database tells that CHANNEL is no column of x: it is the rows'.
        {cte(joined + " ORDER BY o.amount DESC LIMIT 7"), "AMOUNT", ">", unnested,
         joined + " WHERE o.amount > " + unnest("o.channel") + " ORDER BY o.amount DESC LIMIT 7", ""},
        // A macro in the inner query: the database cannot be asked.
        {cte(joined + " WHERE {rawqoted}(o.product, X, &lt;&gt;) ORDER BY o.amount DESC LIMIT 7"), "AMOUNT",
         ">", unnested, cte(joined + " ORDER BY o.amount DESC LIMIT 7") + " WHERE AMOUNT > " + unnested,
         after +
             "LIMIT of the inner query the detail query passes on, not before it: the program cannot tell "
             "whether CHANNEL in a query of the parameter's own is a column of that query's tables or of "
             "the rows."},
        {cte(joined + " ORDER BY o.amount DESC LIMIT 6"), "AMOUNT", ">", series + "CHANNEL) - 5)",
         joined + " WHERE o.amount > " + series + "o.channel) - 5) ORDER BY o.amount DESC LIMIT 6", ""},
        {"WITH \"" + upper + "\" AS (SELECT * FROM " + table + " WHERE quantity >= 8) SELECT * FROM " + copy,
         "CHANNEL", "=", "'Retail'", kSelect + copy + " WHERE CHANNEL = 'Retail'", ""},
    };
    const std::string masterSql = "SELECT DISTINCT REGION FROM " + table;
    for (const auto& c : cases) {
        const std::string condition = c.field + " " + c.op + " " + c.value;
        const Cubes expected = oracle(c.rows.empty() ? c.sql + " WHERE " + condition : c.rows);
        ASSERT_GE(expected.size(), 2u) << c.sql;
        const std::string parameters = parameter(c.field, c.op == ">" ? "&gt;" : c.op, c.value);
        for (const bool subQuery : {false, true}) {
            SCOPED_TRACE(c.sql + " | " + condition + (subQuery ? " (sub-query mode)" : " (filter mode)"));
            EXPECT_TRUE(same(run(rules(c.sql, masterSql, subQuery, parameters)), expected)) << log;
            EXPECT_EQ(count_of(log, "\tThe parameter"), c.line.empty() ? 0u : 1u) << log;
            if (!c.line.empty()) {
                EXPECT_EQ(count_of(log, "\tThe parameter (" + condition + ")" + c.line + " docs/"), 1u)
                    << log;
            }
        }
    }
    client("DROP TABLE " + labels + "; DROP TABLE " + mixed + "; DROP TABLE " + copy);
}

// A name after an operator's word is read as the database reads it there,
// a column, as after '=': in a query of the parameter's own, the channel an
// expression of the result gives (UPPER(CHANNEL) AS CHANNEL) selects the
// result, as the rule says of such a name, not the table's channel inside;
// under a LIMIT too, and there a name an expression gives writes no line.
// SQLite's GLOB and IS [NOT] DISTINCT FROM, PostgreSQL's SIMILAR TO and IS
// [NOT] DISTINCT FROM, LIKE beside them. A common table expression, a
// sub-select and the query itself; a Value and -C; both modes, every route.
TEST_P(DetailTexts, OperatorWordsReadTheirOperandsAsNames) {
    const std::string upper =
        "SELECT REGION, PRODUCT, UPPER(CHANNEL) AS CHANNEL, SALE_DATE, QUANTITY, AMOUNT FROM " + table;
    const std::string limited = upper + " ORDER BY AMOUNT DESC LIMIT 7";
    const auto cte = [](const std::string& q) { return "WITH g AS (" + q + ") SELECT * FROM g"; };
    const auto sub = [](const std::string& q) { return "SELECT * FROM (" + q + ") g"; };
    const std::string glob = postgres() ? "SIMILAR TO" : "GLOB";
    std::vector<std::string> ops = {glob, "IS DISTINCT FROM", "IS NOT DISTINCT FROM", "LIKE"};
    if (!postgres()) ops.push_back("NOT GLOB");
    struct Case {
        std::string sql, parameters;
        std::vector<std::string> options;
        std::string condition;
    };
    std::vector<Case> cases;
    for (const std::string& op : ops) {
        const std::string own = "(SELECT 0 WHERE 'RETAIL' " + op + " CHANNEL)";
        for (const std::string& sql : {cte(upper), sub(upper), upper, cte(limited)})
            cases.push_back({sql, parameter("AMOUNT", "&gt;", own), {}, "AMOUNT > " + own});
    }
    const std::string own = "(SELECT 0 WHERE 'RETAIL' " + glob + " CHANNEL)";
    cases.push_back(
        {cte(upper),
         beside_not_east("<Parameter code=\"X\"><Field>AMOUNT</Field><Operator>&gt;</Operator><Value>" + own +
                         "</Value></Parameter>"),
         kNotEast, "REGION <> 'East' AND AMOUNT > " + own});
    cases.push_back({cte(limited), parameter("CHANNEL", "=", "'RETAIL'"), {}, "CHANNEL = 'RETAIL'"});
    const std::string masterSql = "SELECT DISTINCT REGION FROM " + table;
    for (const Case& c : cases) {
        const Cubes expected = oracle("SELECT * FROM (" + c.sql + ") x WHERE " + c.condition);
        ASSERT_GE(expected.size(), 2u) << c.sql << " | " << c.condition;
        for (const bool subQuery : {false, true}) {
            SCOPED_TRACE(c.sql + " | " + c.condition + (subQuery ? " (sub-query mode)" : " (filter mode)"));
            EXPECT_TRUE(same(run(rules(c.sql, masterSql, subQuery, c.parameters), c.options), expected))
                << log;
            EXPECT_EQ(count_of(log, "\tThe parameter"), 0u) << log;
        }
    }
}

// A word is a keyword only where its grammar puts it: a common table
// expression, a derived table or a table read by a word that is also one
// (OVER, ROWS; SQLite's LATERAL and WINDOW) is read as its name, so a
// parameter goes into the passed-on query, before its LIMIT, as under any
// other name; one its qualifier sends there too. A common table expression,
// a sub-select and the query itself; a Value and -C; both modes, every route.
TEST_P(DetailTexts, RelationsNamedLikeKeywordsAreReadAsNames) {
    std::vector<std::string> words = {"over", "rows"};
    if (!postgres()) words.insert(words.end(), {"lateral", "window"});
    const std::string inner =
        "SELECT o.REGION, o.PRODUCT, o.CHANNEL, o.SALE_DATE, o.QUANTITY, o.AMOUNT FROM " + table +
        " o ORDER BY o.AMOUNT DESC LIMIT 6";
    const std::vector<std::string> commandLine = {"-C", "Retail"};
    const std::string masterSql = "SELECT DISTINCT REGION FROM " + table;
    for (const std::string& w : words) {
        const std::string itself = "SELECT " + w + ".REGION, " + w + ".PRODUCT, " + w + ".CHANNEL, " + w +
                                   ".SALE_DATE, " + w + ".QUANTITY, " + w + ".AMOUNT FROM " + table + " AS " +
                                   w + " ORDER BY " + w + ".AMOUNT DESC LIMIT 6";
        const struct {
            std::string sql, parameters;
            std::vector<std::string> options;
            std::string rows;
        } cases[] = {
            {"WITH " + w + " AS (" + inner + ") SELECT * FROM " + w,
             parameter("AMOUNT", "&lt;", "30"),
             {},
             "AMOUNT < 30"},
            {"WITH " + w + " AS (" + inner + ") SELECT * FROM " + w,
             parameter("o.AMOUNT", "&lt;", "30"),
             {},
             "AMOUNT < 30"},
            {"WITH " + w + " AS (" + inner + ") SELECT * FROM " + w, kRetailParameter, commandLine,
             "CHANNEL = 'Retail'"},
            {"SELECT * FROM (" + inner + ") AS " + w, parameter("AMOUNT", "&lt;", "30"), {}, "AMOUNT < 30"},
            {itself, parameter(w + ".AMOUNT", "&lt;", "30"), {}, "AMOUNT < 30"},
        };
        for (const auto& c : cases) {
            const Cubes expected =
                oracle(kSelect + table + " WHERE " + c.rows + " ORDER BY AMOUNT DESC LIMIT 6");
            ASSERT_GE(expected.size(), 2u) << c.rows;
            for (const bool subQuery : {false, true}) {
                SCOPED_TRACE(c.sql + " | " + c.parameters +
                             (subQuery ? " (sub-query mode)" : " (filter mode)"));
                EXPECT_TRUE(same(run(rules(c.sql, masterSql, subQuery, c.parameters), c.options), expected))
                    << log;
                EXPECT_EQ(count_of(log, "\tThe parameter"), 0u) << log;
            }
        }
    }
}

// A parameter's own query binds every name as its database does, over a
// passed-on join under a LIMIT: each arm of a compound in its own FROM (the
// channel table's CHANNEL), its own alias named like the passed-on query (g),
// a column list of PostgreSQL's ROWS FROM: the parameter goes in, before the
// LIMIT, with no line. A name of the rows read bare beside an alias of the
// join's, where both tables hold it, cannot be written as the rows read it:
// the parameter stays on the passed-on rows, with its line; where one does,
// it goes in. An alias named by a keyword in the detail query's own WHERE
// reads as such after the parenthesis the program adds. Each cube is the
// database's own over the text the docs give; a common table expression and
// a sub-select, both modes, every route.
TEST_P(DetailTexts, AParametersOwnQueryBindsEveryNameAsItsDatabaseDoes) {
    const std::string ch = postgres() ? vcl_test::unique_table("CH") : "CH";
    const std::string s = postgres() ? vcl_test::unique_table("S") : "S";
    client("CREATE TABLE " + ch +
           " (CHANNEL varchar(20), LABEL varchar(20), QUANTITY integer); INSERT INTO " + ch +
           " VALUES ('Retail', 'R', 100), ('Wholesale', 'W', 200), ('Online', 'O', 300);" + "CREATE TABLE " +
           s + " (CID integer, AMOUNT double precision); INSERT INTO " + s + " VALUES (1, 2.5), (4, 7);");
    if (GetParam() == Route::LocalTables) {
        write_file(path("tables/" + ch + ".csv"),
                   "CHANNEL,LABEL,QUANTITY\nRetail,R,100\nWholesale,W,200\nOnline,O,300\n");
        write_file(path("tables/" + s + ".csv"), "CID,AMOUNT\n1,2.5\n4,7\n");
    }
    // Each order joins one channel; both tables hold CHANNEL and QUANTITY.
    const std::string joined =
        "SELECT o.REGION, o.PRODUCT, o.CHANNEL, o.SALE_DATE, o.QUANTITY, o.AMOUNT FROM " + table +
        " o JOIN " + ch + " ON " + ch + ".LABEL = SUBSTR(o.CHANNEL, 1, 1) ORDER BY o.AMOUNT DESC LIMIT 6";
    const std::string limit = " ORDER BY AMOUNT DESC LIMIT 6";
    const std::string inside = kSelect + table + " WHERE ";
    const std::string above = "SELECT * FROM (" + kSelect + table + limit + ") x WHERE ";
    // Each gives 'Retail'.
    const std::string arms[] = {
        "(SELECT CHANNEL FROM " + ch + " WHERE LABEL = 'R' UNION SELECT CHANNEL FROM " + ch +
            " WHERE LABEL = 'X')",
        "(SELECT CHANNEL FROM " + ch + " WHERE LABEL &lt;&gt; 'W' EXCEPT SELECT CHANNEL FROM " + ch +
            " WHERE LABEL = 'O')",
        "(SELECT CHANNEL FROM " + ch + " WHERE LABEL = 'R' INTERSECT SELECT CHANNEL FROM " + ch +
            " WHERE QUANTITY = 100)",
        "(SELECT MIN(u.CHANNEL) FROM (SELECT CHANNEL FROM " + ch +
            " WHERE LABEL = 'R' UNION ALL SELECT CHANNEL FROM " + ch + " WHERE QUANTITY &lt; 150) u)",
        "(SELECT CHANNEL FROM " + ch + " WHERE LABEL = 'X' UNION SELECT CHANNEL FROM " + ch +
            " WHERE QUANTITY = 100 AND LENGTH(PRODUCT) = 9)",
    };
    struct Case {
        std::string parameters, rows;
        bool line;
    };
    std::vector<Case> cases;
    for (const std::string& arm : arms)
        cases.push_back({parameter("CHANNEL", "=", arm), inside + "CHANNEL = 'Retail'" + limit, false});
    cases.push_back({parameter("AMOUNT", "&lt;=", "(SELECT MIN(g.AMOUNT) * 8 FROM " + s + " g)"),
                     inside + "AMOUNT <= 20" + limit, false});
    const std::string shares =
        "(SELECT MIN(o.AMOUNT) * 10 FROM " + s + " o WHERE o.CID = LENGTH(CHANNEL) - 5)";
    cases.push_back(
        {parameter("AMOUNT", "&lt;=", shares),
         above + "AMOUNT <= (SELECT MIN(o.AMOUNT) * 10 FROM " + s + " o WHERE o.CID = LENGTH(x.CHANNEL) - 5)",
         true});
    cases.push_back(
        {parameter("AMOUNT",
                   "&lt;=", "(SELECT MIN(o.AMOUNT) * 8 FROM " + s + " o WHERE o.CID = LENGTH(REGION) - 4)"),
         inside + "AMOUNT <= (SELECT MIN(o.AMOUNT) * 8 FROM " + s + " o WHERE o.CID = LENGTH(" + table +
             ".REGION) - 4)" + limit,
         false});
    if (postgres())
        cases.push_back(
            {parameter("AMOUNT", "&lt;",
                       "(SELECT MAX(amount) FROM ROWS FROM (unnest(ARRAY[25, 2]), unnest(ARRAY['a', "
                       "'b'])) AS r(amount, channel))"),
             inside + "AMOUNT < 25" + limit, false});
    if (postgres()) {
        // an arm in parentheses, a column definition list without an alias
        cases.push_back(
            {parameter("CHANNEL", "IN",
                       "((SELECT CHANNEL FROM " + ch + " WHERE LABEL = 'R') UNION SELECT CHANNEL FROM " + ch +
                           " WHERE QUANTITY = 100)"),
             inside + "CHANNEL = 'Retail'" + limit, false});
        cases.push_back(
            {parameter("AMOUNT", "&lt;=",
                       "(SELECT MAX(amount) FROM json_to_recordset('[{\"amount\": 20}]') AS (amount "
                       "numeric, region text))"),
             inside + "AMOUNT <= 20" + limit, false});
    }
    // A compound's ORDER BY reads its result's columns (7, 'W' and
    // 'Retail', 20), and a query's ORDER BY its select list's names (20).
    cases.push_back({parameter("AMOUNT", "&lt;=",
                               "(SELECT AMOUNT FROM " + s + " WHERE CID &gt; 1 UNION SELECT QUANTITY FROM " +
                                   ch + " ORDER BY AMOUNT LIMIT 1)"),
                     inside + "AMOUNT <= 7" + limit, false});
    cases.push_back(
        {parameter("CHANNEL", "IN",
                   "(SELECT CHANNEL FROM " + ch + " WHERE LABEL &lt;&gt; 'W' UNION SELECT LABEL FROM " + ch +
                       " ORDER BY CHANNEL DESC LIMIT 2)"),
         inside + "CHANNEL IN ('W', 'Retail')" + limit, false});
    cases.push_back(
        {parameter("AMOUNT", "&lt;=",
                   "(SELECT CID * 5 AS AMOUNT FROM " + s + " UNION SELECT 0 ORDER BY AMOUNT DESC LIMIT 1)"),
         inside + "AMOUNT <= 20" + limit, false});
    cases.push_back({parameter("AMOUNT", "&lt;=",
                               "(SELECT CID * 5 AS AMOUNT FROM " + s + " ORDER BY AMOUNT DESC LIMIT 1)"),
                     inside + "AMOUNT <= 20" + limit, false});
    // A query in a FROM sees none of that FROM's relations, a LATERAL one
    // those before it: CHANNEL is the rows' (10 where it is 'Wholesale'),
    // or CH's (10 for every row).
    const std::string wholesale = "(SELECT 1 AS one WHERE LENGTH(CHANNEL) &gt; 6) d";
    const std::string ten = "AMOUNT >= 10 AND LENGTH(CHANNEL) > 6";
    for (const std::string& from :
         {"FROM " + ch + " y, " + wholesale + ", " + s + " x",
          "FROM " + wholesale + ", " + ch + " y, " + s + " x",
          "FROM " + s + " x JOIN " + wholesale + " ON 1 = 1 JOIN " + ch + " y ON 1 = 1"})
        cases.push_back({parameter("AMOUNT", "&gt;=", "(SELECT MIN(x.AMOUNT) * 4 " + from + ")"),
                         inside + ten + limit, false});
    cases.push_back(
        {parameter("AMOUNT", "&gt;=",
                   "(WITH d AS (SELECT 1 AS one WHERE LENGTH(CHANNEL) &gt; 6) SELECT MIN(x.AMOUNT) * 4 "
                   "FROM " +
                       ch + " y, d, " + s + " x)"),
         inside + ten + limit, false});
    if (postgres()) {
        cases.push_back({parameter("AMOUNT", "&gt;=",
                                   "(SELECT MIN(x.AMOUNT) * 4 FROM LATERAL " + wholesale + ", " + ch +
                                       " y, " + s + " x)"),
                         inside + ten + limit, false});
        cases.push_back({parameter("AMOUNT", "&gt;=",
                                   "(SELECT MIN(x.AMOUNT) * 4 FROM " + ch + " y, LATERAL " + wholesale +
                                       ", " + s + " x)"),
                         inside + "AMOUNT >= 10" + limit, false});
    }
    // A column list names its columns first, over VALUES too (10).
    for (const char* values : {"v(amount) AS (VALUES (2.5), (7)) SELECT MIN(amount)",
                               "v(AMOUNT) AS (VALUES (2.5), (7)) SELECT MIN(AMOUNT)",
                               "v(CHANNEL, n) AS (VALUES ('a', 2.5), ('b', 7)) SELECT MIN(n)"})
        cases.push_back(
            {parameter("AMOUNT", "&lt;=", std::string("(WITH ") + values + " * 4 FROM v WHERE 1 = 1)"),
             inside + "AMOUNT <= 10" + limit, false});
    const std::string masterSql = "SELECT DISTINCT REGION FROM " + table;
    for (const std::string& sql :
         {"WITH g AS (" + joined + ") SELECT * FROM g", "SELECT * FROM (" + joined + ") g"})
        for (const Case& c : cases) {
            const Cubes expected = oracle(c.rows);
            ASSERT_GE(expected.size(), 2u) << c.rows;
            for (const bool subQuery : {false, true}) {
                SCOPED_TRACE(sql + " | " + c.parameters +
                             (subQuery ? " (sub-query mode)" : " (filter mode)"));
                EXPECT_TRUE(same(run(rules(sql, masterSql, subQuery, c.parameters)), expected)) << log;
                EXPECT_EQ(count_of(log, "\tThe parameter"), c.line ? 1u : 0u) << log;
                EXPECT_EQ(count_of(log, "cannot tell"), 0u) << log;
            }
        }

    // An alias named by a keyword the database takes as a name there, read
    // by the detail query's own WHERE and by a parameter's Field.
    const std::string w = postgres() ? "values" : "with";
    const std::string own = "SELECT " + w + ".REGION, " + w + ".PRODUCT, " + w + ".CHANNEL, " + w +
                            ".SALE_DATE, " + w + ".QUANTITY, " + w + ".AMOUNT FROM " + table + " " + w +
                            " WHERE " + w + ".AMOUNT > 2" + limit;
    // A name of the rows inside a parenthesis of the parameter's is written
    // there as the select list writes it, the alias quoted where it would
    // open a query.
    const std::string retail = "AMOUNT > 2 AND CHANNEL = 'Retail'";
    const struct {
        std::string parameters, rows;
    } named[] = {
        {parameter("CHANNEL", "=", "'Retail'"), retail},
        {parameter(w + ".QUANTITY", "&gt;=", "2"), "AMOUNT > 2 AND QUANTITY >= 2"},
        {parameter("QUANTITY", "&gt;=", "(SELECT 2 WHERE (CHANNEL = 'Retail'))"),
         retail + " AND QUANTITY >= 2"},
        {parameter("'Retail'", "IN", "(CHANNEL)"), retail},
        {parameter("COALESCE((CHANNEL), '')", "=", "'Retail'"), retail},
    };
    for (const auto& c : named)
        for (const std::string& sql : {own, "WITH g AS (" + own + ") SELECT * FROM g"})
            for (const bool subQuery : {false, true}) {
                SCOPED_TRACE(sql + " | " + c.parameters +
                             (subQuery ? " (sub-query mode)" : " (filter mode)"));
                const Cubes expected = oracle(inside + c.rows + limit);
                ASSERT_GE(expected.size(), 2u) << c.rows;
                EXPECT_TRUE(same(run(rules(sql, masterSql, subQuery, c.parameters)), expected)) << log;
                EXPECT_EQ(count_of(log, "\tThe parameter"), 0u) << log;
            }
    // An aggregate of a column under such an alias is of that column: a
    // parameter on its name selects the rows it sums.
    for (const std::string& alias :
         postgres() ? std::vector<std::string>{"values"} : std::vector<std::string>{"with", "WITH", "WiTh"}) {
        const std::string grouped = "SELECT " + alias + ".REGION, " + alias + ".PRODUCT, " + alias +
                                    ".CHANNEL, " + alias + ".SALE_DATE, SUM(" + alias +
                                    ".QUANTITY) AS QUANTITY, SUM(" + alias + ".AMOUNT) AS AMOUNT FROM " +
                                    table + " AS " + alias + " GROUP BY 1, 2, 3, 4";
        for (const std::string& sql : {grouped, "WITH g AS (" + grouped + ") SELECT * FROM g"}) {
            SCOPED_TRACE(sql);
            const Cubes expected = oracle(inside + "AMOUNT >= 10");
            EXPECT_TRUE(same(run(rules(sql, masterSql, false, parameter("AMOUNT", "&gt;=", "10"))), expected))
                << log;
            EXPECT_EQ(count_of(log, "\tThe parameter"), 0u) << log;
        }
    }
}

// A parameter's own query on a column of a passed-on grouping by that
// grouping's qualifier (g.QUANTITY of COUNT(*) AS QUANTITY) selects the
// groups, as g.QUANTITY does, and the log says so once, naming it: in its
// Field, in arithmetic, in a CASE of its Value; from -C too. A common table
// expression and a sub-select, both modes, every route.
TEST_P(DetailTexts, AParametersOwnQueryOnAGroupingsColumnSaysItSelectsGroups) {
    const std::string grouping =
        "SELECT REGION, PRODUCT, CHANNEL, SALE_DATE, COUNT(*) AS QUANTITY, SUM(AMOUNT) AS "
        "AMOUNT FROM " +
        table + " GROUP BY REGION, PRODUCT, CHANNEL, SALE_DATE";
    const std::string bigger = "(SELECT CASE WHEN g.AMOUNT &gt; 15 THEN 'none' ELSE 'South' END)";
    const struct {
        std::string parameters;
        std::vector<std::string> options;
        std::string condition, names;
    } cases[] = {
        {parameter("(SELECT g.QUANTITY)", "&gt;=", "2"), {}, "QUANTITY >= 2", "QUANTITY"},
        {parameter("(SELECT g.AMOUNT * 2)", "&gt;", "20"), {}, "AMOUNT * 2 > 20", "AMOUNT"},
        {parameter("REGION", "&lt;&gt;", bigger),
         {},
         "REGION <> (SELECT CASE WHEN AMOUNT > 15 THEN 'none' ELSE 'South' END)",
         "AMOUNT"},
        {beside_not_east("<Parameter code=\"X\"><Field>(SELECT g.QUANTITY)</Field><Operator>&gt;=</Operator>"
                         "<Value>2</Value></Parameter>"),
         kNotEast, "REGION <> 'East' AND QUANTITY >= 2", "QUANTITY"},
    };
    const std::string masterSql = "SELECT DISTINCT REGION FROM " + table;
    for (const std::string& sql :
         {"WITH g AS (" + grouping + ") SELECT * FROM g", "SELECT * FROM (" + grouping + ") g"})
        for (const auto& c : cases) {
            const Cubes expected = oracle("SELECT * FROM (" + grouping + ") x WHERE " + c.condition);
            ASSERT_GE(expected.size(), 2u) << c.condition;
            for (const bool subQuery : {false, true}) {
                SCOPED_TRACE(sql + " | " + c.parameters +
                             (subQuery ? " (sub-query mode)" : " (filter mode)"));
                EXPECT_TRUE(same(run(rules(sql, masterSql, subQuery, c.parameters), c.options), expected))
                    << log;
                EXPECT_EQ(count_of(log, "\tThe parameter"), 1u) << log;
                EXPECT_EQ(count_of(log, " selects groups, not rows: the detail query computes " + c.names +
                                            " with an aggregate."),
                          1u)
                    << log;
            }
        }
}

// A word the database takes as an alias where SQLite would read it as
// opening a query after a '(' (with), or that PostgreSQL reads so and folds
// to lower case (VALUES), is quoted wherever the program writes it after a
// parenthesis of its own: a command-line value's column, a period's, a
// master's foreign field in sub-query mode and the program's count of the
// rows of its NULL key; and read before a '.' as the relation it names.
// Every route.
TEST_P(DetailTexts, AnAliasThatWouldOpenAQueryIsQuotedAfterTheProgramsParentheses) {
    const std::string w = postgres() ? "VALUES" : "with";
    const std::string sql = "SELECT " + w + ".REGION, " + w + ".PRODUCT, " + w + ".CHANNEL, " + w +
                            ".SALE_DATE, " + w + ".QUANTITY, " + w + ".AMOUNT FROM " + table + " AS " + w;
    const struct {
        std::string parameters;
        std::vector<std::string> options;
        std::string rows;
    } cases[] = {
        {"<Parameters><Parameter code=\"C\"><Field>" + w +
             ".CHANNEL</Field><Operator>=</Operator></Parameter></Parameters>",
         {"-C", "Retail"},
         "CHANNEL = 'Retail'"},
        {"<Parameters><Parameter code=\"X\"><Field>" + w +
             ".SALE_DATE</Field><Operator>&lt;&gt;</Operator><Value>curyear</Value></Parameter></Parameters>",
         {},
         "SALE_DATE IS NOT NULL"},
    };
    const std::string masterSql = "SELECT DISTINCT REGION FROM " + table;
    // Such a word qualifies a name wherever a '.' follows it: the parameter
    // goes into the WHERE of the query that reads the relation it names.
    const std::string retail = parameter("(SELECT " + w + ".CHANNEL)", "=", "'Retail'");
    for (const std::string& detail : {sql, "WITH g AS (" + sql + ") SELECT * FROM g"}) {
        SCOPED_TRACE(detail);
        const Cubes expected = oracle(kSelect + table + " WHERE CHANNEL = 'Retail'");
        EXPECT_TRUE(same(run(rules(detail, masterSql, false, retail)), expected)) << log;
    }
    for (const auto& c : cases)
        for (const bool subQuery : {false, true}) {
            SCOPED_TRACE(sql + " | " + c.parameters + (subQuery ? " (sub-query mode)" : " (filter mode)"));
            const Cubes expected = oracle(kSelect + table + " WHERE " + c.rows);
            ASSERT_GE(expected.size(), 2u) << c.rows;
            // filter mode selects the rows of the result by its column's name
            const std::string foreign = subQuery ? w + ".REGION" : std::string("REGION");
            EXPECT_TRUE(
                same(run(rules(sql, masterSql, subQuery, c.parameters, foreign), c.options), expected))
                << log;
            // and the advice names the column as the query's result does;
            // a CSV file's empty field is an empty text, no NULL
            if (GetParam() == Route::LocalTables) continue;
            EXPECT_EQ(count_of(log, "rows went to no cube: their " + foreign + " is NULL"), 1u) << log;
            EXPECT_EQ(
                count_of(log, "COALESCE(" + w + ".REGION, '(none)') AS REGION in the detail query keep"), 1u)
                << log;
        }
}

// PostgreSQL binds a bare name of a parameter's own query to the innermost
// relation that holds it, a column a list names first: amount of
// "unnest(...) AS x(cid, amount)", "generate_series(...) AS g2(amount)" and
// "(VALUES ...) AS v(cid, amount)" is that list's, not the rows' AMOUNT,
// so over a passed-on join under a LIMIT the parameter goes in, before the
// LIMIT, with no line. A common table expression, a sub-select and the
// query itself; a Value and -C; both modes.
TEST_P(DetailConditions, PostgresColumnListsGiveTheirNamesFirst) {
    if (!postgres()) GTEST_SKIP() << "PostgreSQL's column lists";
    const std::string labels = vcl_test::unique_table("LABELS");
    client("CREATE TABLE " + labels + " (channel varchar(20), label varchar(20)); INSERT INTO " + labels +
           " VALUES ('Retail', 'R'), ('Wholesale', 'W'), ('Online', 'O')");
    const std::string joined =
        "SELECT o.region, o.product, o.channel, o.sale_date, o.quantity, o.amount FROM " + table +
        " o JOIN " + labels + " l ON l.label = SUBSTR(o.channel, 1, 1) ORDER BY o.amount LIMIT 6";
    // Each is 5.
    const std::string lists[] = {
        "(SELECT MIN(amount) * 2 FROM unnest(ARRAY[1, 4], ARRAY[2.5, 7]) AS x(cid, amount))",
        "(SELECT MIN(amount) FROM generate_series(5, 6) AS g2(amount))",
        "(SELECT MIN(amount) * 2 FROM (VALUES (1, 2.5), (4, 7)) AS v(cid, amount))",
    };
    const std::string masterSql = "SELECT DISTINCT REGION FROM " + table;
    const std::string rows = kSelect + table + " WHERE AMOUNT > 5 ORDER BY AMOUNT LIMIT 6";
    for (const std::string& sql :
         {"WITH g AS (" + joined + ") SELECT * FROM g", "SELECT * FROM (" + joined + ") g", joined}) {
        struct Case {
            std::string parameters;
            std::vector<std::string> options;
            std::string rows;
        };
        std::vector<Case> cases;
        for (const std::string& list : lists) cases.push_back({parameter("AMOUNT", "&gt;", list), {}, rows});
        cases.push_back(
            {beside_not_east("<Parameter code=\"X\"><Field>AMOUNT</Field><Operator>&gt;</Operator>"
                             "<Value>" +
                             lists[1] + "</Value></Parameter>"),
             kNotEast, kSelect + table + " WHERE REGION <> 'East' AND AMOUNT > 5 ORDER BY AMOUNT LIMIT 6"});
        for (const Case& c : cases) {
            const Cubes expected = oracle(c.rows);
            ASSERT_GE(expected.size(), 2u) << c.rows;
            for (const bool subQuery : {false, true}) {
                SCOPED_TRACE(sql + " | " + c.parameters +
                             (subQuery ? " (sub-query mode)" : " (filter mode)"));
                EXPECT_TRUE(same(run(rules(sql, masterSql, subQuery, c.parameters), c.options), expected))
                    << log;
                EXPECT_EQ(count_of(log, "\tThe parameter"), 0u) << log;
            }
        }
    }
    client("DROP TABLE " + labels);
}

// What the run asks the database beside its cubes' queries, it asks once a
// run, also where the question fails: the names of the detail query's
// result (sub-query mode), the columns of a table a parameter's query reads,
// here a table whose columns the user may read only in part, so that
// "SELECT * FROM ..." is refused, and whose each name of that query is: the
// query alone, and with the name it cannot bind stood in for. The database's
// own log counts the statements of a user of the test's own, over a run of
// four cubes.
TEST_P(DetailConditions, PostgresQuestionsAreAskedOnceARun) {
    if (!postgres()) GTEST_SKIP() << "PostgreSQL's statement log";
    const std::string s = vcl_test::unique_table("S");
    const std::string labels = vcl_test::unique_table("LABELS");
    const std::string user = vcl_test::unique_table("counted");
    const std::string password = "counted-" + std::to_string(getpid());
    client("CREATE TABLE " + s + " (cid integer, amount double precision, secret text); INSERT INTO " + s +
           " VALUES (1, 2.5, 'x'), (4, 7, 'y'); CREATE TABLE " + labels +
           " (channel varchar(20), label varchar(20)); INSERT INTO " + labels +
           " VALUES ('Retail', 'R'), ('Wholesale', 'W'), ('Online', 'O'); CREATE ROLE " + user +
           " LOGIN PASSWORD '" + password + "'; GRANT SELECT ON " + table + ", " + labels + " TO " + user +
           "; GRANT SELECT (cid, amount) ON " + s + " TO " + user + "; ALTER ROLE " + user +
           " SET log_statement = 'all'");
    const std::string serverLog = client("SHOW data_directory").at(0).at(0) + "/server.log";
    const std::string shares =
        "(SELECT MIN(" + s + ".amount) * 2 FROM " + s + " WHERE " + s + ".cid = LENGTH(CHANNEL) - 5)";
    // Over a join whose tables both hold channel, a parameter reads CHANNEL
    // as the join's o.channel where s holds none: the run asks, and the
    // database tells.
    const std::string sql = "SELECT o.REGION, o.PRODUCT, o.CHANNEL, o.SALE_DATE, o.QUANTITY, o.AMOUNT FROM " +
                            table + " o JOIN " + labels +
                            " l ON l.label = SUBSTR(o.channel, 1, 1) ORDER BY o.AMOUNT DESC LIMIT 8";
    Rules r = rules(sql, "SELECT DISTINCT REGION FROM " + table, true, parameter("AMOUNT", "&gt;", shares));
    r.sources = sql_source("Driver=PostgreSQL Unicode;Server=" + server.host + ";Port=" + server.port +
                           ";Database=" + server.database + ";Uid=" + user + ";Pwd=" + password);
    // The statements the run's user gave from `from` on, each on a line of
    // its own, that hold `part`.
    const auto asked = [&](size_t from, const std::string& part) {
        std::istringstream lines(read_file(serverLog).substr(from));
        long n = 0;
        for (std::string line; std::getline(lines, line);)
            n += (line.find("LOG:  statement: ") != std::string::npos ||
                  line.find("LOG:  execute ") != std::string::npos) &&
                 line.find(part) != std::string::npos;
        return n;
    };
    const std::string columns = "SELECT * FROM " + s + " WHERE 1 = 0";
    const std::string placed = replaced(shares, "LENGTH(CHANNEL)", "LENGTH(o.CHANNEL)");
    const size_t limit = sql.find(" ORDER BY");
    size_t before = read_file(serverLog).size();
    EXPECT_TRUE(
        same(run(r), oracle(sql.substr(0, limit) + " WHERE o.AMOUNT > " + placed + sql.substr(limit))))
        << log;
    EXPECT_EQ(count_of(log, "\tThe parameter"), 0u) << log;
    EXPECT_EQ(asked(before, columns), 1) << read_file(serverLog).substr(before);
    // the names of the result, the parameter's query alone and with CHANNEL
    // stood in for
    EXPECT_EQ(asked(before, "1 = 0") - asked(before, columns), 3) << read_file(serverLog).substr(before);
    EXPECT_EQ(asked(before, "1 = 0 AND EXISTS " + shares), 1) << read_file(serverLog).substr(before);
    EXPECT_GE(asked(before, placed), 4) << read_file(serverLog).substr(before);

    // A detail query that fails: every cube fails, each question once.
    r.query = sql_query("SELECT o.NOSUCH, " + sql.substr(7));
    before = read_file(serverLog).size();
    EXPECT_EQ(launch(r), 244) << log;
    EXPECT_EQ(count_of(log, "NOSUCH"), 4u) << log;
    EXPECT_EQ(asked(before, columns), 1) << read_file(serverLog).substr(before);
    EXPECT_EQ(asked(before, "1 = 0") - asked(before, columns), 3) << read_file(serverLog).substr(before);
    client("DROP TABLE " + s + "; DROP TABLE " + labels + "; REVOKE ALL ON " + table + " FROM " + user +
           "; DROP ROLE " + user);
}

std::string route_name(const ::testing::TestParamInfo<Route>& info) {
    static const char* const names[] = {"SQLiteNative", "SQLiteDriver", "PostgreSQL", "LocalTables"};
    return names[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(, DetailConditions,
                         ::testing::Values(Route::SqliteNative, Route::SqliteDriver, Route::Postgres),
                         route_name);
INSTANTIATE_TEST_SUITE_P(, DetailTexts,
                         ::testing::Values(Route::SqliteNative, Route::SqliteDriver, Route::Postgres,
                                           Route::LocalTables),
                         route_name);

} // namespace
