/*
 * Checks the type tables, the tick conversions, the null sentinels and the Variant helpers against
 * literal expectations. The date tests concentrate on the places where rounding or sign could go
 * wrong: half milliseconds, the ends of the supported range, dates before 1899-12-30 and ticks
 * before 1600-12-31. Tests that need scalar descriptors or record types call require_type_engine
 * before using them. Failures are compared through raised, which captures the class, code and
 * message of an exception.
 */
#include "components/cube/quorvel_datatypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "components/foundation/foundation_test_util.h"
#include "components/foundation/olap_exceptions.h"
#include "platform/sysutils/datetext.h"
#include "platform/sysutils/datetime.h"
#include "recordtypes/record.h"
#include "recordtypes/type_engine.h"

namespace Quorvelcube {
namespace {

using namespace Quorvelenums;
using testing::raised;
using testing::Raised;

// The expected rows are written out again rather than taken from the tables, so a row moved out of
// enum order shows up here. Ordinal 11 is the first after oft_Time and 200 lies far beyond it;
// both must fall back to the oft_None row.
TEST(FieldDataTypes, TablesAndOutOfRangeRows) {
    const struct {
        TOLAPFieldType type;
        vcl::TFieldType field;
        int8_t scalar;
        uint8_t category;
    } rows[] = {
        {oft_None, vcl::ftUnknown, 0, 5},
        {oft_String, vcl::ftString, 1, 0},
        {oft_Boolean, vcl::ftBoolean, 2, 0},
        {oft_Word, vcl::ftWord, 4, 4},
        {oft_Smallint, vcl::ftSmallint, 5, 4},
        {oft_Integer, vcl::ftInteger, 7, 4},
        {oft_Float, vcl::ftFloat, 11, 4},
        {oft_Currency, vcl::ftCurrency, 11, 4},
        {oft_DateTime, vcl::ftDateTime, 14, 3},
        {oft_Date, vcl::ftDate, 15, 1},
        {oft_Time, vcl::ftTime, 16, 2},
        {TOLAPFieldType(11), vcl::ftUnknown, 0, 5},
        {TOLAPFieldType(200), vcl::ftUnknown, 0, 5},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(int(r.type));
        EXPECT_EQ(DBFieldType(r.type), r.field);
        EXPECT_EQ(EngineScalarType(r.type), r.scalar);
        EXPECT_EQ(FieldCategory(r.type), r.category);
    }
    const TOLAPFieldType reverse[] = {oft_None,     oft_String, oft_Boolean, oft_Boolean, oft_Word,
                                      oft_Smallint, oft_None,   oft_Integer, oft_None,    oft_None,
                                      oft_Float,    oft_Float,  oft_None,    oft_None,    oft_DateTime,
                                      oft_Date,     oft_Time,   oft_String};
    // Code 0 is answered by the range guard, codes 1 to 17 by the table.
    for (int code = 0; code < 18; ++code) EXPECT_EQ(OlapTypeOfEngineType(code), reverse[code]) << code;
    // 18 is one past the last table entry, so this would read outside the array if the guard were
    // off by one.
    EXPECT_EQ(OlapTypeOfEngineType(18), oft_None);
    EXPECT_EQ(OlapTypeOfEngineType(-1), oft_None);
}

TEST(FieldDataTypes, ClassLibraryFieldTypes) {
    EXPECT_EQ(OlapFieldType(vcl::ftAutoInc, true), oft_Integer);
    EXPECT_EQ(OlapFieldType(vcl::ftLargeint, true), oft_Float);
    EXPECT_EQ(OlapFieldType(vcl::ftBCD, true), oft_Currency);
    EXPECT_EQ(OlapFieldType(vcl::ftFixedChar, true), oft_String);
    EXPECT_EQ(OlapFieldType(vcl::ftWideString, true), oft_String);
    // The same type is asked for twice, as raise alone decides between oft_None and the error.
    EXPECT_EQ(OlapFieldType(vcl::ftBlob, false), oft_None);
    EXPECT_EQ(raised([] { OlapFieldType(vcl::ftBlob, true); }),
              (Raised{"EOLAPFieldError", 37, "Unsupported field type 'ftBlob'(15)."}));
}

TEST(FieldDataTypes, DateTimeTicks) {
    EXPECT_EQ(DateTimeToTicks(0.0), 2415461990400000000);
    EXPECT_EQ(TicksToDateTime(EpochTicks), 0.0);
    const vcl::TDateTime day = vcl::EncodeDate(2004, 12, 31);
    const vcl::TDateTime moment = day + vcl::EncodeTime(23, 59, 59, 990);
    // 23:59:59.990 is 86399 full seconds and 990 ms after midnight. Comparing the difference of
    // two conversions keeps the epoch out of the expected number.
    EXPECT_EQ(DateTimeToTicks(moment) - DateTimeToTicks(day), (86399 * 1000 + 990) * TicksPerMillisecond);
    // The expected value is rounded to a millisecond and divided by 86400000 just as
    // TicksToDateTime does it, so that the doubles can be compared exactly.
    EXPECT_EQ(TicksToDateTime(DateTimeToTicks(moment)), std::floor(moment * 86400000.0 + 0.5) / 86400000.0);

    // Rounded to the nearest millisecond, halves upwards.
    const vcl::TDateTime noon = 0.5;
    // 0.0004 s is 0.4 ms and rounds away; 0.6 ms on the next line rounds up to a full millisecond.
    EXPECT_EQ(DateTimeToTicks(noon + 0.0004 / 86400.0), DateTimeToTicks(noon));
    EXPECT_EQ(DateTimeToTicks(noon + 0.0006 / 86400.0), DateTimeToTicks(noon) + TicksPerMillisecond);
    // Four tenths of a millisecond are 102,400 ticks or 400 microseconds, and floor(0.4 + 0.5) is
    // 0.
    EXPECT_EQ(TicksToDateTime(DateTimeToTicks(noon) + TicksPerMillisecond * 4 / 10), noon);
    // 600 microseconds round up to 1 ms. The expected sum is formed by another route than the
    // result, so the last bits may differ and the comparison allows for that.
    EXPECT_DOUBLE_EQ(TicksToDateTime(DateTimeToTicks(noon) + TicksPerMillisecond * 6 / 10),
                     noon + 1.0 / 86400000.0);

    // Only the day part is held against the range.
    EXPECT_NO_THROW(DateTimeToTicks(307535.999));
    EXPECT_NO_THROW(DateTimeToTicks(-525947.0));
    // One day past either limit, NaN, and two values whose years a date text can't express. The
    // last two take the path where DateToStr itself raises, which must still end in error 118.
    for (double bad : {307536.0, -525948.0, std::nan(""), 3000000.0, -700000.0}) {
        SCOPED_TRACE(bad);
        const Raised r = raised([=] { DateTimeToTicks(bad); });
        EXPECT_EQ(r.cls, "EOLAPConversionError");
        EXPECT_EQ(r.code, 118);
    }
    EXPECT_EQ(raised([] { DateTimeToTicks(307536.0); }).message,
              "Date value '2742-01-01' is out of supported range. Only dates between '0460-01-01' and "
              "'2741-12-31' are supported.");
    EXPECT_EQ(raised([] { DateTimeToTicks(3000000.0); }).message,
              "Date value 'after 9999-12-31' is out of supported range. Only dates between '0460-01-01' and "
              "'2741-12-31' are supported.");

    // The date must drop out entirely, leaving 18:00 as 0.75.
    EXPECT_EQ(TicksToTime(DateTimeToTicks(day + 0.75)), 0.75);
    EXPECT_EQ(TicksToTime(DateTimeToTicks(-3.0)), 0.0);
    // The year 1500 lies before tick 0, so the ticks are negative; a plain remainder would be
    // negative too, while the time of day must still be 06:00.
    EXPECT_EQ(TicksToTime(DateTimeToTicks(vcl::EncodeDateTime(1500, 3, 1, 6, 0, 0, 0))), 0.25);
}

// Before 1899-12-30 the class library's fraction is a time of day that
// counts forwards: the ticks keep the instant, and come back as the same
// value.
TEST(FieldDataTypes, DateTimeTicksBeforeDayZero) {
    const int64_t hour = TicksPerSecond * 3600;
    // The day before the epoch, whose class-library value is -1.0. Times on it are added to these
    // ticks but subtracted from the value.
    const int64_t midnight = EpochTicks - TicksPerDay; // 1899-12-29 00:00
    const struct {
        vcl::TDateTime value;
        int64_t ticks;
    } rows[] = {
        {vcl::EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), midnight + 6 * hour},
        {vcl::EncodeDateTime(1899, 12, 28, 18, 0, 0, 0), midnight - 6 * hour},
        {vcl::EncodeDate(1899, 12, 29), midnight},
        {vcl::EncodeDateTime(1899, 12, 29, 23, 59, 59, 999), EpochTicks - TicksPerMillisecond},
        {vcl::EncodeDateTime(1850, 6, 15, 12, 0, 0, 0),
         EpochTicks - int64_t(vcl::EncodeDate(1899, 12, 30) - vcl::EncodeDate(1850, 6, 15)) * TicksPerDay +
             12 * hour},
        {vcl::EncodeDateTime(1899, 12, 30, 6, 0, 0, 0), EpochTicks + 6 * hour},
    };
    // Each row is checked in both directions, so an error made the same way in both conversions
    // can't cancel out.
    for (const auto& r : rows) {
        SCOPED_TRACE(vcl::DateTimeToStr(r.value));
        EXPECT_EQ(DateTimeToTicks(r.value), r.ticks);
        EXPECT_EQ(TicksToDateTime(r.ticks), r.value);
    }
    // The same instant written with a minus sign on day 0.
    EXPECT_EQ(DateTimeToTicks(-0.25), EpochTicks + 6 * hour);
    // A time that rounds up to midnight moves to the next day.
    EXPECT_EQ(DateTimeToTicks(-1.9999999999), EpochTicks);
    EXPECT_EQ(TicksToTime(midnight + 6 * hour), 0.25);
}

// Day and time of day round down on both sides of day 0 (1600-12-31).
TEST(FieldDataTypes, TicksSplitIntoDayAndTime) {
    // Quarter days make the rounding easy to follow: -quarter lies in day -1, which began at -4
    // quarters, so its time of day is 3 quarters. An exact -TicksPerDay has no remainder and must
    // stay in day -1 with time 0.
    const int64_t quarter = TicksPerDay / 4;
    const struct {
        int64_t ticks, day, time;
    } rows[] = {
        {0, 0, 0},
        {1, 0, 1},
        {-1, -1, TicksPerDay - 1},
        {-quarter, -1, 3 * quarter},
        {-TicksPerDay, -1, 0},
        {-TicksPerDay - 1, -2, TicksPerDay - 1},
        {TicksPerDay + quarter, 1, quarter},
        {EpochTicks + quarter, EpochTicks / TicksPerDay, quarter},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.ticks);
        EXPECT_EQ(TicksDay(r.ticks), r.day);
        EXPECT_EQ(TicksDayStart(r.ticks), r.day * TicksPerDay);
        EXPECT_EQ(TicksTimeOfDay(r.ticks), r.time);
    }
}

