#include "builder/app/generate_cube.h"

#include "builder/app/connector.h"
#include "builder/app/cube_steps.h"
#include "builder/app/face_form.h"
#include "builder/app/local_tables.h"
#include "builder/app/rule_text.h"
#include "builder/app/slice_state.h"
#include "builder/app/text_dates.h"
#include "builder/rules/retcode.h"
#include "builder/rules/tf_exception.h"
#include "components/cube/base_facts.h"
#include "components/cube/cube_dims.h"
#include "components/cube/quorvel_cube.h"
#include "components/cube/quorvel_datatypes.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "platform/codepage/codepage.h"
#include "platform/data/ado.h"
#include "platform/data/bde.h"
#include "platform/data/doa.h"
#include "platform/data/sql_lexer.h"
#include "platform/data/sqlite.h"
#include "platform/sysutils/strutils.h"
#include "xmldataset/xml_dataset.h"

namespace {

// Why a SQLite column that feeds a fact is text, and how to read it as
// numbers: sqlite3's .import makes every column of a table it creates TEXT.
// A CAST reads the front of a text ("1,234.50" as 1): it is offered only
// where every value of the column reads whole as the number it gives.
std::string sqlite_text_note(vcl::TSqlDataSet* ds, vcl::TField* field, const vcl::TSqlColumn& column) {
    std::string note = "SQLite table \"" + column.BaseTable + "\": column \"" + column.BaseColumn + "\" ";
    note += column.DeclaredType.empty() ? "has no declared type" : "is declared " + column.DeclaredType;
    const vcl::TSqliteTextNumbers values =
        vcl::SqliteTextColumnNumbers(ds->SqliteFile(), column.BaseTable, column.BaseColumn);
    const std::string load = "a table that declares the column REAL or INTEGER";
    if (values.NoNumber)
        return note + ": it holds \"" + vcl::ShownValue(*values.NoNumber) +
               "\", which is not a number. Write its values as numbers (no thousands separators, no "
               "words; an empty field for none) and load it into " +
               load + ".";
    if (!values.Read) return note + ". Load its values as numbers into " + load + ".";
    note += values.First.empty() ? ": it holds no value"
                                 : ": its first value is \"" + vcl::ShownValue(values.First) + "\"";
    return note + ". Load it into " + load + ", or select CAST(" + vcl::SqlQuotedName(column.BaseColumn) +
           " AS REAL) AS " + vcl::SqlQuotedName(field->FieldName()) + ".";
}

// The local tables that `ds` reads; null for another source.
const TLocalTableDatabase* local_tables_of(TFaceForm& form, vcl::TDataSet* ds) {
    if (ds == form.BDEQuery)
        for (const auto& t : form.LocalTables)
            if (t->ConnectionString() == form.BDEQuery->DatabaseName()) return t.get();
    return nullptr;
}

// A fact that a text column feeds fails the cube, and so does one that a
// blob column feeds (SQLite's BLOB keeps numbers as they are); when the
// column comes from a table of a SQLite database, the message says why it is
// no number column: for a local table, which file made it text and with
// which value (a spreadsheet's "1,250.50"); otherwise its declared type and
// first value. SQLite tells which table and column a result column reads,
// through an alias too; an expression reads none and gets no sentence.
void explain_text_facts(TFaceForm& form, Quorvelcube::EOLAPFieldError& e) {
    const bool blobs = e.Code() == Quorvelcube::ERR_FLD_UNSUPPORTED;
    if (!blobs && !dynamic_cast<Quorvelcube::EOLAPFieldTypeError*>(&e)) return;
    auto* ds = dynamic_cast<vcl::TSqlDataSet*>(form.DataSource->DataSet());
    if (!ds) return;
    const TLocalTableDatabase* tables = local_tables_of(form, ds);
    // Other databases name a column's table too, with no sentence here.
    if (!tables && ds->SqliteFile().empty()) return;
    auto text = [](vcl::TField* field) {
        return Quorvelcube::FieldCategory(Quorvelcube::OlapFieldType(field->DataType(), false)) ==
               Quorvelcube::fcText;
    };
    // Of blobs, the one the message names.
    auto names = [&](vcl::TField* field) {
        return field->DataType() == vcl::ftBlob &&
               e.Message().rfind("Field '" + field->FieldName() + "'", 0) == 0;
    };
    Quorvelcube::TCubeBaseFacts* facts = form.Cube->BaseFacts();
    for (int i = 0; i < facts->Count(); ++i) {
        vcl::TField* field = ds->FindField(facts->Items(i)->get_sourcename());
        if (!field || !(blobs ? names(field) : text(field))) continue;
        const vcl::TSqlColumn* column = ds->SqlColumn(field);
        if (!column || column->BaseTable.empty()) continue;
        const std::string note = tables ? tables->TextColumnNote(column->BaseTable, column->BaseColumn)
                                        : sqlite_text_note(ds, field, *column);
        if (!note.empty()) e.SetMessage(e.Message() + " " + note);
    }
}

// A template's date, time or time stamp dimension that the cube's records
// fed texts (its column holds texts) holds them as texts, which sort as
// texts: the log says so once per column and query (`query` the rule
// file's text of it), naming the column, why it holds texts (its declared
// type; the file and value of a local table) and how the source gives
// dates. A column of NULLs only leaves the dimension its type: no line. A
// cube `refused` at a record never gave its dimensions their columns'
// types: a text column that gives that record a value stands for texts.
void log_text_dates(TFaceForm& form, vcl::TDataSet* ds, const std::string& query, bool refused = false) {
    Quorvelcube::TCubeDims* dims = form.Cube->Dims();
    const TLocalTableDatabase* tables = local_tables_of(form, ds);
    for (int i = 0; i < dims->Count() && size_t(i) < form.TemplateDimTypes.size(); ++i) {
        const Quorvelenums::TOLAPFieldType wanted = form.TemplateDimTypes[size_t(i)];
        if (wanted != Quorvelenums::oft_Date && wanted != Quorvelenums::oft_Time &&
            wanted != Quorvelenums::oft_DateTime)
            continue;
        Quorvelcube::TCubeDim* dim = dims->Items(i);
        vcl::TField* field = ds->FindField(dim->get_sourcename());
        if (!field) continue;
        const bool texts = refused
                               ? !field->IsNull() && Quorvelcube::OlapFieldType(field->DataType(), false) ==
                                                         Quorvelenums::oft_String
                               : dim->get_field_type() == Quorvelenums::oft_String;
        if (!texts || !form.TextDatesLogged.emplace(query, field->FieldName()).second) continue;
        const TextDatesNote note = TextDatesNoteOf(ds, field, wanted, tables);
        form.WriteLog(
            "\tThe detail query's column '%s' holds texts (%s), so the template's %s dimension over it "
            "holds them as texts, which sort as texts; for %ss, %s.",
            field->FieldName(), note.why, note.kind, note.kind, note.advice);
    }
}

// The names of the detail query's result columns as its database gives
// them, which the program's own conditions name a column by where the
// select list does not (sql_query.h: setResultNames).
void keep_result_names(TFaceForm& form, vcl::TDataSet* ds) {
    std::vector<std::string> names;
    for (vcl::TField* field : *ds->Fields()) names.push_back(field->FieldName());
    form.DetailQuery.setResultNames(std::move(names));
}

// PostgreSQL tells names apart by case: before the first cube's query in
// sub-query mode names a column by a master's foreign field, the query runs
// once selecting no row, for the names its database gives the columns; once
// a run, also where that fails. A query that fails so fails the cube with
// its own text next.
void learn_result_names(TFaceForm& form, vcl::TDataSet* ds, vcl::TStrings* lines) {
    auto* sql = dynamic_cast<vcl::TSqlDataSet*>(ds);
    if (!sql || !lines || sql->SqlDialect() != vcl::TSqlDialect::PostgreSQL ||
        !form.DetailQuery.getResultNames().empty() || form.ResultNamesAsked)
        return;
    form.ResultNamesAsked = true;
    SQLQuery probe = form.DetailQuery;
    for (const MasterRecord& m : form.MasterFieldList)
        if (m.FilterIndex >= 0) probe.setFilterCondition(m.FilterIndex, "", SQLQuery::Scope::Result);
    probe.addFilter("1 = 0", SQLQuery::Scope::Result);
    try {
        const std::string text = probe.sqlWithFilters();
        probe.bindParams(form.BDEQuery->Params());
        probe.bindParams(form.ADOQuery->Parameters());
        probe.bindParams(form.OracleQuery);
        lines->Clear();
        lines->Add(text);
        ds->Open();
        keep_result_names(form, ds);
    } catch (vcl::Exception&) {
    }
    ds->Close();
}

// Everything from preparing the query to saving; the description is
// filled as soon as it is known.
bool generate(TFaceForm& form, TTemplateCubeSteps& steps, const std::string& fileName, bool subQuery,
              const std::string& combination, TLogLines& description) {
    vcl::TDataSet* ds = form.DataSource->DataSet();
    const bool xml = ds == form.XMLDataSet;
    vcl::TStrings* lines = nullptr;
    if (ds == form.BDEQuery || ds == form.ADOQuery || ds == form.OracleQuery)
        lines = static_cast<vcl::TSqlDataSet*>(ds)->SQL();
    const std::string queryText = lines ? lines->Text() : form.NoQueryLines;

    if (subQuery) {
        if (xml) {
            RetCode = 300;
            throw TFException("Mode \"SubQuery\" can't be applied for data source type \"XML\"");
        }
        learn_result_names(form, ds, lines);
        const std::string sql = form.DetailQuery.sqlWithFilters();
        form.DetailQuery.bindParams(form.BDEQuery->Params());
        form.DetailQuery.bindParams(form.ADOQuery->Parameters());
        form.DetailQuery.bindParams(form.OracleQuery);
        if (lines) {
            lines->Clear();
            lines->Add(sql);
        }
        description = QueryDescription(sql, form.DetailQuery);
    } else {
        const std::string filter = form.DetailQuery.filterText();
        if (xml) {
            form.DetailFilterText = form.DetailQuery.filterCondition();
        } else {
            form.DetailFilterText = FilterCondition{filter, {}};
            ds->SetFilter(filter);
        }
        // The filter is the query's: it follows its text, before the
        // parameters' lines.
        description = QueryDescription(rule_text::trim4(queryText) +
                                           (filter.empty() ? std::string() : "; filter: " + filter),
                                       form.DetailQuery);
        ds->SetFiltered(true);
    }

    ds->SetActive(true);
    if (xml) CheckXmlSeriesInput(form.XMLDataSet);
    if (lines && form.DetailQuery.getResultNames().empty()) keep_result_names(form, ds);
    if (ds->Eof()) {
        // An earlier failure's code stays: an empty combination is the
        // lesser news.
        SetSkippedRetCode();
        form.WriteLog("\t\t#%03i No data in Detail query: %s", 200, description);
        return false;
    }

    form.Cube->set_datasource(form.DataSource);
    form.Cube->set_data_path("");
    Quorvelcube::TCubeDims* dims = form.Cube->Dims();
    for (int i = 0; i < dims->Count() && size_t(i) < form.TemplateDimTypes.size(); ++i)
        dims->Items(i)->set_field_type(form.TemplateDimTypes[size_t(i)]);
    // An active view activates the cube: its facts meet their fields there.
    try {
        for (ViewHolder& holder : form.ViewHolders) {
            holder.Control->SetViewActive(holder.WasActive);
            if (holder.Control->IsGrid()) holder.Control->MakeViewFactsVisible();
        }
        form.Cube->set_active(true);
    } catch (Quorvelcube::EOLAPFieldError& e) {
        // A refused cube says all that stands between its source and it:
        // the text facts, and the dates fed texts.
        explain_text_facts(form, e);
        log_text_dates(form, ds, xml ? queryText : form.DetailQuery.getSQL(), true);
        throw;
    }
    form.LogMonthFirstDates(ds, "detail query", form.DetailQuery.getSQL());
    log_text_dates(form, ds, xml ? queryText : form.DetailQuery.getSQL());

    ResetSliceFilters(form);
    RestoreFilteredOutValues(form);
    RestoreSingleValues(form);
    RestoreActiveStates(form, steps.Views());

    if (combination.empty())
        form.WriteLog("\t\tSaving cube %s...", fileName);
    else
        form.WriteLog("\t\tSaving cube %s for %s...", fileName, combination);
    steps.Files().SaveCube(form.Cube, fileName);
    return true;
}

void log_data_access_error(TFaceForm& form, vcl::Exception& e, const TLogLines& description) {
    if (form.IsLogonFailure(e)) RetCode = 100;
    SetDefaultRetCode(500);
    form.WriteLog("#%03i Error generating cube: %s: %s\nSql query: %s %s", RetCode, e.ClassName(),
                  form.LogText(e), description, "");
}

void restore_titles(TFaceForm& form) {
    for (ViewHolder& holder : form.ViewHolders) holder.Control->SetTitle(holder.Title);
}

} // namespace

bool GenerateCube(TFaceForm& form, TTemplateCubeSteps& steps, const std::string& fileName, bool subQuery,
                  const std::string& combination) {
    TLogLines description;
    bool saved = false;
    form.BDEQuery->Close();
    form.ADOQuery->Close();
    form.XMLDataSet->Close();
    form.OracleQuery->Close();
    form.Cube->set_active(false);
    if (vcl::TDataSet* ds = form.DataSource->DataSet()) ds->SetActive(false);

    try {
        saved = generate(form, steps, fileName, subQuery, combination, description);
    } catch (vcl::EDBEngineError& e) {
        ExplainLeftOutLocalTable(form, form.BDEQuery, e);
        log_data_access_error(form, e, description);
    } catch (vcl::EOleException& e) {
        log_data_access_error(form, e, description);
    } catch (vcl::EOracleError& e) {
        log_data_access_error(form, e, description);
    } catch (vcl::Exception& e) {
        SetDefaultRetCode(500);
        form.WriteLog("#%03i Error generating cube: %s: %s\nSql query: %s", RetCode, e.ClassName(),
                      form.LogText(e), description);
    } catch (...) {
        restore_titles(form);
        throw;
    }
    restore_titles(form);
    return saved;
}
