/*
 * Holds an in-memory picture as a flat top-down array of TColor values and moves it between BMP
 * bytes, streams, files and drawing calls. Loading goes from file to stream to LoadFromBytes,
 * which decodes into pixels_ and keeps the source bytes in raw_; saving returns raw_ if it is
 * still there and encodes pixels_ otherwise. Edits end in TBitmap::Changed, which drops raw_, so
 * code that fills raw_ has to do so after calling Changed. Drawing through the canvas reaches
 * TBitmapDC::Rasterise, which writes into the owner's pixels_ and relies on its bounds matching
 * the bitmap's size.
 */
#include "platform/ui/bitmap.h"

#include <cstring>

#include "platform/core/messages.h"
#include "platform/streaming/filer.h"

namespace vcl {

namespace {

// BMP layout.
constexpr size_t FileHeaderSize = 14;
constexpr size_t CoreHeaderSize = 12;
constexpr size_t InfoHeaderSize = 40;
constexpr size_t MaxInfoHeaderSize = 124; // the fifth version of the info header
constexpr uint32_t BI_RGB = 0, BI_BITFIELDS = 3;
constexpr size_t MaskBlockSize = 12; // red, green and blue masks after a plain info header
// Limit for each side, tested alongside the total pixel limit so that both a very long thin image
// and a very large one are refused.
constexpr int32_t MaxBitmapSide = 32767;

uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t get32(const uint8_t* p) {
    // Each byte is widened to unsigned before the shift; p[3] << 24 on a promoted int could run
    // into the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Being noreturn lets LoadFromBytes call this in a branch that leaves width, planes and bpp unset
// without any later code reading them.
[[noreturn]] void invalid() {
    throw EInvalidGraphic(SInvalidBitmap);
}

// One colour channel under a bit-field mask, scaled to 0..255.
uint8_t channel(uint32_t value, uint32_t mask) {
    // A zero mask has no set bit, so the shift search below would never end; such a channel reads
    // as 0.
    if (mask == 0) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1u)) ++shift;
    // max is the largest value the channel can hold, and adding max / 2 rounds to nearest. With
    // mask 0x7C00 and value 0x4000, shift is 10, max is 31 and v is 16, giving (4080 + 15) / 31 =
    // 132; v = 31 gives 255.
    const uint32_t max = mask >> shift;
    const uint32_t v = (value & mask) >> shift;
    return static_cast<uint8_t>((v * 255u + max / 2) / max);
}

TPixelFormat format_of(uint16_t bpp) {
    switch (bpp) {
    case 1:
        return pf1bit;
    case 4:
        return pf4bit;
    case 8:
        return pf8bit;
    case 16:
        return pf16bit;
    case 24:
        return pf24bit;
    case 32:
        return pf32bit;
    default:
        return pfCustom;
    }
}

} // namespace

// ---- TGraphic ----

void TGraphic::SetTransparent(bool value) {
    // Setting the current value again returns early, so OnChange does not fire and the modified
    // flag stays as it was.
    if (value == transparent_) return;
    transparent_ = value;
    Changed();
}

// Setting true goes through Changed and so notifies OnChange; setting false clears the flag
// silently, which lets TBitmap::Assign reset it without dropping raw_.
void TGraphic::SetModified(bool value) {
    if (value)
        Changed();
    else
        modified_ = false;
}

void TGraphic::Changed() {
    modified_ = true;
    if (OnChange) OnChange(this);
}

void TGraphic::LoadFromFile(const std::string& fileName) {
    TOwned<TFileStream> s(
        Create<TFileStream>(fileName, static_cast<uint16_t>(fmOpenRead | fmShareDenyWrite)));
    LoadFromStream(s.get());
}

void TGraphic::SaveToFile(const std::string& fileName) {
    TOwned<TFileStream> s(Create<TFileStream>(fileName, static_cast<uint16_t>(fmCreate)));
    SaveToStream(s.get());
}

