/*
 * Writes small cubes and one large one through MicroWriter and checks the bytes, the errors and
 * the working files left behind. Most tests build a cube, write it to a string or to a stream that
 * fails at a chosen byte, and look up offsets with map_file. Others read the file back and compare
 * cubes. The last test also runs GzipMemberDeflater on its own, since identical files from
 * different thread counts rest on its output being repeatable.
 */
#include "engine/storage/micro_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>

#include "engine/core/parallel.h"
#include "engine/storage/storage_error.h"
#include "engine/storage/storage_test_util.h"
#include "engine/storage/temp_file.h"

namespace {

using namespace PXOLAP;
using namespace PXOLAP::testing;
using V = std::vector<int32_t>;

// Three records, two dimensions and one fact. Dimension 0 has two values and dimension 1 has
// three, and the tests below depend on these counts and on the record number.
HyperCubeP small_cube() {
    return CubeBuilder(3)
        .texts("name", {"a", "b"}, V{0, 1, 1})
        .scalar<int16_t>("n", osk::st_int16, {-1, 1, 2}, V{2, 1, 0})
        .fact("x", {1.5, -2.5, 0})
        .build();
}

TEST(MicroWriter, NoMetadataBlockWhenNothingIsWritten) {
    HyperCubeP cube = small_cube();
    TextAttrs empty;
    for (uint32_t mode : {0u, cube_file::default_storage_mode}) {
        for (MicroAttrWriter* attrs :
             {static_cast<MicroAttrWriter*>(nullptr), static_cast<MicroAttrWriter*>(&empty)}) {
            const std::string file = write_cube(*cube, attrs, mode);
            EXPECT_EQ(u32_at(file, 4 + StorageMetaHeader::attrsize_at), 0u);
            // The 4-byte file signature and a 16-byte metadata header come first, so the cube
            // signature at 20 shows that no storage-mode header was written either.
            EXPECT_EQ(file.substr(20, 4), "MY\r\n");
        }
    }
}

TEST(MicroWriter, MetadataBlockIsStoredPlainOrAsOneGzipMember) {
    HyperCubeP cube = small_cube();
    // The long run of one letter makes sure that the packed block comes out smaller than the text.
    TextAttrs attrs(std::string(3000, 'm') + "QCMD");

    const std::string plain = write_cube(*cube, &attrs, 0);
    FileMap map = map_file(plain);
    EXPECT_EQ(plain[map.mode + StorageModeHeader::compression_at], 0);
    EXPECT_EQ(u32_at(plain, map.mode), 24u);
    EXPECT_EQ(u32_at(plain, map.mode + StorageModeHeader::uncompressed_size_at), attrs.text.size());
    // Stored plain, the block is the text itself, so both size fields hold the same number; in the
    // gzip case below they differ.
    EXPECT_EQ(u32_at(plain, map.meta + StorageMetaHeader::attrsize_at), attrs.text.size());
    EXPECT_EQ(plain.substr(map.block, map.cube_signature - map.block), attrs.text);

    const std::string packed = write_cube(*cube, &attrs, 0x1000FFFF); // the low 16 bits are not used
    map = map_file(packed);
    const std::string block = packed.substr(map.block, map.cube_signature - map.block);
    EXPECT_EQ(packed[map.mode + StorageModeHeader::compression_at], 1);
    EXPECT_EQ(u32_at(packed, map.mode + StorageModeHeader::uncompressed_size_at), attrs.text.size());
    EXPECT_EQ(u32_at(packed, map.meta + StorageMetaHeader::attrsize_at), block.size());
    // The gzip header has no flags, no file name and a zero time, so equal metadata gives equal
    // bytes whenever it is written. The length 10 is spelled out because the literal contains
    // NULs.
    EXPECT_EQ(block.substr(0, 10), std::string("\x1F\x8B\x08\0\0\0\0\0\0\x0B", 10));
    EXPECT_EQ(gunzip_bytes(block), attrs.text);
    EXPECT_LT(block.size(), attrs.text.size());
}

// Accepts `limit` bytes, then refuses.
class LimitedOut : public vorn::raw_ostream {
public:
    explicit LimitedOut(size_t limit) : limit_(limit) {}
    size_t written() const { return bytes_.size(); }

protected:
    size_t do_write(const void* buffer, size_t n) override {
        // bytes_ never grows past limit_, so the subtraction cannot wrap. A write that crosses the
        // limit is taken in part and reports the smaller count, which is how the stream learns of
        // the failure.
        const size_t take = std::min(n, limit_ - bytes_.size());
        bytes_.append(static_cast<const char*>(buffer), take);
        return take;
    }

private:
    size_t limit_;
    std::string bytes_;
};

TEST(MicroWriter, BadStorageModeIsRefusedAfterTheSignature) {
    HyperCubeP cube = small_cube();
    // Each word has valid fields ahead of the bad one in checking order: 0x11000000 passes as gzip
    // and only then fails on its hash number.
    const std::pair<uint32_t, std::string> cases[] = {
        {0x20000000, "Unknown compression algorithm: 2"},
        {0xF0000000, "Unknown compression algorithm: f"},
        {0x11000000, "Unknown hash algorithm: 1"},
        {0x10300000, "Unknown crypto algorithm: 3"},
        {0x000A0000, "Unknown public key signature algorithm: a"},
    };
    for (const auto& [mode, text] : cases) {
        LimitedOut out(1 << 20);
        EXPECT_EQ(engine_error([&] { MicroWriter(*cube, mode).write(out, nullptr); }),
                  std::make_pair(uint32_t(err_bad_header), text));
        // Only the 4-byte signature is out, as the mode word is checked before any header.
        EXPECT_EQ(out.written(), 4u);
    }
}

TEST(MicroWriter, FailingOutputStopsTheFileAndLeavesNoWorkingFile) {
    TempDirScope tmp;
    HyperCubeP cube = small_cube();
    TextAttrs attrs("metadata");
    const std::string whole = write_cube(*cube, &attrs);
    const FileMap map = map_file(whole);
    // The limits fall into different sections: the signature, the mode header, the metadata, a
    // dimension header, a value block, just past a braid's 8-byte block header, inside the last
    // plane's block header, and one byte short of the end.
    for (size_t limit : {size_t(2), map.mode + 3, map.block + 1, map.dims[1] + 50, map.values[1] + 40,
                         map.braids[0] + 9, map.planes[7] + 4, whole.size() - 1}) {
        SCOPED_TRACE(limit);
        LimitedOut out(limit);
        EXPECT_EQ(engine_error([&] { MicroWriter(*cube).write(out, &attrs); }),
                  std::make_pair(uint32_t(err_output_stream),
                                 std::string("Error in the output stream while writing a microcube!")));
        // Every byte up to the limit arrived and the writer did not carry on after the refusal.
        EXPECT_EQ(out.written(), limit);
    }
    LimitedOut enough(whole.size());
    EXPECT_NO_THROW(MicroWriter(*cube).write(enough, &attrs));
    // Covers the writes that failed as well as the complete one.
    EXPECT_TRUE(tmp.clean());
}

TEST(MicroWriter, MetadataWriterErrorsPassUnchanged) {
    struct Throwing : MicroAttrWriter {
        vorn::raw_ostream& write(vorn::raw_ostream&) override { throw std::invalid_argument("no metadata"); }
    } attrs;
    HyperCubeP cube = small_cube();
    LimitedOut out(1 << 20);
    // The inner catch checks the message and rethrows, so EXPECT_THROW still sees the exception's
    // type.
    EXPECT_THROW(
        try { MicroWriter(*cube).write(out, &attrs); } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "no metadata");
            throw;
        },
        std::invalid_argument);
}

