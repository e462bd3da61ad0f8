#include "builder/rules/condition_placement.h"

#include <algorithm>
#include <memory>

#include "builder/rules/name_scopes.h"
#include "builder/rules/query_shape.h"
#include "platform/sysutils/strutils.h"

namespace placement {

namespace {

constexpr size_t npos = std::string::npos;
constexpr const char* kResultAlias = "detail_rows";
// The most names of one query of a parameter's own the database is asked of
// one by one.
constexpr size_t kMaxAsked = 16;

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A name of a condition's text as it stands there, and where it binds.
struct NameAt {
    size_t token = 0;        // in the text's reader
    size_t pos = 0, end = 0; // in the text
    std::string written;     // as the text writes it
    std::string name;        // quotes off
    std::string key;         // as the database tells names apart
    std::string upper;       // the name's ASCII upper-case
    bool word = false;       // not quoted
    bool reads = false;      // it reads a column, or qualifies one (Reader::readsColumn)
    bool relation = false;   // it names a relation FROM reads, in a query of the text's own
    bool bare = false;       // no '.' beside it
    bool qualifier = false;  // a '.' follows it
    bool dotted = false;     // a '.' stands before it
    std::string qualifiedBy; // the key of the name before that '.'
    bool call = false;       // a '(' follows it: a function's name
    bool afterOpen = false;  // a '(' stands right before it
    bool inQuery = false;    // it stands in a query of the text's own
    // Of a bare name that reads a column: whose column it is (Scopes).
    Whose binds = Whose::Rows;
    // Of a qualifier and a name after one: a query of the text's own reads
    // the relation it names (or may: one never closes), so it is not the
    // rows'.
    bool ownQualifier = false;
    // Of a relation's name: a common table expression of the text's own.
    bool ownCte = false;

