/*
 * Checks the regular-expression engine and the wildcard translator on top of it, with tables of
 * worked cases and by comparison with std::regex and fnmatch. Patterns are compiled into a PRegexp
 * handle; its raw pattern goes to regexec, which answers 1 or 0, or the handle's match is called,
 * which answers with a pointer into the caller's range array. Small helpers turn thrown errors
 * into plain values, so that tables can hold successes and failures side by side. The random
 * comparisons use fixed seeds, so a failing pattern comes back on the next run with the same
 * library. Long subjects then probe the step budget from both sides.
 */
#include "common/regex/pregexp.h"

#include <gtest/gtest.h>

#include <fnmatch.h>

#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using vorn::regexp_error;

// A compile error as plain values. The code stays -1 when nothing was thrown, which no entry in
// the engine's table of codes uses.
struct Error {
    int code = -1;
    std::string message;
    size_t position = 0;
    std::string pattern;
};

// Compiles the pattern, drops the handle and copies the exception's parts out, in the order of
// Error's fields. Only regexp_error is caught, so another exception type still fails the calling
// test.
Error compile_error(const char* pattern) {
    try {
        vorn::reg_pattern::compile(pattern);
    } catch (const regexp_error& e) {
        return {e.code(), e.what(), e.position(), e.pattern()};
    }
    return {};
}

// Each group takes three characters. In groups(32) the last '(' stands at offset 93, so the
// refusal is expected at 94, just after it.
std::string groups(int n) {
    std::string p;
    for (int i = 0; i < n; ++i) p += "(a)";
    return p;
}

// The position is where parsing stood, which need not be where the faulty construct began. In
// "a**" it is the second star, offset 2; in "(a*)*" the outer star, offset 4; in "[z-a]" the
// range's end character, offset 3; for an unclosed group or set it is the end of the pattern.
TEST(Regexp, CompileErrorTable) {
    struct Case {
        std::string pattern;
        int code;
        const char* message;
        size_t position;
    } cases[] = {
        {"a**", 8, "nested *?+", 2},
        {"a+?", 8, "nested *?+", 2},
        {"*a", 8, "?+* follows nothing", 0},
        {"a|+", 8, "?+* follows nothing", 2},
        {"(a*)*", 8, "*+ operand could be empty", 4},
        {"()+", 8, "*+ operand could be empty", 2},
        {"^*", 8, "*+ operand could be empty", 1},
        {"(a", 5, "unmatched ()", 2},
        {"a)", 5, "unmatched ()", 1},
        {"((a)", 5, "unmatched ()", 4},
        {"[a", 6, "unmatched []", 2},
        {"[]", 6, "unmatched []", 2},
        {"[z-a]", 7, "invalid [] range", 3},
        {"ab\\", 9, "trailing \\", 3},
        {groups(32), 4, "too many ()", 94},
        {std::string(40000, 'a'), 2, "regexp too big", 40000},
    };
    for (const auto& c : cases) {
        Error e = compile_error(c.pattern.c_str());
        EXPECT_EQ(e.code, c.code) << c.pattern;
        EXPECT_EQ(e.message, c.message) << c.pattern;
        EXPECT_EQ(e.position, c.position) << c.pattern;
        EXPECT_EQ(e.pattern, c.pattern);
    }
    // With no pattern there is nothing to copy or to measure an offset from, hence the empty
    // string and npos.
    Error null = compile_error(nullptr);
    EXPECT_EQ(null.code, 1);
    EXPECT_EQ(null.message, "NULL argument");
    EXPECT_EQ(null.pattern, "");
    EXPECT_EQ(null.position, regexp_error::npos);

    // Ranges one below their start add nothing; 31 groups are allowed.
    for (const std::string& ok :
         {std::string("[b-a]"), groups(31), std::string("(|a)?"), std::string("[]-]")})
        EXPECT_EQ(compile_error(ok.c_str()).code, -1) << ok;
    // regexp_error derives from std::invalid_argument, so callers that know only the standard type
    // can still catch a refused pattern.
    EXPECT_THROW(vorn::reg_pattern::compile("a?*"), std::invalid_argument);
}

