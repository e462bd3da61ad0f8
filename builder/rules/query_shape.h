// The shape of a query as its database reads the text (sql_lexer.h): its
// WITH, its arms, its select list and clauses, the queries it reads, and the
// names by which it reads and gives columns. condition_placement.cpp decides
// from it where a condition goes; nothing here places anything.
#pragma once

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
// Names upper-cased, quotes off: as SQLite reads them, and as the program
// reads what a name may mean (SqlNameKey tells which names the database
// reads as one).
using Names = std::set<std::string>;
// How a name (upper-cased) is written somewhere.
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
    std::string upper; // a word's, a number's; a quoted name's name
    std::string key;   // a name's, as its database tells names apart (SqlNameKey)
};

// One item of a select list.
struct Item {
    std::string name;     // upper-cased, quotes off; empty for an item without a name
    std::string key;      // the name as the database tells names apart
    std::string spelling; // the name as the query writes it
    // The column as written when the item is one ("t.name", "name"), and the
    // key of its last name.
    std::string column, columnKey;
    bool aggregate = false;
    bool star = false;    // "*" or "t.*"
    bool grouped = false; // computed by a grouping, here or in a query it reads
    Names reads;          // the names its expression reads
    // The columns its expression reads, as written, by key; empty where it
    // reads two of one key ("a.x + b.x").
    std::map<std::string, std::string> columns;
};

// A list of column names that names the items of a query in order: a common
// table expression's, or a derived table's ("AS g(a, b)").
struct ColumnList {
    size_t open = 0; // the token of its '('
    struct Name {
        std::string upper, key, spelling;
    };
    std::vector<Name> names;
};

struct Cte {
    std::string name;
    size_t open, close; // the tokens of its query's parentheses
    std::optional<ColumnList> columns;
};

// The columns of a statement's result, by name: all that a column list
// names anew.
struct ResultColumns {
    // The select list in order; `listed` while every item is known by its
    // place (no star).
    std::vector<Item> items;
    bool listed = false;
    // The items are those of the single query a lone star reads.
    bool throughStar = false;
    // How a condition names a column of the result: on the result, and in
    // the WHERE (where the select list names the column).
    Spelling onResult, inWhere;
    // Names the select list gives to an expression that is no aggregate or
    // to another column; and to aggregates.
    Names renamed, aggregated;
    // Names of the result computed by a grouping, here or in a query it reads.
    Names groups;
};

// What decides where a condition goes, of one statement.
struct Statement {
    size_t begin = 0, end = 0; // its tokens, without a ';' and what follows
    size_t main = 0;           // the token of the main statement, after the common table expressions
    std::vector<Cte> ctes;     // those the main statement may read, its own and those around it
    bool compound = false;
    // The main statement has no WHERE of its own (TABLE name, VALUES, ...).
    bool noWhere = false;
    // The main statement is a query in parentheses: the tokens of them.
    bool parenthesised = false;
    size_t open = 0, close = 0;
    // A WHERE would change the rows of the result other than by selecting
    // among them: a window function, LIMIT, OFFSET, FETCH, TOP, DISTINCT
    // ON, an aggregate over all rows; and what does so, for a message
    // ("LIMIT", "window function", ...). A grouping says "GROUP BY" there.
    bool rowsDepend = false;
    std::string reshapedBy;
    bool grouped = false;
    Names grouping; // the names GROUP BY groups by as columns
    // The names the statement reads as columns of what it reads (its select
    // list's expressions, FROM and WHERE), beside the names it gives; and
    // their keys.
    Names columnsRead, keysRead;
    // FROM reads several tables or sub-queries.
    bool joined = false;
    // A star over several tables or sub-queries: a name the select list
    // does not give cannot be named in the WHERE.
    bool starOverJoin = false;
    bool arms = false; // the result is that of a compound
    // Names of the rows its WHERE reads computed by a grouping in a query
    // it reads.
    Names sourceGroups;
    ResultColumns result;
    // The statement passes the rows of one query on as they are (`into`,
    // as its columns are named, with the tokens of its parentheses), and
    // the names by which it reads that query (a common table expression's
    // name, an alias).
    bool passes = false;
    Names intoNames;
    // Of a query in parentheses or one passed on: the query inside.
    const Statement* into = nullptr;
    size_t intoOpen = 0, intoClose = 0;
    // Read past the nesting the program follows: nothing of it is known.
    bool deep = false;
    // It reads a query so read, or one that does (a source, an arm, the
    // query in parentheses).
    bool readsDeep = false;
};

// ASCII letters upper-cased: a name as Names hold it.
std::string upper(const std::string& s);

bool meets(const Names& names, const Names& set);

// Words of a condition that name no column.
bool condition_word(const std::string& u);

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

// Reads the shape of the statements of one SQL text. Statements it returns
// live as long as the reader.
class Reader {
public:
    Reader(const std::string& sql, vcl::TSqlDialect dialect) : sql_(sql), dialect_(dialect) { read(); }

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
    bool star(size_t k) const {
        return k < t_.size() && t_[k].kind == K::Other && t_[k].end - t_[k].pos == 1 &&
               sql_[t_[k].pos] == '*';
    }
    // Whether '(' at k opens a query.
    bool opensQuery(size_t k) const {
        return k < t_.size() && t_[k].kind == K::Open &&
               (word(k + 1, "SELECT") || word(k + 1, "WITH") || word(k + 1, "VALUES"));
    }
    Clause clauseAt(size_t k, size_t end, const Scan& seen) const;

private:
    void read();
    size_t readWith(Statement& st, const std::vector<Cte>& outer) const;
    void readSelect(Statement& st, size_t begin, size_t end, int nesting);
    // The list of column names whose '(' is token k, if it is one.
    std::optional<ColumnList> columnList(size_t k, size_t end) const;
    // The statement with its items named by `list`, as it reads to the
    // query that reads it so.
    const Statement& named(const Statement& in, const ColumnList& list);
    std::vector<size_t> aggregateCalls(size_t begin, size_t end, int query) const;
    bool columnTokens(size_t a, size_t b) const;
    std::string text(size_t a, size_t b) const; // the tokens [a, b) written without what lies between them

    const std::string& sql_;
    vcl::TSqlDialect dialect_;
    std::vector<Tok> t_;
    size_t textEnd_ = 0;
    bool endsInLineComment_ = false;
    std::map<std::pair<size_t, size_t>, std::unique_ptr<Statement>> memo_;
    std::map<std::pair<const Statement*, size_t>, std::unique_ptr<Statement>> named_;
    const Statement empty_{};
    Statement deep_;
};

} // namespace placement
