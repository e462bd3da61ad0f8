#include "platform/data/sqlite.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

#include <strings.h>

#include "common/text_lines.h"
#include "platform/data/params.h"
#include "platform/data/sql_lexer.h"
#include "platform/data/sql_native.h"
#include "platform/data/sqlite_values.h"
#include "platform/sysutils/datetime.h"

namespace vcl {

using namespace sqlite_values;

namespace {

constexpr int kDefaultBusyTimeoutMs = 100000;

// ---- errors ----

// The driver's form of SQLite's messages.
[[noreturn]] void raise_sqlite(sqlite3* db, int code, bool connecting = false) {
    std::string text = "[SQLite]";
    text += db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    text += " (" + std::to_string(code) + ")";
    throw ESqlError({{"HY000", code, std::move(text)}}, connecting);
}

[[noreturn]] void raise_text(const char* text) {
    throw ESqlError({{"HY000", -1, std::string("[SQLite]") + text}}, false);
}

// ---- parameters ----

std::string timestamp_text(TDateTime value) {
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(value, y, mo, d, h, mi, s, ms);
    char text[64];
    if (h == 0 && mi == 0 && s == 0 && ms == 0)
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, mo, d);
    else
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, mo, d, h, mi, s, ms);
    return text;
}

// Whether nothing but blanks, comments and ';' follow.
bool only_blanks(const char* p) {
    const std::string rest(p);
    TSqlLexer lexer(rest, TSqlDialect::Default);
    for (TSqlToken t; lexer.Next(t);)
        if (!t.IsSpace() && t.Kind != TSqlTokenKind::Semicolon) return false;
    return true;
}

// Binds the statement's markers to `params` from `next` on, as the driver
// binds them, leaving `next` after the last one taken. False when too few
// are given; raises SQLite's error.
bool bind_params(sqlite3_stmt* stmt, const std::vector<TSqlParam>& params, size_t& next) {
    const int markers = sqlite3_bind_parameter_count(stmt);
    for (int m = 1; m <= markers; ++m, ++next) {
        if (next >= params.size()) return false;
        const TSqlParam& p = params[next];
        int rc = SQLITE_OK;
        switch (p.Type) {
        case TSqlParamType::Null:
            rc = sqlite3_bind_null(stmt, m);
            break;
        case TSqlParamType::Text:
            rc = sqlite3_bind_text64(stmt, m, p.Text.data(), p.Text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        case TSqlParamType::Integer:
            rc = sqlite3_bind_int64(stmt, m, p.Integer);
            break;
        case TSqlParamType::Float:
            rc = sqlite3_bind_double(stmt, m, p.Float);
            break;
        case TSqlParamType::Timestamp: {
            const std::string t = timestamp_text(p.Timestamp);
            rc = sqlite3_bind_text(stmt, m, t.c_str(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
            break;
        }
        }
        if (rc != SQLITE_OK) raise_sqlite(sqlite3_db_handle(stmt), rc);
    }
    return true;
}

// Marks a column whose first value first_values does not look for.
constexpr int kNotWanted = -1;

// The storage class of a column's value on the statement's row, a blank
// text (sqlite_values::blank_text) being no evidence of a type: SQLITE_NULL
// for it too.
int typing_storage(sqlite3_stmt* stmt, int c) {
    const int storage = sqlite3_column_type(stmt, c);
    if (storage != SQLITE_TEXT) return storage;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
    if (!text || !blank_text({text, static_cast<size_t>(sqlite3_column_bytes(stmt, c))})) return storage;
    return SQLITE_NULL;
}

// Runs the first statement of `sql` on `db` with `params` and sets each
// column whose `storage` is SQLITE_NULL to the storage class of its first
// value that is neither NULL nor blank, stepping no further than to the last
// of them (a column of NULLs and blanks only stays SQLITE_NULL). Keeps
// nothing of the rows. False, with `storage` as far as it got, when the
// statement cannot run there.
bool first_values(sqlite3* db, const char* sql, const std::vector<TSqlParam>& params,
                  std::vector<int>& storage) {
    sqlite3_stmt* stmt = nullptr;
    bool ok = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && stmt &&
              static_cast<size_t>(sqlite3_column_count(stmt)) == storage.size();
    try {
        size_t next = 0;
        ok = ok && bind_params(stmt, params, next);
    } catch (const ESqlError&) {
        ok = false;
    }
    size_t wanted = ok ? static_cast<size_t>(std::count(storage.begin(), storage.end(), SQLITE_NULL)) : 0;
    int rc = SQLITE_ROW;
    while (wanted > 0 && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        for (size_t c = 0; c < storage.size(); ++c) {
            if (storage[c] != SQLITE_NULL) continue;
            const int type = typing_storage(stmt, static_cast<int>(c));
            if (type != SQLITE_NULL) {
                storage[c] = type;
                --wanted;
            }
        }
    }
    ok = ok && (rc == SQLITE_ROW || rc == SQLITE_DONE);
    sqlite3_finalize(stmt);
    return ok;
}

} // namespace

// ---- the database ----

namespace {

// The layer every database here is opened through (sqlite.h, at
// OpenSqliteDatabase): a file named through a folder that this process holds
// open ("/proc/self/fd/N/name", a working folder's) is opened by that name,
// and its journal beside it by the same: the library's own full path would
// follow the link to the folder's present path, which, in a temporary folder
// others may write, another user may have given a folder of theirs. Every
// other name is the default file system's, which does all else.
sqlite3_vfs* base_vfs = nullptr;
constexpr char kHeldVfs[] = "held-folder";

int held_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
    static constexpr std::string_view held = "/proc/self/fd/";
    if (std::string_view(name).substr(0, held.size()) != held)
        return base_vfs->xFullPathname(base_vfs, name, size, out);
    if (std::strlen(name) >= size_t(size)) return SQLITE_CANTOPEN;
    std::strcpy(out, name);
    return SQLITE_OK;
}

// Registered once; were it not, opening would fail, never fall back.
const char* held_vfs() {
    [[maybe_unused]] static const int registered = [] {
        static sqlite3_vfs vfs;
        sqlite3_initialize();
        base_vfs = sqlite3_vfs_find(nullptr);
        vfs = *base_vfs;
        vfs.pNext = nullptr;
        vfs.zName = kHeldVfs;
        vfs.xFullPathname = held_full_pathname;
        return sqlite3_vfs_register(&vfs, 0);
    }();
    return kHeldVfs;
}

// A second, read-only connection to the file (its name taken through the
// folder held, as every opening of ours); null for none or an in-memory
// database, which no other connection sees.
sqlite3* open_to_read(const std::string& database) {
    if (database.empty() || database == ":memory:") return nullptr;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, held_vfs()) !=
        SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, kDefaultBusyTimeoutMs);
    return db;
}

} // namespace

