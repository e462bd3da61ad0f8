// Where the conditions of a query go in its SQL text: the shape of the
// statement (its WITH, its arms, its select list and clauses, the queries it
// reads) as its database reads the text (sql_lexer.h), and the place that
// shape gives each condition. It writes no value into any text: a condition
// is placed as the text it is given, its names respelled.
//
// A parameter of the rule file (own = false) selects rows where the rule
// file's conditions go: in the WHERE of the query, before GROUP BY, HAVING,
// ORDER BY, LIMIT, OFFSET, FETCH, WINDOW and FOR, and before the ';' that
// ends it, an existing condition put in parentheses ("... WHERE (b = 1 ) AND
// c"); into the query inside the parentheses of a query so written; into
// the inner query whose rows the statement passes on as they are ("SELECT *
// FROM g", g a common table expression or a sub-query, or its columns by
// name) when it names what that query's grouping computes, so that it
// selects the rows grouped, as on the ungrouped query. It goes on the result
// instead where the WHERE cannot give the rows it selects: every arm of a
// compound (UNION, INTERSECT, EXCEPT, also as the main statement after a
// WITH), a name the select list gives to an expression that is no aggregate
// or to another column ("COALESCE(r, '') AS r"), and a name given to an
// aggregate that the query reads as no column of its tables ("COUNT(*) AS
// n"). Where a parameter so placed selects what a grouping computes (a
// group, not its rows) the placement says so.
//
// A condition of the program's own (own = true: a master value, a count)
// selects rows of the query's result as filter mode does: it goes on the
// result also where a WHERE would change the result's rows otherwise (a
// window function, LIMIT, OFFSET, FETCH, TOP, DISTINCT ON, an aggregate over
// all rows, a query in parentheses, a name given to an aggregate, a name
// GROUP BY does not group by), and where the WHERE could not name its column
// (a star over several tables, for a name the select list does not give).
//
// On the result, the text becomes "SELECT * FROM (<query>) detail_rows WHERE
// c", the WITH in front and a ';' with what follows it after; an ORDER BY or
// LIMIT stays inside. The names a condition reads are those of its macro
// call's column, and {raw}'s value, or of its whole text; a name with a '.'
// beside it reads a table's column and is never respelled. A condition on
// the result names a column as the select list spells it where that is
// quoted ("REGION" for region AS "REGION"); one of the program's own in the
// WHERE names a column as the select list writes it where that is qualified
// or quoted (o.REGION). A quoted name of a condition is read as its unquoted
// twin is, and written as the select list writes that column wherever the
// list does. Any other query keeps its text.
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
