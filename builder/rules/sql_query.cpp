#include "builder/rules/sql_query.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <set>
#include <stdexcept>

#include "builder/rules/retcode.h"
#include "builder/rules/tf_exception.h"
#include "platform/core/exceptions.h"
#include "platform/data/db.h"
#include "platform/data/doa.h"
#include "platform/sysutils/datetext.h"
#include "platform/sysutils/formatsettings.h"
#include "platform/sysutils/strutils.h"

namespace {

constexpr char kCommaStandIn = '\x07';

bool is_regex_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string trim_args(const std::string& s) {
    const char* const blanks = " \t\r\n";
    const size_t last = s.find_last_not_of(blanks);
    if (last == std::string::npos) return std::string();
    const size_t first = s.find_first_not_of(blanks);
    return s.substr(first, last - first + 1);
}

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// A value read from the data as the text its literal is written with: one
// that reads back to the same value, so a filter of literals selects the
// rows the bound value would (doubles with every digit they need, date-times
// with their milliseconds).
std::string value_text(const vcl::Variant& v) {
    if ((v.VarType() == vcl::varDouble || v.VarType() == vcl::varSingle) && std::isfinite(v.AsDouble())) {
        char buffer[64];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, v.AsDouble());
        std::string text(buffer, result.ptr);
        std::replace(text.begin(), text.end(), '.', vcl::FormatSettings().DecimalSeparator);
        return text;
    }
    if (v.VarType() == vcl::varDate) return vcl::FormatDateTime("ddddd hh:nn:ss.zzz", v.AsDate());
    return vcl::VarToStr(v);
}

vcl::Variant typed_value(const SQLQuery::Param& p) {
    if (!p.value.IsEmpty()) return p.value;
    if (vcl::IsDateTimeFieldType(p.dataType)) return vcl::Variant::FromDate(vcl::StrToDateTime(p.text));
    return vcl::Variant(p.text);
}

// ---- finding keywords of the outer query ----

struct Word {
    size_t pos;
    size_t end;
    std::string upper; // upper-cased; a quoted name without its quotes
    bool quoted = false;
};

struct Scan {
    std::vector<Word> words;    // names and keywords at nesting level 0, quoted names too
    std::vector<size_t> commas; // at nesting level 0
    // Where each parenthesised part at nesting level 0 opens and closes
    // (the text's size when it never closes).
    std::vector<std::pair<size_t, size_t>> groups;
    size_t semicolon = std::string::npos; // the first ';' at nesting level 0
    bool endsInLineComment = false;
};

bool word_start(unsigned char c) {
    return std::isalpha(c) || c == '_' || c >= 0x80;
}

// Whether `at` starts a quoted name ("...", and [...] or `...` but in
// PostgreSQL), not a literal or a comment.
bool quoted_name_at(const std::string& s, size_t at, vcl::TSqlDialect dialect) {
    const char c = s[at];
    return c == '"' || (dialect != vcl::TSqlDialect::PostgreSQL && (c == '[' || c == '`'));
}

// A quoted name from `begin` to `end`, its quotes taken off and a doubled
// quote made one, upper-cased.
std::string unquoted_upper(const std::string& s, size_t begin, size_t end) {
    const char open = s[begin];
    const char close = open == '[' ? ']' : open;
    std::string out;
    for (size_t k = begin + 1; k < end; ++k) {
        if (s[k] == close) {
            if (close == ']' || k + 1 >= end) break;
            ++k;
        }
        out += upper(s[k]);
    }
    return out;
}

const std::string kNoKeyword;

// A keyword: an unquoted word, upper-cased; "" for a quoted name.
const std::string& keyword(const Word& w) {
    return w.quoted ? kNoKeyword : w.upper;
}

// Skips literals, quoted names and comments, as the dialect reads them, and
// parenthesised parts.
Scan scan_sql(const std::string& s, vcl::TSqlDialect dialect) {
    Scan out;
    int level = 0;
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (const size_t end = vcl::SqlQuotedEnd(s, i, dialect); end != i) {
            if (end == n && s.compare(i, 2, "--") == 0) out.endsInLineComment = true;
            if (level == 0 && quoted_name_at(s, i, dialect))
                out.words.push_back(Word{i, end, unquoted_upper(s, i, end), true});
            i = end;
        } else if (c == '(') {
            if (level++ == 0) out.groups.emplace_back(i, n);
            ++i;
        } else if (c == ')') {
            if (level > 0 && --level == 0) out.groups.back().second = i;
            ++i;
        } else if (c == ';' || c == ',') {
            if (level == 0 && c == ',') out.commas.push_back(i);
            if (level == 0 && c == ';' && out.semicolon == std::string::npos) out.semicolon = i;
            ++i;
        } else if (const size_t word_end = vcl::SqlWordEnd(s, i, dialect); word_end != i) {
            if (level == 0 && word_start(c)) {
                std::string w;
                for (size_t k = i; k < word_end; ++k) w += upper(s[k]);
                out.words.push_back(Word{i, word_end, std::move(w)});
            }
            i = word_end;
        } else {
            ++i;
        }
    }
    return out;
}

// Whether an operand starts after `at` (past blanks and comments): a
// number, a name, a placeholder or a parenthesised part, not an operator.
bool operand_follows(const std::string& s, size_t at, vcl::TSqlDialect dialect) {
    while (at < s.size()) {
        if (is_regex_space(s[at])) {
            ++at;
        } else if (const size_t end = vcl::SqlQuotedEnd(s, at, dialect);
                   end != at && (s.compare(at, 2, "--") == 0 || s.compare(at, 2, "/*") == 0)) {
            at = end;
        } else {
            const auto c = static_cast<unsigned char>(s[at]);
            return std::isalnum(c) || c == '_' || c == '(' || c == ':' || c == '?' || c == '$' || c >= 0x80;
        }
    }
    return false;
}

