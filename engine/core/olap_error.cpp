/*
 * Formats an int into an engine message and throws it as out_of_range; the dimension and fact
 * helpers pass their fixed code and text to the general one.
 */
#include "engine/core/olap_error.h"

#include "common/format.h"

namespace PXOLAP {

void throw_out_of_range(uint32_t code, const char* format, int value) {
    throw out_of_range(code, vorn::format_to_string(format, value));
}

void throw_dimension_number_out_of_range(int dimension) {
    throw_out_of_range(0x40005, "The number of dimension '%d' is out of range for the cube", dimension);
}

void throw_fact_number_out_of_range(int fact) {
    throw_out_of_range(0x40004, "The number of fact '%d' is out of range for the cube", fact);
}

} // namespace PXOLAP
