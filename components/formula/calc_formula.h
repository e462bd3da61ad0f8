// A formula text bound to the calculation context of a cube, evaluated at
// points of the cube's engine slices (formula conditions of styles, cells).
// It compiles on demand against the context's current generation, builds
// its calculator once the facts it reads are in the engine, and keeps those
// facts counted as used while it holds the calculator.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/formula/quorvel_calc.h"
#include "engine/core/dpoint.h"
#include "engine/formula/cube_calculator.h"

namespace Quorvelcube {

class TCalcFormula : public TWRefObject {
    VCL_CLASS(TCalcFormula, TWRefObject)
public:
    // No context, no text.
    TCalcFormula() = default;
    // EOLAPValueError 21 for a null context.
    TCalcFormula(TCalcContext* context, const std::string& text);
    // Gives back the fact uses it holds.
    ~TCalcFormula() override;

    // The source's context (none when it is gone) and text; nothing for
    // itself, EOLAPValueError 21 for null.
    void Assign(const TCalcFormula* source);

    std::string get_text() const;
    // Trimmed; a new text starts without compilation (spaces only: none).
    void set_text(const std::string& text);
    // EDeletedObject when there is none or it was destroyed.
    TCalcContext* get_calc_context() const;
    void set_calc_context(TCalcContext* context);

    // Compiled for the context's current generation (recompiled when it
    // moved). Without text: EOLAPStateError 311 with raise, else false;
    // compile errors raise with raise.
    bool Check(TFormulaCheckLevel level, bool raise);
    // The value at an engine point with `fact` as $self (-1 for none).
    // While a fact the formula reads has no engine number the result is
    // cscNotAvailable, without a new attempt until the cube's facts change.
    // Compile errors raise; an inactive cube raises 94.
    TCalcResult Eval(const PXOLAP::DPoint& point, int32_t fact);

    // Gives back the fact uses, drops text, calculator and compilation.
    void reset();
    // Gives back the fact uses, drops calculator and compilation; the text stays.
    void reset_data();
    // Counts (on) or gives back (off) the formula's use of its facts in the
    // context; switching on also activates newly used facts in the cube's
    // active slices. True when some fact's count passed between 0 and 1.
    bool use_facts(bool on);

    int32_t compile_generation() const noexcept { return compile_generation_; }
    bool has_calculator() const noexcept { return data_ && data_->calculator; }

private:
    struct Data {
        TCompiledFormulaP formula;
        std::unique_ptr<PXOLAP::FormulaCalculator> calculator;
        std::string text;
        // The facts whose use this formula counted, to give back exactly those.
        std::vector<int32_t> counted;
        bool counting = false;
    };

    TWeakReference<TCalcContext> context_;
    int32_t compile_generation_ = -1;
    int32_t attempt_generation_ = -1;
    std::unique_ptr<Data> data_;
};

} // namespace Quorvelcube
