// Where each word of a text of SQL stands in its grammar, read once for the
// whole text: which words are keywords, operators, types and collations, and
// which names read columns, call functions, give aliases, name relations,
// common table expressions and columns of lists. A word is a keyword only
// where its grammar puts it (OVER after a call's parentheses, LATERAL before
// a relation, FROM of a query or of IS DISTINCT FROM), so a relation, an
// alias or a column may bear any word its database takes as a name; after an
// operand, a word that the grammar does not take as an alias there is read
// as the database reads it there, a word of an operator, whose operands are
// names.
#include <algorithm>

#include "builder/rules/query_shape.h"

namespace placement {

namespace {

// Where an expression stands, which decides the words that end it and what
// a word after an operand is.
enum class Ctx {
    Plain,  // GROUP BY, a list in parentheses, VALUES, a condition's own text
    Item,   // an item of a select list: an alias may end it
    Where,  // WHERE, HAVING
    On,     // the condition of a join: a join's word ends it
    Order,  // a key of ORDER BY: ASC, DESC, NULLS FIRST and LAST follow it
    Window, // PARTITION BY: ORDER BY and a frame end it
    Frame,  // a window's frame: its words end an offset
    Rows,   // LIMIT, OFFSET, FETCH: ROWS, ONLY, ... end a count
    Args,   // a function's arguments: FROM, FOR, IN and PLACING join them, AS gives a type
};

bool in(const std::string& u, std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(), [&u](const char* w) { return u == w; });
}

// Words between the relations of FROM.
bool join_word(const std::string& u) {
    return in(u, {"CROSS", "FULL", "INNER", "JOIN", "LEFT", "NATURAL", "OUTER", "RIGHT"});
}

bool frame_word(const std::string& u) {
    return in(u, {"ROWS", "RANGE", "GROUPS", "BETWEEN", "AND", "UNBOUNDED", "PRECEDING", "FOLLOWING",
                  "CURRENT", "ROW", "EXCLUDE", "NO", "OTHERS", "TIES", "GROUP"});
}

bool rows_word(const std::string& u) {
    return in(u, {"ROW", "ROWS", "ONLY", "FIRST", "NEXT", "WITH", "TIES", "PERCENT", "ALL"});
}

// Parentheses nested deeper are read as opaque, every name in them a column
// (the reading that places least), so that no text can exhaust the stack.
constexpr int kMaxParentheses = 200;

} // namespace

class Grammar {
public:
    Grammar(Reader& r) : r_(r), t_(r.t_), pg_(r.dialect_ == vcl::TSqlDialect::PostgreSQL) {
        r.roles_.assign(t_.size(), Role::None);
    }

    // Statements one after another, split at ';'.
    void queries(size_t k, size_t end) {
        while (k < end) {
            k = query(k, end);
            while (k < end && t_[k].kind != K::Semicolon) ++k;
            ++k;
        }
    }

    // Every token of [k, end) read as expressions.
    void expressions(size_t k, size_t end, Ctx ctx) {
        while (k < end) {
            k = list(k, end, ctx);
            if (k < end) keyword(k++);
        }
    }

private:
    bool word(size_t k, const char* w) const { return r_.word(k, w); }
    bool name(size_t k) const { return r_.name(k); }
    bool is(size_t k, K kind) const { return k < t_.size() && t_[k].kind == kind; }
    const std::string& upper(size_t k) const { return t_[k].upper; }
    void mark(size_t k, Role role) {
        if (k < t_.size()) r_.roles_[k] = role;
    }
    void keyword(size_t k) {
        if (is(k, K::Word)) mark(k, Role::Keyword);
    }
    // The token after the parentheses opened at k, within `end`.
    size_t after(size_t k, size_t end) const { return std::min(t_[k].match, end - 1) + 1; }
    // The last token of a name of parts joined by '.' that starts at k.
    size_t dotted(size_t k, size_t end) const {
        while (k + 2 < end && is(k + 1, K::Dot) && name(k + 2)) k += 2;
        return k;
    }
    void marks(size_t first, size_t last, Role role) {
        for (size_t j = first; j <= last; j += 2) mark(j, role);
    }
    // Whether the parentheses opened at k lie past those the grammar
    // follows; then every name in them is read as a column.
    bool opaque(size_t k, size_t end) {
        if (t_[k].depth < kMaxParentheses) return false;
        for (size_t j = k + 1; j < std::min(t_[k].match, end); ++j)
            if (name(j)) mark(j, Role::Column);
        return true;
    }

