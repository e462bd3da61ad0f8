/*
 * Cuts SQL text into adjoining tokens by the quoting and comment rules of one dialect, and builds
 * the other helpers on those tokens. TSqlLexer::Next picks a token's kind from the first
 * characters at its position and moves on to the token's end, so callers loop until it returns
 * false. Tokens hold only offsets, so each helper that reads a token's text needs the same string
 * the token came from. Name keys decide when two names are equal and when a name needs quotes. The
 * driver texts are put together in one pass over the tokens, copying, blanking or rewriting each.
 */
#include "platform/data/sql_lexer.h"

#include <algorithm>
#include <cctype>

#include "platform/sysutils/strutils.h"

namespace vcl {

namespace {

bool letter(unsigned char c) {
    // Bytes from 0x80 up count as letters, which keeps a UTF-8 character whole inside its word.
    // The argument is unsigned because std::isalpha is undefined for negative values other than
    // EOF.
    return std::isalpha(c) || c == '_' || c >= 0x80;
}

bool digit(unsigned char c) {
    return std::isdigit(c) != 0;
}

bool param_char(unsigned char c) {
    // Digits are allowed in first place too, so ":1" is a marker as much as ":a".
    return std::isalnum(c) || c == '_' || c == '$' || c == '#' || c >= 0x80;
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A quote from `open` (its opening character) to the first `close` that is
// not doubled (with `doubling`); with escapes, a backslash takes the
// character after it along. One past its end, or `n` with `closed` false.
size_t quote_end(const std::string& s, size_t open, size_t n, char close, bool escapes, bool doubling,
                 bool& closed) {
    size_t j = open + 1;
    closed = false;
    while (j < n) {
        // The step of two can pass `n` when the backslash is the last character; the quote then
        // counts as unclosed, and the final return gives `n`, not `j`.
        if (escapes && s[j] == '\\') {
            j += 2;
        } else if (s[j] == close) {
            if (doubling && j + 1 < n && s[j + 1] == close) {
                j += 2;
            } else {
                closed = true;
                return j + 1;
            }
        } else {
            ++j;
        }
    }
    return n;
}

} // namespace

// The lexer keeps a reference to `sql`, so the string must outlive it. Both bounds are cut to the
// text's length, which lets npos mean the end; a `begin` at or past `end` yields no tokens.
TSqlLexer::TSqlLexer(const std::string& sql, TSqlDialect dialect, size_t begin, size_t end) noexcept
    : sql_(sql), dialect_(dialect), at_(std::min(begin, sql.size())), end_(std::min(end, sql.size())) {}

bool TSqlLexer::Next(TSqlToken& token) noexcept {
    const std::string& s = sql_;
    const size_t n = end_;
    const size_t at = at_;
    if (at >= n) return false;
    const bool postgres = dialect_ == TSqlDialect::PostgreSQL;
    const char c = s[at];
    const auto uc = static_cast<unsigned char>(c);
    // Looks ahead without leaving the range: past its end it gives '\0', which matches none of the
    // two-character openings tested below.
    const auto next = [&](size_t k) { return k < n ? s[k] : '\0'; };
    TSqlTokenKind kind = TSqlTokenKind::Other;
    size_t end = at + 1;
    bool closed = true;

    if (blank(c)) {
        kind = TSqlTokenKind::Blank;
        while (end < n && blank(s[end])) ++end;
    } else if (c == '-' && next(at + 1) == '-') {
        kind = TSqlTokenKind::LineComment;
        // The line end is left out and becomes part of the next Blank token, so blanking a comment
        // later does not join two lines.
        end = at + 2;
        while (end < n && s[end] != '\n' && !(postgres && s[end] == '\r')) ++end;
    } else if (c == '/' && next(at + 1) == '*') {
        kind = TSqlTokenKind::BlockComment;
        int depth = 1;
        end = n;
        closed = false;
        for (size_t j = at + 2; j + 1 < n;) {
            if (s[j] == '*' && s[j + 1] == '/') {
                j += 2;
                if (--depth == 0) {
                    end = j;
                    closed = true;
                    break;
                }
            } else if (postgres && s[j] == '/' && s[j + 1] == '*') {
                j += 2;
                ++depth;
            } else {
                ++j;
            }
        }
    } else if (c == '\'') {
        kind = TSqlTokenKind::Literal;
        end = quote_end(s, at, n, '\'', false, true, closed);
    } else if (c == '"') {
        kind = TSqlTokenKind::QuotedName;
        end = quote_end(s, at, n, '"', false, true, closed);
    } else if (!postgres && c == '`') {
        kind = TSqlTokenKind::QuotedName;
        end = quote_end(s, at, n, '`', false, true, closed);
    } else if (!postgres && c == '[') {
        kind = TSqlTokenKind::QuotedName;
        // No doubling here: "[c]]" is the name c followed by a separate ']' of kind Other.
        end = quote_end(s, at, n, ']', false, false, closed);
    } else if (postgres && (c == 'E' || c == 'e') && next(at + 1) == '\'') {
        // This has to come before the word branch, which would take the E as a name. An E at the
        // end of a longer word never gets here, because the word branch has already consumed it.
        // The quote itself opens at `at + 1`.
        kind = TSqlTokenKind::Literal;
        end = quote_end(s, at + 1, n, '\'', true, true, closed);
    } else if (postgres && c == '$' && [&] {
                   // Sets `end` and `closed` only once a whole opening tag is found; on false both
                   // keep their defaults, and the '$' falls through to a token of its own.
                   size_t j = at + 1;
                   if (j < n && letter(static_cast<unsigned char>(s[j])))
                       while (j < n && (letter(static_cast<unsigned char>(s[j])) ||
                                        digit(static_cast<unsigned char>(s[j]))))
                           ++j;
                   if (j >= n || s[j] != '$') return false; // "$1" and the like
                   const std::string tag = s.substr(at, j + 1 - at);
                   // The search runs over the whole string, so a closing tag that reaches past `n`
                   // is rejected afterwards. The tag includes both dollar signs: "$q$ x $q" stays
                   // open.
                   const size_t close = s.find(tag, j + 1);
                   closed = close != std::string::npos && close + tag.size() <= n;
                   end = closed ? close + tag.size() : n;
                   return true;
               }()) {
        kind = TSqlTokenKind::Literal;
    } else if (letter(uc) || digit(uc)) {
        const bool name = letter(uc);
        kind = name ? TSqlTokenKind::Word : TSqlTokenKind::Number;
        for (; end < n; ++end) {
            const auto k = static_cast<unsigned char>(s[end]);
            // A PostgreSQL number goes on only over digits, so "5e3" gives the number 5 and the
            // word e3, where the default dialect gives one number. '#' continues a token only in
            // the default dialect.
            const bool goes_on =
                digit(k) || (postgres ? name && (letter(k) || k == '$') : letter(k) || k == '$' || k == '#');
            if (!goes_on) break;
        }
    } else if (c == ':' && next(at + 1) == ':') {
        // Both colons are taken at once; otherwise the second one in "x::int" would start a marker
        // named int.
        end = at + 2;
    } else if (c == ':' && at + 1 < n && param_char(static_cast<unsigned char>(s[at + 1]))) {
        kind = TSqlTokenKind::Parameter;
        end = at + 2;
        while (end < n && param_char(static_cast<unsigned char>(s[end]))) ++end;
    } else if (c == '(') {
        kind = TSqlTokenKind::Open;
    } else if (c == ')') {
        kind = TSqlTokenKind::Close;
    } else if (c == ',') {
        kind = TSqlTokenKind::Comma;
    } else if (c == ';') {
        kind = TSqlTokenKind::Semicolon;
    } else if (c == '.') {
        kind = TSqlTokenKind::Dot;
    }
    // `end` is at least `at + 1` in every branch, so each successful call moves forward and loops
    // over Next come to an end.
    token.Kind = kind;
    token.Begin = at;
    token.End = end;
    token.Unclosed = !closed;
    at_ = token.End;
    return true;
}

std::vector<TSqlToken> SqlTokens(const std::string& sql, TSqlDialect dialect, size_t begin, size_t end) {
    std::vector<TSqlToken> out;
    TSqlLexer lexer(sql, dialect, begin, end);
    for (TSqlToken t; lexer.Next(t);) out.push_back(t);
    return out;
}

std::string SqlQuotedNameText(const std::string& sql, const TSqlToken& token) {
    const char open = sql[token.Begin];
    const char close = open == '[' ? ']' : open;
    std::string out;
    for (size_t k = token.Begin + 1; k < token.End; ++k) {
        // A closing character with more of the token after it is the first of a doubled pair: skip
        // it and keep the second. For "a""b" with its outer quotes, k jumps from 2 to 3, one quote
        // is added, and the loop stops at k = 5. A ']' ends the name at once, since it has no
        // doubled form.
        if (sql[k] == close) {
            if (close == ']' || k + 1 >= token.End) break;
            ++k;
        }
        out += sql[k];
    }
    return out;
}

TSqlDialect SqlDialectOf(TSqlReader reader) noexcept {
    return reader == TSqlReader::PostgreSQLDriver ? TSqlDialect::PostgreSQL : TSqlDialect::Default;
}

bool SqlCommentActs(const std::string& sql, const TSqlToken& token, TSqlReader reader) noexcept {
    if (token.Kind != TSqlTokenKind::BlockComment || token.Size() <= 2 ||
        reader == TSqlReader::SQLiteLibrary || reader == TSqlReader::SQLiteDriver)
        return false;
    const char mark = sql[token.Begin + 2];
    return mark == '+' || (mark == '!' && reader == TSqlReader::OtherDriver);
}

bool SqlUnclosedEnd(const std::string& sql, TSqlDialect dialect, TSqlToken& token) {
    TSqlLexer lexer(sql, dialect);
    TSqlToken last;
    bool any = false;
    // An unclosed token runs to the end of the text, so only the last one can be open. `token` is
    // left untouched when the result is false.
    for (TSqlToken t; lexer.Next(t);) {
        last = t;
        any = true;
    }
    if (!any || !last.Unclosed) return false;
    token = last;
    return true;
}

bool SqlRefusesUnclosed(TSqlDialect dialect, const TSqlToken& token) noexcept {
    return token.Kind != TSqlTokenKind::BlockComment || dialect == TSqlDialect::PostgreSQL;
}

std::string SqlUnclosedText(const std::string& sql, const TSqlToken& token) {
    constexpr size_t shown = 40;
    std::string text = sql.substr(token.Begin, std::min(token.Size(), shown));
    if (token.Size() > shown) text += "...";
    const char* what = token.IsComment()                         ? "the comment"
                       : token.Kind == TSqlTokenKind::QuotedName ? "the quoted name"
                                                                 : "the text";
    return std::string(what) + " \"" + text + "\"";
}

std::string SqlNameKey(const std::string& name, bool quoted, TSqlDialect dialect) {
    std::string key = name;
    const bool lower = dialect == TSqlDialect::PostgreSQL;
    if (lower && quoted) return key;
    // Flipping bit 0x20 switches the case of an ASCII letter; other bytes stay as they are.
    // PostgreSQL keys go to lower case and default ones to upper, so compare only keys made for
    // the same dialect.
    for (char& c : key)
        if (lower ? (c >= 'A' && c <= 'Z') : (c >= 'a' && c <= 'z')) c = static_cast<char>(c ^ 0x20);
    return key;
}

std::string SqlNameKey(const std::string& sql, const TSqlToken& token, TSqlDialect dialect) {
    if (token.Kind == TSqlTokenKind::QuotedName)
        return SqlNameKey(SqlQuotedNameText(sql, token), true, dialect);
    if (token.Kind != TSqlTokenKind::Word) return std::string();
    return SqlNameKey(sql.substr(token.Begin, token.Size()), false, dialect);
}

bool SqlBareName(const std::string& name) noexcept {
    // Narrower than the lexer's words: bytes from 0x80 up and '#' are refused, so SqlNameText puts
    // such names in quotes.
    const auto ascii = [](char c, bool first) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
               (!first && ((c >= '0' && c <= '9') || c == '$'));
    };
    if (name.empty() || !ascii(name[0], true)) return false;
    return std::all_of(name.begin() + 1, name.end(), [&](char c) { return ascii(c, false); });
}

std::string SqlQuotedName(const std::string& name) {
    std::string out = "\"";
    for (const char c : name) out.append(c == '"' ? 2 : 1, c);
    return out + "\"";
}

std::string SqlNameText(const std::string& name, TSqlDialect dialect) {
    // Equal keys mean that leaving the quotes off does not change which name is read. In
    // PostgreSQL REGION gives "region" unquoted but "REGION" quoted, so it is quoted; in the
    // default dialect the two keys are always equal and only SqlBareName decides.
    if (SqlBareName(name) && SqlNameKey(name, false, dialect) == SqlNameKey(name, true, dialect)) return name;
    return SqlQuotedName(name);
}

std::string SqlAfterParenthesis(const std::string& text, TSqlDialect dialect) {
    TSqlLexer lexer(text, dialect);
    TSqlToken t;
    bool any = false;
    // Leading blanks and comments are skipped but stay in the result. `any` ends up false for a
    // text that holds nothing else, and that text is returned unchanged.
    while ((any = lexer.Next(t)) && t.IsSpace()) {
    }
    if (!any || t.Kind != TSqlTokenKind::Word) return text;
    const std::string word = text.substr(t.Begin, t.Size());
    if (!SameText(word, "WITH") && !SameText(word, "SELECT") && !SameText(word, "VALUES") &&
        !SameText(word, "TABLE"))
        return text;
    // PostgreSQL reads the word unquoted as its lower case
    const std::string name = dialect == TSqlDialect::PostgreSQL ? SqlNameKey(word, false, dialect) : word;
    return text.substr(0, t.Begin) + SqlQuotedName(name) + text.substr(t.End);
}

namespace {

// Whether a [...] or `...` name reads to SQLite's driver as it stands: one
// of letters, digits, '_', blanks and bytes of other characters.
bool sqlite_driver_reads_as_written(const std::string& sql, const TSqlToken& t) {
    // The bounds leave out the opening and closing characters. A tab or a punctuation mark is
    // enough to have the name rewritten.
    for (size_t k = t.Begin + 1; k + 1 < t.End; ++k) {
        const auto c = static_cast<unsigned char>(sql[k]);
        if (!std::isalnum(c) && c != '_' && c != ' ' && c < 0x80) return false;
    }
    return !t.Unclosed;
}

std::string driver_text(const std::string& sql, std::vector<std::string>& names, TSqlDialect dialect,
                        const TSqlReader* reader) {
    // Old names are dropped first, so the n-th name belongs to the n-th '?' written here. A null
    // `reader` turns off all rewriting except that of markers.
    names.clear();
    std::string out;
    out.reserve(sql.size());
    TSqlLexer lexer(sql, dialect);
    for (TSqlToken t; lexer.Next(t);) {
        const char first = sql[t.Begin];
        if (t.Kind == TSqlTokenKind::Parameter) {
            // The colon is cut off, while the case and repeats are kept: ":a + :a" gives two
            // entries, one for each placeholder.
            names.push_back(sql.substr(t.Begin + 1, t.Size() - 1));
            out += '?';
        } else if (reader && t.IsComment() && !SqlCommentActs(sql, t, *reader)) {
            // As many blanks as the comment had bytes keep the words on either side apart and the
            // text the same length at this point.
            out.append(t.Size(), ' ');
        } else if (reader && *reader == TSqlReader::SQLiteDriver && t.Kind == TSqlTokenKind::QuotedName &&
                   first != '"' && !sqlite_driver_reads_as_written(sql, t)) {
            // Taking the old quotes off before adding new ones also doubles inner quotes: [a"b]
            // becomes "a""b".
            out += SqlQuotedName(SqlQuotedNameText(sql, t));
        } else if (reader && *reader == TSqlReader::PostgreSQLDriver && t.Kind == TSqlTokenKind::Literal &&
                   first == 'e') {
            out += 'E';
            out.append(sql, t.Begin + 1, t.Size() - 1);
        } else {
            out.append(sql, t.Begin, t.Size());
        }
    }
    return out;
}

} // namespace

std::string ParseSqlParams(const std::string& sql, std::vector<std::string>& names, TSqlDialect dialect) {
    return driver_text(sql, names, dialect, nullptr);
}

std::string SqlDriverText(const std::string& sql, std::vector<std::string>& names, TSqlReader reader) {
    return driver_text(sql, names, SqlDialectOf(reader), &reader);
}

std::string SqlDriverText(const std::string& sql, std::vector<std::string>& names, TSqlDialect dialect) {
    return SqlDriverText(sql, names,
                         dialect == TSqlDialect::PostgreSQL ? TSqlReader::PostgreSQLDriver
                                                            : TSqlReader::OtherDriver);
}

} // namespace vcl
