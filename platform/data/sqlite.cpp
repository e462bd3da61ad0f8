#include "platform/data/sqlite.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

#include <strings.h>

#include "platform/data/params.h"
#include "platform/data/sql_native.h"
#include "platform/sysutils/datetime.h"

namespace vcl {

namespace {

constexpr int kDefaultBusyTimeoutMs = 100000;

// ---- errors ----

// The driver's form of SQLite's messages.
[[noreturn]] void raise_sqlite(sqlite3* db, int code, bool connecting = false) {
    std::string text = "[SQLite]";
    text += db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    text += " (" + std::to_string(code) + ")";
    throw ESqlError({{"HY000", code, std::move(text)}}, connecting);
}

[[noreturn]] void raise_text(const char* text) {
    throw ESqlError({{"HY000", -1, std::string("[SQLite]") + text}}, false);
}

// ---- column types, from the declared type ----

bool starts(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

struct SqlTypeOf {
    int16_t type = SQL_VARCHAR;
    int64_t size = 255;
    bool is_unsigned = true;
    // Whether the driver's table names the type; its default, a text, is
    // for every other name.
    bool named = true;
};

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

SqlTypeOf declared_type(const char* declared) {
    std::string t = declared;
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    SqlTypeOf r;
    bool sign = false;
    if (starts(t, "inter")) {
        // INTERVAL and the like are texts.
    } else if (starts(t, "int") || starts(t, "mediumint")) {
        r.type = SQL_INTEGER;
        sign = true;
    } else if (starts(t, "numeric") || starts(t, "float") || starts(t, "double") || starts(t, "real")) {
        r.type = SQL_DOUBLE;
    } else if (starts(t, "tinyint")) {
        r.type = SQL_TINYINT;
        sign = true;
    } else if (starts(t, "smallint")) {
        r.type = SQL_SMALLINT;
        sign = true;
    } else if (starts(t, "timestamp") || starts(t, "datetime")) {
        r.type = SQL_TYPE_TIMESTAMP;
    } else if (starts(t, "time")) {
        r.type = SQL_TYPE_TIME;
    } else if (starts(t, "date")) {
        r.type = SQL_TYPE_DATE;
    } else if (starts(t, "text") || starts(t, "memo") || starts(t, "longvarchar")) {
        r.type = SQL_LONGVARCHAR;
    } else if (starts(t, "bool") || starts(t, "bit")) {
        r.type = SQL_BIT;
    } else if (starts(t, "bigint")) {
        r.type = SQL_BIGINT;
        sign = true;
    } else if (starts(t, "blob")) {
        r.type = SQL_BINARY;
    } else if (starts(t, "varbinary")) {
        r.type = SQL_VARBINARY;
    } else if (starts(t, "longvarbinary")) {
        r.type = SQL_LONGVARBINARY;
    } else {
        r.named = false;
    }
    if (sign) r.is_unsigned = t.find("unsigned") != std::string::npos;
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

// The affinity SQLite gives a column of a declared type: the rules of its
// datatype documentation, in their order.
enum class Affinity : uint8_t { Integer, Text, Blob, Real, Numeric };

Affinity affinity_of(const char* declared) {
    std::string t = declared;
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto has = [&](const char* part) { return t.find(part) != std::string::npos; };
    if (has("int")) return Affinity::Integer;
    if (has("char") || has("clob") || has("text")) return Affinity::Text;
    if (has("blob")) return Affinity::Blob;
    if (has("real") || has("floa") || has("doub")) return Affinity::Real;
    return Affinity::Numeric;
}

// DECIMAL, outside the driver's table, is a number like NUMERIC.
bool decimal_type(const char* declared) {
    return strncasecmp(declared, "decimal", 7) == 0;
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

// ---- values from their text ----

bool digit(char c) {
    return c >= '0' && c <= '9';
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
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
    bool before_year_one = false;      // a '-' before the year
    char separator = 0;                // of the date's numbers
    int first_digits = 0;              // written for the date's first number
    bool month_first = false;          // read m/d/y where d/m/y reads another day (reading_of)
    int64_t v[6] = {0, 0, 0, 0, 0, 0}; // y m d (as written), h n s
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
        if (!number(w.v[2])) return false;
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
// date with '-' is y-m-d with a year of four digits at least, as SQLite's date
// functions read it: the d-m-y and m-d-y of other locales' exports
// (30-06-2024, 06-30-2024) are no y-m-d of the year 30 or 6. A date with '/'
// whose first number, of one or two digits, is no month (13 to 99) is d/m/y:
// such a number is no year either (30/06/24 is no day of the year 30).
Reading reading_of(Written& w, bool wants_date) {
    int64_t* v = w.v;
    if (w.separator == '-' && w.first_digits < 4) return Reading::NoForm;
    if (w.separator == '/' && !w.before_year_one && w.first_digits <= 2 && v[0] > 12) return Reading::NoForm;
    if (wants_date ? !w.date : !w.time) return Reading::Null;
    if (!w.date && v[3] == 24 && v[4] == 0 && v[5] == 0 && w.fraction == 0) return Reading::EndOfDay;
    if (w.date) {
        if (w.before_year_one) return Reading::Null;
        if (w.separator == '/' && !valid_date(v[0], v[1], v[2])) {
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

// A value as SQLite holds it: a number of its storage class, or the bytes of
// a text (a blob's: X'<hex>'), zero-terminated.
struct Value {
    int storage = SQLITE_NULL;
    int64_t integer = 0;
    double real = 0;
    const char* text = "";
    size_t length = 0;
};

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
    const std::string_view rest(q, static_cast<size_t>(end - q));
    const bool infinite = rest.size() >= 3 && (*q == 'i' || *q == 'I') && strncasecmp(q, "inf", 3) == 0 &&
                          (rest.size() == 3 || (rest.size() == 8 && strncasecmp(q, "infinity", 8) == 0));
    bool integral = true;
    if (!infinite) {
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
    }
    // from_chars reads no '+' and no infinity; its numbers are those of
    // strtoll and strtod, correctly rounded, without the locale.
    const char* const from = *p == '+' ? p + 1 : p;
    if (integral && !infinite) {
        int64_t i = 0;
        if (std::from_chars(from, end, i).ec == std::errc()) {
            v.storage = SQLITE_INTEGER;
            v.integer = i;
            return true;
        }
    }
    v.storage = SQLITE_FLOAT;
    if (infinite || std::from_chars(from, end, v.real).ec != std::errc()) {
        // Infinities, and numbers beyond a double's range, which strtod
        // makes infinite or zero as SQLite does.
        const std::string number(p, static_cast<size_t>(end - p));
        v.real = std::strtod(number.c_str(), nullptr);
    }
    return true;
}

// The value as a refusal shows it; a real in its shortest exact form.
std::string shown(const Value& v) {
    char text[40];
    switch (v.storage) {
    case SQLITE_INTEGER:
        return std::to_string(v.integer);
    case SQLITE_FLOAT:
        for (int digits = 15; digits <= 17; ++digits) {
            std::snprintf(text, sizeof text, "%.*g", digits, v.real);
            if (std::strtod(text, nullptr) == v.real) break;
        }
        return text;
    default:
        return sqlnative::QuotedValue(v.text, v.length);
    }
}

// Why a value that is no number is refused from a number column: SQLite
// keeps a word as a text in a column of a declared type outside the
// driver's names that its affinity rules make a number (UNSIGNED BIG INT,
// SINGLE), or that its first value made one (STRING, MONEY).
std::string no_number(const TSqlColumn& col) {
    const char* why = "is not a number";
    const char* declared = col.DeclaredType.c_str();
    if (!*declared || declared_type(declared).named || decimal_type(declared)) return why;
    const Affinity a = affinity_of(declared);
    const char* kind = a == Affinity::Integer ? "INTEGER" : a == Affinity::Real ? "REAL" : "NUMERIC";
    auto quoted = [](const std::string& name) {
        std::string out = "\"";
        for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
        return out + "\"";
    };
    return std::string(why) + " (SQLite gives a column declared " + col.DeclaredType + " " + kind +
           " affinity; select CAST(" + quoted(col.BaseColumn.empty() ? col.Name : col.BaseColumn) +
           " AS TEXT) AS " + quoted(col.Name) + " to read it as texts)";
}

// A value whose text is a number as that number, as SQLite's CAST reads it;
// others as they are.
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

bool temporal(TFieldType type) {
    return type == ftDate || type == ftTime || type == ftDateTime;
}

// Whether a text is empty or of blanks only: sqlite3's .import writes an
// empty field so, into number columns too.
bool blank_text(const Value& v) {
    if (v.storage != SQLITE_TEXT) return false;
    for (size_t i = 0; i < v.length; ++i)
        if (!blank(v.text[i])) return false;
    return true;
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
    if (col.FieldType != ftMemo && col.FieldType != ftString && col.FieldType != ftGuid && blank_text(v))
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
            if (std::isnan(v.real) || v.real != std::trunc(v.real))
                sqlnative::Refuse(col, shown(v), "is not a whole number");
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

// ---- parameters ----

std::string timestamp_text(TDateTime value) {
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(value, y, mo, d, h, mi, s, ms);
    char text[64];
    if (h == 0 && mi == 0 && s == 0 && ms == 0)
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, mo, d);
    else
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, mo, d, h, mi, s, ms);
    return text;
}

// Whether nothing but blanks, comments and ';' follow.
bool only_blanks(const char* p) {
    for (;;) {
        while (*p && (std::isspace(static_cast<unsigned char>(*p)) || *p == ';')) ++p;
        if (p[0] == '-' && p[1] == '-') {
            while (*p && *p != '\n') ++p;
        } else if (p[0] == '/' && p[1] == '*') {
            const char* end = std::strstr(p + 2, "*/");
            if (!end) return true;
            p = end + 2;
        } else {
            return *p == '\0';
        }
    }
}

// Binds the statement's markers to `params` from `next` on, as the driver
// binds them, leaving `next` after the last one taken. False when too few
// are given; raises SQLite's error.
bool bind_params(sqlite3_stmt* stmt, const std::vector<TSqlParam>& params, size_t& next) {
    const int markers = sqlite3_bind_parameter_count(stmt);
    for (int m = 1; m <= markers; ++m, ++next) {
        if (next >= params.size()) return false;
        const TSqlParam& p = params[next];
        int rc = SQLITE_OK;
        switch (p.Type) {
        case TSqlParamType::Null:
            rc = sqlite3_bind_null(stmt, m);
            break;
        case TSqlParamType::Text:
            rc = sqlite3_bind_text64(stmt, m, p.Text.data(), p.Text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        case TSqlParamType::Integer:
            rc = sqlite3_bind_int64(stmt, m, p.Integer);
            break;
        case TSqlParamType::Float:
            rc = sqlite3_bind_double(stmt, m, p.Float);
            break;
        case TSqlParamType::Timestamp: {
            const std::string t = timestamp_text(p.Timestamp);
            rc = sqlite3_bind_text(stmt, m, t.c_str(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
            break;
        }
        }
        if (rc != SQLITE_OK) raise_sqlite(sqlite3_db_handle(stmt), rc);
    }
    return true;
}

// Marks a column whose first value first_values does not look for.
constexpr int kNotWanted = -1;

// Runs the first statement of `sql` on `db` with `params` and sets each
// column whose `storage` is SQLITE_NULL to the storage class of its first
// value that is not NULL, stepping no further than to the last of them (a
// column that is NULL in every row stays SQLITE_NULL). Keeps nothing of the
// rows. False, with `storage` as far as it got, when the statement cannot
// run there.
bool first_values(sqlite3* db, const char* sql, const std::vector<TSqlParam>& params,
                  std::vector<int>& storage) {
    sqlite3_stmt* stmt = nullptr;
    bool ok = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && stmt &&
              static_cast<size_t>(sqlite3_column_count(stmt)) == storage.size();
    try {
        size_t next = 0;
        ok = ok && bind_params(stmt, params, next);
    } catch (const ESqlError&) {
        ok = false;
    }
    size_t wanted = ok ? static_cast<size_t>(std::count(storage.begin(), storage.end(), SQLITE_NULL)) : 0;
    int rc = SQLITE_ROW;
    while (wanted > 0 && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        for (size_t c = 0; c < storage.size(); ++c) {
            if (storage[c] != SQLITE_NULL) continue;
            const int type = sqlite3_column_type(stmt, static_cast<int>(c));
            if (type != SQLITE_NULL) {
                storage[c] = type;
                --wanted;
            }
        }
    }
    ok = ok && (rc == SQLITE_ROW || rc == SQLITE_DONE);
    sqlite3_finalize(stmt);
    return ok;
}

} // namespace

// ---- the database ----

namespace {

// The layer every database here is opened through (sqlite.h, at
// OpenSqliteDatabase): a file named through a folder that this process holds
// open ("/proc/self/fd/N/name", a working folder's) is opened by that name,
// and its journal beside it by the same: the library's own full path would
// follow the link to the folder's present path, which, in a temporary folder
// others may write, another user may have given a folder of theirs. Every
// other name is the default file system's, which does all else.
sqlite3_vfs* base_vfs = nullptr;
constexpr char kHeldVfs[] = "held-folder";

int held_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
    static constexpr std::string_view held = "/proc/self/fd/";
    if (std::string_view(name).substr(0, held.size()) != held)
        return base_vfs->xFullPathname(base_vfs, name, size, out);
    if (std::strlen(name) >= size_t(size)) return SQLITE_CANTOPEN;
    std::strcpy(out, name);
    return SQLITE_OK;
}

// Registered once; were it not, opening would fail, never fall back.
const char* held_vfs() {
    [[maybe_unused]] static const int registered = [] {
        static sqlite3_vfs vfs;
        sqlite3_initialize();
        base_vfs = sqlite3_vfs_find(nullptr);
        vfs = *base_vfs;
        vfs.pNext = nullptr;
        vfs.zName = kHeldVfs;
        vfs.xFullPathname = held_full_pathname;
        return sqlite3_vfs_register(&vfs, 0);
    }();
    return kHeldVfs;
}

// A second, read-only connection to the file (its name taken through the
// folder held, as every opening of ours); null for none or an in-memory
// database, which no other connection sees.
sqlite3* open_to_read(const std::string& database) {
    if (database.empty() || database == ":memory:") return nullptr;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, held_vfs()) !=
        SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, kDefaultBusyTimeoutMs);
    return db;
}

} // namespace

sqlite3* OpenSqliteDatabase(const std::string& database, int busyTimeoutMs, bool create) {
    sqlite3* db = nullptr;
    // A connection serves one thread at a time: without the library's lock
    // on every call (a fifth of a read's time).
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    const int rc = sqlite3_open_v2(database.c_str(), &db, flags, held_vfs());
    if (rc != SQLITE_OK) {
        sqlite3_close(db);
        throw ESqlError({{"HY000", rc, "[SQLite]connect failed"}}, true);
    }
    sqlite3_busy_timeout(db, busyTimeoutMs < 0 ? kDefaultBusyTimeoutMs : busyTimeoutMs);
    return db;
}

void CloseSqliteDatabase(sqlite3* db) noexcept {
    if (db) sqlite3_close_v2(db);
}

// ---- the arms of compound statements ----

namespace {

constexpr size_t kNone = std::string::npos;

// A compound SELECT in the text of a statement (UNION, INTERSECT, EXCEPT).
// SQLite declares its columns of one arm's types (the first's; in a
// subquery, a view or a common table expression that another SELECT reads,
// the last's), whatever the others declare.
struct Compound {
    size_t start = 0;                            // the first arm's SELECT or VALUES
    std::vector<std::pair<size_t, size_t>> arms; // where each arm's text begins and ends
    size_t end = 0;                              // its closing ')', or the end of the statement
};

bool word_is(const std::string& sql, size_t at, size_t end, const char* word) {
    return end - at == std::strlen(word) && strncasecmp(sql.c_str() + at, word, end - at) == 0;
}

// The compound SELECTs of the first statement of `sql`, as SQLite reads its
// text, inner ones before the ones around them. The ORDER BY and LIMIT of a
// compound belong to no arm.
std::vector<Compound> compounds_of(const std::string& sql) {
    struct Level {
        size_t start = kNone, tail = kNone;
        std::vector<size_t> op_begin, op_end;
    };
    std::vector<Compound> found;
    auto close = [&](const Level& l, size_t end) {
        if (l.op_begin.empty() || l.start == kNone || l.start > l.op_begin.front()) return;
        Compound c;
        c.start = l.start;
        c.end = end;
        size_t from = l.start;
        for (size_t k = 0; k < l.op_begin.size(); ++k) {
            c.arms.emplace_back(from, l.op_begin[k]);
            from = l.op_end[k];
        }
        c.arms.emplace_back(from, l.tail == kNone ? end : l.tail);
        found.push_back(std::move(c));
    };
    std::vector<Level> levels(1);
    bool after_union = false;
    size_t i = 0, end = sql.size();
    while (i < end) {
        const char ch = sql[i];
        if (blank(ch)) {
            ++i;
            continue;
        }
        if (const size_t e = SqlQuotedEnd(sql, i, TSqlDialect::Default); e != i) {
            // A comment between UNION and ALL leaves them one operator.
            if (ch != '-' && ch != '/') after_union = false;
            i = e;
            continue;
        }
        if (const size_t e = SqlWordEnd(sql, i, TSqlDialect::Default); e != i) {
            Level& l = levels.back();
            const bool is_union = word_is(sql, i, e, "UNION");
            if (after_union && word_is(sql, i, e, "ALL")) {
                l.op_end.back() = e;
            } else if (word_is(sql, i, e, "SELECT") || word_is(sql, i, e, "VALUES")) {
                if (l.start == kNone) l.start = i;
            } else if (is_union || word_is(sql, i, e, "INTERSECT") || word_is(sql, i, e, "EXCEPT")) {
                l.op_begin.push_back(i);
                l.op_end.push_back(e);
            } else if ((word_is(sql, i, e, "ORDER") || word_is(sql, i, e, "LIMIT")) && !l.op_begin.empty() &&
                       l.tail == kNone) {
                l.tail = i;
            }
            after_union = is_union;
            i = e;
            continue;
        }
        after_union = false;
        if (ch == '(') {
            levels.emplace_back();
        } else if (ch == ')' && levels.size() > 1) {
            close(levels.back(), i);
            levels.pop_back();
        } else if (ch == ';' && levels.size() == 1) {
            end = i;
            break;
        }
        ++i;
    }
    for (; !levels.empty(); levels.pop_back()) close(levels.back(), end);
    return found;
}

// A text of a statement whose compound is one arm of it: the arm alone, and
// the first arm and it (its columns take the first arm's names, and, in a
// subquery, a view or a common table expression, the types of the last arm:
// SQLite's) for where the arm's own names are not those the statement reads.
struct ArmVariant {
    std::string alone, named;
};

// The variants of `sql` that put each arm of a compound in the compound's
// place, compound by compound and again in what that gives (a compound in
// an arm): at most `room` of them. `complete` tells whether that was all.
std::vector<ArmVariant> arm_variants(const std::string& sql, size_t room, bool& complete) {
    std::vector<ArmVariant> out;
    std::set<std::string> seen{sql};
    std::deque<std::string> todo{sql};
    complete = true;
    for (; !todo.empty(); todo.pop_front()) {
        const std::string text = todo.front();
        for (const Compound& c : compounds_of(text)) {
            auto arm = [&](size_t k) {
                return text.substr(c.arms[k].first, c.arms[k].second - c.arms[k].first);
            };
            for (size_t k = 0; k < c.arms.size(); ++k) {
                ArmVariant v;
                v.alone = text.substr(0, c.start) + arm(k) + text.substr(c.end);
                if (k > 0)
                    v.named = text.substr(0, c.start) + arm(0) + " UNION ALL " + arm(k) + text.substr(c.end);
                if (!seen.insert(v.alone).second) continue;
                if (out.size() == room) {
                    complete = false;
                    return out;
                }
                todo.push_back(v.alone);
                out.push_back(std::move(v));
            }
        }
    }
    return out;
}

// Where the SELECT (or VALUES, or WITH) of `CREATE VIEW ... AS SELECT ...` starts.
size_t select_start(const std::string& create) {
    for (size_t i = 0; i < create.size();) {
        if (const size_t e = SqlQuotedEnd(create, i, TSqlDialect::Default); e != i) {
            i = e;
        } else if (const size_t w = SqlWordEnd(create, i, TSqlDialect::Default); w != i) {
            if (word_is(create, i, w, "SELECT") || word_is(create, i, w, "VALUES") ||
                word_is(create, i, w, "WITH"))
                return i;
            i = w;
        } else if (create[i] == '(') {
            // The view's column names.
            int depth = 0;
            for (; i < create.size(); ++i) {
                if (const size_t e = SqlQuotedEnd(create, i, TSqlDialect::Default); e != i) {
                    i = e - 1;
                } else if (create[i] == '(') {
                    ++depth;
                } else if (create[i] == ')' && --depth == 0) {
                    ++i;
                    break;
                }
            }
        } else {
            ++i;
        }
    }
    return create.size();
}

// The names a text reads, upper-cased, quoted ones without their quotes.
std::set<std::string> names_in(const std::string& sql) {
    std::set<std::string> names;
    auto add = [&](std::string name) {
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        names.insert(std::move(name));
    };
    for (size_t i = 0; i < sql.size();) {
        const char ch = sql[i];
        if (const size_t e = SqlQuotedEnd(sql, i, TSqlDialect::Default); e != i) {
            if (ch == '"' || ch == '`' || ch == '[') {
                std::string name;
                for (size_t k = i + 1; k + 1 < e; ++k) {
                    name += sql[k];
                    if (ch != '[' && sql[k] == ch) ++k; // a doubled quote
                }
                add(std::move(name));
            }
            i = e;
        } else if (const size_t w = SqlWordEnd(sql, i, TSqlDialect::Default); w != i) {
            add(sql.substr(i, w - i));
            i = w;
        } else {
            ++i;
        }
    }
    return names;
}

// The table and column of the database that each result column of a
// prepared statement reads ("" for an expression).
std::vector<std::pair<std::string, std::string>> origins_of(sqlite3_stmt* stmt) {
    std::vector<std::pair<std::string, std::string>> out;
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        const char* table = sqlite3_column_table_name(stmt, c);
        const char* column = sqlite3_column_origin_name(stmt, c);
        out.emplace_back(table ? table : "", column ? column : "");
    }
    return out;
}

// The types of a statement's result columns as a text of it declares them
// (SQLite's declared types), and the columns they read; false when it cannot
// be prepared on `db`, with `circular` when it refers to a recursive common
// table expression outside the compound that makes it one.
bool declared_types(sqlite3* db, const std::string& sql, std::vector<std::optional<std::string>>& types,
                    std::vector<std::pair<std::string, std::string>>& origins, bool& circular) {
    sqlite3_stmt* stmt = nullptr;
    circular = false;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK || !stmt) {
        circular = std::strncmp(sqlite3_errmsg(db), "circular reference", 18) == 0;
        sqlite3_finalize(stmt);
        return false;
    }
    types.clear();
    for (int c = 0; c < sqlite3_column_count(stmt); ++c)
        types.push_back(typing_type(sqlite3_column_decltype(stmt, c)));
    origins = origins_of(stmt);
    sqlite3_finalize(stmt);
    return true;
}

// The SQL type that this back end reads a declared type as.
int16_t sql_type_of(const std::string& declared) {
    const SqlTypeOf t = declared_type(declared.c_str());
    int16_t type = t.type;
    uint64_t size = static_cast<uint64_t>(t.size);
    SqliteColumnType(type, size, declared.c_str());
    return type;
}

// The type of a column whose arms declare `types`: one that holds the values
// of them all, whichever arm comes first. A column that an arm does not type
// (an expression, a type typed by its values) takes the type of its values;
// integers and fractions make a number that holds both, dates and time
// stamps a time stamp, texts of both kinds a text that keeps its blanks;
// other mixtures a text. `arm` is set to the arm that gives the column its
// type: of a mixture, the first text arm, else the first that holds no
// numbers.
std::optional<std::string> combined_type(const std::vector<std::optional<std::string>>& types, size_t& arm) {
    arm = 0;
    std::vector<int16_t> sql;
    bool same = true;
    for (const auto& t : types) {
        if (!t) return std::nullopt;
        same = same && strcasecmp(t->c_str(), types.front()->c_str()) == 0;
        sql.push_back(sql_type_of(*t));
    }
    if (same) return types.front();
    auto within = [&](std::initializer_list<int16_t> kinds) {
        return std::all_of(sql.begin(), sql.end(), [&](int16_t s) {
            return std::find(kinds.begin(), kinds.end(), s) != kinds.end();
        });
    };
    auto first_of = [&](auto&& is) {
        arm = static_cast<size_t>(std::find_if(sql.begin(), sql.end(), is) - sql.begin());
        if (arm == sql.size()) arm = 0;
        return types[arm];
    };
    auto kind = [](int16_t k) { return [k](int16_t s) { return s == k; }; };
    if (within({sql.front()})) return types.front();
    if (within({SQL_BIGINT, SQL_DOUBLE})) return first_of(kind(SQL_DOUBLE));
    if (within({SQL_VARCHAR, SQL_LONGVARCHAR})) return first_of(kind(SQL_VARCHAR));
    if (within({SQL_TYPE_DATE, SQL_TYPE_TIMESTAMP})) return first_of(kind(SQL_TYPE_TIMESTAMP));
    if (within({SQL_BINARY, SQL_VARBINARY, SQL_LONGVARBINARY})) return types.front();
    first_of([](int16_t s) { return s == SQL_VARCHAR || s == SQL_LONGVARCHAR; });
    if (arm == 0) first_of([](int16_t s) { return s != SQL_BIGINT && s != SQL_DOUBLE; });
    return std::string("VARCHAR");
}

// A prepared variant of a statement at most; beyond, its integer columns
// read as numbers that hold fractions too.
constexpr size_t kMaxArmVariants = 64;

std::string quoted_name(const std::string& name) {
    std::string out = "\"";
    for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// Changes `types`, the types SQLite declares for the result columns of the
// statement `sql` (those of one arm of each compound), to the types that all
// arms of its compounds, and of the compounds of the views it reads, declare
// together (combined_type): so that no column's type depends on which arm
// comes first. `db` prepares the statement with each arm in its compound's
// place; `views` gives a connection to the same database on which
// temporary views may shadow its own (null when there is none), asked for
// when a view that the statement reads holds a compound. Where an arm cannot
// be prepared in its compound's place, or there are more than
// kMaxArmVariants, integer columns read as numbers that hold fractions too.
// `origins` are the statement's own (those of the arm whose types SQLite
// declares); of a column that the arms type together they become those of
// the arm that gives it its type (combined_type).
template <class Views>
void arm_types(sqlite3* db, const std::string& sql, std::vector<std::optional<std::string>>& types,
               std::vector<TSqliteOrigin>& origins, Views&& views) {
    std::vector<std::vector<std::optional<std::string>>> seen{types};
    std::vector<std::vector<std::pair<std::string, std::string>>> seen_origins(1);
    for (const TSqliteOrigin& o : origins) seen_origins[0].emplace_back(o.Table, o.Column);
    bool unknown = false;
    // Whether the statement prepares on `on` and gives a column a type each.
    auto add = [&](sqlite3* on, const std::string& text, bool& circular) {
        std::vector<std::optional<std::string>> t;
        std::vector<std::pair<std::string, std::string>> o;
        if (!declared_types(on, text, t, o, circular) || t.size() != types.size()) return false;
        seen.push_back(std::move(t));
        seen_origins.push_back(std::move(o));
        return true;
    };
    // A recursive arm reads what the first arm starts with.
    auto add_either = [&](sqlite3* on, const ArmVariant& v) {
        bool circular = false;
        if (add(on, v.alone, circular) || circular) return;
        if (v.named.empty() || !add(on, v.named, circular)) unknown = unknown || !circular;
    };
    size_t room = kMaxArmVariants;
    bool complete = true;
    for (const ArmVariant& v : arm_variants(sql, room, complete)) {
        add_either(db, v);
        --room;
    }
    unknown = unknown || !complete;

    // The views that the statement reads, through other views too, and those
    // of them that hold compounds.
    std::vector<std::pair<std::string, std::string>> views_left, read;
    sqlite3_stmt* list = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name, sql FROM sqlite_master WHERE type = 'view'", -1, &list,
                           nullptr) == SQLITE_OK) {
        while (sqlite3_step(list) == SQLITE_ROW) {
            const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(list, 0));
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(list, 1));
            if (name && text) views_left.emplace_back(name, text);
        }
    }
    sqlite3_finalize(list);
    std::set<std::string> names = names_in(sql);
    bool compound = false;
    for (bool grew = true; grew;) {
        grew = false;
        for (auto it = views_left.begin(); it != views_left.end();) {
            std::string upper = it->first;
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (!names.count(upper)) {
                ++it;
                continue;
            }
            const std::set<std::string> more = names_in(it->second);
            names.insert(more.begin(), more.end());
            compound = compound || !compounds_of(it->second).empty();
            read.push_back(std::move(*it));
            it = views_left.erase(it);
            grew = true;
        }
    }
    sqlite3* vdb = compound ? views() : nullptr;
    if (compound && !vdb) unknown = true;
    if (vdb) {
        // A view of the database reads the database's views: each view read
        // gets a temporary copy of the same column names, which reads the
        // temporary ones, and a view holding a compound has its copy made of
        // one arm at a time.
        std::vector<std::string> shadows;
        auto make = [&](size_t k, const std::string& create) {
            sqlite3_exec(vdb, ("DROP VIEW IF EXISTS temp." + quoted_name(read[k].first)).c_str(), nullptr,
                         nullptr, nullptr);
            return sqlite3_exec(vdb, (shadows[k] + create.substr(select_start(create))).c_str(), nullptr,
                                nullptr, nullptr) == SQLITE_OK;
        };
        for (const auto& [name, create] : read) {
            std::string columns;
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(vdb, ("SELECT * FROM main." + quoted_name(name)).c_str(), -1, &stmt,
                                   nullptr) == SQLITE_OK)
                for (int c = 0; c < sqlite3_column_count(stmt); ++c)
                    columns += (c ? ", " : "(") + quoted_name(sqlite3_column_name(stmt, c));
            sqlite3_finalize(stmt);
            shadows.push_back("CREATE TEMP VIEW " + quoted_name(name) +
                              (columns.empty() ? "" : columns + ")") + " AS ");
        }
        for (size_t k = 0; k < read.size(); ++k) unknown = !make(k, read[k].second) || unknown;
        for (size_t k = 0; k < read.size() && !unknown; ++k) {
            const std::string& create = read[k].second;
            for (const ArmVariant& v : arm_variants(create, room, complete)) {
                --room;
                bool circular = false;
                unknown = !(make(k, v.alone) && (add(vdb, sql, circular) || circular)) || unknown;
            }
            unknown = !make(k, create) || !complete || unknown;
        }
    }

