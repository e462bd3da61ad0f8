/*
 * Checks the splitters against known dates, at the edges where a part changes, before the class
 * library's epoch, and with refused source types. Most cases go through split, which makes a
 * splitter from a modifier, asks for its result type and reads the output with the width that type
 * reports. The helper at builds the instants. Tests that look up descriptors call
 * require_type_engine first, because scalar_desc is evaluated before or outside any splitter
 * constructor. The last test runs a splitter inside a real engine cube.
 */
#include "components/cube/time_splitters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "components/cube/quorvel_datatypes.h"
#include "engine/core/data_cube.h"
#include "engine/core/engine_test_util.h"
#include "platform/core/exceptions.h"
#include "platform/sysutils/datetime.h"
#include "recordtypes/type_engine.h"

namespace Quorvelcube {
namespace {

using namespace Quorvelenums;

// The splitter's value of an instant, widened to 64 bits.
int64_t split(TDimModifier modifier, int64_t ticks) {
    std::unique_ptr<PXOLAP::Generator> s = MakeSplitter(modifier);
    const osk::SValueType result = s->result_type(osk::SValueType{osk::scalar_desc(osk::st_timestamp), 0});
    // Eight bytes hold the widest result, a tick count; narrower results fill only the front.
    unsigned char out[8] = {};
    s->generate(out, &ticks);
    // The width comes from the declared result type, so a generate that wrote a different width
    // than it declares would show up as a wrong value.
    switch (result.desc->size()) {
    case 1:
        return out[0];
    case 2: {
        uint16_t v;
        std::memcpy(&v, out, 2);
        return v;
    }
    default: {
        int64_t v;
        std::memcpy(&v, out, 8);
        return v;
    }
    }
}

int64_t at(int y, int m, int d, int hh = 0, int nn = 0, int ss = 0, int ms = 0) {
    // The date and time are added as class-library values before conversion, so the sub-second
    // part passes through floating point.
    return DateTimeToTicks(vcl::EncodeDate(y, m, d) + vcl::EncodeTime(hh, nn, ss, ms));
}

TEST(TimeSplitters, PartsOfOneInstant) {
    osk::require_type_engine();
    // The last day of a leap year, just before midnight, puts most parts at their upper end. Day
    // 31 must stay in the third ten-day period, and the week is (3 + 365) / 7 + 1 = 53.
    const int64_t t = at(2004, 12, 31, 23, 59, 59, 990);
    const struct {
        TDimModifier modifier;
        int64_t value;
        int result_type;
    } rows[] = {
        {mt_y_split, 2004, osk::st_uint16}, {mt_q_split, 4, osk::st_int8},
        {mt_m_split, 12, osk::st_int8},     {mt_t_split, 3, osk::st_int8},
        {mt_w_split, 53, osk::st_int8},     {mt_dw_split, 5, osk::st_int8},
        {mt_d_split, 31, osk::st_int8},     {mt_date_split, at(2004, 12, 31), osk::st_date},
        {mt_hour_split, 23, osk::st_byte},  {mt_min_split, 59, osk::st_byte},
        {mt_sec_split, 59, osk::st_byte},   {mt_time_split, t - at(2004, 12, 31), osk::st_time},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(int(r.modifier));
        EXPECT_EQ(split(r.modifier, t), r.value);
        // The result type must not depend on the source: a plain date source gives the same one as
        // the timestamp used in split.
        EXPECT_EQ(MakeSplitter(r.modifier)
                      ->result_type(osk::SValueType{osk::scalar_desc(osk::st_date), 0})
                      .desc->scalar_id(),
                  r.result_type);
        // Runs a clone of each row's splitter on tick 0, with room for the widest result.
        std::unique_ptr<PXOLAP::Generator> copy = MakeSplitter(r.modifier)->clone();
        int64_t probe = 0;
        unsigned char out[8] = {};
        copy->generate(out, &probe);
    }
}

TEST(TimeSplitters, WeeksDaysAndPeriods) {
    osk::require_type_engine();
    // The dates sit in pairs on both sides of a boundary: Sunday to Monday for weeks, 31 March to
    // 1 April for quarters, the 10th to the 11th for ten-day periods.
    const struct {
        int y, m, d;
        TDimModifier modifier;
        int64_t value;
    } rows[] = {
        {2004, 1, 1, mt_w_split, 1},                               // a Thursday
        {2004, 1, 1, mt_dw_split, 4}, {2004, 1, 4, mt_w_split, 1}, // Sunday
        {2004, 1, 4, mt_dw_split, 7}, {2004, 1, 5, mt_w_split, 2}, // Monday
        {2004, 1, 5, mt_dw_split, 1}, {2004, 3, 31, mt_q_split, 1}, {2004, 4, 1, mt_q_split, 2},
        {2004, 1, 10, mt_t_split, 1}, {2004, 1, 11, mt_t_split, 2}, {2004, 1, 30, mt_t_split, 3},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.y << "-" << r.m << "-" << r.d << " " << int(r.modifier));
        EXPECT_EQ(split(r.modifier, at(r.y, r.m, r.d)), r.value);
    }
    // A shifted fiscal year and weeks starting on another day.
    QuarterSplitter fiscal(3);
    unsigned char out = 0;
    const int64_t january = at(2004, 1, 15);
    // A single byte is enough for out because the quarter is an int8. January with shift 3 gives
    // (1 + 3 - 1) % 12 = 3, then 3 / 3 + 1 = 2.
    fiscal.generate(&out, &january);
    EXPECT_EQ(out, 2);
    DayOfWeekSplitter from_tuesday(1);
    const int64_t tuesday = at(2004, 1, 6), monday = at(2004, 1, 5);
    from_tuesday.generate(&out, &tuesday);
    EXPECT_EQ(out, 1);
    // With weeks starting on Tuesday, Monday becomes the last day: (2 + 5 - 1) % 7 + 1 = 7.
    from_tuesday.generate(&out, &monday);
    EXPECT_EQ(out, 7);
    EXPECT_EQ(from_tuesday.clone()
                  ->result_type(osk::SValueType{osk::scalar_desc(osk::st_date), 0})
                  .desc->scalar_id(),
              osk::st_int8);
}

// An instant before 1899-12-30 with a time of day falls on its own day.
TEST(TimeSplitters, InstantsBeforeTheClassLibraryEpoch) {
    osk::require_type_engine();
    // The time of day is added in ticks after the conversion, so the instant does not depend on
    // how the class library combines a negative date with a fraction.
    const int64_t t = at(1850, 6, 15) + 12 * 3600 * TicksPerSecond;
    EXPECT_EQ(split(mt_d_split, t), 15);
    EXPECT_EQ(split(mt_hour_split, t), 12);
    EXPECT_EQ(split(mt_date_split, t), at(1850, 6, 15));
    const int64_t early = at(1500, 3, 1) + 6 * 3600 * TicksPerSecond; // negative ticks
    // Makes sure the premise holds. With negative ticks, a division rounding toward zero would
    // land on 2 March instead of 1 March, so the day must be rounded down.
    ASSERT_LT(early, 0);
    EXPECT_EQ(split(mt_y_split, early), 1500);
    EXPECT_EQ(split(mt_d_split, early), 1);
    EXPECT_EQ(split(mt_hour_split, early), 6);
}

TEST(TimeSplitters, SourceTypes) {
    osk::require_type_engine();
    const osk::SValueType date{osk::scalar_desc(osk::st_date), 0};
    const osk::SValueType time{osk::scalar_desc(osk::st_time), 0};
    const osk::SValueType number{osk::scalar_desc(osk::st_int32), 0};
    EXPECT_NO_THROW(MakeSplitter(mt_hour_split)->result_type(date));
    EXPECT_NO_THROW(MakeSplitter(mt_sec_split)->result_type(time));
    const int64_t midnight = at(2004, 5, 6);
    // Midnight is the lower end of all three time parts, which count from 0, whereas months, days
    // and weeks count from 1.
    for (TDimModifier m : {mt_hour_split, mt_min_split, mt_sec_split}) EXPECT_EQ(split(m, midnight), 0);
    // A bare count of ticks since midnight, 15:07, as a time value without a date would hold.
    const int64_t three_pm = 15 * 3600 * TicksPerSecond + 7 * 60 * TicksPerSecond;
    EXPECT_EQ(split(mt_hour_split, three_pm), 15);
    EXPECT_EQ(split(mt_min_split, three_pm), 7);

    // One refusal for each of the three base classes, since each has its own text while the error
    // code is shared.
    const struct {
        TDimModifier modifier;
        osk::SValueType source;
        const char* text;
    } refused[] = {
        {mt_y_split, time,
         "TimestampSplitter splitter can only process source dimensions of types Date and DateTime"},
        {mt_date_split, time, "Date splitter can only process source dimensions of types Date and DateTime"},
        {mt_hour_split, number, "Time splitter can only process source dimensions of DateTime type."},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(int(r.modifier));
        // The exception comes from result_type; making the splitter succeeds for every row here.
        auto [code, text] =
            PXOLAP::testing::engine_error([&] { MakeSplitter(r.modifier)->result_type(r.source); });
        EXPECT_EQ(code, 0x20003u);
        EXPECT_EQ(text, r.text);
    }
    EXPECT_THROW(MakeSplitter(mt_none), vcl::EAssertionFailed);
    // A value outside the handled modifiers reaches the same default branch as mt_none.
    EXPECT_THROW(MakeSplitter(TDimModifier(13)), vcl::EAssertionFailed);
}

// The engine derives a whole dimension through a splitter.
TEST(TimeSplitters, VirtualDimensionOfAnEngineCube) {
    using PXOLAP::testing::Row;
    const osk::SType type = PXOLAP::testing::make_type({osk::SLayout::Item(osk::st_timestamp, 0, 0, "Day"),
                                                        osk::SLayout::Item(osk::st_double, 0, 0, "Amount")});
    PXOLAP::Dataset dataset(type);
    // Four facts fall in only two years, so the derived dimension must merge equal years into two
    // values.
    for (int64_t t : {at(2003, 7, 1), at(2004, 2, 1), at(2004, 9, 9), at(2003, 1, 1)})
        dataset.insert(Row(type).set("Day", t).set("Amount", 1.0).ptr());
    const auto facts = PXOLAP::testing::names({"Amount"});
    vorn::PTDirectSmartPtr<PXOLAP::DataCube> cube(new PXOLAP::DataCube(dataset, facts.data(), nullptr, true));
    // Source dimension 0 is Day. The splitter is handed over as a unique_ptr, so the cube owns it
    // from here on.
    const int32_t d = cube->add_virtual_dimension("Year", 0, MakeSplitter(mt_y_split));
    ASSERT_EQ(cube->value_counts[size_t(d)], 2);
    uint16_t first;
    // Dimension values are raw bytes in the splitter's result type, here a two-byte year.
    std::memcpy(&first, cube->dim_data(uint32_t(d))->value(0), 2);
    EXPECT_EQ(first, 2003);
}

} // namespace
} // namespace Quorvelcube
