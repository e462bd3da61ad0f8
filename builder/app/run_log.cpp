#include "builder/app/run_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>

#include "builder/app/saved_blocks.h"
#include "builder/app/saved_lines.h"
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

std::string LogEntryText(const TLogLines& entry) {
    std::string text = LogTimestamp(std::time(nullptr));
    for (const std::string& line : entry.Lines) text += vcl::AnsiVisibleText(line, {vcl::vfKeepTab}) + "\n";
    if (entry.Lines.empty()) text += "\n";
    return text;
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

// Whether one of the process's descriptors of the file is open for writing;
// nullopt when its descriptors cannot be read here.
std::optional<bool> writes_to(pid_t pid, const struct stat& file) {
    const auto descriptors = vcl::DescriptorsOf(pid, file);
    if (!descriptors) return std::nullopt;
    return std::any_of(descriptors->begin(), descriptors->end(),
                       [](const vcl::TFileDescriptor& d) { return d.Writes; });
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
        const auto descriptors = vcl::DescriptorsOf(pid, file);
        if (descriptors && std::any_of(descriptors->begin(), descriptors->end(),
                                       [](const vcl::TFileDescriptor& d) { return d.Writes && d.Flock; }))
            return pid;
    }
    return 0;
}

// A lock of the log that another process holds: why the run does not write
// the log, and the process of the user's or root's whose lock the run may
// wait to see released (the locker), 0 for none.
struct Refusal {
    std::string why;
    pid_t locker = 0;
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

// Gives back the write lock that take_write_lock took on `fd`.
void release_write_lock(int fd) {
    struct flock unlock {};
    unlock.l_type = F_UNLCK;
    unlock.l_whence = SEEK_SET;
    ::fcntl(fd, F_SETLK, &unlock);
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
        // Released meanwhile, or taken by a process not visible here.
    }
    return std::nullopt;
}

// How long a run waiting for its log pauses between tries, in milliseconds.
constexpr int kFirstPause = 10;
constexpr int kLongestPause = 500;

// Copies what is left of the file `from` through `write`; false when a
// read or a write fails. With `whole_lines`, a last line without its LF (one
// that a writer did not finish) is left out.
bool copy_file(int from, const std::function<bool(std::string_view)>& write, bool whole_lines = false) {
    char buffer[65536];
    std::string tail;
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0;
        std::string_view part(buffer, size_t(n));
        if (whole_lines) {
            tail.append(part);
            const size_t end = tail.rfind('\n');
            if (end == std::string::npos) continue;
            if (!write(std::string_view(tail).substr(0, end + 1))) return false;
            tail.erase(0, end + 1);
            continue;
        }
        if (!write(part)) return false;
    }
}

// The signal that stops the run, once one does (0 until then): whatever
// writes lines of other runs stops at the next line's end.
int stopping() {
    return vcl::EndingSignal();
}

std::string signal_name(int sig) {
    const char* name = sigabbrev_np(sig);
    return name ? std::string("SIG") + name : "signal " + std::to_string(sig);
}

// The line that ends the lines of a run that `sig` stopped, where they go.
std::string stop_entry(int sig) {
    return LogEntryText(TLogLines("This run was stopped by " + signal_name(sig) + "; its lines end here"));
}

// The path of the log file that `fd` holds (`name` as the run named it),
// by which lines saved for it find it again: for a name of a descriptor
// (/dev/stdout, /dev/fd/3) the file behind it, never that name; links
// resolved; for a file removed since it was opened, the path it had. ""
// where none can be told (no regular file; no /proc for a descriptor's name).
std::string log_path(int fd, const std::string& name, const struct stat& file) {
    if (!S_ISREG(file.st_mode)) return "";
    char text[PATH_MAX + 1];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), text, PATH_MAX);
    if (n > 0 && text[0] == '/') {
        std::string path(text, size_t(n));
        constexpr std::string_view kRemoved = " (deleted)";
        if (file.st_nlink == 0 && path.ends_with(kRemoved)) path.resize(path.size() - kRemoved.size());
        return path;
    }
    try {
        const vcl::TWalkedPath walked(name);
        if (walked.OwnDescriptor() >= 0 || !walked.Exists() || walked.Stat().st_dev != file.st_dev ||
            walked.Stat().st_ino != file.st_ino)
            return "";
        return walked.Path();
    } catch (vcl::Exception&) {
        return "";
    }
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

