/*
 * Turns a text of comparisons joined by AND, OR, NOT and parentheses into a small tree and tests
 * the fields of a dataset against it. The text is cut into tokens, then read by recursive descent;
 * the comparisons go to `conditions` and the tree to `nodes`, linked by index from `root`. Accept
 * parses only when the text, dataset or parameter values differ from the last ones, then walks the
 * tree, reading field values afresh. Errors set RetCode and throw TFException.
 */
#include "builder/rules/param_parser.h"

#include <cctype>

#include "builder/rules/retcode.h"
#include "builder/rules/tf_exception.h"
#include "platform/data/dataset.h"
#include "platform/data/fields.h"
#include "platform/sysutils/strutils.h"

namespace {

[[noreturn]] void fail(const std::string& message) {
    RetCode = RetCodeQuery;
    throw TFException(message);
}

// Takes an offset from 0 and reports it counted from 1: offset 4 reads as position 5.
[[noreturn]] void fail_at(size_t position) {
    fail("Parser error: invalid condition at position " + std::to_string(position + 1) + "!");
}

enum class Tok { End, LParen, RParen, Op, Quoted, Name, Param, Word };

struct Token {
    Tok kind = Tok::End;
    std::string text;
    size_t pos = 0;
};

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// A closing ']' is not among these, so a bare word may hold one; a quote is, so abc'x' gives two
// tokens.
bool ends_word(char c) {
    return is_blank(c) || c == '(' || c == ')' || c == '\'' || c == '"' || c == '[' || c == '<' || c == '>' ||
           c == '=' || c == '!';
}

// The list closes with an End token in every case, which the reader's peek and next rely on to
// stay in range.
std::vector<Token> tokenize(const std::string& s) {
    std::vector<Token> out;
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (is_blank(c)) {
            ++i;
            continue;
        }
        Token t;
        t.pos = i;
        if (c == '(' || c == ')') {
            t.kind = c == '(' ? Tok::LParen : Tok::RParen;
            ++i;
        } else if (c == '<' || c == '>' || c == '=' || c == '!') {
            t.kind = Tok::Op;
            const char n = i + 1 < s.size() ? s[i + 1] : '\0';
            // The two-character operators are tried first, or "<=" would read as "<" and "=". The
            // reverse "=>" is no operator: it gives "=" and ">", and the parse then fails at the
            // ">".
            if ((c == '<' && (n == '>' || n == '=')) || (c == '>' && n == '=') || (c == '!' && n == '=')) {
                t.text = s.substr(i, 2);
                i += 2;
            } else if (c == '!') {
                fail_at(i);
            } else {
                t.text = std::string(1, c);
                ++i;
            }
        } else if (c == '\'' || c == '"' || c == '[') {
            const char close = c == '[' ? ']' : c;
            // Only single quotes make a value; double quotes and brackets make a name, which must
            // be a field.
            t.kind = c == '\'' ? Tok::Quoted : Tok::Name;
            size_t j = i + 1;
            for (;;) {
                // An unclosed quote is reported where it opens, not at the end of the text.
                if (j >= s.size()) fail_at(i);
                if (s[j] == close) {
                    // A doubled quote stands for one, so 'it''s' gives it's. A bracketed name has
                    // no such escape: its first ']' ends it.
                    if (close != ']' && j + 1 < s.size() && s[j + 1] == close) {
                        t.text += close;
                        j += 2;
                        continue;
                    }
                    break;
                }
                t.text += s[j++];
            }
            i = j + 1;
        } else {
            // The branches above take every character that ends a word, so this one holds at least
            // one character and the outer loop advances.
            size_t j = i;
            while (j < s.size() && !ends_word(s[j])) ++j;
            t.text = s.substr(i, j - i);
            // The text keeps its colon, so the keys of conditionValues must have it too. A colon
            // alone is a plain word.
            t.kind = c == ':' && j > i + 1 ? Tok::Param : Tok::Word;
            i = j;
        }
        out.push_back(std::move(t));
    }
    Token end;
    end.pos = s.size();
    out.push_back(end);
    return out;
}

// Only a bare word can be a keyword: [AND] is a field's name and 'and' a value.
bool is_keyword(const Token& t, const char* word) {
    return t.kind == Tok::Word && vcl::SameText(t.text, word);
}

bool is_compare(const Token& t) {
    return t.kind == Tok::Op || is_keyword(t, "LIKE");
}

