/*
 * Runs formula texts through the parser and checks the outcome as plain text, so a whole tree or
 * table compares in a single string. A fixture resets the lexer, hands it the text and parses in
 * its constructor; the tests then read either the finished tree or the parser's last error. Tree
 * shapes and refusals are driven by tables of cases, while separate tests cover name tables and
 * their meta-attributes, deep nesting, long operator chains, reuse of one parser, and a lexer that
 * throws in mid-parse. Lines and columns in the expected values count from zero.
 */
#include "engine/formula/formula_parser.h"

#include "engine/core/olap_error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

using namespace PXOLAP;

namespace {

// Builds the string from pointer and length, so the text need not end in a zero byte. A null
// object gives "<null>", which lets a failed lookup show up in a comparison instead of crashing
// the test.
std::string text_of(const DOH* s) {
    return s ? std::string(static_cast<const char*>(doh_data(s)), doh_len(s)) : "<null>";
}

std::string meta(const DOH* obj, const char* name) {
    DOH* value = doh_get_meta(obj, name);
    return !value ? "<none>" : value == None ? "None" : text_of(value);
}

// A node as an S-expression: leaves "local:x", "global:$x", "param:x",
// "const:1" (a literal), "const#c" (a named constant); then "/pN" for N
// parentheses, "/s" for a subscripted field, and "@column" of the node.
std::string dump(const DOH* node) {
    if (!node) return "<null>";
    std::string type = text_of(doh_getattr(node, "type"));
    std::string out;
    // Null for a kind without children; the loop below is then skipped and the node prints as a
    // leaf.
    DOH* subnodes = doh_getattr(node, "subnodes");
    if (type == "local" || type == "global" || type == "param")
        out = type + ":" + text_of(doh_getattr(node, "name"));
    else if (type == "const")
        out = doh_getattr(node, "value") ? "const:" + text_of(doh_getattr(node, "value"))
                                         : "const#" + text_of(doh_getattr(node, "name"));
    else if (type == "call")
        out = "call:" + text_of(doh_getattr(node, "name"));
    else
        out = type;
    if (DOH* p = doh_getattr(node, "parenthesis")) out += "/p" + text_of(p);
    if (doh_get_meta(node, "subscript")) out += "/s";
    // The location is dereferenced unchecked, so each dumped node must carry one. Only the first
    // column is printed; a tree spread over several lines would not show its line numbers.
    out += "@" + std::to_string(ast_node_location(node)->first_column);
    // Children are dumped by recursion, one level of calls per level of the tree, so this helper
    // suits small trees and not the long chains tested further down.
    std::string children;
    if (subnodes)
        for (int i = 0; i < doh_len(subnodes); ++i) children += " " + dump(doh_get_item(subnodes, i));
    // The operand of abort sits under "code", not in "subnodes", and has to be fetched separately:
    // "abort(3)" gives "(abort@0 const:3@6)".
    if (DOH* code = doh_getattr(node, "code")) children += " " + dump(code);
    return children.empty() ? out : "(" + out + children + ")";
}

// The names of a table: sorted, or in the order of their meta "order".
std::string table(DOH* hash, bool by_order = false) {
    std::vector<std::pair<int, std::string>> names;
    // doh_next_key is given just the hash, so the position of the walk is not held in this loop.
    // The body therefore does lookups only and neither changes the table nor starts a second walk
    // over it.
    for (DOH* key = doh_first_key(hash); key; key = doh_next_key(hash)) {
        DOH* name = doh_getattr(hash, key);
        names.emplace_back(by_order ? std::stoi(meta(name, "order")) : 0, text_of(name));
    }
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : " ") + n.second;
    return out;
}

// Holds parser and tree together so that a test can look at last_error after a refusal. Members
// are destroyed in reverse order, the tree reference before the parser.
struct Parsed {
    CalcParser parser;
    PAST ast;

