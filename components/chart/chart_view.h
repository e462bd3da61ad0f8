// The view behind a chart: one view axis gives the points (the category
// axis) and either the other view axis or the list of facts gives the
// series. The view owns the chart facts (each may be bound to a series),
// remembers a source fact (drawn when the series come from dimension
// values) and a source series (the template generated series are cloned
// from), and rebuilds the chart's series whenever it is loaded, activated
// or changed.
//
// Axis sources: X the horizontal chart axis, Y the vertical one, Z the
// series. Exactly one of X and Y is ca_fact, the other names a view axis
// (the category axis), and Z never equals the category axis. Each view axis
// of a chart shows one dimension and no totals.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "components/foundation/quorvel_enums.h"
#include "components/foundation/weak_ref.h"
#include "components/views/quorvel_stylesheet.h"
#include "components/views/quorvel_view.h"
#include "components/views/view_fields.h"
#include "platform/chart/series.h"

namespace Quorvelcube {

class TChartView;

// Change kind announced around binding a series to a fact.
inline constexpr uint32_t ckSeries = 19;

class TChartFact : public TViewFact {
    VCL_CLASS(TChartFact, TViewFact)
public:
    explicit TChartFact(vcl::TCollection* collection) : TViewFact(collection) {}

    // The view-fact copy, then the series from a chart fact.
    void assign(vcl::TPersistent* source) override;

    vcl::TChartSeries* Series() const noexcept { return series_; }
    // Nothing for the current series; EOLAPFieldError 1375 naming this
    // fact for a series another fact of the collection has; otherwise the
    // collection announces kind 19 before and after.
    void set_series(vcl::TChartSeries* series);
    // Forgets the series without announcing (it is being destroyed).
    void drop_series() noexcept { series_ = nullptr; }

    static void DeclareProperties(vcl::TPropertyBuilder<TChartFact>& b);

private:
    vcl::TChartSeries* series_ = nullptr;
};

class TChartFacts : public TViewFacts {
    VCL_CLASS(TChartFacts, TViewFacts)
public:
    // item_class must derive from TChartFact (EInvalidOperation).
    explicit TChartFacts(TChartView* view, vcl::TClass item_class = TChartFact::StaticClass());

    TChartFact* chart_fact(int index) const { return dynamic_cast<TChartFact*>(Items(index)); }
    // The fact bound to series, searching from the last; null when none.
    TChartFact* Find(vcl::TChartSeries* series) const;
    using TViewFacts::Find;
    // A fact of that name bound to series, added inside an update.
    TChartFact* Add(const std::string& name, vcl::TChartSeries* series);
    bool HasActiveSeries() const;
    // Clears the points of every bound series.
    void ClearValues();
    // Unbinds a series being removed.
    void remove_notification(vcl::TComponent* component);
};

class TChartView : public TQuorvelView {
    VCL_CLASS(TChartView, TQuorvelView)
public:
    // Owner: the chart. A sub-component of it; each view axis at most one
    // dimension wide.
    explicit TChartView(vcl::TComponent* owner);
    ~TChartView() override;
    void BeforeDestruction() override;

    // "DepthFacts" (only while loading), the older axis names, then
    // "SourceFactName" and the older "SingleFact".
    void DefineProperties(vcl::TFiler* filer) override;
    void notification(vcl::TComponent* component, vcl::TOperation operation) override;
    // The view's loading end, then a rebuild.
    void loaded() override;
    TLoadingData* CreateLoadingData() override;
    TViewFacts* CreateFacts() override;
    vcl::TComponent* get_client() override { return Owner(); }
    // update_axis_size, then the view's activation.
    void activate() override;

    // X, Y, Z for 0, 1, 2; ca_none for any other index.
    Quorvelenums::TChartAxisSource get_axis(int index) const;
    // The axis-source rules; a rebuild when something changed.
    void set_axis(int index, Quorvelenums::TChartAxisSource value);
    // The view dimension at index of the view axis source maps to.
    TViewDim* get_dim(Quorvelenums::TChartAxisSource source, int index);

    TChartFacts* chart_facts() { return dynamic_cast<TChartFacts*>(get_facts()); }
    // The referenced source fact while it lives, else null.
    TChartFact* get_source_fact() const;
    // EOLAPComponentError 1376 for a fact of another view; a rebuild.
    void set_source_fact(TChartFact* fact);
    // The source fact, else the first visible fact (which becomes it).
    TChartFact* source_fact();
    vcl::TChartSeries* SrcSeries() const noexcept { return src_series_; }
    // Frees a source series the view owns; a rebuild.
    void set_src_series(vcl::TChartSeries* series);
    const std::vector<vcl::TChartSeries*>& created_series() const noexcept { return created_; }

    void BeginUpdate() noexcept { ++update_count_; }
    // Below 0 it stays 0 and nothing happens; at 0 a rebuild.
    void EndUpdate();
    int32_t update_count() const noexcept { return update_count_; }

    void rebuild_chart();
    // Whether the series in use belong to the view's chart;
    // EOLAPStateError 1373 with raise when not.
    bool check_series_chart(bool raise);
    void create_default_series();
    vcl::TChartSeries* get_series_copy(vcl::TChartSeries* series);
    void drop_created_series();
    void delete_all_series();
    void update_axis_size();
    vcl::TCustomChart* chart() const;

    static void DeclareProperties(vcl::TPropertyBuilder<TChartView>& b);

protected:
    // A fact's value in the cell (column, row) of the active view; NaN when
    // the cell holds none.
    virtual double cell_value(TViewFact* fact, int32_t column, int32_t row);

private:
    friend class TLoadingChartData;
    void on_chain_change(vcl::TObject* sender, uint32_t flags);
    void init_axis_caption(TViewDim* category);
    void fill_series(TViewDim* category, const std::vector<vcl::TChartSeries*>& series,
                     const std::vector<TViewFact*>& facts, bool facts_mode);
    void watch(vcl::TChartSeries* series);

    TWeakReference<TWRefCollectionItem> source_fact_;
    vcl::TChartSeries* src_series_ = nullptr;
    std::vector<vcl::TChartSeries*> created_;
    int32_t update_count_ = 0;
    Quorvelenums::TChartAxisSource axes_[3] = {Quorvelenums::ca_horizontal, Quorvelenums::ca_fact,
                                               Quorvelenums::ca_vertical};
    notify_client_t listener_;
};

// The deferred part of reading a chart view: facts stored by older
// versions under "DepthFacts" (bound to their series) and the source fact's
// name.
class TLoadingChartData : public TLoadingViewData {
public:
    explicit TLoadingChartData(TChartView* view);
    ~TLoadingChartData() override;
    void read_depth_facts(vcl::TReader* reader);
    void FixComponent() override;

    std::string source_fact_name;
    bool has_source_fact_name = false;

private:
    TChartView* view_;
    vcl::TOwned<TChartFacts> depth_facts_;
};

} // namespace Quorvelcube
