// The record filter of data sources that cannot filter by SQL (the XML
// datasets): whether the current record of a dataset satisfies a condition.
//
//   condition  := term { OR term }
//   term       := factor { AND factor }
//   factor     := NOT factor | '(' condition ')' | comparison
//   comparison := operand op operand
//   op         := = | != | <> | < | > | <= | >= | LIKE
//   operand    := 'constant'            ('' stands for one quote)
//               | "field" | [field]      (a field name, whatever it holds)
//               | :name                 (a typed value of the FilterCondition)
//               | word                  (a field when the dataset has one of
//                                        that name, any case; else a constant)
// A word runs up to white space, a parenthesis, a quote or an operator
// character, so "Qty>=5" is three tokens. Keywords are matched in any case
// and only as whole words.
//
// A constant takes the variant type of the field it is compared with (by the
// field's declared type), once per parse; a whole number compared with an
// integer field becomes a 64-bit integer, so that it compares exactly. LIKE
// compares texts with % for any run and _ for one character. Comparisons
// use the class library's variant ordering; <= is "not greater" and >= "not
// less".
//
// Errors set RetCode to 500 and raise TFException: "Parser error: can't
// compare two values!" (no field on either side), "Parser error: unknown
// logic operator!" (two comparisons not joined by AND or OR), "Parser error:
// invalid condition at position <n>!" (any other malformed text, n counted
// from 1), "Parser error: unknown field '<name>'!" and "Parser error: unknown
// parameter '<name>'!". A constant its field's type cannot take raises the
// variant conversion error unchanged.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/variant/variant.h"

namespace vcl {
class TDataSet;
class TField;
} // namespace vcl

enum TParserCompareOperator : int {
    copEqual = 1,
    copNotEqual = 2,
    copLess = 3,
    copGreater = 4,
    copNotGreater = 5,
    copNotLess = 6,
    copLike = 7,
};

enum TParserLogicOperator : int { lopAnd = 1, lopOr = 2 };

// A condition text whose ":name" operands stand for typed values, as the
// query model hands over the conditions of an XML source: the values never
// pass through the text.
struct FilterCondition {
    std::string text;
    std::map<std::string, vcl::Variant> values;
};

class TParserCondition {
public:
    // Reads the field operands of the dataset's current record and compares.
    // RetCode 500 and TFException "Parser error: unknown compare operator!"
    // for an operator outside the enumeration.
    bool Evaluate();

    bool negate = false;
    TParserCompareOperator op = copEqual;
    vcl::TField* leftField = nullptr;
    vcl::TField* rightField = nullptr;
    vcl::Variant leftValue;
    vcl::Variant rightValue;
};

class TParamParser {
public:
    TParamParser();
    ~TParamParser();
    TParamParser(const TParamParser&) = delete;
    TParamParser& operator=(const TParamParser&) = delete;

    // Whether the dataset's current record satisfies the condition; a text
    // of white space only accepts every record. The parse is kept while the
    // text (and values) and the dataset stay the same; a parse that failed
    // is not kept.
    bool Accept(const std::string& text, vcl::TDataSet* dataset);
    bool Accept(const FilterCondition& condition, vcl::TDataSet* dataset);
    // Drops the parse; call it when the dataset closes (its fields go).
    void Reset();

    // The comparisons of the last parse, in text order.
    const std::vector<TParserCondition>& getConditions() const noexcept { return conditions; }

private:
    struct Expr;
    class Reader;
    bool accept(vcl::TDataSet* dataset);
    void Parse();
    bool evaluate(int node);

    std::string conditionText;
    std::map<std::string, vcl::Variant> conditionValues;
    vcl::TDataSet* dataset = nullptr;
    std::vector<TParserCondition> conditions;
    std::vector<Expr> nodes;
    int root = -1;
};
