// The program run as a process: command line, run log, set-up failures and
// their result codes, and the data sources reached through set-up (with the
// probe program, whose stand-in template opens the detail query).
#include <gtest/gtest.h>
#include <sys/file.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "builder/app/app_test_support.h"

using namespace app_test;
namespace fs = std::filesystem;

namespace {

// Both paths are build-time macros. The real program reads the template; the probe replaces only
// the cube steps, so cases that must reach the data source run kProbe.
const std::string kExe = TESSAFORM_EXE;
const std::string kProbe = TESSAFORM_PROBE_EXE;
// A piece of regular expression, not literal text: it matches what LogTimestamp prints, such as
// "[05-11-2024 09:30:00] ", including the blank after the bracket.
const std::string kStamp = R"(\[\d\d-\d\d-\d{4} \d\d:\d\d:\d\d\] )";

// Splits at LF. The LF that ends the text adds no empty element, so "a\nb\n" gives two lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Every line stamped; the stamps taken off.
std::vector<std::string> log_messages(const std::string& text) {
    // LogEntryText stamps an entry once, before its first line. Further lines of the same entry
    // therefore come out marked "(unstamped)", and such a mark makes an exact comparison fail
    // visibly instead of passing unnoticed.
    std::vector<std::string> out;
    // The group keeps everything after the stamp, leading tabs included, so expected messages must
    // spell out their tabs.
    const std::regex stamped("^" + kStamp + "(.*)$");
    for (const std::string& line : lines(text)) {
        std::smatch m;
        if (std::regex_match(line, m, stamped))
            out.push_back(m[1]);
        else
            out.push_back("(unstamped) " + line);
    }
    return out;
}

// The banners as log_messages returns them, with the stamp already removed.
const std::string kStart = "****************** Starting log ********************";
const std::string kStop = "****************** Log stopped *********************";

// Builds a whole rule file around the given elements. All arguments go in as raw markup, without
// escaping, so a case can pass blanks around the template name or leave an element out by passing
// an empty string.
std::string rule_file(const std::string& source, const std::string& query, const std::string& extra = "",
                      const std::string& templ = "t.cube") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MicroCubeScript encoding=\"utf-8\">\n"
           "  <SourceMicrocube>" +
           templ + "</SourceMicrocube>\n" + source + "\n" + query + "\n" + extra + "\n</MicroCubeScript>\n";
}

TEST(Program, NoArgumentsShowsUsage) {
    vcl_test::TempDir dir;
    const RunResult r = run_program(kExe, {}, dir.path());
    // The exit status is the low 8 bits of RetCode, so -1 shows as 255. In the log line the same
    // code is printed with "%03i", which counts the sign in the width and gives "-01".
    EXPECT_EQ(r.exit, 255);
    EXPECT_NE(r.err.find("Usage is: tessaform [-l <log file> -p <password> -u <username>] <rule file>"),
              std::string::npos)
        << r.err;
    // regex_match must cover the whole output: one stamped line, with no banners around it and
    // nothing after it.
    EXPECT_TRUE(
        std::regex_match(r.out, std::regex(kStamp + "\t#-01 Application Error: TFException: usage\n")))
        << r.out;
    // A usage error must not leave a log with the default name in the current folder.
    EXPECT_FALSE(fs::exists(dir.path() + "/Tessaform.log"));
}

TEST(Program, MissingRuleFileIsLoggedWith600) {
    vcl_test::TempDir dir;
    const RunResult r = run_program(kExe, {"missing.xml"}, dir.path());
    // 600 is 2 * 256 + 88, and only the 88 fits in the exit status. The full code can be seen only
    // in the log line.
    EXPECT_EQ(r.exit, 88);
    // Once a log is open, its lines go there and not to standard output as well.
    EXPECT_EQ(r.out, "");
    const std::vector<std::string> expected{
        kStart, "\t#600 Application Error: TFException: Could not open file \"missing.xml\"", kStop};
    EXPECT_EQ(log_messages(read_file(dir.path() + "/Tessaform.log")), expected);

    // A second run appends.
    run_program(kExe, {"missing.xml"}, dir.path());
    // Each run writes three lines: start banner, failure, stop banner. Two runs make six, so a log
    // that was truncated on opening would show three.
    EXPECT_EQ(log_messages(read_file(dir.path() + "/Tessaform.log")).size(), 6u);
}

