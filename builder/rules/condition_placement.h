// Where the conditions of a query go in its SQL text: the place the shape of
// the statement (query_shape.h) gives each condition, by the rules
// SQLQuery::applyFilters states (sql_query.h). It writes no value into any
// text: a condition is placed as the texts it reads names in, each respelled
// as the place reads them; the caller builds the condition from them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/data/sql_lexer.h"

namespace placement {

struct Condition {
    // The texts of SQL in which the condition names columns: a whole
    // condition, or the column (and a raw value) it is built from.
    std::vector<std::string> reads;
    bool own = false; // the program's own, not a parameter's
};

struct Piece {
    std::string text; // of the query or a joint
    // The index of the condition that stands here; -1 for text of the
    // query or a joint.
    int condition = -1;
    // What joins two conditions (" AND "), or ends the last (" ").
    bool joint = false;
    // The condition's reads, each naming columns as its place reads them.
    std::vector<std::string> reads;
};

// A parameter that selects groups, or may: its index, and the names by
// which it does; `unknown` where the query reads a query nested too deep to
// tell (the names then are all it reads). With `after` (what reshapes the
// rows: "LIMIT", "GROUP BY", ...), a parameter that selects the rows a query
// passed on returns, not those it reads, as the names (as the parameter
// writes them) are not read alike there; with `detail` too, the rows the
// detail query returns. `unsure`: as the program cannot tell whether the
// names, in a query of the parameter's own, read the rows or that query's
// tables.
struct GroupSelection {
    int condition = 0;
    std::vector<std::string> names;
    bool unknown = false;
    std::string after;
    bool detail = false;
    bool unsure = false;
};

struct Placed {
    std::vector<Piece> pieces;
    std::vector<GroupSelection> groups;
};

// The columns of a table or view of the database, as the database names
// them, by the table's name as a query writes it ("s", "main.s"); nullopt
// where they cannot be learned.
using TableColumns = std::function<std::optional<std::vector<std::string>>(const std::string& table)>;

// Whether the database takes a statement of the program's, which returns no
// rows: true where it runs, false where it refuses it, nullopt where it
// cannot be asked.
using Asks = std::function<std::optional<bool>(const std::string& sql)>;

// What the database tells of the names a query reads, where known.
struct Database {
    // The names of the query's result columns as its database gives them:
    // the program's own conditions name those columns so.
    const std::vector<std::string>* resultNames = nullptr;
    // Asked where a query of a parameter's own, or the detail query, reads
    // a table whose columns decide whose a name is; unset or nullopt, the
    // program cannot tell from the text.
    TableColumns tableColumns;
    // Asked of each query of a parameter's own, which it binds as the
    // database does (PlaceConditions); unset, the text's binding holds.
    Asks asks;
};

// The SQL text with every condition placed, as pieces: the text is theirs
// joined, each condition's built from its reads; those on the result follow
// those of the WHERE of the query inside. Nothing is placed inside a
// comment, literal or quoted name: a text that ends inside one (a comment
// SQLite reads to the end) has the conditions before it.
Placed PlaceConditions(const std::string& sql, const std::vector<Condition>& conditions,
                       vcl::TSqlDialect dialect, const Database& database = {});

// `name`, one name of SQL (quoted or not), written as the database reads the
// one of `resultNames` (the result's columns as the database names them)
// that it names without regard to case, where the database reads it as
// none of them ("REGION" as region over a PostgreSQL table's region); else
// as it is. How the program's own conditions name such a column.
std::string ResultColumnText(const std::string& name, vcl::TSqlDialect dialect,
                             const std::vector<std::string>& resultNames);

// A column of a query's result as the query's own text reads it: `column`
// as its select list and its WHERE write the column (`o.REGION` for the
// item o.REGION over a join, `region` for PostgreSQL's `region AS
// "REGION"`), else as the database names it in the result; `name` as the
// database names it in the result (ResultColumnText). The program's own
// conditions and the advice of the log name a column of the result so.
struct ResultColumn {
    std::string column, name;
};
ResultColumn ColumnOfResult(const std::string& sql, const std::string& name, vcl::TSqlDialect dialect,
                            const std::vector<std::string>* resultNames);

// Whether the rows of the SQL text are those of a compound SELECT, as it
// stands, in parentheses, or through "SELECT * FROM (<query>) x" or a common
// table expression so selected.
bool CompoundResult(const std::string& sql, vcl::TSqlDialect dialect);

} // namespace placement
