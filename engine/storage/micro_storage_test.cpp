/*
 * Builds a three-record cube file in memory, damages or edits chosen places in it, and checks that
 * the reader either refuses it with the expected code and text or reads back the expected content.
 * An offset map of the intact file tells the helpers where each header and block starts; an edit
 * that changes a block's length shifts what follows, so mapped offsets stay good only for the
 * bytes before it. One table pairs each kind of damage with its error, and further tests flip
 * every byte in turn, vary the metadata block, inspect the descriptor and probe the size limits.
 * Tests that look for leftover working files open a temporary directory scope before their first
 * read.
 */
#include "engine/storage/micro_storage.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <sstream>

#include "engine/storage/storage_error.h"
#include "engine/storage/storage_test_util.h"

namespace {

using namespace PXOLAP;
using namespace PXOLAP::testing;
using V = std::vector<int32_t>;
using H = StorageDimensionHeader;

// Storage order n (3 values), name (2), w (1): one braid.
HyperCubeP sample_cube() {
    // Dimension numbers follow the order of these calls: name is 0, n is 1, w is 2. The file
    // stores them as n, name, w, so index 0 of the mapped dims and values means n, not name. The
    // expected texts and numbers in the tests rest on this data, for example on 3 records and on n
    // taking 3 * 2 = 6 value bytes, and have to change with it.
    return CubeBuilder(3)
        .texts("name", {"a", "b"}, V{0, 1, 1})
        .scalar<int16_t>("n", osk::st_int16, {-1, 1, 2}, V{2, 1, 0})
        .fixed("w", 4, {"ab"}, V{0, 0, 0})
        .fact("x", {1.5, -2.5, 0})
        .build();
}

const std::string& sample_file() {
    // Written on the first call and shared by the tests after that, so a caller that wants damage
    // has to work on a copy.
    static const std::string file = [] {
        TextAttrs attrs("metadata");
        return write_cube(*sample_cube(), &attrs);
    }();
    return file;
}

// The file with the value block at `at` replaced by one holding `values`.
std::string with_values(const std::string& file, size_t at, const std::string& values) {
    // compressBound gives the worst-case size for the buffer; compress2 then sets size to the
    // bytes really written, and the resize below drops the rest. Without that cut the stated
    // compressed size would include padding.
    uLongf size = compressBound(uLong(values.size()));
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(values.data()),
              uLong(values.size()), 9);
    packed.resize(size);
    // The 32-byte value header is kept apart from its two size fields. These are set to match the
    // new content, so the block inflates without error and the damage reaches the checks on the
    // values themselves.
    std::string head = file.substr(at, 32);
    put_u32(head, StorageDimensionValuesHeader::compressed_at, uint32_t(packed.size()));
    put_u32(head, StorageDimensionValuesHeader::uncompressed_at, uint32_t(values.size()));
    // The old compressed size, at offset 8 of the header, comes from the unchanged file: it tells
    // where the old block ended and the next one starts. Taking it from head would give the new
    // size and cut the file in the wrong place.
    return file.substr(0, at) + head + packed + file.substr(at + 32 + u32_at(file, at + 8));
}

// Replaces the first braid column found at `at`: an 8-byte header, with the member size at 0 and
// the braid length at 4, and then the gzip member. The braid length stays as it was, and the new
// member carries a valid checksum, so a wrong word or a wrong number of words is found only by the
// checks behind the inflation.
std::string with_braid(const std::string& file, size_t at, const std::string& words) {
    const std::string member = gzip_bytes(words);
    std::string head = file.substr(at, 8);
    put_u32(head, 0, uint32_t(member.size()));
    return file.substr(0, at) + head + member + file.substr(at + 8 + u32_at(file, at));
}

std::string words(std::initializer_list<uint32_t> list) {
    std::string s;
    for (uint32_t w : list) {
        // Grows by one slot first, because put_u32 overwrites bytes in place; the new word then
        // goes into the last 4 bytes.
        s.resize(s.size() + 4);
        put_u32(s, s.size() - 4, w);
    }
    return s;
}

