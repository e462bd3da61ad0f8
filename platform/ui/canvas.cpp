/*
 * Records drawing as a list of ops instead of painting directly. Each drawing call shifts its
 * coordinates by the context's Origin, copies the context's colours, pen, brush and font into a
 * TDrawOp, and passes it to Record, which adds the clip, appends it to the surface and hands it to
 * Rasterise. Clip regions are lists of rectangles in device coordinates, kept within the context's
 * bounds. TCanvas sits on top: it owns a font, brush and pen and writes them to its context
 * through RequireHandle before an op is made. Text is laid out into positioned lines beforehand,
 * and the Describe functions turn ops into readable strings.
 */
#include "platform/ui/canvas.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>

#include "common/format.h"
#include "platform/core/exceptions.h"
#include "platform/ui/bitmap.h"

namespace vcl {

namespace {

// Starts at 1 and is atomic, so contexts created on different threads take different ids.
std::atomic<uint32_t> next_dc_id{1};

// Guards the map of live contexts; the constructor, the destructor and FindDC hold it while they
// use live_dcs().
std::mutex dc_lock;
// A function-local static is built on first use, so a context created during static initialisation
// finds the map ready.
std::unordered_map<uint32_t, TDeviceContext*>& live_dcs() {
    static std::unordered_map<uint32_t, TDeviceContext*> m;
    return m;
}

// Splits each overlapped rectangle into at most four pieces that don't overlap: full-width strips
// above and below the hole, then the parts left and right of it. Taking 2,3,5,6 from 0,0,10,10
// leaves 0,0,10,3 and 0,6,10,10 and 0,3,2,6 and 5,3,10,6. A rectangle that is covered completely
// leaves nothing.
std::vector<TRect> subtract(const std::vector<TRect>& region, const TRect& r) {
    std::vector<TRect> out;
    for (const TRect& q : region) {
        if (!RectsIntersect(q, r)) {
            out.push_back(q);
            continue;
        }
        const TRect i = IntersectRect(q, r);
        if (q.Top < i.Top) out.push_back({q.Left, q.Top, q.Right, i.Top});
        if (i.Bottom < q.Bottom) out.push_back({q.Left, i.Bottom, q.Right, q.Bottom});
        if (q.Left < i.Left) out.push_back({q.Left, i.Top, i.Left, i.Bottom});
        if (i.Right < q.Right) out.push_back({i.Right, i.Top, q.Right, i.Bottom});
    }
    return out;
}

// Empty results are dropped, so an empty vector is the one form of a region with nothing visible,
// which region_kind relies on.
std::vector<TRect> intersect(const std::vector<TRect>& region, const TRect& r) {
    std::vector<TRect> out;
    for (const TRect& q : region) {
        const TRect i = IntersectRect(q, r);
        if (!IsRectEmpty(i)) out.push_back(i);
    }
    return out;
}

// Judges by the number of rectangles, not by shape: two pieces that together form one rectangle
// still count as complex.
int region_kind(const std::vector<TRect>& region) {
    if (region.empty()) return NULLREGION;
    return region.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

TRect bounding_box(const std::vector<TRect>& region) {
    TRect box;
    for (const TRect& r : region) box = UnionRect(box, r);
    return box;
}

// Origin is added, so with Origin 10,20 the rectangle 0,0,5,3 becomes 10,20,15,23. The context is
// dereferenced here; callers test for null first.
TRect to_device(HDC dc, TRect r) {
    return OffsetRect(r, dc->Origin.X, dc->Origin.Y);
}
TPoint to_device(HDC dc, TPoint p) {
    return {p.X + dc->Origin.X, p.Y + dc->Origin.Y};
}

// Takes a snapshot, so later changes to the context don't alter ops already recorded. Callers fill
// in the geometry and may override colours afterwards; the clip is added by Record.
TDrawOp op_of(HDC dc, TDrawOpKind kind) {
    TDrawOp op;
    op.Kind = kind;
    op.Font = dc->Font;
    op.TextColor = dc->TextColor;
    op.BrushColor = dc->BrushColor;
    op.BrushStyle = dc->BrushStyle;
    op.PenColor = dc->PenColor;
    op.PenStyle = dc->PenStyle;
    op.PenWidth = dc->PenWidth;
    op.PenMode = dc->PenMode;
    op.TransparentText = dc->BkMode == TRANSPARENT;
    return op;
}

} // namespace

// What SaveDC keeps for RestoreDC. SaveDC fills it by position, so the order of these fields must
// match its initialiser list; a swap of two fields of the same type would compile unnoticed.
struct TDeviceContext::SavedState {
    TFontSpec Font;
    TColor BrushColor;
    TBrushStyle BrushStyle;
    TColor PenColor;
    TPenStyle PenStyle;
    int32_t PenWidth;
    TPenMode PenMode;
    TColor TextColor;
    int BkMode;
    TPoint PenPos;
    TPoint Origin;
    std::vector<TRect> Clip;
};

// ---- TDeviceContext ----

TDeviceContext::TDeviceContext(const TRect& bounds, std::shared_ptr<TDisplayList> surface)
    : id_(next_dc_id.fetch_add(1)), bounds_(bounds),
      surface_(surface ? std::move(surface) : std::make_shared<TDisplayList>()) {
    // Empty bounds leave the clip region empty, so nothing counts as visible.
    if (!IsRectEmpty(bounds)) clip_.push_back(bounds);
    // Registration comes last, when the members are set, because FindDC on another thread can
    // return the context from then on.
    std::lock_guard<std::mutex> guard(dc_lock);
    live_dcs()[id_] = this;
}

// Takes the id out of the map, after which FindDC answers null for it.
TDeviceContext::~TDeviceContext() {
    std::lock_guard<std::mutex> guard(dc_lock);
    live_dcs().erase(id_);
}

// Any clipping in force is discarded: the region becomes the whole of the new bounds.
void TDeviceContext::ReplaceBounds(const TRect& bounds) {
    bounds_ = bounds;
    clip_.clear();
    if (!IsRectEmpty(bounds)) clip_.push_back(bounds);
}

// Expects device coordinates. Cutting the region to the bounds here means that the clip functions
// below don't have to.
void TDeviceContext::SetClipRegion(std::vector<TRect> region) {
    clip_ = intersect(region, bounds_);
}

// ClipRects is filled just for regions of several rectangles, as one rectangle is fully described
// by ClipBox. The clip has to be set before the push, since Rasterise works on the stored op. Ops
// that are clipped away entirely are recorded too.
void TDeviceContext::Record(TDrawOp op) {
    op.ClipBox = bounding_box(clip_);
    if (clip_.size() > 1) op.ClipRects = clip_;
    surface_->push_back(std::move(op));
    Rasterise(surface_->back());
}

// Null for an id whose context is gone. The lock covers the lookup alone, so the caller must make
// sure that the context outlives the use of the pointer.
HDC FindDC(uint32_t id) noexcept {
    std::lock_guard<std::mutex> guard(dc_lock);
    auto it = live_dcs().find(id);
    return it == live_dcs().end() ? nullptr : it->second;
}

// ---- state and clipping ----

int SaveDC(HDC dc) {
    // The result is the new depth, 1 for the first save, and can be passed to RestoreDC; 0 means
    // that there was no context.
    if (!dc) return 0;
    auto s = std::make_shared<TDeviceContext::SavedState>(TDeviceContext::SavedState{
        dc->Font, dc->BrushColor, dc->BrushStyle, dc->PenColor, dc->PenStyle, dc->PenWidth, dc->PenMode,
        dc->TextColor, dc->BkMode, dc->PenPos, dc->Origin, dc->clip_});
    dc->saved_.push_back(std::move(s));
    return static_cast<int>(dc->saved_.size());
}

// A positive level names a saved state by number, a negative one counts back from the latest. With
// three states saved, -1 gives 3 and -3 gives 1. Levels out of range change nothing and return
// false.
bool RestoreDC(HDC dc, int level) {
    if (!dc || level == 0) return false;
    const int count = static_cast<int>(dc->saved_.size());
    const int target = level > 0 ? level : count + level + 1;
    if (target < 1 || target > count) return false;
    // Copied before the resize below, which may release the saved object.
    const TDeviceContext::SavedState s = *dc->saved_[target - 1];
    // Drops the restored state along with those saved after it: restoring 2 of 3 leaves one.
    dc->saved_.resize(target - 1);
    // A TCanvas on this context writes its own font, colours, pen, brush and pen position again at
    // its next RequireHandle. For such a canvas the lasting effect is the restored origin and
    // clip.
    dc->Font = s.Font;
    dc->BrushColor = s.BrushColor;
    dc->BrushStyle = s.BrushStyle;
    dc->PenColor = s.PenColor;
    dc->PenStyle = s.PenStyle;
    dc->PenWidth = s.PenWidth;
    dc->PenMode = s.PenMode;
    dc->TextColor = s.TextColor;
    dc->BkMode = s.BkMode;
    dc->PenPos = s.PenPos;
    dc->Origin = s.Origin;
    dc->clip_ = s.Clip;
    return true;
}

int ExcludeClipRect(HDC dc, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (!dc) return RGN_ERROR;
    const TRect r = to_device(dc, Rect(left, top, right, bottom));
    // An empty rectangle leaves the region as it is.
    if (!IsRectEmpty(r)) dc->SetClipRegion(subtract(dc->ClipRegion(), r));
    return region_kind(dc->ClipRegion());
}

// Narrows the current region and can't widen it. If the rectangle misses the region, nothing
// remains and the result is NULLREGION.
int IntersectClipRect(HDC dc, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (!dc) return RGN_ERROR;
    dc->SetClipRegion(intersect(dc->ClipRegion(), to_device(dc, Rect(left, top, right, bottom))));
    return region_kind(dc->ClipRegion());
}

// Replaces the region instead of narrowing it. Without a rectangle the full bounds return; they
// are already in device coordinates and so aren't shifted.
int SelectClipRect(HDC dc, const TRect* rect) {
    if (!dc) return RGN_ERROR;
    if (rect)
        dc->SetClipRegion({to_device(dc, *rect)});
    else
        dc->SetClipRegion({dc->Bounds()});
    return region_kind(dc->ClipRegion());
}

int GetClipBox(HDC dc, TRect* box) {
    if (!dc) return RGN_ERROR;
    // A null box is allowed when just the kind of region is wanted.
    if (box) {
        // The box goes back to the caller's coordinates by taking Origin off again. An empty
        // region gives a default rectangle, without the shift.
        const TRect b = bounding_box(dc->ClipRegion());
        *box = IsRectEmpty(b) ? TRect{} : OffsetRect(b, -dc->Origin.X, -dc->Origin.Y);
    }
    return region_kind(dc->ClipRegion());
}

// Tests the rectangles of the region one by one, not their bounding box, so a hole made by
// ExcludeClipRect counts as invisible.
bool RectVisible(HDC dc, const TRect& rect) {
    if (!dc) return false;
    const TRect r = to_device(dc, rect);
    return std::any_of(dc->ClipRegion().begin(), dc->ClipRegion().end(),
                       [&](const TRect& q) { return RectsIntersect(q, r); });
}

bool PtVisible(HDC dc, int32_t x, int32_t y) {
    if (!dc) return false;
    const TPoint p = to_device(dc, Point(x, y));
    return std::any_of(dc->ClipRegion().begin(), dc->ClipRegion().end(),
                       [&](const TRect& q) { return PtInRect(q, p); });
}

// The window origin is the logical point that lands on device 0,0, hence the negated Origin: with
// Origin 10,20 it is -10,-20.
TPoint GetWindowOrg(HDC dc) {
    if (!dc) return {};
    return {-dc->Origin.X, -dc->Origin.Y};
}

// Positive values move later drawing right and down. The clip region and recorded ops are in
// device coordinates and stay where they are.
void MoveWindowOrg(HDC dc, int32_t dx, int32_t dy) {
    if (!dc) return;
    dc->Origin.X += dx;
    dc->Origin.Y += dy;
}

// Returns the previous mode so that callers can put it back. A TCanvas sets the mode anew from its
// brush style in RequireHandle.
int SetBkMode(HDC dc, int mode) {
    if (!dc) return 0;
    const int old = dc->BkMode;
    dc->BkMode = mode;
    return old;
}

TColor SetTextColor(HDC dc, TColor color) {
    if (!dc) return clNone;
    const TColor old = dc->TextColor;
    dc->TextColor = color;
    return old;
}

// ---- drawing over contexts ----

void FillRect(HDC dc, const TRect& rect, TColor color) {
    if (!dc) return;
    TDrawOp op = op_of(dc, TDrawOpKind::FillRect);
    op.Rect = to_device(dc, rect);
    // The colour and solid style go into the op alone; the context's own brush keeps its settings,
    // even if it is clear.
    op.BrushColor = color;
    op.BrushStyle = bsSolid;
    dc->Record(std::move(op));
}

void FrameRect(HDC dc, const TRect& rect, TColor color) {
    if (!dc) return;
    TDrawOp op = op_of(dc, TDrawOpKind::FrameRect);
    op.Rect = to_device(dc, rect);
    // As in FillRect, the given colour replaces the brush in this op and not in the context.
    op.BrushColor = color;
    op.BrushStyle = bsSolid;
    dc->Record(std::move(op));
}

void DrawFocusRect(HDC dc, const TRect& rect) {
    if (!dc) return;
    TDrawOp op = op_of(dc, TDrawOpKind::FocusRect);
    op.Rect = to_device(dc, rect);
    dc->Record(std::move(op));
}

namespace {
// Shared path of the three blit functions. If either context is missing, nothing is recorded and
// the result is false.
bool blit(TDrawOpKind kind, HDC dest, TRect target, HDC source, TRect src, uint32_t rop, TColor transparent) {
    if (!dest || !source) return false;
    TDrawOp op = op_of(dest, kind);
    op.Rect = to_device(dest, target);
    // The source rectangle uses the source's origin, not the one of the destination.
    op.Source = to_device(source, src);
    // The op refers to the source by id and holds no pixels, so FindDC can resolve it just while
    // the source exists.
    op.SourceId = source->Id();
    op.Flags = rop;
    op.TransparentColor = transparent;
    dest->Record(std::move(op));
    return true;
}
} // namespace

bool BitBlt(HDC dest, int32_t x, int32_t y, int32_t width, int32_t height, HDC source, int32_t sx, int32_t sy,
            uint32_t rop) {
    // Both rectangles get the same size, so this form doesn't scale.
    return blit(TDrawOpKind::Blit, dest, Bounds(x, y, width, height), source, Bounds(sx, sy, width, height),
                rop, clNone);
}

bool StretchBlt(HDC dest, int32_t x, int32_t y, int32_t width, int32_t height, HDC source, int32_t sx,
                int32_t sy, int32_t sw, int32_t sh, uint32_t rop) {
    // Scaling has no op kind of its own; it shows as a difference in size between Rect and Source.
    return blit(TDrawOpKind::Blit, dest, Bounds(x, y, width, height), source, Bounds(sx, sy, sw, sh), rop,
                clNone);
}

bool TransparentStretchBlt(HDC dest, int32_t x, int32_t y, int32_t width, int32_t height, HDC source,
                           int32_t sx, int32_t sy, int32_t sw, int32_t sh, HDC mask, int32_t, int32_t) {
    TColor transparent = clNone;
    // The mask's bitmap decides the colour if the mask is a bitmap context; otherwise the source's
    // bitmap does. A null mask is fine, as dynamic_cast of null gives null. If neither is a bitmap
    // context the colour stays clNone. The mask coordinates aren't used.
    if (auto* m = dynamic_cast<TBitmapDC*>(mask))
        transparent = m->Owner()->TransparentColor();
    else if (auto* s = dynamic_cast<TBitmapDC*>(source))
        transparent = s->Owner()->TransparentColor();
    return blit(TDrawOpKind::TransparentBlit, dest, Bounds(x, y, width, height), source,
                Bounds(sx, sy, sw, sh), SRCCOPY, transparent);
}

// ---- text ----

namespace {

constexpr std::string_view ellipsis = "...";

// Removes the '&' prefix marks ("&&" stands for one '&').
std::string strip_prefixes(std::string_view text) {
    // "&File" becomes "File" and "A&&B" becomes "A&B"; a single '&' at the end is dropped.
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            if (i + 1 < text.size() && text[i + 1] == '&') {
                out += '&';
                // Skips the second '&' so that it isn't taken for a new mark: "&&&x" gives "&x".
                ++i;
            }
            continue;
        }
        out += text[i];
    }
    return out;
}

// Bundles what is needed to measure a string. It holds references, so the provider and the font
// must outlive it.
struct Measurer {
    const TFontMetricsProvider& m;
    const TFontSpec& font;
    bool tabs;
    int32_t tab_width;