TEST(FieldDataTypes, NullSentinels) {
    osk::require_type_engine();
    unsigned char bytes[8];
    const struct {
        int code;
        bool has_null;
        size_t width;
    } rows[] = {{osk::st_uint16, true, 2}, {osk::st_int16, true, 2},      {osk::st_uint32, true, 4},
                {osk::st_int32, true, 4},  {osk::st_double, true, 8},     {osk::st_char, false, 8},
                {osk::st_byte, false, 8},  {osk::st_timestamp, false, 8}, {osk::st_string_ptr, false, 8}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.code);
        // The fill pattern matches no sentinel, so a null found afterwards must have been written
        // by SetEngineNull, and bytes left untouched can be recognised.
        std::memset(bytes, 0xAB, sizeof bytes);
        EXPECT_EQ(SetEngineNull(r.code, bytes), r.has_null);
        EXPECT_EQ(IsEngineNull(r.code, bytes), r.has_null);
        if (!r.has_null) {
            for (unsigned char b : bytes) EXPECT_EQ(b, 0xAB);
            continue;
        }
        // Only the type's own width may be written; in a record the next bytes would belong to
        // another field.
        for (size_t i = r.width; i < sizeof bytes; ++i) EXPECT_EQ(bytes[i], 0xAB);
        // Starts with a value, so that an empty result proves the Variant was cleared.
        vcl::Variant v(1);
        EngineValueToVariant(osk::SValueType{osk::scalar_desc(int8_t(r.code)), 0}, bytes, v);
        EXPECT_TRUE(v.IsEmpty());
    }
    // Code 0 is null whatever the bytes hold.
    EXPECT_TRUE(IsEngineNull(osk::st_null, bytes));
    // Ties the decimal literal of the sentinel to the exact power of two.
    double smallest = std::ldexp(1.0, -1022);
    EXPECT_TRUE(IsEngineNull(osk::st_double, &smallest));
}

