/*
 * Writes and reads the block of named, sized chunks that carries a micro cube's metadata inside a
 * cube file. Writing builds each chunk in a memory stream first, because its size goes before its
 * bytes. Reading has a fixed order (signature, version, info, cube object) and hands the last
 * chunk, copied to memory, to the micro cube, through a converter when the version is old.
 * Positions are those of the buffering reader, so chunk content has to be read through it and not
 * from the stream beneath.
 */
#include "components/storage/meta_block.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "components/storage/meta_converter.h"
#include "components/storage/micro_cube.h"
#include "components/storage/storage_helper.h"
#include "components/storage/stream_faces.h"

namespace Quorvelutils {

using namespace Quorvelcube;

namespace {

// Restores a pointer on every exit.
template <class T> class Restore {
public:
    explicit Restore(T& place) : place_(place), saved_(place) {}
    ~Restore() { place_ = saved_; }
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;

private:
    T& place_;
    T saved_;
};

constexpr int64_t CopyPiece = 64 * 1024;

} // namespace

// ---- chunk writer and reader ----

TQuorvelWriter::TQuorvelWriter(vcl::TStream* stream)
    : stream_(stream), writer_(vcl::Create<vcl::TWriter>(stream, ChunkFilerBufferSize)) {}

TQuorvelWriter::~TQuorvelWriter() = default;

const void* TQuorvelWriter::memory() {
    return nullptr;
}

void TQuorvelWriter::write_chunk(const std::string& name, TQuorvelWriter& content) {
    writer_->WriteString(name);
    // Flushed before Size is taken, or bytes still in the content's filer would be missing from
    // both size and data.
    content.writer()->FlushBuffer();
    const int64_t size = content.stream()->Size();
    if (size > std::numeric_limits<int32_t>::max()) throw EOLAPCubeWrite(ERR_MICRO_METAWRITE);
    writer_->WriteInteger(static_cast<int32_t>(size));
    if (const void* bytes = content.memory()) {
        writer_->Write(bytes, size);
        return;
    }
    content.stream()->SetPosition(0);
    // Content of 150000 bytes goes in pieces of 65536, 65536 and 18928; empty content gives an
    // empty buffer and no pass.
    std::vector<char> buffer(static_cast<size_t>(std::min(size, CopyPiece)));
    for (int64_t left = size; left > 0;) {
        const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(buffer.size()));
        content.stream()->ReadBuffer(buffer.data(), n);
        writer_->Write(buffer.data(), n);
        left -= n;
    }
}

TQuorvelReader::TQuorvelReader(vcl::TStream* stream)
    : stream_(stream), reader_(vcl::Create<vcl::TReader>(stream, ChunkFilerBufferSize)) {}

TQuorvelReader::~TQuorvelReader() = default;

// Reads instead of seeking, so the filer's position stays in step: 2500 bytes go as 1024, 1024 and
// 452. A count of zero or less reads nothing.
void TQuorvelReader::skip(int64_t count) {
    char buffer[ChunkSkipPiece];
    while (count > 0) {
        const int64_t n = std::min(count, ChunkSkipPiece);
        reader_->Read(buffer, n);
        count -= n;
    }
}

void TMetaChunkHeader::read(TQuorvelReader& reader, const std::string& expected) {
    name = reader.reader()->ReadString();
    // An empty expected name accepts whatever name is read.
    if (!expected.empty() && name != expected) throw EOLAPCubeRead(ERR_MICRO_METACHUNK, {name});
    size = reader.reader()->ReadInteger();
    if (size < 0) throw EOLAPCubeRead(ERR_MICRO_CHUNKSIZE, {name});
}

TQuorvelMetaChunkReader::TQuorvelMetaChunkReader(TQuorvelReader& reader, const std::string& expected)
    : reader_(reader) {
    header_.read(reader, expected);
    start_ = reader.reader()->Position();
}

void TQuorvelMetaChunkReader::skip_rest() {
    const int64_t end = start_ + header_.size;
    const int64_t position = reader_.reader()->Position();
    if (position == end) return;
    if (end < position) throw EOLAPCubeRead(ERR_MICRO_METAREAD);
    reader_.skip(end - position);
}

void TQuorvelMetaChunkReader::check_unread() {
    if (reader_.reader()->Position() == start_ + header_.size)
        throw EOLAPCubeRead(ERR_MICRO_CHUNSKIPPED, {header_.name});
}

