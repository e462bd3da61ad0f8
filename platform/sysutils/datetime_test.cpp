/*
 * Tests the date arithmetic and the date texts together, since the text functions rest on the
 * encoders and decoders. The calendar is compared day by day with std::chrono, which serves as an
 * independent reference. Further cases cover times before day 0, rounding at midnight, ordering,
 * and tables of formats and input texts. Tests that alter the shared format settings do so after
 * the cases that expect the initial ones.
 */
#include "platform/sysutils/datetime.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/core/exceptions.h"
#include "platform/sysutils/datetext.h"
#include "platform/sysutils/formatsettings.h"

using namespace vcl;
namespace chr = std::chrono;

TEST(DateTimeTest, EveryDayFromYear1To9999) {
    // Day 0 of the serial numbers, so adding n days gives the date chrono expects for serial n.
    const chr::sys_days epoch = chr::year{1899} / 12 / 30;
    const int first = static_cast<int>(EncodeDate(1, 1, 1));
    const int last = static_cast<int>(EncodeDate(9999, 12, 31));
    EXPECT_EQ(first, -693593);
    EXPECT_EQ(last, 2958465);
    int failures = 0;
    // Stops after five mismatches; one wrong constant could otherwise report millions of days.
    for (int n = first; n <= last && failures < 5; ++n) {
        const chr::sys_days day = epoch + chr::days{n};
        const chr::year_month_day ymd{day};
        int y, m, d;
        DecodeDate(n, y, m, d);
        // Checks decoding, encoding back and the weekday for the same serial. c_encoding counts
        // from 0 for Sunday and DayOfWeek from 1, hence the + 1.
        const bool ok = y == static_cast<int>(ymd.year()) && m == static_cast<int>(static_cast<unsigned>(ymd.month())) &&
                        d == static_cast<int>(static_cast<unsigned>(ymd.day())) && EncodeDate(y, m, d) == n &&
                        DayOfWeek(n) == static_cast<int>(chr::weekday{day}.c_encoding()) + 1;
        if (!ok) {
            ++failures;
            ADD_FAILURE() << "serial " << n << " decoded as " << y << "-" << m << "-" << d;
        }
    }
    EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
    EXPECT_THROW(EncodeDate(10000, 1, 1), EConvertError);
    int y, m, d;
    // Serial 2958466 would be the first day of year 10000.
    EXPECT_THROW(DecodeDate(last + 1, y, m, d), EConvertError);
}

TEST(DateTimeTest, TimesAndNegativeSerials) {
    EXPECT_EQ(EncodeTime(6, 0, 0, 0), 0.25);
    int h, n, s, ms;
    DecodeTime(EncodeTime(23, 59, 59, 999), h, n, s, ms);
    // Packs the fields into one number so that a single comparison covers all four.
    EXPECT_EQ(h * 10000000 + n * 100000 + s * 1000 + ms, 235959999);
    // -1.25 is 1899-12-29 06:00: the fraction counts forwards from midnight.
    EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
    int y, m, d;
    DecodeDateTime(-1.25, y, m, d, h, n, s, ms);
    EXPECT_EQ(y * 10000 + m * 100 + d, 18991229);
    EXPECT_EQ(h, 6);
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
    // 0.9999999999 rounds to the next midnight, on either side of day 0.
    DecodeDateTime(1.99999999999, y, m, d, h, n, s, ms);
    // Day 1 is 1899-12-31, so its rounded-up midnight belongs to 1900-01-01.
    EXPECT_EQ(y * 10000 + m * 100 + d, 19000101);
    EXPECT_EQ(h, 0);
    DecodeDateTime(-1.99999999999, y, m, d, h, n, s, ms);
    // The value lies at the end of 1899-12-29, and the carry from -1 leads to day 0.
    EXPECT_EQ(y * 10000 + m * 100 + d, 18991230);
    EXPECT_EQ(h, 0);
}

// Later instants compare greater, whatever the numbers of their values.
TEST(DateTimeTest, CompareInTimeOrder) {
    // Listed from earliest to latest, so the index gives the expected order. Plain number order
    // would fail: 06:00 on 1899-12-29 is -1.25, less than the -1 of the midnight before it.
    const TDateTime instants[] = {
        EncodeDateTime(1850, 6, 15, 12, 0, 0, 0), EncodeDateTime(1899, 12, 28, 18, 0, 0, 0),
        EncodeDate(1899, 12, 29),                 EncodeDateTime(1899, 12, 29, 6, 0, 0, 0),
        EncodeDateTime(1899, 12, 29, 23, 59, 59, 999),
        EncodeDate(1899, 12, 30),                 EncodeDateTime(1899, 12, 30, 6, 0, 0, 0),
        EncodeDate(1900, 1, 1),
    };
    for (size_t i = 0; i < std::size(instants); ++i)
        for (size_t j = 0; j < std::size(instants); ++j) {
            SCOPED_TRACE(std::to_string(instants[i]) + " vs " + std::to_string(instants[j]));
            // Yields -1, 0 or 1 from the two indexes; running over all pairs also checks both
            // directions and equality.
            EXPECT_EQ(CompareDateTime(instants[i], instants[j]), (i > j) - (i < j));
        }
    EXPECT_EQ(DateTimeToTimeline(-1.25), -0.75);
    EXPECT_EQ(DateTimeToTimeline(2.5), 2.5);
    // 1899-12-30 06:00 written with a minus sign is still that instant.
    EXPECT_EQ(CompareDateTime(-0.25, 0.25), 0);
}

