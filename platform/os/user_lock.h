// Locks that only processes of one user (and root) can take: an flock of a
// file of mode 0600 in a folder of the user's own that nobody else may
// write. Another user can neither take such a lock nor keep its user from
// taking it: the folder lets nobody else in, and a folder that another user
// made or may write is refused, never used. A lock ends with the open file
// description that holds it, which no other process shares, and so with the
// process however it ends.
//
// The file of a lock is removed when it is released; one that a killed
// process left behind is removed by the next release in that folder, once
// nobody holds it. A file is locked only while its name still leads to it,
// so a release that removes it never lets two holders in.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vcl {

// The folders where the effective user's locks may be, in order: "tessaform"
// in the user's runtime folder (/run for root, /run/user/<uid> for another
// user) while that is a folder of the user's that nobody else may write, and
// /tmp/tessaform-<uid>. Every process of a user finds the same list while
// those folders stay as they are.
std::vector<std::string> UserLockFolders();

class TUserLock {
public:
    enum TState {
        Held,        // by this object
        Taken,       // by another holder of the user's
        Unavailable, // no folder could be used: Reason says why
    };

    // Takes the lock `name` (a file name, no '/') in the first of `folders`
    // that can be used (made with mode 0700 when missing; refused when it is
    // a link, belongs to another user or others may write it), without
    // waiting.
    explicit TUserLock(const std::string& name, const std::vector<std::string>& folders = UserLockFolders());
    // Releases the lock.
    ~TUserLock();
    TUserLock(const TUserLock&) = delete;
    TUserLock& operator=(const TUserLock&) = delete;

    TState State() const noexcept { return state_; }
    // Of a lock Taken: the process that holds it, 0 while it has not said.
    pid_t Holder() const noexcept { return holder_; }
    // Of a lock Unavailable: why the last folder could not be used, naming
    // it.
    const std::string& Reason() const noexcept { return reason_; }

private:
    void take(int folder, const std::string& name);

    TState state_ = Unavailable;
    pid_t holder_ = 0;
    std::string reason_;
    std::string name_;
    int folder_ = -1;
    int fd_ = -1;
};

} // namespace vcl
