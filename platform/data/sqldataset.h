// The common base of the SQL query components: SQL lines, ":name"
// parameters, and a forward-only cursor over the ODBC back end.
//
// Opening runs the text with its markers bound to the values the component
// supplies (ResolveParams), builds the field definitions from the result's
// columns (odbc.h maps the types) and reads rows forward as they are asked
// for. The cursor is unidirectional: First after moving runs the query
// again, and going back raises EDatabaseError. Filter and OnFilterRecord are
// evaluated on each fetched row; no filter ever reaches the database.
// Back-end errors reach the caller through RaiseSqlError, which each
// component maps to its own exception class.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/classes/strings.h"
#include "platform/data/dataset.h"
#include "platform/data/odbc.h"

namespace vcl {

// The back-end value of a parameter of the given type: Empty and Null give
// NULL; texts, numbers, booleans (1/0) and dates (timestamps) by the type,
// or by the value's own type when the type is unknown. A value that the
// type cannot take raises the variant conversion error.
TSqlParam SqlParamOf(TFieldType type, const Variant& value);

class TSqlDataSet : public TDataSet {
    VCL_CLASS(TSqlDataSet, TDataSet)
public:
    explicit TSqlDataSet(TComponent* owner);
    ~TSqlDataSet() override;

    TStrings* SQL() const noexcept;
    void SetSQL(TStrings* value);
    // Runs the text as a statement without rows.
    void ExecSQL();
    // Rows changed by the last ExecSQL (-1 when unknown).
    int RowsAffected() const noexcept { return rows_affected_; }

    // How the database reads the SQL text, as far as the component can tell
    // without connecting (its markers are found that way).
    virtual TSqlDialect SqlDialect() const { return TSqlDialect::Default; }

    bool GetFieldData(TField* field, void* buffer) override;
    using TDataSet::GetFieldData;
    bool GetBlobData(TField* field, std::string& value) override;
    bool GetBlobView(TField* field, std::string_view& value, std::string& scratch) override;
    // The text that a database keeping dates and times as texts (SQLite)
    // holds for the current record's value of a field (TSqlStatement::
    // GetStoredText); false when it holds none.
    bool GetStoredText(TField* field, std::string& value);
    // The number that SQLite holds in place of a text for the current
    // record's value of a date or time field (TSqlStatement::
    // GetStoredNumber), as an integer or a double; false when it holds none.
    bool GetStoredNumber(TField* field, Variant& value);
    // The back end's description of the result column a field reads while
    // the dataset is open (where a SQLite column comes from, its declared
    // type); null otherwise.
    const TSqlColumn* SqlColumn(const TField* field) const;
    // The SQLite file the open dataset reads ("" for another database, and
    // while it is closed).
    std::string SqliteFile() const;

protected:
    // A connected back end (the component connects first; its own errors
    // already mapped).
    virtual TSqlConnection* GetSqlConnection() = 0;
    // The values for the markers, name by name in order of appearance.
    virtual std::vector<TSqlParam> ResolveParams(const std::vector<std::string>& names) = 0;
    // Raises the component's exception for a back-end error.
    [[noreturn]] virtual void RaiseSqlError(const ESqlError& error) = 0;
    // The text of the SQL lines changed.
    virtual void SQLChanged() {}
    virtual bool EnableBCDColumns() const { return false; }
    virtual int CommandTimeoutSeconds() const { return 0; }

    TGetResult GetRecord(TRecordBuffer buffer, TGetMode getMode, bool doCheck) override;
    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() override { return cursor_open_; }
    void InternalInitFieldDefs() override;
    void InternalLast() override;
    bool GetCanModify() override { return false; }

    // Runs `f`, turning back-end errors into the component's exceptions.
    template <class F> auto Guarded(F&& f) -> decltype(f()) {
        try {
            return f();
        } catch (const ESqlError& e) {
            RaiseSqlError(e);
            throw; // not reached: RaiseSqlError raises
        }
    }

private:
    void execute(bool wantRows);
    void sql_changed();

    TStringList* sql_;
    std::unique_ptr<TSqlStatement> stmt_;
    bool cursor_open_ = false;
    bool has_row_ = false;
    int rows_affected_ = -1;
};

} // namespace vcl