sqlite3* OpenSqliteDatabase(const std::string& database, int busyTimeoutMs, bool create) {
    sqlite3* db = nullptr;
    // A connection serves one thread at a time: without the library's lock
    // on every call (a fifth of a read's time).
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    const int rc = sqlite3_open_v2(database.c_str(), &db, flags, held_vfs());
    if (rc != SQLITE_OK) {
        sqlite3_close(db);
        throw ESqlError({{"HY000", rc, "[SQLite]connect failed"}}, true);
    }
    sqlite3_busy_timeout(db, busyTimeoutMs < 0 ? kDefaultBusyTimeoutMs : busyTimeoutMs);
    return db;
}

void CloseSqliteDatabase(sqlite3* db) noexcept {
    if (db) sqlite3_close_v2(db);
}

// ---- the arms of compound statements ----

namespace {

constexpr size_t kNone = std::string::npos;

// A compound SELECT in the text of a statement (UNION, INTERSECT, EXCEPT).
// SQLite declares its columns of one arm's types (the first's; in a
// subquery, a view or a common table expression that another SELECT reads,
// the last's), whatever the others declare.
struct Compound {
    size_t start = 0;                            // the first arm's SELECT or VALUES
    std::vector<std::pair<size_t, size_t>> arms; // where each arm's text begins and ends
    size_t end = 0;                              // its closing ')', or the end of the statement
};

bool word_is(const std::string& sql, const TSqlToken& t, const char* word) {
    return t.Kind == TSqlTokenKind::Word && t.Size() == std::strlen(word) &&
           strncasecmp(sql.c_str() + t.Begin, word, t.Size()) == 0;
}

// The compound SELECTs of the first statement of `sql`, as SQLite reads its
// text, inner ones before the ones around them. The ORDER BY and LIMIT of a
// compound belong to no arm.
std::vector<Compound> compounds_of(const std::string& sql) {
    struct Level {
        size_t start = kNone, tail = kNone;
        std::vector<size_t> op_begin, op_end;
    };
    std::vector<Compound> found;
    auto close = [&](const Level& l, size_t end) {
        if (l.op_begin.empty() || l.start == kNone || l.start > l.op_begin.front()) return;
        Compound c;
        c.start = l.start;
        c.end = end;
        size_t from = l.start;
        for (size_t k = 0; k < l.op_begin.size(); ++k) {
            c.arms.emplace_back(from, l.op_begin[k]);
            from = l.op_end[k];
        }
        c.arms.emplace_back(from, l.tail == kNone ? end : l.tail);
        found.push_back(std::move(c));
    };
    std::vector<Level> levels(1);
    bool after_union = false;
    size_t end = sql.size();
    TSqlLexer lexer(sql, TSqlDialect::Default);
    for (TSqlToken t; lexer.Next(t);) {
        // A comment between UNION and ALL leaves them one operator.
        if (t.IsSpace()) continue;
        if (t.Kind == TSqlTokenKind::Word) {
            Level& l = levels.back();
            const bool is_union = word_is(sql, t, "UNION");
            if (after_union && word_is(sql, t, "ALL")) {
                l.op_end.back() = t.End;
            } else if (word_is(sql, t, "SELECT") || word_is(sql, t, "VALUES")) {
                if (l.start == kNone) l.start = t.Begin;
            } else if (is_union || word_is(sql, t, "INTERSECT") || word_is(sql, t, "EXCEPT")) {
                l.op_begin.push_back(t.Begin);
                l.op_end.push_back(t.End);
            } else if ((word_is(sql, t, "ORDER") || word_is(sql, t, "LIMIT")) && !l.op_begin.empty() &&
                       l.tail == kNone) {
                l.tail = t.Begin;
            }
            after_union = is_union;
            continue;
        }
        after_union = false;
        if (t.Kind == TSqlTokenKind::Open) {
            levels.emplace_back();
        } else if (t.Kind == TSqlTokenKind::Close && levels.size() > 1) {
            close(levels.back(), t.Begin);
            levels.pop_back();
        } else if (t.Kind == TSqlTokenKind::Semicolon && levels.size() == 1) {
            end = t.Begin;
            break;
        }
    }
    for (; !levels.empty(); levels.pop_back()) close(levels.back(), end);
    return found;
}

// A text of a statement whose compound is one arm of it: the arm alone, and
// the first arm and it (its columns take the first arm's names, and, in a
// subquery, a view or a common table expression, the types of the last arm:
// SQLite's) for where the arm's own names are not those the statement reads.
struct ArmVariant {
    std::string alone, named;
};

// The variants of `sql` that put each arm of a compound in the compound's
// place, compound by compound and again in what that gives (a compound in
// an arm): at most `room` of them. `complete` tells whether that was all.
std::vector<ArmVariant> arm_variants(const std::string& sql, size_t room, bool& complete) {
    std::vector<ArmVariant> out;
    std::set<std::string> seen{sql};
    std::deque<std::string> todo{sql};
    complete = true;
    for (; !todo.empty(); todo.pop_front()) {
        const std::string text = todo.front();
        for (const Compound& c : compounds_of(text)) {
            auto arm = [&](size_t k) {
                return text.substr(c.arms[k].first, c.arms[k].second - c.arms[k].first);
            };
            for (size_t k = 0; k < c.arms.size(); ++k) {
                ArmVariant v;
                v.alone = text.substr(0, c.start) + arm(k) + text.substr(c.end);
                if (k > 0)
                    v.named = text.substr(0, c.start) + arm(0) + " UNION ALL " + arm(k) + text.substr(c.end);
                if (!seen.insert(v.alone).second) continue;
                if (out.size() == room) {
                    complete = false;
                    return out;
                }
                todo.push_back(v.alone);
                out.push_back(std::move(v));
            }
        }
    }
    return out;
}

// Where the SELECT (or VALUES, or WITH) of `CREATE VIEW ... AS SELECT ...` starts.
size_t select_start(const std::string& create) {
    int depth = 0; // in the view's column names
    TSqlLexer lexer(create, TSqlDialect::Default);
    for (TSqlToken t; lexer.Next(t);) {
        if (t.Kind == TSqlTokenKind::Open) ++depth;
        if (t.Kind == TSqlTokenKind::Close && depth > 0) --depth;
        if (depth == 0 &&
            (word_is(create, t, "SELECT") || word_is(create, t, "VALUES") || word_is(create, t, "WITH")))
            return t.Begin;
    }
    return create.size();
}

// The names a text reads, upper-cased, quoted ones without their quotes.
std::set<std::string> names_in(const std::string& sql) {
    std::set<std::string> names;
    auto add = [&](std::string name) {
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        names.insert(std::move(name));
    };
    TSqlLexer lexer(sql, TSqlDialect::Default);
    for (TSqlToken t; lexer.Next(t);) {
        if (t.Kind == TSqlTokenKind::QuotedName) add(SqlQuotedNameText(sql, t));
        if (t.Kind == TSqlTokenKind::Word || t.Kind == TSqlTokenKind::Number)
            add(sql.substr(t.Begin, t.Size()));
    }
    return names;
}

// The table and column of the database that each result column of a
// prepared statement reads ("" for an expression), and the type it is
// declared with ("" for none).
std::vector<TSqliteOrigin> origins_of(sqlite3_stmt* stmt) {
    std::vector<TSqliteOrigin> out;
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        const char* table = sqlite3_column_table_name(stmt, c);
        const char* column = sqlite3_column_origin_name(stmt, c);
        const char* declared = sqlite3_column_decltype(stmt, c);
        out.push_back({table ? table : "", column ? column : "", declared ? declared : ""});
    }
    return out;
}