// Calls the throwing callback directly with a null message and a null pattern. The position "x" is
// not null, but without a pattern start it cannot become an offset, so npos is expected.
TEST(Regexp, LibraryCallbackWithoutPatternOrMessage) {
    try {
        vorn::reg_throw_error(1000, nullptr, nullptr, "x");
        FAIL();
    } catch (const regexp_error& e) {
        EXPECT_STREQ(e.what(), "<unknown> ");
        EXPECT_EQ(e.code(), 1000);
        EXPECT_EQ(e.pattern(), "");
        EXPECT_EQ(e.position(), regexp_error::npos);
    }
}

// Whole-match range of pattern on subject, or (-1, -1) without a match.
reg_range first_match(const char* pattern, const char* subject) {
    // regexec takes a bare pointer from the handle, so the handle is kept in a local that outlives
    // the call.
    PRegexp re = vorn::reg_pattern::compile(pattern);
    reg_range r[1];
    if (!regexec(re.pattern(), subject, 1, r)) return {-1, -1};
    return r[0];
}

// The leftmost match wins, and from there repetitions take as much as they can and give back only
// when the rest fails. For "a.*b" on "a1b2b3", ".*" runs to the end at 6, then gives back until
// 'b' fits at 4, so the match is 0 to 5. "x*$" on "abc" takes nothing at 0, fails on '$' there,
// and succeeds only at 3.
TEST(Regexp, MatchTable) {
    struct Case {
        const char *pattern, *subject;
        int start, end;
    } cases[] = {
        {"abc", "xxabcxx", 2, 5},
        {"^abc", "xxabc", -1, -1},
        {"^abc", "abcabc", 0, 3},
        {"c$", "abcabc", 5, 6},
        {"^$", "", 0, 0},
        {"^$", "a", -1, -1},
        {"", "abc", 0, 0},
        {"a*", "bbb", 0, 0},
        {"x*$", "abc", 3, 3},
        {"ab*c", "xac abbbc", 1, 3},
        {"ab+c", "xac abbbc", 4, 9},
        {"colou?r", "my color", 3, 8},
        {"a.c", "a\nc", 0, 3},
        {"[a-c]+", "xxbcaz", 2, 5},
        {"[^a-c]+", "abcxyzab", 3, 6},
        {"[]x]+", "a]x]b", 1, 4},
        {"[a-]+", "b-a-c", 1, 4},
        {"a|bc|d", "xxbcd", 2, 4},
        {"(ab)+", "xababa", 1, 5},
        {"(a|b)*c", "abbac", 0, 5},
        {"a(b|c)*d", "acbcbde", 0, 6},
        {"a.*b", "a1b2b3", 0, 5},
        {"\\.\\*", "a.*b", 1, 3},
        {"a^b", "ab", -1, -1},
        {"a$b", "ab", -1, -1},
        {"x+y", "xxxxz xy", 6, 8},
        {"(a*b)*c", "abaabc", 0, 6},
        {"\xE9+", "a\xE9\xE9", 1, 3},
        {"[\xE0-\xEF]", "az\xE5", 2, 3},
    };
    // A table entry of -1, -1 means no match, which is what first_match returns in that case.
    for (const auto& c : cases) {
        reg_range r = first_match(c.pattern, c.subject);
        EXPECT_EQ(r.start, c.start) << c.pattern << " on " << c.subject;
        EXPECT_EQ(r.end, c.end) << c.pattern << " on " << c.subject;
    }
}