    // The parse finishes inside the constructor, so a temporary string, such as a concatenation
    // passed directly, lives long enough.
    explicit Parsed(const std::string& text) {
        parser.lexer->reset();
        parser.lexer->set_input(text.data(), static_cast<int>(text.size()));
        ast = parser.parse();
    }
    // Dumps the "expression" entry alone; for a definition that is the body, without the defined
    // name or its parameters.
    std::string tree() const { return ast ? dump(doh_getattr(ast->root, "expression")) : "<failed>"; }
    std::string message() const { return text_of(parser.last_error.message.get()); }
};

struct TreeCase {
    const char* input;
    const char* tree;
};

// The rows fix precedence as well as shape. Power groups to the left, so 2 ^ 3 ^ 2 would mean (2 ^
// 3) ^ 2 = 64, not 512. Unary minus binds tighter than power, while "!" binds looser than "==" but
// tighter than "and".
TEST(FormulaParser, Trees) {
    // A binary node takes the column of its operator, a call or subscript that of its name, a
    // qualified name that of its first qualifier. Arguments become "param" nodes only when the
    // entire list is bare names: "f(a, b)" gives two params, but in "f(a, 2)" the a turns into a
    // local, and the parentheses in "f((a))" have the same effect.
    const TreeCase cases[] = {
        {"Sales - Cost", "(sub@6 local:Sales@0 local:Cost@8)"},
        {"-1", "(uminus@0 const:1@1)"},
        {"+a", "(uplus@0 local:a@1)"},
        {"((a))", "local:a/p2@2"},
        {"(a + b) * c", "(mul@8 (add/p1@3 local:a@1 local:b@5) local:c@10)"},
        {"if(a, b, c)", "(if@0 local:a@3 local:b@6 local:c@9)"},
        {"if(a > 0, a, -a)", "(if@0 (gt@5 local:a@3 const:0@7) local:a@10 (uminus@13 local:a@14))"},
        {"abort(#stop)", "(abort@0 const#stop@7)"},
        {"abort(3)", "(abort@0 const:3@6)"},
        {"abort(ns::#c)", "(abort@0 const#ns:c@6)"},
        {"#c", "const#c@1"},
        {"ns::#c", "const#ns:c@0"},
        {"a::b::#c", "const#a:b:c@0"},
        {"1.5", "const:1.5@0"},
        {"$x[1] @ y", "(at@6 (subscript@0 global:$x/s@0 const:1@3) local:y@8)"},
        {"$a[i] @ b", "(at@6 (subscript@0 global:$a/s@0 local:i@3) local:b@8)"},
        {"a[b[1]]", "(subscript@0 local:a/s@0 (subscript@2 local:b/s@2 const:1@4))"},
        {"ns::f(1)", "(call:ns:f@0 const:1@6)"},
        {"a::b::f()", "call:a:b:f@0"},
        {"f()", "call:f@0"},
        // Every operator, with its node kind.
        {"a + b - c +% d -% e",
         "(subp@15 (addp@10 (sub@6 (add@2 local:a@0 local:b@4) local:c@8) local:d@13) local:e@18)"},
        {"a * b / c div d mod e *% f /% g", "(divp@27 (mulp@22 (mod@16 (divi@10 (div@6 (mul@2 local:a@0 "
                                            "local:b@4) local:c@8) local:d@14) local:e@20) "
                                            "local:f@25) local:g@30)"},
        {"a == b != c <> d", "(ne@12 (ne@7 (eq@2 local:a@0 local:b@5) local:c@10) local:d@15)"},
        {"a < b > c <= d >= e",
         "(ge@15 (le@10 (gt@6 (lt@2 local:a@0 local:b@4) local:c@8) local:d@13) local:e@18)"},
        {"a eqv b", "(eqv@2 local:a@0 local:b@6)"},
        {"a or b || c xor d", "(xor@12 (or@7 (or@2 local:a@0 local:b@5) local:c@10) local:d@16)"},
        {"a and b && c", "(and@8 (and@2 local:a@0 local:b@6) local:c@11)"},
        {"not a", "(not@0 local:a@4)"},
        // Precedence and associativity.
        {"a ^ b ^ c", "(pow@6 (pow@2 local:a@0 local:b@4) local:c@8)"},
        {"-a ^ b", "(pow@3 (uminus@0 local:a@1) local:b@5)"},
        {"!a == b", "(not@0 (eq@3 local:a@1 local:b@6))"},
        {"!a and b", "(and@3 (not@0 local:a@1) local:b@7)"},
        {"a or b and c", "(or@2 local:a@0 (and@7 local:b@5 local:c@11))"},
        {"a eqv b or c", "(eqv@2 local:a@0 (or@8 local:b@6 local:c@11))"},
        {"a == b == c", "(eq@7 (eq@2 local:a@0 local:b@5) local:c@10)"},
        {"a + b * c ^ d", "(add@2 local:a@0 (mul@6 local:b@4 (pow@10 local:c@8 local:d@12)))"},
        {"a < b + c", "(lt@2 local:a@0 (add@6 local:b@4 local:c@8))"},
        // Argument lists: bare names read as a parameter-style list.
        {"f(a)", "(call:f@0 param:a@2)"},
        {"f(a, b)", "(call:f@0 param:a@2 param:b@5)"},
        {"f(a + 1)", "(call:f@0 (add@4 local:a@2 const:1@6))"},
        {"f(a, 2)", "(call:f@0 local:a@2 const:2@5)"},
        {"f(a[1])", "(call:f@0 (subscript@2 local:a/s@2 const:1@4))"},
        {"f((a))", "(call:f@0 local:a/p1@3)"},
        {"f(a, b + c)", "(call:f@0 local:a@2 (add@7 local:b@5 local:c@9))"},
        {"f(a, b, c + 1)", "(call:f@0 local:a@2 local:b@5 (add@10 local:c@8 const:1@12))"},
        {"f(a @ b)", "(call:f@0 (at@4 local:a@2 local:b@6))"},
        {"f($a)", "(call:f@0 global:$a@2)"},
        {"f(ns::g(x))", "(call:f@0 (call:ns:g@2 param:x@8))"},
        {"f(h(x))", "(call:f@0 (call:h@2 param:x@4))"},
        {"f(a, h(x))", "(call:f@0 local:a@2 (call:h@5 param:x@7))"},
        // Definitions: the body only.
        {"f() = 1", "const:1@6"},
        {"g(x, y) = x * y", "(mul@12 local:x@10 local:y@14)"},
        {"f(x) = g(z)", "(call:g@7 param:z@9)"},
        {"f(x) = $g + x", "(add@10 global:$g@7 local:x@12)"},
    };
    for (const TreeCase& c : cases) {
        Parsed p(c.input);
        EXPECT_EQ(p.tree(), c.tree) << "input: " << c.input << " error: " << p.message();
    }
}

