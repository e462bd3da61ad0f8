/*
 * Checks the formula code generator from the text of a formula to the code or the recorded error.
 * A Compiler parses the text and compiles the tree, and most tests compare the disassembly, one
 * instruction a line, with the expected text. Others run the compiled formula in a Calculator or
 * look at its signature, and the error tests read the last-error record that parsing and compiling
 * share. Trees and contexts that a plain text cannot produce are built by hand before compile() is
 * called.
 */
#include "engine/formula/calc_codegen.h"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <limits>
#include <string>

#include "engine/formula/calc_test_asm.h"
#include "engine/formula/calculator.h"

namespace PXOLAP {
namespace {

using vorn::PTDirectSmartPtr;

// Under floating point equality a NaN differs even from itself, so results that stand for an error
// are compared by their 64-bit patterns.
uint64_t bits(double x) {
    return std::bit_cast<uint64_t>(x);
}

// Null and None both become the empty string, so an error recorded without a name compares equal
// to "" in the expectations.
std::string text_of(const DOH* s) {
    return s && s != None ? std::string(static_cast<const char*>(doh_data(s)), size_t(doh_len(s))) : "";
}

// A parser and a code generator on one last-error record, as every formula
// compiler is built.
class Compiler : public CalcParser, public CalcCodegen {
public:
    explicit Compiler(CalcContext* base = nullptr, CalcContext* user = nullptr) : CalcCodegen(base, user) {}

    // One Compiler parses many texts in turn, so the lexer is reset before each new input. The
    // lexer gets only a pointer and a length; the text has to live until parse() returns.
    PAST parse_text(const std::string& text) {
        lexer->reset();
        lexer->set_input(text.data(), int(text.size()));
        return parse();
    }

    // Parses and compiles; a text that does not parse fails the test.
    PTDirectSmartPtr<CompiledFormula> build(const std::string& text, bool reference_mode = false) {
        ast = parse_text(text);
        if (!ast) {
            // The message shows at most 60 characters because some tests build texts of many
            // thousands. ADD_FAILURE does not leave the function, hence the explicit null, at
            // which an ASSERT_TRUE in the caller stops.
            ADD_FAILURE() << "does not parse: " << text.substr(0, 60) << ": " << error();
            return nullptr;
        }
        return compile(ast.get(), reference_mode);
    }

    // The disassembly, or "error <number> <message>".
    std::string code(const std::string& text, bool reference_mode = false) {
        auto f = build(text, reference_mode);
        return f ? test::disassemble(f->code) : "error " + error();
    }

    std::string error() const {
        return std::to_string(last_error.code) + " " + text_of(last_error.message.get());
    }

    // Holds the tree of the latest build(), since compile() is handed only the raw pointer. The
    // next build() replaces it.
    PAST ast;
};

// Runs a formula that takes no arguments.
double run(CompiledFormula* f) {
    Calculator calc(f);
    return Calculator::execute(calc.engine(), *f, 0);
}

// A native function with a name for the disassembly: returns its first
// argument's low half as a number, or 42 without arguments.
class Native : public CalcBuiltinFunction {
public:
    // The first letter of the signature is the result, each further one a parameter: "vi" returns
    // a number and takes one integer, "S" returns a dimension and takes nothing.
    Native(const char* name, const char* signature) : CalcBuiltinFunction(name) { set_signature(signature); }
    _calc_val_t call(CalcEngine& e) override {
        return _calc_val_t::from_double(e.argument_count() ? e.argument(0).low() : 42);
    }
};

// A base context whose "__magic__" namespace holds the global names.
struct MagicContext {
    PTDirectSmartPtr<CalcContext> base{new CalcContext};
    PTDirectSmartPtr<CalcContext> magic{new CalcContext};

