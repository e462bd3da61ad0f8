/*
 * Finds out from /proc which processes have a file open or locked, what users they run as and how
 * they are related. Files are matched by device and inode, either as numbers or as the
 * "major:minor:inode" text of a lock line. FLOCK owners come directly from the lock list, while
 * OFD locks have no owner there and need a walk over the processes and their descriptors. Nothing
 * stands still meanwhile: processes and descriptors may vanish between two steps, and the scans
 * pass over those.
 */
#include "platform/os/process_info.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <unordered_set>

namespace vcl {

namespace {

std::string process_folder(pid_t pid) {
    return pid == ::getpid() ? "/proc/self" : "/proc/" + std::to_string(pid);
}

// One lock as /proc/locks and a descriptor's fdinfo (after "lock:") show
// it: "1: OFDLCK ADVISORY  WRITE -1 08:01:5678 100 100", or "1: FLOCK
// ADVISORY  WRITE 1234 08:01:5678 0 EOF". A waiter's line has "->" after
// the number and is no lock.
struct TLockLine {
    // Views into the line that was parsed, valid only as long as its text is.
    std::string_view Kind, Access, Pid, File, Start, End;
};

// Splits at blanks and needs eight fields. "1: FLOCK ADVISORY  WRITE 1234 08:01:5678 0 EOF" gives
// Kind FLOCK, Access WRITE, Pid 1234, File 08:01:5678, Start 0 and End EOF; the number and
// ADVISORY are dropped. On false, lock is left unchanged.
bool read_lock_line(std::string_view line, TLockLine& lock) {
    std::string_view fields[8];
    size_t n = 0;
    for (size_t at = 0; n < 8;) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string_view::npos) break;
        const size_t end = std::min(line.find_first_of(" \t", at), line.size());
        fields[n++] = line.substr(at, end - at);
        at = end;
    }
    if (n < 8 || fields[1] == "->") return false;
    lock = {fields[1], fields[3], fields[4], fields[5], fields[6], fields[7]};
    return true;
}

