/*
 * Implements the ownership tree of components: linking and unlinking, name checks, removal
 * notices, state flags and the stored design position. The owner's list and each component's owner
 * pointer are two halves of one link and change together in insert and remove. Inserting and
 * renaming validate first and change data afterwards, so a refused name leaves things as they
 * were. Destruction marks the owned tree, tells the free-notification clients, frees the owned
 * components and finally leaves the owner.
 */
#include "platform/classes/component.h"

#include <algorithm>

#include "common/format.h"
#include "platform/core/messages.h"
#include "platform/streaming/filer.h"
#include "platform/sysutils/strutils.h"

namespace vcl {

void TComponent::DeclareProperties(TPropertyBuilder<TComponent>& b) {
    static const TTypeInfo name_type = TTypeInfo::Simple(tkLString, "TComponentName");
    b.property("Name", &name_type, &TComponent::Name, &TComponent::SetName).stored(false);
    b.property("Tag", &TComponent::Tag, &TComponent::SetTag).defaults(0);
}

// Links to the owner at once but leaves the opInsert notice to AfterConstruction, because the
// derived parts of the object do not exist yet. The name is still empty here, so FindComponent
// cannot report a duplicate.
TComponent::TComponent(TComponent* owner) {
    if (owner) {
        owner->ValidateRename(this, std::string(), name_);
        owner->insert(this);
        if (owner->state_.Contains(csDesigning)) SetDesigning(true);
        insert_pending_ = true;
    }
}

void TComponent::AfterConstruction() {
    inherited::AfterConstruction();
    if (insert_pending_) {
        // Cleared before the call so the notice goes out once. The owner is tested again because a
        // derived constructor may have left it.
        insert_pending_ = false;
        if (owner_) owner_->Notification(this, opInsert);
    }
}

void TComponent::BeforeDestruction() {
    if (!state_.Contains(csDestroying)) Destroying();
    inherited::BeforeDestruction();
}

// The flag is set before the walk, and a component that already has it returns at once, so
// repeated calls cost nothing.
void TComponent::Destroying() {
    if (state_.Contains(csDestroying)) return;
    state_ << csDestroying;
    for (TComponent* c : components_) c->Destroying();
}

// Derived destructor bodies have already run, so receivers of these notices can rely only on the
// TComponent part of this object. The Destroying call has an effect only when BeforeDestruction
// did not run first.
TComponent::~TComponent() {
    Destroying();
    // A client may drop its own request while being told.
    while (!free_notifies_.empty()) {
        TComponent* client = free_notifies_.back();
        // Both directions of the link are cut before the client is told, so neither side keeps a
        // pointer to the other.
        free_notifies_.pop_back();
        client->remove_notification(this);
        client->Notification(this, opRemove);
    }
    DestroyComponents();
    if (owner_) owner_->RemoveComponent(this);
}

// Each component is unlinked before Free, so its destructor finds no owner to call back. The list
// is read afresh on each pass because freeing one component may remove others. RemoveComponent
// sends opRemove through the tree and is used when a notice was requested, or for an inline
// component being designed; plain remove is silent.
void TComponent::DestroyComponents() {
    while (!components_.empty()) {
        TComponent* c = components_.back();
        if (c->state_.Contains(csFreeNotification) ||
            (state_.Contains(csDesigning) && state_.Contains(csInline)))
            RemoveComponent(c);
        else
            remove(c);
        c->Free();
    }
}

TComponent* TComponent::Components(int index) const {
    if (index < 0 || index >= ComponentCount())
        throw EListError(vorn::format_to_string(msg::SListIndexError, index));
    return components_[static_cast<size_t>(index)];
}

int TComponent::ComponentIndex() const {
    if (!owner_) return -1;
    auto& list = owner_->components_;
    auto it = std::find(list.begin(), list.end(), this);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

void TComponent::SetComponentIndex(int index) {
    if (!owner_) return;
    auto& list = owner_->components_;
    const int cur = ComponentIndex();
    if (cur < 0) return;
    // Clamped to the last position: with three components, index 10 becomes 2. The index counts
    // after removal, so moving A to 2 in A, B, C gives B, C, A.
    index = std::clamp(index, 0, static_cast<int>(list.size()) - 1);
    if (index == cur) return;
    list.erase(list.begin() + cur);
    list.insert(list.begin() + index, this);
}

TComponent* TComponent::FindComponent(std::string_view name) const {
    // Unnamed components never match, so an owner can hold several of them.
    if (name.empty()) return nullptr;
    for (TComponent* c : components_)
        if (SameText(c->name_, name)) return c;
    return nullptr;
}

void TComponent::insert(TComponent* c) {
    components_.push_back(c);
    c->owner_ = this;
}

void TComponent::remove(TComponent* c) {
    auto it = std::find(components_.begin(), components_.end(), c);
    if (it != components_.end()) components_.erase(it);
    c->owner_ = nullptr;
}

void TComponent::InsertComponent(TComponent* component) {
    if (!component || component->owner_ == this) return;
    // Checked before the old owner is left, so a throw changes nothing.
    ValidateRename(component, std::string(), component->name_);
    if (component->owner_) component->owner_->RemoveComponent(component);
    insert(component);
    if (state_.Contains(csDesigning)) component->SetDesigning(true);
    Notification(component, opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
    if (!component || component->owner_ != this) return;
    ValidateRename(component, component->name_, std::string());
    // Sent while the component is still linked, so receivers can still see its owner and the walk
    // reaches the component too.
    Notification(component, opRemove);
    remove(component);
}

// An identical name returns early, but a change of case alone goes on. Without an owner, null is
// passed as the component, which skips the duplicate checks.
void TComponent::SetName(const std::string& newName) {
    if (name_ == newName) return;
    if (!newName.empty() && !IsValidIdent(newName))
        throw EComponentError(vorn::format_to_string(msg::SInvalidName, newName.c_str()));
    if (owner_)
        owner_->ValidateRename(this, name_, newName);
    else
        ValidateRename(nullptr, name_, newName);
    ChangeName(newName);
}

// The first check covers a component already owned here and skips a change of case only, such as
// "Alpha" to "alpha". The second covers one that has no owner yet. While designing, the question
// also goes up the owner chain, where any level may throw.
void TComponent::ValidateRename(TComponent* component, const std::string& curName, const std::string& newName) {
    if (component && !SameText(curName, newName) && component->owner_ == this) {
        TComponent* other = FindComponent(newName);
        if (other && other != component)
            throw EComponentError(vorn::format_to_string(msg::SDuplicateName, newName.c_str()));
    }
    if (component && !component->owner_ && !newName.empty() && FindComponent(newName))
        throw EComponentError(vorn::format_to_string(msg::SDuplicateName, newName.c_str()));
    if (state_.Contains(csDesigning) && owner_) owner_->ValidateRename(component, curName, newName);
}

void TComponent::SetSubComponent(bool value) {
    if (value)
        style_ << csSubComponent;
    else
        style_ >> csSubComponent;
}

// Components with the same owner need no list entry, since the owner's notices reach both; the
// flag makes DestroyComponents send them. Otherwise each side lists the other: A adds B, B adds A,
// and the third call finds B present and ends the recursion.
void TComponent::FreeNotification(TComponent* component) {
    if (!component || component == this) return;
    if (!owner_ || component->owner_ != owner_) {
        if (std::find(free_notifies_.begin(), free_notifies_.end(), component) == free_notifies_.end()) {
            free_notifies_.push_back(component);
            component->FreeNotification(this);
        }
    }
    state_ << csFreeNotification;
}

void TComponent::remove_notification(TComponent* c) {
    auto it = std::find(free_notifies_.begin(), free_notifies_.end(), c);
    if (it != free_notifies_.end()) free_notifies_.erase(it);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
    remove_notification(component);
    if (component) component->remove_notification(this);
}

void TComponent::GetChildren(const TGetChildProc&, TComponent*) {}

void TComponent::Loaded() {
    state_ >> csLoading;
}

void TComponent::Notification(TComponent* component, TOperation operation) {
    // Drops any link to the leaving component before passing the notice down; the same happens at
    // each level that runs this method.
    if (operation == opRemove && component) RemoveFreeNotification(component);
    // A receiver may free siblings: walk from the end and re-check the bound.
    for (size_t i = components_.size(); i > 0; --i) {
        if (i > components_.size()) i = components_.size();
        if (i == 0) break;
        components_[i - 1]->Notification(component, operation);
    }
}

void TComponent::ReadState(TReader* reader) {
    reader->ReadData(this);
}

void TComponent::WriteState(TWriter* writer) {
    writer->WriteData(this);
}

void TComponent::SetDesigning(bool value, bool setChildren) {
    if (value)
        state_ << csDesigning;
    else
        state_ >> csDesigning;
    // With setChildren false only this component changes. The nested calls use the default, so
    // otherwise the whole owned tree follows.
    if (setChildren)
        for (TComponent* c : components_) c->SetDesigning(value);
}

void TComponent::SetInline(bool value) {
    if (value)
        state_ << csInline;
    else
        state_ >> csInline;
}

void TComponent::SetAncestor(bool value) {
    if (value)
        state_ << csAncestor;
    else
        state_ >> csAncestor;
    for (TComponent* c : components_) c->SetAncestor(value);
}

// Left and Top share one 32-bit value: 10 and 20 are held as 20 * 65536 + 10 = 1310730. Each
// reader replaces its own half and keeps the other, so they may arrive in either order. Halves are
// written unsigned, so -1 goes out as 65535 and reads back to the same bits.
void TComponent::DefineProperties(TFiler* filer) {
    const auto* ancestor = dynamic_cast<const TComponent*>(filer->Ancestor());
    const int32_t base = ancestor ? ancestor->design_info_ : 0;
    const auto lo = [](int32_t v) { return static_cast<uint16_t>(v & 0xFFFF); };
    const auto hi = [](int32_t v) { return static_cast<uint16_t>((static_cast<uint32_t>(v) >> 16) & 0xFFFF); };
    filer->DefineProperty(
        "Left",
        [this, hi](TReader* r) {
            design_info_ = static_cast<int32_t>((static_cast<uint32_t>(hi(design_info_)) << 16) |
                                                static_cast<uint16_t>(r->ReadInteger()));
        },
        [this, lo](TWriter* w) { w->WriteInteger(static_cast<int32_t>(lo(design_info_))); },
        lo(design_info_) != lo(base));
    filer->DefineProperty(
        "Top",
        [this, lo](TReader* r) {
            // Widened to uint32_t before the shift; a uint16_t would be promoted to int, where
            // 0x8000 and above would shift into the sign bit.
            design_info_ = static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(r->ReadInteger())) << 16) |
                                                lo(design_info_));
        },
        [this, hi](TWriter* w) { w->WriteInteger(static_cast<int32_t>(hi(design_info_))); },
        hi(design_info_) != hi(base));
}

}  // namespace vcl
