/*
 * Implements the shared base behaviour of collections, components and tree nodes, plus a busy
 * indicator and small checks. Collections gather change flags while updates are nested and deliver
 * them when the outermost one ends. Components reset their versions and loading data before being
 * read, may collect loading data meanwhile, and are fixed up from it in loaded. Nodes keep the
 * parent pointer and the parent's child list in step, and announce their changes through a
 * notification chain. Destruction goes through leave_tree, which cuts every link to other nodes
 * once.
 */
#include "components/foundation/quorvel_struct.h"

#include <algorithm>
#include <exception>

#include "common/format.h"
#include "components/foundation/component_version.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "components/foundation/start_stop.h"
#include "platform/core/messages.h"
#include "platform/streaming/filer.h"

namespace Quorvelcube {

TQuorvelBaseCollection::TQuorvelBaseCollection(vcl::TPersistent* owner, vcl::TClass itemClass)
    : TWRefOwnedCollection(owner, itemClass) {}

void TQuorvelBaseCollection::BeginUpdate() {
    // Only the outermost update starts afresh; a nested one must keep the flags gathered so far.
    if (update_count_ <= 0) pending_ = ncUpdateMarker;
    ++update_count_;
}

void TQuorvelBaseCollection::EndUpdate() {
    update_count_ = std::max(update_count_ - 1, 0);
    if (update_count_ == 0) do_changed(pending_);
}

// For example, 0x4 and 0x800 given inside an update become 0x40000804 at its end, while an update
// without changes leaves only the marker and on_changed is not called.
void TQuorvelBaseCollection::do_changed(uint32_t flags) {
    if (update_count_ > 0) {
        pending_ |= flags;
        return;
    }
    if (flags == 0) flags = pending_;
    // Cleared before the hook runs, so a change made from within on_changed does not deliver the
    // old flags again.
    pending_ = 0;
    if (flags & ~ncUpdateMarker) on_changed(flags);
}

void TQuorvelBaseCollection::Assign(vcl::TPersistent* source) {
    if (source == this) return;
    TStartStop<TUpdating<TQuorvelBaseCollection>> update(*this);
    assign(source);
}

void TQuorvelBaseCollection::assign(vcl::TPersistent* source) {
    vcl::TCollection::Assign(source);
}

std::string TWRefComponent::GetNamePath() const {
    std::string path = inherited::GetNamePath();
    if (!path.empty()) return path;
    if (Owner() && !Owner()->Name().empty()) return Owner()->Name() + "->" + ClassName();
    return ClassName();
}

// A component under destruction skips the virtual hook and goes straight to the class library, so
// overrides of loaded do not run on a half-dismantled object.
void TWRefComponent::Loaded() {
    if (ComponentState().Contains(vcl::csDestroying))
        inherited::Loaded();
    else
        loaded();
}

void TWRefComponent::loaded() {
    inherited::Loaded();
}

void TWRefComponent::Notification(vcl::TComponent* component, vcl::TOperation operation) {
    if (!ComponentState().Contains(vcl::csDestroying)) notification(component, operation);
    inherited::Notification(component, operation);
}

TQuorvelComponent::TQuorvelComponent(vcl::TComponent* owner) : TWRefComponent(owner) {
    InitComponentVersions(version_, resource_version_);
}

TQuorvelComponent::~TQuorvelComponent() = default;

void TQuorvelComponent::DeclareProperties(vcl::TPropertyBuilder<TQuorvelComponent>& b) {
    // Not stored as a property because DefineVersionProperties writes the version under an entry
    // of its own.
    b.property("Version", &TQuorvelComponent::version, &TQuorvelComponent::set_version).stored(false);
}

void TQuorvelComponent::DefineProperties(vcl::TFiler* filer) {
    DefineVersionProperties(filer);
    inherited::DefineProperties(filer);
}

void TQuorvelComponent::DefineVersionProperties(vcl::TFiler* filer) {
    DefineComponentVersion(filer, version_);
    DefineResourceVersion(filer, resource_version_);
}

void TQuorvelComponent::ReadState(vcl::TReader* reader) {
    // Must precede the inherited read: a stream without version entries then leaves the reset
    // values, whereas a later reset would wipe out what had just been read.
    InitBeforeReading();
    inherited::ReadState(reader);
}

void TQuorvelComponent::InitBeforeReading() {
    loading_data_.reset();
    ResetComponentVersions(version_, resource_version_);
}

void TQuorvelComponent::loaded() {
    if (loading_data_) {
        // Runs before either loading flag is cleared, so is_loading still answers true and
        // StateChanged stays silent during the fix-up.
        loading_data_->FixComponent();
        loading_data_.reset();
    }
    own_state_ >> vcl::csLoading;
    inherited::loaded();
}

void TQuorvelComponent::error_create_loading_data() const {
    throw EOLAPStateError(ERR_METADATA_LOADINGDATA, {ClassName()});
}

TLoadingData* TQuorvelComponent::loading_data() {
    if (!loading_data_) {
        if (!is_loading()) error_create_loading_data();
        loading_data_.reset(CreateLoadingData());
        if (!loading_data_) error_create_loading_data();
    }
    return loading_data_.get();
}

// Climbs through owners as long as they are TQuorvelComponents. Any other owner is asked only for
// its own loading flag, and the climb ends there.
bool TQuorvelComponent::is_loading() const {
    if (own_state_.Contains(vcl::csLoading) || ComponentState().Contains(vcl::csLoading)) return true;
    if (const vcl::TComponent* owner = Owner()) {
        if (auto* q = dynamic_cast<const TQuorvelComponent*>(owner)) return q->is_loading();
        return owner->ComponentState().Contains(vcl::csLoading);
    }
    return false;
}

TNodeComponent::TNodeComponent(vcl::TComponent* owner)
    : TQuorvelComponent(owner), attributes_(std::make_unique<TQuorvelAttributes>()), chain_(this) {}

TNodeComponent::TNodeComponent(vcl::TComponent* owner, TNodeComponent* parent) : TNodeComponent(owner) {
    // Since set_parent_node returns at once for the parent already recorded, joining this parent's
    // children takes a call to its add_child.
    parent_ = parent;
}

TNodeComponent::~TNodeComponent() {
    leave_tree();
}

void TNodeComponent::BeforeDestruction() {
    inherited::BeforeDestruction();
    leave_tree();
}

// The destruction steps that reach other objects: run once, from
// BeforeDestruction (or from the destructor for a node freed without it).
void TNodeComponent::leave_tree() {
    if (left_tree_) return;
    // Set before the work starts, so the later call from the destructor, or one from a hook on the
    // way, does nothing.
    left_tree_ = true;
    // The clients must be told before clear drops them.
    chain_.destroy_notification();
    chain_.clear();
    set_parent_node(nullptr);
    // A child that this node owns hears nothing of the destruction through
    // the class library (it is itself being destroyed by then), so every
    // child is let go here.
    std::vector<TNodeComponent*> children;
    // The list is emptied first, so hooks run below see a node without children and cannot disturb
    // the loop by changing children_.
    children.swap(children_);
    for (TNodeComponent* child : children) {
        // The hook of an earlier child may have moved this one to another parent, whose link must
        // stay.
        if (child->parent_ != this) continue;
        child->parent_ = nullptr;
        RemoveFreeNotification(child);
        child->ParentNodeChanged();
    }
}

void TNodeComponent::DeclareProperties(vcl::TPropertyBuilder<TNodeComponent>& b) {
    b.property("Caption", &TNodeComponent::get_caption, &TNodeComponent::set_caption)
        .stored(&TNodeComponent::store_caption);
}

void TNodeComponent::check_child(TNodeComponent* child) {
    if (!child) NullArgument();
    if (!child->InheritsFrom(get_child_class()))
        throw vcl::EInvalidOperation(vorn::format_to_string("The '%s' cannot contain items of type '%s'.",
                                                            ClassName().c_str(), child->ClassName().c_str()));
}

void TNodeComponent::add_child(TNodeComponent* child) {
    // Refusal comes before anything is changed. A child already in the list keeps its place,
    // though ChildrenChanged still runs; the child's own ParentNodeChanged is left to
    // set_parent_node.
    check_child(child);
    if (std::find(children_.begin(), children_.end(), child) == children_.end()) children_.push_back(child);
    child->parent_ = this;
    FreeNotification(child);
    ChildrenChanged();
}

void TNodeComponent::remove_child(TNodeComponent* child) {
    auto it = std::find(children_.begin(), children_.end(), child);
    if (it != children_.end()) children_.erase(it);
    // A child that already points to another parent keeps that pointer.
    if (child && child->parent_ == this) child->parent_ = nullptr;
    RemoveFreeNotification(child);
    ChildrenChanged();
}

void TNodeComponent::set_parent_node(TNodeComponent* parent) {
    if (parent == parent_) return;
    if (parent && !parent->InheritsFrom(get_parent_class()))
        throw vcl::EInvalidOperation(vorn::format_to_string(
            "The '%s' cannot be a child node of '%s'.", ClassName().c_str(), parent->ClassName().c_str()));
    TNodeComponent* former = parent_;
    // Leaving comes before joining, so the node is never in two child lists during a move.
    if (former) former->remove_child(this);
    if (parent) {
        try {
            parent->add_child(this);
        } catch (...) {
            // The former parent's remove_child has cleared parent_, so this call does attach
            // again, at the end of the list: if x of children x, y is refused elsewhere, the order
            // becomes y, x. ParentNodeChanged runs for that return as well, unless there was no
            // former parent.
            set_parent_node(former);
            throw;
        }
    }
    ParentNodeChanged();
}

void TNodeComponent::get_children(const vcl::TGetChildProc& proc, vcl::TComponent* root) {
    // Walks a copy, so proc may add or remove children without upsetting the loop.
    for (TNodeComponent* child : std::vector<TNodeComponent*>(children_))
        if (child->Owner() == root) proc(child);
}

void TNodeComponent::for_each_child(const TNodeProc& proc, void* user_data) {
    // The size is read anew at each step: children appended by proc are visited too, but if proc
    // removes the current child, the next one moves into its place and is skipped.
    for (int i = 0; i < static_cast<int>(children_.size()); ++i) proc(user_data, get_child_node(i));
}

TNodeComponent* TNodeComponent::get_child_node(int index) const {
    if (index < 0 || index >= static_cast<int>(children_.size()))
        throw vcl::EListError(vorn::format_to_string(vcl::msg::SListIndexError, index));
    return children_[static_cast<size_t>(index)];
}

int TNodeComponent::IndexOfChild(const TNodeComponent* child) const {
    if (!child) return -1;
    auto it = std::find(children_.begin(), children_.end(), child);
    return it == children_.end() ? -1 : static_cast<int>(it - children_.begin());
}

// With "Sales" on the root and no captions below, a grandchild answers "Sales"; when no ancestor
// has one either, the result is empty.
std::string TNodeComponent::get_caption() const {
    if (!caption_.empty() || !parent_) return caption_;
    return parent_->get_caption();
}

void TNodeComponent::set_caption(const std::string& caption) {
    // Compares with the own caption, not the inherited one, so setting the text a node already
    // shows by inheritance still stores and announces it.
    if (caption == caption_) return;
    caption_ = caption;
    // Goes to the chain directly, because StateChanged would drop the caption flag of a node that
    // now has its own caption.
    announce(ncCaption);
}

void TNodeComponent::set_microcube_persistable(bool value) {
    if (value == persistable_) return;
    persistable_ = value;
    announce(ncPersistable);
}

void TNodeComponent::StateChanged(uint32_t flags) {
    if (is_loading()) return;
    // A caption change from above does not alter what a captioned node shows: 0x10000800 is passed
    // on as 0x10000000, and 0x800 alone as nothing.
    if (!caption_.empty()) flags &= ~ncCaption;
    if (flags) announce(flags);
}

void TNodeComponent::notification(vcl::TComponent* component, vcl::TOperation operation) {
    if (operation == vcl::opRemove && component && component == parent_) {
        // The parent is on its way out, so only the pointer is cleared and its child list is left
        // alone.
        parent_ = nullptr;
        ParentNodeChanged();
    }
}

namespace {

// Shared by every ActionWorking that uses the default handler: the count tells the first start
// from nested ones, and saved_cursor holds what the screen showed before it.
TBusyScreen* busy_screen = nullptr;
int32_t busy_count = 0;
vcl::TCursor saved_cursor = vcl::crDefault;

} // namespace

ActionWorking::ActionWorking(vcl::TObject* sender, TWaitActionEvent handler, TWaitActionType action_type,
                             bool start_now)
    : sender_(sender), handler_(std::move(handler)), action_type_(action_type) {
    if (!handler_)
        handler_ = [this](vcl::TObject* s, TWaitActionType t, bool start) { DefaultEvent(s, t, start); };
    if (start_now) Start();
}

ActionWorking::~ActionWorking() noexcept(false) {
    try {
        Stop();
    } catch (const vcl::Exception&) {
    } catch (...) {
        // While another exception is unwinding the stack, a second one leaving the destructor
        // would end the program, so it is swallowed then.
        if (std::uncaught_exceptions() == 0) throw;
    }
}

void ActionWorking::Start() {
    // Without a sender the handler is never told of a start, nor of a stop.
    if (started_ || !sender_ || !handler_) return;
    started_ = true;
    handler_(sender_, action_type_, true);
}

void ActionWorking::Stop() {
    if (started_ && sender_ && handler_) handler_(sender_, action_type_, false);
}

// With two overlapping operations the count goes 1, 2, 1, 0: the hourglass appears at the first
// start and the cursor changes back only at the last stop.
void ActionWorking::DefaultEvent(vcl::TObject*, TWaitActionType, bool start) {
    if (start) {
        if (busy_count == 0 && busy_screen) {
            saved_cursor = busy_screen->cursor();
            busy_screen->set_cursor(vcl::crHourGlass);
        }
        ++busy_count;
        return;
    }
    // A stop without a matching start must not push the count below zero, or the next start would
    // fail to show the hourglass.
    if (busy_count <= 0) return;
    if (--busy_count == 0 && busy_screen)
        busy_screen->set_cursor(busy_screen->designing() ? vcl::crDefault : saved_cursor);
}

void ActionWorking::SetScreen(TBusyScreen* screen) noexcept {
    // Only the pointer is kept, so the screen must outlive its use here or be replaced by null
    // first.
    busy_screen = screen;
}

Quorvelenums::TDimAxis GetOppositeAxis(Quorvelenums::TDimAxis axis) {
    switch (axis) {
    case Quorvelenums::da_vertical:
        return Quorvelenums::da_horizontal;
    case Quorvelenums::da_horizontal:
        return Quorvelenums::da_vertical;
    default:
        return axis;
    }
}

void CheckFieldNames(const std::vector<std::string>& names,
                     const std::function<bool(const std::string&)>& exists, int32_t empty_id,
                     int32_t missing_id) {
    if (names.empty()) throw EOLAPStateError(empty_id);
    // Names are looked up in list order and the first unknown one ends the check, so the error
    // names just that one.
    for (const std::string& name : names)
        if (!exists(name)) throw EOLAPFieldError(missing_id, {name});
}

} // namespace Quorvelcube
