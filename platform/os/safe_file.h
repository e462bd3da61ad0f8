// Files that a run writes for others to read (cube files, exports, the
// download cache, the run log) and the temporary files and folders of a run.
//
// Symbolic links in a path are followed only when the effective user or
// root owns them, the rule the kernel's protected links apply in shared
// folders: a link that anybody else planted is refused, so a run never
// writes through it into a file of the link owner's choosing.
//
// A destination is replaced whole or not at all. The new content goes to a
// file in the destination's folder, unnamed (O_TMPFILE) where the file
// system has them, so that a run killed at any moment leaves nothing behind;
// elsewhere a hidden ".<name>.tessaform-" and twelve random characters
// beside it, which SIGTERM, SIGINT and SIGHUP remove before the process ends
// and which the next file written to that destination removes once no live
// process holds it. Such a file gets that name only once its maker holds it
// (flock): it is made as ".<name>.tessaform~" and twelve random characters,
// which no clean-up takes, locked, then renamed. That clean-up takes only
// what a writer makes: regular files of the user's with that name and one
// link, never a folder, never through a link. Only a complete, synced file
// is renamed over the destination.
//
// An existing destination that is a device or a FIFO is written through
// instead, never replaced, and so is a name of one of the process's own
// descriptors (/dev/stdout, /dev/fd/N, /proc/self/fd/N): that descriptor
// itself, as the shell opened it, so that what a ">>" opened is appended
// to and nothing is truncated. A FIFO is opened without waiting for a
// reader (none: refused), and a FIFO or device that another user (not root)
// owns in a folder that others may write is refused before it is opened,
// since its owner could have planted it there to read what is written or to
// hold the run. A folder, a socket or anything else is refused.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

namespace vcl {

// Why a walk stopped: the component that failed (its path) and what failed,
// for the walker's caller to word.
struct TWalkFailure {
    enum TKind {
        Unreadable,  // it cannot be opened or read: Error (ENOENT: it does not exist)
        ForeignLink, // a symbolic link that another user owns
        NoFolder,    // no folder where one is needed, or a link that leads nowhere: Error
        Refused,     // a folder that the judge refused: Why
    } Kind = Unreadable;
    std::string At;
    int Error = 0;
    std::string Why;
};

// Judges a folder that a walk into a folder stands in: its path, what it
// is, and whether the walk ends there. "" lets it pass, else why not.
using TFolderJudge =
    std::function<std::string(const std::string& path, const struct stat& folder, bool last)>;

// A path walked one component at a time over folder descriptors, so that
// what is checked is what is opened: every component is opened relative to
// the folder before it without following a link, a link is judged by the
// owner of the very link that was opened and followed only by the rule
// above, and its text is walked the same way. Renaming folders or links on
// the way while a path is walked changes nothing about where it ends.
//
// The walk ends in a folder (Folder) and a name in it (Name): the last
// component, or "." when the path names a folder itself. A link there is
// followed too, save two kinds of /proc: a descriptor of this very process
// (OwnDescriptor), and a link that leads to a device, FIFO or socket, whose
// text may name no file (/proc/self/fd/1 of a pipe), so it is to be opened
// through the kernel (ThroughKernel).
//
// EFCreateError "Cannot create file \"<path>\". <reason>" for a link owned by
// another user, a loop of links, a folder on the way that is missing or is
// no folder, or a component that cannot be read.
//
// A walk into a folder (WalkToFolder) takes every component as a folder to
// enter, the last one too, and judges each folder it stands in.
class TWalkedPath {
public:
    explicit TWalkedPath(const std::string& path);
    ~TWalkedPath();
    TWalkedPath(const TWalkedPath&) = delete;
    TWalkedPath& operator=(const TWalkedPath&) = delete;

    // An O_PATH descriptor of the folder that holds Name, owned here.
    int Folder() const noexcept { return folder_; }
    const std::string& Name() const noexcept { return name_; }
    // The path with its links resolved, for messages.
    const std::string& Path() const noexcept { return path_; }
    bool Exists() const noexcept { return exists_; }
    // What Name is (never a link, save with ThroughKernel: then what the
    // link leads to); valid when Exists.
    const struct stat& Stat() const noexcept { return stat_; }
    bool ThroughKernel() const noexcept { return through_kernel_; }
    // The descriptor of this process that the path names (/dev/stdout,
    // /dev/fd/1, /proc/self/fd/1), or -1; Stat is then what it holds. Where
    // /proc/self/fd is not the proc file system's (none mounted on /proc), a
    // path that leads to /proc/self/fd/N names descriptor N all the same:
    // EFCreateError "Bad file descriptor" when that is not open.
    int OwnDescriptor() const noexcept { return own_descriptor_; }

