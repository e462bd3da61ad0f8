#include "components/views/quorvel_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/views/quorvel_stylesheet.h"
#include "components/views/views_test_util.h"
#include "platform/textform/textform.h"

namespace Quorvelcube {
namespace {

using namespace Quorvelenums;
using testing::raised;
using testing::Raised;

// Cube 20 rows; slice: Region and Month vertical, Product horizontal.
class ViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        holder.reset(vcl::Create<testing::TTreeHolder>());
        cube = vcl::Create<TQuorvelCube>(holder.get());
        cube->SetName("Cube1");
        testing::open_grid(cube);
        slice = testing::make_slice(cube, {"Region", "Month"}, {"Product"});
        slice->SetName("Slice1");
        view = testing::make_view(slice);
    }
    TViewAxis* rows() { return view->VerticalAxis(); }
    TViewAxis* cols() { return view->HorizontalAxis(); }
    // The levels of the rows' entries.
    std::vector<int32_t> row_levels() {
        std::vector<int32_t> out;
        for (int32_t i = 0; i < rows()->get_length(); ++i) out.push_back(TViewAxisSection(rows(), i).get_drill_down_level());
        return out;
    }

    vcl::TOwned<testing::TTreeHolder> holder;
    TQuorvelCube* cube = nullptr;
    TQuorvelSlice* slice = nullptr;
    TQuorvelView* view = nullptr;
};

TEST_F(ViewTest, ActivationBuildsTheEngineViewFromTheSettings) {
    EXPECT_EQ(raised([&] { rows()->get_length(); }).code, ERR_V_INACTIVE);
    testing::NoticeLog log(view);
    view->set_active(true);
    ASSERT_TRUE(view->get_active());
    EXPECT_TRUE(slice->get_active());
    const std::vector<uint32_t> notices = log.take();
    // The slice's activation, passed on, then the view's own.
    EXPECT_EQ(notices, (std::vector<uint32_t>{0x10000, 0x10100}));
    // Unlimited widths: 20 (region, month) rows, 4 region totals and the
    // grand total; 3 products and their total.
    PXOLAP::View& engine = *view->view(true)->view;
    EXPECT_EQ(engine.v_levels, 0x7FFFFFFF);
    EXPECT_EQ(engine.h_levels, 0x7FFFFFFF);
    EXPECT_EQ(rows()->get_width(), 2);
    EXPECT_EQ(rows()->get_length(), 25);
    EXPECT_EQ(cols()->get_length(), 4);
    // Every fact shown is computed by the engine slice.
    EXPECT_TRUE(slice->slice()->fact_set()->switched_on(cube->Facts()->Find("Sales")->no()));
    view->set_active(true);
    EXPECT_TRUE(log.take().empty());

    // Without a slice: 271, nothing else.
    auto* orphan = vcl::Create<TExternalView>(holder.get());
    EXPECT_EQ(raised([&] { orphan->set_active(true); }),
              (Raised{"EOLAPStateError", ERR_V_NO_SLICE, "No slice is defined for the view."}));
    EXPECT_FALSE(orphan->get_active());

    // The slice going inactive takes the view along.
    slice->set_active(false);
    EXPECT_FALSE(view->get_active());
}

// Level arithmetic on a width-3 axis, and what an active view makes of it.
TEST_F(ViewTest, DrillDownAndRollUpLevels) {
    slice->Dims()->Find("Product")->MoveTo(da_vertical, -1);
    EXPECT_EQ(rows()->get_width(), 3);
    EXPECT_EQ(rows()->get_roll_up_level(), -1);
    EXPECT_EQ(rows()->get_drill_down_level(), 2);
    struct Case {
        int32_t drill;
        int32_t roll_up; // 0: the setter raises 287; 1: 286
    };
    for (const Case& c : {Case{0, -3}, Case{-1, -4}, Case{2, -1}, Case{3, 0}, Case{-2, 1}}) {
        if (c.roll_up == 0) {
            EXPECT_EQ(raised([&] { rows()->set_drill_down_level(c.drill); }),
                      (Raised{"EOLAPValueError", ERR_V_ROLLUP_LEVEL, "Invalid roll up level value '0'."}));
        } else if (c.roll_up == 1) {
            EXPECT_EQ(raised([&] { rows()->set_drill_down_level(c.drill); }).code, ERR_V_DRILLDOWN_LEVEL);
        } else {
            rows()->set_drill_down_level(c.drill);
            EXPECT_EQ(rows()->get_roll_up_level(), c.roll_up) << c.drill;
        }
    }
    // Drill-down level 0: the groups of levels 0 and 1 are collapsed.
    rows()->set_drill_down_level(0);
    view->set_active(true);
    EXPECT_EQ(row_levels(), (std::vector<int32_t>{0, 0, 0, 0, -1}));
    EXPECT_EQ(rows()->get_roll_up_level(), -3);
    rows()->set_drill_down_level(-1);
    EXPECT_EQ(row_levels(), (std::vector<int32_t>{-1}));
    rows()->set_roll_up_level(-1);
    EXPECT_EQ(rows()->get_length(), 20 + 20 + 4 + 1);
}

