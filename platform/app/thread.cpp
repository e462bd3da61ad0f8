/*
 * Runs Execute on its own std::thread and hands calls to the main thread through the main queue.
 * Resume starts run(), which goes through Execute, DoTerminate and the finished_ flag in that
 * order; WaitFor sleeps on the queue's condition variable until that flag is set, then joins.
 * start_join_ guards starting, joining and detaching, while finished_ belongs to the queue's
 * mutex.
 */
#include "platform/app/thread.h"

#include "platform/app/main_queue.h"

namespace vcl {

using detail::MainQueue;

bool IsMainThread() {
    return detail::is_main_thread();
}

bool CheckSynchronize() {
    if (!detail::is_main_thread()) return false;
    MainQueue& q = MainQueue::instance();
    bool ran = false;
    for (;;) {
        detail::SyncRequest* r;
        {
            // Held only to take the request: the method it runs may need this mutex itself, as
            // SetEvent does.
            std::lock_guard<std::mutex> g(q.mutex);
            r = q.take_sync_locked();
        }
        if (!r) return ran;
        q.run_sync(*r);
        ran = true;
    }
}

TThread::TThread(bool createSuspended) : create_suspended_(createSuspended) {}

void TThread::AfterConstruction() {
    TObject::AfterConstruction();
    if (!create_suspended_) Resume();
}

TThread::~TThread() {
    stop_and_wait();
}

void TThread::BeforeDestruction() {
    // Before any destructor body, while Execute can still use the whole object.
    stop_and_wait();
    TObject::BeforeDestruction();
}

void TThread::stop_and_wait() {
    // WaitFor would throw in both cases: a thread never started, or one that is freeing itself.
    if (!started_ || std::this_thread::get_id() == id_) return;
    terminated_ = true;
    WaitFor();
}

void TThread::Resume() {
    std::lock_guard<std::mutex> g(start_join_);
    if (started_) return;
    started_ = true;
    thread_ = std::thread([this] { run(); });
    id_ = thread_.get_id();
}

bool TThread::Finished() const {
    MainQueue& q = MainQueue::instance();
    std::lock_guard<std::mutex> g(q.mutex);
    return finished_;
}

void TThread::run() {
    {
        // Resume has stored the id once it lets go of this lock.
        std::lock_guard<std::mutex> g(start_join_);
    }
    try {
        if (!terminated_) Execute();
    } catch (...) {
        fatal_ = std::current_exception();
    }
    // Read before finished_ is set, because from then on a waiting thread may free the object.
    const bool free_self = free_on_terminate_;
    try {
        DoTerminate();
    } catch (...) {
        if (!fatal_) fatal_ = std::current_exception();
    }
    MainQueue& q = MainQueue::instance();
    {
        std::lock_guard<std::mutex> g(q.mutex);
        finished_ = true;
        q.notify();
    }
    if (free_self) {
        {
            std::lock_guard<std::mutex> g(start_join_);
            // A thread cannot join itself, and destroying a joinable std::thread ends the program.
            thread_.detach();
        }
        Free();
    }
}

int TThread::WaitFor() {
    if (!started_) throw EThread("Cannot wait for a thread that was never started");
    if (std::this_thread::get_id() == id_) throw EThread("A thread cannot wait for itself");
    MainQueue& q = MainQueue::instance();
    const bool main = detail::is_main_thread();
    std::unique_lock<std::mutex> lock(q.mutex);
    while (!finished_) {
        if (main) {
            // Without this the main thread and a worker inside Synchronize would wait for each
            // other.
            if (detail::SyncRequest* r = q.take_sync_locked()) {
                lock.unlock();
                q.run_sync(*r);
                lock.lock();
                continue;
            }
        }
        q.changed.wait(lock);
    }
    lock.unlock();
    std::lock_guard<std::mutex> g(start_join_);
    if (thread_.joinable()) thread_.join();
    return return_value_;
}

// Finished() is still false while OnTerminate runs, as run() sets the flag afterwards.
void TThread::DoTerminate() {
    if (OnTerminate) Synchronize([this] { OnTerminate(this); });
}

void TThread::Synchronize(TThread*, const TThreadMethod& method) {
    MainQueue::instance().call_on_main(method);
}

} // namespace vcl
