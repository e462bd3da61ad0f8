/*
 * Turns a period kind and a base date into a date range and a title text. The constructor strips
 * the kind and runs calculate, which finds the first and last day by kind and then moves the upper
 * bound one day on; getTitle works from the stored kind and bounds alone.
 */
#include "builder/rules/date_period.h"

#include <cmath>

#include "builder/rules/retcode.h"
#include "platform/core/exceptions.h"
#include "platform/sysutils/datetext.h"
#include "platform/sysutils/datetime.h"

namespace {

std::string strip(const std::string& text) {
    const char* const blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    // Text made only of blanks ends here, since substr would throw if its start were npos.
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The first day of the month after `month` of `year`, minus one day.
vcl::TDateTime last_day_of(int year, int month) {
    return month == 12 ? vcl::EncodeDate(year + 1, 1, 1) - 1 : vcl::EncodeDate(year, month + 1, 1) - 1;
}

} // namespace

DatePeriod::DatePeriod(const std::string& periodKind, vcl::TDateTime base) : kind(strip(periodKind)) {
    calculate(base);
}

void DatePeriod::calculate(vcl::TDateTime base) {
    int year = 0, month = 0, day = 0;
    vcl::DecodeDate(base, year, month, day);
    if (kind == "day") {
        // The time of day of the base is kept, so a base at 10:00 runs to 10:00 the next day.
        from = base;
        to = base;
    } else if (kind == "week") {
        // DayOfWeek counts from Sunday as 1: Monday 2004-03-15 gives w = 2, so from is the 14th
        // and to the 20th, before the day added below.
        const int w = vcl::DayOfWeek(base);
        const double n = std::trunc(base);
        from = n - w + 1;
        to = n + 7 - w;
    } else if (kind == "year") {
        from = vcl::EncodeDate(year, 1, 1);
        to = vcl::EncodeDate(year, 12, 31);
    } else if (kind == "quarter") {
        // Integer division finds the quarter's first month: 11 gives 10 / 3 * 3 + 1 = 10.
        const int first = (month - 1) / 3 * 3 + 1;
        from = vcl::EncodeDate(year, first, 1);
        to = last_day_of(year, first + 2);
    } else if (kind == "month") {
        from = vcl::EncodeDate(year, month, 1);
        to = last_day_of(year, month);
    } else {
        RetCode = RetCodeDatePeriod;
        throw vcl::Exception("Unknown Date period");
    }
    // Each branch above leaves the last day itself in to; this makes the bound exclusive.
    to += 1.0;
}

std::string DatePeriod::getTitle() const {
    if (kind == "day") return "d_" + vcl::DateToStr(from);
    if (kind == "month") return "m_" + vcl::FormatDateTime("mm-yyyy", from);
    if (kind == "year") return "y_" + vcl::FormatDateTime("yyyy", from);
    if (kind == "quarter") {
        const int quarter = (std::stoi(vcl::FormatDateTime("mm", from)) - 1) / 3 + 1;
        return "q_" + std::to_string(quarter) + "-" + vcl::FormatDateTime("yyyy", from);
    }
    if (kind == "week") return vcl::DateToStr(from) + "_" + vcl::DateToStr(to);
    return std::string();
}
