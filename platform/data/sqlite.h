// The SQLite back end of odbc.h: SQLite files read through SQLite's own
// library in constant memory. A statement reads its rows ahead, a batch of
// a few hundred at a time, on a thread of its own once they outnumber the
// first batch, so that SQLite's work overlaps the caller's; every call into
// SQLite holds the connection's lock.
//
// Columns and values come out as the SQLite3 ODBC driver (the embedded
// default's driver, in the mode a connection without driver options runs it)
// gives them, so that a field has the same type, size, nullness and value
// whichever back end reads it:
//   - a column's SQL type and size come from its declared type (INTEGER,
//     VARCHAR(n), TIMESTAMP, ...: the driver's table of type names, with
//     VARCHAR above 255 characters taken as a long text); a column without a
//     declared type (an expression) takes the type of its first row's value;
//   - a column's name is the part of SQLite's name after its last '.';
//   - numbers in text, dates, times and time stamps are read from the
//     value's text with the driver's rules (strtol with base 0, strtod, its
//     date and time scanners, its boolean rule: a text starting with 1-9, t
//     or y is true); a blob read as text is X'<hex>';
//   - parameters bind as the driver binds them: dates as 'yyyy-mm-dd' texts,
//     time stamps as 'yyyy-mm-dd hh:nn:ss.zzz';
//   - a text holding several statements runs them one after the other when
//     none returns rows, and is refused otherwise.
// Some differences are deliberate, where the driver reads another value
// than the stored one:
//   - a REAL value reads as the double SQLite stores. The driver passes real
//     values through a text of 15 significant digits and loses the last bits
//     of the others (1/3 came back as 0.333333333333333);
//   - the numbers of a date, time or time stamp are read in 64 bits, and one
//     that its field cannot hold makes the value null. The driver cuts them
//     to 32 and 16 bits ('2024-01-65567' was 31 January to it);
//   - an offset of a time stamp may carry the minutes, the hours and the day
//     into the next larger field once, as the driver's does; a time stamp
//     that it would carry further, or whose month is out of range, is null.
//     The driver makes the 33rd of a month the 1st of the next, the -1st the
//     last day of the month before, and some days of a 13th month January's;
//   - a fraction of more than nine digits is read to the nanosecond. The
//     driver takes it as a count of nanoseconds cut to 32 bits.
#pragma once

#include <memory>
#include <string>

#include "platform/data/odbc.h"

struct sqlite3;

namespace vcl {

// Opens the database file, creating it when missing only with `create` (the
// driver's NoCreat option turned around); without it a missing file is never
// made, not even for a moment. `busyTimeoutMs` below 0 takes the driver's
// default of 100 s. ESqlError marked as a log-on failure when it cannot be
// opened.
sqlite3* OpenSqliteDatabase(const std::string& database, int busyTimeoutMs, bool create);
void CloseSqliteDatabase(sqlite3* db) noexcept;

// A statement of `connection`, whose back end is SQLite.
std::unique_ptr<TSqlStatement> CreateSqliteStatement(TSqlConnection* connection, bool enableBCD);

} // namespace vcl