// The types of a statement's result columns as a text of it declares them
// (SQLite's declared types), and the columns they read; false when it cannot
// be prepared on `db`, with `circular` when it refers to a recursive common
// table expression outside the compound that makes it one.
bool declared_types(sqlite3* db, const std::string& sql, std::vector<std::optional<std::string>>& types,
                    std::vector<TSqliteOrigin>& origins, bool& circular) {
    sqlite3_stmt* stmt = nullptr;
    circular = false;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK || !stmt) {
        circular = std::strncmp(sqlite3_errmsg(db), "circular reference", 18) == 0;
        sqlite3_finalize(stmt);
        return false;
    }
    types.clear();
    for (int c = 0; c < sqlite3_column_count(stmt); ++c)
        types.push_back(typing_type(sqlite3_column_decltype(stmt, c)));
    origins = origins_of(stmt);
    sqlite3_finalize(stmt);
    return true;
}

// The type of a column whose arms declare `types`: one that holds the values
// of them all, whichever arm comes first. A column that an arm does not type
// (an expression, a type typed by its values) takes the type of its values;
// integers and fractions make a number that holds both, dates and time
// stamps a time stamp, texts of both kinds a text that keeps its blanks;
// other mixtures a text. `arm` is set to the arm that gives the column its
// type: of a mixture, the first text arm, else the first that holds no
// numbers.
std::optional<std::string> combined_type(const std::vector<std::optional<std::string>>& types, size_t& arm) {
    arm = 0;
    std::vector<int16_t> sql;
    bool same = true;
    for (const auto& t : types) {
        if (!t) return std::nullopt;
        same = same && strcasecmp(t->c_str(), types.front()->c_str()) == 0;
        sql.push_back(sql_type_of(*t));
    }
    if (same) return types.front();
    auto within = [&](std::initializer_list<int16_t> kinds) {
        return std::all_of(sql.begin(), sql.end(), [&](int16_t s) {
            return std::find(kinds.begin(), kinds.end(), s) != kinds.end();
        });
    };
    auto first_of = [&](auto&& is) {
        arm = static_cast<size_t>(std::find_if(sql.begin(), sql.end(), is) - sql.begin());
        if (arm == sql.size()) arm = 0;
        return types[arm];
    };
    auto kind = [](int16_t k) { return [k](int16_t s) { return s == k; }; };
    if (within({sql.front()})) return types.front();
    if (within({SQL_BIGINT, SQL_DOUBLE})) return first_of(kind(SQL_DOUBLE));
    if (within({SQL_VARCHAR, SQL_LONGVARCHAR})) return first_of(kind(SQL_VARCHAR));
    if (within({SQL_TYPE_DATE, SQL_TYPE_TIMESTAMP})) return first_of(kind(SQL_TYPE_TIMESTAMP));
    if (within({SQL_BINARY, SQL_VARBINARY, SQL_LONGVARBINARY})) return types.front();
    first_of([](int16_t s) { return s == SQL_VARCHAR || s == SQL_LONGVARCHAR; });
    if (arm == 0) first_of([](int16_t s) { return s != SQL_BIGINT && s != SQL_DOUBLE; });
    return std::string("VARCHAR");
}

// A prepared variant of a statement at most; beyond, its integer columns
// read as numbers that hold fractions too.
constexpr size_t kMaxArmVariants = 64;

