// Cube facts: the measures a cube computes. An aggregated fact (Aggregator
// set) aggregates a base fact over the cube; a modified fact (Modifier set)
// derives from another fact over the children, leaves, cube leaves or
// records of each point (CountLevel); a formula fact computes a formula
// over other facts. The first two are written as macros ("SUM($self,
// Amount)", "AVG(Amount, $child)"), so every fact is stored by its Formula
// alone: setting Formula recognises a macro and sets the other properties.
//
// Facts compute nothing until activated: activation registers them with the
// engine's facts registry in dependency order and gives each its engine
// number. Changing an active fact replaces its engine fact in place; a
// deleted fact whose engine fact is still used stays pending under its name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "components/cube/cube_fields.h"
#include "components/cube/dim_aggrs.h"
#include "engine/core/fact_algorithm.h"
#include "engine/core/fact_descriptor.h"

namespace Quorvelutils {
struct TCubeFactLoadData;
}

namespace Quorvelcube {

class TQuorvelCube;
class TCubeFacts;

class TCubeFact : public TFactField {
    VCL_CLASS(TCubeFact, TFactField)
public:
    // Its dimension aggregators take the facts collection's owner and
    // callback (none outside a collection).
    explicit TCubeFact(vcl::TCollection* collection);
    // A fact of a collection is deactivated first, without a report.
    ~TCubeFact() override;

    // The old "AggrID" (read into Aggregator), "OutFormat" and "Format"
    // (skipped), and "Hierarchical" (true: count level fcnt_CHILDCOUNT,
    // false: fcnt_LEAFCOUNT) and "PreGroupType" (an old pre-grouping
    // identifier, EOLAPOutOfRange 24 outside dsa_SUM..dsa_COUNT), both kept
    // in the loading data of the cube for its fix-up. Reading those two
    // outside a cube raises EOLAPFieldError 40, outside a cube's loading
    // EOLAPStateError 200.
    void DefineProperties(vcl::TFiler* filer) override;
    // From a fact: everything, re-activating when the formula differs.
    void assign(vcl::TPersistent* source) override;
    // The source name, else the fact's name.
    std::string get_sourcename() const override;

    Quorvelenums::TFactAggrID Aggregator() const noexcept { return FAggregator; }
    Quorvelenums::TFactAggrModifier Modifier() const noexcept { return FModifier; }
    Quorvelenums::TFactCountLevel CountLevel() const noexcept { return FCountLevel; }
    const std::string& Formula() const noexcept { return FFormula; }
    const std::string& SrcName() const noexcept { return FSrcName; }
    TDimAggrs* DimAggrs() const noexcept { return FDimAggrs.get(); }

    // Each setter changes nothing for the current value; otherwise it
    // changes the fact, rewrites Formula and re-activates an active fact.
    // A failure restores every field (and the engine fact) and goes on.
    // Aggregator and Modifier exclude each other.
    void set_aggregator(Quorvelenums::TFactAggrID value);
    void set_modifier(Quorvelenums::TFactAggrModifier value);
    void set_count_level(Quorvelenums::TFactCountLevel value);
    // Trimmed; a non-empty name must pass CheckFieldName.
    void set_sourcename(const std::string& name);
    // Trimmed; a recognised macro sets the other properties and is written
    // back in its canonical form; any other text makes a formula fact.
    void set_formula(const std::string& text);
    void set_dim_aggrs(TDimAggrs* aggrs) { FDimAggrs->Assign(aggrs); }

    // Recognises a macro and sets Aggregator, Modifier, CountLevel and the
    // source name from it; false (nothing changed) for any other text.
    bool set_macro(const std::string& text);
    bool IsFormula() const noexcept;
    void reset_properties() noexcept;
    // Copies name, caption, source name, level, modifier, aggregator,
    // formula and dimension aggregators into target, or into a new fact of
    // no collection (owned by the caller); returns it.
    TCubeFact* backup_to(TCubeFact* target) const;
    // Formula from the other properties.
    void update_formula_unsafe();
    void update_formula(TCubeFact* backup);
    void update_fact(TCubeFact* backup);

    // Activates the fact (and what the order puts before it); nothing when
    // active. EOLAPValueError 21 outside a collection.
    void activate();
    void deactivate();

    TCubeFacts* facts() const noexcept;

    static void DeclareProperties(vcl::TPropertyBuilder<TCubeFact>& b);

private:
    friend class TCubeFacts;
    template <class F> void change(bool needs_backup, F&& apply);
    Quorvelutils::TCubeFactLoadData& load_data();

