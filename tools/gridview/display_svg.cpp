/*
 * Turns recorded drawing operations into the text of one SVG document built from rectangles, lines
 * and text elements. The layers go one after another to a single writer, which shifts each
 * operation by the layer's offset, works out the area it may paint and appends the matching
 * elements to one growing string. Distinct clip areas are collected on the side and become
 * definitions when the document is finished, so finishing has to come last. The free functions
 * turn colours, font names and symbol-font bytes into forms an SVG viewer understands.
 */
#include "tools/gridview/display_svg.h"

#include <cstdio>
#include <map>

#include "platform/ui/bitmap.h"
#include "platform/ui/metrics.h"

namespace {

using vcl::TDrawOp;
using vcl::TDrawOpKind;
using vcl::TRect;

// The red byte is the lowest one in a TColor, while SVG wants red first: 0x0000FF becomes
// "#ff0000". ColorToRGB comes first because a TColor may also name a system colour, which has no
// RGB bytes of its own.
std::string color(vcl::TColor c) {
    const vcl::TColor rgb = vcl::ColorToRGB(c);
    // Exactly enough for '#', six hex digits and the closing zero.
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", unsigned(rgb & 0xFF), unsigned((rgb >> 8) & 0xFF),
                  unsigned((rgb >> 16) & 0xFF));
    return text;
}

// Works for both attribute values and element content. Bytes from 0x80 up pass unchanged, so UTF-8
// sequences stay whole. A text must go through once, as a second pass would turn "&amp;" into
// "&amp;amp;".
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            // Control characters are not allowed in XML text.
            if (static_cast<unsigned char>(c) >= 0x20) out += c;
        }
    }
    return out;
}

