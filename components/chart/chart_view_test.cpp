/*
 * Exercises a chart view against a small cube: how its three axis sources constrain each other,
 * how series come from facts or from dimension values, which bindings raise errors, and what
 * survives streaming. SetUp gives a holder a cube and a chart, opens the cube on the rows from
 * data(), and connects the chart's view to a slice with Region on the horizontal axis and Product
 * on the vertical one. The tests then change the view, in several cases activate the chart, and
 * inspect the series, facts and captions left behind. The streaming test passes the holder through
 * write and read, and uses as_text and from_text to edit the stored form as text.
 */
#include "components/chart/chart_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "components/chart/quorvel_chart.h"
#include "components/foundation/message_ids.h"
#include "components/views/views_test_util.h"
#include "platform/textform/textform.h"

namespace Quorvelcube {
namespace {

using namespace Quorvelenums;

// Streams its components as children, leaving series to their chart.
class TChartHolder : public vcl::TComponent {
    VCL_CLASS(TChartHolder, vcl::TComponent)
public:
    explicit TChartHolder(vcl::TComponent* owner = nullptr) : vcl::TComponent(owner) {}
    void GetChildren(const vcl::TGetChildProc& proc, vcl::TComponent* root) override {
        // The series in the streaming test are owned by the holder but parented to the chart.
        // Without the class check they would be offered here as well as by their chart, and so be
        // stored twice.
        for (int i = 0; i < ComponentCount(); ++i)
            if (Components(i)->Owner() == root &&
                !Components(i)->InheritsFrom(vcl::TChartSeries::StaticClass()))
                proc(Components(i));
    }
};

std::string write(vcl::TComponent* root) {
    vcl::TMemoryStream stream;
    stream.WriteComponent(root);
    // The stream is binary and may contain zero bytes, so the string is built from pointer and
    // size; building it from the pointer alone would stop at the first zero.
    return std::string(static_cast<const char*>(stream.Memory()), size_t(stream.Size()));
}

// Reads into a fresh holder, so nothing is shared with the tree that was written. The caller owns
// the result, and components found in it live no longer than it does.
vcl::TOwned<TChartHolder> read(const std::string& bytes) {
    vcl::TStringStream stream(bytes);
    vcl::TOwned<TChartHolder> copy(vcl::Create<TChartHolder>());
    stream.ReadComponent(copy.get());
    return copy;
}

std::string as_text(const std::string& bytes) {
    vcl::TStringStream in(bytes), out;
    vcl::ObjectBinaryToText(&in, &out);
    return out.DataString();
}

// Inverse of as_text: it turns edited text back into the binary form that read expects.
std::string from_text(const std::string& text) {
    vcl::TStringStream form(text), binary;
    vcl::ObjectTextToBinary(&form, &binary);
    return binary.DataString();
}

class ChartTest : public ::testing::Test {
protected:
    // Classes are registered before anything is streamed, and dimensions and facts are defined
    // before the cube is opened on its rows. The view needs its slice before CreateFactsFromCube,
    // which gives it Sales, Top and Low at indexes 0, 1 and 2; tests below address facts by those
    // indexes.
    void SetUp() override {
        testing::register_tree_classes();
        vcl::RegisterChartClasses();
        vcl::RegisterClasses({TChartHolder::StaticClass(), TQuorvelChart::StaticClass()});
        holder.reset(vcl::Create<TChartHolder>());
        cube = vcl::Create<TQuorvelCube>(holder.get());
        cube->SetName("Cube1");
        cube->Dims()->Add("Region", oft_String);
        cube->Dims()->Add("Product", oft_String);
        cube->Dims()->Add("Month", oft_Integer);
        cube->BaseFacts()->Add("Amount", dsa_SUM);
        cube->Facts()->add("Sales", "Amount", fa_SUM);
        cube->Facts()->add("Top", "Amount", fa_MAX);
        cube->Facts()->add("Low", "Amount", fa_MIN);
        testing::open_grid(cube, data());
        slice = testing::make_slice(cube, {"Product"}, {"Region"});
        slice->SetName("Slice1");
        chart = vcl::Create<TQuorvelChart>(holder.get());
        chart->SetName("Chart1");
        view()->set_slice(slice);
        CreateFactsFromCube(view(), 0, true);
    }
    // Called from SetUp, which runs after construction, so an override in a derived fixture
    // supplies the rows the cube is opened on.
    virtual std::vector<testing::GridRow> data() { return testing::grid_rows(); }
    // Asks the chart again on each call instead of caching, so it stays valid after a test has had
    // the chart replace its view.
    TChartView* view() { return chart->get_view(); }
    std::vector<std::string> labels(vcl::TChartSeries* s) {
        std::vector<std::string> out;
        for (const vcl::TChartPoint& p : s->Points()) out.push_back(p.Label);
        return out;
    }

