// The cube file writer: one engine cube, with the metadata an optional
// metadata writer supplies, written front to back into a raw output stream
// in the layout of docs/formats/cube-file.md.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/raw_stream.h"
#include "engine/core/barber.h"
#include "engine/core/dim_data.h"
#include "engine/core/hypercube.h"
#include "engine/storage/cube_file_format.h"

namespace PXOLAP {

// What the component layer stores in the metadata block.
class MicroAttrWriter {
public:
    virtual ~MicroAttrWriter() = default;
    // Writes the metadata into out and returns it. out throws
    // vorn::raw_ios::failure on any failure (its exception mask is set).
    virtual vorn::raw_ostream& write(vorn::raw_ostream& out) = 0;
};

// Turns the distinct values of one dimension into the uncompressed bytes of
// its value block, in value-index order.
class GZValueWriter {
public:
    virtual ~GZValueWriter() = default;
    // Replaces `bytes` with the encoded values.
    virtual void encode(const DimensionValues& values) = 0;

    std::vector<unsigned char> bytes;
};

// Fixed-size values (codes 1, 5 to 14, 17 to 19): each value's bytes in
// little-endian form, value_size bytes apiece.
class GZRawWriter : public GZValueWriter {
public:
    explicit GZRawWriter(int32_t value_size) : value_size(value_size) {}
    void encode(const DimensionValues& values) override;
    int32_t value_size;
};

// FixedString (code 2): the text up to its NUL plus the NUL; a value that
// fills its whole slot as exactly its slot's bytes, without terminator.
class GZStringWriter : public GZValueWriter {
public:
    explicit GZStringWriter(int32_t width) : width(width) {}
    void encode(const DimensionValues& values) override;
    int32_t width;
};

// string_ptr (code 3): the text pointed to and a NUL (a null pointer is the
// empty text).
class GZStrPtrWriter : public GZValueWriter {
public:
    void encode(const DimensionValues& values) override;
};

class MicroWriter {
public:
    // The cube must outlive the writer; its value counts must be set (the
    // braid layout is computed here: olap_error<std::invalid_argument>
    // 0x10004 for a count below 1). storage_mode: bits 28-31 compression of
    // the metadata (0 none, 1 gzip), 24-27 hashing, 20-23 encryption, 16-19
    // signature (all three must be 0); checked by write().
    MicroWriter(HyperCube& cube, uint32_t storage_mode = cube_file::default_storage_mode);
    virtual ~MicroWriter() = default;
    MicroWriter(const MicroWriter&) = delete;
    MicroWriter& operator=(const MicroWriter&) = delete;

    // Writes the whole file; returns out. attrs may be null (no metadata
    // block; neither when it writes nothing). Throws:
    // - bad_header 0x80003 "Unknown compression algorithm: %hx" (hash,
    //   crypto, public key signature) for a bad storage-mode word, after
    //   the file signature has been written;
    // - storage_error 0x80005 when out fails (later blocks are not written);
    // - internal_error 0x100001 for a dimension type that has no storage
    //   code ("Arrays of type ...", "Illegal OSK type: ..."), for a record
    //   whose value index is outside its dimension, and for a block that
    //   does not fit the format's 32-bit sizes;
    // - storage_zlib_error for a zlib failure, vorn::temporary_error when a
    //   working file cannot be made or written;
    // - whatever attrs or its stream throw, unchanged.
    // Working files are gone when it returns or throws.
    vorn::raw_ostream& write(vorn::raw_ostream& out, MicroAttrWriter* attrs);

    // The comment stored in a dimension header (id = dimension number + 1)
    // or a fact header (id = ~fact number). Empty here.
    virtual std::string comment(int id);

    uint32_t storage_mode;
    HyperCube& cube;
    Barber barber;

private:
    struct Blocks;
    void write_metadata(vorn::raw_ostream& out, MicroAttrWriter* attrs);
    void write_headers(vorn::raw_ostream& out);
    void compress_blocks(Blocks& blocks);
    void write_blocks(vorn::raw_ostream& out, const Blocks& blocks);
};

} // namespace PXOLAP
