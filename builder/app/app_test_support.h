// Helpers of the batch program's tests: files in a scratch folder, rule-file
// documents from text, and runs of the program as a process.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "builder/rules/dom.h"
#include "platform/data/sql_test_support.h"
#include "platform/os/child_process_test_util.h"

namespace app_test {

inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline std::unique_ptr<DOMImpl::Document> parse_xml(const std::string& xml) {
    std::FILE* f = fmemopen(const_cast<char*>(xml.data()), xml.size(), "r");
    auto doc = std::make_unique<DOMImpl::Document>(f);
    std::fclose(f);
    return doc;
}

struct RunResult {
    int exit = -1; // the exit status; -1 when the process did not exit normally
    std::string out, err;
};

// Starts the program in `cwd` with standard output and error caught in
// files there; finish_program waits for it and reads them. Programs in
// folders of their own may run at the same time.
inline pid_t start_program(const std::string& exe, const std::vector<std::string>& args,
                           const std::string& cwd) {
    const std::string outPath = cwd + "/.stdout", errPath = cwd + "/.stderr";
    std::vector<std::string> words{exe};
    words.insert(words.end(), args.begin(), args.end());
    const vcl_test::Command command{vcl_test::ExecWords(std::move(words))};
    return vcl_test::ForkChild([&] {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        vcl_test::ExecOrExit(command);
    });
}

inline RunResult finish_program(pid_t pid, const std::string& cwd) {
    const std::string outPath = cwd + "/.stdout", errPath = cwd + "/.stderr";
    RunResult r;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.exit = WEXITSTATUS(status);
    r.out = read_file(outPath);
    r.err = read_file(errPath);
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    return r;
}

// Runs the program in `cwd` with standard output and error caught.
inline RunResult run_program(const std::string& exe, const std::vector<std::string>& args,
                             const std::string& cwd) {
    return finish_program(start_program(exe, args, cwd), cwd);
}

} // namespace app_test
