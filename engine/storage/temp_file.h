// Working files of cube file storage: unnamed files (O_TMPFILE) in $TMPDIR
// (else /tmp), or where the file system has none, "~olap" files made by
// mkstemp and unlinked at once (vorn::make_unnamed_temporary), so that none
// is left behind whatever becomes of the operation or the process; closing
// the descriptor frees the space. Also the gzip members of the braid and
// fact columns, deflated into such a file and inflated from memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <zlib.h>

namespace PXOLAP {

class PTempFile {
public:
    // In vorn::temporary_folder(). Throws vorn::temporary_error, naming the
    // folder, when no file can be made.
    PTempFile();
    ~PTempFile();
    PTempFile(const PTempFile&) = delete;
    PTempFile& operator=(const PTempFile&) = delete;

    int fd() const noexcept { return fd_; }
    // Current size in bytes. Throws vorn::posix_error.
    int64_t size() const;
    // Appends n bytes at the current offset. Throws vorn::temporary_error,
    // naming the folder.
    void append(const void* data, size_t n);

    static constexpr const char* prefix = "~olap";

private:
    std::string folder_;
    int fd_;
};

// Deflates data fed in pieces into one gzip member (zlib level 9 with the
// columns' tuning, 15-bit window, memory level 8) appended to a file. The
// member's bytes depend on the data alone, not on how it is cut into
// pieces. Throws storage_zlib_error for a zlib failure, vorn::temporary_error
// for a write error.
class GzipMemberDeflater {
public:
    explicit GzipMemberDeflater(PTempFile& file);
    ~GzipMemberDeflater();
    GzipMemberDeflater(const GzipMemberDeflater&) = delete;
    GzipMemberDeflater& operator=(const GzipMemberDeflater&) = delete;

    void feed(const unsigned char* data, uint64_t n);
    // Ends the member; returns its size. Nothing may be fed after.
    uint64_t finish();

private:
    void deflate_into_file(int flush);

    PTempFile& file_;
    z_stream z_{};
    uint64_t written_ = 0;
    std::unique_ptr<unsigned char[]> out_;
};

// Inflates one gzip member, fed in pieces, handing the first `wanted`
// bytes of its data to a sink as they come. Data beyond them is inflated and
// dropped, so that the member's CRC-32 and length are always checked; input
// after the member's end is ignored.
class GzipMemberInflater {
public:
    using sink_t = std::function<void(const unsigned char* data, size_t n)>;

    // Throws storage_zlib_error.
    GzipMemberInflater(uint64_t wanted, sink_t sink);
    ~GzipMemberInflater();
    GzipMemberInflater(const GzipMemberInflater&) = delete;
    GzipMemberInflater& operator=(const GzipMemberInflater&) = delete;

    // Takes the next piece of the member; true once the member has ended.
    // Throws storage_zlib_error with zlib's code and message for corrupt
    // data (a bad header, block or check value), and what the sink throws.
    bool feed(const unsigned char* in, size_t n);

    // Bytes handed to the sink so far (at most `wanted`).
    uint64_t produced() const noexcept { return produced_; }
    // The member's trailer has been read and checked.
    bool finished() const noexcept { return finished_; }

private:
    z_stream z_{};
    uint64_t wanted_;
    sink_t sink_;
    uint64_t produced_ = 0;
    bool finished_ = false;
    std::unique_ptr<unsigned char[]> out_;
};

} // namespace PXOLAP
