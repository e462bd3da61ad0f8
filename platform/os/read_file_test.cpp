#include "platform/os/read_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/data/sql_test_support.h"

namespace vcl {
namespace {

// A name of a socket or pipe the process holds reads that descriptor (a
// socket's name cannot be opened); a regular file's name opens it anew,
// from its start, whatever the descriptor has read; a descriptor that
// cannot read is EBADF, and other names open as named.
TEST(ReadFile, OwnDescriptorsAreReadAsTheyAreOpen) {
    const auto read_from = [](int fd) {
        std::string text;
        char buffer[64];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
        ::close(fd);
        return text;
    };
    int sockets[2], pipe_ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    ASSERT_EQ(::pipe(pipe_ends), 0);
    vcl_test::TempDir dir;
    const std::string text_file = dir.path() + "/file.txt";
    std::ofstream(text_file) << "whole file";
    const int file = ::open(text_file.c_str(), O_RDONLY);
    char skipped[6];
    ASSERT_EQ(::read(file, skipped, sizeof skipped), 6);
    const struct {
        std::string name;
        int written; // the descriptor the test writes "sent" to and closes, or -1
        std::string read;
    } cases[] = {
        {"/dev/fd/" + std::to_string(sockets[0]), sockets[1], "sent"},
        {"/proc/self/fd/" + std::to_string(pipe_ends[0]), pipe_ends[1], "sent"},
        {"/proc/thread-self/fd/" + std::to_string(file), -1, "whole file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.written >= 0) {
            EXPECT_EQ(::write(c.written, "sent", 4), 4);
            ::close(c.written);
        }
        const int fd = OpenForReading(c.name);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        EXPECT_EQ(read_from(fd), c.read);
    }
    EXPECT_GE(::fcntl(sockets[0], F_GETFD), 0) << "the process's own descriptor was closed";
    for (const int fd : {sockets[0], pipe_ends[0], file}) ::close(fd);

    ASSERT_EQ(::pipe(pipe_ends), 0);
    errno = 0;
    EXPECT_EQ(OpenForReading("/dev/fd/" + std::to_string(pipe_ends[1])), -1);
    EXPECT_EQ(errno, EBADF);
    for (const int fd : pipe_ends) ::close(fd);
    errno = 0;
    EXPECT_EQ(OpenForReading(dir.path() + "/missing.txt"), -1);
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
} // namespace vcl
