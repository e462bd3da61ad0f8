// Date and time texts under the format settings.
//
// FormatDateTime tokens (any case): c (the short date format, then a blank and
// the long time format unless the time is midnight), d dd ddd dddd (day,
// two-digit day, short and long day name), ddddd dddddd (short and long date
// format), m mm mmm mmmm (month, two digits, short and long name), yy yyyy
// (y and yy give two digits, three or more four), h hh, n nn, s ss, z zzz
// (milliseconds), t tt (short and long time format), am/pm and a/p (12-hour
// clock, written in the case of the token), ampm (12-hour clock with the
// settings' AM and PM strings), / (date separator), : (time separator), text
// in quotes literally; anything else as it is. m or mm after an h or hh token
// (with only separators, blanks or literals between) is the minute.
//
// StrToDate reads two or three numbers separated by the date separator in the
// order of the short date format (with two, the year is the current one);
// StrToTime reads h:n[:s[.zzz]] with an optional AM/PM (the settings' strings,
// or AM/PM/A/P). StrToDateTime reads a date with an optional time after
// blanks, or a time alone. Failures raise EConvertError "'%s' is not a valid
// date", "... time", "... date and time".
#pragma once

#include <string>

#include "platform/core/types.h"

namespace vcl {

// A two-digit year yy is read as 20yy below the pivot and 19yy from it on:
// 00-49 give 2000-2049, 50-99 give 1950-1999.
inline constexpr int TwoDigitYearPivot = 50;

std::string FormatDateTime(const std::string& format, TDateTime value);
std::string DateTimeToStr(TDateTime value);
std::string DateToStr(TDateTime value);
std::string TimeToStr(TDateTime value);

bool TryStrToDate(const std::string& text, TDateTime& value);
bool TryStrToTime(const std::string& text, TDateTime& value);
bool TryStrToDateTime(const std::string& text, TDateTime& value);
TDateTime StrToDate(const std::string& text);
TDateTime StrToTime(const std::string& text);
TDateTime StrToDateTime(const std::string& text);

}  // namespace vcl
