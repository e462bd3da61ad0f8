// Variant: a value of one of the class library's variant types.
//
// Type codes (tested by number by callers):
//   varEmpty 0, varNull 1, varSmallint 2, varInteger 3, varSingle 4,
//   varDouble 5, varCurrency 6, varDate 7, varOleStr 8, varBoolean 11,
//   varShortInt 16, varByte 17, varWord 18, varLongWord 19, varInt64 20,
//   varString 0x100. (varDecimal 14 is named for callers that test for it; no
//   Variant holds it.)
//
// Conversions (As...; failures raise EVariantTypeCastError, values out of the
// target's range EVariantOverflowError):
//   from \ to   | integers            | Double/Date     | Boolean        | String
//   Empty       | 0                   | 0               | false          | ""
//   Null        | error               | error           | error          | error (VarToStr gives "")
//   integers    | range-checked       | exact           | != 0           | decimal
//   Single/Dbl  | rounded half to even| value           | != 0           | FloatToStr
//   Currency    | rounded half to even| value / 10000   | != 0           | up to 4 decimals, no trailing 0
//   Date        | as Double           | value           | != 0           | DateTimeToStr
//   Boolean     | True -1, False 0    | -1 / 0          | value          | "True" / "False"
//   String      | integer text ('$'   | float text (the | "True"/"False" | text (OleStr converted
//               | hex) or float text  | decimal sepa-   | (any case) or  | from UTF-16 to ANSI)
//               | rounded             | rator), dates   | a number != 0  |
//               |                     | as date text    |                |
//
// Equality and ordering (Compare, ==, <, ...):
//   1. Empty and Null come before every other value, Empty before Null; each
//      equals only a value of its own kind.
//   2. Two strings (String or OleStr) compare by the bytes of their ANSI texts.
//   3. Two numbers (every other type; Boolean as -1/0): integers and Booleans as
//      64-bit integers, two Currency values by their scaled integers, anything
//      else as doubles; NaN equals NaN and comes after every number.
//   4. A string and a number: the string is converted to the number's type
//      (EVariantTypeCastError when it cannot be) and both compare as numbers.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/types.h"

namespace vcl {

enum : uint16_t {
    varEmpty = 0x0000,
    varNull = 0x0001,
    varSmallint = 0x0002,
    varInteger = 0x0003,
    varSingle = 0x0004,
    varDouble = 0x0005,
    varCurrency = 0x0006,
    varDate = 0x0007,
    varOleStr = 0x0008,
    varDispatch = 0x0009,
    varError = 0x000A,
    varBoolean = 0x000B,
    varVariant = 0x000C,
    varUnknown = 0x000D,
    varDecimal = 0x000E,
    varShortInt = 0x0010,
    varByte = 0x0011,
    varWord = 0x0012,
    varLongWord = 0x0013,
    varInt64 = 0x0014,
    varString = 0x0100,
    varTypeMask = 0x0FFF,
};

class Variant {
public:
    Variant() noexcept = default;
    Variant(bool v) noexcept : type_(varBoolean) { num_.i = v ? 1 : 0; }
    Variant(int8_t v) noexcept : type_(varShortInt) { num_.i = v; }
    Variant(uint8_t v) noexcept : type_(varByte) { num_.i = v; }
    Variant(int16_t v) noexcept : type_(varSmallint) { num_.i = v; }
    Variant(uint16_t v) noexcept : type_(varWord) { num_.i = v; }
    Variant(int32_t v) noexcept : type_(varInteger) { num_.i = v; }
    Variant(uint32_t v) noexcept : type_(varLongWord) { num_.i = v; }
    Variant(int64_t v) noexcept : type_(varInt64) { num_.i = v; }
    Variant(float v) noexcept : type_(varSingle) { num_.d = v; }
    Variant(double v) noexcept : type_(varDouble) { num_.d = v; }
    Variant(Currency v) noexcept : type_(varCurrency) { num_.i = v.Scaled; }
    Variant(const char* v) : type_(varString), str_(v ? v : "") {}
    Variant(std::string v) noexcept : type_(varString), str_(std::move(v)) {}
    Variant(const char16_t* v) : type_(varOleStr), wstr_(v ? v : u"") {}
    Variant(WideString v) noexcept : type_(varOleStr), wstr_(std::move(v)) {}

    static Variant Null() noexcept;
    static Variant FromDate(TDateTime v) noexcept;

    uint16_t VarType() const noexcept { return type_; }
    bool IsEmpty() const noexcept { return type_ == varEmpty; }
    bool IsNull() const noexcept { return type_ == varNull; }
    bool IsString() const noexcept { return type_ == varString || type_ == varOleStr; }
    bool IsNumeric() const noexcept;
    void Clear() noexcept { *this = Variant(); }

    std::string AsString() const;
    WideString AsWideString() const;
    int32_t AsInteger() const;
    int64_t AsInt64() const;
    double AsDouble() const;
    TDateTime AsDate() const;
    bool AsBoolean() const;
    Currency AsCurrency() const;
    // The value converted to another variant type (varEmpty and varNull
    // included); EVariantError "Invalid variant type" for other codes.
    Variant AsType(uint16_t varType) const;

    // < 0, 0, > 0 by the ordering above.
    static int Compare(const Variant& a, const Variant& b);
    friend bool operator==(const Variant& a, const Variant& b) { return Compare(a, b) == 0; }
    friend bool operator!=(const Variant& a, const Variant& b) { return Compare(a, b) != 0; }
    friend bool operator<(const Variant& a, const Variant& b) { return Compare(a, b) < 0; }
    friend bool operator<=(const Variant& a, const Variant& b) { return Compare(a, b) <= 0; }
    friend bool operator>(const Variant& a, const Variant& b) { return Compare(a, b) > 0; }
    friend bool operator>=(const Variant& a, const Variant& b) { return Compare(a, b) >= 0; }

    // Raw access for serialisers: integers, Booleans (0/1) and Currency
    // (scaled) in the integer slot, Single/Double/Date in the double slot.
    int64_t RawInt() const noexcept { return num_.i; }
    double RawDouble() const noexcept { return num_.d; }
    const std::string& RawString() const noexcept { return str_; }
    const WideString& RawWideString() const noexcept { return wstr_; }

private:
    int64_t to_int(uint16_t target) const;

    uint16_t type_ = varEmpty;
    union {
        int64_t i;
        double d;
    } num_{0};
    std::string str_;
    WideString wstr_;
};

uint16_t VarType(const Variant& v) noexcept;
bool VarIsNull(const Variant& v) noexcept;
bool VarIsEmpty(const Variant& v) noexcept;
// Null and Empty give "".
std::string VarToStr(const Variant& v);
Variant VarAsType(const Variant& v, uint16_t varType);
// "Empty", "Null", "Integer", ... as the conversion errors name them.
const char* VarTypeName(uint16_t varType) noexcept;

}  // namespace vcl
