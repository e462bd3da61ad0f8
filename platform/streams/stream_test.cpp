/*
 * Exercises the stream classes in memory, on disk and through a minimal stream of its own. That
 * minimal stream supplies just reading, writing and seeking, so sizing, copying and the raising
 * buffer calls must be built from those three. The file test writes a temporary file, reopens it,
 * deletes it and then expects opening to fail, so its blocks depend on their order.
 */
#include "platform/streams/stream.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

using namespace vcl;

namespace {

// A stream that implements only the three primitives.
class TTrickle : public TStream {
    VCL_CLASS(TTrickle, TStream)
public:
    explicit TTrickle(std::string data) : data_(std::move(data)) {}
    int64_t Read(void* buf, int64_t count) override {
        // Seek may leave pos_ beyond the data, which makes this difference negative; the next test
        // turns that into an ordinary end of data.
        const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(data_.size()) - pos_);
        if (n <= 0) return 0;
        std::memcpy(buf, data_.data() + pos_, static_cast<size_t>(n));
        pos_ += n;
        return n;
    }
    // Accepting no bytes is what drives WriteBuffer into its error path below.
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, int origin) override {
        const int64_t base = origin == 0 ? 0 : origin == 1 ? pos_ : static_cast<int64_t>(data_.size());
        if (origin > 2 || base + offset < 0) return -1;
        return pos_ = base + offset;
    }

private:
    std::string data_;
    int64_t pos_ = 0;
};

// The process id keeps test processes running at the same time from sharing a file.
std::string temp_path(const char* name) {
    return std::string(::testing::TempDir()) + name + std::to_string(::getpid());
}

}  // namespace

TEST(StreamTest, MemoryStreamGrowsSeeksAndResizes) {
    TMemoryStream ms;
    ms.WriteBuffer("hello", 5);
    EXPECT_EQ(ms.Size(), 5);
    EXPECT_EQ(ms.Position(), 5);
    EXPECT_EQ(ms.Seek(-2, soFromEnd), 3);
    char buf[8] = {};
    EXPECT_EQ(ms.Read(buf, 8), 2);
    EXPECT_EQ(std::string(buf, 2), "lo");
    EXPECT_EQ(ms.Seek(0, 3), -1);
    EXPECT_EQ(ms.Seek(-1, soFromBeginning), -1);
    // Writing past the end fills the gap with zeros.
    ms.SetPosition(7);
    ms.WriteBuffer("!", 1);
    EXPECT_EQ(std::string(static_cast<const char*>(ms.Memory()), 8), std::string("hello\0\0!", 8));
    // The position was 8, past the new end, so shrinking has to pull it back to 2.
    ms.SetSize(2);
    EXPECT_EQ(ms.Position(), 2);
    EXPECT_EQ(ms.Size(), 2);
    ms.Clear();
    EXPECT_EQ(ms.Size(), 0);
    EXPECT_THROW(ms.ReadBuffer(buf, 1), EReadError);
}

TEST(StreamTest, SizeAndBuffersWorkOverThePrimitivesAlone) {
    TTrickle t("0123456789");
    // Starting at 4 shows that Size, which has to seek to find the end, puts the position back.
    t.SetPosition(4);
    EXPECT_EQ(t.Size(), 10);
    EXPECT_EQ(t.Position(), 4);
    TMemoryStream copy;
    EXPECT_EQ(copy.CopyFrom(&t, 0), 10);  // the whole source, from its start
    EXPECT_EQ(std::string(static_cast<const char*>(copy.Memory()), 10), "0123456789");
    // Two bytes remain here, fewer than the five requested.
    t.SetPosition(8);
    char buf[5];
    // A short read is a read error for ReadBuffer.
    try {
        t.ReadBuffer(buf, 5);
        FAIL();
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), "Stream read error");
    }
    try {
        t.WriteBuffer(buf, 1);
        FAIL();
    } catch (const EWriteError& e) {
        EXPECT_EQ(e.Message(), "Stream write error");
    }
}

TEST(StreamTest, FileStreamModesAndErrors) {
    const std::string path = temp_path("vcl_stream_");
    {
        TFileStream f(path, fmCreate);
        f.WriteBuffer("abcdef", 6);
        // Cuts the six written bytes to "abcd", which the later blocks read.
        f.SetSize(4);
        EXPECT_EQ(f.Size(), 4);
    }
    {
        TFileStream f(path, fmOpenRead | fmShareDenyWrite);
        char buf[4];
        f.ReadBuffer(buf, 4);
        EXPECT_EQ(std::string(buf, 4), "abcd");
        // On a read-only file the plain Write reports 0 bytes instead of raising.
        EXPECT_EQ(f.Write("x", 1), 0);
    }
    TMemoryStream ms;
    ms.LoadFromFile(path);
    EXPECT_EQ(ms.Size(), 4);
    std::remove(path.c_str());
    try {
        TFileStream f(path, fmOpenRead);
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(), "Cannot open file " + path);
    }
    try {
        TFileStream f("/nonexistent-dir/x", fmCreate);
        FAIL();
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message(), "Cannot create file /nonexistent-dir/x");
    }
}
