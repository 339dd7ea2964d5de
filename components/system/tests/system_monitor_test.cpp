// The system monitor on the simulated board: the supply voltage's states with their hysteresis,
// the board temperature, the ignored block without samples, the board's error counters and
// scheduler alarms, and the notifications of every kind with their texts, levels and values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "components/system/SystemMonitor.h"
#include "platform/board/simboard.h"
#include "platform/testsupport/ErrorLogTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace system_monitor_test {

namespace sb = platform::simboard;

// "ID level info value|value|..." of a notification.
std::string Text(const CXmlNotification& n) {
    std::string t = std::to_string(n.GetID()) + " " + std::to_string(n.GetLevel()) + " " + n.GetInfo().GetString();
    for (int i = 0; i < n.GetValueCount(); ++i) t += (i == 0 ? " " : "|") + std::string(n.GetValue(i)->GetValue().GetString());
    return t;
}

class SystemMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_monitor = std::make_unique<CSystemMonitor>();
        m_monitor->SetPoster([this](std::unique_ptr<CXmlNotification> n) { m_posted.push_back(Text(*n)); });
    }
    // Sets the input voltage's last value and the sample count of the board's block.
    static void SetVoltage(float v, DWORD samples = 1) {
        sb::Bytes block = sb::GetValue("MSP1", "system_monitor");
        std::memcpy(block.data() + 64, &v, 4);
        std::memcpy(block.data() + 148, &samples, 4);
        sb::SetValue("MSP1", "system_monitor", block);
    }
    static bool Logged(const std::string& text) {
        for (const kelptest::LogLine& l : kelptest::LogLines())
            if (l.text == text) return true;
        return false;
    }

    platform::ScopedDeviceFolder m_folder{"kelp-sysmon"};
    std::unique_ptr<CSystemMonitor> m_monitor;
    std::vector<std::string> m_posted;
};

TEST_F(SystemMonitorTest, InputVoltageStatesWithHysteresis) {
    m_monitor->SetMonitorSettings(10000, TRUE, 2000, TRUE, 11.0f, 30.0f, TRUE, 80.0f, TRUE);
    struct Step {
        float volts;
        std::vector<std::string> posted;
    };
    const Step steps[] = {
        {12.0f, {}},
        {11.0f, {"421 20 Input voltage low 1|11.000000"}},  // equal to the low limit is low
        {11.5f, {}},                                         // 0.5 above: still low
        {11.6f, {"421 10 Input voltage OK 0|11.600000"}},
        {11.0f, {"421 20 Input voltage low 1|11.000000"}},
        // From low straight to high: two notifications.
        {30.0f, {"421 10 Input voltage OK 0|30.000000", "421 20 Input voltage high 2|30.000000"}},
        {12.3456f, {"421 10 Input voltage OK 0|12.345600"}},
    };
    for (const Step& s : steps) {
        m_posted.clear();
        SetVoltage(s.volts);
        m_monitor->CheckPowerStatus();
        EXPECT_EQ(m_posted, s.posted) << s.volts;
    }
    EXPECT_TRUE(Logged("High voltage: 30.0 V"));
    // A block without samples changes nothing; a non-finite reading is ignored.
    m_posted.clear();
    SetVoltage(5.0f, 0);
    EXPECT_FALSE(m_monitor->CheckPowerStatus());
    SetVoltage(std::nanf(""), 5);
    EXPECT_FALSE(m_monitor->CheckPowerStatus());
    EXPECT_TRUE(m_posted.empty());
}

TEST_F(SystemMonitorTest, TemperatureHighAtTheThresholdAndBackHalfADegreeBelow) {
    // The defaults before any settings: 80.0 degrees, notifications on.
    sb::SetTemperature(80.0);
    EXPECT_TRUE(m_monitor->CheckMainBoardTemperature());
    EXPECT_EQ(m_posted, std::vector<std::string>{"430 20 Sytem temperature high 2|80.000000"});
    sb::SetTemperature(79.5);
    m_monitor->CheckMainBoardTemperature();
    EXPECT_EQ(m_posted.size(), 1u);  // 0.5 below is not enough
    sb::SetTemperature(79.0);
    m_monitor->CheckMainBoardTemperature();
    EXPECT_EQ(m_posted.back(), "430 10 System temperature OK 0|79.000000");
    // A failed read reports nothing and keeps the last temperature.
    sb::FailCall("KIP1", 0x42035);
    EXPECT_FALSE(m_monitor->CheckMainBoardTemperature());
    EXPECT_DOUBLE_EQ(m_monitor->GetTemperature(), 79.0);
    EXPECT_TRUE(Logged("Failed to get mainboard tempeterature"));
}

TEST_F(SystemMonitorTest, BoardCountersAndSchedulerAlarmsAreLoggedOnceThenCleared) {
    sb::Bytes log(124, 0);
    const auto put = [&log](int word, DWORD v) { std::memcpy(log.data() + word * 4, &v, 4); };
    put(14, 2);                      // BrownoutResetNr
    put(1, 9);                       // not reported one by one
    put(11, (0x1234u << 16) | 0x7000u);
    sb::SetValue("MSP1", "error_log", log);
    EXPECT_TRUE(m_monitor->CheckMSPErrorLog());
    EXPECT_TRUE(Logged("BrownoutResetNr is 2"));
    EXPECT_TRUE(Logged("Scheduler alarm Analog: (4660) Command: 2, Task:3, Channel: 4"));
    EXPECT_TRUE(Logged("Scheduler alarm Unknown device: (28672) Command: 0, Task:0, Channel: 0"));
    const auto calls = sb::RecordedCalls("MSP1");
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.back().code, 0x420ADu);  // cleared after the read
}

TEST(SystemNotifications, TextsAndLevelsOfEveryKind) {
    struct Row {
        std::unique_ptr<CXmlNotification> n;
        const char* expected;
    };
    Row rows[] = {
        {CSystemMonitor::MakeRAMNotification(1, 100, 50), "410 30 RAM status unknown 1|100|50"},
        {CSystemMonitor::MakeSDNotification(1, 0, 0), "401 20 SD Card removed 1|0|0"},
        {CSystemMonitor::MakeSDNotification(3, 1000, -5), "401 30 SD Card full 3|1000|0"},
        {CSystemMonitor::MakePowerNotification(3, 1.0f), "421 30 Unknown status 3|1.000000"},
        {CSystemMonitor::MakeTemperatureNotification(7, -1.5f), "430 30 Unknown status 7|-1.500000"},
        {CSystemMonitor::MakeRAMNotification(2, 10, 1), "410 20 RAM low memory 2|10|1"},
    };
    for (const Row& r : rows) EXPECT_EQ(Text(*r.n), r.expected);
}

}  // namespace system_monitor_test
