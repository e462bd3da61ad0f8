// Why a column that a date, time or time stamp dimension reads holds texts,
// and how its source gives the dimension its values instead: one wording for
// the run's log line and for cubetemplate's refusal of a sample that would
// make a declared date dimension a text one.
#pragma once

#include <string>

#include "components/foundation/quorvel_enums.h"

namespace vcl {
class TDataSet;
class TField;
} // namespace vcl
class TLocalTableDatabase;

struct TextDatesNote {
    const char* kind = "date"; // "date", "time" or "time stamp"
    std::string why;           // why the column holds texts
    std::string advice;        // what gives values of the kind, to follow as written
};

// For `field` of the open dataset `ds` that feeds a dimension of type
// `wanted` (oft_Date, oft_Time or oft_DateTime) with texts; `tables` the
// local tables that `ds` reads, null for another source. The advice names
// the column as its source holds it: a SQLite table's declared type, a
// PostgreSQL column the query reads (not the name the select list gives
// it), a CSV file's values, an XML dataset's Field element.
TextDatesNote TextDatesNoteOf(vcl::TDataSet* ds, vcl::TField* field, Quorvelenums::TOLAPFieldType wanted,
                              const TLocalTableDatabase* tables);
