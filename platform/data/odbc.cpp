#include "platform/data/odbc.h"

#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/data/connstring.h"
#include "platform/data/dbconsts.h"
#include "platform/data/sql_native.h"
#include "platform/data/sqlite.h"
#include "platform/data/sqlite_values.h"
#include "platform/sysutils/datetime.h"
#include "platform/sysutils/strutils.h"

#ifndef TESSAFORM_ODBC_DRIVER_DIR
#define TESSAFORM_ODBC_DRIVER_DIR "/usr/lib/x86_64-linux-gnu/odbc"
#endif

namespace vcl {

static_assert(sizeof(SQLULEN) == sizeof(uint64_t) && sizeof(SQLLEN) == sizeof(int64_t));

namespace {

constexpr size_t kLongChunk = 8192;
// The bytes of a long value that a rowset holds per row, where the driver
// reads the rest of a longer one at its row of the rowset: texts of most
// columns fit, and a column cut to its first 254 characters takes no more.
constexpr SQLLEN kLongInRowset = 1024;
// The bytes of a long value bound where the driver reads the rest of a
// longer one only at the row it fetched last, so that rows come one at a
// time (the SQLite3 driver): names and the texts of numbers, dates and
// times fit. The driver fills the whole of a bound part on every row, and
// a longer value costs one more call at its row.
constexpr SQLLEN kLongInRow = 32;
constexpr size_t kRowsetBytes = 256 * 1024;
constexpr SQLULEN kMaxRowset = 512;
// Rows a PostgreSQL cursor fetches at a time.
constexpr int kPgFetchRows = 10000;
// The size PostgreSQL's drivers give a varchar without a length: beyond
// every declared size (kMaxTextChars), so that a varchar(n) of any length
// is described as one, with its n.
constexpr uint64_t kPgUnknownVarcharSize = kMaxTextChars + 1;
// The longest text of a decimal value that is read: the 309 digits of the
// whole part of the largest double, a sign, a point and a fraction's.
constexpr int64_t kDecimalText = 352;

std::string scrub(std::string text, const std::string& secret) {
    // A secret of one or two characters would blank out ordinary words and
    // tells nothing on its own.
    if (secret.size() < 3) return text;
    for (size_t p = text.find(secret); p != std::string::npos; p = text.find(secret, p + 3))
        text.replace(p, secret.size(), "***");
    return text;
}

std::vector<TSqlDiag> diagnostics(SQLSMALLINT type, SQLHANDLE handle, const std::string& secret) {
    std::vector<TSqlDiag> out;
    if (!handle) return out;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        std::vector<SQLCHAR> text(1024);
        SQLSMALLINT len = 0;
        SQLRETURN r = SQLGetDiagRec(type, handle, i, state, &native, text.data(),
                                    static_cast<SQLSMALLINT>(text.size()), &len);
        if (r == SQL_SUCCESS_WITH_INFO && len >= static_cast<SQLSMALLINT>(text.size())) {
            text.resize(static_cast<size_t>(len) + 1);
            r = SQLGetDiagRec(type, handle, i, state, &native, text.data(),
                              static_cast<SQLSMALLINT>(text.size()), &len);
        }
        if (!SQL_SUCCEEDED(r)) break;
        std::string msg(reinterpret_cast<const char*>(text.data()));
        while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r')) msg.pop_back();
        out.push_back({reinterpret_cast<const char*>(state), native, scrub(std::move(msg), secret)});
    }
    return out;
}

struct KnownDriver {
    const char* name;
    const char* file;
};
constexpr KnownDriver kKnownDrivers[] = {
    {"SQLite3", "libsqlite3odbc.so"},
    {"SQLite", "libsqliteodbc.so"},
    {"PostgreSQL Unicode", "psqlodbcw.so"},
    {"PostgreSQL ANSI", "psqlodbca.so"},
};

bool driver_registered(SQLHENV env, const std::string& name) {
    SQLCHAR desc[512];
    SQLCHAR attrs[2048];
    SQLSMALLINT dl = 0, al = 0;
    SQLUSMALLINT dir = SQL_FETCH_FIRST;
    while (SQL_SUCCEEDED(SQLDrivers(env, dir, desc, sizeof desc, &dl, attrs, sizeof attrs, &al))) {
        if (SameText(reinterpret_cast<const char*>(desc), name)) return true;
        dir = SQL_FETCH_NEXT;
    }
    return false;
}

// A value of the driver manager's configuration ("odbc.ini" for data
// sources, "odbcinst.ini" for drivers); "" when absent.
std::string profile_value(const std::string& section, const char* key, const char* file) {
    char value[1024] = {};
    const int n = SQLGetPrivateProfileString(section.c_str(), key, "", value, sizeof value, file);
    return n > 0 ? std::string(value, strnlen(value, sizeof value)) : std::string();
}

// The keys of a data source's section.
std::vector<std::string> profile_keys(const std::string& section) {
    std::vector<char> list(8192, '\0');
    const int n = SQLGetPrivateProfileString(section.c_str(), nullptr, "", list.data(),
                                             static_cast<int>(list.size()), "odbc.ini");
    std::vector<std::string> keys;
    for (size_t i = 0; n > 0 && i < list.size() && list[i];) {
        const size_t len = strnlen(list.data() + i, list.size() - i);
        keys.emplace_back(list.data() + i, len);
        i += len + 1;
    }
    return keys;
}

// The library file of a driver given by name or path.
std::string driver_file(const std::string& driver) {
    if (driver.empty() || driver[0] == '/') return driver;
    std::string file = profile_value(driver, "Driver", "odbcinst.ini");
    if (!file.empty()) return file;
    for (const KnownDriver& k : kKnownDrivers)
        if (SameText(driver, k.name)) return std::string(TESSAFORM_ODBC_DRIVER_DIR) + "/" + k.file;
    return {};
}

bool file_name_starts(const std::string& path, const char* prefix) {
    return std::filesystem::path(path).filename().string().rfind(prefix, 0) == 0;
}

// A key's value in the connection string, else in its data source.
std::string connection_value(const std::vector<TConnectionStringPair>& pairs, const char* key) {
    std::string v = FindConnectionStringValue(pairs, key);
    const std::string dsn = FindConnectionStringValue(pairs, "DSN");
    if (v.empty() && !dsn.empty()) v = profile_value(dsn, key, "odbc.ini");
    return v;
}

// The driver, named in the string or by its data source.
std::string driver_of(const std::vector<TConnectionStringPair>& pairs) {
    return connection_value(pairs, "Driver");
}

TSqlDialect dialect_of_library(const std::string& library) {
    return file_name_starts(library, "psqlodbc") ? TSqlDialect::PostgreSQL : TSqlDialect::Default;
}

// A connection string's keys that the SQLite library serves itself: any
// other key is an option of the ODBC driver.
bool sqlite_key(const std::string& key) {
    for (const char* k : {"Driver", "DSN", "Database", "Timeout", "NoCreat", "UID", "PWD", "Description"})
        if (SameText(key, k)) return true;
    return false;
}

std::atomic<bool> sqlite_creates_missing{true};

// The SQLite3 driver's reading of a boolean option.
bool driver_bool(const std::string& value) {
    return !value.empty() && std::strchr("Yy123456789Tt", value[0]) != nullptr;
}

// After a failed connection that was not to create the database: the clearer
// error when the file is not there. The file is only looked at here, never
// before opening it, so nothing can slip in between.
void raise_if_missing(const std::string& database) {
    struct stat st {};
    if (database.empty() || database == ":memory:" || ::stat(database.c_str(), &st) == 0 || errno != ENOENT)
        return;
    std::string text = "[SQLite]database file \"" + database + "\" not found";
    if (database[0] != '/') {
        std::error_code ec;
        const std::string folder = std::filesystem::current_path(ec).string();
        if (!ec) text += " (relative to the current folder \"" + folder + "\")";
    }
    throw ESqlError({{"HY000", SQLITE_CANTOPEN, std::move(text)}}, true);
}

// Where a value of a column read as text goes to its field.
// PgDate and PgTimestamp: PostgreSQL dates and time stamps bound as the
// driver's structures, which hold its text's values save those that the
// structure cannot tell (TOdbcStatement::pg_structure).
enum class FromText : uint8_t { No, Sqlite, PostgreSQL, Decimal, PgDate, PgTimestamp };

// How an ODBC fetch reads a column of each field type: C type, bytes of one
// value in a bound array (texts of ftString and ftGuid: their field size and
// a terminator), whether it is read in pieces with SQLGetData, and whether
// the field's value is converted from the driver's text.
struct CForm {
    int16_t c_type;
    int64_t elem;
    bool is_long;
    FromText from_text = FromText::No;
};

// The longest ISO text of a PostgreSQL date, time or time stamp, with room.
constexpr int64_t kPgTemporalText = 64;

// rows_on_request: the driver reads a column of a row of a rowset on
// request, as the PostgreSQL dates' check does.
CForm CFormOf(const TSqlColumn& column, TSqlConnection::Driver driver, bool rows_on_request) {
    if (driver == TSqlConnection::Driver::SQLite && column.FieldType != ftBlob && column.FieldType != ftMemo)
        return {SQL_C_CHAR, 0, true, FromText::Sqlite};
    if (driver == TSqlConnection::Driver::PostgreSQL && rows_on_request && column.FieldType == ftDate)
        return {SQL_C_TYPE_DATE, sizeof(SQL_DATE_STRUCT), false, FromText::PgDate};
    if (driver == TSqlConnection::Driver::PostgreSQL && rows_on_request && column.FieldType == ftDateTime)
        return {SQL_C_TYPE_TIMESTAMP, sizeof(SQL_TIMESTAMP_STRUCT), false, FromText::PgTimestamp};
    if (driver == TSqlConnection::Driver::PostgreSQL &&
        (column.FieldType == ftDate || column.FieldType == ftTime || column.FieldType == ftDateTime))
        return {SQL_C_CHAR, kPgTemporalText, false, FromText::PostgreSQL};
    if ((column.SqlType == SQL_DECIMAL || column.SqlType == SQL_NUMERIC) &&
        (column.FieldType == ftFloat || column.FieldType == ftBCD))
        return {SQL_C_CHAR, kDecimalText, false, FromText::Decimal};
    switch (column.FieldType) {
    case ftString:
    case ftGuid:
        return {SQL_C_CHAR, column.FieldSize + 1, false};
    case ftSmallint:
        return {SQL_C_SSHORT, sizeof(SQLSMALLINT), false};
    case ftWord:
        return {SQL_C_USHORT, sizeof(SQLUSMALLINT), false};
    case ftInteger:
        return {SQL_C_SLONG, sizeof(SQLINTEGER), false};
    case ftLargeint:
        return {SQL_C_SBIGINT, sizeof(SQLBIGINT), false};
    case ftFloat:
    case ftBCD:
        return {SQL_C_DOUBLE, sizeof(SQLDOUBLE), false};
    case ftBoolean:
        return {SQL_C_BIT, 1, false};
    case ftDate:
        return {SQL_C_TYPE_DATE, sizeof(SQL_DATE_STRUCT), false};
    case ftTime:
        return {SQL_C_TYPE_TIME, sizeof(SQL_TIME_STRUCT), false};
    case ftDateTime:
        return {SQL_C_TYPE_TIMESTAMP, sizeof(SQL_TIMESTAMP_STRUCT), false};
    case ftBlob:
        return {SQL_C_BINARY, 0, true};
    default: // ftMemo
        return {SQL_C_CHAR, 0, true};
    }
}

} // namespace

