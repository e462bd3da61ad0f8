/*
 * Decides for one cell, given as a datapoint and a fact, whether a stylesheet rule applies to it,
 * judging by rank modifier, category, value or formula result. Eval gives the answer; setters
 * report through changed, which informs the owning rule unless an Assign or loading is under way.
 * Clone creates an object through the virtual clone and fills it through Assign, which leads to
 * the assign of the class. In streaming, a condition stores the index of its rule and is handed to
 * the stylesheet's loading data when read back. The formula condition also keeps a small cache of
 * formulas, one for each cube recently used.
 */
#include "components/views/quorvel_condition.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

#include "components/cube/cube_facts.h"
#include "components/cube/quorvel_cube.h"
#include "components/formula/calc_formula.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "components/foundation/text_messages.h"
#include "components/foundation/weak_ref.h"
#include "components/storage/storage_helper.h"
#include "components/views/quorvel_datapoint.h"
#include "components/views/quorvel_stylesheet.h"
#include "components/views/view_fields.h"
#include "platform/classes/class_registry.h"
#include "platform/core/exceptions.h"
#include "platform/streaming/filer.h"
#include "platform/sysutils/format.h"
#include "platform/sysutils/strutils.h"

namespace Quorvelcube {

using namespace Quorvelenums;
using Quorvelutils::TStorageHelper;

namespace {

constexpr TDatapointCategories AllCategories = TDatapointCategories::FromBits(0x0F);

// Null for a formula whose cube is gone: the context then raises EOutOfDateObject, which is caught
// here and tells formula() that the entry is dead.
TQuorvelCube* formula_cube(const TCalcFormula* f) {
    try {
        return f->get_calc_context()->owner_cube();
    } catch (const EOutOfDateObject&) {
        return nullptr;
    }
}

} // namespace

bool is_loading_component(vcl::TComponent* component) {
    if (!component) return false;
    if (auto* q = dynamic_cast<TQuorvelComponent*>(component)) return q->is_loading();
    return component->ComponentState().Contains(vcl::csLoading);
}

bool is_loading_quorvel_component(TQuorvelComponent* component) {
    return component && component->is_loading();
}

// ---- TQuorvelCondition ----

TQuorvelCondition::TQuorvelCondition(vcl::TComponent* owner, bool applies_to_none)
    : TQuorvelComponent(owner), applies_to_none_(applies_to_none) {}

void TQuorvelCondition::BeforeDestruction() {
    if (TStyleRule* rule = rule_) {
        // Cleared before the rule is told, so the condition is already detached if the rule calls
        // back.
        rule_ = nullptr;
        rule->forget_condition(this);
    }
    TQuorvelComponent::BeforeDestruction();
}

TQuorvelCondition* TQuorvelCondition::Clone(vcl::TComponent* owner) const {
    // clone makes an object of the same class with its initial settings; the real settings follow
    // through Assign. The assign overrides below copy settings and not the rule, so the copy does
    // not join the rule of the original.
    TQuorvelCondition* copy = clone(owner);
    try {
        copy->Assign(const_cast<TQuorvelCondition*>(this));
    } catch (...) {
        copy->Free();
        throw;
    }
    return copy;
}

void TQuorvelCondition::Assign(vcl::TPersistent* source) {
    if (source == this) return;
    if (!source) {
        TQuorvelComponent::Assign(source);
        return;
    }
    // The classes must be identical, a derived class is not enough; the cast below relies on it.
    if (source->ClassTypeV() != ClassTypeV())
        throw vcl::EConvertError(
            vcl::Format("Cannot assign a %s to a %s", {vcl::TVarRec(source->ClassName()), vcl::TVarRec(ClassName())}));
    // While the count is above zero, changed does nothing, so the setters that assign calls send
    // no notice about half-copied settings.
    ++update_lock_;
    try {
        assign(static_cast<TQuorvelCondition*>(source));
    } catch (...) {
        --update_lock_;
        throw;
    }
    --update_lock_;
}

void TQuorvelCondition::changed() {
    // No notice goes out without a rule, during Assign or while loading. Constructors can
    // therefore use the setters, as no rule is attached at that time.
    if (!rule_ || update_lock_ > 0 || is_loading_quorvel_component(this)) return;
    rule_->changed();
}

void TQuorvelCondition::DefineProperties(vcl::TFiler* filer) {
    TQuorvelComponent::DefineProperties(filer);
    // The index is refreshed just before writing; on reading, DefineProperty below fills it from
    // the stream instead. A negative index is not written.
    if (rule_ && ComponentState().Contains(vcl::csWriting)) rule_index_ = rule_->Index();
    TStorageHelper helper;
    helper.DefineProperty(filer, "Rule", rule_index_, rule_index_ >= 0);
    // Defined for reading only: no writer is given, and the flag says that there is nothing to
    // write.
    filer->DefineProperty("__ItemEnd__", &TStorageHelper::ReadItemEnd, nullptr, false);
}

void TQuorvelCondition::InitBeforeReading() {
    TQuorvelComponent::InitBeforeReading();
    // Otherwise a stream without a "Rule" entry would leave the index of an earlier read or write
    // in place.
    rule_index_ = -1;
}

vcl::TComponent* TQuorvelCondition::GetParentComponent() const {
    return rule_ ? rule_->stylesheet() : nullptr;
}

bool TQuorvelCondition::HasParent() const {
    return GetParentComponent() != nullptr;
}

void TQuorvelCondition::SetParentComponent(vcl::TComponent* parent) {
    // Only a condition that is being loaded and has no rule yet is accepted. It is not attached to
    // a rule here but handed to the stylesheet's loading data, which must therefore exist at this
    // time.
    if (!is_loading_quorvel_component(this) || rule_) return;
    if (auto* sheet = dynamic_cast<TQuorvelStylesheet*>(parent))
        static_cast<TLoadingStylesheetData*>(sheet->loading_data())->AddCondition(this);
}

// ---- simple conditions ----

TQuorvelCondition* TTrueCondition::clone(vcl::TComponent* owner) const {
    return vcl::Create<TTrueCondition>(owner);
}

TQuorvelCondition* TFalseCondition::clone(vcl::TComponent* owner) const {
    return vcl::Create<TFalseCondition>(owner);
}

TRankCondition::TRankCondition(bool up, bool down) : TQuorvelCondition(nullptr, false), FRankDown(down), FRankUp(up) {}

void TRankCondition::DeclareProperties(vcl::TPropertyBuilder<TRankCondition>& b) {
    // Index 1 stands for the up flag and 0 for the down flag, here and in assign.
    b.boolean("RankUp", [](const TRankCondition& c) { return c.get_rank(1); },
              [](TRankCondition& c, bool v) { c.set_rank(1, v); })
        .defaults(true)
        .stored(true);
    b.boolean("RankDown", [](const TRankCondition& c) { return c.get_rank(0); },
              [](TRankCondition& c, bool v) { c.set_rank(0, v); })
        .defaults(true)
        .stored(true);
}

void TRankCondition::set_rank(int index, bool value) {
    (index ? FRankUp : FRankDown) = value;
    changed();
}

bool TRankCondition::Eval(const TQuorvelDatapoint&, const TViewFact* fact) const {
    // The modifier belongs to the cube fact behind the view fact; without one the condition does
    // not apply. The datapoint plays no part.
    auto* cube_fact = fact ? dynamic_cast<TCubeFact*>(fact->get_parent_item()) : nullptr;
    if (!cube_fact) return false;
    switch (cube_fact->Modifier()) {
    case fam_RANKUP:
        return FRankUp;
    case fam_RANKDOWN:
        return FRankDown;
    default:
        return false;
    }
}

TQuorvelCondition* TRankCondition::clone(vcl::TComponent* owner) const {
    return vcl::Create<TRankCondition>(owner);
}

void TRankCondition::assign(TQuorvelCondition* source) {
    if (auto* other = dynamic_cast<TRankCondition*>(source)) {
        set_rank(1, other->FRankUp);
        set_rank(0, other->FRankDown);
    }
}

std::string TRankCondition::get_display_text() const {
    // Both flags give "Up,Down", a single one gives its word alone, and none gives an empty
    // argument.
    std::string arg = FRankUp ? "Up" : "";
    if (FRankDown) arg += FRankUp ? ",Down" : "Down";
    return FormatTextMessage(TXT_COND_RANK_FMT, {arg});
}

// ---- by category ----

TCellTypeDepend::TCellTypeDepend(TDatapointCategories types, vcl::TComponent* owner, bool applies_to_none)
    : TQuorvelCondition(owner, applies_to_none), FCellTypes(types) {}

void TCellTypeDepend::DeclareProperties(vcl::TPropertyBuilder<TCellTypeDepend>& b) {
    b.property("CellTypes", &TCellTypeDepend::CellTypes, &TCellTypeDepend::set_celltypes)
        .nodefault()
        .stored(&TCellTypeDepend::store_celltypes);
}

void TCellTypeDepend::set_celltypes(TDatapointCategories types) {
    if (types == FCellTypes) return;
    FCellTypes = types;
    changed();
}

void TCellTypeDepend::assign(TQuorvelCondition* source) {
    if (auto* other = dynamic_cast<TCellTypeDepend*>(source)) set_celltypes(other->FCellTypes);
}

TCellTypeCondition::TCellTypeCondition(vcl::TComponent* owner) : TCellTypeDepend({}, owner, true) {}

// Categories run from 0 to 3; any other number gives the empty set, with which Eval is false for
// every cell.
TCellTypeCondition::TCellTypeCondition(int category)
    : TCellTypeDepend(category >= 0 && category <= 3 ? TDatapointCategories{TDatapointCategory(category)}
                                                     : TDatapointCategories{},
                      nullptr, true) {}

TCellTypeCondition::TCellTypeCondition(TDatapointCategories types) : TCellTypeDepend(types, nullptr, true) {}

bool TCellTypeCondition::Eval(const TQuorvelDatapoint& point, const TViewFact*) const {
    return FCellTypes.Contains(point.get_category());
}

TQuorvelCondition* TCellTypeCondition::clone(vcl::TComponent* owner) const {
    return vcl::Create<TCellTypeCondition>(owner);
}

std::string TCellTypeCondition::get_display_text() const {
    if (FCellTypes.Empty()) return LocalizeTextMessage(TXT_COND_NO_CELLTYPE);
    std::string names;
    for (int c = dpcLeaf; c <= dpcRoot; ++c) {
        if (!FCellTypes.Contains(TDatapointCategory(c))) continue;
        if (!names.empty()) names += " or ";
        // Drops the three-letter prefix: dpcLeaf and dpcRoot together read "Leaf or Root".
        names += vcl::GetEnumName(vcl::enum_info<TDatapointCategory>(), c).substr(3);
    }
    return FormatTextMessage(TXT_COND_CELLTYPE_FMT, {names});
}

// ---- by value ----

TComparatorConditionBase::TComparatorConditionBase(vcl::TComponent* owner)
    : TCellTypeDepend(AllCategories, owner, false) {}

// The full set is what the constructor starts with, so it need not be stored.
bool TComparatorConditionBase::store_celltypes() const {
    return FCellTypes != AllCategories;
}

bool TComparatorConditionBase::complies(const TQuorvelDatapoint& point, const TViewFact* fact, double* value) const {
    // The category is checked first, which spares fetching the value of a cell that is excluded
    // anyway. *value is written only when the answer is true, and a status other than cscOK fails
    // even for co_NE.
    if (FCellTypes != AllCategories && !FCellTypes.Contains(point.get_category())) return false;
    const TCalcResult v = point.get_value(fact);
    if (v.get_status() != cscOK) return false;
    *value = v.value;
    return true;
}

TComparatorCondition::TComparatorCondition(vcl::TComponent* owner) : TComparatorConditionBase(owner) {}

TComparatorCondition::TComparatorCondition(double value, TComparisonOperator op) : TComparatorConditionBase(nullptr) {
    set_value(value);
    set_operator(op);
}

void TComparatorCondition::DeclareProperties(vcl::TPropertyBuilder<TComparatorCondition>& b) {
    b.floating("Value", vcl::TypeInfo<double>(), &TComparatorCondition::Value, &TComparatorCondition::set_value)
        .stored(true);
    b.property("Operator", &TComparatorCondition::Operator, &TComparatorCondition::set_operator)
        .defaults(co_EQ)
        .stored(true);
}

void TComparatorCondition::set_value(double value) {
    // NaN is ignored and the old value stays, as no ordering or equality test against NaN could
    // hold.
    if (std::isnan(value) || value == FValue) return;
    FValue = value;
    changed();
}

void TComparatorCondition::set_operator(TComparisonOperator op) {
    if (op == FOperator) return;
    FOperator = op;
    changed();
}

bool TComparatorCondition::Eval(const TQuorvelDatapoint& point, const TViewFact* fact) const {
    double v = 0.0;
    if (!complies(point, fact, &v)) return false;
    // The comparison is exact, without a tolerance: a computed 0.1 + 0.2 does not equal 0.3 under
    // co_EQ.
    switch (FOperator) {
    case co_LT:
        return v < FValue;
    case co_LE:
        return v <= FValue;
    case co_GT:
        return v > FValue;
    case co_GE:
        return v >= FValue;
    case co_EQ:
        return v == FValue;
    case co_NE:
        return v != FValue;
    }
    return false;
}

TQuorvelCondition* TComparatorCondition::clone(vcl::TComponent* owner) const {
    return vcl::Create<TComparatorCondition>(owner);
}

void TComparatorCondition::assign(TQuorvelCondition* source) {
    auto* other = dynamic_cast<TComparatorCondition*>(source);
    if (!other) return;
    set_value(other->FValue);
    set_operator(other->FOperator);
    set_celltypes(other->FCellTypes);
}

std::string TComparatorCondition::get_display_text() const {
    // Indexed by the operator's number, so the order must follow that of TComparisonOperator.
    static const char* const ops[] = {"<", "<=", ">", ">=", "==", "!="};
    return FormatTextMessage(TXT_COND_COMPARATOR_FMT, {std::string(ops[FOperator]), FValue});
}

TRangeCondition::TRangeCondition(vcl::TComponent* owner) : TComparatorConditionBase(owner) {}

TRangeCondition::TRangeCondition(double lower, double upper, TValueBounds include) : TComparatorConditionBase(nullptr) {
    set_bound(false, lower);
    set_bound(true, upper);
    set_include_bounds(include);
}

void TRangeCondition::DeclareProperties(vcl::TPropertyBuilder<TRangeCondition>& b) {
    b.floating("LowerBound", vcl::TypeInfo<double>(), [](const TRangeCondition& c) { return c.get_bound_prop(0); },
               [](TRangeCondition& c, double v) { c.set_bound_prop(0, v); })
        .stored(true);
    b.floating("UpperBound", vcl::TypeInfo<double>(), [](const TRangeCondition& c) { return c.get_bound_prop(1); },
               [](TRangeCondition& c, double v) { c.set_bound_prop(1, v); })
        .stored(true);
    b.property("IncludeBounds", &TRangeCondition::get_include_bounds, &TRangeCondition::set_include_bounds)
        .nodefault()
        .stored(true);
}

// The two bounds are not compared with each other here. With a lower bound above the upper one,
// Eval is false for every value.
void TRangeCondition::set_bound(bool upper, double value) {
    double& bound = upper ? FUpperBound : FLowerBound;
    if (value == bound) return;
    bound = value;
    changed();
}

void TRangeCondition::set_included(bool upper, bool value) {
    bool& flag = upper ? FUpperIncluded : FLowerIncluded;
    if (value == flag) return;
    flag = value;
    changed();
}

TValueBounds TRangeCondition::get_include_bounds() const {
    TValueBounds bounds;
    if (FLowerIncluded) bounds.Include(vb_Lower);
    if (FUpperIncluded) bounds.Include(vb_Upper);
    return bounds;
}

void TRangeCondition::set_include_bounds(TValueBounds bounds) {
    if (bounds == get_include_bounds()) return;
    FLowerIncluded = bounds.Contains(vb_Lower);
    FUpperIncluded = bounds.Contains(vb_Upper);
    changed();
}

bool TRangeCondition::Eval(const TQuorvelDatapoint& point, const TViewFact* fact) const {
    double v = 0.0;
    if (!complies(point, fact, &v)) return false;
    // With bounds 10 and 20 and just the lower one included, 10 and 19.9 pass, while 20 fails: it
    // is not below 20, and the upper bound is not included.
    const bool above = v > FLowerBound || (v == FLowerBound && FLowerIncluded);
    const bool below = v < FUpperBound || (v == FUpperBound && FUpperIncluded);
    return above && below;
}

TQuorvelCondition* TRangeCondition::clone(vcl::TComponent* owner) const {
    return vcl::Create<TRangeCondition>(owner);
}

void TRangeCondition::assign(TQuorvelCondition* source) {
    auto* other = dynamic_cast<TRangeCondition*>(source);
    if (!other) return;
    set_bound(true, other->FUpperBound);
    set_included(true, other->FUpperIncluded);
    set_bound(false, other->FLowerBound);
    set_included(false, other->FLowerIncluded);
    set_celltypes(other->FCellTypes);
}

std::string TRangeCondition::get_display_text() const {
    return FormatTextMessage(TXT_COND_RANGE_FMT, {FLowerBound, std::string(FLowerIncluded ? "=" : ""),
                                                  std::string(FUpperIncluded ? "=" : ""), FUpperBound});
}

// ---- by formula ----

TFormulaCondition::TFormulaCondition(vcl::TComponent* owner) : TQuorvelCondition(owner, false) {}

TFormulaCondition::TFormulaCondition(const std::string& formula, TCalcStatusCode min, TCalcStatusCode max)
    : TQuorvelCondition(nullptr, false), FFormula(formula) {
    // The codes are checked for range but stored as given, without the adjustment that set_status
    // makes, so min must not exceed max.
    CheckRange(min, cscInvalidDim, cscGeneralErr, ERR_CALC_STATUS_RANGE);
    CheckRange(max, cscInvalidDim, cscGeneralErr, ERR_CALC_STATUS_RANGE);
    FStatus[0] = min;
    FStatus[1] = max;
}

TFormulaCondition::~TFormulaCondition() {
    reset_cache();
}

void TFormulaCondition::DeclareProperties(vcl::TPropertyBuilder<TFormulaCondition>& b) {
    b.string("Formula", &TFormulaCondition::Formula, &TFormulaCondition::set_formula).stored(true);
    b.integer("StatusMin", [](const TFormulaCondition& c) { return c.get_status(0); },
              [](TFormulaCondition& c, int32_t v) { c.set_status(0, v); })
        .defaults(0)
        .stored(true);
    b.integer("StatusMax", [](const TFormulaCondition& c) { return c.get_status(1); },
              [](TFormulaCondition& c, int32_t v) { c.set_status(1, v); })
        .defaults(0)
        .stored(true);
}

void TFormulaCondition::set_formula(const std::string& formula) {
    if (formula == FFormula) return;
    const std::string trimmed = vcl::Trim(formula);
    // Compared again after trimming, so that added blanks alone do not throw away the cached
    // formulas, which are built from the text.
    if (trimmed == FFormula) return;
    FFormula = trimmed;
    reset_cache();
    changed();
}

void TFormulaCondition::set_status(int index, TCalcStatusCode code) {
    const int self = index ? 1 : 0;
    const int other = 1 - self;
    if (code == FStatus[self]) return;
    CheckRange(code, cscInvalidDim, cscGeneralErr, ERR_CALC_STATUS_RANGE);
    FStatus[self] = code;
    TCalcStatusCode& o = FStatus[other];
    // Keeps the pair consistent by moving the other end: both are zero or neither is, the minimum
    // does not exceed the maximum, and the signs agree. With codes that are in range, starting
    // from 0,0: a minimum of 3 gives 3,3; a maximum of 5 then gives 3,5; a minimum of 7 gives 7,7;
    // a maximum of 0 gives 0,0.
    if (code == 0 || o == 0)
        o = code;
    else if (self == 0 && code > o)
        o = code;
    else if (self == 1 && code <= o)
        o = code;
    else if ((code < 0) != (o < 0))
        o = code;
    changed();
}

bool TFormulaCondition::check_result(const TCalcResult& result) const {
    const TCalcStatusCode status = result.get_status();
    // A minimum of 0 makes the formula a test: it must succeed and give a nonzero value. Otherwise
    // the status alone counts; with the ends 3 and 5, a status of 4 matches whatever the value is.
    if (FStatus[0] == 0) return status == cscOK && result.value != 0.0;
    return FStatus[0] <= status && status <= FStatus[1];
}

void TFormulaCondition::reset_cache() {
    for (int i = CacheSize - 1; i >= 0; --i) {
        if (cache_[size_t(i)]) cache_[size_t(i)]->Free();
        cache_[size_t(i)] = nullptr;
    }
}

// cube must not be null, since formula_cube gives null for a gone cube and such an entry would
// then count as a hit. For example, slots A, B, C and a request for C end up as C, A, B.
TCalcFormula* TFormulaCondition::formula(TQuorvelCube* cube) const {
    // Slot 0 holds the most recently used entry; the list ends at the first
    // empty slot. Entries of gone cubes met on the way are freed.
    std::vector<TCalcFormula*> list;
    TCalcFormula* hit = nullptr;
    size_t i = 0;
    for (; i < cache_.size() && cache_[i]; ++i) {
        TCalcFormula* entry = cache_[i];
        TQuorvelCube* entry_cube = formula_cube(entry);
        if (entry_cube == cube) {
            hit = entry;
            ++i;
            break;
        }
        if (entry_cube)
            list.push_back(entry);
        else
            entry->Free();
    }
    for (; i < cache_.size() && cache_[i]; ++i) list.push_back(cache_[i]);
    if (!hit) {
        // The cache is full of other cubes' formulas, so the least recently used one makes room
        // for the new one.
        if (list.size() == cache_.size()) {
            list.back()->Free();
            list.pop_back();
        }
        hit = vcl::Create<TCalcFormula>(cube->CalcContext(), FFormula);
    }
    list.insert(list.begin(), hit);
    cache_.fill(nullptr);
    std::copy(list.begin(), list.end(), cache_.begin());
    return hit;
}

std::array<TQuorvelCube*, TFormulaCondition::CacheSize> TFormulaCondition::cached_cubes() const {
    std::array<TQuorvelCube*, CacheSize> out{};
    // A slot whose cube is gone shows as null, so a null does not mark the end of the entries.
    for (size_t i = 0; i < cache_.size() && cache_[i]; ++i) out[i] = formula_cube(cache_[i]);
    return out;
}

bool TFormulaCondition::Eval(const TQuorvelDatapoint& point, const TViewFact* fact) const {
    // An empty formula answers before the null check, so fact may be null in that case.
    if (FFormula.empty()) return false;
    if (!fact) NullArgument();
    auto* view = fact->GetSafeSite<TQuorvelView>();
    TQuorvelSlice* slice = view ? view->get_slice() : nullptr;
    TQuorvelCube* cube = slice ? slice->get_cube() : nullptr;
    if (!cube) return false;
    const TQuorvelDatapoint::Datapoint* data = point.data();
    const int32_t number = fact->no();
    // A formula that does not compile is an error of the stylesheet, not a
    // cell the rule leaves alone: it goes to whoever asked for the style (a
    // grid shows the cell in the error style, a report fails), naming the
    // condition among all the rules it may come from.
    try {
        return check_result(formula(cube)->Eval(data->point, number));
    } catch (vcl::Exception& e) {
        // e refers to the exception in flight, so the bare throw passes on the same object, with
        // its class kept and its text extended.
        e.SetMessage("Formula condition \"" + FFormula + "\": " + e.Message());
        throw;
    }
}

TQuorvelCondition* TFormulaCondition::clone(vcl::TComponent* owner) const {
    return vcl::Create<TFormulaCondition>(owner);
}

void TFormulaCondition::assign(TQuorvelCondition* source) {
    auto* other = dynamic_cast<TFormulaCondition*>(source);
    if (!other) return;
    set_formula(other->FFormula);
    // Each call may move the other end of the pair, so the second call settles it. From 0,0 with a
    // source of 2,5, the maximum gives 5,5 and the minimum then 2,5.
    set_status(1, other->FStatus[1]);
    set_status(0, other->FStatus[0]);
}

std::string TFormulaCondition::get_display_text() const {
    if (FFormula.empty()) return LocalizeTextMessage(TXT_COND_NO_FORMULA);
    std::string text = FFormula;
    if (FStatus[1] != 0) {
        std::string arg;
        if (FStatus[1] == cscGeneralErr) {
            arg = "GeneralErr";
        } else {
            arg = StatusCodeToString(FStatus[0]);
            // Equal ends show one status name, different ends show both, joined by a comma.
            if (FStatus[0] != FStatus[1]) arg += "," + StatusCodeToString(FStatus[1]);
        }
        text += "; " + FormatTextMessage(TXT_COND_STATUS_FMT, {arg});
    }
    return text;
}

} // namespace Quorvelcube
