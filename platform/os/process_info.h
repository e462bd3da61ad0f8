// What /proc tells about processes and the files they hold. Every reader
// answers for what it can see: a process that is gone, or whose entries
// the kernel keeps from this one, is left out or answered as documented.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace vcl {

// The effective and real users of a process; nullopt when it is gone.
struct TProcessUsers {
    uid_t Effective;
    uid_t Real;
};
std::optional<TProcessUsers> ProcessUsers(pid_t pid);

// Whether `pid` is the parent of this process or one of its ancestors.
bool IsAncestor(pid_t pid);

// The processes that hold an flock of the file (/proc/locks, waiters left
// out).
std::vector<pid_t> FlockHolders(const struct stat& file);

// The descriptors of the process that hold the file, each with whether its
// open file description may write, whether it holds an flock, and where the
// OFD locks it holds begin (its fdinfo); nullopt when its descriptors cannot
// be read here (another user's, to a process that is not root's). This
// process's own are read through /proc/self.
struct TFileDescriptor {
    bool Writes = false;
    bool Flock = false;
    std::vector<long long> OfdLocks;
};
std::optional<std::vector<TFileDescriptor>> DescriptorsOf(pid_t pid, const struct stat& file);

// A process that holds an open file description of the file with an OFD
// lock over the byte at `at` (its fdinfo: /proc/locks names no process for
// such a lock), this one included; 0 for none seen.
pid_t OfdLockHolder(const struct stat& file, off_t at);

// A process whose real and effective users are both this process's
// effective user, holding on one open file description an OFD write lock
// over just the byte at `at` of another regular file of that user's than
// `file` and an OFD read lock over just the byte at `mark` (the mark that
// a lock taken in the lock folder at `folder_path` bears, wherever that
// folder stands now), or the write lock alone on a file of `file`'s file
// system while it holds the folder `folder` open too (by a descriptor of
// that folder, or of one removed from `folder_path`, as `ls -l
// /proc/PID/fd` shows it): a process that took its lock in that folder on
// a file that has left it since, whatever that file holds now, or whose
// folder has left its place; 0 for none seen. /proc/locks is read once; a
// process's descriptors are read at most once, and only those of a process
// of the user's, and only when /proc/locks holds such a lock at all.
pid_t OrphanOfdLockHolder(const struct stat& file, off_t at, off_t mark, const struct stat& folder,
                          const std::string& folder_path);

// Every process listed in /proc; empty without /proc.
std::vector<pid_t> Processes();

// The file of this process's descriptor `fd` opened again through
// /proc/self/fd with `flags` (O_CLOEXEC added): a description of its own.
// -1 without /proc, or when what opens is not `file`.
int ReopenDescriptor(int fd, int flags, const struct stat& file);

} // namespace vcl
