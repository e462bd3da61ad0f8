// Fields: the typed view of one column of a dataset's current record.
//
// A field holds no value of its own: every read asks its dataset for the
// current record's data (TDataSet::GetFieldData) and every write hands data
// to it (TDataSet::SetFieldData). The data travel in the field type's native
// format, which the engine copies straight into its columns:
//
//   ftString, ftFixedChar, ftGuid  char[Size + 1], zero-terminated
//   ftWideString                   char16_t[Size + 1], zero-terminated
//   ftSmallint / ftWord            int16_t / uint16_t
//   ftInteger, ftAutoInc           int32_t
//   ftLargeint                     int64_t
//   ftBoolean                      uint16_t, 0 false, anything else true
//   ftFloat, ftCurrency            double
//   ftBCD                          Currency (int64_t, value times 10,000)
//   ftDate                         int32_t, days since 0001-01-01 + 1 (TTimeStamp.Date)
//   ftTime                         int32_t, milliseconds since midnight
//   ftDateTime                     double, TTimeStamp.Date * MSecsPerDay + TTimeStamp.Time
//                                  (milliseconds counted from the day before 0001-01-01)
//   blobs (ftBlob, ftMemo, ...)    no fixed data; read with TDataSet::GetBlobData
// The non-native format differs only for the three date types, where it is a
// TDateTime (double); TDataSet::DataConvert translates.
//
// Conversions follow the class library: a null field reads as "", 0, false
// or 0.0; a conversion the class does not offer raises EDatabaseError
// "Cannot access field '%s' as type %s"; assigning "" to a non-string field
// clears it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/classes/component.h"
#include "platform/data/db.h"
#include "platform/variant/variant.h"

namespace vcl {

class TFields;

class TField : public TComponent {
    VCL_CLASS(TField, TComponent)
public:
    explicit TField(TComponent* owner);
    // Leaves the dataset's field list.
    ~TField() override;

    TDataSet* DataSet() const noexcept { return data_set_; }
    // Moves the field into another dataset's field list; both datasets must
    // be closed (EDatabaseError otherwise).
    void SetDataSet(TDataSet* dataSet);

    const std::string& FieldName() const noexcept { return field_name_; }
    void SetFieldName(const std::string& name);
    // 1-based column number in the dataset's definitions; 0 while unbound.
    int FieldNo() const noexcept { return field_no_; }
    TFieldType DataType() const noexcept { return data_type_; }
    int Size() const noexcept { return size_; }
    void SetSize(int size);
    // Bytes of the native data (NativeDataSize of type and Size).
    virtual int DataSize() const;
    TFieldKind FieldKind() const noexcept { return field_kind_; }
    void SetFieldKind(TFieldKind kind);
    bool Calculated() const noexcept { return field_kind_ == fkCalculated; }
    // The field name when no label was set.
    std::string DisplayLabel() const { return display_label_.empty() ? field_name_ : display_label_; }
    void SetDisplayLabel(const std::string& label) { display_label_ = label; }
    std::string DisplayName() const { return DisplayLabel(); }
    bool Required() const noexcept { return required_; }
    void SetRequired(bool value) noexcept { required_ = value; }
    bool ReadOnly() const noexcept { return read_only_; }
    void SetReadOnly(bool value) noexcept { read_only_ = value; }
    bool Visible() const noexcept { return visible_; }
    void SetVisible(bool value) noexcept { visible_ = value; }
    // Position in the dataset's field list.
    int Index() const;
    void SetIndex(int index);
    virtual bool IsBlob() const { return false; }
    // The field name qualified by nothing (no object fields here).
    std::string FullName() const { return field_name_; }

    // The current record's data. Returns false (buffer untouched) when the
    // field is null; a null buffer only asks for that. Requires a dataset.
    bool GetData(void* buffer, bool nativeFormat = true) const;
    // Hands data to the dataset; null clears the field.
    void SetData(const void* buffer, bool nativeFormat = true);
    bool IsNull() const;
    void Clear() { SetData(nullptr); }

