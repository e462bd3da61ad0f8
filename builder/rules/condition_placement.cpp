#include "builder/rules/condition_placement.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "platform/sysutils/strutils.h"

namespace placement {

namespace {

using K = vcl::TSqlTokenKind;
constexpr size_t npos = std::string::npos;
// Deeper statements are read as opaque: a condition then goes on the result
// of the statement it reaches.
constexpr int kMaxNesting = 32;
constexpr const char* kResultAlias = "detail_rows";

using Spelling = std::map<std::string, std::string>;
using Names = std::set<std::string>;

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string upper(const std::string& s) {
    std::string out = s;
    for (char& c : out) c = upper(c);
    return out;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A token of the text, blanks and comments left out.
struct Tok {
    K kind = K::Other;
    size_t pos = 0, end = 0;
    int depth = 0;       // parentheses around it
    int query = 0;       // sub-queries around it: parentheses that open a SELECT, WITH or VALUES
    size_t match = npos; // of '(' and ')': the index of the other
    // A line comment stands right before it, with no line end between.
    bool afterLineComment = false;
    std::string upper; // a word's, a number's; a quoted name's name
};

// One item of a select list.
struct Item {
    std::string name;     // upper-cased, quotes off; empty for an item without a name
    std::string spelling; // the name as the query writes it
    std::string column;   // the column as written when the item is one ("t.name", "name")
    bool aggregate = false;
    bool star = false;    // "*" or "t.*"
    bool grouped = false; // computed by a grouping, here or in a query it reads
    Names reads;          // the names its expression reads
};

// A list of column names that names the items of a query in order: a common
// table expression's, or a derived table's ("AS g(a, b)").
struct ColumnList {
    size_t open = 0;                                        // the token of its '('
    std::vector<std::pair<std::string, std::string>> names; // upper-cased, quotes off; as written
};

struct Cte {
    std::string name;
    size_t open, close; // the tokens of its query's parentheses
    std::optional<ColumnList> columns;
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
    // ON, an aggregate over all rows.
    bool rowsDepend = false;
    bool grouped = false;
    Names grouping; // the names GROUP BY groups by as columns
    // Names the select list gives to an expression that is no aggregate or
    // to another column; and to aggregates.
    Names renamed, aggregated;
    // The names the statement reads as columns of what it reads (its select
    // list's expressions, FROM and WHERE), beside the names it gives.
    Names columnsRead;
    // How a condition names a column of the result: on the result, and in
    // the WHERE (where the select list names the column).
    Spelling onResult, inWhere;
    // A star over several tables or sub-queries: a name the select list
    // does not give cannot be named in the WHERE.
    bool starOverJoin = false;
    bool arms = false; // the result is that of a compound
    // Names of the result computed by a grouping, here or in a query it
    // reads; and those of the rows its WHERE reads.
    Names groups, sourceGroups;
    // The select list in order; `listed` while every item is known by its
    // place (no star).
    std::vector<Item> items;
    bool listed = false;
    // The statement passes the rows of one query on as they are (`into`,
    // as its columns are named, with the tokens of its parentheses).
    bool passes = false;
    // Of a query in parentheses or one passed on: the query inside.
    const Statement* into = nullptr;
    size_t intoOpen = 0, intoClose = 0;
    // Read past the nesting the program follows: nothing of it is known.
    bool deep = false;
    // It reads a query so read, or one that does (a source, an arm, the
    // query in parentheses).
    bool readsDeep = false;
};

bool meets(const Names& names, const Names& set) {
    return std::any_of(names.begin(), names.end(),
                       [&set](const std::string& n) { return set.count(n) != 0; });
}

// Words of a condition that name no column.
bool condition_word(const std::string& u) {
    static const Names words = {"AND", "BETWEEN", "FALSE", "IN", "IS", "LIKE", "NOT", "NULL", "OR", "TRUE"};
    return words.count(u) != 0;
}

bool aggregate_name(const std::string& u) {
    static const Names names = {
        "ANY_VALUE",
        "ARRAY_AGG",
        "AVG",
        "BIT_AND",
        "BIT_OR",
        "BIT_XOR",
        "BOOL_AND",
        "BOOL_OR",
        "CORR",
        "COUNT",
        "COVAR_POP",
        "COVAR_SAMP",
        "EVERY",
        "GROUP_CONCAT",
        "JSON_AGG",
        "JSON_GROUP_ARRAY",
        "JSON_GROUP_OBJECT",
        "JSON_OBJECT_AGG",
        "JSONB_AGG",
        "JSONB_OBJECT_AGG",
        "LISTAGG",
        "MAX",
        "MEDIAN",
        "MIN",
        "MODE",
        "PERCENTILE_CONT",
        "PERCENTILE_DISC",
        "REGR_AVGX",
        "REGR_AVGY",
        "REGR_COUNT",
        "REGR_INTERCEPT",
        "REGR_R2",
        "REGR_SLOPE",
        "REGR_SXX",
        "REGR_SXY",
        "REGR_SYY",
        "STDDEV",
        "STDDEV_POP",
        "STDDEV_SAMP",
        "STRING_AGG",
        "SUM",
        "TOTAL",
        "VAR_POP",
        "VAR_SAMP",
        "VARIANCE",
        "XMLAGG",
    };
    return names.count(u) != 0;
}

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
bool ends_where(Clause c) {
    return c != Clause::None && c != Clause::From && c != Clause::Where;
}

// The clauses met so far in a statement, from its start.
struct Scan {
    bool from = false;  // FROM
    bool limit = false; // LIMIT or ORDER BY

    void met(Clause c) {
        from = from || c == Clause::From;
        limit = limit || c == Clause::Rows || c == Clause::OrderBy;
    }
};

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
    bool lineCommentBefore(size_t at) const {
        const auto it =
            std::lower_bound(t_.begin(), t_.end(), at, [](const Tok& x, size_t p) { return x.pos < p; });
        return it == t_.end() ? endsInLineComment_ : it->afterLineComment;
    }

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

void Reader::read() {
    deep_.deep = true;
    textEnd_ = sql_.size();
    vcl::TSqlLexer lexer(sql_, dialect_);
    std::vector<std::pair<size_t, bool>> opens; // each '(' open, and whether it opens a query
    int queries = 0;
    bool lineComment = false;
    for (vcl::TSqlToken x; lexer.Next(x);) {
        // Nothing goes inside what never closes: the text ends before it.
        if (x.Unclosed) {
            textEnd_ = x.Begin;
            break;
        }
        if (x.IsSpace()) {
            lineComment = x.Kind == K::LineComment;
            continue;
        }
        Tok k;
        k.kind = x.Kind;
        k.pos = x.Begin;
        k.end = x.End;
        k.afterLineComment = lineComment;
        lineComment = false;
        if (x.Kind == K::Word || x.Kind == K::Number) k.upper = upper(sql_.substr(x.Begin, x.Size()));
        if (x.Kind == K::QuotedName) k.upper = upper(vcl::SqlQuotedNameText(sql_, x));
        if (x.Kind == K::Close && !opens.empty()) {
            k.match = opens.back().first;
            t_[opens.back().first].match = t_.size();
            if (opens.back().second) --queries;
            opens.pop_back();
        }
        // A '(' opens a query when its first word is one.
        if (x.Kind == K::Word && !opens.empty() && opens.back().first + 1 == t_.size() &&
            (k.upper == "SELECT" || k.upper == "WITH" || k.upper == "VALUES")) {
            opens.back().second = true;
            ++queries;
        }
        k.depth = static_cast<int>(opens.size());
        k.query = queries;
        if (x.Kind == K::Open) opens.emplace_back(t_.size(), false);
        t_.push_back(std::move(k));
    }
    endsInLineComment_ = lineComment;
}

std::string Reader::text(size_t a, size_t b) const {
    std::string out;
    for (size_t k = a; k < b; ++k) out.append(sql_, t_[k].pos, t_[k].end - t_[k].pos);
    return out;
}

Clause Reader::clauseAt(size_t k, size_t end, const Scan& seen) const {
    if (k >= end || t_[k].kind != K::Word) return Clause::None;
    const std::string& u = t_[k].upper;
    const auto next = [&](size_t j, const char* w) { return j < end && word(j, w); };
    if (u == "FROM") return Clause::From;
    if (u == "WHERE") return Clause::Where;
    if (u == "GROUP" && next(k + 1, "BY")) return Clause::GroupBy;
    if (u == "ORDER" && next(k + 1, "BY")) return Clause::OrderBy;
    if (u == "HAVING") return Clause::Having;
    if (u == "UNION" || u == "INTERSECT" || u == "EXCEPT") return Clause::Compound;
    if (u == "LIMIT") return Clause::Rows;
    if (!seen.from) return Clause::None;
    if (u == "WINDOW" && k + 2 < end && name(k + 1) && word(k + 2, "AS")) return Clause::Window;
    if (u == "FOR" &&
        (next(k + 1, "UPDATE") || next(k + 1, "SHARE") || next(k + 1, "NO") || next(k + 1, "KEY")))
        return Clause::Lock;
    if (u == "FETCH" && (next(k + 1, "FIRST") || next(k + 1, "NEXT"))) return Clause::Rows;
    if (u == "OFFSET" && k + 1 < end) {
        const Tok& n = t_[k + 1];
        const bool count = n.kind == K::Number || n.kind == K::Parameter ||
                           (n.kind == K::Other && (sql_[n.pos] == '?' || sql_[n.pos] == '$'));
        const bool operand = count || n.kind == K::Word || n.kind == K::QuotedName || n.kind == K::Open;
        if (!operand) return Clause::None;
        if (dialect_ == vcl::TSqlDialect::PostgreSQL || seen.limit) return Clause::Rows;
        if (count && (next(k + 2, "ROW") || next(k + 2, "ROWS"))) return Clause::Rows;
    }
    return Clause::None;
}

// Whether tokens [a, b) are a column: a name, or names joined by '.'.
bool Reader::columnTokens(size_t a, size_t b) const {
    if (a >= b) return false;
    for (size_t k = a; k < b; ++k)
        if ((k - a) % 2 == 0 ? !name(k) : t_[k].kind != K::Dot) return false;
    return (b - a) % 2 == 1;
}

// Where the calls of aggregate functions start that compute over the rows
// of a group (or of all rows) of the query at level `query`: not those with
// OVER (windows), not MIN and MAX of several arguments (SQLite's scalar
// functions), none of a sub-query.
std::vector<size_t> Reader::aggregateCalls(size_t begin, size_t end, int query) const {
    std::vector<size_t> out;
    for (size_t k = begin; k + 1 < end; ++k) {
        if (t_[k].query != query || t_[k].kind != K::Word || t_[k + 1].kind != K::Open ||
            !aggregate_name(t_[k].upper))
            continue;
        const size_t close = std::min(t_[k + 1].match, end);
        if ((t_[k].upper == "MIN" || t_[k].upper == "MAX") &&
            std::any_of(t_.begin() + static_cast<std::ptrdiff_t>(k) + 2,
                        t_.begin() + static_cast<std::ptrdiff_t>(close),
                        [&](const Tok& c) { return c.kind == K::Comma && c.depth == t_[k].depth + 1; }))
            continue;
        // ... WITHIN GROUP (ORDER BY ...) FILTER (WHERE ...) OVER (...)
        size_t next = close + 1;
        if (word(next, "WITHIN") && word(next + 1, "GROUP") && next + 2 < end && t_[next + 2].kind == K::Open)
            next = std::min(t_[next + 2].match, end) + 1;
        if (word(next, "FILTER") && next + 1 < end && t_[next + 1].kind == K::Open)
            next = std::min(t_[next + 1].match, end) + 1;
        if (next < end && word(next, "OVER")) continue;
        out.push_back(k);
    }
    return out;
}

// Reads "WITH [RECURSIVE] name [(columns)] AS [[NOT] MATERIALIZED] (...),
// ..." into st.ctes; the token of the statement after it, or st.begin for a
// text without WITH or of another shape.
size_t Reader::readWith(Statement& st, const std::vector<Cte>& outer) const {
    st.ctes = outer;
    size_t k = st.begin;
    if (!word(k, "WITH")) return st.begin;
    ++k;
    if (word(k, "RECURSIVE")) ++k;
    std::vector<Cte> own;
    for (;;) {
        if (k >= st.end || !name(k)) return st.begin;
        Cte cte{t_[k].upper, 0, 0, std::nullopt};
        ++k;
        if (k < st.end && t_[k].kind == K::Open) {
            if (t_[k].match >= st.end) return st.begin;
            cte.columns = columnList(k, st.end);
            k = t_[k].match + 1;
        }
        if (!word(k, "AS")) return st.begin;
        ++k;
        if (word(k, "NOT")) ++k;
        if (word(k, "MATERIALIZED")) ++k;
        if (k >= st.end || t_[k].kind != K::Open || t_[k].match >= st.end) return st.begin;
        cte.open = k;
        cte.close = t_[k].match;
        own.push_back(cte);
        k = cte.close + 1;
        if (k < st.end && t_[k].kind == K::Comma) {
            ++k;
            continue;
        }
        if (k >= st.end) return st.begin;
        // A name a query of its own gives hides the one around it.
        for (const Cte& c : own) {
            st.ctes.erase(std::remove_if(st.ctes.begin(), st.ctes.end(),
                                         [&](const Cte& o) { return o.name == c.name; }),
                          st.ctes.end());
            st.ctes.push_back(c);
        }
        return k;
    }
}

std::optional<ColumnList> Reader::columnList(size_t k, size_t end) const {
    if (k >= end || t_[k].kind != K::Open || t_[k].match >= end) return std::nullopt;
    ColumnList list;
    list.open = k;
    for (size_t j = k + 1; j < t_[k].match; j += 2) {
        if (!name(j) || (j + 1 < t_[k].match && t_[j + 1].kind != K::Comma)) return std::nullopt;
        list.names.emplace_back(t_[j].upper, sql_.substr(t_[j].pos, t_[j].end - t_[j].pos));
    }
    if (list.names.empty()) return std::nullopt;
    return list;
}

const Statement& Reader::named(const Statement& in, const ColumnList& list) {
    auto& slot = named_[{&in, list.open}];
    if (slot) return *slot;
    slot = std::make_unique<Statement>(in);
    Statement& st = *slot;
    st.onResult.clear();
    st.inWhere.clear();
    st.renamed.clear();
    st.aggregated.clear();
    st.groups.clear();
    // Items the list cannot name by their places: nothing is known of the
    // names it gives, and no condition goes into the query under them.
    if (!in.listed || in.items.size() != list.names.size()) {
        st.items.clear();
        st.listed = false;
        st.passes = false;
        st.parenthesised = false;
        st.noWhere = true;
        return st;
    }
    for (size_t i = 0; i < list.names.size(); ++i) {
        const auto& [name, spelling] = list.names[i];
        Item& item = st.items[i];
        st.onResult.emplace(name, spelling);
        // As if the item were written "<expression> AS <name>".
        const bool sameColumn = !item.column.empty() && item.name == name;
        if (sameColumn) st.inWhere.emplace(name, item.column);
        if (item.aggregate)
            st.aggregated.insert(name);
        else if (!sameColumn)
            st.renamed.insert(name);
        if (item.grouped) st.groups.insert(name);
        item.name = name;
        item.spelling = spelling;
        if (!sameColumn) item.column.clear();
    }
    return st;
}

const Statement& Reader::analyse(size_t begin, size_t end, const std::vector<Cte>& ctes, int nesting) {
    if (begin >= end) return empty_;
    if (nesting >= kMaxNesting) return deep_;
    auto& slot = memo_[{begin, end}];
    // A statement that reads itself (a recursive common table expression)
    // is read as opaque the second time.
    if (slot) return *slot;
    slot = std::make_unique<Statement>();
    Statement st;
    st.begin = begin;
    st.end = end;
    const int depth = t_[begin].depth;
    for (size_t k = begin; k < end; ++k)
        if (t_[k].kind == K::Semicolon && t_[k].depth == depth) {
            st.end = k;
            break;
        }
    st.main = readWith(st, ctes);
    // The arms of a compound, each from its SELECT (or parentheses).
    std::vector<std::pair<size_t, size_t>> arms;
    size_t armBegin = st.main;
    for (size_t k = st.main; k < st.end; ++k) {
        if (t_[k].depth != depth || clauseAt(k, st.end, Scan{}) != Clause::Compound) continue;
        st.compound = true;
        arms.emplace_back(armBegin, k);
        armBegin = k + 1;
        if (word(armBegin, "ALL") || word(armBegin, "DISTINCT")) ++armBegin;
    }
    const size_t armsEnd = arms.empty() ? st.end : arms.front().second;
    if (st.compound) arms.emplace_back(armBegin, st.end);
    st.arms = st.compound;
    for (const auto& [a, b] : arms) {
        // An arm in parentheses is read inside them; what follows the last
        // (its ORDER BY, LIMIT) belongs to the compound.
        size_t from = a, to = b;
        if (from < to && t_[from].kind == K::Open && t_[from].match < to) {
            to = t_[from].match;
            ++from;
        }
        const Statement& arm = analyse(from, to, st.ctes, nesting + 1);
        st.groups.insert(arm.groups.begin(), arm.groups.end());
        st.readsDeep = st.readsDeep || arm.deep || arm.readsDeep;
    }
    if (st.main < st.end && t_[st.main].kind == K::Open && t_[st.main].match < st.end) {
        // A query in parentheses, or the first arm of a compound so written.
        const Statement& in = analyse(st.main + 1, t_[st.main].match, st.ctes, nesting + 1);
        st.onResult = in.onResult;
        st.items = in.items;
        st.listed = in.listed;
        st.arms = st.arms || in.arms;
        st.readsDeep = st.readsDeep || in.deep || in.readsDeep;
        if (!st.compound) {
            st.groups = in.groups;
            st.parenthesised = true;
            st.open = st.main;
            st.close = t_[st.main].match;
            st.into = &in;
            st.intoOpen = st.open;
            st.intoClose = st.close;
            st.rowsDepend = true;
        }
    } else {
        st.noWhere = !st.compound && !word(st.main, "SELECT");
        readSelect(st, st.main, armsEnd, nesting);
    }
    *slot = std::move(st);
    return *slot;
}

// The select list and clauses of the SELECT in tokens [begin, end).
void Reader::readSelect(Statement& st, size_t begin, size_t end, int nesting) {
    if (!word(begin, "SELECT")) return;
    const int depth = t_[begin].depth;
    const int query = t_[begin].query;
    size_t k = begin + 1;
    bool distinct = false;
    if (word(k, "DISTINCT") || word(k, "ALL")) {
        distinct = word(k, "DISTINCT");
        ++k;
        if (word(k, "ON")) {
            st.rowsDepend = true;
            if (k + 1 < end && t_[k + 1].kind == K::Open) k = std::min(t_[k + 1].match, end);
            ++k;
        }
    }
    // TOP n [PERCENT]: the count is no item.
    size_t listBegin = k;
    if (word(k, "TOP")) {
        st.rowsDepend = true;
        listBegin = k + 1 < end && t_[k + 1].kind == K::Open ? std::min(t_[k + 1].match, end) + 1 : k + 2;
        if (word(listBegin, "PERCENT")) ++listBegin;
    }
    const bool top = listBegin != k;

    // The clauses at the statement's own level.
    size_t from = end, fromEnd = end, groupBy = end, groupEnd = end;
    bool having = false, filters = false;
    std::vector<std::pair<size_t, Clause>> clauses;
    Scan seen;
    for (size_t j = k; j < end; ++j) {
        if (t_[j].depth != depth) continue;
        const Clause c = clauseAt(j, end, seen);
        if (c == Clause::None) continue;
        seen.met(c);
        clauses.emplace_back(j, c);
        if (c == Clause::From) {
            if (from == end) from = j;
            continue;
        }
        if (from < j && fromEnd == end) fromEnd = j;
        if (groupBy < end && groupEnd == end && j > groupBy + 1) groupEnd = j;
        if (c == Clause::GroupBy && groupBy == end) groupBy = j;
        if (c == Clause::Having) having = true;
        if (c == Clause::Rows) st.rowsDepend = true;
        if (c != Clause::OrderBy && c != Clause::Lock) filters = true;
    }
    const std::vector<size_t> aggregates = aggregateCalls(k, end, query);
    const bool window = std::any_of(
        t_.begin() + static_cast<std::ptrdiff_t>(k), t_.begin() + static_cast<std::ptrdiff_t>(end),
        [&](const Tok& x) { return x.query == query && x.kind == K::Word && x.upper == "OVER"; });
    if (window) st.rowsDepend = true;
    st.grouped = groupBy < end;
    if (!st.grouped && (having || !aggregates.empty())) st.rowsDepend = true;

    // The queries FROM reads: sub-queries, and common table expressions by
    // name, each with the list of column names that names its items.
    struct Source {
        size_t first, last; // its tokens in FROM, its name and list included
        size_t open, close; // the parentheses of its query
        std::optional<ColumnList> columns;
    };
    std::vector<Source> sources;
    bool joined = false;
    for (size_t j = from + 1; j < fromEnd; ++j) {
        if (t_[j].depth != depth) continue;
        if (t_[j].kind == K::Comma || word(j, "JOIN")) joined = true;
        if (opensQuery(j)) {
            Source s{j, std::min(t_[j].match, fromEnd), j, t_[j].match, std::nullopt};
            // "(<query>) [AS] g(a, b)"
            size_t after = s.last + 1;
            if (word(after, "AS")) ++after;
            if (after < fromEnd && name(after) &&
                clauseAt(after, fromEnd, Scan{true, false}) == Clause::None) {
                s.columns = columnList(after + 1, fromEnd);
                s.last = s.columns ? t_[after + 1].match : after;
            }
            sources.push_back(std::move(s));
            continue;
        }
        if (!name(j) || (j + 1 < fromEnd && (t_[j + 1].kind == K::Dot || t_[j + 1].kind == K::Open)) ||
            t_[j - 1].kind == K::Dot)
            continue;
        for (const Cte& cte : st.ctes)
            if (cte.name == t_[j].upper && cte.close < begin) {
                sources.push_back(Source{j, j, cte.open, cte.close, cte.columns});
                break;
            }
    }
    std::vector<const Statement*> read;
    for (const Source& s : sources) {
        if (s.close >= t_.size()) {
            read.push_back(&empty_);
            continue;
        }
        const Statement& in = analyse(s.open + 1, s.close, st.ctes, nesting + 1);
        const Statement& named_in = s.columns ? named(in, *s.columns) : in;
        read.push_back(&named_in);
        st.sourceGroups.insert(named_in.groups.begin(), named_in.groups.end());
        st.readsDeep = st.readsDeep || in.deep || in.readsDeep;
    }
    // A single source, with its name at most, is what a star stands for.
    const Statement* single = nullptr;
    if (sources.size() == 1 && sources[0].first == from + 1) {
        size_t after = sources[0].last + 1;
        // A common table expression's alias ("g g2"); a sub-query's is its own.
        if (sources[0].first != sources[0].open) {
            if (word(after, "AS")) ++after;
            if (after < fromEnd && name(after)) ++after;
        }
        if (after == fromEnd) single = read[0];
    }

    // The select list.
    std::vector<Item> items;
    std::set<size_t> aliasTokens; // the tokens that name items that are no columns
    const size_t listEnd = std::min(from, end);
    for (size_t a = listBegin; a < listEnd;) {
        size_t b = a;
        while (b < listEnd && !(t_[b].kind == K::Comma && t_[b].depth == depth)) ++b;
        Item& item = items.emplace_back();
        if (a < b && star(b - 1)) {
            item.star = b - a == 1 || (b - a == 3 && name(a) && t_[a + 1].kind == K::Dot);
        } else if (a < b && name(b - 1) && t_[b - 1].depth == depth) {
            const Tok& last = t_[b - 1];
            size_t exprEnd = b - 1;
            bool named = true;
            if (columnTokens(a, b)) {
                exprEnd = b;
            } else if (b - a >= 3 && word(b - 2, "AS")) {
                exprEnd = b - 2;
            } else if (b - a >= 2) {
                const Tok& before = t_[b - 2];
                const std::string& u = last.kind == K::Word ? last.upper : std::string();
                // After an operator the name is an operand; so are these words.
                named = (before.kind == K::Word || before.kind == K::QuotedName || before.kind == K::Number ||
                         before.kind == K::Literal || before.kind == K::Close) &&
                        u != "NULL" && u != "TRUE" && u != "FALSE" && u != "END" && u != "UNKNOWN";
            } else {
                named = false;
            }
            if (!named) exprEnd = b;
            item.aggregate = std::any_of(aggregates.begin(), aggregates.end(),
                                         [&](size_t p) { return p >= a && p < exprEnd; });
            for (size_t j = a; j < exprEnd; ++j)
                if (name(j) && !(j + 1 < exprEnd && t_[j + 1].kind == K::Open))
                    item.reads.insert(t_[j].upper);
            if (named) {
                item.name = last.upper;
                item.spelling = sql_.substr(last.pos, last.end - last.pos);
                const bool column = columnTokens(a, exprEnd) && t_[exprEnd - 1].upper == last.upper;
                if (column) item.column = text(a, exprEnd);
                if (!column) {
                    (item.aggregate ? st.aggregated : st.renamed).insert(item.name);
                    aliasTokens.insert(b - 1);
                }
            }
        } else if (a < b) {
            item.aggregate =
                std::any_of(aggregates.begin(), aggregates.end(), [&](size_t p) { return p >= a && p < b; });
            for (size_t j = a; j < b; ++j)
                if (name(j) && !(j + 1 < b && t_[j + 1].kind == K::Open)) item.reads.insert(t_[j].upper);
        }
        item.grouped = item.aggregate || meets(item.reads, st.sourceGroups);
        a = b + 1;
    }

    // GROUP BY names, and numbers of items that are columns.
    for (size_t a = groupBy + 2; a < groupEnd;) {
        size_t b = a;
        while (b < groupEnd && !(t_[b].kind == K::Comma && t_[b].depth == depth)) ++b;
        if (columnTokens(a, b)) {
            st.grouping.insert(t_[b - 1].upper);
        } else if (b - a == 1 && t_[a].kind == K::Number) {
            size_t n = 0;
            const std::string& u = t_[a].upper;
            const auto [p, ec] = std::from_chars(u.data(), u.data() + u.size(), n);
            if (ec == std::errc() && p == u.data() + u.size() && n >= 1 && n <= items.size() &&
                !items[n - 1].column.empty())
                st.grouping.insert(items[n - 1].name);
        }
        a = b + 1;
    }

    // The names read as columns: those of the select list's expressions, of
    // FROM and WHERE; not those of GROUP BY, HAVING, ORDER BY and WINDOW,
    // which may name the result's columns.
    {
        size_t stop = end;
        for (const auto& [j, c] : clauses)
            if (c != Clause::From && c != Clause::Where) {
                stop = j;
                break;
            }
        for (size_t j = k; j < stop; ++j)
            if (t_[j].query == query && name(j) && !aliasTokens.count(j) &&
                !(j + 1 < end && t_[j + 1].kind == K::Open))
                st.columnsRead.insert(t_[j].upper);
    }

    bool plain = true; // every item a star or a column by its name
    for (const Item& item : items) {
        if (item.star) {
            st.starOverJoin = st.starOverJoin || joined;
            if (single) {
                st.onResult.insert(single->onResult.begin(), single->onResult.end());
                st.inWhere.insert(single->onResult.begin(), single->onResult.end());
                st.arms = st.arms || single->arms;
            }
            st.groups.insert(st.sourceGroups.begin(), st.sourceGroups.end());
            continue;
        }
        if (item.name.empty() || item.column.empty()) plain = false;
        if (item.name.empty()) continue;
        st.onResult.emplace(item.name, item.spelling);
        if (!item.column.empty()) st.inWhere.emplace(item.name, item.column);
        if (item.grouped) st.groups.insert(item.name);
    }
    // The items by their places: a star stands for those of its single
    // source alone.
    if (items.size() == 1 && items[0].star && single) {
        st.items = single->items;
        st.listed = single->listed;
    } else {
        st.listed =
            !items.empty() && std::none_of(items.begin(), items.end(), [](const Item& i) { return i.star; });
        st.items = std::move(items);
    }
    if (single && plain && !distinct && !top && !window && !filters && aggregates.empty()) {
        st.passes = true;
        st.into = single;
        st.intoOpen = sources[0].open;
        st.intoClose = sources[0].close;
    }
}

// ---- the conditions ----

// The names a text of SQL reads, upper-cased, quoted ones without their
// quotes: those without a '.' beside them (a qualified name reads a
// table's column, never the result's).
void names_in(const std::string& s, vcl::TSqlDialect dialect, Names& out) {
    const std::vector<vcl::TSqlToken> t = vcl::SqlTokens(s, dialect);
    for (size_t k = 0; k < t.size(); ++k) {
        if (t[k].Kind != K::Word && t[k].Kind != K::QuotedName) continue;
        if ((k > 0 && t[k - 1].Kind == K::Dot) || (k + 1 < t.size() && t[k + 1].Kind == K::Dot)) continue;
        out.insert(t[k].Kind == K::Word ? upper(s.substr(t[k].Begin, t[k].Size()))
                                        : upper(vcl::SqlQuotedNameText(s, t[k])));
    }
}

// Whether a name is one that needs no quotes: an ASCII letter or '_', then
// those and digits.
bool plain_identifier(const std::string& n) {
    if (n.empty() || !(std::isalpha(static_cast<unsigned char>(n[0])) || n[0] == '_')) return false;
    return std::all_of(n.begin(), n.end(), [](char c) {
        return c > 0 && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
    });
}

// The text with each name without a '.' beside it that `spelling` holds
// written as there: an unquoted one where the spelling is quoted or
// qualified, a quoted one always. With `twin`, a quoted name the spelling
// does not hold is written as its unquoted twin reads: PostgreSQL folds
// that to lower case ("REGION" becomes "region"); any other database reads
// the two alike.
std::string respell_names(const std::string& s, const Spelling& spelling, vcl::TSqlDialect dialect,
                          bool twin) {
    std::string out;
    const std::vector<vcl::TSqlToken> t = vcl::SqlTokens(s, dialect);
    for (size_t k = 0; k < t.size(); ++k) {
        const std::string written = s.substr(t[k].Begin, t[k].Size());
        const bool quoted = t[k].Kind == K::QuotedName;
        const bool bare =
            (k == 0 || t[k - 1].Kind != K::Dot) && (k + 1 >= t.size() || t[k + 1].Kind != K::Dot);
        const std::string name = quoted ? vcl::SqlQuotedNameText(s, t[k]) : written;
        const auto it =
            (t[k].Kind == K::Word || quoted) && bare ? spelling.find(upper(name)) : spelling.end();
        const bool plain = it != spelling.end() && it->second.find_first_of(".\"[`") == std::string::npos;
        if (it != spelling.end() && (quoted || !plain))
            out += it->second;
        else if (twin && quoted && bare && it == spelling.end() && dialect == vcl::TSqlDialect::PostgreSQL &&
                 plain_identifier(name))
            out += "\"" + vcl::AnsiLowerCase(name) + "\"";
        else
            out += written;
    }
    return out;
}

std::vector<std::string> common(const Names& names, const Names& set) {
    std::vector<std::string> out;
    for (const std::string& n : names)
        if (set.count(n)) out.push_back(n);
    return out;
}

// Where a condition goes in one statement.
enum class Place { Where, Result, Inside };

class Placer {
public:
    Placer(const std::string& sql, const std::vector<Condition>& conditions, vcl::TSqlDialect dialect)
        : reader_(sql, dialect), conditions_(conditions) {
        for (const Condition& c : conditions) {
            Names& names = names_.emplace_back();
            for (const std::string& r : c.reads) names_in(r, dialect, names);
        }
    }

    Placed run() {
        std::vector<int> all;
        for (size_t i = 0; i < conditions_.size(); ++i) all.push_back(static_cast<int>(i));
        const size_t n = reader_.tokens().size();
        if (!all.empty() && n > 0) plan(0, n, reader_.analyse(0, n, {}, 0), all, 0);
        if (plans_.count(0)) {
            emitStatement(0);
            text(reader_.textEnd(), sql().size());
        } else {
            text(0, sql().size());
        }
        return std::move(out_);
    }

private:
    // The conditions of one statement, by where they go in it; those that go
    // inside a query it reads are planned for that query.
    struct Plan {
        size_t end = 0; // its tokens are [key, end)
        const Statement* st = nullptr;
        std::vector<int> where, outside;
    };

    const std::string& sql() const { return reader_.sql(); }
    void text(size_t from, size_t to) {
        if (from < to) out_.pieces.push_back(Piece{sql().substr(from, to - from)});
    }
    void text(std::string t) { out_.pieces.push_back(Piece{std::move(t)}); }

    // The conditions, each naming columns as `spelling` writes them where
    // `respell` (else as the rule file writes them); the program's own also
    // read a quoted name as its unquoted twin.
    void conditions(const std::vector<int>& which, const Spelling& spelling, bool respellParameters) {
        for (size_t i = 0; i < which.size(); ++i) {
            const Condition& c = conditions_[static_cast<size_t>(which[i])];
            Piece piece{std::string(), which[i]};
            for (const std::string& r : c.reads)
                piece.reads.push_back(
                    c.own || respellParameters ? respell_names(r, spelling, reader_.dialect(), c.own) : r);
            out_.pieces.push_back(std::move(piece));
            out_.pieces.push_back(Piece{i + 1 < which.size() ? " AND " : " ", -1, true});
        }
    }

    void selectsGroups(int condition, const Statement& st, const Names& groups) {
        if (conditions_[static_cast<size_t>(condition)].own) return;
        const Names& read = names_[static_cast<size_t>(condition)];
        std::vector<std::string> names = common(read, groups);
        const bool unknown = names.empty() && st.readsDeep;
        if (unknown)
            for (const std::string& n : read)
                if (!condition_word(n)) names.push_back(n);
        if (!names.empty()) out_.groups.push_back(GroupSelection{condition, names, unknown});
    }

    Place where(const Statement& st, int condition, int nesting) const {
        const Condition& c = conditions_[static_cast<size_t>(condition)];
        const Names& names = names_[static_cast<size_t>(condition)];
        // A statement without a WHERE of its own is selected on its result.
        if (st.compound || st.noWhere || st.deep) return Place::Result;
        const bool deeper = nesting + 1 < kMaxNesting;
        // Parentheses that hold no statement take no condition.
        if (st.parenthesised)
            return c.own || !deeper || st.intoOpen + 1 >= st.intoClose ? Place::Result : Place::Inside;
        if (meets(names, st.renamed)) return Place::Result;
        if (!c.own) {
            // A name given to an aggregate reads the rows it sums where the
            // query also reads it as a column of its tables; else the groups.
            for (const std::string& n : names)
                if (st.aggregated.count(n) && !st.columnsRead.count(n)) return Place::Result;
            // Through a query that passes another on, a parameter reads the
            // names that query reads, in its WHERE, wherever that query
            // would not select its result.
            if (deeper && st.passes && !st.into->deep &&
                where(*st.into, condition, nesting + 1) != Place::Result)
                return Place::Inside;
            return Place::Where;
        }
        if (st.rowsDepend || meets(names, st.aggregated)) return Place::Result;
        // A name that the select list does not give, over a star of several
        // tables: the WHERE might read it in more than one of them.
        if (st.starOverJoin && std::any_of(names.begin(), names.end(), [&st](const std::string& n) {
                return !condition_word(n) && !st.inWhere.count(n);
            }))
            return Place::Result;
        // A WHERE on the columns a query groups by selects whole groups.
        if (st.grouped && std::any_of(names.begin(), names.end(), [&st](const std::string& n) {
                return !condition_word(n) && !st.grouping.count(n);
            }))
            return Place::Result;
        return Place::Where;
    }

    // Plans the conditions of statement `st`, of tokens [a, b).
    void plan(size_t a, size_t b, const Statement& st, const std::vector<int>& chosen, int nesting) {
        if (chosen.empty() || a >= b) return;
        Plan& p = plans_[a];
        p.end = b;
        p.st = &st;
        std::vector<int> inside;
        for (int c : chosen) {
            switch (where(st, c, nesting)) {
            case Place::Where:
                p.where.push_back(c);
                selectsGroups(c, st, st.sourceGroups);
                break;
            case Place::Result:
                p.outside.push_back(c);
                selectsGroups(c, st, st.groups);
                break;
            case Place::Inside:
                inside.push_back(c);
                break;
            }
        }
        if (!inside.empty()) plan(st.intoOpen + 1, st.intoClose, *st.into, inside, nesting + 1);
    }

    // The text from `p` to `q` (positions) of the statement that starts at
    // token `self`, with the planned statements inside it.
    void emitText(size_t p, size_t q, size_t self) {
        const auto& t = reader_.tokens();
        for (auto it = plans_.upper_bound(self); it != plans_.end() && p < q; ++it) {
            const size_t begin = t[it->first].pos;
            const size_t end = reader_.pos(it->second.end, reader_.textEnd());
            if (begin < p || end > q) continue;
            text(p, begin);
            emitStatement(it->first);
            p = end;
        }
        text(p, q);
    }

    // The statement of plan `key` with its conditions placed.
    void emitStatement(size_t key) {
        const Plan& plan = plans_.at(key);
        const Statement& st = *plan.st;
        const auto& t = reader_.tokens();
        const size_t from = t[key].pos;
        const size_t to = reader_.pos(plan.end, reader_.textEnd());
        const size_t endPos = reader_.pos(st.end, to);
        const size_t mainPos = reader_.pos(st.main, endPos);
        // The statement from `p` to its end with the conditions of its WHERE.
        const auto into = [&](size_t p) {
            if (plan.where.empty()) return emitText(p, endPos, key);
            const Injection at = injection(st);
            emitText(p, at.where == npos ? at.cut : t[at.where].pos, key);
            if (at.where == npos) {
                text(std::string(at.lineEnd ? "\n" : "") + " WHERE ");
            } else {
                // An existing condition goes in parentheses.
                const size_t keyword = t[at.where].pos, after = t[at.where].end;
                const std::string rest = sql().substr(after, at.cut - after);
                if (at.where + 1 < t.size() && t[at.where + 1].pos < at.cut) {
                    // "WHERE (b = 1 ) AND ", the blank after the keyword kept
                    const bool blank = is_blank(rest[0]);
                    text(sql().substr(keyword, after - keyword + (blank ? 1 : 0)) + (blank ? "(" : " (") +
                         rest.substr(blank ? 1 : 0));
                    text(std::string(at.lineEnd ? "\n" : "") + ") AND ");
                } else if (std::all_of(rest.begin(), rest.end(), is_blank)) {
                    text(sql().substr(keyword, after - keyword) + " ");
                } else {
                    // no condition, only comments
                    text(sql().substr(keyword, at.cut - keyword) + (at.lineEnd ? "\n" : " "));
                }
            }
            conditions(plan.where, st.inWhere, st.passes);
            emitText(at.cut, endPos, key);
        };
        if (plan.outside.empty()) {
            into(from);
        } else {
            // The statement becomes a table whose rows the conditions select;
            // the WITH stays in front, where every database reads it, and so
            // does whatever follows a ';'.
            emitText(from, mainPos, key);
            text("SELECT * FROM (");
            into(mainPos);
            text(std::string(reader_.lineCommentBefore(endPos) ? "\n" : "") + ") " + kResultAlias + " WHERE ");
            conditions(plan.outside, st.onResult, true);
        }
        text(endPos, to);
    }

    struct Injection {
        size_t cut;   // where the clauses that end a WHERE start, or the statement's end
        size_t where; // the token of its WHERE, or npos
        bool lineEnd; // the text before the cut ends in a line comment
    };

    // The place of a condition in the WHERE of the statement.
    Injection injection(const Statement& st) const {
        const auto& t = reader_.tokens();
        const int depth = t[st.main].depth;
        Injection out{reader_.pos(st.end, reader_.textEnd()), npos, false};
        Scan seen;
        for (size_t k = st.main; k < st.end; ++k) {
            if (t[k].depth != depth) continue;
            const Clause c = reader_.clauseAt(k, st.end, seen);
            if (ends_where(c)) {
                out.cut = t[k].pos;
                break;
            }
            if (c == Clause::Where && seen.from && out.where == npos) out.where = k;
            seen.met(c);
        }
        out.lineEnd = reader_.lineCommentBefore(out.cut);
        return out;
    }

    Reader reader_;
    const std::vector<Condition>& conditions_;
    std::vector<Names> names_;
    std::map<size_t, Plan> plans_; // by the first token of their statements
    Placed out_;
};

} // namespace

Placed PlaceConditions(const std::string& sql, const std::vector<Condition>& conditions,
                       vcl::TSqlDialect dialect) {
    return Placer(sql, conditions, dialect).run();
}

bool CompoundResult(const std::string& sql, vcl::TSqlDialect dialect) {
    Reader reader(sql, dialect);
    return reader.analyse(0, reader.tokens().size(), {}, 0).arms;
}

} // namespace placement
