/*
 * Pins the on-disk form of cube files from two sides: the mapping between engine scalar types and
 * one-byte storage codes, and the bytes that write_cube produces. The mapping is checked by
 * calling the conversion functions directly, the layout by building small cubes with CubeBuilder,
 * writing them to a string and comparing bytes or header fields at known offsets. No test here
 * reads a cube back.
 */
#include "engine/storage/cube_file_format.h"

#include <gtest/gtest.h>

#include "engine/storage/storage_error.h"
#include "engine/storage/storage_test_util.h"

namespace {

using namespace PXOLAP;
using namespace PXOLAP::testing;
using V = std::vector<int32_t>;

TEST(CubeFileFormat, StorageCodesMapBothWays) {
    const std::pair<osk::scalar_id, uint8_t> table[] = {
        {osk::st_char, 1},   {osk::st_string_ptr, 3}, {osk::st_byte, 5},      {osk::st_uint16, 6},
        {osk::st_uint32, 7}, {osk::st_uint64, 8},     {osk::st_int8, 9},      {osk::st_int16, 10},
        {osk::st_int32, 11}, {osk::st_int64, 12},     {osk::st_float, 13},    {osk::st_double, 14},
        {osk::st_time, 17},  {osk::st_date, 18},      {osk::st_timestamp, 19}};
    for (const auto& [id, code] : table) {
        SCOPED_TRACE(int(code));
        EXPECT_EQ(storage_type_code(id, 0), code);
        EXPECT_EQ(storage_scalar(code, 0), std::make_pair(int8_t(id), 0));
        // Code 3 has no fixed size per value, because its texts are stored at their own lengths;
        // its size is therefore 0.
        EXPECT_EQ(storage_value_size(code), code == 3 ? 0 : osk::scalar_type_size(id));
    }
    // The array length splits st_char in two: 0 gives code 1, while 1 and 30 both give code 2. The
    // code does not carry the length, so storage_scalar has to be given it to return 30.
    EXPECT_EQ(storage_type_code(osk::st_char, 1), 2);
    EXPECT_EQ(storage_type_code(osk::st_char, 30), 2);
    EXPECT_EQ(storage_scalar(2, 30), std::make_pair(int8_t(osk::st_char), 30));
    EXPECT_EQ(storage_type_code(osk::st_int32, 1), 11);
}

TEST(CubeFileFormat, TypesWithoutCodeAreRefused) {
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[] { storage_type_code(osk::st_int32, 3); }, "Arrays of type int32 are not allowed"},
        {[] { storage_type_code(osk::st_ldouble, 0); }, "Illegal OSK type: ldouble (c)"},
        {[] { storage_type_code(osk::st_money, 0); }, "Illegal OSK type: money (d)"},
        {[] { storage_type_code(osk::st_null, 0); }, "Illegal OSK type: null (0)"},
        {[] { storage_type_code(osk::st_struct, 0); }, "Illegal OSK type: illegal (12)"},
    };
    for (const auto& [call, text] : cases) EXPECT_EQ(engine_error(call), std::make_pair(0x100001u, text));

    // The refused code is printed in hexadecimal: 15 appears as f and 20 as 14.
    const std::pair<std::pair<uint8_t, uint32_t>, std::string> read_cases[] = {
        {{11, 3}, "The non-zero array dimension is not supported for any storage types except FixedString"},
        {{0, 0}, "Illegal microcube storage data type: 0"},
        {{4, 0}, "Illegal microcube storage data type: 4"},
        {{15, 0}, "Illegal microcube storage data type: f"},
        {{20, 0}, "Illegal microcube storage data type: 14"},
    };
    for (const auto& [args, text] : read_cases)
        EXPECT_EQ(engine_error([&] { storage_scalar(args.first, args.second); }),
                  std::make_pair(uint32_t(err_bad_header), text));
}

std::string le32(uint32_t v) {
    std::string s(4, '\0');
    put_u32(s, 0, v);
    return s;
}

// A 100-byte dimension or fact header.
std::string field_header(const std::string& name, uint8_t type, uint32_t values, uint32_t dim_no) {
    // The name must not exceed 64 bytes, or the unsigned padding length wraps. The parts add up to
    // 4 + 4 + 64 + 4 + 12 + 12 = 100.
    std::string h = le32(100) + le32(0) + name + std::string(64 - name.size(), '\0');
    h += std::string(1, char(type)) + std::string(3, '\0') + le32(0) + le32(values) + le32(dim_no);
    return h + std::string(12, '\0');
}

TEST(CubeFileFormat, HeadersOfASmallCubeByteByByte) {
    HyperCubeP cube =
        CubeBuilder(2).scalar<int32_t>("a", osk::st_int32, {4, 9}, V{1, 0}).fact("x", {1, 2}).build();
    const std::string file = write_cube(*cube);
    // Both size fields leave out the four signature bytes: this 20-byte header states 16, and the
    // 40-byte cube header after it states 36.
    std::string expected = "YM\r\n" + le32(16) + le32(0) + std::string("\0\2", 2) + std::string(6, '\0');
    expected += "MY\r\n" + le32(36) + le32(0) + "\xE8\x03" + std::string(2, '\0') + le32(2) + "\x01\x01\x01";
    expected += std::string(17, '\0');
    expected += field_header("a", 11, 2, 0) + field_header("x", 14, 0, 0);
    ASSERT_GE(file.size(), expected.size() + 32);
    EXPECT_EQ(file.substr(0, expected.size()), expected);
    const std::string values = file.substr(expected.size(), 32);
    EXPECT_EQ(u32_at(values, 0), 32u);
    // Two int32 values of 4 bytes each.
    EXPECT_EQ(u32_at(values, 12), 8u);
    EXPECT_EQ(values.substr(16), std::string(16, '\0'));
}

TEST(CubeFileFormat, FixedStringValuesTakeTheirTextAndANul) {
    HyperCubeP cube = CubeBuilder(2).fixed("s", 10, {"abc", "abcdefghij"}, V{0, 1}).build();
    const std::string file = write_cube(*cube);
    const FileMap map = map_file(file);
    EXPECT_EQ(file[map.dims[0] + StorageDimensionHeader::type_at], 2);
    EXPECT_EQ(u32_at(file, map.dims[0] + StorageDimensionHeader::array_length_at), 10u);
    // "abc" takes 3 bytes and a NUL, while "abcdefghij" fills its slot of 10 and is stored without
    // one.
    EXPECT_EQ(u32_at(file, map.values[0] + StorageDimensionValuesHeader::uncompressed_at), 4u + 10u);
}

} // namespace
