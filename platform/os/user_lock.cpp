#include "platform/os/user_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/os/oserror.h"
#include "platform/os/safe_file.h"

namespace vcl {

namespace {

bool private_folder(const struct stat& st) {
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The folder, made when missing; -1 with why not otherwise.
int open_folder(const std::string& path, std::string& why) {
    const std::string folder = "The folder \"" + path + "\" ";
    const auto open = [&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); };
    int fd = open();
    bool made = false;
    if (fd < 0 && errno == ENOENT) {
        made = ::mkdir(path.c_str(), 0700) == 0;
        if (!made && errno != EEXIST) {
            why = folder + "cannot be made: " + SysErrorMessage(errno);
            return -1;
        }
        fd = open();
    }
    if (fd < 0) {
        why = folder + (errno == ELOOP || errno == ENOTDIR ? std::string("is no folder")
                                                           : "cannot be opened: " + SysErrorMessage(errno));
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        why = folder + "is no folder";
    } else if (st.st_uid != ::geteuid()) {
        why = folder + "belongs to another user";
    } else if (!private_folder(st)) {
        why = folder + "may be written by others";
    } else {
        // A umask that takes the user's own bits would leave it unusable.
        if (made) ::fchmod(fd, 0700);
        return fd;
    }
    ::close(fd);
    return -1;
}

// The process that a lock file names, 0 when it names none yet.
pid_t holder_of(int fd) {
    char text[24] = {};
    if (::pread(fd, text, sizeof text - 1, 0) <= 0) return 0;
    return pid_t(std::strtol(text, nullptr, 10));
}

// Removes the files of the folder that nobody holds: those of processes
// that ended without releasing their locks.
void remove_leftovers(int folder) {
    const int scan = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = scan < 0 ? nullptr : ::fdopendir(scan);
    if (!entries) {
        if (scan >= 0) ::close(scan);
        return;
    }
    while (const dirent* e = ::readdir(entries)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const int fd =
            ::openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && StillNamed(folder, name, fd))
            ::unlinkat(folder, name.c_str(), 0);
        ::close(fd);
    }
    ::closedir(entries);
}

} // namespace

std::vector<std::string> UserLockFolders() {
    const uid_t uid = ::geteuid();
    const std::string runtime = uid == 0 ? "/run" : "/run/user/" + std::to_string(uid);
    std::vector<std::string> folders;
    struct stat st {};
    if (::stat(runtime.c_str(), &st) == 0 && private_folder(st)) folders.push_back(runtime + "/tessaform");
    folders.push_back("/tmp/tessaform-" + std::to_string(uid));
    return folders;
}

TUserLock::TUserLock(const std::string& name, const std::vector<std::string>& folders) : name_(name) {
    // A folder that can be used decides: a second one would keep apart
    // nothing from those who lock in the first.
    for (const std::string& folder : folders) {
        folder_ = open_folder(folder, reason_);
        if (folder_ < 0) continue;
        take(folder_, name);
        if (state_ == Unavailable)
            reason_ = "The lock \"" + folder + "/" + name + "\" cannot be taken: " + reason_;
        return;
    }
}

void TUserLock::take(int folder, const std::string& name) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd =
            ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd < 0) {
            reason_ = SysErrorMessage(errno);
            return;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
            ::close(fd);
            reason_ = "It is no file of the user's";
            return;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (error == EWOULDBLOCK) holder_ = holder_of(fd);
            ::close(fd);
            if (error == EINTR) continue;
            if (error != EWOULDBLOCK) {
                reason_ = SysErrorMessage(error);
                return;
            }
            state_ = Taken;
            return;
        }
        // Released and removed since it was opened: no lock of anybody's.
        if (!StillNamed(folder, name, fd)) {
            ::close(fd);
            continue;
        }
        char text[24];
        const int n = std::snprintf(text, sizeof text, "%d\n", int(::getpid()));
        if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, text, size_t(n), 0) != n) ::ftruncate(fd, 0);
        fd_ = fd;
        state_ = Held;
        return;
    }
    // Taken and released by others all the while.
    state_ = Taken;
}

TUserLock::~TUserLock() {
    if (fd_ >= 0) {
        if (StillNamed(folder_, name_, fd_)) ::unlinkat(folder_, name_.c_str(), 0);
        ::close(fd_);
        remove_leftovers(folder_);
    }
    if (folder_ >= 0) ::close(folder_);
}

} // namespace vcl
