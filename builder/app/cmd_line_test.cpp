/*
 * Feeds made-up command lines to the two parser classes and checks what they read from them. A
 * set_args call replaces the process-wide command line, and a parser built afterwards takes its
 * arguments from there, so the order of the two matters. The first test runs a table of whole
 * command lines, and the second asks a parser for single letters.
 */
#include "builder/app/cmd_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os/params.h"

namespace {

void set_args(std::vector<vcl::AnsiString> args) {
    // Argument 0 is the program's own name, so the first real argument must land at index 1.
    args.insert(args.begin(), "tessaform");
    vcl::SetCommandLine(std::move(args));
}

struct ParamsCase {
    std::vector<vcl::AnsiString> args;
    bool complete;
    std::string rule, log, user, password;
};

TEST(CmdLineParams, ProgramOptionsAndRuleFile) {
    // The last argument serves as the rule file even when an option has also taken it as its
    // value: "-l run.log" gives "run.log" for both.
    const ParamsCase cases[] = {
        {{"rules.xml"}, true, "rules.xml", "", "", ""},
        {{"-l", "run.log", "-u", "Admin", "-p", "Se Cret", "rules.xml"},
         true,
         "rules.xml",
         "run.log",
         "Admin",
         "Se Cret"},
        {{"-L", "run.log", "rules.xml"}, true, "rules.xml", "run.log", "", ""},
        {{"l", "run.log", "rules.xml"}, true, "rules.xml", "run.log", "", ""}, // the '-' is optional
        {{"rules.xml", "-l"}, false, "", "", "", ""},
        {{}, false, "", "", "", ""},
        {{"-l", "run.log"}, true, "run.log", "run.log", "", ""},
        {{"-x", "rules.xml"}, true, "rules.xml", "", "", ""},
        {{"-lx", "rules.xml"}, true, "rules.xml", "", "", ""},
        {{"-l", "-u", "rules.xml"}, true, "rules.xml", "-u", "", ""},
        {{"--l", "run.log", "rules.xml"}, true, "rules.xml", "", "", ""}, // one '-' only is stripped
        // A letter of a rule-file parameter takes the next argument with it,
        // whatever that looks like.
        {{"-l", "run.log", "-R", "L", "r.xml"}, true, "r.xml", "run.log", "", ""},
        {{"-R", "p", "r.xml"}, true, "r.xml", "", "", ""},
        {{"-R", "-p", "-p", "pw", "r.xml"}, true, "r.xml", "", "", "pw"},
    };
    for (const ParamsCase& c : cases) {
        set_args(c.args);
        const TCmdLineParams p;
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        EXPECT_EQ(p.Complete, c.complete);
        EXPECT_EQ(p.RuleFile, c.rule);
        EXPECT_EQ(p.LogFileName, c.log);
        EXPECT_EQ(p.UserName, c.user);
        EXPECT_EQ(p.Password, c.password);
    }
}

TEST(CmdLineParser, LettersSwitchesAndValues) {
    set_args({"-v", "-D", "2004", "-m", "x", "q"});
    const TCmdLineParser p("VD:M:");
    EXPECT_TRUE(p.Complete);
    // Indexes count letters and not the colons, so in "VD:M:" V is 0, D is 1 and M is 2.
    EXPECT_EQ(p.IndexOf("V"), 0);
    EXPECT_EQ(p.IndexOf("M"), 2);
    EXPECT_EQ(p.IndexOf("Q"), -1);
    EXPECT_EQ(p.IndexOf(":"), -1);
    EXPECT_EQ(p.IndexOf("VD"), -1);
    EXPECT_TRUE(p.IsSwitch("V"));
    EXPECT_FALSE(p.IsSwitch("D"));
    EXPECT_TRUE(p.TakesValue("M"));
    EXPECT_FALSE(p.TakesValue("V"));
    EXPECT_EQ(p.GetOption("v"), "switched");
    EXPECT_EQ(p.GetOption("d"), "2004");
    EXPECT_EQ(p.GetOption("M"), "x");
    EXPECT_EQ(p.GetOption("Q"), "");

    // The program's own options keep their values from a parameter's parser.
    set_args({"-l", "R", "-u", "-r", "-R", "l", "r.xml"});
    // -l takes "R" and -u takes "-r" as values, so only the later -R counts as the option and
    // yields "l".
    const TCmdLineParser params("R:");
    EXPECT_TRUE(params.Complete);
    EXPECT_EQ(params.GetOption("R"), "l");
}

} // namespace
