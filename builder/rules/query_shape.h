// The shape of a query as its database reads the text (sql_lexer.h): its
// WITH, its arms, its select list and clauses, the relations it reads, and
// the names by which it reads and gives columns. condition_placement.cpp
// decides from it where a condition goes; nothing here places anything.
//
// Names are told apart as the database tells them apart (vcl::SqlNameKey):
// every set and map of names here holds keys. Only names of the result are
// also matched without regard to case, as the program's field lookup
// matches them: whether an item is its own column ("region AS "REGION"",
// Item) and which item a name no item has the key of names
// (Statement::where).
#pragma once

#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/data/sql_lexer.h"

namespace placement {

using K = vcl::TSqlTokenKind;
// Keys of names (vcl::SqlNameKey).
using Names = std::set<std::string>;
// How a name, by its key, is written somewhere.
using Spelling = std::map<std::string, std::string>;

// Deeper statements are read as opaque: a condition then goes on the result
// of the statement it reaches.
constexpr int kMaxNesting = 32;

// A token of the text, blanks and comments left out.
struct Tok {
    K kind = K::Other;
    size_t pos = 0, end = 0;
    int depth = 0;                    // parentheses around it
    int query = 0;                    // sub-queries around it: parentheses that open a SELECT, WITH or VALUES
    size_t match = std::string::npos; // of '(' and ')': the index of the other
    // A line comment stands right before it, with no line end between.
    bool afterLineComment = false;
    // A word's or number's ASCII upper-case (keywords are matched by it); a
    // quoted name's name so, for the one rule blind to case.
    std::string upper;
    std::string key; // a name's, as its database tells names apart
};

// What a WHERE of a statement reads by a name of the statement's result.
enum class WhereKind {
    Table,     // no item gives it: the column of the tables by that name, written as it stands
    Column,    // an item that is its own column: written as the select list writes it
    Aggregate, // an aggregate of its own column: written as the aggregate writes that column
    // No column of the rows is the result's: an aggregate of no column of
    // its name or of several (COUNT(*) AS N, SUM(a.X + b.X) AS X), an
    // expression or another column (UPPER(R) AS R, r.NAME AS REGION).
    Other,
    Unknown, // no item gives it, and a star over several tables may give it from any of them
};

struct WhereName {
    WhereKind kind = WhereKind::Table;
    // Of Column and Aggregate: the column as written, and the key of its
    // last name.
    std::string text, key;
    // A column of the result of the one query a star reads: named as a
    // condition on a result names it.
    bool ofResult = false;
    // The WHERE reads several relations, which may each hold a column of
    // the name: a parameter names the column as `text` does. Over one, a
    // parameter's name stands as the rule file writes it.
    bool qualified = false;
};

// One item of a select list.
struct Item {
    std::string key;      // the name it gives; empty for an item without a name
    std::string spelling; // the name as the query writes it
    std::string upper;    // the name's ASCII upper-case
    bool star = false;    // "*" or "t.*"
    bool aggregate = false;
    // The expression when it is a column under its own name in any case
    // ("t.name", "name", "name AS NAME"), as written, and the key of its
    // last name.
    std::string column, columnKey;
    // The columns its expression reads at its own level, by the ASCII
    // upper-case of their last names: as written (empty where it reads two
    // so named: "a.x + b.x") and their keys.
    std::map<std::string, std::pair<std::string, std::string>> columns;
    bool grouped = false; // computed by a grouping, here or in a query it reads
    // A column of the result of the one query a lone star reads.
    bool ofResult = false;

