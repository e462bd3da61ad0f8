// Views: the node under a slice through which the slice's table is read as
// two axes of sections (rows on the vertical axis, columns on the
// horizontal one) and a set of facts. While active a view owns one engine
// view over its slice's engine slice; it keeps its settings while inactive
// (design flags, the maximum width and roll-up level of each axis, its
// dimensions and facts, its stylesheet) and pushes them into every new
// engine view.
//
// The grid's, the chart's and the external view derive from TQuorvelView and
// choose their fact and dimension collections, the control that shows them
// and extra activation steps through CreateFacts, CreateDims, get_client
// and activate.
//
// Notices on the view's chain: 0x10000 activation completed, 0x0FFFFFFF
// deactivation, 0x100 appearance or layout, 0x2000 / 0x4000 / 0x6000 the
// entries of the horizontal / vertical / both axes changed, 0x20000 loading
// finished, plus what the slice and the two collections announce.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "components/foundation/notify_chain.h"
#include "components/foundation/quorvel_struct.h"
#include "components/views/quorvel_datapoint.h"
#include "components/views/quorvel_slice.h"
#include "engine/query/view.h"
#include "platform/core/event.h"

namespace Quorvelcube {

class TQuorvelView;
class TQuorvelStylesheet;
class TViewDims;
class TViewDim;
class TViewFacts;
class TViewFact;

// The settings and queries of one axis of a view. The settings belong to
// the logical axis: while the view is Transposed the vertical axis object
// reads and writes the horizontal axis's record and the other way round.
class TViewAxis : public TWRefPersistent {
    VCL_CLASS(TViewAxis, TWRefPersistent)
public:
    TViewAxis(TQuorvelView* view = nullptr, Quorvelenums::TDimAxis axis = Quorvelenums::da_vertical);

    // From another axis: its MaxWidth and roll-up level; anything else: the
    // class library's conversion error.
    void Assign(vcl::TPersistent* source) override;
    vcl::TPersistent* GetOwner() const override;

    TQuorvelView* view() const noexcept { return view_; }
    Quorvelenums::TDimAxis axis() const noexcept { return axis_; }
    // The axis whose settings this object shows.
    Quorvelenums::TDimAxis logical_axis() const;
    // The engine axis of an active view (axis 0 vertical, 1 horizontal).
    PXOLAP::ViewAxis& engine_axis() const;

    // Entries of the engine axis; EOLAPStateError 275 while inactive.
    int32_t get_length() const;
    // Dimensions the axis shows: those of the engine axis while active,
    // otherwise the slice's dimensions on the logical axis up to MaxWidth.
    int32_t get_width() const;
    int32_t get_max_width() const;
    // A negative width means no limit (-1). Only while inactive (277); the
    // view then runs its change handler with 0x13.
    void set_max_width(int32_t width);
    // width + RollUpLevel, at least -1.
    int32_t get_drill_down_level() const;
    // EOLAPValueError 286 below -1; 287 at or beyond the width.
    void set_drill_down_level(int32_t level);
    // Always negative; while active read back from the engine axis.
    int32_t get_roll_up_level() const;
    // EOLAPValueError 287 for 0 or more; applies the levels.
    void set_roll_up_level(int32_t level);
    // The view dimension at position of this axis.
    TViewDim* get_dims(int32_t position) const;
    // Collapses the groups below the drill-down level and expands the
    // others; 0x6000 when the entries changed (inactive: 0x6000 at once).
    void update_maxlevel();

    static void DeclareProperties(vcl::TPropertyBuilder<TViewAxis>& b);

private:
    TQuorvelView* view_;
    Quorvelenums::TDimAxis axis_;
};

// One entry (section) of an axis by position: values, texts, level,
// collapse state, neighbourhood. Every operation reads the active view's
// engine axis (EOLAPStateError 275 while inactive); a position outside the
// axis raises the engine's range error.
class TViewAxisSection {
public:
    // EOLAPValueError 21 for a null axis.
    TViewAxisSection(TViewAxis* axis, int32_t position);

    TViewAxis* axis() const noexcept { return axis_; }
    int32_t position() const noexcept { return position_; }

