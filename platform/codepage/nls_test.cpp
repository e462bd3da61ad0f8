/*
 * Checks the code page conversions in both directions, the errors they set and the queries on code
 * pages and characters. The two helpers call each conversion twice, first for the length and then
 * into a string of exactly that size. Expected values are written out as bytes and UTF-16 units,
 * so an error that cancels itself out on a round trip still shows. Several tests count on the
 * process running in the C locale, so the one that changes the locale puts it back.
 */
#include "platform/codepage/nls.h"

#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <string>

#include "platform/codepage/codepage.h"
#include "platform/os/oserror.h"

using namespace vcl;

namespace {

// Decodes with the error flag; fails the test on error.
std::u16string to_wide(UINT cp, const std::string& bytes, DWORD flags = MB_ERR_INVALID_CHARS) {
    const int n = MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::u16string w(static_cast<size_t>(n), u'\0');
    // The room is exactly n units, so a length query that counts too few makes this call fail and
    // return 0, and one that counts too many shows as a smaller result.
    EXPECT_EQ(MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), w.data(), n), n)
        << "code page " << cp << ", error " << GetLastError();
    return w;
}

std::string to_bytes(UINT cp, const std::u16string& wide, bool* used = nullptr, const char* def = nullptr,
                     DWORD flags = 0) {
    // The query gets the same default character and flags as the conversion, because replacements
    // take up room in the output too.
    const int n =
        WideCharToMultiByte(cp, flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0, def, used);
    std::string b(static_cast<size_t>(n), '\0');
    EXPECT_EQ(
        WideCharToMultiByte(cp, flags, wide.data(), static_cast<int>(wide.size()), b.data(), n, def, used),
        n);
    return b;
}

} // namespace

