/*
 * Checks that cubes survive the way through write_cube, MicroStorage and MicroCube, and that
 * damaged files fail with the expected code and text. The tests build a cube, write it to a
 * string, locate its blocks with map_file and, for the failures, patch or cut that string. Bad
 * braid lengths are reported while the storage is read, whereas the corrupt plane and the cut last
 * plane only surface when a MicroCube is built, so those tests run the two stages separately.
 */
#include "engine/storage/micro_cube.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "engine/storage/storage_error.h"
#include "engine/storage/storage_test_util.h"

namespace {

using namespace PXOLAP;
using namespace PXOLAP::testing;
using V = std::vector<int32_t>;

// Gives a double an exact bit pattern, such as a NaN with a payload. A NaN compares unequal even
// to itself, so only its bits can show that it survived.
double bits(uint64_t b) {
    return std::bit_cast<double>(b);
}

// Half of an int32 value, as a derived dimension.
class HalfOf : public Generator {
public:
    // The descriptor has to agree with generate, which writes exactly the four bytes of an int32.
    HalfOf() { result_desc = osk::scalar_desc(osk::st_int32); }
    void generate(void* destination, const void* source) const override {
        const int32_t half = load<int32_t>(source) / 2;
        std::memcpy(destination, &half, sizeof half);
    }
    osk::SValueType result_type(const osk::SValueType&) const override { return {result_desc, 0}; }
    std::unique_ptr<Generator> clone() const override { return std::make_unique<HalfOf>(); }
};

// Every storage type, texts that fill their slot, dimensions with equal
// value counts, a derived dimension, and facts whose bit patterns matter.
HyperCubeP every_type_cube() {
    // The float and double lists below include the smallest subnormals and -0.0. The first would
    // vanish if a step flushed or rounded them, and the second equals 0.0 in an ordinary
    // comparison.
    const float fmax = std::numeric_limits<float>::max();
    HyperCubeP cube =
        CubeBuilder(6)
            .scalar<char>("c", osk::st_char, {'a', 'b', 'z'}, V{0, 1, 2, 2, 1, 0})
            .fixed("fs", 8, {"", "abc", "abcdefgh", "b"}, V{2, 3, 0, 1, 2, 2})
            .texts("sp", {"", "long text with spaces", "x", "\xC3\xBC"}, V{3, 2, 1, 0, 0, 1})
            .scalar<uint8_t>("u8", osk::st_byte, {0, 255}, V{1, 0, 1, 0, 1, 0})
            .scalar<uint16_t>("u16", osk::st_uint16, {0, 65535}, V{0, 0, 1, 1, 0, 0})
            .scalar<uint32_t>("u32", osk::st_uint32, {1, 0xFFFFFFFFu}, V{1, 1, 1, 0, 0, 0})
            .scalar<uint64_t>("u64", osk::st_uint64, {0, ~uint64_t(0)}, V{0, 1, 0, 1, 0, 1})
            .scalar<int8_t>("i8", osk::st_int8, {-128, 127}, V{1, 1, 0, 0, 1, 1})
            .scalar<int16_t>("i16", osk::st_int16, {-32768, 32767}, V{0, 1, 1, 1, 1, 0})
            .scalar<int32_t>("i32", osk::st_int32, {INT32_MIN, 0, 5, INT32_MAX}, V{0, 1, 2, 3, 2, 1})
            .scalar<int64_t>("i64", osk::st_int64, {INT64_MIN, INT64_MAX}, V{1, 0, 0, 0, 0, 1})
            .scalar<float>("f", osk::st_float, {-fmax, -0.0f, 1e-45f, 1.5f}, V{3, 2, 1, 0, 3, 2})
            .scalar<double>("d", osk::st_double, {-1e300, -0.0, 4.9e-324, 1.0}, V{0, 0, 1, 2, 3, 3})
            .scalar<int64_t>("tm", osk::st_time, {0, 256000000}, V{1, 0, 1, 0, 1, 0})
            .scalar<int64_t>("dt", osk::st_date, {-5, 1}, V{0, 1, 1, 0, 0, 1})
            .scalar<int64_t>("ts", osk::st_timestamp, {1, 2, 3}, V{2, 1, 0, 0, 1, 2})
            .fact("x", {bits(0x7FF8000000000123), -0.0, 4.9e-324, HUGE_VAL, -HUGE_VAL, 1.25})
            .fact("y", {bits(0xFFF0000000000001), 1e308, -2.5e-310, 0.0, 3.0, -7.0})
            .build();
    // The source, 9, is the zero-based position of "i32". Its values halve to -1073741824, 0, 2
    // and 1073741823, since the division truncates.
    cube->add_virtual_dimension("half", 9, std::make_unique<HalfOf>());
    return cube;
}

TEST(MicroCube, RoundTripKeepsEveryTypeValueAndFactBit) {
    TempDirScope tmp;
    HyperCubeP cube = every_type_cube();
    TextAttrs attrs("QCMD metadata block");
    const std::string file = write_cube(*cube, &attrs);
    TextAttrs back;
    HyperCubeP got = read_cube(file, &back);

    expect_same_cube(*cube, *got);
    EXPECT_EQ(back.got, attrs.text);
    // The length announced to the reader is that of the text itself, even where the block is
    // compressed in the file.
    EXPECT_EQ(back.length, attrs.text.size());
    // The derived dimension comes back as a plain column.
    EXPECT_EQ(got->real_dim_count, got->dimension_count());
    EXPECT_TRUE(got->virtual_dims.empty());
    EXPECT_STREQ(load<const char*>(got->dim_data(2)->value(1)), "long text with spaces");
    // This value fills its slot of 8 and has no terminator, so the length is given explicitly. The
    // shorter "b" can be read as a C string.
    EXPECT_EQ(std::string(static_cast<const char*>(got->dim_data(1)->value(2)), 8), "abcdefgh");
    EXPECT_STREQ(static_cast<const char*>(got->dim_data(1)->value(3)), "b");
    EXPECT_TRUE(tmp.clean());
}

TEST(MicroCube, CubeWithoutFactsEndsAfterItsBraid) {
    HyperCubeP cube = CubeBuilder(3).scalar<int32_t>("a", osk::st_int32, {7, 8}, V{1, 0, 1}).build();
    const std::string file = write_cube(*cube);
    const FileMap map = map_file(file);
    EXPECT_EQ(map.braids.size(), 1u);
    EXPECT_EQ(map.end, file.size());
    expect_same_cube(*cube, *read_cube(file));
}

TEST(MicroCube, OneDimensionBraidStoresTheIndexes) {
    HyperCubeP cube = CubeBuilder(4).scalar<int32_t>("a", osk::st_int32, {1, 2, 3}, V{2, 0, 1, 2}).build();
    const std::string file = write_cube(*cube);
    const FileMap map = map_file(file);
    // Two 32-bit words precede the gzip member: its size and, for a braid, the number of
    // dimensions packed in it.
    const std::string member = file.substr(map.braids[0] + 8, u32_at(file, map.braids[0]));
    EXPECT_EQ(u32_at(file, map.braids[0] + 4), 1u);
    // Four records of one 4-byte word each make 16 bytes. With a single dimension there is nothing
    // to multiply in, so each word is the index itself.
    const std::string words = gunzip_bytes(member);
    ASSERT_EQ(words.size(), 16u);
    for (uint32_t r = 0; r < 4; ++r)
        EXPECT_EQ(int32_t(u32_at(words, 4 * r)), cube->index_matrix.column(0)[r]);
}

// Two int32 dimensions of `a` and `b` values over max(a, b) records whose
// indexes run through both ranges.
HyperCubeP two_counts(int32_t a, int32_t b) {
    // The sized HyperCube constructor sets up a default record type, so the type engine has to be
    // up before it runs.
    osk::require_type_engine();
    const int32_t n = std::max(a, b);
    HyperCubeP cube(new HyperCube(uint32_t(n), 2, 0));
    cube->value_counts = {a, b};
    for (int32_t r = 0; r < n; ++r) {
        // As n is at least both counts, each index of either dimension occurs. One column rises
        // while the other falls, which makes swapped columns visible.
        cube->index_matrix.column(0)[r] = r % a;
        cube->index_matrix.column(1)[r] = (n - 1 - r) % b;
    }
    return cube;
}

TEST(MicroCube, BraidsCutWhereTheProductLeaves32Bits) {
    // 70000 * 70000 is 4900000000 and passes 4294967295, so two braids are needed. 60000 * 70000
    // is 4200000000 and fits, and 65535 * 65537 is exactly 4294967295, the largest product one
    // braid may have.
    struct Case {
        int32_t a, b;
        size_t braids;
    } cases[] = {{70000, 70000, 2}, {60000, 70000, 1}, {65535, 65537, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " x " + std::to_string(c.b));
        HyperCubeP cube = two_counts(c.a, c.b);
        const std::string file = write_cube(*cube);
        const FileMap map = map_file(file);
        EXPECT_EQ(map.braids.size(), c.braids);
        // Storage order: the larger count first.
        EXPECT_EQ(u32_at(file, map.dims[0] + StorageDimensionHeader::values_at),
                  uint32_t(std::max(c.a, c.b)));
        HyperCubeP got = read_cube(file);
        // The columns are compared by dimension number, so the case 60000 x 70000 also shows that
        // the storage order has been undone.
        for (uint32_t d = 0; d < 2; ++d)
            EXPECT_TRUE(std::equal(cube->index_matrix.column(d),
                                   cube->index_matrix.column(d) + cube->record_count(),
                                   got->index_matrix.column(d)));
    }
}

TEST(MicroCube, BraidWhoseCountsPassThirtyTwoBitsIsRefused) {
    TempDirScope tmp;
    std::string file = write_cube(*two_counts(70000, 70000));
    const FileMap map = map_file(file);
    // Both fields change together: one braid that still claims one dimension would already fail
    // because the lengths don't add up to two.
    file[map.cube + StorageCubeHeader::braids_at] = 1;
    put_u32(file, map.braids[0] + 4, 2);
    EXPECT_EQ(engine_error([&] { read_storage(file); }),
              std::make_pair(uint32_t(err_bad_header),
                             std::string("The value counts of braid 0 multiply past 32 bits")));
    EXPECT_TRUE(tmp.clean());
}

// A file whose block at `at` (header and member) is replaced by one with
// the given member.
std::string with_member(const std::string& file, size_t at, const std::string& member) {
    // Only the size word is rewritten; the second word is copied as it was. The old size, still
    // readable in the untouched file, tells where the rest begins.
    std::string head = file.substr(at, 4);
    put_u32(head, 0, uint32_t(member.size()));
    return file.substr(0, at) + head + file.substr(at + 4, 4) + member +
           file.substr(at + 8 + u32_at(file, at));
}

TEST(MicroCube, MembersLongerThanTheColumnsUseTheirFirstBytes) {
    HyperCubeP cube =
        CubeBuilder(2).scalar<int32_t>("a", osk::st_int32, {1, 2}, V{1, 0}).fact("x", {0.5, 2.0}).build();
    std::string file = write_cube(*cube);
    FileMap map = map_file(file);
    // The first two words, 1 and 0, are the original column; the third lies beyond the two
    // records.
    file = with_member(file, map.braids[0], gzip_bytes(std::string("\1\0\0\0\0\0\0\0\1\0\0\0", 12)));
    // The new member can differ in size and shift what follows, so the offsets are looked up again
    // before plane 7, the last, is replaced.
    map = map_file(file);
    const std::string plane = gunzip_bytes(file.substr(map.planes[7] + 8, u32_at(file, map.planes[7])));
    file = with_member(file, map.planes[7], gzip_bytes(plane + "extra"));
    expect_same_cube(*cube, *read_cube(file));
}

TEST(MicroCube, FileCutInsideTheLastPlaneFailsWhenTheCubeIsBuilt) {
    TempDirScope tmp;
    HyperCubeP cube = CubeBuilder(3)
                          .scalar<int32_t>("a", osk::st_int32, {1, 2}, V{1, 0, 1})
                          .fact("x", {0.5, 2.0, 4.0})
                          .fact("y", {1.0, 2.0, 3.0})
                          .build();
    const std::string file = write_cube(*cube);
    const FileMap map = map_file(file);
    // Plane 15 is the last plane of the second fact. The cuts leave none of its member, four bytes
    // of it, and all but the final byte of its trailer.
    for (size_t cut : {map.planes[15] + 8, map.planes[15] + 12, file.size() - 1}) {
        SCOPED_TRACE(cut);
        MicroStorageP storage = read_storage(file.substr(0, cut));
        EXPECT_EQ(engine_error([&] { MicroCube built(*storage); }),
                  std::make_pair(uint32_t(err_unexpected_end),
                                 std::string("Error inflating fact #1: unexpected end of file")));
    }
    EXPECT_TRUE(tmp.clean());
}

TEST(MicroCube, CorruptPlaneIsAZlibError) {
    HyperCubeP cube = CubeBuilder(3)
                          .scalar<int32_t>("a", osk::st_int32, {1, 2}, V{1, 0, 1})
                          .fact("x", {0.5, 2.0, 4.0})
                          .build();
    std::string file = write_cube(*cube);
    const FileMap map = map_file(file);
    // A member ends with its CRC-32 and its length: flip the CRC's top byte.
    file[map.planes[3] - 5] ^= 0x10;
    // Reading succeeds because planes are copied to their working file without being inflated.
    MicroStorageP storage = read_storage(file);
    // -3 is zlib's Z_DATA_ERROR.
    EXPECT_EQ(engine_error([&] { MicroCube built(*storage); }),
              std::make_pair(uint32_t(-3), std::string("incorrect data check")));
}

} // namespace
