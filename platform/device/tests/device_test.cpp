#include "platform/device/device.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

class DeviceFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kelp-device-XXXXXX";
        m_dir = mkdtemp(tmpl);
        platform::SetDeviceFolder(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    std::string m_dir;
};

TEST_F(DeviceFolderTest, VolumesExistAndPathsMatchWithoutCase) {
    EXPECT_TRUE(fs::is_directory(m_dir + "/SD Card"));
    EXPECT_TRUE(fs::is_directory(m_dir + "/S-Flash"));
    EXPECT_TRUE(fs::is_directory(m_dir + "/S8F"));
    EXPECT_TRUE(fs::is_directory(m_dir + "/Windows"));
    fs::create_directories(m_dir + "/SD Card/Logs");
    EXPECT_EQ(platform::DevicePathToHost("\\SD Card\\Logs\\x.txt"), m_dir + "/SD Card/Logs/x.txt");
    EXPECT_EQ(platform::DevicePathToHost("SD CARD\\StartupConfig.txt"), m_dir + "/SD Card/StartupConfig.txt");
    EXPECT_EQ(platform::DevicePathToHost("\\windows\\benchlink.exe"), m_dir + "/Windows/benchlink.exe");
    EXPECT_EQ(platform::DevicePathToHost("\\SD Card\\..\\..\\..\\etc\\passwd"), m_dir + "/etc/passwd");
}

// Names that exist are matched without case at every depth, also after a missing name was left
// behind by ".."; names that do not exist are kept as given; a name that exists as given wins over
// another spelling; "." and ".." never leave the device folder.
TEST_F(DeviceFolderTest, PathsMatchExistingNamesAtEveryDepth) {
    fs::create_directories(m_dir + "/SD Card/Logs/Modem");
    fs::create_directories(m_dir + "/SD Card/DATA");
    fs::create_directories(m_dir + "/SD Card/Data");
    std::ofstream(m_dir + "/SD Card/Logs/x.txt") << "x";
    const struct {
        const char* device;
        const char* host;  // below the device folder
    } cases[] = {
        {"\\SD Card\\Logs\\x.txt", "/SD Card/Logs/x.txt"},            // all exact
        {"\\SD Card\\Logs\\X.TXT", "/SD Card/Logs/x.txt"},            // the last name in another case
        {"\\sd card\\LOGS\\X.txt", "/SD Card/Logs/x.txt"},            // every name in another case
        {"\\sd card\\logs\\new.txt", "/SD Card/Logs/new.txt"},        // a new file in an existing folder
        {"\\SD Card\\logs\\MODEM", "/SD Card/Logs/Modem"},            // a folder
        {"\\SD Card\\nothere\\LOGS\\x.txt", "/SD Card/nothere/LOGS/x.txt"},  // below a missing name
        {"\\SD Card\\nothere\\..\\logs\\X.TXT", "/SD Card/Logs/x.txt"},      // back from a missing name
        {"\\SD Card\\a\\b\\..\\..\\LOGS\\x.txt", "/SD Card/Logs/x.txt"},
        {"\\SD Card\\.\\logs\\.\\x.txt", "/SD Card/Logs/x.txt"},
        {"..\\..\\sd card\\Logs", "/SD Card/Logs"},
        {"\\SD Card\\Logs\\..\\..\\..\\..", ""},
        {"\\SD Card\\DATA", "/SD Card/DATA"},
        {"\\SD Card\\Data", "/SD Card/Data"},
        {"\\", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::DevicePathToHost(c.device), m_dir + c.host) << c.device;
}

TEST_F(DeviceFolderTest, SetSystemTimeMovesTheDeviceClockOnly) {
    SYSTEMTIME want{2030, 6, 0, 15, 12, 30, 45, 500};
    ASSERT_TRUE(SetSystemTime(&want));
    SYSTEMTIME now;
    GetSystemTime(&now);
    EXPECT_EQ(now.wYear, 2030);
    EXPECT_EQ(now.wMonth, 6);
    EXPECT_EQ(now.wDay, 15);
    EXPECT_EQ(now.wHour, 12);
    // A fresh device folder starts at the host's time again.
    platform::SetDeviceFolder(m_dir + "/other");
    GetSystemTime(&now);
    EXPECT_LT(now.wYear, 2030);
    fs::remove_all(m_dir + "/other");
    SYSTEMTIME bad{2030, 13, 0, 15, 12, 30, 45, 500};
    EXPECT_FALSE(SetSystemTime(&bad));
}

TEST(DeviceClockTest, CivilDateConversionsRoundTrip) {
    struct Case { long long ms; WORD y, mo, d, h, mi, s, msec; };
    const Case cases[] = {
        {0, 1970, 1, 1, 0, 0, 0, 0},
        {-1, 1969, 12, 31, 23, 59, 59, 999},
        {951782400000LL, 2000, 2, 29, 0, 0, 0, 0},
        {978307200000LL, 2001, 1, 1, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SYSTEMTIME st;
        platform::UnixMsToSystemTime(c.ms, &st);
        EXPECT_EQ(st.wYear, c.y);
        EXPECT_EQ(st.wMonth, c.mo);
        EXPECT_EQ(st.wDay, c.d);
        EXPECT_EQ(st.wHour, c.h);
        EXPECT_EQ(st.wMilliseconds, c.msec);
        EXPECT_EQ(platform::SystemTimeToUnixMs(st), c.ms);
    }
    FILETIME ft;
    SYSTEMTIME st{2001, 1, 0, 1, 0, 0, 0, 0};
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear, 2001);
    EXPECT_EQ(back.wDayOfWeek, 1);  // a Monday
}
