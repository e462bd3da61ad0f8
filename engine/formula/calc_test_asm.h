// Test helper: assembles calculator code by hand and prints it back, one
// instruction per line, so tests can compare code instruction for instruction.
#pragma once

#include <string>
#include <vector>

#include "common/format.h"
#include "engine/formula/calculator.h"

namespace PXOLAP::test {

// Lets a test write calculator code slot by slot and read it back as text. Each emitter appends
// one instruction to the code of the caller's formula and returns the Asm, so calls chain in
// program order. Nothing here works out jump distances or stack depth: the test supplies both, the
// depth through make_formula. disassemble walks the finished code with the calculator's own
// instruction lengths, so a constant or callee slot is not taken for an opcode.
class Asm {
public:
    explicit Asm(CompiledFormula* formula) : f_(formula) {}

    Asm& op(CalcOp op, int32_t operand = 0) { return put(_calc_slot_t::make(op, operand)); }
    Asm& pair(CalcOp op, int16_t value, int16_t flags) {
        return put(_calc_slot_t::make_pair(op, value, flags));
    }
    Asm& reg(CalcOp op, int8_t r) { return put(_calc_slot_t::make_register(op, r)); }
    Asm& pushc(double x) {
        op(CalcOp::PUSHC);
        return put(_calc_slot_t::from_double(x));
    }
    // CALL takes two slots, the second being the callee pointer that op_call reads at ip + 1, so
    // it counts as two in a hand-computed jump. The callee also goes into the formula's callees,
    // as the slot itself is only a raw pointer.
    Asm& call(CompiledFormula* callee, int32_t n) {
        f_->callees.emplace_back(callee);
        op(CalcOp::CALL, n);
        return put(_calc_slot_t::from_pointer(callee));
    }
    Asm& extcall(CalcCallable* callee, int32_t n) {
        f_->callees.emplace_back(callee);
        op(CalcOp::EXTCALL, n);
        return put(_calc_slot_t::from_pointer(callee));
    }

private:
    Asm& put(_calc_slot_t s) {
        f_->code.push_back(s);
        return *this;
    }
    CompiledFormula* f_;
};

// A formula with the given signature and depth bound, its code left empty.
inline vorn::PTDirectSmartPtr<CompiledFormula> make_formula(const char* signature = "v", int32_t depth = 8) {
    vorn::PTDirectSmartPtr<CompiledFormula> f(new CompiledFormula);
    f->set_signature(signature);
    f->max_stack_depth = depth;
    return f;
}

// The code must not end inside a two-slot instruction, since the constant or callee is read from
// code[i + 1]. An opcode outside the table prints as UNKNOWN and counts as one slot.
inline std::string disassemble(const std::vector<_calc_slot_t>& code) {
    std::string out;
    for (size_t i = 0; i < code.size(); i += Calculator::instruction_length(code[i])) {
        const _calc_slot_t& s = code[i];
        std::string line = Calculator::mnemonic(s);
        switch (s.op()) {
        case CalcOp::PUSHC:
            // Seventeen significant digits tell any two different finite doubles apart, so 0.1 and
            // its nearest neighbour print differently.
            line += vorn::format_to_string(" %.17g", code[i + 1].as_double());
            break;
        case CalcOp::JNZ:
            // Distance first, then flags; a distance of 0 means the next instruction.
            line += vorn::format_to_string(" %d,%d", s.value16(), s.flags16());
            break;
        case CalcOp::EQ:
        case CalcOp::LT:
        case CalcOp::ILT:
        case CalcOp::XOR:
            line += vorn::format_to_string(" %d", s.flags16());
            break;
        case CalcOp::DEREF:
            // The kind is a letter ('v', 'S') or 0.
            line += s.value16() >= ' ' && s.value16() < 127 ? vorn::format_to_string(" %c", char(s.value16()))
                                                            : vorn::format_to_string(" %d", s.value16());
            break;
        case CalcOp::SWAP:
        case CalcOp::PUSHR:
        case CalcOp::POPR:
            line += vorn::format_to_string(" %d", s.reg());
            break;
        case CalcOp::CALL: {
            auto* callee = code[i + 1].as_pointer<CompiledFormula>();
            line += vorn::format_to_string(" %d %s", s.operand,
                                           callee->lambda_name ? callee->lambda_name->c_str() : "?");
            break;
        }
        case CalcOp::EXTCALL: {
            auto* callee = code[i + 1].as_pointer<CalcCallable>();
            auto* builtin = dynamic_cast<CalcBuiltinFunction*>(callee);
            line += vorn::format_to_string(" %d %s", s.operand, builtin ? builtin->name : "?");
            break;
        }
        case CalcOp::PUSHP:
        case CalcOp::PUSHPVAL:
        case CalcOp::JMP:
        case CalcOp::IPUSHC:
        case CalcOp::RAISE:
            line += vorn::format_to_string(" %d", s.operand);
            break;
        default:
            break;
        }
        out += line;
        out += '\n';
    }
    return out;
}

} // namespace PXOLAP::test
