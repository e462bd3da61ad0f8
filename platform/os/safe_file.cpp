#include "platform/os/safe_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/format.h"
#include "common/temporary_files.h"
#include "platform/core/exceptions.h"
#include "platform/core/messages.h"
#include "platform/os/oserror.h"

namespace vcl {

namespace {

// ---- temporaries that the ending signals remove ----

// A fixed table, so that the handler reads nothing that a thread may be
// allocating or freeing: a slot is claimed (1), filled, then armed (2).
struct TempSlot {
    std::atomic<int> state{0};
    bool directory = false;
    int folder = AT_FDCWD; // what path is relative to
    char path[PATH_MAX] = {};
};
constexpr int kTempSlots = 64;
TempSlot temp_slots[kTempSlots];

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};
// The ending signals that a thread of HandEndingSignalsTo's may take over:
// SIGQUIT besides, whose default dumps a core.
constexpr int kHandedSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

void remove_temporaries() noexcept {
    const int saved = errno;
    for (bool folders : {false, true})
        for (TempSlot& slot : temp_slots)
            if (slot.state.load() == 2 && slot.directory == folders)
                ::unlinkat(slot.folder, slot.path, folders ? AT_REMOVEDIR : 0);
    errno = saved;
}

// Where the handler hands the signal on to the thread of HandEndingSignalsTo
// (one byte, its number); -1 while no such thread takes them.
std::atomic<int> handed_signals{-1};
// The first ending signal that came, 0 until one does.
std::atomic<int> ending_signal_came{0};

void ending_signal(int sig) {
    int none = 0;
    ending_signal_came.compare_exchange_strong(none, sig);
    if (const int fd = handed_signals.load(); fd >= 0) {
        const int saved = errno;
        const unsigned char number = static_cast<unsigned char>(sig);
        (void)!::write(fd, &number, 1);
        errno = saved;
        return;
    }
    remove_temporaries();
    // Raised again with its default action, the signal (blocked while the
    // handler runs) ends the process once the handler returns.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(sig, &fallback, nullptr);
    ::raise(sig);
}

// Installs the handler for `sig` where it still has its default action; a
// host that handles or ignores one keeps it so.
void install_handler(int sig) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) return;
    struct sigaction action {};
    action.sa_handler = ending_signal;
    sigemptyset(&action.sa_mask);
    for (int other : kHandedSignals) sigaddset(&action.sa_mask, other);
    ::sigaction(sig, &action, nullptr);
}

void install_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int sig : kEndingSignals) install_handler(sig);
    });
}

// -1 when the table is full or the path too long: the file is then only
// left to the next run's clean-up.
int register_temporary(const std::string& path, bool directory, int folder = AT_FDCWD) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kTempSlots; ++i) {
        int expected = 0;
        if (!temp_slots[i].state.compare_exchange_strong(expected, 1)) continue;
        temp_slots[i].directory = directory;
        temp_slots[i].folder = folder;
        std::memcpy(temp_slots[i].path, path.c_str(), path.size() + 1);
        temp_slots[i].state.store(2);
        return i;
    }
    return -1;
}

void unregister_temporary(int& slot) noexcept {
    if (slot >= 0) temp_slots[slot].state.store(0);
    slot = -1;
}

// ---- errors ----

[[noreturn]] void create_error(const std::string& path, const std::string& reason) {
    throw EFCreateError(vorn::format_to_string(msg::SFCreateErrorEx, path.c_str(), reason.c_str()));
}

[[noreturn]] void create_error_errno(const std::string& path, int error) {
    create_error(path, SysErrorMessage(error));
}

std::string kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "It is a folder";
    if (S_ISSOCK(mode)) return "It is a socket";
    return "It is not a regular file, a device or a FIFO";
}

// ---- path text ----

std::vector<std::string> components_of(const std::string& path) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        const size_t slash = path.find('/', at);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > at) parts.push_back(path.substr(at, end - at));
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
    return parts;
}

std::string joined(const std::string& prefix, const std::string& name) {
    if (prefix.empty()) return name;
    if (prefix == "/") return "/" + name;
    return prefix + "/" + name;
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What a file is written through rather than replaced.
bool writable_special(mode_t mode) {
    return S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode);
}

// Any character device with the null device's numbers, wherever its node.
bool null_device(const struct stat& st) {
    return S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3);
}

bool special(mode_t mode) {
    return writable_special(mode) || S_ISSOCK(mode);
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

// Random characters for a file name.
std::string random_suffix(size_t length) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::vector<unsigned char> bytes(length);
    if (::getrandom(bytes.data(), length, 0) != static_cast<ssize_t>(length)) {
        static std::atomic<unsigned> counter{0};
        unsigned n = static_cast<unsigned>(::getpid()) * 2654435761u + counter++;
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(n);
            n = n * 1103515245u + 12345u;
        }
    }
    std::string out;
    for (unsigned char b : bytes) out += alphabet[b % (sizeof alphabet - 1)];
    return out;
}

