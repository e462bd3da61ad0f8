// The date and time scalar types: timestamp (14), date (15), time (16).
//
// A value is a signed 64-bit count of ticks of 1/256,000,000 second. Its day
// part (value / ticks_per_day) is a day number with 1601-01-01 = day 1; the
// remainder is the time of day. A date has no time part, a time no day part.
#pragma once

#include <cstdint>

#include "recordtypes/scalar_desc.h"

namespace osk {

inline constexpr int64_t ticks_per_second = 256000000;
inline constexpr int64_t ticks_per_hundredth = 2560000;
inline constexpr int64_t ticks_per_microsecond = 256;
inline constexpr int64_t ticks_per_day = 22118400000000;
static_assert(ticks_per_day == 86400 * ticks_per_second && ticks_per_day == 0x141DD7600000);

class SDateTimeType : public SScalarDesc {
public:
    using SScalarDesc::SScalarDesc;

    // Compares with the three date and time types only. Mixed types compare
    // the part they share: a date side compares days (unless the other side
    // is a time), a time side or a timestamp against a time compares times.
    int compare(const SScalarDesc& other, const void* left, int32_t left_count, const void* right,
                int32_t right_count, uint32_t modifiers) const override;
    // From the three date and time types: a date keeps the day, a time the
    // time of day, a timestamp everything.
    void* assign(const SScalarDesc& src_desc, void* dst, int32_t dst_count, const void* src,
                 int32_t src_count) const override;
    // YYYY-MM-DD, HH.MM.SS.ffffff, or both joined by '-'; each field is up
    // to its width in digits after optional blanks, and days, hours, minutes
    // and seconds beyond their unit roll over into the next. Returns the
    // characters consumed; 0, leaving dst alone, when the text holds no date
    // (time), a field has a sign, the month is outside 1..12, or the value
    // leaves the 64-bit tick range (the last day that holds is 2742-09-15,
    // up to 23.10.18.963967; the first is 0459-04-17, from 00.49.41.036032).
    int32_t from_string(void* dst, int32_t count, const char* text, int32_t text_length) const override;
    // The same forms, blanks around them only: a timestamp needs its date
    // (its time of day may follow), a time its time. Every field must be a
    // real date or time of day (month 1..12, a day of that month, hours
    // 0..23, minutes and seconds 0..59); a fraction has all six digits of
    // its microseconds (".5" is refused), and the value must be within the
    // tick range.
    bool from_whole_string(void* dst, int32_t count, std::string_view text) const override;
    // Values before day 1 print the date and time of day they fall on.
    std::string to_string(const void* values, int32_t count) const override;
    void* fill(void* dst, int32_t count, uint8_t mode) const override;
    // Unsupported: there is no stream form of these values.
    std::istream& read(std::istream& in, void* dst, int32_t count) const override;
};

} // namespace osk
