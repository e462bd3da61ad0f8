// The cube file layout, byte by byte: docs/formats/cube-file.md. Signatures,
// header records with their field offsets, storage type codes, the braid
// column and fact plane framing, and the little-endian encode/decode helpers
// through which every reader and writer of the format goes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace PXOLAP {

namespace cube_file {

inline constexpr size_t signature_size = 4;
inline constexpr unsigned char file_signature[signature_size] = {0x59, 0x4D, 0x0D, 0x0A}; // "YM\r\n"
inline constexpr unsigned char cube_signature[signature_size] = {0x4D, 0x59, 0x0D, 0x0A}; // "MY\r\n"

inline constexpr uint16_t meta_version = 0x0200;
// Major versions (high byte of the meta version) a reader accepts; below
// `mode_header_major` no mode header follows the meta header.
inline constexpr uint16_t max_meta_major = 2;
inline constexpr uint16_t mode_header_major = 2;
inline constexpr uint16_t cube_version = 1000;

inline constexpr uint32_t max_dims = 127;
inline constexpr uint32_t max_facts = 255;

// The storage-mode word: one algorithm per nibble; bits 0-15 unused.
inline constexpr int compression_shift = 28;
inline constexpr int hashing_shift = 24;
inline constexpr int crypting_shift = 20;
inline constexpr int signing_shift = 16;
inline constexpr uint32_t algorithm_mask = 0xF;
inline constexpr uint8_t compression_none = 0;
inline constexpr uint8_t compression_gzip = 1;
// What the micro-cube container passes: metadata compressed with gzip.
inline constexpr uint32_t default_storage_mode = uint32_t(compression_gzip) << compression_shift;

// Braid column and fact plane blocks: an 8-byte header (member size, then
// the braid's dimension count or a reserved zero) before a gzip member.
inline constexpr size_t column_block_header_size = 8;
inline constexpr size_t column_member_size_at = 0;
inline constexpr size_t column_second_word_at = 4;
inline constexpr int fact_planes = 8;
inline constexpr size_t braid_word_size = 4;

inline constexpr int value_block_level = 9;
inline constexpr int column_level = 9;
// Level 9 follows match chains of up to 4096 entries; on the long runs of a
// column with few distinct values that made writing a braid ten times
// slower for a few per cent of its size. The columns keep level 9's lazy
// matching with shorter chains (a plain deflate stream either way).
inline constexpr int column_max_chain = 128;
inline constexpr int column_good_length = 32;
inline constexpr int column_nice_length = 258;
inline constexpr int column_max_lazy = 258;
// zlib's deflate parameters of the gzip members: 15-bit window, memory
// level 8; adding 16 to the window bits selects the gzip wrapper.
inline constexpr int gzip_window_bits = 15 + 16;
inline constexpr int gzip_mem_level = 8;
// Deflate never inflates more than 1032 bytes from one compressed byte, so
// a member of n bytes cannot stand for more than 1032 * n bytes of data.
inline constexpr uint64_t max_inflate_ratio = 1032;

// Longest FixedString width a reader accepts.
inline constexpr uint32_t max_fixed_string_width = 0xFFFF;

static_assert(sizeof(double) == fact_planes, "a fact plane holds one byte of each double");

} // namespace cube_file

// Header records: each begins with its uint32 size; the minimum size is the
// fixed part. Offsets of the fields follow.
struct StorageMetaHeader {
    static constexpr const char* type_name = "PXOLAP::StorageMetaHeader";
    static constexpr uint32_t min_size = 16;
    static constexpr size_t size_at = 0, attrsize_at = 4, version_at = 8;
};

struct StorageModeHeader {
    static constexpr const char* type_name = "PXOLAP::StorageModeHeader";
    static constexpr uint32_t min_size = 24;
    static constexpr size_t size_at = 0, compression_at = 4, hashing_at = 5, crypting_at = 6, signing_at = 7,
                            uncompressed_size_at = 8;
};

struct StorageCubeHeader {
    static constexpr const char* type_name = "PXOLAP::StorageCubeHeader";
    static constexpr uint32_t min_size = 36;
    static constexpr size_t size_at = 0, flags_at = 4, ver_at = 8, recs_at = 12, dims_at = 16, facts_at = 17,
                            braids_at = 18;
};

