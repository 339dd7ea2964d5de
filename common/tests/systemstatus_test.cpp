// The system manager's value objects against byte layouts written out here (the sleep status list,
// the power data taken from the board's block, the drive status), and its driver calls on the
// simulated board (RTC trim, external clock with drift, start-up settings, display light).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/KernelIOProxy.h"
#include "common/SleepStatus.h"
#include "common/StorageObjects.h"
#include "common/tests/archive_test_util.h"
#include "platform/board/simboard.h"
#include "platform/device/device.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/types/handle.h"
#include "platform/board/drivers.h"

namespace systemstatus_test {

using testutil::ArchiveBytes;
using testutil::LoadBytes;
using testutil::MakeTime;
namespace sb = platform::simboard;

TEST(SleepStatus, ArchiveLayoutAndLoadingReplacesTheEntries) {
    CSleepStatus status;
    status.SetSleeplessCount(2);
    const CSystemTime t = MakeTime(2026, 12, 17, 16, 0, 5, 250);
    status.Add(new CComComponentStatus("Watchdog", 1, 1, t));
    status.Add(new CComComponentStatus("B", 0, 0, CSystemTime::GetDefaultTime()));
    status.Add(nullptr);
    const std::vector<BYTE> expected = testutil::Bytes()
                                           .Long(2)
                                           .Long(2)
                                           .Str("Watchdog").Long(1).Long(1).Time(t)
                                           .Str("B").Long(0).Long(0).Time(CSystemTime::GetDefaultTime())
                                           .b;
    EXPECT_EQ(ArchiveBytes(status), expected);

    CSleepStatus loaded;
    loaded.Add(new CComComponentStatus("old", 1, 1, t));
    bool all = false;
    ASSERT_TRUE(LoadBytes(loaded, expected, &all));
    EXPECT_TRUE(all);
    ASSERT_EQ(loaded.GetCount(), 2);
    EXPECT_EQ(loaded.GetSleeplessCount(), 2);
    EXPECT_EQ(loaded.GetAt(0)->GetName(), CString("Watchdog"));
    EXPECT_EQ(loaded.GetAt(1)->GetName(), CString("B"));
    EXPECT_EQ(loaded.GetAt(2), nullptr);
    // A count larger than the bytes can hold is refused, not allocated.
    CSleepStatus bad;
    EXPECT_FALSE(LoadBytes(bad, testutil::Bytes().Long(0).Long(0x7FFFFFFF).b));
    for (size_t cut = 0; cut < expected.size(); ++cut) EXPECT_FALSE(LoadBytes(bad, expected, cut)) << cut;
}

TEST(PowerMonitorData, TakesTheBoardBlockAndThresholds) {
    std::vector<BYTE> block(152, 0);
    for (int r = 0; r < 9; ++r)
        for (int k = 0; k < 4; ++k) {
            const float f = static_cast<float>(r * 10 + k);
            std::memcpy(block.data() + r * 16 + k * 4, &f, 4);
        }
    const float active = 42.5f;
    std::memcpy(block.data() + 144, &active, 4);
    const LONG samples = 77;
    std::memcpy(block.data() + 148, &samples, 4);
    CPowerMonitorData data;
    data.SetBlock(block.data());
    EXPECT_EQ(data.GetChannel(CPowerMonitorData::InputPowerVoltage).last, 40.0f);
    EXPECT_EQ(data.GetChannel(CPowerMonitorData::InputPowerVoltage).average, 43.0f);
    EXPECT_EQ(data.GetCoreActive(), 42.5f);
    EXPECT_EQ(data.GetSamples(), 77);
    EXPECT_FALSE(data.SetThresholds(11.0f, 30.0f));
    EXPECT_TRUE(data.SetThresholds(11.0f, 28.0f));
    EXPECT_EQ(data.GetHighInputVoltageLimit(), 28.0f);

    // The archive: both times, the nine records, low, high, active share, samples: 192 bytes.
    testutil::Bytes expected;
    expected.Time(data.GetFirstTime()).Time(data.GetSecondTime());
    for (int r = 0; r < 9; ++r)
        for (int k = 0; k < 4; ++k) expected.Float(static_cast<float>(r * 10 + k));
    expected.Float(11.0f).Float(28.0f).Float(42.5f).Long(77);
    EXPECT_EQ(ArchiveBytes(data), expected.b);
    EXPECT_EQ(expected.b.size(), 192u);
}

class Drive : public CSDDriveData {
public:
    Drive(LONG valid, LONG free) : CSDDriveData(10000, 500) {
        m_lValid = valid;
        m_lFree = m_lAvailable = free;
        m_lTotal = 1000000;
    }
    BOOL Update() override { return FALSE; }
};

TEST(DriveStatus, RemovedFullLowAndOk) {
    struct Row {
        LONG valid, free, status;
    };
    for (const Row& row : {Row{0, 500000, 1}, Row{1, 500, 3}, Row{1, 400, 3}, Row{1, 10500, 2}, Row{1, 10501, 0}}) {
        Drive d(row.valid, row.free);
        EXPECT_EQ(d.GetStatus(), row.status) << row.valid << " " << row.free;
    }
    Drive d(1, 10501);
    EXPECT_FALSE(d.SetLowLimit(10000));
    EXPECT_TRUE(d.SetLowLimit(20000));
    EXPECT_EQ(d.GetStatus(), 2);
}

class SystemDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kelp-sysdrv-XXXXXX";
        m_dir = mkdtemp(tmpl);
        platform::SetDeviceFolder(m_dir);
        ASSERT_TRUE(m_kip.Open());
    }
    void TearDown() override {
        m_kip.Close();
        std::filesystem::remove_all(m_dir);
    }
    // The external clock's lead over the device clock in ms, as read through the driver: it lies
    // between the leads over the device clock read just before and just after (a stall of the test
    // between the readings widens the range, never moves it).
    struct Lead {
        long long low, high;
    };
    Lead RtcLead() {
        const long long before = platform::DeviceNowMs();
        SYSTEMTIME rtc{};
        EXPECT_TRUE(m_kip.GetExternalRtc(&rtc));
        const long long after = platform::DeviceNowMs();
        const long long at = platform::SystemTimeToUnixMs(rtc);
        return {at - after, at - before};
    }
    // True when the lead may be within `tolerance` of anything from `lowest` to `highest`.
    static bool Within(const Lead& lead, long long lowest, long long highest, long long tolerance) {
        return lead.low <= highest + tolerance && lead.high >= lowest - tolerance;
    }
    std::string m_dir;
    CKernelIOProxy m_kip;
};

