// The query model of one detail or master query: its SQL text, the filter
// conditions added to it, and the parameters that macro expansion creates.
// It turns them into texts and never talks to a database itself.
//
// Values never change what SQL does. Macro expansion with parameters writes
// ":p_sqlquery_param_<n>" names into the text and keeps the values apart,
// typed, for bindParams; a value set into a filter with setFilterValue (a
// master value read from the data) is never written into any text: it goes
// to the macro of its filter as a value, and the macro raw refuses it.
// Macro output is never scanned for further macro calls.
//
// Generated names count on from the model's counter, which starts at 1 and is
// raised before each use, so the first name ends in 2; every call expanded
// with parameters uses up three numbers. Calls are expanded macro by macro in
// the registry's name order ("DateString", "date", "day", ...), each macro's
// calls from left to right.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "builder/rules/condition_placement.h"
#include "builder/rules/macros.h"
#include "builder/rules/param_parser.h"
#include "platform/data/db.h"
#include "platform/data/params.h"
#include "platform/variant/variant.h"

namespace vcl {
class TOracleDataSet;
}

class SQLQuery {
public:
    static const std::string paramPrefix; // ":p_sqlquery_param_"

    // Whose condition it is: a parameter of the rule file's, or the
    // program's own (a master value, a count of rows). Where each goes:
    // applyFilters.
    enum class Scope { Parameter, Result };

    struct Filter {
        // The condition as joinFilters shows it; without `macro` and `nulls`
        // the condition itself, SQL that may hold macro calls.
        std::string text;
        // A condition built from its parts, never read from a text: the
        // macro (as the registry spells it) applied to its arguments (column,
        // value, operator), each SQL taken whole; or the test that one of
        // the columns `nulls` is NULL.
        std::string macro;
        std::vector<std::string> args;
        std::vector<std::string> nulls;
        // The values set with setFilterValue(s); none while none was set.
        std::vector<vcl::Variant> values;
        Scope scope = Scope::Parameter;
    };

    struct Param {
        vcl::TFieldType dataType = vcl::ftDateTime;
        vcl::TParamType paramType = vcl::ptInput;
        // The value as the log shows it.
        std::string text;
        // The value to bind; Empty when `text` read by dataType is the value.
        vcl::Variant value;
    };

    using ParamMap = std::map<std::string, Param>;

    SQLQuery();
    explicit SQLQuery(const char* sql);

    // How the query's database reads SQL text: its macro calls, where
    // conditions go and which markers checkPlaceholders finds. Default until
    // set.
    void setDialect(vcl::TSqlDialect value) noexcept { dialect = value; }
    vcl::TSqlDialect getDialect() const noexcept { return dialect; }

    // A condition as a text, kept whole however it reads: SQL whose macro
    // calls are expanded with the text it is put into, and whose names are
    // all those of the text.
    void addFilter(const std::string& condition, Scope scope = Scope::Parameter);
    // A condition of its parts: the macro `macro` (any case; std::invalid_
    // argument for one not registered) over `args` (column, value,
    // operator), each written as it is.
    void addFilter(const std::string& macro, std::vector<std::string> args, Scope scope);
    // The pending conditions joined with " AND ", each followed by a blank:
    // "A = 1 AND B = 2 "; empty without conditions.
    std::string joinFilters() const;
    // The SQL text with `condition` (read as a whole text) put where
    // applyFilters puts a parameter's condition.
    std::string InjectCondition(const std::string& condition) const;

    // Finds the first call of the macro `name` (any case) in `text`, read as
    // FindMacroCall reads it (macros.h): appends its arguments to `args` and
    // sets range to the position of '{' and the position after ')'. False,
    // with args and range untouched, when there is none.
    static bool ExpandMacros(const std::string& text, const std::string& name, std::vector<std::string>& args,
                             int range[2], vcl::TSqlDialect dialect = vcl::TSqlDialect::Default);
    // The text with every macro call replaced. With makeParams every call
    // gets three generated names and the values it hands over are entered
    // into `params` (a name already there keeps its entry).
    std::string expandText(const std::string& text, ParamMap& params, bool makeParams);

