// The SQLite back end of odbc.h: SQLite files read through SQLite's own
// library in constant memory. A statement reads its rows ahead, a batch of
// a few hundred at a time, on a thread of its own once they outnumber the
// first batch, so that SQLite's work overlaps the caller's; every call into
// SQLite holds the connection's lock.
//
// Columns and values come out as the SQLite3 ODBC driver (the embedded
// default's driver, in the mode a connection without driver options runs it)
// describes them, and as its texts of the values read by the rules below
// (odbc.h reads the driver's texts with SqliteTextToNative), so that a field
// has the same type, size, nullness and value whichever route reads it:
//   - a column's SQL type and size come from its declared type (INTEGER,
//     VARCHAR(n), TIMESTAMP, ...: the driver's table of type names, and
//     DECIMAL a number like NUMERIC; a name that table lacks by SQLite's
//     affinity rules, in their order: one holding INT is an integer, CHAR,
//     CLOB or TEXT a text, BLOB a blob, REAL, FLOA or DOUB a number); a
//     column of any other name (NUMERIC affinity: MONEY, NUMBER(10,2),
//     STRING, JSON), where SQLite keeps each value that reads as a number
//     as that number and every other one as a text, is typed by its values
//     as one without a declared type. A column without a declared type (an
//     expression, or a column declared without one) takes the kind of its
//     first value that is not NULL,
//     however many rows hold NULL before it, but reads its numbers as
//     doubles: only a column declared integer refuses a fraction, whatever
//     its first row holds (COALESCE(A, 0) with A null first). A column that
//     is NULL in every row is no evidence of a type: it reads as a text, and
//     says so (TSqlColumn::NullOnly). The rows before that value are read
//     ahead in the first batch; beyond it the statement runs a second time
//     as far as the value, in the same transaction, keeping no rows. The
//     driver types such a column by its first row alone (with StepAPI=1 as
//     a text, whatever it holds): where it names a text after a first row
//     that holds a value, the column is a text; after a NULL there (in
//     that mode, or for a declared type typed by its values: always) its
//     route looks further the same way (SqliteFirstValues);
//   - SQLite declares a compound SELECT's column (UNION, INTERSECT, EXCEPT)
//     of the type of one of its arms (the first; in a subquery, a view or a
//     common table expression, the last). Each arm's declared type counts
//     instead, of the statement's compounds and of those of the views it
//     reads: the same type in every arm stays; integers and reals make a
//     real, dates and time stamps a time stamp, texts of both kinds a text
//     that keeps its blanks, other mixtures a text; an arm without one (an
//     expression) leaves the column to its first value. Where an arm cannot
//     be typed in its compound's place, an integer column reads as a real.
//     An arm of a declared type typed by its values is an arm without one.
//     So no column's type depends on which arm comes first;
//   - as SQLite enforces no declared size and keeps 64-bit integers in
//     every integer column, integers of every declared size are read as
//     64-bit integers, texts of every declared size as
//     memos (of unknown size: their blanks are kept; only TEXT, CLOB, MEMO
//     and LONGVARCHAR declare a long text) (SqliteColumnType);
//   - a column's name is the part of SQLite's name after its last '.';
//   - a number arrives whole in a number column: a text that reads wholly
//     as a number (blanks around it, as SQLite's CAST reads it) as that
//     number; any other text, a fraction or a number beyond 64 bits in an
//     integer column and an integer that a double cannot hold exactly in a
//     real column are refused (sqlnative::Refuse, naming column and value;
//     for a type outside the driver's table that the affinity rules or its
//     first value made a number, also how CAST reads the column as texts).
//     An empty text, or one of blanks only, reads as null in a column of
//     numbers, booleans, dates or times (sqlite3's .import writes an empty
//     field so);
//   - a number in a date or time stamp column: an integer of 8 digits is
//     the day yyyymmdd, one of 14 or more the driver's yyyymmddhhnnss (a
//     date column takes the day of either), and a number of 8 digits that
//     spells no day is refused; any other number reads as SQLite's date
//     functions read it with 'auto': a Julian day number from 0 to
//     5373484.5, else a unix time in seconds, and is refused outside the
//     years 1 to 9999. In a time column the one number read is the driver's
//     hhmmss of six digits; any other is refused;
//   - a text in a date, time or time stamp column is read whole, blanks
//     around it aside, in one of the forms of the driver's scanners: a date
//     y-m-d, y/m/d or m/d/y (a '-' before it for a year before 1), then,
//     after blanks or 'T', or alone, a time h:n or h:n:s with a fraction,
//     "am"/"pm" and, blanks before them allowed, 'Z' or an offset +hh:nn or
//     -hh:nn, which is taken off as SQLite's date functions take it
//     (read_written). A date column takes the day of the instant so read, a
//     time column its time of day (of a time alone too, which an offset may
//     take past midnight). A date with '-' is y-m-d of a year of four
//     digits at least, as SQLite's date functions read it; a date with '/'
//     is y/m/d where that day exists, else m/d/y (the column notes the
//     first it reads so that d/m/y would read as another day:
//     TSqlColumn::MonthFirstValue). Any other text (30.06.2024, a d-m-y or
//     m-d-y date such as 30-06-2024 or 06-30-2024, a d/m/y date such as
//     30/06/2024 whose first number of one or two digits is no month, an
//     offset +0200 or after a date alone, words after the time) is refused,
//     naming column and value: a date column holds dates as a number column
//     numbers. In these forms a date or time that does not exist
//     (2024-02-30, 02/30/2024, 25:00, a year 0, before 1 or beyond 9999)
//     reads as null, and so do a time alone in a date or time stamp column
//     (SQLite's date functions put it on 2000-01-01) and a date alone in a
//     time column;
//     24:00:00 alone in a time column is refused (no time of day holds it).
//     Fractions of a second are rounded to the millisecond, never into the
//     next minute (23:59:59.9996 is 23:59:59.999, as SQLite's strftime
//     shows it);
//   - a number, or a text that reads wholly as one, is true in a boolean
//     column when it is not 0 (-1, 0.5), as SQLite reads it; another text
//     by the driver's rule (a text starting with 1-9, t or y is true); a
//     blob read as text is X'<hex>';
//   - parameters bind as the driver binds them: dates as 'yyyy-mm-dd' texts,
//     time stamps as 'yyyy-mm-dd hh:nn:ss.zzz';
//   - a text holding several statements runs them one after the other when
//     none returns rows, and is refused otherwise. A statement without rows
//     given the text it ran last runs as it was prepared then.
// Where the driver's own conversions read another value than the stored
// one, this reads the stored one:
//   - a REAL value reads as the double SQLite stores. The driver passes real
//     values through a text of 15 significant digits and loses the last bits
//     of the others (1/3 came back as 0.333333333333333);
//   - the numbers of a date, time or time stamp are read in 64 bits, and one
//     that its field cannot hold makes the value null. The driver cuts them
//     to 32 and 16 bits ('2024-01-65567' was 31 January to it);
//   - an offset of a time stamp may carry the minutes, the hours and the day
//     of a date and time that exist into the next larger field once, as the
//     driver's does; a time stamp that it would carry further is null. The
//     driver makes the 33rd of a month the 1st of the next, the -1st the
//     last day of the month before, an m/d/y day beyond its month a day of
//     the next months, and some days of a 13th month January's;
//   - a fraction of more than nine digits is read to the nanosecond. The
//     driver takes it as a count of nanoseconds cut to 32 bits;
//   - a text of none of the forms above is refused. The driver's scanners
//     take the numbers they find in any text: a time of 2024-01-13, the
//     date -2024-06-30 without its sign, the day of the run with a time
//     alone.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/data/odbc.h"

