/*
 * Exercises the date and time scalar types through their text, comparison, assignment and fill
 * operations. The text tests mostly go through parsed, which presets a value, runs from_string on
 * it and hands it back, so one call checks both the characters consumed and the ticks stored.
 * Tables of cases then pin down the limits of the 64-bit tick range and the days before 1601.
 * Expected values are built from day numbers times T plus a time of day, so they can be checked by
 * hand.
 */
#include "recordtypes/datetime_type.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "recordtypes/osk_error.h"
#include "recordtypes/test_values.h"

namespace osk {
namespace {

using testing::make;
using testing::values;

constexpr int32_t unbounded = 0x7FFFFFFF;
constexpr int64_t T = ticks_per_day;
constexpr int64_t hour = 3600 * ticks_per_second;

// The value starts as -1, so a text that from_string refuses shows up as an untouched -1. The
// passed length has no effect here, because from_string stops at the terminating zero or after 31
// characters.
values parsed(int8_t id, const char* text, int32_t expected_consumed) {
    auto v = make<int64_t>(id, {-1});
    EXPECT_EQ(v.d().from_string(v.data(), 1, text, unbounded), expected_consumed) << text;
    return v;
}

TEST(DateTime, TimestampRoundTrip) {
    const char* text = "2004-01-15-10.20.30.123456";
    auto v = parsed(st_timestamp, text, 26);
    // Day 147207 gives 3255983308800000000 ticks, and 37230.123456 seconds add 9530911604736.
    EXPECT_EQ(v.at<int64_t>(0), 3255992839711604736LL);
    EXPECT_EQ(v.at<int64_t>(0) / T, 147207);
    EXPECT_EQ(v.d().to_string(v.data(), 1), text);
    std::ostringstream out;
    v.d().print(out, v.data(), 1);
    EXPECT_EQ(out.str(), text);
}

TEST(DateTime, TextForms) {
    EXPECT_EQ(parsed(st_timestamp, "2004-01-15", 10).at<int64_t>(0), 147207 * T);
    // Only '-' joins a time to a date, so the scan ends at the blank and the value is midnight of
    // that day.
    EXPECT_EQ(parsed(st_timestamp, "2004-01-15 10.20.30", 10).at<int64_t>(0), 147207 * T);
    EXPECT_EQ(parsed(st_time, "10.20.30", 8).at<int64_t>(0), (10 * 3600 + 20 * 60 + 30) * ticks_per_second);
    // The fraction digits are read as a plain number of microseconds, so ".5" adds 5 * 256 ticks
    // and not half a second.
    EXPECT_EQ(parsed(st_time, "10.20.30.5", 10).at<int64_t>(0),
              (10 * 3600 + 20 * 60 + 30) * ticks_per_second + 5 * ticks_per_microsecond);
    // The day is only an offset from the start of the month: February 2004 has 29 days, so day 30
    // lands on March 1.
    EXPECT_EQ(parsed(st_date, "2004-02-30", 10).at<int64_t>(0),
              parsed(st_date, "2004-03-01", 10).at<int64_t>(0));
    // Hours are not reduced to one day, so a time can hold more than ticks_per_day.
    EXPECT_EQ(parsed(st_time, "25.00.00.000000", 15).at<int64_t>(0), 25 * hour);
    // no date, no time, and a month that does not exist leave the value alone
    EXPECT_EQ(parsed(st_date, "10.20.30", 0).at<int64_t>(0), -1);
    EXPECT_EQ(parsed(st_time, "x", 0).at<int64_t>(0), -1);
    EXPECT_EQ(parsed(st_date, "2004-13-01", 0).at<int64_t>(0), -1);

    const struct {
        int8_t id;
        int64_t value;
        const char* text;
    } printed[] = {
        {st_date, 147207 * T, "2004-01-15"},
        {st_timestamp, 147207 * T, "2004-01-15-00.00.00.000000"},
        {st_time, 10 * hour + 256, "10.00.00.000001"},
        {st_timestamp, 0x7FFFFFFFFFFFFFFF, "2742-09-15-23.10.18.963967"},
    };
    for (const auto& p : printed) {
        auto v = make<int64_t>(p.id, {p.value});
        EXPECT_EQ(v.d().to_string(v.data(), 1), p.text);
    }
    auto bounded = make<int64_t>(st_date, {0});
    EXPECT_EQ(bounded.d().from_string(bounded.data(), 1, "2004-01-15", 7), 0); // "2004-01" is no date
}

// The value range ends where the 64-bit tick count does, on both sides; a
// text beyond it, or with a signed field, is refused like a month 13.
TEST(DateTime, TextsOutsideTheRangeOrWithSignedFieldsAreRefused) {
    // The lowest value is written as -max - 1 because its magnitude does not fit a signed 64-bit
    // literal. The marker for a refused text must equal the value that parsed presets.
    constexpr int64_t max = 0x7FFFFFFFFFFFFFFF, min = -max - 1, unchanged = -1;
    // The highest value lies within day 416999 and the lowest within day -417000, so midnight of
    // 0459-04-17 is already out of range while a later time on that day fits. Text carries whole
    // microseconds of 256 ticks, hence max - 0xFF. In "2742-09-14-99.00.00" the 99 hours carry the
    // value four days on, past the end. A sign matters only where a field is being read: in the
    // last row the scan stops at the blank before it, and the date alone is accepted.
    const struct {
        int8_t id;
        const char* text;
        int32_t consumed;
        int64_t value;
    } cases[] = {
        {st_date, "2742-09-15", 10, 416999 * T},
        {st_timestamp, "2742-09-15-23.10.18.963967", 26, max - 0xFF},
        {st_date, "2742-09-16", 0, unchanged},
        {st_timestamp, "2742-09-15-23.10.18.963968", 0, unchanged},
        {st_timestamp, "2742-09-14-99.00.00", 0, unchanged},
        {st_date, "9999-12-31", 0, unchanged},
        {st_timestamp, "9999-12-31-23.59.59.999999", 0, unchanged},
        {st_date, "0459-04-18", 10, -416999 * T},
        {st_timestamp, "0459-04-17-00.49.41.036032", 26, min},
        {st_date, "0459-04-17", 0, unchanged},
        {st_timestamp, "0459-04-17-00.49.41.036031", 0, unchanged},
        {st_date, "0000-01-01", 0, unchanged},
        {st_time, "0.-1.0", 0, unchanged},
        {st_timestamp, "2004-01-15-0.-1.0", 0, unchanged},
        {st_timestamp, "2004-01-15--1.00.00", 0, unchanged},
        {st_time, "10.20.30.-5", 0, unchanged},
        {st_time, "+5", 0, unchanged},
        {st_time, "+5.00.00", 0, unchanged},
        {st_date, "2004-+1-15", 0, unchanged},
        {st_date, "-2004-01-15", 0, unchanged},
        {st_time, "99999999999999999999.00.00", 0, unchanged},
        {st_date, "99999999999999999999-01-01", 0, unchanged},
        {st_time, "99.99.99.99999999999999999", 15,
         (99 * 3600 + 99 * 60 + 99) * ticks_per_second + 999999 * 256},
        {st_time, " 1. 2. 3", 8, 3723 * ticks_per_second},
        {st_timestamp, "2004-01-15 +10.20.30", 10, 147207 * T},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parsed(c.id, c.text, c.consumed).at<int64_t>(0), c.value);
    }
}

// Every value prints a text that reads back to it (to the microsecond),
// days before 1601 too.
TEST(DateTime, ValuesAtBothEndsPrintAndReadBack) {
    // Printing rounds down to the microsecond, so back may be lower than value: -1 is the last
    // tick of day -1, prints as .999999 and reads back as -256. The rows at -146097 * T lie one
    // 400-year cycle before day 0, where 60 days after 1200-12-31 is March 1, as 1201 is no leap
    // year.
    const struct {
        int8_t id;
        int64_t value;
        const char* text;
        int64_t back;
    } cases[] = {
        {st_timestamp, 0x7FFFFFFFFFFFFFFF, "2742-09-15-23.10.18.963967", 0x7FFFFFFFFFFFFF00},
        {st_timestamp, -0x7FFFFFFFFFFFFFFF - 1, "0459-04-17-00.49.41.036032", -0x7FFFFFFFFFFFFFFF - 1},
        {st_date, -416999 * T, "0459-04-18", -416999 * T},
        {st_date, 0, "1600-12-31", 0},
        {st_timestamp, -1, "1600-12-30-23.59.59.999999", -256},
        {st_timestamp, -146097 * T + hour, "1200-12-31-01.00.00.000000", -146097 * T + hour},
        {st_date, -146097 * T + 60 * T, "1201-03-01", -146097 * T + 60 * T},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto v = make<int64_t>(c.id, {c.value});
        EXPECT_EQ(v.d().to_string(v.data(), 1), c.text);
        EXPECT_EQ(parsed(c.id, c.text, int32_t(std::strlen(c.text))).at<int64_t>(0), c.back);
    }
}

TEST(DateTime, MixedComparisonsAndAssignments) {
    const int64_t day = 147207 * T;
    // The timestamp shares its day with the date but is one hour later than the time, so each
    // mixed comparison shows which part was used.
    auto ts = make<int64_t>(st_timestamp, {day + 23 * hour});
    auto date = make<int64_t>(st_date, {day});
    auto time = make<int64_t>(st_time, {22 * hour});
    const auto cmp = [](const values& a, const values& b) {
        return a.d().compare(b.d(), a.data(), a.count, b.data(), b.count, 0);
    };
    EXPECT_EQ(cmp(ts, date), 0);
    EXPECT_EQ(cmp(ts, time), 1);
    EXPECT_EQ(cmp(date, ts), 0);
    EXPECT_EQ(cmp(time, ts), -1);
    EXPECT_EQ(cmp(date, time), 1); // a date side compares days: day 147207 against day 0
    EXPECT_EQ(cmp(time, date), 1); // a time side compares times: 22:00 against 00:00
    // Two timestamps compare in full, so a single tick, too small to print, still decides the
    // order.
    EXPECT_EQ(cmp(ts, make<int64_t>(st_timestamp, {day + 23 * hour + 1})), -1);

    auto to_date = make<int64_t>(st_date, {0});
    auto to_time = make<int64_t>(st_time, {0});
    auto source = make<int64_t>(st_timestamp, {day + 10 * hour + 20 * 60 * ticks_per_second});
    to_date.d().assign(source.d(), to_date.data(), 1, source.data(), 1);
    to_time.d().assign(source.d(), to_time.data(), 1, source.data(), 1);
    EXPECT_EQ(to_date.d().to_string(to_date.data(), 1), "2004-01-15");
    EXPECT_EQ(to_time.d().to_string(to_time.data(), 1), "10.20.00.000000");

    auto i32 = make<int32_t>(st_int32, {1});
    try {
        cmp(date, i32);
        FAIL();
    } catch (const incompatible_error& e) {
        EXPECT_STREQ(e.what(), "Types <date> and <int32 > are not compatible");
    }
    EXPECT_THROW(to_date.d().assign(i32.d(), to_date.data(), 1, i32.data(), 1), incompatible_error);
    auto two = make<int64_t>(st_date, {0, 0});
    // Differing counts raise the same error as foreign types, even between two dates.
    EXPECT_THROW(cmp(two, date), incompatible_error);
}

TEST(DateTime, FillAndRead) {
    auto v = make<int64_t>(st_timestamp, {5, 5});
    EXPECT_EQ(v.d().fill(v.data(), 2, im_max), v.data());
    EXPECT_EQ(v.at<int64_t>(1), 0x7FFFFFFFFFFFFFFF);
    // The minimum fill is 0, not the lowest tick count, although values before day 0 are negative.
    v.d().fill(v.data(), 2, im_min);
    EXPECT_EQ(v.at<int64_t>(1), 0);
    // A mode without a fill value is reported by a null pointer, and the elements stay as they
    // were.
    EXPECT_EQ(v.d().fill(v.data(), 2, im_default), nullptr);

    // Reading has no stream form: it fails instead of storing a value that was never read.
    std::istringstream in("2004-01-15");
    try {
        v.d().read(in, v.data(), 1);
        FAIL();
    } catch (const osk_error& e) {
        EXPECT_EQ(e.code(), 0x406);
        EXPECT_STREQ(e.what(), "Reading from input stream is not supported for fields of type <timestamp>");
    }
}

} // namespace
} // namespace osk
