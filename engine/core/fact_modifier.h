// Fact modifiers: turn the values of a fact at a run of groups into one
// value (sum, extremes, mean, mean absolute deviation, variances, standard
// deviations, root mean square). The codes are also the kind byte of fact
// descriptors; 0 to 2 make reference, rank and count facts instead.
#pragma once

#include <cstdint>

#include "engine/core/fact_algorithm.h"

namespace PXOLAP {

struct fact_modifier_t {
    // (cursor on the first of n values, n >= 1, the sum of the n values or
    // 0.0 when the sum flag is clear).
    double (*routine)(aggregation_cursor_t& cursor, int32_t n, double sum);
    uint8_t code;
    // The routine wants the sum of its values.
    uint8_t sum_flag;
    const char* name;
};

// The 13 modifiers in table order, closed by an entry without a routine.
extern const fact_modifier_t fact_modifiers[14];

// The entry of a code; 0x10002 "Illegal fact modifier '%d'"
// (olap_error<std::invalid_argument>) for a code without one.
const fact_modifier_t* find_modifier(uint32_t code);

} // namespace PXOLAP