TEST(Regexp, GroupRangesAndTheMatchEnd) {
    PRegexp re = vorn::reg_pattern::compile("b(c)?d");
    // Larger than kRegMaxRanges, so the call with n = 40 also checks that entries 32 to 39 are
    // filled with -1.
    reg_range r[40];
    // The result points past the reported ranges: r + 1 here although two were asked for, because
    // the optional group took no part. Its entry is still written, as -1, -1.
    EXPECT_EQ(re.match("abd", r, 2), r + 1);
    EXPECT_EQ(r[0].start, 1);
    EXPECT_EQ(r[0].end, 3);
    EXPECT_EQ(r[1].start, -1);
    EXPECT_EQ(r[1].end, -1);
    EXPECT_EQ(re.match("abcd", r, 40), r + 2);
    EXPECT_EQ(r[1].start, 2);
    EXPECT_EQ(r[1].end, 3);
    for (int i = 2; i < 40; ++i) EXPECT_EQ(r[i].start, -1);
    // Without a match the result is the array's own start, so callers test for a match with "!=
    // r".
    EXPECT_EQ(re.match("xyz", r, 2), r);
    // This subject does match, yet with n = 0 the result is r, the same as for no match. To ask
    // only whether a text matches, use regexec with no ranges, as done below.
    EXPECT_EQ(re.match("abd", r, 0), r);
    EXPECT_EQ(re.match("abd", nullptr, 2), nullptr);
    EXPECT_EQ(regexec(re.pattern(), "abd", 0, nullptr), 1);

    // The latest pass through a repeated group is the one recorded.
    PRegexp loop = vorn::reg_pattern::compile("((a)|(b))*c");
    // In "xbac" the first pass takes 'b' at 1 and the second 'a' at 2. Group 1 holds the second
    // pass, 2 to 3, while group 3 keeps 1 to 2 from the first: a later pass does not clear groups
    // it leaves untouched.
    EXPECT_EQ(loop.match("xbac", r, 4), r + 4);
    EXPECT_EQ(r[0].start, 1);
    EXPECT_EQ(r[1].start, 2);
    EXPECT_EQ(r[1].end, 3);
    EXPECT_EQ(r[2].start, 2);
    EXPECT_EQ(r[3].start, 1);
    EXPECT_EQ(r[3].end, 2);

    // Thirty-one groups all report.
    PRegexp many = vorn::reg_pattern::compile(groups(31).c_str());
    std::string subject(31, 'a');
    // 32 entries are range 0 plus 31 groups. Group 31 takes the last of the 31 letters, at offset
    // 30.
    EXPECT_EQ(many.match(subject.c_str(), r, 32), r + 32);
    EXPECT_EQ(r[31].start, 30);
}

// Shared handles point at the same compiled pattern, which must survive until the last of them is
// gone. One share is destroyed and the original is overwritten before the remaining handle is
// used.
TEST(Regexp, HandlesShareOnePattern) {
    PRegexp a = vorn::reg_pattern::compile("^x+$");
    PRegexp b = a.share();
    EXPECT_EQ(a.pattern(), b.pattern());
    { PRegexp c = b.share(); }
    a = PRegexp();
    EXPECT_FALSE(a);
    EXPECT_EQ(a.pattern(), nullptr);
    // Sharing an empty handle gives another empty handle.
    EXPECT_FALSE(a.share());
    reg_range r[1];
    EXPECT_EQ(b.match("xxx", r, 1), r + 1);
    EXPECT_EQ(b.match("xxy", r, 1), r);
}

