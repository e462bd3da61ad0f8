// The query-text macros: calls "{name}(arguments)" in the SQL of the rule
// file and in the filter conditions added to it, expanded by SQLQuery.
//
//   day, week, month, quarter, year   (column, date, "=" | "!=" | "<>")
//       "( (col>=from) AND (col<to) )" or "( (col<from) OR (col>=to) )"
//       over the calendar period of the date (DatePeriod)
//   raw        (column, SQL text, operator)  "(col op value)", verbatim
//   rawqoted   (column, value, operator)     "(col op 'value')"
//   DateString (year, month, day)            the date literal
//   date       (column, date, operator)      "(col op date)"
//
// A call receives the arguments written in it; in the parameter form the
// query model hands it three generated parameter names beside them, and the
// macro then writes names where it would write values and hands the values
// over as typed values to bind (the period macros two, date, DateString and
// rawqoted one). Without names, dates are written as quoted literals in the
// short date format and rawqoted doubles the quotes inside its value. A call
// with fewer arguments than its macro reads fails with "Too few arguments
// for the macro '<name>'", names or not; arguments beyond those are not read.
//
// Columns of every macro but raw must be names as the dialect's database
// reads them: words (ASCII letters, digits, '_' and '$', not starting with
// a digit) or quoted names ("..." with "" inside; [...] or `...` but in
// PostgreSQL), joined by '.'; operators come from a fixed set (=, <>, !=, <,
// >, <=, >=, LIKE; the period macros take only =, != and <>). raw writes its
// arguments as SQL text by design (each on a line of its own where it ends
// in a line comment, which then ends with it), so it refuses a value read
// from the data. Failures set RetCode to 500 and raise vcl::Exception
// ("Invalid operator '<op>'", "Invalid column name '<col>'", ...); a date the
// format settings cannot read raises EConvertError unchanged.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/data/db.h"
#include "platform/data/sql_lexer.h"
#include "platform/variant/variant.h"

// A value a macro hands over for binding: its type, its text (as the log
// shows it) and, when it is not the text itself, the typed value.
struct MacroValue {
    vcl::TFieldType dataType = vcl::ftString;
    std::string text;
    vcl::Variant value;
};

struct MacroCall {
    // The call's arguments, trimmed.
    std::vector<std::string> args;
    // The generated parameter names, three, or none without parameters.
    std::vector<std::string> names;
    // How the database reads the SQL the arguments are.
    vcl::TSqlDialect dialect = vcl::TSqlDialect::Default;
    // The second argument is a value read from the data (a master value),
    // not text of the rule file or the command line; `value` holds it typed.
    bool outsideValue = false;
    const vcl::Variant* value = nullptr;
};

// Returns the text that replaces the call and appends the values to bind.
using MacroFunction = std::string (*)(const MacroCall& call, std::vector<MacroValue>& values);

class BaseMacros {
public:
    // Enters (or replaces) a macro.
    static void addMacro(const std::string& name, MacroFunction function);
    // Every macro by name, in byte-wise name order: "DateString", "date",
    // "day", "month", "quarter", "raw", "rawqoted", "week", "year".
    static const std::map<std::string, MacroFunction>& macros();
    // Null for a name not registered (exact comparison).
    static MacroFunction find(const std::string& name);
};

// Whether the text is a column name a macro accepts (see above).
bool isValidColumnName(const std::string& column, vcl::TSqlDialect dialect = vcl::TSqlDialect::Default);
// Whether the text is one of the fixed comparison operators.
bool isValidOperator(const std::string& op);

// A call "{name}(arguments)" in a text: the name in any case right after
// '{', blanks allowed between '}' and '('. The text is read as SQL of the
// dialect (sql_lexer.h), so a call inside a literal, a quoted name or a
// comment is none, and the arguments are SQL taken whole: they split at the
// commas outside parentheses, literals, quoted names and comments, and the
// call ends at the ')' that closes its '(' ("{raw}(UPPER(c), '(none), x', =)"
// has three arguments). Each argument is trimmed of blanks, tabs, CR and LF,
// and character 7 turned back into ','.
struct MacroCallAt {
    size_t begin = 0, end = 0; // its '{', and one past its ')'
    std::string name;          // as the registry writes it
    std::vector<std::string> args;
};
// The first call of the macro `name` in `text`; false when there is none (a
// call without arguments, "{day}()", or one never closed is none).
bool FindMacroCall(const std::string& text, const std::string& name, vcl::TSqlDialect dialect,
                   MacroCallAt& call);
// "{name}(a,b,c)": how a call of the arguments is shown (it is never read).
std::string MacroCallText(const std::string& name, const std::vector<std::string>& args);

// Every occurrence of `what` replaced by `by`, scanning on after each
// replacement.
std::string replaceAll(const std::string& text, const std::string& what, const std::string& by);
// ',' to the character 7 and back: a comma inside a macro argument.
std::string escapeCommas(const std::string& text);
std::string unescapeCommas(const std::string& text);
