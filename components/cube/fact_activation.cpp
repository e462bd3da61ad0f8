/*
 * Puts the cube's facts into the engine's facts registry and takes them out again. Activation
 * sorts the facts so that each comes after the facts it reads, registers them one by one as
 * aggregated, formula or modified facts, and keeps the number the registry gives; a negative
 * number marks a fact that is not registered. A changed fact is registered anew and then
 * substituted under its old number, so facts that refer to that number stay valid. A fact the
 * registry won't remove leaves its name and number pending for a later fact of the same name. The
 * per-record average at the end serves facts that count by records.
 */
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <typeinfo>

#include "common/DOH/dohpp.h"
#include "common/topological_sorter.h"
#include "components/cube/cube_facts.h"
#include "components/cube/internal_calc.h"
#include "components/cube/quorvel_cube.h"
#include "components/formula/quorvel_calc.h"
#include "components/foundation/engine_exceptions.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "engine/core/derived_facts.h"
#include "engine/core/facts_registry.h"
#include "engine/query/permutation.h"

namespace Quorvelcube {

using namespace Quorvelenums;
using DOHPP::text_of;

namespace {

// The facts added for the pending names while facts are activated from
// scratch; destroying them (last first) deactivates them again.
class TemporaryDummyFacts {
public:
    explicit TemporaryDummyFacts(TCubeFacts* facts) : facts_(facts) {}
    ~TemporaryDummyFacts() {
        // Looked up by name again, so a dummy that has gone in the meantime is skipped.
        for (auto it = names_.rbegin(); it != names_.rend(); ++it)
            if (TCubeFact* fact = facts_->Find(*it)) fact->Free();
    }
    TemporaryDummyFacts(const TemporaryDummyFacts&) = delete;
    TemporaryDummyFacts& operator=(const TemporaryDummyFacts&) = delete;