    // Opens Name in Folder with `flags` (O_NOFOLLOW and O_CLOEXEC added,
    // save O_NOFOLLOW with ThroughKernel); the caller owns the descriptor.
    // The open never waits: a FIFO is opened as O_NONBLOCK would, and the
    // descriptor then blocks as `flags` ask. EFCreateError with the
    // system's error, "It is a FIFO that no process reads", or when what was
    // opened is not what the walk found (a file that existed) or is no
    // regular file (one that O_CREAT made).
    int Open(int flags, mode_t mode = 0) const;

private:
    friend std::string WalkToFolder(const std::string& path, const TFolderJudge& judge);
    TWalkedPath() = default;
    // Throws TWalkFailure. With `judge`, the walk into a folder.
    void walk(const std::string& path, const TFolderJudge* judge);

    std::string given_;
    int folder_ = -1;
    std::string name_;
    std::string path_;
    bool exists_ = false;
    struct stat stat_ {};
    bool through_kernel_ = false;
    int own_descriptor_ = -1;
};

// The folder that the absolute `path` names, walked as TWalkedPath walks and
// judged by `judge` at every folder it stands in (the root first), and
// returned with its links resolved. Nothing of /proc is special here.
// Throws TWalkFailure.
std::string WalkToFolder(const std::string& path, const TFolderJudge& judge);

// Opens the file at `path` for appending (the run log), walked as above:
// made with mode 0666 less the umask when missing, a device or FIFO opened
// as it is (a FIFO only while a process reads it), a descriptor of the
// process's own taken as it is open (a copy of it). In a folder that others
// may write (group or world write, or another user's folder), an existing
// file that another user (not root) owns is refused before it is opened,
// and so is a regular file with more than one link: its owner could have
// planted it there to read or edit the lines, or a link to a file elsewhere
// would have them written there. The caller owns the descriptor.
// EFCreateError "Cannot create file \"<path>\". <reason>" for such a file,
// a refused link, a folder, a socket, a FIFO that no process reads, a
// descriptor not open for writing or the system's error. `made`, when
// given, tells whether this call made the file; `shared`, whether the
// descriptor is a copy of one of the process's own, whose open file
// description others (the shell that opened it) may hold too.
int OpenToAppend(const std::string& path, bool* made = nullptr, bool* shared = nullptr);

// Whether nobody but the effective user and root can change what `owner`
// owns.
bool OwnedByUserOrRoot(uid_t owner) noexcept;

// Who besides its owner may write a file of mode `mode`.
enum class TOtherWriters { Nobody, Group, Others };
TOtherWriters OtherWriters(mode_t mode) noexcept;
// Why the folder `path`, which `who` may write, is no folder of its user's
// alone: "may be written by others", or for its group alone, that and what
// keeps it to its user ("may be written by its group: chmod g-w <path> keeps
// it to its owner").
std::string OtherWritersText(TOtherWriters who, const std::string& path);

// From the first call on, for the rest of the process, SIGTERM, SIGINT,
// SIGHUP and SIGQUIT, each where the process neither ignores nor handles it
// itself, are read by a thread of their own, which calls `stop` (the first
// call's) with the first of them, outside any signal handler and while the
// other threads go on; once it returns, the signal takes its course as
// without the thread: the temporaries are removed and it ends the process
// (SIGQUIT with a core). Later signals wait for that. False where the thread
// cannot be started: the signals then take their course at once.
bool HandEndingSignalsTo(void (*stop)(int sig));
// The first of those signals that came to the process's handler, 0 until
// one does: set in the handler itself, so that the thread it interrupted
// sees it at once, before the signal's thread is told.
int EndingSignal() noexcept;

// Whether the entry `name` of the folder `folder` (a descriptor) still is
// the file that `fd` holds, not followed when it is a link.
bool StillNamed(int folder, const std::string& name, int fd) noexcept;

// What writing `path` (a destination cube, an output of a tool, the run
// log) writes into, as TSafeFile and OpenToAppend find it.
struct TOutputTarget {
    enum TKind {
        File,       // a regular file, nothing yet, or what the writer refuses
        NullDevice, // a character device with the null device's numbers
        Stream,     // another device, a FIFO or a descriptor of the process
    } Kind = File;
    // Of a Stream: "a device", "a FIFO", "standard output", "standard error"
    // or "a descriptor of the process".
    std::string What;
    bool Exists = false;
    dev_t Device = 0;
    ino_t Inode = 0;

