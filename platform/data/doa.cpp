/*
 * Runs datasets over an ODBC connection owned by a session, with named variables as parameters and
 * Oracle error codes on failure. The session builds a connection string from its logon properties
 * and connects when its connection is first asked for. Datasets enter themselves in the session's
 * list, which the session walks to close them at log-off and to clear their back pointers when it
 * is destroyed. For a statement, a dataset looks up its variables by marker name and turns their
 * type codes into field types.
 */
#include "platform/data/doa.h"

#include <algorithm>

#include "common/format.h"
#include "platform/data/connstring.h"
#include "platform/data/dbconsts.h"
#include "platform/sysutils/strutils.h"

namespace vcl {

namespace {

// Type codes without a case of their own, such as otString, otLong and otCLOB, are bound as
// strings. Code 0 gives ftUnknown, for a variable declared without a fixed type.
TFieldType field_type_of(int oracleType) {
    switch (oracleType) {
    case otInteger:
        return ftLargeint;
    case otFloat:
        return ftFloat;
    case otDate:
    case otTimestamp:
        return ftDateTime;
    case otBoolean:
        return ftBoolean;
    case 0:
        return ftUnknown;
    default:
        return ftString;
    }
}

} // namespace

void RaiseOracleError(const ESqlError& error) {
    int32_t code = error.NativeError();
    // A failed log-on is reported as 1017 whatever the driver's own number was: native code 12154
    // becomes 1017, while 1005 is kept. The diagnostics attached below still come from the
    // original error.
    if (error.IsLogonFailure() && code != 1017 && code != 1005) code = 1017;
    EOracleError e(error.Message(), code);
    e.SetDiagnostics(error.Diagnostics());
    throw e;
}

// ---- TOracleSession ----

TOracleSession::TOracleSession(TComponent* owner) : TComponent(owner) {}

TOracleSession::~TOracleSession() {
    // A dataset may outlive its session; with the pointer cleared, its destructor finds no session
    // and does not touch this list.
    for (TOracleDataSet* d : datasets_) d->session_ = nullptr;
}

void TOracleSession::LogOn() {
    // Returning early makes repeated calls harmless, which SqlConnection depends on.
    if (Connected()) return;
    std::vector<TConnectionStringPair> pairs;
    // A plain name such as SALES becomes the pair DSN=SALES, while text with '=' is parsed into
    // its own pairs.
    if (logon_database_.find('=') != std::string::npos)
        pairs = ParseOdbcConnectionString(logon_database_);
    else
        pairs.push_back({"DSN", logon_database_});
    // An empty user name or password adds no pair, so a UID or PWD already given in LogonDatabase
    // stays in force.
    if (!logon_username_.empty()) SetConnectionStringValue(pairs, "UID", logon_username_);
    if (!logon_password_.empty()) SetConnectionStringValue(pairs, "PWD", logon_password_);
    try {
        backend_.Connect(FormatOdbcConnectionString(pairs));
    } catch (const ESqlError& e) {
        RaiseOracleError(e);
    }
}

void TOracleSession::LogOff() {
    // The loop runs over a copy, so a change to datasets_ while a dataset closes cannot invalidate
    // it. Closing comes before the disconnect because open datasets use this connection.
    for (TOracleDataSet* d : std::vector<TOracleDataSet*>(datasets_)) d->Close();
    backend_.Disconnect();
}

void TOracleSession::SetConnected(bool value) {
    // While properties are being read, the logon values may not have arrived yet, so the wish is
    // only stored and Loaded carries it out.
    if (ComponentState().Contains(csReading)) {
        streamed_connected_ = value;
        return;
    }
    if (value)
        LogOn();
    else
        LogOff();
}

TSqlConnection* TOracleSession::SqlConnection() {
    LogOn();
    return &backend_;
}

void TOracleSession::Loaded() {
    inherited::Loaded();
    if (streamed_connected_) LogOn();
}

void TOracleSession::Notification(TComponent* component, TOperation operation) {
    inherited::Notification(component, operation);
    if (operation == opRemove)
        datasets_.erase(std::remove(datasets_.begin(), datasets_.end(), component), datasets_.end());
}

void TOracleSession::DeclareProperties(TPropertyBuilder<TOracleSession>& b) {
    b.boolean("Connected", &TOracleSession::Connected, &TOracleSession::SetConnected).defaults(false);
    b.string("LogonDatabase", &TOracleSession::LogonDatabase, &TOracleSession::SetLogonDatabase);
    b.string("LogonPassword", &TOracleSession::LogonPassword, &TOracleSession::SetLogonPassword);
    b.string("LogonUsername", &TOracleSession::LogonUsername, &TOracleSession::SetLogonUsername);
}

// ---- TOracleDataSet ----

TOracleDataSet::TOracleDataSet(TComponent* owner) : TSqlDataSet(owner) {}

TOracleDataSet::~TOracleDataSet() {
    SetSession(nullptr);
}

void TOracleDataSet::SetSession(TOracleSession* value) {
    if (value == session_) return;
    // Refuses the change while the dataset is open, before either session's list is touched.
    CheckInactive();
    if (session_) {
        auto& list = session_->datasets_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        session_->RemoveFreeNotification(this);
    }
    session_ = value;
    if (session_) {
        session_->datasets_.push_back(this);
        // Asks the session to announce its destruction, which Notification answers by clearing
        // session_.
        session_->FreeNotification(this);
    }
}

void TOracleDataSet::Notification(TComponent* component, TOperation operation) {
    inherited::Notification(component, operation);
    if (operation == opRemove && component == session_) session_ = nullptr;
}

// Compares without regard to case and returns -1 for an unknown name; positions shift when an
// earlier variable is deleted.
int TOracleDataSet::VariableIndex(const std::string& name) const {
    for (size_t i = 0; i < variables_.size(); ++i)
        if (SameText(variables_[i].name, name)) return static_cast<int>(i);
    return -1;
}

void TOracleDataSet::DeclareVariable(const std::string& name, int type) {
    const int i = VariableIndex(name);
    if (i >= 0) {
        // Redeclaring changes the type only; the value set before is kept.
        variables_[static_cast<size_t>(i)].type = type;
        return;
    }
    variables_.push_back({name, type, Variant::Null()});
}

void TOracleDataSet::DeleteVariable(const std::string& name) {
    const int i = VariableIndex(name);
    if (i >= 0) variables_.erase(variables_.begin() + i);
}

void TOracleDataSet::DeleteVariables() {
    variables_.clear();
}

void TOracleDataSet::ClearVariables() {
    for (Variable& v : variables_) v.value = Variant::Null();
}

void TOracleDataSet::SetVariable(const std::string& name, const Variant& value) {
    const int i = VariableIndex(name);
    // DatabaseError throws, so an index of -1 never reaches the cast below.
    if (i < 0) DatabaseError(vorn::format_to_string("Variable %s does not exist", name.c_str()), this);
    variables_[static_cast<size_t>(i)].value = value;
}

Variant TOracleDataSet::GetVariable(const std::string& name) const {
    const int i = VariableIndex(name);
    if (i < 0) DatabaseError(vorn::format_to_string("Variable %s does not exist", name.c_str()), this);
    return variables_[static_cast<size_t>(i)].value;
}

// Works from the logon text alone and does not connect. A plain data source name is wrapped as a
// DSN pair, just as LogOn does it.
TSqlDialect TOracleDataSet::SqlDialect() const {
    if (!session_) return TSqlDialect::Default;
    const std::string& database = session_->LogonDatabase();
    if (database.find('=') != std::string::npos) return SqlDialectOf(database);
    return SqlDialectOf(FormatOdbcConnectionString({{"DSN", database}}));
}

TSqlConnection* TOracleDataSet::GetSqlConnection() {
    if (!session_) DatabaseError(msg::SMissingSession, this);
    return session_->SqlConnection();
}

// Yields one parameter per marker in marker order, so a name that occurs twice is bound twice. A
// declared variable that is Null is bound as Null; only an undeclared one raises 1008.
std::vector<TSqlParam> TOracleDataSet::ResolveParams(const std::vector<std::string>& names) {
    std::vector<TSqlParam> out;
    for (const std::string& n : names) {
        const int i = VariableIndex(n);
        if (i < 0) throw EOracleError("ORA-01008: not all variables bound", 1008);
        const Variable& v = variables_[static_cast<size_t>(i)];
        out.push_back(SqlParamOf(field_type_of(v.type), v.value));
    }
    return out;
}

void TOracleDataSet::RaiseSqlError(const ESqlError& error) {
    RaiseOracleError(error);
}

void TOracleDataSet::DeclareProperties(TPropertyBuilder<TOracleDataSet>& b) {
    b.boolean("Active", &TDataSet::Active, &TDataSet::SetActive).defaults(false);
    b.string("Filter", &TDataSet::Filter, &TDataSet::SetFilter);
    b.boolean("Filtered", &TDataSet::Filtered, &TDataSet::SetFiltered).defaults(false);
    b.object("Session", &TOracleDataSet::Session, &TOracleDataSet::SetSession);
    b.object("SQL", &TSqlDataSet::SQL, &TSqlDataSet::SetSQL);
}

} // namespace vcl
