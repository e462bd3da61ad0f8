/*
 * Assembles short calculator programs by hand, runs them on a Calculator and compares the returned
 * double, or its bits, with the expected value. The helpers at the top build a formula, append
 * code through Asm and call execute; formulas with parameters need their arguments bound and
 * stack.top set to the last one before that call. Integers and error codes travel in the same 64
 * bits as doubles, so tests read them through low() or bits(). Later tests supply fact and scope
 * resolvers, call builtins and nest compiled formulas, and several check the engine's state after
 * a stop or an exception.
 */
#include "engine/formula/calculator.h"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>

#include "engine/formula/calc_test_asm.h"

namespace PXOLAP {
namespace {

using test::Asm;
using test::make_formula;
using vorn::PTDirectSmartPtr;

// NaN is unequal even to itself, so a test that expects one has to use std::isnan or bits()
// instead of EXPECT_EQ on the doubles.
const double nan_ = std::numeric_limits<double>::quiet_NaN();
const double inf_ = std::numeric_limits<double>::infinity();

// Gives the representation of a double, which tells apart NaNs with different payloads where ==
// would call them unequal whatever they hold.
uint64_t bits(double x) {
    return std::bit_cast<uint64_t>(x);
}

// Runs a formula without arguments.
double run(CompiledFormula* f) {
    // The engine belongs to calc, so calc has to live until execute returns. The 0 is the current
    // dimension, which a program reads back with PUSHR 0.
    Calculator calc(f);
    return Calculator::execute(calc.engine(), *f, 0);
}

// The signature "v" names a result and no parameters, so nothing has to be bound before the run.
// The depth is the formula's own bound on its stack use; 8 is ample for the short programs here.
double run(const std::function<void(Asm&)>& assemble, int32_t depth = 8) {
    auto f = make_formula("v", depth);
    Asm a(f.get());
    assemble(a);
    return run(f.get());
}

// PUSHC a, PUSHC b, op (with flags in the high half), RET.
double float_op(CalcOp op, double a, double b, int16_t flags = 0) {
    // a is pushed first and so is the left operand: SUB with 1.5 and 2 gives -0.5.
    return run([&](Asm& s) { s.pushc(a).pushc(b).pair(op, 0, flags).op(CalcOp::RET); });
}

// IPUSHC a, IPUSHC b, op, RET: the low half of the result.
int32_t int_op(CalcOp op, int32_t a, int32_t b, int16_t flags = 0) {
    // The run hands back 64 bits typed as a double. For an integer result they are only a
    // container, so r must not be used as a number before low() has taken the integer out.
    double r = run(
        [&](Asm& s) { s.op(CalcOp::IPUSHC, a).op(CalcOp::IPUSHC, b).pair(op, 0, flags).op(CalcOp::RET); });
    return _calc_val_t::from_double(r).low();
}

// DIVI rounds down while MOD truncates, so the two don't pair up: -7 DIVI 2 is floor(-3.5) = -4,
// yet -7 MOD 2 is -1, with the sign of the left operand. The P instructions take the right operand
// as a percentage: 200 ADDP 10 is 200 + 20 = 220, 200 MULP 10 is 20, and 1 DIVP 4 is 100 * 1 / 4 =
// 25.
TEST(CalculatorTest, FloatingPointInstructions) {
    const struct {
        CalcOp op;
        double a, b;
        // For EQ, LT and XOR a flag of 1 inverts the outcome after the NaN rule has been applied:
        // NaN EQ 5 counts as equal and gives 1, and with the flag 0.
        int16_t flags;
        // Compared exactly, without a tolerance. DIV by zero yields infinity and lets the run go
        // on, unlike IDIV, which stops it.
        double result;
    } cases[] = {
        {CalcOp::ADD, 1.5, 2, 0, 3.5},
        {CalcOp::SUB, 1.5, 2, 0, -0.5},
        {CalcOp::MUL, 1.5, 2, 0, 3},
        {CalcOp::DIV, 1, 4, 0, 0.25},
        {CalcOp::DIV, 1, 0, 0, inf_},
        {CalcOp::DIVI, -7, 2, 0, -4},
        {CalcOp::DIVI, 7, 2, 0, 3},
        {CalcOp::MOD, -7, 2, 0, -1},
        {CalcOp::MOD, 7, -2, 0, 1},
        {CalcOp::ADDP, 200, 10, 0, 220},
        {CalcOp::SUBP, 200, 10, 0, 180},
        {CalcOp::MULP, 200, 10, 0, 20},
        {CalcOp::DIVP, 1, 4, 0, 25},
        {CalcOp::POW, 2, 10, 0, 1024},
        // Comparisons and logic; zero means 0 or NaN, unordered counts as
        // equal for EQ and as less for LT.
        {CalcOp::EQ, 5, 5, 0, 1},
        {CalcOp::EQ, 5, 6, 0, 0},
        {CalcOp::EQ, nan_, 5, 0, 1},
        {CalcOp::EQ, nan_, 5, 1, 0},
        {CalcOp::EQ, 5, 6, 1, 1},
        {CalcOp::LT, 1, 2, 0, 1},
        {CalcOp::LT, 2, 2, 0, 0},
        {CalcOp::LT, 2, 2, 1, 1},
        {CalcOp::LT, nan_, 2, 0, 1},
        {CalcOp::LT, 2, nan_, 1, 0},
        {CalcOp::XOR, 0, 3, 0, 1},
        {CalcOp::XOR, 2, 3, 0, 0},
        {CalcOp::XOR, nan_, 0, 0, 0},
        {CalcOp::XOR, nan_, 1, 0, 1},
        {CalcOp::XOR, 2, 3, 1, 1},
        {CalcOp::XOR, 0, 3, 1, 0},
    };
    for (const auto& c : cases) {
        // All rows fail at the same EXPECT_EQ, so the trace is what names the row.
        SCOPED_TRACE(testing::Message() << Calculator::mnemonic(_calc_slot_t::make(c.op)) << " " << c.a << " "
                                        << c.b << " flags " << c.flags);
        EXPECT_EQ(float_op(c.op, c.a, c.b, c.flags), c.result);
    }
}

// An error value is a NaN that carries its code. Arithmetic has to pass it on bit for bit, or a
// formula's result would lose the reason for the failure.
TEST(CalculatorTest, NanOperandsKeepTheirPayload) {
    double error = make_calc_error_value(5);
    // The high half 0x7FF8FFFF makes it a quiet NaN; the low half is the code, here 5.
    EXPECT_EQ(bits(error), 0x7FF8FFFF00000005u);
    for (CalcOp op : {CalcOp::ADD, CalcOp::MUL, CalcOp::DIV, CalcOp::SUB})
        EXPECT_EQ(bits(float_op(op, error, 3)), bits(error));
    // The payload must survive from the right operand too, not just from the left as in the loop.
    EXPECT_EQ(bits(float_op(CalcOp::ADD, 3, error)), bits(error));
    // NEG flips the sign bit only.
    double neg = run([&](Asm& s) { s.pushc(error).op(CalcOp::NEG).op(CalcOp::RET); });
    EXPECT_EQ(bits(neg), bits(error) ^ (uint64_t(1) << 63));
    // NOT follows the same zero rule as XOR: NaN and 0 both count as false and give 1, while -2
    // counts as true and gives 0.
    EXPECT_EQ(run([&](Asm& s) { s.pushc(nan_).op(CalcOp::NOT).op(CalcOp::RET); }), 1);
    EXPECT_EQ(run([&](Asm& s) { s.pushc(0).op(CalcOp::NOT).op(CalcOp::RET); }), 1);
    EXPECT_EQ(run([&](Asm& s) { s.pushc(-2).op(CalcOp::NOT).op(CalcOp::RET); }), 0);
}

// Integer arithmetic wraps at 32 bits: INT_MAX + 1 is INT_MIN, and 65536 * 65536 = 2^32 keeps a
// low half of 0. IDIV truncates toward zero, so -7 / 2 is -3 where DIVI gives -4.
TEST(CalculatorTest, IntegerInstructions) {
    const struct {
        CalcOp op;
        int32_t a, b;
        // Used by the ILT rows, where 1 turns "less" into "not less": 2 and 2 give 0 without it
        // and 1 with it.
        int16_t flags;
        int32_t result;
    } cases[] = {
        {CalcOp::IADD, 2, 3, 0, 5},
        {CalcOp::IADD, INT_MAX, 1, 0, INT_MIN},
        {CalcOp::ISUB, INT_MIN, 1, 0, INT_MAX},
        {CalcOp::IMUL, 65536, 65536, 0, 0},
        {CalcOp::IMUL, -6, 7, 0, -42},
        {CalcOp::IDIV, -7, 2, 0, -3},
        {CalcOp::IMOD, -7, 2, 0, -1},
        {CalcOp::IMOD, 7, -2, 0, 1},
        {CalcOp::ILT, 1, 2, 0, 1},
        {CalcOp::ILT, 2, 2, 0, 0},
        {CalcOp::ILT, -1, 2, 1, 0},
        {CalcOp::ILT, 2, 2, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << Calculator::mnemonic(_calc_slot_t::make(c.op)) << " " << c.a << " " << c.b);
        EXPECT_EQ(int_op(c.op, c.a, c.b, c.flags), c.result);
    }
    // Pushes one integer, applies op and reads the integer result from the low half, as int_op
    // does for two operands.
    auto unary = [](int32_t n, CalcOp op) {
        return _calc_val_t::from_double(run([&](Asm& s) { s.op(CalcOp::IPUSHC, n).op(op).op(CalcOp::RET); }))
            .low();
    };
    EXPECT_EQ(unary(5, CalcOp::INEG), -5);
    // 2147483648 does not fit in 32 bits, so the negation wraps back to INT_MIN.
    EXPECT_EQ(unary(INT_MIN, CalcOp::INEG), INT_MIN);
    // CVTIFLT leaves a genuine double, which is why this result is compared directly and not
    // through low().
    EXPECT_EQ(run([](Asm& s) { s.op(CalcOp::IPUSHC, -9).op(CalcOp::CVTIFLT).op(CalcOp::RET); }), -9.0);

    // Truncation toward zero; what does not fit gives INT_MIN, as the
    // processor's conversion does.
    for (auto [x, n] : {std::pair{3.7, 3},
                        {-3.7, -3},
                        {2147483647.9, INT_MAX},
                        {-2147483648.9, INT_MIN},
                        {2147483648.0, INT_MIN},
                        {nan_, INT_MIN},
                        {-inf_, INT_MIN}}) {
        // Whether a value fits is decided after truncation: 2147483647.9 becomes INT_MAX and is
        // kept, while 2147483648.0 is one too large and gives INT_MIN.
        double r = run([&](Asm& s) { s.pushc(x).op(CalcOp::CVTFLTI).op(CalcOp::RET); });
        EXPECT_EQ(_calc_val_t::from_double(r).low(), n) << x;
    }
    // A converted 0 is zero for a jump, whatever the double was.
    double r = run([](Asm& s) {
        // If the conversion wrote the low half alone, the high half of 0.5 would still make a
        // nonzero double and JNZ would go to PUSHC 10. With a proper zero the code falls through
        // to PUSHC 20, and JMP 2 skips the other branch.
        s.pushc(0.5).op(CalcOp::CVTFLTI).pair(CalcOp::JNZ, 3, 2).pushc(20).op(CalcOp::JMP, 2).pushc(10).op(CalcOp::RET);
    });
    EXPECT_EQ(r, 20.0);
}

TEST(CalculatorTest, IntegerDivisionFaultsStopTheRun) {
    const double general = make_calc_error_value(calc_code_general_error);
    for (CalcOp op : {CalcOp::IDIV, CalcOp::IMOD}) {
        // INT_MIN / -1 would be 2147483648, which int32_t can't hold, so it stops the run just as
        // a zero divisor does. IMOD is expected to stop on the same pair although its remainder
        // would be 0.
        for (auto [a, b] : {std::pair{7, 0}, {0, 0}, {INT_MIN, -1}}) {
            auto f = make_formula();
            // Code after the fault must not run.
            Asm(f.get())
                .op(CalcOp::IPUSHC, 1)
                .op(CalcOp::IPUSHC, a)
                .op(CalcOp::IPUSHC, b)
                .op(op)
                .op(CalcOp::RAISE, 9);
            Calculator calc(f.get());
            // Had the run gone on to RAISE 9, the low half would hold 9 instead of the general
            // error code, so this comparison also shows where the run ended.
            EXPECT_EQ(bits(Calculator::execute(calc.engine(), *f, 0)), bits(general)) << a << " " << b;
            EXPECT_FALSE(calc.engine().running());
            // Three integers were pushed before the fault; a stopped run has to drop them like a
            // finished one.
            EXPECT_EQ(calc.engine().stack.top, -1);
        }
    }
}

// Bit 0 of the JNZ flags selects the test, 0 to jump on nonzero and 1 to jump on zero. Bit 1
// decides whether a taken jump pops the tested value; falling through pops it in either case.
TEST(CalculatorTest, JumpsCountSlotsAfterTheJump) {
    // JNZ d, flags over the value v; then PUSHC 100 (two slots) that the
    // jump skips with d = 2, and RET. Returns the top after the run.
    auto jnz = [](double v, int16_t flags) {
        // The -1 at the bottom is a marker: it comes back only if the jump was taken and the
        // tested value popped.
        return run(
            [&](Asm& s) { s.pushc(-1).pushc(v).pair(CalcOp::JNZ, 2, flags).pushc(100).op(CalcOp::RET); });
    };
    EXPECT_EQ(jnz(2, 0), 2);      // or: jumps and keeps the deciding value
    EXPECT_EQ(jnz(0, 0), 100);    // falls through and pops
    EXPECT_EQ(jnz(nan_, 0), 100); // NaN counts as zero
    EXPECT_EQ(jnz(0, 1), 0);      // and: jumps on zero, keeps it
    EXPECT_EQ(jnz(5, 1), 100);
    EXPECT_EQ(jnz(2, 2), -1); // if: pops on the jump as well
    EXPECT_EQ(jnz(0, 3), -1);
    EXPECT_EQ(jnz(0, 2), 100);

    // JNZ 3,3 / PUSHC 20 / JMP 2 / PUSHC 10 / RET: "if c then 10 else 20".
    auto choose = [](double c) {
        return run([&](Asm& s) {
            // Distances are in slots, and PUSHC takes two. JNZ 3 passes PUSHC 20 and JMP, 2 + 1
            // slots, and lands on PUSHC 10; JMP 2 passes PUSHC 10 and lands on RET.
            s.pushc(c).pair(CalcOp::JNZ, 3, 2).pushc(20).op(CalcOp::JMP, 2).pushc(10).op(CalcOp::RET);
        });
    };
    EXPECT_EQ(choose(1), 10);
    EXPECT_EQ(choose(0), 20);
}

// RAISE ends the run with an error value built from its operand. Neither the 1 and 2 already
// pushed nor the ADD that follows may show in the result.
TEST(CalculatorTest, RaiseReplacesTheStack) {
    auto raise = [](int32_t code) {
        return run(
            [&](Asm& s) { s.pushc(1).pushc(2).op(CalcOp::RAISE, code).op(CalcOp::ADD).op(CalcOp::RET); });
    };
    EXPECT_EQ(bits(raise(5)), 0x7FF8FFFF00000005u);
    // The largest code fills the low half up to its sign bit and leaves the high half unchanged.
    EXPECT_EQ(bits(raise(INT_MAX)), 0x7FF8FFFF7FFFFFFFu);
    // A negative code gives infinity, not a NaN with a payload. Infinity equals itself, so a plain
    // comparison will do.
    EXPECT_EQ(raise(-1), inf_);
}

TEST(CalculatorTest, BadOpcodeThrowsAndResetsTheEngine) {
    // 0xFFFFFFFF is -1 as a signed number and would slip past an upper bound checked on a signed
    // value.
    for (uint32_t opcode : {40u, 41u, 0xFFFFFFFFu}) {
        auto f = make_formula();
        Asm(f.get()).pushc(1);
        // The slot is appended directly because the number need not be a CalcOp. Each Asm made on
        // f adds to the same code, so the bad slot ends up between PUSHC and RET.
        f->code.push_back({opcode, 0});
        Asm(f.get()).op(CalcOp::RET);
        Calculator calc(f.get());
        // The exception is caught by hand, not with EXPECT_THROW, because its code and message are
        // checked as well.
        try {
            Calculator::execute(calc.engine(), *f, 0);
            ADD_FAILURE() << "no error";
        } catch (const bad_operation& e) {
            EXPECT_EQ(e.code, 0x100002u);
            EXPECT_EQ(std::string(e.what()),
                      "Internal error: bad calculator opcode '" + std::to_string(opcode) + "'");
        }
        EXPECT_FALSE(calc.engine().running());
        // The frame index must return to -1 when an exception cuts a run short, or the next run
        // would start as if it were inside a call.
        EXPECT_EQ(calc.engine().frame, -1);

        // The calculator stays usable: the next run resets the stack.
        f->code.clear();
        Asm(f.get()).pushc(4).op(CalcOp::RET);
        // execute expects top to be the index of the last argument, so a formula without
        // parameters has to start from -1.
        calc.engine().stack.top = -1;
        EXPECT_EQ(Calculator::execute(calc.engine(), *f, 0), 4);
    }
    // A register other than 0 and 1 is as bad as an unknown opcode.
    auto f = make_formula();
    Asm(f.get()).reg(CalcOp::PUSHR, 2).op(CalcOp::RET);
    EXPECT_THROW(run(f.get()), bad_operation);
}

TEST(CalculatorTest, StackIsSizedFromTheFormulaAndChecked) {
    // No parameters: depth + 1 slots (the frame record) are enough.
    auto f = make_formula("v", 1);
    Asm(f.get()).pushc(3).op(CalcOp::RET);
    Calculator calc(f.get());
    // A depth of 1 plus the frame record makes 2 slots.
    EXPECT_EQ(calc.engine().stack.size(), 2);
    EXPECT_EQ(Calculator::execute(calc.engine(), *f, 0), 3);

    // A depth bound that is too small fails instead of writing past the stack.
    auto g = make_formula("v", 1);
    // The frame record takes one of the two slots and the first PUSHC the other, so the second
    // PUSHC has no room left.
    Asm(g.get()).pushc(1).pushc(2).op(CalcOp::ADD).op(CalcOp::RET);
    Calculator small(g.get());
    EXPECT_THROW(Calculator::execute(small.engine(), *g, 0), bad_operation);
    EXPECT_FALSE(small.engine().running());

    auto two = make_formula("vvv", 3);
    // Two parameters, a depth of 3 and the frame record: 2 + 3 + 1 = 6. The first letter of the
    // signature is the result and takes no slot.
    EXPECT_EQ(Calculator(two.get()).engine().stack.size(), 6);
}

// Checks what the instruction set says about itself. The effects are net: ADD reads two values and
// leaves one, which is listed as a single pop.
TEST(CalculatorTest, InstructionTable) {
    const struct {
        CalcOp op;
        uint32_t length;
        // The arguments of CALL and EXTCALL and the conditional pop of JNZ are not in these
        // figures, so code that adds up stack depth has to account for them itself.
        int32_t pushes, pops;
    } rows[] = {
        {CalcOp::NOP, 1, 0, 0},     {CalcOp::PUSHP, 1, 1, 0},   {CalcOp::PUSHC, 2, 1, 0},
        {CalcOp::POPR, 1, 0, 1},    {CalcOp::ADD, 1, 0, 1},     {CalcOp::CALL, 2, 1, 0},
        {CalcOp::EXTCALL, 2, 1, 0}, {CalcOp::RET, 1, 0, 0},     {CalcOp::JNZ, 1, 0, 0},
        {CalcOp::JMP, 1, 0, 0},     {CalcOp::IPUSHC, 1, 1, 0},  {CalcOp::ILT, 1, 0, 1},
        {CalcOp::DEREF, 1, 0, 0},   {CalcOp::UNKNOWN, 1, 0, 0},
    };
    for (const auto& r : rows) {
        // The operand 12345 is arbitrary: length and effect must depend on the opcode alone.
        _calc_slot_t s = _calc_slot_t::make(r.op, 12345);
        SCOPED_TRACE(Calculator::mnemonic(s));
        EXPECT_EQ(Calculator::instruction_length(s), r.length);
        EXPECT_EQ(Calculator::stack_effect(s).pushes, r.pushes);
        EXPECT_EQ(Calculator::stack_effect(s).pops, r.pops);
    }
    // A number outside the instruction set still gets a name, so printing bad code does not fail
    // where running it would.
    EXPECT_STREQ(Calculator::mnemonic(_calc_slot_t{77, 0}), "UNKNOWN");

    // Slot layout: the operand halves and the register byte, little-endian.
    _calc_slot_t jnz = _calc_slot_t::make_pair(CalcOp::JNZ, -2, 3);
    // From the low end: opcode 0x1B in 32 bits, then -2 as 0xFFFE in 16 bits, then the flags 3 in
    // the top 16.
    EXPECT_EQ(std::bit_cast<uint64_t>(jnz), 0x0003FFFE0000001Bu);
    EXPECT_EQ(jnz.value16(), -2);
    EXPECT_EQ(jnz.flags16(), 3);
    // The register byte is read as signed, otherwise -1 would come back as 255.
    EXPECT_EQ(_calc_slot_t::make_register(CalcOp::SWAP, -1).reg(), -1);
}

// A calculator whose fact references are the numbers 10 * n and whose scopes
// are n + 100; fact -1 stops the run with code 77.
class ResolvingCalculator : public Calculator {
public:
    using Calculator::Calculator;
    int32_t resolve_scope(int32_t d) override { return d + 100; }
    double resolve_value(int32_t n) override {
        // Copies the position register at the moment of resolution, since PUSHPVAL clears it
        // afterwards and a test could not see it after the run.
        position_seen = engine_.reg[1];
        if (n == -1) stop_with_code(engine_, 77);
        return 10.0 * n;
    }
    // Overwritten by each resolution, so after a run it shows the state at the last one.
    _calc_val_t position_seen;
};

TEST(CalculatorTest, ArgumentsAreBoundByParameterType) {
    // After the result letter come four parameters: a fact reference V, a number v, a scope S and
    // an integer i. PUSHP 1 returns the second.
    auto f = make_formula("vVvSi", 2);
    Asm(f.get()).op(CalcOp::PUSHP, 1).op(CalcOp::RET);
    ResolvingCalculator calc(f.get());
    calc.bind_argument(0, 4, 'V');
    // A fact given for a v parameter is resolved while binding, 10 * 4 = 40, whereas the V
    // parameter above keeps the bare number 4.
    calc.bind_argument(1, 4, 'V');
    calc.bind_argument(2, -3, 'S');
    // For an i parameter the fact is resolved as well and then stored as an integer: 10 * 7 = 70.
    calc.bind_argument(3, 7, 'V');
    // Arguments occupy the bottom of the stack, argument i in slot i.
    const auto& slots = calc.engine().stack.slots;
    EXPECT_EQ(slots[0].low(), 4);
    EXPECT_EQ(slots[1].as_double(), 40);
    EXPECT_EQ(slots[2].low(), -3);
    EXPECT_EQ(slots[3].low(), 70);

    auto expect_calc_error = [&](int32_t index, char kind, int32_t number, const char* text) {
        try {
            calc.bind_argument(index, 1, kind);
            ADD_FAILURE() << "no error";
        } catch (const calc_error& e) {
            EXPECT_EQ(e.number, number);
            EXPECT_STREQ(e.what(), text);
        }
    };
    // With four parameters the valid indexes are 0 to 3, so 4 is the first one past the end.
    expect_calc_error(4, 'V', 65, "parameter number is out of range");
    expect_calc_error(-1, 'V', 65, "parameter number is out of range");
    // Scopes and facts don't convert into each other, in either direction.
    expect_calc_error(0, 'S', 66, "argument type doesn't match formula parameter type");
    expect_calc_error(2, 'V', 66, "argument type doesn't match formula parameter type");
    expect_calc_error(0, 'v', 66, "invalid argument type");

    // Four arguments are bound, so the last one is in slot 3.
    calc.engine().stack.top = 3;
    EXPECT_EQ(Calculator::execute(calc.engine(), *f, 0), 40);
}

TEST(CalculatorTest, BaseCalculatorResolvesNothing) {
    auto f = make_formula("vV", 2);
    Asm(f.get()).op(CalcOp::PUSHPVAL, 0).op(CalcOp::RET);
    Calculator calc(f.get());
    try {
        // Binding a fact to a V parameter only stores its number, so the error does not come until
        // PUSHPVAL asks for the value.
        calc.bind_argument(0, 1, 'V');
        calc.engine().stack.top = 0;
        Calculator::execute(calc.engine(), *f, 0);
        ADD_FAILURE() << "no error";
    } catch (const calc_error& e) {
        EXPECT_EQ(e.number, 67);
        EXPECT_STREQ(e.what(), "value references are not supported");
    }
    EXPECT_FALSE(calc.engine().running());
    EXPECT_THROW(calc.resolve_scope(0), calc_error);
}

TEST(CalculatorTest, ReferencesRegistersAndScopes) {
    // fact[2] at dimension 5: the subscript and at-operator sequences.
    auto f = make_formula("vV", 6);
    Asm(f.get())
        .op(CalcOp::IPUSHC, 5)
        .reg(CalcOp::SWAP, 0) // register 0 = 5, the old dimension on the stack
        .op(CalcOp::PUSHP, 0)
        .op(CalcOp::IPUSHC, 2)
        .reg(CalcOp::POPR, 1) // position register = 2, set
        .pair(CalcOp::DEREF, 'v', 0)
        .reg(CalcOp::SWAP, calc_swap_stack)
        .reg(CalcOp::POPR, 0) // the old dimension comes back
        .reg(CalcOp::PUSHR, 0)
        .pair(CalcOp::DEREF, 'S', 0)
        .op(CalcOp::CVTIFLT)
        .op(CalcOp::ADD)
        .op(CalcOp::RET);
    ResolvingCalculator calc(f.get());
    calc.bind_argument(0, 3, 'V');
    // One argument is bound, in slot 0.
    calc.engine().stack.top = 0;
    // 30 (fact 3) + (-1 + 100) from the current dimension -1.
    EXPECT_EQ(Calculator::execute(calc.engine(), *f, -1), 129);
    EXPECT_EQ(calc.position_seen.low(), 2);
    // A nonzero high half marks the position as set. Without it position 0 would look the same as
    // an empty register, whose bits are all 0.
    EXPECT_NE(calc.position_seen.high(), 0);

    // PUSHPVAL clears the position register after reading.
    auto g = make_formula("vVV", 4);
    Asm(g.get())
        .op(CalcOp::IPUSHC, 9)
        .reg(CalcOp::POPR, 1)
        .op(CalcOp::PUSHPVAL, 0)
        .op(CalcOp::PUSHPVAL, 1)
        .op(CalcOp::ADD)
        .op(CalcOp::RET);
    ResolvingCalculator calc2(g.get());
    calc2.bind_argument(0, 1, 'V');
    calc2.bind_argument(1, 2, 'V');
    calc2.engine().stack.top = 1;
    EXPECT_EQ(Calculator::execute(calc2.engine(), *g, 0), 30);
    // The first PUSHPVAL runs with position 9 and the second with an empty register; position_seen
    // holds the second.
    EXPECT_EQ(calc2.position_seen.bits, 0u);

    // A resolution that stops the run ends it with its code.
    calc2.bind_argument(1, -1, 'V');
    // The previous run left top at -1, so it must be set again before each run with arguments.
    calc2.engine().stack.top = 1;
    EXPECT_EQ(bits(Calculator::execute(calc2.engine(), *g, 0)), bits(make_calc_error_value(77)));
    EXPECT_EQ(calc2.engine().stack.top, -1);
}

// Calls a builtin by name with the given arguments through EXTCALL.
double call_builtin(const char* name, std::initializer_list<double> args) {
    CalcCallable* fn = Calculator::builtin_context()->find_function(name);
    // ASSERT_NE can't be used here: it returns without a value, and this function returns a
    // double.
    EXPECT_NE(fn, nullptr) << name;
    auto f = make_formula("v", int32_t(args.size()) + 1);
    Asm a(f.get());
    // Everything is pushed as a double, so a builtin that takes an integer, such as round with its
    // k, needs a program of its own.
    for (double x : args) a.pushc(x);
    a.extcall(fn, int32_t(args.size())).op(CalcOp::RET);
    return run(f.get());
}

// max passes over a NaN, but min of 2 and NaN is NaN. round takes halves away from zero, -2.5 to
// -3; 0.49999999999999994 must give 0, although adding 0.5 to it in double arithmetic already
// yields 1.
TEST(CalculatorTest, BuiltinFunctions) {
    const struct {
        const char* name;
        std::initializer_list<double> args;
        double result;
    } cases[] = {
        {"abs", {-2.5}, 2.5},        {"ceil", {-2.5}, -2},
        {"floor", {-2.5}, -3},       {"max", {1, 7, 3}, 7},
        {"max", {1, nan_, 3}, 3},    {"max", {nan_, 1}, 1},
        {"min", {4, -1, 3, -1}, -1}, {"min", {2, nan_}, nan_},
        {"sign", {-3}, -1},          {"sign", {0.01}, 1},
        {"sign", {nan_}, 0},         {"sqrt", {6.25}, 2.5},
        {"round", {2.5}, 3},         {"round", {-2.5}, -3},
        {"round", {2.4999}, 2},      {"round", {0.49999999999999994}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.name << " of " << c.args.size() << " arguments, first " << *c.args.begin());
        double r = call_builtin(c.name, c.args);
        if (std::isnan(c.result))
            EXPECT_TRUE(std::isnan(r)) << r;
        else
            EXPECT_EQ(r, c.result);
    }
    // round's k is an integer argument.
    auto round = [](double x, int32_t k) {
        return run([&](Asm& s) {
            s.pushc(x)
                .op(CalcOp::IPUSHC, k)
                .extcall(Calculator::builtin_context()->find_function("round"), 2)
                .op(CalcOp::RET);
        });
    };
    // k counts decimal places and a negative k goes left of the point: 1234.5 / 100 = 12.345
    // rounds to 12, giving 1200. Likewise -1250 becomes -12.5, then -13, then -1300.
    EXPECT_EQ(round(1234.5, -2), 1200);
    EXPECT_EQ(round(0.125, 2), 0.13);
    EXPECT_EQ(round(-1250, -2), -1300);
    EXPECT_EQ(round(7.5, 0), 8);
    EXPECT_EQ(round(-0.0051, 3), -0.005);
    EXPECT_TRUE(std::isnan(round(7.5, 400)));     // 7.5 * inf / inf
    EXPECT_TRUE(std::isnan(round(7.5, INT_MIN))); // finishes at once although |k| is huge

    // Ties keep the earlier argument; the sign of zero tells which.
    EXPECT_FALSE(std::signbit(call_builtin("min", {0.0, -0.0})));
    EXPECT_TRUE(std::signbit(call_builtin("max", {-0.0, 0.0})));
    EXPECT_FALSE(std::signbit(call_builtin("sign", {-0.0})));

    EXPECT_EQ(bits(call_builtin("sqrt", {-1})), bits(make_calc_error_value(2000000102)));
    // sqrt refuses infinity with the same code as a negative number instead of returning infinity.
    EXPECT_EQ(bits(call_builtin("sqrt", {inf_})), bits(make_calc_error_value(2000000102)));
}

TEST(CalculatorTest, BuiltinContext) {
    CalcContext* c = Calculator::builtin_context();
    EXPECT_EQ(Calculator::builtin_context(), c);
    double pi = 0;
    EXPECT_TRUE(c->find_constant("pi", &pi));
    // Formulas see this shortened value, not the nearest double to pi, and results that use it
    // depend on that.
    EXPECT_EQ(pi, 3.1415926);

    const struct {
        const char* name;
        const char* signature;
        // The limits don't follow from the signature's length: max lists four parameters but takes
        // 2 to 65535 arguments, and round lists three but takes 1 or 2.
        int min, max;
    } rows[] = {{"abs", "vv", 1, 1},        {"ceil", "vv", 1, 1},       {"floor", "vv", 1, 1},
                {"max", "vvvvv", 2, 65535}, {"min", "vvvvv", 2, 65535}, {"sign", "vv", 1, 1},
                {"sqrt", "vv", 1, 1},       {"round", "vvii", 1, 2}};
    const CalcBuiltinFunction* expected_next = nullptr;
    // Walked backwards because each function's next must be the one in the following row: round
    // ends the chain with null, sqrt points to round, and so on up to abs.
    for (auto it = std::rbegin(rows); it != std::rend(rows); ++it) {
        auto* f = dynamic_cast<CalcBuiltinFunction*>(c->find_function(it->name));
        // ASSERT leaves the test here, since the lines below dereference f.
        ASSERT_NE(f, nullptr) << it->name;
        EXPECT_STREQ(f->name, it->name);
        EXPECT_STREQ(f->signature(), it->signature);
        EXPECT_EQ(f->min_args(), it->min);
        EXPECT_EQ(f->max_args(), it->max);
        EXPECT_EQ(f->next, expected_next) << it->name;
        expected_next = f;
    }
}

// f(x, y) = x * y defined in a context, and f(2, 3) + pi compiled against it.
TEST(CalculatorTest, CompiledFormulasCallEachOther) {
    PTDirectSmartPtr<CalcContext> context(new CalcContext);
    auto f = make_formula("vvv", 2);
    f->lambda_name = "f";
    f->parameter_names = {"x", "y"};
    f->context_serial = context->serial();
    Asm(f.get()).op(CalcOp::PUSHP, 0).op(CalcOp::PUSHP, 1).op(CalcOp::MUL).op(CalcOp::RET);
    context->insert_lambda(nullptr, f.get());

    auto* callee = dynamic_cast<CompiledFormula*>(context->find_function("f"));
    // The context hands back the very formula that was inserted, not a copy.
    ASSERT_EQ(callee, f.get());
    double pi = 0;
    ASSERT_TRUE(Calculator::builtin_context()->find_constant("pi", &pi));
    // Depth: two arguments, the frame record, the callee's two, then pi.
    auto g = make_formula("v", 2 + 1 + callee->max_stack_depth);
    Asm(g.get()).pushc(2).pushc(3).call(callee, 2).pushc(pi).op(CalcOp::ADD).op(CalcOp::RET);
    // Constants are printed with 17 significant digits, enough to read back the same double.
    EXPECT_EQ(test::disassemble(g->code), "PUSHC 2\nPUSHC 3\nCALL 2 f\nPUSHC 3.1415926000000001\nADD\nRET\n");

    Calculator calc(g.get());
    EXPECT_EQ(Calculator::execute(calc.engine(), *g, 0), 9.1415926);
    EXPECT_EQ(calc.engine().stack.top, -1);
    EXPECT_EQ(calc.engine().frame, -1);
    // Runs again from a clean state.
    EXPECT_EQ(Calculator::execute(calc.engine(), *g, 0), 9.1415926);

    // A callee that raises stops the caller as well.
    auto h = make_formula("v", 1);
    h->lambda_name = "h";
    Asm(h.get()).op(CalcOp::RAISE, 12).op(CalcOp::RET);
    // A depth of 3 covers the pushed 1, the frame record and the one slot h asks for.
    auto k = make_formula("v", 3);
    Asm(k.get()).pushc(1).call(h.get(), 0).op(CalcOp::ADD).op(CalcOp::RET);
    EXPECT_EQ(bits(run(k.get())), bits(make_calc_error_value(12)));
}

// A native function that runs a compiled formula on the calling engine.
class Trampoline : public CalcFunction {
public:
    explicit Trampoline(CompiledFormula* target) : target_(target) {}
    // The arguments already lie on the engine's stack, so the target reads them as its own
    // parameters without any copying here.
    _calc_val_t call(CalcEngine& engine) override { return target_->call(engine); }

private:
    // Holds a reference, so the formula lives at least as long as the function that runs it.
    PTDirectSmartPtr<CompiledFormula> target_;
};

TEST(CalculatorTest, CompiledFormulaCalledFromNativeCodeReturnsToTheCaller) {
    auto square = make_formula("vv", 2);
    square->lambda_name = "square";
    Asm(square.get())
        .op(CalcOp::PUSHP, 0)
        .op(CalcOp::PUSHP, 0)
        .op(CalcOp::MUL)
        .reg(CalcOp::PUSHR, 0)
        .op(CalcOp::CVTIFLT)
        .op(CalcOp::ADD)
        .op(CalcOp::RET);
    PTDirectSmartPtr<CalcCallable> trampoline(new Trampoline(square.get()));
    trampoline->set_signature("vv");

    // 1 + square(3) + current dimension, run at dimension 4; square sees 0.
    auto g = make_formula("v", 8);
    Asm(g.get())
        .pushc(1)
        .pushc(3)
        .extcall(trampoline.get(), 1)
        .op(CalcOp::ADD)
        .reg(CalcOp::PUSHR, 0)
        .op(CalcOp::CVTIFLT)
        .op(CalcOp::ADD)
        .op(CalcOp::RET);
    Calculator calc(g.get());
    // 1 + (3 * 3 + 0) + 4 = 14. The outer run must get its dimension 4 back once the nested run,
    // which starts at 0, has returned.
    EXPECT_EQ(Calculator::execute(calc.engine(), *g, 4), 14);
    EXPECT_EQ(calc.engine().stack.top, -1);

    // A stop inside the nested run ends the outer run too.
    auto stop = make_formula("vv", 1);
    Asm(stop.get()).op(CalcOp::RAISE, 3).op(CalcOp::RET);
    PTDirectSmartPtr<CalcCallable> stopper(new Trampoline(stop.get()));
    stopper->set_signature("vv");
    auto outer = make_formula("v", 8);
    Asm(outer.get()).pushc(1).pushc(3).extcall(stopper.get(), 1).op(CalcOp::ADD).op(CalcOp::RET);
    // Code 3 has to come out unchanged: the ADD after EXTCALL must not run on whatever the stopped
    // call returned.
    EXPECT_EQ(bits(run(outer.get())), bits(make_calc_error_value(3)));
}

} // namespace
} // namespace PXOLAP