    for (size_t c = 0; c < types.size(); ++c) {
        std::vector<std::optional<std::string>> arms;
        for (const auto& s : seen) arms.push_back(s[c]);
        size_t arm = 0;
        types[c] = combined_type(arms, arm);
        if (types[c] && c < origins.size())
            origins[c] = {seen_origins[arm][c].first, seen_origins[arm][c].second, *arms[arm]};
        if (unknown && types[c] && sql_type_of(*types[c]) == SQL_BIGINT) types[c] = "REAL";
    }
}

} // namespace

// ---- statements ----

namespace {

// Rows are read ahead a batch at a time: the first batch while the statement
// runs, the following ones on a thread of the statement's own while the
// caller takes the rows before them, so that SQLite's work and the caller's
// overlap. Small results never start the thread.
constexpr size_t kBatchRows = 512;
constexpr size_t kBatchesAhead = 4;

// One value of a row as the fields read it: a number, or the bytes of a text
// or blob in the batch.
struct Cell {
    int storage = SQLITE_NULL;
    int64_t integer = 0;
    double real = 0;
    uint32_t at = 0, length = 0;
};

struct Batch {
    size_t rows = 0;
    std::vector<Cell> cells; // rows x columns
    std::string bytes;
};

// What a column's field reads of a value.
enum class Keep : uint8_t {
    Text,  // the text (a blob: its bytes, read as X'<hex>')
    Bytes, // the bytes
    Real,  // an integer or a real as it is; anything else as text or bytes
};

Keep keep_of(TFieldType type) {
    switch (type) {
    case ftBlob:
        return Keep::Bytes;
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftLargeint:
    case ftFloat:
    case ftBCD:
    case ftDate:
    case ftTime:
    case ftDateTime:
        return Keep::Real;
    default:
        return Keep::Text;
    }
}

} // namespace

