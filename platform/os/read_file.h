// Opening what a run or a tool reads by a name it was given (the rule
// file, cube files, texts to import, descriptions, dataset files), where a
// name of one of the process's own descriptors reads that descriptor.
#pragma once

#include <istream>
#include <memory>
#include <string>

namespace vcl {

// Opens `path` for reading (O_RDONLY, O_CLOEXEC and `flags`) as open(2)
// does, save a name of one of the process's own descriptors (/dev/stdin,
// /dev/fd/N, /proc/self/fd/N) that holds no regular file or folder: that
// descriptor itself is read, through a copy of it, since the name cannot be
// opened anew for a socket (an inetd-style launcher's standard input, one
// end of a socketpair), and a pipe, FIFO or device reads as the shell opened
// it. A regular file or folder is opened anew by its name, from its start.
// Returns a descriptor that the caller owns, or -1 with errno set (EBADF for
// such a descriptor not open for reading).
int OpenForReading(const std::string& path, int flags = 0) noexcept;

// A file opened as OpenForReading opens it, read as a binary std::istream.
// One that cannot be opened leaves the stream bad, and Error says why.
class TReadFile : public std::istream {
public:
    explicit TReadFile(const std::string& path);
    ~TReadFile() override;

    bool is_open() const noexcept { return buffer_ != nullptr; }
    // The errno of the failed open, else 0.
    int Error() const noexcept { return error_; }

private:
    std::unique_ptr<std::streambuf> buffer_;
    int error_ = 0;
};

} // namespace vcl