// Changes `types`, the types SQLite declares for the result columns of the
// statement `sql` (those of one arm of each compound), to the types that all
// arms of its compounds, and of the compounds of the views it reads, declare
// together (combined_type): so that no column's type depends on which arm
// comes first. `db` prepares the statement with each arm in its compound's
// place; `views` gives a connection to the same database on which
// temporary views may shadow its own (null when there is none), asked for
// when a view that the statement reads holds a compound. Where an arm cannot
// be prepared in its compound's place, or there are more than
// kMaxArmVariants, integer columns read as numbers that hold fractions too.
// `origins` are the statement's own (those of the arm whose types SQLite
// declares); of a column that the arms type together they become those of
// the arm that gives it its type (combined_type).
template <class Views>
void arm_types(sqlite3* db, const std::string& sql, std::vector<std::optional<std::string>>& types,
               std::vector<TSqliteOrigin>& origins, Views&& views) {
    std::vector<std::vector<std::optional<std::string>>> seen{types};
    std::vector<std::vector<TSqliteOrigin>> seen_origins{origins};
    bool unknown = false;
    // Whether the statement prepares on `on` and gives a column a type each.
    auto add = [&](sqlite3* on, const std::string& text, bool& circular) {
        std::vector<std::optional<std::string>> t;
        std::vector<TSqliteOrigin> o;
        if (!declared_types(on, text, t, o, circular) || t.size() != types.size()) return false;
        seen.push_back(std::move(t));
        seen_origins.push_back(std::move(o));
        return true;
    };
    // A recursive arm reads what the first arm starts with.
    auto add_either = [&](sqlite3* on, const ArmVariant& v) {
        bool circular = false;
        if (add(on, v.alone, circular) || circular) return;
        if (v.named.empty() || !add(on, v.named, circular)) unknown = unknown || !circular;
    };
    size_t room = kMaxArmVariants;
    bool complete = true;
    for (const ArmVariant& v : arm_variants(sql, room, complete)) {
        add_either(db, v);
        --room;
    }
    unknown = unknown || !complete;

    // The views that the statement reads, through other views too, and those
    // of them that hold compounds.
    std::vector<std::pair<std::string, std::string>> views_left, read;
    sqlite3_stmt* list = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name, sql FROM sqlite_master WHERE type = 'view'", -1, &list,
                           nullptr) == SQLITE_OK) {
        while (sqlite3_step(list) == SQLITE_ROW) {
            const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(list, 0));
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(list, 1));
            if (name && text) views_left.emplace_back(name, text);
        }
    }
    sqlite3_finalize(list);
    std::set<std::string> names = names_in(sql);
    bool compound = false;
    for (bool grew = true; grew;) {
        grew = false;
        for (auto it = views_left.begin(); it != views_left.end();) {
            std::string upper = it->first;
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (!names.count(upper)) {
                ++it;
                continue;
            }
            const std::set<std::string> more = names_in(it->second);
            names.insert(more.begin(), more.end());
            compound = compound || !compounds_of(it->second).empty();
            read.push_back(std::move(*it));
            it = views_left.erase(it);
            grew = true;
        }
    }
    sqlite3* vdb = compound ? views() : nullptr;
    if (compound && !vdb) unknown = true;
    if (vdb) {
        // A view of the database reads the database's views: each view read
        // gets a temporary copy of the same column names, which reads the
        // temporary ones, and a view holding a compound has its copy made of
        // one arm at a time.
        std::vector<std::string> shadows;
        auto make = [&](size_t k, const std::string& create) {
            sqlite3_exec(vdb, ("DROP VIEW IF EXISTS temp." + SqlQuotedName(read[k].first)).c_str(), nullptr,
                         nullptr, nullptr);
            return sqlite3_exec(vdb, (shadows[k] + create.substr(select_start(create))).c_str(), nullptr,
                                nullptr, nullptr) == SQLITE_OK;
        };
        for (const auto& [name, create] : read) {
            std::string columns;
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(vdb, ("SELECT * FROM main." + SqlQuotedName(name)).c_str(), -1, &stmt,
                                   nullptr) == SQLITE_OK)
                for (int c = 0; c < sqlite3_column_count(stmt); ++c)
                    columns += (c ? ", " : "(") + SqlQuotedName(sqlite3_column_name(stmt, c));
            sqlite3_finalize(stmt);
            shadows.push_back("CREATE TEMP VIEW " + SqlQuotedName(name) +
                              (columns.empty() ? "" : columns + ")") + " AS ");
        }
        for (size_t k = 0; k < read.size(); ++k) unknown = !make(k, read[k].second) || unknown;
        for (size_t k = 0; k < read.size() && !unknown; ++k) {
            const std::string& create = read[k].second;
            for (const ArmVariant& v : arm_variants(create, room, complete)) {
                --room;
                bool circular = false;
                unknown = !(make(k, v.alone) && (add(vdb, sql, circular) || circular)) || unknown;
            }
            unknown = !make(k, create) || !complete || unknown;
        }
    }

    for (size_t c = 0; c < types.size(); ++c) {
        std::vector<std::optional<std::string>> arms;
        for (const auto& s : seen) arms.push_back(s[c]);
        size_t arm = 0;
        types[c] = combined_type(arms, arm);
        if (c >= origins.size()) continue;
        auto from = [&](size_t k) -> const TSqliteOrigin& { return seen_origins[k][c]; };
        bool arms_differ = false;
        for (size_t k = 1; k < seen.size(); ++k)
            arms_differ = arms_differ || from(k).Table != from(0).Table || from(k).Column != from(0).Column;
        if (types[c]) {
            origins[c] = {from(arm).Table, from(arm).Column, *arms[arm]};
        } else {
            // Typed by its values: the arm that may hold a text among
            // numbers, whichever comes first; one whose declared type SQLite
            // leaves to the values (MONEY), else one without a declared type.
            auto first = [&](auto&& is) {
                for (size_t k = 0; k < seen.size(); ++k)
                    if (!from(k).Table.empty() && is(from(k).Declared)) return k;
                return seen.size();
            };
            size_t k = first([](const std::string& d) { return !d.empty() && !typing_type(d.c_str()); });
            if (k == seen.size()) k = first([](const std::string& d) { return d.empty(); });
            if (k < seen.size()) origins[c] = from(k);
        }
        origins[c].FromArms = arms_differ;
        if (unknown && types[c] && sql_type_of(*types[c]) == SQL_BIGINT) types[c] = "REAL";
    }
}

} // namespace

// ---- statements ----

