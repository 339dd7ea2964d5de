// The sleep decision and the way to sleep, on an injected clock: a table of cases, each a set of
// component answers and board states, checked against the outcome, the wake time and the calls
// made in order.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "common/ResultCodes.h"
#include "components/system/SleepDecision.h"

namespace sleep_decision_test {

// A component's answer: "idle", "active", "silent" (busy: -5), "crash" (-8), "absent" (-7) or
// "in:<ms>" (scheduled that long after the start of the case).
struct Answer {
    const char* name;
    std::string answer;
};

class FakeActions : public ISleepActions {
public:
    // Schedules "in:<ms>" count from the start of the test, not from each poll.
    CSystemTime start = CSystemTime::GetDefaultTime().Plus(86400000LL * 365 * 20);
    CSystemTime now = start;
    LONG sleepless = 0;
    BOOL uart = FALSE;
    BOOL watchdog = TRUE;
    BOOL prepareOk = TRUE;
    BOOL timerOk = TRUE;
    BOOL requestOk = TRUE;
    DWORD grant = 1;
    std::vector<Answer> components;
    // Answers that replace the components' answers from the second poll on (a component that
    // turns active while the others prepare).
    std::vector<Answer> afterPrepare;
    std::vector<std::string> calls;
    CSystemTime armedAt;
    int polls = 0;
    bool prepared = false;

    CSystemTime Now() override { return now; }
    LONG SleeplessCount() override { return sleepless; }
    std::vector<ComponentReport> PollComponents() override {
        ++polls;
        calls.push_back("poll");
        std::vector<ComponentReport> reports;
        for (const Answer& a : prepared && !afterPrepare.empty() ? afterPrepare : components) {
            ComponentReport r;
            r.name = a.name;
            r.status = CComComponentStatus(a.name, 1, 0, CSystemTime::GetDefaultTime());
            if (a.answer == "active") r.status.SetStatus(0);
            if (a.answer == "silent") r.result = RESULT_BUSY;
            if (a.answer == "crash") r.result = RESULT_COM_CALL_ERROR;
            if (a.answer == "absent") r.result = RESULT_COM_CREATE_FAILED;
            if (a.answer.rfind("in:", 0) == 0) {
                r.status.SetValue(1);
                r.status.SetTime(start.Plus(std::stoll(a.answer.substr(3))));
            }
            reports.push_back(r);
        }
        return reports;
    }
    BOOL ClearUARTWakeup() override { return TRUE; }
    BOOL IsUARTActivity() override { return uart; }
    BOOL PrepareForSleep() override {
        calls.push_back("prepare");
        prepared = true;
        return prepareOk;
    }
    void RecoverFromSleep() override {
        calls.push_back("recover");
        prepared = false;
    }
    BOOL ArmWakeupTimer(const CSystemTime& wake) override {
        calls.push_back("arm");
        armedAt = wake;
        return timerOk;
    }
    void ClearWakeupTimer() override { calls.push_back("clear"); }
    BOOL FeedWatchdogUntil(const CSystemTime&) override { return TRUE; }
    BOOL IsWatchdogEnabled() override { return watchdog; }
    BOOL RequestSleep(DWORD* granted) override {
        calls.push_back("sleep");
        *granted = grant;
        return requestOk;
    }
    void CriticalReset() override { calls.push_back("reset"); }
    void LogError(const char*, const CString& text) override { errors.push_back(text.GetString()); }
    void LogWarning(const char*, const CString& text) override { warnings.push_back(text.GetString()); }
    BOOL IsDebugOn() override { return TRUE; }
    void Debug(const CString& text) override { debug.push_back(text.GetString()); }