    void add(const std::string& name) { names_.push_back(name); }

private:
    TCubeFacts* facts_;
    std::vector<std::string> names_;
};

// Both ranks share code 1; their direction travels in the flags instead. fam_NONE has no code and
// raises like any unknown value.
int32_t engine_modifier_code(TFactAggrModifier modifier) {
    switch (modifier) {
    case fam_COUNT:
        return 2;
    case fam_SUM:
        return 3;
    case fam_MIN:
        return 4;
    case fam_MAX:
        return 5;
    case fam_AVG:
        return 6;
    case fam_AVEDEV:
        return 7;
    case fam_VAR:
        return 8;
    case fam_STDDEV:
        return 9;
    case fam_VARP:
        return 10;
    case fam_STDDEVP:
        return 11;
    case fam_RMS:
        return 12;
    case fam_RANKUP:
    case fam_RANKDOWN:
        return 1;
    default:
        throw EOLAPOutOfRange(ERR_ARG_ENUM_RANGE);
    }
}

// Flags for add_modified_fact. EngineRankDown takes the place of a level flag and goes only with
// the rank code.
constexpr uint32_t EngineLeaves = 0, EngineChildren = 4, EngineCubeLeaves = 12, EngineRankDown = 2;

} // namespace

// ---- activation ----

void TCubeFacts::activate(TCubeFact* target) {
    // Being active is not enough to return: a fact added since the last activation still has a
    // negative number, and the rest of the method then registers just what is missing.
    if (get_active()) {
        bool all_numbered = true;
        for (int i = 0; i < Count() && all_numbered; ++i) all_numbered = Items(i)->no() >= 0;
        if (all_numbered) return;
    }
    TQuorvelCube* c = cube();
    if (!c) NullArgument();
    // The registry is built on the cube's engine object, so the cube is opened first.
    c->set_active(true);
    c->CalcContext()->Check(true);
    const bool was_active = get_active();

    // Lives to the end of the method, so the dummies are freed only after the real facts have been
    // registered or rolled back.
    TemporaryDummyFacts dummies(this);
    if (!was_active) {
        // Without a registry the pending numbers mean nothing, but formulas may still read the
        // names. A formula "0" stands in for each, so that looking the name up doesn't raise.
        const std::vector<TPendingFact> pending = FPending;
        for (const TPendingFact& p : pending) {
            // A fact of that name answers for it already.
            if (Find(p.first)) continue;
            AddFormula(p.first, "0");
            dummies.add(p.first);
        }
    }

    std::vector<int32_t> order;
    // Counts the facts registered so far; after a failure order[done] is the one that failed.
    size_t done = 0;
    try {
        order = eval_activation_order(target);
        if (!was_active) {
            vorn::PTDirectSmartPtr<PXOLAP::FactsRegistry> registry(
                EngineCall([&] { return new PXOLAP::FactsRegistry(c->cube_ptr().cube()); }));
            // Installed before the first fact, because the activation methods fetch the registry
            // from the cube.
            c->cube_ptr().set_registry(registry.get());
        }
        for (; done < order.size(); ++done) activate_fact(Items(order[done]), -1);
    } catch (...) {
        try {
            if (was_active) {
                // The registry was there before this call, so only this call's facts go,
                // dependents before their sources. With three facts and a failure at done = 1,
                // positions 1 and 0 are undone; the min covers a failure in the ordering itself,
                // when the order is still empty.
                for (size_t i = std::min(done + 1, order.size()); i-- > 0;) deactivate_fact(Items(order[i]));
            } else {
                deactivate();
            }
        } catch (...) {
        }
        // Errors of the rollback were swallowed above, so this throw raises the activation's own
        // error again, for translation.
        try {
            throw;
        } catch (const std::exception& e) {
            TranslateEngineException(e);
        }
    }
}

// The registry goes as a whole, so the numbers are reset directly and not through deactivate_fact,
// which would ask the registry about each fact and could add pending names.
void TCubeFacts::deactivate() {
    TQuorvelCube* c = cube();
    if (!c) return;
    const bool had_registry = c->cube_ptr().registry() != nullptr;
    c->cube_ptr().set_registry(nullptr);
    if (had_registry)
        for (int i = 0; i < Count(); ++i)
            if (auto* fact = dynamic_cast<TCubeFact*>(TOLAPFields::Items(i))) fact->set_no(-1);
    // The cached number belonged to the registry that has gone; -1 makes the next call look it up
    // again.
    FRecCountNum = -1;
    deactivate_slices();
    FPending.clear();
}

void TCubeFacts::deactivate_slices() {
    TQuorvelCube* c = cube();
    if (!c) return;
    const std::vector<TNodeComponent*> children = c->get_children();
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if (auto* slice = dynamic_cast<TCubeSliceLink*>(*it)) slice->set_active(false);
}

// A pending number of zero or more is one the fact has to take over; -1 means the pending list is
// searched for the fact's name. The tests run in a fixed order, so an aggregator wins over a
// formula and a formula over a modifier, and get_fact_dependencies must follow the same order.
void TCubeFacts::activate_fact(TCubeFact* fact, int32_t pending) {
    check_pending();
    if (fact->Aggregator() != fa_NONE)
        activate_aggregated(fact);
    else if (fact->IsFormula())
        activate_formula(fact);
    else if (fact->Modifier() != fam_NONE)
        activate_modifier(fact);
    else
        throw EOLAPFieldError(ERR_C_FACT_ALGORITHM, {fact->FieldName()});

    if (pending < 0) pending = get_pending(fact->FieldName());
    if (pending < 0 || pending == fact->no()) return;
    PXOLAP::FactsRegistry* registry = cube()->cube_ptr().registry();
    try {
        // The fact has just been registered under a new number, say 5, while others still refer to
        // the pending one, say 2. substitute_fact(2, 5) puts the new definition in the old one's
        // place, and the number of the returned descriptor is kept.
        PXOLAP::FactDescriptor* moved =
            EngineCall([&] { return registry->substitute_fact(pending, fact->no()); });
        fact->set_no(moved->fact_number);
        remove_pending(fact->FieldName());
    } catch (...) {
        // A refused substitution takes the newly registered fact out again. An error in doing so
        // is dropped, so that the caller sees the first one.
        try {
            registry->remove_fact(fact->no());
        } catch (...) {
        }
        fact->set_no(-1);
        throw;
    }
}

void TCubeFacts::activate_aggregated(TCubeFact* fact) {
    TQuorvelCube* c = cube();
    std::vector<PXOLAP::aggregator_spec_t> pairs;
    TDimAggrs* aggrs = fact->DimAggrs();
    for (int i = 0; i < aggrs->Count(); ++i) {
        TCubeDim* dim = c->Dims()->Find(aggrs->Items(i)->FieldName());
        // An aggregator whose dimension is unknown to the cube or has no number is left out,
        // without an error.
        if (dim && dim->no() >= 0) pairs.push_back({dim->no(), aggrs->Items(i)->Aggregator()});
    }
    // The engine gets only a pointer, so a pair with dimension -1 ends the list: one aggregator
    // along dimension 2 gives {2, aggregator}, {-1, 0}.
    pairs.push_back({-1, 0});
    TCubeBaseFact* base = c->BaseFacts()->Find(fact->get_sourcename(), true);
    PXOLAP::FactsRegistry* registry = c->cube_ptr().registry();
    PXOLAP::FactDescriptor* d =
        EngineCall([&] { return registry->add_basic_fact(base->no(), fact->Aggregator(), pairs.data()); });
    fact->set_no(d->fact_number);
}

void TCubeFacts::activate_modifier(TCubeFact* fact) {
    uint32_t flags = EngineChildren;
    // For a falling rank the count level is not looked at; a rising one goes through the switch
    // like the other modifiers.
    if (fact->Modifier() == fam_RANKDOWN) {
        flags = EngineRankDown;
    } else {
        switch (fact->CountLevel()) {
        case fcnt_CHILDCOUNT:
            flags = EngineChildren;
            break;
        case fcnt_LEAFCOUNT:
            flags = EngineLeaves;
            break;
        case fcnt_CUBECOUNT:
            flags = EngineCubeLeaves;
            break;
        case fcnt_RECCOUNT:
            // Counting by records has its own registration, so the general path below is skipped.
            fact->set_no(activate_reccounted(fact));
            return;
        default:
            throw EOLAPOutOfRange(ERR_ARG_ENUM_RANGE);
        }
    }
    const auto code = static_cast<uint32_t>(engine_modifier_code(fact->Modifier()));
    // The registry needs the source's number, so the source must be registered first. The
    // activation order sees to that for modifiers other than COUNT.
    const int32_t source = Find(fact->get_sourcename(), true)->no();
    PXOLAP::FactsRegistry* registry = cube()->cube_ptr().registry();
    PXOLAP::FactDescriptor* d = EngineCall([&] { return registry->add_modified_fact(source, code, flags); });
    fact->set_no(d->fact_number);
}

int32_t TCubeFacts::activate_reccounted(TCubeFact* fact) {
    PXOLAP::FactsRegistry* registry = cube()->cube_ptr().registry();
    // Negative when no base fact counts the records; the engine then works on the leaves of the
    // cube instead.
    const int32_t r = get_reccount_factnum();
    PXOLAP::FactDescriptor* d = nullptr;
    switch (fact->Modifier()) {
    case fam_COUNT:
        d = EngineCall([&] {
            return r >= 0 ? registry->add_modified_fact(r, 0, 0)
                          : registry->add_modified_fact(-1, 2, EngineCubeLeaves);
        });
        break;
    case fam_AVG: {
        const int32_t s = Find(fact->get_sourcename(), true)->no();
        d = EngineCall([&] {
            if (r < 0) return registry->add_modified_fact(s, 6, EngineCubeLeaves);
            // With a record count at hand the average is a calculated fact: the source s is its
            // argument, and the algorithm holds the descriptor of the count to divide by.
            vorn::PTDirectSmartPtr<PXOLAP::Algorithm> algorithm(
                new AvgByRecCntAlgorithm(registry->descriptor(r)));
            const int32_t arguments[] = {s};
            return registry->add_calculated_fact(algorithm.get(), arguments, true);
        });
        break;
    }
    default:
        throw EOLAPFieldError(ERR_C_FACT_RECCOUNT);
    }
    return d->fact_number;
}

void TCubeFacts::activate_formula(TCubeFact* fact) {
    TQuorvelCube* c = cube();
    // A changed context has dropped its compiled names; formulas need them.
    c->CalcContext()->Check(true);
    TCompileResult compiled;
    CompileFormula(c->CalcContext()->calc(), compiled, fact->Formula(), c, fclCode, cfRaise);
    const TFormulaFieldMap map = MapFormulaFields(compiled.formula.get(), c);
    PXOLAP::FactsRegistry* registry = c->cube_ptr().registry();
    PXOLAP::FactDescriptor* d =
        EngineCall([&] { return registry->add_formula_fact(compiled.formula.get(), *map); });
    fact->set_no(d->fact_number);
}

// FRecCountNum has three states: -1 not looked up yet, -2 no counting base fact, otherwise the
// number of the sum over that base fact. If registering throws, it stays -1 and the next call
// tries again.
int32_t TCubeFacts::get_reccount_factnum() {
    if (FRecCountNum != -1) return FRecCountNum;
    TQuorvelCube* c = cube();
    if (TCubeBaseFact* counting = c->BaseFacts()->get_count_fact()) {
        PXOLAP::FactsRegistry* registry = c->cube_ptr().registry();
        FRecCountNum = EngineCall([&] {
                           return registry->add_basic_fact(counting->no(), PXOLAP::fa_SUM, nullptr);
                       })->fact_number;
    } else {
        FRecCountNum = -2;
    }
    return FRecCountNum;
}

void TCubeFacts::update_fact(TCubeFact* fact) {
    const int32_t n = fact->no();
    if (n < 0) return;
    // Cleared so that the fact counts as unregistered while its new definition goes in; n is
    // handed on as the number to take over.
    fact->set_no(-1);
    try {
        activate_fact(fact, n);
    } catch (...) {
        // activate_fact removes only the new registration when it fails, so the old one still
        // stands under n and the fact gets that number back.
        fact->set_no(n);
        throw;
    }
}

void TCubeFacts::deactivate_fact(TCubeFact* fact) {
    const int32_t n = fact->no();
    if (n < 0) return;
    TQuorvelCube* c = cube();
    PXOLAP::FactsRegistry* registry = c ? c->cube_ptr().registry() : nullptr;
    // remove_fact returns false when the engine keeps the fact, as it does while a formula reads
    // it. Name and number then go to the pending list. Without a registry there is nothing to
    // remove.
    const bool removed = !registry || EngineCall([registry, n] { return registry->remove_fact(n); });
    if (!removed) add_pending(fact->FieldName(), n);
    fact->set_no(-1);
    ++FGeneration;
    on_changed(ckDefinition);
}

// ---- order ----

std::vector<int32_t> TCubeFacts::get_fact_dependencies(TCubeFact* fact) {
    // Aggregated facts read base facts, which are not part of this order, so they depend on
    // nothing here.
    if (fact->Aggregator() != fa_NONE) return {};
    if (fact->IsFormula()) return get_formula_dependencies(fact);
    if (fact->Modifier() == fam_NONE) throw EOLAPFieldError(ERR_C_FACT_ALGORITHM, {fact->FieldName()});
    if (fact->Modifier() == fam_COUNT) return {};
    return {get_modifier_dependencies(fact)};
}

// Gives an index in this collection, not an engine number, and -1 for a fact without a source to
// wait for.
int32_t TCubeFacts::get_modifier_dependencies(TCubeFact* fact) {
    if (fact->Modifier() == fam_NONE || fact->Modifier() == fam_COUNT) return -1;
    return Find(fact->get_sourcename(), true)->Index();
}

std::vector<int32_t> TCubeFacts::get_formula_dependencies(TCubeFact* fact) {
    TQuorvelCube* c = cube();
    PXOLAP::FormulaCompiler& compiler = c->CalcContext()->calc().compiler();
    PXOLAP::PAST tree = EngineCall([&] {
        // The compiler is shared through the calculation context, so the lexer is reset before it
        // gets this formula.
        compiler.lexer->reset();
        compiler.lexer->set_input(fact->Formula().c_str());
        return compiler.parse();
    });
    if (!tree) {
        RaiseCompileError(compiler, fact->Formula());
        return {};
    }
    // The names the formula reads, in the order of its parameters.
    std::vector<std::pair<long, std::string>> names;
    for (DOH* key = doh_first_key(tree->locals); key; key = doh_next_key(tree->locals)) {
        DOH* name = doh_getattr(tree->locals, key);
        // The order is turned into a number because as text "10" would sort before "9".
        names.emplace_back(std::strtol(text_of(doh_get_meta(name, "order")).c_str(), nullptr, 10),
                           text_of(name));
    }
    std::sort(names.begin(), names.end());
    std::vector<int32_t> dependencies;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        // A name may also be a dimension, which needs no activation. Any other name must be a
        // fact, or Find raises.
        if (c->Dims()->Find(it->second)) continue;
        dependencies.push_back(Find(it->second, true)->Index());
    }
    return dependencies;
}