TEST(MicroWriter, CubesTheFormatCannotHoldAreRefused) {
    HyperCubeP arrays = small_cube();
    osk::SLayout layout{Item(osk::st_string_ptr, 0, 0, "name"), Item(osk::st_int32, 3, 0, "n")};
    // Only the record type is swapped for one with an array of three int32; the data stays. The
    // refusal comes from looking up the storage code for the header.
    arrays->record_type = osk::SType(nullptr, layout);
    LimitedOut out(1 << 20);
    EXPECT_EQ(engine_error([&] { MicroWriter(*arrays).write(out, nullptr); }),
              std::make_pair(0x100001u, std::string("Arrays of type int32 are not allowed")));

    HyperCubeP stray = small_cube();
    // Dimension 1 has the indices 0 to 2, so 3 is the smallest one out of range. The error arises
    // inside a compression part and must still reach the caller of write().
    stray->index_matrix.column(1)[2] = 3;
    EXPECT_EQ(engine_error([&] { write_cube(*stray); }),
              std::make_pair(0x100001u,
                             std::string("The value index 3 of record 2 is out of range in dimension 1")));
}

TEST(MicroWriter, CommentsLengthenTheHeadersAndReadBack) {
    struct Commented : MicroWriter {
        using MicroWriter::MicroWriter;
        std::string comment(int id) override {
            return id > 0 ? "dimension " + std::to_string(id) : "a fact comment";
        }
    };
    HyperCubeP cube = small_cube();
    std::ostringstream out;
    vorn::raw_basic_ostream<char> raw(&out);
    Commented(*cube).write(raw, nullptr);
    const std::string file = out.str();
    const FileMap map = map_file(file);
    // The header's first word is its length including the comment: 96 fixed bytes, plus 11
    // characters and a NUL.
    EXPECT_EQ(u32_at(file, map.dims[0]), 96u + 12u);
    // The first header in the file belongs to dimension 1, whose id is 2, because the barber puts
    // the three-valued dimension ahead of the two-valued one.
    EXPECT_EQ(file.substr(map.dims[0] + 96, 12), std::string("dimension 2\0", 12));
    EXPECT_EQ(u32_at(file, map.facts[0]), 96u + 15u);
    expect_same_cube(*cube, *read_cube(file));
}

} // namespace

