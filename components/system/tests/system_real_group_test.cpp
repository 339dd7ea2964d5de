// The system manager in process over the real recording chain, each part in its own host program:
// rigmapd, setupkeeperd with the device configuration service, recvaultd, probehubd with the serial
// sensor service and a polled sensor on a pseudo-terminal, cyclerund and clockkeeperd; the
// communication server, the modem manager and the network service manager are the scripted
// stand-ins. Group "Main" records every 20 s with the display off: the board sleeps between the
// measurements and wakes 1 s before each event, the sensor is never polled while the board sleeps,
// every record is stored one interval after the one before, and there is no sleep while the
// communication stand-in reports itself active.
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
constexpr float kInterval = 20.0f;
constexpr long long kIntervalMs = 20000;
constexpr int64_t kTicksPerInterval = kIntervalMs * 10000LL;  // 100 ns ticks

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
        ASSERT_NO_FATAL_FAILURE(recordchain::StartConfigManager(m_config, "sysmgr_group"));
        recordchain::UseStartIntervalForMain(*m_config);
        // The chain brought up as start-up does: storage, sensors, then the recorder.
        m_storage = std::make_unique<CStorageManagerClient>("sysmgr_group");
        ASSERT_TRUE(m_storage->Create(TRUE, nullptr));
        ASSERT_EQ(m_storage->Init(), 0);
        m_sensors = std::make_unique<CSensorManagerClient>("sysmgr_group");
        ASSERT_TRUE(m_sensors->Create(TRUE, nullptr));
        ASSERT_EQ(m_sensors->Init(), 0);
        m_recorder = std::make_unique<CGroupRecorderClient>("sysmgr_group");
        ASSERT_TRUE(m_recorder->Create(TRUE, nullptr));
        ASSERT_EQ(m_recorder->Init(), 0);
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
        }
        m_sm.reset();
        if (m_recorder) m_recorder->StopGroup(0);
        m_sensor.Stop();
        m_recorder.reset();
        m_sensors.reset();
        m_storage.reset();
        m_config.reset();
        m_layout.reset();
        EXPECT_TRUE(kelptest::LeaveHostTest(m_folder.path(), 30000)) << "a host program did not end with its last client";
    }

    // The earliest time the recording components gave the system manager for their next work, on
    // the device clock (ms since 1970): the sensor manager's start of the next measurement (the
    // sensor's receive window before the record's time) or the recorder's next event. Asked until
    // one of them reports a schedule.
    long long ScheduledMs() {
        long long earliest = 0;
        EXPECT_TRUE(WaitUntil([&] {
            earliest = 0;
            CComComponentStatus recorder, sensors;
            for (auto* status : {&recorder, &sensors}) {
                const LONG r = status == &recorder ? m_recorder->GetComponentStatus(status)
                                                   : m_sensors->GetComponentStatus(status);
                if (r != 0 || status->GetStatus() != 1) continue;
                const long long ms = platform::SystemTimeToUnixMs(status->GetTime().GetSystemTime());
                if (earliest == 0 || ms < earliest) earliest = ms;
            }
            return earliest != 0;
        }, 30000));
        return earliest;
    }

    // The records of the session's data files, in order.
    static std::vector<storagetest::DataFileRecord> Records(const CString& folder) {
        std::vector<storagetest::DataFileRecord> records;
        for (const std::string& file : storagetest::DataFiles(folder)) {
            storagetest::DataFileContent content = storagetest::ReadDataFile(file);
            EXPECT_EQ(content.error, "") << file;
            records.insert(records.end(), content.records.begin(), content.records.end());
        }
        return records;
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
};