    int32_t width(std::string_view s) const {
        if (!tabs || s.find('\t') == std::string_view::npos) return m.TextWidth(font, s);
        int32_t w = 0;
        size_t start = 0;
        // Runs one step past the end so that the text after the last tab is measured too.
        for (size_t i = 0; i <= s.size(); ++i) {
            if (i == s.size() || s[i] == '\t') {
                w += m.TextWidth(font, s.substr(start, i - start));
                // Moves to the next tab stop, strictly past the current width: with stops every
                // 40, a width of 25 goes to 40 and 40 goes to 80. The test on tab_width prevents a
                // division by zero.
                if (i < s.size() && tab_width > 0) w = (w / tab_width + 1) * tab_width;
                start = i + 1;
            }
        }
        return w;
    }
};

// Start of the character before `pos` (UTF-8 aware).
size_t prev_char(std::string_view s, size_t pos) {
    if (pos == 0) return 0;
    // UTF-8 continuation bytes have the bit pattern 10xxxxxx. Stepping over them means that a cut
    // doesn't split a character: from the end of a two-byte character the result is its first
    // byte.
    --pos;
    while (pos > 0 && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) --pos;
    return pos;
}

// Drops characters from the end until the rest plus the dots fits. At least one character goes, so
// it is meant for lines already found too wide. When no text fits, the dots alone come back, even
// if they exceed the limit.
std::string end_ellipsis(const Measurer& me, std::string_view line, int32_t limit) {
    size_t cut = line.size();
    while (cut > 0) {
        cut = prev_char(line, cut);
        std::string candidate(line.substr(0, cut));
        candidate += ellipsis;
        if (me.width(candidate) <= limit) return candidate;
    }
    return std::string(ellipsis);
}

// Shortens the part before the last separator and keeps the separator with what follows, as in
// "/usr/share/file.txt" giving "/usr/s.../file.txt". Without a separator, or with just a leading
// one, it falls back to end_ellipsis. The tail is kept whole, so the result can still be too wide.
std::string path_ellipsis(const Measurer& me, std::string_view line, int32_t limit) {
    const size_t sep = line.find_last_of("\\/");
    if (sep == std::string_view::npos || sep == 0) return end_ellipsis(me, line, limit);
    const std::string_view tail = line.substr(sep);
    size_t cut = sep;
    while (cut > 0) {
        cut = prev_char(line, cut);
        std::string candidate(line.substr(0, cut));
        candidate += ellipsis;
        candidate += tail;
        if (me.width(candidate) <= limit) return candidate;
    }
    return std::string(ellipsis) + std::string(tail);
}

// CR, LF and the pair CR LF each count as one break. The part after the last break is added even
// when empty, so "a" with a newline gives two lines.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            lines.emplace_back(text.substr(start, i - start));
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    lines.emplace_back(text.substr(start));
    return lines;
}

