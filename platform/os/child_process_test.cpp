#include "platform/os/child_process_test_util.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/os/child_role_test_util.h"

namespace {

int status_of(pid_t pid) {
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Status 0 when its arguments are those that RolesGetTheirArgumentsWhole
// gives, 1 otherwise.
int echo_arguments(const std::vector<std::string>& args) {
    const std::vector<std::string> given{"", "a b", "x=y", "line\nbreak", "VCL_TEST_ROLE=other"};
    return args == given && !std::getenv("VCL_TEST_ROLE") && !std::getenv("VCL_TEST_ROLE_ARGS_0") ? 0 : 1;
}
const vcl_test::ChildRole kEcho("echo", echo_arguments);

} // namespace

// A child that allocates or frees ends at once with its own status, where
// the sanitizer's hooks tell it; one that only makes system calls runs its
// program. The hooks see every allocation, so this holds whether or not
// another thread held a lock at the fork.
TEST(ForkChild, ChildrenThatAllocateAreCaught) {
    if (!__sanitizer_install_malloc_and_free_hooks)
        GTEST_SKIP() << "needs AddressSanitizer's allocation hooks";
    const vcl_test::Command command = vcl_test::CommandOf({"true"});
    EXPECT_EQ(status_of(vcl_test::ForkChild([&] { vcl_test::ExecOrExit(command); })), 0);
    EXPECT_EQ(status_of(vcl_test::ForkChild([] {
                  const std::string made(100, 'x');
                  ::_exit(int(made.size()));
              })),
              vcl_test::kAllocatedInChild);
}

// A role's arguments arrive as they were given, whatever they hold, and its
// status comes back; its body, and so every program it starts, sees none of
// the variables that carried them.
TEST(ForkChild, RolesGetTheirArgumentsWhole) {
    const vcl_test::Command echo = kEcho.CommandFor({"", "a b", "x=y", "line\nbreak", "VCL_TEST_ROLE=other"});
    EXPECT_EQ(status_of(vcl_test::ForkChild([&] { vcl_test::ExecOrExit(echo); })), 0);
    const vcl_test::Command mismatch = kEcho.CommandFor({"other"});
    EXPECT_EQ(status_of(vcl_test::ForkChild([&] { vcl_test::ExecOrExit(mismatch); })), 1);
}
