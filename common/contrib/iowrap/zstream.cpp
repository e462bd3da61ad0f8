/*
 * Reads and writes gzip data through a caller's object whose entries move the raw bytes, with zlib
 * doing the compression. zlib handles bare deflate data here, so headers, CRC-32 and trailers are
 * dealt with by this code. zstream_open sets up the state and writes or parses the first header;
 * reads then inflate or pass data through, writes deflate into outbuf, and zstream_close finishes
 * a writer and frees the state. The shared err field steers all of this: a negative code stops
 * reads and writes, and Z_STREAM_END marks the end for a reader.
 */
#include "common/contrib/iowrap/zstream.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>

namespace {

constexpr size_t buffer_size = 16384;
// Passed negated to zlib, which selects raw deflate data without a zlib header or checksum.
constexpr int window_bits = 15;
constexpr int memory_level = 8;

constexpr unsigned char gz_magic0 = 0x1F;
constexpr unsigned char gz_magic1 = 0x8B;
constexpr int gz_method_deflate = 8;
constexpr unsigned char gz_os_code = 11;
constexpr size_t gz_header_size = 10;
constexpr size_t gz_trailer_size = 8;

constexpr int gz_flag_hcrc = 0x02;
constexpr int gz_flag_extra = 0x04;
constexpr int gz_flag_name = 0x08;
constexpr int gz_flag_comment = 0x10;
// A header with one of these bits set is refused, as it may announce fields this parser cannot
// skip.
constexpr int gz_flag_reserved = 0xE0;

// Time stamp (4 bytes), extra flags and system code.
constexpr int gz_header_skipped = 6;

// Flags and time stamp are zero, so the header has no optional fields and does not depend on the
// clock.
constexpr unsigned char written_header[gz_header_size] = {gz_magic0, gz_magic1, gz_method_deflate, 0, 0, 0, 0,
                                                          0,         0,         gz_os_code};

// zlib counts in 32-bit words: larger requests are fed in slices.
constexpr size_t max_slice = size_t{1} << 30;

// Returns null instead of throwing, so callers must test the result; the bytes are not
// initialised.
std::unique_ptr<unsigned char[]> allocate(size_t n) {
    return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[n]);
}

} // namespace

struct zstream_state {
    z_stream z{};
    int err = Z_OK;
    // The source has no more to give, though unread bytes may still be in inbuf.
    bool eof_in = false;
    zstream_object* obj = nullptr;
    std::unique_ptr<unsigned char[]> inbuf;
    std::unique_ptr<unsigned char[]> outbuf;
    // Covers the uncompressed bytes of the current member; it restarts with each member read.
    uLong crc = 0;
    std::string msg;
    bool transparent = false;
    char mode = 0;
    // Source position that a rewind or a seek in passed-through data counts from.
    int64_t start = 0;
    // Writing: uncompressed bytes into deflate; reading: compressed bytes consumed.
    int64_t in = 0;
    // Reading: uncompressed bytes out of inflate; writing: compressed bytes produced.
    int64_t out = 0;
    bool z_ready = false;
    // Zero-filled (writing) or scratch (reading) buffer of the seek.
    std::unique_ptr<unsigned char[]> seekbuf;

    // Clears z_ready first, so that the destructor does not end zlib a second time after release
    // has done so.
    int end_zlib() {
        if (!z_ready) return Z_OK;
        z_ready = false;
        return mode == 'w' ? deflateEnd(&z) : inflateEnd(&z);
    }
    ~zstream_state() { end_zlib(); }

    // In these four wrappers a missing object or entry answers -1, the same as a failed call.
    int64_t call_read(void* b, size_t n) {
        return obj && obj->ops && obj->ops->read ? obj->ops->read(obj, b, n) : -1;
    }
    int64_t call_write(const void* b, size_t n) {
        return obj && obj->ops && obj->ops->write ? obj->ops->write(obj, b, n) : -1;
    }
    int64_t call_seek(int64_t offset, int origin) {
        return obj && obj->ops && obj->ops->seek ? obj->ops->seek(obj, offset, origin) : -1;
    }
    int call_error(int clear) {
        return obj && obj->ops && obj->ops->error ? obj->ops->error(obj, clear) : -1;
    }

