/*
 * Checks the SQL texts, parameters and errors that SQLQuery produces, comparing whole strings down
 * to the last blank, and touches no database. Many tests are tables: a loop builds a new model for
 * the row, sets its dialect and condition, and compares the text that comes out. Other tests keep
 * one model through several steps; there the order of the calls matters, because the counter
 * behind the generated names runs on from one expansion to the next. RetCode is shared state
 * outside the model, so the tests that read it set it to 0 first.
 */
#include "builder/rules/sql_query.h"

#include <gtest/gtest.h>

#include "builder/rules/retcode.h"
#include "builder/rules/tf_exception.h"
#include "platform/core/exceptions.h"
#include "platform/data/doa.h"
#include "platform/sysutils/datetext.h"
#include "platform/sysutils/datetime.h"

namespace {

// addFilter for a text takes the Parameter scope when none is given, so a test that leaves the
// scope out checks a rule file's parameter; the program's own scope has to be named.
constexpr auto kParameter = SQLQuery::Scope::Parameter;
constexpr auto kResult = SQLQuery::Scope::Result;

// A condition as a text, or of its parts: a macro and its arguments.
struct Condition {
    // Not explicit on purpose: a table row can then give a plain string where a Condition is
    // expected, as in kResult, "R = 1". The macro stays empty, which is how addTo recognises a
    // text.
    Condition(const char* text) : text(text) {}
    // Chosen by a nested brace list in a table row, such as {"raw", {"CHANNEL", "'X'", "="}}. The
    // text stays empty, and the arguments follow the order column, value, operator.
    Condition(const char* macro, std::vector<std::string> args) : macro(macro), args(std::move(args)) {}
    void addTo(SQLQuery& q, SQLQuery::Scope scope) const {
        // An empty macro name is the only mark of a text condition. The two addFilter overloads
        // are not interchangeable: names are read from the whole of a text, but only from certain
        // arguments of a condition built from its parts.
        if (macro.empty())
            q.addFilter(text, scope);
        else
            q.addFilter(macro, args, scope);
    }
    std::string text, macro;
    std::vector<std::string> args;
};

// Lists the parameters of the text produced last in a compact form. The 18 characters cut off are
// the prefix ":p_sqlquery_param_", so ":p_sqlquery_param_5" holding N gives "5=N;". The order is
// that of a map with string keys, not a numeric one: 11 would come before 2.
std::string param_texts(const SQLQuery& q) {
    std::string out;
    for (const auto& [name, p] : q.getParams()) out += name.substr(18) + "=" + p.text + ";";
    return out;
}

TEST(SQLQuery, InjectCondition) {
    constexpr vcl::TSqlDialect P = vcl::TSqlDialect::PostgreSQL;
    struct Case {
        const char* sql;
        const char* result;
        // Default unless a row names another dialect, so only the rows whose text PostgreSQL reads
        // in its own way carry a P.
        vcl::TSqlDialect dialect = vcl::TSqlDialect::Default;
    };
    // The condition ends in a blank, as joinFilters ends its conditions, and that blank separates
    // it from the clause that follows. Row two is put together as "SELECT a FROM t " + " WHERE " +
    // "c = 2 " + "GROUP BY a", hence two blanks before WHERE. An existing condition is put in
    // parentheses because AND binds tighter than OR: without them "b = 1 OR d = 2 AND c = 2" would
    // let rows with b = 1 through whatever their c. After a line comment a newline is added, or
    // the comment would swallow what follows.
    const Case cases[] = {
        {"SELECT a FROM t WHERE b = 1 ORDER BY a", "SELECT a FROM t WHERE (b = 1 ) AND c = 2 ORDER BY a"},
        {"SELECT a FROM t GROUP BY a", "SELECT a FROM t  WHERE c = 2 GROUP BY a"},
        {"SELECT a FROM t", "SELECT a FROM t WHERE c = 2 "},
        {"SELECT a WHERE b = 1", "SELECT a WHERE b = 1 WHERE c = 2 "},
        // keywords inside names, literals, comments and sub-queries
        {"SELECT somewhere_col, fromage FROM t", "SELECT somewhere_col, fromage FROM t WHERE c = 2 "},
        {"SELECT a FROM t WHERE s = 'x ORDER BY y' ORDER BY a",
         "SELECT a FROM t WHERE (s = 'x ORDER BY y' ) AND c = 2 ORDER BY a"},
        {"SELECT \"WHERE\", [group by] FROM t", "SELECT \"WHERE\", [group by] FROM t WHERE c = 2 "},
        {"SELECT a /* WHERE x */ FROM t", "SELECT a /* WHERE x */ FROM t WHERE c = 2 "},
        {"SELECT a#$$ WHERE x $$, 5 #E'\\' ORDER BY ' FROM t",
         "SELECT a#$$ WHERE x $$, 5 #E'\\' ORDER BY ' FROM t WHERE c = 2 ", P},
        {"SELECT a -- x\r FROM t", "SELECT a -- x\r FROM t WHERE c = 2 ", P},
        {"SELECT a FROM t WHERE b IN (SELECT b FROM u WHERE x = 1 GROUP BY b) ORDER BY a",
         "SELECT a FROM t WHERE (b IN (SELECT b FROM u WHERE x = 1 GROUP BY b) ) AND c = 2 ORDER BY a"},
        {"SELECT a FROM t WHERE b = 1 OR d = 2 LIMIT 5",
         "SELECT a FROM t WHERE (b = 1 OR d = 2 ) AND c = 2 LIMIT 5"},
        {"select a from t where(b=1)", "select a from t where ((b=1)) AND c = 2 "},
        // a text ending in WHERE, and line comments at the end
        {"SELECT * FROM t WHERE", "SELECT * FROM t WHERE c = 2 "},
        {"SELECT * FROM t WHERE \n", "SELECT * FROM t WHERE c = 2 "},
        {"SELECT a FROM t -- all", "SELECT a FROM t -- all\n WHERE c = 2 "},
        {"SELECT a FROM t WHERE b = 1 -- one", "SELECT a FROM t WHERE (b = 1 -- one\n) AND c = 2 "},
        // the statement's end, and clauses that follow WHERE
        {"SELECT a FROM t;", "SELECT a FROM t WHERE c = 2 ;"},
        {"SELECT a FROM t WHERE b = ';' ; ", "SELECT a FROM t WHERE (b = ';' ) AND c = 2 ; "},
        {"SELECT a FROM t /* end */ ;\n", "SELECT a FROM t /* end */  WHERE c = 2 ;\n"},
        {"SELECT a FROM t -- end\n;", "SELECT a FROM t -- end\n WHERE c = 2 ;"},
        {"SELECT a FROM t ORDER BY a; -- x", "SELECT a FROM t  WHERE c = 2 ORDER BY a; -- x"},
        {"SELECT a FROM t WHERE b = 1 FOR UPDATE", "SELECT a FROM t WHERE (b = 1 ) AND c = 2 FOR UPDATE"},
        {"SELECT a FROM t FOR NO KEY UPDATE;", "SELECT a FROM t  WHERE c = 2 FOR NO KEY UPDATE;"},
        {"SELECT sum(a) OVER w FROM t WINDOW w AS (ORDER BY a)",
         "SELECT sum(a) OVER w FROM t  WHERE c = 2 WINDOW w AS (ORDER BY a)"},
        // the same words as names
        {"SELECT window, for_x FROM t WHERE window = 1",
         "SELECT window, for_x FROM t WHERE (window = 1) AND c = 2 "},
    };
    for (const Case& c : cases) {
        SQLQuery q(c.sql);
        // The dialect has to be set before the injection: it decides whether $$ and E'...' are
        // read as strings and whether a carriage return ends a line comment, and so which keywords
        // count.
        q.setDialect(c.dialect);
        EXPECT_EQ(q.InjectCondition("c = 2 "), c.result) << c.sql;
    }
}

// A condition selects rows of the result of a compound (every arm, after
// its ORDER BY and LIMIT), and of a name that the select list gives to an
// expression or another column; a WITH stays in front. Other statements
// take it into their WHERE as ever.
TEST(SQLQuery, ConditionsOnTheResult) {
    struct Case {
        const char* sql;
        const char* condition;
        const char* result;
    };
    // What moves a condition to the result is the name it reads. In "SELECT UPPER(d) AS c" the
    // value c of {raw}(e, c, =) is SQL and names the computed column, so the query is wrapped;
    // "t.c = 2" names a column of the table and stays in the WHERE. The raw call appears
    // unexpanded in the expected text, because InjectCondition only places a condition and leaves
    // its macro calls as they are.
    const Case cases[] = {
        {"SELECT a FROM t UNION SELECT a FROM u WHERE z = 1", "c = 2 ",
         "SELECT * FROM (SELECT a FROM t UNION SELECT a FROM u WHERE z = 1) detail_rows WHERE c = 2 "},
        {"SELECT a FROM t UNION ALL SELECT a FROM u ORDER BY 1 LIMIT 5; ", "c = 2 ",
         "SELECT * FROM (SELECT a FROM t UNION ALL SELECT a FROM u ORDER BY 1 LIMIT 5) detail_rows WHERE c = "
         "2 ; "},
        {"SELECT a FROM t EXCEPT SELECT a FROM u -- x", "c = 2 ",
         "SELECT * FROM (SELECT a FROM t EXCEPT SELECT a FROM u -- x\n) detail_rows WHERE c = 2 "},
        {"WITH v(a) AS (SELECT a FROM t UNION SELECT b FROM u), w AS NOT MATERIALIZED (SELECT 1 AS a) "
         "SELECT a FROM v INTERSECT SELECT a FROM w",
         "c = 2 ",
         "WITH v(a) AS (SELECT a FROM t UNION SELECT b FROM u), w AS NOT MATERIALIZED (SELECT 1 AS a) "
         "SELECT * FROM (SELECT a FROM v INTERSECT SELECT a FROM w) detail_rows WHERE c = 2 "},
        {"WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT n AS c FROM r", "c = 2 ",
         "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT * FROM (SELECT n AS c FROM "
         "r) "
         "detail_rows WHERE c = 2 "},
        {"SELECT COALESCE(c, '') AS \"C\", d FROM t WHERE d > 0 GROUP BY 1", "c = 2 ",
         "SELECT * FROM (SELECT COALESCE(c, '') AS \"C\", d FROM t WHERE d > 0 GROUP BY 1) detail_rows WHERE "
         "c = 2 "},
        {"SELECT DISTINCT x.y c FROM t x", "(c IS NULL) ",
         "SELECT * FROM (SELECT DISTINCT x.y c FROM t x) detail_rows WHERE (c IS NULL) "},
        {"SELECT UPPER(d) AS c FROM t", "{raw}(e, c, =) ",
         "SELECT * FROM (SELECT UPPER(d) AS c FROM t) detail_rows WHERE {raw}(e, c, =) "},
        // the WHERE as ever: no compound at the outer level, no name given
        // to anything but its column, a name with its table
        {"WITH v AS (SELECT a FROM t UNION SELECT a FROM u) SELECT a FROM v", "c = 2 ",
         "WITH v AS (SELECT a FROM t UNION SELECT a FROM u) SELECT a FROM v WHERE c = 2 "},
        {"SELECT a FROM t WHERE b IN (SELECT b FROM u UNION SELECT b FROM v)", "c = 2 ",
         "SELECT a FROM t WHERE (b IN (SELECT b FROM u UNION SELECT b FROM v)) AND c = 2 "},
        {"SELECT 'x' AS \"UNION\", [union] FROM t", "c = 2 ",
         "SELECT 'x' AS \"UNION\", [union] FROM t WHERE c = 2 "},
        {"SELECT t.c, c AS c, UPPER(c) AS d, a::text, b - c, c IS NULL FROM t", "c = 2 ",
         "SELECT t.c, c AS c, UPPER(c) AS d, a::text, b - c, c IS NULL FROM t WHERE c = 2 "},
        {"SELECT UPPER(d) AS c FROM t", "t.c = 2 ", "SELECT UPPER(d) AS c FROM t WHERE t.c = 2 "},
    };
    for (const Case& c : cases) {
        SQLQuery q(c.sql);
        EXPECT_EQ(q.InjectCondition(c.condition), c.result) << c.sql;
    }

    // Conditions of one statement on either side, each bound; the
    // parameters' conditions of a compound go on its result, the masters'
    // then join them.
    SQLQuery renamed("SELECT COALESCE(r, '') AS r, q FROM t WHERE q > 0 -- all\n;");
    // This one reads ch, a name the select list does not give, so it belongs in the WHERE of the
    // query; the next one reads r, which the list gives to COALESCE(r, ''), and so belongs on the
    // result. One statement has to take both.
    renamed.addFilter("raw", {"ch", "'x'", "="}, kParameter);
    renamed.addFilter("rawqoted", {"r", "defval", "="}, kParameter);
    // The index counts the pending conditions from 0, so this replaces the "defval" of the
    // rawqoted condition. The raw condition at index 0 could not take a value.
    renamed.setFilterValue(1, "N");
    EXPECT_EQ(renamed.sqlWithFilters(),
              "SELECT * FROM (SELECT COALESCE(r, '') AS r, q FROM t WHERE (q > 0 -- all\n"
              ") AND (ch = 'x') ) detail_rows WHERE (r = :p_sqlquery_param_5) ;");
    // The number is 5 although only one value is bound: the raw call is expanded first and uses up
    // 2, 3 and 4 without entering a parameter.
    EXPECT_EQ(param_texts(renamed), "5=N;");
    // rawqoted's value is a value, no name
    SQLQuery upper("SELECT UPPER(d) AS c FROM t");
    // The same column and value as in the {raw}(e, c, =) row of the table, yet with the opposite
    // outcome: here c is data to be bound, so only e counts as a name and the plain WHERE will do.
    upper.addFilter("rawqoted", {"e", "c", "="}, kParameter);
    EXPECT_EQ(upper.sqlWithFilters(), "SELECT UPPER(d) AS c FROM t WHERE (e = :p_sqlquery_param_2) ");
    SQLQuery compound("SELECT a FROM t UNION ALL SELECT a FROM u ORDER BY a");
    compound.addFilter("raw", {"a", "1", ">"}, kParameter);
    // Writes the first condition into the SQL text and clears the list, so the condition added
    // next has index 0 again. The counter is not reset: the raw call used 2 to 4, and the second
    // condition gets 5.
    compound.applyFilters();
    compound.addFilter("rawqoted", {"a", "defval", "="}, kParameter);
    compound.setFilterValue(0, "2");
    // The text is by now "SELECT * FROM (...) detail_rows WHERE (a > 1) ". The second condition
    // joins that WHERE, with the first in parentheses, instead of wrapping the query once more.
    EXPECT_EQ(compound.sqlWithFilters(),
              "SELECT * FROM (SELECT a FROM t UNION ALL SELECT a FROM u ORDER BY a) "
              "detail_rows WHERE ((a > 1) ) AND (a = :p_sqlquery_param_5) ");
}

// The SQL text with the condition `c` of `scope` put in.
std::string placed(const char* sql, SQLQuery::Scope scope, const Condition& c,
                   vcl::TSqlDialect dialect = vcl::TSqlDialect::Default) {
    // A fresh model for every call, so the generated numbers start over and an expected text can
    // name :p_sqlquery_param_2 whatever ran before it.
    SQLQuery q(sql);
    q.setDialect(dialect);
    c.addTo(q, scope);
    // The expanded text is returned and the model dropped, so a caller that also needs the
    // parameters or the group selections has to build its own SQLQuery.
    return q.sqlWithFilters();
}

// Comments are blanks beside the names a select list gives, as each
// database reads them (PostgreSQL's nest); a condition on the result names
// a column the query quotes as the query writes it, and one of the
// program's own in the WHERE a column the select list qualifies.
TEST(SQLQuery, NamesAreReadAsTheDatabaseReadsThem) {
    constexpr vcl::TSqlDialect P = vcl::TSqlDialect::PostgreSQL;
    struct Case {
        const char* sql;
        SQLQuery::Scope scope;
        Condition condition;
        const char* result;
        vcl::TSqlDialect dialect = vcl::TSqlDialect::Default;
    };
    const Case cases[] = {
        {"SELECT COALESCE(R, '(none)') AS R /* keeps the NULL rows */, C FROM t", kResult, "R = 1",
         "SELECT * FROM (SELECT COALESCE(R, '(none)') AS R /* keeps the NULL rows */, C FROM t) detail_rows "
         "WHERE R = 1 "},
        {"SELECT COALESCE(R, '') AS R -- note\n, C FROM t", kResult, "R = 1",
         "SELECT * FROM (SELECT COALESCE(R, '') AS R -- note\n, C FROM t) detail_rows WHERE R = 1 "},
        {"SELECT C, COALESCE(R, '') AS R -- note", kResult, "R = 1",
         "SELECT * FROM (SELECT C, COALESCE(R, '') AS R -- note\n) detail_rows WHERE R = 1 "},
        {"SELECT COALESCE(R, '') AS /* c */ R FROM t", kResult, "R = 1",
         "SELECT * FROM (SELECT COALESCE(R, '') AS /* c */ R FROM t) detail_rows WHERE R = 1 "},
        {"SELECT COALESCE(R, '') /* c */ R FROM t", kResult, "R = 1",
         "SELECT * FROM (SELECT COALESCE(R, '') /* c */ R FROM t) detail_rows WHERE R = 1 "},
        {"SELECT UPPER(CHANNEL) AS CHANNEL -- upper\nFROM t",
         kParameter,
         {"raw", {"CHANNEL", "'X'", "="}},
         "SELECT * FROM (SELECT UPPER(CHANNEL) AS CHANNEL -- upper\nFROM t) detail_rows WHERE (CHANNEL = "
         "'X') "},
        // a comment that nests only in PostgreSQL
        {"SELECT UPPER(R) AS /* a /* b */ c */ R FROM t", kResult, "R = 1",
         "SELECT * FROM (SELECT UPPER(R) AS /* a /* b */ c */ R FROM t) detail_rows WHERE R = 1 ", P},
        {"SELECT UPPER(R) AS /* a /* b */ c */ R FROM t", kResult, "R = 1",
         "SELECT UPPER(R) AS /* a /* b */ c */ R FROM t WHERE R = 1 "},
        // quoted names on the result, with the master's own call
        {"SELECT region AS \"REGION\" FROM a UNION ALL SELECT region FROM b",
         kResult,
         {"rawqoted", {"REGION", "x", "="}},
         "SELECT * FROM (SELECT region AS \"REGION\" FROM a UNION ALL SELECT region FROM b) detail_rows "
         "WHERE "
         "(\"REGION\" = :p_sqlquery_param_2) ",
         P},
        {"(SELECT region AS \"Region\", n FROM a) UNION (SELECT region, n FROM b)", kParameter,
         "(REGION IS NULL OR N IS NULL)",
         "SELECT * FROM ((SELECT region AS \"Region\", n FROM a) UNION (SELECT region, n FROM b)) "
         "detail_rows "
         "WHERE (\"Region\" IS NULL OR N IS NULL) ",
         P},
        {"WITH s AS (SELECT region AS \"REGION\" FROM a UNION SELECT region FROM b) SELECT * FROM s", kResult,
         "REGION = 1",
         "WITH s AS (SELECT region AS \"REGION\" FROM a UNION SELECT region FROM b) SELECT * FROM s WHERE "
         "\"REGION\" = 1 ",
         P},
        {"SELECT * FROM (SELECT region AS \"REGION\" FROM a UNION SELECT region FROM b) x", kResult,
         "REGION = 1",
         "SELECT * FROM (SELECT region AS \"REGION\" FROM a UNION SELECT region FROM b) x WHERE \"REGION\" = "
         "1 ",
         P},
        // in the WHERE: the column the select list names, as the list writes
        // it for the program's own conditions, and over a join for a
        // parameter, whose field the database would read as another
        {"SELECT o.REGION, r.NAME, \"Amount\" FROM o JOIN r ON r.ID = o.RID", kResult,
         "(REGION IS NULL OR AMOUNT IS NULL)",
         "SELECT o.REGION, r.NAME, \"Amount\" FROM o JOIN r ON r.ID = o.RID WHERE (o.REGION IS NULL OR "
         "\"Amount\" "
         "IS NULL) "},
        {"SELECT o.REGION FROM o JOIN r ON r.ID = o.RID", kParameter, "REGION = 1",
         "SELECT o.REGION FROM o JOIN r ON r.ID = o.RID WHERE o.REGION = 1 "},
        {"SELECT o.REGION FROM o", kParameter, "REGION = 1", "SELECT o.REGION FROM o WHERE REGION = 1 "},
    };
    // The conditions carry no blank of their own here; the one at the end of the expected texts is
    // added when the pending conditions are joined.
    for (const Case& c : cases) EXPECT_EQ(placed(c.sql, c.scope, c.condition, c.dialect), c.result) << c.sql;
}

// A master value and the program's own counts select rows of the result
// wherever a WHERE would change them otherwise; other queries keep their
// text. A parameter goes before GROUP BY, LIMIT and windows, into the query
// in parentheses, also on a name given to an aggregate.
TEST(SQLQuery, ConditionsOfTheProgramSelectRowsOfTheResult) {
    constexpr vcl::TSqlDialect P = vcl::TSqlDialect::PostgreSQL;
    struct Case {
        const char* sql;
        const char* condition;
        const char* parameter; // the text with the condition as a parameter
        bool wrapped;          // whether that of the program's own goes on the result
        vcl::TSqlDialect dialect = vcl::TSqlDialect::Default;
    };
    // Each row is run twice, once per scope. For "SUM(Q) AS Q ... GROUP BY R" with "Q >= 4" the
    // parameter selects the rows that are summed, while the program's condition selects among the
    // finished sums, so the two texts must differ. In the rows marked false a WHERE gives the same
    // rows either way, and both scopes must yield one text. "GROUP BY 1" belongs there because
    // position 1 is R, so the query does group by the column of the condition.
    const Case cases[] = {
        {"SELECT R, A * 100.0 / SUM(A) OVER () AS A FROM t", "R = 1",
         "SELECT R, A * 100.0 / SUM(A) OVER () AS A FROM t WHERE R = 1 ", true},
        {"SELECT R, ROUND(SUM(A) OVER (PARTITION BY C), 2) AS S FROM t", "R = 1",
         "SELECT R, ROUND(SUM(A) OVER (PARTITION BY C), 2) AS S FROM t WHERE R = 1 ", true},
        {"SELECT R, A FROM t ORDER BY A DESC LIMIT 3 OFFSET 1", "R = 1",
         "SELECT R, A FROM t  WHERE R = 1 ORDER BY A DESC LIMIT 3 OFFSET 1", true},
        {"SELECT R, A FROM t OFFSET 1", "R = 1", "SELECT R, A FROM t  WHERE R = 1 OFFSET 1", true, P},
        {"SELECT R, A FROM t FETCH FIRST 3 ROWS ONLY", "R = 1",
         "SELECT R, A FROM t  WHERE R = 1 FETCH FIRST 3 ROWS ONLY", true, P},
        {"SELECT DISTINCT ON (C) R, C FROM t", "R = 1", "SELECT DISTINCT ON (C) R, C FROM t WHERE R = 1 ",
         true, P},
        {"SELECT R, SUM(A) AS A FROM t", "R = 1", "SELECT R, SUM(A) AS A FROM t WHERE R = 1 ", true},
        {"SELECT R, C FROM t HAVING COUNT(*) > 1", "R = 1",
         "SELECT R, C FROM t  WHERE R = 1 HAVING COUNT(*) > 1", true},
        {"SELECT R, SUM(A) AS A FROM t GROUP BY C", "R = 1",
         "SELECT R, SUM(A) AS A FROM t  WHERE R = 1 GROUP BY C", true},
        {"SELECT R, C, SUM(A) AS A FROM t GROUP BY R, C, ROLLUP(D)", "D = 1",
         "SELECT R, C, SUM(A) AS A FROM t  WHERE D = 1 GROUP BY R, C, ROLLUP(D)", true},
        {"SELECT R, SUM(Q) AS Q FROM t GROUP BY R", "Q >= 4",
         "SELECT R, SUM(Q) AS Q FROM t  WHERE Q >= 4 GROUP BY R", true},
        {"SELECT R, COALESCE(SUM(Q), 0) Q FROM t GROUP BY R", "Q >= 4",
         "SELECT R, COALESCE(SUM(Q), 0) Q FROM t  WHERE Q >= 4 GROUP BY R", true},
        {"SELECT TOP 3 R, A FROM t ORDER BY A DESC", "R = 1",
         "SELECT TOP 3 R, A FROM t  WHERE R = 1 ORDER BY A DESC", true},
        {"(SELECT R, A FROM t ORDER BY A DESC LIMIT 3)", "R = 1",
         "(SELECT R, A FROM t  WHERE R = 1 ORDER BY A DESC LIMIT 3)", true, P},
        {"((SELECT UPPER(R) AS R FROM t LIMIT 3)) ORDER BY 1", "R = 1",
         "((SELECT * FROM (SELECT UPPER(R) AS R FROM t LIMIT 3) detail_rows WHERE R = 1 )) ORDER BY 1", true,
         P},
        // a window, a sum of several values, a sub-query: no window or
        // aggregate of its own
        {"SELECT R, MAX(A, B) AS M FROM t", "R = 1", "SELECT R, MAX(A, B) AS M FROM t WHERE R = 1 ", false},
        {"SELECT R, (SELECT MAX(A) FROM u) AS M FROM t", "R = 1",
         "SELECT R, (SELECT MAX(A) FROM u) AS M FROM t WHERE R = 1 ", false},
        {"SELECT R, SUM(Q) AS Q FROM t GROUP BY R, C ORDER BY 2", "(R IS NULL)",
         "SELECT R, SUM(Q) AS Q FROM t  WHERE (R IS NULL) GROUP BY R, C ORDER BY 2", false},
        {"SELECT R, SUM(Q) AS Q FROM t GROUP BY 1", "R = 1",
         "SELECT R, SUM(Q) AS Q FROM t  WHERE R = 1 GROUP BY 1", false},
        {"SELECT DISTINCT R, offset FROM t WHERE offset = 1 ORDER BY R", "R = 1",
         "SELECT DISTINCT R, offset FROM t WHERE (offset = 1 ) AND R = 1 ORDER BY R", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(placed(c.sql, kParameter, c.condition, c.dialect), c.parameter);
        const std::string own = placed(c.sql, kResult, c.condition, c.dialect);
        // When wrapped, the query must stand unchanged inside the parentheses, its ORDER BY and
        // LIMIT included; that is why the expected text can be built from the row itself rather
        // than written out.
        if (c.wrapped)
            EXPECT_EQ(own,
                      std::string("SELECT * FROM (") + c.sql + ") detail_rows WHERE " + c.condition + " ");
        else
            EXPECT_EQ(own, c.parameter);
    }

    // Both at once, the parameter in its place, the master on the result.
    SQLQuery q("(SELECT R, A FROM t ORDER BY A DESC LIMIT 3)");
    q.setDialect(P);
    // C is not in the select list, so this condition would not work on the result; as a parameter
    // it goes inside the parentheses and in front of ORDER BY and LIMIT, and the top three are
    // taken from the rows it leaves.
    q.addFilter("raw", {"C", "'x'", "="}, kParameter);
    q.addFilter("rawqoted", {"R", "defval", "="}, kResult);
    // Index 1 is the rawqoted condition. Its value appears as parameter 5, since the raw call
    // before it uses up 2 to 4.
    q.setFilterValue(1, "N");
    EXPECT_EQ(q.sqlWithFilters(),
              "SELECT * FROM ((SELECT R, A FROM t  WHERE (C = 'x') ORDER BY A DESC LIMIT 3)) "
              "detail_rows WHERE (R = :p_sqlquery_param_5) ");
    // A count that replaces a master's condition keeps its scope.
    q.setFilterCondition(1, "(R IS NULL)", kResult);
    // Looks only for the end of the text, which is enough to show where the condition went: with
    // the scope of a parameter it would stand inside the inner query and not behind detail_rows.
    EXPECT_NE(q.sqlWithFilters().find("detail_rows WHERE (R IS NULL) "), std::string::npos);

    struct Shape {
        const char* sql;
        bool compound;
    };
    // The rows of a common table expression count as those of a compound only when the statement
    // passes them on with a star. "SELECT * FROM s" over a UNION is therefore true, while "SELECT
    // a FROM s" over the same UNION is false, as is a UNION that merely serves an IN.
    for (const Shape& s : std::initializer_list<Shape>{
             {"SELECT a FROM t UNION SELECT a FROM u", true},
             {"(SELECT a FROM t UNION SELECT a FROM u) ORDER BY 1", true},
             {"WITH s AS (SELECT a FROM t EXCEPT SELECT a FROM u) SELECT * FROM s", true},
             {"SELECT * FROM (SELECT a FROM t INTERSECT SELECT a FROM u) x WHERE a > 0", true},
             {"WITH s AS (SELECT a FROM t UNION SELECT a FROM u) SELECT a FROM s", false},
             {"SELECT a FROM t WHERE a IN (SELECT a FROM u UNION SELECT 1)", false},
         }) {
        SQLQuery shaped(s.sql);
        EXPECT_EQ(shaped.compoundResult(), s.compound) << s.sql;
    }
}

// A parameter on what a grouping computes selects the rows grouped where
// the query passes the grouping's rows on as they are, and the groups where
// the name is no column of the tables the query reads; wherever it selects
// groups, the model says so.
TEST(SQLQuery, ParametersOnWhatAGroupingComputes) {
    // The three columns stand for three readings of a name: R is a column the query groups by, Q
    // is both a column of o and the name of its sum, and N names a count that no single column
    // stands behind.
    const std::string g = "SELECT R, SUM(Q) AS Q, COUNT(*) AS N FROM o GROUP BY R";
    // The same query with the condition among the rows that are grouped. The two blanks before
    // WHERE are right: one was there before GROUP BY, the other comes with the inserted WHERE.
    const std::string inG = "SELECT R, SUM(Q) AS Q, COUNT(*) AS N FROM o  WHERE Q >= 4 GROUP BY R";
    struct Case {
        std::string sql, condition, result;
        const char* groups; // the names by which it selects groups, or ""
    };
    // "Q >= 4" moves into the grouping only while the statement hands the grouping's rows on
    // untouched. A WHERE of the outer statement, a join, a computed "Q * 2 AS Q" or a UNION keeps
    // it outside, where Q is the sum, and then the name must be reported. "N >= 2" cannot go
    // inside at all, because N exists only once the groups are counted.
    const Case cases[] = {
        // the rows grouped
        {"WITH g AS (" + g + ") SELECT * FROM g", "Q >= 4", "WITH g AS (" + inG + ") SELECT * FROM g", ""},
        {"WITH g AS (" + g + ") SELECT R, Q FROM g g2 ORDER BY R", "Q >= 4",
         "WITH g AS (" + inG + ") SELECT R, Q FROM g g2 ORDER BY R", ""},
        {"SELECT * FROM (" + g + ") g;", "Q >= 4", "SELECT * FROM (" + inG + ") g;", ""},
        {"WITH a AS (" + g + "), b AS (SELECT * FROM a) SELECT b.* FROM b", "Q >= 4",
         "WITH a AS (" + inG + "), b AS (SELECT * FROM a) SELECT b.* FROM b", ""},
        {"SELECT * FROM (SELECT * FROM (" + g + ") x) y", "Q >= 4",
         "SELECT * FROM (SELECT * FROM (" + inG + ") x) y", ""},
        // any other name as the inner query reads it
        {"WITH g AS (" + g + ") SELECT * FROM g", "R = 1",
         "WITH g AS (SELECT R, SUM(Q) AS Q, COUNT(*) AS N FROM o  WHERE R = 1 GROUP BY R) SELECT * FROM g",
         ""},
        // the groups, said
        {"WITH g AS (" + g + ") SELECT * FROM g", "N >= 2",
         "WITH g AS (" + g + ") SELECT * FROM g WHERE N >= 2 ", "N"},
        {g, "N >= 2", "SELECT * FROM (" + g + ") detail_rows WHERE N >= 2 ", "N"},
        {"SELECT R, SUM(Q) AS T FROM o GROUP BY R", "T >= 4",
         "SELECT * FROM (SELECT R, SUM(Q) AS T FROM o GROUP BY R) detail_rows WHERE T >= 4 ", "T"},
        {"WITH g AS (" + g + ") SELECT * FROM g WHERE R > 0", "Q >= 4",
         "WITH g AS (" + g + ") SELECT * FROM g WHERE (R > 0) AND Q >= 4 ", "Q"},
        {"WITH g AS (" + g + ") SELECT g.*, x.C FROM g JOIN x ON x.R = g.R", "Q >= 4",
         "WITH g AS (" + g + ") SELECT g.*, x.C FROM g JOIN x ON x.R = g.R WHERE Q >= 4 ", "Q"},
        {"WITH g AS (" + g + ") SELECT R, Q * 2 AS Q FROM g", "Q >= 4",
         "WITH g AS (" + g + ") SELECT * FROM (SELECT R, Q * 2 AS Q FROM g) detail_rows WHERE Q >= 4 ", "Q"},
        {g + " UNION ALL " + g, "Q >= 4",
         "SELECT * FROM (" + g + " UNION ALL " + g + ") detail_rows WHERE Q >= 4 ", "Q"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql + " | " + c.condition);
        SQLQuery q(c.sql.c_str());
        q.addFilter(c.condition);
        // Has to come before the two checks below: both the SQL text and groupSelections describe
        // the text this call produces.
        q.applyFilters();
        EXPECT_EQ(q.getSQL(), c.result);
        std::string groups;
        // Joins the reported names into one string. No report leaves it empty, which is what "" in
        // a row expects, so a report too many fails as well as a missing one.
        for (const auto& selection : q.groupSelections()) {
            // The condition is reported without the blank that ends it in the SQL text, so it
            // compares equal to what was added.
            EXPECT_EQ(selection.condition, c.condition);
            for (const std::string& n : selection.names) groups += n;
        }
        EXPECT_EQ(groups, c.groups);
    }
    // The program's own conditions select the result's rows as ever.
    EXPECT_EQ(placed(("WITH g AS (" + g + ") SELECT * FROM g").c_str(), kResult, "Q >= 4"),
              "WITH g AS (" + g + ") SELECT * FROM g WHERE Q >= 4 ");
}

// A condition of the program's own goes into the WHERE only where the
// program can name its column as that WHERE reads it; a quoted name reads
// as its unquoted twin.
TEST(SQLQuery, TheProgramNamesItsColumnAsTheWhereReadsIt) {
    constexpr vcl::TSqlDialect P = vcl::TSqlDialect::PostgreSQL;
    struct Case {
        const char* sql;
        Condition condition;
        const char* result;
        vcl::TSqlDialect dialect = vcl::TSqlDialect::Default;
    };
    // In the first row REGION could come from o.* or from c and the list does not spell it out, so
    // the query is wrapped; NAME is listed as c.NAME and can be written that way in the WHERE. The
    // two PostgreSQL rows over "region AS "REGION"" show why quotes matter: a WHERE cannot see the
    // alias, so the quoted "REGION" is replaced by region, while the unquoted REGION is folded to
    // region by the database and may stay as it is.
    const Case cases[] = {
        {"SELECT o.*, c.NAME FROM t o JOIN c ON c.ID = o.ID",
         {"rawqoted", {"REGION", "x", "="}},
         "SELECT * FROM (SELECT o.*, c.NAME FROM t o JOIN c ON c.ID = o.ID) detail_rows WHERE (REGION = "
         ":p_sqlquery_param_2) "},
        {"SELECT * FROM t o, c WHERE c.ID = o.ID", "(\"REGION\" IS NULL)",
         "SELECT * FROM (SELECT * FROM t o, c WHERE c.ID = o.ID) detail_rows WHERE (\"REGION\" IS NULL) "},
        {"SELECT o.*, c.NAME FROM t o JOIN c ON c.ID = o.ID", "(NAME IS NULL)",
         "SELECT o.*, c.NAME FROM t o JOIN c ON c.ID = o.ID WHERE (c.NAME IS NULL) "},
        {"SELECT s.REGION, r.NAME FROM s LEFT JOIN regions r ON r.REGION = s.REGION", "(\"REGION\" IS NULL)",
         "SELECT s.REGION, r.NAME FROM s LEFT JOIN regions r ON r.REGION = s.REGION WHERE (s.REGION IS "
         "NULL) "},
        {"SELECT s.REGION, r.NAME FROM s LEFT JOIN regions r ON r.REGION = s.REGION",
         {"rawqoted", {"\"Region\"", "x", "="}},
         "SELECT s.REGION, r.NAME FROM s LEFT JOIN regions r ON r.REGION = s.REGION WHERE (s.REGION = "
         ":p_sqlquery_param_2) "},
        {"SELECT region AS \"REGION\", amount FROM t",
         {"rawqoted", {"\"REGION\"", "x", "="}},
         "SELECT region AS \"REGION\", amount FROM t WHERE (region = :p_sqlquery_param_2) ",
         P},
        {"SELECT region AS \"REGION\", amount FROM t",
         {"rawqoted", {"REGION", "x", "="}},
         "SELECT region AS \"REGION\", amount FROM t WHERE (REGION = :p_sqlquery_param_2) ",
         P},
        // a single table: the name as written
        {"SELECT * FROM t", "(\"REGION\" IS NULL)", "SELECT * FROM t WHERE (\"REGION\" IS NULL) "},
    };
    for (const Case& c : cases) EXPECT_EQ(placed(c.sql, kResult, c.condition, c.dialect), c.result) << c.sql;
    // On the result, the quoted name is written as the select list spells it.
    EXPECT_EQ(placed("SELECT region, amount FROM t LIMIT 5", kResult, "(\"REGION\" IS NULL)", P),
              "SELECT * FROM (SELECT region, amount FROM t LIMIT 5) detail_rows WHERE (region IS NULL) ");
}

// A parameter's field and value are SQL taken whole: parentheses, quotes and
// commas inside strings, in either place.
TEST(SQLQuery, ParametersAreSqlTakenWhole) {
    // Two shapes of query, because the conditions take two ways through the code: into the WHERE
    // of the plain SELECT, and onto the wrapped result of the UNION. The arguments have to survive
    // both.
    for (const char* sql : {"SELECT * FROM t", "SELECT * FROM t UNION SELECT * FROM u"}) {
        SQLQuery q(sql);
        q.addFilter("raw", {"UPPER(CHANNEL)", "'(none)'", "="}, kParameter);
        // The comma, the parentheses and the doubled quote all sit inside one string literal. If
        // this argument were split like the text of a macro call without regard to quotes, the
        // comma after (Jr) would end the value.
        q.addFilter("raw", {"N", "'Smith (Jr), it''s'", "<>"}, kParameter);
        q.addFilter("raw", {"Q", "(SELECT 20)", ">="}, kParameter);
        q.applyFilters();
        // The raw macro binds nothing, so no marker may be found in the text; a quote out of
        // balance could make part of a literal read as SQL.
        EXPECT_NO_THROW(q.checkPlaceholders("Query"));
        // A search rather than a comparison, since the text in front of WHERE differs between the
        // plain query and the wrapped UNION while the conditions read the same in both.
        EXPECT_NE(
            q.getSQL().find("WHERE (UPPER(CHANNEL) = '(none)') AND (N <> 'Smith (Jr), it''s') AND (Q >= "
                            "(SELECT 20)) "),
            std::string::npos)
            << q.getSQL();
    }
}

TEST(SQLQuery, JoinFiltersAndApply) {
    SQLQuery q("SELECT a FROM t");
    EXPECT_EQ(q.joinFilters(), "");
    // Without pending conditions nothing is put in, not even an empty WHERE.
    q.applyFilters();
    EXPECT_EQ(q.getSQL(), "SELECT a FROM t");
    q.addFilter("A = 1");
    EXPECT_EQ(q.joinFilters(), "A = 1 ");
    q.addFilter("B = 2");
    EXPECT_EQ(q.joinFilters(), "A = 1 AND B = 2 ");
    EXPECT_EQ(q.filterText(), "A = 1 AND B = 2 ");
    // Producing the text leaves the model as it was: the next line still finds the bare query, and
    // applyFilters afterwards can put the same conditions in a single time.
    EXPECT_EQ(q.sqlWithFilters(), "SELECT a FROM t WHERE A = 1 AND B = 2 ");
    EXPECT_EQ(q.getSQL(), "SELECT a FROM t");
    q.applyFilters();
    EXPECT_EQ(q.getSQL(), "SELECT a FROM t WHERE A = 1 AND B = 2 ");
    // Cleared because the conditions are now part of the text; were they kept, the next
    // applyFilters would add them a second time.
    EXPECT_TRUE(q.getFilters().empty());
}

TEST(SQLQuery, FindsMacroCalls) {
    struct Case {
        const char* text;
        const char* name;
        const char* args; // null: no call
        // The half-open range of the call: from the position of '{' to the position after ')', so
        // that replacing the characters from..to swaps out exactly the call.
        int from, to;
    };
    // Row one, traced: '{' is at 2, a blank and a tab may stand before '(', the arguments lose
    // their outer blanks, and ')' is at 28, which gives 2 and 29. In row two the character 7
    // inside an argument comes back as a comma. That literal is written in two pieces because
    // "\x07b" would be read as one longer hexadecimal escape.
    const Case cases[] = {
        {"x {DAY} \t( d , 2004-01-01,= ) y", "day", "d|2004-01-01|=", 2, 29},
        {"{raw}(a\x07"
         "b,c)",
         "raw", "a,b|c", 0, 12},
        // arguments are SQL taken whole; a call in a literal or a comment is none
        {"{raw}(UPPER(CHANNEL),'(none)',=)", "raw", "UPPER(CHANNEL)|'(none)'|=", 0, 32},
        {"{raw}(N, 'Smith (Jr), it''s' , =) x", "raw", "N|'Smith (Jr), it''s'|=", 0, 33},
        {"{raw}(Q,(SELECT 20),>=)", "raw", "Q|(SELECT 20)|>=", 0, 23},
        {"'{day}(d, 2004-01-01, =)' {day}(e,f,g)", "day", "e|f|g", 26, 38},
        {"-- {day}(a)\n/* {day}(b) */", "day", nullptr, 0, 0},
        {"{day}()", "day", nullptr, 0, 0},
        {"{day}(a", "day", nullptr, 0, 0},
        {"{dayx}(a)", "day", nullptr, 0, 0},
        {"{day} x(a)", "day", nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        // One entry is there beforehand, so the test can tell appending from overwriting.
        std::vector<std::string> args{"kept"};
        int range[2] = {-1, -1};
        const bool found = SQLQuery::ExpandMacros(c.text, c.name, args, range);
        EXPECT_EQ(found, c.args != nullptr) << c.text;
        if (!found) {
            // A failed search must leave the vector alone; only "kept" is in it.
            EXPECT_EQ(args.size(), 1u);
            continue;
        }
        std::string joined;
        // Starts at 1 to step over "kept"; the arguments found are joined with "|" because a comma
        // may be part of one of them.
        for (size_t i = 1; i < args.size(); ++i) joined += (i > 1 ? "|" : "") + args[i];
        EXPECT_EQ(joined, c.args) << c.text;
        EXPECT_EQ(range[0], c.from) << c.text;
        EXPECT_EQ(range[1], c.to) << c.text;
    }
}

TEST(SQLQuery, ParameterNumbering) {
    SQLQuery q("SELECT * FROM t WHERE {day}(d, 2004-02-01, =) AND {DateString}(2004, 1, 31) < e "
               "AND {Day}(d,2004-03-01,<>)");
    // Numbers follow the registry, not the text. DateString comes first and takes 2 to 4 although
    // it stands second; the two day calls then take 5 to 7 and 8 to 10 from left to right. "="
    // becomes a half-open range, from 2004-02-01 up to but not including 2004-02-02, so times
    // within the day match; "<>" is its complement, joined by OR.
    const std::string sql = q.sqlWithFilters();
    EXPECT_EQ(sql, "SELECT * FROM t WHERE ( (d>=:p_sqlquery_param_5) AND (d<:p_sqlquery_param_6) ) AND "
                   ":p_sqlquery_param_2 < e AND ( (d<:p_sqlquery_param_8) OR (d>=:p_sqlquery_param_9) )");
    // Starts at 1 and grows by three for each of the three calls, whether or not a call binds all
    // its numbers: 1 + 3 * 3 = 10. The unused 3, 4, 7 and 10 are therefore missing from the list
    // below.
    EXPECT_EQ(q.getParamCounter(), 10);
    EXPECT_EQ(param_texts(q), "2=2004-01-31;5=2004-02-01;6=2004-02-02;8=2004-03-01;9=2004-03-02;");
    EXPECT_EQ(q.paramListText(), "param list:"
                                 "\n\t@p_sqlquery_param_2 = 2004-01-31"
                                 "\n\t@p_sqlquery_param_5 = 2004-02-01"
                                 "\n\t@p_sqlquery_param_6 = 2004-02-02"
                                 "\n\t@p_sqlquery_param_8 = 2004-03-01"
                                 "\n\t@p_sqlquery_param_9 = 2004-03-02");

    // A copy counts on; the parameters are those of the last text.
    SQLQuery copy = q;
    copy.addFilter("{year}(d, 2004-06-01, =)");
    // The copy still holds the unexpanded text, so its three calls are expanded afresh along with
    // the new year call. The blank at the end of the searched name keeps it from matching 20 and
    // 21. This line has to run before the next two, as it is the one that moves the counter.
    EXPECT_EQ(copy.sqlWithFilters().find(":p_sqlquery_param_2 "), std::string::npos);
    // The copy went on from 10 with four calls of three numbers: 10 + 4 * 3 = 22. The year call
    // takes the last three, 20 to 22, and binds two of them.
    EXPECT_EQ(copy.getParamCounter(), 22);
    EXPECT_EQ(param_texts(copy), "11=2004-01-31;14=2004-02-01;15=2004-02-02;17=2004-03-01;18=2004-03-02;"
                                 "20=2004-01-01;21=2005-01-01;");
    EXPECT_EQ(SQLQuery().paramListText(), "");
}

TEST(SQLQuery, PlaceholdersNothingBindsAreRefused) {
    struct Case {
        const char* sql;
        const char* condition; // a filter applied to it, or null
        const char* unbound;   // the placeholder refused, or null
    };
    // Row five passes because parameter names are compared in any case, and DateString creates
    // number 2. The last row fails although the name carries the generated prefix: what counts is
    // whether the model holds such a parameter. Row six has colons in a string, a quoted name, a
    // cast and comments, none of which is a marker.
    const Case cases[] = {
        {"SELECT * FROM t WHERE r = :M", nullptr, ":M"},
        {"SELECT * FROM t WHERE r = :M", "{raw}(x,1,=)", ":M"},
        {"SELECT * FROM t", "{raw}(r,:Region_1,=)", ":Region_1"},
        {"SELECT * FROM t WHERE d >= {DateString}(2004,1,1)", "{month}(d,2004-02-01,=)", nullptr},
        {"SELECT * FROM t WHERE d < :P_SQLQUERY_PARAM_2 AND {DateString}(2004,1,1) < e", nullptr, nullptr},
        {"SELECT ':M', \":N\", d::date FROM t -- :O\n/* :P */", nullptr, nullptr},
        {"SELECT * FROM t WHERE a = :p_sqlquery_param_7", nullptr, ":p_sqlquery_param_7"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.sql);
        SQLQuery q(k.sql);
        if (k.condition) q.addFilter(k.condition);
        // Needed even in rows without a condition: it expands the macros of the text and fills the
        // parameters that checkPlaceholders compares the markers with.
        q.applyFilters();
        // Reset for each row, or the 300 left by an earlier row would make the check at the end of
        // the loop pass by itself.
        RetCode = 0;
        if (!k.unbound) {
            EXPECT_NO_THROW(q.checkPlaceholders("Query"));
            continue;
        }
        try {
            q.checkPlaceholders("Query");
            // Reached only when no exception came. It records the failure without leaving the
            // test, so RetCode is still checked and the remaining rows still run.
            ADD_FAILURE() << "accepted";
        } catch (const TFException& e) {
            EXPECT_EQ(e.Message(), std::string("Placeholder \"") + k.unbound +
                                       "\" in tag \"SQL\" of \"Query\" is not bound by any parameter, "
                                       "master field or macro");
        }
        EXPECT_EQ(RetCode, 300);
    }
}

TEST(SQLQuery, ApplyFiltersKeepsTheConditionsOnFailure) {
    SQLQuery q("SELECT * FROM t");
    q.addFilter("{day}(d, not a date, =)");
    // The date is read only when the macro is expanded, so addFilter takes the condition and the
    // error appears here, after placing has begun. Neither the text nor the list may have changed
    // by then, so that a caller does not end up with half a condition applied.
    EXPECT_THROW(q.applyFilters(), vcl::EConvertError);
    EXPECT_EQ(q.getFilters().size(), 1u);
    EXPECT_EQ(q.getSQL(), "SELECT * FROM t");
}

TEST(SQLQuery, FilterValuesNeverReachTheText) {
    SQLQuery q("SELECT * FROM t");
    // Written in capitals to show that the macro is looked up in any case; the text checked
    // further down has the registry's spelling, rawqoted.
    q.addFilter("RAWQOTED", {"F", "old", "="}, kParameter);
    // The fourth argument is there to be dropped: once a value is set, only column, value and
    // operator remain, as the text of condition 1 shows.
    q.addFilter("month", {"d", "2000-01-01", "=", "more"}, kParameter);
    q.addFilter("x = 1");
    // A value that would close the string and the parenthesis if it were pasted into the SQL. The
    // checks below expect it whole, as a bound value or as a literal with its quotes doubled.
    q.setFilterValue(0, "x') OR ('1'='1");
    q.setFilterValue(1, vcl::Variant::FromDate(vcl::EncodeDate(2004, 2, 10)));
    // Condition 2 was added as a text and so has no second argument for a value to replace; it
    // must be refused and its text left alone.
    EXPECT_THROW(q.setFilterValue(2, "ignored"), std::invalid_argument);
    // Still shows "old": the value set is kept beside the arguments and takes the place of the
    // second one only at expansion.
    EXPECT_EQ(q.getFilters()[0].text, "{rawqoted}(F,old,=)");
    EXPECT_EQ(q.getFilters()[1].text, "{month}(d,2000-01-01,=)");
    EXPECT_EQ(q.getFilters()[2].text, "x = 1");

    // The month macro comes before rawqoted in the registry, so it takes 2 to 4 and the first
    // condition gets 5, although it stands first in the text. The date 2004-02-10 is widened to
    // its month, from 2004-02-01 up to but not including 2004-03-01.
    EXPECT_EQ(q.sqlWithFilters(), "SELECT * FROM t WHERE (F = :p_sqlquery_param_5) AND "
                                  "( (d>=:p_sqlquery_param_2) AND (d<:p_sqlquery_param_3) ) AND x = 1 ");
    EXPECT_EQ(param_texts(q), "2=2004-02-01;3=2004-03-01;5=x') OR ('1'='1;");
    EXPECT_EQ(q.filterText(),
              "(F = 'x'') OR (''1''=''1') AND ( (d>='2004-02-01') AND (d<'2004-03-01') ) AND x = 1 ");

    // A new value replaces the old; a value holding a call, a comma or ')'
    // stays one value and is not expanded.
    q.setFilterValue(0, "{raw}(1, 1, =), a)");
    EXPECT_EQ(q.filterText().substr(0, 28), "(F = '{raw}(1, 1, =), a)') A");
    const FilterCondition fc = q.filterCondition();
    // Number 11 shows what counts: sqlWithFilters moved the counter to 7, the calls of filterText
    // wrote literals and used no numbers, and this expansion gives 8 to 10 to month and 11 to
    // rawqoted.
    EXPECT_EQ(fc.text.substr(0, 31), "(F = :p_sqlquery_param_11) AND ");
    EXPECT_EQ(fc.values.at(":p_sqlquery_param_11").AsString(), "{raw}(1, 1, =), a)");
    EXPECT_EQ(fc.values.at(":p_sqlquery_param_8").VarType(), vcl::varDate);

    // Several values: one comparison each, joined by OR, each value bound.
    q.setFilterValues(0, {vcl::Variant(" a'"), vcl::Variant("a "), vcl::Variant()});
    // An Empty value becomes NULL and still gets its comparison. "F = NULL" is true for no row, so
    // it adds nothing to the OR, yet the number of comparisons stays equal to the number of
    // values.
    EXPECT_EQ(q.filterText().substr(0, 47), "((F = ' a''') OR (F = 'a ') OR (F = NULL)) AND ");
    const std::string sql = q.sqlWithFilters();
    // One expansion per value, so the numbers go up in threes: month takes 14 to 16, then the
    // values get 17, 20 and 23.
    EXPECT_EQ(sql.substr(0, 121),
              "SELECT * FROM t WHERE ((F = :p_sqlquery_param_17) OR (F = :p_sqlquery_param_20) OR "
              "(F = :p_sqlquery_param_23)) AND ( (d>=");
    // The blanks around the values must survive, since " a'" and "a " stand for different
    // spellings of a key in the data.
    EXPECT_EQ(q.getParams().at(":p_sqlquery_param_17").value.AsString(), " a'");
    EXPECT_EQ(q.getParams().at(":p_sqlquery_param_20").value.AsString(), "a ");
    EXPECT_TRUE(q.getParams().at(":p_sqlquery_param_23").value.IsNull());

    // Values from the data are written as literals that read back to them.
    q.setFilterValues(0, {vcl::Variant(0.1 + 0.2),
                          vcl::Variant::FromDate(vcl::EncodeDateTime(1899, 12, 29, 6, 0, 0, 250))});
    // 0.1 + 0.2 needs 17 significant digits to read back as the same double; "0.3" would be
    // another number. The date lies before 1899-12-30, day zero of TDateTime, and has
    // milliseconds, two things that a plain date format would lose or turn round.
    EXPECT_EQ(q.filterText().substr(0, 69),
              "((F = '0.30000000000000004') OR (F = '1899-12-29 06:00:00.250')) AND ");
}

TEST(SQLQuery, RawRefusesValuesFromTheData) {
    SQLQuery q("SELECT * FROM t");
    q.addFilter("raw", {"Region", "'North'", "="}, kParameter);
    // As long as no value is set, the second argument is the rule file's own SQL, and raw writes
    // it as it stands.
    EXPECT_EQ(q.sqlWithFilters(), "SELECT * FROM t WHERE (Region = 'North') ");
    // Setting the value succeeds, since the condition is one of its parts; the refusal comes at
    // expansion, with parameters as well as with literals.
    q.setFilterValue(0, "'South' OR 1=1");
    RetCode = 0;
    EXPECT_THROW(q.sqlWithFilters(), vcl::Exception);
    EXPECT_THROW(q.filterText(), vcl::Exception);
    // Covers both throwing calls together, as RetCode was reset only once before them.
    EXPECT_EQ(RetCode, 500);
    EXPECT_THROW(q.setFilterValue(1, "x"), std::out_of_range);
}

// A text that is a single call stays a text: its call is expanded where
// the text is, but it takes no value, nor does the program's NULL test.
TEST(SQLQuery, ATextConditionTakesNoValue) {
    SQLQuery q("SELECT * FROM t");
    q.addFilter(" {rawqoted}(R, North, =) ");
    q.addFilter("rawqoted", {"C", "defval", "="}, kResult);
    // Turns the rawqoted condition into a NULL test, which has no macro and no value argument any
    // more. That is why setting values on index 1 is refused below, although it would have worked
    // before this line.
    q.setNullCondition(1, {"C"});
    EXPECT_THROW(q.setFilterValue(0, "South"), std::invalid_argument);
    EXPECT_THROW(q.setFilterValues(1, {vcl::Variant("x")}), std::invalid_argument);
    EXPECT_EQ(q.getFilters()[0].text, " {rawqoted}(R, North, =) ");
    // The text keeps its own blanks, hence the double ones: "WHERE " is followed by " (R = ...) ",
    // and the joining blank comes after that. Its macro call is still expanded, and North is
    // bound.
    EXPECT_EQ(q.sqlWithFilters(), "SELECT * FROM t WHERE  (R = :p_sqlquery_param_2)  AND (C IS NULL) ");
    EXPECT_EQ(param_texts(q), "2=North;");
}

TEST(SQLQuery, BindsEveryParameterTyped) {
    SQLQuery q("SELECT * FROM t");
    q.addFilter("{day}(d, 2004-02-01, =)");
    q.addFilter("{rawqoted}(r, North, =)");
    // The text is not needed here. The call is made for its side effect: it fills the model's
    // parameters, and without it bindParams would have nothing to bind.
    q.sqlWithFilters();

    vcl::TParams params;
    // Put in beforehand without a type, as a dataset may already hold it. Binding has to reuse
    // this entry and give it a type, not add a second one of the same name.
    params.CreateParam(vcl::ftUnknown, "p_sqlquery_param_2", vcl::ptInput);
    q.bindParams(&params);
    // Three and not four: 2 and 3 bound the day, 5 is the region, and number 2 was there already.
    // An ASSERT, because the lines below go by position and name and would make no sense with
    // another count.
    ASSERT_EQ(params.Count(), 3);
    EXPECT_EQ(params.Items(0)->DataType(), vcl::ftDateTime);
    EXPECT_DOUBLE_EQ(params.Items(0)->AsDateTime(), vcl::EncodeDate(2004, 2, 1));
    // The upper bound goes in as a date value, not as the text "2004-02-02", so that the database
    // compares it as a point in time.
    EXPECT_EQ(params.ParamByName("p_sqlquery_param_3")->Value().VarType(), vcl::varDate);
    EXPECT_EQ(params.ParamByName("p_sqlquery_param_5")->AsString(), "North");

    vcl::TParameters parameters;
    q.bindParams(&parameters);
    ASSERT_EQ(parameters.Count(), 3);
    EXPECT_EQ(parameters.ParamByName("p_sqlquery_param_2")->DataType(), vcl::ftDateTime);
    EXPECT_EQ(parameters.ParamByName("p_sqlquery_param_2")->Direction(), vcl::pdInput);
    EXPECT_EQ(parameters.ParamByName("p_sqlquery_param_3")->Value().VarType(), vcl::varDate);
    EXPECT_EQ(parameters.ParamByName("p_sqlquery_param_5")->Value().AsString(), "North");

    vcl::TOwned<vcl::TOracleDataSet> ds(vcl::Create<vcl::TOracleDataSet>(nullptr));
    // A variable left over from an earlier statement. The Oracle overload clears the variables
    // before it declares its own, so this one must be gone afterwards.
    ds->DeclareVariable("old", vcl::otString);
    q.bindParams(ds.get());
    ASSERT_EQ(ds->VariableCount(), 3);
    EXPECT_EQ(ds->VariableIndex("old"), -1);
    // The expected types are the numbers the model's own table holds for the field types of the
    // two parameters, not values of vcl::ftDateTime and its like.
    EXPECT_EQ(ds->VariableType(ds->VariableIndex("p_sqlquery_param_2")), 187);
    EXPECT_EQ(ds->VariableType(ds->VariableIndex("p_sqlquery_param_5")), 5);
    EXPECT_EQ(ds->GetVariable("p_sqlquery_param_3").VarType(), vcl::varDate);

    const auto& types = q.getOracleTypes();
    EXPECT_EQ(types.at(vcl::ftLargeint), 8);
    EXPECT_EQ(types.at(vcl::ftBCD), 3);
    EXPECT_EQ(types.at(vcl::ftOraClob), 112);
    // Field types without an entry are added with 0 when one is bound; ftBytes was not among the
    // parameters above, so it must still be missing.
    EXPECT_EQ(types.count(vcl::ftBytes), 0u);
}

TEST(SQLQuery, HelperTexts) {
    // The replacement contains the searched text, so the search has to go on behind what was
    // inserted; scanning it again would not come to an end. Three commas become six.
    EXPECT_EQ(replaceAll("a,b,,c", ",", ",,"), "a,,b,,,,c");
    // The comma is swapped for the character 7, which lets an argument hold a comma that does not
    // separate; unescapeCommas reverses it. The literal is split so that the b is not read as part
    // of the hexadecimal escape.
    EXPECT_EQ(escapeCommas("a,b"), "a\x07"
                                   "b");
    EXPECT_EQ(unescapeCommas("a\x07"
                             "b"),
              "a,b");
}

} // namespace

// Shapes of a query that its database reads otherwise than a first look:
// a comment that never closes, column lists, "offset" as a name, statements
// without a WHERE, a quoted name of the program's own on PostgreSQL.
TEST(SQLQuery, ShapesAsTheirDatabaseReadsThem) {
    constexpr vcl::TSqlDialect D = vcl::TSqlDialect::Default, P = vcl::TSqlDialect::PostgreSQL;
    // The sum has no name of its own here, so in the rows below only a column list can say what it
    // is called.
    const std::string g = "SELECT R, SUM(Q) FROM o GROUP BY R";
    struct Case {
        vcl::TSqlDialect dialect;
        std::string sql;
        SQLQuery::Scope scope;
        const char* condition;
        std::string result;
    };
    // An unclosed comment runs to the end of the text, so the condition has to go in front of it.
    // Column lists are matched by position: with g(R, Q) the second item is SUM(Q) and is called Q
    // like the column it sums, so the condition moves inside. With g(R, T) or g(X, Q), T and X are
    // names the inner query cannot read, and the condition stays in the outer WHERE.
    const Case cases[] = {
        {D, "SELECT a FROM t /* the end", kParameter, "c = 2", "SELECT a FROM t  WHERE c = 2 /* the end"},
        {D, "SELECT a FROM t WHERE b = 1 /* the end", kResult, "c = 2",
         "SELECT a FROM t WHERE (b = 1 ) AND c = 2 /* the end"},
        {D, "SELECT a FROM t WHERE b = 1 -- c\n/* the end", kParameter, "c = 2",
         "SELECT a FROM t WHERE (b = 1 -- c\n) AND c = 2 /* the end"},
        // a column list names the items in order
        {D, "WITH g(R, Q) AS (" + g + ") SELECT * FROM g", kParameter, "Q >= 4",
         "WITH g(R, Q) AS (SELECT R, SUM(Q) FROM o  WHERE Q >= 4 GROUP BY R) SELECT * FROM g"},
        {P, "SELECT * FROM (" + g + ") AS g(r, q)", kParameter, "Q >= 4",
         "SELECT * FROM (SELECT R, SUM(Q) FROM o  WHERE Q >= 4 GROUP BY R) AS g(r, q)"},
        {D, "WITH g(R, T) AS (" + g + ") SELECT * FROM g", kParameter, "T >= 4",
         "WITH g(R, T) AS (" + g + ") SELECT * FROM g WHERE T >= 4 "},
        {D, "WITH g(X, Q) AS (" + g + ") SELECT * FROM g", kParameter, "X = 1",
         "WITH g(X, Q) AS (" + g + ") SELECT * FROM g WHERE X = 1 "},
        {D, "WITH g(X) AS (SELECT * FROM o) SELECT * FROM g", kParameter, "X = 1",
         "WITH g(X) AS (SELECT * FROM o) SELECT * FROM g WHERE X = 1 "},
        // "offset" names a column but after LIMIT or ORDER BY
        {D, "SELECT a FROM t WHERE a > 1 AND offset IN (2, 3)", kParameter, "c = 2",
         "SELECT a FROM t WHERE (a > 1 AND offset IN (2, 3)) AND c = 2 "},
        {D, "SELECT offset.* FROM w AS offset WHERE offset.a > 1", kParameter, "c = 2",
         "SELECT offset.* FROM w AS offset WHERE (offset.a > 1) AND c = 2 "},
        {D, "SELECT a FROM t LIMIT 5 OFFSET 2", kParameter, "c = 2",
         "SELECT a FROM t  WHERE c = 2 LIMIT 5 OFFSET 2"},
        {D, "SELECT a FROM t OFFSET 2 ROWS", kParameter, "c = 2",
         "SELECT a FROM t  WHERE c = 2 OFFSET 2 ROWS"},
        // no WHERE of its own
        {P, "TABLE v24", kResult, "c = 2", "SELECT * FROM (TABLE v24) detail_rows WHERE c = 2 "},
        {P, "()", kParameter, "c = 2", "SELECT * FROM (()) detail_rows WHERE c = 2 "},
        {P, "VALUES (1, 2);", kParameter, "column1 = 2",
         "SELECT * FROM (VALUES (1, 2)) detail_rows WHERE column1 = 2 ;"},
        // the program's own quoted name where no select list names it, and
        // no run has told the result's names: as written
        {P, "SELECT o.*, c.name FROM t o JOIN c ON c.ch = o.ch", kResult, "(\"REGION\" IS NULL)",
         "SELECT * FROM (SELECT o.*, c.name FROM t o JOIN c ON c.ch = o.ch) detail_rows WHERE (\"REGION\" IS "
         "NULL) "},
        {P, "SELECT * FROM t", kResult, "(\"REGION\" IS NULL OR \"Order Date\" IS NULL)",
         "SELECT * FROM t WHERE (\"REGION\" IS NULL OR \"Order Date\" IS NULL) "},
        {P, "SELECT * FROM t", kParameter, "\"REGION\" IS NULL", "SELECT * FROM t WHERE \"REGION\" IS NULL "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(placed(c.sql.c_str(), c.scope, c.condition, c.dialect), c.result) << c.sql;

    // A parameter under a query that passes on a quoted grouping reads the
    // names the grouping reads.
    const std::string quoted =
        "WITH g AS (SELECT channel AS \"CHANNEL\", SUM(quantity) AS \"QUANTITY\" FROM t GROUP BY channel) "
        "SELECT * FROM g";
    // Unquoted, CHANNEL is folded to channel, a column that the WHERE inside the grouping can
    // read. On the outside only the quoted "CHANNEL" exists, so the same spelling would not do
    // there.
    EXPECT_EQ(
        placed(quoted.c_str(), kParameter, {"raw", {"CHANNEL", "'Laden'", "="}}, P),
        "WITH g AS (SELECT channel AS \"CHANNEL\", SUM(quantity) AS \"QUANTITY\" FROM t  WHERE (CHANNEL = "
        "'Laden') GROUP BY channel) SELECT * FROM g");

    // Past the nesting the program follows, a parameter may select groups.
    std::string chain = "WITH c0 AS (" + g + ")";
    // Builds c1 to c33, each passing on the rows of the one before, so the grouping in c0 lies 33
    // steps below the expression the statement reads.
    for (int i = 1; i <= 33; ++i)
        chain += ", c" + std::to_string(i) + " AS (SELECT * FROM c" + std::to_string(i - 1) + ")";
    chain += " SELECT * FROM c33";
    SQLQuery deep(chain.c_str());
    deep.addFilter("Q >= 4");
    deep.applyFilters();
    // An ASSERT, since the next lines use the first entry; the text is printed on failure because
    // the chain is built by the loop and stands nowhere in the source.
    ASSERT_EQ(deep.groupSelections().size(), 1u) << deep.getSQL();
    EXPECT_TRUE(deep.groupSelections()[0].unknown);
    EXPECT_EQ(deep.groupSelections()[0].names, std::vector<std::string>{"Q"});
}

// A parameter's condition is built from its parts: no value is read back
// from a text the program wrote, whatever it holds.
TEST(SQLQuery, ConditionsOfTheirParts) {
    SQLQuery q("SELECT * FROM t");
    // The value holds a comma between its elements. As it is passed as an argument of its own and
    // not cut out of a text, the comma cannot split it.
    q.addFilter("raw", {"TAGS", "ARRAY['a','b']", "@>"}, kParameter);
    // The value ends in a line comment, which would swallow the closing parenthesis. The expected
    // text has a newline before that parenthesis for this reason.
    q.addFilter("raw", {"C", "'x' -- the shop", "="}, kParameter);
    q.addFilter("rawqoted", {"R", "defval", "="}, kResult);
    q.setFilterValue(2, "a,b)");
    q.applyFilters();
    EXPECT_EQ(q.getSQL(),
              "SELECT * FROM t WHERE (TAGS @> ARRAY['a','b']) AND (C = 'x' -- the shop\n) AND (R = "
              ":p_sqlquery_param_8) ");
    // Number 8, because the two raw calls used up 2 to 4 and 5 to 7. The value arrives whole, with
    // the comma and the parenthesis that would end an argument in a macro call's text.
    EXPECT_EQ(param_texts(q), "8=a,b);");
    // An unknown macro is refused as soon as the condition is added, so a wrong name does not wait
    // until the text is expanded.
    EXPECT_THROW(SQLQuery().addFilter("nomacro", {"a", "b", "c"}, kParameter), std::invalid_argument);
}
