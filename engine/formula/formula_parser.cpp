/*
 * Parses formula text into a tree of DOH hash nodes. CalcParser::parse makes one CalcParserImp per
 * text, which publishes itself in current_imp, runs the generated parser and hands over the AST.
 * The builders return borrowed pointers: the nodes list and the strings table keep nodes and names
 * alive until the parse ends. Equal names share one string object, and marks such as "global",
 * "order" and "minarg" sit on that object as metadata, so the order in which names are entered
 * decides how later uses resolve.
 */
#include "engine/formula/formula_parser.h"

#include "common/DOH/dohpp.h"

#include <cstdio>
#include <new>
#include <string>

// The parse function generated from formula_grammar.y.
int calc_yyparse();

namespace PXOLAP {

namespace {

// Parsing is confined to one thread at a time; a nested parse restores the
// outer one's pointer when it ends.
CalcParserImp* current_imp = nullptr;

using LocationObject = DOHPP::DOHPtrObject<calccomp_location_t>;

// A new location object; the caller owns one reference.
DOH* new_location(const calccomp_location_t* location) {
    LocationObject obj(new calccomp_location_t(location ? *location : calccomp_location_t{}));
    // This reference is the caller's; the one held by obj ends with this function.
    doh_incref(obj.get());
    return obj.get();
}

// Owns a reference that the caller made.
DOHPP::DOHObject adopt(DOH* obj) {
    // The holder takes its reference before the caller's is dropped, so the count goes 1, 2, 1 and
    // never reaches zero in between.
    DOHPP::DOHObject held(obj);
    doh_delete(obj);
    return held;
}

// Numbers are kept in the tree as text and read back with to_int. The buffer has room for the
// longest 32-bit value, -2147483648, which takes 11 characters and the terminator.
DOHPP::DOHObject decimal(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return adopt(doh_new_string(text));
}

// The object stored under name's text, or null after storing name under
// itself.
DOH* intern(DOH* table, DOH* name) {
    // The first object stored for a text wins, so later equal names lead to the same object and
    // see the metadata set on it.
    if (DOH* existing = doh_getattr(table, name)) return existing;
    doh_setattr(table, name, name);
    return nullptr;
}

void release(DOH*& obj) {
    DOH* old = obj;
    // Cleared before the delete, so a second release of the same pointer does nothing.
    obj = nullptr;
    if (old) doh_delete(old);
}

} // namespace

// ---------------------------------------------------------------- AST

AST::AST() {
    doh_init();
    auto table = [] { return doh_new_hash(); };
    root = doh_new_hash();
    identifiers = table();
    locals = table();
    globals = table();
    calls = table();
    constants = table();
    qualifiers = table();
    // None is counted like any other object here, so that run() and the destructor can drop the
    // name without a special case.
    name = None;
    doh_incref(name);
    doh_setattr(root, "type", "root");
    DOHPP::DOHObject location = adopt(new_location(nullptr));
    doh_setattr(root, "location", location.get());
    doh_setattr(root, "identifiers", identifiers);
    doh_setattr(root, "locals", locals);
    doh_setattr(root, "globals", globals);
    doh_setattr(root, "calls", calls);
    doh_setattr(root, "constants", constants);
}

AST::~AST() {
    // Emptied children first and without recursion, so that a deep tree
    // (a long chain of operators) is released in bounded stack depth.
    std::vector<DOH*> order;
    std::vector<DOH*> pending;
    // Takes only hash nodes out of a list; a missing list, or a mapping in its place, adds
    // nothing.
    auto push_children = [&pending](DOH* list) {
        if (!list || doh_is_mapping(list)) return;
        int n = doh_len(list);
        for (int i = 0; i < n; ++i) {
            DOH* item = doh_get_item(list, i);
            if (item && doh_is_mapping(item)) pending.push_back(item);
        }
    };
    if (DOH* expression = doh_getattr(root, "expression"); expression && doh_is_mapping(expression))
        pending.push_back(expression);
    push_children(doh_getattr(root, "subnodes"));
    while (!pending.empty()) {
        DOH* node = pending.back();
        pending.pop_back();
        // The extra reference keeps each node valid until the last loop, even after its parent's
        // list has been cleared.
        doh_incref(node);
        order.push_back(node);
        push_children(doh_getattr(node, "subnodes"));
        // An abort node keeps its operand under "code" and not in "subnodes", so it has to be
        // followed separately.
        if (DOH* code = doh_getattr(node, "code"); code && doh_is_mapping(code)) pending.push_back(code);
    }
    // Parents were recorded before their children, so the reverse order empties the children
    // first. For a top node with children L and R, where L holds a and b, the order is a, b, L, R,
    // top.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        if (DOH* list = doh_getattr(*it, "subnodes"); list && !doh_is_mapping(list)) doh_clear(list);
        doh_clear(*it);
    }
    for (DOH* node : order) doh_delete(node);
    for (DOH* table : {identifiers, locals, globals, calls, constants, qualifiers}) doh_clear(table);
    for (DOH* obj : {name, identifiers, locals, globals, calls, constants, qualifiers, root}) doh_delete(obj);
}

