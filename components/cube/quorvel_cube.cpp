/*
 * Keeps the cube component's design and source settings, and guards them against changes that an
 * open engine cube could not follow. Edits of dimensions, base facts, facts and context come back
 * through the callbacks set in the constructor: the call before an edit may throw to refuse it or
 * close the cube, and the call after it passes the change on through StateChanged. DataPath and
 * DataSource displace each other, and the record feeder is cached until a new source or a base
 * field change drops it. The free functions at the end build dimensions and base facts from a
 * dataset's fields, and facts from base facts.
 */
#include "components/cube/quorvel_cube.h"

#include <algorithm>
#include <exception>

#include "components/cube/cube_feeder.h"
#include "components/cube/cube_file.h"
#include "components/cube/data_cursor.h"
#include "components/cube/time_splitters.h"
#include "components/formula/quorvel_calc.h"
#include "components/foundation/engine_exceptions.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "components/storage/load_data.h"
#include "engine/core/data_cube.h"
#include "platform/app/application.h"
#include "platform/classes/class_registry.h"
#include "platform/classes/strings.h"
#include "platform/data/dataset.h"
#include "platform/streaming/filer.h"
#include "platform/sysutils/strutils.h"

namespace Quorvelcube {

using namespace Quorvelenums;

// A base fact Amount2 whose source name is Amount is called Amount in the engine cube, while a
// derived dimension such as YEAR_Day goes by its own name.
std::string EngineFieldName(const TCubeField* field) {
    return field->IsBase() ? field->get_sourcename() : field->FieldName();
}

// One element of a cube's wait-action stack: it owns the element below it,
// which it destroys first when it goes.
class CubeActionWorking : public ActionWorking {
public:
    CubeActionWorking(vcl::TObject* sender, TWaitActionEvent handler, TWaitActionType type,
                      std::unique_ptr<CubeActionWorking> below)
        : ActionWorking(sender, std::move(handler), type, true), below(std::move(below)) {}
    ~CubeActionWorking() noexcept(false) override { below.reset(); }

