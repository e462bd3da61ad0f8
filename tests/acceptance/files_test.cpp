// Where a run writes and what hostile input costs it, through the real
// program: destinations that are devices, FIFOs or links, links and logs of
// other users, logs that wrappers lock, outputs of the program and the tools
// that would be their inputs, runs killed at any moment, template files built to explode, and
// downloads that never end. Memory is judged by the
// process's peak resident size, never by time.
#include <algorithm>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "platform/os/child_role_test_util.h"
#include "platform/os/download_test_util.h"
#include "platform/os/process_info.h"
#include "platform/os/user_lock.h"
#include "tests/acceptance/acceptance_support.h"
#include "tests/acceptance/bomb_files.h"

namespace fs = std::filesystem;
using namespace acceptance;
using download_test::LoopbackHttpServer;

namespace {

const std::string kSelect = "SELECT REGION, PRODUCT, CHANNEL, SALE_DATE, QUANTITY, AMOUNT FROM ";
constexpr uid_t kNobody = 65534;
const std::string kCubecsv = CUBECSV_EXE, kGridexport = GRIDEXPORT_EXE, kGridview = GRIDVIEW_EXE,
                  kCubetemplate = CUBETEMPLATE_EXE, kCubetotals = CUBETOTALS_EXE, kCubedump = CUBEDUMP_EXE;

// A number as a CSV file must hold it: in the plain form it reads back in.
std::string number_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

// Puts the calling process into a mount namespace of its own, which passes
// no mount on, where its table of descriptors in /proc is an empty file
// system, as where no proc file system is mounted (a program of a sanitizing
// build needs the rest of /proc); false where none can be made.
bool hide_fd_table() {
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("none", "/proc/self/fd", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=4k") == 0;
}

class HeldTemplate;

// A run of the program as a child of the test.
struct Ended {
    int exit = -1;  // the exit status, or -1 when a signal ended it
    int signal = 0; // the signal that ended it
    long peak_rss_kib = 0;
    std::string out, err;
};

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(out_dir());
        fs::create_directory(path("tmp"));
        fs::create_directory(path("cache"));
        WriteTemplate(path("template.cube"));
    }
    // The process leaves a mount namespace of the test's own, and every
    // mount made there, as it found them.
    void TearDown() override {
        if (namespace_before_ < 0) return;
        EXPECT_EQ(setns(namespace_before_, CLONE_NEWNS), 0) << std::strerror(errno);
        EXPECT_EQ(fchdir(folder_before_), 0) << std::strerror(errno);
        close(namespace_before_);
        close(folder_before_);
    }

    // Moves the process into a mount namespace of the test's own, a copy
    // of the one it is in whose mounts reach no other, which it leaves at
    // its end; false where none can be made.
    bool own_mount_namespace() {
        if (namespace_before_ < 0) {
            folder_before_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            namespace_before_ = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
            if (namespace_before_ < 0 || folder_before_ < 0) return false;
        }
        return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }

    std::string path(const std::string& name) const { return dir.path() + "/" + name; }
    std::string out_dir() const { return path("out"); }
    std::string out(const std::string& name) const { return out_dir() + "/" + name; }

    Rules rules(bool masters = false) const {
        Rules r;
        r.sources = sql_source(db.connection());
        r.query = sql_query(kSelect + db.table("SALES"));
        if (masters) {
            r.masters = master("SELECT REGION FROM " + db.table("REGIONS"), "REGION", "REGION") +
                        master("SELECT CHANNEL FROM " + db.table("CHANNELS"), "CHANNEL", "CHANNEL");
        }
        return r;
    }

    // Starts the program on rules.xml (written from `r`) in the scratch
    // folder, its temporary files in tmp/ and its download cache in cache/.
    pid_t start(const Rules& r, std::vector<std::string> env = {}, std::string log_file = "") {
        write_file(path("rules.xml"), r.text());
        if (log_file.empty()) log_file = path("run.log");
        log_file_ = log_file;
        fs::remove(path("run.log"));
        env.push_back("TMPDIR=" + path("tmp"));
        env.push_back("XDG_CACHE_HOME=" + path("cache"));
        env.push_back("no_proxy=*");
        std::vector<std::string> args = wrapper_;
        args.insert(args.end(), {kExe, "-l", log_file, "rules.xml"});
        const vcl_test::Command command = vcl_test::CommandOf(args, env);
        const std::string out_file = path(".stdout"), err_file = path(".stderr");
        return vcl_test::ForkChild([&] {
            if (traced_ && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(125);
            if (empty_fd_table_ && !hide_fd_table()) _exit(kNoNamespace);
            if (chdir(dir.path().c_str()) != 0) _exit(126);
            const int o = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(o, 1);
            dup2(e, 2);
            if (as_nobody_ && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(125);
            // A run stopped by a signal gets it as the test sends it, not
            // ignored as the test's own caller may have left it (a shell's
            // background job ignores SIGINT).
            for (const int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
            vcl_test::ExecOrExit(command);
        });
    }

    Ended wait_for(pid_t pid) {
        Ended e;
        int status = 0;
        rusage usage{};
        while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status)) e.exit = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
        e.peak_rss_kib = usage.ru_maxrss;
        e.out = read_file(path(".stdout"));
        e.err = read_file(path(".stderr"));
        // A log that is a FIFO is never read here: it would wait for a writer.
        log = fs::is_regular_file(log_file_) ? read_file(log_file_) : "";
        return e;
    }

    Ended run(const Rules& r, std::vector<std::string> env = {}, const std::string& log_file = "") {
        return wait_for(start(r, std::move(env), log_file));
    }

    // csv/sales.csv: the rows of the database as a local table.
    void write_sales_csv() const {
        fs::create_directory(path("csv"));
        std::string csv = "REGION,PRODUCT,CHANNEL,SALE_DATE,QUANTITY,AMOUNT\n";
        for (const Sale& s : sales())
            csv += s.region + "," + s.product + "," + s.channel + "," + s.date + "," +
                   std::to_string(s.quantity) + "," + number_text(s.amount) + "\n";
        write_file(path("csv/sales.csv"), csv);
    }

    // The cube file holds every row of the database.
    void expect_all_rows(const std::string& file) {
        SCOPED_TRACE(file);
        const CubeTotals got = ReadCubeTotals(file);
        const CubeTotals want = db.group("");
        EXPECT_EQ(got.records, want.records);
        EXPECT_EQ(got.quantity, want.quantity);
        EXPECT_NEAR(got.amount, want.amount, 1e-9 * std::fabs(want.amount));
    }

    // base.cube (the template) and spec.txt, a description of cubetemplate's
    // over the database: inputs of the tools.
    void write_tool_inputs() const {
        fs::copy_file(path("template.cube"), path("base.cube"), fs::copy_options::overwrite_existing);
        write_file(path("spec.txt"),
                   "dimension REGION string\nbasefact QUANTITY sum\nfact Quantity QUANTITY sum\n"
                   "slice Sales\n  rows REGION\nsample SELECT REGION, QUANTITY FROM " +
                       db.table("SALES") + "\n");
    }

    // How a tool's standard descriptors start.
    struct Streams {
        int out = -1, err = -1;        // a descriptor; -1 catches the stream in a pipe
        std::optional<std::string> in; // what standard input reads from a pipe; else the test's own
        int in_at = 0;                 // the number of the tool's descriptor that reads it
        bool socket = false;           // standard input is one end of a socketpair, not a pipe
        std::set<int> closed;          // standard descriptors that start closed
        bool empty_dev = false;        // /dev an empty file system, in a mount namespace of its own
        bool empty_fd_table = false;   // its table of descriptors in /proc too (hide_fd_table)
        std::map<int, int> given;      // descriptors beyond 2: number in the tool -> descriptor here
    };

    // Runs a tool in the scratch folder with its standard output and error
    // on the descriptors given; -1 for either catches it in a pipe, whose
    // bytes come back in Ended::out or err.
    Ended run_tool(const std::string& exe, const std::vector<std::string>& args, int out_fd = -1,
                   int err_fd = -1) {
        Streams streams;
        streams.out = out_fd;
        streams.err = err_fd;
        return run_tool(exe, args, streams);
    }

    Ended run_tool(const std::string& exe, const std::vector<std::string>& args, const Streams& streams) {
        int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}}; // output, error, input
        for (int i : {0, 1})
            if ((i == 0 ? streams.out : streams.err) < 0 && pipe2(pipes[i], O_CLOEXEC) != 0) return {};
        if (streams.in && (streams.socket ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pipes[2])
                                          : pipe2(pipes[2], O_CLOEXEC)) != 0)
            return {};
        std::vector<std::string> words{exe};
        words.insert(words.end(), args.begin(), args.end());
        const vcl_test::Command command{vcl_test::ExecWords(std::move(words))};
        const pid_t pid = vcl_test::ForkChild([&] {
            if (streams.empty_dev && (unshare(CLONE_NEWNS) != 0 ||
                                      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                                      mount("none", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "size=4k") != 0))
                _exit(kNoNamespace);
            if (streams.empty_fd_table && !hide_fd_table()) _exit(kNoNamespace);
            if (chdir(dir.path().c_str()) != 0) _exit(126);
            if (streams.in && (pipes[2][0] == streams.in_at ? fcntl(pipes[2][0], F_SETFD, 0)
                                                            : dup2(pipes[2][0], streams.in_at)) < 0)
                _exit(126);
            dup2(streams.out >= 0 ? streams.out : pipes[0][1], 1);
            dup2(streams.err >= 0 ? streams.err : pipes[1][1], 2);
            for (const auto& [number, fd] : streams.given)
                if ((fd == number ? fcntl(fd, F_SETFD, 0) : dup2(fd, number)) < 0) _exit(126);
            for (int fd : streams.closed) close(fd);
            vcl_test::ExecOrExit(command);
        });
        std::thread feed;
        if (streams.in) {
            close(pipes[2][0]);
            feed = std::thread([&, fd = pipes[2][1]] {
                // A tool that stops reading makes the write fail, not this process end.
                sigset_t pipe_signal;
                sigemptyset(&pipe_signal);
                sigaddset(&pipe_signal, SIGPIPE);
                pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
                for (size_t done = 0; done < streams.in->size();) {
                    const ssize_t n = write(fd, streams.in->data() + done, streams.in->size() - done);
                    if (n <= 0) break;
                    done += size_t(n);
                }
                close(fd);
            });
        }
        std::string* caught[2] = {nullptr, nullptr};
        Ended e;
        caught[0] = &e.out;
        caught[1] = &e.err;
        std::vector<pollfd> open;
        for (int i : {0, 1}) {
            if (pipes[i][1] >= 0) close(pipes[i][1]);
            if (pipes[i][0] >= 0) open.push_back({pipes[i][0], POLLIN, 0});
        }
        while (!open.empty()) {
            poll(open.data(), open.size(), -1);
            for (size_t i = 0; i < open.size(); ++i) {
                if (!open[i].revents) continue;
                char buffer[65536];
                const ssize_t n = read(open[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    caught[open[i].fd == pipes[0][0] ? 0 : 1]->append(buffer, size_t(n));
                    continue;
                }
                close(open[i].fd);
                open.erase(open.begin() + std::ptrdiff_t(i));
                break;
            }
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (feed.joinable()) feed.join();
        if (WIFEXITED(status)) e.exit = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
        return e;
    }

    // A run that start() began with traced_ set goes on until the first
    // system call that makes a folder or a file (or one of `calls`) after
    // which `ready` holds, waits there while `act` runs, then goes on
    // untraced. False when it ended first.
    bool stop_when(pid_t pid, const std::function<bool()>& ready, const std::function<void()>& act,
                   const std::set<uint64_t>& calls = {}) {
        static const std::set<uint64_t> making = {
            SYS_mkdirat, SYS_openat,
#ifdef SYS_mkdir
            SYS_mkdir,   SYS_open,   SYS_creat,
#endif
#ifdef SYS_openat2
            SYS_openat2,
#endif
        };
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return false; // at its exec
        ptrace(PTRACE_SETOPTIONS, pid, nullptr,
               reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL));
        int signal = 0;
        uint64_t call = 0;
        for (;;) {
            if (ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(intptr_t(signal))) != 0 ||
                waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status))
                return false;
            signal = 0;
            if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
                __ptrace_syscall_info info{};
                if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) <= 0)
                    return false;
                if (info.op == PTRACE_SYSCALL_INFO_ENTRY) call = info.entry.nr;
                if (info.op != PTRACE_SYSCALL_INFO_EXIT || info.exit.is_error ||
                    !(calls.empty() ? making : calls).count(call) || !ready())
                    continue;
                act();
                return ptrace(PTRACE_DETACH, pid, nullptr, nullptr) == 0;
            }
            if (status >> 16 == 0) signal = WSTOPSIG(status); // a signal, not an event: delivered
        }
    }

    // Starts `r` under `wrapper`, its log `log_file`, traced for stop_when.
    pid_t start_traced(const Rules& r, std::vector<std::string> wrapper, const std::string& log_file) {
        wrapper_ = std::move(wrapper);
        traced_ = true;
        const pid_t run = start(r, {}, log_file);
        traced_ = false;
        wrapper_.clear();
        return run;
    }

    // Two runs that name the log `log_file` side by side: the first waits
    // for its template from `server` while `meanwhile` runs and then a
    // second run, of out/second.cube, runs to its end; then the first goes
    // on. Returns the first run and the second.
    std::pair<Ended, Ended> side_by_side(HeldTemplate& server, const std::string& log_file,
                                         const std::function<void()>& meanwhile = {});
    // The byte of `lock_file` that the runs of `log_file` lock (wrapper_
    // names the user), as anybody reads it in /proc/locks while a run holds
    // it; -1 when it is not found.
    off_t run_lock_byte(HeldTemplate& server, const std::string& log_file, const std::string& lock_file);

    vcl_test::TempDir dir;
    SalesDatabase db{false, dir.path()};
    std::string log;
    std::string log_file_;
    bool traced_ = false;
    // Runs the program as nobody.
    bool as_nobody_ = false;
    // The words of a command that start() runs the program under (its
    // command line follows them).
    std::vector<std::string> wrapper_;
    // The exit status of a run with empty_fd_table_ where no mount
    // namespace can be made.
    static constexpr int kNoNamespace = 124;
    bool empty_fd_table_ = false;
    // The mount namespace and the working folder that the process was in
    // before own_mount_namespace, -1 while it is there.
    int namespace_before_ = -1, folder_before_ = -1;

    // ---- users of the test's own, none of them root ----

    // alice and bob have homes of their own in the scratch folder; the
    // homeless user's home does not exist, as nobody's does.
    static constexpr uid_t kAlice = 61001, kBob = 61002, kHomeless = 61003;
    std::string home(uid_t user) const {
        return path(user == kAlice ? "alice" : "bob");
    }

    // Gives those users entries in the password database of a mount
    // namespace of the test's own (a copy of the system's with their lines,
    // bound over /etc/passwd, so that the system's stays as it is) and their
    // homes; the scratch folder opens to them, and out/, tmp/ and cache/ are
    // alice's. Why not, where that cannot be.
    std::optional<std::string> enter_users() {
        // Where root may make a namespace of its own, the test runs or fails.
        const auto failed = [](const std::string& why) {
            ADD_FAILURE() << why;
            return std::optional<std::string>(why);
        };
        if (geteuid() != 0) return "users of the test's own need root";
        for (const std::string& tool : {kSetpriv, kEnv})
            if (access(tool.c_str(), X_OK) != 0) return tool + " is missing";
        if (!own_mount_namespace()) return "no mount namespace can be made here";
        std::string passwd = read_file("/etc/passwd");
        if (!passwd.empty() && passwd.back() != '\n') passwd += '\n';
        for (const auto& [name, uid, folder] :
             {std::tuple{"alice", kAlice, home(kAlice)}, std::tuple{"bob", kBob, home(kBob)},
              std::tuple{"homeless", kHomeless, std::string("/nonexistent")}})
            passwd += std::string(name) + ":x:" + std::to_string(uid) + ":" + std::to_string(uid) +
                      "::" + folder + ":/bin/sh\n";
        write_file(path("passwd"), passwd);
        if (chmod(path("passwd").c_str(), 0644) != 0 ||
            mount(path("passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0)
            return failed(std::string("no password database of the test's own: ") + std::strerror(errno));
        // Read from the file, not from a cache of the system's (nscd).
        if (const struct passwd* entry = getpwuid(kAlice); !entry || entry->pw_dir != home(kAlice)) {
            // An earlier test of this process read its own from there.
            if (passwd_read_) return failed("the password database bound for this test is not the one read");
            return "the password database is not read from /etc/passwd here";
        }
        passwd_read_ = true;
        bool made = chmod(dir.path().c_str(), 0711) == 0;
        for (const uid_t user : {kAlice, kBob})
            made = made && mkdir(home(user).c_str(), 0755) == 0 && chown(home(user).c_str(), user, user) == 0;
        for (const std::string& folder : {out_dir(), path("tmp"), path("cache")})
            made = made && chown(folder.c_str(), kAlice, kAlice) == 0;
        if (!made) return std::string("the users' folders cannot be made: ") + std::strerror(errno);
        return std::nullopt;
    }

    // An empty log of `user`'s, of mode 0644 as a umask of 022 makes it.
    void users_log(const std::string& file, uid_t user) const {
        write_file(file, "");
        ASSERT_EQ(chown(file.c_str(), user, user), 0);
        ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    }

    // The words that run a program as `user` (setpriv, no groups), with the
    // scratch folder's tmp/ (or `tmpdir`) and cache/ as its temporary folder
    // and download cache.
    std::vector<std::string> as(uid_t user, const std::string& tmpdir = "") const {
        const std::string id = std::to_string(user);
        return {kSetpriv,
                "--reuid=" + id,
                "--regid=" + id,
                "--clear-groups",
                kEnv,
                "TMPDIR=" + (tmpdir.empty() ? path("tmp") : tmpdir),
                "XDG_CACHE_HOME=" + path("cache")};
    }

    // Runs the program with `args` as `user` in the scratch folder (run_tool).
    Ended run_as(uid_t user, const std::vector<std::string>& args) {
        return run_as(user, args, Streams());
    }
    Ended run_as(uid_t user, const std::vector<std::string>& args, const Streams& streams,
                 const std::string& tmpdir = "") {
        std::vector<std::string> words = as(user, tmpdir);
        words.push_back(kExe);
        words.insert(words.end(), args.begin(), args.end());
        return run_tool(words.front(), {words.begin() + 1, words.end()}, streams);
    }

    // A shell script of alice's on a thread of its own (`sh -c script`, "$0"
    // the program, "$1" `arg`), whose `echo >ready` Ready waits for and
    // whose `read x <go` Go lets on; its end comes into `ended` when the
    // thread is joined.
    std::thread alices_script(const std::string& script, const std::string& arg, Ended& ended) {
        for (const char* fifo : {"ready", "go"}) {
            EXPECT_EQ(mkfifo(path(fifo).c_str(), 0600), 0);
            EXPECT_EQ(chown(path(fifo).c_str(), kAlice, kAlice), 0);
        }
        std::vector<std::string> words = as(kAlice);
        words.insert(words.end(), {"/bin/sh", "-c", script, kExe, arg});
        return std::thread([this, words, &ended] {
            ended = run_tool(words.front(), {words.begin() + 1, words.end()});
        });
    }
    void Ready() {
        std::ifstream ready(path("ready"));
        std::string line;
        std::getline(ready, line);
    }
    void Go() {
        std::ofstream(path("go")) << "\n";
    }

    // Alice's next run, of out/next.cube, which writes `log_file`; `log`
    // holds that file afterwards.
    Ended alices_next_run(const std::string& log_file) {
        Rules next = rules();
        next.dest = "out/next.cube";
        write_file(path("next.xml"), next.text());
        const Ended e = run_as(kAlice, {"-l", log_file, "next.xml"});
        log = read_file(log_file);
        return e;
    }

    // The lock folder of `user`, made as a run of the user's makes it, so
    // that a test can watch it from the start.
    std::string lock_folder(uid_t user) const {
        const std::string folder = home(user) + "/.tessaform-locks";
        EXPECT_EQ(mkdir(folder.c_str(), 0700), 0);
        EXPECT_EQ(chown(folder.c_str(), user, user), 0);
        return folder;
    }

    // The words of cron's form as `user` (`exec >>log 2>&1; exec tessaform
    // ...`): the program's standard output and error appended to `log_file`.
    std::vector<std::string> cron_form(const std::string& log_file, uid_t user) const {
        std::vector<std::string> words{"/bin/sh", "-c", "exec >>\"$0\" 2>&1; exec \"$@\"", log_file};
        const std::vector<std::string> setpriv = as(user);
        words.insert(words.end(), setpriv.begin(), setpriv.end());
        return words;
    }

    // The end of a run that start() began, waited for a minute at the most;
    // nullopt, the run killed, when it did not end by then.
    std::optional<Ended> wait_bounded(pid_t pid) {
        const int process = int(syscall(SYS_pidfd_open, pid, 0));
        pollfd ended{process, POLLIN, 0};
        const bool done = process >= 0 && poll(&ended, 1, 60000) == 1;
        if (process >= 0) close(process);
        if (!done) kill(pid, SIGKILL);
        const Ended e = wait_for(pid);
        return done ? std::optional<Ended>(e) : std::nullopt;
    }

    inline static const std::string kSetpriv = "/usr/bin/setpriv", kEnv = "/usr/bin/env";
    inline static bool passwd_read_ = false; // by getpwuid, in this process
};

// ---- destinations that are not regular files ----

// A FIFO receives the cube as it is written and stays a FIFO; a folder at
// the destination is an error naming it.
TEST_F(Files, FifoIsWrittenThroughAndAFolderRefused) {
    ASSERT_EQ(mkfifo(out("sales.cube").c_str(), 0600), 0);
    // Read before the run writes: a FIFO that nobody reads is refused.
    const int fd = open(out("sales.cube").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    const pid_t pid = start(rules());
    std::string received;
    bool ended = false;
    Ended e;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 20);
        char buffer[65536];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            received.append(buffer, size_t(n));
            continue;
        }
        if (ended) break;
        siginfo_t info{};
        if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            ended = true;
    }
    close(fd);
    e = wait_for(pid);
    EXPECT_EQ(e.exit, 0) << log;
    EXPECT_TRUE(fs::is_fifo(out("sales.cube")));
    write_file(path("received.cube"), received);
    expect_all_rows(path("received.cube"));

    fs::remove(out("sales.cube"));
    fs::create_directory(out("sales.cube"));
    e = run(rules());
    EXPECT_EQ(e.exit, 244) << log;
    EXPECT_NE(
        log.find("#500 Error generating cube: EFCreateError: Cannot create file \"out/sales.cube\". It is a "
                 "folder"),
        std::string::npos)
        << log;
    EXPECT_TRUE(fs::is_directory(out("sales.cube")));
}

