// A file written in full or not at all: the bytes go to a temporary file in
// the destination's directory (mkstemp), which Commit flushes to disk and
// renames over the destination. A stream freed without Commit removes its
// temporary file; a previous file at the destination is never touched
// before the rename.
#pragma once

#include <string>

#include "platform/streams/stream.h"

namespace Quorvelutils {

class TSafeFileStream : public vcl::THandleStream {
    VCL_CLASS(TSafeFileStream, vcl::THandleStream)
public:
    // The class library's EFCreateError "Cannot create file %s" (the
    // destination) when no temporary file can be made beside it.
    explicit TSafeFileStream(const std::string& destination);
    ~TSafeFileStream() override;

    // Syncs, closes and renames the file over the destination, which gets
    // the mode of the file it replaces (else 0666 less the umask).
    // EWriteError "Stream write error" when the data cannot be synced or
    // closed, EFCreateError when the rename fails; the temporary file is
    // gone either way.
    void Commit();

    const std::string& Destination() const noexcept { return destination_; }
    const std::string& TemporaryName() const noexcept { return temporary_; }

private:
    void discard() noexcept;

    std::string destination_;
    std::string temporary_;
};

// Runs write on a safe file stream over path and commits it when write
// returns; a throw from write removes the temporary file and goes on.
template <class F> void WriteFileSafely(const std::string& path, F&& write) {
    vcl::TOwned<TSafeFileStream> file(vcl::Create<TSafeFileStream>(path));
    write(static_cast<vcl::TStream*>(file.get()));
    file->Commit();
}

} // namespace Quorvelutils