// Whether the regular file that `fd` holds (`name` as the run named it)
// ends with a line that its writer did not finish (ends_cut_short). Read
// through a description of the run's own, since the log's may only write
// (log_reader); false where none can be had.
bool cut_short(int fd, const std::string& name, const struct stat& file) {
    if (!S_ISREG(file.st_mode)) return false;
    const int reader = LogReader(fd, name, file);
    if (reader < 0) return false;
    const bool cut = EndsCutShort(reader);
    ::close(reader);
    return cut;
}

// Takes the locks of the log open as `fd` (`shared` with the shell, as
// OpenToAppend tells) into `locks`, as the header tells which and why; a
// refusal when the log may not be written, and then no lock of the run's
// is left: neither the file's own on `fd` nor the user's run lock. The
// run lock comes last, so that a run that the file's locks refuse (one that
// waits for a wrapper's flock) never keeps it from others, not even for a
// moment.
std::optional<Refusal> take_locks(int fd, bool shared, const struct stat& file, const std::string& name,
                                  Locks& locks) {
    // The write lock after the description for the flock: closing another
    // descriptor of the file ends it.
    const int own = own_description(fd, shared, file);
    if (own != fd) locks.Flock = own;
    bool flocked = false, write_locked = false;
    std::optional<Refusal> refused;
    if (own >= 0) refused = take_flock(own, file, name, flocked);
    // Read before the write lock, which a descriptor closed would end.
    const bool cut = !refused && cut_short(fd, name, file);
    if (!refused) refused = take_write_lock(fd, name, write_locked);
    if (!refused || refused->presumed) {
        char lock[64];
        std::snprintf(lock, sizeof lock, "log-%llx-%llx", static_cast<unsigned long long>(file.st_dev),
                      static_cast<unsigned long long>(file.st_ino));
        locks.Run = std::make_unique<vcl::TUserLock>(lock, vcl::UserLockFolder());
        // A lock that the run holds itself (on a descriptor it was started
        // with) is never waited for: the run goes on as without the lock.
        if (locks.Run->State() == vcl::TUserLock::Unavailable || locks.Run->HeldHere())
            locks.Unkept = locks.Run->Reason();
        if (!refused && locks.Run->State() == vcl::TUserLock::Taken && !locks.Run->HeldHere())
            refused = Refusal{"The run log \"" + name + "\" is locked by " +
                                  (locks.Run->Holder() > 0 ? "process " + std::to_string(locks.Run->Holder())
                                                           : std::string("another process")),
                              0, true};
    }
    if (refused && refused->presumed && !locks.Unkept.empty()) {
        // A holder that is only taken for a writer (its descriptors cannot
        // be read here) is told as readers are where readers' locks keep
        // the write lock from the run too.
        bool probed = false;
        if (!take_write_lock(fd, name, probed) && !probed) refused.reset();
        if (probed) release_write_lock(fd);
    }
    if (!refused && !locks.Unkept.empty() && !flocked && !write_locked)
        refused =
            Refusal{"The run log \"" + name +
                    "\" is not opened: other processes' locks refuse its file's locks, which alone keep "
                    "runs naming it apart here: " +
                    locks.Unkept};
    if (refused) {
        if (write_locked) release_write_lock(fd);
        // A description that the run made itself outlives the refusal only
        // when it is kept for a later try.
        if (flocked && own == fd) ::flock(fd, LOCK_UN);
        locks.Run.reset();
        return refused;
    }
    // The run's lines never join a line that a killed writer cut short.
    if (cut && ::lseek(fd, 0, SEEK_END) >= 0) WriteAll(fd, "\n");
    return refused;
}

} // namespace

