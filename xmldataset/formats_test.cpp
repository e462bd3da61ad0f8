/*
 * Pins down the grammar of the format text, the defaults and type names, and the restoring of the
 * settings. The grammar test runs a table of texts through the parser and compares the reason
 * number, then either the parsed fields or the untouched entry. The last test leaves a scope of
 * four guards by an exception.
 */
#include "xmldataset/formats.h"

#include <gtest/gtest.h>

#include "platform/sysutils/formatsettings.h"

namespace {

using Xmlds_dataset::parse_date_time_format;
using Xmlds_dataset::TFormating;

TEST(DateTimeFormat, Grammar) {
    struct Case {
        std::string format;
        int32_t reason; // 0: accepted
        std::string date_format;
        char date_separator;
        char time_separator;
    };
    // Rejected rows give just the text and the reason; their other members are empty or zero and
    // are not read. For example, "yyyy-dd-MM HH:mm:ss" passes the year and the separator, then has
    // "dd" where "MM" is due and gives 43.
    const Case cases[] = {
        {"dd.MM.yyyy HH:mm:ss", 0, "dd.MM.yyyy", '.', ':'},
        {"yyyy-MM-dd HH:mm", 0, "yyyy-MM-dd", '-', ':'},
        {" \tMM/dd/yy  hh.mm.ss \t", 0, "MM/dd/yy", '/', '.'},
        {"yy-MM-dd hh:mm:ss", 0, "yy-MM-dd", '-', ':'},
        {"yyyy-MM-dd", 0, "yyyy-MM-dd", '-', ','}, // a date alone keeps the time separator
        {" dd.MM.yy \t", 0, "dd.MM.yy", '.', ','},
        {"yy-MM-d", 42},
        {"yyyy-MM-dd HH", 49},
        {"yyyy-dd-MM HH:mm:ss", 43},
        {"MM-yyyy-dd HH:mm:ss", 44},
        {"dd-yyyy-MM HH:mm:ss", 45},
        {"dd.MM-yyyy HH:mm:ss", 46},
        {"YYYY-MM-dd HH:mm:ss", 47},       // tokens are case-sensitive
        {"dd\x01MM\x01yyyy HH:mm:ss", 47}, // a separator below blank
        {"dd\xB7MM\xB7yyyy HH:mm:ss", 47}, // bytes from 128 count as below blank
        {"dd.MM.yyyyTHH:mm:ss", 48},
        {"dd.MM.yyyy     HH:m", 49},
        {"dd.MM.yyyy HH:mm-ss", 50},
        {"dd.MM.yyyy HH:MM:ss", 51},
        {"dd.MM.yyyy HH:mm:SS", 51},
        {"dd.MM.yyyy mm:HH:ss", 52},
        {"dd.MM.yyyy HH:mm:ss x", 53},
    };
    for (const Case& c : cases) {
        TFormating entry;
        entry.decimal_point = ',';
        // Both presets differ from the defaults, so the checks can tell a value the parser wrote
        // from one it left alone.
        entry.time_separator = ',';
        const TFormating before = entry;
        EXPECT_EQ(parse_date_time_format(c.format, entry), c.reason) << c.format;
        if (c.reason == 0) {
            EXPECT_EQ(entry.date_format, c.date_format) << c.format;
            EXPECT_EQ(entry.date_separator, c.date_separator) << c.format;
            EXPECT_EQ(entry.time_separator, c.time_separator) << c.format;
            EXPECT_EQ(entry.decimal_point, ','); // not the parser's
        } else {
            // A rejected text may hold a complete date, as with reason 53, so this shows that
            // nothing is stored before the end is reached.
            EXPECT_EQ(entry.date_format, before.date_format) << c.format;
            EXPECT_EQ(entry.date_separator, before.date_separator) << c.format;
        }
    }
}

TEST(DateTimeFormat, DefaultsAndTypeNames) {
    const TFormating entry;
    EXPECT_EQ(entry.date_format, "d/m/y");
    EXPECT_EQ(entry.date_separator, '.');
    EXPECT_EQ(entry.time_separator, ':');
    EXPECT_EQ(entry.decimal_point, '.');

    EXPECT_EQ(XMLName2VCLType("Smallint"), vcl::ftSmallint);
    EXPECT_EQ(XMLName2VCLType("integer"), vcl::ftUnknown); // exact case only
    EXPECT_STREQ(VCLType2XMLName(vcl::ftCurrency), "Currency");
    EXPECT_EQ(VCLType2XMLName(vcl::ftBoolean), nullptr);
}

TEST(DateTimeFormat, GuardsRestoreTheSettingsOnEveryPath) {
    const vcl::TFormatSettings before = vcl::FormatSettings();
    try {
        Cxmldataset::DecimalSeparatorHelper d(',');
        Cxmldataset::DateSeparatorHelper s('.');
        Cxmldataset::TimeSeparatorHelper t('.');
        Cxmldataset::ShortDateFormatHelper f("dd.MM.yyyy");
        // Shows that the guards took effect; without this, the checks after the block could pass
        // although nothing had changed.
        EXPECT_EQ(vcl::FormatSettings().DecimalSeparator, ',');
        EXPECT_EQ(vcl::FormatSettings().ShortDateFormat, "dd.MM.yyyy");
        // Unwinding destroys the four guards in reverse order before the handler runs, so the
        // checks below see the settings after all four destructors.
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(vcl::FormatSettings().DecimalSeparator, before.DecimalSeparator);
    EXPECT_EQ(vcl::FormatSettings().DateSeparator, before.DateSeparator);
    EXPECT_EQ(vcl::FormatSettings().TimeSeparator, before.TimeSeparator);
    EXPECT_EQ(vcl::FormatSettings().ShortDateFormat, before.ShortDateFormat);
}

} // namespace
