/*
 * Parses a filter text once into a tree of nodes, then evaluates that tree against the record the
 * dataset currently exposes. The parser keeps one token of lookahead and puts each node into a
 * vector owned by the expression, so links inside the tree are plain pointers. Binding happens on
 * the first evaluation, and again when the dataset or its field generation changes: it looks up
 * the fields, chooses how each comparison works and converts constants that face a non-text field.
 * Syntax errors therefore surface on construction, and unknown fields or unusable constants on
 * evaluation.
 */
#include "platform/data/filterexpr.h"

#include <cctype>
#include <cmath>
#include <cstring>

#include "common/format.h"
#include "platform/data/dataset.h"
#include "platform/data/dbconsts.h"
#include "platform/sysutils/datetext.h"
#include "platform/sysutils/datetime.h"
#include "platform/sysutils/floattext.h"
#include "platform/sysutils/strutils.h"

namespace vcl {

namespace {

// The kinds up to IsNull yield a truth value; the rest are operands. is_boolean draws that line
// for the parser.
enum class Kind : uint8_t { Or, And, Not, Compare, IsNull, Field, Text, Number, Null };
enum class Op : uint8_t { Eq, Ne, Lt, Gt, Le, Ge };
// How a field's values compare.
enum class Class : uint8_t { Number, Date, Boolean, Text };
// Chosen for each comparison by bind. Never marks a literal NULL on either side, so eval answers
// false without reading a field.
enum class Mode : uint8_t { Numeric, Textual, Never };

bool is_boolean(Kind k) {
    return k == Kind::Or || k == Kind::And || k == Kind::Not || k == Kind::Compare || k == Kind::IsNull;
}

// Takes an unsigned char because std::isalpha is undefined for negative values. Bytes from 0x80 up
// pass undecoded, so UTF-8 names work.
bool name_start(unsigned char c) {
    return std::isalpha(c) || c == '_' || c >= 0x80;
}
bool name_char(unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '$' || c == '#' || c == '.' || c >= 0x80;
}

// A number as a field or constant holds it: integers of 64 bits stay exact
// (a double holds them only up to 2^53).
struct NumberValue {
    // Tells which member counts: i when true, d when false.
    bool integer = false;
    int64_t i = 0;
    double d = 0;
};

NumberValue whole(int64_t v) {
    return NumberValue{true, v, 0};
}
NumberValue real(double v) {
    return NumberValue{false, 0, v};
}

// -1, 0 or 1 as the integer lies below, at or above the double, exactly;
// NaN counts as equal, as between two doubles below.
int compare_mixed(int64_t i, double d) {
    if (std::isnan(d)) return 0;
    // 2^63 is the first double above the int64_t range, so every integer lies below it. This check
    // and the next also keep the cast further down defined.
    if (d >= 9223372036854775808.0) return -1;
    // -2^63 is itself a valid int64_t, so only values strictly below it are settled here.
    if (d < -9223372036854775808.0) return 1;
    const double t = std::trunc(d);
    const auto ti = static_cast<int64_t>(t);
    if (i != ti) return i < ti ? -1 : 1;
    // The whole parts are equal, so the dropped fraction decides: 2 against 2.5 gives -1, and -2
    // against -2.5 gives 1.
    return d > t ? -1 : (d < t ? 1 : 0);
}

int compare_numbers(const NumberValue& a, const NumberValue& b) {
    if (a.integer && b.integer) return a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
    if (a.integer) return compare_mixed(a.i, b.d);
    // compare_mixed wants the integer first, so the operands are swapped and the sign is turned
    // back.
    if (b.integer) return -compare_mixed(b.i, a.d);
    return a.d < b.d ? -1 : (a.d > b.d ? 1 : 0);
}

} // namespace

// One struct serves every kind. Or, And and Compare use both a and b, Not and IsNull only a; op
// belongs to Compare and negate to IsNull. The links do not own their targets, nodes_ does.
struct TFilterExpr::Node {
    Kind kind;
    // 1-based position for error messages; for an operator node it is that of the operator, not of
    // its left operand.
    int pos = 0;
    Node* a = nullptr;
    Node* b = nullptr;
    Op op = Op::Eq;
    bool negate = false;
    std::string text; // field name, string value or number as written
    double number = 0;
    // Bound for the current fields.
    TField* field = nullptr;
    // Set by bind, like field, on Field nodes only.
    Class cls = Class::Text;
    Mode mode = Mode::Textual;
    // Filled only when exactly one side is a field and the mode is Numeric.
    NumberValue const_number; // the constant side of a field comparison
    std::string const_text;
};

namespace {

using Node = TFilterExpr::Node;

enum class Tok : uint8_t { End, LParen, RParen, Op, And, Or, Not, Is, Null, Name, Text, Number };

struct Token {
    Tok tok = Tok::End;
    int pos = 0; // 1-based
    Op op = Op::Eq;
    std::string text;
    double number = 0;
};

// Recursive descent with one method per precedence level, loosest first: parse_or, parse_and,
// parse_not, parse_comparison, parse_operand. Each expects its first token in cur_ and leaves
// there the first token it did not use. The text and the node vector are held by reference and
// must outlive the parser.
class Parser {
public:
    Parser(const std::string& text, std::vector<std::unique_ptr<Node>>& nodes) : s_(text), nodes_(nodes) {
        next();
    }

