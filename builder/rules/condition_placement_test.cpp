#include "builder/rules/condition_placement.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cctype>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/data/ado.h"
#include "platform/data/sql_test_support.h"

namespace {

constexpr vcl::TSqlDialect D = vcl::TSqlDialect::Default, P = vcl::TSqlDialect::PostgreSQL;

struct Outcome {
    std::string text;
    std::vector<placement::GroupSelection> groups;
};

// The columns of the tables the cases read, as each dialect names them;
// those of other names are not known.
std::optional<std::vector<std::string>> table_columns(const std::string& table, vcl::TSqlDialect dialect) {
    std::vector<std::string> columns;
    if (table == "t")
        columns = {"REGION", "CHANNEL", "AMOUNT", "QTY", "ALT", "Q", "CH", "AMT"};
    else if (table == "c")
        columns = {"CHANNEL", "LABEL", "AMOUNT", "QTY"};
    else if (table == "s")
        columns = {"CID", "AMOUNT"};
    else
        return std::nullopt;
    if (dialect == P)
        for (std::string& c : columns)
            for (char& ch : c) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return columns;
}

// The text with one condition (a whole text) placed; `known`, over a
// database that tells the columns of its tables.
Outcome place(const std::string& sql, const std::string& condition, bool own, vcl::TSqlDialect dialect,
              const std::vector<std::string>* resultNames = nullptr, bool known = true) {
    placement::TableColumns columns;
    if (known) columns = [dialect](const std::string& table) { return table_columns(table, dialect); };
    const placement::Placed placed =
        placement::PlaceConditions(sql, {{{condition}, own}}, dialect, {resultNames, columns, {}});
    Outcome out;
    for (const placement::Piece& piece : placed.pieces)
        out.text += piece.condition >= 0 ? piece.reads[0] : piece.text;
    out.groups = placed.groups;
    return out;
}

// A condition of a sub-query that reads the CHANNEL of the rows it selects
// (s holds none).
const std::string kRowsChannel = "AMOUNT > (SELECT MIN(s.AMOUNT) FROM s WHERE s.CID = LENGTH(CHANNEL))";

// A parameter goes into the query the detail query passes on only where
// that query's WHERE reads each of its names as the detail query does:
// else onto the passed-on rows, with a line where those are reshaped.
TEST(PlaceConditions, AParameterGoesIntoAPassedOnQueryWhereItReadsAlike) {
    const std::string join = "SELECT o.REGION, o.CHANNEL, o.AMOUNT FROM t o JOIN c ON c.CHANNEL = o.ALT";
    const std::string groupedJoin = "SELECT o.REGION, o.CHANNEL, SUM(o.QTY) AS QTY FROM t o JOIN c ON "
                                    "c.CHANNEL = o.CHANNEL GROUP BY 1, 2";
    const std::string grouped = "SELECT REGION, CHANNEL, SUM(AMOUNT) AS AMOUNT FROM t GROUP BY 1, 2";
    const std::string quoted =
        "SELECT region AS \"REGION\", channel AS \"CHANNEL\", SUM(amount) AS \"AMOUNT\" "
        "FROM t GROUP BY 1, 2";
    struct Case {
        vcl::TSqlDialect dialect;
        std::string sql, condition, placed, after;
    };
    const Case cases[] = {
        // a join's column is written as the select list writes it
        {D, "WITH g AS (" + join + ") SELECT * FROM g", "CHANNEL = 'Retail'",
         "WITH g AS (" + join + " WHERE o.CHANNEL = 'Retail' ) SELECT * FROM g", ""},
        {D, "SELECT * FROM (" + join + ") g", "CHANNEL = 'Retail'",
         "SELECT * FROM (" + join + " WHERE o.CHANNEL = 'Retail' ) g", ""},
        {D, "WITH g AS (" + join + " LIMIT 3) SELECT * FROM g", "CHANNEL = (SELECT MIN(CHANNEL) FROM c)",
         "WITH g AS (" + join + "  WHERE o.CHANNEL = (SELECT MIN(CHANNEL) FROM c) LIMIT 3) SELECT * FROM g",
         ""},
        // a star over a join may give the name from either table
        {D, "WITH s AS (SELECT s.*, r.NAME FROM t s JOIN r ON r.REGION = s.REGION LIMIT 3) SELECT * FROM s",
         "REGION = 'North'",
         "WITH s AS (SELECT s.*, r.NAME FROM t s JOIN r ON r.REGION = s.REGION LIMIT 3) SELECT * FROM s "
         "WHERE REGION = 'North' ",
         "LIMIT"},
        // the words, relations and aliases of the parameter's own query
        // read no column of the rows
        {D, "WITH s AS (SELECT s.*, r.NAME FROM t s JOIN r ON r.REGION = s.REGION LIMIT 3) SELECT * FROM s",
         "NAME = (SELECT MAX(x.LABEL) AS LABEL FROM c x)",
         "WITH s AS (SELECT s.*, r.NAME FROM t s JOIN r ON r.REGION = s.REGION  WHERE r.NAME = (SELECT "
         "MAX(x.LABEL) AS LABEL FROM c x) LIMIT 3) SELECT * FROM s",
         ""},
        // names only the outer query gives
        {D, "WITH g AS (SELECT * FROM t ORDER BY AMOUNT LIMIT 3) SELECT * FROM g", "g.CHANNEL = 'Retail'",
         "WITH g AS (SELECT * FROM t ORDER BY AMOUNT LIMIT 3) SELECT * FROM g WHERE g.CHANNEL = 'Retail' ",
         "LIMIT"},
        {D, "WITH g AS (SELECT * FROM t) SELECT * FROM g AS x", "x.CHANNEL = 'Retail'",
         "WITH g AS (SELECT * FROM t) SELECT * FROM g AS x WHERE x.CHANNEL = 'Retail' ", ""},
        {D, "SELECT * FROM (SELECT * FROM t) g", "AMOUNT > (SELECT AVG(AMOUNT) FROM g)",
         "SELECT * FROM (SELECT * FROM t) g WHERE AMOUNT > (SELECT AVG(AMOUNT) FROM g) ", ""},
        {P, "WITH t AS (SELECT region, amount FROM t WHERE amount > 20) SELECT * FROM t",
         "AMOUNT >= (SELECT AVG(AMOUNT) FROM t)",
         "WITH t AS (SELECT region, amount FROM t WHERE amount > 20) SELECT * FROM t WHERE AMOUNT >= (SELECT "
         "AVG(AMOUNT) FROM t) ",
         ""},
        // a later common table expression is not seen inside an earlier one
        {P, "WITH g AS (SELECT * FROM t), h AS (SELECT 1 AS n) SELECT * FROM g", "n = (SELECT n FROM h)",
         "WITH g AS (SELECT * FROM t), h AS (SELECT 1 AS n) SELECT * FROM g WHERE n = (SELECT n FROM h) ",
         ""},
        // PostgreSQL reads "CHANNEL" as no column of t, CHANNEL as its channel
        {P, "WITH g AS (" + quoted + ") SELECT * FROM g", "\"CHANNEL\" = 'Retail'",
         "WITH g AS (" + quoted + ") SELECT * FROM g WHERE \"CHANNEL\" = 'Retail' ", ""},
        {P, "WITH g AS (" + quoted + ") SELECT * FROM g", "CHANNEL = 'Retail'",
         "WITH g AS (SELECT region AS \"REGION\", channel AS \"CHANNEL\", SUM(amount) AS \"AMOUNT\" FROM t  "
         "WHERE CHANNEL = 'Retail' GROUP BY 1, 2) SELECT * FROM g",
         ""},
        // what the inner query alone reads goes inside as before
        {D, "WITH g AS (" + grouped + ") SELECT * FROM g", "AMOUNT > 10",
         "WITH g AS (SELECT REGION, CHANNEL, SUM(AMOUNT) AS AMOUNT FROM t  WHERE AMOUNT > 10 GROUP BY 1, 2) "
         "SELECT * FROM g",
         ""},
        {D, "WITH g AS (" + grouped + ") SELECT * FROM g", "ALT = 'x'",
         "WITH g AS (SELECT REGION, CHANNEL, SUM(AMOUNT) AS AMOUNT FROM t  WHERE ALT = 'x' GROUP BY 1, 2) "
         "SELECT * FROM g",
         ""},
        // PostgreSQL names the first items by a shorter list
        {P, "WITH g(region, channel) AS (" + grouped + ") SELECT * FROM g", "AMOUNT > 10",
         "WITH g(region, channel) AS (SELECT REGION, CHANNEL, SUM(AMOUNT) AS AMOUNT FROM t  WHERE AMOUNT > "
         "10 "
         "GROUP BY 1, 2) SELECT * FROM g",
         ""},
        {P, "SELECT * FROM (" + grouped + ") AS g(region, channel)", "AMOUNT > 10",
         "SELECT * FROM (SELECT REGION, CHANNEL, SUM(AMOUNT) AS AMOUNT FROM t  WHERE AMOUNT > 10 GROUP BY 1, "
         "2) "
         "AS g(region, channel)",
         ""},
        {D, "WITH g(region, channel) AS (" + grouped + ") SELECT * FROM g", "AMOUNT > 10",
         "WITH g(region, channel) AS (" + grouped + ") SELECT * FROM g WHERE AMOUNT > 10 ", ""},
        // an aggregate's column over a join, as the aggregate writes it
        {D, "WITH g AS (" + groupedJoin + ") SELECT * FROM g", "QTY >= 4",
         "WITH g AS (SELECT o.REGION, o.CHANNEL, SUM(o.QTY) AS QTY FROM t o JOIN c ON c.CHANNEL = o.CHANNEL  "
         "WHERE o.QTY >= 4 GROUP BY 1, 2) SELECT * FROM g",
         ""},
        // a name a query of the parameter's own reads of the rows, as its
        // other names; where whose it is cannot be told, on the passed-on rows
        {D, "WITH g AS (" + join + ") SELECT * FROM g", kRowsChannel,
         "WITH g AS (" + join +
             " WHERE o.AMOUNT > (SELECT MIN(s.AMOUNT) FROM s WHERE s.CID = LENGTH(o.CHANNEL)) ) "
             "SELECT * FROM g",
         ""},
        {D, "WITH g AS (" + join + " LIMIT 3) SELECT * FROM g",
         "AMOUNT > (SELECT MIN(AMOUNT) FROM u WHERE CHANNEL = 'x')",
         "WITH g AS (" + join +
             " LIMIT 3) SELECT * FROM g WHERE AMOUNT > (SELECT MIN(AMOUNT) FROM u WHERE CHANNEL = 'x') ",
         "LIMIT"},
        // a qualifier the outer query reads no relation by
        {D, "WITH g AS (SELECT g.REGION, g.Q FROM t g) SELECT x.* FROM g x", "g.Q >= 4",
         "WITH g AS (SELECT g.REGION, g.Q FROM t g WHERE g.Q >= 4 ) SELECT x.* FROM g x", ""},
    };
    for (const Case& c : cases) {
        const Outcome out = place(c.sql, c.condition, false, c.dialect);
        EXPECT_EQ(out.text, c.placed) << c.sql << "\n" << c.condition;
        const std::string after = out.groups.empty() ? "" : out.groups[0].after;
        EXPECT_EQ(after, c.after) << c.sql << "\n" << c.condition;
    }
}

// Where a parameter on a name of the result goes follows what the select
// list's item is: a column and an aggregate of its own column go into the
// WHERE, written as the list or the aggregate writes them (also in a query
// of the parameter's own that reads the rows); an aggregate of no column of
// its name or of several selects the groups, with the line; an expression
// or a name the WHERE reads as no column of the result selects the result.
TEST(PlaceConditions, AParameterFollowsWhatTheItemIs) {
    const std::string join = " FROM t o JOIN c ON c.CHANNEL = o.CHANNEL";
    struct Case {
        vcl::TSqlDialect dialect;
        std::string sql, condition, placed, groups;
    };
    const Case cases[] = {
        {D, "SELECT o.REGION, o.CHANNEL" + join, "CHANNEL = 'Retail'",
         "SELECT o.REGION, o.CHANNEL" + join + " WHERE o.CHANNEL = 'Retail' ", ""},
        {D, "SELECT o.REGION, o.CHANNEL" + join, kRowsChannel,
         "SELECT o.REGION, o.CHANNEL" + join +
             " WHERE AMOUNT > (SELECT MIN(s.AMOUNT) FROM s WHERE s.CID = LENGTH(o.CHANNEL)) ",
         ""},
        {D, "SELECT o.REGION, SUM(o.QTY) AS QTY" + join + " GROUP BY 1", "QTY >= 4",
         "SELECT o.REGION, SUM(o.QTY) AS QTY" + join + "  WHERE o.QTY >= 4 GROUP BY 1", ""},
        {D, "SELECT o.REGION, MAX(o.CHANNEL) AS CHANNEL" + join + " GROUP BY 1", "CHANNEL = 'Retail'",
         "SELECT o.REGION, MAX(o.CHANNEL) AS CHANNEL" + join + "  WHERE o.CHANNEL = 'Retail' GROUP BY 1", ""},
        {D, "SELECT o.REGION, COUNT(*) AS Q FROM t o WHERE o.Q < 6 GROUP BY 1", "Q >= 3",
         "SELECT * FROM (SELECT o.REGION, COUNT(*) AS Q FROM t o WHERE o.Q < 6 GROUP BY 1) detail_rows WHERE "
         "Q >= 3 ",
         "Q"},
        {D, "SELECT o.REGION, SUM(o.AMOUNT + c.AMOUNT) AS AMOUNT" + join + " GROUP BY 1", "AMOUNT > 10",
         "SELECT * FROM (SELECT o.REGION, SUM(o.AMOUNT + c.AMOUNT) AS AMOUNT" + join +
             " GROUP BY 1) detail_rows WHERE AMOUNT > 10 ",
         "AMOUNT"},
        {D, "SELECT UPPER(REGION) AS REGION FROM t", "REGION = 'NORTH'",
         "SELECT * FROM (SELECT UPPER(REGION) AS REGION FROM t) detail_rows WHERE REGION = 'NORTH' ", ""},
        {P, "SELECT region AS \"REGION\", amount FROM t", "\"REGION\" = 'North'",
         "SELECT * FROM (SELECT region AS \"REGION\", amount FROM t) detail_rows WHERE \"REGION\" = 'North' ",
         ""},
        {P, "SELECT region AS \"REGION\", amount FROM t", "REGION = 'North'",
         "SELECT region AS \"REGION\", amount FROM t WHERE REGION = 'North' ", ""},
    };
    for (const Case& c : cases) {
        const Outcome out = place(c.sql, c.condition, false, c.dialect);
        EXPECT_EQ(out.text, c.placed) << c.sql << "\n" << c.condition;
        std::string groups;
        for (const placement::GroupSelection& g : out.groups)
            for (const std::string& n : g.names) groups += n;
        EXPECT_EQ(groups, c.groups) << c.sql << "\n" << c.condition;
    }

    // Where the program cannot tell whose a name of the parameter's query
    // is (a table the database does not know), on the result: the line
    // names the LIMIT it then selects after.
    const std::string limited = "SELECT o.REGION, o.CHANNEL" + join + " LIMIT 3";
    const Outcome out = place(limited, "AMOUNT > (SELECT MIN(AMOUNT) FROM u WHERE CHANNEL = 'x')", false, D);
    EXPECT_EQ(out.text, "SELECT * FROM (" + limited +
                            ") detail_rows WHERE AMOUNT > (SELECT MIN(AMOUNT) FROM u WHERE CHANNEL = 'x') ");
    ASSERT_EQ(out.groups.size(), 1u);
    EXPECT_EQ(out.groups[0].after, "LIMIT");
    EXPECT_TRUE(out.groups[0].detail && out.groups[0].unsure);
    EXPECT_EQ(out.groups[0].names, std::vector<std::string>{"CHANNEL"});
}

// A qualifier the detail query reads no relation by, and a query it passes
// on does, sends a parameter into that query's WHERE, whatever a query of
// the parameter's own reads, and whether or not the database tells the
// columns of its tables; one the statement reads keeps it in its WHERE. The
// words, relations, aliases and lists of a query of the parameter's own
// read no column of the rows.
TEST(PlaceConditions, AQualifierSendsAParameterWhereItsRelationIs) {
    const std::string star = "SELECT o.*, r.NAME AS NM FROM t o JOIN r ON r.REGION = o.REGION";
    const std::string comma = "SELECT o.*, r.NAME AS NM FROM t o, r WHERE r.REGION = o.REGION";
    const std::string inComma = "SELECT o.*, r.NAME AS NM FROM t o, r WHERE (r.REGION = o.REGION)";
    struct Case {
        std::string sql, condition, placed;
    };
    const Case cases[] = {
        {"WITH g AS (" + star + ") SELECT * FROM g", "o.AMT > (SELECT AVG(AMT) FROM t)",
         "WITH g AS (" + star + " WHERE o.AMT > (SELECT AVG(AMT) FROM t) ) SELECT * FROM g"},
        {"WITH g AS (" + star + ") SELECT g.* FROM g", "o.CH = (SELECT 'Retail')",
         "WITH g AS (" + star + " WHERE o.CH = (SELECT 'Retail') ) SELECT g.* FROM g"},
        {"SELECT * FROM (" + comma + ") g", "(SELECT o.CH) = 'Retail'",
         "SELECT * FROM (" + inComma + " AND (SELECT o.CH) = 'Retail' ) g"},
        {"SELECT * FROM (" + comma + ") g", "o.CH IN (SELECT c.CHANNEL FROM c WHERE c.LABEL = 'R')",
         "SELECT * FROM (" + inComma + " AND o.CH IN (SELECT c.CHANNEL FROM c WHERE c.LABEL = 'R') ) g"},
        // through two queries passed on
        {"WITH h AS (" + star + "), g AS (SELECT * FROM h) SELECT * FROM g",
         "o.AMT > (SELECT AVG(AMT) FROM t)",
         "WITH h AS (" + star +
             " WHERE o.AMT > (SELECT AVG(AMT) FROM t) ), g AS (SELECT * FROM h) SELECT * FROM g"},
        // the statement that reads the relation, under a LIMIT of its own
        {star + " LIMIT 3", "o.AMT > (SELECT MIN(AMOUNT) FROM u WHERE CHANNEL = 'x')",
         star + "  WHERE o.AMT > (SELECT MIN(AMOUNT) FROM u WHERE CHANNEL = 'x') LIMIT 3"},
        // a qualifier a query of its own reads is that query's
        {"WITH g AS (" + star + " LIMIT 3) SELECT * FROM g", "AMT > (SELECT MAX(o.AMT) / 2 FROM t o)",
         "WITH g AS (" + star + " LIMIT 3) SELECT * FROM g WHERE AMT > (SELECT MAX(o.AMT) / 2 FROM t o) "},
    };
    for (const bool known : {true, false})
        for (const Case& c : cases) {
            const Outcome out = place(c.sql, c.condition, false, D, nullptr, known);
            EXPECT_EQ(out.text, c.placed) << c.sql << "\n" << c.condition << (known ? "" : "\n(no database)");
        }
}

// A parameter that stays above a query passed on that makes its rows first
// (a LIMIT, a window function), for whatever reason that query reads its
// names otherwise, is said in one line; the line names only the names the
// program cannot place. Where the program reads every name of the
// parameter's own query, it goes in.
TEST(PlaceConditions, TheLineOfAParameterThatStaysAboveRowsMadeFirst) {
    const std::string limited = "WITH g AS (SELECT region, channel AS \"CHANNEL\", amount FROM t ORDER BY "
                                "amount DESC LIMIT 12) SELECT * FROM g";
    const std::string window = "WITH g AS (SELECT region, \"Channel\" AS channel, SUM(amount) OVER "
                               "(PARTITION BY region) AS amount FROM t) SELECT * FROM g";
    const std::string join = "WITH g AS (SELECT o.region, o.channel, o.amount FROM t o JOIN c ON c.label = "
                             "o.alt ORDER BY o.amount DESC LIMIT 5) SELECT * FROM g";
    struct Case {
        std::string sql, condition, after;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {limited, "\"CHANNEL\" = 'Retail'", "LIMIT", {"\"CHANNEL\""}},
        {window, "CHANNEL = 'Retail'", "window function", {"CHANNEL"}},
        {join,
         "AMOUNT > (SELECT MIN(x.AMOUNT) FROM unnest(ARRAY[1, 4], ARRAY[2.5, 7]) AS x(cid, amount) WHERE "
         "x.cid "
         "= LENGTH(CHANNEL) - 5)",
         "LIMIT",
         {"CHANNEL"}},
        {join,
         "AMOUNT > (SELECT MIN(x.amount) FROM (SELECT g AS cid, g * 3.75 AS amount FROM generate_series(0, "
         "4) g) "
         "x WHERE x.cid = LENGTH(CHANNEL) - 5)",
         "",
         {}},
        // a name an expression gives selects the result, as the rule says:
        // no line
        {"WITH g AS (SELECT region, UPPER(channel) AS channel, amount FROM t ORDER BY amount LIMIT 5) SELECT "
         "* "
         "FROM g",
         "CHANNEL = 'RETAIL'",
         "",
         {}},
    };
    for (const Case& c : cases) {
        const Outcome out = place(c.sql, c.condition, false, P);
        SCOPED_TRACE(c.sql + "\n" + c.condition + "\n" + out.text);
        ASSERT_EQ(out.groups.size(), c.after.empty() ? 0u : 1u);
        if (c.after.empty()) continue;
        EXPECT_EQ(out.groups[0].after, c.after);
        EXPECT_EQ(out.groups[0].names, c.names);
    }

    // Groups above a LIMIT: a line for each, by the grouping's qualifier in
    // a query of the parameter's own too; over the grouping alone, the
    // groups' line says it all.
    for (const std::string limit : {" ORDER BY q LIMIT 3", ""}) {
        const Outcome out = place("WITH g AS (SELECT region, COUNT(*) AS q FROM t GROUP BY region" + limit +
                                      ") SELECT * FROM g",
                                  "(SELECT g.q) >= 2", false, P);
        ASSERT_EQ(out.groups.size(), limit.empty() ? 1u : 2u) << limit;
        EXPECT_EQ(out.groups[0].after, "");
        EXPECT_EQ(out.groups[0].names, std::vector<std::string>{"q"});
        if (!limit.empty()) {
            EXPECT_EQ(out.groups[1].after, "LIMIT");
        }
    }
}

// The program's own condition names a column the select list does not
// spell as the database names it in the result: found, never guessed.
TEST(PlaceConditions, TheProgramsOwnConditionsNameColumnsAsTheResultDoes) {
    const std::vector<std::string> lower = {"region", "amount"}, upper = {"REGION", "amount"};
    struct Case {
        const std::vector<std::string>* result;
        std::string sql, condition, placed;
    };
    const Case cases[] = {
        {&lower, "SELECT * FROM t", "(\"REGION\" IS NULL)", "SELECT * FROM t WHERE (region IS NULL) "},
        {&upper, "SELECT * FROM t", "(\"REGION\" IS NULL)", "SELECT * FROM t WHERE (\"REGION\" IS NULL) "},
        {&upper, "SELECT * FROM t", "(REGION IS NULL)", "SELECT * FROM t WHERE (\"REGION\" IS NULL) "},
        {&lower, "SELECT o.*, c.name FROM t o JOIN c ON c.ch = o.ch", "(\"REGION\" IS NULL)",
         "SELECT * FROM (SELECT o.*, c.name FROM t o JOIN c ON c.ch = o.ch) detail_rows WHERE (region IS "
         "NULL) "},
        // unknown names: as the condition writes it
        {nullptr, "SELECT * FROM t", "(\"REGION\" IS NULL)", "SELECT * FROM t WHERE (\"REGION\" IS NULL) "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(place(c.sql, c.condition, true, P, c.result).text, c.placed) << c.sql;

    EXPECT_EQ(placement::ResultColumnText("\"REGION\"", P, lower), "region");
    EXPECT_EQ(placement::ResultColumnText("\"REGION\"", P, upper), "\"REGION\"");
    EXPECT_EQ(placement::ResultColumnText("REGION", P, upper), "\"REGION\"");
    EXPECT_EQ(placement::ResultColumnText("REGION", D, upper), "REGION");
    EXPECT_EQ(placement::ResultColumnText("\"Region\"", P, {"REGION", "region"}), "\"Region\"");

    // The column the advice of the log puts COALESCE around: as the select
    // list writes it, else as the result names it.
    const struct {
        std::string sql, name, column, named;
        const std::vector<std::string>* result;
    } columns[] = {
        {"SELECT o.REGION, o.AMOUNT FROM t o JOIN c ON c.CHANNEL = o.CHANNEL", "REGION", "o.REGION", "REGION",
         nullptr},
        {"SELECT region AS \"REGION\", amount FROM t", "\"REGION\"", "region", "\"REGION\"", &upper},
        {"SELECT * FROM t", "\"REGION\"", "region", "region", &lower},
        {"SELECT o.*, c.name FROM t o JOIN c ON c.ch = o.ch", "REGION", "\"REGION\"", "\"REGION\"", &upper},
        {"SELECT REGION FROM t UNION ALL SELECT REGION FROM c", "REGION", "REGION", "REGION", nullptr},
    };
    for (const auto& c : columns) {
        const placement::ResultColumn column = placement::ColumnOfResult(c.sql, c.name, P, c.result);
        EXPECT_EQ(column.column, c.column) << c.sql;
        EXPECT_EQ(column.name, c.named) << c.sql;
    }
}

} // namespace

namespace {

// `text` with every `from` in it made `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The names of a line as one text.
std::string line_of(const Outcome& out) {
    std::string line;
    for (const placement::GroupSelection& g : out.groups) {
        line += g.after + (g.detail ? " (detail)" : "") + (g.unsure ? " (unsure)" : "") + ":";
        for (const std::string& n : g.names) line += " " + n;
    }
    return line;
}

} // namespace

// The operands of an operator's words are names, in either order, as those
// of '=' are: in a query of the parameter's own, the name of an expression
// of the rows selects the result, one of a join's columns goes in as the
// join writes it, and one the program cannot place says so over a LIMIT.
// Placed without a database, each operator's condition where its twin with
// '=' is.
TEST(PlaceConditions, TheOperandsOfEveryOperatorWordAreNames) {
    const std::string join = "SELECT o.REGION, o.CH, o.AMT FROM t o JOIN c ON c.LABEL = o.ALT";
    const std::string shapes[] = {
        "WITH g AS (SELECT REGION, UPPER(CH) AS CH, AMT FROM t) SELECT * FROM g",
        "WITH g AS (SELECT REGION, UPPER(CH) AS CH, AMT FROM t ORDER BY AMT LIMIT 6) SELECT * FROM g",
        "SELECT * FROM (" + join + ") g",
        "WITH g AS (" + join + " ORDER BY o.AMT LIMIT 6) SELECT * FROM g",
        join + " ORDER BY o.AMT LIMIT 6",
    };
    // A condition of the operator and its twin with '=': <l> a literal, <n>
    // the rows' name.
    struct Op {
        bool sqlite, pg;
        std::string with, plain;
    };
    const std::string both[] = {"LIKE", "NOT LIKE", "IS DISTINCT FROM", "IS NOT DISTINCT FROM", "<>", "<"};
    const std::string sqlite[] = {"GLOB",  "NOT GLOB",  "REGEXP", "NOT REGEXP",
                                  "MATCH", "NOT MATCH", "IS",     "IS NOT"};
    const std::string pg[] = {"ILIKE", "NOT ILIKE", "SIMILAR TO", "NOT SIMILAR TO", "~", "!~*"};
    std::vector<Op> ops;
    const auto add = [&ops](const std::string& op, bool s, bool p) {
        ops.push_back({s, p, "<l> " + op + " <n>", "<l> = <n>"});
        ops.push_back({s, p, "<n> " + op + " <l>", "<n> = <l>"});
    };
    for (const std::string& op : both) add(op, true, true);
    for (const std::string& op : sqlite) add(op, true, false);
    for (const std::string& op : pg) add(op, false, true);
    const Op forms[] = {
        {true, true, "<l> || <n> = <l>", "<l> = <n>"},
        {true, true, "<n> || <l> = <l>", "<n> = <l>"},
        {true, true, "<l> BETWEEN <n> AND <l>", "<l> = <n>"},
        {true, true, "<n> NOT BETWEEN <l> AND <l>", "<n> = <l>"},
        {true, true, "<l> BETWEEN <l> AND <n>", "<l> = <n>"},
        {false, true, "<l> BETWEEN SYMMETRIC <n> AND <l>", "<l> = <n>"},
        {true, true, "<l> IN (<n>)", "<l> = <n>"},
        {true, true, "<n> NOT IN (<l>, <l>)", "<n> = <l>"},
        {true, true, "<l> LIKE <n> ESCAPE '!'", "<l> = <n>"},
        {true, true, "<l> LIKE <l> ESCAPE <n>", "<l> = <n>"},
        {true, false, "<n> COLLATE NOCASE = <l>", "<n> = <l>"},
        {false, true, "<n> COLLATE \"C\" = <l>", "<n> = <l>"},
        {true, true, "<n> ISNULL OR <n> = <l>", "<n> = <l>"},
        {true, true, "<n> NOTNULL AND <n> = <l>", "<n> = <l>"},
        {true, false, "<n> NOT NULL AND <n> = <l>", "<n> = <l>"},
        {true, true, "<n> IS NOT NULL AND <n> = <l>", "<n> = <l>"},
        {true, true, "NOT <n> = <l>", "<n> = <l>"},
        {true, true, "CASE WHEN <n> = <l> THEN 1 END = 1", "<n> = <l>"},
        {false, true, "CAST(<n> AS text) = <l>", "<n> = <l>"},
        {false, true, "<n>::text = <l>", "<n> = <l>"},
        {false, true, "<n> AT TIME ZONE 'UTC' = <l>", "<n> = <l>"},
        {false, true, "<n> = ANY (ARRAY[<l>])", "<n> = <l>"},
        {false, true, "DATE '2024-01-05' < <n>", "<l> = <n>"},
    };
    ops.insert(ops.end(), std::begin(forms), std::end(forms));
    const auto condition = [](const std::string& form) {
        return "AMT > (SELECT 0 WHERE " + replaced(replaced(form, "<l>", "'RETAIL'"), "<n>", "CH") + ")";
    };
    // The text with the condition (its names as placed) marked.
    const auto marked = [](const Outcome& out, const std::string& condition) {
        return replaced(replaced(out.text, "o.CH", "CH"), condition, "<condition>");
    };
    for (const vcl::TSqlDialect dialect : {D, P})
        for (const std::string& sql : shapes)
            for (const Op& op : ops) {
                if (!(dialect == P ? op.pg : op.sqlite)) continue;
                const std::string with = condition(op.with), plain = condition(op.plain);
                const Outcome a = place(sql, with, false, dialect, nullptr, false);
                const Outcome b = place(sql, plain, false, dialect, nullptr, false);
                SCOPED_TRACE(sql + "\n" + with + (dialect == P ? " (PostgreSQL)" : ""));
                EXPECT_EQ(marked(a, with), marked(b, plain));
                EXPECT_EQ(line_of(a), line_of(b));
            }
}

namespace {

// Statements that name a relation, an alias or a column of a list by "@",
// with a parameter each; "@" in the parameter too where its own query
// names one so.
struct Named {
    bool sqlite, pg;
    std::string sql, condition;
};

const Named kNamed[] = {
    {true, true, "WITH @ AS (SELECT REGION, CH, AMT FROM t ORDER BY AMT LIMIT 6) SELECT * FROM @", "AMT > 5"},
    {true, true, "SELECT * FROM (SELECT REGION, CH, AMT FROM t ORDER BY AMT LIMIT 6) AS @", "AMT > 5"},
    {true, true, "SELECT * FROM (SELECT REGION, CH, AMT FROM t ORDER BY AMT LIMIT 6) @", "AMT > 5"},
    {true, true,
     "WITH g AS (SELECT @.REGION, @.CH, @.AMT FROM t AS @ JOIN r ON r.REGION = @.REGION ORDER BY @.AMT LIMIT "
     "6) "
     "SELECT * FROM g",
     "CH = 'Retail'"},
    {true, true,
     "WITH g AS (SELECT @.REGION, @.CH, @.AMT FROM t @ JOIN r ON r.REGION = @.REGION ORDER BY @.AMT LIMIT 6) "
     "SELECT * FROM g",
     "CH = 'Retail'"},
    {true, true,
     "WITH g(REGION, @, AMT) AS (SELECT REGION, CH, AMT FROM t ORDER BY AMT LIMIT 6) SELECT * FROM g",
     "AMT > 5"},
    {false, true, "SELECT * FROM (SELECT REGION, CH, AMT FROM t ORDER BY AMT LIMIT 6) AS g(REGION, @, AMT)",
     "AMT > 5"},
    {true, true,
     "WITH g AS (SELECT o.REGION, o.CH, o.AMT FROM t o JOIN r ON r.REGION = o.REGION ORDER BY o.AMT LIMIT 6) "
     "SELECT * FROM g",
     "AMT > (SELECT AVG(@.AMT) / 2 FROM t AS @)"},
    {false, true,
     "WITH g AS (SELECT o.REGION, o.CH, o.AMT FROM t o JOIN r ON r.REGION = o.REGION ORDER BY o.AMT LIMIT 6) "
     "SELECT * FROM g",
     "AMT > (SELECT MIN(@) FROM (VALUES (5)) AS v(@))"},
};

// SQLite in memory with the tables the keyword cases read; null where it
// cannot be made.
sqlite3* keyword_tables() {
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) == SQLITE_OK &&
        sqlite3_exec(db, "CREATE TABLE t (ID, REGION, CH, PROD, AMT, Q); CREATE TABLE r (REGION, NAME, Q)",
                     nullptr, nullptr, nullptr) == SQLITE_OK)
        return db;
    sqlite3_close(db);
    return nullptr;
}

// A connection to the test server with those tables, and
// pg_temp.accepts(text): whether the server explains a statement.
vcl::TADOConnection* explaining(vcl::TComponent* owner, const vcl_test::PgServer& pg) {
    auto* conn = vcl::Create<vcl::TADOConnection>(owner);
    conn->SetConnectionString(vcl_test::pg_connection_string(pg, pg.password));
    conn->SetLoginPrompt(false);
    conn->Execute("CREATE TEMP TABLE t (id integer, region text, ch text, prod text, amt float8, q integer); "
                  "CREATE TEMP TABLE r (region text, name text, q integer); "
                  "CREATE FUNCTION pg_temp.accepts(q text) RETURNS boolean LANGUAGE plpgsql AS $$ BEGIN "
                  "EXECUTE 'EXPLAIN ' || q; RETURN true; EXCEPTION WHEN others THEN RETURN false; END $$");
    return conn;
}

const char* const kNeutral = "nn";

// The text the database checks a statement of kNamed by: the statement,
// or the parameter's own query.
std::string checked(const Named& n) {
    const size_t at = n.condition.find("(SELECT");
    return n.condition.find('@') != std::string::npos
               ? n.condition.substr(at + 1, n.condition.size() - at - 2)
               : n.sql;
}

// Each word placed where the neutral name is: the same text, and the same
// line, but for the name.
void expect_placed_as_neutral(const std::vector<std::string>& words, const Named& n,
                              vcl::TSqlDialect dialect) {
    const Outcome neutral = place(replaced(n.sql, "@", kNeutral), replaced(n.condition, "@", kNeutral), false,
                                  dialect, nullptr, false);
    for (const std::string& w : words) {
        const Outcome out =
            place(replaced(n.sql, "@", w), replaced(n.condition, "@", w), false, dialect, nullptr, false);
        EXPECT_EQ(out.text, replaced(neutral.text, kNeutral, w)) << w;
        EXPECT_EQ(line_of(out), replaced(line_of(neutral), kNeutral, w)) << w;
    }
}

} // namespace

