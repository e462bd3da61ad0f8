// Day numbers of the proleptic Gregorian calendar, 1601-01-01 = day 1.
#pragma once

#include <cstdint>

namespace vorn {

struct date_t {
    uint8_t day;     // 1-31
    uint8_t month;   // 1-12
    uint16_t year;
};

// Exact inverses for every date from 1601-01-01 (day 1) to 65535-12-31.
// Day numbers outside that range give no meaningful date (the year wraps).
int32_t date_to_days(const date_t& date) noexcept;
date_t& days_to_date(int32_t days, date_t& date) noexcept;

}  // namespace vorn
