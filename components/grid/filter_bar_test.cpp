/*
 * Drives a filter bar on a shown form through a probe subclass whose answers are plain fields,
 * then checks geometry, painting, opening, closing and button handling. Each fixture test starts
 * from a bar at (10, 5), 120 wide, whose UpdateProperties has already made the arrow. Clicks go
 * through the form, while presses, hover and drags are handed straight to the arrow. Painting is
 * compared as recorded drawing operations, so both coordinates and order matter. A change to the
 * bar's spacing constants shows up here as arithmetic on the expected numbers.
 */
#include "components/grid/filter_bar.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "components/grid/drop_down_filter_list.h"
#include "components/grid/filter_test_util.h"
#include "platform/ui/metrics.h"

namespace Quorvelcube {
namespace {

using testing::painted;

// A bar whose answers the test sets; it lists three values when opened.
class TProbeBar : public TFilterBar {
    VCL_CLASS(TProbeBar, TFilterBar)
public:
    explicit TProbeBar(vcl::TComponent* owner) : TFilterBar(owner) {}
    bool get_allow_filter() override { return allow; }
    std::string get_text() override { return text; }
    bool get_show_bitmap() override { return show_bitmap; }
    bool get_filtered() override { return filtered; }
    // The hook runs before the answer is read, so a test can change the bar's state in the middle
    // of an opening.
    bool BeforeOpenFilter() override {
        if (on_before) on_before();
        return before;
    }
    // Inserting at the current count appends, which keeps the order North, South, West. The
    // counter tells how many openings got as far as filling.
    void FillFilter(TDropDownFilterList* list) override {
        ++fills;
        for (const char* v : {"North", "South", "West"})
            list->InsertValue(list->ValueCount(), v, Quorvelenums::fs_Visible);
    }
    // Records the result and then lets the base class clear the list; without that call the values
    // would pile up over repeated openings.
    void CloseFilter(TDropDownFilterList* list, int32_t result) override {
        results.push_back(result);
        TFilterBar::CloseFilter(list, result);
    }
    void DragOver(vcl::TObject*, int x, int y, vcl::TDragState, bool& accept) override {
        // Kept as received, so a test can compare it with the coordinates it expects; the start
        // value (-1, -1) shows that no drag arrived.
        drag_point = {x, y};
        accept = true;
    }

    bool allow = true, before = true, show_bitmap = false, filtered = false;
    std::string text;
    int fills = 0;
    std::vector<int32_t> results;
    std::function<void()> on_before;
    vcl::TPoint drag_point{-1, -1};
};

class FilterBarTest : public ::testing::Test {
protected:
    // The parent is set before UpdateProperties because the arrow is placed on the bar's parent,
    // not on the bar.
    void SetUp() override {
        form = testing::shown_form();
        bar = vcl::Create<TProbeBar>(form.get());
        bar->SetParent(form.get());
        bar->SetBounds(10, 5, 120, 21);
        bar->UpdateProperties();
    }
    // A press and release in the middle of the arrow, through the form.
    void click_arrow() {
        TOpenFilterButton* arrow = bar->open_filter_button();
        // A failing ASSERT leaves only this helper, and the calling test goes on with its next
        // line.
        ASSERT_NE(arrow, nullptr);
        testing::click(form.get(), arrow->Left() + arrow->Width() / 2, arrow->Top() + arrow->Height() / 2);
    }