class TSqliteStatement final : public TSqlStatement {
public:
    TSqliteStatement(TSqlConnection* connection, bool enableBCD)
        : TSqlStatement(connection), enable_bcd_(enableBCD) {}
    ~TSqliteStatement() override { Release(); }

    void Execute(const std::string& sql, const std::vector<TSqlParam>& params) override;
    bool Fetch() override;
    bool GetNative(int column, void* buffer, int dataSize) const override;
    bool GetTextView(int column, std::string_view& value, std::string& scratch) const override;
    bool GetStoredText(int column, std::string_view& value) const override;
    bool GetStoredNumber(int column, TSqlParam& value) const override;
    void Close() noexcept override;
    int64_t RowsAffected() const override { return changes_; }

protected:
    void Release() noexcept override;

private:
    sqlite3* db() const {
        if (!connection_) throw EDatabaseError("The connection has been closed");
        return connection_->sqlite_;
    }
    template <class Run>
    void execute(const std::string& sql, const std::vector<TSqlParam>& params, bool& several, Run&& run);
    // Steps; false at the end. Raises SQLite's error.
    bool step();
    // Describes the columns, of the types `declared` (none: a column
    // without a declared type), on the first row when there is one (`row`):
    // a column without a declared type is pending while its values are NULL;
    // `origins` where each comes from.
    void describe(bool row, const std::vector<std::optional<std::string>>& declared,
                  const std::vector<TSqliteOrigin>& origins);
    // Types the pending column `c` by a value of storage class `storage`.
    void settle(size_t c, int storage);
    // Reads rows from the current one into `batch`, up to a batch, stepping
    // past each; false when the rows have ended (`error` tells why, when
    // not at their end). Holds the connection's lock.
    bool fill(Batch& batch, std::vector<TSqlDiag>& error);
    void read_ahead();
    void stop_reading() noexcept;

