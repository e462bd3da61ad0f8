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

bool is_date_type(vcl::TFieldType t) {
    return t == vcl::ftDate || t == vcl::ftTime || t == vcl::ftDateTime || t == vcl::ftTimeStamp;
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
    if (is_date_type(p.dataType)) return vcl::Variant::FromDate(vcl::StrToDateTime(p.text));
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
        // FOR NO KEY UPDATE, FOR KEY SHARE.
        const bool late =
            afterFrom &&
            ((u == "WINDOW" && k + 2 < w.size() && keyword(w[k + 2]) == "AS") ||
             (u == "FOR" && (next == "UPDATE" || next == "SHARE" || next == "NO" || next == "KEY")));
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

// ---- conditions on the query's result ----

// What decides where a condition goes: the statement's end, where its main
// SELECT starts (after the common table expressions of a WITH), whether that
// is a compound, and the names its select list gives to anything but the
// column of that name (an expression, another column), upper-cased.
struct Statement {
    Scan scan;
    size_t end = 0;
    size_t main = 0;
    bool compound = false;
    std::set<std::string> renamed;
};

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

// Where the statement after "WITH [RECURSIVE] name [(columns)] AS [[NOT]
// MATERIALIZED] (...), ..." starts; 0 for a text without WITH or of
// another shape.
size_t main_statement(const Scan& scan, size_t end) {
    const auto& w = scan.words;
    if (w.empty() || keyword(w[0]) != "WITH") return 0;
    size_t at = w[0].end;
    for (;;) {
        const Word* name = word_at(scan, next_token(scan, at));
        if (name && keyword(*name) == "RECURSIVE" && at == w[0].end)
            name = word_at(scan, next_token(scan, name->end));
        if (!name) return 0;
        size_t k = next_token(scan, name->end);
        if (const auto* columns = group_at(scan, k)) k = next_token(scan, columns->second + 1);
        const Word* as = word_at(scan, k);
        if (!as || keyword(*as) != "AS") return 0;
        k = next_token(scan, as->end);
        for (const char* modifier : {"NOT", "MATERIALIZED"})
            if (const Word* m = word_at(scan, k); m && keyword(*m) == modifier) k = next_token(scan, m->end);
        const auto* body = group_at(scan, k);
        if (!body || body->second >= end) return 0;
        at = body->second + 1;
        const size_t next = next_token(scan, at);
        const auto comma =
            std::find_if(scan.commas.begin(), scan.commas.end(), [&](size_t c) { return c >= at; });
        if (comma == scan.commas.end() || *comma > next) return next < end ? next : 0;
        at = *comma + 1;
    }
}

bool blank_between(const std::string& s, size_t from, size_t to) {
    for (size_t k = from; k < to; ++k)
        if (!is_regex_space(s[k])) return false;
    return true;
}

// The names that the select list of the SELECT at `main` gives to anything
// but the column of that name: "expr AS name" and "expr name" where expr is
// not a column called name ("t.name", "name"). A column left as it is, "*",
// and an expression without a name give none.
std::set<std::string> renamed_columns(const std::string& s, const Scan& scan, size_t main, size_t end) {
    std::set<std::string> out;
    const auto& w = scan.words;
    size_t k = 0;
    while (k < w.size() && w[k].pos < main) ++k;
    if (k == w.size() || w[k].pos >= end || keyword(w[k]) != "SELECT") return out;
    size_t begin = w[k].end;
    for (++k; k < w.size() && (keyword(w[k]) == "DISTINCT" || keyword(w[k]) == "ALL"); ++k) begin = w[k].end;
    if (k < w.size() && keyword(w[k]) == "ON" && keyword(w[k - 1]) == "DISTINCT")
        if (const auto* on = group_at(scan, next_token(scan, w[k].end))) begin = on->second + 1;
    size_t listEnd = end;
    for (const Word& word : w)
        if (word.pos >= begin && word.pos < end && keyword(word) == "FROM") {
            listEnd = word.pos;
            break;
        }
    std::vector<size_t> cuts{begin};
    for (size_t c : scan.commas)
        if (c > begin && c < listEnd) cuts.push_back(c + 1);
    cuts.push_back(listEnd + 1);
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        const size_t a = cuts[i], b = cuts[i + 1] - 1;
        std::vector<const Word*> item;
        for (const Word& word : w)
            if (word.pos >= a && word.end <= b) item.push_back(&word);
        if (item.empty()) continue;
        const Word& last = *item.back();
        // The item must end with its name.
        if (!blank_between(s, last.end, b)) continue;
        size_t before = last.pos;
        while (before > a && is_regex_space(s[before - 1])) --before;
        if (before == a) continue; // a column by itself
        size_t exprEnd = before;
        if (item.size() > 1 && keyword(*item[item.size() - 2]) == "AS" &&
            item[item.size() - 2]->end == before) {
            exprEnd = item[item.size() - 2]->pos;
        } else {
            const char c = s[before - 1];
            // "t.name" is a column; after an operator the name is an operand.
            const bool operandEnd = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '"' ||
                                    c == '`' || c == ']' || c == ')' || c == '\'' || c == '$' ||
                                    static_cast<unsigned char>(c) >= 0x80;
            if (!operandEnd) continue;
            const std::string& u = keyword(last);
            if (u == "NULL" || u == "TRUE" || u == "FALSE" || u == "END" || u == "UNKNOWN") continue;
        }
        while (exprEnd > a && is_regex_space(s[exprEnd - 1])) --exprEnd;
        size_t exprBegin = a;
        while (exprBegin < exprEnd && is_regex_space(s[exprBegin])) ++exprBegin;
        const std::string expr = s.substr(exprBegin, exprEnd - exprBegin);
        // A column of that name, qualified or not, is no renaming.
        bool same = false;
        if (isValidColumnName(expr))
            for (const Word* word : item)
                if (word->end == exprEnd) same = word->upper == last.upper;
        if (!same) out.insert(last.upper);
    }
    return out;
}

