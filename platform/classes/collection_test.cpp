/*
 * Tests collections, string lists and pointer lists through their public calls. A holder component
 * publishes a collection whose Notify and Update overrides append text to a log, so the collection
 * tests can compare the exact order of notices as well as the final contents. The logs are cleared
 * after setup where only the later steps matter. The list tests check text parsing, sorting,
 * change counting, index errors and who frees an entry.
 */
#include "platform/classes/collection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/classes/component.h"
#include "platform/classes/lists.h"
#include "platform/classes/strings.h"

using namespace vcl;

namespace {

// An item with one string. SetValue reports the change through Changed(false), while Assign and
// direct writes to FValue leave the log alone.
class TItem : public TCollectionItem {
    VCL_CLASS(TItem, TCollectionItem)
public:
    using TCollectionItem::TCollectionItem;
    std::string FValue;
    void SetValue(const std::string& v) {
        FValue = v;
        Changed(false);
    }
    void Assign(TPersistent* source) override {
        if (auto* i = dynamic_cast<TItem*>(source)) {
            FValue = i->FValue;
            return;
        }
        inherited::Assign(source);
    }
};

class TWatched : public TOwnedCollection {
    VCL_CLASS(TWatched, TOwnedCollection)
public:
    using TOwnedCollection::TOwnedCollection;
    std::vector<std::string> log;

protected:
    // The action indexes names, so the array must keep the enum's order: added, extracting,
    // deleting. Logging comes before the inherited call, so the line precedes whatever Added or
    // Deleting do.
    void Notify(TCollectionItem* item, TCollectionNotification action) override {
        static const char* names[] = {"added", "extracting", "deleting"};
        log.push_back(std::string(names[action]) + " " + item->ClassName() + " " + std::to_string(item->ID()));
        inherited::Notify(item, action);
    }
    void Update(TCollectionItem* item) override { log.push_back(item ? "update item" : "update all"); }
};

class THolder : public TComponent {
    VCL_CLASS(THolder, TComponent)
public:
    explicit THolder(TComponent* owner = nullptr)
        : TComponent(owner), FItems(Create<TWatched>(this, TItem::StaticClass())) {}
    // The collection is no TComponent and never enters the holder's component list, so
    // DestroyComponents cannot free it and the holder must.
    ~THolder() override { FItems->Free(); }
    TWatched* FItems;
    void SetItems(TWatched* c) { FItems->Assign(c); }
    // The published name "Items" supplies the middle part of an item's path, as in
    // "Holder.Items[0]".
    static void DeclareProperties(TPropertyBuilder<THolder>& b) { b.object("Items", &THolder::FItems, &THolder::SetItems); }
};

}  // namespace

TEST(CollectionTest, AddDeleteMoveAndNotifications) {
    TOwned<THolder> h(Create<THolder>());
    h->SetName("Holder");
    TWatched* c = h->FItems;
    auto* a = static_cast<TItem*>(c->Add());
    auto* b = static_cast<TItem*>(c->Add());
    EXPECT_EQ(c->log, (std::vector<std::string>{"added TItem 0", "update all", "added TItem 1", "update all"}));
    c->log.clear();
    b->SetValue("b");
    // Moves b from index 1 to 0, which pushes a to 1. IDs stay with their items, so ID 0 still
    // finds a.
    b->SetIndex(0);
    EXPECT_EQ(c->Items(0), b);
    EXPECT_EQ(a->Index(), 1);
    EXPECT_EQ(c->FindItemID(0), a);
    EXPECT_EQ(b->GetNamePath(), "Holder.Items[0]");
    // Index 1 now holds a, whose ID is 0, hence "TItem 0" in the log. Deleting is reported before
    // extracting, and the update comes last.
    c->Delete(1);
    EXPECT_EQ(c->log, (std::vector<std::string>{"update item", "update all", "deleting TItem 0", "extracting TItem 0",
                                                "update all"}));
    EXPECT_EQ(c->Count(), 1);
    EXPECT_THROW(c->Items(1), EListError);
    EXPECT_THROW(c->Delete(-1), EListError);
    TItem* third = static_cast<TItem*>(c->Insert(0));
    // One item is left, yet the new ID is 2: IDs 0 and 1 were handed out before, and the deleted
    // item's ID is not used again.
    EXPECT_EQ(third->ID(), 2);
    EXPECT_EQ(c->Items(0), third);
}

