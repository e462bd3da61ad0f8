/*
 * Implements the cube's fact and dimension fields: captions inherited along parent links, display
 * formats for dimension values, and the collections that hold the fields. A field's parent is the
 * field of the same name in another collection, linked by reset_parent and dropped when the name
 * changes. Caption and format changes are reported to the owning collection as display changes,
 * and a dying field announces itself there too.
 */
#include "components/cube/cube_fields.h"

#include "components/foundation/olap_exceptions.h"
#include "components/foundation/quorvel_format.h"
#include "platform/sysutils/datetext.h"

namespace Quorvelcube {

// ---- TCubeField ----

TCubeField::TCubeField(vcl::TCollection* collection) : TOLAPFieldItem(collection) {}

void TCubeField::DeclareProperties(vcl::TPropertyBuilder<TCubeField>& b) {
    b.string("Caption", &TCubeField::get_caption, &TCubeField::set_caption)
        .stored(&TCubeField::store_caption);
}

void TCubeField::assign(vcl::TPersistent* source) {
    TOLAPFieldItem::assign(source);
    // Copies the source's own caption, not one it inherits, and goes through the setter so that
    // listeners hear of the change.
    if (auto* field = dynamic_cast<TCubeField*>(source)) set_caption(field->FCaption);
}

void TCubeField::validate_name(const std::string& name) {
    CheckFieldName(name);
}

// The parent was looked up by the old name and the number belongs to it as well, so both are reset
// until they are resolved again.
void TCubeField::name_changed() {
    FParent = nullptr;
    FNo = -1;
}

TOLAPFieldType TCubeField::get_field_type() const {
    return OlapFieldType(get_db_field_type(), false);
}

TCubeField* TCubeField::get_parent_item() const {
    return FParent.get();
}

void TCubeField::set_parent_item(TCubeField* field) {
    FParent = field;
}

std::string TCubeField::get_caption() const {
    // Links run view -> slice -> cube; the bound keeps a link made into a
    // ring from looping.
    const TCubeField* field = this;
    for (int depth = 0; field && depth < 64; ++depth) {
        if (!field->FCaption.empty()) return field->FCaption;
        field = field->get_parent_item();
    }
    // Reached only when this field's own caption is empty, so the result is an empty string;
    // get_display_label then falls back to the field name.
    return FCaption;
}

void TCubeField::set_caption(const std::string& caption) {
    // Compares with the field's own caption, not the inherited one: setting the text a parent
    // already supplies still stores it here, and later changes of the parent no longer show.
    if (caption == FCaption) return;
    FCaption = caption;
    if (TOLAPFields* f = fields()) f->on_changed(ckDisplay);
}

std::string TCubeField::get_display_label() const {
    std::string caption = get_caption();
    return caption.empty() ? FFieldName : caption;
}

void TCubeField::bad_parent() {
    throw vcl::EInvalidOperation("Field has no parent.");
}

// ---- TFactField, TDimField ----

namespace {

// A listener cannot refuse the removal of a field that is being destroyed.
void announce_destruction(TOLAPFields* fields, uint32_t kind) noexcept {
    // A field outside a collection has nobody to tell. Exceptions end here because the callers are
    // destructors, where one escaping would terminate the program.
    if (!fields) return;
    try {
        fields->changing(kind);
    } catch (...) {
    }
}

} // namespace

TFactField::~TFactField() {
    announce_destruction(fields(), ckFactDestroyed);
}

TDimField::~TDimField() {
    announce_destruction(fields(), ckDimDestroyed);
}

void TDimField::DeclareProperties(vcl::TPropertyBuilder<TDimField>& b) {
    b.string("Format", &TDimField::FFormat, &TDimField::set_format);
}

void TDimField::assign(vcl::TPersistent* source) {
    TCubeField::assign(source);
    if (auto* field = dynamic_cast<TDimField*>(source)) {
        // The flag is derived from the format string, so the two must be copied together.
        FFormat = field->FFormat;
        FFormatAsText = field->FFormatAsText;
    }
}

void TDimField::set_format(const std::string& format) {
    if (format == FFormat) return;
    // The check runs before the format is stored, so if it raises, the old format and its flag
    // both remain.
    FFormatAsText = check_format_string(format);
    FFormat = format;
    if (TOLAPFields* f = fields()) f->on_changed(ckDisplay);
}

std::string TDimField::GetMapped(const vcl::Variant& value) {
    return value.AsString();
}

// Without a format the mapped text is shown as it is. A text format receives that mapped text,
// while date, time and number formats work on the raw value and bypass GetMapped.
std::string TDimField::GetDisplayText(const vcl::Variant& value) {
    if (FFormat.empty()) return GetMapped(value);
    if (format_as_string()) return QuorvelFormat(FFormat, {vcl::TVarRec(GetMapped(value))});
    const uint8_t category = FieldCategory(OlapFieldType(get_db_field_type(), false));
    if (category == fcDate || category == fcTime || category == fcDateTime)
        return vcl::FormatDateTime(FFormat, value.AsDate());
    return QuorvelFormat(FFormat, {DisplayFormatArg(value, get_field_type())});
}

// ---- collections ----

TOLAPCubeFields::TOLAPCubeFields(vcl::TPersistent* owner, vcl::TClass itemClass, const std::string& pattern,
                                 TFieldsChangeEvent callback)
    : TOLAPFields(owner, itemClass, pattern, std::move(callback)) {
    check_fieldtype(itemClass);
}

void TOLAPCubeFields::check_fieldtype(vcl::TClass itemClass) {
    if (!itemClass || !itemClass->InheritsFrom(TCubeField::StaticClass()))
        throw vcl::EInvalidOperation("The collection cannot contain items of this type");
}

// Links each field to its namesake in the parent collection. A null parent, or a name not found
// there, clears the link, and the field then has only its own caption.
void TOLAPCubeFields::reset_parent(TOLAPFields* parent) {
    for (int i = Count() - 1; i >= 0; --i) {
        TCubeField* item = Items(i);
        TCubeField* link = parent ? dynamic_cast<TCubeField*>(parent->Find(item->FieldName())) : nullptr;
        item->set_parent_item(link);
    }
}

} // namespace Quorvelcube