// One way to damage the sample file and the error it must raise. damage takes the file by value
// and returns the damaged copy, so entries don't affect each other. Codes that come from zlib are
// negative there and are compared here as unsigned, for example uint32_t(-3) for Z_DATA_ERROR and
// uint32_t(-5) for Z_BUF_ERROR.
struct Corruption {
    const char* what;
    std::function<std::string(std::string, const FileMap&)> damage;
    uint32_t code;
    std::string text;
};

std::string illegal(const char* type) {
    return std::string("Illegal header: PXOLAP::") + type;
}

std::vector<Corruption> corruptions() {
    const uint32_t bad = err_bad_header, eof = err_unexpected_end;
    // These three makers take the place as a function of the map, because the table is built
    // before any map is at hand. The lambdas they return capture by copy, since they outlive the
    // call that made them.
    auto byte = [](std::function<size_t(const FileMap&)> at, uint8_t v) {
        return [=](std::string b, const FileMap& m) {
            b[at(m)] = char(v);
            return b;
        };
    };
    auto word = [](std::function<size_t(const FileMap&)> at, uint32_t v) {
        return [=](std::string b, const FileMap& m) {
            put_u32(b, at(m), v);
            return b;
        };
    };
    // Keeps the bytes before the place and drops the rest, as if the stream had ended there.
    auto cut = [](std::function<size_t(const FileMap&)> at) {
        return [=](std::string b, const FileMap& m) { return b.substr(0, at(m)); };
    };
    const std::string dims_text = "Bad storage header: the number of dimensions is out of range";
    const std::string braids_text = "Bad storage header: the number of braids is out of range";
    // n has 3 values in 3 records, the most a dimension can have here: the table shows 0 and 4
    // refused, while the intact file reads.
    const std::string values_text = "The number of unique values in dimension n is out of range";
    // The only braid must cover all 3 dimensions, so lengths of 0, 2 and 4 each fail this sum.
    const std::string lengths_text = "The braid lengths don't add up to the number of dimensions";
    // Each entry also fixes which check comes first. With n's true 6 bytes, a stated 5 fails the
    // count check before inflating (3 values need 6), a stated 7 passes it and fails on the
    // inflated size, and 0x7FFFFFFF is refused because so small a block cannot inflate to that
    // much. A cut inside the first size word is an unexpected end, but a cut just after it is an
    // illegal header.
    return {
        {"file signature", byte([](auto&) { return 1; }, 'N'), err_not_a_storage,
         "The stream isn't a microcube storage!"},
        {"cube signature", byte([](auto& m) { return m.cube_signature + 3; }, 0), err_no_microcube,
         "The storage doesn't contain a valid microcube!"},
        {"meta header size 0", word([](auto& m) { return m.meta; }, 0), bad, illegal("StorageMetaHeader")},
        {"meta version 3", byte([](auto& m) { return m.meta + 9; }, 3), bad,
         "The metadata version '300' is not supported"},
        {"mode header size 23", word([](auto& m) { return m.mode; }, 23), bad, illegal("StorageModeHeader")},
        {"compression 2", byte([](auto& m) { return m.mode + 4; }, 2), bad,
         "Unknown compression algorithm: 2"},
        {"cube header size 35", word([](auto& m) { return m.cube; }, 35), bad, illegal("StorageCubeHeader")},
        {"dims 0", byte([](auto& m) { return m.cube + 16; }, 0), bad, dims_text},
        {"dims 128", byte([](auto& m) { return m.cube + 16; }, 128), bad, dims_text},
        {"recs 0", word([](auto& m) { return m.cube + 12; }, 0), bad,
         "Storage header specifies zero number of records"},
        {"braids 0", byte([](auto& m) { return m.cube + 18; }, 0), bad, braids_text},
        {"braids above dims", byte([](auto& m) { return m.cube + 18; }, 4), bad, braids_text},
        {"dimension header size 99", word([](auto& m) { return m.dims[0]; }, 99), bad,
         illegal("StorageDimensionHeader")},
        {"values 0", word([](auto& m) { return m.dims[0] + H::values_at; }, 0), bad, values_text},
        {"values above recs", word([](auto& m) { return m.dims[0] + H::values_at; }, 4), bad, values_text},
        {"dim_no out of range", word([](auto& m) { return m.dims[0] + H::dim_no_at; }, 3), bad,
         "The dimension number 3 of dimension n is out of range"},
        {"dim_no twice", word([](auto& m) { return m.dims[1] + H::dim_no_at; }, 1), bad,
         "The dimension number 1 of dimension name is already taken"},
        {"type code 4", byte([](auto& m) { return m.dims[0] + H::type_at; }, 4), bad,
         "Illegal microcube storage data type: 4"},
        {"array length on int16", word([](auto& m) { return m.dims[0] + H::array_length_at; }, 2), bad,
         "The non-zero array dimension is not supported for any storage types except FixedString"},
        {"FixedString width 0", word([](auto& m) { return m.dims[2] + H::array_length_at; }, 0), bad,
         "The string width of dimension w is out of range"},
        {"name twice", byte([](auto& m) { return m.dims[1] + H::name_at + 1; }, 0), bad,
         "The dimension name 'n' is used twice"},
        {"fact type", byte([](auto& m) { return m.facts[0] + H::type_at; }, 13), bad,
         "Illegal fact datatype: 13"},
        {"fact values", word([](auto& m) { return m.facts[0] + H::values_at; }, 1), bad,
         "The 'unique values' field of a fact header must be 0"},
        {"value header size 31", word([](auto& m) { return m.values[0]; }, 31), bad,
         illegal("StorageDimensionValuesHeader")},
        {"value bytes short of the count", word([](auto& m) { return m.values[0] + 12; }, 5), bad,
         "The value block of dimension n is too short for 3 values"},
        {"value bytes more than inflated", word([](auto& m) { return m.values[0] + 12; }, 7),
         err_inflated_size, "Error inflating data: the specified and the real uncompressed sizes differ"},
        {"value bytes fewer than inflated", word([](auto& m) { return m.values[1] + 12; }, 3), uint32_t(-5),
         "buffer error"},
        {"value bytes beyond the ratio", word([](auto& m) { return m.values[0] + 12; }, 0x7FFFFFFF), bad,
         "The value block of dimension n cannot inflate to 2147483647 bytes"},
        {"value adler-32",
         [](std::string b, const FileMap& m) {
             // The byte before the second value block is the last one of the first block, which is
             // part of the Adler-32 that ends a zlib stream.
             b[m.values[1] - 1] ^= 1;
             return b;
         },
         uint32_t(-3), "data error"},
        {"texts without their last NUL",
         [](std::string b, const FileMap& m) { return with_values(b, m.values[1], std::string("a\0b", 3)); },
         bad, "The value block of dimension name holds fewer than 2 values"},
        {"FixedString bytes run out",
         [](std::string b, const FileMap& m) { return with_values(b, m.values[2], "ab"); }, bad,
         "The value block of dimension w holds fewer than 1 values"},
        {"braid length 0", word([](auto& m) { return m.braids[0] + 4; }, 0), bad, lengths_text},
        {"braid length short", word([](auto& m) { return m.braids[0] + 4; }, 2), bad, lengths_text},
        {"braid length long", word([](auto& m) { return m.braids[0] + 4; }, 4), bad, lengths_text},
        {"braid member size 0", word([](auto& m) { return m.braids[0]; }, 0), bad,
         "The gzip member of braid 0 is too small for 3 records"},
        {"braid crc",
         [](std::string b, const FileMap& m) {
             // With a single braid, its gzip member ends where plane 0 starts. The last 8 bytes of
             // a gzip member are the CRC-32 and then the length, 4 bytes each, so this hits the
             // CRC.
             b[m.planes[0] - 8] ^= 1;
             return b;
         },
         uint32_t(-3), "incorrect data check"},
        {"braid length word",
         [](std::string b, const FileMap& m) {
             // The length word of the gzip trailer, 4 bytes from the end; the CRC before it stays
             // right, so the length check is the one that fails.
             b[m.planes[0] - 4] ^= 1;
             return b;
         },
         uint32_t(-3), "incorrect length check"},
        {"braid member without its trailer",
         [](std::string b, const FileMap& m) {
             // Only the stated size shrinks, by the 8 bytes of the trailer. The member itself is
             // complete in the file, but the reader must not look beyond the size it was given.
             put_u32(b, m.braids[0], u32_at(b, m.braids[0]) - 8);
             return b;
         },
         uint32_t(-5), "unexpected end of file"},
        {"braid without its gzip header",
         [](std::string b, const FileMap& m) {
             // The first byte after the 8-byte column header is the first of the two gzip magic
             // bytes.
             b[m.braids[0] + 8] ^= 1;
             return b;
         },
         uint32_t(-3), "incorrect header check"},
        {"braid word out of range",
         [](std::string b, const FileMap& m) {
             // Dimensions of 3, 2 and 1 values give 3 * 2 * 1 = 6 combinations, so words run from
             // 0 to 5. The 6 in record 1 is the smallest word out of range, and the valid 0 before
             // it shows that the text names the right record.
             return with_braid(b, m.braids[0], words({0, 6, 5}));
         },
         bad, "Record 1 of braid 0 holds a value index out of range"},
        {"braid too short",
         [](std::string b, const FileMap& m) {
             // Two words are 8 bytes where 3 records need 12.
             return with_braid(b, m.braids[0], words({0, 1}));
         },
         err_inflated_size, "Error inflating data: the specified and the real uncompressed sizes differ"},
        {"plane member size 0", word([](auto& m) { return m.planes[0]; }, 0), bad,
         "The gzip member of plane 0 of fact #0 is too small for 3 records"},
        {"cut in the first size word", cut([](auto&) { return 6; }), eof, "Unexpected end of source stream"},
        {"cut after the first size word", cut([](auto&) { return 9; }), bad, illegal("StorageMetaHeader")},
        {"cut in the metadata", cut([](auto& m) { return m.block + 3; }), eof,
         "Unexpected end of source stream"},
        {"cut in a fact header", cut([](auto& m) { return m.facts[0] + 50; }), bad,
         illegal("StorageDimensionHeader")},
        {"cut in a value block", cut([](auto& m) { return m.values[1] + 34; }), eof,
         "Unexpected end of source stream"},
        {"cut in a braid header", cut([](auto& m) { return m.braids[0] + 5; }), eof,
         "Unexpected end of source stream"},
        {"cut in a braid member", cut([](auto& m) { return m.braids[0] + 20; }), eof,
         "Unexpected end of source stream"},
        {"cut in plane 3", cut([](auto& m) { return m.planes[3] + 12; }), eof,
         "Unexpected end of source stream"},
        {"cut before plane 7", cut([](auto& m) { return m.planes[7]; }), eof,
         "Unexpected end of source stream"},
    };
}