    Node* parse() {
        if (cur_.tok == Tok::End) fail(cur_.pos, "condition expected");
        Node* n = parse_or();
        // Catches leftovers: in `ID = 1 ID = 2` the first condition is complete, and the second ID
        // is reported at position 8.
        if (cur_.tok != Tok::End) fail(cur_.pos, "unexpected '" + token_text(cur_) + "'");
        require_boolean(n);
        return n;
    }

private:
    [[noreturn]] void fail(int pos, const std::string& what) {
        throw EDatabaseError(vorn::format_to_string(msg::SInvalidFilter, pos, what.c_str()));
    }

    // Works only for the current token, because it cuts from the token's start to i_, which next()
    // leaves just past its end. Quoted tokens thus show their quotes.
    std::string token_text(const Token& t) const {
        if (t.tok == Tok::End) return "end";
        size_t from = static_cast<size_t>(t.pos - 1);
        size_t len = static_cast<size_t>(i_) - from;
        return s_.substr(from, len);
    }

    // The vector holds pointers, so its growth does not move nodes that others already link to.
    Node* make(Kind k, int pos) {
        nodes_.push_back(std::make_unique<Node>());
        Node* n = nodes_.back().get();
        n->kind = k;
        n->pos = pos;
        return n;
    }

    void require_boolean(Node* n) {
        if (!is_boolean(n->kind)) fail(n->pos, "comparison expected");
    }

    // Groups from the left: `x OR y OR z` becomes (x OR y) OR z. Without an OR it passes on what
    // parse_and returned, which may be a bare operand.
    Node* parse_or() {
        Node* left = parse_and();
        while (cur_.tok == Tok::Or) {
            int pos = cur_.pos;
            next();
            Node* right = parse_and();
            // Checked only once an OR is seen, since a lone operand is legal while
            // parse_comparison is reading `(ID) = 2`.
            require_boolean(left);
            require_boolean(right);
            Node* n = make(Kind::Or, pos);
            n->a = left;
            n->b = right;
            left = n;
        }
        return left;
    }

    // Called for each side of an OR, which makes AND bind tighter: `ID = 1 OR ID = 5 AND NAME =
    // 'x'` groups as ID = 1 OR (the rest).
    Node* parse_and() {
        Node* left = parse_not();
        while (cur_.tok == Tok::And) {
            int pos = cur_.pos;
            next();
            Node* right = parse_not();
            require_boolean(left);
            require_boolean(right);
            Node* n = make(Kind::And, pos);
            n->a = left;
            n->b = right;
            left = n;
        }
        return left;
    }

    // Calls itself, so `NOT NOT x` parses. It sits above the comparison level, so `NOT ID = 1`
    // negates the whole comparison.
    Node* parse_not() {
        if (cur_.tok == Tok::Not) {
            int pos = cur_.pos;
            next();
            Node* inner = parse_not();
            require_boolean(inner);
            Node* n = make(Kind::Not, pos);
            n->a = inner;
            return n;
        }
        return parse_comparison();
    }

