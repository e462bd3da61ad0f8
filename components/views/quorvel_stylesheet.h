// Stylesheets: the objects that decide which style a cell of a view gets.
// Stylesheets form a tree through their base stylesheets, rooted at the
// built-in stylesheet (quorvel_builtin_styles.h): every other stylesheet has
// a base. A change of a stylesheet reaches the stylesheets based on it and
// then its own clients (views, facts, grids) as the notice 0x100 on its
// chain, so that their style caches are rebuilt.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "components/foundation/quorvel_struct.h"

namespace Quorvelcube {

class TQuorvelStylesheet : public TNodeComponent {
    VCL_CLASS(TQuorvelStylesheet, TNodeComponent)
public:
    // Based on the built-in stylesheet.
    explicit TQuorvelStylesheet(vcl::TComponent* owner);
    // Based on base (null: a root, which only the built-in stylesheet is);
    // a sub-component is marked as such for the class library.
    TQuorvelStylesheet(vcl::TComponent* owner, TQuorvelStylesheet* base, bool sub_component);
    ~TQuorvelStylesheet() override;
    // Sends the destruction notice, then stays in an update that never ends
    // and re-bases its dependents on its own base.
    void BeforeDestruction() override;

    // The base stylesheet (null stands for the built-in one). Both bases
    // stay in an update meanwhile, so each announces one change.
    void set_parent_node(TNodeComponent* node) override;
    // Also EOLAPValueError 1336 when the node is this stylesheet or one of
    // its bases: no cycles.
    void check_child(TNodeComponent* child) override;
    vcl::TClass get_child_class() const override;
    vcl::TClass get_parent_class() const override;
    void ParentNodeChanged() override { changed(); }
    void ChildrenChanged() override { changed(); }
    // EOLAPValueError 205: a stylesheet is always stored.
    void set_microcube_persistable(bool value) override;

    TQuorvelStylesheet* get_base_stylesheet() const;
    void set_base_stylesheet(TQuorvelStylesheet* base) { set_parent_node(base); }
    bool store_base_stylesheet() const;
    bool sub_component() const noexcept { return sub_component_; }

    // Nothing while loading or inside an update; otherwise the dependents'
    // changed (last first), then 0x100 on the chain.
    virtual void changed();
    void BeginUpdate() noexcept { ++update_count_; }
    // The outermost end runs changed.
    void EndUpdate();
    int32_t update_count() const noexcept { return update_count_; }

private:
    int32_t update_count_ = 0;
    bool sub_component_ = false;
};

// A stylesheet based on base, or on the built-in stylesheet for null.
TQuorvelStylesheet* CreateStylesheet(vcl::TComponent* owner, TQuorvelStylesheet* base, bool sub_component);

// The root of every stylesheet tree: "BuiltinStylesheet", no owner, no
// base. Destroying it while the registry exists is fatal.
class TQuorvelBuiltinStylesheet : public TQuorvelStylesheet {
    VCL_CLASS(TQuorvelBuiltinStylesheet, TQuorvelStylesheet)
public:
    TQuorvelBuiltinStylesheet();
    void BeforeDestruction() override;
    // Null does nothing; any base raises EOLAPStateError 114.
    void set_parent_node(TNodeComponent* node) override;

    // While set, destroying the built-in stylesheet aborts the process.
    static void set_guard(bool on) noexcept;
};

} // namespace Quorvelcube
