// Device contexts that record what is drawn, and the canvas over them.
//
// A device context (HDC) writes every drawing call as a TDrawOp into a
// display list (its surface; several contexts may share one, as a window's
// paint context and a canvas bound to the same window do). It keeps the
// state the drawing functions use: the selected font, brush and pen, the
// pen position, the text background mode, a window origin and a clip region
// with a save/restore stack. Coordinates given to the functions are logical;
// recorded ops and the clip region are in device coordinates (logical plus
// the origin). Nothing is rasterised, except on bitmap surfaces, where
// FillRect, SetPixel and blits from other bitmaps also change the pixels.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/classes/persistent.h"
#include "platform/ui/geometry.h"
#include "platform/ui/graphic_objects.h"
#include "platform/ui/metrics.h"

namespace vcl {

class TDeviceContext;
class TGraphic;
class TBitmap;
using HDC = TDeviceContext*;

enum class TDrawOpKind : uint8_t {
    FillRect,
    FrameRect,
    Rectangle,
    Ellipse,
    Line,
    Polyline,
    Polygon,
    Pixel,
    FocusRect,
    TextOut,
    DrawText,
    Blit,
    TransparentBlit
};

// One line of text as laid out: its text and the top left of its cell.
struct TTextLine {
    TPoint Origin;
    std::string Text;
    friend bool operator==(const TTextLine&, const TTextLine&) = default;
};

struct TDrawOp {
    TDrawOpKind Kind = TDrawOpKind::FillRect;
    // Target rectangle: shapes, the formatting rectangle of DrawText, the
    // clipping rectangle of TextOut (empty when unclipped), blit targets.
    TRect Rect;
    std::vector<TPoint> Points; // Line: from, to; polylines and polygons; TextOut and Pixel: the point
    std::string Text;           // the text as given
    std::vector<TTextLine> Lines;
    uint32_t Flags = 0; // DrawText flags; the raster operation of a blit
    TFontSpec Font;
    TColor TextColor = clBlack; // the font colour resolved at drawing time
    TColor BrushColor = clWhite;
    TBrushStyle BrushStyle = bsSolid;
    TColor PenColor = clBlack;
    TPenStyle PenStyle = psSolid;
    int32_t PenWidth = 1;
    TPenMode PenMode = pmCopy;
    bool TransparentText = false; // text drawn without filling its background
    TRect Source;                 // blits: the source rectangle
    uint32_t SourceId = 0;        // blits: the source context's id
    TColor TransparentColor = clNone;
    TRect ClipBox; // bounding box of the clip region when drawn
    // The clip region's rectangles when it is more than its bounding box
    // (empty otherwise).
    std::vector<TRect> ClipRects;
};

using TDisplayList = std::vector<TDrawOp>;

// A compact text of an op for test expectations, e.g.
// "FillRect 0,0,10,10 brush=clRed" or "DrawText 2,2,50,15 'abc' flags=0x25".
std::string DescribeOp(const TDrawOp& op);
// A compact text of a font, e.g. "Arial/-13 bold italic clRed".
std::string DescribeFont(const TFontSpec& font);
std::vector<std::string> DescribeOps(const TDisplayList& ops);

// Region kinds, as the platform's clipping functions answer them.
enum : int { RGN_ERROR = 0, NULLREGION = 1, SIMPLEREGION = 2, COMPLEXREGION = 3 };

// Raster operations of blits.
inline constexpr uint32_t SRCCOPY = 0x00CC0020, SRCPAINT = 0x00EE0086, SRCAND = 0x008800C6,
                          SRCINVERT = 0x00660046, PATCOPY = 0x00F00021, BLACKNESS = 0x00000042,
                          WHITENESS = 0x00FF0062;

// Background modes.
enum : int { TRANSPARENT = 1, OPAQUE = 2 };

class TDeviceContext {
public:
    // A context over the given surface (a new one when null), with its clip
    // region set to `bounds` (device coordinates).
    explicit TDeviceContext(const TRect& bounds, std::shared_ptr<TDisplayList> surface = nullptr);
    TDeviceContext(const TDeviceContext&) = delete;
    TDeviceContext& operator=(const TDeviceContext&) = delete;
    virtual ~TDeviceContext();

    uint32_t Id() const noexcept { return id_; }
    const TRect& Bounds() const noexcept { return bounds_; }
    const TDisplayList& Ops() const noexcept { return *surface_; }
    const std::shared_ptr<TDisplayList>& Surface() const noexcept { return surface_; }
    void ClearOps() { surface_->clear(); }

