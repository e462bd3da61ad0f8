/*
 * Checks a custom grid without a real window: which cells fit, where they lie, which are drawn,
 * and how keys and scroll messages move it. The tests share one small grid whose sizes make the
 * last column and row only partly visible. A probe subclass writes each draw call down as text, so
 * a paint can be compared as a list of strings, and it can replace the column widths.
 */
#include "platform/ui/grids.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/forms.h"

using namespace vcl;

namespace {

std::string rect_text(const TRect& r) {
    return std::to_string(r.Left) + "," + std::to_string(r.Top) + "," + std::to_string(r.Right) + "," +
           std::to_string(r.Bottom);
}

// Records the cells it is asked to draw; odd columns are wider when `uneven`.
class TProbeGrid : public TCCustomGrid {
    VCL_CLASS(TProbeGrid, TCCustomGrid)
public:
    using TCCustomGrid::TCCustomGrid;
    bool uneven = false;
    std::vector<std::string> drawn;
    int top_left_changes = 0;

protected:
    int32_t GetColWidths(int col) const override {
        if (!uneven) return inherited::GetColWidths(col);
        return col % 2 ? 70 : 30;
    }
    // Does not call the inherited method, so nothing but the record is made. The flags are added
    // in a fixed order, which the expected strings must follow, as in "1,1 51,21,101,41 selected".
    void DrawCell(int32_t col, int32_t row, const TRect& rect, TGridDrawState state) override {
        std::string s = std::to_string(col) + "," + std::to_string(row) + " " + rect_text(rect);
        if (state.Contains(gdFixed)) s += " fixed";
        if (state.Contains(gdSelected)) s += " selected";
        if (state.Contains(gdFocused)) s += " focused";
        drawn.push_back(s);
    }
    void TopLeftChanged() override {
        ++top_left_changes;
        inherited::TopLeftChanged();
    }
};

// The given owner owns the grid, so tests do not free it. With one-pixel lines a column takes 51
// pixels and a row 21, so in 200 by 70 the fourth column (153 to 203) and the fourth row (63 to
// 83) are cut off. Changing any size here changes the numbers in all three tests.
TProbeGrid* make_grid(TComponent* owner) {
    TProbeGrid* g = Create<TProbeGrid>(owner);
    g->SetColCount(6);
    g->SetRowCount(4);
    g->SetDefaultColWidth(50);
    g->SetDefaultRowHeight(20);
    g->SetScrollBars(ssNone);
    g->SetBounds(0, 0, 200, 70);
    return g;
}

} // namespace

TEST(CustomGridTest, VisibleCellsFollowSizesLinesAndFirstCell) {
    TOwned<TComponent> owner(Create<TComponent>());
    TProbeGrid* g = make_grid(owner.get());
    // Fixed and partly visible cells do not count: columns 1 and 2 end at 101 and 152, while
    // column 3 would end at 203, past the width of 200.
    EXPECT_EQ(g->VisibleColCount(), 2);
    EXPECT_EQ(g->VisibleRowCount(), 2);
    EXPECT_EQ(g->MaxTopLeft(), (TGridCoord{4, 2}));

    struct Case {
        int32_t col, row;
        TRect rect;
    };
    // Rectangles are not clipped to the grid, so column 3 keeps its right edge of 203. Column 4
    // would start at 204, outside the grid, and gives an empty rectangle, as does a negative
    // index.
    const Case cells[] = {
        {0, 0, Rect(0, 0, 50, 20)},     {2, 1, Rect(102, 21, 152, 41)},
        {3, 1, Rect(153, 21, 203, 41)}, {4, 1, TRect{}},
        {1, 3, Rect(51, 63, 101, 83)},  {-1, 0, TRect{}},
    };
    for (const Case& c : cells) EXPECT_EQ(g->CellRect(c.col, c.row), c.rect) << c.col << "," << c.row;

    struct Hit {
        int32_t x, y;
        TGridCoord cell;
    };
    // The line pixel belongs to the cell before it, so (50, 20) is still cell 0,0. At y = 75 the
    // point lies within row 3's rectangle but below the grid's height of 70, hence -1,-1.
    const Hit hits[] = {
        {60, 30, {1, 1}}, {50, 20, {0, 0}}, {51, 21, {1, 1}}, {199, 69, {3, 3}}, {10, 75, {-1, -1}}};
    for (const Hit& h : hits) EXPECT_EQ(g->MouseCoord(h.x, h.y), h.cell) << h.x << "," << h.y;

    // Without lines every cell is a pixel narrower in step.
    g->SetOptions({});
    EXPECT_EQ(g->CellRect(2, 1), Rect(100, 20, 150, 40));
    EXPECT_EQ(g->VisibleColCount(), 3);

    // An overridden width getter drives the geometry.
    g->SetOptions({goVertLine, goHorzLine});
    g->uneven = true;
    EXPECT_EQ(g->VisibleColCount(), 2);
    g->SetLeftCol(2);
    // From column 2 the widths are 30, 70 and 30: the cells start at 31, 62 and 133, and the third
    // ends at 163. Column 5 would end at 234.
    EXPECT_EQ(g->VisibleColCount(), 3);
    EXPECT_EQ(g->CellRect(2, 1), Rect(31, 21, 61, 41));
}