    virtual std::string AsString() const;
    virtual void SetAsString(const std::string& value);
    virtual WideString AsWideString() const;
    virtual void SetAsWideString(const WideString& value);
    virtual int32_t AsInteger() const;
    virtual void SetAsInteger(int32_t value);
    virtual int64_t AsLargeInt() const;
    virtual void SetAsLargeInt(int64_t value);
    virtual double AsFloat() const;
    virtual void SetAsFloat(double value);
    virtual Currency AsCurrency() const;
    virtual void SetAsCurrency(Currency value);
    virtual bool AsBoolean() const;
    virtual void SetAsBoolean(bool value);
    virtual TDateTime AsDateTime() const;
    virtual void SetAsDateTime(TDateTime value);
    // Null for a null field; otherwise the class's natural variant type.
    virtual Variant Value() const;
    // Null and Empty clear the field; other values are converted.
    void SetValue(const Variant& value);
    Variant AsVariant() const { return Value(); }
    void SetAsVariant(const Variant& value) { SetValue(value); }

    // Whether the field reads NULL or a blank text in every row of a column
    // that the database gives no type of its own (TSqlColumn::NullOnly): its
    // DataType is no evidence of what the column holds, and a reader that
    // knows the type it wants there (a cube's field) takes NULLs of that
    // type, a blank being no value but in a text.
    bool NullOnly() const noexcept { return null_only_; }
    void SetNullOnly(bool value) noexcept { null_only_ = value; }

    // For string fields: whether the dataset translates the text (Translate).
    bool Transliterate() const noexcept { return transliterate_; }
    void SetTransliterate(bool value) noexcept { transliterate_ = value; }

    static void DeclareProperties(TPropertyBuilder<TField>& b);

protected:
    virtual void SetVarValue(const Variant& value);
    [[noreturn]] void AccessError(const char* typeName) const;
    [[noreturn]] void RangeError(const std::string& value, const std::string& min,
                                 const std::string& max) const;
    void SetDataType(TFieldType type) noexcept { data_type_ = type; }
    // Checks that the size suits the type (EDatabaseError otherwise).
    virtual void CheckSize(int size) const;

private:
    friend class TDataSet;
    friend class TFieldDef;
    friend class TFields;

    TDataSet* data_set_ = nullptr;
    std::string field_name_;
    std::string display_label_;
    int field_no_ = 0;
    TFieldType data_type_ = ftUnknown;
    int size_ = 0;
    TFieldKind field_kind_ = fkData;
    bool required_ = false;
    bool read_only_ = false;
    bool visible_ = true;
    bool transliterate_ = false;
    bool null_only_ = false;
};

class TStringField : public TField {
    VCL_CLASS(TStringField, TField)
public:
    explicit TStringField(TComponent* owner);
    // Trailing blanks are removed when read.
    bool FixedChar() const noexcept { return fixed_char_; }
    void SetFixedChar(bool value) noexcept { fixed_char_ = value; }

    std::string AsString() const override;
    void SetAsString(const std::string& value) override;
    int32_t AsInteger() const override;
    void SetAsInteger(int32_t value) override;
    int64_t AsLargeInt() const override;
    double AsFloat() const override;
    void SetAsFloat(double value) override;
    bool AsBoolean() const override;
    void SetAsBoolean(bool value) override;
    TDateTime AsDateTime() const override;
    void SetAsDateTime(TDateTime value) override;
    Variant Value() const override;

protected:
    void CheckSize(int size) const override;

private:
    bool fixed_char_ = false;
};

class TWideStringField : public TStringField {
    VCL_CLASS(TWideStringField, TStringField)
public:
    explicit TWideStringField(TComponent* owner);
    std::string AsString() const override;
    void SetAsString(const std::string& value) override;
    WideString AsWideString() const override;
    void SetAsWideString(const WideString& value) override;
    Variant Value() const override;
};

class TGuidField : public TStringField {
    VCL_CLASS(TGuidField, TStringField)
public:
    explicit TGuidField(TComponent* owner);

protected:
    void CheckSize(int size) const override;
};

class TNumericField : public TField {
    VCL_CLASS(TNumericField, TField)
public:
    using TField::TField;
    const std::string& DisplayFormat() const noexcept { return display_format_; }
    void SetDisplayFormat(const std::string& value) { display_format_ = value; }

private:
    std::string display_format_;
};

// ftInteger, and (through the subclasses) ftSmallint, ftWord and ftAutoInc.
class TIntegerField : public TNumericField {
    VCL_CLASS(TIntegerField, TNumericField)
public:
    explicit TIntegerField(TComponent* owner);
    int32_t MinValue() const noexcept { return min_; }
    int32_t MaxValue() const noexcept { return max_; }

