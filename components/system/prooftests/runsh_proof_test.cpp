// The logger as an operator starts it: scripts/run.sh on a temporary device folder (deckscreen
// offscreen with every host program the logger installs), a serial sensor polled on a
// pseudo-terminal and group "Main" recording every 60 s. Everything is checked from outside: the
// display's power and deckscreen's picture, the simulated board's sleep record, the sensor's polls,
// the records the storage manager stored, a key pressed through deckscreen's control socket and an
// adjustment of the clock asked of the time manager.
//   - the screen darkens 30 s after the last key;
//   - the board sleeps between the measurements, each sleep ended by its timer 1 s before the
//     measurement the recording components scheduled, and nothing is measured while it sleeps;
//   - every record lands on its time, one interval after the one before;
//   - a key lights the screen again;
//   - +1 h moves the clock once, and the records after it are one interval apart again.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "clients/ConfigManagerClient.h"
#include "clients/GroupRecorderClient.h"
#include "clients/LayoutManagerClient.h"
#include "clients/SensorManagerClient.h"
#include "clients/StorageManagerClient.h"
#include "common/ComponentStatus.h"
#include "components/recorder/tests/RecordChainSupport.h"
#include "components/system/tests/RecordingChainSupport.h"
#include "gui/deckscreen/tests/DeckscreenDriver.h"
#include "platform/board/simboard.h"
#include "platform/device/device.h"
#include "platform/runtime/comserver.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/testsupport/PseudoTerminalPeer.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "sensors/lineprobe/tests/PolledSensorDevice.h"
#include "sensors/lineprobe/tests/PolledSensorPeer.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlLayout.h"

namespace runsh_proof_test {

namespace sb = platform::simboard;
using kelptest::WaitUntil;

constexpr const char* kSensorID = "S1";
constexpr const char* kPlatformNode = "KS8-77";
constexpr long long kIntervalMs = 60000;
constexpr long long kAdjustmentMs = 3600000;
constexpr DWORD kDisplayOn = 1, kDisplayOff = 4;

DWORD DisplayPower() { return sb::GetWord("KIP1", "display_power"); }

bool Black(const QImage& picture) {
    if (picture.isNull()) return false;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (qGray(picture.pixel(x, y)) > 8) return false;
    return true;
}

// A record's time (node 5, 100 ns ticks from the year 1) on the device clock in ms since 1970.
long long RecordMs(const storagetest::DataFileRecord& record) {
    constexpr long long kMsFromYearOneToUnix = 62135596800000LL;
    return recordchain::TicksOf(record.Bytes(5)) / 10000 - kMsFromYearOneToUnix;
}

std::vector<storagetest::DataFileRecord> Records(const CString& folder) { return systemchain::SessionRecords(folder); }

std::string Stamp(long long ms) {
    SYSTEMTIME st{};
    platform::UnixMsToSystemTime(ms, &st);
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", st.wHour, st.wMinute, st.wSecond, st.wMilliseconds);
    return text;
}

class RunScriptProofTest : public ::testing::Test {
protected:
    void SetUp() override {
        // What the logger installs for its sensors, and the group recorder.
        ASSERT_NO_FATAL_FAILURE(serialtest::EnterSensorHosts());
        ASSERT_EQ(platform::RegisterComponentLibrary("\\Windows\\cyclerun.dll"), S_OK);
        ASSERT_EQ(kelptest::RunProgram("\\Windows\\cyclerund.exe", {"/RegServer"}), 0);
        ASSERT_TRUE(m_peer.ok());
        std::deque<std::string> answers;
        for (int n = 1; n <= 1000; ++n) answers.push_back("12.5," + std::to_string(n) + ",-3.25\r\n");
        m_sensor.Script(answers);
        ASSERT_NO_FATAL_FAILURE(ConfigureDevice());
        // The components configured end with their last client: the logger starts them afresh.
        ASSERT_TRUE(kelptest::EndDeviceProcesses(m_folder.path())) << "a host did not end with its last client";
    }

    void TearDown() override {
        if (HasFailure()) std::printf("--- run.sh's output\n%s\n", m_program.Log().c_str());
        m_recorder.reset();
        m_storage.reset();
        m_sensors.reset();
        EXPECT_TRUE(m_program.Stop()) << "deckscreen did not end cleanly";
        m_sensor.Stop();
        // Whatever is left on the device folder is ended here, also when the test failed.
        EXPECT_TRUE(kelptest::LeaveHostTest(m_folder.path())) << "a host did not end with deckscreen";
    }

