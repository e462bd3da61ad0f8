// TVarRec: one element of an open array of values (the arguments of Format).
// An element holds a copy of its value, so arrays may outlive their sources.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "platform/core/types.h"
#include "platform/variant/variant.h"

namespace vcl {

// Declarations are enough here, because the constructors only convert these pointers to const
// void*.
class TObject;
class TMetaClass;

enum TVarRecType : uint8_t {
    vtInteger = 0,
    vtBoolean = 1,
    vtChar = 2,
    vtExtended = 3,
    vtString = 4,
    vtPointer = 5,
    vtPChar = 6,
    vtObject = 7,
    vtClass = 8,
    vtWideChar = 9,
    vtPWideChar = 10,
    vtAnsiString = 11,
    vtCurrency = 12,
    vtVariant = 13,
    vtInterface = 14,
    vtWideString = 15,
    vtInt64 = 16,
};

// The constructors are implicit so that a braced list can mix types. VType records which one ran
// and is finer than the stored alternative: int32_t, bool and int64_t arguments all end up as
// int64_t.
class TVarRec {
public:
    TVarRec(int32_t v) : VType(vtInteger), value_(static_cast<int64_t>(v)) {}
    // Tagged vtInt64 because the upper half of the range, such as 4294967295, does not fit a
    // vtInteger.
    TVarRec(uint32_t v) : VType(vtInt64), value_(static_cast<int64_t>(v)) {}
    TVarRec(int64_t v) : VType(vtInt64), value_(v) {}
    // Values from 2^63 up read back as negative through AsInt.
    TVarRec(uint64_t v) : VType(vtInt64), value_(static_cast<int64_t>(v)) {}
    TVarRec(bool v) : VType(vtBoolean), value_(static_cast<int64_t>(v)) {}
    // Stored as a one-character string, so it is read with AsText, not AsInt.
    TVarRec(char v) : VType(vtChar), value_(std::string(1, v)) {}
    TVarRec(char16_t v) : VType(vtWideChar), value_(WideString(1, v)) {}
    TVarRec(double v) : VType(vtExtended), value_(v) {}
    TVarRec(long double v) : VType(vtExtended), value_(static_cast<double>(v)) {}
    TVarRec(Currency v) : VType(vtCurrency), value_(v) {}
    // Null becomes an empty string, as std::string must not be built from a null pointer.
    TVarRec(const char* v) : VType(vtPChar), value_(std::string(v ? v : "")) {}
    TVarRec(std::string v) : VType(vtAnsiString), value_(std::move(v)) {}
    TVarRec(const char16_t* v) : VType(vtPWideChar), value_(WideString(v ? v : u"")) {}
    TVarRec(WideString v) : VType(vtWideString), value_(std::move(v)) {}
    // Only the address is copied for pointers, objects and classes; what it points to must live as
    // long as it is used.
    TVarRec(const void* v) : VType(vtPointer), value_(v) {}
    // Without this overload a literal nullptr would be ambiguous between the pointer constructors.
    TVarRec(std::nullptr_t) : VType(vtPointer), value_(static_cast<const void*>(nullptr)) {}
    TVarRec(TObject* v) : VType(vtObject), value_(static_cast<const void*>(v)) {}
    TVarRec(const TMetaClass* v) : VType(vtClass), value_(static_cast<const void*>(v)) {}
    TVarRec(Variant v) : VType(vtVariant), value_(std::move(v)) {}

    TVarRecType VType;

    // Like the other accessors, throws std::bad_variant_access when the element holds a different
    // alternative, so check VType first.
    int64_t AsInt() const { return std::get<int64_t>(value_); }
    double AsDouble() const { return std::get<double>(value_); }
    Currency AsCurrency() const { return std::get<Currency>(value_); }
    const std::string& AsText() const { return std::get<std::string>(value_); }
    const WideString& AsWide() const { return std::get<WideString>(value_); }
    const void* AsPointer() const { return std::get<const void*>(value_); }
    const Variant& AsVariant() const { return std::get<Variant>(value_); }

private:
    std::variant<int64_t, double, Currency, std::string, WideString, const void*, Variant> value_;
};

}  // namespace vcl