// Looks for the attribute on hash nodes, then for metadata, which is where call_node puts the
// location of a called name. The result points into the node's location object and is valid only
// as long as that lives; null when there is none.
const calccomp_location_t* ast_node_location(const DOH* node) {
    if (!node || !doh_is_object(node)) return nullptr;
    DOH* location = doh_is_mapping(node) ? doh_getattr(node, "location") : nullptr;
    if (!location) location = doh_get_meta(node, "location");
    return location ? static_cast<const calccomp_location_t*>(doh_data(location)) : nullptr;
}

// ---------------------------------------------------------------- CalcParser

CalcParser::CalcParser(CalcLexer* lexer) : lexer(lexer ? lexer : new CalcLexer) {
    last_error.clear();
}

// A lexer given to the constructor belongs to the parser from then on, so the caller must not
// delete it.
CalcParser::~CalcParser() {
    delete lexer;
}

std::unique_ptr<CalcParserImp> CalcParser::create_implementation() {
    return std::make_unique<CalcParserImp>(this);
}

PAST CalcParser::parse() {
    last_error.clear();
    std::unique_ptr<CalcParserImp> imp = create_implementation();
    // The returned pointer is copied before imp is destroyed, so the count is above 1 in
    // ~CalcParserImp and the nodes of an accepted tree are not emptied.
    if (imp->run()) return imp->ast;
    // A lexical error explains the failure better than the parser's
    // message about the invalid token.
    const calccomp_error_t& scanned = lexer->error;
    if (scanned.code != 0) {
        last_error.code = scanned.code;
        last_error.location = scanned.location;
        // Copies, so that last_error does not share its text objects with the lexer's record.
        last_error.message = adopt(doh_copy(scanned.message.get()));
        last_error.text = adopt(doh_copy(scanned.text.get()));
    }
    return nullptr;
}

// ---------------------------------------------------------------- CalcParserImp

CalcParserImp::CalcParserImp(CalcParser* parser)
    : parser(parser), ast(new AST), current_node(nullptr), qualifier(nullptr), nodes(nullptr),
      strings(nullptr) {
    // The destructor does not run when a constructor throws, so the objects made so far are
    // released by hand. The qualifier is made last and needs no release. The library is already
    // started, because the AST member is constructed before this body.
    try {
        nodes = doh_new_list();
        strings = doh_new_hash();
        qualifier = doh_new_string("");
        current_node = nullptr;
    } catch (...) {
        release(nodes);
        release(strings);
        throw;
    }
}

CalcParserImp::~CalcParserImp() {
    // When the tree dies with this parse (a refused text), empty every node
    // while `nodes` still holds them all: releasing a deep tree from its top
    // would otherwise recurse once per level.
    if (ast && ast->refcount() == 1) {
        int n = doh_len(nodes);
        for (int i = 0; i < n; ++i) doh_clear(doh_get_item(nodes, i));
    }
    release(qualifier);
    release(nodes);
    release(strings);
}

CalcParserImp* CalcParserImp::current() {
    return current_imp;
}

// The generated function takes no arguments, so run() must have set current_imp before this call.
int CalcParserImp::parse() {
    return calc_yyparse();
}