    const Cell& cell(int column) const {
        return batch_->cells.at(row_ * columns_.size() + static_cast<size_t>(column));
    }
    // The value's text as the driver reads it: C-string length, blobs as
    // X'<hex>'. Requires a value that is not null.
    const char* text(int column, size_t& len) const;

    sqlite3_stmt* stmt_ = nullptr;
    bool enable_bcd_;
    // Columns without a declared type whose values have all been NULL so
    // far, while the first batch is read.
    std::vector<size_t> pending_;
    int64_t changes_ = -1;
    std::vector<Keep> keep_;
    mutable std::string blob_text_;

    // The batch being read (row_ its current row), and the reading ahead.
    std::unique_ptr<Batch> batch_;
    size_t row_ = 0;
    bool started_ = false; // Fetch has moved to the first row
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Batch>> ready_;
    std::vector<std::unique_ptr<Batch>> spare_;
    bool ended_ = false; // no batch follows the ready ones
    bool stopping_ = false;
    std::vector<TSqlDiag> error_;
};

void TSqliteStatement::stop_reading() noexcept {
    if (reader_.joinable()) {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        reader_.join();
    }
    ready_.clear();
    batch_.reset();
    ended_ = stopping_ = started_ = false;
    error_.clear();
    row_ = 0;
}