    // The device as an operator's PC leaves it: the polled sensor in the layout of instrument KS8
    // 77 (its LAN chip off: a logger with a LAN chip does not sleep, and without one the
    // communication server opens no LAN server, so this test leaves TCP port 61234 to the tests
    // that need it for minutes on end), group "Main" on the interval its start names, the board waking 1 s
    // before the scheduled work and the display going off after 30 s without a key; flashed.
    void ConfigureDevice() {
        // The instrument first: the platform node is named after it.
        CLayoutManagerClient instrument("runsh");
        ASSERT_TRUE(instrument.Create(TRUE, nullptr));
        instrument.Init();
        CXmlLayout edited;
        ASSERT_EQ(instrument.GetLayoutObject(&edited), 0);
        edited.m_HardwareLayout.m_Instrument.m_ProductNumber.SetValue("KS8");
        edited.m_HardwareLayout.m_Instrument.m_SerialNumber.SetValue("77");
        edited.m_HardwareLayout.m_Instrument.m_LANSettings.m_EnableChip.SetBool(FALSE);
        instrument.SetLayoutObject(&edited);
        CLayoutManagerClient layout("runsh");
        CConfigManagerClient config("runsh");
        ASSERT_NO_FATAL_FAILURE(serialtest::SetUpPolledSensor(layout, config, kSensorID));
        ASSERT_NO_FATAL_FAILURE(recordchain::UseStartIntervalForMain(config));
        ASSERT_NO_FATAL_FAILURE(recordchain::ChangeNode(config, kPlatformNode, [](CXmlNodeConfig& node) {
            const char* const settings[][3] = {{"Sleep Settings", "Time Margin Before Wakeup", "1"},
                                               {"Display Power Settings", "Display Off Wait Time", "30"}};
            for (const auto& s : settings) {
                CXmlProperty* p = serialtest::FindNodeProperty(node, s[0], s[1]);
                ASSERT_NE(p, nullptr) << s[1];
                ASSERT_TRUE(p->SetInstanceValue(0, s[2], TRUE)) << s[1];
            }
        }));
        ASSERT_EQ(config.FlashNodeConfig("TLX500-0"), 0);
        ASSERT_EQ(config.FlashNodeConfig(kPlatformNode), 0);
    }

    // scripts/run.sh with this build and the test's device folder; true once the home screen is up.
    bool Launch() {
        deckdriver::ControlledProgram::Launch launch;
        launch.program = std::string(KELP_SOURCE_DIR) + "/scripts/run.sh";
        launch.controlVariable = "KELPSTREAM_GUI_CONTROL";
        launch.socketName = "gui-control.sock";
        launch.logName = "runsh.log";
        launch.readyMarker = "home screen shown";
        launch.dropPrefixes = {"KELPSTREAM_GUI_", "KELPSTREAM_DEVICE=", "KELPSTREAM_BUILD=", "KELPSTREAM_BOARD_"};
        launch.extraEnv = {"KELPSTREAM_DEVICE=" + m_folder.path(), std::string("KELPSTREAM_BUILD=") + KELP_BUILD_DIR};
        return m_program.StartProgram(launch, 300000);
    }

    // The earliest time the recording components scheduled their next work, asked of their hosts.
    long long ScheduledMs() { return systemchain::ScheduledMs(*m_recorder, *m_sensors); }

    CString SessionFolder() {
        CStorageSessionSummary summary;
        return m_storage->GetSessionFileInfo(0, &summary) == 0 ? summary.GetFolder() : CString();
    }

