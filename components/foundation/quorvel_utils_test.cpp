/*
 * Checks the shared services through their public functions against fixed expected results. The
 * stream tests put the caching stream on top of a forward-only source that counts the bytes it
 * hands out, so they can check what was read and also how much was fetched; within a test the
 * steps build on the position and depth left by the steps before. The bitmap tests make small
 * headers in memory and swap in a reader of their own, which has to be put back because it is
 * shared by the whole process. The broadcast test uses controls that note the messages they
 * receive.
 */
#include "components/foundation/quorvel_utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "components/foundation/foundation_test_util.h"
#include "platform/classes/strings.h"
#include "platform/streaming/filer.h"
#include "platform/ui/controls.h"

namespace Quorvelcube {
namespace {

using testing::raised;
using testing::Raised;

// A source that can only go forward, and counts the bytes it handed out.
class TForwardSource : public vcl::TStream {
    VCL_CLASS(TForwardSource, vcl::TStream)
public:
    explicit TForwardSource(size_t size) {
        // The i / 256 term keeps the content from repeating every 256 bytes. With i * 7 alone,
        // bytes 0 and 256 would both be 0; with it they are 0 and 1, so a read from the wrong
        // offset shows up.
        for (size_t i = 0; i < size; ++i) data.push_back(static_cast<char>(i * 7 + i / 256));
    }
    int64_t Read(void* buffer, int64_t count) override {
        // Near the end the read is short, and at the end n is 0 and nothing is copied. While bytes
        // remain the buffer must be real, so a caller that wants to skip has to bring its own.
        const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(data.size()) - pos);
        if (n > 0) std::memcpy(buffer, data.data() + pos, static_cast<size_t>(n));
        pos += n;
        delivered += n;
        return n;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, int origin) override {
        // Only the question for the current position is answered. Other moves return -1 and leave
        // pos alone, so going back has to come from the cache.
        if (origin == vcl::soFromCurrent && offset == 0) return pos;
        return -1;
    }
    std::string bytes(int64_t from, int64_t n) const {
        return data.substr(static_cast<size_t>(from), static_cast<size_t>(n));
    }

