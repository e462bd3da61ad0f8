// Lists of pointers, of objects and of classes. Index errors raise
// EListError "List index %d is out of range.".
#pragma once

#include <functional>
#include <vector>

#include "platform/core/object.h"

namespace vcl {

enum TListNotification : uint8_t { lnAdded, lnExtracted, lnDeleted };

class TList : public TObject {
    VCL_CLASS(TList, TObject)
public:
    TList() = default;
    ~TList() override;
    TList(const TList&) = delete;
    TList& operator=(const TList&) = delete;

    int Add(void* item);
    void Insert(int index, void* item);
    void Delete(int index);
    // Removes the first occurrence; returns its former index or -1.
    int Remove(void* item);
    // Removes without lnDeleted (lnExtracted instead); returns the item or null.
    void* Extract(void* item);
    void Clear();
    int IndexOf(const void* item) const;
    int Count() const noexcept { return static_cast<int>(items_.size()); }
    // Grows with null entries or cuts the list.
    void SetCount(int count);
    int Capacity() const noexcept { return static_cast<int>(items_.capacity()); }
    void SetCapacity(int capacity);
    void* Items(int index) const;
    void Put(int index, void* item);
    void* First() const { return Items(0); }
    void* Last() const { return Items(Count() - 1); }
    void Exchange(int a, int b);
    void Move(int from, int to);
    // Removes null entries.
    void Pack();
    // Stable sort; compare returns < 0, 0, > 0.
    void Sort(const std::function<int(const void*, const void*)>& compare);
    void Assign(const TList* source);
    const std::vector<void*>& List() const noexcept { return items_; }

protected:
    virtual void Notify(void*, TListNotification) {}
    void check(int index) const;

private:
    std::vector<void*> items_;
};

// A list of objects, which it frees when they leave the list (unless they are
// extracted) as long as OwnsObjects is set.
class TObjectList : public TList {
    VCL_CLASS(TObjectList, TList)
public:
    explicit TObjectList(bool ownsObjects = true) : owns_(ownsObjects) {}
    ~TObjectList() override;
    int Add(TObject* item) { return TList::Add(item); }
    void Insert(int index, TObject* item) { TList::Insert(index, item); }
    int Remove(TObject* item) { return TList::Remove(item); }
    TObject* Extract(TObject* item) { return static_cast<TObject*>(TList::Extract(item)); }
    int IndexOf(const TObject* item) const { return TList::IndexOf(item); }
    TObject* Items(int index) const { return static_cast<TObject*>(TList::Items(index)); }
    bool OwnsObjects() const noexcept { return owns_; }
    void SetOwnsObjects(bool value) noexcept { owns_ = value; }

protected:
    void Notify(void* item, TListNotification action) override;

private:
    bool owns_;
};

class TClassList : public TList {
    VCL_CLASS(TClassList, TList)
public:
    int Add(TClass item) { return TList::Add(const_cast<TMetaClass*>(item)); }
    int Remove(TClass item) { return TList::Remove(const_cast<TMetaClass*>(item)); }
    int IndexOf(TClass item) const { return TList::IndexOf(item); }
    TClass Items(int index) const { return static_cast<TClass>(TList::Items(index)); }
};

}  // namespace vcl