// A character device (a scratch node with /dev/null's numbers as root, a
// link to /dev/null otherwise) is written through and never replaced.
TEST_F(Files, DeviceIsWrittenThroughNeverReplaced) {
    std::string device = "/dev/null";
    if (geteuid() == 0) {
        device = path("null");
        if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            GTEST_SKIP() << "no scratch device node: " << std::strerror(errno);
    }
    fs::create_symlink(device, out("sales.cube"));
    const Ended e = run(rules());
    EXPECT_EQ(e.exit, 0) << log;
    struct stat st {};
    ASSERT_EQ(stat(device.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, makedev(1, 3));
    EXPECT_TRUE(fs::is_symlink(out("sales.cube")));
    EXPECT_EQ(files_in(out_dir()), std::vector<std::string>{"sales.cube"});
}

// A device, a FIFO or a descriptor of the process is no name to derive the
// masters' file names from: a null device (a scratch node with its numbers
// as root) takes every combination's cube, the log naming each, and nothing
// appears beside it; another such destination takes the one cube of a single combination,
// and more are refused with 300 naming it before anything is written.
TEST_F(Files, StreamDestinationsAreNoNamesToDeriveFrom) {
    std::string device = "/dev/null";
    if (geteuid() == 0) {
        fs::create_directory(path("dev"));
        device = path("dev/null");
        if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            GTEST_SKIP() << "no scratch device node: " << std::strerror(errno);
    }
    Rules r = rules(true);
    r.dest = device;
    Ended e = run(r);
    EXPECT_EQ(e.exit, 0) << log;
    // Each save names its combination, as a file name would.
    std::set<std::string> saved;
    for (const std::string& line : log_messages(log))
        if (line.rfind("\t\tSaving cube ", 0) == 0) saved.insert(line);
    std::set<std::string> combinations;
    for (const char* region : kRegions)
        for (const char* channel : kChannels)
            combinations.insert("\t\tSaving cube " + device + " for master values '" + region + "', '" +
                                channel + "'...");
    EXPECT_EQ(saved, combinations) << log;
    EXPECT_EQ(count_of(log, "Saving cube"), 6u) << log;
    if (geteuid() == 0) {
        EXPECT_EQ(files_in(path("dev")), std::vector<std::string>{"null"});
    }
    EXPECT_TRUE(files_in(out_dir()).empty());

    // One combination: its cube, under the name as written.
    r.masters =
        master("SELECT REGION FROM " + db.table("REGIONS") + " WHERE REGION = 'North'", "REGION", "REGION");
    r.dest = "/dev/fd/1";
    write_file(path("rules.xml"), r.text());
    const int cube = open(out("north.cube").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    e = run_tool(kExe, {"-l", "run.log", "rules.xml"}, cube);
    close(cube);
    EXPECT_EQ(e.exit, 0) << read_file(path("run.log"));
    const CubeTotals got = ReadCubeTotals(out("north.cube")), want = db.group("REGION = 'North'");
    EXPECT_EQ(got.records, want.records);
    EXPECT_EQ(got.quantity, want.quantity);

    ASSERT_EQ(mkfifo(out("sales.cube").c_str(), 0600), 0);
    const struct {
        std::string dest, what;
    } refused[] = {{"out/sales.cube", "a FIFO"}, {"/dev/fd/1", "standard output"}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.dest);
        r = rules(true);
        r.dest = c.dest;
        e = run(r);
        EXPECT_EQ(e.exit, 44) << log;
        EXPECT_NE(log.find("\t#300 Application Error: TFException: The destination cube \"" + c.dest +
                           "\" is " + c.what +
                           ", which takes one cube, not the 6 of the master values' combinations"),
                  std::string::npos)
            << log;
        EXPECT_EQ(e.out, "");
        EXPECT_EQ(files_in(out_dir()), (std::vector<std::string>{"north.cube", "sales.cube"}));
    }
}

// A FIFO as the destination that no process reads is refused at once,
// naming why: the run does not wait for a reader that never comes. With a
// reader, cubecsv writes through it as the program does.
TEST_F(Files, UnreadFifosAreRefusedWithoutWaiting) {
    write_tool_inputs();
    ASSERT_EQ(app_test::run_program(kCubecsv, {"export", "base.cube", "out/ref.csv"}, dir.path()).exit, 0);
    ASSERT_EQ(mkfifo(out("sales.cube").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(out("t.csv").c_str(), 0600), 0);
    const std::string unread = "It is a FIFO that no process reads";

    Ended e = run(rules());
    EXPECT_EQ(e.exit, 244) << log;
    EXPECT_NE(log.find("EFCreateError: Cannot create file \"out/sales.cube\". " + unread), std::string::npos)
        << log;
    e = run_tool(kCubecsv, {"export", "base.cube", "out/t.csv"});
    EXPECT_EQ(e.exit, 1) << e.err;
    EXPECT_NE(e.err.find("Cannot create file \"out/t.csv\". " + unread), std::string::npos) << e.err;

    const int reader = open(out("t.csv").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::string received;
    std::thread drain([&] {
        pollfd p{reader, POLLIN, 0};
        char buffer[65536];
        for (ssize_t n = 0; poll(&p, 1, 10000) > 0 && (n = read(reader, buffer, sizeof buffer)) != 0;)
            if (n > 0) received.append(buffer, size_t(n));
    });
    e = run_tool(kCubecsv, {"export", "base.cube", "out/t.csv"});
    drain.join();
    close(reader);
    EXPECT_EQ(e.exit, 0) << e.err;
    EXPECT_EQ(received, read_file(out("ref.csv")));
    EXPECT_TRUE(fs::is_fifo(out("t.csv")));
}

// A FIFO that another user made in a shared sticky folder, as the
// destination of the program or of cubecsv, is refused before it is
// opened, whether its maker reads it or not: the reader gets nothing of
// the cube, and the run does not wait.
TEST_F(Files, OtherUsersFifosAreRefusedBeforeTheyAreOpened) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a FIFO to another user needs root";
    write_tool_inputs();
    fs::create_directory(path("fd"));
    ASSERT_EQ(chmod(path("fd").c_str(), 01777), 0);
    for (const char* name : {"fd/s.cube", "fd/t.csv"}) {
        ASSERT_EQ(mkfifo(path(name).c_str(), 0666), 0);
        ASSERT_EQ(chown(path(name).c_str(), kNobody, kNobody), 0);
    }
    const std::string refused = "It belongs to another user, in a folder that others may write";
    Rules r = rules();
    r.dest = "fd/s.cube";
    for (bool read_by_its_maker : {false, true}) {
        SCOPED_TRACE(read_by_its_maker ? "with a reader" : "without a reader");
        const int cube_reader =
            read_by_its_maker ? open(path("fd/s.cube").c_str(), O_RDONLY | O_NONBLOCK) : -1;
        const int csv_reader = read_by_its_maker ? open(path("fd/t.csv").c_str(), O_RDONLY | O_NONBLOCK) : -1;
        Ended e = run(r);
        EXPECT_EQ(e.exit, 244) << log;
        EXPECT_NE(log.find("EFCreateError: Cannot create file \"fd/s.cube\". " + refused), std::string::npos)
            << log;
        e = run_tool(kCubecsv, {"export", "base.cube", "fd/t.csv"});
        EXPECT_EQ(e.exit, 1) << e.err;
        EXPECT_NE(e.err.find("Cannot create file \"fd/t.csv\". " + refused), std::string::npos) << e.err;
        for (int reader : {cube_reader, csv_reader}) {
            if (reader < 0) continue;
            char byte;
            EXPECT_EQ(read(reader, &byte, 1), 0) << "the FIFO's maker received the output";
            close(reader);
        }
    }
}

// ---- the process's own descriptors ----

// A destination that names one of the process's own descriptors is written
// through that descriptor as the shell opened it: each tool (and the
// program's -l) with ">>" onto a file that holds a line keeps the line and
// appends exactly what it writes to a file of its own, as standard output
// or error under each spelling; the line that says what was written goes
// to the other stream, and nowhere when both are that file.
TEST_F(Files, OutputsToOwnDescriptorsAreAppended) {
    write_tool_inputs();
    const struct {
        std::string exe;
        std::vector<std::string> args; // "@" stands for the output
    } tools[] = {
        {kGridexport, {"base.cube", "text", "@"}},
        {kCubecsv, {"export", "base.cube", "@", "--header"}},
        {kGridview, {"base.cube", "--paint", "@"}},
        {kCubetemplate, {"spec.txt", "sales.db", "@"}},
    };
    const auto with = [](std::vector<std::string> args, const std::string& output) {
        std::replace(args.begin(), args.end(), std::string("@"), output);
        return args;
    };
    const std::string before = "a line of the day before\n";
    for (const auto& t : tools) {
        const std::string tool = fs::path(t.exe).filename();
        SCOPED_TRACE(tool);
        const Ended own = run_tool(t.exe, with(t.args, "out/own"));
        ASSERT_EQ(own.exit, 0) << own.err;
        const std::string expected = read_file(out("own"));
        ASSERT_FALSE(expected.empty());
        // Every spelling with gridexport; they are one path of the writer.
        // The streams on the file: 1 standard output, 2 standard error, 3 both.
        std::vector<std::pair<std::string, int>> outputs = {
            {"/dev/stdout", 1}, {"/dev/stderr", 2}, {"/dev/stdout", 3}};
        if (tool == "gridexport") outputs.insert(outputs.end(), {{"/dev/fd/1", 1}, {"/proc/self/fd/1", 1}});
        for (const auto& [output, stream] : outputs) {
            SCOPED_TRACE(output + (stream == 3 ? " (standard error too)" : ""));
            write_file(path("daily.log"), before);
            const int daily = open(path("daily.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            const Ended e =
                run_tool(t.exe, with(t.args, output), stream & 1 ? daily : -1, stream & 2 ? daily : -1);
            close(daily);
            EXPECT_EQ(e.exit, 0) << e.out << e.err;
            const std::string text = read_file(path("daily.log"));
            ASSERT_EQ(text.substr(0, before.size()), before);
            EXPECT_EQ(text.substr(before.size()), expected);
            if (stream != 3) {
                EXPECT_NE((stream == 1 ? e.err : e.out).find(output), std::string::npos) << e.out << e.err;
            }
        }
    }

    write_file(path("rules.xml"), rules().text());
    write_file(path("daily.log"), before);
    const int daily = open(path("daily.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const Ended e = run_tool(kExe, {"-l", "/dev/stdout", "rules.xml"}, daily);
    close(daily);
    EXPECT_EQ(e.exit, 0) << e.err;
    const std::string text = read_file(path("daily.log"));
    EXPECT_EQ(text.substr(0, before.size()), before);
    EXPECT_NE(text.find("Starting log"), std::string::npos) << text;
    EXPECT_NE(text.find("Log stopped"), std::string::npos) << text;
    expect_all_rows(out("sales.cube"));
}

// Through a pipe, the data of gridexport's text report and cubecsv's export
// to standard output is the whole file and nothing else; the line that
// says what was written goes to standard error, as it does for a device.
TEST_F(Files, StatusLinesStayOutOfTheDataStream) {
    write_tool_inputs();
    ASSERT_EQ(app_test::run_program(kGridexport, {"base.cube", "text", "out/ref.txt"}, dir.path()).exit, 0);
    ASSERT_EQ(app_test::run_program(kCubecsv, {"export", "base.cube", "out/ref.csv"}, dir.path()).exit, 0);
    Ended e = run_tool(kGridexport, {"base.cube", "text", "/dev/stdout"});
    EXPECT_EQ(e.exit, 0) << e.err;
    EXPECT_EQ(e.out, read_file(out("ref.txt")));
    EXPECT_EQ(e.err.rfind("/dev/stdout: text report of ", 0), 0u) << e.err;
    e = run_tool(kCubecsv, {"export", "base.cube", "/dev/stdout"});
    EXPECT_EQ(e.exit, 0) << e.err;
    EXPECT_EQ(e.out, read_file(out("ref.csv")));
    EXPECT_NE(e.err.find("base.cube: "), std::string::npos) << e.err;
    EXPECT_NE(e.err.find(" records written to /dev/stdout\n"), std::string::npos) << e.err;
    e = run_tool(kCubecsv, {"export", "base.cube", "/dev/null"});
    EXPECT_EQ(e.exit, 0) << e.err;
    EXPECT_EQ(e.out, "");
    EXPECT_NE(e.err.find(" records written to /dev/null\n"), std::string::npos) << e.err;
}

// A cube that comes through a pipe (a run's /dev/stdout into a tool's
// /dev/stdin), or through a socket (an inetd-style launcher's standard
// input) by any name of it, is read as it comes: each tool gives what it
// gives of the file itself. A cube cut short fails as a cut file does, and
// an option the tool does not know is a usage error, not a file name.
TEST_F(Files, ToolsReadCubesFromPipesAndSockets) {
    write_tool_inputs();
    Rules r = rules();
    r.dest = "/dev/stdout";
    write_file(path("rules.xml"), r.text());
    const Ended made = run_tool(kExe, {"-l", "run.log", "rules.xml"});
    ASSERT_EQ(made.exit, 0) << read_file(path("run.log"));
    write_file(path("sales.cube"), made.out);
    const struct {
        std::string exe;
        std::vector<std::string> args; // "@" stands for the cube
        std::string output;            // a file written; "" compares standard output
    } tools[] = {
        {kCubetotals, {"@"}, ""},
        {kCubecsv, {"export", "@", "out/t.csv", "--header"}, "out/t.csv"},
        {kCubecsv, {"import", "out/t.csv", "--design", "@", "out/t.cube"}, "out/t.cube"},
        {kGridexport, {"@", "csv", "out/t.csv"}, "out/t.csv"},
        {kGridview, {"@", "--cells"}, ""},
    };
    const auto with = [](std::vector<std::string> args, const std::string& cube) {
        std::replace(args.begin(), args.end(), std::string("@"), cube);
        return args;
    };
    Streams piped;
    piped.in = made.out;
    Streams socket = piped;
    socket.socket = true;
    const std::string socket_names[] = {"/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"};
    for (size_t i = 0; i < std::size(tools); ++i) {
        const auto& t = tools[i];
        std::string command = fs::path(t.exe).filename();
        for (const std::string& a : t.args) command += " " + a;
        SCOPED_TRACE(command);
        const Ended file = run_tool(t.exe, with(t.args, "sales.cube"));
        ASSERT_EQ(file.exit, 0) << file.err;
        const std::string expected = t.output.empty() ? file.out : read_file(path(t.output));
        for (const auto& [streams, name] : {std::pair<const Streams*, std::string>{&piped, "/dev/stdin"},
                                            {&socket, socket_names[i % std::size(socket_names)]}}) {
            SCOPED_TRACE((streams->socket ? "socket " : "pipe ") + name);
            const Ended pipe = run_tool(t.exe, with(t.args, name), *streams);
            EXPECT_EQ(pipe.exit, 0) << pipe.err;
            std::string got = t.output.empty() ? pipe.out : read_file(path(t.output));
            for (size_t at; (at = got.find(name)) != std::string::npos;)
                got.replace(at, name.size(), "sales.cube");
            EXPECT_EQ(got, expected);
        }
    }

    // Cut in its metadata and in its records.
    for (size_t size : {size_t(600), made.out.size() - 100}) {
        SCOPED_TRACE(size);
        write_file(path("cut.cube"), made.out.substr(0, size));
        const Ended file = run_tool(kCubetotals, {"cut.cube"});
        piped.in = made.out.substr(0, size);
        const Ended pipe = run_tool(kCubetotals, {"/dev/stdin"}, piped);
        EXPECT_EQ(file.exit, 1);
        EXPECT_EQ(pipe.exit, 1);
        EXPECT_NE(file.err.find("EOLAPCubeRead"), std::string::npos) << file.err;
        EXPECT_EQ(pipe.err,
                  "cubetotals: /dev/stdin" + file.err.substr(std::string("cubetotals: cut.cube").size()));
    }
    const Ended help = run_tool(kCubetotals, {"--help"});
    EXPECT_EQ(help.exit, 2);
    EXPECT_EQ(help.err, "usage: cubetotals <cube file>...\n");
}

// The other inputs that may come through a socket as standard input: the
// rule file, a template's description, a text to import and a cube to dump
// are read from it as from a file, by each name of it.
TEST_F(Files, InputsComeThroughASocket) {
    write_tool_inputs();
    ASSERT_EQ(run_tool(kCubecsv, {"export", "base.cube", "base.csv", "--header"}).exit, 0);
    Rules r = rules();
    r.templ = path("template.cube");
    const struct {
        std::string exe;
        std::vector<std::string> args;
        std::string input;
        std::string said; // on standard output or error; "" for the run's cube
    } cases[] = {
        {kExe, {"-l", "run.log", "/dev/stdin"}, r.text(), ""},
        {kCubetemplate,
         {"/dev/fd/0", "sales.db", "out/t.cube"},
         read_file(path("spec.txt")),
         "out/t.cube: 1 dimensions"},
        {kCubecsv,
         {"import", "/proc/self/fd/0", "--design", "base.cube", "out/t.cube"},
         read_file(path("base.csv")),
         "/proc/self/fd/0: 2 records saved to out/t.cube"},
        {kCubedump, {"/dev/stdin"}, read_file(path("base.cube")), "reader: ok, 2 records"},
    };
    for (const auto& c : cases) {
        std::string command = fs::path(c.exe).filename();
        for (const std::string& a : c.args) command += " " + a;
        SCOPED_TRACE(command);
        fs::remove_all(out_dir());
        fs::create_directory(out_dir());
        Streams socket;
        socket.in = c.input;
        socket.socket = true;
        const Ended e = run_tool(c.exe, c.args, socket);
        EXPECT_EQ(e.exit, 0) << e.err << read_file(path("run.log"));
        if (c.said.empty()) {
            expect_all_rows(out("sales.cube"));
        } else {
            EXPECT_NE((e.out + e.err).find(c.said), std::string::npos) << e.out << e.err;
        }
    }
}

// The template and an XML dataset named as one of the run's descriptors
// (/dev/fd/3): a dataset on a socket, whose name cannot be opened anew, is
// read through the descriptor; a template, which is a regular file, is
// read from its start, wherever the descriptor stands.
TEST_F(Files, TemplatesAndDatasetsComeThroughDescriptors) {
    write_sales_xml(path("sales.xml"), [](int, const Sale&) { return true; });
    Rules xml = rules();
    xml.sources = "<DataSource code=\"x\"><Type>xml</Type><Path>/dev/fd/3</Path></DataSource>";
    xml.query = "<Query><DataSource>x</DataSource></Query>";
    Rules templ = rules();
    templ.templ = "/dev/fd/3";
    const struct {
        const char* what;
        Rules rules;
        std::string file; // a file on descriptor 3, read to its end; "" for the dataset on a socket
    } cases[] = {
        {"a dataset on a socket", xml, ""},
        {"a template file", templ, path("template.cube")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(out("sales.cube"));
        write_file(path("rules.xml"), c.rules.text());
        Streams streams;
        int fd = -1;
        if (c.file.empty()) {
            streams.in = read_file(path("sales.xml"));
            streams.socket = true;
            streams.in_at = 3;
        } else {
            fd = open(c.file.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(lseek(fd, 0, SEEK_END), off_t(fs::file_size(c.file)));
            streams.given[3] = fd;
        }
        const Ended e = run_tool(kExe, {"-l", "run.log", "rules.xml"}, streams);
        if (fd >= 0) close(fd);
        EXPECT_EQ(e.exit, 0) << read_file(path("run.log"));
        if (e.exit == 0) expect_all_rows(out("sales.cube"));
    }
}

// When the run log cannot be used, its lines never go into a cube written
// to standard output, under any name of it: they go to standard error, and
// nowhere when standard error is that file too. A log that is the cube's
// stream is not written to either.
TEST_F(Files, LogLinesStayOutOfACubeOnStandardOutput) {
    write_file(path("held.log"), "");
    const int held = open(path("held.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    const struct {
        std::string dest, log, why; // why: on standard error, "" when it goes nowhere
    } cases[] = {
        {"/dev/stdout", "missing/run.log",
         "The run log is not opened: Cannot create file \"missing/run.log\""},
        {"/dev/fd/1", "held.log",
         "The run log \"held.log\" is locked by process " + std::to_string(getpid())},
        {"/proc/self/fd/1", "/dev/stdout",
         "The run log is not opened: \"/dev/stdout\" is where the destination cube \"/proc/self/fd/1\" is "
         "written"},
        {"/dev/stdout", "missing/run.log", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dest + " " + c.log + (c.why.empty() ? " (standard error too)" : ""));
        Rules r = rules();
        r.dest = c.dest;
        write_file(path("rules.xml"), r.text());
        const int cube = open(out("c.cube").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const Ended e = run_tool(kExe, {"-l", c.log, "rules.xml"}, cube, c.why.empty() ? cube : -1);
        close(cube);
        EXPECT_EQ(e.exit, 0) << e.err;
        EXPECT_EQ(read_file(out("c.cube")).find("Saving cube"), std::string::npos);
        expect_all_rows(out("c.cube"));
        if (c.why.empty()) continue;
        EXPECT_NE(e.err.find(c.why), std::string::npos) << e.err;
        EXPECT_NE(e.err.find("\t\tSaving cube " + c.dest + "..."), std::string::npos) << e.err;
    }
    close(held);
}

// A reader that goes away is a write error, never the end of the run: a
// log on such a pipe breaks, and its lines go on on standard error, the
// first saying so, since standard output is that pipe; the cube is
// written. A cube on such a pipe fails the run with 500 and the system's
// reason.
TEST_F(Files, ClosedPipesAreWriteErrors) {
    const auto unread_pipe = [] {
        int ends[2];
        EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
        close(ends[0]);
        return ends[1];
    };
    write_file(path("rules.xml"), rules().text());
    int pipe_end = unread_pipe();
    Ended e = run_tool(kExe, {"-l", "/dev/stdout", "rules.xml"}, pipe_end);
    close(pipe_end);
    EXPECT_EQ(e.signal, 0);
    EXPECT_EQ(e.exit, 0) << e.err;
    const std::vector<std::string> lines = log_messages(e.err);
    EXPECT_EQ(lines.empty() ? "" : lines.front(),
              "The run log \"/dev/stdout\" cannot be written: Broken pipe")
        << e.err;
    EXPECT_NE(e.err.find("\t\tSaving cube out/sales.cube..."), std::string::npos) << e.err;
    EXPECT_EQ(lines.empty() ? "" : lines.back(), "****************** Log stopped *********************");
    expect_all_rows(out("sales.cube"));

    Rules r = rules();
    r.dest = "/dev/stdout";
    write_file(path("rules.xml"), r.text());
    pipe_end = unread_pipe();
    e = run_tool(kExe, {"-l", "run.log", "rules.xml"}, pipe_end);
    close(pipe_end);
    log = read_file(path("run.log"));
    EXPECT_EQ(e.signal, 0);
    EXPECT_EQ(e.exit, 244) << log;
    EXPECT_NE(
        log.find(
            "#500 Error generating cube: EOLAPCubeWrite: I/O error writing microcube storage: Broken pipe"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("Log stopped"), std::string::npos) << log;
}

// A scheduler or a daemon may start a run with standard descriptors closed.
// Each closed one is held on the null device before anything is opened, so
// no file of the run takes its number: the log holds its lines only, a
// destination that names a closed descriptor writes nothing anywhere, one
// that names an open descriptor gets the cube. The tools alike: an output
// that names a closed descriptor takes nothing and the tool's line says so
// on standard error, and an input that names one is empty.
TEST_F(Files, ClosedStandardDescriptorsAreHeldOnTheNullDevice) {
    const struct {
        std::set<int> closed;
        std::string dest;
    } runs[] = {
        {{0, 1}, "/dev/stdout"}, {{0, 1}, "/dev/fd/1"},         {{1}, "/proc/self/fd/1"},
        {{2}, "/dev/stderr"},    {{0, 1, 2}, "/dev/stderr"},    {{0}, "/dev/stdout"},
        {{0, 2}, "/dev/stdout"}, {{0, 1, 2}, "out/sales.cube"},
    };
    const std::string signature = "YM\r\n";
    for (const auto& c : runs) {
        std::string closed;
        for (int fd : c.closed) closed += " " + std::to_string(fd);
        SCOPED_TRACE(c.dest + " with" + closed + " closed");
        Rules r = rules();
        r.dest = c.dest;
        write_file(path("rules.xml"), r.text());
        fs::remove(path("run.log"));
        fs::remove(out("sales.cube"));
        Streams streams;
        streams.out = open(path("std.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        streams.err = open(path("std.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        streams.closed = c.closed;
        const Ended e = run_tool(kExe, {"-l", "run.log", "rules.xml"}, streams);
        close(streams.out);
        close(streams.err);
        const std::string text = read_file(path("run.log"));
        EXPECT_EQ(e.exit, 0) << text;
        const std::vector<std::string> messages = log_messages(text);
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.front(), "****************** Starting log ********************");
        EXPECT_EQ(messages.back(), "****************** Log stopped *********************");
        EXPECT_EQ(text.find(signature), std::string::npos);
        const int named = c.dest == "/dev/stderr" ? 2 : c.dest.rfind("/", 0) == 0 ? 1 : -1;
        for (int fd : {1, 2}) {
            const std::string file = path(fd == 1 ? "std.out" : "std.err");
            if (fd == named && !c.closed.count(fd)) {
                expect_all_rows(file);
            } else {
                EXPECT_EQ(read_file(file).find(signature), std::string::npos) << fd;
            }
        }
        if (named < 0) {
            expect_all_rows(out("sales.cube"));
        } else {
            EXPECT_TRUE(files_in(out_dir()).empty());
        }
    }

    write_tool_inputs();
    const std::vector<std::string> names = files_in(dir.path());
    const struct {
        std::string exe;
        std::vector<std::string> args;
        std::string said; // on standard error
    } tools[] = {
        {kGridexport, {"base.cube", "text", "/dev/stdout"}, "/dev/stdout: text report of "},
        {kCubecsv, {"export", "base.cube", "/dev/stdout"}, "base.cube: 2 records written to /dev/stdout"},
        {kGridview, {"base.cube", "--paint", "/dev/stdout"}, "into /dev/stdout"},
        {kCubetemplate, {"spec.txt", "sales.db", "/dev/stdout"}, "/dev/stdout: 1 dimensions"},
    };
    for (const auto& t : tools) {
        SCOPED_TRACE(fs::path(t.exe).filename().string());
        Streams streams;
        streams.closed = {0, 1};
        const Ended e = run_tool(t.exe, t.args, streams);
        EXPECT_EQ(e.exit, 0) << e.err;
        EXPECT_NE(e.err.find(t.said), std::string::npos) << e.err;
        EXPECT_EQ(files_in(dir.path()), names);
    }
    Streams streams;
    streams.closed = {0};
    const Ended e = run_tool(kCubetotals, {"/dev/stdin"}, streams);
    EXPECT_EQ(e.exit, 1);
    EXPECT_EQ(e.err,
              "cubetotals: /dev/stdin: EOLAPCubeRead: Unexpected end-of-file reading microcube storage\n");
}

// Where no null device opens (a chroot or container whose /dev lacks one;
// here a mount namespace whose /dev is an empty file system), closed
// standard descriptors are held all the same: the log holds its lines only
// and the cube is written whole; a destination or an output that names a
// closed descriptor is refused and takes nothing, and an input that names
// one is empty.
TEST_F(Files, ClosedStandardDescriptorsAreHeldWithoutANullDevice) {
    if (geteuid() != 0) GTEST_SKIP() << "a mount namespace needs root";
    const std::string signature = "YM\r\n";
    const struct {
        std::set<int> closed;
        std::string dest;
    } runs[] = {
        {{0, 1}, "out/sales.cube"},
        {{0, 1, 2}, "out/sales.cube"},
        {{1}, "/proc/self/fd/1"},
    };
    for (const auto& c : runs) {
        std::string closed;
        for (int fd : c.closed) closed += " " + std::to_string(fd);
        SCOPED_TRACE(c.dest + " with" + closed + " closed");
        Rules r = rules();
        r.dest = c.dest;
        write_file(path("rules.xml"), r.text());
        fs::remove(path("run.log"));
        fs::remove(out("sales.cube"));
        Streams streams;
        streams.closed = c.closed;
        streams.empty_dev = true;
        const Ended e = run_tool(kExe, {"-l", "run.log", "rules.xml"}, streams);
        if (e.exit == kNoNamespace) GTEST_SKIP() << "no mount namespace can be made here";
        const std::string text = read_file(path("run.log"));
        const std::vector<std::string> messages = log_messages(text);
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.front(), "****************** Starting log ********************");
        EXPECT_EQ(messages.back(), "****************** Log stopped *********************");
        EXPECT_EQ(text.find(signature), std::string::npos);
        EXPECT_EQ((e.out + e.err).find(signature), std::string::npos);
        if (c.dest.rfind("/", 0) == 0) {
            EXPECT_EQ(e.exit, 244) << text;
            EXPECT_NE(text.find("Cannot create file \"/proc/self/fd/1\""), std::string::npos) << text;
            EXPECT_TRUE(files_in(out_dir()).empty());
        } else {
            EXPECT_EQ(e.exit, 0) << text;
            expect_all_rows(out("sales.cube"));
        }
    }

    write_tool_inputs();
    const std::vector<std::string> names = files_in(dir.path());
    Streams streams;
    streams.closed = {0, 1};
    streams.empty_dev = true;
    Ended e = run_tool(kCubecsv, {"export", "base.cube", "/proc/self/fd/1"}, streams);
    EXPECT_EQ(e.exit, 1);
    EXPECT_NE(e.err.find("Cannot create file \"/proc/self/fd/1\""), std::string::npos) << e.err;
    EXPECT_EQ(files_in(dir.path()), names);
    streams.closed = {0};
    e = run_tool(kCubetotals, {"/proc/self/fd/0"}, streams);
    EXPECT_EQ(e.exit, 1);
    EXPECT_EQ(e.err, "cubetotals: /proc/self/fd/0: EOLAPCubeRead: Unexpected end-of-file reading microcube "
                     "storage\n");
}

// ---- symbolic links ----

// A link of the run's user to a cube in another folder: the target is
// replaced there, the link stays, and nothing else appears in either folder.
TEST_F(Files, OwnLinkUpdatesItsTarget) {
    fs::create_directory(path("disk"));
    write_file(path("disk/real.cube"), "the previous cube");
    fs::create_symlink("../disk/real.cube", out("sales.cube"));
    const Ended e = run(rules());
    EXPECT_EQ(e.exit, 0) << log;
    EXPECT_TRUE(fs::is_symlink(out("sales.cube")));
    expect_all_rows(path("disk/real.cube"));
    EXPECT_EQ(files_in(out_dir()), std::vector<std::string>{"sales.cube"});
    EXPECT_EQ(files_in(path("disk")), std::vector<std::string>{"real.cube"});
}

// Links that another user planted are refused: as the destination, as its
// folder and as the run log; what they point to stays as it was.
TEST_F(Files, OtherUsersLinksAreRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
    fs::create_directory(path("victims"));
    write_file(path("victims/file"), "keep me");
    fs::create_symlink(path("victims/file"), out("sales.cube"));
    ASSERT_EQ(lchown(out("sales.cube").c_str(), kNobody, kNobody), 0);
    Ended e = run(rules());
    EXPECT_EQ(e.exit, 244) << log;
    EXPECT_NE(log.find("EFCreateError: Cannot create file \"out/sales.cube\". The symbolic link "
                       "\"out/sales.cube\" belongs to another user"),
              std::string::npos)
        << log;
    EXPECT_EQ(read_file(path("victims/file")), "keep me");
    EXPECT_TRUE(fs::is_symlink(out("sales.cube")));

    fs::create_directory_symlink(path("victims"), path("planted"));
    ASSERT_EQ(lchown(path("planted").c_str(), kNobody, kNobody), 0);
    Rules r = rules();
    r.dest = "planted/sales.cube";
    e = run(r);
    EXPECT_EQ(e.exit, 244) << log;
    EXPECT_NE(log.find("The symbolic link \"planted\" belongs to another user"), std::string::npos) << log;
    EXPECT_EQ(files_in(path("victims")), std::vector<std::string>{"file"});

    // A log planted in a shared folder: the run writes to standard output.
    fs::create_directory(path("shared"));
    fs::create_symlink(path("victims/file"), path("shared/Tessaform.log"));
    ASSERT_EQ(lchown(path("shared/Tessaform.log").c_str(), kNobody, kNobody), 0);
    fs::remove(out("sales.cube"));
    e = run(rules(), {}, path("shared/Tessaform.log"));
    EXPECT_EQ(e.exit, 0) << e.out;
    EXPECT_NE(e.out.find("The run log is not opened: Cannot create file \"" + path("shared/Tessaform.log") +
                         "\". The symbolic link \"" + path("shared/Tessaform.log") +
                         "\" belongs to another user"),
              std::string::npos)
        << e.out;
    EXPECT_NE(e.out.find("Saving cube"), std::string::npos) << e.out;
    EXPECT_EQ(read_file(path("victims/file")), "keep me");
    expect_all_rows(out("sales.cube"));
}

// ---- inputs ----

// Slips that would cost a file the run reads: a destination that is the
// template (a rule file copied without care), a log named as the template,
// a destination that is the rule file, a dataset file or a name of the
// series the run reads. Each is refused with 300 before anything is
// written, naming both files, and every input stays byte for byte.
TEST_F(Files, InputsAreNeverOverwritten) {
    fs::create_directory(path("data"));
    write_sales_xml(path("data/sales.xml"), [](int, const Sale&) { return true; });
    const auto inputs = [&] { return read_file(path("template.cube")) + read_file(path("data/sales.xml")); };
    const std::string before = inputs();
    fs::create_symlink("template.cube", path("alias.cube"));
    const auto expect_refused = [&](const Ended& e, const std::string& text, const std::string& message) {
        EXPECT_EQ(e.exit, 44) << text;
        EXPECT_NE(text.find("\t#300 Application Error: TFException: " + message), std::string::npos) << text;
        EXPECT_EQ(inputs(), before);
        EXPECT_TRUE(files_in(out_dir()).empty());
    };
    const std::string templ = path("template.cube");

    for (const char* dest : {"template.cube", "./out/../template.cube", "alias.cube"}) {
        SCOPED_TRACE(dest);
        Rules r = rules();
        r.dest = dest;
        const Ended e = run(r);
        expect_refused(
            e, log, "The destination cube \"" + std::string(dest) + "\" is the template \"" + templ + "\"");
        EXPECT_EQ(count_of(log, "Saving cube"), 0u) << log;
    }
    // A log that is an input is not opened: standard error says why, and the
    // lines go to standard output between the banners of a log; to standard
    // error when standard output is that input (">>").
    const struct {
        std::string log, message;
    } logs[] = {
        {"template.cube", "The log file \"template.cube\" is the template \"" + templ + "\""},
        {"alias.cube", "The log file \"alias.cube\" is the template \"" + templ + "\""},
        {"rules.xml", "The log file \"rules.xml\" is the rule file \"rules.xml\""},
    };
    for (const auto& c : logs) {
        SCOPED_TRACE(c.log);
        const Ended e = run(rules(), {}, c.log);
        expect_refused(e, e.out, c.message);
        EXPECT_EQ(read_file(path("rules.xml")), rules().text());
        EXPECT_EQ(e.err, "tessaform: The run log is not opened: " + c.message +
                             "; the lines go to standard output\n");
        const std::vector<std::string> expected{"The run log is not opened: " + c.message,
                                                "****************** Starting log ********************",
                                                "\t#300 Application Error: TFException: " + c.message,
                                                "****************** Log stopped *********************"};
        EXPECT_EQ(log_messages(e.out), expected);

        const int appending = open(path(c.log).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        const Ended onto = run_tool(kExe, {"-l", c.log, "rules.xml"}, appending);
        close(appending);
        expect_refused(onto, onto.err, c.message);
        EXPECT_EQ(read_file(path("rules.xml")), rules().text());
        EXPECT_EQ(log_messages(onto.err), expected);
    }

    Rules r = rules();
    r.dest = "rules.xml";
    Ended e = run(r);
    expect_refused(e, log, "The destination cube \"rules.xml\" is the rule file \"rules.xml\"");
    EXPECT_EQ(read_file(path("rules.xml")), r.text());

    // A dataset file of the detail query, and the names of a series that a
    // master query reads.
    r.sources += "<DataSource code=\"x\"><Type>xml</Type><Path>data/sales.xml</Path></DataSource>"
                 "<DataSource code=\"s\"><Type>xml</Type><Path>data/*.XML</Path></DataSource>";
    r.query = "<Query><DataSource>x</DataSource></Query>";
    r.dest = "data/sales.xml";
    e = run(r);
    expect_refused(e, log, "The destination cube \"data/sales.xml\" is the dataset file \"data/sales.xml\"");
    r.query = rules().query;
    r.masters = "<MasterField><Query><DataSource>s</DataSource></Query><KeyField>REGION</KeyField>"
                "<ForeignField>REGION</ForeignField></MasterField>";
    r.dest = "data/new.xml";
    e = run(r);
    expect_refused(
        e, log, "The destination cube \"data/new_East.xml\" is a file of the dataset series \"data/*.XML\"");
    EXPECT_EQ(files_in(path("data")), std::vector<std::string>{"sales.xml"});

    // The user's own link to a name of the series that does not exist yet.
    fs::create_directory(path("links"));
    fs::create_symlink("../data/new.XML", path("links/new_East.cube"));
    r.dest = "links/new.cube";
    e = run(r);
    expect_refused(
        e, log,
        "The destination cube \"links/new_East.cube\" is a file of the dataset series \"data/*.XML\"");
    EXPECT_EQ(files_in(path("data")), std::vector<std::string>{"sales.xml"});
}

// The SQLite database of an ado, bde or doa source and the CSV files of a
// localtable folder (any "*.csv" there, one that does not exist yet too) are
// inputs as well: as the destination or as the log, each is refused with 300
// naming both, and every input stays byte for byte, also with standard
// error appended to the log's file (2>>), which then takes not a line.
TEST_F(Files, DatabasesAndLocalTablesAreInputs) {
    write_sales_csv();
    const auto inputs = [&] {
        return read_file(path("template.cube")) + read_file(path("sales.db")) +
               read_file(path("csv/sales.csv"));
    };
    const std::string before = inputs();
    const std::string database = path("sales.db");
    Rules local = rules();
    local.sources = "<DataSource code=\"db\"><Type>localtable</Type><Path>csv/</Path></DataSource>";
    local.query = sql_query(kSelect + "sales");

    const struct {
        const char* what;
        Rules rules;
        std::string dest, log, message;
    } cases[] = {
        {"ado database as destination", rules(), "sales.db", "",
         "The destination cube \"sales.db\" is the database \"" + database + "\""},
        {"bde database as log", rules(), "", "sales.db",
         "The log file \"" + database + "\" is the database \"" + database + "\""},
        {"doa database as destination", rules(), "./out/../sales.db", "",
         "The destination cube \"./out/../sales.db\" is the database \"" + database + "\""},
        {"CSV table as destination", local, "csv/sales.csv", "",
         "The destination cube \"csv/sales.csv\" is a file of the local table series \"csv/*.csv\""},
        {"CSV table as log", local, "", "csv/sales.csv",
         "The log file \"" + path("csv/sales.csv") + "\" is a file of the local table series \"csv/*.csv\""},
        {"new CSV name as destination", local, "csv/New.CSV", "",
         "The destination cube \"csv/New.CSV\" is a file of the local table series \"csv/*.csv\""},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.what);
        const std::string kind = std::string(c.what).substr(0, 3);
        if (kind == "bde" || kind == "doa")
            c.rules.sources = "<DataSource code=\"db\"><Type>" + kind + "</Type><DatabaseName>" +
                              db.connection() + "</DatabaseName></DataSource>";
        if (!c.dest.empty()) c.rules.dest = c.dest;
        const Ended e = run(c.rules, {}, c.log.empty() ? "" : path(c.log));
        const std::string& text = c.log.empty() ? log : e.out;
        EXPECT_EQ(e.exit, 44) << text;
        EXPECT_NE(text.find("\t#300 Application Error: TFException: " + c.message), std::string::npos)
            << text;
        if (!c.log.empty()) {
            EXPECT_EQ(e.err, "tessaform: The run log is not opened: " + c.message +
                                 "; the lines go to standard output\n");
            EXPECT_EQ(log_messages(e.out).back(), "****************** Log stopped *********************");
            const int appending = open(path(c.log).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            const Ended onto = run_tool(kExe, {"-l", path(c.log), "rules.xml"}, -1, appending);
            close(appending);
            EXPECT_EQ(onto.exit, 44) << onto.out;
            EXPECT_EQ(log_messages(onto.out), log_messages(e.out));
        }
        EXPECT_EQ(inputs(), before);
        EXPECT_TRUE(files_in(out_dir()).empty());
        EXPECT_EQ(files_in(path("csv")), std::vector<std::string>{"sales.csv"});
    }
    // The same sources with a destination of their own run.
    for (const Rules& r : {local, rules()}) {
        const Ended e = run(r);
        EXPECT_EQ(e.exit, 0) << log;
        expect_all_rows(out("sales.cube"));
    }
}

// A run log that is a destination file would be replaced by a cube, its
// lines lost. Named as the destination, it is refused with 300 before it is
// opened: an earlier cube of that name stays as it was, and the lines go
// where those of a log that is not opened go. The log through standard
// output onto the destination is the same slip; a null device as both is a
// dry run.
TEST_F(Files, LogsThatAreDestinationFilesAreRefused) {
    write_file(out("sales.cube"), "yesterday's cube");
    Ended e = run(rules(), {}, out("sales.cube"));
    EXPECT_EQ(e.exit, 44) << e.out;
    EXPECT_NE(e.out.find("\t#300 Application Error: TFException: The log file \"" + out("sales.cube") +
                         "\" is the destination cube \"out/sales.cube\""),
              std::string::npos)
        << e.out;
    EXPECT_EQ(read_file(out("sales.cube")), "yesterday's cube");
    EXPECT_EQ(files_in(out_dir()), std::vector<std::string>{"sales.cube"});

    write_file(path("rules.xml"), rules().text());
    const int cube = open(out("sales.cube").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    e = run_tool(kExe, {"-l", "/dev/stdout", "rules.xml"}, cube);
    close(cube);
    EXPECT_EQ(e.exit, 44) << e.err;
    EXPECT_NE(e.err.find("\t#300 Application Error: TFException: The log file \"/dev/stdout\" is the "
                         "destination cube \"out/sales.cube\""),
              std::string::npos)
        << e.err;
    EXPECT_EQ(read_file(out("sales.cube")), "");

    fs::remove(out("sales.cube"));
    Rules dry = rules(true);
    dry.dest = "/dev/null";
    e = run(dry, {}, "/dev/null");
    EXPECT_EQ(e.exit, 0) << e.err;
    EXPECT_EQ(e.out, "");
    EXPECT_TRUE(files_in(out_dir()).empty());
}

// A log that turns out to be a destination only once the master values
// are read (the file of the last combination) holds the run's lines by
// then. The run is refused with 300 before any cube is written, and the
// log is given back as it found it: an earlier cube cut back to its bytes,
// a file the run made removed. The lines go to standard output, every one
// of them, after the line that standard error says too. So for the name
// itself, a hard link and the user's own symbolic link to it, and a derived
// name that is a link to the log; with /proc/self/fd and, as root, where
// that shows nothing (no proc file system mounted).
TEST_F(Files, LogsThatMasterValuesMakeDestinationsAreLeftAsTheyWere) {
    const std::string cube = out("sales_South_Wholesale.cube");
    const struct {
        const char* what;
        std::string log;
        std::function<void()> make;
    } cases[] = {
        {"the earlier cube", cube, [&] { write_file(cube, "yesterday's cube"); }},
        {"a hard link to it", path("link.log"),
         [&] {
             write_file(cube, "yesterday's cube");
             fs::create_hard_link(cube, path("link.log"));
         }},
        {"a symbolic link to it", path("symlink.log"),
         [&] {
             write_file(cube, "yesterday's cube");
             fs::create_symlink(cube, path("symlink.log"));
         }},
        {"a derived name that links to the log", path("nightly.log"),
         [&] {
             write_file(path("nightly.log"), "yesterday's lines\n");
             fs::create_symlink(path("nightly.log"), cube);
         }},
        {"a file the run makes", cube, [] {}},
    };
    for (const bool proc : {true, false}) {
        if (!proc && geteuid() != 0) continue;
        empty_fd_table_ = !proc;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (proc ? "" : ", without /proc/self/fd"));
            for (const std::string& name : files_in(out_dir())) fs::remove(out(name));
            for (const char* name : {"link.log", "symlink.log", "nightly.log"}) fs::remove(path(name));
            c.make();
            const std::vector<std::string> files = files_in(out_dir());
            const bool existed = fs::exists(c.log);
            const std::string before = existed ? read_file(c.log) : "";
            const Ended e = run(rules(true), {}, c.log);
            if (e.exit == kNoNamespace) GTEST_SKIP() << "no mount namespace can be made here";
            EXPECT_EQ(e.exit, 44) << e.out;
            const std::string refusal =
                "The destination cube \"out/sales_South_Wholesale.cube\" is the log file \"" + c.log + "\"";
            EXPECT_EQ(e.err, "tessaform: The run log \"" + c.log + "\" is left as it was: " + refusal +
                                 "; the lines go to standard output\n");
            EXPECT_EQ(fs::exists(c.log), existed);
            EXPECT_EQ(existed ? read_file(c.log) : "", before);
            EXPECT_EQ(files_in(out_dir()), files);
            const std::vector<std::string> messages = log_messages(e.out);
            if (messages.size() < 3) {
                ADD_FAILURE() << e.out;
                continue;
            }
            EXPECT_EQ(messages[0], "The run log \"" + c.log + "\" is left as it was: " + refusal);
            EXPECT_EQ(messages[1], "****************** Starting log ********************");
            EXPECT_EQ(messages[2], "\tLoading cube from file \"rules.xml\"...");
            EXPECT_EQ(messages[messages.size() - 2], "\t#300 Application Error: TFException: " + refusal);
            EXPECT_EQ(messages.back(), "****************** Log stopped *********************");
            EXPECT_EQ(count_of(e.out, "Saving cube"), 0u) << e.out;
        }
    }
    empty_fd_table_ = false;
}

// A log is only ever appended to, whatever descriptor of the run's reaches
// it: a shell's "3<>" or "1<>" onto yesterday's log, which stands at its
// start without appending, keeps that log's lines and adds the run's after
// them. A log that turns out to be a cube the masters derive is given back
// as it was, and the lines go to no stream that is that file: to standard
// error when standard output is it (">>", by any name of the descriptor or
// onto a hard link), to standard output when standard error is, nowhere
// when both are. Either way they end as a log does, and the descriptor
// stands after the run's lines, or where it stood for a file given back.
// So with /proc/self/fd and, as root, where that shows nothing (no proc
// file system mounted): the names of the run's descriptors name them there
// too.
TEST_F(Files, LogsThroughDescriptorsAreOnlyAppendedTo) {
    const std::string cube = out("sales_South_Wholesale.cube");
    const std::string nightly = path("nightly.log");
    write_file(path("rules.xml"), rules(true).text());
    enum Where { Out, Err, Nowhere };
    const struct {
        const char* what;
        std::string log;       // the -l argument
        std::string file;      // the file that the run's descriptors hold
        int flags;             // how they are open
        std::set<int> numbers; // which of the run's descriptors
        Where lines;           // where the lines of a refused run go
    } cases[] = {
        {"3<> onto yesterday's log", "/dev/fd/3", nightly, O_RDWR, {3}, Nowhere},
        {"1<> onto yesterday's log", "/dev/stdout", nightly, O_WRONLY, {1}, Nowhere},
        {"3<> onto the cube", "/dev/fd/3", cube, O_RDWR, {3}, Out},
        {">> onto the cube", "/dev/stdout", cube, O_WRONLY | O_APPEND, {1}, Err},
        {">> onto the cube, as /proc/self/fd/1", "/proc/self/fd/1", cube, O_WRONLY | O_APPEND, {1}, Err},
        {">> onto a hard link of the cube", "/dev/fd/1", path("link.cube"), O_WRONLY | O_APPEND, {1}, Err},
        {"2>> onto the cube", "/dev/stderr", cube, O_WRONLY | O_APPEND, {2}, Out},
        {">> and 2>> onto the cube", "/dev/stdout", cube, O_WRONLY | O_APPEND, {1, 2}, Nowhere},
    };
    const std::string start = "****************** Starting log ********************";
    const std::string stop = "****************** Log stopped *********************";
    for (const bool proc : {true, false}) {
        if (!proc && geteuid() != 0) continue;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (proc ? "" : ", without /proc/self/fd"));
            for (const std::string& name : files_in(out_dir())) fs::remove(out(name));
            fs::remove(path("link.cube"));
            write_file(nightly, "[14-12-2026 01:00:00] yesterday's lines\n");
            write_file(cube, "yesterday's cube, longer than a line of the log, which would land over it");
            fs::create_hard_link(cube, path("link.cube"));
            const std::string before = read_file(c.file);
            const int fd = open(c.file.c_str(), c.flags | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            Streams streams;
            streams.empty_fd_table = !proc;
            for (int number : c.numbers) {
                if (number == 1) streams.out = fd;
                if (number == 2) streams.err = fd;
                if (number > 2) streams.given[number] = fd;
            }
            const Ended e = run_tool(kExe, {"-l", c.log, "rules.xml"}, streams);
            if (e.exit == kNoNamespace) GTEST_SKIP() << "no mount namespace can be made here";
            // Where the shell's descriptor stands: after the run's lines, so that
            // what it writes next follows them; where it stood for a file given back.
            const off_t offset = lseek(fd, 0, SEEK_CUR);
            close(fd);
            const std::string after = read_file(c.file);
            EXPECT_EQ(offset, c.file == nightly ? off_t(after.size()) : 0);
            if (c.file == nightly) {
                EXPECT_EQ(e.exit, 0) << e.err;
                EXPECT_EQ(e.out + e.err, "");
                EXPECT_EQ(after.substr(0, before.size()), before);
                const std::vector<std::string> lines =
                    log_messages(after.substr(std::min(before.size(), after.size())));
                EXPECT_EQ(lines.empty() ? "" : lines.front(), start) << after;
                EXPECT_EQ(lines.empty() ? "" : lines.back(), stop) << after;
                continue;
            }
            EXPECT_EQ(e.exit, 44) << e.out << e.err;
            EXPECT_EQ(after, before);
            EXPECT_EQ(read_file(cube), before);
            EXPECT_EQ(files_in(out_dir()), std::vector<std::string>{"sales_South_Wholesale.cube"});
            const std::string refusal = "The run log \"" + c.log +
                                        "\" is left as it was: The destination cube "
                                        "\"out/sales_South_Wholesale.cube\" is the log file \"" +
                                        c.log + "\"";
            if (c.lines == Out) {
                EXPECT_EQ(e.err, c.numbers.count(2)
                                     ? ""
                                     : "tessaform: " + refusal + "; the lines go to standard output\n");
            }
            if (c.lines == Nowhere) continue;
            const std::vector<std::string> lines = log_messages(c.lines == Out ? e.out : e.err);
            if (lines.size() < 3) {
                ADD_FAILURE() << e.out << e.err;
                continue;
            }
            EXPECT_EQ(lines[0], refusal);
            EXPECT_EQ(lines[1], start);
            EXPECT_EQ(lines[2], "\tLoading cube from file \"rules.xml\"...");
            EXPECT_EQ(lines.back(), stop);
        }
    }
}

// A run log that another user could have planted is not written to, and
// the run neither waits nor fails: the lines go to standard output after
// one saying why, which standard error tells too. In a shared sticky folder: a log file or a FIFO that
// another user made (refused before it is opened), and a second link to a
// file elsewhere that anybody may write; anywhere: a FIFO that no process
// reads.
TEST_F(Files, PlantedLogsAreNotWrittenTo) {
    fs::create_directory(path("shared"));
    fs::create_directory(path("private"));
    ASSERT_EQ(chmod(path("shared").c_str(), 01777), 0);
    write_file(path("private/own666"), "kept\n");
    ASSERT_EQ(chmod(path("private/own666").c_str(), 0666), 0);
    const std::string refused = "It belongs to another user, in a folder that others may write";
    const struct {
        const char* log;
        bool needs_root;
        std::function<void(const std::string&)> plant;
        std::string reason;
    } cases[] = {
        {"shared/run.log", true,
         [](const std::string& at) {
             write_file(at, "planted\n");
             ASSERT_EQ(chown(at.c_str(), kNobody, kNobody), 0);
             ASSERT_EQ(chmod(at.c_str(), 0666), 0);
         },
         refused},
        {"shared/fifo.log", true,
         [](const std::string& at) {
             ASSERT_EQ(mkfifo(at.c_str(), 0666), 0);
             ASSERT_EQ(chown(at.c_str(), kNobody, kNobody), 0);
         },
         refused},
        {"shared/link.log", false,
         [&](const std::string& at) { fs::create_hard_link(path("private/own666"), at); },
         "It has more than one link, in a folder that others may write"},
        {"private/unread.log", false, [](const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); },
         "It is a FIFO that no process reads"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        if (c.needs_root && geteuid() != 0) continue;
        const std::string planted = path(c.log);
        c.plant(planted);
        const std::string contents = fs::is_fifo(planted) ? "" : read_file(planted);
        fs::remove(out("sales.cube"));
        const Ended e = run(rules(), {}, planted);
        EXPECT_EQ(e.exit, 0) << e.out;
        EXPECT_NE(
            e.out.find("The run log is not opened: Cannot create file \"" + planted + "\". " + c.reason),
            std::string::npos)
            << e.out;
        EXPECT_NE(e.out.find("Saving cube"), std::string::npos) << e.out;
        EXPECT_NE(e.err.find("tessaform: The run log is not opened: Cannot create file \"" + planted +
                             "\". " + c.reason + "; the lines go to standard output"),
                  std::string::npos)
            << e.err;
        if (!fs::is_fifo(planted)) {
            EXPECT_EQ(read_file(planted), contents);
        }
        expect_all_rows(out("sales.cube"));
    }
    EXPECT_EQ(read_file(path("private/own666")), "kept\n");
}

// Anybody who may read the log can lock it: a lock whose holder does not
// have the log open for writing does not keep the run's lines out of it,
// and the run neither waits nor says anything of it. So a process of
// another user that holds the log open for reading, the same after it
// executed a set-user-ID program (it passes for root then), and one of the
// run's own user that only reads it.
TEST_F(Files, ReadersLocksDoNotSilenceTheLog) {
    if (geteuid() != 0) GTEST_SKIP() << "a lock of another user needs root";
    ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
    fs::create_directory(path("logs"));
    fs::create_directory(path("bin"));
    ASSERT_EQ(chmod(path("bin").c_str(), 0755), 0);
    // A set-user-ID program that waits: it reads its standard input to the end.
    fs::copy_file("/bin/cat", path("bin/cat"));
    ASSERT_EQ(chmod(path("bin/cat").c_str(), 04755), 0);
    const struct {
        const char* holder;
        bool other_user, exec;
    } cases[] = {
        {"another user's reader", true, false},
        {"another user's reader after a set-user-ID program", true, true},
        {"the user's own reader", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.holder);
        write_file(path("logs/nightly.log"), "");
        ASSERT_EQ(chmod(path("logs/nightly.log").c_str(), 0644), 0);
        int ready[2], release[2];
        ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
        const std::string nightly = path("logs/nightly.log"), cat = path("bin/cat");
        const pid_t holder = vcl_test::ForkChild([&] {
            close(release[1]);
            if (c.other_user && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(2);
            const int fd = open(nightly.c_str(), O_RDONLY);
            if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(3);
            char byte = 'x';
            if (write(ready[1], &byte, 1) != 1) _exit(4);
            if (c.exec) {
                // The log stays open (read-only) in the program; the end of
                // the ready pipe tells that it runs.
                dup2(release[0], 0);
                execl(cat.c_str(), "cat", nullptr);
                _exit(5);
            }
            while (read(release[0], &byte, 1) < 0 && errno == EINTR) {
            }
            _exit(0);
        });
        close(ready[1]);
        close(release[0]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the holder did not take the lock";
        if (c.exec) {
            EXPECT_EQ(read(ready[0], &byte, 1), 0);
            std::string effective;
            std::ifstream status("/proc/" + std::to_string(holder) + "/status");
            for (std::string line; std::getline(status, line);)
                if (line.rfind("Uid:", 0) == 0) effective = line;
            EXPECT_NE(effective.find("\t0\t"), std::string::npos) << "not set-user-ID here: " << effective;
        }
        const Ended e = run(rules(), {}, path("logs/nightly.log"));
        close(release[1]);
        close(ready[0]);
        int status = 0;
        waitpid(holder, &status, 0);
        EXPECT_EQ(e.exit, 0) << log;
        const std::vector<std::string> messages = log_messages(log);
        EXPECT_EQ(messages.empty() ? "" : messages.front(),
                  "****************** Starting log ********************");
        EXPECT_EQ(messages.empty() ? "" : messages.back(),
                  "****************** Log stopped *********************");
        EXPECT_EQ(e.out, "");
        EXPECT_EQ(e.err, "");
        expect_all_rows(out("sales.cube"));
    }
}

// A process of root's that writes the log and holds its lock keeps another
// user's run out of it, though that run cannot look at root's descriptors:
// the lines go to standard output after one saying why.
TEST_F(Files, RootsWritersLockKeepsAnotherUsersRunOut) {
    if (geteuid() != 0) GTEST_SKIP() << "a run of another user needs root";
    for (const std::string& folder : {dir.path(), out_dir(), path("tmp"), path("cache")})
        ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    write_file(path("nightly.log"), "root's lines\n");
    ASSERT_EQ(chmod(path("nightly.log").c_str(), 0666), 0);
    const int writer = open(path("nightly.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(flock(writer, LOCK_EX), 0);
    as_nobody_ = true;
    const Ended e = run(rules(), {}, path("nightly.log"));
    as_nobody_ = false;
    close(writer);
    EXPECT_EQ(e.exit, 0) << e.err;
    EXPECT_EQ(read_file(path("nightly.log")), "root's lines\n");
    EXPECT_NE(e.err.find("The run log \"" + path("nightly.log") + "\" is locked by process " +
                         std::to_string(getpid())),
              std::string::npos)
        << e.err;
    EXPECT_NE(e.out.find("\t\tSaving cube out/sales.cube..."), std::string::npos) << e.out;
    expect_all_rows(out("sales.cube"));
}

// A server of a template that holds every request while Hold(true) is in
// force: a run that loads its template from it waits there, its log open,
// until Hold(false).
class HeldTemplate {
public:
    explicit HeldTemplate(std::string file)
        : file_(std::move(file)), server_(
                                      [this](const std::string&, const std::string&) {
                                          std::unique_lock<std::mutex> lock(mutex_);
                                          released_.wait(lock, [&] { return !held_; });
                                          return LoopbackHttpServer::Response(200, read_file(file_));
                                      },
                                      true) {}
    ~HeldTemplate() { Hold(false); }
    void Hold(bool held) {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = held;
        released_.notify_all();
    }
    std::string Url() { return server_.url("/template.cube"); }
    size_t Requests() { return server_.requests().size(); }
    // Bounded: a run that ends without asking fails the test instead of
    // holding it.
    void WaitForRequests(size_t count) {
        if (!server_.wait_for_requests(count, std::chrono::minutes(2)))
            ADD_FAILURE() << "request " << count << " did not come within two minutes";
    }

private:
    std::string file_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    LoopbackHttpServer server_; // last: its threads use the members above
};

std::pair<Ended, Ended> Files::side_by_side(HeldTemplate& server, const std::string& log_file,
                                            const std::function<void()>& meanwhile) {
    server.Hold(true);
    Rules held = rules();
    held.templ = server.Url();
    const size_t asked = server.Requests();
    const pid_t first = start(held, {}, log_file);
    server.WaitForRequests(asked + 1);
    if (meanwhile) meanwhile();
    Rules second = rules();
    second.dest = "out/second.cube";
    write_file(path("second.xml"), second.text());
    std::vector<std::string> words = wrapper_;
    words.insert(words.end(), {kExe, "-l", log_file, "second.xml"});
    const Ended other = run_tool(words.front(), {words.begin() + 1, words.end()});
    server.Hold(false);
    return {wait_for(first), other};
}

// A process that does what `act` does (as `user`, when given), tells the
// test whether it could, and lives, holding what it took, until the object
// goes. `files`: the number of descriptors it may hold, when more than the
// usual.
class Holder {
public:
    explicit Holder(const std::function<bool()>& act, std::optional<uid_t> user = {}, rlim_t files = 0) {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release_, O_CLOEXEC) != 0) return;
        pid_ = vcl_test::ForkChild([&] {
            close(release_[1]);
            const rlimit limit{files, files};
            if ((files && setrlimit(RLIMIT_NOFILE, &limit) != 0) ||
                (user && (setgroups(0, nullptr) != 0 || setgid(*user) != 0 || setuid(*user) != 0)))
                _exit(2);
            const char done = act() ? 'y' : 'n';
            if (write(ready[1], &done, 1) != 1) _exit(3);
            char byte = 0;
            while (read(release_[0], &byte, 1) < 0 && errno == EINTR) {
            }
            _exit(0);
        });
        close(ready[1]);
        close(release_[0]);
        char done = 0;
        acted_ = read(ready[0], &done, 1) == 1 && done == 'y';
        close(ready[0]);
    }
    ~Holder() {
        if (pid_ <= 0) return;
        close(release_[1]);
        waitpid(pid_, nullptr, 0);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    bool acted() const { return acted_; }

private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
    bool acted_ = false;
};

// A process that holds a reader's lock on a file while it lives: a POSIX
// read lock (lockf's shared lock) or an OFD read lock over `length` bytes
// from the start, 0 for the whole file, of a descriptor open for reading.
class ReadersLock {
public:
    enum Kind { None, Posix, Ofd };
    ReadersLock(Kind kind, const std::string& file, off_t length) {
        if (kind == None) return;
        holder_.emplace([&] {
            struct flock lock {};
            lock.l_type = F_RDLCK;
            lock.l_whence = SEEK_SET;
            lock.l_len = length;
            const int fd = open(file.c_str(), O_RDONLY);
            return fd >= 0 && fcntl(fd, kind == Posix ? F_SETLK : F_OFD_SETLK, &lock) == 0;
        });
    }
    bool held() const { return !holder_ || holder_->acted(); }

private:
    std::optional<Holder> holder_;
};

// Runs that name one log never mix their lines, also when a wrapper holds
// the log's flock for the run it starts (cron's `flock -x run.log tessaform
// -l run.log ...`, which opens the file only for reading), whether the run
// inherits its descriptor, does not (-o) or is the wrapper itself (-F), and
// whatever locks readers of the log hold meanwhile (a POSIX read lock over
// all of it, which refuses every write lock, or an OFD read lock of a few
// bytes). Alone under its wrapper, a run writes its log and says nothing. A
// second run, started while the first one waits for its template, keeps its
// lines out of the log: they go to standard output, and standard error says
// why; with its standard output on that very log (">>"), to standard error.
TEST_F(Files, RunsUnderAWrappersLockKeepTheLogToThemselves) {
    const std::string nightly = path("nightly.log");
    HeldTemplate server(path("template.cube"));
    const struct {
        const char* wrapper;
        std::vector<std::string> words;
        ReadersLock::Kind reader;
        off_t length;
    } cases[] = {
        {"flock", {"flock", "-x", nightly}, ReadersLock::None, 0},
        {"flock that closes its descriptor", {"flock", "-x", "-o", nightly}, ReadersLock::None, 0},
        {"flock that does not fork", {"flock", "-x", "-F", nightly}, ReadersLock::None, 0},
        {"flock beside a reader's POSIX lock", {"flock", "-x", nightly}, ReadersLock::Posix, 0},
        {"flock beside a reader's OFD lock of 5 bytes", {"flock", "-x", nightly}, ReadersLock::Ofd, 5},
        {"flock -F beside a reader's POSIX lock", {"flock", "-x", "-F", nightly}, ReadersLock::Posix, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wrapper);
        for (const std::string& name : files_in(out_dir())) fs::remove(out(name));
        write_file(nightly, "");
        ReadersLock reader(c.reader, nightly, c.length);
        ASSERT_TRUE(reader.held());
        wrapper_ = c.words;
        Ended e = run(rules(), {}, nightly);
        EXPECT_EQ(e.exit, 0) << e.out;
        EXPECT_EQ(e.out, "");
        EXPECT_EQ(e.err, "");
        EXPECT_EQ(count_of(log, "Starting log"), 1u) << log;
        EXPECT_EQ(count_of(log, "Log stopped"), 1u) << log;
        expect_all_rows(out("sales.cube"));

        server.Hold(true);
        Rules held = rules();
        held.templ = server.Url();
        const size_t asked = server.Requests();
        const pid_t first = start(held, {}, nightly);
        server.WaitForRequests(asked + 1);
        Rules second = rules();
        second.dest = "out/second.cube";
        write_file(path("second.xml"), second.text());
        const Ended other = run_tool(kExe, {"-l", nightly, "second.xml"});
        second.dest = "out/third.cube";
        write_file(path("third.xml"), second.text());
        const int appending = open(nightly.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        const Ended third = run_tool(kExe, {"-l", nightly, "third.xml"}, appending);
        close(appending);
        server.Hold(false);
        e = wait_for(first);
        wrapper_.clear();

        const std::string locked = "The run log \"" + nightly + "\" is locked";
        EXPECT_EQ(other.exit, 0) << other.out;
        EXPECT_EQ(other.err.rfind("tessaform: " + locked, 0), 0u) << other.err;
        EXPECT_EQ(count_of(other.err, "\n"), 1u) << other.err;
        EXPECT_NE(other.err.find("; the lines go to standard output\n"), std::string::npos) << other.err;
        EXPECT_NE(other.out.find("\t\tSaving cube out/second.cube..."), std::string::npos) << other.out;
        EXPECT_EQ(third.exit, 0) << third.err;
        EXPECT_EQ(log_messages(third.err).empty() ? ""
                                                  : log_messages(third.err).front().substr(0, locked.size()),
                  locked)
            << third.err;
        EXPECT_NE(third.err.find("\t\tSaving cube out/third.cube..."), std::string::npos) << third.err;
        EXPECT_EQ(e.exit, 0) << log;
        EXPECT_EQ(e.out, "");
        EXPECT_EQ(e.err, "");
        EXPECT_EQ(count_of(log, "Starting log"), 2u) << log;
        EXPECT_EQ(count_of(log, "Log stopped"), 2u) << log;
        EXPECT_EQ(count_of(log, "second"), 0u) << log;
        EXPECT_EQ(count_of(log, "third"), 0u) << log;
        expect_all_rows(out("sales.cube"));
        expect_all_rows(out("second.cube"));
        expect_all_rows(out("third.cube"));
    }
}

// The null device keeps nothing in which lines could mix, so it is not
// locked: runs that discard their lines there and overlap (cron jobs with
// -l /dev/null) print nothing, also one that names it as its standard
// output.
TEST_F(Files, RunsThatDiscardTheirLinesOverlap) {
    HeldTemplate server(path("template.cube"));
    server.Hold(true);
    Rules held = rules();
    held.templ = server.Url();
    const pid_t first = start(held, {}, "/dev/null");
    server.WaitForRequests(1);
    for (const std::string log_file : {"/dev/null", "/dev/stdout"}) {
        SCOPED_TRACE(log_file);
        Rules second = rules();
        second.dest = "out/second.cube";
        write_file(path("second.xml"), second.text());
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        const Ended other =
            run_tool(kExe, {"-l", log_file, "second.xml"}, log_file == "/dev/null" ? -1 : null);
        close(null);
        EXPECT_EQ(other.exit, 0) << other.err;
        EXPECT_EQ(other.out, "");
        EXPECT_EQ(other.err, "");
        expect_all_rows(out("second.cube"));
    }
    server.Hold(false);
    const Ended e = wait_for(first);
    EXPECT_EQ(e.exit, 0) << e.out;
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(e.err, "");
    expect_all_rows(out("sales.cube"));
}

// ---- the run log's locks beside other users ----

// The abstract UNIX socket names in use that start with `prefix`, as
// /proc/net/unix shows them to anybody (without their leading NUL).
std::vector<std::string> abstract_names(const std::string& prefix) {
    std::vector<std::string> names;
    std::ifstream table("/proc/net/unix");
    for (std::string line; std::getline(table, line);)
        if (const size_t at = line.find(" @" + prefix); at != std::string::npos)
            names.push_back(line.substr(at + 2));
    return names;
}

std::pair<sockaddr_un, socklen_t> abstract_address(const std::string& name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t n = std::min(name.size(), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path + 1, name.data(), n);
    return {address, socklen_t(offsetof(sockaddr_un, sun_path) + 1 + n)};
}

// A run's locks end with the run, whatever descriptor its log came
// through: also when the shell keeps that descriptor open after the run
// (`exec >>nightly.log` before `-l /dev/stdout`, `exec 3>>nightly.log`
// before `-l /dev/fd/3`) and when the run is killed. A run that names the
// file afterwards writes its lines there and says nothing. A wrapper's own
// flock of the descriptor it gives the run (`( flock -x 9; tessaform -l
// /dev/fd/9 ... ) 9>>nightly.log`) stays the wrapper's: the run writes, and
// a run outside the wrapper keeps its lines out until the wrapper lets go.
TEST_F(Files, LocksEndWithTheRun) {
    const std::string nightly = path("nightly.log");
    HeldTemplate server(path("template.cube"));
    enum Shape { Stdout, Fd3, Killed, WrappersLock };
    const struct {
        const char* what;
        Shape shape;
    } cases[] = {
        {"exec >>nightly.log; tessaform -l /dev/stdout", Stdout},
        {"exec 3>>nightly.log; tessaform -l /dev/fd/3", Fd3},
        {"exec 3>>nightly.log; tessaform -l /dev/fd/3, killed", Killed},
        {"( flock -x 9; tessaform -l /dev/fd/9 ) 9>>nightly.log", WrappersLock},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(nightly, "");
        write_file(path("rules.xml"), rules().text());
        // The shell's descriptor, open until it closes it here; a run that
        // inherits it is the shell's, as a wrapper's runs are.
        const int shell = open(nightly.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(shell, 0);
        if (c.shape == WrappersLock) {
            ASSERT_EQ(flock(shell, LOCK_EX), 0);
        }
        Streams streams;
        if (c.shape == Stdout) streams.out = shell;
        if (c.shape == Fd3) streams.given[3] = shell;
        if (c.shape == WrappersLock) streams.given[9] = shell;
        if (c.shape == Killed) {
            server.Hold(true);
            Rules held = rules();
            held.templ = server.Url();
            const size_t asked = server.Requests();
            ASSERT_EQ(fcntl(shell, F_SETFD, 0), 0);
            const pid_t pid = start(held, {}, "/dev/fd/" + std::to_string(shell));
            ASSERT_EQ(fcntl(shell, F_SETFD, FD_CLOEXEC), 0);
            server.WaitForRequests(asked + 1);
            kill(pid, SIGKILL);
            EXPECT_EQ(wait_for(pid).signal, SIGKILL);
            server.Hold(false);
        } else {
            const std::string given = c.shape == Stdout ? "/dev/stdout"
                                      : c.shape == Fd3  ? "/dev/fd/3"
                                                        : "/dev/fd/9";
            const Ended e = run_tool(kExe, {"-l", given, "rules.xml"}, streams);
            EXPECT_EQ(e.exit, 0) << e.err;
            EXPECT_EQ(e.err, "");
            EXPECT_EQ(count_of(read_file(nightly), "Log stopped"), 1u) << read_file(nightly);
        }
        // No lock of the run's is left on the file: none that refuses a
        // writer's lock, and no flock but the wrapper's.
        const int probe = open(nightly.c_str(), O_RDWR | O_CLOEXEC);
        struct flock writer {};
        writer.l_type = F_WRLCK;
        writer.l_whence = SEEK_SET;
        EXPECT_EQ(fcntl(probe, F_OFD_GETLK, &writer), 0);
        EXPECT_EQ(writer.l_type, F_UNLCK);
        EXPECT_EQ(flock(probe, LOCK_EX | LOCK_NB) == 0, c.shape != WrappersLock);
        close(probe);
        const size_t before = count_of(read_file(nightly), "Starting log");
        if (c.shape == WrappersLock) {
            const Ended outside = run(rules(), {}, nightly);
            EXPECT_EQ(outside.exit, 0) << outside.out;
            EXPECT_EQ(outside.err, "tessaform: The run log \"" + nightly + "\" is locked by process " +
                                       std::to_string(getpid()) + "; the lines go to standard output\n");
            EXPECT_EQ(count_of(read_file(nightly), "Starting log"), before);
            close(shell);
        }
        const Ended later = run(rules(), {}, nightly);
        if (c.shape != WrappersLock) close(shell);
        EXPECT_EQ(later.exit, 0) << later.out;
        EXPECT_EQ(later.out, "");
        EXPECT_EQ(later.err, "");
        EXPECT_EQ(count_of(log, "Starting log"), before + 1) << log;
        EXPECT_EQ(count_of(log, "Log stopped"), before + (c.shape == Killed ? 0 : 1)) << log;
        expect_all_rows(out("sales.cube"));
    }
}

// Connections that another user makes, in a loop, to every name of the
// program's in the abstract UNIX socket namespace (which anybody may read in
// /proc/net/unix) hold no run: a run that five such processes flood while it
// writes its lines (when it holds any such name) ends, having written its
// log and its cube. A watchdog ends it after two minutes only so that the
// test itself never hangs.
TEST_F(Files, ConnectionsOfAnotherUserHoldNoRun) {
    if (geteuid() != 0) GTEST_SKIP() << "another user needs root";
    HeldTemplate server(path("template.cube"));
    server.Hold(true);
    Rules held = rules();
    held.templ = server.Url();
    // The flood may run faster than the run: it is not let go now and
    // then by a machine busy with other work.
    wrapper_ = {"nice", "-n", "19"};
    const pid_t run = start(held, {}, path("nightly.log"));
    wrapper_.clear();
    server.WaitForRequests(1);
    std::vector<std::pair<sockaddr_un, socklen_t>> names;
    for (const std::string& name : abstract_names("tessaform")) names.push_back(abstract_address(name));
    std::vector<pid_t> flooders;
    for (int i = 0; i < 5 && !names.empty(); ++i) {
        const pid_t pid = vcl_test::ForkChild([&] {
            if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
            for (;;)
                for (const auto& [address, length] : names) {
                    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                    connect(s, reinterpret_cast<const sockaddr*>(&address), length);
                    close(s);
                }
        });
        ASSERT_GT(pid, 0);
        flooders.push_back(pid);
    }
    server.Hold(false);
    std::mutex mutex;
    std::condition_variable done;
    bool ended = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!done.wait_for(lock, std::chrono::minutes(2), [&] { return ended; })) kill(run, SIGKILL);
    });
    const Ended e = wait_for(run);
    {
        std::lock_guard<std::mutex> lock(mutex);
        ended = true;
    }
    done.notify_all();
    watchdog.join();
    for (const pid_t pid : flooders) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    EXPECT_EQ(e.signal, 0) << "held until the watchdog ended it";
    EXPECT_EQ(e.exit, 0) << log;
    EXPECT_EQ(e.out + e.err, "");
    EXPECT_EQ(count_of(log, "Log stopped"), 1u) << log;
    expect_all_rows(out("sales.cube"));
}

// No other user can make two runs of one user mix their lines, or silence a
// run that is alone. Here nobody holds a read lock over the whole of root's
// 0644 log and a shared flock of it, which refuse the file's own locks, and
// besides fills the connection queue of every name of the program's in the
// abstract socket namespace, binds the name that a run could derive from
// the log's device and inode first (listening, or only bound), or goes for
// the run's own lock: makes the folders of root's locks where it can and
// opens and locks the lock file of the log in each. A run alone writes its
// log and says nothing; a second run started while the first waits for its
// template keeps its lines out of the log.
TEST_F(Files, OtherUsersNeitherMixNorSilenceRuns) {
    if (geteuid() != 0) GTEST_SKIP() << "another user needs root";
    ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
    const std::string nightly = path("nightly.log");
    const std::string folder = vcl::UserLockFolder().Path;
    HeldTemplate server(path("template.cube"));
    enum Trick { FillsQueues, Listens, Binds, TakesLock };
    const struct {
        const char* what;
        Trick trick;
    } cases[] = {
        {"connection queues filled", FillsQueues},
        {"name taken first, listening", Listens},
        {"name taken first, only bound", Binds},
        {"the run's lock gone for", TakesLock},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& name : files_in(out_dir())) fs::remove(out(name));
        write_file(nightly, "");
        ASSERT_EQ(chmod(nightly.c_str(), 0644), 0);
        struct stat file {};
        ASSERT_EQ(stat(nightly.c_str(), &file), 0);
        const auto id = [&](const char* format) {
            char text[64];
            std::snprintf(text, sizeof text, format, static_cast<unsigned long long>(file.st_dev),
                          static_cast<unsigned long long>(file.st_ino));
            return std::string(text);
        };
        const std::pair<sockaddr_un, socklen_t> derived = abstract_address(id("tessaform-log:%llx:%llx"));
        const std::string lock = folder + "/runs.lock";
        const Holder reader(
            [&] {
                const int fd = open(nightly.c_str(), O_RDONLY);
                struct flock whole {};
                whole.l_type = F_RDLCK;
                whole.l_whence = SEEK_SET;
                bool done = fd >= 0 && fcntl(fd, F_SETLK, &whole) == 0 && flock(fd, LOCK_SH) == 0;
                if (c.trick == Listens || c.trick == Binds) {
                    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
                    done = done &&
                           bind(s, reinterpret_cast<const sockaddr*>(&derived.first), derived.second) == 0 &&
                           (c.trick == Binds || listen(s, SOMAXCONN) == 0);
                }
                if (c.trick == TakesLock) {
                    mkdir(folder.c_str(), 0777);
                    const int taken = open(lock.c_str(), O_RDWR | O_CREAT, 0666);
                    struct flock all {};
                    all.l_type = F_WRLCK;
                    all.l_whence = SEEK_SET;
                    if (taken >= 0) fcntl(taken, F_OFD_SETLK, &all);
                }
                return done;
            },
            kNobody);
        ASSERT_TRUE(reader.acted());

        const Ended e = run(rules(), {}, nightly);
        EXPECT_EQ(e.exit, 0) << e.out;
        EXPECT_EQ(e.out + e.err, "");
        EXPECT_EQ(count_of(log, "Log stopped"), 1u) << log;
        expect_all_rows(out("sales.cube"));

        std::optional<Holder> filler;
        const auto [first, other] = side_by_side(server, nightly, [&] {
            if (c.trick != FillsQueues) return;
            std::vector<std::pair<sockaddr_un, socklen_t>> names;
            for (const std::string& name : abstract_names("tessaform"))
                names.push_back(abstract_address(name));
            // Until the queue refuses more (EAGAIN): the connections stay.
            filler.emplace(
                [&] {
                    for (const auto& [to, size] : names)
                        for (int n = 0; n < 8000; ++n) {
                            const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
                            if (s < 0 || connect(s, reinterpret_cast<const sockaddr*>(&to), size) != 0) break;
                        }
                    return true;
                },
                kNobody, 9000);
        });
        filler.reset();
        EXPECT_EQ(other.exit, 0) << other.out;
        EXPECT_EQ(other.err.rfind("tessaform: The run log \"" + nightly + "\" is locked by process ", 0), 0u)
            << other.err;
        EXPECT_NE(other.out.find("\t\tSaving cube out/second.cube..."), std::string::npos) << other.out;
        EXPECT_EQ(first.exit, 0) << log;
        EXPECT_EQ(first.out + first.err, "");
        EXPECT_EQ(count_of(log, "Log stopped"), 2u) << log;
        EXPECT_EQ(count_of(log, "second"), 0u) << log;
        expect_all_rows(out("second.cube"));
    }
    // What nobody made where it could is not left to stand in the way.
    if (struct stat st{}; lstat(folder.c_str(), &st) == 0 && st.st_uid == kNobody) fs::remove_all(folder);
}

// Where another user has taken the folders of the user's lock (here, in a
// mount namespace of the test's own, folders of nobody's over root's), a run
// alone still writes its log, and standard error says that only the file's
// locks keep runs apart, save when it is that file. They do, while no
// reader refuses them: a second run started meanwhile keeps its lines out.
TEST_F(Files, RunsWhoseLockFoldersAreTakenStillWrite) {
    if (geteuid() != 0) GTEST_SKIP() << "another user's folders need root";
    if (!own_mount_namespace()) GTEST_SKIP() << "no mount namespace can be made here";
    const std::string folder = vcl::UserLockFolder().Path;
    ASSERT_FALSE(folder.empty()) << vcl::UserLockFolder().Reason;
    fs::create_directory(path("taken"));
    ASSERT_EQ(chown(path("taken").c_str(), kNobody, kNobody), 0);
    // Where the run's own would be made anyway.
    mkdir(folder.c_str(), 0700);
    ASSERT_EQ(mount(path("taken").c_str(), folder.c_str(), nullptr, MS_BIND, nullptr), 0) << folder;
    const std::string nightly = path("nightly.log");
    const std::string unkept = "Runs naming the run log \"" + nightly +
                               "\" are kept apart by its file's locks only: The folder \"" + folder +
                               "\" belongs to another user";
    Ended e = run(rules(), {}, nightly);
    EXPECT_EQ(e.exit, 0) << log;
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(e.err, "tessaform: " + unkept + "\n");
    EXPECT_EQ(count_of(log, "Log stopped"), 1u) << log;
    EXPECT_EQ(count_of(log, unkept), 1u) << log;

    const int appending = open(nightly.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    e = run_tool(kExe, {"-l", nightly, "rules.xml"}, -1, appending);
    close(appending);
    EXPECT_EQ(e.exit, 0) << e.out;
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(count_of(read_file(nightly), "Log stopped"), 2u);
    EXPECT_EQ(count_of(read_file(nightly), unkept), 2u) << read_file(nightly);
    EXPECT_EQ(count_of(read_file(nightly), "tessaform:"), 0u) << read_file(nightly);

    HeldTemplate server(path("template.cube"));
    const auto [first, other] = side_by_side(server, nightly);
    EXPECT_EQ(other.exit, 0) << other.out;
    EXPECT_NE(other.err.find("tessaform: The run log \"" + nightly + "\" is locked"), std::string::npos)
        << other.err;
    EXPECT_EQ(first.exit, 0) << log;
    EXPECT_EQ(count_of(log, "Log stopped"), 3u) << log;
    EXPECT_EQ(count_of(log, "second"), 0u) << log;
}

// ---- the run log of users who are not root ----

// A read lock over the whole of a file and a shared flock of it, which
// refuse the file's own locks, taken by a process of `user` that lives as
// long as the object; with `flock` false, the read lock alone.
class ReadersLocks {
public:
    ReadersLocks(const std::string& file, uid_t user, bool flock = true,
                 const std::function<void()>& also = {})
        : holder_(
              [&] {
                  const int fd = open(file.c_str(), O_RDONLY);
                  struct flock whole {};
                  whole.l_type = F_RDLCK;
                  whole.l_whence = SEEK_SET;
                  const bool done =
                      fd >= 0 && fcntl(fd, F_SETLK, &whole) == 0 && (!flock || ::flock(fd, LOCK_SH) == 0);
                  if (also) also();
                  return done;
              },
              user) {}
    bool held() const { return holder_.acted(); }

private:
    Holder holder_;
};

// Makes `folder` a file system of its own (a tmpfs, in the test's mount
// namespace) whose every inode the empty files of a process of `user` took,
// as when another local user fills /tmp.
bool fill_folder(const std::string& folder, uid_t user) {
    fs::create_directory(folder);
    if (mount("none", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "nr_inodes=16,mode=1777") != 0)
        return false;
    const int into = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const Holder filler(
        [&] {
            char name[21];
            for (unsigned n = 0;; ++n) {
                const int fd = openat(into, vcl_test::DecimalText(n, name), O_WRONLY | O_CREAT, 0644);
                if (fd < 0) return errno == ENOSPC;
                close(fd);
            }
        },
        user);
    close(into);
    return filler.acted();
}

// The runs of a user who is not root meet at one lock in the user's home,
// logged in or not, which no other user can make, take or replace first.
// Here bob holds a read lock over the whole of alice's 0644 log and a shared
// flock of it, which refuse the file's own locks, and besides makes first
// the folder that her lock was once in (/tmp/tessaform-<uid>) or a link by
// that name, or she logs in between her two runs (her runtime folder
// appears), or her lock file is removed or replaced while her first run
// holds her lock there, or her lock folder is renamed, moved into another
// folder of hers, covered by another folder of hers (a bind mount) or
// removed. A run of hers alone writes its log and says nothing: bob's flock
// is passed over. A second run started while the first waits for its
// template keeps its lines out of the log, whatever her lock file held (its
// text edited or emptied in place, or naming the place her home had before
// it moved) and wherever her lock folder went.
TEST_F(Files, RunsOfAUserMeetAtOneLockWhateverAnotherUserDoes) {
    if (const auto why = enter_users()) GTEST_SKIP() << *why;
    const std::string nightly = home(kAlice) + "/nightly.log";
    const std::string old_folder = "/tmp/tessaform-" + std::to_string(kAlice);
    const std::string runtime = fs::exists("/run/user") ? "/run/user" : "/run";
    HeldTemplate server(path("template.cube"));
    enum Trick {
        FolderFirst,
        LinkFirst,
        LogsIn,
        LockRemoved,
        LockReplaced,
        LockEdited,
        LockEmptied,
        HomeMoved,
        FolderRenamed,
        FolderMoved,
        FolderCovered,
        FolderRemoved
    };
    const struct {
        const char* what;
        Trick trick;
    } cases[] = {
        {"bob's folder first", FolderFirst},
        {"bob's link first", LinkFirst},
        {"she logs in between her runs", LogsIn},
        {"her lock file removed while her run holds it", LockRemoved},
        {"her lock file replaced while her run holds it", LockReplaced},
        {"her lock file edited, then removed while her run holds it", LockEdited},
        {"her lock file emptied while her run holds it, then removed", LockEmptied},
        {"her lock file naming her home before it moved, removed while her run holds it", HomeMoved},
        {"her lock folder renamed while her run holds her lock there", FolderRenamed},
        {"her lock folder moved into another folder of hers while her run holds her lock there", FolderMoved},
        {"another folder of hers bound over her lock folder while her run holds her lock", FolderCovered},
        {"her lock folder removed while her run holds her lock there", FolderRemoved},
    };
    const std::string locks = home(kAlice) + "/.tessaform-locks";
    const std::string lock_file = locks + "/runs.lock";
    // A folder of alice's in her home, as she makes it.
    const auto alices_folder = [&](const std::string& name) {
        const std::string folder = home(kAlice) + "/" + name;
        EXPECT_EQ(mkdir(folder.c_str(), 0700), 0);
        EXPECT_EQ(chown(folder.c_str(), kAlice, kAlice), 0);
        return folder;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(old_folder);
        for (const std::string& name : files_in(out_dir())) fs::remove(out(name));
        users_log(nightly, kAlice);
        const ReadersLocks bob(nightly, kBob, true, [&] {
            if (c.trick == FolderFirst) mkdir(old_folder.c_str(), 0700);
            if (c.trick == LinkFirst) symlink("/tmp", old_folder.c_str());
        });
        ASSERT_TRUE(bob.held());

        wrapper_ = as(kAlice);
        const Ended e = run(rules(), {}, nightly);
        EXPECT_EQ(e.exit, 0) << e.out;
        EXPECT_EQ(e.out + e.err, "");
        EXPECT_EQ(count_of(log, "Log stopped"), 1u) << log;
        expect_all_rows(out("sales.cube"));

        if (c.trick == LockEdited) std::ofstream(lock_file, std::ios::app) << "# alice's runs\n";
        if (c.trick == HomeMoved)
            write_file(lock_file, path("alice-before") + "/.tessaform-locks/runs.lock\n");
        const auto [first, other] = side_by_side(server, nightly, [&] {
            if (c.trick == LockEmptied) {
                ASSERT_EQ(truncate(lock_file.c_str(), 0), 0);
            }
            if (c.trick == LockRemoved || c.trick == LockEdited || c.trick == LockEmptied ||
                c.trick == HomeMoved) {
                ASSERT_EQ(unlink(lock_file.c_str()), 0);
            }
            if (c.trick == LockReplaced) {
                users_log(lock_file + ".new", kAlice);
                ASSERT_EQ(rename((lock_file + ".new").c_str(), lock_file.c_str()), 0);
            }
            if (c.trick == FolderRenamed) {
                ASSERT_EQ(rename(locks.c_str(), (locks + ".old").c_str()), 0);
            }
            if (c.trick == FolderMoved) {
                ASSERT_EQ(rename(locks.c_str(), (alices_folder("old") + "/.tessaform-locks").c_str()), 0);
            }
            if (c.trick == FolderCovered) {
                ASSERT_EQ(mount(alices_folder("cover").c_str(), locks.c_str(), nullptr, MS_BIND, nullptr), 0);
            }
            if (c.trick == FolderRemoved) {
                fs::remove_all(locks);
            }
            if (c.trick != LogsIn) return;
            const std::string folder = "/run/user/" + std::to_string(kAlice);
            ASSERT_EQ(mount("none", runtime.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=755"), 0);
            fs::create_directories(folder);
            ASSERT_EQ(chown(folder.c_str(), kAlice, kAlice), 0);
            ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
        });
        wrapper_.clear();
        if (c.trick == LogsIn) umount2(runtime.c_str(), MNT_DETACH);
        if (c.trick == FolderCovered) umount2(locks.c_str(), MNT_DETACH);
        for (const std::string& left : {locks + ".old", home(kAlice) + "/old", home(kAlice) + "/cover"})
            fs::remove_all(left);
        EXPECT_EQ(other.exit, 0) << other.out;
        EXPECT_EQ(other.err.rfind("tessaform: The run log \"" + nightly + "\" is locked by process ", 0), 0u)
            << other.err;
        EXPECT_NE(other.out.find("\t\tSaving cube out/second.cube..."), std::string::npos) << other.out;
        EXPECT_EQ(first.exit, 0) << log;
        EXPECT_EQ(count_of(log, "Log stopped"), 2u) << log;
        EXPECT_EQ(count_of(log, "second"), 0u) << log;
        expect_all_rows(out("second.cube"));
    }
    fs::remove_all(old_folder);
}

off_t Files::run_lock_byte(HeldTemplate& server, const std::string& log_file, const std::string& lock_file) {
    server.Hold(true);
    Rules held = rules();
    held.templ = server.Url();
    const size_t asked = server.Requests();
    const pid_t run = start(held, {}, log_file);
    server.WaitForRequests(asked + 1);
    off_t byte = -1;
    struct stat file {};
    if (stat(lock_file.c_str(), &file) == 0) {
        char id[64];
        std::snprintf(id, sizeof id, "%02x:%02x:%llu", major(file.st_dev), minor(file.st_dev),
                      static_cast<unsigned long long>(file.st_ino));
        std::ifstream locks("/proc/locks");
        for (std::string line; byte < 0 && std::getline(locks, line);) {
            std::istringstream fields(line);
            std::string number, kind, mode, access, pid, inode;
            long long start = -1;
            if (fields >> number >> kind >> mode >> access >> pid >> inode >> start && kind == "OFDLCK" &&
                access == "WRITE" && inode == id)
                byte = off_t(start);
        }
    }
    server.Hold(false);
    wait_for(run);
    return byte;
}

// Only the user's own lock file counts as the user's lock where a run finds
// its byte locked on another file than the one at the lock folder's path:
// here bob locks that byte of alice's or root's on a file of his own, in a
// process of his or in a set-user-ID program of theirs that he started
// (its real user his, its effective user theirs), such a program holds
// alice's lock file removed from her folder (or one whose real user is
// hers and effective user his), or a script of the user's locks the byte on
// an unrelated file of the user's or on a copy of her lock file (as a backup
// of her home makes it, `cp -p`). A run alone writes its log and says
// nothing, by hand and in cron's form (which waits for a lock it finds
// taken).
TEST_F(Files, OnlyTheUsersOwnLockFileIsTheirLock) {
    if (const auto why = enter_users()) GTEST_SKIP() << *why;
    write_file(path("rules.xml"), rules().text());
    HeldTemplate server(path("template.cube"));
    enum File { Bobs, Unrelated, FormerLockFile, Copy };
    const struct {
        const char* what;
        uid_t user;          // whose run
        File file;           // what the holder locks the byte on
        uid_t real, holding; // the holder's real and effective users
    } cases[] = {
        {"bob's file, his process, alice's run", kAlice, Bobs, kBob, kBob},
        {"bob's file, alice's set-user-ID program", kAlice, Bobs, kBob, kAlice},
        {"bob's file, root's set-user-ID program", 0, Bobs, kBob, 0},
        {"alice's unrelated file, her script", kAlice, Unrelated, kAlice, kAlice},
        {"root's unrelated file, root's script", 0, Unrelated, 0, 0},
        {"alice's former lock file, her set-user-ID program bob started", kAlice, FormerLockFile, kBob,
         kAlice},
        {"alice's former lock file, bob's effective user", kAlice, FormerLockFile, kAlice, kBob},
        {"a copy of alice's lock file, her script", kAlice, Copy, kAlice, kAlice},
    };
    const std::string alices_lock_file = home(kAlice) + "/.tessaform-locks/runs.lock";
    const std::string roots_lock_file = vcl::UserLockFolder().Path + "/runs.lock";
    std::map<uid_t, off_t> bytes;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string nightly = c.user == kAlice ? home(kAlice) + "/nightly.log" : path("nightly.log");
        const std::string lock_file = c.user == kAlice ? alices_lock_file : roots_lock_file;
        if (!bytes.count(c.user)) {
            users_log(nightly, c.user);
            // Root's download cache of its own: the scratch folder's is alice's.
            wrapper_ = c.user == kAlice
                           ? as(kAlice)
                           : std::vector<std::string>{kEnv, "XDG_CACHE_HOME=" + path("roots-cache")};
            bytes[c.user] = run_lock_byte(server, nightly, lock_file);
            wrapper_.clear();
        }
        const off_t byte = bytes[c.user];
        ASSERT_GE(byte, 0);
        const std::string file = c.file == Bobs ? home(kBob) + "/mine"
                                 : c.file == Unrelated
                                     ? (c.user == kAlice ? home(kAlice) + "/mine" : path("mine"))
                                 : c.file == Copy ? home(c.user) + "/backup/runs.lock"
                                                  : lock_file;
        if (c.file == Copy) {
            fs::create_directory(home(c.user) + "/backup");
            fs::copy_file(lock_file, file, fs::copy_options::overwrite_existing);
            ASSERT_EQ(read_file(file), lock_file + "\n");
        }
        struct stat there {
        }, locks{};
        ASSERT_EQ(stat(lock_file.c_str(), &locks), 0);
        ASSERT_EQ(stat(fs::path(file).parent_path().c_str(), &there), 0);
        // Another file system's locks are never looked for.
        if (there.st_dev != locks.st_dev) continue;
        const uid_t owner = c.file == Bobs ? kBob : c.user;
        const Holder holder([&] {
            const int fd = open(file.c_str(), O_RDWR | O_CREAT, 0600);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            lock.l_start = byte;
            lock.l_len = 1;
            // A plain process of one user's lets that user read its
            // descriptors, as a script does; a set-user-ID program does not.
            return fd >= 0 && fchown(fd, owner, owner) == 0 && fcntl(fd, F_OFD_SETLK, &lock) == 0 &&
                   setgroups(0, nullptr) == 0 && setresgid(c.real, c.holding, c.holding) == 0 &&
                   setresuid(c.real, c.holding, c.holding) == 0 &&
                   (c.real != c.holding || prctl(PR_SET_DUMPABLE, 1) == 0);
        });
        ASSERT_TRUE(holder.acted());
        if (c.file == FormerLockFile) {
            ASSERT_EQ(unlink(lock_file.c_str()), 0);
        }
        const size_t before = count_of(read_file(nightly), "Log stopped");
        const Ended e = c.user == kAlice ? run_as(kAlice, {"-l", nightly, "rules.xml"})
                                         : run_tool(kExe, {"-l", nightly, "rules.xml"});
        EXPECT_EQ(e.exit, 0) << e.err;
        EXPECT_EQ(e.out + e.err, "");

        wrapper_ = cron_form(nightly, c.user);
        const pid_t cron = start(rules(), {}, "/dev/stdout");
        wrapper_.clear();
        const std::optional<Ended> waited = wait_bounded(cron);
        EXPECT_TRUE(waited) << "the run waited for another file's lock";
        log = read_file(nightly);
        EXPECT_EQ(count_of(log, "Log stopped"), before + 2) << log;
        EXPECT_EQ(count_of(log, "is locked by"), 0u) << log;
    }
}

// A run whose only streams are the log that another run holds (two
// wrappers of cron's `exec >>nightly.log 2>&1; tessaform -l /dev/stdout
// ...` that overlap) loses no line: it holds them, and once the other run is
// done writes them there as one block after a line saying why, whether it
// writes its cube or fails. Where its temporary folder is full (bob's empty
// files took every inode of its file system), that line names the folder;
// where it fills up while the lines are held, the block keeps the lines held
// until then, whole, and ends with a line that names the folder.
// Here runs of alice's, beside bob's readers' locks on her log.
TEST_F(Files, RunsWhoseOnlyStreamIsALockedLogKeepTheirLines) {
    if (const auto why = enter_users()) GTEST_SKIP() << *why;
    const std::string nightly = home(kAlice) + "/nightly.log";
    const std::string full = path("full");
    ASSERT_TRUE(fill_folder(full, kBob));
    // Room for the run's working files and its first lines, not for an
    // error that quotes a long query.
    const std::string small = path("small");
    fs::create_directory(small);
    ASSERT_EQ(mount("none", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=1777"), 0);
    const std::string long_text(1 << 20, 'x');
    HeldTemplate server(path("template.cube"));
    enum Second { Writes, Fails, FullTemporaryFolder, TemporaryFolderFillsUp };
    const struct {
        const char* what;
        Second second;
    } cases[] = {
        {"the second run writes its cube", Writes},
        {"the second run fails", Fails},
        {"the second run's temporary folder is full", FullTemporaryFolder},
        {"the second run's temporary folder fills up while it holds its lines", TemporaryFolderFillsUp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& name : files_in(out_dir())) fs::remove(out(name));
        users_log(nightly, kAlice);
        const ReadersLocks bob(nightly, kBob);
        ASSERT_TRUE(bob.held());

        server.Hold(true);
        Rules held = rules();
        held.templ = server.Url();
        const size_t asked = server.Requests();
        wrapper_ = as(kAlice);
        const pid_t first = start(held, {}, nightly);
        wrapper_.clear();
        server.WaitForRequests(asked + 1);
        held.dest = "out/second.cube";
        if (c.second == Fails) held.query = sql_query(kSelect + "MISSING_TABLE");
        if (c.second == TemporaryFolderFillsUp)
            held.query = sql_query(kSelect + "MISSING_TABLE WHERE REGION = '" + long_text + "'");
        write_file(path("second.xml"), held.text());
        const int shell = open(nightly.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(shell, 0);
        Streams streams;
        streams.out = streams.err = shell;
        Ended second;
        std::thread other([&] {
            second = run_as(kAlice, {"-l", "/dev/stdout", "second.xml"}, streams,
                            c.second == FullTemporaryFolder      ? full
                            : c.second == TemporaryFolderFillsUp ? small
                                                                 : "");
        });
        // Its log opened and refused: the run asks for its template.
        server.WaitForRequests(asked + 2);
        server.Hold(false);
        const Ended e = wait_for(first);
        other.join();
        close(shell);
        log = read_file(nightly);

        EXPECT_EQ(e.exit, 0) << log;
        EXPECT_EQ(e.out + e.err, "");
        EXPECT_EQ(second.exit, c.second == Writes ? 0 : 244) << log;
        const std::vector<std::string> lines = log_messages(log);
        const auto stopped =
            std::find(lines.begin(), lines.end(), "****************** Log stopped *********************");
        ASSERT_NE(stopped, lines.end()) << log;
        // The first run's lines, whole, then the second's.
        EXPECT_EQ(std::count(lines.begin(), stopped, "****************** Starting log ********************"),
                  1)
            << log;
        EXPECT_EQ(count_of(std::string(log.begin(), log.begin() + log.find("Log stopped")), "second"), 0u)
            << log;
        const std::string locked =
            "The run log \"/dev/stdout\" is locked by process " + std::to_string(first) + "; ";
        ASSERT_NE(stopped + 1, lines.end()) << log;
        if (c.second == FullTemporaryFolder) {
            EXPECT_EQ(std::vector<std::string>(stopped + 1, lines.end()),
                      std::vector<std::string>{
                          locked +
                          "the lines of this run cannot be held for it: A temporary file cannot "
                          "be made in the folder \"" +
                          full +
                          "\" (TMPDIR): No space left on device. Free space there, or set "
                          "TMPDIR to a folder that has room."})
                << log;
            continue;
        }
        EXPECT_EQ(stopped[1],
                  locked + "the lines of this run are held and written to it as one block once it is free");
        EXPECT_EQ(count_of(log, "Starting log"), 2u) << log;
        if (c.second == TemporaryFolderFillsUp) {
            // The lines held before it filled up, none of the entry that
            // did not fit, and what became of the rest.
            EXPECT_EQ(lines.back(), "The lines of this run from here on cannot be held for the run log "
                                    "\"/dev/stdout\": A temporary file cannot be written in the folder \"" +
                                        small +
                                        "\" (TMPDIR): No space left on device. Free space there, or set "
                                        "TMPDIR to a folder that has room.")
                << log;
            EXPECT_EQ(count_of(log, "Log stopped"), 1u) << log;
            EXPECT_EQ(count_of(log, "xxxx"), 0u) << log;
            EXPECT_TRUE(files_in(small).empty());
            continue;
        }
        EXPECT_EQ(lines.back(), "****************** Log stopped *********************") << log;
        if (c.second == Writes) {
            EXPECT_NE(log.find("\t\tSaving cube out/second.cube..."), std::string::npos) << log;
            expect_all_rows(out("second.cube"));
        } else {
            EXPECT_NE(log.find("#500 Error generating cube"), std::string::npos) << log;
            EXPECT_NE(log.find("MISSING_TABLE"), std::string::npos) << log;
        }
    }
}

// Where a user has no lock of the user's (alice's lock folder is bob's, one
// that keeps to itself; the homeless user's home does not exist), the line
// that says that only the file's locks keep runs apart reaches the user
// wherever the log is: in the log, and on standard error unless that is the
// log (cron's `exec >>nightly.log 2>&1; tessaform -l /dev/stdout ...`).
// Where bob's readers' locks refuse the file's locks too, such a run never
// risks mixing its lines with another's: they go to standard output, and
// standard error says why; in cron's form, where it has no other stream and
// no lock folder to save them in, its status says that they are lost.
TEST_F(Files, RunsWithoutALockOfTheUsersSaySoWhereTheLogIs) {
    if (const auto why = enter_users()) GTEST_SKIP() << *why;
    const std::string bobs = home(kAlice) + "/.tessaform-locks";
    ASSERT_EQ(mkdir(bobs.c_str(), 0700), 0);
    ASSERT_EQ(chown(bobs.c_str(), kBob, kBob), 0);
    fs::create_directory(path("homeless"));
    ASSERT_EQ(chown(path("homeless").c_str(), kHomeless, kHomeless), 0);
    const struct {
        const char* what;
        uid_t user;
        bool cron;
        std::optional<uid_t> readers; // whose readers' locks stand on the log
        std::string reason;
    } cases[] = {
        {"bob's lock folder", kAlice, false, {}, "The folder \"" + bobs + "\" belongs to another user"},
        {"bob's lock folder, cron's form",
         kAlice,
         true,
         {},
         "The folder \"" + bobs + "\" belongs to another user"},
        {"no home, cron's form", kHomeless, true, {}, "The folder \"/nonexistent\" does not exist"},
        {"no home, bob's readers' locks", kHomeless, false, kBob,
         "The folder \"/nonexistent\" does not exist"},
        {"no home, root's readers' locks", kHomeless, false, uid_t(0),
         "The folder \"/nonexistent\" does not exist"},
        {"no home, cron's form, bob's readers' locks", kHomeless, true, kBob,
         "The folder \"/nonexistent\" does not exist"},
        {"a home its group may write",
         kBob,
         false,
         {},
         "The folder \"" + home(kBob) + "\" may be written by its group: chmod g-w " + home(kBob) +
             " keeps it to its owner"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& name : files_in(out_dir())) fs::remove(out(name));
        for (const std::string& folder : {out_dir(), path("tmp"), path("cache")})
            ASSERT_EQ(chown(folder.c_str(), c.user, c.user), 0);
        const std::string nightly = (c.user == kHomeless ? path("homeless") : home(c.user)) + "/nightly.log";
        ASSERT_EQ(chmod(home(kBob).c_str(), c.user == kBob ? 0775 : 0755), 0);
        users_log(nightly, c.user);
        std::optional<ReadersLocks> readers;
        if (c.readers) readers.emplace(nightly, *c.readers);
        ASSERT_TRUE(!readers || readers->held());
        write_file(path("rules.xml"), rules().text());
        const int shell = open(nightly.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        Streams streams;
        if (c.cron) streams.out = streams.err = shell;
        const Ended e = run_as(c.user, {"-l", c.cron ? "/dev/stdout" : nightly, "rules.xml"}, streams);
        close(shell);
        log = read_file(nightly);
        expect_all_rows(out("sales.cube"));
        if (c.readers && c.cron) {
            // No stream, no log and nowhere to save them: the status says
            // the lines are lost.
            EXPECT_EQ(e.exit, 244) << log;
            EXPECT_EQ(log, "");
            continue;
        }
        EXPECT_EQ(e.exit, 0) << e.err << log;
        if (c.readers) {
            EXPECT_EQ(log, "");
            EXPECT_EQ(
                e.err,
                "tessaform: The run log \"" + nightly +
                    "\" is not opened: other processes' locks refuse its file's locks, which alone keep "
                    "runs naming it apart here: " +
                    c.reason + "; the lines go to standard output\n");
            EXPECT_NE(e.out.find("\t\tSaving cube out/sales.cube..."), std::string::npos) << e.out;
            continue;
        }
        const std::string unkept = "Runs naming the run log \"" +
                                   std::string(c.cron ? "/dev/stdout" : nightly) +
                                   "\" are kept apart by its file's locks only: " + c.reason;
        EXPECT_EQ(e.out, "");
        EXPECT_EQ(e.err, c.cron ? "" : "tessaform: " + unkept + "\n");
        const std::vector<std::string> lines = log_messages(log);
        EXPECT_EQ(lines.empty() ? "" : lines.front(), unkept) << log;
        EXPECT_EQ(count_of(log, "Log stopped"), 1u) << log;
    }
}

// A temporary file that cannot be made or written is named with its
// folder, what failed and what to do, and no run calls it an internal
// error: TMPDIR missing, a folder of bob's that alice may not write, full
// (bob's empty files took every inode of its file system), or with no room
// for what the cube's working file writes (bob's file took every block).
TEST_F(Files, TemporaryFoldersThatTakeNothingAreNamed) {
    if (const auto why = enter_users()) GTEST_SKIP() << *why;
    const std::string full = path("full");
    ASSERT_TRUE(fill_folder(full, kBob));
    // Room for a file but for none of its bytes: bob's file took every block.
    const std::string filled = path("filled");
    fs::create_directory(filled);
    ASSERT_EQ(mount("none", filled.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=1777"), 0);
    const std::string bobs = filled + "/bobs", block(4096, 'b');
    const Holder bob(
        [&] {
            const int fd = open(bobs.c_str(), O_WRONLY | O_CREAT, 0644);
            while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
            }
            return fd >= 0 && errno == ENOSPC;
        },
        kBob);
    ASSERT_TRUE(bob.acted());
    const struct {
        std::string folder, failure, error, advice;
    } cases[] = {
        {"/nonexistent", "made", "No such file or directory", "Set TMPDIR to a folder that exists."},
        {home(kBob), "made", "Permission denied", "Set TMPDIR to a folder that the user may write."},
        {full, "made", "No space left on device",
         "Free space there, or set TMPDIR to a folder that has room."},
        {filled, "written", "No space left on device",
         "Free space there, or set TMPDIR to a folder that has room."},
    };
    write_file(path("rules.xml"), rules().text());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const Ended e = run_as(kAlice, {"-l", home(kAlice) + "/run.log", "rules.xml"}, {}, c.folder);
        log = read_file(home(kAlice) + "/run.log");
        fs::remove(home(kAlice) + "/run.log");
        EXPECT_EQ(e.exit, 244) << log;
        EXPECT_NE(log.find("A temporary file cannot be " + c.failure + " in the folder \"" + c.folder +
                           "\" (TMPDIR): " + c.error + ". " + c.advice),
                  std::string::npos)
            << log;
        EXPECT_EQ(count_of(log, "nternal error"), 0u) << log;
        EXPECT_EQ(count_of(log, "Log stopped"), 1u) << log;
        EXPECT_TRUE(files_in(out_dir()).empty());
    }
}

// A wrapper's lock on the descriptor it hands its runs (`( flock -x 9;
// tessaform -l nightly.log ...; tessaform -l /dev/fd/9 ... ) 9>>nightly.log`)
// lets its runs write the log, whether they name it or that descriptor, and
// keeps a run outside it out of the log between its runs too, though the
// flock process that took it has ended: the subshell keeps the description
// that holds it open for writing. Here alice's, beside bob's read lock on
// her log.
TEST_F(Files, WrappersLockKeepsOthersOutBetweenItsRuns) {
    if (const auto why = enter_users()) GTEST_SKIP() << *why;
    const std::string nightly = home(kAlice) + "/nightly.log";
    users_log(nightly, kAlice);
    const ReadersLocks bob(nightly, kBob, false);
    ASSERT_TRUE(bob.held());
    write_file(path("rules.xml"), rules().text());
    Rules second = rules();
    second.dest = "out/second.cube";
    write_file(path("second.xml"), second.text());
    // The subshell says when its first run is done, and waits for the test
    // before its second.
    Ended wrapper;
    std::thread shell = alices_script("( flock -x 9; \"$0\" -l \"$1\" rules.xml; echo >ready; read x <go; "
                                      "\"$0\" -l /dev/fd/9 second.xml ) 9>>\"$1\"",
                                      nightly, wrapper);
    Ready();
    Rules third = rules();
    third.dest = "out/third.cube";
    write_file(path("third.xml"), third.text());
    const Ended outside = run_as(kAlice, {"-l", nightly, "third.xml"});
    Go();
    shell.join();

    EXPECT_EQ(outside.exit, 0) << outside.err;
    EXPECT_EQ(outside.err.rfind("tessaform: The run log \"" + nightly + "\" is locked by process ", 0), 0u)
        << outside.err;
    EXPECT_NE(outside.out.find("\t\tSaving cube out/third.cube..."), std::string::npos) << outside.out;
    EXPECT_EQ(wrapper.exit, 0) << wrapper.out << wrapper.err;
    log = read_file(nightly);
    EXPECT_EQ(count_of(log, "Log stopped"), 2u) << log;
    EXPECT_NE(log.find("Saving cube out/second.cube"), std::string::npos) << log;
    EXPECT_EQ(count_of(log, "third"), 0u) << log;
    expect_all_rows(out("third.cube"));
}

// Anybody who may read a file can flock it: bob's exclusive flock of a log
// of alice's or root's, whose descriptors her run cannot see (root's can),
// is no wrapper's of theirs, and the run writes its log all the same,
// whether bob's descriptor reads the log or writes it (a log that both may
// write).
TEST_F(Files, AnotherUsersFlockSilencesNoRun) {
    if (const auto why = enter_users()) GTEST_SKIP() << *why;
    write_file(path("rules.xml"), rules().text());
    const struct {
        const char* what;
        uid_t user;
        bool writes; // bob's descriptor writes the log
    } cases[] = {
        {"alice's log, bob's descriptor reads", kAlice, false},
        {"alice's log, bob's descriptor writes", kAlice, true},
        {"root's log, bob's descriptor writes", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string nightly = c.user == kAlice ? home(kAlice) + "/nightly.log" : path("nightly.log");
        users_log(nightly, c.user);
        ASSERT_EQ(chmod(nightly.c_str(), c.writes ? 0666 : 0644), 0);
        const Holder bob(
            [&] {
                const int fd = open(nightly.c_str(), c.writes ? O_WRONLY | O_APPEND : O_RDONLY);
                return fd >= 0 && flock(fd, LOCK_EX) == 0;
            },
            kBob);
        ASSERT_TRUE(bob.acted());
        const Ended e = c.user == kAlice ? run_as(kAlice, {"-l", nightly, "rules.xml"})
                                         : run_tool(kExe, {"-l", nightly, "rules.xml"});
        log = read_file(nightly);
        EXPECT_EQ(e.exit, 0) << e.err;
        EXPECT_EQ(e.out + e.err, "");
        EXPECT_NE(log.find("\t\tSaving cube out/sales.cube..."), std::string::npos) << log;
        EXPECT_EQ(count_of(log, "Log stopped"), 1u) << log;
    }
}

// A process of alice's that locks her log for writing (a lockf write lock,
// or an exclusive flock on a descriptor that writes it), as a shell's
// `exec 9>>run.log; flock -x 9; ...; flock -u 9` does, lets it go when
// told (Release returns once it has) and lives on until it is ended.
class LogHolder {
public:
    // A write lock over the whole file, an exclusive flock, or a shared one.
    enum Kind { WriteLock, Flock, SharedFlock };
    LogHolder(const std::string& file, uid_t user, Kind kind) {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(orders_, O_CLOEXEC) != 0 || pipe2(done_, O_CLOEXEC) != 0)
            return;
        pid_ = vcl_test::ForkChild([&] {
            close(orders_[1]);
            if (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0) _exit(2);
            const int fd = open(file.c_str(), O_WRONLY | O_APPEND);
            struct flock whole {};
            whole.l_type = F_WRLCK;
            whole.l_whence = SEEK_SET;
            const bool held =
                fd >= 0 && (kind == WriteLock ? fcntl(fd, F_SETLK, &whole) == 0
                                              : flock(fd, kind == Flock ? LOCK_EX : LOCK_SH) == 0);
            const char done = held ? 'y' : 'n';
            if (write(ready[1], &done, 1) != 1) _exit(3);
            char order = 0;
            while (read(orders_[0], &order, 1) == 1) {
                whole.l_type = F_UNLCK;
                if (kind == WriteLock ? fcntl(fd, F_SETLK, &whole) != 0 : flock(fd, LOCK_UN) != 0) _exit(4);
                if (write(done_[1], "u", 1) != 1) _exit(5);
            }
            _exit(0);
        });
        close(ready[1]);
        close(orders_[0]);
        close(done_[1]);
        char done = 0;
        held_ = read(ready[0], &done, 1) == 1 && done == 'y';
        close(ready[0]);
    }
    ~LogHolder() { End(); }
    LogHolder(const LogHolder&) = delete;
    LogHolder& operator=(const LogHolder&) = delete;
    bool held() const { return held_; }
    pid_t pid() const { return pid_; }
    void Release() const {
        char done = 0;
        if (write(orders_[1], "u", 1) != 1 || read(done_[0], &done, 1) != 1) ADD_FAILURE() << "not released";
    }
    void End() {
        if (pid_ <= 0) return;
        close(orders_[1]);
        close(done_[0]);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int orders_[2] = {-1, -1};
    int done_[2] = {-1, -1};
    bool held_ = false;
};

// Waits until `ready` holds, testing it whenever a file in `folder` is made,
// written, renamed or removed; false when it does not within a minute.
bool when_folder_changes(const std::string& folder, const std::function<bool()>& ready) {
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0 || inotify_add_watch(watch, folder.c_str(),
                                       IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_DELETE | IN_ATTRIB) < 0) {
        if (watch >= 0) close(watch);
        return false;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    bool done = ready();
    while (!done) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                .count();
        pollfd event{watch, POLLIN, 0};
        if (left <= 0 || poll(&event, 1, int(left)) <= 0) break;
        char buffer[4096];
        while (read(watch, buffer, sizeof buffer) > 0) {
        }
        done = ready();
    }
    close(watch);
    return done;
}

// The files of lines that runs made in the lock folder `folder`: those
// saved (".lines"), or with `part`, those of runs that hold lines.
std::vector<std::string> saved_lines(const std::string& folder, bool part = false) {
    std::vector<std::string> found;
    for (const std::string& name : files_in(folder))
        if (name.ends_with(part ? ".part" : ".lines")) found.push_back(folder + "/" + name);
    return found;
}

// When a run that `holder` keeps from `log` is to be stopped: at the log
// holding `mark`, `holder` having let the log go once the run holds its
// lines in `locks` (it writes them at its end).
std::function<bool()> once_let_go(LogHolder& holder, const std::string& locks, const std::string& log,
                                  const std::string& mark) {
    return [&holder, locks, log, mark, let_go = false]() mutable {
        if (!let_go && !saved_lines(locks, true).empty()) {
            let_go = true;
            holder.Release();
        }
        return read_file(log).find(mark) != std::string::npos;
    };
}

// Checks that `lines` (of a log) start with the block of lines that the run
// `run`, stopped by `sig` while it held them for cron's /dev/stdout, saved
// in the lock folder `locks`, as a later run writes it: a line saying whose
// they are, the line saying why they were held, and last, the line saying
// which signal stopped it. Where that last line stands, lines.end() when
// it is missing.
std::vector<std::string>::const_iterator expect_stopped_block(const std::vector<std::string>& lines,
                                                              pid_t run, int sig, const std::string& locks) {
    const std::string log = ::testing::PrintToString(lines);
    EXPECT_GE(lines.size(), 2u) << log;
    if (lines.size() < 2) return lines.end();
    EXPECT_EQ(lines[0], "The lines of process " + std::to_string(run) +
                            ", which was stopped before it could write them here, follow")
        << log;
    EXPECT_EQ(lines[1].rfind("The run log \"/dev/stdout\" is locked ", 0), 0u) << log;
    const std::string stopped = "This run was stopped by SIG" + std::string(sigabbrev_np(sig)) +
                                " before it could write its lines to the run log \"/dev/stdout\": they are "
                                "saved in \"" +
                                locks + "/lines-";
    const auto end = std::find_if(lines.begin(), lines.end(),
                                  [&](const std::string& line) { return line.rfind(stopped, 0) == 0; });
    EXPECT_NE(end, lines.end()) << log;
    return end;
}

// Whether a run that holds lines says in the lock folder `folder` that its
// work is done and it waits for its log (its first try failed); waits for
// that a minute at the most.
bool waits_for_log(const std::string& folder) {
    return when_folder_changes(folder, [&] {
        for (const std::string& file : saved_lines(folder, true))
            if (read_file(file).find(std::string("\0\nwaiting\n", 10)) != std::string::npos) return true;
        return false;
    });
}

// Runs of alice's in cron's form (`exec >>nightly.log 2>&1; tessaform -l
// /dev/stdout rules.xml`) while a process of hers keeps the log locked. Such
// a run writes its lines as soon as the locker lets the log go, though it
// lives on. One stopped by a signal while it waits saves its lines in her
// lock folder, ended by a line saying which signal stopped it, and her next
// run writes them to the log before its own, after a line saying whose they
// are.
TEST_F(Files, RunsHoldingTheirLinesWriteThemOnceTheLogIsFree) {
    if (const auto why = enter_users()) GTEST_SKIP() << *why;
    const std::string nightly = home(kAlice) + "/nightly.log";
    const std::string locks = lock_folder(kAlice);
    const struct {
        const char* what;
        LogHolder::Kind kind;
        int stop; // the signal that stops the waiting run, 0 for none
    } cases[] = {
        {"a write lock let go", LogHolder::WriteLock, 0},
        {"an flock let go", LogHolder::Flock, 0},
        {"SIGTERM while the write lock is kept", LogHolder::WriteLock, SIGTERM},
        {"SIGINT while the flock is kept", LogHolder::Flock, SIGINT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& name : files_in(out_dir())) fs::remove(out(name));
        users_log(nightly, kAlice);
        LogHolder holder(nightly, kAlice, c.kind);
        ASSERT_TRUE(holder.held());
        wrapper_ = cron_form(nightly, kAlice);
        const pid_t run = start(rules(), {}, "/dev/stdout");
        wrapper_.clear();
        EXPECT_TRUE(waits_for_log(locks)) << read_file(nightly);
        if (c.stop) {
            kill(run, c.stop);
        } else {
            holder.Release();
        }
        const std::optional<Ended> e = wait_bounded(run);
        const std::string before_end = read_file(nightly);
        holder.End();
        ASSERT_TRUE(e) << "the run waited for its locker to end";
        expect_all_rows(out("sales.cube"));
        const std::string locked = "The run log \"/dev/stdout\" is locked ";
        if (!c.stop) {
            EXPECT_EQ(e->exit, 0);
            const std::vector<std::string> lines = log_messages(before_end);
            ASSERT_FALSE(lines.empty()) << before_end;
            EXPECT_EQ(lines.front().rfind(locked, 0), 0u) << before_end;
            EXPECT_EQ(lines.back(), "****************** Log stopped *********************") << before_end;
            EXPECT_NE(before_end.find("\t\tSaving cube out/sales.cube..."), std::string::npos) << before_end;
            continue;
        }
        EXPECT_EQ(e->signal, c.stop);
        EXPECT_EQ(before_end, "");
        EXPECT_EQ(saved_lines(locks).size(), 1u);
        // The next run of hers writes them first.
        const Ended after = alices_next_run(nightly);
        EXPECT_EQ(after.exit, 0) << after.err;
        const std::vector<std::string> lines = log_messages(log);
        const auto stopped = expect_stopped_block(lines, run, c.stop, locks);
        ASSERT_NE(stopped, lines.end());
        EXPECT_EQ(stopped[-1], "****************** Log stopped *********************") << log;
        EXPECT_LT(log.find("Saving cube out/sales.cube"), log.find("Saving cube out/next.cube")) << log;
        EXPECT_EQ(count_of(log, "Log stopped"), 2u) << log;
        EXPECT_TRUE(saved_lines(locks).empty());
    }
}

// The run that `start` began as `pid` (a shell or a wrapper that forks it
// is that process or one above it): the first process named like the
// program among its descendants, 0 for none.
pid_t program_under(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (std::getline(comm, name) && name == fs::path(kExe).filename().string().substr(0, 15)) return pid;
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (pid_t child = 0; children >> child;)
        if (const pid_t found = program_under(child)) return found;
    return 0;
}

// A waiting run keeps no lock while it pauses between its tries: a wrapper
// of alice's that keeps her log locked with its flock (`exec 9>>run.log;
// flock -x 9; for ...; do tessaform -l /dev/fd/9 ...; done; flock -u 9`)
// starts its runs while a cron-form run of hers waits for that flock, and
// every one of them writes the log; the waiting run writes its block after
// them, once the wrapper lets the log go.
TEST_F(Files, WaitingRunsLeaveTheLogToAWrappersRuns) {
    if (const auto why = enter_users()) GTEST_SKIP() << *why;
    const std::string nightly = home(kAlice) + "/nightly.log";
    const std::string locks = lock_folder(kAlice);
    users_log(nightly, kAlice);
    for (const char* name : {"a", "b", "c"}) {
        Rules r = rules();
        r.dest = "out/" + std::string(name) + ".cube";
        write_file(path(std::string(name) + ".xml"), r.text());
    }
    Ended wrapper;
    std::thread shell =
        alices_script("exec 9>>\"$1\"; flock -x 9; echo >ready; read x <go; for r in a b c; do "
                      "\"$0\" -l /dev/fd/9 $r.xml || exit 1; done; flock -u 9",
                      nightly, wrapper);
    Ready();
    wrapper_ = cron_form(nightly, kAlice);
    const pid_t waiting = start(rules(), {}, "/dev/stdout");
    wrapper_.clear();
    const bool waited = waits_for_log(locks);
    Go();
    shell.join();
    const std::optional<Ended> e = wait_bounded(waiting);
    EXPECT_TRUE(waited);
    EXPECT_EQ(wrapper.exit, 0) << wrapper.out << wrapper.err;
    EXPECT_EQ(wrapper.out + wrapper.err, "");
    ASSERT_TRUE(e) << "the waiting run did not end";
    EXPECT_EQ(e->exit, 0);
    log = read_file(nightly);
    EXPECT_EQ(count_of(log, "Log stopped"), 4u) << log;
    size_t at = 0;
    for (const std::string cube : {"a", "b", "c", "sales"}) {
        const size_t saved = log.find("\t\tSaving cube out/" + cube + ".cube...");
        EXPECT_LT(at, saved) << cube << "\n" << log;
        at = saved;
    }
    const std::vector<std::string> lines = log_messages(log);
    const auto held = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("The run log \"/dev/stdout\" is locked by process ", 0) == 0;
    });
    ASSERT_NE(held, lines.end()) << log;
    EXPECT_EQ(held[-1], "****************** Log stopped *********************") << log;
    for (const std::string cube : {"a", "b", "c", "sales"}) expect_all_rows(out(cube + ".cube"));
}

// A run that holds its lines (cron's form while a process of alice's keeps
// her log locked) and that SIGTERM, SIGINT, SIGHUP or SIGQUIT stops while
// it still works (its local tables being made) saves them in her lock
// folder, ended by a line that says which signal stopped it, and its
// working files go as a stop takes them; her next run, held itself until
// the log is free, writes them there first, after a line saying whose they
// are, and then its own. Where the log is free by then, the stopped run
// writes its lines there itself.
TEST_F(Files, HeldRunsStoppedWhileTheyWorkKeepTheirLines) {
    if (const auto why = enter_users()) GTEST_SKIP() << *why;
    const std::string nightly = home(kAlice) + "/nightly.log";
    const std::string locks = lock_folder(kAlice);
    write_sales_csv();
    Rules local = rules();
    local.sources =
        "<DataSource code=\"db\"><Type>localtable</Type><Path>" + path("csv") + "</Path></DataSource>";
    local.query = sql_query(kSelect + "sales");
    const struct {
        int sig;
        bool free; // the log is free when the signal comes
    } cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGHUP, false}, {SIGQUIT, false}, {SIGTERM, true}};
    for (const auto& c : cases) {
        const std::string name = sigabbrev_np(c.sig);
        SCOPED_TRACE("SIG" + name + (c.free ? ", the log free" : ""));
        for (const std::string& file : files_in(out_dir())) fs::remove(out(file));
        users_log(nightly, kAlice);
        LogHolder holder(nightly, kAlice, LogHolder::WriteLock);
        ASSERT_TRUE(holder.held());
        const pid_t run = start_traced(local, cron_form(nightly, kAlice), "/dev/stdout");
        const bool stopped = stop_when(
            run,
            [&] {
                for (const std::string& file : files_in(path("tmp")))
                    if (file.rfind("tessaform-local-", 0) == 0) return true;
                return false;
            },
            [&] {
                if (c.free) holder.Release();
                kill(run, c.sig);
            });
        EXPECT_TRUE(stopped);
        const std::optional<Ended> e = wait_bounded(run);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->signal, c.sig);
        EXPECT_TRUE(files_in(path("tmp")).empty());
        const std::string locked = "The run log \"/dev/stdout\" is locked ";
        if (c.free) {
            holder.End();
            log = read_file(nightly);
            const std::vector<std::string> lines = log_messages(log);
            ASSERT_FALSE(lines.empty()) << log;
            EXPECT_EQ(lines.front().rfind(locked, 0), 0u) << log;
            EXPECT_EQ(lines.back(), "This run was stopped by SIG" + name + "; its lines end here") << log;
            EXPECT_TRUE(saved_lines(locks).empty());
            continue;
        }
        EXPECT_EQ(read_file(nightly), "");
        EXPECT_EQ(saved_lines(locks).size(), 1u);

        Rules next = rules();
        next.dest = "out/next.cube";
        wrapper_ = cron_form(nightly, kAlice);
        const pid_t after = start(next, {}, "/dev/stdout");
        wrapper_.clear();
        EXPECT_TRUE(waits_for_log(locks));
        holder.Release();
        const std::optional<Ended> a = wait_bounded(after);
        holder.End();
        ASSERT_TRUE(a);
        EXPECT_EQ(a->exit, 0);
        log = read_file(nightly);
        const std::vector<std::string> lines = log_messages(log);
        const auto end = expect_stopped_block(lines, run, c.sig, locks);
        ASSERT_NE(end, lines.end());
        EXPECT_EQ(lines[2], "****************** Starting log ********************") << log;
        // Then the next run's own block, whole.
        ASSERT_NE(end + 1, lines.end()) << log;
        EXPECT_EQ(end[1].rfind(locked, 0), 0u) << log;
        EXPECT_EQ(count_of(log, "Log stopped"), 1u) << log;
        EXPECT_EQ(lines.back(), "****************** Log stopped *********************") << log;
        EXPECT_TRUE(saved_lines(locks).empty());
        expect_all_rows(out("next.cube"));
    }
}

// How a saved block's header is laid out: as this version writes it, as
// the previous version did (a progress without the mark), as the one before
// (a progress without the log's inode, no order), or as the release before
// (no progress).
enum class Layout { Current, NoMark, NoOrder, NoProgress };

// A block of `count` numbered lines ("saved line 000001" on, from `first`)
// in the lock folder `locks` of alice's, saved for her log `log` as a run of
// process `pid` saves the lines it held when a signal stops it, as
// "lines-<name>.lines", saved at `order` (nanoseconds; its file's time in
// the layouts without order), its progress line `progress` where the
// layout has one ("" for none written).
void save_numbered_lines(const std::string& locks, const std::string& log, int count, int first = 1,
                         pid_t pid = 4711, const std::string& name = "00000000000000aa",
                         Layout layout = Layout::NoOrder, long long order = 0,
                         const std::string& progress = "") {
    struct stat file {};
    ASSERT_EQ(stat(log.c_str(), &file), 0);
    char head[128];
    std::snprintf(head, sizeof head, "tessaform saved lines\n%d\n%lld\n%llx\n", int(pid),
                  static_cast<long long>(time(nullptr)), static_cast<unsigned long long>(file.st_dev));
    std::string text = head + fs::canonical(log).string() + std::string("\0\n", 2) + "stopped\n";
    const std::string none = "written 0000000000000000 - 0000000000000000 0000000000000000";
    if (layout != Layout::NoProgress) {
        text += !progress.empty()           ? progress
                : layout == Layout::Current ? none + " 0000000000000000 0000 0000000000000000\n"
                : layout == Layout::NoMark  ? none + " 0000000000000000\n"
                                            : none + "\n";
    }
    if (layout == Layout::Current || layout == Layout::NoMark) {
        char tail[64];
        std::snprintf(tail, sizeof tail, "order %016llx\n", order);
        text += tail;
    }
    for (int n = first; n < first + count; ++n) {
        char line[64];
        std::snprintf(line, sizeof line, "[16-12-2026 02:00:01] saved line %06d\n", n);
        text += line;
    }
    const std::string saved = locks + "/lines-" + name + ".lines";
    write_file(saved, text);
    ASSERT_EQ(chown(saved.c_str(), 61001, 61001), 0);
    ASSERT_EQ(chmod(saved.c_str(), 0600), 0);
    if (layout != Layout::Current && layout != Layout::NoMark && order) {
        const timespec times[2] = {{order / 1000000000, order % 1000000000},
                                   {order / 1000000000, order % 1000000000}};
        ASSERT_EQ(utimensat(AT_FDCWD, saved.c_str(), times, 0), 0);
    }
}

// The numbers 1 to n: the saved lines' numbers where each stands once, in order.
std::vector<int> first_numbers(int n) {
    std::vector<int> out(static_cast<size_t>(n));
    std::iota(out.begin(), out.end(), 1);
    return out;
}

// The numbers of the saved lines in `log`, as they stand, and whether every
// line of it starts with a time stamp.
std::pair<std::vector<int>, bool> numbered_lines(const std::string& log) {
    std::vector<int> numbers;
    bool stamped = true;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        // A time stamp after a line's start: a line written onto the end
        // of one cut short.
        static const std::regex joined(R"(.\[\d\d-\d\d-\d{4} \d\d:\d\d:\d\d\] )");
        stamped = stamped && line.rfind("[", 0) == 0 && !std::regex_search(line, joined);
        if (const size_t at = line.find("] saved line "); at != std::string::npos)
            numbers.push_back(std::stoi(line.substr(at + 13)));
    }
    return {numbers, stamped};
}

// The line that a run `run` stopped while it wrote saved lines writes
// before its own.
std::string stopped_run_follows(pid_t run) {
    return "The lines of process " + std::to_string(run) +
           " follow: it was stopped while it wrote those above, and the rest of the lines saved for this log "
           "stay "
           "saved for the next run that writes it";
}

// Saved lines reach alice's log once, whatever stops the run that writes
// them: her next run, stopped by SIGTERM once it wrote a piece of a block
// that an earlier run saved, ends its lines there with the line that says
// so and leaves the rest saved; killed (SIGKILL) there, the piece it wrote
// is found in the log. The run after writes the rest, after a line saying
// whose they are, and never onto the end of a line cut short.
TEST_F(Files, SavedLinesReachTheLogOnceWhateverStopsTheRunThatWritesThem) {
    if (const auto why = enter_users()) GTEST_SKIP() << *why;
    const std::string nightly = home(kAlice) + "/nightly.log";
    const std::string locks = lock_folder(kAlice);
    constexpr int kLines = 20000;
    for (const int sig : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(sigabbrev_np(sig));
        users_log(nightly, kAlice);
        save_numbered_lines(locks, nightly, kLines);
        const pid_t run = start_traced(rules(), as(kAlice), nightly);
        // A run killed there cannot be let go: the stop is told by `stopped`.
        bool stopped_there = false;
        stop_when(
            run, [&] { return read_file(nightly).find("saved line 000001") != std::string::npos; },
            [&] {
                stopped_there = true;
                kill(run, sig);
            },
            {SYS_write});
        EXPECT_TRUE(stopped_there);
        const std::optional<Ended> e = wait_bounded(run);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->signal, sig);
        const std::string stopped = read_file(nightly);
        EXPECT_LT(numbered_lines(stopped).first.size(), size_t(kLines)) << "the stop came too late";
        if (sig == SIGTERM) {
            // Its own lines never read as the saved block's.
            const std::vector<std::string> lines = log_messages(stopped);
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), "This run was stopped by SIGTERM; its lines end here");
            const auto follow = std::find(lines.begin(), lines.end(), stopped_run_follows(run));
            ASSERT_NE(follow, lines.end())
                << stopped.substr(stopped.size() - std::min<size_t>(stopped.size(), 2000));
            EXPECT_NE(follow[-1].find("saved line "), std::string::npos);
        }
        EXPECT_EQ(saved_lines(locks).size(), 1u);
        // A line that a killed writer cut short.
        std::ofstream(nightly, std::ios::app) << "[16-12-2026 02:00:02] cut sho";

        const Ended after = alices_next_run(nightly);
        EXPECT_EQ(after.exit, 0) << after.err;
        const auto [numbers, stamped] = numbered_lines(log);
        const std::vector<int> once = first_numbers(kLines);
        EXPECT_EQ(numbers, once);
        EXPECT_TRUE(stamped) << log.substr(0, 2000);
        EXPECT_NE(log.find("] cut sho\n"), std::string::npos);
        EXPECT_EQ(count_of(log, "The rest of the lines of process 4711 follow: a run that was writing them "
                                "here ended before it had written them all\n"),
                  1u);
        EXPECT_TRUE(saved_lines(locks).empty());
    }
}

// The lines that say where the rest of process 4711's saved lines go on,
// as the README quotes them.
const std::string kRestOf4711 =
    "The rest of the lines of process 4711 follow: a run that was writing them here ";
const std::string kAllWritten = "ended before it had written them all";
const std::string kCutShort = "ended while it wrote one of them, which stands above cut short";
const std::string kEarlierFile =
    "ended while it wrote them, so the lines before these may stand in part in the log's earlier file";
const std::string kStandAbove =
    "ended while it wrote them, so the lines before these may stand above in part";
const std::string kStoppedBlock =
    "The lines of process 4711, which was stopped before it could write them here, follow";

// The words that run the program as alice with the size of every file it
// writes limited to `size` bytes: a write past it is cut there, and the
// next ends the run (SIGXFSZ), as a kill inside a write would.
std::vector<std::string> alice_limited(const std::vector<std::string>& as_alice, off_t size) {
    std::vector<std::string> words{"/usr/bin/prlimit", "--fsize=" + std::to_string(size), "--core=0"};
    words.insert(words.end(), as_alice.begin(), as_alice.end());
    return words;
}

// Two blocks that earlier runs saved for alice's log, the older first, reach
// it once and in the order they were saved, whatever stopped the run that
// wrote the older in part: SIGTERM at a line's end, or a limit on the file's
// size that cuts its write at any byte (in a time stamp, in a line, at a
// line's end, in its second piece), also in the layouts of earlier versions
// and where the run after has no /proc. The run after writes a line break
// after the cut line, then a line saying where the rest goes on; every line
// of the log starts with its time stamp.
TEST_F(Files, SavedBlocksReachTheLogOnceInTheOrderTheyWereSaved) {
    if (const auto why = enter_users()) GTEST_SKIP() << *why;
    const std::string nightly = home(kAlice) + "/nightly.log";
    const std::string locks = lock_folder(kAlice);
    constexpr int kOlder = 20000, kNewer = 50;
    // More than a block's file holds, so that only the log meets the limit.
    std::string before;
    for (int n = 0; n < 30000; ++n) before += "[16-12-2026 01:00:00] an earlier line\n";
    const off_t intro = off_t(22 + kStoppedBlock.size() + 1), line = 40, piece = 65520;
    const struct {
        const char* what;
        Layout layout;
        int stop;    // the signal, or 0 for the limit
        off_t cut;   // where the limit cuts the lines written
        int no_proc; // the run after has no /proc: 1 by the log's name, 2 in cron's form, 3 so and
                     // the log only hers to write, not to read
        const std::string& rest;
    } cases[] = {
        {"SIGTERM", Layout::Current, SIGTERM, 0, 0, kAllWritten},
        {"SIGTERM in the previous version's blocks", Layout::NoOrder, SIGTERM, 0, 0, kAllWritten},
        {"cut in a time stamp", Layout::Current, 0, intro + 2 * line + 7, 0, kCutShort},
        {"cut in a line", Layout::Current, 0, intro + 5 * line + 30, 0, kCutShort},
        {"cut at a line's end", Layout::Current, 0, intro + 9 * line, 0, kAllWritten},
        {"cut in the second piece", Layout::Current, 0, intro + piece + 2 * line + 30, 0, kCutShort},
        {"the previous version's block cut in a line", Layout::NoOrder, 0, intro + 5 * line + 30, 0,
         kCutShort},
        {"the release before's block cut in a line", Layout::NoProgress, 0, intro + 5 * line + 30, 0,
         kCutShort},
        {"cut in a line, the run after without /proc", Layout::Current, 0, intro + 5 * line + 30, 1,
         kCutShort},
        {"cut in a line, the run after in cron's form without /proc", Layout::Current, 0,
         intro + 5 * line + 30, 2, kCutShort},
        {"cut in a line, the run after in cron's form without /proc, the log unreadable", Layout::Current, 0,
         intro + 5 * line + 30, 3, kStandAbove},
    };
    Rules next = rules();
    next.dest = "out/next.cube";
    write_file(path("next.xml"), next.text());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        users_log(nightly, kAlice);
        write_file(nightly, before);
        const long long now = static_cast<long long>(time(nullptr)) * 1000000000ll;
        save_numbered_lines(locks, nightly, kOlder, 1, 4711, "00000000000000ff", c.layout,
                            now - 20000000000ll);
        save_numbered_lines(locks, nightly, kNewer, kOlder + 1, 4712, "0000000000000011", c.layout,
                            now - 10000000000ll);
        if (c.stop) {
            wrapper_ = as(kAlice);
            traced_ = true;
        } else {
            wrapper_ = alice_limited(as(kAlice), off_t(before.size()) + c.cut);
        }
        const pid_t run = start(rules(), {}, nightly);
        if (c.stop) {
            EXPECT_TRUE(stop_when(
                run, [&] { return read_file(nightly).find("saved line 000001") != std::string::npos; },
                [&] { kill(run, c.stop); }, {SYS_write}));
        }
        traced_ = false;
        wrapper_.clear();
        const std::optional<Ended> e = wait_bounded(run);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->signal, c.stop ? c.stop : SIGXFSZ) << e->err;
        EXPECT_LT(numbered_lines(read_file(nightly)).first.size(), size_t(kOlder))
            << "the stop came too late";

        Ended after;
        if (c.no_proc == 3) {
            ASSERT_EQ(chmod(nightly.c_str(), 0200), 0);
        }
        if (c.no_proc >= 2) {
            wrapper_ = cron_form(nightly, kAlice);
            empty_fd_table_ = true;
            const pid_t cron = start(next, {}, "/dev/stdout");
            empty_fd_table_ = false;
            wrapper_.clear();
            after = wait_for(cron);
        } else {
            Streams streams;
            streams.empty_fd_table = c.no_proc == 1;
            after = run_as(kAlice, {"-l", nightly, "next.xml"}, streams);
        }
        log = read_file(nightly);
        EXPECT_EQ(after.exit, 0) << after.err;
        const auto [numbers, stamped] = numbered_lines(log);
        const std::vector<int> once = first_numbers(kOlder + kNewer);
        EXPECT_EQ(numbers, once);
        EXPECT_TRUE(stamped);
        EXPECT_EQ(count_of(log, "] " + kRestOf4711 + c.rest + "\n"), 1u);
        EXPECT_EQ(count_of(log,
                           "] The lines of process 4712, which was stopped before it could write them here, "
                           "follow\n"),
                  1u);
        EXPECT_EQ(count_of(log, "wait in the lock folder"), 0u);
        EXPECT_EQ(count_of(log, "Log stopped"), 1u);
        EXPECT_EQ(files_in(locks), std::vector<std::string>{"runs.lock"});
    }
}

// The words that run the program as alice with every file it writes
// limited to `size` bytes and SIGXFSZ ignored (as a program that ignores it
// starts it): a write past the limit is cut there, and the next fails.
std::vector<std::string> alice_limited_on(const std::vector<std::string>& as_alice, off_t size) {
    std::vector<std::string> words{"/bin/sh", "-c", "trap '' XFSZ; exec \"$@\"", "sh"};
    const std::vector<std::string> limited = alice_limited(as_alice, size);
    words.insert(words.end(), limited.begin(), limited.end());
    return words;
}

// A block that an earlier version saved reaches alice's log once, whatever
// stops the run that writes it: cut by a limit on the size of its files
// inside a line (her log small, so that the limit meets the block's file as
// the run gives it this version's layout: a run that ignores SIGXFSZ then
// writes from the layout the block has where that tells how far it gets, and
// else leaves it for a later run, as a line says; one that does not ends
// there), or killed between two pieces; and one that a run of that version
// wrote in part, its progress kept when the block is given this layout.
TEST_F(Files, SavedBlocksOfEarlierVersionsReachTheLogOnce) {
    if (const auto why = enter_users()) GTEST_SKIP() << *why;
    const std::string nightly = home(kAlice) + "/nightly.log";
    const std::string locks = lock_folder(kAlice);
    constexpr int kLines = 5000;
    const off_t intro = off_t(22 + kStoppedBlock.size() + 1), line = 40, cut = intro + 5 * line + 30;
    const std::string waits =
        "] The lines that process 4711 saved in \"" + locks +
        "/lines-00000000000000aa.lines\" wait for a later run: their file, of an earlier "
        "version, has no room to tell how far a run that writes them gets, and cannot be "
        "given this version's: File too large\n";
    enum Stop { LimitIgnored, Limit, BetweenPieces, WrittenInPart };
    const struct {
        const char* what;
        Layout layout;
        Stop stop;
        std::string then; // the line before the rest, as the run after writes it
    } cases[] = {
        {"the previous version's, cut, SIGXFSZ ignored", Layout::NoMark, LimitIgnored,
         kRestOf4711 + kCutShort},
        {"the previous version's, cut", Layout::NoMark, Limit, kStoppedBlock},
        {"the previous version's, killed between pieces", Layout::NoMark, BetweenPieces,
         kRestOf4711 + kAllWritten},
        {"the previous version's, written in part by it", Layout::NoMark, WrittenInPart,
         kRestOf4711 + kCutShort},
        {"the version before's, cut, SIGXFSZ ignored", Layout::NoOrder, LimitIgnored,
         kRestOf4711 + kCutShort},
        {"the version before's, cut", Layout::NoOrder, Limit, kStoppedBlock},
        {"the version before's, killed between pieces", Layout::NoOrder, BetweenPieces,
         kRestOf4711 + kAllWritten},
        {"the version before's, written in part by it", Layout::NoOrder, WrittenInPart,
         kRestOf4711 + kCutShort},
        {"the release before's, cut, SIGXFSZ ignored", Layout::NoProgress, LimitIgnored, kStoppedBlock},
        {"the release before's, cut", Layout::NoProgress, Limit, kStoppedBlock},
        {"the release before's, killed between pieces", Layout::NoProgress, BetweenPieces,
         kRestOf4711 + kAllWritten},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        users_log(nightly, kAlice);
        std::string progress;
        if (c.stop == WrittenInPart) {
            // Its intro, five lines and the start of the sixth, cut there.
            std::string written = "[16-12-2026 02:00:02] " + kStoppedBlock + "\n";
            for (int n = 1; n <= 6; ++n) {
                char text[64];
                std::snprintf(text, sizeof text, "[16-12-2026 02:00:01] saved line %06d\n", n);
                written += text;
            }
            written.resize(size_t(cut));
            write_file(nightly, written);
            struct stat file {};
            ASSERT_EQ(stat(nightly.c_str(), &file), 0);
            char text[128];
            std::snprintf(text, sizeof text, "written 0000000000000000 + %016llx 000000000000fff0",
                          static_cast<unsigned long long>(intro));
            progress = text;
            if (c.layout == Layout::NoMark) {
                std::snprintf(text, sizeof text, " %016llx", static_cast<unsigned long long>(file.st_ino));
                progress += text;
            }
            progress += "\n";
        }
        save_numbered_lines(locks, nightly, kLines, 1, 4711, "00000000000000aa", c.layout, 1, progress);
        if (c.stop == LimitIgnored || c.stop == Limit) {
            wrapper_ = c.stop == Limit ? alice_limited(as(kAlice), cut) : alice_limited_on(as(kAlice), cut);
            const std::optional<Ended> e = wait_bounded(start(rules(), {}, nightly));
            wrapper_.clear();
            ASSERT_TRUE(e);
            if (c.stop == Limit) {
                EXPECT_EQ(e->signal, SIGXFSZ);
            }
        }
        if (c.stop == BetweenPieces) {
            const pid_t run = start_traced(rules(), as(kAlice), nightly);
            bool killed = false;
            // The first progress told after a piece stands in the log.
            stop_when(
                run, [&] { return read_file(nightly).find("saved line 000001") != std::string::npos; },
                [&] {
                    killed = true;
                    kill(run, SIGKILL);
                },
                {SYS_pwrite64});
            EXPECT_TRUE(killed);
            wait_bounded(run);
        }
        const std::string before = read_file(nightly);
        EXPECT_LT(numbered_lines(before).first.size(), size_t(kLines)) << "the stop came too late";
        const Ended after = alices_next_run(nightly);
        EXPECT_EQ(after.exit, 0) << after.err;
        const auto [numbers, stamped] = numbered_lines(log);
        const std::vector<int> once = first_numbers(kLines);
        EXPECT_EQ(numbers, once);
        EXPECT_TRUE(stamped);
        EXPECT_EQ(count_of(log, "] " + c.then + "\n"), 1u) << log.substr(0, 2000);
        EXPECT_EQ(count_of(log, waits), c.layout == Layout::NoProgress && c.stop == LimitIgnored ? 1u : 0u)
            << log.substr(0, 2000);
        EXPECT_EQ(files_in(locks), std::vector<std::string>{"runs.lock"});
    }
}

// The blocks that two held runs of alice's (cron's form) saved when SIGTERM
// stopped them, the one made later saved first, reach her log in the order
// they were saved; and so do two blocks whatever another run of hers does
// with the earlier meanwhile: one that reads it (a shared flock, or an
// earlier version's exclusive one for a moment) is waited for, one that
// writes it (an exclusive flock it keeps) keeps both from the run, as a line
// says, and the run after writes both.
TEST_F(Files, SavedBlocksReachTheLogInTheOrderTheyWereSavedWhateverOtherRunsRead) {
    if (const auto why = enter_users()) GTEST_SKIP() << *why;
    const std::string nightly = home(kAlice) + "/nightly.log";
    const std::string locks = lock_folder(kAlice);
    {
        users_log(nightly, kAlice);
        LogHolder holder(nightly, kAlice, LogHolder::WriteLock);
        ASSERT_TRUE(holder.held());
        std::vector<pid_t> runs;
        for (const std::string cube : {"out/made-first.cube", "out/made-last.cube"}) {
            Rules r = rules();
            r.dest = cube;
            wrapper_ = cron_form(nightly, kAlice);
            runs.push_back(start(r, {}, "/dev/stdout"));
            wrapper_.clear();
            // Its block made, and its work done.
            EXPECT_TRUE(when_folder_changes(locks, [&] {
                size_t waiting = 0;
                for (const std::string& file : saved_lines(locks, true))
                    waiting += read_file(file).find(std::string("\0\nwaiting\n", 10)) != std::string::npos;
                return waiting == runs.size();
            }));
        }
        for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
            kill(*run, SIGTERM);
            const std::optional<Ended> e = wait_bounded(*run);
            ASSERT_TRUE(e);
            EXPECT_EQ(e->signal, SIGTERM);
        }
        holder.End();
        ASSERT_EQ(saved_lines(locks).size(), 2u);
        const Ended after = alices_next_run(nightly);
        EXPECT_EQ(after.exit, 0) << after.err;
        const size_t last =
            log.find("The lines of process " + std::to_string(runs[1]) + ", which was stopped");
        const size_t first =
            log.find("The lines of process " + std::to_string(runs[0]) + ", which was stopped");
        EXPECT_NE(last, std::string::npos) << log;
        EXPECT_LT(last, first) << log;
        EXPECT_LT(log.find("out/made-last.cube"), log.find("out/made-first.cube")) << log;
        EXPECT_TRUE(saved_lines(locks).empty());
    }
    const struct {
        const char* what;
        LogHolder::Kind kind;
        bool writes; // keeps its lock: another run writes the block
    } cases[] = {
        {"a run reads the earlier block", LogHolder::SharedFlock, false},
        {"an earlier version's run reads it", LogHolder::Flock, false},
        {"a run writes it", LogHolder::Flock, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        users_log(nightly, kAlice);
        const long long now = static_cast<long long>(time(nullptr)) * 1000000000ll;
        // Made first, saved last.
        save_numbered_lines(locks, nightly, 10, 11, 4712, "00000000000000aa", Layout::Current,
                            now - 10000000000ll);
        save_numbered_lines(locks, nightly, 10, 1, 4711, "00000000000000bb", Layout::Current,
                            now - 20000000000ll);
        const std::string earlier = locks + "/lines-00000000000000bb.lines";
        LogHolder other(earlier, kAlice, c.kind);
        ASSERT_TRUE(other.held());
        const std::vector<int> once = first_numbers(20);
        if (!c.writes) {
            // Let go once the run waits for it.
            const pid_t run = start_traced(rules(), as(kAlice), nightly);
            const bool waited = stop_when(
                run, [] { return true; }, [&] { other.Release(); }, {SYS_clock_nanosleep});
            EXPECT_TRUE(waited) << "the run did not wait for the reader";
            // A run that never waits ended under the trace, which took its end.
            if (!waited) continue;
            const std::optional<Ended> e = wait_bounded(run);
            ASSERT_TRUE(e);
            EXPECT_EQ(e->exit, 0) << e->err;
            EXPECT_EQ(numbered_lines(log).first, once) << log;
            EXPECT_TRUE(saved_lines(locks).empty());
            continue;
        }
        Ended e = alices_next_run(nightly);
        EXPECT_EQ(e.exit, 0) << e.err;
        EXPECT_TRUE(numbered_lines(log).first.empty()) << log;
        EXPECT_EQ(
            count_of(log, "] The lines that process 4711 saved in \"" + earlier +
                              "\" are being written by process " + std::to_string(other.pid()) +
                              ": this run leaves them to it; the lines saved for this log after them are "
                              "left to the next run that writes it\n"),
            1u)
            << log;
        other.End();
        e = alices_next_run(nightly);
        EXPECT_EQ(e.exit, 0) << e.err;
        EXPECT_EQ(numbered_lines(log).first, once) << log;
        EXPECT_TRUE(saved_lines(locks).empty());
    }
}

// A process that holds the files `paths` with an flock (`shared`, else
// exclusive) from when the object is made and, where `every` is given, lets
// go of one after another, in their order, each after that long; it lives
// until the object goes. Its child only opens, locks, waits and closes.
class BlocksHolder {
public:
    BlocksHolder(const std::vector<std::string>& paths, bool shared, std::chrono::milliseconds every = {}) {
        std::vector<const char*> names;
        for (const std::string& p : paths) names.push_back(p.c_str());
        std::vector<int> fds(names.size(), -1);
        const timespec pause{time_t(every.count() / 1000), long(every.count() % 1000) * 1000000};
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release_, O_CLOEXEC) != 0) return;
        pid_ = vcl_test::ForkChild([&] {
            close(ready[0]);
            close(release_[1]);
            for (size_t i = 0; i < names.size(); ++i) {
                fds[i] = open(names[i], O_RDONLY | O_CLOEXEC);
                if (fds[i] < 0 || flock(fds[i], shared ? LOCK_SH : LOCK_EX) != 0) _exit(2);
            }
            if (write(ready[1], "y", 1) != 1) _exit(3);
            for (size_t i = 0; every.count() > 0 && i < fds.size(); ++i) {
                nanosleep(&pause, nullptr);
                close(fds[i]);
            }
            char byte = 0;
            while (read(release_[0], &byte, 1) < 0 && errno == EINTR) {
            }
            _exit(0);
        });
        close(ready[1]);
        close(release_[0]);
        char byte = 0;
        held_ = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
    }
    ~BlocksHolder() { End(); }
    BlocksHolder(const BlocksHolder&) = delete;
    BlocksHolder& operator=(const BlocksHolder&) = delete;
    bool held() const { return held_; }
    pid_t pid() const { return pid_; }
    // Lets go of every file at once.
    void End() {
        if (pid_ <= 0) return;
        close(release_[1]);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
    bool held_ = false;
};

// However many blocks of alice's log other runs hold, her run's waits for
// them are bounded in all, not for each block. Thirty blocks that another
// run writes (it holds each exclusively, stopped) cost her next run a second
// in all: it leaves them, as a line says. Thirty that a reader holds and lets
// go of one every second and a half, in the order they were saved, cost it
// ten seconds in all: it writes those it took, in that order, and leaves the
// rest, as a line says. The run after writes what was left, each line once
// and in order. (Bounds, not speed: waits bounded per block would take
// thirty seconds and more in either case.)
TEST_F(Files, WaitsForOtherRunsBlocksAreBoundedPerRun) {
    if (const auto why = enter_users()) GTEST_SKIP() << *why;
    const std::string nightly = home(kAlice) + "/nightly.log";
    const std::string locks = lock_folder(kAlice);
    constexpr int kBlocks = 30, kLines = 4;
    const long long now = static_cast<long long>(time(nullptr)) * 1000000000ll;
    for (const bool reader : {false, true}) {
        SCOPED_TRACE(reader ? "read" : "written");
        users_log(nightly, kAlice);
        std::vector<std::string> blocks;
        for (int b = 0; b < kBlocks; ++b) {
            char name[17];
            std::snprintf(name, sizeof name, "%016x", b + 1);
            save_numbered_lines(locks, nightly, kLines, b * kLines + 1, 4711, name, Layout::Current,
                                now - (kBlocks - b) * 1000000000ll);
            blocks.push_back(locks + "/lines-" + name + ".lines");
        }
        BlocksHolder other(blocks, reader, std::chrono::milliseconds(reader ? 1500 : 0));
        ASSERT_TRUE(other.held());
        const auto begun = std::chrono::steady_clock::now();
        const Ended e = alices_next_run(nightly);
        const auto took = std::chrono::steady_clock::now() - begun;
        EXPECT_EQ(e.exit, 0) << e.err;
        const std::vector<int> written = numbered_lines(log).first;
        if (reader) {
            // Those it took in ten seconds, the first saved first.
            EXPECT_EQ(written, first_numbers(int(written.size())));
            EXPECT_LT(written.size(), size_t(kBlocks * kLines)) << log;
            EXPECT_LT(took, std::chrono::seconds(20));
            EXPECT_EQ(count_of(log, "are held by runs that read them, for longer than a run reads a block: "
                                    "this run leaves them; the lines saved for this log after them are left "
                                    "to the next run that writes it\n"),
                      1u)
                << log;
        } else {
            EXPECT_TRUE(written.empty()) << log;
            EXPECT_EQ(
                count_of(log, "] The lines that process 4711 saved in \"" + blocks[0] +
                                  "\" are being written by process " + std::to_string(other.pid()) +
                                  ": this run leaves them to it; the lines saved for this log after them "
                                  "are left to the next run that writes it\n"),
                1u)
                << log;
            EXPECT_LT(took, std::chrono::seconds(15));
        }
        other.End();
        const Ended after = alices_next_run(nightly);
        EXPECT_EQ(after.exit, 0) << after.err;
        EXPECT_EQ(numbered_lines(log).first, first_numbers(kBlocks * kLines)) << log;
        EXPECT_TRUE(saved_lines(locks).empty());
    }
}

// Runs of alice's that start together over blocks of the release before's
// layout, which a run gives this version's before it writes from them, never
// undo one another's work: no run removes the file in which another gives a
// block its new layout, and so no block waits for a reason that is not
// true. Here a run is held at the first moment its new file has a name while
// a run of another log reads the folder; then three runs of each of six logs
// start together. Every saved line reaches its log once and in order, and
// nothing is left in the lock folder but the lock file.
TEST_F(Files, RunsStartedTogetherKeepTheBlocksTheyGiveANewLayout) {
    if (const auto why = enter_users()) GTEST_SKIP() << *why;
    const std::string locks = lock_folder(kAlice);
    const std::string first = home(kAlice) + "/first.log", second = home(kAlice) + "/second.log";
    for (const std::string& log_file : {first, second}) users_log(log_file, kAlice);
    save_numbered_lines(locks, first, 1000, 1, 4711, "00000000000000aa", Layout::NoProgress);
    const pid_t run = start_traced(rules(), as(kAlice), first);
    bool met = false;
    stop_when(
        run,
        [&] {
            const std::vector<std::string> names = files_in(locks);
            return std::any_of(names.begin(), names.end(),
                               [](const std::string& name) { return name.ends_with(".new"); });
        },
        [&] {
            met = true;
            const Ended other = run_as(kAlice, {"-l", second, "rules.xml"});
            EXPECT_EQ(other.exit, 0) << other.err;
        },
        {SYS_openat, SYS_linkat});
    EXPECT_TRUE(met) << "no new file was seen";
    const std::optional<Ended> e = wait_bounded(run);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->exit, 0) << e->err;
    log = read_file(first);
    EXPECT_EQ(numbered_lines(log).first, first_numbers(1000)) << log.substr(0, 3000);
    EXPECT_EQ(count_of(log, "wait for a later run"), 0u) << log.substr(0, 3000);
    EXPECT_EQ(files_in(locks), std::vector<std::string>{"runs.lock"});

    constexpr int kLogs = 6, kRuns = 3, kLines = 200;
    std::vector<std::string> logs;
    for (int n = 0; n < kLogs; ++n) {
        logs.push_back(home(kAlice) + "/burst-" + std::to_string(n) + ".log");
        users_log(logs.back(), kAlice);
        char name[17];
        std::snprintf(name, sizeof name, "%016x", n + 1);
        save_numbered_lines(locks, logs.back(), kLines, 1, 4800 + n, name, Layout::NoProgress);
    }
    std::vector<pid_t> runs;
    wrapper_ = as(kAlice);
    for (int r = 0; r < kRuns; ++r)
        for (const std::string& log_file : logs) runs.push_back(start(rules(), {}, log_file));
    wrapper_.clear();
    for (const pid_t each : runs) EXPECT_TRUE(wait_bounded(each));
    for (const std::string& log_file : logs) {
        SCOPED_TRACE(log_file);
        log = read_file(log_file);
        EXPECT_EQ(numbered_lines(log).first, first_numbers(kLines)) << log.substr(0, 3000);
        EXPECT_EQ(count_of(log, "wait for a later run"), 0u) << log.substr(0, 3000);
    }
    EXPECT_EQ(files_in(locks), std::vector<std::string>{"runs.lock"});
}

// A run of another log reads alice's saved block under a shared lock only:
// her run of the block's log, finding it held that way, waits for it longer
// than it would for a run that writes it, and writes it once the reader lets
// go. Here the reader is a run of hers of another log, held by the test
// while it reads the block; her run of the block's log has waited for it a
// second and a half by then.
TEST_F(Files, RunsOfOtherLogsOnlyReadABlock) {
    if (const auto why = enter_users()) GTEST_SKIP() << *why;
    const std::string locks = lock_folder(kAlice);
    const std::string nightly = home(kAlice) + "/nightly.log", other = home(kAlice) + "/other.log";
    for (const std::string& log_file : {nightly, other}) users_log(log_file, kAlice);
    save_numbered_lines(locks, nightly, 100, 1, 4711, "00000000000000aa", Layout::Current, 1);
    struct stat block {};
    ASSERT_EQ(stat((locks + "/lines-00000000000000aa.lines").c_str(), &block), 0);
    const pid_t reader = start_traced(rules(), as(kAlice), other);
    pid_t writer = -1;
    bool waited = false;
    const bool held = stop_when(
        reader, [&] { return !vcl::FlockHolders(block).empty(); },
        [&] {
            Rules next = rules();
            next.dest = "out/next.cube";
            writer = start_traced(next, as(kAlice), nightly);
            std::optional<std::chrono::steady_clock::time_point> since;
            waited = stop_when(
                writer,
                [&] {
                    const auto now = std::chrono::steady_clock::now();
                    if (!since) since = now;
                    return now - *since > std::chrono::milliseconds(1500);
                },
                [] {}, {SYS_clock_nanosleep});
        },
        {SYS_flock});
    EXPECT_TRUE(held) << "the reader never held the block";
    EXPECT_TRUE(waited) << "the run of the block's log did not wait for its reader";
    ASSERT_GT(writer, 0);
    EXPECT_TRUE(wait_bounded(reader));
    const std::optional<Ended> e = wait_bounded(writer);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->exit, 0) << e->err;
    log = read_file(nightly);
    EXPECT_EQ(numbered_lines(log).first, first_numbers(100)) << log;
    EXPECT_EQ(count_of(log, "are being written by"), 0u) << log;
    EXPECT_TRUE(saved_lines(locks).empty());
}

// Traces the run `pid`, stopped now at a system call (in stop_when's
// `act`), until it ends, its signals delivered: how many times it began to
// sleep (clock_nanosleep) meanwhile; how it ended in `status`.
int sleeps_until_end(pid_t pid, int& status) {
    int sleeps = 0, signal = 0;
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(intptr_t(signal))) != 0 ||
            waitpid(pid, &status, 0) != pid)
            return sleeps;
        if (!WIFSTOPPED(status)) return sleeps;
        signal = 0;
        if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info{};
            if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) > 0 &&
                info.op == PTRACE_SYSCALL_INFO_ENTRY && info.entry.nr == SYS_clock_nanosleep)
                ++sleeps;
            continue;
        }
        if (status >> 16 == 0) signal = WSTOPSIG(status);
    }
}

