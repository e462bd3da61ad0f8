// Data-access types shared by datasets, fields and parameters: the field
// types with the class library's ordinals, dataset states, record modes, and
// field definitions.
#pragma once

#include <cstdint>
#include <string>

#include "platform/classes/collection.h"
#include "platform/core/exceptions.h"
#include "platform/core/typinfo.h"

namespace vcl {

class TComponent;
class TDataSet;
class TField;
class TStrings;

// Ordinals are fixed: callers store and compare them as numbers.
enum TFieldType : uint8_t {
    ftUnknown,
    ftString,
    ftSmallint,
    ftInteger,
    ftWord,
    ftBoolean,
    ftFloat,
    ftCurrency,
    ftBCD,
    ftDate,
    ftTime,
    ftDateTime,
    ftBytes,
    ftVarBytes,
    ftAutoInc,
    ftBlob,
    ftMemo,
    ftGraphic,
    ftFmtMemo,
    ftParadoxOle,
    ftDBaseOle,
    ftTypedBinary,
    ftCursor,
    ftFixedChar,
    ftWideString,
    ftLargeint,
    ftADT,
    ftArray,
    ftReference,
    ftDataSet,
    ftOraBlob,
    ftOraClob,
    ftVariant,
    ftInterface,
    ftIDispatch,
    ftGuid,
    ftTimeStamp,
    ftFMTBcd
};
VCL_ENUM(TFieldType, ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency,
         ftBCD, ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic,
         ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar, ftWideString, ftLargeint,
         ftADT, ftArray, ftReference, ftDataSet, ftOraBlob, ftOraClob, ftVariant, ftInterface, ftIDispatch,
         ftGuid, ftTimeStamp, ftFMTBcd)

// The type's name as the type information spells it ("ftInteger").
std::string FieldTypeName(TFieldType type);
// ftSmallint, ftInteger, ftWord, ftAutoInc and ftLargeint: the fields whose
// values are integers (AsLargeInt reads them whole).
bool IsIntegerFieldType(TFieldType type) noexcept;
// ftDate, ftTime, ftDateTime and ftTimeStamp: the fields whose values are
// dates or times of day.
bool IsDateTimeFieldType(TFieldType type) noexcept;

enum TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };
VCL_ENUM(TFieldKind, fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate)

enum TDataSetState : uint8_t {
    dsInactive,
    dsBrowse,
    dsEdit,
    dsInsert,
    dsSetKey,
    dsCalcFields,
    dsFilter,
    dsNewValue,
    dsOldValue,
    dsCurValue,
    dsBlockRead,
    dsInternalCalc,
    dsOpening
};
VCL_ENUM(TDataSetState, dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue,
         dsOldValue, dsCurValue, dsBlockRead, dsInternalCalc, dsOpening)

enum TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum TGetResult : uint8_t { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };

// A record buffer as a dataset allocates it; opaque to the base class, which
// only moves buffers around. A dataset may use null buffers throughout.
using TRecordBuffer = char*;

// The class library's DatabaseError: raises EDatabaseError with the message,
// prefixed by "<component name>: " when a named component is given.
[[noreturn]] void DatabaseError(const std::string& message, const TComponent* component = nullptr);

// The native size in bytes of a value of the type in a record (what
// TField::DataSize answers); `size` is the field's Size. 0 for blobs.
int NativeDataSize(TFieldType type, int size);

class TFieldDefs;

enum TFieldAttribute : uint8_t { faHiddenCol, faReadonly, faRequired, faLink, faUnNamed, faFixed };
VCL_ENUM(TFieldAttribute, faHiddenCol, faReadonly, faRequired, faLink, faUnNamed, faFixed)
using TFieldAttributes = Set<TFieldAttribute, uint8_t>;

// The description of a column of a dataset: its name, type, size and number.
class TFieldDef : public TCollectionItem {
    VCL_CLASS(TFieldDef, TCollectionItem)
public:
    explicit TFieldDef(TCollection* collection);

    const std::string& Name() const noexcept { return name_; }
    void SetName(const std::string& name);
    TFieldType DataType() const noexcept { return data_type_; }
    void SetDataType(TFieldType type);
    int Size() const noexcept { return size_; }
    void SetSize(int size);
    int Precision() const noexcept { return precision_; }
    void SetPrecision(int precision) { precision_ = precision; }
    bool Required() const noexcept { return attributes_.Contains(faRequired); }
    void SetRequired(bool value);
    TFieldAttributes Attributes() const noexcept { return attributes_; }
    void SetAttributes(TFieldAttributes value) { attributes_ = value; }
    // 1-based position among the definitions, unless set explicitly.
    int FieldNo() const;
    void SetFieldNo(int value) { field_no_ = value; }
    // The field class for the type (TStringField for ftString, ...); null for
    // types without one.
    TClass FieldClass() const;

    // Creates the field object for this definition in its dataset (owned by
    // `owner`, or by the dataset when null). EDatabaseError for a type
    // without a field class.
    TField* CreateField(TComponent* owner);

    std::string DisplayName() const override { return name_; }
    void Assign(TPersistent* source) override;

    static void DeclareProperties(TPropertyBuilder<TFieldDef>& b);

private:
    friend class TFieldDefs;
    TFieldDefs* defs() const;

    std::string name_;
    TFieldType data_type_ = ftUnknown;
    int size_ = 0;
    int precision_ = 0;
    int field_no_ = 0;
    TFieldAttributes attributes_;
};

class TFieldDefs : public TOwnedCollection {
    VCL_CLASS(TFieldDefs, TOwnedCollection)
public:
    explicit TFieldDefs(TDataSet* dataSet);

    TDataSet* DataSet() const noexcept { return data_set_; }
    TFieldDef* Items(int index) const;
    TFieldDef* AddFieldDef();
    // A new definition; `size` is checked against the type (strings need
    // one, numbers take none) with EDatabaseError.
    TFieldDef* Add(const std::string& name, TFieldType type, int size = 0, bool required = false);
    // Case-insensitive; -1 / null when absent.
    int IndexOf(const std::string& name) const;
    TFieldDef* Find(const std::string& name) const; // EDatabaseError "Field '%s' not found"
    void GetItemNames(TStrings* list) const;

    // Definitions are rebuilt by the dataset (InitFieldDefs) when they are
    // not marked as up to date.
    bool Updated() const noexcept { return updated_; }
    void SetUpdated(bool value) noexcept { updated_ = value; }
    void Update();

protected:
    void Update(TCollectionItem* item) override;

private:
    TDataSet* data_set_;
    bool updated_ = false;
};

} // namespace vcl