    // What a WHERE of its statement reads by its name. An item is its own
    // column where it is a column whose name is its name in any case, and
    // an aggregate of its own column where that is the one column of its
    // name in any case it reads: names that differ only in case are taken
    // for one column, as the program's field lookup takes them
    // (PostgreSQL's "region AS "REGION"" is region; the WHERE then reads
    // the column under its own key).
    WhereName where() const;
};

// A list of column names that names the items of a query in order: a common
// table expression's, or a derived table's ("AS g(a, b)").
struct ColumnList {
    size_t open = 0; // the token of its '('
    struct Name {
        std::string key, spelling, upper;
        size_t token = 0;
    };
    std::vector<Name> names;
};

struct Cte {
    std::string key;
    size_t open, close; // the tokens of its query's parentheses
    std::optional<ColumnList> columns;
};

struct Statement;

// A relation FROM reads: a table (or view), a common table expression, a
// sub-query, or anything else (a function, a join in parentheses).
struct Relation {
    std::string text; // a table's name as written ("s", "main.s"); empty for any other
    // The tokens of that name, or of a common table expression's.
    size_t nameBegin = std::string::npos, nameEnd = std::string::npos;
    // The keys it is read by in the statement: its alias, else its name.
    Names names;
    const Statement* query = nullptr; // of a common table expression or a sub-query
    std::string cte;                  // the key of the common table expression it is
    size_t open = 0, close = 0;       // the tokens of that query's parentheses
    bool lateral = false;             // LATERAL: it sees the relations before it
    // The keys a list of column names after its alias gives its columns
    // ("unnest(...) AS x(cid, amount)", "(VALUES ...) AS v(amount)").
    Names columns;
};

// The columns of a statement's result, by name: all that a column list
// names anew.
struct ResultColumns {
    // The select list in order; `listed` while every item is known by its
    // place (no star).
    std::vector<Item> items;
    bool listed = false;
    // How a condition names a column of the result, on the result.
    Spelling onResult;
    // Names of the result computed by a grouping, here or in a query it reads.
    Names groups;
};

// What a statement is, as far as a WHERE of its own goes.
enum class Form {
    Select,        // a SELECT: its WHERE selects among the rows of what it reads
    Compound,      // arms joined by UNION, INTERSECT or EXCEPT
    NoWhere,       // TABLE name, VALUES, ...; or items a column list cannot name
    Parenthesised, // a query in parentheses: `inner` is the query inside
    Deep,          // read past the nesting the program follows: nothing of it is known
};

// How a statement makes its rows of those it reads, beside selecting them.
struct Rows {
    // What changes them other than by selecting among them: "LIMIT",
    // "OFFSET", "FETCH", "TOP", "DISTINCT ON", "window function", "aggregate
    // over all its rows"; of a query in parentheses, what the query inside
    // does ("GROUP BY" among them).
    std::string reshapedBy;
    bool grouped = false;
    Names grouping; // the names GROUP BY groups by as columns

    bool reshaped() const { return !reshapedBy.empty(); }
    // What a message names: the reshaping, else "GROUP BY".
    std::string by() const { return reshapedBy.empty() && grouped ? "GROUP BY" : reshapedBy; }
};

// What decides where a condition goes, of one statement.
struct Statement {
    size_t begin = 0, end = 0; // its tokens, without a ';' and what follows
    size_t main = 0;           // the token of the main statement, after the common table expressions
    std::vector<Cte> ctes;     // those the main statement may read, its own and those around it
    Form form = Form::Select;
    Rows rows;

    // What FROM reads, and whether it reads several relations.
    std::vector<Relation> from;
    bool joined = false;
    // Names of the rows its WHERE reads computed by a grouping in a query
    // it reads.
    Names sourceGroups;

    ResultColumns result;
    // The names a star gives from the one query it reads, as its result
    // names them; and whether a star reads several relations, so that a
    // name the select list does not give may be any of theirs.
    Spelling starred;
    bool starOverJoin = false;

    // The query inside: of a query in parentheses, or the one a SELECT
    // passes on as it is (`passes`), with the tokens of its parentheses and
    // the names the statement reads it by (its alias, else its name).
    const Statement* inner = nullptr;
    size_t innerOpen = 0, innerClose = 0;
    bool passes = false;
    Names innerNames;
    // The key of the common table expression passed on, if one is.
    std::string innerCte;

    bool arms = false; // the result is that of a compound, here or in what a star reads
    // Of a compound: each arm (the query inside an arm's parentheses) by
    // its tokens, from its first to the next arm's word or the end.
    struct Arm {
        size_t begin, end;
        const Statement* query;
    };
    std::vector<Arm> armList;
    // It reads a statement read past the nesting the program follows, or
    // one that does (a source, an arm, the query in parentheses).
    bool readsDeep = false;