// The texts before and after the place of the condition in the WHERE of
// `sql`, whose scan is `scan`.
std::pair<std::string, std::string> injection_point(const std::string& sql, const Scan& scan,
                                                    vcl::TSqlDialect dialect) {
    const auto& w = scan.words;
    size_t cut = std::min(scan.semicolon, sql.size());
    bool afterFrom = false;
    for (size_t k = 0; k < w.size() && w[k].pos < cut; ++k) {
        const std::string& u = keyword(w[k]);
        const std::string& next = k + 1 < w.size() ? keyword(w[k + 1]) : kNoKeyword;
        const bool pair = (u == "GROUP" || u == "ORDER") && next == "BY";
        // Words that may also name columns count only after FROM and in the
        // shape of their clause: WINDOW <name> AS, FOR UPDATE, FOR SHARE,
        // FOR NO KEY UPDATE, FOR KEY SHARE, FETCH FIRST, FETCH NEXT, and
        // OFFSET before its count.
        const bool late =
            afterFrom &&
            ((u == "WINDOW" && k + 2 < w.size() && keyword(w[k + 2]) == "AS") ||
             (u == "FOR" && (next == "UPDATE" || next == "SHARE" || next == "NO" || next == "KEY")) ||
             (u == "FETCH" && (next == "FIRST" || next == "NEXT")) ||
             (u == "OFFSET" && operand_follows(sql, w[k].end, dialect)));
        if (pair || late || u == "HAVING" || u == "UNION" || u == "INTERSECT" || u == "EXCEPT" ||
            u == "LIMIT") {
            cut = w[k].pos;
            break;
        }
        if (u == "FROM") afterFrom = true;
    }
    const std::string head = sql.substr(0, cut);
    const std::string tail = sql.substr(cut);
    size_t from = std::string::npos;
    size_t where = std::string::npos;
    for (const Word& word : w) {
        if (word.pos >= cut) break;
        if (from == std::string::npos && keyword(word) == "FROM") from = word.pos;
        if (where == std::string::npos && keyword(word) == "WHERE") where = word.pos;
    }
    const std::string lineEnd = scan_sql(head, dialect).endsInLineComment ? "\n" : "";
    if (where == std::string::npos || from == std::string::npos || where < from)
        return {head + lineEnd + " WHERE ", tail};
    const size_t after = where + 5;
    const std::string rest = head.substr(after);
    bool blank = true;
    for (char c : rest)
        if (!is_regex_space(c)) blank = false;
    if (blank) return {head.substr(0, after) + " ", tail};
    std::string prefix = is_regex_space(rest[0]) ? head.substr(0, after + 1) + "(" + rest.substr(1)
                                                 : head.substr(0, after) + " (" + rest;
    return {prefix + lineEnd + ") AND ", tail};
}

// ---- the shape of a statement ----

// The first token of the scan at or after `from`: a word, a quoted name or
// a parenthesised part; its position, or npos.
size_t next_token(const Scan& scan, size_t from) {
    size_t at = std::string::npos;
    for (const Word& w : scan.words)
        if (w.pos >= from) {
            at = w.pos;
            break;
        }
    for (const auto& g : scan.groups)
        if (g.first >= from) {
            at = std::min(at, g.first);
            break;
        }
    return at;
}

const Word* word_at(const Scan& scan, size_t pos) {
    for (const Word& w : scan.words)
        if (w.pos == pos) return &w;
    return nullptr;
}

const std::pair<size_t, size_t>* group_at(const Scan& scan, size_t pos) {
    for (const auto& g : scan.groups)
        if (g.first == pos) return &g;
    return nullptr;
}

// The text with every comment made blanks of its length, as the database
// reads it: names beside a comment are read as beside blanks, at the same
// positions.
std::string blank_comments(const std::string& s, vcl::TSqlDialect dialect) {
    std::string out = s;
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        if (const size_t end = vcl::SqlQuotedEnd(s, i, dialect); end != i) {
            if (s.compare(i, 2, "--") == 0 || s.compare(i, 2, "/*") == 0)
                std::fill(out.begin() + static_cast<std::ptrdiff_t>(i),
                          out.begin() + static_cast<std::ptrdiff_t>(end), ' ');
            i = end;
        } else if (const size_t word_end = vcl::SqlWordEnd(s, i, dialect); word_end != i) {
            i = word_end;
        } else {
            ++i;
        }
    }
    return out;
}

// Where the parenthesised part opened at `open` closes (`end` when it does
// not).
size_t close_of(const std::string& s, size_t open, size_t end, vcl::TSqlDialect dialect) {
    int level = 0;
    for (size_t i = open; i < end;) {
        if (const size_t q = vcl::SqlQuotedEnd(s, i, dialect); q != i) {
            i = q;
        } else if (const size_t w = vcl::SqlWordEnd(s, i, dialect); w != i) {
            i = w;
        } else {
            if (s[i] == '(') ++level;
            if (s[i] == ')' && --level == 0) return i;
            ++i;
        }
    }
    return end;
}

// A token of a statement at its own level: sub-queries in parentheses are
// one token each, never read into.
struct Tok {
    size_t pos, end;
    int depth; // parentheses around it within the statement
    // 'w' a word, 'n' a quoted name, 'd' a number, 'l' a literal, 's' a
    // sub-query with its parentheses, '(', ')', ',', or 'x' any other
    // character
    char kind;
    std::string upper; // of a word or quoted name, without its quotes
};

bool opens_query(const std::string& s, size_t open, size_t end, vcl::TSqlDialect dialect) {
    size_t k = open + 1;
    while (k < end && is_regex_space(s[k])) ++k;
    const size_t w = vcl::SqlWordEnd(s, k, dialect);
    std::string first;
    for (size_t i = k; i < w; ++i) first += upper(s[i]);
    return first == "SELECT" || first == "WITH" || first == "VALUES";
}

// The tokens of `s` (its comments blanked) from `begin` to `end`.
std::vector<Tok> own_tokens(const std::string& s, size_t begin, size_t end, vcl::TSqlDialect dialect) {
    std::vector<Tok> out;
    int depth = 0;
    for (size_t i = begin; i < end;) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (is_regex_space(static_cast<char>(c))) {
            ++i;
        } else if (const size_t q = vcl::SqlQuotedEnd(s, i, dialect); q != i) {
            const size_t stop = std::min(q, end);
            if (quoted_name_at(s, i, dialect))
                out.push_back(Tok{i, stop, depth, 'n', unquoted_upper(s, i, stop)});
            else
                out.push_back(Tok{i, stop, depth, 'l', {}});
            i = stop;
        } else if (c == '(' && opens_query(s, i, end, dialect)) {
            const size_t stop = std::min(close_of(s, i, end, dialect) + 1, end);
            out.push_back(Tok{i, stop, depth, 's', {}});
            i = stop;
        } else if (c == '(') {
            out.push_back(Tok{i, i + 1, depth++, '(', {}});
            ++i;
        } else if (c == ')') {
            if (depth > 0) --depth;
            out.push_back(Tok{i, i + 1, depth, ')', {}});
            ++i;
        } else if (c == ',') {
            out.push_back(Tok{i, i + 1, depth, ',', {}});
            ++i;
        } else if (const size_t w = std::min(vcl::SqlWordEnd(s, i, dialect), end); w != i) {
            std::string u;
            for (size_t k = i; k < w; ++k) u += upper(s[k]);
            out.push_back(Tok{i, w, depth, word_start(c) ? 'w' : 'd', std::move(u)});
            i = w;
        } else {
            out.push_back(Tok{i, i + 1, depth, 'x', std::string(1, static_cast<char>(c))});
            ++i;
        }
    }
    return out;
}