    void set_error(int code, const char* text) {
        err = code;
        msg = text ? text : "";
    }

    // Refills the input buffer; an empty answer marks the end of the input,
    // which is an I/O error when the object says so.
    void refill(size_t keep = 0) {
        // The first keep bytes of inbuf are unread input that the caller has moved there; new data
        // goes behind them.
        int64_t r = call_read(inbuf.get() + keep, buffer_size - keep);
        // An oversized answer must not reach avail_in, or zlib would read past the buffer.
        if (r > static_cast<int64_t>(buffer_size - keep)) {
            set_error(Z_ERRNO, "the gzip source delivered more bytes than asked");
            r = 0;
        } else if (r <= 0) {
            eof_in = true;
            if (call_error(0) != 0) set_error(Z_ERRNO, "cannot read the gzip source");
            r = 0;
        }
        z.next_in = inbuf.get();
        z.avail_in = static_cast<uInt>(keep + static_cast<size_t>(r));
    }

    // -1 at the end of the input.
    int get_byte() {
        if (z.avail_in == 0) {
            // After the end or an I/O error the source is not asked again.
            if (eof_in || err == Z_ERRNO) return -1;
            refill();
            if (z.avail_in == 0) return -1;
        }
        --z.avail_in;
        return *z.next_in++;
    }

    bool get_le32(uint32_t& v) {
        v = 0;
        for (int i = 0; i < 4; ++i) {
            int c = get_byte();
            if (c < 0) return false;
            // Least significant byte first: 01 02 00 00 gives 0x0201, or 513.
            v |= static_cast<uint32_t>(c) << (8 * i);
        }
        return true;
    }

    // Reads a member header. At the start of the data, a source without the
    // gzip magic is passed through; after a member, anything but another
    // member ends the data.
    void check_header(bool first) {
        // The magic is compared by index before it is consumed, so both bytes must lie next to
        // each other in the buffer. At most one byte is left over here; it moves to the front and
        // the refill goes behind it.
        if (z.avail_in < 2 && !eof_in) {
            size_t keep = z.avail_in;
            if (keep) inbuf[0] = *z.next_in;
            refill(keep);
        }
        if (err == Z_ERRNO) return;
        if (z.avail_in < 2 || z.next_in[0] != gz_magic0 || z.next_in[1] != gz_magic1) {
            // An empty source is no error: it takes the other branch and reads as an empty stream.
            // Bytes after a member that are not a new header are ignored in the same way.
            if (first && z.avail_in != 0)
                transparent = true;
            else
                err = Z_STREAM_END;
            return;
        }
        z.next_in += 2;
        z.avail_in -= 2;
        int method = get_byte();
        int flags = get_byte();
        // get_byte answers -1 at the end of the input; that fails the method test, and the flags
        // need their own test before the bit mask.
        if (method != gz_method_deflate || flags < 0 || (flags & gz_flag_reserved)) {
            set_error(Z_DATA_ERROR, "unknown gzip compression method or header flags");
            return;
        }
        bool truncated = false;
        for (int i = 0; i < gz_header_skipped; ++i) truncated |= get_byte() < 0;
        if (flags & gz_flag_extra) {
            // Separate declarators are evaluated in order, so lo is the first byte read. The bytes
            // 05 01 give a length of 261.
            int lo = get_byte(), hi = get_byte();
            truncated |= lo < 0 || hi < 0;
            for (int len = truncated ? 0 : lo | (hi << 8); len > 0 && !truncated; --len)
                truncated = get_byte() < 0;
        }
        // The name precedes the comment in a gzip header, so the order of this list matters.
        for (int flag : {gz_flag_name, gz_flag_comment}) {
            if (!(flags & flag) || truncated) continue;
            int c;
            // Stops at the terminating zero or at -1; only the latter means truncation.
            while ((c = get_byte()) > 0) {
            }
            truncated = c < 0;
        }
        if ((flags & gz_flag_hcrc) && !truncated) truncated = get_byte() < 0 || get_byte() < 0;
        // An I/O error also makes get_byte fail; returning here keeps its message from being
        // replaced by the truncation one.
        if (err == Z_ERRNO) return;
        if (truncated)
            set_error(Z_DATA_ERROR, "truncated gzip header");
        else
            err = Z_OK;
    }

