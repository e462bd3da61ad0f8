// The shared context of cube formulas and the compiler over it.
//
// The shared formula context holds the cube built-ins: the dimension
// functions in its namespace "__magic__" (all named with '$'), the cube
// functions in the context itself, and, once the component layer asks for
// them, the component functions. It is made on first use and kept until
// exit by the environment list, which also shuts the dynamic-object library
// down at exit. Everything here runs on the main thread without locks.
#pragma once

#include <cstdint>

#include "common/DOH/doh.h"
#include "common/smart_ptr.h"
#include "engine/formula/calc_codegen.h"
#include "engine/formula/calc_context.h"
#include "engine/formula/cube_calculator.h"
#include "engine/formula/formula_parser.h"

namespace PXOLAP {

template <class Traits> class CalcContextT : public CalcContext {
public:
    using CalcContext::CalcContext;
};

template <class Traits> class CalcCodegenT : public CalcCodegen {
public:
    using CalcCodegen::CalcCodegen;
};

using FormulaContextP = vorn::PTDirectSmartPtr<CalcContextT<FormulaTraits>>;

// One row of a table of native functions; a row with a null name ends the
// table. With a routine: the function `name` of signature `second`.
// Without one: `second` is another name for the function `name` (which
// must exist), or, when null, `name` is a whole definition text
// ("name(parameters) = expression") compiled in the context being filled.
struct CalcBuiltinRow {
    const char* name;
    const char* second;
    CalcFnProxy<CubeCalculator, _calc_val_t>::routine_t routine;
};

struct CalcConstantRow {
    const char* name;
    double value;
};

namespace env {
// Keeps `object` until exit, taking over the caller's reference; the None
// object is not kept.
void register_object(DOH* object);
} // namespace env

// Throws the context errors of the inserts; a definition that does not
// compile throws context_error 53 "attempt to insert NULL into a context".
void register_builtin_table(CalcContext* context, const CalcBuiltinRow* table);
void register_builtin_constants(CalcContext* context, const CalcConstantRow* table);
// The dimension functions into a new "__magic__" namespace of `context`,
// then the cube functions and constants into `context` itself.
void fill_formula_context(CalcContext* context);
FormulaContextP make_formula_context();
// The process-wide formula context; a new reference on every call.
FormulaContextP formula_context();

// A parser and a code generator on one last-error record, compiling against
// the shared formula context and, when given, a further context of the
// caller's names (searched first).
class FormulaCompiler : public CalcParser, public CalcCodegenT<FormulaTraits> {
public:
    explicit FormulaCompiler(CalcContext* further = nullptr);

    // The formula of a parsed tree: a plain formula, whose names are fact
    // references, or a definition. Null for no tree, or after recording
    // the compile error in last_error.
    CompiledFormulaPT<FormulaTraits> compile(AST* tree);
    // Parses and compiles `text`; null after recording the error.
    CompiledFormulaPT<FormulaTraits> compile_text(const char* text);
};

} // namespace PXOLAP
