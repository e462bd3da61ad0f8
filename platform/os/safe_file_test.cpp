#include "platform/os/safe_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/core/exceptions.h"
#include "platform/data/sql_test_support.h"

using namespace vcl;
namespace fs = std::filesystem;

namespace {

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

void write_all(TSafeFile& file, const std::string& text) {
    ASSERT_EQ(::write(file.Handle(), text.data(), text.size()), ssize_t(text.size()));
}

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

std::string create_error(const std::function<void()>& f) {
    try {
        f();
    } catch (EFCreateError& e) {
        return e.Message();
    }
    return "";
}

// Runs `work` in a child process, which hands `end` a text for the parent
// once it has made its files: the child then ends by the signal `sig`.
// The text, after checking that the signal ended the child.
std::string text_of_child_ended_by(
    int sig, const std::function<void(const std::function<void(const std::string&)>& end)>& work) {
    int channel[2];
    if (::pipe(channel) != 0) return "";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        work([&](const std::string& text) {
            if (::write(channel[1], text.data(), text.size()) != ssize_t(text.size())) _exit(3);
            ::raise(sig);
            _exit(2);
        });
        _exit(4);
    }
    ::close(channel[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    ::close(channel[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    return text;
}

class SafeFile : public ::testing::Test {
protected:
    std::string at(const std::string& name) const { return dir.path() + "/" + name; }
    vcl_test::TempDir dir;
};

// New and replaced files appear whole at commit, in both kinds of temporary
// file, with nothing else left in the folder; a discarded one leaves the
// previous file.
TEST_F(SafeFile, ReplacesWholeOrNotAtAll) {
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporary" : "unnamed temporary");
        const std::string path = at("cube");
        fs::remove(path);
        {
            TSafeFile file(path, named);
            EXPECT_FALSE(file.WritesThrough());
            EXPECT_EQ(file.TemporaryName().empty(), !named);
            write_all(file, "first");
            EXPECT_FALSE(fs::exists(path));
            file.Commit();
        }
        EXPECT_EQ(read(path), "first");
        ::chmod(path.c_str(), 0640);
        {
            TSafeFile file(path, named);
            write_all(file, "second");
            EXPECT_EQ(read(path), "first");
        }
        EXPECT_EQ(read(path), "first") << "a file freed without commit replaced the destination";
        {
            TSafeFile file(path, named);
            write_all(file, "third");
            file.Commit();
        }
        EXPECT_EQ(read(path), "third");
        EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640));
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"cube"});
    }
    EXPECT_NE(create_error([&] { TSafeFile f(at("none/cube")); }).find("No such file or directory"),
              std::string::npos);
}

