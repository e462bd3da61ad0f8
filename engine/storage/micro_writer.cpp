/*
 * Writes one cube front to back into a raw stream, which never has to seek back: signature and
 * metadata first, then the cube, dimension and fact headers, then the compressed blocks. Every
 * size stands ahead of its data, so each block is finished in memory or in a working file before
 * its header goes out. The barber's dimension order rules the dimension headers, the value blocks
 * and the packing of indices into braid words alike. Compression runs as independent parts that
 * fill separate slots of one Blocks object; the stream is touched only before and after that.
 */
#include "engine/storage/micro_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <sstream>

#include <zlib.h>

#include "common/contrib/iowrap/raw_zstream.h"
#include "common/format.h"
#include "common/memory_mapped_file.h"
#include "engine/core/olap_error.h"
#include "engine/core/parallel.h"
#include "engine/storage/raw_header.h"
#include "engine/storage/storage_error.h"
#include "engine/storage/temp_file.h"

namespace PXOLAP {

namespace {

using namespace cube_file;

constexpr int32_t map_read_write = 2;
constexpr int32_t map_read_only = 0;

// The limit itself passes: 4294967295 is returned, 4294967296 throws. Without the check the cast
// would drop the high bits and store a wrong size.
uint32_t checked_u32(uint64_t value, const char* what) {
    if (value > std::numeric_limits<uint32_t>::max())
        throw internal_error(0x100001,
                             vorn::format_to_string("%s does not fit the cube file's 32-bit sizes", what));
    return uint32_t(value);
}

// Checking after each write ends the file at the first failure, so nothing is sent after a gap.
void write_checked(vorn::raw_ostream& out, const void* data, size_t n) {
    out.write(data, n);
    check_output(out);
}

void write_header(vorn::raw_ostream& out, const _RawHeader& header) {
    header.write(out);
    check_output(out);
}

// Records a column block deflates at a time.
constexpr uint32_t column_chunk = 64 * 1024;

// A braid column or fact plane, deflated into a working file of its own.
struct ColumnMember {
    PTempFile file;
    // Compressed bytes in the file, known only once the deflater has finished; write_column_block
    // relies on it for both the header and the mapping.
    uint64_t size = 0;
};

// An 8-byte block header, then the gzip member.
void write_column_block(vorn::raw_ostream& out, const ColumnMember& member, uint32_t second_word,
                        const char* what) {
    unsigned char head[column_block_header_size];
    store_le32(head + column_member_size_at, checked_u32(member.size, what));
    store_le32(head + column_second_word_at, second_word);
    write_checked(out, head, sizeof head);
    // An empty member consists of its header alone, and no mapping of zero length is attempted.
    if (member.size == 0) return;
    // Mapping the file lets the member go out in one write without first being read into a buffer
    // as large as itself.
    vorn::PMemoryMappedFileP file(
        new vorn::PMemoryMappedFile(member.file.fd(), int64_t(member.size), map_read_only));
    const vorn::PMemMapping view(file, map_read_only);
    write_checked(out, view.data(), size_t(member.size));
}

} // namespace

// Value i starts at byte i * value_size, so with 4-byte values number 3 fills bytes 12 to 15. No
// separators are stored; the position alone identifies a value. An empty dimension gives empty
// bytes.
void GZRawWriter::encode(const DimensionValues& values) {
    const int32_t n = values.count();
    const auto size = size_t(value_size);
    bytes.resize(size_t(n) * size);
    for (int32_t i = 0; i < n; ++i) copy_le(&bytes[size_t(i) * size], values.data->value(i), 1, size);
}

// With a width of 4, "ab" becomes three bytes (the text and a NUL) and "abcd" becomes four. A
// reader must therefore end a value at a NUL or after width bytes, whichever comes first.
void GZStringWriter::encode(const DimensionValues& values) {
    bytes.clear();
    const int32_t n = values.count();
    for (int32_t i = 0; i < n; ++i) {
        const auto* slot = static_cast<const char*>(values.data->value(i));
        // A full slot has no NUL, so the search must stop at the width or it would run on into
        // whatever follows the slot.
        const size_t length = strnlen(slot, size_t(width));
        bytes.insert(bytes.end(), slot, slot + length);
        if (length < size_t(width)) bytes.push_back(0);
    }
}

void GZStrPtrWriter::encode(const DimensionValues& values) {
    bytes.clear();
    const int32_t n = values.count();
    for (int32_t i = 0; i < n; ++i) {
        const char* text;
        // The slot holds a pointer and not the text; memcpy takes it out of raw storage without
        // relying on the slot's alignment or type.
        std::memcpy(&text, values.data->value(i), sizeof text);
        if (!text) text = "";
        // The + 1 copies the NUL too, so an empty text still takes one byte and the values after
        // it keep their index.
        bytes.insert(bytes.end(), text, text + std::strlen(text) + 1);
    }
}

namespace {

// The encoder is chosen by the same storage code that write_headers puts into the dimension's
// header; the two must agree or the block would be read as another type. The result stays in
// memory, unlike the columns.
void compress_value_block(HyperCube& cube, int32_t d, std::vector<unsigned char>& packed, uint32_t& uncompressed) {
    const DimensionValues values(cube.dim_data(uint32_t(d)));
    const osk::SFieldRep& field = cube.record_type->field(d);
    const uint8_t code = storage_type_code(field.desc->scalar_id(), field.dim);
    std::unique_ptr<GZValueWriter> encoder;
    if (code == sc_fixed_string)
        encoder = std::make_unique<GZStringWriter>(field.dim);
    else if (code == sc_string_ptr)
        encoder = std::make_unique<GZStrPtrWriter>();
    else
        encoder = std::make_unique<GZRawWriter>(storage_value_size(code));
    encoder->encode(values);

    const std::vector<unsigned char>& raw = encoder->bytes;
    // The check comes before the casts to uLong, which may be only 32 bits wide, so those casts
    // cannot lose bits.
    uncompressed = checked_u32(raw.size(), "A dimension's value block");
    // compressBound gives the worst case for this input, so compress2 does not run out of room.
    // The variable is the capacity on the way in and the real length on the way out, to which the
    // buffer is then cut.
    uLongf compressed = compressBound(uLong(raw.size()));
    packed.resize(compressed);
    const int rc = compress2(packed.data(), &compressed, raw.data(), uLong(raw.size()), value_block_level);
    if (rc != Z_OK) throw storage_zlib_error(rc);
    packed.resize(compressed);
}

// Packs one index from each dimension of braid b into a single word per record, as digits of a
// mixed-radix number. The braid's first dimension has weight 1 and each later one the product
// stored before its position: with weights 1 and 3, the indices 2 and 1 give 2 * 1 + 1 * 3 = 5.
// Working by chunks keeps the buffers small however many records there are.
void compress_braid(HyperCube& cube, const Barber& barber, int32_t b, ColumnMember& member) {
    const uint32_t recs = cube.record_count();
    const std::vector<int32_t>& order = barber.order();
    const std::vector<int32_t>& bounds = barber.boundaries();
    const std::vector<uint32_t>& products = barber.products();
    GzipMemberDeflater deflater(member.file);
    std::vector<uint32_t> word(std::min(recs, column_chunk));
    std::vector<unsigned char> bytes(word.size() * braid_word_size);
    for (uint32_t first = 0; first < recs; first += column_chunk) {
        // The last chunk may be short: 150,000 records make chunks of 65,536, 65,536 and 18,928.
        const uint32_t n = std::min(column_chunk, recs - first);
        // The buffer is reused and the loop below adds to it, so the sums of the previous chunk
        // must go first.
        std::fill(word.begin(), word.begin() + n, 0u);
        for (int k = bounds[b]; k < bounds[b + 1]; ++k) {
            const int32_t d = order[size_t(k)];
            const uint32_t count = uint32_t(cube.value_counts[size_t(d)]);
            const uint32_t weight = k == bounds[b] ? 1u : products[size_t(k) - 1];
            const int32_t* index = cube.index_matrix.column(uint32_t(d)) + first;
            for (uint32_t r = 0; r < n; ++r) {
                // The unsigned comparison also catches negative indices, since -1 turns into
                // 4294967295. An index equal to the count would otherwise spill into the next
                // digit: with weights 1 and 3, index 3 reads back as 0 with the next dimension
                // raised by one.
                if (uint32_t(index[r]) >= count)
                    throw internal_error(
                        0x100001, vorn::format_to_string("The value index %d of record %u is out of range "
                                                         "in dimension %d",
                                                         int(index[r]), unsigned(first + r), int(d)));
                word[r] += uint32_t(index[r]) * weight;
            }
        }
        // Storing byte by byte in little-endian order keeps the file independent of the machine's
        // own byte order.
        for (uint32_t r = 0; r < n; ++r) store_le32(bytes.data() + size_t(r) * braid_word_size, word[r]);
        deflater.feed(bytes.data(), uint64_t(n) * braid_word_size);
    }
    member.size = deflater.finish();
}

// Gathers the same byte of every record's double, so that similar bytes lie side by side for the
// deflater. For byte 5 of record 2 the source offset is 2 * 8 + 5 = 21.
void compress_plane(HyperCube& cube, uint32_t f, int p, ColumnMember& member) {
    const uint32_t recs = cube.record_count();
    const auto* values = reinterpret_cast<const unsigned char*>(cube.fact_matrix.column(f));
    const size_t byte = native_byte_of_plane(p);
    GzipMemberDeflater deflater(member.file);
    std::vector<unsigned char> plane(std::min(recs, column_chunk));
    for (uint32_t first = 0; first < recs; first += column_chunk) {
        const uint32_t n = std::min(column_chunk, recs - first);
        for (uint32_t r = 0; r < n; ++r) plane[r] = values[size_t(first + r) * sizeof(double) + byte];
        deflater.feed(plane.data(), n);
    }
    member.size = deflater.finish();
}

} // namespace

// The braid layout is fixed here from the value counts, while the headers and compress_braid read
// the counts again later. They must not change between construction and write().
MicroWriter::MicroWriter(HyperCube& cube, uint32_t storage_mode)
    : storage_mode(storage_mode), cube(cube), barber(cube.value_counts) {}

std::string MicroWriter::comment(int) {
    return std::string();
}

// What compress_blocks leaves for write_blocks. Its arrays get their final size before any part
// starts, so parts fill different elements without locking.
struct MicroWriter::Blocks {
    // By position in barber.order(): a value block's compressed bytes and
    // uncompressed size.
    std::vector<std::vector<unsigned char>> values;
    std::vector<uint32_t> value_sizes;
    // By braid, then by fact and plane.
    std::unique_ptr<ColumnMember[]> braids;
    // Plane p of fact f is at f * fact_planes + p.
    std::unique_ptr<ColumnMember[]> planes;
    // The arrays do not carry their lengths, so write_blocks takes them from here.
    size_t braid_count = 0, plane_count = 0;
};

// Metadata and headers are already out when compression starts, so an index found out of range
// there leaves a partial file behind.
vorn::raw_ostream& MicroWriter::write(vorn::raw_ostream& out, MicroAttrWriter* attrs) {
    write_metadata(out, attrs);
    write_headers(out);
    // Every block is compressed on its own: the engine's helper threads
    // compress them side by side, and they are written in the file's order,
    // the same bytes as one after the other.
    Blocks blocks;
    compress_blocks(blocks);
    write_blocks(out, blocks);
    check_output(out);
    return out;
}

void MicroWriter::write_metadata(vorn::raw_ostream& out, MicroAttrWriter* attrs) {
    write_checked(out, file_signature, signature_size);

    // Takes one algorithm number out of the mode word: 0x10300000 gives compression 1 and crypting
    // 3.
    const auto nibble = [&](int shift) { return uint8_t((storage_mode >> shift) & algorithm_mask); };
    const uint8_t compression = nibble(compression_shift);
    const uint8_t hashing = nibble(hashing_shift);
    const uint8_t crypting = nibble(crypting_shift);
    const uint8_t signing = nibble(signing_shift);
    if (compression > compression_gzip)
        throw_bad_header("Unknown compression algorithm: %hx", unsigned(compression));
    if (hashing != 0) throw_bad_header("Unknown hash algorithm: %hx", unsigned(hashing));
    if (crypting != 0) throw_bad_header("Unknown crypto algorithm: %hx", unsigned(crypting));
    if (signing != 0) throw_bad_header("Unknown public key signature algorithm: %hx", unsigned(signing));

    RawHeader<StorageMetaHeader> meta;
    meta.set_u16(StorageMetaHeader::version_at, meta_version);
    RawHeader<StorageModeHeader> mode;
    mode.set_u8(StorageModeHeader::compression_at, compression);
    mode.set_u8(StorageModeHeader::hashing_at, hashing);
    mode.set_u8(StorageModeHeader::crypting_at, crypting);
    mode.set_u8(StorageModeHeader::signing_at, signing);

    // The block is collected in memory because its stored and uncompressed sizes both go into
    // headers written ahead of it.
    std::ostringstream block(std::ios::out | std::ios::binary);
    if (attrs) {
        constexpr int32_t all_failures =
            vorn::raw_ios::badbit | vorn::raw_ios::eofbit | vorn::raw_ios::failbit;
        int64_t position;
        if (compression == compression_gzip) {
            vorn::raw_basic_zstream<vorn::raw_ostream> z(block, "w");
            z.exceptions(all_failures);
            attrs->write(z);
            // The position counts uncompressed bytes and has to be asked for while the stream is
            // open. A negative one means failure, and setstate then throws because of the
            // exception mask.
            position = z.seek(0, vorn::raw_ios::cur);
            if (position < 0) z.setstate(vorn::raw_ios::failbit);
            // Closing writes out what the compressor still holds; block's size is taken only after
            // this.
            z.close();
        } else {
            vorn::raw_basic_ostream<char> plain(&block);
            plain.exceptions(all_failures);
            attrs->write(plain);
            position = plain.seek(0, vorn::raw_ios::cur);
            if (position < 0) plain.setstate(vorn::raw_ios::failbit);
        }
        // When attrs wrote nothing both sizes stay 0, and anything the gzip stream itself put into
        // block is dropped.
        if (position != 0) {
            mode.set_u32(StorageModeHeader::uncompressed_size_at,
                         checked_u32(uint64_t(position), "The metadata"));
            meta.set_u32(StorageMetaHeader::attrsize_at,
                         checked_u32(block.view().size(), "The metadata block"));
        }
    }

    write_header(out, meta);
    if (meta.u32(StorageMetaHeader::attrsize_at) != 0) {
        write_header(out, mode);
        write_checked(out, block.view().data(), block.view().size());
    }
}

void MicroWriter::write_headers(vorn::raw_ostream& out) {
    write_checked(out, cube_signature, signature_size);

    RawHeader<StorageCubeHeader> head;
    head.set_u16(StorageCubeHeader::ver_at, cube_version);
    head.set_u32(StorageCubeHeader::recs_at, cube.record_count());
    head.set_u8(StorageCubeHeader::dims_at, uint8_t(cube.dimension_count()));
    head.set_u8(StorageCubeHeader::facts_at, uint8_t(cube.fact_count()));
    head.set_u8(StorageCubeHeader::braids_at, uint8_t(barber.braid_count()));
    write_header(out, head);

    using H = StorageDimensionHeader;
    // Headers follow the barber's order, not the cube's, so each one also stores the dimension's
    // own number.
    for (const int32_t d : barber.order()) {
        CommentedHeader<H> h(comment(d + 1));
        const osk::SFieldRep& field = cube.record_type->field(d);
        const uint8_t code = storage_type_code(field.desc->scalar_id(), field.dim);
        h.set_u8(H::type_at, code);
        // Only fixed strings have a width to record; it tells a reader where a value without a NUL
        // ends.
        h.set_u32(H::array_length_at, code == sc_fixed_string ? uint32_t(field.dim) : 0);
        h.set_text(H::name_at, H::name_size, field.name);
        h.set_u32(H::values_at, uint32_t(cube.value_counts[size_t(d)]));
        h.set_u32(H::dim_no_at, uint32_t(d));
        write_header(out, h);
    }
    for (uint32_t f = 0; f < cube.fact_count(); ++f) {
        // ~f is negative for every fact (fact 0 gives -1), so fact ids cannot collide with the
        // dimensions' ids, which start at 1.
        CommentedHeader<H> h(comment(~int(f)));
        h.set_u8(H::type_at, fact_storage_type);
        h.set_text(H::name_at, H::name_size, cube.fact_names[f]);
        write_header(out, h);
    }
}

void MicroWriter::compress_blocks(Blocks& blocks) {
    const std::vector<int32_t>& order = barber.order();
    const auto dims = int32_t(order.size());
    const int32_t braids = barber.braid_count();
    const auto facts = int32_t(cube.fact_count());
    blocks.values.resize(size_t(dims));
    blocks.value_sizes.resize(size_t(dims));
    blocks.braid_count = size_t(braids);
    blocks.plane_count = size_t(facts) * fact_planes;
    blocks.braids.reset(new ColumnMember[blocks.braid_count]);
    blocks.planes.reset(new ColumnMember[blocks.plane_count]);
    // The value blocks' encoders read the dimensions' values, made on
    // first use: made here, before the parts share them.
    for (const int32_t d : order) cube.dim_data(uint32_t(d));
    // The largest parts first, so that the last ones to start are short.
    const int32_t parts = braids + facts * fact_planes + dims;
    // Part numbers run through braids, then planes, then value blocks. With 2 braids, 2 facts of 8
    // planes and 3 dimensions there are 21 parts: 0 and 1 are braids, 2 to 17 planes, 18 to 20
    // values. Part 11 has k = 9, which is plane 1 of fact 1.
    run_parts(parts, [&](int32_t i) {
        if (i < braids) {
            compress_braid(cube, barber, i, blocks.braids[size_t(i)]);
        } else if (i < braids + facts * fact_planes) {
            const int32_t k = i - braids;
            compress_plane(cube, uint32_t(k / fact_planes), k % fact_planes, blocks.planes[size_t(k)]);
        } else {
            // k is a position in the barber's order, so the blocks line up with the headers;
            // order[k] turns it into the dimension's number.
            const int32_t k = i - braids - facts * fact_planes;
            compress_value_block(cube, order[size_t(k)], blocks.values[size_t(k)], blocks.value_sizes[size_t(k)]);
        }
    });
}

void MicroWriter::write_blocks(vorn::raw_ostream& out, const Blocks& blocks) {
    for (size_t k = 0; k < blocks.values.size(); ++k) {
        RawHeader<StorageDimensionValuesHeader> h;
        h.set_u32(StorageDimensionValuesHeader::compressed_at,
                  checked_u32(blocks.values[k].size(), "A dimension's value block"));
        h.set_u32(StorageDimensionValuesHeader::uncompressed_at, blocks.value_sizes[k]);
        write_header(out, h);
        write_checked(out, blocks.values[k].data(), blocks.values[k].size());
    }
    const std::vector<int32_t>& bounds = barber.boundaries();
    // A braid's second word is the number of dimensions packed into it, which a reader needs to
    // split the words again.
    for (size_t b = 0; b < blocks.braid_count; ++b)
        write_column_block(out, blocks.braids[b], uint32_t(bounds[b + 1] - bounds[b]), "A braid column");
    for (size_t p = 0; p < blocks.plane_count; ++p) write_column_block(out, blocks.planes[p], 0, "A fact plane");
}

} // namespace PXOLAP
