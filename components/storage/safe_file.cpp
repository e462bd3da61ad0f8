/*
 * Carries stream calls to the handle that file_ owns and the stream only borrows, so Commit and
 * the destructor reset handle_ first. Write counts the bytes and keeps the first error code; that
 * count drives Seek and SetSize when writing through.
 */
#include "components/storage/safe_file.h"

#include <cerrno>

#include "platform/core/exceptions.h"

namespace Quorvelutils {

TSafeFileStream::TSafeFileStream(const std::string& destination)
    : THandleStream(-1), destination_(destination), file_(destination) {
    handle_ = file_.Handle();
}

TSafeFileStream::~TSafeFileStream() {
    handle_ = -1; // the file closes its own handle
}

int64_t TSafeFileStream::Write(const void* buffer, int64_t count) {
    errno = 0;
    const int64_t done = THandleStream::Write(buffer, count);
    if (done < count && write_error_ == 0) write_error_ = errno != 0 ? errno : EIO;
    written_ += done;
    return done;
}

int64_t TSafeFileStream::Seek(int64_t offset, int origin) {
    if (!file_.WritesThrough()) return THandleStream::Seek(offset, origin);
    // With 100 bytes written, offset 0 from the current position or the end gives 100; from the
    // beginning it gives -1.
    const int64_t wanted = origin == vcl::soFromBeginning ? offset : written_ + offset;
    return wanted == written_ ? written_ : -1;
}

void TSafeFileStream::SetSize(int64_t newSize) {
    if (!file_.WritesThrough()) return THandleStream::SetSize(newSize);
    if (newSize != written_) throw vcl::EStreamError("A file written through cannot be resized");
}

void TSafeFileStream::Commit() {
    handle_ = -1;
    file_.Commit();
}

} // namespace Quorvelutils