// Dimension and fact headers share this record.
struct StorageDimensionHeader {
    static constexpr const char* type_name = "PXOLAP::StorageDimensionHeader";
    static constexpr uint32_t min_size = 100;
    static constexpr size_t size_at = 0, flags_at = 4, name_at = 8, type_at = 72, array_length_at = 76,
                            values_at = 80, dim_no_at = 84, comment_at = 96;
    static constexpr size_t name_size = 64;
    // An empty comment still takes four zero bytes.
    static constexpr size_t min_comment_size = 4;
};

struct StorageDimensionValuesHeader {
    static constexpr const char* type_name = "PXOLAP::StorageDimensionValuesHeader";
    static constexpr uint32_t min_size = 32;
    static constexpr size_t size_at = 0, flags_at = 4, compressed_at = 8, uncompressed_at = 12;
};

static_assert(StorageMetaHeader::version_at + 2 <= StorageMetaHeader::min_size);
static_assert(StorageModeHeader::uncompressed_size_at + 4 <= StorageModeHeader::min_size);
static_assert(StorageCubeHeader::braids_at + 1 <= StorageCubeHeader::min_size);
static_assert(StorageDimensionHeader::name_at + StorageDimensionHeader::name_size ==
              StorageDimensionHeader::type_at);
static_assert(StorageDimensionHeader::dim_no_at + 4 <= StorageDimensionHeader::comment_at);
static_assert(StorageDimensionHeader::comment_at + StorageDimensionHeader::min_comment_size ==
              StorageDimensionHeader::min_size);
static_assert(StorageDimensionValuesHeader::uncompressed_at + 4 <= StorageDimensionValuesHeader::min_size);

// Storage type codes (the `type` byte of a dimension or fact header).
enum storage_type_code_t : uint8_t {
    sc_char = 1,
    sc_fixed_string = 2,
    sc_string_ptr = 3,
    sc_byte = 5,
    sc_uint16 = 6,
    sc_uint32 = 7,
    sc_uint64 = 8,
    sc_int8 = 9,
    sc_int16 = 10,
    sc_int32 = 11,
    sc_int64 = 12,
    sc_float = 13,
    sc_double = 14,
    sc_time = 17,
    sc_date = 18,
    sc_timestamp = 19,
};
inline constexpr uint8_t fact_storage_type = sc_double;

// Bytes per value in a value block for the fixed-size codes; 0 for the two
// texts and for codes outside the table.
int32_t storage_value_size(uint8_t code) noexcept;

// The storage type code of a record-type scalar id with an array length.
// Throws internal_error 0x100001 "Arrays of type <name> are not allowed" for
// a type other than char with a length of 2 or more, "Illegal OSK type: %s
// (%x)" for a scalar that has no code (null, ldouble, money, record types).
uint8_t storage_type_code(int32_t scalar_id, int32_t array_length);

// The record-type scalar id and array length of a storage type code. Throws
// bad_header "The non-zero array dimension is not supported for any storage
// types except FixedString" and "Illegal microcube storage data type: %x".
std::pair<int8_t, int32_t> storage_scalar(uint8_t code, uint32_t array_length);

// Little-endian loads and stores at any address.
inline uint16_t load_le16(const unsigned char* p) noexcept {
    return uint16_t(p[0] | (p[1] << 8));
}
inline uint32_t load_le32(const unsigned char* p) noexcept {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void store_le16(unsigned char* p, uint16_t v) noexcept {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void store_le32(unsigned char* p, uint32_t v) noexcept {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Copies `count` values of `size` bytes between native memory and their
// little-endian form (either direction: the conversion is its own inverse).
inline void copy_le(void* dst, const void* src, size_t count, size_t size) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        if (count) std::memcpy(dst, src, count * size);
    } else {
        auto* d = static_cast<unsigned char*>(dst);
        const auto* s = static_cast<const unsigned char*>(src);
        for (size_t i = 0; i < count; ++i, d += size, s += size)
            for (size_t b = 0; b < size; ++b) d[b] = s[size - 1 - b];
    }
}

// Byte p (0 = least significant) of a native double's little-endian form,
// as an index into the double's bytes in memory.
inline constexpr size_t native_byte_of_plane(int p) noexcept {
    return std::endian::native == std::endian::little ? size_t(p) : size_t(cube_file::fact_planes - 1 - p);
}

} // namespace PXOLAP
