// The run log: one text file that every step of a run reports to, a line at
// a time, each line stamped with the local time.
//
// The file is opened for appending (created when missing), and a file is
// only ever appended to: a log reached through a descriptor of the
// process's (/dev/fd/3 of a shell's "3<>", /dev/stdout of ">") is written
// at the file's end whatever the descriptor's offset or flags, never over
// the lines that are there. It is kept under locks that end with the run,
// also when it is killed, whatever descriptor the file came through, so
// that runs naming the same file never mix their lines. The first keeps the
// runs of one user apart whatever anybody else does: a lock that only that
// user can take (vcl::TUserLock, named after the file's device and inode,
// held only on the lock file at its path, never on the log itself, never
// waited for by the run that holds it), in the user's lock folder
// (vcl::UserLockFolder), where every run of the user meets, logged in or
// not. A run that finds it taken does not open the file. The others are the
// file's own, which keep it from other writers and from runs of other users:
// a write lock over the whole file (an fcntl lock of the process), which
// only a process that has the file open for writing can take: a run that
// finds another process's write lock on the file does not open it; a read
// lock in its way is a reader's and is passed over. And an exclusive flock,
// the lock that wrappers take (cron's `flock -x run.log tessaform ...`), on
// an open file description of the run's own (a log that came through a
// descriptor of the shell's is opened again through /proc for it; without
// /proc it takes none): a run whose flock is taken by a process of the same
// user or of root, which has the file open for writing, does not open the
// file either, unless that process is the run itself (a wrapper that took
// the lock and then became the run, as `flock -F` does) or the lock is on
// the description the run got the file through (a wrapper's `flock -x 9`
// before `-l /dev/fd/9`). A description that holds the flock counts while
// such a process holds it open for writing, also once the process that took
// the lock has ended (the subshell of
// `( flock -x 9; tessaform ...; tessaform ... ) 9>>run.log` between its
// runs). Anybody who may read a file can flock it, so a flock that a process
// of another user holds, or one that holds the file only for reading
// (whatever user it passes for after an exec of a set-user-ID program, or a
// process that got the number of one that took a lock and ended), is passed
// over and the file is written all the same. Readers' locks can refuse the
// file's own locks, so runs of different users are kept apart only as far as
// readers let them. Where the user has no lock folder, the same holds for
// runs of one user: the run must hold one of the file's own locks, and says
// so on standard error and in the log; one that holds neither does not open
// the file, so that it never risks mixing its lines with another's. The null
// device is not locked: it keeps nothing in which lines could mix. Symbolic
// links on the way are followed only when the user or root owns them: a log
// behind anybody else's link is not opened. Each entry is one write of whole
// lines ending with LF.
//
// Where the lines go. While the file is open, into it. While none is open,
// and after the file fails a write (a full disk, a pipe or FIFO whose
// reader went away), to the process's fallback stream (choose_fallback):
// standard output unless the destination of the run writes into it
// (SetDestination) or it is the file of a log whose lines went elsewhere (a
// shell's ">>" onto a log that was refused, locked or given back); then
// standard error, unless that is such a stream too; then none. Whenever the
// lines leave the log, one place (Divert) says why, naming the log: a line
// on standard error where it may take lines, and the same text heading the
// lines in the fallback stream (one line when that is standard error; none
// at all when neither stream may take them).
//
// A run whose log another keeps locked and that has no stream to write to
// holds its lines for that log (Open decides it): in a file without a name
// in the temporary folder (memory stays flat however many), after a line
// saying why. Where held lines go from there (the log, saved for the next
// run, or lost with a line or a status saying so) is decided in one place,
// settle_held_lines. When the
// run ends, it tries the log's locks again and again, taking none of them
// between its tries, as long as what keeps the log is a process of the
// user's or root's that did not start the run (it may let the log go and
// live on, or be waiting for the run); once they are free the lines go
// there as one block. Where the run cannot wait for the log, or a signal
// stops it at any moment while it holds lines (SIGTERM, SIGINT, SIGHUP or
// SIGQUIT: vcl::HandEndingSignalsTo hands it to a thread, where this is
// done outside any handler before the signal takes its course), the block
// goes to the log if its locks are free at that moment, else it is saved in
// the user's lock folder, ended by a line saying why (which signal; its
// time stamp tells when), as "lines-<16 hex digits>.lines", a name that
// never replaces another file's. The next run of the user that writes the
// log, known by the path of the file that the run held lines for (for a
// name of a descriptor, /dev/stdout, the file behind it) on the same file
// system, never by an inode that another file may take, writes the saved
// blocks there first, in the order they were saved, each after a line saying whose they
// are; a run that writes another log says in one line which files hold
// lines that wait and what becomes of them. Where the lines cannot be saved
// (no lock folder, no room in it), they are lost, and LinesLost says so. As
// it begins to hold lines, the run makes the file where they would be
// saved, with what they are for, so that a run killed before it writes or
// saves them (SIGKILL), while it writes them to the log, or whose lines did
// not fit there leaves a line for the next run saying what is true.
//
// Every saved line reaches the log once. Where saved lines stand (saved,
// being written, written up to where, in which file) is told in the saved
// file's header after every piece of whole lines a run writes, and read and
// written by one class (TSavedBlock). A run stopped by a signal it catches
// while it writes them stops at a line's end, leaves the rest saved and
// says that its own lines follow; after a SIGKILL, the next run finds in
// the log how much of the piece under way stands there and goes on after
// its last whole line, or where the log is another file since, says that
// the piece may stand in part in the earlier one. A run never writes onto
// the end of a line that a killed writer cut short.
//
// A stop (the signals above) is settled by one path whatever the run is
// doing, from its first line on (settle_stop): the run's lines end with one
// line saying so, wherever they go (the log, the held block, the saved
// block, the fallback stream).
//
// A value never makes a line of its own: every control character in it is
// written escaped as vcl::AnsiVisibleText writes it ("\n", "\r", "\xHH",
// "\u0085"; TAB kept), C1 controls such as NEL included, and so are LINE
// SEPARATOR and PARAGRAPH SEPARATOR, which some readers take for line ends.
// A log entry may run over several lines of the program's own (the SQL text
// and the parameter list under an error): they are separate parts of the
// entry (TLogLines), never recognised in a text, so every physical line of
// the log starts with a time stamp or is such a part.
//
// Secrets (passwords) registered with AddSecret are masked by Masked where
// a text that may carry them is printed (driver messages); the log itself
// masks nothing.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <concepts>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/safe_file.h"
#include "platform/os/user_lock.h"

