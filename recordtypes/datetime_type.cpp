#include "recordtypes/datetime_type.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/day_date.h"
#include "common/format.h"
#include "recordtypes/osk_error.h"
#include "recordtypes/unaligned.h"

namespace osk {

namespace {

bool is_datetime(uint8_t id) {
    return id == st_timestamp || id == st_date || id == st_time;
}

int64_t day_part(int64_t v) {
    return (v / ticks_per_day) * ticks_per_day;
}
int64_t time_part(int64_t v) {
    return v % ticks_per_day;
}

} // namespace

int SDateTimeType::compare(const SScalarDesc& other, const void* left, int32_t left_count, const void* right,
                           int32_t right_count, uint32_t) const {
    const uint8_t a = scalar_id(), b = other.scalar_id();
    if (!is_datetime(b) || left_count != right_count) raise_incompatible(a, b);
    const uint8_t mode = a == b ? a : (a == st_timestamp ? b : a);
    for (int32_t i = 0; i < left_count; ++i) {
        int64_t x = load_at<int64_t>(left, i), y = load_at<int64_t>(right, i);
        if (mode == st_date)
            x = day_part(x), y = day_part(y);
        else if (mode == st_time)
            x = time_part(x), y = time_part(y);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

void* SDateTimeType::assign(const SScalarDesc& src_desc, void* dst, int32_t dst_count, const void* src,
                            int32_t src_count) const {
    const uint8_t a = scalar_id(), b = src_desc.scalar_id();
    if (!is_datetime(b) || dst_count != src_count) raise_incompatible(a, b);
    for (int32_t i = 0; i < dst_count; ++i) {
        int64_t v = load_at<int64_t>(src, i);
        if (a == st_time)
            v = time_part(v);
        else if (a == st_date)
            v = day_part(v);
        store_at<int64_t>(dst, i, v);
    }
    return dst;
}

int32_t SDateTimeType::from_string(void* dst, int32_t, const char* text, int32_t text_length) const {
    if (!dst || !text || text_length <= 0) return 0;
    char buffer[32];
    const size_t n = strnlen(text, static_cast<size_t>(std::min(text_length, 31)));
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';

    const uint8_t id = scalar_id();
    unsigned year = 0, month = 0, day = 0, hours = 0, minutes = 0, seconds = 0, micros = 0;
    int date_count = 0, time_count = 0;
    if (id != st_time) {
        int end = 0;
        if (std::sscanf(buffer, "%4u-%2u-%2u%n", &year, &month, &day, &end) == 3) date_count = end;
    }
    if (id != st_date) {
        const char* format = date_count ? "-%2u.%2u.%2u%n.%6u%n" : "%2u.%2u.%2u%n.%6u%n";
        int seconds_end = 0, micros_end = 0;
        const int got = std::sscanf(buffer + date_count, format, &hours, &minutes, &seconds, &seconds_end,
                                    &micros, &micros_end);
        if (got >= 3) time_count = got == 4 ? micros_end : seconds_end;
        if (got < 4) micros = 0;
        if (got < 3) hours = minutes = seconds = 0;
    }
    if (date_count + time_count == 0) return 0;
    // Months outside 1..12 have no day number: such a text is no date.
    if (date_count && (month < 1 || month > 12)) return 0;

    int64_t value = (static_cast<int64_t>(hours) * 360000 + static_cast<int64_t>(minutes) * 6000 +
                     static_cast<int64_t>(seconds) * 100) *
                        ticks_per_hundredth +
                    static_cast<int64_t>(micros) * ticks_per_microsecond;
    if (date_count) {
        const vorn::date_t date{static_cast<uint8_t>(day), static_cast<uint8_t>(month),
                                static_cast<uint16_t>(year)};
        value += static_cast<int64_t>(vorn::date_to_days(date)) * ticks_per_day;
    }
    store<int64_t>(dst, value);
    return date_count + time_count;
}

std::string SDateTimeType::to_string(const void* values, int32_t) const {
    const int64_t v = load<int64_t>(values);
    const int64_t days = v / ticks_per_day;
    const int64_t t = ((v - days * ticks_per_day) >> 8) / 10000;
    const unsigned seconds = static_cast<unsigned>((t / 100) % 60);
    const unsigned minutes = static_cast<unsigned>((t / 6000) % 60);
    const unsigned hours = static_cast<unsigned>(t / 360000);
    const unsigned micros = static_cast<unsigned>((v % ticks_per_second) >> 8);

    std::string text;
    const uint8_t id = scalar_id();
    if (id != st_time) {
        vorn::date_t date{};
        vorn::days_to_date(static_cast<int32_t>(days), date);
        text = vorn::format_to_string("%04.4u-%02.2u-%02.2u", static_cast<unsigned>(date.year),
                                      static_cast<unsigned>(date.month), static_cast<unsigned>(date.day));
        if (id == st_timestamp) text += '-';
    }
    if (id != st_date)
        text += vorn::format_to_string("%02.2u.%02.2u.%02.2u.%06.6u", hours, minutes, seconds, micros);
    return text;
}

void* SDateTimeType::fill(void* dst, int32_t count, uint8_t mode) const {
    int64_t v;
    switch (mode) {
    case im_zero:
    case im_min:
        v = 0;
        break;
    case im_max:
        v = 0x7FFFFFFFFFFFFFFF;
        break;
    default:
        return nullptr;
    }
    for (int32_t i = 0; i < count; ++i) store_at<int64_t>(dst, i, v);
    return dst;
}

std::istream& SDateTimeType::read(std::istream&, void*, int32_t) const {
    raise_unsupported_operation("Reading from input stream", scalar_id());
}

} // namespace osk
