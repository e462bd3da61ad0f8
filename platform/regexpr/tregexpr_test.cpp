/*
 * Checks TRegExpr through its public calls: a case sets the expression and perhaps the case
 * modifier, runs Exec, ExecPos or ExecNext, and then reads the groups by number. The helper
 * `groups` turns positions and lengths into one string, so that a table row can state a whole
 * result. The later tests keep one object through several searches, which shows what a failed
 * search or a failed compile leaves behind for the next call.
 */
#include "platform/regexpr/tregexpr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vcl;

namespace {

// Position and length of each group, "-" for a group that took no part.
std::string groups(const TRegExpr& re, int count) {
    std::string s;
    // `count` is the highest group number, not how many there are, so the loop includes it; group
    // 0 comes first.
    for (int i = 0; i <= count; ++i) {
        if (i) s += ' ';
        s += re.MatchPos(i) < 0 ? "-" : std::to_string(re.MatchPos(i)) + ":" + std::to_string(re.MatchLen(i));
    }
    return s;
}

} // namespace

TEST(TRegExpr, GroupsAndTheCaseModifier) {
    struct Case {
        const char* expression;
        bool i;
        const char* input;
        int groups;
        const char* expected; // nullptr: no match
    };
    // In the first row "Provider=X;" takes bytes 1 to 11, so the match starts at 12. The blank
    // after '=' is byte 22, where group 1 starts, and " old" is 4 bytes long.
    const Case cases[] = {
        // A key in a connection string and its value (blanks after '=' belong to the value).
        {"password\\s*[=]([^;]+)", true, "Provider=X;PASSWORD = old;User=u", 1, "12:14 22:4"},
        {"password\\s*[=]([^;]+)", false, "Provider=X;PASSWORD = old;User=u", 1, nullptr},
        {"password\\s*[=]([^;]+)", true, "Provider=X;Password=;User=u", 1, nullptr},
        // A macro call with its argument list.
        {"{date}\\s*[(]([^)]+)[)]", true, "x > {DATE}\n (a,b,'c') y", 1, "5:17 14:7"},
        {"(a)|(b)", false, "xb", 2, "2:1 - 2:1"},
        {"x(y)?", false, "ax", 1, "2:1 -"},
        {"^abc$", false, "ABC", 0, nullptr},
        {"\\bstra\303\237e\\b", true, "STRASSE Stra\303\237e", 0, "9:7"},
        {"\xC3\xA4rger", true, "viel \xC3\x84RGER", 0, "6:6"}, // letters beyond ASCII fold too
        {"a.c", false, "a\303\251c", 0, "1:4"},                // '.' is one character of UTF-8
        {"b", false, "\377b", 0, "2:1"},                       // a byte that is no character does not fail
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        TRegExpr re;
        re.SetExpression(c.expression);
        re.SetModifierI(c.i);
        const bool found = re.Exec(c.input);
        ASSERT_EQ(found, c.expected != nullptr) << c.input;
        if (!found) {
            EXPECT_EQ(re.SubExprMatchCount(), -1);
            EXPECT_EQ(re.MatchPos(0), -1);
            continue;
        }
        EXPECT_EQ(groups(re, c.groups), c.expected);
    }
}

TEST(TRegExpr, ConditionListWithExecNext) {
    TRegExpr re;
    // Groups 3 and 4 hold the left operand, quoted or bare, 7 and 8 the right one; 5 is the
    // operator and 9 the connective.
    re.SetExpression("\\(?\\s*(not|)\\s*('([^']*)'|([^\\s^\\(^\\)]+))\\s*(<>|!=|<=|>=|=|<|>)\\s*('([^']*)'|(["
                     "^\\s^\\(^\\)]+))\\s*\\)?"
                     "\\s*(and|or|)\\s*\\)?");
    re.SetModifierI(true);
    std::vector<std::string> seen;
    for (bool ok = re.Exec("NOT Name = 'Bob Smith' AND (Age >= 30) or x <> y"); ok; ok = re.ExecNext())
        seen.push_back(re.Match(1) + "|" + re.Match(3) + "|" + re.Match(4) + "|" + re.Match(5) + "|" +
                       re.Match(7) + "|" + re.Match(8) + "|" + re.Match(9));
    const std::vector<std::string> expected = {
        "NOT||Name|=|Bob Smith||AND",
        "||Age|>=||30|or",
        "||x|<>||y|",
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(re.SubExprMatchCount(), -1);
    EXPECT_FALSE(re.ExecNext());
}

TEST(TRegExpr, EmptyMatchesMoveOnByOneCharacter) {
    TRegExpr re;
    re.SetExpression("a*");
    std::vector<std::string> seen;
    for (bool ok = re.Exec("b\303\251aab"); ok; ok = re.ExecNext())
        seen.push_back(std::to_string(re.MatchPos(0)) + ":" + std::to_string(re.MatchLen(0)));
    // The é fills bytes 2 and 3, so after the empty match at 2 the search goes on at 4, not inside
    // the character.
    EXPECT_EQ(seen, (std::vector<std::string>{"1:0", "2:0", "4:2", "6:0", "7:0"}));

    re.SetInputString("xaa");
    EXPECT_TRUE(re.ExecPos(3));
    EXPECT_EQ(re.MatchPos(0), 3);
    EXPECT_EQ(re.MatchLen(0), 1);
    EXPECT_EQ(re.SubExprMatchCount(), 0);
    // The text has 3 bytes, so 4 is the last valid start.
    EXPECT_FALSE(re.ExecPos(5));
    EXPECT_FALSE(re.ExecPos(0));
    EXPECT_EQ(re.MatchPos(7), -1);
    EXPECT_EQ(re.Match(-1), "");
}

TEST(TRegExpr, InvalidExpressions) {
    TRegExpr re;
    re.SetExpression("ab(c");
    try {
        re.Exec("abc");
        FAIL() << "no exception";
    } catch (ERegExpr& e) {
        // The missing parenthesis is noticed after all 4 characters, hence position 5.
        EXPECT_EQ(e.CompilerErrorPos, 5);
        EXPECT_NE(e.Message().find("ab(c"), std::string::npos);
        EXPECT_EQ(e.ClassName(), "ERegExpr");
    }
    // A new expression replaces the broken one.
    re.SetExpression("b");
    EXPECT_TRUE(re.Exec("abc"));
    EXPECT_EQ(re.MatchPos(0), 2);
}