namespace {

// pread takes an explicit offset, so it reads from the start wherever the deflater left the file's
// position.
std::string file_bytes(const PTempFile& file) {
    std::string bytes(size_t(file.size()), '\0');
    EXPECT_EQ(pread(file.fd(), bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    return bytes;
}

} // namespace

TEST(MicroWriter, HelperThreadsWriteTheSameBytesAsOne) {
    // Two braids (two dimensions of 70,000 values need 33 bits), several
    // chunks of records, two facts of eight planes each.
    constexpr uint32_t records = 150000;
    std::vector<std::string> names;
    std::vector<int32_t> numbers;
    for (int i = 0; i < 70000; ++i) {
        names.push_back("name" + std::to_string(i));
        numbers.push_back(i * 3);
    }
    V by_name(records), by_number(records), by_sign(records);
    std::vector<double> price(records), count(records);
    for (uint32_t r = 0; r < records; ++r) {
        // 7919 and 70,000 share no factor, so the first 70,000 records use each name exactly once,
        // in scattered order.
        by_name[r] = int32_t((r * 7919u) % 70000);
        // From record 41,011 on the product passes 32 bits and wraps, which is well defined for
        // unsigned numbers and gives the same indices on each run.
        by_number[r] = int32_t((r * 104729u) % 70000);
        by_sign[r] = int32_t(r % 3);
        price[r] = double(r % 1000) / 8 - 40;
        count[r] = double(r);
    }
    HyperCubeP cube = CubeBuilder(records)
                          .texts("name", names, by_name)
                          .scalar<int32_t>("number", osk::st_int32, numbers, by_number)
                          .scalar<int16_t>("sign", osk::st_int16, {-1, 0, 1}, by_sign)
                          .fact("price", price)
                          .fact("count", count)
                          .build();
    // The old setting is put back before the first ASSERT, which would leave the test early and
    // hand a changed thread count to later tests.
    const int32_t before = set_worker_threads(1);
    const std::string one = write_cube(*cube);
    set_worker_threads(4);
    const std::string four = write_cube(*cube);
    set_worker_threads(before);
    ASSERT_EQ(Barber(cube->value_counts).braid_count(), 2);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both files in full.
    EXPECT_TRUE(one == four) << "the files differ";
    HyperCubeP back = read_cube(four);
    expect_same_cube(*cube, *back);

    // A member's bytes do not depend on how its data is cut into pieces.
    std::string data;
    for (uint32_t i = 0; i < 300000; ++i) data += char('a' + (i * i) % 7);
    std::string whole, pieces;
    {
        PTempFile file;
        GzipMemberDeflater member(file);
        member.feed(reinterpret_cast<const unsigned char*>(data.data()), data.size());
        const uint64_t size = member.finish();
        // The size returned by finish() must match the file, as the writer maps and copies exactly
        // that many bytes.
        EXPECT_EQ(size, uint64_t(file.size()));
        whole = file_bytes(file);
    }
    {
        PTempFile file;
        GzipMemberDeflater member(file);
        // Piece sizes run 1, 4, 13, 40 and so on, always between 1 and 8191, so the cuts fall at
        // uneven places; min trims the last piece to the data left.
        for (size_t at = 0, n = 1; at < data.size(); at += n, n = n * 3 % 8191 + 1)
            member.feed(reinterpret_cast<const unsigned char*>(data.data()) + at, std::min(n, data.size() - at));
        member.finish();
        pieces = file_bytes(file);
    }
    EXPECT_TRUE(whole == pieces);
    // Equal members could still be equally wrong, so the content is unpacked and compared too.
    EXPECT_EQ(gunzip_bytes(whole), data);
}