TEST(FieldDataTypes, EngineValuesAsVariants) {
    osk::require_type_engine();
    // The lambda returns by value, so the Variant is copied out before the local v, to which
    // EngineValueToVariant returns a reference, goes away.
    auto convert = [](int8_t code, const void* value, int32_t dim = 0) {
        vcl::Variant v;
        return EngineValueToVariant(osk::SValueType{osk::scalar_desc(code), dim}, value, v);
    };
    // Above 32767, so a conversion through a signed 16-bit number would show up as a negative
    // value.
    const uint16_t word = 40000;
    EXPECT_EQ(convert(osk::st_uint16, &word).VarType(), vcl::varInteger);
    EXPECT_EQ(convert(osk::st_uint16, &word).AsInteger(), 40000);
    const int16_t small = -7;
    EXPECT_EQ(convert(osk::st_int16, &small).VarType(), vcl::varSmallint);
    const uint8_t byte = 200;
    EXPECT_EQ(convert(osk::st_byte, &byte).VarType(), vcl::varByte);
    const int32_t big = -123456;
    EXPECT_EQ(convert(osk::st_int32, &big).AsInteger(), -123456);
    // Four letters and two zero bytes in a field of six; the padding must not become part of the
    // text.
    const char text[6] = "Nord";
    EXPECT_EQ(convert(osk::st_char, text, 6).AsString(), "Nord");
    // A string pointer field stores the pointer, so the address of ptr is passed and not the text
    // itself.
    const char* ptr = "Sued";
    EXPECT_EQ(convert(osk::st_string_ptr, &ptr).AsString(), "Sued");
    const int64_t ticks = DateTimeToTicks(1.5);
    EXPECT_EQ(convert(osk::st_timestamp, &ticks).VarType(), vcl::varDate);
    EXPECT_EQ(convert(osk::st_timestamp, &ticks).AsDouble(), 1.5);
    EXPECT_EQ(convert(osk::st_time, &ticks).AsDouble(), 0.5);
    const int64_t wide = 5;
    // st_int64 has no Variant form. The assertion is thrown before out is assigned, so the 3 must
    // survive.
    vcl::Variant kept(3);
    EXPECT_THROW(EngineValueToVariant(osk::SValueType{osk::scalar_desc(osk::st_int64), 0}, &wide, kept),
                 vcl::EAssertionFailed);
    EXPECT_EQ(kept.AsInteger(), 3);
}