struct ErrorCase {
    const char* input;
    int code;
    const char* message;
    int line, column;
};

// Where input ends too early, the column is that of the last text scanned: "f(a+1" reports 4, the
// position of the 1. The definition token starts at the closing parenthesis, hence column 3 for
// "f(1) = x". A blank after "=" matters: "f(x)= " gets as far as a missing body (code 16), "f(x)="
// stops at an invalid token (code 2).
TEST(FormulaParser, Errors) {
    // A message without "expecting" means that more than four tokens would have fitted, as after
    // "if(a, b". In a definition a foreign name is refused inside an expression, yet the Trees
    // case "f(x) = g(z)" passes, because a bare argument list yields params and not locals. Adding
    // ", 1" makes z a local and the text is refused.
    const ErrorCase cases[] = {
        {"", 16, "syntax error, unexpected $end", 0, 0},
        {"a +", 16, "syntax error, unexpected $end", 0, 2},
        {"a ==", 16, "syntax error, unexpected $end", 0, 2},
        {"a b", 16, "syntax error, unexpected TK_IDENTIFIER, expecting $end", 0, 2},
        {"f(a+1", 16, "syntax error, unexpected $end, expecting ')'", 0, 4},
        {"if a", 16, "syntax error, unexpected TK_IDENTIFIER, expecting '('", 0, 3},
        {"if(a, b)", 16, "syntax error, unexpected ')'", 0, 7},
        {"a[1][2]", 16, "syntax error, unexpected '[', expecting $end", 0, 4},
        {"(a)[1]", 16, "syntax error, unexpected '[', expecting $end", 0, 3},
        {"f(x)[1]", 16, "syntax error, unexpected '[', expecting $end", 0, 4},
        {"a@b@c", 16, "syntax error, unexpected '@', expecting $end", 0, 3},
        {"ns::x", 16, "syntax error, unexpected $end, expecting '('", 0, 4},
        {"abort(x)", 16, "syntax error, unexpected ')', expecting TK_NSRESOLUTION", 0, 7},
        {"abort()", 16,
         "syntax error, unexpected ')', expecting TK_IDENTIFIER or TK_UPCASE_IDENTIFIER or TK_NAMED_CONSTANT "
         "or "
         "TK_INTEGER",
         0, 6},
        {"f(a b)", 16, "syntax error, unexpected TK_IDENTIFIER, expecting ')'", 0, 4},
        {"f(,a)", 16, "syntax error, unexpected ',', expecting ')'", 0, 2},
        {"$a(1)", 16, "syntax error, unexpected '(', expecting $end", 0, 2},
        {"#c(1)", 16, "syntax error, unexpected '(', expecting $end", 0, 2},
        {"a then b", 16, "syntax error, unexpected TK_THEN, expecting $end", 0, 2},
        {"f(1) = x", 16, "syntax error, unexpected TK_LAMBDADEF, expecting ')'", 0, 3},
        {"f(x)= ", 16, "syntax error, unexpected $end", 0, 5},
        {"ns::f(x) = x", 16, "syntax error, unexpected TK_LAMBDADEF, expecting ')'", 0, 7},
        {"f($x) = 1", 16, "syntax error, unexpected TK_LAMBDADEF, expecting ')'", 0, 4},
        // Semantic refusals.
        {"f(x, y, x) = x", 14, "Duplicate parameter name in function definition", 0, 8},
        {"f(x) = x + z", 16, "identifier is not a member of the parameter list", 0, 11},
        // Refused while both readings of an argument list were followed.
        {"f(x) = g(z, 1)", 16, "identifier is not a member of the parameter list", 0, 9},
        {"f(x) = g(x, z, 1)", 16, "identifier is not a member of the parameter list", 0, 12},
        // The scanner's error replaces the parser's message.
        {"f(x)=", 2, "Invalid token", 0, 4},
        {"%", 2, "Invalid token", 0, 0},
        {"a +\n{b\n", 4, "Unterminated quoted identifier", 1, 0},
    };
    for (const ErrorCase& c : cases) {
        Parsed p(c.input);
        EXPECT_FALSE(p.ast) << "input: " << c.input;
        const calccomp_error_t& e = p.parser.last_error;
        EXPECT_EQ(e.code, c.code) << "input: " << c.input;
        EXPECT_EQ(p.message(), c.message) << "input: " << c.input;
        EXPECT_EQ(e.location.first_line, c.line) << "input: " << c.input;
        EXPECT_EQ(e.location.first_column, c.column) << "input: " << c.input;
        // Only scanner errors name the offending text.
        EXPECT_EQ(e.text.get() != None, c.code == 2 || c.code == 4) << "input: " << c.input;
    }
}

