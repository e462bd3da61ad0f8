#include "platform/ui/richedit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/forms.h"

using namespace vcl;

namespace {

struct Source {
    std::string data;
    size_t at = 0;
    uint32_t fail_with = 0;
};

uint32_t read_source(uintptr_t cookie, uint8_t* buffer, int32_t count, int32_t* done) {
    auto* s = reinterpret_cast<Source*>(cookie);
    if (s->fail_with) return s->fail_with;
    const size_t n = std::min<size_t>(static_cast<size_t>(count), s->data.size() - s->at);
    std::memcpy(buffer, s->data.data() + s->at, n);
    s->at += n;
    *done = static_cast<int32_t>(n);
    return 0;
}

LRESULT stream_in(TRichEdit* edit, const std::string& data, uint32_t format, uint32_t* error = nullptr) {
    Source source{data};
    TEditStream es;
    es.dwCookie = reinterpret_cast<uintptr_t>(&source);
    es.pfnCallback = read_source;
    const LRESULT r = SendMessage(edit->Handle(), EM_STREAMIN, format, reinterpret_cast<LPARAM>(&es));
    if (error) *error = es.dwError;
    return r;
}

std::vector<std::string> lines_of(TStrings* s) {
    std::vector<std::string> out;
    for (int i = 0; i < s->Count(); ++i) out.push_back(s->Get(i));
    return out;
}

} // namespace

TEST(RichTextTest, ControlWordsAndDestinationsAreStripped) {
    struct Case {
        const char* rtf;
        const char* plain;
    };
    const Case cases[] = {
        {"{\\rtf1\\ansi{\\fonttbl{\\f0\\fswiss Arial;}}\\f0\\fs20 Hello\\par World\\par\r\n}",
         "Hello\nWorld"},
        {"{\\rtf1 a\\'e9b \\{x\\} c\\\\d}", "a\u00e9b {x} c\\d"},
        {"{\\rtf1{\\*\\generator Riched20;}Line\\line Two\\tab X}", "Line\nTwo\tX"},
        {"{\\rtf1{\\colortbl ;\\red255\\green0\\blue0;}\\cf1 red\\cf0}", "red"},
        {"{\\rtf1 \\u8364?euro \\u65?}", "\u20aceuro A"},
        {"plain text", "plain text"},
        {"{\\rtf1 unclosed \\", "unclosed "},
    };
    for (const Case& c : cases) EXPECT_EQ(RtfToPlainText(c.rtf), c.plain) << c.rtf;
}

// Escapes read as the report converter reads them, into text of the
// process's code set (UTF-8 here: the test never calls setlocale).
TEST(RichTextTest, EscapedCharactersInTheDocumentsCodePageAndUnicode) {
    struct Case {
        const char* rtf;
        const char* plain;
    };
    const Case cases[] = {
        {"{\\rtf1\\ansi\\ansicpg1252 Filiale M\\'fcnchen, Stra\\'dfe 7\\par}",
         "Filiale M\u00fcnchen, Stra\u00dfe 7"},
        {"{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2}",
         "\u041f\u0440\u0438\u0432\u0435\u0442"},
        {"{\\rtf1\\ansicpg932 \\'93\\'8c}", "\u6771"}, // two bytes, one character
        {"{\\rtf1 \\u26481?}", "\u6771"},
        {"{\\rtf1 \\u-10179?\\u-8704?}", "\U0001F600"},
        {"{\\rtf1 \\u-10179?{\\u-8704?}}", "??"},
        {"{\\rtf1\\uc2 \\u1052\\'3f\\'3fx}", "\u041cx"},
        {"{\\rtf1 {\\uc0 \\u1052}\\u1052?}", "\u041c\u041c"},
        {"{\\rtf1 \\u1052{?}}", "\u041c?"},
        {"{\\rtf1 \\u1052\\par x\\u1052\\~y}", "\u041cx\u041cy"}, // a control is one fallback character
    };
    for (const Case& c : cases) EXPECT_EQ(RtfToPlainText(c.rtf), c.plain) << c.rtf;
}