void TSqliteStatement::Release() noexcept {
    stop_reading();
    if (!stmt_) return;
    if (connection_) {
        const std::lock_guard lock(connection_->sqlite_lock_);
        sqlite3_finalize(stmt_);
    } else {
        sqlite3_finalize(stmt_);
    }
    stmt_ = nullptr;
}

void TSqliteStatement::Close() noexcept {
    Release();
    columns_.clear();
    keep_.clear();
}

bool TSqliteStatement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE)
        raise_sqlite(connection_->sqlite_, sqlite3_extended_errcode(connection_->sqlite_) & 0xFF);
    return false;
}

void TSqliteStatement::Execute(const std::string& sql, const std::vector<TSqlParam>& params) {
    sqlite3* const handle = db();
    {
        // The one statement without rows that ran last, again with other
        // parameters (the rows of a table inserted a batch at a time): it
        // runs as it was prepared, not parsed anew.
        const std::lock_guard lock(connection_->sqlite_lock_);
        if (stmt_ && columns_.empty() && sqlite3_column_count(stmt_) == 0 && sql == sqlite3_sql(stmt_)) {
            changes_ = -1;
            sqlite3_reset(stmt_);
            size_t next = 0;
            if (!bind_params(stmt_, params, next)) raise_text("unbound parameters in query");
            step();
            changes_ = sqlite3_changes64(handle);
            return;
        }
    }
    Close();
    changes_ = -1;
    const std::lock_guard lock(connection_->sqlite_lock_);
    // Several statements run as one: a failure takes back the ones before.
    bool several = false;
    auto run = [&](const char* text) {
        char* message = nullptr;
        if (sqlite3_exec(handle, text, nullptr, nullptr, &message) != SQLITE_OK) {
            const std::string error = message ? message : "";
            sqlite3_free(message);
            raise_text(error.c_str());
        }
    };
    try {
        execute(sql, params, several, run);
    } catch (...) {
        if (several) {
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
            sqlite3_exec(handle, "ROLLBACK TO tessaform_statements; RELEASE tessaform_statements", nullptr,
                         nullptr, nullptr);
        }
        throw;
    }
    if (several) run("RELEASE tessaform_statements");
}

