#include "platform/sysutils/wildcard.h"

#include <gtest/gtest.h>

#include <clocale>
#include <stdexcept>
#include <string>

using namespace vcl;

// The C locale, as in a process that never calls setlocale, reads UTF-8.
TEST(WildcardPattern, MatchesCharactersNotBytes) {
    // A run of the whole suite may have set another one before.
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    std::setlocale(LC_CTYPE, "C");
    const struct {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {
        {"*.txt", "a.txt", true},
        {"*.txt", "a.txt1", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"a*?b", "ab", true}, // "*?" is "*"
        {"\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2?", "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",
         true}, // Москв? Москва
        {"\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2??", "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",
         false}, // Москв??
        {"Süd-?sterreich*", "Süd-Österreich Nord", true},
        {"?", "\xE6\x9D\xB1", true}, // 東
        {"??", "\xE6\x9D\xB1", false},
        {"?", "\xF0\x9F\x98\x80", true},
        {"Caf?", "Cafe\xCC\x81", false}, // e and a combining acute are two characters
        {"Caf??", "Cafe\xCC\x81", true},
        {"[\xD0\x90\xD0\x91\xD0\x92]*", "\xD0\x91\xD0\xB5\xD1\x80\xD0\xBB\xD0\xB8\xD0\xBD",
         true}, // [АБВ]* Берлин
        {"[!\xD0\x90\xD0\x91\xD0\x92]*", "\xD0\x91\xD0\xB5\xD1\x80\xD0\xBB\xD0\xB8\xD0\xBD", false},
        {"[\xD0\xB0-\xD1\x8F]?", "\xD0\xB6\xD1\x8C", true},  // [а-я]? жь
        {"[\xD0\xB0-\xD1\x8F]?", "\xD0\x96\xD1\x8C", false}, // Жь: the range holds lower-case letters
        {"[\xC3\xA4\xC3\xB6]x", "\xC3\xB6x", true},
        {"[\xC3\xA4\xC3\xB6]x", "\xC3\xA4\xC3\xB6x", false},
        {"[a-c-]", "-", true},
        {"[x]", "[x]", true}, // a set of one character is text
        {"[x]", "x", false},
        {"[]x]", "]", true},
        {"a[]b", "a[]b", true}, // no ']' closes the set
        {"[!x]", "[!x]", true},
        {"file(1)", "file(1)", true},
        {"a|b", "a|b", true},
        {"x\\y.$", "x\\y.$", true},
        {"\xFF?", "\xFF\xC3\xA4", true}, // a byte that starts no character is itself
        {"\xFE*", "\xFF", false},
        // Cut-off sequences are whole units: E2 82 and E2 84 share only their first byte.
        {"*\xE2\x84*", "x\xE2\x82y", false},
        {"*\xE2\x82*", "x\xE2\x84y", false},
        {"*\xE2\x82*", "x\xE2\x82y", true},
        {"x?y", "x\xE2\x82y", true},
        {"\xE2*", "\xE2\x82", false},
        {"\xF0\x9F\x98?", "\xF0\x9F\x98!", true},
        {"\xF0\x9F\x98", "\xF0\x9F\x99", false},
        {"", "", true},
        {"", "x", false},
        {"*", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pattern << " ~ " << c.text);
        EXPECT_EQ(TWildcardPattern(c.pattern).Matches(c.text), c.match);
    }
    EXPECT_THROW(TWildcardPattern("[z-a]"), std::invalid_argument);
    std::setlocale(LC_CTYPE, saved.c_str());
}

TEST(WildcardPattern, ManyStarsOverALongText) {
    const std::string text(20000, 'a');
    EXPECT_FALSE(TWildcardPattern("*a*a*a*a*a*a*a*b").Matches(text));
    EXPECT_TRUE(TWildcardPattern("*a*a*a*a*a*a*a*").Matches(text));
}