TEST(CollectionTest, AssignCopiesItemsInsideOneUpdate) {
    TOwned<THolder> from(Create<THolder>());
    TOwned<THolder> to(Create<THolder>());
    static_cast<TItem*>(from->FItems->Add())->FValue = "x";
    static_cast<TItem*>(from->FItems->Add())->FValue = "y";
    // Gives the target an item of its own, so the count of 2 below shows that Assign clears first;
    // appending would give 3.
    to->FItems->Add();
    to->FItems->log.clear();
    to->FItems->Assign(from->FItems);
    ASSERT_EQ(to->FItems->Count(), 2);
    EXPECT_EQ(static_cast<TItem*>(to->FItems->Items(1))->FValue, "y");
    // One change notice, when the update ends.
    EXPECT_EQ(std::count(to->FItems->log.begin(), to->FItems->log.end(), "update all"), 1);
    EXPECT_EQ(to->FItems->log.back(), "update all");
    // A holder is a component and no collection, so the call falls through to TPersistent::Assign,
    // which throws.
    EXPECT_THROW(to->FItems->Assign(to.get()), EConvertError);
}

TEST(StringListTest, TextNamesValuesAndSorting) {
    TOwned<TStringList> l(Create<TStringList>());
    // Mixes CR, LF and CRLF endings; each ends one line, giving four. Text then writes CRLF after
    // every line, the last included.
    l->SetText("a=1\rb=2\nnoeq\r\nc=");
    ASSERT_EQ(l->Count(), 4);
    EXPECT_EQ(l->Text(), "a=1\r\nb=2\r\nnoeq\r\nc=\r\n");
    EXPECT_EQ(l->Names(0), "a");
    EXPECT_EQ(l->Names(2), "");
    EXPECT_EQ(l->Values("B"), "2");
    EXPECT_EQ(l->Values("zz"), "");
    // The three calls cover replacing in place, appending a missing name, and removing a line by
    // giving it an empty value. "c=" stays, since it came in through SetText.
    l->SetValues("a", "9");
    l->SetValues("d", "4");
    l->SetValues("b", "");
    EXPECT_EQ(l->Text(), "a=9\r\nnoeq\r\nc=\r\nd=4\r\n");
    EXPECT_EQ(l->IndexOf("NOEQ"), 1);
    EXPECT_THROW(l->Strings(9), EListError);
    l->SetText("");
    EXPECT_EQ(l->Count(), 0);

    int changes = 0;
    l->OnChange = [&](TObject*) { ++changes; };
    l->BeginUpdate();
    for (const char* s : {"pear", "Apple", "fig", "apple"}) l->Add(s);
    l->EndUpdate();
    EXPECT_EQ(changes, 1);
    l->SetSorted(true);
    // Sorting ignores case and keeps both spellings of apple, although adding an equal entry
    // afterwards is subject to the duplicates setting.
    EXPECT_EQ(l->Text(), "Apple\r\napple\r\nfig\r\npear\r\n");
    EXPECT_EQ(l->Add("FIG"), 2);  // dupIgnore: the existing entry
    EXPECT_EQ(l->Count(), 4);
    l->SetDuplicates(dupError);
    EXPECT_THROW(l->Add("pear"), EListError);
    // A sorted list chooses positions itself, so inserting at a given index is an error.
    EXPECT_THROW(l->Insert(0, "x"), EListError);
}

TEST(ListTest, IndexErrorsAndOwnership) {
    TOwned<TList> list(Create<TList>());
    int x = 1, y = 2;
    list->Add(&x);
    list->Add(&y);
    list->Exchange(0, 1);
    EXPECT_EQ(list->First(), &y);
    try {
        list->Items(2);
        FAIL();
    } catch (const EListError& e) {
        EXPECT_EQ(e.Message(), "List index 2 is out of range.");
    }
    // Pack drops the null entry, taking the count from 3 back to 2.
    list->Add(nullptr);
    list->Pack();
    EXPECT_EQ(list->Count(), 2);

    TOwned<TObjectList> owned(Create<TObjectList>());
    TOwned<TComponent> watch(Create<TComponent>());
    TComponent* a = Create<TComponent>();
    TComponent* b = Create<TComponent>();
    owned->Add(a);
    owned->Add(b);
    // Extract hands b back without freeing it, so the test must free it at the end; Delete frees
    // the entry it removes.
    EXPECT_EQ(owned->Extract(b), b);
    owned->Delete(0);  // frees a
    EXPECT_EQ(owned->Count(), 0);
    b->Free();
}
