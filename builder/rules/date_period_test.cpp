/*
 * Checks the bounds and titles of DatePeriod for the five kinds, and the failure for kinds it does
 * not know. The first test walks a table of base dates with expected results; the second expects
 * both the exception and the global RetCode.
 */
#include "builder/rules/date_period.h"

#include <gtest/gtest.h>

#include "builder/rules/retcode.h"
#include "platform/core/exceptions.h"
#include "platform/sysutils/datetext.h"
#include "platform/sysutils/datetime.h"

using vcl::EncodeDate;
using vcl::EncodeTime;

namespace {

TEST(DatePeriod, BoundsAndTitleOfEachKind) {
    struct Case {
        const char* kind;
        vcl::TDateTime base;
        vcl::TDateTime from, to;
        const char* title;
    };
    // The bases sit on edges: Sunday, Monday at 18:00 and Saturday must share one week, December
    // must roll into the next year, and February 2004 has 29 days. The titles expect a short date
    // format of year-month-day.
    const Case cases[] = {
        {"day", EncodeDate(2004, 3, 15) + EncodeTime(10, 0, 0, 0),
         EncodeDate(2004, 3, 15) + EncodeTime(10, 0, 0, 0), EncodeDate(2004, 3, 16) + EncodeTime(10, 0, 0, 0),
         "d_2004-03-15"},
        {"week", EncodeDate(2004, 3, 14), EncodeDate(2004, 3, 14), EncodeDate(2004, 3, 21),
         "2004-03-14_2004-03-21"},
        {"week", EncodeDate(2004, 3, 15) + 0.75, EncodeDate(2004, 3, 14), EncodeDate(2004, 3, 21),
         "2004-03-14_2004-03-21"},
        {"week", EncodeDate(2004, 3, 20), EncodeDate(2004, 3, 14), EncodeDate(2004, 3, 21),
         "2004-03-14_2004-03-21"},
        {"month", EncodeDate(2004, 12, 31), EncodeDate(2004, 12, 1), EncodeDate(2005, 1, 1), "m_12-2004"},
        {"month", EncodeDate(2004, 2, 10), EncodeDate(2004, 2, 1), EncodeDate(2004, 3, 1), "m_02-2004"},
        {"quarter", EncodeDate(2004, 4, 2), EncodeDate(2004, 4, 1), EncodeDate(2004, 7, 1), "q_2-2004"},
        {"quarter", EncodeDate(2004, 11, 15), EncodeDate(2004, 10, 1), EncodeDate(2005, 1, 1), "q_4-2004"},
        {"year", EncodeDate(2004, 2, 29), EncodeDate(2004, 1, 1), EncodeDate(2005, 1, 1), "y_2004"},
        {" month\r\n", EncodeDate(2004, 2, 10), EncodeDate(2004, 2, 1), EncodeDate(2004, 3, 1), "m_02-2004"},
    };
    for (const Case& c : cases) {
        const DatePeriod p(c.kind, c.base);
        EXPECT_DOUBLE_EQ(p.from, c.from) << c.kind << " " << vcl::DateToStr(c.base);
        EXPECT_DOUBLE_EQ(p.to, c.to) << c.kind << " " << vcl::DateToStr(c.base);
        EXPECT_EQ(p.getTitle(), c.title) << c.kind;
    }
}

TEST(DatePeriod, UnknownKindSetsResultCode) {
    // "Month" fails because the comparison is case-sensitive, and the empty string because no
    // branch matches it.
    for (const char* kind : {"Month", "months", "", "decade"}) {
        // RetCode is global, so it is reset on each pass; otherwise the 300 left by the previous
        // kind would satisfy the check.
        RetCode = 0;
        try {
            DatePeriod p(kind, EncodeDate(2004, 1, 1));
            ADD_FAILURE() << kind;
        } catch (const vcl::Exception& e) {
            EXPECT_EQ(e.Message(), "Unknown Date period");
            EXPECT_EQ(RetCode, 300);
        }
    }
}

} // namespace
