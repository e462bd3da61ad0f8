// How charts and their series are described to the metadata stream: the
// meta object of a chart (its stored chart properties, its view's source
// series as its one child) and of a chart series (every published
// non-event property of the series class), and the factory behind the
// chart type names.
//
// A chart view is stored as the view-client entry "TQuorvelViewChartClient":
// the view, with its chart as child 0.
//
// Main thread only.
#pragma once

#include <map>

#include <string>

#include "components/chart/quorvel_chart.h"
#include "components/storage/meta_objects.h"
#include "components/storage/meta_types_views.h"

namespace Quorvelutils {

class TMetaQuorvelChart : public TMetaComponent<Quorvelcube::TQuorvelChart> {
public:
    Quorvelcube::TQuorvelChart* chart() const noexcept {
        return dynamic_cast<Quorvelcube::TQuorvelChart*>(FObject);
    }
    // The 36 stored chart properties, for every action.
    const TStoredNames* GetStoredPropNames(PropAction action) override;
    // The stored chart properties, then the view (both views made when
    // missing).
    void assign(vcl::TObject* source) override;
    // The chart's own state joined with its component state.
    vcl::TComponentState get_object_state() override;
    void set_object_state(vcl::TComponentState state) override;
    // Only a chart view client is a parent; nothing changes.
    bool set_parent_object(TQuorvelMetaObject* parent) override;
    // The view's source series, when it has one.
    int get_child_count() override;
    vcl::TObject* get_child(int index) override;
};

class TMetaViewChartClient : public MetaViewClientT<TMetaViewChartClient, Quorvelcube::TQuorvelChart> {
public:
    std::string get_client_type() const override { return "Chart"; }
    // Also "SourceFactName" (any case), which the view defines.
    bool IsPropertyStored(const std::string& name, PropAction action) override;
};

class TMetaChartSeries : public TMetaPersistent {
public:
    explicit TMetaChartSeries(vcl::TChartSeries* series);
    // The class registered under that name; none when no class is.
    explicit TMetaChartSeries(const std::string& class_name);

    std::string GetObjectTypeName() const override;
    const TStoredNames* GetStoredPropNames(PropAction action) override;
    vcl::TComponentState get_object_state() override;
    void set_object_state(vcl::TComponentState /*state*/) override {}
    // EOLAPMetadata 197 (the type name) without a series class.
    vcl::TObject* create_object(vcl::TComponent* owner) override;
    bool check_object(vcl::TObject* object) override;
    void set_object_name(const std::string& stored_name) override;
    // A parent whose object is no chart is refused; otherwise the series
    // goes to the parent's chart (none without one).
    bool set_parent_object(TQuorvelMetaObject* parent) override;
    vcl::TClass series_class() const noexcept { return class_; }

private:
    void init();

    vcl::TClass class_ = nullptr;
    std::string class_name_;
    TStoredNames names_;
};

// The factory of the chart type names (see the header comment).
TQuorvelMetaObject* ChartMetaFactory(uint32_t version, const std::string& type_name, vcl::TObject* object);
// Enters the chart type names into the meta-object registry (once). The
// registry also does this itself when it is first used, so that every
// metadata stream reads charts.
void RegisterChartMetaObjects();
// Registers the chart classes and adds the chart type names to a factory
// table; the registry's first-use set-up calls it.
void AddChartMetaTypes(std::map<std::string, TQuorvelMetaObject::TFactory>& m);

} // namespace Quorvelutils
