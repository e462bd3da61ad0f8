// Collections: ordered lists of items of one item class, owned and streamed
// by their holder.
#pragma once

#include <string>
#include <vector>

#include "platform/classes/persistent.h"

namespace vcl {

class TCollection;

enum TCollectionNotification : uint8_t { cnAdded, cnExtracting, cnDeleting };

class TCollectionItem : public TPersistent {
    VCL_CLASS(TCollectionItem, TPersistent)
public:
    // Joins the collection (its list and ID); the collection's Notify(cnAdded)
    // and Changed run from AfterConstruction, so items are made by the
    // collection's Add or by Create.
    explicit TCollectionItem(TCollection* collection);
    ~TCollectionItem() override;
    TCollectionItem(const TCollectionItem&) = delete;
    TCollectionItem& operator=(const TCollectionItem&) = delete;

    void AfterConstruction() override;

    TCollection* Collection() const noexcept { return collection_; }
    // Moves the item to another collection (or out of any, with null).
    void SetCollection(TCollection* collection);
    int ID() const noexcept { return id_; }
    int Index() const;
    // Moves the item within its collection.
    virtual void SetIndex(int index);
    virtual std::string DisplayName() const { return ClassName(); }
    virtual void SetDisplayName(const std::string&) { Changed(false); }
    // "<collection's name path>[<index>]", or the class name alone.
    std::string GetNamePath() const override;
    TPersistent* GetOwner() const override;

protected:
    void Changed(bool allItems);

private:
    friend class TCollection;
    TCollection* collection_ = nullptr;
    int id_ = 0;
    bool added_pending_ = false;
};

class TCollection : public TPersistent {
    VCL_CLASS(TCollection, TPersistent)
public:
    // itemClass must be TCollectionItem or derived from it and buildable from a
    // collection (EInvalidOperation from Add otherwise).
    explicit TCollection(TClass itemClass);
    ~TCollection() override;
    TCollection(const TCollection&) = delete;
    TCollection& operator=(const TCollection&) = delete;

    TClass ItemClass() const noexcept { return item_class_; }
    TCollectionItem* Add();
    TCollectionItem* Insert(int index);
    // EListError "List index %d is out of range." outside 0..count-1.
    void Delete(int index);
    void Clear();
    int Count() const noexcept { return static_cast<int>(items_.size()); }
    TCollectionItem* Items(int index) const;
    // Assigns value to the item at index.
    void SetItem(int index, TCollectionItem* value);
    TCollectionItem* FindItemID(int id) const;

    virtual void BeginUpdate() { ++update_count_; }
    virtual void EndUpdate();
    int UpdateCount() const noexcept { return update_count_; }

    // Clear, then add and assign an item for each of the source's, inside one
    // update; other sources go to TPersistent::Assign.
    void Assign(TPersistent* source) override;
    // "<owner's name path>.<the owner's property holding this collection>".
    std::string GetNamePath() const override;

protected:
    virtual void Added(TCollectionItem*) {}
    virtual void Deleting(TCollectionItem*) {}
    // Calls Added for cnAdded and Deleting for cnDeleting.
    virtual void Notify(TCollectionItem* item, TCollectionNotification action);
    virtual void SetItemName(TCollectionItem*) {}
    // An item changed (or, for null, the whole collection).
    virtual void Update(TCollectionItem*) {}
    void Changed();

private:
    friend class TCollectionItem;
    void insert_item(TCollectionItem* item);
    void remove_item(TCollectionItem* item);
    std::string prop_name() const;

    TClass item_class_;
    std::vector<TCollectionItem*> items_;
    int update_count_ = 0;
    int next_id_ = 0;
};

class TOwnedCollection : public TCollection {
    VCL_CLASS(TOwnedCollection, TCollection)
public:
    TOwnedCollection(TPersistent* owner, TClass itemClass) : TCollection(itemClass), owner_(owner) {}
    TPersistent* GetOwner() const override { return owner_; }

private:
    TPersistent* owner_;
};

}  // namespace vcl