bool is_word(const Tok& t, const char* w) {
    return t.kind == 'w' && t.upper == w;
}

// The token that closes the parentheses opened by token `open`.
size_t closing(const std::vector<Tok>& t, size_t open) {
    size_t k = open + 1;
    while (k < t.size() && !(t[k].kind == ')' && t[k].depth == t[open].depth)) ++k;
    return k;
}

bool aggregate_name(const std::string& u) {
    static const std::set<std::string> names = {
        "ANY_VALUE",
        "ARRAY_AGG",
        "AVG",
        "BIT_AND",
        "BIT_OR",
        "BIT_XOR",
        "BOOL_AND",
        "BOOL_OR",
        "CORR",
        "COUNT",
        "COVAR_POP",
        "COVAR_SAMP",
        "EVERY",
        "GROUP_CONCAT",
        "JSON_AGG",
        "JSON_GROUP_ARRAY",
        "JSON_GROUP_OBJECT",
        "JSON_OBJECT_AGG",
        "JSONB_AGG",
        "JSONB_OBJECT_AGG",
        "MAX",
        "MEDIAN",
        "MIN",
        "MODE",
        "PERCENTILE_CONT",
        "PERCENTILE_DISC",
        "REGR_AVGX",
        "REGR_AVGY",
        "REGR_COUNT",
        "REGR_INTERCEPT",
        "REGR_R2",
        "REGR_SLOPE",
        "REGR_SXX",
        "REGR_SXY",
        "REGR_SYY",
        "STDDEV",
        "STDDEV_POP",
        "STDDEV_SAMP",
        "STRING_AGG",
        "SUM",
        "TOTAL",
        "VAR_POP",
        "VAR_SAMP",
        "VARIANCE",
        "XMLAGG",
    };
    return names.count(u) != 0;
}

// Where the calls of aggregate functions start that compute over the rows
// of a group (or of all rows): not those with OVER (windows), not MIN and
// MAX of several arguments (SQLite's scalar functions).
std::vector<size_t> aggregate_calls(const std::vector<Tok>& t) {
    std::vector<size_t> out;
    for (size_t k = 0; k + 1 < t.size(); ++k) {
        if (t[k].kind != 'w' || t[k + 1].kind != '(' || !aggregate_name(t[k].upper)) continue;
        size_t close = closing(t, k + 1);
        if ((t[k].upper == "MIN" || t[k].upper == "MAX") &&
            std::any_of(t.begin() + static_cast<std::ptrdiff_t>(k) + 2,
                        t.begin() + static_cast<std::ptrdiff_t>(close),
                        [&](const Tok& c) { return c.kind == ',' && c.depth == t[k].depth + 1; }))
            continue;
        // ... WITHIN GROUP (ORDER BY ...) FILTER (WHERE ...) OVER (...)
        size_t next = close + 1;
        if (next + 1 < t.size() && is_word(t[next], "WITHIN") && is_word(t[next + 1], "GROUP") &&
            next + 2 < t.size() && t[next + 2].kind == '(')
            next = closing(t, next + 2) + 1;
        if (next + 1 < t.size() && is_word(t[next], "FILTER") && t[next + 1].kind == '(')
            next = closing(t, next + 1) + 1;
        if (next < t.size() && is_word(t[next], "OVER")) continue;
        out.push_back(t[k].pos);
    }
    return out;
}

// Whether tokens [a, b) are a column: a name, or names joined by '.'.
bool column_tokens(const std::vector<Tok>& t, size_t a, size_t b) {
    if (a >= b) return false;
    for (size_t k = a; k < b; ++k) {
        const bool name = (k - a) % 2 == 0;
        if (name ? !(t[k].kind == 'w' || t[k].kind == 'n') : !(t[k].kind == 'x' && t[k].upper == "."))
            return false;
    }
    return (b - a) % 2 == 1;
}

// One item of a select list.
struct Item {
    std::string name;     // upper-cased, quotes off; empty for an item without a name
    std::string spelling; // the name as the query writes it
    std::string column;   // the column as written when the item is one ("t.name", "name")
    bool aggregate = false;
    bool star = false; // "*"
};

using Spelling = std::map<std::string, std::string>;

struct Cte {
    std::string name;
    size_t begin, end; // its query, without the parentheses
    bool columns;      // with a list of column names
};

// What decides where a condition goes, of one statement.
struct Statement {
    Scan scan;
    size_t end = 0;
    // Where the main statement starts, after the common table expressions
    // of a WITH.
    size_t main = 0;
    bool compound = false;
    // The main statement is a query in parentheses, from `open` to `close`.
    bool parenthesised = false;
    size_t open = 0, close = 0;
    // A WHERE would change the rows of the result other than by selecting
    // among them: a window function, LIMIT, OFFSET, FETCH, TOP, DISTINCT
    // ON, an aggregate over all rows.
    bool rowsDepend = false;
    bool grouped = false;
    // The names GROUP BY groups by as columns.
    std::set<std::string> grouping;
    // Names the select list gives to an expression that is no aggregate or
    // to another column; and to aggregates.
    std::set<std::string> renamed, aggregated;
    // How a condition names a column of the result: on the result (its
    // quoted name), and in the WHERE (the column it is, where that is
    // qualified or quoted).
    Spelling onResult, inWhere;
    // Whether the result is that of a compound (directly, in parentheses,
    // or through SELECT * FROM (...)).
    bool arms = false;
};

constexpr int kMaxNesting = 32;

Statement analyse(const std::string& sql, vcl::TSqlDialect dialect, int nesting = 0);

