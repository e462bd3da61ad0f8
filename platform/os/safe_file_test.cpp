#include "platform/os/safe_file.h"

#include <dlfcn.h>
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
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <utility>

#include "platform/core/exceptions.h"
#include "platform/data/sql_test_support.h"
#include "platform/os/child_role_test_util.h"

using namespace vcl;
namespace fs = std::filesystem;

namespace {

// Set by a test, run once by the next flock of the process before it
// locks: what another writer does between a writer's making its
// temporary and locking it. fail_next_lock makes that flock fail.
std::function<void()> before_next_lock;
int fail_next_lock = 0;

} // namespace

// The writers' flock, interposed by this test program over the C
// library's (the class library calls it by name).
extern "C" int flock(int fd, int operation) noexcept {
    static const auto real = reinterpret_cast<int (*)(int, int)>(::dlsym(RTLD_NEXT, "flock"));
    if (before_next_lock) std::exchange(before_next_lock, nullptr)();
    if (const int error = std::exchange(fail_next_lock, 0)) {
        errno = error;
        return -1;
    }
    return real(fd, operation);
}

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

// How a child of text_of_child_ended_by ends once it has made its files:
// it hands the parent `text` through the descriptor args[0], then ends by
// the signal args[1].
int end_child(const std::vector<std::string>& args, const std::string& text) {
    if (::write(std::stoi(args.at(0)), text.data(), text.size()) != ssize_t(text.size())) return 3;
    ::raise(std::stoi(args.at(1)));
    return 2;
}

// A writer of a named temporary for the destination args[2].
int write_named_temporary(const std::vector<std::string>& args) {
    TSafeFile file(args.at(2), true);
    return end_child(args, file.TemporaryName());
}
const vcl_test::ChildRole kWriter("writer", write_named_temporary);

// A writer of a named temporary for the destination args[2] with a working
// folder of its own: its temporary's name and the folder's, a line each.
int write_with_working_folder(const std::vector<std::string>& args) {
    TSafeFile file(args.at(2), true);
    TTemporaryFolder folder("safe-file-test-", {"tables.db"});
    put(folder.Register("tables.db"), "rows");
    return end_child(args, file.TemporaryName() + "\n" + folder.Path() + "\n");
}
const vcl_test::ChildRole kWriterWithFolder("writer-with-folder", write_with_working_folder);

// A working folder of the prefix "work-" with a database file: its path.
int make_working_folder(const std::vector<std::string>& args) {
    TTemporaryFolder folder("work-", {"tables.db", "tables.db-journal"});
    put(folder.Register("tables.db"), "rows");
    return end_child(args, folder.Path());
}
const vcl_test::ChildRole kWorkingFolder("working-folder", make_working_folder);

