/*
 * Reads the POSIX clocks behind the timers; the cached availability test picks both the scale and
 * the reading of PCPUTimer, so the two keep the same unit.
 */
#include "common/timers.h"

#include <ctime>

namespace vorn {

namespace {

double monotonic_milliseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}

bool process_cpu_clock_available() {
    static const bool available = [] {
        timespec ts{};
        return clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) == 0;
    }();
    return available;
}

} // namespace

PCPUTimer::PCPUTimer() : PBaseTimer(process_cpu_clock_available() ? 1e-7 : 1e-3) {}

double PCPUTimer::raw_reading() const {
    if (!process_cpu_clock_available()) return monotonic_milliseconds();
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    // 2 s and 500 ns give 20000005 units of 100 ns.
    return double(ts.tv_sec) * 1e7 + double(ts.tv_nsec) * 1e-2;
}

double PRealTimer::raw_reading() const {
    return monotonic_milliseconds();
}

} // namespace vorn
