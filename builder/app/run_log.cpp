#include "builder/app/run_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <utility>

#include "common/temporary_files.h"
#include "platform/core/exceptions.h"
#include "platform/data/connstring.h"
#include "platform/os/oserror.h"
#include "platform/os/process_info.h"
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

// Whether one of the process's descriptors of the file is open for writing;
// nullopt when its descriptors cannot be read here.
std::optional<bool> writes_to(pid_t pid, const struct stat& file) {
    const auto held = vcl::DescriptorsOf(pid, file);
    if (!held) return std::nullopt;
    return std::any_of(held->begin(), held->end(), [](const vcl::TFileDescriptor& d) { return d.Writes; });
}

// A process of the user's or root's, other than this one, that holds open
// for writing a description of the file that holds an flock, or 0. The
// process that took such a lock may be gone while others keep its
// description: a wrapper's subshell after `flock -x 9` in `( flock -x 9;
// tessaform -l /dev/fd/9 ...; tessaform ... ) 9>>run.log`, which holds the
// lock between its runs.
pid_t flock_keeper(const struct stat& file) {
    for (const pid_t pid : vcl::Processes()) {
        if (pid == ::getpid()) continue;
        const std::optional<vcl::TProcessUsers> users = vcl::ProcessUsers(pid);
        if (!users || !vcl::OwnedByUserOrRoot(users->Effective)) continue;
        const auto held = vcl::DescriptorsOf(pid, file);
        if (held && std::any_of(held->begin(), held->end(),
                                [](const vcl::TFileDescriptor& d) { return d.Writes && d.Flock; }))
            return pid;
    }
    return 0;
}

// A lock of the log that another process holds: why the run does not write
// the log, and the process of the user's or root's whose lock the run may
// wait to see released, 0 for none.
struct Refusal {
    std::string why;
    pid_t holder = 0;
    bool user_lock = false; // the user's run lock, which the run may wait for
    bool presumed = false;  // a holder whose descriptors cannot be read here, taken for a writer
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
            const std::optional<vcl::TProcessUsers> users = pid ? vcl::ProcessUsers(pid) : std::nullopt;
            return Refusal{"The run log \"" + name + "\" is locked for writing by " +
                               (pid ? "process " + std::to_string(pid) : std::string("another process")),
                           users && vcl::OwnedByUserOrRoot(users->Effective) ? pid : 0};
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
    return vcl::ReopenDescriptor(fd, O_RDONLY | O_NOCTTY | O_NONBLOCK, file);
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
        if (const auto mine = vcl::DescriptorsOf(::getpid(), file);
            mine &&
            std::any_of(mine->begin(), mine->end(), [](const vcl::TFileDescriptor& d) { return d.Flock; }))
            return std::nullopt;
        const auto locked = [&](pid_t pid, bool presumed) {
            return Refusal{"The run log \"" + name + "\" is locked by process " + std::to_string(pid), pid,
                           false, presumed};
        };
        bool seen = false;
        for (const pid_t holder : vcl::FlockHolders(file)) {
            const std::optional<vcl::TProcessUsers> users = vcl::ProcessUsers(holder);
            if (!users) continue;
            seen = true;
            if (holder == ::getpid() || !vcl::OwnedByUserOrRoot(users->Effective)) continue;
            const std::optional<bool> writes = writes_to(holder, file);
            if (writes ? *writes : users->Real == users->Effective) return locked(holder, !writes);
        }
        if (const pid_t keeper = flock_keeper(file)) return locked(keeper, false);
        if (seen) break;
        // Released meanwhile, or held by a process not visible here.
    }
    return std::nullopt;
}

// Where the handler of StopSignals writes the signal that came to another
// thread of the process, -1 while none waits.
std::atomic<int> stop_pipe{-1};

void note_stop(int sig) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(sig);
    if (const int fd = stop_pipe.load(); fd >= 0) (void)!::write(fd, &number, 1);
    errno = saved;
}

