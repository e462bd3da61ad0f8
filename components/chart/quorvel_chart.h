// The chart control: the chart stand-in with a chart view built in. The
// chart always has a view while it lives (made again on first need after
// View was set to null); the view is streamed as the chart's "View"
// sub-component, older streams' chart-level names are read into it, and
// every chart property the stand-in does not model round-trips through its
// property bags.
//
// Main thread only.
#pragma once

#include "components/chart/chart_view.h"
#include "platform/chart/chart.h"

namespace Quorvelcube {

class TQuorvelChart : public vcl::TChart {
    VCL_CLASS(TQuorvelChart, vcl::TChart)
public:
    explicit TQuorvelChart(vcl::TComponent* owner = nullptr);
    ~TQuorvelChart() override;
    void BeforeDestruction() override;

    // A new view owned by the chart; not stored (get_view stores one).
    TChartView* CreateView();
    TChartView* get_view();
    // Only null: the view is destroyed and made anew on next access; any
    // other value raises EOLAPValueError 1374.
    void set_view(TChartView* view);
    bool get_active() { return get_view()->get_active(); }
    void set_active(bool value) { get_view()->set_active(value); }
    // Called by the view being destroyed.
    void view_destroyed(TChartView* view);

    // The metadata reader's state set (loading 0, reading 1).
    vcl::TComponentState object_state() const noexcept { return own_state_; }
    void set_object_state(vcl::TComponentState state) noexcept { own_state_ = state; }

    // Unless the own state holds the reading flag, the view is prepared for
    // reading first.
    void ReadState(vcl::TReader* reader) override;
    // The chart's Loaded; then a rebuild when the metadata reader loads the
    // chart, else the view's own loading end.
    void Loaded() override;
    // The chart's definitions, then older names read into the view.
    void DefineProperties(vcl::TFiler* filer) override;

    static void DeclareProperties(vcl::TPropertyBuilder<TQuorvelChart>& b);

private:
    vcl::TComponentState own_state_;
    TChartView* view_ = nullptr;
};

} // namespace Quorvelcube
