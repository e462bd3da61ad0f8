// The ADO components over the ODBC back end: TADOConnection and TADOQuery.
//
// ConnectionString is an ADO connection string, turned into an ODBC one by
// AdoToOdbcConnectionString ("User ID" -> UID, "Password" -> PWD, ...), so a
// plain ODBC string ("Driver=SQLite3;Database=...") works as it is. No
// log-in dialog is ever shown, whatever LoginPrompt says.
//
// Back-end errors raise EOleException with the driver's text: a refused
// log-on (any failure to connect, or SQLSTATE 28xxx, 08001, 08004) carries
// ErrorCode DB_SEC_E_AUTH_FAILED (0x80040E4D), every other error
// DB_E_ERRORSINCOMMAND (0x80040E14).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/data/params.h"
#include "platform/data/sqldataset.h"

namespace vcl {

class EOleError : public Exception {
    VCL_CLASS(EOleError, Exception)
public:
    using Exception::Exception;
    EOleError() = default;
};

class EOleSysError : public EOleError {
    VCL_CLASS(EOleSysError, EOleError)
public:
    EOleSysError() = default;
    EOleSysError(std::string message, int32_t errorCode)
        : EOleError(std::move(message)), error_code_(errorCode) {}
    // The HRESULT.
    int32_t ErrorCode() const noexcept { return error_code_; }

private:
    int32_t error_code_ = 0;
};

class EOleException : public EOleSysError {
    VCL_CLASS(EOleException, EOleSysError)
public:
    EOleException() = default;
    EOleException(std::string message, int32_t errorCode, std::string source, std::string helpFile = {})
        : EOleSysError(std::move(message), errorCode), source_(std::move(source)),
          help_file_(std::move(helpFile)) {}
    const std::string& Source() const noexcept { return source_; }
    const std::string& HelpFile() const noexcept { return help_file_; }
    // The back end's records (SQLSTATE, native code, text) behind the error.
    const std::vector<TSqlDiag>& Diagnostics() const noexcept { return diagnostics_; }
    void SetDiagnostics(std::vector<TSqlDiag> value) { diagnostics_ = std::move(value); }

private:
    std::string source_;
    std::string help_file_;
    std::vector<TSqlDiag> diagnostics_;
};

inline constexpr int32_t DB_SEC_E_AUTH_FAILED = static_cast<int32_t>(0x80040E4D);
inline constexpr int32_t DB_E_ERRORSINCOMMAND = static_cast<int32_t>(0x80040E14);

// The EOleException for a back-end error.
[[noreturn]] void RaiseAdoError(const ESqlError& error);

enum TCursorLocation : uint8_t { clUseServer, clUseClient };
VCL_ENUM(TCursorLocation, clUseServer, clUseClient)
enum TCursorType : uint8_t { ctUnspecified, ctOpenForwardOnly, ctKeyset, ctDynamic, ctStatic };
VCL_ENUM(TCursorType, ctUnspecified, ctOpenForwardOnly, ctKeyset, ctDynamic, ctStatic)

class TADOQuery;

class TADOConnection : public TComponent {
    VCL_CLASS(TADOConnection, TComponent)
public:
    explicit TADOConnection(TComponent* owner = nullptr);
    ~TADOConnection() override;

    const std::string& ConnectionString() const noexcept { return connection_string_; }
    // Closes an open connection first.
    void SetConnectionString(const std::string& value);
    int32_t ConnectionTimeout() const noexcept { return connection_timeout_; }
    void SetConnectionTimeout(int32_t value) noexcept { connection_timeout_ = value; }
    int32_t CommandTimeout() const noexcept { return command_timeout_; }
    void SetCommandTimeout(int32_t value) noexcept { command_timeout_ = value; }
    TCursorLocation CursorLocation() const noexcept { return cursor_location_; }
    void SetCursorLocation(TCursorLocation value) noexcept { cursor_location_ = value; }
    bool LoginPrompt() const noexcept { return login_prompt_; }
    void SetLoginPrompt(bool value) noexcept { login_prompt_ = value; }
    bool KeepConnection() const noexcept { return keep_connection_; }
    void SetKeepConnection(bool value) noexcept { keep_connection_ = value; }

    bool Connected() const noexcept { return backend_.Connected(); }
    void SetConnected(bool value);
    void Open() { SetConnected(true); }
    // Closes the datasets that use the connection, then disconnects.
    void Close() { SetConnected(false); }
    // Runs a statement without rows.
    void Execute(const std::string& sql);

    // The back end, connected on demand (EOleException when that fails).
    TSqlConnection* SqlConnection();

    void Loaded() override;
    void Notification(TComponent* component, TOperation operation) override;
    static void DeclareProperties(TPropertyBuilder<TADOConnection>& b);

private:
    friend class TADOQuery;
    std::string connection_string_;
    int32_t connection_timeout_ = 15;
    int32_t command_timeout_ = 30;
    TCursorLocation cursor_location_ = clUseClient;
    bool login_prompt_ = true;
    bool keep_connection_ = true;
    bool streamed_connected_ = false;
    std::vector<TADOQuery*> datasets_;
    TSqlConnection backend_;
};

class TADOQuery : public TSqlDataSet {
    VCL_CLASS(TADOQuery, TSqlDataSet)
    friend class TADOConnection;

public:
    explicit TADOQuery(TComponent* owner = nullptr);
    ~TADOQuery() override;

    TADOConnection* Connection() const noexcept { return connection_; }
    void SetConnection(TADOConnection* value);
    // A connection of the query's own, used when Connection is not set.
    const std::string& ConnectionString() const noexcept { return connection_string_; }
    void SetConnectionString(const std::string& value);
    TParameters* Parameters() const noexcept { return parameters_; }
    void SetParameters(TParameters* value);
    int32_t CommandTimeout() const noexcept { return command_timeout_; }
    void SetCommandTimeout(int32_t value) noexcept { command_timeout_ = value; }
    TCursorLocation CursorLocation() const noexcept { return cursor_location_; }
    void SetCursorLocation(TCursorLocation value) noexcept { cursor_location_ = value; }
    TCursorType CursorType() const noexcept { return cursor_type_; }
    void SetCursorType(TCursorType value) noexcept { cursor_type_ = value; }
    // Decimal columns as ftBCD (true) or ftFloat.
    bool EnableBCD() const noexcept { return enable_bcd_; }
    void SetEnableBCD(bool value);
    // Add a parameter for every new marker when the SQL changes (existing
    // ones stay, with their values).
    bool ParamCheck() const noexcept { return param_check_; }
    void SetParamCheck(bool value) noexcept { param_check_ = value; }

    TSqlDialect SqlDialect() const override;
    void Notification(TComponent* component, TOperation operation) override;
    static void DeclareProperties(TPropertyBuilder<TADOQuery>& b);

protected:
    TSqlConnection* GetSqlConnection() override;
    std::vector<TSqlParam> ResolveParams(const std::vector<std::string>& names) override;
    [[noreturn]] void RaiseSqlError(const ESqlError& error) override;
    void SQLChanged() override;
    bool EnableBCDColumns() const override { return enable_bcd_; }
    int CommandTimeoutSeconds() const override { return command_timeout_; }

private:
    TADOConnection* connection_ = nullptr;
    std::string connection_string_;
    std::unique_ptr<TSqlConnection> own_;
    TParameters* parameters_;
    int32_t command_timeout_ = 30;
    TCursorLocation cursor_location_ = clUseClient;
    TCursorType cursor_type_ = ctKeyset;
    bool enable_bcd_ = true;
    bool param_check_ = true;
};

} // namespace vcl
