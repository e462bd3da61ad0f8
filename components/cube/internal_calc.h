// Formula support shared by the cube, its calculation context and the view
// layer: the formula compiler of a cube's calculation context with its own
// name context and one use counter per engine fact, the compilation and
// field checks of formula texts against a cube, the mapping of a compiled
// formula's field names to engine numbers, and the process-wide parser of
// fact macros.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/smart_ptr.h"
#include "engine/formula/formula_context.h"
#include "engine/formula/macro_parser.h"

namespace Quorvelcube {

class TQuorvelCube;

using TCalcNameContext = PXOLAP::CalcContextT<PXOLAP::FormulaTraits>;
using TCompiledFormulaP = PXOLAP::CompiledFormulaPT<PXOLAP::FormulaTraits>;

// The compiler holder of a calculation context.
class InternalCalc {
public:
    static constexpr int32_t fact_slots = 255;

    // A compiler over the process-wide formula context, which gets the
    // component built-ins on first use; no own name context yet.
    InternalCalc();
    ~InternalCalc();
    InternalCalc(const InternalCalc&) = delete;
    InternalCalc& operator=(const InternalCalc&) = delete;

    // The own name context of the cube's constants and functions, made on
    // first use and installed as the compiler's further context.
    TCalcNameContext* ensure_context();
    // ensure_context, then the compiler.
    PXOLAP::FormulaCompiler& compiler();
    // Drops the own name context; the next compilation starts from an
    // empty one.
    void drop_context() noexcept;
    bool has_context() const noexcept { return context_ != nullptr; }

    // Counters of the formulas using each fact, 0 for all until first used.
    int32_t use_count(int32_t fact) const noexcept;

private:
    friend bool UpdateFactUseCount(InternalCalc& calc, int32_t fact, bool increment);
    vorn::PTDirectSmartPtr<TCalcNameContext> context_;
    std::unique_ptr<PXOLAP::FormulaCompiler> compiler_;
    std::unique_ptr<int32_t[]> counters_;
};

// The process-wide formula context with the component built-ins added.
PXOLAP::FormulaContextP ensure_calc_globals();

// The syntax tree and the compiled formula of one compilation.
struct TCompileResult {
    PXOLAP::PAST tree;
    TCompiledFormulaP formula;
};

// Compilation levels: 0 syntax only, 1 also the field names of an
// expression against the cube, 2 also code generation.
enum : int32_t { fclSyntax = 0, fclFields = 1, fclCode = 2 };
// Flags: bit 0 raise, bit 1 a function definition is expected.
enum : uint32_t { cfRaise = 1, cfFunction = 2 };

// Parses text (and checks and compiles it by level) with the compiler of
// calc; result holds what was built. Failure: false, or with cfRaise
// EOLAPFormulaMode 315/316 for the wrong kind of text, EOLAPFormulaError 312
// for a compile error, 313 for an unknown field. cube may be null for
// function definitions.
bool CompileFormula(InternalCalc& calc, TCompileResult& result, const std::string& text, TQuorvelCube* cube,
                    int32_t level, uint32_t flags);
// Marks each name the formula reads with its value type ("V" a fact, "S" a
// dimension); false, or with raise EOLAPFormulaError 313, for a name that
// is neither. EOLAPValueError 21 for a null tree or cube.
bool CheckFormulaFields(PXOLAP::AST* tree, TQuorvelCube* cube, bool raise);
// EOLAPFormulaError 312 from the compiler's last error when it has one.
void RaiseCompileError(PXOLAP::FormulaCompiler& compiler, const std::string& text);

// Per field name of a compiled formula, in its order: a fact's engine
// number, or the complement of a dimension's number.
using TFormulaFieldMap = std::shared_ptr<const std::vector<int32_t>>;
// The one map that stands for a map that cannot be made yet.
const TFormulaFieldMap& EmptyFormulaFieldMap();
// EOLAPValueError 21 for null arguments, EOLAPStateError 94 for an inactive
// cube, EOLAPFieldError 38 for a name that is neither a fact nor a
// dimension, EOLAPFormulaError 313 for a dimension without an engine
// number. A fact without a number gives EmptyFormulaFieldMap().
TFormulaFieldMap MapFormulaFields(const PXOLAP::CompiledFormula* formula, TQuorvelCube* cube);

// Raises (increment) or lowers the use count of an engine fact (0..254;
// other numbers change nothing and answer false); true when the count went
// from 0 to 1 or from 1 to 0. A count never goes below 0.
bool UpdateFactUseCount(InternalCalc& calc, int32_t fact, bool increment);
bool IsFactUsed(const InternalCalc& calc, int32_t fact);

// The process-wide parser of fact macros, kept until the process ends.
PXOLAP::MacroParser& GetMacroParser();

} // namespace Quorvelcube
