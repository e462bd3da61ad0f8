/*
 * Keeps the main thread's queue, windows and timers, and offers the message functions on top of
 * them. PostMessage, SetTimer and worker calls change the shared MainQueue under its mutex and
 * notify; take, called by the application's loop, picks the next item in a fixed order. A window
 * is a number mapped to a shared method, which is looked up at dispatch. SendMessage skips the
 * queue on the main thread, while on other threads it goes through call_on_main and blocks until
 * the main thread has run it.
 */
#include "platform/app/messages.h"

#include <algorithm>

#include "platform/app/main_queue.h"
#include "platform/app/syncobjs.h"
#include "platform/os/oserror.h"

namespace vcl {

namespace detail {

namespace {
// Shared libraries are initialised on the thread that starts the program.
const std::thread::id g_main_thread = std::this_thread::get_id();
} // namespace

bool is_main_thread() {
    return std::this_thread::get_id() == g_main_thread;
}

MainQueue& MainQueue::instance() {
    // Never destroyed: a detached thread may still post while the process exits.
    static MainQueue* const q = new MainQueue;
    return *q;
}

std::chrono::steady_clock::time_point MainQueue::next_due_locked() const {
    auto due = std::chrono::steady_clock::time_point::max();
    for (const Timer& t : timers) due = std::min(due, t.due);
    return due;
}

// Any queued item counts as posted work, synchronize requests and a pending quit included.
bool MainQueue::has_input_locked(DWORD wakeMask) const {
    const bool sync =
        std::any_of(items.begin(), items.end(), [](const QueueItem& i) { return i.kind == QueueItem::Sync; });
    if ((wakeMask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) && (!items.empty() || quit_posted)) return true;
    if ((wakeMask & QS_SENDMESSAGE) && sync) return true;
    if ((wakeMask & QS_TIMER) && next_due_locked() <= std::chrono::steady_clock::now()) return true;
    return false;
}

bool MainQueue::take(QueueItem& item, bool wait) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        if (!items.empty()) {
            item = std::move(items.front());
            items.pop_front();
            return true;
        }
        if (quit_posted) {
            // Resetting the flag hands out one quit item however many times post_quit was called
            // before.
            quit_posted = false;
            item = QueueItem{};
            item.kind = QueueItem::Quit;
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        Timer* due = nullptr;
        for (Timer& t : timers)
            if (t.due <= now && (!due || t.due < due->due || (t.due == due->due && t.order < due->order)))
                due = &t;
        if (due) {
            // The next tick counts from now, so missed ones do not pile up: a 10 ms timer seen 35
            // ms late ticks once and is due again in 10 ms.
            due->due = now + due->interval;
            item = QueueItem{};
            item.kind = QueueItem::Tick;
            item.wnd = due->wnd;
            item.msg = WM_TIMER;
            item.wParam = due->id;
            // A copy, because the procedure may kill its own timer while it runs.
            item.proc = due->proc;
            return true;
        }
        if (!wait) return false;
        if (timers.empty())
            changed.wait(lock);
        else
            changed.wait_until(lock, next_due_locked());
    }
}

// Lets a request overtake posted messages. Whoever takes it has to pass it to run_sync after
// releasing the lock, since run_sync locks the same mutex and the caller waits for done.
SyncRequest* MainQueue::take_sync_locked() {
    auto it = std::find_if(items.begin(), items.end(),
                           [](const QueueItem& i) { return i.kind == QueueItem::Sync; });
    if (it == items.end()) return nullptr;
    SyncRequest* r = it->sync;
    items.erase(it);
    return r;
}

void MainQueue::post(QueueItem item) {
    std::lock_guard<std::mutex> g(mutex);
    items.push_back(std::move(item));
    notify();
}

void MainQueue::post_quit() {
    std::lock_guard<std::mutex> g(mutex);
    quit_posted = true;
    notify();
}

void MainQueue::run_sync(SyncRequest& request) {
    try {
        request.method();
    } catch (...) {
        request.error = std::current_exception();
    }
    // The method ran unlocked, so it may post messages itself. Once done is set and the lock
    // released, the waiting caller may return and its local request is gone, so nothing may touch
    // it after this.
    std::lock_guard<std::mutex> g(mutex);
    request.done = true;
    notify();
}

void MainQueue::call_on_main(std::function<void()> fn) {
    if (is_main_thread()) {
        fn();
        return;
    }
    SyncRequest request;
    request.method = std::move(fn);
    QueueItem item;
    item.kind = QueueItem::Sync;
    item.sync = &request;
    std::unique_lock<std::mutex> lock(mutex);
    items.push_back(std::move(item));
    notify();
    changed.wait(lock, [&] { return request.done; });
    lock.unlock();
    if (request.error) std::rethrow_exception(request.error);
}

std::shared_ptr<TWndMethod> MainQueue::window(HWND wnd) {
    std::lock_guard<std::mutex> g(mutex);
    auto it = windows.find(wnd);
    return it == windows.end() ? nullptr : it->second;
}

} // namespace detail

