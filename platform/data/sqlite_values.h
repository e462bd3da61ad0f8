// How a SQLite file's columns are typed and its values read, by either route
// to it: SQLite's own library (sqlite.h) and the SQLite3 ODBC driver, whose
// texts of the values are read by the same rules (odbc.h, with
// SqliteTextToNative), so that a field has the same type, size, nullness and
// value whichever route reads it. Columns and values come out as the driver
// (the embedded default's, in the mode a connection without driver options
// runs it) describes them, SQLite's own rules where the driver's differ:
//   - a column's SQL type and size come from its declared type. The names
//     of the driver's table of type names, whole (its first word, a size or
//     further words such as UNSIGNED after it), keep its reading: INTEGER,
//     BIGINT, TINYINT, SMALLINT, MEDIUMINT, INT; NUMERIC, REAL, FLOAT,
//     DOUBLE and DECIMAL (which the table lacks) numbers; DATE, TIME,
//     TIMESTAMP and DATETIME; TEXT, MEMO, LONGVARCHAR long texts; BOOL,
//     BOOLEAN and BIT; BLOB, VARBINARY and LONGVARBINARY; INTERVAL a text.
//     Every other name (TIME_STAMP, DATETIME2, TIMEDATE as well) goes by
//     SQLite's affinity rules, in their order: one holding INT is an
//     integer, CHAR, CLOB or TEXT a text, BLOB a blob, REAL, FLOA or DOUB a
//     number; a column of any other name (NUMERIC affinity: MONEY,
//     NUMBER(10,2), STRING, JSON), where SQLite keeps each value that reads
//     as a number as that number and every other one as a text, is typed by
//     its values as one without a declared type (typing_type). A column
//     without a declared type (an expression, or a column declared without
//     one) takes the kind of its first value that is neither NULL nor blank
//     (blank_text), however many rows hold such before it, but reads its
//     numbers as doubles: only a column declared integer refuses a
//     fraction, whatever its first row holds (COALESCE(A, 0) with A null
//     first). One that is NULL or blank in every row (sqlite3's .import of
//     a month without amounts) is no evidence of a type: it reads as a
//     text, its blanks kept, and says so (TSqlColumn::NullOnly). A cube
//     reads it by its template: a fact and a dimension of numbers, dates or
//     booleans take its blanks as NULLs, a text dimension as the texts
//     SQLite holds, as it reads a column that its texts type;
//   - SQLite declares a compound SELECT's column (UNION, INTERSECT, EXCEPT)
//     of the type of one of its arms (the first; in a subquery, a view or a
//     common table expression, the last). Each arm's declared type counts
//     instead (sqlite.h): the same type in every arm stays; integers and
//     reals make a real, dates and time stamps a time stamp, texts of both
//     kinds a text that keeps its blanks, other mixtures a text; an arm
//     without one (an expression, a declared type typed by its values)
//     leaves the column to its first value;
//   - as SQLite enforces no declared size and keeps 64-bit integers in
//     every integer column, integers of every declared size are read as
//     64-bit integers, texts of every declared size as memos (of unknown
//     size: their blanks are kept; only TEXT, CLOB, MEMO and LONGVARCHAR
//     declare a long text) (SqliteColumnType);
//   - a number arrives whole in a number column: a text that SQLite reads
//     wholly as a number (blanks around it, as its CAST reads it) as that
//     number; any other text (Infinity, NaN and the other words SQLite
//     keeps as texts), a fraction or a number beyond 64 bits in an integer
//     column, an integer that a double cannot hold exactly and an infinite
//     real (1e400; shown Inf, as SQLite writes it: "which is no finite
//     number", in an integer column too) are refused (sqlnative::Refuse,
//     naming column and value; a text, Inf among them, in quotes, and for a
//     column that SQLite lets hold texts also its table and column and what
//     reads it as numbers or as texts). A blank text reads as null in
//     a column of numbers, booleans, dates or times (sqlite3's .import
//     writes an empty field so);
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
//     -hh:nn, which is taken off as SQLite's date functions take it. A date
//     column takes the day of the instant so read, a time column its time
//     of day (of a time alone too, which an offset may take past midnight).
//     A date of either separator has a year of four digits at least, as
//     SQLite's date functions read one: y-m-d, y/m/d, and m/d/y where y/m/d
//     is no day (the column notes the first it reads so that d/m/y would
//     read as another day: TSqlColumn::MonthFirstValue). Any other text
//     (30.06.2024, a d-m-y or m-d-y date such as 30-06-2024 or 06-30-2024,
//     a d/m/y date such as 30/06/2024, a date of a short year such as
//     06/30/24, an offset +0200 or after a date alone, words after the time)
//     is refused, naming column and value: a date column holds dates as a
//     number column numbers. In these forms a date or time that does not
//     exist (2024-02-30, 02/30/2024, 25:00, a year 0, before 1 or beyond
//     9999) reads as null, and so do a time alone in a date or time stamp
//     column (SQLite's date functions put it on 2000-01-01) and a date alone
//     in a time column; 24:00:00 alone in a time column is refused (no time
//     of day holds it). Fractions of a second are rounded to the
//     millisecond, never into the next minute (23:59:59.9996 is
//     23:59:59.999, as SQLite's strftime shows it);
//   - a number, or a text that reads wholly as one, is true in a boolean
//     column when it is not 0 (-1, 0.5), as SQLite reads it; another text
//     by the driver's rule (a text starting with 1-9, t or y is true); a
//     blob read as text is X'<hex>'.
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