TEST(MicroStorage, DamagedFilesRaiseTheirCheckAndLeaveNoWorkingFile) {
    TempDirScope tmp;
    const std::string& file = sample_file();
    const FileMap map = map_file(file);
    for (const Corruption& c : corruptions()) {
        SCOPED_TRACE(c.what);
        const std::string damaged = c.damage(file, map);
        // Code and text are compared together, so an error from a different check that shares the
        // code, as bad_header does for many of them, still fails the test.
        EXPECT_EQ(engine_error([&] { read_storage(damaged); }), std::make_pair(c.code, c.text));
        // Damage in the braids or planes is met late in the read, when working files may already
        // exist; they have to be gone after the throw.
        EXPECT_TRUE(tmp.clean());
    }
}

// Each dimension's values as text and its index column, and the facts.
std::string content(HyperCube& cube) {
    std::ostringstream out;
    for (uint32_t d = 0; d < cube.dimension_count(); ++d) {
        const osk::SFieldRep& f = cube.record_type->field(int32_t(d));
        out << int(f.desc->scalar_id()) << ":";
        // Dimension names are not written out, so a flip that only alters a name compares equal.
        for (int32_t i = 0; i < cube.value_counts[d]; ++i)
            out << f.desc->to_string(cube.dim_data(d)->value(i), f.count()) << ",";
        for (uint32_t r = 0; r < cube.record_count(); ++r) out << cube.index_matrix.column(d)[r] << " ";
        out << "\n";
    }
    for (uint32_t f = 0; f < cube.fact_count(); ++f)
        for (uint32_t r = 0; r < cube.record_count(); ++r)
            out << std::bit_cast<uint64_t>(cube.fact_matrix.column(f)[r]) << " ";
    // Facts go in as raw 64-bit patterns, which tells 0 from -0 and keeps every bit; printed as
    // decimals, a flip in a low bit could be lost to rounding.
    return out.str();
}

