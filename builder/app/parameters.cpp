/*
 * Turns the parameters of a parsed rule file into filter conditions on a query. ReadParameters
 * goes through the elements twice: first to collect the codes, from which the command-line parser
 * is built, then to find each value and add its condition. A command-line value is typed by
 * CommandLineParameterValue and attached to its filter as data, while text from the rule file
 * passes check_whole_sql before it becomes part of the SQL. A value that names a current period
 * takes neither way: today's date stands in for it.
 */
#include "builder/app/parameters.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "builder/app/cmd_line.h"
#include "builder/app/face_form.h"
#include "builder/app/rule_text.h"
#include "builder/rules/sql_query.h"
#include "platform/data/sql_lexer.h"
#include "platform/sysutils/datetext.h"
#include "platform/sysutils/datetime.h"
#include "platform/sysutils/strutils.h"

using rule_text::child_element;
using rule_text::trim4;

namespace {

// Each entry must be lower case and start with "cur": ReadParameters compares it with the lowered
// value and skips three letters to get the macro, so "curmonth" gives "month".
const char* const CurrentPeriodCodes[] = {"curdate", "curmonth", "curyear", "curquarter", "curweek"};

// Both passes of ReadParameters use this test, so the codes given to the parser are those looked
// up later. The node type is tested first, which makes the cast valid.
bool is_parameter(DOMImpl::Node* node) {
    return node->getNodeType() == DOMImpl::Node::ELEMENT_NODE && node->getNodeName() == "Parameter" &&
           static_cast<DOMImpl::Element*>(node)->getAttributeNode("code");
}

bool whole_number(const std::string& s) {
    size_t k = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    if (k >= s.size()) return false;
    for (; k < s.size(); ++k)
        if (!std::isdigit(static_cast<unsigned char>(s[k]))) return false;
    return true;
}

// Takes "5.", ".5" and "-2.5", but no exponent, so "1e5" stays a text. At least one digit is
// needed, which rules out "." and "-".
bool decimal_number(const std::string& s) {
    size_t k = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    size_t digits = 0, dots = 0;
    for (; k < s.size(); ++k) {
        if (std::isdigit(static_cast<unsigned char>(s[k])))
            ++digits;
        else if (s[k] == '.' && dots == 0)
            ++dots;
        else
            return false;
    }
    return digits > 0;
}

// A part of a parameter is written into the SQL as it stands, so it must
// be SQL that closes what it opens: its parentheses, quotes and comments.
// Else the run ends with 300, naming the part as the rule file writes it.
void check_whole_sql(vcl::TSqlDialect dialect, const std::string& code, const char* element,
                     const std::string& text) {
    std::string fault;
    int depth = 0;
    // Working on tokens rather than characters keeps a parenthesis inside a quoted text or a
    // comment out of the count.
    for (const vcl::TSqlToken& t : vcl::SqlTokens(text, dialect)) {
        if (t.Unclosed) {
            fault = vcl::SqlUnclosedText(text, t) + " is never closed";
            break;
        }
        if (t.Kind == vcl::TSqlTokenKind::Open) ++depth;
        // Depth must not fall below zero even for a moment: "a) OR (b" has as many opening as
        // closing parentheses, yet its first one would close a parenthesis of the SQL around it.
        if (t.Kind == vcl::TSqlTokenKind::Close && --depth < 0) {
            fault = "a ')' closes no '('";
            break;
        }
    }
    if (fault.empty() && depth > 0) fault = "a '(' is never closed";
    if (fault.empty()) return;
    rule_text::rule_error(300, std::string("The ") + element + " \"" + text + "\" of the parameter \"" +
                                   code + "\" is no whole SQL: " + fault);
}

} // namespace