    // The value of the dimension at level index (0 .. the section's level,
    // else EOLAPOutOfRange 286); a null value is an unassigned Variant.
    vcl::Variant& GetValue(int32_t index, vcl::Variant& value) const;
    vcl::Variant get_value(int32_t index) const;
    // The value as the view dimension at that level shows it.
    std::string GetDisplayText(int32_t index) const;
    // The section's level (-1 the grand total).
    int32_t get_drill_down_level() const;
    bool get_collapsed() const;
    // Collapses (mode > 0), expands (< 0) or toggles (0) the group of the
    // section's path at level; whether it was collapsed before. 0x100 when
    // the axis changed.
    bool collapse(int32_t level, int32_t mode);
    // Leading levels at which both sections name the same group.
    int32_t Coincidence(const TViewAxisSection& other) const;
    // Positions [first, end) of the group at level (-2: the section's own;
    // -1 .. 126, else EOLAPOutOfRange 286) the section belongs to.
    std::pair<int32_t, int32_t> Extent(int32_t level) const;

    PXOLAP::AxisSection engine_section() const;
    // The group of the section's path at its level, bound to the view's
    // slice.
    TQuorvelDatapoint get_datapoint() const;

private:
    TViewAxis* axis_;
    int32_t position_;
};

class TQuorvelView : public TNodeComponent, public TSliceViewLink {
    VCL_CLASS(TQuorvelView, TNodeComponent)
public:
    using TActionWaitEvent = TQuorvelCube::TActionWaitEvent;

    // The engine view of an active view, and the rolled-up tails (engine
    // dimension numbers, vertical and horizontal axis object) kept across
    // a re-layout of the slice.
    struct ViewPtr {
        PXOLAP::ViewP view;
        std::vector<int32_t> tails[2];
        bool saved = false;
    };
    struct TAxisSettings {
        int32_t MaxWidth = -1;
        int32_t RollUpLevel = -1;
    };
    // Design flags.
    enum : int { dfTransposed = 0, dfDescending = 1, dfNoTotals = 2, dfNoGrandTotals = 3 };

    explicit TQuorvelView(vcl::TComponent* owner);
    ~TQuorvelView() override;
    void BeforeDestruction() override;

    // The old "HSize" / "VSize" (read into the axes' MaxWidth) and old
    // properties that are skipped; while loading also the loading data's
    // "HDrillDownLevel" and "VDrillDownLevel".
    void DefineProperties(vcl::TFiler* filer) override;
    void InitBeforeReading() override;
    TLoadingData* CreateLoadingData() override;
    void loaded() override;
    void ParentNodeChanged() override;
    // Deactivates, then moves to the new slice (EInvalidOperation for
    // anything but a slice) and reacts to it as to 0x0FFFFFFF.
    void set_parent_node(TNodeComponent* node) override;
    vcl::TClass get_child_class() const override;
    vcl::TClass get_parent_class() const override;

    // The collections a descendant uses; the view owns them.
    virtual TViewFacts* CreateFacts();
    virtual TViewDims* CreateDims();
    // The control that shows the view; none here.
    virtual vcl::TComponent* get_client() { return nullptr; }
    // Activates the slice and builds the engine view with the stored
    // settings; 271 without a slice. A failure leaves the view inactive.
    virtual void activate();
    void deactivate();

    bool get_active() const noexcept { return FView != nullptr; }
    // Nothing when unchanged or while the view or its owner loads.
    void set_active(bool value);
    bool check_active_state(bool wanted, bool raise) const;
    // EOLAPStateError 275 with check while inactive, else null.
    ViewPtr* view(bool check) const;
    // EOLAPStateError 271 without a parent slice.
    TQuorvelSlice* EnsureSlice() const;
    TQuorvelSlice* get_slice() const;
    void set_slice(TQuorvelSlice* slice) { set_parent_node(slice); }

    // EOLAPValueError 26 for a non-geometric axis.
    TViewAxis* get_axis(Quorvelenums::TDimAxis axis) const;
    void set_axis(Quorvelenums::TDimAxis axis, TViewAxis* source);
    TViewAxis* get_axis_ndx(int32_t index) const { return get_axis(Quorvelenums::TDimAxis(index)); }
    void set_axis_ndx(int32_t index, TViewAxis* source) { set_axis(Quorvelenums::TDimAxis(index), source); }
    TViewAxis* VerticalAxis() const { return get_axis_ndx(0); }
    TViewAxis* HorizontalAxis() const { return get_axis_ndx(1); }
    void set_vertical_axis(TViewAxis* source) { set_axis_ndx(0, source); }
    void set_horizontal_axis(TViewAxis* source) { set_axis_ndx(1, source); }
    // The stored settings of a logical axis.
    TAxisSettings& axis_settings(Quorvelenums::TDimAxis logical);