// Fills lines greedily, adding words while the result fits. Runs of spaces shrink to one, and
// spaces at the ends vanish.
void wrap_line(const Measurer& me, const std::string& line, int32_t limit, std::vector<std::string>& out) {
    // The views point into line, which has to stay unchanged until the loop below is done.
    std::vector<std::string_view> words;
    for (size_t i = 0; i < line.size();) {
        while (i < line.size() && line[i] == ' ') ++i;
        size_t end = line.find(' ', i);
        if (end == std::string::npos) end = line.size();
        if (end > i) words.emplace_back(line.data() + i, end - i);
        i = end;
    }
    std::string current;
    for (std::string_view word : words) {
        std::string candidate = current.empty() ? std::string(word) : current + " " + std::string(word);
        // The first word of a line is accepted whatever its width, so a word wider than the limit
        // gets its own line and isn't broken.
        if (current.empty() || me.width(candidate) <= limit) {
            current = std::move(candidate);
        } else {
            out.push_back(std::move(current));
            current = std::string(word);
        }
    }
    // Pushed without a test, so a line made of spaces still yields one empty line.
    out.push_back(std::move(current));
}

} // namespace

// Splits, wraps and shortens the text, then gives each line its position in the coordinates of
// rect. With DT_CALCRECT, rect is rewritten to the size of the text; otherwise it is left alone.
TLaidOutText LayoutText(const TFontSpec& font, std::string_view text, TRect& rect, uint32_t flags) {
    TLaidOutText layout;
    if (text.empty()) {
        // Empty text has no lines and no height, so the measured rectangle collapses to its
        // top-left corner.
        if (flags & DT_CALCRECT) rect = {rect.Left, rect.Top, rect.Left, rect.Top};
        return layout;
    }
    const TFontMetricsProvider& metrics = FontMetrics();
    const TTextMetric tm = metrics.Metrics(font);
    // Tab stops lie eight average character widths apart: 48 for an average of 6.
    const Measurer me{metrics, font, (flags & DT_EXPANDTABS) != 0, tm.AveCharWidth * 8};
    // Prefix marks go before anything is measured, so they take no width and can't affect
    // wrapping.
    const std::string clean = (flags & DT_NOPREFIX) ? std::string(text) : strip_prefixes(text);

    std::vector<std::string> lines;
    // Line breaks in the text aren't split here and remain part of the one line.
    if (flags & DT_SINGLELINE) {
        lines.push_back(clean);
    } else {
        for (const std::string& l : split_lines(clean)) {
            if ((flags & DT_WORDBREAK) && me.width(l) > rect.Width())
                wrap_line(me, l, rect.Width(), lines);
            else
                lines.push_back(l);
        }
    }
    const int32_t limit = rect.Width();
    for (std::string& l : lines) {
        // Runs after wrapping, so it also shortens a single word that was too wide to wrap. The
        // path form wins if both kinds of ellipsis are asked for.
        if (me.width(l) <= limit) continue;
        if (flags & DT_PATH_ELLIPSIS)
            l = path_ellipsis(me, l, limit);
        else if (flags & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS))
            l = end_ellipsis(me, l, limit);
    }

    const int32_t line_height = tm.Height + ((flags & DT_EXTERNALLEADING) ? tm.ExternalLeading : 0);
    layout.Height = line_height * static_cast<int32_t>(lines.size());
    int32_t top = rect.Top;
    // Vertical alignment applies to single-line drawing alone. A 16-high line centred in a height
    // of 30 starts 7 below the top.
    if ((flags & DT_SINGLELINE) && !(flags & DT_CALCRECT)) {
        if (flags & DT_VCENTER)
            top = rect.Top + (rect.Height() - line_height) / 2;
        else if (flags & DT_BOTTOM)
            top = rect.Bottom - line_height;
    }
    int32_t widest = 0;
    for (std::string& l : lines) {
        const int32_t w = me.width(l);
        widest = std::max(widest, w);
        int32_t x = rect.Left;
        // While measuring, lines stay at the left edge, because the final width isn't known yet.
        if (!(flags & DT_CALCRECT)) {
            if (flags & DT_CENTER)
                x = rect.Left + (rect.Width() - w) / 2;
            else if (flags & DT_RIGHT)
                x = rect.Right - w;
        }
        // The string is moved out here, so its width had to be taken first.
        layout.Lines.push_back({{x, top}, std::move(l)});
        top += line_height;
    }
    // The corner stays and the width becomes that of the widest line, which may be more than the
    // caller passed in.
    if (flags & DT_CALCRECT) rect = {rect.Left, rect.Top, rect.Left + widest, rect.Top + layout.Height};
    return layout;
}