    MagicContext() {
        // One global for each way a '$' name can be used: $dim as a dimension, $pos called with
        // its subscript, $val as a fact reference. $two needs two arguments, which neither a plain
        // global nor a subscript supplies, so it serves the type errors.
        for (auto [name, signature] :
             {std::pair{"$dim", "S"}, {"$pos", "vi"}, {"$two", "vvv"}, {"$val", "V"}}) {
            PTDirectSmartPtr<CalcCallable> f(new Native(name, signature));
            magic->insert_function(name, f.get());
        }
        base->insert_namespace("__magic__", magic.get());
    }
};

// The code field is compared with the whole result of Compiler::code(), so it needs the final RET
// and the newline after it.
struct CodeCase {
    const char* text;
    bool reference_mode;
    const char* code;
};

// All cases go through the same compiler, so a letter, depth or constant left over from one
// compilation would show up in the next. EXPECT_EQ lets the remaining cases run after a mismatch.
template <size_t N> void expect_code(Compiler& compiler, const CodeCase (&cases)[N]) {
    for (const CodeCase& c : cases)
        EXPECT_EQ(compiler.code(c.text, c.reference_mode), c.code)
            << c.text << (c.reference_mode ? " (ref)" : "");
}

// Each operator is folded as a number and, inside a subscript, several of them as integers. The
// type comes from the place where the value is wanted, not from how the literals are written.
TEST(CalcCodegenTest, FoldsConstantSubexpressions) {
    Compiler compiler;
    // Integer folding truncates at each step, so the same text can give another value. As a
    // number, -7 div 2 is -3.5 rounded down to -4, as an integer it is -3. In a subscript, 7 +% 50
    // is 10.5 cut to 10, and 7 /% 2 divides first: 7 / 2 = 3, times 100 is 300, not 350.
    const CodeCase cases[] = {
        {"2 * 3 + 1", true, "PUSHC 7\nRET\n"},
        // The same subtree as a subscript index is an integer.
        {"x[2 * 3 + 1]", true, "PUSHP 0\nIPUSHC 7\nPOPR 1\nDEREF v\nRET\n"},
        {"x[-5]", true, "PUSHP 0\nIPUSHC -5\nPOPR 1\nDEREF v\nRET\n"},
        {"x[-y]", true, "PUSHP 0\nPUSHP 1\nINEG\nPOPR 1\nDEREF v\nRET\n"},
        {"-y", false, "PUSHP 0\nNEG\nRET\n"},
        {"+(1 + 1)", false, "PUSHC 2\nRET\n"},
        {"-7 div 2", false, "PUSHC -4\nRET\n"},
        {"x[-7 div 2]", true, "PUSHP 0\nIPUSHC -3\nPOPR 1\nDEREF v\nRET\n"},
        {"-7 mod 2", false, "PUSHC -1\nRET\n"},
        {"x[-7 mod 2]", true, "PUSHP 0\nIPUSHC -1\nPOPR 1\nDEREF v\nRET\n"},
        {"1 / 4", false, "PUSHC 0.25\nRET\n"},
        {"1 / 0", false, "PUSHC inf\nRET\n"},
        {"2 ^ 10", false, "PUSHC 1024\nRET\n"},
        // Percentages round once, so 10 % on 200 is exactly 220.
        {"200 +% 10", false, "PUSHC 220\nRET\n"},
        {"200 -% 10", false, "PUSHC 180\nRET\n"},
        {"200 *% 10", false, "PUSHC 20\nRET\n"},
        {"3 /% 4", false, "PUSHC 75\nRET\n"},
        {"x[7 +% 50]", true, "PUSHP 0\nIPUSHC 10\nPOPR 1\nDEREF v\nRET\n"},
        {"x[7 /% 2]", true, "PUSHP 0\nIPUSHC 300\nPOPR 1\nDEREF v\nRET\n"},
        {"1 < 2", false, "PUSHC 1\nRET\n"},
        {"2 > 1", false, "PUSHC 1\nRET\n"},
        {"2 <= 1", false, "PUSHC 0\nRET\n"},
        {"1 >= 1", false, "PUSHC 1\nRET\n"},
        {"1 != 1", false, "PUSHC 0\nRET\n"},
        {"0 xor 3", false, "PUSHC 1\nRET\n"},
        {"0 eqv 3", false, "PUSHC 0\nRET\n"},
        {"!0", false, "PUSHC 1\nRET\n"},
        {"x[!0]", true, "PUSHP 0\nIPUSHC 1\nPOPR 1\nDEREF v\nRET\n"},
        {"#pi * 2", false, "PUSHC 6.2831852000000001\nRET\n"},
        // Integer overflow wraps, as the machine's integer instructions do.
        {"x[2147483647 + 1]", true, "PUSHP 0\nIPUSHC -2147483648\nPOPR 1\nDEREF v\nRET\n"},
    };
    expect_code(compiler, cases);
}

// The left operand or the condition decides at run time which code is skipped; when it is
// constant, the decision falls at compile time and no jump remains.
TEST(CalcCodegenTest, AndOrAndIfJumpOverTheirOperands) {
    Compiler compiler;
    // JNZ shows the slots to skip, then its flags. Flag 1 reverses the test, as "and" needs, and
    // flag 2 drops the tested value, which an if does not keep. An if puts its else branch first:
    // in if(a, b + c, 2) the JNZ skips 3 slots, two for PUSHC with its double and one for JMP, and
    // JMP 3 then passes the three slots of b + c. An odd number of negations sets flag 1 instead
    // of emitting NOT.
    const CodeCase cases[] = {
        {"x and 0", true, "PUSHPVAL 0\nJNZ 2,1\nPUSHC 0\nRET\n"},
        {"x and 0", false, "PUSHP 0\nJNZ 2,1\nPUSHC 0\nRET\n"},
        {"x or y", false, "PUSHP 0\nJNZ 1,0\nPUSHP 1\nRET\n"},
        // A constant left operand either decides or drops out.
        {"0 and x[1.5]", false, "PUSHC 0\nRET\n"},
        {"1 and 5", false, "PUSHC 5\nRET\n"},
        {"0 or 7", false, "PUSHC 7\nRET\n"},
        {"2 or x", false, "PUSHC 2\nRET\n"},
        {"if(a, b, c)", false, "PUSHP 0\nJNZ 2,2\nPUSHP 2\nJMP 1\nPUSHP 1\nRET\n"},
        {"if(!!!a, b, c)", false, "PUSHP 0\nJNZ 2,3\nPUSHP 2\nJMP 1\nPUSHP 1\nRET\n"},
        {"if(a, b + c, 2)", false, "PUSHP 0\nJNZ 3,2\nPUSHC 2\nJMP 3\nPUSHP 1\nPUSHP 2\nADD\nRET\n"},
        // A constant condition keeps only the branch taken.
        {"if(1, a, b)", false, "PUSHP 0\nRET\n"},
        {"if(!1, a, b)", false, "PUSHP 1\nRET\n"},
        {"if(0, 1, 2) + 1", false, "PUSHC 3\nRET\n"},
        // Nested in a branch not taken, jumps are neither emitted nor patched.
        {"if(1, 2, if(a, b, c) and d)", false, "PUSHC 2\nRET\n"},
        {"if(a, if(0, 1, b or c), 3)", false,
         "PUSHP 0\nJNZ 3,2\nPUSHC 3\nJMP 3\nPUSHP 1\nJNZ 1,0\nPUSHP 2\nRET\n"},
    };
    expect_code(compiler, cases);
}

// Every ordering is built from LT, whose operand 1 negates the result. For a > b the operands are
// pushed in reverse, giving b < a; a <= b is the negation of that, and a >= b the negation of a <
// b. EQ 1 and XOR 1 negate in the same way for <> and eqv.
TEST(CalcCodegenTest, ComparisonsAndLogic) {
    Compiler compiler;
    const CodeCase cases[] = {
        {"a > b", true, "PUSHPVAL 1\nPUSHPVAL 0\nLT 0\nRET\n"},
        {"a <= b", true, "PUSHPVAL 1\nPUSHPVAL 0\nLT 1\nRET\n"},
        {"a < b", false, "PUSHP 0\nPUSHP 1\nLT 0\nRET\n"},
        {"a >= b", false, "PUSHP 0\nPUSHP 1\nLT 1\nRET\n"},
        {"a == b", false, "PUSHP 0\nPUSHP 1\nEQ 0\nRET\n"},
        {"a <> b", false, "PUSHP 0\nPUSHP 1\nEQ 1\nRET\n"},
        {"a xor b", false, "PUSHP 0\nPUSHP 1\nXOR 0\nRET\n"},
        {"a eqv b", false, "PUSHP 0\nPUSHP 1\nXOR 1\nRET\n"},
        {"!a", false, "PUSHP 0\nNOT\nRET\n"},
        {"x[a < 2]", true, "PUSHP 0\nPUSHP 1\nIPUSHC 2\nILT 0\nPOPR 1\nDEREF v\nRET\n"},
        // NOT, EQ and XOR know only doubles: integers go in as doubles and
        // the 1.0 or 0.0 comes back as an integer.
        {"x[a == 2]", true,
         "PUSHP 0\nPUSHP 1\nCVTIFLT\nIPUSHC 2\nCVTIFLT\nEQ 0\nCVTFLTI\nPOPR 1\nDEREF v\nRET\n"},
        {"x[!a]", true, "PUSHP 0\nPUSHP 1\nCVTIFLT\nNOT\nCVTFLTI\nPOPR 1\nDEREF v\nRET\n"},
    };
    expect_code(compiler, cases);
}

// The signature is read together with the code, because the letter a parameter gets at its first
// use decides how it is pushed there and whether later uses need a conversion.
TEST(CalcCodegenTest, ParametersTakeTheTypeOfTheirFirstUse) {
    Compiler compiler;
    // A number parameter is a fact reference in reference mode.
    auto f = compiler.build("a + 1", true);
    ASSERT_TRUE(f);
    EXPECT_STREQ(f->signature(), "vV");
    EXPECT_EQ(test::disassemble(f->code), "PUSHPVAL 0\nPUSHC 1\nADD\nRET\n");
    f = compiler.build("a + 1", false);
    ASSERT_TRUE(f);
    EXPECT_STREQ(f->signature(), "vv");
    EXPECT_EQ(test::disassemble(f->code), "PUSHP 0\nPUSHC 1\nADD\nRET\n");

    // d is a dimension, i an integer, x a fact reference read by position.
    f = compiler.build("x[i] @ d", false);
    ASSERT_TRUE(f);
    EXPECT_STREQ(f->signature(), "vViS");
    EXPECT_EQ(f->parameter_names, (std::vector<std::string>{"x", "i", "d"}));
    // Register 0 holds the current dimension and register 1 the position. SWAP 0 puts d into
    // register 0 and leaves the old dimension on the stack; after the read, SWAP -1 brings that
    // old value above the result and POPR 0 restores it. Without the last two steps the code after
    // the @ would run under the wrong dimension.
    EXPECT_EQ(test::disassemble(f->code),
              "PUSHP 2\nSWAP 0\nPUSHP 0\nPUSHP 1\nPOPR 1\nDEREF v\nSWAP -1\nPOPR 0\nRET\n");
    // A local at a dimension is read as a reference.
    EXPECT_EQ(compiler.code("x @ d"), "PUSHP 1\nSWAP 0\nPUSHP 0\nDEREF 0\nSWAP -1\nPOPR 0\nRET\n");

    // An integer parameter used as a number is converted.
    f = compiler.build("x[i] + i", false);
    ASSERT_TRUE(f);
    EXPECT_STREQ(f->signature(), "vVi");
    EXPECT_EQ(test::disassemble(f->code), "PUSHP 0\nPUSHP 1\nPOPR 1\nDEREF v\nPUSHP 1\nCVTIFLT\nADD\nRET\n");

    // A parameter that is never used keeps its place as a number.
    f = compiler.build("g(x, y, z) = y", false);
    ASSERT_TRUE(f);
    EXPECT_STREQ(f->signature(), "vvvv");
    EXPECT_EQ(*f->lambda_name, "g");
    EXPECT_EQ(test::disassemble(f->code), "PUSHP 1\nRET\n");
    // y occurs only in the operand that the constant 0 drops, yet it keeps its place in the
    // signature, in reference mode as a fact reference.
    f = compiler.build("0 and y", true);
    ASSERT_TRUE(f);
    EXPECT_STREQ(f->signature(), "vV");

    // A declared type holds from the start.
    PAST ast = compiler.parse_text("a + 1");
    ASSERT_TRUE(ast);
    // The type has to be in the tree before compile() is called. It outranks reference mode: a
    // becomes 'i' instead of 'V', so its use in a sum needs CVTIFLT.
    doh_set_meta(doh_getattr(ast->locals, "a"), "datatype", "int");
    f = compiler.compile(ast.get(), true);
    ASSERT_TRUE(f);
    EXPECT_STREQ(f->signature(), "vi");
    EXPECT_EQ(test::disassemble(f->code), "PUSHP 0\nCVTIFLT\nPUSHC 1\nADD\nRET\n");
}

// Arguments are pushed from left to right, each in the type the callee's signature asks for;
// EXTCALL then shows the number of arguments and the name.
TEST(CalcCodegenTest, CallsAndGlobals) {
    MagicContext context;
    Compiler compiler(context.base.get());
    // The literal 2 in round(a, 2) is an IPUSHC because that parameter is an integer. The two
    // abort cases lie inside the accepted range, whose largest code is 1999999999; 0 and
    // 2000000000 are refused in CompileErrorsAreRecorded.
    const CodeCase cases[] = {
        {"max(a, 1, 2)", false, "PUSHP 0\nPUSHC 1\nPUSHC 2\nEXTCALL 3 max\nRET\n"},
        {"round(a, 2)", false, "PUSHP 0\nIPUSHC 2\nEXTCALL 2 round\nRET\n"},
        // A number result where an integer is wanted is converted.
        {"round(1, abs(2))", false, "PUSHC 1\nPUSHC 2\nEXTCALL 1 abs\nCVTFLTI\nEXTCALL 2 round\nRET\n"},
        {"x @ $dim", false, "EXTCALL 0 $dim\nSWAP 0\nPUSHP 0\nDEREF 0\nSWAP -1\nPOPR 0\nRET\n"},
        // A global that takes one integer is called with the subscript.
        {"$pos[3]", false, "IPUSHC 3\nEXTCALL 1 $pos\nRET\n"},
        // A reference global is read by value, or by position.
        {"$val + 1", false, "EXTCALL 0 $val\nDEREF 0\nPUSHC 1\nADD\nRET\n"},
        {"$val[2]", false, "EXTCALL 0 $val\nIPUSHC 2\nPOPR 1\nDEREF v\nRET\n"},
        {"round(1, $val)", false, "PUSHC 1\nEXTCALL 0 $val\nDEREF 0\nCVTFLTI\nEXTCALL 2 round\nRET\n"},
        {"abort(5)", false, "RAISE 5\nRET\n"},
        {"abort(1999999999)", false, "RAISE 1999999999\nRET\n"},
    };
    expect_code(compiler, cases);
}

TEST(CalcCodegenTest, NamesResolveInUserBaseAndBuiltinContexts) {
    PTDirectSmartPtr<CalcContext> base(new CalcContext), user(new CalcContext);
    base->insert_constant("pi", 4);
    base->insert_constant("k", 2.5);
    user->insert_constant("pi", 3);
    PTDirectSmartPtr<CalcCallable> twice(new Native("twice", "vv"));
    base->insert_function("twice", twice.get());

    Compiler compiler(base.get(), user.get());
    // pi comes from the user context, which hides the 4 of the base context, and k is found only
    // in the base context: 3 + 2.5 = 5.5.
    EXPECT_EQ(compiler.code("#pi + #k"), "PUSHC 5.5\nRET\n");
    EXPECT_EQ(compiler.code("twice(#e)"), "error 18 constant not found");
    EXPECT_EQ(text_of(compiler.last_error.text.get()), "e");
    EXPECT_EQ(compiler.code("twice(1)"), "PUSHC 1\nEXTCALL 1 twice\nRET\n");
    EXPECT_EQ(compiler.code("x[#k]"), "error 23 non-integer constants are not allowed in the expression");
    // Without contexts of its own this compiler finds only the built-in pi, so neither the 3 nor
    // the 4 inserted above may appear.
    Compiler builtins;
    EXPECT_EQ(builtins.code("#pi"), "PUSHC 3.1415926000000001\nRET\n");
    EXPECT_EQ(builtins.code("x[#pi]"), "error 23 non-integer constants are not allowed in the expression");
    // Lambdas belong to the user context.
    auto f = compiler.build("f(x) = x");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->context_serial, user->serial());
}

// A definition can be called only after it has been inserted into a context the compiler searches,
// so the order of the steps matters: f is compiled, inserted, then used by g and h.
TEST(CalcCodegenTest, DefinitionFromTextIsCalledFromAnotherFormula) {
    PTDirectSmartPtr<CalcContext> context(new CalcContext);
    Compiler compiler(context.get());
    auto f = compiler.build("f(x, y) = x * y");
    ASSERT_TRUE(f);
    EXPECT_STREQ(f->signature(), "vvv");
    EXPECT_EQ(f->parameter_names, (std::vector<std::string>{"x", "y"}));
    context->insert_lambda(nullptr, f.get());

    auto g = compiler.build("f(2, 3) + #pi");
    ASSERT_TRUE(g);
    EXPECT_EQ(test::disassemble(g->code), "PUSHC 2\nPUSHC 3\nCALL 2 f\nPUSHC 3.1415926000000001\nADD\nRET\n");
    // f(2, 3) is 6, plus the built-in pi of 3.1415926.
    EXPECT_EQ(run(g.get()), 9.1415926);
    // The callee's stack is part of the caller's depth.
    auto h = compiler.build("f(2, f(3, 4))");
    ASSERT_TRUE(h);
    EXPECT_EQ(run(h.get()), 24);
    EXPECT_EQ(run(compiler.build("round(1234.5, -2)").get()), 1200);
    EXPECT_EQ(run(compiler.build("round(0.125, 2)").get()), 0.13);

    // What a context refuses of compiled formulas.
    auto expect_refused = [](auto insert, int32_t number, const char* text) {
        // Passes only when insert() throws a context_error with this number and text. A normal
        // return is reported as a failure, and an exception of another type leaves the helper and
        // fails the test.
        try {
            insert();
            ADD_FAILURE() << "inserted, expected " << text;
        } catch (const context_error& e) {
            EXPECT_EQ(e.number, number);
            EXPECT_STREQ(e.what(), text);
        }
    };
    // Compiling a second f succeeds although the context already has one, because compilation does
    // not change the contexts; the clash appears at insertion.
    auto again = compiler.build("f(a) = a");
    ASSERT_TRUE(again);
    expect_refused([&] { context->insert_lambda(nullptr, again.get()); }, 51, "duplicate object 'f'");
    expect_refused([&] { context->insert_lambda("g", g.get()); }, 54,
                   "attempt to insert a plain formula instead of a lambda into a context");
    // The other context is empty, so a duplicate name cannot be the reason for the refusal. f
    // belongs to the context it was compiled for.
    PTDirectSmartPtr<CalcContext> other(new CalcContext);
    expect_refused([&] { other->insert_lambda(nullptr, f.get()); }, 49,
                   "attempt to insert a compiled formula into a foreign context");
}

TEST(CalcCodegenTest, IntegerDivisionByZeroStopsTheRun) {
    Compiler compiler;
    const double general = make_calc_error_value(calc_code_general_error);
    // Not folded: the machine stops the run with its error code.
    EXPECT_EQ(compiler.code("round(7, 1 div 0)"),
              "PUSHC 7\nIPUSHC 1\nIPUSHC 0\nIDIV\nEXTCALL 2 round\nRET\n");
    // The last two texts overflow instead of dividing by zero: -2147483648 / -1 would be
    // 2147483648, one more than an int32 holds. The smallest integer is written as -2147483647 - 1
    // because the literal 2147483648 is itself refused as an integer.
    for (const char* text : {"round(7, 1 div 0)", "round(7, 1 / 0)", "round(7, 5 mod 0)",
                             "round(7, (-2147483647 - 1) div -1)", "round(7, (-2147483647 - 1) mod -1)"}) {
        auto f = compiler.build(text);
        ASSERT_TRUE(f) << text << ": " << compiler.error();
        EXPECT_EQ(bits(run(f.get())), bits(general)) << text;
    }
    // Percentages have no integer instruction to leave the fault to.
    EXPECT_EQ(compiler.code("round(7, 1 /% 0)"),
              "error 34 the operation is not supported for integer operands");
    // Numbers divide by zero without a fault.
    EXPECT_EQ(run(compiler.build("5 div 0").get()), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(run(compiler.build("5 mod 0").get())));
}

TEST(CalcCodegenTest, IntegerResultsOfLogicAreIntegers) {
    PTDirectSmartPtr<CalcContext> context(new CalcContext);
    Compiler compiler(context.get());
    // The digit count is the result of a comparison or a negation, so it must arrive as the
    // integer 0 or 1. For k = 1 the sum is round(0.125, 1) + round(0.125, 0) * 10 = 0.1 + 0; for k
    // = 0 it is 0 + 0.1 * 10 = 1.
    auto g = compiler.build("g(k) = round(0.125, k == 1) + round(0.125, !k) * 10");
    ASSERT_TRUE(g);
    EXPECT_STREQ(g->signature(), "vi");
    context->insert_lambda(nullptr, g.get());
    EXPECT_DOUBLE_EQ(run(compiler.build("g(1)").get()), 0.1);
    EXPECT_DOUBLE_EQ(run(compiler.build("g(0)").get()), 1);
}

// Columns count from 0, so in "1 + max(1)" the name max is at 4. An empty name means that the
// error was recorded without one.
struct ErrorCase {
    const char* text;
    int32_t number;
    const char* message;
    int first_column; // -1: no location
    const char* name;
};

TEST(CalcCodegenTest, CompileErrorsAreRecorded) {
    MagicContext context;
    context.base->insert_constant("half", 0.5);
    context.base->insert_constant("zero", 0);
    // Names that cannot be resolved carry no location, while errors found at a node point to it.
    // In a subscript 2147483648 is error 23, being one too large for an int32, but an abort code
    // of any length is a range error: the overlong literal reads as INT64_MAX and gives 21. In x @
    // d + d the first d makes the parameter a dimension, so the second, at column 8, no longer
    // fits as a number.
    const ErrorCase cases[] = {
        {"nosuch(1)", 19, "function not found", -1, "nosuch"},
        {"#nosuch", 18, "constant not found", -1, "nosuch"},
        {"1 + $nosuch", 20, "global name not found", -1, "$nosuch"},
        {"ns::f(1)", 17, "context has no item 'ns:'", -1, ""},
        {"__magic__::#c", 17, "context has no item '__magic__:'", -1, ""},
        {"1 + max(1)", 26, "too few parameters in call", 4, "max"},
        {"1 + abs(1, 2)", 27, "too many parameters in call", 4, "abs"},
        {"abort(0)", 21, "the parameter to 'abort' is out of range", -1, ""},
        {"abort(#zero)", 21, "the parameter to 'abort' is out of range", -1, ""},
        {"abort(2000000000)", 21, "the parameter to 'abort' is out of range", -1, ""},
        {"abort(99999999999999999999)", 21, "the parameter to 'abort' is out of range", -1, ""},
        {"abort(#half)", 23, "non-integer constants are not allowed in the expression", 7, "half"},
        {"x[1.5]", 23, "non-integer constants are not allowed in the expression", 2, ""},
        {"x[2147483648]", 23, "non-integer constants are not allowed in the expression", 2, ""},
        {"x[a +% 1]", 34, "the operation is not supported for integer operands", -1, ""},
        {"x[a ^ 2]", 34, "the operation is not supported for integer operands", -1, ""},
        {"x @ d + d", 31, "invalid type of a local variable or an argument", 8, "d"},
        {"round(1, x[1])", 31, "invalid type of subexpression", 9, ""},
        {"x @ $two", 32, "the function or global name has invalid type", 4, "$two"},
        {"$two[1]", 33, "the type of the global reference doesn't match up", 0, "$two"},
        // The branch not taken is checked all the same.
        {"if(1, 2, x[1.5])", 23, "non-integer constants are not allowed in the expression", 11, ""},
        {"0 and nosuch(1)", 19, "function not found", -1, "nosuch"},
    };
    for (const ErrorCase& c : cases) {
        // A new compiler for each case keeps the location and name of an earlier error out of the
        // record, which matters for the cases that expect none.
        Compiler compiler(context.base.get());
        PAST ast = compiler.parse_text(c.text);
        ASSERT_TRUE(ast) << c.text;
        EXPECT_FALSE(compiler.compile(ast.get(), false)) << c.text;
        EXPECT_EQ(compiler.error(), std::to_string(c.number) + " " + c.message) << c.text;
        if (c.first_column >= 0)
            EXPECT_EQ(compiler.last_error.location.first_column, c.first_column) << c.text;
        else
            EXPECT_EQ(compiler.last_error.location, calccomp_location_t{}) << c.text;
        EXPECT_EQ(text_of(compiler.last_error.text.get()), c.name) << c.text;
    }
}

// These trees are made by editing parsed ones, and compile() has to record an error for them and
// return null.
TEST(CalcCodegenTest, MalformedTreesAreRefused) {
    MagicContext context;
    Compiler compiler(context.base.get());

    // A node kind the generator does not know, also in a branch not taken.
    for (const char* text : {"a + b", "if(1, 2, a + b)"}) {
        PAST ast = compiler.parse_text(text);
        ASSERT_TRUE(ast);
        DOH* node = doh_getattr(ast->root, "expression");
        // A sum has subnodes too, so the text tells the two cases apart. Subnode 2 of the if is
        // its else branch, which the constant condition 1 does not take.
        if (doh_getattr(node, "subnodes") && std::string(text).starts_with("if"))
            node = doh_get_item(doh_getattr(node, "subnodes"), 2);
        doh_setattr(node, "type", "bogus");
        EXPECT_FALSE(compiler.compile(ast.get(), false)) << text;
        EXPECT_EQ(compiler.error(), "47 unknown AST node type") << text;
    }

    // A global with operands.
    PAST ast = compiler.parse_text("a @ $dim");
    ASSERT_TRUE(ast);
    DOH* at = doh_getattr(ast->root, "expression");
    DOH* global = doh_get_item(doh_getattr(at, "subnodes"), 1);
    // The list stays empty: its mere presence on a global node is enough for error 48.
    DOH* operands = doh_new_list();
    doh_setattr(global, "subnodes", operands);
    doh_delete(operands);
    EXPECT_FALSE(compiler.compile(ast.get(), false));
    EXPECT_EQ(compiler.error(), "48 the node should not have any subnodes, but nevertheless has some");

    // "field" is read as "at"; with one operand it is the operand.
    ast = compiler.parse_text("x @ d");
    ASSERT_TRUE(ast);
    doh_setattr(doh_getattr(ast->root, "expression"), "type", "field");
    auto f = compiler.compile(ast.get(), false);
    ASSERT_TRUE(f);
    EXPECT_EQ(test::disassemble(f->code), "PUSHP 1\nSWAP 0\nPUSHP 0\nDEREF 0\nSWAP -1\nPOPR 0\nRET\n");

    EXPECT_FALSE(compiler.compile(nullptr, false));
    EXPECT_EQ(compiler.last_error.code, 1);
}

// n leaves of b, summed as a balanced tree: 2n - 1 slots.
std::string balanced_sum(int n) {
    // n has to be a power of two, since n / 2 drops a remainder: 6 would give only four leaves,
    // and 0 would never end. Halving keeps the tree shallow, 14 levels of sums for 16384 leaves,
    // so the nesting limit is not reached before the jump limit.
    return n == 1 ? "b" : "(" + balanced_sum(n / 2) + " + " + balanced_sum(n / 2) + ")";
}

// 16384 pushes and 16383 additions make 32767 slots, the largest positive 16-bit offset. One more
// "+ b" adds a push and an ADD, 32769 slots in all, and the error points to the "or" at column 2.
TEST(CalcCodegenTest, JumpOffsetsHaveSixteenBits) {
    Compiler compiler;
    // The right operand of "or" is exactly as long as a jump can skip.
    auto f = compiler.build("a or " + balanced_sum(16384));
    ASSERT_TRUE(f);
    // Only the first two slots are disassembled; the jump's operand already shows the length of
    // everything it skips.
    EXPECT_EQ(test::disassemble({f->code[0], f->code[1]}), "PUSHP 0\nJNZ 32767,0\n");
    // Two slots more.
    EXPECT_EQ(compiler.code("a or " + balanced_sum(16384) + " + b"),
              "error 35 the code of a branch is too long for a jump");
    EXPECT_EQ(compiler.last_error.location.first_column, 2);
}

TEST(CalcCodegenTest, FormulasBeyondTheLimitsAreRefused) {
    Compiler compiler;
    // Generation recurses once per nesting level.
    std::string text = "b";
    // Sums group to the left, so each "+ b" puts the first leaf one level deeper. With 3999
    // additions that leaf is the 4000th nested node, which is still accepted; the next addition
    // makes it 4001.
    for (int i = 0; i < 3999; ++i) text += " + b";
    EXPECT_TRUE(compiler.build(text));
    text += " + b";
    EXPECT_EQ(compiler.code(text), "error 1 the formula is nested too deeply");

    // Signatures count parameters in 16 bits.
    PAST ast = compiler.parse_text("b");
    ASSERT_TRUE(ast);
    // The parameters are put straight into the tree's locals, which avoids parsing a huge text. b
    // has position 0 and p1 to p65535 follow, 65536 in all, one more than an unsigned 16-bit count
    // can hold.
    for (int i = 1; i <= 65535; ++i) {
        DOH* name = doh_new_string(("p" + std::to_string(i)).c_str());
        // The generator takes a parameter's position from this entry, so the numbers continue
        // after b without a gap or a repeat.
        doh_set_meta(name, "order", std::to_string(i).c_str());
        doh_setattr(ast->locals, name, name);
        doh_delete(name);
    }
    EXPECT_FALSE(compiler.compile(ast.get(), false));
    EXPECT_EQ(compiler.error(), "1 too many parameters in the formula");
}

} // namespace
} // namespace PXOLAP