// The picture travels as one binary property made of a 4-byte little-endian length and then the
// bytes of SaveToStream. ReadData and WriteData must agree on that layout.
void TGraphic::DefineProperties(TFiler* filer) {
    filer->DefineBinaryProperty(
        "Data", [this](TStream* s) { ReadData(s); }, [this](TStream* s) { WriteData(s); }, !Empty());
}

void TGraphic::ReadData(TStream* stream) {
    uint8_t b[4];
    stream->ReadBuffer(b, 4);
    const uint32_t size = get32(b);
    // The length comes from the stream, so it is compared with what is left before anything is
    // copied.
    if (size > stream->Size() - stream->Position()) throw EReadError(msg::SReadError);
    // A zero length is what WriteData produces for an empty bitmap. A bitmap shrinks to 0 by 0;
    // other graphics are left as they are.
    if (size == 0) {
        if (auto* b = dynamic_cast<TBitmap*>(this)) b->SetSize(0, 0);
        return;
    }
    // TBitmap::LoadFromStream takes everything up to the end of its stream, so the block is copied
    // into a stream of its own. Handing over the outer stream would swallow whatever follows this
    // property.
    TMemoryStream data;
    data.CopyFrom(stream, size);
    data.SetPosition(0);
    LoadFromStream(&data);
}

void TGraphic::WriteData(TStream* stream) {
    // The data is written to memory first because its length has to go in front of it.
    TMemoryStream data;
    SaveToStream(&data);
    std::vector<uint8_t> size;
    put32(size, static_cast<uint32_t>(data.Size()));
    stream->WriteBuffer(size.data(), 4);
    stream->WriteBuffer(data.Memory(), data.Size());
}

// ---- TBitmapDC ----

TBitmapDC::TBitmapDC(TBitmap* owner)
    : TDeviceContext(Rect(0, 0, owner->Width(), owner->Height())), owner_(owner) {}

// Called whenever the owner's size changes. Rasterise clips against these bounds and then indexes
// pixels_ without another check.
void TBitmapDC::Resize(int32_t width, int32_t height) {
    ReplaceBounds(Rect(0, 0, width, height));
}

void TBitmapDC::Rasterise(const TDrawOp& op) {
    // A pixel is drawn when at least one rectangle of the clip region contains it; an empty region
    // hides everything.
    auto visible = [&](int32_t x, int32_t y) {
        for (const TRect& r : ClipRegion())
            if (PtInRect(r, Point(x, y))) return true;
        return false;
    };
    switch (op.Kind) {
    case TDrawOpKind::FillRect: {
        if (op.BrushStyle != bsSolid) return;
        const TColor c = ColorToRGB(op.BrushColor);
        // Clipping to the bounds keeps the direct index into pixels_ valid. Changed is then called
        // once for the whole fill instead of once per pixel.
        const TRect r = IntersectRect(op.Rect, Bounds());
        for (int32_t y = r.Top; y < r.Bottom; ++y)
            for (int32_t x = r.Left; x < r.Right; ++x)
                if (visible(x, y)) owner_->pixels_[static_cast<size_t>(y) * owner_->width_ + x] = c;
        owner_->Changed();
        return;
    }
    case TDrawOpKind::Pixel: {
        const TPoint p = op.Points.front();
        // SetPixel does its own range check, colour conversion and Changed call, so none is needed
        // here.
        if (visible(p.X, p.Y)) owner_->SetPixel(p.X, p.Y, op.PenColor);
        return;
    }
    case TDrawOpKind::Blit:
    case TDrawOpKind::TransparentBlit: {
        auto* src_dc = dynamic_cast<TBitmapDC*>(FindDC(op.SourceId));
        // The scaling below divides by the target width and height, so an empty target must leave
        // here. A source that is not a TBitmapDC, or is this same context, draws nothing.
        if (!src_dc || src_dc == this || op.Rect.Width() <= 0 || op.Rect.Height() <= 0) return;
        const TBitmap* src = src_dc->Owner();
        const TColor skip =
            op.Kind == TDrawOpKind::TransparentBlit ? ColorToRGB(op.TransparentColor) : clNone;
        const TRect r = IntersectRect(op.Rect, Bounds());
        for (int32_t y = r.Top; y < r.Bottom; ++y) {
            for (int32_t x = r.Left; x < r.Right; ++x) {
                if (!visible(x, y)) continue;
                // Nearest-pixel scaling, with the product in 64 bits so that it cannot overflow.
                // Stretching 2 source pixels over 4 target pixels maps offsets 0, 1, 2, 3 to 0, 0,
                // 1, 1. Offsets count from op.Rect rather than the clipped r, so clipping does not
                // shift the picture.
                const int32_t sx = op.Source.Left + static_cast<int32_t>(int64_t(x - op.Rect.Left) *
                                                                         op.Source.Width() / op.Rect.Width());
                const int32_t sy =
                    op.Source.Top +
                    static_cast<int32_t>(int64_t(y - op.Rect.Top) * op.Source.Height() / op.Rect.Height());
                const TColor c = src->Pixel(sx, sy);
                // Pixel returns clNone outside the source, so target pixels with no source keep
                // their colour. For a plain blit skip is also clNone and leaves out nothing more.
                if (c == clNone || c == skip) continue;
                owner_->pixels_[static_cast<size_t>(y) * owner_->width_ + x] = c;
            }
        }
        owner_->Changed();
        return;
    }
    // Other operations leave the pixels, the modified flag and raw_ untouched.
    default:
        return;
    }
}

