#include "platform/os/user_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/os/oserror.h"
#include "platform/os/process_info.h"
#include "platform/os/safe_file.h"

namespace vcl {

namespace {

constexpr char kLockFolder[] = ".tessaform-locks";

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
        const int error = errno;
        struct stat st {};
        // One that another user made and keeps to themselves opens to
        // nobody else: it is theirs all the same.
        if (error == EACCES && ::lstat(path.c_str(), &st) == 0 && st.st_uid != ::geteuid())
            why = folder + "belongs to another user";
        else
            why =
                folder + (error == ELOOP || error == ENOTDIR ? std::string("is no folder")
                                                             : "cannot be opened: " + SysErrorMessage(error));
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        why = folder + "is no folder";
    } else if (st.st_uid != ::geteuid()) {
        why = folder + "belongs to another user";
    } else if (const TOtherWriters who = OtherWriters(st.st_mode); who != TOtherWriters::Nobody) {
        why = folder + OtherWritersText(who, path);
    } else {
        // A umask that takes the user's own bits would leave it unusable.
        if (made) ::fchmod(fd, 0700);
        return fd;
    }
    ::close(fd);
    return -1;
}

// The file of every lock in a lock folder.
constexpr char kLockFile[] = "runs.lock";

// What a run writes into a lock file that it finds empty: the file's own
// path. Runs of this version never read it back (what keeps them apart is
// where a lock stands, never what its file says); runs of earlier versions
// take a lock found on another file for the lock file only where that file
// holds it.
std::string lock_file_text(const std::string& folder) {
    return folder + "/" + kLockFile + "\n";
}

// The byte of the lock file that the lock `name` takes: one of 2^62, so
// that two names of one user's meet only by a chance nobody will see.
off_t byte_of(const std::string& name) {
    uint64_t hash = 14695981039346656037ull; // FNV-1a
    for (const unsigned char c : name) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return off_t(hash >> 2);
}

// The byte whose read lock marks every lock taken in the lock folder at
// `folder_path` as one of that folder's, wherever the folder goes after
// (renamed, moved, covered by a mount, removed): a run that finds the byte
// of its lock held on another file counts it as its user's lock only where
// the same description bears this mark, or holds the folder itself open.
// Named by the folder's path and the identity of the folder that holds it
// (the home), so that a folder of another home at the same path (another
// container's, a copy restored elsewhere) marks other locks, and a copy of
// the lock file bears no mark at all.
off_t mark_of(const std::string& folder_path) {
    const size_t slash = folder_path.find_last_of('/');
    const std::string home = slash == 0 ? "/" : folder_path.substr(0, slash);
    struct stat st {};
    char id[64] = "";
    if (::stat(home.c_str(), &st) == 0)
        std::snprintf(id, sizeof id, "%llx:%llx", static_cast<unsigned long long>(st.st_dev),
                      static_cast<unsigned long long>(st.st_ino));
    return byte_of(std::string("lock folder\n") + folder_path + "\n" + id);
}

