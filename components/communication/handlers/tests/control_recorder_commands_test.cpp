// The recorder commands (221 to 225) against the real group recorder in its host program cyclerund,
// which runs its groups on a stand-in sensor manager in probehubd: each command as a table of
// cases, every failure text, the status values in their three forms, and the groups the recorder
// really started and stopped.
#include <sstream>

#include "common/RecorderObjects.h"
#include "components/communication/handlers/tests/ControlCommandsTestSupport.h"
#include "components/recorder/tests/fakesensormanager.h"
#include "platform/device/device.h"
#include "platform/files/files.h"

namespace control_recorder_commands_test {

using namespace controltest;

// Type texts for the command arguments, spelled without blanks around the bar. The answers print
// "VT_ARRAY | VT_I4", yet an argument sent in that spelling is refused with "argument(0) type
// error" in the start table below.
constexpr const char* kIntList = "VT_ARRAY|VT_I4";
constexpr const char* kFloatList = "VT_ARRAY|VT_R4";
constexpr const char* kTimeList = "VT_ARRAY|VT_DATE";

// Three groups: two with a sensor that take the interval of their start, the third with none
// (nothing to record).
void WriteGroupSetup() {
    CRecorderSetup setup;
    const char* names[] = {"Main", "Fast", "Idle"};
    // Limits in milliseconds, which the status answers in seconds: 1500 comes back as 1.5, 2000 as
    // 2 and 500 as 0.5.
    const LONG limits[] = {1500, 2000, 500};
    for (int i = 0; i < 3; ++i) {
        // The tests expect several of these numbers back: the 2 or 0 shows as the timing method
        // ("2;2;0"), and 10.0f is the interval group 2 still has after the other two were started
        // with their own. A change here needs the same change in the expected texts.
        auto* group = new CRecorderGroupSetup(names[i], 1, i < 2 ? 2 : 0, 10.0f, 1, 0.0f, limits[i], 0, 0, 0, 0);
        if (i < 2) group->AddSensor(i == 0 ? "S1" : "S2");
        setup.AddGroupSetup(group);
    }
    CArchive ar;
    setup.Serialize(ar);
    // Built from the byte range and not from a C string, so that zero bytes inside the archive do
    // not cut the file short.
    const std::vector<BYTE> bytes = ar.Detach();
    WriteDeviceText(kFakeSensorManagerSetup, std::string(bytes.begin(), bytes.end()));
}

// The first word of each "StartRecordingSession <group> <interval> ..." call: group and interval.
std::vector<std::string> Starts() {
    std::vector<std::string> starts;
    for (const std::string& line : DeviceLines(kFakeSensorManagerCalls, "StartRecordingSession ")) {
        std::istringstream words(line);
        std::string method, group, interval;
        // Only the first three words count: "StartRecordingSession 0 10 ..." becomes "0@10". The
        // method name is read just to step over it.
        words >> method >> group >> interval;
        starts.push_back(group + "@" + interval);
    }
    return starts;
}

class RecorderCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure inside a helper only leaves that helper. This wrapper makes SetUp stop
        // as well, so no client is created on a half-prepared device folder.
        ASSERT_NO_FATAL_FAILURE(kelptest::EnterHostTest({"\\Windows\\cyclerun.dll", kFakeSensorManagerLibrary},
                                                         {"\\Windows\\probehubd.exe", "\\Windows\\cyclerund.exe"}));
        ASSERT_TRUE(CreateDirectory(kFakeSensorManagerFolder, nullptr));
        ASSERT_NO_FATAL_FAILURE(WriteGroupSetup());
        m_handler = std::make_unique<TestHandler>();
        ASSERT_TRUE(m_handler->Recorder().Create(TRUE, m_handler->LogHandle()));
        ASSERT_EQ(m_handler->Recorder().Init(), 0);
        ASSERT_TRUE(m_handler->Sensors().Create(TRUE, m_handler->LogHandle()));
        ASSERT_EQ(m_handler->Sensors().GetGroupsSetupObject(&m_handler->GetCachedRecorderSetup()), 0);
        // Channel 0 holds the control, which is why a status asked from channel 1 answers value 10
        // with "true" and one from channel 0 with "false".
        m_handler->SetMasterChannel(0);
    }
    void TearDown() override {
        // The handler has to go first, since it holds the clients; only then can the check below
        // find that the host programs ended.
        m_handler.reset();
        EXPECT_TRUE(kelptest::LeaveHostTest(m_folder.path())) << "a host program did not end with its last client";
    }

    // The recorder's own status of the groups, "%d" joined by ";".
    std::string GroupStates() {
        // Asks the recorder client directly, past the command handler. The two views differ for
        // group 2, which has no sensor: it reads 1 here, while the commands answer 2 for it.
        CRecorderStatus status;
        EXPECT_EQ(m_handler->Recorder().GetStatus(&status), 0);
        std::string text;
        for (int i = 0; i < status.GetCount(); ++i)
            text += (i ? ";" : "") + std::to_string(status.GetAt(i)->GetState());
        return text;
    }

    platform::ScopedDeviceFolder m_folder{"kelp-ctlrec"};
    std::unique_ptr<TestHandler> m_handler;
};