template <class Run>
void TSqliteStatement::execute(const std::string& sql, const std::vector<TSqlParam>& params, bool& several,
                               Run&& run) {
    sqlite3* const handle = db();
    size_t next_param = 0;
    const char* tail = sql.c_str();
    for (bool first = true; *tail; first = false) {
        sqlite3_stmt* stmt = nullptr;
        const char* rest = nullptr;
        int rc = sqlite3_prepare_v2(handle, tail, -1, &stmt, &rest);
        if (rc != SQLITE_OK) raise_sqlite(handle, rc);
        if (!stmt) {
            if (first && only_blanks(tail)) raise_text("empty SQL statement");
            break;
        }
        sqlite3_finalize(stmt_);
        stmt_ = stmt;
        tail = rest;
        const bool more = !only_blanks(tail);
        if (first && more) {
            run("SAVEPOINT tessaform_statements");
            several = true;
        }
        if (several && sqlite3_column_count(stmt) > 0) raise_text("only one SQL statement allowed");
        const size_t first_param = next_param;
        if (!bind_params(stmt, params, next_param)) raise_text("unbound parameters in query");
        const bool row = step();
        if (sqlite3_column_count(stmt) > 0) {
            // On the first row already: a column without a declared type
            // takes the type of its first value that is not NULL, found in
            // the first batch or, beyond it, by running the statement again
            // as far as that value (the connection's transaction keeps both
            // on the same rows).
            std::vector<std::optional<std::string>> declared;
            std::vector<TSqliteOrigin> origins;
            for (const auto& [table, column] : origins_of(stmt)) origins.push_back({table, column, ""});
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                const char* type = sqlite3_column_decltype(stmt, c);
                declared.push_back(typing_type(type));
                if (type) origins[static_cast<size_t>(c)].Declared = type;
            }
            // The views of a compound are varied on a connection of their
            // own, which shadows them with temporary ones.
            sqlite3* views = nullptr;
            bool opened = false;
            arm_types(handle, sqlite3_sql(stmt), declared, origins, [&]() -> sqlite3* {
                const char* file = sqlite3_db_filename(handle, "main");
                if (!opened && file) views = open_to_read(file);
                opened = true;
                return views;
            });
            sqlite3_close(views);
            describe(row, declared, origins);
            auto batch = std::make_unique<Batch>();
            std::vector<TSqlDiag> error;
            const bool more = row && fill(*batch, error);
            // A column still pending at the end holds NULL in every row.
            std::vector<int> storage(columns_.size(), kNotWanted);
            for (size_t c : pending_) storage[c] = SQLITE_NULL;
            bool known = !more && error.empty();
            if (more && !pending_.empty()) {
                const std::vector<TSqlParam> own(params.begin() + static_cast<std::ptrdiff_t>(first_param),
                                                 params.begin() + static_cast<std::ptrdiff_t>(next_param));
                known = first_values(handle, sqlite3_sql(stmt), own, storage);
            }
            for (size_t c : pending_) {
                if (storage[c] != SQLITE_NULL)
                    settle(c, storage[c]);
                else
                    columns_[c].NullOnly = known;
            }
            pending_.clear();
            ready_.push_back(std::move(batch));
            ended_ = !more;
            error_ = std::move(error);
            if (more) reader_ = std::thread([this] { read_ahead(); });
            return;
        }
        changes_ = sqlite3_changes64(handle);
    }
}

