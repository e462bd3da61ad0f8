// gzip-framed streams (RFC 1952) over callback objects.
//
// The byte source or sink of a gzip stream is any object whose first member
// points to a table of six stream operations. Compression is zlib's raw
// deflate (15-bit window, memory level 8); the framing, buffering and the
// CRC-32 check of each member are done here. Writing produces one member with
// a 10-byte header (no name, no time stamp, system code 11); reading accepts
// any member header, reads concatenated members as one stream, and passes
// data that does not start with the gzip magic through unchanged.
//
// A stream and its callback object are used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

// The stream operations. Any entry may be null: the operation is then
// unavailable, and a call through it answers -1.
struct zstream_ops {
    int (*open)(struct zstream_object* obj);  // 0 = success
    int (*close)(struct zstream_object* obj); // 0 = success
    // Bytes read; 0 at the end or on error.
    int64_t (*read)(struct zstream_object* obj, void* buffer, size_t n);
    // Bytes written.
    int64_t (*write)(struct zstream_object* obj, const void* buffer, size_t n);
    // New position, negative on failure. Origins: 0 start, 1 current, 2 end.
    int64_t (*seek)(struct zstream_object* obj, int64_t offset, int origin);
    // Non-zero when the object has a pending error. With clear non-zero the
    // object's error and end states are reset after the answer is computed.
    int (*error)(struct zstream_object* obj, int clear);
};

// A callback object: anything that starts with this member.
struct zstream_object {
    const zstream_ops* ops;
};

struct zstream_state;
using zstream_handle = zstream_state*;

// Error codes kept in a stream (zlib's).
enum : int {
    zstream_ok = 0,
    zstream_end = 1,
    zstream_io_error = -1,
    zstream_stream_error = -2,
    zstream_data_error = -3,
};

// Opens a gzip stream over obj. Mode characters: 'r' read; 'w' or 'a' write
// (the last of these counts); a digit the compression level; 'f' filtered,
// 'h' Huffman-only, 'R' run-length strategy; others are ignored.
// Returns null when the stream cannot be opened; obj has then not been
// taken, and its close entry has not been called. An exception from obj's
// open entry propagates. On success the stream owns its attachment to obj:
// zstream_close calls obj's close entry.
zstream_handle zstream_open(zstream_object* obj, const char* mode);

// Read streams: bytes delivered (0 at the end of the data), -1 on an error,
// -2 when the handle is not a read stream. After a data error (a corrupted
// block or a CRC-32 mismatch, code -3) or a source error (code -1) the bytes
// decoded before it are still returned, and later reads answer -1.
int64_t zstream_read(zstream_handle h, void* buffer, size_t n);

// Write streams: bytes consumed, -1 when the stream is in error, -2 when the
// handle is not a write stream. A short write of the sink sets error -1.
int64_t zstream_write(zstream_handle h, const void* buffer, size_t n);

// Position in the uncompressed data, or -1. Writing can only go forward
// (by compressing zero bytes); reading backwards rewinds and re-reads.
// Origin 2 is not supported.
int64_t zstream_seek(zstream_handle h, int64_t offset, int origin);

// Read streams: back to the first member's data; the source's seek answer,
// or -1.
int64_t zstream_rewind(zstream_handle h);

// Finishes a write stream (remaining data, CRC-32 and length), frees the
// stream and calls the object's close entry. Returns 0, the stream's
// negative error code, -1 when finishing or the close entry failed, -2 for
// a null handle. The stream is freed even when an entry throws.
int zstream_close(zstream_handle h);

// The stream's error code, and when msg is not null a text for it.
int zstream_error(zstream_handle h, const char** msg);
