/*
 * Holds an ordered list of items and keeps each item's back pointer in step with it. Items enter
 * through insert_item and leave through remove_item, whether by construction, a move between
 * collections or destruction, so freeing an item also takes it out of the list. Changes are
 * reported through Update, which is held back while update_count_ is not zero.
 */
#include "platform/classes/collection.h"

#include <algorithm>

#include "common/format.h"
#include "platform/classes/updating.h"
#include "platform/core/messages.h"
#include "platform/core/typinfo.h"

namespace vcl {

TCollectionItem::TCollectionItem(TCollection* collection) {
    if (collection) {
        collection->insert_item(this);
        added_pending_ = true;
    }
}

// The added notice waits until here because the base constructor runs before the derived item is
// built, and a handler would see it half made.
void TCollectionItem::AfterConstruction() {
    inherited::AfterConstruction();
    if (added_pending_) {
        added_pending_ = false;
        if (collection_) {
            collection_->Notify(this, cnAdded);
            collection_->Changed();
        }
    }
}

TCollectionItem::~TCollectionItem() {
    if (collection_) collection_->remove_item(this);
}

void TCollectionItem::SetCollection(TCollection* collection) {
    if (collection == collection_) return;
    // The old collection comes first: remove_item clears collection_, which would wipe the new
    // link if insert_item had already run.
    if (collection_) collection_->remove_item(this);
    if (collection) {
        collection->insert_item(this);
        collection->Notify(this, cnAdded);
        collection->Changed();
    }
}

int TCollectionItem::Index() const {
    if (!collection_) return -1;
    const auto& list = collection_->items_;
    auto it = std::find(list.begin(), list.end(), this);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

void TCollectionItem::SetIndex(int index) {
    const int cur = Index();
    if (cur < 0 || cur == index) return;
    auto& list = collection_->items_;
    if (index < 0 || index >= static_cast<int>(list.size()))
        throw EListError(vorn::format_to_string(msg::SListIndexError, index));
    // index is the position after the move. With [A, B, C], moving A to 2 leaves [B, C] and then
    // gives [B, C, A].
    list.erase(list.begin() + cur);
    list.insert(list.begin() + index, this);
    Changed(true);
}

std::string TCollectionItem::GetNamePath() const {
    if (collection_) return vorn::format_to_string("%s[%d]", collection_->GetNamePath().c_str(), Index());
    return ClassName();
}

TPersistent* TCollectionItem::GetOwner() const {
    return collection_;
}

void TCollectionItem::Changed(bool allItems) {
    if (collection_ && collection_->update_count_ == 0) collection_->Update(allItems ? nullptr : this);
}

TCollection::TCollection(TClass itemClass) : item_class_(itemClass) {}

TCollection::~TCollection() {
    // Each freed item ends in Changed(), and a nonzero count keeps that from calling Update during
    // destruction.
    update_count_ = 1;
    while (!items_.empty()) items_.back()->Free();
}

void TCollection::insert_item(TCollectionItem* item) {
    items_.push_back(item);
    item->collection_ = this;
    // Ids come from a counter, not from the position, so reordering keeps them, but an item moved
    // to another collection gets a new one.
    item->id_ = next_id_++;
    SetItemName(item);
}

void TCollection::remove_item(TCollectionItem* item) {
    // Sent while the item is still listed, so a handler can still read its Index().
    Notify(item, cnExtracting);
    auto it = std::find(items_.begin(), items_.end(), item);
    if (it != items_.end()) items_.erase(it);
    item->collection_ = nullptr;
    Changed();
}

TCollectionItem* TCollection::Add() {
    return item_class_->CreateItem(this);
}

TCollectionItem* TCollection::Insert(int index) {
    TCollectionItem* item = Add();
    // The item is already appended, so index may equal the old count: with 3 items, Insert(3)
    // finds it in place and SetIndex returns early.
    item->SetIndex(index);
    return item;
}

TCollectionItem* TCollection::Items(int index) const {
    if (index < 0 || index >= Count()) throw EListError(vorn::format_to_string(msg::SListIndexError, index));
    return items_[static_cast<size_t>(index)];
}

void TCollection::SetItem(int index, TCollectionItem* value) {
    Items(index)->Assign(value);
}

void TCollection::Delete(int index) {
    TCollectionItem* item = Items(index);
    // Clear frees its items without this step, so they give only cnExtracting, while a deleted
    // item gives both notices.
    Notify(item, cnDeleting);
    item->Free();
}

void TCollection::Clear() {
    if (items_.empty()) return;
    detail::while_updating(*this, [&] {
        while (!items_.empty()) items_.back()->Free();
    });
}

TCollectionItem* TCollection::FindItemID(int id) const {
    for (TCollectionItem* item : items_)
        if (item->id_ == id) return item;
    return nullptr;
}

void TCollection::EndUpdate() {
    --update_count_;
    Changed();
}

void TCollection::Changed() {
    if (update_count_ == 0) Update(nullptr);
}

void TCollection::Notify(TCollectionItem* item, TCollectionNotification action) {
    if (action == cnAdded) Added(item);
    if (action == cnDeleting) Deleting(item);
}

void TCollection::Assign(TPersistent* source) {
    auto* other = dynamic_cast<TCollection*>(source);
    if (!other) {
        inherited::Assign(source);
        return;
    }
    detail::while_updating(*this, [&] {
        Clear();
        for (TCollectionItem* item : other->items_) Add()->Assign(item);
    });
}

std::string TCollection::prop_name() const {
    const TPersistent* owner = GetOwner();
    if (!owner) return {};
    // The collection does not store which property holds it, so the owner's published object
    // properties are compared with it by pointer.
    for (PPropInfo p : GetPropList(owner->ClassType()))
        if (p->Category == TPropCategory::Object && GetObjectProp(owner, p) == this) return p->Name;
    return {};
}

std::string TCollection::GetNamePath() const {
    const TPersistent* owner = GetOwner();
    if (!owner) return ClassName();
    const std::string path = owner->GetNamePath();
    if (path.empty()) return ClassName();
    const std::string prop = prop_name();
    if (prop.empty()) return ClassName();
    // With an owner path Grid1 and a property Columns this gives Grid1.Columns, and the item at
    // index 2 becomes Grid1.Columns[2].
    return path + "." + prop;
}

}  // namespace vcl