// Compares without regard to ASCII case. The length test comes first, so the loop cannot read past
// the end of b.
bool same_face(const std::string& a, const char* b) {
    if (a.size() != std::char_traits<char>::length(b)) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The face first (quotes left out: the name is from a file), then what a
// viewer without it shows instead.
std::string font_family(const std::string& face) {
    // The name ends up between single quotes in the font-family list, so a quote or backslash
    // inside it would end or change that list.
    std::string quoted;
    for (char c : face)
        if (c != '\'' && c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20) quoted += c;
    const char* fallback = "Arial, Helvetica, sans-serif";
    if (same_face(face, "Times New Roman") || same_face(face, "Times")) fallback = "Times New Roman, serif";
    for (const char* mono : {"Courier New", "Courier", "Lucida Console", "Consolas"})
        if (same_face(face, mono)) fallback = "Courier New, monospace";
    // "Courier" gives 'Courier', Courier New, monospace. A name with nothing left after filtering
    // gives the fallback alone, since an empty quoted family would be meaningless.
    return quoted.empty() ? fallback : "'" + quoted + "', " + fallback;
}

// The arrows the symbol font "Marlett" draws for the digits 3 to 6.
std::string marlett_text(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '3':
            out += "\u25C0";
            break;
        case '4':
            out += "\u25B6";
            break;
        case '5':
            out += "\u25B2";
            break;
        case '6':
            out += "\u25BC";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The characters of the "Symbol" face: Greek letters and the signs the
// grid's buttons use; anything else stays as it is.
const char* symbol_char(unsigned char c) {
    // Indexed by letter in the order of the font's own layout, not of the Greek alphabet: 'C' is
    // index 2 and gives Chi. An entry moved here changes which letter is shown.
    static const char* const upper[26] = {
        "\u0391", "\u0392", "\u03A7", "\u0394", "\u0395", "\u03A6", "\u0393", "\u0397", "\u0399",
        "\u03D1", "\u039A", "\u039B", "\u039C", "\u039D", "\u039F", "\u03A0", "\u0398", "\u03A1",
        "\u03A3", "\u03A4", "\u03A5", "\u03C2", "\u03A9", "\u039E", "\u03A8", "\u0396"};
    static const char* const lower[26] = {
        "\u03B1", "\u03B2", "\u03C7", "\u03B4", "\u03B5", "\u03C6", "\u03B3", "\u03B7", "\u03B9",
        "\u03D5", "\u03BA", "\u03BB", "\u03BC", "\u03BD", "\u03BF", "\u03C0", "\u03B8", "\u03C1",
        "\u03C3", "\u03C4", "\u03C5", "\u03D6", "\u03C9", "\u03BE", "\u03C8", "\u03B6"};
    if (c >= 'A' && c <= 'Z') return upper[c - 'A'];
    if (c >= 'a' && c <= 'z') return lower[c - 'a'];
    switch (c) {
    case 0x60:
        return "\u203E";
    case 0xA3:
        return "\u2264";
    case 0xA5:
        return "\u221E";
    case 0xAC:
        return "\u2190";
    case 0xAD:
        return "\u2191";
    case 0xAE:
        return "\u2192";
    case 0xAF:
        return "\u2193";
    case 0xB1:
        return "\u00B1";
    case 0xB3:
        return "\u2265";
    case 0xB4:
        return "\u00D7";
    case 0xB8:
        return "\u00F7";
    case 0xB9:
        return "\u2260";
    case 0xD6:
        return "\u221A";
    case 0xE5:
        return "\u2211";
    default:
        // Null tells shown_text to treat the byte as ordinary text.
        return nullptr;
    }
}

// The check marks of the "Wingdings" face.
const char* wingdings_char(unsigned char c) {
    switch (c) {
    case 0xFB:
        return "\u2718";
    case 0xFC:
        return "\u2714";
    case 0xA8:
        return "\u25A1";
    case 0x6C:
        return "\u25CF";
    default:
        return nullptr;
    }
}

// Text as valid UTF-8: symbol faces mapped to their characters, bytes that
// are no UTF-8 shown as the replacement character.
std::string shown_text(const std::string& face, const std::string& text) {
    if (same_face(face, "Marlett")) return marlett_text(text);
    const bool symbol = same_face(face, "Symbol");
    const bool wingdings = same_face(face, "Wingdings") || same_face(face, "Windings");
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The symbol tables are asked byte by byte before any UTF-8 decoding, because text in
        // these faces uses single bytes as glyph codes. A byte without an entry falls through to
        // the decoding below.
        if (symbol || wingdings) {
            const char* mapped = symbol ? symbol_char(c) : wingdings_char(c);
            if (mapped) {
                out += mapped;
                ++i;
                continue;
            }
        }
        if (c < 0x80) {
            out += char(c);
            ++i;
            continue;
        }
        const size_t length = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
        // The length is checked against the end of the text first, so that the loop below reads
        // continuation bytes that exist.
        bool valid = length > 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (valid) {
            out.append(text, i, length);
            i += length;
        } else {
            // One bad byte costs one replacement character and reading resumes at the very next
            // byte, so a good character after it survives: C3 41 gives U+FFFD and then "A".
            out += "\uFFFD";
            ++i;
        }
    }
    return out;
}

// Holds the growing document and the current layer's offset and clip area. Construct it, call
// layer for each display list, then finish once at the end. The drawing helpers rely on offset_
// and area_ having been set by layer.
class Writer {
public:
    Writer(int width, int height) {
        // The opening tag must stay on one line: finish looks for the first newline to find where
        // the definitions go.
        out_ += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
                "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " " +
                std::to_string(height) + "\" shape-rendering=\"crispEdges\">\n";
    }

    void layer(const SvgLayer& layer) {
        // Both must be set before the first draw, as each operation's coordinates are relative to
        // the control's client origin. The ops pointer must not be null here; DisplayListsToSvg
        // checks it.
        offset_ = layer.offset;
        area_ = layer.clip;
        for (const TDrawOp& op : *layer.ops) draw(op);
    }

    std::string finish() {
        // The clip areas are known only after all drawing, yet are placed right behind the opening
        // tag, ahead of the elements that refer to them.
        std::string defs = "<defs>\n";
        for (const auto& [key, id] : clips_)
            defs += "<clipPath id=\"c" + std::to_string(id) + "\">" + key + "</clipPath>\n";
        defs += "</defs>\n";
        return out_.substr(0, out_.find('\n') + 1) + defs + out_.substr(out_.find('\n') + 1) + "</svg>\n";
    }

private:
    TRect moved(const TRect& r) const { return vcl::OffsetRect(r, offset_.X, offset_.Y); }

    // The picture area an op may paint, as disjoint rectangles; none when
    // it paints nothing.
    std::vector<TRect> clip_of(const TDrawOp& op) const {
        // Starts from the layer's clip in picture coordinates, so anything taken from the
        // operation has to be moved before it is intersected.
        TRect bound = area_;
        if (op.Kind == TDrawOpKind::DrawText && !(op.Flags & vcl::DT_NOCLIP))
            bound = vcl::IntersectRect(bound, moved(op.Rect));
        // An empty rectangle on a TextOut means it has no clip rectangle of its own; intersecting
        // with it would hide the text.
        if (op.Kind == TDrawOpKind::TextOut && !vcl::IsRectEmpty(op.Rect))
            bound = vcl::IntersectRect(bound, moved(op.Rect));
        std::vector<TRect> parts;
        // ClipBox stands in as a single rectangle when the operation lists no separate clip
        // rectangles.
        for (const TRect& r : op.ClipRects.empty() ? std::vector<TRect>{op.ClipBox} : op.ClipRects) {
            const TRect part = vcl::IntersectRect(bound, moved(r));
            if (!vcl::IsRectEmpty(part)) parts.push_back(part);
        }
        return parts;
    }

    // The markup of the rectangles is itself the map key, so operations with the same area share
    // one definition. The first distinct area gets c0, the next c1, and a repeat of the first gets
    // c0 again. Several rectangles inside one clipPath act as their union.
    std::string clip_ref(const std::vector<TRect>& parts) {
        std::string key;
        for (const TRect& clip : parts)
            key += "<rect x=\"" + std::to_string(clip.Left) + "\" y=\"" + std::to_string(clip.Top) +
                   "\" width=\"" + std::to_string(clip.Width()) + "\" height=\"" +
                   std::to_string(clip.Height()) + "\"/>";
        auto [it, added] = clips_.emplace(key, int(clips_.size()));
        return " clip-path=\"url(#c" + std::to_string(it->second) + ")\"";
    }

    // Expects picture coordinates, already moved. Right and Bottom are exclusive, so width and
    // height are plain differences. Empty rectangles leave no element.
    void rect(const TRect& r, const std::string& fill, const std::string& clip) {
        if (vcl::IsRectEmpty(r)) return;
        out_ += "<rect x=\"" + std::to_string(r.Left) + "\" y=\"" + std::to_string(r.Top) + "\" width=\"" +
                std::to_string(r.Width()) + "\" height=\"" + std::to_string(r.Height()) + "\" fill=\"" +
                fill + "\"" + clip + "/>\n";
    }

    // Four filled bars lying inside r rather than a stroked outline, which SVG would centre on the
    // edge. With width 1 and r from 0,0 to 10,5 the bottom bar covers y 4 to 5.
    void frame(const TRect& r, int width, const std::string& stroke, const std::string& clip) {
        rect({r.Left, r.Top, r.Right, r.Top + width}, stroke, clip);
        rect({r.Left, r.Bottom - width, r.Right, r.Bottom}, stroke, clip);
        rect({r.Left, r.Top, r.Left + width, r.Bottom}, stroke, clip);
        rect({r.Right - width, r.Top, r.Right, r.Bottom}, stroke, clip);
    }

    // Horizontal and vertical lines become filled rectangles so that they cover exact pixels. From
    // x 10 to 20 the bar spans 10 to 20 and leaves out pixel 20; drawn backwards from 20 to 10 it
    // spans 11 to 21 and leaves out pixel 10.
    void line(vcl::TPoint a, vcl::TPoint b, const TDrawOp& op, const std::string& clip) {
        if (op.PenStyle == vcl::psClear) return;
        // A pen width of 0 still draws one pixel.
        const int w = std::max(1, op.PenWidth);
        const std::string stroke = color(op.PenColor);
        a = {a.X + offset_.X, a.Y + offset_.Y};
        b = {b.X + offset_.X, b.Y + offset_.Y};
        // The end point is not drawn, as on the screen.
        if (a.Y == b.Y)
            rect({std::min(a.X, b.X + 1), a.Y, std::max(a.X + 1, b.X), a.Y + w}, stroke, clip);
        else if (a.X == b.X)
            rect({a.X, std::min(a.Y, b.Y + 1), a.X + w, std::max(a.Y + 1, b.Y)}, stroke, clip);
        else
            out_ += "<line x1=\"" + std::to_string(a.X) + "\" y1=\"" + std::to_string(a.Y) + "\" x2=\"" +
                    std::to_string(b.X) + "\" y2=\"" + std::to_string(b.Y) + "\" stroke=\"" + stroke +
                    "\" stroke-width=\"" + std::to_string(w) + "\"" + clip + "/>\n";
    }

    void text(vcl::TPoint origin, const std::string& s, const TDrawOp& op, const std::string& clip) {
        if (s.empty()) return;
        const vcl::TTextMetric metric = vcl::FontMetrics().Metrics(op.Font);
        const int x = origin.X + offset_.X, y = origin.Y + offset_.Y;
        // The background has to be written before the text, since later SVG elements cover earlier
        // ones.
        if (!op.TransparentText) {
            const vcl::TSize size = vcl::MeasureText(op.Font, s);
            rect({x, y, x + size.cx, y + size.cy}, color(op.BrushColor), clip);
        }
        const bool symbol = same_face(op.Font.Name, "Marlett") || same_face(op.Font.Name, "Symbol") ||
                            same_face(op.Font.Name, "Wingdings") || same_face(op.Font.Name, "Windings");
        const std::string family = symbol ? std::string("sans-serif") : font_family(op.Font.Name);
        // The text takes the width it was laid out with, whatever the
        // viewer's fonts measure.
        const int32_t width = vcl::MeasureText(op.Font, s).cx;
        // SVG places text by its baseline while the origin is the top of the line, hence the added
        // ascent: top 10 with ascent 12 gives y 22.
        out_ += "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y + metric.Ascent) +
                "\" font-family=\"" + escaped(family) + "\" font-size=\"" +
                std::to_string(vcl::TTableFontMetrics::EmHeight(op.Font.Height)) + "px\"";
        // Symbol text is left at its natural width, because the measured width belongs to the
        // symbol font and not to the replacement characters drawn here.
        if (width > 0 && !symbol)
            out_ += " textLength=\"" + std::to_string(width) + "\" lengthAdjust=\"spacingAndGlyphs\"";
        if (op.Font.Style.Contains(vcl::fsBold)) out_ += " font-weight=\"bold\"";
        if (op.Font.Style.Contains(vcl::fsItalic)) out_ += " font-style=\"italic\"";
        if (op.Font.Style.Contains(vcl::fsUnderline)) out_ += " text-decoration=\"underline\"";
        // The mapping has to run before the escaping. The other way round, the letters of "&amp;"
        // in a Symbol text would turn Greek. Preserved space keeps runs of blanks that XML viewers
        // would otherwise collapse.
        out_ += " fill=\"" + color(op.TextColor) + "\"" + clip + " xml:space=\"preserve\">" +
                escaped(shown_text(op.Font.Name, s)) + "</text>\n";
    }

    // The pixels of a bitmap that still exists, run by run.
    void blit(const TDrawOp& op, const std::string& clip) {
        // The operation carries just an id, so the pixels are read now, as the bitmap stands at
        // conversion. Without a bitmap behind the id nothing is drawn.
        auto* source = dynamic_cast<vcl::TBitmapDC*>(vcl::FindDC(op.SourceId));
        if (!source || op.Source.Width() <= 0 || op.Source.Height() <= 0) return;
        const vcl::TBitmap* bitmap = source->Owner();
        const TRect target = moved(op.Rect);
        const bool transparent = op.Kind == TDrawOpKind::TransparentBlit;
        for (int y = 0; y < target.Height(); ++y) {
            // Nearest-pixel scaling by integer division: a source 10 high shown 20 high takes
            // source row 2 for y 5. The target height cannot be zero inside this loop.
            const int sy = op.Source.Top + y * op.Source.Height() / target.Height();
            int run_start = 0;
            vcl::TColor run = vcl::clNone;
            // Goes one step past the last pixel, where c stays clNone and so closes the final run.
            // Pixels red, red, blue give a red bar from 0 to 2 and a blue one from 2 to 3.
            for (int x = 0; x <= target.Width(); ++x) {
                vcl::TColor c = vcl::clNone;
                if (x < target.Width()) {
                    const int sx = op.Source.Left + x * op.Source.Width() / target.Width();
                    c = bitmap->Pixel(sx, sy);
                    // Transparent pixels become clNone, which ends the run before them and writes
                    // nothing, so what lies below shows through.
                    if (transparent && c == op.TransparentColor) c = vcl::clNone;
                }
                if (c == run) continue;
                if (run != vcl::clNone)
                    rect({target.Left + run_start, target.Top + y, target.Left + x, target.Top + y + 1},
                         color(run), clip);
                run = c;
                run_start = x;
            }
        }
    }

    void draw(const TDrawOp& op) {
        const std::vector<TRect> parts = clip_of(op);
        // Leaving here also keeps clip areas that nothing uses out of the definitions.
        if (parts.empty()) return;
        const std::string clip = clip_ref(parts);
        switch (op.Kind) {
        case TDrawOpKind::FillRect:
            rect(moved(op.Rect), color(op.BrushColor), clip);
            break;
        case TDrawOpKind::FrameRect:
            frame(moved(op.Rect), 1, color(op.BrushColor), clip);
            break;
        case TDrawOpKind::Rectangle:
        case TDrawOpKind::Ellipse:
            // Fill before outline, so that the pen's frame stays visible on top. Either part is
            // skipped when its style is clear.
            if (op.BrushStyle != vcl::bsClear) rect(moved(op.Rect), color(op.BrushColor), clip);
            if (op.PenStyle != vcl::psClear)
                frame(moved(op.Rect), std::max(1, op.PenWidth), color(op.PenColor), clip);
            break;
        case TDrawOpKind::Line:
            if (op.Points.size() >= 2) line(op.Points[0], op.Points[1], op, clip);
            break;
        case TDrawOpKind::Polyline:
        case TDrawOpKind::Polygon:
            // Each segment starts at the point the previous one left out, so joints are covered
            // once. Fewer than two points draw nothing.
            for (size_t i = 1; i < op.Points.size(); ++i) line(op.Points[i - 1], op.Points[i], op, clip);
            break;
        case TDrawOpKind::Pixel:
            if (!op.Points.empty())
                rect({op.Points[0].X + offset_.X, op.Points[0].Y + offset_.Y, op.Points[0].X + offset_.X + 1,
                      op.Points[0].Y + offset_.Y + 1},
                     color(op.PenColor), clip);
            break;
        case TDrawOpKind::FocusRect:
            frame(moved(op.Rect), 1, "#808080", clip);
            break;
        case TDrawOpKind::TextOut:
            if (!op.Points.empty()) text(op.Points[0], op.Text, op, clip);
            break;
        case TDrawOpKind::DrawText:
            // The line breaks and positions were settled when the text was recorded; each line is
            // placed at its own origin.
            for (const vcl::TTextLine& l : op.Lines) text(l.Origin, l.Text, op, clip);
            break;
        case TDrawOpKind::Blit:
        case TDrawOpKind::TransparentBlit:
            blit(op, clip);
            break;
        }
    }

    std::string out_;
    // From the markup of a clip area to its number. It is kept across layers, so numbers are
    // unique in the whole document.
    std::map<std::string, int> clips_;
    vcl::TPoint offset_;
    TRect area_;
};

} // namespace

// Later layers cover earlier ones, so a parent control must come before its children. Layers
// without a display list are skipped.
std::string DisplayListsToSvg(int width, int height, const std::vector<SvgLayer>& layers) {
    Writer writer(width, height);
    for (const SvgLayer& layer : layers)
        if (layer.ops) writer.layer(layer);
    return writer.finish();
}
