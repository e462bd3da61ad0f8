/*
 * Chooses the folder for temporary files, opens nameless files in it and words the failures.
 * Opening first asks the file system for a file without a name and falls back to a named one that
 * is unlinked while open. Both paths report failure through temporary_error.
 */
#include "common/temporary_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vorn {

std::string temporary_folder() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

std::string temporary_failure_text(const std::string& failure, const std::string& folder, int err) {
    const char* set = std::getenv("TMPDIR");
    // A folder that differs from TMPDIR's value is not attributed to it.
    const bool named = set && *set && folder == set;
    std::string advice;
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        advice = "Set TMPDIR to a folder that exists.";
        break;
    case EACCES:
    case EPERM:
    case EROFS:
        advice = "Set TMPDIR to a folder that the user may write.";
        break;
    default:
        advice = "Free space there, or set TMPDIR to a folder that has room.";
    }
    return failure + " in the folder \"" + folder + "\"" + (named ? " (TMPDIR)" : "") + ": " +
           posix_error(err).what() + ". " + advice;
}

temporary_error::temporary_error(const std::string& failure, const std::string& folder, int err)
    : posix_error(err, temporary_failure_text(failure, folder, err)) {}

int make_unnamed_temporary(const std::string& folder, const char* prefix) {
    const char* failure = "A temporary file cannot be made";
    // With O_TMPFILE, O_EXCL keeps the file from being given a name later.
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // These three codes lead to the fallback; others, such as ENOSPC, are reported at once.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        throw temporary_error(failure, folder, errno);
    std::string name = folder + "/" + prefix + "XXXXXX";
    // mkostemp overwrites the six X's in place, so the name unlinked below is the real one.
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) throw temporary_error(failure, folder, errno);
    if (::unlink(name.c_str()) != 0) {
        // Saved first because close may change errno.
        const int err = errno;
        ::close(fd);
        throw temporary_error(failure, folder, err);
    }
    return fd;
}

} // namespace vorn