    std::string AsString() const override;
    void SetAsString(const std::string& value) override;
    int32_t AsInteger() const override;
    void SetAsInteger(int32_t value) override;
    int64_t AsLargeInt() const override;
    void SetAsLargeInt(int64_t value) override;
    double AsFloat() const override;
    void SetAsFloat(double value) override;
    Variant Value() const override;

protected:
    bool ReadValue(int32_t& value) const;
    void SetRange(int32_t min, int32_t max) noexcept {
        min_ = min;
        max_ = max;
    }

private:
    int32_t min_ = INT32_MIN;
    int32_t max_ = INT32_MAX;
};

class TSmallintField : public TIntegerField {
    VCL_CLASS(TSmallintField, TIntegerField)
public:
    explicit TSmallintField(TComponent* owner);
};

class TWordField : public TIntegerField {
    VCL_CLASS(TWordField, TIntegerField)
public:
    explicit TWordField(TComponent* owner);
};

class TAutoIncField : public TIntegerField {
    VCL_CLASS(TAutoIncField, TIntegerField)
public:
    explicit TAutoIncField(TComponent* owner);
};

class TLargeintField : public TNumericField {
    VCL_CLASS(TLargeintField, TNumericField)
public:
    explicit TLargeintField(TComponent* owner);
    std::string AsString() const override;
    void SetAsString(const std::string& value) override;
    int32_t AsInteger() const override;
    void SetAsInteger(int32_t value) override;
    int64_t AsLargeInt() const override;
    void SetAsLargeInt(int64_t value) override;
    double AsFloat() const override;
    void SetAsFloat(double value) override;
    Variant Value() const override;
};

// ftFloat, and ftCurrency through TCurrencyField.
class TFloatField : public TNumericField {
    VCL_CLASS(TFloatField, TNumericField)
public:
    explicit TFloatField(TComponent* owner);
    // Significant digits of AsString (15).
    int Precision() const noexcept { return precision_; }
    void SetPrecision(int value) noexcept { precision_ = value; }