    // Every record of a session: numbered on from 1, one interval after the one before, its sensor
    // polled in the two seconds before its time. Polls earlier than `stepFrom` (on the clock before
    // the adjustment) are counted on the clock after it: a record due just after the step is made
    // of the measurement started just before it. A record due less than two seconds after
    // `setUpMs`, when the group's start returned, came before its sensor could be polled for it
    // (however long the start took on a loaded machine).
    void CheckSession(const char* what, const std::vector<storagetest::DataFileRecord>& records,
                      long long stepFrom = LLONG_MIN, long long setUpMs = LLONG_MIN) {
        SCOPED_TRACE(what);
        std::vector<long long> polls = m_sensor.PollTimes();
        for (long long& p : polls) p += p < stepFrom ? kAdjustmentMs : 0;
        for (long long p : polls) std::printf("proof: poll %s\n", Stamp(p).c_str());
        for (size_t r = 0; r < records.size(); ++r) {
            SCOPED_TRACE("record " + std::to_string(r + 1));
            const long long at = RecordMs(records[r]);
            std::printf("proof: %s record %d at %s\n", what, records[r].Number(), Stamp(at).c_str());
            EXPECT_EQ(records[r].Number(), static_cast<int32_t>(r + 1));
            if (r > 0) {
                EXPECT_EQ(at - RecordMs(records[r - 1]), kIntervalMs);
            }
            if (setUpMs != LLONG_MIN && at < setUpMs + 2000) continue;
            EXPECT_TRUE(std::any_of(polls.begin(), polls.end(), [&](long long p) { return p >= at - 2000 && p <= at; }))
                << "no poll in the two seconds before " << Stamp(at);
        }
    }