std::vector<int32_t> TCubeFacts::eval_activation_order(TCubeFact* target) {
    const int32_t n = Count();
    vorn::topological_sorter sorter;
    for (int32_t i = 0; i < n; ++i) {
        // Makes each fact known to the sorter, also one that depends on nothing.
        sorter.add_dependency(i, -1);
        TCubeFact* fact = Items(i);
        // A registered fact needs nothing more, so its dependencies don't hold up the order.
        if (fact->no() >= 0) continue;
        for (int32_t d : get_fact_dependencies(fact)) sorter.add_dependency(i, d);
    }
    std::vector<int32_t> sorted(size_t(n) + 1);
    // The sorter leaves out facts it can't order, so a result shorter than n is the sign of a
    // cycle.
    sorted.resize(size_t(sorter.sort(sorted.data()) - sorted.data()));

    // With a target the order ends right after it, whether it is active or not.
    size_t cut = sorted.size();
    bool target_found = false;
    if (target) {
        const auto at = std::find(sorted.begin(), sorted.end(), IndexOf(target));
        target_found = at != sorted.end();
        // For F0 to F4 with target F3 the position is 3 and the cut 4, so F0 to F3 are activated,
        // including facts F3 doesn't read.
        if (target_found) cut = size_t(at - sorted.begin()) + 1;
    }
    std::vector<int32_t> order;
    for (size_t k = 0; k < cut; ++k)
        if (Items(sorted[k])->no() < 0) order.push_back(sorted[k]);
    // A cycle elsewhere doesn't matter if the target was sorted. Otherwise the error names the
    // left-out fact with the lowest index.
    if (int32_t(sorted.size()) < n && !target_found) {
        std::vector<bool> in_order(size_t(n), false);
        for (int32_t i : sorted) in_order[size_t(i)] = true;
        const auto first = std::find(in_order.begin(), in_order.end(), false);
        throw EOLAPFieldError(ERR_C_CYCLIC_DEP, {Items(int32_t(first - in_order.begin()))->FieldName()});
    }
    return order;
}