// Every byte flipped, one at a time: the file is refused, or it reads back
// with the same values (the byte was one that nothing can check: a reserved
// field, a comment, a name, a gzip time stamp, the width of a FixedString
// dimension whose texts are all shorter).
TEST(MicroStorage, NoFlippedByteReadsBackAsOtherData) {
    TempDirScope tmp;
    HyperCubeP cube = sample_cube();
    const std::string expected = content(*cube);
    // Written without metadata, so the flips fall on the headers, values, braids and planes that
    // make up the cube.
    const std::string file = write_cube(*cube);
    for (size_t at = 0; at < file.size(); ++at) {
        // The lowest and the highest bit of the byte: a change by one and a change by 128, which
        // upsets small counts and sizes in different ways.
        for (unsigned mask : {0x01u, 0x80u}) {
            std::string damaged = file;
            damaged[at] = char(damaged[at] ^ mask);
            HyperCubeP got;
            // Code 0 means that nothing was raised, so got is set and its content can be compared.
            if (engine_error([&] { got = read_cube(damaged); }).first == 0) {
                EXPECT_EQ(content(*got), expected) << "byte " << at << " ^ " << mask;
            }
        }
    }
    EXPECT_TRUE(tmp.clean());
}

TEST(MicroStorage, MetadataOfAnOlderVersionHasNoModeHeader) {
    TextAttrs attrs("old metadata");
    // The last argument, 0, has the metadata stored uncompressed, which an older file needs:
    // without a mode header nothing could say how to inflate it.
    const std::string plain = write_cube(*sample_cube(), &attrs, 0);
    const FileMap map = map_file(plain);
    // Cuts out the bytes from the mode header up to the metadata block, so the block directly
    // follows the metadata header.
    std::string old = plain.substr(0, map.mode) + plain.substr(map.block);
    // The second byte of the version field holds the major number; 3 in the same byte is reported
    // as version '300' in the table above.
    old[map.meta + StorageMetaHeader::version_at + 1] = 1;
    TextAttrs back;
    expect_same_cube(*sample_cube(), *read_cube(old, &back));
    EXPECT_EQ(back.got, "old metadata");
    EXPECT_EQ(back.length, 12u);

    // Without metadata the version is not looked at.
    std::string none = write_cube(*sample_cube());
    none[4 + StorageMetaHeader::version_at + 1] = 9;
    EXPECT_NO_THROW(read_storage(none));
}