// The ending signals that a run waiting for its log stops on (those it
// ignores left as they are), taken from their course while it waits and
// read as descriptors, so that the wait acts on them outside a handler:
// the waiting thread blocks them and reads them from a signalfd, and a
// handler writes those that another thread of the process takes to a
// pipe. Given back as they were afterwards.
class StopSignals {
public:
    StopSignals() {
        sigemptyset(&set_);
        for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
            struct sigaction action {};
            if (::sigaction(sig, nullptr, &action) == 0 && action.sa_handler != SIG_IGN)
                sigaddset(&set_, sig);
        }
        if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
        stop_pipe = pipe_[1];
        struct sigaction handler {};
        handler.sa_handler = note_stop;
        sigfillset(&handler.sa_mask);
        handler.sa_flags = SA_RESTART;
        for (const int sig : {SIGTERM, SIGINT, SIGHUP})
            if (sigismember(&set_, sig)) ::sigaction(sig, &handler, &old_actions_[sig]);
        ::pthread_sigmask(SIG_BLOCK, &set_, &old_mask_);
        signals_ = ::signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK);
        active_ = true;
    }
    ~StopSignals() { Resend(0); }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Waits up to `ms` milliseconds; the signal that came meanwhile, or 0.
    int Wait(int ms) {
        pollfd ready[2] = {{pipe_[0], POLLIN, 0}, {signals_, POLLIN, 0}};
        if (!active_ || ::poll(ready, signals_ >= 0 ? 2 : 1, ms) <= 0) return 0;
        if (ready[1].revents & POLLIN) {
            signalfd_siginfo info{};
            if (::read(signals_, &info, sizeof info) == ssize_t(sizeof info)) return int(info.ssi_signo);
        }
        unsigned char number = 0;
        return ::read(pipe_[0], &number, 1) == 1 ? number : 0;
    }

    // Gives the signals back to the process, delivering `sig` (0: none) as
    // it would have been delivered without the wait.
    void Resend(int sig) {
        if (!active_) return;
        active_ = false;
        for (const int s : {SIGTERM, SIGINT, SIGHUP})
            if (sigismember(&set_, s)) ::sigaction(s, &old_actions_[s], nullptr);
        stop_pipe = -1;
        if (signals_ >= 0) ::close(signals_);
        ::close(pipe_[0]);
        ::close(pipe_[1]);
        ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
        if (sig) ::raise(sig);
    }

private:
    sigset_t set_{};
    sigset_t old_mask_{};
    struct sigaction old_actions_[NSIG] {};
    int pipe_[2] = {-1, -1};
    int signals_ = -1;
    bool active_ = false;
};

// How long a run waiting for its log pauses between tries, in milliseconds.
constexpr int kFirstPause = 10;
constexpr int kLongestPause = 500;

// Copies what is left of the file `from` through `write`; false when a
// read or a write fails.
bool copy_file(int from, const std::function<bool(std::string_view)>& write) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0;
        if (!write(std::string_view(buffer, size_t(n)))) return false;
    }
}

// The lines that a run stopped while it waited for the log leaves in the
// user's lock folder: "log-<device>-<inode>-<pid>.lines", written under
// the name with ".part" added, locked, and renamed once whole.
constexpr char kLinesSuffix[] = ".lines";
constexpr char kPartSuffix[] = ".part";
std::string kept_lines_prefix(const struct stat& log) {
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "log-%llx-%llx-", static_cast<unsigned long long>(log.st_dev),
                  static_cast<unsigned long long>(log.st_ino));
    return prefix;
}