// A log whose lock a process of the run's own user holds is left to it:
// the lines go to standard output after one saying why, between the banners
// of a log, and standard error says why too.
TEST(Program, HeldLogFallsBackToStandardOutput) {
    // The test process itself plays the other holder of the log. It runs as the same user as the
    // program, which take_flock requires before it lets a holder keep the log closed.
    vcl_test::TempDir dir;
    const std::string log = dir.path() + "/run.log";
    write_file(log, "earlier\n");
    // Not inherited: a run that holds the locked descriptor is the holder's.
    const int fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    // The descriptor is open for writing on purpose: a holder seen to have the file open only for
    // reading would not count, and the run would go on to use the log. LOCK_NB keeps the test from
    // hanging if the lock cannot be had.
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    const RunResult r = run_program(kExe, {"-l", "run.log", "missing.xml"}, dir.path());
    close(fd);
    EXPECT_EQ(r.exit, 88);
    // The run must name the lock's holder, which is this test process and not the child it
    // started.
    const std::string why = "The run log \"run.log\" is locked by process " + std::to_string(getpid());
    const std::vector<std::string> expected{
        why, kStart, "\t#600 Application Error: TFException: Could not open file \"missing.xml\"", kStop};
    // The reason comes before the start banner, because it is written while the log is being
    // opened. The remaining lines are those the log itself would have received.
    EXPECT_EQ(log_messages(r.out), expected);
    // The notice on standard error carries the program's name instead of a stamp.
    EXPECT_EQ(r.err, "tessaform: " + why + "; the lines go to standard output\n");
    // The refused log must keep its content exactly: nothing appended, nothing truncated.
    EXPECT_EQ(read_file(log), "earlier\n");
}

// One failing set-up: the program to run, the full text of its rule file, and what the run must
// return and log.
struct SetUpCase {
    const char* name;
    // A reference to kExe or kProbe, which outlive the cases.
    const std::string& exe;
    std::string rules;
    // The low 8 bits of the result code in the line: 300 gives 44, 400 gives 144 and 500 gives
    // 244.
    int exit;
    std::string line; // the failure line, after the start banner
};

TEST(Program, SetUpFailuresEndWithTheirCodes) {
    vcl_test::TempDir dir;
    // The rule file lies in a subfolder while the program runs from its parent. The expected
    // messages thus prove that a relative template name is resolved against the rule file's
    // folder, not the current one.
    fs::create_directory(dir.path() + "/jobs");
    fs::create_directory(dir.path() + "/jobs/Templates");
    // An empty file is enough for the probe, which never reads it. The real program gets past the
    // existence check and fails on reading, which is the "empty template" case.
    write_file(dir.path() + "/jobs/t.cube", "");
    // No case expects a database error, so x.db is never created.
    const std::string ado = "<DataSource code=\"m\"><Type>ado</Type>"
                            "<ConnectionString>Driver=SQLite3;Database=x.db</ConnectionString></DataSource>";
    const std::string query = "<Query><DataSource>m</DataSource><SQL>SELECT 1</SQL></Query>";
    // Cases that fail at or before reading the template use the real program. Those about the
    // query and its source need the probe, since the real program would already stop at the empty
    // template.
    const SetUpCase cases[] = {
        {"parse error", kExe, "<MicroCubeScript><Query></MicroCubeScript>", 44,
         "\t#300 Application Error: TFException: Error parcing file \"jobs/rules.xml\": libexpat: mismatched "
         "tag at "
         "line 1"},
        {"root", kExe, "<microcubescript/>", 44,
         "\t#300 Application Error: TFException: Root tag should be: \"MicroCubeScript\""},
        {"no template tag", kExe, "<MicroCubeScript><Query/></MicroCubeScript>", 44,
         "\t#300 Application Error: TFException: Tag \"SourceMicrocube\" required"},
        {"template absent", kExe, rule_file(ado, query, "", " Templates/T.cube\n"), 144,
         "\t#400 Application Error: TFException: Template microcube \"" + dir.path() +
             "/jobs/Templates/T.cube\" not found"},
        {"template is a folder", kExe, rule_file(ado, query, "", "Templates"), 144,
         "\t#400 Application Error: TFException: Template microcube \"" + dir.path() +
             "/jobs/Templates\" not found"},
        {"unknown encoding", kExe,
         "<MicroCubeScript encoding=\"x-none\"><SourceMicrocube>t.cube</SourceMicrocube></MicroCubeScript>",
         44, "\t#300 Application Error: TFException: Unknown encoding \"x-none\" in tag \"MicroCubeScript\""},
        {"empty template", kExe, rule_file(ado, query), 244,
         "\t#500 System Error: EOLAPCubeRead: Unexpected end-of-file reading microcube storage"},
        {"no query", kProbe, rule_file(ado, ""), 44,
         "\t#300 Application Error: TFException: Tag \"Query\" required"},
        {"no source code", kProbe, rule_file(ado, "<Query><SQL>SELECT 1</SQL></Query>"), 44,
         "\t#300 Application Error: TFException: Tag \"DataSource\" required"},
        {"unknown code", kProbe,
         rule_file(ado, "<Query><DataSource>x</DataSource><SQL>SELECT 1</SQL></Query>"), 244,
         "\t#500 Application Error: TFException: Could not find DataSource specified"},
        {"no SQL", kProbe, rule_file(ado, "<Query><DataSource>m</DataSource></Query>"), 44,
         "\t#300 Application Error: TFException: Tag \"SQL\" required"},
        {"SQL for XML", kProbe,
         rule_file("<DataSource code=\"m\"><Type>xml</Type><Path>d.xml</Path></DataSource>", query), 44,
         "\t#300 Application Error: TFException: Tag \"SQL\" can't be applied for data source type \"XML\""},
    };
    for (const SetUpCase& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir.path() + "/jobs/rules.xml", c.rules);
        // Runs append to the log, so without this the second line would still be the first case's
        // failure.
        std::remove((dir.path() + "/Tessaform.log").c_str());
        const RunResult r = run_program(c.exe, {"jobs/rules.xml"}, dir.path());
        EXPECT_EQ(r.exit, c.exit);
        const std::vector<std::string> log = log_messages(read_file(dir.path() + "/Tessaform.log"));
        // Stops the test before the indexing below could reach past the end of a short log.
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(log.front(), kStart);
        EXPECT_EQ(log[1], c.line);
        EXPECT_EQ(log.back(), kStop);
    }
}

