// A rich-edit stand-in that measures and renders plain and rich text.
//
// It answers the messages hosts use to fill, format, measure and print a
// rich-edit window: EM_STREAMIN (plain text, or rich text read into runs of
// characters that keep their own font, size, style and colour),
// EM_SETTEXTMODE, EM_SETCHARFORMAT (the default font, which plain text is
// shown in; with SCF_ALL also applied to every run of rich text),
// EM_SETBKGNDCOLOR, EM_SETTARGETDEVICE (line width 0 wraps at the window's
// width, any other value does not wrap), EM_SETWORDWRAPMODE (kept),
// EM_GETRECT, EM_FORMATRANGE and EM_SETUNDOLIMIT. EM_FORMATRANGE fills the
// target rectangle with the background colour and draws every run as a text
// operation in its own font and colour, lines one below the other (a line as
// high as its tallest run, runs on a common baseline); it answers the number
// of characters drawn (a line break counting one). Its vertical scroll
// information (GetScrollInfo with SB_VERT) gives the text's height in pixels
// as the range and the formatting rectangle's height as the page; the text
// is laid out when that information or a rendering asks for it, not on
// every change.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/classes/strings.h"
#include "platform/ui/controls.h"

namespace vcl {

enum : uint32_t {
    EM_GETRECT = 0x00B2,
    EM_GETLINECOUNT = 0x00BA,
    EM_EXLIMITTEXT = WM_USER + 53,
    EM_FORMATRANGE = WM_USER + 57,
    EM_SETBKGNDCOLOR = WM_USER + 67,
    EM_SETCHARFORMAT = WM_USER + 68,
    EM_SETTARGETDEVICE = WM_USER + 72,
    EM_STREAMIN = WM_USER + 73,
    EM_STREAMOUT = WM_USER + 74,
    EM_SETUNDOLIMIT = WM_USER + 82,
    EM_SETTEXTMODE = WM_USER + 89,
    EM_GETTEXTMODE = WM_USER + 90,
    EM_SETWORDWRAPMODE = WM_USER + 102
};
enum : uint32_t { SF_TEXT = 0x0001, SF_RTF = 0x0002, SFF_PLAINRTF = 0x4000, SFF_SELECTION = 0x8000 };
enum : uint32_t { TM_PLAINTEXT = 1, TM_RICHTEXT = 2 };
enum : uint32_t { SCF_DEFAULT = 0x0000, SCF_SELECTION = 0x0001, SCF_ALL = 0x0004 };
enum : uint32_t {
    CFM_BOLD = 0x00000001,
    CFM_ITALIC = 0x00000002,
    CFM_UNDERLINE = 0x00000004,
    CFM_STRIKEOUT = 0x00000008,
    CFM_CHARSET = 0x08000000,
    CFM_FACE = 0x20000000,
    CFM_COLOR = 0x40000000,
    CFM_SIZE = 0x80000000,
    CFE_BOLD = 0x0001,
    CFE_ITALIC = 0x0002,
    CFE_UNDERLINE = 0x0004,
    CFE_STRIKEOUT = 0x0008,
    CFE_AUTOCOLOR = 0x40000000
};

struct TCharFormat {
    uint32_t cbSize = sizeof(TCharFormat);
    uint32_t dwMask = 0;
    uint32_t dwEffects = 0;
    int32_t yHeight = 0; // twips
    int32_t yOffset = 0;
    TColor crTextColor = 0;
    uint8_t bCharSet = 0;
    uint8_t bPitchAndFamily = 0;
    char szFaceName[32] = {};
};

// Fills `buffer` with up to `count` bytes and stores how many in *done; a
// non-zero answer is an error that ends the stream.
using TEditStreamCallback = uint32_t (*)(uintptr_t cookie, uint8_t* buffer, int32_t count, int32_t* done);
struct TEditStream {
    uintptr_t dwCookie = 0;
    uint32_t dwError = 0;
    TEditStreamCallback pfnCallback = nullptr;
};

struct TCharRange {
    int32_t cpMin = 0;
    int32_t cpMax = -1;
};
struct TFormatRange {
    HDC hdc = nullptr;
    HDC hdcTarget = nullptr;
    TRect rc;     // twips
    TRect rcPage; // twips
    TCharRange chrg;
};

// A piece of rich text in one character format: its characters ('\n' ends
// a line, '\t' moves to the next tab stop), its font (colour included) and
// the alignment of its paragraph.
struct TRichTextRun {
    std::string Text;
    TFontSpec Font;
    TAlignment Alignment = taLeftJustify;
    friend bool operator==(const TRichTextRun&, const TRichTextRun&) = default;
};

// Reads rich text into runs; what the text leaves unset comes from `base`.
// Understood: the font table (\f numbers with their names and \fcharset),
// the colour table (\red \green \blue), \deff, \plain, \f, \fs (half
// points, 1 to 3276; 0 is the base size), \b \i \ul \ulnone \strike (a
// parameter 0 switches off), \cf (0 or an entry without colour: the base
// colour), \pard \ql \qc \qr \qj, \par and \line, \tab, the escaped
// characters as TRtfCharDecoder reads them (\'hh bytes in the code page of
// \ansicpg, \u with \uc; text of the process's code set), the escaped \\ \{
// \}, a few named characters (dashes, quotes, bullet, \~ \_). Destinations
// such as \info, \stylesheet, headers and \* groups are passed over; other
// control words are ignored; bytes of 0x80 and above in the text itself
// pass unchanged. Never fails: the text is outside input, so
// groups end at the end of the text, closing braces without their group are
// ignored, groups deeper than 256 share the format of the 256th, parameters
// saturate, and names and tables are bounded.
std::vector<TRichTextRun> ReadRichText(std::string_view rtf, const TFontSpec& base);

// The plain text of rich text: the characters of its runs (a final line
// break dropped).
std::string RtfToPlainText(std::string_view rtf);

class TRichEdit : public TWinControl {
    VCL_CLASS(TRichEdit, TWinControl)
public:
    explicit TRichEdit(TComponent* owner = nullptr);
    ~TRichEdit() override;