// The lines a run holds for a log that another holds: the log kept open
// unlocked, a file without a name in the temporary folder that holds the
// lines (memory stays flat however many), and a file in the lock folder
// where they are saved when the run cannot write them to the log itself.
class TRunLog::THeldLines {
public:
    THeldLines(int log, bool shared, const struct stat& file, const std::string& name)
        : log_(log), shared_(shared), file_(file), name_(name), path_(log_path(log, name, file)) {
        try {
            lines_ = vorn::make_unnamed_temporary(vorn::temporary_folder(), "tessaform-lines-");
        } catch (const vorn::temporary_error& e) {
            unheld_ = e.what();
        }
        saved_ready_ = saved_.Make(path_, file.st_dev);
    }
    ~THeldLines() {
        if (lines_ >= 0) ::close(lines_);
        if (log_ >= 0) ::close(log_); // releases the locks taken with it
    }
    THeldLines(const THeldLines&) = delete;
    THeldLines& operator=(const THeldLines&) = delete;

    int Log() const { return log_; }
    // Why no file can hold the lines ("" when one does).
    const std::string& Unheld() const { return unheld_; }

    // Adds an entry; one that the file cannot take is lost, and a line at
    // the end of those it holds says so.
    void Write(const std::string& text) {
        if (lines_ < 0 || !note_.empty()) return;
        const off_t before = ::lseek(lines_, 0, SEEK_END);
        if (const int error = WriteAll(lines_, text); error != 0) {
            if (before >= 0) ::ftruncate(lines_, before);
            note_ = LogEntryText(TLogLines(
                "The lines of this run from here on cannot be held for the run log \"" + name_ + "\": " +
                vorn::temporary_failure_text("A temporary file cannot be written", vorn::temporary_folder(),
                                             error)));
        }
    }
    void SetNote(const std::string& text) { note_ = text; }

    // Writes the lines to the log when its locks are free, after the lines
    // that runs of the user saved for it, and after them what `end` writes
    // through the append it is given; else the refusal, and nothing is
    // written. The log's locks are released either way.
    std::optional<Refusal>
    TryLog(const std::function<void(const std::function<bool(std::string_view)>&)>& end) {
        Locks locks;
        const std::optional<Refusal> refused = take_locks(log_, shared_, file_, name_, locks);
        if (refused) return refused;
        const bool regular = S_ISREG(file_.st_mode);
        const auto append = [&](std::string_view text) {
            return (!regular || ::lseek(log_, 0, SEEK_END) >= 0) && WriteAll(log_, text) == 0;
        };
        // Told in the saved file as it goes, from the saved lines of other
        // runs on: a run killed meanwhile leaves a line saying how far it
        // got.
        saved_.SetState(kWriting);
        if (locks.Run && locks.Run->State() == vcl::TUserLock::Owned)
            if (const std::string elsewhere = WriteSavedLines(log_, name_, path_, file_, append).Elsewhere;
                !elsewhere.empty())
                append(LogEntryText(TLogLines(elsewhere)));
        if (lines_ >= 0)
            CopyLines(
                lines_, 0, append, [&](off_t done, off_t piece) { saved_.SetProgress(done, piece > 0); },
                false, false);
        if (!note_.empty()) append(note_);
        end(append);
        saved_.SetState(kWritten);
        // The write lock goes with the log's descriptor, before any other
        // of the file's is closed.
        ::close(log_);
        log_ = -1;
        return std::nullopt;
    }

    // Tells a later run that the run's work is done.
    void Waiting() {
        if (!waiting_) saved_.SetState(kWaiting);
        waiting_ = true;
    }

    // Saves the lines in the lock folder for the next run that writes the
    // log, with `last` (an entry: why) after them; false where they cannot
    // be saved (the user has no lock folder, or it had no room).
    bool Save(const char* state, const std::string& last) {
        return saved_ready_ && saved_.Save(state, [&](const std::function<bool(std::string_view)>& append) {
            return write(append) && append(last);
        });
    }
    // Where Save saved them.
    std::string Saved() const { return saved_.Where(); }

private:
    // The lines held and what the note adds to them.
    bool write(const std::function<bool(std::string_view)>& append) {
        bool written = true;
        if (lines_ >= 0 && ::lseek(lines_, 0, SEEK_SET) == 0) written = copy_file(lines_, append);
        if (written && !note_.empty()) written = append(note_);
        return written;
    }

