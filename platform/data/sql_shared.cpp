// What the SQL back ends of odbc.h share, whichever serves a connection:
// errors, parameters, the field types of SQL types, the base of their
// statements, and the native formats of sql_native.h. The back ends build on
// this and never on each other's files.
#include "platform/data/odbc.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/codepage/codepage.h"
#include "platform/data/fields.h"
#include "platform/data/sql_native.h"
#include "platform/sysutils/datetime.h"
#include "platform/sysutils/strutils.h"

namespace vcl {

namespace {

// SQLSTATE class 28 (authorization) counts as a whole, but of the connection states only 08001 and
// 08004 do: another one, such as 08S01 for a broken link, is no log-on failure.
bool logon_state(const std::string& state) {
    return state.compare(0, 2, "28") == 0 || state == "08001" || state == "08004";
}

std::string join_texts(const std::vector<TSqlDiag>& diags) {
    std::string out;
    for (const auto& d : diags) {
        if (!out.empty()) out += '\n';
        out += d.Text;
    }
    return out.empty() ? std::string("Unknown ODBC error") : out;
}

// Days since 0001-01-01 with that day being 1 (TTimeStamp.Date).
int64_t day_number(int64_t y, unsigned m, unsigned d) {
    // Years run from March here, so that a leap day is the last day of its year: January and
    // February belong to the year before. 2024-02-29 has y = 2023, era 5, yoe 23, doy 365 and doe
    // 8765, which makes 730485 + 8765 - 305 = 738945.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468 + 719163;
}

} // namespace

// ---- errors and parameters ----

ESqlError::ESqlError(std::vector<TSqlDiag> diagnostics, bool connecting)
    : EDatabaseError(join_texts(diagnostics)), diagnostics_(std::move(diagnostics)), logon_(connecting) {
    // An error while connecting has already set the flag; a diagnostic can only add to it. The
    // loop reads the member, since the parameter has been moved from.
    for (const auto& d : diagnostics_)
        if (logon_state(d.State)) logon_ = true;
}

TSqlParam TSqlParam::FromText(std::string v) {
    TSqlParam p;
    p.Type = TSqlParamType::Text;
    p.Text = std::move(v);
    return p;
}
TSqlParam TSqlParam::FromInteger(int64_t v) {
    TSqlParam p;
    p.Type = TSqlParamType::Integer;
    p.Integer = v;
    return p;
}
TSqlParam TSqlParam::FromFloat(double v) {
    TSqlParam p;
    p.Type = TSqlParamType::Float;
    p.Float = v;
    return p;
}
TSqlParam TSqlParam::FromTimestamp(TDateTime v) {
    TSqlParam p;
    p.Type = TSqlParamType::Timestamp;
    p.Timestamp = v;
    return p;
}

// Reads SqlType, ColumnSize, DecimalDigits and Unsigned, which must be set before the call, and
// writes FieldType, FieldSize and the two flags. The size and the flags are cleared first, so that
// a column described anew keeps nothing of its former type.
void SetFieldTypeOfSqlType(TSqlColumn& column, uint64_t octetLength, bool enableBCD) {
    column.FieldSize = 0;
    column.TrimTrailingBlanks = false;
    column.LongText = false;
    auto text = [&](uint64_t chars) {
        // No length, or one past the limit, makes a memo whose FieldSize stays 0.
        if (chars == 0 || chars > kMaxTextChars) return ftMemo;
        // The FieldSize of a string counts bytes, with room for the widest characters: 40
        // characters at four bytes each make 160, unless octetLength is larger.
        const uint64_t size = std::max(chars * AnsiMaxCharBytes(), octetLength);
        if (size > static_cast<uint64_t>(sqlnative::kMaxStringSize)) {
            column.FieldSize = static_cast<int>(chars);
            return ftMemo;
        }
        column.FieldSize = static_cast<int>(size);
        return ftString;
    };
    auto type = [&]() -> TFieldType {
        switch (column.SqlType) {
        case SQL_CHAR:
        case SQL_WCHAR:
            // Set before the length is looked at, so a CHAR column long enough to be a memo loses
            // its blanks as well.
            column.TrimTrailingBlanks = true;
            return text(column.ColumnSize);
        case SQL_VARCHAR:
        case SQL_WVARCHAR:
            return text(column.ColumnSize);
        case SQL_LONGVARCHAR:
        case SQL_WLONGVARCHAR:
            column.LongText = true;
            return ftMemo;
        case SQL_BIT:
            return ftBoolean;
        case SQL_TINYINT:
            return ftSmallint;
        case SQL_SMALLINT:
            // An unsigned value may pass the signed range of its width: 65535 needs ftWord, and
            // 4294967295 in the next case needs 64 bits.
            return column.Unsigned ? ftWord : ftSmallint;
        case SQL_INTEGER:
            return column.Unsigned ? ftLargeint : ftInteger;
        case SQL_BIGINT:
            return ftLargeint;
        case SQL_REAL:
        case SQL_FLOAT:
        case SQL_DOUBLE:
            return ftFloat;
        case SQL_DECIMAL:
        case SQL_NUMERIC:
            // The stored form has four decimals, so a column with more digits after the point, or
            // more than 18 in all, goes to ftFloat: numeric(10,2) is ftBCD with FieldSize 2,
            // numeric(10,5) is ftFloat.
            if (enableBCD && column.DecimalDigits >= 0 && column.DecimalDigits <= 4 &&
                column.ColumnSize <= 18) {
                column.FieldSize = column.DecimalDigits;
                return ftBCD;
            }
            return ftFloat;
        case SQL_TYPE_DATE:
        case SQL_DATE:
            return ftDate;
        case SQL_TYPE_TIME:
        case SQL_TIME:
            return ftTime;
        case SQL_TYPE_TIMESTAMP:
        case SQL_TIMESTAMP:
            return ftDateTime;
        case SQL_GUID:
            column.FieldSize = 38;
            return ftGuid;
        case SQL_BINARY:
        case SQL_VARBINARY:
        case SQL_LONGVARBINARY:
            return ftBlob;
        default:
            return text(column.ColumnSize);
        }
    };
    column.FieldType = type();
}

// ---- values in their fields' native format ----

namespace sqlnative {

namespace {

// The milliseconds of a fraction of a second (in nanoseconds), rounded, but
// never into the next minute: the last second of a minute, and so of a day,
// keeps it and its day (23:59:59.9996 is 23:59:59.999).
int64_t fraction_ms(unsigned second, uint32_t fraction) {
    const int64_t ms = (int64_t{fraction} + 500000) / 1000000;
    // 999600000 ns rounds to 1000 ms. After second 58 that carries into second 59; after second 59
    // it is held at 999.
    return second >= 59 && ms >= 1000 ? 999 : ms;
}

} // namespace

bool StoreNative(const TSqlColumn& col, const char* p, size_t len, bool cut, void* buffer, int dataSize) {
    auto put = [&](const void* v, size_t n) {
        if (static_cast<size_t>(dataSize) < n) throw EDatabaseError("Field buffer too small for " + col.Name);
        std::memcpy(buffer, v, n);
    };
    switch (col.FieldType) {
    case ftString:
    case ftGuid:
    case ftMemo: {
        // One byte is held back for the closing zero, so a text of exactly dataSize bytes counts
        // as cut.
        const size_t cap = dataSize > 0 ? static_cast<size_t>(dataSize) - 1 : 0;
        if (len > cap) {
            len = cap;
            cut = true;
        }
        if (cut) len = AnsiCutLength(p, len);
        // Done after the cut, so that blanks the cut has brought to the end go too.
        if (col.TrimTrailingBlanks)
            while (len > 0 && p[len - 1] == ' ') --len;
        std::memcpy(buffer, p, len);
        // Fills the whole rest of the buffer: the text is closed by a zero and no bytes of a
        // former value remain.
        std::memset(static_cast<char*>(buffer) + len, 0, static_cast<size_t>(dataSize) - len);
        return true;
    }
    case ftSmallint:
    case ftWord:
        put(p, 2);
        return true;
    case ftInteger:
        put(p, 4);
        return true;
    case ftLargeint:
        put(p, 8);
        return true;
    case ftFloat:
    case ftBCD: {
        double d;
        std::memcpy(&d, p, sizeof d);
        // No cube holds one: a sum over it is infinite or NaN. Named as
        // PostgreSQL writes them (its float8 holds them).
        if (!std::isfinite(d))
            Refuse(col, std::isnan(d) ? "NaN" : d > 0 ? "Infinity" : "-Infinity", "is no finite number");
        if (col.FieldType == ftFloat) {
            put(&d, sizeof d);
            return true;
        }
        // 12345678.91 is stored as 123456789100. The check above has to come first: NaN and
        // infinity have no such whole number.
        const int64_t scaled = Currency::FromDouble(d).Scaled;
        put(&scaled, sizeof scaled);
        return true;
    }
    case ftBoolean: {
        const uint16_t v = p[0] != 0 ? 1 : 0;
        put(&v, sizeof v);
        return true;
    }
    case ftDate: {
        SQL_DATE_STRUCT v;
        std::memcpy(&v, p, sizeof v);
        const int32_t day = static_cast<int32_t>(day_number(v.year, v.month, v.day));
        put(&day, sizeof day);
        return true;
    }
    case ftTime: {
        TimeOfDay v;
        std::memcpy(&v, p, sizeof v);
        if (v.hour >= 24) {
            char text[32];
            std::snprintf(text, sizeof text, "%02u:%02u:%02u", unsigned{v.hour}, unsigned{v.minute},
                          unsigned{v.second});
            Refuse(col, text, "is no time of day");
        }
        // 12:34:56.789 gives 45296 * 1000 + 789 = 45296789; the last millisecond of a day,
        // 86399999, fits 32 bits.
        const auto ms = static_cast<int32_t>((int64_t{v.hour} * 3600 + v.minute * 60 + v.second) * 1000 +
                                             fraction_ms(v.second, v.fraction));
        put(&ms, sizeof ms);
        return true;
    }
    case ftDateTime: {
        SQL_TIMESTAMP_STRUCT v;
        std::memcpy(&v, p, sizeof v);
        // Milliseconds on the day count of day_number, in a double that still holds them exactly:
        // 2024-01-05 23:59:59.999 is 738890 * 86400000 + 86399999 = 63840182399999.
        const double ms = static_cast<double>(day_number(v.year, v.month, v.day)) * MSecsPerDay +
                          (v.hour * 3600.0 + v.minute * 60.0 + v.second) * 1000.0 +
                          static_cast<double>(fraction_ms(v.second, v.fraction));
        put(&ms, sizeof ms);
        return true;
    }
    default:
        return true;
    }
}

void Refuse(const TSqlColumn& column, const std::string& value, const std::string& why) {
    throw EDatabaseError("Column '" + column.Name + "' holds " + value + ", which " + why);
}

std::string QuotedValue(const char* text, size_t length) {
    return "'" + ShownValue(std::string_view(text, length)) + "'";
}

} // namespace sqlnative

// The statement enters itself in its connection's list and its destructor takes it out again;
// connection must not be null.
TSqlStatement::TSqlStatement(TSqlConnection* connection) : connection_(connection) {
    connection->statements_.push_back(this);
}

bool TSqlStatement::GetStoredText(int, std::string_view&) const {
    return false;
}

bool TSqlStatement::GetStoredNumber(int, TSqlParam&) const {
    return false;
}

bool TSqlStatement::GetText(int column, std::string& value) const {
    std::string_view view;
    if (!GetTextView(column, view, value)) return false;
    // GetTextView may have put the text into value, which it is given as storage; assigning is
    // needed only when the view points elsewhere.
    if (view.data() != value.data()) value.assign(view);
    return true;
}

TSqlStatement::~TSqlStatement() {
    if (connection_) {
        auto& list = connection_->statements_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
}

} // namespace vcl
