#include "builder/rules/query_shape.h"

#include <algorithm>
#include <charconv>

namespace placement {

std::string upper(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

namespace {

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

} // namespace

bool meets(const Names& names, const Names& set) {
    return std::any_of(names.begin(), names.end(),
                       [&set](const std::string& n) { return set.count(n) != 0; });
}

bool reserved_word(const std::string& u) {
    static const Names words = {"ALL",    "AND",    "AS",        "BETWEEN", "CASE",  "COLLATE", "DISTINCT",
                                "ELSE",   "ESCAPE", "EXCEPT",    "EXISTS",  "FALSE", "FROM",    "GROUP",
                                "HAVING", "IN",     "INTERSECT", "IS",      "JOIN",  "LIKE",    "LIMIT",
                                "NOT",    "NULL",   "ON",        "OR",      "ORDER", "SELECT",  "THEN",
                                "TRUE",   "UNION",  "USING",     "VALUES",  "WHEN",  "WHERE",   "WITH"};
    return words.count(u) != 0;
}

bool ends_where(Clause c) {
    return c != Clause::None && c != Clause::From && c != Clause::Where;
}

WhereName Item::where() const {
    if (aggregate) {
        const auto read = columns.find(upper);
        if (read != columns.end() && !read->second.first.empty())
            return {WhereKind::Aggregate, read->second.first, read->second.second};
        return {WhereKind::Other, {}, {}};
    }
    if (!column.empty()) return {WhereKind::Column, column, columnKey, ofResult};
    return {WhereKind::Other, {}, {}};
}

const Item* Statement::item(const std::string& key, const std::string& upperName) const {
    const auto named = [](const Item& i) { return !i.star && !i.key.empty(); };
    for (const Item& i : result.items)
        if (named(i) && i.key == key) return &i;
    if (upperName.empty()) return nullptr;
    return one_in_any_case(result.items, upperName,
                           [&](const Item& i) { return named(i) ? i.upper : std::string(); });
}

WhereName Statement::where(const std::string& key, const std::string& upperName) const {
    WhereName w;
    if (const Item* exact = item(key, std::string())) {
        w = exact->where();
    } else if (const auto star = starred.find(key); star != starred.end()) {
        w = {WhereKind::Column, star->second, star->first, true};
    } else if (const Item* i = item(key, upperName)) {
        w = i->where();
    } else if (const auto* blind =
                   one_in_any_case(starred, upperName, [](const auto& c) { return upper(c.first); })) {
        w = {WhereKind::Column, blind->second, blind->first, true};
    } else if (starOverJoin) {
        w.kind = WhereKind::Unknown;
    }
    w.qualified = joined && (w.kind == WhereKind::Column || w.kind == WhereKind::Aggregate);
    return w;
}

bool Reader::lineCommentBefore(size_t at) const {
    const auto it =
        std::lower_bound(t_.begin(), t_.end(), at, [](const Tok& x, size_t p) { return x.pos < p; });
    return it == t_.end() ? endsInLineComment_ : it->afterLineComment;
}

void Reader::read(TextKind kind) {
    deep_.form = Form::Deep;
    textEnd_ = sql_.size();
    vcl::TSqlLexer lexer(sql_, dialect_);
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
        k.key = vcl::SqlNameKey(sql_, x, dialect_);
        t_.push_back(std::move(k));
    }
    endsInLineComment_ = lineComment;
    std::vector<size_t> opens; // each '(' open
    for (size_t i = 0; i < t_.size(); ++i) {
        Tok& k = t_[i];
        if (k.kind == K::Close && !opens.empty()) {
            k.match = opens.back();
            t_[opens.back()].match = i;
            opens.pop_back();
        }
        k.depth = static_cast<int>(opens.size());
        if (k.kind == K::Open) opens.push_back(i);
    }
    // A '(' opens a query when its first word opens one there (WITH and
    // VALUES before a '.' are names: "SUM(with.AMT)"), or its first token
    // is a '(' that does, closed where a query goes on or ends: a compound's
    // first arm, a query in parentheses of its own.
    queryOpen_.assign(t_.size(), false);
    for (size_t i = t_.size(); i-- > 0;) {
        if (t_[i].kind != K::Open) continue;
        if (queryWord(i + 1)) {
            queryOpen_[i] = true;
        } else if (i + 1 < t_.size() && queryOpen_[i + 1] && t_[i].match < t_.size() &&
                   t_[i + 1].match < t_[i].match) {
            const size_t after = t_[i + 1].match + 1;
            queryOpen_[i] = after == t_[i].match || word(after, "UNION") || word(after, "INTERSECT") ||
                            word(after, "EXCEPT") || word(after, "ORDER") || word(after, "LIMIT") ||
                            word(after, "OFFSET") || word(after, "FETCH");
        }
    }
    int queries = 0;
    for (size_t i = 0; i < t_.size(); ++i) {
        Tok& k = t_[i];
        if (k.kind == K::Close && k.match < i && queryOpen_[k.match]) --queries;
        k.query = queries;
        if (k.kind == K::Open && queryOpen_[i]) ++queries;
    }
    read_grammar(*this, kind);
}

bool Reader::queryWord(size_t k) const {
    if (word(k, "SELECT")) return true;
    if (!word(k, "WITH") && !word(k, "VALUES")) return false;
    return !(k + 1 < t_.size() && t_[k + 1].kind == K::Dot);
}

std::string Reader::text(size_t a, size_t b) const {
    std::string out;
    for (size_t k = a; k < b; ++k) out.append(sql_, t_[k].pos, t_[k].end - t_[k].pos);
    return out;
}

Clause Reader::clauseAt(size_t k, size_t end, const Scan& seen) const {
    // FROM of IS DISTINCT FROM, ...
    if (k >= end || t_[k].kind != K::Word || role(k) == Role::Operator) return Clause::None;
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

// The common table expressions of the statement's WITH into st.ctes, as
// the grammar read them; the token of the statement after them, or st.begin
// for a text without WITH or of another shape.
size_t Reader::readWith(Statement& st, const std::vector<Cte>& outer) const {
    st.ctes = outer;
    const auto with = withs_.find(st.begin);
    if (with == withs_.end() || with->second.main >= st.end) return st.begin;
    // A name a query of its own gives hides the one around it.
    for (const Cte& c : with->second.ctes) {
        st.ctes.erase(
            std::remove_if(st.ctes.begin(), st.ctes.end(), [&](const Cte& o) { return o.key == c.key; }),
            st.ctes.end());
        st.ctes.push_back(c);
    }
    return with->second.main;
}

std::optional<ColumnList> Reader::columnList(size_t k, size_t end) const {
    if (k >= end || t_[k].kind != K::Open || t_[k].match >= end) return std::nullopt;
    ColumnList list;
    list.open = k;
    const size_t close = t_[k].match;
    for (size_t j = k + 1; j < close; ++j) {
        if (!name(j)) return std::nullopt;
        list.names.push_back({t_[j].key, sql_.substr(t_[j].pos, t_[j].end - t_[j].pos), t_[j].upper, j});
        // its type, up to the next name
        size_t next = j + 1;
        while (next < close && t_[next].kind != K::Comma)
            next = t_[next].kind == K::Open ? t_[next].match + 1 : next + 1;
        if (next > j + 1 && (dialect_ != vcl::TSqlDialect::PostgreSQL || !name(j + 1))) return std::nullopt;
        j = next;
    }
    if (list.names.empty()) return std::nullopt;
    return list;
}

namespace {

// The result's columns by name, of its items.
void name_items(ResultColumns& result) {
    for (const Item& item : result.items) {
        if (item.star || item.key.empty()) continue;
        result.onResult.emplace(item.key, item.spelling);
        if (item.grouped) result.groups.insert(item.key);
    }
}

} // namespace

const Statement& Reader::named(const Statement& in, const ColumnList& list) {
    auto& slot = named_[{&in, list.open}];
    if (slot) return *slot;
    // PostgreSQL names the first items by a shorter list, and the others
    // keep their own names; SQLite refuses a list of another length.
    const size_t n = list.names.size();
    const bool fits =
        in.result.listed && (n == in.result.items.size() ||
                             (dialect_ == vcl::TSqlDialect::PostgreSQL && n < in.result.items.size()));
    if (!fits) {
        // Items the list cannot name by their places: nothing is known of
        // the names it gives, and no condition goes into the query under them.
        slot = std::make_unique<Statement>();
        Statement& st = *slot;
        st.begin = in.begin;
        st.end = in.end;
        st.main = in.main;
        st.ctes = in.ctes;
        st.form = Form::NoWhere;
        st.arms = in.arms;
        st.readsDeep = in.readsDeep || in.form == Form::Deep;
        return st;
    }
    slot = std::make_unique<Statement>(in);
    Statement& st = *slot;
    st.result = ResultColumns{};
    st.result.listed = true;
    st.result.items = in.result.items;
    st.starred.clear();
    for (size_t i = 0; i < n; ++i) {
        // As if the item were written "<expression> AS <name>".
        Item& item = st.result.items[i];
        const ColumnList::Name& name = list.names[i];
        if (item.column.empty() || item.upper != name.upper) item.column.clear();
        item.key = name.key;
        item.spelling = name.spelling;
        item.upper = name.upper;
    }
    name_items(st.result);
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
        arms.emplace_back(armBegin, k);
        armBegin = k + 1;
        if (word(armBegin, "ALL") || word(armBegin, "DISTINCT")) ++armBegin;
    }
    const size_t firstEnd = arms.empty() ? st.end : arms.front().second;
    if (!arms.empty()) {
        arms.emplace_back(armBegin, st.end);
        st.form = Form::Compound;
        readCompound(st, arms, nesting);
    }
    if (st.main < st.end && t_[st.main].kind == K::Open && t_[st.main].match < st.end) {
        readParenthesised(st, nesting);
    } else {
        if (st.form != Form::Compound && !word(st.main, "SELECT")) st.form = Form::NoWhere;
        // A compound's result is named by its first arm.
        readSelect(st, st.main, firstEnd, nesting);
    }
    *slot = std::move(st);
    return *slot;
}

// The arms of a compound: the groups of its result, and whether it reads
// past the nesting the program follows.
void Reader::readCompound(Statement& st, const std::vector<std::pair<size_t, size_t>>& arms, int nesting) {
    st.arms = true;
    for (const auto& [a, b] : arms) {
        // An arm in parentheses is read inside them; what follows the last
        // (its ORDER BY, LIMIT) belongs to the compound.
        size_t from = a, to = b;
        if (from < to && t_[from].kind == K::Open && t_[from].match < to) {
            to = t_[from].match;
            ++from;
        }
        const Statement& arm = analyse(from, to, st.ctes, nesting + 1);
        st.armList.push_back({a, b, &arm});
        st.result.groups.insert(arm.result.groups.begin(), arm.result.groups.end());
        st.readsDeep = st.readsDeep || arm.form == Form::Deep || arm.readsDeep;
    }
}

// A query in parentheses, or the first arm of a compound so written: its
// result is the query's inside.
void Reader::readParenthesised(Statement& st, int nesting) {
    const Statement& in = analyse(st.main + 1, t_[st.main].match, st.ctes, nesting + 1);
    // The arms' groups are those of the compound's result.
    Names groups = std::move(st.result.groups);
    st.result = in.result;
    st.starred = in.starred;
    if (st.form == Form::Compound) st.result.groups = std::move(groups);
    st.arms = st.arms || in.arms;
    st.readsDeep = st.readsDeep || in.form == Form::Deep || in.readsDeep;
    if (st.form == Form::Compound) return;
    st.form = Form::Parenthesised;
    st.rows.reshapedBy = in.rows.by();
    st.inner = &in;
    st.innerOpen = st.main;
    st.innerClose = t_[st.main].match;
}

// The clauses of a SELECT at its own level.
struct Reader::Clauses {
    size_t listBegin = 0, from = 0, fromEnd = 0, groupBy = 0, groupEnd = 0;
    bool distinct = false, top = false, window = false;
    bool filters = false; // a clause that changes its rows beside ORDER BY and FOR UPDATE
    std::vector<size_t> aggregates;
    const Statement* single = nullptr; // the one query it reads alone, what a star stands for
};

// DISTINCT [ON (...)], ALL and TOP n [PERCENT] (its count is no item): the
// token the select list starts at.
size_t Reader::readHead(Statement& st, size_t k, size_t end, bool& distinct, bool& top) const {
    const auto reshape = [&st](const std::string& by) {
        if (st.rows.reshapedBy.empty()) st.rows.reshapedBy = by;
    };
    distinct = false;
    if (word(k, "DISTINCT") || word(k, "ALL")) {
        distinct = word(k, "DISTINCT");
        ++k;
        if (word(k, "ON")) {
            reshape("DISTINCT ON");
            if (k + 1 < end && t_[k + 1].kind == K::Open) k = std::min(t_[k + 1].match, end);
            ++k;
        }
    }
    size_t listBegin = k;
    if (word(k, "TOP")) {
        reshape("TOP");
        listBegin = k + 1 < end && t_[k + 1].kind == K::Open ? std::min(t_[k + 1].match, end) + 1 : k + 2;
        if (word(listBegin, "PERCENT")) ++listBegin;
    }
    top = listBegin != k;
    return listBegin;
}

Reader::Clauses Reader::readClauses(Statement& st, size_t k, size_t end) const {
    const int depth = t_[k - 1].depth;
    const int query = t_[k - 1].query;
    const auto reshape = [&st](const std::string& by) {
        if (st.rows.reshapedBy.empty()) st.rows.reshapedBy = by;
    };
    Clauses c;
    c.listBegin = readHead(st, k, end, c.distinct, c.top);
    c.from = c.fromEnd = c.groupBy = c.groupEnd = end;
    bool having = false;
    Scan seen;
    for (size_t j = k; j < end; ++j) {
        if (t_[j].depth != depth) continue;
        const Clause at = clauseAt(j, end, seen);
        if (at == Clause::None) continue;
        seen.met(at);
        if (at == Clause::From) {
            if (c.from == end) c.from = j;
            continue;
        }
        if (c.from < j && c.fromEnd == end) c.fromEnd = j;
        if (c.groupBy < end && c.groupEnd == end && j > c.groupBy + 1) c.groupEnd = j;
        if (at == Clause::GroupBy && c.groupBy == end) c.groupBy = j;
        if (at == Clause::Having) having = true;
        if (at == Clause::Rows) reshape(t_[j].upper);
        if (at != Clause::OrderBy && at != Clause::Lock) c.filters = true;
    }
    c.aggregates = aggregateCalls(k, end, query);
    // OVER where the grammar puts it, after a call's parentheses
    for (size_t j = k; j < end && !c.window; ++j)
        c.window = t_[j].query == query && word(j, "OVER") && role(j) == Role::Keyword;
    if (c.window) reshape("window function");
    st.rows.grouped = c.groupBy < end;
    if (!st.rows.grouped && (having || !c.aggregates.empty())) reshape("aggregate over all its rows");
    return c;
}

// The relations FROM reads, as the grammar read them, and the queries among
// them: sub-queries, and common table expressions by name, each with the
// list of column names that names its items.
void Reader::readFrom(Statement& st, Clauses& c, size_t begin, int nesting) {
    const size_t from = c.from, fromEnd = c.fromEnd;
    const auto found = froms_.find(from);
    if (from >= fromEnd || found == froms_.end()) return;
    const auto cteOf = [&](const std::string& key) -> const Cte* {
        for (const Cte& cte : st.ctes)
            if (cte.key == key && cte.close < begin) return &cte;
        return nullptr;
    };
    // The query of parentheses [open, close], named by `list`.
    const auto query = [&](size_t open, size_t close,
                           const std::optional<ColumnList>& list) -> const Statement* {
        if (close >= t_.size()) return &empty_;
        const Statement& in = analyse(open + 1, close, st.ctes, nesting + 1);
        st.readsDeep = st.readsDeep || in.form == Form::Deep || in.readsDeep;
        return list ? &named(in, *list) : &in;
    };
    const std::vector<FromItem>& items = found->second;
    st.joined = items.size() > 1;
    for (const FromItem& item : items) {
        Relation& r = st.from.emplace_back();
        r.lateral = item.lateral;
        std::optional<ColumnList> list;
        if (item.list != FromItem::none) list = columnList(item.list, t_.size());
        if (item.open != FromItem::none && !item.call && opensQuery(item.open)) {
            r.query = query(item.open, t_[item.open].match, list);
            r.open = item.open;
            r.close = t_[item.open].match;
        } else if (item.name != FromItem::none) {
            r.text = text(item.name, item.nameEnd);
            r.nameBegin = item.name;
            r.nameEnd = item.nameEnd;
            r.names.insert(t_[item.nameEnd - 1].key);
            if (const Cte* cte = item.nameEnd == item.name + 1 ? cteOf(t_[item.name].key) : nullptr) {
                r.query = query(cte->open, cte->close, cte->columns);
                if (list) r.query = &named(*r.query, *list);
                r.open = cte->open;
                r.close = cte->close;
                r.cte = cte->key;
                // a list of the common table expression's names its columns first
                if (cte->columns)
                    for (const ColumnList::Name& n : cte->columns->names) r.columns.insert(n.key);
            }
        }
        // Its alias names it instead; a list after the alias names its columns.
        if (item.alias != FromItem::none) r.names = {t_[item.alias].key};
        if (list) {
            r.columns.clear();
            for (const ColumnList::Name& n : list->names) r.columns.insert(n.key);
        }
        for (const size_t c : item.columns) r.columns.insert(t_[c].key);
        if (r.query) st.sourceGroups.insert(r.query->result.groups.begin(), r.query->result.groups.end());
    }
    // the one relation, its name and alias all there is of it
    const bool alone = items.size() == 1 && items.front().end == fromEnd;
    if (alone && st.from.front().query && !st.joined) c.single = st.from.front().query;
}

// One item of a select list, of tokens [a, b).
Item Reader::readItem(size_t a, size_t b, int query, const std::vector<size_t>& aggregates,
                      const Names& sourceGroups) const {
    Item item;
    if (a >= b) return item;
    if (star(b - 1)) {
        item.star = b - a == 1 || (b - a == 3 && name(a) && t_[a + 1].kind == K::Dot);
        return item;
    }
    // The expression is [a, exprEnd); an alias after it names the item, as
    // does the last name of a column.
    size_t exprEnd = b;
    bool named = name(b - 1) && t_[b - 1].depth == t_[a].depth;
    if (named && role(b - 1) == Role::Alias)
        exprEnd = b >= a + 2 && word(b - 2, "AS") ? b - 2 : b - 1;
    else
        named = named && columnTokens(a, b);
    item.aggregate =
        std::any_of(aggregates.begin(), aggregates.end(), [&](size_t p) { return p >= a && p < exprEnd; });
    // What it computes of a grouping's result is a group's.
    Names reads;
    for (size_t j = a; j < exprEnd; ++j)
        if (name(j) && !(j + 1 < exprEnd && t_[j + 1].kind == K::Open)) reads.insert(t_[j].key);
    item.grouped = item.aggregate || meets(reads, sourceGroups);
    // The columns it reads at its own level: names joined by '.' that call
    // nothing.
    for (size_t j = a; j < exprEnd; ++j) {
        if (!name(j) || t_[j].query != query || (j > a && t_[j - 1].kind == K::Dot)) continue;
        size_t stop = j + 1;
        while (stop + 1 < exprEnd && t_[stop].kind == K::Dot && name(stop + 1)) stop += 2;
        if (stop < exprEnd && t_[stop].kind == K::Open) continue;
        const std::string written = text(j, stop);
        const auto [at, fresh] =
            item.columns.emplace(t_[stop - 1].upper, std::pair(written, t_[stop - 1].key));
        if (!fresh && at->second.first != written) at->second.first.clear();
    }
    if (!named) return item;
    const Tok& last = t_[b - 1];
    item.key = last.key;
    item.upper = last.upper;
    item.spelling = sql_.substr(last.pos, last.end - last.pos);
    // A column under its own name, in any case.
    if (columnTokens(a, exprEnd) && t_[exprEnd - 1].upper == last.upper) {
        item.column = text(a, exprEnd);
        item.columnKey = t_[exprEnd - 1].key;
    }
    return item;
}

// The select list of tokens [begin, end).
std::vector<Item> Reader::readItems(Statement& st, size_t begin, size_t end, const Clauses& c) const {
    // "SELECT" and "SELECT DISTINCT" alone list nothing.
    if (begin >= end) return {};
    const int depth = t_[begin].depth;
    const int query = t_[begin].query;
    std::vector<Item> items;
    for (size_t a = begin; a < end;) {
        size_t b = a;
        while (b < end && !(t_[b].kind == K::Comma && t_[b].depth == depth)) ++b;
        items.push_back(readItem(a, b, query, c.aggregates, st.sourceGroups));
        a = b + 1;
    }
    return items;
}

// GROUP BY names, and numbers of items that are columns.
void Reader::readGrouping(Statement& st, const Clauses& c, const std::vector<Item>& items) const {
    const int depth = c.groupBy < t_.size() ? t_[c.groupBy].depth : 0;
    for (size_t a = c.groupBy + 2; a < c.groupEnd;) {
        size_t b = a;
        while (b < c.groupEnd && !(t_[b].kind == K::Comma && t_[b].depth == depth)) ++b;
        if (columnTokens(a, b)) {
            st.rows.grouping.insert(t_[b - 1].key);
        } else if (b - a == 1 && t_[a].kind == K::Number) {
            size_t n = 0;
            const std::string& u = t_[a].upper;
            const auto [p, ec] = std::from_chars(u.data(), u.data() + u.size(), n);
            if (ec == std::errc() && p == u.data() + u.size() && n >= 1 && n <= items.size() &&
                !items[n - 1].column.empty())
                st.rows.grouping.insert(items[n - 1].key);
        }
        a = b + 1;
    }
}

// The result of a SELECT of `items`: its columns by name, what a star gives,
// and whether it passes the rows of the one query it reads on as they are.
void Reader::readResult(Statement& st, std::vector<Item> items, const Clauses& c) {
    const Statement* single = c.single;
    bool plain = true; // every item a star or a column by its name
    for (const Item& item : items) {
        if (item.star) {
            st.starOverJoin = st.starOverJoin || st.joined;
            if (single) {
                st.starred.insert(single->result.onResult.begin(), single->result.onResult.end());
                st.result.onResult.insert(single->result.onResult.begin(), single->result.onResult.end());
                st.arms = st.arms || single->arms;
            }
            st.result.groups.insert(st.sourceGroups.begin(), st.sourceGroups.end());
            continue;
        }
        if (item.key.empty() || item.column.empty()) plain = false;
    }
    if (items.size() == 1 && items[0].star && single) {
        // A star alone stands for the items of its single source, each a
        // column of the query it reads.
        st.result.listed = single->result.listed;
        for (const Item& in : single->result.items) {
            Item& item = st.result.items.emplace_back();
            item.star = in.star;
            item.grouped = in.grouped;
            item.ofResult = true;
            if (in.star || in.key.empty()) continue;
            item.key = item.columnKey = in.key;
            item.spelling = item.column = in.spelling;
            item.upper = in.upper;
            item.columns.emplace(in.upper, std::pair(in.spelling, in.key));
        }
    } else {
        st.result.listed =
            !items.empty() && std::none_of(items.begin(), items.end(), [](const Item& i) { return i.star; });
        st.result.items = std::move(items);
    }
    name_items(st.result);
    if (single && plain && !c.distinct && !c.top && !c.window && !c.filters && c.aggregates.empty()) {
        const Relation& r = st.from.front();
        st.passes = true;
        st.inner = single;
        st.innerOpen = r.open;
        st.innerClose = r.close;
        st.innerNames = r.names;
        st.innerCte = r.cte;
    }
}

// The select list and clauses of the SELECT in tokens [begin, end).
void Reader::readSelect(Statement& st, size_t begin, size_t end, int nesting) {
    if (!word(begin, "SELECT")) return;
    Clauses c = readClauses(st, begin + 1, end);
    readFrom(st, c, begin, nesting);
    std::vector<Item> items = readItems(st, c.listBegin, std::min(c.from, end), c);
    readGrouping(st, c, items);
    readResult(st, std::move(items), c);
}

} // namespace placement
