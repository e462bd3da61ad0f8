/*
 * Holds the named parameters of SQL statements in two parallel families of collections, TParams of
 * TParam and TParameters of TParameter. ParseSQL has ParseSqlParams extract the names from a
 * statement, rebuilds the collection from them and carries over what items of the same name held
 * before. Names are matched without regard to case. An item without a data type takes one from the
 * first value that implies one and keeps it, so a type set beforehand wins over the value's own.
 */
#include "platform/data/params.h"

#include "common/format.h"
#include "platform/codepage/codepage.h"
#include "platform/data/dbconsts.h"
#include "platform/sysutils/strutils.h"

namespace vcl {

namespace {

// A null or empty variant falls to ftUnknown, which leaves the item's type open for the next value
// to decide.
TFieldType type_of_variant(const Variant& v) {
    switch (v.VarType()) {
    case varSmallint:
    case varShortInt:
    case varByte:
        return ftSmallint;
    case varWord:
        return ftWord;
    case varInteger:
    case varLongWord:
        return ftInteger;
    case varInt64:
        return ftLargeint;
    case varSingle:
    case varDouble:
        return ftFloat;
    case varCurrency:
        return ftBCD;
    case varDate:
        return ftDateTime;
    case varBoolean:
        return ftBoolean;
    case varString:
        return ftString;
    case varOleStr:
        return ftWideString;
    default:
        return ftUnknown;
    }
}

} // namespace

// ---- TParam ----

TParam::TParam(TCollection* collection) : TCollectionItem(collection) {}

void TParam::SetDataType(TFieldType value) {
    data_type_ = value;
}

// The type is derived only while it is ftUnknown: an untyped item given the integer 5 becomes
// ftInteger, and a string set later is stored as a string while the type stays ftInteger.
// Assigning a null also marks the item as bound.
void TParam::SetValue(const Variant& value) {
    value_ = value;
    if (data_type_ == ftUnknown) data_type_ = type_of_variant(value);
    bound_ = true;
}

// Only the value goes; the data type and the bound mark stay as they were.
void TParam::Clear() {
    value_ = Variant::Null();
}

// This setter and those below name the type before calling SetValue, which then finds it set and
// derives nothing from the variant.
void TParam::SetAsString(const std::string& value) {
    if (data_type_ == ftUnknown) data_type_ = ftString;
    SetValue(Variant(value));
}

void TParam::SetAsInteger(int32_t value) {
    if (data_type_ == ftUnknown) data_type_ = ftInteger;
    SetValue(Variant(value));
}

void TParam::SetAsFloat(double value) {
    if (data_type_ == ftUnknown) data_type_ = ftFloat;
    SetValue(Variant(value));
}

void TParam::SetAsBoolean(bool value) {
    if (data_type_ == ftUnknown) data_type_ = ftBoolean;
    SetValue(Variant(value));
}

void TParam::SetAsDateTime(TDateTime value) {
    if (data_type_ == ftUnknown) data_type_ = ftDateTime;
    // FromDate makes a date variant, so the value is kept as a date and not as a plain number.
    SetValue(Variant::FromDate(value));
}

// Copies the name and the bound mark along with the value, so the target becomes a full duplicate;
// any other class of source is left to the base class.
void TParam::Assign(TPersistent* source) {
    if (auto* p = dynamic_cast<TParam*>(source)) {
        name_ = p->name_;
        data_type_ = p->data_type_;
        param_type_ = p->param_type_;
        value_ = p->value_;
        bound_ = p->bound_;
        return;
    }
    inherited::Assign(source);
}

void TParam::DeclareProperties(TPropertyBuilder<TParam>& b) {
    b.enumeration("DataType", TypeInfo<TFieldType>(), &TParam::DataType, &TParam::SetDataType)
        .defaults(ftUnknown);
    b.property("Name", &TParam::Name, &TParam::SetName);
    b.enumeration("ParamType", TypeInfo<TParamType>(), &TParam::ParamType, &TParam::SetParamType)
        .defaults(ptUnknown);
}

// ---- TParams ----

TParams::TParams(TPersistent* owner) : TOwnedCollection(owner, TParam::StaticClass()) {}

TParam* TParams::Items(int index) const {
    // The cast needs no check because the constructor gives the collection TParam as its item
    // class.
    return static_cast<TParam*>(TCollection::Items(index));
}

// Returns the first match in collection order, or null; ParamByName raises an error instead.
TParam* TParams::FindParam(const std::string& name) const {
    for (int i = 0; i < Count(); ++i)
        if (SameText(Items(i)->Name(), name)) return Items(i);
    return nullptr;
}

TParam* TParams::ParamByName(const std::string& name) const {
    TParam* p = FindParam(name);
    if (!p) DatabaseError(vorn::format_to_string(msg::SParameterNotFound, name.c_str()));
    return p;
}

TParam* TParams::CreateParam(TFieldType type, const std::string& name, TParamType paramType) {
    auto* p = static_cast<TParam*>(Add());
    p->SetName(name);
    p->SetDataType(type);
    p->SetParamType(paramType);
    return p;
}

// Matching items take over everything TParam::Assign copies, including type, kind and the source's
// spelling of the name. Items without a match are left alone. The source must not be null.
void TParams::AssignValues(const TParams* source) {
    for (int i = 0; i < Count(); ++i) {
        TParam* p = Items(i);
        if (TParam* s = source->FindParam(p->Name())) p->Assign(s);
    }
}

std::string TParams::ParseSQL(const std::string& sql, bool doCreate) {
    std::vector<std::string> names;
    std::string text = ParseSqlParams(sql, names);
    // Without doCreate only the converted text is wanted, and the collection stays untouched.
    if (!doCreate) return text;
    TOwned<TParams> old(Create<TParams>(nullptr));
    // The copy must be taken before Clear, which drops the items whose values are to be carried
    // over.
    old->Assign(this);
    BeginUpdate();
    try {
        Clear();
        // A repeated name gets one item: x, y, X give the two items x and y.
        for (const std::string& n : names)
            if (!FindParam(n)) CreateParam(ftUnknown, n, ptInput);
        AssignValues(old.get());
    } catch (...) {
        // EndUpdate must run on the failing path too, or the collection would stay in its updating
        // state.
        EndUpdate();
        throw;
    }
    EndUpdate();
    return text;
}

// ---- TParameter ----

TParameter::TParameter(TCollection* collection) : TCollectionItem(collection) {}

// An empty Variant, as ParseSQL passes for a new name, leaves the type ftUnknown.
void TParameter::SetValue(const Variant& value) {
    value_ = value;
    if (data_type_ == ftUnknown) data_type_ = type_of_variant(value);
}

void TParameter::Assign(TPersistent* source) {
    if (auto* p = dynamic_cast<TParameter*>(source)) {
        name_ = p->name_;
        data_type_ = p->data_type_;
        direction_ = p->direction_;
        value_ = p->value_;
        size_ = p->size_;
        precision_ = p->precision_;
        numeric_scale_ = p->numeric_scale_;
        return;
    }
    inherited::Assign(source);
}

void TParameter::DeclareProperties(TPropertyBuilder<TParameter>& b) {
    b.property("Name", &TParameter::Name, &TParameter::SetName);
    b.enumeration("DataType", TypeInfo<TFieldType>(), &TParameter::DataType, &TParameter::SetDataType)
        .defaults(ftUnknown);
    b.enumeration("Direction", TypeInfo<TParameterDirection>(), &TParameter::Direction,
                  &TParameter::SetDirection)
        .defaults(pdInput);
    b.property("Size", &TParameter::Size, &TParameter::SetSize).defaults(0);
    b.property("Value", &TParameter::Value, &TParameter::SetValue);
}

// ---- TParameters ----

TParameters::TParameters(TPersistent* owner) : TOwnedCollection(owner, TParameter::StaticClass()) {}

TParameter* TParameters::Items(int index) const {
    return static_cast<TParameter*>(TCollection::Items(index));
}

TParameter* TParameters::AddParameter() {
    return static_cast<TParameter*>(Add());
}

// The type is set before the value, so a given type holds; with ftUnknown the value decides, and
// an integer 5 makes the parameter ftInteger.
TParameter* TParameters::CreateParameter(const std::string& name, TFieldType type,
                                         TParameterDirection direction, int32_t size, const Variant& value) {
    TParameter* p = AddParameter();
    p->SetName(name);
    p->SetDataType(type);
    p->SetDirection(direction);
    p->SetSize(size);
    p->SetValue(value);
    return p;
}

TParameter* TParameters::FindParam(const std::string& name) const {
    for (int i = 0; i < Count(); ++i)
        if (SameText(Items(i)->Name(), name)) return Items(i);
    return nullptr;
}

// Names are held as ANSI strings, so a wide name is converted before the comparison.
TParameter* TParameters::FindParam(const WideString& name) const {
    return FindParam(WideToAnsi(name));
}

TParameter* TParameters::ParamByName(const std::string& name) const {
    TParameter* p = FindParam(name);
    if (!p) DatabaseError(vorn::format_to_string(msg::SParameterNotFound, name.c_str()));
    return p;
}

// Works as TParams::ParseSQL does, but restores each earlier item while rebuilding instead of in a
// second pass. Earlier items whose names are no longer in the text are dropped.
std::string TParameters::ParseSQL(const std::string& sql, bool doCreate) {
    std::vector<std::string> names;
    std::string text = ParseSqlParams(sql, names);
    if (!doCreate) return text;
    TOwned<TParameters> old(Create<TParameters>(nullptr));
    old->Assign(this);
    BeginUpdate();
    try {
        Clear();
        for (const std::string& n : names) {
            if (FindParam(n)) continue;
            // Assign also brings back direction, size, precision and scale, and the name as
            // spelled before; the duplicate check above still works because it ignores case.
            if (TParameter* prev = old->FindParam(n))
                AddParameter()->Assign(prev);
            else
                CreateParameter(n, ftUnknown, pdInput, 0, Variant());
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
    return text;
}

} // namespace vcl
