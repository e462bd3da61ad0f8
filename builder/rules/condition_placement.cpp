#include "builder/rules/condition_placement.h"

#include <algorithm>

#include "builder/rules/query_shape.h"
#include "platform/sysutils/strutils.h"

namespace placement {

namespace {

constexpr size_t npos = std::string::npos;
constexpr const char* kResultAlias = "detail_rows";

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A name of a condition's text as it stands there.
struct NameAt {
    size_t token;        // of the text's tokens, blanks and comments included
    std::string written; // as the text writes it
    std::string name;    // quotes off
    std::string key;     // as the database tells names apart
    bool bare = false;   // no '.' beside it
    bool call = false;   // a '(' follows it: a function's name
    // Inside parentheses that open a query of the condition's own, whose
    // FROM the name may read.
    bool inQuery = false;
};

// The names of a text of SQL, in order.
std::vector<NameAt> names_at(const std::string& s, const std::vector<vcl::TSqlToken>& t,
                             vcl::TSqlDialect dialect) {
    std::vector<size_t> solid; // the tokens but blanks and comments
    for (size_t k = 0; k < t.size(); ++k)
        if (!t[k].IsSpace()) solid.push_back(k);
    const auto is = [&](size_t i, K kind) { return i < solid.size() && t[solid[i]].Kind == kind; };
    std::vector<NameAt> out;
    std::vector<bool> opens; // each '(' open, and whether it opens a query
    int queries = 0;
    for (size_t i = 0; i < solid.size(); ++i) {
        const vcl::TSqlToken& x = t[solid[i]];
        if (x.Kind == K::Open) {
            const bool query = i + 1 < solid.size() && t[solid[i + 1]].Kind == K::Word && [&] {
                const std::string w = upper(s.substr(t[solid[i + 1]].Begin, t[solid[i + 1]].Size()));
                return w == "SELECT" || w == "WITH" || w == "VALUES";
            }();
            opens.push_back(query);
            queries += query ? 1 : 0;
            continue;
        }
        if (x.Kind == K::Close && !opens.empty()) {
            queries -= opens.back() ? 1 : 0;
            opens.pop_back();
            continue;
        }
        if (x.Kind != K::Word && x.Kind != K::QuotedName) continue;
        NameAt n;
        n.token = solid[i];
        n.written = s.substr(x.Begin, x.Size());
        n.name = x.Kind == K::QuotedName ? vcl::SqlQuotedNameText(s, x) : n.written;
        n.key = vcl::SqlNameKey(s, x, dialect);
        n.bare = !(i > 0 && is(i - 1, K::Dot)) && !is(i + 1, K::Dot);
        n.call = is(i + 1, K::Open);
        n.inQuery = queries > 0;
        out.push_back(std::move(n));
    }
    return out;
}

// The one of the columns `result` (as the database names them) that a name
// (quotes off, and its key) names without regard to case, where the
// database reads it as none of them; null where it reads it as one, or it
// names none or several.
const std::string* column_named(const std::string& name, const std::string& key, vcl::TSqlDialect dialect,
                                const std::vector<std::string>& result) {
    const auto reads = [&](const std::string& r) { return vcl::SqlNameKey(r, true, dialect) == key; };
    if (std::any_of(result.begin(), result.end(), reads)) return nullptr;
    const std::string wanted = upper(name);
    const std::string* found = nullptr;
    for (const std::string& r : result) {
        if (upper(r) != wanted) continue;
        if (found) return nullptr;
        found = &r;
    }
    return found;
}

// The text with each name that stands alone (no '.' beside it, outside a
// query of the text's own) and that `spelling` holds written as there: an
// unquoted one where the spelling is quoted or qualified, a quoted one
// always. With `result`, the names of the columns of the query's result as
// its database gives them, a name that `spelling` does not hold and that
// the database reads as none of them is written as the one it names without
// regard to case ("REGION" over a PostgreSQL table's region); else as it is.
std::string respell_names(const std::string& s, const Spelling& spelling, vcl::TSqlDialect dialect,
                          const std::vector<std::string>* result) {
    const std::vector<vcl::TSqlToken> t = vcl::SqlTokens(s, dialect);
    std::map<size_t, std::string> respelled;
    for (const NameAt& n : names_at(s, t, dialect)) {
        if (!n.bare || n.inQuery) continue;
        const bool quoted = t[n.token].Kind == K::QuotedName;
        const auto it = spelling.find(upper(n.name));
        if (it != spelling.end()) {
            const bool plain = it->second.find_first_of(".\"[`") == std::string::npos;
            if (quoted || !plain) respelled[n.token] = it->second;
            continue;
        }
        if (!result || n.call) continue;
        if (const std::string* column = column_named(n.name, n.key, dialect, *result))
            respelled[n.token] = vcl::SqlNameText(*column, dialect);
    }
    if (respelled.empty()) return s;
    std::string out;
    for (size_t k = 0; k < t.size(); ++k) {
        const auto it = respelled.find(k);
        out += it != respelled.end() ? it->second : s.substr(t[k].Begin, t[k].Size());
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
    Placer(const std::string& sql, const std::vector<Condition>& conditions, vcl::TSqlDialect dialect,
           const std::vector<std::string>* resultNames)
        : reader_(sql, dialect), conditions_(conditions), resultNames_(resultNames) {
        for (const Condition& c : conditions) {
            Names& names = names_.emplace_back();
            std::vector<NameAt>& at = namesAt_.emplace_back();
            for (const std::string& r : c.reads)
                for (NameAt& n : names_at(r, vcl::SqlTokens(r, dialect), dialect)) {
                    // a qualified name reads a table's column, never the result's
                    if (n.bare) names.insert(upper(n.name));
                    at.push_back(std::move(n));
                }
        }
    }

    Placed run() {
        std::vector<int> all;
        for (size_t i = 0; i < conditions_.size(); ++i) all.push_back(static_cast<int>(i));
        const size_t n = reader_.tokens().size();
        if (!all.empty() && n > 0) plan(0, n, reader_.analyse(0, n, {}, 0), nullptr, all, 0);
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
        if (from < to) out_.pieces.push_back(Piece{sql().substr(from, to - from), -1, false, {}});
    }
    void text(std::string t) { out_.pieces.push_back(Piece{std::move(t), -1, false, {}}); }

    // The conditions, each naming columns as `spelling` writes them: the
    // program's own always, a parameter where it is given for it (into a
    // query passed on) or `respellParameters` (else as the rule file writes
    // it). The program's own name the columns of the result as its database
    // does.
    void conditions(const std::vector<int>& which, const Spelling& spelling, bool respellParameters) {
        for (size_t i = 0; i < which.size(); ++i) {
            const Condition& c = conditions_[static_cast<size_t>(which[i])];
            const auto given = intoSpelling_.find(which[i]);
            const Spelling* how = c.own || respellParameters ? &spelling : nullptr;
            if (!c.own && given != intoSpelling_.end() && !given->second.empty()) how = &given->second;
            Piece piece{std::string(), which[i], false, {}};
            for (const std::string& r : c.reads)
                piece.reads.push_back(
                    how ? respell_names(r, *how, reader_.dialect(), c.own ? resultNames_ : nullptr) : r);
            out_.pieces.push_back(std::move(piece));
            out_.pieces.push_back(Piece{i + 1 < which.size() ? " AND " : " ", -1, true, {}});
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
        if (!names.empty()) out_.groups.push_back(GroupSelection{condition, names, unknown, {}});
    }

    // How the query that `outer` passes on reads the names of a parameter:
    // `alike` where its WHERE reads each as the column or relation the
    // outer query reads by it, or, for a column the outer query reads by
    // no such name, as the column the result's column comes from; the names
    // to write as that WHERE names them (o.CHANNEL over a join); and the
    // names it does not read alike.
    struct Reading {
        bool alike = true;
        Spelling respell;
        std::vector<std::string> unlike;
    };

    Reading readsAlike(const Statement& outer, int condition) const {
        const Statement* in = outer.into;
        while (in->parenthesised && in->into) in = in->into;
        Reading out;
        const auto unlike = [&out](const std::string& written) {
            out.alike = false;
            if (std::find(out.unlike.begin(), out.unlike.end(), written) == out.unlike.end())
                out.unlike.push_back(written);
        };
        // Relations only the outer query reads by these names: the inner
        // query itself (by its name, an alias), and the common table
        // expressions it does not see, or sees as other queries.
        Names outerOnly = outer.intoNames;
        for (const Cte& c : in->ctes)
            if (c.open >= outer.intoOpen) outerOnly.insert(c.name);
        const std::vector<Item>& items = in->result.items;
        const bool star = std::any_of(items.begin(), items.end(), [](const Item& i) { return i.star; });
        for (const NameAt& n : namesAt_[static_cast<size_t>(condition)]) {
            const std::string u = upper(n.name);
            if (outerOnly.count(u)) {
                unlike(n.written);
                continue;
            }
            // A qualified name reads a table of the inner query (the outer
            // one reads none by it); one inside a query of the condition's
            // own reads that query's tables.
            if (!n.bare || n.call || n.inQuery || condition_word(u)) continue;
            const auto item = std::find_if(items.begin(), items.end(),
                                           [&](const Item& i) { return !i.star && i.key == n.key; });
            if (item == items.end()) {
                // A name of no item reads a column of the inner query's
                // tables, which the outer query reads by no name, or one a
                // star gives: of its single source, or of any of a join.
                if (star && in->joined) unlike(n.written);
                continue;
            }
            if (in->result.throughStar) continue;
            std::string column;
            if (!item->column.empty() && item->columnKey == n.key) {
                column = item->column;
            } else if (item->aggregate) {
                const auto read = item->columns.find(n.key);
                if (read != item->columns.end() && !read->second.empty())
                    column = read->second;
                else if (!in->keysRead.count(n.key))
                    unlike(n.written);
                continue;
            } else {
                unlike(n.written);
                continue;
            }
            if (in->joined && column.find('.') != std::string::npos) out.respell.emplace(u, column);
        }
        return out;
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
        if (meets(names, st.result.renamed)) return Place::Result;
        if (!c.own) {
            // A name given to an aggregate reads the rows it sums where the
            // query also reads it as a column of its tables; else the groups.
            for (const std::string& n : names)
                if (st.result.aggregated.count(n) && !st.columnsRead.count(n)) return Place::Result;
            // Through a query that passes another on, a parameter goes into
            // the WHERE of that query where it would go there, were that
            // query the detail query, and that WHERE reads its names as the
            // outer one does.
            if (intoWould(st, condition, nesting) && readsAlike(st, condition).alike) return Place::Inside;
            return Place::Where;
        }
        if (st.rowsDepend || meets(names, st.result.aggregated)) return Place::Result;
        // A name that the select list does not give, over a star of several
        // tables: the WHERE might read it in more than one of them.
        if (st.starOverJoin && std::any_of(names.begin(), names.end(), [&st](const std::string& n) {
                return !condition_word(n) && !st.result.inWhere.count(n);
            }))
            return Place::Result;
        // A WHERE on the columns a query groups by selects whole groups.
        if (st.grouped && std::any_of(names.begin(), names.end(), [&st](const std::string& n) {
                return !condition_word(n) && !st.grouping.count(n);
            }))
            return Place::Result;
        return Place::Where;
    }

    // Whether the query that `st` passes on would take a parameter into its
    // WHERE, were it the detail query.
    bool intoWould(const Statement& st, int condition, int nesting) const {
        return nesting + 1 < kMaxNesting && st.passes && !st.into->deep &&
               where(*st.into, condition, nesting + 1) != Place::Result;
    }

    // A parameter that the outer query `st` selects, where the query it
    // passes on would select its rows: where that query reshapes its rows
    // (LIMIT, a window, GROUP BY), the log says so, naming what.
    void selectsPassedRows(int condition, const Statement& st, const Reading& reading) {
        const Statement* s = st.into;
        while (s && !s->rowsDepend && !s->grouped && (s->passes || s->parenthesised)) s = s->into;
        if (!s || (!s->rowsDepend && !s->grouped) || s->reshapedBy.empty()) return;
        for (const GroupSelection& g : out_.groups)
            if (g.condition == condition) return;
        // Over a grouping alone, the groups of the names it groups by hold
        // the rows those names select.
        if (!s->rowsDepend) {
            const std::vector<NameAt>& read = namesAt_[static_cast<size_t>(condition)];
            if (std::all_of(read.begin(), read.end(), [&](const NameAt& n) {
                    const std::string u = upper(n.name);
                    return n.call || n.inQuery || condition_word(u) || s->grouping.count(u) ||
                           !s->result.onResult.count(u);
                }))
                return;
        }
        out_.groups.push_back(GroupSelection{condition, reading.unlike, false, s->reshapedBy});
    }

    // Plans the conditions of statement `st`, of tokens [a, b), that a
    // parameter reaches through `outer`, the query that passes it on, if any.
    void plan(size_t a, size_t b, const Statement& st, const Statement* outer, const std::vector<int>& chosen,
              int nesting) {
        if (chosen.empty() || a >= b) return;
        Plan& p = plans_[a];
        p.end = b;
        p.st = &st;
        std::vector<int> inside;
        for (int c : chosen) {
            switch (where(st, c, nesting)) {
            case Place::Where:
                p.where.push_back(c);
                if (outer && !conditions_[static_cast<size_t>(c)].own)
                    intoSpelling_[c] = readsAlike(*outer, c).respell;
                selectsGroups(c, st, st.sourceGroups);
                if (!conditions_[static_cast<size_t>(c)].own && intoWould(st, c, nesting))
                    selectsPassedRows(c, st, readsAlike(st, c));
                break;
            case Place::Result:
                p.outside.push_back(c);
                selectsGroups(c, st, st.result.groups);
                break;
            case Place::Inside:
                inside.push_back(c);
                break;
            }
        }
        if (!inside.empty())
            plan(st.intoOpen + 1, st.intoClose, *st.into, st.passes ? &st : nullptr, inside, nesting + 1);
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
            conditions(plan.where, st.result.inWhere, st.passes);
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
            conditions(plan.outside, st.result.onResult, true);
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
    const std::vector<std::string>* resultNames_;
    // Of each condition: the names it reads without a '.' beside them,
    // upper-cased; and every name of its texts.
    std::vector<Names> names_;
    std::vector<std::vector<NameAt>> namesAt_;
    // How a parameter planned into a query passed on names its columns there.
    std::map<int, Spelling> intoSpelling_;
    std::map<size_t, Plan> plans_; // by the first token of their statements
    Placed out_;
};

} // namespace

Placed PlaceConditions(const std::string& sql, const std::vector<Condition>& conditions,
                       vcl::TSqlDialect dialect, const std::vector<std::string>* resultNames) {
    return Placer(sql, conditions, dialect, resultNames).run();
}

std::string ResultColumnText(const std::string& name, vcl::TSqlDialect dialect,
                             const std::vector<std::string>& resultNames) {
    const std::vector<vcl::TSqlToken> t = vcl::SqlTokens(name, dialect);
    if (t.size() != 1 || (t[0].Kind != K::Word && t[0].Kind != K::QuotedName)) return name;
    const std::string text = t[0].Kind == K::QuotedName ? vcl::SqlQuotedNameText(name, t[0]) : name;
    const std::string* column =
        column_named(text, vcl::SqlNameKey(name, t[0], dialect), dialect, resultNames);
    return column ? vcl::SqlNameText(*column, dialect) : name;
}

bool CompoundResult(const std::string& sql, vcl::TSqlDialect dialect) {
    Reader reader(sql, dialect);
    return reader.analyse(0, reader.tokens().size(), {}, 0).arms;
}

} // namespace placement
