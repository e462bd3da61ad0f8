/*
 * Checks which meta object a chart type name leads to, which properties a series stores, and how a
 * chart and its series are tied as parent and child. RegisterChartMetaObjects() comes first in
 * each test, so that lookups by name find the chart classes whichever test runs first; later calls
 * do nothing.
 */
#include "components/chart/chart_meta.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace Quorvelutils {
namespace {

TEST(ChartMeta, FactoryByTypeName) {
    RegisterChartMetaObjects();
    struct Case {
        const char* name;
        const char* meta; // "chart", "view client", "series", "series without class" or null
    } cases[] = {
        {"TQuorvelChart", "chart"},
        {"TLineSeries", "series"},
        {"TChartShape", "series"},
        {"TFooSeries", "series without class"},
        {"TSeriesX", nullptr},
        {"TSeriesSeries", nullptr},
        {"", nullptr},
        {"tlineseries", nullptr},
        {"TQuorvelViewChartClient", "view client"},
    };
    // The factory is called directly and without an object, so the name alone decides.
    // "TFooSeries" passes the test of its ending although no such class is registered, while
    // "tlineseries" fails because the comparison heeds case.
    for (const Case& c : cases) {
        std::unique_ptr<TQuorvelMetaObject> meta(ChartMetaFactory(0, c.name, nullptr));
        if (!c.meta) {
            EXPECT_EQ(meta, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(meta, nullptr) << c.name;
        if (std::string(c.meta) == "chart") {
            EXPECT_NE(dynamic_cast<TMetaQuorvelChart*>(meta.get()), nullptr);
            EXPECT_EQ(meta->GetObjectTypeName(), "TQuorvelChart");
            EXPECT_EQ(meta->GetStoredPropNames(TQuorvelMetaObject::pa_store_meta)->size(), 36u);
            continue;
        }
        if (std::string(c.meta) == "view client") {
            EXPECT_NE(dynamic_cast<TMetaViewChartClient*>(meta.get()), nullptr);
            EXPECT_EQ(meta->GetObjectTypeName(), "TQuorvelViewChartClient");
            // The lower-case spelling shows that the name is matched in any case.
            EXPECT_TRUE(meta->IsPropertyStored("sourcefactname", TQuorvelMetaObject::pa_store_data));
            continue;
        }
        auto* series = dynamic_cast<TMetaChartSeries*>(meta.get());
        ASSERT_NE(series, nullptr) << c.name;
        const bool has_class = std::string(c.meta) == "series";
        EXPECT_EQ(series->series_class() != nullptr, has_class) << c.name;
    }
    // The registry answers for the names; an unregistered one finds nothing.
    EXPECT_NE(TQuorvelMetaObject::GetMetaObject(0, "TPieSeries"), nullptr);
    // ChartMetaFactory would accept this name, but it was never entered in the registry, so the
    // factory is not asked.
    EXPECT_EQ(TQuorvelMetaObject::GetMetaObject(0, "TFooSeries"), nullptr);
}

TEST(ChartMeta, SeriesStoresItsPublishedNonEventProperties) {
    RegisterChartMetaObjects();
    TMetaChartSeries meta("TLineSeries");
    const auto* names = meta.GetStoredPropNames(TQuorvelMetaObject::pa_store_data);
    ASSERT_FALSE(names->empty());
    for (const char* name : {"Title", "SeriesColor", "LinePen", "Marks"})
        EXPECT_NE(std::find(names->begin(), names->end(), name), names->end()) << name;
    // rfind with position 0 matches only at the start, so this rejects names that begin with "On",
    // the way events are named, and lets "On" occur further in.
    for (const std::string& name : *names) EXPECT_NE(name.rfind("On", 0), 0u) << name;

    vcl::TOwned<Quorvelcube::TQuorvelChart> chart(vcl::Create<Quorvelcube::TQuorvelChart>(nullptr));
    // The chart is the owner of the new series, so the test does not free it.
    vcl::TObject* made = meta.create_object(chart.get());
    ASSERT_TRUE(meta.check_object(made));
    meta.set_object(made);
    TMetaQuorvelChart parent;
    parent.set_object(chart.get());
    EXPECT_TRUE(meta.set_parent_object(&parent));
    EXPECT_EQ(static_cast<vcl::TChartSeries*>(made)->ParentChart(), chart.get());

    // With no class registered, construction still succeeds and the failure comes only at
    // create_object.
    TMetaChartSeries nameless("TFooSeries");
    EXPECT_THROW(nameless.create_object(nullptr), vcl::EClassNotFound);
}

TEST(ChartMeta, ChartChildrenAndParent) {
    RegisterChartMetaObjects();
    vcl::TOwned<Quorvelcube::TQuorvelChart> chart(vcl::Create<Quorvelcube::TQuorvelChart>(nullptr));
    TMetaQuorvelChart meta;
    meta.set_object(chart.get());
    EXPECT_EQ(meta.get_child_count(), 0);
    // Owned by the chart and not by the view, so the view would not free it when another source
    // series replaces it.
    auto* series = vcl::Create<vcl::TBarSeries>(chart.get());
    chart->get_view()->set_src_series(series);
    EXPECT_EQ(meta.get_child_count(), 1);
    EXPECT_EQ(meta.get_child(0), series);
    EXPECT_FALSE(meta.set_parent_object(nullptr));
    TMetaQuorvelChart other;
    EXPECT_FALSE(meta.set_parent_object(&other));

    meta.set_object_state(vcl::TComponentState{vcl::csLoading});
    EXPECT_TRUE(meta.get_object_state().Contains(vcl::csLoading));
    EXPECT_TRUE(chart->object_state().Contains(vcl::csLoading));
}

} // namespace
} // namespace Quorvelutils