// Every word of SQLite's own list of keywords that SQLite takes as a name
// where a relation, an alias or a column of a list stands, as the library
// in use lists them and prepares the statement.
TEST(PlaceConditions, SqliteKeywordsNameRelationsAliasesAndListColumns) {
    std::vector<std::string> keywords;
    for (int i = 0; i < sqlite3_keyword_count(); ++i) {
        const char* z = nullptr;
        int n = 0;
        ASSERT_EQ(sqlite3_keyword_name(i, &z, &n), SQLITE_OK);
        keywords.emplace_back(z, static_cast<size_t>(n));
    }
    ASSERT_GT(keywords.size(), 100u);
    sqlite3* db = keyword_tables();
    ASSERT_NE(db, nullptr);
    size_t named = 0;
    for (const Named& n : kNamed) {
        if (!n.sqlite) continue;
        std::vector<std::string> words;
        for (const std::string& w : keywords) {
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(db, replaced(checked(n), "@", w).c_str(), -1, &stmt, nullptr) == SQLITE_OK)
                words.push_back(w);
            sqlite3_finalize(stmt);
        }
        SCOPED_TRACE(n.sql + "\n" + n.condition);
        named += words.size();
        expect_placed_as_neutral(words, n, D);
    }
    sqlite3_close(db);
    EXPECT_GT(named, 200u);
}

