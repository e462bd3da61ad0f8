/*
 * Runs compiled formulas on a slot stack and supplies the built-in functions and constants.
 * execute pushes a frame record over the arguments; run_code then looks up each opcode in
 * instruction_table and calls its handler, which moves the stack and the instruction index itself.
 * The loop ends when the code pointer becomes null, either because RET loads the null return code
 * of that record or because stop_with_code was called. Handlers that call the owner or a native
 * callee test running() afterwards, since such a call can stop the run and reset the stack.
 */
#include "engine/formula/calculator.h"

#include <algorithm>
#include <cerrno>
#include <cfenv>
#include <climits>
#include <cmath>
#include <exception>
#include <limits>

#include "common/format.h"

namespace PXOLAP {

namespace {

using Handler = void (*)(CalcEngine&, const _calc_slot_t&);

struct InstructionRow {
    Handler handler;
    const char* mnemonic;
    int32_t extra_slots;
    // Low 16 bits: slots pushed, high 16 bits: slots popped; a half of 0x7F00
    // or more has 0x7F00 taken off.
    uint32_t stack_effect;
};

[[noreturn]] void throw_bad_opcode(const _calc_slot_t& s) {
    throw bad_operation(vorn::format_to_string("Internal error: bad calculator opcode '%u'", s.opcode));
}

[[noreturn]] void throw_stack_overflow() {
    throw bad_operation("Internal error: calculator stack overflow");
}

_calc_val_t& slot_at(CalcEngine& e, int32_t i) {
    return e.stack.slots[size_t(i)];
}
_calc_val_t& top(CalcEngine& e) {
    return slot_at(e, e.stack.top);
}

// Pushes are checked: a formula run on a stack sized for another one must
// fail, not write past the stack.
void push(CalcEngine& e, _calc_val_t v) {
    // The check precedes the increment, so a failed push leaves the stack as it was. With 4 slots,
    // a push at top 2 fills slot 3 and one at top 3 throws.
    if (e.stack.top + 1 >= e.stack.size()) throw_stack_overflow();
    slot_at(e, ++e.stack.top) = v;
}

_calc_val_t pop(CalcEngine& e) {
    return slot_at(e, e.stack.top--);
}

// A frame below the stack base would let RET write below it.
void set_frame(CalcEngine& e, int32_t frame) {
    if (frame < 0) throw bad_operation("Internal error: calculator stack underflow");
    e.frame = frame;
}

_calc_val_t& reg(CalcEngine& e, const _calc_slot_t& s) {
    int8_t r = s.reg();
    if (r != 0 && r != 1) throw_bad_opcode(s);
    return e.reg[r];
}

// NaN counts as false, so a coded error value does not take a plain JNZ, and NOT turns it into
// 1.0. An infinity counts as true.
bool is_zero(double x) {
    return x == 0.0 || std::isnan(x);
}
double truth(bool t) {
    return t ? 1.0 : 0.0;
}

// The processor's conversion: out of range and NaN give INT_MIN.
int32_t truncate_to_int(double x) {
    // NaN makes both comparisons false and so lands in the INT_MIN branch; casting it would be
    // undefined. 2147483647.9 still passes and gives 2147483647.
    if (!(x > -2147483649.0 && x < 2147483648.0)) return INT_MIN;
    return int32_t(x);
}

// The right operand is on top and the left one below it, where the result replaces it: pushing 7,
// then 3, then SUB leaves 4.
template <class F> void binary_float(CalcEngine& e, F f) {
    double b = pop(e).as_double();
    _calc_val_t& a = top(e);
    a.set_double(f(a.as_double(), b));
    ++e.ip;
}

template <class F> void binary_int(CalcEngine& e, F f) {
    uint32_t b = uint32_t(pop(e).low());
    _calc_val_t& a = top(e);
    a.set_low(int32_t(f(uint32_t(a.low()), b)));
    ++e.ip;
}

// Bit 0 of the flags inverts the outcome, so LT with the bit set means "not less". EQ and LT hold
// for unordered operands before the inversion: with a NaN, plain LT gives 1.0 and inverted LT 0.0.
template <class F> void compare_float(CalcEngine& e, const _calc_slot_t& s, F f) {
    double b = pop(e).as_double();
    _calc_val_t& a = top(e);
    a.set_double(truth(f(a.as_double(), b) != bool(s.flags16() & 1)));
    ++e.ip;
}

// Division by 0 and INT_MIN / -1 would trap; they end the run instead.
bool integer_division_faults(CalcEngine& e) {
    int32_t b = top(e).low();
    int32_t a = slot_at(e, e.stack.top - 1).low();
    if (b == 0 || (a == INT_MIN && b == -1)) {
        Calculator::stop_with_code(e, calc_code_general_error);
        return true;
    }
    return false;
}

void op_nop(CalcEngine& e, const _calc_slot_t&) {
    ++e.ip;
}

void op_pushp(CalcEngine& e, const _calc_slot_t& s) {
    push(e, slot_at(e, e.frame + s.operand));
    ++e.ip;
}

void op_pushpval(CalcEngine& e, const _calc_slot_t& s) {
    double v = e.owner->resolve_value(slot_at(e, e.frame + s.operand).low());
    // resolve_value may have stopped the run; a push now would bury the error value that run_code
    // is about to pop.
    if (!e.running()) return;
    push(e, _calc_val_t::from_double(v));
    // A position set by POPR 1 holds for one lookup; clearing the register removes the set mark
    // before the next one.
    e.reg[1] = {};
    ++e.ip;
}

void op_pushc(CalcEngine& e, const _calc_slot_t&) {
    push(e, _calc_val_t::from_double(e.code[e.ip + 1].as_double()));
    e.ip += 2;
}

void op_swap(CalcEngine& e, const _calc_slot_t& s) {
    if (s.reg() == calc_swap_stack)
        std::swap(top(e), slot_at(e, e.stack.top - 1));
    else
        std::swap(top(e), reg(e, s));
    ++e.ip;
}

void op_pushr(CalcEngine& e, const _calc_slot_t& s) {
    push(e, _calc_val_t::from_int(reg(e, s).low()));
    ++e.ip;
}

void op_popr(CalcEngine& e, const _calc_slot_t& s) {
    _calc_val_t& r = reg(e, s);
    r = pop(e);
    // Marks the register as set even if the popped slot has a zero high half. Position 0 would
    // otherwise look the same as a cleared register.
    if (r.high() == 0) r.set_high(1);
    ++e.ip;
}

void op_neg(CalcEngine& e, const _calc_slot_t&) {
    top(e).bits ^= uint64_t(1) << 63;
    ++e.ip;
}

void op_add(CalcEngine& e, const _calc_slot_t&) {
    binary_float(e, [](double a, double b) { return a + b; });
}
void op_sub(CalcEngine& e, const _calc_slot_t&) {
    binary_float(e, [](double a, double b) { return a - b; });
}
void op_mul(CalcEngine& e, const _calc_slot_t&) {
    binary_float(e, [](double a, double b) { return a * b; });
}
void op_div(CalcEngine& e, const _calc_slot_t&) {
    binary_float(e, [](double a, double b) { return a / b; });
}
// Rounds toward minus infinity: -7 and 2 give -3.5 and then -4, where IDIV truncates to -3.
void op_divi(CalcEngine& e, const _calc_slot_t&) {
    binary_float(e, [](double a, double b) {
        double q = a / b;
        return std::floor(q);
    });
}
// fmod gives the result the sign of the dividend: -7 and 2 leave -1.
void op_mod(CalcEngine& e, const _calc_slot_t&) {
    binary_float(e, [](double a, double b) { return std::fmod(a, b); });
}
// The percentage forms round once, at the end, as where they were first
// computed; in double steps 10 % on 200 would give 220.00000000000003.
void op_addp(CalcEngine& e, const _calc_slot_t&) {
    binary_float(e, [](double a, double b) { return double(((long double)b * 0.01 + 1) * a); });
}
void op_subp(CalcEngine& e, const _calc_slot_t&) {
    binary_float(e, [](double a, double b) { return double((1 - (long double)b * 0.01) * a); });
}
void op_mulp(CalcEngine& e, const _calc_slot_t&) {
    binary_float(e, [](double a, double b) { return double((long double)b * 0.01 * a); });
}
void op_divp(CalcEngine& e, const _calc_slot_t&) {
    binary_float(e, [](double a, double b) {
        double q = a / b;
        return q * 100;
    });
}
void op_pow(CalcEngine& e, const _calc_slot_t&) {
    binary_float(e, [](double a, double b) { return std::pow(a, b); });
}

// The record goes on top of the arguments and the frame is counted back from it: with two
// arguments in slots 5 and 6, the record takes 7 and the frame is 7 - 2 = 5. The return index is
// ip + 2 because the callee pointer follows the opcode.
void op_call(CalcEngine& e, const _calc_slot_t& s) {
    const auto* callee = e.code[e.ip + 1].as_pointer<const CompiledFormula>();
    _calc_val_t record = _calc_val_t::from_int(int32_t(e.ip + 2));
    record.set_high(e.frame);
    push(e, record);
    e.return_code[size_t(e.stack.top)] = e.code;
    set_frame(e, e.stack.top - s.operand);
    e.code = callee->code.data();
    e.ip = 0;
}

// With arguments in slots 5 and 6, the record in 7 and the value in 8, the result ends in 5 as the
// new top. Without arguments the frame slot is the record's own slot, so the record is copied
// before the result is written.
void op_ret(CalcEngine& e, const _calc_slot_t&) {
    _calc_val_t v = pop(e);
    _calc_val_t record = top(e);
    const _calc_slot_t* return_code = e.return_code[size_t(e.stack.top)];
    slot_at(e, e.frame) = v;
    e.stack.top = e.frame;
    e.frame = record.high();
    e.code = return_code;
    e.ip = uint32_t(record.low());
}

// Native calls push no record; the old frame waits in a local variable. Two arguments in slots 5
// and 6 give first = 5, and no arguments at top 6 give first = 7.
void op_extcall(CalcEngine& e, const _calc_slot_t& s) {
    auto* callee = e.code[e.ip + 1].as_pointer<CalcCallable>();
    int32_t saved_frame = e.frame;
    int32_t first = e.stack.top - s.operand + 1;
    // With no arguments the result is a push.
    if (first >= e.stack.size()) throw_stack_overflow();
    set_frame(e, first);
    _calc_val_t v = callee->call(e);
    // The callee may have stopped the run, directly or through a nested execute. Its return value
    // is then dropped, as the error value is already in slot 0.
    if (!e.running()) return;
    e.frame = saved_frame;
    slot_at(e, first) = v;
    e.stack.top = first;
    e.ip += 2;
}

void op_xor(CalcEngine& e, const _calc_slot_t& s) {
    compare_float(e, s, [](double a, double b) { return is_zero(a) != is_zero(b); });
}
void op_eq(CalcEngine& e, const _calc_slot_t& s) {
    compare_float(e, s, [](double a, double b) { return a == b || std::isunordered(a, b); });
}
void op_lt(CalcEngine& e, const _calc_slot_t& s) {
    compare_float(e, s, [](double a, double b) { return a < b || std::isunordered(a, b); });
}

void op_not(CalcEngine& e, const _calc_slot_t&) {
    top(e).set_double(truth(is_zero(top(e).as_double())));
    ++e.ip;
}

// The distance counts slots from the next instruction: 0 falls through, and -3 at index 10 goes to
// 8. Unsigned wraparound makes the backward step work.
void op_jmp(CalcEngine& e, const _calc_slot_t& s) {
    e.ip += uint32_t(s.operand) + 1;
}

// Without the invert flag a non-zero value jumps. Falling through always pops the tested value;
// jumping keeps it unless calc_jnz_pop is set, so a short-circuit "or" can use the tested value as
// its result.
void op_jnz(CalcEngine& e, const _calc_slot_t& s) {
    bool t = is_zero(top(e).as_double()) != bool(s.flags16() & calc_jnz_invert);
    if (t) {
        --e.stack.top;
        ++e.ip;
        return;
    }
    if (s.flags16() & calc_jnz_pop) --e.stack.top;
    e.ip += uint32_t(int32_t(s.value16())) + 1;
}

void op_ipushc(CalcEngine& e, const _calc_slot_t& s) {
    push(e, _calc_val_t::from_int(s.operand));
    ++e.ip;
}

void op_ineg(CalcEngine& e, const _calc_slot_t&) {
    top(e).set_low(int32_t(0u - uint32_t(top(e).low())));
    ++e.ip;
}

void op_iadd(CalcEngine& e, const _calc_slot_t&) {
    binary_int(e, [](uint32_t a, uint32_t b) { return a + b; });
}
void op_isub(CalcEngine& e, const _calc_slot_t&) {
    binary_int(e, [](uint32_t a, uint32_t b) { return a - b; });
}
void op_imul(CalcEngine& e, const _calc_slot_t&) {
    binary_int(e, [](uint32_t a, uint32_t b) { return a * b; });
}
void op_idiv(CalcEngine& e, const _calc_slot_t&) {
    // The test must come before binary_int pops. After a fault the stack holds just the error
    // value, which must stay.
    if (integer_division_faults(e)) return;
    binary_int(e, [](uint32_t a, uint32_t b) { return uint32_t(int32_t(a) / int32_t(b)); });
}
void op_imod(CalcEngine& e, const _calc_slot_t&) {
    if (integer_division_faults(e)) return;
    binary_int(e, [](uint32_t a, uint32_t b) { return uint32_t(int32_t(a) % int32_t(b)); });
}

void op_ilt(CalcEngine& e, const _calc_slot_t& s) {
    int32_t b = pop(e).low();
    _calc_val_t& a = top(e);
    a.set_low((a.low() < b) != bool(s.flags16() & 1) ? 1 : 0);
    ++e.ip;
}

void op_cvtiflt(CalcEngine& e, const _calc_slot_t&) {
    top(e).set_double(double(top(e).low()));
    ++e.ip;
}

void op_cvtflti(CalcEngine& e, const _calc_slot_t&) {
    // The whole slot is replaced: a high half left over from the double would
    // make JNZ, which tests the slot as a double, see 0.5 -> 0 as non-zero.
    top(e) = _calc_val_t::from_int(truncate_to_int(top(e).as_double()));
    ++e.ip;
}

// Kind 'S' leaves an integer scope, other kinds a double. The operand is replaced only once
// running() is confirmed, because after a stop the top slot is the error value.
void op_deref(CalcEngine& e, const _calc_slot_t& s) {
    int32_t reference = top(e).low();
    if (s.value16() == 'S') {
        int32_t scope = e.owner->resolve_scope(reference);
        if (!e.running()) return;
        top(e).set_low(scope);
    } else {
        double v = e.owner->resolve_value(reference);
        if (!e.running()) return;
        top(e).set_double(v);
    }
    e.reg[1] = {};
    ++e.ip;
}

void op_raise(CalcEngine& e, const _calc_slot_t& s) {
    Calculator::stop_with_code(e, s.operand);
}

void op_unknown(CalcEngine&, const _calc_slot_t& s) {
    throw_bad_opcode(s);
}

// One push, and a high half of 0x7F00 that decodes to 0 pops. How many arguments a call removes
// depends on its operand, not on its opcode.
constexpr uint32_t call_effect = 0x7F000001;

// Indexed by opcode, so the rows must follow the numbering of CalcOp, with UNKNOWN last. Effects
// are net: ADD takes two slots and gives one back, hence a single pop.
const InstructionRow instruction_table[calc_opcode_count] = {
    {op_nop, "NOP", 0, 0x0},           {op_pushp, "PUSHP", 0, 0x1},
    {op_pushpval, "PUSHPVAL", 0, 0x1}, {op_pushc, "PUSHC", 1, 0x1},
    {op_swap, "SWAP", 0, 0x0},         {op_pushr, "PUSHR", 0, 0x1},
    {op_popr, "POPR", 0, 0x10000},     {op_neg, "NEG", 0, 0x0},
    {op_add, "ADD", 0, 0x10000},       {op_sub, "SUB", 0, 0x10000},
    {op_mul, "MUL", 0, 0x10000},       {op_div, "DIV", 0, 0x10000},
    {op_divi, "DIVI", 0, 0x10000},     {op_mod, "MOD", 0, 0x10000},
    {op_addp, "ADDP", 0, 0x10000},     {op_subp, "SUBP", 0, 0x10000},
    {op_mulp, "MULP", 0, 0x10000},     {op_divp, "DIVP", 0, 0x10000},
    {op_pow, "POW", 0, 0x10000},       {op_call, "CALL", 1, call_effect},
    {op_ret, "RET", 0, 0x0},           {op_extcall, "EXTCALL", 1, call_effect},
    {op_xor, "XOR", 0, 0x10000},       {op_eq, "EQ", 0, 0x10000},
    {op_lt, "LT", 0, 0x10000},         {op_not, "NOT", 0, 0x0},
    {op_jmp, "JMP", 0, 0x0},           {op_jnz, "JNZ", 0, 0x7F000000},
    {op_ipushc, "IPUSHC", 0, 0x1},     {op_ineg, "INEG", 0, 0x0},
    {op_iadd, "IADD", 0, 0x10000},     {op_isub, "ISUB", 0, 0x10000},
    {op_imul, "IMUL", 0, 0x10000},     {op_idiv, "IDIV", 0, 0x10000},
    {op_imod, "IMOD", 0, 0x10000},     {op_ilt, "ILT", 0, 0x10000},
    {op_cvtiflt, "CVTIFLT", 0, 0x0},   {op_cvtflti, "CVTFLTI", 0, 0x0},
    {op_deref, "DEREF", 0, 0x0},       {op_raise, "RAISE", 0, 0x0},
    {op_unknown, "UNKNOWN", 0, 0x0},
};

// Clamping sends an opcode past the end to the UNKNOWN row, whose handler throws, instead of
// reading outside the table.
const InstructionRow& row_of(const _calc_slot_t& s) noexcept {
    return instruction_table[std::min(s.opcode, calc_opcode_count - 1)];
}

} // namespace

// After an exception, a leftover code pointer would make the next execute take itself for a nested
// run and go back to that code.
CalcEngine::_FPErrGuard::~_FPErrGuard() {
    if (armed_) {
        engine_.code = nullptr;
        engine_.frame = -1;
    }
}

// A negative depth counts as 0; depth 8 and two required arguments give 11 slots. The added 1
// means that slot 0, which stop_with_code writes, exists even for depth 0 without arguments.
Calculator::Calculator(CompiledFormula* formula) : formula_(formula) {
    size_t size = size_t(std::max(formula->max_stack_depth, 0)) + formula->min_args() + 1;
    engine_.owner = this;
    engine_.stack.slots.resize(size);
    engine_.return_code.resize(size);
}

Calculator::~Calculator() = default;

int32_t Calculator::resolve_scope(int32_t) {
    throw calc_error(68, "scopes are not supported");
}

double Calculator::resolve_value(int32_t) {
    throw calc_error(67, "value references are not supported");
}

// Arguments lie from slot 0 up, and the stack top is not moved: the caller has to set it to
// min_args - 1 for execute to get frame 0. Such a run leaves its result in slot 0, so argument 0
// must be bound again before the next one.
void Calculator::bind_argument(int32_t index, int32_t value, char kind) {
    if (index < 0 || index >= formula_->min_args()) throw calc_error(65, "parameter number is out of range");
    _calc_val_t& slot = engine_.stack.slots[size_t(index)];
    char letter = formula_->argument_type(uint32_t(index));
    const char* mismatch = "argument type doesn't match formula parameter type";
    if (kind == 'S') {
        if (letter != 'S') throw calc_error(66, mismatch);
        slot = _calc_val_t::from_int(value);
    } else if (kind == 'V') {
        // A 'V' parameter keeps the reference itself; 'i' and 'v' are resolved now. A fact value
        // of 2.9 reaches an 'i' parameter as 2.
        if (letter == 'V')
            slot = _calc_val_t::from_int(value);
        else if (letter == 'i')
            slot = _calc_val_t::from_int(truncate_to_int(resolve_value(value)));
        else if (letter == 'v')
            slot = _calc_val_t::from_double(resolve_value(value));
        else
            throw calc_error(66, mismatch);
    } else {
        throw calc_error(66, "invalid argument type");
    }
}

// With two arguments in slots 0 and 1, the record goes to slot 2 and the frame becomes 0. A nested
// run works the same way higher up the stack.
double Calculator::execute(CalcEngine& engine, const CompiledFormula& formula, int32_t dimension) {
    // What a nested run gives back to the code that started it.
    const _calc_slot_t* outer_code = engine.code;
    uint32_t outer_ip = engine.ip;
    _calc_val_t outer_reg[2] = {engine.reg[0], engine.reg[1]};

    engine.reg[0] = _calc_val_t::from_int(dimension);
    engine.reg[1] = {};
    _calc_val_t record = _calc_val_t::from_int(int32_t(engine.ip));
    record.set_high(engine.frame);
    push(engine, record);
    // This null ends the inner run_code at the matching RET even when there is outer code, which
    // is put back by hand below.
    engine.return_code[size_t(engine.stack.top)] = nullptr;
    set_frame(engine, engine.stack.top - formula.min_args());
    engine.code = formula.code.data();
    engine.ip = 0;
    engine.stopped = false;

    CalcEngine::_FPErrGuard guard(engine);
    double result = run_code(engine);
    guard.disarm();

    if (outer_code) {
        // run_code has popped the result, so it goes back into slot 0. The code stays null: the
        // handler that made the native call returns, the outer loop ends and pops the same value.
        if (engine.stopped) {
            // The outer run stops as well and ends with the same value.
            engine.stack.top = 0;
            engine.stack.slots[0] = _calc_val_t::from_double(result);
        } else {
            engine.code = outer_code;
            engine.ip = outer_ip;
            engine.reg[0] = outer_reg[0];
            engine.reg[1] = outer_reg[1];
        }
    }
    return result;
}

double Calculator::run_code(CalcEngine& engine) {
    while (engine.code) {
        const _calc_slot_t& s = engine.code[engine.ip];
        row_of(s).handler(engine, s);
    }
    if (engine.stack.top < 0) throw bad_operation("Internal error: calculator stack underflow");
    return pop(engine).as_double();
}

// The frame is invalid from here on, so a native function that calls this must return without
// reading its arguments again.
void Calculator::stop_with_code(CalcEngine& engine, int32_t code) {
    double v = code < 0 ? std::numeric_limits<double>::infinity() : make_calc_error_value(code);
    engine.code = nullptr;
    engine.frame = -1;
    engine.reg[0] = engine.reg[1] = {};
    engine.stack.top = 0;
    engine.stack.slots[0] = _calc_val_t::from_double(v);
    engine.stopped = true;
}

uint32_t Calculator::instruction_length(const _calc_slot_t& slot) noexcept {
    return uint32_t(row_of(slot).extra_slots) + 1;
}

Calculator::StackEffect Calculator::stack_effect(const _calc_slot_t& slot) noexcept {
    uint32_t effect = row_of(slot).stack_effect;
    auto half = [](uint32_t h) { return int32_t(h >= 0x7F00 ? h - 0x7F00 : h); };
    return {half(effect & 0xFFFF), half(effect >> 16)};
}

const char* Calculator::mnemonic(const _calc_slot_t& slot) noexcept {
    return row_of(slot).mnemonic;
}

// Built-in functions. Arguments run from the engine's frame to its top.

namespace {

double argument_double(const CalcEngine& e, int32_t i) {
    return e.argument(i).as_double();
}

_calc_val_t result(double x) {
    return _calc_val_t::from_double(x);
}

// max and min: an argument replaces the candidate when `better` holds or the
// two are unordered, so a NaN candidate never survives a later number.
template <class Better> _calc_val_t pick(CalcEngine& e, Better better) {
    double candidate = argument_double(e, 0);
    for (int32_t i = 1, n = e.argument_count(); i < n; ++i) {
        double x = argument_double(e, i);
        // Unordered holds for a NaN on either side: max(1, NaN, 2) goes from 1 to NaN to 2, while
        // max(1, 2, NaN) ends as NaN.
        if (better(candidate, x) || std::isunordered(candidate, x)) candidate = x;
    }
    return result(candidate);
}

} // namespace

template <> _calc_val_t CalcBuiltin<0>::call(CalcEngine& e) {
    return result(std::fabs(argument_double(e, 0)));
}
template <> _calc_val_t CalcBuiltin<1>::call(CalcEngine& e) {
    return result(std::ceil(argument_double(e, 0)));
}
template <> _calc_val_t CalcBuiltin<2>::call(CalcEngine& e) {
    return result(std::floor(argument_double(e, 0)));
}
template <> _calc_val_t CalcBuiltin<3>::call(CalcEngine& e) {
    return pick(e, [](double candidate, double x) { return candidate < x; });
}
template <> _calc_val_t CalcBuiltin<4>::call(CalcEngine& e) {
    return pick(e, [](double candidate, double x) { return x < candidate; });
}

template <> _calc_val_t CalcBuiltin<5>::call(CalcEngine& e) {
    double x = argument_double(e, 0);
    int64_t k = e.argument_count() >= 2 ? e.argument(1).low() : 0;
    double p = 1.0;
    // Once p is infinite further factors change nothing; stopping there keeps
    // a huge k from looping for seconds.
    for (int64_t i = 0, n = k < 0 ? -k : k; i < n && std::isfinite(p); ++i) p *= 10;
    double y = k < 0 ? x / p : x * p;
    // Halves away from zero, computed in extended precision so that the
    // addition of 0.5 itself does not round (0.49999999999999994 stays below 1).
    long double r =
        (y < 0 || std::isnan(y)) ? std::ceil((long double)y - 0.5L) : std::floor((long double)y + 0.5L);
    return result(k < 0 ? double(r) * p : double(r) / p);
}

template <> _calc_val_t CalcBuiltin<6>::call(CalcEngine& e) {
    double x = argument_double(e, 0);
    return result(is_zero(x) ? 0.0 : x < 0 ? -1.0 : 1.0);
}

// A math library may report through errno, the floating-point flags or both. A non-zero errno
// decides alone; the flags count only when it is 0.
int32_t calc_math_error_code(int error_number, int raised_flags) noexcept {
    if (error_number == ERANGE) return calc_code_fp_range;
    if (error_number == 0 && (raised_flags & (FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW)) != 0)
        return calc_code_fp_range;
    return calc_code_fp_domain;
}

template <> _calc_val_t CalcBuiltin<7>::call(CalcEngine& e) {
    // Library calls do not reset errno or the flags, so a leftover from earlier work could be
    // taken for an error of this call.
    errno = 0;
    std::feclearexcept(FE_ALL_EXCEPT);
    double r = std::sqrt(argument_double(e, 0));
    // An argument that is already NaN or infinite gets here too: sqrt(+infinity) raises no flag
    // and so ends the run as a domain error.
    if (!std::isfinite(r))
        Calculator::stop_with_code(e, calc_math_error_code(errno, std::fetestexcept(FE_ALL_EXCEPT)));
    return result(r);
}

namespace {

struct BuiltinRow {
    const char* name;
    const char* signature;
    int32_t count; // only the low 16 bits reach set_signature
    CalcBuiltinFunction* (*make)(const char* name);
};

template <int N> CalcBuiltinFunction* make_builtin(const char* name) {
    return new CalcBuiltin<N>(name);
}

// A signature must agree with what the function reads: round takes argument 1 as an integer and
// only if it is there, hence "|i". Row order sets the next links, not the template numbers.
const BuiltinRow builtin_rows[] = {
    {"abs", "vv", 0, make_builtin<0>},     {"ceil", "vv", 0, make_builtin<1>},
    {"floor", "vv", 0, make_builtin<2>},   {"max", "vvv|v", -1, make_builtin<3>},
    {"min", "vvv|v", -1, make_builtin<4>}, {"sign", "vv", 0, make_builtin<6>},
    {"sqrt", "vv", 0, make_builtin<7>},    {"round", "vv|i", 0, make_builtin<5>},
};

struct ConstantRow {
    const char* name;
    double value;
};

// Seven decimals, as formulas have always seen it.
const ConstantRow builtin_constants[] = {{"pi", 3.1415926}, {nullptr, 0}};

vorn::PTDirectSmartPtr<CalcContext> make_builtin_context() {
    vorn::PTDirectSmartPtr<CalcContext> context(new CalcContext(0));
    CalcBuiltinFunction* previous = nullptr;
    for (const BuiltinRow& row : builtin_rows) {
        vorn::PTDirectSmartPtr<CalcBuiltinFunction> function(row.make(row.name));
        function->set_signature(row.signature, uint16_t(row.count));
        // These are raw pointers, so they rely on the context keeping each function after the
        // local smart pointer is gone.
        if (previous) previous->next = function.get();
        previous = function.get();
        context->insert_function(row.name, function.get());
    }
    for (const ConstantRow* row = builtin_constants; row->name; ++row)
        context->insert_constant(row->name, row->value);
    return context;
}

} // namespace

CalcContext* Calculator::builtin_context() {
    static vorn::PTDirectSmartPtr<CalcContext> context = make_builtin_context();
    return context.get();
}

} // namespace PXOLAP