TEST(RichEditTest, StreamedTextIsMeasuredThroughTheVerticalScrollInformation) {
    TOwned<TForm> form(Create<TForm>());
    TRichEdit* edit = Create<TRichEdit>(form.get());
    edit->SetParent(form.get());
    edit->SetBounds(0, 0, 185, 5);
    form->Show();

    EXPECT_EQ(stream_in(edit, "Header line\r\nSecond", SF_TEXT), 19);
    EXPECT_FALSE(edit->IsRichText());
    EXPECT_EQ(lines_of(edit->Lines()), (std::vector<std::string>{"Header line", "Second"}));

    TRect rect;
    SendMessage(edit->Handle(), EM_GETRECT, 0, reinterpret_cast<LPARAM>(&rect));
    EXPECT_EQ(rect.Height(), 5);
    TScrollInfo si;
    si.fMask = SIF_ALL;
    ASSERT_TRUE(GetScrollInfo(edit->Handle(), SB_VERT, &si));
    EXPECT_EQ(si.nMin, 0);
    EXPECT_EQ(si.nMax, 26); // two lines of 13 pixels
    EXPECT_EQ(si.nPage, 5u);

    TCharFormat cf;
    cf.dwMask = CFM_FACE | CFM_SIZE | CFM_BOLD;
    cf.dwEffects = CFE_BOLD;
    cf.yHeight = 14 * 20;
    std::strcpy(cf.szFaceName, "Arial");
    SendMessage(edit->Handle(), EM_SETCHARFORMAT, SCF_ALL, reinterpret_cast<LPARAM>(&cf));
    EXPECT_EQ(edit->TextFont().Height, -19);
    GetScrollInfo(edit->Handle(), SB_VERT, &si);
    EXPECT_EQ(si.nMax, 46);

    EXPECT_GT(stream_in(edit, "{\\rtf1 One\\par Two\\par Three\\par}", SF_RTF), 0);
    EXPECT_TRUE(edit->IsRichText());
    EXPECT_EQ(lines_of(edit->Lines()), (std::vector<std::string>{"One", "Two", "Three"}));

    uint32_t error = 0;
    Source failing{"x", 0, 7};
    TEditStream es{reinterpret_cast<uintptr_t>(&failing), 0, read_source};
    SendMessage(edit->Handle(), EM_STREAMIN, SF_TEXT, reinterpret_cast<LPARAM>(&es));
    error = es.dwError;
    EXPECT_EQ(error, 7u);
}

TEST(RichEditTest, FormatRangeDrawsTheTextIntoTheTwipsRectangle) {
    TOwned<TForm> form(Create<TForm>());
    TRichEdit* edit = Create<TRichEdit>(form.get());
    edit->SetParent(form.get());
    form->Show();
    stream_in(edit, "One\r\nTwo", SF_TEXT);

    TDeviceContext dc(Rect(0, 0, 300, 300));
    TFormatRange fr;
    fr.hdc = fr.hdcTarget = &dc;
    fr.rc = Rect(10 * 15, 20 * 15, 110 * 15, 100 * 15);
    EXPECT_EQ(SendMessage(edit->Handle(), EM_FORMATRANGE, 1, reinterpret_cast<LPARAM>(&fr)), 7);
    ASSERT_EQ(edit->FormatRanges().size(), 1u);
    EXPECT_EQ(edit->FormatRanges()[0].rc, fr.rc);
    // A null range lets the control drop what it kept.
    EXPECT_EQ(SendMessage(edit->Handle(), EM_FORMATRANGE, 0, 0), 0);
    EXPECT_TRUE(edit->FormatRanges().empty());
    EXPECT_EQ(DescribeOps(dc.Ops()), (std::vector<std::string>{"FillRect 10,20,110,100 brush=clWindow",
                                                               "DrawText 10,20,31,33 flags=0x920 'One'@10,20",
                                                               "DrawText 10,33,31,46 flags=0x920 'Two'@10,33"}));
    EXPECT_TRUE(dc.Ops()[1].TransparentText);
    EXPECT_EQ(dc.Ops()[2].ClipBox, Rect(10, 20, 110, 100));

    // Lines that do not fit below the first are left out.
    dc.ClearOps();
    fr.rc = Rect(0, 0, 100 * 15, 20 * 15);
    EXPECT_EQ(SendMessage(edit->Handle(), EM_FORMATRANGE, 1, reinterpret_cast<LPARAM>(&fr)), 4);
    EXPECT_EQ(dc.Ops().size(), 2u);
}

