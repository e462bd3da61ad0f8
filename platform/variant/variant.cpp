/*
 * Holds one value tagged with its type and converts it on request to text, whole numbers, floats,
 * dates, booleans or currency. Whole numbers, booleans and scaled currency share the integer slot
 * num_.i, floats and dates share num_.d, and the tag tells how to read the slot. The As methods do
 * the conversions, and AsType combines them with a range check and retags the result. Empty
 * converts to a zero value, while Null raises a cast error unless the target is Empty or Null.
 * Compare brings both operands to a common form before ordering them.
 */
#include "platform/variant/variant.h"

#include <cmath>

#include "common/format.h"
#include "platform/codepage/codepage.h"
#include "platform/core/exceptions.h"
#include "platform/core/messages.h"
#include "platform/sysutils/datetext.h"
#include "platform/sysutils/datetime.h"
#include "platform/sysutils/floattext.h"
#include "platform/sysutils/formatsettings.h"
#include "platform/sysutils/strutils.h"

namespace vcl {

namespace {

// Types whose num_.i is the plain value. varCurrency also uses num_.i but is left out because its
// number is scaled and would be read too large.
bool is_integral(uint16_t t) {
    switch (t) {
    case varSmallint:
    case varInteger:
    case varBoolean:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64: return true;
    default: return false;
    }
}

bool is_floating(uint16_t t) {
    return t == varSingle || t == varDouble || t == varDate;
}

// Being noreturn lets the callers end a switch branch here without returning a value.
[[noreturn]] void cast_error(uint16_t from, uint16_t to) {
    throw EVariantTypeCastError(vorn::format_to_string(msg::SVarTypeCastError, VarTypeName(from), VarTypeName(to)));
}

[[noreturn]] void overflow_error(uint16_t from, uint16_t to) {
    throw EVariantOverflowError(vorn::format_to_string(msg::SVarOverflowError, VarTypeName(from), VarTypeName(to)));
}

// Round half to even, as the class library rounds floats to integers.
bool round_to_int64(double d, int64_t& out) {
    if (!std::isfinite(d)) return false;
    const double r = std::nearbyint(d);  // default rounding mode: to nearest, ties to even
    // The upper bound is 2^63 with >=, because INT64_MAX itself has no exact double. Anything
    // outside must be refused before the cast, which would be undefined; out is written just on
    // success.
    if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) return false;
    out = static_cast<int64_t>(r);
    return true;
}

// Rounds half to even without going through a double. Division truncates toward zero and the
// remainder keeps the sign: 2.5 has q = 2, which is even and stays 2; 3.5 becomes 4; -3.5 has q =
// -3 and becomes -4.
int64_t currency_to_int(int64_t scaled) {
    int64_t q = scaled / Currency::Scale, r = scaled % Currency::Scale;
    const int64_t twice = 2 * (r < 0 ? -r : r);
    if (twice > Currency::Scale || (twice == Currency::Scale && (q & 1))) q += r < 0 ? -1 : 1;
    return q;
}

}  // namespace

Variant Variant::Null() noexcept {
    Variant v;
    v.type_ = varNull;
    return v;
}

Variant Variant::FromDate(TDateTime d) noexcept {
    Variant v(d);
    // The constructor tags the value as a double; just the tag changes, the number stays as it is.
    v.type_ = varDate;
    return v;
}

// Booleans and dates count as numeric here, which is what lets Compare set them against numbers.
bool Variant::IsNumeric() const noexcept {
    return is_integral(type_) || is_floating(type_) || type_ == varCurrency;
}

std::string Variant::AsString() const {
    switch (type_) {
    case varEmpty: return {};
    // Must come before the default branch, where is_integral would print a Boolean as a number.
    case varBoolean: return num_.i ? "True" : "False";
    case varSingle:
    case varDouble: return FloatToStr(num_.d);
    case varCurrency: return CurrToStr(Currency::FromScaled(num_.i));
    case varDate: return DateTimeToStr(num_.d);
    case varString: return str_;
    case varOleStr: return WideToAnsi(wstr_);
    default:
        if (is_integral(type_)) return IntToStr(num_.i);
        cast_error(type_, varString);
    }
}

WideString Variant::AsWideString() const {
    // Returned directly, because the detour through AsString would lose characters the ANSI code
    // page lacks.
    if (type_ == varOleStr) return wstr_;
    return AnsiToWide(AsString());
}

int64_t Variant::AsInt64() const {
    return to_int(varInt64);
}

