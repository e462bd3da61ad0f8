// The query parameters of the rule file: each "Parameters/Parameter" element
// (with a "code") becomes one filter condition of the detail query model,
// in document order.
//
// The value comes from the command line when the code is one letter and
// "-<code> <value>" is given (the letter in any case), else from the
// converted "Value" element; without either the parameter is skipped. Field
// and Operator are required (a warning line each, and the parameter is
// skipped). Values are trimmed.
//
// Each condition is built from its parts, as they stand (SQLQuery::addFilter
// of a macro and its arguments):
//   curdate, curmonth, curyear, curquarter, curweek (any case)
//       -> the macro date|month|year|quarter|week of (Field, <today>, Operator)
//   a value from the "Value" element
//       -> raw of (Field, Value, Operator): rule-file SQL, written as it is
//   a value from the command line
//       -> rawqoted of (Field, ..., Operator) with the value set on the filter
//          as data (SQLQuery::setFilterValue): it is bound or quoted, never
//          written into the SQL. A quoted SQL text ('...' with '' inside)
//          stands for its content, a whole number for an integer, a decimal
//          number for a float; anything else is taken as text.
// Field, Operator and a Value of the element are written into the SQL as they
// stand, so each must close the parentheses, quotes and comments it opens:
// else the run ends with 300, "The Value "'Laden')" of the parameter "C" is no
// whole SQL: a ')' closes no '('".
// The -p password is never taken as a parameter value (a parameter coded P
// uses its "Value" element).
#pragma once

#include <string>

#include "platform/variant/variant.h"

class TFaceForm;
class SQLQuery;

void ReadParameters(TFaceForm& form, SQLQuery& query);

// The typed value of a command-line parameter (see above).
vcl::Variant CommandLineParameterValue(const std::string& text);