TEST(DateTimeTest, FormatDateTime) {
    // An afternoon hour and one-digit fields make zero padding and the 12-hour clock visible in
    // the results.
    const TDateTime t = EncodeDateTime(2024, 3, 5, 14, 7, 9, 45);
    struct Case {
        const char* format;
        const char* expected;
    };
    // The cases pair look-alike tokens: mm is a minute after an hour and a month elsewhere, and
    // quoted letters are copied rather than expanded.
    const Case cases[] = {
        {"yyyy-mm-dd hh:nn:ss.zzz", "2024-03-05 14:07:09.045"},
        {"d/m/yy", "5-3-24"},
        {"dd mmm yyyy", "05 Mar 2024"},
        {"dddd, mmmm d", "Tuesday, March 5"},
        {"ddd", "Tue"},
        {"h:mm am/pm", "2:07 pm"},
        {"hh:mm AM/PM", "02:07 PM"},
        {"h a/p", "2 p"},
        {"h ampm", "2 PM"},
        {"c", "2024-03-05 14:07:09"},
        {"ddddd", "2024-03-05"},
        {"dddddd", "Tuesday, 5 March 2024"},
        {"t|tt", "14:07|14:07:09"},
        {"'yyyy' yyyy", "yyyy 2024"},
        {"\"at\" hh", "at 14"},
        {"hh:mm|mm", "14:07|03"},
        {"yyyymmdd", "20240305"},
        {"z", "45"},
        {"YYYY-MM-DD", "2024-03-05"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatDateTime(c.format, t), c.expected) << c.format;
    // At midnight the "c" format leaves out the time.
    EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 3, 5)), "2024-03-05");
    // Hour 0 has to appear as 12 on the 12-hour clock.
    EXPECT_EQ(FormatDateTime("h am/pm", EncodeDate(2024, 3, 5)), "12 am");
    TFormatSettingsGuard guard;
    FormatSettings().DateSeparator = '/';
    FormatSettings().ShortDateFormat = "dd/mm/yyyy";
    // The slashes in the format are replaced by DateSeparator, which is why both settings are
    // changed.
    EXPECT_EQ(DateToStr(t), "05/03/2024");
    EXPECT_EQ(TimeToStr(t), "14:07:09");
}

TEST(DateTimeTest, StrToDateTime) {
    struct Case {
        const char* text;
        bool ok;
        TDateTime value;
    };
    // The years "24", "49", "50" and "0049" probe the two-digit pivot and the digit count. In
    // "2024-03-0514:07" the day is read as 514 and refused, and "14:07" is no date, so it is read
    // as a time on day 0.
    const Case cases[] = {
        {"2024-03-05", true, EncodeDate(2024, 3, 5)},
        {" 2024-3-5 ", true, EncodeDate(2024, 3, 5)},
        {"2024-03-05 14:07", true, EncodeDateTime(2024, 3, 5, 14, 7, 0, 0)},
        {"2024-03-05 14:07:09.5", true, EncodeDateTime(2024, 3, 5, 14, 7, 9, 500)},
        {"2024-03-05 2:07 PM", true, EncodeDateTime(2024, 3, 5, 14, 7, 0, 0)},
        {"2024-03-05 12:00 am", true, EncodeDate(2024, 3, 5)},
        {"24-03-05", true, EncodeDate(2024, 3, 5)},
        {"49-1-1", true, EncodeDate(2049, 1, 1)},
        {"50-1-1", true, EncodeDate(1950, 1, 1)},
        {"0049-1-1", true, EncodeDate(49, 1, 1)},
        {"14:07", true, EncodeTime(14, 7, 0, 0)},
        {"2024-02-30", false, 0},
        {"2024-03-05x", false, 0},
        {"2024-03-0514:07", false, 0},
        {"2024-03-05 25:00", false, 0},
        {"13:00 PM", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        // Holds a value that none of the accepted cases expects, so a call that returned true
        // without storing a result would be noticed.
        TDateTime v = -1;
        EXPECT_EQ(TryStrToDateTime(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
    try {
        StrToDateTime("x");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'x' is not a valid date and time");
    }
    // The strict functions have no fallback: a time is no date, and a date lacks the time
    // separator after its first number.
    EXPECT_THROW(StrToDate("14:07"), EConvertError);
    EXPECT_THROW(StrToTime("2024-03-05"), EConvertError);

    TFormatSettingsGuard guard;
    // Day first with dots: the numbers 05, 03 and 2024 are assigned as day, month and year.
    FormatSettings().ShortDateFormat = "dd.mm.yyyy";
    FormatSettings().DateSeparator = '.';
    EXPECT_EQ(StrToDate("05.03.2024"), EncodeDate(2024, 3, 5));
    int y, m, d;
    DecodeDate(StrToDate("5.3"), y, m, d);  // the current year
    // The year comes from the clock, so only month and day are compared: 3 * 100 + 5.
    EXPECT_EQ(m * 100 + d, 305);
    FormatSettings().ShortDateFormat = "m/d/yyyy";
    FormatSettings().DateSeparator = '/';
    // With the month first the same date is written 3/5, and 24 lies below the pivot, giving 2024.
    EXPECT_EQ(StrToDate("3/5/24"), EncodeDate(2024, 3, 5));
}
