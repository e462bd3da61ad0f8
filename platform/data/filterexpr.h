// The condition language of a dataset's Filter text, evaluated against the
// current record's fields (no SQL is ever run for it).
//
//   condition  := term { OR term }
//   term       := factor { AND factor }
//   factor     := NOT factor | '(' condition ')' | comparison
//   comparison := operand ( '=' | '<>' | '<' | '>' | '<=' | '>=' ) operand
//               | operand IS [NOT] NULL
//   operand    := field | 'text' | number | NULL | '(' operand ')'
//   field      := name | [any text] | "any text"
//   name       := letter or '_' (or a byte >= 128), then letters, digits,
//                 '_', '$', '#', '.' or bytes >= 128
//   number     := ['-' | '+'] digits ['.' digits] [('E' | 'e') ['-' | '+'] digits]
// Keywords are matched in any case; a quote inside 'text' is written twice.
// Field names are looked up as FindField does (any case).
//
// Comparing (a null operand, a field's null or NULL itself, makes every
// comparison false, as SQL's does):
// - a numeric, boolean or date field with a number: as numbers (TDateTime
//   for dates, 1 and 0 for booleans); an integer field and a constant
//   written as a whole number (optional sign, digits) compare exactly as
//   64-bit integers, which doubles hold only up to 2^53;
// - a numeric field with a text: the text read by StrToFloat;
// - a date field with a text: the text read by StrToDateTime (the short date
//   format, optionally followed by a time);
// - a boolean field with a text: a prefix of "True" or "False" in any case;
// - a string field with a text: byte by byte, case matters;
// - a string field with a number: with the number's text as written;
// - two fields: as numbers when both are numeric, boolean or date fields,
//   otherwise by their texts (AsString).
// A constant that its field cannot take, a blob field, or an unknown field
// name raises EDatabaseError when the condition is first evaluated;
// malformed text raises EDatabaseError "Invalid filter expression at
// position %d: %s" (1-based position) when parsed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vcl {

class TDataSet;

class TFilterExpr {
public:
    explicit TFilterExpr(const std::string& text);
    ~TFilterExpr();
    TFilterExpr(const TFilterExpr&) = delete;
    TFilterExpr& operator=(const TFilterExpr&) = delete;

    const std::string& Text() const noexcept { return text_; }
    // Whether the dataset's current record satisfies the condition.
    bool Evaluate(TDataSet* dataSet);

    struct Node;

private:
    void bind(TDataSet* dataSet);

    std::string text_;
    std::vector<std::unique_ptr<Node>> nodes_;
    Node* root_ = nullptr;
    TDataSet* bound_set_ = nullptr;
    uint64_t bound_generation_ = 0;
};

} // namespace vcl
