// The scopes of the queries a text of SQL holds of its own (a condition's
// sub-queries), built once, and the binding of each name in them as its
// database binds it: one namespace per query level, the relations of its
// FROM and the names its select list gives, each level looked up from the
// innermost outward, and past the outermost the rows the text selects.
//
// What a level sees of the one around it follows each database:
// - a query in a FROM (a derived table) and the body of a common table
//   expression see none of that FROM's relations, a LATERAL one those before
//   it, but every level outside the query whose FROM it is;
// - a compound's ORDER BY reads the compound's result columns, never a
//   relation; PostgreSQL's LIMIT and OFFSET read only levels outside their
//   query, SQLite's no column at all;
// - ORDER BY reads a select list's name before its relations' columns where
//   the term is that name alone; PostgreSQL reads a GROUP BY term so after its
//   relations', and nowhere else; SQLite reads the select list's names after
//   the relations' in WHERE, GROUP BY, HAVING, ORDER BY and ON, from queries
//   inside those too, and binds nothing past the level of a GROUP BY, ORDER
//   BY, LIMIT or OFFSET.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "builder/rules/query_shape.h"

namespace placement {

// Whose a name of a query of the text's own is: a relation, column list or
// select list of such a query; the rows the text selects; or which the text
// does not tell (a relation whose columns it cannot name).
enum class Whose { Own, Rows, Unknown };

class Scopes {
public:
    // Whether a relation holds a column of the key; nullopt where the text
    // does not tell.
    using Holds = std::function<std::optional<bool>(const Relation& r, const std::string& key)>;

    // The queries of the text `reader` reads (an expression: a condition),
    // each level of each, read once. `holds` must outlive the scopes.
    Scopes(Reader& reader, Holds holds);

    // Whose column the name at token k reads, where it stands bare: the
    // innermost level around it with a relation, list or select-list name
    // that gives it.
    Whose column(size_t k) const;
    // Whose relation the qualifier `key` names, written at token k: the
    // innermost level around it whose FROM reads a relation so named. A
    // qualifier that the program writes at k binds so too.
    Whose qualifier(size_t k, const std::string& key) const;
    // The relation of a FROM of a query of the text's own whose name token k
    // is (a part of), if any.
    const Relation* relationAt(size_t k) const;

    // The queries at the text's own level: the tokens of their '(' and ')'.
    struct Query {
        size_t open, close;
    };
    const std::vector<Query>& queries() const { return queries_; }
    // The query at the text's own level that token k stands in, if any.
    const Query* queryOf(size_t k) const;
    // Whether the name at token k stands in a compound's ORDER BY or a GROUP
    // BY, where a value standing in for it would change what the query is.
    bool shapes(size_t k) const;

private:
    // Where in its query a token stands, as the database binds names there.
    enum class Part { With, Items, From, Where, GroupBy, Having, OrderBy, Rows, Other };
    // What of the level around it a level sees.
    enum class Sight { All, None, Before };
    struct Level {
        enum Kind { Select, Tail, Opaque } kind = Opaque;
        // Select: the query; Tail: the statement whose result columns a
        // compound's or a parenthesised query's ORDER BY reads.
        const Statement* st = nullptr;
        int parent = -1;         // the level a name not bound here is looked up in next
        Part part = Part::Other; // where in the parent it stands
        Sight sight = Sight::All;
        size_t before = 0; // of Before: the parent's relations before this one see it
        int depth = 0;     // the parentheses around its clauses' words
    };
    struct Link {
        int parent;
        Part part;
        Sight sight;
        size_t before;
    };
    // Where a name is looked up: a level, the part it stands in there, and
    // what of that level it sees.
    struct At {
        int level;
        Part part;
        Sight sight;
        size_t before;
        bool first; // the level the name stands in itself
    };

    void build(const Statement& st, size_t begin, size_t end, Link link);
    int add(Level::Kind kind, const Statement* st, Link link);
    void tail(int level, size_t begin, size_t end);
    void scan(int level, const Statement& st, size_t begin, size_t end);
    // Marks the part each token of [begin, end) stands in, from `part` on,
    // as the level's clauses begin at its depth; a query inside one is a
    // level of its own that sees this one whole, but those already `built`
    // (by their parentheses).
    void parts(int level, const std::vector<Cte>& ctes, size_t begin, size_t end, Part part, Scan seen,
               const std::vector<std::pair<size_t, size_t>>& built);
    void mark(size_t k, int level, Part part);
    static Part partOf(Clause c);
    At at(size_t k) const;
    bool next(At& a) const;
    std::vector<const Relation*> seen(const At& a) const;
    bool alias(const Level& l, const std::string& key) const;
    bool bareTerm(size_t k) const;

    Reader& reader_;
    Holds holds_;
    bool sqlite_;
    std::vector<Level> levels_;
    std::vector<int> levelOf_; // per token; -1 at the text's own level
    std::vector<Part> partOf_;
    std::vector<Query> queries_;
    std::vector<std::pair<size_t, const Relation*>> relations_; // by name token
};

} // namespace placement