// Each thread uses subjects of a different shape, so state leaking between threads would show up
// as wrong offsets. For t = 1 the subject is "xxaabbb": group 1 starts at 2, group 2 at 4, and the
// match ends at 7.
TEST(Regexp, MatchingOnManyThreadsKeepsStateApart) {
    PRegexp re = vorn::reg_pattern::compile("(a+)(b+)");
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            PRegexp mine = re.share();
            std::string subject = std::string(t + 1, 'x') + std::string(t + 1, 'a') + std::string(t + 2, 'b');
            for (int i = 0; i < 2000; ++i) {
                reg_range r[3];
                mine.match(subject.c_str(), r, 3);
                // Each thread writes only its own int element, so no lock is needed; the main
                // thread reads the counters after joining them all.
                if (r[1].start != t + 1 || r[2].start != 2 * t + 2 || r[2].end != 3 * t + 4) ++wrong[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

// The result is anchored at both ends, and characters special to the engine are quoted, except
// '(', ')' and '|', which pass through and keep their regex meaning. A '?' next to a star is
// absorbed into one ".*", a set of one character becomes quoted literal text, and an unclosed '['
// is quoted too. The flag decides whether a leading '!' in a set turns into '^'.
TEST(Wildcard, TranslationTable) {
    struct Case {
        const char* wildcard;
        bool negation;
        const char* want;
    } cases[] = {
        {"*.txt", true, "^.*\\.txt$"},
        {"a*?b", true, "^a.*b$"},
        {"a**?*b", true, "^a.*b$"},
        {"?x?", true, "^.x.$"},
        {"[x]", true, "^\\[x\\]$"},
        {"[!ab]c", true, "^[^ab]c$"},
        {"[!ab]c", false, "^[!ab]c$"},
        {"[^ab]c", false, "^[^ab]c$"},
        {"[^ab]c", true, "^[^ab]c$"}, // only the set's own negation character is read
        {"[a\\b]", true, "^[a\\\\b]$"},
        {"[ab", true, "^\\[ab$"},
        {"file(1)", true, "^file(1)$"},
        {"a|b", true, "^a|b$"},
        {"$+.\\]^", true, "^\\$\\+\\.\\\\\\]\\^$"},
        {"", true, "^$"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PWildcardMatch::translate(c.wildcard, c.negation), c.want) << c.wildcard;
}

// These results follow from the translation: "file(1)" becomes a group, so it matches "file1" and
// not its own spelling, and "[x]" matches the three characters "[x]" rather than "x".
TEST(Wildcard, MatchesWholeTexts) {
    struct Case {
        const char* wildcard;
        const char* subject;
        bool want;
    } cases[] = {
        {"*.txt", "notes.txt", true},
        {"*.txt", "notes.txt.bak", false},
        {"*.txt", "notes_txt", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"[!ab]c", "cc", true},
        {"[!ab]c", "ac", false},
        {"[x]", "[x]", true},
        {"[x]", "x", false},
        {"file(1)", "file1", true},
        {"file(1)", "file(1)", false},
        {"*", "", true},
        {"data[0-9]*", "data7.csv", true},
        {"data[0-9]*", "datax", false},
    };
    for (const auto& c : cases) {
        PWildcardMatch w(c.wildcard, true);
        reg_range r[1];
        EXPECT_EQ(w.match(c.subject, r, 1) != r, c.want) << c.wildcard << " on " << c.subject;
    }
    try {
        PWildcardMatch bad("a(b", true);
        FAIL();
    } catch (const regexp_error& e) {
        EXPECT_EQ(e.code(), 5);
        // The error carries the translated expression, not the wildcard the caller passed, so its
        // position also counts from the added '^'.
        EXPECT_EQ(e.pattern(), "^a(b$");
    }
}

// Random patterns of the subset that both this engine and ECMAScript read the
// same way: literals, '.', sets, groups, alternatives and the three
// repetitions. Group ranges are compared only when no group sits inside a
// '*' or '+', where ECMAScript forgets captures of earlier passes.
class PatternMaker {
public:
    explicit PatternMaker(uint32_t seed) : rng_(seed) {}

    std::string make(bool* groups_comparable) {
        // piece clears this flag while the pattern is being built, so it is reset first and handed
        // out only after alternatives has returned.
        comparable_ = true;
        std::string p = alternatives(0);
        *groups_comparable = comparable_;
        return p;
    }

    // Gives 0 to 8 letters. It draws from the same generator as make, so adding or dropping a call
    // shifts every later pattern and subject.
    std::string subject() {
        std::string s;
        int n = pick(9);
        for (int i = 0; i < n; ++i) s += "abc"[pick(3)];
        return s;
    }

private:
    // Uniform over 0 to n - 1; n must be at least 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    // Adds a further branch with chance one in four after each branch.
    std::string alternatives(int depth) {
        std::string p = branch(depth);
        while (pick(4) == 0) p += "|" + branch(depth);
        return p;
    }

    // Joins 0 to 3 pieces. Zero is wanted: it produces empty alternatives and empty groups.
    std::string branch(int depth) {
        std::string p;
        int n = pick(4);
        for (int i = 0; i < n; ++i) p += piece(depth);
        return p;
    }

    // Half of the draws add no repetition. '*' or '+' on a group makes the group ranges
    // incomparable for the whole pattern, while '?' does not, since it makes no second pass.
    std::string piece(int depth) {
        bool has_group = false;
        std::string a = atom(depth, &has_group);
        if (a == "^" || a == "$") return a; // ECMAScript repeats no assertion
        switch (pick(6)) {
        case 0:
            if (has_group) comparable_ = false;
            return a + "*";
        case 1:
            if (has_group) comparable_ = false;
            return a + "+";
        case 2:
            return a + "?";
        default:
            return a;
        }
    }

    // Of 20 draws, ten give a letter, two a dot, three a set, one an assertion and four a group.
    // From depth 3 on the group draw yields "c" instead, which bounds the recursion to three
    // nested groups.
    std::string atom(int depth, bool* has_group) {
        int k = pick(20);
        if (k < 10) return std::string(1, "abc"[pick(3)]);
        if (k < 12) return ".";
        if (k == 12) return "[ab]";
        if (k == 13) return "[^a]";
        if (k == 14) return "[a-b]";
        if (k == 15) return pick(2) ? "^" : "$";
        if (depth >= 3) return "c";
        *has_group = true;
        return "(" + alternatives(depth + 1) + ")";
    }

    std::mt19937 rng_;
    bool comparable_ = true;
};

// For each pattern that both engines accept, eight subjects are tried: first whether a match
// exists, then its range, then the groups where they are comparable.
TEST(Regexp, AgreesWithEcmaScriptOnRandomPatterns) {
    PatternMaker maker(20240601);
    int compared = 0;
    for (int i = 0; i < 1500; ++i) {
        bool groups_comparable;
        std::string pattern = maker.make(&groups_comparable);
        PRegexp ours;
        try {
            ours = vorn::reg_pattern::compile(pattern.c_str());
        } catch (const regexp_error& e) {
            // Repeating what may match nothing is refused here, not there.
            ASSERT_EQ(e.code(), 8) << pattern;
            continue;
        }
        std::regex theirs;
        try {
            theirs.assign(pattern, std::regex::ECMAScript);
        } catch (const std::regex_error& e) {
            FAIL() << pattern << ": " << e.what();
        }
        for (int j = 0; j < 8; ++j) {
            std::string subject = maker.subject();
            reg_range r[kRegMaxRanges];
            bool found = regexec(ours.pattern(), subject.c_str(), kRegMaxRanges, r) != 0;
            std::smatch m;
            bool want = std::regex_search(subject, m, theirs);
            ASSERT_EQ(found, want) << "/" << pattern << "/ on \"" << subject << "\"";
            ++compared;
            if (!found) continue;
            ASSERT_EQ(r[0].start, m.position(0)) << "/" << pattern << "/ on \"" << subject << "\"";
            ASSERT_EQ(r[0].end, m.position(0) + m.length(0))
                << "/" << pattern << "/ on \"" << subject << "\"";
            if (!groups_comparable) continue;
            // m.size() counts the whole match as entry 0, so groups run from 1; the second bound
            // keeps the index inside r.
            for (size_t g = 1; g < m.size() && g < kRegMaxRanges; ++g) {
                // An unmatched std::smatch group reports no meaningful position, so it is mapped
                // to the engine's -1 before comparing.
                int start = m[g].matched ? static_cast<int>(m.position(g)) : -1;
                ASSERT_EQ(r[g].start, start)
                    << "/" << pattern << "/ group " << g << " on \"" << subject << "\"";
                if (m[g].matched) {
                    ASSERT_EQ(r[g].end, start + m.length(g));
                }
            }
        }
    }
    // Guards against a run that passes because most patterns were refused. At most 1500 times 8,
    // or 12000, comparisons are possible.
    EXPECT_GT(compared, 5000);
}

std::string repeated(const std::string& unit, size_t times) {
    std::string s;
    s.reserve(unit.size() * times);
    for (size_t i = 0; i < times; ++i) s += unit;
    return s;
}

// The whole match and group 1 as PRegexp::match reports them, or the error
// that ended the match.
struct Outcome {
    reg_range whole{-1, -1};
    reg_range group{-1, -1};
    // 0 means no error was thrown; the ranges then tell a match from no match.
    int error = 0;
};

// The ranges start at -5, a value the engine does not write, unlike -1. After an error this proves
// that the caller's array was left alone.
Outcome outcome(const PRegexp& re, const std::string& subject) {
    Outcome o;
    reg_range r[2] = {{-5, -5}, {-5, -5}};
    try {
        if (re.match(subject.c_str(), r, 2) != r) {
            o.whole = r[0];
            o.group = r[1];
        }
    } catch (const regexp_error& e) {
        o.error = e.code();
        EXPECT_STREQ(e.what(), "match too complex");
        EXPECT_EQ(e.pattern(), "");
        EXPECT_EQ(e.position(), regexp_error::npos);
        EXPECT_EQ(r[0].start, -5) << "ranges written by a match that failed";
    }
    return o;
}

// Subjects with up to a million passes must be matched exactly, while patterns with many ways to
// split a short text must end in the budget error. For "((a|b)*)b" the star first takes all 26000
// characters, then returns one: group 1 ends at 25999 and 'b' at 26000.
TEST(Regexp, LongSubjectsMatchAndRunawayBacktrackingStops) {
    const std::string ab = repeated("ab", 13000);
    const std::string million = repeated("ab", 500000);
    // Holds no 'b', so the pattern with five stars can only fail after trying the ways to spread
    // the letters among them.
    const std::string name = "x" + std::string(200, 'a') + "x";
    struct Case {
        std::string pattern, subject;
        reg_range whole, group;
        int error;
    } cases[] = {
        {"(a|b)*c", ab + "c", {0, 26001}, {25999, 26000}, 0},
        {"(a|b)*c", million + "c", {0, 1000001}, {999999, 1000000}, 0},
        // Every pass is taken, then the last one is given back.
        {"((a|b)*)b", ab, {0, 26000}, {0, 25999}, 0},
        {"x(ab)+$", "x" + ab, {0, 26001}, {25999, 26001}, 0},
        {"^(a|b)*$", million, {0, 1000000}, {999999, 1000000}, 0},
        {"a.*b", "a" + std::string(1000000, 'x') + "b", {0, 1000002}, {-1, -1}, 0},
        {"(b*([a]*c?(ab?))+(c*ac)+)+b^b", repeated("acab", 12), {-1, -1}, {-1, -1}, kRegErrorTooComplex},
        {"(.+)*c", "c" + std::string(24, 'a'), {-1, -1}, {-1, -1}, kRegErrorTooComplex},
        // A wildcard holding a group is matched as any expression.
        {"^(.*a.*a.*a.*a.*b)$", name, {-1, -1}, {-1, -1}, kRegErrorTooComplex},
    };
    for (const auto& c : cases) {
        PRegexp re = vorn::reg_pattern::compile(c.pattern.c_str());
        Outcome o = outcome(re, c.subject);
        EXPECT_EQ(o.error, c.error) << c.pattern << " on " << c.subject.size() << " characters";
        EXPECT_EQ(o.whole.start, c.whole.start) << c.pattern;
        EXPECT_EQ(o.whole.end, c.whole.end) << c.pattern;
        EXPECT_EQ(o.group.start, c.group.start) << c.pattern;
        EXPECT_EQ(o.group.end, c.group.end) << c.pattern;
        // The budget belongs to one match: the next one starts afresh.
        if (c.error) {
            // Only the absence of an error is checked here; the short subject need not match.
            EXPECT_EQ(outcome(re, c.subject.substr(0, 3) + "c").error, 0) << c.pattern;
        }
    }
    // A caller may ask for a smaller budget.
    PRegexp loop = vorn::reg_pattern::compile("(a|b)*c");
    // The subject has 26001 characters and each one taken costs at least a step, so 2000 steps
    // cannot suffice while 200000 do.
    EXPECT_EQ(regexec(loop.pattern(), (ab + "c").c_str(), 0, nullptr, 200000), 1);
    EXPECT_THROW(regexec(loop.pattern(), (ab + "c").c_str(), 0, nullptr, 2000), regexp_error);
}

// The budget grows with the subject: a linear match runs to its end however
// many steps it takes, while backtracking still stops on a long subject.
TEST(Regexp, StepBudgetScalesWithSubjectAndProgram) {
    // Twelve million characters, more than kRegMaxSteps, so "a*" can finish only through the share
    // of the budget that grows with the subject.
    const std::string as(kRegMaxSteps + 2000000, 'a');
    const std::string abs = repeated("ab", 1500000) + "c";
    struct Case {
        const char* pattern;
        // A reference, so the multi-megabyte strings are not copied; they must outlive the table.
        const std::string& subject;
        int32_t end; // of the whole match; -1 for the budget's error
    } cases[] = {
        {"a*", as, int32_t(as.size())},
        {"^a+$", as, int32_t(as.size())},
        {"(a|b)*c", abs, int32_t(abs.size())},
    };
    for (const auto& c : cases) {
        PRegexp re = vorn::reg_pattern::compile(c.pattern);
        reg_range r[1] = {{-5, -5}};
        ASSERT_NE(re.match(c.subject.c_str(), r, 1), r) << c.pattern;
        EXPECT_EQ(r[0].end, c.end) << c.pattern;
    }
    // The closing 'b' keeps '$' from ever holding after the run of letters. The ways to split the
    // run into "a" and "aa" grow exponentially: 4 letters already have 5.
    const std::string runaway = std::string(3000, 'a') + "b";
    PRegexp re = vorn::reg_pattern::compile("(a|aa)+$");
    EXPECT_EQ(outcome(re, runaway).error, kRegErrorTooComplex);

    PRegexp small = vorn::reg_pattern::compile("a");
    // An empty subject still counts one position, its end, so the program's share is added once.
    EXPECT_EQ(reg_step_budget(small.pattern(), 0),
              kRegMaxSteps + kRegStepsPerByte * small.pattern()->program_size);
    // Adding one to this length would wrap to 0 and give the smallest budget; the sum has to
    // saturate instead.
    EXPECT_EQ(reg_step_budget(small.pattern(), SIZE_MAX), UINT64_MAX);
}

// Giving back a pass must restore the group ranges from before it. "(a(b))*ab" on "abab" takes two
// passes, fails at the end and drops the second, so the groups return to 0 to 2 and 1 to 2. In
// "(a|(b))+b" the fourth letter is given back: group 1 is the 'a' at 2, and group 2 keeps the 'b'
// at 1.
TEST(Regexp, BacktrackingForgetsGroupsOfAbandonedPasses) {
    struct Case {
        const char *pattern, *subject;
        reg_range g1, g2;
    } cases[] = {
        {"(a(b))*ab", "abab", {0, 2}, {1, 2}},
        {"(a|(b))+b", "abab", {2, 3}, {1, 2}},
        {"(a|ab)(c|bcd)", "abcd", {0, 1}, {1, 4}},
    };
    for (const auto& c : cases) {
        PRegexp re = vorn::reg_pattern::compile(c.pattern);
        reg_range r[3];
        ASSERT_EQ(re.match(c.subject, r, 3), r + 3) << c.pattern;
        EXPECT_EQ(r[1].start, c.g1.start) << c.pattern;
        EXPECT_EQ(r[1].end, c.g1.end) << c.pattern;
        EXPECT_EQ(r[2].start, c.g2.start) << c.pattern;
        EXPECT_EQ(r[2].end, c.g2.end) << c.pattern;
    }
}

// Whole-text patterns of texts, one-character tests and ".*" (the form
// wildcards take) against the same patterns read as any expression.
TEST(Regexp, WholeTextPatternsOfStarsAndCharacters) {
    struct Case {
        const char *pattern, *subject;
    } cases[] = {
        {"^a.*.*$", "a"},     {"^.*$", ""},        {"^.*a.*$", "bab"},     {"^.*a.*$", "bbb"},
        {"^[^a].*b$", "bab"}, {"^[^a].*b$", "ab"}, {"^x.*yz$", "xyzyz"},   {"^x.*yz$", "xyzy"},
        {"^..*.$", "ab"},     {"^..*.$", "a"},     {"^.*\\.txt$", ".txt"}, {"^$", "a"},
    };
    for (const auto& c : cases) {
        // The group keeps the expression out of the whole-text shortcut.
        std::string grouped = std::string("^(") + (c.pattern + 1);
        // Puts the ')' before the final '$', so "^a.*.*$" becomes "^(a.*.*)$". This relies on each
        // table pattern starting with '^' and ending with '$'.
        grouped.insert(grouped.size() - 1, ")");
        reg_range want[2], got[2];
        // The temporary handle lives until the end of this full expression, so its pattern stays
        // valid during the call.
        int expect = regexec(vorn::reg_pattern::compile(grouped.c_str()).pattern(), c.subject, 2, want);
        PRegexp re = vorn::reg_pattern::compile(c.pattern);
        ASSERT_EQ(regexec(re.pattern(), c.subject, 2, got), expect) << c.pattern << " on " << c.subject;
        if (!expect) continue;
        EXPECT_EQ(got[0].start, want[0].start) << c.pattern;
        EXPECT_EQ(got[0].end, want[0].end) << c.pattern;
        // The ungrouped pattern has no group 1, so its entry must be filled with -1; want[1] holds
        // the added group and is not compared.
        EXPECT_EQ(got[1].start, -1) << c.pattern;
    }
}

// The same kind of pattern that exhausts the budget when it contains a group must give a plain yes
// or no here, including on the 202 letters without a 'b'.
TEST(Wildcard, ManyStarsOnALongNameAnswer) {
    const std::string tail_b = std::string(201, 'a') + "b";
    const std::string no_b = std::string(202, 'a');
    PWildcardMatch w("*a*a*a*a*b", true);
    reg_range r[2];
    EXPECT_EQ(w.match(tail_b.c_str(), r, 2), r + 1);
    EXPECT_EQ(r[0].start, 0);
    EXPECT_EQ(r[0].end, 202);
    EXPECT_EQ(w.match(no_b.c_str(), r, 2), r);
    // Forty times "*a" needs at least forty letters: 202 are enough, 39 are one too few.
    PWildcardMatch stars(repeated("*a", 40).c_str(), true);
    EXPECT_EQ(stars.match(no_b.c_str(), r, 2), r + 1);
    EXPECT_EQ(stars.match(std::string(39, 'a').c_str(), r, 2), r);
}

// Wildcards of stars, marks, letters and sets against glibc's fnmatch, which
// reads them the same way.
TEST(Wildcard, AgreesWithFnmatchOnRandomWildcards) {
    std::mt19937 rng(77);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    // Letters and stars are listed twice to make them more frequent, so that enough random
    // subjects match.
    const char* parts[] = {"a", "b", "a", "b", "*", "*", "?", "[ab]", "[!ab]", "[a-b]", ".", "]"};
    int matched = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string wildcard;
        for (int n = pick(8); n > 0; --n) {
            // A mark right after a star is taken into the star here, not there.
            std::string part = parts[pick(12)];
            // Here "*?" becomes ".*", which also accepts an empty text, whereas fnmatch demands
            // one character for the mark. Replacing the mark with a letter avoids that known
            // difference.
            if (part == "?" && !wildcard.empty() && wildcard.back() == '*') part = "a";
            wildcard += part;
        }
        PWildcardMatch w(wildcard.c_str(), true);
        for (int j = 0; j < 10; ++j) {
            std::string subject;
            for (int n = pick(10); n > 0; --n) subject += "ab.]"[pick(4)];
            reg_range r[1];
            bool ours = w.match(subject.c_str(), r, 1) != r;
            // FNM_PERIOD is not set, so a star or mark may match a leading dot, which these
            // subjects can contain.
            bool theirs = fnmatch(wildcard.c_str(), subject.c_str(), FNM_NOESCAPE) == 0;
            ASSERT_EQ(ours, theirs) << wildcard << " on " << subject;
            matched += ours;
        }
    }
    // Ensures that agreement is not reached merely because nearly everything failed to match on
    // both sides.
    EXPECT_GT(matched, 2000);
}

} // namespace
