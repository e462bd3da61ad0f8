// The types of cube fields: the mapping of TOLAPFieldType to the class
// library's field types, to the engine's scalar types and to a value
// category; the engine's date-time ticks; the null sentinels of stored
// numbers; and the conversions of stored engine values for display.
//
// Engine date-time values (scalar types 14 timestamp, 15 date, 16 time) are
// signed 64-bit counts of 1/256,000,000 second; tick 0 is 1600-12-31 00:00,
// and the class library's date-time 0.0 (1899-12-30) is EpochTicks.
#pragma once

#include <cstdint>
#include <string>

#include "components/foundation/quorvel_enums.h"
#include "platform/core/types.h"
#include "platform/data/db.h"
#include "platform/variant/variant.h"
#include "platform/variant/varrec.h"
#include "recordtypes/type_rep.h"

namespace Quorvelcube {

using Quorvelenums::TOLAPFieldType;

// Value categories (FieldCategory).
enum : uint8_t {
    fcText = 0, // text or logical
    fcDate = 1,
    fcTime = 2,
    fcDateTime = 3,
    fcNumeric = 4,
    fcNone = 5,
};

inline constexpr int64_t TicksPerSecond = 256000000;
inline constexpr int64_t TicksPerMillisecond = 256000;
inline constexpr int64_t TicksPerDay = 22118400000000;
// 109,206 days (1899-12-30 counted from 1600-12-31) of ticks.
inline constexpr int64_t EpochTicks = 2415461990400000000;
static_assert(TicksPerDay == 86400 * TicksPerSecond && EpochTicks == 109206 * TicksPerDay);

// The day holding an instant (1600-12-31 is day 0), its midnight and its time
// of day. Rounding is down on both sides of day 0, so an instant before it
// lies in the day before (its day start is never after it) and its time of
// day is never negative.
inline constexpr int64_t TicksDay(int64_t ticks) noexcept {
    return ticks / TicksPerDay - (ticks % TicksPerDay < 0 ? 1 : 0);
}
inline constexpr int64_t TicksDayStart(int64_t ticks) noexcept {
    return TicksDay(ticks) * TicksPerDay;
}
inline constexpr int64_t TicksTimeOfDay(int64_t ticks) noexcept {
    return ticks - TicksDayStart(ticks);
}

// The supported day parts of a date-time: 0460-01-01 to 2741-12-31.
inline constexpr int32_t MinDateTimeDay = -525947;
inline constexpr int32_t MaxDateTimeDay = 307535;

// The null sentinels of dimension columns: 16-bit, 32-bit and double.
inline constexpr uint16_t EngineNull16 = 0x7FFF;
inline constexpr uint32_t EngineNull32 = 0x7FFFFFFF;
// The smallest positive normal double, 2^-1022.
inline constexpr double EngineNullDouble = 2.2250738585072014e-308;

// Columns of the data-type table; any value outside oft_None..oft_Time is
// served by the oft_None row (ftUnknown, scalar 0, category 5).
vcl::TFieldType DBFieldType(TOLAPFieldType type) noexcept;
int8_t EngineScalarType(TOLAPFieldType type) noexcept;
uint8_t FieldCategory(TOLAPFieldType type) noexcept;
// The reverse table by engine scalar code; oft_None outside 1..17.
TOLAPFieldType OlapTypeOfEngineType(int32_t scalar_code) noexcept;

// The cube field type of a class-library field type. A type without one
// (blobs, bytes, ...) gives oft_None, or with raise EOLAPFieldError 37
// naming the type and its ordinal.
TOLAPFieldType OlapFieldType(vcl::TFieldType type, bool raise);

// Both keep the instant in the class library's form of a date-time, whose
// time of day counts forwards also before 1899-12-30 (-1.25 is 1899-12-29
// 06:00), and round to the millisecond.
// EOLAPConversionError 118 when the day part lies outside
// MinDateTimeDay..MaxDateTimeDay.
int64_t DateTimeToTicks(vcl::TDateTime value);
// The same of a value of the source field `field`, whose name the error 118
// begins with ("Field 'SALE_DATE': Date value ...").
int64_t DateTimeToTicks(vcl::TDateTime value, const std::string& field);
vcl::TDateTime TicksToDateTime(int64_t ticks) noexcept;
// The time of day alone (TicksTimeOfDay: never negative).
vcl::TDateTime TicksToTime(int64_t ticks) noexcept;

// Code 0 always; codes 4, 5, 6, 7 and 11 when the value is their sentinel.
// value points at the stored bytes (any alignment).
bool IsEngineNull(int32_t scalar_code, const void* value) noexcept;
// Writes the sentinel of codes 4, 5, 6, 7 and 11 and returns true; writes
// nothing for every other code and returns false.
bool SetEngineNull(int32_t scalar_code, void* value) noexcept;

// The field of an engine record as a Variant: unassigned when its null-map
// bit is set or it holds a null sentinel. EAssertionFailed "Unsupported
// engine datatype!" for a scalar type without a Variant form (out is then
// unchanged).
vcl::Variant& EngineValueToVariant(const osk::SFieldRep& field, const void* record, vcl::Variant& out);
// The same for a value stored on its own (a dimension value): no null map.
vcl::Variant& EngineValueToVariant(const osk::SValueType& type, const void* value, vcl::Variant& out);

// Equality of two dimension values: Empty and Null equal only their own
// kind; integer kinds compare as 32-bit integers, int64 as doubles;
// everything else by Variant equality (which may raise its conversion
// errors).
bool VariantsEqual(const vcl::Variant& a, const vcl::Variant& b);

// The Format argument for a value of a non-date field type: text for
// oft_None and oft_String, integer for the integer types, extended for
// oft_Float, currency for oft_Currency; EAssertionFailed "Unknown OLAP field
// type!" for the others.
vcl::TVarRec DisplayFormatArg(const vcl::Variant& value, TOLAPFieldType type);

} // namespace Quorvelcube