// Links of the user are followed: the target is replaced in its own folder
// and the links stay; a link whose target is missing makes the target.
TEST_F(SafeFile, OwnLinksAreFollowed) {
    fs::create_directories(at("disk/cubes"));
    put(at("disk/cubes/sales.cube"), "old");
    fs::create_symlink(at("disk/cubes/sales.cube"), at("absolute"));
    fs::create_symlink("disk/cubes/../cubes/sales.cube", at("relative"));
    fs::create_symlink("relative", at("chain"));
    fs::create_directory_symlink("disk/cubes", at("folder"));
    fs::create_symlink("disk/cubes/new.cube", at("dangling"));
    const struct {
        const char* link;
        const char* target;
    } cases[] = {{"absolute", "disk/cubes/sales.cube"},
                 {"relative", "disk/cubes/sales.cube"},
                 {"chain", "disk/cubes/sales.cube"},
                 {"folder/sales.cube", "disk/cubes/sales.cube"},
                 {"dangling", "disk/cubes/new.cube"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        TSafeFile file(at(c.link));
        EXPECT_EQ(fs::canonical(fs::path(file.Target()).parent_path()), fs::canonical(at("disk/cubes")));
        write_all(file, c.link);
        file.Commit();
        EXPECT_EQ(read(at(c.target)), c.link);
        EXPECT_TRUE(fs::is_symlink(at(fs::path(c.link).begin()->string())));
    }
    EXPECT_EQ(names_in(at("disk/cubes")), (std::vector<std::string>{"new.cube", "sales.cube"}));

    fs::create_symlink("loop2", at("loop1"));
    fs::create_symlink("loop1", at("loop2"));
    EXPECT_NE(create_error([&] { TSafeFile f(at("loop1")); }).find("Too many levels of symbolic links"),
              std::string::npos);
}

// A link that another user owns is refused, in the last component and in a
// folder of the path. Making such a link needs root.
TEST_F(SafeFile, OtherUsersLinksAreRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
    fs::create_directories(at("real"));
    put(at("real/victim"), "kept");
    fs::create_symlink(at("real/victim"), at("planted"));
    fs::create_directory_symlink(at("real"), at("folder"));
    ASSERT_EQ(::lchown(at("planted").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::lchown(at("folder").c_str(), 65534, 65534), 0);
    EXPECT_EQ(create_error([&] { TSafeFile f(at("planted")); }),
              "Cannot create file \"" + at("planted") + "\". The symbolic link \"" + at("planted") +
                  "\" belongs to another user");
    EXPECT_NE(
        create_error([&] { TSafeFile f(at("folder/new")); }).find("The symbolic link \"" + at("folder")),
        std::string::npos);
    EXPECT_EQ(read(at("real/victim")), "kept");
    EXPECT_FALSE(fs::exists(at("real/new")));
    EXPECT_TRUE(fs::is_symlink(at("planted")));
}

// A replaced file passes on its permission bits, without set-id and sticky
// bits, only when the user owns it; another user's file (nobody's 6777 in a
// shared sticky folder) gives way to one of 0666 less the umask. Giving a
// file to another user needs root.
TEST_F(SafeFile, PermissionsPassOnOnlyFromOwnFiles) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    fs::create_directory(at("shared"));
    ASSERT_EQ(::chmod(at("shared").c_str(), 01777), 0);
    const struct {
        const char* name;
        uid_t owner;
        mode_t before, after;
    } cases[] = {{"own.cube", geteuid(), 0640, 0640},
                 {"own-setid.cube", geteuid(), 06755, 0755},
                 {"nobody.cube", 65534, 06777, 0666 & ~mask}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.owner != geteuid() && geteuid() != 0) continue;
        const std::string path = at("shared/") + c.name;
        put(path, "old");
        if (c.owner != geteuid()) {
            ASSERT_EQ(::chown(path.c_str(), c.owner, c.owner), 0);
        }
        ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
        TSafeFile file(path);
        write_all(file, "new");
        file.Commit();
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.after);
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_EQ(read(path), "new");
    }
}

// A run log that another user made beforehand in a folder that others may
// write is not opened; one in a folder only root writes, or of the user's
// own, is. Being the other user needs root.
TEST_F(SafeFile, OtherUsersLogsInSharedFoldersAreRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    constexpr uid_t nobody = 65534;
    const struct {
        const char* folder;
        mode_t folder_mode;
        uid_t folder_owner, log_owner;
        bool opened;
    } cases[] = {{"sticky", 01777, 0, nobody, false},
                 {"group", 0775, 0, nobody, false},
                 {"theirs", 0755, nobody, nobody, false},
                 {"roots", 0755, 0, nobody, true},
                 {"own-log", 01777, 0, 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string folder = at(c.folder), log = folder + "/run.log";
        fs::create_directory(folder);
        put(log, "planted\n");
        ASSERT_EQ(::chown(log.c_str(), c.log_owner, c.log_owner), 0);
        ASSERT_EQ(::chown(folder.c_str(), c.folder_owner, 0), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
        if (c.opened) {
            const int fd = OpenToAppend(log);
            EXPECT_EQ(::write(fd, "line\n", 5), 5);
            ::close(fd);
            EXPECT_EQ(read(log), "planted\nline\n");
        } else {
            EXPECT_EQ(create_error([&] { ::close(OpenToAppend(log)); }),
                      "Cannot create file \"" + log + "\". It belongs to another user, in a folder that "
                      "others may write");
            EXPECT_EQ(read(log), "planted\n");
        }
    }
}

// FIFOs and devices are written through and stay what they are; folders and
// sockets are refused by name.
TEST_F(SafeFile, SpecialDestinations) {
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = read(at("fifo")); });
    {
        TSafeFile file(at("fifo"));
        EXPECT_TRUE(file.WritesThrough());
        write_all(file, "through the pipe");
        file.Commit();
    }
    reader.join();
    EXPECT_EQ(received, "through the pipe");
    EXPECT_TRUE(fs::is_fifo(at("fifo")));

    if (::access("/dev/null", W_OK) == 0) {
        fs::create_symlink("/dev/null", at("null"));
        TSafeFile file(at("null"));
        EXPECT_TRUE(file.WritesThrough());
        write_all(file, "nothing");
        file.Commit();
        EXPECT_TRUE(fs::is_character_file("/dev/null"));
        EXPECT_TRUE(fs::is_symlink(at("null")));
    }

    fs::create_directory(at("folder"));
    EXPECT_EQ(create_error([&] { TSafeFile f(at("folder")); }),
              "Cannot create file \"" + at("folder") + "\". It is a folder");
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string socket_path = at("socket");
    ASSERT_LT(socket_path.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, socket_path.c_str());
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(create_error([&] { TSafeFile f(socket_path); }),
              "Cannot create file \"" + socket_path + "\". It is a socket");
    ::close(s);
    EXPECT_TRUE(fs::is_directory(at("folder")));
    EXPECT_TRUE(fs::is_socket(socket_path));
}

