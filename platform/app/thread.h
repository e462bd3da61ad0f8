// Worker threads in the class library's shape, and the hand-over of calls to
// the main thread.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/core/event.h"
#include "platform/core/exceptions.h"
#include "platform/core/object.h"

namespace vcl {

VCL_EXCEPTION(EThread, Exception)

using TThreadMethod = std::function<void()>;

// The thread that started the program; synchronized calls run there.
bool IsMainThread();
// Runs every synchronize request that waits now; true when there was one.
// Main thread only (elsewhere it does nothing).
bool CheckSynchronize();

// A thread that runs Execute once. Created suspended it starts with Resume;
// otherwise it starts in AfterConstruction, once every constructor has run
// (so make it with Create). Freeing a started thread asks it to terminate and
// waits for its end; with FreeOnTerminate the thread frees itself after
// Execute (and nobody else may).
class TThread : public TObject {
    VCL_CLASS(TThread, TObject)
public:
    explicit TThread(bool createSuspended);
    ~TThread() override;
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void AfterConstruction() override;
    void BeforeDestruction() override;

    // Starts a suspended thread; does nothing once it was started.
    void Resume();
    // Sets Terminated; Execute is expected to look at it and return.
    void Terminate() noexcept { terminated_ = true; }
    // Waits for the end of Execute and returns ReturnValue. On the main
    // thread the synchronize requests of the thread (and of others) run while
    // it waits. EThread when the thread was never started or waits for itself.
    int WaitFor();

    bool Terminated() const noexcept { return terminated_; }
    bool Suspended() const noexcept { return !started_; }
    bool Finished() const;
    bool FreeOnTerminate() const noexcept { return free_on_terminate_; }
    void SetFreeOnTerminate(bool value) noexcept { free_on_terminate_ = value; }
    int ReturnValue() const noexcept { return return_value_; }
    std::thread::id ThreadID() const noexcept { return id_; }
    // The exception that ended Execute, if one did.
    std::exception_ptr FatalException() const { return fatal_; }

    // Runs on the main thread (through Synchronize) after Execute ended.
    TNotifyEvent OnTerminate;

    // Runs method on the main thread and returns when it has run there; an
    // exception it raises is raised again here. On the main thread it runs
    // at once. The main thread must process its queue (or wait in WaitFor)
    // meanwhile, or the caller waits for ever.
    static void Synchronize(TThread* thread, const TThreadMethod& method);

protected:
    virtual void Execute() = 0;
    // Calls OnTerminate through Synchronize when it is set.
    virtual void DoTerminate();
    void Synchronize(const TThreadMethod& method) { Synchronize(this, method); }
    void SetReturnValue(int value) noexcept { return_value_ = value; }

private:
    void run();
    void stop_and_wait();

    std::thread thread_;
    std::mutex start_join_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> started_{false};
    const bool create_suspended_;
    bool finished_ = false; // guarded by the main queue's mutex
    bool free_on_terminate_ = false;
    std::atomic<int> return_value_{0};
    std::thread::id id_;
    std::exception_ptr fatal_;
};

} // namespace vcl
