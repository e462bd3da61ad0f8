// The master fields of a rule file: each "MasterFields/MasterField" runs its
// query at once through the form's master role and records the distinct
// keys it returned, each with a title and the tag that goes into file names;
// the detail query model gets one condition per master, whose value the
// destination loop sets per combination of keys.
//
//   without "Period": one entry per distinct key text (white space trimmed),
//       in byte-wise order; the title of the last row with that key. The
//       entry's condition compares with every value the rows of that key
//       held (' North', 'North ' and 'North' alike), so each row whose value
//       the master query returned lands in its key's cube
//   with "Period" (day, week, month, quarter, year): one entry per period,
//       keyed by the untrimmed text of the first row in it, tagged with the
//       period's title
//
// Each master adds "{rawqoted}(<ForeignField>,defval,=)" (or the period
// macro in place of rawqoted) to the detail query model and remembers the
// condition's index there, which need not equal the master's own position
// (an XML source keeps its parameters' conditions ahead of the masters').
//
// Rule-file errors set RetCode (300; 500 without a dataset) and raise
// TFException; a master query without rows sets 200 and raises
// vcl::Exception "MasterField query '<sql>' returned empty dataset". Data
// access errors get "\nSQL Text: " with the master SQL and its parameter
// list appended, RetCode 100 for a refused log-on (else 500 while 0), and go
// on.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/data/sql_lexer.h"
#include "platform/variant/variant.h"

class TFaceForm;

struct MasterValue {
    std::string Title;
    std::string FileTag;
    // What the master's condition compares with, a row meeting it for any
    // of them: every distinct value the key field held in the rows of this
    // key (texts untrimmed, numbers and dates typed, a SQLite date or time
    // as the text it holds where that reads back as the same value), in
    // the order met; with a period, the first row's date and time.
    std::vector<vcl::Variant> RowValues;
    // What sub-query mode binds, for the database to compare: the same, but
    // a SQLite date or time as SQLite holds it, a text as written or a
    // number (a day 20240630), whether or not that reads back as the value.
    std::vector<vcl::Variant> BoundValues;
};

struct MasterRecord {
    // Sorted byte-wise by key text.
    std::map<std::string, MasterValue> Values;
    std::string Prefix;
    std::string Postfix;
    // The master's condition in the detail query model.
    int FilterIndex = -1;
    // The master query's column of the keys, and the detail query's column
    // that they select by.
    std::string KeyField;
    std::string ForeignField;
    // KeyField written as the master query's database names that column
    // in its result, and as its select list writes the column
    // (placement::ColumnOfResult).
    std::string KeyColumn, KeyColumnText;
    // Whether the master query returned NULL as a key, and whether its key
    // column holds texts, or dates or times.
    bool NullKey = false;
    bool TextKey = true;
    bool DateKey = false;
    // Whether the master query's rows are those of a compound SELECT.
    bool CompoundQuery = false;
    // How the master query's database reads names.
    vcl::TSqlDialect Dialect = vcl::TSqlDialect::Default;
};

void ReadMasterFields(TFaceForm& form);

// After the cubes: a master query that returned NULL as a key gives it the
// condition "ForeignField = ''" (or "= NULL"), which selects none of the
// detail rows whose foreign field is NULL, so they went to no cube. The log
// says how many (read again through the detail query under the rule file's
// conditions, a SQL source selecting just those rows of its result) and how
// they get a cube of their own in either mode: COALESCE with a value that
// none of the master's keys holds, named as the column it replaces in the
// master and the detail query, in every arm of a compound (for an XML
// source, a value in the file). A
// date or time key gets no such advice: COALESCE gives no date in SQLite, so
// the cube's dimension would turn into numbers or texts, and in sub-query
// mode the value would select no row. Nothing for none. A failure to count
// is logged and outlived.
void LogRowsOfNullKeys(TFaceForm& form);