    vcl::TOwned<TChartHolder> holder;
    TQuorvelCube* cube = nullptr;
    TQuorvelSlice* slice = nullptr;
    TQuorvelChart* chart = nullptr;
};

TEST_F(ChartTest, AxisSourceRules) {
    // The steps run on one view and each starts from the state the previous one left, so their
    // order matters. Setting X to ca_vertical while Z already holds it clears Z to ca_none.
    // Setting Z to ca_vertical while X holds it moves X to ca_horizontal instead: the axis being
    // set wins and the other gives way.
    struct Step {
        int index;
        TChartAxisSource value;
        TChartAxisSource x, y, z;
    } steps[] = {
        {0, ca_none, ca_horizontal, ca_fact, ca_vertical},
        {0, ca_horizontal, ca_horizontal, ca_fact, ca_vertical},
        {0, ca_vertical, ca_vertical, ca_fact, ca_none},
        {2, ca_vertical, ca_horizontal, ca_fact, ca_vertical},
        {0, ca_fact, ca_fact, ca_horizontal, ca_vertical},
        {1, ca_vertical, ca_fact, ca_vertical, ca_none},
        {2, ca_fact, ca_fact, ca_vertical, ca_fact},
        {2, ca_vertical, ca_fact, ca_horizontal, ca_vertical},
        {3, ca_fact, ca_fact, ca_horizontal, ca_vertical},
    };
    // X and Y keep exactly one ca_fact between them: when X becomes ca_fact, Y takes over the
    // category axis X had, ca_horizontal. Z may be ca_fact as well, as the seventh step shows. The
    // first step, ca_none for X, and the last, index 3, leave all three sources as they were.
    for (const Step& s : steps) {
        view()->set_axis(s.index, s.value);
        EXPECT_EQ(view()->get_axis(0), s.x) << s.index << " " << int(s.value);
        EXPECT_EQ(view()->get_axis(1), s.y) << s.index << " " << int(s.value);
        EXPECT_EQ(view()->get_axis(2), s.z) << s.index << " " << int(s.value);
    }
    EXPECT_EQ(view()->get_axis(7), ca_none);
}

TEST_F(ChartTest, FactsModeBuildsOneSeriesPerVisibleFact) {
    // With ca_fact as the series source, the facts supply the series and the slice's vertical
    // dimension, Product, no longer splits the values.
    view()->set_axis(2, ca_fact);
    view()->get_facts()->Find("Top")->set_visible(false);
    chart->set_active(true);
    ASSERT_TRUE(chart->get_active());

    TChartFacts* facts = view()->chart_facts();
    std::vector<vcl::TChartSeries*> shown;
    for (int i = 0; i < facts->Count(); ++i)
        if (facts->chart_fact(i)->get_visible()) shown.push_back(facts->chart_fact(i)->Series());
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0]->Title(), "Sales");
    EXPECT_EQ(shown[1]->Title(), "Low");
    EXPECT_EQ(shown[0]->SeriesColor(), vcl::GetDefaultColor(0));
    // The colour follows the fact's index in the collection, not its place among the visible ones:
    // Low is the second series shown but has index 2, because the hidden Top still counts.
    EXPECT_EQ(shown[1]->SeriesColor(), vcl::GetDefaultColor(2));
    EXPECT_TRUE(shown[0]->Active());
    // Activation created a source series although the test set none. In this mode it serves as a
    // template for the bound series and is itself kept inactive.
    EXPECT_FALSE(view()->SrcSeries()->Active());

