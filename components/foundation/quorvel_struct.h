// The bases every component of the library derives from, and small helpers
// beside them.
//
// Make components with vcl::Create and release them with Free (or let their
// owner do it): the library's hooks that run at destruction run from
// BeforeDestruction, so they reach the derived classes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/foundation/notify_chain.h"
#include "components/foundation/quorvel_attributes.h"
#include "components/foundation/quorvel_enums.h"
#include "components/foundation/weak_ref.h"
#include "platform/classes/component.h"
#include "platform/classes/graphics.h"

namespace Quorvelcube {

// A collection that counts its own nested updates and tells on_changed once,
// when the outermost update ends, with every change flag given meanwhile
// or-ed together and the update marker 0x40000000 set; a change outside any
// update reaches on_changed at once, without the marker. The class
// library's own update count is not used.
class TQuorvelBaseCollection : public TWRefOwnedCollection {
    VCL_CLASS(TQuorvelBaseCollection, TWRefOwnedCollection)
public:
    TQuorvelBaseCollection(vcl::TPersistent* owner, vcl::TClass itemClass);

    void BeginUpdate() override;
    // An EndUpdate without a BeginUpdate keeps the count at 0 and passes the
    // pending flags on.
    void EndUpdate() override;
    // Inside an update: gathers the flags. Outside: delivers them (0: the
    // pending flags) when anything but the update marker is set, and clears
    // the pending flags.
    void do_changed(uint32_t flags);
    virtual void on_changed(uint32_t /*flags*/) {}

    // assign inside an update bracket; nothing for the collection itself.
    void Assign(vcl::TPersistent* source) override;
    // The class library's collection Assign.
    virtual void assign(vcl::TPersistent* source);

    int32_t own_update_count() const noexcept { return update_count_; }
    uint32_t pending_flags() const noexcept { return pending_; }

private:
    int32_t update_count_ = 0;
    uint32_t pending_ = 0;
};

// A weakly referencable component whose Loaded and Notification reach the
// overridable hooks loaded and notification, except while it is destroyed.
class TWRefComponent : public vcl::TComponent, public WRefPassive::TWeakRefHolder<TWRefComponent> {
    VCL_CLASS(TWRefComponent, vcl::TComponent)
public:
    explicit TWRefComponent(vcl::TComponent* owner) : vcl::TComponent(owner) {}

    // The name; unnamed: "<owner's name>-><class name>" under a named owner,
    // else the class name.
    std::string GetNamePath() const override;
    void Loaded() override;
    void Notification(vcl::TComponent* component, vcl::TOperation operation) override;

    virtual void notification(vcl::TComponent* /*component*/, vcl::TOperation /*operation*/) {}
    // The class library's Loaded.
    virtual void loaded();
};

// What a component being read keeps until loading ends (the storage layer
// derives one per component kind).
class TLoadingData {
public:
    virtual ~TLoadingData() = default;
    virtual void FixComponent() {}
};

// The component base of the library: component and resource versions
// (streamed as "CVer" and "RVer"; "2.0.2.17" and 2.0.0.03 when created,
// "1.3.0.00" for a stream without them), a state set of its own beside the
// class library's, and loading data while it is read.
class TQuorvelComponent : public TWRefComponent {
    VCL_CLASS(TQuorvelComponent, TWRefComponent)
public:
    explicit TQuorvelComponent(vcl::TComponent* owner);
    ~TQuorvelComponent() override;

    void DefineProperties(vcl::TFiler* filer) override;
    virtual void DefineVersionProperties(vcl::TFiler* filer);
    void ReadState(vcl::TReader* reader) override;
    // Drops loading data and resets the versions to "1.3.0.00".
    virtual void InitBeforeReading();
    // Fixes the component from its loading data and frees it, clears the
    // own loading flag, then the class library's Loaded.
    void loaded() override;
    // The loading data for the storage layer to fill; null in the base.
    virtual TLoadingData* CreateLoadingData() { return nullptr; }
    // EOLAPStateError 200 naming the class.
    [[noreturn]] void error_create_loading_data() const;
    // The component's loading data, made by CreateLoadingData on first use
    // while loading; error 200 when not loading or when none can be made.
    TLoadingData* loading_data();
    TLoadingData* current_loading_data() const noexcept { return loading_data_.get(); }

    const std::string& version() const noexcept { return version_; }
    // The published Version cannot be set.
    void set_version(const std::string& /*value*/) {}
    uint32_t resource_version() const noexcept { return resource_version_; }
    vcl::TComponentState object_state() const noexcept { return own_state_; }
    void set_object_state(vcl::TComponentState state) noexcept { own_state_ = state; }
    // Loading: its own state or its class-library state has the loading
    // flag, or its owner is loading.
    bool is_loading() const;

    static void DeclareProperties(vcl::TPropertyBuilder<TQuorvelComponent>& b);

private:
    std::unique_ptr<TLoadingData> loading_data_;
    std::string version_;
    uint32_t resource_version_ = 0;
    vcl::TComponentState own_state_;
};

// A node of the component tree (cube, slice, view; stylesheets): parent,
// children (not owned: their class-library owner frees them), a caption
// inherited down the tree, custom attributes and a notification chain
// through which the node announces its changes. Which classes a node takes
// as children and as parent, each node class answers.
class TNodeComponent : public TQuorvelComponent {
    VCL_CLASS(TNodeComponent, TQuorvelComponent)
public:
    using TNodeProc = std::function<void(void* user_data, TNodeComponent* child)>;

