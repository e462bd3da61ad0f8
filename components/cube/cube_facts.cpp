/*
 * Keeps each cube fact's definition in two forms at once: a formula text, and the aggregator,
 * modifier, count level and source name that a recognised macro stands for. Property setters
 * regenerate the formula, set_formula() parses text back into properties, and both end in
 * update_fact(), which passes the fact to its collection and reports the change. Edits that touch
 * the formula run through change(), which restores a backup copy when something throws. The
 * collection adds facts inside an update bracket and keeps a list of pending facts, names with
 * engine numbers, which it compacts against the engine's registry and stores by name in metadata
 * streams.
 */
#include "components/cube/cube_facts.h"

#include <exception>

#include "common/DOH/dohpp.h"
#include "components/cube/internal_calc.h"
#include "components/cube/quorvel_cube.h"
#include "components/foundation/engine_exceptions.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "components/storage/load_data.h"
#include "components/storage/storage_helper.h"
#include "platform/classes/strings.h"
#include "platform/streaming/filer.h"
#include "platform/sysutils/strutils.h"

namespace Quorvelcube {

using namespace Quorvelenums;
using DOHPP::text_of;

namespace {

struct AggregatorMacro {
    const char* name;
    TFactAggrID id;
};
constexpr AggregatorMacro AggregatorMacros[] = {
    {"SUM", fa_SUM}, {"LAST", fa_LAST}, {"MIN", fa_MIN}, {"MAX", fa_MAX}};

struct ModifierMacro {
    const char* name;
    TFactAggrModifier id;
};
// COUNT is never written through this table: update_formula_unsafe() spells it itself, since its
// only argument is a level and not a source.
constexpr ModifierMacro ModifierMacros[] = {
    {"AVG", fam_AVG}, {"COUNT", fam_COUNT},   {"SUM", fam_SUM},           {"MIN", fam_MIN},
    {"MAX", fam_MAX}, {"RANKUP", fam_RANKUP}, {"RANKDOWN", fam_RANKDOWN}, {"AVEDEV", fam_AVEDEV},
    {"VAR", fam_VAR}, {"STDDEV", fam_STDDEV}, {"VARP", fam_VARP},         {"STDDEVP", fam_STDDEVP},
    {"RMS", fam_RMS}};

// Two spellings per level are accepted when a macro is parsed. level_name() returns the first
// match, so the order of the table decides the written form.
struct LevelName {
    const char* name;
    TFactCountLevel level;
};
// The first name of each level is the one macros are written with.
constexpr LevelName LevelNames[] = {{"$child", fcnt_CHILDCOUNT},   {"$childcount", fcnt_CHILDCOUNT},
                                    {"$leaf", fcnt_LEAFCOUNT},     {"$leafcount", fcnt_LEAFCOUNT},
                                    {"$cubeleaf", fcnt_CUBECOUNT}, {"$cubecount", fcnt_CUBECOUNT},
                                    {"$record", fcnt_RECCOUNT},    {"$reccount", fcnt_RECCOUNT}};

// Ends the lookups below for an id that is not in their tables. That includes fa_NONE and
// fam_NONE, so callers test for these first.
[[noreturn]] void enum_out_of_range() {
    throw EOLAPOutOfRange(ERR_ARG_ENUM_RANGE);
}

const char* aggregator_macro(TFactAggrID id) {
    for (const auto& m : AggregatorMacros)
        if (m.id == id) return m.name;
    enum_out_of_range();
}

const char* modifier_macro(TFactAggrModifier id) {
    for (const auto& m : ModifierMacros)
        if (m.id == id) return m.name;
    enum_out_of_range();
}

const char* level_name(TFactCountLevel level) {
    for (const auto& l : LevelNames)
        if (l.level == level) return l.name;
    enum_out_of_range();
}

// A source name as a macro writes it: braced unless an identifier.
std::string written(const std::string& name) {
    return GetFieldNameKind(name) == fnkIdentifier ? name : "{" + name + "}";
}

} // namespace

// ---- TCubeFact ----

TCubeFact::TCubeFact(vcl::TCollection* collection) : TFactField(collection) {
    // The collection may be null, as it is for the copies made by backup_to(); the aggregates then
    // get no cube and an empty event.
    TOLAPFields* f = fields();
    FDimAggrs.reset(vcl::Create<TDimAggrs>(f ? dynamic_cast<TQuorvelCube*>(f->GetOwner()) : nullptr,
                                           f ? f->change_event() : TFieldsChangeEvent()));
    reset_properties();
}

// A fact leaves the engine before it disappears. Nothing may escape from here, because an
// exception leaving a destructor ends the program.
TCubeFact::~TCubeFact() {
    if (TCubeFacts* f = facts()) {
        try {
            TOLAPFields::Updating bracket(f, 0);
            f->deactivate_fact(this);
            f->set_pending_kinds(ckBatch);
        } catch (...) {
            // The fact goes whatever the engine says.
        }
    }
}

// Of the properties declared here only DimAggrs and Formula can be written. The others are marked
// as not stored, and reading Formula runs set_formula(), which recovers from a macro the
// properties it names.
void TCubeFact::DeclareProperties(vcl::TPropertyBuilder<TCubeFact>& b) {
    b.enumeration("Aggregator", vcl::enum_info<TFactAggrID>(), &TCubeFact::FAggregator,
                  &TCubeFact::set_aggregator)
        .defaults(fa_NONE)
        .stored(false);
    b.object("DimAggrs", &TCubeFact::DimAggrs, &TCubeFact::set_dim_aggrs);
    b.string("Formula", &TCubeFact::FFormula, &TCubeFact::set_formula);
    b.enumeration("CountLevel", vcl::enum_info<TFactCountLevel>(), &TCubeFact::FCountLevel,
                  &TCubeFact::set_count_level)
        .defaults(fcnt_CHILDCOUNT)
        .stored(false);
    b.enumeration("Modifier", vcl::enum_info<TFactAggrModifier>(), &TCubeFact::FModifier,
                  &TCubeFact::set_modifier)
        .defaults(fam_NONE)
        .stored(false);
    b.string("SrcName", &TCubeFact::get_sourcename, &TCubeFact::set_sourcename).stored(false);
}

void TCubeFact::DefineProperties(vcl::TFiler* filer) {
    TFactField::DefineProperties(filer);
    static const Quorvelutils::TRenamePropMap renames[] = {
        {"AggrID", "Aggregator"}, {"OutFormat", nullptr}, {"Format", nullptr}, {nullptr, nullptr}};
    Quorvelutils::TStorageHelper::ReadRenamedProperty(filer, this, renames);
    Quorvelutils::TStorageHelper helper;
    // The old boolean becomes a count level: true gives the child count, false the leaf count. It
    // goes into the loading data and not into the fact, and only when the filer actually read it.
    bool hierarchical = false;
    if (helper.DefineProperty(filer, "Hierarchical", hierarchical, false) ==
        Quorvelutils::TStorageHelper::stRead)
        load_data().count_level = hierarchical ? fcnt_CHILDCOUNT : fcnt_LEAFCOUNT;
    int32_t pregroup = 0;
    if (helper.ReadProperty(filer, "PreGroupType", pregroup, Quorvelutils::GetOldEnumValueType())) {
        // The number comes from a stream, so it is checked against the enumeration's bounds before
        // the cast.
        CheckRange(pregroup, dsa_SUM, dsa_COUNT, ERR_ARG_ENUM_RANGE);
        load_data().pregroup = static_cast<TDatasetAggrID>(pregroup);
    }
}

// Usable only while the owning cube is loading. Without a cube it throws the unbound error;
// without loading data it relies on error_create_loading_data() not returning, as data is null at
// that point.
Quorvelutils::TCubeFactLoadData& TCubeFact::load_data() {
    auto* cube = dynamic_cast<TQuorvelCube*>(GetSafeOwner());
    if (!cube) throw EOLAPFieldError(ERR_FLD_UNBOUND);
    auto* data = dynamic_cast<Quorvelutils::TLoadingCubeData*>(cube->loading_data());
    if (!data) cube->error_create_loading_data();
    return data->fact_data(this);
}

TCubeFacts* TCubeFact::facts() const noexcept {
    return dynamic_cast<TCubeFacts*>(Collection());
}

std::string TCubeFact::get_sourcename() const {
    return FSrcName.empty() ? FFieldName : FSrcName;
}

// True only for free text: a formula that was recognised as a macro has an aggregator or a
// modifier set and does not count.
bool TCubeFact::IsFormula() const noexcept {
    return FAggregator == fa_NONE && FModifier == fam_NONE && !FFormula.empty();
}

// The source name is left alone, so it survives a change to a free formula.
void TCubeFact::reset_properties() noexcept {
    FAggregator = fa_NONE;
    FModifier = fam_NONE;
    FCountLevel = fcnt_CHILDCOUNT;
    FFormula.clear();
}

// Copies the definition into target, or into a new fact without a collection that the caller then
// owns. Fields are written directly instead of through the setters, so no formula is rebuilt and
// the engine is not touched; that makes it fit for rolling back as well.
TCubeFact* TCubeFact::backup_to(TCubeFact* target) const {
    vcl::TOwned<TCubeFact> made;
    if (!target) {
        made.reset(vcl::Create<TCubeFact>(nullptr));
        target = made.get();
    }
    // The qualified call bypasses the virtual assign() of this class, which would come back here
    // through change() and backup_to().
    target->TCubeField::assign(const_cast<TCubeFact*>(this));
    target->FSrcName = FSrcName;
    target->FCountLevel = FCountLevel;
    target->FModifier = FModifier;
    target->FAggregator = FAggregator;
    target->FFormula = FFormula;
    target->FDimAggrs->Assign(FDimAggrs.get());
    // Gives up ownership only after every copy step has succeeded; until then a newly made fact is
    // freed on an exception. For a target passed in there is nothing to release.
    made.release();
    return target;
}

// Writes the macro for the current properties. SUM without a source gives SUM($self), and with
// source Price SUM($self, Price). AVG uses the effective source, so a fact named Amount with no
// source name gives AVG(Amount, $child). The rank macros carry no level. With neither aggregator
// nor modifier the text becomes empty.
void TCubeFact::update_formula_unsafe() {
    if (FAggregator != fa_NONE) {
        const std::string macro = aggregator_macro(FAggregator);
        FFormula = FSrcName.empty() ? macro + "($self)" : macro + "($self, " + written(FSrcName) + ")";
    } else if (FModifier == fam_COUNT) {
        FFormula = std::string("COUNT(") + level_name(FCountLevel) + ")";
    } else if (FModifier == fam_RANKUP || FModifier == fam_RANKDOWN) {
        FFormula = std::string(modifier_macro(FModifier)) + "(" + written(get_sourcename()) + ")";
    } else if (FModifier != fam_NONE) {
        FFormula = std::string(modifier_macro(FModifier)) + "(" + written(get_sourcename()) + ", " +
                   level_name(FCountLevel) + ")";
    } else {
        FFormula.clear();
    }
}

void TCubeFact::update_formula(TCubeFact* backup) {
    try {
        update_formula_unsafe();
    } catch (...) {
        backup->backup_to(this);
        throw;
    }
    update_fact(backup);
}

// A fact outside a collection has nothing to update. The notification is inside the try block too,
// so an exception from a listener also brings the old definition back.
void TCubeFact::update_fact(TCubeFact* backup) {
    TCubeFacts* f = facts();
    if (!f) return;
    try {
        f->update_fact(this);
        f->on_changed(ckDefinition);
    } catch (...) {
        backup->backup_to(this);
        throw;
    }
}

// Runs apply with a backup of the fact, or with null when no backup is needed. The helpers called
// by apply may already have restored the same backup; doing it again gives the same state, and
// this catch also covers failures in apply itself.
template <class F> void TCubeFact::change(bool needs_backup, F&& apply) {
    if (!needs_backup) {
        apply(nullptr);
        return;
    }
    vcl::TOwned<TCubeFact> backup(backup_to(nullptr));
    try {
        apply(backup.get());
    } catch (...) {
        backup->backup_to(this);
        throw;
    }
}

// Aggregator and modifier exclude each other, so setting one clears the other. Passing fa_NONE
// while a modifier is set returns early and leaves the modifier in place.
void TCubeFact::set_aggregator(TFactAggrID value) {
    if (value == FAggregator) return;
    change(true, [&](TCubeFact* backup) {
        FAggregator = value;
        FModifier = fam_NONE;
        update_formula(backup);
    });
}

void TCubeFact::set_modifier(TFactAggrModifier value) {
    if (value == FModifier) return;
    change(true, [&](TCubeFact* backup) {
        FModifier = value;
        FAggregator = fa_NONE;
        update_formula(backup);
    });
}

void TCubeFact::set_count_level(TFactCountLevel value) {
    if (value == FCountLevel) return;
    // Without a modifier the level does not appear in the formula, so it is simply stored, with no
    // backup and no engine update.
    change(FModifier != fam_NONE, [&](TCubeFact* backup) {
        FCountLevel = value;
        if (backup) update_formula(backup);
    });
}

void TCubeFact::set_sourcename(const std::string& name) {
    const std::string trimmed = vcl::Trim(name);
    if (trimmed == FSrcName) return;
    // Checked before change() starts, so a bad name is rejected with the fact untouched. An empty
    // name is allowed and means the field name is used.
    if (!trimmed.empty()) CheckFieldName(trimmed);
    change(true, [&](TCubeFact* backup) {
        FSrcName = trimmed;
        update_formula(backup);
    });
}

void TCubeFact::set_formula(const std::string& text) {
    const std::string trimmed = vcl::Trim(text);
    if (trimmed == FFormula) return;
    change(true, [&](TCubeFact* backup) {
        // Old properties are cleared first, so a text that is no macro ends as a free formula. A
        // recognised macro is written anew from its properties: COUNT($leafcount) sets the leaf
        // level and is kept as COUNT($leaf).
        reset_properties();
        if (!trimmed.empty() && set_macro(trimmed)) {
            update_formula(backup);
        } else {
            FFormula = trimmed;
            update_fact(backup);
        }
    });
}

// Tries to read the text as one of the known macros. Fields are assigned only after all checks of
// a branch have passed, so a false result leaves the fact as it was and the caller can store the
// text as a free formula.
bool TCubeFact::set_macro(const std::string& text) {
    PXOLAP::MacroParser& parser = GetMacroParser();
    PXOLAP::PAST tree = EngineCall([&] {
        // The parser is shared between calls, so the lexer is reset before it gets new input.
        parser.lexer->reset();
        parser.lexer->set_input(text.c_str());
        return parser.parse();
    });
    if (!tree) return false;
    const std::string type = text_of(doh_getattr(tree->root, "type"));
    const std::string name = text_of(tree->name);
    std::vector<std::string> arguments;
    DOH* list = doh_getattr(tree->root, "subnodes");
    for (int i = 0; list && i < doh_len(list); ++i) arguments.push_back(text_of(doh_get_item(list, i)));

    auto level_of = [](const std::string& text, TFactCountLevel& level) {
        for (const auto& l : LevelNames)
            if (text == l.name) {
                level = l.level;
                return true;
            }
        return false;
    };
    if (type == "aggregator") {
        for (const auto& m : AggregatorMacros)
            if (name == m.name) {
                FModifier = fam_NONE;
                FAggregator = m.id;
                // The source is the second argument, after $self; with any other number of
                // arguments the source name is emptied.
                FSrcName = arguments.size() == 2 ? arguments[1] : std::string();
                return true;
            }
        return false;
    }
    if (type == "count") {
        TFactCountLevel level;
        if (arguments.empty() || !level_of(arguments[0], level)) return false;
        FCountLevel = level;
        FModifier = fam_COUNT;
        FAggregator = fa_NONE;
        return true;
    }
    if (type == "modifier") {
        for (const auto& m : ModifierMacros) {
            if (name != m.name) continue;
            TFactCountLevel level = fcnt_CHILDCOUNT;
            // The level is optional: AVG(Amount) means the child level and AVG(Amount, $leaf) the
            // leaf level. An unknown word in second place makes the text no macro.
            if (arguments.empty() || (arguments.size() == 2 && !level_of(arguments[1], level))) return false;
            FSrcName = arguments[0];
            FCountLevel = level;
            FModifier = m.id;
            FAggregator = fa_NONE;
            return true;
        }
    }
    return false;
}

void TCubeFact::assign(vcl::TPersistent* source) {
    auto* fact = dynamic_cast<TCubeFact*>(source);
    if (!fact) {
        TFactField::assign(source);
        return;
    }
    change(true, [&](TCubeFact* backup) {
        fact->backup_to(this);
        // All properties are already copied; the engine and the listeners hear of it only if the
        // formula differs from the one before.
        if (fact->FFormula != backup->FFormula) update_fact(backup);
    });
}

void TCubeFact::activate() {
    // A number of 0 or more marks a fact that is already active, so repeated calls do nothing.
    if (FNo >= 0) return;
    TCubeFacts* f = facts();
    if (!f) NullArgument();
    f->activate(this);
}

void TCubeFact::deactivate() {
    if (FNo < 0) return;
    if (TCubeFacts* f = facts()) f->deactivate_fact(this);
}

// ---- TCubeFacts ----

TCubeFacts::TCubeFacts(TQuorvelCube* cube, TFieldsChangeEvent callback)
    : Base(cube, "FACT%.03d", std::move(callback)) {}

TCubeFacts::~TCubeFacts() {
    // Has to happen here and not in a base destructor: each fact finds its collection by a cast to
    // TCubeFacts, which would fail once this part of the object is gone, and the facts would skip
    // their deactivation.
    free_items();
}

TQuorvelCube* TCubeFacts::cube() const {
    return dynamic_cast<TQuorvelCube*>(GetOwner());
}

void TCubeFacts::assign(vcl::TPersistent* source) {
    Base::assign(source);
    if (auto* other = dynamic_cast<TCubeFacts*>(source)) {
        FRecCountNum = other->FRecCountNum;
        FPending = other->FPending;
    }
}

void TCubeFacts::on_changing(uint32_t kind) {
    Base::on_changing(kind);
    // Counts changes of membership only; a changed definition leaves the generation as it is.
    if (kind & (ckJoined | ckLeft)) ++FGeneration;
}

bool TCubeFacts::get_active() const {
    TQuorvelCube* c = cube();
    return c && c->get_active() && c->cube_ptr().registry();
}

int32_t TCubeFacts::get_active_count() const {
    // The count comes from the engine's registry, not from this collection, and get_active()
    // guarantees that the registry is there.
    return get_active() ? cube()->cube_ptr().registry()->fact_count : 0;
}

// The code carries either kind of calculation: a negative one is a modifier with its sign turned,
// 0 or more an aggregator. If the definition fails, the new fact is freed, so no half-defined fact
// stays in the collection.
TCubeFact* TCubeFacts::add(const std::string& name, const std::string& source, int32_t code) {
    Updating bracket(this, 0);
    TCubeFact* fact = Base::add(name);
    bracket.add_share();
    try {
        fact->set_sourcename(source);
        if (code < 0)
            fact->set_modifier(static_cast<TFactAggrModifier>(-code));
        else
            fact->set_aggregator(static_cast<TFactAggrID>(code));
    } catch (...) {
        fact->Free();
        throw;
    }
    // Keeps at most the definition kind from what the steps above gathered.
    set_pending_kinds(pending_kinds() & ckDefinition);
    return fact;
}

TCubeFact* TCubeFacts::AddFormula(const std::string& name, const std::string& formula) {
    Updating bracket(this, 0);
    TCubeFact* fact = Base::add(name);
    bracket.add_share();
    try {
        fact->set_formula(formula);
    } catch (...) {
        fact->Free();
        throw;
    }
    set_pending_kinds(pending_kinds() & ckDefinition);
    return fact;
}

// ---- pending facts ----

void TCubeFacts::DefineProperties(vcl::TFiler* filer) {
    Base::DefineProperties(filer);
    TQuorvelCube* c = cube();
    if (!c) return;
    // Only the library's own metadata streams carry the pending facts: they
    // mark the cube in its own state set, not in the class library's.
    auto marked = [c](vcl::TComponentStateFlag flag) {
        return c->object_state().Contains(flag) && !c->ComponentState().Contains(flag);
    };
    if (dynamic_cast<vcl::TWriter*>(filer) && marked(vcl::csWriting)) {
        // Compacting first keeps names the engine has already let go of out of the stream. Only
        // names are written, since the numbers belong to the live engine cube.
        compact_pending();
        if (FPending.empty()) return;
        vcl::TOwned<vcl::TStringList> names(vcl::Create<vcl::TStringList>());
        for (const TPendingFact& p : FPending) names->Add(p.first);
        Quorvelutils::TStorageHelper::WriteObject(filer, names.get(), "PendingFacts");
    } else if (dynamic_cast<vcl::TReader*>(filer) && marked(vcl::csReading)) {
        vcl::TOwned<vcl::TStringList> names(vcl::Create<vcl::TStringList>());
        for (const TPendingFact& p : FPending) names->Add(p.first);
        if (!Quorvelutils::TStorageHelper::ReadObject(filer, names.get(), "PendingFacts")) return;
        // The engine facts of the stream's time no longer exist.
        FPending.clear();
        // The number -1 marks a fact that has a name but no engine counterpart; get_pending()
        // returns the same for a name it does not know.
        for (int i = 0; i < names->Count(); ++i) FPending.emplace_back(names->Get(i), -1);
    }
}

int32_t TCubeFacts::get_pending(const std::string& name) const {
    for (const TPendingFact& p : FPending)
        if (p.first == name) return p.second;
    return -1;
}

void TCubeFacts::remove_pending(const std::string& name) {
    // Removes the first match only; add_pending() does not look for duplicates, so a second entry
    // of that name would stay.
    for (auto it = FPending.begin(); it != FPending.end(); ++it)
        if (it->first == name) {
            FPending.erase(it);
            return;
        }
}

void TCubeFacts::add_pending(const std::string& name, int32_t number) {
    FPending.emplace_back(name, number);
}

void TCubeFacts::check_pending() {
    // Pending and active facts are counted together: 250 pending and 3 active are left alone, one
    // more starts a compaction.
    if (int32_t(FPending.size()) + get_active_count() > 253) compact_pending();
}

void TCubeFacts::compact_pending() {
    TQuorvelCube* c = cube();
    PXOLAP::FactsRegistry* registry = c ? c->cube_ptr().registry() : nullptr;
    // Goes backwards so that erasing an entry does not move those still to be visited. An entry is
    // dropped when there is no registry, when the registry has no descriptor for its number, or
    // when the engine agrees to remove the fact; otherwise it stays pending for a later attempt.
    for (size_t i = FPending.size(); i-- > 0;) {
        const int32_t n = FPending[i].second;
        bool drop = !registry || !registry->descriptor(n);
        if (!drop) drop = EngineCall([&] { return registry->remove_fact(n); });
        if (drop) FPending.erase(FPending.begin() + std::ptrdiff_t(i));
    }
}

} // namespace Quorvelcube