namespace {

// A run of digits at p (at least `min`, at most `max` of them) as a number;
// moves p past it.
bool pg_number(const char*& p, const char* end, int min, int max, int64_t& v) {
    int n = 0;
    v = 0;
    while (p < end && n < max && *p >= '0' && *p <= '9') {
        v = v * 10 + (*p++ - '0');
        ++n;
    }
    return n >= min;
}

bool pg_char(const char*& p, const char* end, char c) {
    if (p == end || *p != c) return false;
    ++p;
    return true;
}

// hh:mm:ss and a fraction of up to nine digits (the driver gives six).
bool pg_time(const char*& p, const char* end, sqlnative::TimeOfDay& t) {
    int64_t h, m, sec;
    if (!pg_number(p, end, 2, 2, h) || !pg_char(p, end, ':') || !pg_number(p, end, 2, 2, m) ||
        !pg_char(p, end, ':') || !pg_number(p, end, 2, 2, sec) || h > 24 || m > 59 || sec > 59)
        return false;
    t = {static_cast<SQLUSMALLINT>(h), static_cast<SQLUSMALLINT>(m), static_cast<SQLUSMALLINT>(sec), 0};
    if (pg_char(p, end, '.')) {
        int64_t f;
        const char* start = p;
        if (!pg_number(p, end, 1, 9, f)) return false;
        for (auto n = p - start; n < 9; ++n) f *= 10;
        t.fraction = static_cast<SQLUINTEGER>(f);
    }
    return true;
}

// A date, time or time stamp from the ISO text of PostgreSQL's drivers:
// yyyy-mm-dd, hh:mm:ss[.f] or both with a blank between, " BC" after a time
// stamp before year 1. The drivers give an infinite date as 0000-00-00 (the
// date structure as the day of the run) and drop the era of a date.
bool pg_temporal(const TSqlColumn& col, const char* text, size_t len, bool cut, void* buffer, int dataSize) {
    const char* p = text;
    const char* end = text + len;
    SQL_TIMESTAMP_STRUCT ts{};
    sqlnative::TimeOfDay t;
    bool ok = !cut;
    if (ok && col.FieldType != ftTime) {
        int64_t y = 0, m = 0, d = 0;
        ok = pg_number(p, end, 4, 4, y) && pg_char(p, end, '-') && pg_number(p, end, 2, 2, m) &&
             pg_char(p, end, '-') && pg_number(p, end, 2, 2, d);
        if (ok && y == 0 && m == 0 && d == 0)
            sqlnative::Refuse(col, "'infinity' or '-infinity'", "is no date");
        ok = ok && y >= 1 && m >= 1 && m <= 12 && d >= 1 &&
             d <= DaysInMonth(static_cast<int>(y), static_cast<int>(m));
        ts.year = static_cast<SQLSMALLINT>(y);
        ts.month = static_cast<SQLUSMALLINT>(m);
        ts.day = static_cast<SQLUSMALLINT>(d);
        if (ok && col.FieldType == ftDateTime) ok = pg_char(p, end, ' ');
    }
    if (ok && col.FieldType != ftDate) ok = pg_time(p, end, t) && (col.FieldType == ftTime || t.hour < 24);
    if (ok && std::string_view(p, static_cast<size_t>(end - p)) == " BC")
        sqlnative::Refuse(col, sqlnative::QuotedValue(text, len), "is before year 1");
    if (!ok || p != end)
        sqlnative::Refuse(col, sqlnative::QuotedValue(text, len),
                          col.FieldType == ftTime ? "is no time of day" : "is no date");
    if (col.FieldType == ftTime)
        return sqlnative::StoreNative(col, reinterpret_cast<const char*>(&t), 0, false, buffer, dataSize);
    ts.hour = t.hour;
    ts.minute = t.minute;
    ts.second = t.second;
    ts.fraction = t.fraction;
    if (col.FieldType == ftDate) {
        const SQL_DATE_STRUCT date{ts.year, ts.month, ts.day};
        return sqlnative::StoreNative(col, reinterpret_cast<const char*>(&date), 0, false, buffer, dataSize);
    }
    return sqlnative::StoreNative(col, reinterpret_cast<const char*>(&ts), 0, false, buffer, dataSize);
}

// A decimal or numeric value from the driver's text of it ('.' its point,
// as ODBC writes numbers): the nearest double. A whole number that no
// double holds exactly is refused as the integer types' are, and so are a
// text of no number and one whose whole part runs beyond the text read (a
// number beyond every double); PostgreSQL's numeric NaN and Infinity as
// every number that is not finite (sqlnative::StoreNative).
bool decimal_from_text(const TSqlColumn& col, const char* text, size_t len, bool cut, void* buffer,
                       int dataSize) {
    const std::string value(text, len);
    const std::string shown = cut ? sqlnative::QuotedValue(text, len) : value;
    if (cut && value.find('.') == std::string::npos) sqlnative::Refuse(col, shown, "a double cannot hold");
    char* end = nullptr;
    const double d = std::strtod(value.c_str(), &end);
    if (value.empty() || end != value.c_str() + value.size())
        sqlnative::Refuse(col, shown, "is not a number");
    // Beyond 2^53 a double holds only some whole numbers: the others read
    // as a neighbour. A fraction is read as near as a double comes.
    const size_t sign = value[0] == '-' || value[0] == '+' ? 1 : 0;
    const size_t point = std::min(value.find('.'), value.size());
    const bool whole =
        point > sign && value.find_first_not_of("0123456789", sign) >= point &&
        (point == value.size() || value.find_first_not_of('0', point + 1) == std::string::npos);
    if (whole && std::fabs(d) >= 0x1p53) {
        char exact[400];
        std::snprintf(exact, sizeof exact, "%.0f", std::fabs(d));
        const size_t first = std::min(value.find_first_not_of('0', sign), point);
        if (value.compare(first, point - first, exact) != 0)
            sqlnative::Refuse(col, value.substr(0, point), "a double cannot hold exactly");
    }
    return sqlnative::StoreNative(col, reinterpret_cast<const char*>(&d), 0, false, buffer, dataSize);
}

} // namespace

