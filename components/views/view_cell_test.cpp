/*
 * Checks view cells and the data points they give, on a small slice with products in columns and
 * regions in rows. The cell tests compare texts, categories and styles, then the style cache and
 * the errors raised for bad coordinates, foreign facts and inactive or destroyed views. The data
 * point tests walk from leaf to root and back, and check what happens to a point once the slice
 * layout changes. Several tests alter the fact, the view or the slice as they go, so the order of
 * their steps matters.
 */
#include "components/views/view_cell.h"

#include <gtest/gtest.h>

#include <string>

#include "components/views/quorvel_builtin_styles.h"
#include "components/views/quorvel_stylesheet.h"
#include "components/views/views_test_util.h"

namespace Quorvelcube {
namespace {

using namespace Quorvelenums;
using testing::raised;
using testing::Raised;

class CellTest : public ::testing::Test, public testing::TwoByTwo {
protected:
    TViewCell cell(int32_t col, int32_t row) { return TViewCell(view, col, row); }
};

// Values, texts, categories and the built-in sheet's background per cell.
TEST_F(CellTest, ValuesTextsAndStylesOfEveryKindOfCell) {
    struct Case {
        int32_t col, row;
        const char* text;
        TDatapointCategory category;
        vcl::TColor background;
    };
    // The leaves are 1234.5 and 10 for East and 20 for West, with nothing at (1, 1). The totals
    // follow: column 0 gives 1234.5 + 20 = 1254.5, row 0 gives 1234.5 + 10 = 1244.5, and the
    // corner gives 1264.5.
    const Case cases[] = {
        {0, 0, "1,234.50", dpcLeaf, vcl::clWindow},
        {1, 0, "10.00", dpcLeaf, vcl::clWindow},
        // No records: the status text of cscNoDataPoint, empty by default.
        {1, 1, "", dpcLeaf, vcl::clWindow},
        // Totals over Region fix a leading run of the root axis (Product).
        {0, 2, "1,254.50", dpcTop, 0x00C0DCC0},
        {2, 0, "1,244.50", dpcNode, 0x00F0FBFF},
        {2, 2, "1,264.50", dpcRoot, vcl::clInfoBk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.col) + "," + std::to_string(c.row));
        const TViewCell x = cell(c.col, c.row);
        EXPECT_TRUE(x.IsValidCoordinates());
        EXPECT_EQ(x.get_display_text(sales), c.text);
        EXPECT_EQ(x.get_cell_type(), c.category);
        EXPECT_EQ(sales->get_style(x.get_datapoint())->get_bkcolor()->get_value(), c.background);
        EXPECT_EQ(sales->get_style(x.get_datapoint())->get_format()->get_value(), "###,###,###,##0.00");
    }
    // The empty text alone would not tell a missing point from a blank format, so the status and
    // the point are checked too.
    EXPECT_EQ(cell(1, 1).get_value(sales).get_status(), cscNoDataPoint);
    EXPECT_TRUE(cell(1, 1).get_datapoint().IsNone());

