/*
 * These tests call the char and string_ptr descriptors directly on packed byte buffers built by
 * text_field and make. Most checks look at the raw bytes as well as the returned value, so they
 * also pin what happens behind the zero byte and at the last byte of the field. Within a test the
 * same buffer is reused, so an expectation often depends on what the calls before it left there.
 */
#include "recordtypes/string_types.h"

#include <gtest/gtest.h>

#include <sstream>

#include "recordtypes/osk_error.h"
#include "recordtypes/test_values.h"

namespace osk {
namespace {

using testing::desc;
using testing::make;
using testing::text_field;
using testing::values;

using bytes = std::vector<unsigned char>;

TEST(CharType, FromStringAndFill) {
    auto f = text_field("", 4);
    // The stated length is far beyond the text and the field. Width 4 leaves room for three
    // characters, and the result counts these without the zero byte.
    EXPECT_EQ(f.d().from_string(f.data(), 4, "abcdef", 0x7FFFFFFF), 3);
    EXPECT_EQ(f.bytes, (bytes{'a', 'b', 'c', 0}));
    // Only 'x' and its zero byte are written. The 'c' of the previous call stays at index 2, so
    // bytes behind the terminator carry no meaning.
    EXPECT_EQ(f.d().from_string(f.data(), 4, "xyz", 1), 1);
    EXPECT_EQ(f.bytes, (bytes{'x', 0, 'c', 0}));
    EXPECT_EQ(f.d().from_string(f.data(), 4, nullptr, 3), 0);

    EXPECT_EQ(f.d().fill(f.data(), 4, im_max), f.data());
    EXPECT_EQ(f.bytes, (bytes{0xFF, 0xFF, 0xFF, 0}));
    // A null result says that the mode wrote nothing; the unchanged bytes are checked after both
    // calls.
    EXPECT_EQ(f.d().fill(f.data(), 4, im_null), nullptr);
    EXPECT_EQ(f.d().fill(f.data(), 4, im_default), nullptr);
    EXPECT_EQ(f.bytes, (bytes{0xFF, 0xFF, 0xFF, 0}));
    f.d().fill(f.data(), 4, im_zero);
    EXPECT_EQ(f.bytes, bytes(4, 0));
    EXPECT_TRUE(f.d().is_zero(f.data(), 4));

    // Replicating a default value keeps the field terminated.
    EXPECT_EQ(f.d().copy_values(f.data(), 4, "defaults"), f.bytes.data() + 4);
    EXPECT_EQ(f.bytes, (bytes{'d', 'e', 'f', 0}));
}

TEST(CharType, Compare) {
    const auto cmp = [](const values& a, const values& b, uint32_t mods) {
        return a.d().compare(b.d(), a.data(), a.count, b.data(), b.count, mods);
    };
    // The texts agree over the shorter width, so the result is the difference of the widths, 4 - 8
    // = -4.
    EXPECT_EQ(cmp(text_field("abc", 4), text_field("abc", 8), 0), -4);
    EXPECT_GT(cmp(text_field("abd", 8), text_field("abc", 4), 0), 0);
    EXPECT_NE(cmp(text_field("Hello", 8), text_field("hELLO", 8), 0), 0);
    EXPECT_EQ(cmp(text_field("Hello", 8), text_field("hELLO", 8), cmp_abs), 0);
    // As unsigned bytes 0xE4 is 228 and sorts after 'a' (97); as a signed char it would be -28 and
    // sort before it.
    EXPECT_LT(cmp(text_field("a", 4), text_field("\xE4", 4), 0), 0); // bytes compare unsigned
    try {
        cmp(text_field("a", 4), make<int32_t>(st_int32, {1}), 0);
        FAIL();
    } catch (const incompatible_error& e) {
        EXPECT_STREQ(e.what(), "Types <char> and <int32 > are not compatible");
    }
}

TEST(CharType, AssignFromTextTypes) {
    auto f = text_field("", 4);
    auto long_src = text_field("abcdefg", 8);
    f.d().assign(long_src.d(), f.data(), 4, long_src.data(), 8);
    EXPECT_EQ(f.bytes, (bytes{'a', 'b', 'c', 0}));
    // A byte source is taken by its count, so the zero in the middle does not end the copy and 'y'
    // still arrives at index 2.
    auto raw = make<uint8_t>(st_byte, {'x', 0, 'y'});
    f.d().assign(raw.d(), f.data(), 4, raw.data(), 3);
    EXPECT_EQ(f.bytes, (bytes{'x', 0, 'y', 0}));

    // From a longer string_ptr text the field is full and unterminated; readers stop at its width.
    const char* text = "abcdefgh";
    auto ptr = make<const char*>(st_string_ptr, {text});
    f.d().assign(ptr.d(), f.data(), 4, ptr.data(), 1);
    EXPECT_EQ(f.bytes, (bytes{'a', 'b', 'c', 'd'}));
    EXPECT_EQ(f.d().to_string(f.data(), 4), "abcd");
    std::ostringstream out;
    f.d().print(out, f.data(), 4);
    EXPECT_EQ(out.str(), "abcd");
    // The pointed-to text has eight characters and the full field four. The first four agree, so
    // the longer text is the greater one, and the field must not be read past its width to find
    // that out.
    EXPECT_EQ(desc(st_string_ptr).compare(f.d(), ptr.data(), 1, f.data(), 4, 0), 1);

    const char* null_text = nullptr;
    auto null_ptr = make<const char*>(st_string_ptr, {null_text});
    f.d().assign(null_ptr.d(), f.data(), 4, null_ptr.data(), 1);
    EXPECT_EQ(f.bytes, bytes(4, 0));
    // Two pointers do not fit one char field: the assignment leaves the field alone and does not
    // throw, unlike the wrong source type below.
    auto pair = make<const char*>(st_string_ptr, {text, text});
    auto kept = text_field("kep", 4);
    kept.d().assign(pair.d(), kept.data(), 4, pair.data(), 2);
    EXPECT_EQ(kept.bytes, (bytes{'k', 'e', 'p', 0}));
    EXPECT_THROW(f.d().assign(desc(st_int32), f.data(), 4, pair.data(), 1), incompatible_error);
}

TEST(CharType, ReadStopsAtBlank) {
    std::istringstream in("  alphabet soup");
    auto f = text_field("", 6);
    // Width 6 takes five characters, so "alphabet" is split: the first read stops after "alpha"
    // and the second goes on with "bet" up to the blank.
    f.d().read(in, f.data(), 6);
    EXPECT_EQ(f.d().to_string(f.data(), 6), "alpha");
    f.d().read(in, f.data(), 6);
    EXPECT_EQ(f.d().to_string(f.data(), 6), "bet");
    EXPECT_EQ(in.peek(), ' ');
}

TEST(StringPtrType, Operations) {
    const SScalarDesc& sp = desc(st_string_ptr);
    const char* null_text = nullptr;
    const char* empty = "";
    auto v = make<const char*>(st_string_ptr, {null_text});
    EXPECT_EQ(sp.to_string(v.data(), 1), "<NULL>");
    EXPECT_TRUE(sp.is_zero(v.data(), 1));
    // A pointer to an empty text counts as zero just like a null pointer; one non-empty text among
    // the elements is enough to make the field non-zero.
    EXPECT_TRUE(sp.is_zero(make<const char*>(st_string_ptr, {empty, null_text}).data(), 2));
    EXPECT_FALSE(sp.is_zero(make<const char*>(st_string_ptr, {empty, "x"}).data(), 2));

    const char* apple = "apple";
    auto a = make<const char*>(st_string_ptr, {apple, "pear"});
    auto b = make<const char*>(st_string_ptr, {apple, "peach"});
    // The first elements are equal, so the second pair decides: "pear" against "peach" differs at
    // 'r' and 'c', which gives 1.
    EXPECT_EQ(sp.compare(sp, a.data(), 2, b.data(), 2, 0), 1);
    EXPECT_EQ(sp.compare(sp, b.data(), 2, a.data(), 2, 0), -1);
    EXPECT_EQ(sp.compare(sp, v.data(), 1, a.data(), 1, 0), -1);
    EXPECT_EQ(sp.compare(desc(st_char), a.data(), 1, text_field("apple", 8).data(), 8, 0), 0);
    EXPECT_THROW(sp.compare(sp, a.data(), 2, a.data(), 1, 0), incompatible_error);
    EXPECT_THROW(sp.compare(desc(st_char), a.data(), 2, text_field("a", 4).data(), 4, 0), incompatible_error);

    auto dst = make<const char*>(st_string_ptr, {null_text, null_text});
    sp.assign(sp, dst.data(), 2, a.data(), 2);
    // Comparing const char* values here compares addresses, which shows that the pointer itself
    // was copied and not the text.
    EXPECT_EQ(dst.at<const char*>(0), apple);
    EXPECT_EQ(sp.to_string(dst.data(), 2), "apple");
    try {
        sp.assign(desc(st_char), dst.data(), 2, a.data(), 2);
        FAIL();
    } catch (const incompatible_error& e) {
        EXPECT_STREQ(e.what(), "Types <string_ptr> and <char > are not compatible");
    }
    // There is no greatest text to point to, so im_max also stores null pointers, yet it reports
    // the field as written.
    EXPECT_EQ(sp.fill(dst.data(), 2, im_max), dst.data());
    EXPECT_EQ(dst.at<const char*>(1), nullptr);
    EXPECT_EQ(sp.fill(dst.data(), 2, im_keep), nullptr);

    auto copies = make<const char*>(st_string_ptr, {null_text, null_text, null_text});
    // The value to replicate is the pointer, so its address is passed, not the text.
    sp.copy_values(copies.data(), 3, &apple);
    EXPECT_EQ(copies.at<const char*>(2), apple);
    EXPECT_THROW(sp.from_string(copies.data(), 1, "x", 1), osk_error);
}

} // namespace
} // namespace osk
