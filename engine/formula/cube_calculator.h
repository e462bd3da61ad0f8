// The calculators that run cube formulas at points of a permutation's group
// hierarchy, and the formula facts built on them.
//
// A formula's arguments are signed numbers, one per parameter: n >= 0 binds
// the parameter to fact n, a negative value to dimension ~n. Dimension -1 is
// the root, the pseudo-dimension above the first grouping level.
//
// Faults of evaluation never throw: the run ends with a coded error value
// (calc_code.h). Structural faults (a fact missing from the fact set, bad
// arguments) throw the engine's errors.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/smart_ptr.h"
#include "engine/core/fact_algorithm.h"
#include "engine/formula/calculator.h"

namespace PXOLAP {

class FactDescriptor;
class FactsRegistry;
class Permutation;

// Tags the formula classes of cube formulas; the formula compiler, the
// shared context and the calculators all work with these.
struct FormulaTraits {};

template <class Traits> class CalculatorT : public Calculator {
public:
    using Calculator::Calculator;
};

template <class Traits> using CompiledFormulaPT = vorn::PTDirectSmartPtr<CompiledFormula>;

// A calculator that knows where it runs: the algorithm context of the
// current run gives the point, its window of ancestors and the fact being
// computed.
class CubeCalculator : public CalculatorT<FormulaTraits> {
public:
    explicit CubeCalculator(CompiledFormula* formula) : CalculatorT(formula) {}

    // With the position register set to p: the dimension p levels away from
    // `dimension`; else `dimension`.
    int32_t resolve_scope(int32_t dimension) override;

    // Binds the context's arguments and runs the formula with the current
    // dimension set to the dimension of the current point's level. The
    // context must have a current point and stay alive during the run.
    double run(algorithm_context_t& run_context);

    // The dimension `offset` levels below `dimension` along the grouping list
    // of the current point's permutation (negative: above); -1 the root.
    // Stops the run with 2000000004 when `dimension` is not grouped by, with
    // 2000000002 when the result lies outside the levels; -1 then.
    int32_t relative_dimension(int32_t dimension, int64_t offset);
    // The window entry at the level of `dimension` (the current point, or
    // its ancestor or first descendant there), null after stopping the run
    // with 2000000004 when the permutation does not group by it.
    DPoint* point_at(int32_t dimension);
    // point_at of the current dimension after relative_dimension at offset 0.
    DPoint* current_level_point();

    // The dimension of the current point's level: its grouping dimension,
    // -1 at the root and below the grouping levels.
    int32_t current_point_dimension() const;

    algorithm_context_t* context = nullptr;

protected:
    // The fact reference `n` at the point that the current dimension and the
    // position register choose. With `guarded`, a fact that depends on the
    // fact being computed may be read only at an earlier position.
    double read_fact(int32_t n, bool guarded);
};

template <class Calculator, class Result> class CalcFnProxy;

// A native function of cube formulas. The routine reads the arguments
// (engine frame to top) and the registers of the running cube calculator
// and writes the result; it may stop the run instead.
template <> class CalcFnProxy<CubeCalculator, _calc_val_t> : public CalcFunction {
public:
    using routine_t = void (*)(CubeCalculator& calculator, CalcEngine& engine, _calc_val_t& result);

    // Throws as set_signature.
    CalcFnProxy(routine_t routine, const char* signature);
    // calc_error 68 "scopes are not supported" when the engine does not
    // belong to a cube calculator that is running over a context.
    _calc_val_t call(CalcEngine& engine) override;

    routine_t routine;
};

// The calculator of a formula fact.
class FactCalculator : public CubeCalculator {
public:
    explicit FactCalculator(CompiledFormula* formula);

    double resolve_value(int32_t reference) override { return read_fact(reference, true); }

    // Runs over a context of its own that starts at the given context's
    // current point: the given one belongs to the calculated fact and is
    // reset by every computation of it, those that the running formula
    // itself asks for included.
    double run_from(const algorithm_context_t& fact_context);

private:
    algorithm_context_t own_context_;
};

// The calculator of a component formula: its own arguments and context.
class FormulaCalculator : public CubeCalculator {
public:
    FormulaCalculator(CompiledFormula* formula, std::span<const int32_t> arguments);

    double resolve_value(int32_t reference) override { return read_fact(reference, false); }

    // The formula's value at `point` with `fact` as the fact being computed
    // ($self; -1 for none). A free point gives the not-computed marker.
    // Throws 0x40004 "The fact '%d' does not exist" for a fact >= 0 that
    // the point's registry lacks, and as check_formula_arguments.
    double evaluate(const DPoint& point, int32_t fact);

    std::vector<int32_t> arguments;

private:
    algorithm_context_t own_context_;
};

// The algorithm of a formula fact.
class FormulaFact : public Algorithm {
public:
    explicit FormulaFact(CompiledFormula* formula);

    // Identifies the compiled formula, so that facts that share a cache line
    // run the same formula.
    uint32_t hash() const override;
    bool equals(const Algorithm& other) const override;
    // A request for the fact's own value while its calculator runs fills the
    // fact's cache line at that level in position order with a temporary
    // calculator, so that running values do not recurse once per position.
    double compute(algorithm_context_t& context) override;

    CompiledFormula* formula() const noexcept { return calculator->formula(); }

    std::unique_ptr<FactCalculator> calculator;
    // Set while a run of the fact's own calculator is under way, also while
    // a nested in-order fill has finished and the outer run goes on.
    bool busy = false;

private:
    double fill_in_order(algorithm_context_t& context);
};

// The level at which the permutation groups by `dimension`: -1 for the
// root (dimension -1), -2 when it does not group by it.
int32_t grouping_level(const Permutation& permutation, int32_t dimension);

// Checks arguments against a formula: 0x4000C "The number of formula
// parameters is out of range" for a count outside its parameter counts;
// 0x40005 for a dimension argument outside the cube; 0x40004 "The fact '%d'
// does not exist" for a fact argument the registry lacks; internal_error
// 0x30 "invalid argument type code" for any other parameter type.
void check_formula_arguments(const CompiledFormula* formula, std::span<const int32_t> arguments,
                             const FactsRegistry* registry);

// The descriptor of fact n for reading at a point of `point`'s permutation;
// 0x40004 "There is no fact number '%d' in the factset" unless the fact is
// in use in the permutation's fact set.
FactDescriptor& fact_in_factset(const DPoint& point, int32_t n);

} // namespace PXOLAP
