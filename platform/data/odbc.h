// The SQL back ends: unixODBC for every database, and SQLite's own library
// for SQLite files. One connection, statements with typed parameters, column
// descriptions and a forward-only fetch that streams: rows are read from the
// database as they are fetched, never gathered first.
//
// Column types map to field types in one table (SetFieldTypeOfSqlType):
//
//   SQL_CHAR, SQL_WCHAR           ftString, trailing blanks removed when read
//   SQL_VARCHAR, SQL_WVARCHAR     ftString
//     (Size: the larger of the octet length and the column size in
//      characters times the bytes of the longest character of the process
//      code set, so that the characters the database holds fit whole. Above
//      8192 bytes ftMemo with the column's characters as its Size; of unknown
//      size (0, or more than kMaxTextChars characters) ftMemo of Size 0)
//   SQL_LONGVARCHAR, ..WLONG..    ftMemo, a long text (LongText)
//   SQL_BIT                       ftBoolean
//   SQL_TINYINT, SQL_SMALLINT     ftSmallint (unsigned SMALLINT: ftWord)
//   SQL_INTEGER                   ftInteger (unsigned: ftLargeint)
//   SQL_BIGINT                    ftLargeint
//   SQL_REAL, SQL_FLOAT, SQL_DOUBLE ftFloat
//   SQL_DECIMAL, SQL_NUMERIC      ftBCD with enableBCD when scale <= 4 and
//                                 precision <= 18; otherwise ftFloat
//   SQL_TYPE_DATE                 ftDate
//   SQL_TYPE_TIME                 ftTime
//   SQL_TYPE_TIMESTAMP            ftDateTime
//   SQL_GUID                      ftGuid
//   binary types                  ftBlob
//   anything else                 ftString by its text (ftMemo when long)
// Only a long text is a memo that the database declares as such (its
// blanks at both ends mean nothing); the other memos are texts too long
// for a string field, or of a size the database does not say.
// Texts are taken in the driver's character form (SQL_C_CHAR), which is the
// process's ANSI code set for the drivers in use; a text longer than its
// field (which no database that enforces its sizes holds) is cut at a
// character boundary.
//
// Values that two drivers would change on their way are read from the
// drivers' texts instead:
//   - the SQLite3 driver: every value, converted from its text by the rules
//     of the SQLite back end (sqlite.h), so that both routes to a SQLite file
//     give the same fields and values. Its column types are those of the
//     SQLite back end too (sqlite.h: SqliteColumnType, with the declared
//     types that SQLite's library reads from the file: SqliteDeclaredTypes);
//   - PostgreSQL's drivers: dates, times and time stamps, from the ISO texts
//     they give (the fraction of a time, which the time structure lacks; an
//     infinite date, which the date structure gives as the day of the run;
//     a time stamp before year 1, refused). A `varchar` without a length is
//     a text of unknown size (MaxVarcharSize beyond kMaxTextChars unless the
//     string or the data source sets it), read as a memo; `text` is a long
//     text (the drivers describe it as a varchar of their own size);
//   - every driver but SQLite's: decimal and numeric values, from their
//     texts, so that a whole number that a double cannot hold
//     (9007199254740993 in a numeric(20,0) or a SUM of bigints) is refused
//     as the integer types' are, never read as a neighbour.
//
// Which back end serves a connection string (see Connect):
//   - "Driver=SQLite3" (or the driver's library, or another name that the
//     driver manager registers for it) with no keys but Driver, Database,
//     Timeout, NoCreat, UID and PWD: SQLite's library, which describes
//     columns and converts values as the SQLite3 ODBC driver does
//     (sqlite.h), reading each row as it is fetched. Any other key is a
//     driver option, and the string then goes to the ODBC driver unchanged
//     (but for NoCreat, below).
//   - PostgreSQL's drivers (by name, library or data source) read through a
//     cursor, a block of rows at a time (UseDeclareFetch=1, Fetch=10000),
//     unless the string or the data source sets UseDeclareFetch itself; the
//     driver's default fetches the whole result before the first row.
//   - everything else: ODBC as given.
//
// Errors raise ESqlError with every diagnostic record (SQLSTATE, native code,
// the driver's text). No text ever holds the password of the connection:
// diagnostics have it replaced by "***".
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/exceptions.h"
#include "platform/core/types.h"
#include "platform/data/connstring.h"
#include "platform/data/db.h"
#include "platform/data/params.h"

