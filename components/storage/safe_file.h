// A file written in full or not at all, as vcl::TSafeFile writes it: the
// bytes go to a new file in the destination's folder, which Commit syncs
// and renames over the destination; a stream freed without Commit leaves
// the previous file as it was. Symbolic links are followed only when owned
// by the user or root; a device or FIFO at the destination, or a descriptor
// of the process's own (/dev/stdout), is written through; anything else
// that is not a regular file is refused.
#pragma once

#include <string>

#include "platform/core/exceptions.h"
#include "platform/os/oserror.h"
#include "platform/os/safe_file.h"
#include "platform/streams/stream.h"

namespace Quorvelutils {

class TSafeFileStream : public vcl::THandleStream {
    VCL_CLASS(TSafeFileStream, vcl::THandleStream)
public:
    // The class library's EFCreateError (the destination and why) when the
    // destination is refused or no file can be made beside it.
    explicit TSafeFileStream(const std::string& destination);
    ~TSafeFileStream() override;

    int64_t Write(const void* buffer, int64_t count) override;
    // A file written through (a FIFO, a device, a descriptor of the
    // process's own such as standard output appending to a log) is a stream
    // of the bytes written here: its position and size are their count, and
    // only that position can be sought or size set (EStreamError for
    // another), so nothing written before is read, truncated or overwritten.
    int64_t Seek(int64_t offset, int origin) override;
    void SetSize(int64_t newSize) override;

    // Syncs, closes and puts the file in place (vcl::TSafeFile::Commit):
    // EWriteError "Stream write error" when the data cannot be synced or
    // closed, EFCreateError when it cannot be put in place; the temporary
    // file is gone either way.
    void Commit();

    const std::string& Destination() const noexcept { return destination_; }
    // The system's error code of the first write that failed (EPIPE for a
    // pipe whose reader went away, ENOSPC ...), or 0.
    int WriteErrorCode() const noexcept { return write_error_; }
    const std::string& TemporaryName() const noexcept { return file_.TemporaryName(); }

private:
    std::string destination_;
    vcl::TSafeFile file_;
    int64_t written_ = 0;
    int write_error_ = 0;
};

// Runs write on a safe file stream over path and commits it when write
// returns; a throw from write removes the temporary file and goes on, its
// message followed by ": " and the system's text when a write of the file
// failed ("... : Broken pipe").
template <class F> void WriteFileSafely(const std::string& path, F&& write) {
    vcl::TOwned<TSafeFileStream> file(vcl::Create<TSafeFileStream>(path));
    try {
        write(static_cast<vcl::TStream*>(file.get()));
    } catch (vcl::Exception& e) {
        if (file->WriteErrorCode() != 0)
            e.SetMessage(e.Message() + ": " + vcl::SysErrorMessage(file->WriteErrorCode()));
        throw;
    }
    file->Commit();
}

} // namespace Quorvelutils
