/* Grammar of the formula language: one expression, or one function
   definition "name(p1, ..., pn) = expression". Run as a GLR parser: after
   "name(" and a bare name followed by ')' or ',' the argument list may be a
   parameter-style list or an expression list; both readings are followed
   and, where both complete, the parameter-style one wins (%dprec). */

%require "3.8"
%glr-parser
%define api.prefix {calc_yy}
%define api.pure
%define parse.error custom
%define api.value.type {DOH*}
%define api.location.type {PXOLAP::calccomp_location_t}
%locations
%expect 0
%expect-rr 2

%code requires {
#include "engine/formula/formula_parser.h"
// Plain values: the parse stack may be moved with memcpy and grown.
#define CALC_YYSTYPE_IS_TRIVIAL 1
#define CALC_YYLTYPE_IS_TRIVIAL 1
}

%code {
#include <cstring>
#include <exception>

namespace {

using PXOLAP::CalcParserImp;

CalcParserImp* imp() { return CalcParserImp::current(); }

int calc_yylex(CALC_YYSTYPE* value, CALC_YYLTYPE* location) {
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

void calc_yyerror(const CALC_YYLTYPE* location, const char* message);

} // namespace

// A left side takes the location of its first right-side symbol; an empty
// one an all-zero location.
#define YYLLOC_DEFAULT(Current, Rhs, N)                                                            \
    do {                                                                                           \
        if (N)                                                                                     \
            (Current) = YYRHSLOC(Rhs, 1);                                                          \
        else                                                                                       \
            (Current) = PXOLAP::calccomp_location_t{};                                             \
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

/* Declared in this order so that expected tokens are listed in this order. */
%token TK_INVALID 258 "Invalid token"
%token TK_IDENTIFIER 259 TK_UPCASE_IDENTIFIER 260 TK_GLOBAL_IDENTIFIER 261
%token TK_LAMBDADEF 263 TK_NAMED_CONSTANT 264 TK_INTEGER 265 TK_FLOAT 266 TK_NSRESOLUTION 267
%token TK_DIV 268 TK_MOD 269 TK_MULPERCENT 270 TK_DIVPERCENT 271 TK_ADDPERCENT 272 TK_SUBPERCENT 273
%token TK_LE 274 TK_GE 275 TK_EQ 276 TK_NE 277
%token '!'
%token TK_NOT 278 TK_AND 279 TK_OR 280 TK_XOR 281 TK_EQV 282
%token TK_IF 283 TK_THEN 284 TK_ELSE 285 TK_ABORT 286
%token '<' '>' '-' '+' '*' '/' '^'
%token TK_UPLUS 287 TK_UMINUS 288
%token '(' ')' ',' '[' ']' '@'

%nterm program formula lambda lambda_decl expression integer number abortid identifier qualifier
%nterm qualident qualconstant named_constant constant subscript unsubscripted subscripted field
%nterm field_expression fnprefix fnprefix_qual function_call empty_arglist nonempty_arglist
%nterm simple_arglist adorned_arglist arglist

%left TK_EQV
%left TK_OR TK_XOR
%left TK_AND
%precedence '!'
%left TK_EQ TK_NE '<' '>' TK_LE TK_GE
%left '+' '-' TK_ADDPERCENT TK_SUBPERCENT
%left '*' '/' TK_DIV TK_MOD TK_MULPERCENT TK_DIVPERCENT
%left '^'
%precedence TK_UPLUS TK_UMINUS

%%

program
    : formula
    | lambda
    ;

formula
    : expression                    { ACT(imp()->set_root("name", None); imp()->set_root("expression", $1);); }
    ;

lambda
    : lambda_decl expression        { ACT(imp()->set_root("expression", $2);); }
    ;

lambda_decl
    : fnprefix simple_arglist TK_LAMBDADEF {
        ACT(if (!imp()->check_parameters($2)) YYERROR; imp()->set_root("name", $1););
    }
    ;

expression
    : constant
    | field_expression
    | function_call
    | expression '+' expression             { ACT($$ = imp()->binary_node("add", $1, $3, @2);); }
    | expression '-' expression             { ACT($$ = imp()->binary_node("sub", $1, $3, @2);); }
    | expression TK_ADDPERCENT expression   { ACT($$ = imp()->binary_node("addp", $1, $3, @2);); }
    | expression TK_SUBPERCENT expression   { ACT($$ = imp()->binary_node("subp", $1, $3, @2);); }
    | expression '*' expression             { ACT($$ = imp()->binary_node("mul", $1, $3, @2);); }
    | expression '/' expression             { ACT($$ = imp()->binary_node("div", $1, $3, @2);); }
    | expression TK_DIV expression          { ACT($$ = imp()->binary_node("divi", $1, $3, @2);); }
    | expression TK_MOD expression          { ACT($$ = imp()->binary_node("mod", $1, $3, @2);); }
    | expression TK_MULPERCENT expression   { ACT($$ = imp()->binary_node("mulp", $1, $3, @2);); }
    | expression TK_DIVPERCENT expression   { ACT($$ = imp()->binary_node("divp", $1, $3, @2);); }
    | expression '^' expression             { ACT($$ = imp()->binary_node("pow", $1, $3, @2);); }
    | '-' expression %prec TK_UMINUS        { ACT($$ = imp()->unary_node("uminus", $2, @1);); }
    | '+' expression %prec TK_UPLUS         { ACT($$ = imp()->unary_node("uplus", $2, @1);); }
    | '(' expression ')'                    { ACT($$ = $2; imp()->add_parenthesis($2);); }
    | TK_IF '(' expression ',' expression ',' expression ')' {
        ACT($$ = imp()->unary_node("if", $3, @1); imp()->append(doh_getattr($$, "subnodes"), $5);
            imp()->append(doh_getattr($$, "subnodes"), $7););
    }
    | expression TK_EQ expression           { ACT($$ = imp()->binary_node("eq", $1, $3, @2);); }
    | expression TK_NE expression           { ACT($$ = imp()->binary_node("ne", $1, $3, @2);); }
    | expression '<' expression             { ACT($$ = imp()->binary_node("lt", $1, $3, @2);); }
    | expression '>' expression             { ACT($$ = imp()->binary_node("gt", $1, $3, @2);); }
    | expression TK_LE expression           { ACT($$ = imp()->binary_node("le", $1, $3, @2);); }
    | expression TK_GE expression           { ACT($$ = imp()->binary_node("ge", $1, $3, @2);); }
    | expression TK_EQV expression          { ACT($$ = imp()->binary_node("eqv", $1, $3, @2);); }
    | expression TK_OR expression           { ACT($$ = imp()->binary_node("or", $1, $3, @2);); }
    | expression TK_XOR expression          { ACT($$ = imp()->binary_node("xor", $1, $3, @2);); }
    | expression TK_AND expression          { ACT($$ = imp()->binary_node("and", $1, $3, @2);); }
    | '!' expression                        { ACT($$ = imp()->unary_node("not", $2, @1);); }
    | TK_ABORT '(' abortid ')'              { ACT($$ = imp()->abort_node($3, @1);); }
    ;

integer
    : TK_INTEGER                            { ACT(doh_set_meta($1, "int", None);); }
    ;

number
    : integer
    | TK_FLOAT
    ;

abortid
    : integer                               { ACT($$ = imp()->const_value_node($1, @1);); }
    | named_constant                        { ACT($$ = imp()->const_name_node($1, @1);); }
    ;

identifier
    : TK_IDENTIFIER
    | TK_UPCASE_IDENTIFIER
    ;

qualifier
    : identifier TK_NSRESOLUTION            { ACT($$ = imp()->start_qualifier($1);); }
    | qualifier identifier TK_NSRESOLUTION  { ACT($$ = imp()->extend_qualifier($2);); }
    ;

qualident
    : qualifier identifier                  { ACT($$ = imp()->make_qualified_name($2);); }
    ;

qualconstant
    : qualifier TK_NAMED_CONSTANT           { ACT($$ = imp()->make_qualified_name($2);); }
    ;

named_constant
    : TK_NAMED_CONSTANT
    | qualconstant
    ;

constant
    : number                                { ACT($$ = imp()->const_value_node($1, @1);); }
    | named_constant                        { ACT($$ = imp()->const_name_node($1, @1);); }
    ;

subscript
    : '[' expression ']'                    { $$ = $2; }
    ;

unsubscripted
    : identifier                            { ACT($$ = imp()->local_node($1, @1); if (!$$) YYERROR;); }
    | TK_GLOBAL_IDENTIFIER                  { ACT($$ = imp()->global_node($1, @1);); }
    ;

subscripted
    : unsubscripted subscript               { ACT($$ = imp()->subscript_node($1, $2, @1);); }
    ;

field
    : unsubscripted
    | subscripted
    ;

field_expression
    : field
    | field '@' field                       { ACT($$ = imp()->binary_node("at", $1, $3, @2);); }
    ;

fnprefix
    : identifier '('
    ;

fnprefix_qual
    : qualident '('
    ;

function_call
    : fnprefix arglist ')'                  { ACT($$ = imp()->call_node($1, $2, &@1);); }
    | fnprefix_qual arglist ')'             { ACT($$ = imp()->call_node($1, $2, &@1);); }
    ;

empty_arglist
    : %empty                                { $$ = nullptr; }
    ;

nonempty_arglist
    : identifier                            { ACT($$ = imp()->param_list($1, @1);); }
    | nonempty_arglist ',' identifier       { ACT(imp()->append_param($1, $3, @3);); }
    ;

simple_arglist
    : empty_arglist
    | nonempty_arglist
    ;

adorned_arglist
    : expression                            { ACT($$ = imp()->new_list($1);); }
    | adorned_arglist ',' expression        { ACT(imp()->append($1, $3);); }
    ;

arglist
    : simple_arglist %dprec 2
    | adorned_arglist %dprec 1
    ;

%%

static_assert(int(TK_INVALID) == PXOLAP::TK_INVALID && int(TK_IDENTIFIER) == PXOLAP::TK_IDENTIFIER &&
                  int(TK_GLOBAL_IDENTIFIER) == PXOLAP::TK_GLOBAL_IDENTIFIER &&
                  int(TK_LAMBDADEF) == PXOLAP::TK_LAMBDADEF && int(TK_NE) == PXOLAP::TK_NE &&
                  int(TK_NOT) == PXOLAP::TK_NOT && int(TK_ABORT) == PXOLAP::TK_ABORT &&
                  int(TK_UMINUS) == PXOLAP::TK_UMINUS,
              "the grammar's token codes are the scanner's");

namespace {

// Display names of the symbols in messages.
const char* symbol_name(yysymbol_kind_t kind) {
    switch (kind) {
    case YYSYMBOL_YYEOF: return "$end";
    case YYSYMBOL_YYUNDEF: return "$undefined";
    default: return yysymbol_name(kind);
    }
}

void calc_yyerror(const CALC_YYLTYPE* location, const char* message) {
    // The generator's own texts for these two failures.
    if (std::strcmp(message, "memory exhausted") == 0)
        message = "parser stack overflow";
    else if (std::strcmp(message, "syntax is ambiguous") == 0)
        message = "ambiguity detected";
    imp()->set_last_error(16, message, None, location);
}

} // namespace

static int yyreport_syntax_error(const yypcontext_t* context) {
    int state = context->yytops.yystates[0]->yylrState;
    int base = yypact[state];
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
        imp()->set_last_error(16, "syntax error; also virtual memory exhausted", None, yypcontext_location(context));
        return 0;
    }
    imp()->syntax_error(explicit_row, symbol_name(yypcontext_token(context)), expected,
                        *yypcontext_location(context));
    return 0;
}