// "[dd-mm-yyyy hh:nn:ss] " of a local time.
std::string LogTimestamp(std::time_t when);

// A text that runs over lines of the program's own: the first line, and
// each further one under it. Every line is a value; only the breaks between
// them become breaks of the log.
struct TLogLines {
    std::vector<std::string> Lines;

    TLogLines() = default;
    TLogLines(std::string first) : Lines{std::move(first)} {}
    TLogLines(std::vector<std::string> lines) : Lines(std::move(lines)) {}
    // Continues the last line with `text`.
    TLogLines& operator+=(const std::string& text);
    // Continues the last line with the first of `more`; the others follow
    // as lines of their own.
    TLogLines& operator+=(const TLogLines& more);
};

// An entry as the log holds it: the time stamp of now, and the entry's
// lines, each escaped and ended by LF.
std::string LogEntryText(const TLogLines& entry);

// One argument of a log entry's format: a number, a text (a value) or
// lines (values under one another).
class TLogArg {
public:
    template <class T>
    requires std::integral<T> TLogArg(T number) : kind_(Number), number_(static_cast<long long>(number)) {}
    TLogArg(const char* text) : kind_(Text), text_(text ? text : "") {}
    TLogArg(const std::string& text) : kind_(Text), text_(text) {}
    TLogArg(const TLogLines& lines) : kind_(Lines), lines_(&lines) {}

private:
    friend TLogLines FormatLogEntry(const char* format, std::initializer_list<TLogArg> args);
    enum Kind { Number, Text, Lines } kind_;
    long long number_ = 0;
    std::string_view text_;
    const TLogLines* lines_ = nullptr;
};

// The entry that a printf format of the program makes of its arguments.
// The format's own line feeds start lines of the entry; an argument's text
// stays on its line whatever it holds, and the lines of a TLogLines
// argument follow one another from where it stands. Conversions: %%, and
// %d, %i, %u, %x with flags, width and precision for numbers, %s for texts
// and lines (an argument of the other kind is written as it is).
TLogLines FormatLogEntry(const char* format, std::initializer_list<TLogArg> args);

class TRunLog {
public:
    // The destination cube of the process's runs, for every run log of the
    // process. It decides where the lines go while no file is open:
    // standard output, unless the destination writes into it
    // (vcl::TOutputTarget::WritesInto); then standard error, unless it
    // writes into that too; then nowhere. A log file that is the
    // destination's stream is not opened. Set before the first line of a run
    // is written, so that all of its lines go one way; until then lines go
    // to standard output.
    static void SetDestination(const std::string& destination);

    TRunLog();
    // Close.
    ~TRunLog();
    TRunLog(const TRunLog&) = delete;
    TRunLog& operator=(const TRunLog&) = delete;