struct sqlite3;

namespace vcl {

struct TSqlDiag {
    std::string State; // five characters
    int32_t Native = 0;
    std::string Text;
};

// Raised by the back end; the component facades turn it into their own
// exception classes.
class ESqlError : public EDatabaseError {
    VCL_CLASS(ESqlError, EDatabaseError)
public:
    ESqlError() = default;
    // The message is the diagnostics' texts, one per line.
    ESqlError(std::vector<TSqlDiag> diagnostics, bool connecting);
    const std::vector<TSqlDiag>& Diagnostics() const noexcept { return diagnostics_; }
    // Of the first record ("" / 0 when there is none).
    std::string SqlState() const { return diagnostics_.empty() ? std::string() : diagnostics_[0].State; }
    int32_t NativeError() const noexcept { return diagnostics_.empty() ? 0 : diagnostics_[0].Native; }
    // Raised while connecting, or with SQLSTATE class 28 (invalid
    // authorization), 08001 (cannot connect) or 08004 (connection refused).
    bool IsLogonFailure() const noexcept { return logon_; }

private:
    std::vector<TSqlDiag> diagnostics_;
    bool logon_ = false;
};

enum class TSqlParamType : uint8_t { Null, Text, Integer, Float, Timestamp };

struct TSqlParam {
    TSqlParamType Type = TSqlParamType::Null;
    std::string Text;
    int64_t Integer = 0;
    double Float = 0;
    TDateTime Timestamp = 0;