// Copies header_.size bytes from where the reader stands, so it must run before the content is
// touched. The streamer's filer is flushed ahead of each rewind, as giving up read-ahead can move
// the stream.
void TQuorvelMetaChunkReader::read_data(TmpQuorvelStreamer<TQuorvelReader>& streamer) {
    vcl::TMemoryStream* memory = streamer.content();
    streamer.reader()->FlushBuffer();
    memory->SetPosition(0);
    if (header_.size > 0) {
        std::vector<char> buffer(static_cast<size_t>(std::min<int64_t>(header_.size, CopyPiece)));
        for (int64_t left = header_.size; left > 0;) {
            const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(buffer.size()));
            reader_.reader()->Read(buffer.data(), n);
            memory->WriteBuffer(buffer.data(), n);
            left -= n;
        }
    }
    streamer.reader()->FlushBuffer();
    memory->SetPosition(0);
}

// ---- block writer ----

vorn::raw_ostream& CMetaWriter::write(vorn::raw_ostream& out) {
    // Declared before the writer, which is destroyed first and so still has its stream.
    vcl::TOwned<TRawOStream> face(vcl::Create<TRawOStream>(out));
    TQuorvelWriter writer(face.get());
    writer.writer()->Write(MetaBlockSignature, sizeof MetaBlockSignature);
    writer.writer()->WriteInteger(static_cast<int32_t>(TStorageHelper::GetCurrentResourceVersion()));
    {
        TmpQuorvelStreamer<TQuorvelWriter> info;
        info.writer()->WriteBoolean(false);
        writer.write_chunk(InfoChunkName, info);
    }
    {
        TmpQuorvelStreamer<TQuorvelWriter> cube_object;
        {
            // The inner scope frees this copy of the metadata before the chunk is written out.
            vcl::TOwned<vcl::TMemoryStream> metadata(vcl::Create<vcl::TMemoryStream>());
            micro_cube_->save_metadata(metadata.get(), true);
            cube_object.writer()->Write(metadata->Memory(), metadata->Size());
        }
        writer.write_chunk(CubeObjectChunkName, cube_object);
    }
    writer.writer()->FlushBuffer();
    return out;
}

// ---- block reader ----

vorn::raw_istream& CMetaReader::read(vorn::raw_istream& in, uint32_t) {
    vcl::TOwned<TRawIStream> face(vcl::Create<TRawIStream>(in));
    // Declared after face, so stream_ gets its old value back before the adapter is freed, also
    // when a read throws.
    Restore<vcl::TStream*> current(stream_);
    stream_ = face.get();
    check_signature();
    read_chunks();
    return in;
}

void CMetaReader::check_design(const PXOLAP::MicroStorageInfo& info) {
    micro_cube_->check_loaded_design(info);
}

void CMetaReader::check_signature() {
    char signature[sizeof MetaBlockSignature] = {};
    // Read straight from the stream, before a filer has buffered from it. A short read counts as a
    // missing signature.
    if (stream_->Read(signature, sizeof signature) != static_cast<int64_t>(sizeof signature) ||
        std::memcmp(signature, MetaBlockSignature, sizeof signature) != 0)
        throw EOLAPCubeWrite(ERR_MICRO_METASTORAGE);
}

void CMetaReader::read_chunks() {
    // Lives just for the chunks: its end returns read-ahead to the stream, so the input stands
    // right behind the block.
    TQuorvelReader reader(stream_);
    read_version(reader);
    read_info_chunk(reader);
    read_cube_object_chunk(reader);
}

void CMetaReader::read_version(TQuorvelReader& reader) {
    version_ = reader.reader()->ReadInteger();
}

void CMetaReader::read_info_chunk(TQuorvelReader& reader) {
    TQuorvelMetaChunkReader chunk(reader, InfoChunkName);
    chunk.skip_rest();
}

void CMetaReader::read_cube_object_chunk(TQuorvelReader& reader) {
    TQuorvelMetaChunkReader chunk(reader, CubeObjectChunkName);
    // Asked right after the header, this fails just for a size of 0, before the loader is given an
    // empty stream.
    chunk.check_unread();
    TmpQuorvelStreamer<TQuorvelReader> streamer;
    chunk.read_data(streamer);
    // 1001 goes through the converter, 1002 straight to the loader. The converter must live until
    // LoadMetaData has read its output.
    if (version_ <= LastOldMetaVersion) {
        TMetaDataConverter converter(streamer.content(), version_);
        micro_cube_->LoadMetaData(converter.Output());
        return;
    }
    micro_cube_->LoadMetaData(streamer.content());
}

} // namespace Quorvelutils