TEST_F(SystemDriverTest, TrimStartupSettingsAndDisplayLight) {
    DWORD trim = 0;
    ASSERT_TRUE(m_kip.GetRTCTrim(&trim));
    EXPECT_EQ(trim, 0x8000u);
    ASSERT_TRUE(m_kip.SetRTCTrim(0x7FF8));
    ASSERT_TRUE(m_kip.GetRTCTrim(&trim));
    EXPECT_EQ(trim, 0x7FF8u);
    sb::ShortAnswer("KIP1", 0x42011, 3, 1);
    EXPECT_FALSE(m_kip.GetRTCTrim(&trim));

    std::vector<BYTE> settings(160, 0);
    ASSERT_TRUE(m_kip.GetStartupSettings(settings.data()));
    settings[0] = 1;
    settings[159] = 0xAB;
    ASSERT_TRUE(m_kip.SetStartupSettings(settings.data()));
    std::vector<BYTE> back(160, 0);
    ASSERT_TRUE(m_kip.GetStartupSettings(back.data()));
    EXPECT_EQ(back, settings);
    sb::ShortAnswer("KIP1", 0x420C5, 159, 1);
    EXPECT_FALSE(m_kip.GetStartupSettings(back.data()));

    ASSERT_TRUE(m_kip.SetDisplayLight(TRUE));
    EXPECT_EQ(sb::GetAddressByte(0x400000) & 0x10, 0x10);
    ASSERT_TRUE(m_kip.SetDisplayLight(FALSE));
    EXPECT_EQ(sb::GetAddressByte(0x400000) & 0x10, 0);

    CKernelIOProxy closed;
    EXPECT_FALSE(closed.GetRTCTrim(&trim));
    SYSTEMTIME rtc{};
    EXPECT_FALSE(closed.GetExternalRtc(&rtc));
}

TEST_F(SystemDriverTest, ExternalClockDriftsAndTheTrimPullsItBack) {
    EXPECT_TRUE(Within(RtcLead(), 0, 0, 50));
    // Set 2 s ahead of the device clock as read here: the clock keeps that lead, less the time
    // until the driver took the setting.
    const long long setFrom = platform::DeviceNowMs();
    SYSTEMTIME ahead{};
    platform::UnixMsToSystemTime(setFrom + 2000, &ahead);
    ASSERT_TRUE(m_kip.SetRTCTrim(0x8000));
    HANDLE h = CreateFile("KIP1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(h, 0x420E1, &ahead, sizeof ahead, nullptr, 0, &returned, nullptr));
    CloseHandle(h);
    const long long setDone = platform::DeviceNowMs();
    EXPECT_TRUE(Within(RtcLead(), 2000 - (setDone - setFrom), 2000, 50));
    // A drift of +100000 ppm (10 %) shows within a short wait; the slowing trim takes 244 ppm off.
    sb::SetWord("KIP1", "rtc_drift_ppm", 100000);
    ASSERT_TRUE(m_kip.SetRTCTrim(0x8000));  // folds the rate change in
    const long long before = RtcLead().high;
    ASSERT_TRUE(kelptest::WaitUntil([&] { return RtcLead().low > before + 20; }));
    sb::SetWord("KIP1", "rtc_drift_ppm", static_cast<DWORD>(-100000));
    ASSERT_TRUE(m_kip.SetRTCTrim(0x7FF8));
    const long long high = RtcLead().low;
    ASSERT_TRUE(kelptest::WaitUntil([&] { return RtcLead().high < high - 20; }));
}

}  // namespace systemstatus_test