// Runs one parse and, when it succeeds, moves the definition's name from the root to the AST.
// Restore puts the outer parse's pointer back on each way out, exceptions included.
bool CalcParserImp::run() {
    struct Restore {
        CalcParserImp* previous;
        ~Restore() { current_imp = previous; }
    } restore{current_imp};
    current_imp = this;
    int result = parse();
    // Comes before the result is looked at, so a stored exception takes precedence over a plain
    // syntax failure.
    rethrow_deferred();
    if (result != 0) return false;
    DOH* name = doh_getattr(ast->root, "name");
    if (!name) name = None;
    // Taken before the old name is dropped, since both may be the same None object.
    doh_incref(name);
    doh_delete(ast->name);
    ast->name = name;
    return true;
}

// Hands the parser a borrowed text that stays valid after the lexer moves on, because the strings
// table holds it. The first token with a given text becomes the shared object, and later equal
// ones are replaced by it. A token without text gives a null value.
int CalcParserImp::next_token(DOH** value, calccomp_location_t* location) {
    CalcLexer& lexer = *parser->lexer;
    int token = lexer.yylex();
    DOH* text = lexer.value.get();
    if (!text || text == None) {
        *value = nullptr;
    } else {
        DOH* interned = intern(strings, text);
        *value = interned ? interned : text;
    }
    *location = lexer.location;
    return token;
}

// A null location leaves the earlier one in place, a null message becomes empty and a null text
// becomes None.
void CalcParserImp::set_last_error(int code, const char* message, DOH* text,
                                   const calccomp_location_t* location) {
    calccomp_error_t& error = parser->last_error;
    error.code = code;
    error.message = adopt(doh_new_string(message ? message : ""));
    error.text = DOHPP::DOHObject(text ? text : None);
    if (location) error.location = *location;
}

// Does nothing when no parse is running.
void CalcParserImp::node_error(int code, const char* message, const DOH* node) {
    if (CalcParserImp* imp = current()) imp->set_last_error(code, message, None, ast_node_location(node));
}

// Builds the message in parts, for example "syntax error, unexpected X, expecting A or B". With
// more than four expected tokens the expecting part is left out entirely. If memory runs out on
// the way, a fixed text is recorded instead.
void CalcParserImp::syntax_error(bool explicit_row, const char* unexpected,
                                 const std::vector<const char*>& expected,
                                 const calccomp_location_t& location) {
    std::string message;
    try {
        if (explicit_row) {
            message = "syntax error, unexpected ";
            message += unexpected;
            if (expected.size() <= 4)
                for (size_t i = 0; i < expected.size(); ++i) {
                    message += i == 0 ? ", expecting " : " or ";
                    message += expected[i];
                }
        } else {
            message = "syntax error";
        }
    } catch (const std::bad_alloc&) {
        set_last_error(16, "syntax error; also virtual memory exhausted", None, &location);
        return;
    }
    set_last_error(16, message.c_str(), None, &location);
}

// Keeps the first exception only; later ones are dropped. It is thrown again by run(), after the
// generated parser has returned.
void CalcParserImp::defer_exception(std::exception_ptr e) {
    if (!deferred_) deferred_ = std::move(e);
}

void CalcParserImp::rethrow_deferred() {
    // The exchange empties the field before throwing, so the same exception is not thrown twice.
    if (deferred_) std::rethrow_exception(std::exchange(deferred_, nullptr));
}

// Goes through the strings table first, so that a name entered in several tables is the same
// object in each and its metadata is seen from all of them.
DOH* CalcParserImp::register_name(DOH* table, DOH* name) {
    DOH* canonical = intern(strings, name);
    if (!canonical) canonical = name;
    DOH* stored = intern(table, canonical);
    return stored ? stored : canonical;
}

// Numbers locals by first appearance: the length after the insert less 1 gives 0, then 1, and so
// on. A repeated name keeps its first number, which check_parameters relies on.
DOH* CalcParserImp::enter_local(DOH* name) {
    DOH* canonical = intern(strings, name);
    if (!canonical) canonical = name;
    if (DOH* existing = doh_getattr(ast->locals, canonical)) return existing;
    doh_setattr(ast->locals, canonical, canonical);
    doh_set_meta(canonical, "order", decimal(doh_len(ast->locals) - 1).get());
    return canonical;
}

// Setting "name" also changes how names resolve: from then on resolve_name accepts only parameters
// and globals.
void CalcParserImp::set_root(const char* key, const DOH* value) {
    doh_setattr(ast->root, key, value);
}