// Every word PostgreSQL does not reserve (pg_get_keywords() of the test
// server) that it takes as a name where a relation, an alias or a column
// of a list stands.
TEST(PlaceConditions, PostgresKeywordsNameRelationsAliasesAndListColumns) {
    const vcl_test::PgServer pg = vcl_test::pg_server();
    if (!pg.ok) FAIL() << vcl_test::kNoPgServer;
    vcl::TOwned<vcl::TComponent> owner{vcl::Create<vcl::TComponent>()};
    vcl::TADOConnection* conn = explaining(owner.get(), pg);
    size_t named = 0;
    for (const Named& n : kNamed) {
        if (!n.pg) continue;
        auto* q = vcl::Create<vcl::TADOQuery>(owner.get());
        q->SetConnection(conn);
        const std::string text = checked(n);
        const size_t at = text.find('@');
        ASSERT_NE(at, std::string::npos);
        // The statement as a literal of its parts around the words.
        std::string parts = "'" + replaced(text, "'", "''") + "'";
        parts = replaced(parts, "@", "' || word || '");
        q->SQL()->SetText("SELECT word FROM pg_get_keywords() WHERE catcode <> 'R' AND pg_temp.accepts(" +
                          parts + ") ORDER BY word");
        q->Open();
        std::vector<std::string> words;
        for (; !q->Eof(); q->Next()) words.push_back(q->FieldByName("word")->AsString());
        q->Close();
        SCOPED_TRACE(n.sql + "\n" + n.condition);
        EXPECT_GT(words.size(), 200u);
        named += words.size();
        expect_placed_as_neutral(words, n, P);
    }
    EXPECT_GT(named, 2000u);
}