using detail::MainQueue;

HWND AllocateHWnd(TWndMethod method) {
    MainQueue& q = MainQueue::instance();
    std::lock_guard<std::mutex> g(q.mutex);
    const HWND wnd = q.next_wnd++;
    q.windows.emplace(wnd, std::make_shared<TWndMethod>(std::move(method)));
    return wnd;
}

void DeallocateHWnd(HWND wnd) {
    MainQueue& q = MainQueue::instance();
    std::lock_guard<std::mutex> g(q.mutex);
    // An unknown handle ends here. Without this, a call with 0 would also remove the timers that
    // have no window.
    if (!q.windows.erase(wnd)) return;
    std::erase_if(q.items, [&](const detail::QueueItem& i) {
        return i.kind == detail::QueueItem::Message && i.wnd == wnd;
    });
    std::erase_if(q.timers, [&](const detail::Timer& t) { return t.wnd == wnd; });
}

bool IsWindow(HWND wnd) {
    return wnd != 0 && MainQueue::instance().window(wnd) != nullptr;
}

bool PostMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    MainQueue& q = MainQueue::instance();
    // The check and the push share one lock, so the window cannot vanish between them.
    std::lock_guard<std::mutex> g(q.mutex);
    if (wnd != 0 && !q.windows.count(wnd)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    detail::QueueItem item;
    item.wnd = wnd;
    item.msg = msg;
    item.wParam = wParam;
    item.lParam = lParam;
    q.items.push_back(std::move(item));
    q.notify();
    return true;
}

LRESULT SendMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    MainQueue& q = MainQueue::instance();
    std::shared_ptr<TWndMethod> method = q.window(wnd);
    if (!method) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    TMessage m{msg, wParam, lParam, 0};
    // m can be captured by reference because the call returns after the method has run.
    q.call_on_main([&] { (*method)(m); });
    return m.Result;
}

UINT_PTR SetTimer(HWND wnd, UINT_PTR idEvent, UINT elapseMs, TTimerProc proc) {
    MainQueue& q = MainQueue::instance();
    std::lock_guard<std::mutex> g(q.mutex);
    if (wnd != 0 && !q.windows.count(wnd)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    auto same = [&](const detail::Timer& t) { return t.wnd == wnd && t.id == idEvent; };
    // An existing timer keeps its ID but starts over with a new due time and a new age. An unknown
    // ID without a window is replaced by a fresh one.
    auto it = std::find_if(q.timers.begin(), q.timers.end(), same);
    UINT_PTR id = idEvent;
    if (it != q.timers.end()) {
        q.timers.erase(it);
    } else if (wnd == 0) {
        do {
            id = q.next_timer_id++;
        } while (id == 0 || std::any_of(q.timers.begin(), q.timers.end(),
                                        [&](const detail::Timer& t) { return t.wnd == 0 && t.id == id; }));
    }
    // Intervals under 10 ms are raised to 10, so 0 does not make a timer that is always due.
    const auto interval = std::chrono::milliseconds(std::max<UINT>(elapseMs, 10));
    q.timers.push_back(
        {wnd, id, interval, std::chrono::steady_clock::now() + interval, q.timer_order++, std::move(proc)});
    q.notify();
    // 0 means failure, so a window timer with the ID 0 answers 1 here though it is stored under 0.
    return wnd == 0 ? id : (id != 0 ? id : 1);
}

bool KillTimer(HWND wnd, UINT_PTR idEvent) {
    MainQueue& q = MainQueue::instance();
    std::lock_guard<std::mutex> g(q.mutex);
    // No tick is left in the queue, because take makes ticks on the spot from this list.
    const size_t n =
        std::erase_if(q.timers, [&](const detail::Timer& t) { return t.wnd == wnd && t.id == idEvent; });
    if (n == 0) SetLastError(ERROR_INVALID_PARAMETER);
    return n != 0;
}

LRESULT TMessageDispatcher::Perform(UINT msg, WPARAM wParam, LPARAM lParam) {
    TMessage m{msg, wParam, lParam, 0};
    WndProc(m);
    return m.Result;
}

} // namespace vcl