// Where the statement after "WITH [RECURSIVE] name [(columns)] AS [[NOT]
// MATERIALIZED] (...), ..." starts; 0 for a text without WITH or of
// another shape. Enters the common table expressions into `ctes`.
size_t main_statement(const Scan& scan, size_t end, std::vector<Cte>& ctes) {
    const auto& w = scan.words;
    if (w.empty() || keyword(w[0]) != "WITH") return 0;
    size_t at = w[0].end;
    for (;;) {
        const Word* name = word_at(scan, next_token(scan, at));
        if (name && keyword(*name) == "RECURSIVE" && at == w[0].end)
            name = word_at(scan, next_token(scan, name->end));
        if (!name) return 0;
        size_t k = next_token(scan, name->end);
        const auto* columns = group_at(scan, k);
        if (columns) k = next_token(scan, columns->second + 1);
        const Word* as = word_at(scan, k);
        if (!as || keyword(*as) != "AS") return 0;
        k = next_token(scan, as->end);
        for (const char* modifier : {"NOT", "MATERIALIZED"})
            if (const Word* m = word_at(scan, k); m && keyword(*m) == modifier) k = next_token(scan, m->end);
        const auto* body = group_at(scan, k);
        if (!body || body->second >= end) return 0;
        ctes.push_back(Cte{name->upper, body->first + 1, body->second, columns != nullptr});
        at = body->second + 1;
        const size_t next = next_token(scan, at);
        const auto comma =
            std::find_if(scan.commas.begin(), scan.commas.end(), [&](size_t c) { return c >= at; });
        if (comma == scan.commas.end() || *comma > next) return next < end ? next : 0;
        at = *comma + 1;
    }
}

// The spellings of the result of the query `sql` from `begin` to `end`.
Statement inner(const std::string& sql, size_t begin, size_t end, vcl::TSqlDialect dialect, int nesting) {
    if (nesting >= kMaxNesting) return Statement{};
    return analyse(sql.substr(begin, end - begin), dialect, nesting + 1);
}

// The select list and clauses of the SELECT whose tokens are `t` (`text`
// with its comments blanked).
void read_select(const std::string& sql, const std::string& text, const std::vector<Tok>& t,
                 const std::vector<Cte>& ctes, vcl::TSqlDialect dialect, int nesting, Statement& st) {
    if (t.empty() || !is_word(t[0], "SELECT")) return;
    size_t k = 1;
    if (k < t.size() && (is_word(t[k], "DISTINCT") || is_word(t[k], "ALL"))) {
        ++k;
        if (k < t.size() && is_word(t[k], "ON")) {
            st.rowsDepend = true;
            if (k + 1 < t.size() && t[k + 1].kind == '(') k = closing(t, k + 1);
            ++k;
        }
    }
    if (k < t.size() && is_word(t[k], "TOP")) st.rowsDepend = true;
    // The clauses at the statement's own level.
    size_t from = t.size(), fromEnd = t.size(), groupBy = t.size(), groupEnd = t.size();
    bool having = false;
    for (size_t j = k; j < t.size(); ++j) {
        if (t[j].depth != 0 || t[j].kind != 'w') continue;
        const std::string& u = t[j].upper;
        const Tok* next = j + 1 < t.size() ? &t[j + 1] : nullptr;
        const bool by = next && is_word(*next, "BY");
        // Words that may also name columns count after FROM and in the
        // shape of their clause.
        const bool operand =
            next && (std::string("wnd(s").find(next->kind) != std::string::npos ||
                     (next->kind == 'x' && std::string(":?$").find(next->upper) != std::string::npos));
        const bool rows =
            u == "LIMIT" || (from < j && u == "OFFSET" && operand) ||
            (from < j && u == "FETCH" && next && (is_word(*next, "FIRST") || is_word(*next, "NEXT")));
        const bool clause = rows || u == "WHERE" || ((u == "GROUP" || u == "ORDER") && by) || u == "HAVING" ||
                            u == "WINDOW" || u == "FOR";
        if (from == t.size() && u == "FROM") from = j;
        if (clause && from < j && fromEnd == t.size()) fromEnd = j;
        if (clause && groupBy < t.size() && groupEnd == t.size() && j > groupBy + 1) groupEnd = j;
        if (u == "GROUP" && by && groupBy == t.size()) groupBy = j;
        if (u == "HAVING") having = true;
        if (rows) st.rowsDepend = true;
    }
    const std::vector<size_t> aggregates = aggregate_calls(t);
    if (std::any_of(t.begin(), t.end(), [](const Tok& x) { return is_word(x, "OVER"); }))
        st.rowsDepend = true;
    st.grouped = groupBy < t.size();
    if (!st.grouped && (having || !aggregates.empty())) st.rowsDepend = true;

    // The select list.
    std::vector<Item> items;
    const size_t listEnd = std::min(from, t.size());
    for (size_t a = k; a < listEnd;) {
        size_t b = a;
        while (b < listEnd && !(t[b].kind == ',' && t[b].depth == 0)) ++b;
        Item& item = items.emplace_back();
        const Tok& last = t[b - 1];
        if (a < b && last.kind == 'x' && last.upper == "*") {
            item.star = b - a == 1;
        } else if (a < b && (last.kind == 'w' || last.kind == 'n') && last.depth == 0) {
            size_t exprEnd = b - 1;
            bool named = true;
            if (column_tokens(t, a, b)) {
                exprEnd = b;
            } else if (b - a >= 3 && is_word(t[b - 2], "AS")) {
                exprEnd = b - 2;
            } else {
                const Tok& before = t[b - 2];
                const std::string& u = last.kind == 'w' ? last.upper : kNoKeyword;
                // After an operator the name is an operand; so are these words.
                named = (before.kind == 'w' || before.kind == 'n' || before.kind == 'd' ||
                         before.kind == 'l' || before.kind == ')' || before.kind == 's') &&
                        u != "NULL" && u != "TRUE" && u != "FALSE" && u != "END" && u != "UNKNOWN";
            }
            if (named) {
                item.name = last.upper;
                item.spelling = text.substr(last.pos, last.end - last.pos);
                const bool column = column_tokens(t, a, exprEnd) && t[exprEnd - 1].upper == last.upper;
                if (column) item.column = text.substr(t[a].pos, t[exprEnd - 1].end - t[a].pos);
                item.aggregate = std::any_of(aggregates.begin(), aggregates.end(),
                                             [&](size_t p) { return p >= t[a].pos && p < last.pos; });
                if (!column) (item.aggregate ? st.aggregated : st.renamed).insert(item.name);
            }
        }
        a = b + 1;
    }

    // GROUP BY names, and numbers of items that are columns.
    for (size_t a = groupBy + 2; a < groupEnd;) {
        size_t b = a;
        while (b < groupEnd && !(t[b].kind == ',' && t[b].depth == 0)) ++b;
        if (column_tokens(t, a, b)) {
            st.grouping.insert(t[b - 1].upper);
        } else if (b - a == 1 && t[a].kind == 'd') {
            size_t n = 0;
            const auto [p, ec] = std::from_chars(t[a].upper.data(), t[a].upper.data() + t[a].upper.size(), n);
            if (ec == std::errc() && p == t[a].upper.data() + t[a].upper.size() && n >= 1 &&
                n <= items.size() && !items[n - 1].column.empty())
                st.grouping.insert(items[n - 1].name);
        }
        a = b + 1;
    }

    // The spellings of the result's columns, those of a single source
    // ("SELECT * FROM (...) x", a common table expression) where "*" stands
    // for its columns.
    Statement source;
    if (std::any_of(items.begin(), items.end(), [](const Item& i) { return i.star; }) && from + 1 < fromEnd) {
        const Tok& f = t[from + 1];
        size_t after = from + 2;
        if (f.kind == 's') {
            source = inner(sql, f.pos + 1, f.end - 1, dialect, nesting);
        } else if (f.kind == 'w' || f.kind == 'n') {
            for (const Cte& cte : ctes)
                if (cte.name == f.upper && !cte.columns)
                    source = inner(sql, cte.begin, cte.end, dialect, nesting);
        }
        if (after < fromEnd && is_word(t[after], "AS")) ++after;
        if (after < fromEnd && (t[after].kind == 'w' || t[after].kind == 'n')) ++after;
        if (after != fromEnd) source = Statement{};
    }
    for (const Item& item : items) {
        if (item.star) {
            st.onResult.insert(source.onResult.begin(), source.onResult.end());
            st.inWhere.insert(source.onResult.begin(), source.onResult.end());
            st.arms = st.arms || source.arms;
        }
        if (item.name.empty()) continue;
        if (quoted_name_at(item.spelling, 0, dialect)) st.onResult.emplace(item.name, item.spelling);
        if (item.column.find_first_of(".\"[`") != std::string::npos)
            st.inWhere.emplace(item.name, item.column);
    }
}

