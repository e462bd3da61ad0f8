#include "builder/app/run_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>

#include "common/temporary_files.h"
#include "platform/core/exceptions.h"
#include "platform/data/connstring.h"
#include "platform/os/oserror.h"
#include "platform/os/safe_file.h"
#include "platform/sysutils/strutils.h"

std::string LogTimestamp(std::time_t when) {
    std::tm t{};
    localtime_r(&when, &t);
    char buf[80];
    std::snprintf(buf, sizeof buf, "[%02d-%02d-%04d %02d:%02d:%02d] ", t.tm_mday, t.tm_mon + 1,
                  t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

TLogLines& TLogLines::operator+=(const std::string& text) {
    if (Lines.empty()) Lines.emplace_back();
    Lines.back() += text;
    return *this;
}

TLogLines& TLogLines::operator+=(const TLogLines& more) {
    for (size_t i = 0; i < more.Lines.size(); ++i) {
        if (i == 0)
            *this += more.Lines[0];
        else
            Lines.push_back(more.Lines[i]);
    }
    return *this;
}

TLogLines FormatLogEntry(const char* format, std::initializer_list<TLogArg> args) {
    TLogLines entry{std::string()};
    auto arg = args.begin();
    for (const char* p = format; *p;) {
        if (*p == '\n') {
            entry.Lines.emplace_back();
            ++p;
            continue;
        }
        if (*p != '%' || p[1] == '%') {
            entry += std::string(1, *p);
            p += *p == '%' ? 2 : 1;
            continue;
        }
        // %[flags][width][.precision][length]conversion
        const char* start = p++;
        while (*p && std::strchr("-+ #0", *p)) ++p;
        while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
        if (*p == '.')
            for (++p; std::isdigit(static_cast<unsigned char>(*p));) ++p;
        const char* length = p;
        while (*p && std::strchr("hlLqjzt", *p)) ++p;
        const char conversion = *p;
        if (!conversion) break;
        ++p;
        if (arg == args.end()) continue;
        const TLogArg& a = *arg++;
        if (a.kind_ == TLogArg::Lines) {
            entry += *a.lines_;
        } else if (a.kind_ == TLogArg::Text) {
            entry += std::string(a.text_);
        } else {
            const bool numeric = std::strchr("diuxX", conversion) != nullptr;
            const std::string spec =
                numeric ? std::string(start, length) + "ll" + conversion : std::string("%lld");
            char text[64];
            std::snprintf(text, sizeof text, spec.c_str(), a.number_);
            entry += text;
        }
    }
    return entry;
}

namespace {

// Where the lines go while no log is open: the destination of the process's
// runs (SetDestination), and the file of the last log whose lines went
// elsewhere (refused, given back, failed), read on the main thread; and the
// descriptor that the lines go to, -1 for none, read by any.
struct Fallback {
    std::string Name;
    vcl::TOutputTarget Target;
    vcl::TOutputTarget LeftLog;
};
Fallback& fallback() {
    static Fallback f;
    return f;
}
std::atomic<int> fallback_fd{STDOUT_FILENO};

// Whether a standard stream may take the lines: neither the destination
// nor a log the lines left writes into it, so that no line lands in a cube
// or in a file the run gave back (a shell's ">>" onto it).
bool takes_lines(int fd) {
    const Fallback& f = fallback();
    return !f.Target.WritesInto(fd) && !f.LeftLog.WritesInto(fd);
}

void choose_fallback() {
    fallback_fd = takes_lines(STDOUT_FILENO)   ? STDOUT_FILENO
                  : takes_lines(STDERR_FILENO) ? STDERR_FILENO
                                               : -1;
}

// 0, or the error that stopped the write.
int write_all(int fd, std::string_view text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += size_t(n);
    }
    return 0;
}

// The effective and real users of a process; nullopt when it is gone.
struct ProcessUsers {
    uid_t uid;
    uid_t real;
};
std::optional<ProcessUsers> users_of(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string entry; std::getline(status, entry);) {
        unsigned long real = 0, effective = 0;
        if (std::sscanf(entry.c_str(), "Uid: %lu %lu", &real, &effective) == 2)
            return ProcessUsers{uid_t(effective), uid_t(real)};
    }
    return std::nullopt;
}

bool trusted_user(uid_t uid) {
    return uid == ::geteuid() || uid == 0;
}

// The processes that hold a flock of the file (/proc/locks), with their
// effective and real users; those that are gone or not visible here are
// left out.
struct LockHolder {
    pid_t pid;
    ProcessUsers users;
};
std::vector<LockHolder> lock_holders(const struct stat& file) {
    char id[64];
    std::snprintf(id, sizeof id, "%02x:%02x:%llu", major(file.st_dev), minor(file.st_dev),
                  static_cast<unsigned long long>(file.st_ino));
    std::vector<LockHolder> holders;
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
        if (const std::optional<ProcessUsers> users = users_of(pid_t(pid)))
            holders.push_back({pid_t(pid), *users});
    }
    return holders;
}

