/*
 * Checks text measurement, text layout and canvas drawing without a real screen, comparing exact
 * pixel figures. A drawing test makes a device context, binds one or more canvases to it, draws,
 * then reads back the recorded ops, either through DescribeOps or field by field. The layout tests
 * call LayoutText directly, and their expected positions rest on the same widths and the 13 pixel
 * line height that the metrics tests pin down, so a change to the font tables shows up in several
 * tests at once.
 */
#include "platform/ui/canvas.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/ui/metrics.h"

using namespace vcl;

namespace {

TFontSpec font(const char* name = "MS Sans Serif", int32_t height = -11, TFontStyles style = {}) {
    TFontSpec f;
    f.Name = name;
    f.Height = height;
    f.Style = style;
    return f;
}

// Writes each line as "text@x,y", so one string comparison covers both the text left after prefix
// and ellipsis handling and where it was placed.
std::vector<std::string> lines_of(const TLaidOutText& t) {
    std::vector<std::string> out;
    for (const TTextLine& l : t.Lines)
        out.push_back(l.Text + "@" + std::to_string(l.Origin.X) + "," + std::to_string(l.Origin.Y));
    return out;
}

} // namespace

TEST(MetricsTest, WidthTablesPerFamilyAndHeights) {
    struct Case {
        TFontSpec font;
        const char* text;
        int32_t width;
    };
    // Bold adds one pixel per character here: "Hello" grows from 24 to 29. In Courier New "Hello"
    // gives 7 a cell, yet a wide character and an x make 20, not 21, so a wide character's width
    // is not simply twice the rounded cell.
    const Case cases[] = {
        {font(), "Hello", 24},
        {font("MS Sans Serif", -11, {fsBold}), "Hello", 29},
        {font("Courier New"), "Hello", 35},
        {font("Marlett", -13), "5", 13},
        {font("Arial", -13), "0123", 28},
        {font(), "\xC3\xA9", 6}, // one UTF-8 character
        {font(), "a\tb", 12},    // control characters take no room
        // Characters take the columns of a terminal: wide ones two, combining marks none.
        {font(), "\xE6\x9D\xB1\xE4\xBA\xAC", 24},   // 東京
        {font(), "\xEF\xBC\xA1", 12},               // a full-width A
        {font(), "Cafe\xCC\x81", 23},               // e and a combining acute: Café
        {font("Courier New"), "\xE6\x9D\xB1x", 20}, // two cells and one
        {font(), "\xE2\x82x\xC2\x85", 12},          // a cut-off sequence shows as one, NEL as nothing
        {font(), "", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(FontMetrics().TextWidth(c.font, c.text), c.width) << c.text;

    EXPECT_EQ(FontMetrics().Metrics(font()).Height, 13);
    EXPECT_EQ(FontMetrics().Metrics(font()).Ascent, 11);
    EXPECT_EQ(FontMetrics().Metrics(font("Arial", -13)).Height, 16);
    // A positive height is the whole cell, a negative one the character height without internal
    // leading; hence 16 and -13 both give a 16 pixel cell.
    EXPECT_EQ(FontMetrics().Metrics(font("Arial", 16)).Height, 16);
    EXPECT_EQ(MeasureText(font(), "Hello"), (TSize{24, 13}));

    // A font of any height, as a file may give one: figures saturate.
    EXPECT_EQ(FontMetrics().TextWidth(font("Arial", -3000000), "W"), 2832000);
    // One W is 0.944 of a negative height, so two at this height come to about 4.05 billion and
    // must stop at INT32_MAX instead of wrapping.
    EXPECT_EQ(FontMetrics().TextWidth(font("Arial", INT32_MIN), "WW"), INT32_MAX);
    EXPECT_EQ(FontMetrics().TextWidth(font("Arial", INT32_MAX), "W"), 1689353802);
    // INT32_MIN has no positive counterpart in 32 bits, so its sign can't simply be flipped.
    // Ascent and descent must still add up to the saturated height, and a width that wrapped would
    // show as not positive.
    for (const int32_t height : {INT32_MIN, -INT32_MAX, INT32_MAX}) {
        const TTextMetric m = FontMetrics().Metrics(font("Arial", height));
        EXPECT_EQ(m.Height, INT32_MAX) << height;
        EXPECT_EQ(m.Ascent + m.Descent, m.Height) << height;
        EXPECT_GT(m.MaxCharWidth, 0) << height;
    }
}

TEST(MetricsTest, SystemMetricsAndScreenSettingsHaveOneOverridableTable) {
    EXPECT_EQ(GetSystemMetrics(SM_CXHTHUMB), 16);
    EXPECT_EQ(GetSystemMetrics(SM_CYVTHUMB), 16);
    EXPECT_EQ(GetSystemMetrics(SM_CXEDGE), 2);
    EXPECT_EQ(GetSystemMetrics(-1), 0);
    // The count is the first index past the table, so both ends of the range check are covered.
    EXPECT_EQ(GetSystemMetrics(SystemMetricCount), 0);
    SetSystemMetric(SM_CXEDGE, 3);
    EXPECT_EQ(GetSystemMetrics(SM_CXEDGE), 3);
    // The table is shared by the whole process; without this reset the changed edge width would
    // leak into later tests.
    ResetSystemMetrics();
    EXPECT_EQ(GetSystemMetrics(SM_CXEDGE), 2);
    EXPECT_EQ(WheelScrollLines(), 3);
    EXPECT_EQ(ScreenPixelsPerInch(), 96);
    EXPECT_EQ(DesktopRect(), Rect(0, 0, 1024, 768));
}

TEST(TextLayoutTest, FlagsPlaceLinesAsTheDrawingFunctionDoes) {
    struct Case {
        const char* text;
        TRect rect;
        uint32_t flags;
        std::vector<std::string> lines;
    };
    // "abc" is 18 wide and 13 high: centred in 100 by 21 it starts at (100-18)/2 = 41 and
    // (21-13)/2 = 4, and right-aligned at 100-18 = 82. "aaa bbb" fits a width of 40 but not 38,
    // which is why the second wrapping case gives three lines.
    const Case cases[] = {
        {"abc", Rect(0, 0, 100, 21), DT_SINGLELINE, {"abc@0,0"}},
        {"abc", Rect(0, 0, 100, 21), DT_SINGLELINE | DT_CENTER | DT_VCENTER, {"abc@41,4"}},
        {"abc", Rect(10, 0, 100, 21), DT_SINGLELINE | DT_RIGHT | DT_BOTTOM, {"abc@82,8"}},
        {"ab\r\ncd\ref", Rect(0, 0, 100, 50), DT_LEFT, {"ab@0,0", "cd@0,13", "ef@0,26"}},
        {"ab\ncd", Rect(0, 0, 100, 50), DT_SINGLELINE, {"ab\ncd@0,0"}},
        {"&File", Rect(0, 0, 100, 20), DT_SINGLELINE, {"File@0,0"}},
        {"a&&b", Rect(0, 0, 100, 20), DT_SINGLELINE, {"a&b@0,0"}},
        {"&File", Rect(0, 0, 100, 20), DT_SINGLELINE | DT_NOPREFIX, {"&File@0,0"}},
        {"aaa bbb ccc", Rect(0, 0, 40, 50), DT_WORDBREAK, {"aaa bbb@0,0", "ccc@0,13"}},
        {"aaa bbb ccc", Rect(0, 0, 38, 50), DT_WORDBREAK | DT_CENTER, {"aaa@10,0", "bbb@10,13", "ccc@10,26"}},
        {"abcdefgh", Rect(0, 0, 30, 20), DT_SINGLELINE | DT_END_ELLIPSIS, {"abc...@0,0"}},
        {"abcdefgh", Rect(0, 0, 30, 20), DT_SINGLELINE, {"abcdefgh@0,0"}},
        {"c:\\dir\\file", Rect(0, 0, 35, 20), DT_SINGLELINE | DT_PATH_ELLIPSIS, {"c:...\\file@0,0"}},
    };
    for (const Case& c : cases) {
        // LayoutText takes the rectangle by reference, so it gets a copy; without DT_CALCRECT it
        // must come back unchanged.
        TRect r = c.rect;
        const TLaidOutText t = LayoutText(font(), c.text, r, c.flags);
        EXPECT_EQ(lines_of(t), c.lines) << c.text << " flags " << c.flags;
        EXPECT_EQ(t.Height, 13 * static_cast<int32_t>(c.lines.size()));
        EXPECT_EQ(r, c.rect);
    }

    TRect r = Rect(5, 7, 5, 7);
    EXPECT_EQ(LayoutText(font(), "ab\r\ncdef", r, DT_CALCRECT).Height, 26);
    // The widest line, "cdef", is 21 wide and two lines are 26 high, so the right edge is 5+21 and
    // the bottom 7+26.
    EXPECT_EQ(r, Rect(5, 7, 26, 33));
    r = Rect(5, 7, 5, 7);
    EXPECT_EQ(LayoutText(font(), "", r, DT_CALCRECT).Height, 0);
    EXPECT_EQ(r, Rect(5, 7, 5, 7));
}

TEST(CanvasTest, RecordsEachCallWithItsTools) {
    // The canvas does not own the context, so the context is declared first and outlives it.
    TDeviceContext dc(Rect(0, 0, 200, 100));
    TCanvas c;
    c.SetHandle(&dc);
    c.Brush()->SetColor(clRed);
    c.FillRect(Rect(0, 0, 10, 10));
    c.Pen()->SetColor(clBlue);
    c.MoveTo(1, 2);
    c.LineTo(30, 2);
    c.Brush()->SetStyle(bsClear);
    c.TextOut(5, 6, "Hi");
    c.Rectangle(0, 0, 20, 20);
    // Setting a colour also turns the clear brush solid again, so the DrawText below fills its
    // background.
    c.Brush()->SetColor(clWhite);
    TRect r = Rect(0, 0, 100, 20);
    c.DrawText("abc", r, DT_SINGLELINE | DT_CENTER);

    EXPECT_EQ(DescribeOps(dc.Ops()),
              (std::vector<std::string>{"FillRect 0,0,10,10 brush=clRed", "Line 1,2-30,2 pen=clBlue",
                                        "TextOut 5,6 'Hi' transparent",
                                        "Rectangle 0,0,20,20 pen=clBlue brush=clear",
                                        "DrawText 0,0,100,20 flags=0x21 'abc'@41,0"}));
    // TextOut leaves the pen at the end of its text, 5 plus the 10 pixels of "Hi", replacing the
    // position LineTo left; Rectangle and DrawText do not move it.
    EXPECT_EQ(c.PenPos(), Point(15, 6));
    const TDrawOp& text = dc.Ops()[2];
    EXPECT_EQ(text.Font.Name, "MS Sans Serif");
    EXPECT_EQ(text.TextColor, clWindowText);
    EXPECT_FALSE(dc.Ops()[4].TransparentText);

    TCanvas unbound;
    EXPECT_EQ(unbound.TextWidth("Hello"), 24);
    // A plain TCanvas has a CreateHandle that does nothing, so drawing fails while measuring,
    // which needs only the font, works.
    EXPECT_THROW(unbound.FillRect(Rect(0, 0, 1, 1)), EInvalidOperation);
}

TEST(CanvasTest, ClipRegionSavesRestoresAndAnswersItsKind) {
    TDeviceContext dc(Rect(0, 0, 100, 100));
    TRect box;
    EXPECT_EQ(GetClipBox(&dc, &box), SIMPLEREGION);
    EXPECT_EQ(box, Rect(0, 0, 100, 100));

    EXPECT_EQ(SaveDC(&dc), 1);
    // Cutting a full-width strip leaves one rectangle; the hole cut next needs several, though the
    // bounding box stays the same.
    EXPECT_EQ(ExcludeClipRect(&dc, 0, 0, 100, 20), SIMPLEREGION);
    EXPECT_EQ(ExcludeClipRect(&dc, 40, 40, 60, 60), COMPLEXREGION);
    GetClipBox(&dc, &box);
    EXPECT_EQ(box, Rect(0, 20, 100, 100));
    EXPECT_FALSE(PtVisible(&dc, 50, 50));
    EXPECT_TRUE(PtVisible(&dc, 10, 50));
    EXPECT_FALSE(RectVisible(&dc, Rect(45, 45, 55, 55)));
    // Partly inside the hole still counts as visible; only the rectangle wholly within it does
    // not.
    EXPECT_TRUE(RectVisible(&dc, Rect(55, 55, 65, 65)));

    EXPECT_EQ(SaveDC(&dc), 2);
    EXPECT_EQ(IntersectClipRect(&dc, 0, 0, 30, 30), SIMPLEREGION);
    MoveWindowOrg(&dc, 10, 10);
    GetClipBox(&dc, &box);
    // The device clip is 0,20,30,30; with the origin now at device (10, 10), logical values are 10
    // less.
    EXPECT_EQ(box, Rect(-10, 10, 20, 20));
    TCanvas c;
    c.SetHandle(&dc);
    c.FillRect(Rect(0, 0, 5, 5));
    // The op is recorded in device coordinates even though it lies entirely above the clip box:
    // clipping is noted, not applied.
    EXPECT_EQ(dc.Ops().back().Rect, Rect(10, 10, 15, 15));
    EXPECT_EQ(dc.Ops().back().ClipBox, Rect(0, 20, 30, 30));

    // Undoes the second save, bringing back both the region with the hole and the old origin.
    EXPECT_TRUE(RestoreDC(&dc, -1));
    EXPECT_EQ(GetClipBox(&dc, &box), COMPLEXREGION);
    EXPECT_EQ(GetWindowOrg(&dc), Point(0, 0));
    EXPECT_TRUE(RestoreDC(&dc, 1));
    EXPECT_EQ(GetClipBox(&dc, &box), SIMPLEREGION);
    EXPECT_EQ(box, Rect(0, 0, 100, 100));
    // Restoring level 1 used up that save, so it can't be restored twice.
    EXPECT_FALSE(RestoreDC(&dc, 1));

    EXPECT_EQ(IntersectClipRect(&dc, 200, 200, 300, 300), NULLREGION);
    EXPECT_TRUE(c.ClipRect() == TRect{});
}

TEST(CanvasTest, TwoCanvasesOnOneContextDrawWithTheirOwnFonts) {
    TDeviceContext dc(Rect(0, 0, 100, 100));
    TCanvas grid, band;
    grid.SetHandle(&dc);
    grid.Font()->SetName("Marlett");
    band.SetHandle(grid.Handle());
    const int saved = SaveDC(band.Handle());
    ExcludeClipRect(band.Handle(), 0, 80, 100, 100);
    // Each canvas selects its own tools into the shared context when it draws, so the Marlett set
    // on the other canvas must not appear here.
    band.TextOut(0, 0, "band");
    // Without this the strip from 80 to 100 would stay excluded, and the next op, drawn at y 90,
    // would carry the smaller clip box.
    RestoreDC(band.Handle(), saved);
    grid.TextOut(0, 90, "5");
    ASSERT_EQ(dc.Ops().size(), 2u);
    EXPECT_EQ(dc.Ops()[0].Font.Name, "MS Sans Serif");
    EXPECT_EQ(dc.Ops()[0].ClipBox, Rect(0, 0, 100, 80));
    EXPECT_EQ(dc.Ops()[1].Font.Name, "Marlett");
    EXPECT_EQ(dc.Ops()[1].ClipBox, Rect(0, 0, 100, 100));
}
