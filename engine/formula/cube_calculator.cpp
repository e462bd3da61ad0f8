/*
 * Runs a compiled formula at a point of the group hierarchy and turns its fact references into
 * reads at that point, at another level or at another position. FormulaFact::compute and
 * FormulaCalculator::evaluate both prepare a context and end in CubeCalculator::run, which sets
 * the registers, binds the arguments and executes. Register 0 holds the current dimension and
 * register 1 an optional position; read_fact combines them with the context's window of points. A
 * read may compute other facts and come back to the fact that is being computed, which is why
 * FormulaFact tracks whether its calculator is busy.
 */
#include "engine/formula/cube_calculator.h"

#include <algorithm>
#include <functional>

#include "engine/core/fact_descriptor.h"
#include "engine/core/fact_set.h"
#include "engine/core/facts_registry.h"
#include "engine/query/permutation.h"

namespace PXOLAP {

// The root is answered before the search because it is never in the grouping list, and -2 keeps
// "not grouped by" apart from it. With grouping {3, 1}, dimension 1 gives 1 and dimension 2 gives
// -2.
int32_t grouping_level(const Permutation& permutation, int32_t dimension) {
    if (dimension == -1) return -1;
    const auto& grouping = permutation.grouping;
    const auto it = std::find(grouping.begin(), grouping.end(), dimension);
    return it == grouping.end() ? -2 : int32_t(it - grouping.begin());
}

// ---- CubeCalculator ------------------------------------------------------

int32_t CubeCalculator::current_point_dimension() const {
    const DPoint& P = *context->current;
    const auto& grouping = P.permutation->grouping;
    return P.level >= 0 && size_t(P.level) < grouping.size() ? grouping[size_t(P.level)] : -1;
}

// Works on indexes in the grouping list, not on dimension numbers. With grouping {3, 1}, offset -2
// from dimension 1 is 1 - 2 = -1, the root; offset -3 stops the run; offset 1 from the root gives
// dimension 3.
int32_t CubeCalculator::relative_dimension(int32_t dimension, int64_t offset) {
    const auto& D = context->current->permutation->grouping;
    const int32_t index = grouping_level(*context->current->permutation, dimension);
    if (index == -2) {
        stop_with_code(engine_, calc_code_invalid_dimension);
        return -1;
    }
    if (offset == 0) return dimension;
    // From the root, offset 1 is the first grouping dimension.
    const int64_t c = index + offset;
    if (c >= 0 && c < int64_t(D.size())) return D[size_t(c)];
    if (c == -1) return -1;
    stop_with_code(engine_, calc_code_dimension_range);
    return -1;
}

int32_t CubeCalculator::resolve_scope(int32_t dimension) {
    const _calc_val_t& position = engine_.reg[1];
    // A nonzero high word marks the position as set, so an explicit 0 still goes through the
    // grouping check, while an unset position returns the dimension unchecked.
    return position.high() != 0 ? relative_dimension(dimension, position.low()) : dimension;
}

DPoint* CubeCalculator::point_at(int32_t dimension) {
    const int32_t level = grouping_level(*context->current->permutation, dimension);
    if (level == -2) {
        stop_with_code(engine_, calc_code_invalid_dimension);
        return nullptr;
    }
    DPoint* entry = context->entry(level);
    // Only the entries from top to bottom belong to the window, so an entry outside them has to be
    // brought in before its pointer is handed out.
    if (entry < context->top || entry > context->bottom) extend_chain(*context, entry);
    return entry;
}

DPoint* CubeCalculator::current_level_point() {
    const int32_t dimension = relative_dimension(engine_.reg[0].low(), 0);
    // The stop flag decides here, because the -1 that relative_dimension returns on a fault is
    // also the number of the root.
    return engine_.stopped ? nullptr : point_at(dimension);
}

double CubeCalculator::read_fact(int32_t n, bool guarded) {
    const int32_t dimension = engine_.reg[0].low();
    // A point below the grouping levels answers for dimension -1 itself, so
    // that a formula computed there reads the point's own values.
    DPoint* point = dimension == current_point_dimension() ? context->current : point_at(dimension);
    if (!point) return 0;
    FactDescriptor& fact = fact_in_factset(*point, n);
    const int32_t owner = context->owner;
    // The owner's range is tested first because it indexes the closure's bits; an owner of -1
    // means that no fact is being computed. A closure contains the fact itself, so a read of $self
    // counts as dependent too.
    const bool dependent =
        guarded && owner >= 0 && owner < FactDescriptor::max_facts && fact.dependency_closure().test(owner);
    const _calc_val_t& position = engine_.reg[1];
    if (position.high() == 0) {
        if (dependent) {
            stop_with_code(engine_, calc_code_invalid_fact);
            return 0;
        }
        return fact.value(*point);
    }
    const int32_t p = position.low();
    const Permutation& P = *point->permutation;
    // Level -1 is stored at index 0, hence the + 1. Position p counts over the whole level, not
    // within the parent group.
    const int32_t groups = P.levels[size_t(point->level + 1)].group_data->group_count();
    // A value that depends on the one being computed is known only at
    // earlier positions.
    if (p < 0 || p >= groups || (dependent && p >= point->group)) {
        stop_with_code(engine_, calc_code_position_range);
        return 0;
    }
    // Reads through a temporary point, so the window entry keeps its own group for the rest of the
    // formula.
    return fact.value(DPoint(&P, point->level, p));
}

double CubeCalculator::run(algorithm_context_t& run_context) {
    context = &run_context;
    const int32_t dimension = current_point_dimension();
    // Binding may read fact values, which look at the registers.
    engine_.reg[0] = _calc_val_t::from_int(dimension);
    engine_.reg[1] = {};
    // Clears the stop of an earlier run, since the engine is reused and a set flag would end this
    // one at the first argument.
    engine_.stopped = false;
    const int32_t n = int32_t(run_context.args_end - run_context.args_begin);
    for (int32_t i = n - 1; i >= 0; --i) {
        const int32_t a = run_context.args_begin[i];
        // A negative argument is the complement of a dimension number: -2 binds dimension 1, while
        // 2 binds fact 2.
        bind_argument(i, a < 0 ? ~a : a, a < 0 ? 'S' : 'V');
        if (engine_.stopped) return engine_.stack.slots[0].as_double();
    }
    engine_.stack.top = formula_->min_args() - 1;
    return execute(engine_, *formula_, dimension);
}

// ---- native functions ----------------------------------------------------

CalcFnProxy<CubeCalculator, _calc_val_t>::CalcFnProxy(routine_t routine, const char* signature)
    : routine(routine) {
    set_signature(signature);
}

_calc_val_t CalcFnProxy<CubeCalculator, _calc_val_t>::call(CalcEngine& engine) {
    // The cast gives null both for a missing owner and for a calculator that is not a cube
    // calculator, so `context` is looked at only after that test.
    auto* calculator = dynamic_cast<CubeCalculator*>(engine.owner);
    if (!calculator || !calculator->context) throw calc_error(68, "scopes are not supported");
    _calc_val_t result;
    routine(*calculator, engine, result);
    return result;
}

// ---- FactCalculator, FormulaCalculator -----------------------------------

FactCalculator::FactCalculator(CompiledFormula* formula)
    : CubeCalculator(formula), own_context_(nullptr, nullptr, -1) {}

double FactCalculator::run_from(const algorithm_context_t& fact_context) {
    own_context_.owner = fact_context.owner;
    // The argument pointers are borrowed from the given context, so the array behind them must
    // stay alive until the run ends.
    own_context_.args_begin = fact_context.args_begin;
    own_context_.args_end = fact_context.args_end;
    own_context_.reset(*fact_context.current);
    return run(own_context_);
}

FormulaCalculator::FormulaCalculator(CompiledFormula* formula, std::span<const int32_t> arguments)
    : CubeCalculator(formula), arguments(arguments.begin(), arguments.end()),
      own_context_(nullptr, nullptr, -1) {}

double FormulaCalculator::evaluate(const DPoint& point, int32_t fact) {
    if (point.group < 0) return not_computed_value();
    const FactsRegistry* registry = point.permutation->facts()->registry.get();
    if (fact >= 0 && !registry->descriptor(fact)) throw_fact_does_not_exist(fact);
    // `arguments` is public and may change between calls, so it is checked and its pointers are
    // taken anew each time.
    check_formula_arguments(formula_.get(), arguments, registry);
    own_context_.owner = fact;
    own_context_.args_begin = arguments.data();
    own_context_.args_end = arguments.data() + arguments.size();
    own_context_.reset(point);
    return run(own_context_);
}

// ---- FormulaFact ---------------------------------------------------------

FormulaFact::FormulaFact(CompiledFormula* formula) : calculator(new FactCalculator(formula)) {}

uint32_t FormulaFact::hash() const {
    const size_t h = std::hash<const void*>{}(formula());
    return uint32_t(h ^ (h >> 32));
}

bool FormulaFact::equals(const Algorithm& other) const {
    // The cast is reached only when the base comparison holds, and it is valid only if `other` is
    // a FormulaFact.
    return Algorithm::equals(other) && static_cast<const FormulaFact&>(other).formula() == formula();
}

double FormulaFact::compute(algorithm_context_t& context) {
    if (busy) return fill_in_order(context);
    busy = true;
    // Clears the flag on exceptions as well. A structural fault would otherwise leave the fact
    // busy and send its next request to fill_in_order with no run under way.
    struct Idle {
        bool& busy;
        ~Idle() { busy = false; }
    } idle{busy};
    return calculator->run_from(context);
}

double FormulaFact::fill_in_order(algorithm_context_t& context) {
    // A copy, because computing the earlier positions resets the fact's context and would move the
    // point behind a reference.
    const DPoint asked = *context.current;
    const Permutation& P = *asked.permutation;
    FactDescriptor* self = P.facts()->registry->descriptor(context.owner);
    if (!self) throw_fact_does_not_exist(context.owner);

    // Every position before the first uncomputed one holds its value; the
    // asked one itself is uncomputed.
    int32_t first = asked.group;
    // With positions 0 and 1 computed and 4 asked for, the search gives 2, and the loop below
    // computes 2, 3 and 4. Without cached values only the asked position is computed.
    if (self->cache_line >= 0) {
        if (const double* values =
                P.levels[size_t(asked.level + 1)].fact_data->cache_values(self->cache_line))
            first = int32_t(std::find_if(values, values + asked.group, is_not_computed) - values);
    }

    // The nested computations take the idle path with a calculator of their
    // own; the running one is kept aside, and the fact stays busy for it
    // afterwards.
    std::unique_ptr<FactCalculator> kept(new FactCalculator(formula()));
    calculator.swap(kept);
    busy = false;
    // Puts the running calculator back even if a nested computation throws. `restore` is declared
    // after `kept` and so is destroyed first, while `kept` still holds that calculator; the
    // temporary one is freed after the swap.
    struct Restore {
        FormulaFact& fact;
        std::unique_ptr<FactCalculator>& kept;
        ~Restore() {
            fact.calculator.swap(kept);
            fact.busy = true;
        }
    } restore{*this, kept};

    double v = 0;
    // Going upwards lets each position find the value before it in the cache, so the nesting stays
    // shallow however far the asked position is. The last value computed is the asked one.
    for (int32_t position = first; position <= asked.group; ++position)
        v = self->value(DPoint(&P, asked.level, position));
    return v;
}

// ---- checks --------------------------------------------------------------

void check_formula_arguments(const CompiledFormula* formula, std::span<const int32_t> arguments,
                             const FactsRegistry* registry) {
    const size_t n = arguments.size();
    if (n < formula->min_args() || n > formula->max_args())
        throw out_of_range(0x4000C, "The number of formula parameters is out of range");
    for (size_t i = n; i-- > 0;) {
        const int32_t a = arguments[i];
        switch (formula->argument_type(uint32_t(i))) {
        case 'S':
            // The unsigned comparison also rejects a fact number given for a dimension: 3 becomes
            // ~3 = -4, which is 4294967292 unsigned. The root cannot be passed either, as its
            // complement is 0.
            if (uint32_t(~a) >= registry->cube->dimension_count()) throw_dimension_number_out_of_range(~a);
            break;
        case 'V':
        case 'v':
        case 'i':
            if (!registry->descriptor(a)) throw_fact_does_not_exist(a);
            break;
        default:
            throw internal_error(0x30, "invalid argument type code");
        }
    }
}

FactDescriptor& fact_in_factset(const DPoint& point, int32_t n) {
    const FactSet* set = point.permutation->facts();
    FactDescriptor* fact = set && set->in_use(n) ? set->registry->descriptor(n) : nullptr;
    if (!fact) throw_no_fact_in_factset(n);
    return *fact;
}

FactDescriptor* FactsRegistry::add_formula_fact(CompiledFormula* formula,
                                                std::span<const int32_t> arguments) {
    // Checks before anything is created, so bad arguments leave the registry as it was.
    check_formula_arguments(formula, arguments, this);
    vorn::PTDirectSmartPtr<FormulaFact> algorithm(new FormulaFact(formula));
    return new_calculated_fact(algorithm.get(), arguments, true);
}

} // namespace PXOLAP