// A stop ends a run's wait for a block of its log at once: alice's run,
// waiting for a block that a reader holds (which it would wait for ten
// seconds), sleeps at most a pause or two more once SIGTERM comes, and its
// lines end with the line that says so; the block stays saved, and the run
// after writes it.
TEST_F(Files, AStopEndsTheWaitForABlockAtOnce) {
    if (const auto why = enter_users()) GTEST_SKIP() << *why;
    const std::string nightly = home(kAlice) + "/nightly.log";
    const std::string locks = lock_folder(kAlice);
    users_log(nightly, kAlice);
    save_numbered_lines(locks, nightly, 100, 1, 4711, "00000000000000aa", Layout::Current, 1);
    LogHolder reader(locks + "/lines-00000000000000aa.lines", kAlice, LogHolder::SharedFlock);
    ASSERT_TRUE(reader.held());
    const pid_t run = start_traced(rules(), as(kAlice), nightly);
    int sleeps = -1, status = 0;
    stop_when(
        run, [] { return true; },
        [&] {
            kill(run, SIGTERM);
            sleeps = sleeps_until_end(run, status);
        },
        {SYS_clock_nanosleep});
    EXPECT_GE(sleeps, 0) << "the run did not wait for the block";
    EXPECT_LE(sleeps, 3);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    log = read_file(nightly);
    const std::vector<std::string> lines = log_messages(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "This run was stopped by SIGTERM; its lines end here") << log;
    EXPECT_TRUE(numbered_lines(log).first.empty()) << log;
    EXPECT_EQ(saved_lines(locks).size(), 1u);
    reader.End();
    const Ended after = alices_next_run(nightly);
    EXPECT_EQ(after.exit, 0) << after.err;
    EXPECT_EQ(numbered_lines(log).first, first_numbers(100)) << log;
    EXPECT_TRUE(saved_lines(locks).empty());
}