DOH* CalcParserImp::intern_type(const char* type) {
    if (DOH* existing = doh_getattr(strings, type)) return existing;
    DOHPP::DOHObject text = adopt(doh_new_string(type));
    doh_setattr(strings, text.get(), text.get());
    // Still valid after the local holder ends, because the strings table has its own reference.
    return text.get();
}

DOH* CalcParserImp::new_node(const char* type, const calccomp_location_t* location) {
    DOHPP::DOHObject node = adopt(doh_new_hash());
    DOHPP::DOHObject where = adopt(new_location(location));
    doh_setattr(node.get(), "type", intern_type(type));
    doh_setattr(node.get(), "location", where.get());
    // This reference keeps the node alive until it is linked into the tree, which lets the
    // builders pass plain pointers around.
    doh_insert_item(nodes, -2, node.get());
    current_node = node.get();
    return current_node;
}

DOH* CalcParserImp::unary_node(const char* type, DOH* operand, const calccomp_location_t& location) {
    DOH* node = new_node(type, &location);
    DOHPP::DOHObject subnodes = adopt(doh_new_list());
    doh_insert_item(subnodes.get(), -2, operand);
    doh_setattr(node, "subnodes", subnodes.get());
    return node;
}

DOH* CalcParserImp::binary_node(const char* type, DOH* left, DOH* right,
                                const calccomp_location_t& location) {
    // The left operand is already item 0 of the list, so appending makes the right one item 1.
    DOH* node = unary_node(type, left, location);
    doh_insert_item(doh_getattr(node, "subnodes"), -2, right);
    return node;
}

DOH* CalcParserImp::const_value_node(DOH* literal, const calccomp_location_t& location) {
    DOH* node = new_node("const", &location);
    doh_setattr(node, "value", literal);
    return node;
}

DOH* CalcParserImp::const_name_node(DOH* name, const calccomp_location_t& location) {
    DOH* node = new_node("const", &location);
    doh_setattr(node, "name", register_name(ast->constants, name));
    return node;
}

// Decides between three cases: a name marked global goes to the globals; inside a definition's
// body a name must already carry an "order"; in a plain formula an unknown name becomes a new
// local. In "Sales - Cost", Sales gets order 0 and Cost order 1.
DOH* CalcParserImp::resolve_name(DOH* name, const calccomp_location_t& location) {
    name = register_name(ast->identifiers, name);
    if (doh_get_meta(name, "global")) {
        register_name(ast->globals, name);
    } else if (doh_getattr(ast->root, "name")) {
        // The head of a definition has been reduced: its body may use only
        // the parameters.
        if (!doh_get_meta(name, "order")) {
            set_last_error(16, "identifier is not a member of the parameter list", None, &location);
            // None signals the failure to local_node, which turns it into a null node.
            return None;
        }
    } else {
        name = enter_local(name);
    }
    return name;
}

DOH* CalcParserImp::local_node(DOH* name, const calccomp_location_t& location) {
    DOH* resolved = resolve_name(name, location);
    if (resolved == None) return nullptr;
    DOH* node = new_node("local", &location);
    doh_setattr(node, "name", resolved);
    return node;
}

DOH* CalcParserImp::global_node(DOH* name, const calccomp_location_t& location) {
    name = register_name(ast->identifiers, name);
    // Set before resolve_name, which then takes the global branch and cannot refuse the name. Only
    // the presence of the mark is tested, so None serves as its value.
    doh_set_meta(name, "global", None);
    resolve_name(name, location);
    DOH* node = new_node("global", &location);
    doh_setattr(node, "name", name);
    return node;
}

DOH* CalcParserImp::subscript_node(DOH* field, DOH* index, const calccomp_location_t& location) {
    doh_set_meta(field, "subscript", None);
    return binary_node("subscript", field, index, location);
}

DOH* CalcParserImp::abort_node(DOH* code, const calccomp_location_t& location) {
    DOH* node = new_node("abort", &location);
    doh_setattr(node, "code", code);
    return node;
}