    // Puts the pending conditions into the SQL text and expands its macros
    // with parameters; the conditions are cleared once that succeeded.
    //
    // Where a condition goes (placement::PlaceConditions, read as the
    // dialect's database reads the text). A parameter of the rule file
    // selects rows where the rule file's conditions go: in the WHERE of the
    // query, before GROUP BY, HAVING, ORDER BY, LIMIT, OFFSET, FETCH, WINDOW
    // and FOR, and before the ';' that ends it, an existing condition put in
    // parentheses ("... WHERE (b = 1 ) AND c"); into the query inside the
    // parentheses of a query so written; and into the query whose rows the
    // statement passes on as they are ("SELECT * FROM g", g a common table
    // expression or a sub-query, or its columns by name) where that query
    // would take it, were it the detail query, and its WHERE reads every
    // name the condition reads (its column, its value, a qualifier or a
    // sub-query in them) as the statement reads it: not the passed-on
    // query's own name or alias, not a common table expression it does not
    // see, not a name a star over a join may give from either table, not a
    // name the database reads as another (PostgreSQL's "REGION" over region
    // AS "REGION"). Elsewhere the statement's WHERE selects the query's
    // rows, and where that query reshapes its rows (LIMIT, a window, GROUP
    // BY, ...) so that this selects other rows, groupSelections names the
    // condition with `after`.
    //
    // What a WHERE reads by a name of the result is what the select list's
    // item of that name is (placement::Statement::where): a column, written
    // as the list writes it over several tables (o.CHANNEL); an aggregate of
    // its own column, written as the aggregate writes it (o.QTY for SUM(o.QTY)
    // AS QTY); or nothing of the rows (an aggregate of no column of its name
    // or of several, an expression, another column), where the parameter
    // goes on the result: the groups of an aggregate's, named in
    // groupSelections. A name of a sub-query of the condition is read so
    // where none of that sub-query's tables holds it (setTableColumns); where
    // the program cannot tell, the condition goes on the result.
    //
    // It goes on the result also where the WHERE cannot give the rows it
    // selects: every arm of a compound (UNION, INTERSECT, EXCEPT, also as
    // the main statement after a WITH).
    //
    // A condition of the program's own selects rows of the result as filter
    // mode does: it goes on the result also where a WHERE would change the
    // result's rows otherwise (a window function, LIMIT, OFFSET, FETCH, TOP,
    // DISTINCT ON, an aggregate over all rows, a query in parentheses, a
    // name given to an aggregate, a name GROUP BY does not group by), and
    // where the WHERE could not name its column (a star over several tables,
    // for a name the select list does not give).
    //
    // On the result the text becomes "SELECT * FROM (<query>) detail_rows
    // WHERE c", the WITH in front and a ';' with what follows it after; an
    // ORDER BY or LIMIT stays inside; those conditions follow those of the
    // WHERE of the query inside. The names a condition reads are those of
    // its macro's column, and raw's value, for one of its parts, or of its
    // whole text; a name with a '.' beside it reads a table's column. A
    // condition on the result names a column as the select list spells it
    // where that is quoted ("REGION" for region AS "REGION"). A name of the
    // program's own conditions names the result's column of its name in any
    // case, as the program's field lookup does; where the select list names
    // none, the column as the database gives it (setResultNames). Any other
    // query keeps its text.
    void applyFilters();
    // The pending conditions joined and expanded without parameters (values
    // as literals).
    std::string filterText();
    // The pending conditions joined and expanded with parameters whose typed
    // values come along: what the record filter evaluates for XML sources.
    FilterCondition filterCondition();
    // The SQL text with the pending conditions put in as applyFilters puts
    // them, expanded with parameters; the text and the conditions stay as
    // they are.
    std::string sqlWithFilters();
    // Sets the value of pending condition `index`, one of its parts (a macro
    // with at least three arguments): the value takes the place of its
    // second argument at expansion (Empty stands for Null), and arguments
    // past the third are dropped. std::out_of_range for a bad index;
    // std::invalid_argument for a condition not of its parts (a text, a
    // NULL test), whatever its text holds; RetCode 500 and vcl::Exception
    // for a macro with fewer arguments.
    void setFilterValue(int index, const std::string& value);
    void setFilterValue(int index, const vcl::Variant& value);
    void setFilterValue(int index, const char* value) { setFilterValue(index, std::string(value)); }
    // The same with several values, at least one: the call is expanded once
    // per value, and with more than one the expansions are joined by " OR "
    // in parentheses, "((F = :p_2) OR (F = :p_5))", so a row meets the
    // condition when it meets it for any value (a master key the query
    // returned in several spellings).
    void setFilterValues(int index, const std::vector<vcl::Variant>& values);
    // Replaces pending condition `index` by `text`, a condition without a
    // macro call of `scope`, or none at all when it is empty (the others
    // stay).
    // std::out_of_range for a bad index.
    void setFilterCondition(int index, const std::string& text, Scope scope);
    // Replaces pending condition `index` by the program's own test that one
    // of the columns is NULL, "(a IS NULL OR b IS NULL)", or by none at all
    // without columns. std::out_of_range for a bad index.
    void setNullCondition(int index, const std::vector<std::string>& columns);