// target just names the wanted type in error messages; narrowing to its range is left to AsInteger
// and AsType.
int64_t Variant::to_int(uint16_t target) const {
    switch (type_) {
    case varEmpty: return 0;
    // True is -1 as a number, here and in AsDouble, whatever nonzero value is stored.
    case varBoolean: return num_.i ? -1 : 0;
    case varSingle:
    case varDouble:
    case varDate: {
        int64_t v;
        if (!round_to_int64(num_.d, v)) overflow_error(type_, target);
        return v;
    }
    case varCurrency: return currency_to_int(num_.i);
    case varString:
    case varOleStr: {
        const std::string s = AsString();
        int64_t v;
        // The integer parse comes first because a large 64-bit number would lose digits as a
        // double. Text with a fraction falls through to the float parse and is rounded, so two and
        // a half gives 2.
        if (TryStrToInt64(s, v)) return v;
        double d;
        if (TryStrToFloat(s, d)) {
            if (!round_to_int64(d, v)) overflow_error(type_, target);
            return v;
        }
        cast_error(type_, target);
    }
    default:
        if (is_integral(type_)) return num_.i;
        cast_error(type_, target);
    }
}

int32_t Variant::AsInteger() const {
    const int64_t v = to_int(varInteger);
    // 2147483648 fits to_int but not int32_t, so it is refused here instead of being cut by the
    // cast.
    if (v < INT32_MIN || v > INT32_MAX) overflow_error(type_, varInteger);
    return static_cast<int32_t>(v);
}

double Variant::AsDouble() const {
    switch (type_) {
    case varEmpty: return 0;
    case varBoolean: return num_.i ? -1 : 0;
    case varSingle:
    case varDouble:
    case varDate: return num_.d;
    case varCurrency: return static_cast<double>(num_.i) / Currency::Scale;
    case varString:
    case varOleStr: {
        const std::string s = AsString();
        double d;
        if (TryStrToFloat(s, d)) return d;
        cast_error(type_, varDouble);
    }
    default:
        if (is_integral(type_)) return static_cast<double>(num_.i);
        cast_error(type_, varDouble);
    }
}

TDateTime Variant::AsDate() const {
    if (IsString()) {
        const std::string s = AsString();
        TDateTime d;
        // The date reading is tried first, so plain number text is taken as a day count if it does
        // not parse as a date.
        if (TryStrToDateTime(s, d) || TryStrToFloat(s, d)) return d;
        cast_error(type_, varDate);
    }
    // Without this check Null would fail inside AsDouble, and the message would name Double as the
    // target instead of Date.
    if (type_ == varNull) cast_error(type_, varDate);
    return AsDouble();
}

bool Variant::AsBoolean() const {
    switch (type_) {
    case varEmpty: return false;
    case varBoolean: return num_.i != 0;
    case varString:
    case varOleStr: {
        const std::string s = Trim(AsString());
        if (SameText(s, "True")) return true;
        if (SameText(s, "False")) return false;
        int64_t i;
        if (TryStrToInt64(s, i)) return i != 0;
        double d;
        // Tested as a float and not rounded, so text for one half is true although to_int would
        // make it 0.
        if (TryStrToFloat(s, d)) return d != 0;
        cast_error(type_, varBoolean);
    }
    case varSingle:
    case varDouble:
    case varDate: return num_.d != 0;
    default:
        // A scaled currency amount is zero exactly when the amount is, so it needs no unscaling.
        if (is_integral(type_) || type_ == varCurrency) return num_.i != 0;
        cast_error(type_, varBoolean);
    }
}

Currency Variant::AsCurrency() const {
    if (type_ == varCurrency) return Currency::FromScaled(num_.i);
    if (is_integral(type_) || type_ == varEmpty) {
        const int64_t v = AsInt64();
        // Checked before multiplying, since signed overflow is undefined and could not be detected
        // afterwards.
        if (v > INT64_MAX / Currency::Scale || v < INT64_MIN / Currency::Scale) overflow_error(type_, varCurrency);
        return Currency::FromScaled(v * Currency::Scale);
    }
    // Kept outside the try, so a failed cast passes on as it is and just the range failure of
    // FromDouble becomes a variant overflow.
    const double d = AsDouble();
    try {
        return Currency::FromDouble(d);
    } catch (const EConvertError&) {
        overflow_error(type_, varCurrency);
    }
}