    vcl::TOwned<vcl::TForm> form;
    TProbeBar* bar = nullptr;
};

TEST_F(FilterBarTest, HeightArrowAndTitleWidthFollowTheFont) {
    struct Case {
        int32_t font_height;
        bool bitmap;
        bool allow;
        int32_t height;
        int32_t side; // the arrow, 0 without one
        int32_t title_without_text;
    };
    // Worked through for font height -13: the bar is 13 + 8 = 21 high, the arrow 21 - 4 = 17
    // square, and the title without text 17 + 10 = 27 wide. A shown glyph adds 16 + 2. Without an
    // arrow the tail is 8, so the last case gives 16 + 2 + 8 = 26.
    const Case cases[] = {
        {-13, false, true, 21, 17, 17 + 10},         {-11, false, true, 19, 15, 15 + 10},
        {-13, true, true, 21, 17, 16 + 2 + 17 + 10}, {-13, false, false, 21, 0, 8},
        {-20, true, false, 28, 0, 16 + 2 + 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.font_height);
        bar->allow = c.allow;
        bar->show_bitmap = c.bitmap;
        bar->title_bitmap().load(c.bitmap ? "CFILTER_FACT_BMP" : "", 1, true);
        bar->Font()->SetHeight(c.font_height);
        bar->UpdateProperties();
        EXPECT_EQ(bar->Height(), c.height);
        TOpenFilterButton* arrow = bar->open_filter_button();
        if (c.side) {
            ASSERT_NE(arrow, nullptr);
            // For a 17-pixel arrow this is left 111 and top 7: two pixels in from the bar's right
            // edge and two below its top.
            EXPECT_EQ(arrow->BoundsRect(), vcl::Bounds(10 + 120 - c.side - 2, 5 + 2, c.side, c.side));
            EXPECT_EQ(arrow->Parent(), form.get());
            EXPECT_TRUE(arrow->Visible());
        } else {
            EXPECT_EQ(arrow, nullptr);
        }
        // With an empty title both widths must agree, so the two trailing blanks count only
        // together with a text.
        bar->text.clear();
        EXPECT_EQ(bar->get_title_width(true), c.title_without_text);
        EXPECT_EQ(bar->get_title_width(false), c.title_without_text);
        bar->text = "Region";
        // Measured in italics although the bar is not filtered here, so the width has room for
        // either look of the title.
        vcl::TFontSpec italic = bar->Font()->Spec();
        italic.Style << vcl::fsItalic;
        EXPECT_EQ(bar->get_title_width(true), c.title_without_text + vcl::MeasureText(italic, "Region  ").cx);
        EXPECT_EQ(bar->get_title_width(false), c.title_without_text);
    }
}

TEST_F(FilterBarTest, TitleTakesTheArrowsPlaceWhenFilteringIsOff) {
    bar->Font()->SetHeight(-13);
    // The right edge is 120 - 3 - 17 - 2 = 98; once the arrow is gone it moves out to 117.
    EXPECT_EQ(bar->get_text_rect(), vcl::Rect(3, 2, 120 - 3 - 17 - 2, 19));
    bar->allow = false;
    bar->UpdateProperties();
    EXPECT_EQ(bar->open_filter_button(), nullptr);
    EXPECT_EQ(bar->get_text_rect(), vcl::Rect(3, 2, 120 - 3, 19));
    // UpdateProperties is deliberately not called again: the expected 27 includes the arrow, so
    // measuring the title has to bring it back by itself.
    bar->allow = true;
    bar->ResetWidth();
    EXPECT_EQ(bar->Width(), 17 + 10);
}

TEST_F(FilterBarTest, ArrowOpensTheDropDownBelowTheBar) {
    click_arrow();
    EXPECT_EQ(bar->fills, 1);
    TDropDownFilterList* list = bar->filter_list();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->Visible());
    EXPECT_EQ(list->Parent(), form.get());
    EXPECT_EQ(list->Left(), bar->Left());
    EXPECT_EQ(list->Top(), bar->Top() + bar->Height());
    EXPECT_EQ(list->ValueCount(), 3);
    EXPECT_FALSE(list->AllowChangeOrder());
    EXPECT_EQ(list->Color(), vcl::clBtnFace);