    platform::ScopedDeviceFolder m_folder{"kelp-runsh"};
    kelptest::PseudoTerminalPeer m_peer{serialtest::kPort};
    serialtest::PolledSensor m_sensor{m_peer};
    deckdriver::ControlledProgram m_program;
    std::unique_ptr<CGroupRecorderClient> m_recorder;
    std::unique_ptr<CSensorManagerClient> m_sensors;
    std::unique_ptr<CStorageManagerClient> m_storage;
};

TEST_F(RunScriptProofTest, AGroupEverySixtySecondsSleepsBetweenRecordsAndTakesAnHourForward) {
    ASSERT_TRUE(Launch()) << m_program.Log();
    std::printf("proof: run.sh up, deckscreen pid %d\n", static_cast<int>(m_program.Pid()));
    // The logger's own hosts, reached as a PC program reaches them.
    m_recorder = std::make_unique<CGroupRecorderClient>("runsh");
    m_sensors = std::make_unique<CSensorManagerClient>("runsh");
    m_storage = std::make_unique<CStorageManagerClient>("runsh");
    ASSERT_TRUE(m_recorder->Create(TRUE, nullptr));
    ASSERT_TRUE(m_sensors->Create(TRUE, nullptr));
    ASSERT_TRUE(m_storage->Create(TRUE, nullptr));
    const long long started = platform::DeviceNowMs();
    ASSERT_EQ(m_recorder->StartGroup(0, static_cast<float>(kIntervalMs / 1000)), 0);
    const long long setUp = platform::DeviceNowMs();
    std::printf("proof: group started at %s, set up at %s\n", Stamp(started).c_str(), Stamp(setUp).c_str());
    const CString first = SessionFolder();
    ASSERT_FALSE(first.IsEmpty());

    // The screen darkens 30 s after the last key.
    ASSERT_TRUE(WaitUntil([] { return DisplayPower() == kDisplayOn; }, 60000));
    const long long key = platform::DeviceNowMs();
    ASSERT_EQ(m_program.Command("key Down"), "ok");
    ASSERT_TRUE(WaitUntil([] { return DisplayPower() == kDisplayOff; }, 180000));
    const long long dark = platform::DeviceNowMs();
    std::printf("proof: key at %s, display off at %s (%.1f s)\n", Stamp(key).c_str(), Stamp(dark).c_str(),
                (dark - key) / 1000.0);
    EXPECT_GE(dark - key, 30000);
    EXPECT_LT(dark - key, 30000 + 60000);
    EXPECT_TRUE(WaitUntil([&] { return Black(m_program.ReadSnapshot("dark.png")); }, 30000));

    // The board sleeps between the measurements: by sleep (the count of granted ones), the time
    // the recording components scheduled while it slept.
    std::map<DWORD, long long> scheduled;
    ASSERT_TRUE(WaitUntil([&] {
        const DWORD granted = sb::SleepsGranted();
        if (granted > 0 && sb::IsAsleep() && scheduled.count(granted) == 0) scheduled[granted] = ScheduledMs();
        return sb::SleepRecords().size() >= 2 && !sb::IsAsleep();
    }, 600000)) << "sleeps granted " << sb::SleepsGranted();
    const std::vector<sb::SleepRecord> sleeps = sb::SleepRecords();
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<long long> polls = m_sensor.PollTimes();
        return !polls.empty() && polls.back() > sleeps.back().wakeMs;
    }, 120000));
    const std::vector<long long> polls = m_sensor.PollTimes();
    for (const sb::SleepRecord& s : sleeps) {
        SCOPED_TRACE("sleep from " + Stamp(s.startMs));
        std::printf("proof: sleep %s, planned wake %s, woke %s by %s\n", Stamp(s.startMs).c_str(),
                    Stamp(s.plannedMs).c_str(), Stamp(s.wakeMs).c_str(), s.source.c_str());
        EXPECT_EQ(s.source, "timer");
        EXPECT_GE(s.wakeMs, s.plannedMs);
        auto next = std::find_if(polls.begin(), polls.end(), [&](long long p) { return p >= s.wakeMs; });
        ASSERT_NE(next, polls.end());
        std::printf("proof:   next poll %s\n", Stamp(*next).c_str());
        EXPECT_GE(*next, s.plannedMs + 1000);
        EXPECT_LT(*next, s.plannedMs + kIntervalMs);
        for (long long p : polls) EXPECT_FALSE(p > s.startMs && p < s.wakeMs) << "poll at " << Stamp(p);
    }
    // The sleeps whose schedule was read while the board slept woke 1 s before it.
    for (const auto& [count, at] : scheduled) {
        if (count == 0 || count > sleeps.size() || at == 0) continue;
        SCOPED_TRACE("sleep " + std::to_string(count));
        EXPECT_EQ(sleeps[count - 1].plannedMs, at - 1000) << "scheduled " << Stamp(at);
        EXPECT_LT(sleeps[count - 1].wakeMs, at);
    }
    EXPECT_GE(scheduled.size(), 2u);
    for (const std::string& call : sb::CallsWhileAsleep()) EXPECT_EQ(call.find("MSP1"), std::string::npos) << call;

    // A key lights the screen again (a sleeping board wakes with it).
    ASSERT_TRUE(
        WaitUntil([&] { return m_program.Command("key Down") == "ok" && DisplayPower() == kDisplayOn; }, 60000));
    EXPECT_TRUE(WaitUntil([&] {
        const QImage picture = m_program.ReadSnapshot("lit.png");
        return !picture.isNull() && !Black(picture) && deckdriver::HasInk(picture, QRect(0, 0, 320, 240));
    }, 30000));
    std::printf("proof: a key lit the display at %s\n", Stamp(platform::DeviceNowMs()).c_str());

    // +1 h through the time manager, once the session holds two records: the clock moves once; the
    // recorder ends its session (a record not yet due goes with it) and records on in a new one
    // after the hour.
    ASSERT_TRUE(WaitUntil([&] { return Records(first).size() >= 2; }, 200000));
    const long long requested = platform::DeviceNowMs();
    const long long offset = requested - platform::HostNowMs();
    ASSERT_NO_FATAL_FAILURE(systemchain::RequestTimeAdjustment("runsh", kAdjustmentMs));
    ASSERT_TRUE(WaitUntil([&] { return platform::DeviceNowMs() - platform::HostNowMs() - offset > kAdjustmentMs / 2; },
                          180000));
    std::printf("proof: clock moved to %s\n", Stamp(platform::DeviceNowMs()).c_str());
    CString second;
    ASSERT_TRUE(WaitUntil([&] {
        second = SessionFolder();
        return !second.IsEmpty() && second != first && Records(second).size() >= 2;
    }, 400000)) << "session " << SessionFolder().GetString();
    EXPECT_NEAR(static_cast<double>(platform::DeviceNowMs() - platform::HostNowMs() - offset),
                static_cast<double>(kAdjustmentMs), 1000.0);  // moved once
    ASSERT_EQ(m_recorder->StopGroup(0), 0);
    const std::vector<storagetest::DataFileRecord> old = Records(first), after = Records(second);
    ASSERT_GE(old.size(), 2u);
    CheckSession("before", old, LLONG_MIN, setUp);
    CheckSession("after", after, requested + kAdjustmentMs / 2);
    const long long gap = RecordMs(after.front()) - RecordMs(old.back());
    EXPECT_GT(gap, kAdjustmentMs);
    EXPECT_LT(gap, kAdjustmentMs + 3 * kIntervalMs);
    CStorageSessionSummary summary;
    ASSERT_EQ(m_storage->GetSessionFileInfo(0, &summary), 0);
    EXPECT_EQ(summary.GetRecordsLost(), 0);
    std::printf("proof: %zu sleeps, %zu records before and %zu after the hour, gap %.1f s\n", sleeps.size(),
                old.size(), after.size(), gap / 1000.0);
}

}  // namespace runsh_proof_test