namespace {

std::vector<std::string> runs_text(const std::vector<TRichTextRun>& runs) {
    std::vector<std::string> out;
    for (const TRichTextRun& r : runs) {
        std::string t;
        for (char c : r.Text) t += c == '\n' ? std::string("\\n") : c == '\t' ? std::string("\\t") : std::string(1, c);
        out.push_back("'" + t + "' " + DescribeFont(r.Font) + (r.Alignment == taCenter ? " centre" : r.Alignment == taRightJustify ? " right" : ""));
    }
    return out;
}

TFontSpec base_font() {
    TFontSpec f;
    f.Name = "MS Sans Serif";
    f.Height = -11;
    f.Color = clBlack;
    return f;
}

} // namespace

TEST(RichTextTest, RunsKeepTheirFormat) {
    struct Case {
        const char* rtf;
        std::vector<std::string> runs;
    };
    const char* tables = "{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}{\\f1\\fmodern{\\*\\panose 0}Courier New;}}"
                         "{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue128;}";
    const Case cases[] = {
        // Base font where the text sets nothing.
        {"{\\rtf1 plain}", {"'plain' MS Sans Serif/-11 clBlack"}},
        // Faces, sizes in half points, colours from the table, styles on and off.
        {"{\\rtf1\\deff0 %T\\fs20\\cf1\\b Total\\b0\\cf0  \\i net\\i0\\par"
         "\\f1\\fs32\\cf2\\ul big\\ulnone\\tab x\\strike y\\strike0}",
         {"'Total' Arial/-13 bold clRed", "' ' Arial/-13 clBlack", "'net' Arial/-13 italic clBlack",
          "'\\n' Arial/-13 clBlack", "'big' Courier New/-21 underline clNavy",
          "'\\tx' Courier New/-21 clNavy", "'y' Courier New/-21 strike clNavy"}},
        // Groups restore the format; \\plain goes back to the default font.
        {"{\\rtf1 %T\\f1\\b a{\\i\\cf1 b}c\\plain d}",
         {"'a' Courier New/-11 bold clBlack", "'b' Courier New/-11 bold italic clRed",
          "'c' Courier New/-11 bold clBlack", "'d' Arial/-11 clBlack"}},
        // Paragraph alignment; \\pard goes back to the left.
        {"{\\rtf1\\qc mid\\par\\pard\\qr right\\par\\pard left}",
         {"'mid\\n' MS Sans Serif/-11 clBlack centre", "'right\\n' MS Sans Serif/-11 clBlack right",
          "'left' MS Sans Serif/-11 clBlack"}},
        // An unknown font or colour keeps the default.
        {"{\\rtf1 %T\\f9\\cf7 x}", {"'x' Arial/-11 clBlack"}},
        // Escaped characters in the format of the group they were read in.
        {"{\\rtf1 {\\b \\'e9}\\'e8}",
         {"'\u00e9' MS Sans Serif/-11 bold clBlack", "'\u00e8' MS Sans Serif/-11 clBlack"}},
    };
    for (const Case& c : cases) {
        std::string rtf = c.rtf;
        if (size_t at = rtf.find("%T"); at != std::string::npos) rtf.replace(at, 2, tables);
        EXPECT_EQ(runs_text(ReadRichText(rtf, base_font())), c.runs) << rtf;
    }
}

TEST(RichTextTest, HostileTextIsReadWithinBounds) {
    const std::string deep = "{\\rtf1" + std::string(100000, '{') + "\\b deep" + std::string(100000, '}') + " after}";
    const std::string many_fonts = [] {
        std::string s = "{\\rtf1{\\fonttbl";
        for (int i = 0; i < 10000; ++i) s += "{\\f" + std::to_string(i) + " " + std::string(100, 'n') + ";}";
        return s + "}\\f9999 x}";
    }();
    struct Case {
        std::string rtf;
        std::string plain;
    };
    const Case cases[] = {
        {"{\\rtf1 a}}}}}b{{{c", "abc"},
        {"{\\rtf1\\fs999999999999999999 huge}", "huge"},
        {"{\\rtf1\\fs-5\\f-99999999999\\cf99999999999\\uc99999999 \\u-99999999 x}", "\ufffd"},
        {"{\\rtf1\\'4", "4"},
        {"{\\rtf1\\u", ""},
        {"{\\rtf1\\" + std::string(1000, 'a') + "9 x}", "x"},
        {"{\\rtf1{\\fonttbl{\\f0 " + std::string(1000, 'F') + ";}}\\f0 y}", "y"},
        {deep, "deep after"},
        {many_fonts, "x"},
    };
    for (const Case& c : cases) {
        const std::vector<TRichTextRun> runs = ReadRichText(c.rtf, base_font());
        std::string text;
        for (const TRichTextRun& r : runs) {
            text += r.Text;
            EXPECT_GE(r.Font.Height, -MulDiv(3276, ScreenPixelsPerInch(), 144));
            EXPECT_LE(r.Font.Name.size(), 31u);
        }
        EXPECT_EQ(text, c.plain) << c.rtf.substr(0, 60);
    }
}