// ---- connection ----

TSqlConnection::TSqlConnection() = default;

TSqlConnection::~TSqlConnection() {
    Disconnect();
}

void TSqlConnection::raise(int16_t handleType, void* handle, bool connecting) const {
    throw ESqlError(diagnostics(handleType, handle, secret_), connecting);
}

TSqlDialect SqlDialectOf(const std::string& connectionString) {
    return dialect_of_library(driver_file(driver_of(ParseOdbcConnectionString(connectionString))));
}

void TSqlConnection::Connect(const std::string& connectionString, int timeoutSeconds) {
    Disconnect();
    auto pairs = ParseOdbcConnectionString(connectionString);
    secret_ = FindConnectionStringValue(pairs, "PWD");
    if (secret_.empty()) secret_ = FindConnectionStringValue(pairs, "Password");

    const std::string dsn = FindConnectionStringValue(pairs, "DSN");
    const std::string driver = driver_of(pairs);
    std::vector<std::string> dsn_keys;
    if (FindConnectionStringValue(pairs, "Driver").empty() && !dsn.empty()) dsn_keys = profile_keys(dsn);
    auto value = [&](const char* key) { return connection_value(pairs, key); };
    const std::string library = driver_file(driver);
    dialect_ = dialect_of_library(library);

    if (file_name_starts(library, "libsqlite3odbc")) {
        const std::string noCreat = value("NoCreat");
        const bool create = noCreat.empty() ? sqlite_creates_missing.load() : !driver_bool(noCreat);
        const std::string database = value("Database");
        try {
            if (std::all_of(pairs.begin(), pairs.end(), [](const auto& p) { return sqlite_key(p.Key); }) &&
                std::all_of(dsn_keys.begin(), dsn_keys.end(), sqlite_key)) {
                const std::string timeout = value("Timeout");
                sqlite_ =
                    OpenSqliteDatabase(database, timeout.empty() ? -1 : StrToIntDef(timeout, -1), create);
                backend_ = TSqlBackend::SQLite;
                return;
            }
            if (!create && noCreat.empty()) SetConnectionStringValue(pairs, "NoCreat", "1");
            connect_odbc(pairs, timeoutSeconds);
            driver_ = Driver::SQLite;
            sqlite_file_ = database;
            // Asked while no statement runs: beside a running one the driver
            // reads another in the mode that names types after the first row.
            sqlite_types_by_first_row();
        } catch (const ESqlError&) {
            if (!create) raise_if_missing(database);
            throw;
        }
        return;
    }
    const bool postgres = file_name_starts(library, "psqlodbc");
    if (postgres && value("UseDeclareFetch").empty()) {
        SetConnectionStringValue(pairs, "UseDeclareFetch", "1");
        if (value("Fetch").empty()) SetConnectionStringValue(pairs, "Fetch", std::to_string(kPgFetchRows));
    }
    // The driver's default size for a varchar of unknown length (255) is
    // that of a varchar(255): beyond the sizes of texts, it is unknown.
    if (postgres && value("MaxVarcharSize").empty())
        SetConnectionStringValue(pairs, "MaxVarcharSize", std::to_string(kPgUnknownVarcharSize));
    connect_odbc(pairs, timeoutSeconds);
    if (postgres) driver_ = Driver::PostgreSQL;
}

