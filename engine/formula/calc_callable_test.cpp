/*
 * Checks how callables parse, store and share signatures, and what a new CompiledFormula holds.
 * The cases go through the public methods of CalcCallable, using a stub where a concrete object is
 * needed. Two of the tests depend on a leak checker such as ASan for their last step, because a
 * leaked text or callee would fail no assertion.
 */
#include "engine/formula/calc_callable.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/formula/calc_error.h"

namespace PXOLAP {
namespace {

// CalcCallable is abstract, so the tests need some concrete class; call is not reached by them.
class Stub : public CalcFunction {
public:
    _calc_val_t call(CalcEngine&) override { return {}; }
};

// With a null `stored` the case must throw `error` and min and max are not looked at; otherwise
// `error` is unused.
struct SignatureCase {
    const char* text;
    uint16_t count;
    const char* stored; // null: fails with `error`
    int min, max;
    const char* error;
};

TEST(CalcCallableTest, SignaturesParseOrFailWithNumber29) {
    // "Vi|vS" shows the rules together: the bar goes and the last letter is doubled, giving
    // "VivSS", with one mandatory argument and three at most. "vv|" lists no optional letter, so
    // it parses as plain "vv" until a count asks for optional arguments that would have no type.
    const SignatureCase cases[] = {
        {"vSi", 0, "vSi", 2, 2, nullptr},
        {"vv", 3, "vv", 1, 1, nullptr}, // a shared text ignores the count
        {"vv|i", 0, "vvii", 1, 2, nullptr},
        {"vvv|v", 65535, "vvvvv", 2, 65535, nullptr},
        {"vvv|v", 5, "vvvvv", 2, 5, nullptr},
        {"vv|", 0, "vv", 1, 1, nullptr},
        {"Vi|vS", 0, "VivSS", 1, 3, nullptr},
        {"", 0, nullptr, 0, 0, "invalid return type in callable declaration"},
        {"xv", 0, nullptr, 0, 0, "invalid return type in callable declaration"},
        {"vvx", 0, nullptr, 0, 0, "invalid argument type in declaration of a callable object"},
        {"vv|ix", 0, nullptr, 0, 0, "invalid argument type in declaration of a callable object"},
        {"vv|", 3, nullptr, 0, 0, "the default type of optional arguments is not specified"},
        {"vvS", 3, nullptr, 0, 0, "the default type of optional arguments is not specified"},
        {"vvv|vv", 3, nullptr, 0, 0, "too many optional arguments specified"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Stub f;
        // Gives the stub a known signature first, so a failing case can show that it is kept and a
        // passing one that it is replaced.
        f.set_signature("Vi|vS");
        if (c.stored) {
            f.set_signature(c.text, c.count);
            EXPECT_STREQ(f.signature(), c.stored);
            EXPECT_EQ(f.min_args(), c.min);
            EXPECT_EQ(f.max_args(), c.max);
        } else {
            try {
                f.set_signature(c.text, c.count);
                ADD_FAILURE() << "accepted";
            } catch (const calc_error& e) {
                EXPECT_EQ(e.number, 29);
                EXPECT_EQ(e.code, 0x400004u);
                EXPECT_STREQ(e.what(), c.error);
            }
            // The previous signature survives a fault.
            EXPECT_STREQ(f.signature(), "VivSS");
            EXPECT_EQ(f.max_args(), 3);
        }
    }
    // A null text is refused with an exception as well, not read.
    Stub f;
    EXPECT_THROW(f.set_signature(nullptr), calc_error);
}

TEST(CalcCallableTest, SharedSignaturesAreNotCopied) {
    for (const char* text : {"S", "Si", "V", "v", "vSi", "vi", "vv", "vvv", "vvvv", "vvvvv"}) {
        const char* shared = CalcCallable::find_shared_signature(text);
        ASSERT_NE(shared, nullptr) << text;
        // The copy has another address than the shared text, so equal pointers below prove that
        // the shared one was stored.
        std::string copy(text);
        Stub f;
        f.set_signature(copy.c_str());
        EXPECT_EQ(f.signature(), shared);
    }
    EXPECT_EQ(CalcCallable::find_shared_signature("vvvvvv"), nullptr);
    EXPECT_EQ(CalcCallable::find_shared_signature("i"), nullptr);

    Stub f;
    f.set_signature("vv|i");
    const char* owned = f.signature();
    EXPECT_EQ(CalcCallable::find_shared_signature(owned), nullptr);
    f.set_signature("vv"); // the owned text goes; ASan reports a leak otherwise
    f.release_signature();
    EXPECT_EQ(f.signature(), nullptr);
}

TEST(CalcCallableTest, ArgumentTypesRepeatTheLastLetter) {
    Stub f;
    f.set_signature("vv|i");
    EXPECT_EQ(f.argument_type(0), 'v');
    EXPECT_EQ(f.argument_type(1), 'i');
    // The stored text is "vvii": argument 7 asks for letter 8, which is clamped to the last index,
    // 3.
    EXPECT_EQ(f.argument_type(7), 'i');
    f.set_signature("vvv|v", 0xFFFF);
    EXPECT_EQ(f.argument_type(60000), 'v');
    f.set_signature("vSi");
    EXPECT_EQ(f.result_type(), 'v');
    EXPECT_EQ(f.argument_type(0), 'S');
    EXPECT_EQ(f.argument_type(1), 'i');
    EXPECT_TRUE(CalcCallable::is_type_letter('V'));
    EXPECT_FALSE(CalcCallable::is_type_letter('\0'));
    EXPECT_FALSE(CalcCallable::is_type_letter('|'));
}

TEST(CalcCallableTest, NewCompiledFormulaIsAnEmptyNumberFormula) {
    vorn::PTDirectSmartPtr<CompiledFormula> f(new CompiledFormula);
    EXPECT_STREQ(f->signature(), "v");
    EXPECT_EQ(f->min_args(), 0);
    EXPECT_EQ(f->max_args(), 0);
    EXPECT_EQ(f->context_serial, 0);
    EXPECT_FALSE(f->lambda_name);
    EXPECT_TRUE(f->code.empty());
    EXPECT_TRUE(f->callees.empty());
    EXPECT_TRUE(f->parameter_names.empty());
    EXPECT_EQ(f->max_stack_depth, 0);
}

// The callee starts with `held` as its owner, the formula becomes the second, and dropping `held`
// leaves the formula's reference alone to keep the raw pointer usable.
TEST(CalcCallableTest, FormulaKeepsItsCalleesAlive) {
    Stub* callee = new Stub;
    vorn::PTDirectSmartPtr<CalcCallable> held(callee);
    {
        vorn::PTDirectSmartPtr<CompiledFormula> f(new CompiledFormula);
        f->callees.emplace_back(callee);
        held = nullptr;
        EXPECT_EQ(callee->refcount(), 1);
    }
    // Freed with the formula: ASan would report the leak otherwise.
}

} // namespace
} // namespace PXOLAP