// A parameter's own query binds each name as its database does: each arm of
// a compound in its own FROM, a qualified name to the innermost relation so
// named, every column list of either grammar first; a name of the rows goes
// inside only where it reads there as the select list writes it. Over a
// passed-on join under a LIMIT: inside before the LIMIT with no line ("in"),
// or on the passed-on rows with the LIMIT's line ("LIMIT: <names>").
TEST(PlaceConditions, AParametersOwnQueryBindsEachNameAsItsDatabaseDoes) {
    const std::string join = "SELECT o.REGION, o.CHANNEL, o.AMOUNT FROM t o JOIN c ON c.LABEL = o.ALT";
    const std::string g = "WITH g AS (" + join + " LIMIT 3) SELECT * FROM g";
    const std::string pjoin = "SELECT o.region, o.channel, o.amount FROM t o JOIN c ON c.label = o.alt";
    const std::string pg = "WITH g AS (" + pjoin + " LIMIT 3) SELECT * FROM g";
    struct Case {
        vcl::TSqlDialect dialect;
        std::string sql, condition, placed;
    };
    const Case cases[] = {
        // compounds: each arm's names in its own FROM
        {D, g, "CHANNEL IN (SELECT CHANNEL FROM c WHERE QTY = 1 UNION SELECT CHANNEL FROM t WHERE ALT = 'O')",
         "in"},
        {D, g, "CHANNEL IN (SELECT CHANNEL FROM c EXCEPT SELECT CHANNEL FROM t WHERE ALT = 'O')", "in"},
        {D, g, "CHANNEL IN (SELECT CHANNEL FROM c INTERSECT SELECT CHANNEL FROM t)", "in"},
        {D, g, "CHANNEL IN (SELECT CHANNEL FROM (SELECT CHANNEL FROM c UNION ALL SELECT CHANNEL FROM t) u)",
         "in"},
        {D, g, "CHANNEL IN (SELECT CHANNEL FROM c UNION SELECT LABEL FROM c WHERE c.QTY < LENGTH(REGION))",
         "in"},
        {D, g, "CHANNEL IN (SELECT CHANNEL FROM c UNION SELECT CHANNEL FROM u)", "LIMIT (unsure): CHANNEL"},
        // an arm that reads a name of an expression of the rows: the result's
        {D, "WITH g AS (SELECT REGION, UPPER(CHANNEL) AS CHANNEL, AMOUNT FROM t LIMIT 3) SELECT * FROM g",
         "CHANNEL IN (SELECT CHANNEL FROM c UNION SELECT LABEL FROM c)", "out"},
        // its own alias named like the passed-on query
        {D, g, "AMOUNT >= (SELECT MIN(g.AMOUNT) * 3 FROM s g)", "in"},
        {D, g, "AMOUNT >= (SELECT MIN(g.AMOUNT) * 3 FROM s AS g WHERE g.CID > 0)", "in"},
        {D, g, "AMOUNT >= (WITH g AS (SELECT AMOUNT FROM s) SELECT MIN(AMOUNT) FROM g)", "in"},
        {D, g, "AMOUNT >= (SELECT MIN(AMOUNT) FROM g)", "LIMIT: g"},
        {D, g, "AMOUNT >= (SELECT MIN(x.AMOUNT) FROM s x WHERE x.CID = g.AMOUNT)", "LIMIT: g"},
        // the rows' name bare beside an alias of the join's: only where it
        // reads that column alone
        {D, g, "AMOUNT >= (SELECT MIN(o.AMOUNT) * 3 FROM s o WHERE o.CID = LENGTH(CHANNEL) - 5)",
         "LIMIT: CHANNEL"},
        {D, g, "AMOUNT >= (SELECT MIN(o.AMOUNT) * 3 FROM s o WHERE o.CID = LENGTH(REGION) - 5)", "in"},
        // bare, only where the one table that holds it is the qualifier's
        {D,
         "WITH g AS (SELECT o.REGION, o.LABEL, o.AMOUNT FROM t o JOIN c ON c.CHANNEL = o.CHANNEL LIMIT 3) "
         "SELECT * FROM g",
         "AMOUNT >= (SELECT MIN(o.AMOUNT) * 3 FROM s o WHERE o.CID = LENGTH(LABEL) - 5)", "LIMIT: LABEL"},
        // every column list of PostgreSQL's
        {P, pg,
         "amount > (SELECT MAX(amount) FROM ROWS FROM (unnest(ARRAY[1, 2]), unnest(ARRAY['a', 'b'])) AS "
         "r(amount, channel))",
         "in"},
        {P, pg,
         "channel IN (SELECT channel FROM ROWS FROM (unnest(ARRAY[1]), unnest(ARRAY['Retail'])) WITH "
         "ORDINALITY AS r(amount, channel, n))",
         "in"},
        {P, pg, "amount > (SELECT MAX(amount) FROM json_to_recordset('[{\"amount\": 1}]') AS x(amount int))",
         "in"},
        {P, pg,
         "amount > (SELECT MAX(amount) FROM json_to_recordset('[{\"amount\": 1}]') AS (amount numeric(10, "
         "2), region text))",
         "in"},
        {P, pg,
         "amount > (SELECT MAX(amount) FROM XMLTABLE('/r/x' PASSING '<r><x a=\"1\"/></r>'::xml COLUMNS "
         "n FOR ORDINALITY, amount int PATH '@a' DEFAULT 0 NOT NULL) AS x)",
         "in"},
        {P, pg,
         "amount > (SELECT MAX(amount) FROM ROWS FROM (unnest(ARRAY[1])) AS r(cid) WHERE r.cid < "
         "LENGTH(channel))",
         "LIMIT (unsure): amount channel"},
    };
    for (const Case& c : cases) {
        const Outcome out = place(c.sql, c.condition, false, c.dialect);
        SCOPED_TRACE(c.sql + "\n" + c.condition + "\n" + out.text);
        // its start as it stands, or respelled
        const size_t at = out.text.find(c.condition.substr(0, 10)), limit = out.text.find(" LIMIT 3");
        ASSERT_NE(limit, std::string::npos);
        const bool in = at != std::string::npos && at < limit;
        if (c.placed == "in" || c.placed == "out") {
            EXPECT_EQ(in, c.placed == "in");
            EXPECT_EQ(line_of(out), "");
        } else {
            EXPECT_FALSE(in);
            EXPECT_EQ(line_of(out), c.placed);
        }
    }
    // A query in a FROM sees none of that FROM's relations: REGION there is
    // the rows', not u's.
    for (const std::string from : {"(SELECT REGION FROM s WHERE CID = 1)",
                                   "(SELECT REGION FROM s UNION SELECT REGION FROM s WHERE CID = 1)"}) {
        const Outcome out = place(g, "REGION IN (SELECT * FROM " + from + " u)", false, D);
        EXPECT_NE(out.text.find(replaced(from, "SELECT REGION", "SELECT o.REGION") + " u) LIMIT 3"),
                  std::string::npos)
            << out.text;
    }
}

