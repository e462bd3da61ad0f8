/*
 * Classifies and sizes field types, raises dataset errors, and implements the field definitions
 * from which a dataset builds its fields. A definition normally enters through TFieldDefs::Add,
 * which checks name and size first; CreateField later turns it into a field object attached to the
 * dataset. SetDataType also adjusts the size, so the type has to be set before an explicit size.
 * The collection keeps an up-to-date flag: item changes clear it, and Update() has the dataset
 * rebuild the definitions while it is clear.
 */
#include "platform/data/db.h"

#include "common/format.h"
#include "platform/classes/strings.h"
#include "platform/data/dataset.h"
#include "platform/data/dbconsts.h"
#include "platform/data/fields.h"
#include "platform/sysutils/strutils.h"

namespace vcl {

std::string FieldTypeName(TFieldType type) {
    return GetEnumName(TypeInfo<TFieldType>(), type);
}

bool IsIntegerFieldType(TFieldType type) noexcept {
    switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
        return true;
    default:
        return false;
    }
}

bool IsDateTimeFieldType(TFieldType type) noexcept {
    switch (type) {
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
        return true;
    default:
        return false;
    }
}

// A null or unnamed component gives the bare message. With a component named "Rows" the text
// becomes "Rows: Field 'ID' must have a value".
void DatabaseError(const std::string& message, const TComponent* component) {
    if (component && !component->Name().empty()) throw EDatabaseError(component->Name() + ": " + message);
    throw EDatabaseError(message);
}

// Text types get room for a terminator: size 10 takes 11 bytes as ftString and 22 as ftWideString.
// ftVarBytes adds two bytes to its size, so 10 gives 12. Types not listed give 0, so a caller must
// not take 0 to mean blobs alone.
int NativeDataSize(TFieldType type, int size) {
    switch (type) {
    case ftString:
    case ftFixedChar:
    case ftGuid:
        return size + 1;
    case ftWideString:
        return (size + 1) * 2;
    case ftSmallint:
    case ftWord:
    case ftBoolean:
        return 2;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime:
        return 4;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDateTime:
    case ftLargeint:
        return 8;
    case ftBytes:
        return size;
    case ftVarBytes:
        return size + 2;
    default:
        return 0;
    }
}

// ---- TFieldDef ----

TFieldDef::TFieldDef(TCollection* collection) : TCollectionItem(collection) {}

// Null when the definition is in no collection or in one of another class; CreateField allows for
// that.
TFieldDefs* TFieldDef::defs() const {
    return dynamic_cast<TFieldDefs*>(Collection());
}

void TFieldDef::SetName(const std::string& name) {
    name_ = name;
    Changed(false);
}

// The size follows the type. Text and BCD types fill in a default only when the size is 0, ftGuid
// forces 38, blob and byte types keep what is there, and the rest reset it to 0. Going from
// ftString size 10 to ftInteger and back therefore ends with 20, not 10.
void TFieldDef::SetDataType(TFieldType type) {
    data_type_ = type;
    switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
        if (size_ == 0) size_ = 20;
        break;
    case ftGuid:
        size_ = 38;
        break;
    case ftBCD:
        if (size_ == 0) size_ = 4;
        break;
    case ftBlob:
    case ftMemo:
    case ftFmtMemo:
    case ftGraphic:
    case ftBytes:
    case ftVarBytes:
        break;
    default:
        size_ = 0;
        break;
    }
    Changed(false);
}

void TFieldDef::SetSize(int size) {
    size_ = size;
    Changed(false);
}

void TFieldDef::SetRequired(bool value) {
    if (value)
        attributes_ << faRequired;
    else
        attributes_ >> faRequired;
}

// Only a positive explicit number counts. Otherwise the number follows the position, so it shifts
// when definitions before this one are added or removed.
int TFieldDef::FieldNo() const {
    return field_no_ > 0 ? field_no_ : Index() + 1;
}

TClass TFieldDef::FieldClass() const {
    return DefaultFieldClass(data_type_);
}

TField* TFieldDef::CreateField(TComponent* owner) {
    TDataSet* ds = defs() ? defs()->DataSet() : nullptr;
    TClass cls = FieldClass();
    // DatabaseError does not return, so the class is known to be non-null below.
    if (!cls) DatabaseError(vorn::format_to_string(msg::SUnknownFieldType, name_.c_str()), ds);
    TField* field = dynamic_cast<TField*>(cls->CreateComponent(owner ? owner : ds));
    // The field is fully configured before SetDataSet attaches it. If a step raises, the
    // half-built field is freed here; otherwise it would stay behind with its owner.
    try {
        field->SetSize(size_);
        field->SetFieldName(name_);
        field->SetRequired(Required());
        if (attributes_.Contains(faReadonly)) field->SetReadOnly(true);
        if (data_type_ == ftFixedChar) {
            if (auto* s = dynamic_cast<TStringField*>(field)) s->SetFixedChar(true);
        }
        if (auto* f = dynamic_cast<TFloatField*>(field); f && precision_ > 0) f->SetPrecision(precision_);
        field->SetDataSet(ds);
    } catch (...) {
        field->Free();
        throw;
    }
    // Set only after attaching has succeeded, and it matches the number that binding by name looks
    // up.
    field->field_no_ = FieldNo();
    return field;
}

