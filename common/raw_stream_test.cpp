/*
 * Tests the raw streams through two scripted streams, probe_istream and bounded_ostream, and
 * through the wrappers over standard string streams. They pin down which state bits each operation
 * leaves, which failure text wins under a given exception mask, and that gcount() is right even
 * when the call throws. Others check that closing happens once and that the state of a wrapper and
 * its standard stream follow each other, including the case of a stream without a buffer.
 */
#include "common/raw_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

using namespace vorn;

namespace {

constexpr int32_t eof_fail = raw_ios::eofbit | raw_ios::failbit;

// What a read or write throws: nullopt when nothing, else what().
template <class F> std::optional<std::string> thrown_text(F f) {
    try {
        f();
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

// An input stream whose do_read can be scripted.
class probe_istream : public raw_istream {
public:
    // When a wrapper derives from this class, the wrapper's destructor closes first, and this call
    // then finds the stream closed and does nothing.
    ~probe_istream() override { close_quietly(); }
    int closes = 0;
    bool throw_in_read = false;
    int32_t bits_set_in_read = 0;

protected:
    size_t do_read(void* buffer, size_t n) override {
        if (throw_in_read) throw std::runtime_error("source failed");
        // Does not throw here even when the bit is masked, because the running read has switched
        // raising off. The full count is still returned, so a failure can come only from the bit.
        if (bits_set_in_read) setstate(bits_set_in_read);
        std::memset(buffer, 'x', n);
        return n;
    }
    void do_close() override { ++closes; }
};

// An output stream that takes at most `room` bytes in all.
class bounded_ostream : public raw_ostream {
public:
    explicit bounded_ostream(size_t room) : room_(room) {}
    std::string data;

protected:
    size_t do_write(const void* buffer, size_t n) override {
        // data never grows beyond room_, so the unsigned subtraction cannot wrap. With room 3,
        // "ab" is taken whole and "cdef" gives up one byte.
        size_t k = std::min(n, room_ - data.size());
        data.append(static_cast<const char*>(buffer), k);
        return k;
    }

private:
    size_t room_;
};

TEST(RawStream, ShortReadSetsEofAndFailAndThrowsByMask) {
    struct Case {
        int32_t mask;
        std::optional<std::string> text;
    };
    // The read is the same in each case, 4 bytes of 10, and only the mask differs. With both bits
    // masked the eofbit text wins; a badbit mask stays silent because a short read does not set
    // badbit.
    const Case cases[] = {
        {0, std::nullopt},
        {eof_fail, "end-of-file condition on a raw stream object"},
        {raw_ios::failbit, "raw stream object has failbit set"},
        {raw_ios::badbit, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        std::istringstream src("abcd");
        raw_basic_istream<char> s(&src);
        s.exceptions(c.mask);
        char buf[10];
        EXPECT_EQ(thrown_text([&] { s.read(buf, sizeof buf); }), c.text);
        EXPECT_EQ(s.gcount(), 4u);
        EXPECT_EQ(s.rdstate(), eof_fail);
        EXPECT_EQ(std::string(buf, 4), "abcd");
    }
}

TEST(RawStream, NothingMovesOnceAStateBitIsSet) {
    std::istringstream src("abcd");
    raw_basic_istream<char> in(&src);
    char buf[8];
    in.read(buf, 8);
    // Stopped by eofbit before reaching the source, but the count is still reset, so gcount() does
    // not repeat the 4 of the first read.
    in.read(buf, 2);
    EXPECT_EQ(in.gcount(), 0u);
    EXPECT_EQ(in.rdstate(), eof_fail);

    // Any bit stops a write, failbit alone included; a short write adds
    // failbit only.
    bounded_ostream out(3);
    out.write("ab", 2);
    out.write("cdef", 4);
    EXPECT_EQ(out.gcount(), 1u);
    EXPECT_EQ(out.rdstate(), raw_ios::failbit);
    out.write("g", 1);
    EXPECT_EQ(out.gcount(), 0u);
    EXPECT_EQ(out.data, "abc");
}

TEST(RawStream, CloseRunsOnceAndClosedStreamsAreInert) {
    probe_istream s;
    s.close();
    s.close();
    EXPECT_EQ(s.closes, 1);
    EXPECT_EQ(s.rdstate(), raw_ios::closed);
    char buf[4];
    // The closed word -1 contains badbit and eofbit, so read returns before do_read.
    s.read(buf, 4);
    EXPECT_EQ(s.gcount(), 0u);

    // A wrapper over nothing starts closed; an owning wrapper frees what it
    // wraps when it closes.
    raw_basic_istream<char> empty(nullptr);
    EXPECT_TRUE(empty.is_closed());
    EXPECT_EQ(empty.seek(0, raw_ios::beg), -1);

    auto* owned = new std::string(100, 'o');
    {
        // The wrapper's do_close override replaces the counting one of probe_istream, and its
        // destructor runs it while the override can still be reached.
        raw_stream_wrapper<std::string, probe_istream> w(owned, true);
        EXPECT_EQ(w.stream(), owned);
    }
    // ASan reports a leak if the wrapper did not delete it.
}

TEST(RawStream, ExceptionMaskThrowsForBitsAlreadySet) {
    std::istringstream src("");
    raw_basic_istream<char> s(&src);
    char c;
    s.read(&c, 1);
    ASSERT_EQ(s.rdstate(), eof_fail);
    EXPECT_EQ(thrown_text([&] { s.exceptions(raw_ios::failbit); }), "raw stream object has failbit set");
    // exceptions() stores the mask before it throws, so mask 7 is still in force for the clear()
    // that follows, where badbit takes precedence over eofbit.
    EXPECT_EQ(thrown_text([&] { s.exceptions(7); }), "end-of-file condition on a raw stream object");
    EXPECT_EQ(thrown_text([&] { s.clear(raw_ios::badbit | raw_ios::eofbit); }),
              "raw stream object has badbit set");
    s.exceptions(0);
    // 8 is none of the three named bits: it is stored silently under an empty mask, and once
    // masked it falls through to the last text.
    EXPECT_EQ(thrown_text([&] { s.clear(8); }), std::nullopt);
    EXPECT_EQ(thrown_text([&] { s.exceptions(8); }), "raw stream object has illegal state bit set");
    // The failure is a standard stream failure.
    EXPECT_THROW(s.exceptions(8), std::ios_base::failure);
}

TEST(RawStream, ExceptionFromTheSourceSetsBadbit) {
    for (int32_t mask : {0, int(raw_ios::badbit)}) {
        probe_istream s;
        s.throw_in_read = true;
        s.exceptions(mask);
        char buf[4];
        auto text = thrown_text([&] { s.read(buf, 4); });
        // With badbit masked the source's own exception is rethrown, not a raw_ios::failure;
        // without it the exception is swallowed and only the state tells.
        EXPECT_EQ(text, mask ? std::optional<std::string>("source failed") : std::nullopt);
        EXPECT_EQ(s.rdstate(), raw_ios::badbit);
        EXPECT_EQ(s.gcount(), 0u);
    }
}

TEST(RawStream, BitsSetDuringAReadAreRaisedAfterIt) {
    probe_istream s;
    s.exceptions(raw_ios::badbit);
    s.bits_set_in_read = raw_ios::badbit;
    char buf[4];
    EXPECT_EQ(thrown_text([&] { s.read(buf, 4); }), "raw stream object has badbit set");
    // A count of 4 shows that do_read ran to its end; a throw from inside it would have left 0.
    EXPECT_EQ(s.gcount(), 4u);
}

TEST(RawStream, StandardStreamWrappersMirrorStateAndSeek) {
    std::istringstream src("abcdef");
    raw_basic_istream<char> in(&src);
    char buf[8];
    in.read(buf, 2);
    EXPECT_EQ(in.seek(0, raw_ios::cur), 2);
    EXPECT_EQ(in.seek(-1, raw_ios::end), 5);
    // The seek left the position at 5 of 6, so only "f" arrives and the short read sets both bits
    // on the source as well.
    in.read(buf, 4);
    EXPECT_EQ(in.gcount(), 1u);
    EXPECT_EQ(src.rdstate(), std::ios_base::eofbit | std::ios_base::failbit);
    // While failbit is set the wrapper refuses to seek.
    EXPECT_EQ(in.seek(0, raw_ios::beg), -1);
    // The wrapper's clear() also clears the standard stream, which lets the next seek and read
    // work.
    in.clear();
    EXPECT_TRUE(src.good());
    EXPECT_EQ(in.seek(1, raw_ios::beg), 1);
    in.read(buf, 1);
    EXPECT_EQ(buf[0], 'b');

    // A standard stream without a buffer has badbit, and the raw one with it.
    std::istream bufferless(nullptr);
    raw_basic_istream<char> none(&bufferless);
    EXPECT_EQ(none.rdstate(), raw_ios::badbit);
    // The two states part here: the raw word becomes good, while a standard stream without a
    // buffer puts badbit back on every clear().
    none.clear();
    EXPECT_EQ(none.rdstate(), raw_ios::goodbit);
    EXPECT_TRUE(bufferless.bad());

    std::ostringstream sink;
    raw_basic_ostream<char> out(&sink);
    out.write("hello", 5);
    EXPECT_EQ(out.gcount(), 5u);
    EXPECT_EQ(out.seek(0, raw_ios::cur), 5);
    EXPECT_EQ(sink.str(), "hello");

    std::ostream broken(nullptr);
    raw_basic_ostream<char> refused(&broken);
    // Needed to get past the check in write(), which would otherwise return at once on badbit. The
    // write then reaches the standard stream, fails there, and badbit is copied back.
    refused.clear();
    refused.write("x", 1);
    EXPECT_EQ(refused.gcount(), 0u);
    EXPECT_TRUE(refused.bad());
}

} // namespace