// The descriptors of the process that hold the file, each with the flags of
// its description and whether that description holds an flock (the lines
// that /proc/<pid>/fdinfo shows); nullopt when its descriptors cannot be
// read here (another user's, to a run that is not root's).
struct HeldDescriptor {
    bool writes;
    bool flock;
};
std::optional<std::vector<HeldDescriptor>> descriptors_of(pid_t pid, const struct stat& file) {
    const std::string process = pid == ::getpid() ? "/proc/self" : "/proc/" + std::to_string(pid);
    DIR* fds = ::opendir((process + "/fd").c_str());
    if (!fds)
        return errno == EACCES || errno == EPERM ? std::nullopt
                                                 : std::optional<std::vector<HeldDescriptor>>(std::in_place);
    std::vector<HeldDescriptor> held;
    for (const dirent* e; (e = ::readdir(fds));) {
        const std::string fd = e->d_name;
        struct stat target {};
        if (fd.find_first_not_of("0123456789") != std::string::npos ||
            ::stat((process + "/fd/" + fd).c_str(), &target) != 0 || target.st_dev != file.st_dev ||
            target.st_ino != file.st_ino)
            continue;
        HeldDescriptor d{false, false};
        std::ifstream info(process + "/fdinfo/" + fd);
        for (std::string line; std::getline(info, line);) {
            unsigned flags = 0;
            if (std::sscanf(line.c_str(), "flags: %o", &flags) == 1)
                d.writes = (flags & O_ACCMODE) != O_RDONLY;
            if (line.rfind("lock:", 0) == 0 && line.find("FLOCK") != std::string::npos) d.flock = true;
        }
        held.push_back(d);
    }
    ::closedir(fds);
    return held;
}

// Whether one of the process's descriptors of the file is open for writing;
// nullopt when its descriptors cannot be read here.
std::optional<bool> writes_to(pid_t pid, const struct stat& file) {
    const auto held = descriptors_of(pid, file);
    if (!held) return std::nullopt;
    return std::any_of(held->begin(), held->end(), [](const HeldDescriptor& d) { return d.writes; });
}

// A process of the user's or root's, other than this one, that holds open
// for writing a description of the file that holds an flock, or 0. The
// process that took such a lock may be gone while others keep its
// description: a wrapper's subshell after `flock -x 9` in `( flock -x 9;
// tessaform -l /dev/fd/9 ...; tessaform ... ) 9>>run.log`, which holds the
// lock between its runs.
pid_t flock_keeper(const struct stat& file) {
    DIR* processes = ::opendir("/proc");
    if (!processes) return 0;
    pid_t keeper = 0;
    for (const dirent* e; !keeper && (e = ::readdir(processes));) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end || pid == ::getpid()) continue;
        const std::optional<ProcessUsers> users = users_of(pid_t(pid));
        if (!users || !trusted_user(users->uid)) continue;
        const auto held = descriptors_of(pid_t(pid), file);
        if (held && std::any_of(held->begin(), held->end(),
                                [](const HeldDescriptor& d) { return d.writes && d.flock; }))
            keeper = pid_t(pid);
    }
    ::closedir(processes);
    return keeper;
}