namespace {

// Rows are read ahead a batch at a time: the first batch while the statement
// runs, the following ones on a thread of the statement's own while the
// caller takes the rows before them, so that SQLite's work and the caller's
// overlap. Small results never start the thread.
constexpr size_t kBatchRows = 512;
constexpr size_t kBatchesAhead = 4;

// One value of a row as the fields read it: a number, or the bytes of a text
// or blob in the batch.
struct Cell {
    int storage = SQLITE_NULL;
    int64_t integer = 0;
    double real = 0;
    uint32_t at = 0, length = 0;
};

struct Batch {
    size_t rows = 0;
    std::vector<Cell> cells; // rows x columns
    std::string bytes;
};

// What a column's field reads of a value.
enum class Keep : uint8_t {
    Text,  // the text (a blob: its bytes, read as X'<hex>')
    Bytes, // the bytes
    Real,  // an integer or a real as it is; anything else as text or bytes
};

Keep keep_of(TFieldType type) {
    switch (type) {
    case ftBlob:
        return Keep::Bytes;
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftLargeint:
    case ftFloat:
    case ftBCD:
    case ftDate:
    case ftTime:
    case ftDateTime:
        return Keep::Real;
    default:
        return Keep::Text;
    }
}

} // namespace

class TSqliteStatement final : public TSqlStatement {
public:
    TSqliteStatement(TSqlConnection* connection, bool enableBCD)
        : TSqlStatement(connection), enable_bcd_(enableBCD) {}
    ~TSqliteStatement() override { Release(); }

    void Execute(const std::string& sql, const std::vector<TSqlParam>& params) override;
    bool Fetch() override;
    bool GetNative(int column, void* buffer, int dataSize) const override;
    bool GetTextView(int column, std::string_view& value, std::string& scratch) const override;
    bool GetStoredText(int column, std::string_view& value) const override;
    bool GetStoredNumber(int column, TSqlParam& value) const override;
    void Close() noexcept override;
    int64_t RowsAffected() const override { return changes_; }

protected:
    void Release() noexcept override;

private:
    sqlite3* db() const {
        if (!connection_) throw EDatabaseError("The connection has been closed");
        return connection_->sqlite_;
    }
    template <class Run>
    void execute(const std::string& sql, const std::vector<TSqlParam>& params, bool& several, Run&& run);
    // Steps; false at the end. Raises SQLite's error.
    bool step();
    // Describes the columns, of the types `declared` (none: a column
    // without a declared type), on the first row when there is one (`row`):
    // a column without a declared type is pending while its values are NULL
    // or blank;
    // `origins` where each comes from.
    void describe(bool row, const std::vector<std::optional<std::string>>& declared,
                  const std::vector<TSqliteOrigin>& origins);
    // Types the pending column `c` by a value of storage class `storage`.
    void settle(size_t c, int storage);
    // Reads rows from the current one into `batch`, up to a batch, stepping
    // past each; false when the rows have ended (`error` tells why, when
    // not at their end). Holds the connection's lock.
    bool fill(Batch& batch, std::vector<TSqlDiag>& error);
    void read_ahead();
    void stop_reading() noexcept;

    const Cell& cell(int column) const {
        return batch_->cells.at(row_ * columns_.size() + static_cast<size_t>(column));
    }
    // The value's text as the driver reads it: C-string length, blobs as
    // X'<hex>'. Requires a value that is not null.
    const char* text(int column, size_t& len) const;

    sqlite3_stmt* stmt_ = nullptr;
    bool enable_bcd_;
    // Columns without a declared type whose values have all been NULL or
    // blank so far, while the first batch is read.
    struct Pending {
        size_t column;
    };
    std::vector<Pending> pending_;
    int64_t changes_ = -1;
    std::vector<Keep> keep_;
    mutable std::string blob_text_;

    // The batch being read (row_ its current row), and the reading ahead.
    std::unique_ptr<Batch> batch_;
    size_t row_ = 0;
    bool started_ = false; // Fetch has moved to the first row
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Batch>> ready_;
    std::vector<std::unique_ptr<Batch>> spare_;
    bool ended_ = false; // no batch follows the ready ones
    bool stopping_ = false;
    std::vector<TSqlDiag> error_;
};

void TSqliteStatement::stop_reading() noexcept {
    if (reader_.joinable()) {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        reader_.join();
    }
    ready_.clear();
    batch_.reset();
    ended_ = stopping_ = started_ = false;
    error_.clear();
    row_ = 0;
}

void TSqliteStatement::Release() noexcept {
    stop_reading();
    if (!stmt_) return;
    if (connection_) {
        const std::lock_guard lock(connection_->sqlite_lock_);
        sqlite3_finalize(stmt_);
    } else {
        sqlite3_finalize(stmt_);
    }
    stmt_ = nullptr;
}

void TSqliteStatement::Close() noexcept {
    Release();
    columns_.clear();
    keep_.clear();
}

bool TSqliteStatement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE)
        raise_sqlite(connection_->sqlite_, sqlite3_extended_errcode(connection_->sqlite_) & 0xFF);
    return false;
}

void TSqliteStatement::Execute(const std::string& sql, const std::vector<TSqlParam>& params) {
    sqlite3* const handle = db();
    {
        // The one statement without rows that ran last, again with other
        // parameters (the rows of a table inserted a batch at a time): it
        // runs as it was prepared, not parsed anew.
        const std::lock_guard lock(connection_->sqlite_lock_);
        if (stmt_ && columns_.empty() && sqlite3_column_count(stmt_) == 0 && sql == sqlite3_sql(stmt_)) {
            changes_ = -1;
            sqlite3_reset(stmt_);
            size_t next = 0;
            if (!bind_params(stmt_, params, next)) raise_text("unbound parameters in query");
            step();
            changes_ = sqlite3_changes64(handle);
            return;
        }
    }
    Close();
    changes_ = -1;
    const std::lock_guard lock(connection_->sqlite_lock_);
    // Several statements run as one: a failure takes back the ones before.
    bool several = false;
    auto run = [&](const char* text) {
        char* message = nullptr;
        if (sqlite3_exec(handle, text, nullptr, nullptr, &message) != SQLITE_OK) {
            const std::string error = message ? message : "";
            sqlite3_free(message);
            raise_text(error.c_str());
        }
    };
    try {
        execute(sql, params, several, run);
    } catch (...) {
        if (several) {
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
            sqlite3_exec(handle, "ROLLBACK TO tessaform_statements; RELEASE tessaform_statements", nullptr,
                         nullptr, nullptr);
        }
        throw;
    }
    if (several) run("RELEASE tessaform_statements");
}

