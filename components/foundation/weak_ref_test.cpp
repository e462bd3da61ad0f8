/*
 * Checks weak references together with the proxies and generation counters beneath them, from
 * staleness after destruction to proxy reuse, chunk growth and pools shared by derived classes.
 * Pools are static per type, so what one test releases is still there for the next in the same
 * process; the tests that look into a pool therefore use probe classes of their own. The last test
 * covers the collection's update bracket.
 */
#include "components/foundation/weak_ref.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "components/foundation/foundation_test_util.h"
#include "components/foundation/quorvel_struct.h"
#include "components/foundation/wref_control.h"

namespace Quorvelcube {
namespace {

// A type of its own, so its pool starts empty in every test process.
class TPoolProbe : public WRefPassive::TWeakRefHolder<TPoolProbe> {};
using ProbeProxy = WRefPassive::TWeakRefProxy<TPoolProbe>;

TEST(WeakReference, ReadsNullOnceTheTargetIsGone) {
    TWeakReference<TWRefObject> none;
    EXPECT_EQ(none.get(), nullptr);
    const auto e = testing::catch_exception<EDeletedObject>([&] { none.checked(); });
    EXPECT_EQ(e.Message(), "weakly-referenced object no longer exists");
    EXPECT_TRUE(e.InheritsFrom(EOutOfDateObject::StaticClass()));

    auto* obj = vcl::Create<TWRefObject>();
    TWeakReference<TWRefObject> a(obj);
    TWeakReference<TWRefObject> b;
    b = obj;
    EXPECT_EQ(a.proxy(), b.proxy());
    EXPECT_EQ(a.get(), obj);
    EXPECT_EQ(&*b, obj);
    // Freeing the object raises the proxy's generation by one, while a and b still hold the old
    // number; the mismatch makes them read null.
    obj->Free();
    EXPECT_EQ(a.get(), nullptr);
    EXPECT_FALSE(b);
    EXPECT_THROW(b.checked(), EDeletedObject);
    const TWeakReference<TWRefObject> copy = a;
    EXPECT_EQ(copy.get(), nullptr);
}

TEST(WeakReference, AReusedProxyKeepsOldReferencesStale) {
    TPoolProbe* first = new TPoolProbe;
    WRefPassive::TReference<TPoolProbe> old_ref(first);
    ProbeProxy* proxy = old_ref.proxy();
    const uint32_t generation = proxy->generation();
    delete first;
    // The released proxy heads the free list, and the list link now takes the place of its
    // referent; the generation lies outside the union and survives.
    EXPECT_EQ(ProbeProxy::free_list(), proxy);
    EXPECT_EQ(proxy->generation(), generation + 1);

    // Last released, first reused.
    auto second = std::make_unique<TPoolProbe>();
    // If old_ref recorded 0, the release made the proxy's generation 1; new_ref records 1 on the
    // same proxy, and old_ref's 0 no longer matches.
    WRefPassive::TReference<TPoolProbe> new_ref(second.get());
    EXPECT_EQ(new_ref.proxy(), proxy);
    EXPECT_EQ(new_ref.get(), second.get());
    EXPECT_EQ(old_ref.get(), nullptr);
    EXPECT_FALSE(old_ref == second.get());
}

TEST(WeakReference, AnObjectNeverReferencedTakesNoProxy) {
    ProbeProxy* head = ProbeProxy::free_list();
    {
        TPoolProbe unreferenced;
        EXPECT_FALSE(unreferenced.has_wref_proxy());
    }
    // The destructor skips the release for the null proxy, which would otherwise land on the free
    // list and be handed out to an object.
    EXPECT_EQ(ProbeProxy::free_list(), head);
    // A copy of an object does not share its proxy.
    TPoolProbe original;
    WRefPassive::TReference<TPoolProbe> ref(&original);
    const TPoolProbe copy = original;
    EXPECT_FALSE(copy.has_wref_proxy());
}

TEST(WeakReference, ProxiesComeInChunksOf125) {
    class TChunkProbe : public WRefPassive::TWeakRefHolder<TChunkProbe> {};
    using Proxy = WRefPassive::TWeakRefProxy<TChunkProbe>;
    std::vector<std::unique_ptr<TChunkProbe>> objects;
    std::vector<Proxy*> proxies;
    // Objects 0 to 124 fill the static chunk; number 125 makes allocate add a second one. The
    // vector keeps the objects alive, since released proxies would be reused.
    for (int i = 0; i < 126; ++i) {
        objects.push_back(std::make_unique<TChunkProbe>());
        proxies.push_back(objects.back()->wref_proxy());
        EXPECT_EQ(Proxy::chunk_count(), i < 125 ? 1u : 2u) << i;
    }
    // The first chunk's slots are handed out in order.
    for (int i = 1; i < 125; ++i) EXPECT_EQ(proxies[i], proxies[i - 1] + 1);
    EXPECT_NE(proxies[125], proxies[124] + 1);
}

TEST(WeakReference, ReadsTheObjectWhileItsDerivedDestructorRuns) {
    struct TSelfWatching : TWRefObject {
        TWeakReference<TWRefObject> self{this};
        TWRefObject** seen;
        explicit TSelfWatching(TWRefObject** seen) : seen(seen) {}
        // The holder is a base class, so its destructor, which releases the proxy, runs after this
        // body; self still matches the generation here.
        ~TSelfWatching() override { *seen = self.get(); }
    };
    TWRefObject* seen = nullptr;
    TSelfWatching* obj = new TSelfWatching(&seen);
    delete obj;
    EXPECT_EQ(seen, obj);
}

TEST(WeakReference, DerivedClassesShareTheirBasePool) {
    struct TDerived : TWRefComponent {
        using TWRefComponent::TWRefComponent;
    };
    vcl::TOwned<TDerived> c(vcl::Create<TDerived>(nullptr));
    TWeakReference<TDerived> derived(c.get());
    // The conversion copies proxy and generation, which fits because both classes name
    // TWRefComponent as their wref_type.
    TWeakReference<TWRefComponent> base = derived;
    static_assert(
        std::is_same_v<TWeakReference<TDerived>::proxy_type, WRefPassive::TWeakRefProxy<TWRefComponent>>);
    EXPECT_EQ(base.get(), c.get());
    EXPECT_EQ(derived->Owner(), nullptr);
    c.reset();
    EXPECT_EQ(base.get(), nullptr);
}

TEST(WeakReference, ControlsHaveAPoolOfTheirOwn) {
    static_assert(
        std::is_same_v<TWeakReference<TWRefControl>::proxy_type, WRefPassive::TWeakRefProxy<TWRefControl>>);
    auto* control = vcl::Create<TWRefControl>(nullptr);
    TWeakReference<TWRefControl> ref(control);
    EXPECT_EQ(ref->ClassName(), "TWRefControl");
    control->Free();
    EXPECT_EQ(ref.get(), nullptr);
}

TEST(WRefOwnedCollection, AnUnmatchedEndUpdateDoesNothing) {
    vcl::TOwned<TWRefOwnedCollection> c(
        vcl::Create<TWRefOwnedCollection>(nullptr, TWRefCollectionItem::StaticClass()));
    c->EndUpdate();
    EXPECT_EQ(c->UpdateCount(), 0);
    c->BeginUpdate();
    c->EndUpdate();
    EXPECT_EQ(c->UpdateCount(), 0);
    auto* item = static_cast<TWRefCollectionItem*>(c->Add());
    TWeakReference<TWRefCollectionItem> ref(item);
    c->Clear();
    EXPECT_EQ(ref.get(), nullptr);
}

} // namespace
} // namespace Quorvelcube