    // What a WHERE of the statement reads by a name of its result (`key`,
    // and its ASCII upper-case): the one home of how a condition on a
    // result's name is written in a WHERE, or kept from it. The name is
    // the result's column of that key; where none is, the one column whose
    // name it is in any case, where just one is, as the program's field
    // lookup reads a result's names.
    WhereName where(const std::string& key, const std::string& upper) const;
    // The item that gives the name so, if any.
    const Item* item(const std::string& key, const std::string& upper) const;
};

// What a word or name is where it stands in its query's grammar
// (query_grammar.cpp): a keyword only where the grammar puts one, any other
// word a name where the grammar takes one.
enum class Role : unsigned char {
    None,       // no name: a number, a literal, a sign, a parenthesis
    Keyword,    // a word of a clause, a join, a type, a collation, a window's frame
    Operator,   // a word of an operator: LIKE, GLOB, IS DISTINCT FROM, ... and any word after an operand
    Column,     // reads a column, or qualifies one
    Function,   // the name of a function it calls, or its schema
    Alias,      // names an item of a select list, a relation, a window
    Relation,   // names a relation FROM reads (a table, a view, a common table expression), or its schema
    Cte,        // names a common table expression it defines
    ListColumn, // a name of a list of column names
};

// A relation of a FROM, as its grammar reads it: its tokens, up to its ON or
// USING.
struct FromItem {
    static constexpr size_t none = std::string::npos;
    size_t end = 0;                     // the token after its alias and list
    size_t name = none, nameEnd = none; // a table's or common table expression's name, parts and dots
    size_t open = none; // '(' of a sub-query, of a join in parentheses, or of a function's arguments
    bool call = false;  // a function
    bool lateral = false;
    size_t alias = none;
    size_t list = none; // '(' of the list of column names after its alias
    // Names a function's own arguments give its columns by (XMLTABLE's
    // COLUMNS), by their tokens.
    std::vector<size_t> columns;
};

// A WITH as its grammar reads it: the common table expressions it defines,
// and the token of the statement after them.
struct WithList {
    std::vector<Cte> ctes;
    size_t main = 0;
};

// ASCII letters upper-cased.
std::string upper(const std::string& s);

// The one of `range` whose name, as `upperOf` gives it upper-cased, is
// `wanted`; null where none is or several are. A name of the result in any
// case, as the program's field lookup reads the result's names.
template <class Range, class UpperOf>
auto one_in_any_case(const Range& range, const std::string& wanted, UpperOf upperOf)
    -> decltype(&*std::begin(range)) {
    decltype(&*std::begin(range)) found = nullptr;
    for (const auto& x : range) {
        if (upperOf(x) != wanted) continue;
        if (found) return nullptr;
        found = &x;
    }
    return found;
}

bool meets(const Names& names, const Names& set);

// Words that never name a column where they stand unquoted, in either
// dialect: those of conditions (AND, NOT, IS, NULL, ...) and those that
// begin or join the clauses of a query (SELECT, FROM, WHERE, JOIN, ...).
bool reserved_word(const std::string& u);

// The clauses of a SELECT, by the word that starts them. Words that may also
// name columns count only after FROM and in the shape of their clause:
// WINDOW <name> AS, FOR UPDATE, FOR SHARE, FOR NO KEY UPDATE, FOR KEY SHARE,
// FETCH FIRST, FETCH NEXT, and OFFSET before its count where the database
// reads it as a clause (PostgreSQL, which reserves the word, anywhere; any
// other after LIMIT or ORDER BY, or before "<count> ROWS": SQLite's OFFSET
// only follows a LIMIT, and "offset" names columns there).
enum class Clause { None, From, Where, GroupBy, Having, OrderBy, Rows, Window, Lock, Compound };

// Every clause but FROM and WHERE ends a WHERE: the condition of a
// parameter goes before it.
bool ends_where(Clause c);

// The clauses met so far in a statement, from its start.
struct Scan {
    bool from = false;  // FROM
    bool limit = false; // LIMIT or ORDER BY

    void met(Clause c) {
        from = from || c == Clause::From;
        limit = limit || c == Clause::Rows || c == Clause::OrderBy;
    }
};

// What a text of SQL is read as: a query, or an expression (a condition, a
// column and a value) whose queries are its sub-queries.
enum class TextKind { Query, Expression };

class Reader;
// Reads the roles of every token of a reader's text, its FROMs and WITHs
// (query_grammar.cpp).
void read_grammar(Reader& reader, TextKind kind);

// Reads the shape of the statements of one SQL text. Statements it returns
// live as long as the reader.
class Reader {
public:
    Reader(const std::string& sql, vcl::TSqlDialect dialect, TextKind kind = TextKind::Query)
        : sql_(sql), dialect_(dialect) {
        read(kind);
    }

    const std::string& sql() const { return sql_; }
    vcl::TSqlDialect dialect() const { return dialect_; }
    const std::vector<Tok>& tokens() const { return t_; }
    // Where the text ends for what is placed in it: its end, or the start
    // of a quote or comment that never closes.
    size_t textEnd() const { return textEnd_; }

