/*
 * Drives the formula scanner from outside, renders what it returns as plain strings and compares
 * them with the expected ones. The scan helper resets a lexer, hands it a text and pulls tokens
 * until the end of input or the first invalid token, so a whole stream fits in one table row.
 * Tests that go through a table reuse a single lexer, which means that a row following an error
 * row also checks that nothing of the error survived the reset. The remaining tests look at
 * locations, the depth of the state stack, recorded errors and the exception for internal faults
 * directly.
 */
#include "engine/formula/formula_scanner.h"

#include "engine/core/olap_error.h"

#include <gtest/gtest.h>

#include <string>

using namespace PXOLAP;

namespace {

// A null result tells scan to print the code as a character, so a multi-character token that lacks
// a case here would show up as a wrong character: 277 narrowed to 8 bits is 21. The grammar
// symbols TK_NOT, TK_UPLUS and TK_UMINUS need no case because the scanner does not return them.
const char* token_name(int token) {
    switch (token) {
    case TK_IDENTIFIER:
        return "TK_IDENTIFIER";
    case TK_UPCASE_IDENTIFIER:
        return "TK_UPCASE_IDENTIFIER";
    case TK_GLOBAL_IDENTIFIER:
        return "TK_GLOBAL_IDENTIFIER";
    case TK_LAMBDADEF:
        return "TK_LAMBDADEF";
    case TK_NAMED_CONSTANT:
        return "TK_NAMED_CONSTANT";
    case TK_INTEGER:
        return "TK_INTEGER";
    case TK_FLOAT:
        return "TK_FLOAT";
    case TK_NSRESOLUTION:
        return "TK_NSRESOLUTION";
    case TK_DIV:
        return "TK_DIV";
    case TK_MOD:
        return "TK_MOD";
    case TK_MULPERCENT:
        return "TK_MULPERCENT";
    case TK_DIVPERCENT:
        return "TK_DIVPERCENT";
    case TK_ADDPERCENT:
        return "TK_ADDPERCENT";
    case TK_SUBPERCENT:
        return "TK_SUBPERCENT";
    case TK_LE:
        return "TK_LE";
    case TK_GE:
        return "TK_GE";
    case TK_EQ:
        return "TK_EQ";
    case TK_NE:
        return "TK_NE";
    case TK_AND:
        return "TK_AND";
    case TK_OR:
        return "TK_OR";
    case TK_XOR:
        return "TK_XOR";
    case TK_EQV:
        return "TK_EQV";
    case TK_IF:
        return "TK_IF";
    case TK_THEN:
        return "TK_THEN";
    case TK_ELSE:
        return "TK_ELSE";
    case TK_ABORT:
        return "TK_ABORT";
    default:
        return nullptr;
    }
}

std::string text_of(DOH* s) {
    // Copies by length and not up to the first zero byte, so zero bytes inside a token take part
    // in the comparisons.
    return std::string(static_cast<const char*>(doh_data(s)), doh_len(s));
}

// The token stream as the parser would pull it: up to the end of input or
// the first invalid token, shown as ERR<code>[<error text>].
std::string scan(CalcLexer& lexer, const std::string& text) {
    // The reset has to come first, since it drops the input along with the error and the state of
    // the previous text.
    lexer.reset();
    // The explicit length lets zero bytes in the text reach the scanner; with the default length
    // the text would end at the first one.
    lexer.set_input(text.data(), static_cast<int>(text.size()));
    std::string out;
    for (;;) {
        int token = lexer.yylex();
        if (token == TK_END) break;
        // The separator goes in front of a token once there is output, which leaves no blank at
        // either end to allow for in the expected strings.
        if (!out.empty()) out += ' ';
        if (token == TK_INVALID) {
            // An invalid token shows the text recorded in the error and not the semantic value.
            // Scanning stops here, so "% +% -%" yields just "ERR2[%]" and the operators after it
            // are not seen.
            out += "ERR" + std::to_string(lexer.error.code) + "[" + text_of(lexer.error.text.get()) + "]";
            break;
        }
        if (const char* name = token_name(token))
            out += name;
        else
            out += std::string("'") + char(token) + "'";
        // Operators and keywords carry the None object as their value and print without
        // parentheses; names and numbers print their text.
        if (lexer.value.get() != None) out += "(" + text_of(lexer.value.get()) + ")";
    }
    return out;
}

// Owning strings let a row hold text built at run time, such as the 401-digit number, next to
// plain literals.
struct ScanCase {
    std::string input;
    std::string tokens;
};

TEST(FormulaScanner, TokenStreams) {
    // This is 10 to the power 400, beyond the largest double (about 1.8e308), so error 21 is
    // expected. The 23-digit integer in the table is within range and comes back as its unchanged
    // text.
    const std::string huge = "1" + std::string(400, '0');
    // TK_LAMBDADEF stands for the closing parenthesis, the blanks and the '=' together, so no ')'
    // precedes it in the expected stream. "f(x)==x" keeps its ')' and gives TK_EQ, and "f(x)="
    // with nothing behind it falls back to ')' and a lone '=', which is error 2.
    const ScanCase cases[] = {
        // '=' exists only as part of "==", comparisons and a definition head.
        {"x = 1", "TK_IDENTIFIER(x) ERR2[=]"},
        {"=>", "ERR2[=]"},
        {"f(x)=x", "TK_IDENTIFIER(f) '(' TK_IDENTIFIER(x) TK_LAMBDADEF TK_IDENTIFIER(x)"},
        {"f(x) \t = x", "TK_IDENTIFIER(f) '(' TK_IDENTIFIER(x) TK_LAMBDADEF TK_IDENTIFIER(x)"},
        {"f(x)==x", "TK_IDENTIFIER(f) '(' TK_IDENTIFIER(x) ')' TK_EQ TK_IDENTIFIER(x)"},
        {"f(x)=", "TK_IDENTIFIER(f) '(' TK_IDENTIFIER(x) ')' ERR2[=]"},
        {"f(x)\n=x", "TK_IDENTIFIER(f) '(' TK_IDENTIFIER(x) ')' ERR2[=]"},
        {"f(x)=\nx", "TK_IDENTIFIER(f) '(' TK_IDENTIFIER(x) TK_LAMBDADEF TK_IDENTIFIER(x)"},
        // Numbers keep their text; no exponents.
        {".5 5. 42", "TK_FLOAT(.5) TK_FLOAT(5.) TK_INTEGER(42)"},
        {"1e5", "TK_INTEGER(1) TK_IDENTIFIER(e5)"},
        {"1.2.3", "TK_FLOAT(1.2) TK_FLOAT(.3)"},
        {"99999999999999999999999", "TK_INTEGER(99999999999999999999999)"},
        {huge, "ERR21[" + huge + "]"},
        {".", "ERR2[.]"},
        // Names and keywords.
        {"ABC A_B", "TK_UPCASE_IDENTIFIER(ABC) TK_UPCASE_IDENTIFIER(A_B)"},
        {"A1 Ab _A zzz", "TK_IDENTIFIER(A1) TK_IDENTIFIER(Ab) TK_IDENTIFIER(_A) TK_IDENTIFIER(zzz)"},
        {"ZZZ", "TK_UPCASE_IDENTIFIER(ZZZ)"},
        {"AND And and NOT not", "TK_AND TK_AND TK_AND '!' '!'"},
        {"abort div else eqv if mod or then xor",
         "TK_ABORT TK_DIV TK_ELSE TK_EQV TK_IF TK_MOD TK_OR TK_THEN TK_XOR"},
        {"ifx orr", "TK_IDENTIFIER(ifx) TK_IDENTIFIER(orr)"},
        {"$x1 $_ $", "TK_GLOBAL_IDENTIFIER($x1) TK_GLOBAL_IDENTIFIER($_) ERR2[$]"},
        // Quoted identifiers.
        {"{Gross margin}", "TK_IDENTIFIER(Gross margin)"},
        {"{GROSS}", "TK_IDENTIFIER(GROSS)"},
        {"{}", "ERR6[}]"},
        {"{ a}", "ERR7[ a}]"},
        {"{a }", "ERR7[a }]"},
        {"{a.b}", "ERR5[.]"},
        {"{a\n", "ERR4[a\n]"},
        {"{", "ERR4[]"},
        {"{abc", "ERR5[c]"},
        {"{if}", "TK_IF"},
        {"{\tab}", "TK_IDENTIFIER(ab)"},
        {"{\n\nab}", "TK_IDENTIFIER(ab)"},
        {"{Ann\xe9"
         "e 2004}",
         "TK_IDENTIFIER(Ann\xe9"
         "e 2004)"},
        // Named constants: no keyword lookup.
        {"#pi #if #PI", "TK_NAMED_CONSTANT(pi) TK_NAMED_CONSTANT(if) TK_NAMED_CONSTANT(PI)"},
        {"#{my c}", "TK_NAMED_CONSTANT(my c)"},
        {"#{ c}", "ERR7[ c}]"},
        {"# pi", "ERR2[#]"},
        {"#1", "ERR2[#]"},
        // Comments nest; "*/" outside a comment is two operators.
        {"/* a /* b */ c */ x", "TK_IDENTIFIER(x)"},
        {"/* a / b ** c **/ x", "TK_IDENTIFIER(x)"},
        {"/*/**/*/x", "TK_IDENTIFIER(x)"},
        {"/* a", "ERR3[]"},
        {"/* a /* b */", "ERR3[]"},
        {"a */ b", "TK_IDENTIFIER(a) '*' '/' TK_IDENTIFIER(b)"},
        {"{/* c */x}", "TK_IDENTIFIER(/* c */x)"},
        // Operators.
        {"% +% -% *% /%", "ERR2[%]"},
        {"+% -% *% /%", "TK_ADDPERCENT TK_SUBPERCENT TK_MULPERCENT TK_DIVPERCENT"},
        {"<> != <= >= == && || ::", "TK_NE TK_NE TK_LE TK_GE TK_EQ TK_AND TK_OR TK_NSRESOLUTION"},
        {"()[],@^! < >-+*/", "'(' ')' '[' ']' ',' '@' '^' '!' '<' '>' '-' '+' '*' '/'"},
        {"a:b", "TK_IDENTIFIER(a) ERR2[:]"},
        {"a & b", "TK_IDENTIFIER(a) ERR2[&]"},
        // Only space, tab and newline are blanks; bytes above 127 are no
        // name characters outside braces.
        {"a\rb", "TK_IDENTIFIER(a) ERR2[\r]"},
        {"\f", "ERR2[\f]"},
        {"\v", "ERR2[\v]"},
        {"\xe9", "ERR2[\xe9]"},
        {"", ""},
        {" \t\n", ""},
    };
    CalcLexer lexer;
    for (const ScanCase& c : cases) EXPECT_EQ(scan(lexer, c.input), c.tokens) << "input: " << c.input;
}

TEST(FormulaScanner, ZeroBytesAreOrdinaryCharacters) {
    CalcLexer lexer;
    // The expected string needs its length spelled out because it holds a zero byte: 13 characters
    // of TK_IDENTIFIER, 3 of "(a)", a blank, 5 of "ERR2[", the zero byte and the bracket make 24.
    EXPECT_EQ(scan(lexer, std::string("a\0b", 3)), std::string("TK_IDENTIFIER(a) ERR2[\0]", 24));
    // A quoted name that starts like a keyword and holds a zero byte is a
    // name; the keyword lookup must not read past the keyword's end. (A text
    // made from a length keeps its length but stops at the zero byte.)
    for (const std::string keyword : {"or", "xor", "abort"}) {
        const std::string name = keyword + std::string("\0xx", 3);
        // The value is as long as the whole quoted name, but the bytes from the zero byte on are
        // zeros: for "or" it is 'o', 'r' and three zeros, and the "xx" is gone.
        EXPECT_EQ(scan(lexer, "{" + name + "}"), "TK_IDENTIFIER(" + keyword + std::string(3, '\0') + ")");
    }
    // A negative length reads up to the first zero byte.
    lexer.reset();
    lexer.set_input("a\0b", -1);
    EXPECT_EQ(lexer.yylex(), TK_IDENTIFIER);
    // The 'b' behind the zero byte is not part of the input.
    EXPECT_EQ(lexer.yylex(), TK_END);
}

TEST(FormulaScanner, Locations) {
    struct Case {
        const char* input;
        int skip; // tokens before the one checked
        calccomp_location_t where;
    };
    // The first rows fix the tab rule: a tab leads to the column one past the next multiple of 8,
    // so from column 0 or 1 to 9 and from column 8 to 17.
    const Case cases[] = {
        {"\tx", 0, {0, 9, 0, 10}},      {"a\tb", 1, {0, 9, 0, 10}},   {"abcdefgh\tb", 1, {0, 17, 0, 18}},
        {"a\n  bc", 1, {1, 2, 1, 4}},   {"f(x) =y", 3, {0, 3, 0, 6}}, // the given-back 'y' is not covered
        {"#pi", 0, {0, 1, 0, 3}},                                     // nor the '#'
        {"{a b}", 0, {0, 1, 0, 5}},                                   // the closing brace is
        {"a  ", 1, {0, 1, 0, 3}},                                     // end of input: the skipped blanks
        {"a /* c */", 1, {0, 7, 0, 9}},                               // or the comment's last piece
        {"{a\nb", 0, {0, 0, 0, 1}},                                   // unterminated: at the '{'
        {"/* a", 0, {0, 2, 0, 4}},                                    // end inside a comment: the text before
        {"", 0, {0, 0, 0, 0}},
    };
    CalcLexer lexer;
    for (const Case& c : cases) {
        lexer.reset();
        lexer.set_input(c.input);
        // The tokens before the one under test are pulled and dropped, since a location describes
        // just the token returned last.
        for (int i = 0; i < c.skip; ++i) lexer.yylex();
        int token = lexer.yylex();
        EXPECT_EQ(lexer.location, c.where) << "input: " << c.input << " token " << token;
        // The error is recorded at the scanner's current location, so for an invalid token both
        // places must agree.
        if (token == TK_INVALID) {
            EXPECT_EQ(lexer.error.location, c.where) << "input: " << c.input;
        }
    }
}

TEST(FormulaScanner, StateStackOverflowFailsTheScan) {
    CalcLexer lexer;
    std::string eight, nine;
    // Eight open comments fill the state stack exactly (state_stack_size is 8), and the eight
    // closings empty it again, after which the name is scanned as usual.
    for (int i = 0; i < 8; ++i) eight += "/*";
    for (int i = 0; i < 8; ++i) eight += "*/";
    EXPECT_EQ(scan(lexer, eight + " x"), "TK_IDENTIFIER(x)");
    for (int i = 0; i < 9; ++i) nine += "/* ";
    EXPECT_EQ(scan(lexer, nine), "ERR3[/*]");
    // Quoted names use the same stack, so nine braces end likewise in the code of an unterminated
    // name, with the brace as text.
    EXPECT_EQ(scan(lexer, std::string(9, '{')), "ERR4[{]");
}

TEST(FormulaScanner, ResetStartsAfresh) {
    CalcLexer lexer;
    // Leaves the scanner inside a comment; the next line gets its error for a quoted name only if
    // scanning starts in the initial state again.
    EXPECT_EQ(scan(lexer, "/* {"), "ERR3[]");
    EXPECT_EQ(scan(lexer, "{ab"), "ERR5[b]");
    // The error, the state and the value of the previous text are gone.
    lexer.reset();
    EXPECT_EQ(lexer.error.code, 0);
    // None is compared by identity, as the value must be the None object itself and not an empty
    // string.
    EXPECT_EQ(lexer.value.get(), None);
    EXPECT_EQ(lexer.location, calccomp_location_t{});
    EXPECT_EQ(scan(lexer, "x"), "TK_IDENTIFIER(x)");
    // Without input the text is empty.
    lexer.reset();
    EXPECT_EQ(lexer.yylex(), TK_END);
}

TEST(FormulaScanner, SetErrorRecordsTheCurrentToken) {
    CalcLexer lexer;
    // A newly built lexer takes input without a reset.
    lexer.set_input("abc");
    // set_error records the text and location of the last match, so a token has to be pulled
    // first; here it is "abc" in columns 0 to 3.
    lexer.yylex();
    lexer.set_error(9, "message");
    EXPECT_EQ(lexer.error.code, 9);
    EXPECT_EQ(text_of(lexer.error.message.get()), "message");
    EXPECT_EQ(text_of(lexer.error.text.get()), "abc");
    EXPECT_EQ(lexer.error.location, (calccomp_location_t{0, 0, 0, 3}));
    // Code 0 means no error, and the message passed along with it is discarded.
    lexer.set_error(0, "ignored");
    EXPECT_EQ(text_of(lexer.error.message.get()), "");
}

TEST(FormulaScanner, FaultsOfTheScannerThrowEngineErrors) {
    CalcLexer lexer;
    try {
        // A return from this call would reach FAIL and break the promise of [[noreturn]]; the
        // exception must carry the message unchanged.
        lexer.LexerError("fatal flex scanner internal error--no action found");
        FAIL() << "LexerError returned";
    } catch (const internal_error& e) {
        EXPECT_EQ(e.code, 0x100001u);
        EXPECT_STREQ(e.what(), "fatal flex scanner internal error--no action found");
    }
}

} // namespace