    // A query: [WITH ...] arms joined by UNION, INTERSECT or EXCEPT, and the
    // clauses after them; the token it stops at.
    size_t query(size_t k, size_t end) {
        const Scan outer = seen_;
        if (word(k, "WITH")) k = with(k, end);
        while (k < end) {
            seen_ = Scan{};
            if (is(k, K::Open)) {
                if (!opaque(k, end)) query(k + 1, std::min(t_[k].match, end));
                k = after(k, end);
            } else if (word(k, "SELECT")) {
                k = select(k, end);
            } else if (word(k, "VALUES")) {
                keyword(k);
                k = values(k + 1, end);
            } else if (word(k, "TABLE") && name(k + 1)) {
                keyword(k);
                const size_t last = dotted(k + 1, end);
                marks(k + 1, last, Role::Relation);
                k = last + 1;
            } else {
                break;
            }
            k = clauses(k, end);
            if (k < end && r_.clauseAt(k, end, seen_) == Clause::Compound) {
                keyword(k++);
                if (word(k, "ALL") || word(k, "DISTINCT")) keyword(k++);
                continue;
            }
            break;
        }
        seen_ = outer;
        return k;
    }

    // WITH [RECURSIVE] name [(columns)] AS [[NOT] MATERIALIZED] (query), ...:
    // the token of the statement after it. Only a list of this shape is
    // the statement's.
    size_t with(size_t k, size_t end) {
        const size_t at = k;
        keyword(k++);
        // RECURSIVE but where it names the common table expression
        if (word(k, "RECURSIVE") && !word(k + 1, "AS") && !is(k + 1, K::Open)) keyword(k++);
        WithList list;
        for (;;) {
            if (k >= end || !name(k)) return k;
            Cte cte{t_[k].key, 0, 0, std::nullopt};
            mark(k++, Role::Cte);
            if (is(k, K::Open)) {
                if (t_[k].match >= end) return k;
                cte.columns = r_.columnList(k, end);
                for (size_t j = k + 1; j < t_[k].match; ++j)
                    if (name(j)) mark(j, Role::ListColumn);
                k = t_[k].match + 1;
            }
            if (!word(k, "AS")) return k;
            keyword(k++);
            if (word(k, "NOT")) keyword(k++);
            if (word(k, "MATERIALIZED")) keyword(k++);
            if (!is(k, K::Open) || t_[k].match >= end) return k;
            cte.open = k;
            cte.close = t_[k].match;
            if (!opaque(k, end)) query(k + 1, cte.close);
            list.ctes.push_back(cte);
            k = cte.close + 1;
            if (is(k, K::Comma)) {
                ++k;
                continue;
            }
            if (k >= end) return k;
            list.main = k;
            r_.withs_[at] = std::move(list);
            return k;
        }
    }

    // SELECT [DISTINCT [ON (...)] | ALL] [TOP n [PERCENT]] items, up to its
    // clauses.
    size_t select(size_t k, size_t end) {
        keyword(k++);
        if (word(k, "DISTINCT") || word(k, "ALL")) {
            keyword(k++);
            if (word(k, "ON") && is(k + 1, K::Open)) {
                keyword(k++);
                k = group(k, end, Ctx::Plain);
            }
        }
        if (word(k, "TOP") && k + 1 < end &&
            (is(k + 1, K::Number) || is(k + 1, K::Open) || is(k + 1, K::Parameter))) {
            keyword(k++);
            k = is(k, K::Open) ? after(k, end) : k + 1;
            if (word(k, "PERCENT")) keyword(k++);
        }
        return list(k, end, Ctx::Item);
    }

