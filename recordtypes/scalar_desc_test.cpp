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
    void* end = desc(st_int32).copy_values(v.data(), 3, &seven);
    EXPECT_EQ(end, v.bytes.data() + 12);
    EXPECT_EQ(v.at<int32_t>(0), 7);
    EXPECT_EQ(v.at<int32_t>(2), 7);
    EXPECT_EQ(v.at<int32_t>(3), 0);

    EXPECT_FALSE(desc(st_int32).is_zero(make<int32_t>(st_int32, {256}).data(), 1));
    EXPECT_TRUE(desc(st_int32).is_zero(make<int32_t>(st_int32, {0, 0}).data(), 2));
    EXPECT_FALSE(desc(st_double).is_zero(make<double>(st_double, {0.0, -0.0}).data(), 2));

    std::ostringstream out;
    desc(st_int32).print(out, v.data(), 1);
    EXPECT_EQ(out.str(), "7");
}

TEST(NullType, Operations) {
    const SScalarDesc& null = desc(st_null);
    auto i = make<int32_t>(st_int32, {1});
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
    EXPECT_STREQ(error_text(0x401), "Using a null field in assign");

    std::ostringstream out;
    null.print(out, nullptr, 1);
    EXPECT_EQ(out.str(), "<null>");
    EXPECT_EQ(null.to_string(nullptr, 1), "");
    EXPECT_TRUE(null.is_zero(nullptr, 1));
    EXPECT_EQ(null.from_string(nullptr, 1, "12", 2), 0);
    EXPECT_EQ(null.size(), 0);
    std::istringstream in("1");
    EXPECT_THROW(null.read(in, nullptr, 1), osk_error);
}

} // namespace
} // namespace osk