// Measures or records, and returns the text height in both cases, or 0 without a context.
int DrawText(HDC dc, std::string_view text, TRect& rect, uint32_t flags) {
    if (!dc) return 0;
    TLaidOutText layout = LayoutText(dc->Font, text, rect, flags);
    if (flags & DT_CALCRECT) return layout.Height;
    TDrawOp op = op_of(dc, TDrawOpKind::DrawText);
    op.Rect = to_device(dc, rect);
    // Text keeps the string as given, prefix marks included; Lines holds what the layout made of
    // it.
    op.Text = std::string(text);
    op.Flags = flags;
    for (TTextLine& l : layout.Lines) {
        // The layout works in logical coordinates, so line origins are shifted just now, as the
        // rectangle was.
        l.Origin = to_device(dc, l.Origin);
        op.Lines.push_back(std::move(l));
    }
    dc->Record(std::move(op));
    return layout.Height;
}

// ---- descriptions ----

namespace {

// Uses the colour's identifier if it has one, otherwise eight hex digits after a dollar sign.
std::string color_text(TColor c) {
    std::string ident;
    if (ColorToIdent(c, ident)) return ident;
    return vorn::format_to_string("$%08X", static_cast<uint32_t>(c));
}

std::string rect_text(const TRect& r) {
    return vorn::format_to_string("%d,%d,%d,%d", r.Left, r.Top, r.Right, r.Bottom);
}

std::string brush_text(const TDrawOp& op) {
    return op.BrushStyle == bsClear ? std::string("brush=clear") : "brush=" + color_text(op.BrushColor);
}

// The width is added if it isn't 1, as in "pen=clRed/3".
std::string pen_text(const TDrawOp& op) {
    std::string s = op.PenStyle == psClear ? std::string("pen=clear") : "pen=" + color_text(op.PenColor);
    if (op.PenWidth != 1) s += vorn::format_to_string("/%d", op.PenWidth);
    return s;
}

std::string points_text(const std::vector<TPoint>& pts, const char* sep) {
    std::string s;
    for (size_t i = 0; i < pts.size(); ++i) {
        if (i) s += sep;
        s += vorn::format_to_string("%d,%d", pts[i].X, pts[i].Y);
    }
    return s;
}

} // namespace

