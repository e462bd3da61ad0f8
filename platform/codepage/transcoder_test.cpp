/*
 * Tests name lookup, conversion in both directions, the errors for undecodable input and the byte
 * maps made for expat. The tests share the process-wide table, which is loaded before they run,
 * and rely on the character-set database holding the names used here.
 */
#include "platform/codepage/transcoder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string convert(const char* from, const char* to, const std::string& text) {
    return transcode(CodePage(from), CodePage(to), text);
}

TEST(Transcoder, NamesAnyCaseAliasesAndUnknownNames) {
    EXPECT_EQ(findCodePage("UTF-8"), 65001u);
    EXPECT_EQ(findCodePage("utf-8"), 65001u);
    EXPECT_EQ(findCodePage("Windows-1251"), 1251u);
    EXPECT_EQ(findCodePage("cp1251"), 1251u);      // an alias
    EXPECT_EQ(findCodePage("Latin1"), 28591u);     // an alias
    EXPECT_EQ(CharsetTable().count("utf-16"), 0u); // its code page is not one this machine converts
    try {
        // The lookup uses the lower-cased name, but the message must show it as the caller wrote
        // it.
        findCodePage("X-Unknown");
        ADD_FAILURE();
    } catch (const TranscoderException& e) {
        EXPECT_EQ(e.getMessage(), "could not find 'X-Unknown' encoding");
    }
}

TEST(Transcoder, Conversions) {
    struct Case {
        const char* from;
        const char* to;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"utf-8", "iso-8859-1", "\xC3\xA9", "\xE9"},
        {"utf-8", "windows-1251", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
         "\xCF\xF0\xE8\xE2\xE5\xF2"},
        {"windows-1251", "utf-8", "\xCF\xF0\xE8\xE2\xE5\xF2",
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"utf-8", "windows-1252", "\xE2\x82\xAC", "\x80"},              // three-byte sequence
        {"utf-8", "utf-8", "a\xF0\x9F\x98\x80z", "a\xF0\x9F\x98\x80z"}, // surrogate pair
        {"iso-8859-1", "utf-8", std::string(200, '\xFF'),
         [] { // the output grows
             // Each byte 0xFF becomes two, 400 in all, which exactly fills the first output buffer
             // of twice the input.
             std::string s;
             for (int i = 0; i < 200; ++i) s += "\xC3\xBF";
             return s;
         }()},
        {"utf-8", "iso-8859-1", "\xE2\x82\xAC", "?"}, // a character the target lacks
        {"utf-8", "us-ascii", "", ""},
        {"utf-8", "utf-8", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    // Sizes are passed along with the text, so the case with a zero byte inside must keep all
    // three bytes.
    for (const Case& c : cases) EXPECT_EQ(convert(c.from, c.to, c.in), c.out) << c.from << " -> " << c.to;
}

TEST(Transcoder, UndecodableInput) {
    struct Case {
        const char* from;
        std::string in;
        const char* message;
    };
    // The first two inputs end inside a character, so decoding stops early without an error of its
    // own. In the third, 0xC0 is outside us-ascii and the system call itself fails.
    const Case cases[] = {
        {"utf-8", "ab\xE2\x82", "could not convert string (transcodeFrom failed)"},
        {"shift_jis", "a\x81", "could not convert string (transcodeFrom failed)"},
        {"us-ascii", "a\xC0", "MultiByteToWideChar: "},
    };
    for (const Case& c : cases) {
        try {
            convert(c.from, "utf-8", c.in);
            ADD_FAILURE() << c.from;
        } catch (const TranscoderException& e) {
            // Only the start is compared, because the system's error text follows the colon.
            EXPECT_EQ(e.getMessage().substr(0, std::string(c.message).size()), c.message) << c.from;
        }
    }
}

TEST(Transcoder, ByteMaps) {
    int map[256];
    fillByteMap(CodePage("windows-1251"), map);
    for (int b = 0; b < 128; ++b) EXPECT_EQ(map[b], b);
    EXPECT_EQ(map[0xC0], 0x0410);
    EXPECT_EQ(map[0xFF], 0x044F);
    // windows-1251 has no lead bytes, and the test expects a character for every byte.
    for (int b = 0; b < 256; ++b) EXPECT_GE(map[b], 0) << b;

    fillByteMap(CodePage("shift_jis"), map);
    EXPECT_EQ(map['A'], 'A');
    // 0x81 and 0xE0 are lead bytes in Shift-JIS and mean nothing without a second byte.
    EXPECT_EQ(map[0x81], -1);
    EXPECT_EQ(map[0xE0], -1);
    EXPECT_EQ(map[0xB1], 0xFF71); // a single-byte katakana

    // Bytes a set leaves undefined are no characters; the rest of it still reads.
    fillByteMap(CodePage("iso-8859-3"), map);
    EXPECT_EQ(map[0xA5], -1);
    EXPECT_EQ(map[0xA1], 0x0126);
}

} // namespace
