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

// Words of a condition that name no column.
bool condition_word(const std::string& u) {
    static const Names words = {"AND", "BETWEEN", "FALSE", "IN", "IS", "LIKE", "NOT", "NULL", "OR", "TRUE"};
    return words.count(u) != 0;
}

bool ends_where(Clause c) {
    return c != Clause::None && c != Clause::From && c != Clause::Where;
}

bool Reader::lineCommentBefore(size_t at) const {
    const auto it =
        std::lower_bound(t_.begin(), t_.end(), at, [](const Tok& x, size_t p) { return x.pos < p; });
    return it == t_.end() ? endsInLineComment_ : it->afterLineComment;
}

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
        k.key = vcl::SqlNameKey(sql_, x, dialect_);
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
        list.names.push_back({t_[j].upper, t_[j].key, sql_.substr(t_[j].pos, t_[j].end - t_[j].pos)});
    }
    if (list.names.empty()) return std::nullopt;
    return list;
}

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
        st.noWhere = true;
        st.arms = in.arms;
        st.readsDeep = in.readsDeep || in.deep;
        return st;
    }
    slot = std::make_unique<Statement>(in);
    Statement& st = *slot;
    st.result = ResultColumns{};
    st.result.listed = true;
    st.result.throughStar = in.result.throughStar;
    st.result.items = in.result.items;
    for (size_t i = 0; i < st.result.items.size(); ++i) {
        Item& item = st.result.items[i];
        if (i < n) {
            // As if the item were written "<expression> AS <name>".
            const ColumnList::Name& name = list.names[i];
            if (item.column.empty() || item.name != name.upper) item.column.clear();
            item.name = name.upper;
            item.key = name.key;
            item.spelling = name.spelling;
        }
        if (item.name.empty()) continue;
        const bool sameColumn = !item.column.empty();
        st.result.onResult.emplace(item.name, item.spelling);
        if (sameColumn) st.result.inWhere.emplace(item.name, item.column);
        if (item.aggregate)
            st.result.aggregated.insert(item.name);
        else if (!sameColumn)
            st.result.renamed.insert(item.name);
        if (item.grouped) st.result.groups.insert(item.name);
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
        st.result.groups.insert(arm.result.groups.begin(), arm.result.groups.end());
        st.readsDeep = st.readsDeep || arm.deep || arm.readsDeep;
    }
    if (st.main < st.end && t_[st.main].kind == K::Open && t_[st.main].match < st.end) {
        // A query in parentheses, or the first arm of a compound so written.
        const Statement& in = analyse(st.main + 1, t_[st.main].match, st.ctes, nesting + 1);
        // The arms' groups are those of the compound's result.
        Names groups = std::move(st.result.groups);
        st.result = in.result;
        if (st.compound) st.result.groups = std::move(groups);
        st.arms = st.arms || in.arms;
        st.readsDeep = st.readsDeep || in.deep || in.readsDeep;
        if (!st.compound) {
            st.reshapedBy = in.reshapedBy;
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
    const auto reshape = [&st](const std::string& by) {
        st.rowsDepend = true;
        if (st.reshapedBy.empty()) st.reshapedBy = by;
    };
    bool distinct = false;
    if (word(k, "DISTINCT") || word(k, "ALL")) {
        distinct = word(k, "DISTINCT");
        ++k;
        if (word(k, "ON")) {
            reshape("DISTINCT ON");
            if (k + 1 < end && t_[k + 1].kind == K::Open) k = std::min(t_[k + 1].match, end);
            ++k;
        }
    }
    // TOP n [PERCENT]: the count is no item.
    size_t listBegin = k;
    if (word(k, "TOP")) {
        reshape("TOP");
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
        if (c == Clause::Rows) reshape(t_[j].upper);
        if (c != Clause::OrderBy && c != Clause::Lock) filters = true;
    }
    const std::vector<size_t> aggregates = aggregateCalls(k, end, query);
    const bool window = std::any_of(
        t_.begin() + static_cast<std::ptrdiff_t>(k), t_.begin() + static_cast<std::ptrdiff_t>(end),
        [&](const Tok& x) { return x.query == query && x.kind == K::Word && x.upper == "OVER"; });
    if (window) reshape("window function");
    st.grouped = groupBy < end;
    if (!st.grouped && (having || !aggregates.empty())) reshape("aggregate over all its rows");
    if (st.grouped && st.reshapedBy.empty()) st.reshapedBy = "GROUP BY";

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
        st.sourceGroups.insert(named_in.result.groups.begin(), named_in.result.groups.end());
        st.readsDeep = st.readsDeep || in.deep || in.readsDeep;
    }
    st.joined = joined;
    // A single source, with its name at most, is what a star stands for.
    const Statement* single = nullptr;
    Names singleNames; // the names the statement reads it by
    if (sources.size() == 1 && sources[0].first == from + 1) {
        size_t after = sources[0].last + 1;
        if (sources[0].first != sources[0].open) {
            // A common table expression, by its name and an alias ("g g2").
            singleNames.insert(t_[sources[0].first].upper);
            if (word(after, "AS")) ++after;
            if (after < fromEnd && name(after)) singleNames.insert(t_[after++].upper);
        } else {
            // A sub-query's alias, with its list of column names.
            for (size_t j = sources[0].close + 1; j <= sources[0].last && j < fromEnd; ++j)
                if (name(j) && !word(j, "AS")) {
                    singleNames.insert(t_[j].upper);
                    break;
                }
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
            // The columns it reads at its own level: names joined by '.' that
            // call nothing.
            for (size_t j = a; j < exprEnd; ++j) {
                if (!name(j) || t_[j].query != query || (j > a && t_[j - 1].kind == K::Dot)) continue;
                size_t stop = j + 1;
                while (stop + 1 < exprEnd && t_[stop].kind == K::Dot && name(stop + 1)) stop += 2;
                if (stop < exprEnd && t_[stop].kind == K::Open) continue;
                const std::string written = text(j, stop);
                const auto [at, fresh] = item.columns.emplace(t_[stop - 1].key, written);
                if (!fresh && at->second != written) at->second.clear();
            }
            if (named) {
                item.name = last.upper;
                item.key = last.key;
                item.spelling = sql_.substr(last.pos, last.end - last.pos);
                const bool column = columnTokens(a, exprEnd) && t_[exprEnd - 1].upper == last.upper;
                if (column) {
                    item.column = text(a, exprEnd);
                    item.columnKey = t_[exprEnd - 1].key;
                }
                if (!column) {
                    (item.aggregate ? st.result.aggregated : st.result.renamed).insert(item.name);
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
                !(j + 1 < end && t_[j + 1].kind == K::Open)) {
                st.columnsRead.insert(t_[j].upper);
                st.keysRead.insert(t_[j].key);
            }
    }

    bool plain = true; // every item a star or a column by its name
    for (const Item& item : items) {
        if (item.star) {
            st.starOverJoin = st.starOverJoin || joined;
            if (single) {
                st.result.onResult.insert(single->result.onResult.begin(), single->result.onResult.end());
                st.result.inWhere.insert(single->result.onResult.begin(), single->result.onResult.end());
                st.arms = st.arms || single->arms;
            }
            st.result.groups.insert(st.sourceGroups.begin(), st.sourceGroups.end());
            continue;
        }
        if (item.name.empty() || item.column.empty()) plain = false;
        if (item.name.empty()) continue;
        st.result.onResult.emplace(item.name, item.spelling);
        if (!item.column.empty()) st.result.inWhere.emplace(item.name, item.column);
        if (item.grouped) st.result.groups.insert(item.name);
    }
    // The items by their places: a star stands for those of its single
    // source alone.
    if (items.size() == 1 && items[0].star && single) {
        st.result.items = single->result.items;
        st.result.listed = single->result.listed;
        st.result.throughStar = true;
    } else {
        st.result.listed =
            !items.empty() && std::none_of(items.begin(), items.end(), [](const Item& i) { return i.star; });
        st.result.items = std::move(items);
    }
    if (single && plain && !distinct && !top && !window && !filters && aggregates.empty()) {
        st.passes = true;
        st.intoNames = singleNames;
        st.into = single;
        st.intoOpen = sources[0].open;
        st.intoClose = sources[0].close;
    }
}

} // namespace placement
