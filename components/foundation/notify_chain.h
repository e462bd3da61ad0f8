// Change notification: a component announces its changes to the objects that
// depend on it through a notify_chain_t, a list of weakly held clients that
// receive the sender and a word of change flags, or a notice that the sender
// is being destroyed. A destroyed client simply drops out; a client never
// keeps the sender alive. Inside an update bracket the flags are or-ed
// together and delivered once when the outermost bracket ends.
//
// Flag words: 0x800 a node's caption changed, 0x10000000 its persistable flag
// changed, 0x40000000 the update marker (never delivered), exactly 0x80000000
// the destruction notice (delivered through object_destroying). Main thread
// only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "components/foundation/weak_ref.h"

namespace vcl {
class TObject;
}

namespace Quorvelcube {

inline constexpr uint32_t ncCaption = 0x00000800;
inline constexpr uint32_t ncPersistable = 0x10000000;
inline constexpr uint32_t ncUpdateMarker = 0x40000000;
inline constexpr uint32_t ncDestroying = 0x80000000;

// A client of notification chains; weakly referencable with its own pool, so
// every chain that lists it sees it gone once it is destroyed.
class notify_item_t : public WRefPassive::TWeakRefHolder<notify_item_t> {
public:
    notify_item_t() = default;
    virtual ~notify_item_t() = default;

    virtual void object_changed(vcl::TObject* sender, uint32_t flags) = 0;
    virtual void object_destroying(vcl::TObject* /*sender*/) {}
};

// A client that calls its change handler (when set).
class notify_listener_t : public notify_item_t {
public:
    using change_handler = std::function<void(vcl::TObject* sender, uint32_t flags)>;

    notify_listener_t() = default;
    explicit notify_listener_t(change_handler on_change) : on_change(std::move(on_change)) {}
    void object_changed(vcl::TObject* sender, uint32_t flags) override {
        if (on_change) on_change(sender, flags);
    }

    change_handler on_change;
};

// A client that also calls its destruction handler (when set).
class notify_client_t : public notify_listener_t {
public:
    using destroy_handler = std::function<void(vcl::TObject* sender)>;

    notify_client_t() = default;
    notify_client_t(change_handler on_change, destroy_handler on_destroy)
        : notify_listener_t(std::move(on_change)), on_destroy(std::move(on_destroy)) {}
    void object_destroying(vcl::TObject* sender) override {
        if (on_destroy) on_destroy(sender);
    }

    destroy_handler on_destroy;
};

class notify_chain_t {
public:
    using clients_t = std::vector<TWeakReference<notify_item_t>>;

    // sender: the owning object, passed to every client.
    explicit notify_chain_t(vcl::TObject* sender) : sender_(sender), alive_(std::make_shared<bool>(true)) {}
    // Frees the client list (not the clients); sends no notice.
    ~notify_chain_t() { *alive_ = false; }
    notify_chain_t(const notify_chain_t&) = delete;
    notify_chain_t& operator=(const notify_chain_t&) = delete;

    vcl::TObject* sender() const noexcept { return sender_; }

    // A client is never listed twice. A client added while a notification is
    // delivered joins the list once the delivery ends.
    void add(notify_item_t* item);
    // Empties the client's entry; the entry goes at the next compaction
    // outside an update bracket. Inside a delivery the list is set aside,
    // so nothing is found.
    void remove(notify_item_t* item);
    // Compacts, then the client's position or -1.
    int32_t index_of(notify_item_t* item);
    // Entries, stale ones not yet compacted included.
    int32_t item_count() const noexcept;
    void clear() noexcept;
    // Drops the entries that read null; nothing inside an update bracket.
    void _compact();
    // Delivers flags without the update marker to every live client, in list
    // order: exactly 0x80000000 to object_destroying (only with a sender),
    // anything else to object_changed. A client destroyed by an earlier
    // client's reaction is skipped. While a delivery runs the list is set
    // aside, so a notification from inside a reaction reaches no one. A
    // client that raises ends the delivery; the list is put back first.
    void _notify(uint32_t flags);
    void destroy_notification() { _notify(ncDestroying); }

    // The update bracket (TStartStop<TUpdating<notify_chain_t>>): the flags
    // announced inside it go out when the outermost bracket ends.
    void BeginUpdate() noexcept;
    void EndUpdate();
    int32_t update_count() const noexcept { return update_count_; }
    uint32_t pending_flags() const noexcept { return pending_; }
    // Delivers at once outside an update bracket, else gathers the flags.
    void announce(uint32_t flags);

private:
    vcl::TObject* sender_;
    std::unique_ptr<clients_t> clients_;
    int32_t update_count_ = 0;
    uint32_t pending_ = 0;
    int32_t delivering_ = 0;
    // Lets a delivery notice that a reaction destroyed the chain's owner.
    std::shared_ptr<bool> alive_;
};

} // namespace Quorvelcube
