// The system manager in process over the real recording chain, each part in its own host program:
// rigmapd, setupkeeperd with the device configuration service, recvaultd, probehubd with the serial
// sensor service and a polled sensor on a pseudo-terminal, cyclerund and clockkeeperd; the
// communication server, the modem manager and the network service manager are the scripted
// stand-ins. Group "Main" records with the display off: the board sleeps between the measurements
// and wakes 1 s before each, the sensor is never polled while the board sleeps, every record is
// stored one interval after the one before, there is no sleep while the communication stand-in
// reports itself active, and an adjustment of +1 h moves the clock once.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "clients/ConfigManagerClient.h"
#include "clients/GroupRecorderClient.h"
#include "clients/LayoutManagerClient.h"
#include "clients/SensorManagerClient.h"
#include "clients/StorageManagerClient.h"
#include "components/communication/engine/tests/EngineTestSupport.h"
#include "components/config/tests/ConfigTestSupport.h"
#include "components/config/tests/fakeconfigservices.h"
#include "components/recorder/tests/RecordChainSupport.h"
#include "components/sensormanager/tests/fakeprobes.h"
#include "components/system/SystemManagerImplement.h"
#include "components/system/tests/RecordingChainSupport.h"
#include "gui/testsupport/ScriptedComponents.h"
#include "platform/board/simboard.h"
#include "platform/device/device.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/testsupport/PseudoTerminalPeer.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "sensors/lineprobe/tests/PolledSensorPeer.h"
#include "sensors/lineprobe/tests/SerialConfigSupport.h"

