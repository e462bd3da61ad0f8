// Dates and times as TDateTime: days since 1899-12-30 (a negative value counts
// days backwards while its fraction still counts forwards from midnight:
// -1.25 is 1899-12-29 06:00). Valid dates run from 0001-01-01 to 9999-12-31.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/types.h"

namespace vcl {

inline constexpr int32_t DateDelta = 693594;  // days from 0001-01-01 (as day 1) to 1899-12-30
inline constexpr int32_t MSecsPerDay = 86400000;

struct TTimeStamp {
    int32_t Time;  // milliseconds since midnight
    int32_t Date;  // days since 0001-01-01, that day being 1
};

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// EConvertError "Invalid argument to date encode" / "... time encode".
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec);
bool TryEncodeDate(int year, int month, int day, TDateTime& value);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& value);
// Out-of-range values (before year 1 or after 9999) raise EConvertError.
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec);
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min, int& sec, int& msec);
TTimeStamp DateTimeToTimeStamp(TDateTime value);
TDateTime TimeStampToDateTime(const TTimeStamp& ts);
// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime value);

// The instant of a value on one straight scale of days from 1899-12-30 00:00,
// on which later instants are greater: -1.25 (1899-12-29 06:00) is -0.75.
// Values are compared and ordered by it, never by their own number.
double DateTimeToTimeline(TDateTime value);
// -1, 0 or 1 as a is before, at or after b (a NaN after every date, as in
// the variant comparison).
int CompareDateTime(TDateTime a, TDateTime b);

// The local clock.
TDateTime Now();
TDateTime Date();
TDateTime Time();

}  // namespace vcl
