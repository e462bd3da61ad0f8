/*
 * Supplies the actions of the macro grammar: they check the arguments of a macro and, if these are
 * accepted, write its type, name and argument list into the root of the tree.
 */
#include "engine/formula/macro_parser.h"

namespace PXOLAP {

namespace {

// A null second argument gives a list of one element, so readers tell the forms apart by the
// list's length.
void set_tree(CalcParserImp& imp, const char* type, DOH* name, DOH* first, DOH* second) {
    DOH* kind = doh_new_string(type);
    doh_setattr(imp.ast->root, "type", kind);
    // Gives up the reference from doh_new_string once the root has the string.
    doh_delete(kind);
    doh_setattr(imp.ast->root, "name", name);
    DOH* arguments = imp.new_list(first);
    if (second) imp.append(arguments, second);
    doh_setattr(imp.ast->root, "subnodes", arguments);
}

} // namespace

std::unique_ptr<CalcParserImp> MacroParser::create_implementation() {
    return std::make_unique<MacroParserImp>(this);
}

bool MacroParserImp::aggregator(DOH* name, DOH* global, DOH* source) {
    // COUNT takes any '$' name but no second argument; other macros need "$self" and may have one.
    if (doh_string_cmp(name, "COUNT") != 0) {
        if (doh_string_cmp(global, "$self") != 0) {
            node_error(41, "Only '$self' is allowed as an aggregator argument", global);
            return false;
        }
        set_tree(*this, "aggregator", name, global, source);
        return true;
    }
    if (source) {
        node_error(41, "COUNT accepts only one argument", source);
        return false;
    }
    set_tree(*this, "count", name, global, nullptr);
    return true;
}

bool MacroParserImp::modifier(DOH* name, DOH* fact, DOH* count) {
    // COUNT reaches this form when its first argument is a plain name, as in "COUNT(Amount)".
    if (doh_string_cmp(name, "COUNT") == 0) {
        node_error(41, "Invalid argument to COUNT", fact);
        return false;
    }
    set_tree(*this, "modifier", name, fact, count);
    return true;
}

} // namespace PXOLAP