// Gives an op a stable text form that tests compare literally, so a change of wording breaks them.
// The clip and the source id aren't part of the text.
std::string DescribeOp(const TDrawOp& op) {
    switch (op.Kind) {
    case TDrawOpKind::FillRect:
        return "FillRect " + rect_text(op.Rect) + " " + brush_text(op);
    case TDrawOpKind::FrameRect:
        return "FrameRect " + rect_text(op.Rect) + " " + brush_text(op);
    case TDrawOpKind::Rectangle:
        return "Rectangle " + rect_text(op.Rect) + " " + pen_text(op) + " " + brush_text(op);
    case TDrawOpKind::Ellipse:
        return "Ellipse " + rect_text(op.Rect) + " " + pen_text(op) + " " + brush_text(op);
    case TDrawOpKind::Line:
        return "Line " + points_text(op.Points, "-") + " " + pen_text(op);
    case TDrawOpKind::Polyline:
        return "Polyline " + points_text(op.Points, " ") + " " + pen_text(op);
    case TDrawOpKind::Polygon:
        return "Polygon " + points_text(op.Points, " ") + " " + pen_text(op) + " " + brush_text(op);
    case TDrawOpKind::Pixel:
        return "Pixel " + points_text(op.Points, " ") + " " + color_text(op.PenColor);
    case TDrawOpKind::FocusRect:
        return "FocusRect " + rect_text(op.Rect);
    case TDrawOpKind::TextOut: {
        std::string s = "TextOut " + points_text(op.Points, " ") + " '" + op.Text + "'";
        // TextRect sets the rectangle and TextOut doesn't, so this part tells the two apart.
        if (!IsRectEmpty(op.Rect)) s += " clip=" + rect_text(op.Rect);
        if (op.TransparentText) s += " transparent";
        return s;
    }
    case TDrawOpKind::DrawText: {
        std::string s = "DrawText " + rect_text(op.Rect) + vorn::format_to_string(" flags=0x%X", op.Flags);
        for (const TTextLine& l : op.Lines)
            s += vorn::format_to_string(" '%s'@%d,%d", l.Text.c_str(), l.Origin.X, l.Origin.Y);
        return s;
    }
    case TDrawOpKind::Blit:
        return "Blit " + rect_text(op.Rect) + " from " + rect_text(op.Source) +
               vorn::format_to_string(" rop=0x%08X", op.Flags);
    case TDrawOpKind::TransparentBlit:
        return "TransparentBlit " + rect_text(op.Rect) + " from " + rect_text(op.Source) +
               " transparent=" + color_text(op.TransparentColor);
    }
    // Reached for a kind that has no case above.
    return "?";
}