    // The clauses of a SELECT or a compound from k: the token of the
    // compound's word or of what ends them.
    size_t clauses(size_t k, size_t end) {
        while (k < end) {
            const Clause c = r_.clauseAt(k, end, seen_);
            if (c == Clause::None) {
                if (is(k, K::Semicolon) || is(k, K::Close)) return k;
                // what the reader does not follow
                keyword(k);
                k = expression(k + 1, end, Ctx::Where);
                continue;
            }
            if (c == Clause::Compound) return k;
            seen_.met(c);
            keyword(k);
            switch (c) {
            case Clause::From: {
                std::vector<FromItem>& items = r_.froms_[k];
                k = from(k + 1, end, items);
                break;
            }
            case Clause::Where:
            case Clause::Having:
                k = expression(k + 1, end, Ctx::Where);
                break;
            case Clause::GroupBy:
                keyword(k + 1);
                k = list(k + 2, end, Ctx::Plain);
                break;
            case Clause::OrderBy:
                keyword(k + 1);
                k = list(k + 2, end, Ctx::Order);
                break;
            case Clause::Rows:
                k = rows(k + 1, end);
                break;
            case Clause::Window:
                k = windows(k + 1, end);
                break;
            default: // FOR UPDATE, ... [OF names]: no name of it reads a column
                for (++k; k < end && (name(k) || is(k, K::Dot) || is(k, K::Comma)); ++k) {
                    if (r_.clauseAt(k, end, seen_) != Clause::None) break;
                    mark(k, Role::Keyword);
                }
                break;
            }
        }
        return k;
    }

    // LIMIT, OFFSET and FETCH: their counts between their words.
    size_t rows(size_t k, size_t end) {
        while (k < end) {
            if (is(k, K::Word) && rows_word(upper(k))) {
                keyword(k++);
                continue;
            }
            if (is(k, K::Comma)) {
                ++k;
                continue;
            }
            const size_t next = expression(k, end, Ctx::Rows);
            if (next == k) return k;
            k = next;
        }
        return k;
    }

    // WINDOW name AS (...), ...
    size_t windows(size_t k, size_t end) {
        while (k + 2 < end && name(k) && word(k + 1, "AS") && is(k + 2, K::Open)) {
            mark(k, Role::Alias);
            keyword(k + 1);
            window(k + 2, end);
            k = after(k + 2, end);
            if (!is(k, K::Comma)) break;
            ++k;
        }
        return k;
    }

    // A window's parentheses at `open`: [name] [PARTITION BY ...] [ORDER BY
    // ...] [frame].
    void window(size_t open, size_t end) {
        if (opaque(open, end)) return;
        const size_t close = std::min(t_[open].match, end);
        size_t k = open + 1;
        if (k < close && name(k) &&
            !(is(k, K::Word) && (in(upper(k), {"PARTITION", "ORDER"}) || frame_word(upper(k)))))
            mark(k++, Role::Alias);
        while (k < close) {
            if (word(k, "PARTITION") && word(k + 1, "BY")) {
                keyword(k);
                keyword(k + 1);
                k = list(k + 2, close, Ctx::Window);
            } else if (word(k, "ORDER") && word(k + 1, "BY")) {
                keyword(k);
                keyword(k + 1);
                k = list(k + 2, close, Ctx::Order);
            } else if (is(k, K::Word) && frame_word(upper(k))) {
                keyword(k++);
            } else {
                const size_t next = expression(k, close, Ctx::Frame);
                k = next == k ? k + 1 : next;
            }
        }
    }

    // VALUES (...), (...)
    size_t values(size_t k, size_t end) {
        while (is(k, K::Open) && k < end) {
            k = group(k, end, Ctx::Plain);
            if (!is(k, K::Comma)) break;
            ++k;
        }
        return k;
    }

    // The relations of a FROM from k, each "[LATERAL] <relation> [[AS] alias
    // [(columns)]] [ON ... | USING (...)]", between commas and joins: the
    // token of what ends them.
    size_t from(size_t k, size_t end, std::vector<FromItem>& items) {
        while (k < end) {
            if (is(k, K::Comma)) {
                ++k;
                continue;
            }
            if (joins(k)) {
                keyword(k++);
                continue;
            }
            if (word(k, "ON")) {
                keyword(k);
                k = expression(k + 1, end, Ctx::On);
                continue;
            }
            if (word(k, "USING") && is(k + 1, K::Open)) {
                keyword(k);
                k = group(k + 1, end, Ctx::Plain);
                continue;
            }
            if (ends_from(k, end)) return k;
            k = relation(k, end, items);
        }
        return k;
    }

