/*
 * Checks the type table, the lookup of descriptors, the operations that descriptors inherit,
 * strict text conversion and the null type. Several tests walk a table of cases with literal
 * expected values, so a changed number or text in the implementation shows up as a failure. The
 * descriptors belong to the type engine, which has to exist before a lookup of ids 1 to 17 gives
 * an object; the one test that destroys it does so in a process of its own.
 */
#include "recordtypes/scalar_desc.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>

#include "common/singleton.h"
#include "common/test_fresh_process.h"
#include "recordtypes/null_type.h"
#include "recordtypes/osk_error.h"
#include "recordtypes/test_values.h"
#include "recordtypes/type_engine.h"

namespace osk {
namespace {

using testing::desc;
using testing::make;

TEST(ScalarTypes, NameAndSizeTable) {
    // The ldouble and string_ptr sizes come from ldouble_bytes and sizeof(const char*) in the
    // table, so these rows also require 10 and 8 on the platform. Id 18 has a row in the table but
    // has to be answered like -1.
    const struct {
        int8_t id;
        const char* name;
        int32_t size;
    } cases[] = {
        {0, "null", 0},      {1, "char", 1},        {2, "byte", 1},       {3, "int8", 1},
        {4, "uint16", 2},    {5, "int16", 2},       {6, "uint32", 4},     {7, "int32", 4},
        {8, "uint64", 8},    {9, "int64", 8},       {10, "float", 4},     {11, "double", 8},
        {12, "ldouble", 10}, {13, "money", 8},      {14, "timestamp", 8}, {15, "date", 8},
        {16, "time", 8},     {17, "string_ptr", 8}, {18, "illegal", 0},   {-1, "illegal", 0},
        {-3, "illegal", 0},  {100, "illegal", 0},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(scalar_type_name(c.id), c.name) << int(c.id);
        EXPECT_EQ(scalar_type_size(c.id), c.size) << int(c.id);
    }
}

TEST(ScalarTypes, TheEngineOwnsTheDescriptors) {
    ASSERT_NE(type_engine(), nullptr);
    for (int8_t id = 0; id <= st_string_ptr; ++id) {
        const SScalarDesc* d = scalar_desc(id);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->type_id(), id);
        EXPECT_EQ(d->scalar_id(), id);
        EXPECT_EQ(d->size(), scalar_type_size(id));
    }
    EXPECT_NE(scalar_desc(st_date), scalar_desc(st_time));
    EXPECT_EQ(scalar_desc(st_null), &vorn::PTSingleton<SNullType>::instance());
    // Nothing brings the engine back once destroyed.
    vorn::run_in_fresh_process([] {
        destroy_type_engine();
        // Without an engine the plain lookup answers null rather than throwing; id 0 still works
        // because it comes from the singleton and not from the table.
        EXPECT_EQ(scalar_desc(st_int32), nullptr);
        EXPECT_NE(scalar_desc(st_null), nullptr);
        EXPECT_THROW(require_type_engine(), osk_error);
    });
}

TEST(ScalarTypes, IllegalIdsThrowDomainError) {
    for (int8_t id : {int8_t(18), int8_t(-1)}) {
        try {
            scalar_desc(id);
            FAIL();
        } catch (const std::domain_error& e) {
            EXPECT_STREQ(e.what(), "Illegal scalar type ID specified");
        }
    }
}

TEST(ScalarTypes, DefaultCopyValuesAndZeroTest) {
    auto v = make<int32_t>(st_int32, {0, 0, 0, 0});
    const int32_t seven = 7;
    // Filling three of four elements leaves the last as a guard: 3 times 4 bytes puts the returned
    // position at byte 12, and element 3 must still be 0.
    void* end = desc(st_int32).copy_values(v.data(), 3, &seven);
    EXPECT_EQ(end, v.bytes.data() + 12);
    EXPECT_EQ(v.at<int32_t>(0), 7);
    EXPECT_EQ(v.at<int32_t>(2), 7);
    EXPECT_EQ(v.at<int32_t>(3), 0);

    // 256 is stored as 00 01 00 00, so a test of the first byte alone would take it for zero.
    EXPECT_FALSE(desc(st_int32).is_zero(make<int32_t>(st_int32, {256}).data(), 1));
    EXPECT_TRUE(desc(st_int32).is_zero(make<int32_t>(st_int32, {0, 0}).data(), 2));
    // Negative zero equals 0.0 as a number, but its sign bit is set, and the test is on bytes.
    EXPECT_FALSE(desc(st_double).is_zero(make<double>(st_double, {0.0, -0.0}).data(), 2));

    std::ostringstream out;
    desc(st_int32).print(out, v.data(), 1);
    EXPECT_EQ(out.str(), "7");
}

TEST(ScalarTypes, WholeTextConvertsOrIsRefused) {
    // Many rows come in pairs around a limit, such as 255 and 256 for a byte. A minus before an
    // unsigned value is accepted for zero only, and a char field of 4 takes 3 characters because
    // one byte is kept for the terminator.
    const struct {
        int8_t id;
        int32_t count;
        std::string text;
        const char* value; // the type's text of what was stored; null: refused
    } cases[] = {
        {st_int8, 1, "-128", "-128"},
        {st_int8, 1, "-129", nullptr},
        {st_byte, 1, " 255\t", "255"},
        {st_byte, 1, "256", nullptr},
        {st_uint32, 1, "4294967295", "4294967295"},
        {st_uint32, 1, "4294967296", nullptr},
        {st_uint64, 1, "18446744073709551615", "18446744073709551615"},
        {st_uint64, 1, "-1", nullptr},
        {st_uint16, 1, "-0", "0"},
        {st_byte, 1, " -00", "0"},
        {st_uint32, 1, "--0", nullptr},
        {st_uint32, 1, "-+0", nullptr},
        {st_int64, 1, "+9223372036854775807", "9223372036854775807"},
        {st_int64, 1, "9223372036854775808", nullptr},
        {st_money, 1, "-5", "-5"},
        {st_int32, 1, "+-5", nullptr},
        {st_int32, 1, "1 2", nullptr},
        {st_int32, 1, "", nullptr},
        {st_int32, 1, "  ", nullptr},
        {st_float, 1, "0.5", "0.5"},
        {st_float, 1, "3.5e38", nullptr},
        {st_float, 1, "1e-50", nullptr},
        {st_double, 1, "0x10", nullptr},
        {st_double, 1, "-inf", "-inf"},
        {st_ldouble, 1, "1e4000", "1e+4000"},
        {st_char, 4, " a ", " a "},
        {st_char, 4, "abcd", nullptr},
        {st_char, 4, std::string("a\0b", 3), nullptr},
        {st_date, 1, "1600-02-29", "1600-02-29"},
        {st_date, 1, "1700-02-29", nullptr},
        {st_date, 1, "2004- 01-05", nullptr},
        {st_date, 1, "2004-00-05", nullptr},
        {st_date, 1, "2004-01-00", nullptr},
        {st_date, 1, "2742-09-15", "2742-09-15"},
        {st_date, 1, "2742-09-16", nullptr},
        // The type's own reading takes ".5" as 5 microseconds: a short fraction is refused.
        {st_timestamp, 1, "2004-01-05-10.20.30.05", nullptr},
        {st_time, 1, "10.20.30.5", nullptr},
        {st_time, 1, "10.20.30.", nullptr},
        {st_timestamp, 1, "2004-01-05-10.20.30.500000", "2004-01-05-10.20.30.500000"},
        {st_timestamp, 1, "2004-01-05-10.20.60", nullptr},
        {st_timestamp, 1, "2004-01-05-10.20", nullptr},
        {st_time, 1, "12.00.00.1234567", nullptr},
        {st_time, 1, "00.00.00.000001", "00.00.00.000001"},
        {st_time, 1, "2004-01-05", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(scalar_type_name(c.id)) + " " + c.text);
        const SScalarDesc& d = desc(c.id);
        // The 0xA5 pattern makes a stray write visible: a refused text must leave the field equal
        // to before.
        std::vector<unsigned char> field(size_t(d.size() * c.count), 0xA5);
        const std::vector<unsigned char> before = field;
        // A null value stands for refusal, so one comparison checks both outcomes.
        ASSERT_EQ(d.from_whole_string(field.data(), c.count, c.text), c.value != nullptr);
        if (c.value)
            EXPECT_EQ(d.to_string(field.data(), c.count), c.value);
        else
            EXPECT_EQ(field, before);
    }
    // A pointer field has no conversion from text, which is reported by an exception and not by
    // false.
    auto p = make<const char*>(st_string_ptr, {nullptr});
    EXPECT_THROW(p.d().from_whole_string(p.data(), 1, "x"), osk_error);
}

TEST(NullType, Operations) {
    const SScalarDesc& null = desc(st_null);
    auto i = make<int32_t>(st_int32, {1});
    // Null addresses with a count of 1 show that the values are not read.
    EXPECT_EQ(null.compare(null, nullptr, 1, nullptr, 1, 0), 0);
    null.assign(null, nullptr, 1, nullptr, 1);

    const struct {
        int32_t code;
        std::function<void()> call;
    } mismatches[] = {
        {0x402, [&] { null.compare(i.d(), nullptr, 1, i.data(), 1, 0); }},
        {0x401, [&] { null.assign(i.d(), nullptr, 1, i.data(), 1); }},
    };
    for (const auto& m : mismatches) {
        try {
            m.call();
            FAIL();
        } catch (const incompatible_error& e) {
            EXPECT_EQ(e.code(), m.code);
            EXPECT_STREQ(e.what(), error_text(m.code));
        }
    }
    // The loop compares with error_text itself and would accept any wording, so one text is
    // spelled out here.
    EXPECT_STREQ(error_text(0x401), "Using a null field in assign");

    std::ostringstream out;
    null.print(out, nullptr, 1);
    EXPECT_EQ(out.str(), "<null>");
    EXPECT_EQ(null.to_string(nullptr, 1), "");
    EXPECT_TRUE(null.is_zero(nullptr, 1));
    // Text input has two answers: from_string reports 0 characters consumed, while read throws.
    EXPECT_EQ(null.from_string(nullptr, 1, "12", 2), 0);
    EXPECT_EQ(null.size(), 0);
    std::istringstream in("1");
    EXPECT_THROW(null.read(in, nullptr, 1), osk_error);
}

} // namespace
} // namespace osk
