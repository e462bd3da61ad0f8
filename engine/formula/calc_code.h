// The calculator's value and instruction slots and its opcodes.
//
// Both slot kinds are 8 bytes. Integers, dimensions and fact references live
// in the low 32-bit half of a value slot. An instruction slot is an opcode and
// a 32-bit operand; some opcodes read the operand as two signed 16-bit halves
// (low half: jump offset or DEREF kind letter, high half: flags) or as a
// signed register byte (low byte). PUSHC, CALL and EXTCALL are followed by one
// extra slot that holds a double, the called CompiledFormula or the called
// CalcCallable respectively; the pointers are full native pointers, kept alive
// by the formula's callee array.
#pragma once

#include <bit>
#include <cstdint>

namespace PXOLAP {

struct _calc_val_t {
    uint64_t bits = 0;

    static _calc_val_t from_double(double d) noexcept { return {std::bit_cast<uint64_t>(d)}; }
    // The high half is zero, as for every integer the machine pushes.
    static _calc_val_t from_int(int32_t low) noexcept { return {uint64_t(uint32_t(low))}; }

    double as_double() const noexcept { return std::bit_cast<double>(bits); }
    int32_t low() const noexcept { return int32_t(uint32_t(bits)); }
    int32_t high() const noexcept { return int32_t(uint32_t(bits >> 32)); }
    void set_double(double d) noexcept { bits = std::bit_cast<uint64_t>(d); }
    // Leaves the high half as it was.
    void set_low(int32_t v) noexcept { bits = (bits & 0xFFFFFFFF00000000ull) | uint32_t(v); }
    void set_high(int32_t v) noexcept { bits = (bits & 0xFFFFFFFFull) | (uint64_t(uint32_t(v)) << 32); }
};
static_assert(sizeof(_calc_val_t) == 8);

enum class CalcOp : uint32_t {
    NOP = 0,
    PUSHP = 1,
    PUSHPVAL = 2,
    PUSHC = 3,
    SWAP = 4,
    PUSHR = 5,
    POPR = 6,
    NEG = 7,
    ADD = 8,
    SUB = 9,
    MUL = 10,
    DIV = 11,
    DIVI = 12,
    MOD = 13,
    ADDP = 14,
    SUBP = 15,
    MULP = 16,
    DIVP = 17,
    POW = 18,
    CALL = 19,
    RET = 20,
    EXTCALL = 21,
    XOR = 22,
    EQ = 23,
    LT = 24,
    NOT = 25,
    JMP = 26,
    JNZ = 27,
    IPUSHC = 28,
    INEG = 29,
    IADD = 30,
    ISUB = 31,
    IMUL = 32,
    IDIV = 33,
    IMOD = 34,
    ILT = 35,
    CVTIFLT = 36,
    CVTFLTI = 37,
    DEREF = 38,
    RAISE = 39,
    UNKNOWN = 40,
};
inline constexpr uint32_t calc_opcode_count = 41;

// JNZ flags: bit 0 inverts the test, bit 1 pops the tested value on a jump.
inline constexpr int16_t calc_jnz_invert = 1;
inline constexpr int16_t calc_jnz_pop = 2;
// SWAP with this register number exchanges the two top stack slots.
inline constexpr int8_t calc_swap_stack = -1;

struct _calc_slot_t {
    uint32_t opcode = 0;
    int32_t operand = 0;

    static _calc_slot_t make(CalcOp op, int32_t operand = 0) noexcept { return {uint32_t(op), operand}; }
    static _calc_slot_t make_pair(CalcOp op, int16_t value, int16_t flags) noexcept {
        return {uint32_t(op), int32_t(uint32_t(uint16_t(value)) | (uint32_t(uint16_t(flags)) << 16))};
    }
    static _calc_slot_t make_register(CalcOp op, int8_t reg) noexcept { return {uint32_t(op), reg}; }
    static _calc_slot_t from_double(double d) noexcept { return std::bit_cast<_calc_slot_t>(d); }
    static _calc_slot_t from_pointer(const void* p) noexcept {
        static_assert(sizeof(p) <= sizeof(_calc_slot_t));
        return std::bit_cast<_calc_slot_t>(uint64_t(reinterpret_cast<uintptr_t>(p)));
    }