    int64_t read_transparent(unsigned char* out_buf, size_t n) {
        // The bytes buffered while looking for the magic go out first; after them the source
        // writes straight into the caller's buffer.
        size_t done = std::min<size_t>(n, z.avail_in);
        std::memcpy(out_buf, z.next_in, done);
        z.next_in += done;
        z.avail_in -= static_cast<uInt>(done);
        while (done < n && !eof_in) {
            int64_t r = call_read(out_buf + done, n - done);
            if (r <= 0 || r > static_cast<int64_t>(n - done)) {
                eof_in = true;
                if (r > 0 || call_error(0) != 0) set_error(Z_ERRNO, "cannot read the gzip source");
                break;
            }
            done += static_cast<size_t>(r);
        }
        in += static_cast<int64_t>(done);
        out += static_cast<int64_t>(done);
        // Bytes already delivered are reported before an error; the next zstream_read then answers
        // -1 because err stays set.
        return done == 0 && err < 0 ? -1 : static_cast<int64_t>(done);
    }

    // At the end of a member's deflate data: trailer check, then the next member.
    void end_of_member() {
        uint32_t stored_crc, stored_len;
        if (!get_le32(stored_crc) || !get_le32(stored_len)) {
            if (err != Z_ERRNO) set_error(Z_DATA_ERROR, "truncated gzip trailer");
            return;
        }
        if (stored_crc != static_cast<uint32_t>(crc)) {
            set_error(Z_DATA_ERROR, "gzip CRC-32 mismatch");
            return;
        }
        check_header(false);
        // err is Z_OK only if another member follows; its deflate data and CRC start afresh. At
        // the end of the data err is Z_STREAM_END and the read loop stops.
        if (err == Z_OK) {
            inflateReset(&z);
            crc = crc32(0L, Z_NULL, 0);
        }
    }

    int64_t read_compressed(unsigned char* out_buf, size_t n) {
        z.next_out = out_buf;
        // Starts at zero so that the loop grants output space in slices that fit zlib's 32-bit
        // counter.
        z.avail_out = 0;
        unsigned char* crc_from = out_buf;
        for (;;) {
            size_t done = static_cast<size_t>(z.next_out - out_buf);
            if (done == n || err != Z_OK) break;
            if (z.avail_out == 0) z.avail_out = static_cast<uInt>(std::min(n - done, max_slice));
            if (z.avail_in == 0 && !eof_in) refill();
            if (err != Z_OK) break;
            if (z.avail_in == 0) {
                // The deflate data stops before its end: the data is damaged.
                set_error(Z_DATA_ERROR, "unexpected end of gzip data");
                break;
            }
            uInt avail_before = z.avail_in;
            unsigned char* out_before = z.next_out;
            int r = inflate(&z, Z_NO_FLUSH);
            in += avail_before - z.avail_in;
            out += z.next_out - out_before;
            if (r == Z_STREAM_END) {
                // The CRC must take in the member's last bytes before end_of_member compares it.
                // If a member ends after 60 of 100 requested bytes, this call covers the 60, and
                // the one after the loop covers the 40 of the next member.
                crc = crc32_z(crc, crc_from, static_cast<size_t>(z.next_out - crc_from));
                crc_from = z.next_out;
                end_of_member();
            } else if (r != Z_OK) {
                set_error(r == Z_MEM_ERROR ? Z_MEM_ERROR : Z_DATA_ERROR,
                          z.msg ? z.msg : "invalid deflate data");
            }
        }
        crc = crc32_z(crc, crc_from, static_cast<size_t>(z.next_out - crc_from));
        size_t done = static_cast<size_t>(z.next_out - out_buf);
        return done == 0 && err < 0 ? -1 : static_cast<int64_t>(done);
    }

