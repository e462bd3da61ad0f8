/*
 * Decides whose a name inside a nested query is: the query's own, the surrounding rows', or not
 * known. The constructor finds the outermost queries in parentheses and build turns them into a
 * tree of levels, while every token inside gets its level and clause part. column and qualifier
 * then climb from a token's level through the parents until a level claims the name or the tree
 * ends. Levels and relations_ point into the reader's statements, which must therefore outlive
 * this object.
 */
#include "builder/rules/name_scopes.h"

#include <algorithm>

namespace placement {

// Any dialect but PostgreSQL follows the SQLite rules. Tokens outside a query keep level -1, which
// column and qualifier answer with Rows.
Scopes::Scopes(Reader& reader, Holds holds)
    : reader_(reader), holds_(std::move(holds)), sqlite_(reader.dialect() != vcl::TSqlDialect::PostgreSQL) {
    const std::vector<Tok>& t = reader.tokens();
    levelOf_.assign(t.size(), -1);
    partOf_.assign(t.size(), Part::Other);
    const Link rows{-1, Part::Other, Sight::All, 0};
    for (size_t i = 0; i < t.size(); ++i) {
        // Only outermost queries are taken here; the jump to the closing parenthesis skips the
        // nested ones, which build reaches itself and links to their parent.
        if (!reader.opensQuery(i)) continue;
        const size_t close = t[i].match;
        if (close >= t.size()) {
            // A query that never closes: nothing of it is known.
            queries_.push_back({i, t.size()});
            // The rest of the text becomes one opaque level, so lookups in it give Unknown instead
            // of a guess.
            const int l = add(Level::Opaque, nullptr, rows);
            for (size_t k = i + 1; k < t.size(); ++k) mark(k, l, Part::Other);
            break;
        }
        queries_.push_back({i, close});
        build(reader.analyse(i + 1, close, {}, 1), i + 1, close, rows);
        i = close;
    }
}

// Returns an index, not a reference, so links between levels stay valid while levels_ grows. The
// depth is that of the statement's main token; bareTerm compares against it.
int Scopes::add(Level::Kind kind, const Statement* st, Link link) {
    Level& l = levels_.emplace_back();
    l.kind = kind;
    l.st = st;
    l.parent = link.parent;
    l.part = link.part;
    l.sight = link.sight;
    l.before = link.before;
    const std::vector<Tok>& t = reader_.tokens();
    l.depth = st && st->main < t.size() ? t[st->main].depth : 0;
    return static_cast<int>(levels_.size()) - 1;
}

void Scopes::mark(size_t k, int level, Part part) {
    levelOf_[k] = level;
    partOf_[k] = part;
}

Scopes::Part Scopes::partOf(Clause c) {
    switch (c) {
    case Clause::From:
        return Part::From;
    case Clause::Where:
        return Part::Where;
    case Clause::GroupBy:
        return Part::GroupBy;
    case Clause::Having:
        return Part::Having;
    case Clause::OrderBy:
        return Part::OrderBy;
    case Clause::Rows:
        return Part::Rows;
    // Counting WINDOW as select list means its names see the relations, but not the aliases.
    case Clause::Window:
        return Part::Items;
    default:
        return Part::Other;
    }
}

// Builds the levels for the tokens from begin up to, not including, end; an empty range adds none.
// `link` says where the query hangs in its parent: which level, in which clause, and which of that
// level's relations it may see.
void Scopes::build(const Statement& st, size_t begin, size_t end, Link link) {
    const std::vector<Tok>& t = reader_.tokens();
    if (begin >= end) return;
    if (st.form == Form::Deep || (st.form == Form::Parenthesised && !st.inner)) {
        const int l = add(Level::Opaque, &st, link);
        for (size_t k = begin; k < end; ++k) mark(k, l, Part::Other);
        return;
    }
    if (st.form != Form::Compound && st.form != Form::Parenthesised) {
        scan(add(Level::Select, &st, link), st, begin, end);
        return;
    }
    // A compound, or a query in parentheses: what follows its arms (ORDER
    // BY, LIMIT) reads its result; its WITH is read by the arms.
    const int l = add(Level::Tail, &st, link);
    // Everything is first marked as WITH; the builds below and the tail then overwrite their own
    // tokens. The arms receive the same link as this level, so their names climb straight to the
    // enclosing query and not through the tail.
    for (size_t k = begin; k < end; ++k) mark(k, l, Part::With);
    for (const Cte& c : st.ctes)
        if (c.open >= begin && c.close < st.main)
            build(reader_.analyse(c.open + 1, c.close, st.ctes, 1), c.open + 1, c.close, link);
    if (st.form == Form::Parenthesised) {
        build(*st.inner, st.innerOpen + 1, st.innerClose, link);
        tail(l, st.innerClose + 1, end);
        return;
    }
    size_t tailBegin = end;
    for (size_t i = 0; i < st.armList.size(); ++i) {
        const Statement::Arm& arm = st.armList[i];
        const bool last = i + 1 == st.armList.size();
        size_t from = arm.begin, to = std::min(arm.end, end);
        // An arm in its own parentheses is built from the inside, and when it is the last one the
        // tail starts right after its ')'.
        if (from < to && t[from].kind == K::Open && t[from].match < to) {
            if (last) tailBegin = t[from].match + 1;
            to = t[from].match;
            ++from;
        } else if (last && from < to) {
            // ORDER BY, LIMIT, OFFSET and FETCH after the last arm are the compound's
            const int depth = t[from].depth;
            Scan seen;
            for (size_t k = from; k < to; ++k) {
                // Only tokens at the arm's own depth count, so an ORDER BY inside a subquery or a
                // function's parentheses does not cut the arm. In "SELECT a FROM t UNION SELECT b
                // FROM u ORDER BY a" the last arm ends before ORDER, and the final a belongs to
                // the tail.
                if (t[k].depth != depth) continue;
                const Clause c = reader_.clauseAt(k, to, seen);
                if (c == Clause::OrderBy || c == Clause::Rows) {
                    tailBegin = to = k;
                    break;
                }
                seen.met(c);
            }
        }
        // An arm that points back to the statement itself would recurse without end.
        if (arm.query && arm.query != &st) build(*arm.query, from, to, link);
    }
    tail(l, tailBegin, end);
}

void Scopes::tail(int level, size_t begin, size_t end) {
    if (begin >= end) return;
    Scan seen;
    // The tail starts in the middle of a statement, so the clause reader is told that a FROM has
    // already gone by.
    seen.from = true;
    parts(level, levels_[static_cast<size_t>(level)].st->ctes, begin, end, Part::Other, seen, {});
}

void Scopes::scan(int level, const Statement& st, size_t begin, size_t end) {
    const std::vector<Tok>& t = reader_.tokens();
    const size_t main = std::min(st.main, end);
    for (size_t k = begin; k < main; ++k) mark(k, level, Part::With);
    // The bodies of its common table expressions, and the queries of its
    // FROM, see none of its relations.
    for (const Cte& c : st.ctes)
        if (c.open >= begin && c.close < main)
            build(reader_.analyse(c.open + 1, c.close, st.ctes, 1), c.open + 1, c.close,
                  {level, Part::With, Sight::None, 0});
    std::vector<std::pair<size_t, size_t>> inFrom;
    for (size_t i = 0; i < st.from.size(); ++i) {
        const Relation& r = st.from[i];
        // Lets relationAt map a token of a relation's name back to the relation.
        for (size_t k = r.nameBegin; k < r.nameEnd && k < t.size(); ++k) relations_.emplace_back(k, &r);
        // A relation that names a table expression has no body here, as that was built with its
        // WITH. Unclosed or out-of-range parentheses are skipped as well.
        if (!r.cte.empty() || !r.query || r.close <= r.open || r.open < main || r.close >= end) continue;
        // A lateral query sees the relations before it: the third in FROM has i = 2 and sees
        // numbers 0 and 1. Without lateral it sees none of them, but can still climb to outer
        // levels.
        build(reader_.analyse(r.open + 1, r.close, st.ctes, 1), r.open + 1, r.close,
              {level, Part::From, r.lateral ? Sight::Before : Sight::None, i});
        inFrom.emplace_back(r.open, r.close);
    }
    if (main < end) parts(level, st.ctes, main, end, Part::Items, Scan{}, inFrom);
}

// Walks one level's tokens and keeps track of the clause they are in. The range must not be empty,
// because the first token sets the base depth; both callers check this.
void Scopes::parts(int level, const std::vector<Cte>& ctes, size_t begin, size_t end, Part part, Scan seen,
                   const std::vector<std::pair<size_t, size_t>>& built) {
    const std::vector<Tok>& t = reader_.tokens();
    const int depth = t[begin].depth;
    for (size_t k = begin; k < end; ++k) {
        const auto inside = std::find_if(built.begin(), built.end(),
                                         [k](const std::pair<size_t, size_t>& r) { return r.first == k; });
        // This FROM query was already built by scan with its restricted sight. Building it again
        // below would give it sight of all relations, so only its parentheses are marked and the
        // walk resumes after it.
        if (inside != built.end()) {
            mark(k, level, Part::From);
            k = inside->second;
            mark(k, level, Part::From);
            continue;
        }
        // Clause words count at the base depth only; a token inside a function call keeps the part
        // it is in.
        if (t[k].depth == depth) {
            const Clause c = reader_.clauseAt(k, end, seen);
            if (c != Clause::None) {
                part = partOf(c);
                seen.met(c);
            }
        }
        mark(k, level, part);
        if (reader_.opensQuery(k) && t[k].match < end) {
            // A nested query in an expression sees all relations of this level and remembers the
            // clause it stands in, since that decides later whether aliases are visible to it.
            build(reader_.analyse(k + 1, t[k].match, ctes, 1), k + 1, t[k].match,
                  {level, part, Sight::All, 0});
            k = t[k].match;
            mark(k, level, part);
        }
    }
}

Scopes::At Scopes::at(size_t k) const {
    return {levelOf_[k], partOf_[k], Sight::All, 0, true};
}

// Moves to the parent, taking the part and sight from the link, that is, the place where the inner
// query stands. `first` becomes false, so rules for the token's own level stop applying. At the
// outermost level it returns false and leaves `a` alone.
bool Scopes::next(At& a) const {
    const Level& l = levels_[static_cast<size_t>(a.level)];
    if (l.parent < 0) return false;
    a = {l.parent, l.part, l.sight, l.before, false};
    return true;
}

std::vector<const Relation*> Scopes::seen(const At& a) const {
    std::vector<const Relation*> out;
    const Level& l = levels_[static_cast<size_t>(a.level)];
    if (l.kind != Level::Select || a.sight == Sight::None) return out;
    // The stored position is capped at the length of the FROM list.
    const size_t n = a.sight == Sight::Before ? std::min(a.before, l.st->from.size()) : l.st->from.size();
    for (size_t i = 0; i < n; ++i) out.push_back(&l.st->from[i]);
    return out;
}

bool Scopes::alias(const Level& l, const std::string& key) const {
    // Star items and items without a name cannot be referred to by alias.
    return l.st && std::any_of(l.st->result.items.begin(), l.st->result.items.end(),
                               [&key](const Item& i) { return !i.star && !i.key.empty() && i.key == key; });
}

// Tells whether the name is a whole ORDER BY or GROUP BY term, with BY or a comma before it and a
// comma, a keyword or the end after it. In "ORDER BY a, b + 1" a is bare and b is not; in lower(a)
// the name sits too deep.
bool Scopes::bareTerm(size_t k) const {
    const std::vector<Tok>& t = reader_.tokens();
    const int level = levelOf_[k];
    if (k == 0 || level < 0 || t[k].depth != levels_[static_cast<size_t>(level)].depth) return false;
    if (!reader_.word(k - 1, "BY") && t[k - 1].kind != K::Comma) return false;
    if (k + 1 >= t.size() || levelOf_[k + 1] != level) return true;
    const Tok& n = t[k + 1];
    return n.kind == K::Comma || n.kind == K::Close || n.kind == K::Semicolon ||
           (n.kind == K::Word && reader_.role(k + 1) == Role::Keyword);
}

Whose Scopes::column(size_t k) const {
    if (k >= levelOf_.size() || levelOf_[k] < 0) return Whose::Rows;
    const std::string& key = reader_.tokens()[k].key;
    const bool bare = bareTerm(k);
    // SQLite reads a select list's names after its relations' in these, from
    // queries inside them too.
    const auto sqliteAliases = [](Part p) {
        return p == Part::Where || p == Part::GroupBy || p == Part::Having || p == Part::OrderBy ||
               p == Part::From;
    };
    // Each round judges one level; a step outward happens only when that level neither claims the
    // name nor leaves it open.
    for (At a = at(k);;) {
        const Level& l = levels_[static_cast<size_t>(a.level)];
        if (l.kind == Level::Opaque) return Whose::Unknown;
        // A compound's ORDER BY reads its result's columns; SQLite's LIMIT
        // none.
        if (l.kind == Level::Tail && (a.part == Part::OrderBy || (sqlite_ && a.part == Part::Rows)))
            return Whose::Own;
        if (l.kind == Level::Select) {
            if (a.first && a.part == Part::Rows) {
                // PostgreSQL's LIMIT reads the levels outside its query alone
                if (sqlite_) return Whose::Own;
                if (!next(a)) return Whose::Rows;
                continue;
            }
            // Checked before the relations: a bare ORDER BY term matching an alias is Own even
            // when a relation's columns are not known.
            if (a.first && bare && a.part == Part::OrderBy && alias(l, key)) return Whose::Own;
            bool unknown = false;
            for (const Relation* r : seen(a)) {
                // The answer can be yes, no or not known. A yes from any visible relation wins,
                // even after one that is not known.
                const std::optional<bool> has = holds_(*r, key);
                if (has && *has) return Whose::Own;
                unknown = unknown || !has;
            }
            // Has to come before the aliases and outer levels: the name may still belong to a
            // relation here, so nothing further out can be concluded.
            if (unknown) return Whose::Unknown;
            if (a.sight != Sight::None) {
                // PostgreSQL reads aliases here only for a bare GROUP BY term of the token's own
                // query, whereas the SQLite rule also holds for queries nested in those clauses.
                const bool aliases =
                    sqlite_ ? sqliteAliases(a.part) : a.first && bare && a.part == Part::GroupBy;
                if (aliases && alias(l, key)) return Whose::Own;
            }
        }
        // Under the SQLite rules the climb ends in these clauses, also when it arrives there from
        // a nested query, so a name not found is not taken for the outer rows'.
        if (sqlite_ && (a.part == Part::OrderBy || a.part == Part::GroupBy || a.part == Part::Rows))
            return Whose::Own;
        if (!next(a)) return Whose::Rows;
    }
}

Whose Scopes::qualifier(size_t k, const std::string& key) const {
    if (k >= levelOf_.size() || levelOf_[k] < 0) return Whose::Rows;
    // The same climb as in column, but a relation matches by the names it goes by, not by its
    // columns. Aliases play no part, and only an opaque level gives Unknown.
    for (At a = at(k);;) {
        const Level& l = levels_[static_cast<size_t>(a.level)];
        if (l.kind == Level::Opaque) return Whose::Unknown;
        if (l.kind == Level::Tail && (a.part == Part::OrderBy || (sqlite_ && a.part == Part::Rows)))
            return Whose::Own;
        if (l.kind == Level::Select && a.first && a.part == Part::Rows) {
            if (sqlite_) return Whose::Own;
            if (!next(a)) return Whose::Rows;
            continue;
        }
        for (const Relation* r : seen(a))
            if (r->names.count(key)) return Whose::Own;
        if (sqlite_ && (a.part == Part::OrderBy || a.part == Part::GroupBy || a.part == Part::Rows))
            return Whose::Own;
        if (!next(a)) return Whose::Rows;
    }
}

const Relation* Scopes::relationAt(size_t k) const {
    for (const auto& [token, r] : relations_)
        if (token == k) return r;
    return nullptr;
}

const Scopes::Query* Scopes::queryOf(size_t k) const {
    for (const Query& q : queries_)
        if (k > q.open && k < q.close) return &q;
    return nullptr;
}

bool Scopes::shapes(size_t k) const {
    if (k >= levelOf_.size() || levelOf_[k] < 0) return false;
    const Level& l = levels_[static_cast<size_t>(levelOf_[k])];
    // Looks at the token's own level only. The ORDER BY of a plain select gives false; that of a
    // compound or parenthesised query, which is a tail level, gives true.
    return partOf_[k] == Part::GroupBy || (l.kind == Level::Tail && partOf_[k] == Part::OrderBy);
}

} // namespace placement
