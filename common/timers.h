// Accumulating timers: started, stopped and restarted, they add up the time
// spent running. Elapsed seconds = accumulated + (running ? (raw now - last) * scale : 0).
#pragma once

namespace vorn {

class PBaseTimer {
public:
    virtual ~PBaseTimer() = default;

    // The current raw time, in units of `scale` seconds.
    virtual double raw_reading() const = 0;

    // Adds the time since the last start when running, then starts from now.
    void start() {
        const double now = raw_reading();
        if (running) accumulated += (now - last) * scale;
        last = now;
        running = true;
    }
    // Adds the time since the last start when running and stops (a pause:
    // the next start continues the total).
    void stop() {
        if (running) accumulated += (raw_reading() - last) * scale;
        running = false;
    }
    void reset() {
        stop();
        accumulated = 0.0;
    }
    double elapsed() const { return accumulated + (running ? (raw_reading() - last) * scale : 0.0); }

    double scale; // seconds per raw unit
    double last;  // raw reading at the last start
    double accumulated = 0.0;
    bool running = false;

protected:
    explicit PBaseTimer(double scale) : scale(scale), last(0.0) {}
    PBaseTimer(const PBaseTimer&) = default;
    PBaseTimer& operator=(const PBaseTimer&) = default;
};

// Processor time (user plus system) of the whole process, in 100 ns units
// (scale 1e-7). Where the process CPU clock cannot be read, wall-clock
// milliseconds with scale 1e-3 instead; which one is decided once per
// process, by the first timer constructed.
class PCPUTimer : public PBaseTimer {
public:
    PCPUTimer();
    double raw_reading() const override;
};

// Wall-clock time from a monotonic clock, in milliseconds (scale 1e-3).
class PRealTimer : public PBaseTimer {
public:
    PRealTimer() : PBaseTimer(1e-3) {}
    double raw_reading() const override;
};

} // namespace vorn