    std::vector<std::string> errors, warnings, debug;
};

struct Case {
    const char* what;
    std::vector<Answer> components;
    std::function<void(FakeActions&, SleepSettings&, BOOL& display, BOOL& lan)> setup;
    CSleepDecision::Outcome outcome;  // of the second decision, 1.5 s after the first
    LONGLONG wakeAfterMs;             // planned wake after "now" of the second decision (-1: none armed)
    std::vector<std::string> calls;   // the calls of the second decision
};

// The case's name in the test's name and messages.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

const auto kNone = [](FakeActions&, SleepSettings&, BOOL&, BOOL&) {};
const std::vector<std::string> kSlept = {"poll", "clear", "prepare", "poll", "arm", "sleep"};
const std::vector<std::string> kRecovered = {"poll", "clear", "prepare", "poll", "clear", "recover"};

class SleepDecisionTable : public ::testing::TestWithParam<Case> {};

TEST_P(SleepDecisionTable, DecidesArmsAndRecoversInOrder) {
    const Case& c = GetParam();
    FakeActions actions;
    SleepSettings settings;
    BOOL display = FALSE, lan = FALSE;
    actions.components = c.components;
    c.setup(actions, settings, display, lan);
    CSleepDecision decision(actions);

    // The first interval only marks the logger idle (or finds it busy).
    const CSleepDecision::Outcome first = decision.HandleSleep(settings, display, lan);
    EXPECT_NE(first, CSleepDecision::kAsleep);
    actions.now = actions.now.Plus(1500);
    actions.calls.clear();
    actions.polls = 0;
    const CSleepDecision::Outcome second = decision.HandleSleep(settings, display, lan);
    EXPECT_EQ(second, c.outcome);
    if (c.wakeAfterMs >= 0) {
        EXPECT_EQ(actions.armedAt.DiffMs(actions.now), c.wakeAfterMs);
    }
    EXPECT_EQ(actions.calls, c.calls);
    // Whatever was prepared was recovered, unless the logger sleeps.
    if (second != CSleepDecision::kAsleep) {
        EXPECT_FALSE(actions.prepared);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SleepDecisionTable,
    ::testing::Values(
        // One component 10 s ahead: sleeps 1 s before it (the first interval only marked idle).
        Case{"scheduled10s", {{"A", "idle"}, {"B", "in:10000"}}, kNone, CSleepDecision::kAsleep, 7500, kSlept},
        // 5.5 s ahead at the first interval: 3 s to the wake time at the second, too short.
        Case{"scheduled5_5s", {{"B", "in:5500"}}, kNone, CSleepDecision::kWakeTooSoon, -1, {"poll"}},
        // The watchdog caps a schedule 10 minutes ahead to 60 s, less the margin.
        Case{"watchdogCap", {{"B", "in:600000"}}, kNone, CSleepDecision::kAsleep, 59000, kSlept},
        // Without the watchdog the schedule 10 minutes ahead is not capped.
        Case{"noWatchdog", {{"B", "in:600000"}},
             [](FakeActions& a, SleepSettings&, BOOL&, BOOL&) { a.watchdog = FALSE; }, CSleepDecision::kAsleep,
             597500, kSlept},
        Case{"nothingScheduled", {{"A", "idle"}, {"B", "idle"}}, kNone, CSleepDecision::kNotIdle, -1, {"poll"}},
        Case{"oneActive", {{"A", "active"}, {"B", "in:60000"}}, kNone, CSleepDecision::kNotIdle, -1, {"poll"}},
        // A UART flag left set cancels the sleep before anything is prepared.
        Case{"uartFlag", {{"B", "in:60000"}},
             [](FakeActions& a, SleepSettings&, BOOL&, BOOL&) { a.uart = TRUE; }, CSleepDecision::kCancelled, -1,
             {"poll", "clear"}},
        // The wake time 2.999 s ahead at the timer: warned, cancelled, recovered.
        Case{"timerTooClose", {{"B", "in:7000"}},
             [](FakeActions& a, SleepSettings& s, BOOL&, BOOL&) {
                 s.minimumSleepTime = 1.0f;
                 s.timeMarginBeforeWakeup = 2.501f;
             },
             CSleepDecision::kCancelled, -1, kRecovered},
        // Exactly 3000 ms ahead is accepted.
        Case{"timerExactly3s", {{"B", "in:6000"}},
             [](FakeActions&, SleepSettings& s, BOOL&, BOOL&) {
                 s.minimumSleepTime = 1.0f;
                 s.timeMarginBeforeWakeup = 1.5f;
             },
             CSleepDecision::kAsleep, 3000, kSlept},
        Case{"notInstalledIsLeftOut", {{"B", "in:60000"}}, kNone, CSleepDecision::kAsleep, 57500, kSlept},
        Case{"silentIsBusy", {{"A", "silent"}, {"B", "in:60000"}}, kNone, CSleepDecision::kNotIdle, -1, {"poll"}},
        Case{"notCreatedIsBusy", {{"A", "absent"}, {"B", "in:60000"}}, kNone, CSleepDecision::kNotIdle, -1, {"poll"}},
        Case{"crashResets", {{"A", "crash"}, {"B", "in:60000"}}, kNone, CSleepDecision::kNotIdle, -1,
             {"poll", "reset"}},
        // The communication stand-in active: never asleep.
        Case{"communicationActive", {{"CommunicationServer", "active"}, {"B", "in:60000"}}, kNone,
             CSleepDecision::kNotIdle, -1, {"poll"}},
        // A preparation refused: the sleep is cancelled and every component recovers.
        Case{"prepareRefused", {{"B", "in:60000"}},
             [](FakeActions& a, SleepSettings&, BOOL&, BOOL&) { a.prepareOk = FALSE; }, CSleepDecision::kCancelled,
             -1, {"poll", "clear", "prepare", "clear", "recover"}},
        // A component turns active while the others prepare.
        Case{"activeAfterPrepare", {{"A", "idle"}, {"B", "in:60000"}},
             [](FakeActions& a, SleepSettings&, BOOL&, BOOL&) { a.afterPrepare = {{"A", "active"}, {"B", "in:60000"}}; },
             CSleepDecision::kCancelled, -1, {"poll", "clear", "prepare", "poll", "clear", "recover"}},
        // A schedule that moved close while the others prepared: too short, cancelled.
        Case{"closerAfterPrepare", {{"B", "in:60000"}},
             [](FakeActions& a, SleepSettings&, BOOL&, BOOL&) { a.afterPrepare = {{"B", "in:4000"}}; },
             CSleepDecision::kCancelled, -1, kRecovered},
        Case{"denied", {{"B", "in:60000"}}, [](FakeActions& a, SleepSettings&, BOOL&, BOOL&) { a.grant = 0; },
             CSleepDecision::kCancelled, 57500, {"poll", "clear", "prepare", "poll", "arm", "sleep", "clear", "recover"}},
        Case{"blocker", {{"B", "in:60000"}}, [](FakeActions& a, SleepSettings&, BOOL&, BOOL&) { a.sleepless = 1; },
             CSleepDecision::kNotConsidered, -1, {"poll"}},
        Case{"blockerUnreadable", {{"B", "in:60000"}},
             [](FakeActions& a, SleepSettings&, BOOL&, BOOL&) { a.sleepless = -1; }, CSleepDecision::kNotConsidered,
             -1, {"poll"}},
        Case{"displayOn", {{"B", "in:60000"}}, [](FakeActions&, SleepSettings&, BOOL& d, BOOL&) { d = TRUE; },
             CSleepDecision::kNotConsidered, -1, {"poll"}},
        Case{"lanChip", {{"B", "in:60000"}}, [](FakeActions&, SleepSettings&, BOOL&, BOOL& l) { l = TRUE; },
             CSleepDecision::kNotConsidered, -1, {"poll"}},
        Case{"sleepDisabledNoScan", {{"A", "crash"}},
             [](FakeActions&, SleepSettings& s, BOOL&, BOOL&) {
                 s.enableSleep = FALSE;
                 s.scanForCrash = FALSE;
             },
             CSleepDecision::kNotConsidered, -1, {}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.what); });

// Idle time is measured from the first idle interval, and strictly: exactly the setting is not
// enough; an activity restarts it.
TEST(SleepDecision, IdleTimeIsStrictAndRestartsAfterActivity) {
    FakeActions actions;
    SleepSettings settings;
    actions.components = {{"B", "in:60000"}};
    CSleepDecision decision(actions);
    EXPECT_EQ(decision.HandleSleep(settings, FALSE, FALSE), CSleepDecision::kIdleTooShort);
    actions.now = actions.now.Plus(1000);
    EXPECT_EQ(decision.HandleSleep(settings, FALSE, FALSE), CSleepDecision::kIdleTooShort);
    actions.components = {{"B", "active"}};
    actions.now = actions.now.Plus(1000);
    EXPECT_EQ(decision.HandleSleep(settings, FALSE, FALSE), CSleepDecision::kNotIdle);
    EXPECT_FALSE(decision.IsIdle());
    actions.components = {{"B", "in:60000"}};
    actions.now = actions.now.Plus(1000);
    EXPECT_EQ(decision.HandleSleep(settings, FALSE, FALSE), CSleepDecision::kIdleTooShort);
    actions.now = actions.now.Plus(1001);
    EXPECT_EQ(decision.HandleSleep(settings, FALSE, FALSE), CSleepDecision::kAsleep);
}

// A scheduled time that is no valid time counts as busy.
TEST(SleepDecision, AnInvalidScheduleTimeCountsAsBusy) {
    FakeActions actions;
    SleepSettings settings;
    actions.components = {{"B", "in:60000"}};
    CSleepDecision decision(actions);
    CSystemTime wake;
    ASSERT_TRUE(decision.GetComponentsSleepSchedule(settings, &wake));
    struct Invalid : FakeActions {
        std::vector<ComponentReport> PollComponents() override {
            std::vector<ComponentReport> r = FakeActions::PollComponents();
            r[0].status.GetTime();
            SYSTEMTIME bad{};
            bad.wMonth = 13;
            CSystemTime t;
            t.Set(bad);
            r[0].status.SetTime(t);
            return r;
        }
    } invalid;
    invalid.components = actions.components;
    CSleepDecision other(invalid);
    EXPECT_FALSE(other.GetComponentsSleepSchedule(settings, &wake));
}

}  // namespace sleep_decision_test
