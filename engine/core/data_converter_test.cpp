/*
 * Pins down the behaviour that dataset columns rely on: the order, equality and hashes of the
 * comparators, the bytes and addresses the converters write, and the entries of StringTable.
 * Comparators and converters are called as a column would call them, with addresses of fields, so
 * a string_ptr field is passed as the address of a pointer. Several hashes are checked against
 * literal values, so a change to the hash functions shows up here even if it is consistent in
 * itself.
 */
#include "engine/core/data_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "common/hash.h"
#include "engine/core/engine_test_util.h"
#include "engine/core/string_table.h"
#include "recordtypes/type_engine.h"

namespace {

using namespace PXOLAP;
TEST(StrPtrDataComparator, EqualPointersAreEqualWithoutReadingTheText) {
    const char unterminated[1] = {'x'}; // reading it as a text would overflow
    const char* p = unterminated;
    StrPtrDataComparator cmp;
    EXPECT_TRUE(cmp.equal(&p, &p));
    // less needs the pointer shortcut as well, since strcmp would run past the single byte.
    EXPECT_FALSE(cmp.less(&p, &p));
}

TEST(TextComparators, OrderUnsignedBytesAndHashLikeTheTextHash) {
    struct Case {
        const char* a;
        const char* b;
        bool less, equal;
    };
    // Each row holds for both comparators: the same two texts are compared once through pointers
    // and once as inline fields.
    const Case cases[] = {
        {"", "", false, true},          {"", "a", true, false},
        {"a", "", false, false},        {"\xE9", "z", false, false}, // 0xE9 comes after 0x7A
        {"abz", "ab\xE9", true, false}, {"same", "same", false, true},
    };
    StrPtrDataComparator by_pointer;
    StrDataComparator inline_text(8);
    for (const auto& c : cases) {
        // Separate copies, so that equal texts never share an address.
        const std::string a = c.a, b = c.b;
        const char* pa = a.c_str();
        const char* pb = b.c_str();
        // The zero fill supplies the terminator, as only strlen bytes are copied in; the longest
        // text here has 4 of the 8 characters.
        char ia[8] = {}, ib[8] = {};
        std::memcpy(ia, c.a, std::strlen(c.a));
        std::memcpy(ib, c.b, std::strlen(c.b));
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(by_pointer.less(&pa, &pb), c.less);
        EXPECT_EQ(by_pointer.equal(&pa, &pb), c.equal);
        EXPECT_EQ(inline_text.less(ia, ib), c.less);
        EXPECT_EQ(inline_text.equal(ia, ib), c.equal);
        EXPECT_EQ(by_pointer.hash(&pa), vorn::str_hash(c.a));
        // The inline hash goes through mem_hash over the text's length, yet has to give the same
        // value as str_hash on the terminated text.
        EXPECT_EQ(inline_text.hash(ia), vorn::str_hash(c.a));
    }
    const char* empty = "";
    EXPECT_EQ(by_pointer.hash(&empty), 0u);
    const char* null = nullptr;
    EXPECT_TRUE(by_pointer.equal(&null, &empty)); // a null pointer reads as the empty text
}

TEST(StrDataComparator, ReadsNoFurtherThanTheField) {
    // Two 4-character fields filled to the brim, followed by different bytes.
    const char a[] = "abcdX";
    // The fields differ only in the fifth byte, which lies outside width 4, so any read past the
    // field would break the equality below.
    const char b[] = "abcdY";
    StrDataComparator cmp(4);
    EXPECT_TRUE(cmp.equal(a, b));
    EXPECT_FALSE(cmp.less(a, b));
    EXPECT_EQ(cmp.hash(a), vorn::str_hash("abcd"));
}

TEST(ScalarDataComparator, IntegerOrderAndHashes) {
    ScalarDataComparator<int64_t> i64;
    // big has the halves low 0 and high 1, below has low 0xFFFFFFFF and high 0: comparing low
    // halves alone would put them the wrong way round.
    const int64_t minus_one = -1, zero = 0, one = 1, big = int64_t(1) << 32, below = big - 1;
    EXPECT_TRUE(i64.less(&minus_one, &zero));
    EXPECT_TRUE(i64.less(&below, &big));
    EXPECT_FALSE(i64.less(&big, &below));
    EXPECT_EQ(i64.hash(&zero), 0x0D09DE3Au);
    // Worked from word_hash: for 0 the product is 0x0D09DE38, and ^ 2 gives 0x0D09DE3A. For 1 the
    // low half becomes 0x9D059169, which adds 1000003 to the product, 0x0D19207B, and ^ 2 gives
    // 0x0D192079.
    EXPECT_EQ(i64.hash(&one), 0x0D192079u);

    const int8_t i8 = -1;
    const uint16_t u16 = 0xFFFF;
    const int16_t i16 = -2;
    const uint32_t u32 = 0x80000000u;
    // Narrow values are widened by their own signedness: int8_t -1 fills all 32 bits, while
    // uint16_t 0xFFFF keeps its upper half zero.
    EXPECT_EQ(ScalarDataComparator<int8_t>().hash(&i8), 0xFFFFFFFFu);
    EXPECT_EQ(ScalarDataComparator<uint16_t>().hash(&u16), 0xFFFFu);
    EXPECT_EQ(ScalarDataComparator<int16_t>().hash(&i16), 0xFFFFFFFEu);
    EXPECT_EQ(ScalarDataComparator<uint32_t>().hash(&u32), 0x80000000u);
    const uint32_t u_small = 1;
    EXPECT_TRUE(ScalarDataComparator<uint32_t>().less(&u_small, &u32)); // unsigned, not signed order
}

TEST(ScalarDataComparator, FloatingPointIsAStrictWeakOrderWithNaNLast) {
    ScalarDataComparator<double> cmp;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A NaN with other payload bits than quiet_NaN, so that equal and hash cannot pass by
    // comparing raw bits.
    const double other_nan = std::bit_cast<double>(uint64_t(0x7FF8FFFF00000005));
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> values{nan, 3.0, -inf, other_nan, 0.0, inf, -0.0, -2.5};
    std::sort(values.begin(), values.end(),
              [&](const double& a, const double& b) { return cmp.less(&a, &b); });
    // The sorted order is -inf, -2.5, the two zeros, 3.0, inf and the two NaNs. Positions 2 and 3
    // are not checked, because the zeros are equivalent and std::sort may leave them either way
    // round.
    EXPECT_EQ(values[0], -inf);
    EXPECT_EQ(values[1], -2.5);
    EXPECT_EQ(values[4], 3.0);
    EXPECT_EQ(values[5], inf);
    EXPECT_TRUE(std::isnan(values[6]) && std::isnan(values[7]));

    // Values that compare equal hash equally: both zeros, all NaNs.
    const double zero = 0.0, minus_zero = -0.0;
    EXPECT_TRUE(cmp.equal(&zero, &minus_zero));
    // Both halves of 0.0 are zero, so it hashes like the int64_t 0.
    EXPECT_EQ(cmp.hash(&zero), 0x0D09DE3Au);
    EXPECT_EQ(cmp.hash(&minus_zero), cmp.hash(&zero));
    EXPECT_TRUE(cmp.equal(&nan, &other_nan));
    EXPECT_EQ(cmp.hash(&nan), cmp.hash(&other_nan));
    EXPECT_FALSE(cmp.equal(&nan, &inf));

    ScalarDataComparator<float> fcmp;
    const float fz = 0.0f, fmz = -0.0f, fnan = std::numeric_limits<float>::quiet_NaN(), fone = 1.0f;
    EXPECT_EQ(fcmp.hash(&fz), 0u);
    EXPECT_EQ(fcmp.hash(&fmz), 0u);
    EXPECT_EQ(fcmp.hash(&fone), 0x3F800000u);
    EXPECT_TRUE(fcmp.less(&fone, &fnan));
    EXPECT_FALSE(fcmp.less(&fnan, &fone));
}

TEST(MemDataComparator, ComparesBytesUnsigned) {
    // The second byte decides: 0x80 is above 0x7F unsigned, but would be -128 as a signed char.
    // The third byte points the other way and must not count.
    const unsigned char a[3] = {1, 0x80, 0}, b[3] = {1, 0x7F, 0xFF};
    MemDataComparator cmp(3);
    EXPECT_TRUE(cmp.less(b, a));
    EXPECT_FALSE(cmp.equal(a, b));
    EXPECT_EQ(cmp.hash(a), vorn::mem_hash(a, 3));
}

TEST(StringPtrConverter, InternsEqualTextsOnce) {
    StringTable table;
    StringPtrConverter from_ptr(&table);
    const std::string first = "Berlin", second = "Berlin";
    const char* s1 = first.c_str();
    const char* s2 = second.c_str();
    const char* d1 = nullptr;
    const char* d2 = nullptr;
    from_ptr.convert(&d1, &s1);
    from_ptr.convert(&d2, &s2);
    EXPECT_EQ(d1, d2);
    EXPECT_NE(d1, s1); // never points into a source record
    EXPECT_STREQ(d1, "Berlin");
    EXPECT_EQ(table.size(), 1u);

    // From inline fields: a text that fills the field has no terminator.
    String2StrPtrConverter from_inline(&table, 6);
    // The field is the first 6 bytes; the X behind it must not reach the table, or d3 would get an
    // entry of its own.
    const char full[7] = {'B', 'e', 'r', 'l', 'i', 'n', 'X'};
    const char* d3 = nullptr;
    from_inline.convert(&d3, full);
    EXPECT_EQ(d3, d1);
    // The zero byte ends the text, so the two Z after it are ignored although they lie within the
    // width.
    const char shorter[6] = {'R', 'o', 'm', 0, 'Z', 'Z'};
    const char* d4 = nullptr;
    from_inline.convert(&d4, shorter);
    EXPECT_STREQ(d4, "Rom");
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(StringTable::entry_of(d4)->length, 3);
}

TEST(StringTable, KeepsEveryTextOnceWithItsIndexInFront) {
    StringTable table;
    // Texts of every length up to 20 that share long prefixes, and more
    // than the table's first size, so that it grows.
    std::vector<std::string> texts{""};
    // No text repeats: the run of x gives i % 21 and the digits give i / 21, so i = 22 gives "x1"
    // and i = 43 gives "x2".
    for (int i = 0; i < 3000; ++i) texts.push_back(std::string(size_t(i % 21), 'x') + std::to_string(i / 21));
    for (int i = 1; i <= 20; ++i) texts.push_back(std::string(size_t(i), 'y'));
    std::vector<const char*> stored;
    for (const auto& t : texts) stored.push_back(table.intern(std::string_view(t)));
    // 1 + 3000 + 20 = 3021 entries. This is an ASSERT because the loop below indexes entries() by
    // position in texts.
    ASSERT_EQ(table.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        // A copy of the text finds the same entry.
        const std::string copy = texts[i];
        EXPECT_EQ(table.intern(copy.c_str()), stored[i]);
        EXPECT_EQ(std::string(stored[i]), texts[i]);
        const StringTable::Data* entry = StringTable::entry_of(stored[i]);
        // Entries are listed in the order in which their texts were first interned.
        EXPECT_EQ(entry, table.entries()[i]);
        EXPECT_EQ(entry->length, int32_t(texts[i].size()));
        EXPECT_EQ(entry->hash, vorn::str_hash(texts[i].c_str()));
        table.entries()[i]->set_index(int32_t(i) * 3);
        // The index is found from the text's address alone; the factor 3 keeps it from matching
        // the entry's position by chance.
        EXPECT_EQ(StringTable::Data::index_of(stored[i]), int32_t(i) * 3);
    }
    // Interning the copies in the loop must not have added entries.
    EXPECT_EQ(table.size(), texts.size());
}

TEST(Converters, CopyRawAndUniversal) {
    osk::require_type_engine();
    // The zero in second place would end a copy that treated the field as text.
    char src[10] = {'a', 0, 'x', 'y', 'z', 1, 2, 3, 4, 5};
    char dst[10] = {};
    CopyConverter(10).convert(dst, src);
    EXPECT_EQ(std::memcmp(dst, src, 10), 0);

    const double payload = std::bit_cast<double>(uint64_t(0x7FF8FFFF0000002A));
    double copy = 0;
    TRawConverter<double>().convert(&copy, &payload);
    // Compared as bits, since a NaN is unequal even to itself.
    EXPECT_EQ(std::bit_cast<uint64_t>(copy), 0x7FF8FFFF0000002Au);

    const int16_t i16 = -12;
    double converted = 0;
    // The constructor turns both counts of 0 into 1, so one int16_t is converted to one double.
    UniversalConverter(osk::scalar_desc(osk::st_int16), 0, osk::scalar_desc(osk::st_double), 0)
        .convert(&converted, &i16);
    EXPECT_EQ(converted, -12.0);
}

} // namespace
