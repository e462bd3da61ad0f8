// The SQLite back end of odbc.h: SQLite files read through SQLite's own
// library in constant memory. A statement reads its rows ahead, a batch of
// a few hundred at a time, on a thread of its own once they outnumber the
// first batch, so that SQLite's work overlaps the caller's; every call into
// SQLite holds the connection's lock.
//
// Columns and values come out as sqlite_values.h gives them, which the ODBC
// driver's route reads by too, with what only running the statement tells:
//   - a column typed by its first value that is neither NULL nor blank (an
//     expression, a column declared without a type or with one typed by its
//     values) reads the rows before that value ahead in the first batch;
//     beyond it the statement runs a second time as far as the value, in the
//     same transaction, keeping no rows. The driver types such a column by
//     its first row alone (with StepAPI=1 as a text, whatever it holds):
//     where it names a text after a first row that holds a value that is not
//     blank, the column is a text; after a NULL or a blank there (in that
//     mode, or for a declared type typed by its values: always) its route
//     looks further the same way (SqliteFirstValues);
//   - a compound SELECT's column (UNION, INTERSECT, EXCEPT) takes the type
//     its arms declare together (sqlite_values.h), of the statement's
//     compounds and of those of the views it reads: each arm is put in its
//     compound's place and prepared. Where an arm cannot be typed so, an
//     integer column reads as a real. So no column's type depends on which
//     arm comes first;
//   - a column's name is the part of SQLite's name after its last '.';
//   - parameters bind as the driver binds them: dates as 'yyyy-mm-dd' texts,
//     time stamps as 'yyyy-mm-dd hh:nn:ss.zzz';
//   - a text holding several statements runs them one after the other when
//     none returns rows, and is refused otherwise. A statement without rows
//     given the text it ran last runs as it was prepared then.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/data/odbc.h"

struct sqlite3;
struct sqlite3_stmt;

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

// Where a result column comes from: the table and column of the database
// that it reads ("" for an expression) and the type that column is declared
// with ("" for none): TSqlColumn::BaseTable, BaseColumn, DeclaredType. Of a
// compound's column that its arms type together, those of the arm that gives
// it its type: of a text, the first arm that makes it one (a text arm, else
// the first that holds no numbers); of one typed by its values, the first arm
// that may hold a text among numbers (a declared type typed by its values,
// else none). FromArms: the arms of a compound read other tables or columns
// for it (TSqlColumn::FromArms).
struct TSqliteOrigin {
    std::string Table, Column, Declared;
    bool FromArms = false;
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

// For the ODBC driver's route, which types a column without a declared type
// by its first row alone (or, in some of its modes, not at all): runs the
// first statement of `sql` in the SQLite file `database`, `params` bound as
// this back end binds them, as far as the first value that is neither NULL
// nor blank of each column whose entry of `storage` is SQLITE_NULL, and sets
// the entry to that value's storage class (it stays SQLITE_NULL for a column
// that is NULL or blank in every row). Other entries are left alone; no row
// is kept. False when the file cannot be opened or the statement not run
// there.
bool SqliteFirstValues(const std::string& database, const std::string& sql,
                       const std::vector<TSqlParam>& params, std::vector<int>& storage);

// For the ODBC driver's route, whose text of a value is at times that of
// another too (sqlite_values.h: SqliteTextMayBeInfinity): the first
// statement of `sql` run a second time in the SQLite file `database`, with
// `params` bound as this back end binds them, tells the storage class of a
// value by its row. It steps forward as rows are asked for (an earlier row
// runs it again from the start), keeping no row; opened at the first
// question, closed with the probe.
class TSqliteStorageProbe {
public:
    TSqliteStorageProbe(std::string database, std::string sql, std::vector<TSqlParam> params);
    ~TSqliteStorageProbe();
    TSqliteStorageProbe(const TSqliteStorageProbe&) = delete;
    TSqliteStorageProbe& operator=(const TSqliteStorageProbe&) = delete;

    // The storage class (SQLITE_TEXT, SQLITE_FLOAT, ...) of the value of
    // column `column` (0 the first) in row `row` (1 the first); -1 when the
    // statement cannot run there (an in-memory database, a table of the
    // driver's connection only) or has no such row or column.
    int StorageAt(uint64_t row, int column);

private:
    bool start();

    std::string database_, sql_;
    std::vector<TSqlParam> params_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    uint64_t row_ = 0; // the row the statement is on; 0 before the first
    bool failed_ = false;
};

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

} // namespace vcl