// The parameter's value from the rule file or the command line reaches the
// detail query of both kinds of source without SQL, as data.
TEST(Program, ProbeRunsLocalSourcesWithParameters) {
    vcl_test::TempDir dir;
    write_file(dir.path() + "/t.cube", "");
    fs::create_directory(dir.path() + "/data");
    // Four rows: North twice, South once, and one region whose text looks like the end of an SQL
    // condition. The CSV field is quoted so that it is read as a single value.
    write_file(dir.path() + "/data/sales.csv",
               "REGION,AMOUNT\nNorth,1.5\nSouth,2\nNorth,4\n\"x') OR ('1'='1\",8\n");
    // The same four rows as the CSV file, so that both kinds of source must give the same counts.
    write_file(dir.path() + "/sales.xml",
               "<QuorvelDataset><Table><Field name=\"REGION\" length=\"20\"/>"
               "<Field name=\"AMOUNT\" type=\"Float\"/></Table><Data>"
               "<row><REGION>North</REGION><AMOUNT>1.5</AMOUNT></row><row><REGION>South</REGION><AMOUNT>2</"
               "AMOUNT></row>"
               "<row><REGION>North</REGION><AMOUNT>4</AMOUNT></row>"
               "<row><REGION>x') OR ('1'='1</REGION><AMOUNT>8</AMOUNT></row></Data></QuorvelDataset>");
    // The default value is written as a quoted SQL text; the filter must compare with South,
    // without the quotes.
    const std::string params = "<Parameters><Parameter code=\"r\"><Field>REGION</Field><Operator>=</Operator>"
                               "<Value>'South'</Value></Parameter></Parameters>";
    // The type is given once with blanks and mixed case and once in capitals, since neither may
    // matter. The XML source has no SQL tag, which is refused for that type.
    const std::string sources[] = {
        rule_file("<DataSource code=\"loc\"><Type> LocalTable\n</Type><Path>data</Path></DataSource>",
                  "<Query><DataSource>loc</DataSource><SQL>SELECT REGION, AMOUNT FROM sales</SQL></Query>",
                  params),
        rule_file("<DataSource code=\"loc\"><Type>XML</Type><Path>sales.xml</Path></DataSource>",
                  "<Query><DataSource>loc</DataSource></Query>", params),
    };
    // Expected counts: South matches one row and North two. The last value must match only the row
    // holding that very text; if it were pasted into the condition as SQL, its OR part could let
    // all four rows through.
    struct {
        std::vector<std::string> args;
        int rows;
    } runs[] = {
        {{"rules.xml"}, 1},                         // the rule file's value
        {{"-R", "North", "rules.xml"}, 2},          // the command line's, any case
        {{"-r", "'North'", "rules.xml"}, 2},        // a quoted SQL text stands for its content
        {{"-r", "x') OR ('1'='1", "rules.xml"}, 1}, // a value, not SQL
    };
    for (const std::string& rules : sources) {
        write_file(dir.path() + "/rules.xml", rules);
        for (const auto& run : runs) {
            SCOPED_TRACE(rules.substr(rules.find("<Type>"), 30) + run.args.front() + " " + run.args.back());
            std::remove((dir.path() + "/Tessaform.log").c_str());
            const RunResult r = run_program(kProbe, run.args, dir.path());
            EXPECT_EQ(r.exit, 0) << r.out << r.err;
            // The whole log is compared, so any extra warning fails the test too. The row count
            // comes from the probe's walk through the opened detail dataset, after the parameter
            // was applied.
            const std::vector<std::string> expected{kStart, "\tLoading cube from file \"rules.xml\"...",
                                                    "\t\tprobe: " + std::to_string(run.rows) + " rows",
                                                    kStop};
            EXPECT_EQ(log_messages(read_file(dir.path() + "/Tessaform.log")), expected);
        }
    }
}