void TSqlConnection::connect_odbc(std::vector<TConnectionStringPair> pairs, int timeoutSeconds) {
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        throw ESqlError({{"HY001", 0, "Cannot allocate an ODBC environment"}}, true);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
        auto diags = diagnostics(SQL_HANDLE_ENV, env, secret_);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        throw ESqlError(std::move(diags), true);
    }
    if (timeoutSeconds > 0)
        SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                          reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeoutSeconds)), 0);

    const std::string driver = FindConnectionStringValue(pairs, "Driver");
    if (!driver.empty() && driver[0] != '/' && !driver_registered(env, driver)) {
        for (const KnownDriver& k : kKnownDrivers) {
            if (!SameText(driver, k.name)) continue;
            const std::string path = std::string(TESSAFORM_ODBC_DRIVER_DIR) + "/" + k.file;
            std::error_code ec;
            if (std::filesystem::exists(path, ec)) SetConnectionStringValue(pairs, "Driver", path);
            break;
        }
    }

    const std::string text = FormatOdbcConnectionString(pairs);
    const SQLRETURN r =
        SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS,
                         nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(r)) {
        auto diags = diagnostics(SQL_HANDLE_DBC, dbc, secret_);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        throw ESqlError(std::move(diags), true);
    }
    env_ = env;
    dbc_ = dbc;
    backend_ = TSqlBackend::Odbc;
}

TSqlReader TSqlConnection::Reader() const noexcept {
    if (backend_ == TSqlBackend::SQLite) return TSqlReader::SQLiteLibrary;
    if (driver_ == Driver::SQLite) return TSqlReader::SQLiteDriver;
    return dialect_ == TSqlDialect::PostgreSQL ? TSqlReader::PostgreSQLDriver : TSqlReader::OtherDriver;
}

std::string TSqlConnection::SqliteFile() const {
    if (sqlite_) {
        const char* file = sqlite3_db_filename(sqlite_, "main");
        return file ? file : "";
    }
    return driver_ == Driver::SQLite && sqlite_file_ != ":memory:" ? sqlite_file_ : std::string();
}

bool TSqlConnection::sqlite_types_by_first_row() {
    if (!sqlite_by_first_row_) {
        // The driver names the type of a column without a declared one after
        // its first row's value in some of its modes, in others a text.
        SQLSMALLINT type = SQL_VARCHAR;
        SQLHSTMT h = SQL_NULL_HSTMT;
        if (dbc_ && SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &h))) {
            SQLCHAR name[32];
            SQLSMALLINT name_len = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            if (!SQL_SUCCEEDED(
                    SQLExecDirect(h, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT 1")), SQL_NTS)) ||
                !SQL_SUCCEEDED(
                    SQLDescribeCol(h, 1, name, sizeof name, &name_len, &type, &size, &digits, &nullable)))
                type = SQL_VARCHAR;
            SQLFreeHandle(SQL_HANDLE_STMT, h);
        }
        sqlite_by_first_row_ = type == SQL_INTEGER || type == SQL_BIGINT;
    }
    return *sqlite_by_first_row_;
}

void SetSqliteCreatesMissingDatabases(bool value) noexcept {
    sqlite_creates_missing = value;
}

std::string SqliteDatabaseFile(const std::string& connectionString) {
    const auto pairs = ParseOdbcConnectionString(connectionString);
    if (!file_name_starts(driver_file(driver_of(pairs)), "libsqlite")) return {};
    return connection_value(pairs, "Database");
}

void TSqlConnection::Disconnect() noexcept {
    for (TSqlStatement* s : statements_) {
        s->Release();
        s->connection_ = nullptr;
    }
    statements_.clear();
    if (dbc_) {
        SQLDisconnect(dbc_);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        dbc_ = nullptr;
    }
    if (env_) {
        SQLFreeHandle(SQL_HANDLE_ENV, env_);
        env_ = nullptr;
    }
    CloseSqliteDatabase(sqlite_);
    sqlite_ = nullptr;
    backend_ = TSqlBackend::None;
    driver_ = Driver::Other;
    sqlite_file_.clear();
    sqlite_by_first_row_.reset();
    secret_.clear();
}

void TSqlConnection::ExecuteDirect(const std::string& sql) {
    CreateStatement()->Execute(sql);
}

// ---- statement ----

class TOdbcStatement final : public TSqlStatement {
public:
    TOdbcStatement(TSqlConnection* connection, bool enableBCD, int timeoutSeconds);
    ~TOdbcStatement() override;

    void Execute(const std::string& sql, const std::vector<TSqlParam>& params) override;
    bool Fetch() override;
    bool GetNative(int column, void* buffer, int dataSize) const override;
    bool GetTextView(int column, std::string_view& value, std::string& scratch) const override;
    bool GetStoredText(int column, std::string_view& value) const override;
    bool GetStoredNumber(int column, TSqlParam& value) const override;
    void Close() noexcept override;
    int64_t RowsAffected() const override;

protected:
    void Release() noexcept override;

private:
    [[noreturn]] void raise() const;
    void describe(const std::string& sql);
    // Types the columns that wait for their first value (pending_).
    void type_pending(const std::string& sql, const std::vector<TSqlParam>& params);
    void prepare_fetch();
    // Moves to the next row (Fetch without the row read ahead).
    bool fetch_row();
    void read_unbound_row();
    // The driver's SQL_GETDATA_EXTENSIONS (0 when it does not tell).
    SQLUINTEGER getdata_extensions() const;

    struct Buffer {
        SQLSMALLINT c_type = SQL_C_CHAR;
        SQLLEN elem = 0;
        bool is_long = false;
        FromText from_text = FromText::No;
        std::vector<char> data;
        std::vector<SQLLEN> ind;
        // Long columns: the whole value of the row numbered long_row
        // (rows_read_).
        std::string long_value;
        uint64_t long_row = 0;
        // Bound long columns: the bytes of a value that its part holds.
        SQLLEN room = 0;
    };
    // Reads the whole value of long column i at the cursor into its
    // long_value, asking for `expected` bytes first when that is known
    // (else 0); false when null.
    bool read_long_value(size_t i, size_t expected = 0) const;
    // Positions the cursor on the current row of the rowset, for SQLGetData.
    void position() const;
    // A PostgreSQL date or time stamp of column `column` from the driver's
    // structure at p; one that the structure may not tell is read again as
    // the driver's text.
    bool pg_structure(int column, const char* p, void* buffer, int dataSize) const;
    // The current row's value of long column i, which is not null.
    std::string_view long_text(size_t i) const {
        const Buffer& b = *buffers_[i];
        if (!bound_) return b.long_value;
        const SQLLEN ind = b.ind[row_];
        if (ind >= 0 && ind <= b.room)
            return {b.data.data() + row_ * static_cast<size_t>(b.elem), static_cast<size_t>(ind)};
        return whole_value(i);
    }
    // The same of a value longer than its part of the rowset.
    std::string_view whole_value(size_t i) const;
    // Whether the SQLite driver's text of the current row's value of a
    // column, which is that of an infinite real or of a word alike
    // (SqliteTextMayBeInfinity), is the real's: SQLite's library tells
    // (TSqliteStorageProbe); where it cannot, the driver's reading, a real.
    bool stored_infinity(int column) const;
    struct Params {
        std::vector<std::vector<char>> data;
        std::vector<SQLLEN> ind;
    };
    void* stmt_ = nullptr;
    bool enable_bcd_;
    std::vector<std::unique_ptr<Buffer>> buffers_;
    std::unique_ptr<Params> params_;
    // Through the SQLite driver: the statement as it ran, for the probe of
    // stored_infinity, made at its first question; and rows_read_ when it
    // ran, so that the current row is rows_read_ - executed_at_ of it.
    std::string sql_;
    std::vector<TSqlParam> sql_params_;
    mutable std::unique_ptr<TSqliteStorageProbe> probe_;
    uint64_t executed_at_ = 0;
    // What SQLGetData reads long values of unknown length in, once per
    // statement.
    mutable std::vector<char> chunk_;
    // The month and day of yesterday, today and tomorrow (UTC) on the day
    // doubtful_day_ (days since 1970), for pg_structure.
    mutable time_t doubtful_day_ = -1;
    mutable std::pair<int, int> doubtful_dates_[3];
    uint64_t rows_fetched_ = 0;
    uint64_t row_ = 0;
    // The rows read by Fetch, the current one included.
    uint64_t rows_read_ = 0;
    uint64_t rowset_size_ = 1;
    bool bound_ = false;
    bool at_end_ = false;
    // The SQLite driver's columns typed by their values that are texts so
    // far: the type of their first value is still to be found. `by_row`:
    // the driver named the type of its first row's value (or NULL).
    struct Pending {
        size_t column;
        bool by_row;
    };
    std::vector<Pending> pending_;
    bool retyping_ = false;
    // The first row was read while typing the columns: the first Fetch
    // moves to it.
    bool read_ahead_ = false;
    bool ahead_row_ = false;
};

