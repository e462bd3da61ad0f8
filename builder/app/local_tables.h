// Local tables: a folder of CSV files served as SQL tables. Every regular
// file in the folder whose name ends in ".csv" (any case) is loaded into a
// temporary SQLite database as a table named after the file without its
// extension, with a view named after the whole file name, and queried
// through the SQLite ODBC driver. A name starting with "~$" is the owner
// file a spreadsheet writes beside a file it has open, not a table.
//
// CSV (RFC 4180): fields separated by ',', a field in double quotes may hold
// ',', line breaks and doubled quotes; lines end with LF, CR LF or CR CR LF
// (common/text_lines.h); a UTF-8 byte-order mark is skipped; empty lines,
// and lines whose fields are all empty or blank (quoted or not: a blank
// line, a spreadsheet's rows below its data that were once used), are
// skipped, and the latter counted. The first other line names
// the columns, without blanks at the ends of a name; a column without a name
// and without a value in any record (a spreadsheet's empty columns right of
// its data) is left out. Each
// column is typed from its values: INTEGER when every non-empty value is a
// whole number, REAL when every one is a decimal number, with any number of
// decimals (2.50, 100.00: 1.1 and 1.10 are one number, as in a
// spreadsheet), DATE for yyyy-mm-dd, TIMESTAMP for
// yyyy-mm-dd hh:nn:ss (dates that exist), else VARCHAR of the longest value;
// a column without a value has no declared type (its NULLs are no evidence
// of one). Codes stay text where a number would
// lose what they say: a leading zero (007), a '+', an exponent, more than 15
// significant digits. An empty field is NULL, except in a VARCHAR column,
// where it is the empty text. Values are inserted as bound parameters;
// names are quoted.
//
// ParseCsv raises vcl::EDatabaseError naming the file and line: an empty
// file, a header line holding ';' and no ',' (a file separated by ';'), a
// line ending in a CR alone, a record whose field count differs from the
// header's, a quote still open at the end, a repeated column name, and,
// naming the column too, a value in a column without a name, a
// field holding a NUL byte or a byte that is not text of the process's code
// set. A file that cannot be read or parsed, or whose table name another
// file gives too, is left out of the database with its message (LeftOut),
// so that only the queries that read its table fail.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/safe_file.h"

// One parsed CSV file: header and records, each a list of fields.
struct TCsvTable {
    std::vector<std::string> Columns;
    std::vector<std::vector<std::string>> Rows;
    std::vector<int> Lines; // the line each record starts on
    // Lines whose fields are all empty or blank, which are no records: how many, and
    // the first (0 when none).
    int EmptyLines = 0;
    int FirstEmptyLine = 0;
};

// Parses CSV text; `name` goes into error messages.
TCsvTable ParseCsv(const std::string& text, const std::string& name);

// The database lives in a private working folder (vcl::TTemporaryFolder
// "tessaform-local-" and sixteen random characters in $TMPDIR), removed
// with the object, by the ending signals, or, after a kill, by the next run
// that loads local tables.
class TLocalTableDatabase {
public:
    // Loads every CSV file of the folder ("" is the current directory).
    // Raises vcl::EDatabaseError for a folder that is missing or cannot be
    // listed, or without /proc/self/fd (the database is named through the
    // working folder held: vcl::TTemporaryFolder::Register), and what SQLite
    // raises while loading.
    explicit TLocalTableDatabase(const std::string& folder);
    // Removes the database and its folder.
    ~TLocalTableDatabase();
    TLocalTableDatabase(const TLocalTableDatabase&) = delete;
    TLocalTableDatabase& operator=(const TLocalTableDatabase&) = delete;

    // The ODBC connection string of the database.
    const std::string& ConnectionString() const noexcept { return connection_string_; }
    // The database file, named through the folder held (vcl::TTemporaryFolder::Register).
    const std::string& FileName() const noexcept { return file_name_; }
    // Why each file left out of the database is, one message a file naming
    // it (one for all the files that give one table name), in the order of
    // the file names.
    const std::vector<std::string>& LeftOut() const noexcept { return left_out_; }
    // The files loaded that held lines whose fields are all empty or blank, one
    // message a file saying how many, in the order of the file names.
    const std::vector<std::string>& PassedOver() const noexcept { return passed_over_; }
    // The message of the file left out whose table (or view) an error of
    // SQLite reports missing ("no such table: old"); "" for any other error.
    std::string LeftOutMessage(const std::string& error) const;
    // Why the column `column` of the table `table` (as SQLite names the
    // origin of a result column; any case) is text: "CSV file "sales.csv":
    // column "AMOUNT" is text: line 3 holds "1,250.50", which is not a
    // number."; "" when that column is no text column of a file.
    std::string TextColumnNote(const std::string& table, const std::string& column) const;
    // The same for a column read as dates, without a full stop: "CSV file
    // "sales.csv": column "SALE_DATE" is text: line 3 holds "31.12.2024""
    // (its first value that is neither a date nor a time stamp; where there
    // is none, "it holds dates both with and without a time").
    std::string TextDateNote(const std::string& table, const std::string& column) const;

    // Why a text column is text, to a number and to a date.
    struct TextNotes {
        std::string Number, Date;
    };

private:
    std::unique_ptr<vcl::TTemporaryFolder> folder_;
    std::string file_name_;
    std::string connection_string_;
    std::vector<std::string> left_out_;
    std::vector<std::string> passed_over_;
    // Upper-cased table and view names of the files left out -> why.
    std::map<std::string, std::string> missing_;
    // Upper-cased table name -> upper-cased column name -> why it is text.
    std::map<std::string, std::map<std::string, TextNotes>> text_notes_;
};