void TSqliteStatement::describe(bool row, const std::vector<std::optional<std::string>>& types,
                                const std::vector<TSqliteOrigin>& origins) {
    const int n = sqlite3_column_count(stmt_);
    columns_.reserve(static_cast<size_t>(n));
    pending_.clear();
    for (int c = 0; c < n; ++c) {
        const char* declared =
            types[static_cast<size_t>(c)] ? types[static_cast<size_t>(c)]->c_str() : nullptr;
        const int storage = row ? sqlite3_column_type(stmt_, c) : SQLITE_NULL;
        if (!declared && storage == SQLITE_NULL) pending_.push_back(static_cast<size_t>(c));
        const SqlTypeOf t = declared ? declared_type(declared) : value_type(storage);
        TSqlColumn col;
        const char* name = sqlite3_column_name(stmt_, c);
        if (!name) throw std::bad_alloc();
        const char* dot = std::strrchr(name, '.');
        col.Name = dot ? dot + 1 : name;
        const TSqliteOrigin& origin = origins[static_cast<size_t>(c)];
        col.BaseTable = origin.Table;
        col.BaseColumn = origin.Column;
        col.DeclaredType = origin.Declared;
        col.SqlType = t.type;
        col.ColumnSize = static_cast<uint64_t>(t.size);
        SqliteColumnType(col.SqlType, col.ColumnSize, declared);
        col.DecimalDigits = 0;
        col.Nullable = true;
        col.Unsigned = t.is_unsigned;
        SetFieldTypeOfSqlType(col, col.ColumnSize, enable_bcd_);
        keep_.push_back(keep_of(col.FieldType));
        columns_.push_back(std::move(col));
    }
}

void TSqliteStatement::settle(size_t c, int storage) {
    TSqlColumn& col = columns_[c];
    SqliteValueType(col.SqlType, col.ColumnSize, storage);
    col.Unsigned = value_type(storage).is_unsigned;
    SetFieldTypeOfSqlType(col, col.ColumnSize, enable_bcd_);
    keep_[c] = keep_of(col.FieldType);
}

bool TSqliteStatement::fill(Batch& batch, std::vector<TSqlDiag>& error) {
    const size_t n = columns_.size();
    batch.rows = 0;
    batch.cells.resize(kBatchRows * n);
    batch.bytes.clear();
    // Each text or blob followed by a NUL, for the readers of C strings.
    auto put = [&](Cell& cell, const void* data, size_t length) {
        cell.at = static_cast<uint32_t>(batch.bytes.size());
        cell.length = static_cast<uint32_t>(length);
        batch.bytes.append(static_cast<const char*>(data), length);
        batch.bytes.push_back('\0');
    };
    auto put_text = [&](Cell& cell, sqlite3_value* v) {
        const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(v));
        if (!t) throw std::bad_alloc();
        // A text ends at its first NUL, as the driver reads it.
        put(cell, t, strnlen(t, static_cast<size_t>(sqlite3_value_bytes(v))));
    };
    auto put_blob = [&](Cell& cell, sqlite3_value* v) {
        const void* b = sqlite3_value_blob(v);
        const auto length = static_cast<size_t>(sqlite3_value_bytes(v));
        put(cell, length ? b : "", length);
    };
    try {
        for (;;) {
            // A pending column is typed before its first value is kept;
            // the rows before held NULL there, whatever its type.
            for (size_t i = 0; i < pending_.size();) {
                const int storage = sqlite3_column_type(stmt_, static_cast<int>(pending_[i]));
                if (storage == SQLITE_NULL) {
                    ++i;
                    continue;
                }
                settle(pending_[i], storage);
                pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
            }
            Cell* row = batch.cells.data() + batch.rows * n;
            for (size_t c = 0; c < n; ++c) {
                // Used on this thread only, before the next step: the
                // unprotected values of sqlite3_column_value serve here.
                sqlite3_value* v = sqlite3_column_value(stmt_, int(c));
                Cell& cell = row[c];
                cell.storage = sqlite3_value_type(v);
                cell.length = 0;
                switch (cell.storage) {
                case SQLITE_NULL:
                    break;
                case SQLITE_BLOB:
                    put_blob(cell, v);
                    break;
                case SQLITE_INTEGER:
                    if (keep_[c] == Keep::Real)
                        cell.integer = sqlite3_value_int64(v);
                    else if (keep_[c] == Keep::Bytes)
                        put_blob(cell, v);
                    else
                        put_text(cell, v);
                    break;
                case SQLITE_FLOAT:
                    if (keep_[c] == Keep::Real)
                        cell.real = sqlite3_value_double(v);
                    else if (keep_[c] == Keep::Bytes)
                        put_blob(cell, v);
                    else
                        put_text(cell, v);
                    break;
                default:
                    if (keep_[c] == Keep::Bytes)
                        put_blob(cell, v);
                    else
                        put_text(cell, v);
                    break;
                }
            }
            ++batch.rows;
            if (!step()) return false;
            if (batch.rows == kBatchRows) return true;
        }
    } catch (const ESqlError& e) {
        error = e.Diagnostics();
    } catch (const std::bad_alloc&) {
        error = {{"HY001", SQLITE_NOMEM, "[SQLite]out of memory"}};
    }
    return false;
}

void TSqliteStatement::read_ahead() {
    for (;;) {
        std::unique_ptr<Batch> batch;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || ready_.size() < kBatchesAhead; });
            if (stopping_) return;
            if (!spare_.empty()) {
                batch = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        if (!batch) batch = std::make_unique<Batch>();
        std::vector<TSqlDiag> error;
        bool more;
        {
            const std::lock_guard lock(connection_->sqlite_lock_);
            more = fill(*batch, error);
        }
        {
            const std::lock_guard lock(mutex_);
            ready_.push_back(std::move(batch));
            ended_ = !more;
            error_ = std::move(error);
        }
        changed_.notify_all();
        if (!more) return;
    }
}

bool TSqliteStatement::Fetch() {
    db();
    if (columns_.empty()) return false;
    if (batch_ && started_ && ++row_ < batch_->rows) return true;
    std::unique_lock lock(mutex_);
    if (batch_) spare_.push_back(std::move(batch_));
    changed_.notify_all();
    changed_.wait(lock, [&] { return !ready_.empty() || ended_; });
    row_ = 0;
    started_ = true;
    if (!ready_.empty()) {
        batch_ = std::move(ready_.front());
        ready_.pop_front();
        if (batch_->rows > 0) return true;
    }
    // The rows have ended, or failed here.
    batch_.reset();
    if (!error_.empty()) {
        std::vector<TSqlDiag> error = std::move(error_);
        error_.clear();
        throw ESqlError(std::move(error), false);
    }
    return false;
}

const char* TSqliteStatement::text(int column, size_t& len) const {
    const Cell& c = cell(column);
    const char* bytes = batch_->bytes.data() + c.at;
    if (c.storage == SQLITE_BLOB) {
        static const char hex[] = "0123456789ABCDEF";
        const auto* b = reinterpret_cast<const unsigned char*>(bytes);
        blob_text_.assign("X'");
        for (uint32_t i = 0; i < c.length; ++i) {
            blob_text_ += hex[b[i] >> 4];
            blob_text_ += hex[b[i] & 15];
        }
        blob_text_ += '\'';
        len = blob_text_.size();
        return blob_text_.c_str();
    }
    len = c.length;
    return bytes;
}

