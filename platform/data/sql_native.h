// Shared by the SQL back ends (odbc.h): how a value fetched in ODBC's C
// form for its field type (SQL_C_CHAR texts, SQL_C_SLONG, SQL_C_DOUBLE,
// SQL_C_TYPE_DATE, ...) becomes the field's native format. The SQLite back
// end produces the same C forms as the ODBC driver would, so that both
// store values through this one path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <sql.h>

#include "platform/data/odbc.h"

namespace vcl::sqlnative {

// The most bytes a string field holds (SetFieldTypeOfSqlType); a longer
// text is a memo.
constexpr int kMaxStringSize = 8192;

// The C form of a time of day: ODBC's time structure with the fraction of a
// second (nanoseconds) that it lacks.
struct TimeOfDay {
    SQLUSMALLINT hour = 0, minute = 0, second = 0;
    SQLUINTEGER fraction = 0;
};

// Stores a non-null value in `buffer` of `dataSize` bytes. Texts (ftString,
// ftGuid, ftMemo) are `len` bytes at `p`, `cut` when the source held more;
// ftTime is a TimeOfDay; every other type is its C form at `p`. False for a
// type without a native format (ftBlob). Raises EDatabaseError when the
// buffer is too small for a fixed-size value, and (Refuse) for a time of 24
// hours or more, which no time of day holds, and for a number (ftFloat,
// ftBCD) that is NaN or infinite, which no cube holds, whatever the source:
// "holds NaN" ("Infinity", "-Infinity"), "which is no finite number".
bool StoreNative(const TSqlColumn& column, const char* p, size_t len, bool cut, void* buffer, int dataSize);

// Refuses a value that its field cannot hold as it is: EDatabaseError
// "Column '<name>' holds <value>, which <why>".
[[noreturn]] void Refuse(const TSqlColumn& column, const std::string& value, const std::string& why);
// A text for Refuse: in quotes, as a message shows a value (ShownValue).
std::string QuotedValue(const char* text, size_t length);

} // namespace vcl::sqlnative