// The hidden temporary that a killed run left is removed by the next file
// written to that destination. Nothing else is: a live run's temporary, the
// user's own files and folders named like a temporary of another scheme,
// and, under the program's own temporary names, a folder, a link (nor its
// target) and a file with a second link.
TEST_F(SafeFile, OnlyLeftoversOfDeadRunsAreRemoved) {
    const std::string dead = text_of_child_ended_by(SIGKILL, [&](const auto& end) {
        TSafeFile file(at("cube"), true);
        end(file.TemporaryName());
    });
    ASSERT_TRUE(fs::exists(dead)) << dead;
    const std::string ours = fs::path(dead).filename().string();
    const std::string prefix = ours.substr(0, ours.size() - 12);
    ASSERT_EQ(prefix, ".cube.tessaform-");

    put(at(".cube.abc123"), "the user's");
    fs::create_directories(at(".cube.backup/inside"));
    put(at(".cube.backup/inside/file"), "the user's");
    put(at(prefix + "LiveRun00000"), "live run");
    const int held = ::open(at(prefix + "LiveRun00000").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    fs::create_directory(at(prefix + "AFolder00000"));
    put(at("target"), "kept");
    fs::create_symlink(at("target"), at(prefix + "ALink0000000"));
    put(at("linked"), "kept");
    fs::create_hard_link(at("linked"), at(prefix + "TwoLinks0000"));
    {
        TSafeFile file(at("cube"), true);
        write_all(file, "x");
        file.Commit();
    }
    ::close(held);
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{".cube.abc123", ".cube.backup", prefix + "AFolder00000",
                                        prefix + "ALink0000000", prefix + "LiveRun00000",
                                        prefix + "TwoLinks0000", "cube", "linked", "target"}));
    EXPECT_EQ(read(at(".cube.backup/inside/file")), "the user's");
    EXPECT_EQ(read(at("target")), "kept");
    EXPECT_EQ(read(at("cube")), "x");
}

// SIGTERM, SIGINT and SIGHUP remove the named temporaries and working
// folders of the process before it ends by the signal.
TEST_F(SafeFile, EndingSignalsRemoveTemporaries) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        const std::string names = text_of_child_ended_by(sig, [&](const auto& end) {
            TSafeFile file(at("cube"), true);
            TTemporaryFolder folder("safe-file-test-");
            put(folder.Register("tables.db"), "rows");
            end(file.TemporaryName() + "\n" + folder.Path() + "\n");
        });
        std::istringstream lines(names);
        std::string temp, folder;
        std::getline(lines, temp);
        std::getline(lines, folder);
        ASSERT_FALSE(temp.empty());
        ASSERT_FALSE(folder.empty());
        EXPECT_FALSE(fs::exists(temp)) << temp;
        EXPECT_FALSE(fs::exists(folder)) << folder;
    }
    EXPECT_TRUE(names_in(dir.path()).empty());
}

