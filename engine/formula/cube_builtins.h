// The built-in functions that tell a cube formula where it runs.
//
// - Dimension functions ("__magic__" namespace, named with '$'): the fact
//   being computed, dimensions relative to the current one, and the level,
//   position and children of the current-level point (the window entry at
//   the level of the current dimension).
// - Cube functions: totals at other levels and dimension tests.
// - Component functions: weighted average, leaf, total and root tests and
//   percentages, read through the slice that the point's permutation
//   belongs to. A point of a permutation without a slice is neither a leaf
//   nor a total.
#pragma once

#include "engine/formula/formula_context.h"

namespace PXOLAP {

extern const CalcBuiltinRow engine_dimension_functions[];
extern const CalcBuiltinRow engine_cube_functions[];
extern const CalcConstantRow engine_constants[];
extern const CalcBuiltinRow component_functions[];
extern const CalcConstantRow component_constants[];

// Adds the component functions to the shared formula context; only the
// first call does anything.
void register_component_builtins();

} // namespace PXOLAP
