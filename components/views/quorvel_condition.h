// Cell conditions: whether a style rule applies to one cell, given its data
// point and view fact. Each rule of a stylesheet owns one condition; the
// conditions are stored with their stylesheet and bound back to their rule
// by index after loading ("Rule").
//
// Seven concrete kinds, registered with the class registry under these
// names (they are stored in cube files): TTrueCondition, TFalseCondition,
// TRankCondition, TCellTypeCondition, TComparatorCondition, TRangeCondition
// and TFormulaCondition. A formula condition evaluates a formula of the
// cube's calculation language; an error in it makes the condition fail.
//
// Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "components/foundation/quorvel_enums.h"
#include "components/foundation/quorvel_struct.h"
#include "components/formula/quorvel_calc.h"

namespace Quorvelcube {

class TQuorvelDatapoint;
class TViewFact;
class TStyleRule;
class TQuorvelCube;
class TCalcFormula;

class TQuorvelCondition : public TQuorvelComponent {
    VCL_CLASS(TQuorvelCondition, TQuorvelComponent)
public:
    explicit TQuorvelCondition(vcl::TComponent* owner = nullptr, bool applies_to_none = false);
    // Detaches from its rule first; the rule is left without a condition.
    void BeforeDestruction() override;

    virtual bool Eval(const TQuorvelDatapoint& point, const TViewFact* fact) const = 0;
    // A new condition of the same class with default values.
    virtual TQuorvelCondition* clone(vcl::TComponent* owner) const = 0;
    // Copies the properties of a condition of the same kind.
    virtual void assign(TQuorvelCondition* /*source*/) {}
    virtual std::string get_display_text() const = 0;

    // clone, then Assign; the copy is freed when that fails.
    TQuorvelCondition* Clone(vcl::TComponent* owner) const;
    // Exact class match (EConvertError "Cannot assign a %s to a %s"
    // otherwise); announces nothing.
    void Assign(vcl::TPersistent* source) override;
    // Tells the owning rule, except while loading or assigning.
    void changed();

    // "Rule" (the rule's index) and "__ItemEnd__" (read only).
    void DefineProperties(vcl::TFiler* filer) override;
    void InitBeforeReading() override;
    vcl::TComponent* GetParentComponent() const override;
    bool HasParent() const override;
    void SetParentComponent(vcl::TComponent* parent) override;

    bool applies_to_none() const noexcept { return applies_to_none_; }
    TStyleRule* rule() const noexcept { return rule_; }
    void set_rule(TStyleRule* rule) noexcept { rule_ = rule; }
    int32_t rule_index() const noexcept { return rule_index_; }
    void set_rule_index(int32_t index) noexcept { rule_index_ = index; }

protected:
    int32_t update_lock_ = 0;

private:
    TStyleRule* rule_ = nullptr;
    int32_t rule_index_ = -1;
    bool applies_to_none_;
};

class TTrueCondition : public TQuorvelCondition {
    VCL_CLASS(TTrueCondition, TQuorvelCondition)
public:
    explicit TTrueCondition(vcl::TComponent* owner = nullptr) : TQuorvelCondition(owner, true) {}
    bool Eval(const TQuorvelDatapoint&, const TViewFact*) const override { return true; }
    TQuorvelCondition* clone(vcl::TComponent* owner) const override;
    std::string get_display_text() const override { return "True"; }
};

class TFalseCondition : public TQuorvelCondition {
    VCL_CLASS(TFalseCondition, TQuorvelCondition)
public:
    explicit TFalseCondition(vcl::TComponent* owner = nullptr) : TQuorvelCondition(owner, false) {}
    bool Eval(const TQuorvelDatapoint&, const TViewFact*) const override { return false; }
    TQuorvelCondition* clone(vcl::TComponent* owner) const override;
    std::string get_display_text() const override { return "False"; }
};

// By the rank modifier of the fact's cube fact.
class TRankCondition : public TQuorvelCondition {
    VCL_CLASS(TRankCondition, TQuorvelCondition)
public:
    explicit TRankCondition(vcl::TComponent* owner = nullptr) : TQuorvelCondition(owner, false) {}
    TRankCondition(bool up, bool down);
    bool Eval(const TQuorvelDatapoint& point, const TViewFact* fact) const override;
    TQuorvelCondition* clone(vcl::TComponent* owner) const override;
    void assign(TQuorvelCondition* source) override;
    std::string get_display_text() const override;
    // index non-zero: RankUp, zero: RankDown; always announces.
    bool get_rank(int index) const noexcept { return index ? FRankUp : FRankDown; }
    void set_rank(int index, bool value);

    static void DeclareProperties(vcl::TPropertyBuilder<TRankCondition>& b);

private:
    bool FRankDown = true;
    bool FRankUp = true;
};

class TCellTypeDepend : public TQuorvelCondition {
    VCL_CLASS(TCellTypeDepend, TQuorvelCondition)
public:
    TCellTypeDepend(Quorvelenums::TDatapointCategories types, vcl::TComponent* owner, bool applies_to_none);
    void assign(TQuorvelCondition* source) override;
    virtual bool store_celltypes() const = 0;
    Quorvelenums::TDatapointCategories CellTypes() const noexcept { return FCellTypes; }
    void set_celltypes(Quorvelenums::TDatapointCategories types);

