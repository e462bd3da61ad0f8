// Hostile cube files made from a good one: a column bomb (a few hundred
// kilobytes that legally describe hundreds of millions of records) and a
// metadata bomb (a compressed component tree whose chunk claims two
// gigabytes), and a file without a design. Layout: docs/formats/cube-file.md.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/storage/cube_file_format.h"
#include "engine/storage/storage_test_util.h"

namespace acceptance {

namespace bomb_detail {

inline uint32_t u32(const std::string& b, size_t at) {
    return PXOLAP::load_le32(reinterpret_cast<const unsigned char*>(b.data() + at));
}
inline void put32(std::string& b, size_t at, uint32_t v) {
    PXOLAP::store_le32(reinterpret_cast<unsigned char*>(b.data() + at), v);
}

// A gzip member of `data` followed by `zeros` zero bytes, deflated in pieces
// so that the zeros never lie in memory.
inline std::string gzip_with_zeros(const std::string& data, uint64_t zeros) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("zlib");
    std::string out;
    std::vector<unsigned char> buffer(1 << 16);
    const std::string block(1 << 20, '\0');
    const auto pump = [&](const char* in, size_t n, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
        z.avail_in = uInt(n);
        int rc;
        do {
            z.next_out = buffer.data();
            z.avail_out = uInt(buffer.size());
            rc = deflate(&z, flush);
            out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - z.avail_out);
        } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    };
    pump(data.data(), data.size(), Z_NO_FLUSH);
    for (uint64_t left = zeros; left > 0;) {
        const size_t n = size_t(std::min<uint64_t>(left, block.size()));
        pump(block.data(), n, Z_NO_FLUSH);
        left -= n;
    }
    pump(nullptr, 0, Z_FINISH);
    deflateEnd(&z);
    return out;
}

// Offsets of a well-formed file with a gzip metadata block.
struct Layout {
    size_t meta = 4, mode = 0, block = 0, cube = 0, columns = 0;
    uint32_t dims = 0, facts = 0, braids = 0;
    std::vector<uint32_t> braid_lengths;
};

inline Layout layout_of(const std::string& b) {
    using namespace PXOLAP::cube_file;
    Layout l;
    size_t at = l.meta + u32(b, l.meta);
    const uint32_t attrsize = u32(b, l.meta + PXOLAP::StorageMetaHeader::attrsize_at);
    if (attrsize == 0 || uint8_t(b[l.meta + PXOLAP::StorageMetaHeader::version_at + 1]) != mode_header_major)
        throw std::runtime_error("a cube file with a mode header and metadata is needed");
    l.mode = at;
    at += u32(b, at);
    l.block = at;
    at += attrsize;
    l.cube = at + signature_size;
    l.dims = uint8_t(b[l.cube + PXOLAP::StorageCubeHeader::dims_at]);
    l.facts = uint8_t(b[l.cube + PXOLAP::StorageCubeHeader::facts_at]);
    l.braids = uint8_t(b[l.cube + PXOLAP::StorageCubeHeader::braids_at]);
    at = l.cube + u32(b, l.cube);
    for (uint32_t i = 0; i < l.dims + l.facts; ++i) at += u32(b, at);
    for (uint32_t i = 0; i < l.dims; ++i)
        at += u32(b, at) + u32(b, at + PXOLAP::StorageDimensionValuesHeader::compressed_at);
    l.columns = at;
    for (uint32_t i = 0; i < l.braids; ++i) {
        l.braid_lengths.push_back(u32(b, at + column_second_word_at));
        at += column_block_header_size + u32(b, at);
    }
    return l;
}

} // namespace bomb_detail

// The file with its record count set to `records` and columns to match:
// every braid word and fact byte zero.
inline std::string ColumnBomb(const std::string& file, uint32_t records) {
    using namespace bomb_detail;
    using namespace PXOLAP::cube_file;
    const Layout l = layout_of(file);
    std::string out = file.substr(0, l.columns);
    put32(out, l.cube + PXOLAP::StorageCubeHeader::recs_at, records);
    const auto column = [&](uint32_t second_word, uint64_t bytes) {
        const std::string member = gzip_with_zeros("", bytes);
        std::string head(column_block_header_size, '\0');
        put32(head, column_member_size_at, uint32_t(member.size()));
        put32(head, column_second_word_at, second_word);
        out += head + member;
    };
    for (uint32_t length : l.braid_lengths) column(length, uint64_t(records) * braid_word_size);
    if (l.facts) {
        const std::string plane = [&] {
            const std::string member = gzip_with_zeros("", records);
            std::string head(column_block_header_size, '\0');
            put32(head, column_member_size_at, uint32_t(member.size()));
            return head + member;
        }();
        for (uint32_t f = 0; f < l.facts * fact_planes; ++f) out += plane;
    }
    return out;
}

// The file with its "cube object" chunk claiming 0x7FFFFFF0 bytes, followed
// in the compressed metadata by `zeros` zero bytes; the mode header states
// `stated` bytes, or with 0 the true inflated size.
inline std::string MetadataBomb(const std::string& file, uint64_t zeros, uint32_t stated) {
    using namespace bomb_detail;
    const Layout l = layout_of(file);
    const uint32_t attrsize = u32(file, l.meta + PXOLAP::StorageMetaHeader::attrsize_at);
    std::string metadata = PXOLAP::testing::gunzip_bytes(file.substr(l.block, attrsize));
    const std::string name = std::string("\x06\x0b") + "cube object";
    const size_t at = metadata.find(name);
    if (at == std::string::npos) throw std::runtime_error("no \"cube object\" chunk");
    const size_t size_at = at + name.size();
    const size_t size_len = metadata[size_at] == 2 ? 2 : metadata[size_at] == 3 ? 3 : 5;
    std::string claim = "\x04" + std::string(4, '\0');
    put32(claim, 1, 0x7FFFFFF0);
    metadata = metadata.substr(0, size_at) + claim + metadata.substr(size_at + size_len);
    const std::string member = gzip_with_zeros(metadata, zeros);
    std::string meta = file.substr(l.meta, l.mode - l.meta);
    put32(meta, PXOLAP::StorageMetaHeader::attrsize_at, uint32_t(member.size()));
    std::string mode = file.substr(l.mode, l.block - l.mode);
    const uint64_t whole = metadata.size() + zeros;
    put32(mode, PXOLAP::StorageModeHeader::uncompressed_size_at,
          stated ? stated : uint32_t(std::min<uint64_t>(whole, 0xFFFFFFFFu)));
    return file.substr(0, l.meta) + meta + mode + member + file.substr(l.block + attrsize);
}

// The file without its metadata block (and mode header): the engine's file
// alone, with no design in it.
inline std::string WithoutMetadata(const std::string& file) {
    using namespace bomb_detail;
    const Layout l = layout_of(file);
    const uint32_t attrsize = u32(file, l.meta + PXOLAP::StorageMetaHeader::attrsize_at);
    std::string meta = file.substr(l.meta, l.mode - l.meta);
    put32(meta, PXOLAP::StorageMetaHeader::attrsize_at, 0);
    return file.substr(0, l.meta) + meta + file.substr(l.block + attrsize);
}

} // namespace acceptance