template <class Run>
void TSqliteStatement::execute(const std::string& sql, const std::vector<TSqlParam>& params, bool& several,
                               Run&& run) {
    sqlite3* const handle = db();
    size_t next_param = 0;
    const char* tail = sql.c_str();
    for (bool first = true; *tail; first = false) {
        sqlite3_stmt* stmt = nullptr;
        const char* rest = nullptr;
        int rc = sqlite3_prepare_v2(handle, tail, -1, &stmt, &rest);
        if (rc != SQLITE_OK) raise_sqlite(handle, rc);
        if (!stmt) {
            if (first && only_blanks(tail)) raise_text("empty SQL statement");
            break;
        }
        sqlite3_finalize(stmt_);
        stmt_ = stmt;
        tail = rest;
        const bool more = !only_blanks(tail);
        if (first && more) {
            run("SAVEPOINT tessaform_statements");
            several = true;
        }
        if (several && sqlite3_column_count(stmt) > 0) raise_text("only one SQL statement allowed");
        const size_t first_param = next_param;
        if (!bind_params(stmt, params, next_param)) raise_text("unbound parameters in query");
        const bool row = step();
        if (sqlite3_column_count(stmt) > 0) {
            // On the first row already: a column without a declared type
            // takes the type of its first value that is neither NULL nor
            // blank, found in
            // the first batch or, beyond it, by running the statement again
            // as far as that value (the connection's transaction keeps both
            // on the same rows).
            std::vector<TSqliteOrigin> origins = origins_of(stmt);
            std::vector<std::optional<std::string>> declared;
            for (const TSqliteOrigin& o : origins)
                declared.push_back(typing_type(o.Declared.empty() ? nullptr : o.Declared.c_str()));
            // The views of a compound are varied on a connection of their
            // own, which shadows them with temporary ones.
            sqlite3* views = nullptr;
            bool opened = false;
            arm_types(handle, sqlite3_sql(stmt), declared, origins, [&]() -> sqlite3* {
                const char* file = sqlite3_db_filename(handle, "main");
                if (!opened && file) views = open_to_read(file);
                opened = true;
                return views;
            });
            sqlite3_close(views);
            describe(row, declared, origins);
            auto batch = std::make_unique<Batch>();
            std::vector<TSqlDiag> error;
            const bool more = row && fill(*batch, error);
            // A column still pending at the end holds NULL or a blank in
            // every row: no evidence of a type.
            std::vector<int> storage(columns_.size(), kNotWanted);
            for (const Pending& p : pending_) storage[p.column] = SQLITE_NULL;
            bool known = !more && error.empty();
            if (more && !pending_.empty()) {
                const std::vector<TSqlParam> own(params.begin() + static_cast<std::ptrdiff_t>(first_param),
                                                 params.begin() + static_cast<std::ptrdiff_t>(next_param));
                known = first_values(handle, sqlite3_sql(stmt), own, storage);
            }
            for (const Pending& p : pending_) {
                if (storage[p.column] != SQLITE_NULL)
                    settle(p.column, storage[p.column]);
                else
                    columns_[p.column].NullOnly = known;
            }
            pending_.clear();
            ready_.push_back(std::move(batch));
            ended_ = !more;
            error_ = std::move(error);
            if (more) reader_ = std::thread([this] { read_ahead(); });
            return;
        }
        changes_ = sqlite3_changes64(handle);
    }
}

void TSqliteStatement::describe(bool row, const std::vector<std::optional<std::string>>& types,
                                const std::vector<TSqliteOrigin>& origins) {
    const int n = sqlite3_column_count(stmt_);
    columns_.reserve(static_cast<size_t>(n));
    pending_.clear();
    for (int c = 0; c < n; ++c) {
        const char* declared =
            types[static_cast<size_t>(c)] ? types[static_cast<size_t>(c)]->c_str() : nullptr;
        const int storage = row ? typing_storage(stmt_, c) : SQLITE_NULL;
        if (!declared && storage == SQLITE_NULL) pending_.push_back({static_cast<size_t>(c)});
        const SqlTypeOf t = declared ? declared_type(declared) : value_type(storage);
        TSqlColumn col;
        const char* name = sqlite3_column_name(stmt_, c);
        if (!name) throw std::bad_alloc();
        const char* dot = std::strrchr(name, '.');
        col.Name = dot ? dot + 1 : name;
        const TSqliteOrigin& origin = origins[static_cast<size_t>(c)];
        col.BaseTable = origin.Table;
        col.BaseColumn = origin.Column;
        col.DeclaredType = origin.Declared;
        col.FromArms = origin.FromArms;
        col.TypedByValues = !declared;
        col.SqlType = t.type;
        col.ColumnSize = static_cast<uint64_t>(t.size);
        SqliteColumnType(col.SqlType, col.ColumnSize, declared);
        col.DecimalDigits = 0;
        col.Nullable = true;
        col.Unsigned = t.is_unsigned;
        SetFieldTypeOfSqlType(col, col.ColumnSize, enable_bcd_);
        keep_.push_back(keep_of(col.FieldType));
        columns_.push_back(std::move(col));
    }
}

void TSqliteStatement::settle(size_t c, int storage) {
    TSqlColumn& col = columns_[c];
    SqliteValueType(col.SqlType, col.ColumnSize, storage);
    col.Unsigned = value_type(storage).is_unsigned;
    SetFieldTypeOfSqlType(col, col.ColumnSize, enable_bcd_);
    keep_[c] = keep_of(col.FieldType);
}

