#include "recordtypes/datetime_type.h"

#include <algorithm>
#include <cstring>
#include <limits>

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

// Reads the fields of a text the way "%<width>u" does (blanks, then one to
// width digits) but without its sign, which would wrap a field to a huge
// unsigned number: a signed field is remembered and refuses the text.
// Without blanks, a blank before a field ends the scan there.
struct field_scanner {
    const char* p;
    bool blanks = true;
    bool signed_field = false;
    int digits = 0; // of the last number read

    bool number(int width, unsigned& value) {
        const char* q = p;
        if (blanks)
            while (*q == ' ' || (*q >= '\t' && *q <= '\r')) ++q;
        if ((*q == '+' || *q == '-') && q[1] >= '0' && q[1] <= '9') signed_field = true;
        if (*q < '0' || *q > '9') return false;
        unsigned v = 0;
        digits = 0;
        for (; digits < width && *q >= '0' && *q <= '9'; ++digits)
            v = v * 10 + static_cast<unsigned>(*q++ - '0');
        value = v;
        p = q;
        return true;
    }
    bool literal(char c) {
        if (*p != c) return false;
        ++p;
        return true;
    }
};

// The fields of a text YYYY-MM-DD, HH.MM.SS.ffffff or both joined by '-',
// as far as they are there.
struct date_time_fields {
    unsigned year = 0, month = 0, day = 0, hours = 0, minutes = 0, seconds = 0, fraction = 0;
    int fraction_digits = 0;
    const char* date_end = nullptr; // the start when there is no date
    const char* end = nullptr;      // after the last field read
    bool signed_field = false;

    bool has_date(const char* start) const { return date_end != start; }
};

date_time_fields scan_date_time(const char* start, uint8_t id, bool blanks) {
    date_time_fields f;
    f.date_end = start;
    if (id != st_time) {
        field_scanner in{start, blanks};
        if (in.number(4, f.year) && in.literal('-') && in.number(2, f.month) && in.literal('-') &&
            in.number(2, f.day))
            f.date_end = in.p;
        else
            f.year = f.month = f.day = 0;
        f.signed_field = in.signed_field;
    }
    f.end = f.date_end;
    if (id != st_date) {
        field_scanner in{f.date_end, blanks};
        if ((f.date_end == start || in.literal('-')) && in.number(2, f.hours) && in.literal('.') &&
            in.number(2, f.minutes) && in.literal('.') && in.number(2, f.seconds)) {
            f.end = in.p;
            if (in.literal('.') && in.number(6, f.fraction)) {
                f.end = in.p;
                f.fraction_digits = in.digits;
            } else {
                f.fraction = 0;
            }
        } else {
            f.hours = f.minutes = f.seconds = 0;
        }
        f.signed_field = f.signed_field || in.signed_field;
    }
    return f;
}

constexpr int64_t days_per_400_years = 146097;

// The day-number conversion covers 1601-01-01 (day 1) onwards; earlier dates
// borrow whole 400-year cycles, which repeat the calendar exactly.
int64_t day_of_date(unsigned year, unsigned month, unsigned day) {
    const int64_t cycles = year < 1601 ? (2000 - year) / 400 : 0;
    const vorn::date_t date{static_cast<uint8_t>(day), static_cast<uint8_t>(month),
                            static_cast<uint16_t>(year + 400 * cycles)};
    return vorn::date_to_days(date) - cycles * days_per_400_years;
}

vorn::date_t date_of_day(int64_t days) {
    int64_t cycles = 0;
    if (days < 1) cycles = (days_per_400_years - days) / days_per_400_years;
    vorn::date_t date{};
    vorn::days_to_date(static_cast<int32_t>(days + cycles * days_per_400_years), date);
    date.year = static_cast<uint16_t>(date.year - 400 * cycles);
    return date;
}

// The value of the fields (the fraction counts microseconds), false when it
// leaves the 64-bit tick range.
bool ticks_of(const date_time_fields& f, bool has_date, int64_t& value) {
    // Each field holds at most its width in digits, so the time part stays
    // below five days; only the day part can leave the value range.
    value = (static_cast<int64_t>(f.hours) * 360000 + static_cast<int64_t>(f.minutes) * 6000 +
             static_cast<int64_t>(f.seconds) * 100) *
                ticks_per_hundredth +
            static_cast<int64_t>(f.fraction) * ticks_per_microsecond;
    if (!has_date) return true;
    const __int128 ticks = static_cast<__int128>(day_of_date(f.year, f.month, f.day)) * ticks_per_day + value;
    if (ticks < std::numeric_limits<int64_t>::min() || ticks > std::numeric_limits<int64_t>::max())
        return false;
    value = static_cast<int64_t>(ticks);
    return true;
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

    const date_time_fields f = scan_date_time(buffer, scalar_id(), true);
    if (f.signed_field || f.end == buffer) return 0;
    const bool has_date = f.has_date(buffer);
    // Months outside 1..12 have no day number: such a text is no date.
    if (has_date && (f.month < 1 || f.month > 12)) return 0;
    int64_t value = 0;
    if (!ticks_of(f, has_date, value)) return 0;
    store<int64_t>(dst, value);
    return static_cast<int32_t>(f.end - buffer);
}

bool SDateTimeType::from_whole_string(void* dst, int32_t, std::string_view text) const {
    text = strip_blanks(text);
    char buffer[32];
    if (!dst || text.empty() || text.size() >= sizeof buffer || text.find('\0') != std::string_view::npos)
        return false;
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';

    const uint8_t id = scalar_id();
    date_time_fields f = scan_date_time(buffer, id, false);
    if (f.signed_field || f.end != buffer + text.size()) return false;
    const bool has_date = f.has_date(buffer);
    const bool has_time = f.end != f.date_end;
    // A timestamp needs its date (a time alone would fall on day 0), a time its time.
    if ((id != st_time && !has_date) || (id == st_time && !has_time)) return false;
    if (has_date) {
        if (f.month < 1 || f.month > 12 || f.day < 1) return false;
        // A day beyond the month's last does not come back the same.
        const vorn::date_t date = date_of_day(day_of_date(f.year, f.month, f.day));
        if (date.day != f.day || date.month != f.month || date.year != f.year) return false;
    }
    if (f.hours > 23 || f.minutes > 59 || f.seconds > 59) return false;
    // from_string reads the digits of ".5" as 5 microseconds, where a person
    // means half a second: a short fraction has no one meaning and is refused.
    if (f.fraction_digits != 0 && f.fraction_digits != 6) return false;
    int64_t value = 0;
    if (!ticks_of(f, has_date, value)) return false;
    store<int64_t>(dst, value);
    return true;
}

std::string SDateTimeType::to_string(const void* values, int32_t) const {
    const int64_t v = load<int64_t>(values);
    // Days counted down to the day that holds v, so that a value before day 1
    // prints its own date and time of day as well.
    const bool before_midnight = v % ticks_per_day < 0;
    const int64_t days = v / ticks_per_day - (before_midnight ? 1 : 0);
    const int64_t time_of_day = v % ticks_per_day + (before_midnight ? ticks_per_day : 0);
    const int64_t t = (time_of_day >> 8) / 10000;
    const unsigned seconds = static_cast<unsigned>((t / 100) % 60);
    const unsigned minutes = static_cast<unsigned>((t / 6000) % 60);
    const unsigned hours = static_cast<unsigned>(t / 360000);
    const unsigned micros = static_cast<unsigned>((time_of_day % ticks_per_second) >> 8);

    std::string text;
    const uint8_t id = scalar_id();
    if (id != st_time) {
        const vorn::date_t date = date_of_day(days);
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