Statement analyse(const std::string& sql, vcl::TSqlDialect dialect, int nesting) {
    Statement st;
    st.scan = scan_sql(sql, dialect);
    st.end = std::min(st.scan.semicolon, sql.size());
    std::vector<Cte> ctes;
    st.main = main_statement(st.scan, st.end, ctes);
    size_t armsEnd = st.end;
    for (const Word& w : st.scan.words) {
        if (w.pos >= st.end) break;
        const std::string& u = keyword(w);
        if (w.pos >= st.main && (u == "UNION" || u == "INTERSECT" || u == "EXCEPT")) {
            st.compound = true;
            armsEnd = std::min(armsEnd, w.pos);
        }
    }
    st.arms = st.compound;
    if (const auto* g = group_at(st.scan, next_token(st.scan, st.main)); g && g->second < st.end) {
        // A query in parentheses, or the first arm of a compound so written.
        const Statement in = inner(sql, g->first + 1, g->second, dialect, nesting);
        st.onResult = in.onResult;
        st.arms = st.arms || in.arms;
        if (!st.compound) {
            st.parenthesised = true;
            st.open = g->first;
            st.close = g->second;
            st.rowsDepend = true;
        }
        return st;
    }
    const std::string text = blank_comments(sql, dialect);
    read_select(sql, text, own_tokens(text, st.main, armsEnd, dialect), ctes, dialect, nesting, st);
    return st;
}

// ---- where a condition goes ----

// The names a text of SQL reads, upper-cased, quoted ones without their
// quotes: those without a '.' beside them (a qualified name reads a
// table's column, never the result's).
void names_in(const std::string& s, vcl::TSqlDialect dialect, std::set<std::string>& out) {
    size_t i = 0;
    const size_t n = s.size();
    auto bare = [&](size_t begin, size_t end) {
        return (begin == 0 || s[begin - 1] != '.') && (end >= n || s[end] != '.');
    };
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (const size_t end = vcl::SqlQuotedEnd(s, i, dialect); end != i) {
            if (quoted_name_at(s, i, dialect) && bare(i, end)) out.insert(unquoted_upper(s, i, end));
            i = end;
        } else if (const size_t word_end = vcl::SqlWordEnd(s, i, dialect); word_end != i) {
            if (word_start(c) && bare(i, word_end)) {
                std::string w;
                for (size_t k = i; k < word_end; ++k) w += upper(s[k]);
                out.insert(std::move(w));
            }
            i = word_end;
        } else {
            ++i;
        }
    }
}

// The text with each unquoted name without a '.' beside it that `spelling`
// holds written as there.
std::string respell_names(const std::string& s, const Spelling& spelling, vcl::TSqlDialect dialect) {
    std::string out;
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t end = vcl::SqlQuotedEnd(s, i, dialect);
        if (end == i) end = vcl::SqlWordEnd(s, i, dialect);
        if (end == i) {
            out += s[i++];
            continue;
        }
        std::string w;
        for (size_t k = i; k < end; ++k) w += upper(s[k]);
        const auto it = word_start(c) ? spelling.find(w) : spelling.end();
        const bool bare = (i == 0 || s[i - 1] != '.') && (end >= n || s[end] != '.');
        out += it != spelling.end() && bare ? it->second : s.substr(i, end - i);
        i = end;
    }
    return out;
}

// The macro call of a condition: its name as written up to '(' and its
// arguments; false for a condition without one.
bool condition_call(const std::string& text, std::vector<std::string>& args, int range[2],
                    std::string& name) {
    for (const auto& entry : BaseMacros::macros()) {
        if (!SQLQuery::ExpandMacros(text, entry.first, args, range)) continue;
        name = entry.first;
        return true;
    }
    return false;
}

