// The recorder's schedules on a clock the test moves: aligned and immediate starts, armed starts,
// the skip rule after a late event and after a jump of the clock, the named events of a timer event
// in their order, the states the board controller is told, the recording-time counter, and the
// refusal of intervals that cannot run.
#include <cmath>
#include <limits>
#include <thread>

#include "components/recorder/GroupSchedule.h"
#include "components/recorder/tests/RecorderTestSupport.h"
#include "platform/threads/sync.h"

namespace recorder_schedule_test {

using namespace recordertest;

TEST(RecorderAlignedStart, FirstEventIsTheNextBoundaryNotBeforeTheLeadTime) {
    struct Case {
        const char* start;
        LONG seconds;
        LONG lead;
        const char* expected;
    };
    const Case cases[] = {
        {"2024-05-06T12:03:27.450Z", 10, 1000, "2024-05-06T12:03:30.000Z"},
        {"2024-05-06T12:03:27.450Z", 300, 1000, "2024-05-06T12:05:00.000Z"},
        {"2024-05-06T12:03:27.450Z", 90, 1000, "2024-05-06T12:03:30.000Z"},   // steps of 30 s
        {"2024-05-06T12:03:27.450Z", 7200, 1000, "2024-05-06T13:00:00.000Z"},  // whole hours
        {"2024-05-06T12:00:00.000Z", 10, 0, "2024-05-06T12:00:10.000Z"},       // never the base itself
        {"2024-05-06T12:03:29.500Z", 10, 1000, "2024-05-06T12:03:30.000Z"},    // the lead counts from .000
        {"2024-05-06T12:03:29.500Z", 10, 2000, "2024-05-06T12:03:40.000Z"},
        {"2024-05-06T12:59:58.000Z", 1200, 5000, "2024-05-06T13:20:00.000Z"},  // across the hour
        {"2024-05-06T23:59:59.900Z", 2, 1000, "2024-05-07T00:00:00.000Z"},     // across the day
        {"2024-05-06T12:03:27.450Z", 7, 1000, "2024-05-06T12:03:28.450Z"},     // no rule: start + lead
        {"2024-05-06T12:03:27.450Z", 0, 0, "2024-05-06T12:03:27.450Z"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Iso(CGroupSchedule::AlignedStart(Time(c.start), c.seconds, c.lead)), c.expected)
            << c.start << " N=" << c.seconds << " L=" << c.lead;
}

TEST(RecorderAlignedStart, OnlyIntervalsThatMoveTheScheduleOnAreValid) {
    const float inf = std::numeric_limits<float>::infinity();
    for (float bad : {0.0f, -0.0f, -10.0f, std::nanf(""), inf, -inf, 0.0004f, 3.0e9f})
        EXPECT_FALSE(CGroupSchedule::IsValidInterval(bad)) << bad;
    for (float good : {0.001f, 0.5f, 2.0f, 7200.0f, 1.0e9f}) EXPECT_TRUE(CGroupSchedule::IsValidInterval(good)) << good;
}

// One group started at once, then collected on time, late (one interval skipped) and after the
// clock jumped an hour ahead (the whole hour skipped at once, in one line); the board sees 1, then
// 4 and 1 around each timer event, then 0; the recording time counts the whole minutes the group ran.
TEST_F(RecorderTest, ImmediateStartCollectsOnScheduleAndSkipsWhatCannotBeKept) {
    SetGroups({{.interval = 10.0f}, {.interval = 60.0f, .timingMethod = 2}});
    CGroupRecorderImplement& recorder = NewRecorder();
    platform::simboard::ClearRecordedCalls("MSP1:");
    ClearFakeCalls();

    // Timing method 0: the configured 10 s, whatever the call asks; the first event is aligned.
    ASSERT_EQ(recorder.StartGroup(0, 99.0f, TRUE), 0);
    EXPECT_EQ(FakeCalls(), std::vector<std::string>{"StartRecordingSession 0 10 2024-05-06T12:03:30.000Z 1"});
    EXPECT_EQ(RecorderStates(), std::vector<LONG>{1});
    EXPECT_EQ(GroupState(0), RECORDER_GROUP_RUNNING);

    SetClock("2024-05-06T12:03:30.000Z");
    ASSERT_TRUE(WaitForCall("CollectMeasuredData 0 2024-05-06T12:03:40.000Z"));
    ASSERT_TRUE(WaitForStates({1, 4, 1}));

    // Late by 9.3 s: the next boundary is 0.7 s away, less than the 1 s the sensors need.
    SetClock("2024-05-06T12:03:49.300Z");
    ASSERT_TRUE(WaitForCall("CollectMeasuredData 0 2024-05-06T12:04:00.000Z"));
    ASSERT_TRUE(WaitForStates({1, 4, 1, 4, 1}));
    auto skips = RecorderLines("CalculateNextEventTime()", "Skipping Interval (group 0)");
    ASSERT_EQ(skips.size(), 1u);
    EXPECT_NE(skips[0].text.find("Skipped = 1"), std::string::npos) << skips[0].text;
    EXPECT_EQ(skips[0].category, "Timing");

    // The clock jumps an hour ahead: 360 intervals are skipped in one step and one line.
    SetClock("2024-05-06T13:04:05.000Z");
    ASSERT_TRUE(WaitForCall("CollectMeasuredData 0 2024-05-06T13:04:10.000Z"));
    ASSERT_TRUE(WaitForStates({1, 4, 1, 4, 1, 4, 1}));
    skips = RecorderLines("CalculateNextEventTime()", "Skipping Interval (group 0)");
    ASSERT_EQ(skips.size(), 2u);
    EXPECT_NE(skips[1].text.find("Skipped = 360"), std::string::npos) << skips[1].text;
    EXPECT_EQ(FakeCalls("CollectMeasuredData").size(), 3u);

    EXPECT_EQ(recorder.StopGroup(0), 0);
    EXPECT_EQ(FakeCalls("EndRecordingSession"), std::vector<std::string>{"EndRecordingSession 0"});
    EXPECT_EQ(RecorderStates(), (std::vector<LONG>{1, 4, 1, 4, 1, 4, 1, 0}));
    EXPECT_EQ(recorder.StopGroup(0), RECORDER_ALREADY_STOPPED);
    // 12:03:27.450 to 13:04:05.000: 60 whole minutes.
    EXPECT_EQ(platform::simboard::GetWord("KIP1:", "recording_time"), 60u);

    // Stopped time does not count; a short run adds nothing, its part of a minute is not rounded up.
    SetClock("2024-05-06T15:00:00.000Z");
    ASSERT_EQ(recorder.StartGroup(0, 10.0f, TRUE), 0);
    SetClock("2024-05-06T15:00:00.500Z");
    EXPECT_EQ(recorder.StopGroup(0), 0);
    EXPECT_EQ(platform::simboard::GetWord("KIP1:", "recording_time"), 60u);
}

// A sensor manager host that goes away costs the recording event that met the failure, never the
// ones after it: the next call activates the sensor manager afresh.
TEST_F(RecorderTest, EventsAfterALostSensorManagerReachANewOne) {
    SetGroups({{.interval = 10.0f}});
    CGroupRecorderImplement& recorder = NewRecorder();
    ClearFakeCalls();
    ASSERT_EQ(recorder.StartGroup(0, 10.0f, TRUE), 0);
    SetClock("2024-05-06T12:03:30.000Z");
    ASSERT_TRUE(WaitForCall("CollectMeasuredData 0 2024-05-06T12:03:40.000Z"));

    const std::vector<pid_t> hosts = DeviceProcesses(m_folder.path(), "probehubd");
    ASSERT_EQ(hosts.size(), 1u);
    ::kill(hosts[0], SIGKILL);
    ASSERT_TRUE(WaitUntil([&] { return kelptest::ProcessGone(hosts[0]); }));
    SetClock("2024-05-06T12:03:40.000Z");  // this event meets the lost host
    ASSERT_TRUE(WaitUntil([&] {
        return !RecorderLines("CallSensorManager()", "Sensor manager call failed, the next call connects again").empty();
    }));
    SetClock("2024-05-06T12:03:50.000Z");  // and this one a new host
    ASSERT_TRUE(WaitForCall("CollectMeasuredData 0 2024-05-06T12:04:00.000Z"));
    EXPECT_EQ(RecorderLines("CallSensorManager()", "Sensor manager connected again").size(), 1u);
    EXPECT_EQ(recorder.StopGroup(0), 0);
}

// Two groups armed for the same later start run their first timer event together: the collection
// events bracket it, each group's ProcessingStart and StatusChanged (it now runs) come before either
// ProcessingDone, and every session starts at the group's next event.
TEST_F(RecorderTest, ArmedGroupsStartTogetherWithTheirEventsInOrder) {
    SetGroups({{.interval = 10.0f}, {.interval = 10.0f}, {.interval = 60.0f, .enabled = false}});
    CGroupRecorderImplement& recorder = NewRecorder();
    ASSERT_EQ(recorder.RegisterRecorderChangedListener("__EvTestRecorderChanged__"), 0);
    EXPECT_EQ(recorder.RegisterRecorderChangedListener("__EvTestRecorderChanged__"), RECORDER_DUPLICATE_OR_NO_SCHEDULE);
    EXPECT_EQ(recorder.RegisterRecorderChangedListener(""), RECORDER_START_FAILED);
    HANDLE listener = CreateEvent(nullptr, FALSE, FALSE, "__EvTestRecorderChanged__");
    platform::simboard::ClearRecordedCalls("MSP1:");
    ClearFakeCalls();

    CRecorderStartArguments arguments;
    arguments.Add(new CGroupStartArgument(0, 1, Time("2024-05-06T12:10:00.000Z"), -1, 10.0f, -1));
    arguments.Add(new CGroupStartArgument(1, 1, Time("2024-05-06T12:10:00.000Z"), -1, 10.0f, -1));
    ASSERT_EQ(recorder.StartAllEx(&arguments), 0);
    EXPECT_EQ(WaitForSingleObject(listener, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(FakeCalls().empty());
    EXPECT_EQ(GroupState(0), RECORDER_GROUP_ARMED);
    EXPECT_EQ(GroupState(1), RECORDER_GROUP_ARMED);
    EXPECT_EQ(GroupState(2), RECORDER_GROUP_NOT_ENABLED);
    EXPECT_EQ(RecorderStates(), std::vector<LONG>{1});

    // In the order the timer event sets them: a watcher that falls behind still reads them in order.
    const char* names[] = {"__EvRecorderCollectionStart__", "__EvGroup(0)ProcessingStart__",
                           "__EvGroup(0)StatusChanged__",   "__EvGroup(1)ProcessingStart__",
                           "__EvGroup(1)StatusChanged__",   "__EvGroup(0)ProcessingDone__",
                           "__EvGroup(1)ProcessingDone__",  "__EvRecorderCollectionEnd__"};
    std::vector<HANDLE> events;
    for (const char* name : names) {
        events.push_back(CreateEvent(nullptr, FALSE, FALSE, name));
        WaitForSingleObject(events.back(), 0);  // what arming set is not part of the timer event
    }
    std::vector<std::string> seen;
    std::thread watcher([&] {
        while (seen.empty() || seen.back() != names[7]) {
            const DWORD w = WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, 30000);
            if (w == WAIT_TIMEOUT || w == WAIT_FAILED) break;
            seen.push_back(names[w - WAIT_OBJECT_0]);
        }
    });

    // Aligned to the first boundary after 12:10:00: 12:10:10.
    SetClock("2024-05-06T12:10:10.000Z");
    watcher.join();
    EXPECT_EQ(seen, std::vector<std::string>(std::begin(names), std::end(names)));
    EXPECT_EQ(FakeCalls(), (std::vector<std::string>{"StartRecordingSession 0 10 2024-05-06T12:10:20.000Z 0",
                                                     "StartRecordingSession 1 10 2024-05-06T12:10:20.000Z 0"}));
    EXPECT_EQ(WaitForSingleObject(listener, 0), WAIT_OBJECT_0);
    EXPECT_EQ(GroupState(0), RECORDER_GROUP_RUNNING);
    EXPECT_EQ(GroupState(1), RECORDER_GROUP_RUNNING);
    ASSERT_TRUE(WaitForStates({1, 4, 1}));

    EXPECT_EQ(recorder.StopAll(), 0);
    EXPECT_EQ(FakeCalls("EndRecordingSession"), (std::vector<std::string>{"EndRecordingSession 0", "EndRecordingSession 1"}));
    EXPECT_EQ(RecorderStates(), (std::vector<LONG>{1, 4, 1, 0}));
    for (HANDLE h : events) CloseHandle(h);
    CloseHandle(listener);
}

// Intervals that cannot run are refused from every way in, and nothing is started; a failure of
// the SD card comes back as -87 from every start call.
TEST_F(RecorderTest, InvalidIntervalsAreRefusedAndCardFailuresComeThrough) {
    SetGroups({{.interval = 10.0f}, {.interval = 10.0f, .timingMethod = 2}, {.interval = 0.0f}});
    CGroupRecorderImplement& recorder = NewRecorder();
    ClearFakeCalls();
    const float inf = std::numeric_limits<float>::infinity();
    for (float bad : {0.0f, -5.0f, std::nanf(""), inf, 0.0001f}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(recorder.StartGroup(1, bad, TRUE), RECORDER_START_FAILED);
        CRecorderStartArguments arguments;
        arguments.Add(new CGroupStartArgument(1, 0, recorder.Now(), -1, bad, -1));
        EXPECT_EQ(recorder.StartAllEx(&arguments), RECORDER_START_FAILED);
        EXPECT_EQ(GroupState(1), RECORDER_GROUP_STOPPED);
    }
    // A group configured with interval 0 (timing method 0) cannot be started either.
    EXPECT_EQ(recorder.StartGroup(2, 10.0f, TRUE), RECORDER_START_FAILED);
    EXPECT_EQ(recorder.StartAll(inf, -1.0f, -1.0f), 0);    // group 0 takes its own 10 s
    EXPECT_EQ(recorder.StopGroup(0), 0);
    EXPECT_EQ(recorder.StartAll(-1.0f, inf, -1.0f), RECORDER_START_FAILED);
    EXPECT_EQ(recorder.StartAll(0.0f, std::nanf(""), -1.0f), 0);  // nothing asked, nothing started
    EXPECT_EQ(FakeCalls("StartRecordingSession"),
              std::vector<std::string>{"StartRecordingSession 0 10 2024-05-06T12:03:30.000Z 1"});
    EXPECT_EQ(RecorderLines("PrepareGroupStart(long, BOOL, CSystemTime, float, BOOL)", "Invalid interval").size(), 12u);

    // The card: -87 aborts an interface start and is handed back; another failure is -1.
    SetScript({"StartRecordingSession 1 -87", "StartRecordingSession 2 -8"});
    SetGroups({{.interval = 10.0f}, {.interval = 10.0f}, {.interval = 10.0f}});
    ASSERT_EQ(recorder.ReloadConfig(), 0);
    EXPECT_EQ(recorder.StartGroup(1, 10.0f, TRUE), RECORDER_SD_CARD_ERROR);
    EXPECT_EQ(GroupState(1), RECORDER_GROUP_STOPPED);
    EXPECT_EQ(recorder.StartGroup(2, 10.0f, TRUE), RECORDER_START_FAILED);
    CRecorderStartArguments all;
    for (LONG g = 0; g < 3; ++g) all.Add(new CGroupStartArgument(g, 0, recorder.Now(), -1, 10.0f, -1));
    EXPECT_EQ(recorder.StartAllEx(&all), RECORDER_SD_CARD_ERROR);
    EXPECT_EQ(GroupState(0), RECORDER_GROUP_RUNNING);
    EXPECT_EQ(recorder.StopAll(), 0);
    CRecorderStartArguments notCard;
    notCard.Add(new CGroupStartArgument(2, 0, recorder.Now(), -1, 10.0f, -1));
    EXPECT_EQ(recorder.StartAllEx(&notCard), RECORDER_START_FAILED);
    EXPECT_EQ(recorder.StartAll(10.0f, 10.0f, 10.0f), RECORDER_SD_CARD_ERROR);
    EXPECT_EQ(GroupState(0), RECORDER_GROUP_RUNNING);
    EXPECT_EQ(GroupState(1), RECORDER_GROUP_STOPPED);

    // An armed group started by the timer thread runs on without storage when the card fails.
    EXPECT_EQ(recorder.StopAll(), 0);
    CRecorderStartArguments later;
    later.Add(new CGroupStartArgument(1, 1, Time("2024-05-06T12:10:00.000Z"), -1, 10.0f, -1));
    EXPECT_EQ(recorder.StartAllEx(&later), 0);
    SetClock("2024-05-06T12:10:10.000Z");
    ASSERT_TRUE(WaitForCall("StartRecordingSession 1 10 2024-05-06T12:10:20.000Z 0"));
    ASSERT_TRUE(WaitUntil([&] { return GroupState(1) == RECORDER_GROUP_RUNNING; }));
    EXPECT_EQ(recorder.StopAll(), 0);
}

// Around a change of the clock the running group is stopped and started again aligned to the new
// clock; the armed group is armed again for its old start, or started at once when that has passed.
TEST_F(RecorderTest, TimeAdjustmentStopsAndRestartsTheGroups) {
    SetGroups({{.interval = 10.0f}, {.interval = 10.0f}, {.interval = 10.0f}});
    CGroupRecorderImplement& recorder = NewRecorder();
    ASSERT_EQ(recorder.StartGroup(0, 10.0f, TRUE), 0);
    CRecorderStartArguments arm;
    arm.Add(new CGroupStartArgument(1, 1, Time("2024-05-06T12:10:00.000Z"), -1, 10.0f, -1));
    arm.Add(new CGroupStartArgument(2, 1, Time("2024-05-06T13:00:00.000Z"), -1, 10.0f, -1));
    ASSERT_EQ(recorder.StartAllEx(&arm), 0);
    ClearFakeCalls();

    EXPECT_EQ(recorder.PrepareForTimeAdjustment(1800000), 0);
    EXPECT_EQ(FakeCalls(), std::vector<std::string>{"EndRecordingSession 0"});
    for (int g = 0; g < 3; ++g) EXPECT_EQ(GroupState(g), RECORDER_GROUP_STOPPED) << g;
    m_clock->Set(Time("2024-05-06T12:33:27.000Z"));
    EXPECT_EQ(recorder.TimeAdjustmentCommmitted(1800000), 0);
    // Group 0 runs again from the new now, group 1's start has passed (started at once), group 2
    // is armed again for 13:00.
    EXPECT_EQ(FakeCalls("StartRecordingSession"),
              (std::vector<std::string>{"StartRecordingSession 0 10 2024-05-06T12:33:30.000Z 1",
                                        "StartRecordingSession 1 10 2024-05-06T12:33:30.000Z 1"}));
    EXPECT_EQ(GroupState(0), RECORDER_GROUP_RUNNING);
    EXPECT_EQ(GroupState(1), RECORDER_GROUP_RUNNING);
    EXPECT_EQ(GroupState(2), RECORDER_GROUP_ARMED);
    // With every group stopped there is nothing to stop and nothing to restart.
    EXPECT_EQ(recorder.StopAll(), 0);
    ClearFakeCalls();
    EXPECT_EQ(recorder.PrepareForTimeAdjustment(-5000), 0);
    EXPECT_EQ(recorder.TimeAdjustmentCommmitted(-5000), 0);
    EXPECT_TRUE(FakeCalls().empty());
}

// A reload replaces the schedules while the timer thread may be walking them: the thread finishes
// on the list it took, the new schedules start stopped (the old session is the sensor manager's).
TEST_F(RecorderTest, ReloadWhileTheTimerThreadWorks) {
    SetGroups({{.interval = 10.0f}, {.interval = 10.0f}});
    CGroupRecorderImplement& recorder = NewRecorder();
    CSystemTime now = Time("2024-05-06T12:03:27.450Z");
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(recorder.StartGroup(round % 2, 10.0f, TRUE), 0);
        now = now.Plus(10000);
        m_clock->Set(now);
        recorder.RecoverFromSleep();
        ASSERT_EQ(recorder.ReloadConfig(), 0);
        EXPECT_EQ(GroupState(0), RECORDER_GROUP_STOPPED);
        EXPECT_EQ(GroupState(1), RECORDER_GROUP_STOPPED);
    }
    EXPECT_EQ(FakeCalls("StartRecordingSession").size(), 20u);
}

}  // namespace recorder_schedule_test
