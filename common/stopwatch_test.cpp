/*
 * Drives guards and time gaps against observers that record, throw or burn time, then checks the
 * reports they received. The observer, clocks and sequence counters outlive each test: the fixture
 * removes the observer, but the counters run on, so tests that expect exact sequence numbers
 * depend on which events were used earlier in the process.
 */
#include "common/stopwatch.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "common/test_fresh_process.h"
#include "common/timers.h"

using namespace vorn;

namespace {

// Spins until the process CPU clock has advanced by `seconds`.
void burn_cpu(double seconds) {
    // A timer of its own, so pausing the stopwatch clocks does not affect the wait.
    PCPUTimer t;
    t.start();
    // volatile keeps the compiler from dropping the additions.
    volatile double sink = 0;
    while (t.elapsed() < seconds) sink = sink + 1.0;
}

struct Report {
    vcl::TObject* sender;
    TStopwatchEvent event;
    uint32_t sequence;
    double cpu, real;
};

class Stopwatch : public testing::Test {
protected:
    // The recording observer captures the fixture, so it must be gone before the fixture is
    // destroyed.
    void TearDown() override { RegisterStopwatchObserver(nullptr); }
    void record() {
        RegisterStopwatchObserver([this](vcl::TObject* s, TStopwatchEvent e, uint32_t q, double c, double r) {
            reports.push_back({s, e, q, c, r});
        });
    }
    std::vector<Report> reports;
};

// An arbitrary address that is only passed along and compared, never dereferenced.
vcl::TObject* const some_sender = reinterpret_cast<vcl::TObject*>(0x1000);

TEST_F(Stopwatch, StartAndEndReports) {
    record();
    {
        TStopwatchGuard g(swe_cube_save, some_sender);
        ASSERT_EQ(reports.size(), 1u);
        burn_cpu(0.002);
        g.Stop(true);
        g.Stop(true); // inactive now
    }
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].sender, some_sender);
    EXPECT_EQ(reports[0].event, swe_cube_save);
    // Holds only while no earlier guard in the process has used swe_cube_save.
    EXPECT_EQ(reports[0].sequence, 0u);
    EXPECT_EQ(reports[0].cpu, -1.0);
    EXPECT_EQ(reports[0].real, -1.0);
    EXPECT_EQ(reports[1].event, swe_cube_save);
    EXPECT_EQ(reports[1].sequence, 0u);
    EXPECT_GE(reports[1].cpu, 0.002);
    EXPECT_GE(reports[1].real, 0.0);
}

TEST_F(Stopwatch, StopWithoutReportLeavesTheGuardActive) {
    record();
    {
        TStopwatchGuard g(swe_view_sort, nullptr);
        g.Stop(false);
    }
    // The start report and the destructor's abort; Stop(false) sent nothing.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].cpu, -2.0);
}

TEST_F(Stopwatch, GuardEndedByAnExceptionReportsAnAbort) {
    record();
    try {
        TStopwatchGuard g(swe_cube_load, some_sender);
        // Unwinding destroys the guard before the handler is entered, which sends the abort
        // report.
        throw std::runtime_error("load failed");
    } catch (const std::runtime_error&) {
    }
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].cpu, -1.0);
    EXPECT_EQ(reports[1].sequence, reports[0].sequence);
    EXPECT_EQ(reports[1].cpu, -2.0);
    EXPECT_EQ(reports[1].real, -2.0);
}

TEST_F(Stopwatch, SequencesAdvanceWithoutAnObserver) {
    for (int i = 0; i < 3; ++i) TStopwatchGuard g(swe_slice_activate, nullptr);
    // Takes number 0 of its event and goes inactive at once, so the observer registered next never
    // hears from it.
    TStopwatchGuard other(swe_slice_relayout, nullptr);
    record();
    { TStopwatchGuard g(swe_slice_activate, nullptr); }
    { TStopwatchGuard g(swe_slice_relayout, nullptr); }
    ASSERT_EQ(reports.size(), 4u);
    // The three unobserved guards used 0, 1 and 2. Each observed guard sends a start and an abort,
    // so index 2 below is the second guard's start.
    EXPECT_EQ(reports[0].sequence, 3u);
    EXPECT_EQ(reports[2].sequence, 1u);
}

TEST_F(Stopwatch, NoClocksAreMadeWithoutAnObserver) {
    // Clocks, once made, last as long as the process, so the first check needs one where no report
    // has been sent.
    vorn::run_in_fresh_process([this] {
        { TStopwatchGuard g(swe_cube_open, nullptr); }
        { TTimeGap gap; }
        EXPECT_FALSE(StopwatchClocksMade());
        record();
        { TStopwatchGuard g(swe_cube_open, nullptr); }
        EXPECT_TRUE(StopwatchClocksMade());
    });
}

TEST_F(Stopwatch, RaisingObserverSilencesOnlyItsGuard) {
    int calls = 0;
    RegisterStopwatchObserver([&](vcl::TObject*, TStopwatchEvent e, uint32_t, double, double) {
        ++calls;
        if (e == swe_filter_apply) throw std::runtime_error("observer failed");
    });
    {
        TStopwatchGuard g(swe_filter_apply, nullptr);
        g.Stop(true);
    }
    EXPECT_EQ(calls, 1); // the failed start report only
    {
        TStopwatchGuard g(swe_cube_open, nullptr);
        g.Stop(true);
    }
    // One failed start report, then a start and an end from the second guard, which the earlier
    // exception did not affect.
    EXPECT_EQ(calls, 3);
}

TEST_F(Stopwatch, RegisterReturnsThePreviousObserver) {
    EXPECT_FALSE(RegisterStopwatchObserver([](vcl::TObject*, TStopwatchEvent, uint32_t, double, double) {}));
    int second_calls = 0;
    TStopwatchObserver first = RegisterStopwatchObserver(
        [&](vcl::TObject*, TStopwatchEvent, uint32_t, double, double) { ++second_calls; });
    EXPECT_TRUE(first);
    TStopwatchObserver second = RegisterStopwatchObserver(first);
    ASSERT_TRUE(second);
    // A std::function cannot be compared with another, so calling it and watching its counter
    // shows which observer came back.
    second(nullptr, swe_none, 0, 0, 0);
    EXPECT_EQ(second_calls, 1);
}

TEST_F(Stopwatch, ObserverTimeIsNotMeasured) {
    RegisterStopwatchObserver([&](vcl::TObject*, TStopwatchEvent, uint32_t, double c, double r) {
        reports.push_back({nullptr, swe_none, 0, c, r});
        // Burns time only in the start report; an end report that included these 0.05 seconds
        // would exceed the 0.025 limit below.
        if (c == -1.0) burn_cpu(0.05);
    });
    {
        TStopwatchGuard g(swe_dataset_load, nullptr);
        g.Stop(true);
    }
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_GE(reports[1].cpu, 0.0);
    EXPECT_LT(reports[1].cpu, 0.025);
}

TEST_F(Stopwatch, TimeGapPausesTheClocks) {
    record();
    TStopwatchGuard g(swe_cube_open, nullptr);
    {
        // Must come after the guard, whose start report ensures that there are clocks to pause.
        TTimeGap gap;
        burn_cpu(0.05);
    }
    g.Stop(true);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_GE(reports[1].cpu, 0.0);
    EXPECT_LT(reports[1].cpu, 0.025);
}

} // namespace
