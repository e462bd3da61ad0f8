#include "builder/app/master_fields.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "builder/app/connector.h"
#include "builder/app/face_form.h"
#include "builder/app/rule_text.h"
#include "builder/rules/condition_placement.h"
#include "builder/rules/date_period.h"
#include "builder/rules/macros.h"
#include "builder/rules/retcode.h"
#include "builder/rules/tf_exception.h"
#include "components/cube/quorvel_datatypes.h"
#include "platform/data/ado.h"
#include "platform/data/bde.h"
#include "platform/data/doa.h"
#include "platform/data/sqldataset.h"
#include "platform/sysutils/datetext.h"
#include "platform/sysutils/datetime.h"
#include "platform/sysutils/strutils.h"
#include "xmldataset/xml_dataset.h"

using rule_text::child_element;
using rule_text::rule_error;
using rule_text::trim4;

namespace {

bool numeric_field(vcl::TFieldType type) {
    switch (type) {
    case vcl::ftSmallint:
    case vcl::ftInteger:
    case vcl::ftWord:
    case vcl::ftFloat:
    case vcl::ftCurrency:
    case vcl::ftBCD:
    case vcl::ftAutoInc:
    case vcl::ftLargeint:
    case vcl::ftFMTBcd:
    case vcl::ftDate:
    case vcl::ftTime:
    case vcl::ftDateTime:
    case vcl::ftTimeStamp:
        return true;
    default:
        return false;
    }
}

vcl::TSqlDataSet* sql_dataset(TFaceForm& form) {
    vcl::TDataSet* ds = form.MasterDataSource->DataSet();
    if (ds == form.BDEMasterQuery || ds == form.ADOMasterQuery || ds == form.OracleMasterQuery)
        return static_cast<vcl::TSqlDataSet*>(ds);
    return nullptr;
}

void close_master_datasets(TFaceForm& form) {
    form.BDEMasterQuery->Close();
    form.ADOMasterQuery->Close();
    form.MasterXMLDataSet->Close();
    form.OracleMasterQuery->Close();
}

// The dataset of a SQL source that holds a key's date or time, not NULL,
// in a form of its own (SQLite); null for any other key.
vcl::TSqlDataSet* temporal_source(vcl::TDataSet* ds, vcl::TField* key, const vcl::Variant& value) {
    if (value.IsNull() || !vcl::IsDateTimeFieldType(key->DataType())) return nullptr;
    return dynamic_cast<vcl::TSqlDataSet*>(ds);
}

// What filter mode compares a key's rows with, by value: the master query's
// own spelling of a SQLite date or time where that spelling reads back as
// the same value; another spelling (a 'T', an offset, a number) goes as the
// value.
vcl::Variant stored_spelling(vcl::TDataSet* ds, vcl::TField* key, const vcl::Variant& value) {
    vcl::TSqlDataSet* sql = temporal_source(ds, key, value);
    std::string stored;
    vcl::TDateTime back;
    if (!sql || !sql->GetStoredText(key, stored) || !vcl::TryStrToDateTime(stored, back)) return value;
    // Within half a millisecond, the finest a time stamp keeps.
    return std::fabs(back - value.AsDate()) < 0.5 / vcl::MSecsPerDay ? vcl::Variant(stored) : value;
}

// What the database compares for a key in sub-query mode: a SQLite date or
// time as SQLite holds it, a text as written ('2024-01-05T10:00',
// '01/05/2024') or a number (a day yyyymmdd in a DATE column: 20240105),
// which the field read as the key's value; so the condition selects every
// row that holds the same, whatever its form, as filter mode selects by
// value. Other values go as `value`.
vcl::Variant bound_spelling(vcl::TDataSet* ds, vcl::TField* key, const vcl::Variant& value) {
    vcl::TSqlDataSet* sql = temporal_source(ds, key, value);
    std::string text;
    vcl::Variant number;
    if (sql && sql->GetStoredText(key, text)) return vcl::Variant(text);
    return sql && sql->GetStoredNumber(key, number) ? number : value;
}

// Spellings of one key may be texts and numbers side by side: only values
// of one type are compared.
void add_once(std::vector<vcl::Variant>& values, const vcl::Variant& value) {
    if (std::none_of(values.begin(), values.end(), [&](const vcl::Variant& known) {
            return known.VarType() == value.VarType() && known == value;
        }))
        values.push_back(value);
}

void read_rows(vcl::TDataSet* ds, vcl::TField* key, vcl::TField* title, const std::string& period,
               MasterRecord& record) {
    std::set<std::string> seen;
    record.TextKey = !numeric_field(key->DataType());
    record.DateKey = vcl::IsDateTimeFieldType(key->DataType());
    for (; !ds->Eof(); ds->Next()) {
        record.NullKey = record.NullKey || key->IsNull();
        if (period.empty()) {
            const std::string raw = key->AsString();
            const std::string text = trim4(raw);
            MasterValue& v = record.Values[text];
            const bool numeric = numeric_field(key->DataType());
            const vcl::Variant value =
                numeric ? stored_spelling(ds, key, key->AsVariant()) : vcl::Variant(raw);
            add_once(v.RowValues, value);
            add_once(v.BoundValues, numeric ? bound_spelling(ds, key, value) : value);
            v.Title = title->AsString();
            v.FileTag = text;
            continue;
        }
        const vcl::TDateTime when = key->AsDateTime();
        // A period beyond the dates a cube holds is no cube's (nor can its
        // end always be written, as after 9999-12).
        Quorvelcube::DateTimeToTicks(when, key->FieldName());
        const std::string tag = DatePeriod(period, when).getTitle();
        if (!seen.insert(tag).second) continue;
        MasterValue& v = record.Values[key->AsString()];
        v.Title = title->AsString();
        v.FileTag = tag;
        v.RowValues = {vcl::Variant::FromDate(when)};
        v.BoundValues = v.RowValues;
    }
}

void read_master(TFaceForm& form, DOMImpl::Element* master, SQLQuery& query) {
    DOMImpl::Element* queryElement = child_element(master, "Query");
    if (!queryElement) rule_error(300, "Tag \"Query\" not found in MasterField");
    DOMImpl::Element* source = child_element(queryElement, "DataSource");
    if (!source) rule_error(300, "Tag \"DataSource\" not found");
    const std::string code = vcl::Trim(source->getElementCharData());

    ConnectDataSource(form, form.MasterDataSource, form.BDEMasterQuery, form.ADOMasterQuery,
                      form.MasterXMLDataSet, form.OracleMasterQuery, code, form.Database1);

    DOMImpl::Element* sqlElement = child_element(queryElement, "SQL");
    const bool xml = form.MasterDataSource->DataSet() == form.MasterXMLDataSet;
    if (sqlElement && xml)
        rule_error(300, "Tag \"SQL\" in MasterField can't be applied for data source type \"XML\"");
    if (!sqlElement && !xml) rule_error(300, "Tag \"SQL\" not found in MasterField");
    std::string sql =
        sqlElement ? form.ConvertElementText(sqlElement->getElementCharData(), "SQL") : std::string();

    auto text = [&](const char* name) {
        DOMImpl::Element* e = child_element(master, name);
        return e ? form.ConvertElementText(e->getElementCharData(), name) : std::string();
    };
    auto field = [&](DOMImpl::Element* e) {
        return form.ConvertElementText(trim4(e->getElementCharData()), e->getNodeName());
    };
    const std::string postfix = text("Postfix");
    const std::string prefix = text("Prefix");
    const std::string period = trim4(to_lower_copy(text("Period")));
    DOMImpl::Element* keyElement = child_element(master, "KeyField");
    if (!keyElement) rule_error(300, "Tag \"KeyField\" not found in MasterField");
    const std::string keyField = field(keyElement);
    DOMImpl::Element* foreignElement = child_element(master, "ForeignField");
    if (!foreignElement) rule_error(300, "Tag \"ForeignField\" not found in MasterField");
    const std::string foreignField = field(foreignElement);
    DOMImpl::Element* titleElement = child_element(master, "TitleField");
    const std::string titleField = titleElement ? field(titleElement) : keyField;

    query = SQLQuery(sql.c_str());
    if (vcl::TSqlDataSet* ds = sql_dataset(form)) query.setDialect(ds->SqlDialect());
    query.applyFilters();
    query.checkClosed("MasterField");
    query.checkPlaceholders("MasterField");
    sql = query.getSQL();
    query.bindParams(form.BDEMasterQuery->Params());
    query.bindParams(form.ADOMasterQuery->Parameters());
    query.bindParams(form.OracleMasterQuery);
    if (vcl::TSqlDataSet* ds = sql_dataset(form)) {
        ds->SQL()->Clear();
        ds->SQL()->Add(sql);
    }

    vcl::TDataSet* ds = form.MasterDataSource->DataSet();
    if (!ds) rule_error(500, "Could not find DataSource specified");
    ds->Open();
    if (ds == form.MasterXMLDataSet) CheckXmlSeriesInput(form.MasterXMLDataSet);
    MasterRecord& record = form.MasterFieldList.emplace_back();
    record.Prefix = prefix;
    record.Postfix = postfix;
    vcl::TField* key = ds->FieldByName(keyField);
    vcl::TField* title = ds->FieldByName(titleField);
    if (ds->Eof()) {
        RetCode = RetCodeNoData;
        throw vcl::Exception("MasterField query '" + sql + "' returned empty dataset");
    }
    read_rows(ds, key, title, period, record);
    form.LogMonthFirstDates(ds, "master query", sql);

    record.KeyField = keyField;
    record.ForeignField = foreignField;
    record.KeyColumn = record.KeyColumnText = keyField;
    if (vcl::TSqlDataSet* sql = sql_dataset(form)) {
        std::vector<std::string> names;
        for (vcl::TField* field : *ds->Fields()) names.push_back(field->FieldName());
        const placement::ResultColumn column =
            placement::ColumnOfResult(query.getGivenSQL(), keyField, sql->SqlDialect(), &names);
        record.KeyColumn = column.name;
        record.KeyColumnText = column.column;
    }
    record.FilterIndex = static_cast<int>(form.DetailQuery.getFilters().size());
    record.CompoundQuery = query.compoundResult();
    record.Dialect = query.getDialect();
    form.DetailQuery.addFilter(period.empty() ? std::string("rawqoted") : period,
                               {foreignField, "defval", "="}, SQLQuery::Scope::Result);
    ds->Close();
}

// The master SQL and its parameters for the message of a data-access error.
template <class E>
[[noreturn]] void complete(TFaceForm& form, E& e, vcl::TSqlDataSet* ds, const SQLQuery& query) {
    if (form.IsLogonFailure(e)) RetCode = 100;
    form.AddSqlText(e, vcl::Trim(ds->SQL()->Text()), query);
    SetDefaultRetCode(500);
    throw;
}

} // namespace