std::string DescribeFont(const TFontSpec& font) {
    std::string s = font.Name + "/" + std::to_string(font.Height);
    if (font.Style.Contains(fsBold)) s += " bold";
    if (font.Style.Contains(fsItalic)) s += " italic";
    if (font.Style.Contains(fsUnderline)) s += " underline";
    if (font.Style.Contains(fsStrikeOut)) s += " strike";
    return s + " " + color_text(font.Color);
}

// One string per op, in the order of recording.
std::vector<std::string> DescribeOps(const TDisplayList& ops) {
    std::vector<std::string> out;
    out.reserve(ops.size());
    for (const TDrawOp& op : ops) out.push_back(DescribeOp(op));
    return out;
}

// ---- TCanvas ----

TCanvas::TCanvas() : font_(Create<TFont>()), brush_(Create<TBrush>()), pen_(Create<TPen>()) {}

// Frees the three objects that the constructor created. The context isn't freed here; the canvas
// just points to it.
TCanvas::~TCanvas() {
    font_->Free();
    brush_->Free();
    pen_->Free();
}

// Asks CreateHandle for a context on first need and throws if there still is none, so callers can
// use the result without a null test.
HDC TCanvas::Handle() {
    if (!dc_) CreateHandle();
    if (!dc_) throw EInvalidOperation("Canvas does not allow drawing");
    return dc_;
}

