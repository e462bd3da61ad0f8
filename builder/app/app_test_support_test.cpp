// The process helpers of the program's tests.
#include "builder/app/app_test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/os/child_process_test_util.h"

namespace {

pid_t watched_parent = 0;

// Where the sanitizer's hooks see allocations: a child of this process
// that allocates or frees ends at once with its own status.
void refuse_in_children() {
    if (watched_parent != 0 && ::getpid() != watched_parent) ::_exit(vcl_test::kAllocatedInChild);
}

} // namespace

// Started while another thread allocates without pause, as a download
// server's does, each program runs: the child allocates nothing between the
// fork and the exec, so it can never wait for an allocator lock that the
// other thread held at the fork. Where the sanitizer's hooks see every
// allocation, a child that allocates at all fails the first start, held
// lock or not.
TEST(StartProgram, StartsWhileAnotherThreadAllocates) {
    if (__sanitizer_install_malloc_and_free_hooks) {
        watched_parent = ::getpid();
        __sanitizer_install_malloc_and_free_hooks([](const volatile void*, size_t) { refuse_in_children(); },
                                                  [](const volatile void*) { refuse_in_children(); });
    }
    vcl_test::TempDir dir;
    std::atomic<bool> done{false};
    std::thread busy([&] {
        std::vector<std::unique_ptr<char[]>> blocks(64);
        for (size_t i = 0; !done; ++i) blocks[i % blocks.size()] = std::make_unique<char[]>(16 + i % 1024);
    });
    int started = 0;
    int exit = 0;
    for (; started < 20 && exit == 0; ++started)
        exit = app_test::run_program("/bin/true", {}, dir.path()).exit;
    done = true;
    busy.join();
    watched_parent = 0;
    EXPECT_EQ(exit, 0) << "start " << started;
}
