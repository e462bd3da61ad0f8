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
    std::string upper;
};

struct Scan {
    std::vector<Word> words; // at nesting level 0, upper-cased
    size_t semicolon = std::string::npos; // the first ';' at nesting level 0
    bool endsInLineComment = false;
};

bool word_start(unsigned char c) {
    return std::isalpha(c) || c == '_' || c >= 0x80;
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
            i = end;
        } else if (c == '(') {
            ++level;
            ++i;
        } else if (c == ')') {
            if (level > 0) --level;
            ++i;
        } else if (c == ';') {
            if (level == 0 && out.semicolon == std::string::npos) out.semicolon = i;
            ++i;
        } else if (const size_t word_end = vcl::SqlWordEnd(s, i, dialect); word_end != i) {
            if (level == 0 && word_start(c)) {
                std::string w;
                for (size_t k = i; k < word_end; ++k) w += upper(s[k]);
                out.words.push_back(Word{i, std::move(w)});
            }
            i = word_end;
        } else {
            ++i;
        }
    }
    return out;
}

// The texts before and after the place of the condition in `sql`.
std::pair<std::string, std::string> injection_point(const std::string& sql, vcl::TSqlDialect dialect) {
    const Scan scan = scan_sql(sql, dialect);
    const auto& w = scan.words;
    size_t cut = std::min(scan.semicolon, sql.size());
    bool afterFrom = false;
    for (size_t k = 0; k < w.size() && w[k].pos < cut; ++k) {
        const std::string& u = w[k].upper;
        const std::string next = k + 1 < w.size() ? w[k + 1].upper : std::string();
        const bool pair = (u == "GROUP" || u == "ORDER") && next == "BY";
        // Words that may also name columns count only after FROM and in the
        // shape of their clause: WINDOW <name> AS, FOR UPDATE, FOR SHARE,
        // FOR NO KEY UPDATE, FOR KEY SHARE.
        const bool late =
            afterFrom && ((u == "WINDOW" && k + 2 < w.size() && w[k + 2].upper == "AS") ||
                          (u == "FOR" && (next == "UPDATE" || next == "SHARE" || next == "NO" || next == "KEY")));
        if (pair || late || u == "HAVING" || u == "UNION" || u == "INTERSECT" || u == "EXCEPT" || u == "LIMIT") {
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
        if (from == std::string::npos && word.upper == "FROM") from = word.pos;
        if (where == std::string::npos && word.upper == "WHERE") where = word.pos;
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
    const auto [prefix, suffix] = injection_point(sqlText, dialect);
    return prefix + condition + suffix;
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

std::vector<SQLQuery::Segment> SQLQuery::filterSegments() const {
    std::vector<Segment> out;
    size_t last = filters.size();
    while (last > 0 && filters[last - 1].text.empty()) --last;
    for (size_t i = 0; i < last; ++i) {
        const Filter& f = filters[i];
        if (f.text.empty()) continue;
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
        joint.text = i + 1 < last ? " AND " : " ";
        out.push_back(std::move(joint));
    }
    return out;
}

std::string SQLQuery::expandWithFilters(const std::string& base, ParamMap& target) {
    std::vector<Segment> segments = filterSegments();
    if (segments.empty()) return expandText(base, target, true);
    const auto [prefix, suffix] = injection_point(base, dialect);
    Segment head, tail;
    head.text = prefix;
    tail.text = suffix;
    segments.insert(segments.begin(), std::move(head));
    segments.push_back(std::move(tail));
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
    return expandSegments(filterSegments(), unused, false);
}

FilterCondition SQLQuery::filterCondition() {
    ParamMap local;
    FilterCondition out;
    out.text = expandSegments(filterSegments(), local, true);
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