    std::string AsString() const override;
    void SetAsString(const std::string& value) override;
    int32_t AsInteger() const override;
    void SetAsInteger(int32_t value) override;
    int64_t AsLargeInt() const override;
    double AsFloat() const override;
    void SetAsFloat(double value) override;
    Currency AsCurrency() const override;
    void SetAsCurrency(Currency value) override;
    Variant Value() const override;

private:
    int precision_ = 15;
};

class TCurrencyField : public TFloatField {
    VCL_CLASS(TCurrencyField, TFloatField)
public:
    explicit TCurrencyField(TComponent* owner);
};

class TBCDField : public TNumericField {
    VCL_CLASS(TBCDField, TNumericField)
public:
    explicit TBCDField(TComponent* owner);
    std::string AsString() const override;
    void SetAsString(const std::string& value) override;
    int32_t AsInteger() const override;
    void SetAsInteger(int32_t value) override;
    double AsFloat() const override;
    void SetAsFloat(double value) override;
    Currency AsCurrency() const override;
    void SetAsCurrency(Currency value) override;
    Variant Value() const override;

protected:
    void CheckSize(int size) const override;
};

class TBooleanField : public TField {
    VCL_CLASS(TBooleanField, TField)
public:
    explicit TBooleanField(TComponent* owner);
    std::string AsString() const override;
    // A prefix of "True" or "False" in any case; "" clears.
    void SetAsString(const std::string& value) override;
    bool AsBoolean() const override;
    void SetAsBoolean(bool value) override;
    Variant Value() const override;
};

// ftDateTime, and ftDate / ftTime through the subclasses.
class TDateTimeField : public TField {
    VCL_CLASS(TDateTimeField, TField)
public:
    explicit TDateTimeField(TComponent* owner);
    // DateTimeToStr (DateToStr, TimeToStr for the subclasses).
    std::string AsString() const override;
    void SetAsString(const std::string& value) override;
    double AsFloat() const override;
    void SetAsFloat(double value) override;
    TDateTime AsDateTime() const override;
    void SetAsDateTime(TDateTime value) override;
    Variant Value() const override;
};

class TDateField : public TDateTimeField {
    VCL_CLASS(TDateField, TDateTimeField)
public:
    explicit TDateField(TComponent* owner);
};

class TTimeField : public TDateTimeField {
    VCL_CLASS(TTimeField, TDateTimeField)
public:
    explicit TTimeField(TComponent* owner);
};

// ftBlob and the other binary large objects; ftMemo and ftFmtMemo through
// TMemoField. The value is read whole with TDataSet::GetBlobData.
class TBlobField : public TField {
    VCL_CLASS(TBlobField, TField)
public:
    explicit TBlobField(TComponent* owner);
    bool IsBlob() const override { return true; }
    int DataSize() const override { return 0; }
    // The bytes of the value ("" when null).
    std::string AsString() const override;
    void SetAsString(const std::string& value) override;
    Variant Value() const override;

protected:
    void CheckSize(int size) const override;
};

// A text read whole. Its Size is the characters the database declares for
// the column (a text too long for a string field), 0 when it declares
// none; LongText whether the database declares the column a long text of
// its own (SQL's LONGVARCHAR, SQLite's TEXT, PostgreSQL's text), whose
// blanks at both ends mean nothing, as opposed to a text whose size is too
// large or unknown (SQLite's VARCHAR, PostgreSQL's varchar without a
// length, an expression), which the field holds as it is.
class TMemoField : public TBlobField {
    VCL_CLASS(TMemoField, TBlobField)
public:
    explicit TMemoField(TComponent* owner);
    bool LongText() const noexcept { return long_text_; }
    void SetLongText(bool value) noexcept { long_text_ = value; }

private:
    bool long_text_ = true;
};

// The ordered list of a dataset's field objects. It does not own them;
// Clear frees them (as a dataset does with its default fields).
class TFields {
public:
    explicit TFields(TDataSet* dataSet) : data_set_(dataSet) {}
    ~TFields();
    TFields(const TFields&) = delete;
    TFields& operator=(const TFields&) = delete;

    int Count() const noexcept { return static_cast<int>(list_.size()); }
    // EDatabaseError "Field index out of range".
    TField* Fields(int index) const;
    TField* operator[](int index) const { return Fields(index); }
    void Add(TField* field);
    void Remove(TField* field);
    // Frees every field of the list.
    void Clear();
    int IndexOf(const TField* field) const;
    void SetFieldIndex(TField* field, int index);
    // Case-insensitive (ASCII); null when absent.
    TField* FindField(const std::string& name) const;
    // EDatabaseError "Field '%s' not found" (prefixed with the dataset's name).
    TField* FieldByName(const std::string& name) const;
    TField* FieldByNumber(int fieldNo) const;
    void GetFieldNames(TStrings* list) const;
    TDataSet* DataSet() const noexcept { return data_set_; }
    // Grows whenever the list changes, so that lookups can be cached.
    uint64_t Generation() const noexcept { return generation_; }

    auto begin() const { return list_.begin(); }
    auto end() const { return list_.end(); }

private:
    TDataSet* data_set_;
    std::vector<TField*> list_;
    uint64_t generation_ = 0;
};

// The field class for a type (null when there is none).
TClass DefaultFieldClass(TFieldType type);

} // namespace vcl
