// The one queue of the main thread, shared by the message functions, the
// application object, threads and events of this folder (not for other
// callers). One mutex guards the queue, the timers, the window table, event
// states and thread ends; one condition variable announces every change to
// them, and each waiter checks its own condition.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/app/messages.h"

namespace vcl::detail {

// A call that a worker hands to the main thread and waits for.
struct SyncRequest {
    std::function<void()> method;
    std::exception_ptr error;
    bool done = false;
};

struct QueueItem {
    enum Kind { Message, Sync, Tick, Quit } kind = Message;
    HWND wnd = 0;
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    SyncRequest* sync = nullptr;
    TTimerProc proc; // ticks
};

struct Timer {
    HWND wnd;
    UINT_PTR id;
    std::chrono::milliseconds interval;
    std::chrono::steady_clock::time_point due;
    uint64_t order; // ties between timers due at once go by age
    TTimerProc proc;
};

class MainQueue {
public:
    static MainQueue& instance();

    std::mutex mutex;
    std::condition_variable changed;

    // Locked: wakes every waiter.
    void notify() { changed.notify_all(); }

    // Takes the next item: posted messages and synchronize requests in order,
    // then a quit request, then the tick of a due timer. Without `wait` it
    // returns false when there is none; with it, it blocks until one comes.
    bool take(QueueItem& item, bool wait);
    // Takes the oldest synchronize request, if any. The lock is held.
    SyncRequest* take_sync_locked();
    // Whether work of the kinds in the QS_ mask is present. The lock is held.
    bool has_input_locked(DWORD wakeMask) const;
    // The time the next timer is due, or max() without timers. The lock is held.
    std::chrono::steady_clock::time_point next_due_locked() const;

    void post(QueueItem item);
    void post_quit();

    // Runs a synchronize request's method and marks it done.
    void run_sync(SyncRequest& request);
    // Runs fn on the main thread: at once there, else queued while the caller
    // waits; an exception of fn is raised again in the caller.
    void call_on_main(std::function<void()> fn);

    std::shared_ptr<TWndMethod> window(HWND wnd);

    std::deque<QueueItem> items;
    bool quit_posted = false;
    std::vector<Timer> timers;
    uint64_t timer_order = 0;
    UINT_PTR next_timer_id = 1;
    std::map<HWND, std::shared_ptr<TWndMethod>> windows;
    HWND next_wnd = 1;
};

bool is_main_thread();

} // namespace vcl::detail
