/*
 * Keeps one chart view inside a chart control and passes streaming and loading on to it. get_view
 * makes the view on demand, set_view(nullptr) destroys it, and view_destroyed drops the pointer
 * when the view goes away by itself. During streaming, ReadState prepares the view before the
 * chart's properties are read, and Loaded then finishes it in one of two ways.
 */
#include "components/chart/quorvel_chart.h"

#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "components/storage/storage_helper.h"

namespace Quorvelcube {

using Quorvelutils::TStorageHelper;

TQuorvelChart::TQuorvelChart(vcl::TComponent* owner) : vcl::TChart(owner) {
    if (!view_) view_ = CreateView();
}

TQuorvelChart::~TQuorvelChart() = default;

void TQuorvelChart::BeforeDestruction() {
    // view_ is cleared before Free, so a view_destroyed call made while the view dies finds
    // nothing left to clear.
    if (TChartView* view = view_) {
        view_ = nullptr;
        view->Free();
    }
    vcl::TChart::BeforeDestruction();
}

TChartView* TQuorvelChart::CreateView() {
    return vcl::Create<TChartView>(this);
}

TChartView* TQuorvelChart::get_view() {
    if (!view_) view_ = CreateView();
    return view_;
}

void TQuorvelChart::set_view(TChartView* view) {
    if (view) throw EOLAPValueError(ERR_CHART_INT_VIEW);
    if (TChartView* old = view_) {
        view_ = nullptr;
        old->Free();
    }
}

void TQuorvelChart::view_destroyed(TChartView* view) {
    if (view == view_) view_ = nullptr;
}

void TQuorvelChart::ReadState(vcl::TReader* reader) {
    if (!own_state_.Contains(vcl::csReading)) get_view()->InitBeforeReading();
    vcl::TChart::ReadState(reader);
}

void TQuorvelChart::Loaded() {
    vcl::TChart::Loaded();
    TChartView* view = get_view();
    // Either set may carry csLoading: own_state_ comes from set_object_state, ComponentState()
    // from the component itself. Both are read after the inherited Loaded has run.
    if ((own_state_ + ComponentState()).Contains(vcl::csLoading))
        view->rebuild_chart();
    else
        view->Loaded();
}

void TQuorvelChart::DefineProperties(vcl::TFiler* filer) {
    vcl::TChart::DefineProperties(filer);
    static const Quorvelutils::TRenamePropMap renamed[] = {
        {"SrcSeries", "View.SrcSeries"},
        {"SingleFact", "View.SourceFactName"},
        {"HorizontalAxis", "View.XAxisSource"},
        {"VerticalAxis", "View.YAxisSource"},
        {"Bad__Prop", nullptr},
        {nullptr, nullptr},
    };
    TStorageHelper::ReadRenamedProperty(filer, this, renamed);
}

void TQuorvelChart::DeclareProperties(vcl::TPropertyBuilder<TQuorvelChart>& b) {
    using C = TQuorvelChart;
    // Not stored, since the view holds the value; the const_cast is there because reading Active
    // may create the view.
    b.boolean(
         "Active", [](const C& c) { return const_cast<C&>(c).get_active(); },
         [](C& c, bool v) { c.set_active(v); })
        .stored(false);
    b.object(
        "View", [](const C& c) { return const_cast<C&>(c).get_view(); },
        [](C& c, TChartView* v) { c.set_view(v); });
}

} // namespace Quorvelcube