// Forged or cut headers of saved blocks never cost a line or more than a
// line: a progress whose figures do not fit the file (written, under way or
// where in the log past what any file holds) is refused, and the whole block
// is written after a line that says so; a header cut short is a file that
// names no log, named as such and left alone.
TEST_F(Files, ForgedSavedHeadersAreReadWithinTheirFiles) {
    if (const auto why = enter_users()) GTEST_SKIP() << *why;
    const std::string nightly = home(kAlice) + "/nightly.log";
    const std::string locks = lock_folder(kAlice);
    const std::string all =
        "The lines of process 4711 follow, all of them: their file tells that runs wrote more of "
        "them than it holds, so some of them may stand above already";
    const std::string zero = "0000000000000000", most = "7fffffffffffffff";
    const struct {
        const char* what;
        Layout layout;
        std::string progress;
    } cases[] = {
        {"written past the end", Layout::Current,
         "written " + most + " - " + zero + " " + zero + " " + zero + " 0000 " + zero + "\n"},
        {"under way past the end", Layout::Current,
         "written " + zero + " + " + zero + " " + most + " " + zero + " 0000 " + zero + "\n"},
        {"under way at the log's last byte", Layout::Current,
         "written " + zero + " + " + most + " 0000000000000010 " + zero + " 0000 " + zero + "\n"},
        {"the previous layout under way past the end", Layout::NoMark,
         "written " + zero + " + " + zero + " " + most + " " + zero + "\n"},
        {"an earlier layout written past the end", Layout::NoOrder,
         "written " + most + " + " + most + " " + most + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        users_log(nightly, kAlice);
        save_numbered_lines(locks, nightly, 100, 1, 4711, "00000000000000aa", c.layout, 1, c.progress);
        const Ended e = alices_next_run(nightly);
        EXPECT_EQ(e.exit, 0) << e.err;
        const auto [numbers, stamped] = numbered_lines(log);
        const std::vector<int> once = first_numbers(100);
        EXPECT_EQ(numbers, once);
        EXPECT_EQ(count_of(log, "] " + all + "\n"), 1u) << log;
        EXPECT_TRUE(saved_lines(locks).empty());
    }
    // Cut in its progress, where a file system filled up.
    users_log(nightly, kAlice);
    write_file(locks + "/lines-00000000000000cc.lines", "tessaform saved lines\n4711\n0\n801\n" + nightly +
                                                            std::string("\0\n", 2) + "stopped\nwritten 00");
    ASSERT_EQ(chown((locks + "/lines-00000000000000cc.lines").c_str(), kAlice, kAlice), 0);
    const Ended e = alices_next_run(nightly);
    EXPECT_EQ(e.exit, 0) << e.err;
    EXPECT_NE(
        log.find("\"lines-00000000000000cc.lines\" for a log it does not name: read them, or remove them"),
        std::string::npos)
        << log;
    EXPECT_EQ(saved_lines(locks).size(), 1u);
}

// A run whose log was rotated after a run that wrote saved lines there was
// cut inside a line (logrotate's `create`: renamed, and a new one made;
// `copytruncate`: copied, and emptied) writes the piece under way again in
// the new file, after a line that says the lines before may stand in part in
// the log's earlier file; also where another program wrote more lines into
// the new file meanwhile than stood before the piece (the same inode then
// tells nothing, nor its length: what stood before the piece does), where
// the run after cannot read the log back (cron's form without /proc, the log
// only hers to write), and where the cut run was an earlier version's.
TEST_F(Files, CutWritesOfSavedLinesBeforeARotationAreSaid) {
    if (const auto why = enter_users()) GTEST_SKIP() << *why;
    const std::string nightly = home(kAlice) + "/nightly.log";
    const std::string locks = lock_folder(kAlice);
    std::string earlier, other;
    for (int n = 0; n < 30000; ++n) earlier += "[16-12-2026 01:00:00] an earlier line\n";
    for (int n = 0; n < 135; ++n) other += "[16-12-2026 03:00:00] another line\n";
    const struct {
        const char* what;
        bool create; // else copytruncate
        bool grown;  // another program writes `other` into the new file; the log held only the run's
        bool unreadable;
    } cases[] = {
        {"create", true, false, false},
        {"copytruncate", false, false, false},
        {"copytruncate, the new file grown", false, true, false},
        {"create, the new file grown, the log not to be read back", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = c.grown ? "" : earlier;
        users_log(nightly, kAlice);
        write_file(nightly, before);
        save_numbered_lines(locks, nightly, 20000, 1, 4711, "00000000000000aa", Layout::Current, 1);
        wrapper_ =
            alice_limited(as(kAlice), off_t(before.size() + 22 + kStoppedBlock.size() + 1 + 40 * 5 + 30));
        const std::optional<Ended> e = wait_bounded(start(rules(), {}, nightly));
        wrapper_.clear();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->signal, SIGXFSZ);
        const std::string rotated = nightly + ".1";
        if (c.create) {
            ASSERT_EQ(rename(nightly.c_str(), rotated.c_str()), 0);
            users_log(nightly, kAlice);
        } else {
            write_file(rotated, read_file(nightly));
            ASSERT_EQ(truncate(nightly.c_str(), 0), 0);
        }
        if (c.grown) std::ofstream(nightly, std::ios::app) << other;
        Ended after;
        if (c.unreadable) {
            ASSERT_EQ(chmod(nightly.c_str(), 0200), 0);
            Rules next = rules();
            next.dest = "out/next.cube";
            wrapper_ = cron_form(nightly, kAlice);
            empty_fd_table_ = true;
            const pid_t cron = start(next, {}, "/dev/stdout");
            empty_fd_table_ = false;
            wrapper_.clear();
            after = wait_for(cron);
            log = read_file(nightly);
        } else {
            after = alices_next_run(nightly);
        }
        EXPECT_EQ(after.exit, 0) << after.err;
        const auto [numbers, stamped] = numbered_lines(log);
        const std::vector<int> once = first_numbers(20000);
        EXPECT_EQ(numbers, once) << "the piece under way is written whole";
        EXPECT_TRUE(stamped);
        EXPECT_EQ(count_of(log, "] " + kRestOf4711 + kEarlierFile + "\n"), 1u) << log.substr(0, 6000);
        if (c.grown) {
            EXPECT_EQ(log.substr(0, other.size()), other);
        }
        EXPECT_TRUE(saved_lines(locks).empty());
        fs::remove(rotated);
    }
    // The run cut in its piece was the previous version's, whose progress
    // tells the log's inode but no mark; the log was rotated, and the new one
    // grew past where the piece began. The run after gives the block this
    // version's layout, keeping the inode that tells the rotation.
    users_log(nightly, kAlice);
    std::string written = "[16-12-2026 02:00:02] " + kStoppedBlock + "\n";
    const size_t intro = written.size();
    for (int n = 1; n <= 6; ++n) {
        char text[64];
        std::snprintf(text, sizeof text, "[16-12-2026 02:00:01] saved line %06d\n", n);
        written += text;
    }
    written.resize(intro + 5 * 40 + 30);
    write_file(nightly, written);
    struct stat earlier_file {};
    ASSERT_EQ(stat(nightly.c_str(), &earlier_file), 0);
    char progress[128];
    std::snprintf(progress, sizeof progress, "written 0000000000000000 + %016llx 000000000000fff0 %016llx\n",
                  static_cast<unsigned long long>(intro),
                  static_cast<unsigned long long>(earlier_file.st_ino));
    save_numbered_lines(locks, nightly, 20000, 1, 4711, "00000000000000aa", Layout::NoMark, 1, progress);
    ASSERT_EQ(rename(nightly.c_str(), (nightly + ".1").c_str()), 0);
    users_log(nightly, kAlice);
    std::ofstream(nightly, std::ios::app) << other;
    const Ended after = alices_next_run(nightly);
    EXPECT_EQ(after.exit, 0) << after.err;
    EXPECT_EQ(numbered_lines(log).first, first_numbers(20000)) << "the piece under way is written whole";
    EXPECT_EQ(count_of(log, "] " + kRestOf4711 + kEarlierFile + "\n"), 1u) << log.substr(0, 6000);
    EXPECT_TRUE(saved_lines(locks).empty());
}

// A held run (cron's form) killed while it writes its own block to alice's
// log left part of it there: her next run says so, not that its lines are
// lost.
TEST_F(Files, RunsKilledWhileTheyWriteTheirBlockAreToldOf) {
    if (const auto why = enter_users()) GTEST_SKIP() << *why;
    const std::string nightly = home(kAlice) + "/nightly.log";
    const std::string locks = lock_folder(kAlice);
    users_log(nightly, kAlice);
    LogHolder holder(nightly, kAlice, LogHolder::WriteLock);
    ASSERT_TRUE(holder.held());
    const pid_t run = start_traced(rules(), cron_form(nightly, kAlice), "/dev/stdout");
    bool killed = false;
    stop_when(run, once_let_go(holder, locks, nightly, "is locked"),
              [&] {
                  killed = true;
                  kill(run, SIGKILL);
              },
              {SYS_write});
    EXPECT_TRUE(killed);
    wait_bounded(run);
    holder.End();
    EXPECT_EQ(saved_lines(locks, true).size(), 1u);
    const Ended after = alices_next_run(nightly);
    EXPECT_EQ(after.exit, 0) << after.err;
    const std::string said = "Process " + std::to_string(run) + " held lines for this log from ";
    const size_t at = log.find(said);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(
        log.find(" and ended while it wrote them here (it was killed): they stand above, from its line of ",
                 at),
        std::string::npos)
        << log;
    EXPECT_EQ(count_of(log, "they are lost"), 0u) << log;
    EXPECT_TRUE(saved_lines(locks, true).empty());
}

// Holds the thread of the run `pid` that takes its ending signals stopped
// (it waits in a read for them, the only thread but the main one that does),
// so that a signal that comes meanwhile is settled by the run's other
// threads alone, as under load; 0 where none is found. Let go by
// PTRACE_DETACH.
pid_t hold_signal_thread(pid_t pid) {
    for (const std::string& task : files_in("/proc/" + std::to_string(pid) + "/task")) {
        const pid_t tid = std::stoi(task);
        std::string call;
        std::ifstream(("/proc/" + std::to_string(pid) + "/task/" + task + "/syscall").c_str()) >> call;
        if (tid == pid || call != std::to_string(SYS_read)) continue;
        int status = 0;
        if (ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) continue;
        if (ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) == 0 && waitpid(tid, &status, __WALL) == tid)
            return tid;
        ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
    }
    return 0;
}

