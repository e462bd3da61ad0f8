#include "platform/data/sql_lexer.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace vcl;

namespace {

// The tokens of a text, one letter each: b blank, - line comment, / block
// comment, w word, 9 number, n quoted name, ' literal, : parameter, ( ) , ;
// . as themselves, x other.
std::string kinds(const std::string& sql, TSqlDialect dialect) {
    static const char letters[] = "b-/w9n':(),;.x";
    std::string out;
    size_t at = 0;
    for (const TSqlToken& t : SqlTokens(sql, dialect)) {
        EXPECT_EQ(t.Begin, at) << sql; // nothing falls between two tokens
        EXPECT_GT(t.End, t.Begin) << sql;
        at = t.End;
        out += letters[static_cast<int>(t.Kind)];
    }
    EXPECT_EQ(at, sql.size()) << sql;
    return out;
}

} // namespace

TEST(SqlLexer, ReadsTheTokensEachDatabaseReads) {
    constexpr TSqlDialect D = TSqlDialect::Default, P = TSqlDialect::PostgreSQL;
    const struct {
        TSqlDialect dialect;
        const char* sql;
        const char* kinds;
    } cases[] = {
        {D, "SELECT a.b, 'x''y' FROM t;", "wbw.w,b'bwbw;"},
        {D, "[a b]`c``d`\"e\"\"f\"", "nnn"},
        {P, "[a]", "xwx"},
        {D, "x::int + :p_1 -- c?\n/* d */", "wxwbxb:b-b/"},
        {D, "/* a /* b */ c */", "/bwbxx"},
        {P, "/* a /* b */ c */", "/"},
        {P, "E'\\'' $q$ ' $q$ $1 a$q$", "'b'bx9bw"},
        {D, "E'\\''", "w'"},
        {P, "-- x\r:y", "-b:"},
        {D, "-- x\r:y", "-"},
        {D, "5e3 'open", "9b'"},
        {P, "5e3", "9w"},
        {D, "{raw}(a,'(',=)", "xwx(w,',x)"},
    };
    for (const auto& c : cases) EXPECT_EQ(kinds(c.sql, c.dialect), c.kinds) << c.sql;

    // A part of a text: no token reaches past its end, a word's and a
    // quote's alike.
    for (const auto& [s, kind] :
         {std::pair<std::string, TSqlTokenKind>{"SELECT abcdef FROM t", TSqlTokenKind::Word},
          {"SELECT 'abc' FROM t", TSqlTokenKind::Literal}}) {
        const std::vector<TSqlToken> part = SqlTokens(s, D, 7, 10);
        ASSERT_EQ(part.size(), 1u) << s;
        EXPECT_EQ(part[0].Kind, kind) << s;
        EXPECT_EQ(part[0].End, 10u) << s;
    }

    const std::vector<TSqlToken> names = SqlTokens("\"a\"\"b\" [c]]", D);
    EXPECT_EQ(SqlQuotedNameText("\"a\"\"b\" [c]]", names[0]), "a\"b");
    EXPECT_EQ(SqlQuotedNameText("\"a\"\"b\" [c]]", names[2]), "c");
}

TEST(SqlLexer, MarkersOutsideQuotesAndCommentsBecomePlaceholders) {
    struct Case {
        const char* sql;
        const char* text;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"select * from t where a = :A and b = :b2", "select * from t where a = ? and b = ?", {"A", "b2"}},
        {"select ':no', \":no\" from t where x = :p_sqlquery_param_1",
         "select ':no', \":no\" from t where x = ?",
         {"p_sqlquery_param_1"}},
        {"select 'it''s :no' -- :no\n, x::int /* :no */ from t where y=:y",
         "select 'it''s :no' -- :no\n, x::int /* :no */ from t where y=?",
         {"y"}},
        {"select :a + :a, ':' || : from t", "select ? + ?, ':' || : from t", {"a", "a"}},
        {"select 'unterminated :x", "select 'unterminated :x", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names;
        EXPECT_EQ(ParseSqlParams(c.sql, names), c.text) << c.sql;
        EXPECT_EQ(names, c.names) << c.sql;
    }
}