// A lock of the log that another process holds: why the run does not write
// the log, and the process whose end the run may wait for (one of the
// user's or root's), 0 for none.
struct Refusal {
    std::string why;
    pid_t holder = 0;
    bool user_lock = false; // the user's run lock, which the run may wait for
};

// Takes the write lock over the whole log: a lock of the process's (fcntl
// F_SETLK), which ends with the process whatever open file description the
// log came through. Only a process that has the file open for writing can
// hold one, so unlike a flock it is never a reader's, and a wrapper that
// holds the flock for its run (opening the file only for reading, as
// flock(1) does) cannot stand for the run here: two runs under one
// wrapper's flock are still kept apart. A refusal when another process
// holds a write lock over any part of the file; else nothing, with `taken`
// telling whether the lock is the run's or only readers' locks stand in its
// way or the file takes no such lock (then the other locks decide alone).
// The process must not close another descriptor of the file while it holds
// the log: that would end the lock.
std::optional<Refusal> take_write_lock(int fd, const std::string& name, bool& taken) {
    taken = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (::fcntl(fd, F_SETLK, &lock) == 0) {
            taken = true;
            return std::nullopt;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EACCES) return std::nullopt;
        // A read lock asked for is refused only by a writer's lock.
        struct flock writer {};
        writer.l_type = F_RDLCK;
        writer.l_whence = SEEK_SET;
        if (::fcntl(fd, F_GETLK, &writer) != 0) return std::nullopt;
        if (writer.l_type == F_WRLCK) {
            // An open file description's lock names no process.
            const pid_t pid = writer.l_pid > 0 ? writer.l_pid : 0;
            const std::optional<ProcessUsers> users = pid ? users_of(pid) : std::nullopt;
            return Refusal{"The run log \"" + name + "\" is locked for writing by " +
                               (pid ? "process " + std::to_string(pid) : std::string("another process")),
                           users && trusted_user(users->uid) ? pid : 0};
        }
        // Readers' locks, or released meanwhile.
    }
    return std::nullopt;
}

// A descriptor of the log's file on an open file description of this run's
// own, for its flock, which ends with the description that holds it: the
// log's descriptor when the run opened the file, else the file opened again
// through /proc/self/fd (for reading: an flock asks no more), never the
// description that the run shares with the shell that gave it the log,
// which outlives the run. -1 where there is none: no /proc, or no regular
// file (a pipe, whose description nobody else can name).
int own_description(int fd, bool shared, const struct stat& file) {
    if (!shared) return fd;
    if (!S_ISREG(file.st_mode)) return -1;
    const int own =
        ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct stat held {};
    if (own >= 0 && (::fstat(own, &held) != 0 || held.st_dev != file.st_dev || held.st_ino != file.st_ino)) {
        ::close(own);
        return -1;
    }
    return own;
}

// Takes the log's flock on `own`, a description of the run's own; a refusal
// when the log may not be written, else nothing, with `taken` telling
// whether the lock is the run's. Only a lock of the same user's or root's
// that writes the log keeps it closed: anybody who may read the file can
// take one, and would otherwise silence the run. A holder whose descriptors
// cannot be read here counts as a writer when it runs as the user it really
// is (not a set-user-ID program that another user started); a description
// that holds the lock counts while such a writer holds it, also once the
// process that took the lock is gone. A lock on a description that the run
// itself holds is its wrapper's, which the run is: the one the log came
// through (`flock -x 9` before `-l /dev/fd/9`), one it inherited (`( flock
// -x 9; tessaform -l run.log ) 9>>run.log`), or one this very process took
// before it became the run (flock(1) -F).
std::optional<Refusal> take_flock(int own, const struct stat& file, const std::string& name, bool& taken) {
    taken = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (::flock(own, LOCK_EX | LOCK_NB) == 0) {
            taken = true;
            return std::nullopt;
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK)
            return Refusal{"The run log \"" + name + "\" cannot be locked: " + vcl::SysErrorMessage(errno)};
        // A lock on a description that the run holds is its wrapper's.
        if (const auto mine = descriptors_of(::getpid(), file);
            mine && std::any_of(mine->begin(), mine->end(), [](const HeldDescriptor& d) { return d.flock; }))
            return std::nullopt;
        const auto locked = [&](pid_t pid) {
            return Refusal{"The run log \"" + name + "\" is locked by process " + std::to_string(pid), pid};
        };
        const std::vector<LockHolder> holders = lock_holders(file);
        for (const LockHolder& holder : holders) {
            if (holder.pid == ::getpid() || !trusted_user(holder.users.uid)) continue;
            const std::optional<bool> writes = writes_to(holder.pid, file);
            if (writes ? *writes : holder.users.real == holder.users.uid) return locked(holder.pid);
        }
        if (const pid_t keeper = flock_keeper(file)) return locked(keeper);
        if (!holders.empty()) break;
        // Released meanwhile, or held by a process not visible here.
    }
    return std::nullopt;
}

