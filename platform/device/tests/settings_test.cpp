/*
 * Checks lookup, number parsing and rewriting of settings against a real file in the current
 * device folder. The fixture deletes that file before and after each test, so no test sees
 * another's settings.
 */
#include "platform/device/settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/device/device.h"

namespace settings_test {

std::string FileText() {
    std::ifstream in(platform::DeviceSettingsFile(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override { std::remove(platform::DeviceSettingsFile().c_str()); }
    void TearDown() override { std::remove(platform::DeviceSettingsFile().c_str()); }
};

TEST_F(SettingsTest, MissingFileAndMissingNamesGiveTheDefaults) {
    EXPECT_EQ(platform::DeviceSetting("COM3", "none"), "none");
    EXPECT_EQ(platform::DeviceSettingNumber("CallLimitMs", 42, 1, 100), 42);
}

TEST_F(SettingsTest, HandWrittenFileIsReadWithCommentsBlanksAndTheLastLineWinning) {
    {
        // The inner block closes the stream, so the text is in the file before the lookups.
        std::ofstream out(platform::DeviceSettingsFile(), std::ios::binary);
        // Covers CR LF ends, blanks around name and value, a line without '=', an empty name, a
        // duplicate and a number too large for long long.
        out << "# serial ports\r\n  COM3 = /dev/pts/7 \r\n\nnot a setting\nCOM3=/dev/ttyS3\n=x\n"
               "Limit=abc\nBig=99999999999999999999\nIn=250\n";
    }
    EXPECT_EQ(platform::DeviceSetting("COM3"), "/dev/ttyS3");
    EXPECT_EQ(platform::DeviceSetting("com3", "d"), "d");  // names are exact
    EXPECT_EQ(platform::DeviceSettingNumber("Limit", 7, 0, 1000), 7);
    EXPECT_EQ(platform::DeviceSettingNumber("Big", 7, 0, 1000), 7);
    EXPECT_EQ(platform::DeviceSettingNumber("In", 7, 0, 1000), 250);
    // 250 is a valid number but lies above this call's maximum of 100.
    EXPECT_EQ(platform::DeviceSettingNumber("In", 7, 0, 100), 7);
}

TEST_F(SettingsTest, SetReplacesRemovesAndKeepsOtherLines) {
    {
        std::ofstream out(platform::DeviceSettingsFile(), std::ios::binary);
        out << "# keep me\nA=1\nB=2\n";
    }
    EXPECT_TRUE(platform::SetDeviceSetting("A", "10"));
    EXPECT_TRUE(platform::SetDeviceSetting("C", "3"));
    EXPECT_TRUE(platform::SetDeviceSetting("B", ""));
    // A keeps its place, B is gone and the new C comes last.
    EXPECT_EQ(FileText(), "# keep me\nA=10\nC=3\n");
    for (const char* bad : {"", "a=b", "x\ny", "#c"}) EXPECT_FALSE(platform::SetDeviceSetting(bad, "1")) << bad;
    EXPECT_FALSE(platform::SetDeviceSetting("A", "1\n2"));
    // The refused calls left the stored value alone.
    EXPECT_EQ(platform::DeviceSetting("A"), "10");
}

}  // namespace settings_test