struct sqlite3;

namespace vcl {

// Opens the database file, creating it when missing only with `create` (the
// driver's NoCreat option turned around); without it a missing file is never
// made, not even for a moment. `busyTimeoutMs` below 0 takes the driver's
// default of 100 s. ESqlError marked as a log-on failure when it cannot be
// opened.
//
// Every file here (this, SqliteDeclaredTypes, SqliteFirstValues) is opened
// through a SQLite layer of our own ("held-folder", sqlite.cpp) that opens a
// file of a folder this process holds, "/proc/self/fd/N/<name>"
// (TTemporaryFolder::Register in platform/os/safe_file.h), by that name, and
// its journal beside it by the same: SQLite's own layer would follow the link
// to the folder's present name, which another user may have given a folder
// of theirs. Every other name is SQLite's own layer's.
sqlite3* OpenSqliteDatabase(const std::string& database, int busyTimeoutMs, bool create);
void CloseSqliteDatabase(sqlite3* db) noexcept;

// A statement of `connection`, whose back end is SQLite.
std::unique_ptr<TSqlStatement> CreateSqliteStatement(TSqlConnection* connection, bool enableBCD);

// The SQL type and size a SQLite column is read as, from the type and size
// of the driver's table of type names (`type`, `size`) and the declared
// type, null for a column without one: a declared type that the table lacks
// by SQLite's affinity rules (above; one typed by its values as a column
// without one). A text's size is 0: SQLite enforces none.
void SqliteColumnType(int16_t& type, uint64_t& size, const char* declared);

// Where a result column comes from: the table and column of the database
// that it reads ("" for an expression) and the type that column is declared
// with ("" for none): TSqlColumn::BaseTable, BaseColumn, DeclaredType. Of a
// compound's column that its arms type together, those of the arm that gives
// it its type: of a text, the first arm that makes it one (a text arm, else
// the first that holds no numbers).
struct TSqliteOrigin {
    std::string Table, Column, Declared;
};

// The declared types of the result columns of the first statement of `sql`
// in the SQLite file `database` (std::nullopt for a column without one, or
// one that its values type), as this back end reads them without running
// the statement (the arms of a compound SELECT declare a column's type
// together, above): for the ODBC driver's route, whose driver names the type
// of a column without one after its first value, that of a compound's
// column after its first arm, and that of a column typed by its values
// after its declared type. False when the file cannot be opened or the
// statement not prepared there (an in-memory database, a table of the
// driver's connection only). With `origins`, also where each result column
// comes from; with `retyped`, whether a column is read by another type than
// SQLite declares for it (that of its first arm, or one that its values
// type).
bool SqliteDeclaredTypes(const std::string& database, const std::string& sql,
                         std::vector<std::optional<std::string>>& types,
                         std::vector<TSqliteOrigin>* origins = nullptr, std::vector<bool>* retyped = nullptr);

// The SQL type and size a column of the declared type `declared` is read as
// (null: a column without one, a text until its first value that is not
// NULL types it).
void SqliteDeclaredColumnType(int16_t& type, uint64_t& size, const char* declared);

// The SQL type and size a column without a declared type takes from its
// first value that is not NULL, of SQLite's storage class `storage`
// (SQLITE_NULL for a column that is NULL in every row).
void SqliteValueType(int16_t& type, uint64_t& size, int storage);

// For the ODBC driver's route, which types a column without a declared type
// by its first row alone (or, in some of its modes, not at all): runs the
// first statement of `sql` in the SQLite file `database`, `params` bound as
// this back end binds them, as far as the first value that is not NULL of
// each column whose entry of `storage` is SQLITE_NULL, and sets the entry to
// that value's storage class (it stays SQLITE_NULL for a column that is
// NULL in every row). Other entries are left alone; no row is kept. False
// when the file cannot be opened or the statement not run there.
bool SqliteFirstValues(const std::string& database, const std::string& sql,
                       const std::vector<TSqlParam>& params, std::vector<int>& storage);

// What the values of a text column of a SQLite table are to a number: for
// the advice on a fact that the column feeds, which may offer
// CAST(column AS REAL) only where that gives the numbers this back end reads.
struct TSqliteTextNumbers {
    bool Read = false;                   // the table could be read
    std::string First;                   // its first value that is not NULL
    std::optional<std::string> NoNumber; // its first value that is no number
};
// Reads the column `column` of the table `table` in the SQLite file
// `database`: a value that is not NULL is a number when it reads whole as
// one (as this back end reads a text in a number column: blanks around it
// allowed, none at all being NULL) and SQLite's CAST reads it as the same
// number; "1,234.50" (which CAST reads as 1.0) and "n/a" are none.
TSqliteTextNumbers SqliteTextColumnNumbers(const std::string& database, const std::string& table,
                                           const std::string& column);

// A value of a SQLite column from the SQLite3 ODBC driver's text of it (a
// blob's: X'<hex>'), into its field's native format as this back end reads
// the value: a text that is a number as that number. False for null; raises
// as the back end does. A null buffer only asks for null.
bool SqliteTextToNative(const TSqlColumn& column, const char* text, size_t length, void* buffer,
                        int dataSize);

// For the ODBC driver's route: whether the driver's text of a value of a
// date, time or time stamp column is the text of a number, which SQLite
// holds there as that number (its numeric affinity keeps no text that reads
// as one), and that number (TSqlStatement::GetStoredNumber). False for
// other texts and columns.
bool SqliteStoredNumber(const TSqlColumn& column, std::string_view text, TSqlParam& number);

} // namespace vcl