// Removes the lock files of the folder that nobody holds, which earlier
// versions made one for each lock: a name without a dot, other than the
// lock file's.
void remove_leftovers(int folder) {
    const int scan = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = scan < 0 ? nullptr : ::fdopendir(scan);
    if (!entries) {
        if (scan >= 0) ::close(scan);
        return;
    }
    while (const dirent* e = ::readdir(entries)) {
        const std::string name = e->d_name;
        if (name.find('.') != std::string::npos || name == kLockFile) continue;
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

TLockFolder LockFolderIn(const std::string& home) {
    if (home.empty() || home[0] != '/') return {"", "The home folder \"" + home + "\" is no absolute path"};
    // Every folder on the way is judged before what it leads to: nobody but
    // the user and root can change a way of folders and links that they own
    // and nobody else may write.
    const auto judge = [](const std::string& path, const struct stat& st, bool home_itself) -> std::string {
        if (!OwnedByUserOrRoot(st.st_uid)) return "belongs to another user";
        // The home holds the lock folder, whose name nobody else may take.
        if (const TOtherWriters who = OtherWriters(st.st_mode);
            who != TOtherWriters::Nobody && (home_itself || !(st.st_mode & S_ISVTX)))
            return OtherWritersText(who, path);
        return "";
    };
    try {
        const std::string done = WalkToFolder(home, judge);
        return {done == "/" ? std::string("/") + kLockFolder : done + "/" + kLockFolder, ""};
    } catch (const TWalkFailure& failure) {
        std::string why;
        switch (failure.Kind) {
        case TWalkFailure::Unreadable:
            why = failure.Error == ENOENT ? std::string("does not exist")
                                          : "cannot be opened: " + SysErrorMessage(failure.Error);
            break;
        case TWalkFailure::ForeignLink:
            why = "is a symbolic link of another user's";
            break;
        case TWalkFailure::NoFolder:
            why = "is no folder";
            break;
        case TWalkFailure::Refused:
            why = failure.Why;
            break;
        }
        return {"", "The folder \"" + failure.At + "\" " + why};
    }
}

TLockFolder UserLockFolder() {
    const uid_t uid = ::geteuid();
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {"", "The user " + std::to_string(uid) + " has no entry in the password database"};
    return LockFolderIn(found->pw_dir ? found->pw_dir : "");
}

int OpenLockFolder(const TLockFolder& folder, std::string& why) {
    if (folder.Path.empty()) {
        why = folder.Reason;
        return -1;
    }
    return open_folder(folder.Path, why);
}

TUserLock::TUserLock(const std::string& name, const TLockFolder& folder, bool wait) {
    if (folder.Path.empty()) {
        reason_ = folder.Reason;
        return;
    }
    folder_ = open_folder(folder.Path, reason_);
    if (folder_ < 0) return;
    take(folder_, folder.Path, name, wait);
    if (state_ == Unavailable || held_here_)
        reason_ = "The lock file \"" + folder.Path + "/" + kLockFile + "\" cannot be used: " + reason_;
}

// The process whose own lock (not an open file description's) over `byte`
// of the file `fd` refuses the byte, 0 for none.
pid_t process_lock(int fd, const struct flock& byte) {
    struct flock other = byte;
    if (::fcntl(fd, F_OFD_GETLK, &other) != 0 || other.l_type == F_UNLCK || other.l_pid <= 0) return 0;
    return other.l_pid;
}

// The locks that objects of this process own, each as its lock file and
// byte: a lock over the byte through a descriptor of this process that is
// none of them is one that the process was started with.
namespace {
struct TOwnedLock {
    dev_t Device;
    ino_t Inode;
    off_t Byte;
    bool operator==(const TOwnedLock&) const = default;
};
std::mutex owned_mutex;
std::vector<TOwnedLock> owned_locks;
} // namespace

// Why a lock file is refused: the same whatever it is instead.
constexpr char kNoLockFile[] = "It is no plain file of the user's with one link";

void TUserLock::take(int folder, const std::string& folder_path, const std::string& name, bool wait) {
    const std::string text = lock_file_text(folder_path);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::openat(folder, kLockFile,
                                O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0) {
            // A symbolic link there, followed by nobody.
            reason_ = errno == ELOOP ? std::string(kNoLockFile) : SysErrorMessage(errno);
            return;
        }
        // Only a plain file of the user's that nothing else names is the
        // user's lock file: a second link may be a log, or any file that
        // another program locks for itself.
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
            ::close(fd);
            reason_ = kNoLockFile;
            return;
        }
        struct flock byte {};
        byte.l_type = F_WRLCK;
        byte.l_whence = SEEK_SET;
        byte.l_start = byte_of(name);
        byte.l_len = 1;
        // Without waiting first: a lock that no run of the user's holds is
        // never waited for.
        const auto set = [&] {
            if (::fcntl(fd, F_OFD_SETLK, &byte) == 0) return 0;
            const int error = errno;
            if ((error != EAGAIN && error != EACCES) || !wait || process_lock(fd, byte)) return error;
            return ::fcntl(fd, F_OFD_SETLKW, &byte) == 0 ? 0 : errno;
        };
        if (const int error = set(); error != 0) {
            if (error == EINTR) {
                ::close(fd);
                continue;
            }
            if (error != EAGAIN && error != EACCES) {
                ::close(fd);
                reason_ = SysErrorMessage(error);
                return;
            }
            // Every lock of the user's is an open file description's; a
            // process's lock over the byte is one that some program, this
            // run itself among them, holds on the file as a file of its own
            // (a run log by this name), which no run waits for.
            if (const pid_t other = process_lock(fd, byte)) {
                ::close(fd);
                reason_ = other == ::getpid()
                              ? "It is a file that this run itself keeps locked"
                              : "It is a file that process " + std::to_string(other) + " keeps locked";
                return;
            }
            holder_ = OfdLockHolder(st, byte.l_start);
            // Through a descriptor of this process's own: one it was
            // started with, whose lock no waiting of its own ends.
            const auto own = DescriptorsOf(::getpid(), st);
            const TOwnedLock mine{st.st_dev, st.st_ino, byte.l_start};
            held_here_ =
                own && std::any_of(own->begin(), own->end(), [&](const TFileDescriptor& d) {
                    return std::find(d.OfdLocks.begin(), d.OfdLocks.end(), byte.l_start) != d.OfdLocks.end();
                });
            if (held_here_) {
                const std::lock_guard<std::mutex> lock(owned_mutex);
                held_here_ = std::find(owned_locks.begin(), owned_locks.end(), mine) == owned_locks.end();
            }
            if (held_here_) reason_ = "It holds this process's lock already, through a descriptor of its own";
            ::close(fd);
            state_ = Taken;
            return;
        }
        // Removed or replaced since it was opened: locked by nobody else.
        if (!StillNamed(folder, kLockFile, fd)) {
            ::close(fd);
            continue;
        }
        // A file that was the lock file before, removed, renamed or replaced
        // while a run of the user's held the lock there, or whose folder was
        // renamed, moved, covered or removed meanwhile, is the lock all the
        // same while that run lives: two runs of the user never both hold
        // it. A run marks its lock as one of the lock folder's, and holds
        // the folder open while it holds a lock, so a process of the user's
        // alone whose lock over the byte on another file of the user's bears
        // the mark of this folder's place, or that holds this folder open, is
        // such a run, whatever that file holds now; a copy of the lock file
        // that any other process locks, a lock folder that never stood here,
        // or anything another user makes, holds or hands to a set-user-ID
        // program, never is.
        const off_t mark = mark_of(folder_path);
        if (struct stat at{}; ::fstat(folder, &at) == 0)
            if (const pid_t other = OrphanOfdLockHolder(st, byte.l_start, mark, at, folder_path)) {
                ::close(fd);
                holder_ = other;
                state_ = Taken;
                return;
            }
        // Marked as taken in this folder, for a run that finds the lock
        // once the folder has left its place. Shared: every lock of the
        // folder's bears it.
        struct flock marked = byte;
        marked.l_type = F_RDLCK;
        marked.l_start = mark;
        ::fcntl(fd, F_OFD_SETLK, &marked);
        // Told what it is, for runs of earlier versions; a file that holds
        // anything else keeps it.
        if (struct stat now{}; ::fstat(fd, &now) == 0 && now.st_size == 0 &&
                               ::pwrite(fd, text.data(), text.size(), 0) != ssize_t(text.size()))
            ::ftruncate(fd, 0);
        fd_ = fd;
        state_ = Owned;
        {
            const std::lock_guard<std::mutex> lock(owned_mutex);
            owned_locks.push_back({st.st_dev, st.st_ino, byte.l_start});
        }
        owned_ = {st.st_dev, st.st_ino, byte.l_start};
        return;
    }
    state_ = Taken;
}

TUserLock::~TUserLock() {
    if (fd_ >= 0) {
        {
            const std::lock_guard<std::mutex> lock(owned_mutex);
            const auto at =
                std::find(owned_locks.begin(), owned_locks.end(),
                          TOwnedLock{std::get<0>(owned_), std::get<1>(owned_), std::get<2>(owned_)});
            if (at != owned_locks.end()) owned_locks.erase(at);
        }
        ::close(fd_);
        remove_leftovers(folder_);
    }
    if (folder_ >= 0) ::close(folder_);
}

} // namespace vcl
