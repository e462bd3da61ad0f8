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
        {"{\\rtf1 a\\'e9b \\{x\\} c\\\\d}", "a\xe9"
                                            "b {x} c\\d"},
        {"{\\rtf1{\\*\\generator Riched20;}Line\\line Two\\tab X}", "Line\nTwo\tX"},
        {"{\\rtf1{\\colortbl ;\\red255\\green0\\blue0;}\\cf1 red\\cf0}", "red"},
        {"{\\rtf1 \\u8364?euro \\u65?}", "?euro A"},
        {"plain text", "plain text"},
        {"{\\rtf1 unclosed \\", "unclosed "},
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
    EXPECT_EQ(SendMessage(edit->Handle(), EM_FORMATRANGE, 0, 0), 0);
    EXPECT_EQ(edit->FormatRanges().size(), 1u);
    EXPECT_EQ(DescribeOps(dc.Ops()),
              (std::vector<std::string>{"DrawText 10,20,110,100 flags=0x940 'One'@10,20 'Two'@10,33"}));
    EXPECT_TRUE(dc.Ops()[0].TransparentText);
}
