#include "builder/app/saved_blocks.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>
#include <utility>
#include <vector>

#include "builder/app/run_log.h"
#include "platform/core/exceptions.h"
#include "platform/os/oserror.h"
#include "platform/os/process_info.h"
#include "platform/os/safe_file.h"
#include "platform/os/user_lock.h"

namespace {

constexpr char kSavedPrefix[] = "lines-";
constexpr char kSavedSuffix[] = ".lines";
constexpr char kPartSuffix[] = ".part";
// A block being given this version's layout (TSavedBlock::Rewrite): one
// that nobody holds is what a run killed meanwhile left.
constexpr char kNewSuffix[] = ".new";

// The signal that stops the run, once one does (0 until then): whatever
// writes lines of other runs stops at the next line's end.
int stopping() {
    return vcl::EndingSignal();
}

// "dd-mm-yyyy hh:nn:ss" of a local time.
std::string time_text(std::time_t when) {
    const std::string stamp = LogTimestamp(when);
    return stamp.substr(1, stamp.size() - 3);
}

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

} // namespace

TCopied CopyLines(int from, off_t at, const std::function<bool(std::string_view)>& write,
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
        if (stoppable && stopping() != 0) return TCopied::Stopped;
        const ssize_t n = ::pread(from, buffer, sizeof buffer, at + done + off_t(tail.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return TCopied::Failed;
        if (n == 0) {
            if (tail.empty() || whole_lines) return TCopied::Whole;
            return piece(tail + "\n") ? TCopied::Whole : TCopied::Failed;
        }
        tail.append(buffer, size_t(n));
        const size_t end = tail.rfind('\n');
        if (end == std::string::npos) continue;
        if (!piece(std::string_view(tail).substr(0, end + 1))) return TCopied::Failed;
        tail.erase(0, end + 1);
    }
}

int LogReader(int fd, const std::string& name, const struct stat& file, const std::string& also) {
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

bool EndsCutShort(int reader) {
    struct stat now {};
    char last = '\n';
    return ::fstat(reader, &now) == 0 && now.st_size > 0 && ::pread(reader, &last, 1, now.st_size - 1) == 1 &&
           last != '\n';
}

// ---- the block a run makes ----

TSavedFile::~TSavedFile() {
    if (block_ && !kept_ && vcl::StillNamed(folder_, part_, block_->Fd()))
        ::unlinkat(folder_, part_.c_str(), 0);
    block_.reset();
    if (folder_ >= 0) ::close(folder_);
}

bool TSavedFile::Make(const std::string& path, dev_t device) {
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
        // Locked before it says anything: a file that nobody holds and that
        // has a header is one whose run ended.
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

void TSavedFile::SetState(const char* state) {
    if (block_) block_->SetState(state);
}

void TSavedFile::SetProgress(off_t written, bool unsure) {
    if (block_) block_->SetProgress(written, unsure);
}

std::string TSavedFile::Where() const {
    return folder_path_ + "/" + base_ + kSavedSuffix;
}

bool TSavedFile::Save(const char* state,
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

// ---- the blocks a run writes ----

namespace {

// What a line about the saved file `name` says becomes of its lines.
std::string waits_for(const std::string& name, const TSavedBlock* block) {
    const std::string file = "\"" + name + "\" for ";
    if (!block) return file + "a log it does not name: read them, or remove them";
    if (block->Header().Path.empty())
        return file + "a pipe, FIFO or terminal, where no run can write them: read them, or remove them";
    return file + "\"" + block->Header().Path + "\": a run that writes that log writes them there first";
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

// The log that saved blocks are written to: open as `fd`, the file `file`,
// named `name` by the run, at `path` (the path that blocks for it name).
struct TLog {
    int fd;
    const std::string& name;
    const std::string& path;
    const struct stat& file;
};

// Whether the block of `header` was saved for `log`: the same path on the
// same file system, or a path that leads to that file now, where the run
// can tell no path of its log (no /proc for a descriptor's name) or names
// it by another.
bool for_log(const TSavedHeader& header, const TLog& log) {
    if (header.Path.empty() || header.Device != log.file.st_dev) return false;
    if (header.Path == log.path) return true;
    try {
        const vcl::TWalkedPath walked(header.Path);
        return walked.OwnDescriptor() < 0 && walked.Exists() && walked.Stat().st_dev == log.file.st_dev &&
               walked.Stat().st_ino == log.file.st_ino;
    } catch (vcl::Exception&) {
        return false;
    }
}

// A block of the log as the scan found it: taken for the run (`block`), or
// held by another run that writes it or by runs that read it.
struct TFound {
    std::string name;
    std::optional<TSavedBlock> block;
    long long order = 0;
    pid_t pid = 0;     // whose lines
    pid_t writer = 0;  // the run that writes them, where another does (0: not seen)
    bool read = false; // held by runs that read it, for longer than a run reads one
};

// What the user's lock folder holds for a log: its blocks, in the order
// they were saved; what waits for other logs; lines about lines that no log
// will take, said as the next run of their log would say them.
struct TScan {
    std::vector<TFound> found;
    std::string elsewhere;
    std::vector<std::string> lost;
};

// How long a run waits in all, however many blocks of its log it finds
// held and whatever log it writes them to: for those that another run
// writes (held exclusively for longer than a reader would hold one: a run
// that reads a block holds it shared, and an earlier version's only while
// it read its header), and for those that runs read. Each wait of the run
// counts against the one bound of what held the block while it waited.
constexpr auto kWritersWait = std::chrono::seconds(1);
constexpr auto kReadersWait = std::chrono::seconds(10);

// What the run has waited so far for blocks that other runs write, and for
// those that runs read. Only the thread that writes the log's lines waits,
// with the lines' mutex taken.
struct TWaited {
    std::chrono::steady_clock::duration writers{}, readers{};
};
TWaited& waited() {
    static TWaited spent;
    return spent;
}

// What a run's try to take a block of its log came to.
enum class TTaking { Taken, Owners, Written, Read };

// Whether the process `pid` lives (one that this one may not signal too).
bool alive(pid_t pid) {
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// Takes the block file `fd` (the file `st`, whose header said `said` before
// it was locked) for the run to write from it: an exclusive flock, at once
// where nobody holds it, else once the runs that only read it (theirs is
// shared) let it go. A ".part" (`part`) that its own run holds is that run's
// lines: Owners. One that another process holds exclusively once the run
// has waited its bound for writers is one that a run writes (`writer`, 0
// where none is seen): Written; one that readers hold once it has waited
// its bound for readers, Read. A signal that stops the run ends the wait as
// Written: nothing more is written then.
TTaking take_block(int fd, const struct stat& st, const TSavedHeader& said, bool part, pid_t& writer) {
    TWaited& spent = waited();
    auto since = std::chrono::steady_clock::now();
    auto pause = std::chrono::microseconds(500);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return TTaking::Taken;
        if (errno == EINTR) continue;
        const bool readers = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
        if (readers) ::flock(fd, LOCK_UN);
        const auto now = std::chrono::steady_clock::now();
        (readers ? spent.readers : spent.writers) += now - since;
        since = now;
        if (!readers) {
            const std::vector<pid_t> holders = vcl::FlockHolders(st);
            writer = holders.empty() ? 0 : holders.front();
            if (part &&
                (holders.empty() ? alive(said.Pid)
                                 : std::find(holders.begin(), holders.end(), said.Pid) != holders.end()))
                return TTaking::Owners;
            if (spent.writers >= kWritersWait) return TTaking::Written;
        } else if (spent.readers >= kReadersWait) {
            return TTaking::Read;
        }
        if (stopping() != 0) return TTaking::Written;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
}

// How long a new file of a block's layout (".new") with no header yet may
// be a live run's, which has just made it by its name: a killed maker's
// once older.
constexpr std::time_t kYoungNewFile = 3600;

// Reads the entry `entry` of the lock folder `folder` into `scan`, for
// `log`: a block of that log taken for the run (take_block), one of another
// log only read, under a shared flock, that never keeps a run of that log
// waiting more than a moment; and removes what nobody holds and nothing is
// left of: a ".part" with no header or nothing to write or tell, a block
// that a run killed while it gave it a new layout left beside it (never one
// that a live run is making). False where the file it opened left that name
// before it was read (a run gave the block a new layout meanwhile): to be
// read again.
bool scan_entry(int folder, const std::string& entry, const TLog& log, TScan& scan) {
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
        scan.elsewhere += std::string(scan.elsewhere.empty() ? "" : "; ") + waits_for(entry, block);
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return leave(true);
    if (entry.ends_with(kNewSuffix)) {
        // Its maker holds it before it says anything; one made by its name
        // is empty for a moment before that, and is never locked here then
        // (the maker's lock would fail), only once it is too old to be a
        // live run's.
        if (ReadSavedHeader(fd) || std::time(nullptr) - st.st_mtime > kYoungNewFile) remove(fd);
        return leave(true);
    }
    // Whose lines it holds, read before it is locked: what names a log never
    // changes once it is written.
    const std::optional<TSavedHeader> said = ReadSavedHeader(fd);
    const bool mine = said && for_log(*said, log);
    if (mine) {
        pid_t writer = 0;
        const TTaking taking = take_block(fd, st, *said, !whole, writer);
        switch (taking) {
        case TTaking::Owners:
            return leave(true);
        case TTaking::Written:
        case TTaking::Read:
            scan.found.push_back(
                {entry, std::nullopt, SavedOrder(*said, st), said->Pid, writer, taking == TTaking::Read});
            return leave(true);
        case TTaking::Taken:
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
    if (mine != for_log(h, log)) {
        // Its header was being made when it was first read.
        return false;
    }
    if (block->Done()) {
        remove(block->Fd());
    } else if (mine) {
        const long long order = block->Order();
        scan.found.push_back({entry, std::move(block), order, h.Pid, 0});
    } else if (block->Lines()) {
        waits(&*block);
    } else if (h.Path.empty() && remove(block->Fd())) {
        // Nothing saved for a log that no run can write to: said once, by the
        // run that removes it.
        scan.lost.push_back("Process " + std::to_string(h.Pid) +
                            " held lines for a pipe, FIFO or terminal from " + time_text(h.Since) +
                            (h.State == kWriting
                                 ? " and ended while it wrote them there: the rest are lost"
                                 : " and ended before it could write or save them: they are lost"));
    }
    return true;
}

// Reads the lock folder `folder` for `log`.
TScan scan_folder(int folder, const TLog& log) {
    TScan scan;
    DIR* entries = ::fdopendir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!entries) return scan;
    for (const dirent* e; (e = ::readdir(entries));) {
        const std::string entry = e->d_name;
        if (!entry.starts_with(kSavedPrefix) ||
            !(entry.ends_with(kSavedSuffix) || entry.ends_with(kPartSuffix) || entry.ends_with(kNewSuffix)))
            continue;
        for (int attempt = 0; attempt < 8 && !scan_entry(folder, entry, log, scan); ++attempt) {
        }
    }
    ::closedir(entries);
    std::sort(scan.found.begin(), scan.found.end(), [](const TFound& a, const TFound& b) {
        return std::pair(a.order, a.name) < std::pair(b.order, b.name);
    });
    return scan;
}

// Where the lines of a block that a run was writing go on, and what the
// line before them says of where that run ended.
struct TResume {
    off_t from = 0; // of the block's lines
    std::string rest = "ended before it had written them all";
};

// Where the lines of `block` go on in `log`, as far as its header and the
// log tell: after the last of its lines that stands whole in the log where a
// write was under way; the whole piece where the log is another file since
// (another inode, shorter than where the piece began, or other bytes before
// that place than those that its mark marks), or was emptied; where the log
// cannot be read back (neither through /proc, nor by the run's name for it,
// nor by the block's), as far as its length tells, a line cut short there
// ended through `append` first.
TResume resume_point(const TSavedBlock& block, const TLog& log,
                     const std::function<bool(std::string_view)>& append) {
    const TSavedHeader& h = block.Header();
    TResume r{h.Written};
    if (!h.Unsure) return r;
    struct stat now {};
    const bool regular = ::fstat(log.fd, &now) == 0 && S_ISREG(now.st_mode);
    const auto rotated = [&] {
        // The piece is not in this file.
        r.rest = "ended while it wrote them, so the lines before these may stand in part in the log's "
                 "earlier file";
        return r;
    };
    if ((h.LogFile != 0 && h.LogFile != (log.file.st_ino & 0x7fffffffffffffffull)) ||
        (regular && now.st_size < h.LogAt))
        return rotated();
    const off_t lines = h.End + h.Written;
    if (const int reader = LogReader(log.fd, log.name, log.file, h.Path); reader >= 0) {
        if (h.Mark.Size > 0 && !marked(reader, h.LogAt, h.Mark)) {
            ::close(reader);
            return rotated();
        }
        const off_t stood = standing(reader, block.Fd(), lines, h.LogAt, h.Piece);
        // Read back only by the block's path, the log may still end cut short.
        if (EndsCutShort(reader)) append("\n");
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
std::string block_intro(const TSavedBlock& block, const TResume& resume, const std::string& folder) {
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

// What becomes of a block of the log.
enum class TVerdict {
    Write, // from where runs got, after the line
    Gone,  // all of its lines stand in the log already: removed, without a line
    Wait,  // for a later run, and so do the blocks saved after it, as the line says
    Leave, // to the run that writes it or the runs that read it, and the blocks saved
           // after it to the next run that writes the log, as the line says
};

struct TJudged {
    TVerdict verdict = TVerdict::Write;
    std::string line;
    TResume resume;
    bool lines = false; // it holds lines to write (not only a line about them)
};

// The one place that decides what becomes of `f`, a block of `log` in the
// lock folder `folder` (at `folder_path`), with `later` blocks saved after
// it, and the line that says so: left where the scan could not take it; a
// block of an earlier version's layout is given this one's first, and one
// whose layout cannot tell how far a run gets and that cannot be given this
// one's waits for a later run; one whose lines stand in the log already is
// gone; else it is written from where runs got (resume_point, which ends a
// line cut short in the log through `append` first).
TJudged judge(TFound& f, bool later, const TLog& log, int folder, const std::string& folder_path,
              const std::function<bool(std::string_view)>& append) {
    const auto left = [&](TVerdict verdict, const std::string& why) {
        return TJudged{verdict,
                       "The lines that process " + std::to_string(f.pid) + " saved in \"" + folder_path +
                           "/" + f.name + "\" " + why +
                           (later ? "; the lines saved for this log after them are left to the next run that "
                                    "writes it"
                                  : "")};
    };
    if (!f.block) {
        const std::string writer = f.writer > 0 ? "process " + std::to_string(f.writer) : "another run";
        return left(TVerdict::Leave, f.read
                                         ? "are held by runs that read them, for longer than a run reads a "
                                           "block: this run leaves them"
                                         : "are being written by " + writer + ": this run leaves them to it");
    }
    TSavedBlock& block = *f.block;
    TJudged judged;
    // The lines of a run that wrote its own to the log are not in the file:
    // its header tells how far it got.
    judged.lines = block.Lines() && (block.Whole() || block.Header().State != kWriting);
    // An earlier version's header has no room for all that a run tells as
    // it writes them.
    if (judged.lines && !block.Header().Current()) {
        const int error =
            block.Rewrite(folder, f.name, [] { return kSavedPrefix + random_text() + kNewSuffix; });
        if (error != 0 && block.Header().Layout == TSavedLayout::NoProgress)
            return left(TVerdict::Wait,
                        "wait for a later run: their file, of an earlier version, has no room to "
                        "tell how far a run that writes them gets, and cannot be given this "
                        "version's: " +
                            vcl::SysErrorMessage(error));
    }
    const TSavedHeader& h = block.Header();
    judged.resume = judged.lines ? resume_point(block, log, append) : TResume{h.Written};
    if (block.Whole() && judged.lines && judged.resume.from >= block.Size() - h.End) {
        // All of them stand in the log: the run that wrote them ended
        // before it could tell so.
        judged.verdict = TVerdict::Gone;
        return judged;
    }
    judged.line = block_intro(block, judged.resume, folder_path);
    return judged;
}

} // namespace

TSavedLinesWritten WriteSavedLines(int log_fd, const std::string& name, const std::string& path,
                                   const struct stat& file,
                                   const std::function<bool(std::string_view)>& append_to_log) {
    std::string why;
    const vcl::TLockFolder where = vcl::UserLockFolder();
    const int folder = where.Path.empty() ? -1 : vcl::OpenLockFolder(where, why);
    if (folder < 0) return {};
    const TLog log{log_fd, name, path, file};
    TScan scan = scan_folder(folder, log);
    // What the run wrote last to the log marks where a piece begins.
    std::string last;
    const auto append = [&](std::string_view text) {
        if (!append_to_log(text)) return false;
        last.append(text.substr(text.size() - std::min(text.size(), kMarkBytes)));
        if (last.size() > kMarkBytes) last.erase(0, last.size() - kMarkBytes);
        return true;
    };
    const auto line = [](const std::string& text) { return LogEntryText(TLogLines(text)); };
    for (const std::string& text : scan.lost) append(line(text));
    bool stopped = false, begun = false;
    for (size_t at = 0; at < scan.found.size(); ++at) {
        TFound& f = scan.found[at];
        if ((stopped = stopping() != 0)) break;
        const TJudged judged = judge(f, at + 1 < scan.found.size(), log, folder, where.Path, append);
        if (judged.verdict == TVerdict::Leave || judged.verdict == TVerdict::Wait) {
            append(line(judged.line));
            break;
        }
        if (judged.verdict == TVerdict::Gone) {
            ::unlinkat(folder, f.name.c_str(), 0);
            continue;
        }
        TSavedBlock& block = *f.block;
        const TSavedHeader& h = block.Header();
        bool written = append(line(judged.line));
        begun = true;
        if (judged.lines && written) {
            const auto told = [&](off_t done, off_t piece) {
                const off_t log_at = piece ? ::lseek(log_fd, 0, SEEK_END) : 0;
                block.SetProgress(judged.resume.from + done, piece > 0, std::max(log_at, off_t(0)), piece,
                                  piece ? file.st_ino : 0, piece ? MarkOf(last) : TLogMark{});
            };
            const TCopied copied =
                CopyLines(block.Fd(), h.End + judged.resume.from, append, told, !block.Whole(), true);
            stopped = copied == TCopied::Stopped;
            written = copied == TCopied::Whole;
        }
        if (stopped) break;
        if (judged.lines && written && !block.Whole())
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
    if (scan.elsewhere.empty()) return {};
    return {"Lines that runs could not write to their run logs wait in the lock folder \"" + where.Path +
                "\": " + scan.elsewhere,
            false};
}
