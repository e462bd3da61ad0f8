// Work split across threads inside one engine call. The caller sees one
// thread: the call returns when every part is done, each part writes only
// its own outputs, so the results are those of a single thread, and the
// first exception a part throws is rethrown to the caller once every other
// part has run.
//
// The environment variable TESSAFORM_THREADS sets how many threads take
// part, the caller's included: 1 turns parallel work off; unset or not a
// positive number, the hardware threads, at most 8. The helper threads are
// made on first use and kept. A call made while they serve another
// caller, from inside a part, or in a child process after fork runs its
// parts on the calling thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace PXOLAP {

// The number of threads that take part in parallel work (at least 1).
int32_t worker_threads() noexcept;
// Sets that number (below 1: back to the environment's); returns the
// previous one. For tests and benchmarks.
int32_t set_worker_threads(int32_t count) noexcept;

// Calls part(i) for every i in [0, parts), on up to worker_threads()
// threads; returns when all calls have returned.
void run_parts(int32_t parts, const std::function<void(int32_t)>& part);

// Calls f(begin, end) over consecutive ranges that cover [0, n), one range
// per thread, none shorter than `grain` items (one range when n is below
// twice the grain).
template <class F> void parallel_ranges(size_t n, size_t grain, F&& f) {
    const size_t most = grain ? std::max<size_t>(n / grain, 1) : n;
    const auto parts = int32_t(std::min<size_t>(size_t(worker_threads()), std::max<size_t>(most, 1)));
    if (parts <= 1) {
        if (n) f(size_t(0), n);
        return;
    }
    run_parts(parts, [&](int32_t i) {
        const size_t begin = n * size_t(i) / size_t(parts), end = n * size_t(i + 1) / size_t(parts);
        if (begin < end) f(begin, end);
    });
}

} // namespace PXOLAP
