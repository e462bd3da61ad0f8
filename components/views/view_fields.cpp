/*
 * Keeps the dimensions and facts of a view in step with the slice and cube below it. Each view
 * field finds its parent by name and holds on to it; facts compare a generation number to learn
 * when the cube's fact list has changed and the search must be repeated. Visibility, order and
 * style changes are reported through the owning collection to the view. The facts collection
 * caches one array that splits visible from hidden facts, and each fact caches the style of the
 * last data point asked for. Both caches must be dropped before stale pointers or settings can be
 * read from them.
 */
#include "components/views/view_fields.h"

#include <algorithm>
#include <exception>

#include "components/cube/cube_dims.h"
#include "components/foundation/engine_exceptions.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "components/foundation/start_stop.h"
#include "components/storage/storage_helper.h"
#include "components/views/quorvel_builtin_styles.h"
#include "components/views/quorvel_stylesheet.h"
#include "components/views/view_cell.h"
#include "engine/core/fact_set.h"
#include "platform/app/application.h"
#include "platform/streaming/filer.h"

namespace Quorvelcube {

using namespace Quorvelenums;
using Quorvelutils::TStorageHelper;

namespace {

using ChainBracket = TStartStop<TUpdating<notify_chain_t>>;

// A null class is refused as well as one that does not derive from the base, so both collections
// can rely on the type of their items.
void check_item_class(vcl::TClass item_class, vcl::TClass base) {
    if (!item_class || !item_class->InheritsFrom(base))
        throw vcl::EInvalidOperation("The collection cannot contain items of this type");
}

std::string axis_enum_name(TDimAxis axis) {
    return vcl::GetEnumName(vcl::enum_info<TDimAxis>(), axis);
}

} // namespace

// ---- TViewDim ----

TViewDim::TViewDim(vcl::TCollection* collection) : TDimField(collection) {}

void TViewDim::DeclareProperties(vcl::TPropertyBuilder<TViewDim>& b) {
    b.boolean("Descending", &TViewDim::FDescending, &TViewDim::set_descending).defaults(false);
    b.boolean("NoTotals", &TViewDim::FNoTotals, &TViewDim::set_no_totals).defaults(false);
}

TQuorvelView* TViewDim::view() const {
    auto* v = GetSafeSite<TQuorvelView>();
    if (!v) throw EOLAPFieldError(ERR_FLD_UNBOUND);
    return v;
}

void TViewDim::set_descending(bool value) {
    if (value == FDescending) return;
    FDescending = value;
    if (TOLAPFields* f = fields()) f->on_changed(ckDisplay);
}

void TViewDim::set_no_totals(bool value) {
    if (value == FNoTotals) return;
    FNoTotals = value;
    if (TOLAPFields* f = fields()) f->on_changed(ckDisplay);
}

// Bit 0 is descending and bit 1 is no totals: 3 sets both and 0 clears both. The bracket holds the
// two changes together as one update.
void TViewDim::SetDimFlags(uint32_t flags) {
    TOLAPFields::Updating bracket(fields(), 0);
    set_no_totals((flags & 2) != 0);
    set_descending((flags & 1) != 0);
}

void TViewDim::SetIndex(int index) {
    TOLAPFields::Updating bracket(fields(), 0);
    vcl::TCollectionItem::SetIndex(index);
}

void TViewDim::assign(vcl::TPersistent* source) {
    // A slice dimension is applied in two passes, its cube dimension first and then itself, so
    // that its own settings are the ones that remain where both have a value.
    if (auto* slice_dim = dynamic_cast<TSliceDim*>(source))
        if (TCubeField* cube_dim = slice_dim->get_parent_item()) TDimField::assign(cube_dim);
    TDimField::assign(source);
    if (auto* other = dynamic_cast<TViewDim*>(source)) {
        set_descending(other->FDescending);
        set_no_totals(other->FNoTotals);
    }
}

// Falls back to a search by name in the slice while no parent is bound. The result is not stored,
// so an unbound dimension can have a parent here and still report -1 from no().
TCubeField* TViewDim::get_parent_item() const {
    if (TCubeField* parent = FParent.get()) return parent;
    auto* dims = dynamic_cast<TViewDims*>(Collection());
    TQuorvelView* v = dims ? dims->site() : nullptr;
    TQuorvelSlice* slice = v ? v->get_slice() : nullptr;
    return slice ? slice->Dims()->Find(FFieldName) : nullptr;
}

int32_t TViewDim::no() const {
    TCubeField* parent = FParent.get();
    return parent ? parent->no() : -1;
}

vcl::TFieldType TViewDim::get_db_field_type() const {
    TCubeField* parent = get_parent_item();
    if (!parent) bad_parent();
    return parent->get_db_field_type();
}

TOLAPFieldType TViewDim::get_field_type() const {
    TCubeField* parent = get_parent_item();
    if (!parent) bad_parent();
    return parent->get_field_type();
}

std::string TViewDim::GetMapped(const vcl::Variant& value) {
    // The mapping lives two levels up: from the view dimension to the slice dimension, and from
    // there to the cube dimension.
    auto* slice_dim = dynamic_cast<TSliceDim*>(get_parent_item());
    auto* cube_dim = slice_dim ? dynamic_cast<TCubeDim*>(slice_dim->get_parent_item()) : nullptr;
    if (!cube_dim) bad_parent();
    return cube_dim->GetMapped(value);
}

std::string TViewDim::GetDisplayText(const vcl::Variant& value) {
    // Null and empty values take the view's text for nulls; a dimension outside a view gives an
    // empty string.
    if (value.IsNull() || value.IsEmpty()) {
        auto* dims = dynamic_cast<TViewDims*>(Collection());
        TQuorvelView* v = dims ? dims->site() : nullptr;
        return v ? v->NULLValueString() : std::string();
    }
    return TDimField::GetDisplayText(value);
}

// Gives the axis as the view shows it, which is the opposite of the slice's axis when the view is
// transposed. A dimension without a slice dimension counts as invisible.
TDimAxis TViewDim::get_axis() const {
    auto* slice_dim = dynamic_cast<TSliceDim*>(get_parent_item());
    if (!slice_dim) return da_invisible;
    auto* dims = dynamic_cast<TViewDims*>(Collection());
    TQuorvelView* v = dims ? dims->site() : nullptr;
    return v && v->Transposed() ? GetOppositeAxis(slice_dim->Axis()) : slice_dim->Axis();
}

// Sets the state of this dimension's level and, with deeper, of the levels below it, then
// announces as little as the result allows. The change count and the drill level are read before
// the engine call because both are compared with their new values afterwards.
void TViewDim::Collapse(bool collapse, bool deeper) {
    TQuorvelView* v = view();
    const TDimAxis axis = get_axis();
    TViewAxis* axis_object = v->get_axis(axis);
    TQuorvelView::ViewPtr* holder = v->view(true);
    ActionWorking busy(v, v->wait_handler(), 4);
    ChainBracket bracket(v->chain());
    const int64_t before = TQuorvelView::change_count(holder);
    const int32_t drill = axis_object->get_drill_down_level();
    const int32_t last = axis_object->get_width() - 1;
    auto* slice_dim = dynamic_cast<TSliceDim*>(get_parent_item());
    if (!slice_dim) bad_parent();
    const int32_t level = slice_dim->get_position();
    PXOLAP::ViewAxis& engine = axis_object->engine_axis();
    EngineCall([&] {
        if (deeper) {
            // The innermost level has nothing below it to fold, so the loop stops before it. With
            // three levels and this one at 0, deeper sets levels 0 and 1; at position 2 neither
            // branch does anything.
            for (int32_t l = level; l <= last - 1; ++l) engine.set_level_state(l, collapse);
        } else if (level < last) {
            engine.set_level_state(level, collapse);
        }
    });
    // The engine did not change anything, so there is nothing to announce.
    if (TQuorvelView::change_count(holder) == before) return;
    // A new drill level is announced with the bits of both axes; otherwise the bit of the changed
    // axis is enough.
    if (axis_object->get_drill_down_level() != drill)
        v->chain().announce(0x6000);
    else
        v->chain().announce(axis == da_horizontal ? 0x2000 : 0x4000);
}

// ---- TViewDims ----

TViewDims::TViewDims(TQuorvelView* view, vcl::TClass item_class)
    : Base(view, item_class, "DIM%.03d",
           view ? TFieldsChangeEvent([view](vcl::TObject* s, uint32_t f, bool b) { view->on_dims_change(s, f, b); })
                : TFieldsChangeEvent()) {
    check_item_class(item_class, TViewDim::StaticClass());
}

// Adding a name that is already there returns the existing dimension, so callers may repeat the
// call.
TViewDim* TViewDims::Add(const std::string& name) {
    if (TViewDim* dim = Find(name)) return dim;
    return Base::add(name);
}

// The format is copied even if the dimension already existed.
TViewDim* TViewDims::add(TDimField* field) {
    Updating bracket(this, 0);
    TViewDim* dim = Add(field->FieldName());
    dim->set_format(field->Format());
    return dim;
}

// Brings the collection in line with the slice: adds what is missing, binds the parents, then
// drops what has no counterpart. Without a slice it leaves everything as it is.
void TViewDims::Resync() {
    TQuorvelView* v = site();
    TQuorvelSlice* slice = v ? v->get_slice() : nullptr;
    if (!slice) return;
    Updating bracket(this, 0);
    const bool was_resyncing = resyncing_;
    resyncing_ = true;
    // Puts the flag back to its earlier value on every way out, exceptions included, so a nested
    // call does not clear it for the outer one.
    struct Restore {
        bool& flag;
        bool value;
        ~Restore() { flag = value; }
    } restore{resyncing_, was_resyncing};
    TSliceDims* slice_dims = slice->Dims();
    for (int i = 0; i < slice_dims->Count(); ++i)
        if (!Find(slice_dims->Items(i)->FieldName())) add(slice_dims->Items(i));
    // Must come before the removal below, which relies on no(), and no() reads nothing but the
    // bound parent.
    reset_parent(slice_dims);
    // An inactive view keeps dimensions that match nothing in the slice. The loop runs backwards
    // because Free shortens the collection.
    if (v->get_active())
        for (int i = Count() - 1; i >= 0; --i)
            if (Items(i)->no() < 0) Items(i)->Free();
}

int32_t TViewDims::GetAxisWidth(TDimAxis axis) const {
    TQuorvelView* v = site();
    TQuorvelSlice* slice = v ? v->get_slice() : nullptr;
    // With no slice no dimension has a place, so they are all counted as invisible.
    if (!slice) return axis == da_invisible ? Count() : 0;
    if (v->Transposed()) axis = GetOppositeAxis(axis);
    // The slice can answer except for the invisible axis of an inactive view. That view may hold
    // dimensions the slice does not know, so its own items are counted.
    if (v->get_active() || axis != da_invisible) return slice->Dims()->GetAxisWidth(axis);
    int32_t n = 0;
    for (int i = 0; i < Count(); ++i)
        if (Items(i)->get_axis() == da_invisible) ++n;
    return n;
}

// The drill level counts from 0, so a level of 1 means that two dimensions are showing.
int32_t TViewDims::get_axis_current_width(TDimAxis axis) const {
    TQuorvelView* v = site();
    if (v && (axis == da_vertical || axis == da_horizontal)) return v->get_axis(axis)->get_drill_down_level() + 1;
    return GetAxisWidth(axis);
}

// Finds the dimension at a position of an axis as the view shows it. Outside the invisible axis of
// an inactive view the slice decides the order, and the matching view dimension is created if it
// is not there yet, so this lookup can change the collection.
TViewDim* TViewDims::GetDim(TDimAxis axis, int32_t position) {
    TQuorvelView* v = site();
    if (!v) throw EOLAPFieldError(ERR_FLD_UNBOUND);
    TQuorvelSlice* slice = v->get_slice();
    auto out_of_range = [&] { return EOLAPOutOfRange(ERR_V_DIM_POS, {position, axis_enum_name(axis)}); };
    if (axis == da_invisible && !v->get_active()) {
        if (!slice) {
            if (position < 0 || position >= Count()) throw out_of_range();
            return Items(position);
        }
        // Positions from 0 count forwards through the invisible dimensions, negative ones from the
        // end: with three of them, 2 and -1 both give the last and -3 the first.
        if (position >= 0) {
            for (int i = 0, k = 0; i < Count(); ++i)
                if (Items(i)->get_axis() == da_invisible && k++ == position) return Items(i);
        } else {
            for (int i = Count() - 1, k = -1; i >= 0; --i)
                if (Items(i)->get_axis() == da_invisible && k-- == position) return Items(i);
        }
        throw out_of_range();
    }
    if (!slice) throw out_of_range();
    const TDimAxis slice_axis = v->Transposed() ? GetOppositeAxis(axis) : axis;
    TSliceDim* slice_dim = slice->Dims()->GetDim(slice_axis, position);
    // Matches by parent object and not by name.
    for (int i = Count() - 1; i >= 0; --i)
        if (Items(i)->get_parent_item() == slice_dim) return Items(i);
    return add(slice_dim);
}

// ---- TViewFact ----

TViewFact::TViewFact(vcl::TCollection* collection)
    : TFactField(collection),
      FListener([this](vcl::TObject* s, uint32_t f) { on_change(s, f); },
                [this](vcl::TObject* s) { on_destroy(s); }),
      FAppearance(vcl::Create<TQuorvelStyle>(nullptr)) {
    // One listener serves both the appearance and the stylesheet; on_change and on_destroy are its
    // two ends.
    FAppearance->chain().add(&FListener);
    if (TViewFacts* f = facts()) {
        vcl::TComponent* owner = f->get_owner_component();
        TQuorvelView* v = f->site();
        // While designing, a new fact starts out visible unless the view is already active. The
        // field is set directly, so no change is announced from the constructor.
        if (owner && owner->ComponentState().Contains(vcl::csDesigning)) FVisible = !(v && v->get_active());
    }
}

TViewFact::~TViewFact() {
    // Hiding the fact can raise from the engine, and an exception must not leave a destructor.
    try {
        set_visible(false);
    } catch (...) {
    }
    // The cached order holds plain pointers to the facts, so it has to be dropped before this one
    // is gone.
    if (TViewFacts* f = facts()) f->reset_visibility();
    if (FOwnsStylesheet && FStylesheet) {
        TQuorvelStylesheet* own = FStylesheet;
        // Cleared before Free, so that on_destroy finds no stylesheet to react to. A stylesheet
        // that is not owned is left alive and only loses the listener.
        FStylesheet = nullptr;
        own->Free();
    } else if (FStylesheet) {
        FStylesheet->chain().remove(&FListener);
    }
}

void TViewFact::DeclareProperties(vcl::TPropertyBuilder<TViewFact>& b) {
    b.boolean("Visible", &TViewFact::get_visible, &TViewFact::set_visible)
        .defaults(false)
        .stored([](const TViewFact& f) { return f.get_visible(); });
    b.object("Appearance", &TViewFact::get_appearance, &TViewFact::set_appearance)
        .stored(&TViewFact::store_appearance);
    b.boolean("OwnsStylesheet", &TViewFact::FOwnsStylesheet, &TViewFact::set_owns_stylesheet).defaults(false);
    b.object(
         "Stylesheet", [](const TViewFact& f) { return const_cast<TViewFact&>(f).get_stylesheet(); },
         &TViewFact::set_stylesheet)
        .stored(&TViewFact::store_stylesheet);
    b.floating("ScaleFactor", vcl::TypeInfo<double>(), &TViewFact::FScaleFactor, &TViewFact::set_scalefactor)
        .stored(&TViewFact::store_scalefactor);
}

void TViewFact::DefineProperties(vcl::TFiler* filer) {
    TFactField::DefineProperties(filer);
    // Values stored under the left name are read into the property path on the right, which may
    // lead into a nested object. The null pair ends the table.
    static const Quorvelutils::TRenamePropMap renamed[] = {
        {"Scale", "ScaleFactor"},
        {"Format", "Appearance.Format.Value"},
        {nullptr, nullptr},
    };
    TStorageHelper::ReadRenamedProperty(filer, this, renamed);
}

TViewFacts* TViewFact::facts() const {
    return dynamic_cast<TViewFacts*>(Collection());
}

TQuorvelView* TViewFact::view() const {
    auto* v = GetSafeSite<TQuorvelView>();
    if (!v) throw EOLAPFieldError(ERR_FLD_UNBOUND);
    return v;
}

bool TViewFact::view_active() const {
    TViewFacts* f = facts();
    TQuorvelView* v = f ? f->site() : nullptr;
    return v && v->get_active();
}

// The generation is recorded even for a null field. A failed search is then remembered too, and is
// not repeated until the cube's fact list changes.
void TViewFact::set_parent_item(TCubeField* field) {
    TFactField::set_parent_item(field);
    TViewFacts* f = facts();
    TCubeFacts* parent = f ? f->get_parent() : nullptr;
    FParentGeneration = parent ? parent->generation() : 0;
}

// Binds the fact again by name if the parent list has a new generation, and hides it if an active
// view can no longer resolve it. It is const for the getters' sake but changes the fact.
TCubeFact* TViewFact::do_resync() const {
    TViewFacts* f = facts();
    TCubeFacts* parent = f ? f->get_parent() : nullptr;
    auto* self = const_cast<TViewFact*>(this);
    if (!parent) {
        self->set_parent_item(nullptr);
        return nullptr;
    }
    if (parent->generation() == FParentGeneration) return dynamic_cast<TCubeFact*>(FParent.get());
    TCubeFact* fact = parent->Find(FFieldName);
    // Must come before set_visible, which calls get_visible and so returns here for an unresolved
    // fact. With the generation already recorded that second call ends at the check above instead
    // of recursing.
    self->set_parent_item(fact);
    // An inactive view lets an unresolved fact stay visible, since it may still resolve on
    // activation.
    self->set_visible(FVisible && ((fact && fact->no() >= 0) || !view_active()));
    return fact;
}

TCubeField* TViewFact::get_parent_item() const {
    TCubeField* parent = FParent.get();
    if (!parent || parent->no() < 0) return do_resync();
    return parent;
}

int32_t TViewFact::no() const {
    TCubeField* parent = get_parent_item();
    return parent ? parent->no() : -1;
}

// Reading the flag can change it: an unresolved parent starts a resync, and this may hide the fact
// first.
bool TViewFact::get_visible() const {
    TCubeField* parent = FParent.get();
    if (!parent || parent->no() < 0) do_resync();
    return FVisible;
}

// The checks come before the announcement, so a refused change leaves the fact and its listeners
// untouched. Showing a fact turns it on in the engine directly; hiding goes through the slice-wide
// update.
void TViewFact::set_visible(bool value) {
    if (value != get_visible()) {
        TViewFacts* f = facts();
        TQuorvelView* v = f ? f->site() : nullptr;
        const bool active = v && v->get_active();
        const int32_t number = no();
        if (value && number < 0 && active) throw EOLAPStateError(ERR_V_FACT_INACTIVE, {FFieldName});
        if (f) f->changing(0x400);
        // Set before the slice is updated, so that code running from there sees the new state.
        FVisible = value;
        if (number >= 0 && active) {
            TQuorvelSlice* slice = v->get_slice();
            if (value) {
                PXOLAP::Slice* engine = slice ? slice->slice() : nullptr;
                if (engine) EngineCall([&] { engine->fact_set()->activate(number, true); });
            } else {
                UpdateSliceFactUsage(slice);
            }
        }
        if (f) f->on_changed(0x400);
    }
    if (!value) {
        TViewFacts* f = facts();
        TQuorvelView* v = f ? f->site() : nullptr;
        // Recorded on every request to hide while the view is loading, even if the fact was hidden
        // already.
        if (v && v->is_loading()) static_cast<TLoadingViewData*>(v->loading_data())->Add(this);
    }
}

// The place among the visible facts, or -1 for a hidden fact or one outside a collection.
int32_t TViewFact::get_position() const {
    TViewFacts* f = facts();
    if (!f || !get_visible()) return -1;
    f->sync_counts();
    for (int32_t i = 0; i < f->visible_end_; ++i)
        if (f->order_[size_t(i)] == this) return i;
    return -1;
}

void TViewFact::set_position(int32_t index) {
    TViewFacts* f = facts();
    if (!f) return;
    if (get_visible()) {
        f->MoveVisible(get_position(), index);
        return;
    }
    // The upper bound is the count itself and not the last index, because the hidden fact is about
    // to add one place. With two visible facts, 2 puts it at the end.
    CheckRange(index, 0, f->visible_count(), ERR_V_VISIBLE_RANGE);
    TOLAPFields::Updating bracket(f, 0);
    set_visible(true);
    f->MoveVisible(get_position(), index);
}

// A move is reported only if it alters the place among the visible facts. A visible fact that just
// passes a hidden neighbour keeps its position, and no change follows.
void TViewFact::SetIndex(int index) {
    TViewFacts* f = facts();
    if (!f || index == Index()) {
        if (!f) vcl::TCollectionItem::SetIndex(index);
        return;
    }
    const bool visible = get_visible();
    const int32_t before = visible ? get_position() : -1;
    if (visible) f->changing(8);
    vcl::TCollectionItem::SetIndex(index);
    if (visible && get_position() != before) f->on_changed(8);
}

void TViewFact::set_scalefactor(double value) {
    if (value == FScaleFactor) return;
    FScaleFactor = value;
    if (TOLAPFields* f = fields()) f->on_changed(ckDisplay);
}

void TViewFact::assign(vcl::TPersistent* source) {
    TFactField::assign(source);
    auto* other = dynamic_cast<TViewFact*>(source);
    if (!other) return;
    set_scalefactor(other->FScaleFactor);
    FAppearance->Assign(other->FAppearance.get());
    set_visible(other->get_visible());
    // Ownership is off while the pointer is taken over, so the source's stylesheet is shared for a
    // moment. Turning ownership on afterwards makes a separate copy if the source owned its own;
    // otherwise the sheet stays shared.
    set_owns_stylesheet(false);
    set_stylesheet(other->get_stylesheet());
    set_owns_stylesheet(other->FOwnsStylesheet);
}

// The order of choice is the fact's own stylesheet, then the view's, then the built-in one, so
// there is a fallback even without a view.
TQuorvelStylesheet* TViewFact::get_effective_stylesheet() const {
    if (FStylesheet) return FStylesheet;
    TViewFacts* f = facts();
    TQuorvelView* v = f ? f->site() : nullptr;
    if (v && v->Stylesheet()) return v->Stylesheet();
    return TQuorvelBuiltinStyles::Self().stylesheet();
}

TQuorvelStylesheet* TViewFact::get_stylesheet() {
    // An owned stylesheet is created on first request. Until then the fact draws from the sheet
    // the new one will be based on.
    if (FOwnsStylesheet && !FStylesheet) {
        TQuorvelStylesheet* base = get_effective_stylesheet();
        TViewFacts* f = facts();
        TQuorvelView* v = f ? f->site() : nullptr;
        TQuorvelStylesheet* builtin = TQuorvelBuiltinStyles::Self().stylesheet();
        FStylesheet = vcl::Create<TQuorvelStylesheet>(v, base == builtin ? nullptr : base, true);
        if (base == builtin) FStylesheet->set_parent_node(nullptr);
        FStylesheet->chain().add(&FListener);
    }
    return FStylesheet;
}

void TViewFact::set_stylesheet(TQuorvelStylesheet* stylesheet) {
    if (stylesheet == FStylesheet) return;
    if (FOwnsStylesheet)
        set_owned_stylesheet(stylesheet);
    else
        set_unowned_stylesheet(stylesheet);
    // Calls the listener's handler directly: replacing the sheet must drop the cached style and
    // report a display change, just as an edit inside the sheet does.
    on_change(this, 0x100);
}

void TViewFact::set_owned_stylesheet(TQuorvelStylesheet* stylesheet) {
    // An owned stylesheet takes over the contents of the given one, not the pointer; the caller
    // keeps its object. Null frees the owned sheet, and get_stylesheet makes a new one when next
    // asked.
    if (stylesheet) {
        get_stylesheet()->Assign(stylesheet);
        return;
    }
    if (FStylesheet) {
        TQuorvelStylesheet* own = FStylesheet;
        FStylesheet = nullptr;
        own->Free();
    }
}

void TViewFact::set_unowned_stylesheet(TQuorvelStylesheet* stylesheet) {
    if (FStylesheet) FStylesheet->chain().remove(&FListener);
    FStylesheet = stylesheet;
    if (FStylesheet) FStylesheet->chain().add(&FListener);
}

// Turning ownership on replaces a shared stylesheet with a private copy. Turning it off frees the
// private one and leaves the fact with the view's or the built-in sheet.
void TViewFact::set_owns_stylesheet(bool value) {
    if (value == FOwnsStylesheet) return;
    if (FStylesheet) {
        if (value) {
            TQuorvelStylesheet* old = FStylesheet;
            set_unowned_stylesheet(nullptr);
            // Set early because get_stylesheet creates a sheet only for an owner that has none;
            // the line before has just let go of the shared one without freeing it.
            FOwnsStylesheet = true;
            TQuorvelStylesheet* own = get_stylesheet();
            own->Assign(old);
            TQuorvelStylesheet* base = old->get_base_stylesheet();
            // The new sheet was based on the view's or the built-in one, so the base of the copied
            // sheet is restored here.
            own->set_parent_node(base == TQuorvelBuiltinStyles::Self().stylesheet() ? nullptr : base);
        } else {
            TQuorvelStylesheet* own = FStylesheet;
            FStylesheet = nullptr;
            own->Free();
        }
    }
    FOwnsStylesheet = value;
}

bool TViewFact::store_stylesheet() const {
    if (!FOwnsStylesheet) return true;
    // An owned stylesheet that holds nothing of its own is not stored.
    return FStylesheet && (FStylesheet->Rules()->Count() > 0 || !FStylesheet->StatusTexts()->get_use_parent());
}

// Returns the fact's single cached style, filled for the given point. A call for another point
// refills the same object, so callers must use the result before asking again and must not free
// it.
TQuorvelStyle* TViewFact::get_style(const TQuorvelDatapoint& point) {
    if (FCachedStyle && point == FCachedPoint) return FCachedStyle.get();
    if (!FCachedStyle) FCachedStyle.reset(vcl::Create<TQuorvelStyle>(nullptr));
    // Forgets the old point before filling. If the fill raises, the half-filled style is not taken
    // for a valid one next time.
    FCachedPoint = TQuorvelDatapoint::Null;
    TQuorvelStylesheet* sheet = get_effective_stylesheet();
    const TStyledProperties own = FAppearance->get_enabled_properties();
    if (own.Empty()) {
        sheet->Fill(FCachedStyle.get(), point, this, AllStyledProperties);
    } else {
        // The fact's own settings go in first, and the stylesheet then fills just the properties
        // that the appearance leaves open.
        FCachedStyle->Assign(FAppearance.get());
        sheet->Fill(FCachedStyle.get(), point, this, AllStyledProperties - own);
    }
    FCachedPoint = point;
    return FCachedStyle.get();
}

TCalcResult TViewFact::GetValue(int32_t column, int32_t row) {
    return TViewCell(view(), column, row).get_value(this);
}

std::string TViewFact::GetDisplayText(int32_t column, int32_t row) {
    return TViewCell(view(), column, row).get_display_text(this);
}

void TViewFact::SortView(TDimAxis axis, int32_t section) {
    view()->SortByFact(this, axis, section);
}

void TViewFact::on_change(vcl::TObject*, uint32_t) {
    FCachedPoint = TQuorvelDatapoint::Null;
    if (TOLAPFields* f = fields()) f->on_changed(ckDisplay);
}

void TViewFact::on_destroy(vcl::TObject* sender) {
    // Other senders are ignored. No display change is announced from here.
    if (!FStylesheet || sender != FStylesheet) return;
    FStylesheet = nullptr;
    // The cached style came from the stylesheet that is going.
    FCachedPoint = TQuorvelDatapoint::Null;
}

// ---- TViewFacts ----

TViewFacts::TViewFacts(TQuorvelView* view, vcl::TClass item_class)
    : Base(view, item_class, "FACT%.03d",
           view ? TFieldsChangeEvent([view](vcl::TObject* s, uint32_t f, bool b) { view->on_facts_change(s, f, b); })
                : TFieldsChangeEvent()) {
    check_item_class(item_class, TViewFact::StaticClass());
}

TViewFacts::~TViewFacts() {
    // The facts' destructors ask for this collection's order.
    free_items();
}

void TViewFacts::on_changing(uint32_t flags) {
    // These kinds of change can alter which facts are visible or how they are ordered, so the
    // cached order goes before the change is made.
    if (flags & (0x400 | 0x80 | 0x40 | 8)) reset_visibility();
    Base::on_changing(flags);
}

TViewFact* TViewFacts::Add(const std::string& name, const std::string& caption) {
    Updating bracket(this, 0);
    TViewFact* fact = add(name);
    fact->set_caption(caption);
    return fact;
}

TViewFact* TViewFacts::Add(TCubeFact* fact) {
    if (!fact) NullArgument();
    return Add(fact->FieldName(), fact->own_caption());
}

// An active view stays with the fact list it was bound to in reset_parent; an inactive one follows
// whatever cube its slice has at the moment.
TCubeFacts* TViewFacts::get_parent() const {
    TQuorvelView* v = site();
    if (!v) return nullptr;
    if (v->get_active()) return bound_parent_;
    TQuorvelSlice* slice = v->get_slice();
    TQuorvelCube* cube = slice ? slice->get_cube() : nullptr;
    return cube ? cube->Facts() : nullptr;
}

// Unbinds all facts and takes the cube's fact list anew if the view is active. It has to run after
// the active state or the cube changes, since get_parent returns the stored list for an active
// view.
void TViewFacts::reset_parent() {
    bound_parent_ = nullptr;
    reset_visibility();
    for (int i = 0; i < Count(); ++i) {
        TViewFact* fact = Items(i);
        // The base version is called on purpose: the override would record the current generation
        // and make the unbound fact look up to date.
        fact->TFactField::set_parent_item(nullptr);
        fact->FParentGeneration = 0;
    }
    TQuorvelView* v = site();
    if (v && v->get_active()) {
        TQuorvelSlice* slice = v->get_slice();
        TQuorvelCube* cube = slice ? slice->get_cube() : nullptr;
        bound_parent_ = cube ? cube->Facts() : nullptr;
    }
    seen_generation_ = 0;
    resync();
}

// Compares generations for the whole collection, while each fact does so for itself in do_resync.
void TViewFacts::resync() {
    if (bound_parent_ && bound_parent_->generation() != seen_generation_) {
        reset_visibility();
        seen_generation_ = bound_parent_->generation();
    }
}

void TViewFacts::reset_visibility() {
    order_.clear();
    has_order_ = false;
    visible_end_ = 0;
    resolved_ = -1;
    bound_ = -1;
}

// Builds the cached order in one pass, visible facts from the front and hidden ones from the back.
// For shown A, hidden B, shown C, hidden D the array is A, C, D, B with visible_end_ at 2.
void TViewFacts::sync_counts() {
    if (Count() == 0) {
        if (resolved_ == -1) resolved_ = 0;
        if (bound_ == -1) bound_ = 0;
        return;
    }
    resync();
    if (has_order_) return;
    // Built in a local array because resolving a fact below may hide it, and that can reset the
    // members in the middle of the loop.
    std::vector<TViewFact*> order(size_t(Count()), nullptr);
    int32_t front = 0;
    int32_t back = Count();
    int16_t resolved = 0;
    int16_t bound = 0;
    for (int i = 0; i < Count(); ++i) {
        TViewFact* fact = Items(i);
        // Resolving comes before get_visible, so the flag read below is already settled for this
        // fact.
        if (fact->get_parent_item()) {
            ++bound;
            if (fact->no() >= 0) ++resolved;
        }
        if (fact->get_visible())
            order[size_t(front++)] = fact;
        else
            order[size_t(--back)] = fact;
    }
    order_ = std::move(order);
    visible_end_ = front;
    resolved_ = resolved;
    bound_ = bound;
    has_order_ = true;
}

int32_t TViewFacts::visible_count() {
    sync_counts();
    return visible_end_;
}

int32_t TViewFacts::invisible_count() {
    sync_counts();
    return Count() - visible_end_;
}

TViewFact* TViewFacts::get_visible_item(int32_t index) {
    sync_counts();
    // With no visible facts the upper bound is -1, and any index is refused.
    CheckRange(index, 0, visible_end_ - 1, ERR_V_VISIBLE_RANGE);
    return order_[size_t(index)];
}

TViewFact* TViewFacts::get_invisible_item(int32_t index) {
    sync_counts();
    CheckRange(index, 0, Count() - visible_end_ - 1, ERR_V_INVISIBLE_RANGE);
    // Hidden facts were stored from the back, so counting from the end restores collection order:
    // in the example of sync_counts, index 0 gives B and 1 gives D.
    return order_[size_t(Count() - 1 - index)];
}

void TViewFacts::MoveVisible(int32_t from, int32_t to) {
    TViewFact* f = get_visible_item(from);
    TViewFact* t = get_visible_item(to);
    if (f == t) return;
    const int target = to == 0 ? get_visible_item(0)->Index() : get_visible_item(to - 1)->Index() + 1;
    f->SetIndex(target);
}

// Fills the view's facts from the cube, asking first how to treat the ones already there. Yes
// clears them, cancel changes nothing, and any other answer keeps them and adds the missing names.
// The visible argument applies to the added facts and not to the kept ones.
bool CreateFactsFromCube(TQuorvelView* view, uint8_t flags, bool visible) {
    if (!view) NullArgument();
    TQuorvelCube* cube = view->EnsureSlice()->EnsureCube();
    TCubeFacts* cube_facts = cube->Facts();
    if (cube_facts->Count() == 0) return false;
    TViewFacts* facts = view->get_facts();
    const int answer = QueryReplaceFields(facts, flags, TXT_V_RECREATE_FACTS);
    if (answer == vcl::IDCANCEL) return false;
    TOLAPFields::Updating bracket(facts, 0);
    if (answer == vcl::IDYES) facts->Clear();
    for (int i = 0; i < cube_facts->Count(); ++i) {
        TCubeFact* fact = cube_facts->Items(i);
        if (answer != vcl::IDYES && facts->Find(fact->FieldName())) continue;
        facts->Add(fact)->set_visible(visible);
    }
    // Read while the bracket is still open, since the pending kinds belong to the update that ends
    // on return.
    return (facts->pending_kinds() & ckNotBatch) != 0;
}

} // namespace Quorvelcube