TEST(FormulaParser, EmptyTextFailsAtTheOrigin) {
    Parsed p("");
    // Compares the whole location, whereas the Errors table looks at the first line and column
    // only.
    EXPECT_EQ(p.parser.last_error.location, calccomp_location_t{});
}

TEST(FormulaParser, PlainFormulaTables) {
    // The three calls of max take 2, 3 and 1 arguments and start at columns 23, 35 and 50, which
    // gives the minimum, maximum and latest location checked below.
    Parsed p("Sales - Cost * $rate + max(a, b) + max(a, b, c) + max(1) + ns::f(#k) + x::#y");
    ASSERT_TRUE(p.ast) << p.message();
    AST& ast = *p.ast;
    EXPECT_EQ(ast.name, None);
    EXPECT_EQ(doh_getattr(ast.root, "name"), None);
    EXPECT_EQ(text_of(doh_getattr(ast.root, "type")), "root");
    EXPECT_EQ(*ast_node_location(ast.root), calccomp_location_t{});
    EXPECT_EQ(table(ast.locals, true), "Sales Cost a b c");
    EXPECT_EQ(table(ast.globals), "$rate");
    EXPECT_EQ(table(ast.calls), "max ns:f");
    EXPECT_EQ(table(ast.constants), "k x:y");
    // The bare arguments a, b and c are entered in locals but not here, and the qualified constant
    // x:y is listed while the plain k is not. Sorting is by character code: "$", then capitals,
    // then small letters.
    EXPECT_EQ(table(ast.identifiers), "$rate Cost Sales max ns:f x:y");
    EXPECT_EQ(table(ast.qualifiers), "ns: x:");
    // Pointer comparison: the AST member and the root entry must be the same hash, not two equal
    // ones.
    EXPECT_EQ(doh_getattr(ast.root, "locals"), ast.locals);

    DOH* max = doh_getattr(ast.calls, "max");
    EXPECT_EQ(meta(max, "minarg"), "1");
    EXPECT_EQ(meta(max, "maxarg"), "3");
    // The location of the latest call.
    EXPECT_EQ(ast_node_location(max)->first_column, 50);
    DOH* f = doh_getattr(ast.calls, "ns:f");
    EXPECT_EQ(meta(f, "qualifier"), "ns:");
    EXPECT_EQ(meta(f, "ident"), "f");
    EXPECT_EQ(meta(doh_getattr(ast.globals, "$rate"), "global"), "None");
    // One object per text throughout the tree.
    EXPECT_EQ(doh_getattr(ast.identifiers, "Sales"), doh_getattr(ast.locals, "Sales"));
    EXPECT_EQ(doh_getattr(ast.qualifiers, "ns:"), doh_get_meta(f, "qualifier"));
}