// The database is asked whether a parameter's own query binds its names as
// the program does: the query alone, then with the names the program takes
// for the rows' stood in for, one by one where they are several; its answer
// holds over the tables' columns the program was told, and where it cannot
// answer, the program's own binding holds. SQLite in memory answers.
TEST(PlaceConditions, TheDatabaseJudgesTheBindingOfAParametersOwnQuery) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db,
                     "CREATE TABLE t (REGION, CHANNEL, AMOUNT, QTY, ALT); CREATE TABLE c (CHANNEL, LABEL, "
                     "AMOUNT, QTY); CREATE TABLE s (CID, AMOUNT)",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    const std::string g = "WITH g AS (SELECT o.REGION, o.CHANNEL, o.AMOUNT FROM t o JOIN c ON c.LABEL = "
                          "o.ALT LIMIT 3) SELECT * FROM g";
    enum class Answer { Database, Refuses, Silent };
    const struct {
        std::string condition;
        // the columns the program is told of s and c, where it is
        std::optional<std::string> s, c;
        Answer answer;
        std::string placed, line;
        size_t questions;
    } cases[] = {
        // the rows' CHANNEL, as the scopes tell: the database agrees
        {"AMOUNT >= (SELECT MIN(x.AMOUNT) FROM c y, (SELECT 1 AS one WHERE LENGTH(CHANNEL) > 3) d, s x)",
         "CID AMOUNT", "CHANNEL LABEL AMOUNT QTY", Answer::Database, "LENGTH(o.CHANNEL) > 3", "", 2},
        // tables the program is not told of: each name asked of alone
        {"AMOUNT >= (SELECT MIN(AMOUNT) FROM s WHERE CID = LENGTH(CHANNEL))", std::nullopt, std::nullopt,
         Answer::Database, "CID = LENGTH(o.CHANNEL)", "", 6},
        // told wrong, the database's binding holds: each name of the query
        // asked of where none the program takes for the rows' is
        {"AMOUNT >= (SELECT MIN(s.AMOUNT) FROM s WHERE s.CID = LENGTH(CHANNEL))", "CID AMOUNT CHANNEL",
         std::nullopt, Answer::Database, "s.CID = LENGTH(o.CHANNEL)", "", 6},
        {"CHANNEL IN (SELECT CHANNEL FROM c WHERE LABEL = 'R')", std::nullopt, "LABEL", Answer::Database,
         "o.CHANNEL IN (SELECT CHANNEL FROM c WHERE LABEL = 'R')", "", 1},
        // where the database refuses every question or cannot be asked
        {"AMOUNT >= (SELECT MIN(AMOUNT) FROM s WHERE CID = LENGTH(CHANNEL))", std::nullopt, std::nullopt,
         Answer::Refuses, "", "LIMIT (unsure): AMOUNT CHANNEL", 2},
        {"AMOUNT >= (SELECT MIN(AMOUNT) FROM s WHERE CID = LENGTH(CHANNEL))", std::nullopt, std::nullopt,
         Answer::Silent, "", "LIMIT (unsure): AMOUNT CHANNEL", 1},
        {"AMOUNT >= (SELECT MIN(s.AMOUNT) FROM s WHERE s.CID = LENGTH(CHANNEL))", "CID AMOUNT", std::nullopt,
         Answer::Refuses, "s.CID = LENGTH(o.CHANNEL)", "", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.condition);
        std::vector<std::string> asked;
        placement::Database database;
        database.tableColumns = [&c](const std::string& table) -> std::optional<std::vector<std::string>> {
            const std::optional<std::string>& told = table == "s" ? c.s : table == "c" ? c.c : std::nullopt;
            if (table == "t") return std::vector<std::string>{"REGION", "CHANNEL", "AMOUNT", "QTY", "ALT"};
            if (!told) return std::nullopt;
            std::vector<std::string> columns;
            std::istringstream names(*told);
            for (std::string n; names >> n;) columns.push_back(n);
            return columns;
        };
        database.asks = [&](const std::string& sql) -> std::optional<bool> {
            asked.push_back(sql);
            if (c.answer == Answer::Silent) return std::nullopt;
            if (c.answer == Answer::Refuses) return false;
            sqlite3_stmt* stmt = nullptr;
            const bool ok = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK;
            sqlite3_finalize(stmt);
            return ok;
        };
        const placement::Placed placed = placement::PlaceConditions(g, {{{c.condition}, false}}, D, database);
        Outcome out;
        for (const placement::Piece& piece : placed.pieces)
            out.text += piece.condition >= 0 ? piece.reads[0] : piece.text;
        out.groups = placed.groups;
        const size_t limit = out.text.find(" LIMIT 3");
        if (!c.placed.empty()) {
            const size_t at = out.text.find(c.placed);
            EXPECT_TRUE(at != std::string::npos && at < limit) << out.text;
        }
        EXPECT_EQ(line_of(out), c.line) << out.text;
        EXPECT_EQ(asked.size(), c.questions);
        // statements of no rows, under the detail query's WITH
        const std::string with = g.substr(0, g.find("SELECT * FROM g"));
        for (const std::string& q : asked) {
            EXPECT_EQ(q.rfind(with + "\nSELECT 1 WHERE 1 = 0 AND EXISTS (", 0), 0u) << q;
        }
    }
    sqlite3_close(db);
}