TEST_F(RecorderCommandsTest, StatusInItsForms) {
    struct Case {
        const char* command;
        std::vector<Arg> args;
        int channel;
        const char* info;
        std::vector<LONG> ids;
        const char* controlDisabled;
    };
    // The IDs stand in the order of the answer, which is not ascending: 4 comes before 3, so
    // values[3] below is ID 4 and values[4] is ID 3. The extended form leaves out 9 and adds 12
    // and 13.
    const std::vector<LONG> standard = {0, 1, 2, 4, 3, 5, 6, 7, 10, 11, 9};
    const std::vector<LONG> extended = {0, 1, 2, 4, 3, 5, 6, 7, 10, 11, 12, 13};
    const Case cases[] = {
        {"221", {{0, "VT_I4", "1"}}, 0, "Unexpected argument(s)", {}, "(none)"},
        {"224", {{0, "VT_I4", "1"}}, 0, "Unexpected argument(s)", {}, "(none)"},
        {"221", {}, 0, "OK", standard, "false"},
        {"221", {}, 1, "OK", standard, "true"},
        {"224", {}, 0, "OK", extended, "false"},
        {"224", {}, 2, "OK", extended, "true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " on channel " + std::to_string(c.channel) + " " + c.info);
        const Answer a = RunCommand(*m_handler, c.command, c.args, c.channel);
        EXPECT_EQ(a.success, std::string(c.info) == "OK" ? "true" : "false");
        EXPECT_EQ(a.info, c.info);
        EXPECT_EQ(a.IDs(), c.ids);
        EXPECT_EQ(a.Value(10), c.controlDisabled);
        // A refused command answers no values, so the fixed indexes below would reach past the end
        // of the list.
        if (c.ids.empty()) continue;
        EXPECT_EQ(a.values[0], "0|VT_I4|RecorderStatus|1");
        EXPECT_EQ(a.values[1], "1|VT_ARRAY | VT_I4|GroupStatuses|1;1;2");
        // The intervals are compared with themselves, so this line checks only the ID, the type
        // and the name.
        EXPECT_EQ(a.values[3], "4|VT_ARRAY | VT_R4|GroupIntervals|" + std::string(a.Value(4)));
        EXPECT_EQ(a.values[4], "3|VT_ARRAY | VT_BSTR|GroupNames|Main;Fast;Idle");
        EXPECT_EQ(a.values[5], "5|VT_ARRAY | VT_R4|GroupLimits|1.5;2;0.5");
        EXPECT_EQ(a.values[6], "6|VT_ARRAY | VT_I4|GroupSensorCount|1;1;0");
        EXPECT_EQ(a.values[9], "11|VT_ARRAY | VT_I4|GroupTimingMethods|2;2;0");
    }
    EXPECT_FALSE(m_handler->TakeRecorderChangedByRemote()) << "a status changes nothing";
}

TEST_F(RecorderCommandsTest, StartGroupsAsTable) {
    struct Case {
        const char* name;
        std::vector<Arg> args;
        const char* script;  // rules of the stand-in sensor manager for this case
        const char* info;
        std::vector<std::string> starts;  // "group@interval" the sensor manager was asked for
        long level;
    };
    const Case cases[] = {
        {"one argument", {{0, kIntList, "0"}}, "", "Unexpected number of arguments", {}, 15},
        {"three arguments", {{0, kIntList, "0"}, {1, kFloatList, "10"}, {2, kIntList, "0"}}, "",
         "Unexpected number of arguments", {}, 15},
        {"intervals missing", {{0, kIntList, "0"}, {2, kFloatList, "10"}}, "", "argument(1) is Missing", {}, 15},
        {"group type", {{0, "VT_ARRAY | VT_I4", "0"}, {1, kFloatList, "10"}}, "", "argument(0) type error", {}, 15},
        {"interval type", {{0, kIntList, "0"}, {1, kIntList, "10"}}, "", "argument(1) type error", {}, 15},
        {"empty groups", {{0, kIntList, ""}, {1, kFloatList, "10"}}, "", "argument(0) parse error", {}, 15},
        {"lists differ", {{0, kIntList, "0;1"}, {1, kFloatList, "10"}}, "", "argument arrys missmatch", {}, 15},
        {"empty middle item counts", {{0, kIntList, "0;;1"}, {1, kFloatList, "10;60"}}, "",
         "argument arrys missmatch", {}, 15},
        {"below level 2", {{0, kIntList, "0"}, {1, kFloatList, "10"}}, "", "Access denied, level 2 required", {}, 1},
        {"SD card", {{0, kIntList, "1"}, {1, kFloatList, "60"}}, "StartRecordingSession 1 -87",
         "Start error, check SD Card", {"1@60"}, 15},
        {"sensor manager fails", {{0, kIntList, "1"}, {1, kFloatList, "60"}}, "StartRecordingSession 1 -5",
         "Failed to start group(1), error(-1)", {"1@60"}, 15},
        {"two groups", {{0, kIntList, "0;1"}, {1, kFloatList, "10;60"}}, "", "OK", {"0@10", "1@60"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Script and call log are replaced for every case. A rule left over would fail the next
        // start of group 1, and old calls would show up in Starts().
        WriteDeviceText(kFakeSensorManagerScript, std::string(c.script) + "\n");
        WriteDeviceText(kFakeSensorManagerCalls, "");
        // The level stays on the handler until it is set again, so each case brings its own: 1 is
        // refused and 2 is enough.
        m_handler->m_lChannelLevel = c.level;
        const Answer a = RunCommand(*m_handler, "222", c.args);
        EXPECT_EQ(a.info, c.info);
        EXPECT_EQ(a.success, std::string(c.info) == "OK" ? "true" : "false");
        EXPECT_EQ(Starts(), c.starts);
        EXPECT_EQ(m_handler->TakeRecorderChangedByRemote(), std::string(c.info) == "OK" ? TRUE : FALSE);
        if (std::string(c.info) != "OK") {
            EXPECT_TRUE(a.values.empty());
            continue;
        }
        // The standard status as master, with the two groups started.
        EXPECT_EQ(a.IDs(), (std::vector<LONG>{0, 1, 2, 4, 3, 5, 6, 7, 10, 11, 9}));
        EXPECT_EQ(a.Value(10), "false");
        // Each of the two started groups may be in state 0 or 3 when the status is taken, which
        // gives four accepted texts. Group 2 has to stay at 2.
        const std::string statuses = a.Value(1);
        EXPECT_TRUE(statuses == "0;0;2" || statuses == "3;3;2" || statuses == "0;3;2" || statuses == "3;0;2")
            << statuses;
        EXPECT_EQ(a.Value(4), "10.0;60.0;10.0") << "group 2 keeps the interval of its setup";
    }
}

// An empty item at the end is dropped, unlike one in the middle: "0;" is one item and matches the
// single interval.
TEST_F(RecorderCommandsTest, TrailingSeparatorStartsOneGroup) {
    WriteDeviceText(kFakeSensorManagerCalls, "");
    const Answer a = RunCommand(*m_handler, "222", {{0, kIntList, "0;"}, {1, kFloatList, "20"}});
    EXPECT_EQ(a.info, "OK");
    EXPECT_EQ(Starts(), (std::vector<std::string>{"0@20"}));
    // Skips the state of group 0 and its separator, and checks that groups 1 and 2 were left
    // alone.
    EXPECT_EQ(GroupStates().substr(2), "1;1");
}

TEST_F(RecorderCommandsTest, StopGroupsAsTable) {
    ASSERT_EQ(RunCommand(*m_handler, "222", {{0, kIntList, "0"}, {1, kFloatList, "10"}}).info, "OK");
    // Taking the flag also clears it, so the first case below does not see the change made by this
    // start.
    ASSERT_TRUE(m_handler->TakeRecorderChangedByRemote());
    ASSERT_NE(GroupStates().substr(0, 1), "1");
    std::string sixtyFive = "0";
    // Gives 65 items, one more than the command accepts.
    for (int i = 1; i < 65; ++i) sixtyFive += ";0";
    struct Case {
        const char* name;
        std::vector<Arg> args;
        const char* info;
        bool changed;
        bool group0Running;
    };
    // The cases build on each other: group 0 has to run until "0;0" stops it. The number in the
    // failure text is the position in the list, not the group: "1;0" fails at position 0 on group
    // 1, and "0;0" at position 1, because its first item has already stopped the group. That
    // command fails and still raises the change flag. An empty list is accepted here, though the
    // start command refuses one.
    const Case cases[] = {
        {"no argument", {}, "Unexpected number of arguments", false, true},
        {"two arguments", {{0, kIntList, "0"}, {1, kIntList, "1"}}, "Unexpected number of arguments", false, true},
        {"argument 0 missing", {{1, kIntList, "0"}}, "Group index argument missing", false, true},
        {"type", {{0, "VT_I4", "0"}}, "Group index argument type error", false, true},
        {"more than 64 items", {{0, kIntList, sixtyFive}}, "argument(0) parse error", false, true},
        {"first stop fails, group 0 stays", {{0, kIntList, "1;0"}}, "Failed to stop group(0), error(-43)", false, true},
        {"second stop fails after the first", {{0, kIntList, "0;0"}}, "Failed to stop group(1), error(-43)", true,
         false},
        {"empty list", {{0, kIntList, ""}}, "OK", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer a = RunCommand(*m_handler, "223", c.args);
        EXPECT_EQ(a.info, c.info);
        EXPECT_EQ(m_handler->TakeRecorderChangedByRemote(), c.changed ? TRUE : FALSE);
        // State 1 means that the group is not running, so every other state counts as running.
        EXPECT_EQ(GroupStates().substr(0, 1) != "1", c.group0Running);
        if (std::string(c.info) == "OK")
            EXPECT_EQ(a.IDs(), (std::vector<LONG>{0, 1, 2})) << "the short form";
        else
            EXPECT_TRUE(a.values.empty());
    }
    ASSERT_EQ(RunCommand(*m_handler, "222", {{0, kIntList, "1"}, {1, kFloatList, "30"}}).info, "OK");
    m_handler->TakeRecorderChangedByRemote();
    const Answer stopped = RunCommand(*m_handler, "223", {{0, kIntList, "1"}});
    EXPECT_EQ(stopped.info, "OK");
    // The start times are compared with themselves; only their ID, type and name are checked.
    EXPECT_EQ(stopped.values, (std::vector<std::string>{"0|VT_I4|RecorderStatus|1",
                                                        "1|VT_ARRAY | VT_I4|GroupStatuses|1;1;2",
                                                        "2|VT_ARRAY | VT_DATE|GroupStartTimes|" + stopped.Value(2)}));
    EXPECT_TRUE(m_handler->TakeRecorderChangedByRemote());
    EXPECT_EQ(GroupStates(), "1;1;1");
}

TEST_F(RecorderCommandsTest, StartGroupsExtendedAsTable) {
    const std::vector<Arg> good = {{0, kIntList, "0"},
                                   {1, kFloatList, "20"},
                                   {2, kIntList, "1"},
                                   {3, kTimeList, "2099-01-02T03:04:05.000Z"},
                                   {4, kIntList, "0"},
                                   {5, kIntList, "-1"}};
    // Copies the working arguments and replaces one, so a case differs from a good command in that
    // argument alone. An ID that is not in the list would return the good arguments unchanged.
    const auto with = [&](LONG id, const char* type, const char* value) {
        std::vector<Arg> args = good;
        for (Arg& a : args)
            if (a.id == id) a = {id, type, value};
        return args;
    };
    struct Case {
        const char* name;
        std::vector<Arg> args;
        const char* info;
    };
    // A start time needs all 24 characters: without ".000" the text has 20 and is refused. The
    // good command comes last, as it is the one that changes the recorder.
    const Case cases[] = {
        {"five arguments", std::vector<Arg>(good.begin(), good.begin() + 5), "Unexpected number of arguments"},
        {"start methods type", with(2, kFloatList, "1"), "argument(2) type error"},
        {"start time not 24 characters", with(3, kTimeList, "2099-01-02T03:04:05Z"), "argument(3) parse error"},
        {"one time bad", with(3, kTimeList, "2099-01-02T03:04:05.000Z;x"), "argument(3) parse error"},
        {"timing methods parse", with(4, kIntList, ""), "argument(4) parse error"},
        {"script list longer", with(5, kIntList, "-1;-1"), "argument arrys missmatch"},
        {"intervals longer", with(1, kFloatList, "20;30"), "argument arrys missmatch"},
        {"started at a later time", good, "OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer a = RunCommand(*m_handler, "225", c.args);
        EXPECT_EQ(a.info, c.info);
        EXPECT_EQ(m_handler->TakeRecorderChangedByRemote(), std::string(c.info) == "OK" ? TRUE : FALSE);
        if (std::string(c.info) != "OK") continue;
        EXPECT_EQ(a.IDs(), (std::vector<LONG>{0, 1, 2, 4, 3, 5, 6, 7, 10, 11, 12, 13}));
        // Armed for its start time: nothing is started yet.
        EXPECT_EQ(a.Value(0), "3");
        EXPECT_EQ(a.Value(1), "3;1;2");
        EXPECT_EQ(a.Value(4).substr(0, 5), "20.0;");
        EXPECT_EQ(a.Value(12), "Script1;Script2;Script3;Script4");
        EXPECT_EQ(a.Value(13), "0;1;-1");
    }
    // Holds for the refused commands and for the armed one: its start time lies in 2099, so the
    // sensor manager has not been asked for anything.
    EXPECT_TRUE(Starts().empty());
}

}  // namespace control_recorder_commands_test
