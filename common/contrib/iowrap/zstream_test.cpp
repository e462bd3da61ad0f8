/*
 * Checks the gzip layer at both levels: the handle functions and the stream classes above them.
 * Round trips compress through gzip() and read back through open_reader(), read_all() and
 * gunzip(), while the gzip program serves as an independent judge of the format. Damaged input,
 * missing callbacks, full sinks and throwing buffers come from altered bytes, callback tables and
 * stream buffers defined next to the tests that use them. A compressed string is complete only
 * once its writer has been closed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "common/contrib/iowrap/raw_zstream.h"
#include "common/contrib/iowrap/zstream.h"
#include "common/contrib/iowrap/zstreambuf.h"
#include "common/raw_stream.h"

using namespace vorn;
namespace fs = std::filesystem;

namespace {

std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

// Text-like data that deflate really compresses, so that a flipped byte
// lands in Huffman codes.
std::string text_bytes(size_t n) {
    std::string s;
    // The numbers jump about (0, 919, 838, ...), so the lines are similar but not equal; the last
    // one is cut to reach exactly n bytes.
    for (int i = 0; s.size() < n; ++i) s += "line " + std::to_string(i * 7919 % 1000) + " of the cube\n";
    s.resize(n);
    return s;
}

std::string gzip(const std::string& data, const char* mode = "w") {
    std::ostringstream sink;
    raw_basic_zstream<raw_ostream> z(sink, mode);
    z.write(data.data(), data.size());
    // Checked before close(), because the trailer is written only there; for the same reason
    // sink.str() must come after close().
    EXPECT_TRUE(z.good());
    z.close();
    return sink.str();
}

raw_basic_zstream<raw_istream>* open_reader(const std::string& bytes) {
    return new raw_basic_zstream<raw_istream>(
        new raw_basic_istream<char>(new std::istringstream(bytes), true));
}

// Everything the stream delivers until it stops.
std::string read_all(raw_istream& in) {
    std::string out;
    char buf[7000];
    do {
        in.read(buf, sizeof buf);
        // The last read comes up short and fails, yet gcount() still tells how many bytes it
        // delivered, so they are appended before the state is tested.
        out.append(buf, in.gcount());
    } while (in.good());
    return out;
}

std::string gunzip(const std::string& bytes, int32_t* state = nullptr) {
    std::unique_ptr<raw_basic_zstream<raw_istream>> in(open_reader(bytes));
    std::string out = read_all(*in);
    if (state) *state = in->rdstate();
    return out;
}

class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "zstream-XXXXXX").string();
        // mkdtemp replaces the X characters inside tmpl itself, so path is taken from it
        // afterwards; when the constructor throws, the destructor does not run and nothing is
        // removed.
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
        path = tmpl;
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;

    void write(const std::string& name, const std::string& data) const {
        std::ofstream(path / name, std::ios::binary) << data;
    }
    std::string read(const std::string& name) const {
        std::ifstream f(path / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    void run(const std::string& command) const {
        std::string line = "cd '" + path.string() + "' && " + command;
        // A fatal assertion leaves only run(), not the calling test, which goes on to its own
        // checks.
        ASSERT_EQ(std::system(line.c_str()), 0) << line;
    }
};

TEST(Zstream, EmptyStreamIsHeaderEmptyBlockAndTrailer) {
    const unsigned char expected[] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 11,
                                      0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(gzip(""), std::string(reinterpret_cast<const char*>(expected), sizeof expected));
    int32_t state = 0;
    EXPECT_EQ(gunzip(gzip(""), &state), "");
    // The read asks for 7000 bytes and gets none, so the end also counts as a failed read; badbit
    // must stay clear.
    EXPECT_EQ(state, raw_ios::eofbit | raw_ios::failbit);
}

TEST(Zstream, InteroperatesWithTheGzipProgram) {
    TempDir dir;
    const std::string first = random_bytes(1 << 20, 1) + text_bytes(100000);
    const std::string second = text_bytes(300000);

    // Ours, read by gzip.
    dir.write("ours.gz", gzip(first));
    dir.run("gzip -dc ours.gz > ours.out");
    EXPECT_TRUE(dir.read("ours.out") == first);

    // gzip's, with the file name in the header, and two members in a row.
    dir.write("first.bin", first);
    dir.write("second.bin", second);
    dir.run("gzip -k first.bin && gzip -k -9 second.bin && cat first.bin.gz second.bin.gz > both.gz");
    const std::string theirs = dir.read("first.bin.gz");
    ASSERT_GT(theirs.size(), 3u);
    // Makes sure the input really has the optional name field, or the next check would not
    // exercise skipping it.
    ASSERT_TRUE(theirs[3] & 0x08) << "gzip did not store the name";
    EXPECT_TRUE(gunzip(theirs) == first);
    int32_t state = 0;
    // Equality with first + second shows that the reader crosses from one member to the next
    // without reporting an end in between.
    EXPECT_TRUE(gunzip(dir.read("both.gz"), &state) == first + second);
    EXPECT_EQ(state, raw_ios::eofbit | raw_ios::failbit);
}

TEST(Zstream, FinishingWhenTheOutputBufferIsFull) {
    // Stored blocks of these sizes leave the 16384-byte output buffer exactly
    // full when the last write returns.
    const std::string data = random_bytes(40000, 3);
    for (size_t n : {33002u, 33333u, 34345u}) {
        SCOPED_TRACE(n);
        const std::string part = data.substr(0, n);
        // Level 0 stores the data uncompressed, so the output size depends on n and not on the
        // random content; another level would miss the full buffer.
        EXPECT_TRUE(gunzip(gzip(part, "w0")) == part);
    }
}

TEST(Zstream, DataWithoutTheMagicPassesThrough) {
    const std::string plain = "plain text, not compressed";
    EXPECT_EQ(gunzip(plain), plain);

    // After the end, seeking back still finds the data.
    std::unique_ptr<raw_basic_zstream<raw_istream>> in(open_reader(plain));
    read_all(*in);
    in->clear();
    EXPECT_EQ(in->seek(6, raw_ios::beg), 6);
    EXPECT_EQ(read_all(*in), plain.substr(6));
}

TEST(Zstream, DamageIsReportedAsCorruptNotAsEnd) {
    const std::string data = text_bytes(200000);
    const std::string good = gzip(data);
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string body = good, crc = good, length = good;
    body[good.size() / 2] ^= 0x10;
    // The trailer is the last 8 bytes, CRC-32 then length, 4 each: size - 6 is the third CRC byte.
    crc[good.size() - 6] ^= 0x01;
    // The truncated trailer loses 3 of the 4 length bytes. The bad header keeps the two magic
    // bytes, as otherwise the data would pass through as plain text, and changes the method byte
    // from 8 to 7; its explicit length keeps the embedded null.
    const Case cases[] = {
        {"flipped deflate byte", body},
        {"flipped CRC byte", crc},
        {"truncated deflate data", good.substr(0, good.size() / 2)},
        {"truncated trailer", good.substr(0, good.size() - 3)},
        {"bad member header", std::string("\x1F\x8B\x07\x00", 4) + good.substr(4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t state = 0;
        gunzip(c.bytes, &state);
        EXPECT_TRUE(state & raw_ios::badbit);

        std::unique_ptr<raw_basic_zstream<raw_istream>> in(open_reader(c.bytes));
        in->exceptions(raw_ios::badbit);
        try {
            read_all(*in);
            ADD_FAILURE() << "no exception";
        } catch (const raw_ios::failure& e) {
            EXPECT_EQ(std::string(e.what()).rfind("corrupt gzip data: ", 0), 0u) << e.what();
        }
    }
}

TEST(Zstream, CrcMismatchKeepsTheDecodedBytesThenFails) {
    const std::string data = text_bytes(5000);
    std::string bytes = gzip(data);
    bytes[bytes.size() - 8] ^= 0xFF;
    std::istringstream src(bytes);
    raw_basic_istream<char> raw(&src);
    // Non-owning and on the stack: buf, raw and src must outlive h, which uses them until
    // zstream_close().
    zlib::irawstream_zstreambuf buf(&raw, false);
    zstream_handle h = zstream_open(&buf, "r");
    ASSERT_NE(h, nullptr);
    std::string out(10000, '\0');
    // One call meets both the data and the bad CRC: it asks for 10000 bytes, returns the 5000
    // decoded ones and records the error, which the next read answers with -1.
    EXPECT_EQ(zstream_read(h, out.data(), out.size()), 5000);
    EXPECT_EQ(out.substr(0, 5000), data);
    EXPECT_EQ(zstream_error(h, nullptr), zstream_data_error);
    EXPECT_EQ(zstream_read(h, out.data(), 1), -1);
    // Seeking to the start would normally rewind, but a data error is not cured that way, and
    // close still returns its code.
    EXPECT_EQ(zstream_seek(h, 0, 0), -1);
    EXPECT_EQ(zstream_close(h), zstream_data_error);
}

TEST(Zstream, Seeking) {
    // Writing: forwards appends zeros, backwards is refused.
    std::ostringstream sink;
    {
        raw_basic_zstream<raw_ostream> w(sink);
        w.write("ab", 2);
        EXPECT_EQ(w.seek(0, raw_ios::cur), 2);
        EXPECT_EQ(w.seek(1, raw_ios::beg), -1);
        // The refused seek left the position at 2, so 2 + 20000 gives 20002; zeros fill that gap.
        EXPECT_EQ(w.seek(20000, raw_ios::cur), 20002);
        EXPECT_EQ(w.seek(0, raw_ios::end), -1);
        w.write("c", 1);
        w.close();
    }
    EXPECT_EQ(gunzip(sink.str()), "ab" + std::string(20000, '\0') + "c");

    // Reading: backwards rewinds and reads again, forwards skips.
    const std::string data = text_bytes(100000);
    std::unique_ptr<raw_basic_zstream<raw_istream>> in(open_reader(gzip(data)));
    char buf[100];
    in->read(buf, 100);
    EXPECT_EQ(in->seek(10, raw_ios::beg), 10);
    in->read(buf, 5);
    EXPECT_EQ(std::string(buf, 5), data.substr(10, 5));
    // The position is 10 + 5 = 15 after the short read, hence 50015.
    EXPECT_EQ(in->seek(50000, raw_ios::cur), 50015);
    EXPECT_EQ(read_all(*in), data.substr(50015));
    // After the end: back to the start.
    in->clear();
    EXPECT_EQ(in->seek(0, raw_ios::beg), 0);
    EXPECT_TRUE(read_all(*in) == data);
}

// A callback table of counters, to see which entries the layer calls.
struct Counted : zstream_object {
    int opens = 0, closes = 0;
    std::string written;
};
int counted_open(zstream_object* o) {
    // The cast holds because these callbacks are used only in the table of a Counted object; the
    // comma expression yields 0 for success.
    return ++static_cast<Counted*>(o)->opens, 0;
}
int counted_close(zstream_object* o) {
    return ++static_cast<Counted*>(o)->closes, 0;
}
int64_t counted_write(zstream_object* o, const void* b, size_t n) {
    static_cast<Counted*>(o)->written.append(static_cast<const char*>(b), n);
    return static_cast<int64_t>(n);
}
int counted_error(zstream_object*, int) {
    return 0;
}

TEST(Zstream, ModeTextAndMissingEntries) {
    const zstream_ops write_only = {counted_open,  counted_close, nullptr,
                                    counted_write, nullptr,       counted_error};
    Counted obj;
    obj.ops = &write_only;
    // No read entry: read mode fails before touching the object.
    EXPECT_EQ(zstream_open(&obj, "r"), nullptr);
    EXPECT_EQ(zstream_open(&obj, "x9"), nullptr);
    EXPECT_EQ(obj.opens + obj.closes, 0);

    // The last of 'r' and 'w' counts.
    zstream_handle h = zstream_open(&obj, "rw");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(zstream_read(h, nullptr, 1), -2);
    EXPECT_EQ(zstream_write(h, "abc", 3), 3);
    EXPECT_EQ(zstream_close(h), 0);
    EXPECT_EQ(obj.opens, 1);
    EXPECT_EQ(obj.closes, 1);
    EXPECT_EQ(gunzip(obj.written), "abc");
}

// A sink that takes at most `room` bytes.
class bounded_buf : public std::streambuf {
public:
    explicit bounded_buf(size_t room) : room_(room) {}

protected:
    std::streamsize xsputn(const char*, std::streamsize n) override {
        std::streamsize k = std::min<std::streamsize>(n, static_cast<std::streamsize>(room_));
        room_ -= static_cast<size_t>(k);
        return k;
    }
    int_type overflow(int_type c) override { return room_ ? (--room_, c) : traits_type::eof(); }

private:
    size_t room_;
};

// Header and trailer alone are 10 + 8 = 18 bytes, so the 12-byte sink cannot hold the finished
// stream, whatever deflate makes of the five letters.
TEST(Zstream, AFullSinkIsReportedByClose) {
    // Small data stays inside deflate until the stream is finished: only the
    // close can find out that the sink is full.
    bounded_buf sb(12);
    std::ostream target(&sb);
    raw_basic_zstream<raw_ostream> w(target);
    w.write("hello", 5);
    EXPECT_TRUE(w.good());
    try {
        w.close();
        ADD_FAILURE() << "close reported success";
    } catch (const raw_ios::failure& e) {
        EXPECT_STREQ(e.what(), "cannot finish the gzip stream: the sink refused the data");
    }
    // close() throws but still lets go of the stream, so the destructor of w has nothing left to
    // finish.
    EXPECT_TRUE(w.is_closed());

    // Large data meets the full sink while writing; destruction stays quiet.
    bounded_buf sb2(1000);
    std::ostream target2(&sb2);
    const std::string data = random_bytes(100000, 2);
    {
        raw_basic_zstream<raw_ostream> w2(target2);
        w2.write(data.data(), data.size());
        EXPECT_TRUE(w2.bad());
    }
}

class throwing_buf : public zlib::basic_zstreambuf {
public:
    throwing_buf(bool owning, bool in_open) : basic_zstreambuf(owning), in_open_(in_open) {}
    int open() override {
        if (in_open_) throw std::runtime_error("open refused");
        return 0;
    }
    int close() override {
        if (!in_open_) throw std::runtime_error("close refused");
        return 0;
    }
    // Claims all n bytes, so that finishing the stream succeeds and the close entry is the only
    // failure.
    int64_t write(const void*, size_t n) override { return static_cast<int64_t>(n); }
    int error(int) override { return 0; }

private:
    bool in_open_;
};

TEST(Zstream, OpenAndCloseFailuresOfStreamBuffers) {
    // An owning buffer whose open() throws is freed (ASan sees a leak if not).
    EXPECT_THROW(raw_basic_zstream<raw_ostream>(new throwing_buf(true, true), "w"), std::runtime_error);

    try {
        raw_basic_zstream<raw_istream> z(nullptr, "r");
        ADD_FAILURE();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Cannot perform operation on closed zstream");
    }
    std::ostringstream plain_sink;
    zlib::ostdstream_zstreambuf<std::ostream> plain(&plain_sink, false);
    // holder is declared after plain, so its destructor closes the stream while the callback
    // object still exists.
    zlib::streamwrap holder(zstream_open(&plain, "w"));
    try {
        zlib::throw_zstream_state_error(holder);
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Cannot perform operation on open zstream");
    }

    std::ostringstream sink;
    raw_basic_zstream<raw_ostream> w(sink);
    w.close();
    EXPECT_THROW(w.seek(0, raw_ios::cur), std::logic_error);

    // The block runs in a child process, which aborts; the last argument is a regular expression
    // matched against its stderr, hence the escaped parentheses.
    EXPECT_DEATH(
        {
            throwing_buf buf(false, false);
            zstream_close(zstream_open(&buf, "w"));
        },
        "Exception in basic_zstreambuf::close\\(\\)");
}

} // namespace