    // A second click on the arrow while the list is open changes nothing.
    click_arrow();
    EXPECT_EQ(bar->fills, 1);
    // The argument reaches CloseFilter unchanged. The list object outlives the closing, empty and
    // hidden, which is why the pointer is still used below.
    list->DoClose(2);
    EXPECT_EQ(bar->results, std::vector<int32_t>{2});
    EXPECT_EQ(list->ValueCount(), 0);
    EXPECT_FALSE(list->Visible());
    // Opening again has to fill the list anew, since closing emptied it.
    click_arrow();
    EXPECT_EQ(bar->fills, 2);
}

TEST_F(FilterBarTest, OpeningIsRefusedSilently) {
    struct Case {
        const char* name;
        std::function<void(TProbeBar*)> set_up;
    };
    const Case cases[] = {
        {"without parent", [](TProbeBar* b) { b->SetParent(nullptr); }},
        {"filtering not allowed", [](TProbeBar* b) { b->allow = false; }},
        {"BeforeOpenFilter refuses", [](TProbeBar* b) { b->before = false; }},
        {"at design time", [](TProbeBar* b) { b->SetDesigning(true); }},
    };
    // Every case gets its own bar and changes it only after UpdateProperties, so the refusal must
    // come from show_filter_window itself and not from an arrow that was never made.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* probe = vcl::Create<TProbeBar>(form.get());
        probe->SetParent(form.get());
        probe->UpdateProperties();
        c.set_up(probe);
        probe->show_filter_window();
        EXPECT_EQ(probe->fills, 0);
        // Either outcome is accepted: no list made at all, or one that stayed hidden.
        EXPECT_TRUE(probe->filter_list() == nullptr || !probe->filter_list()->Visible());
        probe->Free();
    }
}

TEST_F(FilterBarTest, AHandlerThatTurnsFilteringOffDuringTheArrowsClickLeavesTheArrowAlive) {
    TOpenFilterButton* arrow = bar->open_filter_button();
    // Compares pointers without following them, so it may still be called once the arrow has been
    // freed.
    auto owns_arrow = [&] {
        for (int i = 0; i < bar->ComponentCount(); ++i)
            if (bar->Components(i) == arrow) return true;
        return false;
    };
    // Runs inside the arrow's own click, on the way to opening the list. UpdateProperties then
    // drops the very button whose message is being handled.
    bar->on_before = [&] {
        bar->allow = false;
        bar->UpdateProperties();
    };
    click_arrow(); // the arrow's own handling goes on after the handler (ASan watches)
    EXPECT_EQ(bar->open_filter_button(), nullptr);
    EXPECT_TRUE(owns_arrow());
    EXPECT_FALSE(arrow->Visible());
    bar->UpdateProperties(); // now it goes
    EXPECT_FALSE(owns_arrow());
}

TEST_F(FilterBarTest, PaintsFrameGlyphAndItalicTitleWhenFiltered) {
    bar->text = "Region";
    bar->show_bitmap = true;
    bar->filtered = true;
    bar->title_bitmap().load("CFILTER_FACT_BMP", 1, false);
    bar->Font()->SetHeight(-13);
    bar->UpdateProperties();
    // The title starts at 3 + 16 + 2 = 21, after the glyph, and ends at 98, before the arrow. The
    // right edge runs to y = -1 because a line leaves out its end point. The flags 0x40824 are
    // word ellipsis, no prefix, single line and vertically centred.
    EXPECT_EQ(painted(bar),
              (std::vector<std::string>{
                  "FillRect 0,0,120,21 brush=clBtnFace",
                  "Line 0,20-0,0 pen=clBtnHighlight",
                  "Line 0,0-119,0 pen=clBtnHighlight",
                  "Line 0,20-119,20 pen=clBlack",
                  "Line 119,20-119,-1 pen=clBlack",
                  "TransparentBlit 3,3,19,17 from 0,0,16,14 transparent=clFuchsia",
                  "DrawText 21,2,98,19 flags=0x40824 'Region'@21,2 font=MS Sans Serif/-13/italic "
                  "color=clWindowText",
              }));
}

