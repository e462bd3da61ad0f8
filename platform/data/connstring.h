// Connection strings: "key=value" pairs separated by ';'.
//
// ODBC rules: keys and unbraced values are taken without surrounding blanks;
// a value that starts with '{' runs to the matching '}', where "}}" stands
// for one '}'. Values that hold ';', '{' or '}' (or start or end with a
// blank) are written braced; all others are written as they are, since some
// drivers take braces literally.
//
// ADO rules (the "ado" sources of the rule file): a value may also be
// enclosed in double or single quotes, with the quote doubled inside.
#pragma once

#include <string>
#include <vector>

namespace vcl {

struct TConnectionStringPair {
    std::string Key;
    std::string Value;
};

// Tolerant: a pair without '=' has an empty value; an unterminated brace or
// quote runs to the end.
std::vector<TConnectionStringPair> ParseOdbcConnectionString(const std::string& text);
std::vector<TConnectionStringPair> ParseAdoConnectionString(const std::string& text);

// The value as an ODBC connection string carries it.
std::string QuoteOdbcValue(const std::string& value);
std::string FormatOdbcConnectionString(const std::vector<TConnectionStringPair>& pairs);

// The value of the first pair with that key (any case); "" when absent.
std::string FindConnectionStringValue(const std::vector<TConnectionStringPair>& pairs,
                                      const std::string& key);
// Replaces the value of every pair with that key, or appends the pair.
void SetConnectionStringValue(std::vector<TConnectionStringPair>& pairs, const std::string& key,
                              const std::string& value);

// The ODBC connection string for an ADO one: "Provider", "Persist Security
// Info", "Mode" and "Prompt" are dropped; "User ID" becomes UID, "Password"
// PWD, "Data Source" DSN (unless a Driver is named, then Server), "Initial
// Catalog" Database; the pairs of "Extended Properties" (the ODBC string an
// MSDASQL connection carries) are taken in; every other pair is passed on.
std::string AdoToOdbcConnectionString(const std::string& ado);

// The text with the values of every PWD and Password key (any case, ODBC or
// ADO quoting) replaced by "***", for messages and logs.
std::string MaskConnectionString(const std::string& text);

// Whether the key names a secret (PWD, Password).
bool IsSecretConnectionKey(const std::string& key);

} // namespace vcl
