// The system manager in process, with the scripted stand-ins behind their real host programs and
// the real time manager: the status list, sleep and wake (by the timer and by a key) with recovery
// in list order, time adjustments of one hour, the forced reset, notifications while the
// communication server hangs, the display's temperature guard and the getters from four threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clients/TimeManagerClient.h"
#include "common/ComponentStatus.h"
#include "common/FileUtils.h"
#include "common/SerialPort.h"
#include "common/SleepStatus.h"
#include "common/VarClass.h"
#include "components/system/SystemManagerImplement.h"
#include "gui/testsupport/ScriptedComponents.h"
#include "platform/board/notify.h"
#include "platform/board/simboard.h"
#include "platform/device/device.h"
#include "platform/testsupport/ErrorLogTestSupport.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/testsupport/PseudoTerminalPeer.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "platform/threads/sync.h"
#include "platform/types/handle.h"

namespace system_manager_test {

namespace sb = platform::simboard;
using kelptest::WaitUntil;

// The order of the installed stand-ins in the system manager's list.
const std::vector<std::string> kInstalled = {"CommunicationServer", "TimeManager",   "GroupRecorder",
                                             "StorageManager",      "SensorManager", "ModemManager",
                                             "NetworkServiceManager"};

// A component's port opened as a wake-up source; keeps what it received.
class WakeSourcePort : public CSerialPort {
public:
    void OnReceiveText(const CString& text) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_received += text.GetString();
    }
    std::string Received() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_received;
    }

private:
    std::mutex m_lock;
    std::string m_received;
};

class SystemManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(kelptest::EnterHostTest(
            {"\\Windows\\kelptest_guistandins.dll", "\\Windows\\clockkeeper.dll"},
            {"\\Windows\\cyclerund.exe", "\\Windows\\probehubd.exe", "\\Windows\\recvaultd.exe", "\\Windows\\linkhubd.exe",
             "\\Windows\\dialcored.exe", "\\Windows\\netcourierd.exe", "\\Windows\\clockkeeperd.exe"}));
    }
    void TearDown() override {
        if (HasFailure()) {
            for (const kelptest::LogLine& l : kelptest::LogLines())
                std::printf("log %d %s %s %s: %s\n", l.level, l.className.c_str(), l.method.c_str(), l.category.c_str(),
                            l.text.c_str());
            for (const std::string& line : scripted::Lines(scripted::OrderFile()))
                if (line.find("GetComponentStatus") == std::string::npos) std::printf("order %s\n", line.c_str());
            if (m_sm) {
                std::printf("service intervals %lu\n", m_sm->ServiceIntervals());
                VARIANT v;
                VariantInit(&v);
                const LONG r = m_sm->GetStatus(&v);
                CSleepStatus status;
                if (RetrieveVARClass(&status, &v)) {
                    std::printf("status %ld, sleepless %ld\n", static_cast<long>(r),
                                static_cast<long>(status.GetSleeplessCount()));
                    for (int i = 0; i < status.GetCount(); ++i)
                        std::printf("  %s %ld %ld %s\n", status.GetAt(i)->GetName().GetString(),
                                    static_cast<long>(status.GetAt(i)->GetStatus()),
                                    static_cast<long>(status.GetAt(i)->GetValue()),
                                    status.GetAt(i)->GetTime().FormatISO8601(TRUE).GetString());
                }
                VariantClear(&v);
            }
        }
        // A commit held by the time manager's stand-in answers, so that its call thread can end.
        scripted::SetAnswer("TimeManager", "CommitTimeAdjustment", "");
        m_sm.reset();
        EXPECT_TRUE(kelptest::LeaveHostTest(m_folder.path()));
    }
    void Start() {
        m_sm = std::make_unique<CSystemManagerImplement>();
        // The layout and configuration managers are not installed here: their calls fail, the rest
        // goes on with the default settings.
        EXPECT_EQ(m_sm->Init(), RESULT_COM_CALL_ERROR);
    }
    static std::string At(LONGLONG msFromNow) {
        return std::string("at:") + CSystemTime::GetCurrentTime().Plus(msFromNow).FormatISO8601(TRUE).GetString();
    }
    // The calls of one method in the order file, by component.
    static std::vector<std::string> CallsOf(const std::string& method, size_t from = 0) {
        std::vector<std::string> who;
        const std::vector<std::string> order = scripted::Lines(scripted::OrderFile());
        for (size_t i = from; i < order.size(); ++i) {
            const size_t dot = order[i].find('.');
            if (order[i].compare(dot + 1, std::string::npos, method) == 0) who.push_back(order[i].substr(0, dot));
        }
        return who;
    }
    static bool HasLogLine(const std::string& text) {
        for (const kelptest::LogLine& l : kelptest::LogLines())
            if (l.text.find(text) != std::string::npos) return true;
        return false;
    }

    platform::ScopedDeviceFolder m_folder{"kelp-sysmgr"};
    std::unique_ptr<CSystemManagerImplement> m_sm;
};

