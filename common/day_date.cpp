#include "common/day_date.h"

namespace vorn {

namespace {
// Days before the first of each month in a common year, indexed 1-12
// (entry 13 closes the table for the month search).
constexpr int32_t cumulative[14] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

constexpr bool is_leap(int64_t y) noexcept { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }
}  // namespace

int32_t date_to_days(const date_t& date) noexcept {
    int64_t d = static_cast<int64_t>(date.year) - 1601;
    int64_t days = 365 * d + d / 4 - d / 100 + d / 400 + cumulative[date.month <= 12 ? date.month : 12] + date.day;
    if (date.month > 2 && is_leap(date.year)) ++days;
    return static_cast<int32_t>(days);
}

date_t& days_to_date(int32_t days, date_t& date) noexcept {
    int64_t n = days;
    int64_t q400 = n / 146097, r = n % 146097;
    int64_t q100 = r / 36524;
    r %= 36524;
    int64_t q4 = r / 1461;
    r %= 1461;
    int64_t q1 = r / 365;
    int64_t c = r % 365;
    int64_t y = 400 * q400 + 100 * q100 + 4 * q4 + q1 + (c != 0 ? 1 : 0);
    bool leap = is_leap(y);  // y and y + 1600 are leap alike
    if (c == 0) {
        c = 365;
        if (q1 == 0 && leap) ++c;
        if ((n + 1) % 146097 == 0) --c;
    }
    int64_t adjust = (leap && c > 59) ? 1 : 0;
    int m = 1;
    while (m < 12 && c - adjust > cumulative[m + 1]) ++m;
    date.year = static_cast<uint16_t>(y + 1600);
    date.month = static_cast<uint8_t>(m);
    date.day = static_cast<uint8_t>(c - cumulative[m] - (m > 2 ? adjust : 0));
    return date;
}

}  // namespace vorn