// The pen position belongs to the canvas and is carried over to the new context. Null detaches the
// canvas.
void TCanvas::SetHandle(HDC dc) {
    if (dc == dc_) return;
    dc_ = dc;
    if (dc_) dc_->PenPos = pen_pos_;
}

// Drawing methods call this first. It writes the full canvas state on each call, because the
// context may have been changed directly or by another canvas since, and op_of reads from the
// context.
HDC TCanvas::RequireHandle() {
    HDC dc = Handle();
    dc->Font = font_->Spec();
    dc->TextColor = font_->Color();
    dc->BrushColor = brush_->Color();
    dc->BrushStyle = brush_->Style();
    // Text is drawn over an opaque background just with a solid brush; other styles let what is
    // underneath show through.
    dc->BkMode = brush_->Style() == bsSolid ? OPAQUE : TRANSPARENT;
    dc->PenColor = pen_->Color();
    dc->PenStyle = pen_->Style();
    dc->PenWidth = pen_->Width();
    dc->PenMode = pen_->Mode();
    dc->PenPos = pen_pos_;
    return dc;
}

// Drawing methods call this before recording and Changed afterwards, so listeners are told on both
// sides of a change.
void TCanvas::Changing() {
    if (OnChanging) OnChanging(this);
}

void TCanvas::Changed() {
    if (OnChange) OnChange(this);
}

// Unlike Handle, this doesn't throw without a context but returns a default rectangle.
TRect TCanvas::ClipRect() {
    TRect r;
    if (!dc_) CreateHandle();
    if (!dc_) return r;
    GetClipBox(dc_, &r);
    return r;
}

// Kept in the canvas as well, so it can be set before there is a context.
void TCanvas::SetPenPos(TPoint p) {
    pen_pos_ = p;
    if (dc_) dc_->PenPos = p;
}

int32_t TCanvas::TextWidth(std::string_view text) const {
    return FontMetrics().TextWidth(font_->Spec(), text);
}

// The height depends on the font alone; the text is ignored and line breaks don't add to it.
int32_t TCanvas::TextHeight(std::string_view) const {
    return FontMetrics().Metrics(font_->Spec()).Height;
}

TSize TCanvas::TextExtent(std::string_view text) const {
    return MeasureText(font_->Spec(), text);
}

// Moves the pen without recording an op or notifying.
void TCanvas::MoveTo(int32_t x, int32_t y) {
    SetPenPos({x, y});
}

void TCanvas::LineTo(int32_t x, int32_t y) {
    // The handle comes before Changing, so if it throws, no listener hears of a change that
    // doesn't happen.
    HDC dc = RequireHandle();
    Changing();
    TDrawOp op = op_of(dc, TDrawOpKind::Line);
    op.Points = {to_device(dc, pen_pos_), to_device(dc, Point(x, y))};
    dc->Record(std::move(op));
    // The end point becomes the start of the next line, and is set before Changed so that
    // listeners see the new position.
    SetPenPos({x, y});
    Changed();
}

// The pen position is neither the starting point nor moved.
void TCanvas::Polyline(const std::vector<TPoint>& points) {
    HDC dc = RequireHandle();
    Changing();
    TDrawOp op = op_of(dc, TDrawOpKind::Polyline);
    for (TPoint p : points) op.Points.push_back(to_device(dc, p));
    dc->Record(std::move(op));
    Changed();
}

void TCanvas::Polygon(const std::vector<TPoint>& points) {
    HDC dc = RequireHandle();
    Changing();
    TDrawOp op = op_of(dc, TDrawOpKind::Polygon);
    for (TPoint p : points) op.Points.push_back(to_device(dc, p));
    dc->Record(std::move(op));
    Changed();
}

void TCanvas::Rectangle(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    HDC dc = RequireHandle();
    Changing();
    TDrawOp op = op_of(dc, TDrawOpKind::Rectangle);
    op.Rect = to_device(dc, Rect(left, top, right, bottom));
    dc->Record(std::move(op));
    Changed();
}

