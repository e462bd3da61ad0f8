/*
 * Holds the text helpers to tables of inputs and exact results, from trimming and case through
 * character cuts, display widths and visible control characters to integer and float texts. The
 * locale belongs to the whole process, so each test that sets one copies the current name first
 * and puts it back as its last step. Where de_DE.UTF-8 is missing, setlocale returns null and
 * changes nothing, so the ASSERT that ends such a test early leaves no locale to restore.
 */
#include "platform/sysutils/strutils.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <iterator>
#include <random>

#include "platform/core/exceptions.h"
#include "platform/sysutils/floattext.h"
#include "platform/sysutils/formatsettings.h"

using namespace vcl;

TEST(StrUtils, TrimAndCase) {
    // Control characters are trimmed along with blanks, so TAB and \x01 go at the front and CR LF
    // at the end, while the blank inside stays.
    EXPECT_EQ(Trim(" \t\x01 ab c\r\n"), "ab c");
    EXPECT_EQ(TrimLeft("  x "), "x ");
    EXPECT_EQ(TrimRight("  x \x1F"), "  x");
    EXPECT_EQ(Trim("   "), "");
    EXPECT_EQ(UpperCase("abc\xC3\xA9"), "ABC\xC3\xA9");
    EXPECT_TRUE(SameText("Hello", "hELLO"));
    EXPECT_FALSE(SameText("Hello", "Hell"));
    // The last letters decide, c before d. A comparison of bytes would stop at a (97) against A
    // (65) and give the opposite sign.
    EXPECT_LT(CompareText("abc", "ABD"), 0);
    EXPECT_GT(CompareText("abcd", "ABC"), 0);
    EXPECT_EQ(CompareText("x", "X"), 0);
    EXPECT_LT(CompareStr("B", "a"), 0);
}

TEST(StrUtils, AnsiCaseFollowsTheLocale) {
    // A null second argument only asks for the name. It is copied because a later setlocale may
    // overwrite the buffer it points to.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    // The literal is split after \x9F because a hex escape takes every hex digit that follows, and
    // e is one.
    EXPECT_EQ(AnsiUpperCase("stra\xC3\x9F" "e \xC3\xA4"), "STRA\xC3\x9F" "E \xC3\x84");
    EXPECT_EQ(AnsiLowerCase("\xC3\x84X"), "\xC3\xA4x");
    EXPECT_TRUE(AnsiSameText("\xC3\xA4", "\xC3\x84"));
    EXPECT_EQ(AnsiCompareText("a", "B") < 0, true);
    std::setlocale(LC_ALL, saved.c_str());
}

// The C locale, as in a process that never calls setlocale, reads UTF-8.
TEST(StrUtils, AnsiCaseInTheCLocale) {
    // A run of the whole suite may have set another one before.
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    std::setlocale(LC_CTYPE, "C");
    // Both forms are made from text, not from one another, as case does not always round-trip: the
    // final ς of Σος stays under lower-casing but becomes Σ in capitals, just as σ would.
    const struct {
        const char* text;
        const char* lower;
        const char* upper;
    } cases[] = {
        {"\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",
         "\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",
         "\xD0\x9C\xD0\x9E\xD0\xA1\xD0\x9A\xD0\x92\xD0\x90"}, // Москва
        {"\xC3\x84pfel", "\xC3\xA4pfel", "\xC3\x84PFEL"},     // Äpfel
        {"Ma\xC3\x9F", "ma\xC3\x9F", "MA\xC3\x9F"},           // ß has no one-letter capital
        {"\xC3\x85ngstr\xC3\xB6m", "\xC3\xA5ngstr\xC3\xB6m", "\xC3\x85NGSTR\xC3\x96M"},       // Ångström
        {"\xCE\xA3\xCE\xBF\xCF\x82", "\xCF\x83\xCE\xBF\xCF\x82", "\xCE\xA3\xCE\x9F\xCE\xA3"}, // Σος
        {"\xEF\xBC\xA1\xE6\x9D\xB1", "\xEF\xBD\x81\xE6\x9D\xB1",
         "\xEF\xBC\xA1\xE6\x9D\xB1"},               // full-width A, 東
        {"A\xFF\xD0z", "a\xFF\xD0z", "A\xFF\xD0Z"}, // bytes that start no character stay
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(AnsiLowerCase(c.text), c.lower);
        EXPECT_EQ(AnsiUpperCase(c.text), c.upper);
    }
    EXPECT_TRUE(AnsiSameText("\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",
                             "\xD0\x9C\xD0\x9E\xD0\xA1\xD0\x9A\xD0\x92\xD0\x90"));
    EXPECT_EQ(AnsiLowerCase(""), "");
    std::setlocale(LC_CTYPE, saved.c_str());
}