// Runs `role` with `args` in a child process, which hands the parent a text
// once it has made its files and then ends by the signal `sig`. The text,
// after checking that the signal ended the child.
std::string text_of_child_ended_by(int sig, const vcl_test::ChildRole& role, std::vector<std::string> args) {
    int channel[2];
    if (::pipe(channel) != 0) return "";
    args.insert(args.begin(), {std::to_string(channel[1]), std::to_string(sig)});
    const vcl_test::Command command = role.CommandFor(args);
    const pid_t child = vcl_test::ForkChild([&] {
        ::close(channel[0]);
        vcl_test::ExecOrExit(command);
    });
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

// What another user made beforehand in a folder that others may write is
// neither appended to as a run log nor, when it is a FIFO, written through
// as a destination: refused before it is opened, so a FIFO's reader gets
// nothing. The same in a folder only root writes, or of the user's own, is
// opened. Being the other user needs root.
TEST_F(SafeFile, OtherUsersFilesInSharedFoldersAreRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    constexpr uid_t nobody = 65534;
    const struct {
        const char* folder;
        mode_t folder_mode;
        uid_t folder_owner, owner;
        bool fifo, opened;
    } cases[] = {
        {"sticky", 01777, 0, nobody, false, false},     {"group", 0775, 0, nobody, false, false},
        {"theirs", 0755, nobody, nobody, false, false}, {"roots", 0755, 0, nobody, false, true},
        {"own-log", 01777, 0, 0, false, true},          {"sticky-fifo", 01777, 0, nobody, true, false},
        {"roots-fifo", 0755, 0, nobody, true, true},
    };
    const std::string refused = "It belongs to another user, in a folder that others may write";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string folder = at(c.folder), log = folder + "/run.log";
        fs::create_directory(folder);
        if (c.fifo) {
            ASSERT_EQ(::mkfifo(log.c_str(), 0666), 0);
        } else {
            put(log, "planted\n");
        }
        ASSERT_EQ(::chown(log.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(::chown(folder.c_str(), c.folder_owner, 0), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
        // A reader that waits on the FIFO, as the planter's would.
        const int reader = c.fifo ? ::open(log.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        if (c.opened) {
            const int fd = OpenToAppend(log);
            EXPECT_EQ(::write(fd, "line\n", 5), 5);
            ::close(fd);
            if (c.fifo) {
                TSafeFile file(log);
                write_all(file, "cube\n");
                file.Commit();
            }
        } else {
            EXPECT_EQ(create_error([&] { ::close(OpenToAppend(log)); }),
                      "Cannot create file \"" + log + "\". " + refused);
            if (c.fifo) {
                EXPECT_EQ(create_error([&] { TSafeFile f(log); }),
                          "Cannot create file \"" + log + "\". " + refused);
            }
        }
        if (c.fifo) {
            char received[64];
            const ssize_t n = ::read(reader, received, sizeof received);
            EXPECT_EQ(std::string(received, size_t(std::max<ssize_t>(n, 0))), c.opened ? "line\ncube\n" : "");
            ::close(reader);
        } else {
            EXPECT_EQ(read(log), c.opened ? "planted\nline\n" : "planted\n");
        }
    }
}

// A run log with a second link, in a folder that others may write, is
// refused: the link could have been planted to have the lines land in a
// file elsewhere (a file of the user's that anybody may write). In a
// folder of the user's own, such a log is the user's business.
TEST_F(SafeFile, LogsWithOtherLinksInSharedFoldersAreRefused) {
    fs::create_directory(at("private"));
    fs::create_directory(at("shared"));
    ASSERT_EQ(::chmod(at("private").c_str(), 0700), 0);
    ASSERT_EQ(::chmod(at("shared").c_str(), 01777), 0);
    put(at("private/own666"), "kept\n");
    ASSERT_EQ(::chmod(at("private/own666").c_str(), 0666), 0);
    fs::create_hard_link(at("private/own666"), at("shared/run.log"));
    EXPECT_EQ(create_error([&] { ::close(OpenToAppend(at("shared/run.log"))); }),
              "Cannot create file \"" + at("shared/run.log") +
                  "\". It has more than one link, in a folder that others may write");
    EXPECT_EQ(read(at("private/own666")), "kept\n");

    fs::create_hard_link(at("private/own666"), at("private/run.log"));
    const int fd = OpenToAppend(at("private/run.log"));
    EXPECT_EQ(::write(fd, "line\n", 5), 5);
    ::close(fd);
    EXPECT_EQ(read(at("private/own666")), "kept\nline\n");
}

// A name of one of the process's own descriptors is written through that
// very descriptor, as it was opened: a file opened for appending is
// appended to and nothing before is lost, whether a destination or a log
// names it. A descriptor open for reading only is refused.
TEST_F(SafeFile, OwnDescriptorsAreWrittenAsTheyAreOpen) {
    put(at("daily.log"), "before\n");
    const int fd = ::open(at("daily.log").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    std::string expected = "before\n";
    for (const std::string table : {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/"}) {
        const std::string name = table + std::to_string(fd);
        SCOPED_TRACE(name);
        {
            TSafeFile file(name);
            EXPECT_TRUE(file.WritesThrough());
            write_all(file, "file " + table + "\n");
            file.Commit();
        }
        const int log = OpenToAppend(name);
        EXPECT_EQ(::write(log, "log\n", 4), 4);
        ::close(log);
        expected += "file " + table + "\nlog\n";
        EXPECT_EQ(read(at("daily.log")), expected);
    }
    EXPECT_GE(::fcntl(fd, F_GETFD), 0) << "the process's own descriptor was closed";
    ::close(fd);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"daily.log"});

    const int input = ::open(at("daily.log").c_str(), O_RDONLY);
    const std::string name = "/dev/fd/" + std::to_string(input);
    EXPECT_EQ(create_error([&] { TSafeFile f(name); }),
              "Cannot create file \"" + name +
                  "\". It is a descriptor of this process that is not open for writing");
    ::close(input);
    EXPECT_EQ(read(at("daily.log")), expected);
}

// FIFOs and devices are written through and stay what they are, a FIFO
// only while somebody reads it; folders and sockets are refused by name.
TEST_F(SafeFile, SpecialDestinations) {
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    const int reader = ::open(at("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    {
        TSafeFile file(at("fifo"));
        EXPECT_TRUE(file.WritesThrough());
        write_all(file, "through the pipe");
        file.Commit();
    }
    char received[64];
    const ssize_t n = ::read(reader, received, sizeof received);
    ::close(reader);
    EXPECT_EQ(std::string(received, size_t(std::max<ssize_t>(n, 0))), "through the pipe");
    EXPECT_TRUE(fs::is_fifo(at("fifo")));

    // Nobody reads: refused at once, as a destination and as a log.
    const std::string unread =
        "Cannot create file \"" + at("fifo") + "\". It is a FIFO that no process reads";
    EXPECT_EQ(create_error([&] { TSafeFile f(at("fifo")); }), unread);
    EXPECT_EQ(create_error([&] { ::close(OpenToAppend(at("fifo"))); }), unread);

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
    const std::string dead = text_of_child_ended_by(SIGKILL, kWriter, {at("cube")});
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

// Two writers of one destination without unnamed temporaries, the second
// running whole between the first's making its temporary and locking it:
// the second's clean-up leaves the first's temporary alone, and both are
// written. A temporary that cannot be locked is an error and leaves nothing.
TEST_F(SafeFile, OverlappingWritersKeepEachOthersTemporaries) {
    const std::string path = at("cube");
    bool second_ran = false;
    before_next_lock = [&] {
        TSafeFile second(path, true);
        write_all(second, "second");
        second.Commit();
        second_ran = true;
    };
    TSafeFile first(path, true);
    ASSERT_TRUE(second_ran);
    EXPECT_EQ(read(path), "second");
    write_all(first, "first");
    first.Commit();
    EXPECT_EQ(read(path), "first");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"cube"});

    for (bool named : {true, false}) {
        SCOPED_TRACE(named ? "named temporary" : "unnamed temporary");
        fail_next_lock = ENOLCK;
        EXPECT_EQ(create_error([&] { TSafeFile f(path, named); }),
                  "Cannot create file \"" + path +
                      "\". Its temporary file cannot be locked: No locks available");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"cube"});
    }
}

// SIGTERM, SIGINT and SIGHUP remove the named temporaries and working
// folders of the process before it ends by the signal.
TEST_F(SafeFile, EndingSignalsRemoveTemporaries) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        const std::string names = text_of_child_ended_by(sig, kWriterWithFolder, {at("cube")});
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

// A working folder goes with its object; a folder of its prefix that a dead
// process left is removed when the next one is made, a live one stays, and
// so does every folder that lacks a mark of the program's: a folder of the
// user's renamed to such a name (no marker), one of another mode, one
// holding a file the program does not name or a link, one with a short
// random part, and a plain file. An empty one without the marker, which a
// kill leaves between a folder's making and its marking, goes once it is an
// hour old: younger, it may be a live run's about to be held.
TEST(TemporaryFolder, RemovesItselfAndOnlyDeadRunsFolders) {
    vcl_test::TempDir tmp;
    const char* saved = std::getenv("TMPDIR");
    const std::string previous = saved ? saved : "";
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    const std::vector<std::string> names{"tables.db", "tables.db-journal"};
    const std::string dead = text_of_child_ended_by(SIGKILL, kWorkingFolder, {});
    ASSERT_TRUE(fs::exists(dead + "/tables.db")) << dead;

    const std::string marker = ".tessaform-working-folder";
    const auto folder = [&](const std::string& name, mode_t mode, const std::vector<std::string>& files) {
        const std::string path = tmp.path() + "/work-" + name;
        fs::create_directory(path);
        for (const std::string& f : files) put(path + "/" + f, "kept");
        ::chmod(path.c_str(), mode);
    };
    const auto age = [&](const std::string& name) {
        const timespec times[2] = {{::time(nullptr) - 3700, 0}, {::time(nullptr) - 3700, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (tmp.path() + "/work-" + name).c_str(), times, 0), 0) << name;
    };
    folder("RenamedArchive01", 0700, {"tables.db"});
    age("RenamedArchive01");
    folder("UnmarkedNew00000", 0700, {});
    folder("UnmarkedOld00000", 0700, {});
    age("UnmarkedOld00000");
    folder("UnmarkedOldMode0", 0755, {});
    age("UnmarkedOldMode0");
    folder("OtherMode0000000", 0755, {marker, "tables.db"});
    folder("ExtraFile0000000", 0700, {marker, "tables.db", "notes.txt"});
    folder("LinkInside000000", 0700, {marker});
    fs::create_symlink(tmp.path() + "/work-RenamedArchive01/tables.db",
                       tmp.path() + "/work-LinkInside000000/tables.db");
    folder("Dead01", 0700, {marker, "tables.db"});
    put(tmp.path() + "/work-AFile00000000000", "a file, which no working folder is");
    std::vector<std::string> kept = names_in(tmp.path());
    std::erase(kept, fs::path(dead).filename().string());
    std::erase(kept, "work-UnmarkedOld00000");

    std::string live, path;
    {
        TTemporaryFolder first("work-", names);
        live = first.Path();
        EXPECT_FALSE(fs::exists(dead)) << "a dead run's folder was left";
        {
            TTemporaryFolder second("work-", names);
            path = second.Path();
            put(second.Register("tables.db"), "rows");
            EXPECT_THROW(second.Register("other.db"), std::invalid_argument);
            EXPECT_TRUE(fs::is_directory(live)) << "a live run's folder was taken for a leftover";
            EXPECT_EQ((fs::status(path).permissions() & fs::perms::all), fs::perms::owner_all);
            EXPECT_EQ(names_in(path), (std::vector<std::string>{marker, "tables.db"}));
        }
        EXPECT_FALSE(fs::exists(path));
    }
    EXPECT_EQ(names_in(tmp.path()), kept);
    EXPECT_EQ(read(tmp.path() + "/work-RenamedArchive01/tables.db"), "kept");
    EXPECT_EQ(read(tmp.path() + "/work-ExtraFile0000000/notes.txt"), "kept");
    if (saved)
        ::setenv("TMPDIR", previous.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

// A working folder that cannot be made is named with the temporary folder,
// the system's reason and what to do.
TEST(TemporaryFolder, NamesTheFolderItCannotBeMadeIn) {
    vcl_test::TempDir tmp;
    const char* saved = std::getenv("TMPDIR");
    const std::string previous = saved ? saved : "";
    const std::string missing = tmp.path() + "/missing";
    ::setenv("TMPDIR", missing.c_str(), 1);
    try {
        TTemporaryFolder folder("work-", {"tables.db"});
        ADD_FAILURE() << "made in " << folder.Path();
    } catch (const vcl::EOSError& e) {
        EXPECT_EQ(e.Message(),
                  "A working folder cannot be made in the folder \"" + missing +
                      "\" (TMPDIR): No such file or directory. Set TMPDIR to a folder that exists.");
        EXPECT_EQ(e.ErrorCode(), ENOENT);
    }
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
    const pid_t swapper = vcl_test::ForkChild([&] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) _exit(2);
        for (;;)
            if (::renameat2(AT_FDCWD, out.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0) ++*swaps;
    });
    ASSERT_GE(swapper, 0);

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

// The process of EndingSignals.ComeBackToTheMainThread: its main thread
// blocks SIGTERM, a worker does not; it tells the test through the
// descriptor args[0] when it is ready ('r') and when the signal waits for
// the main thread ('m').
int take_ending_signals(const std::vector<std::string>& args) {
    const int report = std::stoi(args.at(0));
    alarm(60);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);
    static std::atomic<bool> stopped{false};
    if (!vcl::HandEndingSignalsTo([](int) { stopped = true; })) return 2;
    std::atomic<bool> worker_ready{false};
    std::thread([&] {
        pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
        worker_ready = true;
        for (;;) pause();
    }).detach();
    while (!worker_ready) std::this_thread::yield();
    if (write(report, "r", 1) != 1) return 3;
    // Until the signal waits for this thread.
    for (sigset_t pending; !stopped || sigpending(&pending) != 0 || !sigismember(&pending, SIGTERM);)
        std::this_thread::yield();
    if (write(report, "m", 1) != 1) return 3;
    pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
    return 0;
}
const vcl_test::ChildRole kSignalled("signalled", take_ending_signals);

} // namespace

// The thread of the ending signals sends the signal back to the main thread,
// whose work its handler interrupts, never to the process, where a thread
// that does not block it would take it while the main thread goes on: here
// a worker takes every signal that comes to the process while the main
// thread blocks it, and the main thread ends by the signal only once it
// lets it come.
TEST(EndingSignals, ComeBackToTheMainThread) {
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const vcl_test::Command signalled = kSignalled.CommandFor({std::to_string(report[1])});
    const pid_t child = vcl_test::ForkChild([&] {
        close(report[0]);
        vcl_test::ExecOrExit(signalled);
    });
    close(report[1]);
    char byte = 0;
    ASSERT_EQ(read(report[0], &byte, 1), 1);
    kill(child, SIGTERM);
    EXPECT_EQ(read(report[0], &byte, 1), 1) << "the signal was not sent back to the main thread";
    EXPECT_EQ(byte, 'm');
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}
