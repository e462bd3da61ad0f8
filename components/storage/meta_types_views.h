// The meta types of what a metadata stream holds beside the cube and its
// slices: style holders, stylesheets with their conditions, views (external
// views, and views that travel together with their display control), and
// the grid control.
//
// A view whose client is a control is stored as one entry for both, named
// "TQuorvelView" + client type + "Client" (for example
// "TQuorvelViewGridClient"); the entry is the view and its first child is the
// control. Reading such an entry makes the control, which makes the view;
// the control's own entry then only names and fills the control it finds.
//
// Main thread only.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "components/foundation/weak_ref.h"
#include "components/grid/quorvel_grid.h"
#include "components/storage/meta_objects.h"
#include "components/views/quorvel_condition.h"
#include "components/views/quorvel_style.h"
#include "components/views/quorvel_stylesheet.h"
#include "components/views/quorvel_view.h"

namespace Quorvelutils {

// Stores "Styles"; accepts any parent without being attached to it.
class TMetaStyleHolder : public TMetaComponent<Quorvelcube::TQuorvelStyleHolder> {
public:
    const TStoredNames* GetStoredPropNames(PropAction action) override;
    bool set_parent_object(TQuorvelMetaObject* /*parent*/) override { return true; }
};

// Stores "BaseStylesheet", "Rules", "StatusTexts", "StyleHolder" and
// "Conditions" (its conditions travel inside that property); children: the
// stylesheets based on it, less those made as sub-components of another
// component, then its custom attributes. The base is set by the stored
// reference, so any parent is accepted without effect.
class TMetaStylesheet : public TMetaNodeComponent<Quorvelcube::TQuorvelStylesheet> {
public:
    const TStoredNames* GetStoredPropNames(PropAction action) override;
    bool set_parent_object(TQuorvelMetaObject* /*parent*/) override { return true; }
    // Sub-component stylesheets are left out whatever their persistable
    // mark says; other children as the base class walks them.
    int enum_children(const TChildProc& proc) override;
};

// A view: every published property of its class but "Active",
// "ActivateOnStart", "Name" and "Slice" (in any letter case); attached to
// its slice as a child node.
class TMetaQuorvelView : public TMetaNodeComponent<Quorvelcube::TQuorvelView> {
public:
    // Null without object; the list is made for the object's class on the
    // first request and kept.
    const TStoredNames* GetStoredPropNames(PropAction action) override;

private:
    std::optional<TStoredNames> FNames;
};

// "TExternalView": creates a TExternalView, describes any view.
class TMetaExternalView : public TMetaQuorvelView {
public:
    std::string GetObjectTypeName() const override { return "TExternalView"; }
    vcl::TObject* create_object(vcl::TComponent* owner) override;
    bool check_object(vcl::TObject* object) override;
};

// A view together with its client control (child 0).
class TMetaViewClient : public TMetaQuorvelView {
public:
    // "TQuorvelView" + get_client_type() + "Client".
    std::string GetObjectTypeName() const override;
    // The client's owner, which resolves the stored references. EOLAPMetadata
    // 215 when the view has no client or the client is not a component.
    vcl::TComponent* Owner() override;
    // The meta object of the view's existing client when type_name is its
    // exact class name; null otherwise.
    TMetaObjectPtr GetMetaObject(const std::string& type_name) override;
    // The stored names, then the source view's stylesheet (a reference the
    // property copy leaves alone).
    void assign(vcl::TObject* source) override;
    vcl::TObject* create_object(vcl::TComponent* owner) override { return create_viewclient_object(owner); }
    bool check_object(vcl::TObject* object) override;
    // The client first (null without object), then the node's children.
    int get_child_count() override;
    vcl::TObject* get_child(int index) override;