bool TSqliteStatement::fill(Batch& batch, std::vector<TSqlDiag>& error) {
    const size_t n = columns_.size();
    batch.rows = 0;
    batch.cells.resize(kBatchRows * n);
    batch.bytes.clear();
    // Each text or blob followed by a NUL, for the readers of C strings.
    auto put = [&](Cell& cell, const void* data, size_t length) {
        cell.at = static_cast<uint32_t>(batch.bytes.size());
        cell.length = static_cast<uint32_t>(length);
        batch.bytes.append(static_cast<const char*>(data), length);
        batch.bytes.push_back('\0');
    };
    auto put_text = [&](Cell& cell, sqlite3_value* v) {
        const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(v));
        if (!t) throw std::bad_alloc();
        // A text ends at its first NUL, as the driver reads it.
        put(cell, t, strnlen(t, static_cast<size_t>(sqlite3_value_bytes(v))));
    };
    auto put_blob = [&](Cell& cell, sqlite3_value* v) {
        const void* b = sqlite3_value_blob(v);
        const auto length = static_cast<size_t>(sqlite3_value_bytes(v));
        put(cell, length ? b : "", length);
    };
    try {
        for (;;) {
            // A pending column is typed before its first value is kept;
            // the rows before held NULL or a blank there, which read as null
            // whatever its type.
            for (size_t i = 0; i < pending_.size();) {
                const int storage = typing_storage(stmt_, static_cast<int>(pending_[i].column));
                if (storage == SQLITE_NULL) {
                    ++i;
                    continue;
                }
                settle(pending_[i].column, storage);
                pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
            }
            Cell* row = batch.cells.data() + batch.rows * n;
            for (size_t c = 0; c < n; ++c) {
                // Used on this thread only, before the next step: the
                // unprotected values of sqlite3_column_value serve here.
                sqlite3_value* v = sqlite3_column_value(stmt_, int(c));
                Cell& cell = row[c];
                cell.storage = sqlite3_value_type(v);
                cell.length = 0;
                switch (cell.storage) {
                case SQLITE_NULL:
                    break;
                case SQLITE_BLOB:
                    put_blob(cell, v);
                    break;
                case SQLITE_INTEGER:
                    if (keep_[c] == Keep::Real)
                        cell.integer = sqlite3_value_int64(v);
                    else if (keep_[c] == Keep::Bytes)
                        put_blob(cell, v);
                    else
                        put_text(cell, v);
                    break;
                case SQLITE_FLOAT:
                    if (keep_[c] == Keep::Real)
                        cell.real = sqlite3_value_double(v);
                    else if (keep_[c] == Keep::Bytes)
                        put_blob(cell, v);
                    else
                        put_text(cell, v);
                    break;
                default:
                    if (keep_[c] == Keep::Bytes)
                        put_blob(cell, v);
                    else
                        put_text(cell, v);
                    break;
                }
            }
            ++batch.rows;
            if (!step()) return false;
            if (batch.rows == kBatchRows) return true;
        }
    } catch (const ESqlError& e) {
        error = e.Diagnostics();
    } catch (const std::bad_alloc&) {
        error = {{"HY001", SQLITE_NOMEM, "[SQLite]out of memory"}};
    }
    return false;
}

void TSqliteStatement::read_ahead() {
    for (;;) {
        std::unique_ptr<Batch> batch;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || ready_.size() < kBatchesAhead; });
            if (stopping_) return;
            if (!spare_.empty()) {
                batch = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        if (!batch) batch = std::make_unique<Batch>();
        std::vector<TSqlDiag> error;
        bool more;
        {
            const std::lock_guard lock(connection_->sqlite_lock_);
            more = fill(*batch, error);
        }
        {
            const std::lock_guard lock(mutex_);
            ready_.push_back(std::move(batch));
            ended_ = !more;
            error_ = std::move(error);
        }
        changed_.notify_all();
        if (!more) return;
    }
}

bool TSqliteStatement::Fetch() {
    db();
    if (columns_.empty()) return false;
    if (batch_ && started_ && ++row_ < batch_->rows) return true;
    std::unique_lock lock(mutex_);
    if (batch_) spare_.push_back(std::move(batch_));
    changed_.notify_all();
    changed_.wait(lock, [&] { return !ready_.empty() || ended_; });
    row_ = 0;
    started_ = true;
    if (!ready_.empty()) {
        batch_ = std::move(ready_.front());
        ready_.pop_front();
        if (batch_->rows > 0) return true;
    }
    // The rows have ended, or failed here.
    batch_.reset();
    if (!error_.empty()) {
        std::vector<TSqlDiag> error = std::move(error_);
        error_.clear();
        throw ESqlError(std::move(error), false);
    }
    return false;
}

const char* TSqliteStatement::text(int column, size_t& len) const {
    const Cell& c = cell(column);
    const char* bytes = batch_->bytes.data() + c.at;
    if (c.storage == SQLITE_BLOB) {
        static const char hex[] = "0123456789ABCDEF";
        const auto* b = reinterpret_cast<const unsigned char*>(bytes);
        blob_text_.assign("X'");
        for (uint32_t i = 0; i < c.length; ++i) {
            blob_text_ += hex[b[i] >> 4];
            blob_text_ += hex[b[i] & 15];
        }
        blob_text_ += '\'';
        len = blob_text_.size();
        return blob_text_.c_str();
    }
    len = c.length;
    return bytes;
}

bool TSqliteStatement::GetNative(int column, void* buffer, int dataSize) const {
    const TSqlColumn& col = columns_.at(static_cast<size_t>(column));
    if (!batch_) return false;
    const Cell& c = cell(column);
    if (c.storage == SQLITE_NULL) return false;
    // Present, read through GetText.
    if (col.FieldType == ftBlob) return !buffer;
    Value v;
    v.storage = c.storage;
    if (c.storage == SQLITE_INTEGER && keep_[static_cast<size_t>(column)] == Keep::Real) {
        v.integer = c.integer;
    } else if (c.storage == SQLITE_FLOAT && keep_[static_cast<size_t>(column)] == Keep::Real) {
        v.real = c.real;
    } else {
        v.text = text(column, v.length);
        // Kept as its text: read as the driver's text of it.
        if (v.storage != SQLITE_BLOB) v.storage = SQLITE_TEXT;
    }
    return to_native(col, v, buffer, dataSize);
}

bool TSqliteStatement::GetStoredText(int column, std::string_view& value) const {
    if (!batch_) return false;
    const Cell& c = cell(column);
    if (c.storage != SQLITE_TEXT) return false;
    value = std::string_view(batch_->bytes.data() + c.at, c.length);
    return true;
}

