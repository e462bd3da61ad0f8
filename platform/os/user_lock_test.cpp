#include "platform/os/user_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "platform/data/sql_test_support.h"

using vcl::TUserLock;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// One holder at a time, which the others are told of; the file goes with
// the lock, and so do those that holders which were killed left behind,
// once nobody holds them.
TEST(UserLock, OneHolderAtATimeAndNothingLeftBehind) {
    vcl_test::TempDir dir;
    const std::string folder = dir.path() + "/locks";
    auto first = std::make_unique<TUserLock>("log-1", std::vector<std::string>{folder});
    ASSERT_EQ(first->State(), TUserLock::Held) << first->Reason();
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
    const TUserLock second("log-1", {folder});
    EXPECT_EQ(second.State(), TUserLock::Taken);
    EXPECT_EQ(second.Holder(), getpid());
    EXPECT_EQ(TUserLock("log-2", {folder}).State(), TUserLock::Held);

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t killed = fork();
    if (killed == 0) {
        const TUserLock held("log-3", {folder});
        if (held.State() == TUserLock::Held && write(ready[1], "x", 1) == 1) pause();
        _exit(1);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    EXPECT_EQ(TUserLock("log-3", {folder}).State(), TUserLock::Taken);
    kill(killed, SIGKILL);
    waitpid(killed, nullptr, 0);
    EXPECT_EQ(entries(folder), std::vector<std::string>({"log-1", "log-3"}));

    first.reset();
    EXPECT_TRUE(entries(folder).empty());
    EXPECT_EQ(TUserLock("log-1", {folder}).State(), TUserLock::Held);
}

// A folder that another user could change is refused, and the next one
// used; without one, the lock is unavailable, naming the last folder.
TEST(UserLock, FoldersOthersCouldChangeAreRefused) {
    vcl_test::TempDir dir;
    const std::string good = dir.path() + "/good";
    fs::create_directory(dir.path() + "/real");
    fs::create_symlink("real", dir.path() + "/link");
    fs::create_directory(dir.path() + "/open");
    fs::permissions(dir.path() + "/open", fs::perms::all);
    fs::create_directory(dir.path() + "/theirs");
    const bool root = geteuid() == 0;
    if (root) ASSERT_EQ(chown((dir.path() + "/theirs").c_str(), 65534, 65534), 0);
    const struct {
        const char* folder;
        const char* reason;
    } cases[] = {
        {"link", "is no folder"},
        {"open", "may be written by others"},
        {"theirs", "belongs to another user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        if (std::string(c.folder) == "theirs" && !root) continue;
        const std::string folder = dir.path() + "/" + c.folder;
        const TUserLock refused("log-1", {folder});
        EXPECT_EQ(refused.State(), TUserLock::Unavailable);
        EXPECT_EQ(refused.Reason(), "The folder \"" + folder + "\" " + c.reason);
        const TUserLock next("log-1", {folder, good});
        EXPECT_EQ(next.State(), TUserLock::Held) << next.Reason();
        EXPECT_EQ(entries(good), std::vector<std::string>{"log-1"});
        EXPECT_TRUE(entries(folder).empty());
    }
}
