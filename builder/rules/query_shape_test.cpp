#include "builder/rules/query_shape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using placement::WhereKind;
constexpr vcl::TSqlDialect D = vcl::TSqlDialect::Default, P = vcl::TSqlDialect::PostgreSQL;

// The names of a query that read a column of what it reads, or qualify one:
// not its words, relations, aliases, types and lists of column names.
TEST(QueryShape, TheNamesAQueryReadsColumnsBy) {
    const struct {
        vcl::TSqlDialect dialect;
        std::string sql, reads;
    } cases[] = {
        {D,
         "SELECT MAX(x.LABEL) AS top FROM c x JOIN d USING (k) WHERE x.v = CHANNEL GROUP BY x.k, REGION "
         "ORDER BY REGION DESC NULLS LAST LIMIT 1",
         "x LABEL k x v CHANNEL x k REGION REGION"},
        {D, "SELECT 'A'", ""},
        {D, "SELECT g AS cid, g * 3.75 amount FROM generate_series(0, 4) g WHERE CAST(g AS INTEGER) > 1",
         "g g g"},
        {P, "SELECT MIN(x.amount) FROM unnest(a, b) AS x(cid, amount) WHERE x.cid = LENGTH(CHANNEL) - 5",
         "x amount a b x cid CHANNEL"},
        {P, "WITH h(n) AS (SELECT 1) SELECT n::text COLLATE \"C\" FROM h, main.s t", "n"},
        {D, "SELECT CASE WHEN Q > 1 THEN R ELSE S END, SUM(A) OVER (PARTITION BY B ORDER BY C) FROM t",
         "Q R S A B C"},
        // an operator's operands, whatever its words
        {D, "SELECT 0 WHERE 'WEB' GLOB CH AND X IS NOT DISTINCT FROM Y AND Z NOT REGEXP 'a' OR W ISNULL",
         "CH X Y Z W"},
        {P,
         "SELECT 1 WHERE 'x' SIMILAR TO ch AND d > DATE '2024-01-01' AND c !~* 'a' AND e::double precision > "
         "f",
         "ch d c e f"},
        {D, "SELECT a total, b AS c, CASE WHEN d THEN e END f FROM t LEFT JOIN u ON u.k = t.k",
         "a b d e u k t k"},
        // words that are keywords elsewhere name relations, aliases and windows here
        {D,
         "WITH over AS (SELECT a FROM t lateral) SELECT SUM(b) OVER w FROM over, left WINDOW w AS (ORDER BY "
         "c)",
         "a b c"},
    };
    for (const auto& c : cases) {
        placement::Reader reader(c.sql, c.dialect);
        const size_t n = reader.tokens().size();
        reader.analyse(0, n, {}, 0);
        std::string reads;
        for (size_t k = 0; k < n; ++k)
            if (reader.readsColumn(k)) {
                const placement::Tok& t = reader.tokens()[k];
                reads += (reads.empty() ? "" : " ") + c.sql.substr(t.pos, t.end - t.pos);
            }
        EXPECT_EQ(reads, c.reads) << c.sql;
    }
}

