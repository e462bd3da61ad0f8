// Streams of bytes. Subclasses implement Read, Write and Seek; everything else
// (Position, Size, ReadBuffer, WriteBuffer, CopyFrom) is built on those three.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/exceptions.h"
#include "platform/core/object.h"

namespace vcl {

class TComponent;

class TStream : public TObject {
    VCL_CLASS(TStream, TObject)
public:
    // Reads up to count bytes; returns the number read (0 at the end).
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    // Writes up to count bytes; returns the number written.
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    // origin: soFromBeginning (0), soFromCurrent (1), soFromEnd (2). Returns
    // the new position, or -1 when the stream cannot seek there.
    virtual int64_t Seek(int64_t offset, int origin) = 0;

    int64_t Position();
    void SetPosition(int64_t pos);
    // Found by seeking to the end and back, so subclasses that only implement
    // Seek report the right size.
    int64_t Size();
    // Streams that cannot change their size ignore it.
    virtual void SetSize(int64_t newSize);

    // EReadError "Stream read error" / EWriteError "Stream write error" when
    // fewer bytes than asked move.
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
    // Copies count bytes from source's position; count 0 copies the whole
    // source from its beginning. Returns the number copied.
    int64_t CopyFrom(TStream* source, int64_t count);

    // Component streaming (binary "TPF0" form).
    TComponent* ReadComponent(TComponent* instance);
    void WriteComponent(TComponent* instance);
    void WriteDescendent(TComponent* instance, TComponent* ancestor);
    // Skips a resource header (byte 0xFF, type 10, name, flags, size);
    // EInvalidImage "Invalid stream format" when none is there.
    void ReadResHeader();
};

// A stream over memory that it does not own: Read and Seek only.
class TCustomMemoryStream : public TStream {
    VCL_CLASS(TCustomMemoryStream, TStream)
public:
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, int origin) override;
    // A fixed area cannot be written: returns 0.
    int64_t Write(const void* buffer, int64_t count) override;
    void SaveToStream(TStream* stream);
    void SaveToFile(const std::string& fileName);
    const void* Memory() const noexcept { return memory_; }
    void* Memory() noexcept { return memory_; }

protected:
    void SetPointer(void* memory, int64_t size) noexcept;
    int64_t size_ = 0;
    int64_t position_ = 0;

private:
    void* memory_ = nullptr;
};

// A growable stream in memory.
class TMemoryStream : public TCustomMemoryStream {
    VCL_CLASS(TMemoryStream, TCustomMemoryStream)
public:
    TMemoryStream() = default;
    ~TMemoryStream() override;
    int64_t Write(const void* buffer, int64_t count) override;
    void SetSize(int64_t newSize) override;
    void Clear();
    void LoadFromStream(TStream* stream);
    void LoadFromFile(const std::string& fileName);
    int64_t Capacity() const noexcept { return static_cast<int64_t>(data_.size()); }

private:
    void set_capacity(int64_t capacity);
    std::vector<char> data_;
};

// A stream whose contents are a string.
class TStringStream : public TStream {
    VCL_CLASS(TStringStream, TStream)
public:
    explicit TStringStream(std::string data = {}) : data_(std::move(data)) {}
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, int origin) override;
    void SetSize(int64_t newSize) override;
    const std::string& DataString() const noexcept { return data_; }

private:
    std::string data_;
    int64_t position_ = 0;
};

// A stream over an open file descriptor, which it does not close.
class THandleStream : public TStream {
    VCL_CLASS(THandleStream, TStream)
public:
    explicit THandleStream(int handle) : handle_(handle) {}
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, int origin) override;
    // EStreamError when the file cannot be resized.
    void SetSize(int64_t newSize) override;
    int Handle() const noexcept { return handle_; }

protected:
    int handle_;
};

// Open modes. The sharing flags are accepted and have no effect on Linux.
enum : uint16_t {
    fmCreate = 0xFFFF,
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmShareCompat = 0x0000,
    fmShareExclusive = 0x0010,
    fmShareDenyWrite = 0x0020,
    fmShareDenyRead = 0x0030,
    fmShareDenyNone = 0x0040,
};

// A file opened (fmOpenRead as OpenForReading of platform/os/read_file.h opens it, fmOpenWrite,
// fmOpenReadWrite, optionally with a sharing flag) or created/truncated (fmCreate). Errors:
// EFCreateError "Cannot create file %s", EFOpenError "Cannot open file %s".
class TFileStream : public THandleStream {
    VCL_CLASS(TFileStream, THandleStream)
public:
    TFileStream(const std::string& fileName, uint16_t mode);
    // Takes over a descriptor that is already open (handle >= 0), which
    // fileName names.
    TFileStream(int handle, const std::string& fileName) : THandleStream(handle), file_name_(fileName) {}
    ~TFileStream() override;
    const std::string& FileName() const noexcept { return file_name_; }

private:
    std::string file_name_;
};

}  // namespace vcl
