// Process-wide singletons created on first use and destroyed at exit.
#pragma once

#include <cstdlib>
#include <new>

namespace vorn {

// Lock policy that does not lock: containers and singletons of this library
// are used by one thread at a time.
struct PVoidMutex {
    void lock() noexcept {}
    void unlock() noexcept {}
};

// Base of objects that clean themselves up at exit. The ring link starts as a
// one-element ring and is left as one when the object goes.
class PCleanupObject {
public:
    PCleanupObject() noexcept : next(this), prev(this) {}
    PCleanupObject(const PCleanupObject&) = delete;
    PCleanupObject& operator=(const PCleanupObject&) = delete;
    virtual ~PCleanupObject() { unlink(); }
    // Destroys the object; the storage is not returned to the heap.
    virtual void cleanup() { this->~PCleanupObject(); }

    PCleanupObject* next;
    PCleanupObject* prev;

protected:
    void unlink() noexcept {
        next->prev = prev;
        prev->next = next;
        next = prev = this;
    }
};

class PSingletonBase : public PCleanupObject {
public:
    enum mode { static_mode = 0 };
};

template <int Mode, int Param, class Mutex>
class PTSingletonStrategy : public PSingletonBase {};

// Holder of the one T of the process. The holder lives in static storage
// (never on the heap); instance() constructs it on first use and registers
// its destruction at exit, which runs in reverse order of creation. After
// exit processing the T is destroyed but its storage is left alone, so a
// late use from another exit handler touches dead but valid memory, never the
// heap. Creation takes no lock: singletons are made on the main thread.
template <class T, class Strategy = PTSingletonStrategy<PSingletonBase::static_mode, 0, PVoidMutex>>
class PTSingleton : public Strategy {
public:
    static T& instance() {
        if (!holder_) {
            alignas(PTSingleton) static unsigned char storage[sizeof(PTSingleton)];
            holder_ = new (storage) PTSingleton();
            std::atexit(&PTSingleton::destroy_at_exit);
        }
        return holder_->object_;
    }
    static bool created() noexcept { return holder_ != nullptr; }

private:
    PTSingleton() = default;
    static void destroy_at_exit() {
        PTSingleton* h = holder_;
        if (h) {
            h->cleanup();
            holder_ = nullptr;
        }
    }

    T object_;
    static inline PTSingleton* holder_ = nullptr;
};

}  // namespace vorn
