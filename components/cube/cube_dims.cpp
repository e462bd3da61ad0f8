/*
 * Implements cube dimensions: base ones read from a source column, and ones derived from another
 * dimension by a modifier. The modifier governs the field type and the standard value mapping, so
 * its setter resets both. Mappings are made on first use and turn values into display text, with
 * the cube's OnDimMapping handler asked for what they lack. Access to values goes through
 * get_values_count, which requires a bound dimension and an active cube. The collection adds a new
 * derived dimension to an open cube at once.
 */
#include "components/cube/cube_dims.h"

#include <cstring>
#include <exception>

#include "components/cube/quorvel_cube.h"
#include "components/cube/quorvel_datatypes.h"
#include "components/foundation/engine_exceptions.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "components/foundation/text_messages.h"
#include "components/storage/storage_helper.h"
#include "platform/streaming/filer.h"
#include "platform/sysutils/format.h"
#include "platform/sysutils/formatsettings.h"
#include "platform/sysutils/strutils.h"

namespace Quorvelcube {

using namespace Quorvelenums;

namespace {

// The field type a modifier fixes; ftUnknown when the type is free.
vcl::TFieldType modifier_field_type(TDimModifier modifier) noexcept {
    switch (modifier) {
    case mt_none:
        return vcl::ftUnknown;
    case mt_date_split:
        return vcl::ftDate;
    case mt_time_split:
        return vcl::ftTime;
    default:
        // The remaining modifiers up to mt_time_split yield small whole numbers. The comparison
        // relies on the order of the enumeration.
        return modifier <= mt_time_split ? vcl::ftSmallint : vcl::ftUnknown;
    }
}

// The numeric types whose order the Variant ordering can miss: those with a
// null sentinel, unsigned 32 bits, and the floating ones.
bool is_engine_number(int32_t code) noexcept {
    switch (code) {
    case osk::st_uint16:
    case osk::st_int16:
    case osk::st_uint32:
    case osk::st_int32:
    case osk::st_float:
    case osk::st_double:
        return true;
    default:
        return false;
    }
}

template <class T> double load_number(const void* p) noexcept {
    T v;
    // Copied bytewise, so p need not be aligned for T. The widest integer handled has 32 bits and
    // fits a double exactly.
    std::memcpy(&v, p, sizeof v);
    return static_cast<double>(v);
}

// A stored value of a numeric scalar type (is_engine_number) as a number.
double engine_number(int32_t code, const void* p) noexcept {
    switch (code) {
    case osk::st_uint16:
        return load_number<uint16_t>(p);
    case osk::st_int16:
        return load_number<int16_t>(p);
    case osk::st_uint32:
        return load_number<uint32_t>(p);
    case osk::st_int32:
        return load_number<int32_t>(p);
    case osk::st_float:
        return load_number<float>(p);
    default:
        return load_number<double>(p);
    }
}

// The number a value of a numeric dimension is stored as: the value itself,
// or the type's null sentinel for a null. False for other types and for a
// null where the type has no sentinel.
bool numeric_probe(int32_t code, const vcl::Variant& value, double& probe) {
    if (!is_engine_number(code)) return false;
    if (!value.IsEmpty() && !value.IsNull()) {
        probe = value.AsDouble();
        return true;
    }
    // Eight bytes hold the widest of these types, the double.
    unsigned char null[8] = {};
    if (!SetEngineNull(code, null)) return false;
    probe = engine_number(code, null);
    return true;
}

} // namespace

TCubeDim::TCubeDim(vcl::TCollection* collection) : TDimField(collection) {}

TCubeDim::~TCubeDim() = default;

void TCubeDim::DeclareProperties(vcl::TPropertyBuilder<TCubeDim>& b) {
    b.string("SrcName", &TCubeDim::get_sourcename, &TCubeDim::set_sourcename)
        .stored(&TCubeDim::store_srcname);
    b.enumeration("Modifier", vcl::enum_info<TDimModifier>(), &TCubeDim::FModifier, &TCubeDim::set_modifier)
        .defaults(mt_none);
    b.enumeration("FieldType", vcl::enum_info<TOLAPFieldType>(), &TCubeDim::get_field_type,
                  &TCubeDim::set_field_type)
        .defaults(oft_None);
    b.enumeration("MappingType", vcl::enum_info<TDimValMapType>(), &TCubeDim::FMappingType,
                  &TCubeDim::set_mapping_type)
        .defaults(dmt_standard);
}

void TCubeDim::DefineProperties(vcl::TFiler* filer) {
    TDimField::DefineProperties(filer);
    // Pairs are written just for a user mapping that has some; reading depends on neither
    // condition.
    const bool has_pairs = FMappingType == dmt_user && FMapping && FMapping->size() != 0;
    filer->DefineProperty(
        "DimValueMapping", [this](vcl::TReader* reader) { read_map_val(reader); },
        [this](vcl::TWriter* writer) { write_map_val(writer); }, has_pairs);
    Quorvelutils::TStorageHelper::ReadRenamedProperty(filer, this, "Format", "OutFormat");
}

std::string TCubeDim::DisplayName() const {
    if (IsBase()) return TDimField::DisplayName();
    // For example, a dimension shown as Year with the source OrderDate gives: Year from
    // 'OrderDate'.
    return vcl::Format("%s from '%s'", {TDimField::DisplayName(), get_sourcename()});
}

std::string TCubeDim::get_sourcename() const {
    return FSrcName.empty() ? FFieldName : FSrcName;
}

void TCubeDim::set_sourcename(const std::string& name) {
    const std::string trimmed = vcl::Trim(name);
    // The stored name is compared, not the field name that get_sourcename falls back to.
    if (trimmed == FSrcName) return;
    TOLAPFields* f = fields();
    if (f) f->changing(ckDims);
    FSrcName = trimmed;
    if (f) f->on_changed(ckDims);
}

void TCubeDim::set_modifier(TDimModifier modifier) {
    if (modifier == FModifier) return;
    constexpr uint32_t kind = 19;
    TOLAPFields* f = fields();
    if (f) f->changing(kind);
    FModifier = modifier;
    if (modifier != mt_none) {
        // The modifier dictates the type: mt_date_split turns even a string dimension into ftDate.
        FFieldType = modifier_field_type(modifier);
    } else {
        // Without a modifier the old source name and type no longer apply. Callers that want to
        // keep a source name must therefore set it after switching to mt_none, as assign does.
        FSrcName.clear();
        FFieldType = vcl::ftUnknown;
    }
    // The standard mapping is chosen by the modifier, so the old one is dropped and get_mapping
    // makes the matching one later.
    if (FMappingType == dmt_standard) FMapping.reset();
    if (f) f->on_changed(kind);
}

void TCubeDim::set_field_type(TOLAPFieldType type) {
    // Under a modifier the argument is ignored, so asking for oft_String on a date split leaves
    // ftDate in place and reports nothing.
    vcl::TFieldType wanted = modifier_field_type(FModifier);
    if (FModifier == mt_none) wanted = DBFieldType(type);
    if (wanted == FFieldType) return;
    constexpr uint32_t kind = 19;
    TOLAPFields* f = fields();
    if (f) f->changing(kind);
    FFieldType = wanted;
    if (f) f->on_changed(kind);
}

void TCubeDim::set_mapping_type(TDimValMapType type) {
    if (type == FMappingType) return;
    FMappingType = type;
    // A hash table survives the switch to dmt_user. Pairs that read_map_val loaded before the
    // mapping type was set are thus kept; other mappings are made anew on demand.
    if (!(type == dmt_user && dynamic_cast<TDimHashTable*>(FMapping.get()))) FMapping.reset();
    if (TOLAPFields* f = fields()) f->on_changed(ckDisplay);
}

TOLAPValueMapping* TCubeDim::get_mapping() const {
    // Made on first use, even from const methods. For dmt_none nothing is made, so callers have to
    // expect null there.
    if (!FMapping && FMappingType != dmt_none)
        FMapping =
            CreateValueMapping(FMappingType == dmt_standard ? StandardMappingKind(FModifier) : FMappingType);
    return FMapping.get();
}

void TCubeDim::read_map_val(vcl::TReader* reader) {
    // The pairs may arrive before any mapping exists, whatever the mapping type is at that moment.
    if (!FMapping) FMapping = std::make_unique<TDimHashTable>();
    FMapping->read(reader);
}

void TCubeDim::write_map_val(vcl::TWriter* writer) {
    if (TOLAPValueMapping* mapping = get_mapping()) mapping->write(writer);
}

void TCubeDim::assign(vcl::TPersistent* source) {
    TDimField::assign(source);
    auto* dim = dynamic_cast<TCubeDim*>(source);
    if (!dim) return;
    // The modifier goes first: its setter may clear the source name and does replace the type, so
    // both are set after it. The mapping type precedes the pairs, so that get_mapping makes a
    // table of the right kind.
    set_modifier(dim->FModifier);
    set_sourcename(dim->FSrcName);
    set_field_type(dim->get_field_type());
    set_mapping_type(dim->FMappingType);
    if (FMappingType == dmt_user) get_mapping()->assign(*dim->get_mapping());
}

bool TCubeDim::format_as_string() const {
    if (FMappingType == dmt_user) return true;
    // An empty standard mapping changes no value, so the inherited rule decides.
    if (FMappingType != dmt_none && !get_mapping()->is_empty()) return true;
    return TDimField::format_as_string();
}

std::string TCubeDim::GetMapped(const vcl::Variant& value) {
    if (FMappingType == dmt_none) return value.AsString();
    TOLAPValueMapping* mapping = get_mapping();
    // An empty standard mapping shows the plain value, while an empty user mapping goes on to the
    // lookup and the handler.
    if (mapping->is_empty() && FMappingType != dmt_user) return value.AsString();
    const std::string key = value.AsString();
    std::string text = UNKNOWN_VALUE;
    if (mapping->lookup(key, text)) return text;
    // The cube is needed only after a failed lookup, so an unbound dimension raises here but can
    // still show values its mapping knows.
    TQuorvelCube* cube = GetSafeSite();
    if (!cube->OnDimMapping) return text;
    cube->OnDimMapping(cube, this, value, text);
    // A read-only table cannot keep the answer; the handler is asked again.
    if (text != UNKNOWN_VALUE && !dynamic_cast<TReadonlyMapping*>(mapping)) mapping->insert(key, text);
    return text;
}

TQuorvelCube* TCubeDim::GetSafeSite() const {
    auto* cube = dynamic_cast<TQuorvelCube*>(GetSafeOwner());
    if (!cube) throw EOLAPFieldError(ERR_FLD_UNBOUND);
    return cube;
}

int32_t TCubeDim::get_values_count() const {
    TQuorvelCube* cube = GetSafeSite();
    // Raises on a closed cube, where FNo would be -1 and no valid column number.
    cube->check_active_state(true, true);
    return EngineCall([&] { return cube->cube_ptr().cube()->dim_data(static_cast<uint32_t>(FNo))->count(); });
}

vcl::Variant& TCubeDim::GetValue(int32_t index, vcl::Variant& value) const {
    // Also checks the owner and the active state, so the lines below can use the engine cube and
    // FNo directly.
    const int32_t count = get_values_count();
    if (index < 0 || index >= count) throw EOLAPOutOfRange(ERR_C_DIMVAL_NDX_RANGE, {index});
    PXOLAP::HyperCube* hc = GetSafeSite()->cube_ptr().cube();
    const osk::SFieldRep& field = hc->record_type->field(FNo);
    return EngineValueToVariant(static_cast<const osk::SValueType&>(field),
                                hc->dim_data(static_cast<uint32_t>(FNo))->value(index), value);
}

vcl::Variant TCubeDim::get_values(int32_t index) const {
    vcl::Variant value;
    GetValue(index, value);
    return value;
}

// Returns the position of a value among the stored ones, or -1. Both searches look for the first
// stored value not less than the wanted one and then test it for equality, so the values must be
// in ascending order.
int32_t TCubeDim::GetValueNdx(const vcl::Variant& value) const {
    const int32_t count = get_values_count();
    PXOLAP::HyperCube* hc = GetSafeSite()->cube_ptr().cube();
    const osk::SFieldRep& field = hc->record_type->field(FNo);
    const int32_t code = field.desc->scalar_id();
    if (double probe; numeric_probe(code, value, probe)) {
        // Numbers are searched in the engine's order of its stored values,
        // where a null is its sentinel: between 0 and the positive doubles,
        // last among int16 and int32, in the middle of uint16.
        const PXOLAP::HyperCube::DimData* data = hc->dim_data(static_cast<uint32_t>(FNo));
        const auto at = [&](int32_t i) { return engine_number(code, data->value(i)); };
        int32_t low = 0, high = count;
        // With 10, 20, 30 stored and 20 wanted, mid 1 sets high to 1, mid 0 sets low to 1, and 20
        // is found at 1. For 25 the search ends at 2, where 30 differs, so the result is -1.
        while (low < high) {
            const int32_t mid = low + (high - low) / 2;
            if (at(mid) < probe)
                low = mid + 1;
            else
                high = mid;
        }
        // low equals count when all values are smaller, or when there are none; reading there
        // would go past the end.
        return low < count && at(low) == probe ? low : -1;
    } else if (is_engine_number(code)) {
        return -1; // a null where the type keeps none
    }
    int32_t low = 0, high = count;
    vcl::Variant probe;
    while (low < high) {
        const int32_t mid = low + (high - low) / 2;
        // probe is just a buffer that GetValue refills at each step.
        if (GetValue(mid, probe) < value)
            low = mid + 1;
        else
            high = mid;
    }
    if (low < count && VariantsEqual(GetValue(low, probe), value)) return low;
    return -1;
}

void TCubeDim::FetchValues(const TFetchValuesProc& proc) {
    // Taken before the test of proc, so a closed cube raises even when no callback was given.
    const int32_t count = get_values_count();
    if (!proc) return;
    try {
        bool stop = false;
        vcl::Variant value;
        // The callback ends the loop by setting stop. One Variant serves all calls and is
        // overwritten for the next value.
        for (int32_t i = 0; i < count && !stop; ++i) proc(this, GetValue(i, value), fs_Visible, stop);
    } catch (const std::exception& e) {
        TranslateEngineException(e);
    }
}

// ---- TCubeDims ----

TCubeDims::TCubeDims(TQuorvelCube* cube, TFieldsChangeEvent callback)
    : Base(cube, "DIM%.03d", std::move(callback)) {}

TCubeDim* TCubeDims::Add(const std::string& name, TOLAPFieldType type) {
    Updating bracket(this, 0);
    TCubeDim* dim = add(name);
    dim->set_field_type(type);
    return dim;
}

TCubeDim* TCubeDims::Add(const std::string& name, TOLAPFieldType type, TDimModifier modifier,
                         const std::string& source) {
    Updating bracket(this, modifier != mt_none ? 1 : 0);
    TCubeDim* dim = Add(name, type);
    // The modifier is set after source and type and has the last word on the type. For mt_none its
    // setter returns at once, so the source name given here is not cleared.
    dim->set_sourcename(source);
    dim->set_modifier(modifier);
    dim->set_format(GetDimModifierDefaultFormat(modifier));
    TQuorvelCube* cube = site();
    if (cube && !is_loading_component(cube) && cube->get_active()) {
        set_pending_kinds(ckBatch);
        // An open cube gets the new dimension now: its number is still -1, so update_virtual_dims
        // picks it up and leaves the numbered ones alone.
        cube->update_virtual_dims();
    }
    return dim;
}

TCubeDim* TCubeDims::Find(const std::string& source, TDimModifier modifier, bool raise) const {
    for (int i = 0; i < Count(); ++i) {
        TCubeDim* dim = Items(i);
        // A dimension without a source name matches by its field name: a plain Region dimension is
        // found with Region and mt_none. If several match, the first wins.
        if (dim->get_sourcename() == source && dim->Modifier() == modifier) return dim;
    }
    if (raise) throw EOLAPFieldError(ERR_FLD_NOT_FOUND, {source});
    return nullptr;
}

std::string GetDimModifierDefaultFormat(TDimModifier modifier) {
    switch (modifier) {
    case mt_q_split:
        return LocalizeTextMessage(TXT_C_QUARTER_FORMAT);
    case mt_t_split:
        return LocalizeTextMessage(TXT_C_TENDAYS_FORMAT);
    case mt_w_split:
        return LocalizeTextMessage(TXT_C_WEEK_FORMAT);
    case mt_time_split:
        // Read from the current format settings at each call, so a later change of those settings
        // does not alter formats already given out.
        return vcl::FormatSettings().ShortTimeFormat;
    default:
        return {};
    }
}

} // namespace Quorvelcube
