#include "builder/app/run_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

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

// The destination of the process's runs (SetDestination), read on the
// main thread, and the descriptor that the lines go to while no log is
// open, -1 for none, read by any.
struct Destination {
    std::string Name;
    vcl::TOutputTarget Target;
};
Destination& destination() {
    static Destination d;
    return d;
}
std::atomic<int> fallback_fd{STDOUT_FILENO};

// 0, or the error that stopped the write.
int write_all(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += size_t(n);
    }
    return 0;
}

// The processes that hold a flock of the file (/proc/locks), with their
// effective and real users; those that are gone or not visible here are
// left out.
struct LockHolder {
    pid_t pid;
    uid_t uid;
    uid_t real;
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
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string entry; std::getline(status, entry);) {
            unsigned long real = 0, effective = 0;
            if (std::sscanf(entry.c_str(), "Uid: %lu %lu", &real, &effective) == 2) {
                holders.push_back({pid_t(pid), uid_t(effective), uid_t(real)});
                break;
            }
        }
    }
    return holders;
}

// Whether one of the process's descriptors of the file is open for writing
// (the flags that /proc/<pid>/fdinfo shows); nullopt when its descriptors
// cannot be read here (another user's, to a run that is not root's).
std::optional<bool> writes_to(pid_t pid, const struct stat& file) {
    const std::string process = "/proc/" + std::to_string(pid);
    DIR* fds = ::opendir((process + "/fd").c_str());
    if (!fds) return errno == EACCES || errno == EPERM ? std::nullopt : std::optional<bool>(false);
    bool writer = false;
    for (const dirent* e; !writer && (e = ::readdir(fds));) {
        const std::string fd = e->d_name;
        struct stat held {};
        if (fd.find_first_not_of("0123456789") != std::string::npos ||
            ::stat((process + "/fd/" + fd).c_str(), &held) != 0 || held.st_dev != file.st_dev ||
            held.st_ino != file.st_ino)
            continue;
        std::ifstream info(process + "/fdinfo/" + fd);
        for (std::string line; std::getline(info, line);) {
            unsigned flags = 0;
            if (std::sscanf(line.c_str(), "flags: %o", &flags) == 1) {
                writer = (flags & O_ACCMODE) != O_RDONLY;
                break;
            }
        }
    }
    ::closedir(fds);
    return writer;
}

// Takes the write lock over the whole log. Only a process that has the file
// open for writing can hold one, so unlike a flock it is never a reader's,
// and a wrapper that holds the flock for its run (opening the file only for
// reading, as flock(1) does) cannot stand for the run here: two runs under
// one wrapper's flock are still kept apart. False when another process holds
// a write lock over any part of the file; true when the lock is taken, or
// when only readers' locks stand in its way or the file takes no such lock
// (then the flock decides alone).
bool take_write_lock(int fd) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EACCES) return true;
        // A read lock asked for is refused only by a writer's lock.
        struct flock writer {};
        writer.l_type = F_RDLCK;
        writer.l_whence = SEEK_SET;
        if (::fcntl(fd, F_OFD_GETLK, &writer) != 0) return true;
        if (writer.l_type == F_WRLCK) return false;
        // Readers' locks, or released meanwhile.
    }
    return true;
}

// Takes the log's locks; "" when the log may be written, else why not. Of
// the flock, only a lock of the same user's or root's that writes the log
// keeps it closed: anybody who may read the file can take one, and would
// otherwise silence the run. A holder whose descriptors cannot be read here
// counts as a writer when it runs as the user it really is (not a
// set-user-ID program that another user started). A lock that this very
// process took before it became the run (flock(1) -F) is the run's own.
std::string take_lock(int fd, const std::string& name) {
    if (!take_write_lock(fd)) return "The run log \"" + name + "\" is locked for writing by another process";
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK)
            return "The run log \"" + name + "\" cannot be locked: " + vcl::SysErrorMessage(errno);
        struct stat file {};
        if (::fstat(fd, &file) != 0) return {};
        const std::vector<LockHolder> holders = lock_holders(file);
        for (const LockHolder& holder : holders) {
            if (holder.pid == ::getpid() || (holder.uid != ::geteuid() && holder.uid != 0)) continue;
            const std::optional<bool> writes = writes_to(holder.pid, file);
            if (writes ? *writes : holder.real == holder.uid)
                return "The run log \"" + name + "\" is locked by process " + std::to_string(holder.pid);
        }
        if (!holders.empty()) return {};
        // Released meanwhile, or held by a process not visible here.
    }
    return {};
}

} // namespace

