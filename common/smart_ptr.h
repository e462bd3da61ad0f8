// Smart pointers over counted objects, shared holders of uncounted objects and
// single owners.
#pragma once

#include <cstdlib>
#include <type_traits>
#include <utility>

#include "common/refcount.h"

namespace vorn {

// Reference policies.
template <class T, class Imp>
struct PTDirectObjRef {
    using pointer = T*;
};

template <class T, class Counter>
struct PTIndirectObjRef {
    // Holder record: a counted object that owns the T and deletes it.
    class RefCount : public PTRefCountImp<Counter> {
    public:
        explicit RefCount(T* p) noexcept : object(p) {}
        ~RefCount() override { delete object; }
        T* object;
    };
};

// Intrusive smart pointer: the count lives in the pointee, a T derived from
// PTRefCountImp<PInterlockedCounter>. One machine word.
template <class T>
class PTDirectSmartPtr {
public:
    PTDirectSmartPtr() noexcept : p_(nullptr) {}
    PTDirectSmartPtr(std::nullptr_t) noexcept : p_(nullptr) {}
    PTDirectSmartPtr(T* p) noexcept : p_(p) { take(p_); }
    PTDirectSmartPtr(const PTDirectSmartPtr& o) noexcept : p_(o.p_) { take(p_); }
    PTDirectSmartPtr(PTDirectSmartPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    PTDirectSmartPtr(const PTDirectSmartPtr<U>& o) noexcept : p_(o.get()) {
        take(p_);
    }
    ~PTDirectSmartPtr() { drop(p_); }

    // Same pointer: nothing happens. Otherwise the new reference is taken
    // before the old one is released.
    PTDirectSmartPtr& operator=(T* p) {
        if (p != p_) {
            take(p);
            T* old = p_;
            p_ = p;
            drop(old);
        }
        return *this;
    }
    PTDirectSmartPtr& operator=(const PTDirectSmartPtr& o) { return *this = o.p_; }
    PTDirectSmartPtr& operator=(PTDirectSmartPtr&& o) {
        if (this != &o) {
            T* old = p_;
            p_ = o.p_;
            o.p_ = nullptr;
            drop(old);  // when old == p_ the two references collapse into one
        }
        return *this;
    }
    PTDirectSmartPtr& operator=(std::nullptr_t) { return *this = static_cast<T*>(nullptr); }

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    bool operator!() const noexcept { return p_ == nullptr; }

    // Hands the reference over to the caller without releasing it.
    T* detach() noexcept {
        T* p = p_;
        p_ = nullptr;
        return p;
    }

    friend bool operator==(const PTDirectSmartPtr& a, const PTDirectSmartPtr& b) { return a.p_ == b.p_; }
    friend bool operator==(const PTDirectSmartPtr& a, const T* b) { return a.p_ == b; }
    friend bool operator==(const PTDirectSmartPtr& a, std::nullptr_t) { return a.p_ == nullptr; }

private:
    static void take(T* p) noexcept { PRefCounted::add_ref(p); }
    static void drop(T* p) { PRefCounted::release(p); }
    T* p_;
};

// Shared pointer to an object that is not itself counted: copies share a
// separately allocated holder record that owns the object.
template <class T>
class PTIndirectSmartPtr {
    using Holder = typename PTIndirectObjRef<T, PInterlockedCounter>::RefCount;

public:
    PTIndirectSmartPtr() noexcept : h_(nullptr) {}
    // Ownership of p passes in. If the holder cannot be allocated, the
    // allocation failure propagates and p is not owned by anything.
    explicit PTIndirectSmartPtr(T* p) : h_(nullptr) {
        if (p) {
            h_ = new Holder(p);
            PRefCounted::add_ref(h_);
        }
    }
    PTIndirectSmartPtr(const PTIndirectSmartPtr& o) noexcept : h_(o.h_) { PRefCounted::add_ref(h_); }
    ~PTIndirectSmartPtr() { PRefCounted::release(h_); }

    PTIndirectSmartPtr& operator=(const PTIndirectSmartPtr& o) {
        if (o.h_ != h_) {
            PRefCounted::add_ref(o.h_);
            Holder* old = h_;
            h_ = o.h_;
            PRefCounted::release(old);
        }
        return *this;
    }

    T* get() const noexcept { return h_ ? h_->object : nullptr; }
    T* operator->() const noexcept { return get(); }
    T& operator*() const noexcept { return *get(); }
    explicit operator bool() const noexcept { return get() != nullptr; }
    int use_count() const noexcept { return h_ ? h_->counter().count() : 0; }

private:
    Holder* h_;
};

struct ScalarPtr {
    template <class T>
    static void destroy(T* p) { delete p; }
};
struct VectorPtr {
    template <class T>
    static void destroy(T* p) { delete[] p; }
};

// Sole owner of an object (ScalarPtr) or an array (VectorPtr). The member is
// set to null before the object is deleted, so a destructor that looks at the
// owner sees it empty.
template <class T, class Policy = ScalarPtr>
class PTSafePtr {
public:
    PTSafePtr() noexcept : p_(nullptr) {}
    explicit PTSafePtr(T* p) noexcept : p_(p) {}
    PTSafePtr(const PTSafePtr&) = delete;
    PTSafePtr& operator=(const PTSafePtr&) = delete;
    PTSafePtr(PTSafePtr&& o) noexcept : p_(o.release()) {}
    PTSafePtr& operator=(PTSafePtr&& o) {
        reset(o.release());
        return *this;
    }
    ~PTSafePtr() { reset(); }

    void reset(T* p = nullptr) {
        T* old = p_;
        p_ = p;
        if (old) Policy::destroy(old);
    }
    T* release() noexcept {
        T* p = p_;
        p_ = nullptr;
        return p;
    }
    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    T& operator[](std::ptrdiff_t i) const noexcept { return p_[i]; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    T* p_;
};

template <class T>
class PTVSafePtr : public PTSafePtr<T, VectorPtr> {
public:
    using PTSafePtr<T, VectorPtr>::PTSafePtr;
};

// Sole owner of a block from the C heap, released with free().
template <class T>
class PTMallocPtr {
public:
    PTMallocPtr() noexcept : p_(nullptr) {}
    explicit PTMallocPtr(T* p) noexcept : p_(p) {}
    PTMallocPtr(const PTMallocPtr&) = delete;
    PTMallocPtr& operator=(const PTMallocPtr&) = delete;
    ~PTMallocPtr() { reset(); }
    void reset(T* p = nullptr) noexcept {
        T* old = p_;
        p_ = p;
        std::free(old);
    }
    T* release() noexcept {
        T* p = p_;
        p_ = nullptr;
        return p;
    }
    T* get() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    T* p_;
};

// Saves a variable and writes the saved value back when it goes out of scope,
// unless released.
template <class T>
class vsaver {
public:
    explicit vsaver(T& var) : var_(&var), saved_(var) {}
    vsaver(T& var, const T& new_value) : var_(&var), saved_(var) { var = new_value; }
    vsaver(const vsaver&) = delete;
    vsaver& operator=(const vsaver&) = delete;
    ~vsaver() {
        if (var_) *var_ = saved_;
    }
    void release() noexcept { var_ = nullptr; }
    const T& saved() const noexcept { return saved_; }

private:
    T* var_;
    T saved_;
};

}  // namespace vorn