    TViewDims* get_dims();
    TViewFacts* get_facts();
    void set_dims(TViewDims* dims);
    void set_facts(TViewFacts* facts);

    // While active read back from the engine view first.
    bool get_design_flag(int index);
    // Stored; pushed into an active engine view (0x100). On an inactive
    // view only Transposed announces.
    void set_design_flag(int index, bool value);
    bool Transposed() { return get_design_flag(dfTransposed); }
    void set_transposed(bool v) { set_design_flag(dfTransposed, v); }
    bool Descending() { return get_design_flag(dfDescending); }
    void set_descending(bool v) { set_design_flag(dfDescending, v); }
    bool NoTotals() { return get_design_flag(dfNoTotals); }
    void set_no_totals(bool v) { set_design_flag(dfNoTotals, v); }
    bool NoGrandTotals() { return get_design_flag(dfNoGrandTotals); }
    void set_no_grand_totals(bool v) { set_design_flag(dfNoGrandTotals, v); }
    // The stored bit alone (the engine view is not asked).
    bool stored_design_flag(int index) const noexcept;

    const std::string& NULLValueString() const noexcept { return FNULLValueString; }
    // Announces 0x100 when it changes.
    void set_null_value_string(const std::string& value);
    bool ActivateOnStart() const noexcept { return FActivateOnStart; }
    void set_activate_on_start(bool value) noexcept { FActivateOnStart = value; }
    TQuorvelStylesheet* Stylesheet() const noexcept { return FStylesheet; }
    // Listens to the new stylesheet and drops every cached style.
    void set_stylesheet(TQuorvelStylesheet* stylesheet);

    // Drill-down levels of the horizontal, then the vertical axis, in one
    // update.
    void SetDrillDownLevels(int32_t horizontal, int32_t vertical);
    // Orders the entries of axis by fact along section of the other axis;
    // 21 for a null fact, 26 for a non-geometric axis, 275 while inactive.
    // 0x2000 (horizontal) or 0x4000 (vertical) when the order changed.
    void SortByFact(TViewFact* fact, Quorvelenums::TDimAxis axis, int32_t section);
    // Natural order again: da_vertical the vertical axis, da_horizontal the
    // horizontal one, any other value both.
    void CancelFactSorting(Quorvelenums::TDimAxis axis);
    // The engine flags (0x01 descending, 0x02 no totals) of a dimension, or
    // of the whole view for null; 0 while inactive or off the axes.
    uint32_t GetDimFlags(TViewDim* dim);
    // Switches the flags to the given ones; the axes whose entries changed
    // (0x2000, 0x4000, 0x6000).
    uint32_t SetDimFlags(TViewDim* dim, uint32_t flags);

    void update_view_flags();
    void update_dim_flags(bool announce);
    void update_maxlevel();
    void invalidate_stylecaches();

    void WriteData(vcl::TFiler* /*filer*/) {}
    bool StoreData() const { return true; }

    void on_change(vcl::TObject* sender, uint32_t flags) override;
    void on_destroy(vcl::TObject* sender);
    void on_dims_change(vcl::TObject* sender, uint32_t flags, bool changing);
    void on_facts_change(vcl::TObject* sender, uint32_t flags, bool changing);
    void mark_used_facts(std::vector<bool>& used) override;
    void do_on_loaded();

    // The sum of the change counters of the engine view and its axes.
    static int64_t change_count(const ViewPtr* holder);
    TWaitActionEvent wait_handler() const;
    // A change announced to the view's clients, held inside an update of
    // the chain.
    void announce_change(uint32_t flags) { StateChanged(flags); }

    // Properties of the view that descendants publish, by bit.
    enum : uint32_t {
        vpSlice = 1u << 0,
        vpDims = 1u << 1,
        vpFacts = 1u << 2,
        vpHorizontalAxis = 1u << 3,
        vpVerticalAxis = 1u << 4,
        vpActivateOnStart = 1u << 5,
        vpTransposed = 1u << 6,
        vpDescending = 1u << 7,
        vpNoTotals = 1u << 8,
        vpNoGrandTotals = 1u << 9,
        vpStylesheet = 1u << 10,
        vpNULLValueString = 1u << 11,
        vpOnFactStateChanged = 1u << 12,
    };
    template <class V> static void declare_view_properties(vcl::TPropertyBuilder<V>& b, uint32_t which);

