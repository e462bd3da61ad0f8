/*
 * Checks what a grid lays out and draws by comparing its frame rectangles and recorded paint
 * operations with literal expectations. A test builds a fixture, changes the settings of the grid
 * and its bands, activates the view where cells matter and shows the control at a fixed size.
 * Frame geometry then comes from CalcFrames, and drawing from a cleared and freshly filled op
 * list, of which only the part the grid drew itself is usually compared. The header and footer
 * tests go further, into the rich edit control that measures and draws band text, and replace
 * global font metrics or pixels per inch for the length of a scope.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "components/grid/data_grid.h"
#include "components/grid/grid_filter_items.h"
#include "components/grid/grid_test_util.h"
#include "platform/ui/metrics.h"

namespace Quorvelcube {
namespace {

using namespace Quorvelenums;
using vcl::TRect;

// A grid without filter-bar items or facts list (their titles and widths are
// theirs), which tells its own drawing from that of its child controls.
class TPaintGrid : public testing::TItemGrid {
    VCL_CLASS(TPaintGrid, testing::TItemGrid)
public:
    explicit TPaintGrid(vcl::TComponent* owner) : TItemGrid(owner) {}
    // The ops of the last paint pass that the grid drew itself.
    vcl::TDisplayList own_ops() const {
        // Copies the leading own_ entries of the op list. Call it only after a paint has followed
        // the latest ClearPaintOps, because own_ keeps its old count until then and would reach
        // past the end of an emptied list.
        return vcl::TDisplayList(PaintOps().begin(), PaintOps().begin() + std::ptrdiff_t(own_));
    }

protected:
    void Paint() override {
        TItemGrid::Paint();
        // Taken right after the inherited Paint, before child controls add their ops behind it.
        // The count covers the whole list, so ops left from an earlier pass would count as the
        // grid's own unless the list was cleared first.
        own_ = PaintOps().size();
    }

private:
    size_t own_ = 0;
};
using GridFixture = testing::BasicGridFixture<TPaintGrid>;

// Two row members by two column members. With the totals this makes three header cells each way,
// which the literal op list of the paint order test relies on.
const std::vector<testing::GridRow> two_by_two{
    {"N", "A", 1, 1}, {"N", "B", 1, 2}, {"S", "A", 1, 3}, {"S", "B", 1, 4}};

std::string rect_text(const TRect& r) {
    // Only the Unset value becomes a dash. A band of no height still prints its coordinates, such
    // as 0,-1,450,-1, so the expectations can tell an absent frame from an empty one.
    if (r == TFrameRects::Unset) return "-";
    return std::to_string(r.Left) + "," + std::to_string(r.Top) + "," + std::to_string(r.Right) + "," +
           std::to_string(r.Bottom);
}

// Everything repainted; the ops the grid itself recorded.
std::vector<std::string> repaint(TPaintGrid* grid) {
    // The clear has to come before Update, which paints at once; otherwise ops of earlier passes
    // would stay in the list and in own_ops.
    grid->ClearPaintOps();
    grid->Invalidate();
    grid->Update();
    return vcl::DescribeOps(grid->own_ops());
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    // Every line ends with a newline, the last one too, which is why the raw string expectations
    // close their quotes on a line of their own.
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

TEST(GridPaintTest, FramesFollowTitleHeaderFooterAndTheirOrder) {
    // Default elements: every row 19 pixels; a one-line band is 18 high.
    struct Case {
        const char* name;
        bool title, outside, header, above, footer;
        const char* frames; // title, outside bar, header, footer, column block
    };
    // Each band starts one pixel below the bottom of the one before. With a title and a header
    // below it, the title ends at 20, the header runs from 21 to 40 and the column block starts at
    // 41. An outside bar that is not allowed keeps a rectangle of no height: after the title alone
    // it sits at 20 and the block starts at 21; with nothing above, it sits at -1 and the block
    // starts at 0.
    const Case cases[] = {
        {"bare", false, false, false, false, false, "- | 0,-1,450,-1 | - | - | L,0,433,39"},
        {"title", true, false, false, false, false, "0,0,450,20 | 0,20,450,20 | - | - | L,21,433,60"},
        {"title and outside bar", true, true, false, false, false,
         "0,0,450,20 | 0,21,450,41 | - | - | L,42,433,81"},
        {"header below the title", true, false, true, false, false,
         "0,0,450,20 | 0,40,450,40 | 0,21,450,40 | - | L,41,433,80"},
        {"header above the title", true, false, true, true, false,
         "0,20,450,40 | 0,40,450,40 | 0,0,450,19 | - | L,41,433,80"},
        {"header above, no title", false, false, true, true, false,
         "- | 0,19,450,19 | 0,0,450,19 | - | L,20,433,59"},
        {"footer", false, false, false, false, true, "- | 0,-1,450,-1 | - | 0,230,450,250 | L,0,433,39"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case, so that no setting carries over from the one before.
        GridFixture f({"Region"}, {"Product"}, two_by_two);
        // Hiding two facts leaves one, which needs no facts heading. That keeps the column block
        // at the same height of 39 in all the cases.
        f.fact("Top")->set_visible(false);
        f.fact("Low")->set_visible(false);
        f.grid->TitleSettings()->set_visible(c.title);
        f.grid->set_allow_dim_outside(c.outside);
        f.grid->Header()->set_visible(c.header);
        // The text is added even where the header is hidden, and likewise for the footer below, so
        // a dash in the expectation shows that visibility decides about the frame and not the lack
        // of text.
        f.grid->Header()->Text()->Add("Header");
        f.grid->Header()->set_above_title(c.above);
        f.grid->Footer()->set_visible(c.footer);
        f.grid->Footer()->Text()->Add("Footer");
        f.grid->FactsList()->set_allow_filter(false);
        f.view()->set_active(true);
        f.show(450, 250);
        const TFrameRects& frames = f.grid->CalcFrames();
        // The column block starts right of the row block.
        std::string expected = c.frames;
        // Puts the measured left edge in place of the letter L, so the literals do not depend on
        // how wide the row block turns out.
        expected.replace(expected.rfind("L,"), 1, std::to_string(frames[TFrameRects::frLeftBand].Right + 1));
        EXPECT_EQ(
            rect_text(frames[TFrameRects::frTitle]) + " | " + rect_text(frames[TFrameRects::frOutsideBar]) +
                " | " + rect_text(frames[TFrameRects::frHeader]) + " | " +
                rect_text(frames[TFrameRects::frFooter]) + " | " + rect_text(frames[TFrameRects::frTopBand]),
            expected);
        // Below the top bands the data area ends at the scroll bar, above
        // the footer when there is one.
        const int32_t limit = c.footer ? frames[TFrameRects::frFooter].Top : 250;
        EXPECT_EQ(frames[TFrameRects::frDataArea].Bottom, limit - f.grid->hscroll_height());
        EXPECT_EQ(frames[TFrameRects::frDataArea].Top, frames[TFrameRects::frTopBand].Bottom + 1);
    }
}

TEST(GridPaintTest, FactsHeadingShowsForSeveralFactsOrOnRequest) {
    GridFixture f;
    f.view()->set_active(true);
    f.show(450, 250);
    // Asks for the frames anew on each call, so the result follows the settings changed between
    // the calls.
    auto block_height = [&] { return f.grid->CalcFrames()[TFrameRects::frTopBand].Height(); };
    const int32_t row = f.grid->get_element(5)->get_height();
    // Three facts: a heading row under the column headers.
    ASSERT_TRUE(f.grid->is_facts_heading_visible());
    // Taken while three facts are visible; both later heights are compared with it, one row less
    // without the heading and the same again once it is forced.
    const int32_t with_heading = block_height();
    EXPECT_EQ(f.grid->CalcFrames()[TFrameRects::frFactsHeading].Height(), row - 1);
    // One fact and a column dimension: none, and the block is a row lower.
    f.fact("Top")->set_visible(false);
    f.fact("Low")->set_visible(false);
    EXPECT_FALSE(f.grid->is_facts_heading_visible());
    EXPECT_EQ(block_height(), with_heading - row);
    EXPECT_EQ(f.grid->CalcFrames()[TFrameRects::frFactsHeading], TFrameRects::Unset);
    // Overrides the rule that a single fact gets no heading, so the row comes back although the
    // other two facts stay hidden.
    f.grid->FactsHeading()->set_always_visible(true);
    EXPECT_TRUE(f.grid->is_facts_heading_visible());
    EXPECT_EQ(block_height(), with_heading);
    // The heading shows the fact's label.
    bool label = false;
    // The quotes belong to the search text, so only an op whose whole text is Sales counts,
    // wherever it was drawn.
    for (const std::string& op : repaint(f.grid)) label = label || op.find("'Sales'") != std::string::npos;
    EXPECT_TRUE(label);
}

TEST(GridPaintTest, AGridPaintsItsFramesInOrder) {
    GridFixture f({"Region"}, {"Product"}, two_by_two);
    f.fact("Top")->set_visible(false);
    f.fact("Low")->set_visible(false);
    f.grid->TitleSettings()->set_text("T");
    f.grid->Header()->set_visible(true);
    f.grid->Header()->Text()->Add("H");
    f.grid->Footer()->set_visible(true);
    f.grid->Footer()->Text()->Add("F");
    f.view()->set_active(true);
    // The expected numbers follow from this size. The footer is 18 for its line plus 2 for the
    // ridge, so it starts at 180. The row block ends with its ridge at 38 and 39, so the column
    // headers start at 40 and repeat every 65 pixels: 40, 105, 170. The row headers repeat every
    // 19 pixels: 102, 121, 140. Cell text starts 3 pixels in and 2 pixels down from its cell's
    // corner.
    f.show(300, 200);
    // Background; header; title; the outside bar's ridge; the column block
    // (its ridges, then the cells); the footer; the row block.
    EXPECT_EQ(joined(repaint(f.grid)), R"(FillRect 0,0,300,200 brush=clBtnFace
FillRect 0,102,39,159 brush=clBtnFace
FillRect 40,81,235,101 brush=clBtnFace
FillRect 0,21,300,40 brush=clBtnFace
FillRect 0,0,300,20 brush=clBtnFace
FillRect 0,41,300,61 brush=clBtnFace
FillRect 0,180,300,200 brush=clBtnFace
FillRect 0,21,300,38 brush=$00C8D0D4
DrawText 0,21,8,34 flags=0x920 'H'@0,21
Line 0,39-300,39 pen=clBtnHighlight
Line 0,40-300,40 pen=clBtnShadow
Line 0,19-300,19 pen=clBtnHighlight
Line 0,20-300,20 pen=clBtnShadow
DrawText 4,0,296,18 flags=0x824 'T'@4,2
Line 0,60-300,60 pen=clBtnHighlight
Line 0,61-300,61 pen=clBtnShadow
Line 40,100-300,100 pen=clBtnHighlight
Line 40,101-300,101 pen=clBtnShadow
Line 283,62-283,164 pen=clBtnHighlight
Line 284,62-284,164 pen=clBtnShadow
Line 40,81-40,100 pen=clBtnHighlight
Line 40,81-104,81 pen=clBtnHighlight
Line 103,81-103,100 pen=clBlack
Line 40,99-104,99 pen=clBlack
DrawText 43,83,101,98 flags=0x824 'A'@43,84
Line 105,81-105,100 pen=clBtnHighlight
Line 105,81-169,81 pen=clBtnHighlight
Line 168,81-168,100 pen=clBlack
Line 105,99-169,99 pen=clBlack
DrawText 108,83,166,98 flags=0x824 'B'@108,84
Line 170,81-170,100 pen=clBtnHighlight
Line 170,81-234,81 pen=clBtnHighlight
Line 233,81-233,100 pen=clBlack
Line 170,99-234,99 pen=clBlack
DrawText 173,83,231,98 flags=0x824 'Totals'@173,84
FillRect 0,182,300,200 brush=$00C8D0D4
DrawText 0,182,7,195 flags=0x920 'F'@0,182
Line 0,180-300,180 pen=clBtnHighlight
Line 0,181-300,181 pen=clBtnShadow
Line 38,62-38,180 pen=clBtnHighlight
Line 39,62-39,180 pen=clBtnShadow
Line 0,163-38,163 pen=clBtnHighlight
Line 0,164-38,164 pen=clBtnShadow
Line 0,102-0,120 pen=clBtnHighlight
Line 0,102-38,102 pen=clBtnHighlight
Line 37,102-37,120 pen=clBlack
Line 0,119-38,119 pen=clBlack
DrawText 3,104,35,118 flags=0x820 'N'@3,104
Line 0,121-0,139 pen=clBtnHighlight
Line 0,121-38,121 pen=clBtnHighlight
Line 37,121-37,139 pen=clBlack
Line 0,138-38,138 pen=clBlack
DrawText 3,123,35,137 flags=0x820 'S'@3,123
Line 0,140-0,158 pen=clBtnHighlight
Line 0,140-38,140 pen=clBtnHighlight
Line 37,140-37,158 pen=clBlack
Line 0,157-38,157 pen=clBlack
DrawText 3,142,35,156 flags=0x820 'Totals'@3,142
)");
    // Only what the clip box meets is drawn again.
    const TRect footer = f.grid->CalcFrames()[TFrameRects::frFooter];
    // The clip box lies wholly inside the footer, so the set holds that one frame's bit and
    // nothing else.
    EXPECT_EQ(f.grid->GetRedrawFrames(vcl::Rect(0, footer.Top + 5, 50, footer.Top + 8)),
              TQuorvelGrid::TFrameSet(1u << TFrameRects::frFooter));
    // A box whose right and bottom lie before its left and top meets no frame, and the set is
    // empty.
    EXPECT_EQ(f.grid->GetRedrawFrames(vcl::Rect(10, 10, 8, 8)), 0);
    f.grid->ClearPaintOps();
    // Invalidates the footer alone. The title lies outside that area, so its text must be missing
    // from the ops that Update records.
    f.grid->InvalidateFrame(TFrameRects::frFooter);
    f.grid->Update();
    for (const std::string& op : vcl::DescribeOps(f.grid->own_ops()))
        EXPECT_EQ(op.find("'T'"), std::string::npos) << op;
    EXPECT_THROW(f.grid->InvalidateFrame(11), vcl::EAssertionFailed);
}

// The continuation arrow and the missing edge of a member scrolled partly
// out of view, and the collapse and expand glyphs.
TEST(GridPaintTest, BandsAreMeasuredThroughTheRichEditControl) {
    GridFixture f({"Region"}, {"Product"}, two_by_two);
    TFooterSettings* footer = f.grid->Footer();
    footer->Text()->Add("line");
    // Without a window nothing is measured or drawn.
    EXPECT_EQ(f.grid->richedit(), 0u);
    // Without a window the answer is -1, meaning not measured, which differs from the 0 that an
    // empty text gives further down.
    EXPECT_EQ(footer->GetHeight(f.grid->richedit()), -1);
    vcl::TDeviceContext dc(vcl::Rect(0, 0, 100, 100));
    vcl::TOwned<vcl::TCanvas> canvas(vcl::Create<vcl::TCanvas>());
    canvas->SetHandle(&dc);
    footer->Draw(0, canvas.get(), vcl::Rect(0, 0, 100, 20));
    EXPECT_TRUE(dc.Ops().empty());

    f.show(300, 200);
    const vcl::HWND window = f.grid->richedit();
    ASSERT_NE(window, 0u);
    // A second request returns the same handle: the control is made once and then shared by
    // measuring and drawing.
    EXPECT_EQ(f.grid->richedit(), window);
    auto* edit = dynamic_cast<richedit_t*>(vcl::FindControl(window));
    ASSERT_NE(edit, nullptr);
    EXPECT_FALSE(edit->Visible());
    EXPECT_EQ(edit->Height(), 5);
    // Without word wrap the height of a band depends on the line breaks in its text and not on the
    // width of the grid.
    EXPECT_FALSE(edit->WordWrap());
    EXPECT_EQ(edit->UndoLimit(), 0);

    // Works on a copy of the control's font, so asking for the line height of another size leaves
    // the control as it was.
    auto line_height = [&](int32_t font_height) {
        vcl::TFontSpec font = edit->Font()->Spec();
        font.Height = font_height;
        return vcl::FontMetrics().Metrics(font).Height;
    };
    // Plain text in the band's font; any change measures again.
    EXPECT_EQ(footer->GetHeight(window), 18);
    footer->Text()->Add("second line");
    // Changing the text drops the kept height back to -1, and the next GetHeight measures again.
    // One line gives 13 + 5 = 18, two lines give 2 * 13 + 5 = 31.
    EXPECT_EQ(footer->measured_height(), -1);
    EXPECT_EQ(footer->GetHeight(window), 31);
    footer->get_font()->SetSize(14);
    // At 96 pixels per inch 14 points are 14 * 96 / 72 = 18.7, rounded to a font height of -19.
    EXPECT_EQ(footer->GetHeight(window), 2 * line_height(-19) + 5);
    // Rich text keeps its own sizes, whatever the band's font.
    footer->Text()->Clear();
    // Empty text measures as 0; the 5 extra pixels are added only when there is something to show.
    EXPECT_EQ(footer->GetHeight(window), 0);
    footer->Text()->Add("{\\rtf1\\fs40 Big\\par");
    // The group closes only on this second line, so the lines must be read as one text. RTF sizes
    // are half points: 40 is 20 points or 27 pixels, 16 is 8 points or 11 pixels, and the two
    // paragraphs add up.
    footer->Text()->Add("\\fs16 small}");
    const int32_t rich = footer->GetHeight(window);
    EXPECT_EQ(rich, line_height(-27) + line_height(-11) + 5);
    footer->get_font()->SetSize(30);
    EXPECT_EQ(footer->GetHeight(window), rich);
    // A height of its own wins.
    footer->set_height(20);
    EXPECT_EQ(footer->GetHeight(window), 20);
    // A set height is returned even without a window, where a measured one could not be had.
    EXPECT_EQ(footer->GetHeight(0), 20);

    // Hostile text: the band stays within what a window can be, and the grid
    // lays it out and paints it.
    footer->set_height(-1);
    footer->Text()->Clear();
    // The size number does not fit 32 bits, and of the more than 20000 groups opened here the
    // lines below close only 4000, so the text ends with groups still open.
    footer->Text()->Add("{\\rtf1\\fs99999999999 x" + std::string(20000, '{') + "\\b y");
    for (int i = 0; i < 2000; ++i) footer->Text()->Add("\\par z}}");
    // The paragraphs add up to more than this; the result is held at 32767, the largest signed
    // 16-bit value.
    EXPECT_EQ(footer->GetHeight(window), 32767);
    footer->set_visible(true);
    f.view()->set_active(true);
    EXPECT_FALSE(repaint(f.grid).empty());
}

TEST(GridPaintTest, RichBandTextKeepsItsFormatPlainTextTakesTheBandFont) {
    GridFixture f({"Region"}, {"Product"}, two_by_two);
    f.fact("Top")->set_visible(false);
    f.fact("Low")->set_visible(false);
    // The footer is given no colour of its own, so this yellow is expected behind it, while the
    // header's aqua must win over it.
    f.grid->TitleSettings()->set_bk_color(vcl::clYellow);
    THeaderSettings* header = f.grid->Header();
    header->set_visible(true);
    header->Text()->Add("Plain head");
    header->get_font()->SetName("Courier New");
    header->get_font()->SetStyle({vcl::fsBold});
    header->get_font()->SetColor(vcl::clBlue);
    header->set_bk_color(vcl::clAqua);
    TFooterSettings* footer = f.grid->Footer();
    footer->set_visible(true);
    footer->Text()->Add("{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\colortbl ;\\red255\\green0\\blue0;}");
    footer->Text()->Add("\\f0\\fs20\\b\\cf1 Total\\b0\\cf0\\i  all regions}");
    // Neither this size nor the green below may show up in the ops, as the rich text brings its
    // own. Its size 20 is 10 points, 13 pixels at 96 pixels per inch.
    footer->get_font()->SetSize(20);
    footer->get_font()->SetColor(vcl::clGreen);
    f.view()->set_active(true);
    f.show(300, 200);

    std::vector<std::string> bands;
    const TFrameRects& frames = f.grid->CalcFrames();
    repaint(f.grid);
    for (const vcl::TDrawOp& op : f.grid->own_ops()) {
        // The fill of the whole window meets both bands as well; the test for a top above 0 keeps
        // it out of the list.
        const bool in_band = vcl::RectsIntersect(op.Rect, frames[TFrameRects::frHeader]) ||
                             vcl::RectsIntersect(op.Rect, frames[TFrameRects::frFooter]);
        if (op.Kind == vcl::TDrawOpKind::DrawText && in_band)
            bands.push_back(vcl::DescribeOp(op) + " " + vcl::DescribeFont(op.Font));
        else if (op.Kind == vcl::TDrawOpKind::FillRect && in_band && op.Rect.Top > 0)
            bands.push_back(vcl::DescribeOp(op));
    }
    // Background fills of both bands, then the header: the band's font on
    // its own colour; the footer: the text's own fonts and colours (auto
    // colour for \cf0) on the title's colour (ParentColor), one baseline.
    EXPECT_EQ(joined(bands), R"(FillRect 0,21,300,40 brush=clAqua
FillRect 0,177,300,200 brush=clYellow
FillRect 0,21,300,38 brush=clAqua
DrawText 0,21,70,34 flags=0x920 'Plain head'@0,21 Courier New/-11 bold clBlue
FillRect 0,179,300,200 brush=clYellow
DrawText 0,179,32,195 flags=0x920 'Total'@0,179 Arial/-13 bold clRed
DrawText 32,179,95,195 flags=0x920 ' all regions'@32,179 Arial/-13 italic clWindowText
)");
    // The footer's line (16 pixels for 10 points), 5 and the ridge.
    EXPECT_EQ(frames[TFrameRects::frFooter].Height(), 16 + 5 + 2);
}

namespace {

// Counts the characters measured; past `budget` it stops measuring, so that
// a layout gone quadratic fails on the count instead of running for hours.
struct TCountingMetrics : vcl::TTableFontMetrics {
    explicit TCountingMetrics(uint64_t budget) : budget(budget) {}
    // Past the budget each character counts as one pixel and the base class is no longer called,
    // so a runaway layout still ends, with the count to show for it.
    int32_t TextWidth(const vcl::TFontSpec& font, std::string_view text) const override {
        measured += text.size();
        if (measured > budget) return int32_t(text.size());
        return vcl::TTableFontMetrics::TextWidth(font, text);
    }
    // Mutable because TextWidth is const in the interface but has to count.
    mutable uint64_t measured = 0;
    uint64_t budget;
};

// Installs a font metrics provider for the whole process and puts the previous one back on leaving
// the scope, also when a failed ASSERT returns early. The scope owns the previous provider
// meanwhile; the installed one belongs to the global setting, so a raw pointer to it must not be
// used after the scope ends.
struct TMetricsScope {
    explicit TMetricsScope(std::unique_ptr<vcl::TFontMetricsProvider> p)
        : previous(vcl::SetFontMetrics(std::move(p))) {}
    ~TMetricsScope() { vcl::SetFontMetrics(std::move(previous)); }
    std::unique_ptr<vcl::TFontMetricsProvider> previous;
};

struct TPixelsPerInchScope {
    explicit TPixelsPerInchScope(int32_t ppi) { vcl::SetScreenPixelsPerInch(ppi); }
    ~TPixelsPerInchScope() { vcl::SetScreenPixelsPerInch(saved); }
    // This initializer runs before the constructor body, so it reads the old value before the new
    // one is set.
    int32_t saved = vcl::ScreenPixelsPerInch();
};

richedit_t* band_edit(TQuorvelGrid* grid) {
    return dynamic_cast<richedit_t*>(vcl::FindControl(grid->richedit()));
}

} // namespace

TEST(GridPaintTest, ALongBandLineIsMeasuredInLinearTimeAndPaintsKeepNothing) {
    GridFixture f({"Region"}, {"Product"}, two_by_two);
    TFooterSettings* footer = f.grid->Footer();
    footer->set_visible(true);
    f.view()->set_active(true);
    f.show(300, 200);
    const vcl::HWND window = f.grid->richedit();
    ASSERT_NE(window, 0u);

    std::string line;
    for (int i = 0; i < 100000; ++i) line += "word ";
    // The line has 500000 characters, so the budget is 10 million, well above the 1 million
    // allowed for measuring and the 2 million allowed for each paint. A failure therefore shows in
    // the counts before the cut-off matters.
    auto counting = std::make_unique<TCountingMetrics>(20 * line.size());
    // The pointer is taken before the move below hands the object over; it stays good as long as
    // the scope lives.
    TCountingMetrics* metrics = counting.get();
    TMetricsScope scope(std::move(counting));
    // Added after the counting metrics are in place, so that measuring this text goes through
    // them.
    footer->Text()->Add(line);
    EXPECT_EQ(footer->GetHeight(window), vcl::FontMetrics().Metrics(footer->get_font()->Spec()).Height + 5);
    EXPECT_LE(metrics->measured, 2 * line.size());

    // A paint lays the line out once more; repeated paints measure no more
    // each and leave nothing kept in the control.
    for (int paint = 0; paint < 20; ++paint) {
        // Reset for each paint, so the limit holds for every single pass and cost that grows from
        // paint to paint would show.
        metrics->measured = 0;
        repaint(f.grid);
        EXPECT_LE(metrics->measured, 4 * line.size()) << paint;
    }
    EXPECT_TRUE(band_edit(f.grid)->FormatRanges().empty());
    // Still drawn as one piece of text.
    size_t drawn = 0;
    // Looks for an op carrying the full length of the line; a line split into several pieces would
    // leave the count at 0.
    for (const vcl::TDrawOp& op : f.grid->own_ops())
        if (op.Kind == vcl::TDrawOpKind::DrawText && op.Text.size() == line.size()) ++drawn;
    EXPECT_EQ(drawn, 1u);
}

TEST(GridPaintTest, BandFontsOfAnyHeightAreMeasuredAndDrawnWithinBounds) {
    GridFixture f({"Region"}, {"Product"}, two_by_two);
    TFooterSettings* footer = f.grid->Footer();
    footer->set_visible(true);
    footer->Text()->Add("Total");
    f.view()->set_active(true);
    f.show(300, 200);
    const vcl::HWND window = f.grid->richedit();
    // Both signs and both ends of the range are tried. INT32_MIN is the awkward one, as its
    // absolute value does not fit the type.
    for (const int32_t height : {-200000000, INT32_MIN, INT32_MAX, 200000000}) {
        footer->get_font()->SetHeight(height);
        const int32_t measured = footer->GetHeight(window);
        EXPECT_GT(measured, 32767 / 2) << height;
        EXPECT_LE(measured, 32767) << height;
        EXPECT_FALSE(repaint(f.grid).empty()) << height;
        // The bound holds for the font handed to the control too, not just for the height
        // reported.
        EXPECT_LE(std::abs(band_edit(f.grid)->TextFont().Height), 32767) << height;
    }
}

TEST(GridPaintTest, BandsKeepTheirPlaceAndSizeWhateverThePixelsPerInch) {
    GridFixture f({"Region"}, {"Product"}, two_by_two);
    TFooterSettings* footer = f.grid->Footer();
    footer->Text()->Add("Total");
    f.show(300, 200);
    const vcl::HWND window = f.grid->richedit();
    // Set off from the corner of the device context, so that an origin lost in converting units
    // would show in the ops.
    const TRect band = vcl::Rect(3, 179, 297, 200);
    for (const int32_t ppi : {96, 150, 1000, 1440}) {
        TPixelsPerInchScope scope(ppi);
        // Another height first, so that the next assignment is a real change in each round and the
        // height kept from the previous resolution is dropped.
        footer->get_font()->SetHeight(-17);
        footer->get_font()->SetHeight(-13); // measured again
        vcl::TDeviceContext dc(vcl::Rect(0, 0, 300, 200));
        vcl::TOwned<vcl::TCanvas> canvas(vcl::Create<vcl::TCanvas>());
        canvas->SetHandle(&dc);
        footer->Draw(window, canvas.get(), band);
        // One fill and one text op. The fill must cover the band exactly and the text start at its
        // corner, with the font still 13 pixels high at each resolution.
        ASSERT_EQ(dc.Ops().size(), 2u) << ppi;
        EXPECT_EQ(dc.Ops()[0].Rect, band) << ppi;
        EXPECT_EQ(dc.Ops()[1].Rect.TopLeft(), band.TopLeft()) << ppi;
        EXPECT_EQ(dc.Ops()[1].Font.Height, -13) << ppi;
        vcl::TFontSpec font = footer->get_font()->Spec();
        EXPECT_EQ(footer->GetHeight(window), vcl::FontMetrics().Metrics(font).Height + 5) << ppi;
    }
}

TEST(GridPaintTest, TextTheControlHoldsAsPlainTakesTheBandFont) {
    GridFixture f({"Region"}, {"Product"}, two_by_two);
    f.show(300, 200);
    const vcl::HWND window = f.grid->richedit();
    THeaderSettings* header = f.grid->Header();
    header->Text()->Add("Head");
    header->get_font()->SetName("Courier New");
    header->get_font()->SetStyle({vcl::fsBold});
    TFooterSettings* footer = f.grid->Footer();
    // Taken for rich text by its first line, read by the control as plain.
    footer->Text()->Add("xxrtf total");
    footer->get_font()->SetName("Arial");
    footer->get_font()->SetSize(14);
    footer->get_font()->SetColor(vcl::clGreen);
    rich_text_reader_t reader(footer->Text());
    EXPECT_EQ(load_rich_text(reader, window), 2);
    EXPECT_FALSE(band_edit(f.grid)->IsRichText());

    vcl::TDeviceContext dc(vcl::Rect(0, 0, 300, 200));
    vcl::TOwned<vcl::TCanvas> canvas(vcl::Create<vcl::TCanvas>());
    canvas->SetHandle(&dc);
    // The header goes first through the same control, leaving it with bold Courier New. The footer
    // drawn next must show none of that, only its own Arial at 14 points, which is -19.
    header->Draw(window, canvas.get(), vcl::Rect(0, 0, 300, 20));
    footer->Draw(window, canvas.get(), vcl::Rect(0, 150, 300, 200));
    std::vector<std::string> texts;
    for (const vcl::TDrawOp& op : dc.Ops())
        if (op.Kind == vcl::TDrawOpKind::DrawText)
            texts.push_back(op.Text + " " + vcl::DescribeFont(op.Font));
    EXPECT_EQ(texts, (std::vector<std::string>{"Head Courier New/-11 bold clBlack",
                                               "xxrtf total Arial/-19 clGreen"}));
    EXPECT_EQ(footer->GetHeight(window), vcl::FontMetrics().Metrics(footer->get_font()->Spec()).Height + 5);
}

TEST(GridPaintTest, SymbolsOfMembersExpandedCollapsedAndCutOff) {
    GridFixture f({"Region", "Product"}, {"Month"});
    f.view()->set_active(true);
    f.show(800, 400);
    // Repaints and reduces the ops to short texts in drawing order: arrows are characters of the
    // Marlett font, glyphs are blits from a strip of images 10 pixels wide, so a source starting
    // at 10 is glyph 1.
    auto symbols = [&] {
        std::vector<std::string> found;
        f.grid->ClearPaintOps();
        f.grid->Invalidate();
        f.grid->Update();
        for (const vcl::TDrawOp& op : f.grid->own_ops()) {
            if (op.Kind == vcl::TDrawOpKind::TextOut && op.Font.Name == "Marlett")
                found.push_back("arrow " + op.Text + " at " + std::to_string(op.Points[0].X) + "," +
                                std::to_string(op.Points[0].Y));
            if (op.Kind == vcl::TDrawOpKind::TransparentBlit)
                found.push_back("glyph " + std::to_string(op.Source.Left / 10) + " at " +
                                std::to_string(op.Rect.Left) + "," + std::to_string(op.Rect.Top));
        }
        return found;
    };
    const TFrameRects& frames = f.grid->CalcFrames();
    const int32_t top = frames[TFrameRects::frRowHeaders].Top, left = frames[TFrameRects::frRowHeaders].Left;
    const int32_t h = f.grid->get_element(0)->get_height();
    // Every region starts expanded: one minus glyph per region (its
    // products and a total below it); the columns have a single level.
    // The first visible cell's top edge: drawn unless the member goes on
    // above it.
    auto top_edge = [&] {
        // Reads the ops of the latest paint, so symbols() has to run first. The cell's left edge
        // starts at the same point; the check on the second point's Y keeps it from being taken
        // for the top edge.
        for (const vcl::TDrawOp& op : f.grid->PaintOps())
            if (op.Kind == vcl::TDrawOpKind::Line && op.Points[0] == vcl::Point(left, top) &&
                op.Points[1].Y == top)
                return true;
        return false;
    };
    std::vector<std::string> start = symbols();
    EXPECT_TRUE(top_edge());
    ASSERT_EQ(start.size(), 4u);
    EXPECT_EQ(start[0], "glyph 1 at " + std::to_string(left + 2) + "," + std::to_string(top + 2));
    // The first region takes four rows, so the second glyph sits 4 * h lower; after scrolling by
    // one row the same glyph is expected at 3 * h.
    EXPECT_EQ(start[1], "glyph 1 at " + std::to_string(left + 2) + "," + std::to_string(top + 4 * h + 2));

    // Scrolled by one row: the first region continues above, with an up
    // arrow and no top edge; the next region keeps its glyph.
    f.rows().set_first_cell(1);
    const std::vector<std::string> scrolled = symbols();
    EXPECT_EQ(scrolled[0], "arrow 5 at " + std::to_string(left + 2) + "," + std::to_string(top + 2));
    EXPECT_EQ(scrolled[1], "glyph 1 at " + std::to_string(left + 2) + "," + std::to_string(top + 3 * h + 2));
    EXPECT_FALSE(top_edge());

    // A collapsed region shows the plus glyph, once.
    f.rows().set_first_cell(0);
    TViewAxisSection(f.view()->VerticalAxis(), 0).collapse(0, 1);
    EXPECT_EQ(symbols()[0], "glyph 0 at " + std::to_string(left + 2) + "," + std::to_string(top + 2));

    // The columns scrolled into a member: a left arrow.
    GridFixture g({"Region"}, {"Product", "Month"});
    g.view()->set_active(true);
    g.show(800, 400);
    g.columns().set_first_cell(3);
    bool left_arrow = false;
    g.grid->ClearPaintOps();
    g.grid->Invalidate();
    g.grid->Update();
    for (const vcl::TDrawOp& op : g.grid->own_ops())
        left_arrow = left_arrow ||
                     (op.Kind == vcl::TDrawOpKind::TextOut && op.Font.Name == "Marlett" && op.Text == "3");
    EXPECT_TRUE(left_arrow);
}

TEST(GridPaintTest, TotalsTextAndBackgrounds) {
    GridFixture f({"Region"}, {"Product"}, two_by_two);
    f.grid->get_element(0)->set_bk_color(vcl::clYellow);
    f.grid->set_outside_bar_bk_color(vcl::clRed);
    f.view()->set_active(true);
    f.show(450, 250);
    // Changed after the grid has been shown, so the repaint must pick up the new caption and drop
    // the default one everywhere.
    f.grid->set_totals_string("All");
    const std::string ops = joined(repaint(f.grid));
    EXPECT_NE(ops.find("'All'"), std::string::npos);
    EXPECT_EQ(ops.find("'Totals'"), std::string::npos);
    const TFrameRects& frames = f.grid->CalcFrames();
    // One element's colour fills both header blocks, the rows here and the columns in the next
    // check.
    EXPECT_NE(ops.find("FillRect " + rect_text(frames[TFrameRects::frRowHeaders]) + " brush=clYellow"),
              std::string::npos);
    EXPECT_NE(ops.find("FillRect " + rect_text(frames[TFrameRects::frColHeaders]) + " brush=clYellow"),
              std::string::npos);
    EXPECT_NE(ops.find("FillRect " + rect_text(frames[TFrameRects::frOutsideBar]) + " brush=clRed"),
              std::string::npos);

    // An inactive view: no data grid, the data area in the unused colour.
    f.grid->set_unused_data_area_color(vcl::clAqua);
    f.view()->set_active(false);
    f.grid->Perform(vcl::WM_SIZE, 0, 0);
    const std::string inactive = joined(repaint(f.grid));
    EXPECT_FALSE(f.grid->data_grid()->Visible());
    // The fill reaches one pixel beyond the data area on each side, covering the gap the layout
    // leaves between neighbouring frames.
    EXPECT_NE(inactive.find("FillRect " +
                            rect_text(vcl::InflateRect(f.grid->CalcFrames()[TFrameRects::frDataArea], 1, 1)) +
                            " brush=clAqua"),
              std::string::npos);
}

TEST(GridPaintTest, APaintRightAfterTheCellCacheIsClearedDrawsNoCells) {
    GridFixture f;
    f.view()->set_active(true);
    f.show(450, 250);
    TOLAPDataGrid* data = f.grid->data_grid();
    f.grid->clear_cells_cache();
    // The data grid is a child control with an op list of its own; emptying it here leaves only
    // the paint made without cached cells.
    data->ClearPaintOps();
    data->Invalidate();
    EXPECT_NO_THROW(data->Update());
    for (const std::string& op : vcl::DescribeOps(data->PaintOps()))
        EXPECT_EQ(op.find("DrawText"), std::string::npos) << op;
    // The next layout fills it again.
    f.grid->UpdateLayout(true);
    data->ClearPaintOps();
    data->Invalidate();
    data->Update();
    // The counterpart of the check above: it shows that text was missing because the cache was
    // empty, and not because this grid never draws any.
    EXPECT_NE(joined(vcl::DescribeOps(data->PaintOps())).find("DrawText"), std::string::npos);
}

} // namespace
} // namespace Quorvelcube