    // Points: one per region, Sales summed and Low the smallest amount.
    const std::vector<std::string> regions{"East", "North", "South", "West"};
    EXPECT_EQ(labels(shown[0]), regions);
    const double sales[] = {45, 50, 55, 60}, low[] = {1, 2, 3, 4};
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(shown[0]->Point(i).Y, sales[i]) << regions[size_t(i)];
        EXPECT_DOUBLE_EQ(shown[1]->Point(i).Y, low[i]) << regions[size_t(i)];
        EXPECT_EQ(shown[0]->Point(i).Color, vcl::clOwnSeriesColor);
    }
    // Two facts share the value axis, so no single name fits and its caption stays empty. The
    // category caption goes to both the bottom and the top axis.
    EXPECT_EQ(chart->LeftAxis()->Title()->Caption(), "");
    EXPECT_EQ(chart->BottomAxis()->Title()->Caption(), "Region");
    EXPECT_EQ(chart->TopAxis()->Title()->Caption(), "Region");
}

// Region across, one series per product; West has no product C, so its
// point in that series is a null point.
class DimensionChartTest : public ChartTest {
protected:
    std::vector<testing::GridRow> data() override {
        std::vector<testing::GridRow> rows = testing::grid_rows();
        std::erase_if(rows, [](const testing::GridRow& r) {
            return std::string(r.region) == "West" && std::string(r.product) == "C";
        });
        return rows;
    }
};

TEST_F(DimensionChartTest, SourceSeriesIsClonedPerSection) {
    // Z is still ca_vertical, so each Product value becomes a series and one fact has to supply
    // the numbers; the source fact settles which.
    view()->set_source_fact(static_cast<TChartFact*>(view()->get_facts()->Find("Sales")));
    chart->set_active(true);
    vcl::TChartSeries* source = view()->SrcSeries();
    ASSERT_TRUE(source);
    // Three products need three series, but only two are clones: the source series itself shows
    // the first product, A, and the clones follow in order for the others.
    ASSERT_EQ(view()->created_series().size(), 2u);
    std::vector<vcl::TChartSeries*> series{source, view()->created_series()[0], view()->created_series()[1]};
    EXPECT_EQ(source->Title(), "A");
    EXPECT_EQ(series[2]->Title(), "C");
    EXPECT_FALSE(source->ColorEachPoint());
    // Every series gets one point per region even where the cube has no cell, so that points at
    // the same index belong to the same region. The missing West and C cell becomes a null point
    // that keeps its label.
    for (vcl::TChartSeries* s : series) EXPECT_EQ(s->Count(), 4);
    EXPECT_TRUE(series[2]->Point(3).Null);
    EXPECT_EQ(series[2]->Point(3).Label, "West");
    EXPECT_FALSE(series[1]->Point(3).Null);
    EXPECT_EQ(chart->LeftAxis()->Title()->Caption(), "Sales");

    // Only the category axis left: a single series coloured per point.
    slice->Dims()->Find("Product")->MoveTo(da_outside, -1);
    chart->set_active(true);
    EXPECT_TRUE(view()->created_series().empty());
    EXPECT_TRUE(source->ColorEachPoint());
    EXPECT_EQ(source->Title(), "Sales");
    EXPECT_EQ(source->Count(), 4);
}

TEST_F(ChartTest, InactiveViewBuildsNothingButTitles) {
    view()->set_axis(2, ca_fact);
    // The chart was never activated, so the rebuild updates the axis captions but does not even
    // create the default source series.
    view()->rebuild_chart();
    EXPECT_EQ(view()->SrcSeries(), nullptr);
    EXPECT_EQ(chart->SeriesCount(), 0);
    EXPECT_EQ(chart->BottomAxis()->Title()->Caption(), "Region");
    EXPECT_EQ(chart->LeftAxis()->Title()->Caption(), "");
}