    int log_;
    bool shared_;
    struct stat file_;
    std::string name_;
    std::string path_;
    int lines_ = -1;
    std::string unheld_; // why there is no file for the lines
    std::string note_;   // an entry written after what is held: why lines are missing
    TSavedFile saved_;
    bool saved_ready_ = false;
    bool waiting_ = false;
};

namespace {

// Guards the lines of the run against the thread that the ending signals
// come to: what TRunLog writes, its held lines, and `current`. The stop
// keeps it to the end, so that a run that goes on meanwhile stops at its
// next line.
std::mutex log_mutex;
// The run log of the process's run, the one that a signal stops.
TRunLog* current = nullptr;

} // namespace

void TRunLog::SetDestination(const std::string& name) {
    Fallback& f = fallback();
    f.Name = name;
    f.Target = vcl::ExamineOutput(name);
    choose_fallback();
}

TRunLog::TRunLog() = default;

TRunLog::~TRunLog() {
    Close();
    const std::lock_guard<std::mutex> lock(log_mutex);
    if (current == this) current = nullptr;
}

void TRunLog::begin() {
    {
        const std::lock_guard<std::mutex> lock(log_mutex);
        current = this;
        stage_ = TStage::Running;
    }
    // From the run's first line on, a signal that stops it is settled
    // outside any handler, whatever the run is doing.
    vcl::HandEndingSignalsTo(&TRunLog::stopped);
}

bool TRunLog::Open(const std::string& fileName) {
    if (fd_ >= 0 || holds_lines()) return false;
    begin();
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
    // The file as the run found it, for Withdraw.
    const off_t found_size = file.st_size;
    const off_t found_offset = S_ISREG(file.st_mode) ? ::lseek(fd, 0, SEEK_CUR) : -1;
    // The null device keeps nothing that lines could mix in: runs that
    // discard their lines there overlap freely.
    Locks locks;
    const vcl::TOutputTarget opened = vcl::ExamineOutput(fd);
    const std::optional<Refusal> refused = opened.Kind == vcl::TOutputTarget::NullDevice
                                               ? std::nullopt
                                               : take_locks(fd, shared, file, fileName, locks);
    if (refused) {
        if (opened.Exists) fallback().LeftLog = opened;
        choose_fallback();
        // The log is all the run has to write to: its lines wait for it.
        if (fallback_fd.load() < 0) {
            hold_lines(fd, shared, file, fileName, refused->why);
            return false;
        }
        ::close(fd); // releases the locks taken
        Divert(refused->why, opened);
        return false;
    }
    const bool regular = S_ISREG(file.st_mode);
    {
        const std::lock_guard<std::mutex> lock(log_mutex);
        fd_ = fd;
        name_ = fileName;
        start_ = -1;
        if (locks.Run && locks.Run->State() == vcl::TUserLock::Owned) {
            // What earlier runs saved for the log, before this run's lines and
            // out of reach of Withdraw; a signal meanwhile stops it at a
            // line's end, and its line follows.
            const auto append = [&](std::string_view text) {
                return (!regular || ::lseek(fd, 0, SEEK_END) >= 0) && WriteAll(fd, text) == 0;
            };
            if (const std::string elsewhere =
                    WriteSavedLines(fd, fileName, log_path(fd, fileName, file), file, append).Elsewhere;
                !elsewhere.empty())
                append(LogEntryText(TLogLines(elsewhere)));
        }
        if (regular) ::fstat(fd, &file);
        // Lines that earlier runs saved stay; a line break that ended a line
        // cut short, alone, goes with the run's lines.
        const bool found = regular && file.st_size <= found_size + 1;
        start_ = !regular ? -1 : found ? found_size : file.st_size;
        offset_ = !regular ? -1 : found ? found_offset : ::lseek(fd, 0, SEEK_CUR);
        made_ = made;
        keep_ = regular;
        kept_.clear();
    }
    flock_fd_ = std::exchange(locks.Flock, -1);
    run_lock_ = std::move(locks.Run);
    if (!locks.Unkept.empty()) {
        // Said where the log is, and on standard error unless that is the
        // log too.
        const std::string why = "Runs naming the run log \"" + fileName +
                                "\" are kept apart by its file's locks only: " + locks.Unkept;
        if (takes_lines(STDERR_FILENO) && !opened.WritesInto(STDERR_FILENO))
            WriteAll(STDERR_FILENO, "tessaform: " + vcl::AnsiVisibleText(why, {vcl::vfKeepTab}) + "\n");
        WriteLine(why);
    }
    return true;
}

