// Fonts, brushes and pens, and the colour values behind them.
//
// A graphics object announces every real change of its values through
// Changed, which runs OnChange; setting a value equal to the current one
// changes nothing and announces nothing.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/classes/graphics.h"
#include "platform/classes/persistent.h"
#include "platform/core/event.h"
#include "platform/core/set.h"
#include "platform/core/typinfo.h"

namespace vcl {

class TBitmap;

// System colours past the ones the identifier map names; streams write them
// as numbers.
inline constexpr TColor clHotLight = clSystemColor | 26, clGradientActiveCaption = clSystemColor | 27,
                        clGradientInactiveCaption = clSystemColor | 28, clMenuHighlight = clSystemColor | 29,
                        clMenuBar = clSystemColor | 30;
inline constexpr TColor clDefault = 0x20000000;
inline constexpr int SystemColorCount = 31;

constexpr TColor RGB(uint8_t r, uint8_t g, uint8_t b) noexcept {
    return static_cast<TColor>(r | (g << 8) | (b << 16));
}
constexpr uint8_t GetRValue(TColor c) noexcept {
    return static_cast<uint8_t>(c & 0xFF);
}
constexpr uint8_t GetGValue(TColor c) noexcept {
    return static_cast<uint8_t>((c >> 8) & 0xFF);
}
constexpr uint8_t GetBValue(TColor c) noexcept {
    return static_cast<uint8_t>((c >> 16) & 0xFF);
}

// The RGB value of a colour: system colours (clSystemColor | index) read
// the system colour table, an index past it gives black; every other value,
// clNone and clDefault included, comes back unchanged.
TColor ColorToRGB(TColor color) noexcept;
// The process-wide system colour table (classic desktop scheme by default).
TColor GetSysColor(int index) noexcept;
void SetSysColor(int index, TColor rgb) noexcept;
void ResetSysColors() noexcept;

enum TFontStyle : uint8_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };
VCL_ENUM(TFontStyle, fsBold, fsItalic, fsUnderline, fsStrikeOut)
using TFontStyles = Set<TFontStyle, uint8_t>;
VCL_SET_NAME(TFontStyles, "TFontStyles")

enum TFontPitch : uint8_t { fpDefault, fpVariable, fpFixed };
VCL_ENUM(TFontPitch, fpDefault, fpVariable, fpFixed)

enum TBrushStyle : uint8_t {
    bsSolid,
    bsClear,
    bsHorizontal,
    bsVertical,
    bsFDiagonal,
    bsBDiagonal,
    bsCross,
    bsDiagCross
};
VCL_ENUM(TBrushStyle, bsSolid, bsClear, bsHorizontal, bsVertical, bsFDiagonal, bsBDiagonal, bsCross,
         bsDiagCross)

enum TPenStyle : uint8_t { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame };
VCL_ENUM(TPenStyle, psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame)

enum TPenMode : uint8_t {
    pmBlack,
    pmWhite,
    pmNop,
    pmNot,
    pmCopy,
    pmNotCopy,
    pmMergePenNot,
    pmMaskPenNot,
    pmMergeNotPen,
    pmMaskNotPen,
    pmMerge,
    pmNotMerge,
    pmMask,
    pmNotMask,
    pmXor,
    pmNotXor
};
VCL_ENUM(TPenMode, pmBlack, pmWhite, pmNop, pmNot, pmCopy, pmNotCopy, pmMergePenNot, pmMaskPenNot,
         pmMergeNotPen, pmMaskNotPen, pmMerge, pmNotMerge, pmMask, pmNotMask, pmXor, pmNotXor)

// Windows-style MulDiv: a * b / c rounded half away from zero; -1 for c = 0.
int32_t MulDiv(int32_t a, int32_t b, int32_t c) noexcept;

class TGraphicsObject : public TPersistent {
    VCL_CLASS(TGraphicsObject, TPersistent)
public:
    TNotifyEvent OnChange;

protected:
    // Runs OnChange with this object as sender.
    virtual void Changed();
};

// What text measuring and drawing need to know of a font.
struct TFontSpec {
    std::string Name;
    int32_t Height = 0; // negative: character height in pixels; positive: cell height
    TFontStyles Style;
    TFontPitch Pitch = fpDefault;
    TFontCharset Charset = DEFAULT_CHARSET;
    TColor Color = clWindowText;
    friend bool operator==(const TFontSpec&, const TFontSpec&) = default;
};

class TFont : public TGraphicsObject {
    VCL_CLASS(TFont, TGraphicsObject)
public:
    static constexpr const char* DefaultName = "MS Sans Serif";
    static constexpr int32_t DefaultHeight = -11; // 8 points at 96 pixels per inch

    TFont();

    // Copies every value from another font; Changed runs when anything
    // differed (once for the face values, once more for the colour).
    void Assign(TPersistent* source) override;

    const std::string& Name() const noexcept { return spec_.Name; }
    void SetName(const std::string& name);
    int32_t Height() const noexcept { return spec_.Height; }
    void SetHeight(int32_t height);
    // Points: -MulDiv(Height, 72, PixelsPerInch).
    int32_t Size() const noexcept;
    void SetSize(int32_t size);
    TColor Color() const noexcept { return spec_.Color; }
    void SetColor(TColor color);
    TFontStyles Style() const noexcept { return spec_.Style; }
    void SetStyle(TFontStyles style);
    TFontPitch Pitch() const noexcept { return spec_.Pitch; }
    void SetPitch(TFontPitch pitch);
    TFontCharset Charset() const noexcept { return spec_.Charset; }
    void SetCharset(TFontCharset charset);
    int32_t PixelsPerInch() const noexcept { return pixels_per_inch_; }
    void SetPixelsPerInch(int32_t ppi) noexcept { pixels_per_inch_ = ppi > 0 ? ppi : 96; }

    const TFontSpec& Spec() const noexcept { return spec_; }

    static void DeclareProperties(TPropertyBuilder<TFont>& b);

private:
    TFontSpec spec_;
    int32_t pixels_per_inch_;
};

class TBrush : public TGraphicsObject {
    VCL_CLASS(TBrush, TGraphicsObject)
public:
    void Assign(TPersistent* source) override;

    TColor Color() const noexcept { return color_; }
    void SetColor(TColor color);
    TBrushStyle Style() const noexcept { return style_; }
    void SetStyle(TBrushStyle style);
    // A pattern bitmap (not owned); while set it replaces Style.
    TBitmap* Bitmap() const noexcept { return bitmap_; }
    void SetBitmap(TBitmap* bitmap);

    static void DeclareProperties(TPropertyBuilder<TBrush>& b);

private:
    TColor color_ = clWhite;
    TBrushStyle style_ = bsSolid;
    TBitmap* bitmap_ = nullptr;
};

class TPen : public TGraphicsObject {
    VCL_CLASS(TPen, TGraphicsObject)
public:
    void Assign(TPersistent* source) override;

    TColor Color() const noexcept { return color_; }
    void SetColor(TColor color);
    TPenMode Mode() const noexcept { return mode_; }
    void SetMode(TPenMode mode);
    TPenStyle Style() const noexcept { return style_; }
    void SetStyle(TPenStyle style);
    int32_t Width() const noexcept { return width_; }
    void SetWidth(int32_t width);

    static void DeclareProperties(TPropertyBuilder<TPen>& b);

private:
    TColor color_ = clBlack;
    TPenMode mode_ = pmCopy;
    TPenStyle style_ = psSolid;
    int32_t width_ = 1;
};

} // namespace vcl
