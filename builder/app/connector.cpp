/*
 * Configures one of four datasets from the rule file and attaches it to the data source that a
 * query reads. ConnectDataSource closes all the datasets, checks the document and passes each
 * element with the wanted code to the helper for its type. The helpers convert the element texts,
 * register secrets with the log and fill in the connection settings. The string functions below
 * them edit connection strings without letting a value spill into other keys, and the last two
 * functions make failures of local tables and XML input more telling.
 */
#include "builder/app/connector.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "builder/app/face_form.h"
#include "builder/app/local_tables.h"
#include "builder/app/rule_text.h"
#include "builder/rules/retcode.h"
#include "builder/rules/tf_exception.h"
#include "components/cube/url_download.h"
#include "platform/core/exceptions.h"
#include "platform/data/ado.h"
#include "platform/data/bde.h"
#include "platform/data/connstring.h"
#include "platform/data/doa.h"
#include "platform/data/odbc.h"
#include "platform/sysutils/strutils.h"
#include "xmldataset/xml_dataset.h"

using rule_text::child_element;
using rule_text::rule_error;
using rule_text::trim4;

namespace {

// Quoting and scanning share this test, so they agree on what a blank is.
bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A data source name is lower-cased; a connection string keeps its case
// (file paths and passwords in it are case-sensitive).
std::string database_name(TFaceForm& form, const std::string& text) {
    std::string name = trim4(text);
    // An '=' marks a connection string. " Sales_DSN " becomes "sales_dsn", while
    // "Driver=SQLite3;Database=/Data/A.db" stays as written. This runs before the conversion, so
    // text that the conversion puts in is not lower-cased here.
    if (name.find('=') == std::string::npos) name = to_lower_copy(name);
    return form.ConvertElementText(name, "DatabaseName");
}

// Call this before the string is used, so that a later log line already has its passwords masked.
void register_connection_secrets(TFaceForm& form, const std::string& connectionString) {
    for (const auto& pair : vcl::ParseAdoConnectionString(connectionString))
        if (vcl::IsSecretConnectionKey(pair.Key)) form.LogFile.AddSecret(pair.Value);
}

void connect_ado(TFaceForm& form, DOMImpl::Element* element, vcl::TADOQuery* query) {
    DOMImpl::Element* cs = child_element(element, "ConnectionString");
    if (!cs) rule_error(300, "With Type=\"ADO\" you should pass ConnectionString");
    vcl::TADOConnection* connection = query->Connection();
    const TCmdLineParams& cmd = form.CmdLineParams;
    const std::string text = form.ConvertElementText(cs->getElementCharData(), "ConnectionString");
    register_connection_secrets(form, text);
    // The command line's login goes in after the rule file's text was converted, so it is not
    // subject to conversion itself.
    connection->SetConnectionString(ApplyLoginToConnectionString(text, cmd.UserName, cmd.Password));
    // A missing element leaves the timeout of an earlier connection in place; a text without a
    // leading number sets 0.
    if (DOMImpl::Element* e = child_element(element, "ConnectionTimeout"))
        connection->SetConnectionTimeout(LeadingInteger(trim4(e->getElementCharData())));
    if (DOMImpl::Element* e = child_element(element, "CommandTimeout"))
        query->SetCommandTimeout(LeadingInteger(trim4(e->getElementCharData())));
    if (DOMImpl::Element* e = child_element(element, "CursorLocation")) {
        const std::string location = to_lower_copy(vcl::Trim(form.ConvertElementText(e->getElementCharData(), "CursorLocation")));
        // Other texts change nothing, so the query keeps the location it had, including one set by
        // an earlier connection.
        if (location == "client") query->SetCursorLocation(vcl::clUseClient);
    }
    // Copied even without a CursorLocation element, so that connection and query agree.
    connection->SetCursorLocation(query->CursorLocation());
}

void connect_bde(TFaceForm& form, DOMImpl::Element* element, vcl::TQuery* query, vcl::TDatabase* database) {
    DOMImpl::Element* name = child_element(element, "DatabaseName");
    if (!name) rule_error(300, "\t\tWith Type=\"BDE\" you should pass DatabaseName(Alias)");
    const TCmdLineParams& cmd = form.CmdLineParams;
    // The database object is shared between connections, so it is disconnected before its alias
    // and login change.
    database->SetConnected(false);
    const std::string alias = database_name(form, name->getElementCharData());
    register_connection_secrets(form, alias);
    database->SetAliasName(alias);
    // The query finds its database by name, so the alias serves as the name on both objects.
    database->SetDatabaseName(database->AliasName());
    if (!cmd.UserName.empty()) database->Params()->Add("USER NAME=" + cmd.UserName);
    if (!cmd.Password.empty()) database->Params()->Add("PASSWORD=" + cmd.Password);
    // With only one half of the login given, the prompt setting is left alone so the rest can
    // still be asked for.
    if (!cmd.UserName.empty() && !cmd.Password.empty()) database->SetLoginPrompt(false);
    query->SetDatabaseName(database->DatabaseName());
}

void connect_local_tables(TFaceForm& form, DOMImpl::Element* element, vcl::TQuery* query) {
    std::string folder;
    if (DOMImpl::Element* path = child_element(element, "Path")) folder = trim4(path->getElementCharData());
    auto tables = std::make_unique<TLocalTableDatabase>(folder);
    // A folder that the detail and master queries both read is loaded for
    // each: what it says of its files is said once.
    const auto tell = [&](const char* format,
                          const std::vector<std::string>& (TLocalTableDatabase::*list)() const) {
        // The list is passed as a pointer to a member function, so the same search serves both
        // kinds of message.
        for (const std::string& line : ((*tables).*list)()) {
            bool told = false;
            for (const auto& earlier : form.LocalTables) {
                const auto& said = ((*earlier).*list)();
                told = told || std::find(said.begin(), said.end(), line) != said.end();
            }
            if (!told) form.WriteLog(format, line);
        }
    };
    // Both calls must come before the new tables join form.LocalTables. Afterwards every line
    // would find itself among the earlier ones and none would be logged.
    tell("\tLeft out of the local tables: %s", &TLocalTableDatabase::LeftOut);
    tell("\tPassed over in the local tables: %s", &TLocalTableDatabase::PassedOver);
    // The form keeps the tables from here on, since the query goes on using their database. The
    // local pointer is empty after the move, hence back() below.
    form.LocalTables.push_back(std::move(tables));
    query->SetDatabaseName(form.LocalTables.back()->ConnectionString());
}

void connect_doa(TFaceForm& form, DOMImpl::Element* element, vcl::TOracleDataSet* query) {
    DOMImpl::Element* name = child_element(element, "DatabaseName");
    if (!name) rule_error(300, "\t\tWith Type=\"DOA\" you should pass DatabaseName");
    std::string login, password;
    // Login and password are taken untrimmed, so blanks in them count, unlike those around a path
    // or a database name.
    if (DOMImpl::Element* e = child_element(element, "Login")) login = e->getElementCharData();
    if (DOMImpl::Element* e = child_element(element, "Password")) password = e->getElementCharData();
    form.LogFile.AddSecret(password);
    vcl::TOracleSession* session = query->Session();
    session->LogOff();
    const std::string database = database_name(form, name->getElementCharData());
    register_connection_secrets(form, database);
    session->SetLogonDatabase(database);
    // An empty element counts as a missing one: with an empty Login and "-u bob" the session logs
    // on as bob.
    session->SetLogonUsername(!login.empty() ? login : form.CmdLineParams.UserName);
    session->SetLogonPassword(!password.empty() ? password : form.CmdLineParams.Password);
    session->LogOn();
}

void connect_xml(DOMImpl::Element* element, vcl::TDataSource* dataSource, TQuorvelXMLDataSet* dataset) {
    dataset->SetActive(false);
    dataSource->SetDataSet(dataset);
    DOMImpl::Element* path = child_element(element, "Path");
    if (!path) rule_error(300, "With Type=\"XML\" you should pass Path");
    // The name may be a pattern that matches nothing; that shows only once the dataset is open,
    // when CheckXmlSeriesInput can tell.
    dataset->set_file_name(trim4(path->getElementCharData()));
}

} // namespace

