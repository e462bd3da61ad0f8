/*
 * Evaluates a formula text lazily: Eval runs Check, which compiles the text against the
 * calculation context, then builds a calculator if none is held and asks it for the value. Data
 * exists only while the text is non-empty; compile_generation_ remembers the context's generation
 * and attempt_generation_ that of the cube's facts. A held calculator must go through
 * use_facts(false) before it is dropped, because that method needs both the calculator and the old
 * context to return the counts.
 */
#include "components/formula/calc_formula.h"

#include <bitset>

#include "components/cube/cube_facts.h"
#include "components/cube/quorvel_cube.h"
#include "components/foundation/engine_exceptions.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "engine/core/fact_set.h"
#include "engine/formula/calc_code.h"
#include "engine/query/slice.h"
#include "platform/sysutils/strutils.h"

namespace Quorvelcube {

TCalcFormula::TCalcFormula(TCalcContext* context, const std::string& text) {
    if (!context) NullArgument();
    context_ = context;
    set_text(text);
}

TCalcFormula::~TCalcFormula() {
    // Returning the fact uses calls into the context's InternalCalc. An exception leaving a
    // destructor would end the program, so it stops here.
    try {
        reset();
    } catch (...) {
    }
}

void TCalcFormula::Assign(const TCalcFormula* source) {
    if (source == this) return;
    if (!source) NullArgument();
    set_calc_context(source->context_.get());
    set_text(source->get_text());
}

std::string TCalcFormula::get_text() const {
    return data_ ? data_->text : std::string();
}

void TCalcFormula::set_text(const std::string& text) {
    const std::string trimmed = vcl::Trim(text);
    if (trimmed == get_text()) return;
    // The new Data is allocated before reset, so a failed allocation leaves the old text and its
    // calculator in place.
    std::unique_ptr<Data> data;
    if (!trimmed.empty()) {
        data = std::make_unique<Data>();
        data->text = trimmed;
    }
    reset();
    data_ = std::move(data);
}

TCalcContext* TCalcFormula::get_calc_context() const {
    return context_.checked();
}

void TCalcFormula::set_calc_context(TCalcContext* context) {
    if (context && context_.get() == context) return;
    // The uses belong to the old context, so they are returned before context_ is replaced.
    reset_data();
    context_ = context;
}

void TCalcFormula::reset() {
    use_facts(false);
    data_.reset();
    compile_generation_ = -1;
    attempt_generation_ = -1;
}

void TCalcFormula::reset_data() {
    if (!data_) return;
    // Must precede the drop of the calculator: use_facts returns early without one, and the counts
    // would stay in the context.
    use_facts(false);
    data_->calculator.reset();
    data_->formula = TCompiledFormulaP();
    compile_generation_ = -1;
    attempt_generation_ = -1;
}

bool TCalcFormula::Check(TFormulaCheckLevel level, bool raise) {
    if (!data_) {
        if (raise) throw EOLAPStateError(ERR_CALC_EMPTY_FORMULA);
        return false;
    }
    TCalcContext* context = get_calc_context();
    if (data_->formula) {
        // A changed constant moves the context from, say, generation 0 to 1. A formula compiled at
        // 0 is then dropped with its calculator, and the kept text is compiled again below.
        if (context->generation() == compile_generation_) return true;
        reset_data();
    }
    if (!context->Check(raise)) return false;
    TCompileResult compiled;
    if (!CompileFormula(context->calc(), compiled, data_->text, context->owner_cube(), level,
                        raise ? uint32_t(cfRaise) : 0u))
        return false;
    compile_generation_ = context->generation();
    data_->formula = compiled.formula;
    return true;
}

TCalcResult TCalcFormula::Eval(const PXOLAP::DPoint& point, int32_t fact) {
    Check(fclCode, true);
    if (!data_->calculator) {
        TQuorvelCube* cube = get_calc_context()->owner_cube();
        if (!cube) NullArgument();
        const int32_t g = cube->Facts()->generation();
        // A mapping that failed at this facts generation is not repeated. reset_data sets the mark
        // back to -1, so a recompiled formula gets a fresh try.
        if (attempt_generation_ == g) return {PXOLAP::make_calc_error_value(PXOLAP::calc_code_not_available)};
        const TFormulaFieldMap map = MapFormulaFields(data_->formula.get(), cube);
        if (map == EmptyFormulaFieldMap()) {
            attempt_generation_ = g;
            return {PXOLAP::make_calc_error_value(PXOLAP::calc_code_not_available)};
        }
        use_facts(false);
        data_->calculator = EngineCall(
            [&] { return std::make_unique<PXOLAP::FormulaCalculator>(data_->formula.get(), *map); });
        use_facts(true);
        attempt_generation_ = g;
    }
    return {EngineCall([&] { return data_->calculator->evaluate(point, fact); })};
}

bool TCalcFormula::use_facts(bool on) {
    if (!data_ || !data_->calculator) return false;
    TCalcContext* context = context_.get();
    if (!context) return false;
    if (on == data_->counting) return false;
    InternalCalc& calc = context->calc();
    std::bitset<InternalCalc::fact_slots> marked;
    bool any = false;
    if (on) {
        data_->counted.clear();
        const std::vector<int32_t>& arguments = data_->calculator->arguments;
        for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) {
            if (*it < 0) continue;
            // A fact listed twice in arguments is counted and noted twice, so the list later gives
            // back the same number of uses.
            data_->counted.push_back(*it);
            // The bound guards marked.set, which throws for a position outside the bitset.
            if (UpdateFactUseCount(calc, *it, true) && *it < InternalCalc::fact_slots) {
                marked.set(size_t(*it));
                any = true;
            }
        }
    } else {
        for (int32_t n : data_->counted)
            if (UpdateFactUseCount(calc, n, false)) any = true;
        data_->counted.clear();
    }
    // Set before the slices are touched: if an activation throws, the uses are already counted and
    // a later use_facts(false) still returns them.
    data_->counting = on;

    TQuorvelCube* cube = context->owner_cube();
    if (on && any && cube) {
        const std::vector<TNodeComponent*> children = cube->get_children();
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            auto* link = dynamic_cast<TCubeSliceLink*>(*it);
            PXOLAP::Slice* slice = link ? link->slice() : nullptr;
            PXOLAP::FactSet* set = slice ? slice->fact_set() : nullptr;
            if (!set) continue;
            EngineCall([&] {
                for (size_t n = 0; n < marked.size(); ++n)
                    if (marked.test(n)) set->activate(int32_t(n), true);
            });
        }
    }
    return any;
}

} // namespace Quorvelcube