TOdbcStatement::TOdbcStatement(TSqlConnection* connection, bool enableBCD, int timeoutSeconds)
    : TSqlStatement(connection), enable_bcd_(enableBCD) {
    SQLHSTMT h = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection->dbc_, &h)))
        connection->raise(SQL_HANDLE_DBC, connection->dbc_, false);
    stmt_ = h;
    if (timeoutSeconds > 0)
        SQLSetStmtAttr(h, SQL_ATTR_QUERY_TIMEOUT,
                       reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeoutSeconds)), 0);
}

TOdbcStatement::~TOdbcStatement() {
    Release();
}

void TOdbcStatement::Release() noexcept {
    if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    stmt_ = nullptr;
}

void TOdbcStatement::raise() const {
    throw ESqlError(diagnostics(SQL_HANDLE_STMT, stmt_, connection_ ? connection_->secret_ : std::string()),
                    false);
}

void TOdbcStatement::Close() noexcept {
    if (stmt_) {
        SQLFreeStmt(stmt_, SQL_CLOSE);
        SQLFreeStmt(stmt_, SQL_UNBIND);
        SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
    }
    columns_.clear();
    buffers_.clear();
    params_.reset();
    rows_fetched_ = 0;
    row_ = 0;
    rowset_size_ = 1;
    bound_ = false;
    at_end_ = false;
    pending_.clear();
    read_ahead_ = ahead_row_ = false;
    probe_.reset();
}

void TOdbcStatement::Execute(const std::string& sql, const std::vector<TSqlParam>& params) {
    if (!stmt_) throw EDatabaseError("The connection has been closed");
    Close();
    executed_at_ = rows_read_;
    if (connection_->driver_ == TSqlConnection::Driver::SQLite) {
        sql_ = sql;
        sql_params_ = params;
    }
    params_ = std::make_unique<Params>();
    params_->data.resize(params.size());
    params_->ind.resize(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
        const TSqlParam& p = params[i];
        std::vector<char>& data = params_->data[i];
        SQLLEN& ind = params_->ind[i];
        SQLSMALLINT c_type = SQL_C_CHAR, sql_type = SQL_VARCHAR, digits = 0;
        SQLULEN size = 1;
        switch (p.Type) {
        case TSqlParamType::Null:
            data.assign(1, '\0');
            ind = SQL_NULL_DATA;
            break;
        case TSqlParamType::Text:
            data.assign(p.Text.begin(), p.Text.end());
            data.push_back('\0');
            ind = static_cast<SQLLEN>(p.Text.size());
            size = std::max<SQLULEN>(p.Text.size(), 1);
            if (size > static_cast<SQLULEN>(sqlnative::kMaxStringSize)) sql_type = SQL_LONGVARCHAR;
            break;
        case TSqlParamType::Integer:
            data.resize(sizeof(int64_t));
            std::memcpy(data.data(), &p.Integer, sizeof p.Integer);
            c_type = SQL_C_SBIGINT;
            sql_type = SQL_BIGINT;
            size = 19;
            ind = 0;
            break;
        case TSqlParamType::Float:
            data.resize(sizeof(double));
            std::memcpy(data.data(), &p.Float, sizeof p.Float);
            c_type = SQL_C_DOUBLE;
            sql_type = SQL_DOUBLE;
            size = 15;
            ind = 0;
            break;
        case TSqlParamType::Timestamp: {
            int y, mo, d, h, mi, s, ms;
            DecodeDateTime(p.Timestamp, y, mo, d, h, mi, s, ms);
            // A date without time goes as a date: databases that keep dates as
            // texts then compare it with date-only and date-time texts alike.
            if (h == 0 && mi == 0 && s == 0 && ms == 0) {
                SQL_DATE_STRUCT v{static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(mo),
                                  static_cast<SQLUSMALLINT>(d)};
                data.resize(sizeof v);
                std::memcpy(data.data(), &v, sizeof v);
                c_type = SQL_C_TYPE_DATE;
                sql_type = SQL_TYPE_DATE;
                size = 10;
            } else {
                SQL_TIMESTAMP_STRUCT v{static_cast<SQLSMALLINT>(y),
                                       static_cast<SQLUSMALLINT>(mo),
                                       static_cast<SQLUSMALLINT>(d),
                                       static_cast<SQLUSMALLINT>(h),
                                       static_cast<SQLUSMALLINT>(mi),
                                       static_cast<SQLUSMALLINT>(s),
                                       static_cast<SQLUINTEGER>(ms) * 1000000u};
                data.resize(sizeof v);
                std::memcpy(data.data(), &v, sizeof v);
                c_type = SQL_C_TYPE_TIMESTAMP;
                sql_type = SQL_TYPE_TIMESTAMP;
                size = 23;
                digits = 3;
            }
            ind = static_cast<SQLLEN>(data.size());
            break;
        }
        }
        const SQLRETURN r =
            SQLBindParameter(stmt_, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, c_type, sql_type, size,
                             digits, data.data(), static_cast<SQLLEN>(data.size()), &ind);
        if (!SQL_SUCCEEDED(r)) raise();
    }
    const SQLRETURN r =
        SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
    if (r != SQL_NO_DATA && !SQL_SUCCEEDED(r)) raise();
    describe(sql);
    if (columns_.empty()) return;
    prepare_fetch();
    if (!retyping_) type_pending(sql, params);
}