TEST(MicroStorage, CompressedMetadataReachesTheReaderInflated) {
    TextAttrs back;
    const MicroStorageP storage = read_storage(sample_file(), &back);
    EXPECT_EQ(back.got, "metadata");
    // The dimension count lies behind the metadata block, so it comes out right only if the skip
    // ends exactly at the cube signature.
    EXPECT_EQ(back.length, 8u);
    // Without a reader the block is skipped.
    EXPECT_EQ(read_storage(sample_file())->info->dims(), 3u);
}

TEST(MicroStorage, DescriptorHoldsTheFileOrderAndTheValues) {
    const MicroStorageP storage = read_storage(sample_file());
    const MicroStorageInfo& info = *storage->info;
    // The file order is n, name, w, whose dimension numbers are 1, 0 and 2. The data objects
    // checked below are indexed by dimension number instead, so entry 0 is name and entry 1 is n.
    EXPECT_EQ(info.storage_order, (std::vector<int32_t>{1, 0, 2}));
    EXPECT_EQ(info.max_values, 3u);
    EXPECT_EQ(info.record_count(), 3u);
    EXPECT_EQ(storage->braid_lengths, (std::vector<uint32_t>{3}));
    EXPECT_STREQ(info.record_type->field(2).name, "w");
    EXPECT_EQ(info.record_type->field(2).dim, 4);
    EXPECT_STREQ(load<const char*>(info.dimension_data[0]->value(1)), "b");
    EXPECT_EQ(load<int16_t>(info.dimension_data[1]->value(0)), -1);
    EXPECT_EQ(info.fact_names, (std::vector<std::string>{"x"}));
}