    static TSqlParam Null() { return {}; }
    static TSqlParam FromText(std::string v);
    static TSqlParam FromInteger(int64_t v);
    static TSqlParam FromFloat(double v);
    static TSqlParam FromTimestamp(TDateTime v);
};

struct TSqlColumn {
    std::string Name;
    int16_t SqlType = 0;
    uint64_t ColumnSize = 0;
    int16_t DecimalDigits = 0;
    bool Nullable = true;
    bool Unsigned = false;
    TFieldType FieldType = ftUnknown;
    // ftString, ftGuid: bytes; ftBCD: the scale; ftMemo: the characters the
    // database declares (0 when it declares none).
    int FieldSize = 0;
    bool TrimTrailingBlanks = false;
    // A memo that the database declares a long text (above).
    bool LongText = false;
    // SQLite, by either route: the table and the column of the database that
    // the result column reads, through views and subqueries ("" for an
    // expression), and the type that column is declared with ("" for none);
    // of a compound's column, those of the arm that gives it its type
    // (sqlite.h: TSqliteOrigin). PostgreSQL: the table (or view) and the
    // column the result column reads, through aliases and sub-queries (""
    // for an expression), and DeclaredType the type of the result column, as
    // its driver names it (text, varchar, date).
    std::string BaseTable, BaseColumn, DeclaredType;
    // SQLite, by either route: the arms of a compound SELECT (UNION, ...)
    // read other tables or columns for the column, which a change of how it
    // is read concerns in every arm.
    bool FromArms = false;
    // SQLite, by either route: a column that the database gives no type (an
    // expression, a column declared without one or with one typed by its
    // values), which takes the type of its first value that is neither NULL
    // nor blank; its blanks are the texts SQLite holds (TSqlStatement::
    // GetStoredText), which a column of numbers reads as NULLs.
    bool TypedByValues = false;
    // SQLite, by either route: a column typed by its values whose every
    // value is NULL or blank (sqlite3's .import of a month without amounts).
    // Such a column is no evidence of a type: its field type, a text, says
    // nothing of its values (TField::NullOnly).
    bool NullOnly = false;
    // SQLite, by either route: the first value of a date or time stamp
    // column read as a date with '/' month first, m/d/y, where day first it
    // would be another day (01/06/2024 is 6 January, not 1 June; 06/30/2024
    // and 01/01/2024 are one day either way), as a refusal shows it, and
    // that day (yyyy-mm-dd); empty while none was read. Set as the values
    // are read, for a note that the day-month dates of some locales' files
    // read as other days.
    mutable std::string MonthFirstValue, MonthFirstDay;
};

// Texts of a larger declared size (in characters) are of unknown size: no
// database declares one (PostgreSQL's varchar holds at most 10485760).
constexpr uint64_t kMaxTextChars = 10485760;

// Sets the field type of a result column (FieldType, FieldSize,
// TrimTrailingBlanks, LongText) from its SqlType, ColumnSize, DecimalDigits
// and Unsigned, and the driver's octet length (0 when unknown).
void SetFieldTypeOfSqlType(TSqlColumn& column, uint64_t octetLength, bool enableBCD);

class TSqlStatement;

// Whether connecting to a SQLite database file that does not exist creates
// it, as the SQLite3 driver does by default (and so, at first, this). A
// connection string or data source that sets the driver's NoCreat option
// decides for itself. Otherwise, with this off, the file is opened without
// being created by either back end (the driver gets NoCreat=1), and a
// missing file fails the connection with "[SQLite]database file "<path>" not
// found", followed for a relative path by " (relative to the current folder
// "<folder>")". Process-wide; set it before connecting.
void SetSqliteCreatesMissingDatabases(bool value) noexcept;

// The database file that an ODBC connection string opens through one of the
// SQLite drivers (named in it or by its data source): its Database value,
// as given. "" for any other driver, whose Database names no file.
std::string SqliteDatabaseFile(const std::string& connectionString);

// The back end that serves a connection.
enum class TSqlBackend : uint8_t { None, Odbc, SQLite };

// How the database that an ODBC connection string leads to reads SQL text,
// told by its driver (named in the string or by its data source) without
// connecting: PostgreSQL for PostgreSQL's drivers (by their libraries),
// Default for any other driver or none.
TSqlDialect SqlDialectOf(const std::string& connectionString);

class TSqlConnection {
public:
    TSqlConnection();
    ~TSqlConnection();
    TSqlConnection(const TSqlConnection&) = delete;
    TSqlConnection& operator=(const TSqlConnection&) = delete;

    // Connects with an ODBC connection string (ESqlError, always a log-on
    // failure, when it fails), through the back end the string calls for
    // (above). A "Driver" named as the Debian packages register it (SQLite3,
    // PostgreSQL Unicode, PostgreSQL ANSI) is found in the ODBC driver folder
    // when the driver manager has no such entry. timeoutSeconds 0 waits as
    // long as the driver does.
    void Connect(const std::string& connectionString, int timeoutSeconds = 0);
    void Disconnect() noexcept;
    bool Connected() const noexcept { return backend_ != TSqlBackend::None; }
    TSqlBackend Backend() const noexcept { return backend_; }
    // The dialect of the database connected to (SqlDialectOf its string).
    TSqlDialect Dialect() const noexcept { return dialect_; }
    // Who reads a statement's text first: SQLite's library, or the driver.
    TSqlReader Reader() const noexcept;
    // The SQLite file connected to, by either route ("" for another
    // database, and for one in memory).
    std::string SqliteFile() const;
    // The ODBC drivers whose values are read from their texts (above).
    enum class Driver : uint8_t { Other, SQLite, PostgreSQL };

