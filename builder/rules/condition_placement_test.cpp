#include "builder/rules/condition_placement.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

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
        placement::PlaceConditions(sql, {{{condition}, own}}, dialect, {resultNames, columns});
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
    };
    for (const Case& c : cases) {
        const Outcome out = place(c.sql, c.condition, false, P);
        SCOPED_TRACE(c.sql + "\n" + c.condition + "\n" + out.text);
        ASSERT_EQ(out.groups.size(), c.after.empty() ? 0u : 1u);
        if (c.after.empty()) continue;
        EXPECT_EQ(out.groups[0].after, c.after);
        EXPECT_EQ(out.groups[0].names, c.names);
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
