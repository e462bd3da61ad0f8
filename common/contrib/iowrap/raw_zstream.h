// Raw streams that compress into or inflate from gzip data.
#pragma once

#include <concepts>
#include <ostream>

#include "common/contrib/iowrap/zstreambuf.h"
#include "common/raw_stream.h"

namespace vorn {

namespace detail {

template <class R> class zstream_io;

template <> class zstream_io<raw_istream> : public raw_stream_wrapper<zlib::basic_streamwrap, raw_istream> {
protected:
    explicit zstream_io(zlib::basic_streamwrap* wrap) : raw_stream_wrapper(wrap, false) {}
    // A data, CRC or source error throws, so that it sets badbit instead of
    // passing for the end of the data.
    size_t do_read(void* buffer, size_t n) override;
};

template <> class zstream_io<raw_ostream> : public raw_stream_wrapper<zlib::basic_streamwrap, raw_ostream> {
protected:
    explicit zstream_io(zlib::basic_streamwrap* wrap) : raw_stream_wrapper(wrap, false) {}
    // A refused write of the sink throws, so that it sets badbit.
    size_t do_write(const void* buffer, size_t n) override;
};

} // namespace detail

// R is raw_istream (reading gzip data) or raw_ostream (writing it).
//
// Closing first closes the gzip stream (for writing: the rest of the data,
// the CRC-32 and the length go to the sink), then deletes the raw stream the
// object owns. An explicit close() of a writing stream throws
// raw_ios::failure when the data could not be finished; destruction cannot
// report that, so writers close explicitly.
//
// seek(0, cur) answers the count of uncompressed bytes read or written.
// Operations on a stream whose gzip stream is gone throw std::logic_error
// "Cannot perform operation on closed zstream".
template <class R> class raw_basic_zstream : public detail::zstream_io<R> {
public:
    // Opens a gzip stream with the mode text over buf. An owning buf belongs
    // to the gzip stream from here on, even when this constructor throws.
    // owned, when not null, is deleted after the gzip stream is closed (or
    // when this constructor throws): the raw stream buf reads or writes.
    // Throws the logic error above when the gzip stream cannot be opened.
    raw_basic_zstream(zlib::basic_zstreambuf* buf, const char* mode, raw_ios* owned = nullptr);

    // Inflates the gzip data of source, which it owns when owns_source.
    explicit raw_basic_zstream(raw_istream* source,
                               bool owns_source = true) requires std::same_as<R, raw_istream>;

    // Compresses into target, which the caller keeps.
    explicit raw_basic_zstream(std::ostream& target,
                               const char* mode = "w") requires std::same_as<R, raw_ostream>;

    ~raw_basic_zstream() override { this->close_quietly(); }

protected:
    void do_close() override;
    int64_t do_seek(int64_t offset, int origin) override;

private:
    zlib::basic_streamwrap wrap_;
    raw_ios* owned_;
};

extern template class raw_basic_zstream<raw_istream>;
extern template class raw_basic_zstream<raw_ostream>;

} // namespace vorn