    // Whether the word at k is one of a join: JOIN, or a word of a join
    // before its JOIN (LEFT, NATURAL, ...), which may else name a relation.
    bool joins(size_t k) const {
        size_t j = k;
        while (is(j, K::Word) && join_word(upper(j)) && upper(j) != "JOIN") ++j;
        return word(j, "JOIN");
    }

    // Whether token k ends the relations of a FROM.
    bool ends_from(size_t k, size_t end) const {
        return is(k, K::Semicolon) || is(k, K::Close) || r_.clauseAt(k, end, seen_) != Clause::None;
    }

    // Whether a word after a relation is not its alias.
    bool aliasless(size_t k, size_t end) const {
        if (!is(k, K::Word)) return false;
        const std::string& u = upper(k);
        if (joins(k) || u == "ON" || u == "USING" || ends_from(k, end)) return true;
        if (pg_)
            return (u == "TABLESAMPLE" && call(k + 1, end)) || (u == "WITH" && word(k + 1, "ORDINALITY"));
        return (u == "INDEXED" && word(k + 1, "BY")) || (u == "NOT" && word(k + 1, "INDEXED"));
    }

    // A function's call or a relation's name starts at k: what follows its
    // name is a '('.
    bool call(size_t k, size_t end) const {
        if (!name(k)) return false;
        const size_t last = dotted(k, end);
        return is(last + 1, K::Open);
    }

    // One relation of a FROM at k: the token after it, up to its ON or USING.
    size_t relation(size_t k, size_t end, std::vector<FromItem>& items) {
        FromItem item;
        // LATERAL before a sub-query or a function; ONLY before a table
        if (word(k, "LATERAL") && (is(k + 1, K::Open) || call(k + 1, end))) {
            keyword(k++);
            item.lateral = true;
        }
        if (pg_ && word(k, "ONLY") && name(k + 1)) keyword(k++);
        if (is(k, K::Open)) {
            item.open = k;
            const size_t close = std::min(t_[k].match, end);
            std::vector<FromItem> inside;
            if (!opaque(k, end))
                r_.opensQuery(k) ? (void)query(k + 1, close) : (void)from(k + 1, close, inside);
            k = after(k, end);
        } else if (pg_ && word(k, "ROWS") && word(k + 1, "FROM") && is(k + 2, K::Open)) {
            // ROWS FROM (f(...) [AS (column definitions)], ...)
            keyword(k);
            keyword(k + 1);
            item.call = true;
            item.open = k + 2;
            if (!opaque(k + 2, end)) expressions(k + 3, std::min(t_[k + 2].match, end), Ctx::Args);
            k = ordinality(after(k + 2, end));
        } else if (name(k)) {
            const size_t last = dotted(k, end);
            if (is(last + 1, K::Open)) {
                marks(k, last, Role::Function);
                item.call = true;
                item.open = last + 1;
                const bool xml = pg_ && is(last, K::Word) && upper(last) == "XMLTABLE";
                k = ordinality(xml ? xmltable(last + 1, end, item) : arguments(last, end));
            } else {
                marks(k, last, Role::Relation);
                item.name = k;
                item.nameEnd = last + 1;
                k = last + 1;
                if (pg_ && r_.star(k)) ++k;
            }
        } else {
            return k + 1;
        }
        if (word(k, "AS") && name(k + 1)) {
            keyword(k++);
            item.alias = k;
        } else if (name(k) && !aliasless(k, end)) {
            item.alias = k;
        } else if (pg_ && item.call && word(k, "AS") && is(k + 1, K::Open)) {
            // a function's column definitions without an alias
            keyword(k++);
            k = columns(k, end, item);
        }
        if (item.alias != FromItem::none) {
            mark(k++, Role::Alias);
            k = columns(k, end, item);
        }
        item.end = k;
        // INDEXED BY name, NOT INDEXED; TABLESAMPLE method (...) [REPEATABLE (...)]
        if (word(k, "INDEXED") && word(k + 1, "BY") && name(k + 2)) {
            keyword(k), keyword(k + 1), keyword(k + 2);
            k += 3;
        } else if (word(k, "NOT") && word(k + 1, "INDEXED")) {
            keyword(k), keyword(k + 1);
            k += 2;
        } else if (pg_ && word(k, "TABLESAMPLE")) {
            keyword(k++);
            if (call(k, end)) k = arguments(dotted(k, end), end);
            if (word(k, "REPEATABLE") && is(k + 1, K::Open)) {
                keyword(k++);
                k = group(k, end, Ctx::Plain);
            }
        }
        items.push_back(item);
        return k;
    }

