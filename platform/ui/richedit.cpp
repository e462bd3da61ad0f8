#include "platform/ui/richedit.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/ui/metrics.h"

namespace vcl {

namespace {

bool is_skipped_destination(std::string_view word) {
    static constexpr std::string_view skipped[] = {"fonttbl",      "colortbl",
                                                   "stylesheet",   "info",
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

} // namespace

std::string RtfToPlainText(std::string_view s) {
    std::string out;
    std::vector<bool> stack;
    bool skip = false;
    int skip_after_unicode = 0;
    size_t i = 0;
    auto emit = [&](char c) {
        if (skip) return;
        if (skip_after_unicode > 0) {
            --skip_after_unicode;
            return;
        }
        out += c;
    };
    while (i < s.size()) {
        const char c = s[i];
        if (c == '{') {
            stack.push_back(skip);
            ++i;
            continue;
        }
        if (c == '}') {
            if (!stack.empty()) {
                skip = stack.back();
                stack.pop_back();
            }
            ++i;
            continue;
        }
        if (c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        if (c != '\\') {
            emit(c);
            ++i;
            continue;
        }
        ++i;
        if (i >= s.size()) break;
        const char d = s[i];
        if (d == '\\' || d == '{' || d == '}') {
            emit(d);
            ++i;
        } else if (d == '\'') {
            const int hi = i + 1 < s.size() ? hex_value(s[i + 1]) : -1;
            const int lo = i + 2 < s.size() ? hex_value(s[i + 2]) : -1;
            if (hi >= 0 && lo >= 0) {
                emit(static_cast<char>(hi * 16 + lo));
                i += 3;
            } else {
                ++i;
            }
        } else if (d == '*') {
            skip = true;
            ++i;
        } else if (d == '~') {
            emit(' ');
            ++i;
        } else if (d == '_') {
            emit('-');
            ++i;
        } else if (d == '\r' || d == '\n') {
            emit('\n');
            ++i;
        } else if (std::isalpha(static_cast<unsigned char>(d))) {
            const size_t start = i;
            while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]))) ++i;
            const std::string_view word = s.substr(start, i - start);
            bool has_param = false;
            long param = 0;
            bool negative = false;
            if (i < s.size() && s[i] == '-') {
                negative = true;
                ++i;
            }
            while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
                has_param = true;
                if (param < 1000000) param = param * 10 + (s[i] - '0');
                ++i;
            }
            if (negative) param = -param;
            if (i < s.size() && s[i] == ' ') ++i;
            if (is_skipped_destination(word)) {
                skip = true;
            } else if (word == "par" || word == "line") {
                emit('\n');
            } else if (word == "tab") {
                emit('\t');
            } else if (word == "emdash" || word == "endash") {
                emit('-');
            } else if (word == "bullet") {
                emit('*');
            } else if (word == "lquote" || word == "rquote") {
                emit('\'');
            } else if (word == "ldblquote" || word == "rdblquote") {
                emit('"');
            } else if (word == "u" && has_param) {
                const long cp = param < 0 ? param + 65536 : param;
                emit(cp < 128 ? static_cast<char>(cp) : '?');
                if (!skip) skip_after_unicode = 1;
            }
        } else {
            ++i;
        }
    }
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// ---- TRichEdit ----

