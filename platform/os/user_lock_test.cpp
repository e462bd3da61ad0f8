#include "platform/os/user_lock.h"
#include "platform/os/user_lock_test_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iterator>
#include <memory>
#include <sstream>

#include "platform/data/sql_test_support.h"
#include "platform/os/child_role_test_util.h"

using vcl::TLockFolder;
using vcl::TUserLock;
namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// What the file holds ("" for none).
std::string contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What a holder of a lock does once it holds it (`held`): tells the test
// through the descriptor args[0], then lives until it is ended.
int hold(const std::vector<std::string>& args, bool held) {
    if (held && write(std::stoi(args.at(0)), "y", 1) == 1) pause();
    return 1;
}

// Holds the user's lock args[2] in the folder args[1].
int hold_user_lock(const std::vector<std::string>& args) {
    const TUserLock held(args.at(2), {args.at(1), ""});
    return hold(args, held.State() == TUserLock::Owned);
}
const vcl_test::ChildRole kUserLockHolder("user-lock-holder", hold_user_lock);

// Holds an OFD write lock of the byte args[2] of the file args[1].
int hold_byte(const std::vector<std::string>& args) {
    const int fd = open(args.at(1).c_str(), O_RDWR | O_CREAT, 0600);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = off_t(std::stoll(args.at(2)));
    lock.l_len = 1;
    return hold(args, fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) == 0);
}
const vcl_test::ChildRole kByteHolder("byte-holder", hold_byte);

// Status 0 when nobody's lock in the folder args[0] is refused for the
// reason args[1].
int refuse_nobody(const std::vector<std::string>& args) {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) return 2;
    const TUserLock refused("log-1", {args.at(0), ""});
    return refused.State() == TUserLock::Unavailable && refused.Reason() == args.at(1) ? 0 : 1;
}
const vcl_test::ChildRole kRefusedAsNobody("refused-as-nobody", refuse_nobody);

// A process of a holder's role (kUserLockHolder, kByteHolder) that, when it
// holds what it took, lives until the object goes.
class Child {
public:
    Child(const vcl_test::ChildRole& holder, std::vector<std::string> args) {
        int ready[2];
        if (pipe(ready) != 0) return;
        args.insert(args.begin(), std::to_string(ready[1]));
        const vcl_test::Command command = holder.CommandFor(args);
        pid_ = vcl_test::ForkChild([&] {
            close(ready[0]);
            vcl_test::ExecOrExit(command);
        });
        close(ready[1]);
        char byte = 0;
        acted_ = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
    }
    ~Child() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool acted() const { return acted_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    bool acted_ = false;
};

} // namespace

// One holder at a time, which the others are told of, also within one
// process; a killed holder's lock ends with it. Every lock is in one file,
// which stays: a lock needs no new file once the folder has it, and the
// files that earlier versions made one for each lock go once nobody holds
// them.
TEST(UserLock, OneHolderAtATimeInOneFile) {
    vcl_test::TempDir dir;
    const std::string folder = dir.path() + "/locks";
    auto first = std::make_unique<TUserLock>("log-1", TLockFolder{folder, ""});
    ASSERT_EQ(first->State(), TUserLock::Owned) << first->Reason();
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
    const TUserLock second("log-1", {folder, ""});
    EXPECT_EQ(second.State(), TUserLock::Taken);
    EXPECT_EQ(second.Holder(), getpid());
    EXPECT_EQ(TUserLock("log-2", {folder, ""}).State(), TUserLock::Owned);

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const vcl_test::Command holder = kUserLockHolder.CommandFor({std::to_string(ready[1]), folder, "log-3"});
    const pid_t killed = vcl_test::ForkChild([&] { vcl_test::ExecOrExit(holder); });
    // The child's end only: a child that ends without the lock ends the read.
    close(ready[1]);
    char byte = 0;
    if (read(ready[0], &byte, 1) == 1) {
        const TUserLock refused("log-3", {folder, ""});
        EXPECT_EQ(refused.State(), TUserLock::Taken);
        EXPECT_EQ(refused.Holder(), killed);
    } else {
        ADD_FAILURE() << "the child did not take its lock";
    }
    close(ready[0]);
    kill(killed, SIGKILL);
    waitpid(killed, nullptr, 0);
    EXPECT_EQ(TUserLock("log-3", {folder, ""}).State(), TUserLock::Owned);

    std::ofstream(folder + "/log-4-5") << "";
    std::ofstream(folder + "/lines-1.lines") << "";
    first.reset();
    EXPECT_EQ(entries(folder), std::vector<std::string>({"lines-1.lines", "runs.lock"}));
    EXPECT_EQ(TUserLock("log-1", {folder, ""}).State(), TUserLock::Owned);
    // No room for another file: the locks need none.
    ASSERT_EQ(chmod(folder.c_str(), 0500), 0);
    if (geteuid() != 0) {
        EXPECT_EQ(TUserLock("log-5", {folder, ""}).State(), TUserLock::Owned);
    }
    ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
}