TEST(FormulaParser, DefinitionTables) {
    Parsed p("f(x, y) = x * g(z) + y");
    ASSERT_TRUE(p.ast) << p.message();
    EXPECT_EQ(text_of(p.ast->name), "f");
    EXPECT_EQ(doh_getattr(p.ast->root, "name"), p.ast->name);
    // Parameters first, then bare call arguments; no parameter list in the
    // tree, and neither the defined name nor the parameters are identifiers.
    EXPECT_EQ(table(p.ast->locals, true), "x y z");
    // x and y are here because the body uses them as operands; z occurs only as a bare argument of
    // g and so is missing.
    EXPECT_EQ(table(p.ast->identifiers), "g x y");
    EXPECT_EQ(table(p.ast->calls), "g");
}

TEST(FormulaParser, IntegerLiteralsAreMarked) {
    Parsed p("1 + 2.5");
    ASSERT_TRUE(p.ast) << p.message();
    // For "1 + 2.5" the expression is the add node, with the two constants as its subnodes in
    // source order.
    DOH* operands = doh_getattr(doh_getattr(p.ast->root, "expression"), "subnodes");
    EXPECT_EQ(meta(doh_getattr(doh_get_item(operands, 0), "value"), "int"), "None");
    EXPECT_EQ(meta(doh_getattr(doh_get_item(operands, 1), "value"), "int"), "<none>");
}