void TOdbcStatement::type_pending(const std::string& sql, const std::vector<TSqlParam>& params) {
    // Where the driver named the type of the first row's value, a value
    // there is the first value, a text: only a NULL or a blank there (or a
    // driver that names every such column a text) leaves the column to
    // SQLite's library, which runs the statement again as far as its first
    // value that is neither.
    std::vector<int> first_values(columns_.size(), -1);
    bool looked_for = false;
    for (const Pending& p : pending_) {
        if (p.by_row) {
            if (!read_ahead_) {
                ahead_row_ = fetch_row();
                read_ahead_ = true;
            }
            if (ahead_row_ && buffers_[p.column]->ind[row_] != SQL_NULL_DATA &&
                !sqlite_values::blank_text(long_text(p.column)))
                continue;
            // No row at all: NULL in every row.
            if (!ahead_row_) {
                columns_[p.column].NullOnly = true;
                continue;
            }
        }
        first_values[p.column] = SQLITE_NULL;
        looked_for = true;
    }
    pending_.clear();
    if (!looked_for || !SqliteFirstValues(connection_->sqlite_file_, sql, params, first_values)) return;
    bool rebind = false;
    for (size_t c = 0; c < columns_.size(); ++c) {
        if (first_values[c] < 0) continue;
        TSqlColumn& col = columns_[c];
        SqliteValueType(col.SqlType, col.ColumnSize, first_values[c]);
        SetFieldTypeOfSqlType(col, 0, enable_bcd_);
        col.NullOnly = first_values[c] == SQLITE_NULL;
        const CForm form = CFormOf(col, connection_->driver_, false);
        Buffer& b = *buffers_[c];
        rebind = rebind || form.c_type != b.c_type || form.is_long != b.is_long;
        b.from_text = form.from_text;
    }
    if (!rebind) return;
    // A first value of another C form (a blob after NULLs): the statement
    // runs again, its columns bound for their types.
    std::vector<TSqlColumn> typed = std::move(columns_);
    retyping_ = true;
    try {
        Execute(sql, params);
    } catch (...) {
        retyping_ = false;
        throw;
    }
    retyping_ = false;
    pending_.clear();
    columns_ = std::move(typed);
    buffers_.clear();
    prepare_fetch();
}

void TOdbcStatement::describe(const std::string& sql) {
    SQLSMALLINT n = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(stmt_, &n))) raise();
    std::vector<std::optional<std::string>> declared_types;
    std::vector<TSqliteOrigin> origins;
    std::vector<bool> retyped;
    const bool probed =
        n > 0 && connection_->driver_ == TSqlConnection::Driver::SQLite &&
        SqliteDeclaredTypes(connection_->sqlite_file_, sql, declared_types, &origins, &retyped) &&
        declared_types.size() == static_cast<size_t>(n);
    // Columns typed by their values (sqlite.h) that are texts so far: the
    // driver named the type of a declared one, and of one without a declared
    // type that of its first row's value, which may have been NULL (or, in
    // some of its modes, a text whatever the value), so their first value
    // that is not NULL is still to be found.
    pending_.clear();
    for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(n); ++c) {
        std::vector<SQLCHAR> name(256);
        SQLSMALLINT name_len = 0, type = 0, digits = 0, nullable = SQL_NULLABLE_UNKNOWN;
        SQLULEN size = 0;
        SQLRETURN r = SQLDescribeCol(stmt_, c, name.data(), static_cast<SQLSMALLINT>(name.size()), &name_len,
                                     &type, &size, &digits, &nullable);
        if (r == SQL_SUCCESS_WITH_INFO && name_len >= static_cast<SQLSMALLINT>(name.size())) {
            name.resize(static_cast<size_t>(name_len) + 1);
            r = SQLDescribeCol(stmt_, c, name.data(), static_cast<SQLSMALLINT>(name.size()), &name_len, &type,
                               &size, &digits, &nullable);
        }
        if (!SQL_SUCCEEDED(r)) raise();
        SQLLEN octets = 0, is_unsigned = SQL_FALSE;
        if (!SQL_SUCCEEDED(SQLColAttribute(stmt_, c, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &octets)))
            octets = 0;
        if (!SQL_SUCCEEDED(SQLColAttribute(stmt_, c, SQL_DESC_UNSIGNED, nullptr, 0, nullptr, &is_unsigned)))
            is_unsigned = SQL_FALSE;
        TSqlColumn col;
        col.Name = reinterpret_cast<const char*>(name.data());
        col.SqlType = type;
        col.ColumnSize = size;
        col.DecimalDigits = digits;
        col.Nullable = nullable != SQL_NO_NULLS;
        col.Unsigned = is_unsigned == SQL_TRUE;
        if (connection_->driver_ != TSqlConnection::Driver::Other) {
            SQLCHAR type_name[256] = {};
            SQLSMALLINT type_name_len = 0;
            if (!SQL_SUCCEEDED(SQLColAttribute(stmt_, c, SQL_DESC_TYPE_NAME, type_name, sizeof type_name - 1,
                                               &type_name_len, nullptr)))
                type_name[0] = '\0';
            const char* driver_name = reinterpret_cast<const char*>(type_name);
            if (connection_->driver_ == TSqlConnection::Driver::SQLite) {
                // The driver names the type of a column without one after
                // its first value; SQLite's library tells them apart.
                const char* declared = driver_name;
                if (probed) {
                    declared = declared_types[c - 1] ? declared_types[c - 1]->c_str() : nullptr;
                    col.BaseTable = origins[c - 1].Table;
                    col.BaseColumn = origins[c - 1].Column;
                    col.DeclaredType = origins[c - 1].Declared;
                    col.FromArms = origins[c - 1].FromArms;
                }
                // A compound's column, or one typed by its values: the
                // driver named the type SQLite declares (of the first arm).
                if (probed && retyped[c - 1])
                    SqliteDeclaredColumnType(col.SqlType, col.ColumnSize, declared);
                else
                    SqliteColumnType(col.SqlType, col.ColumnSize, declared);
                col.TypedByValues = probed && !declared;
                if (col.TypedByValues && (col.SqlType == SQL_VARCHAR || col.SqlType == SQL_LONGVARCHAR))
                    pending_.push_back({static_cast<size_t>(c - 1),
                                        !retyped[c - 1] && connection_->sqlite_types_by_first_row()});
            } else {
                col.DeclaredType = driver_name;
                if (SameText(driver_name, "text")) col.SqlType = SQL_LONGVARCHAR;
                // The server tells the table column a result column reads
                // (through an alias and a sub-query too), and none for an
                // expression; the driver names the column as it is.
                SQLCHAR base[256] = {};
                if (SQL_SUCCEEDED(SQLColAttribute(stmt_, c, SQL_DESC_BASE_TABLE_NAME, base, sizeof base - 1,
                                                  nullptr, nullptr)) &&
                    base[0]) {
                    col.BaseTable = reinterpret_cast<const char*>(base);
                    base[0] = '\0';
                    if (SQL_SUCCEEDED(SQLColAttribute(stmt_, c, SQL_DESC_BASE_COLUMN_NAME, base,
                                                      sizeof base - 1, nullptr, nullptr)) &&
                        base[0])
                        col.BaseColumn = reinterpret_cast<const char*>(base);
                    else
                        col.BaseTable.clear();
                }
            }
        }
        SetFieldTypeOfSqlType(col, octets > 0 ? static_cast<uint64_t>(octets) : 0, enable_bcd_);
        columns_.push_back(std::move(col));
    }
}