void ReadMasterFields(TFaceForm& form) {
    DOMImpl::Element* root = form.Document ? form.Document->getDocumentElement() : nullptr;
    if (!root || root->getNodeName() != "MicroCubeScript") return;
    DOMImpl::Element* masters = child_element(root, "MasterFields");
    if (!masters) return;
    for (DOMImpl::Node* node : masters->getChildNodes()) {
        close_master_datasets(form);
        if (node->getNodeType() != DOMImpl::Node::ELEMENT_NODE || node->getNodeName() != "MasterField")
            continue;
        SQLQuery query;
        try {
            read_master(form, static_cast<DOMImpl::Element*>(node), query);
        } catch (vcl::EDBEngineError& e) {
            ExplainLeftOutLocalTable(form, form.BDEMasterQuery, e);
            complete(form, e, form.BDEMasterQuery, query);
        } catch (vcl::EOleException& e) {
            complete(form, e, form.ADOMasterQuery, query);
        } catch (vcl::EOracleError& e) {
            complete(form, e, form.OracleMasterQuery, query);
        }
    }
}

namespace {

// The rows of the detail source whose foreign field of a master in `nulls`
// is NULL, under the rule file's own conditions.
int64_t rows_of_null_keys(TFaceForm& form, const std::vector<const MasterRecord*>& nulls) {
    vcl::TDataSet* ds = form.DataSource->DataSet();
    SQLQuery counting = form.DetailQuery;
    auto* sql = ds == form.XMLDataSet ? nullptr : dynamic_cast<vcl::TSqlDataSet*>(ds);
    // A SQL source selects just those rows; an XML source's rows are looked at one by one.
    std::vector<std::string> columns;
    for (const MasterRecord* m : nulls) columns.push_back(m->ForeignField);
    // The count stands in the place of the masters' conditions, and like
    // them it selects rows of the query's result: the rows its key column
    // holds NULL in, under the rule file's own parameters (already in the
    // query's text), whatever the query computes over its rows.
    for (const MasterRecord& m : form.MasterFieldList) {
        if (m.FilterIndex < 0) continue;
        const bool first = sql && &m == nulls.front();
        counting.setNullCondition(m.FilterIndex, first ? columns : std::vector<std::string>());
    }
    std::vector<vcl::TField*> fields;
    int64_t n = 0;
    ds->Close();
    if (sql) {
        const std::string text = sql->SQL()->Text();
        sql->SQL()->Clear();
        sql->SQL()->Add(counting.sqlWithFilters());
        counting.bindParams(form.BDEQuery->Params());
        counting.bindParams(form.ADOQuery->Parameters());
        counting.bindParams(form.OracleQuery);
        ds->SetFiltered(false);
        try {
            for (ds->Open(); !ds->Eof(); ds->Next()) ++n;
        } catch (...) {
            ds->Close();
            sql->SQL()->SetText(text);
            throw;
        }
        ds->Close();
        sql->SQL()->SetText(text);
        return n;
    }
    form.DetailFilterText = counting.filterCondition();
    ds->SetFiltered(true);
    ds->Open();
    for (const MasterRecord* m : nulls) fields.push_back(ds->FieldByName(m->ForeignField));
    for (; !ds->Eof(); ds->Next())
        if (std::any_of(fields.begin(), fields.end(), [](vcl::TField* f) { return f->IsNull(); })) ++n;
    ds->Close();
    return n;
}

// A value for the NULL key that none of the master's keys holds, as SQL, so
// that its rows get a cube of their own: the empty text, else "(none)",
// "(none 2)", ...; for numbers 0, else -1, -2, ...
std::string free_key_value(const MasterRecord& m) {
    const auto held = [&m](const auto& same) {
        for (const auto& [text, value] : m.Values)
            for (const vcl::Variant& v : value.RowValues)
                if (!v.IsNull() && same(text, v)) return true;
        return false;
    };
    if (m.TextKey)
        for (int i = 0;; ++i) {
            const std::string text = i == 0 ? "" : i == 1 ? "(none)" : "(none " + std::to_string(i) + ")";
            if (!held([&](const std::string& key, const vcl::Variant&) { return key == text; }))
                return "'" + text + "'";
        }
    for (int64_t i = 0;; --i)
        if (!held([&](const std::string&, const vcl::Variant& v) {
                return v.IsNumeric() && v.AsDouble() == static_cast<double>(i);
            }))
            return std::to_string(i);
}

// Whether two texts of SQL read alike to a database of `dialect`: the same
// tokens, names by the names they are to it (SQLite's CH is ch).
bool read_alike(const std::string& a, const std::string& b, vcl::TSqlDialect dialect) {
    const std::vector<vcl::TSqlToken> x = vcl::SqlTokens(a, dialect), y = vcl::SqlTokens(b, dialect);
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
        const auto name = [](const vcl::TSqlToken& t) {
            return t.Kind == vcl::TSqlTokenKind::Word || t.Kind == vcl::TSqlTokenKind::QuotedName;
        };
        const bool alike = name(x[i]) && name(y[i])
                               ? vcl::SqlNameKey(a, x[i], dialect) == vcl::SqlNameKey(b, y[i], dialect)
                               : a.compare(x[i].Begin, x[i].Size(), b, y[i].Begin, y[i].Size()) == 0;
        if (!alike) return false;
    }
    return true;
}

} // namespace