TEST(FieldDataTypes, NullMapOfARecord) {
    osk::SLayout layout{osk::SLayout::Item(osk::st_int32, 0, 0x40000, "a")};
    // The nullable flag has to be set before the type is built from the layout, as the null map is
    // consulted only for nullable types.
    layout.flags = osk::STypeRep::nullable;
    osk::require_type_engine();
    osk::SType type(nullptr, layout);
    std::vector<unsigned char> record(size_t(type->record_size()));
    osk::CStructPtr(type, record.data()).init(osk::im_null);
    vcl::Variant v(1);
    EXPECT_TRUE(EngineValueToVariant(type->field(0), record.data(), v).IsEmpty());
}

TEST(FieldDataTypes, VariantsEqual) {
    using vcl::Variant;
    EXPECT_TRUE(VariantsEqual(Variant(), Variant()));
    EXPECT_FALSE(VariantsEqual(Variant(), Variant::Null()));
    EXPECT_FALSE(VariantsEqual(Variant(), Variant(0)));
    // The same pair in both orders, since the rule for Empty is reached through a in one case and
    // through b in the other.
    EXPECT_FALSE(VariantsEqual(Variant(0), Variant()));
    EXPECT_TRUE(VariantsEqual(Variant(uint16_t(7)), Variant(7.4))); // word: as 32-bit integers
    EXPECT_TRUE(VariantsEqual(Variant(int64_t(3)), Variant(3.0)));  // int64: as doubles
    // A double has no rule of its own, so the comparison is made by the int8 on the right, as
    // 32-bit integers.
    EXPECT_TRUE(VariantsEqual(Variant(2.0), Variant(int8_t(2))));   // by the second's type
    EXPECT_FALSE(VariantsEqual(Variant(uint8_t(7)), Variant(7.4))); // byte: plain equality
    EXPECT_TRUE(VariantsEqual(Variant(std::string("a")), Variant(std::string("a"))));
}

TEST(FieldDataTypes, DisplayFormatArguments) {
    EXPECT_EQ(DisplayFormatArg(vcl::Variant(12), oft_String).AsText(), "12");
    // The field type decides the kind of argument, not the Variant: a double 12.0 becomes an
    // integer.
    EXPECT_EQ(DisplayFormatArg(vcl::Variant(12.0), oft_Smallint).VType, vcl::vtInteger);
    EXPECT_EQ(DisplayFormatArg(vcl::Variant(2.5), oft_Float).AsDouble(), 2.5);
    // Currency is scaled by 10,000, so 2.5 is held as 25000.
    EXPECT_EQ(DisplayFormatArg(vcl::Variant(2.5), oft_Currency).AsCurrency().Scaled, 25000);
    EXPECT_THROW(DisplayFormatArg(vcl::Variant(true), oft_Boolean), vcl::EAssertionFailed);
    // An ordinal outside the enum must raise as well; here there is no fallback to oft_None as in
    // the table lookups.
    EXPECT_THROW(DisplayFormatArg(vcl::Variant(1), TOLAPFieldType(40)), vcl::EAssertionFailed);
}

} // namespace
} // namespace Quorvelcube
