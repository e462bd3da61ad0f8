/*
 * Times operations with two process-wide clocks and tells one observer about them. A guard draws
 * its sequence number, sends the start report and only then reads the clocks; Stop turns those
 * readings into differences, and destruction without it sends the abort. All reports pass through
 * one function that pauses the clocks around the observer.
 */
#include "common/stopwatch.h"

#include "common/timers.h"

namespace vorn {

namespace {

struct StopwatchClocks {
    // Made stopped; the first request starts them, the real one first.
    StopwatchClocks() {
        real.start();
        cpu.start();
    }
    void pause() {
        real.stop();
        cpu.stop();
    }
    void resume() {
        real.start();
        cpu.start();
    }
    PCPUTimer cpu;
    PRealTimer real;
};

// Kept apart from clocks() because asking that function would itself make the clocks.
bool clocks_made = false;

StopwatchClocks& clocks() {
    static StopwatchClocks instance;
    clocks_made = true;
    return instance;
}

TStopwatchObserver& observer() {
    static TStopwatchObserver instance;
    return instance;
}

// One per possible event byte; the library's events are 0 to 9.
uint32_t sequence_counters[256];

} // namespace

TStopwatchObserver RegisterStopwatchObserver(TStopwatchObserver next) {
    TStopwatchObserver previous = std::move(observer());
    observer() = std::move(next);
    return previous;
}

bool TStopwatchGuard::report() noexcept {
    if (!observer()) return false;
    StopwatchClocks& c = clocks();
    // Clocks already paused by a TTimeGap must stay paused after the report.
    const bool was_running = c.cpu.running;
    c.pause();
    bool delivered = true;
    try {
        // A copy, so that an observer which registers another one does not
        // destroy itself while it runs.
        TStopwatchObserver call = observer();
        call(sender_, event_, sequence_, cpu_, real_);
    } catch (...) {
        delivered = false;
    }
    if (was_running) c.resume();
    return delivered;
}

TStopwatchGuard::TStopwatchGuard(TStopwatchEvent event, vcl::TObject* sender)
    : sender_(sender), event_(event), sequence_(sequence_counters[event]++), cpu_(-1.0), real_(-1.0) {
    if (!report()) {
        event_ = swe_none;
        return;
    }
    // Stores the starting reading, from which Stop subtracts: 4.0 here and 4.5 there report 0.5
    // seconds.
    cpu_ = clocks().cpu.elapsed();
    real_ = clocks().real.elapsed();
}

void TStopwatchGuard::Stop(bool report_it) {
    if (!report_it || event_ == swe_none) return;
    cpu_ = clocks().cpu.elapsed() - cpu_;
    real_ = clocks().real.elapsed() - real_;
    report();
    // Cleared only after the report, which still needs the event; the destructor then stays
    // silent.
    event_ = swe_none;
}

TStopwatchGuard::~TStopwatchGuard() {
    if (event_ == swe_none) return;
    cpu_ = real_ = -2.0;
    report();
}

bool StopwatchClocksMade() noexcept {
    return clocks_made;
}

// clocks_made is tested first, since calling clocks() would create them.
TTimeGap::TTimeGap() : was_running_(clocks_made && clocks().cpu.running) {
    if (clocks_made) clocks().pause();
}

TTimeGap::~TTimeGap() {
    if (was_running_) clocks().resume();
}

} // namespace vorn
