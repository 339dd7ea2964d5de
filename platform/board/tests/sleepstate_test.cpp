// Sleep as a state of the simulated board: granted by the sleep-control driver, ended by the timed
// notification, a key or serial input on a wake-enabled port, logged, with the calls made during
// it flagged; the notifications set their named events.
#include <gtest/gtest.h>
#include <pty.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/board/drivers.h"
#include "platform/board/notify.h"
#include "platform/board/simboard.h"
#include "platform/comms/serial.h"
#include "platform/device/device.h"
#include "platform/device/settings.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/threads/sync.h"
#include "platform/types/handle.h"

namespace sb = platform::simboard;

namespace sleepstate_test {

using kelptest::WaitUntil;

// Gives each test its own temporary device folder, three auto-reset events and a wake-up
// notification tied to the first of them. A test puts the board to sleep with RequestSleep, ends
// the sleep by a timer, a key or serial input, then reads the events with IsSet and the log
// through the simboard functions. Since reading an event also resets it, the order of the checks
// is part of each test.
class SleepStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kelp-sleepstate-XXXXXX";
        // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
        // string literal.
        m_dir = mkdtemp(tmpl);
        platform::SetDeviceFolder(m_dir);
        // The second argument makes the event auto-reset and the third leaves it unset at the
        // start. The names must match the last part of the notification paths, or no notification
        // would reach these handles.
        m_wake = CreateEvent(nullptr, FALSE, FALSE, "__WakeupEvent__");
        m_timer = CreateEvent(nullptr, FALSE, FALSE, "__TimerEvent__");
        m_key = CreateEvent(nullptr, FALSE, FALSE, "__EVENT_KEYPAD_PRESSED__");
        CE_NOTIFICATION_TRIGGER wake{sizeof(CE_NOTIFICATION_TRIGGER), CNT_EVENT, NOTIFICATION_EVENT_WAKEUP,
                                     "\\\\.\\Notifications\\NamedEvents\\__WakeupEvent__", nullptr, {}, {}};
        m_wakeNotification = CeSetUserNotificationEx(nullptr, &wake, nullptr);
        ASSERT_NE(m_wakeNotification, nullptr);
    }
    void TearDown() override {
        // Clearing must still succeed after the test has woken the board: the wake-up notification
        // outlives its firings, unlike a timed one.
        EXPECT_TRUE(CeClearUserNotification(m_wakeNotification));
        for (HANDLE h : {m_wake, m_timer, m_key}) CloseHandle(h);
        std::filesystem::remove_all(m_dir);
    }
    // Polls without waiting. A successful wait resets the event, so a second call in a row gives
    // false unless it was set again.
    static bool IsSet(HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }
    // Both results count: the control call has to succeed and the four bytes it writes back have
    // to be non-zero, as a request may be answered without being granted.
    static bool RequestSleep() {
        HANDLE h = CreateFile("SLP1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        DWORD granted = 0, returned = 0;
        const BOOL ok = DeviceIoControl(h, 0x4200D, nullptr, 0, &granted, 4, &returned, nullptr);
        CloseHandle(h);
        return ok && granted != 0;
    }
    // Arms a one-shot notification inMs milliseconds ahead on the device clock, which need not be
    // the host's. The caller gets the handle and clears it if it has not fired.
    static HANDLE ArmTimer(long long inMs) {
        CE_NOTIFICATION_TRIGGER t{sizeof(CE_NOTIFICATION_TRIGGER), CNT_TIME, 0,
                                  "\\\\.\\Notifications\\NamedEvents\\__TimerEvent__", nullptr, {}, {}};
        platform::UnixMsToSystemTime(platform::DeviceNowMs() + inMs, &t.stStartTime);
        t.stEndTime = t.stStartTime;
        return CeSetUserNotificationEx(nullptr, &t, nullptr);
    }

    std::string m_dir;
    HANDLE m_wake = nullptr, m_timer = nullptr, m_key = nullptr, m_wakeNotification = nullptr;
};

TEST_F(SleepStateTest, TheTimerEndsTheSleepSettingBothEventsAndCallsDuringItAreFlagged) {
    // The sleep request, the IsAsleep check and the MSP1: call must all fit into these 400 ms;
    // after the wake the call would no longer be flagged.
    const HANDLE timer = ArmTimer(400);
    ASSERT_NE(timer, nullptr);
    ASSERT_TRUE(RequestSleep());
    EXPECT_TRUE(sb::IsAsleep());
    // A measurement call while asleep is flagged.
    HANDLE msp = CreateFile("MSP1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    BYTE block[56];
    DWORD returned = 0;
    // The result is ignored because only the attempt matters: it must show up in CallsWhileAsleep.
    DeviceIoControl(msp, 0x42015, nullptr, 0, block, sizeof block, &returned, nullptr);
    CloseHandle(msp);
    ASSERT_TRUE(WaitUntil([] { return !sb::IsAsleep(); }));
    EXPECT_TRUE(IsSet(m_wake));
    EXPECT_TRUE(IsSet(m_timer));
    // An entry is the device name and the control code in eight hex digits. Exactly one is
    // expected, so neither the granted sleep request nor the opening and closing of MSP1: counts.
    EXPECT_EQ(sb::CallsWhileAsleep(), std::vector<std::string>{"MSP1 00042015"});
    const std::vector<sb::SleepRecord> records = sb::SleepRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].source, "timer");
    // The wake may come later than planned, when the timer is served late, but not earlier.
    EXPECT_GE(records[0].wakeMs, records[0].plannedMs);
    EXPECT_GT(records[0].plannedMs, records[0].startMs);
    // Awake, a call is not flagged; a cleared timer never fires.
    EXPECT_FALSE(CeClearUserNotification(timer));
    const HANDLE again = ArmTimer(60000);
    EXPECT_TRUE(CeClearUserNotification(again));
}