    virtual std::string get_client_type() const = 0;
    // Makes a client control owned by owner and returns its view.
    virtual vcl::TObject* create_viewclient_object(vcl::TComponent* owner) = 0;
};

// C is a control with a get_view() that makes its view on demand.
template <class M, class C> class MetaViewClientT : public TMetaViewClient {
public:
    vcl::TObject* create_viewclient_object(vcl::TComponent* owner) override {
        return vcl::Create<C>(owner)->get_view();
    }
};

class TMetaViewGridClient : public MetaViewClientT<TMetaViewGridClient, Quorvelcube::TQuorvelGrid> {
public:
    std::string get_client_type() const override { return "Grid"; }
    // As the base; a grid's meta object is flagged as a view client.
    TMetaObjectPtr GetMetaObject(const std::string& type_name) override;
};

// The grid control: its 19 stored properties. Flagged as a view client it
// is the child of its view's entry and leaves the view alone; stored by
// itself it also brings its view into state, naming, loading and parent.
class TMetaQuorvelGrid : public MetaObjectT<Quorvelcube::TQuorvelGrid, TMetaPersistent> {
public:
    Quorvelcube::TQuorvelGrid* grid() const noexcept {
        return dynamic_cast<Quorvelcube::TQuorvelGrid*>(FObject);
    }
    bool view_client() const noexcept { return FViewClient; }
    void set_view_client(bool value) noexcept { FViewClient = value; }

    const TStoredNames* GetStoredPropNames(PropAction action) override;
    // Besides the stored names, "View" while reading a grid that stands
    // straight under a slice (the layout old files convert to), which holds
    // its view's settings as "View.<name>".
    bool IsPropertyStored(const std::string& name, PropAction action) override;
    // The grid's own state joined with its component state (no error).
    vcl::TComponentState get_object_state() override;
    // Sets the grid's own state; by itself, a loading grid passes the state
    // on to its view.
    void set_object_state(vcl::TComponentState state) override;
    void InitBeforeReading() override;
    void Loaded() override;
    void set_object_name(const std::string& stored_name) override;
    // The stored names, then the source grid's view onto this grid's view.
    void assign(vcl::TObject* source) override;
    // Without effect under its view's entry, a null parent or a parent
    // without object; under a slice the grid's view joins that slice; any
    // other parent is refused.
    bool set_parent_object(TQuorvelMetaObject* parent) override;

private:
    bool FViewClient = false;
};

// A condition of the given class: every property is stored; it keeps its
// stored name as it is and accepts only a stylesheet (or no parent).
class TMetaCondition : public TMetaPersistent {
public:
    explicit TMetaCondition(vcl::TClass condition_class) : FClass(condition_class) {}

    std::string GetObjectTypeName() const override { return FClass->ClassName(); }
    vcl::TObject* create_object(vcl::TComponent* owner) override;
    bool check_object(vcl::TObject* object) override;
    bool IsPropertyStored(const std::string& /*name*/, PropAction /*action*/) override { return true; }
    void set_object_name(const std::string& stored_name) override;
    // Refuses a parent object that is not a stylesheet; otherwise hands the
    // condition to it (SetParentComponent).
    bool set_parent_object(TQuorvelMetaObject* parent) override;
    // Nothing for a condition that its stylesheet freed when it finished
    // loading (no rule of its index).
    void Loaded() override;

private:
    void track();

    vcl::TClass FClass;
    // Set once the reader made or attached the condition.
    Quorvelcube::TWeakReference<Quorvelcube::TQuorvelComponent> FCondition;
    bool FTracked = false;
};

template <class C> class TMetaConditionT : public TMetaCondition {
public:
    TMetaConditionT() : TMetaCondition(C::StaticClass()) {}
};

// "TQuorvelViewGridClient" by name, or any view whose client is exactly a
// TQuorvelGrid.
TQuorvelMetaObject* ViewGridClientFactory(uint32_t version, const std::string& type_name,
                                          vcl::TObject* object);

// Enters the style holder, stylesheet, external view, view-grid-client,
// grid and condition meta types into a new registry.
void RegisterViewMetaTypes(std::map<std::string, TQuorvelMetaObject::TFactory>& registry);

} // namespace Quorvelutils
