/*
 * Compares the text that Format, FloatToStrF, FloatToStr, FormatFloat and the Currency conversions
 * give with exact expected strings. Most checks are rows of a table walked by a loop, and a row
 * that does not match is reported without stopping the rows after it. The settings are one
 * process-wide object, so the tests that change them hold a TFormatSettingsGuard, which puts the
 * defaults back for the tests that run later.
 */
#include "platform/sysutils/format.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/core/exceptions.h"
#include "platform/sysutils/floattext.h"
#include "platform/sysutils/formatsettings.h"

using namespace vcl;

TEST(FormatTest, Conversions) {
    struct Case {
        const char* format;
        std::vector<TVarRec> args;
        const char* expected;
    };
    // The C++ type of each literal picks the kind of argument, so 42 and int64_t(5) test different
    // integer kinds. In "%*d|%-*d|%.*f" the stars take 5, 3 and 1 from the list, which leaves 42,
    // 7 and 2.25 as the values. In "%1:s %0:s %s" the last specifier continues after index 0 and
    // so prints argument 1 again.
    const std::vector<Case> cases = {
        {"%d|%5d|%-5d|%.4d", {42, 42, 42, -7}, "42|   42|42   |-0007"},
        {"%d", {int64_t(-9000000000)}, "-9000000000"},
        {"%u %u", {-1, int64_t(5)}, "4294967295 5"},
        {"%x %x %.4x %X", {255, -1, 10, int64_t(-1)}, "FF FFFFFFFF 000A FFFFFFFFFFFFFFFF"},
        {"%s|%.2s|%5s|%-4s|", {"abc", std::string("xyz"), 'c', std::u16string(u"\u00e9")}, "abc|xy|    c|\xC3\xA9  |"},
        {"%*d|%-*d|%.*f", {5, 42, 3, 7, 1, 2.25}, "   42|7  |2.3"},
        {"%1:s %0:s %s", {"a", "b"}, "b a b"},
        {"100%% %s", {"done"}, "100% done"},
        {"%f %.3f %.0f", {1.5, 2.0 / 3, 2.5}, "1.50 0.667 3"},
        {"%e|%.3e|%e", {150.0, 150.0, -0.00125}, "1.50000000000000E+002|1.50E+002|-1.25000000000000E-003"},
        {"%g %g %.3g %g", {1.5, 1e20, 2.0 / 3, 0.0}, "1.5 1E20 0.667 0"},
        {"%n %.0n", {1234567.891, -9876.5}, "1,234,567.89 -9,877"},
        {"%m %m", {Currency::FromScaled(12345000), -1234.5}, "1,234.50 -1,234.50"},
        {"%d %s %f", {Variant("12"), Variant(3), Variant(1.25)}, "12 3 1.25"},
        {"%p", {nullptr}, "0000000000000000"},
        {"%f", {Currency::FromScaled(15000)}, "1.50"},
    };
    for (const Case& c : cases) {
        // An exception from Format is turned into a failure of its own row, otherwise the first
        // one would end the test and hide the remaining rows.
        try {
            EXPECT_EQ(Format(c.format, c.args), c.expected) << c.format;
        } catch (const Exception& e) {
            ADD_FAILURE() << c.format << ": " << e.Message();
        }
    }
}

