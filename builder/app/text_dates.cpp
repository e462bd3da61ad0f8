/*
 * Explains why a date, time or time stamp dimension is getting texts, and words the remedy for its
 * source. The kind of source picks the branch, tested in this order: a dataset that is not SQL,
 * local tables, a SQLite file, PostgreSQL, then other SQL databases. The order matters: local
 * tables are recognised before the dataset's own file or dialect is looked at.
 */
#include "builder/app/text_dates.h"

#include "builder/app/local_tables.h"
#include "platform/data/sql_lexer.h"
#include "platform/data/sqldataset.h"
#include "platform/sysutils/strutils.h"

// The field must not be null, since its name is read before any branch. A wanted type other than
// date or time is treated as a time stamp.
TextDatesNote TextDatesNoteOf(vcl::TDataSet* ds, vcl::TField* field, Quorvelenums::TOLAPFieldType wanted,
                              const TLocalTableDatabase* tables) {
    const bool date = wanted == Quorvelenums::oft_Date, time = wanted == Quorvelenums::oft_Time;
    TextDatesNote note;
    note.kind = date ? "date" : time ? "time" : "time stamp";
    const char* sql_type = date ? "DATE" : time ? "TIME" : "TIMESTAMP";
    const std::string name = field->FieldName();
    auto* sql = dynamic_cast<vcl::TSqlDataSet*>(ds);
    const vcl::TSqlColumn* column = sql ? sql->SqlColumn(field) : nullptr;
    // True only with a non-null column, so the branches below may read the column's table and name
    // under this flag without testing the pointer again.
    const bool from_table = column && !column->BaseTable.empty();
    if (!sql) {
        note.why = "the dataset file's field is of type String";
        note.advice = std::string("give its Field element type=\"DateTime\" and the format its dates are "
                                  "written in (format=\"") +
                      (date ? "yyyy-MM-dd" : "yyyy-MM-dd HH:mm:ss") + "\")";
    } else if (tables) {
        note.why = column ? tables->TextDateNote(column->BaseTable, column->BaseColumn) : "";
        // Reached when there is no column metadata or the tables have no note for the column.
        if (note.why.empty()) note.why = "an expression over the local tables";
        note.advice =
            date ? "write each of its values yyyy-mm-dd" : "write each of its values yyyy-mm-dd hh:nn:ss";
    } else if (!sql->SqliteFile().empty()) {
        if (from_table) {
            note.why = "SQLite table \"" + column->BaseTable + "\": column \"" + column->BaseColumn + "\" " +
                       (column->DeclaredType.empty() ? "has no declared type"
                                                     : "is declared " + column->DeclaredType);
            note.advice = std::string("declare the column ") + sql_type;
            // The comparison ignores case, so "text" gets the hint too, while a column declared
            // VARCHAR does not.
            if (vcl::SameText(column->DeclaredType, "TEXT"))
                note.advice += " (sqlite3's .import declares every column of a table it creates TEXT: create "
                               "the table first)";
        } else {
            note.why = "an expression, whose type SQLite declares none";
            note.advice = std::string("select a table's column declared ") + sql_type;
        }
    } else if (sql->SqlDialect() == vcl::TSqlDialect::PostgreSQL) {
        // The select list's name for the column is no name its own items
        // can read: the advice reads the table's column.
        const std::string type = column ? column->DeclaredType : std::string("text");
        // For a column day that the query returns as d, the advice reads day and names the result
        // d.
        const std::string read = from_table ? vcl::SqlQuotedName(column->BaseColumn) : "<the expression>";
        note.why = from_table ? "PostgreSQL table \"" + column->BaseTable + "\": column \"" +
                                    column->BaseColumn + "\" is of type " + type
                              : "an expression of PostgreSQL type " + type;
        // The alias repeats the field's name, so the rewritten query still returns the column
        // under the name the dimension reads. Only to_date takes a pattern, hence the closing
        // remark about the format for dates alone.
        note.advice = "select " +
                      (date ? "to_date(" + read + ", 'YYYY-MM-DD')"
                            : "CAST(" + read + " AS " + (time ? "time" : "timestamp") + ")") +
                      " AS " + vcl::SqlQuotedName(name) +
                      (date ? ", in the format its dates are written in" : "");
    } else {
        note.why = "a text column";
        // Without a table's column to name, both the CAST and its alias use the field's name.
        note.advice = "select CAST(" + vcl::SqlQuotedName(name) + " AS " + sql_type + ") AS " +
                      vcl::SqlQuotedName(name);
    }
    return note;
}