void TOdbcStatement::prepare_fetch() {
    bool any_long = false;
    SQLLEN row_bytes = 0;
    const SQLUINTEGER extensions = getdata_extensions();
    constexpr SQLUINTEGER kAnyBound = SQL_GD_BOUND | SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER;
    // SQLGetData on a bound column: at any row of a rowset (SQLSetPos to
    // it first), or only at the row fetched last.
    const bool reads_bound = (extensions & kAnyBound) == kAnyBound;
    const bool rows_on_request = reads_bound && (extensions & SQL_GD_BLOCK) != 0;
    for (const TSqlColumn& col : columns_) {
        auto b = std::make_unique<Buffer>();
        const CForm form = CFormOf(col, connection_->driver_, rows_on_request);
        b->c_type = form.c_type;
        b->elem = form.elem;
        b->is_long = form.is_long;
        b->from_text = form.from_text;
        // Column-wise arrays of fixed-size types have the C type's size as
        // their stride whatever length is given, so elements stay unpadded.
        any_long = any_long || b->is_long;
        buffers_.push_back(std::move(b));
    }
    // Long values come in rowsets too, their beginnings bound, where the
    // driver reads the rest of a longer one at its row; where it reads it
    // only at the row fetched last, a row at a time with a smaller
    // beginning bound (SQLSetPos of the SQLite3 driver moves the cursor
    // on from the end of the rowset); elsewhere a row at a time unbound.
    const bool bind = !any_long || reads_bound;
    const bool one_row = any_long && !rows_on_request;
    for (auto& b : buffers_) {
        if (bind && b->is_long) {
            b->elem = one_row ? kLongInRow : kLongInRowset;
            b->room = b->elem - (b->c_type == SQL_C_CHAR ? 1 : 0);
        }
        row_bytes += b->elem + static_cast<SQLLEN>(sizeof(SQLLEN));
    }
    rowset_size_ = 1;
    SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN{1}), 0);
    if (bind) {
        SQLULEN want =
            one_row ? 1
                    : std::clamp<SQLULEN>(kRowsetBytes / static_cast<SQLULEN>(std::max<SQLLEN>(row_bytes, 1)),
                                          1, kMaxRowset);
        SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0);
        if (want > 1 && SQL_SUCCEEDED(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE,
                                                     reinterpret_cast<SQLPOINTER>(want), 0))) {
            SQLULEN got = 1;
            if (SQL_SUCCEEDED(SQLGetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, &got, 0, nullptr)) && got >= 1)
                rowset_size_ = got;
        }
        SQLSetStmtAttr(stmt_, SQL_ATTR_ROWS_FETCHED_PTR, &rows_fetched_, 0);
    }
    for (size_t i = 0; i < buffers_.size(); ++i) {
        Buffer& b = *buffers_[i];
        b.ind.assign(rowset_size_, SQL_NULL_DATA);
        if (bind || !b.is_long) b.data.assign(static_cast<size_t>(b.elem) * rowset_size_, '\0');
        if (bind) {
            if (!SQL_SUCCEEDED(SQLBindCol(stmt_, static_cast<SQLUSMALLINT>(i + 1), b.c_type, b.data.data(),
                                          b.elem, b.ind.data())))
                raise();
        }
    }
    bound_ = bind;
}

SQLUINTEGER TOdbcStatement::getdata_extensions() const {
    SQLUINTEGER extensions = 0;
    if (!SQL_SUCCEEDED(
            SQLGetInfo(connection_->dbc_, SQL_GETDATA_EXTENSIONS, &extensions, sizeof extensions, nullptr)))
        return 0;
    return extensions;
}

void TOdbcStatement::position() const {
    // The one row of a rowset of one is where the cursor is.
    if (bound_ && rowset_size_ > 1 &&
        !SQL_SUCCEEDED(
            SQLSetPos(stmt_, static_cast<SQLSETPOSIROW>(row_ + 1), SQL_POSITION, SQL_LOCK_NO_CHANGE)))
        raise();
}

bool TOdbcStatement::pg_structure(int column, const char* p, void* buffer, int dataSize) const {
    const TSqlColumn& col = columns_[static_cast<size_t>(column)];
    SQL_TIMESTAMP_STRUCT ts{};
    if (col.FieldType == ftDate) {
        SQL_DATE_STRUCT d;
        std::memcpy(&d, p, sizeof d);
        ts.year = d.year;
        ts.month = d.month;
        ts.day = d.day;
    } else {
        std::memcpy(&ts, p, sizeof ts);
    }
    // What the structure cannot tell: the driver gives a time stamp before
    // year 1 a negative year, and an infinite date or one beyond year 9999
    // the day it reads it, or that day's month and day (its text says
    // 0000-00-00, or has a month 00). A date of a month and day within a
    // day of the present's, in any time zone, is read again as text.
    const time_t now = std::time(nullptr);
    if (now / 86400 != doubtful_day_) {
        doubtful_day_ = now / 86400;
        for (int k = 0; k < 3; ++k) {
            const time_t t = now + (k - 1) * 86400;
            tm utc{};
            gmtime_r(&t, &utc);
            doubtful_dates_[k] = {utc.tm_mon + 1, utc.tm_mday};
        }
    }
    bool doubtful = ts.year < 1;
    for (const auto& [month, day] : doubtful_dates_)
        doubtful = doubtful || (ts.month == month && ts.day == day);
    if (!doubtful) return sqlnative::StoreNative(col, p, 0, false, buffer, dataSize);
    position();
    char text[kPgTemporalText];
    SQLLEN ind = 0;
    const SQLRETURN r =
        SQLGetData(stmt_, static_cast<SQLUSMALLINT>(column + 1), SQL_C_CHAR, text, sizeof text, &ind);
    if (!SQL_SUCCEEDED(r) || ind == SQL_NULL_DATA) raise();
    const size_t room = sizeof text - 1;
    const bool cut = ind == SQL_NO_TOTAL || static_cast<size_t>(ind) > room;
    return pg_temporal(col, text, cut ? strnlen(text, room) : static_cast<size_t>(ind), cut, buffer,
                       dataSize);
}

bool TOdbcStatement::read_long_value(size_t i, size_t expected) const {
    Buffer& b = *buffers_[i];
    const auto col = static_cast<SQLUSMALLINT>(i + 1);
    b.long_value.clear();
    const size_t terminator = b.c_type == SQL_C_CHAR ? 1 : 0;
    // Drivers fill the whole of the buffer they are given (the SQLite3
    // driver's texts), so a value of known length is read in one piece of
    // its size, straight into its place.
    if (expected > 0) {
        b.long_value.resize(expected + terminator);
        SQLLEN ind = 0;
        const SQLRETURN r = SQLGetData(stmt_, col, b.c_type, b.long_value.data(),
                                       static_cast<SQLLEN>(b.long_value.size()), &ind);
        if (r != SQL_NO_DATA && !SQL_SUCCEEDED(r)) raise();
        const bool null = r == SQL_NO_DATA || ind == SQL_NULL_DATA;
        const bool more = ind == SQL_NO_TOTAL || static_cast<size_t>(ind) > expected;
        b.long_value.resize(null ? 0 : more ? expected : static_cast<size_t>(ind));
        if (null || r == SQL_SUCCESS) return !null;
    }
    chunk_.resize(kLongChunk);
    for (bool first = expected == 0;; first = false) {
        SQLLEN ind = 0;
        SQLRETURN r =
            SQLGetData(stmt_, col, b.c_type, chunk_.data(), static_cast<SQLLEN>(chunk_.size()), &ind);
        if (r == SQL_NO_DATA) return !first;
        if (!SQL_SUCCEEDED(r)) raise();
        if (ind == SQL_NULL_DATA) return false;
        const size_t room = chunk_.size() - terminator;
        const size_t got =
            (ind == SQL_NO_TOTAL || static_cast<size_t>(ind) > room) ? room : static_cast<size_t>(ind);
        b.long_value.append(chunk_.data(), got);
        if (r == SQL_SUCCESS) return true;
    }
}