    // Null for the bottom element, and for a top element once do_action_wait has taken the rest of
    // the stack from it.
    std::unique_ptr<CubeActionWorking> below;
};

// ---- CubePtr ----

void TQuorvelCube::CubePtr::set_registry(PXOLAP::FactsRegistry* registry) {
    if (registry == registry_.get()) return;
    registry_ = vorn::PTDirectSmartPtr<PXOLAP::FactsRegistry>(registry);
}

void TQuorvelCube::CubePtr::set_cube(PXOLAP::HyperCube* cube) {
    // The registry goes first, even when the same hypercube is set again, because it was built on
    // the cube held until now.
    set_registry(nullptr);
    if (cube == hypercube_.get()) return;
    hypercube_ = vorn::PTDirectSmartPtr<PXOLAP::HyperCube>(cube);
}

// ---- construction ----

TQuorvelCube::TQuorvelCube(vcl::TComponent* owner)
    : TNodeComponent(owner),
      FCalcContext(vcl::Create<TCalcContext>(
          this, [this](vcl::TObject* s, uint32_t f, bool b) { on_context_change(s, f, b); })),
      FDims(vcl::Create<TCubeDims>(this,
                                   [this](vcl::TObject* s, uint32_t f, bool b) { on_dims_change(s, f, b); })),
      FBaseFacts(vcl::Create<TCubeBaseFacts>(
          this, [this](vcl::TObject* s, uint32_t f, bool b) { on_basefacts_change(s, f, b); })),
      FFacts(vcl::Create<TCubeFacts>(
          this, [this](vcl::TObject* s, uint32_t f, bool b) { on_facts_change(s, f, b); })) {}

TQuorvelCube::~TQuorvelCube() {
    // The feeder was made over this cube, so it goes while the design still exists. The facts then
    // go before the base facts and dimensions, and the engine cube is released last of the data.
    cleanup_feeder();
    FFacts.reset();
    FBaseFacts.reset();
    FDims.reset();
    FCalcContext.reset();
    FCube.set_cube(nullptr);
    try {
        FWaitActions.reset();
    } catch (...) {
    }
}

void TQuorvelCube::BeforeDestruction() {
    // Marks the component as being destroyed, which makes call_notify_event skip the handlers
    // while the cube closes below.
    Destroying();
    // Stops a running load before anything it could call goes.
    FSourceCache.reset();
    try {
        set_active(false);
    } catch (...) {
        // When closing fails, the engine cube is still dropped, so get_active answers false from
        // here on and the destruction goes ahead.
        FCube.set_cube(nullptr);
    }
    TNodeComponent::BeforeDestruction();
}

void TQuorvelCube::DeclareProperties(vcl::TPropertyBuilder<TQuorvelCube>& b) {
    // Not stored as a property because DefineProperties writes the context itself, under the name
    // CalculateContext.
    b.object("CalcContext", &TQuorvelCube::CalcContext, &TQuorvelCube::set_calc_context).stored(false);
    b.object("Dims", &TQuorvelCube::Dims, &TQuorvelCube::set_dims);
    b.object("BaseFacts", &TQuorvelCube::BaseFacts, &TQuorvelCube::set_datafacts);
    b.object("Facts", &TQuorvelCube::Facts, &TQuorvelCube::set_facts);
    b.object("DataSource", &TQuorvelCube::DataSource, &TQuorvelCube::set_datasource);
    b.string("DataPath", &TQuorvelCube::FDataPath, &TQuorvelCube::set_data_path);
    // The open state is not streamed: a stored component comes back closed.
    b.boolean("Active", &TQuorvelCube::get_active, &TQuorvelCube::set_active).defaults(false).stored(false);
    b.boolean("PreGrouping", &TQuorvelCube::FPreGrouping, &TQuorvelCube::set_pregrouping).defaults(true);
    b.event("BeforeOpen", &TQuorvelCube::BeforeOpen, &TQuorvelCube::BeforeOpen);
    b.event("AfterOpen", &TQuorvelCube::AfterOpen, &TQuorvelCube::AfterOpen);
    b.event("BeforeClose", &TQuorvelCube::BeforeClose, &TQuorvelCube::BeforeClose);
    b.event("AfterClose", &TQuorvelCube::AfterClose, &TQuorvelCube::AfterClose);
    b.event("AfterBind", &TQuorvelCube::AfterBind, &TQuorvelCube::AfterBind);
    b.event("OnCubeLoaded", &TQuorvelCube::OnCubeLoaded, &TQuorvelCube::OnCubeLoaded);
    b.event("OnActionWait", &TQuorvelCube::OnActionWait, &TQuorvelCube::OnActionWait);
    b.event("OnErrorLoadingCube", &TQuorvelCube::OnErrorLoadingCube, &TQuorvelCube::OnErrorLoadingCube);
    b.event("OnDimMapping", &TQuorvelCube::OnDimMapping, &TQuorvelCube::OnDimMapping);
}

void TQuorvelCube::set_calc_context(TCalcContext* context) {
    if (context) {
        FCalcContext->Assign(context);
        return;
    }
    FCalcContext->Constants()->Clear();
    FCalcContext->Functions()->Clear();
}

void TQuorvelCube::DefineProperties(vcl::TFiler* filer) {
    TNodeComponent::DefineProperties(filer);
    // The last argument leaves an empty context out of the stream. Reading such a stream still
    // gives an empty context, since InitBeforeReading has cleared the old one.
    filer->DefineProperty(
        "CalculateContext", [this](vcl::TReader* reader) { FCalcContext->Load(reader); },
        [this](vcl::TWriter* writer) { FCalcContext->Save(writer); }, !FCalcContext->empty());
}

TLoadingData* TQuorvelCube::CreateLoadingData() {
    return new Quorvelutils::TLoadingCubeData(this);
}

void TQuorvelCube::InitBeforeReading() {
    TNodeComponent::InitBeforeReading();
    // The context is emptied last because on_context_change refuses to remove constants and
    // functions while the facts are active.
    FFacts->Clear();
    FBaseFacts->Clear();
    FDims->Clear();
    set_calc_context(nullptr);
}

// ---- source ----

void TQuorvelCube::set_datasource(vcl::TDataSource* source) {
    if (source == FDataSource) return;
    // Ends the old source's notification before the pointer is replaced, so that its later
    // destruction no longer concerns this cube.
    if (FDataSource) FDataSource->RemoveFreeNotification(this);
    FDataSource = source;
    // Clearing the source stops here: DataPath and the feeder are left alone, which set_data_path
    // relies on when it calls this with its new path already stored.
    if (!source) return;
    source->FreeNotification(this);
    FDataPath.clear();
    cleanup_feeder();
}

void TQuorvelCube::set_data_path(const std::string& path) {
    const std::string trimmed = vcl::Trim(path);
    // Blanks around the path do not count: with no path set, "   " trims to the empty string,
    // equals the current value and leaves DataSource untouched.
    if (trimmed == FDataPath) return;
    FDataPath = trimmed;
    if (FDataPath.empty()) return;
    set_datasource(nullptr);
    // Needed besides the line above, since set_datasource returns before its own cleanup when it
    // is given null.
    cleanup_feeder();
}

void TQuorvelCube::set_pregrouping(bool value) {
    // Setting the current value is accepted on an open cube too; the state check applies to a real
    // change.
    if (value == FPreGrouping) return;
    check_active_state(false, true);
    FPreGrouping = value;
}

int32_t TQuorvelCube::SourceType() const noexcept {
    if (!FDataPath.empty()) return 1;
    return FDataSource ? 2 : 0;
}

const std::string& TQuorvelCube::GetVersionFullStr() {
    static const std::string text = "QuorvelCube VCL " + GetVersionNumStr();
    return text;
}

const std::string& TQuorvelCube::GetVersionNumStr() {
    static const std::string text = "2.0.2.17";
    return text;
}

namespace {

// One loader shared by all cubes of the process, created on first use. It starts out empty, which
// selects LoadCube in load_data_path.
TQuorvelCube::TCubeFileLoader& cube_file_loader() {
    static TQuorvelCube::TCubeFileLoader loader;
    return loader;
}

} // namespace

TQuorvelCube::TCubeFileLoader TQuorvelCube::SetCubeFileLoader(TCubeFileLoader loader) {
    TCubeFileLoader old = std::move(cube_file_loader());
    cube_file_loader() = std::move(loader);
    return old;
}

void TQuorvelCube::load_data_path() {
    const TCubeFileLoader& loader = cube_file_loader();
    if (!loader) {
        // Flags 0 make the call wait for the load and raise its failure, so activation sees the
        // error directly.
        LoadCube(FDataPath, 0);
        return;
    }
    loader(this, FDataPath);
}

// ---- feeder, cursors, waits ----

TCubeFeeder* TQuorvelCube::get_feeder() {
    // The kind of feeder is chosen from the design at the first request and then kept, which is
    // why on_basefields_changing drops it. If making the feeder throws, nothing is stored and the
    // next call tries again.
    if (!FFeeder) {
        if (FDims->Count() > 0 || FBaseFacts->Count() > 0)
            FFeeder = std::make_unique<TCubeFeederImpl>(this);
        else
            FFeeder = std::make_unique<TCubeFeederEmpty>(ERR_C_NO_DIMS);
    }
    return FFeeder.get();
}

void TQuorvelCube::cleanup_feeder() noexcept {
    FFeeder.reset();
}

TQuorvelDataCursor* TQuorvelCube::GetCursor() {
    return new TQuorvelDataCursor(this);
}

void TQuorvelCube::do_action_wait(vcl::TObject* sender, TWaitActionType action_type, bool start) {
    if (start) {
        // The former top moves into the new element as its below, so nested waits end in the
        // reverse of the order in which they began.
        FWaitActions = std::make_unique<CubeActionWorking>(sender, OnActionWait.Function(), action_type,
                                                           std::move(FWaitActions));
        return;
    }
    // An end without a matching start is ignored.
    if (!FWaitActions) return;
    std::unique_ptr<CubeActionWorking> top = std::move(FWaitActions);
    // The rest of the stack is taken out of the top element before that is destroyed. Otherwise
    // its destructor would end the outer waits as well.
    FWaitActions = std::move(top->below);
}

void TQuorvelCube::notification(vcl::TComponent* component, vcl::TOperation operation) {
    // The source is being freed elsewhere, so the pointer is just cleared; going through
    // set_datasource would call back into the dying object.
    if (operation == vcl::opRemove && component && component == FDataSource) {
        FDataSource = nullptr;
    }
    TNodeComponent::notification(component, operation);
}

void TQuorvelCube::loaded() {
    // Every loaded cube gets its fix-up, also one whose stream held no old
    // fact settings.
    if (is_loading()) loading_data();
    TNodeComponent::loaded();
    // Announced after the fix-up and the base class's step, so that listeners meet the finished
    // design.
    StateChanged(ckEverything);
    chain().announce(0x20000);
}

// ---- state ----

bool TQuorvelCube::check_active_state(bool wanted, bool raise) const {
    if (get_active() == wanted) return true;
    // The first code, 94, reports a closed cube where an open one was wanted; the second, 95,
    // reports the reverse.
    if (raise) ActiveStateError(wanted, ERR_C_INACTIVE, ERR_C_ACTIVE);
    return false;
}

int32_t TQuorvelCube::get_datapoint_count() const {
    return get_active() ? static_cast<int32_t>(FCube.cube()->record_count()) : 0;
}

void TQuorvelCube::call_notify_event(const vcl::TNotifyEvent& handler) {
    if (!handler) return;
    const vcl::TComponentState state = ComponentState();
    if (state.Contains(vcl::csDestroying) || state.Contains(vcl::csReading) ||
        state.Contains(vcl::csDesigning) || is_loading())
        return;
    handler(this);
}

vcl::TClass TQuorvelCube::get_child_class() const {
    // The slice class, once its unit has registered it.
    if (vcl::TClass slice = vcl::GetClass("TQuorvelSlice")) return slice;
    return TNodeComponent::StaticClass();
}

vcl::TClass TQuorvelCube::get_parent_class() const {
    return TNodeComponent::StaticClass();
}

void TQuorvelCube::set_microcube_persistable(bool) {
    throw EOLAPValueError(ERR_METADATA_PERSISTABLE, {ClassName()});
}

// ---- change callbacks ----

void TQuorvelCube::on_dims_change(vcl::TObject* sender, uint32_t flags, bool before) {
    // Drops bits 0 and 4 for both directions, so flags of 0x13 go on as 0x02. Before the edit the
    // call may still refuse it; after the edit it just reports.
    flags &= ~uint32_t(0x11);
    if (before)
        on_basefields_changing(sender, flags);
    else
        StateChanged(flags);
}

void TQuorvelCube::on_basefacts_change(vcl::TObject* sender, uint32_t flags, bool before) {
    // The same split as for dimensions, but with bits 0 and 1 dropped.
    flags &= ~uint32_t(0x03);
    if (before)
        on_basefields_changing(sender, flags);
    else
        StateChanged(flags);
}

void TQuorvelCube::on_facts_change(vcl::TObject*, uint32_t flags, bool before) {
    // The call before the edit is ignored: facts may change while the cube is open, so there is
    // nothing to refuse or close.
    if (!before) StateChanged(flags & ~uint32_t(0x12));
}

void TQuorvelCube::on_context_change(vcl::TObject*, uint32_t flags, bool before) {
    // ckRenamed serves as the mask and includes the bit of ckLeft, so removal and rename are told
    // apart by comparing the whole masked value instead of testing one bit.
    const uint32_t kind = flags & ckRenamed;
    if (before && (kind == ckLeft || kind == ckRenamed) && FFacts->get_active())
        throw EOLAPStateError(ERR_C_FACTS_ACTIVE);
}

void TQuorvelCube::on_basefields_changing(vcl::TObject*, uint32_t flags) {
    // A removal closes an open cube and then goes ahead. Anything else, a rename included, throws
    // on an open cube, and the edit does not take place.
    if ((flags & ckRenamed) == ckLeft)
        set_active(false);
    else
        check_active_state(false, true);
    // Reached when the edit is allowed. The cached feeder was built for the old fields and would
    // not fit the new ones.
    cleanup_feeder();
}

// ---- design-time functions ----

namespace {

// Reads the kinds of change collected inside an Updating bracket, so it has to be called while the
// bracket is still open.
bool changed(const TOLAPFields* fields) {
    return (fields->pending_kinds() & ckNotBatch) != 0;
}

} // namespace

bool CreateFieldsFromDS(TQuorvelCube* cube, uint8_t flags) {
    if (!cube) NullArgument();
    vcl::TDataSet* dataset = cube->ensure_dataset();
    vcl::TStringList names;
    dataset->GetFieldNames(&names);
    if (names.Count() == 0) throw EOLAPStateError(ERR_C_NO_DATASET_FIELDS);
    TCubeDims* dims = cube->Dims();
    TCubeBaseFacts* facts = cube->BaseFacts();
    // The question is asked about the dimensions if there are any, else about the base facts; a
    // yes replaces both collections.
    const int answer = QueryReplaceFields(dims->Count() > 0 ? static_cast<TOLAPFields*>(dims) : facts, flags,
                                          TXT_C_RECREATE_FIELDS);
    // Cancelling returns before the brackets open, so nothing has changed yet. An answer other
    // than cancel or yes keeps the existing fields and adds the new names.
    if (answer == vcl::IDCANCEL) return false;
    const bool replace = answer == vcl::IDYES;
    TOLAPFields::Updating dims_bracket(dims, 0);
    TOLAPFields::Updating facts_bracket(facts, 0);
    if (replace) {
        dims->Clear();
        facts->Clear();
    }
    // A name taken in either collection counts as used, so a field kept as a dimension is not
    // added as a base fact as well, or the other way round.
    auto used = [&](const std::string& name) { return dims->Find(name) || facts->Find(name); };
    for (int i = 0; i < names.Count(); ++i) {
        const std::string name = names.Strings(i);
        vcl::TFieldType field_type = vcl::ftUnknown;
        // A closed dataset may have field definitions without field objects, so the definition is
        // the second choice. With neither, the type stays unknown.
        if (vcl::TField* field = dataset->FindField(name))
            field_type = field->DataType();
        else if (vcl::TFieldDef* def = dataset->FieldDefs()->Find(name))
            field_type = def->DataType();
        const TOLAPFieldType type = OlapFieldType(field_type, false);
        const uint8_t category = FieldCategory(type);
        if (category == fcNumeric) {
            if (!(flags & 8) && (replace || !used(name))) facts->Add(name, dsa_SUM);
            // A numeric field ends here even when flag 8 suppresses the facts: it does not become
            // a dimension instead.
            continue;
        }
        if (flags & 4) continue;
        if (replace || !used(name)) dims->Add(name, type);
        // Also reached for a date field that was kept, so a later run with 0x10 can add date parts
        // to an existing dimension.
        if (!(flags & 0x10) || (category != fcDate && category != fcDateTime)) continue;
        // Counts through the modifiers from year to day of month, which must stay consecutive in
        // the enumeration. A field Day gives YEAR_Day, QUARTER_Day and so on to DAYOFMONTH_Day.
        for (int m = mt_y_split; m <= mt_d_split; ++m) {
            const auto modifier = static_cast<TDimModifier>(m);
            const std::string derived = GetDimModifierName(modifier) + "_" + name;
            // A dimension of that name from an earlier run stays.
            if (!replace && dims->Find(derived)) continue;
            dims->Add(derived, oft_Smallint, modifier, name)->set_format(GetDimModifierFormat(modifier));
        }
    }
    // Evaluated before the two brackets are destroyed, while the collected changes can still be
    // read.
    return changed(dims) || changed(facts);
}

bool CreateFactsFromBaseFacts(TQuorvelCube* cube, uint8_t flags) {
    if (!cube) NullArgument();
    TCubeBaseFacts* base = cube->BaseFacts();
    TCubeFacts* facts = cube->Facts();
    // With no base facts but some existing facts the function goes on, and a yes then clears those
    // facts without adding new ones.
    if (base->Count() == 0 && facts->Count() == 0) return false;
    const int answer = QueryReplaceFields(facts, flags, TXT_C_RECREATE_FACTS);
    if (answer == vcl::IDCANCEL) return false;
    TOLAPFields::Updating bracket(facts, 0);
    if (answer == vcl::IDYES) facts->Clear();
    for (int i = 0; i < base->Count(); ++i) {
        const std::string& name = base->Items(i)->FieldName();
        // Kept facts of the same name stay as they are.
        if (!facts->Find(name)) facts->add(name, std::string(), fa_SUM);
    }
    return changed(facts);
}

} // namespace Quorvelcube