TEST_F(SystemManagerTest, StatusListsTheWatchdogAndTheInstalledComponentsInOrder) {
    Start();
    VARIANT v;
    VariantInit(&v);
    ASSERT_EQ(m_sm->GetStatus(&v), 0);
    CSleepStatus status;
    ASSERT_TRUE(RetrieveVARClass(&status, &v));
    VariantClear(&v);
    ASSERT_EQ(status.GetCount(), 1 + static_cast<int>(kInstalled.size()));
    EXPECT_EQ(status.GetAt(0)->GetName(), CString("Watchdog"));
    EXPECT_EQ(status.GetAt(3)->GetName(), CString("GroupRecorder"));
    // A component that stays silent is left out and makes the result an error; the others answer.
    ASSERT_TRUE(scripted::SetAnswer("ModemManager", "GetComponentStatus", scripted::kSilent));
    VariantInit(&v);
    EXPECT_EQ(m_sm->GetStatus(&v), RESULT_COM_CALL_ERROR);
    ASSERT_TRUE(RetrieveVARClass(&status, &v));
    VariantClear(&v);
    EXPECT_EQ(status.GetCount(), static_cast<int>(kInstalled.size()));
    // The silent call is still open: the next poll does not call it a second time.
    const long long calls = scripted::Calls("ModemManager", "GetComponentStatus");
    VariantInit(&v);
    EXPECT_EQ(m_sm->GetStatus(&v), RESULT_COM_CALL_ERROR);
    VariantClear(&v);
    EXPECT_EQ(scripted::Calls("ModemManager", "GetComponentStatus"), calls);
    ASSERT_TRUE(scripted::SetAnswer("ModemManager", "GetComponentStatus", ""));
    EXPECT_EQ(m_sm->Init(), RESULT_REINIT_NOT_ALLOWED);
}