// MaxWidth: stored per logical axis, only changed while inactive; the view
// announces 0x111 (and 0x6000 once a MaxWidth is set).
TEST_F(ViewTest, MaxWidthAndTransposition) {
    testing::NoticeLog log(view);
    rows()->set_max_width(1);
    EXPECT_EQ(log.take(), (std::vector<uint32_t>{0x6111}));
    EXPECT_EQ(rows()->get_width(), 1);
    rows()->set_max_width(-5);
    EXPECT_EQ(rows()->get_max_width(), -1);
    log.take();

    // Transposed exchanges the logical axes: the vertical axis object now
    // shows the horizontal record.
    cols()->set_max_width(1);
    view->set_transposed(true);
    EXPECT_EQ(rows()->get_max_width(), 1);
    EXPECT_EQ(cols()->get_max_width(), -1);
    // Descending on an inactive view: stored silently.
    log.take();
    view->set_descending(true);
    EXPECT_TRUE(log.take().empty());

    view->set_active(true);
    PXOLAP::View& engine = *view->view(true)->view;
    EXPECT_TRUE(engine.swapped);
    EXPECT_TRUE(engine.flags & 1);
    EXPECT_TRUE(view->Transposed());
    // The rows show the slice's horizontal axis (Product), limited to 1.
    EXPECT_EQ(rows()->get_width(), 1);
    EXPECT_EQ(rows()->get_length(), 4);
    EXPECT_EQ(raised([&] { rows()->set_max_width(2); }).code, ERR_V_ACTIVE);
    rows()->set_max_width(1);

    // Transposed again on an active view: the engine axes go back.
    log.take();
    view->set_transposed(false);
    EXPECT_FALSE(engine.swapped);
    EXPECT_EQ(log.take().size(), 1u);
    view->set_transposed(false);
    EXPECT_TRUE(log.take().empty());
    EXPECT_FALSE(view->get_design_flag(4));
    EXPECT_FALSE(view->get_design_flag(-1));
}

TEST_F(ViewTest, SortingByAFact) {
    TViewFact* sales = view->get_facts()->Find("Sales");
    EXPECT_EQ(raised([&] { view->SortByFact(nullptr, da_vertical, 0); }).code, ERR_ARG_NULL);
    EXPECT_EQ(raised([&] { view->SortByFact(sales, da_outside, 0); }).code, ERR_AXIS_NONGEOMETRICAL);
    EXPECT_EQ(raised([&] { view->SortByFact(sales, da_vertical, 0); }).code, ERR_V_INACTIVE);

    // Rows (products A 70, B 77, C 63) by the grand-total column, the
    // smallest first.
    slice->Dims()->Find("Region")->MoveTo(da_outside, -1);
    slice->Dims()->Find("Month")->MoveTo(da_outside, -1);
    slice->Dims()->Find("Product")->MoveTo(da_vertical, -1);
    view->set_active(true);
    auto products = [&] {
        std::vector<std::string> out;
        for (int32_t i = 0; i < rows()->get_length(); ++i) {
            TViewAxisSection s(rows(), i);
            out.push_back(s.get_drill_down_level() < 0 ? "*" : s.get_value(0).AsString());
        }
        return out;
    };
    EXPECT_EQ(products(), (std::vector<std::string>{"A", "B", "C", "*"}));
    testing::NoticeLog log(view);
    view->SortByFact(sales, da_vertical, 0);
    EXPECT_EQ(products(), (std::vector<std::string>{"C", "A", "B", "*"}));
    EXPECT_EQ(log.take(), (std::vector<uint32_t>{0x4000}));
    view->SortByFact(sales, da_vertical, 0);
    EXPECT_TRUE(log.take().empty());
    view->CancelFactSorting(da_outside);
    EXPECT_EQ(products(), (std::vector<std::string>{"A", "B", "C", "*"}));
    EXPECT_EQ(log.take(), (std::vector<uint32_t>{0x4000}));
}

