// Shared by the SQL back ends (odbc.h): how a value fetched in ODBC's C
// form for its field type (SQL_C_CHAR texts, SQL_C_SLONG, SQL_C_DOUBLE,
// SQL_C_TYPE_DATE, ...) becomes the field's native format. The SQLite back
// end produces the same C forms as the ODBC driver would, so that both
// store values through this one path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/data/odbc.h"

namespace vcl::sqlnative {

// Stores a non-null value in `buffer` of `dataSize` bytes. Texts (ftString,
// ftGuid, ftMemo) are `len` bytes at `p`, `cut` when the source held more;
// every other type is its C form at `p`. False for a type without a native
// format (ftBlob). Raises EDatabaseError when the buffer is too small for a
// fixed-size value.
bool StoreNative(const TSqlColumn& column, const char* p, size_t len, bool cut, void* buffer, int dataSize);

} // namespace vcl::sqlnative