// A lock folder that another user could change, or has, is refused, naming
// it: also one of another user's that keeps it to themselves, which does
// not even open for the user. Nothing is made in a refused folder.
TEST(UserLock, FoldersOthersCouldChangeAreRefused) {
    vcl_test::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
    fs::create_directory(dir.path() + "/real");
    fs::create_symlink("real", dir.path() + "/link");
    fs::create_directory(dir.path() + "/open");
    fs::permissions(dir.path() + "/open", fs::perms::all);
    fs::create_directory(dir.path() + "/group");
    ASSERT_EQ(chmod((dir.path() + "/group").c_str(), 0770), 0);
    fs::create_directory(dir.path() + "/theirs");
    fs::create_directory(dir.path() + "/private");
    ASSERT_EQ(chmod((dir.path() + "/private").c_str(), 0700), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown((dir.path() + "/theirs").c_str(), kNobody, kNobody), 0);
    }
    const struct {
        const char* folder;
        std::string reason;
        bool as_nobody; // root's private folder, to a lock of nobody's
    } cases[] = {
        {"link", "is no folder", false},
        {"open", "may be written by others", false},
        {"group", "may be written by its group: chmod g-w " + dir.path() + "/group keeps it to its owner",
         false},
        {"theirs", "belongs to another user", false},
        {"private", "belongs to another user", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        if ((std::string(c.folder) == "theirs" || c.as_nobody) && !root) continue;
        const std::string folder = dir.path() + "/" + c.folder;
        if (c.as_nobody) {
            const vcl_test::Command refused =
                kRefusedAsNobody.CommandFor({folder, "The folder \"" + folder + "\" " + c.reason});
            const pid_t child = vcl_test::ForkChild([&] { vcl_test::ExecOrExit(refused); });
            int status = 0;
            waitpid(child, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        } else {
            const TUserLock refused("log-1", {folder, ""});
            EXPECT_EQ(refused.State(), TUserLock::Unavailable);
            EXPECT_EQ(refused.Reason(), "The folder \"" + folder + "\" " + c.reason);
        }
        EXPECT_TRUE(entries(folder).empty());
    }
    const TUserLock none("log-1", {"", "The folder \"/nonexistent\" does not exist"});
    EXPECT_EQ(none.State(), TUserLock::Unavailable);
    EXPECT_EQ(none.Reason(), "The folder \"/nonexistent\" does not exist");
}

// The lock folder is in a home that only the user and root can change, on a
// way of folders and links that only they can change (a sticky folder such
// as /tmp passes, since nobody else can rename or remove what is theirs
// there): the home's path with its links resolved. Any other home has none,
// and the reason names the folder or link that fails.
TEST(UserLock, LockFolderIsInAHomeNobodyElseCanChange) {
    vcl_test::TempDir dir;
    const std::string d = dir.path();
    fs::create_directories(d + "/home/user");
    fs::create_symlink("home/user", d + "/own-link");
    fs::create_directory(d + "/open");
    fs::permissions(d + "/open", fs::perms::all);
    fs::create_directory(d + "/open/user");
    fs::create_directory(d + "/sticky");
    fs::permissions(d + "/sticky", fs::perms::all | fs::perms::sticky_bit);
    fs::create_directory(d + "/sticky/user");
    fs::create_directory(d + "/group");
    fs::permissions(d + "/group", fs::perms::owner_all | fs::perms::group_all);
    std::ofstream(d + "/file") << "x";
    fs::create_directory(d + "/theirs");
    fs::create_directory(d + "/home/theirs-link-target");
    fs::create_symlink("theirs-link-target", d + "/home/theirs-link");
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown((d + "/theirs").c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(lchown((d + "/home/theirs-link").c_str(), kNobody, kNobody), 0);
    }
    const std::string locks = "/.tessaform-locks";
    const struct {
        std::string home, path, reason;
        bool needs_root;
    } cases[] = {
        {d + "/home/user", d + "/home/user" + locks, "", false},
        {d + "/own-link/", d + "/home/user" + locks, "", false},
        {d + "/home/../home/./user", d + "/home/user" + locks, "", false},
        {d + "/sticky/user", d + "/sticky/user" + locks, "", false},
        {d + "/sticky", "", "The folder \"" + d + "/sticky\" may be written by others", false},
        {d + "/open/user", "", "The folder \"" + d + "/open\" may be written by others", false},
        {d + "/group", "",
         "The folder \"" + d + "/group\" may be written by its group: chmod g-w " + d +
             "/group keeps it to its owner",
         false},
        {d + "/missing", "", "The folder \"" + d + "/missing\" does not exist", false},
        {d + "/file", "", "The folder \"" + d + "/file\" is no folder", false},
        {"home/user", "", "The home folder \"home/user\" is no absolute path", false},
        {d + "/theirs", "", "The folder \"" + d + "/theirs\" belongs to another user", true},
        {d + "/home/theirs-link", "",
         "The folder \"" + d + "/home/theirs-link\" is a symbolic link of another user's", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.home);
        if (c.needs_root && !root) continue;
        const TLockFolder folder = vcl::LockFolderIn(c.home);
        EXPECT_EQ(folder.Path, c.path);
        EXPECT_EQ(folder.Reason, c.reason);
    }
}

// A run of the user's that holds the lock on the lock file that it took it
// on holds it still once that file is gone from the folder's path (removed,
// renamed away or replaced, the folder itself removed, renamed or moved
// elsewhere), whatever that file holds (its text edited or emptied in place,
// or naming the place its folder had before a move): a new take finds it
// taken by that run, and free once the run ends. The same byte locked on any
// other file of the user's, another lock folder's lock file or a copy of the
// lock file among them, is no such lock.
TEST(UserLock, OnlyTheFormerLockFileHoldsTheLockElsewhere) {
    vcl_test::TempDir dir;
    const std::string folder = dir.path() + "/locks", lock_file = folder + "/runs.lock";
    const off_t byte = vcl_test::LockByteOf(folder, "log-1");
    ASSERT_GE(byte, 0);
    const std::string text = lock_file + "\n";
    enum Kind {
        Removed,
        RenamedAway,
        Replaced,
        Edited,
        Emptied,
        Moved,
        FolderRemoved,
        FolderRenamed,
        FolderMoved,
        AnotherFolders,
        Copy,
        Unrelated
    };
    const struct {
        const char* what;
        Kind kind;
        TUserLock::TState found;
    } cases[] = {
        {"the lock file removed", Removed, TUserLock::Taken},
        {"the lock file renamed away", RenamedAway, TUserLock::Taken},
        {"the lock file replaced", Replaced, TUserLock::Taken},
        {"its text edited in place, then removed", Edited, TUserLock::Taken},
        {"emptied in place, then removed", Emptied, TUserLock::Taken},
        {"naming where its folder was before a move, then removed", Moved, TUserLock::Taken},
        {"the lock folder removed", FolderRemoved, TUserLock::Taken},
        {"the lock folder renamed", FolderRenamed, TUserLock::Taken},
        {"the lock folder moved into another folder", FolderMoved, TUserLock::Taken},
        {"another lock folder's lock file", AnotherFolders, TUserLock::Owned},
        {"a copy of the lock file elsewhere", Copy, TUserLock::Owned},
        {"an unrelated file of the user's", Unrelated, TUserLock::Owned},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.kind == Moved) {
            std::ofstream(lock_file, std::ios::trunc) << dir.path() << "/before/locks/runs.lock\n";
        }
        if (c.kind == Copy) {
            fs::create_directories(dir.path() + "/backup");
            fs::copy_file(lock_file, dir.path() + "/backup/runs.lock", fs::copy_options::overwrite_existing);
            ASSERT_EQ(contents(dir.path() + "/backup/runs.lock"), text);
        }
        {
            const bool byte_only = c.kind == Unrelated || c.kind == Copy;
            const Child holder =
                byte_only ? Child(kByteHolder, {c.kind == Copy ? dir.path() + "/backup/runs.lock"
                                                               : dir.path() + "/unrelated",
                                                std::to_string(byte)})
                          : Child(kUserLockHolder,
                                  {c.kind == AnotherFolders ? dir.path() + "/more" : folder, "log-1"});
            ASSERT_TRUE(holder.acted());
            if (c.kind == Edited) {
                std::ofstream(lock_file, std::ios::app) << "# the runs' locks\n";
            }
            if (c.kind == Emptied) {
                ASSERT_EQ(truncate(lock_file.c_str(), 0), 0);
            }
            if (c.kind == Removed || c.kind == Edited || c.kind == Emptied || c.kind == Moved) {
                ASSERT_EQ(unlink(lock_file.c_str()), 0);
            }
            if (c.kind == RenamedAway) {
                ASSERT_EQ(rename(lock_file.c_str(), (dir.path() + "/old.lock").c_str()), 0);
            }
            if (c.kind == Replaced) {
                std::ofstream(lock_file + ".new") << "";
                ASSERT_EQ(rename((lock_file + ".new").c_str(), lock_file.c_str()), 0);
            }
            if (c.kind == FolderRemoved) {
                fs::remove_all(folder);
            }
            if (c.kind == FolderRenamed) {
                ASSERT_EQ(rename(folder.c_str(), (folder + ".old").c_str()), 0);
            }
            if (c.kind == FolderMoved) {
                fs::create_directory(dir.path() + "/old");
                ASSERT_EQ(rename(folder.c_str(), (dir.path() + "/old/locks").c_str()), 0);
            }
            const TUserLock look("log-1", {folder, ""});
            EXPECT_EQ(look.State(), c.found) << look.Reason();
            if (c.found == TUserLock::Taken) {
                EXPECT_EQ(look.Holder(), holder.pid());
            }
        }
        EXPECT_EQ(TUserLock("log-1", {folder, ""}).State(), TUserLock::Owned);
        fs::remove_all(folder + ".old");
        fs::remove_all(dir.path() + "/old");
        // The next case starts from a lock file that tells its path.
        if (contents(lock_file) != text) {
            fs::remove(lock_file);
            EXPECT_EQ(TUserLock("log-1", {folder, ""}).State(), TUserLock::Owned);
        }
    }
}