void ConnectDataSource(TFaceForm& form, vcl::TDataSource* dataSource, vcl::TQuery* bdeQuery,
                       vcl::TADOQuery* adoQuery, TQuorvelXMLDataSet* xmlDataSet,
                       vcl::TOracleDataSet* oracleQuery, const std::string& code, vcl::TDatabase* database) {
    // All four are closed, whichever is used next, because the type is known only after the rule
    // file has been read.
    bdeQuery->Close();
    adoQuery->Close();
    xmlDataSet->Close();
    oracleQuery->Close();
    // Registered before the first step that can raise, so that an error text is masked as well.
    form.LogFile.AddSecret(form.CmdLineParams.Password);

    DOMImpl::Element* root = form.Document ? form.Document->getDocumentElement() : nullptr;
    // A missing document is reported like a wrong root. The code below relies on rule_error not
    // returning.
    if (!root || root->getNodeName() != "MicroCubeScript")
        rule_error(300, "root element shoud be MicroCubeScript");
    // Cleared so that the check after the loop can tell "nothing matched" from a dataset left by
    // an earlier call.
    dataSource->SetDataSet(nullptr);

    for (DOMImpl::Node* node : root->getChildNodes()) {
        if (node->getNodeType() != DOMImpl::Node::ELEMENT_NODE || node->getNodeName() != "DataSource")
            continue;
        auto* element = static_cast<DOMImpl::Element*>(node);
        // Checked before the comparison, so an element without a code is an error even when
        // another one matches.
        if (!element->getAttributeNode("code")) rule_error(300, "'code' is not defined in tag DataSource");
        // The comparison is case-sensitive: "M" does not match "m". A match does not end the loop,
        // so later ones override it.
        if (element->getAttribute("code") != code) continue;
        DOMImpl::Element* typeElement = child_element(element, "Type");
        if (!typeElement) rule_error(300, "Tag \"Type\" not found in DataSource");
        const std::string type = to_lower_copy(trim4(typeElement->getElementCharData()));
        if (type == "ado") {
            dataSource->SetDataSet(adoQuery);
            connect_ado(form, element, adoQuery);
        } else if (type == "bde" || type == "localtable") {
            dataSource->SetDataSet(bdeQuery);
            // If the connection raises, the query is left without a database name and not on the
            // previous database.
            bdeQuery->SetDatabaseName("");
            if (type == "bde")
                connect_bde(form, element, bdeQuery, database);
            else
                connect_local_tables(form, element, bdeQuery);
        } else if (type == "doa") {
            dataSource->SetDataSet(oracleQuery);
            connect_doa(form, element, oracleQuery);
        } else if (type == "xml") {
            connect_xml(element, dataSource, xmlDataSet);
        } else {
            rule_error(300, "\t\tType should be BDE, ADO, LocalTable, DOA or XML");
        }
    }
    if (!dataSource->DataSet()) rule_error(500, "Could not find DataSource specified");
}