    // A scale factor multiplies numbers only.
    sales->set_scalefactor(2);
    // 1234.5 * 2 = 2469, while the cell without records keeps its status text.
    EXPECT_EQ(cell(0, 0).get_display_text(sales), "2,469.00");
    EXPECT_EQ(sales->GetDisplayText(1, 1), "");
    // The fact's own appearance wins over the stylesheet.
    sales->get_appearance()->get_format()->set_value("0.0");
    EXPECT_EQ(cell(0, 0).get_display_text(sales), "2469.0");
    // Setting the format enables that one property in the fact's appearance; the background still
    // comes from the stylesheet.
    EXPECT_EQ(sales->get_style(cell(2, 2).get_datapoint())->get_bkcolor()->get_value(), vcl::clInfoBk);
}

// Refills are counted by a listener on the cached style itself. It is added after the first
// lookup, so that first fill is not counted.
TEST_F(CellTest, StyleIsCachedPerDataPoint) {
    const TQuorvelDatapoint point = cell(0, 0).get_datapoint();
    TQuorvelStyle* style = sales->get_style(point);
    int fills = 0;
    notify_listener_t counter([&](vcl::TObject*, uint32_t) { ++fills; });
    style->chain().add(&counter);
    // A second data point taken from the same cell compares equal to the first, so the same style
    // object comes back without a refill.
    EXPECT_EQ(sales->get_style(cell(0, 0).get_datapoint()), style);
    EXPECT_EQ(fills, 0);
    view->invalidate_stylecaches();
    sales->get_style(point);
    // Dropping the caches does no filling by itself; the next lookup fills the style again, and
    // the listener hears this as one notification.
    EXPECT_EQ(fills, 1);

    // A fact's own stylesheet going away drops the style it gave.
    auto* sheet = vcl::Create<TQuorvelStylesheet>(holder.get());
    TQuorvelStyleHolder* styles = vcl::Create<TQuorvelStyleHolder>(holder.get());
    TQuorvelStyle* red = styles->get_styles()->Add("Red");
    red->get_bkcolor()->set_value(vcl::clRed);
    // The condition holds for any point, so the red background proves that the fact's own sheet is
    // in use.
    sheet->Rules()->Add(red, vcl::Create<TTrueCondition>());
    sales->set_stylesheet(sheet);
    EXPECT_EQ(sales->get_style(point)->get_bkcolor()->get_value(), vcl::clRed);
    sheet->Free();
    EXPECT_EQ(sales->get_effective_stylesheet(), TQuorvelBuiltinStyles::Self().stylesheet());
    // The point has not changed since the red lookup. The cached style would still be red here if
    // the sheet's destruction did not also forget the cached point.
    EXPECT_EQ(sales->get_style(point)->get_bkcolor()->get_value(), vcl::clWindow);
}

TEST_F(CellTest, Failures) {
    // The view has three columns, two products and their total, so 3 is the first column past the
    // end.
    EXPECT_EQ(raised([&] { cell(3, 0).get_value(sales); }),
              (Raised{"EOLAPOutOfRange", ERR_V_CELL_RANGE, "View cell coordinates (3, 0) is out of range"}));
    EXPECT_FALSE(cell(3, 0).IsValidCoordinates());
    EXPECT_FALSE(cell(-1, 0).IsValidCoordinates());
    EXPECT_EQ(raised([&] { cell(0, 0).get_value(nullptr); }).code, ERR_ARG_NULL);

    // The second view stands on the same slice and has its own fact named Sales; the owner check
    // must fail although the names match.
    testing::TTestView* other = testing::make_view(slice, "View2");
    EXPECT_EQ(raised([&] { cell(0, 0).get_value(other->get_facts()->Find("Sales")); }),
              (Raised{"EOLAPValueError", ERR_ARG_FLDOWNER,
                      "The object 'View' of TViewFact 'Sales' and of TViewCell doesn't match."}));

    // A fact whose cube fact is gone has no engine fact.
    cube->Facts()->add("Extra", "Amount", fa_SUM);
    TViewFact* extra = view->get_facts()->Add("Extra", "");
    // The view fact outlives its cube fact. Its number then reads as -1, which get_value reports
    // as an inactive fact.
    cube->Facts()->Find("Extra")->Free();
    EXPECT_EQ(raised([&] { cell(0, 0).get_value(extra); }).code, ERR_V_FACT_INACTIVE);

    // Taken while the view is active and kept through deactivation and destruction, to show that a
    // cell holds no state of the view.
    const TViewCell kept = cell(0, 0);
    view->set_active(false);
    EXPECT_FALSE(kept.IsValidCoordinates());
    EXPECT_EQ(raised([&] { kept.get_value(sales); }).code, ERR_V_INACTIVE);

    // A destroyed view: every operation raises, a cell equals only itself.
    const TViewCell same = cell(0, 0);
    // Equality needs a living view but not an active one.
    EXPECT_TRUE(kept == same);
    view->Free();
    EXPECT_THROW(kept.get_view(), EDeletedObject);
    EXPECT_THROW(kept.IsValidCoordinates(), EDeletedObject);
    EXPECT_FALSE(kept == same);
    EXPECT_TRUE(kept == kept);
    // Two null views are not a match: with no view to compare, different cell objects are unequal
    // even at the same coordinates.
    EXPECT_FALSE(TViewCell(nullptr, 0, 0) == TViewCell(nullptr, 0, 0));
}

class DatapointTest : public CellTest {};

TEST_F(DatapointTest, Navigation) {
    const TQuorvelDatapoint east_a = cell(0, 0).get_datapoint();
    EXPECT_TRUE(east_a.IsActual());
    EXPECT_EQ(east_a.get_cardinality(), 2);
    EXPECT_EQ(east_a["Region"].AsString(), "East");
    EXPECT_EQ(east_a[slice->Dims()->Find("Product")].AsString(), "A");
    // Month is a known dimension that has no value in this point, and so fails differently from a
    // name that does not exist.
    EXPECT_EQ(raised([&] { east_a["Month"]; }).code, ERR_C_DIMVAL_NDX_RANGE);
    EXPECT_EQ(raised([&] { east_a["Nothing"]; }).code, ERR_FLD_NOT_FOUND);
    EXPECT_EQ(raised([&] { east_a.get_dims(2); }).code, ERR_DPOINT_LVL_RANGE);
    EXPECT_DOUBLE_EQ(east_a.get_value(sales).value, 1234.5);
    // A leaf has no children; its leaf points are its siblings, across
    // parents.
    EXPECT_EQ(raised([&] { east_a.get_child_count(0); }),
              (Raised{"EOLAPOutOfRange", ERR_DPOINT_LVLOFFS_RANGE,
                      "Datapoint hierarchy level offset is out of range (0)."}));
    EXPECT_EQ(east_a.get_sibling(0).raw(), east_a.raw());
    EXPECT_TRUE(east_a.get_leaf_point(0) == east_a);
    // Leaf siblings run on across regions: 0 and 1 belong to East, and 2 is the West leaf with
    // value 20. Index 3 is therefore the first one out of range.
    const TQuorvelDatapoint last = east_a.get_sibling(2);
    EXPECT_DOUBLE_EQ(last.get_value(sales).value, 20);
    EXPECT_EQ(raised([&] { east_a.get_sibling(3); }).message, "Datapoint index is out of range (3).");

    const TQuorvelDatapoint root = east_a.get_root_point();
    EXPECT_EQ(root.get_category(), dpcRoot);
    EXPECT_EQ(root.get_cardinality(), 0);
    EXPECT_EQ(raised([&] { root.get_parent_point(0); }).code, ERR_DPOINT_LVLOFFS_RANGE);
    // The offset counts levels below the next one: offset 0 gives the two regions, offset 1 the
    // three leaves that have records.
    EXPECT_EQ(root.get_child_count(0), 2);
    EXPECT_EQ(root.get_child_count(1), 3);
    EXPECT_TRUE(root.get_leaf_point(2) == last);
    const TQuorvelDatapoint first = root.get_child_point(0, 0);
    EXPECT_TRUE(first.get_parent_point(0) == root);
    EXPECT_EQ(first.get_child_count(0), 2);
    // Going up, offset 0 is the direct parent and offset 1 the one above it, so a leaf at depth
    // two reaches the root with 1.
    EXPECT_TRUE(east_a.get_parent_point(1) == root);
    EXPECT_FALSE(first == root);

    // None points: equal by coordinates; no navigation but the root.
    const TQuorvelDatapoint none = cell(1, 1).get_datapoint();
    EXPECT_TRUE(none == cell(1, 1).get_datapoint());
    EXPECT_FALSE(none == cell(0, 0).get_datapoint());
    EXPECT_EQ(none.get_value(sales).get_status(), cscNoDataPoint);
    EXPECT_EQ(none.get_root_point().get_category(), dpcRoot);
    EXPECT_EQ(raised([&] { none.get_parent_point(0); }).code, ERR_DPOINT_NONE);
    EXPECT_EQ(raised([&] { none.get_sibling(1); }).code, ERR_DPOINT_NONE);

    // An axis section's point: the group of its path.
    const TQuorvelDatapoint east = TViewAxisSection(view->VerticalAxis(), 0).get_datapoint();
    EXPECT_EQ(east["Region"].AsString(), "East");
    EXPECT_EQ(east.get_cardinality(), 1);
    // The section fixes the region alone, so the value is East's total over products, 1234.5 + 10.
    EXPECT_DOUBLE_EQ(east.get_value(sales).value, 1244.5);
    EXPECT_EQ(east.get_category(), dpcNode);

    // Hiding the fact comes last because reading its value through a point raises from here on.
    sales->set_visible(false);
    EXPECT_EQ(raised([&] { east_a.get_value(sales); }),
              (Raised{"EOLAPStateError", ERR_V_FACT_INVISIBLE, "Attempt to use the invisible fact 'Sales'."}));
}

TEST_F(DatapointTest, StalePointsAndNull) {
    const TQuorvelDatapoint point = cell(0, 0).get_datapoint();
    const TQuorvelDatapoint again = cell(0, 0).get_datapoint();
    EXPECT_TRUE(point == again);
    // A re-layout of the slice makes every point taken before it stale.
    slice->Dims()->Find("Month")->MoveTo(da_vertical, -1);
    EXPECT_FALSE(point.IsActual());
    EXPECT_FALSE(point == again);
    // A stale point still equals itself, though it no longer equals another point of the same
    // cell.
    EXPECT_TRUE(point == point);
    EXPECT_EQ(raised([&] { point.get_value(sales); }).message, "the datapoint object is not actual");

    const TQuorvelDatapoint& null = TQuorvelDatapoint::Null;
    EXPECT_FALSE(null.IsActual());
    EXPECT_THROW(null.IsNone(), EOutOfDateObject);
    EXPECT_THROW(null.get_category(), EOutOfDateObject);
    EXPECT_THROW(null.get_root_point(), EOutOfDateObject);
}

// Every dimension on one axis: nothing between root and leaves is a top.
TEST_F(DatapointTest, NoTopsWithOneAxis) {
    slice->Dims()->Find("Product")->MoveTo(da_vertical, -1);
    view->set_active(true);
    // Rows: East (A, B, total), West (A, total), grand total.
    EXPECT_EQ(TViewCell(view, 0, 2).get_cell_type(), dpcNode);
    EXPECT_EQ(TViewCell(view, 0, 0).get_cell_type(), dpcLeaf);
    EXPECT_EQ(TViewCell(view, 0, 5).get_cell_type(), dpcRoot);
}

} // namespace
} // namespace Quorvelcube
