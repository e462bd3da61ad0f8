#include "components/storage/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include "common/format.h"
#include "platform/core/exceptions.h"
#include "platform/core/messages.h"

namespace Quorvelutils {

namespace {

std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The process umask without changing it (umask() would, for a moment, for
// every thread).
mode_t current_umask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    return 022;
}

[[noreturn]] void create_error(const std::string& path) {
    throw vcl::EFCreateError(vorn::format_to_string(vcl::msg::SFCreateError, path.c_str()));
}

int make_temporary(const std::string& destination, std::string& name) {
    std::string base = destination;
    const size_t slash = base.rfind('/');
    base = slash == std::string::npos ? base : base.substr(slash + 1);
    std::string pattern = directory_of(destination) + "/." + base + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0) create_error(destination);
    name.assign(buffer.data());
    return fd;
}

} // namespace

TSafeFileStream::TSafeFileStream(const std::string& destination)
    : THandleStream(-1), destination_(destination) {
    if (destination.empty() || destination.back() == '/') create_error(destination);
    handle_ = make_temporary(destination, temporary_);
}

TSafeFileStream::~TSafeFileStream() {
    discard();
}

void TSafeFileStream::discard() noexcept {
    if (handle_ >= 0) ::close(handle_);
    handle_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

void TSafeFileStream::Commit() {
    if (handle_ < 0) create_error(destination_);
    struct stat previous {};
    const mode_t mode = ::stat(destination_.c_str(), &previous) == 0 && S_ISREG(previous.st_mode)
                            ? previous.st_mode & 07777
                            : 0666 & ~current_umask();
    const int fd = handle_;
    handle_ = -1;
    const bool written = ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !written) {
        discard();
        throw vcl::EWriteError(vcl::msg::SWriteError);
    }
    if (::rename(temporary_.c_str(), destination_.c_str()) != 0) {
        discard();
        create_error(destination_);
    }
    temporary_.clear();
    // The rename itself is durable only once the directory is synced.
    const int dir = ::open(directory_of(destination_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

} // namespace Quorvelutils
