/*
 * Exercises field handles and whole-record operations on types built for each test. A record
 * buffer owns its bytes and a pointer to them; tests set values at the type's field offsets, run
 * an operation and read back values, null flags or printed text. Some buffers start with a
 * recognisable fill byte, so that fields an operation leaves alone can be told from zeroed ones.
 * Failures are checked by exception class, code or message.
 */
#include "recordtypes/record.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <sstream>

#include "common/singleton.h"
#include "recordtypes/osk_error.h"
#include "recordtypes/test_values.h"

namespace osk {
namespace {

using namespace testing;
using bytes = std::vector<unsigned char>;

// A record buffer of a type.
struct record {
    // ptr points into data, so data must be declared and built before it and not be resized later.
    // A copied record would keep pointing at the source's bytes, hence the deleted copy
    // constructor.
    explicit record(const SType& t, unsigned char fill = 0)
        : type(t), data(static_cast<size_t>(t->record_size()), fill), ptr(t, data.data()) {}
    record(const record&) = delete;

    template <class T> T get(int field, int element = 0) const {
        return load<T>(data.data() + type->field(field).offset + element * static_cast<int>(sizeof(T)));
    }
    template <class T> void put(int field, T v, int element = 0) {
        store<T>(data.data() + type->field(field).offset + element * static_cast<int>(sizeof(T)), v);
    }
    // The handle keeps a pointer to ptr, so it is valid as long as this record lives.
    SField field(int i) const { return SField(&type->field(i), ptr); }
    bool null(int i) const { return field(i).is_null(); }

