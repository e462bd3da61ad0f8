/*
 * Checks the formatter through format_to_string alone. A table covers the conversions, flags and
 * length modifiers; separate tests cover %n, output beyond the internal buffers, and the decimal
 * point under a locale that uses a comma.
 */
#include "common/format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <string>

using vorn::format_to_string;

namespace {

TEST(Format, ConversionTable) {
    struct Case {
        std::string got, want;
    };
    // A typed pointer, so the variadic call passes the const char* that %s reads.
    const char* null_text = nullptr;
    // The strings are built before the first comparison. Some expected values need working out:
    // 70000 as a short is 70000 - 65536 = 4464, and 2.25 is an exact tie that rounds to the even
    // digit, 2.2.
    const Case cases[] = {
        {format_to_string(""), ""},
        {format_to_string("ab"), "ab"},
        {format_to_string("abc"), "abc"},
        {format_to_string("%d%s", 12, "345"), "12345"},
        {format_to_string("%I64u", uint64_t(1) << 40), "1099511627776"},
        {format_to_string("%I64d", int64_t(-9223372036854775807LL - 1)), "-9223372036854775808"},
        {format_to_string("%I64X", uint64_t(0xDEADBEEFCAFEULL)), "DEADBEEFCAFE"},
        {format_to_string("%ld|%lu", -5, 4000000000u), "-5|4000000000"},
        {format_to_string("%hd", 70000), "4464"},
        {format_to_string("%5d|%-5d|%05d|%+d|% d", 42, 42, 42, 42, 42), "   42|42   |00042|+42| 42"},
        {format_to_string("%*d|%-*d|%.*f", 4, 7, 3, 7, 2, 3.14159), "   7|7  |3.14"},
        {format_to_string("%*d", -4, 7), "7   "},
        {format_to_string("%#o|%#x|%X", 8, 255, 255), "010|0xff|FF"},
        {format_to_string("%c%c", 'o', 'k'), "ok"},
        {format_to_string("%3c|%-3c|", 'a', 'b'), "  a|b  |"},
        {format_to_string("%s", null_text), "(null)"},
        {format_to_string("%.2s|%5s|%-5s|", "abcdef", "ab", "ab"), "ab|   ab|ab   |"},
        {format_to_string("%e|%E", 12345.678, 0.00012), "1.234568e+04|1.200000E-04"},
        {format_to_string("%g|%G|%g", 0.0001, 1e20, 100000.0), "0.0001|1E+20|100000"},
        {format_to_string("%.1f|%10.3f|%-8.2f|", 2.25, 3.14159, 1.5), "2.2|     3.142|1.50    |"},
        {format_to_string("%Lf", 1.5L), "1.500000"},
        {format_to_string("100%%"), "100%"},
        {format_to_string("%y|%5k"), "%y|%5k"},
        {format_to_string("end%"), "end%"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, CountConversionStoresCharactersSoFar) {
    int n = -1;
    // Starts with all bits set, so a store of only 32 bits would leave the upper half wrong and
    // not give 5.
    long long big = -1;
    std::string s = format_to_string("abc%n%s%I64n", &n, "de", &big);
    EXPECT_EQ(s, "abcde");
    EXPECT_EQ(n, 3);
    EXPECT_EQ(big, 5);
}

TEST(Format, LongArgumentsAreNotTruncated) {
    std::string long_text(10000, 'x');
    long_text[9999] = 'y';
    std::string s = format_to_string("[%s]", long_text.c_str());
    // Stops here on a wrong size, because substr throws when its start lies beyond the end. The
    // bracket shifts the text by one, so 'y' is at index 10000.
    ASSERT_EQ(s.size(), 10002u);
    EXPECT_EQ(s.substr(9999, 3), "xy]");
    // One digit, the point and 300 decimals make 302, too long for the small buffer in
    // put_snprintf.
    EXPECT_EQ(format_to_string("%.300f", 1.0).size(), 302u);
}

TEST(Format, DecimalPointIgnoresTheProcessLocale) {
    const char* old = std::setlocale(LC_ALL, nullptr);
    // Copied, because a later setlocale call may overwrite the string it returned.
    std::string saved = old ? old : "C";
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
        << "the de_DE.UTF-8 locale must exist where the tests run (scripts/test generates it)";
    // Proves that plain snprintf does print a comma now; otherwise the check below would pass
    // without testing anything.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 2.5);
    ASSERT_STREQ(probe, "2,5") << "the locale should use ',' as decimal separator";
    EXPECT_EQ(format_to_string("%.1f|%g|%e", 2.5, 0.5, 1.5), "2.5|0.5|1.500000e+00");
    std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
