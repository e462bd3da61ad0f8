#include "platform/sysutils/unicode_props.h"

#include <gtest/gtest.h>

using namespace vcl;

TEST(UnicodeProps, SimpleCaseMappings) {
    const struct {
        char32_t upper;
        char32_t lower;
    } pairs[] = {
        {U'A', U'a'},       {0xC4, 0xE4},     {0xDE, 0xFE},   {0x100, 0x101},   // runs of every second
        {0x12E, 0x12F},     {0x178, 0xFF},    {0x401, 0x451}, {0x416, 0x436},   // Ÿ ÿ, Ё ё, Ж ж
        {0x3A3, 0x3C3},     {0x1C4, 0x1C6},   {0x1E9E, 0xDF}, {0xFF21, 0xFF41}, // Σ σ, Ǆ ǆ, ẞ ß, Ａ ａ
        {0x10400, 0x10428}, {0x1F88, 0x1F80},                                   // Deseret, ᾈ ᾀ
    };
    for (const auto& p : pairs) {
        SCOPED_TRACE(testing::Message() << std::hex << uint32_t(p.upper));
        EXPECT_EQ(UnicodeToLower(p.upper), p.lower);
        if (p.upper != 0x1E9E) {
            EXPECT_EQ(UnicodeToUpper(p.lower), p.upper);
        }
    }
    // One-way and missing mappings.
    EXPECT_EQ(UnicodeToUpper(0x3C2), 0x3A3u); // final sigma
    EXPECT_EQ(UnicodeToLower(0x130), U'i');   // capital I with dot
    EXPECT_EQ(UnicodeToUpper(0xDF), 0xDFu);   // ß keeps its one letter
    EXPECT_EQ(UnicodeToUpper(0x1C5), 0x1C4u); // title-case ǅ
    EXPECT_EQ(UnicodeToLower(0x1C5), 0x1C6u);
    EXPECT_EQ(UnicodeToLower(0x101), 0x101u); // a lower-case letter in a run of pairs
    for (char32_t none : {char32_t(U'1'), char32_t(0x6771), char32_t(0x10FFFF), char32_t(0x110000)}) {
        EXPECT_EQ(UnicodeToLower(none), none);
        EXPECT_EQ(UnicodeToUpper(none), none);
    }
}

TEST(UnicodeProps, TerminalWidths) {
    const struct {
        char32_t cp;
        int width;
    } cases[] = {
        {U'a', 1},   {0x7, 0},     {0x7F, 0},    {0xA0, 1},    {0xAD, 1},    {0x301, 0},    {0x489, 0},
        {0x600, 1},  {0x200B, 0},  {0x200D, 0},  {0xFEFF, 0},  {0x1100, 2},  {0x1160, 0},   {0x3000, 2},
        {0x3042, 2}, {0x302A, 0},  {0x4E00, 2},  {0x9FFF, 2},  {0xAC00, 2},  {0xE000, 1},   {0xFF21, 2},
        {0xFF61, 1}, {0x1F600, 2}, {0x20000, 2}, {0x2FFFD, 2}, {0xE0001, 0}, {0x10FFFF, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(UnicodeWidth(c.cp), c.width) << std::hex << uint32_t(c.cp);
}
