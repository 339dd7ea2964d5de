// The monitor worker's loop on a clock of the test's own: the 2 s slices of a long interval, back
// to back cycles for interval 0 or a slow sensor, the first interval measured from the request,
// the stop taking effect within the slice (no cycle after it), the tick wrap, each failed call's
// report ending the run (and the closing cancel only after a run without a failed cycle); then
// the real stop wait ending at once on a stop.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/testsupport/ProcessTestSupport.h"
#include "tools/probeview/MonitorTexts.h"
#include "tools/probeview/MonitorWorker.h"

namespace monitorloop_test {

using namespace probeview;

// The clock: the tick moves only by the waits the loop makes and by each call's own duration.
struct FakeClock {
    DWORD now = 0;
    std::vector<DWORD> waits;
    // Stops the run when the wait with this index starts (-1: never).
    int stopAtWait = -1;
    bool running = true;

    MonitorClock Clock() {
        return MonitorClock{[this] { return now; },
                            [this](DWORD ms) {
                                if (static_cast<int>(waits.size()) == stopAtWait) running = false;
                                waits.push_back(ms);
                                if (!running) return true;  // a stop ends the wait at once
                                now += ms;
                                return false;
                            }};
    }
};

// Sensor-manager calls that take callMs each and answer the scripted codes (0 past the script);
// the run stops after `cycles` collected cycles.
struct FakeCalls : IMonitorCalls {
    FakeClock& clock;
    DWORD callMs = 0;
    LONG request = 0, cancel = 0;
    std::vector<LONG> start, wait;
    int cycles = 1000000;
    int started = 0, waited = 0, cancels = 0;
    explicit FakeCalls(FakeClock& c) : clock(c) {}
    LONG RequestMeasurements() override { return request; }
    LONG StartCycle() override {
        clock.now += callMs / 2;
        return static_cast<size_t>(started) < start.size() ? start[static_cast<size_t>(started++)] : (started++, 0);
    }
    LONG WaitCycle(CSensorDataValues* values) override {
        clock.now += callMs - callMs / 2;
        const LONG code = static_cast<size_t>(waited) < wait.size() ? wait[static_cast<size_t>(waited)] : 0;
        ++waited;
        if (code == 0) values->SetParameterDouble(waited, 1, 0, 0.0);
        if (waited >= cycles) clock.running = false;
        return code;
    }
    LONG CancelMeasurements() override {
        ++cancels;
        return cancel;
    }
};

struct Report : IMonitorReport {
    std::vector<std::string> events;
    std::vector<DWORD> cycleTicks;
    void RequestStarted(DWORD t) override { events.push_back("request@" + std::to_string(t)); }
    void CycleStarted(DWORD t) override {
        events.push_back("start");
        cycleTicks.push_back(t);
    }
    void Store(CSensorDataValues& v) override { events.push_back("store" + std::to_string(v.GetParameters().GetCount())); }
    void DataReady(DWORD) override { events.push_back("ready"); }
    void Error(WPARAM code, LONG result) override {
        events.push_back("error" + std::to_string(code) + ":" + std::to_string(result));
    }
    void Ended() override { events.push_back("ended"); }
};

void RunLoop(FakeCalls& calls, Report& report, FakeClock& clock, DWORD interval) {
    RunMonitorLoop(calls, report, clock.Clock(), interval, [&clock] { return clock.running; });
}

TEST(MonitorLoop, LongIntervalsAreWaitedIn2SecondSlices) {
    FakeClock clock;
    FakeCalls calls(clock);
    calls.callMs = 300;
    calls.cycles = 3;
    Report report;
    RunLoop(calls, report, clock, 5000);
    // The first cycle one interval after the request, then one interval after each cycle's start
    // (less the one ms the loop allows): slices of 2000, 2000, the rest.
    EXPECT_EQ(clock.waits, (std::vector<DWORD>{2000, 2000, 1000, 2000, 2000, 699, 2000, 2000, 699}));
    // The cycles' starts: 5000, then 4999 apart (the rest of the interval less 1 ms).
    EXPECT_EQ(report.cycleTicks, (std::vector<DWORD>{5000, 9999, 14998}));
    EXPECT_EQ(report.events.front(), "request@0");
    EXPECT_EQ(report.events.back(), "ended");
    EXPECT_EQ(calls.cancels, 1);
}

TEST(MonitorLoop, IntervalZeroAndSlowSensorsRunCyclesBackToBack) {
    for (DWORD interval : {0u, 1000u}) {
        SCOPED_TRACE(interval);
        FakeClock clock;
        FakeCalls calls(clock);
        calls.callMs = interval == 0 ? 50 : 2500;  // a cycle longer than the interval
        calls.cycles = 4;
        Report report;
        RunLoop(calls, report, clock, interval);
        // Only the first interval (from the request) is waited, never a wait after a cycle.
        EXPECT_EQ(clock.waits, interval == 0 ? std::vector<DWORD>{} : std::vector<DWORD>{1000});
        EXPECT_EQ(calls.waited, 4);
        EXPECT_EQ(std::count(report.events.begin(), report.events.end(), "ready"), 4);
    }
}

TEST(MonitorLoop, AStopWithinASliceEndsTheRunWithoutAnotherCycle) {
    FakeClock clock;
    FakeCalls calls(clock);
    calls.callMs = 100;
    clock.stopAtWait = 4;  // the second slice after the first cycle
    Report report;
    RunLoop(calls, report, clock, 6000);
    EXPECT_EQ(calls.started, 1);
    EXPECT_EQ(clock.waits, (std::vector<DWORD>{2000, 2000, 2000, 2000, 2000}));
    // The stop cut the slice short: the clock did not move on by it.
    EXPECT_EQ(clock.now, 6000u + 100u + 2000u);
    EXPECT_EQ(calls.cancels, 1);
    EXPECT_EQ(report.events.back(), "ended");

    // A stop before the first cycle: no cycle at all, the measurement still cancelled.
    FakeClock early;
    FakeCalls none(early);
    early.stopAtWait = 0;
    Report r2;
    RunLoop(none, r2, early, 5000);
    EXPECT_EQ(none.started, 0);
    EXPECT_EQ(none.cancels, 1);
    EXPECT_EQ(r2.events, (std::vector<std::string>{"request@0", "ended"}));
}

TEST(MonitorLoop, TheTickCounterWrapsBetweenCycles) {
    FakeClock clock;
    clock.now = 0xFFFFFFFFu - 4000;
    FakeCalls calls(clock);
    calls.callMs = 200;
    calls.cycles = 3;
    Report report;
    RunLoop(calls, report, clock, 3000);
    ASSERT_EQ(report.cycleTicks.size(), 3u);
    EXPECT_EQ(TickElapsed(0xFFFFFFFFu - 4000, report.cycleTicks[0]), 3000u);
    EXPECT_EQ(TickElapsed(report.cycleTicks[0], report.cycleTicks[1]), 2999u);
    EXPECT_EQ(TickElapsed(report.cycleTicks[1], report.cycleTicks[2]), 2999u);
    EXPECT_LT(report.cycleTicks[1], report.cycleTicks[0]);  // wrapped between them
    for (DWORD w : clock.waits) EXPECT_LE(w, kWaitSliceMs);
}

TEST(MonitorLoop, EachFailedCallIsReportedAndEndsTheRun) {
    struct Case {
        const char* what;
        LONG request, cancel;
        std::vector<LONG> start, wait;
        std::vector<std::string> events;
        int cancels;
    };
    const Case cases[] = {
        {"request refused", -5, 0, {}, {}, {"request@0", "error0:-5", "ended"}, 0},
        {"second cycle not started", 0, 0, {0, -8}, {}, {"request@0", "start", "store1", "ready", "start", "error1:-8", "ended"}, 0},
        {"first wait failed", 0, 0, {}, {-66}, {"request@0", "start", "error2:-66", "ended"}, 0},
        {"cancel failed after a normal stop", 0, -1, {}, {}, {"request@0", "start", "store1", "ready", "error3:-1", "ended"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeClock clock;
        FakeCalls calls(clock);
        calls.request = c.request;
        calls.cancel = c.cancel;
        calls.start = c.start;
        calls.wait = c.wait;
        calls.cycles = c.what == std::string("cancel failed after a normal stop") ? 1 : 1000;
        Report report;
        RunLoop(calls, report, clock, 0);
        EXPECT_EQ(report.events, c.events);
        EXPECT_EQ(calls.cancels, c.cancels);
    }
}

TEST(MonitorRunState, TheStopWaitEndsAtOnceOnAStop) {
    CMonitorRunState state;
    state.SetRunning(true);
    EXPECT_FALSE(state.WaitStopped(1));
    std::atomic<bool> stopped{false};
    std::jthread waiter([&] { stopped = state.WaitStopped(600000); });
    state.SetRunning(false);
    // Ends at once, not after its ten minutes.
    EXPECT_TRUE(kelptest::WaitUntil([&] { return stopped.load(); }, 30000));
    waiter.join();
    EXPECT_TRUE(state.WaitStopped(600000));
}

}  // namespace monitorloop_test
