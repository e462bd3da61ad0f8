/*
 * Keeps untyped pointers in one vector and reports changes of membership through the virtual
 * Notify, which TObjectList overrides to free what it owns. Remove, Clear and a shrinking SetCount
 * go through Delete, so they report lnDeleted for non-null entries. Exchange, Move, Pack and Sort
 * touch the vector directly and notify nobody.
 */
#include "platform/classes/lists.h"

#include <algorithm>

#include "common/format.h"
#include "platform/core/exceptions.h"
#include "platform/core/messages.h"

namespace vcl {

TList::~TList() {
    // Subclass notifications no longer run here; owning lists clear themselves.
    items_.clear();
}

void TList::check(int index) const {
    if (index < 0 || index >= Count()) throw EListError(vorn::format_to_string(msg::SListIndexError, index));
}

int TList::Add(void* item) {
    items_.push_back(item);
    if (item) Notify(item, lnAdded);
    return Count() - 1;
}

void TList::Insert(int index, void* item) {
    if (index < 0 || index > Count()) throw EListError(vorn::format_to_string(msg::SListIndexError, index));
    items_.insert(items_.begin() + index, item);
    if (item) Notify(item, lnAdded);
}

void TList::Delete(int index) {
    check(index);
    // The pointer is saved and erased first, so Notify sees a list that no longer holds the item.
    void* item = items_[static_cast<size_t>(index)];
    items_.erase(items_.begin() + index);
    if (item) Notify(item, lnDeleted);
}

int TList::Remove(void* item) {
    const int i = IndexOf(item);
    if (i >= 0) Delete(i);
    return i;
}

void* TList::Extract(void* item) {
    const int i = IndexOf(item);
    if (i < 0) return nullptr;
    // Bypasses Delete, because its lnDeleted would make an owning TObjectList free the item that
    // is being handed back.
    items_.erase(items_.begin() + i);
    Notify(item, lnExtracted);
    return item;
}

void TList::Clear() {
    while (!items_.empty()) Delete(Count() - 1);
    items_.shrink_to_fit();
}

int TList::IndexOf(const void* item) const {
    auto it = std::find(items_.begin(), items_.end(), item);
    return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

void TList::SetCount(int count) {
    if (count < 0) throw EListError(vorn::format_to_string(msg::SListCountError, count));
    while (Count() > count) Delete(Count() - 1);
    items_.resize(static_cast<size_t>(count), nullptr);
}

void TList::SetCapacity(int capacity) {
    if (capacity < Count()) throw EListError(vorn::format_to_string(msg::SListCapacityError, capacity));
    items_.reserve(static_cast<size_t>(capacity));
}

void* TList::Items(int index) const {
    check(index);
    return items_[static_cast<size_t>(index)];
}

void TList::Put(int index, void* item) {
    check(index);
    void* old = items_[static_cast<size_t>(index)];
    // Without this exit, storing the same pointer again would report lnDeleted, and an owning list
    // would free an object it still holds.
    if (old == item) return;
    items_[static_cast<size_t>(index)] = item;
    if (old) Notify(old, lnDeleted);
    if (item) Notify(item, lnAdded);
}

void TList::Exchange(int a, int b) {
    check(a);
    check(b);
    std::swap(items_[static_cast<size_t>(a)], items_[static_cast<size_t>(b)]);
}

void TList::Move(int from, int to) {
    if (from == to) return;
    check(from);
    check(to);
    void* item = items_[static_cast<size_t>(from)];
    // The target index counts after the removal: Move(0, 2) on a, b, c, d leaves b, c, d and then
    // gives b, c, a, d.
    items_.erase(items_.begin() + from);
    items_.insert(items_.begin() + to, item);
}

void TList::Pack() {
    std::erase(items_, nullptr);
}

void TList::Sort(const std::function<int(const void*, const void*)>& compare) {
    std::stable_sort(items_.begin(), items_.end(), [&](void* a, void* b) { return compare(a, b) < 0; });
}

void TList::Assign(const TList* source) {
    Clear();
    for (void* p : source->items_) Add(p);
}

TObjectList::~TObjectList() {
    // Must happen here: once ~TList runs, virtual calls no longer reach TObjectList::Notify and
    // nothing would be freed.
    Clear();
}

void TObjectList::Notify(void* item, TListNotification action) {
    if (owns_ && action == lnDeleted) vcl::Free(static_cast<TObject*>(item));
}

}  // namespace vcl
