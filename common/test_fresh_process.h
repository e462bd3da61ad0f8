// For tests that need the process-wide registries as they are at start
// (exact ids of a fresh process, tables run to exhaustion, objects that
// nothing creates again once destroyed): the body runs in a fresh process of
// the same test executable, so the test passes whatever ran before it in
// this process. gtest's "threadsafe" death-test style re-executes the binary
// for just this test, so static state starts afresh.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace vorn {

inline void run_in_fresh_process(const std::function<void()>& body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            body();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace vorn
