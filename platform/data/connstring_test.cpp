/*
 * Checks conversion, quoting and masking of connection strings through the public functions, using
 * tables of input and expected text for conversion and masking.
 */
#include "platform/data/connstring.h"

#include <gtest/gtest.h>

using namespace vcl;

// Covers renamed and dropped keys, an ODBC string nested in Extended Properties, Data Source with
// and without a Driver, doubled quotes and stray blanks. The password {} must come out as {{}}}:
// the opening brace, the '{', the doubled '}' and the closing brace.
TEST(ConnStringTest, AdoStringsBecomeOdbcStrings) {
    struct Case {
        const char* ado;
        const char* odbc;
    };
    const Case cases[] = {
        {"Driver=SQLite3;Database=/data/x.db", "Driver=SQLite3;Database=/data/x.db"},
        {"Provider=MSDASQL.1;Persist Security Info=False;User ID=sa;Password=p;Data Source=Sales",
         "UID=sa;PWD=p;DSN=Sales"},
        {"Provider=MSDASQL;Extended Properties=\"DRIVER={PostgreSQL Unicode};SERVER=db;PWD={a;b}\";User ID=u",
         "DRIVER=PostgreSQL Unicode;SERVER=db;PWD={a;b};UID=u"},
        {"Driver=PostgreSQL Unicode;Data Source=db;Initial Catalog=sales;Password='it''s;x'",
         "Driver=PostgreSQL Unicode;Server=db;Database=sales;PWD={it's;x}"},
        {"Driver=X;Password=\"{}\"", "Driver=X;PWD={{}}}"},
        {" Driver = X ; ; Database = a b ", "Driver=X;Database=a b"},
    };
    for (const Case& c : cases) EXPECT_EQ(AdoToOdbcConnectionString(c.ado), c.odbc) << c.ado;
}

TEST(ConnStringTest, ValuesAreBracedOnlyWhenTheyMustBe) {
    EXPECT_EQ(QuoteOdbcValue("/path/to/file.db"), "/path/to/file.db");
    EXPECT_EQ(QuoteOdbcValue("a;b"), "{a;b}");
    EXPECT_EQ(QuoteOdbcValue("x}y{"), "{x}}y{}");
    EXPECT_EQ(QuoteOdbcValue(" padded"), "{ padded}");
    // The ';' inside the braces must not split the pair, and C without '=' still counts as a pair,
    // which is written back as C=.
    const auto pairs = ParseOdbcConnectionString("A={x}}y;z};B=2;C");
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[0].Value, "x}y;z");
    EXPECT_EQ(FormatOdbcConnectionString(pairs), "A={x}}y;z};B=2;C=");
}

// Quotes and braces go with the masked value, blanks around it stay, and only the key decides, so
// Database=pwdfile is left alone.
TEST(ConnStringTest, PasswordsAreMasked) {
    struct Case {
        const char* text;
        const char* masked;
    };
    const Case cases[] = {
        {"Driver=X;Uid=u;Pwd=secret;Port=1", "Driver=X;Uid=u;Pwd=***;Port=1"},
        {"PWD={se;cr}}et};Database=d", "PWD=***;Database=d"},
        {"User ID=u;Password=\"se;cret\";Data Source=s", "User ID=u;Password=***;Data Source=s"},
        {"password = 'x''y' ;a=b", "password = *** ;a=b"},
        {"pwd={unterminated;rest", "pwd=***"},
        {"Pwd=", "Pwd=***"},
        {"Database=pwdfile", "Database=pwdfile"},
    };
    for (const Case& c : cases) EXPECT_EQ(MaskConnectionString(c.text), c.masked) << c.text;
}
