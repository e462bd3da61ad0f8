/*
 * Reads rich text into formatted runs and implements the rich edit control that lays them out,
 * paints them and answers its window messages. RichTextReader walks the input once, keeping a
 * stack of group formats, and yields runs of text with one font and alignment. The control holds
 * either such runs or plain lines; TextRuns() hides the difference, and layout() breaks the result
 * into lines for display, height and printing alike. Editing the lines drops the runs, so loading
 * must fill the lines first and install the runs afterwards. Nothing caches the layout, so each
 * query computes it again with the current width, provider and resolution.
 */
#include "platform/ui/richedit.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <map>

#include "platform/codepage/rtf_chars.h"
#include "platform/ui/metrics.h"

namespace vcl {

namespace {

// A match drops the text of the whole group, and of groups nested in it, because a nested group
// starts as a copy of its parent.
bool is_skipped_destination(std::string_view word) {
    static constexpr std::string_view skipped[] = {"stylesheet",   "info",
                                                   "pict",         "header",
                                                   "footer",       "object",
                                                   "listtable",    "listoverridetable",
                                                   "rsidtbl",      "generator",
                                                   "themedata",    "colorschememapping",
                                                   "latentstyles", "datastore",
                                                   "xmlnstbl",     "filetbl",
                                                   "revtbl",       "headerl",
                                                   "headerr",      "footerl",
                                                   "footerr"};
    return std::find(std::begin(skipped), std::end(skipped), word) != std::end(skipped);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Splits at CR, LF or CR LF, the pair counting as one break. A final break adds no empty line, so
// "a\r\n\nb\n" gives "a", "" and "b", while an empty text still gives one empty line.
std::vector<std::string> split_text(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            lines.push_back(text.substr(start, i - start));
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    if (start < text.size() || lines.empty()) lines.push_back(text.substr(start));
    return lines;
}

// Bounds on what a rich text can make the reader keep.
constexpr size_t kMaxGroupDepth = 256;
constexpr size_t kMaxFaceName = 31;
constexpr size_t kMaxTableEntries = 4096;
// Longer words are cut to this length. The words compared against are all shorter, so a cut word
// matches none of them.
constexpr size_t kMaxWordLength = 32;
constexpr int32_t kMaxHalfPoints = 3276;
// Small enough that a parameter fits int32_t with either sign, and that the next digit cannot
// overflow the 64-bit sum.
constexpr int32_t kMaxParam = 999999999;

// Holds a view of the input and a reference to the base font, so both must outlive the reader.
// run() moves the result out and is meant for one call per object.
class RichTextReader {
public:
    RichTextReader(std::string_view in, const TFontSpec& base) : in_(in), base_(base) {
        // The root group. It is never popped, so g() always has an element to return.
        groups_.push_back(Group{});
    }

    std::vector<TRichTextRun> run() {
        size_t i = 0;
        const size_t n = in_.size();
        while (i < n) {
            const char c = in_[i];
            if (c == '{') {
                // Pending escaped characters are flushed before the group changes; afterwards they
                // would take the format of the new group.
                take_escaped();
                chars_.OpenGroup();
                // Deeper groups are only counted. Their closing braces then still pair up, and the
                // format words inside them act on the deepest group kept.
                if (groups_.size() < kMaxGroupDepth)
                    groups_.push_back(groups_.back());
                else
                    ++overflow_;
                ++i;
            } else if (c == '}') {
                take_escaped();
                chars_.CloseGroup();
                close_group();
                ++i;
            } else if (c == '\r' || c == '\n') {
                // A bare line break is not text and does not flush pending bytes, so a character
                // whose escapes are split across two input lines still decodes as one.
                ++i;
            } else if (c == '\\') {
                i = control(i + 1);
            } else {
                if (!chars_.SkipFallback()) {
                    take_escaped();
                    text(c);
                }
                ++i;
            }
        }
        take_escaped();
        return std::move(runs_);
    }

private:
    enum class Dest : uint8_t { Text, FontTable, ColourTable, Skip };
    // Everything a brace saves and restores. Opening a group copies the top entry and closing pops
    // it, which undoes the format changes made inside.
    struct Group {
        int32_t font = -1; // -1: the default font
        int32_t half_points = 0;
        bool bold = false, italic = false, underline = false, strike = false;
        int32_t colour = 0;
        TAlignment alignment = taLeftJustify;
        Dest dest = Dest::Text;
    };
    struct Face {
        std::string name;
        TFontCharset charset = DEFAULT_CHARSET;
    };

    Group& g() { return groups_.back(); }

    void close_group() {
        // Uncounted first: while overflow_ is above zero, the brace belongs to a group that was
        // never pushed.
        if (overflow_ > 0) {
            --overflow_;
            return;
        }
        if (groups_.size() <= 1) return; // a closing brace of no group
        // A face whose name was not ended by ';' is stored when its group closes.
        if (g().dest == Dest::FontTable) commit_face();
        groups_.pop_back();
    }

    // Continues after the backslash at i - 1; answers where the text goes on.
    size_t control(size_t i) {
        const size_t n = in_.size();
        if (i >= n) return n;
        const char d = in_[i];
        if (d == '\'') {
            const int hi = i + 1 < n ? hex_value(in_[i + 1]) : -1;
            const int lo = i + 2 < n ? hex_value(in_[i + 2]) : -1;
            // Without two hex digits only the backslash and the quote are dropped, and what
            // follows is read as ordinary input.
            if (hi < 0 || lo < 0) return i + 1;
            // The byte is collected, not written out, because a multi-byte character arrives as
            // several escapes. For example, \'e9 adds 14 * 16 + 9 = 233.
            if (!chars_.SkipFallback()) chars_.AddByte(static_cast<uint8_t>(hi * 16 + lo));
            return i + 3;
        }
        if (d == '*') {
            take_escaped();
            // Set at once, whatever word comes next, so an unknown {\*\word ...} leaves no text.
            // This mark returns before the fallback count is touched.
            g().dest = Dest::Skip;
            return i + 1;
        }
        // Every other control counts as one character of a fallback.
        const bool fallback = chars_.SkipFallback();
        // Control symbols are a single character long and take no parameter or delimiting space.
        // Those not listed below, such as \-, produce nothing.
        if (!std::isalpha(static_cast<unsigned char>(d))) {
            if (fallback) return i + 1;
            take_escaped();
            if (d == '\\' || d == '{' || d == '}') text(d);
            if (d == '~') text(' ');
            if (d == '_') text('-');
            if (d == '\r' || d == '\n') text('\n');
            return i + 1;
        }

        const size_t start = i;
        while (i < n && std::isalpha(static_cast<unsigned char>(in_[i]))) ++i;
        const std::string_view word = in_.substr(start, std::min(i - start, kMaxWordLength));
        bool negative = false;
        if (i < n && in_[i] == '-') {
            negative = true;
            ++i;
        }
        bool has_param = false;
        int64_t value = 0;
        while (i < n && std::isdigit(static_cast<unsigned char>(in_[i]))) {
            has_param = true;
            // Clamped at every digit, so a long run of digits is consumed in full without
            // overflow.
            value = std::min<int64_t>(kMaxParam, value * 10 + (in_[i] - '0'));
            ++i;
        }
        const int32_t param = static_cast<int32_t>(negative ? -value : value);
        // One space ends the word and belongs to it; a second one is text.
        if (i < n && in_[i] == ' ') ++i;
        if (fallback) return i;
        // The halves of a surrogate pair decode together.
        if (word != "u" || !has_param) take_escaped();
        word_(word, has_param, param);
        return i;
    }

    // The order of the tests matters. Destination words come first and work in every group; then
    // an open font or colour table claims the remaining words, so that \f starts a face entry
    // there but selects a font in text.
    void word_(std::string_view w, bool has_param, int32_t param) {
        Group& s = g();
        // A switch such as \b is on when bare or nonzero, and off as \b0.
        const bool on = !has_param || param != 0;
        if (w == "fonttbl") {
            s.dest = Dest::FontTable;
        } else if (w == "colortbl") {
            s.dest = Dest::ColourTable;
        } else if (is_skipped_destination(w)) {
            s.dest = Dest::Skip;
        } else if (s.dest == Dest::FontTable) {
            if (w == "f") {
                // Stores the previous face first, in case its ';' was missing.
                commit_face();
                face_number_ = param;
                face_ = Face{};
                face_open_ = true;
            } else if (w == "fcharset") {
                face_.charset = static_cast<TFontCharset>(std::clamp(param, 0, 255));
            }
        } else if (s.dest == Dest::ColourTable) {
            const int32_t v = std::clamp(param, 0, 255);
            // colour_set_ tells an explicit black entry from one that names no colour at all.
            if (w == "red") colour_[0] = v, colour_set_ = true;
            if (w == "green") colour_[1] = v, colour_set_ = true;
            if (w == "blue") colour_[2] = v, colour_set_ = true;
        } else if (w == "par" || w == "line") {
            text('\n');
        } else if (w == "tab") {
            text('\t');
        } else if (w == "emdash" || w == "endash") {
            // Typographic characters are reduced to one ASCII character each, so they do not
            // depend on the code page.
            text('-');
        } else if (w == "bullet") {
            text('*');
        } else if (w == "lquote" || w == "rquote") {
            text('\'');
        } else if (w == "ldblquote" || w == "rdblquote") {
            text('"');
        } else if (w == "u" && has_param) {
            chars_.AddUnicode(param);
        } else if (w == "uc") {
            chars_.SetFallbackCount(param);
        } else if (w == "ansicpg") {
            chars_.SetCodePage(param);
        } else if (w == "deff") {
            default_font_ = param;
        } else if (w == "plain") {
            // Resets the character format only; the destination and the paragraph alignment stay.
            const Group fresh;
            s.font = fresh.font;
            s.half_points = fresh.half_points;
            s.bold = s.italic = s.underline = s.strike = false;
            s.colour = fresh.colour;
        } else if (w == "f") {
            s.font = param;
        } else if (w == "fs") {
            // Zero leaves the base font's height in place, see resolve().
            s.half_points = std::clamp(param, 0, kMaxHalfPoints);
        } else if (w == "b") {
            s.bold = on;
        } else if (w == "i") {
            s.italic = on;
        } else if (w == "ul") {
            s.underline = on;
        } else if (w == "ulnone") {
            s.underline = false;
        } else if (w == "strike") {
            s.strike = on;
        } else if (w == "cf") {
            s.colour = param;
        } else if (w == "pard" || w == "ql" || w == "qj") {
            // Justified text is shown left-aligned.
            s.alignment = taLeftJustify;
        } else if (w == "qc") {
            s.alignment = taCenter;
        } else if (w == "qr") {
            s.alignment = taRightJustify;
        }
    }

    // The escaped characters read before what comes now, in the format of
    // the group they were read in.
    void take_escaped() {
        if (chars_.Empty()) return;
        for (char c : chars_.Take()) text(c);
    }

    // Does nothing unless a face is open, so the ';' and the closing brace can both call it and
    // the face is stored once.
    void commit_face() {
        if (!face_open_) return;
        face_open_ = false;
        std::string& name = face_.name;
        while (!name.empty() && name.back() == ' ') name.pop_back();
        // When the table is full, a number already in it can still be redefined, but new numbers
        // are dropped.
        if (faces_.size() < kMaxTableEntries || faces_.count(face_number_)) faces_[face_number_] = face_;
    }

    // All output passes through here, and the destination of the current group decides whether a
    // character is dropped, builds a table entry or becomes text.
    void text(char c) {
        Group& s = g();
        switch (s.dest) {
        case Dest::Skip: return;
        case Dest::FontTable:
            if (c == ';') {
                // Leading blanks are not part of the name, and characters past the limit are
                // ignored up to the ';'.
                commit_face();
            } else if (face_open_ && face_.name.size() < kMaxFaceName && !(face_.name.empty() && c == ' ')) {
                face_.name += c;
            }
            return;
        case Dest::ColourTable:
            // Each ';' ends one entry, and its position is the number \cf uses. In
            // {\colortbl;\red255;} entry 0 is clNone, which keeps the base colour, and entry 1 is
            // red.
            if (c == ';' && colours_.size() < kMaxTableEntries) {
                colours_.push_back(colour_set_ ? RGB(uint8_t(colour_[0]), uint8_t(colour_[1]), uint8_t(colour_[2]))
                                               : clNone);
                colour_[0] = colour_[1] = colour_[2] = 0;
                colour_set_ = false;
            }
            return;
        case Dest::Text: break;
        }
        TFontSpec font = resolve(s);
        // A run starts only when a character arrives with another font or alignment, so format
        // changes without text leave no empty runs.
        if (runs_.empty() || runs_.back().Font != font || runs_.back().Alignment != s.alignment)
            runs_.push_back({std::string(), std::move(font), s.alignment});
        runs_.back().Text += c;
    }

    // An unknown font number falls back to the default font, and that one to the face of the base
    // font. Fonts are resolved as text arrives, so the tables must come before the text that uses
    // them.
    TFontSpec resolve(const Group& s) const {
        TFontSpec f = base_;
        auto face = faces_.find(s.font >= 0 ? s.font : default_font_);
        if (face == faces_.end()) face = faces_.find(default_font_);
        if (face != faces_.end() && !face->second.name.empty()) {
            f.Name = face->second.name;
            f.Charset = face->second.charset;
        }
        // Half-points are 144 to the inch: \fs24 at 96 pixels per inch is 24 * 96 / 144 = 16,
        // stored as -16 because a negative height means character height.
        if (s.half_points > 0) f.Height = -MulDiv(s.half_points, ScreenPixelsPerInch(), 144);
        // Styles come from the rich text alone; unlike name, height and colour, those of the base
        // font are not inherited.
        f.Style = {};
        if (s.bold) f.Style << fsBold;
        if (s.italic) f.Style << fsItalic;
        if (s.underline) f.Style << fsUnderline;
        if (s.strike) f.Style << fsStrikeOut;
        if (s.colour >= 0 && size_t(s.colour) < colours_.size() && colours_[size_t(s.colour)] != clNone)
            f.Color = colours_[size_t(s.colour)];
        return f;
    }

    std::string_view in_;
    const TFontSpec& base_;
    std::vector<Group> groups_;
    size_t overflow_ = 0;
    TRtfCharDecoder chars_;
    int32_t default_font_ = 0;
    std::map<int32_t, Face> faces_;
    Face face_;
    int32_t face_number_ = 0;
    bool face_open_ = false;
    std::vector<TColor> colours_;
    int32_t colour_[3] = {0, 0, 0};
    bool colour_set_ = false;
    std::vector<TRichTextRun> runs_;
};

} // namespace

std::vector<TRichTextRun> ReadRichText(std::string_view rtf, const TFontSpec& base) {
    return RichTextReader(rtf, base).run();
}

std::string RtfToPlainText(std::string_view s) {
    std::string out;
    for (const TRichTextRun& r : ReadRichText(s, TFontSpec{})) out += r.Text;
    // The break of the last paragraph ends it and opens no new line. Only one is removed, so
    // deliberate blank lines at the end survive.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}
// ---- TRichEdit ----

TRichEdit::TRichEdit(TComponent* owner) : TWinControl(owner), lines_(Create<TStringList>()) {
    ControlStyle = {csSetCaption, csDoubleClicks};
    UpdateBoundsFields(left_, top_, 185, 89);
    SetTabStop(true);
    parent_color_ = false;
    // A change made to the lines from outside invalidates the formatted runs, so the control falls
    // back to plain text. set_plain() raises updating_lines_ to keep its own changes from doing
    // this line by line.
    lines_->OnChange = [this](TObject*) {
        if (updating_lines_) return;
        rich_ = false;
        runs_.clear();
        update_scroll();
        Invalidate();
    };
}

TRichEdit::~TRichEdit() {
    lines_->Free();
}

void TRichEdit::SetWordWrap(bool v) {
    if (v == word_wrap_) return;
    word_wrap_ = v;
    // layout() reads target_wraps_ only. EM_SETTARGETDEVICE can set it apart from the property,
    // and a change of the property brings both in step again.
    target_wraps_ = v;
    update_scroll();
    Invalidate();
}

void TRichEdit::SetScrollBars(TScrollStyle v) {
    if (v == scroll_bars_) return;
    scroll_bars_ = v;
    // Scroll bars and border are window styles set in CreateParams, so the window has to be made
    // anew.
    RecreateWnd();
}

void TRichEdit::SetBorderStyle(TBorderStyle v) {
    if (v == border_style_) return;
    border_style_ = v;
    RecreateWnd();
}

namespace {

// Changes only what the mask names and leaves the rest of the font as it was.
void apply_format(TFontSpec& f, const TCharFormat& cf) {
    // The length is bounded because a name may fill the array with no terminator.
    if (cf.dwMask & CFM_FACE)
        f.Name = std::string(cf.szFaceName, strnlen(cf.szFaceName, sizeof cf.szFaceName));
    // Heights are in twips, 1440 to the inch: 240 at 96 pixels per inch gives -16.
    if ((cf.dwMask & CFM_SIZE) && cf.yHeight > 0) f.Height = -MulDiv(cf.yHeight, ScreenPixelsPerInch(), 1440);
    if (cf.dwMask & CFM_CHARSET) f.Charset = cf.bCharSet;
    if (cf.dwMask & CFM_COLOR) f.Color = (cf.dwEffects & CFE_AUTOCOLOR) ? clWindowText : cf.crTextColor;
    auto effect = [&](uint32_t mask, uint32_t bit, TFontStyle style) {
        if (!(cf.dwMask & mask)) return;
        if (cf.dwEffects & bit)
            f.Style << style;
        else
            f.Style >> style;
    };
    effect(CFM_BOLD, CFE_BOLD, fsBold);
    effect(CFM_ITALIC, CFE_ITALIC, fsItalic);
    effect(CFM_UNDERLINE, CFE_UNDERLINE, fsUnderline);
    effect(CFM_STRIKEOUT, CFE_STRIKEOUT, fsStrikeOut);
}

int32_t saturated(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

} // namespace

TFontSpec TRichEdit::TextFont() const {
    TFontSpec f = font_->Spec();
    if (has_format_) apply_format(f, format_);
    return f;
}

// Plain lines become a single run in TextFont(), joined by '\n' with none at the end. An empty
// text gives no runs, and therefore no layout lines.
std::vector<TRichTextRun> TRichEdit::TextRuns() const {
    if (rich_) return runs_;
    std::string text;
    for (int i = 0; i < lines_->Count(); ++i) {
        if (i) text += '\n';
        text += lines_->Get(i);
    }
    if (text.empty()) return {};
    return {TRichTextRun{std::move(text), TextFont(), taLeftJustify}};
}

// Breaks the runs into lines no wider than `width` where possible. Words are measured run by run,
// and pieces of equal font are merged, so that painting needs one call per piece. A width of zero
// or less turns wrapping off.
std::vector<TRichEdit::TLine> TRichEdit::layout(int32_t width) const {
    const TFontMetricsProvider& metrics = FontMetrics();
    // Tab stops stand half an inch apart: 48 pixels at 96 per inch. The minimum of 1 protects the
    // division below.
    const int32_t tab = std::max(1, MulDiv(720, ScreenPixelsPerInch(), 1440));
    const bool wraps = target_wraps_ && width > 0;
    std::vector<TLine> lines;
    TLine line;
    int32_t descent = 0;
    bool open = false;       // the current line holds something
    bool piece_open = false; // a word may join the line's last piece: nothing came after it
    auto add_font = [&](const TFontSpec& font) {
        const TTextMetric m = metrics.Metrics(font);
        // Ascent and descent are maximised separately, as they may come from different fonts: 13 +
        // 3 beside 11 + 5 needs a line of 13 + 5 = 18.
        line.Ascent = std::max(line.Ascent, m.Ascent);
        descent = std::max(descent, m.Height - m.Ascent);
        line.Height = saturated(int64_t(line.Ascent) + descent);
    };
    auto next_line = [&] {
        lines.push_back(std::move(line));
        line = TLine{};
        descent = 0;
        piece_open = false;
    };
    for (const TRichTextRun& run : TextRuns()) {
        const std::string& t = run.Text;
        size_t p = 0;
        while (p < t.size()) {
            const char c = t[p];
            if (c == '\n') {
                // The break counts as a character of its line, so the total render() returns
                // covers it too.
                ++line.Chars;
                // A line without pieces would otherwise have no height; it takes that of the font
                // its break is in.
                if (line.Pieces.empty()) add_font(run.Font);
                line.Alignment = run.Alignment;
                next_line();
                open = false;
                ++p;
                continue;
            }
            open = true;
            if (c == '\t') {
                // Moves to the next stop, even from exactly on one: with stops every 48, both 48
                // and 50 go to 96.
                line.Width = saturated((int64_t(line.Width) / tab + 1) * tab);
                line.Text += c;
                ++line.Chars;
                add_font(run.Font);
                // Closes the piece, since a word joined to it would be drawn without the gap.
                piece_open = false;
                ++p;
                continue;
            }
            // A word with the blanks after it.
            size_t q = p;
            while (q < t.size() && t[q] != ' ' && t[q] != '\t' && t[q] != '\n') ++q;
            const size_t word_end = q;
            while (q < t.size() && t[q] == ' ') ++q;
            const std::string_view word(t.data() + p, q - p);
            // Blanks after the word are left out of the test, so they may hang over the edge. A
            // word that starts a line is never moved, so one wider than the control overflows
            // instead of leaving an empty line before it.
            if (wraps && line.Width > 0 &&
                int64_t(line.Width) + metrics.TextWidth(run.Font, word.substr(0, word_end - p)) > width) {
                line.Alignment = run.Alignment;
                next_line();
            }
            const int32_t advance = metrics.TextWidth(run.Font, word);
            if (piece_open && line.Pieces.back().Font == run.Font) {
                TPiece& piece = line.Pieces.back();
                piece.Text += word;
                piece.Width = saturated(int64_t(piece.Width) + advance);
            } else {
                line.Pieces.push_back({line.Width, advance, std::string(word), run.Font});
                add_font(run.Font);
                piece_open = true;
            }
            line.Width = saturated(int64_t(line.Width) + advance);
            line.Text += word;
            line.Chars += word.size();
            p = q;
        }
        if (open) line.Alignment = run.Alignment;
    }
    // Only an unfinished line is added here; text that ends in a break gets no empty line after
    // it.
    if (open) lines.push_back(std::move(line));
    return lines;
}

std::vector<std::string> TRichEdit::DisplayLines() const {
    std::vector<std::string> out;
    for (TLine& l : layout(ClientWidth())) out.push_back(std::move(l.Text));
    return out;
}

int32_t TRichEdit::ContentHeight() const {
    int64_t height = 0;
    for (const TLine& l : layout(ClientWidth())) height += l.Height;
    return saturated(height);
}

// Draws the lines that fit into the rectangle and returns how many characters they hold, which
// EM_FORMATRANGE passes on to its caller.
size_t TRichEdit::render(HDC dc, const TRect& rect) const {
    const int saved = SaveDC(dc);
    IntersectClipRect(dc, rect.Left, rect.Top, rect.Right, rect.Bottom);
    FillRect(dc, rect, BackgroundColor());
    SetBkMode(dc, TRANSPARENT);
    const TFontMetricsProvider& metrics = FontMetrics();
    size_t chars = 0;
    int64_t y = rect.Top;
    const std::vector<TLine> lines = layout(rect.Width());
    for (size_t i = 0; i < lines.size(); ++i) {
        const TLine& line = lines[i];
        // Only whole lines are drawn: 100 pixels take six lines of 16. The first is exempt, so a
        // nonempty text makes progress even in a rectangle lower than one line.
        if (i > 0 && y + line.Height > rect.Bottom) break;
        int64_t x = rect.Left;
        if (line.Alignment == taCenter) x += (int64_t(rect.Width()) - line.Width) / 2;
        if (line.Alignment == taRightJustify) x += int64_t(rect.Width()) - line.Width;
        for (const TPiece& piece : line.Pieces) {
            const TTextMetric m = metrics.Metrics(piece.Font);
            // Puts all pieces on one baseline: with a line ascent of 20, a piece of ascent 13
            // starts 7 pixels lower.
            const int32_t top = saturated(y + line.Ascent - m.Ascent);
            const int64_t left = x + piece.X;
            TRect r =
                Rect(saturated(left), top, saturated(left + piece.Width), saturated(int64_t(top) + m.Height));
            dc->Font = piece.Font;
            dc->TextColor = piece.Font.Color;
            DrawText(dc, piece.Text, r, DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
        }
        chars += line.Chars;
        y += line.Height;
        if (y > rect.Bottom) break;
    }
    RestoreDC(dc, saved);
    return chars;
}

TScrollInfo& TRichEdit::WindowScrollInfo(int bar) {
    TScrollInfo& si = inherited::WindowScrollInfo(bar);
    // The range needs a full layout, so it is computed only when the vertical bar is asked for and
    // marked stale. Doing so returns the position to the top.
    if (bar == SB_VERT && scroll_stale_) {
        si.nMin = 0;
        si.nMax = ContentHeight();
        si.nPage = static_cast<uint32_t>(std::max(0, ClientHeight()));
        si.nPos = 0;
        scroll_stale_ = false;
    }
    return si;
}

// Replaces the lines without touching rich_ or runs_; the callers set those to match.
void TRichEdit::set_plain(const std::string& text) {
    updating_lines_ = true;
    try {
        lines_->Clear();
        // An empty text adds no line at all, where split_text would give one. EM_SETTEXTMODE
        // depends on the count being zero.
        if (!text.empty())
            for (const std::string& l : split_text(text)) lines_->Add(l);
    } catch (...) {
        // If the flag stayed set after an exception, later edits would no longer drop the runs.
        updating_lines_ = false;
        throw;
    }
    updating_lines_ = false;
    update_scroll();
    Invalidate();
}

// Pulls data from the callback until it reports an error or delivers nothing. After an error, the
// part already read is still loaded, and the code is left in dwError. Returns the number of bytes
// read.
LRESULT TRichEdit::stream_in(uint32_t format, TEditStream* stream) {
    if (!stream || !stream->pfnCallback) return 0;
    std::string data;
    uint8_t buffer[4096];
    stream->dwError = 0;
    for (;;) {
        int32_t done = 0;
        const uint32_t err = stream->pfnCallback(stream->dwCookie, buffer, sizeof buffer, &done);
        if (err != 0) {
            stream->dwError = err;
            break;
        }
        if (done <= 0) break;
        data.append(reinterpret_cast<const char*>(buffer),
                    static_cast<size_t>(std::min<int32_t>(done, sizeof buffer)));
    }
    // Data that lacks the signature is loaded as plain text even if SF_RTF was given.
    const bool rtf = (format & SF_RTF) && data.rfind("{\\rtf", 0) == 0;
    std::vector<TRichTextRun> runs;
    std::string text = data;
    if (rtf) {
        runs = ReadRichText(data, font_->Spec());
        text.clear();
        for (const TRichTextRun& r : runs) text += r.Text;
        if (!text.empty() && text.back() == '\n') text.pop_back();
    }
    set_plain(text);
    // Installed after set_plain(), with the scroll range marked again, because the call there
    // still saw the previous runs.
    runs_ = std::move(runs);
    rich_ = rtf;
    update_scroll();
    return static_cast<LRESULT>(data.size());
}

LRESULT TRichEdit::format_range(bool render_it, TFormatRange* range) {
    // A null range ends a print job and drops the recorded ranges.
    if (!range) {
        format_ranges_.clear();
        return 0;
    }
    // Without rendering, the length of the whole text is returned and the rectangle is not looked
    // at.
    if (!render_it) return static_cast<LRESULT>(lines_->Text().size());
    format_ranges_.push_back(*range);
    const int32_t ppi = ScreenPixelsPerInch();
    // Twips to pixels: 1440 becomes 96 at 96 pixels per inch.
    auto px = [&](int32_t twips) { return MulDiv(twips, ppi, 1440); };
    const TRect r = Rect(px(range->rc.Left), px(range->rc.Top), px(range->rc.Right), px(range->rc.Bottom));
    if (!range->hdc) return 0;
    return static_cast<LRESULT>(render(range->hdc, r));
}

void TRichEdit::Dispatch(TMessage& m) {
    switch (m.Msg) {
    case EM_STREAMIN:
        m.Result = stream_in(static_cast<uint32_t>(m.WParam), reinterpret_cast<TEditStream*>(m.LParam));
        return;
    case EM_SETTEXTMODE:
        if (lines_->Count() > 0) {
            m.Result = 1; // refused while the control holds text
            return;
        }
        if (m.WParam & TM_PLAINTEXT) text_mode_ = TM_PLAINTEXT;
        // Tested second, so rich text wins if both flags are given.
        if (m.WParam & TM_RICHTEXT) text_mode_ = TM_RICHTEXT;
        m.Result = 0;
        return;
    case EM_GETTEXTMODE:
        m.Result = text_mode_;
        return;
    case EM_SETCHARFORMAT:
        if (const auto* cf = reinterpret_cast<const TCharFormat*>(m.LParam)) {
            // Replaces the stored format as a whole, mask included. It applies to plain text
            // through TextFont(); runs already loaded change only with SCF_ALL.
            format_ = *cf;
            has_format_ = true;
            if (m.WParam & SCF_ALL)
                for (TRichTextRun& run : runs_) apply_format(run.Font, *cf);
            update_scroll();
            Invalidate();
            m.Result = 1;
        }
        return;
    case EM_SETBKGNDCOLOR:
        // Read before the assignment, as the message answers with the previous colour.
        m.Result = static_cast<LRESULT>(BackgroundColor());
        background_ = m.WParam ? clWindow : static_cast<TColor>(m.LParam);
        background_set_ = true;
        Invalidate();
        return;
    case EM_SETWORDWRAPMODE:
        m.Result = word_wrap_mode_;
        word_wrap_mode_ = static_cast<uint32_t>(m.WParam);
        return;
    case EM_SETTARGETDEVICE:
        // Zero wraps to the window width; another value turns wrapping off.
        target_wraps_ = m.LParam == 0;
        update_scroll();
        m.Result = 1;
        return;
    case EM_SETUNDOLIMIT:
        undo_limit_ = static_cast<int32_t>(m.WParam);
        m.Result = undo_limit_;
        return;
    case EM_EXLIMITTEXT:
        text_limit_ = static_cast<int32_t>(m.LParam);
        return;
    case EM_GETRECT:
        if (auto* r = reinterpret_cast<TRect*>(m.LParam)) *r = ClientRect();
        return;
    case EM_GETLINECOUNT:
        // An empty control has no layout lines but still reports one.
        m.Result = std::max<LRESULT>(1, static_cast<LRESULT>(DisplayLines().size()));
        return;
    case EM_FORMATRANGE:
        m.Result = format_range(m.WParam != 0, reinterpret_cast<TFormatRange*>(m.LParam));
        return;
    case WM_SIZE:
        // The base class goes first, so that the layout is made for the new size.
        inherited::Dispatch(m);
        update_scroll();
        return;
    case CM_TEXTCHANGED:
        // The new text is plain, so the old runs go before the lines are rebuilt from text_.
        rich_ = false;
        runs_.clear();
        set_plain(text_);
        return;
    default:
        inherited::Dispatch(m);
    }
}

void TRichEdit::CreateParams(TCreateParams& params) {
    inherited::CreateParams(params);
    params.WinClassName = "RICHEDIT";
    if (scroll_bars_ == ssVertical || scroll_bars_ == ssBoth) params.Style |= WS_VSCROLL;
    if (scroll_bars_ == ssHorizontal || scroll_bars_ == ssBoth) params.Style |= WS_HSCROLL;
    if (border_style_ == bsSingle) params.ExStyle |= WS_EX_CLIENTEDGE;
}

void TRichEdit::CreateWnd() {
    inherited::CreateWnd();
    update_scroll();
}

void TRichEdit::PaintWindow(HDC dc) {
    render(dc, ClientRect());
}

void TRichEdit::DeclareProperties(TPropertyBuilder<TRichEdit>& b) {
    using R = TRichEdit;
    PublishControlProperties(
        b, {"Align",       "Anchors",     "Constraints", "Ctl3D",      "DragMode",       "Enabled",
            "Font",        "ParentColor", "ParentCtl3D", "ParentFont", "ParentShowHint", "PopupMenu",
            "ShowHint",    "TabOrder",    "Visible",     "OnClick",    "OnContextPopup", "OnDblClick",
            "OnEnter",     "OnExit",      "OnKeyDown",   "OnKeyPress", "OnKeyUp",        "OnMouseDown",
            "OnMouseMove", "OnMouseUp",   "OnResize"});
    PublishControlProperty(b, "Color");
    // Has to agree with SetTabStop(true) in the constructor.
    PublishControlProperty(b, "TabStop").defaults(true);
    b.property("BorderStyle", &R::BorderStyle, &R::SetBorderStyle).defaults(bsSingle);
    b.property("HideScrollBars", &R::HideScrollBars, &R::HideScrollBars).defaults(true);
    b.property("Lines", &R::Lines, &R::SetLines);
    b.property("PlainText", &R::PlainText, &R::PlainText).defaults(false);
    b.property("ReadOnly", &R::ReadOnly, &R::ReadOnly).defaults(false);
    b.property("ScrollBars", &R::ScrollBars, &R::SetScrollBars).defaults(ssNone);
    b.property("WordWrap", &R::WordWrap, &R::SetWordWrap).defaults(true);
}

} // namespace vcl
