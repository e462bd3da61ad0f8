/*
 * Turns macro calls in SQL text into plain SQL. FindMacroCall locates a call and cuts it into
 * trimmed arguments; the function the registry holds for its name receives them as a MacroCall and
 * returns the replacement text. When the call carries parameter names, the built-in macros other
 * than raw write a name where a value would stand and append the typed value to bind, in the order
 * of the names. The built-in macros check the argument count first, because they index args and
 * names directly afterwards.
 */
#include "builder/rules/macros.h"

#include <cctype>
#include <climits>
#include <cstdlib>

#include "builder/rules/date_period.h"
#include "builder/rules/retcode.h"
#include "platform/core/exceptions.h"
#include "platform/sysutils/datetext.h"
#include "platform/sysutils/datetime.h"
#include "platform/sysutils/strutils.h"

namespace {

// RetCode is set before the throw, so a handler finds it in place. Date conversion errors do not
// pass through here and leave RetCode as it was. The noreturn mark lets period_condition end on
// this call instead of a return.
[[noreturn]] void fail(const std::string& message) {
    RetCode = RetCodeQuery;
    throw vcl::Exception(message);
}

// A call reads `needed` arguments, and with parameters `names` of its names.
void require_args(const MacroCall& call, const char* macro, size_t needed, size_t names) {
    // An empty name list means the literal form and passes; a list that is present but too short
    // fails. So 'day' with three arguments and the single name ":p2" is refused, as it writes two
    // names.
    if (call.args.size() < needed || (!call.names.empty() && call.names.size() < names))
        fail(std::string("Too few arguments for the macro '") + macro + "'");
}

// A column as every macro writes it, right after a '(' of its own.
std::string checked_column(const MacroCall& call, const std::string& column) {
    // Callers must put the result straight after a '(', the position SqlAfterParenthesis prepares
    // it for.
    if (!isValidColumnName(column, call.dialect)) fail("Invalid column name '" + column + "'");
    return vcl::SqlAfterParenthesis(column, call.dialect);
}

// SQL written as it stands, on a line of its own after a text that ends in
// a line comment: the comment ends with the text.
std::string sql_part(const MacroCall& call, const std::string& text) {
    // Looking at tokens rather than searching for "--" keeps dashes inside a literal from counting
    // as a comment. Only the last token matters, since a line comment further in is already ended
    // by its own line break.
    const std::vector<vcl::TSqlToken> t = vcl::SqlTokens(text, call.dialect);
    return !t.empty() && t.back().Kind == vcl::TSqlTokenKind::LineComment ? text + "\n" : text;
}

// Returns the caller's own string by reference, so the argument must outlive the result; the
// macros pass an element of call.args.
const std::string& checked_operator(const std::string& op) {
    if (!isValidOperator(op)) fail("Invalid operator '" + op + "'");
    return op;
}

// An embedded quote is written twice so that the literal does not end early: O'Brien becomes
// 'O''Brien'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

// The date a value names: the typed value itself when it is a date, else
// its text read with the format settings.
vcl::TDateTime date_of(const MacroCall& call, const std::string& text) {
    // A typed date skips the text, so its reading does not depend on the format settings. Text
    // that cannot be read raises the conversion error out of the macro unchanged.
    if (call.outsideValue && call.value && call.value->VarType() == vcl::varDate) return call.value->AsDate();
    return vcl::StrToDateTime(text);
}

// The text has to come from DateToStr: it is read back with StrToDate, so the logged text and the
// bound value name the same day, without a time.
MacroValue date_value(const std::string& text) {
    return MacroValue{vcl::ftDateTime, text, vcl::Variant::FromDate(vcl::StrToDate(text))};
}

// The period is half-open: `to` is the first day after it, so times on the last day still match.
// Quarter of 2004-11-15 gives from 2004-10-01 and to 2005-01-01.
std::string period_condition(const char* kind, const MacroCall& call, std::vector<MacroValue>& values) {
    require_args(call, kind, 3, 2);
    const std::string column = checked_column(call, call.args[0]);
    const std::string& op = call.args[2];
    // The date is read before the operator is checked, so with both wrong the conversion error is
    // the one raised.
    const DatePeriod period(kind, date_of(call, call.args[1]));
    std::string from = vcl::DateToStr(period.from);
    std::string to = vcl::DateToStr(period.to);
    if (call.names.empty()) {
        from = "'" + from + "'";
        to = "'" + to + "'";
    } else {
        // Pushed in the order of names[0] and names[1]. This happens before the operator check, so
        // a call refused for its operator has already added two values.
        values.push_back(date_value(from));
        values.push_back(date_value(to));
        from = call.names[0];
        to = call.names[1];
    }
    if (op == "=") return "( (" + column + ">=" + from + ") AND (" + column + "<" + to + ") )";
    if (op == "!=" || op == "<>") return "( (" + column + "<" + from + ") OR (" + column + ">=" + to + ") )";
    fail("Invalid operator '" + op + "'");
}

// The registry stores plain function pointers, which cannot carry a period kind, so the kind is a
// template argument. That is also why the kinds below are named arrays: a string literal cannot be
// a template argument.
template <const char* Kind> std::string period_macro(const MacroCall& call, std::vector<MacroValue>& values) {
    return period_condition(Kind, call, values);
}

constexpr char kDay[] = "day";
constexpr char kWeek[] = "week";
constexpr char kMonth[] = "month";
constexpr char kQuarter[] = "quarter";
constexpr char kYear[] = "year";

std::string raw_macro(const MacroCall& call, std::vector<MacroValue>&) {
    require_args(call, "raw", 3, 0);
    if (call.outsideValue) fail("The macro 'raw' takes no value read from the data");
    // The operator is the third argument but is written between the other two: (Qty, 5, >) becomes
    // "(Qty > 5)". Parameter names are accepted and ignored, and nothing is bound.
    return "(" + vcl::SqlAfterParenthesis(sql_part(call, call.args[0]), call.dialect) + " " +
           sql_part(call, call.args[2]) + " " + sql_part(call, call.args[1]) + ")";
}

std::string rawqoted_macro(const MacroCall& call, std::vector<MacroValue>& values) {
    require_args(call, "rawqoted", 3, 1);
    const std::string column = checked_column(call, call.args[0]);
    const std::string& op = checked_operator(call.args[2]);
    // A NULL from the data (a number's, a date's) is no text: written as
    // NULL it selects no row, as its bound value does.
    const bool null = call.outsideValue && call.value && call.value->IsNull();
    if (call.names.empty())
        return "(" + column + " " + op + " " + (null ? "NULL" : quoted(call.args[1])) + ")";
    // The bound type follows the Variant. Floating and currency types are tested before IsNumeric,
    // which then catches the remaining numbers, so an int32 42 is bound as ftLargeint. What no
    // test matches stays ftString.
    if (call.outsideValue && call.value) {
        const vcl::Variant& v = *call.value;
        vcl::TFieldType type = vcl::ftString;
        if (v.VarType() == vcl::varDate)
            type = vcl::ftDateTime;
        else if (v.VarType() == vcl::varBoolean)
            type = vcl::ftBoolean;
        else if (v.VarType() == vcl::varSingle || v.VarType() == vcl::varDouble)
            type = vcl::ftFloat;
        else if (v.VarType() == vcl::varCurrency)
            type = vcl::ftCurrency;
        else if (v.IsNumeric())
            type = vcl::ftLargeint;
        values.push_back(MacroValue{type, vcl::VarToStr(v), v});
    } else {
        // The text is bound as it is, without doubled quotes, because it never becomes part of the
        // SQL.
        values.push_back(MacroValue{vcl::ftString, call.args[1], vcl::Variant(call.args[1])});
    }
    return "(" + column + " " + op + " " + call.names[0] + ")";
}

// atol, with values beyond the calendar kept out of range rather than cut to
// 16 bits.
int date_part(const std::string& text) {
    // atol skips leading blanks, accepts a sign and stops at the first other character: " 2004" is
    // 2004, "+2" is 2, "29x" is 29, and text without digits is 0.
    const long v = std::atol(text.c_str());
    return v < INT_MIN / 2 || v > INT_MAX / 2 ? 0 : static_cast<int>(v);
}

std::string datestring_macro(const MacroCall& call, std::vector<MacroValue>& values) {
    require_args(call, "DateString", 3, 1);
    // EncodeDate refuses impossible dates such as 2002-2-29 with a conversion error, before
    // anything is appended to values.
    const std::string date = vcl::DateToStr(
        vcl::EncodeDate(date_part(call.args[0]), date_part(call.args[1]), date_part(call.args[2])));
    if (call.names.empty()) return "'" + date + "'";
    values.push_back(date_value(date));
    return call.names[0];
}

std::string date_macro(const MacroCall& call, std::vector<MacroValue>& values) {
    require_args(call, "date", 3, 1);
    const std::string column = checked_column(call, call.args[0]);
    const std::string& op = checked_operator(call.args[2]);
    // DateToStr drops the time of day, so "2004-02-01 10:00" with >= compares against 2004-02-01.
    std::string date = vcl::DateToStr(date_of(call, call.args[1]));
    if (call.names.empty()) {
        date = "'" + date + "'";
    } else {
        values.push_back(date_value(date));
        date = call.names[0];
    }
    return "(" + column + " " + op + " " + date + ")";
}

std::map<std::string, MacroFunction>& registry() {
    // Built on first use, so addMacro also works from another file's static initialiser.
    static std::map<std::string, MacroFunction> macros{
        {"day", period_macro<kDay>},         {"week", period_macro<kWeek>},    {"year", period_macro<kYear>},
        {"quarter", period_macro<kQuarter>}, {"month", period_macro<kMonth>},  {"raw", raw_macro},
        {"rawqoted", rawqoted_macro},        {"DateString", datestring_macro}, {"date", date_macro},
    };
    return macros;
}

} // namespace