    // WITH ORDINALITY after a function of a FROM at k: the token after it.
    size_t ordinality(size_t k) {
        if (pg_ && word(k, "WITH") && word(k + 1, "ORDINALITY")) {
            keyword(k++);
            keyword(k++);
        }
        return k;
    }

    // A list of column names at k, if one stands there, as the list of
    // `item`: the token after it. The types of a column definition list
    // are keywords.
    size_t columns(size_t k, size_t end, FromItem& item) {
        if (!is(k, K::Open)) return k;
        const std::optional<ColumnList> list = r_.columnList(k, end);
        if (!list) return k;
        item.list = k;
        for (size_t j = k + 1; j < t_[k].match; ++j)
            if (name(j)) mark(j, Role::Keyword);
        for (const ColumnList::Name& n : list->names) mark(n.token, Role::ListColumn);
        return after(k, end);
    }

    // XMLTABLE's arguments at `open`: [XMLNAMESPACES (...),] row PASSING
    // ... COLUMNS name type [PATH ...] [DEFAULT ...] [[NOT] NULL] | name
    // FOR ORDINALITY, ...; each column's name a name of its list, kept in
    // `item`. The token after them.
    size_t xmltable(size_t open, size_t end, FromItem& item) {
        if (opaque(open, end)) return after(open, end);
        const size_t close = std::min(t_[open].match, end);
        const int depth = t_[open].depth + 1;
        size_t k = open + 1;
        while (k < close && !(word(k, "COLUMNS") && t_[k].depth == depth)) ++k;
        expressions(open + 1, k, Ctx::Args);
        if (k < close) keyword(k++);
        while (k < close) {
            if (name(k)) {
                mark(k, Role::ListColumn);
                item.columns.push_back(k++);
            }
            while (k < close && !is(k, K::Comma)) {
                if (word(k, "PATH") || word(k, "DEFAULT")) {
                    keyword(k);
                    const size_t next = expression(k + 1, close, Ctx::Plain);
                    k = next == k + 1 ? k + 2 : next;
                } else if (is(k, K::Open)) {
                    k = after(k, close);
                } else {
                    keyword(k++);
                }
            }
            ++k;
        }
        return after(open, end);
    }

    // The comma-separated expressions from k: the token that ends them.
    size_t list(size_t k, size_t end, Ctx ctx) {
        for (;;) {
            k = expression(k, end, ctx);
            if (k < end && is(k, K::Comma)) {
                ++k;
                continue;
            }
            return k;
        }
    }

    // The parentheses at k, read as a query or as expressions of `ctx`: the
    // token after them.
    size_t group(size_t k, size_t end, Ctx ctx) {
        const size_t close = std::min(t_[k].match, end);
        if (!opaque(k, end)) r_.opensQuery(k) ? queries(k + 1, close) : expressions(k + 1, close, ctx);
        return after(k, end);
    }

    // The arguments of the function whose name ends at `last`: the token
    // after them.
    size_t arguments(size_t last, size_t end) {
        const size_t open = last + 1;
        const size_t close = std::min(t_[open].match, end);
        if (opaque(open, end)) return after(open, end);
        if (r_.opensQuery(open)) {
            queries(open + 1, close);
            return after(open, end);
        }
        const std::string& f = upper(last);
        size_t k = open + 1;
        // EXTRACT(field FROM ...), TRIM(LEADING ... FROM ...)
        if (is(last, K::Word) && f == "EXTRACT" && name(k) && word(k + 1, "FROM")) keyword(k);
        if (is(last, K::Word) && f == "TRIM" && is(k, K::Word) &&
            in(upper(k), {"LEADING", "TRAILING", "BOTH"}))
            keyword(k);
        expressions(k, close, Ctx::Args);
        return after(open, end);
    }

    // Whether the parentheses that end at k - 1 are a call's (or its
    // FILTER's or WITHIN GROUP's): what OVER may follow.
    bool afterCall(size_t k) const {
        if (k == 0 || !is(k - 1, K::Close) || t_[k - 1].match >= k) return false;
        const size_t open = t_[k - 1].match;
        return open > 0 && (r_.roles_[open - 1] == Role::Function || word(open - 1, "FILTER") ||
                            (word(open - 1, "GROUP") && word(open - 2, "WITHIN")));
    }