TEST_F(SystemManagerTest, SleepsUntilASecondBeforeTheScheduleAndWakesByTimerAndByKey) {
    Start();
    // Far enough ahead for a loaded machine to take its two idle intervals first.
    const CSystemTime at = CSystemTime::GetCurrentTime().Plus(30000);
    ASSERT_TRUE(scripted::SetAnswer("GroupRecorder", "GetComponentStatus",
                                    std::string("at:") + at.FormatISO8601(TRUE).GetString()));
    // A lit display keeps the logger awake.
    EXPECT_EQ(m_sm->SetDisplayPower(FALSE), 0);
    ASSERT_TRUE(WaitUntil([] { return sb::SleepsGranted() >= 1; }, 30000));
    ASSERT_TRUE(WaitUntil([] { return sb::SleepRecords().size() >= 1; }, 60000));
    sb::SleepRecord first = sb::SleepRecords()[0];
    EXPECT_EQ(first.source, "timer");
    EXPECT_EQ(first.plannedMs, platform::SystemTimeToUnixMs(at.GetSystemTime()) - 1000);
    EXPECT_GE(first.wakeMs, first.plannedMs);
    // Prepared by the components that take part, recovered by every installed one in list order.
    EXPECT_EQ(CallsOf("PrepareForSleep"), (std::vector<std::string>{"CommunicationServer", "ModemManager"}));
    ASSERT_TRUE(WaitUntil([] { return CallsOf("RecoverFromSleep").size() >= 6; }));
    EXPECT_EQ(CallsOf("RecoverFromSleep"),
              (std::vector<std::string>{"CommunicationServer", "GroupRecorder", "StorageManager", "SensorManager",
                                        "ModemManager", "NetworkServiceManager"}));

    // Asleep again until a key: the keypad event, the wake-up, the recovery and the display on.
    ASSERT_TRUE(scripted::SetAnswer("GroupRecorder", "GetComponentStatus", At(60000)));
    ASSERT_TRUE(WaitUntil([] { return sb::SleepsGranted() >= 2 && sb::IsAsleep(); }, 40000));
    EXPECT_EQ(sb::GetWord("KIP1", "display_power"), 4u);
    const size_t recovered = CallsOf("RecoverFromSleep").size();
    platform::PressKey();
    ASSERT_TRUE(WaitUntil([&] { return CallsOf("RecoverFromSleep").size() >= recovered + 6; }));
    EXPECT_EQ(sb::SleepRecords().back().source, "key");
    ASSERT_TRUE(WaitUntil([] { return sb::GetWord("KIP1", "display_power") == 1; }));
    // Nothing measured while the board slept.
    for (const std::string& call : sb::CallsWhileAsleep()) EXPECT_EQ(call.find("MSP1"), std::string::npos) << call;
}

// A port a component opened as a wake-up source (a GPS receiver awaiting its fix) wakes the board
// when its peer sends: the sleep ends by "uart" with the port's flag set, the component reads what
// came, and every component recovers in list order. The flag is cleared before the next sleep.
TEST_F(SystemManagerTest, InputOnAWakeEnabledSerialPortWakesTheBoard) {
    constexpr unsigned kPort = 5;
    constexpr BYTE kPortFlag = 0x01;  // COM5: UART group B (enable 0x900000, flags 0xA00000)
    kelptest::PseudoTerminalPeer peer(kPort);
    ASSERT_TRUE(peer.ok());
    WakeSourcePort port;
    ASSERT_TRUE(port.Open(kPort, 9600, 8, ONESTOPBIT, NOPARITY, 0, FALSE, TRUE));
    EXPECT_NE(sb::GetAddressByte(0x900000) & kPortFlag, 0);  // wake-enabled
    Start();
    ASSERT_TRUE(scripted::SetAnswer("GroupRecorder", "GetComponentStatus", At(60000)));
    EXPECT_EQ(m_sm->SetDisplayPower(FALSE), 0);
    ASSERT_TRUE(WaitUntil([] { return sb::IsAsleep(); }, 40000));
    const size_t recovered = CallsOf("RecoverFromSleep").size();
    ASSERT_TRUE(peer.Send("$GPZDA,120000.00,17,12,2026,00,00*6B\r\n", 5000));
    ASSERT_TRUE(WaitUntil([&] { return CallsOf("RecoverFromSleep").size() >= recovered + 6; }));
    ASSERT_FALSE(sb::SleepRecords().empty());
    EXPECT_EQ(sb::SleepRecords().back().source, "uart");
    EXPECT_LT(sb::SleepRecords().back().wakeMs, sb::SleepRecords().back().plannedMs);
    const std::vector<std::string> recoveries = CallsOf("RecoverFromSleep");
    EXPECT_EQ(std::vector<std::string>(recoveries.begin() + static_cast<long>(recovered), recoveries.end()),
              (std::vector<std::string>{"CommunicationServer", "GroupRecorder", "StorageManager", "SensorManager",
                                        "ModemManager", "NetworkServiceManager"}));
    EXPECT_TRUE(WaitUntil([&] { return port.Received().find("$GPZDA") != std::string::npos; }));
    EXPECT_NE(sb::GetAddressByte(0xA00000) & kPortFlag, 0);
    // The next sleep starts with the flags cleared (a flag still set would keep the board awake).
    const DWORD granted = sb::SleepsGranted();
    ASSERT_TRUE(WaitUntil([&] { return sb::SleepsGranted() > granted && sb::IsAsleep(); }, 40000));
    EXPECT_EQ(sb::GetAddressByte(0xA00000) & kPortFlag, 0);
    port.Close();
}

