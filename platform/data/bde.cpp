/*
 * Runs queries over ODBC by database name. Each TDatabase enters itself in a process-wide
 * registry, and a TQuery looks there by session and name whenever it needs a connection; if none
 * matches, it connects privately with its own name as the alias. The query is then linked to the
 * database it found, so that closing the database can close the query first. The links are plain
 * pointers, which detach and ~TDatabase must clear on both sides. Back-end errors caught here
 * leave through RaiseBdeError.
 */
#include "platform/data/bde.h"

#include <algorithm>
#include <mutex>

#include "common/format.h"
#include "platform/data/connstring.h"
#include "platform/data/dbconsts.h"
#include "platform/sysutils/strutils.h"

namespace vcl {

namespace {

// Guards the registry list. It isn't recursive, so code that holds it must not call Find or create
// or destroy a TDatabase.
std::mutex& registry_mutex() {
    static std::mutex m;
    return m;
}

std::vector<TDatabase*>& registry() {
    static std::vector<TDatabase*> list;
    return list;
}

// An empty name stands for "Default", so "" and "default" are the same session.
bool same_session(const std::string& a, const std::string& b) {
    auto norm = [](const std::string& s) { return s.empty() ? std::string("Default") : s; };
    return SameText(norm(a), norm(b));
}

} // namespace

void RaiseBdeError(const ESqlError& error) {
    const uint16_t code = error.IsLogonFailure() ? DBIERR_LOGONFAILED : DBIERR_SQLFAILED;
    TDBError entry;
    entry.ErrorCode = code;
    // Splits the code into its high and low byte: 10036 is 0x2734, which gives category 0x27 (39)
    // and subcode 0x34 (52).
    entry.Category = static_cast<uint8_t>(code >> 8);
    entry.SubCode = static_cast<uint8_t>(code & 0xFF);
    entry.NativeError = error.NativeError();
    entry.Message = error.Message();
    entry.SqlState = error.SqlState();
    throw EDBEngineError(error.Message(), {entry});
}

// ---- TSession ----

TSession::TSession(TComponent* owner) : TComponent(owner) {}

void TSession::DeclareProperties(TPropertyBuilder<TSession>& b) {
    b.string("SessionName", &TSession::SessionName, &TSession::SetSessionName);
}

// ---- TDatabase ----

std::string BdeConnectionString(const std::string& alias, const TStrings* params) {
    // Example: alias "Orders" with USER NAME=app and no password gives the pairs DSN=Orders and
    // UID=app. Empty values are not written, so a UID or PWD inside an alias that is a full
    // connection string stays in force.
    std::vector<TConnectionStringPair> pairs;
    if (alias.find('=') != std::string::npos)
        pairs = ParseOdbcConnectionString(alias);
    else
        pairs.push_back({"DSN", alias});
    if (params) {
        const std::string user = params->Values("USER NAME");
        const std::string password = params->Values("PASSWORD");
        if (!user.empty()) SetConnectionStringValue(pairs, "UID", user);
        if (!password.empty()) SetConnectionStringValue(pairs, "PWD", password);
    }
    return FormatOdbcConnectionString(pairs);
}

TDatabase::TDatabase(TComponent* owner) : TComponent(owner), params_(Create<TStringList>()) {
    std::lock_guard lock(registry_mutex());
    // Registered while still unnamed; Find passes over it until DatabaseName is set.
    registry().push_back(this);
}

TDatabase::~TDatabase() {
    {
        // Leaves the registry before anything else is torn down, so Find can't hand out a
        // half-destroyed database. The lock is held for this step only.
        std::lock_guard lock(registry_mutex());
        auto& list = registry();
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    // Without this, detach in a query that outlives the database would touch a freed queries_
    // list.
    for (TQuery* q : queries_) q->database_ = nullptr;
    vcl::Free(params_);
}

TDatabase* TDatabase::Find(const std::string& sessionName, const std::string& databaseName) {
    std::lock_guard lock(registry_mutex());
    // Goes through the databases in order of construction, so the first one wins when two share a
    // session and name.
    for (TDatabase* db : registry())
        if (!db->database_name_.empty() && SameText(db->database_name_, databaseName) &&
            same_session(db->session_name_, sessionName))
            return db;
    return nullptr;
}

void TDatabase::SetAliasName(const std::string& value) {
    // A live connection was made for the old name, so a real change closes it. The comparison is
    // exact: a change of case alone also closes.
    if (Connected() && value != alias_name_) Close();
    alias_name_ = value;
}

void TDatabase::SetDatabaseName(const std::string& value) {
    if (Connected() && value != database_name_) Close();
    database_name_ = value;
}

void TDatabase::SetSessionName(const std::string& value) {
    if (Connected() && value != session_name_) Close();
    session_name_ = value;
}

void TDatabase::SetParams(TStrings* value) {
    // The log-on lines are read when connecting, so a connection that is already open isn't
    // affected.
    params_->Assign(value);
}

void TDatabase::SetConnected(bool value) {
    if (ComponentState().Contains(csReading)) {
        streamed_connected_ = value;
        return;
    }
    if (value == Connected()) return;
    if (value) {
        // Without an alias the database name serves as one; SqlDialect in TQuery makes the same
        // choice and must stay in step.
        const std::string alias = alias_name_.empty() ? database_name_ : alias_name_;
        if (alias.empty()) DatabaseError(msg::SMissingDatabase, this);
        try {
            backend_.Connect(BdeConnectionString(alias, params_));
        } catch (const ESqlError& e) {
            RaiseBdeError(e);
        }
    } else {
        // Loops over a copy, so a change to queries_ during Close can't invalidate the iteration.
        for (TQuery* q : std::vector<TQuery*>(queries_)) q->Close();
        backend_.Disconnect();
    }
}

TSqlConnection* TDatabase::SqlConnection() {
    if (!Connected()) SetConnected(true);
    return &backend_;
}

void TDatabase::Loaded() {
    inherited::Loaded();
    if (streamed_connected_) SetConnected(true);
}

void TDatabase::DeclareProperties(TPropertyBuilder<TDatabase>& b) {
    b.string("AliasName", &TDatabase::AliasName, &TDatabase::SetAliasName);
    b.boolean("Connected", &TDatabase::Connected, &TDatabase::SetConnected).defaults(false);
    b.string("DatabaseName", &TDatabase::DatabaseName, &TDatabase::SetDatabaseName);
    b.boolean("KeepConnection", &TDatabase::KeepConnection, &TDatabase::SetKeepConnection).defaults(true);
    b.boolean("LoginPrompt", &TDatabase::LoginPrompt, &TDatabase::SetLoginPrompt).defaults(true);
    b.object("Params", &TDatabase::Params, &TDatabase::SetParams);
    b.string("SessionName", &TDatabase::SessionName, &TDatabase::SetSessionName);
}

// ---- TQuery ----

TQuery::TQuery(TComponent* owner) : TSqlDataSet(owner), params_(Create<TParams>(this)) {}

TQuery::~TQuery() {
    // Must run while the database pointer is still valid; ~TDatabase has set it to null if the
    // database went first.
    detach();
    vcl::Free(params_);
}

// May be called again at no cost: without a database it returns at once.
void TQuery::detach() {
    if (!database_) return;
    auto& list = database_->queries_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    database_ = nullptr;
}

void TQuery::SetDatabaseName(const std::string& value) {
    if (value == database_name_) return;
    CheckInactive();
    database_name_ = value;
    // The private connection belongs to the old name. SetSessionName needs no such step, because
    // the session only steers the registry lookup.
    own_.reset();
}

void TQuery::SetSessionName(const std::string& value) {
    if (value == session_name_) return;
    CheckInactive();
    session_name_ = value;
}

void TQuery::SetParams(TParams* value) {
    params_->Assign(value);
}

TSqlConnection* TQuery::GetSqlConnection() {
    if (database_name_.empty()) DatabaseError(msg::SMissingDatabase, this);
    // The names may now lead to another database, so the old link goes first; this also keeps the
    // query from being listed twice.
    detach();
    if (TDatabase* db = TDatabase::Find(session_name_, database_name_)) {
        // Connects before linking, so if this throws the query isn't left on the database's list.
        TSqlConnection* c = db->SqlConnection();
        database_ = db;
        db->queries_.push_back(this);
        return c;
    }
    if (!own_) {
        auto c = std::make_unique<TSqlConnection>();
        try {
            // No parameter list is passed, so a user name or password can only come from the name
            // itself, when it is a connection string.
            c->Connect(BdeConnectionString(database_name_, nullptr));
        } catch (const ESqlError& e) {
            RaiseBdeError(e);
        }
        own_ = std::move(c);
    }
    return own_.get();
}

std::vector<TSqlParam> TQuery::ResolveParams(const std::vector<std::string>& names) {
    std::vector<TSqlParam> out;
    for (const std::string& n : names) {
        TParam* p = params_->FindParam(n);
        // A parameter that is missing or was never given a value stops the query here, with its
        // name in the message.
        if (!p || p->Value().IsEmpty())
            DatabaseError(vorn::format_to_string(msg::SNoParameterValue, n.c_str()), this);
        out.push_back(SqlParamOf(p->DataType(), p->Value()));
    }
    return out;
}

void TQuery::RaiseSqlError(const ESqlError& error) {
    RaiseBdeError(error);
}

TSqlDialect TQuery::SqlDialect() const {
    std::string alias = database_name_;
    // Uses the matching database's alias if there is one, else the query's own name. Nothing is
    // connected, and log-on details are left out. Find takes the registry lock, so the caller must
    // not hold it.
    if (const TDatabase* db = TDatabase::Find(session_name_, database_name_))
        alias = db->AliasName().empty() ? db->DatabaseName() : db->AliasName();
    return SqlDialectOf(BdeConnectionString(alias, nullptr));
}

void TQuery::SQLChanged() {
    if (!param_check_) return;
    // Parameters are only ever added: values bound before the lines are
    // replaced (cleared, then added) must survive the empty text between.
    std::vector<std::string> names;
    ParseSqlParams(SQL()->Text(), names, SqlDialect());
    // A name already in the list is left alone, value included; new ones start as input parameters
    // of unknown type.
    for (const std::string& n : names)
        if (!params_->FindParam(n)) params_->CreateParam(ftUnknown, n, ptInput);
}

void TQuery::DeclareProperties(TPropertyBuilder<TQuery>& b) {
    // The ParamCheck and UniDirectional defaults repeat the field initialisers in the class;
    // change both together.
    b.boolean("Active", &TDataSet::Active, &TDataSet::SetActive).defaults(false);
    b.string("DatabaseName", &TQuery::DatabaseName, &TQuery::SetDatabaseName);
    b.string("Filter", &TDataSet::Filter, &TDataSet::SetFilter);
    b.boolean("Filtered", &TDataSet::Filtered, &TDataSet::SetFiltered).defaults(false);
    b.boolean("ParamCheck", &TQuery::ParamCheck, &TQuery::SetParamCheck).defaults(true);
    b.object("Params", &TQuery::Params, &TQuery::SetParams);
    b.string("SessionName", &TQuery::SessionName, &TQuery::SetSessionName);
    b.object("SQL", &TSqlDataSet::SQL, &TSqlDataSet::SetSQL);
    b.boolean("UniDirectional", &TQuery::UniDirectional, &TQuery::SetUniDirectional).defaults(false);
}

} // namespace vcl
