/*
 * Bridges the callback table to virtual methods: each table entry casts the object back to
 * basic_zstreambuf and forwards to it. Two tables differ only in their close entry, and the
 * constructor's choice between them records who frees the object. The raw stream adapters
 * translate origins and state bits, and the holder's destructor closes a stream that is still
 * attached.
 */
#include "common/contrib/iowrap/zstreambuf.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace zlib {

namespace {

basic_zstreambuf* self(zstream_object* obj) {
    assert(obj && "gzip stream operation without its object");
    return static_cast<basic_zstreambuf*>(obj);
}

int op_open(zstream_object* obj) {
    basic_zstreambuf* b = self(obj);
    try {
        return b->open();
    } catch (...) {
        // A failed open is not followed by the close entry, so an owning buffer must be freed
        // here.
        if (b->owning()) delete b;
        throw;
    }
}

int op_close(zstream_object* obj) {
    try {
        return self(obj)->close();
    } catch (...) {
        std::fputs("Exception in basic_zstreambuf::close()\n", stderr);
        std::abort();
    }
}

int op_close_owning(zstream_object* obj) {
    int r = op_close(obj);
    // Reached whenever op_close returns, since its other outcome is abort; obj is gone afterwards.
    delete self(obj);
    return r;
}

int64_t op_read(zstream_object* obj, void* buffer, size_t n) {
    return self(obj)->read(buffer, n);
}
int64_t op_write(zstream_object* obj, const void* buffer, size_t n) {
    return self(obj)->write(buffer, n);
}
int64_t op_seek(zstream_object* obj, int64_t offset, int origin) {
    return self(obj)->seek(offset, origin);
}
int op_error(zstream_object* obj, int clear) {
    return self(obj)->error(clear);
}

const zstream_ops plain_ops = {op_open, op_close, op_read, op_write, op_seek, op_error};
const zstream_ops owning_ops = {op_open, op_close_owning, op_read, op_write, op_seek, op_error};

} // namespace

basic_zstreambuf::basic_zstreambuf(bool owning) : zstream_object{owning ? &owning_ops : &plain_ops} {}

bool basic_zstreambuf::owning() const noexcept {
    return ops == &owning_ops;
}

int64_t rawstream_zstreambuf::seek(int64_t offset, int origin) {
    using vorn::raw_ios;
    // Reading past the end leaves exactly these two bits; failbit is dropped before the seek,
    // while a state that includes badbit is left alone.
    if (stream_->rdstate() == (raw_ios::eofbit | raw_ios::failbit)) stream_->clear(raw_ios::eofbit);
    int64_t r = stream_->seek(offset, origin == 1 || origin == 2 ? origin : 0);
    if (r == -1 && !stream_->is_closed()) stream_->setstate(raw_ios::failbit);
    return r;
}

int rawstream_zstreambuf::error(int clear) {
    using vorn::raw_ios;
    int32_t st = stream_->rdstate();
    // A short read at the end sets eofbit and failbit together and counts as no error; badbit, or
    // failbit without eofbit, does.
    int r = ((st & raw_ios::badbit) || ((st & raw_ios::failbit) && !(st & raw_ios::eofbit))) ? -1 : 0;
    if (clear && !stream_->is_closed()) stream_->clear(st & ~7);
    return r;
}

int64_t irawstream_zstreambuf::read(void* buffer, size_t n) {
    return static_cast<int64_t>(istream_->read(buffer, n).gcount());
}

basic_streamwrap::~basic_streamwrap() {
    if (zstream_handle h = release()) {
        try {
            zstream_close(h);
        } catch (...) {
            // Destruction is the fallback for a stream nobody closed.
        }
    }
}

void throw_zstream_state_error(const basic_streamwrap& holder) {
    throw std::logic_error(holder.handle() ? "Cannot perform operation on open zstream"
                                           : "Cannot perform operation on closed zstream");
}

} // namespace zlib