TEST_F(SystemManagerTest, NoSleepWhileTheCommunicationServerIsActiveOrAComponentTurnsActiveWhilePreparing) {
    ASSERT_TRUE(scripted::SetAnswer("GroupRecorder", "GetComponentStatus", At(40000)));
    ASSERT_TRUE(scripted::SetAnswer("CommunicationServer", "GetComponentStatus", scripted::kActive));
    Start();
    EXPECT_EQ(m_sm->SetDisplayPower(FALSE), 0);
    ASSERT_TRUE(WaitUntil([&] { return m_sm->ServiceIntervals() >= 4; }, 30000));
    EXPECT_EQ(sb::SleepsGranted(), 0u);
    EXPECT_TRUE(CallsOf("PrepareForSleep").empty());
    // A preparation refused: the sleep is cancelled and every component recovers.
    ASSERT_TRUE(scripted::SetAnswer("ModemManager", "PrepareForSleep", scripted::kRefusing));
    ASSERT_TRUE(scripted::SetAnswer("CommunicationServer", "GetComponentStatus", ""));
    ASSERT_TRUE(WaitUntil([] { return CallsOf("RecoverFromSleep").size() >= 6; }, 30000));
    EXPECT_EQ(CallsOf("PrepareForSleep").back(), "ModemManager");
    EXPECT_EQ(sb::SleepsGranted(), 0u);
}

TEST_F(SystemManagerTest, AComponentThatHangsInAFanOutNeverLetsTheWatchdogExpire) {
    Start();
    ASSERT_TRUE(scripted::SetAnswer("ModemManager", "PrepareForSleep", scripted::kSilent));
    ASSERT_TRUE(scripted::SetAnswer("GroupRecorder", "GetComponentStatus", At(50000)));
    EXPECT_EQ(m_sm->SetDisplayPower(FALSE), 0);
    ASSERT_TRUE(WaitUntil([] { return scripted::Calls("ModemManager", "PrepareForSleep") >= 1; }, 40000));
    // The call is given up after its limit: the sleep is cancelled and the others recover (the
    // modem manager's call is still open, so it gets no second one).
    ASSERT_TRUE(WaitUntil([] { return CallsOf("RecoverFromSleep").size() >= 5; }, 40000));
    EXPECT_EQ(sb::SleepsGranted(), 0u);
    EXPECT_EQ(sb::WatchdogExpiries(), 0u);
    EXPECT_EQ(sb::GetWord("KIP1", "watchdog_enabled"), 1u);
    ASSERT_TRUE(scripted::SetAnswer("ModemManager", "PrepareForSleep", ""));
}

