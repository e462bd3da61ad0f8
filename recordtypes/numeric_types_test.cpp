/*
 * Checks the numeric descriptors for comparison, assignment, fills, text and stream input. The
 * tests build small typed buffers with make, fetch the descriptor through d() and pass it the
 * buffer and its count, as a caller would. Expected results are mostly values at the edges: signed
 * against unsigned, out-of-range numbers, NaN and mismatched types or counts. Where a call must
 * leave its destination alone, the buffer starts with a recognisable value that is checked
 * afterwards.
 */
#include "recordtypes/numeric_types.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>

#include "recordtypes/osk_error.h"
#include "recordtypes/test_values.h"

namespace osk {
namespace {

using testing::desc;
using testing::make;
using testing::values;

// Returns the message of the incompatible_error that call throws, after checking its code. If
// nothing is thrown, the fixed text makes the caller's comparison fail with a readable result;
// other exceptions pass through and fail the test.
std::string mismatch_text(const std::function<void()>& call) {
    try {
        call();
    } catch (const incompatible_error& e) {
        EXPECT_EQ(e.code(), 0x404);
        return e.what();
    }
    return "no error";
}

TEST(NumericTypes, CompareMatrix) {
    // One more than the largest int64_t, so reading it as signed at some point would turn it
    // negative and change the result.
    const uint64_t two63 = uint64_t(1) << 63;
    // The signed and unsigned rows follow the common type of both sides: int8 -1 against uint32 0
    // compares as 4294967295 against 0, but against byte 255 as int. In the three-element rows
    // only the last element differs. The float 1.8446744e19f is exactly 2^64, one above the uint64
    // maximum, so -1 is only reached if the comparison does not round that maximum.
    const struct {
        values left, right;
        int expected;
    } cases[] = {
        {make<int32_t>(st_int32, {7}), make<double>(st_double, {7.5}), -1},
        {make<int32_t>(st_int32, {7}), make<double>(st_double, {7.0}), 0},
        {make<int8_t>(st_int8, {-1}), make<uint32_t>(st_uint32, {0}), 1},
        {make<int8_t>(st_int8, {-1}), make<uint8_t>(st_byte, {255}), -1},
        {make<int16_t>(st_int16, {-1}), make<uint32_t>(st_uint32, {5}), 1},
        {make<int32_t>(st_int32, {-1}), make<uint32_t>(st_uint32, {5}), 1},
        {make<int64_t>(st_int64, {-1}), make<uint64_t>(st_uint64, {0}), 1},
        {make<uint32_t>(st_uint32, {0xFFFFFFFF}), make<int64_t>(st_int64, {-1}), 1},
        {make<int16_t>(st_int16, {-1}), make<uint16_t>(st_uint16, {1}), -1},
        {make<int64_t>(st_int64, {1, 2, 3}), make<uint16_t>(st_uint16, {1, 2, 4}), -1},
        {make<int64_t>(st_int64, {1, 2, 3}), make<uint16_t>(st_uint16, {1, 2, 3}), 0},
        {make<uint64_t>(st_uint64, {two63}), make<double>(st_double, {1.0}), 1},
        {make<uint64_t>(st_uint64, {~uint64_t(0)}), make<float>(st_float, {1.8446744e19f}), -1},
        {make<float>(st_float, {0.1f}), make<double>(st_double, {0.1}), 1},
        {make<long double>(st_ldouble, {1.5L}), make<int32_t>(st_int32, {1}), 1},
        {make<double>(st_double, {-2.0}), make<long double>(st_ldouble, {-2.0L}), 0},
        // money compares with money and int64 both ways, and with the other numbers from its side
        {make<int64_t>(st_money, {5}), make<int64_t>(st_int64, {6}), -1},
        {make<int64_t>(st_int64, {6}), make<int64_t>(st_money, {5}), 1},
        {make<int64_t>(st_money, {5}), make<int64_t>(st_money, {5}), 0},
        {make<int64_t>(st_money, {5}), make<int32_t>(st_int32, {4}), 1},
    };
    for (const auto& c : cases) {
        // The exact values -1, 0 and 1 are expected, not just the sign. The type names identify a
        // failing row.
        EXPECT_EQ(
            c.left.d().compare(c.right.d(), c.left.data(), c.left.count, c.right.data(), c.right.count, 0),
            c.expected)
            << scalar_type_name(c.left.id) << " vs " << scalar_type_name(c.right.id);
    }
}

TEST(NumericTypes, CompareMismatches) {
    // i32, ts, money and c1 have equal counts, so their failures come from the type check; c10
    // differs in count and takes the other path.
    auto i32 = make<int32_t>(st_int32, {1});
    auto ts = make<int64_t>(st_timestamp, {1});
    auto money = make<int64_t>(st_money, {1});
    auto c1 = testing::text_field("", 1);
    auto c10 = testing::text_field("abc", 10);
    // The returned lambda refers to both values instead of copying them, so they must outlive it,
    // as the locals of this test do.
    auto cmp = [](const values& a, const values& b) {
        return [&] { a.d().compare(b.d(), a.data(), a.count, b.data(), b.count, 0); };
    };
    // The descriptor that raises the error is named first. The blank before the second '>' is part
    // of the expected text.
    EXPECT_EQ(mismatch_text(cmp(i32, ts)), "Types <int32> and <timestamp > are not compatible");
    EXPECT_EQ(mismatch_text(cmp(i32, money)), "Types <int32> and <money > are not compatible");
    EXPECT_EQ(mismatch_text(cmp(i32, c1)), "Types <int32> and <char > are not compatible");
    // Different counts go to the char descriptor with the roles exchanged.
    EXPECT_EQ(mismatch_text(cmp(i32, c10)), "Types <char> and <int32 > are not compatible");
    auto bytes = make<uint8_t>(st_byte, {'a', 'b', 'c'});
    // Three bytes against a char field of 10 also go to the char descriptor. Its result 7 comes
    // back negated, so on this path compare is not limited to -1, 0 and 1.
    EXPECT_EQ(bytes.d().compare(c10.d(), bytes.data(), 3, c10.data(), 10, 0), -7);
}

TEST(NumericTypes, AssignConversions) {
    const uint64_t two63 = uint64_t(1) << 63;
    auto i16 = make<int16_t>(st_int16, {0});
    auto u32 = make<uint32_t>(st_uint32, {0});
    auto dbl = make<double>(st_double, {0});
    auto ld = make<long double>(st_ldouble, {0});
    auto money = make<int64_t>(st_money, {0});
    auto i64 = make<int64_t>(st_int64, {0});
    auto i32 = make<int32_t>(st_int32, {0});

    // The destination's descriptor does the work; the source's serves to tell its type.
    const auto assign = [](values& dst, const values& src) {
        dst.d().assign(src.d(), dst.data(), dst.count, src.data(), src.count);
    };
    // Conversion cuts toward zero; rounding down would give -3.
    assign(i16, make<double>(st_double, {-2.7}));
    EXPECT_EQ(i16.at<int16_t>(0), -2);
    // Integers keep their low bits: 70000 - 65536 = 4464.
    assign(i16, make<int32_t>(st_int32, {70000}));
    EXPECT_EQ(i16.at<int16_t>(0), 4464);
    assign(u32, make<int16_t>(st_int16, {-1}));
    EXPECT_EQ(u32.at<uint32_t>(0), 0xFFFFFFFFu);
    // A power of two is exact in a double, so only a signed reading of the source could spoil this
    // result.
    assign(dbl, make<uint64_t>(st_uint64, {two63}));
    EXPECT_EQ(dbl.at<double>(0), 9223372036854775808.0);
    assign(ld, make<float>(st_float, {2.5f}));
    EXPECT_EQ(ld.at<long double>(0), 2.5L);
    assign(i32, make<long double>(st_ldouble, {-7.9L}));
    EXPECT_EQ(i32.at<int32_t>(0), -7);
    // Money accepts int32 as a source, although int32 refuses money when it is on the receiving
    // side.
    assign(money, make<int32_t>(st_int32, {-3}));
    EXPECT_EQ(money.at<int64_t>(0), -3);
    // Money and int64 share an element type, so these two assignments are plain byte copies.
    assign(i64, make<int64_t>(st_money, {12}));
    EXPECT_EQ(i64.at<int64_t>(0), 12);
    assign(money, make<int64_t>(st_money, {13}));
    EXPECT_EQ(money.at<int64_t>(0), 13);

    // Same type: bit for bit, a NaN payload included.
    const uint64_t payload = 0x7FF8FFFF00000005ULL;
    double nan;
    std::memcpy(&nan, &payload, 8);
    assign(dbl, make<double>(st_double, {nan}));
    // Compared as an integer, since a NaN is not equal even to itself.
    EXPECT_EQ(dbl.at<uint64_t>(0), payload);
    // NaN has no integer value: it converts to 0 rather than to whatever the CPU gives.
    assign(i32, make<double>(st_double, {nan}));
    EXPECT_EQ(i32.at<int32_t>(0), 0);
}

// Covers both reasons for a refusal: first equal types with counts 3 and 2, which name the same
// type twice, then equal counts with a type that is not numeric.
TEST(NumericTypes, AssignMismatchWritesNothing) {
    auto dst = make<int32_t>(st_int32, {1, 2, 3});
    auto src = make<int32_t>(st_int32, {8, 9});
    EXPECT_EQ(mismatch_text([&] { dst.d().assign(src.d(), dst.data(), 3, src.data(), 2); }),
              "Types <int32> and <int32 > are not compatible");
    auto date = make<int64_t>(st_date, {5, 6, 7});
    EXPECT_EQ(mismatch_text([&] { dst.d().assign(date.d(), dst.data(), 3, date.data(), 3); }),
              "Types <int32> and <date > are not compatible");
    // The first and last elements keep their values because assign checks before it writes.
    EXPECT_EQ(dst.at<int32_t>(0), 1);
    EXPECT_EQ(dst.at<int32_t>(2), 3);
}

TEST(NumericTypes, FillModes) {
    // The buffer starts as 0xAB bytes, so an element that fill skipped would show up. The helper
    // also checks that fill returns the destination pointer.
    const auto filled = [](int8_t id, int32_t count, uint8_t mode) {
        values v{id, count,
                 std::vector<unsigned char>(static_cast<size_t>(scalar_type_size(id) * count), 0xAB)};
        EXPECT_EQ(v.d().fill(v.data(), count, mode), v.data());
        return v;
    };
    auto i16 = filled(st_int16, 3, im_min);
    // Read as unsigned to compare the bit pattern of the int16 minimum, -32768.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(i16.at<uint16_t>(i), 0x8000);
    EXPECT_EQ(filled(st_uint16, 3, im_min).bytes, std::vector<unsigned char>(6, 0));
    EXPECT_EQ(filled(st_byte, 2, im_max).bytes, std::vector<unsigned char>(2, 0xFF));
    EXPECT_EQ(filled(st_int8, 2, im_min).bytes, std::vector<unsigned char>(2, 0x80));
    EXPECT_EQ(filled(st_int8, 2, im_max).bytes, std::vector<unsigned char>(2, 0x7F));
    EXPECT_EQ(filled(st_int32, 2, im_min).at<int32_t>(1), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(filled(st_uint64, 2, im_max).at<uint64_t>(1), ~uint64_t(0));
    EXPECT_EQ(filled(st_int64, 1, im_max).at<int64_t>(0), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(filled(st_float, 2, im_max).at<float>(1), FLT_MAX);
    // The most negative double, not the smallest positive one that numeric_limits calls min().
    EXPECT_EQ(filled(st_double, 2, im_min).at<double>(1), -DBL_MAX);
    EXPECT_EQ(filled(st_ldouble, 2, im_min).at<long double>(1), -LDBL_MAX);
    // Two long doubles take 20 bytes because each is stored packed in 10.
    EXPECT_EQ(filled(st_ldouble, 2, im_max).bytes.size(), 20u);
    auto dz = filled(st_double, 2, im_zero);
    EXPECT_EQ(dz.bytes, std::vector<unsigned char>(16, 0));
    // Money starts at 0 where int64 would give its negative minimum; the maximum is the same for
    // both.
    EXPECT_EQ(filled(st_money, 1, im_min).at<int64_t>(0), 0);
    EXPECT_EQ(filled(st_money, 1, im_max).at<int64_t>(0), std::numeric_limits<int64_t>::max());

    auto untouched = make<int32_t>(st_int32, {5});
    // Neither mode is one a numeric type can fill with, so the result is null and the stored 5
    // must survive.
    EXPECT_EQ(untouched.d().fill(untouched.data(), 1, 7), nullptr);
    EXPECT_EQ(untouched.d().fill(untouched.data(), 1, im_null), nullptr);
    EXPECT_EQ(untouched.at<int32_t>(0), 5);
}

TEST(NumericTypes, TextForms) {
    const struct {
        values v;
        const char* text;
    } cases[] = {
        {make<int32_t>(st_int32, {-42}), "-42"},
        {make<uint8_t>(st_byte, {200}), "200"},
        {make<int8_t>(st_int8, {-1}), "-1"},
        {make<uint32_t>(st_uint32, {4000000000u}), "4000000000"},
        {make<double>(st_double, {0.1}), "0.1"},
        {make<double>(st_double, {1.0}), "1"},
        {make<float>(st_float, {2.5f}), "2.5"},
        {make<double>(st_double, {1e20}), "1e+20"},
        {make<long double>(st_ldouble, {0.25L}), "0.25"},
        {make<uint64_t>(st_uint64, {~uint64_t(0)}), "18446744073709551615"},
        {make<int64_t>(st_int64, {-9000000000LL}), "-9000000000"},
        {make<int64_t>(st_money, {-9000000000LL}), "-9000000000"},
    };
    // to_string and print have to agree on the text of a value.
    for (const auto& c : cases) {
        EXPECT_EQ(c.v.d().to_string(c.v.data(), 1), c.text);
        std::ostringstream out;
        c.v.d().print(out, c.v.data(), 1);
        EXPECT_EQ(out.str(), c.text);
    }
}

TEST(NumericTypes, FromString) {
    const int32_t unbounded = 0x7FFFFFFF;
    // A row with consumed 0 expects stored to be -1, the value the buffer starts with, which shows
    // that a failed scan writes nothing. Leading blanks count as consumed: "  17xyz" gives 2 + 2 =
    // 4. With length 3, "12345" stops at 123, and "300" keeps only its low byte, 44.
    const struct {
        int8_t id;
        const char* text;
        int32_t length;
        int32_t consumed;
        int64_t stored; // read back as int64 from the element type
    } cases[] = {
        {st_int32, "  17xyz", unbounded, 4, 17},
        {st_int32, "12345", 3, 3, 123},
        {st_int32, "xyz", unbounded, 0, -1},
        {st_byte, "300", unbounded, 3, 44},
        {st_int8, "-1", unbounded, 2, -1},
        {st_uint16, "65535", unbounded, 5, 65535},
        {st_uint64, "18446744073709551615", unbounded, 20, -1},
        {st_int64, "-9000000000", unbounded, 11, -9000000000LL},
        {st_money, "123456789012", unbounded, 12, 123456789012LL},
        // a bounded text is not read past its length, even while skipping blanks
        {st_int32, "  9", 2, 0, -1},
    };
    for (const auto& c : cases) {
        // All bytes start as 0xFF, so an untouched element of a signed type reads back as -1 at
        // any width.
        auto v = make<int64_t>(c.id, {-1});
        EXPECT_EQ(v.d().from_string(v.data(), 1, c.text, c.length), c.consumed) << c.text;
        int64_t got;
        switch (c.id) {
        case st_byte:
            // An untouched byte would read as 255, so it is mapped to -1 to fit the table. A row
            // that really stores 255 would have to expect -1 too.
            got = v.at<uint8_t>(0) == 0xFF ? -1 : v.at<uint8_t>(0);
            break;
        case st_int8:
            got = v.at<int8_t>(0);
            break;
        case st_uint16:
            got = v.at<uint16_t>(0);
            break;
        case st_int32:
            got = v.at<int32_t>(0);
            break;
        // The uint64 maximum also reads back as -1 here, so in that row it is the consumed count
        // of 20 that proves the scan succeeded.
        default:
            got = v.at<int64_t>(0);
            break;
        }
        EXPECT_EQ(got, c.stored) << c.text;
    }
    auto d = make<double>(st_double, {0});
    // The blank after the number is not counted: 5 of the 6 characters are used.
    EXPECT_EQ(d.d().from_string(d.data(), 1, "2.5e3 ", unbounded), 5);
    EXPECT_EQ(d.at<double>(0), 2500.0);
    auto ld = make<long double>(st_ldouble, {0});
    EXPECT_EQ(ld.d().from_string(ld.data(), 1, "-0.125", unbounded), 6);
    EXPECT_EQ(ld.at<long double>(0), -0.125L);
    EXPECT_EQ(d.d().from_string(d.data(), 1, nullptr, unbounded), 0);
    // A text reads the same whether its length is given or a zero byte ends it.
    for (const int32_t length : {unbounded, 2}) {
        // Starts at -1 because a wrongly accepted "0x" would store 0.
        auto x = make<double>(st_double, {-1});
        EXPECT_EQ(x.d().from_string(x.data(), 1, "0x", length), 0) << length;
        EXPECT_EQ(x.at<double>(0), -1.0) << length;
    }
}

TEST(NumericTypes, ReadFromStream) {
    // One word for each destination below, in the same order. The last one is no number and must
    // put the stream into its failed state.
    std::istringstream in("300 -1 5000000000 -5000000000 2.5 x");
    auto b = make<uint8_t>(st_byte, {0});
    auto i8 = make<int8_t>(st_int8, {0});
    auto u64 = make<uint64_t>(st_uint64, {0});
    auto i64 = make<int64_t>(st_int64, {0});
    auto f = make<float>(st_float, {0});
    auto i32 = make<int32_t>(st_int32, {9});
    // All reads share one stream, so the order of this list decides which word each value gets.
    for (values* v : {&b, &i8, &u64, &i64, &f, &i32}) v->d().read(in, v->data(), 1);
    // 300 is read as a number and narrowed to 300 - 256 = 44; reading a single character would
    // have given '3'.
    EXPECT_EQ(b.at<uint8_t>(0), 44);
    EXPECT_EQ(i8.at<int8_t>(0), -1);
    EXPECT_EQ(u64.at<uint64_t>(0), 5000000000ULL);
    EXPECT_EQ(i64.at<int64_t>(0), -5000000000LL);
    EXPECT_EQ(f.at<float>(0), 2.5f);
    EXPECT_TRUE(in.fail());
    // The failed read leaves the initial 9 in place.
    EXPECT_EQ(i32.at<int32_t>(0), 9);
}

} // namespace
} // namespace osk
