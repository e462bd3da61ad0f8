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

// The time stamp and the entry's lines, each escaped and ended by LF.
std::string entry_text(const TLogLines& entry) {
    std::string text = LogTimestamp(std::time(nullptr));
    for (const std::string& line : entry.Lines) text += vcl::AnsiVisibleText(line, {vcl::vfKeepTab}) + "\n";
    if (entry.Lines.empty()) text += "\n";
    return text;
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

// How far a copy of lines got.
enum class Copied { Whole, Stopped, Failed };

// Copies the lines of the file `from`, from `at` on, through `write` in
// pieces of whole lines, telling `told` before each piece how far it got
// and how long the piece under way is, and after it how far it got with
// none under way (0). A last line without its LF (one that its writer did not
// finish) is left out with `whole_lines`, else ended by one. Stops at a
// line's end once a signal stops the run, when `stoppable`.
Copied copy_lines(int from, off_t at, const std::function<bool(std::string_view)>& write,
                  const std::function<void(off_t done, off_t piece)>& told, bool whole_lines,
                  bool stoppable) {
    char buffer[65536];
    std::string tail;
    off_t done = 0;
    const auto piece = [&](std::string_view text) {
        told(done, off_t(text.size()));
        if (!write(text)) return false;
        done += off_t(text.size());
        told(done, 0);
        return true;
    };
    for (;;) {
        if (stoppable && stopping() != 0) return Copied::Stopped;
        const ssize_t n = ::pread(from, buffer, sizeof buffer, at + done + off_t(tail.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Copied::Failed;
        if (n == 0) {
            if (tail.empty() || whole_lines) return Copied::Whole;
            return piece(tail + "\n") ? Copied::Whole : Copied::Failed;
        }
        tail.append(buffer, size_t(n));
        const size_t end = tail.rfind('\n');
        if (end == std::string::npos) continue;
        if (!piece(std::string_view(tail).substr(0, end + 1))) return Copied::Failed;
        tail.erase(0, end + 1);
    }
}

// "dd-mm-yyyy hh:nn:ss" of a local time.
std::string time_text(std::time_t when) {
    const std::string stamp = LogTimestamp(when);
    return stamp.substr(1, stamp.size() - 3);
}

std::string signal_name(int sig) {
    const char* name = sigabbrev_np(sig);
    return name ? std::string("SIG") + name : "signal " + std::to_string(sig);
}

// The line that ends the lines of a run that `sig` stopped, where they go.
std::string stop_entry(int sig) {
    return entry_text(TLogLines("This run was stopped by " + signal_name(sig) + "; its lines end here"));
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

// ---- lines saved in the lock folder ----
//
// A run that holds lines makes "lines-<16 hex digits>.part" in the user's
// lock folder at once, locked (flock) while it lives, and writes its header
// there: who holds lines for which log since when, and how far the run has
// got. Where the run cannot write its lines to the log, it saves them
// there after the header, ended by a line that says why, and gives the file
// the name ".lines" (a link: never over another file). A ".part" that
// nobody holds is what a run left that ended before it could write or save
// all its lines. The next run of the user that writes the log (the same
// path, the same file system) writes them there first; runs of other logs
// say where they wait.

constexpr char kSavedPrefix[] = "lines-";
constexpr char kSavedSuffix[] = ".lines";
constexpr char kPartSuffix[] = ".part";
// A block being given this version's layout (TSavedBlock::Rewrite): one
// that nobody holds is what a run killed meanwhile left.
constexpr char kNewSuffix[] = ".new";

// 16 random hex digits for a name that no other run takes.
std::string random_text() {
    unsigned char bytes[8] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) {
        static std::atomic<unsigned> counter{0};
        const unsigned long long mix = (static_cast<unsigned long long>(::getpid()) << 32) ^
                                       static_cast<unsigned long long>(std::time(nullptr)) ^ counter++;
        std::memcpy(bytes, &mix, sizeof bytes);
    }
    char text[17];
    for (int i = 0; i < 8; ++i) std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
    return text;
}

// The file of saved lines that a run makes in the lock folder as it begins
// to hold lines, locked (flock) while the run lives.
class TSavedFile {
public:
    TSavedFile() = default;
    ~TSavedFile() {
        if (block_ && !kept_ && vcl::StillNamed(folder_, part_, block_->Fd()))
            ::unlinkat(folder_, part_.c_str(), 0);
        block_.reset();
        if (folder_ >= 0) ::close(folder_);
    }
    TSavedFile(const TSavedFile&) = delete;
    TSavedFile& operator=(const TSavedFile&) = delete;

    // Makes the file with its header; false where the user has no lock
    // folder or it takes no file.
    bool Make(const std::string& path, dev_t device) {
        std::string why;
        const vcl::TLockFolder where = vcl::UserLockFolder();
        folder_ = vcl::OpenLockFolder(where, why);
        if (folder_ < 0) return false;
        folder_path_ = where.Path;
        for (int attempt = 0; attempt < 8; ++attempt) {
            base_ = kSavedPrefix + random_text();
            part_ = base_ + kPartSuffix;
            const int fd =
                ::openat(folder_, part_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 && errno == EEXIST) continue;
            if (fd < 0) break;
            // Locked before it says anything: a file that nobody holds and
            // that has a header is one whose run ended.
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !vcl::StillNamed(folder_, part_, fd)) {
                ::close(fd);
                continue;
            }
            block_ = TSavedBlock::Make(fd, path, device);
            if (block_) return true;
            ::unlinkat(folder_, part_.c_str(), 0);
            ::close(fd);
            break;
        }
        return false;
    }

    void SetState(const char* state) {
        if (block_) block_->SetState(state);
    }
    // How far the run got writing the lines it held to the log itself.
    void SetProgress(off_t written, bool unsure) {
        if (block_) block_->SetProgress(written, unsure);
    }

    // Where the lines are saved, once Save has them there.
    std::string Where() const { return folder_path_ + "/" + base_ + kSavedSuffix; }

    // Saves after the header what `write` writes, and gives the file its
    // ".lines" name; false when that fails, leaving what could be written
    // for the next run to tell.
    bool Save(const char* state,
              const std::function<bool(const std::function<bool(std::string_view)>&)>& write) {
        if (!block_) return false;
        kept_ = true;
        SetState(state);
        // Among the blocks of its log, it stands where it is saved.
        block_->SetOrder(SavedOrderNow());
        if (!write([&](std::string_view text) { return block_->Append(text); }) || ::fsync(block_->Fd()) != 0)
            return false;
        for (int attempt = 0; attempt < 8; ++attempt) {
            const std::string saved = base_ + kSavedSuffix;
            if (::linkat(folder_, part_.c_str(), folder_, saved.c_str(), 0) == 0) {
                ::unlinkat(folder_, part_.c_str(), 0);
                return true;
            }
            if (errno != EEXIST) return false;
            base_ = kSavedPrefix + random_text();
        }
        return false;
    }

private:
    int folder_ = -1;
    std::string folder_path_;
    std::string base_, part_;
    std::optional<TSavedBlock> block_;
    bool kept_ = false; // for a later run: removed at the end otherwise
};

// What a line about the saved file `name` says becomes of its lines.
std::string waits_for(const std::string& name, const TSavedBlock* block) {
    const std::string file = "\"" + name + "\" for ";
    if (!block) return file + "a log it does not name: read them, or remove them";
    if (block->Header().Path.empty())
        return file + "a pipe, FIFO or terminal, where no run can write them: read them, or remove them";
    return file + "\"" + block->Header().Path + "\": a run that writes that log writes them there first";
}

// A description of the run's own that reads the log `fd` (the file `file`,
// `name` as the run named it), which may only write: opened again through
// /proc, else through its name, or `also`, while that leads to the file; -1
// where none can be had.
int log_reader(int fd, const std::string& name, const struct stat& file, const std::string& also = "") {
    const int reader = vcl::ReopenDescriptor(fd, O_RDONLY | O_NOCTTY | O_NONBLOCK, file);
    if (reader >= 0 || !S_ISREG(file.st_mode)) return reader;
    for (const std::string* path : {&name, &also}) {
        if (path->empty()) continue;
        try {
            const vcl::TWalkedPath walked(*path);
            if (walked.OwnDescriptor() >= 0 || !walked.Exists() || walked.Stat().st_dev != file.st_dev ||
                walked.Stat().st_ino != file.st_ino)
                continue;
            const int opened = walked.Open(O_RDONLY | O_NOCTTY | O_NONBLOCK);
            struct stat st {};
            if (::fstat(opened, &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino)
                return opened;
            ::close(opened);
        } catch (vcl::Exception&) {
            // No such name leads to it.
        }
    }
    return -1;
}

// Whether the log that `reader` reads ends with a line that its writer did
// not finish (one killed while it wrote): its last byte is no line break.
bool ends_cut_short(int reader) {
    struct stat now {};
    char last = '\n';
    return ::fstat(reader, &now) == 0 && now.st_size > 0 && ::pread(reader, &last, 1, now.st_size - 1) == 1 &&
           last != '\n';
}

// Whether what stands in the log that `reader` reads right before `at` is
// what `mark` marks.
bool marked(int reader, off_t at, const TLogMark& mark) {
    if (at < off_t(mark.Size)) return false;
    std::string before(mark.Size, '\0');
    return ::pread(reader, before.data(), mark.Size, at - off_t(mark.Size)) == ssize_t(mark.Size) &&
           MarkOf(before) == mark;
}

// How many bytes of the saved file `saved` from `saved_at` on (`most` at
// the most) stand in the log that `reader` reads from `log_at` on, as they
// are there.
off_t standing(int reader, int saved, off_t saved_at, off_t log_at, off_t most) {
    char ours[65536], theirs[65536];
    off_t same = 0;
    while (same < most) {
        const ssize_t a = ::pread(saved, ours, sizeof ours, saved_at + same);
        const ssize_t b = ::pread(reader, theirs, sizeof theirs, log_at + same);
        if (a <= 0 || b <= 0) break;
        const size_t n = size_t(std::min<off_t>({off_t(a), off_t(b), most - same}));
        const size_t equal = size_t(std::mismatch(ours, ours + n, theirs).first - ours);
        same += off_t(equal);
        if (equal < n) break;
    }
    return same;
}

// Where the line that holds the byte `at` of the file `fd` (from `from`
// on) starts: `at` itself when it starts one.
off_t line_start(int fd, off_t from, off_t at) {
    char buffer[4096];
    for (off_t end = at; end > from;) {
        const off_t begin = std::max(from, end - off_t(sizeof buffer));
        if (::pread(fd, buffer, size_t(end - begin), begin) != end - begin) return from;
        for (off_t i = end - begin; i > 0; --i)
            if (buffer[i - 1] == '\n') return begin + i;
        end = begin;
    }
    return from;
}

// Whether the block of `header` was saved for the log at `path` (the file
// `file`): the same path on the same file system, or a path that leads to
// that file now, where the run can tell no path of its log (no /proc for a
// descriptor's name) or names it by another.
bool for_log(const TSavedHeader& header, const std::string& path, const struct stat& file) {
    if (header.Path.empty() || header.Device != file.st_dev) return false;
    if (header.Path == path) return true;
    try {
        const vcl::TWalkedPath walked(header.Path);
        return walked.OwnDescriptor() < 0 && walked.Exists() && walked.Stat().st_dev == file.st_dev &&
               walked.Stat().st_ino == file.st_ino;
    } catch (vcl::Exception&) {
        return false;
    }
}

// What writing the saved lines of a log came to.
struct SavedLinesWritten {
    // The line that says where lines saved for other logs wait and what
    // becomes of them ("" for none).
    std::string elsewhere;
    // A signal stopped the run before it wrote them all.
    bool stopped = false;
};

// What the user's lock folder holds for a log: its blocks, in the order
// they were saved, each taken for the run, or one that another run writes
// (no block); what waits for other logs; lines about lines that no log
// will take, said as the next run of their log would say them.
struct SavedForLog {
    struct Found {
        std::string name;
        std::optional<TSavedBlock> block;
        long long order = 0;
        pid_t pid = 0;     // whose lines
        pid_t writer = 0;  // the run that writes them, where another does (0: not seen)
        bool read = false; // held by runs that read it, for longer than a run reads one
    };
    std::vector<Found> found;
    std::string elsewhere;
    std::vector<std::string> lost;
};

// How long a run waits for a block of its log that another process holds
// exclusively before it takes it for one that another run writes: a run
// that reads a block holds it shared, and an earlier version's only while
// it read its header. And how long at the most it waits for runs that read
// one.
constexpr auto kWrittenAfter = std::chrono::seconds(1);
constexpr auto kReadAfter = std::chrono::seconds(10);

// What a run's try to take a block of its log came to.
enum class Taking { Taken, Owners, Written, Read };

// Whether the process `pid` lives (one that this one may not signal too).
bool alive(pid_t pid) {
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// Takes the block file `fd` (the file `st`, whose header said `said` before
// it was locked) for the run to write from it: an exclusive flock, at once
// where nobody holds it, else once the runs that only read it (theirs is
// shared) let it go. A ".part" (`part`) that its own run holds is that run's
// lines: Owners. One that another process holds exclusively for longer than
// a reader would is one that a run writes (`writer`, 0 where none is seen):
// Written; one that readers hold longer still, Read. A signal that stops the
// run ends the wait as Written: nothing more is written then.
Taking take_block(int fd, const struct stat& st, const TSavedHeader& said, bool part, pid_t& writer) {
    const auto begun = std::chrono::steady_clock::now();
    auto pause = std::chrono::microseconds(500);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Taking::Taken;
        if (errno == EINTR) continue;
        const bool readers = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
        if (readers) ::flock(fd, LOCK_UN);
        const auto waited = std::chrono::steady_clock::now() - begun;
        if (!readers) {
            const std::vector<pid_t> holders = vcl::FlockHolders(st);
            writer = holders.empty() ? 0 : holders.front();
            if (part &&
                (holders.empty() ? alive(said.Pid)
                                 : std::find(holders.begin(), holders.end(), said.Pid) != holders.end()))
                return Taking::Owners;
            if (waited >= kWrittenAfter) return Taking::Written;
        } else if (waited >= kReadAfter) {
            return Taking::Read;
        }
        if (stopping() != 0) return Taking::Written;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
}

// Reads the entry `entry` of the lock folder `folder` into `saved`, for the
// log at `path` (the file `file`): a block of that log taken for the run
// (take_block), one of another log only read, under a shared flock, that
// never keeps a run of that log waiting more than a moment; and removes
// what nobody holds and nothing is left of: a ".part" with no header or
// nothing to write or tell, a block that a run killed while it gave it a
// new layout left beside it. False where the file it opened left that name
// before it was read (a run gave the block a new layout meanwhile): to be
// read again.
bool scan_entry(int folder, const std::string& entry, const std::string& path, const struct stat& file,
                SavedForLog& saved) {
    const bool whole = entry.ends_with(kSavedSuffix);
    const int fd = ::openat(folder, entry.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return true;
    struct stat st {};
    const auto leave = [&](bool read) {
        ::close(fd);
        return read;
    };
    // Only an exclusive flock removes one, and only while the name leads to
    // it (`held`: the descriptor, the block's once it has one).
    const auto remove = [&](int held) {
        return ::flock(held, LOCK_EX | LOCK_NB) == 0 && vcl::StillNamed(folder, entry, held) &&
               ::unlinkat(folder, entry.c_str(), 0) == 0;
    };
    const auto waits = [&](const TSavedBlock* block) {
        saved.elsewhere += std::string(saved.elsewhere.empty() ? "" : "; ") + waits_for(entry, block);
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return leave(true);
    if (entry.ends_with(kNewSuffix)) {
        remove(fd);
        return leave(true);
    }
    // Whose lines it holds, read before it is locked: what names a log never
    // changes once it is written.
    const std::optional<TSavedHeader> said = ReadSavedHeader(fd);
    const bool mine = said && for_log(*said, path, file);
    if (mine) {
        pid_t writer = 0;
        const Taking taking = take_block(fd, st, *said, !whole, writer);
        switch (taking) {
        case Taking::Owners:
            return leave(true);
        case Taking::Written:
        case Taking::Read:
            saved.found.push_back(
                {entry, std::nullopt, SavedOrder(*said, st), said->Pid, writer, taking == Taking::Read});
            return leave(true);
        case Taking::Taken:
            break;
        }
    } else if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        // Held: by a run that holds its lines or writes them to their log.
        return leave(true);
    }
    if (!vcl::StillNamed(folder, entry, fd)) return leave(false);
    std::optional<TSavedBlock> block = TSavedBlock::Read(fd, whole);
    if (!block) {
        if (whole)
            waits(nullptr);
        else
            remove(fd);
        return leave(true);
    }
    const TSavedHeader& h = block->Header();
    if (mine != for_log(h, path, file)) {
        // Its header was being made when it was first read.
        return false;
    }
    if (block->Done()) {
        remove(block->Fd());
    } else if (mine) {
        const long long order = block->Order();
        saved.found.push_back({entry, std::move(block), order, h.Pid, 0});
    } else if (block->Lines()) {
        waits(&*block);
    } else if (h.Path.empty() && remove(block->Fd())) {
        // Nothing saved for a log that no run can write to: said once, by the
        // run that removes it.
        saved.lost.push_back("Process " + std::to_string(h.Pid) +
                             " held lines for a pipe, FIFO or terminal from " + time_text(h.Since) +
                             (h.State == kWriting
                                  ? " and ended while it wrote them there: the rest are lost"
                                  : " and ended before it could write or save them: they are lost"));
    }
    return true;
}

// Reads the lock folder `folder` for the log at `path` (the file `file`).
SavedForLog scan_saved(int folder, const std::string& path, const struct stat& file) {
    SavedForLog saved;
    DIR* entries = ::fdopendir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!entries) return saved;
    for (const dirent* e; (e = ::readdir(entries));) {
        const std::string entry = e->d_name;
        if (!entry.starts_with(kSavedPrefix) ||
            !(entry.ends_with(kSavedSuffix) || entry.ends_with(kPartSuffix) || entry.ends_with(kNewSuffix)))
            continue;
        for (int attempt = 0; attempt < 8 && !scan_entry(folder, entry, path, file, saved); ++attempt) {
        }
    }
    ::closedir(entries);
    std::sort(saved.found.begin(), saved.found.end(),
              [](const SavedForLog::Found& a, const SavedForLog::Found& b) {
                  return std::pair(a.order, a.name) < std::pair(b.order, b.name);
              });
    return saved;
}

// Where the lines of a block that a run was writing go on, and what the
// line before them says of where that run ended.
struct Resume {
    off_t from = 0; // of the block's lines
    std::string rest = "ended before it had written them all";
};

// Where the lines of `block` go on in the log `log` (the file `file`,
// named `name` by the run), as far as its header and the log tell: after
// the last of its lines that stands whole in the log where a write was
// under way; the whole piece where the log is another file since (another
// inode, shorter than where the piece began, or other bytes before that
// place than those that its mark marks), or was emptied; where the log
// cannot be read back (neither through /proc, nor by the run's name for it,
// nor by the block's), as far as its length tells, a line cut short there
// ended through `append` first.
Resume resume_point(const TSavedBlock& block, int log, const std::string& name, const struct stat& file,
                    const std::function<bool(std::string_view)>& append) {
    const TSavedHeader& h = block.Header();
    Resume r{h.Written};
    if (!h.Unsure) return r;
    struct stat now {};
    const bool regular = ::fstat(log, &now) == 0 && S_ISREG(now.st_mode);
    const auto rotated = [&] {
        // The piece is not in this file.
        r.rest = "ended while it wrote them, so the lines before these may stand in part in the log's "
                 "earlier file";
        return r;
    };
    if ((h.LogFile != 0 && h.LogFile != (file.st_ino & 0x7fffffffffffffffull)) ||
        (regular && now.st_size < h.LogAt))
        return rotated();
    const off_t lines = h.End + h.Written;
    if (const int reader = log_reader(log, name, file, h.Path); reader >= 0) {
        if (h.Mark.Size > 0 && !marked(reader, h.LogAt, h.Mark)) {
            ::close(reader);
            return rotated();
        }
        const off_t stood = standing(reader, block.Fd(), lines, h.LogAt, h.Piece);
        // Read back only by the block's path, the log may still end cut short.
        if (ends_cut_short(reader)) append("\n");
        ::close(reader);
        r.from = line_start(block.Fd(), lines, lines + stood) - h.End;
        if (r.from < h.Written + stood)
            r.rest = "ended while it wrote one of them, which stands above cut short";
        return r;
    }
    // Its length tells how much of the piece may stand there: a line cut
    // short there is ended before anything follows.
    const off_t stood = regular ? std::min(now.st_size - h.LogAt, h.Piece) : 0;
    r.from = line_start(block.Fd(), lines, lines + stood) - h.End;
    if (r.from < h.Written + stood) append("\n");
    r.rest = "ended while it wrote them, so the lines before these may stand above in part";
    return r;
}

// The line before what a later run writes of `block`, saying whose lines
// follow or what became of them (`folder`: the lock folder's path).
std::string block_intro(const TSavedBlock& block, const Resume& resume, const std::string& folder) {
    const TSavedHeader& h = block.Header();
    const std::string pid = std::to_string(h.Pid);
    if (!block.Whole() && h.State == kWriting)
        // Its lines were in a file of its own: those it wrote are here.
        return "Process " + pid + " held lines for this log from " + time_text(h.Since) +
               (h.Written > 0 || h.Unsure
                    ? " and ended while it wrote them here (it was killed): they stand above, from its line "
                      "of " +
                          time_text(h.Since) +
                          " that says they were held on, up to where it ended, and any after those are lost"
                    : " and ended as it began to write them here, before it wrote any of them: they are lost "
                      "(it "
                      "was killed)");
    if (!block.Fits())
        return "The lines of process " + pid +
               " follow, all of them: their file tells that runs wrote more of them than it holds, so some "
               "of them "
               "may stand above already";
    if (h.Written > 0 || h.Unsure)
        return "The rest of the lines of process " + pid + " follow: a run that was writing them here " +
               resume.rest;
    if (block.Whole())
        return "The lines of process " + pid +
               (h.State == kStopped ? ", which was stopped before it could write them here, follow"
                                    : ", which could not wait for this log, follow");
    const std::string how = h.State == kStopped   ? "when it was stopped"
                            : h.State == kGaveUp  ? "when it could not wait for this log"
                            : h.State == kWaiting ? "after its work, while it waited for this log"
                                                  : "while it worked";
    if (block.Lines())
        return "The lines of process " + pid + ", which ended " + how +
               " before it had saved them all, follow";
    return "Process " + pid + " held lines for this log from " + time_text(h.Since) + " and ended " + how +
           " before it could write or save them: they are lost (it was killed, or the lock folder \"" +
           folder + "\" had no room for them)";
}

// The line that a run writes where it leaves `f`, a block of its log, and
// the blocks saved after it (`later`), to the runs that write the log next:
// `why` it does.
std::string left_line(const SavedForLog::Found& f, const std::string& folder, bool later,
                      const std::string& why) {
    return "The lines that process " + std::to_string(f.pid) + " saved in \"" + folder + "/" + f.name +
           "\" " + why +
           (later ? "; the lines saved for this log after them are left to the next run that writes it" : "");
}

// Writes through `append`, in the order they were saved, the lines that
// runs of the user saved in the lock folder for the log at `path` (the
// file `file`, open as `log`, named `name` by the run), each after a line
// saying whose they are (block_intro), and removes them; the caller holds
// the run lock of the log. A block that a run wrote in part before it ended
// goes on from where that run got (resume_point); one that runs did not
// finish saving is written up to its last whole line, and a line says the
// rest are lost. Every piece written is told in the saved file before and
// after, with what stood in the log before it (a block of an earlier
// version's layout is given this one's first; one whose layout cannot tell
// how far a run gets, and that cannot be given this one, is left with the
// blocks saved after it, and a line says why), and once a signal stops the
// run, it stops at a line's end, the rest stay saved, and a line says that
// the run's own lines follow. A block that another run writes is left to
// it, and the blocks saved after it to the next run, as a line says.
SavedLinesWritten write_saved_lines(int log, const std::string& name, const std::string& path,
                                    const struct stat& file,
                                    const std::function<bool(std::string_view)>& append_to_log) {
    std::string why;
    const vcl::TLockFolder where = vcl::UserLockFolder();
    const int folder = where.Path.empty() ? -1 : vcl::OpenLockFolder(where, why);
    if (folder < 0) return {};
    SavedForLog saved = scan_saved(folder, path, file);
    // What the run wrote last to the log marks where a piece begins.
    std::string last;
    const auto append = [&](std::string_view text) {
        if (!append_to_log(text)) return false;
        last.append(text.substr(text.size() - std::min(text.size(), kMarkBytes)));
        if (last.size() > kMarkBytes) last.erase(0, last.size() - kMarkBytes);
        return true;
    };
    const auto line = [](const std::string& text) { return entry_text(TLogLines(text)); };
    for (const std::string& text : saved.lost) append(line(text));
    bool stopped = false, begun = false;
    for (size_t at = 0; at < saved.found.size(); ++at) {
        SavedForLog::Found& f = saved.found[at];
        if ((stopped = stopping() != 0)) break;
        const bool later = at + 1 < saved.found.size();
        if (!f.block) {
            const std::string writer = f.writer > 0 ? "process " + std::to_string(f.writer) : "another run";
            append(line(
                left_line(f, where.Path, later,
                          f.read ? "are held by runs that read them, for longer than a run reads a block: "
                                   "this run leaves them"
                                 : "are being written by " + writer + ": this run leaves them to it")));
            break;
        }
        TSavedBlock& block = *f.block;
        // The lines of a run that wrote its own to the log are not in the
        // file: its header tells how far it got.
        const bool lines = block.Lines() && (block.Whole() || block.Header().State != kWriting);
        // An earlier version's header has no room for all that a run tells
        // as it writes them.
        if (lines && !block.Header().Current()) {
            const int error = block.Rewrite(folder, f.name, kSavedPrefix + random_text() + kNewSuffix);
            if (error != 0 && !block.Header().ProgressAt) {
                append(line(
                    left_line(f, where.Path, later,
                              "wait for a later run: their file, of an earlier version, has no room to tell "
                              "how far a run that writes them gets, and cannot be given this version's: " +
                                  vcl::SysErrorMessage(error))));
                break;
            }
        }
        const TSavedHeader& h = block.Header();
        const Resume resume = lines ? resume_point(block, log, name, file, append) : Resume{h.Written};
        if (block.Whole() && lines && resume.from >= block.Size() - h.End) {
            // All of them stand in the log: the run that wrote them ended
            // before it could tell so.
            ::unlinkat(folder, f.name.c_str(), 0);
            continue;
        }
        bool written = append(line(block_intro(block, resume, where.Path)));
        begun = true;
        if (lines && written) {
            const auto told = [&](off_t done, off_t piece) {
                const off_t log_at = piece ? ::lseek(log, 0, SEEK_END) : 0;
                block.SetProgress(resume.from + done, piece > 0, std::max(log_at, off_t(0)), piece,
                                  piece ? file.st_ino : 0, piece ? MarkOf(last) : TLogMark{});
            };
            const Copied copied =
                copy_lines(block.Fd(), h.End + resume.from, append, told, !block.Whole(), true);
            stopped = copied == Copied::Stopped;
            written = copied == Copied::Whole;
        }
        if (stopped) break;
        if (lines && written && !block.Whole())
            written = append(line("The lines of process " + std::to_string(h.Pid) +
                                  " end here: the rest are lost (it was killed, or the lock folder \"" +
                                  where.Path + "\" had no room for them)"));
        if (written) ::unlinkat(folder, f.name.c_str(), 0);
    }
    ::close(folder);
    if (stopped) {
        // The run's own lines never read as the end of another run's.
        if (begun)
            append(line(
                "The lines of process " + std::to_string(::getpid()) +
                " follow: it was stopped while it wrote those above, and the rest of the lines saved for "
                "this log stay saved for the next run that writes it"));
        return {"", true};
    }
    if (saved.elsewhere.empty()) return {};
    return {"Lines that runs could not write to their run logs wait in the lock folder \"" + where.Path +
                "\": " + saved.elsewhere,
            false};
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
    const int reader = log_reader(fd, name, file);
    if (reader < 0) return false;
    const bool cut = ends_cut_short(reader);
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
            note_ = entry_text(TLogLines(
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
            if (const std::string elsewhere = write_saved_lines(log_, name_, path_, file_, append).elsewhere;
                !elsewhere.empty())
                append(entry_text(TLogLines(elsewhere)));
        if (lines_ >= 0)
            copy_lines(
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
                    write_saved_lines(fd, fileName, log_path(fd, fileName, file), file, append).elsewhere;
                !elsewhere.empty())
                append(entry_text(TLogLines(elsewhere)));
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
        held->SetNote(
            entry_text(TLogLines(why + "; the lines of this run cannot be held for it: " + held->Unheld())));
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
                         entry_text(TLogLines(why + ": they are saved in \"" + held_->Saved() +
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
    const std::string text = entry_text(entry);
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
