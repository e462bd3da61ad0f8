#include "platform/os/process_info.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>

namespace vcl {

namespace {

std::string process_folder(pid_t pid) {
    return pid == ::getpid() ? "/proc/self" : "/proc/" + std::to_string(pid);
}

pid_t parent_of(pid_t pid) {
    std::ifstream status(process_folder(pid) + "/status");
    pid_t parent = 0;
    for (std::string line; std::getline(status, line);)
        if (std::sscanf(line.c_str(), "PPid: %d", &parent) == 1) break;
    return parent;
}

} // namespace

std::optional<TProcessUsers> ProcessUsers(pid_t pid) {
    std::ifstream status(process_folder(pid) + "/status");
    for (std::string entry; std::getline(status, entry);) {
        unsigned long real = 0, effective = 0;
        if (std::sscanf(entry.c_str(), "Uid: %lu %lu", &real, &effective) == 2)
            return TProcessUsers{uid_t(effective), uid_t(real)};
    }
    return std::nullopt;
}

bool IsAncestor(pid_t pid) {
    pid_t at = ::getppid();
    for (int depth = 0; at > 0 && depth < 4096; ++depth) {
        if (at == pid) return true;
        at = parent_of(at);
    }
    return false;
}

std::vector<pid_t> FlockHolders(const struct stat& file) {
    char id[64];
    std::snprintf(id, sizeof id, "%02x:%02x:%llu", major(file.st_dev), minor(file.st_dev),
                  static_cast<unsigned long long>(file.st_ino));
    std::vector<pid_t> holders;
    std::ifstream locks("/proc/locks");
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line
    // has "->" after the number.
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, inode;
        long pid = 0;
        if (!(fields >> number >> kind >> mode >> access >> pid >> inode) || kind != "FLOCK" || inode != id ||
            pid <= 0)
            continue;
        holders.push_back(pid_t(pid));
    }
    return holders;
}

std::optional<std::vector<TFileDescriptor>> DescriptorsOf(pid_t pid, const struct stat& file) {
    const std::string process = process_folder(pid);
    DIR* fds = ::opendir((process + "/fd").c_str());
    if (!fds)
        return errno == EACCES || errno == EPERM ? std::nullopt
                                                 : std::optional<std::vector<TFileDescriptor>>(std::in_place);
    std::vector<TFileDescriptor> found;
    for (const dirent* e; (e = ::readdir(fds));) {
        const std::string fd = e->d_name;
        struct stat target {};
        if (fd.find_first_not_of("0123456789") != std::string::npos ||
            ::stat((process + "/fd/" + fd).c_str(), &target) != 0 || target.st_dev != file.st_dev ||
            target.st_ino != file.st_ino)
            continue;
        TFileDescriptor d;
        std::ifstream info(process + "/fdinfo/" + fd);
        for (std::string line; std::getline(info, line);) {
            unsigned flags = 0;
            if (std::sscanf(line.c_str(), "flags: %o", &flags) == 1)
                d.Writes = (flags & O_ACCMODE) != O_RDONLY;
            // "lock:\t1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF", or
            // "lock:\t1: OFDLCK ADVISORY  WRITE -1 08:01:5678 100 100"
            std::istringstream fields(line);
            std::string tag, number, kind;
            if (!(fields >> tag >> number >> kind) || tag != "lock:") continue;
            if (kind == "FLOCK") d.Flock = true;
            std::string mode, access, pid, inode;
            long long start = 0;
            if (kind == "OFDLCK" && fields >> mode >> access >> pid >> inode >> start)
                d.OfdLocks.push_back(start);
        }
        found.push_back(std::move(d));
    }
    ::closedir(fds);
    return found;
}

pid_t OfdLockHolder(const struct stat& file, off_t at) {
    for (const pid_t pid : Processes()) {
        const auto descriptors = DescriptorsOf(pid, file);
        if (descriptors &&
            std::any_of(descriptors->begin(), descriptors->end(), [&](const TFileDescriptor& d) {
                return std::find(d.OfdLocks.begin(), d.OfdLocks.end(), at) != d.OfdLocks.end();
            }))
            return pid;
    }
    return 0;
}

pid_t OrphanOfdLockHolder(const struct stat& file, off_t at) {
    char device[32];
    std::snprintf(device, sizeof device, "%02x:%02x:", major(file.st_dev), minor(file.st_dev));
    const std::string byte = std::to_string(static_cast<long long>(at));
    std::ifstream locks("/proc/locks");
    // "1: OFDLCK ADVISORY  WRITE -1 08:01:5678 100 100"
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, pid, inode, start, end;
        if (!(fields >> number >> kind >> mode >> access >> pid >> inode >> start >> end) ||
            kind != "OFDLCK" || access != "WRITE" || start != byte || end != byte ||
            inode.rfind(device, 0) != 0)
            continue;
        struct stat other = file;
        try {
            other.st_ino = ino_t(std::stoull(inode.substr(std::strlen(device))));
        } catch (const std::exception&) {
            continue;
        }
        if (other.st_ino == file.st_ino) continue;
        if (const pid_t holder = OfdLockHolder(other, at)) {
            const std::optional<TProcessUsers> users = ProcessUsers(holder);
            if (users && users->Effective == ::geteuid()) return holder;
        }
    }
    return 0;
}

std::vector<pid_t> Processes() {
    std::vector<pid_t> found;
    DIR* processes = ::opendir("/proc");
    if (!processes) return found;
    for (const dirent* e; (e = ::readdir(processes));) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid > 0 && !*end) found.push_back(pid_t(pid));
    }
    ::closedir(processes);
    return found;
}

int ReopenDescriptor(int fd, int flags, const struct stat& file) {
    const int own = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), flags | O_CLOEXEC);
    struct stat opened {};
    if (own >= 0 &&
        (::fstat(own, &opened) != 0 || opened.st_dev != file.st_dev || opened.st_ino != file.st_ino)) {
        ::close(own);
        return -1;
    }
    return own;
}

} // namespace vcl
