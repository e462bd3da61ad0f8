/*
 * Implements byte streams over memory, strings and file descriptors. The base class builds exact
 * reads and writes, size queries and copying on the virtual Read, Write and Seek, turning short
 * counts into exceptions. Memory streams share a pointer, size and position held by their base,
 * and the growable one must refresh that pointer whenever its buffer may have moved. File streams
 * open a descriptor, use the handle stream's loops on it and close it at the end.
 */
#include "platform/streams/stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/format.h"
#include "platform/core/messages.h"
#include "platform/os/read_file.h"

namespace vcl {

int64_t TStream::Position() {
    return Seek(0, soFromCurrent);
}

void TStream::SetPosition(int64_t pos) {
    Seek(pos, soFromBeginning);
}

// The position is saved first and restored last, so asking for the size in the middle of reading
// does not disturb the caller.
int64_t TStream::Size() {
    const int64_t pos = Seek(0, soFromCurrent);
    const int64_t size = Seek(0, soFromEnd);
    Seek(pos, soFromBeginning);
    return size;
}

void TStream::SetSize(int64_t) {}

void TStream::ReadBuffer(void* buffer, int64_t count) {
    // A zero count never reaches Read, so the buffer may then be null. When too few bytes arrive,
    // those already read have still moved the position.
    if (count != 0 && Read(buffer, count) != count) throw EReadError(msg::SReadError);
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    if (count != 0 && Write(buffer, count) != count) throw EWriteError(msg::SWriteError);
}

int64_t TStream::CopyFrom(TStream* source, int64_t count) {
    if (count == 0) {
        source->SetPosition(0);
        count = source->Size();
    }
    constexpr int64_t chunk = 0xF000;
    // The buffer never exceeds one chunk of 61440 bytes plus one. Copying 150000 bytes takes
    // passes of 61440, 61440 and 27120. If a later pass throws, the earlier chunks are already in
    // the destination.
    std::vector<char> buf(static_cast<size_t>(std::min(count, chunk)) + 1);
    const int64_t total = count;
    while (count > 0) {
        const int64_t n = std::min(count, chunk);
        source->ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        count -= n;
    }
    return total;
}

void TStream::ReadResHeader() {
    // 0xFF, type 10 (RCDATA) as a word, the zero-terminated name, a flags
    // word and the data size.
    uint8_t b = 0;
    uint16_t type = 0;
    if (Read(&b, 1) != 1 || b != 0xFF || Read(&type, 2) != 2 || type != 10) throw EInvalidImage(msg::SInvalidImage);
    do {
        if (Read(&b, 1) != 1) throw EInvalidImage(msg::SInvalidImage);
    } while (b != 0);
    // Two bytes of flags and four of size are read and dropped, leaving the position on the first
    // data byte. With the name ABC the header takes 1 + 2 + 4 + 6 = 13 bytes.
    uint8_t rest[6];
    if (Read(rest, 6) != 6) throw EInvalidImage(msg::SInvalidImage);
}

// ---- memory ----

void TCustomMemoryStream::SetPointer(void* memory, int64_t size) noexcept {
    memory_ = memory;
    size_ = size;
}

int64_t TCustomMemoryStream::Read(void* buffer, int64_t count) {
    // Seek allows positions past the end, so this test also keeps the subtraction below from going
    // negative. With size 10 and position 8, a request for 5 bytes yields 2.
    if (count <= 0 || position_ >= size_) return 0;
    const int64_t n = std::min(count, size_ - position_);
    std::memcpy(buffer, static_cast<char*>(memory_) + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

int64_t TCustomMemoryStream::Seek(int64_t offset, int origin) {
    int64_t base;
    switch (origin) {
    case soFromBeginning: base = 0; break;
    case soFromCurrent: base = position_; break;
    case soFromEnd: base = size_; break;
    default: return -1;
    }
    // A refused seek leaves the position unchanged. There is no upper limit: reading past the end
    // gives 0 bytes.
    if (base + offset < 0) return -1;
    position_ = base + offset;
    return position_;
}

// Because 0 is a short count, WriteBuffer on such a stream throws EWriteError for a nonzero count.
int64_t TCustomMemoryStream::Write(const void*, int64_t) {
    return 0;
}

void TCustomMemoryStream::SaveToStream(TStream* stream) {
    // Writes the whole contents from the first byte, whatever the current position, and does not
    // move it.
    if (size_) stream->WriteBuffer(memory_, size_);
}

void TCustomMemoryStream::SaveToFile(const std::string& fileName) {
    TFileStream f(fileName, fmCreate);
    SaveToStream(&f);
}

TMemoryStream::~TMemoryStream() = default;

// The vector's length is the capacity, while size_ counts the bytes in use, so the vector may be
// longer than the stream. Allocation failures surface as EStreamError.
void TMemoryStream::set_capacity(int64_t capacity) {
    try {
        data_.resize(static_cast<size_t>(capacity));
    } catch (const std::bad_alloc&) {
        throw EStreamError(msg::SMemoryStreamError);
    } catch (const std::length_error&) {
        throw EStreamError(msg::SMemoryStreamError);
    }
    // Resizing can move the buffer, so the base class needs the new address.
    SetPointer(data_.empty() ? nullptr : data_.data(), size_);
}

void TMemoryStream::SetSize(int64_t newSize) {
    if (newSize < 0) newSize = 0;
    const int64_t old = size_;
    if (newSize > Capacity()) set_capacity(newSize);
    // Shrinking keeps the buffer, so old bytes may remain beyond the size. Going from 8 to 3 and
    // then to 6 must clear bytes 3 to 5.
    if (newSize > old) std::memset(data_.data() + old, 0, static_cast<size_t>(newSize - old));
    size_ = newSize;
    SetPointer(data_.empty() ? nullptr : data_.data(), size_);
    if (position_ > newSize) position_ = newSize;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    const int64_t end = position_ + count;
    if (end > size_) {
        // Grows by half plus 256 so that small writes seldom reallocate. From empty, a 10-byte
        // write gives capacity 256; a write ending at 300 then gives 640.
        if (end > Capacity()) set_capacity(std::max(end, Capacity() + Capacity() / 2 + 256));
        // Fills the gap left by seeking past the end: with size 4 and position 10, bytes 4 to 9
        // become zero. This must precede the update of size_.
        if (position_ > size_) std::memset(data_.data() + size_, 0, static_cast<size_t>(position_ - size_));
        size_ = end;
        SetPointer(data_.data(), size_);
    }
    std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
    position_ = end;
    return count;
}

void TMemoryStream::Clear() {
    data_.clear();
    data_.shrink_to_fit();
    size_ = 0;
    position_ = 0;
    SetPointer(nullptr, 0);
}

void TMemoryStream::LoadFromStream(TStream* stream) {
    stream->SetPosition(0);
    const int64_t n = stream->Size();
    // Makes room before Memory() is used as the read target. Earlier contents are replaced, and
    // reading then starts at 0.
    SetSize(n);
    if (n) stream->ReadBuffer(Memory(), n);
    position_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(&f);
}

// ---- string ----

int64_t TStringStream::Read(void* buffer, int64_t count) {
    const int64_t size = static_cast<int64_t>(data_.size());
    if (count <= 0 || position_ >= size) return 0;
    const int64_t n = std::min(count, size - position_);
    std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

int64_t TStringStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    const size_t end = static_cast<size_t>(position_ + count);
    // Growing fills with zero characters, including a gap left by a seek past the end. A write
    // inside the string keeps the tail: EY at position 1 of hello gives hEYlo.
    if (end > data_.size()) data_.resize(end);
    std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
    position_ += count;
    return count;
}

int64_t TStringStream::Seek(int64_t offset, int origin) {
    int64_t base;
    switch (origin) {
    case soFromBeginning: base = 0; break;
    case soFromCurrent: base = position_; break;
    case soFromEnd: base = static_cast<int64_t>(data_.size()); break;
    default: return -1;
    }
    if (base + offset < 0) return -1;
    position_ = base + offset;
    return position_;
}

void TStringStream::SetSize(int64_t newSize) {
    data_.resize(static_cast<size_t>(std::max<int64_t>(newSize, 0)));
    position_ = std::min(position_, static_cast<int64_t>(data_.size()));
}

// ---- handles and files ----

int64_t THandleStream::Read(void* buffer, int64_t count) {
    int64_t done = 0;
    // One read call may deliver less than asked, as pipes do, so the loop continues until count is
    // reached, the data ends or an error occurs. A call interrupted by a signal is repeated.
    while (done < count) {
        const ssize_t n = ::read(handle_, static_cast<char*>(buffer) + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

int64_t THandleStream::Write(const void* buffer, int64_t count) {
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(handle_, static_cast<const char*>(buffer) + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

int64_t THandleStream::Seek(int64_t offset, int origin) {
    int whence;
    switch (origin) {
    case soFromBeginning: whence = SEEK_SET; break;
    case soFromCurrent: whence = SEEK_CUR; break;
    case soFromEnd: whence = SEEK_END; break;
    default: return -1;
    }
    const off_t r = ::lseek(handle_, static_cast<off_t>(offset), whence);
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

void THandleStream::SetSize(int64_t newSize) {
    const int64_t pos = Position();
    if (::ftruncate(handle_, static_cast<off_t>(newSize)) != 0) throw EStreamError(std::strerror(errno));
    // ftruncate leaves the file offset alone, so after shrinking it must be pulled back to the new
    // end.
    if (pos > newSize) Seek(newSize, soFromBeginning);
}

namespace {
int open_file(const std::string& name, uint16_t mode) {
    // Must be tested first: the low two bits of fmCreate are 3, which the switch below would treat
    // as reading.
    if (mode == fmCreate) return ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    int flags;
    // Masking drops the sharing flags: fmOpenReadWrite with fmShareDenyWrite is 0x22, and 0x22 & 3
    // is 2.
    switch (mode & 3) {
    case fmOpenWrite: flags = O_WRONLY; break;
    case fmOpenReadWrite: flags = O_RDWR; break;
    default: flags = O_RDONLY; break;
    }
    if (flags == O_RDONLY) return OpenForReading(name);
    return ::open(name.c_str(), flags | O_CLOEXEC);
}
}  // namespace

TFileStream::TFileStream(const std::string& fileName, uint16_t mode)
    : THandleStream(open_file(fileName, mode)), file_name_(fileName) {
    // The base class stores even a failed descriptor, so the check comes here. Throwing from the
    // constructor means the destructor does not run.
    if (handle_ < 0) {
        if (mode == fmCreate) throw EFCreateError(vorn::format_to_string(msg::SFCreateError, fileName.c_str()));
        throw EFOpenError(vorn::format_to_string(msg::SFOpenError, fileName.c_str()));
    }
}

TFileStream::~TFileStream() {
    // The handle stream leaves its descriptor open, so closing happens here, also for a descriptor
    // taken over by the other constructor.
    if (handle_ >= 0) ::close(handle_);
}

}  // namespace vcl