// A hidden temporary of a destination is ".<name>.tessaform-" and twelve
// random characters, a name nobody gives a file of their own; a long name
// is cut so that the whole fits a directory entry. Until its maker holds
// it, it is ".<name>.tessaform~" and the same characters: a name that no
// clean-up takes.
constexpr char kTemporaryMarker[] = ".tessaform-";
constexpr char kPendingMarker[] = ".tessaform~";
static_assert(sizeof kTemporaryMarker == sizeof kPendingMarker);
constexpr size_t kTemporaryRandom = 12;

std::string temporary_prefix(const std::string& base, const char* marker = kTemporaryMarker) {
    const size_t room = NAME_MAX - 1 - (sizeof kTemporaryMarker - 1) - kTemporaryRandom;
    return "." + base.substr(0, room) + marker;
}

bool temporary_of(const char* entry, const std::string& prefix) {
    return std::strlen(entry) == prefix.size() + kTemporaryRandom &&
           std::strncmp(entry, prefix.c_str(), prefix.size()) == 0;
}

// The names of a folder's entries that `match` picks.
template <class Match> std::vector<std::string> entries_of(int dir_fd, Match&& match) {
    std::vector<std::string> names;
    const int scan_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (scan_fd < 0) return names;
    DIR* dir = ::fdopendir(scan_fd);
    if (!dir) {
        ::close(scan_fd);
        return names;
    }
    while (const dirent* e = ::readdir(dir))
        if (match(e->d_name)) names.emplace_back(e->d_name);
    ::closedir(dir);
    return names;
}

// Opens an entry of a folder that is what `lstat` found there, of the
// kind `type` (S_IFREG or S_IFDIR), owned by this user and held by no open
// file (the leftover of a process that died); the descriptor then holds
// the lock. -1 for anything else, links included.
int open_dead_leftover(int dir_fd, const std::string& name, mode_t type) {
    struct stat before {};
    if (::fstatat(dir_fd, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 ||
        (before.st_mode & S_IFMT) != type || before.st_uid != ::geteuid())
        return -1;
    const int fd = ::openat(dir_fd, name.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                                (type == S_IFDIR ? O_DIRECTORY : 0));
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_dev != before.st_dev || st.st_ino != before.st_ino ||
        ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Removes the hidden temporaries of a destination that processes which
// died left: regular files of this user with one link, named as this
// program names them, that nobody holds. Never a folder, never through a
// link.
void remove_dead_temporaries(int dir_fd, const std::string& prefix) {
    for (const std::string& name :
         entries_of(dir_fd, [&](const char* e) { return temporary_of(e, prefix); })) {
        const int fd = open_dead_leftover(dir_fd, name, S_IFREG);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_nlink == 1 && StillNamed(dir_fd, name, fd))
            ::unlinkat(dir_fd, name.c_str(), 0);
        ::close(fd);
    }
}

// A working folder (TTemporaryFolder) is "<prefix>" and sixteen random
// characters, of mode 0700, and holds this marker once its maker holds it.
constexpr size_t kFolderRandom = 16;
constexpr char kFolderMarker[] = ".tessaform-working-folder";

bool working_folder_name(const char* entry, const std::string& prefix) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    if (std::strlen(entry) != prefix.size() + kFolderRandom ||
        std::strncmp(entry, prefix.c_str(), prefix.size()) != 0)
        return false;
    for (const char* c = entry + prefix.size(); *c; ++c)
        if (!std::strchr(alphabet, *c)) return false;
    return true;
}

// A kill between making a working folder and marking it, or between taking
// its marker and removing it, leaves it empty and unmarked; so is a live
// run's folder for the moment between its making and its holding. Such a
// folder is a dead run's once it has not changed for longer than any run
// takes for that moment.
constexpr time_t kUnmarkedFolderAge = 3600;

bool unmarked_long_enough(const struct stat& folder) {
    return ::time(nullptr) - folder.st_mtime > kUnmarkedFolderAge;
}

