#include "components/cube/quorvel_cube.h"

#include <algorithm>
#include <exception>

#include "components/cube/time_splitters.h"
#include "components/formula/quorvel_calc.h"
#include "components/foundation/engine_exceptions.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "engine/core/data_cube.h"
#include "platform/classes/class_registry.h"
#include "platform/streaming/filer.h"

namespace Quorvelcube {

using namespace Quorvelenums;

std::string EngineFieldName(const TCubeField* field) {
    return field->IsBase() ? field->get_sourcename() : field->FieldName();
}

namespace {

// A field may be half destroyed when its removal closes the cube.
void unnumber(TOLAPFields* fields) {
    for (int i = 0; i < fields->Count(); ++i)
        if (auto* field = dynamic_cast<TCubeField*>(fields->Items(i))) field->set_no(-1);
}

} // namespace

// ---- CubePtr ----

void TQuorvelCube::CubePtr::set_registry(PXOLAP::FactsRegistry* registry) {
    if (registry == registry_.get()) return;
    registry_ = vorn::PTDirectSmartPtr<PXOLAP::FactsRegistry>(registry);
}

void TQuorvelCube::CubePtr::set_cube(PXOLAP::HyperCube* cube) {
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
    FFacts.reset();
    FBaseFacts.reset();
    FDims.reset();
    FCalcContext.reset();
    FCube.set_cube(nullptr);
}

void TQuorvelCube::BeforeDestruction() {
    Destroying();
    try {
        set_active(false);
    } catch (...) {
        FCube.set_cube(nullptr);
    }
    TNodeComponent::BeforeDestruction();
}

void TQuorvelCube::DeclareProperties(vcl::TPropertyBuilder<TQuorvelCube>& b) {
    b.object("CalcContext", &TQuorvelCube::CalcContext, &TQuorvelCube::set_calc_context).stored(false);
    b.object("Dims", &TQuorvelCube::Dims, &TQuorvelCube::set_dims);
    b.object("BaseFacts", &TQuorvelCube::BaseFacts, &TQuorvelCube::set_datafacts);
    b.object("Facts", &TQuorvelCube::Facts, &TQuorvelCube::set_facts);
    b.boolean("Active", &TQuorvelCube::get_active, &TQuorvelCube::set_active).defaults(false).stored(false);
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
    filer->DefineProperty(
        "CalculateContext", [this](vcl::TReader* reader) { FCalcContext->Load(reader); },
        [this](vcl::TWriter* writer) { FCalcContext->Save(writer); }, !FCalcContext->empty());
}

void TQuorvelCube::InitBeforeReading() {
    TNodeComponent::InitBeforeReading();
    FFacts->Clear();
    FBaseFacts->Clear();
    FDims->Clear();
    set_calc_context(nullptr);
}

// ---- state ----

bool TQuorvelCube::check_active_state(bool wanted, bool raise) const {
    if (get_active() == wanted) return true;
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
    flags &= ~uint32_t(0x11);
    if (before)
        on_basefields_changing(sender, flags);
    else
        StateChanged(flags);
}

void TQuorvelCube::on_basefacts_change(vcl::TObject* sender, uint32_t flags, bool before) {
    flags &= ~uint32_t(0x03);
    if (before)
        on_basefields_changing(sender, flags);
    else
        StateChanged(flags);
}

void TQuorvelCube::on_facts_change(vcl::TObject*, uint32_t flags, bool before) {
    if (!before) StateChanged(flags & ~uint32_t(0x12));
}

void TQuorvelCube::on_context_change(vcl::TObject*, uint32_t flags, bool before) {
    const uint32_t kind = flags & ckRenamed;
    if (before && (kind == ckLeft || kind == ckRenamed) && FFacts->get_active())
        throw EOLAPStateError(ERR_C_FACTS_ACTIVE);
}

void TQuorvelCube::on_basefields_changing(vcl::TObject*, uint32_t flags) {
    if ((flags & ckRenamed) == ckLeft)
        set_active(false);
    else
        check_active_state(false, true);
}

// ---- activation ----

void TQuorvelCube::set_active(bool value) {
    if (value == get_active()) return;
    if (is_loading()) return;
    if (value)
        activate();
    else
        deactivate();
}

void TQuorvelCube::activate() {
    throw EOLAPStateError(ERR_C_NO_DATASOURCE);
}

void TQuorvelCube::deactivate() {
    call_notify_event(BeforeClose);
    FFacts->deactivate();
    FCube.set_cube(nullptr);
    unnumber(FDims.get());
    unnumber(FBaseFacts.get());
    StateChanged(ckEverything);
    call_notify_event(AfterClose);
}

void TQuorvelCube::set_datacube(CubePtr& cube, bool check) {
    check_active_state(false, true);
    FCube.set_cube(cube.cube());
    cube.set_cube(nullptr);
    try {
        EngineCall([&] {
            if (check) check_base_dims(*FCube.cube()->record_type, false);
            update_dim_numbers(false);
            if (check) {
                check_virtual_dims();
                update_dim_numbers(true);
            } else {
                update_virtual_dims();
            }
            update_fact_numbers();
        });
    } catch (...) {
        FCube.set_cube(nullptr);
        unnumber(FDims.get());
        unnumber(FBaseFacts.get());
        throw;
    }
    StateChanged(ckEverything);
}

void TQuorvelCube::check_base_dims(const osk::STypeRep& type, bool fix) {
    for (int i = FDims->Count() - 1; i >= 0; --i) {
        TCubeDim* dim = FDims->Items(i);
        if (!dim->IsBase()) continue;
        const osk::SFieldRep* field = type.find_field(EngineFieldName(dim));
        if (!field) throw EOLAPFieldError(ERR_C_BASE_DIM_NOT_FOUND, {dim->FieldName()});
        const TOLAPFieldType engine_type = OlapTypeOfEngineType(field->desc->scalar_id());
        if (OlapTypeOfEngineType(EngineScalarType(dim->get_field_type())) == engine_type) continue;
        if (!fix) throw EOLAPFieldError(ERR_C_BASE_DIM_INCOMPAT, {dim->FieldName()});
        dim->fix_field_type(DBFieldType(engine_type));
    }
}

namespace {

int32_t field_index(const osk::STypeRep& type, const std::string& name) {
    const osk::SFieldRep* field = type.find_field(name);
    return field ? field->index : -1;
}

// Whether the stored column `index` holds what the dimension's splitter
// derives from its source.
bool column_fits_splitter(PXOLAP::HyperCube& cube, int32_t index, const TCubeDim* dim,
                          const TCubeDim* source) {
    if (index < 0 || source->no() < 0) return false;
    const osk::STypeRep& type = *cube.record_type;
    if (index >= type.field_count() || source->no() >= type.field_count()) return false;
    try {
        const osk::SValueType result = MakeSplitter(dim)->result_type(type.field(source->no()));
        const osk::SFieldRep& column = type.field(index);
        return result.desc && column.desc && result.desc->scalar_id() == column.desc->scalar_id() &&
               result.count() == column.count();
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

void TQuorvelCube::update_dim_numbers(bool all) {
    const osk::STypeRep& type = *FCube.cube()->record_type;
    for (int i = FDims->Count() - 1; i >= 0; --i) {
        TCubeDim* dim = FDims->Items(i);
        dim->set_no(dim->IsBase() || all ? field_index(type, EngineFieldName(dim)) : -1);
    }
}

void TQuorvelCube::update_virtual_dims() {
    PXOLAP::HyperCube* hc = FCube.cube();
    EngineCall([&] {
        for (int i = 0; i < FDims->Count(); ++i) {
            TCubeDim* dim = FDims->Items(i);
            if (dim->no() != -1 || dim->IsBase()) continue;
            std::unique_ptr<PXOLAP::Generator> splitter = MakeSplitter(dim);
            TCubeDim* source = FDims->Find(dim->get_sourcename(), true);
            // A cube file stores derived dimensions as plain columns.
            const int32_t stored = field_index(*hc->record_type, dim->FieldName());
            if (stored >= 0 && column_fits_splitter(*hc, stored, dim, source)) {
                dim->set_no(stored);
                continue;
            }
            hc->add_virtual_dimension(dim->FieldName(), static_cast<uint32_t>(source->no()),
                                      std::move(splitter));
            dim->set_no(field_index(*hc->record_type, dim->FieldName()));
        }
    });
    update_dim_numbers(true);
}

void TQuorvelCube::check_virtual_dims() {
    PXOLAP::HyperCube* hc = FCube.cube();
    for (int i = 0; i < FDims->Count(); ++i) {
        TCubeDim* dim = FDims->Items(i);
        if (dim->IsBase()) continue;
        const int32_t index = field_index(*hc->record_type, dim->FieldName());
        TCubeDim* source = FDims->Find(dim->get_sourcename(), true);
        bool fits = false;
        if (index >= static_cast<int32_t>(hc->real_dim_count)) {
            const std::span<const int32_t> from = hc->virtual_dim(static_cast<uint32_t>(index));
            fits = std::find(from.begin(), from.end(), source->no()) != from.end();
        } else {
            fits = column_fits_splitter(*hc, index, dim, source);
        }
        if (!fits) throw EOLAPFieldError(ERR_C_SPLITTER_INCOMPAT, {dim->FieldName()});
    }
}

void TQuorvelCube::update_fact_numbers() {
    PXOLAP::HyperCube* hc = FCube.cube();
    for (int i = FBaseFacts->Count() - 1; i >= 0; --i) {
        TCubeBaseFact* fact = FBaseFacts->Items(i);
        int32_t n = hc->fact_number(fact->get_sourcename());
        if (n < 0 && fact->SourceAggregator() == dsa_COUNT)
            n = hc->fact_number(PXOLAP::DataCube::record_count_fact);
        if (n < 0) throw EOLAPFieldError(ERR_C_BASE_FACT_NOT_FOUND, {fact->FieldName()});
        fact->set_no(n);
    }
}

} // namespace Quorvelcube
