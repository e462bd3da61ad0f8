/*
 * Tests worker threads against the main queue, with the test body acting as the main thread. While
 * a worker may make synchronize requests, the body has to keep serving them, through
 * ProcessMessages or WaitFor, or both sides block. What workers write into local variables is read
 * only after WaitFor, Free or an event has shown that the write is done, and that order also keeps
 * the captured locals alive long enough.
 */
#include "platform/app/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/app/application.h"
#include "platform/app/syncobjs.h"

using namespace vcl;

namespace {

// Runs a given function as Execute. It is created suspended, so a test can store the pointer and
// set OnTerminate before Resume. SetReturnValue is made public so that the function can call it.
class Worker : public TThread {
public:
    explicit Worker(std::function<void(Worker&)> body) : TThread(true), body_(std::move(body)) {}
    using TThread::SetReturnValue;

protected:
    void Execute() override { body_(*this); }

private:
    std::function<void(Worker&)> body_;
};

} // namespace

TEST(Thread, SynchronizeFromFourWorkersWhileTheMainThreadProcessesMessages) {
    constexpr int kWorkers = 4, kCalls = 50;
    // Touched only inside synchronized calls, so only by the main thread.
    int calls = 0;
    bool all_on_main = true;
    std::vector<std::vector<int>> order(kWorkers);

    TSimpleEvent done[kWorkers];
    TSimpleEvent* events[kWorkers];
    Worker* workers[kWorkers];
    for (int k = 0; k < kWorkers; ++k) {
        events[k] = &done[k];
        // k is captured by value because the body runs after this loop has moved on.
        workers[k] = Create<Worker>([&, k](Worker& self) {
            for (int i = 0; i < kCalls; ++i) {
                TThread::Synchronize(&self, [&, i] {
                    all_on_main = all_on_main && IsMainThread();
                    ++calls;
                    order[k].push_back(i);
                });
            }
            done[k].SetEvent();
        });
    }
    for (Worker* w : workers) w->Resume();
    // Queued work ends the wait with WAIT_OBJECT_0 + 4; the loop then runs it and waits again. One
    // worker finishing is not enough, as waitAll needs all four events.
    while (MsgWaitForMultipleObjects(kWorkers, events, true, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0)
        Application->ProcessMessages();
    for (Worker* w : workers) w->Free();

    EXPECT_EQ(calls, kWorkers * kCalls);
    EXPECT_TRUE(all_on_main);
    for (const std::vector<int>& o : order) {
        ASSERT_EQ(o.size(), static_cast<size_t>(kCalls));
        for (int i = 0; i < kCalls; ++i) EXPECT_EQ(o[i], i); // each worker's calls in its own order
    }
}

TEST(Thread, ExceptionsOfASynchronizedCallAreRaisedInTheWorker) {
    std::vector<std::string> caught;
    Worker* w = Create<Worker>([&](Worker& self) {
        try {
            TThread::Synchronize(&self, [] { throw EConvertError("bad value"); });
        } catch (EConvertError& e) {
            caught.push_back(e.ClassName() + ": " + e.Message() +
                             (IsMainThread() ? " on main" : " in worker"));
        }
        try {
            // An exception type from outside the class library has to cross over unchanged too.
            TThread::Synchronize(&self, [] { throw std::runtime_error("not ours"); });
        } catch (std::runtime_error& e) {
            caught.push_back(e.what());
        }
        self.SetReturnValue(7);
    });
    w->Resume();
    // WaitFor on the main thread runs the worker's synchronized calls.
    EXPECT_EQ(w->WaitFor(), 7);
    EXPECT_EQ(caught, (std::vector<std::string>{"EConvertError: bad value in worker", "not ours"}));
    EXPECT_TRUE(w->Finished());
    EXPECT_FALSE(w->FatalException());
    w->Free();
}

TEST(Thread, AnExceptionEndingExecuteIsKeptAndOnTerminateRunsOnTheMainThread) {
    bool on_main = false;
    Worker* w = Create<Worker>([](Worker&) { throw EConvertError("failed"); });
    w->OnTerminate = [&](TObject* sender) { on_main = sender == w && IsMainThread(); };
    w->Resume();
    // This also runs OnTerminate, which the worker passes to Synchronize before it counts as
    // finished, so on_main is set when the wait returns.
    w->WaitFor();
    EXPECT_TRUE(on_main);
    ASSERT_TRUE(w->FatalException());
    EXPECT_THROW(std::rethrow_exception(w->FatalException()), EConvertError);
    w->Free();
}

TEST(Thread, MessagesOfWorkersAreHandledOnTheMainThread) {
    int calls = 0;
    bool on_main = true;
    const HWND wnd = AllocateHWnd([&](TMessage& m) {
        ++calls;
        on_main = on_main && IsMainThread();
        m.Result = static_cast<LRESULT>(m.WParam * 2);
    });
    PostMessage(wnd, WM_USER, 1, 0);
    LRESULT result = 0;
    Worker* w = Create<Worker>([&](Worker&) {
        // A worker has no queue: these leave the main thread's queue alone.
        Application->ProcessMessages();
        Application->HandleMessage();
        // Reaches the main thread as a request that its WaitFor runs, ahead of the message posted
        // earlier. WaitFor takes no posted messages, so calls is 1 afterwards, and the result is
        // 21 * 2 = 42.
        result = SendMessage(wnd, WM_USER, 21, 0);
    });
    w->Resume();
    w->WaitFor();
    w->Free();
    EXPECT_EQ(result, 42);
    EXPECT_EQ(calls, 1);
    Application->ProcessMessages(); // the posted message
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(on_main);
    DeallocateHWnd(wnd);
}

TEST(Thread, LifecycleOfStartAndFree) {
    // Freeing a running thread asks it to stop and waits for it.
    std::atomic<bool> ended{false};
    TSimpleEvent running;
    Worker* w = Create<Worker>([&](Worker& self) {
        running.SetEvent();
        while (!self.Terminated()) std::this_thread::yield();
        ended = true;
    });
    w->Resume();
    w->Resume(); // a second start does nothing
    EXPECT_FALSE(w->Suspended());
    // Makes sure the body has begun. If Free came first, run() could find terminated_ set and skip
    // Execute, leaving ended false.
    running.WaitFor();
    w->Free();
    EXPECT_TRUE(ended);

    // A thread that never started can be freed, but not waited for.
    Worker* idle = Create<Worker>([](Worker&) {});
    EXPECT_TRUE(idle->Suspended());
    EXPECT_THROW(idle->WaitFor(), EThread);
    idle->Free();

    // Not created suspended, a thread starts once its constructors have run.
    class Eager : public TThread {
    public:
        Eager() : TThread(false) {}
        std::string seen;

    protected:
        void Execute() override { seen = "derived Execute"; }
    };
    // The start comes from AfterConstruction; one made in TThread's constructor could reach
    // Execute before the Eager part exists.
    Eager* eager = Create<Eager>();
    EXPECT_FALSE(eager->Suspended());
    eager->WaitFor();
    EXPECT_EQ(eager->seen, "derived Execute");
    eager->Free();

    // A thread may free itself at its end.
    static TSimpleEvent gone;
    class SelfFreeing : public TThread {
    public:
        SelfFreeing() : TThread(true) { SetFreeOnTerminate(true); }
        // gone is static because member functions of a local class cannot use the enclosing
        // function's automatic variables.
        ~SelfFreeing() override { gone.SetEvent(); }

    protected:
        void Execute() override {}
    };
    Create<SelfFreeing>()->Resume();
    // This wait serves no synchronize requests; none come, since OnTerminate is not set.
    EXPECT_EQ(gone.WaitFor(), wrSignaled);
}