    // Opens the file; false, with the log left as it was, when it cannot be
    // opened, is the destination's stream, another run of the user holds
    // its run lock, another writer holds its write lock, or a process of the
    // same user or of root that has it open for writing holds its flock,
    // save this process itself and a lock on the description the file came
    // through (then Divert tells why; a holder whose descriptors this
    // process may not read counts when it is really that user, not a
    // set-user-ID program another user started), or when the user has no
    // lock folder and other processes' locks refuse both of the file's own.
    // When the run has no stream for the lines but that file, a log refused
    // for a lock is kept open (unlocked and unwritten) and the lines are
    // held for it, after one saying why; where they cannot be held (the
    // temporary folder is full), that line is all there is. A log already
    // open stays open and the call answers false.
    bool Open(const std::string& fileName);
    bool IsOpen() const noexcept { return fd_ >= 0; }
    // Releases the file; lines go to the fallback stream again. Lines held
    // for a log that another keeps go where settle_held_lines tells first:
    // to the log once it is free, else saved for the next run, else lost.
    void Close();
    // Whether lines of the run were neither written nor saved anywhere
    // (Close could not save held lines): the run's end is to say so.
    bool LinesLost() const noexcept { return lines_lost_; }
    // Leaves the file unopened because the run must not write it (one of
    // its inputs, its destination file): the lines go to the fallback
    // stream after Divert("The run log is not opened: <reason>"), and
    // never into that file.
    void Refuse(const std::string& fileName, const std::string& reason);
    // Gives the file back as the run found it, once it turns out to be a
    // file the run must not write (a destination that master values
    // derive): the lines written to it go to the fallback stream after
    // Divert(reason), whole (they are kept as they are written, with or
    // without /proc), the file is cut back to the length it had when it was
    // opened, or removed when Open made it, a descriptor it shares with the
    // shell set back to where it stood, and closed. Bytes written to a
    // device or FIFO cannot be taken back; a log not open is left alone,
    // and lines held for one are dropped with it, never written there (nor
    // saved for it).
    // Requires that Settle was not called since Open.
    void Withdraw(const std::string& reason);
    // The run keeps the file from here on (it will not Withdraw it): its
    // lines are no longer kept for that.
    void Settle();

    // Writes the time stamp and the entry's lines, each escaped and ended
    // by LF, in one write. When the file fails it, the file is closed, a
    // line saying so goes the way Divert's do, and this entry and the
    // following go to the fallback stream.
    void WriteEntry(const TLogLines& entry);
    void WriteLine(const std::string& message) { WriteEntry(TLogLines(message)); }
    // An empty secret is ignored.
    void AddSecret(const std::string& secret);
    // The text with the values of PWD and Password pairs, and every
    // registered secret that stands as a word of its own (not inside a run
    // of letters and digits), replaced by "***".
    std::string Masked(const std::string& text) const;

private:
    // Says why the lines of the run do not go to the log file `log` (what
    // it was, if anything), which no fallback stream then is: on standard
    // error ("tessaform: <reason>; the lines go to standard output") when
    // they go to standard output and standard error may take lines, and as
    // a line of the fallback stream.
    void Divert(const std::string& reason, const vcl::TOutputTarget& log);

    // Keeps the log open as `fd` (`shared` with the shell) unwritten and
    // unlocked while another keeps it locked (`why`, the first line held),
    // and holds the run's lines for it; where no file can hold them, a line
    // saying so is all that is held.
    void hold_lines(int fd, bool shared, const struct stat& file, const std::string& name,
                    const std::string& why);
    bool holds_lines() const;
    // Makes this the run log that a signal stops, from the run's first line
    // on.
    void begin();
    // Releases the file, the held lines settled first.
    void close_log();
    // Writes `text` (entries) where the lines go now, with the lines' mutex
    // taken: to the log or its held lines (`to_log`), else the fallback
    // stream.
    void write_locked(const std::string& text, bool to_log = true);
    // Where the held lines go, the one place that decides it: called with
    // `lock` (on the lines) taken when the run ends (`sig` 0), when a signal
    // stops it (`sig`), or when the log is withdrawn (kWithdrawn: they are
    // dropped with it); the lines are gone from the run afterwards.
    static constexpr int kWithdrawn = -1;
    void settle_held_lines(int sig, std::unique_lock<std::mutex>& lock);
    // How a signal that stops the run is settled, whatever the run is doing
    // (writing its lines, holding them, writing lines that other runs saved):
    // called with `lock` taken once what writes lines of other runs stopped
    // at a line's end; the run's lines end with the line that says so, where
    // they go.
    void settle_stop(int sig, std::unique_lock<std::mutex>& lock);
    // Whether a signal stops the run; called with `lock` taken by a thread
    // of the run's before it writes or ends its lines: a stop that came and
    // that the signal's thread has not settled yet is settled here, so that
    // the run's lines end with its line however late that thread comes.
    bool settle_pending_stop(std::unique_lock<std::mutex>& lock);
    // Ends the run's lines with the line that says that `sig` stopped it,
    // through `write`, once (the one writer of that line): nothing for 0 or
    // once the lines are over.
    void end_stopped(int sig, const std::function<bool(std::string_view)>& write);
    // What the thread of the ending signals calls.
    static void stopped(int sig);

    int fd_ = -1;
    int flock_fd_ = -1; // a description of the run's own that holds the flock, when not the log's
    std::unique_ptr<vcl::TUserLock> run_lock_;
    std::string name_;
    off_t start_ = -1;  // the length of a regular file when it was opened
    off_t offset_ = -1; // where the descriptor of a regular file stood then
    bool made_ = false;
    bool keep_ = false; // the lines written are kept for Withdraw
    std::string kept_;
    class THeldLines;
    std::unique_ptr<THeldLines> held_; // the lines held for a log, when they are
    bool lines_lost_ = false;
    // Where the run's lines stand: going on, ended by the line of a signal
    // that stopped the run, or ended by Close.
    enum class TStage { Running, Stopped, Ended } stage_ = TStage::Running;
    std::vector<std::string> secrets_; // longest first
};