// Lets the thread that hold_signal_thread holds go once the log `file`
// holds `line` (a minute at the most) and a moment more, in which a run
// that does not wait for it would end.
void let_go_once(pid_t thread, const std::string& file, const std::string& line) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (read_file(file).find(line) == std::string::npos && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Ended with a run that did not wait for it: reaped here, its tracer.
    int status = 0;
    if (ptrace(PTRACE_DETACH, thread, nullptr, nullptr) != 0) waitpid(thread, &status, __WALL);
}

// A held run (cron's form) that gets alice's log and is stopped while it
// writes a block that an earlier run saved there ends that block's piece at
// a line's end and writes a line saying whose lines follow before its own
// held block, which ends with the line of the signal; one killed there is
// said by the run after to have been writing, not waiting. Stopped while it
// writes its own block, its block ends with the line of the signal, once,
// and the run ends by the signal, also where the thread that takes the
// signal comes only after the run's lines are over.
TEST_F(Files, HeldRunsStoppedWhileTheyWriteKeepTheirLinesApart) {
    if (const auto why = enter_users()) GTEST_SKIP() << *why;
    const std::string nightly = home(kAlice) + "/nightly.log";
    const std::string locks = lock_folder(kAlice);
    const struct {
        const char* what;
        int sig;
        bool saved; // stopped in a saved block; else in its own
    } cases[] = {{"SIGTERM in a saved block", SIGTERM, true},
                 {"SIGKILL in a saved block", SIGKILL, true},
                 {"SIGTERM in its own block", SIGTERM, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        users_log(nightly, kAlice);
        if (c.saved)
            save_numbered_lines(locks, nightly, 20000, 1, 4711, "00000000000000aa", Layout::Current, 1);
        LogHolder holder(nightly, kAlice, LogHolder::WriteLock);
        ASSERT_TRUE(holder.held());
        const pid_t run = start_traced(rules(), cron_form(nightly, kAlice), "/dev/stdout");
        bool stopped = false;
        pid_t held = 0;
        stop_when(run, once_let_go(holder, locks, nightly, c.saved ? "saved line 000001" : "is locked"),
                  [&] {
                      stopped = true;
                      if (!c.saved) held = hold_signal_thread(run);
                      kill(run, c.sig);
                  },
                  {SYS_write});
        EXPECT_TRUE(stopped);
        if (!c.saved) {
            ASSERT_NE(held, 0);
            let_go_once(held, nightly, "This run was stopped by");
        }
        const std::optional<Ended> e = wait_bounded(run);
        holder.End();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->signal, c.sig);
        const std::string written = read_file(nightly);
        const std::vector<std::string> lines = log_messages(written);
        ASSERT_FALSE(lines.empty());
        if (c.sig == SIGTERM) {
            EXPECT_EQ(lines.back(), "This run was stopped by SIGTERM; its lines end here") << written;
            EXPECT_EQ(count_of(written, "This run was stopped"), 1u) << written;
            EXPECT_EQ(count_of(written, "Log stopped"), 1u) << written;
        }
        if (c.saved && c.sig == SIGTERM) {
            const auto follow = std::find(lines.begin(), lines.end(), stopped_run_follows(run));
            ASSERT_NE(follow, lines.end());
            EXPECT_NE(follow[-1].find("saved line "), std::string::npos);
            ASSERT_NE(follow + 1, lines.end());
            EXPECT_EQ(follow[1].rfind("The run log \"/dev/stdout\" is locked ", 0), 0u);
        }
        if (!c.saved) continue;
        const Ended after = alices_next_run(nightly);
        EXPECT_EQ(after.exit, 0) << after.err;
        const auto [numbers, stamped] = numbered_lines(log);
        const std::vector<int> once = first_numbers(20000);
        EXPECT_EQ(numbers, once);
        EXPECT_TRUE(stamped);
        if (c.sig == SIGKILL) {
            EXPECT_EQ(count_of(log, "Process " + std::to_string(run) + " held lines for this log from "), 1u)
                << log;
            EXPECT_EQ(count_of(log,
                               " and ended as it began to write them here, before it wrote any of them: they "
                               "are lost (it was killed)"),
                      1u);
            EXPECT_EQ(count_of(log, "waited"), 0u);
        }
        EXPECT_TRUE(saved_lines(locks, true).empty());
        EXPECT_TRUE(saved_lines(locks).empty());
    }
}