// Log-on refusals give 100 and every other database error 500, for each
// kind of SQL source; the password never shows.
TEST(Program, PostgreSqlLogonFailureAndSqlError) {
    const vcl_test::PgServer pg = vcl_test::pg_server();
    // A missing server fails the test instead of skipping it, so the cases cannot drop out
    // unnoticed.
    if (!pg.ok) FAIL() << vcl_test::kNoPgServer;
    vcl_test::TempDir dir;
    write_file(dir.path() + "/t.cube", "");
    // No password here: it is passed with -p, so wherever it shows up, the program put it there.
    const std::string connection = "Driver=PostgreSQL Unicode;Server=" + pg.host + ";Port=" + pg.port +
                                   ";Database=" + pg.database + ";Uid=" + pg.user;
    // The same connection text under three source types. The order must match `classes` below, as
    // both are indexed by `kind`.
    const std::string sources[] = {
        "<DataSource code=\"pg\"><Type>ado</Type><ConnectionString>" + connection +
            "</ConnectionString></DataSource>",
        "<DataSource code=\"pg\"><Type>bde</Type><DatabaseName>" + connection +
            "</DatabaseName></DataSource>",
        "<DataSource code=\"pg\"><Type>doa</Type><DatabaseName>" + connection +
            "</DatabaseName></DataSource>",
    };
    const char* classes[] = {"EOleException", "EDBEngineError", "EOracleError"};
    // Shares its beginning with the real password; substr simply takes less when that is shorter
    // than eight characters.
    const std::string wrong = "Wrong-" + pg.password.substr(0, 8) + "-pass";
    for (int kind = 0; kind < 3; ++kind) {
        for (bool logon : {true, false}) {
            SCOPED_TRACE(std::string(classes[kind]) + (logon ? " log-on" : " SQL"));
            // The misspelt keyword makes the server reject the statement after a successful
            // log-on, which separates the two error codes.
            const std::string sql = logon ? "SELECT 1" : "SELEC 1 FROM nowhere";
            write_file(
                dir.path() + "/rules.xml",
                rule_file(sources[kind], "<Query><DataSource>pg</DataSource><SQL>" + sql + "</SQL></Query>"));
            std::remove((dir.path() + "/Tessaform.log").c_str());
            const std::string password = logon ? wrong : pg.password;
            const RunResult r = run_program(kProbe, {"-p", password, "rules.xml"}, dir.path());
            const std::string log = read_file(dir.path() + "/Tessaform.log");
            // 100 fits into the exit status unchanged, while 500 is cut to 244.
            EXPECT_EQ(r.exit, logon ? 100 : 244) << log;
            const std::string head =
                std::string("\t#") + (logon ? "100" : "500") + " System Error:\" " + classes[kind] + ", '";
            EXPECT_NE(log.find(head), std::string::npos) << log;
            // The SQL text stands on a further line of the same entry, without a stamp, so the raw
            // log is searched instead of log_messages.
            EXPECT_NE(log.find("\nSQL Text: "), std::string::npos) << log;
            // Checks the password this run was given: the wrong one for log-on, the real one for
            // SQL. It must not be empty, since find would then report a match at 0.
            for (const std::string* text : {&r.out, &r.err, &log})
                EXPECT_EQ(text->find(password), std::string::npos) << *text;
        }
    }
}

} // namespace