TEST(StrUtils, CharactersAndDisplayWidthsInTheCLocale) {
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    std::setlocale(LC_CTYPE, "C");
    const struct {
        const char* text;
        // Columns of the whole text, not characters: Mu\xCC\x88ller has seven code points, but the
        // combining mark takes no column, which leaves 6.
        int64_t width;
        size_t first;
    } cases[] = {
        {"", 0, 0},
        {"Qty", 3, 1},
        {"M\xC3\xBCller", 6, 1},            // Müller, precomposed
        {"Mu\xCC\x88ller", 6, 1},           // the same with a combining diaeresis
        {"\xC5\xA0koda", 5, 2},             // Škoda
        {"\xE6\x9D\xB1\xE4\xBA\xAC", 4, 3}, // 東京
        {"\xEF\xBC\xA1\xEF\xBD\xA1", 3, 3}, // full-width A, half-width stop
        {"\xF0\x9F\x98\x80!", 3, 4},        // an emoji
        {"\xEF\xBB\xBFx", 1, 3},            // a byte-order mark shows nothing
        {"ab\xE2\x80\x8B", 2, 1},           // zero-width space
        {"ab\xFF\xFE", 4, 1},               // undecodable bytes count one each
        {"\xE6\x9D", 1, 2},                 // a cut sequence is one unit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(AnsiDisplayWidth(c.text), c.width);
        EXPECT_EQ(AnsiCharLength(c.text), c.first);
    }
    // Cuts after whole characters, an undecodable unit counting as one.
    EXPECT_EQ(AnsiCharsLength("\xD0\x9C\xD0\xBE\xD1\x81", 2), 4u);
    EXPECT_EQ(AnsiCharsLength("\xF0\x9F\x98\x80!", 1), 4u);
    EXPECT_EQ(AnsiCharsLength("a\xE6\x9D", 2), 3u);
    EXPECT_EQ(AnsiCharsLength("ab", 5), 2u);
    EXPECT_EQ(AnsiCharsLength("ab", 0), 0u);
    EXPECT_EQ(AnsiMaxCharBytes(), 4u);
    const TAnsiCharReader reader;
    EXPECT_TRUE(reader.Utf8());
    // Each of these could still become a character if more bytes followed, so it counts as
    // incomplete rather than broken.
    for (const char* partial : {"\xD0", "\xE6\x9D", "\xF0\x9F\x98"}) EXPECT_TRUE(reader.Incomplete(partial));
    // More bytes cannot change these: they are empty, complete or already broken. z cannot
    // continue D0, C0 and F5 never start a UTF-8 character, and 80 after E0 would be an overlong
    // form.
    for (const char* whole : {"", "A", "\xD0\x9C", "\xD0z", "\xC0", "\xF5", "\xE0\x80"})
        EXPECT_FALSE(reader.Incomplete(whole)) << whole;
    std::setlocale(LC_CTYPE, saved.c_str());
}

