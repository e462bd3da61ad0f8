/*
 * Turns SQL lines into a running statement and serves its rows to TDataSet. Both opening and
 * ExecSQL go through execute, which resolves the parameters and leaves the executed statement in
 * stmt_. From there InternalInitFieldDefs reads the columns, GetRecord fetches the next row, and
 * the field getters read straight from the statement, since no row is copied into a record buffer.
 * has_row_ tells those getters whether the statement stands on a row. Closing drops the statement,
 * and a change to the SQL lines closes an open dataset.
 */
#include "platform/data/sqldataset.h"

#include "platform/classes/strings.h"
#include "platform/data/dbconsts.h"
#include "platform/data/params.h"
#include "platform/sysutils/strutils.h"

namespace vcl {

TSqlParam SqlParamOf(TFieldType type, const Variant& value) {
    // Tested before the type, so a null value skips the conversions below whatever type the
    // parameter declares.
    if (value.IsNull() || value.IsEmpty()) return TSqlParam::Null();
    // An undeclared type is first replaced by a field type chosen from the value, and the code
    // below then converts as if it had been declared. A boolean true becomes ftBoolean and is sent
    // as the integer 1; a currency value becomes ftFloat and is sent as a double.
    if (type == ftUnknown) {
        switch (value.VarType()) {
        case varSmallint:
        case varInteger:
        case varShortInt:
        case varByte:
        case varWord:
        case varLongWord:
        case varInt64:
            type = ftLargeint;
            break;
        case varSingle:
        case varDouble:
        case varCurrency:
            type = ftFloat;
            break;
        case varDate:
            type = ftDateTime;
            break;
        case varBoolean:
            type = ftBoolean;
            break;
        default:
            type = ftString;
            break;
        }
    }
    if (IsIntegerFieldType(type)) return TSqlParam::FromInteger(value.AsInt64());
    switch (type) {
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
        return TSqlParam::FromFloat(value.AsDouble());
    case ftBoolean:
        return TSqlParam::FromInteger(value.AsBoolean() ? 1 : 0);
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
        return TSqlParam::FromTimestamp(value.AsDate());
    default:
        return TSqlParam::FromText(value.AsString());
    }
}

TSqlDataSet::TSqlDataSet(TComponent* owner) : TDataSet(owner), sql_(Create<TStringList>()) {
    SetUniDirectional(true);
    // Edits made directly through the pointer that SQL() returns arrive here too, not just those
    // made through SetSQL.
    sql_->OnChange = [this](TObject*) { sql_changed(); };
}

TSqlDataSet::~TSqlDataSet() {
    // Unhooked first, so that freeing the list cannot call back into a dataset that is being
    // destroyed.
    sql_->OnChange = nullptr;
    vcl::Free(sql_);
}

TStrings* TSqlDataSet::SQL() const noexcept {
    return sql_;
}

void TSqlDataSet::SetSQL(TStrings* value) {
    // Assigns into the existing list instead of replacing it, which keeps the OnChange hook and
    // pointers already obtained from SQL() valid.
    sql_->Assign(value);
}

void TSqlDataSet::sql_changed() {
    // Closes first, so that the component's SQLChanged runs with the old cursor gone.
    if (Active()) Close();
    SQLChanged();
}

void TSqlDataSet::execute(bool wantRows) {
    const std::string text = sql_->Text();
    if (Trim(text).empty()) DatabaseError(msg::SNoSQLStatement, this);
    TSqlConnection* conn = GetSqlConnection();
    // Where the database would refuse the text, it is refused as the text
    // stands: the reader of a text it gets may read no further.
    TSqlToken open;
    if (SqlUnclosedEnd(text, conn->Dialect(), open) && SqlRefusesUnclosed(conn->Dialect(), open))
        DatabaseError("The SQL text ends inside " + SqlUnclosedText(text, open) + ", which is never closed",
                      this);
    std::vector<std::string> names;
    // Fills names with the markers found, so it has to run before ResolveParams. The values are
    // passed to Execute in the order of those names.
    const std::string sql = SqlDriverText(text, names, conn->Reader());
    std::vector<TSqlParam> values = ResolveParams(names);
    // Releases the previous statement before the connection is asked for a new one.
    stmt_.reset();
    Guarded([&] {
        stmt_ = conn->CreateStatement(EnableBCDColumns(), CommandTimeoutSeconds());
        stmt_->Execute(sql, values);
    });
    // The check follows Execute, so an UPDATE opened as if it were a query has already run when
    // this error is raised.
    if (wantRows && !stmt_->HasResultSet()) {
        stmt_.reset();
        DatabaseError(msg::SNoResultSet, this);
    }
}

void TSqlDataSet::ExecSQL() {
    // execute replaces stmt_, which an open cursor would still be reading from.
    CheckInactive();
    execute(false);
    // Read before the reset, because the count comes from the statement.
    rows_affected_ = static_cast<int>(stmt_->RowsAffected());
    stmt_.reset();
}

void TSqlDataSet::InternalInitFieldDefs() {
    // InternalOpen has executed the text already; this test keeps the query from running twice.
    if (!stmt_) execute(true);
    FieldDefs()->BeginUpdate();
    try {
        FieldDefs()->Clear();
        int index = 0;
        for (const TSqlColumn& col : stmt_->Columns()) {
            ++index;
            // An unnamed third column becomes COLUMN3. Repeated names get a numbered suffix: three
            // columns called ID end up as ID, ID_1 and ID_2.
            std::string name = col.Name.empty() ? "COLUMN" + IntToStr(index) : col.Name;
            if (FieldDefs()->IndexOf(name) >= 0) {
                std::string base = name;
                for (int k = 1; FieldDefs()->IndexOf(name) >= 0; ++k) name = base + "_" + IntToStr(k);
            }
            int size = 0;
            switch (col.FieldType) {
            case ftString:
            case ftGuid:
            case ftBCD:
            case ftMemo:
                size = col.FieldSize;
                break;
            default:
                break;
            }
            TFieldDef* def = FieldDefs()->Add(name, col.FieldType, size, false);
            // Numbered from 1 by position in the result, so a renamed column is still found. The
            // getters subtract 1 to index the statement's columns.
            def->SetFieldNo(index);
            if (col.FieldType == ftBCD) def->SetPrecision(static_cast<int>(col.ColumnSize));
        }
    } catch (...) {
        // Balances BeginUpdate on the failing path before the exception goes on.
        FieldDefs()->EndUpdate();
        throw;
    }
    FieldDefs()->EndUpdate();
}

void TSqlDataSet::InternalOpen() {
    execute(true);
    InternalInitFieldDefs();
    FieldDefs()->SetUpdated(true);
    if (DefaultFields()) CreateFields();
    BindFields(true);
    const std::vector<TSqlColumn>& columns = stmt_->Columns();
    for (TField* field : *Fields()) {
        const size_t column = static_cast<size_t>(field->FieldNo() - 1);
        // A field number of 0 gives -1, which as size_t is a huge value, so this single test also
        // skips fields without a column.
        if (column >= columns.size()) continue;
        if (auto* memo = dynamic_cast<TMemoField*>(field)) memo->SetLongText(columns[column].LongText);
        field->SetNullOnly(columns[column].NullOnly);
    }
    // Set last: if a step above raises, IsCursorOpen still reports false.
    cursor_open_ = true;
    has_row_ = false;
}

void TSqlDataSet::InternalClose() {
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    stmt_.reset();
    cursor_open_ = false;
    has_row_ = false;
}

void TSqlDataSet::InternalLast() {
    CheckBiDirectional();
}

// The buffer goes unused, as the row stays in the statement. One gmNext call may fetch several
// rows: if the filter accepts just the third, it fetches three times and returns grOK.
TGetResult TSqlDataSet::GetRecord(TRecordBuffer, TGetMode getMode, bool doCheck) {
    switch (getMode) {
    case gmNext:
        for (;;) {
            // Set before RecordFilter runs, because a filter that reads field values needs
            // has_row_ to be true.
            has_row_ = stmt_ && Guarded([&] { return stmt_->Fetch(); });
            if (!has_row_) return grEOF;
            if (RecordFilter()) return grOK;
        }
    case gmCurrent:
        if (has_row_) return grOK;
        if (doCheck) DatabaseError("No current record", this);
        return grError;
    case gmPrior:
        break;
    }
    return grBOF;
}

bool TSqlDataSet::GetFieldData(TField* field, void* buffer) {
    const int column = field->FieldNo() - 1;
    if (!has_row_ || !stmt_ || column < 0 || column >= static_cast<int>(stmt_->Columns().size()))
        return false;
    // Blob contents go through GetBlobData or GetBlobView, so a request with a buffer is refused;
    // without one, GetNative's yes or no is the answer.
    if (field->IsBlob()) return buffer ? false : stmt_->GetNative(column, nullptr, 0);
    return Guarded([&] { return stmt_->GetNative(column, buffer, field->DataSize()); });
}

bool TSqlDataSet::GetBlobData(TField* field, std::string& value) {
    std::string_view view;
    if (!GetBlobView(field, view, value)) return false;
    // value also serves as the scratch space, so the text may already be in it; otherwise it is
    // copied out of the view.
    if (view.data() != value.data()) value.assign(view);
    return true;
}

bool TSqlDataSet::GetStoredText(TField* field, std::string& value) {
    const int column = field->FieldNo() - 1;
    std::string_view view;
    if (!has_row_ || !stmt_ || column < 0 || column >= static_cast<int>(stmt_->Columns().size()) ||
        !stmt_->GetStoredText(column, view))
        return false;
    value.assign(view);
    return true;
}

bool TSqlDataSet::GetStoredNumber(TField* field, Variant& value) {
    const int column = field->FieldNo() - 1;
    TSqlParam number;
    if (!has_row_ || !stmt_ || column < 0 || column >= static_cast<int>(stmt_->Columns().size()) ||
        !stmt_->GetStoredNumber(column, number))
        return false;
    value = number.Type == TSqlParamType::Integer ? Variant(number.Integer) : Variant(number.Float);
    return true;
}

// Needs a statement but no current row. The pointer leads into the statement's own column list, so
// it must not be kept past a close or the next execute.
const TSqlColumn* TSqlDataSet::SqlColumn(const TField* field) const {
    const int column = field->FieldNo() - 1;
    if (!stmt_ || column < 0 || column >= static_cast<int>(stmt_->Columns().size())) return nullptr;
    return &stmt_->Columns()[static_cast<size_t>(column)];
}

std::string TSqlDataSet::SqliteFile() const {
    return stmt_ && stmt_->Connection() ? stmt_->Connection()->SqliteFile() : std::string();
}

// The view may point into scratch, so scratch has to stay alive and unchanged while the view is in
// use.
bool TSqlDataSet::GetBlobView(TField* field, std::string_view& value, std::string& scratch) {
    const int column = field->FieldNo() - 1;
    if (!has_row_ || !stmt_ || column < 0 || column >= static_cast<int>(stmt_->Columns().size()))
        return false;
    return stmt_->GetTextView(column, value, scratch);
}

} // namespace vcl