void BaseMacros::addMacro(const std::string& name, MacroFunction function) {
    // Entering a null function makes find answer as for an unknown name, while macros() still
    // lists it.
    registry()[name] = function;
}

const std::map<std::string, MacroFunction>& BaseMacros::macros() {
    return registry();
}

MacroFunction BaseMacros::find(const std::string& name) {
    auto& r = registry();
    auto it = r.find(name);
    return it == r.end() ? nullptr : it->second;
}

bool isValidColumnName(const std::string& column, vcl::TSqlDialect dialect) {
    using K = vcl::TSqlTokenKind;
    const std::vector<vcl::TSqlToken> t = vcl::SqlTokens(column, dialect);
    // Names stand at even positions with dots between them, so a valid column has an odd token
    // count: t.col has three. Empty text has none and fails here.
    if (t.size() % 2 == 0) return false;
    for (size_t k = 0; k < t.size(); ++k) {
        if (k % 2 == 1) {
            if (t[k].Kind != K::Dot) return false;
        } else if (t[k].Kind == K::QuotedName) {
            // A size of two is just the pair of quotes, an empty name such as [].
            if (t[k].Unclosed || t[k].Size() <= 2) return false;
        } else if (t[k].Kind != K::Word || !vcl::SqlBareName(column.substr(t[k].Begin, t[k].Size()))) {
            return false;
        }
    }
    return true;
}

