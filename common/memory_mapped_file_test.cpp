/*
 * Checks file mappings against real temporary files filled with a computable byte pattern. The
 * tests cover the rounding of view offsets, writes that reach the file, refused access modes and
 * sizes, and the lifetimes of descriptors and references. The first test sets the process-wide
 * granularity to 65536 and does not restore it, so tests that run later in the same process use it
 * too; the expectations of the others hold for any valid granularity.
 */
#include "common/memory_mapped_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/system_error.h"

using namespace vorn;

namespace {

// The values repeat every 251 bytes, which does not divide 65536, so a view misplaced by one
// granule shows different bytes: 65536 leaves 25 modulo 251, a shift of 22 in the value.
unsigned char pattern(int64_t i) {
    return static_cast<unsigned char>(i * 31 % 251);
}

// A temporary file of n pattern bytes, removed at the end.
class TempFile {
public:
    explicit TempFile(int64_t n) {
        char tmpl[] = "/tmp/mmap-test-XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd < 0) throw std::runtime_error("mkstemp");
        path = tmpl;
        std::vector<unsigned char> bytes(static_cast<size_t>(n));
        for (int64_t i = 0; i < n; ++i) bytes[static_cast<size_t>(i)] = pattern(i);
        if (n && write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("write");
        ::close(fd);
    }
    ~TempFile() { unlink(path.c_str()); }
    int open(int flags) const { return ::open(path.c_str(), flags); }
    // Asks the file system by path on each call, so growth made through another descriptor is
    // seen.
    int64_t size() const {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
    }
    std::string path;
};

// Catches only E and types derived from it; another exception leaves the function and fails the
// test. The fallback text matches none of the expected messages.
template <class E, class F> std::string error_text(F f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "(no exception)";
}

TEST(MemoryMappedFile, ViewsStartAtTheGranularity) {
    set_mapping_granularity(65536);
    TempFile tf(200000);
    int fd = tf.open(O_RDWR);
    PMemoryMappedFileP file(new PMemoryMappedFile(fd, 0, 2));
    ::close(fd); // the mapping keeps its own descriptor
    EXPECT_EQ(file->extent(), 200000);

    // 70000 rounds down to 65536, so the view is 80000 - 65536 = 14464 bytes long and the
    // requested byte sits at index 4464.
    PMemMapping::_mapping_t view(file, 70000, 80000, 2);
    EXPECT_EQ(view.view_offset, 65536);
    EXPECT_EQ(view.view_length, 14464);
    EXPECT_EQ(view.view_base[4464], pattern(70000));

    // from >= to: from the rounded offset to the end of the mapping.
    for (int64_t to : {70000, 100}) {
        PMemMapping::_mapping_t rest(file, 70000, to, 0);
        EXPECT_EQ(rest.view_offset, 65536);
        EXPECT_EQ(rest.view_length, 0);
        EXPECT_EQ(rest.mapped_length, 200000u - 65536u);
        EXPECT_EQ(rest.view_base[200000 - 65536 - 1], pattern(199999));
    }

    PMemMapping m(file, 70000, 10000, 2);
    EXPECT_EQ(m.data()[0], pattern(70000));
    EXPECT_EQ(m.size(), 10000u);
    PMemMapping whole(file, 0);
    EXPECT_EQ(whole.size(), 200000u);
    EXPECT_EQ(whole.data()[131072], pattern(131072));

    // One range per margin check: a start beyond the extent, an end one byte past it, and a
    // negative start. The init-captures are there because C++17 lambdas cannot capture structured
    // bindings directly.
    for (auto [from, to] : {std::pair<int64_t, int64_t>{300000, 0}, {150000, 200001}, {-1, 10}}) {
        EXPECT_EQ(error_text<std::out_of_range>(
                      [&, from = from, to = to] { PMemMapping::_mapping_t v(file, from, to, 0); }),
                  "The mapping margins is out of range");
    }
}

TEST(MemoryMappedFile, WritesThroughAViewReachTheFile) {
    TempFile tf(0);
    int fd = tf.open(O_RDWR);
    {
        PMemoryMappedFileP file(new PMemoryMappedFile(fd, 3 * 65536 + 5, 2));
        EXPECT_EQ(tf.size(), 3 * 65536 + 5); // grown to the mapping
        // Starts at 131079 and runs 65534 bytes, ending exactly at the extent of 196613. Both ends
        // are unaligned, and size() must still exclude the skipped leading bytes.
        PMemMapping tail(file, 2 * 65536 + 7, 65536 - 2, 2);
        for (size_t i = 0; i < tail.size(); ++i) tail.data()[i] = pattern(static_cast<int64_t>(i));
    }
    std::vector<unsigned char> back(65536 - 2);
    // Reads through the original descriptor after the view and the mapping are gone; MAP_SHARED is
    // what carries the writes to the file.
    ASSERT_EQ(pread(fd, back.data(), back.size(), 2 * 65536 + 7), static_cast<ssize_t>(back.size()));
    for (size_t i = 0; i < back.size(); ++i) ASSERT_EQ(back[i], pattern(static_cast<int64_t>(i))) << i;
    ::close(fd);
}

TEST(MemoryMappedFile, ReadOnlyMappings) {
    TempFile tf(5000);
    int fd = tf.open(O_RDONLY);
    // A negative size means the whole file; mode 0 maps for reading, which
    // a read-only descriptor allows.
    PMemoryMappedFileP file(new PMemoryMappedFile(fd, -5, 0));
    EXPECT_EQ(file->extent(), 5000);
    PMemMapping view(file, 0);
    EXPECT_EQ(view.data()[4999], pattern(4999));
    // The descriptor was accepted for reading, so here it is the view that refuses, because its
    // mode asks for more than the file mapping allows.
    EXPECT_THROW(PMemMapping(file, 0, 0, 2), system_error);

    // Read-write over a read-only descriptor, or read-only beyond the end of
    // the file, is refused when the mapping is made.
    EXPECT_THROW(PMemoryMappedFile(fd, 0, 2), system_error);
    EXPECT_THROW(PMemoryMappedFile(fd, 6000, 0), system_error);
    // Neither refused mapping may have grown the file: both checks come before ftruncate.
    EXPECT_EQ(tf.size(), 5000);
    ::close(fd);
}

TEST(MemoryMappedFile, BadHandlesAndLifetimes) {
    const char* bad = "Attempt to open memory mapping on a bad file handle";
    EXPECT_EQ(error_text<std::runtime_error>([] { PMemoryMappedFile(-1, 0, 2); }), bad);
    TempFile tf(100);
    int fd = tf.open(O_RDWR);
    ::close(fd);
    EXPECT_EQ(error_text<std::runtime_error>([fd] { PMemoryMappedFile(fd, 0, 2); }), bad);

    fd = tf.open(O_RDWR);
    PMemoryMappedFileP file(new PMemoryMappedFile(fd, 0, 2));
    ::close(fd);
    PMemMapping view(file, 10, 0, 2);
    // One reference belongs to file, the other to the _mapping_t inside view.
    EXPECT_EQ(file->refcount(), 2);
    file = nullptr; // the view keeps the mapping
    EXPECT_EQ(view.data()[0], pattern(10));
    EXPECT_EQ(view.mapping()->file->refcount(), 1);
}

} // namespace
