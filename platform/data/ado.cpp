/*
 * Lets a query run SQL over ODBC, either through a shared TADOConnection or through a private
 * connection made from its own string. Both paths connect on first use, and the back-end errors
 * caught here leave as EOleException through RaiseAdoError. A shared connection and its queries
 * hold plain pointers to each other, so linking, unlinking, destruction and Notification must keep
 * datasets_ and connection_ in step. Changes to a query's text feed its parameter list, whose
 * values ResolveParams later hands over for binding.
 */
#include "platform/data/ado.h"

#include <algorithm>

#include "platform/data/connstring.h"
#include "platform/data/dbconsts.h"

namespace vcl {

// Doesn't return, so a catch block that calls it needs no rethrow and the code after the try can
// count on success.
void RaiseAdoError(const ESqlError& error) {
    EOleException e(error.Message(), error.IsLogonFailure() ? DB_SEC_E_AUTH_FAILED : DB_E_ERRORSINCOMMAND,
                    "ODBC");
    e.SetDiagnostics(error.Diagnostics());
    throw e;
}

// ---- TADOConnection ----

TADOConnection::TADOConnection(TComponent* owner) : TComponent(owner) {}

TADOConnection::~TADOConnection() {
    // Clears the back pointers, because ~TADOQuery would otherwise reach into the datasets_ of a
    // connection that is gone.
    for (TADOQuery* q : datasets_) q->connection_ = nullptr;
}

void TADOConnection::SetConnectionString(const std::string& value) {
    if (value == connection_string_) return;
    Close();
    connection_string_ = value;
}

void TADOConnection::SetConnected(bool value) {
    // While the component is being read from a stream the value is only stored; Loaded acts on it
    // later.
    if (ComponentState().Contains(csReading)) {
        streamed_connected_ = value;
        return;
    }
    // A repeated Open doesn't reconnect, and Close on a closed connection does nothing.
    if (value == Connected()) return;
    if (value) {
        if (connection_string_.empty())
            throw EOleException(msg::SMissingConnection, DB_SEC_E_AUTH_FAILED, "ODBC");
        try {
            backend_.Connect(AdoToOdbcConnectionString(connection_string_), connection_timeout_);
        } catch (const ESqlError& e) {
            RaiseAdoError(e);
        }
    } else {
        // Queries close first, while the back end they run on is still connected.
        for (TADOQuery* q : datasets_) q->Close();
        backend_.Disconnect();
    }
}

void TADOConnection::Loaded() {
    inherited::Loaded();
    if (streamed_connected_) SetConnected(true);
}

void TADOConnection::Execute(const std::string& sql) {
    // Stays outside the try, since a failure to connect already arrives as an EOleException.
    TSqlConnection* c = SqlConnection();
    try {
        c->CreateStatement(false, command_timeout_)->Execute(sql);
    } catch (const ESqlError& e) {
        RaiseAdoError(e);
    }
}

TSqlConnection* TADOConnection::SqlConnection() {
    if (!Connected()) SetConnected(true);
    return &backend_;
}

void TADOConnection::Notification(TComponent* component, TOperation operation) {
    inherited::Notification(component, operation);
    // Compares pointers only, so a component that isn't a listed query leaves the list as it was.
    if (operation == opRemove)
        datasets_.erase(std::remove(datasets_.begin(), datasets_.end(), component), datasets_.end());
}

void TADOConnection::DeclareProperties(TPropertyBuilder<TADOConnection>& b) {
    // The defaults below repeat the field initialisers in the class (30, 15, clUseClient and so
    // on); change both together.
    b.integer("CommandTimeout", &TADOConnection::CommandTimeout, &TADOConnection::SetCommandTimeout)
        .defaults(30);
    b.boolean("Connected", &TADOConnection::Connected, &TADOConnection::SetConnected).defaults(false);
    b.string("ConnectionString", &TADOConnection::ConnectionString, &TADOConnection::SetConnectionString);
    b.integer("ConnectionTimeout", &TADOConnection::ConnectionTimeout, &TADOConnection::SetConnectionTimeout)
        .defaults(15);
    b.enumeration("CursorLocation", TypeInfo<TCursorLocation>(), &TADOConnection::CursorLocation,
                  &TADOConnection::SetCursorLocation)
        .defaults(clUseClient);
    b.boolean("KeepConnection", &TADOConnection::KeepConnection, &TADOConnection::SetKeepConnection)
        .defaults(true);
    b.boolean("LoginPrompt", &TADOConnection::LoginPrompt, &TADOConnection::SetLoginPrompt).defaults(true);
}

// ---- TADOQuery ----

TADOQuery::TADOQuery(TComponent* owner) : TSqlDataSet(owner), parameters_(Create<TParameters>(this)) {}

TADOQuery::~TADOQuery() {
    // Takes the query off the connection's list, which would otherwise keep a dangling pointer.
    SetConnection(nullptr);
    vcl::Free(parameters_);
}

void TADOQuery::SetConnection(TADOConnection* value) {
    if (value == connection_) return;
    // Comes before any change, so if it throws the old link is still whole.
    CheckInactive();
    if (connection_) {
        auto& list = connection_->datasets_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        connection_->RemoveFreeNotification(this);
    }
    connection_ = value;
    if (connection_) {
        connection_->datasets_.push_back(this);
        // Asks to be told when the connection is freed; Notification then clears connection_.
        connection_->FreeNotification(this);
    }
}

void TADOQuery::SetConnectionString(const std::string& value) {
    if (value == connection_string_) return;
    CheckInactive();
    connection_string_ = value;
    // The private connection was made from the old string; dropping it makes the next
    // GetSqlConnection connect with the new one.
    own_.reset();
}

void TADOQuery::SetParameters(TParameters* value) {
    // Copies into the query's own list; the pointer passed in is not kept.
    parameters_->Assign(value);
}

void TADOQuery::SetEnableBCD(bool value) {
    // The setting decides the field type of decimal columns, so it may not change under an open
    // dataset.
    CheckInactive();
    enable_bcd_ = value;
}

void TADOQuery::Notification(TComponent* component, TOperation operation) {
    inherited::Notification(component, operation);
    if (operation == opRemove && component == connection_) connection_ = nullptr;
}

TSqlConnection* TADOQuery::GetSqlConnection() {
    // Connection wins over ConnectionString when both are set.
    if (connection_) return connection_->SqlConnection();
    if (connection_string_.empty())
        throw EOleException(msg::SMissingConnection, DB_SEC_E_AUTH_FAILED, "ODBC");
    if (!own_) {
        // Held locally until Connect succeeds, so a failed attempt leaves own_ null and the next
        // call tries again. Once stored, the connection is reused by later calls.
        auto c = std::make_unique<TSqlConnection>();
        try {
            c->Connect(AdoToOdbcConnectionString(connection_string_), 15);
        } catch (const ESqlError& e) {
            RaiseAdoError(e);
        }
        own_ = std::move(c);
    }
    return own_.get();
}

std::vector<TSqlParam> TADOQuery::ResolveParams(const std::vector<std::string>& names) {
    std::vector<TSqlParam> out;
    for (const std::string& n : names) {
        TParameter* p = parameters_->FindParam(n);
        // Gives one value per name, in the order of names. A name without a parameter is bound as
        // NULL and raises no error, unlike in TQuery.
        out.push_back(p ? SqlParamOf(p->DataType(), p->Value()) : TSqlParam::Null());
    }
    return out;
}

void TADOQuery::RaiseSqlError(const ESqlError& error) {
    RaiseAdoError(error);
}

TSqlDialect TADOQuery::SqlDialect() const {
    // Works from the connection string alone and doesn't connect, so SQLChanged can call it on a
    // closed query.
    return SqlDialectOf(
        AdoToOdbcConnectionString(connection_ ? connection_->ConnectionString() : connection_string_));
}

void TADOQuery::SQLChanged() {
    if (!param_check_) return;
    // Parameters are only ever added: values bound before the lines are
    // replaced (cleared, then added) must survive the empty text between.
    std::vector<std::string> names;
    // Example: if id already holds 5 and the new text names id and name, only name is added, as an
    // empty input parameter of unknown type, and id keeps its 5.
    ParseSqlParams(SQL()->Text(), names, SqlDialect());
    for (const std::string& n : names)
        if (!parameters_->FindParam(n)) parameters_->CreateParameter(n, ftUnknown, pdInput, 0, Variant());
}

void TADOQuery::DeclareProperties(TPropertyBuilder<TADOQuery>& b) {
    b.boolean("Active", &TDataSet::Active, &TDataSet::SetActive).defaults(false);
    b.integer("CommandTimeout", &TADOQuery::CommandTimeout, &TADOQuery::SetCommandTimeout).defaults(30);
    b.object("Connection", &TADOQuery::Connection, &TADOQuery::SetConnection);
    b.string("ConnectionString", &TADOQuery::ConnectionString, &TADOQuery::SetConnectionString);
    b.enumeration("CursorLocation", TypeInfo<TCursorLocation>(), &TADOQuery::CursorLocation,
                  &TADOQuery::SetCursorLocation)
        .defaults(clUseClient);
    b.enumeration("CursorType", TypeInfo<TCursorType>(), &TADOQuery::CursorType, &TADOQuery::SetCursorType)
        .defaults(ctKeyset);
    b.boolean("EnableBCD", &TADOQuery::EnableBCD, &TADOQuery::SetEnableBCD).defaults(true);
    b.string("Filter", &TDataSet::Filter, &TDataSet::SetFilter);
    b.boolean("Filtered", &TDataSet::Filtered, &TDataSet::SetFiltered).defaults(false);
    b.boolean("ParamCheck", &TADOQuery::ParamCheck, &TADOQuery::SetParamCheck).defaults(true);
    b.object("Parameters", &TADOQuery::Parameters, &TADOQuery::SetParameters);
    b.object("SQL", &TSqlDataSet::SQL, &TSqlDataSet::SetSQL);
}

} // namespace vcl