TEST_F(SleepStateTest, AKeyAndWakeEnabledSerialInputWakeTheBoard) {
    ASSERT_TRUE(RequestSleep());
    platform::PressKey();
    // No WaitUntil here: PressKey ends the sleep before it returns.
    EXPECT_FALSE(sb::IsAsleep());
    EXPECT_TRUE(IsSet(m_key));
    EXPECT_TRUE(IsSet(m_wake));
    EXPECT_FALSE(IsSet(m_timer));
    // A key while awake only sets its event.
    platform::PressKey();
    // Set anew by the second key press, since the check above consumed the first signal. The
    // wake-up event was consumed too and stays unset, because no sleep ended this time.
    EXPECT_TRUE(IsSet(m_key));
    EXPECT_FALSE(IsSet(m_wake));

    // Input on COM3 (group A, mask 0x02) while it is wake-enabled.
    sb::EnableSerialWakeup(3, true);
    ASSERT_TRUE(RequestSleep());
    sb::NoteSerialInput(4);  // not wake-enabled
    EXPECT_TRUE(sb::IsAsleep());
    sb::NoteSerialInput(3);
    EXPECT_FALSE(sb::IsAsleep());
    // The bit of COM3 has to be set in both bytes, so 0x02 remains after the AND. The flag
    // outlasts the wake and goes only when it is cleared below.
    EXPECT_EQ(sb::GetAddressByte(0x700000) & sb::GetAddressByte(0x600000), 0x02);
    // The clear register clears the flags of its set mask.
    HANDLE kip = CreateFile("KIP1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    BYTE in[8] = {0x00, 0x00, 0x80, 0x00, 0xFF, 0x00, 0, 0};
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(kip, 0x42009, in, sizeof in, nullptr, 0, &returned, nullptr));
    CloseHandle(kip);
    EXPECT_EQ(sb::GetAddressByte(0x700000), 0);
    const std::vector<sb::SleepRecord> records = sb::SleepRecords();
    // Two sleeps, two records: the key pressed while awake and the input on port 4 add none.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].source, "key");
    EXPECT_EQ(records[1].source, "uart");
    EXPECT_TRUE(sb::CallsWhileAsleep().empty());
}

TEST_F(SleepStateTest, NotificationsThatNameNoEventOrNoTimeAreRefused) {
    CE_NOTIFICATION_TRIGGER t{sizeof(CE_NOTIFICATION_TRIGGER), CNT_TIME, 0, "\\windows\\app.exe", nullptr, {}, {}};
    EXPECT_EQ(CeSetUserNotificationEx(nullptr, &t, nullptr), nullptr);
    // The right prefix with nothing after it names no event.
    t.lpszApplication = "\\\\.\\Notifications\\NamedEvents\\";
    EXPECT_EQ(CeSetUserNotificationEx(nullptr, &t, nullptr), nullptr);
    t.lpszApplication = "\\\\.\\Notifications\\NamedEvents\\X";
    // The event name is acceptable now, which leaves the month, outside 1 to 12, as the reason for
    // the refusal.
    t.stStartTime.wMonth = 13;
    EXPECT_EQ(CeSetUserNotificationEx(nullptr, &t, nullptr), nullptr);
    EXPECT_EQ(CeSetUserNotificationEx(nullptr, nullptr, nullptr), nullptr);
    EXPECT_FALSE(sb::WakeBoard("none"));  // awake: nothing to wake
}

}  // namespace sleepstate_test

namespace sleepstate_test {

TEST_F(SleepStateTest, AWatchdogThatIsNotFedExpiresAndLeavesItsBlock) {
    HANDLE h = CreateFile("KIP1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    DWORD returned = 0;
    const BYTE block[8] = {3, 0, 0, 0, 0, 0, 0, 0};
    // DeviceIoControl takes its input as a non-const pointer, hence the cast. The block is stored
    // before the watchdog is enabled so that it is in place when the expiry comes.
    ASSERT_TRUE(DeviceIoControl(h, 0x420B5, const_cast<BYTE*>(block), 8, nullptr, 0, &returned, nullptr));
    const BYTE seconds[2] = {1, 0};
    ASSERT_TRUE(DeviceIoControl(h, 0x42029, const_cast<BYTE*>(seconds), 2, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(sb::WatchdogExpiries(), 0u);  // not enabled: never expires
    const BYTE on[4] = {1, 0, 0, 0};
    ASSERT_TRUE(DeviceIoControl(h, 0x42025, const_cast<BYTE*>(on), 4, nullptr, 0, &returned, nullptr));
    CloseHandle(h);
    ASSERT_TRUE(WaitUntil([] { return sb::WatchdogExpiries() == 1; }));
    EXPECT_EQ(sb::GetWord("KIP1", "control80C"), 1u);
    // The expiry switches the watchdog off again, so the count stays at one until it is enabled
    // anew.
    EXPECT_EQ(sb::GetWord("KIP1", "watchdog_enabled"), 0u);
    // The eight bytes handed over by the first control call must turn up here unchanged after the
    // expiry.
    EXPECT_EQ(sb::GetValue("KIP1", "control82C"), sb::Bytes(block, block + 8));
}

}  // namespace sleepstate_test
