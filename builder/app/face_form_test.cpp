/*
 * Checks how a form converts rule text to a declared encoding, tells log-on failures from other
 * database errors and writes its run log, and then the log class, the entry formatter and the path
 * functions by themselves. The form tests share one fixture, and some of them also depend on the
 * global RetCode, which both the tests and the form's methods write. The log test works end to
 * end: it opens a file, registers a secret, writes lines, passes exceptions to the handler, closes
 * the log and matches the whole file against one pattern. Most other tests run a table of inputs
 * and expected results.
 */
#include "builder/app/face_form.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "builder/app/app_test_support.h"
#include "builder/rules/retcode.h"
#include "builder/rules/tf_exception.h"
#include "platform/data/ado.h"
#include "platform/data/bde.h"
#include "platform/data/doa.h"

using namespace app_test;

namespace {

class FaceForm : public ::testing::Test {
protected:
    // RetCode outlives a test, so a code left by one would reach the next. SetUp runs after the
    // members below are built, so it also clears what building the form may have set.
    void SetUp() override { RetCode = 0; }
    vcl::TOwned<TFaceForm> form = vcl::MakeOwned<TFaceForm>(nullptr, 0);
    // Destroyed before the form, being declared after it, so a test that opens a log here closes
    // it itself.
    vcl_test::TempDir dir;
};

TEST_F(FaceForm, ConvertElementText) {
    struct Case {
        const char* encoding;
        std::string in, out;
    };
    // The input is UTF-8: C3 A9 is U+00E9, one byte E9 in ISO-8859-1, and D0 96 is U+0416, byte C6
    // in windows-1251. The last row spells "d" as \x64 because a plain d after \xBC would be read
    // as a further hex digit.
    const Case cases[] = {
        {"ISO-8859-1", "caf\xC3\xA9", "caf\xE9"},
        {"utf-8", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"windows-1251", "\xD0\x96", "\xC6"},
        {"", "S\xC3\xBC\x64", "S\xC3\xBC\x64"}, // no declaration: the process's code set (UTF-8 here)
    };
    for (const Case& c : cases) {
        form->Encoding = c.encoding;
        EXPECT_EQ(form->ConvertElementText(c.in, "SQL"), c.out) << c.encoding;
    }
    // Neither an unknown set nor a character the set lacks passes silently.
    const std::pair<const char*, const char*> failures[] = {
        {"x-none", "Unknown encoding \"x-none\" in tag \"MicroCubeScript\""},
        {"ISO-8859-1", "The text of tag \"SQL\" cannot be written in the character set \"ISO-8859-1\""},
    };
    // Both rows convert the same text, whose E2 82 AC is the euro sign, absent from ISO-8859-1. An
    // unknown encoding is reported under "MicroCubeScript" although the call passes "SQL"; an
    // unwritable character is reported under the tag passed.
    for (const auto& [encoding, message] : failures) {
        form->Encoding = encoding;
        // Cleared on each round, so that the 300 checked below comes from this call and not from
        // the previous row.
        RetCode = 0;
        try {
            form->ConvertElementText("1 \xE2\x82\xAC", "SQL");
            ADD_FAILURE() << encoding;
        } catch (const TFException& e) {
            EXPECT_EQ(e.Message(), message);
            EXPECT_EQ(RetCode, 300);
        }
    }
}

TEST_F(FaceForm, LogonFailuresByErrorCode) {
    // These codes have the top bit set and do not fit a positive int32_t; the cast keeps their
    // bits, so 0x80004005 becomes -2147467259.
    const auto hr = [](uint32_t v) { return static_cast<int32_t>(v); };
    // The same two errors are listed in both orders below: with the log-on error first the
    // exception counts as a log-on failure, with the SQL error first it does not.
    const vcl::TDBError logon{vcl::DBIERR_LOGONFAILED, 0, 0, 0, "refused", "28000"};
    const vcl::TDBError sql{vcl::DBIERR_SQLFAILED, 0, 0, 0, "syntax", "42601"};
    const struct {
        const char* name;
        std::unique_ptr<vcl::Exception> e;
        bool logon;
    } cases[] = {
        {"ado auth", std::make_unique<vcl::EOleException>("m", hr(0x80040E4D), "ADO"), true},
        {"ado E_FAIL", std::make_unique<vcl::EOleException>("m", hr(0x80004005), "ADO"), true},
        {"ado command", std::make_unique<vcl::EOleException>("m", hr(0x80040E14), "ADO"), false},
        {"bde log-on", std::make_unique<vcl::EDBEngineError>("m", std::vector<vcl::TDBError>{logon, sql}),
         true},
        {"bde sql", std::make_unique<vcl::EDBEngineError>("m", std::vector<vcl::TDBError>{sql, logon}),
         false},
        {"bde empty", std::make_unique<vcl::EDBEngineError>("m", std::vector<vcl::TDBError>{}), false},
        {"oracle 1017", std::make_unique<vcl::EOracleError>("m", 1017), true},
        {"oracle 1005", std::make_unique<vcl::EOracleError>("m", 1005), true},
        {"oracle 942", std::make_unique<vcl::EOracleError>("m", 942), false},
        {"other", std::make_unique<vcl::EDatabaseError>("m"), false},
    };
    // The argument is a reference to the base class, so the answer has to come from the
    // exception's runtime type and its code.
    for (const auto& c : cases) EXPECT_EQ(form->IsLogonFailure(*c.e), c.logon) << c.name;
}

TEST_F(FaceForm, LogLinesAndApplicationHandler) {
    const std::string log = dir.path() + "/run.log";
    form->CmdLineParams.LogFileName = log;
    ASSERT_TRUE(form->OpenLog());
    form->LogFile.AddSecret("s3cret");
    // Only the drivers' messages are masked; a value never makes a line.
    form->WriteLog("%s", "LIKE 'A%' and s3cret");
    form->WriteLog("value %s", "a\n[01-01-2000 00:00:00] forged\r\x1B");
    // A code already set is kept and printed: %03i counts the sign in its width, giving #-01. From
    // 0 the handler sets 999, which the third exception then finds and keeps.
    RetCode = -1;
    vcl::EDatabaseError first("first s3cret;PWD=x");
    form->OnAppException(nullptr, &first);
    RetCode = 0;
    vcl::EDatabaseError second("second");
    form->OnAppException(nullptr, &second);
    // The SQL text goes under the message as a line of its own; what it
    // holds stays on that line.
    vcl::EDatabaseError third("third s3cret");
    // Must come before the handler call, which logs the exception's message as it stands by then.
    form->AddSqlText(third, "SELECT 'a\nSQL Text: forged'", SQLQuery());
    form->OnAppException(nullptr, &third);
    form->CloseLog();
    // A second close adds nothing: the pattern allows one "Log stopped" line and must match the
    // file to its end.
    form->CloseLog();
    EXPECT_EQ(RetCode, 999);

    // Matches 22 characters, trailing space included, the length LogTimestamp is held to in a
    // later test.
    const std::string stamp = R"(\[\d\d-\d\d-\d{4} \d\d:\d\d:\d\d\] )";
    const std::regex expected(stamp + "\\*{18} Starting log \\*{20}\n" + stamp + "LIKE 'A%' and s3cret\n" +
                              stamp + R"(value a\\n\[01-01-2000 00:00:00\] forged\\r\\x1B)" + "\n" + stamp +
                              "\t#-01 System Error:\" EDatabaseError, 'first \\*\\*\\*;PWD=\\*\\*\\*'\"\n" +
                              stamp + "\t#999 System Error:\" EDatabaseError, 'second'\"\n" + stamp +
                              "\t#999 System Error:\" EDatabaseError, 'third \\*\\*\\*\n" +
                              R"(SQL Text: SELECT 'a\\nSQL Text: forged''")" + "\n" + stamp +
                              "\\*{18} Log stopped \\*{21}\n");
    EXPECT_TRUE(std::regex_match(read_file(log), expected)) << read_file(log);
}

