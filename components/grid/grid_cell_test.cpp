/*
 * Tests the mapping between grid cells and view cells on a small grid with known data, and the
 * errors it raises. Each grid column is compared with the view cell and fact it should show, then
 * facts are hidden to see the columns regroup. The failure test runs in a fixed order, since each
 * step removes something the later ones rely on being gone: a fact, the active view, the remaining
 * facts and at last the grid.
 */
#include "components/grid/grid_cell.h"

#include <gtest/gtest.h>

#include <string>

#include "components/foundation/message_ids.h"
#include "components/grid/grid_test_util.h"
#include "components/views/view_fields.h"

namespace Quorvelcube {
namespace {

using namespace Quorvelenums;
using testing::raised;
using testing::Raised;

// A grid over Region × Product with three visible facts: Sales, Top, Low.
class GridCellTest : public ::testing::Test {
protected:
    void SetUp() override { grid->set_active(true); }
    TGridView* view() { return grid->get_view(); }
    TViewFact* fact(const char* name) { return view()->get_facts()->Find(name); }

    // Rows are regions and columns are products. East with B has two records, so its three facts
    // differ: 15, 10 and 5. This member must stay declared before slice and grid, which are
    // initialised from it.
    testing::GridFixture f{
        {"Region"},
        {"Product"},
        {{"East", "A", 1, 1234.5}, {"East", "B", 1, 10}, {"East", "B", 2, 5}, {"West", "A", 1, 20}}};
    TQuorvelSlice* slice = f.slice;
    TQuorvelGrid* grid = f.grid;
};

TEST_F(GridCellTest, ColumnsRepeatEachViewColumnOncePerVisibleFact) {
    const int32_t view_cols = view()->HorizontalAxis()->get_length();
    const int32_t view_rows = view()->VerticalAxis()->get_length();
    EXPECT_EQ(get_grid_axis(grid, da_horizontal).get_cells_per_section(), 3);
    EXPECT_EQ(get_grid_axis(grid, da_vertical).get_cells_per_section(), 1);
    EXPECT_EQ(get_grid_axis(grid, da_horizontal).get_length(), view_cols * 3);
    EXPECT_EQ(get_grid_axis(grid, da_vertical).get_length(), view_rows);
    EXPECT_EQ(raised([&] { get_grid_axis(grid, da_outside); }).code, ERR_AXIS_NONGEOMETRICAL);

    const char* names[] = {"Sales", "Top", "Low"};
    for (int32_t col = 0; col < view_cols * 3; ++col) {
        SCOPED_TRACE(col);
        const TGridCell cell(grid, col, 0);
        EXPECT_EQ(cell.get_view_col(), col / 3);
        EXPECT_EQ(cell.get_fact(), fact(names[col % 3]));
        const TViewCell under(view(), col / 3, 0);
        EXPECT_EQ(cell.get_display_text(), under.get_display_text(fact(names[col % 3])));
        EXPECT_EQ(cell.get_cell_type(), under.get_cell_type());
    }
    // East × B holds 10 and 5.
    EXPECT_DOUBLE_EQ(TGridCell(grid, 3, 0).get_value().value, 15);
    // Grid columns 3 to 5 all lie on view column 1, product B.
    EXPECT_DOUBLE_EQ(TGridCell(grid, 4, 0).get_value().value, 10);
    EXPECT_DOUBLE_EQ(TGridCell(grid, 5, 0).get_value().value, 5);

    // From a view cell and a fact, and back.
    const TGridCell made(grid, TViewCell(view(), 1, 0), fact("Top"));
    // Top is at position 1 of three, so the column is 1 + 1 × 3 = 4.
    EXPECT_EQ(made.col, 4);
    EXPECT_EQ(made.row, 0);
    EXPECT_TRUE(made == TGridCell(grid, 4, 0));

    // Hiding a fact regroups the columns.
    fact("Sales")->set_visible(false);
    // With two facts left, column 3 is view column 3 / 2 = 1 and fact position 3 mod 2 = 1, Low.
    // Column numbers kept from before the change would now mean other cells.
    EXPECT_EQ(TGridCell(grid, 3, 0).get_view_col(), 1);
    EXPECT_EQ(TGridCell(grid, 3, 0).get_fact(), fact("Low"));
    EXPECT_EQ(TGridCell(grid, TViewCell(view(), 1, 0), fact("Low")).col, 3);
}

TEST_F(GridCellTest, Failures) {
    const int32_t length = get_grid_axis(grid, da_horizontal).get_length();
    EXPECT_TRUE(TGridCell(grid, length - 1, 0).IsValidCoordinates());
    // Building a cell outside the grid does not raise; the range matters once validity or the fact
    // is asked for.
    EXPECT_FALSE(TGridCell(grid, length, 0).IsValidCoordinates());
    EXPECT_FALSE(TGridCell(grid, -1, 0).IsValidCoordinates());
    EXPECT_EQ(raised([&] { TGridCell(grid, length, 0).get_fact(); }),
              (Raised{"EOLAPOutOfRange", ERR_G_COL_RANGE,
                      "Grid column " + std::to_string(length) + " is out of range."}));

    EXPECT_EQ(raised([&] { TGridCell(grid, TViewCell(view(), 0, 0), nullptr); }).code, ERR_ARG_NULL);
    fact("Top")->set_visible(false);
    EXPECT_EQ(raised([&] { TGridCell(grid, TViewCell(view(), 0, 0), fact("Top")); }),
              (Raised{"EOLAPStateError", ERR_V_FACT_INVISIBLE, "Attempt to use the invisible fact 'Top'."}));
    // A fact of another view is refused like a hidden one, although the grid's own Sales is
    // visible: the fact's view is compared, not its name.
    testing::TTestView* other = testing::make_view(slice, "Other");
    EXPECT_EQ(
        raised([&] { TGridCell(grid, TViewCell(view(), 0, 0), other->get_facts()->Find("Sales")); }).code,
        ERR_V_FACT_INVISIBLE);

    // Without visible facts the fact is looked up first.
    grid->set_active(false);
    EXPECT_FALSE(TGridCell(grid, 0, 0).IsValidCoordinates());
    EXPECT_EQ(get_grid_axis(grid, da_horizontal).get_length(), 0);
    fact("Sales")->set_visible(false);
    fact("Low")->set_visible(false);
    EXPECT_EQ(grid->GetFactAtNdx(0), nullptr);
    // Top was hidden earlier, so no fact is left. Column 99 is also outside the empty axis, and
    // the code shows which check comes first.
    EXPECT_EQ(raised([&] { TGridCell(grid, 99, 0).get_fact(); }).code, ERR_G_NO_VISIBLE_FACTS);

    // A destroyed grid: every operation raises, a cell equals only itself.
    const TGridCell kept(grid, 0, 0);
    const TGridCell same(grid, 0, 0);
    EXPECT_TRUE(kept == same);
    grid->Free();
    EXPECT_THROW(kept.get_grid(), EDeletedObject);
    EXPECT_THROW(kept.IsValidCoordinates(), EDeletedObject);
    // Comparing does not raise. The two cells have the same coordinates but no grid left, so they
    // differ, while kept equals itself by address.
    EXPECT_FALSE(kept == same);
    EXPECT_TRUE(kept == kept);
}

} // namespace
} // namespace Quorvelcube