bool TRunLog::holds_lines() const {
    const std::lock_guard<std::mutex> lock(log_mutex);
    return held_ != nullptr;
}

void TRunLog::hold_lines(int fd, bool shared, const struct stat& file, const std::string& name,
                         const std::string& why) {
    auto held = std::make_unique<THeldLines>(fd, shared, file, name);
    if (!held->Unheld().empty())
        held->SetNote(LogEntryText(
            TLogLines(why + "; the lines of this run cannot be held for it: " + held->Unheld())));
    {
        const std::lock_guard<std::mutex> lock(log_mutex);
        held_ = std::move(held);
        name_ = name;
    }
    WriteLine(why + "; the lines of this run are held and written to it as one block once it is free");
}

void TRunLog::stopped(int sig) {
    // Whatever writes lines of other runs stopped at a line's end, and left
    // the mutex to this thread (vcl::EndingSignal told it).
    std::unique_lock<std::mutex> lock(log_mutex);
    if (current) current->settle_stop(sig, lock);
    // Kept until the signal ends the process: a run that goes on meanwhile
    // stops at its next line, and never ends as if no signal had come.
    lock.release();
}

void TRunLog::settle_stop(int sig, std::unique_lock<std::mutex>& lock) {
    if (stage_ != TStage::Running) return;
    if (held_) {
        settle_held_lines(sig, lock);
        // Saved, or lost: the line that says so ends them.
        stage_ = TStage::Stopped;
        return;
    }
    end_stopped(sig, [&](std::string_view text) {
        write_locked(std::string(text));
        return true;
    });
}

bool TRunLog::settle_pending_stop(std::unique_lock<std::mutex>& lock) {
    const int sig = stopping();
    if (sig != 0 && stage_ == TStage::Running) settle_stop(sig, lock);
    return sig != 0;
}

void TRunLog::end_stopped(int sig, const std::function<bool(std::string_view)>& write) {
    if (sig == 0 || stage_ != TStage::Running) return;
    stage_ = TStage::Stopped;
    write(stop_entry(sig));
}

void TRunLog::settle_held_lines(int sig, std::unique_lock<std::mutex>& lock) {
    if (sig == kWithdrawn) {
        // Not to be written, nor saved: the run's file of them goes too.
        held_.reset();
        return;
    }
    const std::string stopped = sig ? "This run was stopped by " + signal_name(sig) : "";
    int pause = kFirstPause;
    for (;;) {
        // A block that a signal stops, now or while it is written, ends as a
        // stopped run's lines do.
        const std::optional<Refusal> refused =
            held_->TryLog([&](const std::function<bool(std::string_view)>& append) {
                end_stopped(sig ? sig : stopping(), append);
            });
        if (!refused) break;
        // The locker may let the log go and live on: the log is tried
        // again, never the locker's end awaited; but only while the run
        // ends on its own and what keeps the log is the user's or root's (no
        // other user keeps a run waiting) and is not waiting for this run
        // to end.
        const bool starter = refused->locker > 0 && vcl::IsAncestor(refused->locker);
        if (!sig && (refused->user_lock || (refused->locker > 0 && !starter))) {
            held_->Waiting();
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(pause));
            lock.lock();
            if (!held_) return; // a signal settled them meanwhile
            pause = std::min(pause * 2, kLongestPause);
            continue;
        }
        const std::string why =
            sig       ? stopped + " before it could write its lines to the run log \"" + name_ + "\""
            : starter ? refused->why + ", which started this run and may wait for it to end"
                      : refused->why;
        if (!held_->Save(sig ? kStopped : kGaveUp,
                         LogEntryText(TLogLines(why + ": they are saved in \"" + held_->Saved() +
                                                "\" for the next run of the user that writes that log"))))
            lines_lost_ = true; // nowhere they could go: the run's end says so
        break;
    }
    held_.reset();
}

