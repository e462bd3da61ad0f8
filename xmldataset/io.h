// Byte sinks and byte sources of the XML dataset package, and their adapters
// to the class library's streams.
//
// A source reports the end of its data by delivering 0 bytes; the adapters
// raise nothing of their own (errors of the underlying TStream pass through).
#pragma once

#include <cstdint>

namespace vcl {
class TStream;
}

namespace pelinorix::io {

class BaseException {
public:
    virtual ~BaseException() = default;
};

// eat was called after the input had been ended.
class EatAfterCloseException : public BaseException {};

namespace interfaces {

// A consumer of bytes; a count of 0 ends the input.
class Eater {
public:
    virtual void eat(const char* bytes, int count) = 0;
    virtual ~Eater() = default;
};

// Copies up to `count` bytes into the caller's buffer; 0 at the end.
class CopyingSource {
public:
    virtual int read(char* buffer, int count) = 0;
    virtual ~CopyingSource() = default;
};

// Lends its own buffer: on a non-zero result `data` points at that many
// bytes, valid until the next call; 0 at the end, `data` untouched.
class CopylessSource {
public:
    virtual int read(const char*& data) = 0;
    virtual ~CopylessSource() = default;
};

} // namespace interfaces

namespace adapters {

// A CopyingSource over a TStream; deletes the stream when it owns it.
class VCLStream2CopyingSource : public interfaces::CopyingSource {
public:
    VCLStream2CopyingSource(vcl::TStream* stream, bool ownsStream) : stream_(stream), owns_(ownsStream) {}
    ~VCLStream2CopyingSource() override;
    VCLStream2CopyingSource(const VCLStream2CopyingSource&) = delete;
    VCLStream2CopyingSource& operator=(const VCLStream2CopyingSource&) = delete;

    int read(char* buffer, int count) override;

private:
    vcl::TStream* stream_;
    bool owns_;
};

// A CopylessSource that reads the underlying source in pieces of at most N
// bytes into its own buffer.
template <int N> class Copying2CopylessSource : public interfaces::CopylessSource {
    static_assert(N > 0);

public:
    Copying2CopylessSource(interfaces::CopyingSource* source, bool ownsSource)
        : source_(source), owns_(ownsSource) {}
    ~Copying2CopylessSource() override {
        if (owns_) delete source_;
    }
    Copying2CopylessSource(const Copying2CopylessSource&) = delete;
    Copying2CopylessSource& operator=(const Copying2CopylessSource&) = delete;

    int read(const char*& data) override {
        const int n = source_->read(buffer_, N);
        if (n != 0) data = buffer_;
        return n;
    }

private:
    interfaces::CopyingSource* source_;
    bool owns_;
    char buffer_[N];
};

// An Eater that writes into a TStream. eat(.., 0), and the destructor, drop
// the stream (deleting it when owned); eating bytes after that raises
// EatAfterCloseException. A stream that takes fewer bytes raises the class
// library's write error.
class VCLStream2Eater : public interfaces::Eater {
public:
    VCLStream2Eater(vcl::TStream* stream, bool ownsStream) : stream_(stream), owns_(ownsStream) {}
    ~VCLStream2Eater() override;
    VCLStream2Eater(const VCLStream2Eater&) = delete;
    VCLStream2Eater& operator=(const VCLStream2Eater&) = delete;

    void eat(const char* bytes, int count) override;

private:
    void close() noexcept;

    vcl::TStream* stream_;
    bool owns_;
};

} // namespace adapters
} // namespace pelinorix::io