Variant Variant::AsType(uint16_t t) const {
    if (t == type_) return *this;
    // Converts first and checks afterwards, so the rounded value counts: 255.4 fits a Byte as 255,
    // while 255.6 rounds to 256 and overflows.
    auto ranged = [&](int64_t lo, int64_t hi) {
        const int64_t v = to_int(t);
        if (v < lo || v > hi) overflow_error(type_, t);
        return v;
    };
    switch (t) {
    case varEmpty: return Variant();
    case varNull: return Null();
    case varSmallint: return Variant(static_cast<int16_t>(ranged(INT16_MIN, INT16_MAX)));
    case varInteger: return Variant(static_cast<int32_t>(ranged(INT32_MIN, INT32_MAX)));
    case varShortInt: return Variant(static_cast<int8_t>(ranged(INT8_MIN, INT8_MAX)));
    case varByte: return Variant(static_cast<uint8_t>(ranged(0, UINT8_MAX)));
    case varWord: return Variant(static_cast<uint16_t>(ranged(0, UINT16_MAX)));
    case varLongWord: return Variant(static_cast<uint32_t>(ranged(0, UINT32_MAX)));
    case varInt64: return Variant(AsInt64());
    case varSingle: return Variant(static_cast<float>(AsDouble()));
    case varDouble: return Variant(AsDouble());
    case varCurrency: return Variant(AsCurrency());
    case varDate: return FromDate(AsDate());
    case varBoolean: return Variant(AsBoolean());
    case varString: return Variant(AsString());
    case varOleStr: return Variant(AsWideString());
    default: throw EVariantError(msg::SVarInvalidType);
    }
}

int Variant::Compare(const Variant& a, const Variant& b) {
    // Empty sorts before Null, and Null before any value. When either side has no value the ranks
    // are subtracted, so the result can be -2 or 2: test its sign, not for 1 or -1.
    const auto rank = [](const Variant& v) { return v.type_ == varEmpty ? 0 : v.type_ == varNull ? 1 : 2; };
    const int ra = rank(a), rb = rank(b);
    if (ra != 2 || rb != 2) return ra - rb;
    if (a.IsString() && b.IsString()) {
        const int c = CompareStr(a.type_ == varString ? a.str_ : a.AsString(),
                                 b.type_ == varString ? b.str_ : b.AsString());
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    // The text takes the other side's type, so "10" against the Integer 9 compares as numbers and
    // is greater. The result is no longer a string, so the recursion ends after one step; text
    // that does not convert raises.
    if (a.IsString()) return Compare(a.AsType(b.type_), b);
    if (b.IsString()) return Compare(a, b.AsType(a.type_));
    if (!a.IsNumeric() || !b.IsNumeric()) throw EVariantError(msg::SVarInvalidType);
    // Compared as int64_t because doubles cannot tell neighbouring large values apart. A Boolean
    // enters as -1 or 0.
    if (is_integral(a.type_) && is_integral(b.type_)) {
        const int64_t x = a.AsInt64(), y = b.AsInt64();
        return x < y ? -1 : x > y ? 1 : 0;
    }
    if (a.type_ == varCurrency && b.type_ == varCurrency)
        return a.num_.i < b.num_.i ? -1 : a.num_.i > b.num_.i ? 1 : 0;
    // Before 1899-12-30 a date's number does not grow with its time of day:
    // dates compare as instants.
    if (a.type_ == varDate || b.type_ == varDate) return CompareDateTime(a.AsDate(), b.AsDate());
    const double x = a.AsDouble(), y = b.AsDouble();
    const bool nx = std::isnan(x), ny = std::isnan(y);
    // NaN counts as equal to itself and above every number. Plain < and > would call it equal to
    // everything, which would break sorting.
    if (nx || ny) return nx == ny ? 0 : nx ? 1 : -1;
    return x < y ? -1 : x > y ? 1 : 0;
}

uint16_t VarType(const Variant& v) noexcept {
    return v.VarType();
}

bool VarIsNull(const Variant& v) noexcept {
    return v.IsNull();
}

bool VarIsEmpty(const Variant& v) noexcept {
    return v.IsEmpty();
}

std::string VarToStr(const Variant& v) {
    // The one difference from AsString: Null gives an empty string instead of a cast error.
    return v.IsNull() ? std::string() : v.AsString();
}

Variant VarAsType(const Variant& v, uint16_t varType) {
    return v.AsType(varType);
}

// Falls back to a name for types it does not know, so the error helpers can build their message
// for whatever tag they are given.
const char* VarTypeName(uint16_t t) noexcept {
    switch (t) {
    case varEmpty: return "Empty";
    case varNull: return "Null";
    case varSmallint: return "Smallint";
    case varInteger: return "Integer";
    case varSingle: return "Single";
    case varDouble: return "Double";
    case varCurrency: return "Currency";
    case varDate: return "Date";
    case varOleStr: return "OleStr";
    case varDispatch: return "Dispatch";
    case varError: return "Error";
    case varBoolean: return "Boolean";
    case varVariant: return "Variant";
    case varUnknown: return "Unknown";
    case varDecimal: return "Decimal";
    case varShortInt: return "ShortInt";
    case varByte: return "Byte";
    case varWord: return "Word";
    case varLongWord: return "LongWord";
    case varInt64: return "Int64";
    case varString: return "String";
    default: return "Unknown";
    }
}

}  // namespace vcl
