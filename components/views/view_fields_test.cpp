#include "components/views/view_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/views/views_test_util.h"
#include "platform/textform/textform.h"

namespace Quorvelcube {
namespace {

using namespace Quorvelenums;
using testing::raised;
using testing::Raised;

// Cube 20 rows with facts Sales, Double (2 * Sales) and Count (records);
// slice: Region vertical, Product horizontal, Month outside.
class ViewFieldsTest : public ::testing::Test {
protected:
    void SetUp() override {
        holder.reset(vcl::Create<testing::TTreeHolder>());
        cube = vcl::Create<TQuorvelCube>(holder.get());
        cube->SetName("Cube1");
        cube->Dims()->Add("Region", oft_String);
        cube->Dims()->Add("Product", oft_String);
        cube->Dims()->Add("Month", oft_Integer);
        cube->BaseFacts()->Add("Amount", dsa_SUM);
        cube->Facts()->add("Sales", "Amount", fa_SUM);
        cube->Facts()->add("Double", "Amount", fa_SUM)->set_caption("Twice");
        cube->Facts()->add("Count", "Sales", -fam_COUNT);
        testing::open_grid(cube);
        slice = testing::make_slice(cube, {"Region"}, {"Product"});
        slice->SetName("Slice1");
        view = testing::make_view(slice);
        facts = view->get_facts();
    }
    std::vector<std::string> visible() {
        std::vector<std::string> out;
        for (int32_t i = 0; i < facts->visible_count(); ++i) out.push_back(facts->get_visible_item(i)->FieldName());
        return out;
    }
    std::vector<std::string> order() {
        std::vector<std::string> out;
        for (int i = 0; i < facts->Count(); ++i) out.push_back(facts->Items(i)->FieldName());
        return out;
    }