// A FixedString text longer than its slot ends at the slot's width; the
// bytes after it start the next value.
TEST(MicroStorage, FixedStringValueEndsAtItsSlotWidth) {
    const std::string& file = sample_file();
    const FileMap map = map_file(file);
    // Ten letters and a NUL make 11 bytes, more than the 8-byte slot set on the next line.
    std::string wide = with_values(file, map.values[2], std::string("abcdefghij\0", 11));
    // The dimension headers come before the value blocks, so this offset still holds after the
    // longer block was put in. Writing the low byte is enough, as the old width of 4 leaves the
    // others 0.
    wide[map.dims[2] + H::array_length_at] = 8;
    const MicroStorageP storage = read_storage(wide);
    // The text fills its slot and leaves no room for a NUL, so the string is built with an
    // explicit length of 8.
    EXPECT_EQ(std::string(static_cast<const char*>(storage->info->dimension_data[2]->value(0)), 8),
              "abcdefgh");
}

} // namespace

namespace {

// The file with its metadata block replaced: gzip of `metadata`, the mode
// header stating `stated` bytes.
std::string with_metadata(const std::string& file, const std::string& metadata, uint32_t stated) {
    const FileMap map = map_file(file);
    const std::string member = gzip_bytes(metadata);
    std::string meta = file.substr(map.meta, map.mode - map.meta);
    // The metadata header gets the compressed size of the new member, so the cube signature is
    // found right after it. The inflated size goes into the mode header separately and may be
    // untrue, which is what the tests use it for.
    put_u32(meta, StorageMetaHeader::attrsize_at, uint32_t(member.size()));
    std::string mode = file.substr(map.mode, map.block - map.mode);
    put_u32(mode, StorageModeHeader::uncompressed_size_at, stated);
    return file.substr(0, map.meta) + meta + mode + member + file.substr(map.cube_signature);
}

MicroStorageP read_limited(const std::string& bytes, MicroAttrReader* attrs,
                           const MicroStorageLimits& limits) {
    // Both streams live only for this call, which is enough because the constructor reads the
    // whole file.
    std::istringstream in(bytes, std::ios::in | std::ios::binary);
    vorn::raw_basic_istream<char> raw(&in);
    return MicroStorageP(new MicroStorage(raw, attrs, limits));
}

// Metadata that says how it was read and refuses the design when asked.
struct DesignCheck : TextAttrs {
    vorn::raw_istream& read(vorn::raw_istream& in, uint32_t length) override {
        // Asks for much more than the block says it holds.
        this->length = length;
        got.assign(1 << 20, '\0');
        // Fewer bytes than asked for are expected here; gcount then gives the number delivered,
        // and got is cut to it.
        in.read(got.data(), got.size());
        got.resize(in.gcount());
        return in;
    }
    void check_design(const MicroStorageInfo& info) override {
        // Noted before the throw, so a test can tell that the check ran and that the headers had
        // been read by then.
        records = info.records();
        if (refuse) throw std::runtime_error("design refused");
    }
    bool refuse = false;
    uint32_t records = 0;
};

} // namespace