TEST(RunLog, OneWriterAtATime) {
    vcl_test::TempDir dir;
    const std::string name = dir.path() + "/a.log";
    TRunLog first, second;
    ASSERT_TRUE(first.Open(name));
    EXPECT_FALSE(first.Open(name));
    // The second log is refused while the first holds the file and succeeds once that one is
    // closed. Reopening through the same object is refused as well.
    EXPECT_FALSE(second.Open(name));
    first.Close();
    EXPECT_TRUE(second.Open(name));
    EXPECT_FALSE(TRunLog().Open(dir.path() + "/missing/a.log"));
}

// A secret is masked where it stands as a word of its own, never inside
// other words; connection-string passwords always.
TEST(RunLog, SecretsAreMaskedAsWordsOfTheirOwn) {
    TRunLog log;
    log.AddSecret("");
    log.AddSecret("e");
    log.AddSecret("ab");
    log.AddSecret("abc");
    log.AddSecret("p@ss");
    // With both "ab" and "abc" registered, "abc" must become "***" and not "***c". In the last row
    // the braces belong to the password, so the semicolon inside them does not end it.
    const std::pair<const char*, const char*> cases[] = {
        {"Loading cube from file", "Loading cube from file"},
        {"xabcx ab a", "xabcx *** a"},
        {"user 'e' refused", "user '***' refused"},
        {"abc;ab", "***;***"},
        {"key p@ss.", "key ***."},
        {"Driver=x;PWD={a;b};Uid=u", "Driver=x;PWD=***;Uid=u"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(log.Masked(in), out) << in;
    EXPECT_EQ(LogTimestamp(0).size(), 22u);
}

// Only the format and the parts of a TLogLines argument make lines of an
// entry; a text argument stays on its line whatever it holds.
TEST(RunLog, EntriesFromFormats) {
    const TLogLines query(std::vector<std::string>{"SELECT 1 param list:", "\t@p = a\nb"});
    // In the first row the format's \n and the two parts of the query make three lines, while the
    // breaks inside "m\nSQL Text: x" and "a\nb" stay within theirs. The empty last argument still
    // leaves the space before it. A missing argument prints as nothing, and a percent sign in an
    // argument is not read as a format.
    const struct {
        TLogLines got;
        std::vector<std::string> lines;
    } cases[] = {
        {FormatLogEntry("#%03i Error: %s: %s\nSql query: %s %s", {-1, "E", "m\nSQL Text: x", query, ""}),
         {"#-01 Error: E: m\nSQL Text: x", "Sql query: SELECT 1 param list:", "\t@p = a\nb "}},
        {FormatLogEntry("%s", {std::string("100%")}), {"100%"}},
        {FormatLogEntry("%d%% of %5i [%-4x] %s", {50, 7, 255, 3}), {"50% of     7 [ff  ] 3"}},
        {FormatLogEntry("%s and %s", {"one"}), {"one and "}},
        {FormatLogEntry("%s|", {TLogLines()}), {"|"}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got.Lines, c.lines);
}

TEST(Paths, ResolveAgainstTheRuleFileFolder) {
    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_TRUE(IsRelativePath("a/b"));
    EXPECT_FALSE(IsRelativePath("/a"));
    // The folder keeps its trailing slash, and a bare file name gives an empty folder.
    EXPECT_EQ(RuleFileFolder("jobs/rules.xml"), "jobs/");
    EXPECT_EQ(RuleFileFolder("rules.xml"), "");
    EXPECT_EQ(ResolveRelativePath("/r/jobs/rules.xml", "/abs/T.cube"), "/abs/T.cube");
    EXPECT_EQ(ResolveRelativePath("/r/jobs/rules.xml", "t/../Sales.cube"), "/r/jobs/Sales.cube");
    // A relative rule file path is itself taken from the current directory, so the result is
    // absolute either way.
    EXPECT_EQ(ResolveRelativePath("jobs/rules.xml", "Sales.cube"), cwd + "/jobs/Sales.cube");
    EXPECT_EQ(ResolveRelativePath("rules.xml", "Sales.cube"), cwd + "/Sales.cube");
}

} // namespace
