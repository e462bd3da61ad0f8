/*
 * Converts between calendar fields and day numbers with a time fraction. Encoding counts days from
 * year 1 and shifts them by DateDelta; decoding first splits the value into whole days and
 * milliseconds, then peels off 400, 100, 4 and 1 year cycles. DateTimeToTimeStamp does the
 * rounding for the decoders and the weekday, so they agree on which day a value just short of
 * midnight belongs to. Before day 0 the time fraction is subtracted from the day number, a rule
 * that encoding, decoding and comparison all have to share.
 */
#include "platform/sysutils/datetime.h"

#include <cmath>
#include <ctime>

#include "platform/core/exceptions.h"

namespace vcl {

namespace {
const char* const SDateEncodeError = "Invalid argument to date encode";
const char* const STimeEncodeError = "Invalid argument to time encode";
const char* const SDateRangeError = "Date value out of range";

// Days in 1, 4, 100 and 400 years: 365, 1461, 36524 and 146097.
constexpr int32_t D1 = 365;
constexpr int32_t D4 = D1 * 4 + 1;
constexpr int32_t D100 = D4 * 25 - 1;
constexpr int32_t D400 = D100 * 4 + 1;
// The serial number of 9999-12-31.
constexpr double MaxDateTime = 2958465.0;
constexpr double MinDateTime = -693593.0;
}  // namespace

bool IsLeapYear(int year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Guards the table index; a month out of range has 0 days.
    if (month < 1 || month > 12) return 0;
    return days[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

bool TryEncodeDate(int year, int month, int day, TDateTime& value) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return false;
    int32_t days = day;
    for (int m = 1; m < month; ++m) days += DaysInMonth(year, m);
    const int32_t y = year - 1;
    // Days in the full years before this one, leap days included. For 1900-01-01 that is 693595,
    // plus 1 for the day, minus DateDelta, giving 2.
    days += y * 365 + y / 4 - y / 100 + y / 400;
    value = static_cast<double>(days - DateDelta);
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime v;
    if (!TryEncodeDate(year, month, day, v)) throw EConvertError(SDateEncodeError);
    return v;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& value) {
    if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999)
        return false;
    // The largest count, 86399999, fits an int. 06:00 is 21600000 of 86400000, or 0.25.
    value = static_cast<double>(((hour * 60 + min) * 60 + sec) * 1000 + msec) / MSecsPerDay;
    return true;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
    TDateTime v;
    if (!TryEncodeTime(hour, min, sec, msec, v)) throw EConvertError(STimeEncodeError);
    return v;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec) {
    const TDateTime d = EncodeDate(year, month, day);
    const TDateTime t = EncodeTime(hour, min, sec, msec);
    return d >= 0 ? d + t : d - t;
}

TTimeStamp DateTimeToTimeStamp(TDateTime value) {
    // One day wider than the valid dates on both sides, so times on the first and last day pass;
    // DecodeDate checks the exact day. The limits also keep the cast to int32_t in range.
    if (!std::isfinite(value) || value < MinDateTime - 1 || value >= MaxDateTime + 1)
        throw EConvertError(SDateRangeError);
    double whole = std::trunc(value);
    // Rounds to the nearest millisecond, because most times have no exact binary fraction and
    // truncation could lose one.
    int64_t ms = std::llround(std::fabs(value - whole) * MSecsPerDay);
    if (ms >= MSecsPerDay) {
        // Rounded up to the next midnight, which is the next day on either
        // side of day 0.
        ms -= MSecsPerDay;
        whole += 1;
    }
    TTimeStamp ts;
    ts.Date = static_cast<int32_t>(whole) + DateDelta;
    ts.Time = static_cast<int32_t>(ms);
    return ts;
}

TDateTime TimeStampToDateTime(const TTimeStamp& ts) {
    const double d = ts.Date - DateDelta;
    const double t = static_cast<double>(ts.Time) / MSecsPerDay;
    return d >= 0 ? d + t : d - t;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
    const TTimeStamp ts = DateTimeToTimeStamp(value);
    // Checked after rounding, which can carry the last instant of 9999-12-31 into the day after.
    if (ts.Date <= 0 || ts.Date > DateDelta + static_cast<int32_t>(MaxDateTime)) throw EConvertError(SDateRangeError);
    int32_t t = ts.Date - 1;
    int32_t y = 1;
    y += (t / D400) * 400;
    t %= D400;
    int32_t i = t / D100;
    int32_t d = t % D100;
    // The last day of a 400-year cycle lies beyond four equal centuries. For 2000-12-31 the
    // division gives 4 and 0, corrected to 3 and 36524. The same step for single years below
    // handles the last day of a leap year.
    if (i == 4) {
        --i;
        d += D100;
    }
    y += i * 100;
    i = d / D4;
    d %= D4;
    y += i * 4;
    i = d / D1;
    d %= D1;
    if (i == 4) {
        --i;
        d += D1;
    }
    y += i;
    // d is now the zero-based day of the year, and the loop takes off whole months.
    int m = 1;
    while (d >= DaysInMonth(y, m)) d -= DaysInMonth(y, m++);
    year = y;
    month = m;
    day = d + 1;
}

void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec) {
    int32_t ms = DateTimeToTimeStamp(value).Time;
    hour = ms / 3600000;
    ms %= 3600000;
    min = ms / 60000;
    ms %= 60000;
    sec = ms / 1000;
    msec = ms % 1000;
}

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min, int& sec, int& msec) {
    DecodeDate(value, year, month, day);
    DecodeTime(value, hour, min, sec, msec);
}

int DayOfWeek(TDateTime value) {
    // Day 1, 0001-01-01, is a Monday and gives 2.
    return DateTimeToTimeStamp(value).Date % 7 + 1;
}

double DateTimeToTimeline(TDateTime value) {
    // Written as a negation so that a NaN is returned unchanged.
    if (!(value < 0)) return value;
    const double whole = std::trunc(value);
    // For -1.25 this is -1 + 0.25, or -0.75.
    return whole + (whole - value);
}

int CompareDateTime(TDateTime a, TDateTime b) {
    const double x = DateTimeToTimeline(a), y = DateTimeToTimeline(b);
    const bool nx = std::isnan(x), ny = std::isnan(y);
    if (nx || ny) return nx == ny ? 0 : nx ? 1 : -1;
    return x < y ? -1 : x > y ? 1 : 0;
}

TDateTime Now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    // tm counts years from 1900 and months from 0.
    return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
           EncodeTime(local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ts.tv_nsec / 1000000));
}

TDateTime Date() {
    return std::trunc(Now());
}

TDateTime Time() {
    // One clock reading serves both terms, so midnight cannot fall between them.
    const TDateTime n = Now();
    return n - std::trunc(n);
}

}  // namespace vcl