    // Whether the item of a select list ends before token k.
    bool itemEnds(size_t k, size_t end) const {
        return k >= end || is(k, K::Comma) || is(k, K::Close) || is(k, K::Semicolon) ||
               r_.clauseAt(k, end, seen_) != Clause::None;
    }

    // Whether token k ends an expression of `ctx`; `have`: an operand
    // stands before it.
    bool ends(size_t k, size_t end, Ctx ctx, bool have) const {
        if (is(k, K::Comma) || is(k, K::Semicolon) || is(k, K::Close)) return true;
        if (!is(k, K::Word) || ctx == Ctx::Args) return false;
        const std::string& u = upper(k);
        if (ctx == Ctx::Frame && frame_word(u)) return true;
        if (ctx == Ctx::Rows && rows_word(u)) return true;
        if (!have) {
            // a clause's word no name bears: nothing of the expression stands
            return in(u, {"FROM", "WHERE", "GROUP", "HAVING", "ORDER", "LIMIT", "UNION", "INTERSECT",
                          "EXCEPT"}) &&
                   r_.clauseAt(k, end, seen_) != Clause::None;
        }
        if (ctx == Ctx::On && (joins(k) || u == "ON" || u == "USING")) return true;
        if ((ctx == Ctx::Order || ctx == Ctx::Window) && in(u, {"ROWS", "RANGE", "GROUPS"})) return true;
        return r_.clauseAt(k, end, seen_) != Clause::None;
    }

    // One expression from k, up to what ends it: that token.
    size_t expression(size_t k, size_t end, Ctx ctx) {
        bool have = false;
        while (k < end && !ends(k, end, ctx, have)) {
            switch (t_[k].kind) {
            case K::Open:
                k = group(k, end, Ctx::Plain);
                have = true;
                break;
            case K::Number:
            case K::Literal:
            case K::Parameter:
                have = true;
                ++k;
                break;
            case K::Word:
            case K::QuotedName:
                k = operand(k, end, ctx, have);
                break;
            case K::Other:
                k = sign(k, end, have);
                break;
            default:
                ++k;
                break;
            }
        }
        return k;
    }

    // A sign at k: "::" and its type, '*' as an operand, brackets, or an
    // operator.
    size_t sign(size_t k, size_t end, bool& have) {
        const std::string s = r_.sql_.substr(t_[k].pos, t_[k].end - t_[k].pos);
        if (s == "::") {
            ++k;
            if (name(k)) {
                const size_t last = dotted(k, end);
                marks(k, last, Role::Keyword);
                k = last + 1;
                if (is(k, K::Open) && !r_.opensQuery(k)) k = after(k, end);
            }
            have = true;
            return k;
        }
        // an operand: a closing bracket, a marker of a value, a star but in
        // an operator of several signs (PostgreSQL's !~*)
        const bool joined = k > 0 && is(k - 1, K::Other) && t_[k - 1].end == t_[k].pos;
        if (s == "]" || s == "?" || (s == "*" && !have && !joined)) {
            have = true;
            return k + 1;
        }
        have = false;
        return k + 1;
    }

