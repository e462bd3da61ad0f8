/*
 * Exercises a notification chain that passes change flags and destruction notices from one sender
 * to its listed clients. Most cases list recording clients, trigger a delivery and compare a
 * shared log, which checks the order of the calls as well as their content. Reactions hooked into
 * the recorders change the chain, destroy a client or throw while a delivery is still running.
 * Recorders hold the log by reference, so the log has to outlive them.
 */
#include "components/foundation/notify_chain.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/foundation/start_stop.h"
#include "platform/core/object.h"

namespace Quorvelcube {
namespace {

// Records what it hears in a shared log as "<name>:<flags in hex>" or
// "<name>:destroying"; an optional reaction runs after recording.
class Recorder : public notify_item_t {
public:
    Recorder(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    void object_changed(vcl::TObject*, uint32_t flags) override {
        // Eight hex digits and the terminator fit any 32-bit value. %X adds no prefix or leading
        // zeros, so 0x800 is logged as "800".
        char hex[16];
        std::snprintf(hex, sizeof hex, "%X", flags);
        log_.push_back(name_ + ":" + hex);
        // The entry is already in the log here, so a reaction that throws still leaves proof that
        // the client was called.
        if (reaction) reaction();
    }
    void object_destroying(vcl::TObject*) override {
        log_.push_back(name_ + ":destroying");
        if (reaction) reaction();
    }
    std::function<void()> reaction;

private:
    std::string name_;
    std::vector<std::string>& log_;
};

class NotifyChain : public ::testing::Test {
protected:
    vcl::TObject sender_;
    // The chain is given the address of sender_, which is declared first so that it is built
    // before the chain and destroyed after it.
    notify_chain_t chain_{&sender_};
    std::vector<std::string> log_;
    std::unique_ptr<Recorder> make(const char* name) { return std::make_unique<Recorder>(name, log_); }
};

TEST_F(NotifyChain, DeliversChangesAndTheDestructionNotice) {
    auto a = make("a"), b = make("b");
    chain_.add(a.get());
    chain_.add(b.get());
    // 0x40000000 is stripped before delivery and, like 0, reaches no one by itself. 0x80000000
    // counts as the destruction notice only when it stands alone; with another bit set it arrives
    // as an ordinary change with its flags intact.
    const struct {
        uint32_t flags;
        std::vector<std::string> heard;
    } cases[] = {
        {0x40000000, {}},
        {0x40000800, {"a:800", "b:800"}},
        {0x80000000, {"a:destroying", "b:destroying"}},
        {0x80000001, {"a:80000001", "b:80000001"}},
        {0, {}},
    };
    for (const auto& c : cases) {
        log_.clear();
        chain_._notify(c.flags);
        EXPECT_EQ(log_, c.heard) << std::hex << c.flags;
    }
    // Without a sender the destruction notice reaches no one.
    notify_chain_t anonymous(nullptr);
    anonymous.add(a.get());
    log_.clear();
    anonymous.destroy_notification();
    EXPECT_TRUE(log_.empty());
}

TEST_F(NotifyChain, ListsAClientOnceAndCompactsDestroyedOnes) {
    auto a = make("a"), b = make("b");
    chain_.add(a.get());
    chain_.add(a.get());
    chain_.add(b.get());
    EXPECT_EQ(chain_.item_count(), 2);
    a.reset();
    EXPECT_EQ(chain_.item_count(), 2);
    // The lookup itself drops the entry of the destroyed client: b moves from index 1 to 0 and the
    // count falls from 2 to 1.
    EXPECT_EQ(chain_.index_of(b.get()), 0);
    EXPECT_EQ(chain_.item_count(), 1);
    EXPECT_EQ(chain_.index_of(nullptr), -1);

    // Inside an update bracket a removed entry keeps its place.
    chain_.BeginUpdate();
    chain_.remove(b.get());
    EXPECT_EQ(chain_.item_count(), 1);
    chain_.EndUpdate();
    EXPECT_EQ(chain_.item_count(), 1);
    // Closing the bracket did not drop the removed entry; it takes this explicit call to bring the
    // count from 1 to 0.
    chain_._compact();
    EXPECT_EQ(chain_.item_count(), 0);
}

TEST_F(NotifyChain, NestedBracketsDeliverOnce) {
    auto a = make("a");
    chain_.add(a.get());
    {
        TStartStop<TUpdating<notify_chain_t>> outer(chain_);
        chain_.announce(0x1);
        {
            TStartStop<TUpdating<notify_chain_t>> middle(chain_);
            chain_.announce(ncCaption);
            TStartStop<TUpdating<notify_chain_t>> inner(chain_);
            chain_.announce(ncPersistable);
        }
        // The inner and middle brackets have closed by now, but the outer one still holds
        // everything back.
        EXPECT_TRUE(log_.empty());
    }
    // The announced flags are merged with OR into one call: 0x1 from the outer bracket, the rest
    // from the two named constants.
    EXPECT_EQ(log_, std::vector<std::string>{"a:10000801"});
    chain_.EndUpdate(); // unmatched: nothing
    EXPECT_EQ(chain_.update_count(), 0);
    chain_.announce(0x2);
    EXPECT_EQ(log_.back(), "a:2");
}

TEST_F(NotifyChain, AClientDestroyedByAnEarlierReactionIsSkipped) {
    auto a = make("a");
    auto b = make("b");
    auto c = make("c");
    chain_.add(a.get());
    chain_.add(b.get());
    chain_.add(c.get());
    // Delivery goes in list order, so b is destroyed after a was told and before its own turn; c
    // must still be reached.
    a->reaction = [&] { b.reset(); };
    chain_._notify(0x1);
    EXPECT_EQ(log_, (std::vector<std::string>{"a:1", "c:1"}));
}

TEST_F(NotifyChain, InsideADeliveryTheListIsSetAside) {
    auto a = make("a"), b = make("b"), late = make("late");
    chain_.add(a.get());
    chain_.add(b.get());
    // Starts at 0 so that the -1 checked below can only come from the lookup inside the reaction.
    int32_t seen_index = 0;
    a->reaction = [&] {
        chain_._notify(0x4); // reaches no one
        seen_index = chain_.index_of(b.get());
        chain_.remove(b.get());
        chain_.add(late.get());
        chain_.add(a.get());
    };
    chain_._notify(0x1);
    EXPECT_EQ(log_, (std::vector<std::string>{"a:1", "b:1"}));
    EXPECT_EQ(seen_index, -1);
    // The client added during the delivery stays listed, once.
    a->reaction = nullptr;
    log_.clear();
    chain_._notify(0x2);
    // Removing b during the delivery had no effect, adding a again made no second entry, and the
    // late client follows those already listed.
    EXPECT_EQ(log_, (std::vector<std::string>{"a:2", "b:2", "late:2"}));
}

TEST_F(NotifyChain, AClientThatRaisesEndsTheDeliveryAndTheListIsKept) {
    auto a = make("a"), b = make("b");
    chain_.add(a.get());
    chain_.add(b.get());
    a->reaction = [] { throw vcl::EConvertError("bad"); };
    EXPECT_THROW(chain_._notify(0x1), vcl::EConvertError);
    EXPECT_EQ(log_, std::vector<std::string>{"a:1"});
    a->reaction = nullptr;
    // The throw left both clients listed, so the next delivery reaches b, which missed the first
    // one.
    chain_._notify(0x2);
    EXPECT_EQ(log_.back(), "b:2");
    EXPECT_EQ(chain_.item_count(), 2);
}

TEST(NotifyChainOwner, AReactionMayDestroyTheChainsOwner) {
    vcl::TObject sender;
    auto chain = std::make_unique<notify_chain_t>(&sender);
    std::vector<std::string> log;
    Recorder a("a", log), b("b", log);
    chain->add(&a);
    chain->add(&b);
    // Destroys the chain while its own _notify is still on the stack. The delivery has to stop
    // without touching the chain again, so b hears nothing.
    a.reaction = [&] { chain.reset(); };
    chain->_notify(0x1);
    EXPECT_EQ(log, std::vector<std::string>{"a:1"});
}

TEST(NotifyClients, ListenersAndClientsCallTheirHandlers) {
    vcl::TObject sender;
    notify_chain_t chain(&sender);
    std::vector<std::string> log;
    notify_listener_t listener(
        [&](vcl::TObject* s, uint32_t f) { log.push_back(s == &sender ? "l" + std::to_string(f) : "?"); });
    notify_client_t client([&](vcl::TObject*, uint32_t f) { log.push_back("c" + std::to_string(f)); },
                           [&](vcl::TObject* s) { log.push_back(s == &sender ? "c-destroy" : "?"); });
    // Has no handler at all, and a delivery must pass over it quietly. The listener above has none
    // for destruction, hence the single "c-destroy" entry.
    notify_listener_t silent;
    chain.add(&listener);
    chain.add(&client);
    chain.add(&silent);
    chain._notify(3);
    chain.destroy_notification();
    EXPECT_EQ(log, (std::vector<std::string>{"l3", "c3", "c-destroy"}));
}

} // namespace
} // namespace Quorvelcube
