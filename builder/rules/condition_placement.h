// Where the conditions of a query go in its SQL text: the shape of the
// statement (its WITH, its arms, its select list and clauses, the queries it
// reads) as its database reads the text (sql_lexer.h), and the place that
// shape gives each condition, by the rules SQLQuery::applyFilters states
// (sql_query.h). It writes no value into any text: a condition is placed as
// the text it is given, its names respelled.
#pragma once

#include <string>
#include <vector>

#include "platform/data/sql_lexer.h"

namespace placement {

struct Condition {
    std::string text; // SQL that may hold one macro call
    bool own = false; // the program's own, not a parameter's
};

struct Piece {
    std::string text;
    // The index of the condition whose text (respelled) this is; -1 for
    // text of the query or a joint.
    int condition = -1;
    // What joins two conditions (" AND "), or ends the last (" ").
    bool joint = false;
};

// A parameter that selects groups: its index, and the names by which it
// does.
struct GroupSelection {
    int condition = 0;
    std::vector<std::string> names;
};

struct Placed {
    std::vector<Piece> pieces;
    std::vector<GroupSelection> groups;
};

// The SQL text with every condition placed, as pieces whose texts joined
// are the text; those on the result follow those of the WHERE of the query
// inside.
Placed PlaceConditions(const std::string& sql, const std::vector<Condition>& conditions,
                       vcl::TSqlDialect dialect);

// Whether the rows of the SQL text are those of a compound SELECT, as it
// stands, in parentheses, or through "SELECT * FROM (<query>) x" or a common
// table expression so selected.
bool CompoundResult(const std::string& sql, vcl::TSqlDialect dialect);

} // namespace placement