TEST(CustomGridTest, PaintsFixedAndScrolledCellsThatTouchTheClip) {
    TOwned<TForm> form(Create<TForm>());
    TProbeGrid* g = make_grid(form.get());
    g->SetParent(form.get());
    form->Show();
    g->Invalidate();
    g->Update();

    std::vector<std::string> expected;
    const int32_t xs[] = {0, 51, 102, 153}, ys[] = {0, 21, 42, 63};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            std::string s = std::to_string(c) + "," + std::to_string(r) + " " +
                            rect_text(Rect(xs[c], ys[r], xs[c] + 50, ys[r] + 20));
            if (c == 0 || r == 0) s += " fixed";
            if (c == 1 && r == 1) s += " selected";
            expected.push_back(s);
        }
    // The list was not cleared after Show, so equality also means that the cells were painted just
    // once. No cell is marked focused.
    EXPECT_EQ(g->drawn, expected);

    // A scrolled grid draws its fixed cells, then the body from LeftCol.
    g->drawn.clear();
    g->SetLeftCol(3);
    // There is no Invalidate call here: changing LeftCol must itself mark the grid for repainting.
    g->Update();
    ASSERT_GE(g->drawn.size(), 2u);
    EXPECT_EQ(g->drawn[0], "0,0 0,0,50,20 fixed");
    EXPECT_EQ(g->drawn[1], "3,0 51,0,101,20 fixed");

    // Only the cells that touch the invalid part are drawn again.
    g->drawn.clear();
    const TRect cell = g->CellRect(4, 2);
    g->InvalidateRect(&cell, false);
    g->Update();
    EXPECT_EQ(g->drawn, (std::vector<std::string>{"4,2 102,42,152,62"}));
}

TEST(CustomGridTest, KeysAndScrollMessagesMoveTheCurrentCellAndTheTopLeft) {
    TOwned<TComponent> owner(Create<TComponent>());
    TProbeGrid* g = make_grid(owner.get());
    auto key = [&](uint16_t vk) { g->Perform(WM_KEYDOWN, vk, 0); };

    // The current cell starts at 1,1 and two body rows fit. Row 2 is already in view, so only the
    // second key press, to row 3, scrolls.
    key(VK_DOWN);
    EXPECT_EQ(g->Row(), 2);
    EXPECT_EQ(g->TopRow(), 1);
    key(VK_DOWN);
    EXPECT_EQ(g->Row(), 3);
    EXPECT_EQ(g->TopRow(), 2);
    EXPECT_EQ(g->top_left_changes, 1);
    key(VK_END);
    EXPECT_EQ(g->Col(), 5);
    EXPECT_EQ(g->LeftCol(), 4);
    SetKeyState(VK_CONTROL, true);
    key(VK_HOME);
    // Key states are shared by the whole process, so Control has to be released again or later
    // keys would be read with it.
    SetKeyState(VK_CONTROL, false);
    EXPECT_EQ(g->Row(), 1);
    EXPECT_EQ(g->TopRow(), 1);

    int asked = 0;
    g->OnSelectCell = [&](TObject*, int col, int, bool& can) {
        ++asked;
        can = col != 4;
    };
    // Ctrl+Home changed the row but left column 5 current, so this asks for column 4, which the
    // handler refuses.
    key(VK_LEFT);
    EXPECT_EQ(g->Col(), 5);
    EXPECT_EQ(asked, 1);

    g->Perform(WM_VSCROLL, SB_PAGEDOWN, 0);
    EXPECT_EQ(g->TopRow(), 2); // clamped to the last full page
    g->Perform(WM_VSCROLL, SB_LINEUP, 0);
    EXPECT_EQ(g->TopRow(), 1);
    // The low word carries the scroll code and the high word the position. Position 1 lands on row
    // 2 because row 0 is fixed and scrolling starts at row 1.
    g->Perform(WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 1), 0);
    EXPECT_EQ(g->TopRow(), 2);
    g->Perform(WM_HSCROLL, SB_TOP, 0);
    EXPECT_EQ(g->LeftCol(), 1);

    EXPECT_THROW(g->SetFixedCols(6), EInvalidGridOperation);
    EXPECT_THROW(g->FocusCell(6, 0), EInvalidGridOperation);
    // A single column leaves no room for a fixed one, so the fixed count drops to 0 and the
    // current column moves from 5 to 0.
    g->SetColCount(1);
    EXPECT_EQ(g->FixedCols(), 0);
    EXPECT_EQ(g->Col(), 0);
}