namespace {

// Statements whose own WHERE reads a relation's alias "@", which the program
// puts in parentheses to add a parameter; and parameters whose text starts
// with the alias, which the program writes after a parenthesis of its own.
struct Around {
    std::string sql, condition;
};

const Around kAround[] = {
    {"SELECT @.REGION, @.CH, @.AMT FROM t AS @ WHERE @.AMT > 1 ORDER BY @.AMT LIMIT 6", "CH = 'Retail'"},
    {"WITH g AS (SELECT @.REGION, @.CH, @.AMT FROM t @ JOIN r USING (REGION) WHERE @.AMT > 1 LIMIT 6) "
     "SELECT * FROM g",
     "AMT > 2"},
    {"SELECT * FROM (SELECT @.REGION, @.CH, @.AMT FROM t @ WHERE /* first */ @.AMT > 1) g", "CH = 'Retail'"},
};

} // namespace

// Where the alias is a word of SQLite's keywords that SQLite takes as one
// there, every text the program writes around the statement's WHERE reads
// as the statement did: SQLite prepares it.
TEST(PlaceConditions, TheTextAroundAWhereReadsAsTheStatementInSqlite) {
    sqlite3* db = keyword_tables();
    ASSERT_NE(db, nullptr);
    const auto prepares = [db](const std::string& sql) {
        sqlite3_stmt* stmt = nullptr;
        const bool ok = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK;
        sqlite3_finalize(stmt);
        return ok;
    };
    size_t checked = 0;
    for (int i = 0; i < sqlite3_keyword_count(); ++i) {
        const char* z = nullptr;
        int n = 0;
        ASSERT_EQ(sqlite3_keyword_name(i, &z, &n), SQLITE_OK);
        const std::string w(z, static_cast<size_t>(n));
        for (const Around& a : kAround) {
            const std::string sql = replaced(a.sql, "@", w);
            if (!prepares(sql)) continue;
            ++checked;
            const std::string placed = place(sql, a.condition, false, D, nullptr, false).text;
            EXPECT_NE(placed.find(a.condition), std::string::npos) << placed;
            EXPECT_TRUE(prepares(placed)) << placed << "\n" << sqlite3_errmsg(db);
        }
    }
    sqlite3_close(db);
    EXPECT_GT(checked, 200u);
}