    std::string data;
    int64_t pos = 0;
    int64_t delivered = 0;
};

// Cuts the result to the bytes actually read, so a short read fails a comparison by its length
// instead of hiding behind zero bytes.
std::string read(vcl::TStream& s, int64_t n) {
    std::string out(static_cast<size_t>(n), '\0');
    out.resize(static_cast<size_t>(s.Read(out.data(), n)));
    return out;
}

TEST(StreamCacher, SeeksBackOverWhatItCached) {
    TForwardSource source(1000);
    TStreamCacher cacher(&source);
    EXPECT_EQ(read(cacher, 100), source.bytes(0, 100)); // not caching: forwards
    cacher.BeginCaching();
    EXPECT_EQ(read(cacher, 50), source.bytes(100, 50));
    // Caching began at source position 100, so bytes 100 to 149 are held and 120 lies among them.
    EXPECT_EQ(cacher.Seek(120, vcl::soFromBeginning), 120);
    const int64_t delivered = source.delivered;
    EXPECT_EQ(read(cacher, 10), source.bytes(120, 10));
    EXPECT_EQ(source.delivered, delivered);
    EXPECT_EQ(cacher.Position(), 130);
    // Reading on past the cached bytes takes the rest from the source.
    EXPECT_EQ(read(cacher, 40), source.bytes(130, 40));
    // The 40 bytes are 130 to 169: 130 to 149 come from the cache, and only the 20 from 150 to 169
    // are new.
    EXPECT_EQ(source.delivered, delivered + 20);

    // The position is 170 here, and a refused seek must not change it: the second row moves by -80
    // and has to arrive at 90, below the caching start of 100.
    const struct {
        int64_t offset;
        int origin;
        Raised error;
    } errors[] = {
        {90,
         vcl::soFromBeginning,
         {"EOLAPOutOfRange", 233, "Can not move to position (90) that before position where caching start."}},
        {-80,
         vcl::soFromCurrent,
         {"EOLAPOutOfRange", 233, "Can not move to position (90) that before position where caching start."}},
        {5,
         vcl::soFromEnd,
         {"EOLAPValueError", 232, "Invalid Offset value (5) for Origin (2) in Seek operation."}},
        {-1,
         vcl::soFromBeginning,
         {"EOLAPValueError", 232, "Invalid Offset value (-1) for Origin (0) in Seek operation."}},
        {0, 3, {"EOLAPValueError", 231, "Invalid Origin value (3) in Seek operation."}},
    };
    for (const auto& e : errors) EXPECT_EQ(raised([&] { cacher.Seek(e.offset, e.origin); }), e.error);

    // Forward past the cached end, then from the end: the rest of the source is read once.
    EXPECT_EQ(cacher.Seek(500, vcl::soFromBeginning), 500);
    // The source cannot jump, so the seek from 170 to 500 had to read the bytes between into the
    // cache.
    EXPECT_EQ(read(cacher, 3), source.bytes(500, 3));
    EXPECT_EQ(cacher.Seek(0, vcl::soFromEnd), 1000);
    EXPECT_EQ(source.delivered, 1000);
    EXPECT_EQ(cacher.Seek(-10, vcl::soFromEnd), 990);
    EXPECT_EQ(cacher.Size(), 1000);
    EXPECT_EQ(source.delivered, 1000);
    EXPECT_EQ(cacher.Seek(2000, vcl::soFromBeginning), 1000); // stops at the source's end
    // Position 100 is where caching started, the lowest one that can still be reached.
    EXPECT_EQ(cacher.Seek(100, vcl::soFromBeginning), 100);
    // The cache holds the bytes from the caching start, contiguous.
    EXPECT_EQ(std::string(static_cast<const char*>(cacher.cache()->Memory()), 900), source.bytes(100, 900));
}

TEST(StreamCacher, NestedCachingAndSkipping) {
    TForwardSource source(300);
    TStreamCacher cacher(&source);
    cacher.BeginCaching();
    cacher.BeginCaching();
    // The source copies into whatever buffer it gets, so the cacher has to supply one for a null
    // buffer. The 40 bytes are kept: the seek to 10 below reads from them.
    EXPECT_EQ(cacher.Read(nullptr, 40), 40); // skips, caching
    // The depth before the call comes back, so the inner end answers 2 and the cache stays until
    // the outer end answers 1. One end too many answers 0.
    EXPECT_EQ(cacher.EndCaching(), 2);
    EXPECT_NE(cacher.cache(), nullptr);
    EXPECT_EQ(cacher.Seek(10, vcl::soFromBeginning), 10);
    EXPECT_EQ(read(cacher, 5), source.bytes(10, 5));
    // The position is 15 at this point, but it is lost with the cache: the next read starts at 40,
    // where the source stands.
    EXPECT_EQ(cacher.EndCaching(), 1);
    EXPECT_EQ(cacher.cache(), nullptr);
    EXPECT_EQ(cacher.caching_depth(), 0);
    EXPECT_EQ(cacher.EndCaching(), 0);
    // Reading goes on at the end of what was cached.
    EXPECT_EQ(read(cacher, 5), source.bytes(40, 5));
    EXPECT_EQ(cacher.Write("x", 1), 0);
    EXPECT_EQ(cacher.Read(nullptr, 0), 0);
}

TEST(StringLists, AsListValuesAndNameValueLines) {
    vcl::TOwned<vcl::TStringList> out(vcl::Create<vcl::TStringList>());
    out->Add("Alpha");
    // The empty string must come back as an item of its own and not end the list.
    out->Add("");
    out->Add("Rate=0.5");
    vcl::TMemoryStream stream;
    {
        // The writer's scope closes before the stream is rewound, so the reader starts only when
        // the writer is gone.
        vcl::TWriter writer(&stream);
        write_strings(&writer, out.get());
    }
    stream.SetPosition(0);
    vcl::TOwned<vcl::TStringList> in(vcl::Create<vcl::TStringList>());
    // Must be gone after reading, otherwise the lists would differ by this line.
    in->Add("old");
    {
        vcl::TReader reader(&stream);
        read_strings(&reader, in.get());
    }
    EXPECT_TRUE(in->Equals(out.get()));

    // The first '=' separates name and value, so "Name==x" has the value "=x", and a line that
    // ends in '=' has an empty one.
    in->SetText("Rate=0.5\r\nName==x\r\nplain\r\nEmpty=");
    EXPECT_EQ(value_from_index(in.get(), 0), "0.5");
    EXPECT_EQ(value_from_index(in.get(), 1), "=x");
    EXPECT_EQ(value_from_index(in.get(), 3), "");
}

TEST(WildcardMatch, MatchesWithAndWithoutCase) {
    TWildcardMatch m("A*");
    EXPECT_TRUE(m.Match("abc", true));
    EXPECT_FALSE(m.Match("abc", false));
    EXPECT_TRUE(m.Match("Abc", false));
    EXPECT_FALSE(m.Match("cab", true));
    // Both forms of "A*" are compiled by now. The new pattern must drop them, or the matches below
    // would still follow the old one.
    m.Pattern("a?c");
    EXPECT_TRUE(m.Match("abc", false));
    EXPECT_TRUE(m.Match("AXC", true));
    EXPECT_FALSE(m.Match("abcd", false));
    // The negated set takes exactly one character: the b of "bob" passes, the x of "xavier" does
    // not.
    m.Pattern("[!xy]*");
    EXPECT_TRUE(m.Match("bob", false));
    EXPECT_FALSE(m.Match("xavier", false));
    TWildcardMatch empty;
    EXPECT_TRUE(empty.Match("", false));
    EXPECT_FALSE(empty.Match("x", true));
}

// The process never calls setlocale: the C locale reads UTF-8.
TEST(WildcardMatch, CharactersOfEveryLanguage) {
    // The letters take two bytes each in UTF-8, so '?' has to stand for a whole character, here
    // the last letter of the text, while '*' takes the "\xD0\xB3. " in front.
    TWildcardMatch m("*\xD0\x9C\xD0\x9E\xD0\xA1\xD0\x9A\xD0\x92?");                          // *МОСКВ?
    const std::string moscow = "\xD0\xB3. \xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"; // г. Москва
    EXPECT_TRUE(m.Match(moscow, true));
    EXPECT_FALSE(m.Match(moscow, false));
    m.Pattern("\xC3\x84PFEL");
    EXPECT_TRUE(m.Match("\xC3\xA4pfel", true));
    // Brackets and bars are text, not groups.
    m.Pattern("Berlin (Mitte)|*");
    EXPECT_TRUE(m.Match("berlin (mitte)|1", true));
    EXPECT_FALSE(m.Match("Berlin Mitte", true));
    m.Pattern("[z-a]");
    // Setting the pattern did not raise the error; it comes from the first match, which compiles
    // it.
    EXPECT_THROW(m.Match("z", true), std::invalid_argument);
}

TEST(NormalizePath, KeepsUrlsAndMakesOtherPathsAbsolute) {
    const std::string cwd = std::filesystem::current_path().string();
    // URLs keep even their "..", while other paths lose "..", "." and doubled slashes. "://odd"
    // has no scheme before the colon, so it counts as a relative path whose first directory is
    // ":".
    const struct {
        std::string path;
        std::string normal;
    } cases[] = {
        {"http://example.org/cubes/sales.mcb", "http://example.org/cubes/sales.mcb"},
        {"file:///srv/a/../b.mcb", "file:///srv/a/../b.mcb"},
        {"svn+ssh://host/x", "svn+ssh://host/x"},
        {"/srv/cubes/../data//sales.mcb", "/srv/data/sales.mcb"},
        {"cubes/./sales.mcb", cwd + "/cubes/sales.mcb"},
        {"://odd", cwd + "/:/odd"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(NormalizePath(c.path), c.normal) << c.path;
}

// A BMP of the given size with a 40-byte info header (pixels not needed).
std::string bmp_bytes(int32_t width, int32_t height) {
    // The file header takes 14 bytes, so the info header size stands at offset 14, width at 18 and
    // height at 22. A negative height is stored as its two's complement bits. The resize then
    // fills up to 14 + 40 = 54 bytes.
    std::string b = "BM" + testing::le32(0) + testing::le32(0) + testing::le32(54) + testing::le32(40) +
                    testing::le32(static_cast<uint32_t>(width)) +
                    testing::le32(static_cast<uint32_t>(height));
    b.resize(54, '\0');
    return b;
}

TEST(Bitmap, GlyphStripGeometry) {
    bitmap_t strip;
    // The negative height marks rows stored from the top down; the strip answers its absolute
    // value, 16. Nine glyphs share 144 columns, 16 each, so glyph 2 covers columns 32 to 47.
    strip.assign_bmp(bmp_bytes(144, -16), 9);
    EXPECT_EQ(strip.width(), 144);
    EXPECT_EQ(strip.height(), 16);
    EXPECT_EQ(strip.glyph_width(), 16);
    EXPECT_EQ(strip.glyph_left(2), 32);
    EXPECT_EQ(strip.glyph_left(2) + strip.glyph_width() - 1, 47);

    // The older 12-byte header keeps width and height in 16 bits each, here 32 and 8. The explicit
    // length 4 is needed because the literal contains zero bytes.
    std::string core = "BM" + std::string(12, '\0') + testing::le32(12) + std::string("\x20\x00\x08\x00", 4) +
                       std::string(4, '\0');
    strip.assign_bmp(core, 2);
    EXPECT_EQ(strip.width(), 32);
    EXPECT_EQ(strip.height(), 8);
    // In turn: a wrong signature, no width, no height, and a signature with nothing behind it.
    for (const std::string& bad :
         {std::string("GIF89a"), bmp_bytes(0, 5), bmp_bytes(10, 0), std::string("BM")})
        EXPECT_EQ(raised([&] { bitmap_t().assign_bmp(bad, 1); }),
                  (Raised{"Exception", 0, "Bitmap image is not valid"}));
}

TEST(Bitmap, LoadsByNameThroughTheInstalledReader) {
    bitmap_t::reader_t previous = bitmap_t::set_reader([](const std::string& name, std::string& bmp) {
        if (name != "QUORVEL_GLYPHS") return false;
        bmp = bmp_bytes(18, 9);
        return true;
    });
    bitmap_t glyphs("QUORVEL_GLYPHS", 2, false);
    EXPECT_EQ(glyphs.glyph_width(), 9);
    EXPECT_EQ(raised([] { bitmap_t("NOPE", 2, false); }),
              (Raised{"Exception", 0, "Bitmap resource 'NOPE' not found."}));
    // The negative count becomes 0, which also keeps glyph_width from dividing by it.
    bitmap_t missing("NOPE", -3, true);
    EXPECT_TRUE(missing.empty());
    EXPECT_EQ(missing.glyph_count(), 0);
    EXPECT_EQ(missing.glyph_width(), 0);
    // Later tests in the process would otherwise load through the reader of this one.
    bitmap_t::set_reader(previous);
}

TEST(GraphicControls, TheBroadcastReachesOnlyGraphicChildren) {
    // Declared before the parent and the controls, which hold references to it, so it outlives
    // them.
    std::vector<std::string> heard;
    class TListeningGraphic : public vcl::TGraphicControl {
    public:
        TListeningGraphic(std::string name, std::vector<std::string>& heard)
            : name_(std::move(name)), heard_(heard) {}
        void WndProc(vcl::TMessage& m) override {
            // A "!" after the name would show that a parameter was not 0.
            if (m.Msg == QuorvelGraphicBroadcast) heard_.push_back(name_ + (m.WParam || m.LParam ? "!" : ""));
            vcl::TGraphicControl::WndProc(m);
        }

    private:
        std::string name_;
        std::vector<std::string>& heard_;
    };
    class TListeningWindow : public vcl::TWinControl {
    public:
        explicit TListeningWindow(std::vector<std::string>& heard) : heard_(heard) {}
        void WndProc(vcl::TMessage& m) override {
            if (m.Msg == QuorvelGraphicBroadcast) heard_.push_back("window");
            vcl::TWinControl::WndProc(m);
        }

    private:
        std::vector<std::string>& heard_;
    };
    vcl::TOwned<vcl::TWinControl> parent(vcl::Create<vcl::TWinControl>(nullptr));
    auto* first = vcl::Create<TListeningGraphic>("first", heard);
    auto* window = vcl::Create<TListeningWindow>(heard);
    auto* second = vcl::Create<TListeningGraphic>("second", heard);
    for (vcl::TControl* c : std::initializer_list<vcl::TControl*>{first, window, second})
        c->SetParent(parent.get());
    // The windowed child counts in the result although the message passes it by.
    EXPECT_EQ(broadcast_to_graphic_controls(parent.get()), 3);
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "second"}));
    // The children are freed while their parent still exists.
    for (vcl::TControl* c : std::initializer_list<vcl::TControl*>{first, window, second}) c->Free();
}

TEST(DesignerHooks, AnswerNone) {
    // Any non-null value will do, as it is never dereferenced; it shows that the call really
    // clears the hook.
    IDesignerHook* hook = reinterpret_cast<IDesignerHook*>(&hook);
    EXPECT_EQ(get_designer(nullptr, hook), nullptr);
    EXPECT_EQ(hook, nullptr);
    EXPECT_EQ(get_design_unique_name(nullptr), "");
}

} // namespace
} // namespace Quorvelcube