// The names a condition reads: those of the column argument of its macro
// call (and of the SQL value of {raw}), or of its whole text when it holds
// no call.
std::set<std::string> condition_names(const std::string& text, vcl::TSqlDialect dialect) {
    std::set<std::string> out;
    std::vector<std::string> args;
    int range[2];
    std::string name;
    if (!condition_call(text, args, range, name)) {
        names_in(text, dialect, out);
        return out;
    }
    names_in(args[0], dialect, out);
    if (vcl::SameText(name, "raw") && args.size() > 1) names_in(args[1], dialect, out);
    return out;
}

// The condition naming the columns it reads (those condition_names gives)
// as `spelling` writes them; the text as it is where none changes.
std::string respelled(const std::string& text, const Spelling& spelling, vcl::TSqlDialect dialect) {
    if (spelling.empty()) return text;
    std::vector<std::string> args;
    int range[2];
    std::string name;
    if (!condition_call(text, args, range, name)) return respell_names(text, spelling, dialect);
    const size_t read = vcl::SameText(name, "raw") && args.size() > 1 ? 2 : 1;
    bool changed = false;
    for (size_t k = 0; k < read; ++k) {
        std::string now = respell_names(args[k], spelling, dialect);
        changed = changed || now != args[k];
        args[k] = std::move(now);
    }
    if (!changed) return text;
    const size_t begin = static_cast<size_t>(range[0]);
    std::string call = text.substr(begin, text.find('(', begin) + 1 - begin);
    for (size_t k = 0; k < args.size(); ++k) call += (k ? "," : "") + escapeCommas(args[k]);
    return text.substr(0, begin) + call + ")" + text.substr(static_cast<size_t>(range[1]));
}

// Words of a condition that name no column.
bool condition_word(const std::string& u) {
    static const std::set<std::string> words = {"AND",  "BETWEEN", "FALSE", "IN", "IS",
                                                "LIKE", "NOT",     "NULL",  "OR", "TRUE"};
    return words.count(u) != 0;
}

// Whether condition `f` selects rows of the result of the statement rather
// than going into its WHERE (or, for a query in parentheses, the WHERE of
// the query inside). Every condition of a compound does, and one that reads
// a name the select list gives to an expression that is no aggregate or to
// another column. A parameter otherwise goes where the rule file's
// conditions go, before GROUP BY, LIMIT and windows: a name given to an
// aggregate reads the rows it sums. A condition of the program's own (a
// master value, a count) selects rows of the result wherever a WHERE would
// change them otherwise.
bool on_result(const Statement& st, const SQLQuery::Filter& f, vcl::TSqlDialect dialect, int nesting) {
    if (st.compound) return true;
    if (st.parenthesised) return f.scope == SQLQuery::Scope::Result || nesting >= kMaxNesting;
    const std::set<std::string> names = condition_names(f.text, dialect);
    const auto any_of = [&names](const std::set<std::string>& set) {
        return std::any_of(names.begin(), names.end(),
                           [&set](const std::string& n) { return set.count(n) != 0; });
    };
    if (any_of(st.renamed)) return true;
    if (f.scope == SQLQuery::Scope::Parameter) return false;
    if (st.rowsDepend || any_of(st.aggregated)) return true;
    // A WHERE on the columns a query groups by selects whole groups.
    return st.grouped && std::any_of(names.begin(), names.end(), [&st](const std::string& n) {
               return !condition_word(n) && !st.grouping.count(n);
           });
}

constexpr const char* kResultAlias = "detail_rows";

// The first call "{name}<blanks>(<args>)" at or after `from`, the name in
// any case and the arguments at least one character without ')'.
bool find_call(const std::string& text, const std::string& name, size_t& begin, size_t& end, size_t& argBegin,
               size_t& argEnd) {
    for (size_t i = text.find('{'); i != std::string::npos; i = text.find('{', i + 1)) {
        size_t k = i + 1;
        if (k + name.size() > text.size()) return false;
        bool same = true;
        for (size_t j = 0; j < name.size() && same; ++j) same = upper(text[k + j]) == upper(name[j]);
        if (!same) continue;
        k += name.size();
        if (k >= text.size() || text[k] != '}') continue;
        ++k;
        while (k < text.size() && is_regex_space(text[k])) ++k;
        if (k >= text.size() || text[k] != '(') continue;
        const size_t close = text.find(')', k + 1);
        if (close == std::string::npos || close == k + 1) continue;
        begin = i;
        end = close + 1;
        argBegin = k + 1;
        argEnd = close;
        return true;
    }
    return false;
}

} // namespace

std::string replaceAll(const std::string& text, const std::string& what, const std::string& by) {
    if (what.empty()) return text;
    std::string out;
    size_t from = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, from)) {
        out.append(text, from, at - from);
        out += by;
        from = at + what.size();
    }
    out.append(text, from, std::string::npos);
    return out;
}

std::string escapeCommas(const std::string& text) {
    return replaceAll(text, ",", std::string(1, kCommaStandIn));
}

std::string unescapeCommas(const std::string& text) {
    return replaceAll(text, std::string(1, kCommaStandIn), ",");
}

const std::string SQLQuery::paramPrefix = ":p_sqlquery_param_";

struct SQLQuery::Segment {
    std::string text;
    // Macro output: never scanned again.
    bool frozen = false;
    // What joins two conditions, or ends the last.
    bool joint = false;
    // Set for a call whose second argument is the filter's value.
    const Filter* valued = nullptr;
    std::string macro;
    std::vector<std::string> args;
};

SQLQuery::SQLQuery() {
    fillOracleTypes();
}

SQLQuery::SQLQuery(const char* sql) : sqlText(sql ? sql : "") {
    fillOracleTypes();
}

void SQLQuery::fillOracleTypes() {
    using namespace vcl;
    oracleTypes = {
        {ftUnknown, 0},     {ftString, 5},     {ftSmallint, 3},    {ftInteger, 3},   {ftWord, 3},
        {ftBoolean, 252},   {ftFloat, 4},      {ftCurrency, 4},    {ftBCD, 3},       {ftDate, 12},
        {ftTime, 187},      {ftDateTime, 187}, {ftVarBytes, 9},    {ftAutoInc, 3},   {ftBlob, 113},
        {ftCursor, 116},    {ftLargeint, 8},   {ftReference, 110}, {ftOraBlob, 113}, {ftOraClob, 112},
        {ftTimeStamp, 187},
    };
}

