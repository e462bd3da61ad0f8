// Everything a formula can call: native functions, the calculator's built-ins
// and compiled formulas.
//
// A signature is a result type letter, the letters of the mandatory arguments
// and optionally '|' and the letters of the optional ones. Type letters: 'v'
// number, 'V' fact reference, 'S' dimension, 'i' integer. The stored text of a
// signature with optional arguments ends with its last letter twice; that
// letter types every argument beyond the listed ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/refcount.h"
#include "common/smart_ptr.h"
#include "engine/formula/calc_code.h"

namespace PXOLAP {

struct CalcEngine;

class CalcCallable : public vorn::PRefCounted {
public:
    CalcCallable() = default;
    CalcCallable(const CalcCallable&) = delete;
    CalcCallable& operator=(const CalcCallable&) = delete;
    ~CalcCallable() override;

    // Called with the engine's frame on the first argument and its stack top on
    // the last (top - frame + 1 arguments; omitted optional arguments are not
    // filled in). May end the run with Calculator::stop_with_code, in which
    // case the value returned is ignored.
    virtual _calc_val_t call(CalcEngine& engine) = 0;

    // Parses and stores `text`. A non-zero `count` sets max_args of a signature
    // with optional arguments (0xFFFF: practically unbounded). Throws
    // calc_error 29 and keeps the previous signature on a fault.
    void set_signature(const char* text, uint16_t count = 0);
    // Frees an owned signature text; the signature becomes null.
    void release_signature() noexcept;

    const char* signature() const noexcept { return signature_; }
    uint16_t min_args() const noexcept { return min_args_; }
    uint16_t max_args() const noexcept { return max_args_; }
    // The result letter.
    char result_type() const noexcept { return signature_ ? signature_[0] : 0; }
    // The letter of argument k (from 0): the stored letter at min(k + 1, last).
    char argument_type(uint32_t k) const noexcept;

    // The shared copy of `text` when it is one of the common signatures.
    static const char* find_shared_signature(const char* text) noexcept;
    static bool is_type_letter(char c) noexcept { return c == 'v' || c == 'V' || c == 'S' || c == 'i'; }

private:
    uint16_t min_args_ = 0;
    uint16_t max_args_ = 0;
    const char* signature_ = nullptr; // a shared text or owned_.data()
    std::string owned_;
};

// Base of callables implemented by native code.
class CalcFunction : public CalcCallable {};

// The result of compiling one formula; filled once by the code generator and
// not changed afterwards.
class CompiledFormula : public CalcCallable {
public:
    // Signature "v": a number, no arguments.
    CompiledFormula();
    ~CompiledFormula() override;

    // Runs the code on `engine` with the current dimension 0; the arguments are
    // the min_args slots at the engine's stack top.
    _calc_val_t call(CalcEngine& engine) override;

    // Serial of the context the formula was compiled in; 0 until set.
    int32_t context_serial = 0;
    // Set for a named definition (a lambda), empty for a plain expression.
    std::optional<std::string> lambda_name;
    std::vector<_calc_slot_t> code;
    // Keeps every callee alive: the code points at them directly.
    std::vector<vorn::PTDirectSmartPtr<CalcCallable>> callees;
    // By parameter position.
    std::vector<std::string> parameter_names;
    // Stack slots the code needs beyond its arguments.
    int32_t max_stack_depth = 0;
};

} // namespace PXOLAP