namespace system_real_group_test {

namespace sb = platform::simboard;
using kelptest::WaitUntil;

constexpr const char* kSensorID = "S1";
constexpr int kChannels = 3;

class SystemManagerRealGroupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The stand-ins first; the real components then take their ProgIDs over. What stays a
        // stand-in: the communication server, the modem manager, the network service manager,
        // "probesetup.ConfigService" (serving the sensor's node) and the other sensor services.
        ASSERT_NO_FATAL_FAILURE(kelptest::EnterHostTest(
            {"\\Windows\\kelptest_guistandins.dll", kFakeConfigServicesLibrary, kFakeProbesLibrary,
             "\\Windows\\unitsetup.dll", "\\Windows\\probehub.dll", "\\Windows\\cyclerun.dll", "\\Windows\\recvault.dll",
             "\\Windows\\lineprobe.dll", "\\Windows\\setupkeeper.dll", "\\Windows\\rigmap.dll",
             "\\Windows\\clockkeeper.dll"},
            {"\\Windows\\rigmapd.exe", "\\Windows\\setupkeeperd.exe", "\\Windows\\recvaultd.exe",
             "\\Windows\\probehubd.exe", "\\Windows\\cyclerund.exe", "\\Windows\\clockkeeperd.exe",
             "\\Windows\\linkhubd.exe", "\\Windows\\dialcored.exe", "\\Windows\\netcourierd.exe"}));
        ASSERT_TRUE(CreateDirectory(kFakeConfigServicesFolder, nullptr));
        ASSERT_TRUE(m_line.ok());
        serialtest::Settings settings = serialtest::DefaultSettings();
        settings["Data Receive Settings"]["Data Receive Window"].second = "1000";
        configtest::SetServiceNodes("probesetup", {serialtest::MakeNode(kSensorID, settings, kChannels)});
        CXmlLayout stored;
        ASSERT_NO_FATAL_FAILURE(recordchain::SetChainLayout(
            m_layout, "sysmgr_group", kSensorID, kChannels,
            [](CXmlLayout& layout) {
                CXmlLayoutInstrument& instrument = layout.m_HardwareLayout.m_Instrument;
                instrument.m_ProductNumber.SetValue("KLP4100");
                instrument.m_SerialNumber.SetValue("1001");
                // A LAN chip keeps the logger awake; this one has none switched on.
                instrument.m_LANSettings.m_EnableChip.SetBool(FALSE);
            },
            &stored));
        ASSERT_NO_FATAL_FAILURE(recordchain::StartClient(m_config, "sysmgr_group"));
        recordchain::UseStartIntervalForMain(*m_config);
        // The chain brought up as start-up does: storage, sensors, then the recorder.
        ASSERT_NO_FATAL_FAILURE(recordchain::StartRecordingChain(m_storage, m_sensors, m_recorder, "sysmgr_group"));
        std::deque<std::string> answers;
        for (int i = 0; i < 50; ++i) answers.push_back(std::to_string(i) + ",1.5,-2\r\n");
        m_sensor.Script(answers);
    }

    void TearDown() override {
        if (HasFailure()) {
            recordchain::PrintLogLines();
            for (const sb::SleepRecord& s : sb::SleepRecords())
                std::printf("sleep %lld planned %lld woke %lld by %s\n", s.startMs, s.plannedMs, s.wakeMs,
                            s.source.c_str());
            for (long long t : m_sensor.PollTimes()) std::printf("poll %lld\n", t);
            for (const std::string& line : scripted::Lines(scripted::OrderFile()))
                if (line.find("GetComponentStatus") == std::string::npos) std::printf("order %s\n", line.c_str());
        }
        m_sm.reset();
        if (m_recorder) m_recorder->StopGroup(0);
        m_sensor.Stop();
        m_recorder.reset();
        m_sensors.reset();
        m_storage.reset();
        m_config.reset();
        m_layout.reset();
        EXPECT_TRUE(kelptest::LeaveHostTest(m_folder.path())) << "a host program did not end with its last client";
    }

    long long ScheduledMs() { return systemchain::ScheduledMs(*m_recorder, *m_sensors); }

    // The components that were called with `method` (and its arguments), in call order.
    static std::vector<std::string> CallsOf(const std::string& method) {
        std::vector<std::string> who;
        for (const std::string& line : scripted::Lines(scripted::OrderFile())) {
            const size_t dot = line.find('.');
            if (dot != std::string::npos && line.compare(dot + 1, std::string::npos, method) == 0)
                who.push_back(line.substr(0, dot));
        }
        return who;
    }

    static std::vector<storagetest::DataFileRecord> Records(const CString& folder) {
        return systemchain::SessionRecords(folder);
    }

    // Starts group "Main" on `interval` seconds and the system manager with the display off (a lit
    // display keeps the logger awake); the session's folder.
    CString StartRecording(float interval) {
        // The board wakes 1 s before the time a component scheduled.
        recordchain::ChangeNode(*m_config, "KLP4100-1001", [](CXmlNodeConfig& node) {
            CXmlProperty* margin = enginetest::FindProperty(node, 1, "Sleep Settings", "Time Margin Before Wakeup");
            ASSERT_NE(margin, nullptr);
            ASSERT_TRUE(margin->SetInstanceValue(0, "1", TRUE));
        });
        EXPECT_EQ(m_recorder->StartGroup(0, interval), 0);
        m_started = platform::DeviceNowMs();
        CStorageSessionSummary summary;
        EXPECT_EQ(m_storage->GetSessionFileInfo(0, &summary), 0);
        m_sm = std::make_unique<CSystemManagerImplement>();
        EXPECT_EQ(m_sm->Init(), 0);
        EXPECT_EQ(m_sm->SetDisplayPower(FALSE), 0);
        return summary.GetFolder();
    }

    // Stops the group and the system manager, then checks the session: every event from m_started
    // to the stop made its record, nothing lost.
    void StopAndCheckRecords(const CString& folder, long long intervalMs) {
        const long long stopped = platform::DeviceNowMs();
        ASSERT_EQ(m_recorder->StopGroup(0), 0);
        m_sm.reset();
        const std::vector<storagetest::DataFileRecord> records = Records(folder);
        const long long events = (stopped - m_started) / intervalMs;  // the stop may cut the last one short
        EXPECT_GE(static_cast<long long>(records.size()), events);
        EXPECT_LE(static_cast<long long>(records.size()), events + 1);
        ASSERT_NO_FATAL_FAILURE(CheckSpacing(records, intervalMs));
        CStorageSessionSummary summary;
        ASSERT_EQ(m_storage->GetSessionFileInfo(0, &summary), 0);
        EXPECT_EQ(summary.GetRecordsLost(), 0);
    }

    // A session's records are numbered on from 1, each one interval after the one before.
    static void CheckSpacing(const std::vector<storagetest::DataFileRecord>& records, long long intervalMs) {
        for (size_t r = 0; r < records.size(); ++r) {
            SCOPED_TRACE("record " + std::to_string(r + 1));
            EXPECT_EQ(records[r].Number(), static_cast<int32_t>(r + 1));
            if (r == 0) continue;
            EXPECT_EQ(recordchain::TicksOf(records[r].Bytes(5)) - recordchain::TicksOf(records[r - 1].Bytes(5)),
                      intervalMs * 10000LL);  // 100 ns ticks
        }
    }

    platform::ScopedDeviceFolder m_folder{"kelp-sysmgr-group"};
    kelptest::PseudoTerminalPeer m_line{serialtest::kPort};
    serialtest::PolledSensor m_sensor{m_line};
    std::unique_ptr<CLayoutManagerClient> m_layout;
    std::unique_ptr<CConfigManagerClient> m_config;
    std::unique_ptr<CStorageManagerClient> m_storage;
    std::unique_ptr<CSensorManagerClient> m_sensors;
    std::unique_ptr<CGroupRecorderClient> m_recorder;
    std::unique_ptr<CSystemManagerImplement> m_sm;
    long long m_started = 0;
};