TEST_F(SystemManagerRealGroupTest, SleepsBetweenMeasurementsOfARealGroupAndStoresEveryRecord) {
    // The board wakes 1 s before the time a component scheduled.
    recordchain::ChangeNode(*m_config, "KLP4100-1001", [](CXmlNodeConfig& node) {
        CXmlProperty* margin = enginetest::FindProperty(node, 1, "Sleep Settings", "Time Margin Before Wakeup");
        ASSERT_NE(margin, nullptr);
        ASSERT_TRUE(margin->SetInstanceValue(0, "1", TRUE));
    });
    ASSERT_EQ(m_recorder->StartGroup(0, kInterval), 0);
    const long long started = platform::DeviceNowMs();
    CStorageSessionSummary summary;
    ASSERT_EQ(m_storage->GetSessionFileInfo(0, &summary), 0);
    const CString folder = summary.GetFolder();
    ASSERT_FALSE(folder.IsEmpty());

    m_sm = std::make_unique<CSystemManagerImplement>();
    EXPECT_EQ(m_sm->Init(), 0);
    // A lit display keeps the logger awake.
    EXPECT_EQ(m_sm->SetDisplayPower(FALSE), 0);

    // While the board sleeps, the time the recording components scheduled, by sleep (the count of
    // granted ones).
    std::map<DWORD, long long> scheduled;
    auto sample = [&] {
        const DWORD granted = sb::SleepsGranted();
        if (granted > 0 && sb::IsAsleep() && scheduled.count(granted) == 0) scheduled[granted] = ScheduledMs();
    };
    // Two sleeps between measurements.
    ASSERT_TRUE(WaitUntil([&] {
        sample();
        return sb::SleepRecords().size() >= 2;
    }, 120000)) << "sleeps granted " << sb::SleepsGranted();

    // While the communication server is busy, the board stays awake over two whole intervals.
    ASSERT_TRUE(scripted::SetAnswer("CommunicationServer", "GetComponentStatus", scripted::kActive));
    ASSERT_TRUE(WaitUntil([] { return !sb::IsAsleep(); }, 30000));
    const DWORD grantedWhileActive = sb::SleepsGranted();
    const size_t recordsWhileActive = Records(folder).size();
    ASSERT_TRUE(WaitUntil([&] { return Records(folder).size() >= recordsWhileActive + 2; }, 90000));
    EXPECT_EQ(sb::SleepsGranted(), grantedWhileActive);
    // Idle again: it sleeps once more.
    ASSERT_TRUE(scripted::SetAnswer("CommunicationServer", "GetComponentStatus", ""));
    const size_t sleptBefore = sb::SleepRecords().size();
    ASSERT_TRUE(WaitUntil([&] {
        sample();
        return sb::SleepRecords().size() > sleptBefore;
    }, 90000));
    // ... and measures after it.
    const long long lastWake = sb::SleepRecords().back().wakeMs;
    ASSERT_TRUE(WaitUntil([&] { return m_sensor.PollTimes().back() > lastWake; }, 30000));

    const long long stopped = platform::DeviceNowMs();
    ASSERT_EQ(m_recorder->StopGroup(0), 0);
    m_sm.reset();

    // Every sleep was ended by its timer, armed 1 s before the next scheduled work, and woke before
    // the measurement then due.
    const std::vector<sb::SleepRecord> sleeps = sb::SleepRecords();
    const std::vector<long long> polls = m_sensor.PollTimes();
    ASSERT_EQ(scheduled.size(), sleeps.size());
    DWORD granted = 0;
    for (const auto& [count, scheduledTime] : scheduled) {
        const sb::SleepRecord& s = sleeps[granted++];
        SCOPED_TRACE("sleep " + std::to_string(count) + " from " + std::to_string(s.startMs));
        EXPECT_EQ(s.source, "timer");
        EXPECT_EQ(s.plannedMs, scheduledTime - 1000);
        EXPECT_GE(s.wakeMs, s.plannedMs);
        EXPECT_LT(s.wakeMs, scheduledTime);
        // The next poll came after the wake-up, in the measurement then due.
        auto next = std::find_if(polls.begin(), polls.end(), [&](long long p) { return p >= s.wakeMs; });
        ASSERT_NE(next, polls.end());
        EXPECT_GE(*next, scheduledTime);
        EXPECT_LT(*next, scheduledTime + kIntervalMs);
    }
    // Nothing was measured while the board slept: no poll of the sensor, no board measurement.
    for (long long poll : polls)
        for (const sb::SleepRecord& s : sleeps)
            EXPECT_FALSE(poll > s.startMs && poll < s.wakeMs) << "poll at " << poll << " in the sleep from " << s.startMs;
    for (const std::string& call : sb::CallsWhileAsleep()) EXPECT_EQ(call.find("MSP1"), std::string::npos) << call;

    // Every event from the start to the stop made its record, numbered on, one interval after the
    // one before: none was missed around a sleep.
    const std::vector<storagetest::DataFileRecord> records = Records(folder);
    const long long events = (stopped - started) / kIntervalMs;  // the stop may cut the last one short
    EXPECT_GE(static_cast<long long>(records.size()), events);
    EXPECT_LE(static_cast<long long>(records.size()), events + 1);
    int64_t previous = 0;
    for (size_t r = 0; r < records.size(); ++r) {
        SCOPED_TRACE("record " + std::to_string(r + 1));
        EXPECT_EQ(records[r].Number(), static_cast<int32_t>(r + 1));
        const int64_t time = recordchain::TicksOf(records[r].Bytes(5));
        if (r > 0) {
            EXPECT_EQ(time - previous, kTicksPerInterval);
        }
        previous = time;
    }
    ASSERT_EQ(m_storage->GetSessionFileInfo(0, &summary), 0);
    EXPECT_EQ(summary.GetRecordsLost(), 0);
}

}  // namespace system_real_group_test