// ---- average per record ----

uint32_t AvgByRecCntAlgorithm::hash() const {
    // Built from the address that equals compares, so equal algorithms have equal hashes.
    return static_cast<uint32_t>(std::hash<const void*>()(record_count_.get()));
}

bool AvgByRecCntAlgorithm::equals(const PXOLAP::Algorithm& other) const {
    auto* o = dynamic_cast<const AvgByRecCntAlgorithm*>(&other);
    return o && o->record_count_.get() == record_count_.get();
}

double AvgByRecCntAlgorithm::compute(PXOLAP::algorithm_context_t& context) {
    if (context.args_begin == context.args_end) PXOLAP::throw_algorithm_argument_out_of_range(0);
    PXOLAP::FactsRegistry* registry = record_count_->registry;
    PXOLAP::FactDescriptor* source = registry->descriptor(*context.args_begin);
    if (!source) PXOLAP::throw_fact_does_not_exist(*context.args_begin);
    const PXOLAP::DPoint& point = *context.current;
    // For such a source its own value at the point serves as the sum; for others the sum has to be
    // gathered from the child groups.
    const bool is_sum = source->aggregator_id == PXOLAP::fa_SUM || source->kind == 3;
    double sum;
    const PXOLAP::Permutation& P = *point.permutation;
    // Every point but a record has child groups, also on the permutation's
    // last significant level: a cell adds the source's values at its tuples,
    // as its totals add those at the cells.
    if (is_sum || point.level < -1 || point.level + 2 >= int32_t(P.levels.size())) {
        sum = source->value(point);
    } else {
        const PXOLAP::child_range_t children =
            PXOLAP::child_range(&P.levels[size_t(point.level + 1)], point.group);
        // Starts at the first child group on the next level; the sum routine then takes
        // children.count values from there.
        PXOLAP::aggregation_cursor_t cursor(*source, P, point.level + 1, children.first);
        sum = PXOLAP::find_aggregator(PXOLAP::fa_SUM)->routine(cursor, children.count);
    }
    return sum / record_count_->value(point);
}

} // namespace Quorvelcube
