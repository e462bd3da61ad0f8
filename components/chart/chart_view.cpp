/*
 * Feeds a chart from an OLAP view: rebuild_chart() reads the view's cells and writes them as
 * points into chart series. Three axis sources say what x, y and z show; the one of x and y that
 * is not ca_fact supplies the categories, and z can split the points into several series. Setters,
 * loading and the view's change chain lead to rebuild_chart(), which update_count_ keeps from
 * running inside itself. Series are plain pointers, cleared by free notifications. While loading,
 * older property names are gathered in TLoadingChartData and resolved in FixComponent().
 */
#include "components/chart/chart_view.h"

#include <cmath>
#include <limits>

#include "components/chart/quorvel_chart.h"
#include "components/foundation/engine_exceptions.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "components/storage/storage_helper.h"
#include "components/views/quorvel_slice.h"
#include "engine/core/fact_set.h"
#include "engine/query/view.h"
#include "platform/streaming/filer.h"

namespace Quorvelcube {

using namespace Quorvelenums;
using Quorvelutils::TStorageHelper;

namespace {

// Every source other than ca_horizontal gives da_vertical, ca_fact and ca_none included, so a z
// source is checked with names_view_axis() first.
TDimAxis view_axis_of(TChartAxisSource source) {
    return source == ca_horizontal ? da_horizontal : da_vertical;
}

bool names_view_axis(TChartAxisSource source) {
    return source == ca_vertical || source == ca_horizontal;
}

// Lowers a counter on every way out.
struct CounterGuard {
    int32_t& counter;
    explicit CounterGuard(int32_t& c) : counter(c) { ++counter; }
    ~CounterGuard() {
        if (counter > 0) --counter;
    }
};

} // namespace

// ---- TChartFact ----

void TChartFact::assign(vcl::TPersistent* source) {
    TViewFact::assign(source);
    if (auto* other = dynamic_cast<TChartFact*>(source)) set_series(other->series_);
}

// Within one collection a series belongs to at most one fact; the check comes before any change,
// so a refused series leaves the old one bound. A fact outside a TChartFacts collection is neither
// checked nor reported.
void TChartFact::set_series(vcl::TChartSeries* series) {
    if (series == series_) return;
    auto* facts = dynamic_cast<TChartFacts*>(fields());
    if (series && facts) {
        TChartFact* bound = facts->Find(series);
        if (bound && bound != this) throw EOLAPFieldError(ERR_CHART_DUPL_SERIES, {FieldName()});
    }
    if (facts) facts->changing(ckSeries);
    series_ = series;
    if (series) {
        // The view hears when the series is destroyed and unbinds it through
        // remove_notification(); without this series_ would dangle. The collection that
        // read_depth_facts() fills has no view, so its facts are not registered.
        if (auto* view = dynamic_cast<TChartView*>(facts ? facts->site() : nullptr))
            series->FreeNotification(view);
    }
    if (facts) facts->on_changed(ckSeries);
}

void TChartFact::DeclareProperties(vcl::TPropertyBuilder<TChartFact>& b) {
    b.object("Series", &TChartFact::Series, [](TChartFact& f, vcl::TChartSeries* s) { f.set_series(s); });
}

// ---- TChartFacts ----

TChartFacts::TChartFacts(TChartView* view, vcl::TClass item_class) : TViewFacts(view, item_class) {
    // Add() casts new items to TChartFact without a test, so the item class is checked here.
    if (!item_class->InheritsFrom(TChartFact::StaticClass()))
        throw vcl::EInvalidOperation("The collection cannot contain items of this type");
}

TChartFact* TChartFacts::Find(vcl::TChartSeries* series) const {
    if (!series) return nullptr;
    for (int i = Count() - 1; i >= 0; --i)
        if (TChartFact* f = chart_fact(i); f && f->Series() == series) return f;
    return nullptr;
}

TChartFact* TChartFacts::Add(const std::string& name, vcl::TChartSeries* series) {
    TOLAPFields::Updating update(this);
    auto* fact = static_cast<TChartFact*>(add(name));
    fact->set_series(series);
    return fact;
}

// A fact counts as soon as a series is bound to it; neither its visibility nor the series' own
// active state matters.
bool TChartFacts::HasActiveSeries() const {
    for (int i = 0; i < Count(); ++i)
        if (TChartFact* f = chart_fact(i); f && f->Series()) return true;
    return false;
}

void TChartFacts::ClearValues() {
    for (int i = 0; i < Count(); ++i)
        if (TChartFact* f = chart_fact(i); f && f->Series()) f->Series()->Clear();
}

void TChartFacts::remove_notification(vcl::TComponent* component) {
    // Told from the component's base destructor: its class is gone, only
    // its address still identifies it.
    if (!component) return;
    for (int i = 0; i < Count(); ++i)
        if (TChartFact* f = chart_fact(i);
            f && f->Series() && static_cast<vcl::TComponent*>(f->Series()) == component)
            f->drop_series();
}

// ---- TChartView ----

TChartView::TChartView(vcl::TComponent* owner)
    : TQuorvelView(owner),
      listener_([this](vcl::TObject* sender, uint32_t flags) { on_chain_change(sender, flags); }, nullptr) {
    SetSubComponent(true);
    // Only the dimension at index 0 of an axis is charted, so both axes are held to a width of 1;
    // update_axis_size() restores this if it was changed.
    HorizontalAxis()->set_max_width(1);
    VerticalAxis()->set_max_width(1);
    set_activate_on_start(false);
    chain().add(&listener_);
}

TChartView::~TChartView() = default;

void TChartView::BeforeDestruction() {
    // The listener goes first, so that nothing done during the teardown starts a rebuild through
    // the chain. created_ is emptied without freeing the copies.
    chain().remove(&listener_);
    if (auto* owner = dynamic_cast<TQuorvelChart*>(Owner())) owner->view_destroyed(this);
    created_.clear();
    TQuorvelView::BeforeDestruction();
}

vcl::TCustomChart* TChartView::chart() const {
    return dynamic_cast<vcl::TCustomChart*>(Owner());
}

TViewFacts* TChartView::CreateFacts() {
    return vcl::Create<TChartFacts>(this);
}

TLoadingData* TChartView::CreateLoadingData() {
    return new TLoadingChartData(this);
}

void TChartView::on_chain_change(vcl::TObject* sender, uint32_t flags) {
    // Changes passed on from other senders are ignored, and a dying view is not rebuilt.
    if (sender == this && flags != ncDestroying) rebuild_chart();
}

void TChartView::notification(vcl::TComponent* component, vcl::TOperation operation) {
    if (operation == vcl::opRemove) {
        // Entries are set to null rather than erased; drop_created_series() skips them.
        for (auto& s : created_)
            if (s == component) s = nullptr;
        if (component == src_series_) src_series_ = nullptr;
        if (TChartFacts* facts = chart_facts()) facts->remove_notification(component);
    }
    TQuorvelView::notification(component, operation);
}

// rebuild_chart() refuses to run while the view is loading, so requests made meanwhile are made
// good here.
void TChartView::loaded() {
    TQuorvelView::loaded();
    rebuild_chart();
}

void TChartView::activate() {
    update_axis_size();
    TQuorvelView::activate();
}

// ---- axis sources ----

TChartAxisSource TChartView::get_axis(int index) const {
    return index >= 0 && index < 3 ? axes_[index] : ca_none;
}

// Keeps one of x and y on the fact and the other on a view axis, and z off that view axis. From
// horizontal, fact, vertical: setting x to ca_vertical gives vertical, fact, none; setting x to
// ca_fact gives fact, horizontal, vertical; setting z to ca_horizontal gives vertical, fact,
// horizontal. ca_none is ignored for x and y, and an index outside 0 to 2 changes nothing.
void TChartView::set_axis(int index, TChartAxisSource value) {
    TChartAxisSource &x = axes_[0], &y = axes_[1], &z = axes_[2];
    if (index == 0 || index == 1) {
        TChartAxisSource& self = axes_[index];
        TChartAxisSource& other = axes_[1 - index];
        if (value == ca_none || value == self) return;
        if (names_view_axis(value))
            other = ca_fact;
        else if (value == ca_fact && other == ca_fact)
            other = self;
        if (z == value) z = ca_none;
        self = value;
    } else if (index == 2) {
        if (value == z) return;
        if (names_view_axis(value)) {
            const TChartAxisSource w = value == ca_vertical ? ca_horizontal : ca_vertical;
            if (x == value)
                x = y == ca_fact ? w : ca_fact;
            else if (y == value)
                y = x == ca_fact ? w : ca_fact;
        }
        z = value;
    } else {
        return;
    }
    rebuild_chart();
}

TViewDim* TChartView::get_dim(TChartAxisSource source, int index) {
    return get_dims()->GetDim(view_axis_of(source), index);
}

void TChartView::update_axis_size() {
    const bool used[2] = {axes_[0] == ca_horizontal || axes_[1] == ca_horizontal || axes_[2] == ca_horizontal,
                          axes_[0] == ca_vertical || axes_[1] == ca_vertical || axes_[2] == ca_vertical};
    TViewAxis* axes[2] = {HorizontalAxis(), VerticalAxis()};
    for (int i = 0; i < 2; ++i) {
        TViewAxis* axis = axes[i];
        // The view is deactivated before the width changes; rebuild_chart() therefore reads
        // get_active() before it calls this, and activates the view again later.
        if (axis->get_max_width() != 1) {
            deactivate();
            axis->set_max_width(1);
        }
        // Level 0 only for an axis that one of the three sources names and whose width is above 0;
        // otherwise -1.
        axis->set_drill_down_level(used[i] && axis->get_width() > 0 ? 0 : -1);
    }
    set_design_flag(dfNoTotals, true);
}

// ---- source fact and series ----

TChartFact* TChartView::get_source_fact() const {
    return dynamic_cast<TChartFact*>(source_fact_.get());
}

void TChartView::set_source_fact(TChartFact* fact) {
    if (fact == get_source_fact()) return;
    if (fact && fact->GetSafeSite<TQuorvelView>() != this) throw EOLAPComponentError(ERR_CHART_SOURCEFACT);
    source_fact_ = fact;
    rebuild_chart();
}

// Falls back to the first visible fact and remembers it, so the choice stays even if another fact
// becomes the first. Unlike set_source_fact(), it starts no rebuild; rebuild_chart() itself calls
// it.
TChartFact* TChartView::source_fact() {
    if (TChartFact* fact = get_source_fact()) return fact;
    TViewFacts* facts = get_facts();
    if (facts->visible_count() == 0) return nullptr;
    auto* first = dynamic_cast<TChartFact*>(facts->get_visible_item(0));
    source_fact_ = first;
    return first;
}

void TChartView::watch(vcl::TChartSeries* series) {
    if (series) series->FreeNotification(this);
}

void TChartView::set_src_series(vcl::TChartSeries* series) {
    if (series == src_series_) return;
    // Only a series that the view owns, such as the default one, is freed; a series owned
    // elsewhere is just let go. src_series_ is cleared before Free(), so the old pointer is not in
    // use while the series is destroyed.
    if (src_series_ && src_series_->Owner() == this) {
        vcl::TChartSeries* old = src_series_;
        src_series_ = nullptr;
        old->Free();
    }
    src_series_ = series;
    watch(series);
    rebuild_chart();
}

void TChartView::create_default_series() {
    auto* series = vcl::Create<vcl::TBarSeries>(this);
    series->Marks()->SetStyle(vcl::smsValue);
    series->SetParentChart(chart());
    src_series_ = series;
    watch(series);
}

// The copy stays inactive until rebuild_chart() has filled it, and is listed in created_ so that
// the next rebuild frees it.
vcl::TChartSeries* TChartView::get_series_copy(vcl::TChartSeries* series) {
    vcl::TChartSeries* copy = vcl::CloneChartSeries(series);
    created_.push_back(copy);
    watch(copy);
    copy->SetActive(false);
    copy->SetParentChart(chart());
    return copy;
}

void TChartView::drop_created_series() {
    std::vector<vcl::TChartSeries*> created;
    // The list is taken out first, because Free() calls back into notification(), which walks
    // created_.
    created.swap(created_);
    for (vcl::TChartSeries* s : created)
        if (s) s->Free();
}

void TChartView::delete_all_series() {
    drop_created_series();
    vcl::TCustomChart* c = chart();
    if (!c) return;
    // Freeing series 0 moves the next one up, so index 0 is used throughout; the count taken at
    // the start bounds the loop even if a series does not leave the chart.
    for (int n = c->SeriesCount(); n > 0 && c->SeriesCount() > 0; --n) c->GetSeries(0)->Free();
}

// Looks for a fact whose series already sits in another chart. The facts are looked at only when
// the source series is missing or is in this chart; otherwise the result is true. With raise set,
// the exception names the first offender.
bool TChartView::check_series_chart(bool raise) {
    vcl::TCustomChart* own = chart();
    vcl::TChartSeries* offending = nullptr;
    if (!src_series_ || src_series_->ParentChart() == own) {
        TChartFacts* facts = chart_facts();
        for (int i = 0; facts && i < facts->Count() && !offending; ++i) {
            TChartFact* f = facts->chart_fact(i);
            if (f && f->Series() && f->Series()->ParentChart() && f->Series()->ParentChart() != own)
                offending = f->Series();
        }
    }
    if (offending && raise) throw EOLAPStateError(ERR_CHART_SERPARENT, {offending->Name()});
    return !offending;
}

// Only the call that brings the count to 0 rebuilds. A call without a matching begin leaves the
// count at 0 and does nothing.
void TChartView::EndUpdate() {
    if (update_count_ - 1 < 0) {
        update_count_ = 0;
        return;
    }
    if (--update_count_ == 0) rebuild_chart();
}

// ---- rebuild ----

double TChartView::cell_value(TViewFact* fact, int32_t column, int32_t row) {
    const int32_t n = fact->no();
    // NaN stands for "no value", which fill_series() turns into a null point: a fact with a
    // negative number, a cell without a point, a number of 255 or more, or a fact whose use
    // counter is 0.
    if (n < 0) return std::numeric_limits<double>::quiet_NaN();
    ViewPtr* holder = view(true);
    return EngineCall([&] {
        PXOLAP::View::Cell cell = holder->view->cell(column, row);
        if (cell.point.is_free()) return std::numeric_limits<double>::quiet_NaN();
        PXOLAP::FactSet* set = cell.point.permutation->facts();
        if (n >= 255 || !set || set->use_counters[n] == 0) return std::numeric_limits<double>::quiet_NaN();
        double value = set->registry->descriptor(n)->value(cell.point);
        if (std::isfinite(value)) value *= fact->ScaleFactor();
        return value;
    });
}

void TChartView::init_axis_caption(TViewDim* category) {
    vcl::TCustomChart* c = chart();
    // With facts on z each series has its own fact, so the value axis gets no caption. The right
    // and top axes repeat the left and bottom ones.
    TChartFact* fact = axes_[2] != ca_fact ? source_fact() : nullptr;
    const std::string fact_text = fact ? fact->get_display_label() : std::string();
    const std::string dim_text = category ? category->get_display_label() : std::string();
    const std::string left = axes_[1] == ca_fact ? fact_text : dim_text;
    const std::string bottom = axes_[0] == ca_fact ? fact_text : dim_text;
    c->LeftAxis()->Title()->SetCaption(left);
    c->BottomAxis()->Title()->SetCaption(bottom);
    c->RightAxis()->Title()->SetCaption(left);
    c->TopAxis()->Title()->SetCaption(bottom);
}

// Clears first, then checks whether there is anything to show: an inactive view, no fact or no
// category leaves the source and fact series empty, with the captions already set.
void TChartView::rebuild_chart() {
    if (update_count_ > 0 || is_loading()) return;
    if (TQuorvelSlice* slice = get_slice(); slice && !node_is_loaded(slice)) return;
    vcl::TCustomChart* owner_chart = chart();
    if (!owner_chart) return;

    ActionWorking busy(this, wait_handler(), 6, false);
    // Setters and notices set off below can call rebuild_chart() again; with the counter above 0
    // those calls return at once. The guard lowers it even when an exception leaves.
    CounterGuard guard(update_count_);

    // Read before update_axis_size(), which can deactivate the view; set_active(true) further down
    // restores it.
    const bool active = get_active();
    update_axis_size();
    const int32_t widths[2] = {HorizontalAxis()->get_width(), VerticalAxis()->get_width()};
    auto width_of = [&](TChartAxisSource s) { return widths[view_axis_of(s) == da_horizontal ? 0 : 1]; };
    TChartFacts* facts = chart_facts();
    const bool has_data = axes_[2] == ca_fact ? facts->visible_count() > 0 : source_fact() != nullptr;
    if (active && has_data && (widths[0] || widths[1])) busy.Start();

    drop_created_series();
    if (src_series_) src_series_->Clear();
    facts->ClearValues();

    // One of x and y is ca_fact; the other names the view axis whose sections become the labels.
    const TChartAxisSource category_source = axes_[0] == ca_fact ? axes_[1] : axes_[0];
    const bool has_category = width_of(category_source) > 0;
    TViewDim* category = has_category ? get_dim(category_source, 0) : nullptr;
    init_axis_caption(category);
    if (!active || !has_data || !has_category) return;

    busy.Start();
    if (!get_active()) set_active(true);
    check_series_chart(true);
    if (!src_series_) {
        create_default_series();
        src_series_->Clear();
    }
    src_series_->SetParentChart(owner_chart);
    src_series_->SetActive(false);
    for (int i = facts->Count() - 1; i >= 0; --i)
        if (TChartFact* f = facts->chart_fact(i); f && f->Series()) f->Series()->SetActive(false);
    src_series_->SetColorEachPoint(false);

    std::vector<vcl::TChartSeries*> series;
    std::vector<TViewFact*> series_facts;
    const bool facts_mode = axes_[2] == ca_fact;
    // In facts mode the source series is the pattern for copies and stays inactive, unless a fact
    // holds it.
    if (facts_mode) {
        {
            TOLAPFields::Updating update(facts);
            for (int i = 0; i < facts->Count(); ++i) {
                TChartFact* f = facts->chart_fact(i);
                // A visible fact without a series gets a copy of the source series.
                // drop_created_series() frees it at the next rebuild, and the free notification
                // unbinds it from the fact.
                if (f && f->get_visible() && !f->Series()) f->set_series(get_series_copy(src_series_));
            }
        }
        for (int i = 0; i < facts->Count(); ++i) {
            TChartFact* f = facts->chart_fact(i);
            if (!f || !f->Series()) continue;
            vcl::TChartSeries* s = f->Series();
            s->SetActive(false);
            s->SetColorEachPoint(false);
            s->Clear();
            if (f->get_visible()) {
                s->SetSeriesColor(vcl::GetDefaultColor(i));
                s->SetTitle(f->get_display_label());
                series.push_back(s);
                series_facts.push_back(f);
            }
        }
    } else if (names_view_axis(axes_[2]) && widths[0] && widths[1]) {
        TViewDim* dim = get_dim(axes_[2], 0);
        auto* slice_dim = dynamic_cast<TSliceDim*>(dim->get_parent_item());
        if (!slice_dim) throw vcl::EInvalidOperation("Field has no parent.");
        TViewAxis* axis = TQuorvelView::get_axis(view_axis_of(axes_[2]));
        const int32_t n = axis->get_length();
        for (int32_t i = 0; i < n; ++i) {
            // The source series shows section 0 and copies show the others: a z axis of length 3
            // takes src_series_ and two copies.
            vcl::TChartSeries* s = i == 0 ? src_series_ : get_series_copy(src_series_);
            series.push_back(s);
            s->SetSeriesColor(vcl::GetDefaultColor(i));
            s->Clear();
            s->SetTitle(TViewAxisSection(axis, i).GetDisplayText(slice_dim->get_position()));
        }
    } else {
        series.push_back(src_series_);
        if (TChartFact* f = source_fact()) src_series_->SetTitle(f->get_display_label());
    }
    // A single series colours each point separately; with several, the colour tells the series
    // apart. Facts mode leaves this off.
    if (!series.empty() && !facts_mode) series.front()->SetColorEachPoint(series.size() == 1);

    fill_series(category, series, series_facts, facts_mode);
    for (auto it = series.rbegin(); it != series.rend(); ++it) (*it)->SetActive(true);
}

void TChartView::fill_series(TViewDim* category, const std::vector<vcl::TChartSeries*>& series,
                             const std::vector<TViewFact*>& facts, bool facts_mode) {
    const TDimAxis a = category->get_axis();
    TViewAxis* axis = TQuorvelView::get_axis(a);
    TViewFact* source = facts_mode ? nullptr : source_fact();
    const int32_t length = axis->get_length();
    for (int32_t i = 0; i < length; ++i) {
        const std::string label = TViewAxisSection(axis, i).GetDisplayText(0);
        for (size_t j = 0; j < series.size(); ++j) {
            TViewFact* fact = facts_mode ? facts[j] : source;
            if (!fact) continue;
            // In facts mode the other view axis stays at 0; otherwise the series index is the
            // position on it. With a horizontal category, point 2 of series 1 is then cell (2, 1);
            // with a vertical one it is cell (1, 2).
            const int32_t other = facts_mode ? 0 : int32_t(j);
            const double value = a == da_horizontal ? cell_value(fact, i, other) : cell_value(fact, other, i);
            if (std::isnan(value))
                series[j]->AddNull(label);
            else if (axes_[0] == ca_fact)
                series[j]->AddX(value, label, vcl::clOwnSeriesColor);
            else
                series[j]->AddY(value, label, vcl::clOwnSeriesColor);
        }
    }
}

// ---- persistence ----

void TChartView::DefineProperties(vcl::TFiler* filer) {
    TQuorvelView::DefineProperties(filer);
    if (is_loading()) {
        filer->DefineProperty(
            "DepthFacts",
            [this](vcl::TReader* reader) {
                static_cast<TLoadingChartData*>(loading_data())->read_depth_facts(reader);
            },
            nullptr, false);
    }
    static const Quorvelutils::TRenamePropMap renamed[] = {
        {"HorizontalAxis", "XAxisSource"}, {"OldHorizonAxis", "XAxisSource"}, {"VerticalAxis", "YAxisSource"},
        {"Old_VertAxis", "YAxisSource"},   {"DepthAxis", "ZAxisSource"},      {nullptr, nullptr},
    };
    // "HorizontalAxis" and "VerticalAxis" are also the view axes' own
    // published names: only a bare value (no sub-property) is an old source.
    const std::string name = TStorageHelper::GetPropName(filer);
    if (name.find('.') == std::string::npos) TStorageHelper::ReadRenamedProperty(filer, this, renamed);

    std::string source_name;
    if (TChartFact* fact = get_source_fact()) source_name = fact->FieldName();
    TStorageHelper helper;
    const auto read = helper.DefineProperty(filer, "SourceFactName", source_name, !source_name.empty());
    std::string old_name;
    const auto read_old = TStorageHelper().DefineProperty(filer, "SingleFact", old_name, false);
    // The name found is only noted here; FixComponent() looks it up after it has merged the depth
    // facts. Outside loading, a name read is dropped.
    if ((read == TStorageHelper::stRead || read_old == TStorageHelper::stRead) && is_loading()) {
        auto* data = static_cast<TLoadingChartData*>(loading_data());
        data->source_fact_name = read == TStorageHelper::stRead ? source_name : old_name;
        data->has_source_fact_name = true;
    }
}

void TChartView::DeclareProperties(vcl::TPropertyBuilder<TChartView>& b) {
    declare_view_properties(b, vpSlice | vpDims | vpFacts | vpActivateOnStart | vpTransposed);
    auto axis = [&b](const char* name, int index, TChartAxisSource def) {
        b.property(
             name, [index](const TChartView& v) { return v.get_axis(index); },
             [index](TChartView& v, TChartAxisSource s) { v.set_axis(index, s); })
            .defaults(def);
    };
    axis("XAxisSource", 0, ca_horizontal);
    axis("YAxisSource", 1, ca_fact);
    axis("ZAxisSource", 2, ca_vertical);
    // Not stored itself; DefineProperties() writes the fact's name as "SourceFactName".
    b.object("SourceFact", &TChartView::get_source_fact, [](TChartView& v, TChartFact* f) {
         v.set_source_fact(f);
     }).stored(false);
    b.object("SrcSeries", &TChartView::SrcSeries,
             [](TChartView& v, vcl::TChartSeries* s) { v.set_src_series(s); });
}

// ---- TLoadingChartData ----

TLoadingChartData::TLoadingChartData(TChartView* view) : TLoadingViewData(view), view_(view) {}

TLoadingChartData::~TLoadingChartData() = default;

void TLoadingChartData::read_depth_facts(vcl::TReader* reader) {
    if (!depth_facts_) depth_facts_.reset(vcl::Create<TChartFacts>(nullptr));
    // ReadCollection() starts after the collection marker, so CheckValue() must consume it first.
    reader->CheckValue(vcl::vaCollection);
    reader->ReadCollection(depth_facts_.get());
}

// Merges the depth facts into the view's facts by name: a fact that exists takes over the depth
// fact's series, even a null one, and others are added. The source fact comes last, because its
// name may belong to a fact added here.
void TLoadingChartData::FixComponent() {
    TLoadingViewData::FixComponent();
    TChartFacts* facts = view_->chart_facts();
    if (depth_facts_ && facts) {
        TOLAPFields::Updating update(facts);
        for (int i = depth_facts_->Count() - 1; i >= 0; --i) {
            TChartFact* depth = depth_facts_->chart_fact(i);
            if (!depth) continue;
            if (auto* same = dynamic_cast<TChartFact*>(facts->Find(depth->FieldName(), false)))
                same->set_series(depth->Series());
            else
                facts->Add(depth->FieldName(), depth->Series());
        }
    }
    if (has_source_fact_name && facts)
        view_->set_source_fact(dynamic_cast<TChartFact*>(facts->Find(source_fact_name, true)));
}

} // namespace Quorvelcube
