#include "builder/rules/query_shape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using placement::WhereKind;
constexpr vcl::TSqlDialect D = vcl::TSqlDialect::Default, P = vcl::TSqlDialect::PostgreSQL;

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