// The README's quoted lines about saved blocks (each that names a process's
// lines, or the lines a process held for a log) are lines that runs write:
// each is found in the log of a real run here, its numbers, times and
// folders as any, "..." as anything.
TEST_F(Files, TheReadmesLinesAboutSavedBlocksAreThoseRunsWrite) {
    if (const auto why = enter_users()) GTEST_SKIP() << *why;
    const char* root = std::getenv("TESSAFORM_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    const std::string readme = read_file(std::string(root) + "/README.md");
    std::vector<std::string> quotes;
    for (size_t at = readme.find('`'); at != std::string::npos;) {
        const size_t end = readme.find('`', at + 1);
        if (end == std::string::npos) break;
        const std::string quote =
            std::regex_replace(readme.substr(at + 1, end - at - 1), std::regex(R"(\s+)"), " ");
        if (quote.find("lines of process") != std::string::npos ||
            quote.find("lines that process") != std::string::npos ||
            quote.find("held lines for this log") != std::string::npos)
            quotes.push_back(quote);
        at = readme.find('`', end + 1);
    }
    EXPECT_GE(quotes.size(), 12u);

    const std::string nightly = home(kAlice) + "/nightly.log";
    const std::string locks = lock_folder(kAlice);
    const std::string zero = "0000000000000000";
    std::string logs;
    // Blocks whose headers tell each end that a run can come to.
    users_log(nightly, kAlice);
    const auto part = [&](const std::string& name, const std::string& state, const std::string& written,
                          const std::string& lines) {
        struct stat file {};
        ASSERT_EQ(stat(nightly.c_str(), &file), 0);
        char head[128];
        std::snprintf(head, sizeof head, "tessaform saved lines\n4711\n%lld\n%llx\n",
                      static_cast<long long>(time(nullptr)), static_cast<unsigned long long>(file.st_dev));
        const std::string saved = locks + "/lines-" + name + ".part";
        write_file(saved, head + fs::canonical(nightly).string() + std::string("\0\n", 2) + state +
                              "\nwritten " + written + " - " + zero + " " + zero + " " + zero + "\norder " +
                              zero + "\n" + lines);
        ASSERT_EQ(chown(saved.c_str(), kAlice, kAlice), 0);
    };
    save_numbered_lines(locks, nightly, 3, 1, 4711, "00000000000000a1", Layout::Current, 1);
    save_numbered_lines(locks, nightly, 3, 1, 4711, "00000000000000a2", Layout::Current, 2,
                        "written 7fffffffffffffff - " + zero + " " + zero + " " + zero + "\n");
    part("00000000000000a3", "working", zero, "");
    part("00000000000000a4", "writing", "0000000000000010", "");
    part("00000000000000a5", "stopped", zero, "[16-12-2026 02:00:01] saved line 000001\n");
    logs += alices_next_run(nightly).err + log;
    // A write cut inside a line, the log as it was, rotated since, and one
    // that the run cannot read back.
    for (const int then : {0, 1, 2}) {
        users_log(nightly, kAlice);
        std::string before;
        for (int n = 0; n < 30000; ++n) before += "[16-12-2026 01:00:00] an earlier line\n";
        write_file(nightly, before);
        save_numbered_lines(locks, nightly, 20000, 1, 4711, "00000000000000b1", Layout::Current, 1);
        wrapper_ =
            alice_limited(as(kAlice), off_t(before.size() + 22 + kStoppedBlock.size() + 1 + 40 * 5 + 30));
        wait_bounded(start(rules(), {}, nightly));
        wrapper_.clear();
        if (then == 1) {
            ASSERT_EQ(rename(nightly.c_str(), (nightly + ".1").c_str()), 0);
            users_log(nightly, kAlice);
        }
        if (then == 2) {
            ASSERT_EQ(chmod(nightly.c_str(), 0200), 0);
        }
        logs += alices_next_run(nightly).err + log;
        const auto [numbers, stamped] = numbered_lines(log);
        EXPECT_TRUE(stamped) << then;
    }
    // A block that another run writes meanwhile, one that runs read for
    // longer than a run waits for them, and one of the release before that a
    // run cannot give this version's layout.
    for (const LogHolder::Kind kind : {LogHolder::Flock, LogHolder::SharedFlock}) {
        users_log(nightly, kAlice);
        save_numbered_lines(locks, nightly, 3, 1, 4711, "00000000000000d1", Layout::Current, 1);
        save_numbered_lines(locks, nightly, 3, 4, 4712, "00000000000000d2", Layout::Current, 2);
        LogHolder other(locks + "/lines-00000000000000d1.lines", kAlice, kind);
        ASSERT_TRUE(other.held());
        logs += alices_next_run(nightly).err + log;
    }
    users_log(nightly, kAlice);
    save_numbered_lines(locks, nightly, 100, 1, 4711, "00000000000000e1", Layout::NoProgress, 1);
    wrapper_ = alice_limited_on(as(kAlice), 1000);
    wait_bounded(start(rules(), {}, nightly));
    wrapper_.clear();
    logs += read_file(nightly);
    alices_next_run(nightly);
    // A run stopped by SIGTERM in a block, and the run after.
    users_log(nightly, kAlice);
    save_numbered_lines(locks, nightly, 20000, 1, 4711, "00000000000000c1", Layout::Current, 1);
    const pid_t run = start_traced(rules(), as(kAlice), nightly);
    stop_when(
        run, [&] { return read_file(nightly).find("saved line 000001") != std::string::npos; },
        [&] { kill(run, SIGTERM); }, {SYS_write});
    wait_bounded(run);
    logs += alices_next_run(nightly).err + log;
    EXPECT_TRUE(saved_lines(locks).empty());

    for (const std::string& quote : quotes) {
        // Quoted names, numbers and "..." as any.
        std::string pattern;
        for (size_t at = 0; at < quote.size();) {
            if (quote.compare(at, 3, "...") == 0) {
                pattern += "[^\\n]*";
                at += 3;
            } else if (quote[at] == '"' && quote.find('"', at + 1) != std::string::npos) {
                pattern += "\"[^\"\\n]*\"";
                at = quote.find('"', at + 1) + 1;
            } else if (std::isdigit(static_cast<unsigned char>(quote[at]))) {
                pattern += "\\d+";
                while (at < quote.size() && std::isdigit(static_cast<unsigned char>(quote[at]))) ++at;
            } else {
                if (std::string_view("\\^$.|?*+()[]{}").find(quote[at]) != std::string_view::npos)
                    pattern += '\\';
                pattern += quote[at++];
            }
        }
        EXPECT_TRUE(std::regex_search(logs, std::regex(pattern))) << quote;
    }
}

// What a run says of the files in alice's lock folder that are not for its
// log is true: a block saved for a pipe is named with what becomes of it,
// and the file of a run killed before it saved anything is not named as
// lines that wait (the next run of its log says they are lost).
TEST_F(Files, LinesAboutSavedFilesAreTrue) {
    if (const auto why = enter_users()) GTEST_SKIP() << *why;
    const std::string nightly = home(kAlice) + "/nightly.log";
    const std::string other = home(kAlice) + "/other.log";
    const std::string locks = lock_folder(kAlice);
    users_log(nightly, kAlice);
    users_log(other, kAlice);
    struct stat file {};
    ASSERT_EQ(stat(nightly.c_str(), &file), 0);
    const auto saved = [&](const std::string& name, const std::string& path, const std::string& lines) {
        char head[128];
        std::snprintf(head, sizeof head, "tessaform saved lines\n4711\n%lld\n%llx\n",
                      static_cast<long long>(time(nullptr)), static_cast<unsigned long long>(file.st_dev));
        write_file(locks + "/" + name, head + path + std::string("\0\n", 2) +
                                           "waiting\nwritten 0000000000000000 - 0000000000000000 "
                                           "0000000000000000\n" +
                                           lines);
        ASSERT_EQ(chown((locks + "/" + name).c_str(), kAlice, kAlice), 0);
    };
    saved("lines-00000000000000p1.lines", "", "[16-12-2026 02:00:01] for a pipe\n");
    saved("lines-00000000000000k1.part", fs::canonical(nightly).string(), "");
    const Ended e = alices_next_run(other);
    EXPECT_EQ(e.exit, 0) << e.err;
    const std::vector<std::string> lines = log_messages(log);
    ASSERT_FALSE(lines.empty()) << log;
    EXPECT_EQ(lines.front(),
              "Lines that runs could not write to their run logs wait in the lock folder \"" + locks +
                  "\": \"lines-00000000000000p1.lines\" for a pipe, FIFO or terminal, where no "
                  "run can write them: read them, or remove them")
        << log;
    EXPECT_EQ(count_of(log, "k1.part"), 0u) << log;
    const Ended next = alices_next_run(nightly);
    EXPECT_EQ(next.exit, 0) << next.err;
    EXPECT_NE(log.find("Process 4711 held lines for this log from "), std::string::npos) << log;
    EXPECT_NE(log.find("they are lost"), std::string::npos) << log;
    EXPECT_EQ(saved_lines(locks, true).size(), 0u);
}

// A run never waits for a lock that it holds itself, nor names it as
// another's: alice's lock file that is a second link of her log, a
// symbolic link to it, or the log itself is no lock file, and her runs, by
// hand and in cron's form, write the log, kept apart by its file's locks,
// saying so with one line.
TEST_F(Files, RunsNeverWaitForALockTheyHoldThemselves) {
    if (const auto why = enter_users()) GTEST_SKIP() << *why;
    const std::string locks = lock_folder(kAlice);
    const std::string lock = locks + "/runs.lock";
    const std::string nightly = home(kAlice) + "/nightly.log";
    const std::string refused = "It is no plain file of the user's with one link";
    enum Kind { HardLink, SymLink, TheLog };
    const struct {
        const char* what;
        Kind kind;
        std::string reason;
    } cases[] = {{"a second link of the log", HardLink, refused},
                 {"a symbolic link to the log", SymLink, refused},
                 {"the log itself", TheLog, "It is a file that this run itself keeps locked"}};
    write_file(path("rules.xml"), rules().text());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(lock);
        const std::string log_file = c.kind == TheLog ? lock : nightly;
        users_log(log_file, kAlice);
        if (c.kind == HardLink) {
            ASSERT_EQ(link(nightly.c_str(), lock.c_str()), 0);
        }
        if (c.kind == SymLink) {
            ASSERT_EQ(symlink(nightly.c_str(), lock.c_str()), 0);
            ASSERT_EQ(lchown(lock.c_str(), kAlice, kAlice), 0);
        }
        const std::string said = "Runs naming the run log \"" + log_file +
                                 "\" are kept apart by its file's locks only: The lock file \"" + lock +
                                 "\" cannot be used: " + c.reason;
        const Ended e = run_as(kAlice, {"-l", log_file, "rules.xml"});
        log = read_file(log_file);
        EXPECT_EQ(e.exit, 0) << e.out << e.err;
        EXPECT_EQ(count_of(log, "Log stopped"), 1u) << log;
        EXPECT_EQ(count_of(log, said), 1u) << log;
        EXPECT_EQ(count_of(e.out + e.err + log, "is locked by"), 0u) << e.out << e.err;

        wrapper_ = cron_form(log_file, kAlice);
        const pid_t cron = start(rules(), {}, "/dev/stdout");
        wrapper_.clear();
        const std::optional<Ended> waited = wait_bounded(cron);
        ASSERT_TRUE(waited) << "the run waited for its own lock";
        EXPECT_EQ(waited->exit, 0);
        log = read_file(log_file);
        EXPECT_EQ(count_of(log, "Log stopped"), 2u) << log;
        EXPECT_EQ(count_of(log, "is locked by"), 0u) << log;
    }
}