    static void DeclareProperties(vcl::TPropertyBuilder<TCellTypeDepend>& b);

protected:
    Quorvelenums::TDatapointCategories FCellTypes;
};

// By the category of the data point; a new one holds for none.
class TCellTypeCondition : public TCellTypeDepend {
    VCL_CLASS(TCellTypeCondition, TCellTypeDepend)
public:
    explicit TCellTypeCondition(vcl::TComponent* owner = nullptr);
    // A value outside 0..3 gives the empty set.
    explicit TCellTypeCondition(int category);
    explicit TCellTypeCondition(Quorvelenums::TDatapointCategories types);
    bool Eval(const TQuorvelDatapoint& point, const TViewFact* fact) const override;
    TQuorvelCondition* clone(vcl::TComponent* owner) const override;
    std::string get_display_text() const override;
    bool store_celltypes() const override { return !FCellTypes.Empty(); }
};

class TComparatorConditionBase : public TCellTypeDepend {
    VCL_CLASS(TComparatorConditionBase, TCellTypeDepend)
public:
    explicit TComparatorConditionBase(vcl::TComponent* owner);
    bool store_celltypes() const override;
    // The fact's value at the point when the point's category is accepted
    // and the value is a number.
    bool complies(const TQuorvelDatapoint& point, const TViewFact* fact, double* value) const;
};

class TComparatorCondition : public TComparatorConditionBase {
    VCL_CLASS(TComparatorCondition, TComparatorConditionBase)
public:
    explicit TComparatorCondition(vcl::TComponent* owner = nullptr);
    TComparatorCondition(double value, Quorvelenums::TComparisonOperator op);
    bool Eval(const TQuorvelDatapoint& point, const TViewFact* fact) const override;
    TQuorvelCondition* clone(vcl::TComponent* owner) const override;
    void assign(TQuorvelCondition* source) override;
    std::string get_display_text() const override;
    double Value() const noexcept { return FValue; }
    // A NaN or a value equal to the current one is not stored.
    void set_value(double value);
    Quorvelenums::TComparisonOperator Operator() const noexcept { return FOperator; }
    void set_operator(Quorvelenums::TComparisonOperator op);

    static void DeclareProperties(vcl::TPropertyBuilder<TComparatorCondition>& b);

private:
    double FValue = 0.0;
    Quorvelenums::TComparisonOperator FOperator = Quorvelenums::co_EQ;
};

class TRangeCondition : public TComparatorConditionBase {
    VCL_CLASS(TRangeCondition, TComparatorConditionBase)
public:
    explicit TRangeCondition(vcl::TComponent* owner = nullptr);
    TRangeCondition(double lower, double upper, Quorvelenums::TValueBounds include);
    bool Eval(const TQuorvelDatapoint& point, const TViewFact* fact) const override;
    TQuorvelCondition* clone(vcl::TComponent* owner) const override;
    void assign(TQuorvelCondition* source) override;
    std::string get_display_text() const override;
    double get_bound_prop(int index) const noexcept { return index ? FUpperBound : FLowerBound; }
    void set_bound_prop(int index, double value) { set_bound(index != 0, value); }
    void set_bound(bool upper, double value);
    bool included(bool upper) const noexcept { return upper ? FUpperIncluded : FLowerIncluded; }
    void set_included(bool upper, bool value);
    Quorvelenums::TValueBounds get_include_bounds() const;
    void set_include_bounds(Quorvelenums::TValueBounds bounds);

    static void DeclareProperties(vcl::TPropertyBuilder<TRangeCondition>& b);

private:
    double FLowerBound = 0.0;
    double FUpperBound = 0.0;
    bool FLowerIncluded = true;
    bool FUpperIncluded = true;
};

// A formula of the cube's calculation language, with an optional range of
// result statuses. Both status bounds 0: holds for a number other than 0.
// Compiled at most once per cube; up to 8 cubes are kept, the most recently
// used first. A formula that does not compile raises from Eval what the
// compiler raised, its message preceded by 'Formula condition "<formula>": '.
class TFormulaCondition : public TQuorvelCondition {
    VCL_CLASS(TFormulaCondition, TQuorvelCondition)
public:
    static constexpr int CacheSize = 8;

    explicit TFormulaCondition(vcl::TComponent* owner = nullptr);
    TFormulaCondition(const std::string& formula, TCalcStatusCode min, TCalcStatusCode max);
    ~TFormulaCondition() override;

    bool Eval(const TQuorvelDatapoint& point, const TViewFact* fact) const override;
    TQuorvelCondition* clone(vcl::TComponent* owner) const override;
    void assign(TQuorvelCondition* source) override;
    std::string get_display_text() const override;
    virtual bool check_result(const TCalcResult& result) const;

    const std::string& Formula() const noexcept { return FFormula; }
    // Trimmed; a change resets the cache.
    void set_formula(const std::string& formula);
    // index 0 StatusMin, 1 StatusMax. EOLAPOutOfRange 317 outside
    // -12..2000000000; the other bound follows so that both are 0 or form a
    // range of one sign.
    TCalcStatusCode get_status(int index) const noexcept { return FStatus[index ? 1 : 0]; }
    void set_status(int index, TCalcStatusCode code);
    void reset_cache();
    // The compiled formula for cube's calculation context.
    TCalcFormula* formula(TQuorvelCube* cube) const;
    // The cubes of the cached formulas, most recently used first (null for
    // a gone cube); for inspection.
    std::array<TQuorvelCube*, CacheSize> cached_cubes() const;

    static void DeclareProperties(vcl::TPropertyBuilder<TFormulaCondition>& b);

private:
    std::string FFormula;
    mutable std::array<TCalcFormula*, CacheSize> cache_{};
    TCalcStatusCode FStatus[2] = {0, 0};
};

// Loading tests shared by the component layer.
bool is_loading_component(vcl::TComponent* component);
bool is_loading_quorvel_component(TQuorvelComponent* component);

} // namespace Quorvelcube