// ---- TBitmap ----

TBitmap::TBitmap() = default;

TBitmap::~TBitmap() {
    // The canvas holds dc_ as its handle, so it is freed here, before dc_ is destroyed along with
    // the other members.
    if (canvas_) canvas_->Free();
}

void TBitmap::Assign(TPersistent* source) {
    if (auto* b = dynamic_cast<TBitmap*>(source)) {
        if (b == this) return;
        // resize also updates the bounds of dc_, which copying the fields alone would not do; the
        // pixels it keeps are overwritten two lines later.
        resize(b->width_, b->height_);
        format_ = b->format_;
        pixels_ = b->pixels_;
        palette_ = b->palette_;
        transparent_color_ = b->transparent_color_;
        transparent_mode_ = b->transparent_mode_;
        SetTransparent(b->Transparent());
        Changed();
        // Copied after SetTransparent and Changed, since Changed clears raw_. The copy then saves
        // to the same bytes as its source.
        raw_ = b->raw_;
        if (!b->Modified()) SetModified(false);
        return;
    }
    inherited::Assign(source);
}

// Keeps the overlapping top-left area and fills new pixels with black. It does not call Changed;
// that is left to the caller. The size check comes first, so a refused size leaves the bitmap as
// it was.
void TBitmap::resize(int32_t width, int32_t height) {
    if (width < 0 || height < 0 || width > MaxBitmapSide || height > MaxBitmapSide ||
        int64_t(width) * height > MaxBitmapPixels)
        throw EInvalidGraphic(SInvalidBitmap);
    if (width == width_ && height == height_) return;
    std::vector<TColor> next(static_cast<size_t>(width) * height, clBlack);
    for (int32_t y = 0; y < std::min(height, height_); ++y)
        for (int32_t x = 0; x < std::min(width, width_); ++x)
            next[static_cast<size_t>(y) * width + x] = pixels_[static_cast<size_t>(y) * width_ + x];
    pixels_ = std::move(next);
    width_ = width;
    height_ = height;
    if (dc_) dc_->Resize(width, height);
}

void TBitmap::SetWidth(int32_t width) {
    SetSize(width, height_);
}

void TBitmap::SetHeight(int32_t height) {
    SetSize(width_, height);
}

void TBitmap::SetSize(int32_t width, int32_t height) {
    if (width == width_ && height == height_) return;
    resize(width, height);
    Changed();
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
    if (format == format_) return;
    // Only the recorded format changes; pixels_ keeps its colours. The effect shows in
    // SaveToBytes, which writes 32 bits per pixel for pf32bit and 24 for the other formats.
    format_ = format;
    Changed();
}