Statement analyse(const std::string& sql, vcl::TSqlDialect dialect) {
    Statement st;
    st.scan = scan_sql(sql, dialect);
    st.end = std::min(st.scan.semicolon, sql.size());
    st.main = main_statement(st.scan, st.end);
    for (const Word& w : st.scan.words) {
        if (w.pos >= st.end) break;
        const std::string& u = keyword(w);
        if (w.pos >= st.main && (u == "UNION" || u == "INTERSECT" || u == "EXCEPT")) st.compound = true;
    }
    if (!st.compound) st.renamed = renamed_columns(sql, st.scan, st.main, st.end);
    return st;
}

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

// The names a condition reads: those of the column argument of its macro
// call (and of the SQL value of {raw}), or of its whole text when it holds
// no call.
std::set<std::string> condition_names(const std::string& text, vcl::TSqlDialect dialect) {
    std::set<std::string> out;
    for (const auto& entry : BaseMacros::macros()) {
        std::vector<std::string> args;
        int range[2];
        if (!SQLQuery::ExpandMacros(text, entry.first, args, range)) continue;
        names_in(args[0], dialect, out);
        if (vcl::SameText(entry.first, "raw") && args.size() > 1) names_in(args[1], dialect, out);
        return out;
    }
    names_in(text, dialect, out);
    return out;
}

// Whether a condition reading `names` selects rows of the result of the
// statement: every condition of a compound, and one that reads a name the
// select list gives to an expression or another column.
bool on_result(const Statement& st, const std::set<std::string>& names) {
    if (st.compound) return true;
    for (const std::string& name : names)
        if (st.renamed.count(name)) return true;
    return false;
}

constexpr const char* kResultAlias = "detail_rows";

