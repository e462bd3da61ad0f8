// Weak references between components.
//
// Holding a weak reference never keeps its target alive, and it never
// dangles: once the target is destroyed every reference taken to it reads
// null, and the guarded access raises EDeletedObject. A weakly referencable
// object gets a small proxy {referent, generation} from its type's pool when
// the first reference to it is taken; a reference is {proxy, generation at
// the time it was taken}. Destroying the object bumps the proxy's generation
// and recycles it, so every earlier reference goes stale for good, even after
// the proxy serves another object.
//
// Pools are per weak-reference base type (a class derived from TWRefComponent
// takes its proxies from TWRefComponent's pool). They hand out proxies from
// chunks of 125, last released first reused, and never free a chunk before
// program exit. Main thread only: nothing is locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/classes/collection.h"
#include "platform/classes/persistent.h"
#include "platform/core/exceptions.h"

namespace Quorvelcube {

// Raised by components for an object they handed out that is no longer current.
class EOutOfDateObject : public vcl::Exception {
    VCL_CLASS(EOutOfDateObject, vcl::Exception)
public:
    using vcl::Exception::Exception;
    EOutOfDateObject() = default;
};

// The guarded access of a weak reference that reads null.
class EDeletedObject : public EOutOfDateObject {
    VCL_CLASS(EDeletedObject, EOutOfDateObject)
public:
    EDeletedObject() : EOutOfDateObject("weakly-referenced object no longer exists") {}
};

namespace WRefPassive {

template <class T> class TWeakRefProxy {
public:
    static constexpr uint32_t proxies_per_chunk = 125;

    // 125 proxies; chunks are never freed while the program runs.
    struct MemChunk;

    // The object; meaningful only while the proxy is not on the free list.
    T* referent() const noexcept { return referent_; }
    // Grows by one at each release.
    uint32_t generation() const noexcept { return generation_; }

    // Referent null, generation 0: what every object and every reference to
    // nothing points at.
    static TWeakRefProxy* null_proxy() noexcept { return &pool().null; }
    // A proxy for p, from the free list or the newest chunk.
    static TWeakRefProxy* allocate(T* p);
    // Invalidates every reference taken through x and recycles x.
    static void release(TWeakRefProxy* x) noexcept;
    static TWeakRefProxy* free_list() noexcept { return pool().free_head; }
    // Chunks in use, the static first one included.
    static size_t chunk_count() noexcept;

private:
    struct Pool;
    // Frees the chunks behind the static one at exit; from then on releases
    // are ignored.
    struct ChainFreer {
        ~ChainFreer();
    };
    // Zero-initialised and trivially destructible, so usable at any time.
    static Pool& pool() noexcept;

    union {
        T* referent_;
        TWeakRefProxy* next_free_;
    };
    uint32_t generation_;
};

template <class T> struct TWeakRefProxy<T>::MemChunk {
    MemChunk* next;
    uint32_t used;
    TWeakRefProxy slots[proxies_per_chunk];
};

template <class T> struct TWeakRefProxy<T>::Pool {
    TWeakRefProxy null;
    TWeakRefProxy* free_head;
    MemChunk first;
    MemChunk* current;
    bool finalised;
};

template <class T> typename TWeakRefProxy<T>::Pool& TWeakRefProxy<T>::pool() noexcept {
    static Pool p;
    return p;
}

template <class T> TWeakRefProxy<T>::ChainFreer::~ChainFreer() {
    Pool& p = pool();
    for (MemChunk* c = p.first.next; c;) {
        MemChunk* next = c->next;
        delete c;
        c = next;
    }
    p.first.next = nullptr;
    p.finalised = true;
}

template <class T> TWeakRefProxy<T>* TWeakRefProxy<T>::allocate(T* p) {
    Pool& pl = pool();
    TWeakRefProxy* x = pl.free_head;
    if (x) {
        pl.free_head = x->next_free_;
    } else {
        if (!pl.current) pl.current = &pl.first;
        while (pl.current->next) pl.current = pl.current->next;
        if (pl.current->used == proxies_per_chunk) {
            static ChainFreer freer;
            auto* chunk = new MemChunk{};
            pl.current->next = chunk;
            pl.current = chunk;
        }
        x = &pl.current->slots[pl.current->used++];
    }
    x->referent_ = p;
    return x;
}

template <class T> void TWeakRefProxy<T>::release(TWeakRefProxy* x) noexcept {
    Pool& pl = pool();
    if (pl.finalised) return;
    ++x->generation_;
    x->next_free_ = pl.free_head;
    pl.free_head = x;
}

template <class T> size_t TWeakRefProxy<T>::chunk_count() noexcept {
    size_t n = 1;
    for (const MemChunk* c = pool().first.next; c; c = c->next) ++n;
    return n;
}

// The proxy pointer of a weakly referencable object.
template <class T> class TWeakRefBase {
protected:
    TWeakRefProxy<T>* proxy_ = TWeakRefProxy<T>::null_proxy();
};

// Makes a class weakly referencable with the pool of T (the class itself, or
// the weak-reference base it derives from). Releases the proxy after every
// derived destructor has run, so references read the object until then. A
// copy of an object starts without a proxy of its own.
template <class T> class TWeakRefHolder : public TWeakRefBase<T> {
public:
    using wref_type = T;

    TWeakRefHolder() noexcept = default;
    TWeakRefHolder(const TWeakRefHolder&) noexcept {}
    TWeakRefHolder& operator=(const TWeakRefHolder&) noexcept { return *this; }
    ~TWeakRefHolder() {
        if (this->proxy_ != TWeakRefProxy<T>::null_proxy()) TWeakRefProxy<T>::release(this->proxy_);
    }

    // The object's proxy, allocated on first use.
    TWeakRefProxy<T>* wref_proxy() {
        if (this->proxy_ == TWeakRefProxy<T>::null_proxy())
            this->proxy_ = TWeakRefProxy<T>::allocate(static_cast<T*>(this));
        return this->proxy_;
    }
    bool has_wref_proxy() const noexcept { return this->proxy_ != TWeakRefProxy<T>::null_proxy(); }
};

// A weak reference to an object of class T (T or one of its bases derives
// from TWeakRefHolder). Copies copy the proxy and the recorded generation, so
// a stale reference stays stale in its copy.
template <class T> class TReference {
public:
    using pool_type = typename T::wref_type;
    using proxy_type = TWeakRefProxy<pool_type>;

    TReference() noexcept : proxy_(proxy_type::null_proxy()), generation_(proxy_->generation()) {}
    TReference(T* p) { take(p); }
    TReference& operator=(T* p) {
        take(p);
        return *this;
    }
    template <class U>
    requires std::is_base_of_v<T, U> TReference(const TReference<U>& other)
    noexcept : proxy_(other.proxy()), generation_(other.generation()) {}

    // The object, or null when it was destroyed or there never was one.
    T* get() const noexcept {
        return generation_ == proxy_->generation() ? static_cast<T*>(proxy_->referent()) : nullptr;
    }
    explicit operator bool() const noexcept { return get() != nullptr; }
    friend bool operator==(const TReference& r, const T* p) noexcept { return r.get() == p; }

    proxy_type* proxy() const noexcept { return proxy_; }
    uint32_t generation() const noexcept { return generation_; }

private:
    void take(T* p) {
        proxy_ = p ? p->wref_proxy() : proxy_type::null_proxy();
        generation_ = proxy_->generation();
    }

    proxy_type* proxy_;
    uint32_t generation_;
};

} // namespace WRefPassive

// The user-side weak pointer: a TReference with guarded access.
template <class T> class TWeakReference : public WRefPassive::TReference<T> {
public:
    using WRefPassive::TReference<T>::TReference;
    TWeakReference& operator=(T* p) {
        WRefPassive::TReference<T>::operator=(p);
        return *this;
    }

    // The object; EDeletedObject when the reference reads null.
    T* checked() const {
        T* p = this->get();
        if (!p) throw EDeletedObject();
        return p;
    }
    T* operator->() const { return checked(); }
    T& operator*() const { return *checked(); }
};

// Weakly referencable versions of the class library's usual bases.

class TWRefObject : public vcl::TObject, public WRefPassive::TWeakRefHolder<TWRefObject> {
    VCL_CLASS(TWRefObject, vcl::TObject)
};

class TWRefPersistent : public vcl::TPersistent, public WRefPassive::TWeakRefHolder<TWRefPersistent> {
    VCL_CLASS(TWRefPersistent, vcl::TPersistent)
};

class TWRefCollectionItem : public vcl::TCollectionItem,
                            public WRefPassive::TWeakRefHolder<TWRefCollectionItem> {
    VCL_CLASS(TWRefCollectionItem, vcl::TCollectionItem)
public:
    explicit TWRefCollectionItem(vcl::TCollection* collection) : vcl::TCollectionItem(collection) {}
};

class TWRefOwnedCollection : public vcl::TOwnedCollection,
                             public WRefPassive::TWeakRefHolder<TWRefOwnedCollection> {
    VCL_CLASS(TWRefOwnedCollection, vcl::TOwnedCollection)
public:
    TWRefOwnedCollection(vcl::TPersistent* owner, vcl::TClass itemClass)
        : vcl::TOwnedCollection(owner, itemClass) {}
    // An EndUpdate without a BeginUpdate does nothing.
    void EndUpdate() override;

protected:
    void Notify(vcl::TCollectionItem* item, vcl::TCollectionNotification action) override;
};

} // namespace Quorvelcube
