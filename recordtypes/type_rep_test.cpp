/*
 * Pins down the byte layout of record types, the null map variants, the declarations that are
 * refused, parsed defaults and the printed form. Types are built through unnamed or named and then
 * read through their handle, and records are plain byte vectors of record_size() bytes, so
 * expected bytes can be checked directly. Refused declarations go through error_of, which gives
 * the code and message.
 */
#include "recordtypes/type_rep.h"

#include <gtest/gtest.h>

#include <sstream>

#include "common/test_fresh_process.h"
#include "recordtypes/osk_error.h"
#include "recordtypes/test_values.h"
#include "recordtypes/type.h"

namespace osk {
namespace {

using namespace testing;

// The fields take 4, 10 and 8 bytes, so without a map they start at 0, 4 and 14 and end at 22. The
// double at 14 shows that nothing is aligned.
SLayout abc(uint32_t flags) {
    return layout({Item(st_int32, 0, 0, "a"), Item(st_char, 10, 0, "b"), Item(st_double, 0, 0, "c")}, flags);
}

TEST(TypeRep, OffsetsSizesAndNullMapPlacement) {
    constexpr uint32_t N = STypeRep::nullable, C = STypeRep::compact_null_map, B = STypeRep::byte_null_map,
                       A = STypeRep::null_map_after;
    // The fixed maps take 16 bytes as bits and 32 as bytes; the compact ones take 4 and 3 for
    // three fields. A map in front is added to each offset, while one behind starts at 22 and
    // leaves them alone. The record size is 22 plus the map in both cases.
    const struct {
        uint32_t flags;
        int32_t a, b, c;
        int32_t map_offset, map_size, record_size;
    } cases[] = {
        {0, 0, 4, 14, 0, 0, 22},
        {N, 16, 20, 30, 0, 16, 38},
        {N | C, 4, 8, 18, 0, 4, 26},
        {N | A, 0, 4, 14, 22, 16, 38},
        {N | B, 32, 36, 46, 0, 32, 54},
        {N | B | C, 3, 7, 17, 0, 3, 25},
        {N | B | C | A, 0, 4, 14, 22, 3, 25},
        {C | B | A, 0, 4, 14, 0, 0, 22}, // map flags without nullable: no map
    };
    for (const auto& c : cases) {
        const SType t = unnamed(abc(c.flags));
        EXPECT_EQ(t->field(0).offset, c.a) << std::hex << c.flags;
        EXPECT_EQ(t->field(1).offset, c.b) << std::hex << c.flags;
        EXPECT_EQ(t->field(2).offset, c.c) << std::hex << c.flags;
        EXPECT_EQ(t->fixed_size(), 22);
        EXPECT_EQ(t->null_map()->layout(), std::make_pair(c.map_offset, c.map_size)) << std::hex << c.flags;
        EXPECT_EQ(t->record_size(), c.record_size) << std::hex << c.flags;
        // Masked because the type also carries the unnamed flag, which the layout did not ask for.
        EXPECT_EQ(t->flags() & c.flags, c.flags);
    }
}

SLayout fields_of(int n, int8_t id) {
    SLayout l;
    for (int i = 0; i < n; ++i) l.emplace_back(id, 0, 0u, "f" + std::to_string(i));
    return l;
}

TEST(TypeRep, NullMaps) {
    constexpr uint32_t N = STypeRep::nullable;
    SLayout forty = fields_of(40, st_byte);
    forty.flags = N | STypeRep::compact_null_map;
    const SType bits = unnamed(forty);
    // A compact bit map grows in steps of 4 bytes: 40 fields need 5 bytes and get 8.
    EXPECT_EQ(bits->null_map()->layout().second, 8);
    std::vector<unsigned char> rec(static_cast<size_t>(bits->record_size()), 0);
    // Field 33 is bit 1 of byte 4, since 33 = 4 * 8 + 1, hence the mask 0x02. Its neighbour 32
    // shares the byte and must stay unaffected.
    bits->null_map()->set(rec.data(), 33, true);
    EXPECT_EQ(rec[4], 0x02);
    EXPECT_TRUE(bits->is_null(rec.data(), 33));
    EXPECT_FALSE(bits->is_null(rec.data(), 32));
    bits->null_map()->set(rec.data(), 33, false);
    EXPECT_EQ(rec[4], 0);
    forty.flags = N;
    // Without the compact flag the bit map has its fixed 16 bytes however few the fields.
    EXPECT_EQ(unnamed(forty)->null_map()->layout().second, 16);

    SLayout three = fields_of(3, st_byte);
    three.flags = N | STypeRep::compact_null_map | STypeRep::byte_null_map;
    const SType bytes = unnamed(three);
    std::vector<unsigned char> r(static_cast<size_t>(bytes->record_size()), 0);
    // Three map bytes, one for each field, and three one-byte values.
    ASSERT_EQ(r.size(), 6u);
    // Index -1 marks all fields. A byte map stores the characters 1 and 0, so the map can be
    // compared as text.
    bytes->null_map()->set(r.data(), -1, true);
    EXPECT_EQ(std::string(r.begin(), r.begin() + 3), "111");
    bytes->null_map()->set(r.data(), 1, false);
    EXPECT_EQ(std::string(r.begin(), r.begin() + 3), "101");

    SLayout after = layout({Item(st_int32, 0, 0, "a"), Item(st_int32, 0, 0, "b"), Item(st_int32, 0, 0, "c"),
                            Item(st_byte, 0, 0, "d"), Item(st_byte, 0, 0, "e")},
                           N | STypeRep::null_map_after | STypeRep::compact_null_map);
    const SType t = unnamed(after);
    // Three int32 and two bytes make 14. The map follows directly at 14, with no padding to a
    // multiple of 4.
    EXPECT_EQ(t->fixed_size(), 14);
    EXPECT_EQ(t->null_map()->layout(), std::make_pair(14, 4));

    const SType plain = unnamed(abc(0));
    EXPECT_EQ(plain->record_size(), plain->fixed_size());
    // Every byte is 0xFF, so a map that looked at the record would report nulls; a type that is
    // not nullable must answer false regardless.
    std::vector<unsigned char> p(22, 0xFF);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(plain->null_map()->is_null(p.data(), i));
}

TEST(TypeRep, FixedNullMapsThatCannotCoverTheFieldsAreRefused) {
    // The fixed bit map has 16 * 8 = 128 places, one too few for 129 fields. The compact map grows
    // to 20 bytes instead, as 129 bits need five 4-byte steps.
    SLayout many = fields_of(129, st_byte);
    many.flags = STypeRep::nullable;
    EXPECT_EQ(error_of([&] { unnamed(many); }).first, 0x305);
    many.flags = STypeRep::nullable | STypeRep::compact_null_map;
    EXPECT_EQ(unnamed(many)->null_map()->layout().second, 20);
    SLayout bytes = fields_of(33, st_byte);
    bytes.flags = STypeRep::nullable | STypeRep::byte_null_map;
    EXPECT_EQ(error_of([&] { unnamed(bytes); }),
              std::make_pair(0x305, std::string("Too many fields in declaration")));
    // With 32 fields the fixed byte map is exactly full: 32 map bytes and 32 values.
    bytes.pop_back();
    EXPECT_EQ(unnamed(bytes)->record_size(), 32 + 32);
}

TEST(TypeRep, FieldCountLimits) {
    // The limit of 256 is inclusive.
    EXPECT_EQ(unnamed(fields_of(256, st_byte))->field_count(), 256);
    EXPECT_EQ(error_of([] { unnamed(fields_of(257, st_byte)); }),
              std::make_pair(0x305, std::string("Too many fields in declaration")));
    EXPECT_EQ(error_of([] { unnamed(SLayout()); }),
              std::make_pair(0x101, std::string("Null type description")));
}

TEST(TypeRep, DuplicateFieldNames) {
    // Fields without a name are left out of the duplicate check.
    EXPECT_EQ(unnamed(layout({Item(st_int32, 0, 0, ""), Item(st_int32, 0, 0, "")}))->field_count(), 2);
    EXPECT_EQ(
        error_of([] {
            named("shop::Dup",
                  layout({Item(st_int32, 0, 0, "x"), Item(st_int32, 0, 0, "b"), Item(st_int32, 0, 0, "x")}));
        }),
        std::make_pair(0x10A, std::string("Duplicated field name <x> in the <shop::Dup> type description")));
    // Both z and a occur twice. The names are sorted before the check, so a is reported although z
    // is declared first.
    const auto zzaa = error_of([] {
        unnamed(layout({Item(st_int32, 0, 0, "z"), Item(st_int32, 0, 0, "z"), Item(st_int32, 0, 0, "a"),
                        Item(st_int32, 0, 0, "a")}));
    });
    EXPECT_EQ(zzaa.second, "Duplicated field name <a> in the <> type description");
    // The failed name is free for a correct declaration.
    EXPECT_NE(named("shop::Dup", layout({Item(st_int32, 0, 0, "x")})).type_id(), 0);
}

TEST(TypeRep, DefaultValues) {
    const SType t = unnamed(layout({Item(st_int32, 0, 0, "n", "42"), Item(st_char, 4, 0, "s", "abcdef"),
                                    Item(st_double, 2, 0, "d", "2.5"), Item(st_int16, 0, 0, "none")}));
    int32_t n;
    // Copied and not dereferenced, because defaults are stored without alignment.
    std::memcpy(&n, t->field(0).def_value, 4);
    EXPECT_EQ(n, 42);
    // Three characters and the terminator fill char[4].
    EXPECT_STREQ(static_cast<const char*>(t->field(1).def_value), "abc");
    EXPECT_EQ(t->field(3).def_value, nullptr);

    EXPECT_EQ(error_of([] { unnamed(layout({Item(st_int32, 0, 0, "n", "42a")})); }),
              std::make_pair(0x109, std::string("Invalid default value")));
    // The code is not 0x109: the refusal comes from the type's own parser, before the test for
    // text left over.
    EXPECT_EQ(error_of([] { unnamed(layout({Item(st_string_ptr, 0, 0, "p", "x")})); }).first, 0x406);
}

TEST(TypeRep, ItemsFieldsAndNames) {
    vorn::run_in_fresh_process([] {
        EXPECT_EQ(Item(st_int32, 0, 0xFFFFFFFF, "x").flags, 0x70007u);
        EXPECT_EQ(Item().desc->scalar_id(), st_null);
        // Id 18 is no scalar id; a record-typed field has to be declared through an SType.
        EXPECT_THROW(Item(st_struct, 0, 0, "x"), std::domain_error);

        const SType t = unnamed(abc(0));
        EXPECT_EQ(t->find_field("b"), &t->field(1));
        EXPECT_EQ(t->find_field("B"), nullptr);
        // The closing entry after the last field has an empty name, but the search stops before
        // it.
        EXPECT_EQ(t->find_field(""), nullptr);
        EXPECT_EQ(t->field(3).desc->scalar_id(), st_null); // the entry after the last field

        const SType sale = named("shop::Sale", layout({Item(st_int32, 0, 0, "qty")}));
        const SType rooted = named("::shop::Order", layout({Item(st_int32, 0, 0, "qty")}));
        // sale takes 4 bytes, the two rooted records 8 from offset 4, and the null item none,
        // which gives 12.
        const SType outer = unnamed(layout({Item(sale, 0, 0, "s"), Item(rooted, 2, 0, "o"), Item()}));
        EXPECT_EQ(field_type_name(outer->field(0)), "shop::Sale");
        // The leading :: is kept as declared, although it makes no difference to lookup.
        EXPECT_EQ(field_type_name(outer->field(1)), "::shop::Order");
        EXPECT_EQ(field_type_name(outer->field(2)), "illegal");
        EXPECT_EQ(scalar_type_name(st_null), std::string("null"));
        EXPECT_EQ(field_type_name(t->field(1)), "char");
        EXPECT_EQ(outer->field(1).offset, 4);
        EXPECT_EQ(outer->fixed_size(), 12);
    });
}

TEST(TypeRep, PrintedDeclaration) {
    // The second case shows modifiers in the order abs, inv, and the flag 0x10001 printing as abs
    // with minimum in place of the default xy. In the third the empty field name leaves two spaces
    // before the equals sign.
    const struct {
        SLayout l;
        const char* text;
    } cases[] = {
        {layout({Item(st_int32, 0, 0x30000, "a"), Item(st_char, 10, 0, "b")}),
         "{ int32 a = zero char b[10] }"},
        {layout({Item(st_int16, 3, 0x3, "n", "5"), Item(st_char, 8, 0x10001, "s", "xy")}),
         "{ int16 abs inv n[3] = 5 char abs s[8] = min }"},
        {layout({Item(st_double, 0, 0x20000, ""), Item(st_char, 4, 0, "s", "xy")}),
         "{ double  = max char s[4] = xy }"},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        const SType t = unnamed(c.l);
        // Printing describes the type and never reads the record, so null will do.
        t->print(out, nullptr, 1);
        EXPECT_EQ(out.str(), c.text);
    }
}

} // namespace
} // namespace osk