vcl::Variant CommandLineParameterValue(const std::string& text) {
    if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') {
        std::string inner;
        bool literal = true;
        for (size_t k = 1; k + 1 < text.size(); ++k) {
            if (text[k] == '\'') {
                // A doubled quote stands for one, but the closing quote can't be half of a pair. A
                // single quote inside means the text is no one literal: 'a' OR 'b' is then taken
                // as a plain text, outer quotes included.
                if (k + 2 < text.size() && text[k + 1] == '\'') {
                    inner += '\'';
                    ++k;
                    continue;
                }
                literal = false;
                break;
            }
            inner += text[k];
        }
        if (literal) return vcl::Variant(inner);
    }
    if (whole_number(text)) {
        // strtoll sets errno on overflow but does not reset it on success, so it is cleared first.
        // 9223372036854775808 is too large for 64 bits and goes on to become a float below.
        errno = 0;
        const long long v = std::strtoll(text.c_str(), nullptr, 10);
        if (errno == 0) return vcl::Variant(static_cast<int64_t>(v));
    }
    if (decimal_number(text)) return vcl::Variant(std::strtod(text.c_str(), nullptr));
    return vcl::Variant(text);
}

void ReadParameters(TFaceForm& form, SQLQuery& query) {
    DOMImpl::Element* root = form.Document ? form.Document->getDocumentElement() : nullptr;
    if (!root || root->getNodeName() != "MicroCubeScript") return;
    DOMImpl::Element* parameters = child_element(root, "Parameters");
    if (!parameters) return;

    std::string spec;
    for (DOMImpl::Node* node : parameters->getChildNodes())
        if (is_parameter(node))
            spec += vcl::AnsiUpperCase(static_cast<DOMImpl::Element*>(node)->getAttribute("code")) + ":";
    // The specification is each code in upper case with a colon after it, such as "C:QTY:" for the
    // codes c and qty.
    const TCmdLineParser commandLine(spec);

    for (DOMImpl::Node* node : parameters->getChildNodes()) {
        if (!is_parameter(node)) continue;
        auto* parameter = static_cast<DOMImpl::Element*>(node);
        const std::string code = vcl::AnsiUpperCase(parameter->getAttribute("code"));
        std::string value = code == "P" ? std::string() : commandLine.GetOption(code);
        // An empty command-line value counts as none, and the element's value is used instead.
        const bool fromCommandLine = !value.empty();
        DOMImpl::Element* valueElement = child_element(parameter, "Value");
        if (!fromCommandLine) {
            if (!valueElement) continue;
            value = form.ConvertElementText(valueElement->getElementCharData(), "Value");
        }
        DOMImpl::Element* field = child_element(parameter, "Field");
        if (!field) {
            form.WriteLog("%s", "\t\t\twarning: Could not find tag \"Field\" in tag \"Parameter\"");
            continue;
        }
        DOMImpl::Element* op = child_element(parameter, "Operator");
        if (!op) {
            form.WriteLog("%s", "\t\t\twarning: Could not find tag \"Operator\" in tag \"Parameter\"");
            continue;
        }
        const std::string fieldText = trim4(field->getElementCharData());
        const std::string opText = trim4(op->getElementCharData());
        value = trim4(value);

        const std::string lower = to_lower_copy(value);
        bool period = false;
        for (const char* periodCode : CurrentPeriodCodes) {
            if (lower != periodCode) continue;
            query.addFilter(periodCode + 3, {fieldText, vcl::DateToStr(vcl::Date()), opText},
                            SQLQuery::Scope::Parameter);
            period = true;
        }
        if (period) continue;
        // Messages name the code as the rule file spells it, not in upper case.
        const std::string name = parameter->getAttribute("code");
        check_whole_sql(query.getDialect(), name, "Field", fieldText);
        check_whole_sql(query.getDialect(), name, "Operator", opText);
        if (fromCommandLine) {
            query.addFilter("rawqoted", {fieldText, "defval", opText}, SQLQuery::Scope::Parameter);
            // The value belongs to the filter just added, which is the last one, so no other
            // filter may be added between the two calls.
            query.setFilterValue(static_cast<int>(query.getFilters().size()) - 1,
                                 CommandLineParameterValue(value));
        } else {
            check_whole_sql(query.getDialect(), name, "Value", value);
            query.addFilter("raw", {fieldText, value, opText}, SQLQuery::Scope::Parameter);
        }
    }
}
