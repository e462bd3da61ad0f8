// Query texts of the rule file over arbitrary text, read as each database
// reads its SQL. The lexer's tokens cover the text, one after the other, and
// the text a driver gets keeps every character but those of comments and
// markers in its place. The condition goes into one place of the text,
// whatever it holds, and expansion with parameters keeps every value out of
// the text (each parameter the model keeps is named in it). The line after
// the SQL is a condition's text; a macro call in it also gives the macro
// and arguments of a condition of its parts, which takes a value. A
// sub-query of a condition reads the columns of tables the database knows.
// Macro errors (vcl::Exception, conversion errors included) reject the
// input.
#include "fuzz/fuzz_target.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "builder/rules/macros.h"
#include "builder/rules/sql_query.h"
#include "platform/core/exceptions.h"
#include "platform/data/sql_lexer.h"

namespace {

void check_lexer(const std::string& sql, vcl::TSqlDialect dialect) {
    size_t at = 0, markers = 0;
    for (const vcl::TSqlToken& t : vcl::SqlTokens(sql, dialect)) {
        if (t.Begin != at || t.End <= t.Begin || t.End > sql.size()) std::abort();
        at = t.End;
        markers += t.Kind == vcl::TSqlTokenKind::Parameter;
    }
    if (at != sql.size()) std::abort();
    std::vector<std::string> names;
    const std::string driver = vcl::SqlDriverText(sql, names, dialect);
    if (names.size() != markers) std::abort();
    size_t length = sql.size();
    for (const std::string& n : names) length -= n.size();
    if (driver.size() != length) std::abort();
    // The driver's text reads to the lexer as the query does, comments
    // made blanks.
    std::vector<std::string> again;
    const std::string twice = vcl::SqlDriverText(driver, again, dialect);
    if (twice != driver || !again.empty()) std::abort();
    // So does every reader's, names respelled for SQLite's driver: the
    // same markers, and read again it stays as it is.
    for (const vcl::TSqlReader reader : {vcl::TSqlReader::SQLiteLibrary, vcl::TSqlReader::SQLiteDriver,
                                         vcl::TSqlReader::PostgreSQLDriver, vcl::TSqlReader::OtherDriver}) {
        if (vcl::SqlDialectOf(reader) != dialect) continue;
        const std::string text = vcl::SqlDriverText(sql, again, reader);
        if (again != names) std::abort();
        if (vcl::SqlDriverText(text, again, reader) != text || !again.empty()) std::abort();
    }
}

// Whether the text holds a statement's token: anything but blanks,
// comments and a quote that never closes.
bool holds_sql(const std::string& sql, vcl::TSqlDialect dialect) {
    for (const vcl::TSqlToken& t : vcl::SqlTokens(sql, dialect))
        if (!t.IsSpace() && !t.Unclosed) return true;
    return false;
}

} // namespace

TESSAFORM_FUZZ_TARGET(query_text) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t cut = text.find('\n');
    const std::string sql = text.substr(0, cut);
    const std::string filter = cut == std::string::npos ? std::string() : text.substr(cut + 1);

    for (const vcl::TSqlDialect dialect : {vcl::TSqlDialect::Default, vcl::TSqlDialect::PostgreSQL}) {
        check_lexer(text, dialect);
        SQLQuery q(sql.c_str());
        q.setDialect(dialect);
        // A database whose tables named with a 't' first hold AMOUNT and
        // CHANNEL, and that knows no other.
        q.setTableColumns([](const std::string& table) -> std::optional<std::vector<std::string>> {
            if (table.empty() || (table[0] != 't' && table[0] != 'T')) return std::nullopt;
            return std::vector<std::string>{"AMOUNT", "CHANNEL"};
        });
        // The place of a condition that reads no name does not depend on it;
        // a text of no statement is left as it is.
        const std::string a = q.InjectCondition("\x01"
                                                "1\x01 ");
        const std::string b = q.InjectCondition("\x01"
                                                "2\x01 ");
        if (a.size() != b.size()) std::abort();
        size_t differ = 0, at = 0;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i]) ++differ, at = i;
        // (The model holds the text up to a NUL.)
        if (!holds_sql(q.getSQL(), dialect)) {
            if (a != q.getSQL() || b != q.getSQL()) std::abort();
        } else if (differ != 1 || at == 0 ||
                   a.compare(at - 1, 4,
                             "\x01"
                             "1\x01 ") != 0) {
            std::abort();
        }

        const std::string secret = "\x02secret";
        // A parameter's condition, and one of the program's own beside it.
        for (const SQLQuery::Scope scope : {SQLQuery::Scope::Parameter, SQLQuery::Scope::Result}) {
            try {
                if (!filter.empty()) {
                    q.addFilter(filter, scope);
                    MacroCallAt call;
                    for (const auto& entry : BaseMacros::macros()) {
                        if (!FindMacroCall(filter, entry.first, dialect, call)) continue;
                        q.addFilter(call.name, call.args, scope);
                        q.setFilterValue(static_cast<int>(q.getFilters().size()) - 1, secret);
                        break;
                    }
                }
                const std::string out = q.sqlWithFilters();
                if (out.find(secret) != std::string::npos && text.find(secret) == std::string::npos)
                    std::abort();
                for (const auto& [name, p] : q.getParams())
                    if (out.find(name) == std::string::npos) std::abort();
                q.filterText();
                q.filterCondition();
            } catch (const vcl::Exception&) {
            }
        }
        q.compoundResult();
    }
    return 0;
}
