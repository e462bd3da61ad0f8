/*
 * Adapts streams between two interfaces: vcl::TStream objects backed by a raw stream, and raw
 * streams backed by a vcl::TStream. The one-way faces throw when used in the wrong direction, and
 * both share one seek routine that keeps the raw state bits in order. The rest are small TStream
 * helpers: a forwarding stream, a null stream and a writer that calls back instead of writing.
 */
#include "components/storage/stream_faces.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "components/foundation/olap_exceptions.h"

namespace Quorvelutils {

namespace {

constexpr const char* SReadOnlyStream = "Attempt to write into a read-only stream";
constexpr const char* SWriteOnlyStream = "Attempt to read from a write-only stream";

// Returns the new position, or -1 for an unknown origin or a failed seek. The state bits of a
// closed stream are left alone.
int64_t seek_raw(vorn::raw_ios& raw, int64_t offset, int origin) {
    if (origin < 0 || origin > 2) return -1;
    const bool closed = raw.is_closed();
    // A failure left by an earlier short read must not carry over into this seek.
    if (!closed && raw.rdstate() != 0) raw.clear(raw.rdstate() & ~vorn::raw_ios::failbit);
    const int64_t result = raw.seek(offset, origin);
    if (closed) return result;
    if (result == -1)
        raw.clear(raw.rdstate() | vorn::raw_ios::failbit);
    else if (raw.eof())
        raw.clear(raw.rdstate() & ~vorn::raw_ios::eofbit);
    return result;
}

size_t clamp_count(int64_t count) {
    // A negative count cast directly would become a huge unsigned size.
    return count <= 0 ? 0 : static_cast<size_t>(count);
}

} // namespace

int64_t TRawIStream::Read(void* buffer, int64_t count) {
    raw_.read(buffer, clamp_count(count));
    // A short read is reported by the count, not by an exception.
    return static_cast<int64_t>(raw_.gcount());
}

int64_t TRawIStream::Write(const void*, int64_t) {
    throw vcl::EWriteError(SReadOnlyStream);
}

int64_t TRawIStream::Seek(int64_t offset, int origin) {
    return seek_raw(raw_, offset, origin);
}

int64_t TRawOStream::Read(void*, int64_t) {
    throw vcl::EReadError(SWriteOnlyStream);
}

int64_t TRawOStream::Write(const void* buffer, int64_t count) {
    raw_.write(buffer, clamp_count(count));
    return static_cast<int64_t>(raw_.gcount());
}

int64_t TRawOStream::Seek(int64_t offset, int origin) {
    return seek_raw(raw_, offset, origin);
}

template <class R> int64_t raw_vclstream<R>::do_seek(int64_t offset, int origin) {
    vcl::TStream* stream = this->stream();
    if (!stream) return -1;
    int64_t result;
    switch (origin) {
    case vorn::raw_ios::beg:
        result = stream->Seek(offset, 0);
        break;
    case vorn::raw_ios::cur:
        // A zero offset only asks for the position, so the stream is not moved.
        result = offset == 0 ? stream->Position() : stream->Seek(offset, 1);
        break;
    case vorn::raw_ios::end:
        result = stream->Seek(offset, 2);
        break;
    default:
        return -1;
    }
    return result < 0 ? -1 : result;
}

// The member template is defined in this source file, so both variants are instantiated here for
// other users.
template class raw_vclstream<vorn::raw_istream>;
template class raw_vclstream<vorn::raw_ostream>;

size_t raw_vclistream::do_read(void* buffer, size_t n) {
    vcl::TStream* s = stream();
    if (!s) return 0;
    size_t total = 0;
    // TStream counts are signed 64-bit; larger requests go in pieces.
    while (total < n) {
        // A 3 GiB request, 3221225472 bytes, becomes one piece of 2147483647 and one of
        // 1073741825.
        const size_t piece =
            std::min<size_t>(n - total, static_cast<size_t>(std::numeric_limits<int32_t>::max()));
        const int64_t got = s->Read(static_cast<char*>(buffer) + total, static_cast<int64_t>(piece));
        if (got <= 0) break;
        total += static_cast<size_t>(got);
        // A short piece ends the loop, and the caller gets the bytes read so far.
        if (static_cast<size_t>(got) < piece) break;
    }
    return total;
}

size_t raw_vclostream::do_write(const void* buffer, size_t n) {
    vcl::TStream* s = stream();
    if (!s) return 0;
    // WriteBuffer raises an error unless everything is written, so returning n is correct.
    s->WriteBuffer(buffer, static_cast<int64_t>(n));
    return n;
}

TStreamProvider::TStreamProvider(vcl::TStream* target, bool owns) : target_(target), owns_(owns) {
    // The target is checked once here; the forwarding methods use it without a further test.
    if (!target) Quorvelcube::BadArgument("source");
}

TStreamProvider::~TStreamProvider() {
    if (owns_) vcl::Free(target_);
}

int64_t TStreamProvider::Read(void* buffer, int64_t count) {
    return target_->Read(buffer, count);
}

int64_t TStreamProvider::Write(const void* buffer, int64_t count) {
    return target_->Write(buffer, count);
}

int64_t TStreamProvider::Seek(int64_t offset, int origin) {
    return target_->Seek(offset, origin);
}

int64_t TNullStream::Read(void* buffer, int64_t count) {
    if (count <= 0) return 0;
    std::memset(buffer, 0, static_cast<size_t>(count));
    return count;
}

int64_t TNullStream::Write(const void*, int64_t count) {
    // Claims the full count so that callers see a complete write.
    return count;
}

TWriterEmulator::TWriterEmulator(TCallback callback, int32_t value)
    : vcl::TWriter(null_stream.get(), 1000), callback_(std::move(callback)), value_(value) {}

void TWriterEmulator::WriteData(vcl::TComponent* instance) {
    // Passes the component on with the value fixed at construction and writes nothing itself. An
    // empty callback makes this a no-op.
    if (callback_) callback_(instance, value_);
}

} // namespace Quorvelutils