// Group "Main" every 20 s: the board sleeps between the measurements, each sleep ended by its
// timer 1 s before the next scheduled work (the sensor manager's start of the measurement), the
// sensor polled only while the board is awake, and every record stored.
TEST_F(SystemManagerRealGroupTest, SleepsBetweenMeasurementsAndStoresEveryRecord) {
    const CString folder = StartRecording(20.0f);
    ASSERT_FALSE(folder.IsEmpty());
    // While the board sleeps, the time the recording components scheduled, by sleep (the count of
    // granted ones).
    std::map<DWORD, long long> scheduled;
    ASSERT_TRUE(WaitUntil([&] {
        const DWORD granted = sb::SleepsGranted();
        if (granted > 0 && sb::IsAsleep() && scheduled.count(granted) == 0) scheduled[granted] = ScheduledMs();
        return sb::SleepRecords().size() >= 2;
    }, 100000)) << "sleeps granted " << sb::SleepsGranted();
    // ... and the measurement after the last one.
    const long long lastWake = sb::SleepRecords().back().wakeMs;
    ASSERT_TRUE(WaitUntil([&] { return m_sensor.PollTimes().back() > lastWake; }, 30000));
    ASSERT_NO_FATAL_FAILURE(StopAndCheckRecords(folder, 20000));

    const std::vector<sb::SleepRecord> sleeps = sb::SleepRecords();
    const std::vector<long long> polls = m_sensor.PollTimes();
    ASSERT_EQ(scheduled.size(), sleeps.size());
    size_t index = 0;
    for (const auto& [count, scheduledTime] : scheduled) {
        const sb::SleepRecord& s = sleeps[index++];
        SCOPED_TRACE("sleep " + std::to_string(count) + " from " + std::to_string(s.startMs));
        EXPECT_EQ(s.source, "timer");
        EXPECT_EQ(s.plannedMs, scheduledTime - 1000);
        EXPECT_GE(s.wakeMs, s.plannedMs);
        EXPECT_LT(s.wakeMs, scheduledTime);
        // The next poll came after the wake-up, in the measurement then due.
        auto next = std::find_if(polls.begin(), polls.end(), [&](long long p) { return p >= s.wakeMs; });
        ASSERT_NE(next, polls.end());
        EXPECT_GE(*next, scheduledTime);
        EXPECT_LT(*next, scheduledTime + 20000);
    }
    // Nothing was measured while the board slept: no poll of the sensor, no board measurement.
    for (long long poll : polls)
        for (const sb::SleepRecord& s : sleeps)
            EXPECT_FALSE(poll > s.startMs && poll < s.wakeMs) << "poll at " << poll << " in the sleep from " << s.startMs;
    for (const std::string& call : sb::CallsWhileAsleep()) EXPECT_EQ(call.find("MSP1"), std::string::npos) << call;
}

// Group "Main" every 10 s while the communication server reports itself active: the board never
// sleeps. Then the clock is put forward an hour through the time manager: it moves once, the
// stand-ins hear the amount measured across the commit, and the recorder, which ends its sessions
// before an adjustment and starts them again after it, records on in a new session an hour later
// on the new clock, one interval apart.
TEST_F(SystemManagerRealGroupTest, NoSleepWhileTheCommunicationServerIsActiveAndAnHourForwardMovesTheClockOnce) {
    constexpr long long kAdjustmentMs = 3600000;
    ASSERT_TRUE(scripted::SetAnswer("CommunicationServer", "GetComponentStatus", scripted::kActive));
    const CString before = StartRecording(10.0f);
    ASSERT_FALSE(before.IsEmpty());
    ASSERT_TRUE(WaitUntil([&] { return Records(before).size() >= 2; }, 60000));

    const long long offset = platform::DeviceNowMs() - platform::HostNowMs();
    ASSERT_NO_FATAL_FAILURE(systemchain::RequestTimeAdjustment("sysmgr_group", kAdjustmentMs));
    const std::string committed = "TimeAdjustmentCommmitted " + std::to_string(kAdjustmentMs);
    // The stand-ins that take part in adjustments (the recorder is the real one here).
    ASSERT_TRUE(WaitUntil([&] { return CallsOf(committed).size() >= 2; }, 30000));
    EXPECT_EQ(CallsOf(committed), (std::vector<std::string>{"CommunicationServer", "NetworkServiceManager"}));
    CString after;
    ASSERT_TRUE(WaitUntil([&] {
        CStorageSessionSummary summary;
        if (m_storage->GetSessionFileInfo(0, &summary) != 0) return false;
        after = summary.GetFolder();
        return !after.IsEmpty() && after != before && Records(after).size() >= 2;
    }, 60000));
    EXPECT_NEAR(static_cast<double>(platform::DeviceNowMs() - platform::HostNowMs() - offset),
                static_cast<double>(kAdjustmentMs), 1000.0);  // moved once
    EXPECT_EQ(sb::SleepsGranted(), 0u);
    EXPECT_TRUE(CallsOf("PrepareForSleep").empty());
    m_started = platform::DeviceNowMs() - 2 * 10000;  // the new session holds at least two records
    ASSERT_NO_FATAL_FAILURE(StopAndCheckRecords(after, 10000));
    const std::vector<storagetest::DataFileRecord> first = Records(before), second = Records(after);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    ASSERT_NO_FATAL_FAILURE(CheckSpacing(first, 10000));
    // The new session began after the hour, within an interval of the old one's end on the old clock.
    const int64_t gap = recordchain::TicksOf(second.front().Bytes(5)) - recordchain::TicksOf(first.back().Bytes(5));
    EXPECT_GT(gap, kAdjustmentMs * 10000LL);
    EXPECT_LT(gap, (kAdjustmentMs + 3 * 10000) * 10000LL);
}

}  // namespace system_real_group_test