// Removes the working folders that processes of this user which died left
// in the temporary folder, with the files in them: only a folder that bears
// every mark of one (its name, mode 0700, the marker, nothing but regular
// files of `names`), so that a folder of the user's that somebody renamed
// to such a name keeps what it holds; and an empty one of its name and mode
// without the marker once it is old enough (above).
void remove_dead_working_folders(int dir_fd, const std::string& prefix,
                                 const std::vector<std::string>& names) {
    for (const std::string& name :
         entries_of(dir_fd, [&](const char* e) { return working_folder_name(e, prefix); })) {
        // A new folder without its marker is left unlocked: its maker may be
        // about to lock it.
        struct stat seen {};
        struct stat marker {};
        if (::fstatat(dir_fd, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 ||
            (::fstatat(dir_fd, (name + "/" + kFolderMarker).c_str(), &marker, AT_SYMLINK_NOFOLLOW) != 0 &&
             !unmarked_long_enough(seen)))
            continue;
        const int fd = open_dead_leftover(dir_fd, name, S_IFDIR);
        if (fd < 0) continue;
        struct stat folder {};
        const std::vector<std::string> files = entries_of(
            fd, [](const char* e) { return std::strcmp(e, ".") != 0 && std::strcmp(e, "..") != 0; });
        const bool marked = std::find(files.begin(), files.end(), kFolderMarker) != files.end();
        bool ours = ::fstat(fd, &folder) == 0 && (folder.st_mode & 07777) == 0700 &&
                    (marked || (files.empty() && unmarked_long_enough(folder)));
        for (const std::string& file : files) {
            struct stat st {};
            ours = ours &&
                   (file == kFolderMarker || std::find(names.begin(), names.end(), file) != names.end()) &&
                   ::fstatat(fd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
        }
        if (ours && StillNamed(dir_fd, name, fd)) {
            // The marker last: a folder that keeps it was not emptied.
            for (const std::string& file : files)
                if (file != kFolderMarker) ::unlinkat(fd, file.c_str(), 0);
            ::unlinkat(fd, kFolderMarker, 0);
            ::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR);
        }
        ::close(fd);
    }
}

// Whether the folder opened by the name of one just made is that folder: in
// a temporary folder that others may write without the sticky bit, the name
// may have been given another in between. Taken only when it is this
// user's, nobody else holds it, and it is empty once its mode lets nobody
// else put anything in it; another keeps its mode.
bool made_folder(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        ::fchmod(fd, 0700) != 0)
        return false;
    const auto entry = [](const char* e) { return std::strcmp(e, ".") != 0 && std::strcmp(e, "..") != 0; };
    if (entries_of(fd, entry).empty()) return true;
    ::fchmod(fd, st.st_mode & 07777);
    return false;
}

} // namespace

// ---- links ----

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd = -1) noexcept : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const noexcept { return fd_; }
    int release() noexcept { return std::exchange(fd_, -1); }
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