TEST_F(SystemManagerTest, TimeAdjustmentsMoveTheClockOnceAndTellTheComponentsTheMeasuredAmount) {
    Start();
    CTimeManagerClient time("test");
    ASSERT_TRUE(time.Create(TRUE, nullptr));
    const long long offset = platform::DeviceNowMs() - platform::HostNowMs();
    const DWORD operating = sb::GetWord("KIP1", "operating_time");
    for (LONGLONG step : {3600000LL, -3600000LL}) {
        const size_t told = CallsOf("TimeAdjustmentCommmitted " + std::to_string(step)).size();
        BOOL accepted = FALSE;
        ASSERT_EQ(time.RequestTimeAdjustment(step, &accepted), 0);
        ASSERT_TRUE(accepted);
        ASSERT_TRUE(WaitUntil(
            [&] { return CallsOf("TimeAdjustmentCommmitted " + std::to_string(step)).size() >= told + 3; }));
        EXPECT_EQ(CallsOf("PrepareForTimeAdjustment " + std::to_string(step)),
                  (std::vector<std::string>{"CommunicationServer", "GroupRecorder", "NetworkServiceManager"}));
        scripted::Lines(scripted::OrderFile());
        std::filesystem::remove(scripted::OrderFile());
    }
    // Moved once each way: back where it was, give or take the time the steps took.
    EXPECT_NEAR(static_cast<double>(platform::DeviceNowMs() - platform::HostNowMs()), static_cast<double>(offset), 100.0);
    // The stored times moved with the clock: no hour of operating time was counted.
    EXPECT_LE(sb::GetWord("KIP1", "operating_time"), operating + 2);
}

// The time manager's stand-in in place of the real one: a commit whose answer is lost (the clock
// moved, the call never returns) is passed on once with the amount the clock moved, logged as a
// failed commit and followed by one cancel as soon as the call has ended; failed commits and a
// failed fetch move nothing and are cancelled once. Each next request is accepted: no request is
// left pending.
TEST_F(SystemManagerTest, ACommitWhoseAnswerIsLostIsAppliedOnceAndEveryFailureCancelledOnce) {
    ASSERT_EQ(platform::RegisterComponentLibrary("\\Windows\\kelptest_guistandins.dll"), S_OK);
    Start();
    CTimeManagerClient time("test");
    ASSERT_TRUE(time.Create(TRUE, nullptr));
    const long long offset = platform::DeviceNowMs() - platform::HostNowMs();
    const DWORD operating = sb::GetWord("KIP1", "operating_time");
    const std::vector<std::string> kTakingPart = {"CommunicationServer", "GroupRecorder", "NetworkServiceManager"};
    const struct {
        const char* what;
        const char* fetch;   // the fetch's script
        const char* commit;  // the commit's script
        LONGLONG step;
        LONGLONG told;  // what the components hear; -1: not prepared, not told
        bool commitFailed;
    } cases[] = {
        {"the commit's answer lost", "", "lost", 3600000, 3600000, true},
        {"the commit refused", "", "fail:-1", -3600000, 0, true},
        {"the time manager busy", "", scripted::kRefusing, 7200000, 0, true},
        {"the fetch refused", scripted::kRefusing, "", 3600000, -1, false},
    };
    int failedCommits = 0;
    long long cancels = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(scripted::OrderFile());
        ASSERT_TRUE(scripted::SetAnswer("TimeManager", "GetRequestedTimeAdjustment", c.fetch));
        ASSERT_TRUE(scripted::SetAnswer("TimeManager", "CommitTimeAdjustment", c.commit));
        const long long commits = scripted::Calls("TimeManager", "CommitTimeAdjustment");
        BOOL accepted = FALSE;
        ASSERT_EQ(time.RequestTimeAdjustment(c.step, &accepted), 0);
        ASSERT_TRUE(accepted) << "a request was left pending";
        const std::string told = "TimeAdjustmentCommmitted " + std::to_string(c.told);
        if (c.told != -1) {
            ASSERT_TRUE(WaitUntil([&] { return CallsOf(told).size() >= kTakingPart.size(); }, 60000));
            EXPECT_EQ(CallsOf(told), kTakingPart);
            EXPECT_EQ(CallsOf("PrepareForTimeAdjustment " + std::to_string(c.step)), kTakingPart);
            EXPECT_EQ(scripted::Calls("TimeManager", "CommitTimeAdjustment"), commits + 1);
        } else {
            ASSERT_TRUE(WaitUntil([&] { return scripted::Calls("TimeManager", "CancelTimeAdjustment") > cancels; }));
            EXPECT_TRUE(CallsOf("PrepareForTimeAdjustment " + std::to_string(c.step)).empty());
            EXPECT_EQ(scripted::Calls("TimeManager", "CommitTimeAdjustment"), commits);
        }
        if (std::string(c.commit) == "lost") {
            // The commit is still open: the cancel waits for it instead of a second call.
            EXPECT_EQ(scripted::Calls("TimeManager", "CancelTimeAdjustment"), cancels);
            ASSERT_TRUE(scripted::SetAnswer("TimeManager", "CommitTimeAdjustment", ""));
        }
        ASSERT_TRUE(WaitUntil([&] { return scripted::Calls("TimeManager", "CancelTimeAdjustment") > cancels; }));
        EXPECT_EQ(scripted::Calls("TimeManager", "CancelTimeAdjustment"), ++cancels);
        failedCommits += c.commitFailed ? 1 : 0;
        EXPECT_TRUE(WaitUntil([&] {
            int lines = 0;
            for (const kelptest::LogLine& l : kelptest::LogLines()) lines += l.text == "CommitTimeAdjustment failed";
            return lines == failedCommits;
        }));
        EXPECT_EQ(HasLogLine("GetRequestedTimeAdjustment failed"), std::string(c.fetch) == scripted::kRefusing);
        // Moved once, by the lost commit alone.
        EXPECT_NEAR(static_cast<double>(platform::DeviceNowMs() - platform::HostNowMs() - offset), 3600000.0, 1000.0);
    }
    // Nothing more follows: a service interval later no component was prepared again.
    const unsigned long intervals = m_sm->ServiceIntervals();
    ASSERT_TRUE(WaitUntil([&] { return m_sm->ServiceIntervals() >= intervals + 2; }));
    EXPECT_EQ(scripted::Calls("TimeManager", "CommitTimeAdjustment"), 3);
    EXPECT_EQ(scripted::Calls("TimeManager", "GetRequestedTimeAdjustment"), 4);
    EXPECT_TRUE(CallsOf("PrepareForTimeAdjustment 3600000").empty());
    // The stored times moved with the clock: no hour of operating time was counted.
    EXPECT_LE(sb::GetWord("KIP1", "operating_time"), operating + 2);
}

