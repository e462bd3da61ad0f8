#include "builder/rules/name_scopes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>

namespace {

using placement::Whose;
constexpr vcl::TSqlDialect D = vcl::TSqlDialect::Default, P = vcl::TSqlDialect::PostgreSQL;

// The columns of the tables the cases read, by their names' upper case;
// those of other tables are not known.
std::optional<bool> holds(const placement::Relation& r, const std::string& key) {
    static const std::map<std::string, std::set<std::string>> tables = {
        {"T", {"ID", "REGION", "CHANNEL", "ALT", "AMOUNT", "QTY", "CID"}},
        {"S", {"ID", "REGION", "CID", "AMOUNT", "QTY"}},
        {"C", {"ID", "CHANNEL"}},
        {"K", {"CHANNEL", "LABEL"}},
    };
    std::string name = key;
    for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (r.columns.count(key)) return true;
    if (r.query) {
        if (!r.query->result.listed) return std::nullopt;
        return std::any_of(r.query->result.items.begin(), r.query->result.items.end(),
                           [&key](const placement::Item& i) { return i.key == key; });
    }
    std::string table = r.text;
    for (char& ch : table) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const auto it = tables.find(table);
    if (it == tables.end()) return std::nullopt;
    return it->second.count(name) != 0;
}

// Whose each name of a query of a condition's own is, as each database binds
// it: the name after '@' (a qualifier where a '.' follows it). Each row was
// read off sqlite3 and psql, with tables t, s, c and k around the query.
TEST(Scopes, EachNameBindsAsItsDatabaseBindsIt) {
    const struct {
        std::string text;
        Whose sqlite, postgres;
    } cases[] = {
        // a query in a FROM sees none of that FROM's relations, but the rows
        {"AMOUNT >= (SELECT MIN(x.AMOUNT) FROM c y, (SELECT 1 AS one WHERE LENGTH(@CHANNEL) > 3) d, s x)",
         Whose::Rows, Whose::Rows},
        {"AMOUNT >= (WITH d AS (SELECT 1 AS one WHERE LENGTH(@CHANNEL) > 3) SELECT MIN(x.AMOUNT) FROM c y, "
         "d, s x)",
         Whose::Rows, Whose::Rows},
        {"AMOUNT >= (SELECT 1 FROM s x JOIN (SELECT 1 AS one WHERE @CHANNEL > 'a') d ON 1 = 1 JOIN c y ON 1 "
         "= 1)",
         Whose::Rows, Whose::Rows},
        {"AMOUNT >= (SELECT 1 FROM c y, (SELECT 1 AS one WHERE @y.CHANNEL = 'a') d)", Whose::Rows,
         Whose::Rows},
        {"AMOUNT >= (SELECT 1 FROM c y WHERE LENGTH(@CHANNEL) > 3)", Whose::Own, Whose::Own},
        {"AMOUNT >= (SELECT 1 FROM c y WHERE (SELECT 1 WHERE @CHANNEL > 'a'))", Whose::Own, Whose::Own},
        // a compound's ORDER BY reads its result; PostgreSQL's LIMIT the rows
        {"AMOUNT >= (SELECT AMOUNT FROM s WHERE QTY > 3 UNION SELECT ID FROM c ORDER BY @AMOUNT DESC LIMIT "
         "1)",
         Whose::Own, Whose::Own},
        {"AMOUNT >= (SELECT AMOUNT FROM s UNION SELECT ID FROM c ORDER BY AMOUNT LIMIT @QTY)", Whose::Own,
         Whose::Rows},
        {"AMOUNT >= (SELECT ID FROM s LIMIT @QTY)", Whose::Own, Whose::Rows},
        {"AMOUNT >= ((SELECT ID FROM s) ORDER BY @ID)", Whose::Own, Whose::Own},
        // ORDER BY reads the select list's names: a term alone in both, in an
        // expression in SQLite only
        {"AMOUNT >= (SELECT ID * 6 AS AMOUNT FROM c ORDER BY @AMOUNT DESC LIMIT 1)", Whose::Own, Whose::Own},
        {"AMOUNT >= (SELECT ID * 6 AS AMOUNT FROM c ORDER BY @AMOUNT + 1 LIMIT 1)", Whose::Own, Whose::Rows},
        {"AMOUNT >= (SELECT ID FROM c ORDER BY @ALT)", Whose::Own, Whose::Rows},
        {"AMOUNT >= (SELECT MAX(ID) FROM c GROUP BY @ALT)", Whose::Own, Whose::Rows},
        {"AMOUNT >= (SELECT ID * 6 AS AMT FROM c GROUP BY @AMT)", Whose::Own, Whose::Own},
        // SQLite reads a select list's names in WHERE too, from inside it
        {"AMOUNT >= (SELECT ID * 6 AS AMT FROM c WHERE @AMT > 3)", Whose::Own, Whose::Rows},
        {"AMOUNT >= (SELECT ID * 6 AS AMT FROM c WHERE EXISTS (SELECT 1 FROM k WHERE LABEL = @AMT))",
         Whose::Own, Whose::Rows},
        {"AMOUNT >= (SELECT ID * 6 AS AMT, (SELECT @AMT) FROM c)", Whose::Rows, Whose::Rows},
        // a column list names its relation's columns first, over VALUES too
        {"AMOUNT >= (WITH v(amount) AS (VALUES (9.5), (12.25)) SELECT MIN(@amount) * 3 FROM v)", Whose::Own,
         Whose::Own},
        {"AMOUNT >= (WITH v(CHANNEL, n) AS (VALUES ('a', 1)) SELECT MIN(n) FROM v WHERE @CHANNEL > 'a')",
         Whose::Own, Whose::Own},
        // PostgreSQL's column definition list without an alias
        {"AMOUNT >= (SELECT MAX(@amount) FROM json_to_recordset('[]') AS (amount numeric, region text))",
         Whose::Unknown, Whose::Own},
        // a relation whose columns the text does not tell
        {"AMOUNT >= (SELECT 1 FROM u WHERE @CHANNEL = 'a')", Whose::Unknown, Whose::Unknown},
        {"AMOUNT >= (SELECT 1 FROM (VALUES (1)) v WHERE @CHANNEL = 'a')", Whose::Unknown, Whose::Unknown},
        // WITH before a '.' is a name, not a query
        {"AMOUNT >= (SELECT SUM(with.AMOUNT) FROM s AS with WHERE (@with.QTY > 1))", Whose::Own, Whose::Own},
        {"AMOUNT >= (SELECT SUM(with.AMOUNT) FROM s AS with WHERE (@CHANNEL > 'a'))", Whose::Rows,
         Whose::Rows},
    };
    for (const auto& c : cases)
        for (const vcl::TSqlDialect dialect : {D, P}) {
            const size_t at = c.text.find('@');
            ASSERT_NE(at, std::string::npos) << c.text;
            const std::string text = c.text.substr(0, at) + c.text.substr(at + 1);
            placement::Reader reader(text, dialect, placement::TextKind::Expression);
            const placement::Scopes scopes(reader, holds);
            const auto& t = reader.tokens();
            const auto k = static_cast<size_t>(
                std::find_if(t.begin(), t.end(), [at](const placement::Tok& x) { return x.pos == at; }) -
                t.begin());
            ASSERT_LT(k, t.size()) << text;
            const bool qualifier = k + 1 < t.size() && t[k + 1].kind == vcl::TSqlTokenKind::Dot;
            const Whose got = qualifier ? scopes.qualifier(k, t[k].key) : scopes.column(k);
            EXPECT_EQ(got, dialect == D ? c.sqlite : c.postgres)
                << text << (dialect == D ? " (SQLite)" : " (PostgreSQL)");
        }
}

// A query of the text's own that never closes is no scope the program knows.
TEST(Scopes, AQueryThatNeverClosesTellsNothing) {
    const std::string text = "AMOUNT >= (SELECT MIN(x.AMOUNT) FROM s x WHERE CHANNEL = 'a'";
    placement::Reader reader(text, D, placement::TextKind::Expression);
    const placement::Scopes scopes(reader, holds);
    const auto& t = reader.tokens();
    for (size_t k = 0; k < t.size(); ++k)
        if (t[k].key == "CHANNEL") {
            EXPECT_EQ(scopes.column(k), Whose::Unknown);
        }
    ASSERT_EQ(scopes.queries().size(), 1u);
}

} // namespace
