/*
 * Checks the path functions, the last-error helpers and the command line against the running
 * system, using /tmp, the test temp directory and /proc. Some tests change state that the whole
 * process shares, the current directory and the argument list, so the order of steps inside a test
 * matters. The expected error texts are those of glibc.
 */
#include "platform/os/paths.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/core/exceptions.h"
#include "platform/os/oserror.h"
#include "platform/os/params.h"

using namespace vcl;

TEST(Paths, ExpandFileNameResolvesByTheTextAlone) {
    const std::string saved = GetCurrentDir();
    ASSERT_TRUE(SetCurrentDir("/tmp"));
    const std::string cwd = GetCurrentDir(); // /tmp may itself be a link
    // Covers a ".." in the middle, at the end and above the root, a relative ".." that yields the
    // parent, and a path that need not exist.
    const std::pair<const char*, std::string> cases[] = {
        {"a/b/../c", cwd + "/a/c"},
        {"./x", cwd + "/x"},
        {"..", std::filesystem::path(cwd).parent_path().string()},
        {"/x/./y//z/", "/x/y/z/"},
        {"/x/y/..", "/x"},
        {"/../..", "/"},
        {"/", "/"},
        {"no/such/dir/file.txt", cwd + "/no/such/dir/file.txt"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(ExpandFileName(in), out) << in;
    // Cleared first, so that the code read below can only come from the failed call.
    SetLastError(0);
    EXPECT_EQ(ExpandFileName(""), "");
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    ASSERT_TRUE(SetCurrentDir(saved));
}

TEST(Paths, NameParts) {
    struct Case {
        const char* name;
        const char* path;
        const char* dir;
        const char* file;
        const char* ext;
    };
    // The rows cover a double extension, a name without a directory, a file under the root, a dot
    // only in the directory and a name ending in '/'.
    const Case cases[] = {
        {"/data/in/x.tar.gz", "/data/in/", "/data/in", "x.tar.gz", ".gz"},
        {"rules.xml", "", "", "rules.xml", ".xml"},
        {"/top", "/", "/", "top", ""},
        {"dir.d/noext", "dir.d/", "dir.d", "noext", ""},
        {"dir/", "dir/", "dir", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExtractFilePath(c.name), c.path) << c.name;
        EXPECT_EQ(ExtractFileDir(c.name), c.dir) << c.name;
        EXPECT_EQ(ExtractFileName(c.name), c.file) << c.name;
        EXPECT_EQ(ExtractFileExt(c.name), c.ext) << c.name;
    }
    EXPECT_EQ(ChangeFileExt("a/b.c/d.xml", ".csv"), "a/b.c/d.csv");
    // The dot in "b.c" lies before the last component, so the extension is appended, not
    // exchanged.
    EXPECT_EQ(ChangeFileExt("a/b.c/d", ".csv"), "a/b.c/d.csv");
    EXPECT_EQ(IncludeTrailingPathDelimiter("a"), "a/");
    EXPECT_EQ(IncludeTrailingPathDelimiter("a/"), "a/");
    EXPECT_EQ(ExcludeTrailingPathDelimiter("a/"), "a");
    EXPECT_EQ(ExcludeTrailingPathDelimiter("/"), "/");
    EXPECT_TRUE(IsRelativePath("a/b"));
    EXPECT_FALSE(IsRelativePath("/a"));
}

TEST(Paths, ExistenceAndTheCurrentDirectory) {
    const std::string dir = ::testing::TempDir();
    const std::string file = dir + "paths_test_file";
    std::ofstream(file) << "x";
    EXPECT_TRUE(FileExists(file));
    EXPECT_FALSE(FileExists(dir)); // a directory is no file
    EXPECT_TRUE(DirectoryExists(dir));
    EXPECT_FALSE(FileExists(file + ".missing"));
    EXPECT_FALSE(FileExists(""));
    std::filesystem::remove(file);

    EXPECT_FALSE(SetCurrentDir("/no/such/dir"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOENT));
}

TEST(Paths, LastErrorRaisesWithTheSystemText) {
    EXPECT_EQ(SysErrorMessage(ENOENT), "No such file or directory");
    EXPECT_EQ(SysErrorMessage(99999), "Unknown error 99999");
    EXPECT_TRUE(Win32Check(true));
    SetLastError(ERROR_ACCESS_DENIED);
    try {
        // Raises before FAIL() is reached; the 13 in the message is EACCES on Linux.
        Win32Check(false);
        FAIL() << "no exception";
    } catch (EOSError& e) {
        EXPECT_EQ(e.ErrorCode(), EACCES);
        EXPECT_EQ(e.Message(), "System Error.  Code: 13.\nPermission denied");
    }
}

TEST(Params, CommandLine) {
    EXPECT_FALSE(ParamStr(0).empty());
    EXPECT_FALSE(IsRelativePath(ParamStr(0)));
    // Four entries give a count of 3, since argv[0] is the program; indexes 4 and -1 lie just
    // outside the range.
    const char* argv[] = {"prog", "-l", "run.log", "rules.xml"};
    SetCommandLine(4, argv);
    EXPECT_EQ(ParamCount(), 3);
    EXPECT_EQ(ParamStr(1), "-l");
    EXPECT_EQ(ParamStr(3), "rules.xml");
    EXPECT_EQ(ParamStr(4), "");
    EXPECT_EQ(ParamStr(-1), "");
    SetCommandLine({"prog"});
    EXPECT_EQ(ParamCount(), 0);
    // An empty list must also count 0 and not -1.
    SetCommandLine({});
    EXPECT_EQ(ParamCount(), 0);
}
