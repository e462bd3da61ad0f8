// The user's lock at a run's start: taking a lock of the user's
// (vcl::TUserLock, in a lock folder of its own) and letting it go, as a run
// does for its log, with no other lock over its byte and with N OFD write
// locks that another user holds over that byte, each on an empty file of
// that user's on the lock folder's file system (anybody reads the byte in
// /proc/locks). Timed for a user who is not root and for root, in a process
// of that user's, R takes each; prints the best and the median time of a
// take. Every take must own the lock, and a second take while one holds it
// must find it taken: a fast wrong answer exits with 1.
//
// Runs as root (the users are ids of its own, 61101 and 61102).
//
//   user_lock_bench [--locks N,N,...] [--repeat R] [--users user,root]
//                   [--scratch FOLDER]
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/child_process_test_util.h"
#include "platform/os/user_lock.h"
#include "platform/os/user_lock_test_util.h"

namespace {

constexpr uid_t kUser = 61101, kOther = 61102;
constexpr char kName[] = "log-bench";

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ',');)
        if (!part.empty()) parts.push_back(part);
    return parts;
}

bool become(uid_t user) {
    return setgroups(0, nullptr) == 0 && setgid(user) == 0 && setuid(user) == 0;
}

// A process of the other user's that holds `count` OFD write locks over
// `byte`, each on a file of its own in `folder`, until `release` is closed.
pid_t hold_locks(const std::string& folder, int count, off_t byte, int release[2]) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const int into = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const pid_t pid = vcl_test::ForkChild([&] {
        close(ready[0]);
        close(release[1]);
        const rlimit files{rlim_t(count) + 64, rlim_t(count) + 64};
        if (setrlimit(RLIMIT_NOFILE, &files) != 0 || !become(kOther)) _exit(2);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = byte;
        lock.l_len = 1;
        char name[21];
        for (int i = 0; i < count; ++i) {
            const int fd = openat(into, vcl_test::DecimalText(unsigned(i), name), O_RDWR | O_CREAT, 0600);
            if (fd < 0 || fcntl(fd, F_OFD_SETLK, &lock) != 0) _exit(3);
        }
        if (write(ready[1], "y", 1) != 1) _exit(4);
        char byte_read = 0;
        while (read(release[0], &byte_read, 1) > 0) {
        }
        _exit(0);
    });
    close(into);
    close(ready[1]);
    char done = 0;
    const bool held = read(ready[0], &done, 1) == 1 && done == 'y';
    close(ready[0]);
    return held ? pid : -1;
}

// Times `repeat` takes of the lock in `folder` as `user` and prints them;
// the exit status, 1 when a take did not do what it must.
int takes(uid_t user, const std::string& folder, int locks, int repeat) {
    if (user != 0 && !become(user)) return 2;
    std::vector<double> times;
    for (int i = 0; i < repeat; ++i) {
        const auto start = std::chrono::steady_clock::now();
        {
            const vcl::TUserLock lock(kName, {folder, ""});
            if (lock.State() != vcl::TUserLock::Owned) {
                std::fprintf(stderr, "the lock was not owned: %s\n", lock.Reason().c_str());
                return 1;
            }
            times.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            if (i == 0 && vcl::TUserLock(kName, {folder, ""}).State() != vcl::TUserLock::Taken) {
                std::fprintf(stderr, "a held lock was not found taken\n");
                return 1;
            }
        }
    }
    std::sort(times.begin(), times.end());
    std::printf("%-5s %6d locks of another user's: best %10.3f ms, median %10.3f ms (%d takes)\n",
                user == 0 ? "root" : "user", locks, times.front(), times[times.size() / 2], repeat);
    return 0;
}

// The takes of `user`, in a process of its own: this program started anew
// with --takes; false when a take did not do what it must.
bool time_takes(uid_t user, const std::string& folder, int locks, int repeat) {
    std::fflush(stdout);
    const vcl_test::Command command =
        vcl_test::CommandOf({"/proc/self/exe", "--takes", std::to_string(user), folder, std::to_string(locks),
                             std::to_string(repeat)});
    const pid_t pid = vcl_test::ForkChild([&] { vcl_test::ExecOrExit(command); });
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 6 && !std::strcmp(argv[1], "--takes"))
        return takes(uid_t(std::atoi(argv[2])), argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
    std::vector<std::string> counts{"0", "10000"}, users{"user", "root"};
    int repeat = 20;
    std::string scratch_in = "/tmp";
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--locks") && i + 1 < argc) {
            counts = split(argv[++i]);
        } else if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--users") && i + 1 < argc) {
            users = split(argv[++i]);
        } else if (!std::strcmp(argv[i], "--scratch") && i + 1 < argc) {
            scratch_in = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: %s [--locks N,N,...] [--repeat R] [--users user,root] [--scratch FOLDER]\n",
                         argv[0]);
            return 2;
        }
    }
    if (geteuid() != 0) {
        std::fprintf(stderr, "user_lock_bench runs as root: its users are ids of its own\n");
        return 2;
    }
    std::string scratch = scratch_in + "/user-lock-bench-XXXXXX";
    if (!mkdtemp(scratch.data()) || chmod(scratch.c_str(), 0711) != 0) {
        std::perror("scratch folder");
        return 2;
    }
    const std::string root_locks = scratch + "/root", user_locks = scratch + "/user", other = scratch + "/other";
    bool made = mkdir(root_locks.c_str(), 0700) == 0 && mkdir(user_locks.c_str(), 0700) == 0 &&
                chown(user_locks.c_str(), kUser, kUser) == 0 && mkdir(other.c_str(), 0700) == 0 &&
                chown(other.c_str(), kOther, kOther) == 0;
    const off_t byte = made ? vcl_test::LockByteOf(root_locks, kName) : -1;
    int failed = 0;
    if (byte < 0) {
        std::fprintf(stderr, "the lock's byte was not found\n");
        failed = 1;
    }
    for (const std::string& count : counts) {
        if (failed) break;
        const int locks = std::atoi(count.c_str());
        int release[2];
        if (pipe(release) != 0) return 2;
        const pid_t holder = locks > 0 ? hold_locks(other, locks, byte, release) : 0;
        close(release[0]);
        if (holder < 0) {
            std::fprintf(stderr, "the other user's %d locks were not taken\n", locks);
            failed = 1;
        }
        for (const std::string& user : users)
            if (!failed && !time_takes(user == "root" ? 0 : kUser, user == "root" ? root_locks : user_locks,
                                       locks, repeat))
                failed = 1;
        close(release[1]);
        if (holder > 0) waitpid(holder, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    return failed;
}
