#include "platform/codepage/rtf_chars.h"

#include <gtest/gtest.h>

using namespace vcl;

// The process's code set is UTF-8 here: the test never calls setlocale.
TEST(RtfCharDecoder, EscapesWaitAndDecodeTogetherInOrder) {
    TRtfCharDecoder d;
    EXPECT_TRUE(d.Empty());
    EXPECT_EQ(d.Take(), "");
    // Bytes of one Shift-JIS character, then a unit, then a byte of 1252.
    d.SetCodePage(932);
    d.AddByte(0x93);
    EXPECT_FALSE(d.Empty());
    d.AddByte(0x8C);
    d.AddUnicode(1052);
    d.SetCodePage(1252);
    d.AddByte(0xE9);
    EXPECT_EQ(d.Take(), "\u6771\u041c\u00e9");
    EXPECT_TRUE(d.Empty());

    // Code pages this system lacks change nothing.
    for (int64_t number : {int64_t(0), int64_t(-1251), int64_t(99999), int64_t(1) << 40})
        d.SetCodePage(number);
    EXPECT_EQ(d.CodePage(), 1252u);

    // Surrogate halves pair up when they come together; alone each is '?'.
    d.AddUnicode(-10179);
    d.AddUnicode(-8704);
    EXPECT_EQ(d.Take(), "\U0001F600");
    d.AddUnicode(-10179);
    EXPECT_EQ(d.Take(), "?");
    for (int64_t n : {int64_t(65536), int64_t(-65536), int64_t(1) << 40}) d.AddUnicode(n);
    d.AddUnicode(0);
    EXPECT_EQ(d.Take(), "\ufffd\ufffd\ufffd");
}

TEST(RtfCharDecoder, FallbackCountsHoldForTheirGroup) {
    TRtfCharDecoder d;
    auto fallback = [&d] {
        int n = 0;
        while (d.SkipFallback()) ++n;
        return n;
    };
    d.AddUnicode(65);
    EXPECT_EQ(fallback(), 1);
    d.SetFallbackCount(2);
    d.OpenGroup();
    d.SetFallbackCount(0);
    d.AddUnicode(65);
    EXPECT_EQ(fallback(), 0);
    d.OpenGroup();
    d.AddUnicode(65);
    EXPECT_EQ(fallback(), 0);
    d.CloseGroup();
    d.CloseGroup();
    d.AddUnicode(65);
    EXPECT_EQ(fallback(), 2);
    // A brace ends a fallback; one without its group too.
    d.AddUnicode(65);
    d.CloseGroup();
    EXPECT_EQ(fallback(), 0);
    d.SetFallbackCount(1000);
    d.AddUnicode(65);
    EXPECT_EQ(fallback(), 16);
    EXPECT_EQ(d.Take(), "AAAAAA");
}