    // Hands the filled part of the output buffer to the sink.
    bool flush_output() {
        size_t len = buffer_size - z.avail_out;
        if (len) {
            // A short write counts as a failure; the rest is not retried.
            if (call_write(outbuf.get(), len) != static_cast<int64_t>(len)) {
                set_error(Z_ERRNO, "cannot write the gzip sink");
                return false;
            }
        }
        z.next_out = outbuf.get();
        z.avail_out = buffer_size;
        return true;
    }

    void finish_write() {
        for (;;) {
            // deflate makes no progress into a full buffer.
            if (z.avail_out == 0 && !flush_output()) return;
            uInt avail_before = z.avail_out;
            // Z_OK means that output is still pending, so the loop empties the buffer and calls
            // again until Z_STREAM_END.
            int r = deflate(&z, Z_FINISH);
            out += avail_before - z.avail_out;
            if (r == Z_STREAM_END) break;
            if (r != Z_OK) {
                set_error(r, z.msg ? z.msg : "deflate failed");
                return;
            }
        }
        // The remaining compressed bytes must reach the sink before the trailer.
        if (!flush_output()) return;
        unsigned char trailer[gz_trailer_size];
        // The length field holds the low 32 bits of the count: 4294967301 bytes (2^32 + 5) are
        // stored as 5.
        uint32_t words[2] = {static_cast<uint32_t>(crc), static_cast<uint32_t>(static_cast<uint64_t>(in))};
        for (int w = 0; w < 2; ++w)
            for (int i = 0; i < 4; ++i) trailer[4 * w + i] = static_cast<unsigned char>(words[w] >> (8 * i));
        if (call_write(trailer, sizeof trailer) != static_cast<int64_t>(sizeof trailer)) {
            set_error(Z_ERRNO, "cannot write the gzip trailer");
            return;
        }
        out += gz_trailer_size;
    }
};

namespace {

// Frees the stream and detaches it from its object: 0, or -1 when ending
// zlib or the close entry failed.
int release(zstream_state* s) {
    int r = s->end_zlib() == Z_OK ? 0 : -1;
    // Copied out because the state is deleted before the object's close entry runs. That entry is
    // the last use of the object here.
    zstream_object* obj = s->obj;
    delete s;
    if (obj) {
        int c = obj->ops && obj->ops->close ? obj->ops->close(obj) : -1;
        if (c != 0) r = -1;
    }
    return r;
}

} // namespace