TEST(RichEditTest, RichTextIsDrawnRunByRunOnTheBackground) {
    TOwned<TForm> form(Create<TForm>());
    TRichEdit* edit = Create<TRichEdit>(form.get());
    edit->SetParent(form.get());
    edit->SetWordWrap(false);
    form->Show();
    // A default format set for plain text does not reach rich text.
    TCharFormat cf;
    cf.dwMask = CFM_FACE | CFM_ITALIC;
    cf.dwEffects = CFE_ITALIC;
    std::strcpy(cf.szFaceName, "Times New Roman");
    SendMessage(edit->Handle(), EM_SETCHARFORMAT, SCF_ALL, reinterpret_cast<LPARAM>(&cf));
    stream_in(edit,
              "{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\colortbl ;\\red255\\green0\\blue0;}"
              "\\f0\\fs16\\cf1\\b Total\\b0\\cf0  net\\fs32  big\\par\\qr\\fs16 end}",
              SF_RTF);
    EXPECT_EQ(SendMessage(edit->Handle(), EM_SETBKGNDCOLOR, 0, RGB(1, 2, 3)), clWindow);

    TDeviceContext dc(Rect(0, 0, 400, 300));
    TFormatRange fr;
    fr.hdc = fr.hdcTarget = &dc;
    fr.rc = Rect(10 * 15, 20 * 15, 210 * 15, 100 * 15);
    EXPECT_EQ(SendMessage(edit->Handle(), EM_FORMATRANGE, 1, reinterpret_cast<LPARAM>(&fr)), 17);
    std::vector<std::string> ops;
    for (const TDrawOp& op : dc.Ops())
        ops.push_back(DescribeOp(op) + (op.Kind == TDrawOpKind::DrawText ? " " + DescribeFont(op.Font) : ""));
    // One baseline per line: the small runs sit lower in the line of the
    // big one, which sets the line's height.
    EXPECT_EQ(ops, (std::vector<std::string>{
                       "FillRect 10,20,210,100 brush=$00030201",
                       "DrawText 10,30,37,43 flags=0x920 'Total'@10,30 Arial/-11 bold clRed",
                       "DrawText 37,30,55,43 flags=0x920 ' net'@37,30 Arial/-11 clWindowText",
                       "DrawText 55,20,90,45 flags=0x920 ' big'@55,20 Arial/-21 clWindowText",
                       "DrawText 192,45,210,58 flags=0x920 'end'@192,45 Arial/-11 clWindowText",
                   }));
    for (const TDrawOp& op : dc.Ops())
        if (op.Kind == TDrawOpKind::DrawText) EXPECT_EQ(op.TextColor, op.Font.Color);

    // A line wider than 2^31 pixels is laid out and drawn without overflow.
    stream_in(edit, "{\\rtf1\\fs3276 " + std::string(2000000, 'W') + "\\par x}", SF_RTF);
    dc.ClearOps();
    EXPECT_EQ(SendMessage(edit->Handle(), EM_FORMATRANGE, 1, reinterpret_cast<LPARAM>(&fr)), 2000001);
    EXPECT_EQ(edit->ContentHeight(), 2 * FontMetrics().Metrics(edit->TextRuns()[0].Font).Height);
    stream_in(edit,
              "{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\colortbl ;\\red255\\green0\\blue0;}"
              "\\f0\\fs16\\cf1\\b Total\\b0\\cf0  net\\fs32  big\\par\\qr\\fs16 end}",
              SF_RTF);

    // The content height is the sum of the lines' heights.
    TScrollInfo si;
    si.fMask = SIF_ALL;
    GetScrollInfo(edit->Handle(), SB_VERT, &si);
    EXPECT_EQ(si.nMax, dc.Ops()[4].Rect.Bottom - 20);
}
