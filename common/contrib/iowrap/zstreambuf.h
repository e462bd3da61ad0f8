// Callback objects for the gzip layer over raw and standard streams, and the
// holder of an open gzip stream.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <istream>
#include <ostream>
#include <type_traits>

#include "common/contrib/iowrap/zstream.h"
#include "common/raw_stream.h"

namespace zlib {

// A callback object whose operations are virtual. Built owning, it belongs to
// the gzip stream opened over it: the stream's close deletes it, and so does
// an exception from open(). close() must not throw: an exception from it ends
// the process with "Exception in basic_zstreambuf::close()" on stderr (it
// runs on the paths that free a stream, where nobody could handle it).
class basic_zstreambuf : public zstream_object {
public:
    explicit basic_zstreambuf(bool owning);
    virtual ~basic_zstreambuf() = default;
    basic_zstreambuf(const basic_zstreambuf&) = delete;
    basic_zstreambuf& operator=(const basic_zstreambuf&) = delete;

    bool owning() const noexcept;

    virtual int64_t read(void* /*buffer*/, size_t /*n*/) { return -1; }
    virtual int64_t write(const void* /*buffer*/, size_t /*n*/) { return -1; }
    virtual int64_t seek(int64_t /*offset*/, int /*origin*/) { return -1; }
    virtual int open() { return 0; }
    virtual int close() { return 0; }
    // Non-zero when an error is pending; with clear, error and end states
    // are reset after answering.
    virtual int error(int clear) = 0;
};

// Seek and error of a raw stream, which stays owned by the caller.
class rawstream_zstreambuf : public basic_zstreambuf {
public:
    rawstream_zstreambuf(vorn::raw_ios* stream, bool owning) : basic_zstreambuf(owning), stream_(stream) {
        assert(stream);
    }
    int64_t seek(int64_t offset, int origin) override;
    int error(int clear) override;

protected:
    vorn::raw_ios* stream_;
};

class irawstream_zstreambuf : public rawstream_zstreambuf {
public:
    irawstream_zstreambuf(vorn::raw_istream* stream, bool owning)
        : rawstream_zstreambuf(stream, owning), istream_(stream) {}
    int64_t read(void* buffer, size_t n) override;

private:
    vorn::raw_istream* istream_;
};

// Seek and error of a standard stream, which stays owned by the caller.
template <class S> class stdstream_zstreambuf : public basic_zstreambuf {
public:
    stdstream_zstreambuf(S* stream, bool owning) : basic_zstreambuf(owning), stream_(stream) {
        assert(stream);
    }

    int64_t seek(int64_t offset, int origin) override {
        auto* buf = stream_->rdbuf();
        if (!buf) return -1;
        std::ios_base::seekdir dir = origin == 1   ? std::ios_base::cur
                                     : origin == 2 ? std::ios_base::end
                                                   : std::ios_base::beg;
        return static_cast<int64_t>(buf->pubseekoff(offset, dir, which));
    }
    int error(int clear) override {
        auto st = stream_->rdstate();
        int r =
            ((st & std::ios_base::badbit) || ((st & std::ios_base::failbit) && !(st & std::ios_base::eofbit)))
                ? -1
                : 0;
        if (clear) stream_->clear();
        return r;
    }

protected:
    static constexpr std::ios_base::openmode which =
        std::is_base_of_v<std::basic_istream<typename S::char_type, typename S::traits_type>, S>
            ? std::ios_base::in
            : std::ios_base::out;
    S* stream_;
};

template <class S> class ostdstream_zstreambuf : public stdstream_zstreambuf<S> {
public:
    using stdstream_zstreambuf<S>::stdstream_zstreambuf;

    int64_t write(const void* buffer, size_t n) override {
        S* s = this->stream_;
        s->write(static_cast<const typename S::char_type*>(buffer),
                 static_cast<std::streamsize>(n / sizeof(typename S::char_type)));
        return (s->rdstate() & (std::ios_base::badbit | std::ios_base::failbit)) ? -1
                                                                                 : static_cast<int64_t>(n);
    }
};

// Holder of one open gzip stream; closes it when destroyed (a failure to
// finish it is then lost: close explicitly to learn about it).
class basic_streamwrap {
public:
    explicit basic_streamwrap(zstream_handle h = nullptr) noexcept : handle_(h) {}
    ~basic_streamwrap();
    basic_streamwrap(const basic_streamwrap&) = delete;
    basic_streamwrap& operator=(const basic_streamwrap&) = delete;

    zstream_handle handle() const noexcept { return handle_; }
    void attach(zstream_handle h) noexcept { handle_ = h; }
    zstream_handle release() noexcept {
        zstream_handle h = handle_;
        handle_ = nullptr;
        return h;
    }

private:
    zstream_handle handle_;
};
using streamwrap = basic_streamwrap;

// Throws std::logic_error "Cannot perform operation on open zstream" when the
// holder has a stream, "Cannot perform operation on closed zstream" when not.
[[noreturn]] void throw_zstream_state_error(const basic_streamwrap& holder);

} // namespace zlib
