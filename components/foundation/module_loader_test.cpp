/*
 * Exercises the module table with a real library built next to the test program: one load serving
 * several procedures, the error texts, and simultaneous requests. The table belongs to the whole
 * process and is never emptied between tests, so sizes are compared with one taken at the start of
 * a test, not with fixed numbers.
 */
#include "components/foundation/module_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/exceptions.h"

namespace Quorvelcube {
namespace {

// Built beside the test program, which looks there first for a bare name.
constexpr const char* test_module = "libfoundation_loadable_module.so";

std::string program_dir() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

TEST(ModuleLoader, LoadsAModuleOnceForAllItsProcedures) {
    modules_t& modules = modules_t::instance();
    const size_t before = modules.size();
    auto answer = reinterpret_cast<int (*)()>(get_module_proc(test_module, "loadable_answer"));
    EXPECT_EQ(answer(), 42);
    const size_t loaded = modules.size();
    // Not an exact comparison: an earlier test in the same process may already have loaded the
    // module.
    EXPECT_LE(loaded, before + 1);
    auto name = reinterpret_cast<const char* (*)()>(get_module_proc(test_module, "loadable_name"));
    EXPECT_STREQ(name(), "loadable module");
    EXPECT_EQ(modules.size(), loaded);
    EXPECT_EQ(modules.get_module(test_module), modules.get_module(test_module));

    // The same file under another name text is another entry.
    const std::string full = program_dir() + "/" + test_module;
    EXPECT_NE(modules.get_module(full), nullptr);
    EXPECT_EQ(modules.size(), loaded + 1);
}

TEST(ModuleLoader, FailuresNameModuleAndProcedure) {
    modules_t& modules = modules_t::instance();
    // Loads the module before the size is taken, so the failing calls below should leave the size
    // unchanged.
    get_module_proc(test_module, "loadable_answer");
    const size_t before = modules.size();
    try {
        get_module_proc(test_module, "no_such_procedure");
        ADD_FAILURE() << "no exception";
    } catch (const vcl::EOSError& e) {
        const std::string expected =
            std::string("Can not find procedure 'no_such_procedure' in module '") + test_module + "'.\r\n";
        EXPECT_EQ(e.Message().substr(0, expected.size()), expected);
        // The search starts behind the prefix, which itself contains the procedure's name; a match
        // must come from the loader's own text.
        EXPECT_NE(e.Message().find("no_such_procedure", expected.size()), std::string::npos) << e.Message();
    }
    EXPECT_EQ(modules.size(), before);

    // A failed load is not entered in the table, so the second round has to try again and fail in
    // the same way.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            get_module_proc("libno_such_module_here.so", "f");
            ADD_FAILURE() << "no exception";
        } catch (const vcl::EOSError& e) {
            EXPECT_EQ(e.Message().rfind("Error loading module 'libno_such_module_here.so'.\r\n", 0), 0u);
            // The quoted name in the prefix starts at index 22, so a search from 40 can only find
            // a later mention.
            EXPECT_NE(e.Message().find("libno_such_module_here.so", 40), std::string::npos) << e.Message();
        }
        EXPECT_EQ(modules.size(), before);
    }
}

TEST(ModuleLoader, ThreadsShareOneLoad) {
    // Sized in advance, so each thread writes its own element and nothing is reallocated; the
    // joins must come before the elements are read.
    std::vector<void*> found(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < found.size(); ++i)
        threads.emplace_back([&found, i] { found[i] = get_module_proc(test_module, "loadable_name"); });
    for (std::thread& t : threads) t.join();
    for (void* p : found) EXPECT_EQ(p, found[0]);
}

} // namespace
} // namespace Quorvelcube