TEST_F(ChartTest, SeriesBindingErrors) {
    auto* series = vcl::Create<vcl::TLineSeries>(holder.get());
    TChartFacts* facts = view()->chart_facts();
    facts->chart_fact(0)->set_series(series);
    try {
        // The second binding must fail and leave the first intact. The message names Top, the fact
        // that was refused, not the one already holding the series.
        facts->chart_fact(1)->set_series(series);
        ADD_FAILURE();
    } catch (const EOLAPFieldError& e) {
        EXPECT_EQ(e.Code(), ERR_CHART_DUPL_SERIES);
        EXPECT_NE(std::string(e.Message()).find("Top"), std::string::npos) << e.Message();
    }
    EXPECT_EQ(facts->Find(series), facts->chart_fact(0));
    // A destroyed series unbinds itself.
    series->Free();
    EXPECT_EQ(facts->chart_fact(0)->Series(), nullptr);

    // A series of another chart in a fact.
    vcl::TOwned<TQuorvelChart> other(vcl::Create<TQuorvelChart>(nullptr));
    auto* foreign = vcl::Create<vcl::TBarSeries>(holder.get());
    foreign->SetName("Foreign");
    foreign->SetParentChart(other.get());
    // Binding accepts a series that sits in another chart. The mismatch surfaces later, in
    // check_series_chart, which returns false or raises depending on its argument.
    facts->chart_fact(1)->set_series(foreign);
    EXPECT_FALSE(view()->check_series_chart(false));
    try {
        view()->check_series_chart(true);
        ADD_FAILURE();
    } catch (const EOLAPStateError& e) {
        EXPECT_EQ(e.Code(), ERR_CHART_SERPARENT);
        EXPECT_NE(std::string(e.Message()).find("Foreign"), std::string::npos);
    }

    vcl::TOwned<TQuorvelChart> second(vcl::Create<TQuorvelChart>(nullptr));
    second->get_view()->set_slice(slice);
    CreateFactsFromCube(second->get_view(), 0, true);
    try {
        // Both views use the same slice and have facts of the same names, yet the fact is refused:
        // it must belong to this view's own collection.
        view()->set_source_fact(second->get_view()->chart_facts()->chart_fact(0));
        ADD_FAILURE();
    } catch (const EOLAPComponentError& e) {
        EXPECT_EQ(e.Code(), ERR_CHART_SOURCEFACT);
    }
}

TEST_F(ChartTest, SourceFactFallsBackToTheFirstVisibleFact) {
    TChartFacts* facts = view()->chart_facts();
    view()->set_source_fact(facts->chart_fact(2));
    EXPECT_EQ(view()->source_fact(), facts->chart_fact(2));
    facts->chart_fact(2)->Free();
    // Freeing the fact empties the weak reference. source_fact then picks the first visible fact
    // and stores it, which is why get_source_fact returns the same fact afterwards; called first,
    // it would have given null.
    EXPECT_EQ(view()->source_fact(), facts->chart_fact(0));
    EXPECT_EQ(view()->get_source_fact(), facts->chart_fact(0));
}

TEST_F(ChartTest, EndUpdateWithoutBeginRebuildsNothing) {
    view()->set_axis(2, ca_fact);
    chart->set_active(true);
    vcl::TChartSeries* first = view()->chart_facts()->chart_fact(0)->Series();
    ASSERT_TRUE(first);
    // An unmatched EndUpdate must neither drive the counter below zero nor rebuild. A negative
    // count would leave the next BeginUpdate and EndUpdate pair out of balance.
    view()->EndUpdate();
    EXPECT_EQ(view()->update_count(), 0);
    EXPECT_EQ(view()->chart_facts()->chart_fact(0)->Series(), first);
    view()->BeginUpdate();
    view()->EndUpdate();
    // The rebuild cloned afresh.
    EXPECT_NE(view()->chart_facts()->chart_fact(0)->Series(), nullptr);
    EXPECT_EQ(view()->update_count(), 0);
}

TEST_F(ChartTest, ViewCanOnlyBeReplacedByNull) {
    // Moves the axes away from their defaults first, which also clears Z, so that the reset after
    // set_view(nullptr) can be told apart from no change.
    view()->set_axis(0, ca_vertical);
    // Even the view the chart already has is refused; null is the one accepted value and means
    // starting over with default settings.
    EXPECT_THROW(chart->set_view(view()), EOLAPValueError);
    chart->set_view(nullptr);
    EXPECT_EQ(view()->get_axis(0), ca_horizontal);
    EXPECT_EQ(view()->get_axis(2), ca_vertical);
    EXPECT_FALSE(chart->get_active());
}