    // A word or quoted name at k in an expression: the token after what it
    // starts.
    size_t operand(size_t k, size_t end, Ctx ctx, bool& have) {
        const bool w = is(k, K::Word);
        const std::string u = w ? upper(k) : std::string();
        // A word before a '.' qualifies a name, whatever word it is ("WITH.Q").
        const bool qualifies = is(k + 1, K::Dot);
        if (w && !qualifies) {
            if (const size_t next = fixed(k, end, ctx, u, have)) return next;
        }
        if (have) {
            // After an operand: an alias where the grammar takes one, else a
            // word of an operator, its right operand after it.
            if (ctx == Ctx::Item && itemEnds(k + 1, end)) {
                mark(k, Role::Alias);
                return k + 1;
            }
            if (w && ctx == Ctx::Order && in(u, {"ASC", "DESC", "NULLS", "FIRST", "LAST"})) {
                keyword(k);
                return k + 1;
            }
            if (w && ctx == Ctx::Order && u == "USING" && pg_) {
                keyword(k);
                return k + 2;
            }
            if (!w) {
                mark(k, Role::Alias);
                return k + 1;
            }
            mark(k, Role::Operator);
            have = false;
            return k + 1;
        }
        if (w && !qualifies) {
            // Words that begin an operand or stand for one.
            if (in(u, {"EXISTS", "DISTINCT", "ALL", "ANY", "SOME"}) ||
                (u == "ARRAY" && (is(k + 1, K::Open) || is(k + 1, K::Other)))) {
                keyword(k);
                return k + 1;
            }
            if (!is(k + 1, K::Open) && literal_word(u)) {
                keyword(k);
                have = true;
                return k + 1;
            }
            if (reserved_word(u)) {
                keyword(k);
                return k + 1;
            }
            if (u == "GROUPING" && word(k + 1, "SETS")) {
                keyword(k);
                keyword(k + 1);
                return k + 2;
            }
            // PostgreSQL's typed literal: DATE '2024-01-01', INTERVAL '1 day'
            if (pg_ && is(k + 1, K::Literal)) {
                keyword(k);
                return k + 1;
            }
        }
        // A column, or a function's call, by a name of parts joined by '.'.
        size_t last = k;
        while (last + 2 < end && is(last + 1, K::Dot) && (name(last + 2) || r_.star(last + 2))) last += 2;
        have = true;
        if (name(last) && is(last + 1, K::Open)) {
            marks(k, last, Role::Function);
            return arguments(last, end);
        }
        for (size_t j = k; j <= last; j += 2)
            if (name(j)) mark(j, Role::Column);
        return last + 1;
    }