// A starter that becomes the user (args: uid, home), takes the user's lock
// `name` (args: name) in the home's lock folder and becomes the program
// (args: the words that start it), which the lock's descriptor goes on into.
int start_with_the_lock(const std::vector<std::string>& args) {
    const uid_t user = uid_t(std::stoul(args.at(0)));
    if (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0) return 125;
    vcl::TUserLock lock(args.at(2), vcl::LockFolderIn(args.at(1)));
    if (lock.State() != vcl::TUserLock::Owned) return 126;
    for (int fd = 3; fd < 1024; ++fd) {
        char target[PATH_MAX + 1] = {};
        const std::string at = "/proc/self/fd/" + std::to_string(fd);
        if (readlink(at.c_str(), target, PATH_MAX) > 0 && std::string_view(target).ends_with("/runs.lock"))
            fcntl(fd, F_SETFD, 0);
    }
    std::vector<char*> argv;
    for (size_t i = 3; i < args.size(); ++i) argv.push_back(const_cast<char*>(args[i].c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    return 127;
}
const vcl_test::ChildRole kStarterWithTheLock("starter-with-the-lock", start_with_the_lock);

// A run of alice's started with her lock of its log already held on a
// descriptor it was given (a starter that took it and then became the run)
// never waits for it, by hand or in cron's form: it writes the log, kept
// apart by its file's locks, and says so with one line.
TEST_F(Files, RunsStartedWithTheirOwnLockNeverWaitForIt) {
    if (const auto why = enter_users()) GTEST_SKIP() << *why;
    const std::string locks = lock_folder(kAlice);
    const std::string nightly = home(kAlice) + "/nightly.log";
    write_file(path("rules.xml"), rules().text());
    for (const bool cron : {false, true}) {
        SCOPED_TRACE(cron ? "cron's form" : "by the log's name");
        users_log(nightly, kAlice);
        struct stat file {};
        ASSERT_EQ(stat(nightly.c_str(), &file), 0);
        char name[64];
        std::snprintf(name, sizeof name, "log-%llx-%llx", static_cast<unsigned long long>(file.st_dev),
                      static_cast<unsigned long long>(file.st_ino));
        std::vector<std::string> words{kEnv,
                                       "TMPDIR=" + path("tmp"),
                                       "XDG_CACHE_HOME=" + path("cache"),
                                       kExe,
                                       "-l",
                                       cron ? "/dev/stdout" : nightly,
                                       "rules.xml"};
        if (cron) words.insert(words.begin(), {"/bin/sh", "-c", "exec >>\"$0\" 2>&1; exec \"$@\"", nightly});
        words.insert(words.begin(), {std::to_string(kAlice), home(kAlice), name});
        const vcl_test::Command starter = kStarterWithTheLock.CommandFor(words);
        const std::string output = path(".stdout");
        const pid_t run = vcl_test::ForkChild([&] {
            const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0 || chdir(dir.path().c_str()) != 0) _exit(125);
            vcl_test::ExecOrExit(starter);
        });
        const std::optional<Ended> e = wait_bounded(run);
        ASSERT_TRUE(e) << "the run waited for its own lock";
        EXPECT_EQ(e->exit, 0) << e->out;
        log = read_file(nightly);
        EXPECT_EQ(count_of(log, "Log stopped"), 1u) << log;
        EXPECT_EQ(
            count_of(log, "Runs naming the run log \"" + (cron ? std::string("/dev/stdout") : nightly) +
                              "\" are kept apart by its file's locks only: The lock file \"" + locks +
                              "/runs.lock\" cannot be used: It holds this process's lock already, through "
                              "a descriptor of its own"),
            1u)
            << log;
        EXPECT_EQ(count_of(e->out + log, "is locked by"), 0u) << e->out << log;
    }
}

// A stop that a run can catch ends its lines with one line wherever they
// go, the log or standard output, and leaves no file of the run's: here
// SIGTERM comes as the cube's file is linked into its folder under its
// hidden name, before it is renamed over the destination (the main thread
// goes on until the signal's thread has written the line, so the cube may
// be whole by then), or right after the run's last line, in both cases
// where the thread that takes the signal comes only after the run would
// have written every other line and ended, as under load: no line of the
// run's follows the stop.
TEST_F(Files, CaughtStopsEndTheLinesAndLeaveNothing) {
    const struct {
        const char* what;
        bool locked; // the log is locked: the lines go to standard output
        bool last;   // the stop comes after the run's last line
    } cases[] = {{"into the log", false, false},
                 {"to standard output", true, false},
                 {"into the log, after its last line", false, true},
                 {"to standard output, after its last line", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& file : files_in(out_dir())) fs::remove(out(file));
        const std::string stop_log = path("stop.log");
        write_file(stop_log, "");
        std::optional<LogHolder> holder;
        if (c.locked) holder.emplace(stop_log, 0, LogHolder::WriteLock);
        traced_ = true;
        const pid_t run = start(rules(), {}, stop_log);
        traced_ = false;
        pid_t held = 0;
        const std::string lines_file = c.locked ? path(".stdout") : stop_log;
        const std::string last = "****************** Log stopped *********************";
        EXPECT_TRUE(stop_when(
            run, [&] { return !c.last || read_file(lines_file).find(last) != std::string::npos; },
            [&] {
                held = hold_signal_thread(run);
                // To the main thread, which the trace holds: its handler runs
                // as that thread goes on, before the run's next step, as
                // where the stop comes at that very moment.
                syscall(SYS_tgkill, run, run, SIGTERM);
            },
            {c.last ? uint64_t(SYS_write) : uint64_t(SYS_linkat)}));
        ASSERT_NE(held, 0);
        let_go_once(held, lines_file, "This run was stopped by");
        const std::optional<Ended> e = wait_bounded(run);
        holder.reset();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->signal, SIGTERM);
        // The cube whole, or none: no hidden file of the run's.
        for (const std::string& file : files_in(out_dir())) EXPECT_NE(file[0], '.') << file;
        const std::string lines = c.locked ? e->out : log;
        const std::vector<std::string> said = log_messages(lines);
        ASSERT_FALSE(said.empty()) << lines;
        EXPECT_EQ(said.back(), "This run was stopped by SIGTERM; its lines end here") << lines;
        EXPECT_EQ(count_of(lines, "This run was stopped"), 1u) << lines;
        EXPECT_EQ(count_of(lines, last), c.last ? 1u : 0u) << lines;
        if (c.locked) {
            EXPECT_EQ(log, "");
        }
    }
}

// The README's rotation, logrotate's `create` (the log renamed, a new one
// made with its owner and mode), while a run of alice's writes her log and
// a run of hers in cron's form holds its lines for it: both finish in the
// renamed file, whole, one after the other, and her next run writes the new
// one.
TEST_F(Files, LogsRotatedByCreateKeepEveryLine) {
    if (const auto why = enter_users()) GTEST_SKIP() << *why;
    const std::string nightly = home(kAlice) + "/nightly.log";
    const std::string locks = lock_folder(kAlice);
    HeldTemplate server(path("template.cube"));
    users_log(nightly, kAlice);
    server.Hold(true);
    Rules held = rules();
    held.templ = server.Url();
    const size_t asked = server.Requests();
    wrapper_ = as(kAlice);
    const pid_t first = start(held, {}, nightly);
    server.WaitForRequests(asked + 1);
    Rules second = rules();
    second.dest = "out/second.cube";
    wrapper_ = cron_form(nightly, kAlice);
    const pid_t waiting = start(second, {}, "/dev/stdout");
    wrapper_.clear();
    EXPECT_TRUE(waits_for_log(locks));
    ASSERT_EQ(rename(nightly.c_str(), (nightly + ".1").c_str()), 0);
    users_log(nightly, kAlice);
    server.Hold(false);
    const std::optional<Ended> a = wait_bounded(first), b = wait_bounded(waiting);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->exit, 0);
    EXPECT_EQ(b->exit, 0);
    const std::string rotated = read_file(nightly + ".1");
    EXPECT_EQ(count_of(rotated, "Log stopped"), 2u) << rotated;
    EXPECT_LT(rotated.find("Saving cube out/sales.cube"), rotated.find("is locked by process ")) << rotated;
    EXPECT_EQ(count_of(rotated, "Saving cube out/second.cube"), 1u) << rotated;
    const Ended next = alices_next_run(nightly);
    EXPECT_EQ(next.exit, 0) << next.err;
    EXPECT_EQ(count_of(log, "Log stopped"), 1u) << log;
    EXPECT_EQ(count_of(log, "Saving cube out/next.cube"), 1u) << log;
    expect_all_rows(out("sales.cube"));
    expect_all_rows(out("second.cube"));
}

// Lines saved for a log go only to that log, known by its path (the file
// behind cron's /dev/stdout), never by an inode that another file may
// take: after logrotate's `create` (the log renamed, a new one made) or
// with the log removed, the next run that writes the log at that path
// writes them there first; the log that took the inode on a file system
// mounted anew, or that has the path on another file system mounted over
// the log's, keeps none of them, and its run says in one line where they
// wait.
TEST_F(Files, SavedLinesGoOnlyToTheLogTheyWereHeldFor) {
    if (const auto why = enter_users()) GTEST_SKIP() << *why;
    const std::string locks = lock_folder(kAlice);
    const std::string logs = path("logs");
    fs::create_directory(logs);
    const std::string nightly = logs + "/nightly.log";
    enum Then { Rotated, Removed, InodeTaken, OtherFileSystem };
    const struct {
        const char* what;
        Then then;
    } cases[] = {{"rotated", Rotated},
                 {"removed", Removed},
                 {"its inode taken", InodeTaken},
                 {"its path on another file system meanwhile", OtherFileSystem}};
    const auto mount_logs = [&] {
        return mount("none", logs.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,uid=61001,gid=61001") ==
               0;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& file : files_in(out_dir())) fs::remove(out(file));
        ASSERT_TRUE(mount_logs());
        users_log(nightly, kAlice);
        {
            LogHolder holder(nightly, kAlice, LogHolder::Flock);
            ASSERT_TRUE(holder.held());
            wrapper_ = cron_form(nightly, kAlice);
            const pid_t run = start(rules(), {}, "/dev/stdout");
            wrapper_.clear();
            EXPECT_TRUE(waits_for_log(locks));
            kill(run, SIGTERM);
            const std::optional<Ended> e = wait_bounded(run);
            ASSERT_TRUE(e);
            EXPECT_EQ(e->signal, SIGTERM);
        }
        ASSERT_EQ(saved_lines(locks).size(), 1u);
        std::string other;
        switch (c.then) {
        case Rotated:
            ASSERT_EQ(rename(nightly.c_str(), (nightly + ".1").c_str()), 0);
            users_log(nightly, kAlice);
            break;
        case Removed:
            ASSERT_EQ(unlink(nightly.c_str()), 0);
            break;
        case InodeTaken:
            ASSERT_EQ(umount(logs.c_str()), 0);
            ASSERT_TRUE(mount_logs());
            other = logs + "/other.log";
            users_log(other, kAlice);
            break;
        case OtherFileSystem:
            // Over the log's, which stays mounted.
            ASSERT_TRUE(mount_logs());
            users_log(nightly, kAlice);
            break;
        }
        const std::string written = other.empty() ? nightly : other;
        const Ended after = alices_next_run(written);
        EXPECT_EQ(after.exit, 0) << after.err;
        const std::vector<std::string> lines = log_messages(log);
        ASSERT_FALSE(lines.empty()) << log;
        if (c.then == InodeTaken || c.then == OtherFileSystem) {
            EXPECT_EQ(count_of(log, "The lines of process "), 0u) << log;
            EXPECT_EQ(count_of(log, "Saving cube out/sales.cube"), 0u) << log;
            EXPECT_EQ(
                lines.front().rfind("Lines that runs could not write to their run logs wait in the lock "
                                    "folder \"" +
                                        locks + "\": \"lines-",
                                    0),
                0u)
                << log;
            EXPECT_NE(lines.front().find(".lines\" for \"" + nightly +
                                         "\": a run that writes that log writes them there first"),
                      std::string::npos)
                << log;
            EXPECT_EQ(saved_lines(locks).size(), 1u);
            for (const std::string& file : saved_lines(locks)) fs::remove(file);
        } else {
            EXPECT_EQ(lines.front().rfind("The lines of process ", 0), 0u) << log;
            EXPECT_LT(log.find("Saving cube out/sales.cube"), log.find("Saving cube out/next.cube")) << log;
            EXPECT_TRUE(saved_lines(locks).empty());
            if (c.then == Rotated) {
                EXPECT_EQ(read_file(nightly + ".1"), "");
            }
        }
        if (c.then == OtherFileSystem) {
            ASSERT_EQ(umount2(logs.c_str(), MNT_DETACH), 0);
        }
        ASSERT_EQ(umount2(logs.c_str(), MNT_DETACH), 0);
    }
}