    // Selected drawing state.
    TFontSpec Font;
    TColor BrushColor = clWhite;
    TBrushStyle BrushStyle = bsSolid;
    TColor PenColor = clBlack;
    TPenStyle PenStyle = psSolid;
    int32_t PenWidth = 1;
    TPenMode PenMode = pmCopy;
    TColor TextColor = clBlack;
    int BkMode = OPAQUE;
    TPoint PenPos; // logical
    TPoint Origin; // device position of logical (0, 0)

    // The clip region as disjoint device rectangles.
    const std::vector<TRect>& ClipRegion() const noexcept { return clip_; }
    void SetClipRegion(std::vector<TRect> region);

    // Adds the op (its clip box filled in) to the surface; rasterises it on
    // a bitmap surface.
    void Record(TDrawOp op);

    struct SavedState;

protected:
    virtual void Rasterise(const TDrawOp&) {}
    // New bounds; the clip region becomes the whole of them.
    void ReplaceBounds(const TRect& bounds);

private:
    friend int SaveDC(HDC);
    friend bool RestoreDC(HDC, int);

    uint32_t id_;
    TRect bounds_;
    std::shared_ptr<TDisplayList> surface_;
    std::vector<TRect> clip_;
    std::vector<std::shared_ptr<SavedState>> saved_;
};

// The context whose id that is, while it lives; null otherwise.
HDC FindDC(uint32_t id) noexcept;

// ---- functions over contexts (null contexts fail quietly) ----

// Saves the drawing state and clip region; returns the new save level (1
// for the first save), 0 on failure.
int SaveDC(HDC dc);
// A positive level restores that save (and drops later ones); a negative
// level counts back from the latest (-1 = the latest).
bool RestoreDC(HDC dc, int level);
// Logical coordinates; return the region kind afterwards.
int ExcludeClipRect(HDC dc, int32_t left, int32_t top, int32_t right, int32_t bottom);
int IntersectClipRect(HDC dc, int32_t left, int32_t top, int32_t right, int32_t bottom);
// Replaces the clip region by a rectangle (logical); null resets it to the bounds.
int SelectClipRect(HDC dc, const TRect* rect);
// The bounding box of the clip region (logical); returns the region kind.
int GetClipBox(HDC dc, TRect* box);
bool RectVisible(HDC dc, const TRect& rect);
bool PtVisible(HDC dc, int32_t x, int32_t y);
TPoint GetWindowOrg(HDC dc);
// Moves the logical origin so that logical (dx, dy) lands on the old (0, 0).
void MoveWindowOrg(HDC dc, int32_t dx, int32_t dy);
int SetBkMode(HDC dc, int mode);
TColor SetTextColor(HDC dc, TColor color);

void FillRect(HDC dc, const TRect& rect, TColor color);
void FrameRect(HDC dc, const TRect& rect, TColor color);
void DrawFocusRect(HDC dc, const TRect& rect);
bool BitBlt(HDC dest, int32_t x, int32_t y, int32_t width, int32_t height, HDC source, int32_t sx, int32_t sy,
            uint32_t rop);
bool StretchBlt(HDC dest, int32_t x, int32_t y, int32_t width, int32_t height, HDC source, int32_t sx,
                int32_t sy, int32_t sw, int32_t sh, uint32_t rop);
// Copies the source leaving out the pixels whose mask is set; the mask is
// that of the source bitmap (its transparent colour). Recorded as a
// TransparentBlit with that colour.
bool TransparentStretchBlt(HDC dest, int32_t x, int32_t y, int32_t width, int32_t height, HDC source,
                           int32_t sx, int32_t sy, int32_t sw, int32_t sh, HDC mask, int32_t mx, int32_t my);

// ---- text layout ----

// DrawText flags (the platform's values).
enum : uint32_t {
    DT_TOP = 0x0,
    DT_LEFT = 0x0,
    DT_CENTER = 0x1,
    DT_RIGHT = 0x2,
    DT_VCENTER = 0x4,
    DT_BOTTOM = 0x8,
    DT_WORDBREAK = 0x10,
    DT_SINGLELINE = 0x20,
    DT_EXPANDTABS = 0x40,
    DT_TABSTOP = 0x80,
    DT_NOCLIP = 0x100,
    DT_EXTERNALLEADING = 0x200,
    DT_CALCRECT = 0x400,
    DT_NOPREFIX = 0x800,
    DT_INTERNAL = 0x1000,
    DT_EDITCONTROL = 0x2000,
    DT_PATH_ELLIPSIS = 0x4000,
    DT_END_ELLIPSIS = 0x8000,
    DT_MODIFYSTRING = 0x10000,
    DT_RTLREADING = 0x20000,
    DT_WORD_ELLIPSIS = 0x40000,
    DT_NOFULLWIDTHCHARBREAK = 0x80000,
    DT_HIDEPREFIX = 0x100000,
    DT_PREFIXONLY = 0x200000
};

// Lays text out in a rectangle as DrawText does: lines split at CR, LF or
// CR LF (not with DT_SINGLELINE), words wrapped at blanks with
// DT_WORDBREAK (a word longer than the line stays whole), '&' marks the next
// character (and "&&" is one '&') unless DT_NOPREFIX, tabs expand to eight
// average character widths with DT_EXPANDTABS, an ellipsis shortens lines
// that do not fit (DT_END_ELLIPSIS and DT_WORD_ELLIPSIS at the end,
// DT_PATH_ELLIPSIS in the middle), horizontal alignment per line, vertical
// alignment only for a single line. Returns the lines and the height; with
// DT_CALCRECT `rect` is set to the rectangle the text needs (its width the
// widest line, its left and top unchanged).
struct TLaidOutText {
    std::vector<TTextLine> Lines;
    int32_t Height = 0;
};
TLaidOutText LayoutText(const TFontSpec& font, std::string_view text, TRect& rect, uint32_t flags);

// Draws with the context's selected font and text colour; returns the
// height of the text, or with DT_CALCRECT only measures (nothing recorded).
int DrawText(HDC dc, std::string_view text, TRect& rect, uint32_t flags);

// ---- canvas ----

enum TCanvasState : uint8_t { csHandleValid, csFontValid, csPenValid, csBrushValid };

class TCanvas : public TPersistent {
    VCL_CLASS(TCanvas, TPersistent)
public:
    TCanvas();
    ~TCanvas() override;
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    TFont* Font() const noexcept { return font_; }
    void SetFont(TFont* font) { font_->Assign(font); }
    TBrush* Brush() const noexcept { return brush_; }
    void SetBrush(TBrush* brush) { brush_->Assign(brush); }
    TPen* Pen() const noexcept { return pen_; }
    void SetPen(TPen* pen) { pen_->Assign(pen); }

