/*
 * Translates cube values between three forms: the OLAP field type, the class library's field types
 * and Variants, and the engine's scalar codes with their raw bytes. The type lookups read two
 * constant tables. Dates pass through whole milliseconds in both directions. Reading a record
 * field tests the null map first, then the sentinel of the scalar code, and converts the bytes
 * last. Nothing is kept between calls except constants computed on first use.
 */
#include "components/cube/quorvel_datatypes.h"

#include <cmath>
#include <cstring>

#include "common/day_date.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "platform/sysutils/datetext.h"

namespace Quorvelcube {

using namespace Quorvelenums;

namespace {

struct DataTypeRow {
    vcl::TFieldType field_type;
    int8_t scalar;
    uint8_t category;
};

// Indexed directly by the ordinal of TOLAPFieldType, so the rows must stay in enum order, with
// oft_Time last at index 10. Float and currency share scalar 11.
constexpr DataTypeRow DataTypeTable[] = {
    {vcl::ftUnknown, 0, fcNone},   {vcl::ftString, 1, fcText},       {vcl::ftBoolean, 2, fcText},
    {vcl::ftWord, 4, fcNumeric},   {vcl::ftSmallint, 5, fcNumeric},  {vcl::ftInteger, 7, fcNumeric},
    {vcl::ftFloat, 11, fcNumeric}, {vcl::ftCurrency, 11, fcNumeric}, {vcl::ftDateTime, 14, fcDateTime},
    {vcl::ftDate, 15, fcDate},     {vcl::ftTime, 16, fcTime},
};

// Indexed by scalar code and no exact inverse of DataTypeTable: codes 2 and 3 both give
// oft_Boolean, and oft_Currency goes out as 11 but comes back as oft_Float.
constexpr TOLAPFieldType EngineTypeTable[18] = {
    oft_None, oft_String, oft_Boolean, oft_Boolean, oft_Word, oft_Smallint, oft_None, oft_Integer, oft_None,
    oft_None, oft_Float,  oft_Float,   oft_None,    oft_None, oft_DateTime, oft_Date, oft_Time,    oft_String,
};

// oft_Time doubles as the upper bound, so a type added after it needs this test changed along with
// the table.
const DataTypeRow& row(TOLAPFieldType type) noexcept {
    return type <= oft_Time ? DataTypeTable[type] : DataTypeTable[0];
}

// The epoch as the packed date and time it is derived from.
int64_t compute_epoch() noexcept {
    const vorn::date_t origin{30, 12, 1899};
    const int64_t hours = 0, minutes = 0, seconds = 0, hundredths = 0;
    // A hundredth of a second is 2,560,000 ticks. With the time parts zero the sum is 109,206 days
    // of ticks, the same number as EpochTicks.
    return int64_t(vorn::date_to_days(origin)) * TicksPerDay +
           (hours * 360000 + minutes * 6000 + seconds * 100 + hundredths) * 2560000;
}

// Copies the bytes instead of casting the pointer, since a stored value may start at an address
// not aligned for T.
template <class T> T load(const void* p) noexcept {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T> void store(void* p, T v) noexcept {
    std::memcpy(p, &v, sizeof v);
}

// Being noreturn, it lets DisplayFormatArg end in its default branch without a return value.
[[noreturn]] void assertion(const char* text) {
    throw vcl::EAssertionFailed(text);
}

} // namespace

vcl::TFieldType DBFieldType(TOLAPFieldType type) noexcept {
    return row(type).field_type;
}

int8_t EngineScalarType(TOLAPFieldType type) noexcept {
    return row(type).scalar;
}

uint8_t FieldCategory(TOLAPFieldType type) noexcept {
    return row(type).category;
}

TOLAPFieldType OlapTypeOfEngineType(int32_t scalar_code) noexcept {
    if (scalar_code < 1 || scalar_code > 17) return oft_None;
    return EngineTypeTable[scalar_code];
}

TOLAPFieldType OlapFieldType(vcl::TFieldType type, bool raise) {
    switch (type) {
    case vcl::ftString:
    case vcl::ftMemo:
    case vcl::ftFmtMemo:
    case vcl::ftFixedChar:
    case vcl::ftWideString:
        return oft_String;
    case vcl::ftSmallint:
        return oft_Smallint;
    case vcl::ftInteger:
    case vcl::ftAutoInc:
        return oft_Integer;
    case vcl::ftWord:
        return oft_Word;
    case vcl::ftBoolean:
        return oft_Boolean;
    case vcl::ftFloat:
    // DataTypeTable has no 64-bit integer row, so large integers become doubles, which hold every
    // integer exactly only up to 2^53.
    case vcl::ftLargeint:
        return oft_Float;
    case vcl::ftCurrency:
    case vcl::ftBCD:
        return oft_Currency;
    case vcl::ftDate:
        return oft_Date;
    case vcl::ftTime:
        return oft_Time;
    case vcl::ftDateTime:
        return oft_DateTime;
    default:
        break;
    }
    if (raise)
        throw EOLAPFieldError(ERR_FLD_UNSUPPORTED, {vcl::FieldTypeName(type), static_cast<int32_t>(type)});
    return oft_None;
}

int64_t DateTimeToTicks(vcl::TDateTime value) {
    static const int64_t epoch = compute_epoch();
    // The class library's form: the whole part is the day, the fraction the
    // time of day whatever the sign (-1.25 is 1899-12-29 06:00).
    const double day = std::trunc(value);
    // The negated form also rejects NaN, for which both comparisons are false. The whole day is
    // tested, not the value, so 307535.999 still passes.
    if (!(day >= MinDateTimeDay && day <= MaxDateTimeDay)) {
        static const std::string low = vcl::DateToStr(MinDateTimeDay);
        static const std::string high = vcl::DateToStr(MaxDateTimeDay);
        std::string text;
        if (!std::isfinite(value)) {
            text = std::to_string(value);
        } else {
            // A day beyond the years a date text has (1 to 9999) is still
            // named, rather than failing to name it.
            try {
                text = vcl::DateToStr(value);
            } catch (const vcl::Exception&) {
                text = value > 0 ? "after 9999-12-31" : "before 0001-01-01";
            }
        }
        throw EOLAPConversionError(ERR_C_DATERANGE, {text, low, high});
    }
    // For -1.25 the day is -1 and the time 0.25 * 86400000 = 21600000, so ms becomes -64800000,
    // six hours into 1899-12-29. A fraction just under 1 may round to 86400000, which the sum
    // below carries into the next day.
    const double time = std::floor(std::fabs(value - day) * 86400000.0 + 0.5);
    // With the epoch's 109,206 days added, the allowed days run from -416,741 to 416,741. Just
    // under 417,000 days of ticks fit a signed 64-bit number, so the limits leave little room for
    // widening.
    const int64_t ms = static_cast<int64_t>(day) * 86400000 + static_cast<int64_t>(time);
    // The epoch is a whole number of milliseconds; adding it before scaling
    // keeps the earliest dates inside 64 bits.
    return (ms + epoch / TicksPerMillisecond) * TicksPerMillisecond;
}

int64_t DateTimeToTicks(vcl::TDateTime value, const std::string& field) {
    try {
        return DateTimeToTicks(value);
    } catch (EOLAPConversionError& e) {
        // The exception is caught by reference and rethrown with a bare throw, so the same object
        // travels on with the longer message.
        e.SetMessage("Field '" + field + "': " + e.Message());
        throw;
    }
}

vcl::TDateTime TicksToDateTime(int64_t ticks) noexcept {
    static const int64_t epoch = compute_epoch();
    // 256 ticks make a microsecond. Shifting before subtracting keeps the difference inside 64
    // bits even for the lowest ticks.
    const int64_t us = (ticks >> 8) - (epoch >> 8);
    const auto ms = static_cast<int64_t>(std::floor(static_cast<double>(us) * 0.001 + 0.5));
    // Back into the class library's form, the time of day counting forwards
    // also before day 0.
    if (ms >= 0) return static_cast<double>(ms) / 86400000.0;
    // Integer division truncates towards zero, so a negative remainder takes one more day off. For
    // ms -64800000 the quotient is 0, day becomes -1 and the rest is 21600000, giving -1 - 0.25 =
    // -1.25.
    const int64_t day = ms / 86400000 - (ms % 86400000 < 0 ? 1 : 0);
    return static_cast<double>(day) - static_cast<double>(ms - day * 86400000) / 86400000.0;
}

vcl::TDateTime TicksToTime(int64_t ticks) noexcept {
    // Moving the time of day onto the class library's day 0 leaves a plain fraction: 06:00 on any
    // date gives 0.25.
    return TicksToDateTime(TicksTimeOfDay(ticks) + EpochTicks);
}

bool IsEngineNull(int32_t scalar_code, const void* value) noexcept {
    switch (scalar_code) {
    case osk::st_null:
        return true;
    case osk::st_uint16:
    case osk::st_int16:
        // Signed and unsigned columns share one bit pattern, so a stored 32767 reads as null in
        // both.
        return load<uint16_t>(value) == EngineNull16;
    case osk::st_uint32:
    case osk::st_int32:
        return load<uint32_t>(value) == EngineNull32;
    case osk::st_double:
        // 0.0 and NaN compare unequal to the sentinel and so count as values.
        return load<double>(value) == EngineNullDouble;
    default:
        return false;
    }
}

bool SetEngineNull(int32_t scalar_code, void* value) noexcept {
    switch (scalar_code) {
    case osk::st_uint16:
    case osk::st_int16:
        store(value, EngineNull16);
        return true;
    case osk::st_uint32:
    case osk::st_int32:
        store(value, EngineNull32);
        return true;
    case osk::st_double:
        store(value, EngineNullDouble);
        return true;
    default:
        return false;
    }
}

vcl::Variant& EngineValueToVariant(const osk::SValueType& type, const void* value, vcl::Variant& out) {
    // A type without a descriptor is treated as st_null: out is cleared and value is never read.
    const int32_t code = type.desc ? type.desc->scalar_id() : static_cast<int32_t>(osk::st_null);
    if (IsEngineNull(code, value)) {
        out.Clear();
        return out;
    }
    switch (code) {
    case osk::st_char:
    case osk::st_string_ptr:
        out = vcl::Variant(type.desc->to_string(value, type.count()));
        break;
    case osk::st_byte:
    case osk::st_int8:
        out = vcl::Variant(load<uint8_t>(value));
        break;
    case osk::st_uint16:
        // Widened to 32 bits because a word such as 40000 does not fit a signed 16-bit number.
        out = vcl::Variant(static_cast<int32_t>(load<uint16_t>(value)));
        break;
    case osk::st_int16:
        out = vcl::Variant(load<int16_t>(value));
        break;
    case osk::st_uint32:
    case osk::st_int32:
        out = vcl::Variant(load<int32_t>(value));
        break;
    case osk::st_double:
        out = vcl::Variant(load<double>(value));
        break;
    case osk::st_timestamp:
    case osk::st_date:
        out = vcl::Variant::FromDate(TicksToDateTime(load<int64_t>(value)));
        break;
    case osk::st_time:
        out = vcl::Variant::FromDate(TicksToTime(load<int64_t>(value)));
        break;
    default:
        assertion("Unsupported engine datatype!");
    }
    return out;
}

vcl::Variant& EngineValueToVariant(const osk::SFieldRep& field, const void* record, vcl::Variant& out) {
    const osk::STypeRep* owner = field.owner;
    // The null map can mark a field of any type as null, including text and dates, which have no
    // sentinel.
    if (owner && owner->is_nullable() && field.index < owner->field_count() &&
        owner->is_null(record, field.index)) {
        out.Clear();
        return out;
    }
    // The cast selects the overload for a bare value; passing field itself would call this
    // function again without end.
    return EngineValueToVariant(static_cast<const osk::SValueType&>(field),
                                static_cast<const char*>(record) + field.offset, out);
}

namespace {

// varSmallint, varInteger and varByte are not in this set; they reach plain Variant equality
// unless the other operand brings a rule.
bool is_int32_kind(uint16_t t) noexcept {
    return t == vcl::varDecimal || t == vcl::varShortInt || t == vcl::varWord || t == vcl::varLongWord;
}

int32_t as_int32(const vcl::Variant& v) {
    return static_cast<int32_t>(v.AsInt64());
}

// The first three rules by the type of `by`: 1 equal, 0 not, -1 none applies.
int compare_by(const vcl::Variant& by, const vcl::Variant& a, const vcl::Variant& b) {
    const uint16_t t = by.VarType();
    if (t == vcl::varEmpty || t == vcl::varNull) return a.VarType() == b.VarType() ? 1 : 0;
    if (is_int32_kind(t)) return as_int32(a) == as_int32(b) ? 1 : 0;
    // Beyond 2^53 neighbouring integers can compare equal here, as a double cannot tell them all
    // apart.
    if (t == vcl::varInt64) return a.AsDouble() == b.AsDouble() ? 1 : 0;
    return -1;
}

} // namespace

bool VariantsEqual(const vcl::Variant& a, const vcl::Variant& b) {
    int r = compare_by(a, a, b);
    // The type of b is asked only when that of a has no rule. For 0 against Empty, a gives -1,
    // then b compares the kinds and gives 0.
    if (r < 0) r = compare_by(b, a, b);
    if (r >= 0) return r == 1;
    return a == b;
}

vcl::TVarRec DisplayFormatArg(const vcl::Variant& value, TOLAPFieldType type) {
    switch (type) {
    case oft_None:
    case oft_String:
        return vcl::TVarRec(value.AsString());
    case oft_Word:
    case oft_Smallint:
    case oft_Integer:
        return vcl::TVarRec(value.AsInteger());
    case oft_Float:
        return vcl::TVarRec(value.AsDouble());
    case oft_Currency:
        return vcl::TVarRec(value.AsCurrency());
    default:
        assertion("Unknown OLAP field type!");
    }
}

} // namespace Quorvelcube