TColor TBitmap::Pixel(int32_t x, int32_t y) const noexcept {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return clNone;
    return pixels_[static_cast<size_t>(y) * width_ + x];
}

void TBitmap::SetPixel(int32_t x, int32_t y, TColor color) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    // Stored as plain RGB with the top byte cleared, after system colours have been resolved.
    pixels_[static_cast<size_t>(y) * width_ + x] = ColorToRGB(color) & 0xFFFFFF;
    Changed();
}

TColor TBitmap::TransparentColor() const noexcept {
    if (transparent_mode_ == tmFixed) return transparent_color_;
    if (Empty()) return clNone;
    // In automatic mode the bottom-left pixel decides; row 0 is the top, so that is row height_ -
    // 1. Painting over that pixel changes the transparent colour.
    return Pixel(0, height_ - 1);
}

void TBitmap::SetTransparentColor(TColor color) {
    transparent_color_ = color;
    // clDefault switches back to automatic mode; another colour fixes it.
    transparent_mode_ = color == clDefault ? tmAuto : tmFixed;
    Changed();
}

void TBitmap::SetTransparentMode(TTransparentMode mode) {
    if (mode == transparent_mode_) return;
    transparent_mode_ = mode;
    if (mode == tmAuto) transparent_color_ = clDefault;
    Changed();
}

TCanvas* TBitmap::Canvas() {
    // Canvas and context are created on first use and kept, so later calls return the same canvas.
    // The bitmap owns both, and callers must not free the canvas.
    if (!canvas_) {
        canvas_ = Create<TCanvas>();
        if (!dc_) dc_ = std::make_unique<TBitmapDC>(this);
        canvas_->SetHandle(dc_.get());
    }
    return canvas_;
}

std::unique_ptr<TDeviceContext> TBitmap::CreateMaskDC() {
    // A second context over the same pixels, owned by the caller. It is not stored in dc_, so
    // resize does not update its bounds; use it only while the bitmap keeps its size.
    return std::make_unique<TBitmapDC>(this);
}

void TBitmap::Changed() {
    // The loaded bytes no longer match the bitmap after an edit, so the next save has to encode
    // pixels_ again.
    raw_.clear();
    inherited::Changed();
}

void TBitmap::LoadFromStream(TStream* stream) {
    // Takes everything from the current position to the end of the stream, not just the size given
    // in the BMP header.
    const int64_t left = stream->Size() - stream->Position();
    if (left < static_cast<int64_t>(FileHeaderSize + CoreHeaderSize)) invalid();
    std::vector<uint8_t> data(static_cast<size_t>(left));
    stream->ReadBuffer(data.data(), left);
    LoadFromBytes(data.data(), data.size());
}

