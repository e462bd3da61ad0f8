// Query parameters: the BDE-style TParams/TParam and the ADO-style
// TParameters/TParameter; the markers of SQL texts are read by sql_lexer.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/classes/collection.h"
#include "platform/data/db.h"
#include "platform/data/sql_lexer.h"
#include "platform/variant/variant.h"

namespace vcl {

enum TParamType : uint8_t { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };
VCL_ENUM(TParamType, ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult)

class TParams;

class TParam : public TCollectionItem {
    VCL_CLASS(TParam, TCollectionItem)
public:
    explicit TParam(TCollection* collection);

    const std::string& Name() const noexcept { return name_; }
    void SetName(const std::string& value) { name_ = value; }
    TFieldType DataType() const noexcept { return data_type_; }
    void SetDataType(TFieldType value);
    TParamType ParamType() const noexcept { return param_type_; }
    void SetParamType(TParamType value) noexcept { param_type_ = value; }
    // Unassigned (Empty) until a value is given; Null is a value.
    const Variant& Value() const noexcept { return value_; }
    void SetValue(const Variant& value);
    bool IsNull() const noexcept { return value_.IsNull() || value_.IsEmpty(); }
    bool Bound() const noexcept { return bound_; }
    void SetBound(bool value) noexcept { bound_ = value; }
    void Clear();

    // The setters make an unknown DataType the matching one.
    std::string AsString() const { return VarToStr(value_); }
    void SetAsString(const std::string& value);
    int32_t AsInteger() const { return IsNull() ? 0 : value_.AsInteger(); }
    void SetAsInteger(int32_t value);
    double AsFloat() const { return IsNull() ? 0.0 : value_.AsDouble(); }
    void SetAsFloat(double value);
    bool AsBoolean() const { return IsNull() ? false : value_.AsBoolean(); }
    void SetAsBoolean(bool value);
    TDateTime AsDateTime() const { return IsNull() ? 0.0 : value_.AsDate(); }
    void SetAsDateTime(TDateTime value);

    std::string DisplayName() const override { return name_.empty() ? inherited::DisplayName() : name_; }
    void Assign(TPersistent* source) override;

    static void DeclareProperties(TPropertyBuilder<TParam>& b);

private:
    std::string name_;
    TFieldType data_type_ = ftUnknown;
    TParamType param_type_ = ptUnknown;
    Variant value_;
    bool bound_ = false;
};

class TParams : public TOwnedCollection {
    VCL_CLASS(TParams, TOwnedCollection)
public:
    explicit TParams(TPersistent* owner = nullptr);

    TParam* Items(int index) const;
    // Case-insensitive; null / EDatabaseError "Parameter '%s' not found".
    TParam* FindParam(const std::string& name) const;
    TParam* ParamByName(const std::string& name) const;
    TParam* CreateParam(TFieldType type, const std::string& name, TParamType paramType);
    // The values (and types) of the source's parameters of the same names.
    void AssignValues(const TParams* source);
    // As ParseSqlParams; with doCreate the list is rebuilt from the markers
    // (one parameter per distinct name, in order), keeping the values of
    // parameters that were there before.
    std::string ParseSQL(const std::string& sql, bool doCreate);
};

enum TParameterDirection : uint8_t { pdUnknown, pdInput, pdOutput, pdInputOutput, pdReturnValue };
VCL_ENUM(TParameterDirection, pdUnknown, pdInput, pdOutput, pdInputOutput, pdReturnValue)

class TParameter : public TCollectionItem {
    VCL_CLASS(TParameter, TCollectionItem)
public:
    explicit TParameter(TCollection* collection);

    const std::string& Name() const noexcept { return name_; }
    void SetName(const std::string& value) { name_ = value; }
    TFieldType DataType() const noexcept { return data_type_; }
    void SetDataType(TFieldType value) noexcept { data_type_ = value; }
    TParameterDirection Direction() const noexcept { return direction_; }
    void SetDirection(TParameterDirection value) noexcept { direction_ = value; }
    const Variant& Value() const noexcept { return value_; }
    // Takes the value as it is; an unknown DataType follows the value's type.
    void SetValue(const Variant& value);
    int32_t Size() const noexcept { return size_; }
    void SetSize(int32_t value) noexcept { size_ = value; }
    uint8_t Precision() const noexcept { return precision_; }
    void SetPrecision(uint8_t value) noexcept { precision_ = value; }
    uint8_t NumericScale() const noexcept { return numeric_scale_; }
    void SetNumericScale(uint8_t value) noexcept { numeric_scale_ = value; }

    std::string DisplayName() const override { return name_.empty() ? inherited::DisplayName() : name_; }
    void Assign(TPersistent* source) override;

    static void DeclareProperties(TPropertyBuilder<TParameter>& b);

private:
    std::string name_;
    TFieldType data_type_ = ftUnknown;
    TParameterDirection direction_ = pdInput;
    Variant value_;
    int32_t size_ = 0;
    uint8_t precision_ = 0;
    uint8_t numeric_scale_ = 0;
};

class TParameters : public TOwnedCollection {
    VCL_CLASS(TParameters, TOwnedCollection)
public:
    explicit TParameters(TPersistent* owner = nullptr);

    TParameter* Items(int index) const;
    TParameter* AddParameter();
    TParameter* CreateParameter(const std::string& name, TFieldType type, TParameterDirection direction,
                                int32_t size, const Variant& value);
    // Case-insensitive; null / EDatabaseError "Parameter '%s' not found".
    TParameter* FindParam(const std::string& name) const;
    TParameter* FindParam(const WideString& name) const;
    TParameter* ParamByName(const std::string& name) const;
    // As TParams::ParseSQL.
    std::string ParseSQL(const std::string& sql, bool doCreate);
};

} // namespace vcl
