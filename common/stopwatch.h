// Timing of long operations for one registered observer.
//
// A TStopwatchGuard reports its operation three ways, all with the same event
// and sequence number: a start report (-1.0 seconds in both times), then
// either an end report with the processor and wall-clock seconds measured
// (Stop) or an abort report (-2.0 in both) when it is destroyed unstopped.
// Without an observer a guard only advances its event's sequence counter and
// the clocks are never made.
//
// Both clocks are paused while the observer runs, so its own time is not
// measured. An exception thrown by the observer never reaches the timed
// operation: it silences the guard whose report failed.
//
// Process-wide and unguarded: main thread only.
#pragma once

#include <cstdint>
#include <functional>

namespace vcl {
class TObject; // the class library's object; only ever passed through here
}

namespace vorn {

// The operation timed. The library uses 1 to 8.
enum TStopwatchEvent : uint8_t {
    swe_none = 0,
    swe_dataset_load = 1,   // sender: none
    swe_cube_open = 2,      // sender: the cube
    swe_cube_load = 3,      // sender: the micro-cube container
    swe_cube_save = 4,      // sender: the micro-cube container
    swe_slice_activate = 5, // sender: the slice
    swe_slice_relayout = 6, // sender: the slice
    swe_filter_apply = 7,   // sender: none
    swe_view_sort = 8,      // sender: the view
};

using TStopwatchObserver = std::function<void(vcl::TObject* Sender, TStopwatchEvent Event, uint32_t Sequence,
                                              double CpuSeconds, double RealSeconds)>;

// Replaces the observer (an empty one unregisters) and returns the previous
// one, empty when there was none, so a caller can chain or restore it.
TStopwatchObserver RegisterStopwatchObserver(TStopwatchObserver observer);

class TStopwatchGuard {
public:
    TStopwatchGuard(TStopwatchEvent event, vcl::TObject* sender);
    TStopwatchGuard(const TStopwatchGuard&) = delete;
    TStopwatchGuard& operator=(const TStopwatchGuard&) = delete;
    ~TStopwatchGuard();

    // With report true and the guard active: sends the end report and makes
    // the guard inactive. Otherwise nothing.
    void Stop(bool report);

private:
    bool report() noexcept;

    vcl::TObject* sender_;
    TStopwatchEvent event_; // swe_none once inactive
    uint32_t sequence_;
    double cpu_;
    double real_;
};

// Whether the clocks exist yet (they are made by the first report).
bool StopwatchClocksMade() noexcept;

// Pauses both stopwatch clocks for its lifetime (time that should not count,
// such as waiting for the user); resumes them at the end when they ran before.
// Before the clocks are made there is nothing to pause, and none are made.
class TTimeGap {
public:
    TTimeGap();
    TTimeGap(const TTimeGap&) = delete;
    TTimeGap& operator=(const TTimeGap&) = delete;
    ~TTimeGap();

private:
    bool was_running_;
};

} // namespace vorn
