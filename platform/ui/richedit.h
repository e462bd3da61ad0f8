// A rich-edit stand-in that measures and renders plain text.
//
// It answers the messages hosts use to fill, format, measure and print a
// rich-edit window: EM_STREAMIN (plain text, or rich text whose control words
// are stripped to its plain text), EM_SETTEXTMODE, EM_SETCHARFORMAT (the font
// of all text), EM_SETTARGETDEVICE (line width 0 wraps at the window's
// width, any other value does not wrap), EM_GETRECT, EM_FORMATRANGE and
// EM_SETUNDOLIMIT; EM_FORMATRANGE answers the number of characters drawn
// (a line break counting one). Its vertical scroll information (GetScrollInfo with
// SB_VERT) gives the text's height in pixels as the range and the formatting
// rectangle's height as the page.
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
    EM_SETCHARFORMAT = WM_USER + 68,
    EM_SETTARGETDEVICE = WM_USER + 72,
    EM_STREAMIN = WM_USER + 73,
    EM_STREAMOUT = WM_USER + 74,
    EM_SETUNDOLIMIT = WM_USER + 82,
    EM_SETTEXTMODE = WM_USER + 89,
    EM_GETTEXTMODE = WM_USER + 90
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

// The plain text of rich text: control words and destinations such as font
// and colour tables dropped, \par and \line as line breaks, \tab as a tab,
// escaped characters and \'hh bytes kept (a final paragraph mark is dropped).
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
    // The font all text is measured and drawn in.
    TFontSpec TextFont() const;
    // The text as laid out for the formatting rectangle (one entry a line).
    std::vector<std::string> DisplayLines() const;
    // Height in pixels of the laid-out text.
    int32_t ContentHeight() const;
    // Every EM_FORMATRANGE that rendered (parameters as sent).
    const std::vector<TFormatRange>& FormatRanges() const noexcept { return format_ranges_; }

    void Dispatch(TMessage& message) override;
    static void DeclareProperties(TPropertyBuilder<TRichEdit>& b);

protected:
    void CreateParams(TCreateParams& params) override;
    void CreateWnd() override;
    void PaintWindow(HDC dc) override;

private:
    LRESULT stream_in(uint32_t format, TEditStream* stream);
    LRESULT format_range(bool render, TFormatRange* range);
    void update_scroll();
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
    std::vector<TFormatRange> format_ranges_;
};

} // namespace vcl