    // A parenthesised condition, or a comparison whose left operand may be
    // parenthesised itself.
    Node* parse_comparison() {
        Node* left;
        if (cur_.tok == Tok::LParen) {
            next();
            // What follows the parenthesis is unknown yet, so a full condition is read: `(ID = 1)`
            // comes back boolean and is complete, `(ID)` comes back as a Field and becomes the
            // left operand below.
            left = parse_or();
            if (cur_.tok != Tok::RParen) fail(cur_.pos, "')' expected");
            next();
            if (is_boolean(left->kind)) return left;
        } else {
            left = parse_operand();
        }
        if (cur_.tok == Tok::Op) {
            Node* n = make(Kind::Compare, cur_.pos);
            n->op = cur_.op;
            next();
            n->a = left;
            n->b = parse_operand();
            return n;
        }
        if (cur_.tok == Tok::Is) {
            Node* n = make(Kind::IsNull, cur_.pos);
            next();
            if (cur_.tok == Tok::Not) {
                n->negate = true;
                next();
            }
            if (cur_.tok != Tok::Null) fail(cur_.pos, "NULL expected");
            next();
            n->a = left;
            return n;
        }
        return left; // a bare operand; the caller insists on a condition
    }

    // Parentheses here may wrap a single operand only: `ID = (2)` parses, while `ID = (1 = 1)`
    // stops at the inner `=` asking for ')'.
    Node* parse_operand() {
        Node* n = nullptr;
        switch (cur_.tok) {
        case Tok::LParen: {
            next();
            n = parse_operand();
            if (cur_.tok != Tok::RParen) fail(cur_.pos, "')' expected");
            next();
            return n;
        }
        case Tok::Name:
            n = make(Kind::Field, cur_.pos);
            break;
        case Tok::Text:
            n = make(Kind::Text, cur_.pos);
            break;
        case Tok::Number:
            n = make(Kind::Number, cur_.pos);
            n->number = cur_.number;
            break;
        case Tok::Null:
            n = make(Kind::Null, cur_.pos);
            break;
        default:
            fail(cur_.pos, "operand expected");
        }
        // For a number this keeps the spelling, so a string field is compared with `020` and not
        // with 20.
        n->text = cur_.text;
        next();
        return n;
    }