bool in_procfs(int fd) {
    struct statfs fs {};
    return ::fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// The descriptor of this process that the link `name` of the /proc folder
// `folder` is (/proc/self/fd/N, /proc/thread-self/fd/N), or -1.
int own_descriptor(int folder, const std::string& name) {
    if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    struct stat here {};
    if (::fstat(folder, &here) != 0) return -1;
    struct stat fds {};
    struct stat open_file {};
    struct stat target {};
    bool own = false;
    for (const char* table : {"/proc/self/fd", "/proc/thread-self/fd"})
        own = own || (::stat(table, &fds) == 0 && fds.st_dev == here.st_dev && fds.st_ino == here.st_ino);
    const int fd = std::stoi(name);
    if (!own || ::fstat(fd, &open_file) != 0 || ::fstatat(folder, name.c_str(), &target, 0) != 0 ||
        target.st_dev != open_file.st_dev || target.st_ino != open_file.st_ino)
        return -1;
    return fd;
}

// The descriptor N that the rest of a walk names when it is /proc/self/fd/N
// (or /proc/thread-self/fd/N: `part` "proc" of the root folder, `left`
// the components after it, last first) and that folder is not the proc
// file system's (none mounted on /proc, or another file system over the
// table, as in a sandbox): the name means that descriptor all the same.
// /dev/stdout and /dev/fd are links there. Else -1.
int unmounted_descriptor(int folder, const std::string& done, const std::string& part,
                         const std::vector<std::string>& left) {
    if (done != "/" || part != "proc" || left.size() != 3 ||
        (left[2] != "self" && left[2] != "thread-self") || left[1] != "fd" || left[0].empty() ||
        left[0].size() > 9 || left[0].find_first_not_of("0123456789") != std::string::npos)
        return -1;
    const Descriptor table(
        ::openat(folder, ("proc/" + left[2] + "/fd").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (table.get() >= 0 && in_procfs(table.get())) return -1;
    return std::stoi(left[0]);
}

// The text of the link `at` that `fd` (O_PATH, not followed) holds.
std::string link_text(int fd, const std::string& at) {
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t n = ::readlinkat(fd, "", buffer.data(), buffer.size() - 1);
    if (n <= 0) throw TWalkFailure{TWalkFailure::NoFolder, at, n < 0 ? errno : ENOENT, ""};
    return std::string(buffer.data(), size_t(n));
}

} // namespace

TWalkedPath::TWalkedPath(const std::string& path) {
    try {
        walk(path, nullptr);
    } catch (const TWalkFailure& failure) {
        switch (failure.Kind) {
        case TWalkFailure::ForeignLink:
            create_error(path, "The symbolic link \"" + failure.At + "\" belongs to another user");
        case TWalkFailure::Refused:
            create_error(path, failure.Why);
        default:
            create_error_errno(path, failure.Error);
        }
    }
}

std::string WalkToFolder(const std::string& path, const TFolderJudge& judge) {
    TWalkedPath walked;
    walked.walk(path, &judge);
    return walked.Path();
}

void TWalkedPath::walk(const std::string& path, const TFolderJudge* judge) {
    given_ = path;
    const auto fail = [](TWalkFailure::TKind kind, const std::string& at, int error) {
        throw TWalkFailure{kind, at, error, ""};
    };
    const bool absolute = !path.empty() && path[0] == '/';
    std::string done = absolute ? "/" : "";
    Descriptor folder(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) fail(TWalkFailure::Unreadable, done, errno);
    std::vector<std::string> left = components_of(path);
    std::reverse(left.begin(), left.end()); // taken from the back
    int links = 0;
    name_ = ".";
    while (true) {
        if (judge) {
            // Judged anew at every step, so that the folder the walk ends in
            // is judged as the last.
            struct stat here {};
            if (::fstat(folder.get(), &here) != 0) fail(TWalkFailure::Unreadable, done, errno);
            if (std::string why = (*judge)(done, here, left.empty()); !why.empty())
                throw TWalkFailure{TWalkFailure::Refused, done, 0, std::move(why)};
        }
        if (left.empty()) break;
        const std::string part = left.back();
        left.pop_back();
        const bool last = left.empty() && !judge;
        if (part == ".") continue;
        if (part == "..") {
            // The folder's own parent, whatever link led to it; the text
            // follows as long as it can.
            std::string parent = done;
            if (done.empty() || name_of(done) == "..") {
                parent = joined(done, "..");
            } else if (done != "/") {
                const size_t slash = done.rfind('/');
                parent = slash == std::string::npos ? "" : slash == 0 ? "/" : done.substr(0, slash);
            }
            folder.reset(::openat(folder.get(), "..", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (folder.get() < 0) fail(TWalkFailure::Unreadable, parent, errno);
            done = parent;
            continue;
        }
        if (const int own = judge ? -1 : unmounted_descriptor(folder.get(), done, part, left); own >= 0) {
            if (::fstat(own, &stat_) != 0) fail(TWalkFailure::Unreadable, done, EBADF);
            name_ = left.front();
            done = "/proc/" + left[2] + "/fd/" + name_;
            exists_ = true;
            own_descriptor_ = own;
            break;
        }
        const std::string next = joined(done, part);
        Descriptor entry(::openat(folder.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (entry.get() < 0) {
            if (errno != ENOENT || !last) fail(TWalkFailure::Unreadable, next, errno);
            name_ = part;
            done = next;
            break;
        }
        if (::fstat(entry.get(), &st) != 0) fail(TWalkFailure::Unreadable, next, errno);
        if (S_ISLNK(st.st_mode)) {
            if (!OwnedByUserOrRoot(st.st_uid)) fail(TWalkFailure::ForeignLink, next, 0);
            if (++links > 40) fail(TWalkFailure::NoFolder, next, ELOOP);
            struct stat target {};
            const int own = last && in_procfs(folder.get()) ? own_descriptor(folder.get(), part) : -1;
            if (own >= 0 && ::fstat(own, &target) == 0) {
                name_ = part;
                done = next;
                exists_ = true;
                stat_ = target;
                own_descriptor_ = own;
                break;
            }
            if (last && in_procfs(folder.get()) && ::fstatat(folder.get(), part.c_str(), &target, 0) == 0 &&
                special(target.st_mode)) {
                // Nobody else can change the links of /proc.
                name_ = part;
                done = next;
                exists_ = true;
                stat_ = target;
                through_kernel_ = true;
                break;
            }
            const std::string text = link_text(entry.get(), next);
            const std::vector<std::string> parts = components_of(text);
            for (auto it = parts.rbegin(); it != parts.rend(); ++it) left.push_back(*it);
            if (text[0] == '/') {
                done = "/";
                folder.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (folder.get() < 0) fail(TWalkFailure::Unreadable, done, errno);
            }
            continue;
        }
        done = next;
        if (last) {
            name_ = part;
            exists_ = true;
            stat_ = st;
            break;
        }
        if (!S_ISDIR(st.st_mode)) fail(TWalkFailure::NoFolder, done, ENOTDIR);
        folder.reset(entry.release());
    }
    if (name_ == "." && ::fstat(folder.get(), &stat_) == 0) exists_ = true;
    path_ = done.empty() ? "." : done;
    folder_ = folder.release();
}

TWalkedPath::~TWalkedPath() {
    if (folder_ >= 0) ::close(folder_);
}

int TWalkedPath::Open(int flags, mode_t mode) const {
    const int wanted = flags | O_CLOEXEC | (through_kernel_ ? 0 : O_NOFOLLOW);
    Descriptor fd(::openat(folder_, name_.c_str(), wanted | O_NONBLOCK, mode));
    if (fd.get() < 0) {
        if (errno == ENXIO && exists_ && S_ISFIFO(stat_.st_mode))
            create_error(given_, "It is a FIFO that no process reads");
        create_error_errno(given_, errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) create_error_errno(given_, errno);
    if (exists_ ? st.st_dev != stat_.st_dev || st.st_ino != stat_.st_ino : !S_ISREG(st.st_mode))
        create_error(given_, "It was replaced while it was opened");
    if (!(flags & O_NONBLOCK)) {
        const int status = ::fcntl(fd.get(), F_GETFL);
        if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
            create_error_errno(given_, errno);
    }
    return fd.release();
}

namespace {

// Whether others than the user and root may make files in the folder: it
// is group or world writable, or another user's.
bool shared_folder(int folder) {
    struct stat st {};
    return ::fstat(folder, &st) != 0 || !OwnedByUserOrRoot(st.st_uid) ||
           OtherWriters(st.st_mode) != TOtherWriters::Nobody;
}

// Refuses what another user could have planted in a shared folder for a
// run to write into: a file of theirs (a FIFO or device included), and for
// a log, one with links elsewhere.
void refuse_planted(const TWalkedPath& walked, const struct stat& file, const std::string& path, bool log) {
    if (!shared_folder(walked.Folder())) return;
    if (!OwnedByUserOrRoot(file.st_uid))
        create_error(path, "It belongs to another user, in a folder that others may write");
    if (log && S_ISREG(file.st_mode) && file.st_nlink > 1)
        create_error(path, "It has more than one link, in a folder that others may write");
}

// A copy of the process's own descriptor that the walk ended at, which
// writes where and as the descriptor does (appending when it appends).
int copy_own_descriptor(const TWalkedPath& walked, const std::string& path) {
    const int own = walked.OwnDescriptor();
    if (S_ISDIR(walked.Stat().st_mode)) create_error(path, kind_of(walked.Stat().st_mode));
    const int status = ::fcntl(own, F_GETFL);
    if (status < 0) create_error_errno(path, errno);
    if ((status & O_PATH) || (status & O_ACCMODE) == O_RDONLY)
        create_error(path, "It is a descriptor of this process that is not open for writing");
    const int fd = ::fcntl(own, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) create_error_errno(path, errno);
    return fd;
}

} // namespace

int OpenToAppend(const std::string& path, bool* made, bool* shared) {
    if (made) *made = false;
    if (shared) *shared = false;
    for (int attempt = 0;; ++attempt) {
        const TWalkedPath walked(path);
        if (walked.OwnDescriptor() >= 0) {
            const int fd = copy_own_descriptor(walked, path);
            if (shared) *shared = true;
            return fd;
        }
        Descriptor fd;
        if (walked.Exists()) {
            if (!S_ISREG(walked.Stat().st_mode) && !writable_special(walked.Stat().st_mode))
                create_error(path, kind_of(walked.Stat().st_mode));
            refuse_planted(walked, walked.Stat(), path, true);
            fd.reset(walked.Open(O_WRONLY | O_APPEND | O_NOCTTY));
        } else {
            // Exclusive, so that the caller knows the file is its own: one
            // that another process made in between is walked again.
            fd.reset(::openat(walked.Folder(), walked.Name().c_str(),
                              O_WRONLY | O_APPEND | O_NOCTTY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
            if (fd.get() < 0) {
                if (errno == EEXIST && attempt < 2) continue;
                create_error_errno(path, errno);
            }
            if (made) *made = true;
        }
        // What was opened, not what the walk saw.
        struct stat file {};
        if (::fstat(fd.get(), &file) != 0) create_error_errno(path, errno);
        refuse_planted(walked, file, path, true);
        return fd.release();
    }
}

bool TOutputTarget::WritesInto(const TOutputTarget& other) const noexcept {
    return Exists && other.Exists && Kind != NullDevice && other.Kind != NullDevice &&
           Device == other.Device && Inode == other.Inode;
}

bool TOutputTarget::WritesInto(int fd) const noexcept {
    return WritesInto(ExamineOutput(fd));
}

TOutputTarget ExamineOutput(int fd) noexcept {
    TOutputTarget held;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return held;
    held.Exists = true;
    held.Kind = null_device(st) ? TOutputTarget::NullDevice : TOutputTarget::File;
    held.Device = st.st_dev;
    held.Inode = st.st_ino;
    return held;
}

TOutputTarget ExamineOutput(const std::string& path) {
    TOutputTarget target;
    if (path.empty()) return target;
    try {
        const TWalkedPath walked(path);
        if (!walked.Exists()) return target;
        const struct stat& st = walked.Stat();
        target.Exists = true;
        target.Device = st.st_dev;
        target.Inode = st.st_ino;
        if (null_device(st)) {
            target.Kind = TOutputTarget::NullDevice;
        } else if (const int own = walked.OwnDescriptor(); own >= 0) {
            target.Kind = TOutputTarget::Stream;
            target.What = own == STDOUT_FILENO   ? "standard output"
                          : own == STDERR_FILENO ? "standard error"
                                                 : "a descriptor of the process";
        } else if (writable_special(st.st_mode)) {
            target.Kind = TOutputTarget::Stream;
            target.What = S_ISFIFO(st.st_mode) ? "a FIFO" : "a device";
        }
    } catch (Exception&) {
        // The writer refuses it, and says why.
    }
    return target;
}

void HoldClosedStandardDescriptors() noexcept {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free number, which is this one while those below are
        // open; inherited as standard descriptors are.
        int held = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        // A chroot or container may have no null device. Then reading
        // ends at once, on a pipe whose writer is gone, and writing fails
        // without a signal, on the root folder, which opens whatever its
        // permissions.
        int ends[2];
        if (held < 0 && fd == STDIN_FILENO && ::pipe(ends) == 0) {
            ::close(ends[1]);
            held = ends[0];
        }
        if (held < 0) held = ::open("/", O_PATH | O_DIRECTORY);
        if (held >= 0 && held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
    }
}

// ---- safe files ----

TSafeFile::TSafeFile(const std::string& destination, bool named_temporary) : destination_(destination) {
    install_handlers();
    if (destination.empty() || destination.back() == '/')
        throw EFCreateError(vorn::format_to_string(msg::SFCreateError, destination.c_str()));
    const TWalkedPath walked(destination);
    target_ = walked.Path();
    if (walked.OwnDescriptor() >= 0) {
        fd_ = copy_own_descriptor(walked, destination_);
        through_ = true;
        return;
    }
    if (walked.Exists() && writable_special(walked.Stat().st_mode)) {
        refuse_planted(walked, walked.Stat(), destination_, false);
        fd_ = walked.Open(O_WRONLY | O_NOCTTY);
        through_ = true;
        return;
    }
    if (walked.Exists() && !S_ISREG(walked.Stat().st_mode))
        create_error(destination_, kind_of(walked.Stat().st_mode));
    // Only a file of the user's own passes its permissions on: another
    // user's set-id or world-writable mode would otherwise land on a file
    // of this user.
    mode_ = walked.Exists() && walked.Stat().st_uid == ::geteuid() ? walked.Stat().st_mode & 0777
                                                                   : 0666 & ~current_umask();

    folder_ = folder_of(target_);
    base_ = walked.Name();
    dir_fd_ = ::openat(walked.Folder(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd_ < 0) dir_fd_ = ::fcntl(walked.Folder(), F_DUPFD_CLOEXEC, 0);
    if (dir_fd_ < 0) create_error_errno(destination_, errno);
    // Whatever changed since the walk, the name is replaced only when it
    // still is a regular file or nothing.
    struct stat now {};
    if (::fstatat(dir_fd_, base_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(now.st_mode)) {
        const int err = S_ISLNK(now.st_mode) ? ELOOP : 0;
        Discard();
        if (err) create_error_errno(destination_, err);
        create_error(destination_, kind_of(now.st_mode));
    }

    remove_dead_temporaries(dir_fd_, temporary_prefix(base_));
    if (!named_temporary) {
        fd_ = ::openat(dir_fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        unnamed_ = fd_ >= 0;
    }
    for (int attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
        const std::string random = random_suffix(kTemporaryRandom);
        const std::string pending = temporary_prefix(base_, kPendingMarker) + random;
        fd_ = ::openat(dir_fd_, pending.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            temp_name_ = joined(folder_, pending);
            slot_ = register_temporary(pending, false, dir_fd_);
            lock_temporary();
            // Held now: under the name the clean-up knows.
            const std::string name = temporary_prefix(base_) + random;
            int slot = register_temporary(name, false, dir_fd_);
            // Where the file system cannot refuse to replace, nothing is
            // there to replace but by a chance of one in 62 to the 12th.
            if (::renameat2(dir_fd_, pending.c_str(), dir_fd_, name.c_str(), RENAME_NOREPLACE) != 0 &&
                (errno != EINVAL || ::renameat(dir_fd_, pending.c_str(), dir_fd_, name.c_str()) != 0)) {
                const int err = errno;
                unregister_temporary(slot);
                Discard();
                create_error_errno(destination_, err);
            }
            std::swap(slot, slot_);
            unregister_temporary(slot);
            temp_name_ = joined(folder_, name);
        } else if (errno != EEXIST) {
            const int err = errno;
            Discard();
            create_error_errno(destination_, err);
        }
    }
    if (fd_ < 0) {
        Discard();
        create_error_errno(destination_, EEXIST);
    }
    if (unnamed_) lock_temporary();
}

// Held while the file is written, so that no other run takes it for a
// leftover; a lock that cannot be had leaves nothing.
void TSafeFile::lock_temporary() {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
    const int err = errno;
    Discard();
    create_error(destination_, "Its temporary file cannot be locked: " + SysErrorMessage(err));
}

TSafeFile::~TSafeFile() {
    Discard();
}

void TSafeFile::Discard() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_name_.empty() && dir_fd_ >= 0) ::unlinkat(dir_fd_, name_of(temp_name_).c_str(), 0);
    temp_name_.clear();
    unregister_temporary(slot_);
    if (dir_fd_ >= 0) ::close(dir_fd_);
    dir_fd_ = -1;
}

void TSafeFile::Commit() {
    if (fd_ < 0) throw EFCreateError(vorn::format_to_string(msg::SFCreateError, destination_.c_str()));
    if (through_) {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) throw EWriteError(msg::SWriteError);
        return;
    }
    const bool written = ::fchmod(fd_, mode_) == 0 && ::fsync(fd_) == 0;
    if (!written) {
        Discard();
        throw EWriteError(msg::SWriteError);
    }
    std::string name = name_of(temp_name_);
    if (unnamed_) {
        // Linked in under a hidden name, then renamed over the target: a
        // link cannot replace a file. The name is given to the signals
        // before the link is made, so that no moment leaves it behind a stop.
        const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
        for (int attempt = 0; attempt < 100; ++attempt) {
            name = temporary_prefix(base_) + random_suffix(kTemporaryRandom);
            slot_ = register_temporary(name, false, dir_fd_);
            int rc = ::linkat(fd_, "", dir_fd_, name.c_str(), AT_EMPTY_PATH);
            if (rc != 0 && errno != EEXIST)
                rc = ::linkat(AT_FDCWD, proc.c_str(), dir_fd_, name.c_str(), AT_SYMLINK_FOLLOW);
            if (rc == 0) break;
            const int err = errno;
            // Another's file by that name, which no stop may take.
            unregister_temporary(slot_);
            if (err != EEXIST) {
                Discard();
                create_error_errno(destination_, err);
            }
        }
        temp_name_ = joined(folder_, name);
    }
    if (::renameat(dir_fd_, name.c_str(), dir_fd_, base_.c_str()) != 0) {
        const int err = errno;
        Discard();
        create_error_errno(destination_, err);
    }
    temp_name_.clear();
    const int fd = fd_;
    fd_ = -1;
    const bool closed = ::close(fd) == 0;
    // The rename itself is durable only once the folder is synced.
    ::fsync(dir_fd_);
    Discard();
    if (!closed) throw EWriteError(msg::SWriteError);
}

// ---- working folders ----

TTemporaryFolder::TTemporaryFolder(const std::string& prefix, std::vector<std::string> names)
    : names_(std::move(names)) {
    install_handlers();
    const std::string base = vorn::temporary_folder();
    const auto unmade = [&](int err) {
        return EOSError(vorn::temporary_failure_text("A working folder cannot be made", base, err), err);
    };
    base_fd_ = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (base_fd_ < 0) throw unmade(errno);
    remove_dead_working_folders(base_fd_, prefix, names_);
    // The name is given to the signals before the folder is made, so that
    // no moment leaves a folder of the run's that they do not remove.
    for (int attempt = 0; attempt < 100; ++attempt) {
        name_ = prefix + random_suffix(kFolderRandom);
        slots_[0] = register_temporary(name_, true, base_fd_);
        if (::mkdirat(base_fd_, name_.c_str(), 0700) == 0) break;
        const int err = errno;
        unregister_temporary(slots_[0]);
        if (err != EEXIST || attempt == 99) {
            ::close(base_fd_);
            base_fd_ = -1;
            throw unmade(err);
        }
    }
    used_ = 1;
    path_ = base + "/" + name_;
    fd_ = ::openat(base_fd_, name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ >= 0 && !made_folder(fd_)) {
        // Somebody else's, or one of this user's that is no new folder: left
        // as it is, and so is the one made, wherever it went.
        ::close(fd_);
        fd_ = -1;
        for (int i = 0; i < used_; ++i) unregister_temporary(slots_[i]);
        used_ = 0;
        ::close(base_fd_);
        base_fd_ = -1;
        throw EOSError("The working folder \"" + path_ + "\" was replaced by another before it was held",
                       EEXIST);
    }
    // Held, with its mode whatever the umask took; then the marker.
    int err = fd_ < 0 ? errno : 0;
    if (!err) {
        slots_[used_++] = register_temporary(kFolderMarker, false, fd_);
        const int marker =
            ::openat(fd_, kFolderMarker, O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (marker < 0) err = errno;
        if (marker >= 0) ::close(marker);
    }
    if (err) {
        const bool opened = fd_ >= 0;
        remove_folder();
        const std::string folder = "The working folder \"" + path_ + "\" ";
        // Its name lost since mkdir: renamed away, or a link or file of
        // somebody's put in its place.
        if (!opened && err == ENOENT) throw EOSError(folder + "was moved away before it was held", err);
        if (!opened && (err == ELOOP || err == ENOTDIR))
            throw EOSError(folder + "was replaced by another before it was held", err);
        if (opened) throw EOSError(vorn::temporary_failure_text("A file cannot be made", path_, err), err);
        throw EOSError(folder + "cannot be held: " + SysErrorMessage(err), err);
    }
}

std::string TTemporaryFolder::Register(const std::string& name) {
    if (std::find(names_.begin(), names_.end(), name) == names_.end())
        throw std::invalid_argument("\"" + name + "\" is no file of the working folder");
    const std::string held = "/proc/self/fd/" + std::to_string(fd_);
    // Without the proc file system (a sandbox, a chroot) the name reaches
    // nothing, and whatever opens it could tell no cause.
    if (struct stat st{}; ::stat(held.c_str(), &st) != 0) {
        const int err = errno;
        throw EOSError("The working folder \"" + path_ + "\" cannot be reached through \"" + held +
                           "\": " + SysErrorMessage(err),
                       err);
    }
    if (used_ < int(std::size(slots_))) slots_[used_++] = register_temporary(name, false, fd_);
    return held + "/" + name;
}

TTemporaryFolder::~TTemporaryFolder() {
    remove_folder();
}

void TTemporaryFolder::remove_folder() noexcept {
    // The names stay with the signals until the folder is gone, and leave
    // them before the descriptors they are relative to are closed.
    const auto unregister = [this] {
        for (int i = 0; i < used_; ++i) unregister_temporary(slots_[i]);
        used_ = 0;
    };
    if (fd_ >= 0) {
        // The marker last, as a dead run's clean-up does.
        for (const std::string& file : entries_of(fd_, [](const char* e) {
                 return std::strcmp(e, ".") != 0 && std::strcmp(e, "..") != 0 &&
                        std::strcmp(e, kFolderMarker) != 0;
             }))
            ::unlinkat(fd_, file.c_str(), 0);
        ::unlinkat(fd_, kFolderMarker, 0);
        if (StillNamed(base_fd_, name_, fd_)) ::unlinkat(base_fd_, name_.c_str(), AT_REMOVEDIR);
        unregister();
        ::close(fd_);
        fd_ = -1;
    } else if (base_fd_ >= 0) {
        // Made but never opened: empty.
        ::unlinkat(base_fd_, name_.c_str(), AT_REMOVEDIR);
    }
    unregister();
    if (base_fd_ >= 0) ::close(base_fd_);
    base_fd_ = -1;
}

bool HandEndingSignalsTo(void (*stop)(int sig)) {
    static std::once_flag once;
    static bool handed = false;
    std::call_once(once, [stop] {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) return;
        if (::fcntl(pipe[1], F_SETFL, O_NONBLOCK) != 0) {
            ::close(pipe[0]);
            ::close(pipe[1]);
            return;
        }
        // The thread takes no signal itself: the one it raises again goes
        // to a thread whose work the handler then interrupts, as it would
        // have without the thread.
        sigset_t all, old;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &old);
        try {
            std::thread([stop, from = pipe[0]] {
                unsigned char number = 0;
                for (ssize_t n; (n = ::read(from, &number, 1)) != 1;) {
                    if (n < 0 && errno == EINTR) continue;
                    // Nothing more comes: the signals take their course.
                    handed_signals = -1;
                    return;
                }
                const int sig = number;
                stop(sig);
                handed_signals = -1;
                // To the main thread, whose work the handler interrupts: sent
                // to the process, the signal could be taken by a thread that
                // runs beside it while the main thread goes on making files
                // the handler has already passed over.
                if (::tgkill(::getpid(), ::getpid(), sig) != 0) {
                    ::kill(::getpid(), sig);
                    // Where every other thread blocks it, it comes here.
                    sigset_t one;
                    sigemptyset(&one);
                    sigaddset(&one, sig);
                    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
                }
                for (;;) ::pause();
            }).detach();
        } catch (const std::system_error&) {
            ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
            ::close(pipe[0]);
            ::close(pipe[1]);
            return;
        }
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
        install_handlers();
        install_handler(SIGQUIT);
        handed_signals = pipe[1];
        handed = true;
    });
    return handed;
}

int EndingSignal() noexcept {
    return ending_signal_came.load();
}

bool StillNamed(int folder, const std::string& name, int fd) noexcept {
    struct stat now {
    }, held{};
    return ::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &held) == 0 &&
           now.st_dev == held.st_dev && now.st_ino == held.st_ino;
}

bool OwnedByUserOrRoot(uid_t owner) noexcept {
    return owner == 0 || owner == ::geteuid();
}

TOtherWriters OtherWriters(mode_t mode) noexcept {
    if (mode & S_IWOTH) return TOtherWriters::Others;
    if (mode & S_IWGRP) return TOtherWriters::Group;
    return TOtherWriters::Nobody;
}

std::string OtherWritersText(TOtherWriters who, const std::string& path) {
    if (who == TOtherWriters::Group)
        return "may be written by its group: chmod g-w " + path + " keeps it to its owner";
    return "may be written by others";
}

} // namespace vcl