    explicit TNodeComponent(vcl::TComponent* owner);
    // Records the parent pointer only: the node does not join the parent's
    // children and is not told of its destruction until it attaches itself.
    TNodeComponent(vcl::TComponent* owner, TNodeComponent* parent);
    ~TNodeComponent() override;
    // Sends the destruction notice to the chain's clients, drops them, leaves
    // the parent and lets every child go.
    void BeforeDestruction() override;

    TNodeComponent* parent_node() const noexcept { return parent_; }
    // check_child, then the child joins (once), its parent becomes this node
    // and it is told of this node's destruction; ChildrenChanged.
    void add_child(TNodeComponent* child);
    void remove_child(TNodeComponent* child);
    // Moves the node (null: detaches it). A parent of a class other than
    // get_parent_class raises EInvalidOperation "The '<node class>' cannot be
    // a child node of '<parent class>'." and changes nothing; when the new
    // parent refuses the node it goes back under its former parent. Then
    // ParentNodeChanged.
    virtual void set_parent_node(TNodeComponent* parent);
    // EOLAPValueError 21 for null; EInvalidOperation "The '<node class>'
    // cannot contain items of type '<child class>'." for a child whose class
    // is not get_child_class or derived from it.
    virtual void check_child(TNodeComponent* child);

    const std::vector<TNodeComponent*>& get_children() const noexcept { return children_; }
    // The children whose class-library owner is root, in list order.
    void get_children(const vcl::TGetChildProc& proc, vcl::TComponent* root);
    void for_each_child(const TNodeProc& proc, void* user_data);
    // EListError beyond the children.
    TNodeComponent* get_child_node(int index) const;
    int IndexOfChild(const TNodeComponent* child) const;

    // The own caption, or the parent's when the node has none.
    std::string get_caption() const;
    // Announces 0x800 when the own caption changes.
    void set_caption(const std::string& caption);
    bool store_caption() const noexcept { return !caption_.empty(); }
    bool microcube_persistable() const noexcept { return persistable_; }
    // Announces 0x10000000 when the flag changes.
    virtual void set_microcube_persistable(bool value);

    // Announces flags unless loading; 0x800 is dropped when the node has a
    // caption of its own.
    virtual void StateChanged(uint32_t flags);
    virtual void ParentNodeChanged() {}
    virtual void ChildrenChanged() {}
    virtual vcl::TClass get_child_class() const = 0;
    virtual vcl::TClass get_parent_class() const = 0;

    void notification(vcl::TComponent* component, vcl::TOperation operation) override;

    notify_chain_t& chain() noexcept { return chain_; }
    TQuorvelAttributes& custom_attributes() noexcept { return *attributes_; }

    static void DeclareProperties(vcl::TPropertyBuilder<TNodeComponent>& b);

protected:
    // Delivers at once outside an update of the chain, else gathers.
    void announce(uint32_t flags) { chain_.announce(flags); }

private:
    void leave_tree();

    std::unique_ptr<TQuorvelAttributes> attributes_;
    TNodeComponent* parent_ = nullptr;
    std::vector<TNodeComponent*> children_;
    notify_chain_t chain_;
    std::string caption_;
    bool persistable_ = true;
    bool left_tree_ = false;
};

// The kind of long operation an ActionWorking covers: 0 activating a cube
// or slice or loading a cube, 1 saving a cube, 2 rebuilding a slice's order,
// 3 applying dimension filters, 4 changing a view's levels, 5 sorting a view,
// 6 rebuilding a chart.
using TWaitActionType = int32_t;
using TWaitActionEvent = std::function<void(vcl::TObject* sender, TWaitActionType action_type, bool start)>;

// The application's screen cursor, for the default busy handler; a batch run
// has none.
class TBusyScreen {
public:
    virtual ~TBusyScreen() = default;
    virtual vcl::TCursor cursor() const = 0;
    virtual void set_cursor(vcl::TCursor cursor) = 0;
    virtual bool designing() const { return false; }
};

// A busy indicator around a long operation: tells the handler (sender, type,
// true) at Start and (sender, type, false) at Stop or destruction.
class ActionWorking {
public:
    // Without a handler the default one runs: the hourglass on the screen
    // while any ActionWorking runs.
    ActionWorking(vcl::TObject* sender, TWaitActionEvent handler, TWaitActionType action_type,
                  bool start_now = true);
    // Stops; a class-library exception of the handler is dropped there.
    virtual ~ActionWorking() noexcept(false);
    ActionWorking(const ActionWorking&) = delete;
    ActionWorking& operator=(const ActionWorking&) = delete;

    void Start();
    void Stop();
    void DefaultEvent(vcl::TObject* sender, TWaitActionType action_type, bool start);

    // The screen the default handler uses (null: none, the default).
    static void SetScreen(TBusyScreen* screen) noexcept;

private:
    vcl::TObject* sender_;
    TWaitActionEvent handler_;
    TWaitActionType action_type_;
    bool started_ = false;
};

// da_vertical <-> da_horizontal; the other axes come back unchanged.
Quorvelenums::TDimAxis GetOppositeAxis(Quorvelenums::TDimAxis axis);

// EOLAPStateError empty_id for no names; EOLAPFieldError missing_id naming
// the first name that exists() does not find.
void CheckFieldNames(const std::vector<std::string>& names,
                     const std::function<bool(const std::string&)>& exists, int32_t empty_id,
                     int32_t missing_id);

} // namespace Quorvelcube