TEST(StrUtils, TextsAreCutAfterWholeCharactersHoweverLongTheirAsciiRuns) {
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    std::setlocale(LC_CTYPE, "C");
    // A character of two bytes where the cut's count of bytes ends.
    const std::string a253(253, 'a');
    // 254 characters are 253 letters and é, so the cut lies at 253 + 2 = 255; stopping after 254
    // bytes would split é.
    EXPECT_EQ(AnsiCharsLength(a253 + "\xC3\xA9zz", 254), 255u);
    EXPECT_EQ(AnsiCharsLength(a253 + "a\xC3\xA9", 254), 254u);
    EXPECT_EQ(AnsiCharsLength(a253 + "\xE2\x82\xAC", 254), 256u);
    // Random texts against a walk over their characters: ASCII runs of
    // every length across the words they are read in, NULs, characters of
    // two to four bytes and undecodable bytes.
    const std::string pieces[] = {
        std::string(1, '\0'), "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF", "\xE6\x9D", "\x80"};
    // The fixed seed makes every run of the same build draw the same texts, so the n in a failure
    // message leads back to its text.
    std::mt19937 rng(7);
    const TAnsiCharReader reader;
    for (int n = 0; n < 3000; ++n) {
        std::string text;
        for (int parts = int(rng() % 8); parts > 0; --parts) {
            text.append(rng() % 20, char('a' + rng() % 26));
            // Three times in four a piece follows the run. Pieces can join when the run between
            // them is empty: E6 9D and then 80 make one whole character, and the walk below counts
            // them so.
            if (rng() % 4) text += pieces[rng() % std::size(pieces)];
        }
        size_t ascii = 0;
        // The cast matters where char is signed: a byte such as C3 would be negative there and
        // pass as below 0x80.
        while (ascii < text.size() && text[ascii] != '\0' && static_cast<unsigned char>(text[ascii]) < 0x80)
            ++ascii;
        EXPECT_EQ(AsciiTextLength(text), ascii) << n;
        // Drawn from 0 to the size in bytes, so it can exceed the number of characters, and the
        // cut then has to be the whole text.
        const size_t count = rng() % (text.size() + 1);
        size_t want = 0;
        char32_t cp;
        // Next moves want past one character or one undecodable unit. Its result is ignored
        // because both count as one.
        for (size_t k = 0; k < count && want < text.size(); ++k) reader.Next(text, want, cp);
        EXPECT_EQ(AnsiCharsLength(text, count), want) << n << " at " << count;
    }
    std::setlocale(LC_CTYPE, saved.c_str());
}

TEST(StrUtils, DisplayWidthsAreTheSameInAUtf8Locale) {
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    EXPECT_EQ(AnsiDisplayWidth("Mu\xCC\x88ller \xE6\x9D\xB1"), 9);
    EXPECT_EQ(AnsiLowerCase("\xD0\x9C\xC3\x84"), "\xD0\xBC\xC3\xA4");
    std::setlocale(LC_ALL, saved.c_str());
}

