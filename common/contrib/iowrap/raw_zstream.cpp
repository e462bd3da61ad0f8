/*
 * Connects the raw stream classes to the gzip functions, turning their error codes into
 * exceptions. A constructor opens the gzip stream over a buffer object and stores the handle in
 * wrap_; reads, writes and seeks fetch it from there through handle_of, which throws once it is
 * gone. Closing takes the handle out, ends the gzip stream and then deletes the owned raw stream.
 */
#include "common/contrib/iowrap/raw_zstream.h"

#include <memory>
#include <string>

#include "common/format.h"

namespace vorn {

namespace {

zstream_handle handle_of(const zlib::basic_streamwrap* wrap) {
    // wrap itself may be null, so the error is raised on a fresh, empty wrapper.
    if (!wrap || !wrap->handle()) zlib::throw_zstream_state_error(zlib::basic_streamwrap());
    return wrap->handle();
}

[[noreturn]] void throw_stream_error(zstream_handle h) {
    const char* msg = nullptr;
    int code = zstream_error(h, &msg);
    std::string text = msg && *msg ? msg : format_to_string("gzip stream error %d", code);
    if (code == zstream_data_error) text = "corrupt gzip data: " + text;
    throw raw_ios::failure(text);
}

} // namespace

namespace detail {

size_t zstream_io<raw_istream>::do_read(void* buffer, size_t n) {
    zstream_handle h = handle_of(stream());
    int64_t r = zstream_read(h, buffer, n);
    // The error is tested even when bytes were delivered, so a read that ends in damaged data
    // throws at once.
    if (r < 0 || zstream_error(h, nullptr) < 0) throw_stream_error(h);
    return static_cast<size_t>(r);
}

size_t zstream_io<raw_ostream>::do_write(const void* buffer, size_t n) {
    zstream_handle h = handle_of(stream());
    int64_t r = zstream_write(h, buffer, n);
    if (r < 0 || zstream_error(h, nullptr) < 0) throw_stream_error(h);
    return static_cast<size_t>(r);
}

} // namespace detail

// Base classes are built before wrap_, so at that point the base may keep its address but not use
// the object. owned_ is set last: until then owned_guard deletes the raw stream if something
// throws.
template <class R>
raw_basic_zstream<R>::raw_basic_zstream(zlib::basic_zstreambuf* buf, const char* mode, raw_ios* owned)
    : detail::zstream_io<R>(&wrap_), owned_(nullptr) {
    std::unique_ptr<raw_ios> owned_guard(owned);
    // An exception from zstream_open has already disposed of an owning buf.
    zstream_handle h = buf ? zstream_open(buf, mode) : nullptr;
    if (!h) {
        if (buf && buf->owning()) delete buf;
        zlib::throw_zstream_state_error(wrap_);
    }
    wrap_.attach(h);
    owned_ = owned_guard.release();
}

namespace {
raw_ios* owned_source(raw_istream* source, bool owns) {
    if (!owns || !source) return nullptr;
    return source;
}
} // namespace

template <class R>
raw_basic_zstream<R>::raw_basic_zstream(raw_istream* source,
                                        bool owns_source) requires std::same_as<R, raw_istream>
    : raw_basic_zstream(source ? new zlib::irawstream_zstreambuf(source, true) : nullptr, "r",
                        owned_source(source, owns_source)) {}

template <class R>
raw_basic_zstream<R>::raw_basic_zstream(std::ostream& target,
                                        const char* mode) requires std::same_as<R, raw_ostream>
    : raw_basic_zstream(new zlib::ostdstream_zstreambuf<std::ostream>(&target, true), mode) {}

template <class R> void raw_basic_zstream<R>::do_close() {
    // The local owner deletes the raw stream even if zstream_close throws, but not before that
    // call, which may still need it.
    std::unique_ptr<raw_ios> owned(owned_);
    owned_ = nullptr;
    zstream_handle h = wrap_.release();
    int rc = h ? zstream_close(h) : 0;
    owned.reset();
    detail::zstream_io<R>::do_close();
    // Thrown last, when the base is closed and the owned stream is gone. A reader's close code is
    // dropped.
    if (std::is_same_v<R, raw_ostream> && rc < 0) {
        throw raw_ios::failure(rc == zstream_io_error
                                   ? std::string("cannot finish the gzip stream: the sink refused the data")
                                   : format_to_string("cannot finish the gzip stream (error %d)", rc));
    }
}

template <class R> int64_t raw_basic_zstream<R>::do_seek(int64_t offset, int origin) {
    return zstream_seek(handle_of(&wrap_), offset, origin);
}

// The member templates are defined in this source file, so the extern declarations in the header
// rely on these instantiations.
template class raw_basic_zstream<raw_istream>;
template class raw_basic_zstream<raw_ostream>;

} // namespace vorn