// Runs with one pid (each the second process of a pid namespace of its own,
// as in containers that share a home) that are stopped while they hold
// their lines each keep them: no saved file replaces another, and alice's
// next run writes both blocks.
TEST_F(Files, SavedLinesOfRunsWithOnePidAreAllKept) {
    if (const auto why = enter_users()) GTEST_SKIP() << *why;
    const std::string nightly = home(kAlice) + "/nightly.log";
    const std::string locks = lock_folder(kAlice);
    users_log(nightly, kAlice);
    // Its flock, which /proc/locks shows to a run in a pid namespace of its
    // own (a write lock's F_GETLK names no process outside it).
    LogHolder holder(nightly, kAlice, LogHolder::Flock);
    ASSERT_TRUE(holder.held());
    // The shell is the first process of the namespace and forks the run.
    std::vector<std::string> words{
        "unshare", "--pid", "--fork", "/bin/sh", "-c", "exec >>\"$0\" 2>&1; \"$@\"; :", nightly};
    const std::vector<std::string> setpriv = as(kAlice);
    words.insert(words.end(), setpriv.begin(), setpriv.end());
    std::vector<pid_t> runs;
    for (const std::string cube : {"first", "second"}) {
        Rules r = rules();
        r.dest = "out/" + cube + ".cube";
        wrapper_ = words;
        const pid_t started = start(r, {}, "/dev/stdout");
        wrapper_.clear();
        // Waiting, so that the next start may write rules.xml anew.
        EXPECT_TRUE(when_folder_changes(locks, [&] {
            size_t waiting = 0;
            for (const std::string& file : saved_lines(locks, true))
                waiting += read_file(file).find(std::string("\0\nwaiting\n", 10)) != std::string::npos;
            return waiting == runs.size() + 1;
        }));
        runs.push_back(started);
    }
    std::vector<pid_t> programs;
    for (const pid_t started : runs) programs.push_back(program_under(started));
    for (const pid_t program : programs) {
        ASSERT_GT(program, 0);
        kill(program, SIGTERM);
    }
    for (const pid_t started : runs) EXPECT_TRUE(wait_bounded(started));
    holder.End();
    EXPECT_EQ(saved_lines(locks).size(), 2u);

    const Ended after = alices_next_run(nightly);
    EXPECT_EQ(after.exit, 0) << after.err;
    EXPECT_EQ(
        count_of(log, "The lines of process 2, which was stopped before it could write them here, follow"),
        2u)
        << log;
    EXPECT_EQ(count_of(log, "Saving cube out/first.cube"), 1u) << log;
    EXPECT_EQ(count_of(log, "Saving cube out/second.cube"), 1u) << log;
    EXPECT_TRUE(saved_lines(locks).empty());
}

// Where another user fills the file system of alice's home (bob's files in
// a folder there that everybody may write), her runs lose no line unsaid.
// With every inode taken, her overlapping cron-form runs still meet at her
// run lock, which an earlier run made, though bob's readers' locks refuse
// the file's own: the second waits, and both blocks reach the log. With
// every block taken, a run stopped while it holds its lines cannot save
// them all, and her next run writes those it could and says the rest are
// lost.
TEST_F(Files, RunsWhoseHomeIsFullLoseNoLineUnsaid) {
    if (const auto why = enter_users()) GTEST_SKIP() << *why;
    const std::string nightly = path("nightly.log");
    const std::string locks = home(kAlice) + "/.tessaform-locks";
    const std::string pub = home(kAlice) + "/pub";
    HeldTemplate server(path("template.cube"));
    const std::string long_text(1 << 20, 'x');
    enum Full { Inodes, Blocks };
    const struct {
        const char* what;
        Full full;
    } cases[] = {{"every inode taken", Inodes}, {"every block taken", Blocks}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& file : files_in(out_dir())) fs::remove(out(file));
        ASSERT_EQ(mount("none", home(kAlice).c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                        "size=256k,nr_inodes=64,mode=0755,uid=61001,gid=61001"),
                  0);
        ASSERT_EQ(mkdir(pub.c_str(), 0777), 0);
        ASSERT_EQ(chmod(pub.c_str(), 01777), 0);
        users_log(nightly, kAlice);
        std::optional<ReadersLocks> bob;
        if (c.full == Inodes) bob.emplace(nightly, kBob);
        ASSERT_TRUE(!bob || bob->held());
        // Her lock folder, made by a run of hers while there was room.
        write_file(path("rules.xml"), rules().text());
        ASSERT_EQ(run_as(kAlice, {"-l", nightly, "rules.xml"}).exit, 0);
        const auto fill = [&] {
            const int into = open(pub.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            const std::string block(4096, 'b');
            const Holder filler(
                [&] {
                    if (c.full == Inodes) {
                        char name[21];
                        for (unsigned n = 0;; ++n) {
                            const int fd =
                                openat(into, vcl_test::DecimalText(n, name), O_WRONLY | O_CREAT, 0644);
                            if (fd < 0) return errno == ENOSPC;
                            close(fd);
                        }
                    }
                    const int fd = openat(into, "big", O_WRONLY | O_CREAT, 0644);
                    while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
                    }
                    return fd >= 0 && errno == ENOSPC;
                },
                kBob);
            close(into);
            return filler.acted();
        };
        if (c.full == Inodes) {
            ASSERT_TRUE(fill());
            server.Hold(true);
            Rules held = rules();
            held.templ = server.Url();
            const size_t asked = server.Requests();
            wrapper_ = cron_form(nightly, kAlice);
            const pid_t first = start(held, {}, "/dev/stdout");
            server.WaitForRequests(asked + 1);
            held.dest = "out/second.cube";
            const pid_t second = start(held, {}, "/dev/stdout");
            wrapper_.clear();
            server.WaitForRequests(asked + 2);
            server.Hold(false);
            const std::optional<Ended> a = wait_bounded(first), b = wait_bounded(second);
            ASSERT_TRUE(a && b);
            EXPECT_EQ(a->exit, 0);
            EXPECT_EQ(b->exit, 0);
            log = read_file(nightly);
            EXPECT_EQ(count_of(log, "Log stopped"), 3u) << log;
            const std::vector<std::string> lines = log_messages(log);
            const auto held_line = std::find(
                lines.begin(), lines.end(),
                "The run log \"/dev/stdout\" is locked by process " + std::to_string(first) +
                    "; the lines of this run are held and written to it as one block once it is free");
            ASSERT_NE(held_line, lines.end()) << log;
            EXPECT_EQ(held_line[-1], "****************** Log stopped *********************") << log;
            EXPECT_EQ(count_of(log, "Saving cube out/second.cube"), 1u) << log;
        } else {
            LogHolder holder(nightly, kAlice, LogHolder::WriteLock);
            ASSERT_TRUE(holder.held());
            Rules failing = rules();
            failing.query = sql_query(kSelect + "MISSING_TABLE WHERE REGION = '" + long_text + "'");
            wrapper_ = cron_form(nightly, kAlice);
            const pid_t run = start(failing, {}, "/dev/stdout");
            wrapper_.clear();
            ASSERT_TRUE(waits_for_log(locks));
            ASSERT_TRUE(fill());
            kill(run, SIGTERM);
            const std::optional<Ended> e = wait_bounded(run);
            holder.End();
            ASSERT_TRUE(e);
            EXPECT_EQ(e->signal, SIGTERM);
            const size_t before = read_file(nightly).size();
            write_file(path("rules.xml"), rules().text());
            const Ended after = run_as(kAlice, {"-l", nightly, "rules.xml"});
            EXPECT_EQ(after.exit, 0) << after.err;
            log = read_file(nightly).substr(before);
            const std::vector<std::string> lines = log_messages(log);
            ASSERT_GE(lines.size(), 3u) << log;
            const std::string pid = std::to_string(run);
            EXPECT_EQ(lines[0], "The lines of process " + pid +
                                    ", which ended when it was stopped before it had saved them all, follow")
                << log;
            EXPECT_EQ(lines[1].rfind("The run log \"/dev/stdout\" is locked ", 0), 0u) << log;
            const auto lost =
                std::find(lines.begin(), lines.end(),
                          "The lines of process " + pid +
                              " end here: the rest are lost (it was killed, or the lock folder \"" + locks +
                              "\" had no room for them)");
            ASSERT_NE(lost, lines.end()) << log.substr(0, 4000);
            EXPECT_EQ(lost[1], "****************** Starting log ********************");
            EXPECT_TRUE(saved_lines(locks, true).empty());
        }
        ASSERT_EQ(umount2(home(kAlice).c_str(), MNT_DETACH), 0);
    }
}

// A run never waits for a process that started it: under a wrapper that
// keeps alice's log locked with its own flock and waits for the run (`exec
// 9>>nightly.log; flock -x 9; tessaform -l /dev/stdout ... 9>&-; flock -u
// 9`), the held run saves its lines and ends, and her next run writes them,
// after a line saying whose they are, and ended by one saying why they were
// saved.
TEST_F(Files, RunsNeverWaitForTheirStarter) {
    if (const auto why = enter_users()) GTEST_SKIP() << *why;
    const std::string nightly = home(kAlice) + "/nightly.log";
    const std::string locks = lock_folder(kAlice);
    users_log(nightly, kAlice);
    wrapper_ = as(kAlice);
    wrapper_.insert(wrapper_.end(),
                    {"/bin/sh", "-c",
                     "exec >>\"$0\" 2>&1; exec 9>>\"$0\"; flock -x 9; \"$@\" 9>&-; s=$?; flock -u "
                     "9; exit $s",
                     nightly});
    const pid_t wrapper = start(rules(), {}, "/dev/stdout");
    wrapper_.clear();
    const std::optional<Ended> e = wait_bounded(wrapper);
    ASSERT_TRUE(e) << "the run waited for the wrapper that waits for it";
    EXPECT_EQ(e->exit, 0);
    EXPECT_EQ(read_file(nightly), "");
    EXPECT_EQ(saved_lines(locks).size(), 1u);

    const Ended after = alices_next_run(nightly);
    EXPECT_EQ(after.exit, 0) << after.err;
    const std::vector<std::string> lines = log_messages(log);
    ASSERT_GE(lines.size(), 2u) << log;
    EXPECT_EQ(lines[0].rfind("The lines of process ", 0), 0u) << log;
    EXPECT_NE(lines[0].find(", which could not wait for this log, follow"), std::string::npos) << log;
    const std::string why = "The run log \"/dev/stdout\" is locked by process " + std::to_string(wrapper) +
                            ", which started this run and may wait for it to end: they are saved in \"" +
                            locks + "/lines-";
    const auto saved = std::find_if(lines.begin(), lines.end(),
                                    [&](const std::string& line) { return line.rfind(why, 0) == 0; });
    ASSERT_NE(saved, lines.end()) << log;
    EXPECT_EQ(saved[-1], "****************** Log stopped *********************") << log;
    EXPECT_LT(log.find("Saving cube out/sales.cube"), log.find("Saving cube out/next.cube")) << log;
    expect_all_rows(out("sales.cube"));
}

// The tools refuse an output that is one of their inputs (the same path, or
// a link to it) with status 1 and a message naming both, before anything is
// written: every input stays byte for byte and no file appears.
TEST_F(Files, ToolsNeverOverwriteTheirInputs) {
    fs::copy_file(path("template.cube"), path("base.cube"));
    ASSERT_EQ(
        app_test::run_program(kCubecsv, {"export", "base.cube", "base.csv", "--header"}, dir.path()).exit, 0);
    write_file(path("spec.txt"),
               "dimension REGION string\nbasefact QUANTITY sum\nfact Quantity QUANTITY sum\n"
               "slice Sales\n  rows REGION\nsample SELECT REGION, QUANTITY FROM " +
                   db.table("SALES") + "\n");
    write_file(path("header.txt"), "A header\n");
    fs::create_symlink("base.cube", path("link.html"));
    const std::vector<std::string> names = files_in(dir.path());
    std::map<std::string, std::string> before;
    for (const std::string& name : names)
        if (fs::is_regular_file(path(name))) before[name] = read_file(path(name));

    const struct {
        std::string exe;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {kCubecsv,
         {"export", "base.cube", "base.cube"},
         "The text file \"base.cube\" is the cube file \"base.cube\""},
        {kCubecsv,
         {"import", "base.csv", "--design", "base.cube", "base.csv"},
         "The cube file \"base.csv\" is the text file \"base.csv\""},
        {kCubecsv,
         {"import", "base.csv", "--design", "base.cube", "./out/../base.cube"},
         "The cube file \"./out/../base.cube\" is the template cube file \"base.cube\""},
        {kGridexport,
         {"base.cube", "html", "base.cube"},
         "The report file \"base.cube\" is the cube file \"base.cube\""},
        {kGridexport,
         {"base.cube", "html", "link.html"},
         "The report file \"link.html\" is the cube file \"base.cube\""},
        {kGridview,
         {"base.cube", "--paint", "base.cube"},
         "The SVG file \"base.cube\" is the cube file \"base.cube\""},
        {kGridview,
         {"base.cube", "--header", "header.txt", "--paint", "header.txt"},
         "The SVG file \"header.txt\" is the header file \"header.txt\""},
        {kCubetemplate,
         {"spec.txt", "sales.db", "sales.db"},
         "The template file \"sales.db\" is the database \"sales.db\""},
        {kCubetemplate,
         {"spec.txt", "sales.db", "spec.txt"},
         "The template file \"spec.txt\" is the description \"spec.txt\""},
    };
    for (const auto& c : cases) {
        std::string command = fs::path(c.exe).filename();
        for (const std::string& a : c.args) command += " " + a;
        SCOPED_TRACE(command);
        const RunResult r = app_test::run_program(c.exe, c.args, dir.path());
        EXPECT_EQ(r.exit, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(fs::path(c.exe).filename().string() + ": " + c.message), std::string::npos)
            << r.err;
        EXPECT_EQ(files_in(dir.path()), names);
        for (const auto& [name, bytes] : before) EXPECT_EQ(read_file(path(name)), bytes) << name;
    }
    // The same commands with outputs of their own write them.
    EXPECT_EQ(app_test::run_program(kGridexport, {"base.cube", "html", "out/base.html"}, dir.path()).exit, 0);
    EXPECT_EQ(app_test::run_program(kCubetemplate, {"spec.txt", "sales.db", "out/new.cube"}, dir.path()).exit,
              0);
}

// ---- runs that are killed ----

// Runs killed at any moment (SIGKILL, or SIGTERM which removes what it can
// at once and ends the run's lines with a line saying so), the saves of six
// cubes and the local tables' database among them, leave nothing that the
// next complete run does not remove: then only its cubes remain, and the
// temporary folder is empty.
TEST_F(Files, KilledRunsLeaveNothingBehind) {
    write_sales_csv();
    Rules local = rules(true);
    local.sources =
        "<DataSource code=\"db\"><Type>localtable</Type><Path>" + path("csv") + "</Path></DataSource>";
    local.query = sql_query(kSelect + "sales");
    local.masters = master("SELECT DISTINCT REGION FROM sales", "REGION", "REGION") +
                    master("SELECT DISTINCT CHANNEL FROM sales", "CHANNEL", "CHANNEL");

    const Rules sql = rules(true);
    int killed = 0;
    for (const Rules* r : {&sql, static_cast<const Rules*>(&local)}) {
        for (int sig : {SIGKILL, SIGTERM}) {
            for (int delay_ms = 1;; delay_ms *= 2) {
                // What runs killed before left; a run that is stopped
                // before it gets to removing them leaves them too.
                const std::vector<std::string> left_before = files_in(path("tmp"));
                const std::vector<std::string> out_before = files_in(out_dir());
                const pid_t pid = start(*r);
                std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
                kill(pid, sig);
                const Ended e = wait_for(pid);
                if (e.signal == 0) break; // it ended before the signal came
                ++killed;
                if (sig == SIGTERM) {
                    for (const std::string& f : files_in(path("tmp")))
                        EXPECT_NE(std::find(left_before.begin(), left_before.end(), f), left_before.end())
                            << f << " after SIGTERM at " << delay_ms;
                }
                // A SIGKILL between the hidden link of a cube and its rename
                // leaves it for the next run to remove; a stop it catches
                // leaves nothing of its own.
                if (sig == SIGTERM) {
                    for (const std::string& f : files_in(out_dir()))
                        if (f[0] == '.') {
                            EXPECT_NE(std::find(out_before.begin(), out_before.end(), f), out_before.end())
                                << f << " after SIGTERM at " << delay_ms << " ms";
                        }
                    // Unless the stop came after its last line.
                    if (!log.empty()) {
                        const std::vector<std::string> lines = log_messages(log);
                        EXPECT_TRUE(!lines.empty() &&
                                    (lines.back() == "This run was stopped by SIGTERM; its lines end here" ||
                                     lines.back() == "****************** Log stopped *********************"))
                            << log;
                    }
                }
                ASSERT_LT(delay_ms, 60000) << log;
            }
        }
        // A kill between a working folder's making and its marking, or
        // between its marker's removal and its own, leaves it empty and
        // unmarked, as a live run's folder is for a moment: it goes once it
        // is an hour old.
        for (const std::string& f : files_in(path("tmp"))) {
            const std::string folder = path("tmp/" + f);
            if (!fs::is_directory(folder) || !fs::is_empty(folder)) continue;
            const timespec hour_ago[2] = {{::time(nullptr) - 3700, 0}, {::time(nullptr) - 3700, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), hour_ago, 0), 0) << folder;
        }
        const Ended e = run(*r);
        ASSERT_EQ(e.exit, 0) << log;
        EXPECT_EQ(files_in(out_dir()).size(), 6u);
        for (const std::string& f : files_in(out_dir())) EXPECT_NE(f[0], '.') << f;
        EXPECT_EQ(files_in(path("tmp")), std::vector<std::string>{});
    }
    EXPECT_GT(killed, 4);
}

// In a temporary folder that everybody may write, without the sticky bit,
// another user renames a folder of the run's user to the name of a working
// folder (the old short form and the present one): a localtable run leaves
// it and its files alone, and still removes its own.
TEST_F(Files, FoldersRenamedInTheTemporaryFolderKeepTheirFiles) {
    if (geteuid() != 0) GTEST_SKIP() << "renaming as another user needs root";
    write_sales_csv();
    ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
    ASSERT_EQ(chmod(path("tmp").c_str(), 0777), 0);
    const std::vector<std::string> renamed = {"tessaform-local-AAAAAA", "tessaform-local-AAAAAAAAAAAAAAAA"};
    for (const std::string& name : renamed) {
        fs::create_directory(path("tmp/archive"));
        ASSERT_EQ(chmod(path("tmp/archive").c_str(), 0700), 0);
        write_file(path("tmp/archive/tables.db"), "root's own");
        write_file(path("tmp/archive/2023.tar"), "root's own");
        const std::string from = path("tmp/archive"), to = path("tmp/" + name);
        const pid_t mover = vcl_test::ForkChild([&] {
            if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
            _exit(rename(from.c_str(), to.c_str()) == 0 ? 0 : 3);
        });
        int status = 0;
        ASSERT_EQ(waitpid(mover, &status, 0), mover);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    Rules local = rules();
    local.sources = "<DataSource code=\"db\"><Type>localtable</Type><Path>csv</Path></DataSource>";
    local.query = sql_query(kSelect + "sales");
    const Ended e = run(local);
    EXPECT_EQ(e.exit, 0) << log;
    expect_all_rows(out("sales.cube"));
    EXPECT_EQ(files_in(path("tmp")), renamed);
    for (const std::string& name : renamed)
        EXPECT_EQ(files_in(path("tmp/" + name)), (std::vector<std::string>{"2023.tar", "tables.db"})) << name;
}

// The local-table database is named through the folder the run holds
// (/proc/self/fd/N/tables.db). Where /proc/self/fd reaches nothing (a
// sandbox or chroot without the proc file system; here a run whose
// /proc/self/fd is an empty file system), the run ends before the database
// is opened, naming the cause, and leaves no folder behind. A run of the
// same data from a database file needs no /proc/self/fd.
TEST_F(Files, LocalTablesNeedProcSelfFd) {
    if (geteuid() != 0) GTEST_SKIP() << "a mount namespace needs root";
    write_sales_csv();
    empty_fd_table_ = true;
    Rules local = rules();
    local.sources = "<DataSource code=\"db\"><Type>localtable</Type><Path>csv</Path></DataSource>";
    local.query = sql_query(kSelect + "sales");
    Ended e = run(local);
    if (e.exit == kNoNamespace) GTEST_SKIP() << "no mount namespace can be made here";
    EXPECT_EQ(e.exit, 244) << log;
    EXPECT_NE(
        log.find(
            "Local tables need /proc/self/fd, the proc file system mounted on /proc: The working folder \"" +
            path("tmp/tessaform-local-")),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("\" cannot be reached through \"/proc/self/fd/"), std::string::npos) << log;
    EXPECT_EQ(log.find("connect failed"), std::string::npos) << log;
    EXPECT_TRUE(files_in(path("tmp")).empty());
    EXPECT_TRUE(files_in(out_dir()).empty());

    e = run(rules());
    EXPECT_EQ(e.exit, 0) << log;
    expect_all_rows(out("sales.cube"));
}

// Another user swaps the run's working folder in a temporary folder that
// everybody may write without the sticky bit: renames it away and puts in
// its place a folder of theirs whose tables.db and journal link into a
// folder they cannot write. Done once the run holds its folder (before or
// after the database is made in it), the run keeps its database and journal
// in the folder it holds and empties that folder wherever it went; done
// before, the run refuses the folder it did not make. Either way nothing is
// created through the links and their folder stays as it was.
TEST_F(Files, LocalTablesStayInTheFolderTheRunHolds) {
    if (geteuid() != 0) GTEST_SKIP() << "swapping as another user needs root";
    write_sales_csv();
    ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
    const std::string marker = ".tessaform-working-folder";
    const auto working_folder = [&] {
        for (const std::string& name : files_in(path("tmp")))
            if (name.rfind("tessaform-local-", 0) == 0) return name;
        return std::string();
    };
    struct Moment {
        const char* when;
        std::function<bool(const std::string&)> ready; // given the folder's name
        bool runs;
    };
    const Moment moments[] = {
        {"made", [](const std::string&) { return true; }, false},
        {"held", [&](const std::string& name) { return fs::exists(path("tmp/" + name + "/" + marker)); },
         true},
        {"filled", [&](const std::string& name) { return fs::exists(path("tmp/" + name + "/tables.db")); },
         true},
    };
    const std::vector<std::string> links = {"tables.db", "tables.db-journal"};
    Rules local = rules();
    local.sources = "<DataSource code=\"db\"><Type>localtable</Type><Path>csv</Path></DataSource>";
    local.query = sql_query(kSelect + "sales");
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.when);
        for (const std::string& folder : {path("tmp"), path("sealed")}) {
            fs::remove_all(folder);
            fs::create_directory(folder);
        }
        ASSERT_EQ(chmod(path("tmp").c_str(), 0777), 0);
        fs::remove(out("sales.cube"));
        std::string name;
        traced_ = true;
        const pid_t pid = start(local);
        traced_ = false;
        const bool swapped = stop_when(
            pid,
            [&] {
                name = working_folder();
                return !name.empty() && m.ready(name);
            },
            [&] {
                const std::string folder = path("tmp/" + name), away = path("tmp/away");
                std::vector<std::pair<std::string, std::string>> made;
                for (const std::string& link : links)
                    made.emplace_back(path("sealed/" + link), folder + "/" + link);
                const pid_t other = vcl_test::ForkChild([&] {
                    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
                    bool done = rename(folder.c_str(), away.c_str()) == 0 && mkdir(folder.c_str(), 0755) == 0;
                    for (const auto& [target, link] : made)
                        done = done && symlink(target.c_str(), link.c_str()) == 0;
                    _exit(done ? 0 : 3);
                });
                int status = 0;
                EXPECT_EQ(waitpid(other, &status, 0), other);
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            });
        const Ended e = wait_for(pid);
        ASSERT_TRUE(swapped) << log;
        if (m.runs) {
            ASSERT_EQ(e.exit, 0) << log;
            expect_all_rows(out("sales.cube"));
        } else {
            EXPECT_NE(e.exit, 0) << log;
            EXPECT_NE(log.find("was replaced by another before it was held"), std::string::npos) << log;
        }
        EXPECT_TRUE(files_in(path("sealed")).empty());
        EXPECT_EQ(files_in(path("tmp/" + name)), links);
        for (const std::string& link : links) EXPECT_TRUE(fs::is_symlink(path("tmp/" + name + "/" + link)));
        EXPECT_TRUE(fs::is_directory(path("tmp/away")));
        EXPECT_TRUE(files_in(path("tmp/away")).empty());
    }
}

// The working folder moved away between its making and its holding, or a
// link or a file put in its place: the run ends naming the folder and what
// became of it, and leaves the folder where it went and what took its name
// as they are.
TEST_F(Files, LocalTablesNameAWorkingFolderLostBeforeItWasHeld) {
    write_sales_csv();
    Rules local = rules();
    local.sources = "<DataSource code=\"db\"><Type>localtable</Type><Path>csv</Path></DataSource>";
    local.query = sql_query(kSelect + "sales");
    const struct {
        const char* what;
        std::function<void(const std::string&)> put; // in the folder's place
        std::string said;
    } cases[] = {
        {"moved away", [](const std::string&) {}, "was moved away before it was held"},
        {"a link in its place",
         [&](const std::string& at) { fs::create_directory_symlink(path("sealed"), at); },
         "was replaced by another before it was held"},
        {"a file in its place", [&](const std::string& at) { write_file(at, "planted"); },
         "was replaced by another before it was held"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& folder : {path("tmp"), path("sealed")}) {
            fs::remove_all(folder);
            fs::create_directory(folder);
        }
        std::string name;
        traced_ = true;
        const pid_t pid = start(local);
        traced_ = false;
        const bool moved = stop_when(
            pid,
            [&] {
                for (const std::string& entry : files_in(path("tmp")))
                    if (entry.rfind("tessaform-local-", 0) == 0) name = entry;
                return !name.empty();
            },
            [&] {
                ASSERT_EQ(rename(path("tmp/" + name).c_str(), path("tmp/away").c_str()), 0);
                c.put(path("tmp/" + name));
            });
        const Ended e = wait_for(pid);
        ASSERT_TRUE(moved) << log;
        EXPECT_EQ(e.exit, 244) << log;
        EXPECT_NE(log.find("The working folder \"" + path("tmp/" + name) + "\" " + c.said), std::string::npos)
            << log;
        EXPECT_EQ(log.find("Code: "), std::string::npos) << log;
        EXPECT_TRUE(files_in(path("tmp/away")).empty());
        EXPECT_EQ(files_in(path("tmp")).size(),
                  fs::exists(fs::symlink_status(path("tmp/" + name))) ? 2u : 1u);
        EXPECT_TRUE(files_in(path("sealed")).empty());
        EXPECT_TRUE(files_in(out_dir()).empty());
    }
}

// The clean-up of dead runs' working folders never opens or locks a young
// working folder without its marker: one that another run has just made
// and is about to hold (its lock would fail, and that run end). Here such a
// folder, made as a run makes it, is neither opened nor removed by a run of
// local tables (inotify sees no open of it).
TEST_F(Files, LocalTablesLeaveAYoungUnmarkedWorkingFolderAlone) {
    write_sales_csv();
    Rules local = rules();
    local.sources = "<DataSource code=\"db\"><Type>localtable</Type><Path>csv</Path></DataSource>";
    local.query = sql_query(kSelect + "sales");
    const std::string young = path("tmp/tessaform-local-JustMadeByARun00");
    ASSERT_EQ(mkdir(young.c_str(), 0700), 0);
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, young.c_str(), IN_OPEN), 0);
    const Ended e = run(local);
    EXPECT_EQ(e.exit, 0) << log;
    char events[4096];
    EXPECT_LE(read(watch, events, sizeof events), 0) << "the run opened the folder";
    close(watch);
    EXPECT_TRUE(fs::is_directory(young));
    expect_all_rows(out("sales.cube"));
}

// ---- templates built to explode ----

// Files of a few hundred kilobytes that would inflate to gigabytes end the
// run at once with an error: the process's peak memory stays near that of
// an ordinary run.
TEST_F(Files, BombTemplatesAreRefusedWithinBoundedMemory) {
    const Ended normal = run(rules());
    ASSERT_EQ(normal.exit, 0) << log;
    const long bound = normal.peak_rss_kib + 128 * 1024;

    const std::string good = read_file(path("template.cube"));
    const auto metadata = [&] {
        const auto l = bomb_detail::layout_of(good);
        const uint32_t attrsize = bomb_detail::u32(good, l.meta + PXOLAP::StorageMetaHeader::attrsize_at);
        return PXOLAP::testing::gunzip_bytes(good.substr(l.block, attrsize));
    }();
    const struct {
        const char* what;
        std::string file;
        std::string message;
    } bombs[] = {
        {"metadata whose chunk claims 2 GB, its stated size honest", MetadataBomb(good, 512u << 20, 0),
         "EOLAPCubeRead: The microcube description is corrupt"},
        {"metadata whose chunk claims 2 GB, its stated size small",
         MetadataBomb(good, 512u << 20, uint32_t(metadata.size())), "EReadError: Stream read error"},
        {"2^26 records of zeros", ColumnBomb(good, 1u << 26),
         "more than the limit of 10000000 (TESSAFORM_TEMPLATE_MAX_RECORDS)"},
        {"2^26 records of zeros, no metadata", WithoutMetadata(ColumnBomb(good, 1u << 26)),
         "No Cube meta data loaded."},
    };
    for (const auto& b : bombs) {
        SCOPED_TRACE(b.what);
        EXPECT_LT(b.file.size(), 3u << 20);
        write_file(path("template.cube"), b.file);
        const Ended e = run(rules());
        EXPECT_EQ(e.exit, 244) << log;
        EXPECT_NE(log.find(b.message), std::string::npos) << log;
        EXPECT_LT(e.peak_rss_kib, bound) << "KiB; an ordinary run took " << normal.peak_rss_kib;
        EXPECT_TRUE(files_in(path("tmp")).empty());
    }

    // The limit is the user's to raise: a template of more records than the
    // setting allows is refused, one within it loads.
    write_file(path("template.cube"), good);
    Ended e = run(rules(), {"TESSAFORM_TEMPLATE_MAX_RECORDS=1"});
    EXPECT_EQ(e.exit, 244) << log;
    EXPECT_NE(log.find("more than the limit of 1 (TESSAFORM_TEMPLATE_MAX_RECORDS)"), std::string::npos)
        << log;
    e = run(rules(), {"TESSAFORM_TEMPLATE_MAX_RECORDS=100"});
    EXPECT_EQ(e.exit, 0) << log;
}

// ---- downloads ----

// A template behind a URL whose body never ends stops at the size cap, one
// that trickles stops at the time limit, one whose run is ended by SIGTERM
// stops there: the cache folder keeps nothing of any of them.
TEST_F(Files, EndlessAndTricklingDownloadsStop) {
    LoopbackHttpServer server([](const std::string& at, const std::string&) {
        LoopbackHttpServer::Response r;
        r.endless = at == "/endless.cube";
        r.trickle = !r.endless;
        r.trickle_ms = 500;
        return r;
    });
    const std::string cache = path("cache/tessaform");
    Rules r = rules();
    r.templ = server.url("/endless.cube");
    Ended e = run(r, {"TESSAFORM_DOWNLOAD_MAX_BYTES=20000000"});
    EXPECT_EQ(e.exit, 244) << log;
    EXPECT_NE(log.find("The download of '" + server.url("/endless.cube") +
                       "' exceeds the size limit of 20000000 bytes (TESSAFORM_DOWNLOAD_MAX_BYTES)."),
              std::string::npos)
        << log;
    EXPECT_TRUE(files_in(cache).empty());

    r.templ = server.url("/trickle.cube");
    e = run(r, {"TESSAFORM_DOWNLOAD_TIMEOUT=2"});
    EXPECT_EQ(e.exit, 244) << log;
    EXPECT_NE(log.find("' took longer than the time limit of 2 seconds (TESSAFORM_DOWNLOAD_TIMEOUT)."),
              std::string::npos)
        << log;
    EXPECT_TRUE(files_in(cache).empty());

    r.templ = server.url("/endless.cube");
    const size_t asked = server.requests().size();
    const pid_t pid = start(r);
    server.wait_for_requests(asked + 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(pid, SIGTERM);
    e = wait_for(pid);
    EXPECT_EQ(e.signal, SIGTERM);
    EXPECT_TRUE(files_in(cache).empty());
}

} // namespace
