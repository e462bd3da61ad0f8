// A calculation context: the name space in which formulas are compiled. It
// maps names to named constants and callables (one set of names for both) and
// holds nested contexts as namespaces (a separate set of names). Nothing can be
// removed; what may be replaced is given by the kind. Used on one thread.
//
// Qualified names separate namespaces with ':'. Each component is resolved in
// turn in the namespace table of the context reached so far; an item's last
// component is looked up in the namespace so reached. No namespace name
// contains ':', and no component is empty, so a qualifier text that ends with
// ':' names no namespace.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "common/hashtable.h"
#include "common/refcount.h"
#include "common/smart_ptr.h"
#include "engine/formula/calc_callable.h"
#include "engine/formula/calc_error.h"

namespace PXOLAP {

class CalcContext : public virtual vorn::PRefCounted {
public:
    // Replace permissions of the kind; every context the system makes has
    // kind 0 and so refuses every duplicate name.
    static constexpr uint32_t replace_function = 1;
    static constexpr uint32_t replace_constant = 2;
    static constexpr uint32_t replace_namespace = 4;

    // Takes the next process-wide serial (the first context gets 1).
    explicit CalcContext(uint32_t kind = 0);
    CalcContext(const CalcContext&) = delete;
    CalcContext& operator=(const CalcContext&) = delete;
    ~CalcContext() override;

    int32_t serial() const noexcept { return serial_; }
    uint32_t kind() const noexcept { return kind_; }

    // Every insert throws context_error and leaves the context unchanged on a
    // fault: 50 empty name, 51 duplicate, 53 null value, and as noted below.
    // The context takes its own reference to what it stores.
    void insert_function(const char* name, CalcCallable* function);
    // `formula` must be a lambda (else 54) compiled in this context (else 49);
    // a null name stands for the lambda's own name.
    void insert_lambda(const char* name, CompiledFormula* formula);
    // Stores the function found under `existing` (19 when there is none) also
    // under `new_name`; equal names do nothing.
    void insert_alias(const char* existing, const char* new_name);
    // Stored as its "%0.17f" text, so it reads back with 17 decimals.
    void insert_constant(const char* name, double value);
    // 52 when `child` is this context or holds it at any depth.
    void insert_namespace(const char* name, CalcContext* child);

    // The namespace named by `name` without its last `skip` components (null
    // name: this context). Null when a component is missing or the name has
    // fewer than `skip` components. No reference is added.
    CalcContext* find_namespace(const char* name, unsigned skip);
    // Null when absent or when the name holds a constant. No reference is added.
    CalcCallable* find_function(const char* name);
    // False when absent; stores the value through `value` when not null.
    // Throws std::domain_error "object is not a string" when the name holds a
    // callable.
    bool find_constant(const char* name, double* value);
    // True when `other` is this context or is nested in it at any depth.
    bool reaches(const CalcContext* other) const;

    // context_error `number` with "context has no item '<name>'".
    [[noreturn]] static void throw_no_item(int32_t number, const char* name);

private:
    using Item = std::variant<std::string, vorn::PTDirectSmartPtr<CalcCallable>>;
    template <class Value> using Table = vorn::hashtable<std::string, Value>;

    template <class Value>
    void insert_object(Table<Value>& table, const char* name, Value value, uint32_t permission);
    // The item that the last component of `name` names, or null.
    const Item* find_item(const char* name);

    int32_t serial_;
    uint32_t kind_;
    Table<vorn::PTDirectSmartPtr<CalcContext>> namespaces_;
    Table<Item> items_;
};

} // namespace PXOLAP