// Parentheses add no nodes, only a count on the inner node, but each open one takes room on the
// parser's stack. 300 levels must fit; 10000 must end in an ordinary refusal with a null tree.
TEST(FormulaParser, NestingDepth) {
    std::string deep = std::string(300, '(') + "a" + std::string(300, ')');
    Parsed ok(deep);
    EXPECT_EQ(ok.tree(), "local:a/p300@300");

    std::string too_deep = std::string(10000, '(') + "a" + std::string(10000, ')');
    Parsed overflow(too_deep);
    EXPECT_FALSE(overflow.ast);
    // The code is shared with ordinary syntax errors, so the message is what tells an overflow
    // apart.
    EXPECT_EQ(overflow.parser.last_error.code, 16);
    EXPECT_EQ(overflow.message(), "parser stack overflow");
}

// Addition groups to the left, so 30000 times "+a" builds a tree 30000 add nodes deep. Releasing
// it with one nested call per level could exhaust the call stack. Both ways of dying are covered:
// a finished tree, and nodes dropped by a refused parse.
TEST(FormulaParser, LongChainsAreReleasedWithoutDeepRecursion) {
    std::string chain = "a";
    for (int i = 0; i < 30000; ++i) chain += "+a";
    {
        Parsed p(chain);
        EXPECT_TRUE(p.ast) << p.message();
    }
    // Refused at the very end: the nodes die with the parse.
    Parsed refused(chain + " +");
    EXPECT_FALSE(refused.ast);
}

// The copied pointer holds its own count on the tree. Dumping after the block shows that types,
// names and locations do not depend on the parser or lexer, which are gone by then.
TEST(FormulaParser, TreeOutlivesItsParser) {
    PAST ast;
    {
        Parsed p("f(a) + b");
        ast = p.ast;
    }
    ASSERT_TRUE(ast);
    EXPECT_EQ(dump(doh_getattr(ast->root, "expression")), "(add@5 (call:f@0 param:a@2) local:b@7)");
}

TEST(FormulaParser, ParserIsReusable) {
    CalcParser parser;
    // Failures and successes alternate, so an error left over from the previous text would show up
    // as a non-zero code on the next good one.
    for (const char* text : {"a b", "a + b", "%", "f(x) = x"}) {
        // A refused text can leave the lexer partway through its input, so it is reset before each
        // new text.
        parser.lexer->reset();
        parser.lexer->set_input(text);
        PAST ast = parser.parse();
        bool ok = std::string(text) == "a + b" || std::string(text) == "f(x) = x";
        EXPECT_EQ(bool(ast), ok) << text;
        EXPECT_EQ(parser.last_error.code == 0, ok) << text;
    }
}

// A lexer whose fault comes after the first token.
class FaultyLexer : public CalcLexer {
public:
    int yylex() override {
        // The first call delivers the token a normally and the second raises the fault, so the
        // parse already holds something to release when the exception arrives.
        if (++calls > 1) LexerError("input in flex scanner failed");
        return CalcLexer::yylex();
    }
    int calls = 0;
};

TEST(FormulaParser, ScannerFaultPropagatesAfterCleanup) {
    // The parser owns the lexer passed in, so the test must not delete it.
    CalcParser parser(new FaultyLexer);
    parser.lexer->set_input("a + b");
    EXPECT_THROW(parser.parse(), internal_error);
    // No parse was running on this thread before, so the restored implementation is null. A
    // leftover pointer here would refer to the state of a finished parse.
    EXPECT_EQ(CalcParserImp::current(), nullptr);
}

TEST(FormulaParser, NodeLocationOfPlainObjects) {
    EXPECT_EQ(ast_node_location(nullptr), nullptr);
    DOH* s = doh_new_string("x");
    // A bare string has neither a "location" entry nor that meta-attribute, and the answer must be
    // null, not a failure.
    EXPECT_EQ(ast_node_location(s), nullptr);
    doh_delete(s);
}

} // namespace