// Decodes into local variables and touches the members only once every check has passed, so a
// rejected file leaves the current picture intact.
void TBitmap::LoadFromBytes(const uint8_t* p, size_t size) {
    if (size < FileHeaderSize + 4 || p[0] != 'B' || p[1] != 'M') invalid();
    const uint32_t bits_offset = get32(p + 10);
    const uint8_t* h = p + FileHeaderSize;
    const size_t avail = size - FileHeaderSize;
    const uint32_t header_size = get32(h);
    // The header must fit in the data before its fields are read; the branches below then depend
    // on its size alone.
    if (header_size > avail) invalid();
    int64_t width, height;
    uint16_t planes, bpp;
    uint32_t compression = BI_RGB, colors_used = 0;
    size_t palette_entry = 4;
    uint32_t masks[3] = {0, 0, 0};
    if (header_size == CoreHeaderSize) {
        width = get16(h + 4);
        height = get16(h + 6);
        planes = get16(h + 8);
        bpp = get16(h + 10);
        palette_entry = 3;
    } else if (header_size >= InfoHeaderSize && header_size <= MaxInfoHeaderSize) {
        width = static_cast<int32_t>(get32(h + 4));
        height = static_cast<int32_t>(get32(h + 8));
        planes = get16(h + 12);
        bpp = get16(h + 14);
        compression = get32(h + 16);
        colors_used = get32(h + 32);
    } else {
        invalid();
    }
    const bool top_down = height < 0;
    // A negative height marks rows stored top first. The value is held in 64 bits, so negating
    // even the lowest 32-bit number is fine.
    if (top_down) height = -height;
    if (planes != 1 || width <= 0 || height <= 0 || width > MaxBitmapSide || height > MaxBitmapSide ||
        width * height > MaxBitmapPixels)
        invalid();
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) invalid();
    if (compression == BI_BITFIELDS) {
        if (bpp != 16 && bpp != 32) invalid();
        const uint8_t* m = h + InfoHeaderSize;
        // The masks sit at offset 40 either way. After a plain 40-byte header they are extra bytes
        // that need their own length check; a longer header contains them and so must be at least
        // 52 bytes.
        if (header_size == InfoHeaderSize) {
            if (avail < InfoHeaderSize + MaskBlockSize) invalid();
        } else if (header_size < InfoHeaderSize + MaskBlockSize) {
            invalid();
        }
        for (int i = 0; i < 3; ++i) masks[i] = get32(m + 4 * i);
    } else if (compression != BI_RGB) {
        invalid();
    } else if (bpp == 16) {
        // Without explicit masks, 16-bit pixels are read as 5-5-5 and 32-bit ones as 8-8-8 with
        // the top byte ignored.
        masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    } else if (bpp == 32) {
        masks[0] = 0xFF0000, masks[1] = 0x00FF00, masks[2] = 0x0000FF;
    }

    std::vector<TColor> palette;
    if (bpp <= 8) {
        const uint32_t max_colors = 1u << bpp;
        // Zero means a full table, for example 16 entries at 4 bits. A larger count than the depth
        // can index is refused.
        const uint32_t count = colors_used == 0 ? max_colors : colors_used;
        if (count > max_colors) invalid();
        size_t pal_start =
            header_size + (compression == BI_BITFIELDS && header_size == InfoHeaderSize ? MaskBlockSize : 0);
        if (pal_start + size_t(count) * palette_entry > avail) invalid();
        const uint8_t* e = h + pal_start;
        // Entries are stored blue, green, red, hence the reversed indices; a fourth byte, if
        // present, is skipped.
        for (uint32_t i = 0; i < count; ++i, e += palette_entry) palette.push_back(RGB(e[2], e[1], e[0]));
    }

    // Rows are padded to a multiple of 4 bytes. Three pixels at 24 bits need 72 bits: (72 + 31) /
    // 32 = 3 words, or 12 bytes.
    const size_t stride = ((static_cast<size_t>(width) * bpp + 31) / 32) * 4;
    const size_t image = stride * static_cast<size_t>(height);
    // The test bits_offset > size must come before the subtraction, which would otherwise wrap
    // round to a huge unsigned number.
    if (bits_offset < FileHeaderSize + header_size || bits_offset > size || image > size - bits_offset)
        invalid();

    std::vector<TColor> pixels(static_cast<size_t>(width * height));
    for (int64_t row = 0; row < height; ++row) {
        const uint8_t* src = p + bits_offset + stride * static_cast<size_t>(row);
        // Bottom-up files store the last row first: with height 3, file row 0 becomes y = 2.
        const int64_t y = top_down ? row : height - 1 - row;
        TColor* dst = pixels.data() + static_cast<size_t>(y * width);
        for (int64_t x = 0; x < width; ++x) {
            TColor c = clBlack;
            switch (bpp) {
            case 1:
            case 4:
            case 8: {
                const size_t bit = static_cast<size_t>(x) * bpp;
                // Pixels are packed from the high bits down. At 4 bits, x = 0 shifts by 4 and
                // takes the high half of the byte, while x = 1 shifts by 0 and takes the low half.
                const unsigned idx = (src[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                // A short palette may leave indices without an entry; these become black.
                c = idx < palette.size() ? palette[idx] : clBlack;
                break;
            }
            case 16: {
                const uint32_t v = get16(src + x * 2);
                c = RGB(channel(v, masks[0]), channel(v, masks[1]), channel(v, masks[2]));
                break;
            }
            case 24:
                c = RGB(src[x * 3 + 2], src[x * 3 + 1], src[x * 3]);
                break;
            case 32: {
                const uint32_t v = get32(src + x * 4);
                c = RGB(channel(v, masks[0]), channel(v, masks[1]), channel(v, masks[2]));
                break;
            }
            }
            dst[x] = c;
        }
    }

    width_ = static_cast<int32_t>(width);
    height_ = static_cast<int32_t>(height);
    pixels_ = std::move(pixels);
    palette_ = std::move(palette);
    format_ = format_of(bpp);
    if (dc_) dc_->Resize(width_, height_);
    Changed();
    // Must follow Changed, which clears raw_. Until the next edit, saving returns these bytes
    // exactly, including the original depth and palette.
    raw_.assign(p, p + size);
}

std::vector<uint8_t> TBitmap::SaveToBytes() const {
    // An unedited bitmap is returned byte for byte as it was loaded; encoding happens only after
    // an edit or for a bitmap never loaded.
    if (!raw_.empty()) return raw_;
    std::vector<uint8_t> out;
    if (Empty()) return out;
    // Paletted and 16-bit bitmaps are written as 24-bit once edited, so no colour table follows
    // the header.
    const uint16_t bpp = format_ == pf32bit ? 32 : 24;
    const size_t stride = ((static_cast<size_t>(width_) * bpp + 31) / 32) * 4;
    const size_t image = stride * height_;
    const uint32_t offset = FileHeaderSize + InfoHeaderSize;
    out.reserve(offset + image);
    out.push_back('B');
    out.push_back('M');
    put32(out, static_cast<uint32_t>(offset + image));
    put32(out, 0);
    put32(out, offset);
    put32(out, InfoHeaderSize);
    put32(out, static_cast<uint32_t>(width_));
    // The height is written as a positive number, so the rows below must go out bottom first.
    put32(out, static_cast<uint32_t>(height_));
    put16(out, 1);
    put16(out, bpp);
    put32(out, BI_RGB);
    put32(out, static_cast<uint32_t>(image));
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    for (int32_t y = height_ - 1; y >= 0; --y) {
        size_t written = 0;
        for (int32_t x = 0; x < width_; ++x) {
            const TColor c = pixels_[static_cast<size_t>(y) * width_ + x];
            out.push_back(GetBValue(c));
            out.push_back(GetGValue(c));
            out.push_back(GetRValue(c));
            written += 3;
            if (bpp == 32) {
                out.push_back(0);
                ++written;
            }
        }
        // Pads the row to the stride. The image size in the header and the row lookup in
        // LoadFromBytes both count on it.
        for (; written < stride; ++written) out.push_back(0);
    }
    return out;
}

void TBitmap::SaveToStream(TStream* stream) {
    const std::vector<uint8_t> bytes = SaveToBytes();
    // An empty bitmap writes nothing at all, not even a header.
    if (!bytes.empty()) stream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TBitmap::Draw(TCanvas* canvas, const TRect& rect) {
    if (Empty()) return;
    HDC dest = canvas->Handle();
    HDC source = Canvas()->Handle();
    if (Transparent()) {
        // The mask context covers this bitmap's own pixels and lives until the call returns.
        // CopyMode of the target canvas applies only to the opaque path.
        std::unique_ptr<TDeviceContext> mask = CreateMaskDC();
        TransparentStretchBlt(dest, rect.Left, rect.Top, rect.Width(), rect.Height(), source, 0, 0, width_,
                              height_, mask.get(), 0, 0);
    } else {
        StretchBlt(dest, rect.Left, rect.Top, rect.Width(), rect.Height(), source, 0, 0, width_, height_,
                   canvas->CopyMode);
    }
}

} // namespace vcl
