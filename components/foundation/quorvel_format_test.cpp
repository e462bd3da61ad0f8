/*
 * Pins down the exact results of the formatting helpers, error texts included, so a change of
 * wording in the underlying Format shows up here too.
 */
#include "components/foundation/quorvel_format.h"

#include <gtest/gtest.h>

#include "components/foundation/foundation_test_util.h"
#include "platform/core/exceptions.h"

namespace Quorvelcube {
namespace {

TEST(QuorvelFormat, WithoutArgumentsTheFormatComesBackUnchanged) {
    // Had this gone through Format, the lone percent sign or the unfilled %s would have raised an
    // error.
    EXPECT_EQ(QuorvelFormat("100% done, %s and %d", {}), "100% done, %s and %d");
    EXPECT_EQ(QuorvelFormat("%", {}), "%");
}

TEST(QuorvelFormat, FillsTypeCheckedArguments) {
    EXPECT_EQ(QuorvelFormat("Value '%s' at %d", {"x", 7}), "Value 'x' at 7");
}

TEST(QuorvelFormat, ConversionErrorsNameTheFormat) {
    // The two cases fail for different reasons, an argument of the wrong kind and a missing one,
    // and both must end with the same added line.
    const auto mismatch =
        testing::catch_exception<vcl::EConvertError>([] { QuorvelFormat("%d items", {"many"}); });
    EXPECT_EQ(mismatch.Message(),
              "Format '%d items' invalid or incompatible with argument\nFormat string is '%d items'.");
    const auto missing =
        testing::catch_exception<vcl::EConvertError>([] { QuorvelFormat("%s and %s", {"one"}); });
    EXPECT_EQ(missing.Message(), "No argument for format '%s and %s'\nFormat string is '%s and %s'.");
}

TEST(QuorvelFormatString, FormatsTextsOfAnyLength) {
    EXPECT_EQ(QuorvelFormatString("%s=%03d", "n", 7), "n=007");
    // Far longer than a typical fixed buffer, so a result cut to such a size would fail.
    const std::string long_text(5000, 'y');
    EXPECT_EQ(QuorvelFormatString("[%s]", long_text.c_str()), "[" + long_text + "]");
    EXPECT_EQ(QuorvelFormatString("%s", ""), "");
}

TEST(CheckFormatString, AcceptsOnlyFormatsThatTakeOneText) {
    const struct {
        const char* format;
        bool ok;
    } cases[] = {
        {"Value: %s", true},
        {"%s", true},
        {"Total: %s%%", true},
        {"[%-12s]", false}, // a width breaks the literal "%s" the test looks for
        {"abc", false},
        {"", false},
        // would read a number or a second argument that is not there
        {"%d %s", false},
        {"%s of %s", false},
        {"%s %n", false},
    };
    // The format is printed on failure, since all cases share this one line.
    for (const auto& c : cases) EXPECT_EQ(check_format_string(c.format), c.ok) << c.format;
}

} // namespace
} // namespace Quorvelcube