// Literals, quoted names and comments as each database reads them: no
// marker inside one, nothing of one changed. The same text may read
// differently in the other dialect.
TEST(SqlLexer, EachDialectReadsItsOwnQuotesAndComments) {
    constexpr TSqlDialect D = TSqlDialect::Default, P = TSqlDialect::PostgreSQL;
    struct Case {
        TSqlDialect dialect;
        const char* sql;
        const char* text;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {D,
         "select [a:b], `c:d`, `e``:f` from t where x = :x",
         "select [a:b], `c:d`, `e``:f` from t where x = ?",
         {"x"}},
        {D, "select a[']'] from t where b = :y", "select a[']'] from t where b = :y", {}},
        {P, "select a[']'] from t where b = :y", "select a[']'] from t where b = ?", {"y"}},
        {P, "select E'it\\'s :x', e'\\\\', :y", "select E'it\\'s :x', e'\\\\', ?", {"y"}},
        {D, "select E'it\\'s :x', :y", "select E'it\\'s ?', :y", {"x"}},
        {P, "select 'a\\', :y, NAME'x :z'", "select 'a\\', ?, NAME'x :z'", {"y"}},
        // an E that ends a word starts no escape string, though a literal
        // follows it directly: the keyword ESCAPE, then '\', then the marker
        {P,
         "select a from t where a like :p escape'\\' and b = :y",
         "select a from t where a like ? escape'\\' and b = ?",
         {"p", "y"}},
        {P,
         "select $$it's :x$$, $q$ $$ :x $q$, $Q_1$:x$Q_1$ || :y",
         "select $$it's :x$$, $q$ $$ :x $q$, $Q_1$:x$Q_1$ || ?",
         {"y"}},
        {P, "select a$q$ :x $q$ :y", "select a$q$ ? $q$ :y", {"x"}},
        {P, "select $q$ a $q$b$$ :x", "select $q$ a $q$b$$ ?", {"x"}},
        {P,
         "select 5 #$$3 :x$$, 5$$:x$$, $1$$:x$$, $$a$$$$:x$$ || :y",
         "select 5 #$$3 :x$$, 5$$:x$$, $1$$:x$$, $$a$$$$:x$$ || ?",
         {"y"}},
        {P, "select 5 #E'3 :x', 5E'\\' :x', x5E'\\' :y", "select 5 #E'3 :x', 5E'\\' :x', x5E'\\' ?", {"y"}},
        {P, "select 1 -- :x\r+ :y -- :x\n", "select 1 -- :x\r+ ? -- :x\n", {"y"}},
        {D, "select 1 -- :x\r+ :y\n+ :z", "select 1 -- :x\r+ :y\n+ ?", {"z"}},
        {P, "select $1, :y, $q$ :x", "select $1, ?, $q$ :x", {"y"}},
        {P, "select 1 /* a /* b */ :x */ + :y", "select 1 /* a /* b */ :x */ + ?", {"y"}},
        {D, "select 1 /* a /* b */ :x */ + :y", "select 1 /* a /* b */ ? */ + ?", {"x", "y"}},
        {P, "select 1 /* /* :x */", "select 1 /* /* :x */", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names;
        EXPECT_EQ(ParseSqlParams(c.sql, names, c.dialect), c.text) << c.sql;
        EXPECT_EQ(names, c.names) << c.sql;
    }
}

// A driver that reads no comments reads the text it is given as the
// database reads the query: a quote or '?' in a comment is neither, and a
// comment after the last ';' no statement. Hints keep their text.
TEST(SqlLexer, ADriverGetsCommentsAsBlanks) {
    const struct {
        TSqlDialect dialect;
        const char* sql;
        std::string text;
        std::vector<std::string> names;
    } cases[] = {
        {TSqlDialect::Default,
         "SELECT a FROM t -- the shop's table\nWHERE b = :b",
         "SELECT a FROM t                    \nWHERE b = ?",
         {"b"}},
        {TSqlDialect::Default,
         "SELECT a /* in 5\" boxes */ FROM t -- which channel?",
         "SELECT a " + std::string(17, ' ') + " FROM t " + std::string(17, ' '),
         {}},
        {TSqlDialect::Default, "SELECT a FROM t; -- note", "SELECT a FROM t;        ", {}},
        {TSqlDialect::Default,
         "SELECT /*+ INDEX(t) */ /*! 1 */ a, '--:x' FROM t",
         "SELECT /*+ INDEX(t) */ /*! 1 */ a, '--:x' FROM t",
         {}},
        {TSqlDialect::PostgreSQL,
         "SELECT 1 /* a /* :x */ ' */ + :y",
         "SELECT 1                    + ?",
         {"y"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> names{"old"};
        EXPECT_EQ(SqlDriverText(c.sql, names, c.dialect), c.text) << c.sql;
        EXPECT_EQ(names, c.names) << c.sql;
    }
}

// Each reader gets the text as its database reads the query: SQLite acts on
// no comment, so its driver finds no quote, marker or statement in a hint;
// SQLite's driver reads a bracketed or backtick name that holds more than
// letters, digits and blanks as a name only in double quotes; PostgreSQL's
// knows its escape strings by an upper-case E.
TEST(SqlLexer, EachReaderGetsTheTextItsDatabaseReads) {
    using R = TSqlReader;
    const struct {
        R reader;
        const char* sql;
        std::string text;
        std::vector<std::string> names;
    } cases[] = {
        {R::SQLiteDriver,
         "SELECT a /*+ the shop's amount? */ FROM t WHERE b = :b",
         "SELECT a " + std::string(std::strlen("/*+ the shop's amount? */"), ' ') + " FROM t WHERE b = ?",
         {"b"}},
        {R::SQLiteLibrary, "SELECT 1; /*+ done; */", "SELECT 1;" + std::string(13, ' '), {}},
        {R::SQLiteDriver,
         "SELECT [big order?], `x;y`, [a\"b], [Amount], [a b] FROM [Bob's sales] WHERE c = :c",
         "SELECT \"big order?\", \"x;y\", \"a\"\"b\", [Amount], [a b] FROM \"Bob's sales\" WHERE c = ?",
         {"c"}},
        {R::SQLiteLibrary,
         "SELECT [big order?] FROM [Bob's sales]",
         "SELECT [big order?] FROM [Bob's sales]",
         {}},
        {R::PostgreSQLDriver,
         "SELECT 1 /*+ SeqScan(t) */ /*! 2 */ WHERE c <> e'it\\'s' AND d = :d",
         "SELECT 1 /*+ SeqScan(t) */          WHERE c <> E'it\\'s' AND d = ?",
         {"d"}},
        {R::OtherDriver,
         "SELECT /*+ INDEX(t) */ /*! 1 */ a FROM t",
         "SELECT /*+ INDEX(t) */ /*! 1 */ a FROM t",
         {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> names{"old"};
        EXPECT_EQ(SqlDriverText(c.sql, names, c.reader), c.text) << c.sql;
        EXPECT_EQ(names, c.names) << c.sql;
    }
}

// A text that ends inside a quote or comment: which token, and whether the
// database refuses it.
TEST(SqlLexer, TellsWhatTheTextEndsInside) {
    constexpr TSqlDialect D = TSqlDialect::Default, P = TSqlDialect::PostgreSQL;
    const struct {
        TSqlDialect dialect;
        std::string sql;
        std::string what; // empty: every quote and comment closes
        bool refused;
    } cases[] = {
        {D, "SELECT 1 /* the end", "the comment \"/* the end\"", false},
        {P, "SELECT 1 /* a /* b */ the end", "the comment \"/* a /* b */ the end\"", true},
        {D, "SELECT 1 /* a /* b */ the end", "", false},
        {D, "SELECT 'it''s", "the text \"'it''s\"", true},
        {P, "SELECT E'it\\'s", "the text \"E'it\\'s\"", true},
        {D, "SELECT [a b", "the quoted name \"[a b\"", true},
        {P, "SELECT $q$ x $q", "the text \"$q$ x $q\"", true},
        {D, "SELECT 1 -- the end", "", false},
        {D, "SELECT 1 /* " + std::string(50, 'x'), "the comment \"/* " + std::string(37, 'x') + "...\"",
         false},
    };
    for (const auto& c : cases) {
        TSqlToken t;
        const bool open = SqlUnclosedEnd(c.sql, c.dialect, t);
        EXPECT_EQ(open, !c.what.empty()) << c.sql;
        if (!open) continue;
        EXPECT_EQ(SqlUnclosedText(c.sql, t), c.what);
        EXPECT_EQ(SqlRefusesUnclosed(c.dialect, t), c.refused) << c.sql;
    }
}

// Which names a database reads as one: PostgreSQL folds an unquoted name to
// lower case and keeps a quoted one; another compares them without case.
// A name written for the database reads as that very name.
TEST(SqlLexer, NamesAsTheirDatabaseTellsThemApart) {
    const TSqlDialect D = TSqlDialect::Default, P = TSqlDialect::PostgreSQL;
    const struct {
        TSqlDialect dialect;
        const char *a, *b;
        bool same;
    } pairs[] = {
        {P, "region", "\"region\"", true},  {P, "REGION", "\"region\"", true},
        {P, "REGION", "\"REGION\"", false}, {P, "\"Region\"", "\"REGION\"", false},
        {D, "REGION", "\"region\"", true},  {D, "[Region]", "region", true},
    };
    const auto key = [](const char* name, TSqlDialect dialect) {
        const std::string text = name;
        const std::vector<TSqlToken> t = SqlTokens(text, dialect);
        EXPECT_EQ(t.size(), 1u) << name;
        return SqlNameKey(text, t.at(0), dialect);
    };
    for (const auto& p : pairs)
        EXPECT_EQ(key(p.a, p.dialect) == key(p.b, p.dialect), p.same) << p.a << " " << p.b;
    EXPECT_EQ(SqlNameKey(std::string("'x'"), SqlTokens("'x'", P).at(0), P), "");

    EXPECT_TRUE(SqlBareName("o_2$x"));
    for (const char* name : {"", "2x", "$x", "a-b", "a b", "r\xc3\xa9gion", "a#b"})
        EXPECT_FALSE(SqlBareName(name)) << name;
    EXPECT_EQ(SqlNameText("region", P), "region");
    EXPECT_EQ(SqlNameText("REGION", P), "\"REGION\"");
    EXPECT_EQ(SqlNameText("REGION", D), "REGION");
    EXPECT_EQ(SqlNameText("Bob's \"x\"", D), "\"Bob's \"\"x\"\"\"");
}
