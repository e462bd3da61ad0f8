// Where the conditions of a query go in its SQL text: the shape of the
// statement (its WITH, its arms, its select list and clauses, the queries it
// reads) as its database reads the text (sql_lexer.h), and the place that
// shape gives each condition, by the rules SQLQuery::applyFilters states
// (sql_query.h). It writes no value into any text: a condition is placed as
// the texts it reads names in, each respelled as the place reads them; the
// caller builds the condition from them.
#pragma once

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
// tell (the names then are all it reads).
struct GroupSelection {
    int condition = 0;
    std::vector<std::string> names;
    bool unknown = false;
};

struct Placed {
    std::vector<Piece> pieces;
    std::vector<GroupSelection> groups;
};

// The SQL text with every condition placed, as pieces: the text is theirs
// joined, each condition's built from its reads; those on the result follow
// those of the WHERE of the query inside. Nothing is placed inside a
// comment, literal or quoted name: a text that ends inside one (a comment
// SQLite reads to the end) has the conditions before it.
Placed PlaceConditions(const std::string& sql, const std::vector<Condition>& conditions,
                       vcl::TSqlDialect dialect);

// Whether the rows of the SQL text are those of a compound SELECT, as it
// stands, in parentheses, or through "SELECT * FROM (<query>) x" or a common
// table expression so selected.
bool CompoundResult(const std::string& sql, vcl::TSqlDialect dialect);

} // namespace placement
