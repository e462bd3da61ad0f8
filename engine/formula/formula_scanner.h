// The scanner shared by the formula and the macro languages.
//
// A caller resets the scanner, hands it the whole text with set_input and
// then lets a parser pull tokens with yylex. Lexical errors never throw:
// they are recorded in `error` and reported to the parser as the token
// TK_INVALID, which no grammar rule accepts. Only a fault of the scanner
// itself (LexerError) throws, as PXOLAP::internal_error 0x100001.
#pragma once

#include "common/DOH/dohpp.h"

#include <cstdint>
#include <vector>

namespace PXOLAP {

// Lines and columns count from 0; "first" is the position before the first
// character, "last" the position after the last one. A plain aggregate (the
// parser keeps it in unions); value-initialise it for all zeros.
struct calccomp_location_t {
    int32_t first_line;
    int32_t first_column;
    int32_t last_line;
    int32_t last_column;

    friend bool operator==(const calccomp_location_t&, const calccomp_location_t&) = default;
};

// A compilation error: the scanner, the parsers and the code generator all
// write this record. `text` is the offending token text for scanner errors
// and the None object otherwise.
struct calccomp_error_t {
    calccomp_error_t();
    // Code and location zero, message and text one new empty string.
    void clear();

    int32_t code = 0;
    calccomp_location_t location{};
    DOHPP::DOHObject message;
    DOHPP::DOHObject text;
};

// Token codes; 262 is not assigned, TK_NOT, TK_UPLUS and TK_UMINUS are
// grammar symbols that the scanner never produces. Single-character tokens
// are their character code.
enum calc_token : int {
    TK_END = 0,
    TK_INVALID = 258,
    TK_IDENTIFIER = 259,
    TK_UPCASE_IDENTIFIER = 260,
    TK_GLOBAL_IDENTIFIER = 261,
    TK_LAMBDADEF = 263,
    TK_NAMED_CONSTANT = 264,
    TK_INTEGER = 265,
    TK_FLOAT = 266,
    TK_NSRESOLUTION = 267,
    TK_DIV = 268,
    TK_MOD = 269,
    TK_MULPERCENT = 270,
    TK_DIVPERCENT = 271,
    TK_ADDPERCENT = 272,
    TK_SUBPERCENT = 273,
    TK_LE = 274,
    TK_GE = 275,
    TK_EQ = 276,
    TK_NE = 277,
    TK_NOT = 278,
    TK_AND = 279,
    TK_OR = 280,
    TK_XOR = 281,
    TK_EQV = 282,
    TK_IF = 283,
    TK_THEN = 284,
    TK_ELSE = 285,
    TK_ABORT = 286,
    TK_UPLUS = 287,
    TK_UMINUS = 288,
};

// Scanner states.
enum calc_start_condition : int {
    INITIAL_STATE = 0,
    COMMENT_STATE = 1,
    QUOTED_STATE = 2,
    CONSTNAME_STATE = 3
};

class CalcLexer {
public:
    // Room of the start-condition stack: one entry per state entered and not
    // yet left.
    static constexpr int state_stack_size = 8;

    CalcLexer();
    CalcLexer(const CalcLexer&) = delete;
    CalcLexer& operator=(const CalcLexer&) = delete;
    virtual ~CalcLexer();

    // Drops the input, sets value to None and location to zeros, clears the
    // error and returns to the initial state with an empty state stack.
    virtual void reset();
    // Copies the text (up to its zero byte when length < 0, else exactly
    // length bytes, zero bytes included); its end is the end of input.
    void set_input(const char* text, int length = -1);
    // The next token code, 0 at the end of input; value and location then
    // describe that token.
    virtual int yylex();
    // Records an error at the current location with the current token text;
    // an empty message for code 0 or a null message.
    virtual void set_error(int code, const char* message);
    // A fault of the scanner itself: throws internal_error 0x100001 with msg.
    [[noreturn]] virtual void LexerError(const char* msg);

    // The text of the last match (zero-terminated) and its length in bytes.
    const char* yytext() const;
    int yyleng() const;

    // Semantic value of the last token: a new string for names and numbers,
    // the None object otherwise. The scanner holds one reference.
    DOHPP::DOHObject value;
    calccomp_location_t location{};
    calccomp_error_t error;

    // For the rule actions of the generated scanner.
    struct Actions;

private:
    void* scanner_ = nullptr; // the generated scanner's state
    void* buffer_state_ = nullptr;
    std::vector<char> input_;
    int state_stack_[state_stack_size] = {};
    int state_top_ = 0;
    bool scanned_ = false; // the generated scanner's text belongs to this input
};

} // namespace PXOLAP