// Copies the members directly, so the size is taken as it is, without the adjustments of
// SetDataType, and Changed runs once. The explicit field number is not copied: the target keeps
// its own or goes by its position.
void TFieldDef::Assign(TPersistent* source) {
    if (auto* src = dynamic_cast<TFieldDef*>(source)) {
        name_ = src->name_;
        data_type_ = src->data_type_;
        size_ = src->size_;
        precision_ = src->precision_;
        attributes_ = src->attributes_;
        Changed(false);
        return;
    }
    inherited::Assign(source);
}

void TFieldDef::DeclareProperties(TPropertyBuilder<TFieldDef>& b) {
    b.property("Name", &TFieldDef::Name, &TFieldDef::SetName);
    b.property("Attributes", &TFieldDef::Attributes, &TFieldDef::SetAttributes).defaults(TFieldAttributes{});
    b.enumeration("DataType", TypeInfo<TFieldType>(), &TFieldDef::DataType, &TFieldDef::SetDataType)
        .defaults(ftUnknown);
    // Setting DataType can overwrite the size, so properties applied in this order end with the
    // stored Size.
    b.property("Precision", &TFieldDef::Precision, &TFieldDef::SetPrecision).defaults(0);
    b.property("Size", &TFieldDef::Size, &TFieldDef::SetSize).defaults(0);
}

// ---- TFieldDefs ----

TFieldDefs::TFieldDefs(TDataSet* dataSet)
    : TOwnedCollection(dataSet, TFieldDef::StaticClass()), data_set_(dataSet) {}

// The cast relies on the constructor, which gives TFieldDef to the collection as its item class.
TFieldDef* TFieldDefs::Items(int index) const {
    return static_cast<TFieldDef*>(TCollection::Items(index));
}

TFieldDef* TFieldDefs::AddFieldDef() {
    return static_cast<TFieldDef*>(TCollection::Add());
}

// The checks come before AddFieldDef, so a refused definition leaves the collection unchanged.
TFieldDef* TFieldDefs::Add(const std::string& name, TFieldType type, int size, bool required) {
    if (name.empty()) DatabaseError(msg::SFieldNameMissing, data_set_);
    if (IndexOf(name) >= 0)
        DatabaseError(vorn::format_to_string(msg::SDuplicateFieldName, name.c_str()), data_set_);
    const bool sized = type == ftString || type == ftFixedChar || type == ftWideString || type == ftBytes ||
                       type == ftVarBytes || type == ftBCD || type == ftBlob || type == ftMemo ||
                       type == ftFmtMemo || type == ftGraphic || type == ftGuid;
    // A negative size is refused for every type, a non-zero one for types without a size. Zero
    // passes even for strings: ftString then gets 20 from SetDataType.
    if ((!sized && size != 0) || size < 0) DatabaseError("Invalid field size", data_set_);
    TFieldDef* def = AddFieldDef();
    def->name_ = name;
    def->SetDataType(type);
    // Has to follow SetDataType, which fills in a default: for ftString with size 10 the size goes
    // from 0 to 20 and then to 10.
    if (size != 0) def->size_ = size;
    def->SetRequired(required);
    return def;
}

// SetName and Assign do not check for duplicates, so with equal names the lowest index wins.
int TFieldDefs::IndexOf(const std::string& name) const {
    for (int i = 0; i < Count(); ++i)
        if (SameText(Items(i)->Name(), name)) return i;
    return -1;
}

// Raises instead of returning null, so callers that expect a missing name should ask IndexOf.
TFieldDef* TFieldDefs::Find(const std::string& name) const {
    int i = IndexOf(name);
    if (i < 0) DatabaseError(vorn::format_to_string(msg::SFieldNotFound, name.c_str()), data_set_);
    return Items(i);
}

void TFieldDefs::GetItemNames(TStrings* list) const {
    // Each BeginUpdate needs its EndUpdate, also when adding a name raises; otherwise the list
    // would stay in its updating state.
    list->BeginUpdate();
    try {
        list->Clear();
        for (int i = 0; i < Count(); ++i) list->Add(Items(i)->Name());
    } catch (...) {
        list->EndUpdate();
        throw;
    }
    list->EndUpdate();
}

void TFieldDefs::Update() {
    if (!updated_ && data_set_) {
        data_set_->InitFieldDefs();
        // Set after the rebuild, because changes to the definitions during it can clear the flag
        // through the overload below. If InitFieldDefs raises, the flag stays false and the next
        // call tries again.
        updated_ = true;
    }
}

// Which item changed does not matter; one change marks the whole set as out of date.
void TFieldDefs::Update(TCollectionItem*) {
    updated_ = false;
}

} // namespace vcl
