/*
 * Tests the connection string functions on their own and then the connector on a real form. The
 * fixture wraps DataSource elements in a root element, parses them and connects the form's detail
 * datasets to the result. Tests that connect more than once reuse the same form, so settings left
 * by one connection are visible to the next, and some checks depend on that. Errors are compared
 * by message and by the global RetCode.
 */
#include "builder/app/connector.h"

#include <gtest/gtest.h>

#include <string>

#include "builder/app/app_test_support.h"
#include "builder/app/face_form.h"
#include "builder/app/local_tables.h"
#include "builder/rules/retcode.h"
#include "builder/rules/tf_exception.h"
#include "platform/data/ado.h"
#include "platform/data/bde.h"
#include "platform/data/connstring.h"
#include "platform/data/doa.h"
#include "xmldataset/xml_dataset.h"

using namespace app_test;

namespace {

// Each case gives the string, key and new value, then the whole expected string, so text around
// the replaced value is checked too. An empty old value is not replaced: "Password=;Driver=x"
// keeps its first pair and gains another at the end.
TEST(ConnectionString, SetValue) {
    struct Case {
        std::string in, key, value, out;
    } cases[] = {
        {"Driver=x;Password=  old ;UID=u", "Password", "new", "Driver=x;Password=new;UID=u"},
        {"Driver=x; Password =old", "Password", "new", "Driver=x; Password =new"},
        {"", "Password", "x", ";Password=x"},
        {"Password=;Driver=x", "Password", "x", "Password=;Driver=x;Password=x"},
        {"PASSWORD=old", "Password", "x", "PASSWORD=x"},
        // Only the key itself, never a longer key that ends with it.
        {"Database Password=db;Password=old", "Password", "x", "Database Password=db;Password=x"},
        {"Jet OLEDB:Database Password=db", "Password", "x", "Jet OLEDB:Database Password=db;Password=x"},
        {"Password={a;b};UID=u", "Password", "x", "Password=x;UID=u"},
        {"Password='a;b';UID=u", "Password", "x", "Password=x;UID=u"},
        // Values that would end the pair are braced.
        {"Driver=x", "Password", "p;Driver=evil", "Driver=x;Password={p;Driver=evil}"},
        {"Driver=x", "Password", "p}x", "Driver=x;Password={p}}x}"},
        {"Driver=x", "User ID", "'quoted", "Driver=x;User ID={'quoted}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in + " / " + c.value);
        EXPECT_EQ(SetConnectionStringValue(c.in, c.key, c.value), c.out);
    }
}

// Takes a login with semicolons through the conversion to ODBC and back into pairs, to show that
// it arrives as two values and adds no keys.
TEST(ConnectionString, LoginReachesTheDriverAsOneValue) {
    EXPECT_EQ(ApplyLoginToConnectionString("Driver=x", "", ""), "Driver=x");
    EXPECT_EQ(ApplyLoginToConnectionString("Driver=x", "bob", ""), "Driver=x;User ID=bob");
    // The old password is replaced by "{p;Driver=evil}" and the user name is appended as
    // "{bob;DSN=y}". After the conversion they are found under PWD and UID.
    const std::string odbc = vcl::AdoToOdbcConnectionString(
        ApplyLoginToConnectionString("Driver=x;Password=old", "bob;DSN=y", "p;Driver=evil"));
    const auto pairs = vcl::ParseOdbcConnectionString(odbc);
    EXPECT_EQ(vcl::FindConnectionStringValue(pairs, "Driver"), "x");
    EXPECT_EQ(vcl::FindConnectionStringValue(pairs, "PWD"), "p;Driver=evil");
    EXPECT_EQ(vcl::FindConnectionStringValue(pairs, "UID"), "bob;DSN=y");
    // Had the user name been split at its ';', this would be "y".
    EXPECT_EQ(vcl::FindConnectionStringValue(pairs, "DSN"), "");
}

TEST(ConnectionString, LeadingInteger) {
    // "- 3" fails because a digit must follow the sign at once, and "99999999999" because it does
    // not fit an int. Leading zeros do not make a number octal, so "0012" is 12.
    const std::pair<std::string, int> cases[] = {{"30s", 30}, {"abc", 0}, {"-5", -5},         {"+7x", 7},
                                                 {"", 0},     {"- 3", 0}, {"99999999999", 0}, {"0012", 12}};
    for (const auto& [text, value] : cases) EXPECT_EQ(LeadingInteger(text), value) << text;
}

// GoogleTest builds a new fixture for each test, so the form and its datasets start fresh every
// time. Only RetCode outlives a test.
class Connector : public ::testing::Test {
protected:
    void SetUp() override {
        // The return code is global and may still hold the value of an earlier test.
        RetCode = 0;
        form->Encoding = "utf-8";
    }

    // Connects the detail role to `code` of a rule file made of `sources`.
    void connect(const std::string& sources, const std::string& code = "m") {
        // The new document replaces the previous one, but the form's datasets keep their settings
        // between calls.
        form->Document = parse_xml("<MicroCubeScript>" + sources + "</MicroCubeScript>");
        ConnectDataSource(*form, form->DataSource, form->BDEQuery, form->ADOQuery, form->XMLDataSet,
                          form->OracleQuery, code, form->Database1);
    }

    // The message of the TFException the connection raises ("" for none).
    std::string failure(const std::string& sources, const std::string& code = "m") {
        // Only a TFException counts as the expected failure. Another exception passes through and
        // fails the test, and an empty result means that the connection was made.
        try {
            connect(sources, code);
        } catch (TFException& e) {
            return e.Message();
        }
        return "";
    }

    vcl::TOwned<TFaceForm> form = vcl::MakeOwned<TFaceForm>(nullptr, 0);
    vcl_test::TempDir dir;
};

TEST_F(Connector, RuleFileErrors) {
    // The code is 300 for a faulty rule file and 500 when no element has the wanted code. The
    // element with code "M" is complete, so its case fails only because codes are compared with
    // their case.
    const struct {
        std::string sources;
        int code;
        std::string message;
    } cases[] = {
        {"<DataSource code=\"m\"/>", 300, "Tag \"Type\" not found in DataSource"},
        {"<DataSource code=\"m\"><Type>odbc</Type></DataSource>", 300,
         "\t\tType should be BDE, ADO, LocalTable, DOA or XML"},
        {"<DataSource code=\"m\"><Type>ado</Type></DataSource>", 300,
         "With Type=\"ADO\" you should pass ConnectionString"},
        {"<DataSource code=\"m\"><Type>bde</Type></DataSource>", 300,
         "\t\tWith Type=\"BDE\" you should pass DatabaseName(Alias)"},
        {"<DataSource code=\"m\"><Type>doa</Type></DataSource>", 300,
         "\t\tWith Type=\"DOA\" you should pass DatabaseName"},
        {"<DataSource code=\"m\"><Type>xml</Type></DataSource>", 300,
         "With Type=\"XML\" you should pass Path"},
        {"<DataSource code=\"M\"><Type>xml</Type><Path>a</Path></DataSource>", 500,
         "Could not find DataSource specified"},
        // Every DataSource must carry a code, also one that would not match.
        {"<DataSource code=\"m\"><Type>xml</Type><Path>a</Path></DataSource><DataSource/>", 300,
         "'code' is not defined in tag DataSource"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sources);
        // Reset for each case, so that the code of the previous one cannot satisfy the check.
        RetCode = 0;
        EXPECT_EQ(failure(c.sources), c.message);
        EXPECT_EQ(RetCode, c.code);
    }
    // Set directly, because connect() would put the right root element around it.
    form->Document = parse_xml("<Script/>");
    EXPECT_THROW(ConnectDataSource(*form, form->DataSource, form->BDEQuery, form->ADOQuery, form->XMLDataSet,
                                   form->OracleQuery, "m", form->Database1),
                 TFException);
    EXPECT_EQ(RetCode, 300);
}

TEST_F(Connector, EveryMatchAppliesAndTheLastDecides) {
    // The blanks and capitals in the type texts check that they are trimmed and lower-cased before
    // the comparison.
    const std::string ado =
        "<DataSource code=\"m\"><Type> ADO\n</Type><ConnectionString>Driver=x</ConnectionString>"
        "<ConnectionTimeout>30s</ConnectionTimeout><CommandTimeout>abc</CommandTimeout>"
        "</DataSource>";
    const std::string xml =
        "<DataSource code=\"m\"><Type>Xml</Type><Path>\n  data.xml \n</Path></DataSource>";
    connect(ado + xml);
    EXPECT_EQ(form->DataSource->DataSet(), form->XMLDataSet);
    EXPECT_EQ(form->XMLDataSet->FileName(), "data.xml");
    EXPECT_EQ(form->ADOConnection->ConnectionTimeout(), 30); // the first one was applied too
    // "abc" has no leading number, so the timeout becomes 0.
    EXPECT_EQ(form->ADOQuery->CommandTimeout(), 0);

    // The same two elements in reverse order, so that the result can only come from their
    // position.
    connect(xml + ado);
    EXPECT_EQ(form->DataSource->DataSet(), form->ADOQuery);
}

TEST_F(Connector, AdoCursorLocationAndLogin) {
    form->CmdLineParams.UserName = "bob";
    form->CmdLineParams.Password = "cmd-secret";
    connect("<DataSource code=\"m\"><Type>ado</Type>"
            "<ConnectionString>Driver=x;PWD=rule-secret</ConnectionString></DataSource>");
    // Without a CursorLocation element the query stays with the server cursor, and the connection
    // takes over the same value.
    EXPECT_EQ(form->ADOQuery->CursorLocation(), vcl::clUseServer);
    EXPECT_EQ(form->ADOConnection->CursorLocation(), vcl::clUseServer);
    // PWD is a different key from Password to the function that sets the login, so the rule file's
    // pair stays and the password is appended, followed by the user name.
    EXPECT_EQ(form->ADOConnection->ConnectionString(),
              "Driver=x;PWD=rule-secret;Password=cmd-secret;User ID=bob");
    // The command line's password is registered by ConnectDataSource and the rule file's while its
    // string is parsed. The user name is no secret and stays readable.
    EXPECT_EQ(form->LogFile.Masked("cmd-secret rule-secret bob"), "*** *** bob");

    connect("<DataSource code=\"m\"><Type>ado</Type><ConnectionString>Driver=x</ConnectionString>"
            "<CursorLocation> Client\t</CursorLocation></DataSource>");
    EXPECT_EQ(form->ADOQuery->CursorLocation(), vcl::clUseClient);
    EXPECT_EQ(form->ADOConnection->CursorLocation(), vcl::clUseClient);
    // Any other text keeps the dataset's location.
    connect("<DataSource code=\"m\"><Type>ado</Type><ConnectionString>Driver=x</ConnectionString>"
            "<CursorLocation>server</CursorLocation></DataSource>");
    // The client cursor comes from the connection before; this check needs both calls to use one
    // form.
    EXPECT_EQ(form->ADOQuery->CursorLocation(), vcl::clUseClient);
}

TEST_F(Connector, BdeAliasAndLogin) {
    form->CmdLineParams.UserName = "bob";
    connect("<DataSource code=\"m\"><Type>bde</Type><DatabaseName> Sales_DSN </DatabaseName></DataSource>");
    EXPECT_EQ(form->DataSource->DataSet(), form->BDEQuery);
    EXPECT_EQ(form->Database1->AliasName(), "sales_dsn");
    EXPECT_EQ(form->BDEQuery->DatabaseName(), "sales_dsn");
    // An assertion that stops the test, because the next line reads the first entry.
    ASSERT_EQ(form->Database1->Params()->Count(), 1);
    EXPECT_EQ(form->Database1->Params()->Strings(0), "USER NAME=bob");
    // A user name without a password leaves the login prompt on; once both are given, below, it
    // goes off.
    EXPECT_TRUE(form->Database1->LoginPrompt());

    // A connection string keeps its case: paths in it are case-sensitive.
    form->CmdLineParams.Password = "pw";
    connect("<DataSource code=\"m\"><Type>bde</Type><DatabaseName>Driver=SQLite3;Database=/Data/A.db"
            "</DatabaseName></DataSource>");
    EXPECT_EQ(form->BDEQuery->DatabaseName(), "Driver=SQLite3;Database=/Data/A.db");
    EXPECT_FALSE(form->Database1->LoginPrompt());
    // One line is from the first connection, and the user name and password are from the second.
    EXPECT_EQ(form->Database1->Params()->Count(), 3); // lines accumulate across connections
}

TEST_F(Connector, DoaLogsOnWithRuleFileLoginFirst) {
    // An SQLite file in the temporary folder serves as the database, so the log-on can succeed
    // without an Oracle server.
    const std::string db = "Driver=SQLite3;Database=" + dir.path() + "/d.db";
    form->CmdLineParams.UserName = "bob";
    form->CmdLineParams.Password = "cmd-pw";
    // The empty Login falls back to the command line's user name, while the rule file's password
    // wins over "cmd-pw".
    connect("<DataSource code=\"m\"><Type>doa</Type><DatabaseName>" + db +
            "</DatabaseName><Login></Login><Password>rule-pw</Password></DataSource>");
    EXPECT_EQ(form->DataSource->DataSet(), form->OracleQuery);
    EXPECT_TRUE(form->OracleSession->Connected());
    EXPECT_EQ(form->OracleSession->LogonUsername(), "bob");
    EXPECT_EQ(form->OracleSession->LogonPassword(), "rule-pw");
    // Both passwords are masked, though only one of them was used to log on.
    EXPECT_EQ(form->LogFile.Masked("rule-pw cmd-pw"), "*** ***");
}

TEST_F(Connector, LocalTablesRunOnTheirOwnDatabase) {
    vcl_test::TempDir data;
    write_file(data.path() + "/t.csv", "a\n1\n");
    // The blank and the line break around the path must be trimmed, or the folder would not be
    // found.
    connect("<DataSource code=\"m\"><Type>localtable</Type><Path> " + data.path() + "\n</Path></DataSource>");
    EXPECT_EQ(form->DataSource->DataSet(), form->BDEQuery);
    ASSERT_EQ(form->LocalTables.size(), 1u);
    // The query must run on the database made from this folder, which the form keeps in its list.
    EXPECT_EQ(form->BDEQuery->DatabaseName(), form->LocalTables[0]->ConnectionString());
    form->BDEQuery->SQL()->SetText("SELECT a FROM t");
    form->BDEQuery->Open();
    // The table is named after the file t.csv and its column after the header line, so the single
    // data row gives 1.
    EXPECT_EQ(form->BDEQuery->FieldByName("a")->AsInteger(), 1);
    form->BDEQuery->Close();
}

} // namespace