TEST_F(ChartTest, StoredChartKeepsUnknownPropertiesAndReadsOldNames) {
    auto* series = vcl::Create<vcl::TLineSeries>(holder.get());
    series->SetName("Series1");
    series->SetParentChart(chart);
    series->Bag().SetInteger("LinePen.Width", 3);
    series->Bag().SetString("Extra.Text", "kept");
    chart->MarginLeft.Set(7);
    chart->LeftWall()->Bag().SetInteger("Color", 255);
    chart->Title()->Bag().SetString("Font.Name", "Arial");
    auto* bound = vcl::Create<vcl::TBarSeries>(holder.get());
    bound->SetName("Series2");
    bound->SetParentChart(chart);
    view()->chart_facts()->chart_fact(2)->set_series(bound);
    // Parented to the chart but bound to no fact here. It is stored all the same, so the older
    // stream below can bind it to Sales by name.
    auto* spare = vcl::Create<vcl::TPieSeries>(holder.get());
    spare->SetName("Series3");
    spare->SetParentChart(chart);
    view()->set_src_series(series);
    view()->set_axis(0, ca_vertical);
    view()->set_source_fact(view()->chart_facts()->chart_fact(1));

    const std::string bytes = write(holder.get());
    const std::string text = as_text(bytes);
    EXPECT_EQ(text.find("Active"), std::string::npos) << text;
    EXPECT_NE(text.find("View.SourceFactName = 'Top'"), std::string::npos) << text;
    for (const char* kept : {"MarginLeft = 7", "LeftWall.Color = 255", "Title.Font.Name = 'Arial'",
                             "LinePen.Width = 3", "Extra.Text = 'kept'"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
    vcl::TOwned<TChartHolder> copy = read(bytes);
    auto* loaded = static_cast<TQuorvelChart*>(copy->FindComponent("Chart1"));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->get_view()->get_axis(0), ca_vertical);
    EXPECT_EQ(loaded->get_view()->SrcSeries(), copy->FindComponent("Series1"));
    EXPECT_EQ(loaded->get_view()->get_source_fact()->FieldName(), "Top");
    EXPECT_EQ(loaded->get_view()->chart_facts()->chart_fact(2)->Series(), copy->FindComponent("Series2"));
    // Writing the copy again must give identical bytes, which also covers properties not checked
    // one by one above.
    EXPECT_EQ(write(copy.get()), bytes);

    // An older stream: the axis and the series named on the chart itself.
    std::string old = text;
    const std::string x_line = "    View.XAxisSource = ca_vertical\r\n";
    ASSERT_NE(old.find(x_line), std::string::npos) << old;
    old.erase(old.find(x_line), x_line.size());
    const std::string anchor = "  object Chart1: TQuorvelChart\r\n";
    ASSERT_NE(old.find(anchor), std::string::npos);
    // HorizontalAxis and SingleFact stand on the chart but must reach its view. The current
    // XAxisSource and SourceFactName lines are taken out so they cannot compete with them.
    // Bad__Prop checks that an unknown property does not stop the load.
    old.insert(old.find(anchor) + anchor.size(),
               "    HorizontalAxis = ca_fact\r\n    Bad__Prop = 12\r\n    SingleFact = 'Low'\r\n");
    // Facts bound to series in the older "DepthFacts" form.
    const std::string source_line = "    View.SourceFactName = 'Top'\r\n";
    ASSERT_NE(old.find(source_line), std::string::npos);
    old.replace(
        old.find(source_line), source_line.size(),
        "    View.DepthFacts = <\r\n      item\r\n        FieldName = 'Extra'\r\n        Series = Series1\r\n"
        "      end\r\n      item\r\n        FieldName = 'Sales'\r\n        Series = Series3\r\n      "
        "end>\r\n");
    // Replacing the copy frees the earlier tree and with it the chart loaded points to, so that
    // pointer has to be looked up again.
    copy = read(from_text(old));
    loaded = static_cast<TQuorvelChart*>(copy->FindComponent("Chart1"));
    TChartView* old_view = loaded->get_view();
    EXPECT_EQ(old_view->get_axis(0), ca_fact);
    // Only X was named in the older form. Making it ca_fact pushes its default source,
    // ca_horizontal, over to Y, by the same rule as in AxisSourceRules.
    EXPECT_EQ(old_view->get_axis(1), ca_horizontal);
    EXPECT_EQ(old_view->get_source_fact()->FieldName(), "Low");
    TChartFacts* facts = old_view->chart_facts();
    // Extra is not among the view's facts, so loading has to add it, while the entry for Sales
    // binds its series to the fact that already exists.
    ASSERT_TRUE(facts->Find("Extra"));
    EXPECT_EQ(static_cast<TChartFact*>(facts->Find("Extra"))->Series(), copy->FindComponent("Series1"));
    EXPECT_EQ(static_cast<TChartFact*>(facts->Find("Sales"))->Series(), copy->FindComponent("Series3"));
}

} // namespace
} // namespace Quorvelcube