TEST(FormatTest, MismatchesAndMissingArgumentsRaise) {
    struct Case {
        const char* format;
        std::vector<TVarRec> args;
        const char* message;
    };
    // The message quotes the whole format even when an earlier specifier was fine: "%d %d" with
    // one value fails at the second one. "50%" fails because no type follows the percent sign, and
    // "%*d" because its width argument is text.
    const std::vector<Case> cases = {
        {"%d", {"x"}, "Format '%d' invalid or incompatible with argument"},
        {"%f", {1}, "Format '%f' invalid or incompatible with argument"},
        {"%s", {1.5}, "Format '%s' invalid or incompatible with argument"},
        {"%d", {true}, "Format '%d' invalid or incompatible with argument"},
        {"%p", {1}, "Format '%p' invalid or incompatible with argument"},
        {"%q", {1}, "Format '%q' invalid or incompatible with argument"},
        {"50%", {}, "Format '50%' invalid or incompatible with argument"},
        {"%*d", {"w", 1}, "Format '%*d' invalid or incompatible with argument"},
        {"%d", {Variant("abc")}, "Format '%d' invalid or incompatible with argument"},
        {"%d %d", {1}, "No argument for format '%d %d'"},
        {"%3:d", {1}, "No argument for format '%3:d'"},
    };
    for (const Case& c : cases) {
        try {
            Format(c.format, c.args);
            // Reached only when Format returned normally, which is a failure for every row here.
            ADD_FAILURE() << c.format;
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

TEST(FloatFormats, FloatToStrF) {
    TFormatSettingsGuard guard;
    // The default currency string is empty, so a visible one is needed to check where it is
    // placed.
    FormatSettings().CurrencyString = "$";
    struct Case {
        double v;
        TFloatFormat f;
        int precision, digits;
        const char* expected;
    };
    // For ffExponent the precision counts significant digits and the last number is the least
    // count of exponent digits: 4 and 2 turn 1234.5678 into 1.235E+03. A value that rounds to zero
    // loses its sign (-0.004), and 1e20 has too many integer digits for precision 15, so ffFixed
    // falls back to the exponent form.
    const Case cases[] = {
        {1234.5678, ffFixed, 15, 2, "1234.57"},
        {1234.5678, ffNumber, 15, 2, "1,234.57"},
        {-0.004, ffFixed, 15, 2, "0.00"},
        {1e20, ffFixed, 15, 2, "1.00000000000000E+20"},
        {1234.5678, ffExponent, 4, 2, "1.235E+03"},
        {-1234.5678, ffExponent, 15, 3, "-1.23456780000000E+003"},
        {0.0, ffExponent, 3, 0, "0.00E+0"},
        {12345.6, ffGeneral, 4, 0, "1.235E4"},
        {0.00012, ffGeneral, 4, 2, "0.00012"},
        {1234.5678, ffCurrency, 15, 2, "$1,234.57"},
        {-1234.5678, ffCurrency, 15, 2, "-$1,234.57"},
        {std::nan(""), ffFixed, 15, 2, "NAN"},
    };
    for (const Case& c : cases) EXPECT_EQ(FloatToStrF(c.v, c.f, c.precision, c.digits), c.expected) << c.expected;
    // The two layouts are independent: -5 follows NegCurrFormat 0 and gives "($5)", although
    // CurrencyFormat 3 would put the sign after the number.
    FormatSettings().NegCurrFormat = 0;
    FormatSettings().CurrencyFormat = 3;
    EXPECT_EQ(FloatToStrF(-5, ffCurrency, 15, 0), "($5)");
    EXPECT_EQ(FloatToStrF(5, ffCurrency, 15, 1), "5.0 $");
}

TEST(FloatFormats, FloatToStrAcrossMagnitudes) {
    // 1.25 * 10^e is written in fixed notation from 1E-4 up to below 1E15.
    for (int e = -20; e <= 20; ++e) {
        // Parsing the decimal text avoids the rounding errors that repeated multiplication by ten
        // would gather.
        const double v = StrToFloat("1.25E" + std::to_string(e));
        std::string expected;
        if (e < -4 || e > 14) {
            expected = "1.25E" + std::to_string(e);
        } else if (e >= 2) {
            // The digits 125 already cover e = 2, so e - 2 zeros follow; e = 14 gives 12 zeros and
            // 15 digits in all.
            expected = "125" + std::string(static_cast<size_t>(e - 2), '0');
        } else if (e == 1) {
            expected = "12.5";
        } else if (e == 0) {
            expected = "1.25";
        } else {
            // e = -1 needs no extra zero (0.125), e = -4 needs three (0.000125).
            expected = "0." + std::string(static_cast<size_t>(-e - 1), '0') + "125";
        }
        EXPECT_EQ(FloatToStr(v), expected) << e;
        EXPECT_EQ(StrToFloat(FloatToStr(v)), v) << e;
    }
    // Rounding to 15 digits is half away from zero on the exact value.
    EXPECT_EQ(FloatToStr(100000000000000.5), "100000000000001");
    // The sum is slightly above 0.3 in binary, but the difference lies beyond the 15 digits
    // written.
    EXPECT_EQ(FloatToStr(0.1 + 0.2), "0.3");
}

TEST(FloatFormats, FormatFloatPictures) {
    struct Case {
        const char* picture;
        double v;
        const char* expected;
    };
    // The section is chosen after rounding, so 0.001 under "0.00" takes the zero section. An empty
    // negative section falls back to the first one with a minus sign. In "##0.0E+0" three integer
    // places take three digits, which leaves exponent 2 for 12345.
    const Case cases[] = {
        {"0.00", 2.5, "2.50"},
        {"#,##0.00", 1234567.891, "1,234,567.89"},
        {"#,##0.00", -1234.5, "-1,234.50"},
        {"#,##0", 999, "999"},
        {"0,000", 12, "0,012"},
        {"#.##", 0.5, ".5"},
        {"0.###", 1.5, "1.5"},
        {"0.###", 2, "2"},
        {"000", 7, "007"},
        {"#", 0, ""},
        {"0", 2.5, "3"},
        {"0", -2.5, "-3"},
        {"0.00", 1e20, "100000000000000000000.00"},
        {"0.00E+00", 12345, "1.23E+04"},
        {"0.00E-00", 0.00012345, "1.23E-04"},
        {"0.00E-00", 12345, "1.23E04"},
        {"##0.0E+0", 12345, "123.5E+2"},
        {"0.00;(0.00);zero", -1.5, "(1.50)"},
        {"0.00;(0.00);zero", 0, "zero"},
        {"0.00;(0.00);zero", 0.001, "zero"},
        {"0.00;;zero", -1.5, "-1.50"},
        {"\"Total:\" 0", 5, "Total: 5"},
        {"'x'0'%'", 3, "x3%"},
        {"", 1.5, "1.5"},
        {"0.0", -0.01, "0.0"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatFloat(c.picture, c.v), c.expected) << c.picture << " " << c.v;
    TFormatSettingsGuard guard;
    // The picture keeps '.' and ',' as its own symbols; only the output follows the settings.
    FormatSettings().DecimalSeparator = ',';
    FormatSettings().ThousandSeparator = '.';
    EXPECT_EQ(FormatFloat("#,##0.00", 1234.5), "1.234,50");
}

TEST(FloatFormats, CurrencyTexts) {
    struct Case {
        const char* text;
        bool ok;
        int64_t scaled;
    };
    // Scaled counts ten-thousandths, and halves round away from zero: 1.23456 is 12345.6 units and
    // becomes 12346, -0.00005 is -0.5 units and becomes -1. The two longest accepted numbers are
    // the exact ends of the 64-bit range.
    const Case cases[] = {
        {"1.23456", true, 12346},
        {"-0.00005", true, -1},
        {"0.00004", true, 0},
        {"1e3", true, 10000000},
        {" 12 ", true, 120000},
        {"922337203685477.5807", true, INT64_MAX},
        {"-922337203685477.5808", true, INT64_MIN},
        {"922337203685477.5808", false, 0},
        {"abc", false, 0},
        {"1e100", false, 0},
    };
    for (const Case& c : cases) {
        Currency v;
        EXPECT_EQ(TryStrToCurr(c.text, v), c.ok) << c.text;
        // The scaled column has a meaning only for texts that parse.
        if (c.ok) {
            EXPECT_EQ(v.Scaled, c.scaled) << c.text;
        }
    }
    EXPECT_EQ(CurrToStr(Currency::FromScaled(125000)), "12.5");
    EXPECT_EQ(CurrToStr(Currency::FromScaled(-5)), "-0.0005");
    EXPECT_THROW(StrToCurr("x"), EConvertError);
}