    vcl::TNotifyEvent OnFactStateChanged;
    TActionWaitEvent OnActionWait;

private:
    void save_tail(int axis_index);
    void restore_tail(int axis_index);

    std::unique_ptr<ViewPtr> FView;
    vcl::TOwned<TViewDims> FDims;
    vcl::TOwned<TViewFacts> FFacts;
    vcl::TOwned<TViewAxis> FAxes[2];
    notify_client_t FListener;
    std::string FNULLValueString;
    uint8_t FDesignFlags = 0;
    bool FActivateOnStart = false;
    TQuorvelStylesheet* FStylesheet = nullptr;
    // Horizontal logical axis, then vertical.
    TAxisSettings FSettings[2];
};

// A view without a display control of its own.
class TExternalView : public TQuorvelView {
    VCL_CLASS(TExternalView, TQuorvelView)
public:
    explicit TExternalView(vcl::TComponent* owner) : TQuorvelView(owner) {}
    static void DeclareProperties(vcl::TPropertyBuilder<TExternalView>& b);
};

// The post-load fix-up of a view: the old drill levels and the facts read
// hidden. For a view of an older stream a missing vertical level counts as
// 1; a stored level n > 0 that the axis can show sets DrillDownLevel n - 1,
// any other stored level sets RollUpLevel -1; then every fact that was not
// read hidden is made visible.
class TLoadingViewData : public TLoadingData {
public:
    static constexpr int32_t Absent = 0x7FFFFFFF;

    explicit TLoadingViewData(TQuorvelView* view) : view_(view) {}
    void DefineProperties(vcl::TFiler* filer);
    // Remembers a fact read hidden.
    void Add(TViewFact* fact);
    void FixComponent() override;

    int32_t HDrillDownLevel = Absent;
    int32_t VDrillDownLevel = Absent;

private:
    TQuorvelView* view_;
    std::vector<TViewFact*> hidden_;
};

template <class V> void TQuorvelView::declare_view_properties(vcl::TPropertyBuilder<V>& b, uint32_t which) {
    using View = TQuorvelView;
    if (which & vpSlice) b.object("Slice", &View::get_slice, [](V& v, TQuorvelSlice* s) { v.set_slice(s); });
    if (which & vpDims) b.object("Dims", [](const V& v) { return const_cast<V&>(v).get_dims(); },
                                 [](V& v, TViewDims* d) { v.set_dims(d); });
    if (which & vpFacts) b.object("Facts", [](const V& v) { return const_cast<V&>(v).get_facts(); },
                                  [](V& v, TViewFacts* f) { v.set_facts(f); });
    if (which & vpHorizontalAxis)
        b.object("HorizontalAxis", &View::HorizontalAxis, [](V& v, TViewAxis* a) { v.set_horizontal_axis(a); });
    if (which & vpVerticalAxis)
        b.object("VerticalAxis", &View::VerticalAxis, [](V& v, TViewAxis* a) { v.set_vertical_axis(a); });
    if (which & vpActivateOnStart)
        b.boolean("ActivateOnStart", &View::ActivateOnStart, [](V& v, bool x) { v.set_activate_on_start(x); })
            .defaults(false);
    auto flag = [&](const char* name, int index) {
        b.boolean(
             name, [index](const V& v) { return const_cast<V&>(v).get_design_flag(index); },
             [index](V& v, bool x) { v.set_design_flag(index, x); })
            .defaults(false);
    };
    if (which & vpTransposed) flag("Transposed", dfTransposed);
    if (which & vpDescending) flag("Descending", dfDescending);
    if (which & vpNoTotals) flag("NoTotals", dfNoTotals);
    if (which & vpNoGrandTotals) flag("NoGrandTotals", dfNoGrandTotals);
    if (which & vpStylesheet)
        b.object("Stylesheet", &View::Stylesheet, [](V& v, TQuorvelStylesheet* s) { v.set_stylesheet(s); });
    if (which & vpNULLValueString)
        b.string("NULLValueString", &View::NULLValueString, [](V& v, const std::string& s) {
            v.set_null_value_string(s);
        });
    if (which & vpOnFactStateChanged) b.event("OnFactStateChanged", &View::OnFactStateChanged, &View::OnFactStateChanged);
}

} // namespace Quorvelcube
