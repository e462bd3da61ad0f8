/*
 * Keeps an ordered list of dimensions on axes and builds from it an engine slice for the views.
 * The list is kept sorted by axis, and axis starts are derived from that order and cached, so code
 * that moves entries must drop the cache. A move reports to on_dims_change before and after: the
 * first call can refuse it, the second gives the engine the new layout. Activation binds the
 * entries to the cube's fields, builds the engine slice and applies the filters; deactivation
 * unbinds them. Changes in the cube arrive through on_change.
 */
#include "components/views/quorvel_slice.h"

#include <exception>

#include "common/stopwatch.h"
#include "components/cube/internal_calc.h"
#include "components/formula/quorvel_calc.h"
#include "components/foundation/engine_exceptions.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "components/foundation/start_stop.h"
#include "components/storage/storage_helper.h"
#include "components/views/slice_filter.h"
#include "engine/core/fact_set.h"
#include "engine/core/facts_registry.h"
#include "platform/app/application.h"
#include "platform/classes/class_registry.h"
#include "platform/streaming/filer.h"
#include "platform/sysutils/format.h"
#include "platform/sysutils/strutils.h"

namespace Quorvelcube {

using namespace Quorvelenums;
using Quorvelutils::TStorageHelper;

namespace {

// The cube's slot for child nodes names this class.
const bool slice_registered = [] {
    vcl::RegisterClasses({TQuorvelSlice::StaticClass()});
    return true;
}();

using ChainBracket = TStartStop<TUpdating<notify_chain_t>>;

bool geometric(TDimAxis axis) {
    return axis == da_vertical || axis == da_horizontal;
}

// Crossing the border of the invisible axis in either direction gives 0x408, any other move 0x8.
// Both contain bit 8, which makes on_dims_change lay the engine slice out again.
uint32_t move_flags(TDimAxis from, TDimAxis to) {
    return (from == da_invisible) != (to == da_invisible) ? 0x408u : 0x8u;
}

// Re-raises the exception being handled, engine errors as component ones.
[[noreturn]] void rethrow_translated() {
    // Must be called from inside a catch block, since a bare throw without a current exception
    // ends the program. Exceptions not derived from std::exception pass on unchanged.
    try {
        throw;
    } catch (const std::exception& e) {
        TranslateEngineException(e);
    }
}

} // namespace

std::string GetAxisName(int32_t axis) {
    switch (axis) {
    case da_vertical:
        return "vertical";
    case da_horizontal:
        return "horizontal";
    case da_outside:
        return "outside";
    case da_invisible:
        return "invisible";
    default:
        return "<INVALID>";
    }
}

// One loading ancestor is enough to answer false; a null node counts as loaded.
bool node_is_loaded(const TNodeComponent* node) {
    for (; node; node = node->parent_node())
        if (node->is_loading()) return false;
    return true;
}

// ---- TSliceDim ----

TSliceDim::TSliceDim(vcl::TCollection* collection) : TDimField(collection) {
    TSliceDims* d = dims();
    if (!d) return;
    // The entry joined at the end of the list; it belongs in front of the
    // invisible entries.
    d->reset_axis_sizes();
    const int32_t target = d->GetAxisStart(da_invisible);
    FAxis = da_outside;
    // While the owner is loading, the entry keeps the place at which it was added.
    if (!is_loading_component(d->get_owner_component())) place(target);
    set_axis(da_outside);
}

TSliceDim::~TSliceDim() {
    // The cached starts count this entry, so they are stale once it goes. An entry outside a
    // collection has nothing to reset.
    if (TSliceDims* d = dims()) d->reset_axis_sizes();
}

void TSliceDim::DeclareProperties(vcl::TPropertyBuilder<TSliceDim>& b) {
    b.enumeration("Axis", vcl::enum_info<TDimAxis>(), &TSliceDim::FAxis, &TSliceDim::set_axis)
        .defaults(da_outside);
    // Not stored, because the position follows from the entry's place in the list.
    b.integer("Position", &TSliceDim::get_position, &TSliceDim::set_position).stored(false);
    b.property("Options", &TSliceDim::FOptions, &TSliceDim::set_options).stored(&TSliceDim::store_options);
    b.boolean("DisallowMultipleValues", &TSliceDim::FDisallowMultipleValues,
              &TSliceDim::set_disallow_multiple_values)
        .defaults(false);
}

void TSliceDim::DefineProperties(vcl::TFiler* filer) {
    TDimField::DefineProperties(filer);
    TStorageHelper::ReadRenamedProperty(filer, this, "Axis", "DimAxis");
    TStorageHelper::IgnoreProperty(filer, "GroupNo");
}

std::string TSliceDim::DisplayName() const {
    return vcl::Format("%s - %s [%d]", {TDimField::DisplayName(), GetAxisName(FAxis), get_position()});
}

TSliceDims* TSliceDim::dims() const {
    return dynamic_cast<TSliceDims*>(Collection());
}

TQuorvelSlice* TSliceDim::slice() const {
    TSliceDims* d = dims();
    return d ? d->site() : nullptr;
}

// Needs a collection; callers check that first. The base SetIndex is called by name because this
// class's own override would either ignore the request or come straight back here. The cache is
// dropped on both sides of the move, so that nothing read during or after it uses old starts.
void TSliceDim::place(int index) {
    TSliceDims* d = dims();
    d->reset_axis_sizes();
    TOLAPFields::UpdatingBase moving(d);
    vcl::TCollectionItem::SetIndex(index);
    d->reset_axis_sizes();
}

int32_t TSliceDim::get_position() const {
    TSliceDims* d = dims();
    if (!d) return -1;
    // If the axis starts at index 3, the entry at index 5 has position 2.
    return Index() - d->GetAxisStart(FAxis);
}

void TSliceDim::set_axis(TDimAxis axis) {
    if (axis == FAxis) return;
    TSliceDims* d = dims();
    // During loading or silence only the field changes: the entry is not reordered and no one is
    // notified. Otherwise it goes to the end of the new axis.
    if (d && (d->silence_count() != 0 || is_loading_component(d->get_owner_component()))) {
        FAxis = axis;
        d->reset_axis_sizes();
        return;
    }
    MoveTo(axis, -1);
}

bool TSliceDim::MoveTo(TDimAxis axis, int32_t position) {
    TSliceDims* d = dims();
    if (!d) {
        // Outside a collection there is no position: only the axis is kept.
        FAxis = axis;
        return false;
    }
    int32_t width = d->GetAxisWidth(axis);
    // An entry coming from another axis makes the target one longer. With 3 entries there,
    // positions -4 to 3 are valid and -1 becomes 3, the new end; within its own axis of 3 entries
    // the limits are -3 to 2.
    if (axis != FAxis || (width == 0 && (position == 0 || position == -1))) ++width;
    if (position < -width || position >= width) throw EOLAPOutOfRange(ERR_S_DIMPOS_RANGE, {position});
    if (position < 0) position += width;
    // A move to the place already held returns false and raises no notification.
    if (axis == FAxis && position == get_position()) return false;

    const bool is_root = d->root_dim() == this;
    // The root dimension must stay at the front of the vertical or horizontal axis. The position
    // is already normalised here, so -1 passes when it works out to 0.
    if (is_root) {
        if (!geometric(axis)) NonGeometricalAxis(axis);
        if (position != 0) throw EOLAPOutOfRange(ERR_S_DIMPOS_RANGE, {position});
    }
    int32_t target = d->GetAxisStart(axis) + position;
    // Taking the entry out from an earlier axis shifts everything behind it down by one. Moving
    // entry 0 to the front of an axis that starts at index 2 therefore needs index 1.
    if (FAxis < axis) --target;
    const uint32_t flags = move_flags(FAxis, axis);
    // Called before anything is altered, so an exception from it leaves the entry where it was.
    d->changing(flags);
    FAxis = axis;
    if (is_root)
        if (TQuorvelSlice* s = slice()) s->set_root_axis_field(axis);
    place(target);
    d->on_changed(flags);
    return true;
}

void TSliceDim::SetIndex(int index) {
    TSliceDims* d = dims();
    if (!d) {
        vcl::TCollectionItem::SetIndex(index);
        return;
    }
    // An index set directly takes effect only during loading or silence.
    if (d->silence_count() != 0 || is_loading_component(d->get_owner_component())) place(index);
    // Run-time entries move only through MoveTo; there is no designer.
}

bool TSliceDim::CanMoveTo(TDimAxis axis, int32_t position, bool after, move_pos_t& pos) {
    auto* s = GetSafeSite<TQuorvelSlice>();
    if (!s) throw EOLAPFieldError(ERR_FLD_UNBOUND);
    return s->CanMoveDim(this, axis, position, after, pos);
}

bool TSliceDim::CanMoveTo(TSliceDim* target, bool after, move_pos_t& pos) {
    if (!target) NullArgument();
    return CanMoveTo(target->FAxis, target->get_position(), after, pos);
}

void TSliceDim::assign(vcl::TPersistent* source) {
    TDimField::assign(source);
    auto* other = dynamic_cast<TSliceDim*>(source);
    if (!other) return;
    TSliceDims* d = dims();
    TSliceDims* od = other->dims();
    if (other->FAxis != FAxis || other->get_position() != get_position()) {
        // An entry copied from another list is placed here by hand; within one list, or outside
        // any list, MoveTo does the work.
        if (d && d != od) {
            const TDimAxis from = FAxis;
            int32_t width = d->GetAxisWidth(other->FAxis);
            if (FAxis != other->FAxis) ++width;
            // The source list may be longer, so the position is clamped: position 4 copied to an
            // axis that will hold 3 entries becomes 2.
            int32_t position = std::max(0, std::min(other->get_position(), width - 1));
            FAxis = other->FAxis;
            d->reset_axis_sizes();
            const int32_t index =
                std::min(d->GetAxisStart(FAxis) + position - (from < FAxis ? 1 : 0), d->Count() - 1);
            place(std::max(0, index));
            d->on_changed(move_flags(from, FAxis));
        } else {
            MoveTo(other->FAxis, other->get_position());
        }
    }
    FOptions = other->FOptions;
}

// Gives -1 until the entry is bound. It does not look the field up by name as get_parent_item
// does, so reset_parent must have run before these numbers go to the engine.
int32_t TSliceDim::no() const {
    TCubeField* parent = FParent.get();
    return parent ? parent->no() : -1;
}

TCubeField* TSliceDim::get_parent_item() const {
    if (TCubeField* parent = FParent.get()) return parent;
    TQuorvelSlice* s = slice();
    TQuorvelCube* cube = s ? s->get_cube() : nullptr;
    return cube ? cube->Dims()->Find(FFieldName) : nullptr;
}

vcl::TFieldType TSliceDim::get_db_field_type() const {
    TCubeField* parent = get_parent_item();
    return parent ? parent->get_db_field_type() : vcl::ftUnknown;
}

void TSliceDim::set_disallow_multiple_values(bool value) {
    auto* s = GetSafeSite<TQuorvelSlice>();
    if (!s) throw EOLAPFieldError(ERR_FLD_UNBOUND);
    // The setting can change only while the slice is inactive; an active one raises here.
    s->check_active_state(false, true);
    if (value == FDisallowMultipleValues) return;
    TQuorvelCube* cube = s->get_cube();
    // The filter is told at once only if the cube is active and nothing is loading. In the other
    // cases the field keeps the wish, and activate_filters passes a true value on later.
    if (cube && cube->get_active() && !s->is_loading())
        if (auto* dim = dynamic_cast<TCubeDim*>(get_parent_item()))
            s->GetDimensionsFilter()->DisallowMultipleValues(dim, value);
    FDisallowMultipleValues = value;
}

bool TSliceDim::HasFilter() const {
    TQuorvelSlice* s = slice();
    auto* dim = dynamic_cast<TCubeDim*>(get_parent_item());
    // Asking creates the filter object if there was none yet.
    return s && dim && s->GetDimensionsFilter()->HasFilter(dim);
}

int32_t TSliceDim::get_visible_count() const {
    TDimsFilter* filter = TDimsFilter::safe_filter(this);
    return filter->GetValuesCount(filter->safe_cubedim(dynamic_cast<TCubeDim*>(get_parent_item())),
                                  TFilterStates{fs_Visible});
}

vcl::Variant TSliceDim::get_visible_values(int32_t index) const {
    return TDimsFilter::GetValue(this, index, fs_Visible);
}

// ---- TSliceDims ----

TSliceDims::TSliceDims(TQuorvelSlice* slice)
    : Base(slice, "DIM%.03d",
           slice ? TFieldsChangeEvent(
                       [slice](vcl::TObject* s, uint32_t f, bool b) { slice->on_dims_change(s, f, b); })
                 : TFieldsChangeEvent()) {}

TSliceDims::~TSliceDims() {
    // The entries' destructors ask for this collection's cache.
    free_items();
}

void TSliceDims::reset_axis_sizes() const noexcept {
    // Slot 0 belongs to axis -1 and ends the recursion in GetAxisStart. It is left alone because
    // it must stay non-negative, or that recursion would not stop.
    for (int i = 1; i < 6; ++i) FAxisStart[i] = -1;
}

// Finds the index of the first entry whose axis is not below the given one, starting from the
// previous axis's result. For entries on axes 0, 0, 1 the start of axis 1 is 2 and that of axis 2
// is 3, the count. This holds only while the entries are sorted by axis. Values outside -1 to 4
// are clamped to fit the cache.
int32_t TSliceDims::GetAxisStart(int32_t axis) const {
    if (axis < -1) axis = -1;
    if (axis > 4) axis = 4;
    int32_t& cached = FAxisStart[axis + 1];
    if (cached >= 0) return cached;
    int32_t start = GetAxisStart(axis - 1);
    while (start < Count() && Items(start)->Axis() < axis) ++start;
    cached = start;
    return cached;
}

int32_t TSliceDims::GetActiveDimsCount() const {
    return GetAxisWidth(da_vertical) + GetAxisWidth(da_horizontal);
}

TSliceDim* TSliceDims::GetDim(TDimAxis axis, int32_t position) const {
    const int32_t width = GetAxisWidth(axis);
    if (position < -width || position >= width) throw EOLAPOutOfRange(ERR_S_DIMPOS_RANGE, {position});
    // Negative positions count from the end: on an axis of 3 entries, -1 is position 2 and -3 is
    // position 0.
    if (position < 0) position += width;
    return Items(GetAxisStart(axis) + position);
}

TSliceDim* TSliceDims::Add(const std::string& name, TDimAxis axis, int32_t position) {
    Updating bracket(this, 0);
    TSliceDim* dim = add(name);
    try {
        dim->MoveTo(axis, position);
    } catch (...) {
        // A refused position must not leave a half-added entry in the list.
        dim->Free();
        throw;
    }
    return dim;
}

TSliceDim* TSliceDims::Add(TCubeDim* dim, TDimAxis axis, int32_t position) {
    if (!dim) NullArgument();
    Updating bracket(this, 0);
    TSliceDim* entry = Add(dim->FieldName(), axis, position);
    entry->set_caption(dim->own_caption());
    return entry;
}

void TSliceDims::do_clear() {
    Base::do_clear();
    reset_axis_sizes();
}

void TSliceDims::on_changing(uint32_t flags) {
    // Dropped before the base class passes the notice on, so handlers that ask for positions get
    // fresh ones.
    if (flags & 0xDB) reset_axis_sizes();
    Base::on_changing(flags);
}

void TSliceDims::on_changed(uint32_t flags) {
    // This is the flag do_on_loaded sends once reading has finished.
    if (flags & 0x20000) reset_axis_sizes();
    Base::on_changed(flags);
}

void TSliceDims::Notify(vcl::TCollectionItem* item, vcl::TCollectionNotification action) {
    reset_axis_sizes();
    Base::Notify(item, action);
}

bool TSliceDims::is_slice_active() const {
    TQuorvelSlice* s = site();
    return s && s->get_active();
}

// ---- TQuorvelSlice: construction ----

TQuorvelSlice::TQuorvelSlice(vcl::TComponent* owner)
    : TNodeComponent(owner), FDims(vcl::Create<TSliceDims>(this)),
      FListener([this](vcl::TObject* s, uint32_t f) { on_change(s, f); },
                [this](vcl::TObject* s) { on_destroy(s); }) {}

TQuorvelSlice::TQuorvelSlice(vcl::TComponent* owner, TQuorvelCube* cube) : TQuorvelSlice(owner) {
    set_parent_node(cube);
}

TQuorvelSlice::~TQuorvelSlice() {
    drop_filter();
    FSlice.reset();
    FDims.reset();
}

void TQuorvelSlice::BeforeDestruction() {
    // Nothing may escape from here, so errors in both steps are swallowed. If deactivation fails,
    // the engine slice is dropped directly; detaching from the cube also takes the listener out of
    // its chain.
    Destroying();
    try {
        set_active(false);
    } catch (...) {
        FSlice.reset();
    }
    try {
        set_parent_node(nullptr);
    } catch (...) {
    }
    drop_filter();
    TNodeComponent::BeforeDestruction();
}

void TQuorvelSlice::DeclareProperties(vcl::TPropertyBuilder<TQuorvelSlice>& b) {
    b.object("Cube", &TQuorvelSlice::get_cube, &TQuorvelSlice::set_cube);
    b.object("Dims", &TQuorvelSlice::Dims, &TQuorvelSlice::set_dims);
    // Not stored, and set_active ignores requests while the slice is loading.
    b.boolean("Active", &TQuorvelSlice::get_active, &TQuorvelSlice::set_active).defaults(false).stored(false);
    b.enumeration("RootAxis", vcl::enum_info<TDimAxis>(), &TQuorvelSlice::FRootAxis,
                  &TQuorvelSlice::set_root_axis)
        .defaults(da_horizontal);
    b.string("RootDim", &TQuorvelSlice::get_root_dim, &TQuorvelSlice::set_root_dim)
        .stored(&TQuorvelSlice::store_root_dim);
    b.boolean("PinRootAxis", &TQuorvelSlice::FPinRootAxis, &TQuorvelSlice::set_pin_root_axis).defaults(false);
    b.event("OnRotated", &TQuorvelSlice::OnRotated, &TQuorvelSlice::OnRotated);
    b.event("OnFiltered", &TQuorvelSlice::OnFiltered, &TQuorvelSlice::OnFiltered);
    b.event("OnActionWait", &TQuorvelSlice::OnActionWait, &TQuorvelSlice::OnActionWait);
}

TQuorvelCube* TQuorvelSlice::get_cube() const {
    return dynamic_cast<TQuorvelCube*>(parent_node());
}

void TQuorvelSlice::set_dims(TSliceDims* dims) {
    FDims->Assign(dims);
}

vcl::TClass TQuorvelSlice::get_child_class() const {
    // The view class, once its unit has registered it.
    if (vcl::TClass view = vcl::GetClass("TQuorvelView")) return view;
    return TNodeComponent::StaticClass();
}

vcl::TClass TQuorvelSlice::get_parent_class() const {
    return TQuorvelCube::StaticClass();
}

TWaitActionEvent TQuorvelSlice::wait_handler() const {
    if (!OnActionWait) return {};
    return OnActionWait.Function();
}

void TQuorvelSlice::drop_filter() noexcept {
    FFilter.reset();
}

// ---- state ----

TQuorvelSlice::SlicePtr* TQuorvelSlice::slice(bool check) const {
    // Without the check, an inactive slice yields null; with it, the call raises.
    if (!FSlice && check) ActiveStateError(true, ERR_S_INACTIVE, ERR_S_ACTIVE);
    return FSlice.get();
}

bool TQuorvelSlice::check_active_state(bool wanted, bool raise) const {
    if (get_active() == wanted) return true;
    if (raise) ActiveStateError(wanted, ERR_S_INACTIVE, ERR_S_ACTIVE);
    return false;
}

TQuorvelCube* TQuorvelSlice::EnsureCube() const {
    TQuorvelCube* cube = get_cube();
    if (!cube) throw EOLAPStateError(ERR_S_NO_CUBE);
    return cube;
}

// Requires at least one entry, a cube dimension for every entry's name, and at least one entry on
// the vertical or horizontal axis. Returns the number of entries on those two axes.
int32_t TQuorvelSlice::CheckFields() const {
    TQuorvelCube* cube = EnsureCube();
    if (FDims->Count() == 0) throw EOLAPStateError(ERR_S_NO_DIMS);
    for (int i = 0; i < FDims->Count(); ++i) {
        const std::string& name = FDims->Items(i)->FieldName();
        if (!cube->Dims()->Find(name)) throw EOLAPFieldError(ERR_S_DIM_NOT_FOUND, {name});
    }
    const int32_t active = FDims->GetActiveDimsCount();
    if (active == 0) throw EOLAPStateError(ERR_S_NO_ACTIVE_DIMS);
    return active;
}

void TQuorvelSlice::set_active(bool value) {
    if (value == get_active() || is_loading()) return;
    if (value)
        activate();
    else
        deactivate();
}

std::vector<int32_t> TQuorvelSlice::axis_numbers(TDimAxis last) const {
    std::vector<int32_t> numbers;
    // The start of the next axis is the end of the last wanted one, so the result covers all axes
    // up to and including it. Unbound entries would contribute -1.
    const int32_t end = FDims->GetAxisStart(last + 1);
    for (int i = 0; i < end; ++i) numbers.push_back(FDims->Items(i)->no());
    return numbers;
}

uint8_t TQuorvelSlice::root_flag() const noexcept {
    return FRootAxis != da_horizontal ? PXOLAP::Slice::vertical : PXOLAP::Slice::horizontal;
}

void TQuorvelSlice::activate() {
    TQuorvelCube* cube = EnsureCube();
    ActionWorking busy(this, wait_handler(), 0);
    CheckFields();
    // The cube must be active before the entries bind to its fields and its facts registry is
    // used.
    cube->set_active(true);
    ChainBracket bracket(chain());
    try {
        // Has to precede axis_numbers, which reads the numbers of the bound fields.
        FDims->reset_parent(cube->Dims());
        const std::vector<int32_t> layout = axis_numbers(da_horizontal);
        // Same order as the layout, continued with the outside entries. With numbers 4 and 1 laid
        // out and 7 outside, the layout is 4, 1 and this list is 4, 1, 7; invisible entries are in
        // neither.
        const std::vector<int32_t> main_order = axis_numbers(da_outside);
        const auto h_dims = static_cast<uint32_t>(FDims->GetAxisWidth(da_horizontal));
        cube->Facts()->activate(nullptr);
        PXOLAP::FactsRegistry* registry = cube->cube_ptr().registry();
        // Filled locally and moved to FSlice only when the engine slice is complete, so a failed
        // construction never shows as an active slice.
        std::unique_ptr<SlicePtr> holder;
        EngineCall([&] {
            vorn::PTDirectSmartPtr<PXOLAP::FactSet> facts(new PXOLAP::FactSet(registry));
            vorn::TStopwatchGuard guard(vorn::swe_slice_activate, this);
            PXOLAP::SliceP engine(new PXOLAP::Slice(facts.get(), layout, h_dims, main_order, root_flag()));
            guard.Stop(true);
            holder = std::make_unique<SlicePtr>(engine.get());
        });
        FSlice = std::move(holder);
        // Done before the filters are applied and the new state is announced, because reading a
        // fact whose use counter is zero raises.
        UpdateSliceFactUsage(this);
        activate_filters();
        StateChanged(0x10000);
    } catch (...) {
        // Rolls back first, so that clients told of the change below find the slice inactive.
        FSlice.reset();
        // A failure to unbind is swallowed, so that the error that stopped the activation is the
        // one raised again.
        try {
            FDims->reset_parent(nullptr);
        } catch (...) {
        }
        // The clients hear that the state changed, never that activation
        // completed.
        StateChanged(ckEverything);
        rethrow_translated();
    }
}

void TQuorvelSlice::deactivate() {
    // Needs to run while the engine slice still exists. The filter object itself survives
    // deactivation, and activate_filters applies it again next time.
    if (FFilter) FFilter->impl()->stage_applied();
    // Moving the holder out first leaves FSlice empty while the engine slice is being destroyed.
    std::unique_ptr<SlicePtr> holder = std::move(FSlice);
    holder.reset();
    // From here on the entries' no() gives -1.
    FDims->reset_parent(nullptr);
    StateChanged(ckEverything);
}

void TQuorvelSlice::activate_filters() {
    TDimsFilter* filter = nullptr;
    TQuorvelCube* cube = get_cube();
    for (int i = FDims->Count() - 1; i >= 0; --i) {
        TSliceDim* dim = FDims->Items(i);
        if (!dim->DisallowMultipleValues() || !cube) continue;
        auto* cube_dim = dynamic_cast<TCubeDim*>(dim->get_parent_item());
        if (!cube_dim) continue;
        // The filter is created only when some entry forbids multiple values. One that already
        // exists is applied in any case, with whatever it holds from before.
        if (!filter) filter = GetDimensionsFilter();
        filter->DisallowMultipleValues(cube_dim, true);
    }
    if (FFilter) FFilter->Apply();
}

bool TQuorvelSlice::update_permutation() {
    // An inactive slice has no engine layout to compare, so it counts as changed. An active one
    // reports what the engine answers.
    bool result = !get_active();
    {
        ChainBracket bracket(chain());
        if (get_active()) {
            ActionWorking busy(this, wait_handler(), 2);
            // A slice with nothing on the vertical and horizontal axes cannot stay active, just as
            // CheckFields would refuse to activate it. The result stays false, so no layout change
            // is announced.
            if (FDims->GetActiveDimsCount() == 0) {
                set_active(false);
            } else {
                // The views hear of the change while the old layout is still in place.
                changing_notify(8);
                const std::vector<int32_t> layout = axis_numbers(da_horizontal);
                const auto h_dims = static_cast<uint32_t>(FDims->GetAxisWidth(da_horizontal));
                PXOLAP::Slice* engine = slice();
                result = EngineCall([&] {
                    vorn::TStopwatchGuard guard(vorn::swe_slice_relayout, this);
                    const bool changed = engine->set_layout(layout, h_dims, root_flag());
                    guard.Stop(true);
                    return changed;
                });
            }
        }
    }
    // Sent after the inner block has closed its chain bracket.
    if (result) StateChanged(0x100);
    return result;
}

// ---- root axis, root dimension, pin ----

void TQuorvelSlice::set_root_axis_field(TDimAxis axis) noexcept {
    FRootAxis = axis;
}

void TQuorvelSlice::set_root_axis(TDimAxis axis) {
    if (axis == FRootAxis) return;
    if (!geometric(axis)) NonGeometricalAxis(axis);
    TSliceDim* root = FDims->root_dim();
    // A root dimension ties the root axis to its own axis. A pin without a root dimension refuses
    // every change.
    if ((FPinRootAxis || root) && (!root || root->Axis() != axis)) throw EOLAPStateError(ERR_S_ROOT_PINNED);
    if (PXOLAP::Slice* engine = slice()) {
        const uint8_t flag = axis != da_horizontal ? PXOLAP::Slice::vertical : PXOLAP::Slice::horizontal;
        // Layout and horizontal count are handed back as they are; only the flag differs. The
        // field is set afterwards, so an engine error leaves the old axis in force.
        EngineCall([&] { engine->set_layout(engine->layout, engine->h_dims, flag); });
    }
    FRootAxis = axis;
    StateChanged(0x6000);
}

std::string TQuorvelSlice::get_root_dim() const {
    TSliceDim* root = FDims->root_dim();
    return root ? root->FieldName() : std::string();
}

void TQuorvelSlice::set_root_dim(const std::string& name) {
    const std::string trimmed = vcl::Trim(name);
    // Surrounding blanks are ignored, and naming the present root dimension does nothing.
    if (trimmed == get_root_dim()) return;
    ChainBracket bracket(chain());
    if (!trimmed.empty()) {
        TSliceDim* dim = FDims->Find(trimmed, true);
        TSliceDim* former = FDims->root_dim();
        // Must be set before set_root_axis, which accepts a new axis only if the root dimension
        // stands on it. A dimension on the outside axis fails there, and the former root is put
        // back.
        FDims->set_root_dim(dim);
        try {
            set_root_axis(dim->Axis());
            dim->MoveTo(dim->Axis(), 0);
        } catch (...) {
            FDims->set_root_dim(former);
            throw;
        }
    } else {
        FDims->set_root_dim(nullptr);
    }
    StateChanged(0x6000);
}

void TQuorvelSlice::set_pin_root_axis(bool value) {
    // A root dimension pins the axis by itself, so setting the pin while one exists changes
    // nothing. Clearing it then stores the flag but announces nothing, as the axis remains fixed.
    const bool effective = FPinRootAxis || FDims->root_dim();
    if (value == effective) return;
    FPinRootAxis = value;
    if (value == (FPinRootAxis || FDims->root_dim())) StateChanged(0x6000);
}

bool TQuorvelSlice::CanMoveDim(TSliceDim* dim, TDimAxis axis, int32_t position, bool after, move_pos_t& pos) {
    // Here -1 means behind the last entry, so the width becomes the position and the after flag
    // has no meaning.
    if (position == -1) {
        position = FDims->GetAxisWidth(axis);
        after = false;
    }
    const int32_t insertion = position + (after ? 1 : 0);
    TSliceDim* root = FDims->root_dim();
    // The root dimension may not leave the front of its kind of axis, and no entry may be put in
    // front of it. With a root on the horizontal axis, a drop before position 0 gives insertion 0
    // and is refused; a drop after position 0 gives 1 and passes this test.
    const bool refused =
        insertion > 0 || !geometric(axis) ? dim && dim == root : axis == FRootAxis && root != nullptr;
    if (refused) {
        // On this refusal axis, position and after in the result keep their former values; later
        // refusals fill them in.
        pos.allowed = false;
        return false;
    }
    pos.axis = axis;
    pos.position = position;
    pos.after = after;
    pos.allowed = true;
    // Without a dimension only the place itself is judged.
    if (!dim) return pos.allowed;
    // Moves into or out of the invisible axis skip the bans and the last-dimension rule below.
    if (axis == da_invisible || dim->Axis() == da_invisible) return pos.allowed;
    const TDimOptions options = dim->Options();
    if ((axis == da_vertical && options.Contains(do_ban_vertical_pos)) ||
        (axis == da_horizontal && options.Contains(do_ban_horizontal_pos)) ||
        (axis == da_outside && options.Contains(do_ban_outside_pos)))
        pos.allowed = false;
    // The last dimension on the vertical and horizontal axes may not go outside, since
    // update_permutation would then deactivate the slice.
    if (pos.allowed && geometric(dim->Axis()) && axis == da_outside && FDims->GetActiveDimsCount() <= 1)
        pos.allowed = false;
    return pos.allowed;
}

// ---- filter ----

TDimsFilter* TQuorvelSlice::GetDimensionsFilter() {
    // Created on first use, so code that only wants to know whether a filter exists looks at
    // FFilter.
    if (!FFilter) FFilter.reset(vcl::Create<TDimsFilter>(this));
    return FFilter.get();
}

TDimsFilterImpl* TQuorvelSlice::filter_impl(TQuorvelSlice* slice) {
    if (!slice) NullArgument();
    return slice->GetDimensionsFilter()->impl();
}

void TQuorvelSlice::changing_notify(uint32_t flags) {
    // A copy is walked, so a change to the child list during the calls does not disturb the loop.
    // Children that are not view links are skipped.
    const std::vector<TNodeComponent*> children = get_children();
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if (auto* view = dynamic_cast<TSliceViewLink*>(*it)) view->on_change(this, flags | 0x20000000);
}

// ---- reactions ----

void TQuorvelSlice::on_change(vcl::TObject* sender, uint32_t flags) {
    TQuorvelCube* cube = get_cube();
    // Notices that arrive during loading are dropped; do_on_loaded makes up for them with one call
    // for everything.
    if (is_loading() || (cube && !node_is_loaded(cube))) return;
    // Only the cube is listened to, except for 0x40000, which any sender may give. The null sender
    // from ParentNodeChanged passes because the cube is null then as well.
    if (sender != cube && flags != 0x40000) return;
    if ((flags & 0x60002) && get_active() && cube) FDims->reset_parent(cube->Dims());
    // Compares the whole value, not single bits, so a combination of these flags ends in the
    // default branch.
    switch (flags) {
    case ncDestroying:
        set_parent_node(nullptr);
        break;
    case 0x20000:
        do_on_loaded();
        break;
    case 0x40000:
        set_active(true);
        break;
    default:
        // An active slice cannot outlive its cube's active facts. If it stays active, or was
        // inactive before, only notices with a bit of 0x901 go on to its own clients.
        if (get_active() && (!cube || !cube->Facts()->get_active()))
            set_active(false);
        else if (flags & 0x901)
            StateChanged(flags);
        break;
    }
}

void TQuorvelSlice::on_destroy(vcl::TObject* sender) {
    if (auto* component = dynamic_cast<vcl::TComponent*>(sender))
        TNodeComponent::notification(component, vcl::opRemove);
}

void TQuorvelSlice::ParentNodeChanged() {
    if (!parent_node()) on_change(nullptr, ckEverything);
}

void TQuorvelSlice::set_parent_node(TNodeComponent* node) {
    if (node == parent_node()) return;
    if (node && !node->InheritsFrom(get_parent_class())) {
        // The node component refuses it before anything changes.
        TNodeComponent::set_parent_node(node);
        return;
    }
    // The engine slice and the filter belong to the old cube, so both go before the parent
    // changes. The listener then leaves the old chain and joins the new one.
    set_active(false);
    drop_filter();
    if (TQuorvelCube* old = get_cube()) old->chain().remove(&FListener);
    TNodeComponent::set_parent_node(node);
    if (TQuorvelCube* cube = get_cube()) {
        cube->chain().add(&FListener);
        // Lets the slice react at once to the state the new cube is already in.
        on_change(cube, ckEverything);
    }
}

void TQuorvelSlice::on_dims_change(vcl::TObject*, uint32_t flags, bool changing) {
    if (changing) {
        // This is the phase before the change. A kind of exactly 0x80 deactivates the slice; any
        // other non-zero kind, such as 0x20 or 0xA0, raises if it is active, which stops the
        // change. Moves, with 0x8 or 0x408, give kind 0 and go ahead.
        const uint32_t kind = flags & 0xE0;
        if (kind == 0x80)
            set_active(false);
        else if (kind != 0)
            check_active_state(false, true);
        return;
    }
    // After a move the engine is laid out again. OnRotated fires in place of the general notice,
    // but only if the layout changed and a handler is set; update_permutation has by then sent its
    // own.
    if ((flags & 8) && update_permutation() && OnRotated)
        OnRotated(this);
    else
        StateChanged(flags);
}

// ---- persistence ----

void TQuorvelSlice::DefineProperties(vcl::TFiler* filer) {
    TNodeComponent::DefineProperties(filer);
    TStorageHelper::IgnoreProperty(filer, "DimGroups");
    TStorageHelper::IgnoreProperty(filer, "MainAxisDim");
    TStorageHelper helper;
    int32_t main_axis = 0;
    if (helper.ReadProperty(filer, "MainAxis", main_axis, vcl::TypeInfo<int32_t>())) {
        if (main_axis != da_vertical && main_axis != da_horizontal) NonGeometricalAxis(main_axis);
        // The stream names the main axis, which is the opposite of the root axis, so the value is
        // turned round.
        set_root_axis(GetOppositeAxis(static_cast<TDimAxis>(main_axis)));
    }
    // Looks at the field directly, so that saving does not create a filter just to find it empty.
    TDimsFilterImpl* impl = FFilter ? FFilter->impl() : nullptr;
    const bool has_data = impl && (FFilter->HasFilter() || impl->has_raw_data() || impl->has_changes());
    filer->DefineBinaryProperty(
        "OldFilterData",
        [this](vcl::TStream* stream) {
            // Only kept for now; FixComponent gives it to the filter later.
            static_cast<TLoadingSliceData*>(loading_data())->SetOldFilterData(stream);
        },
        [this](vcl::TStream* stream) { filter_impl(this)->write_data(stream); }, has_data);
}

void TQuorvelSlice::InitBeforeReading() {
    TNodeComponent::InitBeforeReading();
    // Emptied first, so that entries from the stream do not add to those already present.
    drop_filter();
    FDims->Clear();
}

TLoadingData* TQuorvelSlice::CreateLoadingData() {
    return new TLoadingSliceData(this);
}

void TQuorvelSlice::loaded() {
    TNodeComponent::loaded();
    do_on_loaded();
}

void TQuorvelSlice::do_on_loaded() {
    // Repeats for the cube what on_change ignored while loading was under way.
    on_change(get_cube(), ckEverything);
    {
        TOLAPFields::Updating bracket(FDims.get(), 0);
        // Makes the list drop its cached axis starts, as entries were placed without notices.
        FDims->on_changed(0x20000);
    }
    StateChanged(0x20000);
}

TLoadingSliceData::TLoadingSliceData(TQuorvelSlice* slice) : slice_(slice) {}

TLoadingSliceData::~TLoadingSliceData() = default;

void TLoadingSliceData::SetOldFilterData(vcl::TStream* stream) {
    // Takes a private copy of the whole stream, so the data outlives the reader's own stream.
    data_.reset(vcl::Create<vcl::TMemoryStream>());
    stream->SetPosition(0);
    data_->CopyFrom(stream, stream->Size());
}

void TLoadingSliceData::FixComponent() {
    if (!data_) return;
    // Copying left the position at the end, so it is rewound before the filter reads. Without data
    // the method has returned already and no filter is created.
    data_->SetPosition(0);
    TQuorvelSlice::filter_impl(slice_)->keep_raw_data(data_.get());
}

// ---- free functions ----

bool CreateDimsFromCube(TQuorvelSlice* slice, uint8_t flags, TDimAxis axis) {
    if (!slice) NullArgument();
    TQuorvelCube* cube = slice->get_cube();
    if (!cube) throw EOLAPStateError(ERR_S_NO_CUBE);
    TSliceDims* dims = slice->Dims();
    if (cube->Dims()->Count() == 0 && dims->Count() == 0) return false;
    // Cancel leaves everything as it is, yes replaces the list, and any other answer keeps it and
    // adds only the dimensions it lacks.
    const int answer = QueryReplaceFields(dims, flags, TXT_S_RECREATE_DIMS);
    if (answer == vcl::IDCANCEL) return false;
    const bool replace = answer == vcl::IDYES;
    TOLAPFields::Updating bracket(dims, 0);
    if (replace) dims->Clear();
    for (int i = 0; i < cube->Dims()->Count(); ++i) {
        TCubeDim* dim = cube->Dims()->Items(i);
        if (!replace && dims->Find(dim->FieldName())) continue;
        dims->Add(dim, axis, -1);
    }
    // Read while the bracket is still open, since it asks about the changes gathered in it.
    return (dims->pending_kinds() & ckNotBatch) != 0;
}

void UpdateSliceFactUsage(TQuorvelSlice* slice) {
    // A missing or inactive slice has no fact set, so the call ends quietly.
    PXOLAP::Slice* engine = slice ? slice->slice() : nullptr;
    if (!engine) return;
    PXOLAP::FactSet* facts = engine->fact_set();
    PXOLAP::FactsRegistry* registry = facts->registry.get();
    const int32_t count = registry->slot_count();
    std::vector<bool> used(size_t(count), false);
    // Every view marks the facts it needs in one shared table, so a fact used by several views is
    // counted once.
    for (TNodeComponent* child : slice->get_children())
        if (auto* view = dynamic_cast<TSliceViewLink*>(child)) view->mark_used_facts(used);
    TQuorvelCube* cube = slice->get_cube();
    InternalCalc* calc = cube ? &cube->CalcContext()->calc() : nullptr;
    EngineCall([&] {
        for (int32_t n = count - 1; n >= 0; --n) {
            if (!registry->descriptor(n)) continue;
            // Facts that neither a view nor the cube's calculations use are switched off here, not
            // just left alone. Empty registry slots are passed over.
            facts->activate(n, used[size_t(n)] || (calc && IsFactUsed(*calc, n)));
        }
    });
}

} // namespace Quorvelcube
