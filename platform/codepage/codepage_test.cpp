#include "platform/codepage/codepage.h"

#include <gtest/gtest.h>

#include <clocale>

using namespace vcl;

TEST(Codepage, CLocaleCountsAsUtf8) {
    EXPECT_EQ(AnsiCodeSet(), "UTF-8");
    EXPECT_EQ(AnsiToWide("a\xC3\xA9\xF0\x9F\x98\x80"), u"a\u00e9\U0001F600");
    EXPECT_EQ(WideToAnsi(u"a\u00e9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(Codepage, UndecodableUnitsBecomeQuestionMarks) {
    struct Case {
        std::string in;
        std::u16string wide;
    };
    const Case cases[] = {
        {"\xFF", u"?"},            // no lead byte
        {"\xC3", u"?"},            // truncated
        {"\xC0\x80", u"??"},       // overlong
        {"\xED\xA0\x80x", u"???x"},  // a surrogate code point
    };
    for (const Case& c : cases) EXPECT_EQ(Utf8ToWide(c.in), c.wide);
    EXPECT_EQ(WideToUtf8(u"\xD800z"), "?z");
}

// One U+FFFD per undecodable unit, as the conversions count them; valid
// text unchanged.
TEST(Codepage, ValidTextReplacesInvalidSequences) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9 \xD0\x9C", "caf\u00e9 \u041c"},
        {"M\xFCnchen", "M\ufffdnchen"},
        {"\xE2\x82x\xF0\x9F\x98", "\ufffdx\ufffd"},
        {"\xED\xA0\x80", "\ufffd\ufffd\ufffd"},
    };
    for (const Case& c : cases) EXPECT_EQ(AnsiValidText(c.in), c.out) << c.in;
}

TEST(Codepage, OtherCodeSetsGoThroughIconv) {
    EXPECT_EQ(ConvertCharset("\xC3\xA9\xE2\x82\xAC", "UTF-8", "ISO-8859-1"), "\xE9?");
    EXPECT_EQ(ConvertCharset("a\xFF" "b", "UTF-8", "ISO-8859-1"), "a?b");
    EXPECT_EQ(ConvertCharset("\xE9", "ISO-8859-1", "UTF-8"), "\xC3\xA9");
    EXPECT_THROW(ConvertCharset("x", "NO-SUCH-SET", "UTF-8"), std::invalid_argument);
}

TEST(Codepage, FollowsTheLocaleCodeSet) {
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(std::setlocale(LC_CTYPE, "de_DE.UTF-8"), nullptr) << "locale de_DE.UTF-8 missing";
    EXPECT_EQ(AnsiCodeSet(), "UTF-8");
    std::setlocale(LC_CTYPE, saved.c_str());
}

TEST(Codepage, TheCutStartOfASequenceIsOneUnit) {
    EXPECT_EQ(Utf8ToWide("\xE2\x82x\xF0\x9F\x98"), u"?x?");
    EXPECT_EQ(Utf8ToWide("\xF4\x90\x80\x80"), u"????");  // beyond U+10FFFF
}

// A cut never splits a UTF-8 character: one the limit would split is left
// out whole.
TEST(Codepage, CutsFallBetweenWholeCharacters) {
    struct Case {
        const char* text;
        size_t limit, cut;
    } cases[] = {
        {"abcd", 2, 2},
        {"\xC3\xA4\xC3\xB6\xC3\xBC", 3, 2}, // "äöü" in three bytes: "ä"
        {"\xC3\xA4\xC3\xB6\xC3\xBC", 4, 4}, // "äö"
        {"a\xE2\x82\xAC", 2, 1},            // "a€"
        {"a\xE2\x82\xAC", 3, 1},
        {"a\xE2\x82\xAC"
         "b",
         4, 4},
        {"\xF0\x9F\x98\x80x", 3, 0}, // a four-byte character
        {"\xF0\x9F\x98\x80x", 4, 4},
        {"\x82\x82\x82\x82\x82x", 5, 5}, // no lead byte: cut at the limit
        {"ab", 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AnsiCutLength(c.text, c.limit), c.cut) << c.text << " at " << c.limit;
}

// A value in a message: whole up to 100 bytes, else its whole characters in
// the first 100 and "...".
TEST(Codepage, ShownValues) {
    const std::string a100(100, 'a');
    EXPECT_EQ(ShownValue(a100), a100);
    EXPECT_EQ(ShownValue(a100 + "b"), a100 + "...");
    EXPECT_EQ(ShownValue(std::string(99, 'a') + "\xC3\xA4"), std::string(99, 'a') + "...");
}