TRichEdit::TRichEdit(TComponent* owner) : TWinControl(owner), lines_(Create<TStringList>()) {
    ControlStyle = {csSetCaption, csDoubleClicks};
    UpdateBoundsFields(left_, top_, 185, 89);
    SetTabStop(true);
    parent_color_ = false;
    lines_->OnChange = [this](TObject*) {
        if (updating_lines_) return;
        rich_ = false;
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
    target_wraps_ = v;
    update_scroll();
    Invalidate();
}

void TRichEdit::SetScrollBars(TScrollStyle v) {
    if (v == scroll_bars_) return;
    scroll_bars_ = v;
    RecreateWnd();
}

void TRichEdit::SetBorderStyle(TBorderStyle v) {
    if (v == border_style_) return;
    border_style_ = v;
    RecreateWnd();
}

TFontSpec TRichEdit::TextFont() const {
    TFontSpec f = font_->Spec();
    if (!has_format_) return f;
    const TCharFormat& cf = format_;
    if (cf.dwMask & CFM_FACE)
        f.Name = std::string(cf.szFaceName, strnlen(cf.szFaceName, sizeof cf.szFaceName));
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
    return f;
}

std::vector<std::string> TRichEdit::DisplayLines() const {
    std::vector<std::string> out;
    const TFontSpec font = TextFont();
    const int32_t width = ClientWidth();
    for (int i = 0; i < lines_->Count(); ++i) {
        const std::string line = lines_->Get(i);
        if (!target_wraps_ || line.empty()) {
            out.push_back(line);
            continue;
        }
        TRect r = Rect(0, 0, std::max(1, width), 0);
        TLaidOutText laid = LayoutText(font, line, r, DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
        for (TTextLine& l : laid.Lines) out.push_back(std::move(l.Text));
    }
    return out;
}

int32_t TRichEdit::ContentHeight() const {
    const int32_t line = FontMetrics().Metrics(TextFont()).Height;
    return line * static_cast<int32_t>(DisplayLines().size());
}

void TRichEdit::update_scroll() {
    TScrollInfo& si = WindowScrollInfo(SB_VERT);
    si.nMin = 0;
    si.nMax = ContentHeight();
    si.nPage = static_cast<uint32_t>(std::max(0, ClientHeight()));
    si.nPos = 0;
}

void TRichEdit::set_plain(const std::string& text) {
    updating_lines_ = true;
    try {
        lines_->Clear();
        if (!text.empty())
            for (const std::string& l : split_text(text)) lines_->Add(l);
    } catch (...) {
        updating_lines_ = false;
        throw;
    }
    updating_lines_ = false;
    update_scroll();
    Invalidate();
}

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
    const bool rtf = (format & SF_RTF) && data.rfind("{\\rtf", 0) == 0;
    set_plain(rtf ? RtfToPlainText(data) : data);
    rich_ = rtf;
    return static_cast<LRESULT>(data.size());
}

LRESULT TRichEdit::format_range(bool render, TFormatRange* range) {
    if (!range) return 0;
    const std::string text = lines_->Text();
    if (!render) return static_cast<LRESULT>(text.size());
    format_ranges_.push_back(*range);
    const int32_t ppi = ScreenPixelsPerInch();
    auto px = [&](int32_t twips) { return MulDiv(twips, ppi, 1440); };
    TRect r = Rect(px(range->rc.Left), px(range->rc.Top), px(range->rc.Right), px(range->rc.Bottom));
    HDC dc = range->hdc;
    if (!dc) return 0;
    const int saved = SaveDC(dc);
    const TFontSpec font = TextFont();
    dc->Font = font;
    dc->TextColor = font.Color;
    SetBkMode(dc, TRANSPARENT);
    std::string shown;
    const std::vector<std::string> lines = DisplayLines();
    const int32_t line_height = FontMetrics().Metrics(font).Height;
    size_t fitted_chars = 0;
    int32_t y = r.Top;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (y + line_height > r.Bottom && i > 0) break;
        if (i) shown += "\n";
        shown += lines[i];
        fitted_chars += lines[i].size() + (i ? 1 : 0);
        y += line_height;
    }
    DrawText(dc, shown, r, DT_NOPREFIX | DT_EXPANDTABS | DT_NOCLIP);
    RestoreDC(dc, saved);
    return static_cast<LRESULT>(fitted_chars);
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
        if (m.WParam & TM_RICHTEXT) text_mode_ = TM_RICHTEXT;
        m.Result = 0;
        return;
    case EM_GETTEXTMODE:
        m.Result = text_mode_;
        return;
    case EM_SETCHARFORMAT:
        if (const auto* cf = reinterpret_cast<const TCharFormat*>(m.LParam)) {
            format_ = *cf;
            has_format_ = true;
            update_scroll();
            m.Result = 1;
        }
        return;
    case EM_SETTARGETDEVICE:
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
        m.Result = std::max<LRESULT>(1, static_cast<LRESULT>(DisplayLines().size()));
        return;
    case EM_FORMATRANGE:
        m.Result = format_range(m.WParam != 0, reinterpret_cast<TFormatRange*>(m.LParam));
        return;
    case WM_SIZE:
        inherited::Dispatch(m);
        update_scroll();
        return;
    case CM_TEXTCHANGED:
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
    vcl::FillRect(dc, ClientRect(), color_);
    const TFontSpec font = TextFont();
    dc->Font = font;
    dc->TextColor = font.Color;
    SetBkMode(dc, TRANSPARENT);
    std::string shown;
    for (const std::string& l : DisplayLines()) {
        if (!shown.empty()) shown += "\n";
        shown += l;
    }
    TRect r = ClientRect();
    DrawText(dc, shown, r, DT_NOPREFIX | DT_EXPANDTABS);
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
