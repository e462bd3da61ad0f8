// Errors of the formula back end: contexts, code generation and the
// calculator. All carry the engine code 0x400004 (class 0x40, formula) and
// a signed error number that tells the kind of formula error.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/olap_error.h"

namespace PXOLAP {

inline constexpr uint32_t calc_error_code = 0x400004;

class calc_error : public algorithm_error {
public:
    calc_error(int32_t number, const std::string& message)
        : algorithm_error(calc_error_code, message), number(number) {}
    const char* class_name() const noexcept override { return "PXOLAP::calc_error"; }

    int32_t number;
};

// Thrown by calculation contexts when an insert or a lookup fails; the
// context is left unchanged.
class context_error : public calc_error {
public:
    context_error(int32_t number, const char* message) : calc_error(number, message) {}
    context_error(int32_t number, const std::string& message) : calc_error(number, message) {}
    const char* class_name() const noexcept override { return "PXOLAP::context_error"; }
};

} // namespace PXOLAP