bool isValidOperator(const std::string& op) {
    static const char* const ops[] = {"=", "<>", "!=", "<", ">", "<=", ">="};
    for (const char* o : ops)
        if (op == o) return true;
    return vcl::SameText(op, "LIKE");
}

namespace {

// The call splitter cuts at comma tokens, so a comma hidden as this character stays inside its
// argument until trimmed_arg restores it.
constexpr char kCommaStandIn = '\x07';

std::string trimmed_arg(const std::string& s) {
    const char* const blanks = " \t\r\n";
    const size_t last = s.find_last_not_of(blanks);
    if (last == std::string::npos) return std::string();
    const size_t first = s.find_first_not_of(blanks);
    return unescapeCommas(s.substr(first, last - first + 1));
}

bool is_char(const std::string& text, const vcl::TSqlToken& t, char c) {
    return t.Size() == 1 && text[t.Begin] == c;
}

} // namespace

bool FindMacroCall(const std::string& text, const std::string& name, vcl::TSqlDialect dialect,
                   MacroCallAt& call) {
    using K = vcl::TSqlTokenKind;
    if (text.find('{') == std::string::npos) return false;
    const std::vector<vcl::TSqlToken> t = vcl::SqlTokens(text, dialect);
    for (size_t i = 0; i + 3 < t.size(); ++i) {
        // The name must fill the braces: "{ day }" is no call, because a blank follows the brace.
        if (!is_char(text, t[i], '{') || t[i + 1].Kind != K::Word || !is_char(text, t[i + 2], '}') ||
            !vcl::SameText(text.substr(t[i + 1].Begin, t[i + 1].Size()), name))
            continue;
        size_t open = i + 3;
        while (open < t.size() && t[open].Kind == K::Blank) ++open;
        // Only a ')' directly after the '(' counts as no arguments; "{day}( )" passes and yields
        // one empty argument.
        if (open + 1 >= t.size() || t[open].Kind != K::Open || t[open + 1].Kind == K::Close) continue;
        std::vector<std::string> args;
        size_t from = t[open].End;
        // The loop below starts on the call's own '(', which raises this to 1. Commas at depth 1
        // separate arguments, while the one in f(a,b) is at depth 2 and stays.
        int depth = 0;
        for (size_t k = open; k < t.size(); ++k) {
            if (t[k].Kind == K::Open) ++depth;
            // The result is filled in only here, so `call` is untouched when the function returns
            // false. If the ')' is missing, the outer loop goes on and may find a later call, even
            // one inside the unclosed text.
            if (t[k].Kind == K::Close && --depth == 0) {
                args.push_back(trimmed_arg(text.substr(from, t[k].Begin - from)));
                call.begin = t[i].Begin;
                call.end = t[k].End;
                call.name = name;
                call.args = std::move(args);
                return true;
            }
            if (t[k].Kind == K::Comma && depth == 1) {
                args.push_back(trimmed_arg(text.substr(from, t[k].Begin - from)));
                from = t[k].End;
            }
        }
    }
    return false;
}

std::string MacroCallText(const std::string& name, const std::vector<std::string>& args) {
    std::string out = "{" + name + "}(";
    for (size_t k = 0; k < args.size(); ++k) out += (k ? "," : "") + args[k];
    return out + ")";
}

std::string replaceAll(const std::string& text, const std::string& what, const std::string& by) {
    // An empty pattern is found at any position without moving on, so the loop below would not
    // end.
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
    // The round trip with unescapeCommas is exact as long as the text holds no character 7 of its
    // own.
    return replaceAll(text, ",", std::string(1, kCommaStandIn));
}

std::string unescapeCommas(const std::string& text) {
    return replaceAll(text, std::string(1, kCommaStandIn), ",");
}