// Whether the process is an ancestor of this one, which may be waiting for
// it to end.
bool ancestor(pid_t pid) {
    pid_t at = ::getppid();
    for (int depth = 0; at > 0 && depth < 4096; ++depth) {
        if (at == pid) return true;
        std::ifstream status("/proc/" + std::to_string(at) + "/status");
        pid_t parent = 0;
        for (std::string line; std::getline(status, line);)
            if (std::sscanf(line.c_str(), "PPid: %d", &parent) == 1) break;
        at = parent;
    }
    return false;
}

// A descriptor that tells when the process ends (pidfd), or -1.
int watch_process(pid_t pid) {
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

// The locks of a log being opened, until it is.
struct Locks {
    std::unique_ptr<vcl::TUserLock> Run;
    std::string Unkept; // why the run lock could not be had
    int Flock = -1;     // a description of the run's own that holds the flock, when not the log's
    Locks() = default;
    Locks(const Locks&) = delete;
    Locks& operator=(const Locks&) = delete;
    ~Locks() {
        if (Flock >= 0) ::close(Flock);
    }
};

// Takes the locks of the log open as `fd` (`shared` with the shell, as
// OpenToAppend tells) into `locks`, waiting for the user's run lock with
// `wait`; a refusal when the log may not be written, and then no lock of
// the file's is left on `fd`. Runs naming one log are kept apart by locks
// that end with the run, whatever descriptor the log came through, and none
// of which another user can hold: the run lock of the user's
// (vcl::TUserLock, named after the file's device and inode), which keeps
// the runs of one user apart whatever others do, and the file's own write
// lock and flock, which keep it from other writers and other users' runs
// as far as readers' locks let them. Without the run lock, the run must
// hold one of the file's own: a run of its user holding neither could not
// be told from none.
std::optional<Refusal> take_locks(int fd, bool shared, const struct stat& file, const std::string& name,
                                  Locks& locks, bool wait) {
    char lock[64];
    std::snprintf(lock, sizeof lock, "log-%llx-%llx", static_cast<unsigned long long>(file.st_dev),
                  static_cast<unsigned long long>(file.st_ino));
    locks.Run = std::make_unique<vcl::TUserLock>(lock, vcl::UserLockFolder(), wait);
    if (locks.Run->State() == vcl::TUserLock::Taken)
        return Refusal{"The run log \"" + name + "\" is locked by " +
                           (locks.Run->Holder() > 0 ? "process " + std::to_string(locks.Run->Holder())
                                                    : std::string("another process")),
                       0, true};
    if (locks.Run->State() == vcl::TUserLock::Unavailable) locks.Unkept = locks.Run->Reason();
    // The write lock last: closing another descriptor of the file ends it.
    const int own = own_description(fd, shared, file);
    if (own != fd) locks.Flock = own;
    bool flocked = false, write_locked = false;
    std::optional<Refusal> refused;
    if (own >= 0) refused = take_flock(own, file, name, flocked);
    if (!refused) refused = take_write_lock(fd, name, write_locked);
    if (!refused && !locks.Unkept.empty() && !flocked && !write_locked)
        refused =
            Refusal{"The run log \"" + name +
                    "\" is not opened: other processes' locks refuse its file's locks, which alone keep "
                    "runs naming it apart here: " +
                    locks.Unkept};
    // A description that the run made itself outlives the refusal only
    // when it is kept for a later try.
    if (refused && flocked && own == fd) ::flock(fd, LOCK_UN);
    return refused;
}

} // namespace

