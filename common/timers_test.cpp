/*
 * Checks the timer arithmetic with a clock moved by hand, then the two real timers against
 * processor work that the test itself burns.
 */
#include "common/timers.h"

#include <gtest/gtest.h>

using namespace vorn;

namespace {

class ManualTimer : public PBaseTimer {
public:
    // Half a second per raw unit: a move from 100 to 110 is 5 seconds.
    ManualTimer() : PBaseTimer(0.5) {}
    double raw_reading() const override { return now; }
    double now = 100.0;
};

TEST(Timers, AccumulateOnlyWhileRunning) {
    ManualTimer t;
    EXPECT_EQ(t.elapsed(), 0.0);
    t.start();
    t.now = 110.0;
    EXPECT_EQ(t.elapsed(), 5.0);
    t.stop();
    t.now = 1000.0; // stopped: not counted
    EXPECT_EQ(t.elapsed(), 5.0);
    EXPECT_EQ(t.accumulated, 5.0);
    t.start();
    t.now = 1004.0;
    // 1000 to 1004 adds 2 to the 5 already gathered.
    t.start(); // restarting a running timer keeps what it gathered
    EXPECT_EQ(t.accumulated, 7.0);
    t.now = 1006.0;
    EXPECT_EQ(t.elapsed(), 8.0);
    t.stop();
    t.stop();
    EXPECT_EQ(t.accumulated, 8.0);
    t.start();
    t.now = 1010.0;
    t.reset();
    EXPECT_FALSE(t.running);
    EXPECT_EQ(t.elapsed(), 0.0);
}

// Spins until the process CPU clock has advanced by `seconds`.
void burn_cpu(double seconds) {
    PCPUTimer t;
    t.start();
    volatile double sink = 0;
    while (t.elapsed() < seconds) sink = sink + 1.0;
}

// burn_cpu spins inside the span that cpu measures, on the same process clock, so cpu gathers at
// least as much. The scale check needs a readable process CPU clock.
TEST(Timers, ProcessorAndWallClocks) {
    PCPUTimer cpu;
    PRealTimer real;
    EXPECT_EQ(cpu.scale, 1e-7);
    EXPECT_EQ(real.scale, 1e-3);
    cpu.start();
    real.start();
    burn_cpu(0.01);
    cpu.stop();
    real.stop();
    EXPECT_GE(cpu.accumulated, 0.01);
    EXPECT_LT(cpu.accumulated, 60.0);
    EXPECT_GT(real.accumulated, 0.0);
}

} // namespace
