// Locks that only processes of one user (and root) can take: a write lock
// over one byte of the file "runs.lock", of mode 0600, in the user's lock
// folder (an OFD lock, of the open file description that took it), the byte
// that the lock's name gives. Nobody else may write that folder, and nobody
// else can make, take or replace it first. Another user can neither take
// such a lock nor keep its user from taking it: a lock folder that another
// user made or may write, or one on a way that another user could change,
// is refused, never used. A lock ends with the open file description that
// holds it, which no other process shares, and so with the process however
// it ends.
//
// The file stays once made: every lock of the user is in it, so a lock needs
// no new file (nor room for one) once the folder has it. A file is locked
// only while its name still leads to it, and only while no process of the
// user's holds the same byte of a file that was the lock file there before
// (removed, renamed or replaced while that process held it): two holders
// never hold one lock. Such a file counts whatever it holds, and only as a
// lock that a process of the user's alone (its real and effective users
// both the user) holds while it holds the lock folder open, as every holder
// of a lock does: a copy of the lock file elsewhere, what another user
// makes, holds or hands to a set-user-ID program, and any other file that a
// process of the user's locks, never counts. Looking costs one read of
// /proc/locks and, only where that shows a lock over the byte elsewhere, one
// of the descriptors of each process of the user's: none of another user's
// is looked into.
// Only a plain file of the user's with one link is the lock file: a
// symbolic link, a second name of another file (a run log) or a file that a
// process keeps locked for itself (its own lock over the byte, this one's
// included) leaves the folder Unavailable, never Taken, so that nobody waits
// for a lock that the lock file's own use holds.
#pragma once

#include <sys/types.h>

#include <string>
#include <tuple>

namespace vcl {

// Where a user's locks are: Path, or "" with Reason saying why there is no
// such folder, naming the folder that fails.
struct TLockFolder {
    std::string Path;
    std::string Reason;
};

// The lock folder ".tessaform-locks" in `home`, when every folder on the way
// to it, links included, belongs to the effective user or root, nobody else
// may write the home folder, and nobody else may write a folder on the way
// to it unless that folder is sticky (as /tmp is: nobody else can then
// rename or remove what is the user's there). Path is the home's path with
// its links resolved, so later uses follow none. The lock folder itself is
// judged when it is used (TUserLock).
TLockFolder LockFolderIn(const std::string& home);

// LockFolderIn the effective user's home as the password database names it:
// the one folder where every process of the user meets, whether or not the
// user is logged in and whatever its environment says. None for a user with
// no entry there.
TLockFolder UserLockFolder();

// The lock folder, opened (a descriptor the caller owns) for files of the
// user's kept beside the locks, made and judged as TUserLock does; -1 with
// `why` naming the folder otherwise. A file there whose name holds a '.'
// is left alone by the locks.
int OpenLockFolder(const TLockFolder& folder, std::string& why);

class TUserLock {
public:
    enum TState {
        Owned,       // by this object
        Taken,       // by another holder of the user's
        Unavailable, // the folder cannot be used: Reason says why
    };

    // Takes the lock `name` (any text: names that differ give locks that
    // differ) in `folder` (made with mode 0700 when missing; refused when it
    // is a link, belongs to another user or others may write it): without
    // waiting, or with `wait`, once its holder releases it (only processes
    // of the user or root can hold it).
    explicit TUserLock(const std::string& name, const TLockFolder& folder = UserLockFolder(),
                       bool wait = false);
    // Releases the lock.
    ~TUserLock();
    TUserLock(const TUserLock&) = delete;
    TUserLock& operator=(const TUserLock&) = delete;

    TState State() const noexcept { return state_; }
    // Of a lock Taken: the process that holds it, 0 where none that holds
    // it can be seen here.
    pid_t Holder() const noexcept { return holder_; }
    // Of a lock Taken: whether this process holds it itself, through a
    // descriptor that no object of this process owns (one it was started
    // with); Reason then says so, naming the lock file.
    bool HeldHere() const noexcept { return held_here_; }
    // Of a lock Unavailable: why the folder cannot be used, naming it.
    const std::string& Reason() const noexcept { return reason_; }

private:
    void take(int folder, const std::string& folder_path, const std::string& name, bool wait);

    TState state_ = Unavailable;
    pid_t holder_ = 0;
    bool held_here_ = false;
    std::tuple<dev_t, ino_t, off_t> owned_{}; // the lock file and byte of a lock Owned
    std::string reason_;
    int folder_ = -1;
    int fd_ = -1;
};

} // namespace vcl