    // A statement for one SQL text; `enableBCD` decides how decimal columns
    // map. Requires a connection.
    std::unique_ptr<TSqlStatement> CreateStatement(bool enableBCD = false, int timeoutSeconds = 0);
    // Runs a statement without parameters or results (DDL, DML).
    void ExecuteDirect(const std::string& sql);

private:
    friend class TSqlStatement;
    friend class TOdbcStatement;
    friend class TSqliteStatement;
    [[noreturn]] void raise(int16_t handleType, void* handle, bool connecting) const;
    void connect_odbc(std::vector<TConnectionStringPair> pairs, int timeoutSeconds);

    std::vector<TSqlStatement*> statements_; // released with the connection
    TSqlBackend backend_ = TSqlBackend::None;
    TSqlDialect dialect_ = TSqlDialect::Default;
    void* env_ = nullptr;
    void* dbc_ = nullptr;
    ::sqlite3* sqlite_ = nullptr;
    // Held by every call into SQLite on this connection: statements read
    // ahead on threads of their own.
    std::mutex sqlite_lock_;
    std::string secret_; // the password, only to keep it out of messages
    Driver driver_ = Driver::Other;
    // The SQLite driver's database file, whose declared column types
    // SQLite's library reads (sqlite.h: SqliteDeclaredTypes).
    std::string sqlite_file_;
    // Whether the SQLite driver names the type of a column without a
    // declared one after its first row's value (else a text, whatever that
    // holds); asked once, on connecting.
    bool sqlite_types_by_first_row();
    std::optional<bool> sqlite_by_first_row_;
};

// One statement of a connection; the back end's own class.
class TSqlStatement {
public:
    virtual ~TSqlStatement();
    TSqlStatement(const TSqlStatement&) = delete;
    TSqlStatement& operator=(const TSqlStatement&) = delete;

    // Runs the text with '?' markers bound to the parameters in order. A
    // result set is described in Columns() and read with Fetch.
    virtual void Execute(const std::string& sql, const std::vector<TSqlParam>& params = {}) = 0;
    bool HasResultSet() const noexcept { return !columns_.empty(); }
    const std::vector<TSqlColumn>& Columns() const noexcept { return columns_; }
    // Moves to the next row; false at the end.
    virtual bool Fetch() = 0;
    // The current row's value of a column in the native format of its field
    // type (fields.h) into `buffer` of `dataSize` bytes; false when null (the
    // buffer is then untouched). A null buffer only asks for null.
    virtual bool GetNative(int column, void* buffer, int dataSize) const = 0;
    // The current row's whole value of a column as bytes; false when null.
    bool GetText(int column, std::string& value) const;
    // The same as bytes that stay valid until the next Fetch: where the
    // statement holds them, or copied into `scratch`.
    virtual bool GetTextView(int column, std::string_view& value, std::string& scratch) const = 0;
    // The text that a database keeping dates and times as texts (SQLite)
    // holds for the current row's value of a column, as it holds it, valid
    // until the next Fetch; false for a value it does not hold as a text,
    // and on other databases.
    virtual bool GetStoredText(int column, std::string_view& value) const;
    // The number that SQLite holds in place of a text for the current row's
    // value of a date, time or time stamp column (it keeps a text of digits
    // there as a number: '20240630' as 20240630), as it holds it: an integer
    // or a real parameter, which compares with the column's value as SQLite
    // compares them. False for a text, for other columns and on other
    // databases. The field reads the same number as its date or time.
    virtual bool GetStoredNumber(int column, TSqlParam& value) const;
    // Ends the result set.
    virtual void Close() noexcept = 0;
    // Rows changed by the last statement (-1 when unknown).
    virtual int64_t RowsAffected() const = 0;
    // False once the connection that made the statement has gone.
    bool Valid() const noexcept { return connection_ != nullptr; }
    // The connection that made the statement, null once it has gone.
    const TSqlConnection* Connection() const noexcept { return connection_; }

protected:
    explicit TSqlStatement(TSqlConnection* connection);
    // Frees the back end's handle: the connection is going.
    virtual void Release() noexcept = 0;

    TSqlConnection* connection_;
    std::vector<TSqlColumn> columns_;

private:
    friend class TSqlConnection;
};

} // namespace vcl