    std::string getSQL() const { return sqlText; }
    // The SQL text as it was given, before macros and conditions: the
    // query as its writer reads it.
    const std::string& getGivenSQL() const noexcept { return givenText; }
    // Whether the rows of the SQL text are those of a compound SELECT, as it
    // stands, in parentheses, or through "SELECT * FROM (<query>) x" or a
    // common table expression so selected.
    bool compoundResult() const;
    // Every ":name" marker of the SQL text, found as the datasets find them
    // (vcl::ParseSqlParams in the dialect), must be one of the model's
    // parameters (names in any case, as datasets look them up): a dataset
    // would run any other as NULL. The first that is not sets RetCode 300 and raises TFException
    // "Placeholder ":<name>" in tag "SQL" of "<where>" is not bound by any
    // parameter, master field or macro".
    void checkPlaceholders(const std::string& where) const;
    // The SQL text must not end inside a quote, nor inside a comment where
    // the dialect's database refuses that (PostgreSQL; SQLite reads such a
    // comment to the end): else RetCode 300 and TFException "The SQL in tag
    // "SQL" of "<where>" ends inside <what> (sql_lexer.h: SqlUnclosedText),
    // which is never closed[: PostgreSQL refuses a comment that is never
    // closed]".
    void checkClosed(const std::string& where) const;
    // "param list:" then "\n\t@<name without ':'> = <text>" per parameter;
    // empty without parameters.
    std::string paramListText() const;
    // The same as lines: "param list:", then "\t@<name> = <text>" each.
    std::vector<std::string> paramList() const;

    // Bind every parameter under its name without ':'. A missing parameter
    // is created with the parameter's type and direction; dates go as
    // timestamps, other values as their types. The Oracle dataset loses its
    // variables first and gets one per parameter, typed by oracleTypes (a
    // field type without an entry is entered with 0).
    void bindParams(vcl::TParams* params) const;
    void bindParams(vcl::TParameters* parameters) const;
    void bindParams(vcl::TOracleDataSet* dataset);

    const std::vector<Filter>& getFilters() const noexcept { return filters; }
    // The parameters' conditions that the text produced last (by
    // applyFilters or sqlWithFilters) lets select groups, not rows: each as
    // its condition reads without parameters ("(QTY >= 4)"), and the names
    // by which it does.
    struct GroupSelection {
        std::string condition;
        std::vector<std::string> names;
        // It may: the query reads queries nested deeper than the program
        // reads, and `names` are those it reads.
        bool unknown = false;
        // Not empty: the condition selects the rows an inner query the
        // detail query passes on returns after this ("LIMIT", "GROUP BY",
        // ...), as that query does not read `names` (as the condition
        // writes them) as the detail query does; with `detail`, the rows of
        // the detail query itself. `unsure`: as the program cannot tell
        // whether `names`, in a query of the condition's own, read the rows
        // or that query's tables.
        std::string after;
        bool detail = false;
        bool unsure = false;
    };
    const std::vector<GroupSelection>& groupSelections() const noexcept { return selections; }
    // The parameters of the text produced last with parameters (the SQL text
    // after applyFilters, or the last sqlWithFilters).
    const ParamMap& getParams() const noexcept { return params; }
    // The names of the result's columns as the database gives them, as a
    // run of the SQL text found them: the program's own conditions name a
    // column that the select list does not spell by them (a star over a
    // PostgreSQL table whose column is "REGION" or region). Unknown (empty)
    // until set: such a name is then written as the condition writes it.
    void setResultNames(std::vector<std::string> names) { resultNames = std::move(names); }
    const std::vector<std::string>& getResultNames() const noexcept { return resultNames; }
    // How the columns of a table are learned from the database, for a name
    // that a sub-query of a parameter may read of its own tables or of the
    // rows the parameter selects (placement::Database); unset, such a
    // parameter selects rows of the result.
    void setTableColumns(placement::TableColumns columns) { tableColumns = std::move(columns); }
    // How the database is asked whether it takes a statement of no rows, for
    // the names of a parameter's own queries (placement::Database); unset,
    // they are bound as the text tells.
    void setAsks(placement::Asks asks) { this->asks = std::move(asks); }
    int getParamCounter() const noexcept { return paramCounter; }
    const std::map<vcl::TFieldType, int>& getOracleTypes() const noexcept { return oracleTypes; }

private:
    struct Segment;
    void fillOracleTypes();
    std::vector<const Filter*> pendingFilters() const;
    std::vector<Segment> filterSegments(const std::vector<const Filter*>& chosen) const;
    // The texts in which condition `f` names columns.
    static std::vector<std::string> readsOf(const Filter& f);
    // The segment of condition `f` built from `reads`, its reads as placed.
    Segment conditionSegment(const Filter& f, const std::vector<std::string>& reads) const;
    std::string expandSegments(std::vector<Segment> segments, ParamMap& target, bool makeParams);
    std::string expandWithFilters(const std::string& base, ParamMap& target);
    void keepParamsOf(const std::string& text);

    int paramCounter = 1;
    vcl::TSqlDialect dialect = vcl::TSqlDialect::Default;
    std::string sqlText, givenText;
    std::vector<Filter> filters;
    ParamMap params;
    std::vector<GroupSelection> selections;
    std::vector<std::string> resultNames;
    placement::TableColumns tableColumns;
    placement::Asks asks;
    std::map<vcl::TFieldType, int> oracleTypes;
};