// The same of every word PostgreSQL does not reserve that it takes as an
// alias there: the server explains every text placed.
TEST(PlaceConditions, TheTextAroundAWhereReadsAsTheStatementInPostgres) {
    const vcl_test::PgServer pg = vcl_test::pg_server();
    if (!pg.ok) FAIL() << vcl_test::kNoPgServer;
    vcl::TOwned<vcl::TComponent> owner{vcl::Create<vcl::TComponent>()};
    vcl::TADOConnection* conn = explaining(owner.get(), pg);
    const auto literal = [](const std::string& text) { return "'" + replaced(text, "'", "''") + "'"; };
    const auto rows = [&](const std::string& sql, const std::string& column) {
        auto* q = vcl::Create<vcl::TADOQuery>(owner.get());
        q->SetConnection(conn);
        q->SQL()->SetText(sql);
        q->Open();
        std::vector<std::string> out;
        for (; !q->Eof(); q->Next()) out.push_back(q->FieldByName(column)->AsString());
        q->Close();
        return out;
    };
    size_t checked = 0;
    for (const Around& a : kAround) {
        const std::string parts = replaced(literal(a.sql), "@", "' || word || '");
        const std::vector<std::string> words =
            rows("SELECT word FROM pg_get_keywords() WHERE catcode <> 'R' AND pg_temp.accepts(" + parts + ")",
                 "word");
        EXPECT_GT(words.size(), 200u) << a.sql;
        checked += words.size();
        std::string placed;
        for (const std::string& w : words)
            placed += std::string(placed.empty() ? "" : ", ") + "(" +
                      literal(place(replaced(a.sql, "@", w), a.condition, false, P, nullptr, false).text) +
                      ")";
        EXPECT_EQ(rows("SELECT q FROM (VALUES " + placed + ") v(q) WHERE NOT pg_temp.accepts(q)", "q"),
                  std::vector<std::string>{})
            << a.sql;
    }
    EXPECT_GT(checked, 600u);
}
