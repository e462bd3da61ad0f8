/* Grammar of fact macros: an upper-case macro name called with a '$' name
   and an optional source field (aggregators and counts), or with a field
   name and an optional '$' name or dimension name (modifiers). */

%require "3.8"
%define api.prefix {macro_yy}
%define api.pure full
%define parse.error custom
%define api.value.type {DOH*}
%define api.location.type {PXOLAP::calccomp_location_t}
%locations
%expect 0

%code requires {
#include "engine/formula/macro_parser.h"
// Plain values: the parse stack may be moved with memcpy and grown.
#define MACRO_YYSTYPE_IS_TRIVIAL 1
#define MACRO_YYLTYPE_IS_TRIVIAL 1
}

%code {
#include <cstring>
#include <exception>

namespace {

using PXOLAP::MacroParserImp;

MacroParserImp* imp() { return static_cast<MacroParserImp*>(PXOLAP::CalcParserImp::current()); }

int macro_yylex(MACRO_YYSTYPE* value, MACRO_YYLTYPE* location) {
    try {
        return imp()->next_token(value, location);
    } catch (...) {
        // No rule accepts this token, so the parse ends and frees its stack;
        // run() rethrows afterwards.
        imp()->defer_exception(std::current_exception());
        *value = nullptr;
        return PXOLAP::TK_INVALID;
    }
}

void macro_yyerror(const MACRO_YYLTYPE* location, const char* message);

} // namespace

// A left side spans its right side; syntax errors are placed at the left
// side reduced last, so that one is remembered.
#define YYLLOC_DEFAULT(Current, Rhs, N)                                                            \
    do {                                                                                           \
        if (N) {                                                                                   \
            (Current).first_line = YYRHSLOC(Rhs, 1).first_line;                                    \
            (Current).first_column = YYRHSLOC(Rhs, 1).first_column;                                \
            (Current).last_line = YYRHSLOC(Rhs, N).last_line;                                      \
            (Current).last_column = YYRHSLOC(Rhs, N).last_column;                                  \
        } else {                                                                                   \
            (Current).first_line = (Current).last_line = YYRHSLOC(Rhs, 0).last_line;              \
            (Current).first_column = (Current).last_column = YYRHSLOC(Rhs, 0).last_column;        \
        }                                                                                          \
        imp()->last_reduced = (Current);                                                           \
    } while (0)

// Runs an action; an exception ends the parse cleanly and is rethrown after.
#define ACT(...)                                                                                   \
    do {                                                                                           \
        try {                                                                                      \
            __VA_ARGS__                                                                            \
        } catch (...) {                                                                            \
            imp()->defer_exception(std::current_exception());                                      \
            YYABORT;                                                                               \
        }                                                                                          \
    } while (0)
}

%token TK_INVALID 258 "Invalid token"
%token TK_IDENTIFIER 259 TK_UPCASE_IDENTIFIER 260 TK_GLOBAL_IDENTIFIER 261
%token '(' ')' ','

%nterm macro dummystart aggregator modifier sourcename counttype factname dimname fieldname
%nterm globalname macroname

%%

macro
    : dummystart aggregator
    | dummystart modifier
    ;

dummystart
    : %empty                                        { @$ = PXOLAP::calccomp_location_t{}; imp()->last_reduced = @$; }
    ;

aggregator
    : macroname '(' globalname sourcename ')'       { ACT(if (!imp()->aggregator($1, $3, $4)) YYERROR;); }
    ;

modifier
    : macroname '(' factname counttype ')'          { ACT(if (!imp()->modifier($1, $3, $4)) YYERROR;); }
    ;

sourcename
    : %empty                                        { $$ = nullptr; }
    | ',' factname                                  { $$ = $2; }
    ;

counttype
    : %empty                                        { $$ = nullptr; }
    | ',' globalname                                { $$ = $2; }
    | ',' dimname                                   { $$ = $2; }
    ;

factname
    : fieldname
    ;

dimname
    : fieldname
    ;

fieldname
    : TK_IDENTIFIER                                 { ACT($$ = imp()->register_name(imp()->ast->identifiers, $1);); }
    | TK_UPCASE_IDENTIFIER                          { ACT($$ = imp()->register_name(imp()->ast->identifiers, $1);); }
    ;

globalname
    : TK_GLOBAL_IDENTIFIER                          {
        ACT($$ = imp()->register_name(imp()->ast->identifiers, $1); doh_set_meta($$, "global", None););
    }
    ;

macroname
    : TK_UPCASE_IDENTIFIER                          { ACT($$ = imp()->register_name(imp()->ast->identifiers, $1);); }
    ;

%%

namespace {

// Display names of the symbols in messages.
const char* symbol_name(yysymbol_kind_t kind) {
    switch (kind) {
    case YYSYMBOL_YYEOF: return "$end";
    case YYSYMBOL_YYUNDEF: return "$undefined";
    default: return yysymbol_name(kind);
    }
}

void macro_yyerror(const MACRO_YYLTYPE*, const char* message) {
    if (std::strcmp(message, "memory exhausted") == 0) message = "parser stack overflow";
    imp()->set_last_error(16, message, None, &imp()->last_reduced);
}

} // namespace

static int yyreport_syntax_error(const yypcontext_t* context) {
    int base = yypact[*context->yyssp];
    bool explicit_row = !yypact_value_is_default(base);
    std::vector<const char*> expected;
    try {
        if (explicit_row) {
            // The entry in the table's last position is never listed: the
            // bound stops one short of YYLAST.
            int first = base < 0 ? -base : 0;
            int limit = YYLAST - base < YYNTOKENS ? YYLAST - base : YYNTOKENS;
            for (int x = first; x < limit && expected.size() < 5; ++x)
                if (yycheck[x + base] == x && x != YYSYMBOL_YYerror)
                    expected.push_back(symbol_name(static_cast<yysymbol_kind_t>(x)));
        }
    } catch (const std::bad_alloc&) {
        imp()->set_last_error(16, "syntax error; also virtual memory exhausted", None, &imp()->last_reduced);
        return 0;
    }
    imp()->syntax_error(explicit_row, symbol_name(yypcontext_token(context)), expected, imp()->last_reduced);
    return 0;
}

namespace PXOLAP {

int MacroParserImp::parse() { return macro_yyparse(); }

} // namespace PXOLAP
