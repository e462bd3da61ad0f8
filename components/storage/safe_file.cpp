#include "components/storage/safe_file.h"

#include <cerrno>

namespace Quorvelutils {

TSafeFileStream::TSafeFileStream(const std::string& destination)
    : THandleStream(-1), destination_(destination), file_(destination) {
    handle_ = file_.Handle();
}

TSafeFileStream::~TSafeFileStream() {
    handle_ = -1; // the file closes its own handle
}

int64_t TSafeFileStream::Write(const void* buffer, int64_t count) {
    const int64_t done = THandleStream::Write(buffer, count);
    written_ += done;
    return done;
}

int64_t TSafeFileStream::Seek(int64_t offset, int origin) {
    const int64_t at = THandleStream::Seek(offset, origin);
    if (at >= 0 || errno != ESPIPE) return at;
    const int64_t wanted = origin == vcl::soFromCurrent ? written_ + offset : offset;
    return origin != vcl::soFromEnd && wanted == written_ ? written_ : -1;
}

void TSafeFileStream::Commit() {
    handle_ = -1;
    file_.Commit();
}

} // namespace Quorvelutils
