/*
 * Tests change-gathering collections, the node tree, versioned loading, busy-cursor scopes and the
 * axis and field helpers. Small subclasses record what their base classes call back, so a test
 * drives a public method and then compares the recorded flags, counts or strings. The tree tests
 * share a fixture whose form owns the nodes, which keeps ownership (who frees a node) apart from
 * parenthood (whose child list holds it). Streaming tests go through the text form, so the
 * expected stream can be read in the test.
 */
#include "components/foundation/quorvel_struct.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/foundation/foundation_test_util.h"
#include "platform/streaming/filer.h"
#include "platform/streams/stream.h"
#include "platform/textform/textform.h"

namespace Quorvelcube {
namespace {

using testing::raised;
using testing::Raised;

class TValueItem : public vcl::TCollectionItem {
    VCL_CLASS(TValueItem, vcl::TCollectionItem)
public:
    using vcl::TCollectionItem::TCollectionItem;
    void Assign(vcl::TPersistent* source) override { value = static_cast<TValueItem*>(source)->value; }
    int value = 0;
};

class TCountingCollection : public TQuorvelBaseCollection {
    VCL_CLASS(TCountingCollection, TQuorvelBaseCollection)
public:
    TCountingCollection() : TQuorvelBaseCollection(nullptr, TValueItem::StaticClass()) {}
    void on_changed(uint32_t flags) override { calls.push_back(flags); }
    std::vector<uint32_t> calls;
};

TEST(QuorvelBaseCollection, NestedUpdatesTellOnceWithTheMarker) {
    TCountingCollection c;
    c.BeginUpdate();
    c.do_changed(0x1);
    c.BeginUpdate();
    c.do_changed(0x2);
    c.BeginUpdate();
    c.do_changed(0x4);
    c.EndUpdate();
    c.EndUpdate();
    EXPECT_TRUE(c.calls.empty());
    c.EndUpdate();
    // The nested changes are or-ed, 0x1 | 0x2 | 0x4 = 0x7, and the gathered call adds the marker
    // bit 0x40000000, giving 0x40000007. The two inner EndUpdate calls deliver nothing.
    EXPECT_EQ(c.calls, std::vector<uint32_t>{0x40000007});

    c.calls.clear();
    c.BeginUpdate();
    c.EndUpdate(); // an update without changes
    c.EndUpdate(); // unmatched
    // The extra EndUpdate must not take the count below zero, or the next BeginUpdate would merely
    // bring it back to zero and open no update.
    EXPECT_EQ(c.own_update_count(), 0);
    EXPECT_TRUE(c.calls.empty());
    c.do_changed(0x8); // outside any update: at once, without the marker
    EXPECT_EQ(c.calls, std::vector<uint32_t>{0x8});
    EXPECT_EQ(c.UpdateCount(), 0);
}

TEST(QuorvelBaseCollection, AssignRunsInsideOneUpdate) {
    TCountingCollection source, target;
    source.Add();
    static_cast<TValueItem*>(source.Add())->value = 7;
    target.Assign(&source);
    EXPECT_EQ(target.Count(), 2);
    EXPECT_EQ(static_cast<TValueItem*>(target.Items(1))->value, 7);
    EXPECT_EQ(target.own_update_count(), 0);
    // do_changed inside assign would gather; nothing was announced here.
    EXPECT_TRUE(target.calls.empty());
    // Self-assignment has to keep both items; clearing the target before copying would empty the
    // source as well.
    target.Assign(&target);
    EXPECT_EQ(target.Count(), 2);
}

// Nodes: a root takes leaves as children; a leaf must have a root parent.
class TTestLeaf;

class TTestRoot : public TNodeComponent {
    VCL_CLASS(TTestRoot, TNodeComponent)
public:
    using TNodeComponent::TNodeComponent;
    vcl::TClass get_child_class() const override;
    vcl::TClass get_parent_class() const override { return TTestRoot::StaticClass(); }
    void ChildrenChanged() override { ++children_changed; }
    int children_changed = 0;
};

class TTestLeaf : public TNodeComponent {
    VCL_CLASS(TTestLeaf, TNodeComponent)
public:
    using TNodeComponent::TNodeComponent;
    // A leaf would accept another leaf as its child, so when a leaf is given a leaf as parent, it
    // is get_parent_class that turns the move down.
    vcl::TClass get_child_class() const override { return TTestLeaf::StaticClass(); }
    vcl::TClass get_parent_class() const override { return TTestRoot::StaticClass(); }
    void ParentNodeChanged() override { ++parent_changed; }
    int parent_changed = 0;
};

// A root that refuses every child.
class TClosedRoot : public TTestRoot {
    VCL_CLASS(TClosedRoot, TTestRoot)
public:
    using TTestRoot::TTestRoot;
    // Being a TTestRoot, this class satisfies the leaf's parent-class check, so a leaf moved here
    // is turned away by the child-class check instead.
    vcl::TClass get_child_class() const override { return TClosedRoot::StaticClass(); }
};

// Defined after TTestLeaf because StaticClass needs the complete class, and TTestRoot sees just a
// forward declaration.
vcl::TClass TTestRoot::get_child_class() const {
    return TTestLeaf::StaticClass();
}

class NodeTree : public ::testing::Test {
protected:
    // Owns the nodes that make() creates and frees those still alive when the fixture goes.
    vcl::TOwned<vcl::TComponent> form_{vcl::Create<vcl::TComponent>(nullptr)};
    template <class T> T* make() { return vcl::Create<T>(form_.get()); }
};

TEST_F(NodeTree, MovingToAWrongParentRaisesAndKeepsTheOldOne) {
    auto* root = make<TTestRoot>();
    auto* other = make<TTestRoot>();
    auto* closed = make<TClosedRoot>();
    auto* leaf = make<TTestLeaf>();
    auto* not_a_root = make<TTestLeaf>();
    leaf->set_parent_node(root);
    EXPECT_EQ(leaf->parent_node(), root);
    EXPECT_EQ(root->IndexOfChild(leaf), 0);
    EXPECT_EQ(leaf->parent_changed, 1);

    // A parent of the wrong class: nothing changes.
    EXPECT_EQ(raised([&] { leaf->set_parent_node(not_a_root); }),
              (Raised{"EInvalidOperation", 0, "The 'TTestLeaf' cannot be a child node of 'TTestLeaf'."}));
    // A parent that refuses the child: back under the former parent.
    EXPECT_EQ(
        raised([&] { leaf->set_parent_node(closed); }),
        (Raised{"EInvalidOperation", 0, "The 'TClosedRoot' cannot contain items of type 'TTestLeaf'."}));
    EXPECT_EQ(leaf->parent_node(), root);
    EXPECT_EQ(root->get_children(), std::vector<TNodeComponent*>{leaf});
    EXPECT_TRUE(closed->get_children().empty());
    EXPECT_EQ(raised([&] { root->add_child(nullptr); }).code, 21);

    // Read afresh, because the refused moves above may have raised notices of their own. What
    // matters is that setting the present parent again adds none.
    const int changes = leaf->parent_changed;
    leaf->set_parent_node(root);
    EXPECT_EQ(leaf->parent_changed, changes);
    leaf->set_parent_node(other);
    EXPECT_TRUE(root->get_children().empty());
    EXPECT_EQ(other->get_child_node(0), leaf);
    EXPECT_THROW(other->get_child_node(1), vcl::EListError);
    leaf->set_parent_node(nullptr);
    EXPECT_EQ(leaf->parent_node(), nullptr);
    EXPECT_EQ(other->IndexOfChild(leaf), -1);
}

TEST_F(NodeTree, DestroyingAParentLetsEveryChildGo) {
    auto* root = make<TTestRoot>();
    auto* a = make<TTestLeaf>();
    a->set_parent_node(root);
    // A child the parent owns as well.
    auto* owned = vcl::Create<TTestLeaf>(root);
    owned->set_parent_node(root);
    auto* b = make<TTestLeaf>();
    b->set_parent_node(root);
    EXPECT_EQ(root->get_children().size(), 3u);

    // This leaf is freed together with root, so a plain pointer would dangle afterwards; the weak
    // reference turns null instead.
    TWeakReference<TTestLeaf> owned_ref(owned);
    root->Free();
    for (TTestLeaf* leaf : {a, b}) {
        EXPECT_EQ(leaf->parent_node(), nullptr);
        // One notice for joining root and one for being let go make 2. Both leaves belong to the
        // form, so they outlive root.
        EXPECT_EQ(leaf->parent_changed, 2);
    }
    EXPECT_EQ(owned_ref.get(), nullptr);

    // A child that goes first leaves its parent's list.
    auto* root2 = make<TTestRoot>();
    auto* c = make<TTestLeaf>();
    c->set_parent_node(root2);
    c->Free();
    EXPECT_TRUE(root2->get_children().empty());
}

TEST_F(NodeTree, CaptionsAreInheritedAndAnnounced) {
    auto* root = make<TTestRoot>();
    auto* leaf = make<TTestLeaf>();
    leaf->set_parent_node(root);
    std::vector<uint32_t> heard;
    notify_listener_t listener([&](vcl::TObject*, uint32_t f) { heard.push_back(f); });
    leaf->chain().add(&listener);

    root->set_caption("Sales");
    // The leaf has no caption of its own, so it shows its parent's, and store_caption answers
    // false for such borrowed text.
    EXPECT_EQ(leaf->get_caption(), "Sales");
    EXPECT_FALSE(leaf->store_caption());
    leaf->StateChanged(ncCaption);
    EXPECT_EQ(heard, std::vector<uint32_t>{ncCaption});

    heard.clear();
    leaf->set_caption("Mine");
    leaf->set_caption("Mine");
    EXPECT_EQ(leaf->get_caption(), "Mine");
    EXPECT_EQ(heard, std::vector<uint32_t>{ncCaption});
    heard.clear();
    // Once the leaf has its own caption, ncCaption arriving through StateChanged is masked out.
    // Alone it leaves nothing to announce, and ncCaption | 0x1 is heard as 0x1.
    leaf->StateChanged(ncCaption);
    leaf->StateChanged(ncCaption | 0x1);
    EXPECT_EQ(heard, std::vector<uint32_t>{0x1});

    heard.clear();
    leaf->set_microcube_persistable(false);
    leaf->set_microcube_persistable(false);
    EXPECT_EQ(heard, std::vector<uint32_t>{ncPersistable});

    // Inside an update of the chain the announcements gather.
    heard.clear();
    leaf->chain().BeginUpdate();
    leaf->set_caption("A");
    leaf->set_microcube_persistable(true);
    leaf->chain().EndUpdate();
    EXPECT_EQ(heard, std::vector<uint32_t>{ncCaption | ncPersistable});
}

TEST_F(NodeTree, ClientsHearTheDestructionNotice) {
    auto* root = make<TTestRoot>();
    vcl::TObject* destroyed = nullptr;
    notify_client_t client(nullptr, [&](vcl::TObject* s) { destroyed = s; });
    root->chain().add(&client);
    root->Free();
    EXPECT_EQ(destroyed, root);
}

TEST_F(NodeTree, ChildEnumeration) {
    auto* root = make<TTestRoot>();
    auto* a = make<TTestLeaf>();
    // Here b is both owned by root and its child, while a is a child owned by the form. That
    // difference separates the two enumerations below.
    auto* b = vcl::Create<TTestLeaf>(root);
    a->set_parent_node(root);
    b->set_parent_node(root);
    std::vector<TNodeComponent*> seen;
    root->for_each_child(
        [&](void* user, TNodeComponent* child) {
            EXPECT_EQ(user, &seen);
            seen.push_back(child);
        },
        &seen);
    EXPECT_EQ(seen, (std::vector<TNodeComponent*>{a, b}));
    std::vector<vcl::TComponent*> owned_by_root;
    // This overload follows ownership, not parenthood, so a is missing although it is a child of
    // root.
    root->get_children([&](vcl::TComponent* c) { owned_by_root.push_back(c); }, root);
    EXPECT_EQ(owned_by_root, std::vector<vcl::TComponent*>{b});
    EXPECT_EQ(root->children_changed, 2);
    EXPECT_EQ(root->IndexOfChild(nullptr), -1);
}

TEST_F(NodeTree, TheTwoArgumentConstructorOnlyRecordsTheParent) {
    auto* root = make<TTestRoot>();
    // This constructor sets the leaf's parent without entering it in root's list; add_child has to
    // do that. The leaf has no owner, so TOwned frees it when the test body ends, before the form
    // frees root.
    vcl::TOwned<TTestLeaf> leaf(vcl::Create<TTestLeaf>(nullptr, root));
    EXPECT_EQ(leaf->parent_node(), root);
    EXPECT_TRUE(root->get_children().empty());
    root->add_child(leaf.get());
    EXPECT_EQ(root->IndexOfChild(leaf.get()), 0);
}

TEST(WRefComponent, NamePathOfUnnamedComponents) {
    vcl::TOwned<vcl::TComponent> form(vcl::Create<vcl::TComponent>(nullptr));
    auto* leaf = vcl::Create<TTestLeaf>(form.get());
    // With both unnamed, the class name stands alone. Naming the owner puts its name and an arrow
    // in front, and once the leaf has a name, that name is the whole path.
    EXPECT_EQ(leaf->GetNamePath(), "TTestLeaf");
    form->SetName("Form1");
    EXPECT_EQ(leaf->GetNamePath(), "Form1->TTestLeaf");
    leaf->SetName("Leaf1");
    EXPECT_EQ(leaf->GetNamePath(), "Leaf1");
}

// A component that keeps an old property in loading data until loading ends.
class TOldData : public TLoadingData {
public:
    explicit TOldData(int* target) : target_(target) {}
    void FixComponent() override { *target_ = value * 10; }
    int value = 0;

private:
    int* target_;
};

class TVersioned : public TQuorvelComponent {
    VCL_CLASS(TVersioned, TQuorvelComponent)
public:
    using TQuorvelComponent::TQuorvelComponent;
    TLoadingData* CreateLoadingData() override { return new TOldData(&fixed); }
    void DefineProperties(vcl::TFiler* filer) override {
        inherited::DefineProperties(filer);
        // With no write method and no data to write, OldValue is understood on reading and left
        // out on writing. The cast in the reader holds because loading_data() supplies the
        // TOldData made by CreateLoadingData.
        filer->DefineProperty(
            "OldValue",
            [this](vcl::TReader* r) { static_cast<TOldData*>(loading_data())->value = r->ReadInteger(); },
            nullptr, false);
    }
    int fixed = 0;
};

std::string to_text(vcl::TComponent* c) {
    vcl::TMemoryStream binary;
    binary.WriteComponent(c);
    binary.SetPosition(0);
    vcl::TMemoryStream text;
    vcl::ObjectBinaryToText(&binary, &text);
    return std::string(static_cast<const char*>(text.Memory()), static_cast<size_t>(text.Size()));
}

void read_text(vcl::TComponent* c, const std::string& form) {
    vcl::TStringStream text(form);
    vcl::TMemoryStream binary;
    vcl::ObjectTextToBinary(&text, &binary);
    binary.SetPosition(0);
    binary.ReadComponent(c);
}

TEST(QuorvelComponent, VersionsAreStreamedAsCVerAndRVer) {
    vcl::TOwned<TVersioned> c(vcl::Create<TVersioned>(nullptr));
    EXPECT_EQ(c->version(), "2.0.2.17");
    EXPECT_EQ(c->resource_version(), 0x02000003u);
    c->SetName("V");
    EXPECT_EQ(to_text(c.get()),
              "object V: TVersioned\r\n  CVer = '2.0.2.17'\r\n  RVer = '2.0.0.03'\r\nend\r\n");

    vcl::TOwned<TVersioned> old(vcl::Create<TVersioned>(nullptr));
    read_text(old.get(), "object V: TVersioned\r\nend\r\n");
    EXPECT_EQ(old->version(), "1.3.0.00");
    EXPECT_EQ(old->resource_version(), 0x01030000u);
    read_text(old.get(), "object V: TVersioned\r\n  CVer = '2.0.1.5'\r\n  RVer = '2.0.0.01'\r\nend\r\n");
    EXPECT_EQ(old->version(), "2.0.1.5");
    EXPECT_EQ(old->resource_version(), 0x02000001u);
    EXPECT_EQ(vcl::GetStrProp(old.get(), vcl::GetPropInfo(old.get(), "Version")), "2.0.1.5");
}

TEST(QuorvelComponent, LoadingDataIsFixedAndFreedWhenLoaded) {
    vcl::TOwned<TVersioned> c(vcl::Create<TVersioned>(nullptr));
    // The reader puts 7 into the loading data, and FixComponent turns it into 7 * 10 = 70 when
    // loading ends.
    read_text(c.get(), "object V: TVersioned\r\n  OldValue = 7\r\nend\r\n");
    EXPECT_EQ(c->fixed, 70);
    EXPECT_EQ(c->current_loading_data(), nullptr);
    EXPECT_FALSE(c->is_loading());
    EXPECT_EQ(raised([&] { c->loading_data(); }),
              (Raised{"EOLAPStateError", 200, "Error creating LoadingData for object 'TVersioned'."}));
}

TEST(QuorvelComponent, LoadingIsAskedThroughTheOwners) {
    vcl::TOwned<TVersioned> owner(vcl::Create<TVersioned>(nullptr));
    auto* inner = vcl::Create<TVersioned>(owner.get());
    auto* innermost = vcl::Create<TTestLeaf>(inner);
    EXPECT_FALSE(innermost->is_loading());
    // Just the outermost owner is marked; the others learn of it by asking upwards, from innermost
    // to inner to owner.
    owner->set_object_state(vcl::TComponentState{vcl::csLoading});
    EXPECT_TRUE(innermost->is_loading());
    EXPECT_NE(inner->loading_data(), nullptr);
    // StateChanged says nothing while loading.
    std::vector<uint32_t> heard;
    notify_listener_t listener([&](vcl::TObject*, uint32_t f) { heard.push_back(f); });
    innermost->chain().add(&listener);
    // A change during loading is dropped, not kept for later: once the state is cleared, just the
    // second 0x1 is heard.
    innermost->StateChanged(0x1);
    EXPECT_TRUE(heard.empty());
    owner->set_object_state({});
    innermost->StateChanged(0x1);
    EXPECT_EQ(heard, std::vector<uint32_t>{0x1});
}

// Stands in for the real screen and logs each cursor that is set. Starting from crHandPoint makes
// a restored cursor distinguishable from a default one.
class FakeScreen : public TBusyScreen {
public:
    vcl::TCursor cursor() const override { return cursor_; }
    void set_cursor(vcl::TCursor c) override {
        cursor_ = c;
        changes.push_back(c);
    }
    vcl::TCursor cursor_ = vcl::crHandPoint;
    std::vector<vcl::TCursor> changes;
};

TEST(ActionWorking, TheDefaultHandlerShowsTheHourglassOnce) {
    FakeScreen screen;
    ActionWorking::SetScreen(&screen);
    vcl::TObject sender;
    {
        // A null handler selects the default one, which drives the screen. The nested scope
        // changes nothing, even with another action type, so the log holds one switch to the
        // hourglass and one back.
        ActionWorking outer(&sender, nullptr, 0);
        {
            ActionWorking inner(&sender, nullptr, 2);
            EXPECT_EQ(screen.cursor_, vcl::crHourGlass);
        }
        EXPECT_EQ(screen.cursor_, vcl::crHourGlass);
    }
    EXPECT_EQ(screen.changes, (std::vector<vcl::TCursor>{vcl::crHourGlass, vcl::crHandPoint}));
    // The fake is a local of this test, so it must be unregistered before it goes, or later scopes
    // would reach a dead object.
    ActionWorking::SetScreen(nullptr);
    // Without a screen nothing is shown, and nothing fails.
    ActionWorking headless(&sender, nullptr, 1);
}

TEST(ActionWorking, CallsItsHandlerAndDropsItsClassLibraryErrors) {
    vcl::TObject sender;
    std::vector<std::string> calls;
    auto handler = [&](vcl::TObject* s, TWaitActionType t, bool start) {
        calls.push_back((s == &sender ? "" : "?") + std::to_string(t) + (start ? "+" : "-"));
        // The end call runs while the scope object is being destroyed. The error has to be dropped
        // there, since an exception leaving a destructor would normally end the program.
        if (!start) throw vcl::EAbort("stop");
    };
    {
        // The false keeps the constructor from starting. The second Start is ignored, and the
        // destructor sends the one matching end.
        ActionWorking w(&sender, handler, 5, false);
        EXPECT_TRUE(calls.empty());
        w.Start();
        w.Start();
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"5+", "5-"}));
    ActionWorking no_sender(nullptr, handler, 3);
    EXPECT_EQ(calls.size(), 2u);
}

TEST(StructHelpers, OppositeAxesAndFieldNames) {
    using namespace Quorvelenums;
    EXPECT_EQ(GetOppositeAxis(da_vertical), da_horizontal);
    EXPECT_EQ(GetOppositeAxis(da_horizontal), da_vertical);
    EXPECT_EQ(GetOppositeAxis(da_outside), da_outside);
    EXPECT_EQ(GetOppositeAxis(da_invisible), da_invisible);

    const auto exists = [](const std::string& n) { return n == "Region" || n == "Year"; };
    EXPECT_EQ(raised([&] { CheckFieldNames({}, exists, 254, 253); }),
              (Raised{"EOLAPStateError", 254, "There are no dimensions defined in the slice."}));
    EXPECT_EQ(
        raised([&] {
            // Month and Day are both unknown; the first in list order is the one reported.
            CheckFieldNames({"Region", "Month", "Day"}, exists, 254, 253);
        }),
        (Raised{"EOLAPFieldError", 253, "Dimension 'Month' defined in the slice is not found in the cube."}));
    EXPECT_NO_THROW(CheckFieldNames({"Year", "Region"}, exists, 254, 253));
}

} // namespace
} // namespace Quorvelcube