TEST(Nls, SingleByteSetsRoundTripThroughUtf8) {
    struct Case {
        UINT cp;
        std::string utf8;
        std::string bytes;
    };
    const Case cases[] = {
        {1251, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\xCF\xF0\xE8\xE2\xE5\xF2"}, // Привет
        {20866, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\xF0\xD2\xC9\xD7\xC5\xD4"},
        {28591, "Gr\303\266\303\237e \303\251", "Gr\366\337e \351"}, // Größe é
        {866, "\xD0\x96", "\x86"},                                   // Ж
        {65001, "a\xF0\x9F\x98\x80", "a\xF0\x9F\x98\x80"},           // a 😀
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cp);
        const std::u16string wide = to_wide(CP_UTF8, c.utf8);
        // UTF-16 is the pivot between the two encodings: the UTF-8 bytes D0 96 become U+0416,
        // which code page 866 writes as 0x86. In the 65001 row the five bytes become three units,
        // since the emoji needs a surrogate pair.
        const std::string bytes = to_bytes(c.cp, wide);
        EXPECT_EQ(bytes, c.bytes);
        EXPECT_EQ(to_wide(c.cp, bytes), wide);
        EXPECT_EQ(to_bytes(CP_UTF8, to_wide(c.cp, bytes)), c.utf8);
    }
}

TEST(Nls, UnmappableCharactersBecomeTheDefaultCharacter) {
    bool used = false;
    // A euro sign, a Cyrillic letter and a surrogate pair (one character).
    const std::u16string text = u"a\u20AC\u0416\U0001F600b";
    EXPECT_EQ(to_bytes(28591, text, &used), "a???b");
    EXPECT_TRUE(used);
    // Code page 1251 has the euro sign at 0x88 and the Cyrillic letter at 0xC6, so only the
    // surrogate pair is replaced.
    EXPECT_EQ(to_bytes(1251, text, &used), "a\x88\xC6?b");
    EXPECT_EQ(to_bytes(28591, text, &used, "#"), "a###b");
    // The flag is still true from the calls above, so this also shows that a conversion without
    // replacements resets it to false.
    to_bytes(28591, u"plain", &used);
    EXPECT_FALSE(used);
    // An unpaired surrogate has no character anywhere.
    EXPECT_EQ(to_bytes(CP_UTF8, std::u16string(u"x") + char16_t(0xDC00), &used), "x?");
    EXPECT_TRUE(used);

    char out[8];
    EXPECT_EQ(WideCharToMultiByte(28591, WC_ERR_INVALID_CHARS, u"\u20AC", 1, out, 8, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

TEST(Nls, InvalidInputFailsOnlyWithTheErrorFlag) {
    struct Case {
        UINT cp;
        std::string bytes;
        std::u16string lenient;
    };
    // Each row must fail under the flag and give the lenient text without it. E2 82 is a valid
    // start cut short and gives one question mark, but A0 can't follow ED, so ED, A0 and 80 are
    // three separate errors.
    const Case cases[] = {
        {CP_UTF8, "a\377b", u"a?b"},
        {CP_UTF8, "\xE2\x82x", u"?x"},     // the cut start of a sequence counts once
        {CP_UTF8, "\xED\xA0\x80", u"???"}, // an encoded surrogate
        {28593, "\xA5", u"?"},             // a hole in the code page
        {20127, "\xC4", u"?"},
        {932, "\x82\xA0\x82", u"\u3042?"}, // a lead byte without its trail byte
        {65000, "+P", u"?"},               // a fragment that makes no character
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        // Eight units are more than any row needs, so a result of 0 can't come from a lack of
        // room.
        char16_t buf[8];
        SetLastError(0);
        EXPECT_EQ(MultiByteToWideChar(c.cp, MB_ERR_INVALID_CHARS, c.bytes.data(),
                                      static_cast<int>(c.bytes.size()), buf, 8),
                  0);
        EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
        EXPECT_EQ(to_wide(c.cp, c.bytes, 0), c.lenient);
    }
}

TEST(Nls, WindowsAnsiPagesReadEveryByte) {
    // The bytes their charts leave open read as the code point of the same
    // value and come back unchanged, so a byte map of the page is complete.
    for (UINT cp : {874u, 1250u, 1251u, 1252u, 1253u, 1254u, 1255u, 1256u, 1257u, 1258u}) {
        SCOPED_TRACE(cp);
        std::string all;
        // The counter is an int because a byte would wrap before reaching 256. Zero is left out,
        // which makes 255 bytes.
        for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
        const std::u16string wide = to_wide(cp, all);
        // One unit per byte is what lets a caller index a map of the page by byte value.
        ASSERT_EQ(wide.size(), all.size());
        EXPECT_EQ(to_bytes(cp, wide), all);
    }
    EXPECT_EQ(to_wide(1252, "\x81\x80"), u"\u0081\u20AC");
    EXPECT_EQ(to_wide(1251, "\x98"), u"\u0098");
}

TEST(Nls, LengthsBuffersAndBadArguments) {
    char16_t wide[8];
    // -1 counts the terminating zero.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab", -1, nullptr, 0), 3);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab", -1, wide, 8), 3);
    EXPECT_EQ(wide[2], u'\0');
    // Room for one character, as a converter that goes unit by unit asks.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xC3\xA9", 2, wide, 1), 1);
    EXPECT_EQ(wide[0], u'\u00E9');

    char bytes[4];
    // The lambdas run only in the loop below, after the last error is cleared. A length of 0 or -2
    // is refused, -1 being the one negative length with a meaning. Output that doesn't fit returns
    // 0, not a partial count: "abc" needs three units and gets two.
    const std::pair<std::function<int()>, DWORD> bad[] = {
        {[&] { return MultiByteToWideChar(CP_UTF8, 0, "abc", 3, wide, 2); }, ERROR_INSUFFICIENT_BUFFER},
        {[&] { return MultiByteToWideChar(12345, 0, "a", 1, wide, 8); }, ERROR_INVALID_PARAMETER},
        {[&] { return MultiByteToWideChar(CP_UTF8, 0, "a", 0, wide, 8); }, ERROR_INVALID_PARAMETER},
        {[&] { return MultiByteToWideChar(CP_UTF8, 0, nullptr, 1, wide, 8); }, ERROR_INVALID_PARAMETER},
        {[&] { return MultiByteToWideChar(1200, 0, "ab", 2, wide, 8); }, ERROR_INVALID_PARAMETER},
        {[&] { return WideCharToMultiByte(CP_UTF8, 0, u"\u00E9", 1, bytes, 1, nullptr, nullptr); },
         ERROR_INSUFFICIENT_BUFFER},
        {[&] { return WideCharToMultiByte(CP_UTF8, 0, u"a", -2, bytes, 4, nullptr, nullptr); },
         ERROR_INVALID_PARAMETER},
    };
    for (size_t i = 0; i < std::size(bad); ++i) {
        // Neighbouring rows expect the same error, so a value left over from one row could
        // otherwise pass for the next.
        SetLastError(0);
        EXPECT_EQ(bad[i].first(), 0) << i;
        EXPECT_EQ(GetLastError(), bad[i].second) << i;
    }
}

TEST(Nls, ValidCodePagesAndLeadBytes) {
    for (UINT cp : {437u, 866u, 932u, 1250u, 1258u, 20866u, 28591u, 28605u, 50220u, 65000u, 65001u})
        EXPECT_TRUE(IsValidCodePage(cp)) << cp;
    // 0 and 1 are CP_ACP and CP_OEMCP, which stand for a code page and are not numbers of one.
    // 1200 and 1201 are UTF-16.
    for (UINT cp : {0u, 1u, 1200u, 1201u, 12345u}) EXPECT_FALSE(IsValidCodePage(cp)) << cp;

    EXPECT_TRUE(IsDBCSLeadByteEx(932, 0x81));
    EXPECT_TRUE(IsDBCSLeadByteEx(936, 0xB0));
    EXPECT_FALSE(IsDBCSLeadByteEx(932, 0x41));
    EXPECT_FALSE(IsDBCSLeadByteEx(932, 0xA1)); // a half-width katakana stands alone
    EXPECT_FALSE(IsDBCSLeadByteEx(1252, 0x81));
    // 0xC3 does start a two-byte sequence in UTF-8, but the query answers only for the double-byte
    // code pages.
    EXPECT_FALSE(IsDBCSLeadByteEx(CP_UTF8, 0xC3));

    // Octal escapes end after three digits, whereas a hex escape would take the following letter a
    // as another digit.
    EXPECT_EQ(to_wide(932, "\202\240a"), u"\u3042a");
    // A stateful set returns to its initial state before a replacement.
    EXPECT_EQ(to_bytes(50220, u"\u3042\u20ACx"), "\x1B$B$\"\x1B(B?x");
}

TEST(Nls, AnsiCodePageFollowsTheLocale) {
    EXPECT_EQ(GetACP(), 65001u); // the C locale counts as UTF-8
    EXPECT_EQ(GetOEMCP(), 437u);
    // The name is copied because a later setlocale call may overwrite the string this pointer
    // refers to.
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    // The machine must have this locale installed. A failed setlocale changes nothing, so stopping
    // here leaves the locale as it was.
    ASSERT_NE(std::setlocale(LC_CTYPE, "de_DE.UTF-8"), nullptr);
    EXPECT_EQ(GetACP(), 65001u);
    std::setlocale(LC_CTYPE, saved.c_str());

    // Spelling varies by source, hence both "UTF-8" and "utf8". A set without a number here, such
    // as ARMSCII-8, gives 0.
    const std::pair<const char*, UINT> names[] = {
        {"UTF-8", 65001},  {"utf8", 65001},   {"ISO-8859-1", 28591},  {"ISO-8859-15", 28605},
        {"KOI8-R", 20866}, {"CP1251", 1251},  {"windows-1252", 1252}, {"ANSI_X3.4-1968", 20127},
        {"GB2312", 936},   {"EUC-JP", 20932}, {"IBM866", 866},        {"ARMSCII-8", 0},
        {"", 0},
    };
    for (const auto& [name, cp] : names) EXPECT_EQ(CodePageOfCodeSet(name), cp) << name;
}

TEST(Nls, OemConversionUsesCodePage437) {
    EXPECT_EQ(CharToOem("Gr\303\266\303\237e \303\251 \342\202\254"), "Gr\224\341e \202 ?");
    // An array, not a pointer to a literal, because the conversion writes into it. Five bytes
    // shrink to three.
    char text[] = "\xC3\xA9t\xC3\xA9";
    ASSERT_TRUE(CharToOemA(text, text)); // in place: never longer
    EXPECT_STREQ(text, "\x82t\x82");
}

TEST(Nls, AlphaNumericTest) {
    for (char c : {'a', 'Z', '0', '9'}) EXPECT_TRUE(IsCharAlphaNumericA(c)) << c;
    for (char c : {'-', ' ', '_', '\0'}) EXPECT_FALSE(IsCharAlphaNumericA(c)) << c;
    EXPECT_FALSE(IsCharAlphaNumericA('\xC3')); // half of a UTF-8 letter is no letter
    EXPECT_TRUE(IsCharAlphaNumericW(u'\u0416'));
    EXPECT_TRUE(IsCharAlphaNumericW(u'\u00E9'));
    EXPECT_FALSE(IsCharAlphaNumericW(u'\u20AC'));
    // Half of a surrogate pair is no character by itself.
    EXPECT_FALSE(IsCharAlphaNumericW(char16_t(0xD800)));
}