// A working folder goes with its object; folders of its prefix that dead
// processes left are removed when the next one is made, a live one stays.
TEST(TemporaryFolder, RemovesItselfAndDeadRunsFolders) {
    vcl_test::TempDir tmp;
    const char* saved = std::getenv("TMPDIR");
    const std::string previous = saved ? saved : "";
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    fs::create_directory(tmp.path() + "/work-Dead01");
    put(tmp.path() + "/work-Dead01/tables.db", "rows");
    put(tmp.path() + "/work-Dead02", "a file, which no working folder is");
    std::string live, path;
    {
        TTemporaryFolder first("work-");
        live = first.Path();
        {
            TTemporaryFolder second("work-");
            path = second.Path();
            put(second.Register("tables.db"), "rows");
            EXPECT_TRUE(fs::is_directory(live)) << "a live run's folder was taken for a leftover";
            EXPECT_EQ((fs::status(path).permissions() & fs::perms::all), fs::perms::owner_all);
        }
        EXPECT_FALSE(fs::exists(path));
    }
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"work-Dead02"});
    if (saved)
        ::setenv("TMPDIR", previous.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

// The resolved text of walked paths: ".." is the parent of the folder a link
// led to; a missing folder on the way is an error, a missing last name not.
TEST(WalkedPath, PathsByTheirText) {
    vcl_test::TempDir tmp;
    const std::string root = fs::canonical(tmp.path());
    fs::create_directories(root + "/a/b");
    put(root + "/a/file", "");
    fs::create_directory_symlink("a/b", root + "/ab");
    const struct {
        std::string in, out, name;
        bool exists;
    } cases[] = {
        {root + "/a/./b/../b", root + "/a/b", "b", true},
        {root + "/ab/../x", root + "/a/x", "x", false},
        {root + "//a///b/", root + "/a/b", "b", true},
        {root + "/ab/..", root + "/a", ".", true},
        {"/", "/", ".", true},
    };
    for (const auto& c : cases) {
        const TWalkedPath walked(c.in);
        EXPECT_EQ(walked.Path(), c.out) << c.in;
        EXPECT_EQ(walked.Name(), c.name) << c.in;
        EXPECT_EQ(walked.Exists(), c.exists) << c.in;
    }
    EXPECT_NE(create_error([&] { TWalkedPath w(root + "/ab/new/../y"); }).find("No such file or directory"),
              std::string::npos);
    EXPECT_NE(create_error([&] { TWalkedPath w(root + "/a/file/x"); }).find("Not a directory"),
              std::string::npos);
}

// Another user who may rename the entries of a shared folder swaps the
// folder that files are written into with a link of theirs to a folder only
// root may use, over and over, while root writes there: each file either
// lands in the real folder or is refused, never behind the link. Being both
// users needs root.
TEST(WalkedPath, SwappedFoldersNeverLeadElsewhere) {
    if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
    constexpr uid_t nobody = 65534;
    vcl_test::TempDir tmp;
    const std::string root = fs::canonical(tmp.path());
    const std::string shared = root + "/shared", secret = root + "/secret";
    ASSERT_EQ(::chmod(root.c_str(), 0711), 0);
    fs::create_directories(shared + "/out");
    fs::create_directory(secret);
    ASSERT_EQ(::chmod(secret.c_str(), 0700), 0);
    fs::create_directory_symlink(secret, shared + "/link");
    for (const char* name : {"", "/out", "/link"})
        ASSERT_EQ(::lchown((shared + name).c_str(), nobody, nobody), 0) << name;

    auto* swaps = static_cast<std::atomic<long>*>(::mmap(
        nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(swaps, MAP_FAILED);
    new (swaps) std::atomic<long>(0);
    const std::string out = shared + "/out", link = shared + "/link";
    const pid_t swapper = ::fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) _exit(2);
        for (;;)
            if (::renameat2(AT_FDCWD, out.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0) ++*swaps;
    }

    size_t written = 0, refused = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
        try {
            TSafeFile file(out + "/s-" + std::to_string(i));
            write_all(file, "cube");
            file.Commit();
            const int log = OpenToAppend(out + "/l-" + std::to_string(i));
            EXPECT_EQ(::write(log, "line\n", 5), 5);
            ::close(log);
            ++written;
        } catch (EFCreateError& e) {
            EXPECT_NE(e.Message().find("belongs to another user"), std::string::npos) << e.Message();
            ++refused;
        }
    }
    ::kill(swapper, SIGKILL);
    ::waitpid(swapper, nullptr, 0);
    EXPECT_GT(swaps->load(), 100) << "the folders were not swapped";
    ::testing::Test::RecordProperty("written", int(written));
    ::testing::Test::RecordProperty("refused", int(refused));
    ::munmap(swaps, sizeof(std::atomic<long>));

    EXPECT_TRUE(names_in(secret).empty()) << names_in(secret).front();
    EXPECT_GT(written, 0u);
    const std::string real = fs::is_symlink(out) ? link : out;
    size_t files = 0;
    for (const std::string& name : names_in(real)) {
        EXPECT_TRUE(name.rfind("s-", 0) == 0 || name.rfind("l-", 0) == 0) << name;
        ++files;
    }
    EXPECT_GE(files, 2 * written);
    EXPECT_EQ(names_in(root), (std::vector<std::string>{"secret", "shared"}));
}

} // namespace
