/*
 * Keeps two name tables per context, one for items and one for child contexts, and resolves
 * ':'-separated names through them. Inserts check their own arguments first and then go through
 * insert_object, which decides between adding, replacing and refusing. Lookups go through
 * find_item, which walks the child contexts with find_namespace and then searches one item table.
 * insert_namespace keeps the graph of contexts free of cycles, and the recursion in reaches
 * depends on that to end.
 */
#include "engine/formula/calc_context.h"

#include <charconv>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "common/format.h"

namespace PXOLAP {

namespace {

// insert_lambda tells contexts apart by these numbers alone, so no two contexts may share one.
int32_t last_serial = 0;

// The part of `name` after its last ':'.
std::string_view last_component(const char* name) {
    std::string_view s(name);
    size_t colon = s.rfind(':');
    return colon == std::string_view::npos ? s : s.substr(colon + 1);
}

} // namespace

CalcContext::CalcContext(uint32_t kind) : serial_(++last_serial), kind_(kind) {}

CalcContext::~CalcContext() = default;

// The permission bit belongs to the kind of the new value, not of the stored one: kind 2 lets a
// constant (2 & 2) replace a function, but refuses a function (2 & 1 = 0) over anything. Both
// throws come before the table is touched.
template <class Value>
void CalcContext::insert_object(Table<Value>& table, const char* name, Value value, uint32_t permission) {
    if (!name || !*name) throw context_error(50, "attempt to insert an object with empty name");
    std::string key(name);
    auto it = table.find(key);
    if (it != table.end()) {
        if (!(kind_ & permission))
            throw context_error(51, vorn::format_to_string("duplicate object '%s'", name));
        it->second = std::move(value);
        return;
    }
    table.insert(key, std::move(value));
}

void CalcContext::insert_function(const char* name, CalcCallable* function) {
    if (!function) throw context_error(53, "attempt to insert NULL into a context");
    insert_object(items_, name, Item(vorn::PTDirectSmartPtr<CalcCallable>(function)), replace_function);
}

// A null formula skips the checks and gets error 53 from insert_function.
void CalcContext::insert_lambda(const char* name, CompiledFormula* formula) {
    if (formula) {
        if (!formula->lambda_name)
            throw context_error(54, "attempt to insert a plain formula instead of a lambda into a context");
        if (formula->context_serial != serial_)
            throw context_error(49, "attempt to insert a compiled formula into a foreign context");
        if (!name) name = formula->lambda_name->c_str();
    }
    insert_function(name, formula);
}

void CalcContext::insert_alias(const char* existing, const char* new_name) {
    CalcCallable* function = find_function(existing);
    if (!function) throw_no_item(19, existing);
    // Comes after the lookup, so an unknown name fails with 19 even when both names are equal; it
    // also means `existing` is not null here.
    if (new_name && std::strcmp(existing, new_name) == 0) return;
    insert_function(new_name, function);
}

void CalcContext::insert_constant(const char* name, double value) {
    insert_object(items_, name, Item(vorn::format_to_string("%0.17f", value)), replace_constant);
}

void CalcContext::insert_namespace(const char* name, CalcContext* child) {
    // A null child would be a namespace that resolves to nothing.
    if (!child) throw context_error(53, "attempt to insert NULL into a context");
    // Must run before the insert: a stored cycle would make reaches recurse without end and let
    // the contexts keep each other alive through their references.
    if (child->reaches(this)) throw context_error(52, "Attempt to create a cyclic namespace");
    insert_object(namespaces_, name, vorn::PTDirectSmartPtr<CalcContext>(child), replace_namespace);
}

bool CalcContext::reaches(const CalcContext* other) const {
    if (other == this) return true;
    for (const auto& entry : namespaces_)
        if (entry.second->reaches(other)) return true;
    return false;
}

CalcContext* CalcContext::find_namespace(const char* name, unsigned skip) {
    if (!name) return this;
    std::string_view rest(name);
    size_t components = size_t(std::count(rest.begin(), rest.end(), ':')) + 1;
    // Without this the unsigned subtraction below would wrap around.
    if (components < skip) return nullptr;
    CalcContext* context = this;
    // "a:b:g" has three components; with skip 1 the loop takes "a" and "b" and leaves "g" to the
    // caller. With "x" and skip 1 it takes no step and yields this context.
    for (size_t i = 0; i < components - skip; ++i) {
        size_t colon = rest.find(':');
        std::string component(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        auto it = context->namespaces_.find(component);
        if (it == context->namespaces_.end()) return nullptr;
        context = it->second.get();
    }
    return context;
}

const CalcContext::Item* CalcContext::find_item(const char* name) {
    if (!name) return nullptr;
    CalcContext* context = find_namespace(name, 1);
    if (!context) return nullptr;
    auto it = context->items_.find(std::string(last_component(name)));
    return it == context->items_.end() ? nullptr : &it->second;
}

CalcCallable* CalcContext::find_function(const char* name) {
    const Item* item = find_item(name);
    if (!item) return nullptr;
    auto* function = std::get_if<vorn::PTDirectSmartPtr<CalcCallable>>(item);
    return function ? function->get() : nullptr;
}

bool CalcContext::find_constant(const char* name, double* value) {
    const Item* item = find_item(name);
    if (!item) return false;
    auto* text = std::get_if<std::string>(item);
    // Checked even when `value` is null, so a mere test for presence also throws on a callable.
    if (!text) throw std::domain_error("object is not a string");
    if (value) {
        // The text was written by "%0.17f", so it never has an exponent;
        // from_chars reads it whatever the process locale.
        double v = 0;
        std::from_chars(text->data(), text->data() + text->size(), v);
        *value = v;
    }
    return true;
}

void CalcContext::throw_no_item(int32_t number, const char* name) {
    throw context_error(number, vorn::format_to_string("context has no item '%s'", name ? name : ""));
}

} // namespace PXOLAP
