/*
 * Checks the macro parser by flattening each resulting tree, or the last error, into one string.
 * The text goes in through the parser's lexer, parse then returns the tree or null, and the helper
 * reads the root's attributes. One parser object serves many texts in turn, so the tables also
 * show that a failed parse does not disturb the next. Further tests look at error locations and at
 * which symbol tables a macro fills.
 */
#include "engine/formula/macro_parser.h"

#include <gtest/gtest.h>

#include <string>

using namespace PXOLAP;

namespace {

std::string text_of(const DOH* s) {
    // A null object prints as "<null>", so an absent message or attribute shows up as a failed
    // comparison and not as a crash.
    return s ? std::string(static_cast<const char*>(doh_data(s)), doh_len(s)) : "<null>";
}

// "type name(arg, ...)" of an accepted macro, '$' arguments marked with
// their meta "global"; or "ERR<code> <message>".
std::string parse_macro(MacroParser& parser, const char* text) {
    // The parser is reused, so the scanner has to drop the previous text and any error before it
    // gets the new one.
    parser.lexer->reset();
    parser.lexer->set_input(text);
    PAST ast = parser.parse();
    if (!ast)
        return "ERR" + std::to_string(parser.last_error.code) + " " +
               text_of(parser.last_error.message.get());
    DOH* root = ast->root;
    std::string out = text_of(doh_getattr(root, "type")) + " " + text_of(ast->name) + "(";
    DOH* arguments = doh_getattr(root, "subnodes");
    for (int i = 0; i < doh_len(arguments); ++i) {
        DOH* argument = doh_get_item(arguments, i);
        out += (i ? ", " : "") + text_of(argument);
        // The mark is the None object itself, so equality with None means that the name is flagged
        // as global, not that the entry is absent.
        if (doh_get_meta(argument, "global") == None) out += "/g";
    }
    return out + ")";
}

TEST(MacroParser, Macros) {
    // Three sources of errors meet here: 41 comes from the actions after the grammar has matched,
    // 16 from the grammar and 5 from the scanner. Tokens that the macro grammar does not use, such
    // as '+' or the keyword "and", appear as "$undefined" in the messages.
    const struct {
        const char* input;
        const char* result;
    } cases[] = {
        {"SUM($self)", "aggregator SUM($self/g)"},
        {"SUM($self, Amount)", "aggregator SUM($self/g, Amount)"},
        {"SUM($self, {Net amount})", "aggregator SUM($self/g, Net amount)"},
        {"COUNT($leaf)", "count COUNT($leaf/g)"},
        {"AVG(Amount, $record)", "modifier AVG(Amount, $record/g)"},
        {"AVG(Amount, Region)", "modifier AVG(Amount, Region)"},
        {"AVG(Amount)", "modifier AVG(Amount)"},
        {"SUM(AMOUNT)", "modifier SUM(AMOUNT)"},
        {"MAX_OF(x)", "modifier MAX_OF(x)"},
        {"COUNT($leaf, Amount)", "ERR41 COUNT accepts only one argument"},
        {"MAX($other)", "ERR41 Only '$self' is allowed as an aggregator argument"},
        {"COUNT(Amount)", "ERR41 Invalid argument to COUNT"},
        {"sum($self)", "ERR16 syntax error, unexpected TK_IDENTIFIER, expecting TK_UPCASE_IDENTIFIER"},
        {"SUM", "ERR16 syntax error, unexpected $end, expecting '('"},
        {"SUM()", "ERR16 syntax error, unexpected ')', expecting TK_IDENTIFIER or TK_UPCASE_IDENTIFIER or "
                  "TK_GLOBAL_IDENTIFIER"},
        {"SUM($a, $b)", "ERR16 syntax error, unexpected TK_GLOBAL_IDENTIFIER, expecting TK_IDENTIFIER or "
                        "TK_UPCASE_IDENTIFIER"},
        {"SUM(x + y)", "ERR16 syntax error, unexpected $undefined, expecting ')'"},
        {"SUM($self", "ERR16 syntax error, unexpected $end"},
        {"SUM(x, y, z)", "ERR16 syntax error, unexpected ',', expecting ')'"},
        {"SUM($self) x", "ERR16 syntax error, unexpected TK_IDENTIFIER, expecting $end"},
        {"", "ERR16 syntax error, unexpected $end, expecting TK_UPCASE_IDENTIFIER"},
        {"SUM(and)",
         "ERR16 syntax error, unexpected $undefined, expecting TK_IDENTIFIER or TK_UPCASE_IDENTIFIER or "
         "TK_GLOBAL_IDENTIFIER"},
        {"Sales - Cost", "ERR16 syntax error, unexpected TK_IDENTIFIER, expecting TK_UPCASE_IDENTIFIER"},
        {"SUM({a.b})", "ERR5 Illegal character in a quoted identifier"},
    };
    MacroParser parser;
    for (const auto& c : cases) EXPECT_EQ(parse_macro(parser, c.input), c.result) << "input: " << c.input;
}

TEST(MacroParser, ErrorLocations) {
    MacroParser parser;
    // Refusals carry no location; syntax errors sit at the left side
    // reduced last (here the empty source after "$self"), not at the
    // waiting token.
    parse_macro(parser, "  MAX($other)");
    // The macro starts in column 2, yet the location of a refusal stays all zeros.
    EXPECT_EQ(parser.last_error.location, calccomp_location_t{});
    parse_macro(parser, "SUM($self  x");
    // "SUM(" takes 4 columns and "$self" 5, so the empty source sits at column 9 with no width,
    // while the unexpected 'x' is at column 11.
    EXPECT_EQ(parser.last_error.location, (calccomp_location_t{0, 9, 0, 9}));
    parse_macro(parser, "sum");
    // The very first token is refused before anything was reduced, which leaves the zeros.
    EXPECT_EQ(parser.last_error.location, calccomp_location_t{});
}

TEST(MacroParser, OnlyIdentifiersAreFilled) {
    MacroParser parser;
    parser.lexer->set_input("SUM($self, Amount)");
    PAST ast = parser.parse();
    ASSERT_TRUE(ast);
    // The macro name counts as an identifier too: SUM, $self and Amount make three.
    EXPECT_EQ(doh_len(ast->identifiers), 3);
    EXPECT_EQ(doh_len(ast->locals) + doh_len(ast->globals) + doh_len(ast->calls) + doh_len(ast->constants),
              0);
    // Compares pointers: the table must hold the very object that the tree has as its name.
    EXPECT_EQ(doh_getattr(ast->identifiers, "SUM"), ast->name);
}

} // namespace
