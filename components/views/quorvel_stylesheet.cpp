#include "components/views/quorvel_stylesheet.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "components/foundation/start_stop.h"
#include "components/views/quorvel_builtin_styles.h"

namespace Quorvelcube {

namespace {

using SheetUpdate = TStartStop<TUpdating<TQuorvelStylesheet>>;

bool builtin_guard = false;

TQuorvelStylesheet* builtin_stylesheet() {
    return TQuorvelBuiltinStyles::Self().stylesheet();
}

} // namespace

TQuorvelStylesheet::TQuorvelStylesheet(vcl::TComponent* owner)
    : TQuorvelStylesheet(owner, builtin_stylesheet(), false) {}

TQuorvelStylesheet::TQuorvelStylesheet(vcl::TComponent* owner, TQuorvelStylesheet* base, bool sub_component)
    : TNodeComponent(owner), sub_component_(sub_component) {
    if (sub_component) SetSubComponent(true);
    if (base) set_parent_node(base);
}

TQuorvelStylesheet::~TQuorvelStylesheet() = default;

void TQuorvelStylesheet::BeforeDestruction() {
    Destroying();
    chain().destroy_notification();
    // No change notice goes out any more.
    ++update_count_;
    TQuorvelStylesheet* base = get_base_stylesheet();
    const std::vector<TNodeComponent*> dependents = get_children();
    for (auto it = dependents.rbegin(); it != dependents.rend(); ++it) {
        try {
            (*it)->set_parent_node(base);
        } catch (...) {
        }
    }
    TNodeComponent::BeforeDestruction();
}

vcl::TClass TQuorvelStylesheet::get_child_class() const {
    return TQuorvelStylesheet::StaticClass();
}

vcl::TClass TQuorvelStylesheet::get_parent_class() const {
    return TQuorvelStylesheet::StaticClass();
}

void TQuorvelStylesheet::set_microcube_persistable(bool) {
    throw EOLAPValueError(ERR_METADATA_PERSISTABLE, {ClassName()});
}

TQuorvelStylesheet* TQuorvelStylesheet::get_base_stylesheet() const {
    return dynamic_cast<TQuorvelStylesheet*>(parent_node());
}

bool TQuorvelStylesheet::store_base_stylesheet() const {
    TQuorvelStylesheet* base = get_base_stylesheet();
    return base && base != builtin_stylesheet();
}

void TQuorvelStylesheet::set_parent_node(TNodeComponent* node) {
    if (ComponentState().Contains(vcl::csDestroying)) {
        TNodeComponent::set_parent_node(node);
        return;
    }
    if (!node) node = builtin_stylesheet();
    if (node == parent_node()) return;
    auto* new_base = dynamic_cast<TQuorvelStylesheet*>(node);
    auto* old_base = get_base_stylesheet();
    if (!old_base) old_base = new_base;
    if (!new_base) {
        // The node component refuses it.
        TNodeComponent::set_parent_node(node);
        return;
    }
    SheetUpdate new_update(*new_base);
    SheetUpdate old_update(*old_base);
    TNodeComponent::set_parent_node(node);
}

void TQuorvelStylesheet::check_child(TNodeComponent* child) {
    TNodeComponent::check_child(child);
    TQuorvelStylesheet* builtin = builtin_stylesheet();
    for (TQuorvelStylesheet* s = this; s && s != builtin; s = s->get_base_stylesheet())
        if (s == child) throw EOLAPValueError(ERR_STYLE_RULES_CYCLIC);
}

void TQuorvelStylesheet::changed() {
    if (is_loading() || update_count_ != 0) return;
    const std::vector<TNodeComponent*> dependents = get_children();
    for (auto it = dependents.rbegin(); it != dependents.rend(); ++it)
        if (auto* sheet = dynamic_cast<TQuorvelStylesheet*>(*it)) sheet->changed();
    chain().announce(0x100);
}

void TQuorvelStylesheet::EndUpdate() {
    if (update_count_ <= 0) return;
    if (--update_count_ == 0) changed();
}

TQuorvelStylesheet* CreateStylesheet(vcl::TComponent* owner, TQuorvelStylesheet* base, bool sub_component) {
    return vcl::Create<TQuorvelStylesheet>(owner, base ? base : builtin_stylesheet(), sub_component);
}

// ---- the built-in stylesheet ----

TQuorvelBuiltinStylesheet::TQuorvelBuiltinStylesheet() : TQuorvelStylesheet(nullptr, nullptr, false) {
    SetName("BuiltinStylesheet");
}

void TQuorvelBuiltinStylesheet::BeforeDestruction() {
    if (builtin_guard) {
        std::fputs("Attempt to delete the builtin TQuorvelStylesheet object.\n", stderr);
        std::abort();
    }
    TQuorvelStylesheet::BeforeDestruction();
}

void TQuorvelBuiltinStylesheet::set_parent_node(TNodeComponent* node) {
    if (!node) return;
    throw EOLAPStateError(ERR_C_BUILTIN_OBJECT, {std::string("TQuorvelBuiltinStylesheet")});
}

void TQuorvelBuiltinStylesheet::set_guard(bool on) noexcept {
    builtin_guard = on;
}

} // namespace Quorvelcube