    CalcOp op() const noexcept { return CalcOp(opcode); }
    // JNZ offset, DEREF kind letter.
    int16_t value16() const noexcept { return int16_t(uint16_t(uint32_t(operand))); }
    int16_t flags16() const noexcept { return int16_t(uint16_t(uint32_t(operand) >> 16)); }
    int8_t reg() const noexcept { return int8_t(uint8_t(uint32_t(operand))); }
    void set_pair(int16_t value, int16_t flags) noexcept { operand = make_pair(op(), value, flags).operand; }

    double as_double() const noexcept { return std::bit_cast<double>(*this); }
    template <class T> T* as_pointer() const noexcept {
        return reinterpret_cast<T*>(uintptr_t(std::bit_cast<uint64_t>(*this)));
    }
};
static_assert(sizeof(_calc_slot_t) == 8);

// The value that ends a run stopped with `code` (0 .. 0x7FFFFFFF): a quiet NaN
// with high word 0x7FF8FFFF and the code in the low word.
inline double make_calc_error_value(int32_t code) noexcept {
    return std::bit_cast<double>((uint64_t(0x7FF8FFFFu) << 32) | uint32_t(code));
}

// +1 for plus infinity, -1 for minus infinity, 0 for any other value.
inline int calc_value_infinity_sign(double v) noexcept {
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    if (bits == 0x7FF0000000000000ull) return 1;
    if (bits == 0xFFF0000000000000ull) return -1;
    return 0;
}

// The same test on the two 32-bit words of a value.
inline int calc_value_infinity_sign(uint32_t low, uint32_t high) noexcept {
    if (low != 0) return 0;
    if (high == 0x7FF00000u) return 1;
    if (high == 0xFFF00000u) return -1;
    return 0;
}

// Classifies a value by its two 32-bit words: -2 an infinity, -1 a number,
// the code of a coded error value (0 .. 0x7FFFFFFF), -3 any other NaN (the
// not-computed marker of the fact caches among them).
inline int32_t calc_value_error_code(uint32_t low, uint32_t high) noexcept {
    if (calc_value_infinity_sign(low, high) != 0) return -2;
    if ((high & 0x7FF00000u) != 0x7FF00000u) return -1;
    if (high == 0x7FF8FFFFu && int32_t(low) >= 0) return int32_t(low);
    return -3;
}
inline int32_t calc_value_error_code(double v) noexcept {
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    return calc_value_error_code(uint32_t(bits), uint32_t(bits >> 32));
}

// Codes with which the machine itself stops a run.
inline constexpr int32_t calc_code_general_error = 2000000000; // integer division fault
inline constexpr int32_t calc_code_fp_range = 2000000101;      // errno ERANGE
inline constexpr int32_t calc_code_fp_domain = 2000000102;     // any other errno
// Codes with which the cube calculators stop a run.
inline constexpr int32_t calc_code_position_range = 2000000001;    // group position outside the level
inline constexpr int32_t calc_code_dimension_range = 2000000002;   // relative dimension outside the levels
inline constexpr int32_t calc_code_invalid_fact = 2000000003;      // no owner, or a circular read
inline constexpr int32_t calc_code_invalid_dimension = 2000000004; // not a grouping dimension
inline constexpr int32_t calc_code_not_available = 0x7FFFFFFF;     // failed fact, no calculator

// The code that ends a run whose math function gave a result that is not
// finite, from errno and the floating-point exception flags raised by the
// call (the caller clears both before it). The C library does not always
// set errno, so a pole, an overflow or an underflow flag counts as ERANGE;
// everything else is a domain error.
int32_t calc_math_error_code(int error_number, int raised_flags) noexcept;

} // namespace PXOLAP
