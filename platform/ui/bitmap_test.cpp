/*
 * Builds small BMP files byte by byte in memory and checks what TBitmap makes of them. The helpers
 * write the headers, palette and padded rows, so each test knows the exact input bytes and the
 * pixel values to expect. Most tests start from the same 5 x 3 four-bit sample and then decode it,
 * damage it, paint over it, draw it on a context or stream it inside a component. Round trips
 * compare whole byte vectors, which holds an unchanged image to being saved exactly as it was
 * read.
 */
#include "platform/ui/bitmap.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/streaming/filer.h"

using namespace vcl;

namespace {

// Low byte first, the little-endian order of BMP fields; bits above the sixteenth are dropped.
void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
// Low byte first as well. A negative number cast to uint32_t comes out in two's complement, which
// is how a top-down height is stored.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A BMP file with an info header; `pixel(x, y)` gives the stored value of a
// pixel (a palette index, or 0xRRGGBB), y counting rows from the top.
std::vector<uint8_t> make_bmp(int32_t width, int32_t height, uint16_t bpp,
                              const std::vector<uint32_t>& palette,
                              const std::function<uint32_t(int, int)>& pixel, bool topDown = false,
                              uint32_t compression = 0) {
    // Rows are padded to whole 32-bit units: 9 pixels at 24 bits are 216 bits, (216 + 31) / 32 = 7
    // units, so 28 bytes for 27 bytes of colour.
    const uint32_t stride = ((static_cast<uint32_t>(width) * bpp + 31) / 32) * 4;
    // Pixels follow the 14-byte file header, the 40-byte info header and four bytes per palette
    // entry; three colours put them at 66.
    const uint32_t offset = 14 + 40 + 4 * static_cast<uint32_t>(palette.size());
    std::vector<uint8_t> out{'B', 'M'};
    put32(out, offset + stride * static_cast<uint32_t>(height));
    put32(out, 0);
    put32(out, offset);
    put32(out, 40);
    put32(out, static_cast<uint32_t>(width));
    // A negative height is the format's mark for rows stored from the top. The sizes above still
    // use the positive value.
    put32(out, static_cast<uint32_t>(topDown ? -height : height));
    put16(out, 1);
    put16(out, bpp);
    put32(out, compression);
    put32(out, stride * static_cast<uint32_t>(height));
    put32(out, 0);
    put32(out, 0);
    put32(out, static_cast<uint32_t>(palette.size()));
    put32(out, 0);
    for (uint32_t c : palette) put32(out, c); // 0x00RRGGBB stored as B, G, R, 0
    // Rows are written in file order. Unless topDown is set the first one is the bottom row, so
    // with height 3 row 0 asks for y = 2.
    for (int row = 0; row < height; ++row) {
        const int y = topDown ? row : height - 1 - row;
        std::vector<uint8_t> line(stride, 0);
        for (int x = 0; x < width; ++x) {
            const uint32_t v = pixel(x, y);
            switch (bpp) {
            case 1:
            case 4:
            case 8: {
                const size_t bit = static_cast<size_t>(x) * bpp;
                // Packs indices from the high bits down. At 4 bits, x = 0 shifts by 4 into the
                // high nibble and x = 1 shifts by 0 into the low one. The OR relies on the line
                // starting as zeros.
                line[bit / 8] |= static_cast<uint8_t>(v << (8 - bpp - bit % 8));
                break;
            }
            case 24:
                line[x * 3] = v & 0xFF, line[x * 3 + 1] = (v >> 8) & 0xFF, line[x * 3 + 2] = (v >> 16) & 0xFF;
                break;
            case 32:
                for (int i = 0; i < 4; ++i) line[x * 4 + i] = static_cast<uint8_t>(v >> (8 * i));
                break;
            }
        }
        out.insert(out.end(), line.begin(), line.end());
    }
    return out;
}

uint32_t rgb(uint8_t r, uint8_t g, uint8_t b) {
    return (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}

// With a 66-byte prefix and three 4-byte rows the file is 78 bytes long. The magenta corner is the
// pixel that the automatic transparent colour picks, which the transparency tests depend on.
std::vector<uint8_t> sample_4bit() {
    // 5 x 3, a diagonal of index 1 (red) on index 0 (white), magenta (2) at the bottom left.
    return make_bmp(5, 3, 4, {rgb(255, 255, 255), rgb(255, 0, 0), rgb(255, 0, 255)}, [](int x, int y) {
        if (x == 0 && y == 2) return 2u;
        return x == y ? 1u : 0u;
    });
}

} // namespace

// Runs one checkerboard through the depths and row orders, then checks palette lookups on the
// sample. A width of 9 makes 1-bit rows spill into a second byte and leaves padding at the other
// depths except 32 bits.
TEST(BitmapTest, DecodesIndexedAndTrueColourImages) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        TPixelFormat format;
    };
    const std::vector<uint32_t> mono = {rgb(0, 0, 0), rgb(255, 255, 255)};
    auto checker = [](int x, int y) { return static_cast<uint32_t>((x + y) % 2); };
    // Indexed cases store the checker value itself as a palette index, while the 24-bit and 32-bit
    // ones have no palette and store the colour. The top-down case must give the same pixels as
    // its bottom-up twin.
    const Case cases[] = {
        {"1-bit", make_bmp(9, 2, 1, mono, checker), pf1bit},
        {"4-bit", make_bmp(9, 2, 4, mono, checker), pf4bit},
        {"8-bit", make_bmp(9, 2, 8, mono, checker), pf8bit},
        {"24-bit", make_bmp(9, 2, 24, {}, [&](int x, int y) { return checker(x, y) ? 0xFFFFFFu : 0u; }),
         pf24bit},
        {"24-bit top-down",
         make_bmp(
             9, 2, 24, {}, [&](int x, int y) { return checker(x, y) ? 0xFFFFFFu : 0u; }, true),
         pf24bit},
        {"32-bit", make_bmp(9, 2, 32, {}, [&](int x, int y) { return checker(x, y) ? 0xFFFFFFu : 0u; }),
         pf32bit},
    };
    for (const Case& c : cases) {
        TBitmap b;
        b.LoadFromBytes(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(b.Width(), 9) << c.name;
        EXPECT_EQ(b.Height(), 2) << c.name;
        EXPECT_EQ(b.PixelFormat(), c.format) << c.name;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 9; ++x) ASSERT_EQ(b.Pixel(x, y), checker(x, y) ? clWhite : clBlack) << c.name;
        // Nothing was changed since loading, so saving must return the input, including its depth
        // and row order.
        EXPECT_EQ(b.SaveToBytes(), c.bytes) << c.name;
    }

    const std::vector<uint8_t> bytes = sample_4bit();
    TBitmap b;
    b.LoadFromBytes(bytes.data(), bytes.size());
    EXPECT_EQ(b.Pixel(1, 1), clRed);
    EXPECT_EQ(b.Pixel(4, 0), clWhite);
    // Columns run from 0 to 4, so x = 5 is the first one outside.
    EXPECT_EQ(b.Pixel(5, 0), clNone);
    // The count comes from the header's colour field and not from the 16 entries that four bits
    // could address.
    EXPECT_EQ(b.Palette().size(), 3u);
    EXPECT_EQ(b.TransparentColor(), clFuchsia);
}

