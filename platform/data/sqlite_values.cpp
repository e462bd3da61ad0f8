#include "platform/data/sqlite_values.h"

#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "common/text_lines.h"
#include "platform/data/sql_lexer.h"
#include "platform/data/sql_native.h"
#include "platform/sysutils/datetime.h"

namespace vcl {

namespace sqlite_values {

namespace {

// ---- column types, from the declared type ----

std::string lower(const char* text) {
    std::string t = text;
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
}

bool starts(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

int64_t default_size(int16_t type) {
    switch (type) {
    case SQL_INTEGER:
        return 10;
    case SQL_TINYINT:
        return 4;
    case SQL_SMALLINT:
        return 6;
    case SQL_BIGINT:
        return 20;
    case SQL_DOUBLE:
        return 54;
    case SQL_TYPE_DATE:
        return 10;
    case SQL_TYPE_TIME:
        return 8;
    case SQL_TYPE_TIMESTAMP:
        return 32;
    case SQL_BIT:
        return 1;
    case SQL_LONGVARCHAR:
    case SQL_LONGVARBINARY:
        return 65536;
    default: // texts, binaries
        return 255;
    }
}

// The affinity SQLite gives a column of a declared type: the rules of its
// datatype documentation, in their order.
enum class Affinity : uint8_t { Integer, Text, Blob, Real, Numeric };

Affinity affinity_of(const char* declared) {
    const std::string t = lower(declared);
    auto has = [&](const char* part) { return t.find(part) != std::string::npos; };
    if (has("int")) return Affinity::Integer;
    if (has("char") || has("clob") || has("text")) return Affinity::Text;
    if (has("blob")) return Affinity::Blob;
    if (has("real") || has("floa") || has("doub")) return Affinity::Real;
    return Affinity::Numeric;
}

// The name of a declared type in the driver's table: its first word, whole
// and lower-cased, before a size or further words (UNSIGNED, PRECISION).
// TIME_STAMP, TIMEDATE and DATETIME2 are no names of the table, which
// SQLite's affinity rules read.
std::string type_name(const char* declared) {
    std::string name;
    const char* p = declared;
    while (vorn::is_blank(*p)) ++p;
    for (; std::isalnum(static_cast<unsigned char>(*p)) || *p == '_'; ++p)
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return name;
}

// DECIMAL, outside the driver's table, is a number like NUMERIC.
bool decimal_type(const char* declared) {
    return type_name(declared) == "decimal";
}

// Whether a column of the declared type `declared` is typed by its values,
// as a column without a declared type is: a name outside the driver's table
// that SQLite gives NUMERIC affinity (MONEY, NUMBER(10,2), STRING, JSON).
// SQLite keeps each value of such a column that reads as a number as that
// number and every other one as the text it is, so the column holds numbers
// or texts as its values are.
bool typed_by_values(const char* declared) {
    return !declared_type(declared).named && affinity_of(declared) == Affinity::Numeric &&
           !decimal_type(declared);
}

// ---- values from their text ----

bool digit(char c) {
    return c >= '0' && c <= '9';
}

bool blank(char c) {
    return vorn::is_blank(c);
}

// A leading run of digits, at most `n` of them, as a number.
int digits_value(const char* p, int n) {
    int v = 0;
    for (int i = 0; i < n && digit(p[i]); ++i) v = v * 10 + (p[i] - '0');
    return v;
}

int days_in_month(int64_t y, int64_t m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) return 29;
    return days[m - 1];
}

bool valid_date(int64_t y, int64_t m, int64_t d) {
    return m >= 1 && m <= 12 && d >= 1 && d <= days_in_month(y, m);
}

// The years of a date: 1 to 9999. Year 0 (0000-00-00 is the zero date of
// many exports) is no year of the class library's calendar, and SQLite's
// date functions end with 9999.
bool year_fits(int64_t y) {
    return y >= 1 && y <= 9999;
}

bool valid_time(int64_t h, int64_t m, int64_t s) {
    return h >= 0 && h < 24 && m >= 0 && m < 60 && s >= 0 && s < 60;
}

// Nanoseconds of a fraction's digits; digits beyond the ninth are below
// them. (The driver takes more than nine digits as a count of nanoseconds,
// cut to 32 bits: .0999999999 was a whole second to it.)
SQLUINTEGER fraction_of(const char* p, const char* end) {
    SQLUINTEGER f = 0;
    for (int i = 0; i < 9; ++i) {
        const bool more = p < end && digit(*p);
        f = f * 10 + static_cast<SQLUINTEGER>(more ? *p - '0' : 0);
        if (more) ++p;
    }
    return f;
}

// Takes an offset off the fields y, m, d, h, n of `v`, a date and time that
// exist, as the driver does: minutes, hours and days may each run over into
// the next larger field once (23:30 on 31 January with -01:00 is 1 February
// 00:30). An offset that carries a field further (+48:00) leaves the fields
// out of range, so that the check after this finds no date.
void take_offset(int64_t v[6], int64_t sign, int64_t hours, int64_t minutes) {
    int64_t& y = v[0];
    int64_t& m = v[1];
    int64_t& d = v[2];
    int64_t& h = v[3];
    int64_t& n = v[4];
    n -= sign * minutes;
    h -= sign * hours;
    if (n >= 60 && n < 120) {
        n -= 60;
        ++h;
    } else if (n >= -60 && n < 0) {
        n += 60;
        --h;
    }
    if (h >= 24 && h < 48) {
        h -= 24;
        ++d;
    } else if (h >= -24 && h < 0) {
        h += 24;
        --d;
    }
    if (d == days_in_month(y, m) + 1) {
        d = 1;
        if (++m == 13) {
            m = 1;
            ++y;
        }
    } else if (d == 0) {
        if (--m == 0) {
            m = 12;
            --y;
        }
        d = days_in_month(y, m);
    }
}

// A date, a time or both as a text in a date or time column writes them.
struct Written {
    bool date = false, time = false;
    bool before_year_one = false;          // a '-' before the year
    char separator = 0;                    // of the date's numbers
    int first_digits = 0, last_digits = 0; // written for the date's first and last numbers
    bool month_first = false;              // read m/d/y where d/m/y reads another day (reading_of)
    int64_t v[6] = {0, 0, 0, 0, 0, 0};     // y m d (as written), h n s
    SQLUINTEGER fraction = 0;
    bool meridiem = false, pm = false;
    bool offset = false;
    int64_t offset_sign = 0, offset_hours = 0, offset_minutes = 0;
};

// Reads the whole text (blanks around it aside) as one of the forms of
// dates and times: a date y-m-d, y/m/d or m/d/y, a '-' before it for a year
// before 1; then, after blanks or 'T', or alone, a time h:n or h:n:s with a
// fraction after '.', "am" or "pm" and, blanks before them allowed, 'Z' or
// an offset +hh:nn or -hh:nn. Numbers are runs of digits, read in 64 bits
// (one beyond every field's range stops growing there), in an offset too.
// False for a text of another form (an offset +hhnn or +hh among them).
bool read_written(const char* p, const char* end, Written& w) {
    constexpr int64_t kBeyondEveryField = int64_t{1} << 40;
    auto number = [&](int64_t& out) {
        if (p == end || !digit(*p)) return false;
        out = 0;
        for (; p < end && digit(*p); ++p)
            if (out < kBeyondEveryField) out = out * 10 + (*p - '0');
        return true;
    };
    while (p < end && blank(*p)) ++p;
    while (end > p && blank(end[-1])) --end;
    if (p < end && *p == '-') {
        w.before_year_one = true;
        ++p;
    }
    int64_t first = 0;
    const char* const first_at = p;
    if (!number(first)) return false;
    if (p < end && (*p == '-' || *p == '/')) {
        w.date = true;
        w.first_digits = static_cast<int>(p - first_at);
        w.separator = *p++;
        w.v[0] = first;
        if (!number(w.v[1]) || p == end || *p != w.separator) return false;
        ++p;
        const char* const last_at = p;
        if (!number(w.v[2])) return false;
        w.last_digits = static_cast<int>(p - last_at);
        if (p == end) return true;
        const char* const after_date = p;
        while (p < end && blank(*p)) ++p;
        if (p < end && *p == 'T') ++p;
        if (p == after_date || !number(first)) return false;
    } else if (w.before_year_one) {
        return false;
    }
    if (p == end || *p != ':') return false;
    ++p;
    w.time = true;
    w.v[3] = first;
    if (!number(w.v[4])) return false;
    if (p < end && *p == ':') {
        ++p;
        if (!number(w.v[5])) return false;
        if (p < end && *p == '.') {
            ++p;
            if (p == end || !digit(*p)) return false;
            w.fraction = fraction_of(p, end);
            while (p < end && digit(*p)) ++p;
        }
    }
    auto after_blanks = [&] {
        const char* q = p;
        while (q < end && blank(*q)) ++q;
        return q;
    };
    const char* q = after_blanks();
    if (end - q >= 2 && (q[1] == 'm' || q[1] == 'M') &&
        (q[0] == 'a' || q[0] == 'A' || q[0] == 'p' || q[0] == 'P')) {
        w.meridiem = true;
        w.pm = q[0] == 'p' || q[0] == 'P';
        p = q + 2;
        q = after_blanks();
    }
    if (q < end && (*q == 'Z' || *q == 'z')) {
        p = q + 1;
    } else if (q < end && (*q == '+' || *q == '-')) {
        w.offset = true;
        w.offset_sign = *q == '-' ? -1 : 1;
        p = q + 1;
        if (!number(w.offset_hours) || p == end || *p != ':') return false;
        ++p;
        if (!number(w.offset_minutes)) return false;
    }
    return p == end;
}

// The forms nearly every date column holds, yyyy-mm-dd and yyyy-mm-dd
// hh:nn:ss, read without the general scan: true with the fields of a date
// and time that exist; false leaves the text to read_written.
bool read_iso(const char* p, size_t length, int64_t v[6]) {
    if (length != 10 && length != 19) return false;
    auto two = [&](size_t at) -> int64_t {
        return digit(p[at]) && digit(p[at + 1]) ? (p[at] - '0') * 10 + (p[at + 1] - '0') : -1;
    };
    const int64_t century = two(0), year = two(2);
    if (century < 0 || year < 0 || p[4] != '-' || p[7] != '-') return false;
    v[0] = century * 100 + year;
    v[1] = two(5);
    v[2] = two(8);
    v[3] = v[4] = v[5] = 0;
    if (length == 19) {
        if (p[10] != ' ' || p[13] != ':' || p[16] != ':') return false;
        v[3] = two(11);
        v[4] = two(14);
        v[5] = two(17);
    }
    return year_fits(v[0]) && valid_date(v[0], v[1], v[2]) && valid_time(v[3], v[4], v[5]);
}

// What a written date or time is to a column.
enum class Reading : uint8_t {
    Value,    // the date and time of `v` and `fraction`, as they exist
    Null,     // in a form read, but no date or time that exists, or not what the column holds
    EndOfDay, // a time 24:00:00 alone, which no time of day holds
    NoForm,   // numbers of a date in an order no form reads (30/06/2024, 30-06-2024, 06-30-2024)
};

// Puts the numbers of `w` in order (m/d/y when y/m/d is no date, noted in
// month_first where d/m/y would be another day: 01/06/2024), heeds "am" or
// "pm" and takes its offset off, for a date column (`wants_date`) or a time
// column. A time alone is none of a date column's, a date alone none of a time
// column's; a time alone with an offset may pass midnight. In any column, a
// date of either separator has a year of four digits at least, as SQLite's
// date functions read one: with '-' y-m-d, so the d-m-y and m-d-y of other
// locales' exports (30-06-2024, 06-30-2024) are no y-m-d of the year 30 or
// 6; with '/' y/m/d, else m/d/y, so 1/2/24 and 06/30/24 are no day of the
// year 1 or 24. A date with '/' whose first number, of one or two digits, is
// no month (13 to 99) is d/m/y.
Reading reading_of(Written& w, bool wants_date) {
    int64_t* v = w.v;
    if (w.separator == '-' && w.first_digits < 4) return Reading::NoForm;
    if (w.separator == '/' && !w.before_year_one &&
        ((w.first_digits <= 2 && v[0] > 12) || (w.first_digits < 4 && w.last_digits < 4)))
        return Reading::NoForm;
    if (wants_date ? !w.date : !w.time) return Reading::Null;
    if (!w.date && v[3] == 24 && v[4] == 0 && v[5] == 0 && w.fraction == 0) return Reading::EndOfDay;
    if (w.date) {
        if (w.before_year_one) return Reading::Null;
        if (w.separator == '/' && w.first_digits < 4) {
            const int64_t m = v[0], d = v[1];
            v[0] = v[2];
            v[1] = m;
            v[2] = d;
            w.month_first = d <= 12 && d != m;
        }
        if (!year_fits(v[0]) || !valid_date(v[0], v[1], v[2])) return Reading::Null;
    } else {
        v[0] = 2000;
        v[1] = 1;
        v[2] = 1;
    }
    if (w.meridiem && v[3] < 24 && v[4] < 60 && v[5] < 60) {
        if (w.pm && v[3] < 12) v[3] += 12;
        if (!w.pm && v[3] == 12) v[3] = 0;
    }
    if (!valid_time(v[3], v[4], v[5])) return Reading::Null;
    if (w.offset) {
        take_offset(v, w.offset_sign, w.offset_hours, w.offset_minutes);
        if (!year_fits(v[0]) || !valid_date(v[0], v[1], v[2]) || !valid_time(v[3], v[4], v[5]))
            return Reading::Null;
    }
    return Reading::Value;
}

// A date number of digits: an integer of 8 digits is a day yyyymmdd (the
// day keys of data warehouses), one of 14 or more the driver's time stamp
// yyyymmddhhnnss, digits after them a fraction. None for other numbers;
// NoDate for one of such digits that spells no date and time that exist.
enum class Digits : uint8_t { None, Date, NoDate };

Digits digits_timestamp(int64_t n, SQL_TIMESTAMP_STRUCT& ts) {
    const bool day = n >= 10000000 && n < 100000000, stamp = n >= 10000000000000;
    if (!day && !stamp) return Digits::None;
    const std::string s = std::to_string(n);
    const char* p = s.c_str();
    ts = {};
    ts.year = static_cast<SQLSMALLINT>(digits_value(p, 4));
    ts.month = static_cast<SQLUSMALLINT>(digits_value(p + 4, 2));
    ts.day = static_cast<SQLUSMALLINT>(digits_value(p + 6, 2));
    if (stamp) {
        ts.hour = static_cast<SQLUSMALLINT>(digits_value(p + 8, 2));
        ts.minute = static_cast<SQLUSMALLINT>(digits_value(p + 10, 2));
        ts.second = static_cast<SQLUSMALLINT>(digits_value(p + 12, 2));
        ts.fraction = fraction_of(p + 14, p + s.size());
    }
    return year_fits(ts.year) && valid_date(ts.year, ts.month, ts.day) &&
                   valid_time(ts.hour, ts.minute, ts.second)
               ? Digits::Date
               : Digits::NoDate;
}

// The driver's time of digits hhmmss, six of them: the one number in a time
// column. (The driver takes the first six of more.)
bool digits_time(int64_t n, sqlnative::TimeOfDay& t) {
    if (n < 100000 || n > 999999) return false;
    const int h = static_cast<int>(n / 10000), m = static_cast<int>(n / 100 % 100),
              sec = static_cast<int>(n % 100);
    if (!valid_time(h, m, sec)) return false;
    t = {static_cast<SQLUSMALLINT>(h), static_cast<SQLUSMALLINT>(m), static_cast<SQLUSMALLINT>(sec), 0};
    return true;
}

bool true_text(const char* p) {
    return (*p >= '1' && *p <= '9') || *p == 't' || *p == 'T' || *p == 'y' || *p == 'Y';
}

// ---- values for their fields ----

// The value as a refusal shows it; a real in its shortest exact form.
std::string shown(const Value& v) {
    char text[40];
    switch (v.storage) {
    case SQLITE_INTEGER:
        return std::to_string(v.integer);
    case SQLITE_FLOAT:
        if (std::isinf(v.real)) return v.real > 0 ? "Inf" : "-Inf";
        for (int digits = 15; digits <= 17; ++digits) {
            std::snprintf(text, sizeof text, "%.*g", digits, v.real);
            if (std::strtod(text, nullptr) == v.real) break;
        }
        return text;
    default:
        return sqlnative::QuotedValue(v.text, v.length);
    }
}

// Why a value that is no number is refused from a number column. SQLite
// keeps a word as a text in a table's column whose declared type is outside
// the driver's names (one its affinity rules make a number, UNSIGNED BIG INT
// or SINGLE, or leave to the values, STRING or MONEY) or that has none: such
// a refusal names that table and column (of a compound, the arm that may
// hold texts, whichever comes first) and what reads it, as a fact needs it
// and as texts.
std::string no_number(const TSqlColumn& col) {
    const std::string why = "is not a number";
    const char* declared = col.DeclaredType.c_str();
    if (col.BaseTable.empty() || (*declared && (declared_type(declared).named || decimal_type(declared))))
        return why;
    std::string column = "SQLite table \"" + col.BaseTable + "\": column \"" + col.BaseColumn + "\" ";
    if (*declared) {
        const Affinity a = affinity_of(declared);
        column += "is declared " + col.DeclaredType + ", which SQLite gives " +
                  (a == Affinity::Integer ? "INTEGER"
                   : a == Affinity::Real  ? "REAL"
                                          : "NUMERIC") +
                  " affinity";
    } else {
        column += "has no declared type";
    }
    return why + " (" + column +
           ": it keeps a value that is no number as a text. For a fact, write each such value as a number, "
           "or "
           "NULL for none; to read the column as texts, select CAST(" +
           SqlQuotedName(col.BaseColumn) + " AS TEXT) AS " + SqlQuotedName(col.Name) +
           (col.FromArms ? " in every arm of the compound" : "") + ")";
}

// A value whose text is a number as that number, as SQLite's CAST reads it;
// others as they are ("Inf" a word).
Value as_number(Value v) {
    if (v.storage == SQLITE_TEXT) number_text(v);
    return v;
}

// The milliseconds since the Julian day's origin (-4713-11-24 12:00) of a
// number in a date column, as SQLite's date functions read it with 'auto': a
// Julian day number from 0 up to 5373484.5 (year 9999), else a unix time in
// seconds (years 0 to 9999). False for other numbers.
bool julian_ms(double r, int64_t& ms) {
    if (r >= 0.0 && r < 5373484.5) {
        ms = static_cast<int64_t>(r * 86400000.0 + 0.5);
        return true;
    }
    if (r >= -210866760000.0 && r <= 253402300799.0) {
        ms = static_cast<int64_t>(r * 1000.0 + 210866760000000.0 + 0.5);
        return true;
    }
    return false;
}

// A SQLite date number into the date or time stamp of `column`. False when
// it is no date (of the years 1 to 9999) as SQLite reads it.
bool store_date_number(const TSqlColumn& column, double r, void* buffer, int dataSize) {
    int64_t ms;
    if (!julian_ms(r, ms)) return false;
    // Days from midnight: the Julian day number of the civil day.
    const int64_t from_midnight = ms + MSecsPerDay / 2;
    const int64_t jdn = from_midnight / MSecsPerDay;
    const int64_t in_day = from_midnight % MSecsPerDay;
    const int64_t f = jdn + 1401 + (((4 * jdn + 274277) / 146097) * 3) / 4 - 38;
    const int64_t e = 4 * f + 3, g = (e % 1461) / 4, h = 5 * g + 2;
    const int64_t day = (h % 153) / 5 + 1, month = (h / 153 + 2) % 12 + 1;
    const int64_t year = e / 1461 - 4716 + (12 + 2 - month) / 12;
    if (year < 1 || year > 9999) return false;
    if (!buffer) return true;
    const auto hour = static_cast<SQLUSMALLINT>(in_day / 3600000),
               minute = static_cast<SQLUSMALLINT>(in_day / 60000 % 60),
               second = static_cast<SQLUSMALLINT>(in_day / 1000 % 60);
    const auto fraction = static_cast<SQLUINTEGER>(in_day % 1000 * 1000000);
    auto store = [&](const auto& v) {
        return sqlnative::StoreNative(column, reinterpret_cast<const char*>(&v), 0, false, buffer, dataSize);
    };
    const auto y = static_cast<SQLSMALLINT>(year);
    const auto m = static_cast<SQLUSMALLINT>(month), d = static_cast<SQLUSMALLINT>(day);
    if (column.FieldType == ftDate) return store(SQL_DATE_STRUCT{y, m, d});
    return store(SQL_TIMESTAMP_STRUCT{y, m, d, hour, minute, second, fraction});
}

} // namespace

SqlTypeOf declared_type(const char* declared) {
    const std::string name = type_name(declared);
    auto is = [&](std::initializer_list<std::string_view> names) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    SqlTypeOf r;
    bool sign = false;
    if (is({"interval"})) {
        // A text.
    } else if (is({"int", "integer", "mediumint"})) {
        r.type = SQL_INTEGER;
        sign = true;
    } else if (is({"numeric", "float", "double", "real"})) {
        r.type = SQL_DOUBLE;
    } else if (is({"tinyint"})) {
        r.type = SQL_TINYINT;
        sign = true;
    } else if (is({"smallint"})) {
        r.type = SQL_SMALLINT;
        sign = true;
    } else if (is({"timestamp", "datetime"})) {
        r.type = SQL_TYPE_TIMESTAMP;
    } else if (is({"time"})) {
        r.type = SQL_TYPE_TIME;
    } else if (is({"date"})) {
        r.type = SQL_TYPE_DATE;
    } else if (is({"text", "memo", "longvarchar"})) {
        r.type = SQL_LONGVARCHAR;
    } else if (is({"bool", "boolean", "bit"})) {
        r.type = SQL_BIT;
    } else if (is({"bigint"})) {
        r.type = SQL_BIGINT;
        sign = true;
    } else if (is({"blob"})) {
        r.type = SQL_BINARY;
    } else if (is({"varbinary"})) {
        r.type = SQL_VARBINARY;
    } else if (is({"longvarbinary"})) {
        r.type = SQL_LONGVARBINARY;
    } else {
        r.named = false;
    }
    if (sign) r.is_unsigned = lower(declared).find("unsigned") != std::string::npos;
    r.size = default_size(r.type);
    // "(size)" or "(size,scale)" after the name; a time stamp's single
    // number is its precision, not its size.
    int m = 0, d = 0;
    char close[2];
    if (std::sscanf(declared, "%*[^(](%d,%d %1[)]", &m, &d, close) == 3) {
        r.size = m;
    } else if (std::sscanf(declared, "%*[^(](%d %1[)]", &m, close) == 2) {
        if (r.type != SQL_TYPE_TIMESTAMP) r.size = m;
    }
    if (r.type == SQL_VARCHAR && r.size > 255) r.type = SQL_LONGVARCHAR;
    if (r.type == SQL_VARBINARY && r.size > 255) r.type = SQL_LONGVARBINARY;
    return r;
}

// The declared type of a result column (null: none) as it types the column:
// none for one typed by its values.
std::optional<std::string> typing_type(const char* declared) {
    if (!declared || typed_by_values(declared)) return std::nullopt;
    return std::string(declared);
}

// A column without a declared type, by its first value's storage class.
SqlTypeOf value_type(int storage) {
    SqlTypeOf r;
    switch (storage) {
    case SQLITE_INTEGER:
        r.type = SQL_INTEGER;
        r.is_unsigned = false;
        break;
    case SQLITE_FLOAT:
        r.type = SQL_DOUBLE;
        break;
    case SQLITE_BLOB:
        r.type = SQL_BINARY;
        break;
    default:
        break;
    }
    r.size = default_size(r.type);
    return r;
}

// The SQL type that this back end reads a declared type as.
int16_t sql_type_of(const std::string& declared) {
    const SqlTypeOf t = declared_type(declared.c_str());
    int16_t type = t.type;
    uint64_t size = static_cast<uint64_t>(t.size);
    SqliteColumnType(type, size, declared.c_str());
    return type;
}

// A text that is a number as SQLite writes and reads numbers (blanks around
// it allowed): an integer of 64 bits, or a decimal number with a point or an
// exponent (an integer too large for 64 bits), or "Inf" with a sign. Sets
// the storage class and number of `v`.
bool number_text(Value& v) {
    const char* p = v.text;
    const char* end = v.text + v.length;
    while (p < end && blank(*p)) ++p;
    while (end > p && blank(end[-1])) --end;
    const char* q = p;
    if (q < end && (*q == '+' || *q == '-')) ++q;
    bool integral = true;
    size_t digits = 0;
    while (q < end && digit(*q)) ++q, ++digits;
    if (q < end && *q == '.') {
        integral = false;
        ++q;
        while (q < end && digit(*q)) ++q, ++digits;
    }
    if (digits == 0) return false;
    if (q < end && (*q == 'e' || *q == 'E')) {
        integral = false;
        ++q;
        if (q < end && (*q == '+' || *q == '-')) ++q;
        if (q == end || !digit(*q)) return false;
        while (q < end && digit(*q)) ++q;
    }
    if (q != end) return false;
    // from_chars reads no '+'; its numbers are those of strtoll and strtod,
    // correctly rounded, without the locale.
    const char* const from = *p == '+' ? p + 1 : p;
    if (integral) {
        int64_t i = 0;
        if (std::from_chars(from, end, i).ec == std::errc()) {
            v.storage = SQLITE_INTEGER;
            v.integer = i;
            return true;
        }
    }
    v.storage = SQLITE_FLOAT;
    if (std::from_chars(from, end, v.real).ec != std::errc()) {
        // Beyond a double's range, which strtod makes infinite or zero as
        // SQLite does.
        const std::string number(p, static_cast<size_t>(end - p));
        v.real = std::strtod(number.c_str(), nullptr);
    }
    return true;
}

bool blank_text(std::string_view text) {
    return vorn::is_blank_field(text);
}

// A value of a SQLite column into its field's native format, false for
// null (an empty text or one of blanks only in a column of numbers,
// booleans, dates or times; in a date or time column a date or time that
// does not exist, a time alone in a date column and a date alone in a time
// column). Values arrive whole or are refused (sqlnative::Refuse): a text
// that is no number in a number column, a fraction in an integer column, an
// integer that a double cannot hold exactly; a text of no form of dates and
// times (read_written) or a date of numbers in an order no form reads
// (reading_of) in a date or time column, numbers there that spell no date
// of their digits or that SQLite reads as no date, and the end of a day in
// a time column. A date read month first is noted in the column
// (TSqlColumn::MonthFirstValue). A null buffer only asks for null.
bool to_native(const TSqlColumn& col, Value v, void* buffer, int dataSize) {
    auto store = [&](const auto& x) {
        return !buffer ||
               sqlnative::StoreNative(col, reinterpret_cast<const char*>(&x), 0, false, buffer, dataSize);
    };
    if (col.FieldType != ftMemo && col.FieldType != ftString && col.FieldType != ftGuid &&
        v.storage == SQLITE_TEXT && blank_text({v.text, v.length}))
        return false;
    switch (col.FieldType) {
    case ftBoolean: {
        // A number is true when it is not 0, as SQLite reads it (-1 is the
        // true of many exports); another text by the driver's rule.
        const Value n = as_number(v);
        const bool truth = n.storage == SQLITE_INTEGER ? n.integer != 0
                           : n.storage == SQLITE_FLOAT ? n.real != 0
                                                       : true_text(v.text);
        return store(static_cast<unsigned char>(truth ? 1 : 0));
    }
    case ftLargeint: { // every column declared integer (SqliteColumnType)
        v = as_number(v);
        int64_t i = v.integer;
        if (v.storage == SQLITE_FLOAT) {
            if (!std::isfinite(v.real)) sqlnative::Refuse(col, shown(v), "is no finite number");
            if (v.real != std::trunc(v.real)) sqlnative::Refuse(col, shown(v), "is not a whole number");
            if (!(v.real >= -0x1p63 && v.real < 0x1p63))
                sqlnative::Refuse(col, shown(v), "is too large for a 64-bit integer");
            i = static_cast<int64_t>(v.real);
        } else if (v.storage != SQLITE_INTEGER) {
            sqlnative::Refuse(col, shown(v), no_number(col));
        }
        return store(static_cast<SQLBIGINT>(i));
    }
    case ftFloat:
    case ftBCD: {
        v = as_number(v);
        double d = v.real;
        if (v.storage == SQLITE_INTEGER) {
            d = static_cast<double>(v.integer);
            if (d >= 0x1p63 || static_cast<int64_t>(d) != v.integer)
                sqlnative::Refuse(col, shown(v), "a double cannot hold exactly");
        } else if (v.storage != SQLITE_FLOAT) {
            sqlnative::Refuse(col, shown(v), no_number(col));
        } else if (!std::isfinite(d)) {
            // No cube holds one: a sum over it is infinite or NaN.
            sqlnative::Refuse(col, shown(v), "is no finite number");
        }
        return store(d);
    }
    case ftDate:
    case ftTime:
    case ftDateTime: {
        // Digits and then '-', '/' or ':' (the usual dates and times) are no
        // number: such a text is scanned at once.
        size_t run = 0;
        if (v.storage == SQLITE_TEXT)
            while (run < v.length && digit(v.text[run])) ++run;
        const bool dated =
            run > 0 && run < v.length && (v.text[run] == '-' || v.text[run] == '/' || v.text[run] == ':');
        const Value n = dated ? v : as_number(v);
        if (col.FieldType == ftTime && (n.storage == SQLITE_INTEGER || n.storage == SQLITE_FLOAT)) {
            // The driver's time of digits (hhmmss, as SQLite keeps such a
            // text in a time column) is the one number that is a time; the
            // end of a day (240000) is none.
            sqlnative::TimeOfDay t;
            if (n.storage == SQLITE_INTEGER && digits_time(n.integer, t)) return store(t);
            sqlnative::Refuse(col, shown(n), "is no time of day");
        }
        if (n.storage == SQLITE_INTEGER || n.storage == SQLITE_FLOAT) {
            const double r = n.storage == SQLITE_INTEGER ? static_cast<double>(n.integer) : n.real;
            // Days yyyymmdd and time stamps yyyymmddhhnnss as their digits
            // read: a number of 8 digits is never the unix time of 1970 to
            // 1973 that SQLite makes of it (20240630 would be 1970-08-23).
            SQL_TIMESTAMP_STRUCT ts;
            const Digits digits = n.storage == SQLITE_INTEGER ? digits_timestamp(n.integer, ts)
                                  : r >= 1e7 && r < 1e8       ? Digits::NoDate
                                                              : Digits::None;
            if (digits == Digits::Date)
                return col.FieldType == ftDate ? store(SQL_DATE_STRUCT{ts.year, ts.month, ts.day})
                                               : store(ts);
            if (digits == Digits::NoDate)
                sqlnative::Refuse(col, shown(n),
                                  r < 1e8 ? "is no day of the form yyyymmdd"
                                          : "is no time stamp of the form yyyymmddhhnnss");
            if (store_date_number(col, r, buffer, dataSize)) return true;
            sqlnative::Refuse(col, shown(n),
                              "SQLite's date functions read as no date of the years 1 to 9999");
        }
        Written w;
        if (col.FieldType == ftTime || !read_iso(v.text, v.length, w.v)) {
            if (!read_written(v.text, v.text + v.length, w))
                sqlnative::Refuse(col, shown(v),
                                  col.FieldType == ftTime ? "is no time of the form h:n or h:n:s"
                                                          : "is no date of the forms y-m-d, y/m/d and m/d/y");
            switch (reading_of(w, col.FieldType != ftTime)) {
            case Reading::Null:
                return false;
            case Reading::EndOfDay:
                sqlnative::Refuse(col, shown(v), "is no time of day");
            case Reading::NoForm:
                sqlnative::Refuse(col, shown(v), "is no date of the forms y-m-d, y/m/d and m/d/y");
            case Reading::Value:
                break;
            }
        }
        const int64_t* x = w.v;
        if (w.month_first && col.FieldType != ftTime && col.MonthFirstValue.empty()) {
            char day[32];
            std::snprintf(day, sizeof day, "%04d-%02d-%02d", static_cast<int>(x[0]), static_cast<int>(x[1]),
                          static_cast<int>(x[2]));
            col.MonthFirstValue = shown(v);
            col.MonthFirstDay = day;
        }
        const auto y = static_cast<SQLSMALLINT>(x[0]);
        const auto m = static_cast<SQLUSMALLINT>(x[1]), d = static_cast<SQLUSMALLINT>(x[2]);
        const auto h = static_cast<SQLUSMALLINT>(x[3]), mi = static_cast<SQLUSMALLINT>(x[4]),
                   sec = static_cast<SQLUSMALLINT>(x[5]);
        if (col.FieldType == ftDate) return store(SQL_DATE_STRUCT{y, m, d});
        if (col.FieldType == ftDateTime) return store(SQL_TIMESTAMP_STRUCT{y, m, d, h, mi, sec, w.fraction});
        return store(sqlnative::TimeOfDay{h, mi, sec, w.fraction});
    }
    default: {
        // Texts.
        if (!buffer) return true;
        size_t len = v.length;
        bool cut = false;
        if (col.FieldType != ftMemo && len > static_cast<size_t>(col.FieldSize)) {
            len = static_cast<size_t>(col.FieldSize);
            cut = true;
        }
        return sqlnative::StoreNative(col, v.text, len, cut, buffer, dataSize);
    }
    }
}

} // namespace sqlite_values

using namespace sqlite_values;

namespace {

// A declared type that makes a column a long text of the database's own:
// TEXT (and its kin such as MEDIUMTEXT), CLOB, MEMO, LONGVARCHAR.
bool long_text_type(const char* declared) {
    const std::string t = lower(declared);
    return t.find("text") != std::string::npos || t.find("clob") != std::string::npos || starts(t, "memo") ||
           starts(t, "longvarchar") || starts(t, "long varchar");
}

} // namespace

void SqliteColumnType(int16_t& type, uint64_t& size, const char* declared) {
    if (declared && !declared_type(declared).named) {
        // A name outside the driver's table holds what SQLite's affinity
        // makes of its values.
        switch (affinity_of(declared)) {
        case Affinity::Integer:
            type = SQL_BIGINT;
            break;
        case Affinity::Text:
            type = SQL_VARCHAR;
            break;
        case Affinity::Blob:
            type = SQL_BINARY;
            break;
        case Affinity::Real:
            type = SQL_DOUBLE;
            break;
        case Affinity::Numeric:
            if (decimal_type(declared))
                type = SQL_DOUBLE;
            else
                declared = nullptr; // typed by its values (typed_by_values)
            break;
        }
    }
    switch (type) {
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
        // Only a column declared integer keeps integers alone; an
        // expression's first value (COALESCE(A, 0)) says nothing of the
        // next ones.
        type = declared ? SQL_BIGINT : SQL_DOUBLE;
        break;
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
        type = declared && long_text_type(declared) ? SQL_LONGVARCHAR : SQL_VARCHAR;
        size = 0;
        break;
    default:
        break;
    }
}

void SqliteDeclaredColumnType(int16_t& type, uint64_t& size, const char* declared) {
    const SqlTypeOf t = declared ? declared_type(declared) : value_type(SQLITE_NULL);
    type = t.type;
    size = static_cast<uint64_t>(t.size);
    SqliteColumnType(type, size, declared);
}

void SqliteValueType(int16_t& type, uint64_t& size, int storage) {
    const SqlTypeOf t = value_type(storage);
    type = t.type;
    size = static_cast<uint64_t>(t.size);
    SqliteColumnType(type, size, nullptr);
}

bool SqliteTextToNative(const TSqlColumn& column, const char* text, size_t length, void* buffer, int dataSize,
                        bool storedInfinity) {
    Value v;
    v.storage = SQLITE_TEXT;
    v.text = text;
    v.length = length;
    if (storedInfinity && SqliteTextMayBeInfinity(column, {text, length})) {
        v.storage = SQLITE_FLOAT;
        v.real = *text == '-' ? -HUGE_VAL : HUGE_VAL;
    }
    return to_native(column, v, buffer, dataSize);
}

bool SqliteStoredNumber(const TSqlColumn& column, std::string_view text, TSqlParam& number) {
    if (!IsDateTimeFieldType(column.FieldType)) return false;
    Value v;
    v.storage = SQLITE_TEXT;
    v.text = text.data();
    v.length = text.size();
    if (!number_text(v)) return false;
    number = v.storage == SQLITE_INTEGER ? TSqlParam::FromInteger(v.integer) : TSqlParam::FromFloat(v.real);
    return true;
}

} // namespace vcl