// Reads the element without connecting anything. Missing child elements give "" here, where the
// connecting helpers raise an error.
std::string SqliteDatabaseOfSource(TFaceForm& form, DOMImpl::Element* element, const std::string& type) {
    std::string odbc;
    if (type == "ado") {
        DOMImpl::Element* cs = child_element(element, "ConnectionString");
        if (!cs) return {};
        odbc = vcl::AdoToOdbcConnectionString(
            form.ConvertElementText(cs->getElementCharData(), "ConnectionString"));
    } else if (type == "bde" || type == "doa") {
        DOMImpl::Element* name = child_element(element, "DatabaseName");
        if (!name) return {};
        odbc = vcl::BdeConnectionString(database_name(form, name->getElementCharData()), nullptr);
    } else {
        return {};
    }
    return vcl::SqliteDatabaseFile(odbc);
}

std::string ApplyLoginToConnectionString(const std::string& connectionString, const std::string& userName,
                                         const std::string& password) {
    std::string out = connectionString;
    if (!password.empty()) out = SetConnectionStringValue(out, "Password", password);
    if (!userName.empty()) out = SetConnectionStringValue(out, "User ID", userName);
    return out;
}

std::string QuoteConnectionValue(const std::string& value) {
    // A quote matters only as the first character, where a reader would take it as opening a
    // quoted value. An empty value needs no braces.
    const bool needs = value.find_first_of(";{}") != std::string::npos ||
                       (!value.empty() && (blank(value.front()) || blank(value.back()) ||
                                           value.front() == '"' || value.front() == '\''));
    if (!needs) return value;
    std::string out = "{";
    for (char c : value) {
        out += c;
        // A closing brace inside the value is doubled so that it does not end it: "p}x" becomes
        // "{p}}x}".
        if (c == '}') out += '}';
    }
    return out + "}";
}