TEST_F(SystemManagerTest, ACriticalResetArmsTheWatchdogForThreeSecondsWithItsBlock) {
    // The event is held open, as the components that set it hold it, so it is there when the
    // worker starts.
    HANDLE reset = CreateEvent(nullptr, FALSE, FALSE, "__EvDoCriticalReset__");
    Start();
    ASSERT_TRUE(WaitUntil([&] { return m_sm->ServiceIntervals() >= 1; }));
    SetEvent(reset);
    ASSERT_TRUE(WaitUntil([] { return sb::GetValue("KIP1", "control82C") == sb::Bytes({3, 0, 0, 0, 0, 0, 0, 0}); }));
    ASSERT_TRUE(WaitUntil([] { return sb::GetValue("KIP1", "watchdog_time") == sb::Bytes({3, 0}); }));
    EXPECT_EQ(sb::GetWord("KIP1", "watchdog_enabled"), 1u);
    EXPECT_TRUE(WaitUntil([] { return HasLogLine("Forceing watchdog"); }));
    // Nothing feeds it any more: it expires, and the block is there for the next start-up.
    ASSERT_TRUE(WaitUntil([] { return sb::WatchdogExpiries() == 1; }));
    EXPECT_EQ(sb::GetWord("KIP1", "control80C"), 1u);
    EXPECT_EQ(sb::GetValue("KIP1", "control82C"), sb::Bytes({3, 0, 0, 0, 0, 0, 0, 0}));
    CloseHandle(reset);
}

