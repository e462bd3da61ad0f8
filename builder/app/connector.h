// The data-source connector: turns the rule file's "DataSource code=..."
// element that a query names into a configured dataset of the main form.
//
// Every "DataSource" child of the root is visited in document order (each
// must carry "code"); every one whose code matches is applied, so the last
// decides. Kinds, by the trimmed, lower-cased "Type":
//   ado         "ConnectionString" (its key mapping to ODBC is the ADO
//               facade's), with -p set as "Password" and -u as "User ID";
//               "ConnectionTimeout", "CommandTimeout" (leading integer, else
//               0); "CursorLocation" ("client").
//   bde         "DatabaseName": an ODBC data source name (lower-cased) or an
//               ODBC connection string (kept as written); -u and -p become
//               "USER NAME=" and "PASSWORD=" lines of the shared database.
//   localtable  "Path" (default: the current directory): a folder of CSV
//               files, loaded into a temporary SQLite database that the BDE
//               query of the role runs on (local_tables.h); each file left
//               out is logged once a run ("Left out of the local tables: "
//               and its message).
//   doa         "DatabaseName" as for bde; "Login" and "Password" win over
//               -u and -p. The shared session logs off and on here, so a
//               refused log-on raises EOracleError from the connector.
//   xml         "Path": a file, a wildcard pattern or a URL of dataset XML.
// Rule-file errors set RetCode (300; 500 for a code no element carries) and
// raise TFException; errors of the class library pass unchanged.
//
// Passwords from the command line and the rule file are registered as
// secrets of the form's log, and values put into a connection string are
// quoted, so a ';' in them cannot add keys.
#pragma once

#include <string>

class TFaceForm;
namespace DOMImpl {
class Element;
}
class TQuorvelXMLDataSet;
namespace vcl {
class TDataSource;
class TQuery;
class TADOQuery;
class TOracleDataSet;
class TDatabase;
class Exception;
} // namespace vcl

void ConnectDataSource(TFaceForm& form, vcl::TDataSource* dataSource, vcl::TQuery* bdeQuery,
                       vcl::TADOQuery* adoQuery, TQuorvelXMLDataSet* xmlDataSet,
                       vcl::TOracleDataSet* oracleQuery, const std::string& code, vcl::TDatabase* database);

// The SQLite database file that an "ado", "bde" or "doa" DataSource element
// (`type` trimmed and lower-cased) connects to, as vcl::SqliteDatabaseFile
// finds it; "" for other kinds and drivers. Raises as ConvertElementText.
std::string SqliteDatabaseOfSource(TFaceForm& form, DOMImpl::Element* element, const std::string& type);

// The connection string with a non-empty password set as "Password", then a
// non-empty user name as "User ID".
std::string ApplyLoginToConnectionString(const std::string& connectionString, const std::string& userName,
                                         const std::string& password);

// The connection string with the key's value replaced: the first pair whose
// key equals `key` (any case, blanks around it ignored) and has a value gets
// the new value in place of everything between its '=' and the next ';'
// outside quotes or braces. Without such a pair, ";KEY=VALUE" is appended.
// The value is written braced (ODBC rules, '}' doubled) when it holds ';',
// '{', '}', starts with a quote or has blanks at either end.
std::string SetConnectionStringValue(const std::string& connectionString, const std::string& key,
                                     const std::string& value);

// The value as a connection string must carry it (see above).
std::string QuoteConnectionValue(const std::string& value);

// A query of a local-table source that fails because SQLite finds no table
// of a file left out of the folder's tables (local_tables.h) fails with
// that file's message instead: `e` takes it. Nothing for other errors and
// queries.
void ExplainLeftOutLocalTable(const TFaceForm& form, const vcl::TQuery* query, vcl::Exception& e);

// An XML dataset that opened without fields read no file: its wildcard or
// FTP listing matched nothing (the dataset then opens empty). That is a
// missing input like a missing file: RetCode 500 and EFOpenError "No file
// matches "<FileName>"" (a URL without its credentials). Nothing for a
// dataset with fields.
void CheckXmlSeriesInput(TQuorvelXMLDataSet* dataset);

// The leading decimal integer of a text (optional sign, then digits); 0 when
// the text does not start with one or the number does not fit.
int LeadingInteger(const std::string& text);