    // The bound context; made by CreateHandle when none is bound. A canvas
    // that cannot make one raises EInvalidOperation "Canvas does not allow
    // drawing".
    HDC Handle();
    // Binds a context (not owned); null unbinds.
    void SetHandle(HDC dc);
    bool HandleAllocated() const noexcept { return dc_ != nullptr; }

    // The clip box in logical coordinates; empty without a context.
    TRect ClipRect();
    TPoint PenPos() const noexcept { return pen_pos_; }
    void SetPenPos(TPoint p);
    uint32_t CopyMode = SRCCOPY;
    // Flags of TextOut and TextRect (e.g. the right-to-left bit); kept, unused.
    int32_t TextFlags = 0;

    // Measuring works without a context.
    int32_t TextWidth(std::string_view text) const;
    int32_t TextHeight(std::string_view text) const;
    TSize TextExtent(std::string_view text) const;

    void MoveTo(int32_t x, int32_t y);
    void LineTo(int32_t x, int32_t y);
    void Polyline(const std::vector<TPoint>& points);
    void Polygon(const std::vector<TPoint>& points);
    void Rectangle(int32_t left, int32_t top, int32_t right, int32_t bottom);
    void Rectangle(const TRect& r) { Rectangle(r.Left, r.Top, r.Right, r.Bottom); }
    void Ellipse(int32_t left, int32_t top, int32_t right, int32_t bottom);
    void FillRect(const TRect& rect);
    void FrameRect(const TRect& rect);
    void DrawFocusRect(const TRect& rect);
    TColor Pixel(int32_t x, int32_t y);
    void SetPixel(int32_t x, int32_t y, TColor color);
    // Text at (x, y), its background filled unless the brush is clear.
    void TextOut(int32_t x, int32_t y, std::string_view text);
    // The same, clipped to rect (its background filled over rect).
    void TextRect(const TRect& rect, int32_t x, int32_t y, std::string_view text);
    // DrawText over the canvas's font (background mode from the brush).
    int DrawText(std::string_view text, TRect& rect, uint32_t flags);
    void Draw(int32_t x, int32_t y, TGraphic* graphic);
    void StretchDraw(const TRect& rect, TGraphic* graphic);
    void CopyRect(const TRect& dest, TCanvas* source, const TRect& sourceRect);

    TNotifyEvent OnChange;
    TNotifyEvent OnChanging;

protected:
    virtual void CreateHandle() {}
    // Selects the canvas's font, brush and pen into the context (made first
    // when needed); returns it.
    HDC RequireHandle();
    void Changing();
    void Changed();

private:
    TFont* font_;
    TBrush* brush_;
    TPen* pen_;
    HDC dc_ = nullptr;
    TPoint pen_pos_;
};

} // namespace vcl
