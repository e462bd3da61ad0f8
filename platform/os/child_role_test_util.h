// Roles of a test program: work that the child of a fork may not do (the
// code under test, threads; see child_process_test_util.h) done in a
// process of its own, this test program started anew, which runs the
// role's body in place of its tests and ends with the status the body
// returns. The body has the role's arguments, and the descriptors and
// the folder that the child started it with.
//
//   int hold(const std::vector<std::string>& args) { ... }
//   const vcl_test::ChildRole kHolder("holder", hold);
//   ...
//   const vcl_test::Command holder = kHolder.CommandFor({folder, std::to_string(fd)});
//   const pid_t pid = vcl_test::ForkChild([&] { vcl_test::ExecOrExit(holder); });
//
// A role is an object at namespace scope, so that every role is known
// before the test program's main runs.
#pragma once

#include <gtest/gtest.h>
#include <limits.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/os/child_process_test_util.h"

namespace vcl_test {

class ChildRole {
public:
    using Body = int (*)(const std::vector<std::string>& args);

    ChildRole(const char* name, Body body) : name_(name), body_(body) {
        for (const ChildRole* role : roles())
            if (role->name_ == name_) {
                std::fprintf(stderr, "two roles of this test program are named \"%s\"\n", name);
                std::abort();
            }
        roles().push_back(this);
        static const bool runner = std::getenv(kRole) != nullptr && install_runner();
        (void)runner;
    }
    ChildRole(const ChildRole&) = delete;
    ChildRole& operator=(const ChildRole&) = delete;

    // The command that starts this role with `args`.
    Command CommandFor(const std::vector<std::string>& args) const {
        char self[PATH_MAX + 1] = {};
        const ssize_t length = ::readlink("/proc/self/exe", self, PATH_MAX);
        std::vector<std::string> settings{std::string(kRole) + "=" + name_,
                                          std::string(kRoleArgs) + "=" + std::to_string(args.size())};
        for (size_t i = 0; i < args.size(); ++i)
            settings.push_back(std::string(kRoleArgs) + "_" + std::to_string(i) + "=" + args[i]);
        return CommandOf({length > 0 ? std::string(self, size_t(length)) : "/proc/self/exe"}, settings);
    }

private:
    static constexpr const char* kRole = "VCL_TEST_ROLE";
    static constexpr const char* kRoleArgs = "VCL_TEST_ROLE_ARGS";

    static std::vector<const ChildRole*>& roles() {
        static std::vector<const ChildRole*> all;
        return all;
    }

    // Runs the role before the program's first test and before the test
    // framework reports anything.
    class Runner : public ::testing::EmptyTestEventListener {
        void OnTestProgramStart(const ::testing::UnitTest&) override {
            // The test framework's main greets on standard output; unless
            // that is a terminal, the line still waits in the buffer.
            __fpurge(stdout);
            const std::string name = std::getenv(kRole);
            std::vector<std::string> args;
            const char* count = std::getenv(kRoleArgs);
            for (long i = 0, n = count ? std::atol(count) : 0; i < n; ++i) {
                const std::string variable = std::string(kRoleArgs) + "_" + std::to_string(i);
                const char* value = std::getenv(variable.c_str());
                args.push_back(value ? value : "");
                ::unsetenv(variable.c_str());
            }
            // The programs that a role starts are not roles.
            ::unsetenv(kRole);
            ::unsetenv(kRoleArgs);
            const ChildRole* role = nullptr;
            for (const ChildRole* r : roles())
                if (r->name_ == name) role = r;
            if (!role) std::fprintf(stderr, "this test program has no role \"%s\"\n", name.c_str());
            const int status = role ? role->body_(args) : 125;
            std::fflush(stdout);
            std::fflush(stderr);
            // Nothing of the test program's end: no report, no leak check.
            ::_exit(status);
        }
    };

    static bool install_runner() {
        ::testing::UnitTest::GetInstance()->listeners().Append(new Runner);
        return true;
    }

    std::string name_;
    Body body_;
};

} // namespace vcl_test