bool TSqliteStatement::GetNative(int column, void* buffer, int dataSize) const {
    const TSqlColumn& col = columns_.at(static_cast<size_t>(column));
    if (!batch_) return false;
    const Cell& c = cell(column);
    if (c.storage == SQLITE_NULL) return false;
    // Present, read through GetText.
    if (col.FieldType == ftBlob) return !buffer;
    Value v;
    v.storage = c.storage;
    if (c.storage == SQLITE_INTEGER && keep_[static_cast<size_t>(column)] == Keep::Real) {
        v.integer = c.integer;
    } else if (c.storage == SQLITE_FLOAT && keep_[static_cast<size_t>(column)] == Keep::Real) {
        v.real = c.real;
    } else {
        v.text = text(column, v.length);
        // Kept as its text: read as the driver's text of it.
        if (v.storage != SQLITE_BLOB) v.storage = SQLITE_TEXT;
    }
    return to_native(col, v, buffer, dataSize);
}

bool TSqliteStatement::GetStoredText(int column, std::string_view& value) const {
    if (!batch_) return false;
    const Cell& c = cell(column);
    if (c.storage != SQLITE_TEXT) return false;
    value = std::string_view(batch_->bytes.data() + c.at, c.length);
    return true;
}

bool TSqliteStatement::GetStoredNumber(int column, TSqlParam& value) const {
    if (!batch_ || !temporal(columns_.at(static_cast<size_t>(column)).FieldType)) return false;
    const Cell& c = cell(column);
    if (c.storage == SQLITE_INTEGER)
        value = TSqlParam::FromInteger(c.integer);
    else if (c.storage == SQLITE_FLOAT)
        value = TSqlParam::FromFloat(c.real);
    else
        return false;
    return true;
}

bool TSqliteStatement::GetTextView(int column, std::string_view& value, std::string&) const {
    const TSqlColumn& col = columns_.at(static_cast<size_t>(column));
    if (!batch_) return false;
    const Cell& c = cell(column);
    if (c.storage == SQLITE_NULL) return false;
    switch (col.FieldType) {
    case ftBlob:
        value = std::string_view(batch_->bytes.data() + c.at, c.length);
        return true;
    case ftMemo:
    case ftString:
    case ftGuid: {
        size_t len;
        const char* p = text(column, len);
        if (col.FieldType != ftMemo) len = std::min(len, static_cast<size_t>(col.FieldSize));
        value = std::string_view(p, len);
        return true;
    }
    default:
        return false;
    }
}

namespace {

// A declared type that makes a column a long text of the database's own:
// TEXT (and its kin such as MEDIUMTEXT), CLOB, MEMO, LONGVARCHAR.
bool long_text_type(const char* declared) {
    std::string t = declared;
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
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

bool SqliteDeclaredTypes(const std::string& database, const std::string& sql,
                         std::vector<std::optional<std::string>>& types, std::vector<TSqliteOrigin>* origins,
                         std::vector<bool>* retyped) {
    types.clear();
    if (origins) origins->clear();
    if (retyped) retyped->clear();
    sqlite3* db = open_to_read(database);
    if (!db) return false;
    sqlite3_stmt* stmt = nullptr;
    const bool ok = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && stmt;
    if (ok) {
        std::vector<TSqliteOrigin> from;
        for (const auto& [table, column] : origins_of(stmt)) from.push_back({table, column, ""});
        // The types SQLite declares, which the driver names.
        std::vector<std::optional<std::string>> named;
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            const char* declared = sqlite3_column_decltype(stmt, c);
            types.push_back(typing_type(declared));
            named.push_back(declared ? std::optional<std::string>(declared) : std::nullopt);
            if (declared) from[static_cast<size_t>(c)].Declared = declared;
        }
        arm_types(db, sqlite3_sql(stmt), types, from, [db] { return db; });
        if (origins) *origins = std::move(from);
        if (retyped)
            for (size_t c = 0; c < types.size(); ++c) retyped->push_back(types[c] != named[c]);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return ok;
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

bool SqliteFirstValues(const std::string& database, const std::string& sql,
                       const std::vector<TSqlParam>& params, std::vector<int>& storage) {
    sqlite3* db = open_to_read(database);
    if (!db) return false;
    const bool ok = first_values(db, sql.c_str(), params, storage);
    sqlite3_close(db);
    return ok;
}

TSqliteTextNumbers SqliteTextColumnNumbers(const std::string& database, const std::string& table,
                                           const std::string& column) {
    TSqliteTextNumbers out;
    sqlite3* db = open_to_read(database);
    if (!db) return out;
    const std::string name = quoted_name(column);
    const std::string sql = "SELECT " + name + ", CAST(" + name + " AS REAL) FROM " + quoted_name(table) +
                            " WHERE " + name + " IS NOT NULL";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            Value v;
            v.storage = sqlite3_column_type(stmt, 0);
            if (v.storage == SQLITE_BLOB) {
                // As the driver shows a blob: X'<hex>'.
                static const char hex[] = "0123456789ABCDEF";
                const auto* b = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, 0));
                std::string text = "X'";
                for (int i = 0; i < sqlite3_column_bytes(stmt, 0); ++i) {
                    text += hex[b[i] >> 4];
                    text += hex[b[i] & 15];
                }
                out.NoNumber = text + "'";
                if (out.First.empty()) out.First = *out.NoNumber;
                break;
            }
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            v.text = text ? text : "";
            v.length = static_cast<size_t>(sqlite3_column_bytes(stmt, 0));
            if (blank_text(v)) continue;
            if (out.First.empty()) out.First.assign(v.text, v.length);
            if (v.storage != SQLITE_TEXT) continue;
            const double cast = sqlite3_column_double(stmt, 1);
            if (!number_text(v) ||
                (v.storage == SQLITE_INTEGER ? static_cast<double>(v.integer) : v.real) != cast) {
                out.NoNumber.emplace(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
                break;
            }
        }
        out.Read = rc == SQLITE_ROW || rc == SQLITE_DONE;
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
}

bool SqliteTextToNative(const TSqlColumn& column, const char* text, size_t length, void* buffer,
                        int dataSize) {
    Value v;
    v.storage = SQLITE_TEXT;
    v.text = text;
    v.length = length;
    return to_native(column, v, buffer, dataSize);
}

bool SqliteStoredNumber(const TSqlColumn& column, std::string_view text, TSqlParam& number) {
    if (!temporal(column.FieldType)) return false;
    Value v;
    v.storage = SQLITE_TEXT;
    v.text = text.data();
    v.length = text.size();
    if (!number_text(v)) return false;
    number = v.storage == SQLITE_INTEGER ? TSqlParam::FromInteger(v.integer) : TSqlParam::FromFloat(v.real);
    return true;
}

std::unique_ptr<TSqlStatement> CreateSqliteStatement(TSqlConnection* connection, bool enableBCD) {
    return std::make_unique<TSqliteStatement>(connection, enableBCD);
}

} // namespace vcl
