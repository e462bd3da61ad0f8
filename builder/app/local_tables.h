// Local tables: a folder of CSV files served as SQL tables. Every regular
// file in the folder whose name ends in ".csv" (any case) is loaded into a
// temporary SQLite database as a table named after the file without its
// extension, with a view named after the whole file name, and queried
// through the SQLite ODBC driver.
//
// CSV (RFC 4180): fields separated by ',', a field in double quotes may hold
// ',', line breaks and doubled quotes; lines end with LF or CR LF; a UTF-8
// byte-order mark is skipped; empty lines are skipped. The first line names
// the columns. Each column is typed from its values: INTEGER when every
// non-empty value is a whole number of 64 bits, REAL when every one is a
// decimal number of at most 15 significant digits, DATE for yyyy-mm-dd,
// TIMESTAMP for yyyy-mm-dd hh:nn:ss (dates that exist), else VARCHAR of the
// longest value; a column without a value is VARCHAR. A number counts only
// in the plain form it reads back in (an optional '-', no leading zero, no
// '+', no exponent, no 0 ending a fraction, never -0), so codes such as 007,
// 010, 1.10 or a 20-digit number stay text and no two texts of a column
// become one number. An empty field is NULL, except in a VARCHAR column,
// where it is the empty text. Values are inserted as bound parameters;
// names are quoted.
//
// Errors raise vcl::EDatabaseError naming the file and line: a missing
// folder, an empty file, a record whose field count differs from the
// header's, a quote still open at the end, an empty or repeated column name,
// two files giving the same table name (names compare in any case), and,
// naming the column too, a field holding a NUL byte or a byte that is not
// text of the process's code set.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/os/safe_file.h"

// One parsed CSV file: header and records, each a list of fields.
struct TCsvTable {
    std::vector<std::string> Columns;
    std::vector<std::vector<std::string>> Rows;
};

// Parses CSV text; `name` goes into error messages.
TCsvTable ParseCsv(const std::string& text, const std::string& name);

// The database lives in a private working folder (vcl::TTemporaryFolder
// "tessaform-local-XXXXXX" in $TMPDIR), removed with the object, by the
// ending signals, or, after a kill, by the next run that loads local tables.
class TLocalTableDatabase {
public:
    // Loads every CSV file of the folder ("" is the current directory).
    explicit TLocalTableDatabase(const std::string& folder);
    // Removes the database and its folder.
    ~TLocalTableDatabase();
    TLocalTableDatabase(const TLocalTableDatabase&) = delete;
    TLocalTableDatabase& operator=(const TLocalTableDatabase&) = delete;

    // The ODBC connection string of the database.
    const std::string& ConnectionString() const noexcept { return connection_string_; }
    const std::string& FileName() const noexcept { return file_name_; }

private:
    std::unique_ptr<vcl::TTemporaryFolder> folder_;
    std::string file_name_;
    std::string connection_string_;
};