    // Whether what is written to the one lands in the other: the same file
    // (device and inode). Never for the null device, where nothing mixes.
    bool WritesInto(const TOutputTarget& other) const noexcept;
    // The same for the file that the descriptor holds.
    bool WritesInto(int fd) const noexcept;
};
// Never raises: a path the writer would refuse is a File that does not
// exist.
TOutputTarget ExamineOutput(const std::string& path);
// What the open descriptor writes into: a File or the NullDevice (it
// names no stream of its own); one not open does not exist.
TOutputTarget ExamineOutput(int fd) noexcept;

// Holds each of the descriptors 0, 1 and 2 that is closed on the null device (0 for reading, 1 and 2
// for writing), so that no file the process opens afterwards takes a standard descriptor's number: a
// process started with them closed (by a scheduler or a daemon) would otherwise write its output or its
// status lines into a file it opened, and a name of one (/dev/stdout) would lead there. A name of a
// closed one then writes nothing. Where no null device opens (a /dev without one), 0 is held on an empty
// pipe that no process writes (reading ends at once) and 1 and 2 on the root folder (O_PATH: writing
// fails, and a name of one is refused as a destination). The first thing main does: nothing loaded
// before it keeps a file open.
void HoldClosedStandardDescriptors() noexcept;

class TSafeFile {
public:
    // Resolves the destination and opens what is to be written: the
    // destination itself for a device or FIFO, a copy of the descriptor for
    // one of the process's own, else a new file in its folder.
    // EFCreateError "Cannot create file \"<destination>\". <reason>" naming
    // the link, the kind of file refused, a planted or unread FIFO or
    // device, a descriptor not open for writing, a temporary that cannot be
    // locked, or the system's error. named_temporary: use a hidden named
    // file even where unnamed ones exist (for tests of that path).
    explicit TSafeFile(const std::string& destination, bool named_temporary = false);
    // Discards what was written unless committed.
    ~TSafeFile();
    TSafeFile(const TSafeFile&) = delete;
    TSafeFile& operator=(const TSafeFile&) = delete;

    int Handle() const noexcept { return fd_; }
    // Written through: a device, a FIFO or a descriptor of the process's
    // own, which has no temporary file.
    bool WritesThrough() const noexcept { return through_; }
    // The file that Commit replaces (links resolved).
    const std::string& Target() const noexcept { return target_; }
    // The hidden temporary's path; "" for an unnamed one or none.
    const std::string& TemporaryName() const noexcept { return temp_name_; }

    // Syncs and closes the file and puts it in place: renamed over the
    // target, with the permission bits (never set-id or sticky bits) of the
    // file it replaces when the user owns that file, else 0666 less the
    // umask, and the folder synced. EWriteError "Stream write error" when
    // the data cannot be synced or closed, EFCreateError when it cannot be
    // put in place; what was written is gone either way.
    void Commit();
    // Closes and removes what was written; nothing for a file written
    // through but closing it.
    void Discard() noexcept;

private:
    void lock_temporary();

    std::string destination_;
    std::string target_;
    std::string folder_;
    std::string base_;
    std::string temp_name_;
    int fd_ = -1;
    int dir_fd_ = -1;
    bool through_ = false;
    bool unnamed_ = false;
    mode_t mode_ = 0;
    int slot_ = -1;
};

// A private folder for a run's working files: "<$TMPDIR or /tmp>/<prefix>"
// and sixteen random characters, mode 0700, held (flock) while the object
// lives and marked by a file ".tessaform-working-folder" made once it is
// held; removed with the files in it at destruction and by SIGTERM, SIGINT
// and SIGHUP (for the files named with Register): the files through the
// folder held, the folder itself only while its name is still its own (one
// renamed away stays, empty). Making one first removes the folders of that
// prefix that dead processes of this user left, and only those that bear
// every mark of one: a folder of the user's named like that, of mode 0700,
// held by no process, holding the marker file and regular files of `names`
// and nothing else; or, once it has not changed for an hour, empty and
// without the marker (what a kill leaves between the folder's making and its
// marking, or between the marker's removal and the folder's: younger, it may
// be a live process's that is about to hold it). A folder that anybody
// renamed there (in a temporary folder others may write without the sticky
// bit) lacks them and stays. EOSError naming the temporary folder, what
// failed and what to do (vorn::temporary_failure_text) when it or its marker
// cannot be made, and one naming the folder and the cause when it cannot be
// held: moved away, or its name reached another folder, a link or a file
// before it was held (what such a user swapped in), which it leaves as it
// was.
class TTemporaryFolder {
public:
    // `names`: the files that the folder may hold (Register's names).
    TTemporaryFolder(const std::string& prefix, std::vector<std::string> names);
    ~TTemporaryFolder();
    TTemporaryFolder(const TTemporaryFolder&) = delete;
    TTemporaryFolder& operator=(const TTemporaryFolder&) = delete;

    // The folder's path when it was made: such a user may have renamed it
    // since, and given the name to a folder of theirs.
    const std::string& Path() const noexcept { return path_; }
    // Names a file of the folder, one of `names`, for the signals to
    // remove; returns a path to it through the folder held
    // ("/proc/self/fd/N/<name>"), which reaches it whatever the folder is
    // named now, in this process while the object lives. Only SQLite's
    // layer for such names opens a database there by that name
    // (OpenSqliteDatabase in platform/data/sqlite.h); SQLite's own would
    // follow the link to the folder's present name. EOSError, naming the
    // folder, when /proc/self/fd does not reach it (no proc file system
    // mounted on /proc); std::invalid_argument for another name.
    std::string Register(const std::string& name);

private:
    void remove_folder() noexcept;

    std::string path_;
    std::string name_;
    std::vector<std::string> names_;
    int base_fd_ = -1;
    int fd_ = -1;
    int slots_[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int used_ = 0;
};

} // namespace vcl
