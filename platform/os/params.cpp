/*
 * Holds one process-wide argument list, guarded by a mutex, that is filled either by a caller or,
 * on the first read, from the kernel's record of the command line. Accesses to the list lock
 * first, and the element returned is copied out under that lock. For index 0 the kernel is asked
 * before the list.
 */
#include "platform/os/params.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <mutex>

namespace vcl {

namespace {

struct CommandLine {
    std::mutex lock;
    // Kept apart from args.empty(), so that a list set to empty is not filled again from /proc.
    bool loaded = false;
    std::vector<AnsiString> args;
};

CommandLine& command_line() {
    static CommandLine cl;
    return cl;
}

std::vector<AnsiString> read_proc_cmdline() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<AnsiString> args;
    // Each argument ends in a NUL: "prog", NUL, "-l", NUL gives two arguments and no empty one
    // after the last NUL, while an empty argument in the middle is kept.
    size_t i = 0;
    while (i < all.size()) {
        size_t j = all.find('\0', i);
        if (j == std::string::npos) j = all.size();
        args.push_back(all.substr(i, j - i));
        i = j + 1;
    }
    return args;
}

// Loads the process's own arguments on first use; the caller holds the lock.
std::vector<AnsiString>& args_locked(CommandLine& cl) {
    if (!cl.loaded) {
        cl.args = read_proc_cmdline();
        cl.loaded = true;
    }
    return cl.args;
}

} // namespace

void SetCommandLine(int argc, const char* const* argv) {
    std::vector<AnsiString> args;
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    SetCommandLine(std::move(args));
}

void SetCommandLine(std::vector<AnsiString> args) {
    CommandLine& cl = command_line();
    std::lock_guard<std::mutex> g(cl.lock);
    cl.args = std::move(args);
    cl.loaded = true;
}

int ParamCount() {
    CommandLine& cl = command_line();
    std::lock_guard<std::mutex> g(cl.lock);
    const auto& args = args_locked(cl);
    return args.empty() ? 0 : static_cast<int>(args.size()) - 1;
}

AnsiString ParamStr(int index) {
    if (index == 0) {
        std::string buf(4096, '\0');
        const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        // A result that fills the whole buffer may be cut short, so argv[0] is used instead.
        if (n > 0 && static_cast<size_t>(n) < buf.size()) return buf.substr(0, static_cast<size_t>(n));
    }
    CommandLine& cl = command_line();
    std::lock_guard<std::mutex> g(cl.lock);
    const auto& args = args_locked(cl);
    if (index < 0 || static_cast<size_t>(index) >= args.size()) return {};
    return args[static_cast<size_t>(index)];
}

} // namespace vcl
