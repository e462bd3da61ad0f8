/*
 * Keeps a process-wide table of system colours and implements the font, brush and pen objects that
 * drawing code reads. Colours stay symbolic inside those objects; ColorToRGB looks system ones up
 * in the table at the moment of use, so a later SetSysColor affects objects already set up.
 * Setters compare first, store second and call Changed last, so an OnChange handler sees the new
 * value. Font sizes in points are not kept: they are converted to and from a pixel height with
 * MulDiv.
 */
#include "platform/ui/graphic_objects.h"

#include <atomic>
#include <cstdlib>

#include "platform/ui/metrics.h"

namespace vcl {

namespace {

// The position of an entry is its system colour index, so order matters: hot light sits at 26 to
// match clHotLight. The unused slot at 25 keeps the later entries aligned.
constexpr std::array<TColor, SystemColorCount> default_sys_colors = {
    RGB(212, 208, 200), // scroll bar
    RGB(58, 110, 165),  // background
    RGB(10, 36, 106),   // active caption
    RGB(128, 128, 128), // inactive caption
    RGB(212, 208, 200), // menu
    RGB(255, 255, 255), // window
    RGB(0, 0, 0),       // window frame
    RGB(0, 0, 0),       // menu text
    RGB(0, 0, 0),       // window text
    RGB(255, 255, 255), // caption text
    RGB(212, 208, 200), // active border
    RGB(212, 208, 200), // inactive border
    RGB(128, 128, 128), // application workspace
    RGB(10, 36, 106),   // highlight
    RGB(255, 255, 255), // highlight text
    RGB(212, 208, 200), // button face
    RGB(128, 128, 128), // button shadow
    RGB(128, 128, 128), // grey text
    RGB(0, 0, 0),       // button text
    RGB(212, 208, 200), // inactive caption text
    RGB(255, 255, 255), // button highlight
    RGB(64, 64, 64),    // 3-D dark shadow
    RGB(212, 208, 200), // 3-D light
    RGB(0, 0, 0),       // info text
    RGB(255, 255, 225), // info background
    RGB(0, 0, 0),       // (unused slot)
    RGB(0, 0, 128),     // hot light
    RGB(166, 202, 240), // gradient active caption
    RGB(192, 192, 192), // gradient inactive caption
    RGB(49, 106, 197),  // menu highlight
    RGB(212, 208, 200), // menu bar
};

// Atomics cannot be copied, so the defaults are stored one by one in the constructor.
struct SysColorTable {
    std::array<std::atomic<TColor>, SystemColorCount> values{};
    SysColorTable() {
        for (size_t i = 0; i < values.size(); ++i) values[i].store(default_sys_colors[i]);
    }
};

// The table is built on the first call, which makes it usable from static initialisers elsewhere;
// the language makes that first construction thread-safe.
std::array<std::atomic<TColor>, SystemColorCount>& sys_colors() {
    static SysColorTable table;
    return table.values;
}

} // namespace

TColor GetSysColor(int index) noexcept {
    if (index < 0 || index >= SystemColorCount) return 0;
    return sys_colors()[index].load();
}

void SetSysColor(int index, TColor rgb) noexcept {
    // The mask keeps the stored value non-negative, so a looked-up colour can never itself be
    // taken for a system colour by ColorToRGB.
    if (index >= 0 && index < SystemColorCount) sys_colors()[index].store(rgb & 0xFFFFFF);
}

void ResetSysColors() noexcept {
    // Each slot is atomic but the loop is not: a concurrent reader can see some colours reset and
    // others not yet.
    for (int i = 0; i < SystemColorCount; ++i) sys_colors()[i].store(default_sys_colors[i]);
}

TColor ColorToRGB(TColor color) noexcept {
    // System colours are recognised by the sign bit, and the low byte is the table index.
    // clDefault is positive and so passes through.
    if (color < 0) return GetSysColor(color & 0xFF);
    return color;
}

int32_t MulDiv(int32_t a, int32_t b, int32_t c) noexcept {
    if (c == 0) return -1;
    // The product is formed in 64 bits because two 32-bit factors can overflow 32. Rounding works
    // on magnitudes, since integer division truncates towards zero: for -11 * 72 / 96, (792 + 48)
    // / 96 gives 8, and the sign makes it -8.
    const int64_t p = static_cast<int64_t>(a) * b;
    const bool negative = (p < 0) != (c < 0);
    const int64_t ap = std::llabs(p), ac = std::llabs(c);
    const int64_t q = (ap + ac / 2) / ac;
    return static_cast<int32_t>(negative ? -q : q);
}

void TGraphicsObject::Changed() {
    if (OnChange) OnChange(this);
}

// ---- TFont ----

TFont::TFont() : pixels_per_inch_(ScreenPixelsPerInch()) {
    spec_.Name = DefaultName;
    spec_.Height = DefaultHeight;
}

void TFont::Assign(TPersistent* source) {
    if (auto* f = dynamic_cast<TFont*>(source)) {
        if (f == this) return;
        TFontSpec face = f->spec_;
        // Taking over the current colour first leaves only face differences in the comparison;
        // SetColor below announces a colour change separately. The pixels per inch are not copied,
        // so equal heights can report different sizes.
        face.Color = spec_.Color;
        if (face != spec_) {
            spec_ = face;
            Changed();
        }
        SetColor(f->spec_.Color);
        return;
    }
    // A null source or one of another class ends up here, because the cast yields null for both.
    inherited::Assign(source);
}

void TFont::SetName(const std::string& name) {
    // An empty name is ignored and the current one stays.
    if (name.empty() || name == spec_.Name) return;
    spec_.Name = name;
    Changed();
}

void TFont::SetHeight(int32_t height) {
    if (height == spec_.Height) return;
    spec_.Height = height;
    Changed();
}

int32_t TFont::Size() const noexcept {
    return -MulDiv(spec_.Height, 72, pixels_per_inch_);
}

void TFont::SetSize(int32_t size) {
    // The minus sign stores a character height: 8 points at 96 pixels per inch is 10.67, rounded
    // to 11 and stored as -11.
    SetHeight(-MulDiv(size, pixels_per_inch_, 72));
}

void TFont::SetColor(TColor color) {
    if (color == spec_.Color) return;
    spec_.Color = color;
    Changed();
}

void TFont::SetStyle(TFontStyles style) {
    if (style == spec_.Style) return;
    spec_.Style = style;
    Changed();
}

void TFont::SetPitch(TFontPitch pitch) {
    if (pitch == spec_.Pitch) return;
    spec_.Pitch = pitch;
    Changed();
}

void TFont::SetCharset(TFontCharset charset) {
    if (charset == spec_.Charset) return;
    spec_.Charset = charset;
    Changed();
}

void TFont::DeclareProperties(TPropertyBuilder<TFont>& b) {
    b.property("Charset", TypeInfoTFontCharset(), &TFont::Charset, &TFont::SetCharset);
    b.property("Color", TypeInfoTColor(), &TFont::Color, &TFont::SetColor);
    b.property("Height", &TFont::Height, &TFont::SetHeight);
    b.property("Name", &TFont::Name, &TFont::SetName);
    b.property("Pitch", &TFont::Pitch, &TFont::SetPitch).defaults(fpDefault);
    // Size is derived from Height and is coarser: at 96 pixels per inch both -10 and -11 read as 8
    // points. Storing Height alone keeps the exact value.
    b.property("Size", &TFont::Size, &TFont::SetSize).stored(false);
    b.property("Style", &TFont::Style, &TFont::SetStyle);
}

// ---- TBrush ----

void TBrush::Assign(TPersistent* source) {
    if (auto* s = dynamic_cast<TBrush*>(source)) {
        if (s == this) return;
        if (s->color_ == color_ && s->style_ == style_ && s->bitmap_ == bitmap_) return;
        color_ = s->color_;
        style_ = s->style_;
        // Only the pointer is copied, so both brushes then refer to the same bitmap, which neither
        // owns.
        bitmap_ = s->bitmap_;
        Changed();
        return;
    }
    inherited::Assign(source);
}

void TBrush::SetColor(TColor color) {
    // Setting a colour turns a clear brush solid, so even the current colour counts as a change
    // while the style is bsClear.
    if (color == color_ && style_ != bsClear) return;
    color_ = color;
    if (style_ == bsClear) style_ = bsSolid;
    Changed();
}

void TBrush::SetStyle(TBrushStyle style) {
    if (style == style_) return;
    style_ = style;
    Changed();
}

void TBrush::SetBitmap(TBitmap* bitmap) {
    // Compares pointers only: redrawing the contents of the same bitmap and setting it again
    // announces nothing.
    if (bitmap == bitmap_) return;
    bitmap_ = bitmap;
    Changed();
}

void TBrush::DeclareProperties(TPropertyBuilder<TBrush>& b) {
    // These defaults repeat the initial field values in the class; change both together.
    b.property("Color", TypeInfoTColor(), &TBrush::Color, &TBrush::SetColor).defaults(clWhite);
    b.property("Style", &TBrush::Style, &TBrush::SetStyle).defaults(bsSolid);
}

// ---- TPen ----

void TPen::Assign(TPersistent* source) {
    if (auto* s = dynamic_cast<TPen*>(source)) {
        if (s == this) return;
        if (s->color_ == color_ && s->mode_ == mode_ && s->style_ == style_ && s->width_ == width_) return;
        color_ = s->color_;
        mode_ = s->mode_;
        style_ = s->style_;
        width_ = s->width_;
        Changed();
        return;
    }
    inherited::Assign(source);
}

void TPen::SetColor(TColor color) {
    if (color == color_) return;
    color_ = color;
    Changed();
}

void TPen::SetMode(TPenMode mode) {
    if (mode == mode_) return;
    mode_ = mode;
    Changed();
}

void TPen::SetStyle(TPenStyle style) {
    if (style == style_) return;
    style_ = style;
    Changed();
}

void TPen::SetWidth(int32_t width) {
    // A negative width is ignored without an error, while zero is accepted.
    if (width < 0 || width == width_) return;
    width_ = width;
    Changed();
}

void TPen::DeclareProperties(TPropertyBuilder<TPen>& b) {
    b.property("Color", TypeInfoTColor(), &TPen::Color, &TPen::SetColor).defaults(clBlack);
    b.property("Mode", &TPen::Mode, &TPen::SetMode).defaults(pmCopy);
    b.property("Style", &TPen::Style, &TPen::SetStyle).defaults(psSolid);
    b.property("Width", &TPen::Width, &TPen::SetWidth).defaults(1);
}

} // namespace vcl