    SType type;
    bytes data;
    StructPtr ptr;
};

constexpr uint32_t nullable = STypeRep::nullable | STypeRep::compact_null_map;

TEST(Fields, InitValueByMode) {
    const SType t = unnamed(layout({Item(st_int32, 0, 0x10000, "min"), Item(st_int32, 0, 0x40000, "null"),
                                    Item(st_int32, 0, 0, "plain"), Item(st_int16, 2, 0, "dflt", "-3")},
                                   nullable));
    record r(t, 0x11);
    // im_default lets each field decide: flags 0x10000 give the smallest value, 0x40000 set the
    // null mark without touching the value, the text "-3" is converted for both elements, and a
    // field with none of these keeps its 0x11 bytes.
    for (int i = 0; i < 4; ++i) SFieldRep::init_value(t->field(i), r.field(i).address(), im_default);
    EXPECT_EQ(r.get<int32_t>(0), INT_MIN);
    EXPECT_FALSE(r.null(0));
    EXPECT_TRUE(r.null(1));
    EXPECT_EQ(r.get<uint32_t>(1), 0x11111111u);
    EXPECT_EQ(r.get<uint32_t>(2), 0x11111111u);
    EXPECT_EQ(r.get<int16_t>(3, 0), -3);
    EXPECT_EQ(r.get<int16_t>(3, 1), -3);
    EXPECT_FALSE(r.null(3));

    const SType plain = unnamed(layout({Item(st_int32, 0, 0, "a")}));
    record p(plain, 0x11);
    // A type that is not nullable cannot mark the field, so im_null zeroes the value instead.
    SFieldRep::init_value(plain->field(0), p.field(0).address(), im_null);
    EXPECT_EQ(p.get<int32_t>(0), 0);
    EXPECT_FALSE(p.null(0));
}

TEST(Fields, AssignCarriesTheNullState) {
    const SType src_t = unnamed(layout({Item(st_int16, 0, 0, "v")}, nullable));
    const SType null_t = unnamed(layout({Item(st_double, 0, 0, "v")}, nullable));
    const SType plain_t = unnamed(layout({Item(st_double, 0, 0, "v")}));
    record src(src_t), dst(null_t), plain(plain_t);
    // The old value 9.5 shows whether a null assignment writes to the destination: the nullable
    // one keeps it, the other gets 0.
    dst.put<double>(0, 9.5);
    plain.put<double>(0, 9.5);

    src.ptr.init(im_null);
    dst.field(0).assign(src.field(0));
    EXPECT_TRUE(dst.null(0));
    EXPECT_EQ(dst.get<double>(0), 9.5);
    plain.field(0).assign(src.field(0));
    EXPECT_EQ(plain.get<double>(0), 0.0);

    // Clears the source's null mark, so the next assignment must convert -7 from int16 to double
    // and remove the mark in dst as well.
    src.ptr.init(im_zero);
    src.put<int16_t>(0, -7);
    dst.field(0).assign(src.field(0));
    EXPECT_FALSE(dst.null(0));
    EXPECT_EQ(dst.get<double>(0), -7.0);

    const SType date_t = unnamed(layout({Item(st_date, 0, 0, "d")}, nullable));
    record date(date_t);
    date.ptr.init(im_null);
    EXPECT_THROW(date.field(0).assign(src.field(0)), incompatible_error);
    EXPECT_FALSE(date.null(0)); // cleared before the conversion failed
}

TEST(Records, PrintFieldsAndRecords) {
    const SType t = unnamed(layout({Item(st_int32, 0, 0, "n"), Item(st_int32, 3, 0, "arr"),
                                    Item(st_char, 10, 0, "s"), Item(st_double, 0, 0, "d")},
                                   nullable));
    record r(t);
    r.ptr.init(im_zero);
    r.put<int32_t>(0, 5);
    for (int i = 0; i < 3; ++i) r.put<int32_t>(1, i + 1, i);
    // Nine bytes are the eight characters and the terminator, which ends the text inside the
    // 10-character field.
    std::memcpy(r.data.data() + t->field(2).offset, "hi there", 9);
    t->null_map()->set(r.data.data(), 3, true);
    const struct {
        int field;
        const char* text;
    } cases[] = {{0, "5"}, {1, "{1 2 3}"}, {2, "hi there"}, {3, "<NULL>"}};
    for (const auto& c : cases) {
        std::ostringstream out;
        print_field(r.field(c.field), out);
        EXPECT_EQ(out.str(), c.text);
    }
    std::ostringstream out;
    print_record(out, r.ptr);
    EXPECT_EQ(out.str(), " 5 {1 2 3} hi there <NULL> ");

    const SType two = unnamed(layout({Item(st_int32, 0, 0, "a"), Item(st_int32, 0, 0, "b")}, nullable));
    record q(two);
    q.ptr.init(im_zero);
    q.put<int32_t>(1, 5);
    two->null_map()->set(q.data.data(), 0, true);
    std::ostringstream line;
    print_record(line, q.ptr);
    EXPECT_EQ(line.str(), " <NULL> 5 ");
}

TEST(Records, InitTextFormsFillAndZeroTest) {
    const SType t = unnamed(layout({Item(st_int32, 0, 0, "n"), Item(st_char, 3, 0, "s")}, nullable));
    record r(t, 0x22);
    r.ptr.init(im_null);
    EXPECT_TRUE(r.null(0) && r.null(1));
    // im_null on a nullable type sets the marks alone; the 0x22 fill bytes stay in the value.
    EXPECT_EQ(r.get<uint32_t>(0), 0x22222222u);

    r.ptr.init(im_zero);
    EXPECT_FALSE(r.null(0) || r.null(1));
    r.put<int32_t>(0, 7);
    std::memcpy(r.data.data() + t->field(1).offset, "ab", 3);
    // Field texts are joined without a separator, so the number 7 and "ab" give "7ab".
    EXPECT_EQ(t->to_string(r.data.data(), 1), "7ab");

    record parsed(t);
    // The number takes "12" and stops at x, and the char field takes the remaining two characters:
    // 4 consumed.
    EXPECT_EQ(t->from_string(parsed.data.data(), 1, "12xy", 0x7FFFFFFF), 4);
    EXPECT_EQ(parsed.get<int32_t>(0), 12);
    EXPECT_EQ(t->to_string(parsed.data.data(), 1), "12xy");
    EXPECT_EQ(t->from_string(parsed.data.data(), 1, "q1", 0x7FFFFFFF), 0);
    const SType nums = unnamed(layout({Item(st_int32, 0, 0, "a"), Item(st_int32, 0, 0, "b")}));
    record n(nums);
    // The first number takes one character and the second finds none at x, so the count stays at
    // 1.
    EXPECT_EQ(nums->from_string(n.data.data(), 1, "3x4", 0x7FFFFFFF), 1);

    const SType plain = unnamed(layout({Item(st_int32, 0, 0, "a"), Item(st_int32, 0, 0, "b")}, nullable));
    record z(plain);
    z.ptr.init(im_zero);
    plain->null_map()->set(z.data.data(), -1, true);
    // The preceding change to the null map does not count here: the test looks at the field
    // values.
    EXPECT_TRUE(plain->is_zero(z.data.data(), 1));
    z.put<int32_t>(0, 1);
    EXPECT_FALSE(plain->is_zero(z.data.data(), 1));
    z.put<int32_t>(0, 0);
    z.put<int32_t>(1, 1);
    EXPECT_FALSE(plain->is_zero(z.data.data(), 1));

    const int32_t size = plain->record_size();
    bytes three(static_cast<size_t>(3 * size), 0x5A);
    // Three adjacent records are filled in one call; they must come out byte for byte equal and
    // zero, although the buffer held 0x5A before.
    EXPECT_EQ(plain->fill(three.data(), 3, im_zero), three.data());
    EXPECT_EQ(bytes(three.begin(), three.begin() + size),
              bytes(three.begin() + size, three.begin() + 2 * size));
    EXPECT_EQ(bytes(three.begin(), three.begin() + size), bytes(three.begin() + 2 * size, three.end()));
    EXPECT_TRUE(plain->is_zero(three.data(), 3));
}

// In normal order a decides, 1 against 2, hence -1; with cmp_reverse b comes first, 9 against 0,
// hence 1. A cmp_inv on the type or the call turns the sign, so one on both cancels out. An
// inverted b has no effect in normal order, because a already differs.
TEST(Records, CompareModifiers) {
    // Fields (a, b); the left record is (1, 9), the right (2, 0).
    const struct {
        uint32_t type_flags, a_flags, b_flags;
        uint8_t call;
        int sign;
    } cases[] = {
        {0, 0, 0, 0, -1},
        {cmp_inv, 0, 0, 0, 1},
        {cmp_inv, 0, 0, cmp_inv, -1},
        {0, cmp_inv, 0, 0, 1},
        {0, 0, cmp_inv, 0, -1},
        {cmp_reverse, 0, 0, 0, 1},
        {cmp_reverse, 0, cmp_inv, 0, -1},
        {cmp_reverse | cmp_inv, 0, 0, 0, -1},
        {0, 0, 0, cmp_inv, 1},
    };
    for (const auto& c : cases) {
        const SType t = unnamed(
            layout({Item(st_int32, 0, c.a_flags, "a"), Item(st_int32, 0, c.b_flags, "b")}, c.type_flags));
        record l(t), r(t);
        l.put<int32_t>(0, 1), l.put<int32_t>(1, 9);
        r.put<int32_t>(0, 2), r.put<int32_t>(1, 0);
        const int got = compare_records(l.ptr, r.ptr, c.call);
        EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.type_flags << ' ' << c.a_flags << ' ' << c.b_flags;
    }
}

TEST(Records, CompareTextsAndNullMaps) {
    // With flags 0 the texts differ by case until the call adds cmp_abs; with the field's own flag
    // they are equal at once.
    for (uint32_t flags : {0u, uint32_t(cmp_abs)}) {
        const SType field_abs = unnamed(layout({Item(st_char, 8, flags, "s")}, nullable));
        record l(field_abs), r(field_abs);
        const int32_t at = field_abs->field(0).offset;
        std::memcpy(l.data.data() + at, "Alpha", 6);
        std::memcpy(r.data.data() + at, "aLPHA", 6);
        EXPECT_EQ(compare_records(l.ptr, r.ptr) == 0, flags != 0);
        EXPECT_EQ(compare_records(l.ptr, r.ptr, cmp_abs), 0);
        // Null maps play no part.
        field_abs->null_map()->set(l.data.data(), 0, true);
        EXPECT_EQ(compare_records(l.ptr, r.ptr, cmp_abs), 0);
    }
    // Here cmp_abs comes from the type instead of the field or the call.
    const SType type_abs = unnamed(layout({Item(st_char, 8, 0, "s")}, cmp_abs));
    record l(type_abs), r(type_abs);
    std::memcpy(l.data.data(), "Beta", 5);
    std::memcpy(r.data.data(), "bETA", 5);
    EXPECT_EQ(compare_records(l.ptr, r.ptr), 0);
}

TEST(Records, AssignAndCompareBetweenTypes) {
    const SLayout ab = layout({Item(st_int32, 0, 0, "a"), Item(st_double, 0, 0, "b")});
    // Two unnamed types of one layout get different ids yet count as the same structure, which
    // makes copying and comparing between them legal.
    const SType t1 = unnamed(ab), t2 = unnamed(ab);
    ASSERT_NE(t1.type_id(), t2.type_id());
    record x(t1), y(t2);
    x.put<int32_t>(0, 4), x.put<double>(1, 2.5);
    assign_record(y.ptr, x.ptr);
    EXPECT_EQ(y.data, x.data);
    y.put<double>(1, 3.5);
    EXPECT_LT(compare_records(x.ptr, y.ptr), 0);

    assign_record(x.ptr, x.ptr); // the same pointer object: nothing
    StructPtr alias(t1, x.data.data());
    assign_record(alias, x.ptr); // the same address: bytes onto themselves
    EXPECT_EQ(x.get<int32_t>(0), 4);

    const SType ba = named("Swapped", layout({Item(st_double, 0, 0, "b"), Item(st_int32, 0, 0, "a")}));
    const SType ab_named = named("Straight", ab);
    record s(ba), n(ab_named);
    EXPECT_EQ(error_of([&] { assign_record(s.ptr, n.ptr); }),
              std::make_pair(0x403, std::string("Attempt to assign Straight to Swapped")));
    EXPECT_EQ(error_of([&] { compare_records(s.ptr, n.ptr); }),
              std::make_pair(0x403, std::string("Attempt to compare Swapped with Straight")));
    // A named and an unnamed type of equal fields are different structures.
    EXPECT_EQ(error_of([&] { assign_record(x.ptr, n.ptr); }).first, 0x403);

    // A default pointer has the void type, whose error, code 2, has an empty text.
    StructPtr nothing;
    EXPECT_EQ(error_of([&] { assign_record(nothing, x.ptr); }), std::make_pair(2, std::string()));
    EXPECT_EQ(error_of([&] { assign_record(x.ptr, CStructPtr()); }).first, 2);
}

TEST(Records, RecordTypedFieldsThroughTheDescriptorInterface) {
    const SType inner = unnamed(layout({Item(st_int32, 0, 0, "v")}));
    const SType one = unnamed(layout({Item(inner, 0, 0, "r")}));
    const SType two = unnamed(layout({Item(inner, 2, 0, "r")}));
    record a(one), b(one), c(two);
    a.put<int32_t>(0, 1);
    b.put<int32_t>(0, 2);
    // The field's descriptor is the inner record type, so STypeRep::compare runs for the nested
    // values 1 and 2.
    EXPECT_LT(compare_records(a.ptr, b.ptr), 0);
    SField(&one->field(0), a.ptr).assign(SField(&one->field(0), b.ptr));
    EXPECT_EQ(a.get<int32_t>(0), 2);
    // One record against an array of two fails on the element counts, before the structures are
    // looked at.
    EXPECT_EQ(error_of([&] { SField(&one->field(0), a.ptr).assign(SField(&two->field(0), c.ptr)); }),
              std::make_pair(0x404, std::string("Types <illegal> and <illegal > are not compatible")));
    EXPECT_EQ(error_of([&] {
                  inner->compare(*scalar_desc(st_int32), a.data.data(), 1, b.data.data(), 1, 0);
              }).second,
              "Types <illegal> and <int32 > are not compatible");
}

TEST(Records, VoidObjects) {
    const SType v;
    EXPECT_EQ(v.type_id(), 0);
    EXPECT_EQ(v->record_size(), 0);
    EXPECT_EQ(v->field_count(), 0);
    EXPECT_EQ(v, vorn::PTSingleton<STypeVoid>::instance());
    const SFieldDesc none(nullptr);
    EXPECT_EQ(none->desc->scalar_id(), st_null);
    EXPECT_EQ(none->dim, 0);
    // The default handle refers to the shared void record at a null address, so it can be
    // inspected without a null check.
    const SField handle;
    EXPECT_EQ(handle.record().data(), nullptr);
    EXPECT_EQ(&handle.field(), &default_field());
}

} // namespace
} // namespace osk
