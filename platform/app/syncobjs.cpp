/*
 * Events that threads wait on, and a wait that combines them with work in the main thread's queue.
 * The event flags share the queue's mutex and the waits sleep on its one condition variable, so
 * either source can end the same sleep. After each wake-up the wait checks its conditions again
 * from the top.
 */
#include "platform/app/syncobjs.h"

#include <chrono>

#include "platform/app/main_queue.h"
#include "platform/os/oserror.h"

namespace vcl {

using detail::MainQueue;

namespace {

std::chrono::steady_clock::time_point deadline_of(DWORD timeoutMs) {
    if (timeoutMs == INFINITE) return std::chrono::steady_clock::time_point::max();
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
}

} // namespace

TSimpleEvent::TSimpleEvent(bool manualReset, bool initialState)
    : manual_reset_(manualReset), signaled_(initialState) {}

void TSimpleEvent::SetEvent() {
    MainQueue& q = MainQueue::instance();
    std::lock_guard<std::mutex> g(q.mutex);
    signaled_ = true;
    q.notify();
}

void TSimpleEvent::ResetEvent() {
    MainQueue& q = MainQueue::instance();
    std::lock_guard<std::mutex> g(q.mutex);
    // No notify here, since clearing a flag cannot end a wait.
    signaled_ = false;
}

TWaitResult TSimpleEvent::WaitFor(DWORD timeoutMs) {
    TSimpleEvent* self = this;
    return MsgWaitForMultipleObjects(1, &self, false, timeoutMs, 0) == WAIT_OBJECT_0 ? wrSignaled : wrTimeout;
}

DWORD MsgWaitForMultipleObjects(DWORD count, TSimpleEvent* const* events, bool waitAll, DWORD timeoutMs,
                                DWORD wakeMask) {
    if (count > 0 && !events) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    for (DWORD i = 0; i < count; ++i) {
        if (!events[i]) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
    }
    MainQueue& q = MainQueue::instance();
    const bool queue = detail::is_main_thread() && wakeMask != 0;
    const auto deadline = deadline_of(timeoutMs);
    std::unique_lock<std::mutex> lock(q.mutex);
    for (;;) {
        if (waitAll) {
            // With count 0 this stays false, so only queued work or the timeout ends the wait.
            bool all = count > 0;
            for (DWORD i = 0; i < count; ++i) all = all && events[i]->signaled_;
            if (all) {
                for (DWORD i = 0; i < count; ++i)
                    if (!events[i]->manual_reset_) events[i]->signaled_ = false;
                return WAIT_OBJECT_0;
            }
        } else {
            for (DWORD i = 0; i < count; ++i) {
                // The lowest signalled index wins: with events 1 and 2 of three set, this returns
                // 1 and leaves event 2 signalled.
                if (events[i]->signaled_) {
                    if (!events[i]->manual_reset_) events[i]->signaled_ = false;
                    return WAIT_OBJECT_0 + i;
                }
            }
        }
        if (queue && q.has_input_locked(wakeMask)) return WAIT_OBJECT_0 + count;
        // Tested after the events, so a timeout of 0 still takes one that is already signalled.
        if (std::chrono::steady_clock::now() >= deadline) return WAIT_TIMEOUT;
        auto until = deadline;
        // Sleep no longer than until the next timer is due, so that the loop looks at the queue
        // again then.
        if (queue && (wakeMask & QS_TIMER)) until = std::min(until, q.next_due_locked());
        if (until == std::chrono::steady_clock::time_point::max())
            q.changed.wait(lock);
        else
            q.changed.wait_until(lock, until);
    }
}

} // namespace vcl