    // The position of token k, or `end` past the last.
    size_t pos(size_t k, size_t end) const { return k < t_.size() ? t_[k].pos : end; }

    // Whether the text before position `at` ends in a line comment, which
    // a text put there must start on a new line after.
    bool lineCommentBefore(size_t at) const;

    // The statement of tokens [begin, end), reading the common table
    // expressions `ctes`, `nesting` statements deep.
    const Statement& analyse(size_t begin, size_t end, const std::vector<Cte>& ctes, int nesting);

    bool word(size_t k, const char* w) const {
        return k < t_.size() && t_[k].kind == K::Word && t_[k].upper == w;
    }
    bool name(size_t k) const {
        return k < t_.size() && (t_[k].kind == K::Word || t_[k].kind == K::QuotedName);
    }
    // What token k is where it stands, read once for the whole text when
    // the reader is made.
    Role role(size_t k) const { return k < roles_.size() ? roles_[k] : Role::None; }
    // Whether the name at token k reads a column, or qualifies one.
    bool readsColumn(size_t k) const { return role(k) == Role::Column; }
    // Whether the name at token k is (part of) the name of a relation FROM
    // reads.
    bool namesRelation(size_t k) const { return role(k) == Role::Relation; }
    bool star(size_t k) const {
        return k < t_.size() && t_[k].kind == K::Other && t_[k].end - t_[k].pos == 1 &&
               sql_[t_[k].pos] == '*';
    }
    // Whether '(' at k opens a query.
    bool opensQuery(size_t k) const { return k < queryOpen_.size() && queryOpen_[k]; }
    // Whether the word at k opens a query where one may stand: SELECT, and
    // WITH or VALUES but before a '.', where they qualify a name.
    bool queryWord(size_t k) const;
    Clause clauseAt(size_t k, size_t end, const Scan& seen) const;
    // The list of column names whose '(' is token k, if it is one; in
    // PostgreSQL each name may have a type after it (a column definition
    // list: "AS x(a int, b text)").
    std::optional<ColumnList> columnList(size_t k, size_t end) const;

private:
    friend class Grammar;
    // The parts of a SELECT, read in this order by readSelect.
    struct Clauses;
    void read(TextKind kind);
    size_t readWith(Statement& st, const std::vector<Cte>& outer) const;
    void readCompound(Statement& st, const std::vector<std::pair<size_t, size_t>>& arms, int nesting);
    void readParenthesised(Statement& st, int nesting);
    void readSelect(Statement& st, size_t begin, size_t end, int nesting);
    size_t readHead(Statement& st, size_t begin, size_t end, bool& distinct, bool& top) const;
    Clauses readClauses(Statement& st, size_t k, size_t end) const;
    void readFrom(Statement& st, Clauses& c, size_t begin, int nesting);
    std::vector<Item> readItems(Statement& st, size_t begin, size_t end, const Clauses& c) const;
    Item readItem(size_t a, size_t b, int query, const std::vector<size_t>& aggregates,
                  const Names& sourceGroups) const;
    void readGrouping(Statement& st, const Clauses& c, const std::vector<Item>& items) const;
    void readResult(Statement& st, std::vector<Item> items, const Clauses& c);
    // The statement with its items named by `list`, as it reads to the
    // query that reads it so.
    const Statement& named(const Statement& in, const ColumnList& list);
    std::vector<size_t> aggregateCalls(size_t begin, size_t end, int query) const;
    bool columnTokens(size_t a, size_t b) const;
    std::string text(size_t a, size_t b) const; // the tokens [a, b) written without what lies between them

    const std::string& sql_;
    vcl::TSqlDialect dialect_;
    std::vector<Tok> t_;
    std::vector<bool> queryOpen_; // of each '(': whether it opens a query
    // What the grammar reads: each token's role, the relations of each
    // FROM (by its token) and the list of each WITH (by its token).
    std::vector<Role> roles_;
    std::map<size_t, std::vector<FromItem>> froms_;
    std::map<size_t, WithList> withs_;
    size_t textEnd_ = 0;
    bool endsInLineComment_ = false;
    std::map<std::pair<size_t, size_t>, std::unique_ptr<Statement>> memo_;
    std::map<std::pair<const Statement*, size_t>, std::unique_ptr<Statement>> named_;
    const Statement empty_{};
    Statement deep_;
};

} // namespace placement
