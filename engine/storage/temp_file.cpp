/*
 * Compresses data into an unnamed temporary file and inflates such data from memory. The deflater
 * holds the file by reference, so the file must stay alive until finish(), which ends a series of
 * feed() calls; both pass zlib's output through one buffer to append(). The inflater needs no
 * file: its feed() drives zlib and hands the output to a sink. Failures leave as exceptions, and
 * the destructors release the descriptor and the zlib states.
 */
#include "engine/storage/temp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "common/system_error.h"
#include "common/temporary_files.h"
#include "engine/storage/cube_file_format.h"
#include "engine/storage/storage_error.h"

namespace PXOLAP {

namespace {

// zlib counts in 32 bits; larger buffers go through in pieces.
constexpr uint64_t zlib_piece = uint64_t(1) << 30;
constexpr size_t out_chunk = 256 * 1024;

} // namespace

// folder_ is declared before fd_, so it is already set when the descriptor is made from it.
PTempFile::PTempFile()
    : folder_(vorn::temporary_folder()), fd_(vorn::make_unnamed_temporary(folder_, prefix)) {}

PTempFile::~PTempFile() {
    close(fd_);
}

int64_t PTempFile::size() const {
    struct stat st {};
    if (fstat(fd_, &st) != 0) throw vorn::posix_error(errno);
    return int64_t(st.st_size);
}

void PTempFile::append(const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (n > 0) {
        const ssize_t done = ::write(fd_, p, n);
        if (done < 0) {
            if (errno == EINTR) continue;
            throw vorn::temporary_error("A temporary file cannot be written", folder_, errno);
        }
        // write() may take fewer bytes than asked; the loop goes on with the rest.
        p += done;
        n -= size_t(done);
    }
}

GzipMemberDeflater::GzipMemberDeflater(PTempFile& file) : file_(file), out_(new unsigned char[out_chunk]) {
    int rc = deflateInit2(&z_, cube_file::column_level, Z_DEFLATED, cube_file::gzip_window_bits,
                          cube_file::gzip_mem_level, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) throw storage_zlib_error(rc, z_.msg);
    rc = deflateTune(&z_, cube_file::column_good_length, cube_file::column_max_lazy, cube_file::column_nice_length,
                     cube_file::column_max_chain);
    if (rc != Z_OK) {
        // A constructor that throws gets no destructor call, so the zlib state is freed here.
        deflateEnd(&z_);
        throw storage_zlib_error(rc, z_.msg);
    }
}

GzipMemberDeflater::~GzipMemberDeflater() {
    deflateEnd(&z_);
}

void GzipMemberDeflater::deflate_into_file(int flush) {
    int rc;
    // A full buffer may leave output pending inside zlib, so this repeats until a call leaves
    // room. If the last output fitted exactly, the extra call may return Z_BUF_ERROR, which is
    // harmless without Z_FINISH.
    do {
        z_.next_out = out_.get();
        z_.avail_out = uInt(out_chunk);
        rc = deflate(&z_, flush);
        if (rc == Z_STREAM_ERROR) throw storage_zlib_error(rc, z_.msg);
        const size_t have = out_chunk - z_.avail_out;
        file_.append(out_.get(), have);
        written_ += have;
    } while (z_.avail_out == 0);
    if (flush == Z_FINISH && rc != Z_STREAM_END) throw storage_zlib_error(rc, z_.msg);
}

void GzipMemberDeflater::feed(const unsigned char* data, uint64_t n) {
    while (n > 0) {
        const uint64_t piece = std::min(n, zlib_piece);
        z_.next_in = const_cast<unsigned char*>(data);
        z_.avail_in = uInt(piece);
        deflate_into_file(Z_NO_FLUSH);
        data += piece;
        n -= piece;
    }
}

uint64_t GzipMemberDeflater::finish() {
    z_.next_in = nullptr;
    z_.avail_in = 0;
    deflate_into_file(Z_FINISH);
    return written_;
}

GzipMemberInflater::GzipMemberInflater(uint64_t wanted, sink_t sink)
    : wanted_(wanted), sink_(std::move(sink)), out_(new unsigned char[out_chunk]) {
    const int rc = inflateInit2(&z_, cube_file::gzip_window_bits);
    if (rc != Z_OK) throw storage_zlib_error(rc, z_.msg);
}

GzipMemberInflater::~GzipMemberInflater() {
    inflateEnd(&z_);
}

bool GzipMemberInflater::feed(const unsigned char* in, size_t n) {
    while (!finished_ && n > 0) {
        const uint64_t piece = std::min<uint64_t>(n, zlib_piece);
        z_.next_in = const_cast<unsigned char*>(in);
        z_.avail_in = uInt(piece);
        for (;;) {
            z_.next_out = out_.get();
            z_.avail_out = uInt(out_chunk);
            const int rc = inflate(&z_, Z_NO_FLUSH);
            const uint64_t have = out_chunk - z_.avail_out;
            // Never more than is still wanted, so the subtraction cannot wrap: with 300,000
            // wanted, full chunks of 262,144 give 262,144, then 37,856, then 0.
            const uint64_t take = std::min(have, wanted_ - produced_);
            if (take) sink_(out_.get(), size_t(take));
            produced_ += take;
            if (rc == Z_STREAM_END) {
                finished_ = true;
                break;
            }
            if (rc == Z_BUF_ERROR) break; // nothing more without further input
            if (rc != Z_OK) throw storage_zlib_error(rc == Z_NEED_DICT ? Z_DATA_ERROR : rc, z_.msg);
            // Input used up with room left in the buffer means zlib holds no more output; a full
            // buffer needs another round.
            if (z_.avail_in == 0 && z_.avail_out != 0) break;
        }
        in += piece;
        n -= size_t(piece);
    }
    // Still false after the last input means the member was cut short; no exception reports that.
    return finished_;
}

} // namespace PXOLAP