// Expects a token that is_compare accepts; the last return is then left with ">=" alone.
TParserCompareOperator compare_of(const Token& t) {
    if (t.kind != Tok::Op) return copLike;
    if (t.text == "=") return copEqual;
    if (t.text == "!=" || t.text == "<>") return copNotEqual;
    if (t.text == "<") return copLess;
    if (t.text == ">") return copGreater;
    if (t.text == "<=") return copNotGreater;
    return copNotLess;
}

bool integer_variant(uint16_t type) {
    switch (type) {
    case vcl::varSmallint:
    case vcl::varInteger:
    case vcl::varShortInt:
    case vcl::varByte:
    case vcl::varWord:
    case vcl::varLongWord:
    case vcl::varInt64:
        return true;
    default:
        return false;
    }
}

uint16_t var_type_of(vcl::TFieldType type) {
    // A fraction compared with an integer field keeps its fraction.
    if (vcl::IsIntegerFieldType(type)) return vcl::varDouble;
    switch (type) {
    case vcl::ftFloat:
        return vcl::varDouble;
    case vcl::ftCurrency:
    case vcl::ftBCD:
    case vcl::ftFMTBcd:
        return vcl::varCurrency;
    case vcl::ftBoolean:
        return vcl::varBoolean;
    case vcl::ftDate:
    case vcl::ftTime:
    case vcl::ftDateTime:
    case vcl::ftTimeStamp:
        return vcl::varDate;
    default:
        return vcl::varString;
    }
}

// Matches the rest of the text from ti with the rest of the pattern from pi: '%' takes any run,
// '_' one char, and letter case counts. For "abcb" and "a%b" the '%' first tries the "b" at 1,
// which leaves text over, then goes on to the "b" at 3 and matches.
bool like(const std::string& text, size_t ti, const std::string& pattern, size_t pi) {
    while (pi < pattern.size()) {
        const char p = pattern[pi];
        if (p == '%') {
            while (pi < pattern.size() && pattern[pi] == '%') ++pi;
            if (pi == pattern.size()) return true;
            for (size_t k = ti; k <= text.size(); ++k)
                if (like(text, k, pattern, pi)) return true;
            return false;
        }
        if (ti == text.size()) return false;
        if (p != '_' && p != text[ti]) return false;
        ++ti;
        ++pi;
    }
    // The pattern is used up, so the text must be as well: "abc" does not match "ab".
    return ti == text.size();
}

bool both_simple_numbers(const vcl::Variant& a, const vcl::Variant& b) {
    return a.VarType() == b.VarType() && a.IsNumeric() && a.VarType() != vcl::varDate &&
           a.VarType() != vcl::varBoolean;
}

// The one ordering Evaluate needs; it gets the other three by swapping the operands or negating
// the result.
bool less(const vcl::Variant& a, const vcl::Variant& b) {
    if (both_simple_numbers(a, b))
        return a.VarType() == vcl::varDouble || a.VarType() == vcl::varSingle ? a.AsDouble() < b.AsDouble()
                                                                              : a.AsInt64() < b.AsInt64();
    return a < b;
}

} // namespace

// ---- TParserCondition ----

bool TParserCondition::Evaluate() {
    // A field's side is read again at each call; a constant's side keeps the value the parse gave
    // it.
    if (leftField) leftValue = leftField->Value();
    if (rightField) rightValue = rightField->Value();
    // A NULL bound as the value (a master query's NULL key) selects no row,
    // as in SQL; a field's null compares as the first of all values.
    if ((!leftField && leftValue.IsNull()) || (!rightField && rightValue.IsNull())) return false;
    bool result = false;
    switch (op) {
    case copEqual:
        result = leftValue == rightValue;
        break;
    case copNotEqual:
        result = leftValue != rightValue;
        break;
    case copLess:
        result = less(leftValue, rightValue);
        break;
    case copGreater:
        result = less(rightValue, leftValue);
        break;
    case copNotGreater:
        // Not greater is "right is not less than left": for 3 and 3 less gives false, so the
        // result is true.
        result = !less(rightValue, leftValue);
        break;
    case copNotLess:
        result = !less(leftValue, rightValue);
        break;
    case copLike:
        result = !leftValue.IsNull() && !rightValue.IsNull() &&
                 like(vcl::VarToStr(leftValue), 0, vcl::VarToStr(rightValue), 0);
        break;
    default:
        fail("Parser error: unknown compare operator!");
    }
    // A NULL constant has already returned false above, so a comparison negated by NOT stays false
    // for it too.
    return negate ? !result : result;
}

// ---- the parse ----

struct TParamParser::Expr {
    enum Kind { Compare, And, Or, Not } kind;
    // For Compare an index into `conditions`, otherwise into `nodes`. Indexes stay good while the
    // vectors grow, where pointers would not.
    int a = -1; // the comparison (Compare) or the first operand
    int b = -1;
};

