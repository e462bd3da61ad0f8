/*
 * Tests the context through its public operations: inserts and their error numbers, replacement by
 * kind, the text form of constants, aliases, nested namespaces, lambdas and reference counts.
 * Small factories build contexts, functions and lambdas held by smart pointers, and lookups are
 * checked by comparing addresses with those objects. Faults go through expect_context_error, which
 * compares number, code and full text.
 */
#include "engine/formula/calc_context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>

namespace PXOLAP {
namespace {

using vorn::PTDirectSmartPtr;

// A callable that serves only as an object with an address; no test here calls it.
class Stub : public CalcFunction {
public:
    _calc_val_t call(CalcEngine&) override { return {}; }
};

PTDirectSmartPtr<CalcContext> make_context(uint32_t kind = 0) {
    return PTDirectSmartPtr<CalcContext>(new CalcContext(kind));
}
PTDirectSmartPtr<CalcCallable> make_function() {
    return PTDirectSmartPtr<CalcCallable>(new Stub);
}

// Sets just the two fields that insert_lambda checks. With a null `name` the lambda name stays
// unset, which makes the result a plain formula.
PTDirectSmartPtr<CompiledFormula> make_lambda(const CalcContext& context, const char* name) {
    PTDirectSmartPtr<CompiledFormula> f(new CompiledFormula);
    if (name) f->lambda_name = name;
    f->context_serial = context.serial();
    return f;
}

// An exception of another type is not caught here and so fails the test that called it.
void expect_context_error(const std::function<void()>& action, int32_t number, const char* text) {
    try {
        action();
        ADD_FAILURE() << "no error, expected " << text;
    } catch (const context_error& e) {
        EXPECT_EQ(e.number, number);
        EXPECT_EQ(e.code, 0x400004u);
        EXPECT_STREQ(e.what(), text);
    }
}

// Other tests of the process may have made contexts before, so only the
// step is fixed.
TEST(CalcContextTest, SerialsCountUpByOne) {
    auto a = make_context();
    auto b = make_context();
    EXPECT_GE(a->serial(), 1);
    EXPECT_EQ(b->serial(), a->serial() + 1);
}

TEST(CalcContextTest, InsertFaultsLeaveTheContextUnchanged) {
    auto c = make_context();
    auto f = make_function();
    c->insert_function("f", f.get());
    c->insert_constant("k", 2);

    // The temporary function lives until the end of the full expression, so the pointer is valid
    // during the call.
    expect_context_error([&] { c->insert_function("f", make_function().get()); }, 51, "duplicate object 'f'");
    // Collides with the function "f", because constants and functions lie in one table.
    expect_context_error([&] { c->insert_constant("f", 1); }, 51, "duplicate object 'f'");
    expect_context_error([&] { c->insert_constant("k", 3); }, 51, "duplicate object 'k'");
    expect_context_error([&] { c->insert_constant("", 3); }, 50,
                         "attempt to insert an object with empty name");
    expect_context_error([&] { c->insert_function(nullptr, f.get()); }, 50,
                         "attempt to insert an object with empty name");
    expect_context_error([&] { c->insert_function("g", nullptr); }, 53,
                         "attempt to insert NULL into a context");
    expect_context_error([&] { c->insert_lambda("g", nullptr); }, 53,
                         "attempt to insert NULL into a context");
    expect_context_error([&] { c->insert_alias("nope", "g"); }, 19, "context has no item 'nope'");
    expect_context_error([&] { CalcContext::throw_no_item(17, "x:"); }, 17, "context has no item 'x:'");

    // Shows that the refused inserts above changed nothing: "f" and "k" keep their first values,
    // and "g" was not created by any of the three failed attempts.
    EXPECT_EQ(c->find_function("f"), f.get());
    double k = 0;
    EXPECT_TRUE(c->find_constant("k", &k));
    EXPECT_EQ(k, 2);
    EXPECT_EQ(c->find_function("g"), nullptr);
}

TEST(CalcContextTest, KindGrantsReplacement) {
    auto c = make_context(CalcContext::replace_constant);
    auto f = make_function();
    c->insert_constant("k", 1);
    c->insert_constant("k", 2);
    double k = 0;
    EXPECT_TRUE(c->find_constant("k", &k));
    EXPECT_EQ(k, 2);

    c->insert_function("f", f.get());
    // The kind has only the constant bit, so a function may not replace even another function.
    expect_context_error([&] { c->insert_function("f", make_function().get()); }, 51, "duplicate object 'f'");
    // Constants and functions share one set of names.
    c->insert_constant("f", 5);
    EXPECT_EQ(c->find_function("f"), nullptr);
    EXPECT_TRUE(c->find_constant("f", &k));
    EXPECT_EQ(k, 5);

    auto all = make_context(CalcContext::replace_function | CalcContext::replace_namespace);
    auto g = make_function();
    all->insert_function("f", f.get());
    all->insert_function("f", g.get());
    EXPECT_EQ(all->find_function("f"), g.get());
    // The first child is held by the context alone once this statement ends; the second insert
    // then replaces it under the same name.
    all->insert_namespace("n", make_context().get());
    auto second = make_context();
    all->insert_namespace("n", second.get());
    EXPECT_EQ(all->find_namespace("n", 0), second.get());
}

// Each value goes through its decimal text and back. 1.6e-17 is 0.000000000000000016, which rounds
// at the 17th decimal to 0.00000000000000002, and -1e-300 becomes a zero that keeps its minus
// sign.
TEST(CalcContextTest, ConstantsKeepSeventeenDecimals) {
    auto c = make_context();
    const struct {
        double in, out;
    } cases[] = {{0.1, 0.1},
                 {-42, -42},
                 {2147483647.0, 2147483647.0},
                 {1e300, 1e300},
                 {-1e-300, -0.0},
                 {1.6e-17, 0.00000000000000002},
                 {3.1415926, 3.1415926}};
    int i = 0;
    for (const auto& t : cases) {
        std::string name = "c" + std::to_string(i++);
        c->insert_constant(name.c_str(), t.in);
        // None of the cases is 7, so a lookup that stored nothing would show.
        double v = 7;
        ASSERT_TRUE(c->find_constant(name.c_str(), &v));
        EXPECT_EQ(v, t.out) << t.in;
        // Needed besides the comparison above, since -0.0 == 0.0 holds.
        EXPECT_EQ(std::signbit(v), std::signbit(t.out)) << t.in;
    }
    // NaN differs from itself, so it can't go into the table of cases and is tested with isnan.
    c->insert_constant("nan", NAN);
    double v = 0;
    EXPECT_TRUE(c->find_constant("nan", &v));
    EXPECT_TRUE(std::isnan(v));
    EXPECT_TRUE(c->find_constant("nan", nullptr));
    EXPECT_FALSE(c->find_constant("absent", &v));
}

TEST(CalcContextTest, ConstantsAndFunctionsAreLookedUpByTheirOwnOperation) {
    auto c = make_context();
    c->insert_constant("k", 1);
    c->insert_function("f", make_function().get());
    // The two lookups treat the wrong sort of item differently: find_function reports it like an
    // absent name, while find_constant throws.
    EXPECT_EQ(c->find_function("k"), nullptr);
    EXPECT_THROW(c->find_constant("f", nullptr), std::domain_error);
}

TEST(CalcContextTest, Aliases) {
    auto c = make_context();
    auto f = make_function();
    c->insert_function("f", f.get());
    c->insert_alias("f", "f"); // equal names: nothing, though "f" exists
    c->insert_alias("f", "g");
    EXPECT_EQ(c->find_function("g"), f.get());
    // The same alias again is a duplicate, although "g" already stands for the same function; only
    // equal names are let through.
    expect_context_error([&] { c->insert_alias("f", "g"); }, 51, "duplicate object 'g'");
}

TEST(CalcContextTest, NamespacesMayNotFormCycles) {
    auto a = make_context();
    auto b = make_context();
    auto d = make_context();
    const char* cyclic = "Attempt to create a cyclic namespace";
    // reaches counts a context as reaching itself, which covers this case without a special check.
    expect_context_error([&] { a->insert_namespace("self", a.get()); }, 52, cyclic);
    a->insert_namespace("b", b.get());
    b->insert_namespace("d", d.get());
    expect_context_error([&] { b->insert_namespace("a", a.get()); }, 52, cyclic);
    // Found at depth two: a->reaches(d) goes from a through b to d.
    expect_context_error([&] { d->insert_namespace("a", a.get()); }, 52, cyclic);
    EXPECT_TRUE(a->reaches(d.get()));
    EXPECT_FALSE(d->reaches(a.get()));
    // The same context twice under different names is no cycle.
    a->insert_namespace("d", d.get());
    // The fresh context passes the cycle check, so the duplicate name is what stops it.
    expect_context_error([&] { a->insert_namespace("d", make_context().get()); }, 51, "duplicate object 'd'");
    expect_context_error([&] { a->insert_namespace("n", nullptr); }, 53,
                         "attempt to insert NULL into a context");
}

TEST(CalcContextTest, QualifiedNamesResolveComponentByComponent) {
    auto root = make_context();
    auto magic = make_context();
    auto inner = make_context();
    auto f = make_function();
    auto g = make_function();
    root->insert_namespace("__magic__", magic.get());
    magic->insert_namespace("inner", inner.get());
    magic->insert_function("$f", f.get());
    inner->insert_function("g", g.get());
    inner->insert_constant("k", 4);
    // A namespace's name may also name an item.
    root->insert_constant("__magic__", 9);

    // A null name returns the context before components are counted, so the skip of 1 has no
    // effect.
    EXPECT_EQ(root->find_namespace(nullptr, 1), root.get());
    EXPECT_EQ(root->find_namespace("x", 1), root.get());
    EXPECT_EQ(root->find_namespace("__magic__", 0), magic.get());
    EXPECT_EQ(root->find_namespace("__magic__:inner", 0), inner.get());
    EXPECT_EQ(root->find_namespace("__magic__:inner:g", 1), inner.get());
    // The ':' makes two components, the second of them empty, and no namespace is stored under an
    // empty name.
    EXPECT_EQ(root->find_namespace("__magic__:", 0), nullptr); // a qualifier text
    EXPECT_EQ(root->find_namespace("nope", 0), nullptr);
    // One component is fewer than the two to skip.
    EXPECT_EQ(root->find_namespace("x", 2), nullptr);

    EXPECT_EQ(root->find_function("$f"), nullptr); // only the context's own items
    EXPECT_EQ(root->find_function("__magic__:$f"), f.get());
    EXPECT_EQ(root->find_function("__magic__:inner:g"), g.get());
    EXPECT_EQ(root->find_function("nope:g"), nullptr);
    double k = 0;
    EXPECT_TRUE(root->find_constant("__magic__:inner:k", &k));
    EXPECT_EQ(k, 4);
    // With one component, find_constant stays in root and searches its items, so the namespace of
    // the same name doesn't get in the way.
    EXPECT_TRUE(root->find_constant("__magic__", &k));
    EXPECT_EQ(k, 9);
}

TEST(CalcContextTest, LambdasBelongToTheirContext) {
    auto a = make_context();
    auto b = make_context();
    auto lambda = make_lambda(*a, "f");
    // The lambda carries the serial of a, which b compares with its own.
    expect_context_error([&] { b->insert_lambda(nullptr, lambda.get()); }, 49,
                         "attempt to insert a compiled formula into a foreign context");
    // Giving the name "p" doesn't help: the formula's own lambda name is required even when it
    // isn't used as the key. The serial matches, so only error 54 can arise.
    expect_context_error([&] { a->insert_lambda("p", make_lambda(*a, nullptr).get()); }, 54,
                         "attempt to insert a plain formula instead of a lambda into a context");
    a->insert_lambda(nullptr, lambda.get());
    EXPECT_EQ(a->find_function("f"), lambda.get());
    // An explicit name wins over the lambda's own, and the same object is then found under both
    // "f" and "g".
    a->insert_lambda("g", lambda.get());
    EXPECT_EQ(a->find_function("g"), lambda.get());
}

TEST(CalcContextTest, ContextHoldsWhatItStores) {
    // Raw pointers on purpose: they add nothing to the counts, so the numbers below come from the
    // context alone.
    Stub* f = new Stub;
    CalcContext* child = new CalcContext;
    {
        auto c = make_context();
        c->insert_function("f", f);
        c->insert_alias("f", "g");
        c->insert_namespace("n", child);
        // Two references for the function, one each under "f" and its alias "g", and one for the
        // child under "n".
        EXPECT_EQ(f->refcount(), 2);
        EXPECT_EQ(child->refcount(), 1);
    }
    // Released with the context: ASan reports a leak otherwise.
}

} // namespace
} // namespace PXOLAP
