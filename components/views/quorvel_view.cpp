/*
 * Connects a slice to an engine view and keeps that engine view in step with settings that outlive
 * it. Activation builds the engine object, then pushes the stored design flags, dimension flags
 * and roll-up levels into it; several getters read the engine back into the stored copy while the
 * view is active. Methods that alter engine state compare a change counter before and after the
 * call and announce on the notify chain only if it moved. Notices from the slice, the stylesheet
 * and the view itself meet in on_change, which may save or restore roll-up state, activate,
 * deactivate or pass the flags on.
 */
#include "components/views/quorvel_view.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "common/stopwatch.h"
#include "components/cube/quorvel_datatypes.h"
#include "components/foundation/engine_exceptions.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "components/foundation/start_stop.h"
#include "components/storage/load_data.h"
#include "components/storage/storage_helper.h"
#include "components/views/quorvel_stylesheet.h"
#include "components/views/view_fields.h"
#include "platform/classes/class_registry.h"
#include "platform/streaming/filer.h"

namespace Quorvelcube {

using namespace Quorvelenums;
using Quorvelutils::TStorageHelper;

namespace {

// The slice's slot for child nodes names this class; cube files name
// external views.
const bool view_registered = [] {
    vcl::RegisterClasses({TQuorvelView::StaticClass(), TExternalView::StaticClass()});
    return true;
}();

using ChainBracket = TStartStop<TUpdating<notify_chain_t>>;

bool geometric(TDimAxis axis) {
    return axis == da_vertical || axis == da_horizontal;
}

// Must be called from inside a catch handler, since a bare throw with no current exception
// terminates the program. Exceptions not derived from std::exception leave untranslated.
[[noreturn]] void rethrow_translated() {
    try {
        throw;
    } catch (const std::exception& e) {
        TranslateEngineException(e);
    }
}

// Maps every value other than da_vertical to 1, so callers holding an arbitrary axis have to test
// it with geometric() first, as get_axis does.
int engine_index(TDimAxis axis) {
    return axis == da_vertical ? 0 : 1;
}

} // namespace

// ---- TViewAxis ----

TViewAxis::TViewAxis(TQuorvelView* view, TDimAxis axis) : view_(view), axis_(axis) {}

// DrillDownLevel is not stored because it is derived from the width and RollUpLevel; streaming
// RollUpLevel and MaxWidth is enough to restore it.
void TViewAxis::DeclareProperties(vcl::TPropertyBuilder<TViewAxis>& b) {
    b.integer("MaxWidth", &TViewAxis::get_max_width, &TViewAxis::set_max_width).defaults(-1);
    b.integer("DrillDownLevel", &TViewAxis::get_drill_down_level, &TViewAxis::set_drill_down_level).stored(false);
    b.integer("RollUpLevel", &TViewAxis::get_roll_up_level, &TViewAxis::set_roll_up_level).defaults(-1);
}

vcl::TPersistent* TViewAxis::GetOwner() const {
    return view_;
}

// On a transposed view the vertical object yields da_horizontal, so settings stay with the logical
// axis when the axes swap. Transposed() asks the engine while the view is active.
TDimAxis TViewAxis::logical_axis() const {
    return view_ && view_->Transposed() ? GetOppositeAxis(axis_) : axis_;
}

// Indexed by the object's own axis, not by logical_axis(): settings follow the logical axis,
// engine data follows the displayed one.
PXOLAP::ViewAxis& TViewAxis::engine_axis() const {
    return *view_->view(true)->view->axes[engine_index(axis_)];
}

int32_t TViewAxis::get_length() const {
    PXOLAP::ViewAxis& a = engine_axis();
    return EngineCall([&] { return a.size(); });
}

// While inactive, the unsigned casts turn the "no limit" value -1 into the largest uint32_t, so
// the minimum picks the slice's width. With 3 slice dimensions, MaxWidth 2 gives 2 and MaxWidth -1
// gives 3.
int32_t TViewAxis::get_width() const {
    if (view_->get_active()) return engine_axis().levels();
    TQuorvelSlice* slice = view_->get_slice();
    if (!slice) return 0;
    const auto slice_width = uint32_t(slice->Dims()->GetAxisWidth(logical_axis()));
    const auto max_width = uint32_t(get_max_width());
    return int32_t(std::min(slice_width, max_width));
}

int32_t TViewAxis::get_max_width() const {
    return view_->axis_settings(logical_axis()).MaxWidth;
}

void TViewAxis::set_max_width(int32_t width) {
    // All negative widths collapse to -1 so that the comparison below recognises "no limit"
    // however it was written.
    if (width < 0) width = -1;
    TQuorvelView::TAxisSettings& settings = view_->axis_settings(logical_axis());
    if (width == settings.MaxWidth) return;
    // Checked after the equality test, so assigning the current width to an active view is
    // accepted and only a real change raises.
    view_->check_active_state(false, true);
    settings.MaxWidth = width;
    // With the view as sender, on_change turns 0x13 into 0x111 and adds 0x6000 if either axis has
    // a width limit, so clients then see 0x6111.
    view_->on_change(view_, 0x13);
}

// Width 3 with roll-up level -1 gives 2, the innermost level. An empty axis gives -1.
int32_t TViewAxis::get_drill_down_level() const {
    return std::max(-1, get_width() + get_roll_up_level());
}

// Converts to a distance from the width: with width 3, level 1 becomes roll-up -2. Level 3 would
// become 0, which set_roll_up_level refuses.
void TViewAxis::set_drill_down_level(int32_t level) {
    if (level < -1) throw EOLAPValueError(ERR_V_DRILLDOWN_LEVEL, {level});
    set_roll_up_level(level - get_width());
}

// Has a side effect while active: the engine's level overwrites the stored one. Code that needs
// the stored value must read axis_settings() directly.
int32_t TViewAxis::get_roll_up_level() const {
    TQuorvelView::TAxisSettings& settings = view_->axis_settings(logical_axis());
    if (!view_->get_active()) return settings.RollUpLevel;
    PXOLAP::ViewAxis& a = engine_axis();
    // The result is dropped; the call counts only for what it does to the axis before max_level
    // and levels() are read.
    EngineCall([&] { a.size(); });
    settings.RollUpLevel = a.max_level - a.levels();
    return settings.RollUpLevel;
}

void TViewAxis::set_roll_up_level(int32_t level) {
    if (level >= 0) throw EOLAPValueError(ERR_V_ROLLUP_LEVEL, {level});
    if (level == get_roll_up_level()) return;
    // Stored before update_maxlevel() runs, because that method takes the level from the settings
    // record rather than from an argument.
    view_->axis_settings(logical_axis()).RollUpLevel = level;
    update_maxlevel();
}

TViewDim* TViewAxis::get_dims(int32_t position) const {
    return view_->get_dims()->GetDim(axis_, position);
}

// Turns the stored roll-up level into a collapsed or expanded state per engine level. Inactive
// views have nothing to apply and only announce; an axis without dimensions falls back to -1.
void TViewAxis::update_maxlevel() {
    if (!view_->get_active()) {
        view_->chain().announce(0x6000);
        return;
    }
    // Read directly, not through get_roll_up_level(), which would replace the stored level with
    // the engine's. This is how a level set while inactive reaches a newly built engine view.
    TQuorvelView::TAxisSettings& settings = view_->axis_settings(logical_axis());
    const int32_t width = get_width();
    if (width == 0) {
        settings.RollUpLevel = -1;
        return;
    }
    // Limits the level to one step beyond the width: width 3 with -5 becomes -4, which makes the
    // limit below -1 and collapses from the grand total down.
    if (width + settings.RollUpLevel <= -1) settings.RollUpLevel = -width - 1;
    ChainBracket bracket(view_->chain());
    TQuorvelView::ViewPtr* holder = view_->view(true);
    const int64_t before = TQuorvelView::change_count(holder);
    const bool designing = view_->ComponentState().Contains(vcl::csDesigning);
    // In the designer the limit equals the width, which no level in the loop reaches, so
    // everything is expanded while the stored level stays as it is.
    const int32_t limit = designing ? width : width + settings.RollUpLevel;
    PXOLAP::ViewAxis& a = engine_axis();
    EngineCall([&] {
        // Width 3 and roll-up -2 give limit 1: levels -1 and 0 are expanded and level 1 is
        // collapsed. The innermost level, here 2, has nothing below it to hide and is set to
        // expanded separately.
        for (int32_t level = -1; level <= width - 2; ++level) a.set_level_state(level, level >= limit);
        a.set_level_state(width - 1, false);
    });
    if (TQuorvelView::change_count(holder) != before) view_->chain().announce(0x6000);
}

// The width goes first. If this view is active and the widths differ, set_max_width raises before
// the roll-up level has been touched. The bracket joins the notices of both setters into one
// update.
void TViewAxis::Assign(vcl::TPersistent* source) {
    auto* other = dynamic_cast<TViewAxis*>(source);
    if (!other) {
        TWRefPersistent::Assign(source);
        return;
    }
    if (other == this) return;
    ChainBracket bracket(view_->chain());
    set_max_width(other->view_->axis_settings(other->logical_axis()).MaxWidth);
    set_roll_up_level(other->get_roll_up_level());
}

// ---- TViewAxisSection ----

TViewAxisSection::TViewAxisSection(TViewAxis* axis, int32_t position) : axis_(axis), position_(position) {
    if (!axis) NullArgument();
}

// Looked up afresh on each call, since the object keeps only an axis and a position. After a sort
// or re-layout the same object therefore describes whatever entry now stands at that position.
PXOLAP::AxisSection TViewAxisSection::engine_section() const {
    PXOLAP::ViewAxis& a = axis_->engine_axis();
    return EngineCall([&] {
        a.size();
        return PXOLAP::AxisSection(a, position_);
    });
}

TQuorvelDatapoint TViewAxisSection::get_datapoint() const {
    const PXOLAP::AxisSection section = engine_section();
    auto* d = new TQuorvelDatapoint::Datapoint;
    d->point = section.point();
    d->keep = section.perm;
    d->bind(axis_->view()->get_slice());
    return TQuorvelDatapoint::wrap(d);
}

int32_t TViewAxisSection::get_drill_down_level() const {
    return engine_section().level;
}

bool TViewAxisSection::get_collapsed() const {
    return engine_section().collapsed();
}

// The permitted indexes run from 0 to the section's level, so a grand total at level -1 accepts
// none. read_values() has to run before the buffer is converted.
vcl::Variant& TViewAxisSection::GetValue(int32_t index, vcl::Variant& value) const {
    PXOLAP::AxisSection section = engine_section();
    CheckRange(index, 0, section.level, ERR_V_DRILLDOWN_LEVEL);
    EngineCall([&] { section.read_values(); });
    return EngineValueToVariant(section.value_type->field(index), section.buffer.data(), value);
}

vcl::Variant TViewAxisSection::get_value(int32_t index) const {
    vcl::Variant value;
    GetValue(index, value);
    return value;
}

std::string TViewAxisSection::GetDisplayText(int32_t index) const {
    const vcl::Variant value = get_value(index);
    return axis_->get_dims(index)->GetDisplayText(value);
}

// The mode is split into two engine arguments, "toggle" for 0 and the wanted state for the rest.
// The result is the state before the call, whether or not anything changed.
bool TViewAxisSection::collapse(int32_t level, int32_t mode) {
    TQuorvelView* view = axis_->view();
    TQuorvelView::ViewPtr* holder = view->view(true);
    const int64_t before = TQuorvelView::change_count(holder);
    PXOLAP::ViewAxis& a = axis_->engine_axis();
    const bool was = EngineCall([&] { return a.collapse(position_, level, mode == 0, mode > 0); });
    if (TQuorvelView::change_count(holder) != before) view->chain().announce(0x100);
    return was;
}

// Counts equal leading coordinates and stops at the first difference: paths (2, 5, 1) and (2, 5,
// 7) give 2. The shorter path bounds the count, so sections of different levels can be compared.
int32_t TViewAxisSection::Coincidence(const TViewAxisSection& other) const {
    const PXOLAP::AxisSection a = engine_section();
    const PXOLAP::AxisSection b = other.engine_section();
    const auto ca = a.point().coordinates(false);
    const auto cb = b.point().coordinates(false);
    const size_t n = std::min(ca->size(), cb->size());
    int32_t k = 0;
    while (size_t(k) < n && (*ca)[size_t(k)] == (*cb)[size_t(k)]) ++k;
    return k;
}

std::pair<int32_t, int32_t> TViewAxisSection::Extent(int32_t level) const {
    const PXOLAP::AxisSection section = engine_section();
    // Replaced before the range check, whose lower bound of -1 would otherwise reject -2.
    if (level == -2) level = section.level;
    CheckRange(level, -1, 126, ERR_V_DRILLDOWN_LEVEL);
    // A level deeper than the section's own has no group here, so the range covers just this
    // entry: position 7 gives [7, 8).
    if (level > section.level) return {position_, position_ + 1};
    const auto coordinates = section.point().coordinates(false);
    // Level n needs n + 1 coordinates: level 0 takes one and level -1 takes none. The test above
    // ensures that level does not exceed the section's own.
    const std::vector<int32_t> prefix(coordinates->begin(), coordinates->begin() + (level + 1));
    PXOLAP::ViewAxis& a = axis_->engine_axis();
    // The section's own entry lies inside the group.
    return EngineCall([&] { return a.extent(prefix, false, position_); });
}

// ---- TQuorvelView: construction ----

TQuorvelView::TQuorvelView(vcl::TComponent* owner)
    : TNodeComponent(owner),
      FAxes{vcl::TOwned<TViewAxis>(vcl::Create<TViewAxis>(this, da_vertical)),
            vcl::TOwned<TViewAxis>(vcl::Create<TViewAxis>(this, da_horizontal))},
      FListener([this](vcl::TObject* s, uint32_t f) { on_change(s, f); },
                [this](vcl::TObject* s) { on_destroy(s); }) {}

// Releases the engine view before the facts and dimensions. Left to the members' reverse
// declaration order, the engine view would go last.
TQuorvelView::~TQuorvelView() {
    FView.reset();
    FFacts.reset();
    FDims.reset();
}

// Detaches the view while it is still a complete object. Exceptions are swallowed so that
// destruction goes on; if deactivation fails, the engine view is dropped directly.
void TQuorvelView::BeforeDestruction() {
    Destroying();
    try {
        set_active(false);
    } catch (...) {
        FView.reset();
    }
    try {
        set_parent_node(nullptr);
    } catch (...) {
    }
    // The stylesheet's chain holds a pointer to FListener, which dies with the view. Done by hand
    // instead of through set_stylesheet(), which would also invalidate caches and announce.
    if (FStylesheet) FStylesheet->chain().remove(&FListener);
    FStylesheet = nullptr;
    TNodeComponent::BeforeDestruction();
}

void TExternalView::DeclareProperties(vcl::TPropertyBuilder<TExternalView>& b) {
    declare_view_properties(b, vpDims | vpFacts | vpHorizontalAxis | vpVerticalAxis | vpTransposed | vpDescending |
                                   vpNoTotals | vpNoGrandTotals | vpStylesheet | vpNULLValueString);
}

vcl::TClass TQuorvelView::get_child_class() const {
    return TNodeComponent::StaticClass();
}

vcl::TClass TQuorvelView::get_parent_class() const {
    return TQuorvelSlice::StaticClass();
}

TViewFacts* TQuorvelView::CreateFacts() {
    return vcl::Create<TViewFacts>(this);
}

TViewDims* TQuorvelView::CreateDims() {
    return vcl::Create<TViewDims>(this);
}

// Created on first use because CreateDims is virtual, and a call from the constructor would not
// reach a descendant's override. get_facts works the same way.
TViewDims* TQuorvelView::get_dims() {
    if (!FDims) FDims.reset(CreateDims());
    return FDims.get();
}

TViewFacts* TQuorvelView::get_facts() {
    if (!FFacts) FFacts.reset(CreateFacts());
    return FFacts.get();
}

// Copies into the collection the view owns instead of replacing it, so pointers obtained from
// get_dims() stay valid and the argument remains the caller's.
void TQuorvelView::set_dims(TViewDims* dims) {
    get_dims()->Assign(dims);
}

void TQuorvelView::set_facts(TViewFacts* facts) {
    get_facts()->Assign(facts);
}

TViewAxis* TQuorvelView::get_axis(TDimAxis axis) const {
    if (!geometric(axis)) NonGeometricalAxis(axis);
    return FAxes[engine_index(axis)].get();
}

void TQuorvelView::set_axis(TDimAxis axis, TViewAxis* source) {
    get_axis(axis)->Assign(source);
}

// The order is the reverse of engine_index(): record 0 is horizontal here, while engine axis 0 is
// vertical. The two indexes must not be interchanged.
TQuorvelView::TAxisSettings& TQuorvelView::axis_settings(TDimAxis logical) {
    return FSettings[logical == da_horizontal ? 0 : 1];
}

TQuorvelSlice* TQuorvelView::get_slice() const {
    return dynamic_cast<TQuorvelSlice*>(parent_node());
}

TQuorvelSlice* TQuorvelView::EnsureSlice() const {
    TQuorvelSlice* slice = get_slice();
    if (!slice) throw EOLAPStateError(ERR_V_NO_SLICE);
    return slice;
}

TQuorvelView::ViewPtr* TQuorvelView::view(bool check) const {
    if (!FView && check) ActiveStateError(true, ERR_V_INACTIVE, ERR_V_ACTIVE);
    return FView.get();
}

bool TQuorvelView::check_active_state(bool wanted, bool raise) const {
    if (get_active() == wanted) return true;
    if (raise) ActiveStateError(wanted, ERR_V_INACTIVE, ERR_V_ACTIVE);
    return false;
}

// Meaningful only as a comparison of two readings around an engine call. Widening the first term
// makes the whole sum 64-bit.
int64_t TQuorvelView::change_count(const ViewPtr* holder) {
    if (!holder || !holder->view) return 0;
    const PXOLAP::View& v = *holder->view;
    return int64_t(v.change_count) + v.axes[0]->change_count + v.axes[1]->change_count;
}

TWaitActionEvent TQuorvelView::wait_handler() const {
    if (!OnActionWait) return {};
    return OnActionWait.Function();
}

// ---- activation ----

void TQuorvelView::set_active(bool value) {
    // A request made during loading is dropped, not remembered; do_on_loaded() activates later if
    // ActivateOnStart is set.
    if (value == get_active() || is_loading()) return;
    if (value)
        activate();
    else
        deactivate();
}

// Order matters throughout. The slice comes first because the engine view is built over its engine
// slice, and FView is set before the remaining steps because they do nothing on an inactive view.
// The activation notice goes out last, inside the same bracket as the notices of the steps before
// it.
void TQuorvelView::activate() {
    TQuorvelSlice* slice = EnsureSlice();
    slice->set_active(true);
    auto width = [&](TDimAxis logical) {
        const int32_t w = axis_settings(logical).MaxWidth;
        // An unlimited width of -1 is passed to the engine as 0x7FFFFFFF.
        return w < 0 ? uint32_t(0x7FFFFFFF) : uint32_t(w);
    };
    try {
        auto holder = std::make_unique<ViewPtr>();
        EngineCall([&] {
            holder->view = PXOLAP::ViewP(new PXOLAP::View(slice->slice(), width(da_vertical), width(da_horizontal)));
        });
        FView = std::move(holder);
        get_facts()->reset_parent();
        ChainBracket bracket(chain());
        get_dims()->Resync();
        UpdateSliceFactUsage(slice);
        update_view_flags();
        // False suppresses the separate notice, as the activation notice follows anyway.
        update_dim_flags(false);
        update_maxlevel();
        StateChanged(0x10000);
    } catch (...) {
        // If building the engine view failed, FView is still null and this does nothing; after a
        // later failure it undoes the activation. An error raised here is swallowed, and once its
        // handler ends the original exception is current again for rethrow_translated().
        try {
            set_active(false);
        } catch (...) {
            FView.reset();
        }
        rethrow_translated();
    }
}

// FView is emptied before the engine view is destroyed, so get_active() is already false for code
// that runs during the release and the notices. Fact usage is updated afterwards, when
// mark_used_facts() contributes nothing for this view.
void TQuorvelView::deactivate() {
    std::unique_ptr<ViewPtr> holder = std::move(FView);
    holder.reset();
    get_dims()->reset_parent(nullptr);
    get_facts()->reset_parent();
    UpdateSliceFactUsage(get_slice());
    StateChanged(ckEverything);
}

// Only sets entries to true and never clears any, so marks already in the vector survive. Fact
// numbers outside the vector are skipped.
void TQuorvelView::mark_used_facts(std::vector<bool>& used) {
    if (!get_active()) return;
    TViewFacts* facts = get_facts();
    facts->sync_counts();
    for (int32_t i = 0; i < facts->visible_count(); ++i) {
        const int32_t n = facts->get_visible_item(i)->no();
        if (n >= 0 && size_t(n) < used.size()) used[size_t(n)] = true;
    }
}

// ---- design flags ----

bool TQuorvelView::stored_design_flag(int index) const noexcept {
    return index >= 0 && index <= 3 && (FDesignFlags >> index) & 1u;
}

// Refreshes the stored bit from the engine before returning it. Transposed has its own engine
// field; the others sit one bit lower in the engine's flags, so index 1 is 0x01, index 2 is 0x02
// and index 3 is 0x04.
bool TQuorvelView::get_design_flag(int index) {
    if (index < 0 || index > 3) return false;
    if (ViewPtr* holder = FView.get()) {
        const PXOLAP::View& v = *holder->view;
        const bool on = index == dfTransposed ? v.swapped : (v.flags & (1u << (index - 1))) != 0;
        FDesignFlags = uint8_t(on ? FDesignFlags | (1u << index) : FDesignFlags & ~(1u << index));
    }
    return stored_design_flag(index);
}

void TQuorvelView::set_design_flag(int index, bool value) {
    if (value == get_design_flag(index)) return;
    if (index >= 0 && index <= 3)
        FDesignFlags = uint8_t(value ? FDesignFlags | (1u << index) : FDesignFlags & ~(1u << index));
    if (ViewPtr* holder = FView.get()) {
        PXOLAP::View& v = *holder->view;
        if (index == dfTransposed) {
            if (v.swapped == value) return;
            EngineCall([&] { v.swap_axes(); });
        } else if (index >= 1 && index <= 3) {
            EngineCall([&] { v.set_flags(1u << (index - 1), value); });
        }
        StateChanged(0x100);
        return;
    }
    if (index == dfTransposed) StateChanged(0x100);
}

void TQuorvelView::update_view_flags() {
    if (!get_active()) return;
    ChainBracket bracket(chain());
    for (int i = 0; i <= 3; ++i) {
        // Must be read before set_design_flag(), whose comparison goes through get_design_flag()
        // and overwrites this bit with the engine's. A stored 1 over an engine 0 is thus still
        // pushed.
        const bool stored = stored_design_flag(i);
        set_design_flag(i, stored);
    }
}

// ---- dimension flags, levels ----

uint32_t TQuorvelView::GetDimFlags(TViewDim* dim) {
    ViewPtr* holder = FView.get();
    if (!holder) return 0;
    if (!dim) return holder->view->flags;
    if (!geometric(dim->get_axis())) return 0;
    return holder->view->dim_flags(dim->no());
}

// Only the differences reach the engine: going from 0x01 to 0x02 switches 0x02 on and then 0x01
// off. Each step reports its axis only if the change counter moved, and the results are combined.
// The caller has to announce them.
uint32_t TQuorvelView::SetDimFlags(TViewDim* dim, uint32_t flags) {
    const uint32_t current = GetDimFlags(dim);
    ViewPtr* holder = FView.get();
    auto step = [&](uint32_t mask, bool on) -> uint32_t {
        if (mask == 0 || !holder) return 0;
        const TDimAxis axis = dim ? dim->get_axis() : da_vertical;
        if (dim && axis == da_outside) return 0;
        const int64_t before = change_count(holder);
        EngineCall([&] {
            if (dim)
                holder->view->set_dim_flags(dim->no(), mask, on);
            else
                holder->view->set_flags(mask, on);
        });
        if (change_count(holder) == before) return 0;
        if (!dim) return 0x6000;
        return axis == da_horizontal ? 0x2000 : 0x4000;
    };
    return step(flags & ~current, true) | step(current & ~flags, false);
}

void TQuorvelView::update_dim_flags(bool announce) {
    if (!get_active()) return;
    TViewDims* dims = get_dims();
    uint32_t result = 0;
    for (int i = dims->Count() - 1; i >= 0; --i) {
        TViewDim* dim = dims->Items(i);
        result |= SetDimFlags(dim, dim->GetDimFlags());
    }
    if (announce && result) StateChanged(result);
}

void TQuorvelView::update_maxlevel() {
    if (!get_active()) return;
    // Declared before the bracket and so destroyed after it: the chain's update closes while the
    // action still counts as running.
    ActionWorking busy(this, wait_handler(), 4);
    ChainBracket bracket(chain());
    StateChanged(0x100);
    HorizontalAxis()->update_maxlevel();
    VerticalAxis()->update_maxlevel();
}

void TQuorvelView::SetDrillDownLevels(int32_t horizontal, int32_t vertical) {
    ChainBracket bracket(chain());
    HorizontalAxis()->set_drill_down_level(horizontal);
    VerticalAxis()->set_drill_down_level(vertical);
}

// ---- sorting ----

void TQuorvelView::SortByFact(TViewFact* fact, TDimAxis axis, int32_t section) {
    if (!fact) NullArgument();
    if (!geometric(axis)) NonGeometricalAxis(axis);
    ActionWorking busy(this, wait_handler(), 5);
    ViewPtr* holder = view(true);
    const int64_t before = change_count(holder);
    // The sort key lies on the other axis: rows are ordered by the values in one column, columns
    // by those in one row.
    const TViewAxisSection s(get_axis(GetOppositeAxis(axis)), section);
    const PXOLAP::AxisSection engine = s.engine_section();
    const auto coordinates = engine.point().coordinates(false);
    // Copied into a vector of its own, so the key handed to the engine does not depend on the
    // section being re-sorted.
    const std::vector<int32_t> point(coordinates->begin(), coordinates->end());
    const int32_t number = fact->no();
    EngineCall([&] {
        vorn::TStopwatchGuard guard(vorn::swe_view_sort, this);
        // The engine's sort code is the reverse of its axis index: 1 for vertical, 0 for
        // horizontal. CancelFactSorting uses the same codes.
        holder->view->sort(axis == da_vertical ? 1 : 0, number, point);
        guard.Stop(true);
    });
    if (change_count(holder) != before) StateChanged(axis == da_horizontal ? 0x2000 : 0x4000);
}

// Each axis is cancelled and compared separately, so the flags name just those that changed; both
// together go out as a single 0x6000.
void TQuorvelView::CancelFactSorting(TDimAxis axis) {
    ViewPtr* holder = view(true);
    uint32_t flags = 0;
    auto cancel = [&](uint8_t code, uint32_t flag) {
        const int64_t before = change_count(holder);
        EngineCall([&] { holder->view->sort(code, -1, {}); });
        if (change_count(holder) != before) flags |= flag;
    };
    if (axis != da_vertical) cancel(0, 0x2000);
    if (axis != da_horizontal) cancel(1, 0x4000);
    if (flags) StateChanged(flags);
}

// ---- appearance ----

void TQuorvelView::set_null_value_string(const std::string& value) {
    if (value == FNULLValueString) return;
    FNULLValueString = value;
    StateChanged(0x100);
}

// The view does not own the stylesheet; it listens on its chain, and on_destroy() clears the
// pointer when the stylesheet goes. Caches are invalidated for null as well.
void TQuorvelView::set_stylesheet(TQuorvelStylesheet* stylesheet) {
    if (stylesheet == FStylesheet) return;
    if (FStylesheet) FStylesheet->chain().remove(&FListener);
    FStylesheet = stylesheet;
    if (FStylesheet) FStylesheet->chain().add(&FListener);
    invalidate_stylecaches();
}

void TQuorvelView::invalidate_stylecaches() {
    ChainBracket bracket(chain());
    TViewFacts* facts = get_facts();
    for (int i = facts->Count() - 1; i >= 0; --i) facts->Items(i)->on_change(this, 0x100);
    StateChanged(0x100);
}

// ---- rolled-up tails ----

void TQuorvelView::save_tail(int index) {
    ViewPtr* holder = FView.get();
    holder->saved = true;
    const std::vector<int32_t>& dims = holder->view->axes[index]->dims;
    const auto n = size_t(-FAxes[index]->get_roll_up_level());
    std::vector<int32_t>& tail = holder->tails[index];
    tail.clear();
    if (!dims.empty()) tail.assign(dims.end() - std::ptrdiff_t(std::min(n, dims.size())), dims.end());
}

void TQuorvelView::restore_tail(int index) {
    ViewPtr* holder = FView.get();
    holder->saved = false;
    const std::vector<int32_t>& tail = holder->tails[index];
    const std::vector<int32_t>& dims = holder->view->axes[index]->dims;
    auto n = int32_t(tail.size());
    // A tail of two or more counts only if the axis still ends with it in the same order: {7, 2}
    // fits {9, 7, 2} and gives -2, but not {7, 2, 4}, which gives -1. The size test keeps the
    // iterator arithmetic in range.
    if (n >= 2 && !(dims.size() >= tail.size() && std::equal(tail.begin(), tail.end(), dims.end() - n))) n = 0;
    FAxes[index]->set_roll_up_level(n == 0 ? -1 : -n);
}

// ---- reactions ----

void TQuorvelView::on_change(vcl::TObject* sender, uint32_t flags) {
    TQuorvelSlice* slice = get_slice();
    // Notices during loading are ignored; do_on_loaded() runs the full reaction once both the view
    // and its slice are loaded.
    if (is_loading() || (slice && !node_is_loaded(slice))) return;
    if (FStylesheet && sender == FStylesheet) {
        invalidate_stylecaches();
        return;
    }
    if (sender != slice && sender != this && flags != 0x40000) return;
    // An advance notice, sent while the old layout still exists: the tails are saved now and
    // restored by the next ordinary notice. Nothing is passed on to clients.
    if (flags & 0x20000000) {
        if (get_active() && (flags & 0x6008)) {
            save_tail(0);
            save_tail(1);
        }
        return;
    }
    // A view cannot stay active over a slice that is missing or inactive.
    if (get_active() && (!slice || !slice->get_active())) {
        set_active(false);
        return;
    }
    // Opened early only when tails are restored, so the notices this causes join the final one in
    // a single update.
    std::optional<ChainBracket> bracket;
    if (get_active() && FView->saved) {
        bracket.emplace(chain());
        restore_tail(0);
        restore_tail(1);
    }
    if ((flags & 2) && sender == this) flags = (flags & ~2u) | 0x100;
    // Any flags containing these bits resync the dimensions, but the two special reactions need an
    // exact match. 0x0FFFFFFF contains both bits and therefore carries on below.
    if (flags & 0x60000) {
        get_dims()->Resync();
        if (flags == 0x20000) {
            do_on_loaded();
            return;
        }
        if (flags == 0x40000) {
            set_active(true);
            return;
        }
    }
    if (!bracket) bracket.emplace(chain());
    // A cube fact is going: the order is built anew on its next use, once
    // the fact is gone (it is still being destroyed now).
    if ((flags & 0x81) == 0x81) get_facts()->reset_visibility();
    if (flags & 0x100) {
        update_dim_flags(true);
        update_maxlevel();
        // With a limited width a change may alter which dimensions fit, so both axes are reported
        // as changed.
        if (FSettings[0].MaxWidth != -1 || FSettings[1].MaxWidth != -1) flags |= 0x6000;
    }
    // Added after the 0x100 block on purpose of order: clients receive 0x100, but the flags and
    // levels are not applied again for it.
    if (flags & 8) flags |= 0x100;
    StateChanged(flags);
}

void TQuorvelView::on_destroy(vcl::TObject* sender) {
    if (FStylesheet && sender == FStylesheet) {
        set_stylesheet(nullptr);
        return;
    }
    if (auto* component = dynamic_cast<vcl::TComponent*>(sender))
        TNodeComponent::notification(component, vcl::opRemove);
}

// Called before a change, when raising still prevents it, and again afterwards. Before it, 0x80
// without 0x40 deactivates the view, while other changes are refused on an active one. Afterwards
// the flags go to the chain without bit 2.
void TQuorvelView::on_dims_change(vcl::TObject*, uint32_t flags, bool changing) {
    if (changing) {
        if ((flags & 0xC0) == 0x80) {
            // Activation drops orphans itself; deactivating then would leave
            // a view that reported success inactive.
            if (!FDims || !FDims->resyncing()) set_active(false);
        }
        else
            check_active_state(false, true);
        return;
    }
    ChainBracket bracket(chain());
    chain().announce(flags & ~2u);
    if (flags & 0x100) update_dim_flags(true);
}

// Unlike dimension changes, most fact changes are permitted on an active view; only those with
// both 0x80 and 0x40 are refused. The event fires for 0x400 or 8, and not until the view and its
// slice are loaded.
void TQuorvelView::on_facts_change(vcl::TObject*, uint32_t flags, bool changing) {
    if (changing) {
        if ((flags & 0xC0) == 0xC0) check_active_state(false, true);
        return;
    }
    StateChanged(flags);
    TQuorvelSlice* slice = get_slice();
    if ((flags & 0x408) && !is_loading() && (!slice || node_is_loaded(slice)) && OnFactStateChanged)
        OnFactStateChanged(this);
}

// Handles only the loss of the parent; set_parent_node() reacts to a new slice itself. The null
// sender passes on_change's filter because get_slice() is null too.
void TQuorvelView::ParentNodeChanged() {
    if (!parent_node()) on_change(nullptr, ckEverything);
}

void TQuorvelView::set_parent_node(TNodeComponent* node) {
    if (node == parent_node()) return;
    // The base class deals with a node of the wrong type. This comes before deactivation, so a
    // refused node leaves the view as it was.
    if (node && !node->InheritsFrom(get_parent_class())) {
        TNodeComponent::set_parent_node(node);
        return;
    }
    // Deactivated while the old slice is still the parent, so its fact usage is updated. Then the
    // listener moves from the old chain to the new one.
    set_active(false);
    if (TQuorvelSlice* old = get_slice()) old->chain().remove(&FListener);
    TNodeComponent::set_parent_node(node);
    if (TQuorvelSlice* slice = get_slice()) {
        slice->chain().add(&FListener);
        on_change(slice, ckEverything);
    }
}

// ---- persistence ----

void TQuorvelView::DefineProperties(vcl::TFiler* filer) {
    TNodeComponent::DefineProperties(filer);
    static const Quorvelutils::TRenamePropMap renamed[] = {
        {"HSize", "HorizontalAxis.MaxWidth"},
        {"VSize", "VerticalAxis.MaxWidth"},
        {"DefaultFactFormat", nullptr},
        {"FPErrString", nullptr},
        {"NonExistingValueString", nullptr},
        {"PercentFormat", nullptr},
        {"SuppressCols", nullptr},
        {"SuppressRows", nullptr},
        {nullptr, nullptr},
    };
    TStorageHelper::ReadRenamedProperty(filer, this, renamed);
    // The cast relies on CreateLoadingData(), so an override in a descendant must return a
    // TLoadingViewData or a class derived from it.
    if (is_loading()) static_cast<TLoadingViewData*>(loading_data())->DefineProperties(filer);
}

// Emptied so that items read from the stream do not add to those already present.
void TQuorvelView::InitBeforeReading() {
    TNodeComponent::InitBeforeReading();
    get_facts()->Clear();
    get_dims()->Clear();
}

TLoadingData* TQuorvelView::CreateLoadingData() {
    return new TLoadingViewData(this);
}

// Stylesheets owned by the facts finish loading first, because do_on_loaded() may activate the
// view.
void TQuorvelView::loaded() {
    TNodeComponent::loaded();
    TViewFacts* facts = get_facts();
    for (int i = facts->Count() - 1; i >= 0; --i) {
        TViewFact* fact = facts->Items(i);
        if (fact->OwnsStylesheet()) fact->get_stylesheet()->Loaded();
    }
    do_on_loaded();
}

// Reached from loaded() and from the slice's 0x20000 notice; the guard lets it through only once
// both sides are loaded, in whichever order they finish.
void TQuorvelView::do_on_loaded() {
    TQuorvelSlice* slice = get_slice();
    if (is_loading() || (slice && !node_is_loaded(slice))) return;
    if (FActivateOnStart && !ComponentState().Contains(vcl::csDesigning)) {
        TQuorvelCube* cube = slice ? slice->get_cube() : nullptr;
        // For this source type the cube is activated instead of the view; on_change activates the
        // view on a notice of exactly 0x40000.
        if (cube && cube->SourceType() == 1)
            cube->set_active(true);
        else
            set_active(true);
        return;
    }
    // Without automatic activation, clients get the full reaction first and then the notice that
    // loading has finished.
    on_change(slice, ckEverything);
    StateChanged(0x20000);
}

// ---- loading data ----

void TLoadingViewData::DefineProperties(vcl::TFiler* filer) {
    TStorageHelper helper;
    helper.ReadProperty(filer, "HDrillDownLevel", HDrillDownLevel, vcl::TypeInfo<int32_t>());
    helper.ReadProperty(filer, "VDrillDownLevel", VDrillDownLevel, vcl::TypeInfo<int32_t>());
}

void TLoadingViewData::Add(TViewFact* fact) {
    if (!fact->get_visible() && std::find(hidden_.begin(), hidden_.end(), fact) == hidden_.end())
        hidden_.push_back(fact);
}

void TLoadingViewData::FixComponent() {
    if (!Quorvelutils::IsOldStream(view_->resource_version())) return;
    if (VDrillDownLevel == Absent) VDrillDownLevel = 1;
    auto fix = [&](TViewAxis* axis, int32_t level) {
        if (level == Absent) return;
        // Stored level 2 on an axis of width 3 becomes drill-down level 1, roll-up -2; stored
        // level 4 falls back to -1. The width test keeps set_drill_down_level() from raising.
        if (level > 0 && view_->get_slice() && axis->get_width() >= level)
            axis->set_drill_down_level(level - 1);
        else
            axis->set_roll_up_level(-1);
    };
    fix(view_->HorizontalAxis(), HDrillDownLevel);
    fix(view_->VerticalAxis(), VDrillDownLevel);
    TViewFacts* facts = view_->get_facts();
    for (int i = 0; i < facts->Count(); ++i) {
        TViewFact* fact = facts->Items(i);
        if (std::find(hidden_.begin(), hidden_.end(), fact) == hidden_.end()) fact->set_visible(true);
    }
}

} // namespace Quorvelcube
