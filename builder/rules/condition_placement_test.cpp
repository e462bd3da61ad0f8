#include "builder/rules/condition_placement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr vcl::TSqlDialect D = vcl::TSqlDialect::Default, P = vcl::TSqlDialect::PostgreSQL;

struct Outcome {
    std::string text;
    std::vector<placement::GroupSelection> groups;
};

// The text with one condition (a whole text) placed.
Outcome place(const std::string& sql, const std::string& condition, bool own, vcl::TSqlDialect dialect,
              const std::vector<std::string>* resultNames = nullptr) {
    const placement::Placed placed =
        placement::PlaceConditions(sql, {{{condition}, own}}, dialect, resultNames);
    Outcome out;
    for (const placement::Piece& piece : placed.pieces)
        out.text += piece.condition >= 0 ? piece.reads[0] : piece.text;
    out.groups = placed.groups;
    return out;
}

// A parameter goes into the query the detail query passes on only where
// that query's WHERE reads each of its names as the detail query does:
// else onto the passed-on rows, with a line where those are reshaped.
TEST(PlaceConditions, AParameterGoesIntoAPassedOnQueryWhereItReadsAlike) {
    const std::string join = "SELECT o.REGION, o.CHANNEL, o.AMOUNT FROM t o JOIN c ON c.CHANNEL = o.ALT";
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
    };
    for (const Case& c : cases) {
        const Outcome out = place(c.sql, c.condition, false, c.dialect);
        EXPECT_EQ(out.text, c.placed) << c.sql << "\n" << c.condition;
        const std::string after = out.groups.empty() ? "" : out.groups[0].after;
        EXPECT_EQ(after, c.after) << c.sql << "\n" << c.condition;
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
}

} // namespace
