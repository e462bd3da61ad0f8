// Child processes of the tests and benchmarks, started by fork.
//
// A test process may have threads (a download server, a feeder of a
// program's input, a watchdog), and any of them may hold a lock of the
// allocator, of stdio or of the loader at the moment of a fork: the child
// has only the thread that forked and would wait for that lock forever. So
// the child of ForkChild does only what a signal handler may do: system
// calls on what the parent made before the fork (paths, the words of a
// command line, the environment, buffers), then exec or _exit. No
// allocation, no stdio, no std::string, no test assertion, no exception,
// no exit(). Work that needs more (the code under test, threads) runs in a
// program of its own: this test program started anew in a role
// (child_role_test_util.h).
//
// Under AddressSanitizer, a child of ForkChild that allocates or frees
// ends at once with kAllocatedInChild, saying so on its standard error:
// the tests find such a child whether or not a lock was held at the fork.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*))
    __attribute__((weak));

namespace vcl_test {

// The status of a child that allocated or freed memory.
inline constexpr int kAllocatedInChild = 120;

// Words made before a fork for exec: an argument vector or an environment,
// ended by a null pointer.
class ExecWords {
public:
    ExecWords() { pointers_.push_back(nullptr); }
    explicit ExecWords(std::vector<std::string> words) : words_(std::move(words)) { point(); }
    ExecWords(const ExecWords& other) : words_(other.words_) { point(); }
    ExecWords& operator=(const ExecWords& other) {
        words_ = other.words_;
        point();
        return *this;
    }

    void push_back(std::string word) {
        words_.push_back(std::move(word));
        point();
    }
    char* const* get() const { return pointers_.data(); }

private:
    // A string's characters move with it when it is short.
    void point() {
        pointers_.clear();
        for (std::string& w : words_) pointers_.push_back(w.data());
        pointers_.push_back(nullptr);
    }

    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};

// The environment of this process with `settings` ("NAME=value") put over
// it, as putenv would.
inline ExecWords EnvironmentWith(const std::vector<std::string>& settings) {
    const auto name_of = [](const std::string& setting) { return setting.substr(0, setting.find('=')); };
    ExecWords env;
    for (char** e = environ; *e; ++e) {
        const std::string setting = *e;
        bool replaced = false;
        for (const std::string& s : settings) replaced = replaced || name_of(s) == name_of(setting);
        if (!replaced) env.push_back(setting);
    }
    for (const std::string& s : settings) env.push_back(s);
    return env;
}

// The program that execvp would run for `name` with `path` as $PATH (this
// process's when null): `name` itself when it holds a '/', else the first
// executable file of that name in a folder of the path; the name as it is
// when there is none, so that exec fails.
inline std::string ProgramPath(const std::string& name, const char* path = std::getenv("PATH")) {
    if (name.empty() || name.find('/') != std::string::npos) return name;
    const std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (size_t start = 0; start <= folders.size();) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = end > start ? folders.substr(start, end - start) : ".";
        const std::string candidate = folder + "/" + name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return name;
}

// A command line for ExecOrExit, the program's path first (see
// ProgramPath), and the environment it runs with: this process's own
// unless `own_env`.
struct Command {
    explicit Command(ExecWords words = {}, ExecWords environment = {}, bool own = false)
        : argv(std::move(words)), env(std::move(environment)), own_env(own) {}
    ExecWords argv;
    ExecWords env;
    bool own_env;
};

// A command that runs `words` with this process's environment and
// `settings` put over it, the program looked for as execvp would in that
// environment.
inline Command CommandOf(std::vector<std::string> words, const std::vector<std::string>& settings = {}) {
    const char* path = std::getenv("PATH");
    for (const std::string& s : settings)
        if (s.rfind("PATH=", 0) == 0) path = s.c_str() + 5;
    if (!words.empty()) words.front() = ProgramPath(words.front(), path);
    if (settings.empty()) return Command(ExecWords(std::move(words)));
    return Command(ExecWords(std::move(words)), EnvironmentWith(settings), true);
}

// Runs the command in place of the child; a child whose exec fails ends
// with status 127.
[[noreturn]] inline void ExecOrExit(const Command& c) {
    ::execve(c.argv.get()[0], c.argv.get(), c.own_env ? c.env.get() : environ);
    ::_exit(127);
}

// `n` in decimal in `out`, for a child that names files by number.
inline const char* DecimalText(unsigned long long n, char (&out)[21]) {
    char* p = out + sizeof out - 1;
    *p = '\0';
    do *--p = char('0' + n % 10);
    while ((n /= 10) != 0);
    return p;
}

namespace detail {

inline volatile bool in_forked_child = false;

inline void refuse_allocation() {
    if (!in_forked_child) return;
    static const char message[] = "a child of ForkChild allocated or freed memory\n";
    if (::write(2, message, sizeof message - 1) < 0) {
    }
    ::_exit(kAllocatedInChild);
}

inline void watch_allocations() {
    static const bool installed =
        __sanitizer_install_malloc_and_free_hooks &&
        __sanitizer_install_malloc_and_free_hooks([](const volatile void*, size_t) { refuse_allocation(); },
                                                  [](const volatile void*) { refuse_allocation(); }) != 0;
    (void)installed;
}

} // namespace detail

// Starts a child that runs `child` (async-signal-safe work only, see
// above) and ends by exec or _exit; when `child` returns, the child ends
// with status 127. The child's pid, or -1 when the fork failed.
template <class Child> pid_t ForkChild(Child&& child) {
    detail::watch_allocations();
    const pid_t pid = ::fork();
    if (pid == 0) {
        detail::in_forked_child = true;
        child();
        ::_exit(127);
    }
    return pid;
}

} // namespace vcl_test
