// What the tests and the benchmark of the user's lock share: the byte of
// the lock file that a lock takes, as anybody reads it in /proc/locks.
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/os/user_lock.h"

namespace vcl_test {

// The byte of the lock file in `folder` that the lock `name` takes: held
// once, and read back from /proc/locks as anybody can; -1 when not found.
inline off_t LockByteOf(const std::string& folder, const std::string& name) {
    const vcl::TUserLock held(name, {folder, ""});
    struct stat file {};
    if (held.State() != vcl::TUserLock::Owned || stat((folder + "/runs.lock").c_str(), &file) != 0) return -1;
    char id[64];
    std::snprintf(id, sizeof id, "%02x:%02x:%llu", major(file.st_dev), minor(file.st_dev),
                  static_cast<unsigned long long>(file.st_ino));
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, pid, inode;
        long long start = -1;
        if (fields >> number >> kind >> mode >> access >> pid >> inode >> start && kind == "OFDLCK" &&
            access == "WRITE" && inode == id)
            return off_t(start);
    }
    return -1;
}

} // namespace vcl_test