// What a WHERE of the statement reads by a name of its result, one row per
// kind of select-list item: the text a condition on the name is written as
// there, or none.
TEST(QueryShape, WhatAWhereReadsByANameOfTheResult) {
    const std::string join = " FROM t o JOIN c ON c.CHANNEL = o.CHANNEL";
    struct Case {
        vcl::TSqlDialect dialect;
        std::string sql, name;
        WhereKind kind;
        std::string text;
        bool ofResult = false;
    };
    const Case cases[] = {
        // a column: as the select list writes it
        {D, "SELECT REGION, CHANNEL FROM t", "CHANNEL", WhereKind::Column, "CHANNEL"},
        {D, "SELECT o.REGION, o.CHANNEL" + join, "channel", WhereKind::Column, "o.CHANNEL"},
        {P, "SELECT region AS \"REGION\" FROM t", "\"REGION\"", WhereKind::Column, "region"},
        {P, "SELECT region AS \"REGION\" FROM t", "REGION", WhereKind::Column, "region"},
        // an aggregate of its own column: as the aggregate writes it
        {D, "SELECT o.REGION, SUM(o.QTY) AS QTY" + join + " GROUP BY 1", "QTY", WhereKind::Aggregate,
         "o.QTY"},
        {D, "SELECT MAX(o.CHANNEL) AS CHANNEL" + join, "CHANNEL", WhereKind::Aggregate, "o.CHANNEL"},
        {D, "SELECT SUM(COALESCE(QTY, 0)) AS QTY FROM t", "QTY", WhereKind::Aggregate, "QTY"},
        {P, "SELECT SUM(amount) AS \"AMOUNT\" FROM t", "AMOUNT", WhereKind::Aggregate, "amount"},
        // an aggregate of no column of its name, or of several; an
        // expression; another column: nothing the WHERE reads
        {D, "SELECT o.CH, COUNT(*) AS Q FROM t o WHERE o.Q < 6 GROUP BY 1", "Q", WhereKind::Other, ""},
        {D, "SELECT SUM(AMOUNT) AS TOTAL FROM t", "TOTAL", WhereKind::Other, ""},
        {D, "SELECT SUM(o.AMOUNT + c.AMOUNT) AS AMOUNT" + join, "AMOUNT", WhereKind::Other, ""},
        {D, "SELECT UPPER(REGION) AS REGION FROM t", "REGION", WhereKind::Other, ""},
        {D, "SELECT r.NAME AS REGION FROM t JOIN r ON r.ID = t.RID", "REGION", WhereKind::Other, ""},
        {D, "SELECT AMOUNT * 2 AS AMOUNT, SUM(AMOUNT) OVER () AS TOTAL FROM t", "TOTAL", WhereKind::Other,
         ""},
        // no item: a column of the tables, unless a star over a join may
        // give it from either
        {D, "SELECT REGION FROM t", "ALT", WhereKind::Table, ""},
        {D, "SELECT * FROM t", "REGION", WhereKind::Table, ""},
        {D, "SELECT o.*, c.LABEL" + join, "REGION", WhereKind::Unknown, ""},
        {D, "SELECT o.*, c.LABEL" + join, "LABEL", WhereKind::Column, "c.LABEL"},
        // a column of the result of the one query a star reads
        {D, "WITH g AS (SELECT REGION, SUM(QTY) AS QTY FROM t GROUP BY 1) SELECT * FROM g", "QTY",
         WhereKind::Column, "QTY", true},
        {D, "WITH g AS (SELECT o.REGION, o.CHANNEL" + join + ") SELECT g.*, 1 AS ONE FROM g", "CHANNEL",
         WhereKind::Column, "CHANNEL", true},
        {P, "SELECT * FROM (SELECT region AS \"REGION\" FROM t) g", "REGION", WhereKind::Column, "\"REGION\"",
         true},
        // a column list names the items anew
        {D, "WITH g(R, Q) AS (SELECT REGION, SUM(QTY) FROM t GROUP BY 1) SELECT * FROM g", "Q",
         WhereKind::Column, "Q", true},
    };
    for (const Case& c : cases) {
        placement::Reader reader(c.sql, c.dialect);
        const placement::Statement& st = reader.analyse(0, reader.tokens().size(), {}, 0);
        const std::vector<vcl::TSqlToken> t = vcl::SqlTokens(c.name, c.dialect);
        const std::string name =
            t[0].Kind == vcl::TSqlTokenKind::QuotedName ? vcl::SqlQuotedNameText(c.name, t[0]) : c.name;
        const placement::WhereName w =
            st.where(vcl::SqlNameKey(c.name, t[0], c.dialect), placement::upper(name));
        EXPECT_EQ(static_cast<int>(w.kind), static_cast<int>(c.kind)) << c.sql << " | " << c.name;
        EXPECT_EQ(w.text, c.text) << c.sql << " | " << c.name;
        EXPECT_EQ(w.ofResult, c.ofResult) << c.sql << " | " << c.name;
    }
}

} // namespace