TEST_F(FilterBarTest, APressedArrowDrawsItsContentOnePixelRightAndDown) {
    TOpenFilterButton* arrow = bar->open_filter_button();
    // Recorded before the press, as the reference position for the shifted content.
    const vcl::TDisplayList up = testing::paint_ops(arrow);
    // Perform hands the message directly to the arrow without a hit test by the form, so a point
    // beyond the small button still presses it.
    arrow->Perform(vcl::WM_LBUTTONDOWN, vcl::MK_LBUTTON, vcl::MAKELPARAM(40, 40)); // pressed, not released
    ASSERT_TRUE(arrow->pressed());
    const vcl::TDisplayList down = testing::paint_ops(arrow);
    const vcl::TDrawOp* a = testing::first_text(up);
    const vcl::TDrawOp* b = testing::first_text(down);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->Text, "6");
    EXPECT_EQ(a->Font.Name, "Marlett");
    EXPECT_EQ(b->Rect, vcl::OffsetRect(a->Rect, 1, 1));
    // The pressed frame: black top left.
    EXPECT_EQ(testing::describe(down.at(1)), "Line 1,14-1,1 pen=clBlack");
    arrow->Perform(vcl::WM_LBUTTONUP, 0, vcl::MAKELPARAM(-50, -50)); // released outside: no click
    EXPECT_EQ(bar->fills, 0);
}

TEST_F(FilterBarTest, BroadcastDropsTheHotLookOnlyWhenTheCursorLeftTheButton) {
    TOpenFilterButton* arrow = bar->open_filter_button();
    // Sets the hot look without moving the cursor, so the first broadcast must compare the real
    // cursor position and keep it.
    arrow->Perform(vcl::CM_MOUSEENTER, 0, 0);
    const vcl::TPoint inside = arrow->ClientToScreen({2, 2});
    vcl::SetCursorPos(inside);
    broadcast_to_graphic_controls(form.get());
    EXPECT_TRUE(arrow->MouseInControl());
    // One hundred pixels further on both axes is well outside the arrow, so this broadcast has to
    // clear the state.
    vcl::SetCursorPos({inside.X + 100, inside.Y + 100});
    broadcast_to_graphic_controls(form.get());
    EXPECT_FALSE(arrow->MouseInControl());
}

TEST_F(FilterBarTest, DragOverAButtonReachesTheBarInItsCoordinates) {
    TOpenFilterButton* arrow = bar->open_filter_button();
    bool accept = false;
    arrow->DragOver(nullptr, 3, 4, vcl::dsDragMove, accept);
    EXPECT_TRUE(accept);
    // The arrow is a sibling of the bar, so the point is shifted by the difference of their
    // positions: for a 17-pixel arrow x is 101 + 3 = 104 and y is 2 + 4 = 6.
    EXPECT_EQ(bar->drag_point, (vcl::TPoint{arrow->Left() - bar->Left() + 3, arrow->Top() - bar->Top() + 4}));
}

TEST(FilterBarHelpers, TextFlagsAndFrameEdges) {
    vcl::TOwned<vcl::TBitmap> image(vcl::Create<vcl::TBitmap>());
    image->SetSize(50, 20);
    vcl::TCanvas* c = image->Canvas();
    c->Font()->SetHeight(-11);
    struct Case {
        uint32_t flags;
        uint32_t dt;
    };
    // The base value 0x824 is no prefix, single line and vertically centred; dtfTop takes away the
    // 4. In the last case right and centre are both asked for and right wins, giving 2 and not 1
    // in the low bits. Length 3 cuts the text to "abc".
    for (const Case& k : {Case{0, 0x824}, Case{dtfRight, 0x826}, Case{dtfCenter, 0x825}, Case{dtfTop, 0x820},
                          Case{dtfRight | dtfCenter | dtfWordEllipsis, 0x40826}}) {
        image->Canvas()->Handle()->ClearOps();
        draw_bar_text(c, "abcdef", 3, k.flags, vcl::Rect(0, 0, 50, 20));
        const vcl::TDrawOp& op = c->Handle()->Ops().back();
        EXPECT_EQ(op.Flags, k.dt) << k.flags;
        EXPECT_EQ(op.Text, "abc");
    }
    c->Handle()->ClearOps();
    // Skipping the top and right edges leaves one line per colour: the left edge drawn upwards in
    // the first, the bottom edge in the second.
    draw_3d_frame(c, vcl::Rect(1, 1, 9, 9), vcl::clWhite, f3dTop | f3dRight, vcl::clBlack);
    EXPECT_EQ(testing::describe(c->Handle()->Ops()),
              (std::vector<std::string>{"Line 1,9-1,1 pen=clWhite", "Line 1,9-9,9 pen=clBlack"}));
}

} // namespace
} // namespace Quorvelcube