    vcl::TOwned<testing::TTreeHolder> holder;
    TQuorvelCube* cube = nullptr;
    TQuorvelSlice* slice = nullptr;
    TQuorvelView* view = nullptr;
    TViewFacts* facts = nullptr;
};

TEST_F(ViewFieldsTest, VisibilityOrderAndPositions) {
    EXPECT_EQ(facts->Find("Double")->get_caption(), "Twice");
    TViewFact* sales = facts->Find("Sales");
    TViewFact* dbl = facts->Find("Double");
    TViewFact* count = facts->Find("Count");
    dbl->set_visible(false);
    EXPECT_EQ(visible(), (std::vector<std::string>{"Sales", "Count"}));
    EXPECT_EQ(facts->get_invisible_item(0), dbl);
    EXPECT_EQ(count->get_position(), 1);
    EXPECT_EQ(dbl->get_position(), -1);
    EXPECT_EQ(raised([&] { facts->get_visible_item(2); }),
              (Raised{"EOLAPOutOfRange", ERR_V_VISIBLE_RANGE, "The index '2' of a visible fact is out of range."}));
    EXPECT_EQ(raised([&] { facts->get_invisible_item(1); }).code, ERR_V_INVISIBLE_RANGE);

    // A hidden fact shown at a visible position; beyond the visible count: 282.
    EXPECT_EQ(raised([&] { dbl->set_position(3); }).code, ERR_V_VISIBLE_RANGE);
    EXPECT_FALSE(dbl->get_visible());
    dbl->set_position(0);
    EXPECT_EQ(visible(), (std::vector<std::string>{"Double", "Sales", "Count"}));

    // MoveVisible over three visible facts.
    facts->MoveVisible(0, 2);
    EXPECT_EQ(visible(), (std::vector<std::string>{"Sales", "Count", "Double"}));
    facts->MoveVisible(2, 0);
    EXPECT_EQ(visible(), (std::vector<std::string>{"Double", "Sales", "Count"}));
    EXPECT_EQ(order(), (std::vector<std::string>{"Double", "Sales", "Count"}));
    EXPECT_EQ(sales->get_position(), 1);

    // Hidden facts in between count only where they are.
    sales->set_visible(false);
    facts->MoveVisible(1, 0);
    EXPECT_EQ(visible(), (std::vector<std::string>{"Count", "Double"}));
    // Bound to their cube facts, which have engine numbers only once the
    // slice is active.
    EXPECT_EQ(facts->bound_count(), 3);
    EXPECT_EQ(facts->resolved_count(), 0);
    view->set_active(true);
    facts->sync_counts();
    EXPECT_EQ(facts->resolved_count(), 3);
}

// Visibility changes reach the engine and the view's event.
TEST_F(ViewFieldsTest, VisibilityOnAnActiveView) {
    int changed = 0;
    view->OnFactStateChanged = [&](vcl::TObject*) { ++changed; };
    view->set_active(true);
    PXOLAP::FactSet* set = slice->slice()->fact_set();
    TViewFact* dbl = facts->Find("Double");
    const int32_t n = dbl->no();
    ASSERT_GE(n, 0);
    EXPECT_TRUE(set->switched_on(n));
    dbl->set_visible(false);
    EXPECT_FALSE(set->switched_on(n));
    dbl->set_visible(true);
    EXPECT_TRUE(set->switched_on(n));
    EXPECT_EQ(changed, 2);

    // A deleted cube fact: the next look hides its view fact, and showing
    // it again raises 285.
    cube->Facts()->Find("Double")->Free();
    EXPECT_FALSE(dbl->get_visible());
    EXPECT_EQ(dbl->no(), -1);
    EXPECT_EQ(raised([&] { dbl->set_visible(true); }),
              (Raised{"EOLAPStateError", ERR_V_FACT_INACTIVE, "Attempt to use the inactive fact 'Double'."}));
    EXPECT_EQ(visible(), (std::vector<std::string>{"Sales", "Count"}));
    EXPECT_EQ(facts->bound_count(), 2);

    // A fact's name changes only on an inactive view.
    EXPECT_EQ(raised([&] { facts->Find("Sales")->set_name("Other"); }).code, ERR_V_ACTIVE);
    view->set_active(false);
    dbl->set_visible(true);
    EXPECT_TRUE(dbl->get_visible());
}

TEST_F(ViewFieldsTest, DimensionsFollowTheSlice) {
    TViewDims* dims = view->get_dims();
    dims->Resync();
    ASSERT_EQ(dims->Count(), 3);
    EXPECT_EQ(dims->Find("Month")->get_axis(), da_outside);
    EXPECT_EQ(dims->GetDim(da_vertical, 0)->FieldName(), "Region");
    EXPECT_EQ(dims->GetAxisWidth(da_horizontal), 1);
    EXPECT_EQ(raised([&] { dims->GetDim(da_vertical, 1); }).code, ERR_S_DIMPOS_RANGE);
    // The invisible axis of an inactive view counts the view's own.
    dims->Add("Gone");
    EXPECT_EQ(dims->GetDim(da_invisible, -1)->FieldName(), "Gone");
    EXPECT_EQ(raised([&] { dims->GetDim(da_invisible, 1); }),
              (Raised{"EOLAPOutOfRange", ERR_V_DIM_POS, "Dimension position '1' is out-of-range for axis da_invisible"}));
    // Orphans stay while inactive and go while active.
    dims->Resync();
    EXPECT_TRUE(dims->Find("Gone"));
    view->set_active(true);
    EXPECT_FALSE(dims->Find("Gone"));
    EXPECT_EQ(dims->Find("Region")->no(), 0);
    EXPECT_EQ(raised([&] { dims->Add("New"); }).code, ERR_V_ACTIVE);
}

// Dimension flags reach the engine view; levels collapse per dimension.
TEST_F(ViewFieldsTest, DimensionFlagsAndCollapsing) {
    slice->Dims()->Find("Month")->MoveTo(da_vertical, -1); // Region, Month
    view->set_active(true);
    TViewDim* region = view->get_dims()->Find("Region");
    TViewDim* month = view->get_dims()->Find("Month");
    TViewAxis* rows = view->VerticalAxis();
    EXPECT_EQ(rows->get_length(), 25);
    testing::NoticeLog log(view);
    // A level's flag governs the totals of the groups its members belong
    // to: Month's drops the region totals, Region's the grand total.
    month->set_no_totals(true);
    EXPECT_EQ(view->GetDimFlags(month), 2u);
    EXPECT_EQ(rows->get_length(), 21);
    region->set_no_totals(true);
    EXPECT_EQ(rows->get_length(), 20);
    const std::vector<uint32_t> notices = log.take();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_TRUE(notices[0] & 0x4000);
    EXPECT_TRUE(notices[1] & 0x4000);

    region->set_no_totals(false);
    region->Collapse(true, false);
    EXPECT_EQ(rows->get_length(), 5);
    EXPECT_EQ(rows->get_drill_down_level(), 0);
    EXPECT_EQ(log.take().back() & 0x6000, 0x6000u);
    // The last dimension of an axis has no children: nothing happens.
    month->Collapse(true, false);
    EXPECT_TRUE(log.take().empty());
    region->Collapse(false, true);
    EXPECT_EQ(rows->get_length(), 21);
    view->set_active(false);
    EXPECT_EQ(raised([&] { region->Collapse(true, false); }).code, ERR_V_INACTIVE);
    slice->Dims()->Find("Product")->MoveTo(da_outside, -1);
    EXPECT_EQ(raised([&] { view->get_dims()->Find("Product")->Collapse(true, false); }).code,
              ERR_AXIS_NONGEOMETRICAL);
}

TEST_F(ViewFieldsTest, CreateFactsFromCubeAndOldNames) {
    EXPECT_EQ(raised([] { CreateFactsFromCube(nullptr, 0, true); }).code, ERR_ARG_NULL);
    facts->Find("Count")->Free();
    facts->Find("Sales")->set_visible(false);
    // "No": only the missing fact, visible.
    EXPECT_TRUE(CreateFactsFromCube(view, 2, true));
    EXPECT_EQ(order(), (std::vector<std::string>{"Sales", "Double", "Count"}));
    EXPECT_FALSE(facts->Find("Sales")->get_visible());
    EXPECT_FALSE(CreateFactsFromCube(view, 2, true));
    // "Yes" (asked; a batch run answers yes): all anew, hidden.
    EXPECT_TRUE(CreateFactsFromCube(view, 1, false));
    EXPECT_EQ(visible(), std::vector<std::string>{});

    TViewFact* sales = facts->Find("Sales");
    sales->set_scalefactor(2.5);
    sales->get_appearance()->get_format()->set_value("0.0");
    std::string bytes;
    vcl::TOwned<testing::TTreeHolder> copy = testing::round_trip(holder.get(), &bytes);
    auto* read = static_cast<TQuorvelView*>(copy->FindComponent("View1"));
    TViewFact* read_sales = read->get_facts()->Find("Sales");
    EXPECT_EQ(read_sales->ScaleFactor(), 2.5);
    EXPECT_EQ(read_sales->get_appearance()->get_format()->get_value(), "0.0");
    EXPECT_EQ(read->get_facts()->Find("Double")->ScaleFactor(), 1.0);
    EXPECT_EQ(bytes.find("ScaleFactor"), bytes.rfind("ScaleFactor"));

    // "Scale" and "Format" of older streams.
    vcl::TStringStream in(bytes), out;
    vcl::ObjectBinaryToText(&in, &out);
    std::string text = out.DataString();
    const size_t at = text.find("ScaleFactor = 2.5");
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, 17, "Scale = 2\r\n          Format = '#.0'");
    vcl::TStringStream form(text);
    vcl::TMemoryStream binary;
    vcl::ObjectTextToBinary(&form, &binary);
    binary.SetPosition(0);
    vcl::TOwned<testing::TTreeHolder> old(vcl::Create<testing::TTreeHolder>());
    binary.ReadComponent(old.get());
    TViewFact* old_sales = static_cast<TQuorvelView*>(old->FindComponent("View1"))->get_facts()->Find("Sales");
    EXPECT_EQ(old_sales->ScaleFactor(), 2.0);
    EXPECT_EQ(old_sales->get_appearance()->get_format()->get_value(), "#.0");
}

} // namespace
} // namespace Quorvelcube
