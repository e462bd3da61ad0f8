/*
 * Pins down small shared helpers by fixed values: the string hash, the forgiving Base64 decoder,
 * day numbers counted from 1601, the error classes and the library record.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/day_date.h"
#include "common/hash.h"
#include "common/library_info.h"
#include "common/system_error.h"

using namespace vorn;

namespace {

TEST(Hash, ElfHash) {
    EXPECT_EQ(str_hash(""), 0u);
    EXPECT_EQ(str_hash("a"), 97u);
    // The byte is taken as a signed char: 0xE9 extends to 0xFFFFFFE9, the top four bits are folded
    // in as 0xF0, 0xE9 xor 0xF0 gives 0x19, and the top bits are cleared.
    EXPECT_EQ(str_hash("\xE9"), 0x0FFFFF19u);
    EXPECT_EQ(mem_hash("a\0b", 3), (97u << 8) + 98u);
    EXPECT_EQ(mem_hash("abc", 3), str_hash("abc"));
    // A long text exercises the folding of the top four bits.
    std::string long_text(100, 'z');
    EXPECT_EQ(str_hash(long_text.c_str()) & 0xF0000000u, 0u);
}

std::vector<unsigned char> decode(const std::string& text, size_t expected_block) {
    size_t n = 99;
    unsigned char* out = base64_decode(text.data(), text.size(), &n);
    EXPECT_NE(out, nullptr);
    EXPECT_EQ(expected_block, ((text.size() + 3) / 4) * 3);
    std::vector<unsigned char> bytes(out, out + n);
    // The rest of the block stays zero-filled.
    for (size_t i = n; i < expected_block; ++i) EXPECT_EQ(out[i], 0);
    std::free(out);
    return bytes;
}

TEST(Base64, TolerantDecoding) {
    using bytes = std::vector<unsigned char>;
    struct Case {
        std::string text;
        bytes want;
    };
    // "==" ends the data, whereas a single "=" with more text after it is skipped: "QQ=QUJD"
    // decodes as "QQQUJD", 36 bits, of which the 4 whole bytes are kept. White space and bytes
    // above 0x7F are skipped too.
    const Case cases[] = {
        {"QUJD", {'A', 'B', 'C'}},
        {"QUI=", {'A', 'B'}},
        {"QQ==", {'A'}},
        {"QQ==QUJD", {'A'}},
        {"QQ=QUJD", {0x41, 0x04, 0x14, 0x24}},
        {"Q Q\r\nQ=", {0x41, 0x04}},
        {"", {}},
        {"\xC3QUJD\xA9", {'A', 'B', 'C'}},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(c.text, ((c.text.size() + 3) / 4) * 3), c.want) << c.text;
}

TEST(DayNumbers, FixedPoints) {
    auto days = [](int y, int m, int d) {
        return date_to_days(date_t{static_cast<uint8_t>(d), static_cast<uint8_t>(m), static_cast<uint16_t>(y)});
    };
    EXPECT_EQ(days(1601, 1, 1), 1);
    EXPECT_EQ(days(1601, 12, 31), 365);
    // Three years of 365 days, 31 for January and 29 for February 1604 make 1155, so 1 March is
    // day 1156.
    EXPECT_EQ(days(1604, 3, 1), 1156);
    date_t d{};
    // 146097 is the number of days in 400 Gregorian years, here 1601 through 2000.
    days_to_date(146097, d);
    EXPECT_EQ(d.year, 2000);
    EXPECT_EQ(d.month, 12);
    EXPECT_EQ(d.day, 31);
    days_to_date(365, d);
    EXPECT_EQ((std::vector<int>{d.year, d.month, d.day}), (std::vector<int>{1601, 12, 31}));
    days_to_date(366, d);
    EXPECT_EQ((std::vector<int>{d.year, d.month, d.day}), (std::vector<int>{1602, 1, 1}));
}

TEST(DayNumbers, RoundTripOfEveryDayTo9999) {
    static const int month_days[] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Counts on across months and years, so a gap or a repeat at a boundary fails as well as a
    // wrong conversion back.
    int32_t expected = 1;
    for (int y = 1601; y <= 9999; ++y) {
        bool leap = y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
        for (int m = 1; m <= 12; ++m) {
            int last = month_days[m] + (m == 2 && leap ? 1 : 0);
            for (int day = 1; day <= last; ++day, ++expected) {
                date_t in{static_cast<uint8_t>(day), static_cast<uint8_t>(m), static_cast<uint16_t>(y)};
                int32_t n = date_to_days(in);
                ASSERT_EQ(n, expected) << y << '-' << m << '-' << day;
                date_t out{};
                days_to_date(n, out);
                ASSERT_EQ(out.year, y) << n;
                ASSERT_EQ(out.month, m) << n;
                ASSERT_EQ(out.day, day) << n;
            }
        }
    }
}

TEST(SystemError, CarriesCodeAndText) {
    errno = ENOENT;
    // The default constructor takes its code from errno, so nothing that may change errno can come
    // between the two lines.
    system_error e;
    EXPECT_EQ(e.error_code, static_cast<uint32_t>(ENOENT));
    EXPECT_STREQ(e.what(), "No such file or directory");
    posix_error p(EACCES);
    EXPECT_EQ(p.error(), EACCES);
    EXPECT_STREQ(p.what(), "Permission denied");
    EXPECT_STREQ(system_error(99999).what(), "Unknown error 99999");
}

TEST(LibraryInfo, Record) {
    const auto& r = library_info();
    EXPECT_STREQ(r.short_name, "vorn");
    // One byte for each part: 0x03, 0x05 and 0x24 (36) match the "3.5.36" below.
    EXPECT_EQ(r.version, 0x03052400u);
    EXPECT_STREQ(r.version_text, "3.5.36");
}

}  // namespace