// The metadata block inflates to its stated size at most, and a stated
// size beyond the limit is refused before anything is inflated.
TEST(MicroStorage, MetadataInflatesOnlyToItsStatedSizeUnderTheLimit) {
    TempDirScope tmp;
    // 8 + 100000 = 100008 bytes, which the stated sizes below are measured against.
    const std::string more = "metadata" + std::string(100000, 'z');
    DesignCheck attrs;
    // Only the 8 stated bytes may reach the reader, although it asks for a mebibyte and the member
    // holds 100008 bytes.
    read_storage(with_metadata(sample_file(), more, 8), &attrs);
    EXPECT_EQ(attrs.got, "metadata");
    EXPECT_EQ(attrs.length, 8u);

    // 0x7FFFFFF0 is 2147483632, far beyond the default limit of 64 << 20 = 67108864 bytes.
    const std::string claims_2g = with_metadata(sample_file(), more, 0x7FFFFFF0);
    DesignCheck refused;
    EXPECT_EQ(
        engine_error([&] { read_storage(claims_2g, &refused); }),
        std::make_pair(
            uint32_t(err_bad_header),
            std::string("The metadata block of 2147483632 bytes is beyond the limit of 67108864 bytes")));
    // The length still has the value it starts with, so read was not called before the refusal.
    EXPECT_EQ(refused.length, 0xFFFFFFFFu) << "the reader was called";
    MicroStorageLimits small;
    small.metadata_bytes = 100000;
    EXPECT_EQ(
        engine_error([&] { read_limited(with_metadata(sample_file(), more, 100008), &attrs, small); }).first,
        uint32_t(err_bad_header));
    // A stated size equal to the limit is accepted. The member holds 8 bytes more than that, which
    // are dropped without an error.
    EXPECT_NO_THROW(read_limited(with_metadata(sample_file(), more, 100000), &attrs, small));
    EXPECT_TRUE(tmp.clean());
}

// The design is judged once the headers are read, before any column, also
// without a metadata block; the budget of inflated bytes is charged with
// the columns first, then with each value block.
TEST(MicroStorage, DesignAndBudgetComeBeforeTheColumns) {
    TempDirScope tmp;
    DesignCheck attrs;
    attrs.refuse = true;
    EXPECT_THROW(read_storage(sample_file(), &attrs), std::runtime_error);
    EXPECT_EQ(attrs.records, 3u);
    DesignCheck bare;
    bare.refuse = true;
    EXPECT_THROW(read_storage(write_cube(*sample_cube()), &bare), std::runtime_error);
    // The file has no metadata block, so read was never called, yet check_design was and could
    // refuse the file.
    EXPECT_EQ(bare.length, 0xFFFFFFFFu);
    EXPECT_TRUE(tmp.clean());

    const FileMap map = map_file(sample_file());
    uint64_t values = 0;
    for (size_t at : map.values)
        values += u32_at(sample_file(), at + StorageDimensionValuesHeader::uncompressed_at);
    // 3 * 4 = 12 bytes of braid words plus 3 * 8 = 24 bytes of fact planes, 36 in all.
    const uint64_t columns = 3 * 4 * 1 + 3 * 8 * 1; // 3 records, one braid, one fact
    const struct {
        uint64_t budget;
        const char* refused; // "" when the file reads
    } cases[] = {
        {columns - 1, "its braid columns and fact planes"},
        {columns + values - 1, "its value blocks"},
        {columns + values, ""},
    };
    // The three budgets mark the edges: 35 bytes fail on the columns, one byte less than the full
    // sum passes the columns and fails on the value blocks, and the exact sum is enough.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.budget);
        MicroStorageLimits limits;
        limits.inflated_bytes = c.budget;
        const auto error = engine_error([&] { read_limited(sample_file(), nullptr, limits); });
        if (*c.refused) {
            EXPECT_EQ(error, std::make_pair(uint32_t(err_bad_header),
                                            "The cube file inflates to more than the budget of " +
                                                std::to_string(c.budget) + " bytes (" + c.refused + ")"));
        } else {
            EXPECT_EQ(error.first, 0u) << error.second;
        }
        EXPECT_TRUE(tmp.clean());
    }
}