void TRunLog::SetDestination(const std::string& name) {
    Destination& d = destination();
    d.Name = name;
    d.Target = vcl::ExamineOutput(name);
    fallback_fd = !d.Target.WritesInto(STDOUT_FILENO)   ? STDOUT_FILENO
                  : !d.Target.WritesInto(STDERR_FILENO) ? STDERR_FILENO
                                                        : -1;
}

TRunLog::~TRunLog() {
    Close();
}

bool TRunLog::Open(const std::string& fileName) {
    if (fd_ >= 0) return false;
    const Destination& cube = destination();
    if (cube.Target.Kind == vcl::TOutputTarget::Stream &&
        cube.Target.WritesInto(vcl::ExamineOutput(fileName))) {
        Divert("The run log is not opened: \"" + fileName + "\" is where the destination cube \"" +
               cube.Name + "\" is written");
        return false;
    }
    int fd = -1;
    bool made = false;
    try {
        fd = vcl::OpenToAppend(fileName, &made);
    } catch (vcl::Exception& e) {
        Divert("The run log is not opened: " + e.Message());
        return false;
    }
    const std::string busy = take_lock(fd, fileName);
    if (!busy.empty()) {
        ::close(fd); // releases the locks taken
        Divert(busy);
        return false;
    }
    struct stat file {};
    fd_ = fd;
    name_ = fileName;
    start_ = ::fstat(fd, &file) == 0 && S_ISREG(file.st_mode) ? file.st_size : -1;
    made_ = made;
    return true;
}

void TRunLog::Close() {
    if (fd_ < 0) return;
    ::close(fd_); // releases the lock with the descriptor
    fd_ = -1;
}

void TRunLog::Withdraw(const std::string& reason) {
    if (fd_ < 0) return;
    std::string written;
    if (start_ >= 0) {
        // The log's descriptor only writes: what the run wrote is read
        // through one of its own.
        const int reader =
            ::open(("/proc/self/fd/" + std::to_string(fd_)).c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
        for (off_t at = start_; reader >= 0;) {
            char buffer[65536];
            const ssize_t n = ::pread(reader, buffer, sizeof buffer, at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            written.append(buffer, size_t(n));
            at += n;
        }
        if (reader >= 0) ::close(reader);
        while (::ftruncate(fd_, start_) != 0 && errno == EINTR) {
        }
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
    Close();
    Divert(reason);
    if (const int fd = fallback_fd.load(); fd >= 0) write_all(fd, written);
}

void TRunLog::Divert(const std::string& reason) {
    if (fallback_fd.load() == STDOUT_FILENO) {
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

void TRunLog::WriteEntry(const TLogLines& entry) {
    std::string text = LogTimestamp(std::time(nullptr));
    for (const std::string& line : entry.Lines) text += vcl::AnsiVisibleText(line, {vcl::vfKeepTab}) + "\n";
    if (entry.Lines.empty()) text += "\n";
    if (fd_ >= 0) {
        const int error = write_all(fd_, text);
        if (error == 0) return;
        Close();
        Divert("The run log \"" + name_ + "\" cannot be written: " + vcl::SysErrorMessage(error));
    }
    // Nowhere else to say it when the fallback fails too.
    if (const int fd = fallback_fd.load(); fd >= 0) write_all(fd, text);
}
