/*
 * Keeps a list of weakly held clients and delivers change flags to them, at once or gathered by an
 * update bracket. During a delivery the list is moved into a local variable, so reactions may add
 * clients or destroy the chain without disturbing the loop.
 */
#include "components/foundation/notify_chain.h"

#include <algorithm>

namespace Quorvelcube {

void notify_chain_t::add(notify_item_t* item) {
    if (!item) return;
    if (!clients_) clients_ = std::make_unique<clients_t>();
    for (const auto& r : *clients_)
        if (r.get() == item) return;
    clients_->emplace_back(item);
}

void notify_chain_t::remove(notify_item_t* item) {
    if (!clients_) return;
    for (auto& r : *clients_) {
        if (r.get() == item) {
            // Emptied first because _compact does nothing inside a bracket. The return must
            // follow, since erasing invalidates the loop's iterators.
            r = nullptr;
            _compact();
            return;
        }
    }
}

int32_t notify_chain_t::index_of(notify_item_t* item) {
    if (!clients_) return -1;
    _compact();
    for (size_t i = 0; i < clients_->size(); ++i)
        if ((*clients_)[i].get() == item) return static_cast<int32_t>(i);
    return -1;
}

int32_t notify_chain_t::item_count() const noexcept {
    return clients_ ? static_cast<int32_t>(clients_->size()) : 0;
}

void notify_chain_t::clear() noexcept {
    clients_.reset();
}

void notify_chain_t::_compact() {
    if (update_count_ != 0 || !clients_) return;
    std::erase_if(*clients_, [](const TWeakReference<notify_item_t>& r) { return r.get() == nullptr; });
}

void notify_chain_t::_notify(uint32_t flags) {
    flags &= ~ncUpdateMarker;
    // The delivering_ test is needed because a client added by a reaction creates a new clients_,
    // which a nested call would otherwise deliver to.
    if (flags == 0 || !clients_ || delivering_ > 0) return;
    std::unique_ptr<clients_t> list = std::move(clients_);
    std::shared_ptr<bool> alive = alive_;
    ++delivering_;
    // Puts the list back, keeping the clients that reactions added meanwhile.
    auto restore = [&] {
        if (!*alive) return;
        --delivering_;
        if (clients_) {
            for (const auto& r : *clients_) {
                notify_item_t* added = r.get();
                if (!added) continue;
                // During the delivery add could not see the list set aside, so a client already in
                // it may have been added again.
                if (std::none_of(list->begin(), list->end(), [&](const auto& e) { return e.get() == added; }))
                    list->push_back(r);
            }
        }
        clients_ = std::move(list);
    };
    try {
        for (size_t i = 0; i < list->size(); ++i) {
            notify_item_t* client = (*list)[i].get();
            if (!client) continue;
            if (flags == ncDestroying) {
                if (sender_) client->object_destroying(sender_);
            } else {
                client->object_changed(sender_, flags);
            }
            // Once the chain is gone no member may be touched; list and alive are locals and still
            // valid.
            if (!*alive) return;
        }
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

void notify_chain_t::BeginUpdate() noexcept {
    if (update_count_ == 0) pending_ = 0;
    ++update_count_;
}

void notify_chain_t::EndUpdate() {
    if (update_count_ == 0) return;
    // Announcing 0x800 and 0x10000000 in nested brackets gives one delivery of 0x10000800.
    if (--update_count_ == 0) _notify(pending_);
}

void notify_chain_t::announce(uint32_t flags) {
    if (update_count_ <= 0)
        _notify(flags);
    else
        pending_ |= flags;
}

} // namespace Quorvelcube