void TCanvas::Ellipse(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    HDC dc = RequireHandle();
    Changing();
    TDrawOp op = op_of(dc, TDrawOpKind::Ellipse);
    op.Rect = to_device(dc, Rect(left, top, right, bottom));
    dc->Record(std::move(op));
    Changed();
}

// Paints with the canvas's brush, style included, whereas the function of the same name that takes
// a colour forces a solid one.
void TCanvas::FillRect(const TRect& rect) {
    HDC dc = RequireHandle();
    Changing();
    TDrawOp op = op_of(dc, TDrawOpKind::FillRect);
    op.Rect = to_device(dc, rect);
    dc->Record(std::move(op));
    Changed();
}

void TCanvas::FrameRect(const TRect& rect) {
    HDC dc = RequireHandle();
    Changing();
    TDrawOp op = op_of(dc, TDrawOpKind::FrameRect);
    op.Rect = to_device(dc, rect);
    dc->Record(std::move(op));
    Changed();
}

void TCanvas::DrawFocusRect(const TRect& rect) {
    HDC dc = RequireHandle();
    Changing();
    // The qualifier is needed: without it the name would find this member and not the function
    // that takes a context.
    vcl::DrawFocusRect(dc, rect);
    Changed();
}

TColor TCanvas::Pixel(int32_t x, int32_t y) {
    HDC dc = RequireHandle();
    // Colours can be read back from bitmap contexts alone, since others hold just a list of ops;
    // for them the answer is clNone.
    if (auto* b = dynamic_cast<TBitmapDC*>(dc)) {
        const TPoint p = to_device(dc, Point(x, y));
        return b->Owner()->Pixel(p.X, p.Y);
    }
    return clNone;
}

void TCanvas::SetPixel(int32_t x, int32_t y, TColor color) {
    HDC dc = RequireHandle();
    Changing();
    TDrawOp op = op_of(dc, TDrawOpKind::Pixel);
    op.Points = {to_device(dc, Point(x, y))};
    // A pixel op carries its colour in PenColor, where DescribeOp looks for it. The canvas's pen
    // isn't changed.
    op.PenColor = color;
    dc->Record(std::move(op));
    Changed();
}

void TCanvas::TextOut(int32_t x, int32_t y, std::string_view text) {
    HDC dc = RequireHandle();
    Changing();
    TDrawOp op = op_of(dc, TDrawOpKind::TextOut);
    op.Points = {to_device(dc, Point(x, y))};
    op.Text = std::string(text);
    op.Lines = {{to_device(dc, Point(x, y)), std::string(text)}};
    dc->Record(std::move(op));
    // Leaves the pen at the end of the text: from x = 10 with a width of 30 it goes to 40, on the
    // same y.
    SetPenPos({x + TextWidth(text), y});
    Changed();
}

void TCanvas::TextRect(const TRect& rect, int32_t x, int32_t y, std::string_view text) {
    HDC dc = RequireHandle();
    Changing();
    TDrawOp op = op_of(dc, TDrawOpKind::TextOut);
    // The rectangle marks the area to clip the text to. In contrast to TextOut, the pen stays
    // where it was.
    op.Rect = to_device(dc, rect);
    op.Points = {to_device(dc, Point(x, y))};
    op.Text = std::string(text);
    op.Lines = {{to_device(dc, Point(x, y)), std::string(text)}};
    dc->Record(std::move(op));
    Changed();
}

int TCanvas::DrawText(std::string_view text, TRect& rect, uint32_t flags) {
    // Measuring needs no context and changes nothing on the canvas, so it skips the handle and the
    // notifications.
    if (flags & DT_CALCRECT) return LayoutText(font_->Spec(), text, rect, flags).Height;
    HDC dc = RequireHandle();
    Changing();
    const int h = vcl::DrawText(dc, text, rect, flags);
    Changed();
    return h;
}

void TCanvas::Draw(int32_t x, int32_t y, TGraphic* graphic) {
    if (!graphic || graphic->Empty()) return;
    // Natural size: a 5 x 3 graphic at 10,20 covers 10,20,15,23.
    StretchDraw(Bounds(x, y, graphic->Width(), graphic->Height()), graphic);
}

void TCanvas::StretchDraw(const TRect& rect, TGraphic* graphic) {
    if (!graphic || graphic->Empty()) return;
    // Called for its effect: it throws if drawing isn't possible and brings the context up to date
    // before the graphic draws itself.
    RequireHandle();
    Changing();
    graphic->Draw(this, rect);
    Changed();
}

void TCanvas::CopyRect(const TRect& dest, TCanvas* source, const TRect& sourceRect) {
    HDC dc = RequireHandle();
    Changing();
    // The source canvas must not be null. Its state is written to its context too, but just the
    // destination is notified. CopyMode serves as the raster operation.
    StretchBlt(dc, dest.Left, dest.Top, dest.Width(), dest.Height(), source->RequireHandle(), sourceRect.Left,
               sourceRect.Top, sourceRect.Width(), sourceRect.Height(), CopyMode);
    Changed();
}

} // namespace vcl