// Each line of `text`, the line break left out.
template <class F>
void for_each_line(std::string_view text, F&& each) {
    while (!text.empty()) {
        const size_t end = std::min(text.find('\n'), text.size());
        each(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
}

// The whole of a file of /proc ("" when it cannot be read).
std::string read_all(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    // Read in pieces that grow: the kernel walks its list of locks again
    // from the start for every read of /proc/locks.
    size_t got = 0;
    for (;;) {
        if (got == text.size()) text.resize(std::max<size_t>(text.size() * 2, 16384));
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    ::close(fd);
    text.resize(got);
    return text;
}

// The "major:minor:" that /proc/locks names a file of the device with.
std::string device_prefix(dev_t device) {
    // Major 8 and minor 1 give "08:01:". The closing colon keeps a prefix test from matching a
    // longer minor number.
    char text[32];
    std::snprintf(text, sizeof text, "%02x:%02x:", major(device), minor(device));
    return text;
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

// Climbs from the caller's parent, so the caller itself is no ancestor. The walk ends when a
// parent is 0 or its status cannot be read, and the depth limit bounds it even if processes change
// while it runs.
bool IsAncestor(pid_t pid) {
    pid_t at = ::getppid();
    for (int depth = 0; at > 0 && depth < 4096; ++depth) {
        if (at == pid) return true;
        at = parent_of(at);
    }
    return false;
}

// Shared locks may have several holders, and a process that locked the file through two separate
// opens is listed twice.
std::vector<pid_t> FlockHolders(const struct stat& file) {
    const std::string id = device_prefix(file.st_dev) + std::to_string(file.st_ino);
    std::vector<pid_t> holders;
    for_each_line(read_all("/proc/locks"), [&](std::string_view line) {
        TLockLine lock;
        long pid = 0;
        if (read_lock_line(line, lock) && lock.Kind == "FLOCK" && lock.File == id &&
            std::from_chars(lock.Pid.data(), lock.Pid.data() + lock.Pid.size(), pid).ec == std::errc() &&
            pid > 0)
            holders.push_back(pid_t(pid));
    });
    return holders;
}

std::optional<std::vector<TFileDescriptor>> DescriptorsOf(pid_t pid, const struct stat& file) {
    const std::string process = process_folder(pid);
    DIR* fds = ::opendir((process + "/fd").c_str());
    // Denied access gives nullopt, "unknown"; any other failure, such as a process that has ended,
    // gives an empty list, "none".
    if (!fds)
        return errno == EACCES || errno == EPERM ? std::nullopt
                                                 : std::optional<std::vector<TFileDescriptor>>(std::in_place);
    std::vector<TFileDescriptor> found;
    for (const dirent* e; (e = ::readdir(fds));) {
        const std::string fd = e->d_name;
        struct stat target {};
        // The digit test skips "." and "..". stat follows the /proc link to the open file itself,
        // so a file that was renamed or removed still matches by inode.
        if (fd.find_first_not_of("0123456789") != std::string::npos ||
            ::stat((process + "/fd/" + fd).c_str(), &target) != 0 || target.st_dev != file.st_dev ||
            target.st_ino != file.st_ino)
            continue;
        TFileDescriptor d;
        for_each_line(read_all(process + "/fdinfo/" + fd), [&](std::string_view line) {
            unsigned flags = 0;
            // The flags are octal: 0100002 has access mode 2, O_RDWR, so Writes is set.
            if (std::sscanf(std::string(line).c_str(), "flags: %o", &flags) == 1)
                d.Writes = (flags & O_ACCMODE) != O_RDONLY;
            TLockLine lock;
            if (line.substr(0, 5) != "lock:" || !read_lock_line(line.substr(5), lock)) return;
            if (lock.Kind == "FLOCK") d.Flock = true;
            long long start = 0;
            if (lock.Kind == "OFDLCK" &&
                std::from_chars(lock.Start.data(), lock.Start.data() + lock.Start.size(), start).ec ==
                    std::errc())
                d.OfdLocks.push_back(start);
        });
        found.push_back(std::move(d));
    }
    ::closedir(fds);
    return found;
}

// Processes whose descriptors cannot be read are passed over, so 0 means that no holder was found,
// not that there is none.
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

// Works in two stages: the lock list narrows the search to candidate files, then the descriptors
// of the user's processes are searched for one of them. A process qualifies in either of two ways:
// one descriptor carries both the write lock at `at` and the read lock at `mark`, or the process
// has the folder open and also holds the write lock. Returns the first such process, or 0.
pid_t OrphanOfdLockHolder(const struct stat& file, off_t at, off_t mark, const struct stat& folder,
                          const std::string& folder_path) {
    // The files with such a lock, this one left out, as /proc/locks names
    // them (it names no holder for an OFD lock): those of its file system,
    // and those anywhere that bear the mark.
    const std::string own = device_prefix(file.st_dev) + std::to_string(file.st_ino);
    const std::string device = device_prefix(file.st_dev);
    const std::string byte = std::to_string(static_cast<long long>(at));
    const std::string marked_byte = std::to_string(static_cast<long long>(mark));
    // The lock must cover exactly one byte: for 100 the line ends in "100 100"; "0 EOF" or "100
    // 199" does not match.
    const auto over = [](const TLockLine& lock, std::string_view access, const std::string& where) {
        return lock.Kind == "OFDLCK" && lock.Access == access && lock.Start == where && lock.End == where;
    };
    std::unordered_set<std::string> locked, marked;
    for_each_line(read_all("/proc/locks"), [&](std::string_view line) {
        TLockLine lock;
        if (!read_lock_line(line, lock) || lock.File == own) return;
        if (over(lock, "WRITE", byte)) locked.insert(std::string(lock.File));
        if (over(lock, "READ", marked_byte)) marked.insert(std::string(lock.File));
    });
    // Without the mark, only files on the same device as `file` stay candidates.
    std::erase_if(locked,
                  [&](const std::string& id) { return !id.starts_with(device) && !marked.count(id); });
    if (locked.empty()) return 0;
    const std::string removed = folder_path + " (deleted)";
    // Their holders among the processes of the user's alone, each process's
    // descriptors read once.
    const uid_t user = ::geteuid();
    for (const pid_t pid : Processes()) {
        const std::optional<TProcessUsers> users = ProcessUsers(pid);
        // Both ids must match, so a set-user-id program run by this user, or as this user by
        // another, is left out.
        if (!users || users->Real != user || users->Effective != user) continue;
        const std::string process = process_folder(pid);
        const int fds_folder = ::open((process + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* fds = fds_folder < 0 ? nullptr : ::fdopendir(fds_folder);
        if (!fds) {
            // fdopendir takes over fds_folder only on success, and closedir then closes it; here
            // it must be closed by hand.
            if (fds_folder >= 0) ::close(fds_folder);
            continue;
        }
        bool holds_folder = false, holds_lock = false, holds_marked_lock = false;
        // Ends at the first sufficient proof; readdir stands last so that no further entry is read
        // after that.
        for (const dirent* e; !holds_marked_lock && !(holds_folder && holds_lock) && (e = ::readdir(fds));) {
            const std::string fd = e->d_name;
            struct stat target {};
            if (fd.find_first_not_of("0123456789") != std::string::npos ||
                ::fstatat(fds_folder, fd.c_str(), &target, 0) != 0)
                continue;
            if (S_ISDIR(target.st_mode)) {
                if (target.st_dev == folder.st_dev && target.st_ino == folder.st_ino) {
                    holds_folder = true;
                } else if (target.st_nlink == 0) {
                    // No links left means the directory was removed. One made anew at the same
                    // path has another inode, so the old one is recognised by its path with the "
                    // (deleted)" that Linux adds.
                    char link[PATH_MAX + 1];
                    const ssize_t n = ::readlinkat(fds_folder, fd.c_str(), link, PATH_MAX);
                    holds_folder = holds_folder || (n > 0 && std::string_view(link, size_t(n)) == removed);
                }
                continue;
            }
            const std::string id = device_prefix(target.st_dev) + std::to_string(target.st_ino);
            if (!locked.count(id) || !S_ISREG(target.st_mode) || target.st_uid != user) continue;
            // Both locks on one description: the one that a run took its
            // lock through.
            bool lock_here = false, mark_here = false;
            for_each_line(read_all(process + "/fdinfo/" + fd), [&](std::string_view line) {
                TLockLine lock;
                if (line.substr(0, 5) != "lock:" || !read_lock_line(line.substr(5), lock)) return;
                lock_here = lock_here || over(lock, "WRITE", byte);
                mark_here = mark_here || over(lock, "READ", marked_byte);
            });
            holds_lock = holds_lock || lock_here;
            holds_marked_lock = lock_here && mark_here;
        }
        ::closedir(fds);
        if (holds_marked_lock || (holds_folder && holds_lock)) return pid;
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
        // Takes only names that are wholly a number: "self" gives 0, and "12ab" stops at 'a'.
        if (pid > 0 && !*end) found.push_back(pid_t(pid));
    }
    ::closedir(processes);
    return found;
}

// Opening through /proc/self/fd makes a new open file description with its own offset, access mode
// and locks, which a dup would share. The device and inode check refuses a result that is not
// `file`. The caller owns the descriptor returned; -1 means failure.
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
