/*
 * Drives the display's power state through the ExtEscape calls a program would use, and checks it
 * against DisplayPowerState and the stored "display_power" word. Each test gets its own device
 * folder, so it starts from a fresh board and leaves nothing behind. The fixture's Set and Get
 * wrap the two escapes; the second test has the board fail or shorten chosen calls and then reads
 * the state again to show that it held.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/board/display.h"
#include "platform/board/simboard.h"
#include "platform/device/device.h"

namespace sb = platform::simboard;

namespace display_test {

class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into this array, so it must be writable.
        char tmpl[] = "/tmp/kelp-display-XXXXXX";
        m_dir = mkdtemp(tmpl);
        platform::SetDeviceFolder(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // The record names its own length, 12, while size is what the call claims, so a test can pass
    // a short one.
    static int Set(ULONG state, int size = 12) {
        VIDEO_POWER_MANAGEMENT record{12, 1, state};
        return ExtEscape(GetDC(nullptr), SETPOWERMANAGEMENT, size, reinterpret_cast<LPCSTR>(&record), 0, nullptr);
    }
    // The state the get escape reports, or -1 when it fails.
    static long Get() {
        VIDEO_POWER_MANAGEMENT record{0, 0, 0};
        const int r = ExtEscape(GetDC(nullptr), GETPOWERMANAGEMENT, 0, nullptr, sizeof record,
                                reinterpret_cast<LPSTR>(&record));
        if (r <= 0) return -1;
        EXPECT_EQ(record.Length, 12u);
        EXPECT_EQ(record.DPMSVersion, 1u);
        return static_cast<long>(record.PowerState);
    }

    std::string m_dir;
};

// The seven recorded calls are three Set and four Get; DisplayPowerState adds none.
TEST_F(DisplayTest, PowerStateIsKeptByTheBoardAndReadBack) {
    EXPECT_EQ(Get(), VideoPowerOn);  // a fresh board's display is on
    EXPECT_EQ(platform::DisplayPowerState(), VideoPowerOn);
    EXPECT_GT(Set(VideoPowerOff), 0);
    EXPECT_EQ(Get(), VideoPowerOff);
    EXPECT_EQ(platform::DisplayPowerState(), VideoPowerOff);
    EXPECT_EQ(sb::GetWord("KIP1", "display_power"), 4u);
    EXPECT_GT(Set(VideoPowerOn), 0);
    EXPECT_EQ(Get(), VideoPowerOn);
    // Stand-by and suspend keep the display lit, as the board's driver does.
    EXPECT_GT(Set(VideoPowerStandBy), 0);
    EXPECT_EQ(Get(), VideoPowerOn);
    // Every escape is a recorded call of the board.
    EXPECT_EQ(sb::RecordedCalls("KIP1").size(), 7u);
}

TEST_F(DisplayTest, BadCallsAndDriverFaultsFailWithoutChangingTheState) {
    EXPECT_LT(Set(VideoPowerOff, 8), 0);  // a short record
    EXPECT_LT(ExtEscape(nullptr, SETPOWERMANAGEMENT, 0, nullptr, 0, nullptr), 0);
    EXPECT_LT(ExtEscape(GetDC(nullptr), GETPOWERMANAGEMENT, 0, nullptr, 4, nullptr), 0);
    EXPECT_EQ(ExtEscape(GetDC(nullptr), 0x1234, 0, nullptr, 0, nullptr), 0);
    int code = SETPOWERMANAGEMENT;
    EXPECT_EQ(ExtEscape(GetDC(nullptr), QUERYESCSUPPORT, 4, reinterpret_cast<LPCSTR>(&code), 0, nullptr), 1);
    code = 0x1234;
    EXPECT_EQ(ExtEscape(GetDC(nullptr), QUERYESCSUPPORT, 4, reinterpret_cast<LPCSTR>(&code), 0, nullptr), 0);
    sb::FailCall("KIP1", SETPOWERMANAGEMENT);
    EXPECT_LT(Set(VideoPowerOff), 0);
    EXPECT_EQ(Get(), VideoPowerOn);
    // Limited to one call, like the short answer below, so the last Get succeeds again.
    sb::FailCall("KIP1", GETPOWERMANAGEMENT, ERROR_GEN_FAILURE, 1);
    EXPECT_EQ(Get(), -1);
    sb::ShortAnswer("KIP1", GETPOWERMANAGEMENT, 8, 1);
    EXPECT_EQ(Get(), -1);
    EXPECT_EQ(Get(), VideoPowerOn);
}

}  // namespace display_test