TEST_F(SystemManagerTest, TheSDStatusAnswersWhileANotificationPostHangs) {
    ASSERT_TRUE(scripted::SetAnswer("CommunicationServer", "PostNotificationMessage", scripted::kSilent));
    const std::string sd = ResolvedHostPath("\\SD Card");
    ASSERT_FALSE(sd.empty());
    Start();
    // The card goes: the notification is posted, and the server holds the post.
    std::filesystem::rename(sd, sd + ".gone");
    ASSERT_TRUE(WaitUntil([] { return scripted::Calls("CommunicationServer", "PostNotificationMessage") >= 1; }));
    for (int i = 0; i < 3; ++i) {
        VARIANT v;
        VariantInit(&v);
        ASSERT_EQ(m_sm->GetSDStatus(&v), 0);
        CSDCardDriveData data;
        ASSERT_TRUE(RetrieveVARClass(&data, &v));
        VariantClear(&v);
        EXPECT_EQ(data.GetStatus(), 1);
    }
    EXPECT_TRUE(scripted::RecordedNotifications().empty());
    ASSERT_TRUE(scripted::SetAnswer("CommunicationServer", "PostNotificationMessage", ""));
    ASSERT_TRUE(WaitUntil([] { return !scripted::RecordedNotifications().empty(); }));
    EXPECT_EQ(scripted::RecordedNotifications()[0].rfind("ID=401 Level=20 Info=SD Card removed Values=1|0|0", 0), 0u)
        << scripted::RecordedNotifications()[0];
    std::filesystem::rename(sd + ".gone", sd);
}

TEST_F(SystemManagerTest, TheDisplayFollowsTheTemperatureGuardWithItsHysteresis) {
    Start();
    ASSERT_EQ(sb::GetWord("KIP1", "display_power"), 1u);
    // The board reads the temperature in half degrees: at the limit it stays allowed; below it the
    // display goes off; back at the limit, 0 degrees above it, it stays off.
    sb::SetTemperature(-15.0);
    ASSERT_TRUE(WaitUntil([&] { return m_sm->ServiceIntervals() >= 2; }));
    EXPECT_EQ(sb::GetWord("KIP1", "display_power"), 1u);
    sb::SetTemperature(-15.5);
    ASSERT_TRUE(WaitUntil([] { return sb::GetWord("KIP1", "display_power") == 4; }));
    sb::SetTemperature(-15.0);
    const unsigned long intervals = m_sm->ServiceIntervals();
    ASSERT_TRUE(WaitUntil([&] { return m_sm->ServiceIntervals() >= intervals + 2; }));
    EXPECT_EQ(m_sm->SetDisplayPower(TRUE), 0);
    EXPECT_EQ(sb::GetWord("KIP1", "display_power"), 4u);  // still too cold
    sb::SetTemperature(-14.5);
    ASSERT_TRUE(WaitUntil([] { return HasLogLine("display is enabled"); }));
    EXPECT_EQ(sb::GetWord("KIP1", "display_power"), 4u);  // allowed, but only a request switches it on
    EXPECT_EQ(m_sm->SetDisplayPower(TRUE), 0);
    EXPECT_EQ(sb::GetWord("KIP1", "display_power"), 1u);
    // A failed light write is a failed request.
    sb::FailCall("KIP1", 0x42009);
    EXPECT_EQ(m_sm->SetDisplayPower(FALSE), -1);
    sb::ClearFaults("KIP1");
}

TEST_F(SystemManagerTest, GettersFromFourThreadsWhileTheWorkerRuns) {
    Start();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 20; ++i) {
                VARIANT v;
                VariantInit(&v);
                const LONG r = t == 0   ? m_sm->GetStatus(&v)
                               : t == 1 ? m_sm->GetSDStatus(&v)
                               : t == 2 ? m_sm->GetPowerMonitorData(&v)
                                        : m_sm->GetRAMStatus(&v);
                EXPECT_TRUE(r == 0 || (t == 0 && r == RESULT_COM_CALL_ERROR)) << t << " " << r;
                VariantClear(&v);
            }
        });
    }
    for (std::thread& th : threads) th.join();
}

}  // namespace system_manager_test