    TStrings* Lines() const noexcept { return lines_; }
    void SetLines(TStrings* lines) { lines_->Assign(lines); }
    bool PlainText = false;
    bool ReadOnly = false;
    bool HideScrollBars = true;
    bool WordWrap() const noexcept { return word_wrap_; }
    void SetWordWrap(bool v);
    TScrollStyle ScrollBars() const noexcept { return scroll_bars_; }
    void SetScrollBars(TScrollStyle v);
    TBorderStyle BorderStyle() const noexcept { return border_style_; }
    void SetBorderStyle(TBorderStyle v);

    // Whether the last stream-in held rich text.
    bool IsRichText() const noexcept { return rich_; }
    uint32_t TextMode() const noexcept { return text_mode_; }
    int32_t UndoLimit() const noexcept { return undo_limit_; }
    // The default font: the control's font with the character format set
    // by EM_SETCHARFORMAT; plain text is measured and drawn in it.
    TFontSpec TextFont() const;
    // The text as runs: those of rich text, or the plain text in TextFont.
    std::vector<TRichTextRun> TextRuns() const;
    // The text as laid out for the window's width (one entry a line).
    std::vector<std::string> DisplayLines() const;
    // Height in pixels of the laid-out text (saturated).
    int32_t ContentHeight() const;
    // The background EM_FORMATRANGE and painting fill with: the colour of
    // EM_SETBKGNDCOLOR once sent, before that the control's Color.
    TColor BackgroundColor() const noexcept { return background_set_ ? background_ : color_; }
    // The EM_FORMATRANGE requests that rendered (parameters as sent) since
    // the last one with a null range, which lets the control drop them.
    const std::vector<TFormatRange>& FormatRanges() const noexcept { return format_ranges_; }

    void Dispatch(TMessage& message) override;
    // The vertical bar's figures are brought up to date when read: the text
    // is laid out once however many changes came since the last reading.
    TScrollInfo& WindowScrollInfo(int bar) override;
    static void DeclareProperties(TPropertyBuilder<TRichEdit>& b);

protected:
    void CreateParams(TCreateParams& params) override;
    void CreateWnd() override;
    void PaintWindow(HDC dc) override;

private:
    LRESULT stream_in(uint32_t format, TEditStream* stream);
    LRESULT format_range(bool render, TFormatRange* range);
    struct TPiece {
        int32_t X = 0;
        int32_t Width = 0;
        std::string Text;
        TFontSpec Font;
    };
    struct TLine {
        std::vector<TPiece> Pieces;
        std::string Text; // tabs kept
        int32_t Width = 0;
        int32_t Height = 0;
        int32_t Ascent = 0;
        size_t Chars = 0; // characters taken, its line break included
        TAlignment Alignment = taLeftJustify;
    };
    // Lines wrapped at `width` when the control wraps.
    std::vector<TLine> layout(int32_t width) const;
    // Draws the lines that fit into `rect`; answers the characters drawn.
    size_t render(HDC dc, const TRect& rect) const;
    // The text or its layout changed: the scroll information is refreshed
    // at its next reading.
    void update_scroll() noexcept { scroll_stale_ = true; }
    void set_plain(const std::string& text);

    TStringList* lines_;
    bool updating_lines_ = false;
    bool rich_ = false;
    bool word_wrap_ = true;
    bool target_wraps_ = true;
    TScrollStyle scroll_bars_ = ssNone;
    TBorderStyle border_style_ = bsSingle;
    uint32_t text_mode_ = TM_RICHTEXT;
    int32_t undo_limit_ = 100;
    int32_t text_limit_ = 0;
    TCharFormat format_;
    bool has_format_ = false;
    std::vector<TRichTextRun> runs_; // of rich text
    TColor background_ = clWindow;
    bool background_set_ = false;
    uint32_t word_wrap_mode_ = 0;
    bool scroll_stale_ = true;
    std::vector<TFormatRange> format_ranges_;
};

} // namespace vcl
