#include "platform/os/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ext/stdio_filebuf.h>

#include "platform/os/safe_file.h"

namespace vcl {

int OpenForReading(const std::string& path, int flags) noexcept {
    int own = -1;
    mode_t held = 0;
    try {
        const TWalkedPath walked(path);
        own = walked.OwnDescriptor();
        held = walked.Stat().st_mode;
    } catch (...) {
        // A path the walk refuses is opened as named: open says why it
        // fails, if it does.
    }
    if (own < 0 || S_ISREG(held) || S_ISDIR(held)) return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
    const int status = ::fcntl(own, F_GETFL);
    if (status < 0) return -1;
    if ((status & O_PATH) || (status & O_ACCMODE) == O_WRONLY) {
        errno = EBADF;
        return -1;
    }
    return ::fcntl(own, F_DUPFD_CLOEXEC, 0);
}

TReadFile::TReadFile(const std::string& path) : std::istream(nullptr) {
    const int fd = OpenForReading(path);
    if (fd < 0) {
        error_ = errno;
        return;
    }
    // The buffer closes the descriptor.
    buffer_ = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, std::ios::in | std::ios::binary);
    rdbuf(buffer_.get());
}

TReadFile::~TReadFile() = default;

} // namespace vcl