zstream_handle zstream_open(zstream_object* obj, const char* mode) {
    if (!obj || !obj->ops || !mode) return nullptr;
    int level = Z_DEFAULT_COMPRESSION;
    int strategy = Z_DEFAULT_STRATEGY;
    char m = 0;
    // Letters may come in any order, a later one overrides an earlier one of its kind, and unknown
    // ones such as 'b' are skipped. "wb9f" writes at level 9 with Z_FILTERED.
    for (const char* p = mode; *p; ++p) {
        char c = *p;
        if (c == 'r')
            m = 'r';
        else if (c == 'w' || c == 'a')
            m = 'w';
        else if (c >= '0' && c <= '9')
            level = c - '0';
        else if (c == 'f')
            strategy = Z_FILTERED;
        else if (c == 'h')
            strategy = Z_HUFFMAN_ONLY;
        else if (c == 'R')
            strategy = Z_RLE;
    }
    if (!m) return nullptr;

    // Until the pointer is released below, each early return frees the buffers and ends zlib if
    // z_ready is set.
    std::unique_ptr<zstream_state> s(new (std::nothrow) zstream_state);
    if (!s) return nullptr;
    s->mode = m;
    s->crc = crc32(0L, Z_NULL, 0);
    if (m == 'w') {
        if (!obj->ops->write) return nullptr;
        s->outbuf = allocate(buffer_size);
        if (!s->outbuf) return nullptr;
        if (deflateInit2(&s->z, level, Z_DEFLATED, -window_bits, memory_level, strategy) != Z_OK)
            return nullptr;
        s->z_ready = true;
        s->z.next_out = s->outbuf.get();
        s->z.avail_out = buffer_size;
    } else {
        if (!obj->ops->read) return nullptr;
        s->inbuf = allocate(buffer_size);
        if (!s->inbuf) return nullptr;
        s->z.next_in = s->inbuf.get();
        if (inflateInit2(&s->z, -window_bits) != Z_OK) return nullptr;
        s->z_ready = true;
    }
    // Called after the allocations and the zlib setup, so a failure there leaves the object
    // unopened. The object is not attached yet, so its close entry is not called when it refuses.
    if (obj->ops->open && obj->ops->open(obj) != 0) return nullptr;

    s->obj = obj;
    zstream_state* st = s.release();
    try {
        if (m == 'w') {
            // A failed header write still yields a handle; err makes the later writes and the
            // close report it.
            if (st->call_write(written_header, gz_header_size) != static_cast<int64_t>(gz_header_size))
                st->set_error(Z_ERRNO, "cannot write the gzip header");
            st->start = gz_header_size;
        } else {
            st->check_header(true);
            // The source is ahead of the parser by the unread bytes. If it stands at 16384 after a
            // 10-byte header, 16374 bytes are unread and start is 10.
            st->start = st->call_seek(0, 1) - st->z.avail_in;
        }
    } catch (...) {
        release(st);
        throw;
    }
    return st;
}

int64_t zstream_read(zstream_handle s, void* buffer, size_t n) {
    // -2 means a null handle or the wrong direction, -1 a failed stream, and 0 the end of the data
    // or an empty request.
    if (!s || s->mode != 'r') return -2;
    if (s->err < 0) return -1;
    if (s->err == Z_STREAM_END || n == 0) return 0;
    try {
        auto* out = static_cast<unsigned char*>(buffer);
        return s->transparent ? s->read_transparent(out, n) : s->read_compressed(out, n);
    } catch (...) {
        // Recorded before rethrowing, so that later reads fail instead of going on from a
        // half-done step.
        s->set_error(Z_ERRNO, "exception from the gzip source");
        throw;
    }
}

int64_t zstream_write(zstream_handle s, const void* buffer, size_t n) {
    if (!s || s->mode != 'w') return -2;
    if (s->err != Z_OK) return -1;
    const auto* p = static_cast<const unsigned char*>(buffer);
    size_t consumed = 0;
    try {
        while (consumed < n && s->err == Z_OK) {
            uInt slice = static_cast<uInt>(std::min(n - consumed, max_slice));
            // zlib declares its input pointer without const, but deflate does not write through
            // it.
            s->z.next_in = const_cast<unsigned char*>(p + consumed);
            s->z.avail_in = slice;
            while (s->z.avail_in != 0) {
                if (s->z.avail_out == 0 && !s->flush_output()) break;
                uInt in_before = s->z.avail_in, out_before = s->z.avail_out;
                int r = deflate(&s->z, Z_NO_FLUSH);
                s->in += in_before - s->z.avail_in;
                s->out += out_before - s->z.avail_out;
                if (r != Z_OK) {
                    s->set_error(r, s->z.msg ? s->z.msg : "deflate failed");
                    break;
                }
            }
            // Counts only what deflate took, so after a failed flush the result and the CRC leave
            // out the unread rest of the slice.
            consumed += slice - s->z.avail_in;
        }
    } catch (...) {
        s->set_error(Z_ERRNO, "exception from the gzip sink");
        throw;
    }
    s->crc = crc32_z(s->crc, p, consumed);
    return static_cast<int64_t>(consumed);
}