bool TSqliteStatement::GetStoredNumber(int column, TSqlParam& value) const {
    if (!batch_ || !IsDateTimeFieldType(columns_.at(static_cast<size_t>(column)).FieldType)) return false;
    const Cell& c = cell(column);
    if (c.storage == SQLITE_INTEGER)
        value = TSqlParam::FromInteger(c.integer);
    else if (c.storage == SQLITE_FLOAT)
        value = TSqlParam::FromFloat(c.real);
    else
        return false;
    return true;
}

bool TSqliteStatement::GetTextView(int column, std::string_view& value, std::string&) const {
    const TSqlColumn& col = columns_.at(static_cast<size_t>(column));
    if (!batch_) return false;
    const Cell& c = cell(column);
    if (c.storage == SQLITE_NULL) return false;
    switch (col.FieldType) {
    case ftBlob:
        value = std::string_view(batch_->bytes.data() + c.at, c.length);
        return true;
    case ftMemo:
    case ftString:
    case ftGuid: {
        size_t len;
        const char* p = text(column, len);
        if (col.FieldType != ftMemo) len = std::min(len, static_cast<size_t>(col.FieldSize));
        value = std::string_view(p, len);
        return true;
    }
    default:
        return false;
    }
}

bool SqliteDeclaredTypes(const std::string& database, const std::string& sql,
                         std::vector<std::optional<std::string>>& types, std::vector<TSqliteOrigin>* origins,
                         std::vector<bool>* retyped) {
    types.clear();
    if (origins) origins->clear();
    if (retyped) retyped->clear();
    sqlite3* db = open_to_read(database);
    if (!db) return false;
    sqlite3_stmt* stmt = nullptr;
    const bool ok = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && stmt;
    if (ok) {
        std::vector<TSqliteOrigin> from = origins_of(stmt);
        // The types SQLite declares, which the driver names.
        std::vector<std::optional<std::string>> named;
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            const char* declared = sqlite3_column_decltype(stmt, c);
            types.push_back(typing_type(declared));
            named.push_back(declared ? std::optional<std::string>(declared) : std::nullopt);
        }
        arm_types(db, sqlite3_sql(stmt), types, from, [db] { return db; });
        if (origins) *origins = std::move(from);
        if (retyped)
            for (size_t c = 0; c < types.size(); ++c) retyped->push_back(types[c] != named[c]);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return ok;
}

bool SqliteFirstValues(const std::string& database, const std::string& sql,
                       const std::vector<TSqlParam>& params, std::vector<int>& storage) {
    sqlite3* db = open_to_read(database);
    if (!db) return false;
    const bool ok = first_values(db, sql.c_str(), params, storage);
    sqlite3_close(db);
    return ok;
}

TSqliteStorageProbe::TSqliteStorageProbe(std::string database, std::string sql, std::vector<TSqlParam> params)
    : database_(std::move(database)), sql_(std::move(sql)), params_(std::move(params)) {}

TSqliteStorageProbe::~TSqliteStorageProbe() {
    sqlite3_finalize(stmt_);
    sqlite3_close(db_);
}

bool TSqliteStorageProbe::start() {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    row_ = 0;
    if (!db_) db_ = open_to_read(database_);
    bool ok = db_ && sqlite3_prepare_v2(db_, sql_.c_str(), -1, &stmt_, nullptr) == SQLITE_OK && stmt_;
    try {
        size_t next = 0;
        ok = ok && bind_params(stmt_, params_, next);
    } catch (const ESqlError&) {
        ok = false;
    }
    failed_ = !ok;
    return ok;
}

int TSqliteStorageProbe::StorageAt(uint64_t row, int column) {
    if (failed_ || row == 0) return -1;
    if ((!stmt_ || row < row_) && !start()) return -1;
    while (row_ < row) {
        if (sqlite3_step(stmt_) != SQLITE_ROW) {
            // Fewer rows than the driver read: no answer, now or later.
            failed_ = true;
            return -1;
        }
        ++row_;
    }
    if (column < 0 || column >= sqlite3_column_count(stmt_)) return -1;
    return sqlite3_column_type(stmt_, column);
}

TSqliteTextNumbers SqliteTextColumnNumbers(const std::string& database, const std::string& table,
                                           const std::string& column) {
    TSqliteTextNumbers out;
    sqlite3* db = open_to_read(database);
    if (!db) return out;
    const std::string name = SqlQuotedName(column);
    const std::string sql = "SELECT " + name + ", CAST(" + name + " AS REAL) FROM " + SqlQuotedName(table) +
                            " WHERE " + name + " IS NOT NULL";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            Value v;
            v.storage = sqlite3_column_type(stmt, 0);
            if (v.storage == SQLITE_BLOB) {
                // As the driver shows a blob: X'<hex>'.
                static const char hex[] = "0123456789ABCDEF";
                const auto* b = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, 0));
                std::string text = "X'";
                for (int i = 0; i < sqlite3_column_bytes(stmt, 0); ++i) {
                    text += hex[b[i] >> 4];
                    text += hex[b[i] & 15];
                }
                out.NoNumber = text + "'";
                if (out.First.empty()) out.First = *out.NoNumber;
                break;
            }
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            v.text = text ? text : "";
            v.length = static_cast<size_t>(sqlite3_column_bytes(stmt, 0));
            if (v.storage == SQLITE_TEXT && blank_text({v.text, v.length})) continue;
            if (out.First.empty()) out.First.assign(v.text, v.length);
            if (v.storage != SQLITE_TEXT) continue;
            const double cast = sqlite3_column_double(stmt, 1);
            if (!number_text(v) ||
                (v.storage == SQLITE_INTEGER ? static_cast<double>(v.integer) : v.real) != cast) {
                out.NoNumber.emplace(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
                break;
            }
        }
        out.Read = rc == SQLITE_ROW || rc == SQLITE_DONE;
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
}

std::unique_ptr<TSqlStatement> CreateSqliteStatement(TSqlConnection* connection, bool enableBCD) {
    return std::make_unique<TSqliteStatement>(connection, enableBCD);
}

} // namespace vcl