void TRunLog::Close() {
    {
        std::unique_lock<std::mutex> lock(log_mutex);
        settle_pending_stop(lock);
    }
    close_log();
    {
        const std::lock_guard<std::mutex> lock(log_mutex);
        if (stage_ == TStage::Running) stage_ = TStage::Ended;
    }
    // A signal that came meanwhile ends the process as it would have: the
    // run does not end as if none had come.
    if (stopping())
        for (;;) ::pause();
}

void TRunLog::close_log() {
    std::unique_lock<std::mutex> lock(log_mutex);
    if (held_) settle_held_lines(0, lock);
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
    const std::lock_guard<std::mutex> lock(log_mutex);
    keep_ = false;
    kept_.clear();
    kept_.shrink_to_fit();
}

void TRunLog::Refuse(const std::string& fileName, const std::string& reason) {
    begin();
    Divert("The run log is not opened: " + reason, vcl::ExamineOutput(fileName));
}

void TRunLog::Withdraw(const std::string& reason) {
    std::unique_lock<std::mutex> lock(log_mutex);
    if (held_) {
        // Not to be written, and the run has nothing else to write to.
        const vcl::TOutputTarget log = vcl::ExamineOutput(held_->Log());
        settle_held_lines(kWithdrawn, lock);
        lock.unlock();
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
                struct stat opened {};
                if (walked.Exists() && ::fstat(fd_, &opened) == 0 && walked.Stat().st_dev == opened.st_dev &&
                    walked.Stat().st_ino == opened.st_ino)
                    ::unlinkat(walked.Folder(), walked.Name().c_str(), 0);
            } catch (vcl::Exception&) {
                // Left empty.
            }
        }
    }
    const vcl::TOutputTarget log = vcl::ExamineOutput(fd_);
    lock.unlock();
    close_log();
    Divert(reason, log);
    lock.lock();
    write_locked(written, false);
}

void TRunLog::Divert(const std::string& reason, const vcl::TOutputTarget& log) {
    if (log.Exists) fallback().LeftLog = log;
    choose_fallback();
    if (fallback_fd.load() == STDOUT_FILENO && takes_lines(STDERR_FILENO)) {
        const std::string text = "tessaform: " + vcl::AnsiVisibleText(reason, {vcl::vfKeepTab}) +
                                 "; the lines go to standard output\n";
        WriteAll(STDERR_FILENO, text);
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

void TRunLog::WriteEntry(const TLogLines& entry) {
    const std::string text = LogEntryText(entry);
    std::unique_lock<std::mutex> lock(log_mutex);
    if (settle_pending_stop(lock)) {
        // The signal ends the process once its thread is done: no line of
        // the run's follows the one that says so.
        lock.unlock();
        for (;;) ::pause();
    }
    if (fd_ >= 0) {
        // A file is appended to whatever the descriptor: one that the log
        // shares with the shell (3<>file, >file) writes where its offset
        // stands, which may be over the file's lines; through it, so that
        // what the shell writes there next follows the run's lines.
        int error = start_ >= 0 && ::lseek(fd_, 0, SEEK_END) < 0 ? errno : 0;
        if (error == 0) error = WriteAll(fd_, text);
        if (error == 0) {
            if (keep_) kept_ += text;
            return;
        }
        const vcl::TOutputTarget log = vcl::ExamineOutput(fd_);
        lock.unlock();
        close_log();
        Divert("The run log \"" + name_ + "\" cannot be written: " + vcl::SysErrorMessage(error), log);
        lock.lock();
    }
    write_locked(text);
}

void TRunLog::write_locked(const std::string& text, bool to_log) {
    if (to_log && fd_ >= 0) {
        if (start_ >= 0) ::lseek(fd_, 0, SEEK_END);
        if (WriteAll(fd_, text) == 0 && keep_) kept_ += text;
        return;
    }
    if (to_log && held_) {
        held_->Write(text);
        return;
    }
    // Nowhere else to say it when the fallback fails too.
    if (const int fd = fallback_fd.load(); fd >= 0) WriteAll(fd, text);
}