#include <sql.h>
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/data/odbc.h"

namespace vcl {

// The SQL type and size a SQLite column is read as, from the type and size
// of the driver's table of type names (`type`, `size`) and the declared
// type, null for a column without one: a declared type that the table lacks
// by SQLite's affinity rules (above; one typed by its values as a column
// without one). A text's size is 0: SQLite enforces none.
void SqliteColumnType(int16_t& type, uint64_t& size, const char* declared);

// The SQL type and size a column of the declared type `declared` is read as
// (null: a column without one, a text until its first value that is neither
// NULL nor blank types it).
void SqliteDeclaredColumnType(int16_t& type, uint64_t& size, const char* declared);

// The SQL type and size a column without a declared type takes from its
// first value that is neither NULL nor blank, of SQLite's storage class
// `storage` (SQLITE_NULL for a column that is NULL in every row).
void SqliteValueType(int16_t& type, uint64_t& size, int storage);

// A value of a SQLite column from the SQLite3 ODBC driver's text of it (a
// blob's: X'<hex>'), into its field's native format as the back end on
// SQLite's library reads the value: a text that is a number as that number.
// `storedInfinity`: the text is that of an infinite real SQLite holds
// (SqliteTextMayBeInfinity), which is refused as no finite number; else the
// text SQLite holds, a word. False for null; raises as that back end does.
// A null buffer only asks for null.
bool SqliteTextToNative(const TSqlColumn& column, const char* text, size_t length, void* buffer, int dataSize,
                        bool storedInfinity = false);

// Whether the driver's text of a value of a column that reads numbers,
// dates or booleans is "Inf" or "-Inf", SQLite's text of an infinite real
// and of the word it holds as a text alike: only the value's storage class
// tells them apart, which the driver does not give (sqlite.h:
// TSqliteStorageProbe finds it).
inline bool SqliteTextMayBeInfinity(const TSqlColumn& column, std::string_view text) {
    // Every value of the driver's route asks: the text first, its length
    // at once.
    return (text == "Inf" || text == "-Inf") && column.FieldType != ftString && column.FieldType != ftMemo &&
           column.FieldType != ftGuid && column.FieldType != ftBlob;
}

// For the ODBC driver's route: whether the driver's text of a value of a
// date, time or time stamp column is the text of a number, which SQLite
// holds there as that number (its numeric affinity keeps no text that reads
// as one), and that number (TSqlStatement::GetStoredNumber). False for
// other texts and columns.
bool SqliteStoredNumber(const TSqlColumn& column, std::string_view text, TSqlParam& number);

// The rules above as the two routes' statements use them.
namespace sqlite_values {

// The SQL type a declared type names in the driver's table.
struct SqlTypeOf {
    int16_t type = SQL_VARCHAR;
    int64_t size = 255;
    bool is_unsigned = true;
    // Whether the driver's table names the type; its default, a text, is
    // for every other name.
    bool named = true;
};
SqlTypeOf declared_type(const char* declared);
// A column without a declared type, by its first value's storage class.
SqlTypeOf value_type(int storage);
// The declared type of a result column (null: none) as it types the column:
// none for one typed by its values.
std::optional<std::string> typing_type(const char* declared);
// The SQL type that a declared type is read as (SqliteColumnType).
int16_t sql_type_of(const std::string& declared);

// A value as SQLite holds it: a number of its storage class, or the bytes of
// a text (a blob's: X'<hex>'), zero-terminated.
struct Value {
    int storage = SQLITE_NULL;
    int64_t integer = 0;
    double real = 0;
    const char* text = "";
    size_t length = 0;
};

// Whether a text is blank: no value in a column of numbers, dates, times or
// booleans, and no evidence of a column's type (vorn::is_blank_field).
bool blank_text(std::string_view text);

// A text that SQLite reads wholly as a number (blanks around it allowed):
// an integer of 64 bits, or a decimal number with a point or an exponent
// (an integer too large for 64 bits), beyond a double's range infinite or
// zero, as SQLite reads it. Sets the storage class and number of `v`. The
// words SQLite keeps as texts (Inf, NaN) are none.
bool number_text(Value& v);

// A value of a SQLite column into its field's native format, false for
// null (a blank text in a column of numbers, booleans, dates or times; in a
// date or time column a date or time that does not exist, a time alone in a
// date column and a date alone in a time column). Values arrive whole or
// are refused (sqlnative::Refuse), as above. A date read month first is
// noted in the column (TSqlColumn::MonthFirstValue). A null buffer only
// asks for null.
bool to_native(const TSqlColumn& column, Value v, void* buffer, int dataSize);

} // namespace sqlite_values

} // namespace vcl