// Lives for one parse and writes into the parser's own vectors. Each level calls the next tighter
// one, condition, term, factor, comparison, so AND binds before OR: a OR b AND c becomes Or(a,
// And(b, c)).
class TParamParser::Reader {
public:
    Reader(TParamParser& parser, const std::string& text) : p_(parser), tokens_(tokenize(text)) {}

    int parse() {
        const int node = condition();
        const Token& t = peek();
        // A whole condition has been read, so only End may follow. A stray ')' is reported by
        // position, anything else as a missing AND or OR.
        if (t.kind == Tok::RParen) fail_at(t.pos);
        if (t.kind != Tok::End) fail("Parser error: unknown logic operator!");
        return node;
    }

private:
    const Token& peek(size_t ahead = 0) const {
        const size_t i = pos_ + ahead;
        return i < tokens_.size() ? tokens_[i] : tokens_.back();
    }
    // Never steps past End, so reading on after the last token returns End again. The tokens do
    // not change after construction, so the references stay valid.
    const Token& next() { return tokens_[pos_ < tokens_.size() - 1 ? pos_++ : pos_]; }

    // May move `nodes`, so no reference to a node may be used after a call.
    int add(Expr::Kind kind, int a, int b) {
        p_.nodes.push_back(Expr{kind, a, b});
        return static_cast<int>(p_.nodes.size()) - 1;
    }

    int condition() {
        int node = term();
        while (is_keyword(peek(), "OR")) {
            next();
            node = add(Expr::Or, node, term());
        }
        return node;
    }

    int term() {
        int node = factor();
        while (is_keyword(peek(), "AND")) {
            next();
            node = add(Expr::And, node, factor());
        }
        return node;
    }

    int factor() {
        const Token& t = peek();
        // NOT before a compare operator is read as an operand, so a field of that name works in
        // NOT = 1.
        if (is_keyword(t, "NOT") && !is_compare(peek(1))) {
            next();
            const int inner = factor();
            Expr& e = p_.nodes[static_cast<size_t>(inner)];
            // NOT over a single comparison flips its flag and adds no node. Parentheses leave no
            // node either, so NOT (a = 1) comes here too, and a double NOT flips the flag back.
            if (e.kind == Expr::Compare) {
                TParserCondition& c = p_.conditions[static_cast<size_t>(e.a)];
                c.negate = !c.negate;
                return inner;
            }
            return add(Expr::Not, inner, -1);
        }
        if (t.kind == Tok::LParen) {
            next();
            const int node = condition();
            if (peek().kind != Tok::RParen) {
                if (peek().kind == Tok::End) fail_at(peek().pos);
                fail("Parser error: unknown logic operator!");
            }
            next();
            return node;
        }
        return comparison();
    }

    vcl::TField* find_field(const std::string& name) const {
        return p_.dataset ? p_.dataset->FindField(name) : nullptr;
    }

    // Holds either a field or a value; `field` is null for a value.
    struct Operand {
        vcl::TField* field = nullptr;
        vcl::Variant value;
    };

    Operand operand() {
        const Token& t = next();
        Operand o;
        switch (t.kind) {
        case Tok::Quoted:
            o.value = vcl::Variant(t.text);
            return o;
        case Tok::Name:
            o.field = find_field(t.text);
            if (!o.field) fail("Parser error: unknown field '" + t.text + "'!");
            return o;
        case Tok::Param: {
            auto it = p_.conditionValues.find(t.text);
            if (it == p_.conditionValues.end()) fail("Parser error: unknown parameter '" + t.text + "'!");
            o.value = it->second;
            return o;
        }
        case Tok::Word:
            // A bare word is a field if the dataset has one of that name, otherwise a text value;
            // quotes force the value.
            o.field = find_field(t.text);
            if (!o.field) o.value = vcl::Variant(t.text);
            return o;
        default:
            fail_at(t.pos);
        }
    }

    int comparison() {
        const Operand left = operand();
        const Token& opToken = next();
        if (!is_compare(opToken)) fail_at(opToken.pos);
        const TParserCompareOperator op = compare_of(opToken);
        const Operand right = operand();

        TParserCondition c;
        c.op = op;
        c.leftField = left.field;
        c.rightField = right.field;
        // One side must be a field, since constant() takes its type from the other side's field
        // without a null check.
        if (!left.field && !right.field) fail("Parser error: can't compare two values!");
        if (op == copLike) {
            // LIKE matches text, so its constant is not converted to the field's type: '1%' can be
            // tested against an integer field.
            c.leftValue = left.field ? vcl::Variant() : vcl::Variant(vcl::VarToStr(left.value));
            c.rightValue = right.field ? vcl::Variant() : vcl::Variant(vcl::VarToStr(right.value));
        } else {
            if (!left.field) c.leftValue = constant(left, right.field);
            if (!right.field) c.rightValue = constant(right, left.field);
        }
        p_.conditions.push_back(std::move(c));
        return add(Expr::Compare, static_cast<int>(p_.conditions.size()) - 1, -1);
    }

