// The metadata block of a cube file: the component tree of a micro cube
// that travels inside the engine's cube file. The engine's writer and reader
// call out to CMetaWriter and CMetaReader where the block belongs. See
// docs/formats/metadata-stream.md ("The metadata block of a cube file").
//
// Layout: "QCMD" raw, the block version as an integer value, then two named
// chunks in this order: "info" (one boolean false, never interpreted) and
// "cube object" (the micro cube's metadata stream in text form). A chunk is
// its name as a string value, its content size as an integer value in its
// shortest form, then exactly that many raw bytes.
#pragma once

#include <cstdint>
#include <string>

#include "engine/storage/micro_storage.h"
#include "engine/storage/micro_writer.h"
#include "platform/streaming/filer.h"
#include "platform/streams/stream.h"

namespace Quorvelutils {

class TQuorvelMicroCube;

inline constexpr char MetaBlockSignature[4] = {'Q', 'C', 'M', 'D'};
inline constexpr const char* InfoChunkName = "info";
inline constexpr const char* CubeObjectChunkName = "cube object";
// Blocks of this version or lower hold metadata in the old format.
inline constexpr int32_t LastOldMetaVersion = 1001;
inline constexpr int ChunkFilerBufferSize = 4096;
inline constexpr int64_t ChunkSkipPiece = 1024;

// Writes chunks into a stream it does not own.
class TQuorvelWriter {
public:
    explicit TQuorvelWriter(vcl::TStream* stream);
    virtual ~TQuorvelWriter();
    TQuorvelWriter(const TQuorvelWriter&) = delete;
    TQuorvelWriter& operator=(const TQuorvelWriter&) = delete;

    // The content bytes when they lie in memory; null for the plain writer.
    virtual const void* memory();

    // Writes the name, the content's size and the content's bytes (the
    // content's filer is flushed first). EOLAPCubeWrite 170 for content
    // beyond the 32-bit size of the format.
    void write_chunk(const std::string& name, TQuorvelWriter& content);

    vcl::TStream* stream() const noexcept { return stream_; }
    vcl::TWriter* writer() const noexcept { return writer_.get(); }

private:
    vcl::TStream* stream_;
    vcl::TOwned<vcl::TWriter> writer_;
};

// Reads chunks from a stream it does not own. Freeing it seeks the stream
// back over what its filer read ahead.
class TQuorvelReader {
public:
    explicit TQuorvelReader(vcl::TStream* stream);
    virtual ~TQuorvelReader();
    TQuorvelReader(const TQuorvelReader&) = delete;
    TQuorvelReader& operator=(const TQuorvelReader&) = delete;

    // Reads and drops count bytes in pieces of at most 1024; the class
    // library's read error when the stream ends first.
    void skip(int64_t count);

    vcl::TStream* stream() const noexcept { return stream_; }
    vcl::TReader* reader() const noexcept { return reader_.get(); }

private:
    vcl::TStream* stream_;
    vcl::TOwned<vcl::TReader> reader_;
};

namespace detail {
struct ChunkMemory {
    vcl::TOwned<vcl::TMemoryStream> memory_stream{vcl::Create<vcl::TMemoryStream>()};
};
} // namespace detail

// A chunk writer or reader over a memory stream of its own; the filer goes
// before the memory stream.
template <class Base> class TmpQuorvelStreamer : private detail::ChunkMemory, public Base {
public:
    TmpQuorvelStreamer() : Base(memory_stream.get()) {}
    // Overrides the writer's memory(); unused for the reader.
    const void* memory() { return memory_stream->Memory(); }
    vcl::TMemoryStream* content() const noexcept { return memory_stream.get(); }
};

struct TMetaChunkHeader {
    std::string name;
    int32_t size = 0;

    // Reads the name and the size. EOLAPCubeRead 177 (the name read) when an
    // expected name is given and differs (case counts), 182 (the name) for a
    // negative size.
    void read(TQuorvelReader& reader, const std::string& expected);
};

class TQuorvelMetaChunkReader {
public:
    TQuorvelMetaChunkReader(TQuorvelReader& reader, const std::string& expected);

    // Skips what is left of the content; EOLAPCubeRead 168 when the reader
    // already stands beyond it.
    void skip_rest();
    // EOLAPCubeRead 183 (the chunk name) when nothing of the content is
    // left to read.
    void check_unread();
    // Copies the content into the streamer's memory stream and rewinds it.
    // The bytes are copied as they arrive: a size larger than the stream
    // ends in the class library's read error, never in a large allocation.
    void read_data(TmpQuorvelStreamer<TQuorvelReader>& streamer);

    const TMetaChunkHeader& header() const noexcept { return header_; }

private:
    TQuorvelReader& reader_;
    TMetaChunkHeader header_;
    int64_t start_ = 0;
};

// Writes the block of a micro cube (not owned).
class CMetaWriter : public PXOLAP::MicroAttrWriter {
public:
    explicit CMetaWriter(TQuorvelMicroCube* micro_cube) : micro_cube_(micro_cube) {}
    vorn::raw_ostream& write(vorn::raw_ostream& out) override;

private:
    TQuorvelMicroCube* micro_cube_;
};

// Reads a block into a micro cube (not owned) through its LoadMetaData.
class CMetaReader : public PXOLAP::MicroAttrReader {
public:
    explicit CMetaReader(TQuorvelMicroCube* micro_cube) : micro_cube_(micro_cube) {}

    // A block of version LastOldMetaVersion or lower holds the old layout,
    // which TMetaDataConverter rewrites before it is read.
    // EOLAPCubeWrite 180 for a missing signature; the chunk errors of
    // TMetaChunkHeader and TQuorvelMetaChunkReader; the converter's errors
    // (EOLAPCubeRead 193, 191) for an old block; the class library's read
    // errors and those of the metadata stream unchanged. The length is not
    // used.
    vorn::raw_istream& read(vorn::raw_istream& in, uint32_t length) override;
    // Before the columns: EOLAPCubeStorage 194 when the metadata made no
    // cube (or the file had none), 161 beyond the container's record
    // limit, then the cube's check of its base dimensions.
    void check_design(const PXOLAP::MicroStorageInfo& info) override;
    virtual void read_chunks();
    virtual void read_version(TQuorvelReader& reader);

    int32_t version() const noexcept { return version_; }

private:
    void check_signature();
    void read_info_chunk(TQuorvelReader& reader);
    void read_cube_object_chunk(TQuorvelReader& reader);

    TQuorvelMicroCube* micro_cube_;
    vcl::TStream* stream_ = nullptr;
    int32_t version_ = 0;
};

} // namespace Quorvelutils
