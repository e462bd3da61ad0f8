/*
 * Compiles formula texts against a cube and translates their field names to engine numbers.
 * CompileFormula takes a text through parsing, a check of its kind, the field check and code
 * generation, and stops at the level asked for; MapFormulaFields then maps the names of the
 * compiled formula, for which the cube must be active. Each InternalCalc has its own compiler,
 * name context and use counters, while the formula context and the macro parser are shared by the
 * whole process.
 */
#include "components/cube/internal_calc.h"

#include <cstring>
#include <exception>

#include "common/DOH/dohpp.h"
#include "components/cube/cube_facts.h"
#include "components/cube/quorvel_cube.h"
#include "components/foundation/engine_exceptions.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "engine/formula/cube_builtins.h"

namespace Quorvelcube {

using DOHPP::text_of;

// The static initializer registers the built-ins once, on the first call, even when several
// threads arrive together; later calls only return the stored context.
PXOLAP::FormulaContextP ensure_calc_globals() {
    static PXOLAP::FormulaContextP globals = [] {
        PXOLAP::FormulaContextP context = PXOLAP::formula_context();
        PXOLAP::register_component_builtins();
        return context;
    }();
    return globals;
}

InternalCalc::InternalCalc() {
    ensure_calc_globals();
    compiler_ = std::make_unique<PXOLAP::FormulaCompiler>();
}

InternalCalc::~InternalCalc() = default;

// Replaces the compiler along with the context, so a compiler reference taken before a
// drop_context must not be used after the next call. context_ is set last: if a step throws, it
// stays null and the next call tries again.
TCalcNameContext* InternalCalc::ensure_context() {
    if (!context_) {
        vorn::PTDirectSmartPtr<TCalcNameContext> context(new TCalcNameContext(0));
        compiler_ = std::make_unique<PXOLAP::FormulaCompiler>(context.get());
        context_ = context;
    }
    return context_.get();
}

PXOLAP::FormulaCompiler& InternalCalc::compiler() {
    ensure_context();
    return *compiler_;
}

void InternalCalc::drop_context() noexcept {
    context_ = vorn::PTDirectSmartPtr<TCalcNameContext>();
}

int32_t InternalCalc::use_count(int32_t fact) const noexcept {
    if (!counters_ || fact < 0 || fact >= fact_slots) return 0;
    return counters_[size_t(fact)];
}

bool UpdateFactUseCount(InternalCalc& calc, int32_t fact, bool increment) {
    if (fact < 0 || fact >= InternalCalc::fact_slots) return false;
    if (!calc.counters_) {
        calc.counters_ = std::make_unique<int32_t[]>(InternalCalc::fact_slots);
        std::memset(calc.counters_.get(), 0, sizeof(int32_t) * InternalCalc::fact_slots);
    }
    int32_t& count = calc.counters_[size_t(fact)];
    // The old count is compared when raising and the new one when lowering, so both answer true
    // only at the border between unused and used.
    if (increment) return count++ == 0;
    if (count == 0) return false;
    return --count == 0;
}

bool IsFactUsed(const InternalCalc& calc, int32_t fact) {
    return calc.use_count(fact) != 0;
}

void RaiseCompileError(PXOLAP::FormulaCompiler& compiler, const std::string& text) {
    if (compiler.last_error.code != 0) throw EOLAPFormulaError(text, compiler.last_error);
}

// A name found among the facts is never looked up among the dimensions. Marks are set during the
// walk, so names before the first unknown one keep theirs even when the answer is false.
bool CheckFormulaFields(PXOLAP::AST* tree, TQuorvelCube* cube, bool raise) {
    if (!tree || !cube) NullArgument();
    for (DOH* key = doh_first_key(tree->locals); key; key = doh_next_key(tree->locals)) {
        DOH* name = doh_getattr(tree->locals, key);
        const std::string text = text_of(name);
        if (cube->Facts()->Find(text)) {
            doh_set_meta(name, "datatype", "V");
        } else if (cube->Dims()->Find(text)) {
            doh_set_meta(name, "datatype", "S");
        } else {
            if (raise) throw EOLAPFormulaError(ERR_CALC_FIELD_NOT_FOUND, std::string(), name, {text});
            return false;
        }
    }
    return true;
}

// Below fclCode result.formula is not touched, so a reused result may still hold the formula of an
// earlier text.
bool CompileFormula(InternalCalc& calc, TCompileResult& result, const std::string& text, TQuorvelCube* cube,
                    int32_t level, uint32_t flags) {
    PXOLAP::FormulaCompiler& compiler = calc.compiler();
    const bool raise = (flags & cfRaise) != 0;
    const bool want_function = (flags & cfFunction) != 0;
    bool ok = EngineCall([&] {
        // The compiler serves many texts; the reset clears what the previous one left in the
        // lexer.
        compiler.lexer->reset();
        compiler.lexer->set_input(text.c_str());
        result.tree = compiler.parse();
        return static_cast<bool>(result.tree);
    });
    if (ok) {
        const bool is_function = result.tree->name && result.tree->name != None;
        if (is_function != want_function) {
            if (raise) throw EOLAPFormulaMode(text, want_function);
            return false;
        }
        // Function definitions skip this check, which is why they need no cube. An expression with
        // a null cube raises EOLAPValueError 21 here even without cfRaise.
        if (level >= fclFields && !want_function) ok = CheckFormulaFields(result.tree.get(), cube, raise);
        if (ok) {
            if (level < fclCode) return true;
            result.formula = EngineCall([&] { return compiler.compile(result.tree.get()); });
            if (result.formula) return true;
        }
    }
    // Reached after a failed parse or code generation. When the compiler recorded no error code
    // nothing is thrown, and the caller gets false despite cfRaise.
    if (raise) RaiseCompileError(compiler, text);
    return false;
}

// Recognize it by its pointer, not by its size: a formula that reads no fields gets an empty map
// of its own.
const TFormulaFieldMap& EmptyFormulaFieldMap() {
    static const TFormulaFieldMap empty = std::make_shared<const std::vector<int32_t>>();
    return empty;
}

TFormulaFieldMap MapFormulaFields(const PXOLAP::CompiledFormula* formula, TQuorvelCube* cube) {
    if (!formula || !cube) NullArgument();
    cube->check_active_state(true, true);
    auto map = std::make_shared<std::vector<int32_t>>();
    map->reserve(formula->parameter_names.size());
    bool complete = true;
    for (const std::string& name : formula->parameter_names) {
        if (TCubeFact* fact = cube->Facts()->Find(name)) {
            // The loop goes on, so an unknown name further along still raises. The map itself is
            // given up, because a stored -1 would read as dimension 0.
            if (fact->no() < 0) complete = false;
            map->push_back(fact->no());
            continue;
        }
        TCubeDim* dim = cube->Dims()->Find(name, true);
        // ~(-1) would read as fact 0.
        if (dim->no() < 0) throw EOLAPFormulaError(ERR_CALC_FIELD_NOT_FOUND, std::string(), nullptr, {name});
        // The complement keeps the two kinds apart by sign: dimension 0 becomes -1 and dimension 1
        // becomes -2, while facts stay at 0 or above.
        map->push_back(~dim->no());
    }
    if (!complete) return EmptyFormulaFieldMap();
    return map;
}

PXOLAP::MacroParser& GetMacroParser() {
    static PXOLAP::MacroParser* parser = [] {
        auto* p = new PXOLAP::MacroParser();
        // Ownership passes to the registered object, whose callback deletes the parser; nothing
        // else may delete it.
        PXOLAP::env::register_object(
            doh_new_void(p, [](void* data) { delete static_cast<PXOLAP::MacroParser*>(data); }));
        return p;
    }();
    return *parser;
}

} // namespace Quorvelcube