    // Words of one meaning in an expression, whatever stands before them
    // (`have`: an operand does), and those of operators of several words:
    // the token after them, or 0 for a word that is none of them.
    size_t fixed(size_t k, size_t end, Ctx ctx, const std::string& u, bool& have) {
        if (in(u, {"CASE", "WHEN", "THEN", "ELSE", "AND", "OR"})) {
            mark(k, in(u, {"AND", "OR"}) ? Role::Operator : Role::Keyword);
            have = false;
            return k + 1;
        }
        if (u == "NOT") {
            // prefix, or the first word of NOT LIKE, NOT IN, NOT BETWEEN, ...
            mark(k, Role::Operator);
            return k + 1;
        }
        if (u == "AS") {
            keyword(k);
            if (ctx == Ctx::Item && have && name(k + 1)) {
                mark(k + 1, Role::Alias);
                return k + 2;
            }
            if (ctx == Ctx::Args) {
                // CAST(x AS type): the type up to the next argument
                size_t j = k + 1;
                for (; j < end && !is(j, K::Comma) && !is(j, K::Close); ++j)
                    if (is(j, K::Open))
                        j = after(j, end) - 1;
                    else if (name(j))
                        keyword(j);
                have = true;
                return j;
            }
            have = false;
            return k + 1;
        }
        if (!have) return 0;
        if (u == "END" || u == "ISNULL" || u == "NOTNULL") {
            mark(k, u == "END" ? Role::Keyword : Role::Operator);
            return k + 1;
        }
        if (u == "IS") {
            mark(k++, Role::Operator);
            if (word(k, "NOT")) mark(k++, Role::Operator);
            if (word(k, "DISTINCT") && word(k + 1, "FROM")) {
                mark(k, Role::Operator);
                mark(k + 1, Role::Operator);
                have = false;
                return k + 2;
            }
            if (is(k, K::Word) && in(upper(k), {"NULL", "TRUE", "FALSE"})) {
                keyword(k);
                return k + 1;
            }
            if (pg_ && is(k, K::Word)) {
                // IS [NOT] UNKNOWN, DOCUMENT, [NFC | ...] NORMALIZED, JSON [VALUE | ...] [WITH | WITHOUT
                // UNIQUE [KEYS]]
                if (in(upper(k), {"NFC", "NFD", "NFKC", "NFKD"}) && word(k + 1, "NORMALIZED")) keyword(k++);
                if (in(upper(k), {"UNKNOWN", "DOCUMENT", "NORMALIZED"})) {
                    keyword(k);
                    return k + 1;
                }
                if (upper(k) == "JSON") {
                    keyword(k++);
                    if (is(k, K::Word) && in(upper(k), {"VALUE", "SCALAR", "ARRAY", "OBJECT"})) keyword(k++);
                    if ((word(k, "WITH") || word(k, "WITHOUT")) && word(k + 1, "UNIQUE")) {
                        keyword(k++);
                        keyword(k++);
                        if (word(k, "KEYS")) keyword(k++);
                    }
                    return k;
                }
            }
            have = false;
            return k;
        }
        if (u == "BETWEEN") {
            mark(k++, Role::Operator);
            if (pg_ && (word(k, "SYMMETRIC") || word(k, "ASYMMETRIC"))) keyword(k++);
            have = false;
            return k;
        }
        if (u == "SIMILAR" && word(k + 1, "TO")) {
            mark(k, Role::Operator);
            mark(k + 1, Role::Operator);
            have = false;
            return k + 2;
        }
        if (u == "AT" && word(k + 1, "TIME") && word(k + 2, "ZONE")) {
            mark(k, Role::Operator);
            mark(k + 1, Role::Operator);
            mark(k + 2, Role::Operator);
            have = false;
            return k + 3;
        }
        if (u == "AT" && pg_ && word(k + 1, "LOCAL")) {
            keyword(k);
            keyword(k + 1);
            return k + 2;
        }
        if ((u == "WITH" || u == "WITHOUT") && word(k + 1, "TIME") && word(k + 2, "ZONE")) {
            keyword(k);
            keyword(k + 1);
            keyword(k + 2);
            return k + 3;
        }
        if (u == "COLLATE") {
            keyword(k++);
            if (name(k)) {
                const size_t last = dotted(k, end);
                marks(k, last, Role::Keyword);
                k = last + 1;
            }
            return k;
        }
        if (u == "OVER" && afterCall(k)) {
            keyword(k++);
            if (is(k, K::Open)) {
                window(k, end);
                return after(k, end);
            }
            if (name(k)) mark(k++, Role::Alias);
            return k;
        }
        if (u == "FILTER" && afterCall(k) && is(k + 1, K::Open)) {
            keyword(k);
            if (opaque(k + 1, end)) return after(k + 1, end);
            const size_t close = std::min(t_[k + 1].match, end);
            size_t j = k + 2;
            if (word(j, "WHERE")) keyword(j++);
            expressions(j, close, Ctx::Plain);
            return after(k + 1, end);
        }
        if (u == "WITHIN" && word(k + 1, "GROUP") && is(k + 2, K::Open)) {
            keyword(k);
            keyword(k + 1);
            if (opaque(k + 2, end)) return after(k + 2, end);
            const size_t close = std::min(t_[k + 2].match, end);
            size_t j = k + 3;
            if (word(j, "ORDER") && word(j + 1, "BY")) {
                keyword(j);
                keyword(j + 1);
                j += 2;
            }
            expressions(j, close, Ctx::Order);
            return after(k + 2, end);
        }
        if (ctx == Ctx::Args) {
            // SUBSTRING(x FROM 1 FOR 2), POSITION(a IN b), OVERLAY(... PLACING ...),
            // string_agg(x, ',' ORDER BY y)
            if (u == "ORDER" && word(k + 1, "BY")) {
                keyword(k);
                keyword(k + 1);
                have = false;
                return k + 2;
            }
            if (in(u, {"FROM", "FOR", "IN", "PLACING"})) {
                mark(k, Role::Operator);
                have = false;
                return k + 1;
            }
        }
        return 0;
    }

    // Words that stand for a value where an operand stands.
    bool literal_word(const std::string& u) const {
        if (in(u, {"NULL", "TRUE", "FALSE", "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP"}))
            return true;
        return pg_ && in(u, {"LOCALTIME", "LOCALTIMESTAMP", "CURRENT_USER", "SESSION_USER", "CURRENT_ROLE",
                             "CURRENT_CATALOG", "CURRENT_SCHEMA", "USER"});
    }

    Reader& r_;
    const std::vector<Tok>& t_;
    const bool pg_;
    Scan seen_; // the clauses of the statement being read, met so far
};

void read_grammar(Reader& r, TextKind kind) {
    Grammar g(r);
    if (kind == TextKind::Query)
        g.queries(0, r.tokens().size());
    else
        g.expressions(0, r.tokens().size(), Ctx::Plain);
}

} // namespace placement
