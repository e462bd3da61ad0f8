// The formula front end: the syntax tree (AST) of a formula or a function
// definition and the parser front object that builds it.
//
// Usage: reset the front object's lexer, set_input the text, then parse().
// A bad text never throws: parse() returns null and last_error says why
// (code, message, location; the scanner's error wins over the parser's).
// Only a fault of the scanner or lack of memory throws, after the parse has
// released everything it made.
//
// Trees are built from DOH objects. Every node is a hash with "type" and
// "location" (a void object owning a calccomp_location_t, see
// ast_node_location) and the keys of its kind; "subnodes" is a list of
// child nodes. Names are interned per parse: equal texts are one string
// object in the whole tree, so the meta-attributes on a name ("order",
// "global", "int", "minarg", "maxarg", "location", "qualifier", "ident")
// describe the name, not one occurrence.
#pragma once

#include "common/DOH/doh.h"
#include "common/refcount.h"
#include "common/smart_ptr.h"
#include "engine/formula/formula_scanner.h"

#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace PXOLAP {

// The last compilation error; a virtual base, so that an object that is
// both a parser and a code generator has one record that both write.
class CalcLastError {
public:
    virtual ~CalcLastError() = default;
    calccomp_error_t last_error;
};

// Counted syntax tree. root is the hash with "type" "root", "location",
// the five name tables, "name" (None for a plain formula, the defined name
// for a definition) and "expression". The tables map each name to itself.
class AST : public vorn::PTRefCountImp<vorn::PInterlockedCounter> {
public:
    AST();
    AST(const AST&) = delete;
    AST& operator=(const AST&) = delete;
    ~AST() override;

    DOH* root;
    DOH* name;
    DOH* identifiers;
    DOH* locals;
    DOH* globals;
    DOH* calls;
    DOH* constants;
    // Qualifier texts ("a:b:"); not entered in root.
    DOH* qualifiers;
};

using PAST = vorn::PTDirectSmartPtr<AST>;

// The location of a node (its "location" entry) or of a name (its
// "location" meta-attribute, which called names carry); null when the
// object is null or has neither. Points into the object.
const calccomp_location_t* ast_node_location(const DOH* node);

class CalcParserImp;

class CalcParser : public virtual CalcLastError {
public:
    // Takes ownership of lexer; creates one when none is given.
    explicit CalcParser(CalcLexer* lexer = nullptr);
    CalcParser(const CalcParser&) = delete;
    CalcParser& operator=(const CalcParser&) = delete;
    ~CalcParser() override;

    // The tree of the text given to the lexer, or null when the text is
    // refused. Throws only what the lexer throws (its faults) or
    // std::bad_alloc.
    PAST parse();

    CalcLexer* lexer;

protected:
    // The state of one parse; the macro parser gives its own.
    virtual std::unique_ptr<CalcParserImp> create_implementation();
};

// The state of one parse. Its methods below are the semantic actions of the
// grammars and work on the tree being built.
class CalcParserImp {
public:
    explicit CalcParserImp(CalcParser* parser);
    CalcParserImp(const CalcParserImp&) = delete;
    CalcParserImp& operator=(const CalcParserImp&) = delete;
    virtual ~CalcParserImp();

    // Runs the parse with this object as the current implementation (the
    // previous one is restored on every exit). On success sets ast->name.
    bool run();
    // The implementation whose parse is running on this thread, or null.
    static CalcParserImp* current();

    // The grammar's parse function: 0 accepted, non-zero refused.
    virtual int parse();

    // Next token code; *value is null for a token without text, else the
    // interned string.
    int next_token(DOH** value, calccomp_location_t* location);

    // Writes the front object's last error; the location only when given.
    void set_last_error(int code, const char* message, DOH* text, const calccomp_location_t* location);
    // set_last_error on the current implementation at the node's location.
    static void node_error(int code, const char* message, const DOH* node);
    // Records a syntax error (code 16): "syntax error" when the state has
    // no explicit row, else the unexpected token and, with at most four,
    // the expected ones.
    void syntax_error(bool explicit_row, const char* unexpected, const std::vector<const char*>& expected,
                      const calccomp_location_t& location);
    // Remembers an exception from an action or the lexer; run() rethrows it
    // after the parse has cleaned up.
    void defer_exception(std::exception_ptr e);
    void rethrow_deferred();

    // Name tables: intern in `strings`, then in table; the canonical object.
    DOH* register_name(DOH* table, DOH* name);
    // Enters a name in locals, giving it the meta "order" when new.
    DOH* enter_local(DOH* name);
    // Sets a root key (a string value for a text).
    void set_root(const char* key, const DOH* value);

    DOH* new_node(const char* type, const calccomp_location_t* location);
    DOH* unary_node(const char* type, DOH* operand, const calccomp_location_t& location);
    DOH* binary_node(const char* type, DOH* left, DOH* right, const calccomp_location_t& location);
    DOH* const_value_node(DOH* literal, const calccomp_location_t& location);
    DOH* const_name_node(DOH* name, const calccomp_location_t& location);
    // The None object when the name may not be used here (recorded error).
    DOH* resolve_name(DOH* name, const calccomp_location_t& location);
    DOH* local_node(DOH* name, const calccomp_location_t& location);
    DOH* global_node(DOH* name, const calccomp_location_t& location);
    DOH* subscript_node(DOH* field, DOH* index, const calccomp_location_t& location);
    DOH* abort_node(DOH* code, const calccomp_location_t& location);
    DOH* call_node(DOH* name, DOH* arguments, const calccomp_location_t* location);
    void add_parenthesis(DOH* node);
    bool check_parameters(DOH* parameters);
    DOH* param_list(DOH* name, const calccomp_location_t& location);
    void append_param(DOH* list, DOH* name, const calccomp_location_t& location);
    DOH* new_list(DOH* first);
    void append(DOH* list, DOH* item);
    DOH* start_qualifier(DOH* name);
    DOH* extend_qualifier(DOH* name);
    DOH* make_qualified_name(DOH* last);

    CalcParser* parser;
    PAST ast;
    DOH* current_node;
    DOH* qualifier;
    DOH* nodes;
    DOH* strings;

private:
    DOH* intern_type(const char* type);

    CalcParserImp* previous_ = nullptr;
    std::exception_ptr deferred_;
};

} // namespace PXOLAP