// Writes through `append` the lines that runs stopped while they waited
// for the log left in the user's lock folder, oldest first, and removes
// them; the caller holds the user's run lock of the log. A part that
// nobody writes any longer (its writer was killed) is removed unread.
void write_kept_lines(const struct stat& log, const std::function<bool(std::string_view)>& append) {
    std::string why;
    const vcl::TLockFolder where = vcl::UserLockFolder();
    const int folder = where.Path.empty() ? -1 : vcl::OpenLockFolder(where, why);
    if (folder < 0) return;
    const std::string prefix = kept_lines_prefix(log);
    std::vector<std::pair<time_t, std::string>> found;
    if (DIR* entries = ::fdopendir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))) {
        for (const dirent* e; (e = ::readdir(entries));) {
            const std::string name = e->d_name;
            if (name.rfind(prefix, 0) != 0) continue;
            struct stat st {};
            if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
                st.st_uid != ::geteuid())
                continue;
            if (name.ends_with(kLinesSuffix)) {
                found.emplace_back(st.st_mtime, name);
            } else if (name.ends_with(kPartSuffix)) {
                const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && vcl::StillNamed(folder, name, fd))
                    ::unlinkat(folder, name.c_str(), 0);
                if (fd >= 0) ::close(fd);
            }
        }
        ::closedir(entries);
    }
    std::sort(found.begin(), found.end());
    for (const auto& [when, name] : found) {
        const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        if (copy_file(fd, append)) ::unlinkat(folder, name.c_str(), 0);
        ::close(fd);
    }
    ::close(folder);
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
// OpenToAppend tells) into `locks`, as the header tells which and why; a
// refusal when the log may not be written, and then no lock of the file's
// is left on `fd`.
std::optional<Refusal> take_locks(int fd, bool shared, const struct stat& file, const std::string& name,
                                  Locks& locks) {
    char lock[64];
    std::snprintf(lock, sizeof lock, "log-%llx-%llx", static_cast<unsigned long long>(file.st_dev),
                  static_cast<unsigned long long>(file.st_ino));
    locks.Run = std::make_unique<vcl::TUserLock>(lock, vcl::UserLockFolder());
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
    if (!refused) {
        refused = take_write_lock(fd, name, write_locked);
    } else if (refused->presumed && !locks.Unkept.empty()) {
        // A holder that is only taken for a writer (its descriptors cannot
        // be read here) is told as readers are where readers' locks keep
        // the write lock from the run too.
        if (!take_write_lock(fd, name, write_locked) && !write_locked) refused.reset();
        if (write_locked) {
            struct flock unlock {};
            unlock.l_type = F_UNLCK;
            unlock.l_whence = SEEK_SET;
            ::fcntl(fd, F_SETLK, &unlock);
            write_locked = false;
        }
    }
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
    if (fd_ >= 0 || waited_log_ >= 0) return false;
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
                                               : take_locks(fd, shared, file, fileName, locks);
    if (refused) {
        if (held.Exists) fallback().LeftLog = held;
        choose_fallback();
        // The log is all the run has to write to: its lines wait for it.
        if (fallback_fd.load() < 0) {
            hold_lines(fd, shared, file, fileName, refused->why);
            return false;
        }
        ::close(fd); // releases the locks taken
        Divert(refused->why, held);
        return false;
    }
    const bool regular = S_ISREG(file.st_mode);
    if (locks.Run && locks.Run->State() == vcl::TUserLock::Held) {
        // What runs stopped while they waited left for the log, before
        // this run's lines and out of reach of Withdraw.
        write_kept_lines(file, [&](std::string_view text) {
            return (!regular || ::lseek(fd, 0, SEEK_END) >= 0) && write_all(fd, text) == 0;
        });
        if (regular) ::fstat(fd, &file);
    }
    fd_ = fd;
    flock_fd_ = std::exchange(locks.Flock, -1);
    run_lock_ = std::move(locks.Run);
    name_ = fileName;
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

void TRunLog::hold_lines(int fd, bool shared, const struct stat& file, const std::string& name,
                         const std::string& why) {
    waited_log_ = fd;
    waited_shared_ = shared;
    waited_file_ = file;
    name_ = name;
    try {
        // Beside the run's other temporary files, not in memory: the run
        // may write any number of lines.
        held_lines_ = vorn::make_unnamed_temporary(vorn::temporary_folder(), "tessaform-lines-");
        WriteLine(why + "; the lines of this run are held and written to it as one block once it is free");
    } catch (const vorn::temporary_error& e) {
        held_note_ =
            entry_text(TLogLines(why + "; the lines of this run cannot be held for it: " + e.what()));
    }
}

void TRunLog::write_held_lines() {
    StopSignals signals;
    int stopped = 0;
    int pause = kFirstPause;
    for (;;) {
        Locks locks;
        const std::optional<Refusal> refused =
            take_locks(waited_log_, waited_shared_, waited_file_, name_, locks);
        if (!refused) {
            const bool regular = S_ISREG(waited_file_.st_mode);
            const auto append = [&](std::string_view text) {
                return (!regular || ::lseek(waited_log_, 0, SEEK_END) >= 0) &&
                       write_all(waited_log_, text) == 0;
            };
            if (locks.Run && locks.Run->State() == vcl::TUserLock::Held)
                write_kept_lines(waited_file_, append);
            bool written = true;
            if (held_lines_ >= 0 && ::lseek(held_lines_, 0, SEEK_SET) == 0)
                written = copy_file(held_lines_, append);
            if (written && !held_note_.empty()) append(held_note_);
            // The write lock goes with the log's descriptor, before any other
            // of the file's is closed.
            drop_held_lines();
            break;
        }
        if (stopped) {
            keep_held_lines(waited_file_);
            break;
        }
        // Only while what holds the log is the user's or root's (no other
        // user holds a run) and is not waiting for this run to end.
        if (!refused->user_lock && (refused->holder <= 0 || vcl::IsAncestor(refused->holder))) break;
        // The holder may release the log and live on: the log is tried
        // again, never the holder's end awaited.
        stopped = signals.Wait(pause);
        pause = std::min(pause * 2, kLongestPause);
    }
    drop_held_lines();
    signals.Resend(stopped);
}

void TRunLog::keep_held_lines(const struct stat& log) {
    if (held_lines_ < 0 || ::lseek(held_lines_, 0, SEEK_SET) != 0) return;
    std::string why;
    const vcl::TLockFolder where = vcl::UserLockFolder();
    const int folder = where.Path.empty() ? -1 : vcl::OpenLockFolder(where, why);
    if (folder < 0) return;
    const std::string name = kept_lines_prefix(log) + std::to_string(::getpid());
    const std::string part = name + kPartSuffix;
    // Locked while it is written, so that nobody takes it for a leftover.
    const int fd = ::openat(folder, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool kept = fd >= 0 && ::flock(fd, LOCK_EX) == 0 &&
                copy_file(held_lines_, [&](std::string_view text) { return write_all(fd, text) == 0; }) &&
                (held_note_.empty() || write_all(fd, held_note_) == 0) && ::fsync(fd) == 0;
    kept = kept && ::renameat(folder, part.c_str(), folder, (name + kLinesSuffix).c_str()) == 0;
    if (!kept && fd >= 0) ::unlinkat(folder, part.c_str(), 0);
    if (fd >= 0) ::close(fd);
    ::close(folder);
}

void TRunLog::drop_held_lines() {
    if (held_lines_ >= 0) ::close(held_lines_);
    held_lines_ = -1;
    if (waited_log_ >= 0) ::close(waited_log_); // releases the locks taken with it
    waited_log_ = -1;
    held_note_.clear();
}

void TRunLog::Close() {
    if (waited_log_ >= 0) write_held_lines();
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
    if (waited_log_ >= 0) {
        // Not to be written, and the run has nothing else to write to.
        const vcl::TOutputTarget log = vcl::ExamineOutput(waited_log_);
        drop_held_lines();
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
    if (waited_log_ >= 0) {
        // Lines the file cannot take are lost, and a line at the end of
        // those it holds says so.
        if (held_lines_ < 0 || !held_note_.empty()) return;
        const off_t before = ::lseek(held_lines_, 0, SEEK_END);
        if (const int error = write_all(held_lines_, text); error != 0) {
            if (before >= 0) ::ftruncate(held_lines_, before);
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