std::string_view TOdbcStatement::whole_value(size_t i) const {
    Buffer& b = *buffers_[i];
    const SQLLEN ind = b.ind[row_];
    // Read whole at its row, once.
    if (b.long_row != rows_read_) {
        position();
        read_long_value(i, ind != SQL_NO_TOTAL ? static_cast<size_t>(ind) : 0);
        b.long_row = rows_read_;
    }
    return b.long_value;
}

void TOdbcStatement::read_unbound_row() {
    for (size_t i = 0; i < buffers_.size(); ++i) {
        Buffer& b = *buffers_[i];
        const auto col = static_cast<SQLUSMALLINT>(i + 1);
        if (!b.is_long) {
            SQLRETURN r = SQLGetData(stmt_, col, b.c_type, b.data.data(), b.elem, &b.ind[0]);
            if (r == SQL_NO_DATA)
                b.ind[0] = SQL_NULL_DATA;
            else if (!SQL_SUCCEEDED(r))
                raise();
            continue;
        }
        b.ind[0] = read_long_value(i) ? 0 : SQL_NULL_DATA;
    }
}

bool TOdbcStatement::Fetch() {
    if (!stmt_) throw EDatabaseError("The connection has been closed");
    if (read_ahead_) {
        read_ahead_ = false;
        return ahead_row_;
    }
    return fetch_row();
}

bool TOdbcStatement::fetch_row() {
    if (at_end_ || columns_.empty()) return false;
    if (bound_ && row_ + 1 < rows_fetched_) {
        ++row_;
        ++rows_read_;
        return true;
    }
    rows_fetched_ = 0;
    const SQLRETURN r = SQLFetch(stmt_);
    if (r == SQL_NO_DATA) {
        at_end_ = true;
        return false;
    }
    if (!SQL_SUCCEEDED(r)) raise();
    row_ = 0;
    if (bound_ && rows_fetched_ == 0) {
        at_end_ = true;
        return false;
    }
    ++rows_read_;
    if (!bound_) read_unbound_row();
    return true;
}

bool TOdbcStatement::GetNative(int column, void* buffer, int dataSize) const {
    const Buffer& b = *buffers_.at(static_cast<size_t>(column));
    const SQLLEN ind = b.ind[row_];
    if (ind == SQL_NULL_DATA) return false;
    // A SQLite text may read as null.
    if (!buffer && b.from_text != FromText::Sqlite) return true;
    const char* p = b.data.data() + row_ * static_cast<size_t>(b.elem);
    size_t len = 0;
    bool cut = false;
    if (b.is_long) {
        const std::string_view whole = long_text(static_cast<size_t>(column));
        p = whole.data();
        len = whole.size();
    } else if (b.c_type == SQL_C_CHAR) {
        const size_t room = static_cast<size_t>(b.elem) - 1;
        cut = ind == SQL_NO_TOTAL || static_cast<size_t>(ind) > room;
        len = cut ? strnlen(p, room) : static_cast<size_t>(ind);
    }
    const TSqlColumn& col = columns_[static_cast<size_t>(column)];
    switch (b.from_text) {
    case FromText::Sqlite:
        return SqliteTextToNative(col, p, len, buffer, dataSize,
                                  SqliteTextMayBeInfinity(col, {p, len}) && stored_infinity(column));
    case FromText::PostgreSQL:
        return pg_temporal(col, p, len, cut, buffer, dataSize);
    case FromText::PgDate:
    case FromText::PgTimestamp:
        return pg_structure(column, p, buffer, dataSize);
    case FromText::Decimal:
        return decimal_from_text(col, p, len, cut, buffer, dataSize);
    case FromText::No:
        break;
    }
    if (col.FieldType == ftTime) {
        SQL_TIME_STRUCT t;
        std::memcpy(&t, p, sizeof t);
        const sqlnative::TimeOfDay v{t.hour, t.minute, t.second, 0};
        return sqlnative::StoreNative(col, reinterpret_cast<const char*>(&v), 0, false, buffer, dataSize);
    }
    return sqlnative::StoreNative(col, p, len, cut, buffer, dataSize);
}

bool TOdbcStatement::stored_infinity(int column) const {
    if (!probe_) probe_ = std::make_unique<TSqliteStorageProbe>(connection_->sqlite_file_, sql_, sql_params_);
    return probe_->StorageAt(rows_read_ - executed_at_, column) != SQLITE_TEXT;
}

bool TOdbcStatement::GetStoredText(int column, std::string_view& value) const {
    // Through the SQLite driver every value is read as the driver's text.
    const Buffer& b = *buffers_.at(static_cast<size_t>(column));
    if (b.from_text != FromText::Sqlite || b.ind[row_] == SQL_NULL_DATA) return false;
    value = long_text(static_cast<size_t>(column));
    TSqlParam number;
    return !SqliteStoredNumber(columns_[static_cast<size_t>(column)], value, number);
}

bool TOdbcStatement::GetStoredNumber(int column, TSqlParam& value) const {
    const Buffer& b = *buffers_.at(static_cast<size_t>(column));
    if (b.from_text != FromText::Sqlite || b.ind[row_] == SQL_NULL_DATA) return false;
    return SqliteStoredNumber(columns_[static_cast<size_t>(column)], long_text(static_cast<size_t>(column)),
                              value);
}

bool TOdbcStatement::GetTextView(int column, std::string_view& value, std::string&) const {
    const Buffer& b = *buffers_.at(static_cast<size_t>(column));
    const SQLLEN ind = b.ind[row_];
    if (ind == SQL_NULL_DATA) return false;
    if (b.is_long) {
        value = long_text(static_cast<size_t>(column));
        if (columns_[static_cast<size_t>(column)].TrimTrailingBlanks)
            while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
        return true;
    }
    if (b.c_type != SQL_C_CHAR) return false;
    const char* p = b.data.data() + row_ * static_cast<size_t>(b.elem);
    const size_t room = static_cast<size_t>(b.elem) - 1;
    value = std::string_view(p, ind == SQL_NO_TOTAL || static_cast<size_t>(ind) > room
                                    ? strnlen(p, room)
                                    : static_cast<size_t>(ind));
    return true;
}

int64_t TOdbcStatement::RowsAffected() const {
    SQLLEN n = -1;
    if (!stmt_ || !SQL_SUCCEEDED(SQLRowCount(stmt_, &n))) return -1;
    return n;
}

std::unique_ptr<TSqlStatement> TSqlConnection::CreateStatement(bool enableBCD, int timeoutSeconds) {
    switch (backend_) {
    case TSqlBackend::Odbc:
        return std::unique_ptr<TSqlStatement>(new TOdbcStatement(this, enableBCD, timeoutSeconds));
    case TSqlBackend::SQLite:
        return CreateSqliteStatement(this, enableBCD);
    default:
        throw EDatabaseError("Not connected");
    }
}

} // namespace vcl