// The texts around the conditions: head, the conditions that go into the
// statement's WHERE, middle, the conditions on its result, tail. Either
// group may be missing; middle stands only between two.
struct Placement {
    std::string head, middle, tail;
};

Placement placement(const std::string& sql, const Statement& st, bool inside, bool outside,
                    vcl::TSqlDialect dialect) {
    if (!outside) {
        auto [head, tail] = injection_point(sql, st.scan, dialect);
        return {std::move(head), "", std::move(tail)};
    }
    // The statement becomes a table whose rows the conditions select; the
    // WITH stays in front, where every database reads it, and so does
    // whatever follows a ';'.
    const std::string body = sql.substr(st.main, st.end - st.main);
    const std::string open = sql.substr(0, st.main) + "SELECT * FROM (";
    const std::string close = std::string(") ") + kResultAlias + " WHERE ";
    const std::string rest = sql.substr(st.end);
    if (!inside) {
        const bool lineComment = st.end == sql.size() && st.scan.endsInLineComment;
        return {open + body + (lineComment ? "\n" : "") + close, "", rest};
    }
    const Scan scan = scan_sql(body, dialect);
    const auto [head, tail] = injection_point(body, scan, dialect);
    const bool lineComment = !tail.empty() && scan.endsInLineComment;
    return {open + head, tail + (lineComment ? "\n" : "") + close, rest};
}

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

void SQLQuery::addFilter(const std::string& condition) {
    filters.push_back(Filter{condition, {}});
}

std::string SQLQuery::joinFilters() const {
    std::string out;
    for (const Filter& f : filters) out += f.text + " AND ";
    if (!out.empty()) out.resize(out.size() - 4);
    return out;
}

std::string SQLQuery::InjectCondition(const std::string& condition) const {
    const Statement st = analyse(sqlText, dialect);
    const bool outside = on_result(st, condition_names(condition, dialect));
    const Placement p = placement(sqlText, st, !outside, outside, dialect);
    return p.head + condition + p.tail;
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

std::vector<SQLQuery::Segment> SQLQuery::filterSegments(const std::vector<const Filter*>& chosen) const {
    std::vector<Segment> out;
    for (size_t i = 0; i < chosen.size(); ++i) {
        const Filter& f = *chosen[i];
        Segment s;
        s.text = f.text;
        if (!f.values.empty())
            for (const auto& entry : BaseMacros::macros()) {
                int range[2];
                if (ExpandMacros(f.text, entry.first, s.args, range)) {
                    s.valued = &f;
                    s.macro = entry.first;
                    break;
                }
            }
        out.push_back(std::move(s));
        Segment joint;
        joint.text = i + 1 < chosen.size() ? " AND " : " ";
        out.push_back(std::move(joint));
    }
    return out;
}

std::string SQLQuery::expandWithFilters(const std::string& base, ParamMap& target) {
    std::vector<const Filter*> inside = pendingFilters(), outside;
    if (inside.empty()) return expandText(base, target, true);
    const Statement st = analyse(base, dialect);
    if (st.compound) {
        outside.swap(inside);
    } else if (!st.renamed.empty()) {
        std::vector<const Filter*> kept;
        for (const Filter* f : inside)
            (on_result(st, condition_names(f->text, dialect)) ? outside : kept).push_back(f);
        inside.swap(kept);
    }
    const Placement p = placement(base, st, !inside.empty(), !outside.empty(), dialect);
    std::vector<Segment> segments(1);
    segments[0].text = p.head;
    for (Segment& s : filterSegments(inside)) segments.push_back(std::move(s));
    if (!inside.empty() && !outside.empty()) segments.emplace_back().text = p.middle;
    for (Segment& s : filterSegments(outside)) segments.push_back(std::move(s));
    segments.emplace_back().text = p.tail;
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
    filters[static_cast<size_t>(index)] = Filter{text, {}};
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
        if (is_date_type(p.dataType) && p.value.IsEmpty())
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
