// Reference counting: the interlocked counter, the counted bases and the
// take/release protocol that every holder of a counted object follows.
//
// A counted object starts with count 0. Taking a reference increments the
// count; the release that brings it from 1 to 0 runs dec_action, which deletes
// the object unless is_static() says otherwise. Nothing else may delete a
// counted object.
#pragma once

#include <atomic>
#include <cstdint>

namespace vorn {

// The counter policy: one signed 32-bit word changed by atomic
// read-modify-write operations; reading is a plain load.
class PInterlockedCounter {
public:
    PInterlockedCounter() noexcept : value_(0) {}
    PInterlockedCounter(const PInterlockedCounter&) = delete;
    PInterlockedCounter& operator=(const PInterlockedCounter&) = delete;

    // Atomically add/subtract 1; return the new value.
    int32_t inc() noexcept { return value_.fetch_add(1, std::memory_order_acq_rel) + 1; }
    int32_t dec() noexcept { return value_.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    // Atomically add 1 unless the count is 0: a registry that hands out
    // references to objects it does not own never revives a dying object.
    bool inc_if_nonzero() noexcept {
        int32_t v = value_.load(std::memory_order_acquire);
        while (v != 0)
            if (value_.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel)) return true;
        return false;
    }
    // Only meaningful when no other thread changes the count meanwhile.
    int32_t count() const noexcept { return value_.load(std::memory_order_acquire); }
    void set(int32_t v) noexcept { value_.store(v, std::memory_order_release); }

private:
    std::atomic<int32_t> value_;
};

// Polymorphic base of every counted object. No data of its own.
class PRefBase {
public:
    virtual ~PRefBase() = default;
    // When true, an object whose count drops to zero is not deleted.
    virtual bool is_static() const { return false; }
    virtual int refcount() const { return 0; }
};
using PRefCount = PRefBase;

// The counter interface: holds the counter word and the two hooks that run
// when an increment or a decrement yields zero.
template <class Counter>
class PTActiveInstCounter {
public:
    virtual ~PTActiveInstCounter() = default;
    virtual int inc_action(int x) = 0;
    virtual int dec_action(int x) = 0;

    Counter& counter() noexcept { return counter_; }
    const Counter& counter() const noexcept { return counter_; }

protected:
    Counter counter_;
};

// Base that counted classes derive from. Copying a counted object never copies
// its count: a copy starts unreferenced.
template <class Counter>
class PTRefCountImp : public PRefBase, public PTActiveInstCounter<Counter> {
public:
    PTRefCountImp() noexcept = default;
    PTRefCountImp(const PTRefCountImp&) noexcept : PRefBase(), PTActiveInstCounter<Counter>() {}
    PTRefCountImp& operator=(const PTRefCountImp&) noexcept { return *this; }
    ~PTRefCountImp() override = default;

    int refcount() const override { return this->counter_.count(); }

    // Deletes the object unless it is static; returns x unchanged.
    int dec_action(int x) override {
        if (!is_static()) delete this;
        return x;
    }
    int inc_action(int x) override { return x; }

    // Take one reference (null allowed).
    static void add_ref(const PTRefCountImp* p) noexcept {
        if (p) {
            auto* q = const_cast<PTRefCountImp*>(p);
            if (q->counter_.inc() == 0) q->inc_action(0);
        }
    }
    // Release one reference (null allowed); the last one runs dec_action.
    static void release(const PTRefCountImp* p) {
        if (p) {
            auto* q = const_cast<PTRefCountImp*>(p);
            if (q->counter_.dec() == 0) q->dec_action(0);
        }
    }
    static void delete_this(PTRefCountImp* p) { delete p; }
};

using PRefCounted = PTRefCountImp<PInterlockedCounter>;

// Free functions for classes that keep a counted pointer as a plain member.
inline void add_ref(const PRefCounted* p) noexcept { PRefCounted::add_ref(p); }
inline void release(const PRefCounted* p) { PRefCounted::release(p); }

}  // namespace vorn
