/*
 * Runs the numbered parts of a job on the calling thread together with helper threads that outlive
 * the job. run_parts chooses between the pool and a plain loop; Pool::run publishes the job under
 * mutex_, raises generation_, wakes the helpers and then draws parts itself. The caller waits
 * until the invited helpers have finished, because the job is only borrowed through a pointer. The
 * pool serves one job at a time, guarded by busy_.
 */
#include "engine/core/parallel.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace PXOLAP {

namespace {

constexpr int32_t most_default_threads = 8;

int32_t threads_from_environment() noexcept {
    if (const char* text = std::getenv("TESSAFORM_THREADS")) {
        char* end = nullptr;
        const long n = std::strtol(text, &end, 10);
        // The whole text must be a number: "4" gives 4 and "1000" is cut to 256, while "4x" and
        // "0" fall through to the hardware count.
        if (end != text && *end == '\0' && n >= 1) return int32_t(std::min<long>(n, 256));
    }
    const auto hardware = int32_t(std::thread::hardware_concurrency());
    // hardware_concurrency may return 0 when the count is unknown; the clamp makes that 1, and
    // turns 12 into 8.
    return std::clamp(hardware, 1, most_default_threads);
}

std::atomic<int32_t> configured{0};
std::atomic<bool> forked{false};
thread_local bool inside_part = false;

// Helper threads waiting for one job at a time: a job hands out its part
// numbers through a counter that the caller and the helpers draw from.
class Pool {
public:
    Pool() {
        // fork copies only the calling thread, so a child that waited for the helpers would wait
        // forever; the flag sends its jobs to the plain loop.
        pthread_atfork(nullptr, nullptr, [] { forked = true; });
    }
    ~Pool() {
        {
            const std::lock_guard lock(mutex_);
            // Set under the mutex, so that a helper between testing its condition and falling
            // asleep cannot miss the wake-up.
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
    }

    // False when another caller holds the pool: that caller runs the parts.
    bool run(int32_t parts, int32_t threads, const std::function<void(int32_t)>& part) {
        const std::unique_lock busy(busy_, std::try_to_lock);
        if (!busy.owns_lock()) return false;
        const auto helpers = size_t(threads - 1);
        try {
            while (threads_.size() < helpers) threads_.emplace_back([this] { serve(); });
        } catch (const std::system_error&) {
            // With at least one helper the job can go on, since parts are drawn on demand and not
            // assigned to threads beforehand.
            if (threads_.empty()) return false;
        }
        {
            const std::lock_guard lock(mutex_);
            job_ = &part;
            parts_ = parts;
            next_ = 0;
            error_ = nullptr;
            // Only as many helpers as there are parts beside the caller's.
            invited_ = std::min(threads_.size(), size_t(parts - 1));
            taken_ = 0;
            active_ = invited_;
            ++generation_;
        }
        wake_.notify_all();
        work();
        std::unique_lock lock(mutex_);
        // active_ starts at the number invited, so this also waits for helpers that have not woken
        // yet.
        done_.wait(lock, [this] { return active_ == 0; });
        // A helper that wakes only now finds no place in this job.
        invited_ = 0;
        job_ = nullptr;
        if (error_) std::rethrow_exception(error_);
        return true;
    }

private:
    void serve() {
        uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                // A helper joins each job once, up to the number invited.
                wake_.wait(lock, [&] { return stop_ || (generation_ != seen && taken_ < invited_); });
                if (stop_) return;
                seen = generation_;
                ++taken_;
            }
            work();
            const std::lock_guard lock(mutex_);
            if (--active_ == 0) done_.notify_all();
        }
    }

    void work() {
        // Makes run_parts calls from inside a part use the plain loop; on the caller's thread they
        // would otherwise try to lock busy_, which it already holds.
        inside_part = true;
        // Each thread stops on the first number past the end: with 3 parts and 2 threads, next_
        // finishes at 5.
        for (int32_t i = next_.fetch_add(1); i < parts_; i = next_.fetch_add(1)) {
            try {
                (*job_)(i);
            } catch (...) {
                const std::lock_guard lock(mutex_);
                if (!error_) error_ = std::current_exception();
            }
        }
        inside_part = false;
    }

    std::mutex busy_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::vector<std::thread> threads_;
    const std::function<void(int32_t)>* job_ = nullptr;
    int32_t parts_ = 0;
    std::atomic<int32_t> next_{0};
    size_t invited_ = 0, taken_ = 0, active_ = 0;
    uint64_t generation_ = 0;
    std::exception_ptr error_;
    bool stop_ = false;
};

Pool& pool() {
    static Pool instance;
    return instance;
}

} // namespace

int32_t worker_threads() noexcept {
    int32_t n = configured.load(std::memory_order_relaxed);
    if (n == 0) {
        n = threads_from_environment();
        configured.store(n, std::memory_order_relaxed);
    }
    return n;
}

int32_t set_worker_threads(int32_t count) noexcept {
    const int32_t previous = worker_threads();
    // previous is at least 1, so passing it back later restores it exactly.
    configured.store(count >= 1 ? count : threads_from_environment(), std::memory_order_relaxed);
    return previous;
}

void run_parts(int32_t parts, const std::function<void(int32_t)>& part) {
    const int32_t threads = std::min(worker_threads(), parts);
    // run returns false only before a part has started, so the loop below never repeats one.
    if (threads > 1 && !inside_part && !forked && pool().run(parts, threads, part)) return;
    std::exception_ptr error;
    for (int32_t i = 0; i < parts; ++i) {
        try {
            part(i);
        } catch (...) {
            if (!error) error = std::current_exception();
        }
    }
    if (error) std::rethrow_exception(error);
}

} // namespace PXOLAP
