// The BDE components over the ODBC back end: TSession, TDatabase and TQuery.
//
// A TDatabase's AliasName names an ODBC data source (DSN); an alias that
// holds '=' is taken as an ODBC connection string itself. The Params lines
// "USER NAME=" and "PASSWORD=" give UID and PWD. A TQuery runs on the
// TDatabase of its session whose DatabaseName equals its own (any case);
// without one, its DatabaseName is taken as an alias for a connection of
// its own. No log-in dialog is ever shown.
//
// Back-end errors raise EDBEngineError with one entry: a refused log-on
// (any failure to connect, or SQLSTATE 28xxx, 08001, 08004) carries
// DBIERR_LOGONFAILED, every other error DBIERR_SQLFAILED (10036), with the
// driver's native code and text.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/data/params.h"
#include "platform/data/sqldataset.h"

namespace vcl {

// The stand-in's engine codes: every code but 10036 counts as a refused
// log-on for the program.
inline constexpr uint16_t DBIERR_SQLFAILED = 10036;
inline constexpr uint16_t DBIERR_LOGONFAILED = 10025;

struct TDBError {
    uint16_t ErrorCode = 0;
    uint8_t Category = 0;
    uint8_t SubCode = 0;
    int32_t NativeError = 0;
    std::string Message;
    std::string SqlState; // the back end's SQLSTATE
};

class EDBEngineError : public EDatabaseError {
    VCL_CLASS(EDBEngineError, EDatabaseError)
public:
    EDBEngineError() = default;
    EDBEngineError(std::string message, std::vector<TDBError> errors)
        : EDatabaseError(std::move(message)), errors_(std::move(errors)) {}
    int ErrorCount() const noexcept { return static_cast<int>(errors_.size()); }
    const TDBError& Errors(int index) const { return errors_.at(static_cast<size_t>(index)); }

private:
    std::vector<TDBError> errors_;
};

[[noreturn]] void RaiseBdeError(const ESqlError& error);

class TSession : public TComponent {
    VCL_CLASS(TSession, TComponent)
public:
    explicit TSession(TComponent* owner = nullptr);
    const std::string& SessionName() const noexcept { return session_name_; }
    void SetSessionName(const std::string& value) { session_name_ = value; }

    static void DeclareProperties(TPropertyBuilder<TSession>& b);

private:
    std::string session_name_;
};

class TQuery;

class TDatabase : public TComponent {
    VCL_CLASS(TDatabase, TComponent)
public:
    explicit TDatabase(TComponent* owner = nullptr);
    ~TDatabase() override;

    const std::string& AliasName() const noexcept { return alias_name_; }
    void SetAliasName(const std::string& value);
    const std::string& DatabaseName() const noexcept { return database_name_; }
    void SetDatabaseName(const std::string& value);
    const std::string& SessionName() const noexcept { return session_name_; }
    void SetSessionName(const std::string& value);
    TStrings* Params() const noexcept { return params_; }
    void SetParams(TStrings* value);
    bool LoginPrompt() const noexcept { return login_prompt_; }
    void SetLoginPrompt(bool value) noexcept { login_prompt_ = value; }
    bool KeepConnection() const noexcept { return keep_connection_; }
    void SetKeepConnection(bool value) noexcept { keep_connection_ = value; }

    bool Connected() const noexcept { return backend_.Connected(); }
    // Closing first closes the queries that run on the database.
    void SetConnected(bool value);
    void Open() { SetConnected(true); }
    void Close() { SetConnected(false); }
    // The back end, connected on demand (EDBEngineError when that fails).
    TSqlConnection* SqlConnection();

    // The database of that session ("" is the default session) and name.
    static TDatabase* Find(const std::string& sessionName, const std::string& databaseName);

    void Loaded() override;
    static void DeclareProperties(TPropertyBuilder<TDatabase>& b);

private:
    friend class TQuery;
    std::string alias_name_;
    std::string database_name_;
    std::string session_name_;
    TStringList* params_;
    bool login_prompt_ = true;
    bool keep_connection_ = true;
    bool streamed_connected_ = false;
    std::vector<TQuery*> queries_;
    TSqlConnection backend_;
};

// The ODBC connection string for an alias and the "USER NAME" / "PASSWORD"
// lines of a parameter list.
std::string BdeConnectionString(const std::string& alias, const TStrings* params);

class TQuery : public TSqlDataSet {
    VCL_CLASS(TQuery, TSqlDataSet)
public:
    explicit TQuery(TComponent* owner = nullptr);
    ~TQuery() override;

    const std::string& DatabaseName() const noexcept { return database_name_; }
    void SetDatabaseName(const std::string& value);
    const std::string& SessionName() const noexcept { return session_name_; }
    void SetSessionName(const std::string& value);
    TParams* Params() const noexcept { return params_; }
    void SetParams(TParams* value);
    // Add a parameter for every new marker when the SQL changes (existing
    // ones stay, with their values).
    bool ParamCheck() const noexcept { return param_check_; }
    void SetParamCheck(bool value) noexcept { param_check_ = value; }
    // Kept for the components' settings; the cursor is forward-only either way.
    bool UniDirectional() const noexcept { return unidirectional_setting_; }
    void SetUniDirectional(bool value) noexcept { unidirectional_setting_ = value; }
    TParam* ParamByName(const std::string& name) const { return params_->ParamByName(name); }

    TSqlDialect SqlDialect() const override;
    static void DeclareProperties(TPropertyBuilder<TQuery>& b);

protected:
    TSqlConnection* GetSqlConnection() override;
    std::vector<TSqlParam> ResolveParams(const std::vector<std::string>& names) override;
    [[noreturn]] void RaiseSqlError(const ESqlError& error) override;
    void SQLChanged() override;

private:
    friend class TDatabase;
    void detach();

    std::string database_name_;
    std::string session_name_;
    TParams* params_;
    TDatabase* database_ = nullptr; // the one in use while open
    std::unique_ptr<TSqlConnection> own_;
    bool param_check_ = true;
    bool unidirectional_setting_ = false;
};

} // namespace vcl
