// The calendar period of a kind ("day", "week", "month", "quarter", "year")
// around a base date: `from` is its first instant and `to` the first instant
// after it (exclusive). Weeks run from Sunday to Saturday.
#pragma once

#include <string>

#include "platform/core/types.h"

class DatePeriod {
public:
    // `kind` is stripped of blanks, tabs, CR and LF and compared exactly.
    // An unknown kind sets RetCode to 300 and raises vcl::Exception
    // "Unknown Date period"; dates outside the calendar raise EConvertError.
    DatePeriod(const std::string& kind, vcl::TDateTime base);

    // "d_<date>", "m_mm-yyyy", "y_yyyy", "q_<n>-yyyy" or "<from>_<to>" for a
    // week (to being the Sunday after it); dates in the short date format.
    std::string getTitle() const;

    vcl::TDateTime from = 0;
    vcl::TDateTime to = 0;
    std::string kind;

private:
    void calculate(vcl::TDateTime base);
};