void TRunLog::SetDestination(const std::string& name) {
    Fallback& f = fallback();
    f.Name = name;
    f.Target = vcl::ExamineOutput(name);
    choose_fallback();
}

TRunLog::~TRunLog() {
    Close();
}

bool TRunLog::Open(const std::string& fileName) {
    if (fd_ >= 0 || held_log_ >= 0) return false;
    const Fallback& cube = fallback();
    const vcl::TOutputTarget log = vcl::ExamineOutput(fileName);
    if (cube.Target.Kind == vcl::TOutputTarget::Stream && cube.Target.WritesInto(log)) {
        Divert("The run log is not opened: \"" + fileName + "\" is where the destination cube \"" +
                   cube.Name + "\" is written",
               log);
        return false;
    }
    int fd = -1;
    bool made = false;
    bool shared = false;
    try {
        fd = vcl::OpenToAppend(fileName, &made, &shared);
    } catch (vcl::Exception& e) {
        Divert("The run log is not opened: " + e.Message(), log);
        return false;
    }
    struct stat file {};
    if (::fstat(fd, &file) != 0) {
        const int error = errno;
        ::close(fd);
        Divert("The run log is not opened: " + vcl::SysErrorMessage(error), log);
        return false;
    }
    // The null device keeps nothing that lines could mix in: runs that
    // discard their lines there overlap freely.
    Locks locks;
    const vcl::TOutputTarget held = vcl::ExamineOutput(fd);
    const std::optional<Refusal> refused = held.Kind == vcl::TOutputTarget::NullDevice
                                               ? std::nullopt
                                               : take_locks(fd, shared, file, fileName, locks, false);
    if (refused) {
        if (held.Exists) fallback().LeftLog = held;
        choose_fallback();
        // The log is all the run has to write to: its lines wait for it.
        if (fallback_fd.load() < 0) {
            hold(fd, shared, file, fileName, refused->why);
            return false;
        }
        ::close(fd); // releases the locks taken
        Divert(refused->why, held);
        return false;
    }
    fd_ = fd;
    flock_fd_ = std::exchange(locks.Flock, -1);
    run_lock_ = std::move(locks.Run);
    name_ = fileName;
    const bool regular = S_ISREG(file.st_mode);
    start_ = regular ? file.st_size : -1;
    offset_ = regular ? ::lseek(fd, 0, SEEK_CUR) : -1;
    made_ = made;
    keep_ = regular;
    kept_.clear();
    if (!locks.Unkept.empty()) {
        // Said where the log is, and on standard error unless that is the
        // log too.
        const std::string why = "Runs naming the run log \"" + fileName +
                                "\" are kept apart by its file's locks only: " + locks.Unkept;
        if (takes_lines(STDERR_FILENO) && !held.WritesInto(STDERR_FILENO))
            write_all(STDERR_FILENO, "tessaform: " + vcl::AnsiVisibleText(why, {vcl::vfKeepTab}) + "\n");
        WriteLine(why);
    }
    return true;
}

void TRunLog::hold(int fd, bool shared, const struct stat& file, const std::string& name,
                   const std::string& why) {
    held_log_ = fd;
    held_shared_ = shared;
    held_file_ = file;
    name_ = name;
    try {
        // Beside the run's other temporary files, not in memory: the run
        // may write any number of lines.
        hold_fd_ = vorn::make_unnamed_temporary(vorn::temporary_folder(), "tessaform-lines-");
        WriteLine(why + "; the lines of this run are held and written to it as one block once it is free");
    } catch (const vorn::temporary_error& e) {
        held_note_ =
            entry_text(TLogLines(why + "; the lines of this run cannot be held for it: " + e.what()));
    }
}