// Control characters written visibly: as a log line keeps a value (TAB
// kept), as a table cell does (nothing kept), as markup does (TAB, line
// breaks and the invisible characters that a cell holds in kept, never
// another control). Text of any script stays, its joiners included, and so
// do bytes that start no character.
TEST(StrUtils, VisibleControlCharacters) {
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    std::setlocale(LC_CTYPE, "C");
    const struct {
        std::string text, log, table, markup;
    } cases[] = {
        {"a\tb", "a\tb", "a\\tb", "a\tb"},
        {"x\nSQL Text: s\n\t@p = 1", "x\\nSQL Text: s\\n\t@p = 1", "x\\nSQL Text: s\\n\\t@p = 1",
         "x\nSQL Text: s\n\t@p = 1"},
        {"a\r\nb\n", "a\\r\\nb\\n", "a\\r\\nb\\n", "a\r\nb\n"},
        {std::string("a\0b\x7F", 4), "a\\x00b\\x7F", "a\\x00b\\x7F", "a\\x00b\\x7F"},
        {"\x1B[31mred", "\\x1B[31mred", "\\x1B[31mred", "\\x1B[31mred"},
        {"nel\xC2\x85ls\xE2\x80\xA8ps\xE2\x80\xA9"
         "csi\xC2\x9B",
         "nel\\u0085ls\\u2028ps\\u2029csi\\u009B", "nel\\u0085ls\\u2028ps\\u2029csi\\u009B",
         "nel\\u0085ls\xE2\x80\xA8ps\xE2\x80\xA9"
         "csi\\u009B"},
        {"Z\xC3\xBCrich \xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0 \xE6\x9D\xB1\xE4\xBA\xAC e\xCC\x81",
         "Z\xC3\xBCrich \xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0 \xE6\x9D\xB1\xE4\xBA\xAC e\xCC\x81",
         "Z\xC3\xBCrich \xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0 \xE6\x9D\xB1\xE4\xBA\xAC e\xCC\x81",
         "Z\xC3\xBCrich \xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0 \xE6\x9D\xB1\xE4\xBA\xAC e\xCC\x81"},
        {"bad \xFF\xC2 bytes", "bad \xFF\xC2 bytes", "bad \xFF\xC2 bytes", "bad \xFF\xC2 bytes"},
        {"rlo\xE2\x80\xAE|zw\xE2\x80\x8B|lri\xE2\x81\xA6|bom\xEF\xBB\xBF|lrm\xE2\x80\x8E|alm\xD8\x9C",
         "rlo\\u202E|zw\\u200B|lri\\u2066|bom\\uFEFF|lrm\\u200E|alm\\u061C",
         "rlo\\u202E|zw\\u200B|lri\\u2066|bom\\uFEFF|lrm\\u200E|alm\\u061C",
         "rlo\xE2\x80\xAE|zw\xE2\x80\x8B|lri\xE2\x81\xA6|bom\xEF\xBB\xBF|lrm\xE2\x80\x8E|alm\xD8\x9C"},
        {"\xD9\x85\xDB\x8C\xE2\x80\x8C\xD8\xAE \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7",
         "\xD9\x85\xDB\x8C\xE2\x80\x8C\xD8\xAE \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7",
         "\xD9\x85\xDB\x8C\xE2\x80\x8C\xD8\xAE \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7",
         "\xD9\x85\xDB\x8C\xE2\x80\x8C\xD8\xAE \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(AnsiVisibleText(c.text, {vfKeepTab}), c.log);
        EXPECT_EQ(AnsiVisibleText(c.text), c.table);
        // Adding vfKeepLineBreaks keeps more than CR and LF: U+2028, U+2029 and invisible
        // characters such as U+200B stay too, but U+0085 and U+009B are still escaped.
        EXPECT_EQ(AnsiVisibleText(c.text, {vfKeepTab, vfKeepLineBreaks}, TAnsiCharReader()), c.markup);
    }
    std::setlocale(LC_CTYPE, saved.c_str());
}

TEST(StrUtils, IdentifiersReplaceAndLineBreaks) {
    for (const char* ok : {"a", "_x1", "Name_2"}) EXPECT_TRUE(IsValidIdent(ok)) << ok;
    for (const char* bad : {"", "1a", "a b", "a.b", "\xC3\xA4"}) EXPECT_FALSE(IsValidIdent(bad)) << bad;
    EXPECT_EQ(StringReplace("aXbxc", "x", "--", TReplaceFlags{rfReplaceAll}), "aXb--c");
    EXPECT_EQ(StringReplace("aXbxc", "x", "-", TReplaceFlags{rfReplaceAll, rfIgnoreCase}), "a-b-c");
    EXPECT_EQ(StringReplace("aXbxc", "x", "-", TReplaceFlags{rfIgnoreCase}), "a-bxc");
    // A lone CR, a lone LF and a CR LF pair each give one break; the pair must not be taken as
    // two.
    EXPECT_EQ(AdjustLineBreaks("a\rb\nc\r\nd"), "a\r\nb\r\nc\r\nd");
    EXPECT_EQ(AdjustLineBreaks("a\r\nb\r", tlbsLF), "a\nb\n");
    EXPECT_EQ(QuotedStr("it's"), "'it''s'");
}

TEST(StrUtils, IntegerTexts) {
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    };
    // Hex texts may fill all 32 bits, so $FFFFFFFF reads as -1, while decimal 2147483648 is one
    // above INT32_MAX and refused. Blanks may stand around the number but not after its sign.
    const Case cases[] = {
        {"0", true, 0},           {"-12", true, -12},       {" +7 ", true, 7},
        {"$FF", true, 255},       {"0x10", true, 16},       {"$FFFFFFFF", true, -1},
        {"2147483647", true, INT32_MAX}, {"-2147483648", true, INT32_MIN}, {"2147483648", false, 0},
        {"", false, 0},           {"1.5", false, 0},        {"12a", false, 0},
        {"$", false, 0},          {"- 1", false, 0},
    };
    for (const Case& c : cases) {
        int32_t v = 0;
        EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    try {
        StrToInt("x1");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'x1' is not a valid integer value");
    }
    // Decimal digits only, over all 64 bits.
    const std::pair<const char*, bool> decimal[] = {
        {" -9223372036854775808 ", true},
        {"+9007199254740993", true},
        {"9223372036854775808", false},
        {"$10", false},
        {"0x10", false},
        {"1e3", false},
        {"", false},
        {"-", false},
    };
    for (const auto& [text, ok] : decimal) {
        int64_t v = 0;
        EXPECT_EQ(TryDecimalToInt64(text, v), ok) << text;
    }
    int64_t big = 0;
    // 2^53 + 1 is the first whole number a double cannot hold, so a conversion by way of double
    // would give 9007199254740992.
    ASSERT_TRUE(TryDecimalToInt64("9007199254740993", big));
    EXPECT_EQ(big, INT64_C(9007199254740993));
    EXPECT_EQ(IntToStr(int64_t(-9000000000)), "-9000000000");
    // The second argument is a least width: FF is padded to four digits, while the -1 below shows
    // all 16 digits of its 64 bits though only 2 are asked for.
    EXPECT_EQ(IntToHex(255, 4), "00FF");
    EXPECT_EQ(IntToHex(-1, 2), "FFFFFFFFFFFFFFFF");
}

TEST(FloatText, GeneralFormatWithFifteenDigits) {
    struct Case {
        double value;
        const char* text;
    };
    // Fifteen significant digits, trailing zeros dropped. 1E15 already takes the exponent form and
    // 0.0001 does not yet; the exponent has no plus sign or padding, and negative zero loses its
    // sign.
    const Case cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {2.0, "2"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {1.0 / 3, "0.333333333333333"},
        {2.0 / 3, "0.666666666666667"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1E15"},
        {1234567890123456.0, "1.23456789012346E15"},
        {1e-4, "0.0001"},
        {1.5e-5, "1.5E-5"},
        {1e-20, "1E-20"},
        {-2.5e20, "-2.5E20"},
        {0.00012345, "0.00012345"},
        {1e300, "1E300"},
        {5e-324, "4.94065645841247E-324"},
    };
    for (const Case& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text) << c.text;
    EXPECT_EQ(FloatToStr(std::numeric_limits<double>::quiet_NaN()), "NAN");
    EXPECT_EQ(FloatToStr(-std::numeric_limits<double>::infinity()), "-INF");
}

TEST(FloatText, SeparatorComesFromTheSettingsNotTheLocale) {
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    // The C library's own formatting would write a comma in this locale; both directions go by
    // DecimalSeparator instead.
    EXPECT_EQ(FloatToStr(1.5), "1.5");
    EXPECT_EQ(StrToFloat("1.5"), 1.5);
    {
        TFormatSettingsGuard guard;
        FormatSettings().DecimalSeparator = ',';
        EXPECT_EQ(FloatToStr(1.5), "1,5");
        EXPECT_EQ(StrToFloat("1,5"), 1.5);
        double v;
        EXPECT_FALSE(TryStrToFloat("1.5", v));
    }
    EXPECT_EQ(FormatSettings().DecimalSeparator, '.');
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(FloatText, Parsing) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    // Too small and too large differ: 1E-400 reads as 0, but 1e400 is refused. Hex and inf are
    // refused too, though strtod would accept them. The last row is one up in the fifteenth digit
    // from the text of DBL_MAX, and that is already out of range.
    const Case cases[] = {
        {"1", true, 1},        {" -2.5e3 ", true, -2500}, {".5", true, 0.5},   {"5.", true, 5},
        {"1E-400", true, 0},   {"1e400", false, 0},       {"", false, 0},      {".", false, 0},
        {"1e", false, 0},      {"0x10", false, 0},        {"inf", false, 0},   {"1,5", false, 0},
        {"4.94065645841247E-324", true, 5e-324},
        // FloatToStr's text of the largest double lies just above it.
        {"1.79769313486232E308", true, DBL_MAX}, {"-1.79769313486232E308", true, -DBL_MAX},
        {"1.79769313486233E308", false, 0},
    };
    for (const Case& c : cases) {
        // No row expects -1, so a parse that reports success without storing a value fails, even
        // for the 0 of 1E-400.
        double v = -1;
        EXPECT_EQ(TryStrToFloat(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    EXPECT_THROW(StrToFloat("abc"), EConvertError);
    // Every text FloatToStr writes reads back to a value that prints the same.
    for (double d : {1.0 / 7, 123.456, 9.87654321e-12, 3.2e17, DBL_MAX, -DBL_MAX}) EXPECT_EQ(FloatToStr(StrToFloat(FloatToStr(d))), FloatToStr(d));
}