    std::string FSrcName;
    std::string FFormula;
    vcl::TOwned<TDimAggrs> FDimAggrs;
    Quorvelenums::TFactAggrID FAggregator = Quorvelenums::fa_NONE;
    Quorvelenums::TFactAggrModifier FModifier = Quorvelenums::fam_NONE;
    Quorvelenums::TFactCountLevel FCountLevel = Quorvelenums::fcnt_CHILDCOUNT;
};

class TCubeFacts : public TOLAPCubeFieldsBase<TCubeFact, TQuorvelCube> {
    VCL_CLASS(TCubeFacts, TOLAPCubeFields)
public:
    using Base = TOLAPCubeFieldsBase<TCubeFact, TQuorvelCube>;
    // A deleted or deactivated fact whose engine fact is still in use.
    using TPendingFact = std::pair<std::string, int32_t>;

    // Pattern "FACT%.03d"; generation 1.
    TCubeFacts(TQuorvelCube* cube, TFieldsChangeEvent callback);
    ~TCubeFacts() override;

    // Also the record-count fact number and the pending facts.
    void assign(vcl::TPersistent* source) override;
    // The generation grows with every join and leave.
    void on_changing(uint32_t kind) override;
    // "PendingFacts", only in the library's metadata streams (the cube's own
    // state set holds the writing or reading flag, its class-library state
    // does not): written (after compact_pending) when there are pending
    // facts; read as the pending names, each with engine number -1.
    void DefineProperties(vcl::TFiler* filer) override;

    // Grows whenever a fact joins, leaves or is deactivated; compiled
    // component formulas compare it.
    int32_t generation() const noexcept { return FGeneration; }
    // The owning cube is active and holds a facts registry.
    bool get_active() const;
    // Facts in the engine registry (pending ones included), 0 when inactive.
    int32_t get_active_count() const;

    // A fact with a source and an aggregator (code >= 0, a TFactAggrID) or
    // a modifier (code < 0, the negated TFactAggrModifier); reports at most
    // kind 1. A failure destroys the new fact.
    TCubeFact* add(const std::string& name, const std::string& source, int32_t code);
    TCubeFact* AddFormula(const std::string& name, const std::string& formula);

    // Activates `fact` and every inactive fact the order places before it,
    // or every fact (null). Opens the cube and checks its calculation
    // context first. After a failure the facts are as before (or all
    // inactive when none were active).
    void activate(TCubeFact* fact = nullptr);
    // Drops every engine fact of the cube and the slices' use of them.
    void deactivate();
    // Every child node of the cube (its slices), last first, becomes inactive.
    void deactivate_slices();
    // Registers one fact; pending: the engine number the new fact replaces
    // (-1: the pending number of its name, if any).
    void activate_fact(TCubeFact* fact, int32_t pending);
    void activate_aggregated(TCubeFact* fact);
    void activate_modifier(TCubeFact* fact);
    int32_t activate_reccounted(TCubeFact* fact);
    void activate_formula(TCubeFact* fact);
    // Removes one fact from the engine (pending when the engine still uses
    // it); reports kind 1.
    void deactivate_fact(TCubeFact* fact);
    // Re-registers an active fact after its definition changed.
    void update_fact(TCubeFact* fact);

    // Fact indices in activation order (EOLAPFieldError 104 on a cycle that
    // the order needs, 106, 38, formula errors).
    std::vector<int32_t> eval_activation_order(TCubeFact* fact);
    std::vector<int32_t> get_fact_dependencies(TCubeFact* fact);
    int32_t get_modifier_dependencies(TCubeFact* fact);
    std::vector<int32_t> get_formula_dependencies(TCubeFact* fact);
    // The engine number of the record-count fact (registered on first use
    // when a base fact counts records), -2 when there is none.
    int32_t get_reccount_factnum();

    const std::vector<TPendingFact>& pending() const noexcept { return FPending; }
    void check_pending();
    void compact_pending();
    int32_t get_pending(const std::string& name) const;
    void remove_pending(const std::string& name);
    void add_pending(const std::string& name, int32_t number);

private:
    friend class TCubeFact;
    TQuorvelCube* cube() const;

    int32_t FGeneration = 1;
    int32_t FRecCountNum = -1;
    std::vector<TPendingFact> FPending;
};

// The average of a source fact per record at a point: the source's sum at
// the point divided by the record-count fact's value there. The sum is the
// source's own value when the source sums, else the sum of its values at
// the point's child groups (a record, which has none, gives its own).
class AvgByRecCntAlgorithm : public PXOLAP::Algorithm {
public:
    explicit AvgByRecCntAlgorithm(PXOLAP::FactDescriptor* record_count) : record_count_(record_count) {}
    uint32_t hash() const override;
    bool equals(const PXOLAP::Algorithm& other) const override;
    double compute(PXOLAP::algorithm_context_t& context) override;

private:
    PXOLAP::FactDescriptorP record_count_;
};

} // namespace Quorvelcube