void TRunLog::write_held() {
    bool wait = false;
    int watched = -1;
    pid_t watched_pid = 0;
    for (;;) {
        Locks locks;
        const std::optional<Refusal> refused =
            take_locks(held_log_, held_shared_, held_file_, name_, locks, wait);
        if (!refused) {
            const bool regular = S_ISREG(held_file_.st_mode);
            const auto append = [&](std::string_view text) {
                return (!regular || ::lseek(held_log_, 0, SEEK_END) >= 0) && write_all(held_log_, text) == 0;
            };
            bool written = true;
            if (hold_fd_ >= 0 && ::lseek(hold_fd_, 0, SEEK_SET) == 0) {
                char buffer[65536];
                for (;;) {
                    const ssize_t n = ::read(hold_fd_, buffer, sizeof buffer);
                    if (n < 0 && errno == EINTR) continue;
                    written = n == 0 || (n > 0 && append(std::string_view(buffer, size_t(n))));
                    if (n <= 0 || !written) break;
                }
            }
            if (written && !held_note_.empty()) append(held_note_);
            // The write lock goes with the log's descriptor, before any other
            // of the file's is closed.
            drop_held();
            break;
        }
        // Only for the user's or root's processes: no other user holds a
        // run.
        if (refused->user_lock) {
            wait = true;
            continue;
        }
        if (refused->holder <= 0 || ancestor(refused->holder)) break;
        if (watched_pid != refused->holder) {
            // Watched from before it is seen to hold the log again, so that
            // the process watched is the holder.
            if (watched >= 0) ::close(watched);
            watched = watch_process(refused->holder);
            watched_pid = refused->holder;
            if (watched < 0) break;
            continue;
        }
        pollfd ended{watched, POLLIN, 0};
        if (::poll(&ended, 1, -1) < 0 && errno != EINTR) break;
        ::close(watched);
        watched = -1;
        watched_pid = 0;
    }
    if (watched >= 0) ::close(watched);
    drop_held();
}

void TRunLog::drop_held() {
    if (hold_fd_ >= 0) ::close(hold_fd_);
    hold_fd_ = -1;
    if (held_log_ >= 0) ::close(held_log_); // releases the locks taken with it
    held_log_ = -1;
    held_note_.clear();
}

void TRunLog::Close() {
    if (held_log_ >= 0) write_held();
    if (fd_ < 0) return;
    ::close(fd_); // releases the locks with the descriptors
    fd_ = -1;
    if (flock_fd_ >= 0) ::close(flock_fd_);
    flock_fd_ = -1;
    run_lock_.reset();
    keep_ = false;
    kept_.clear();
}

void TRunLog::Settle() {
    keep_ = false;
    kept_.clear();
    kept_.shrink_to_fit();
}

void TRunLog::Refuse(const std::string& fileName, const std::string& reason) {
    Divert("The run log is not opened: " + reason, vcl::ExamineOutput(fileName));
}

void TRunLog::Withdraw(const std::string& reason) {
    if (held_log_ >= 0) {
        // Not to be written, and the run has nothing else to write to.
        const vcl::TOutputTarget log = vcl::ExamineOutput(held_log_);
        drop_held();
        Divert(reason, log);
        return;
    }
    if (fd_ < 0) return;
    // The lines as the run wrote them: the descriptor may only write, and
    // no name may reach the file (no /proc, a descriptor of the shell's).
    std::string written = std::move(kept_);
    if (start_ >= 0) {
        while (::ftruncate(fd_, start_) != 0 && errno == EINTR) {
        }
        // A descriptor that the log shares with the shell stands where it
        // stood.
        if (offset_ >= 0) ::lseek(fd_, offset_, SEEK_SET);
        if (made_) {
            // Only while the name still leads to the file that was made.
            try {
                const vcl::TWalkedPath walked(name_);
                struct stat held {};
                if (walked.Exists() && ::fstat(fd_, &held) == 0 && walked.Stat().st_dev == held.st_dev &&
                    walked.Stat().st_ino == held.st_ino)
                    ::unlinkat(walked.Folder(), walked.Name().c_str(), 0);
            } catch (vcl::Exception&) {
                // Left empty.
            }
        }
    }
    const vcl::TOutputTarget log = vcl::ExamineOutput(fd_);
    Close();
    Divert(reason, log);
    if (const int fd = fallback_fd.load(); fd >= 0) write_all(fd, written);
}

