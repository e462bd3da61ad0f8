// Node binding: copies one tree of node components onto another tree of the
// same shape, node by node, through the destination's meta type. Pairs are
// matched by position: the given pair, then child i with child i. No node is
// created or deleted.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "components/foundation/olap_exceptions.h"
#include "components/foundation/quorvel_struct.h"

namespace Quorvelutils {

enum TQuorvelBindType : int32_t {
    // The given pair only.
    bt_node = 0,
    // The given pair, then its descendants.
    bt_forward = 1,
    // The ancestors of the pair and the siblings after it (with their
    // descendants), then the pair and its descendants.
    bt_backward_forward = 2,
};

class TQuorvelNodeBind {
public:
    using TNodeComponent = Quorvelcube::TNodeComponent;
    using TBoundEvent = std::function<void(TNodeComponent* dest, TNodeComponent* src)>;
    using TBoundNodes = std::vector<TNodeComponent*>;

    TQuorvelNodeBind() = default;
    virtual ~TQuorvelNodeBind() = default;
    TQuorvelNodeBind(const TQuorvelNodeBind&) = delete;
    TQuorvelNodeBind& operator=(const TQuorvelNodeBind&) = delete;

    // Starts a new list of bound nodes and binds. Each destination is bound
    // at most once per call. A pair whose destination has no meta type, or
    // whose meta type refuses the source, is skipped with its subtree. A
    // pair whose copy failed with any other metadata error is skipped the
    // same way and kept as failure(). Other exceptions leave with the pairs
    // bound so far in the list.
    void Bind(TNodeComponent* dest, TNodeComponent* src, TQuorvelBindType type);
    // Activates the bound views from the last bound to the first; whether
    // there was any.
    bool ActivateBoundViews();
    // The bound destinations in binding order (null before the first pair).
    TBoundNodes* bound_nodes() const noexcept { return bound_.get(); }
    // Hands the list over to the caller.
    std::unique_ptr<TBoundNodes> take_bound_nodes() noexcept { return std::move(bound_); }
    int bound_count() const noexcept { return bound_ ? static_cast<int>(bound_->size()) : 0; }
    // The first copy that failed part way in the last Bind, or null.
    const Quorvelcube::EOLAPMetadata* failure() const noexcept { return failure_.get(); }

    TBoundEvent OnBound;

protected:
    virtual void do_bound(TNodeComponent* dest, TNodeComponent* src);
    bool bind(TNodeComponent* dest, TNodeComponent* src);
    // Two views: their client controls when both have one, else the views
    // themselves, with the destination's change notices held until the end
    // and then announced once.
    bool bind_view(TNodeComponent* dest, TNodeComponent* src);
    bool bind_forward(TNodeComponent* dest, TNodeComponent* src);
    void bind_backward(TNodeComponent* dest, TNodeComponent* src);
    bool assign(vcl::TObject* dest, vcl::TObject* src);

private:
    bool is_bound(TNodeComponent* node) const;
    void add_bound(TNodeComponent* dest, TNodeComponent* src);

    std::unique_ptr<TBoundNodes> bound_;
    std::unique_ptr<Quorvelcube::EOLAPMetadata> failure_;
};

} // namespace Quorvelutils