// Records the call and widens the range of argument counts seen for this name: f(1) and f(1, 2, 3)
// leave "minarg" 1 and "maxarg" 3. Null arguments count as 0.
DOH* CalcParserImp::call_node(DOH* name, DOH* arguments, const calccomp_location_t* location) {
    name = register_name(ast->identifiers, name);
    name = register_name(ast->calls, name);
    DOH* node = new_node("call", location);
    doh_setattr(node, "name", name);
    int count = 0;
    if (arguments) {
        doh_setattr(node, "subnodes", arguments);
        count = doh_len(arguments);
    }
    // Each call overwrites this, so the name ends up with the location of its last located call.
    if (location) doh_set_meta(name, "location", adopt(new_location(location)).get());
    DOH* least = doh_get_meta(name, "minarg");
    if (!least || count < DOHPP::to_int(least)) doh_set_meta(name, "minarg", decimal(count).get());
    DOH* greatest = doh_get_meta(name, "maxarg");
    if (!greatest || count > DOHPP::to_int(greatest)) doh_set_meta(name, "maxarg", decimal(count).get());
    return node;
}

// Counts the pairs around a node: 1 for the first, 2 for "((a))".
void CalcParserImp::add_parenthesis(DOH* node) {
    DOH* count = doh_getattr(node, "parenthesis");
    doh_setattr(node, "parenthesis", decimal(count ? DOHPP::to_int(count) + 1 : 1).get());
}

bool CalcParserImp::check_parameters(DOH* parameters) {
    if (!parameters) return true;
    int n = doh_len(parameters);
    for (int i = 0; i < n; ++i) {
        DOH* param = doh_get_item(parameters, i);
        // The metadata holds the position where the name first appeared. In f(a, b, a) the third
        // parameter finds 0 instead of 2 and is refused as a duplicate.
        DOH* order = doh_get_meta(doh_getattr(param, "name"), "order");
        if (!order || DOHPP::to_int(order) != i) {
            set_last_error(14, "Duplicate parameter name in function definition", None,
                           ast_node_location(param));
            return false;
        }
    }
    return true;
}

DOH* CalcParserImp::param_list(DOH* name, const calccomp_location_t& location) {
    DOH* node = new_node("param", &location);
    doh_setattr(node, "name", enter_local(name));
    doh_setattr(node, "order", "0");
    return new_list(node);
}

void CalcParserImp::append_param(DOH* list, DOH* name, const calccomp_location_t& location) {
    DOH* node = new_node("param", &location);
    doh_setattr(node, "name", enter_local(name));
    // The length before the insert is the new parameter's position.
    doh_setattr(node, "order", decimal(doh_len(list)).get());
    doh_insert_item(list, -2, node);
}

DOH* CalcParserImp::new_list(DOH* first) {
    DOHPP::DOHObject list = adopt(doh_new_list());
    doh_insert_item(list.get(), -2, first);
    // Lists are held by nodes as well, so the returned pointer outlives the local holder.
    doh_insert_item(nodes, -2, list.get());
    return list.get();
}

void CalcParserImp::append(DOH* list, DOH* item) {
    doh_insert_item(list, -2, item);
}

DOH* CalcParserImp::start_qualifier(DOH* name) {
    // A new text: the name's interned string is shared and stays as it is.
    DOH* text = doh_new_string(name);
    doh_insert_item(text, -2, ":");
    release(qualifier);
    qualifier = text;
    return qualifier;
}

// Edits the qualifier in place: "a:" and then b give "a:b:". After make_qualified_name the field
// holds the finished name, so start_qualifier has to come before the next call.
DOH* CalcParserImp::extend_qualifier(DOH* name) {
    doh_insert_item(qualifier, -2, name);
    doh_insert_item(qualifier, -2, ":");
    return qualifier;
}

// For a:b:c the prefix is "a:b:" and the joined name "a:b:c", with both parts attached as
// metadata. An equal name registered earlier is returned in place of the new object.
DOH* CalcParserImp::make_qualified_name(DOH* last) {
    DOH* prefix = register_name(ast->qualifiers, qualifier);
    // A copy, because the prefix is shared through the qualifiers table and must keep its text.
    DOH* joined = doh_copy(prefix);
    doh_insert_item(joined, -2, last);
    doh_set_meta(joined, "qualifier", prefix);
    doh_set_meta(joined, "ident", last);
    // The old qualifier can go, since the table still holds the prefix; the field then takes over
    // the reference to the joined name.
    release(qualifier);
    qualifier = joined;
    return register_name(ast->identifiers, joined);
}

} // namespace PXOLAP