void SQLQuery::addFilter(const std::string& condition, Scope scope) {
    filters.push_back(Filter{condition, {}, scope});
}

std::string SQLQuery::joinFilters() const {
    std::string out;
    for (const Filter& f : filters) out += f.text + " AND ";
    if (!out.empty()) out.resize(out.size() - 4);
    return out;
}

std::string SQLQuery::InjectCondition(const std::string& condition) const {
    const Filter f{condition, {}, Scope::Parameter};
    std::vector<Segment> segments;
    place(sqlText, {&f}, 0, segments);
    std::string out;
    for (const Segment& segment : segments)
        if (!segment.joint) out += segment.text;
    return out;
}

bool SQLQuery::compoundResult() const {
    return analyse(sqlText, dialect).arms;
}

bool SQLQuery::ExpandMacros(const std::string& text, const std::string& name, std::vector<std::string>& args,
                            int range[2]) {
    size_t begin = 0, end = 0, argBegin = 0, argEnd = 0;
    if (!find_call(text, name, begin, end, argBegin, argEnd)) return false;
    const std::string argText = text.substr(argBegin, argEnd - argBegin);
    size_t from = 0;
    for (;;) {
        const size_t comma = argText.find(',', from);
        args.push_back(unescapeCommas(trim_args(argText.substr(from, comma - from))));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    range[0] = static_cast<int>(begin);
    range[1] = static_cast<int>(end);
    return true;
}

std::string SQLQuery::expandText(const std::string& text, ParamMap& target, bool makeParams) {
    std::vector<Segment> segments(1);
    segments[0].text = text;
    return expandSegments(std::move(segments), target, makeParams);
}

std::string SQLQuery::expandSegments(std::vector<Segment> segments, ParamMap& target, bool makeParams) {
    auto run = [&](MacroFunction fn, MacroCall& call) {
        if (makeParams)
            for (int k = 0; k < 3; ++k) call.args.push_back(paramPrefix + std::to_string(++paramCounter));
        std::vector<MacroValue> values;
        std::string replacement = fn(call, values);
        if (makeParams)
            for (size_t k = 0; k < values.size() && 3 + k < call.args.size(); ++k)
                target.emplace(call.args[3 + k],
                               Param{values[k].dataType, vcl::ptInput, values[k].text, values[k].value});
        return replacement;
    };
    for (const auto& [name, fn] : BaseMacros::macros()) {
        for (size_t i = 0; i < segments.size(); ++i) {
            if (segments[i].frozen) continue;
            if (segments[i].valued) {
                if (segments[i].macro != name) continue;
                const std::vector<vcl::Variant>& values = segments[i].valued->values;
                Segment done;
                for (const vcl::Variant& value : values) {
                    MacroCall call;
                    call.args = segments[i].args;
                    call.outsideValue = true;
                    call.value = &value;
                    call.args[1] = value_text(value);
                    done.text += (done.text.empty() ? "" : " OR ") + run(fn, call);
                }
                if (values.size() > 1) done.text = "(" + done.text + ")";
                done.frozen = true;
                segments[i] = std::move(done);
                continue;
            }
            std::vector<std::string> args;
            int range[2];
            if (!ExpandMacros(segments[i].text, name, args, range)) continue;
            MacroCall call;
            call.args = std::move(args);
            Segment done;
            done.text = run(fn, call);
            done.frozen = true;
            Segment after;
            after.text = segments[i].text.substr(static_cast<size_t>(range[1]));
            segments[i].text.resize(static_cast<size_t>(range[0]));
            segments.insert(segments.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(done));
            segments.insert(segments.begin() + static_cast<std::ptrdiff_t>(i) + 2, std::move(after));
            ++i;
        }
    }
    std::string out;
    for (const Segment& s : segments) out += s.text;
    return out;
}

std::vector<const SQLQuery::Filter*> SQLQuery::pendingFilters() const {
    std::vector<const Filter*> out;
    for (const Filter& f : filters)
        if (!f.text.empty()) out.push_back(&f);
    return out;
}

std::vector<SQLQuery::Segment> SQLQuery::filterSegments(const std::vector<const Filter*>& chosen,
                                                        const Spelling* spelling, bool ownOnly) const {
    std::vector<Segment> out;
    for (size_t i = 0; i < chosen.size(); ++i) {
        const Filter& f = *chosen[i];
        Segment s;
        s.text = spelling && (!ownOnly || f.scope == Scope::Result) ? respelled(f.text, *spelling, dialect)
                                                                    : f.text;
        if (!f.values.empty())
            for (const auto& entry : BaseMacros::macros()) {
                int range[2];
                if (ExpandMacros(s.text, entry.first, s.args, range)) {
                    s.valued = &f;
                    s.macro = entry.first;
                    break;
                }
            }
        out.push_back(std::move(s));
        Segment joint;
        joint.text = i + 1 < chosen.size() ? " AND " : " ";
        joint.joint = true;
        out.push_back(std::move(joint));
    }
    return out;
}

void SQLQuery::place(const std::string& sql, const std::vector<const Filter*>& chosen, int nesting,
                     std::vector<Segment>& out) const {
    const auto text = [&out](std::string t) { out.emplace_back().text = std::move(t); };
    const auto conditions = [&](const std::vector<const Filter*>& which, const Spelling& spelling,
                                bool ownOnly) {
        for (Segment& s : filterSegments(which, &spelling, ownOnly)) out.push_back(std::move(s));
    };
    if (chosen.empty()) return text(sql);
    const Statement st = analyse(sql, dialect, nesting);
    std::vector<const Filter*> inside, outside;
    for (const Filter* f : chosen) (on_result(st, *f, dialect, nesting) ? outside : inside).push_back(f);
    // The conditions of the WHERE, of the statement `body` whose shape is
    // `shape`, or of the query in its parentheses.
    const auto into = [&](const std::string& body, const Statement& shape) {
        if (inside.empty()) return text(body);
        if (shape.parenthesised) {
            text(body.substr(0, shape.open + 1));
            place(body.substr(shape.open + 1, shape.close - shape.open - 1), inside, nesting + 1, out);
            return text(body.substr(shape.close));
        }
        auto [head, tail] = injection_point(body, shape.scan, dialect);
        text(std::move(head));
        conditions(inside, shape.inWhere, true);
        text(std::move(tail));
    };
    if (outside.empty()) return into(sql, st);
    // The statement becomes a table whose rows the conditions select; the
    // WITH stays in front, where every database reads it, and so does
    // whatever follows a ';'.
    const std::string body = sql.substr(st.main, st.end - st.main);
    text(sql.substr(0, st.main) + "SELECT * FROM (");
    const Statement shape = analyse(body, dialect, nesting);
    into(body, shape);
    text(std::string(shape.scan.endsInLineComment ? "\n" : "") + ") " + kResultAlias + " WHERE ");
    conditions(outside, st.onResult, false);
    text(sql.substr(st.end));
}

std::string SQLQuery::expandWithFilters(const std::string& base, ParamMap& target) {
    const std::vector<const Filter*> chosen = pendingFilters();
    if (chosen.empty()) return expandText(base, target, true);
    std::vector<Segment> segments;
    place(base, chosen, 0, segments);
    return expandSegments(std::move(segments), target, true);
}

void SQLQuery::keepParamsOf(const std::string& text) {
    std::set<std::string> used;
    for (size_t at = text.find(paramPrefix); at != std::string::npos; at = text.find(paramPrefix, at + 1)) {
        size_t end = at + paramPrefix.size();
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
        used.insert(text.substr(at, end - at));
    }
    for (auto it = params.begin(); it != params.end();)
        it = used.count(it->first) ? std::next(it) : params.erase(it);
}

void SQLQuery::applyFilters() {
    ParamMap next = params;
    std::string text = expandWithFilters(sqlText, next);
    sqlText = std::move(text);
    params = std::move(next);
    filters.clear();
    keepParamsOf(sqlText);
}

std::string SQLQuery::filterText() {
    ParamMap unused;
    return expandSegments(filterSegments(pendingFilters()), unused, false);
}

FilterCondition SQLQuery::filterCondition() {
    ParamMap local;
    FilterCondition out;
    out.text = expandSegments(filterSegments(pendingFilters()), local, true);
    for (const auto& [name, p] : local) out.values.emplace(name, typed_value(p));
    return out;
}

std::string SQLQuery::sqlWithFilters() {
    ParamMap next = params;
    std::string text = expandWithFilters(sqlText, next);
    params = std::move(next);
    keepParamsOf(text);
    return text;
}

void SQLQuery::setFilterValue(int index, const std::string& value) {
    setFilterValue(index, vcl::Variant(value));
}

void SQLQuery::setFilterValue(int index, const vcl::Variant& value) {
    setFilterValues(index, std::vector<vcl::Variant>{value});
}

void SQLQuery::setFilterValues(int index, const std::vector<vcl::Variant>& values) {
    if (index < 0 || static_cast<size_t>(index) >= filters.size())
        throw std::out_of_range("SQLQuery::setFilterValue: no filter " + std::to_string(index));
    if (values.empty()) throw std::invalid_argument("SQLQuery::setFilterValues: no value");
    Filter& f = filters[static_cast<size_t>(index)];
    for (const auto& entry : BaseMacros::macros()) {
        std::vector<std::string> args;
        int range[2];
        if (!ExpandMacros(f.text, entry.first, args, range)) continue;
        if (args.size() < 3) {
            RetCode = RetCodeQuery;
            throw vcl::Exception("Too few arguments for the macro '" + entry.first + "'");
        }
        f.text = "{" + entry.first + "}(" + escapeCommas(args[0]) + "," + escapeCommas(args[1]) + "," +
                 escapeCommas(args[2]) + ")";
        f.values.clear();
        for (const vcl::Variant& value : values)
            f.values.push_back(value.IsEmpty() ? vcl::Variant::Null() : value);
        return;
    }
}

void SQLQuery::setFilterCondition(int index, const std::string& text) {
    if (index < 0 || static_cast<size_t>(index) >= filters.size())
        throw std::out_of_range("SQLQuery::setFilterCondition: no filter " + std::to_string(index));
    Filter& f = filters[static_cast<size_t>(index)];
    f = Filter{text, {}, f.scope};
}

void SQLQuery::checkPlaceholders(const std::string& where) const {
    std::vector<std::string> names;
    vcl::ParseSqlParams(sqlText, names, dialect);
    for (const std::string& name : names) {
        const bool bound = std::any_of(params.begin(), params.end(), [&](const auto& param) {
            return vcl::SameText(param.first.substr(1), name);
        });
        if (bound) continue;
        RetCode = 300;
        throw TFException("Placeholder \":" + name + "\" in tag \"SQL\" of \"" + where +
                          "\" is not bound by any parameter, master field or macro");
    }
}

std::vector<std::string> SQLQuery::paramList() const {
    std::vector<std::string> lines;
    if (params.empty()) return lines;
    lines.emplace_back("param list:");
    for (const auto& [name, p] : params) lines.push_back("\t@" + name.substr(1) + " = " + p.text);
    return lines;
}

std::string SQLQuery::paramListText() const {
    std::string out;
    for (const std::string& line : paramList()) out += (out.empty() ? "" : "\n") + line;
    return out;
}

void SQLQuery::bindParams(vcl::TParams* target) const {
    for (const auto& [name, p] : params) {
        const std::string bound = name.substr(1);
        vcl::TParam* param = target->FindParam(bound);
        if (!param) param = target->CreateParam(p.dataType, bound, p.paramType);
        if (vcl::IsDateTimeFieldType(p.dataType) && p.value.IsEmpty())
            param->SetAsDateTime(vcl::StrToDateTime(p.text));
        else
            param->SetValue(typed_value(p));
    }
}

void SQLQuery::bindParams(vcl::TParameters* target) const {
    for (const auto& [name, p] : params) {
        const std::string bound = name.substr(1);
        vcl::TParameter* param = target->FindParam(bound);
        if (!param) {
            param = target->AddParameter();
            param->SetName(bound);
            param->SetDataType(p.dataType);
            param->SetDirection(vcl::pdInput);
        }
        param->SetValue(typed_value(p));
    }
}

void SQLQuery::bindParams(vcl::TOracleDataSet* dataset) {
    dataset->ClearVariables();
    dataset->DeleteVariables();
    for (const auto& [name, p] : params) {
        const std::string bound = name.substr(1);
        auto it = oracleTypes.emplace(p.dataType, 0).first;
        dataset->DeclareVariable(bound, it->second);
        dataset->SetVariable(bound, typed_value(p));
    }
}