// Walks the pairs from left to right and replaces the first match by cutting the string at
// valueBegin and j. In "Driver=x;Password=old" these are 18 and 21, so the result is the first 18
// characters plus the new value.
std::string SetConnectionStringValue(const std::string& s, const std::string& key, const std::string& value) {
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const size_t keyBegin = i;
        while (i < n && s[i] != '=' && s[i] != ';') ++i;
        // A piece without '=' is no pair and is skipped.
        if (i >= n || s[i] == ';') {
            ++i;
            continue;
        }
        const std::string name = trim4(s.substr(keyBegin, i - keyBegin));
        const size_t valueBegin = ++i; // after '='
        // The value runs to the next ';' outside quotes and braces.
        size_t j = i;
        while (j < n && blank(s[j])) ++j;
        if (j < n && (s[j] == '{' || s[j] == '"' || s[j] == '\'')) {
            const char close = s[j] == '{' ? '}' : s[j];
            // Finds the closing mark. A mark that is never closed makes the value run to the end
            // of the string.
            for (++j; j < n; ++j) {
                if (s[j] != close) continue;
                // A doubled closing mark stands for the character itself: "{p}}x}" ends at its
                // last brace.
                if (j + 1 < n && s[j + 1] == close) {
                    ++j;
                    continue;
                }
                ++j;
                break;
            }
        }
        while (j < n && s[j] != ';') ++j;
        // A pair with nothing after its '=' does not count as a match, so "Password=;Driver=x"
        // gets a second Password at the end. The whole key is compared, which keeps "Database
        // Password" apart from "Password".
        if (j > valueBegin && vcl::SameText(name, key))
            return s.substr(0, valueBegin) + QuoteConnectionValue(value) + s.substr(j);
        i = j + 1;
    }
    return s + ";" + key + "=" + QuoteConnectionValue(value);
}

int LeadingInteger(const std::string& text) {
    size_t k = 0;
    if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
    // The digit must follow at once, so "- 3" gives 0. This also rejects leading blanks, which
    // strtoll would skip.
    if (k >= text.size() || !std::isdigit(static_cast<unsigned char>(text[k]))) return 0;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would
    // otherwise be taken for its own.
    errno = 0;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    // errno catches what long long cannot hold, the comparisons what int cannot: 99999999999
    // passes the first and fails the second.
    if (errno != 0 || v < INT_MIN || v > INT_MAX) return 0;
    return static_cast<int>(v);
}

void ExplainLeftOutLocalTable(const TFaceForm& form, const vcl::TQuery* query, vcl::Exception& e) {
    for (const auto& tables : form.LocalTables) {
        // The connection string identifies the tables the failed query ran on; those of other
        // sources have no say in its message.
        if (tables->ConnectionString() != query->DatabaseName()) continue;
        const std::string message = tables->LeftOutMessage(e.Message());
        // The exception is changed in place and nothing is thrown here. An empty message means
        // that the error has another cause.
        if (!message.empty()) e.SetMessage(message);
    }
}

void CheckXmlSeriesInput(TQuorvelXMLDataSet* dataset) {
    // A dataset that is not open has no fields to judge yet, so it passes.
    if (!dataset->Active() || dataset->FieldCount() > 0) return;
    // This exception does not go through rule_error, so the return code is set by hand before the
    // throw.
    RetCode = 500;
    throw vcl::EFOpenError("No file matches \"" + Quorvelcube::StripURLCredentials(dataset->FileName()) + "\"");
}