    static vcl::Variant constant(const Operand& o, const vcl::TField* field) {
        // Evaluate lets a NULL constant select no row.
        if (o.value.IsNull() || o.value.IsEmpty()) return vcl::Variant::Null();
        // A whole number compared with an integer field keeps all 64 bits,
        // which a double holds only up to 2^53.
        int64_t whole;
        // As a double, 9007199254740993 (2^53 + 1) would become 9007199254740992 and match the
        // wrong key. `whole` only serves the test; AsType does the conversion.
        if (vcl::IsIntegerFieldType(field->DataType()) &&
            (integer_variant(o.value.VarType()) ||
             (o.value.IsString() && vcl::TryDecimalToInt64(o.value.AsString(), whole))))
            return o.value.AsType(vcl::varInt64);
        return o.value.AsType(var_type_of(field->DataType()));
    }

    TParamParser& p_;
    std::vector<Token> tokens_;
    size_t pos_ = 0;
};

// ---- TParamParser ----

TParamParser::TParamParser() = default;
// Defined here because Expr, which `nodes` holds, is complete only in this file.
TParamParser::~TParamParser() = default;

void TParamParser::Reset() {
    conditions.clear();
    nodes.clear();
    root = -1;
    conditionText.clear();
    conditionValues.clear();
    dataset = nullptr;
}

bool TParamParser::Accept(const std::string& text, vcl::TDataSet* ds) {
    if (text.empty()) return true;
    // This overload has no parameters, so values left from the other one force a new parse. So
    // does another dataset, as the comparisons hold pointers to the fields of the one they were
    // parsed with.
    if (text != conditionText || ds != dataset || !conditionValues.empty()) {
        Reset();
        conditionText = text;
        dataset = ds;
        Parse();
    }
    return accept(ds);
}

bool TParamParser::Accept(const FilterCondition& condition, vcl::TDataSet* ds) {
    if (condition.text.empty()) return true;
    // With equal counts, finding each name below proves that both sets of names are the same.
    bool same =
        condition.text == conditionText && ds == dataset && condition.values.size() == conditionValues.size();
    if (same)
        for (const auto& [name, value] : condition.values) {
            auto it = conditionValues.find(name);
            // The type is compared as well as the value, since constant() chooses its conversion
            // by it.
            if (it == conditionValues.end() || it->second.VarType() != value.VarType() ||
                it->second != value) {
                same = false;
                break;
            }
        }
    if (!same) {
        // Reset clears the text, values and dataset, so it must come before they are set, and
        // Parse after, as it reads all three.
        Reset();
        conditionText = condition.text;
        conditionValues = condition.values;
        dataset = ds;
        Parse();
    }
    return accept(ds);
}

void TParamParser::Parse() {
    conditions.clear();
    nodes.clear();
    root = -1;
    bool blank = true;
    for (char c : conditionText)
        if (!is_blank(c)) blank = false;
    // A blank text leaves root at -1, which accept() takes as no condition: every row passes.
    if (blank) return;
    try {
        Reader reader(*this, conditionText);
        root = reader.parse();
    } catch (...) {
        // A failed parse is not kept: the same text fails again next time
        // rather than filtering with half of its comparisons.
        conditionText.clear();
        conditionValues.clear();
        dataset = nullptr;
        root = -1;
        throw;
    }
}

bool TParamParser::accept(vcl::TDataSet*) {
    if (root < 0) return true;
    return evaluate(root);
}

// Walks the tree from the node down. AND and OR stop at the first operand that decides, so the
// fields of the other are then not read.
bool TParamParser::evaluate(int node) {
    const Expr& e = nodes[static_cast<size_t>(node)];
    switch (e.kind) {
    case Expr::Compare:
        return conditions[static_cast<size_t>(e.a)].Evaluate();
    case Expr::Not:
        return !evaluate(e.a);
    case Expr::And:
        return evaluate(e.a) && evaluate(e.b);
    case Expr::Or:
        return evaluate(e.a) || evaluate(e.b);
    }
    return false;
}
