/*
 * Checks the metadata block byte by byte and by writing it and reading it back. Helpers build
 * chunks and integers by hand, so damaged blocks can be put together without the block writer;
 * those cases compare the exception's class, code and text. The fixture supplies an open, named
 * cube for the tests that write.
 */
#include "components/storage/meta_block.h"

#include <gtest/gtest.h>

#include <sstream>

#include "components/storage/micro_cube.h"
#include "components/storage/storage_test_util.h"
#include "components/views/views_test_util.h"
#include "engine/storage/storage_test_util.h"

namespace Quorvelutils {
namespace {

using Quorvelcube::TQuorvelCube;
using testing::Raised;
using testing::raised;
using testing::vint8;
using testing::vstr;

// The metadata block a writer produces, as raw bytes.
std::string write_block(PXOLAP::MicroAttrWriter& writer) {
    std::ostringstream out(std::ios::out | std::ios::binary);
    vorn::raw_basic_ostream<char> raw(&out);
    writer.write(raw);
    return out.str();
}

// Reads a block into the container; returns where the reader left the
// stream.
int64_t read_block(const std::string& bytes, TQuorvelMicroCube* micro) {
    std::istringstream in(bytes, std::ios::in | std::ios::binary);
    vorn::raw_basic_istream<char> raw(&in);
    CMetaReader(micro).read(raw, static_cast<uint32_t>(bytes.size()));
    // A seek by 0 from the current position tells where the reader stopped, after it gave its
    // read-ahead back.
    return raw.seek(0, 1);
}

// A type byte, then the value low byte first: 1001 (0x3E9) gives 04 E9 03 00 00. The cast to
// unsigned keeps the shifts well defined for negative values.
std::string vint32(int32_t v) {
    std::string out("\x04");
    for (int i = 0; i < 4; ++i) out += static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
    return out;
}

// A chunk with its size in the shortest integer form.
std::string chunk(const std::string& name, const std::string& content) {
    vcl::TMemoryStream stream;
    {
        // The scope ends the writer, which puts its buffered bytes into the stream before they are
        // read below.
        vcl::TWriter writer(&stream);
        writer.WriteString(name);
        writer.WriteInteger(static_cast<int32_t>(content.size()));
    }
    return testing::bytes_of(stream) + content;
}

// Above LastOldMetaVersion, so blocks built with it bypass the converter.
const std::string Version = vint32(0x02000003);
const std::string Info = chunk("info", "\x08");
// A well-formed tree whose micro cube holds no cube.
const std::string EmptyTree = "object TMetaDataObject\n"
                              "  Version = '2.0.0.03'\n"
                              "  object QuorvelMicroCube1: TQuorvelMicroCube\n"
                              "  end\n"
                              "end\n";

class MetaBlock : public ::testing::Test {
protected:
    MetaBlock() {
        cube->SetName("Cube");
        Quorvelcube::testing::open_grid(cube);
    }
    // Declared before cube, whose initializer uses it; as owner it frees the cube.
    vcl::TComponent owner;
    TQuorvelCube* cube = vcl::Create<TQuorvelCube>(&owner);
};

TEST_F(MetaBlock, LayoutOfAWrittenBlock) {
    TQuorvelMicroCube micro(&owner, cube);
    CMetaWriter writer(&micro);
    const std::string block = write_block(writer);
    // The length 20 is given because the literal holds zero bytes, which would otherwise end it
    // after six. The five bytes after QCMD are the version 0x02000003, low byte first behind a
    // type byte.
    const std::string head =
        std::string("QCMD\x04\x03\x00\x00\x02\x06\x04info\x02\x01\x08\x06\x0B", 20) + "cube object";
    ASSERT_EQ(block.substr(0, head.size()), head);

    vcl::TMemoryStream metadata;
    micro.save_metadata(&metadata, true);
    const std::string text = testing::bytes_of(metadata);
    // An empty name puts two bytes in front of the size; dropping them leaves the size and text to
    // compare.
    EXPECT_EQ(block.substr(head.size()), chunk("", text).substr(2));
    EXPECT_EQ(text.substr(0, 24), "object TMetaDataObject\r\n");
    EXPECT_NE(text.find("object Cube: TQuorvelCube"), std::string::npos);
}

// The size widens where a signed form runs out: 100 fits one byte, 200 exceeds 127 and takes two,
// 40000 exceeds 32767 and takes four.
TEST_F(MetaBlock, ChunkSizesTakeTheirShortestForm) {
    const struct {
        size_t size;
        std::string encoded;
    } cases[] = {{0, std::string("\x02\x00", 2)},
                 {100, "\x02\x64"},
                 {200, std::string("\x03\xC8\x00", 3)},
                 {40000, std::string("\x04\x40\x9C\x00\x00", 5)}};
    for (const auto& c : cases) {
        vcl::TMemoryStream out;
        {
            TQuorvelWriter writer(&out);
            TmpQuorvelStreamer<TQuorvelWriter> content;
            const std::string bytes(c.size, 'x');
            content.writer()->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
            writer.write_chunk("name", content);
        }
        EXPECT_EQ(testing::bytes_of(out), vstr("name") + c.encoded + std::string(c.size, 'x')) << c.size;
    }
}

TEST_F(MetaBlock, ReadingStopsBehindTheCubeObjectChunkAndSkipsAnyInfo) {
    TQuorvelMicroCube micro(&owner, cube);
    CMetaWriter writer(&micro);
    const std::string block = write_block(writer);
    const size_t cube_object = block.find(vstr("cube object"));

    // Another info content, and bytes after the block that are never read.
    const std::string odd = "QCMD" + Version + chunk("info", std::string(300, '\x07')) +
                            block.substr(cube_object) + "trailing bytes";
    TQuorvelMicroCube loaded(nullptr);
    // The 14 trailing bytes must stay unread although the filer buffers ahead. The 300 info bytes
    // differ from the boolean the writer stores and are passed over by size.
    EXPECT_EQ(read_block(odd, &loaded), static_cast<int64_t>(odd.size() - 14));
    ASSERT_NE(loaded.cube(), nullptr);
    EXPECT_EQ(loaded.cube()->Name(), "Cube");
    EXPECT_EQ(loaded.cube()->Dims()->Count(), 3);
}

TEST_F(MetaBlock, DamagedBlocksTable) {
    const std::string tree = chunk("cube object", EmptyTree);
    // "QCM" is too short for the signature. The old version sends a tree of the new layout to the
    // converter, which refuses it. The size 0x7FFFFFFF has six bytes behind it, so the copy must
    // fail on reading, not on allocating 2 GB.
    const struct {
        const char* what;
        std::string bytes;
        Raised expected;
    } cases[] = {
        {"no signature", "QCM", {"EOLAPCubeWrite", 180, "The stream doesn't contain proper cube metadata"}},
        {"other signature",
         "QCMX" + Version + Info + tree,
         {"EOLAPCubeWrite", 180, "The stream doesn't contain proper cube metadata"}},
        {"chunks swapped",
         "QCMD" + Version + tree + Info,
         {"EOLAPCubeRead", 177, "Unexpected block 'cube object' while reading metadata"}},
        {"name in other case",
         "QCMD" + Version + chunk("Info", "\x08") + tree,
         {"EOLAPCubeRead", 177, "Unexpected block 'Info' while reading metadata"}},
        {"negative size",
         "QCMD" + Version + vstr("info") + vint8(-1) + tree,
         {"EOLAPCubeRead", 182, "Chunk 'info' has invalid size"}},
        {"empty cube object",
         "QCMD" + Version + Info + chunk("cube object", ""),
         {"EOLAPCubeRead", 183, "Attempt to read already skipped chunk 'cube object'"}},
        {"old version",
         "QCMD" + vint32(1001) + Info + tree,
         {"EOLAPCubeRead", 193, "Bad old meta data format."}},
        {"size beyond the data",
         "QCMD" + Version + Info + vstr("cube object") + vint32(0x7FFFFFFF) + "object",
         {"EReadError", 0, "Stream read error"}},
        {"cut in the version", "QCMD\x04\x03", {"EReadError", 0, "Stream read error"}},
        {"not a stream",
         "QCMD" + Version + Info + chunk("cube object", "garbage"),
         {"EOLAPCubeRead", 192, "Bad stream format."}},
    };
    for (const auto& c : cases) {
        TQuorvelMicroCube micro(nullptr);
        EXPECT_EQ(raised([&] { read_block(c.bytes, &micro); }), c.expected) << c.what;
    }
}

TEST_F(MetaBlock, SkippingFromBeyondAChunkIsAnError) {
    // The info content is one byte, so skipping three ends two bytes beyond it; "more" supplies
    // those bytes, so the error comes from skip_rest and not from the stream's end.
    vcl::TStringStream stream(Info + "more");
    TQuorvelReader reader(&stream);
    TQuorvelMetaChunkReader info(reader, "info");
    reader.skip(3);
    EXPECT_EQ(raised([&] { info.skip_rest(); }),
              (Raised{"EOLAPCubeRead", 168, "Error reading microcube metadata"}));
}

TEST_F(MetaBlock, AFileWhoseMetadataHoldsNoCubeIsRefused) {
    // Stands in for CMetaWriter with a readable block that has no cube. The engine's part of the
    // file comes from a real cube, so the refusal is due to the metadata alone: the block loads,
    // then the design check finds no cube.
    struct NoCube : PXOLAP::MicroAttrWriter {
        vorn::raw_ostream& write(vorn::raw_ostream& out) override {
            const std::string block = "QCMD" + Version + Info + chunk("cube object", EmptyTree);
            return out.write(block.data(), block.size());
        }
    } attrs;
    const std::string file = PXOLAP::testing::write_cube(*cube->cube_ptr().cube(), &attrs);
    vcl::TStringStream stream(file);
    TQuorvelMicroCube micro(nullptr);
    EXPECT_EQ(raised([&] { micro.LoadCube(&stream); }),
              (Raised{"EOLAPCubeStorage", 194, "No Cube meta data loaded."}));
    EXPECT_EQ(micro.cube(), nullptr);
}

} // namespace
} // namespace Quorvelutils
