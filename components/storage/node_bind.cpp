/*
 * Copies nodes of one tree onto nodes of another, pair by pair, and lists each destination whose
 * copy succeeded. All routes go through bind, which accepts a destination already listed without
 * copying again, so the walks up, sideways and down may meet the same node twice. The list also
 * gives ActivateBoundViews its order and lasts until the next Bind or until the caller takes it.
 */
#include "components/storage/node_bind.h"

#include <algorithm>

#include "components/foundation/message_ids.h"
#include "components/storage/meta_objects.h"
#include "components/views/quorvel_view.h"

namespace Quorvelutils {

using namespace Quorvelcube;

void TQuorvelNodeBind::Bind(TNodeComponent* dest, TNodeComponent* src, TQuorvelBindType type) {
    bound_.reset();
    failure_.reset();
    // Ancestors go first, so a parent's copy runs before its child's. Their outcome is not checked
    // here: the pair itself is tried even when an ancestor could not be bound.
    if (type == bt_backward_forward) bind_backward(dest, src);
    // bind_forward binds this pair again, finds it listed and goes straight on to the children.
    if (bind(dest, src) && type != bt_node) bind_forward(dest, src);
}

void TQuorvelNodeBind::do_bound(TNodeComponent* dest, TNodeComponent* src) {
    if (OnBound) OnBound(dest, src);
}

bool TQuorvelNodeBind::is_bound(TNodeComponent* node) const {
    return bound_ && std::find(bound_->begin(), bound_->end(), node) != bound_->end();
}

void TQuorvelNodeBind::add_bound(TNodeComponent* dest, TNodeComponent* src) {
    if (!bound_) bound_ = std::make_unique<TBoundNodes>();
    // Listed before the event runs, so a handler already finds the node in bound_nodes(), and it
    // stays there if the handler throws.
    bound_->push_back(dest);
    do_bound(dest, src);
}

bool TQuorvelNodeBind::assign(vcl::TObject* dest, vcl::TObject* src) {
    try {
        TQuorvelMetaObject::Assign(dest, src);
        return true;
    } catch (const EOLAPMetadata& e) {
        if (e.Code() == ERR_METADATA_UNKNOWN_OBJ || e.Code() == ERR_METAOBJ_BADOBJECT) return false;
        // A copy that stopped part way is no binding.
        if (!failure_) failure_ = std::make_unique<EOLAPMetadata>(e);
        return false;
    }
}

bool TQuorvelNodeBind::bind(TNodeComponent* dest, TNodeComponent* src) {
    if (is_bound(dest)) return true;
    if (dynamic_cast<TQuorvelView*>(dest) && dynamic_cast<TQuorvelView*>(src)) return bind_view(dest, src);
    if (!assign(dest, src)) return false;
    add_bound(dest, src);
    return true;
}

bool TQuorvelNodeBind::bind_view(TNodeComponent* dest, TNodeComponent* src) {
    auto* to = static_cast<TQuorvelView*>(dest);
    auto* from = static_cast<TQuorvelView*>(src);
    notify_chain_t& chain = to->chain();
    chain.BeginUpdate();
    try {
        vcl::TComponent* to_client = to->get_client();
        vcl::TComponent* from_client = from->get_client();
        bool copied = to_client && from_client && assign(to_client, from_client);
        if (!copied) copied = assign(to, from);
        // The view is listed even when its client was copied, since ActivateBoundViews looks for
        // views.
        if (copied) add_bound(dest, src);
        chain.EndUpdate();
        return copied;
    } catch (...) {
        // An exception from EndUpdate is swallowed so that the rethrow below passes on the
        // original one.
        try {
            chain.EndUpdate();
        } catch (...) {
        }
        throw;
    }
}

bool TQuorvelNodeBind::ActivateBoundViews() {
    bool any = false;
    if (!bound_) return false;
    // Walks a copy, so a Bind started during activation cannot invalidate the loop.
    const TBoundNodes nodes = *bound_;
    for (size_t i = nodes.size(); i-- > 0;) {
        if (auto* view = dynamic_cast<TQuorvelView*>(nodes[i])) {
            view->set_active(true);
            any = true;
        }
    }
    return any;
}

bool TQuorvelNodeBind::bind_forward(TNodeComponent* dest, TNodeComponent* src) {
    if (!bind(dest, src)) return false;
    // The children as they stand: binding may not change them, but the
    // lists are copied so that it never invalidates the walk.
    const std::vector<TNodeComponent*> dest_children = dest->get_children();
    const std::vector<TNodeComponent*> src_children = src->get_children();
    const size_t n = std::min(dest_children.size(), src_children.size());
    for (size_t i = 0; i < n; ++i) bind_forward(dest_children[i], src_children[i]);
    return true;
}

void TQuorvelNodeBind::bind_backward(TNodeComponent* dest, TNodeComponent* src) {
    TNodeComponent* dest_parent = dest->parent_node();
    TNodeComponent* src_parent = src->parent_node();
    if (!dest_parent || !src_parent) return;
    bind_backward(dest_parent, src_parent);
    if (!bind(dest_parent, src_parent)) return;
    const std::vector<TNodeComponent*> dest_siblings = dest_parent->get_children();
    const std::vector<TNodeComponent*> src_siblings = src_parent->get_children();
    const int d = dest_parent->IndexOfChild(dest);
    const int s = src_parent->IndexOfChild(src);
    if (d < 0 || s < 0) return;
    // n counts the pair itself, hence the loop from 1. With three children on each side, d = 0 and
    // s = 1, n is min(3, 2) = 2 and one later sibling is bound.
    const int n =
        std::min(static_cast<int>(dest_siblings.size()) - d, static_cast<int>(src_siblings.size()) - s);
    for (int i = 1; i < n; ++i) bind_forward(dest_siblings[d + i], src_siblings[s + i]);
}

} // namespace Quorvelutils
