/*
 * Checks the stream adapters against memory and string streams: byte counts, positions, raw state
 * bits and the texts of the exceptions. ProbeStream reports its own destruction through a flag,
 * which lets the ownership cases tell a freed target from a kept one. The last case runs a
 * component through TWriterEmulator while a second, real writer receives what the callback writes.
 */
#include "components/storage/stream_faces.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "components/foundation/foundation_test_util.h"

namespace Quorvelutils {
namespace {

using Quorvelcube::testing::Raised;
using Quorvelcube::testing::raised;
using vorn::raw_ios;

// A memory stream that tells when it is freed.
class ProbeStream : public vcl::TMemoryStream {
    VCL_CLASS(ProbeStream, vcl::TMemoryStream)
public:
    explicit ProbeStream(bool* freed = nullptr) : freed_(freed) {}
    ~ProbeStream() override {
        if (freed_) *freed_ = true;
    }

private:
    // Set to true by the destructor; may be null, otherwise it must outlive the stream.
    bool* freed_;
};

TEST(RawIStream, ReadsSeeksAndRefusesWrites) {
    std::istringstream in("abcdef");
    vorn::raw_basic_istream<char> raw(&in);
    TRawIStream face(raw);
    char buf[8] = {};
    EXPECT_EQ(face.Read(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    // Two of the six bytes are left, so asking for eight comes up short and leaves both the end
    // and the fail bit set.
    EXPECT_EQ(face.Read(buf, 8), 2);
    EXPECT_EQ(raw.rdstate(), raw_ios::eofbit | raw_ios::failbit);

    // An unknown origin leaves the stream as it is.
    EXPECT_EQ(face.Seek(0, 3), -1);
    EXPECT_EQ(raw.rdstate(), raw_ios::eofbit | raw_ios::failbit);

    // Seeking back after the end makes the stream readable again.
    EXPECT_EQ(face.Seek(1, 0), 1);
    EXPECT_EQ(raw.rdstate(), raw_ios::goodbit);
    EXPECT_EQ(face.Read(buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "bc");

    EXPECT_EQ(raised([&] { face.Write("x", 1); }),
              (Raised{"EWriteError", 0, "Attempt to write into a read-only stream"}));
}

TEST(RawOStream, WritesAndRefusesReads) {
    std::ostringstream out;
    vorn::raw_basic_ostream<char> raw(&out);
    TRawOStream face(raw);
    face.WriteBuffer("hello", 5);
    EXPECT_EQ(out.str(), "hello");
    EXPECT_EQ(face.Position(), 5);
    char c;
    EXPECT_EQ(raised([&] { face.Read(&c, 1); }),
              (Raised{"EReadError", 0, "Attempt to read from a write-only stream"}));
}

TEST(RawVclStream, ReadsWritesSeeksAndFreesWhatItOwns) {
    auto* source = vcl::Create<ProbeStream>();
    source->WriteBuffer("0123456789", 10);
    source->SetPosition(3);
    bool freed = false;
    {
        auto* owned = vcl::Create<ProbeStream>(&freed);
        raw_vclostream out(owned, true);
        out.write("xyz", 3);
        // Checked inside the block, since the raw stream frees its target when it goes out of
        // scope.
        EXPECT_EQ(owned->Size(), 3);
    }
    EXPECT_TRUE(freed);

    raw_vclistream in(source, false);
    // The position 3 set above shows through the wrapper. The four bytes read next end at 7, and
    // two back from the end of ten is 8.
    EXPECT_EQ(in.seek(0, raw_ios::cur), 3);
    char buf[4];
    in.read(buf, 4);
    EXPECT_EQ(std::string(buf, 4), "3456");
    EXPECT_EQ(in.seek(-2, raw_ios::end), 8);
    EXPECT_EQ(in.seek(-20, raw_ios::beg), -1);
    EXPECT_EQ(in.seek(0, 7), -1);
    in.close();
    vcl::Free(source); // not owned by the raw stream
}

TEST(NullStream, ReadsZerosAndKeepsNothing) {
    TNullStream null;
    uint8_t buf[16];
    // A nonzero fill makes sure that the zeros checked below come from Read.
    std::fill(std::begin(buf), std::end(buf), 0xAB);
    EXPECT_EQ(null.Read(buf, 16), 16);
    for (uint8_t b : buf) EXPECT_EQ(b, 0);
    null.WriteBuffer(buf, 16);
    null.WriteBuffer(buf, 16);
    EXPECT_EQ(null.Position(), 0);
    EXPECT_EQ(null.Size(), 0);
}

TEST(StreamProvider, ForwardsAndFreesOnlyWhatItOwns) {
    EXPECT_EQ(raised([] { TStreamProvider(nullptr, false); }),
              (Raised{"EOLAPValueError", 27, "Bad argument source."}));

    bool freed = false;
    auto* target = vcl::Create<ProbeStream>(&freed);
    {
        TStreamProvider provider(target, false);
        provider.WriteBuffer("abc", 3);
        EXPECT_EQ(provider.Seek(0, 0), 0);
        char buf[3];
        provider.ReadBuffer(buf, 3);
        EXPECT_EQ(std::string(buf, 3), "abc");
    }
    // The first provider did not own the target, so it is still alive for the second one, which
    // does.
    EXPECT_FALSE(freed);
    { TStreamProvider provider(target, true); }
    EXPECT_TRUE(freed);
}

TEST(WriterEmulator, MarksTheComponentAndLeavesNothingInRealStreams) {
    vcl::TMemoryStream real_stream;
    vcl::TComponent component;
    component.SetName("Probe");
    bool writing_seen = false;
    {
        // The inner block ends the real writer's life, and with it its buffering, before the size
        // of real_stream is checked.
        vcl::TWriter real(&real_stream);
        TWriterEmulator emulator(
            [&](vcl::TPersistent* object, int32_t value) {
                EXPECT_EQ(object, &component);
                EXPECT_EQ(value, 7);
                writing_seen = component.ComponentState().Contains(vcl::csWriting);
                real.WriteInteger(42);
            },
            7);
        emulator.WriteComponent(&component);
        emulator.FlushBuffer();
    }
    EXPECT_TRUE(writing_seen);
    EXPECT_FALSE(component.ComponentState().Contains(vcl::csWriting));
    // One type byte and one value byte: 42 fits into eight bits.
    ASSERT_EQ(real_stream.Size(), 2);
    EXPECT_EQ(static_cast<const uint8_t*>(real_stream.Memory())[0], vcl::vaInt8);
}

} // namespace
} // namespace Quorvelutils
