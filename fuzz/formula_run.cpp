// Formulas compiled against the calculator's built-ins and, when they take
// no arguments, run: a text either fails to compile with an error record or
// gives a value; no input may crash the compiler or the machine.
#include "fuzz/fuzz_target.h"

#include <cstdlib>
#include <string>

#include "engine/formula/calc_codegen.h"
#include "engine/formula/calculator.h"
#include "engine/formula/formula_parser.h"

namespace {

// A parser and a code generator on one last-error record, as every formula
// compiler is built.
class Compiler : public PXOLAP::CalcParser, public PXOLAP::CalcCodegen {
public:
    Compiler() : PXOLAP::CalcCodegen(PXOLAP::Calculator::builtin_context()) {}
};

} // namespace

TESSAFORM_FUZZ_TARGET(formula_run) {
    using namespace PXOLAP;
    if (size > 20000) return 0;
    Compiler compiler;
    compiler.lexer->reset();
    compiler.lexer->set_input(reinterpret_cast<const char*>(data), static_cast<int>(size));
    PAST ast = compiler.parse();
    if (!ast) return 0;
    vorn::PTDirectSmartPtr<CompiledFormula> formula = compiler.compile(ast.get(), false);
    if (!formula) {
        if (!compiler.last_error.message.get()) std::abort();
        return 0;
    }
    if (formula->min_args() != 0) return 0;
    try {
        Calculator calc(formula.get());
        Calculator::execute(calc.engine(), *formula, 0);
    } catch (const calc_error&) {
        // A run stopped by the formula (abort) or by a fault it reports.
    }
    return 0;
}