void TRunLog::Divert(const std::string& reason, const vcl::TOutputTarget& log) {
    if (log.Exists) fallback().LeftLog = log;
    choose_fallback();
    if (fallback_fd.load() == STDOUT_FILENO && takes_lines(STDERR_FILENO)) {
        const std::string text = "tessaform: " + vcl::AnsiVisibleText(reason, {vcl::vfKeepTab}) +
                                 "; the lines go to standard output\n";
        write_all(STDERR_FILENO, text);
    }
    WriteLine(reason);
}

void TRunLog::AddSecret(const std::string& secret) {
    if (secret.empty() || std::find(secrets_.begin(), secrets_.end(), secret) != secrets_.end()) return;
    secrets_.push_back(secret);
    // A longer secret that holds a shorter one must be masked whole.
    std::stable_sort(secrets_.begin(), secrets_.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string TRunLog::Masked(const std::string& text) const {
    std::string out = vcl::MaskConnectionString(text);
    auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    for (const std::string& s : secrets_) {
        for (size_t at = out.find(s); at != std::string::npos;) {
            const bool alone = (at == 0 || !word(out[at - 1]) || !word(s.front())) &&
                               (at + s.size() == out.size() || !word(out[at + s.size()]) || !word(s.back()));
            if (!alone) {
                at = out.find(s, at + 1);
                continue;
            }
            out.replace(at, s.size(), "***");
            at = out.find(s, at + 3);
        }
    }
    return out;
}

std::string TRunLog::entry_text(const TLogLines& entry) {
    std::string text = LogTimestamp(std::time(nullptr));
    for (const std::string& line : entry.Lines) text += vcl::AnsiVisibleText(line, {vcl::vfKeepTab}) + "\n";
    if (entry.Lines.empty()) text += "\n";
    return text;
}

void TRunLog::WriteEntry(const TLogLines& entry) {
    const std::string text = entry_text(entry);
    if (fd_ >= 0) {
        // A file is appended to whatever the descriptor: one that the log
        // shares with the shell (3<>file, >file) writes where its offset
        // stands, which may be over the file's lines; through it, so that
        // what the shell writes there next follows the run's lines.
        int error = start_ >= 0 && ::lseek(fd_, 0, SEEK_END) < 0 ? errno : 0;
        if (error == 0) error = write_all(fd_, text);
        if (error == 0) {
            if (keep_) kept_ += text;
            return;
        }
        const vcl::TOutputTarget log = vcl::ExamineOutput(fd_);
        Close();
        Divert("The run log \"" + name_ + "\" cannot be written: " + vcl::SysErrorMessage(error), log);
    }
    if (held_log_ >= 0) {
        // Lines the file cannot take are lost, and a line at the end of
        // those it holds says so.
        if (hold_fd_ < 0 || !held_note_.empty()) return;
        const off_t before = ::lseek(hold_fd_, 0, SEEK_END);
        if (const int error = write_all(hold_fd_, text); error != 0) {
            if (before >= 0) ::ftruncate(hold_fd_, before);
            held_note_ = entry_text(TLogLines(
                "The lines of this run from here on cannot be held for the run log \"" + name_ + "\": " +
                vorn::temporary_failure_text("A temporary file cannot be written", vorn::temporary_folder(),
                                             error)));
        }
        return;
    }
    // Nowhere else to say it when the fallback fails too.
    if (const int fd = fallback_fd.load(); fd >= 0) write_all(fd, text);
}