// Damages one header field or the length of a valid file per case and expects the same exception
// and message for each.
TEST(BitmapTest, RefusesMalformedFilesBeforeAllocating) {
    const std::vector<uint8_t> good = sample_4bit();
    // Overwrites bytes of a fresh copy, so cases don't affect each other. The offset counts from
    // the start of the file: 10 is the pixel offset, 14 the header size, 18 the width, 22 the
    // height, 28 the bits per pixel. The patch must fit inside the file.
    auto with = [&](size_t at, std::vector<uint8_t> patch) {
        std::vector<uint8_t> b = good;
        for (size_t i = 0; i < patch.size(); ++i) b[at + i] = patch[i];
        return b;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // The numbers sit just outside what the sample allows: 17 colours where four bits address 16,
    // a pixel offset of 65535 in a 78-byte file, an offset of 20 inside the 54 header bytes, and a
    // height of 0x40000000 rows, far above MaxBitmapPixels.
    const Case cases[] = {
        {"signature", with(0, {'B', 'N'})},
        {"truncated pixels", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
        {"header size", with(14, {13, 0, 0, 0})},
        {"zero width", with(18, {0, 0, 0, 0})},
        {"huge height", with(22, {0, 0, 0, 0x40})},
        {"bits per pixel", with(28, {7, 0})},
        {"planes", with(26, {2, 0})},
        {"run-length compression", with(30, {2, 0, 0, 0})},
        {"palette larger than the depth allows", with(46, {17, 0, 0, 0})},
        {"pixel offset past the end", with(10, {0xFF, 0xFF, 0, 0})},
        {"pixel offset inside the header", with(10, {20, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        TBitmap b;
        try {
            b.LoadFromBytes(c.bytes.data(), c.bytes.size());
            // Reached just when loading returned without throwing.
            ADD_FAILURE() << c.name;
        } catch (const EInvalidGraphic& e) {
            EXPECT_EQ(e.Message(), "Bitmap image is not valid") << c.name;
        }
        // A failed load must not leave a partly set size behind.
        EXPECT_TRUE(b.Empty()) << c.name;
    }
}

// Painting through the canvas must reach the pixels and also stop the bytes read from being reused
// on saving.
TEST(BitmapTest, ChangedImagesAreWrittenAsTwentyFourBits) {
    const std::vector<uint8_t> bytes = sample_4bit();
    TBitmap b;
    b.LoadFromBytes(bytes.data(), bytes.size());
    b.Canvas()->Brush()->SetColor(clLime);
    // Right and bottom are exclusive, so this paints columns 1 and 2 of row 0 and leaves column 3
    // white.
    b.Canvas()->FillRect(Rect(1, 0, 3, 1));
    EXPECT_EQ(b.Pixel(2, 0), clLime);
    EXPECT_EQ(b.Pixel(3, 0), clWhite);
    const std::vector<uint8_t> saved = b.SaveToBytes();
    EXPECT_NE(saved, bytes);
    TBitmap again;
    // Decoding the saved bytes again shows that the new depth keeps the colours, painted and
    // unpainted alike.
    again.LoadFromBytes(saved.data(), saved.size());
    EXPECT_EQ(again.PixelFormat(), pf24bit);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(again.Pixel(x, y), b.Pixel(x, y));
}

// Checks both the op recorded on a plain context and the pixels that result on a bitmap.
TEST(BitmapTest, TransparentDrawingIsRecordedWithTheMaskColour) {
    const std::vector<uint8_t> bytes = sample_4bit();
    TBitmap glyph;
    glyph.LoadFromBytes(bytes.data(), bytes.size());
    TDeviceContext dc(Rect(0, 0, 50, 50));
    TCanvas c;
    c.SetHandle(&dc);
    c.Draw(10, 20, &glyph);
    glyph.SetTransparent(true);
    c.Draw(0, 0, &glyph);
    // The 5 x 3 glyph at 10,20 spans 10,20,15,23. Once it is transparent the op kind changes and
    // carries the colour of the bottom-left pixel.
    EXPECT_EQ(DescribeOps(dc.Ops()),
              (std::vector<std::string>{"Blit 10,20,15,23 from 0,0,5,3 rop=0x00CC0020",
                                        "TransparentBlit 0,0,5,3 from 0,0,5,3 transparent=clFuchsia"}));

    // Drawn onto another bitmap, the transparent pixels leave it as it was.
    TBitmap target;
    // One column wider than the glyph, which is drawn at x = 1. Glyph pixel (0, 2) therefore lands
    // on (1, 2) and (1, 1) on (2, 1), while column 0 stays uncovered.
    target.SetSize(6, 3);
    target.Canvas()->Brush()->SetColor(clNavy);
    target.Canvas()->FillRect(Rect(0, 0, 6, 3));
    target.Canvas()->Draw(1, 0, &glyph);
    EXPECT_EQ(target.Pixel(1, 2), clNavy); // the magenta corner
    EXPECT_EQ(target.Pixel(2, 1), clRed);
    EXPECT_EQ(target.Pixel(0, 0), clNavy);
}

namespace {
// Gives the streaming test a component with a published bitmap. The holder creates and frees its
// own bitmap, and the setter assigns into it instead of taking over the pointer passed in.
class TGlyphHolder : public TComponent {
    VCL_CLASS(TGlyphHolder, TComponent)
public:
    explicit TGlyphHolder(TComponent* owner = nullptr) : TComponent(owner), glyph(Create<TBitmap>()) {}
    ~TGlyphHolder() override { glyph->Free(); }
    TBitmap* glyph;
    TBitmap* Glyph() const { return glyph; }
    void SetGlyph(TBitmap* b) { glyph->Assign(b); }
    static void DeclareProperties(TPropertyBuilder<TGlyphHolder>& b) {
        b.property("Glyph", &TGlyphHolder::Glyph, &TGlyphHolder::SetGlyph);
    }
};
} // namespace

// Writes a holder to a memory stream, inspects the raw bytes around the image, then reads them
// into a second holder.
TEST(BitmapTest, StreamsAsTheDataPropertyWithItsOwnSize) {
    const std::vector<uint8_t> bytes = sample_4bit();
    TOwned<TGlyphHolder> source(Create<TGlyphHolder>());
    source->glyph->LoadFromBytes(bytes.data(), bytes.size());
    TMemoryStream stream;
    stream.WriteComponent(source.get());

    // "Glyph.Data" holds the 4-byte size and the file bytes unchanged.
    const std::string all(static_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
    const std::string file(bytes.begin(), bytes.end());
    const size_t at = all.find(file);
    ASSERT_NE(at, std::string::npos);
    // The bytes expected right before the image: 0x0A, then the length of the whole value, then
    // the image's own length. For the 78-byte sample the two lengths are 82 and 78, the first
    // counting the four bytes of the second.
    std::vector<uint8_t> head{0x0A};
    put32(head, static_cast<uint32_t>(bytes.size() + 4));
    put32(head, static_cast<uint32_t>(bytes.size()));
    // Without this the subtraction below could wrap around, as both sides are unsigned.
    ASSERT_GE(at, head.size());
    EXPECT_EQ(all.substr(at - head.size(), head.size()), std::string(head.begin(), head.end()));

    // Writing left the position at the end, so reading has to start over.
    stream.SetPosition(0);
    TOwned<TGlyphHolder> copy(Create<TGlyphHolder>());
    stream.ReadComponent(copy.get());
    EXPECT_EQ(copy->glyph->SaveToBytes(), bytes);
}
