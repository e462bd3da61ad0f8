// The calculator: a stack machine that runs compiled formulas.
//
// Code and stack positions are indices. The instruction pointer is the code of
// the running formula and an index into it; the stack top and the frame (the
// first argument slot of the running code) index the stack. A frame record is
// one stack slot holding the return index (low half) and the saved frame (high
// half); the code to return to is kept beside it, in a table indexed like the
// stack. A run ends when a RET returns through the record pushed by execute.
//
// Floating-point instructions never inspect their operands: infinities and
// NaNs (coded error values included) propagate. Faults of evaluation end the
// run with a value (stop_with_code), never with an exception; exceptions mean
// a broken formula or a failing owner or callee.
#pragma once

#include <cstdint>
#include <vector>

#include "common/smart_ptr.h"
#include "engine/core/olap_error.h"
#include "engine/formula/calc_callable.h"
#include "engine/formula/calc_code.h"
#include "engine/formula/calc_context.h"

namespace PXOLAP {

class Calculator;

// Malformed code: an opcode the machine does not know, a bad register, a stack
// that cannot hold the formula. Engine code 0x100002.
class bad_operation : public internal_error {
public:
    explicit bad_operation(const std::string& message) : internal_error(0x100002, message) {}
    const char* class_name() const noexcept override { return "PXOLAP::bad_operation"; }
};

struct CalcStack {
    // Fixed size, chosen when the calculator is made.
    std::vector<_calc_val_t> slots;
    // Index of the top slot; -1 when empty.
    int32_t top = -1;

    int32_t size() const noexcept { return int32_t(slots.size()); }
};

struct CalcEngine {
    // Whose resolve_scope and resolve_value PUSHPVAL and DEREF call.
    Calculator* owner = nullptr;
    CalcStack stack;
    // For the slot of each frame record: the code to return to (null for the
    // record of execute, which ends the run).
    std::vector<const _calc_slot_t*> return_code;
    // First argument slot of the running code; -1 when idle.
    int32_t frame = -1;
    // The running code, null when idle or stopped, and the current index in it.
    const _calc_slot_t* code = nullptr;
    uint32_t ip = 0;
    // Register 0: current dimension (low half). Register 1: position (low
    // half) and its set mark (high half, non-zero after POPR 1).
    _calc_val_t reg[2];
    // Set by stop_with_code; cleared when a run starts.
    bool stopped = false;

    bool running() const noexcept { return code != nullptr; }
    // Arguments of a native call: frame to top.
    int32_t argument_count() const noexcept { return stack.top - frame + 1; }
    const _calc_val_t& argument(int32_t i) const noexcept { return stack.slots[size_t(frame + i)]; }

    // Resets the engine when an exception leaves a run; the stack top is left
    // for the next run to reset.
    class _FPErrGuard {
    public:
        explicit _FPErrGuard(CalcEngine& engine) noexcept : engine_(engine) {}
        _FPErrGuard(const _FPErrGuard&) = delete;
        _FPErrGuard& operator=(const _FPErrGuard&) = delete;
        ~_FPErrGuard();
        void disarm() noexcept { armed_ = false; }

    private:
        CalcEngine& engine_;
        bool armed_ = true;
    };
};

class Calculator {
public:
    // Holds one reference to `formula` (not null) and sizes the stack for it:
    // max_stack_depth + min_args + 1 slots.
    explicit Calculator(CompiledFormula* formula);
    Calculator(const Calculator&) = delete;
    Calculator& operator=(const Calculator&) = delete;
    virtual ~Calculator();

    // Overridden by calculators that know dimensions and fact values; here
    // they throw calc_error 68 "scopes are not supported" and 67 "value
    // references are not supported". May end the run with stop_with_code.
    virtual int32_t resolve_scope(int32_t dimension);
    virtual double resolve_value(int32_t reference);

    // Writes argument `index` before a run: kind 'S' a dimension, 'V' a fact
    // reference (resolved to a value for a 'v' or 'i' parameter). Throws
    // calc_error 65 for an index not below min_args, 66 for a kind that does
    // not fit the parameter.
    void bind_argument(int32_t index, int32_t value, char kind);

    CompiledFormula* formula() const noexcept { return formula_.get(); }
    CalcEngine& engine() noexcept { return engine_; }

    // Runs `formula` whose min_args arguments the caller has put at the stack
    // top, with register 0 set to `dimension`. Started on a running engine (a
    // native callee calling a compiled formula), it returns to the caller's
    // code afterwards unless the run was stopped. Throws bad_operation when the
    // stack cannot hold the frame.
    static double execute(CalcEngine& engine, const CompiledFormula& formula, int32_t dimension);
    // Dispatches until the running code ends; pops and returns the result.
    static double run_code(CalcEngine& engine);
    // Ends the running code with +infinity (negative code) or the coded error
    // value of `code`, left as the only stack slot.
    static void stop_with_code(CalcEngine& engine, int32_t code);

    // Slots taken by the instruction, extra slots included.
    static uint32_t instruction_length(const _calc_slot_t& slot) noexcept;
    struct StackEffect {
        int32_t pushes;
        int32_t pops;
    };
    // As the code generator counts it: CALL and EXTCALL count no pops, JNZ none.
    static StackEffect stack_effect(const _calc_slot_t& slot) noexcept;
    static const char* mnemonic(const _calc_slot_t& slot) noexcept;

    // The process-wide context of the built-in functions and constants, made
    // on first use and kept until exit. No reference is added.
    static CalcContext* builtin_context();

protected:
    vorn::PTDirectSmartPtr<CompiledFormula> formula_;
    CalcEngine engine_;
};

// A built-in function of the calculator; the built-ins are linked in the order
// they were made.
class CalcBuiltinFunction : public CalcFunction {
public:
    explicit CalcBuiltinFunction(const char* name) noexcept : name(name) {}

    CalcBuiltinFunction* next = nullptr;
    const char* name;
};

// 0 abs, 1 ceil, 2 floor, 3 max, 4 min, 5 round, 6 sign, 7 sqrt.
template <int N> class CalcBuiltin final : public CalcBuiltinFunction {
public:
    using CalcBuiltinFunction::CalcBuiltinFunction;
    _calc_val_t call(CalcEngine& engine) override;
};
template <> _calc_val_t CalcBuiltin<0>::call(CalcEngine&);
template <> _calc_val_t CalcBuiltin<1>::call(CalcEngine&);
template <> _calc_val_t CalcBuiltin<2>::call(CalcEngine&);
template <> _calc_val_t CalcBuiltin<3>::call(CalcEngine&);
template <> _calc_val_t CalcBuiltin<4>::call(CalcEngine&);
template <> _calc_val_t CalcBuiltin<5>::call(CalcEngine&);
template <> _calc_val_t CalcBuiltin<6>::call(CalcEngine&);
template <> _calc_val_t CalcBuiltin<7>::call(CalcEngine&);

} // namespace PXOLAP
