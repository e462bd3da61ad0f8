// The Oracle-pack components over the ODBC back end: TOracleSession and
// TOracleDataSet.
//
// LogonDatabase names an ODBC data source (DSN); a value that holds '=' is
// taken as an ODBC connection string itself. LogonUsername and
// LogonPassword give UID and PWD. The dataset's ":name" markers take the
// values of its declared variables (names in any case).
//
// Back-end errors raise EOracleError with the driver's text: a refused
// log-on (any failure to connect, or SQLSTATE 28xxx, 08001, 08004) carries
// ErrorCode 1017 (or the driver's native 1017 or 1005), every other error
// the driver's native code; a marker without a declared variable raises
// 1008.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/data/sqldataset.h"

namespace vcl {

class EOracleError : public EDatabaseError {
    VCL_CLASS(EOracleError, EDatabaseError)
public:
    EOracleError() = default;
    EOracleError(std::string message, int32_t errorCode)
        : EDatabaseError(std::move(message)), error_code_(errorCode) {}
    int32_t ErrorCode() const noexcept { return error_code_; }
    // The back end's records (SQLSTATE, native code, text) behind the error.
    const std::vector<TSqlDiag>& Diagnostics() const noexcept { return diagnostics_; }
    void SetDiagnostics(std::vector<TSqlDiag> value) { diagnostics_ = std::move(value); }

private:
    int32_t error_code_ = 0;
    std::vector<TSqlDiag> diagnostics_;
};

[[noreturn]] void RaiseOracleError(const ESqlError& error);

// Variable types (the Oracle call interface's external type codes).
inline constexpr int otInteger = 3;
inline constexpr int otFloat = 4;
inline constexpr int otString = 5;
inline constexpr int otLong = 8;
inline constexpr int otDate = 12;
inline constexpr int otCLOB = 112;
inline constexpr int otBLOB = 113;
inline constexpr int otCursor = 116;
inline constexpr int otTimestamp = 187;
inline constexpr int otBoolean = 252;

class TOracleDataSet;

class TOracleSession : public TComponent {
    VCL_CLASS(TOracleSession, TComponent)
public:
    explicit TOracleSession(TComponent* owner = nullptr);
    ~TOracleSession() override;

    const std::string& LogonDatabase() const noexcept { return logon_database_; }
    void SetLogonDatabase(const std::string& value) { logon_database_ = value; }
    const std::string& LogonUsername() const noexcept { return logon_username_; }
    void SetLogonUsername(const std::string& value) { logon_username_ = value; }
    const std::string& LogonPassword() const noexcept { return logon_password_; }
    void SetLogonPassword(const std::string& value) { logon_password_ = value; }

    // EOracleError when the log-on is refused.
    void LogOn();
    // Closes the datasets of the session, then disconnects.
    void LogOff();
    bool Connected() const noexcept { return backend_.Connected(); }
    void SetConnected(bool value);
    TSqlConnection* SqlConnection();

    void Loaded() override;
    void Notification(TComponent* component, TOperation operation) override;
    static void DeclareProperties(TPropertyBuilder<TOracleSession>& b);

private:
    friend class TOracleDataSet;
    std::string logon_database_;
    std::string logon_username_;
    std::string logon_password_;
    bool streamed_connected_ = false;
    std::vector<TOracleDataSet*> datasets_;
    TSqlConnection backend_;
};

class TOracleDataSet : public TSqlDataSet {
    VCL_CLASS(TOracleDataSet, TSqlDataSet)
    friend class TOracleSession;

public:
    explicit TOracleDataSet(TComponent* owner = nullptr);
    ~TOracleDataSet() override;

    TOracleSession* Session() const noexcept { return session_; }
    void SetSession(TOracleSession* value);

    // Declares a variable (a type code above, 0 for "by its value"); a
    // declared name is declared again with the new type.
    void DeclareVariable(const std::string& name, int type);
    void DeleteVariable(const std::string& name);
    // Removes every variable.
    void DeleteVariables();
    // Sets every variable to Null.
    void ClearVariables();
    // EDatabaseError "Variable %s does not exist" for an undeclared name.
    void SetVariable(const std::string& name, const Variant& value);
    Variant GetVariable(const std::string& name) const;
    int VariableCount() const noexcept { return static_cast<int>(variables_.size()); }
    std::string VariableName(int index) const { return variables_.at(static_cast<size_t>(index)).name; }
    int VariableType(int index) const { return variables_.at(static_cast<size_t>(index)).type; }
    int VariableIndex(const std::string& name) const;

    TSqlDialect SqlDialect() const override;
    void Notification(TComponent* component, TOperation operation) override;
    static void DeclareProperties(TPropertyBuilder<TOracleDataSet>& b);

protected:
    TSqlConnection* GetSqlConnection() override;
    std::vector<TSqlParam> ResolveParams(const std::vector<std::string>& names) override;
    [[noreturn]] void RaiseSqlError(const ESqlError& error) override;

private:
    struct Variable {
        std::string name;
        int type;
        Variant value;
    };
    TOracleSession* session_ = nullptr;
    std::vector<Variable> variables_;
};

} // namespace vcl
