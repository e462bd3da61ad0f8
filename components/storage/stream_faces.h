// Adapters between the common library's raw byte streams and the class
// library's streams, and the stream and writer utilities of metadata
// persistence.
#pragma once

#include <cstdint>
#include <functional>

#include "common/raw_stream.h"
#include "platform/streaming/filer.h"
#include "platform/streams/stream.h"

namespace Quorvelutils {

// A read-only TStream over a raw input stream, which must outlive the face
// and is not owned.
//
// Seek maps the origins 0, 1, 2 to the raw stream's; any other origin
// answers -1 without touching the raw stream. Before seeking, the raw
// stream's fail bit is cleared (a closed stream is left alone); a seek that
// succeeds also clears its end bit, so reading can go on after seeking back
// from the end; a failed seek sets the fail bit. Returns the new position
// or -1.
class TRawIStream : public vcl::TStream {
    VCL_CLASS(TRawIStream, vcl::TStream)
public:
    explicit TRawIStream(vorn::raw_istream& raw) : raw_(raw) {}

    // The number of bytes that arrived; a short read leaves the raw
    // stream's eof and fail bits set.
    int64_t Read(void* buffer, int64_t count) override;
    // EWriteError "Attempt to write into a read-only stream".
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, int origin) override;

private:
    vorn::raw_istream& raw_;
};

// A write-only TStream over a raw output stream (not owned); Seek as for
// TRawIStream.
class TRawOStream : public vcl::TStream {
    VCL_CLASS(TRawOStream, vcl::TStream)
public:
    explicit TRawOStream(vorn::raw_ostream& raw) : raw_(raw) {}

    // EReadError "Attempt to read from a write-only stream".
    int64_t Read(void* buffer, int64_t count) override;
    // The number of bytes written (0 when the raw stream refused them).
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, int origin) override;

private:
    vorn::raw_ostream& raw_;
};

// Raw streams over a TStream, freed (Free) on close when owned; the
// destructor closes once. Seeking by 0 from the current position answers
// the TStream's position without seeking it; a negative seek result is -1.
template <class R> class raw_vclstream : public vorn::raw_stream_wrapper<vcl::TStream, R> {
public:
    raw_vclstream(vcl::TStream* stream, bool owns)
        : vorn::raw_stream_wrapper<vcl::TStream, R>(stream, false) {
        owns_ = owns;
    }
    ~raw_vclstream() override { this->close_quietly(); }

protected:
    void do_close() override {
        if (owns_) vcl::Free(this->stream());
        owns_ = false;
    }
    int64_t do_seek(int64_t offset, int origin) override;

private:
    bool owns_ = false;
};

class raw_vclistream : public raw_vclstream<vorn::raw_istream> {
public:
    explicit raw_vclistream(vcl::TStream* stream, bool owns = false) : raw_vclstream(stream, owns) {}

protected:
    size_t do_read(void* buffer, size_t n) override;
};

class raw_vclostream : public raw_vclstream<vorn::raw_ostream> {
public:
    explicit raw_vclostream(vcl::TStream* stream, bool owns = false) : raw_vclstream(stream, owns) {}

protected:
    // WriteBuffer: the class library's EWriteError when not everything
    // could be written.
    size_t do_write(const void* buffer, size_t n) override;
};

// A TStream that forwards Read, Write and Seek to a target, freeing it at
// the end when it owns it. A null target raises EOLAPValueError 27 with
// "source".
class TStreamProvider : public vcl::TStream {
    VCL_CLASS(TStreamProvider, vcl::TStream)
public:
    TStreamProvider(vcl::TStream* target, bool owns);
    ~TStreamProvider() override;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, int origin) override;
    vcl::TStream* Target() const noexcept { return target_; }

private:
    vcl::TStream* target_;
    bool owns_;
};

// Reads zeros and swallows writes; position and size stay 0.
class TNullStream : public vcl::TStream {
    VCL_CLASS(TNullStream, vcl::TStream)
public:
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, int /*origin*/) override { return offset; }
};

namespace detail {
struct NullStreamHolder {
    vcl::TOwned<TNullStream> null_stream{vcl::Create<TNullStream>()};
};
} // namespace detail

// A writer over a null stream that runs the class library's component
// writing (the component is marked as being written while it runs) and,
// where that writing reaches WriteData, hands the component to the
// callback instead, which writes its properties into a real writer. Nothing
// of the component reaches any real stream through the emulator itself.
class TWriterEmulator : private detail::NullStreamHolder, public vcl::TWriter {
    VCL_CLASS(TWriterEmulator, vcl::TWriter)
public:
    using TCallback = std::function<void(vcl::TPersistent* object, int32_t value)>;

    TWriterEmulator(TCallback callback, int32_t value);

    void WriteData(vcl::TComponent* instance) override;

private:
    TCallback callback_;
    int32_t value_;
};

} // namespace Quorvelutils