TEST_F(ViewTest, SectionsAndCollapsing) {
    view->set_active(true);
    // Rows: East 1..5 (levels 1), East total, North ..., grand total.
    TViewAxisSection first(rows(), 0);
    EXPECT_EQ(first.get_drill_down_level(), 1);
    EXPECT_EQ(first.get_value(0).AsString(), "East");
    EXPECT_EQ(first.get_value(1).AsString(), "1");
    EXPECT_EQ(first.GetDisplayText(0), "East");
    EXPECT_EQ(raised([&] { first.get_value(2); }).code, ERR_V_DRILLDOWN_LEVEL);
    EXPECT_EQ(first.Extent(-2), (std::pair<int32_t, int32_t>{0, 1}));
    EXPECT_EQ(first.Extent(0), (std::pair<int32_t, int32_t>{0, 6}));
    EXPECT_EQ(first.Extent(-1), (std::pair<int32_t, int32_t>{0, 25}));
    EXPECT_EQ(first.Extent(5), (std::pair<int32_t, int32_t>{0, 1}));
    EXPECT_EQ(raised([&] { first.Extent(127); }).code, ERR_V_DRILLDOWN_LEVEL);
    const TViewAxisSection east_total(rows(), 5);
    const TViewAxisSection north(rows(), 6);
    const TViewAxisSection grand(rows(), 24);
    EXPECT_EQ(first.Coincidence(east_total), 1);
    EXPECT_EQ(first.Coincidence(north), 0);
    EXPECT_EQ(first.Coincidence(grand), 0);

    // Collapsing East twice restores the axis and returns opposite values.
    testing::NoticeLog log(view);
    EXPECT_FALSE(first.collapse(0, 0));
    EXPECT_EQ(rows()->get_length(), 20);
    EXPECT_TRUE(TViewAxisSection(rows(), 0).get_collapsed());
    EXPECT_TRUE(TViewAxisSection(rows(), 0).collapse(0, 0));
    EXPECT_EQ(rows()->get_length(), 25);
    EXPECT_EQ(log.take(), (std::vector<uint32_t>{0x100, 0x100}));
    EXPECT_FALSE(first.collapse(9, 1));
    EXPECT_TRUE(log.take().empty());
    EXPECT_EQ(raised([] { TViewAxisSection(nullptr, 0); }).code, ERR_ARG_NULL);
}

// A re-layout that keeps the rolled-up dimensions at the end of their axis
// keeps the roll-up; any other resets it.
TEST_F(ViewTest, RolledUpTailAcrossARelayout) {
    slice->Dims()->Find("Product")->MoveTo(da_vertical, -1); // Region, Month, Product
    rows()->set_roll_up_level(-2);
    view->set_active(true);
    EXPECT_EQ(rows()->get_roll_up_level(), -2);
    // Region leaves: Month and Product still end the axis.
    slice->Dims()->Find("Region")->MoveTo(da_horizontal, -1);
    EXPECT_TRUE(view->get_active());
    EXPECT_EQ(rows()->get_width(), 2);
    EXPECT_EQ(rows()->get_roll_up_level(), -2);
    // Product, Month: the tail is gone.
    slice->Dims()->Find("Product")->MoveTo(da_vertical, 0);
    EXPECT_EQ(rows()->get_roll_up_level(), -1);
}

// Old property names of stored views are read into the new properties.
TEST_F(ViewTest, OldStreamsLoadIntoTheNewProperties) {
    rows()->set_max_width(2);
    std::string bytes;
    vcl::TOwned<testing::TTreeHolder> copy = testing::round_trip(holder.get(), &bytes);
    auto* read = static_cast<TQuorvelView*>(copy->FindComponent("View1"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->get_slice(), copy->FindComponent("Slice1"));
    EXPECT_EQ(read->VerticalAxis()->get_max_width(), 2);
    EXPECT_EQ(read->get_facts()->Count(), 1);
    EXPECT_TRUE(read->get_facts()->Items(0)->get_visible());

    vcl::TStringStream in(bytes), out;
    vcl::ObjectBinaryToText(&in, &out);
    std::string text = out.DataString();
    const std::string axis_line = "    VerticalAxis.MaxWidth = 2\r\n";
    ASSERT_NE(text.find(axis_line), std::string::npos) << text;
    text.replace(text.find(axis_line), axis_line.size(),
                 "    HSize = 3\r\n    SuppressRows = True\r\n    DefaultFactFormat = '0.00'\r\n"
                 "    VDrillDownLevel = 1\r\n    RVer = '1.3.0.00'\r\n");
    const std::string rver = "    RVer = '2.0.0.03'\r\n";
    const size_t view_at = text.find("object View1");
    text.erase(text.find(rver, view_at), rver.size());
    const std::string visible = "        Visible = True\r\n";
    text.erase(text.find(visible, view_at), visible.size());
    vcl::TStringStream form(text);
    vcl::TMemoryStream binary;
    vcl::ObjectTextToBinary(&form, &binary);
    binary.SetPosition(0);
    vcl::TOwned<testing::TTreeHolder> old(vcl::Create<testing::TTreeHolder>());
    binary.ReadComponent(old.get());
    auto* old_view = static_cast<TQuorvelView*>(old->FindComponent("View1"));
    EXPECT_EQ(old_view->HorizontalAxis()->get_max_width(), 3);
    EXPECT_EQ(old_view->VerticalAxis()->get_max_width(), -1);
    // An old view's facts are visible unless stored hidden; a stored
    // vertical level 1 is drill-down level 0.
    EXPECT_TRUE(old_view->get_facts()->Items(0)->get_visible());
    EXPECT_EQ(old_view->VerticalAxis()->get_drill_down_level(), 0);
}

TEST_F(ViewTest, StylesheetChangesReachTheView) {
    auto* sheet = vcl::Create<TQuorvelStylesheet>(holder.get());
    view->set_stylesheet(sheet);
    testing::NoticeLog log(view);
    sheet->changed();
    EXPECT_EQ(log.take(), (std::vector<uint32_t>{0x100}));
    sheet->Free();
    EXPECT_EQ(view->Stylesheet(), nullptr);
}

} // namespace
} // namespace Quorvelcube