int64_t zstream_rewind(zstream_handle s) {
    if (!s || s->mode != 'r') return -1;
    s->err = Z_OK;
    s->msg.clear();
    s->call_error(1);
    // The end mark is dropped only when the source confirms that its error state is clear.
    if (s->call_error(0) == 0) s->eof_in = false;
    // Buffered input belongs to the old position and must go before the source is moved.
    s->z.avail_in = 0;
    s->z.next_in = s->inbuf.get();
    s->crc = crc32(0L, Z_NULL, 0);
    if (!s->transparent) inflateReset(&s->z);
    s->in = 0;
    s->out = 0;
    // start lies behind the first header, so the reset inflate meets deflate data at once and the
    // header is not parsed again.
    return s->call_seek(s->start, 0);
}

int64_t zstream_seek(zstream_handle s, int64_t offset, int origin) {
    if (!s || (origin != 0 && origin != 1)) return -1;
    if (s->err == Z_ERRNO || s->err == Z_DATA_ERROR) return -1;
    if (!s->seekbuf) {
        s->seekbuf = allocate(buffer_size);
        if (!s->seekbuf) return -1;
        // Writers send this buffer as the filler of a gap, so it must be zero; readers overwrite
        // it with skipped data.
        std::memset(s->seekbuf.get(), 0, buffer_size);
    }
    if (s->mode == 'w') {
        // Turns the target into a distance from the current position, which cannot be negative for
        // a writer. With 100 bytes written, seeking to 150 compresses 50 zero bytes and returns
        // 150.
        if (origin == 0) offset -= s->in;
        if (offset < 0) return -1;
        while (offset > 0) {
            size_t size = static_cast<size_t>(std::min<int64_t>(offset, buffer_size));
            int64_t r = zstream_write(s, s->seekbuf.get(), size);
            if (r <= 0) return -1;
            offset -= r;
        }
        return s->in;
    }

    if (origin == 1) offset += s->out;
    if (offset < 0) return -1;
    if (s->transparent) {
        // The end state of the source goes too, or reading after a seek back
        // from the end would find nothing.
        s->z.avail_in = 0;
        s->z.next_in = s->inbuf.get();
        s->call_error(1);
        if (s->call_seek(s->start + offset, 0) < 0) return -1;
        s->eof_in = false;
        s->err = Z_OK;
        s->in = s->out = offset;
        return offset;
    }
    // Inflate cannot run backwards, so an earlier target means starting over. From 100 to 40, the
    // rewind sets out to 0 and the loop reads and drops 40 bytes.
    if (offset < s->out && zstream_rewind(s) < 0) return -1;
    offset -= s->out;
    while (offset > 0) {
        size_t size = static_cast<size_t>(std::min<int64_t>(offset, buffer_size));
        int64_t r = zstream_read(s, s->seekbuf.get(), size);
        // A target beyond the end of the data fails, and the position is then no longer the one
        // before the call.
        if (r <= 0) return -1;
        offset -= r;
    }
    return s->out;
}

int zstream_close(zstream_handle s) {
    if (!s) return Z_STREAM_ERROR;
    // A writer that has already failed gets no trailer, so its damaged output does not look
    // complete.
    if (s->mode == 'w' && s->err == Z_OK) {
        try {
            s->finish_write();
        } catch (...) {
            release(s);
            throw;
        }
    }
    // Saved first because release deletes the state. An earlier stream error takes precedence over
    // a failure while closing.
    int err = s->err;
    int r = release(s);
    return err < 0 ? err : r;
}

int zstream_error(zstream_handle s, const char** msg) {
    static const char* const none = "";
    if (!s) {
        if (msg) *msg = "invalid gzip stream handle";
        return Z_STREAM_ERROR;
    }
    // The text belongs to the stream: it must be used before the next error, a rewind or the
    // close.
    if (msg) *msg = s->err < 0 ? s->msg.c_str() : none;
    return s->err;
}