    // Scans the token at i_ into cur_ and moves i_ past it. At the end of the text the token stays
    // End, with a position one past the last character: `ID = ` reports 6.
    void next() {
        const size_t n = s_.size();
        while (i_ < n && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
        cur_ = Token{};
        cur_.pos = static_cast<int>(i_) + 1;
        if (i_ >= n) return;
        const unsigned char c = static_cast<unsigned char>(s_[i_]);
        // Gives NUL past the end, so the lookahead tests below need no bounds checks.
        auto peek = [&](size_t k) -> char { return i_ + k < n ? s_[i_ + k] : '\0'; };
        switch (c) {
        case '(':
            cur_.tok = Tok::LParen;
            ++i_;
            return;
        case ')':
            cur_.tok = Tok::RParen;
            ++i_;
            return;
        case '=':
            cur_.tok = Tok::Op;
            cur_.op = Op::Eq;
            ++i_;
            return;
        case '<':
            cur_.tok = Tok::Op;
            // The two-character operators are tried first; otherwise `<=` would split into `<` and
            // a stray `=`.
            if (peek(1) == '>') {
                cur_.op = Op::Ne;
                i_ += 2;
            } else if (peek(1) == '=') {
                cur_.op = Op::Le;
                i_ += 2;
            } else {
                cur_.op = Op::Lt;
                ++i_;
            }
            return;
        case '>':
            cur_.tok = Tok::Op;
            if (peek(1) == '=') {
                cur_.op = Op::Ge;
                i_ += 2;
            } else {
                cur_.op = Op::Gt;
                ++i_;
            }
            return;
        case '\'':
            cur_.tok = Tok::Text;
            cur_.text = quoted('\'', "unterminated text");
            return;
        case '"':
            cur_.tok = Tok::Name;
            cur_.text = quoted('"', "unterminated field name");
            return;
        // Runs to the first ']' with no way to escape one; a name containing it can be written in
        // double quotes.
        case '[': {
            size_t close = s_.find(']', i_ + 1);
            if (close == std::string::npos) fail(cur_.pos, "unterminated field name");
            cur_.tok = Tok::Name;
            cur_.text = s_.substr(i_ + 1, close - i_ - 1);
            i_ = close + 1;
            return;
        }
        default:
            break;
        }
        // A sign belongs to a number only if a digit, or a point and a digit, follows directly.
        // There is no arithmetic, so a '-' on its own ends as an unexpected character.
        const bool signed_number =
            (c == '-' || c == '+') && (std::isdigit(static_cast<unsigned char>(peek(1))) ||
                                       (peek(1) == '.' && std::isdigit(static_cast<unsigned char>(peek(2)))));
        if (std::isdigit(c) || signed_number ||
            (c == '.' && std::isdigit(static_cast<unsigned char>(peek(1))))) {
            number();
            return;
        }
        if (name_start(c)) {
            size_t j = i_;
            while (j < n && name_char(static_cast<unsigned char>(s_[j]))) ++j;
            std::string word = s_.substr(i_, j - i_);
            i_ = j;
            // Only unquoted words are tested against the keywords, so a field named like one can
            // still be written as `[AND]` or `"AND"`.
            if (SameText(word, "AND"))
                cur_.tok = Tok::And;
            else if (SameText(word, "OR"))
                cur_.tok = Tok::Or;
            else if (SameText(word, "NOT"))
                cur_.tok = Tok::Not;
            else if (SameText(word, "IS"))
                cur_.tok = Tok::Is;
            else if (SameText(word, "NULL"))
                cur_.tok = Tok::Null;
            else
                cur_.tok = Tok::Name;
            cur_.text = std::move(word);
            return;
        }
        fail(cur_.pos, std::string("unexpected character '") + static_cast<char>(c) + "'");
    }

    // Reads from the opening quote at i_ and turns a doubled quote into one: `'O''Neil'` gives
    // O'Neil. A missing end is reported at the opening quote, since cur_.pos still points there.
    std::string quoted(char q, const char* unterminated) {
        std::string out;
        size_t j = i_ + 1;
        for (;;) {
            if (j >= s_.size()) fail(cur_.pos, unterminated);
            if (s_[j] == q) {
                if (j + 1 < s_.size() && s_[j + 1] == q) {
                    out += q;
                    j += 2;
                    continue;
                }
                break;
            }
            out += s_[j++];
        }
        i_ = j + 1;
        return out;
    }

    // Finds the extent of the number itself and hands only that slice to strtod, which keeps
    // hexadecimal, infinity and NaN spellings out of the language.
    void number() {
        const size_t n = s_.size();
        size_t j = i_;
        if (s_[j] == '-' || s_[j] == '+') ++j;
        while (j < n && std::isdigit(static_cast<unsigned char>(s_[j]))) ++j;
        if (j < n && s_[j] == '.') {
            ++j;
            while (j < n && std::isdigit(static_cast<unsigned char>(s_[j]))) ++j;
        }
        if (j < n && (s_[j] == 'e' || s_[j] == 'E')) {
            // The exponent counts only if a digit follows. In `1e` j stays on the 'e', which the
            // check further down then rejects.
            size_t k = j + 1;
            if (k < n && (s_[k] == '-' || s_[k] == '+')) ++k;
            if (k < n && std::isdigit(static_cast<unsigned char>(s_[k]))) {
                while (k < n && std::isdigit(static_cast<unsigned char>(s_[k]))) ++k;
                j = k;
            }
        }
        // A number may not run into a name: `12abc` fails at position 3. A second point is left to
        // start the next token.
        if (j < n && name_char(static_cast<unsigned char>(s_[j])) && s_[j] != '.')
            fail(static_cast<int>(j) + 1, std::string("unexpected character '") + s_[j] + "'");
        cur_.tok = Tok::Number;
        cur_.text = s_.substr(i_, j - i_);
        cur_.number = std::strtod(cur_.text.c_str(), nullptr);
        i_ = j;
    }

    const std::string& s_;
    std::vector<std::unique_ptr<Node>>& nodes_;
    size_t i_ = 0;
    Token cur_;
};

// Runs for every field named in the filter, so a type without a comparison rule is refused even if
// the filter only tests it with IS NULL.
Class class_of(TField* f) {
    if (IsIntegerFieldType(f->DataType())) return Class::Number;
    switch (f->DataType()) {
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
        return Class::Number;
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
        return Class::Date;
    case ftBoolean:
        return Class::Boolean;
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftMemo:
    case ftFmtMemo:
    case ftGuid:
    case ftOraClob:
        return Class::Text;
    default:
        throw EDatabaseError(vorn::format_to_string(msg::SFilterFieldType, f->FieldName().c_str()));
    }
}

[[noreturn]] void conversion_error(const Node* field, const Node* constant) {
    throw EDatabaseError(
        vorn::format_to_string(msg::SFilterConversion, field->text.c_str(), constant->text.c_str()));
}

// Keeps the constant exact when its text reads as a 64-bit integer: 9007199254740993 would become
// 9007199254740992 as a double. Anything else, such as 2.5, uses the double.
NumberValue number_constant(const std::string& text, double value) {
    int64_t i;
    return TryDecimalToInt64(text, i) ? whole(i) : real(value);
}

// The constant as a number for a field of class `cls`.
NumberValue constant_number(Class cls, const Node* field, const Node* constant) {
    if (constant->kind == Kind::Number) {
        // Any nonzero number counts as true, so `FLAG = 5` selects the same rows as `FLAG = 1`.
        if (cls == Class::Boolean) return real(constant->number != 0 ? 1 : 0);
        // read_number puts field values through the same mapping; the two sides are comparable
        // only because both do.
        if (cls == Class::Date) return real(DateTimeToTimeline(constant->number));
        return number_constant(constant->text, constant->number);
    }
    const std::string& t = constant->text;
    switch (cls) {
    case Class::Number: {
        double v;
        if (!TryStrToFloat(t, v)) conversion_error(field, constant);
        return number_constant(t, v);
    }
    case Class::Date: {
        TDateTime v;
        if (!TryStrToDateTime(t, v)) conversion_error(field, constant);
        return real(DateTimeToTimeline(v));
    }
    case Class::Boolean: {
        // The length test comes first so that the view never reaches past the word. `t` and `TRU`
        // give 1, `f` gives 0, and an empty text matches neither and ends as a conversion error.
        auto prefix_of = [&](const char* word) {
            return !t.empty() && t.size() <= std::strlen(word) &&
                   SameText(t, std::string_view(word, t.size()));
        };
        if (prefix_of("True")) return real(1);
        if (prefix_of("False")) return real(0);
        conversion_error(field, constant);
    }
    case Class::Text:
        break;
    }
    conversion_error(field, constant);
}

// Turns a three-way result, where only the sign matters, into the operator's answer; numbers and
// texts share it.
bool compare(Op op, int c) {
    switch (op) {
    case Op::Eq:
        return c == 0;
    case Op::Ne:
        return c != 0;
    case Op::Lt:
        return c < 0;
    case Op::Gt:
        return c > 0;
    case Op::Le:
        return c <= 0;
    case Op::Ge:
        return c >= 0;
    }
    return false;
}

// A field operand's value; false when null.
bool read_number(const Node* n, NumberValue& v) {
    if (n->field->IsNull()) return false;
    switch (n->cls) {
    case Class::Number:
        v = IsIntegerFieldType(n->field->DataType()) ? whole(n->field->AsLargeInt())
                                                     : real(n->field->AsFloat());
        return true;
    case Class::Date:
        // Dates compare as instants, also before 1899-12-30.
        v = real(DateTimeToTimeline(n->field->AsDateTime()));
        return true;
    case Class::Boolean:
        v = real(n->field->AsBoolean() ? 1 : 0);
        return true;
    case Class::Text:
        break;
    }
    v = real(0);
    return true;
}

bool read_text(const Node* n, std::string& v) {
    if (n->field->IsNull()) return false;
    v = n->field->AsString();
    return true;
}

// Serves comparisons of two fields or two constants. With one of each, eval takes the converted
// const_number instead.
bool operand_number(const Node* n, NumberValue& v) {
    if (n->kind == Kind::Field) return read_number(n, v);
    v = number_constant(n->text, n->number);
    return true;
}

bool operand_text(const Node* n, std::string& v) {
    if (n->kind == Kind::Field) return read_text(n, v);
    v = n->text;
    return true;
}

// Knows only true and false, without SQL's third value. A comparison with null is false, so NOT
// makes it true: `NOT (NAME = 'North')` also keeps a row whose NAME is null.
bool eval(Node* n) {
    switch (n->kind) {
    case Kind::Or:
        return eval(n->a) || eval(n->b);
    case Kind::And:
        return eval(n->a) && eval(n->b);
    case Kind::Not:
        return !eval(n->a);
    case Kind::IsNull: {
        const bool null = n->a->kind == Kind::Field ? n->a->field->IsNull() : n->a->kind == Kind::Null;
        return n->negate ? !null : null;
    }
    case Kind::Compare: {
        Node* l = n->a;
        Node* r = n->b;
        if (n->mode == Mode::Never) return false;
        if (n->mode == Mode::Numeric) {
            NumberValue lv, rv;
            // The converted constant takes the side on which it was written, so `5 < ID` needs no
            // mirrored operator.
            if (l->kind == Kind::Field && r->kind != Kind::Field) {
                if (!read_number(l, lv)) return false;
                rv = n->const_number;
            } else if (r->kind == Kind::Field && l->kind != Kind::Field) {
                if (!read_number(r, rv)) return false;
                lv = n->const_number;
            } else {
                if (!operand_number(l, lv) || !operand_number(r, rv)) return false;
            }
            return compare(n->op, compare_numbers(lv, rv));
        }
        std::string lv, rv;
        if (!operand_text(l, lv) || !operand_text(r, rv)) return false;
        // Byte order puts capitals before small letters: both South and north are greater than
        // 'S'.
        return compare(n->op, lv.compare(rv));
    }
    default:
        return false;
    }
}

} // namespace

// If parsing throws, nodes_ is destroyed with the half-built object and frees the nodes made so
// far.
TFilterExpr::TFilterExpr(const std::string& text) : text_(text) {
    Parser parser(text_, nodes_);
    root_ = parser.parse();
}

// Defined here because destroying the unique_ptrs needs the complete Node type, which the header
// only declares.
TFilterExpr::~TFilterExpr() = default;

// Needs two passes: in `ID = AMOUNT` the comparison node is created before the node for AMOUNT, so
// a single pass would read a class that is not set yet.
void TFilterExpr::bind(TDataSet* dataSet) {
    for (auto& p : nodes_) {
        Node* n = p.get();
        if (n->kind != Kind::Field) continue;
        n->field = dataSet->FieldByName(n->text);
        n->cls = class_of(n->field);
    }
    for (auto& p : nodes_) {
        Node* n = p.get();
        if (n->kind != Kind::Compare) continue;
        Node* l = n->a;
        Node* r = n->b;
        const bool lf = l->kind == Kind::Field;
        const bool rf = r->kind == Kind::Field;
        if (l->kind == Kind::Null || r->kind == Kind::Null) {
            n->mode = Mode::Never;
        } else if (lf && rf) {
            // One text field is enough to compare both by their texts.
            n->mode = l->cls != Class::Text && r->cls != Class::Text ? Mode::Numeric : Mode::Textual;
        } else if (lf || rf) {
            Node* f = lf ? l : r;
            Node* c = lf ? r : l;
            if (f->cls == Class::Text) {
                n->mode = Mode::Textual;
            } else {
                n->mode = Mode::Numeric;
                // Converted once per binding, not per record. A date text is therefore read in the
                // format in force at that moment.
                n->const_number = constant_number(f->cls, f, c);
            }
        } else {
            // Two constants compare as numbers only if both are written as numbers: `1 = '1'`
            // compares texts.
            n->mode = l->kind == Kind::Number && r->kind == Kind::Number ? Mode::Numeric : Mode::Textual;
        }
    }
    // Noted only after all conversions succeeded, so a first binding that throws is tried again by
    // the next Evaluate.
    bound_set_ = dataSet;
    bound_generation_ = dataSet->Fields()->Generation();
}

bool TFilterExpr::Evaluate(TDataSet* dataSet) {
    // The cached field pointers are reused only while both the dataset and its field generation
    // match what bind noted.
    if (bound_set_ != dataSet || bound_generation_ != dataSet->Fields()->Generation()) bind(dataSet);
    return eval(root_);
}

} // namespace vcl