    // It may name a column of what the text selects among, or of what one
    // of its queries reads.
    bool column() const { return reads && bare; }
};

// A text of SQL in which a condition names columns, read as its database
// reads it: its grammar, the queries of its own and their scopes, and its
// names, each bound to the queries around it.
struct ReadText {
    std::unique_ptr<const std::string> text; // where the reader reads it
    std::unique_ptr<Reader> reader;
    std::unique_ptr<Scopes> scopes;
    std::vector<NameAt> names;
};

ReadText read_text(const std::string& s, vcl::TSqlDialect dialect) {
    ReadText out;
    out.text = std::make_unique<const std::string>(s);
    out.reader = std::make_unique<Reader>(*out.text, dialect, TextKind::Expression);
    const Reader& reader = *out.reader;
    const std::vector<Tok>& t = reader.tokens();
    const auto is = [&](size_t i, K kind) { return i < t.size() && t[i].kind == kind; };
    for (size_t i = 0; i < t.size(); ++i) {
        if (!reader.name(i)) continue;
        NameAt n;
        n.token = i;
        n.pos = t[i].pos;
        n.end = t[i].end;
        n.written = s.substr(n.pos, n.end - n.pos);
        vcl::TSqlToken x;
        x.Kind = t[i].kind;
        x.Begin = n.pos;
        x.End = n.end;
        n.name = t[i].kind == K::QuotedName ? vcl::SqlQuotedNameText(s, x) : n.written;
        n.key = t[i].key;
        n.upper = upper(n.name);
        n.word = t[i].kind == K::Word;
        n.reads = reader.readsColumn(i);
        n.relation = reader.namesRelation(i);
        n.dotted = i > 0 && is(i - 1, K::Dot);
        if (n.dotted && i > 1 && reader.name(i - 2)) n.qualifiedBy = t[i - 2].key;
        n.qualifier = is(i + 1, K::Dot);
        n.bare = !n.dotted && !n.qualifier;
        n.call = is(i + 1, K::Open);
        n.afterOpen = i > 0 && is(i - 1, K::Open);
        out.names.push_back(std::move(n));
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
    return one_in_any_case(result, upper(name), [](const std::string& r) { return upper(r); });
}

// Where a condition goes in the statement it is decided for: into its
// WHERE, or onto its result.
enum class Place { Where, Result };

// Texts to write over parts of the texts of a condition: of each of its
// texts, by position, the end of the part and the text.
using Respelled = std::vector<std::map<size_t, std::pair<size_t, std::string>>>;

class Placer {
public:
    Placer(const std::string& sql, const std::vector<Condition>& conditions, vcl::TSqlDialect dialect,
           const Database& database)
        : reader_(sql, dialect), conditions_(conditions), database_(database) {
        const size_t n = reader_.tokens().size();
        if (n > 0) top_ = &reader_.analyse(0, n, {}, 0);
        // Every name of every condition bound once, before anything is
        // placed: by the scopes of its text, then, of a parameter's own
        // queries, as the database binds them.
        for (const Condition& c : conditions) {
            std::vector<ReadText>& texts = texts_.emplace_back();
            for (const std::string& r : c.reads) {
                ReadText& read = texts.emplace_back(read_text(r, dialect));
                bind(read);
                if (!c.own) ask(read);
            }
        }
    }

    // The plan first, each condition decided and said in the log where it
    // must be; then its text.
    Placed run() {
        const size_t n = reader_.tokens().size();
        if (top_ && !conditions_.empty()) plans_[0] = Plan{n, top_, {}, {}};
        if (top_)
            for (size_t i = 0; i < conditions_.size(); ++i) {
                const int c = static_cast<int>(i);
                const Decision d = decide(*top_, 0, n, c, 0);
                Plan& p = plans_[d.begin];
                p.end = d.end;
                p.st = d.st;
                (d.place == Place::Where ? p.where : p.outside).push_back(c);
                respelled_[c] = d.place == Place::Where ? d.here.respelled : onResult(*d.st, c);
                say(c, d);
            }
        if (plans_.count(0)) {
            emitStatement(0);
            text(reader_.textEnd(), sql().size());
        } else {
            text(0, sql().size());
        }
        return std::move(out_);
    }

    // How the program's own condition, one name, names its column in the
    // WHERE of the statement, as the select list writes it: empty where
    // the list gives no column of its own by that name, or the name stands.
    std::string columnOf() {
        if (!top_ || conditions_.size() != 1 || texts(0).size() != 1 || texts(0)[0].names.size() != 1)
            return {};
        const NameAt& name = texts(0)[0].names[0];
        const std::optional<std::string> text = written(top_->where(name.key, name.upper), name, Judge::Own);
        return text ? *text : std::string();
    }

private:
    // The conditions of one statement, by where they go in it.
    struct Plan {
        size_t end = 0; // its tokens are [key, end)
        const Statement* st = nullptr;
        std::vector<int> where, outside;
    };

    // How the names of a condition read at one statement's WHERE: whether
    // it may go there, how its names are written there, and the names it
    // does not read as the rows' columns.
    struct Verdict {
        bool fits = true;
        // A name of the result that no column of the rows is (an
        // expression, an aggregate's): the condition selects the result.
        bool computed = false;
        // A name of a query of the condition's own that the program cannot
        // tell whose it is.
        bool unsure = false;
        Respelled respelled;
        // The names it cannot go there by, but for those no column is.
        std::vector<std::string> unlike;

        void refuse(const NameAt& n) {
            fits = false;
            if (std::find(unlike.begin(), unlike.end(), n.written) == unlike.end())
                unlike.push_back(n.written);
        }
    };

    // Where a condition goes, and why: the statement (of tokens [begin,
    // end)), the place in it, how its names read there, and of a parameter
    // that stays above a query the statement passes on, how that query
    // reads them.
    struct Decision {
        const Statement* st = nullptr;
        size_t begin = 0, end = 0;
        Place place = Place::Result;
        Verdict here;
        std::optional<Verdict> passedOn;
        // It stays where its qualifier names a relation of the statement.
        bool byQualifier = false;
    };

    // What a condition is judged for.
    enum class Judge {
        Own,       // a condition of the program's, in the statement's WHERE
        Parameter, // a parameter, in the statement's WHERE
        // A parameter whose qualifier holds it in the statement's WHERE: a
        // name of the rows there is written as the rows' column, wherever
        // the WHERE would read it otherwise.
        Qualified,
        // A parameter, in the WHERE of the query a statement passes on: it
        // must read every name there as the statement reads it.
        PassedOn,
    };

    const std::string& sql() const { return reader_.sql(); }
    vcl::TSqlDialect dialect() const { return reader_.dialect(); }
    void text(size_t from, size_t to) {
        if (from < to) out_.pieces.push_back(Piece{sql().substr(from, to - from), -1, false, {}});
    }
    void text(std::string t) { out_.pieces.push_back(Piece{std::move(t), -1, false, {}}); }
    const Condition& condition(int i) const { return conditions_[static_cast<size_t>(i)]; }
    const std::vector<ReadText>& texts(int i) const { return texts_[static_cast<size_t>(i)]; }

    // Whether a relation a query of a condition's own reads holds a column
    // of the key: nullopt where the program cannot tell. A list of column
    // names tells first; a common table expression is the detail query's.
    std::optional<bool> holds(const Relation& r, const std::string& key) {
        if (r.columns.count(key)) return true;
        const auto listed = [&key](const Statement& q) -> std::optional<bool> {
            if (!q.result.listed) return std::nullopt;
            return std::any_of(q.result.items.begin(), q.result.items.end(),
                               [&key](const Item& i) { return !i.star && i.key == key; });
        };
        if (r.query) return listed(*r.query);
        if (r.text.empty()) return std::nullopt;
        if (top_ && r.text.find('.') == npos && vcl::SqlBareName(r.text))
            for (const Cte& cte : top_->ctes)
                if (cte.key == vcl::SqlNameKey(r.text, false, dialect()))
                    return listed(reader_.analyse(cte.open + 1, cte.close, {}, 1));
        const std::vector<std::string>* columns = columnsOf(r.text);
        if (!columns) return std::nullopt;
        return std::any_of(columns->begin(), columns->end(),
                           [&](const std::string& c) { return vcl::SqlNameKey(c, true, dialect()) == key; });
    }

    // The columns of a table as the database names them, asked once a run:
    // null where it cannot tell.
    const std::vector<std::string>* columnsOf(const std::string& table) {
        if (!database_.tableColumns) return nullptr;
        auto known = tables_.find(table);
        if (known == tables_.end()) known = tables_.emplace(table, database_.tableColumns(table)).first;
        return known->second ? &*known->second : nullptr;
    }

    // Binds the names of a condition's text: whose column each bare name of
    // a query of its own reads, whose relation each qualifier names there,
    // and whether a relation's name is a common table expression of its own.
    void bind(ReadText& r) {
        r.scopes = std::make_unique<Scopes>(
            *r.reader, [this](const Relation& rel, const std::string& key) { return holds(rel, key); });
        for (NameAt& n : r.names) {
            n.inQuery = r.scopes->queryOf(n.token) != nullptr;
            if (!n.inQuery) continue;
            if (n.column()) n.binds = r.scopes->column(n.token);
            if (n.reads && (n.qualifier || n.dotted))
                n.ownQualifier =
                    r.scopes->qualifier(n.token, n.qualifier ? n.key : n.qualifiedBy) != Whose::Rows;
            if (n.relation)
                if (const Relation* rel = r.scopes->relationAt(n.token)) n.ownCte = !rel->cte.empty();
        }
    }

    // A name of a query of a parameter's own that the database is asked
    // of: a bare name, or a qualified one from its qualifier to its last
    // part, and the value of the rows' column that stands in for it.
    struct Occurrence {
        size_t head;     // the index of its first name in the text's names
        size_t last;     // the token of its last part
        size_t pos, end; // in the text
        std::string standIn;
    };

    // The database's word on the names of each query of a parameter's own:
    // the query alone (under the detail query's WITH), in a statement that
    // returns no rows, binds every name it binds itself; the names it cannot
    // bind are the rows'. Where the query alone runs, none is; else the names
    // the program takes for the rows' are stood in for by the rows' columns
    // (sub-queries of no rows of the detail query's FROM), and each whose
    // stand-in the query cannot do without is the rows'. Where no set of
    // names so stood in lets the query run, the database cannot tell, and
    // the text's own binding holds; where the names it tells bind
    // otherwise together, the program cannot tell them.
    void ask(ReadText& r) {
        if (!database_.asks || !top_) return;
        const std::vector<Tok>& t = r.reader->tokens();
        for (const Scopes::Query& q : r.scopes->queries()) {
            if (q.close >= t.size()) continue;
            std::vector<Occurrence> rows, own;
            for (size_t i = 0; i < r.names.size(); ++i) {
                const NameAt& n = r.names[i];
                if (n.token <= q.open || n.token >= q.close || !n.reads || n.dotted) continue;
                if (!n.column() && !n.qualifier) continue;
                Occurrence o{i, n.token, n.pos, n.end, {}};
                while (o.last + 2 < q.close && t[o.last + 1].kind == K::Dot && r.reader->name(o.last + 2))
                    o.last += 2;
                o.end = t[o.last].end;
                const bool isRows = n.column() ? n.binds != Whose::Own : !n.ownQualifier;
                if (!isRows && r.scopes->shapes(n.token)) continue;
                if (!standIn(r, o)) return;
                (isRows ? rows : own).push_back(std::move(o));
            }
            const auto runs = [&](const std::vector<const Occurrence*>& standing) {
                std::vector<const Occurrence*> sorted = standing;
                std::sort(sorted.begin(), sorted.end(),
                          [](const Occurrence* a, const Occurrence* b) { return a->pos < b->pos; });
                std::string text;
                size_t at = t[q.open].pos;
                for (const Occurrence* o : sorted) {
                    text += r.text->substr(at, o->pos - at) + o->standIn;
                    at = o->end;
                }
                text += r.text->substr(at, t[q.close].end - at);
                return database_.asks(withList() + "SELECT 1 WHERE 1 = 0 AND EXISTS " + text);
            };
            const auto all = [](const std::vector<Occurrence>& v) {
                std::vector<const Occurrence*> out;
                for (const Occurrence& o : v) out.push_back(&o);
                return out;
            };
            const std::optional<bool> alone = runs({});
            if (!alone) return;
            std::vector<Occurrence> pool = std::move(rows);
            const size_t taken = pool.size();
            std::vector<const Occurrence*> escaping;
            if (!*alone) {
                std::optional<bool> ran = pool.empty() ? std::optional<bool>(false) : runs(all(pool));
                if (!ran) return;
                if (!*ran) {
                    // A name the program binds in the query may be the rows'.
                    for (Occurrence& o : own) pool.push_back(std::move(o));
                    if (pool.size() == taken || pool.size() > kMaxAsked) continue;
                    ran = runs(all(pool));
                    if (!ran) return;
                    if (!*ran) continue;
                }
                const std::vector<const Occurrence*> every = all(pool);
                if (every.size() == 1) {
                    escaping = every;
                } else {
                    for (const Occurrence* o : every) {
                        std::vector<const Occurrence*> others;
                        for (const Occurrence* p : every)
                            if (p != o) others.push_back(p);
                        const std::optional<bool> without = runs(others);
                        if (!without) return;
                        if (!*without) escaping.push_back(o);
                    }
                    const std::optional<bool> agree = runs(escaping);
                    if (!agree) return;
                    if (!*agree) {
                        for (const Occurrence& o : pool) rebind(r, o, Whose::Unknown);
                        continue;
                    }
                }
            }
            for (const Occurrence& o : pool) {
                const bool escapes = std::find(escaping.begin(), escaping.end(), &o) != escaping.end();
                rebind(r, o, escapes ? Whose::Rows : Whose::Own);
            }
        }
    }

    // A name as the database binds it: a bare name's column, a qualified
    // name's relation.
    static void rebind(ReadText& r, const Occurrence& o, Whose whose) {
        NameAt& head = r.names[o.head];
        if (head.column()) {
            head.binds = whose;
            return;
        }
        for (size_t i = o.head; i < r.names.size() && r.names[i].token <= o.last; ++i)
            if (r.names[i].reads) r.names[i].ownQualifier = whose != Whose::Rows;
    }

    // The detail query's WITH, which its queries and a parameter's read, to
    // stand before a statement of the program's; empty without one.
    std::string withList() const {
        if (top_->main <= top_->begin || top_->main >= reader_.tokens().size()) return {};
        const auto& t = reader_.tokens();
        return sql().substr(t[top_->begin].pos, t[top_->main].pos - t[top_->begin].pos) + "\n";
    }

    // The tokens of a SELECT's FROM, after the word, up to the clause that
    // follows; nullopt for a statement without one.
    std::optional<std::pair<size_t, size_t>> fromClause(const Statement& st) const {
        if (st.form != Form::Select) return std::nullopt;
        const auto& t = reader_.tokens();
        const int depth = t[st.main].depth;
        Scan seen;
        size_t from = npos;
        for (size_t k = st.main; k < st.end; ++k) {
            if (t[k].depth != depth) continue;
            const Clause c = reader_.clauseAt(k, st.end, seen);
            seen.met(c);
            if (c == Clause::From && from == npos) {
                from = k + 1;
            } else if (c != Clause::None && from != npos) {
                return std::pair(from, k);
            }
        }
        if (from == npos || from >= st.end) return std::nullopt;
        return std::pair(from, st.end);
    }

    // What stands in for an occurrence of a name of the rows in a statement
    // of the program's: a sub-query of no rows of the column the detail
    // query's WHERE reads by the name, of the type the rows give it; of a
    // name the WHERE reads as no column, the detail query's result's.
    // False where the detail query gives no text to take it from.
    bool standIn(const ReadText& r, Occurrence& o) const {
        const NameAt& n = r.names[o.head];
        const auto& t = reader_.tokens();
        std::string as = r.text->substr(o.pos, o.end - o.pos);
        bool ofResult = false;
        if (n.column()) {
            const std::optional<std::string> w = written(top_->where(n.key, n.upper), n, Judge::Parameter);
            if (!w)
                ofResult = true;
            else if (!w->empty())
                as = *w;
        }
        const auto text = [&](size_t a, size_t b) {
            return sql().substr(t[a].pos, reader_.pos(b, reader_.textEnd()) - t[a].pos);
        };
        const std::optional<std::pair<size_t, size_t>> from = fromClause(*top_);
        if (!ofResult && from) {
            o.standIn = "(SELECT " + as + " FROM " + text(from->first, from->second) + "\n LIMIT 0)";
            return true;
        }
        if (top_->main >= top_->end) return false;
        const NameAt& last =
            *std::find_if(r.names.begin() + static_cast<std::ptrdiff_t>(o.head), r.names.end(),
                          [&o](const NameAt& x) { return x.token == o.last; });
        std::string column = last.written;
        if (const auto spelled = top_->result.onResult.find(last.key); spelled != top_->result.onResult.end())
            column = spelled->second;
        o.standIn = "(SELECT " + std::string(kResultAlias) + "." + column + " FROM (" +
                    text(top_->main, top_->end) + "\n) " + kResultAlias + " LIMIT 0)";
        return true;
    }

    // A name written anew as `text` where `n` stands: after a parenthesis,
    // a first word that would open a query there is quoted ("with".CH).
    std::string respelled(const NameAt& n, const std::string& text) const {
        return n.afterOpen ? vcl::SqlAfterParenthesis(text, dialect()) : text;
    }

    // Whether the name `n` as it stands is `text`, a column as a query
    // writes it: one name of its key; `strictly`, both unquoted. Else the
    // name is written as `text`. A parameter's names are the rule file's SQL,
    // changed only where the database would read another column; those of
    // the program's own are written as the query writes them.
    bool writtenAs(const NameAt& n, const std::string& text, bool strictly) const {
        const std::vector<vcl::TSqlToken> t = vcl::SqlTokens(text, dialect());
        if (t.size() != 1 || vcl::SqlNameKey(text, t[0], dialect()) != n.key) return false;
        return !strictly || (n.word && t[0].Kind == K::Word);
    }

    // Whether a query of the condition's own around `n` reads a relation by
    // the name that qualifies `text`: there the name cannot be written so,
    // and stays as it stands.
    bool hidden(const ReadText& r, const NameAt& n, const std::string& text) const {
        const std::vector<vcl::TSqlToken> t = vcl::SqlTokens(text, dialect());
        if (t.size() < 2 || t[1].Kind != K::Dot) return false;
        return r.scopes->qualifier(n.token, vcl::SqlNameKey(text, t[0], dialect())) != Whose::Rows;
    }

    // Whether the name `n`, bare in the WHERE of `st`, reads the column
    // `text` (qualified) does: the relation that qualifier names is the one
    // of st's that holds a column of the name, as far as the program can
    // tell.
    bool bareReadsAs(const Statement& st, const NameAt& n, const std::string& text) {
        const std::vector<vcl::TSqlToken> t = vcl::SqlTokens(text, dialect());
        if (t.size() != 3 || t[1].Kind != K::Dot) return false;
        const std::string qualifier = vcl::SqlNameKey(text, t[0], dialect());
        bool found = false;
        for (const Relation& r : st.from) {
            const std::optional<bool> has = holds(r, n.key);
            if (!has) return false;
            if (!*has) continue;
            if (found || !r.names.count(qualifier)) return false;
            found = true;
        }
        return found;
    }

    // How a name of the rows is written in the WHERE of `st`: as it stands
    // (""), as `text`, or nowhere (nullopt: the condition cannot go there).
    std::optional<std::string> written(const WhereName& w, const NameAt& n, Judge how) const {
        switch (w.kind) {
        case WhereKind::Table:
            if (how == Judge::Own && database_.resultNames && !n.call)
                if (const std::string* c = column_named(n.name, n.key, dialect(), *database_.resultNames))
                    return vcl::SqlNameText(*c, dialect());
            return std::string();
        case WhereKind::Unknown:
            if (how != Judge::Own && how != Judge::PassedOn) return std::string();
            return std::nullopt;
        case WhereKind::Other:
            return std::nullopt;
        case WhereKind::Aggregate:
        case WhereKind::Column:
            break;
        }
        // The program's own conditions select rows of the result: an
        // aggregate's are groups.
        if (how == Judge::Own && w.kind == WhereKind::Aggregate) return std::nullopt;
        const std::string as = writtenAs(n, w.text, how == Judge::Own) ? std::string() : w.text;
        // A column of the result of a query read whole, and one a condition
        // of the program's own names: as the select list writes it.
        if (how == Judge::Own || w.ofResult) return how == Judge::PassedOn ? std::string() : as;
        // A name the WHERE reads as another column than the result's
        // (PostgreSQL's "REGION" over region AS "REGION").
        if (w.key != n.key)
            return how == Judge::Qualified ? std::optional<std::string>(w.text) : std::nullopt;
        // Over several tables, as the select list or aggregate writes it.
        return w.qualified ? as : std::string();
    }

    // How the column of the one table `st` reads a star of is named where
    // the table has no column of a name of the rows but one in another
    // case (PostgreSQL's "REGION" over a table's region): nullopt for any
    // other name.
    std::optional<std::string> tableSpelling(const Statement& st, const NameAt& n) {
        const bool folded =
            std::none_of(n.key.begin(), n.key.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
        if (dialect() != vcl::TSqlDialect::PostgreSQL || st.from.size() != 1 || folded) return std::nullopt;
        const Relation& r = st.from.front();
        if (r.query || r.text.empty() ||
            std::none_of(st.result.items.begin(), st.result.items.end(),
                         [](const Item& i) { return i.star; }))
            return std::nullopt;
        const std::vector<std::string>* known = columnsOf(r.text);
        if (!known) return std::nullopt;
        const std::vector<std::string>& columns = *known;
        const auto key = [this](const std::string& c) { return vcl::SqlNameKey(c, true, dialect()); };
        if (std::any_of(columns.begin(), columns.end(),
                        [&](const std::string& c) { return key(c) == n.key; }))
            return std::nullopt;
        const std::string* column =
            one_in_any_case(columns, n.upper, [](const std::string& c) { return upper(c); });
        if (!column) return std::nullopt;
        return vcl::SqlNameText(*column, dialect());
    }

    // The condition's names judged at statement `st`; for PassedOn, `st` is
    // the query passed on and `outer` the statement that passes it on.
    Verdict judge(const Statement& st, int i, Judge how, const Statement* outer = nullptr) {
        Verdict v;
        // Relations only the outer query reads by these names: the query
        // passed on itself (by its alias, else its name; a common table
        // expression also by its name in a query of the condition's own),
        // and the common table expressions the query passed on defines for
        // itself.
        Names qualifiers, relations;
        if (how == Judge::PassedOn) {
            qualifiers = outer->innerNames;
            for (const Cte& cte : st.ctes)
                if (cte.open > outer->innerOpen) qualifiers.insert(cte.key);
            relations = qualifiers;
            if (!outer->innerCte.empty()) relations.insert(outer->innerCte);
        }
        const std::vector<ReadText>& reads = texts(i);
        v.respelled.resize(reads.size());
        for (size_t k = 0; k < reads.size(); ++k)
            for (const NameAt& n : reads[k].names) {
                // A name binds to the innermost relation so named: one a
                // query of the condition's own reads or defines is not the
                // outer query's.
                if (n.qualifier ? !n.ownQualifier && qualifiers.count(n.key) != 0
                                : n.relation && relations.count(n.key) != 0 && !n.ownCte) {
                    v.refuse(n);
                    continue;
                }
                // A qualified name reads a table of the statement, or one of
                // a query of the condition's own.
                if (!n.column()) continue;
                const WhereName w = st.where(n.key, n.upper);
                std::optional<std::string> text = written(w, n, how);
                // A quoted name the table holds only in another case: its
                // qualifier writes it as the table does; without one, the
                // WHERE reads no column by it, and the result does.
                if ((how == Judge::Qualified || how == Judge::Parameter) && text && text->empty() &&
                    w.kind == WhereKind::Table)
                    if (const std::optional<std::string> column = tableSpelling(st, n))
                        text = how == Judge::Qualified ? column : std::nullopt;
                if (text && text->empty()) continue;
                // A name of a query of the condition's own that the rows
                // would give otherwise: whose it is decides.
                if (n.inQuery) {
                    const Whose of = n.binds;
                    if (of == Whose::Own) continue;
                    if (of == Whose::Unknown) {
                        v.computed = v.computed || !text;
                        v.unsure = true;
                        v.refuse(n);
                        continue;
                    }
                }
                if (!text && w.kind == WhereKind::Other) {
                    // no column of the rows: the result's, by the rule
                    v.computed = true;
                    v.fits = false;
                } else if (!text) {
                    v.refuse(n);
                } else if (!n.inQuery || !hidden(reads[k], n, *text)) {
                    v.respelled[k][n.pos] = {n.end, respelled(n, *text)};
                } else if (!bareReadsAs(st, n, *text)) {
                    // A query of its own reads a relation by the name that
                    // qualifies the rows' column: written bare, the name
                    // must read that column alone.
                    v.refuse(n);
                }
            }
        return v;
    }

    // The names of the condition that read columns of the rows at `st` and
    // that `pick` picks: of its own level, and of its queries where they
    // bind to the rows (asked only of those picked).
    template <class Pick> std::vector<const NameAt*> rowNames(int i, Pick pick) {
        std::vector<const NameAt*> out;
        for (const ReadText& r : texts(i))
            for (const NameAt& n : r.names)
                if (n.column() && pick(n) && (!n.inQuery || n.binds == Whose::Rows)) out.push_back(&n);
        return out;
    }

    // The key of the result's column a name names at `st` (an item's, a
    // star's), else its own.
    static std::string resultKey(const Statement& st, const NameAt& n) {
        if (const Item* item = st.item(n.key, n.upper)) return item->key;
        const WhereName w = st.where(n.key, n.upper);
        return w.ofResult ? w.key : n.key;
    }

    // Whether a name of the rows at `st` is one of the columns `st` groups
    // by: a WHERE on those selects whole groups.
    static bool groupedBy(const Statement& st, const NameAt& n) {
        const Names& by = st.rows.grouping;
        const Item* item = st.item(n.key, n.upper);
        return by.count(n.key) || (item && (by.count(item->key) || by.count(item->columnKey)));
    }

    // Whether a statement reads a relation by the key.
    static bool readsRelation(const Statement& st, const std::string& key) {
        return std::any_of(st.from.begin(), st.from.end(),
                           [&key](const Relation& r) { return r.names.count(key) != 0; });
    }

    // Whether a qualifier of the rows in the condition (not one a query of
    // its own reads) names a relation the statement reads: a qualified name
    // is read only where its relation is, in the WHERE of the statement that
    // reads it, whatever else the condition reads.
    bool qualifiesHere(const Statement& st, int i) const {
        for (const ReadText& r : texts(i))
            for (const NameAt& n : r.names)
                if (n.reads && n.qualifier && !n.dotted && !n.ownQualifier && readsRelation(st, n.key))
                    return true;
        return false;
    }

    static const Statement& innermost(const Statement& st) {
        const Statement* in = st.inner;
        while (in->form == Form::Parenthesised && in->inner) in = in->inner;
        return *in;
    }

    // The statement that makes the rows `st` passes on: the first down the
    // queries passed on that reshapes, groups, is in parentheses or passes
    // none on; null past the nesting the program follows.
    const Statement* maker(const Statement& st) const {
        const Statement* s = st.inner;
        while (s && s->form != Form::Parenthesised && !s->rows.reshaped() && !s->rows.grouped && s->passes)
            s = s->inner;
        return s;
    }

    // Where condition i goes, decided at statement `st` (of tokens [begin,
    // end)) `nesting` statements deep: there, or in a query it reads.
    Decision decide(const Statement& st, size_t begin, size_t end, int i, int nesting) {
        const bool own = condition(i).own;
        Decision d;
        d.st = &st;
        d.begin = begin;
        d.end = end;
        // Above a query passed on, a parameter's names are judged as that
        // query reads them.
        if (!own && st.passes) d.passedOn = judge(innermost(st), i, Judge::PassedOn, &st);
        // A statement without a WHERE of its own is selected on its result.
        if (st.form == Form::Compound || st.form == Form::NoWhere || st.form == Form::Deep) return d;
        const bool deeper = nesting + 1 < kMaxNesting;
        const auto inside = [&] {
            return decide(*st.inner, st.innerOpen + 1, st.innerClose, i, nesting + 1);
        };
        // Parentheses that hold no statement take no condition.
        if (st.form == Form::Parenthesised) {
            if (own || !deeper || st.innerOpen + 1 >= st.innerClose) return d;
            return inside();
        }
        std::optional<Decision> in;
        if (!own) {
            if (qualifiesHere(st, i)) {
                d.place = Place::Where;
                d.here = judge(st, i, Judge::Qualified);
                d.byQualifier = true;
                return d;
            }
            if (st.passes && deeper && st.inner->form != Form::Deep) {
                in = inside();
                // its qualifier names a relation of a query passed on
                if (in->byQualifier) return *in;
            }
        }
        d.here = judge(st, i, own ? Judge::Own : Judge::Parameter);
        if (!own) {
            if (d.here.computed) return d;
            // It goes where the query passed on would take it, were that
            // the detail query, where that query reads its names alike.
            const bool intoWould = in && !(in->st == st.inner && in->place == Place::Result);
            if (intoWould && d.passedOn->fits) return *in;
            d.place = d.here.fits ? Place::Where : Place::Result;
            return d;
        }
        if (!d.here.fits || st.rows.reshaped() || onTwin(i)) return d;
        // A WHERE on the columns a query groups by selects whole groups.
        if (st.rows.grouped &&
            !rowNames(i, [this, &st](const NameAt& n) { return !groupedBy(st, n); }).empty())
            return d;
        d.place = Place::Where;
        return d;
    }

    // The lines a parameter gets where it selects groups or rows made
    // first, as decided: the groups, and the rows made another way than by
    // grouping them (a LIMIT, a window, ...).
    void say(int i, const Decision& d) {
        if (condition(i).own) return;
        const bool groups = selectsGroups(i, *d.st, d.place == Place::Result);
        const auto made = [&](const Statement& s, const Verdict& v, bool detail) {
            if (!groups || s.rows.reshaped()) selectsMadeRows(i, s, v, detail);
        };
        if (d.passedOn) {
            if (d.passedOn->unsure || !d.passedOn->unlike.empty())
                if (const Statement* s = maker(*d.st)) made(*s, *d.passedOn, false);
        } else if (d.place == Place::Result && d.st->form == Form::Select && d.here.unsure &&
                   !d.here.computed) {
            made(*d.st, d.here, true);
        }
    }

    // A parameter that selects groups where it stands at `st`, of the
    // result's names (`onResult`) or of the rows' a WHERE reads: the names
    // it reads a grouping's column by, bare or by the qualifier of the
    // relation that is the grouping, also in a query of its own that reads
    // them of the rows. Whether there is a line.
    bool selectsGroups(int i, const Statement& st, bool onResult) {
        const Names& groups = onResult ? st.result.groups : st.sourceGroups;
        std::set<std::string> names;
        for (const NameAt* n : rowNames(i, [&](const NameAt& n) {
                 if (onResult) return groups.count(resultKey(st, n)) != 0;
                 const WhereName w = st.where(n.key, n.upper);
                 const bool column =
                     (w.kind == WhereKind::Column || w.kind == WhereKind::Aggregate) && !w.ofResult;
                 return groups.count(column ? w.key : n.key) != 0;
             }))
            names.insert(n->written);
        if (!onResult)
            for (const ReadText& r : texts(i))
                for (const NameAt& n : r.names)
                    if (n.reads && n.dotted && !n.ownQualifier &&
                        std::any_of(st.from.begin(), st.from.end(), [&n](const Relation& rel) {
                            return rel.query && rel.names.count(n.qualifiedBy) &&
                                   rel.query->result.groups.count(n.key);
                        }))
                        names.insert(n.written);
        const bool unknown = names.empty() && st.readsDeep;
        if (unknown)
            for (const ReadText& r : texts(i))
                for (const NameAt& n : r.names)
                    if (n.column()) names.insert(n.written);
        if (names.empty()) return false;
        out_.groups.push_back(GroupSelection{i, {names.begin(), names.end()}, unknown, {}});
        return true;
    }

    // A parameter that selects the rows statement `s` returns, not those it
    // reads (`verdict` tells why): where `s` reshapes them, or groups them
    // by other names than the parameter's, the log says so.
    void selectsMadeRows(int i, const Statement& s, const Verdict& verdict, bool detail) {
        if (s.rows.by().empty()) return;
        // Over a grouping alone, the groups of the names it groups by hold
        // the rows those names select.
        if (!s.rows.reshaped()) {
            bool groups = true;
            for (const ReadText& r : texts(i))
                for (const NameAt& n : r.names) {
                    if (!n.reads || n.inQuery) continue;
                    const bool named = s.item(n.key, n.upper) || s.where(n.key, n.upper).ofResult;
                    groups = groups && (!named || groupedBy(s, n));
                }
            if (groups) return;
        }
        out_.groups.push_back(GroupSelection{i, verdict.unlike, false, s.rows.by(), detail, verdict.unsure});
    }

    // The names of a condition on the result of `st` written as the result
    // names its columns: a name the select list gives in another spelling
    // (quoted, in another case), for the program's own a column of the
    // result the database names otherwise, and a quoted name a star's one
    // table holds in another case.
    Respelled onResult(const Statement& st, int i) {
        Respelled out(texts(i).size());
        for (size_t k = 0; k < texts(i).size(); ++k)
            for (const NameAt& n : texts(i)[k].names) {
                // also a name of the rows in a query of the condition's own
                if (!n.bare || (n.inQuery && n.binds != Whose::Rows)) continue;
                const std::string* spelled = nullptr;
                const auto exact = st.result.onResult.find(n.key);
                if (exact != st.result.onResult.end()) {
                    spelled = &exact->second;
                } else if (const auto* blind = one_in_any_case(
                               st.result.onResult, n.upper, [](const auto& c) { return upper(c.first); })) {
                    spelled = &blind->second;
                }
                if (spelled) {
                    if (!writtenAs(n, *spelled, condition(i).own))
                        out[k][n.pos] = {n.end, respelled(n, *spelled)};
                    continue;
                }
                if (condition(i).own && database_.resultNames && !n.call) {
                    if (const std::string* c = column_named(n.name, n.key, dialect(), *database_.resultNames))
                        out[k][n.pos] = {n.end, respelled(n, vcl::SqlNameText(*c, dialect()))};
                } else if (const std::optional<std::string> column = tableSpelling(st, n)) {
                    out[k][n.pos] = {n.end, respelled(n, *column)};
                }
            }
        return out;
    }

    // Whether a condition of the program's own names a column that the
    // result holds twice or more (a star over a join), which no WHERE of
    // PostgreSQL reads: ambiguous. The result's names as the run learned
    // them tell: the later columns of a name (in any case) are named anew
    // there, "region_1" after "region". On the result, under a list of those
    // names, the condition reads the first, as the cube does.
    bool onTwin(int i) const {
        if (!condition(i).own || !database_.resultNames || dialect() != vcl::TSqlDialect::PostgreSQL)
            return false;
        const std::vector<std::string>& result = *database_.resultNames;
        const auto twin = [&result](const std::string& column) {
            const std::string base = upper(column) + "_";
            return std::any_of(result.begin(), result.end(), [&base](const std::string& r) {
                const std::string u = upper(r);
                return u.size() > base.size() && u.compare(0, base.size(), base) == 0 &&
                       std::all_of(u.begin() + long(base.size()), u.end(),
                                   [](char c) { return c >= '0' && c <= '9'; });
            });
        };
        for (const ReadText& r : texts(i))
            for (const NameAt& n : r.names) {
                if (!n.bare || n.inQuery) continue;
                const std::string* c = column_named(n.name, n.key, dialect(), result);
                if (twin(c ? *c : n.name)) return true;
            }
        return false;
    }

    // The result's columns by the names the run learned: " (region, id,
    // region_1)".
    std::string resultNamed() const {
        std::string out = "(";
        for (const std::string& name : *database_.resultNames)
            out += (out.size() > 1 ? ", " : "") + vcl::SqlNameText(name, dialect());
        return out + ")";
    }

    // The conditions, each with its names as planned.
    void conditions(const std::vector<int>& which) {
        for (size_t j = 0; j < which.size(); ++j) {
            const int i = which[j];
            const Respelled& respelled = respelled_.at(i);
            Piece piece{std::string(), i, false, {}};
            for (size_t k = 0; k < texts(i).size(); ++k) {
                const std::string& s = *texts(i)[k].text;
                std::string out;
                size_t at = 0;
                for (const auto& [pos, part] : respelled[k]) {
                    out.append(s, at, pos - at);
                    out += part.second;
                    at = part.first;
                }
                piece.reads.push_back(out + s.substr(at));
            }
            out_.pieces.push_back(std::move(piece));
            out_.pieces.push_back(Piece{j + 1 < which.size() ? " AND " : " ", -1, true, {}});
        }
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
                         vcl::SqlAfterParenthesis(rest.substr(blank ? 1 : 0), dialect()));
                    text(std::string(at.lineEnd ? "\n" : "") + ") AND ");
                } else if (std::all_of(rest.begin(), rest.end(), is_blank)) {
                    text(sql().substr(keyword, after - keyword) + " ");
                } else {
                    // no condition, only comments
                    text(sql().substr(keyword, at.cut - keyword) + (at.lineEnd ? "\n" : " "));
                }
            }
            conditions(plan.where);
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
            const bool twins =
                std::any_of(plan.outside.begin(), plan.outside.end(), [this](int i) { return onTwin(i); });
            text(std::string(reader_.lineCommentBefore(endPos) ? "\n" : "") + ") " + kResultAlias +
                 (twins ? resultNamed() : std::string()) + " WHERE ");
            conditions(plan.outside);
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
    const Database& database_;
    const Statement* top_ = nullptr; // the detail query's statement
    std::vector<std::vector<ReadText>> texts_;
    // The columns of tables, as the database gave them.
    std::map<std::string, std::optional<std::vector<std::string>>> tables_;
    std::map<const NameAt*, Whose> bound_; // of the bare names of queries of the conditions' own
    std::map<size_t, Plan> plans_;         // by the first token of their statements
    std::map<int, Respelled> respelled_;   // of each condition, as planned
    Placed out_;
};

} // namespace

Placed PlaceConditions(const std::string& sql, const std::vector<Condition>& conditions,
                       vcl::TSqlDialect dialect, const Database& database) {
    return Placer(sql, conditions, dialect, database).run();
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

ResultColumn ColumnOfResult(const std::string& sql, const std::string& name, vcl::TSqlDialect dialect,
                            const std::vector<std::string>* resultNames) {
    ResultColumn out;
    out.name = resultNames ? ResultColumnText(name, dialect, *resultNames) : name;
    out.column = Placer(sql, {{{name}, true}}, dialect, {resultNames, {}, {}}).columnOf();
    if (out.column.empty()) out.column = out.name;
    return out;
}

bool CompoundResult(const std::string& sql, vcl::TSqlDialect dialect) {
    Reader reader(sql, dialect);
    return reader.analyse(0, reader.tokens().size(), {}, 0).arms;
}

} // namespace placement
