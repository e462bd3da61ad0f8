/*
 * Paints the grid's own surface: header, title, outside bar, both dimension axes with the facts
 * heading, and footer. The background handler fills each frame with its colour; Paint then
 * intersects the clip rectangle with the frames and calls one draw method for each frame hit. Both
 * axes go through the same recursive cell code, which works in horizontal coordinates, and the
 * vertical axis is turned back just before a cell is drawn. The draw methods read the stored frame
 * rectangles, so these must be calculated first. Some of them also cut finished areas out of the
 * clip region, which makes the drawing order matter.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "components/grid/data_grid.h"
#include "components/grid/grid_cells_cache.h"
#include "components/grid/quorvel_grid.h"

namespace Quorvelcube {

using namespace Quorvelenums;
using vcl::TPoint;
using vcl::TRect;

namespace {

// One bit for each frame id, so id 3 gives 8; a set of 0 means that there is nothing to draw.
constexpr TQuorvelGrid::TFrameSet frame_bit(int id) noexcept {
    return TQuorvelGrid::TFrameSet(1u << id);
}

// x and y exchanged: the vertical axis is drawn as if it were horizontal.
TRect transposed(const TRect& r) noexcept {
    // Swapping twice gives back the same rectangle, so one function serves both directions:
    // DrawVAxis turns the band with it and DrawSectionLevel turns each cell back.
    return {r.Top, r.Left, r.Bottom, r.Right};
}

// Section indexes multiplied by cells per section are computed in 64 bits and limited here, so
// 3000000000 becomes 2147483647 instead of wrapping to a negative index.
int32_t clamp_index(int64_t v) noexcept {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Sets colour, style and width every time, so callers need not prepare the pen, but they also get
// it back changed. LineTo leaves out its end point: a line from x 10 to x 20 covers pixels 10 to
// 19.
void draw_line(vcl::TCanvas* canvas, vcl::TColor color, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    vcl::TPen* pen = canvas->Pen();
    pen->SetColor(color);
    pen->SetStyle(vcl::psSolid);
    pen->SetWidth(1);
    canvas->MoveTo(x1, y1);
    canvas->LineTo(x2, y2);
}

// A ridge: a highlight line and a shadow line below (horizontal) or to the
// right of it (vertical).
void horizontal_ridge(vcl::TCanvas* canvas, int32_t left, int32_t right, int32_t y) {
    draw_line(canvas, vcl::clBtnHighlight, left, y, right, y);
    draw_line(canvas, vcl::clBtnShadow, left, y + 1, right, y + 1);
}

void vertical_ridge(vcl::TCanvas* canvas, int32_t x, int32_t top, int32_t bottom) {
    draw_line(canvas, vcl::clBtnHighlight, x, top, x, bottom);
    draw_line(canvas, vcl::clBtnShadow, x + 1, top, x + 1, bottom);
}

} // namespace

// ---- frames to repaint ----

void TQuorvelGrid::InvalidateFrame(int id) {
    // Works on the stored rectangle and does not calculate the frames again, so after a layout
    // change it still refers to the old place until they are recalculated.
    const TRect rect = frames_[id];
    InvalidateFrame(rect);
}

void TQuorvelGrid::InvalidateFrame(const TRect& rect) {
    // A frame that is not set has no place on the screen and is skipped. The true asks for the
    // background to be erased as well, so the frame's fill colour is renewed before Paint runs.
    if (TFrameRects::is_set(rect)) InvalidateRect(&rect, true);
}

// Turns a clip rectangle into the set of frames that Paint has to draw. A frame counts only if it
// is set and meets the clip; title, outside bar and left band must also pass a condition of their
// own.
TQuorvelGrid::TFrameSet TQuorvelGrid::GetRedrawFrames(const TRect& clip) {
    // One pixel more on each side, so that a clip that merely touches a frame's edge still redraws
    // that frame and the ridge lines lying on the edge.
    const TRect r = vcl::InflateRect(clip, 1, 1);
    if (vcl::IsRectEmpty(r)) return 0;
    const TFrameRects& f = CalcFrames();
    auto meets = [&](int id) { return TFrameRects::is_set(f[id]) && vcl::RectsIntersect(r, f[id]); };
    TFrameSet set = 0;
    if (meets(TFrameRects::frHeader)) set |= frame_bit(TFrameRects::frHeader);
    if (TitleSettings()->Visible() && meets(TFrameRects::frTitle)) set |= frame_bit(TFrameRects::frTitle);
    if (!vcl::IsRectEmpty(f[TFrameRects::frOutsideBar]) && meets(TFrameRects::frOutsideBar))
        set |= frame_bit(TFrameRects::frOutsideBar);
    // Without a dimension on the vertical axis there are no row headers to draw, even if the band
    // has a rectangle.
    if (get_view()->VerticalAxis()->get_width() >= 1 && meets(TFrameRects::frLeftBand))
        set |= frame_bit(TFrameRects::frLeftBand);
    if (meets(TFrameRects::frTopBand)) set |= frame_bit(TFrameRects::frTopBand);
    if (meets(TFrameRects::frDataArea)) set |= frame_bit(TFrameRects::frDataArea);
    if (meets(TFrameRects::frFooter)) set |= frame_bit(TFrameRects::frFooter);
    return set;
}

// ---- painting ----

void TQuorvelGrid::Paint() {
    // Comes before the test for an empty frame set, so the corner is drawn even when the clip
    // meets no frame.
    if (!get_info_url().empty()) DrawCorner();
    const TFrameRects& f = CalcFrames();
    vcl::TCanvas* canvas = Canvas();
    canvas->Font()->Assign(Font());
    const TFrameSet set = GetRedrawFrames(canvas->ClipRect());
    if (!set) return;
    if (set & frame_bit(TFrameRects::frHeader)) DrawHeader();
    if (set & frame_bit(TFrameRects::frTitle)) DrawTitle();
    if (set & frame_bit(TFrameRects::frOutsideBar)) {
        const TRect bar = f[TFrameRects::frOutsideBar];
        horizontal_ridge(canvas, bar.Left, bar.Right, bar.Bottom - 1);
    }
    if (set & frame_bit(TFrameRects::frTopBand)) DrawHAxis();
    // The footer goes before the left band because DrawFooter takes its rectangle out of the clip
    // region, which keeps the row headers from painting over it.
    if (set & frame_bit(TFrameRects::frFooter)) DrawFooter();
    if (set & frame_bit(TFrameRects::frLeftBand)) DrawVAxis();
}

void TQuorvelGrid::paint_background(vcl::HDC dc) {
    const TFrameRects& f = CalcFrames();
    TRect box;
    const int kind = vcl::GetClipBox(dc, &box);
    // Only a simple region is described exactly by its box. For a complex or empty region, or a
    // failed call, the whole client area is used.
    if (kind != vcl::SIMPLEREGION) box = ClientRect();
    const int saved = vcl::SaveDC(dc);
    vcl::IntersectClipRect(dc, box.Left, box.Top, box.Right, box.Bottom);
    // The gaps between the frames and the corner between the scroll bars
    // show the control's colour, like frames 2 and 4 around their cells.
    vcl::FillRect(dc, box, Color());
    // Frames that are not set or are empty keep the control's colour from the fill above.
    auto fill = [&](int id, vcl::TColor color) {
        const TRect r = f[id];
        if (TFrameRects::is_set(r) && !vcl::IsRectEmpty(r)) vcl::FillRect(dc, r, color);
    };
    const vcl::TColor values = get_element(0)->get_bk_color();
    fill(TFrameRects::frRowHeaders, values);
    fill(TFrameRects::frColHeaders, values);
    fill(TFrameRects::frHeader, Header()->get_bk_color());
    fill(TFrameRects::frTitle, TitleSettings()->get_bk_color());
    fill(TFrameRects::frOutsideBar, OutsideBarBkColor());
    fill(TFrameRects::frFooter, Footer()->get_bk_color());
    // With the data grid hidden nothing else covers this area; the extra pixel on each side also
    // covers the edge around it.
    if (!data_grid_->Visible() && TFrameRects::is_set(f[TFrameRects::frDataArea]))
        vcl::FillRect(dc, vcl::InflateRect(f[TFrameRects::frDataArea], 1, 1), UnusedDataAreaColor());
    vcl::RestoreDC(dc, saved);
}

void TQuorvelGrid::DrawTitle() {
    const TRect frame = frames_[TFrameRects::frTitle];
    if (!TFrameRects::is_set(frame)) return;
    vcl::TCanvas* canvas = Canvas();
    horizontal_ridge(canvas, frame.Left, frame.Right, frame.Bottom - 1);
    TRect text{frame.Left + 4, frame.Top, frame.Right - 4, frame.Bottom - 2};
    canvas->Brush()->SetStyle(vcl::bsClear);
    canvas->Font()->Assign(TitleSettings()->get_font());
    canvas->DrawText(TitleSettings()->get_text(), text,
                     cell_text_format(alignment_flags(TitleSettings()->Alignment())));
}

// The band canvas on the grid's context, its state saved around the work.
template <class F> void with_band_canvas(vcl::TCanvas* grid_canvas, vcl::TCanvas* band, F&& work) {
    vcl::HDC dc = grid_canvas->Handle();
    const int saved = vcl::SaveDC(dc);
    band->SetHandle(dc);
    try {
        work(band);
    } catch (...) {
        // The same clean-up as on the normal path: the band canvas outlives this call and must not
        // keep a handle that belongs to the current paint.
        band->SetHandle(nullptr);
        vcl::RestoreDC(dc, saved);
        throw;
    }
    band->SetHandle(nullptr);
    vcl::RestoreDC(dc, saved);
}

void TQuorvelGrid::DrawHeader() {
    const TRect frame = frames_[TFrameRects::frHeader];
    if (!TFrameRects::is_set(frame)) return;
    if (!band_canvas_) band_canvas_.reset(vcl::Create<vcl::TCanvas>());
    with_band_canvas(Canvas(), band_canvas_.get(), [&](vcl::TCanvas* canvas) {
        TRect text = frame;
        // Leaves room for the ridge, whose highlight lies on frame.Bottom - 1 and whose shadow
        // lies one pixel lower.
        text.Bottom -= 2;
        Header()->Draw(richedit(), canvas, text);
        horizontal_ridge(canvas, frame.Left, frame.Right, frame.Bottom - 1);
    });
}

void TQuorvelGrid::DrawFooter() {
    const TRect frame = frames_[TFrameRects::frFooter];
    if (!TFrameRects::is_set(frame)) return;
    if (!band_canvas_) band_canvas_.reset(vcl::Create<vcl::TCanvas>());
    with_band_canvas(Canvas(), band_canvas_.get(), [&](vcl::TCanvas* canvas) {
        TRect text = frame;
        text.Top += 2;
        Footer()->Draw(richedit(), canvas, text);
        horizontal_ridge(canvas, frame.Left, frame.Right, frame.Top);
    });
    // Nothing drawn later covers the footer.
    vcl::ExcludeClipRect(Canvas()->Handle(), frame.Left, frame.Top, frame.Right, frame.Bottom);
}

void TQuorvelGrid::DrawHAxis() {
    const TRect band = frames_[TFrameRects::frTopBand];
    if (!TFrameRects::is_set(band)) return;
    vcl::TCanvas* canvas = Canvas();
    const TRect client = ClientRect();
    horizontal_ridge(canvas, band.Left, client.Right, band.Bottom - 1);
    // When the columns end before the client area does, a vertical ridge closes them, and the
    // space to its right is cut out of the clip down to the end of the data area. The + 2 keeps
    // both ridge lines outside the cut.
    if (band.Right < client.Right) {
        const int32_t bottom = frames_[TFrameRects::frDataArea].Bottom;
        vertical_ridge(canvas, band.Right, band.Top, bottom);
        vcl::ExcludeClipRect(canvas->Handle(), band.Right + 2, band.Top, client.Right, bottom);
    }
    TRect rect = band;
    rect.Bottom -= 2;
    // The facts heading takes the lowest strip of the band; only if it was drawn do the column
    // headers move up to make room for it.
    if (DrawFactsHeading(rect)) rect.Bottom -= get_element(5)->get_height();
    TGridAxis& columns = get_axis(da_horizontal);
    DrawAxis(columns, columns.start(), rect);
}

void TQuorvelGrid::DrawVAxis() {
    const TRect band = frames_[TFrameRects::frLeftBand];
    if (!TFrameRects::is_set(band)) return;
    vcl::TCanvas* canvas = Canvas();
    canvas->Font()->Assign(get_element(0)->get_font());
    vertical_ridge(canvas, band.Right - 1, band.Top, band.Bottom + hscroll_height());
    TRect rect = band;
    // The ridge must be drawn before the clip is cut, since the cut starts at rect.Bottom, the
    // very line that holds the ridge's highlight. Afterwards no row header can paint below the
    // band.
    if (band.Bottom > frames_[TFrameRects::frTopBand].Top) {
        horizontal_ridge(canvas, band.Left, band.Right - 1, band.Bottom - 1);
        rect.Bottom -= 1;
        const TRect client = ClientRect();
        vcl::ExcludeClipRect(canvas->Handle(), band.Left, rect.Bottom, client.Right, client.Bottom);
    }
    rect.Right -= 2;
    // From here on x runs down the screen: Left is the first row's top and Bottom is the band's
    // right edge. Left is set to the top of the data area so that row headers line up with their
    // data rows.
    TRect along = transposed(rect);
    along.Left = frames_[TFrameRects::frDataArea].Top;
    TGridAxis& rows = get_axis(da_vertical);
    DrawAxis(rows, rows.start(), along);
}

// Draws an "i" in the square where the two scroll bars meet, its font height taken from that
// square.
void TQuorvelGrid::DrawCorner() {
    if (!band_canvas_) band_canvas_.reset(vcl::Create<vcl::TCanvas>());
    TRect square = vcl::Bounds(vscroll_->Left(), hscroll_->Top(), vscroll_width(), hscroll_height());
    square = vcl::InflateRect(square, 1, 1);
    with_band_canvas(Canvas(), band_canvas_.get(), [&](vcl::TCanvas* canvas) {
        canvas->Font()->Assign(Font());
        canvas->Font()->SetName("Times New Roman");
        canvas->Font()->SetColor(vcl::clWindowText);
        canvas->Font()->SetStyle({vcl::fsBold});
        canvas->Brush()->SetStyle(vcl::bsSolid);
        canvas->Brush()->SetColor(Color());
        canvas->Font()->SetHeight(square.Height());
        TRect text = square;
        text.Top += 2;
        canvas->DrawText("i", text, vcl::DT_SINGLELINE | vcl::DT_LEFT | vcl::DT_TOP | vcl::DT_NOPREFIX);
    });
}

// ---- header cells ----

TPoint TQuorvelGrid::DrawAxis(TGridAxis& axis, int32_t first, const TRect& rect) {
    const int32_t levels = axis.get_width();
    if (levels <= 0) return rect.TopLeft();
    int64_t across = 0;
    for (int32_t level = 0; level < levels; ++level) across += axis.get_dim_cell_size(level);
    TRect band = rect;
    band.Top = clamp_pixels(int64_t(rect.Bottom) + 1 - across);
    band.Bottom = rect.Bottom + 1;
    vcl::TCanvas* canvas = Canvas();
    canvas->Brush()->SetStyle(vcl::bsClear);
    canvas->Font()->Assign(get_element(0)->get_font());
    return DrawAxisLevel(axis, 0, band, first);
}

TPoint TQuorvelGrid::DrawAxisLevel(TGridAxis& axis, int32_t level, const TRect& rect, int32_t first) {
    int32_t x = rect.Left;
    const int32_t length = axis.get_length();
    // An inactive view has no sections to ask for, and a first cell outside the axis has nothing
    // to show.
    if (!get_view()->get_active() || first >= length || first < 0 || axis.get_axis_width() - 1 < level)
        return {x, rect.Top};
    const int64_t p = axis.get_cells_per_section();
    for (int32_t a = first; x < rect.Right && a < length;) {
        // Extent gives the end in sections, so it is multiplied by the cells per section: an end
        // of 3 with 2 cells each gives cell 6. The max with a + 1 moves the loop on by at least
        // one cell.
        const int32_t end =
            std::max(a + 1, clamp_index(int64_t(axis.GetViewSection(a).Extent(level).second) * p));
        TRect run = rect;
        run.Left = x;
        x = DrawAxisSection(axis, level, run, end, a);
        a = end;
    }
    return {x, rect.Top};
}

// Draws one level's members between start and end, calling itself for the levels below each
// member, and returns the x after the last one. A member scrolled partly out of view begins at
// start, so only its visible cells count towards its length.
int32_t TQuorvelGrid::DrawAxisSection(TGridAxis& axis, int32_t level, const TRect& rect, int32_t end,
                                      int32_t start) {
    int64_t x = rect.Left;
    if (axis.get_axis_width() - 1 < level) return rect.Left;
    const int64_t p = axis.get_cells_per_section();
    const int32_t levels = axis.get_width();
    const int32_t size = axis.get_dim_cell_size(level);
    for (int32_t a = start; x < rect.Right && a < end;) {
        const TViewAxisSection section = axis.GetViewSection(a);
        const auto extent = section.Extent(level);
        // A member's run may not reach past its parent's end, and it always takes at least one
        // cell.
        const int32_t stop = std::max(a + 1, std::min(end, clamp_index(int64_t(extent.second) * p)));
        const int64_t length = axis.distance(a, stop);
        const int32_t drill = section.get_drill_down_level();
        // A cell has cells below it if its section is drilled further down, or if it is the
        // member's own total and the member spans several sections. A collapsed member spans one
        // section and fills the remaining height instead: with rect 21 to 61 and size 20, an
        // expanded member ends at 41, a collapsed one at 61.
        const bool deeper =
            level + 1 < levels && (level < drill || (level == drill && extent.second - extent.first > 1));
        TRect cell{clamp_pixels(x), rect.Top, clamp_pixels(x + length - 1),
                   deeper ? clamp_pixels(int64_t(rect.Top) + size) : rect.Bottom};
        if (deeper) {
            TRect below{clamp_pixels(x), cell.Bottom, rect.Right, rect.Bottom};
            DrawAxisSection(axis, level + 1, below, stop, a);
        }
        DrawSectionLevel(axis, a, cell, level);
        x += length;
        a = stop;
    }
    return clamp_pixels(x);
}

void TQuorvelGrid::DrawSectionLevel(TGridAxis& axis, int32_t cell, const TRect& rect, int32_t level) {
    const int32_t state = section_state(axis, cell, level);
    // States 3 and 4 belong to cells whose start is scrolled away; the edge on that side is left
    // out, so the cell looks as if it went on.
    uint8_t flags = state == 3 ? cdfNoTop : state == 4 ? cdfNoLeft : 0;
    const TViewAxisSection section = axis.GetViewSection(cell);
    // A section that stops at a higher level than this one is a total, so it has no member name
    // here and shows the totals string.
    const std::string text =
        section.get_drill_down_level() < level ? GetTotalsString() : section.GetDisplayText(level);
    TRect r = rect;
    if (axis.kind() == da_vertical) {
        r = transposed(rect);
        flags |= cdfTop;
    }
    DrawDimCell(Canvas(), text, flags, state, r);
}

// Draws a raised cell: light left and top edges, black right and bottom ones, each of which a flag
// can suppress. The rectangle is a copy, so the button can shift the text's left edge without
// affecting the caller.
void TQuorvelGrid::DrawDimCell(vcl::TCanvas* canvas, const std::string& text, uint8_t flags, int32_t state,
                               TRect rect) {
    if (!(flags & cdfNoLeft))
        draw_line(canvas, vcl::clBtnHighlight, rect.Left, rect.Top, rect.Left, rect.Bottom);
    if (!(flags & cdfNoTop))
        draw_line(canvas, vcl::clBtnHighlight, rect.Left, rect.Top, rect.Right, rect.Top);
    if (!(flags & cdfNoRight))
        draw_line(canvas, vcl::clBlack, rect.Right - 1, rect.Top, rect.Right - 1, rect.Bottom);
    if (!(flags & cdfNoBottom))
        draw_line(canvas, vcl::clBlack, rect.Left, rect.Bottom - 1, rect.Right, rect.Bottom - 1);
    rect = vcl::InflateRect(rect, -2, -2);
    DrawDimCellButton(canvas, rect, state);
    rect.Left += 1;
    rect.Right -= 1;
    canvas->Brush()->SetStyle(vcl::bsClear);
    canvas->DrawText(text, rect, cell_text_format(flags));
}

// Draws the symbol and moves rect.Left past it. With Left 10 and enough width the box ends at 19,
// so the text rectangle starts at 22 for states 1 and 2 and at 21 for the arrows. State 0 leaves
// the rectangle alone.
void TQuorvelGrid::DrawDimCellButton(vcl::TCanvas* canvas, TRect& rect, int32_t state) {
    if (state == 0) return;
    TRect box{rect.Left, rect.Top, rect.Left + std::max(0, std::min(9, rect.Width())), rect.Bottom};
    if (state == 1 || state == 2) box.Bottom = std::min(box.Bottom, box.Top + 9);
    if (DrawSymbol(canvas, state, canvas->Font()->Color(), box)) rect.Left = box.Right + (state <= 2 ? 3 : 2);
}

bool TQuorvelGrid::DrawSymbol(vcl::TCanvas* canvas, int32_t state, vcl::TColor color, const TRect& box) {
    switch (state) {
    case 1:
    case 2: {
        // Still answers true, so the caller indents the text as if the symbol were there.
        if (collapse_bmp_.empty()) return true;
        if (!collapse_glyphs_) {
            collapse_glyphs_.reset(vcl::Create<vcl::TBitmap>());
            const std::string& bytes = collapse_bmp_.bmp();
            collapse_glyphs_->LoadFromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            collapse_glyphs_->SetTransparent(true);
        }
        const int32_t glyph = state == 1 ? 0 : 1;
        // Source and target get the same reduced size, so a glyph too big for its box is cropped,
        // not scaled.
        const int32_t width = std::min(collapse_bmp_.glyph_width(), box.Width());
        const int32_t height = std::min(collapse_bmp_.height(), box.Height());
        if (width <= 0 || height <= 0) return true;
        std::unique_ptr<vcl::TDeviceContext> mask = collapse_glyphs_->CreateMaskDC();
        vcl::TransparentStretchBlt(canvas->Handle(), box.Left, box.Top, width, height,
                                   collapse_glyphs_->Canvas()->Handle(), collapse_bmp_.glyph_left(glyph), 0,
                                   width, height, mask.get(), 0, 0);
        break;
    }
    case 3:
    case 4: {
        if (!symbol_canvas_) {
            symbol_canvas_.reset(vcl::Create<vcl::TCanvas>());
            symbol_canvas_->Font()->SetName("Marlett");
            symbol_canvas_->Font()->SetSize(10);
        }
        vcl::HDC dc = canvas->Handle();
        const int saved = vcl::SaveDC(dc);
        vcl::TCanvas* symbols = symbol_canvas_.get();
        symbols->SetHandle(dc);
        symbols->Font()->SetColor(color);
        // Four fifths of the cell's font size in whole numbers, at most 8: size 9 gives 7, size 12
        // gives 8.
        symbols->Font()->SetSize(std::min(8, canvas->Font()->Size() * 4 / 5));
        symbols->Brush()->SetStyle(vcl::bsClear);
        // In Marlett "5" is an up arrow and "3" a left arrow, pointing to where the cut-off member
        // starts.
        symbols->TextOut(box.Left, box.Top, state == 3 ? "5" : "3");
        symbols->SetHandle(nullptr);
        vcl::RestoreDC(dc, saved);
        break;
    }
    default:
        return false;
    }
    vcl::TPen* pen = canvas->Pen();
    pen->SetStyle(vcl::psSolid);
    pen->SetWidth(1);
    return true;
}

// Draws the fact captions along the lower edge of rect, starting at the axis's scroll position so
// that they move with the cells. The result tells DrawHAxis whether to reserve the strip.
bool TQuorvelGrid::DrawFactsHeading(const TRect& rect) {
    if (!is_facts_heading_visible()) return false;
    TFactsHeadingSettings* settings = FactsHeading();
    const int32_t row = settings->get_height();
    vcl::TCanvas* canvas = Canvas();
    canvas->Font()->Assign(settings->get_font());
    TGridAxis& axis = get_axis(facts_axis());
    TViewFacts* facts = get_view()->get_facts();
    facts->sync_counts();
    // The larger of the two counts, so the captions appear even when the axis has fewer cells than
    // there are visible facts.
    const int32_t bound = std::max(facts->visible_count(), axis.get_length());
    int64_t x = rect.Left;
    for (int32_t i = axis.start(); x < rect.Right && i < bound; ++i) {
        const int32_t width = axis.get_cell_size(i);
        const TRect cell{clamp_pixels(x), rect.Bottom - row, clamp_pixels(x + width - 1), rect.Bottom};
        canvas->Brush()->SetStyle(vcl::bsSolid);
        canvas->Brush()->SetColor(settings->get_bk_color());
        canvas->FillRect(cell);
        // A cell without a fact still gets its background and borders, with an empty caption.
        TViewFact* fact = GetFactAtNdx(i);
        DrawDimCell(canvas, fact ? fact->get_display_label() : std::string(), 0, 0, cell);
        x += width;
    }
    return true;
}

} // namespace Quorvelcube