void LogRowsOfNullKeys(TFaceForm& form) {
    std::vector<const MasterRecord*> nulls;
    // A foreign field that is no column name failed every cube; it never
    // goes into the counting SQL.
    for (const MasterRecord& m : form.MasterFieldList)
        if (m.NullKey && m.FilterIndex >= 0 &&
            isValidColumnName(m.ForeignField, form.DetailQuery.getDialect()))
            nulls.push_back(&m);
    if (nulls.empty() || !form.DataSource->DataSet()) return;
    int64_t n = 0;
    try {
        n = rows_of_null_keys(form, nulls);
    } catch (vcl::Exception& e) {
        form.WriteLog("\tThe rows whose foreign field is NULL could not be counted: %s: %s", e.ClassName(),
                      form.LogText(e));
        return;
    }
    if (n == 0) return;
    std::string fields, masterSide, detailSide;
    bool sameNames = true, dates = false, masterArms = false;
    for (size_t i = 0; i < nulls.size(); ++i) {
        const MasterRecord& m = *nulls[i];
        const std::string joint = i == 0 ? "" : i + 1 == nulls.size() ? " and " : ", ";
        const std::string value = free_key_value(m);
        fields += (i == 0 ? "" : i + 1 == nulls.size() ? " or " : ", ") + m.ForeignField;
        // Each column as its database names it, under the name the program
        // reads it by.
        const std::string master = "COALESCE(" + m.KeyColumnText + ", " + value + ") AS " + m.KeyColumn;
        const std::string column =
            placement::ColumnOfResult(form.DetailQuery.getGivenSQL(), m.ForeignField,
                                      form.DetailQuery.getDialect(), &form.DetailQuery.getResultNames())
                .column;
        // a qualified foreign field names the result's column by its last part
        const std::vector<vcl::TSqlToken> parts =
            vcl::SqlTokens(m.ForeignField, form.DetailQuery.getDialect());
        const std::string name = parts.size() > 1
                                     ? m.ForeignField.substr(parts.back().Begin, parts.back().Size())
                                     : m.ForeignField;
        const std::string detail = "COALESCE(" + column + ", " + value + ") AS " + name;
        masterSide += joint + master;
        detailSide += joint + detail;
        const vcl::TSqlDialect dialect = form.DetailQuery.getDialect();
        sameNames =
            sameNames && (m.Dialect == dialect ? read_alike(master, detail, dialect) : master == detail);
        dates = dates || m.DateKey;
        masterArms = masterArms || m.CompoundQuery;
    }
    // A compound's first arm names the result's column, and every arm gives
    // rows of it.
    const std::string masters = nulls.size() == 1 ? "master query" : "master queries";
    const std::string masterPlace = (masterArms ? "every arm of the " : "the ") + masters;
    const std::string detailPlace =
        form.DetailQuery.compoundResult() ? "every arm of the detail query" : "the detail query";
    const bool arms = masterArms || detailPlace != "the detail query";
    std::string keep = " A value in the dataset file keeps them.";
    if (form.DataSource->DataSet() != form.XMLDataSet)
        keep = dates                ? ""
               : sameNames && !arms ? " " + detailSide + " in the master and the detail query keep" +
                                          (nulls.size() == 1 ? "s" : "") + " them."
               : sameNames ? " " + detailSide + " in " + masterPlace + " and in " + detailPlace + " keep" +
                                 (nulls.size() == 1 ? "s" : "") + " them."
                           : " " + masterSide + " in " + masterPlace + " and " + detailSide + " in " +
                                 detailPlace + " keep them.";
    form.WriteLog("\t%s went to no cube: %s %s is NULL, which the master query's NULL key does not select.%s",
                  n == 1 ? std::string("1 row") : std::to_string(n) + " rows", n == 1 ? "its" : "their",
                  fields, keep);
}
