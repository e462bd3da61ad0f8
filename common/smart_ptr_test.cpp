/*
 * Checks how the library's owners count, hand over and destroy what they hold, mostly by letting
 * destructors leave a trace: a counter, a flag or a line on stderr. Scopes and explicit deletes
 * decide when each owner goes, so a check after one sees its effect. The last test needs a child
 * process, because its object is destroyed only at exit.
 */
#include "common/smart_ptr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/singleton.h"

using namespace vorn;

namespace {

// The counter is a plain int outside the object, so it can be read after the object is gone;
// destructors must not run on two threads at once.
struct Counted : PRefCounted {
    explicit Counted(int* deaths) : deaths(deaths) {}
    ~Counted() override { ++*deaths; }
    int* deaths;
};

// Lets a test put a counted object on the stack, where a delete at count zero would be invalid.
struct StaticCounted : PRefCounted {
    bool is_static() const override { return true; }
};

TEST(SmartPtr, CountsAndDeletesOnce) {
    int deaths = 0;
    auto* raw = new Counted(&deaths);
    EXPECT_EQ(raw->refcount(), 0);
    {
        PTDirectSmartPtr<Counted> a(raw);
        EXPECT_EQ(raw->refcount(), 1);
        PTDirectSmartPtr<Counted> b(a);
        EXPECT_EQ(raw->refcount(), 2);

        a = raw;  // the pointer already held: no count change
        EXPECT_EQ(raw->refcount(), 2);
        a = b;  // the only other reference to the same object
        EXPECT_EQ(raw->refcount(), 2);
        b = nullptr;
        EXPECT_EQ(raw->refcount(), 1);
        a = a;  // self-assignment with count 1 must not delete
        EXPECT_EQ(raw->refcount(), 1);
        EXPECT_EQ(deaths, 0);
    }
    EXPECT_EQ(deaths, 1);
}

TEST(SmartPtr, AssignmentTakesNewBeforeReleasingOld) {
    // An object reachable only through the old one must survive being the
    // new target of an assignment that releases the old one.
    struct Chain : PRefCounted {
        PTDirectSmartPtr<Chain> next;
    };
    PTDirectSmartPtr<Chain> head(new Chain);
    head->next = new Chain;
    // The second node's count goes from 1 (held by next) to 2 (taken by head), then back to 1 when
    // the old node's destructor drops next.
    head = head->next.get();  // old head dies, taking its reference to the new head with it
    ASSERT_TRUE(head);
    EXPECT_EQ(head->refcount(), 1);
}

TEST(SmartPtr, StaticObjectSurvivesZero) {
    StaticCounted s;
    { PTDirectSmartPtr<StaticCounted> p(&s); }
    EXPECT_EQ(s.refcount(), 0);
}

TEST(SmartPtr, IndirectDeletesWhenLastCopyGoes) {
    struct Plain {
        explicit Plain(int* d) : d(d) {}
        ~Plain() { ++*d; }
        int* d;
    };
    int deaths = 0;
    // The pointers are themselves on the heap so that each can be destroyed at a chosen moment: 3
    // holders, then 2, then 1, and Plain dies only with the last.
    auto* a = new PTIndirectSmartPtr<Plain>(new Plain(&deaths));
    auto* b = new PTIndirectSmartPtr<Plain>(*a);
    auto* c = new PTIndirectSmartPtr<Plain>(*b);
    EXPECT_EQ(c->use_count(), 3);
    delete a;
    delete b;
    EXPECT_EQ(deaths, 0);
    delete c;
    EXPECT_EQ(deaths, 1);
}

TEST(SmartPtr, SafePtrIsNullBeforeTheDestructorRuns) {
    struct Watcher;
    // Static because a local class may not use the enclosing function's automatic variables.
    static PTSafePtr<Watcher>* owner = nullptr;
    static bool saw_null = false;
    struct Watcher {
        ~Watcher() { saw_null = owner->get() == nullptr; }
    };
    { PTSafePtr<Watcher> empty; }
    PTSafePtr<Watcher> p(new Watcher);
    owner = &p;
    p.reset();
    EXPECT_TRUE(saw_null);

    PTVSafePtr<int> v(new int[4]{1, 2, 3, 4});
    EXPECT_EQ(v[3], 4);
    // After release() the array belongs to the test, which must free it with delete[].
    int* released = v.release();
    EXPECT_EQ(v.get(), nullptr);
    delete[] released;
}

TEST(SmartPtr, VsaverRestoresUnlessReleased) {
    int x = 1;
    {
        vsaver<int> s(x, 5);
        EXPECT_EQ(x, 5);
    }
    EXPECT_EQ(x, 1);
    {
        vsaver<int> s(x, 7);
        s.release();
    }
    EXPECT_EQ(x, 7);
}

// Run by hand under ThreadSanitizer as well (see README).
TEST(SmartPtr, ConcurrentAssignmentFromEightThreads) {
    int deaths = 0;
    std::vector<PTDirectSmartPtr<Counted>> pool;
    for (int i = 0; i < 4; ++i) pool.emplace_back(new Counted(&deaths));
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            PTDirectSmartPtr<Counted> mine;
            for (int i = 0; i < 20000; ++i) {
                // The offset t spreads the threads over the objects while keeping them contended:
                // at i = 0, threads 0 and 4 both take object 0.
                mine = pool[(i + t) % 4];  // pool itself is only read
                PTDirectSmartPtr<Counted> copy(mine);
                mine = copy;
            }
        });
    }
    go = true;
    for (auto& th : threads) th.join();
    // With the threads joined, their references are gone and only the pool's remain; clearing it
    // then runs all four destructors on this thread.
    for (auto& p : pool) EXPECT_EQ(p->refcount(), 1);
    pool.clear();
    EXPECT_EQ(deaths, 4);
}

struct Tracked {
    Tracked() { ++constructed; }
    ~Tracked() { fputs("Tracked destroyed\n", stderr); }
    static inline int constructed = 0;
    int value = 42;
};

TEST(Singleton, SameObjectAndDestroyedAtExit) {
    Tracked& a = PTSingleton<Tracked>::instance();
    Tracked& b = PTSingleton<Tracked>::instance();
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(Tracked::constructed, 1);
    // The exit handlers run in the child, so this process keeps its own singleton; the text is
    // matched against the child's stderr.
    EXPECT_EXIT(
        {
            PTSingleton<Tracked>::instance();
            std::exit(3);
        },
        ::testing::ExitedWithCode(3), "Tracked destroyed");
}

}  // namespace
