// The system status (101) from the simulated board, the error log and the device folder's card, and
// the format of a flash drive (105) through the storage manager in its host program recvaultd.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>

#include "components/communication/handlers/tests/ControlCommandsTestSupport.h"
#include "platform/board/simboard.h"
#include "platform/device/device.h"
#include "platform/files/files.h"

namespace control_storage_commands_test {

using namespace controltest;

namespace simboard = platform::simboard;

// The tests work on a temporary device folder, with the storage manager behind the handler's
// storage client. Format tests put a marker on each volume, run the command and read from the
// missing markers what was emptied, so a format that reaches the wrong volume shows as well.
class StorageCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(kelptest::EnterHostTest({"\\Windows\\recvault.dll"}, {"\\Windows\\recvaultd.exe"}));
        m_handler = std::make_unique<TestHandler>();
        ASSERT_TRUE(m_handler->Storage().Create(TRUE, m_handler->LogHandle()));
        m_handler->SetMasterChannel(0);
    }
    void TearDown() override {
        m_handler.reset();
        EXPECT_TRUE(kelptest::LeaveHostTest(m_folder.path())) << "a host program did not end with its last client";
    }

    // A file on each volume a format might reach, to see which one it emptied.
    static constexpr const char* kVolumes[] = {"SD Card", "S-Flash", "S8F"};
    void PutMarkers() {
        const std::string text = "kept";
        // A failing ASSERT only returns from this helper, which is why its callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        for (const char* volume : kVolumes)
            ASSERT_TRUE(platform::WriteFileAtomically(CString(volume) + "\\marker.txt", text.data(), text.size()));
    }
    // The volumes whose marker is gone.
    static std::string Emptied() {
        // Names are joined by commas in the order of kVolumes. A volume whose whole folder is
        // missing counts as emptied too, since its marker cannot be found either.
        std::string emptied;
        for (const char* volume : kVolumes)
            if (GetFileAttributes(CString(volume) + "\\marker.txt") == INVALID_FILE_ATTRIBUTES)
                emptied += std::string(emptied.empty() ? "" : ",") + volume;
        return emptied;
    }

    platform::ScopedDeviceFolder m_folder{"kelp-ctlsto"};
    std::unique_ptr<TestHandler> m_handler;
};

TEST_F(StorageCommandsTest, SystemStatusValues) {
    // Both drivers have to be open for values 6 and 20; without them the answer leaves these two
    // out, as the next test shows.
    ASSERT_TRUE(m_handler->KernelIO().Open());
    ASSERT_TRUE(m_handler->MSPDriver().Open());
    simboard::Bytes monitor(152, 0);
    const float volts = 12.3456f;
    // The battery voltage is read as a float at byte 64 of the monitor block. 12.3456 is answered
    // with three decimals as 12.346.
    std::memcpy(monitor.data() + 64, &volts, sizeof(volts));
    simboard::SetValue("MSP1", "system_monitor", monitor);
    simboard::SetTemperature(21.5);

    const Answer refused = RunCommand(*m_handler, "101", {{0, "VT_I4", "1"}});
    EXPECT_EQ(refused.info, "Unexpected argument(s)");
    EXPECT_TRUE(refused.values.empty());

    // Read between the two requests: late enough to include the warning of the refusal, and early
    // enough to be what the second answer has to show.
    const std::array<DWORD, 5> counts = simboard::ErrorLogLevelCounts();
    const Answer a = RunCommand(*m_handler, "101", {});
    EXPECT_EQ(a.success, "true");
    EXPECT_EQ(a.info, "OK");
    EXPECT_EQ(a.IDs(), (std::vector<LONG>{0, 1, 2, 3, 4, 5, 6, 20, 30, 31, 32, 40}));
    // The clock moves on between request and check, so only the form of the time is compared.
    EXPECT_TRUE(std::regex_match(a.values[0], std::regex(R"(0\|VT_DATE\|System DateTime\|\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
        << a.values[0];
    EXPECT_EQ(a.values[1], "1|VT_I2|Operator Status|0");
    // The card is the device folder's: its size as the platform reports it, in MB with three decimals.
    ULARGE_INTEGER available{}, total{}, free{};
    ASSERT_TRUE(GetDiskFreeSpaceEx("\\SD Card", &available, &total, &free));
    char text[64];
    // The shift turns bytes into whole KB and the division gives MB: 1572864 bytes are 1536 KB and
    // print as "1.500".
    std::snprintf(text, sizeof(text), "%0.3f", static_cast<double>(total.QuadPart >> 10) / 1024.0);
    EXPECT_EQ(a.values[2], std::string("2|VT_R8|SD Total (MB)|") + text);
    EXPECT_TRUE(std::regex_match(a.values[3], std::regex(R"(3\|VT_R8\|SD Free \(MB\)\|\d+\.\d{3})"))) << a.values[3];
    // The memory sizes are "VT_I4": the machine's gigabytes are shown as the largest value it holds.
    MEMORYSTATUS memory{};
    GlobalMemoryStatus(&memory);
    // A total above 2147483647 bytes is expected as exactly that number.
    const unsigned long long shown = std::min<unsigned long long>(memory.dwTotalPhys, 0x7FFFFFFFull);
    EXPECT_EQ(a.values[4], "4|VT_I4|Physical Total (Bytes)|" + std::to_string(shown));
    EXPECT_TRUE(std::regex_match(a.values[5], std::regex(R"(5\|VT_I4\|Physical Free \(Bytes\)\|\d+)"))) << a.values[5];
    EXPECT_EQ(a.values[6], "6|VT_R8|Battery Voltage (V)|12.346");
    EXPECT_EQ(a.values[7], "20|VT_R8|Mainboard Temperatur (DegC)|21.5");
    // Errors (level 4), deep errors (level 0) and warnings (level 1) as the error log counted them
    // before the request; the refusal above added its warning.
    EXPECT_EQ(a.values[8], "30|VT_I4|Number of Errors|" + std::to_string(counts[4]));
    EXPECT_EQ(a.values[9], "31|VT_I4|Number of Deep Errors|" + std::to_string(counts[0]));
    EXPECT_EQ(a.values[10], "32|VT_I4|Number of Warnings|" + std::to_string(counts[1]));
    // Makes sure that the comparison above was not just 0 with 0.
    EXPECT_GE(counts[1], 1u);
    EXPECT_EQ(a.values[11], "40|VT_BSTR|Master Channel|Channel 0");
}

TEST_F(StorageCommandsTest, SystemStatusLeavesOutWhatCannotBeRead) {
    struct Case {
        const char* name;
        bool openDrivers;
        bool monitorFails;
        long master;
        std::vector<LONG> ids;
        const char* masterName;
    };
    // The order matters, because both cases use one handler and opened drivers stay open: the case
    // without drivers has to run first. With the monitor data refused, only value 6 is missing and
    // the temperature 20 is still answered. Both answers are "OK".
    const Case cases[] = {
        {"drivers not open, no master", false, false, -1, {0, 1, 2, 3, 4, 5, 30, 31, 32, 40}, "No Info"},
        {"monitor data refused", true, true, 2, {0, 1, 2, 3, 4, 5, 20, 30, 31, 32, 40}, "Channel 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.openDrivers) {
            ASSERT_TRUE(m_handler->KernelIO().Open());
            ASSERT_TRUE(m_handler->MSPDriver().Open());
        }
        if (c.monitorFails) simboard::FailCall("MSP1", 0x42121);
        m_handler->SetMasterChannel(c.master);
        const Answer a = RunCommand(*m_handler, "101", {}, 2);
        EXPECT_EQ(a.info, "OK");
        EXPECT_EQ(a.IDs(), c.ids);
        EXPECT_EQ(a.Value(40), c.masterName);
    }
}

TEST_F(StorageCommandsTest, FormatDriveAsTable) {
    struct Case {
        const char* name;
        std::vector<Arg> args;
        long level;
        const char* info;
        const char* emptied;  // the volumes the command emptied
    };
    // "OK" does not mean that a drive was formatted. An argument with another ID, the card's name
    // or a drive name in other case succeeds and empties nothing, so the last column is the real
    // check.
    const Case cases[] = {
        {"no argument", {}, 15, "Unexpected argument(s)", ""},
        {"two arguments", {{0, "VT_BSTR", "S-Flash"}, {1, "VT_BSTR", "S8F"}}, 15, "Unexpected argument(s)", ""},
        {"below level 3", {{0, "VT_BSTR", "S-Flash"}}, 2, "Access denied, level 3 required", ""},
        {"argument of another ID", {{1, "VT_BSTR", "S-Flash"}}, 15, "OK", ""},
        {"type", {{0, "VT_I4", "1"}}, 15, "FormatDisk argument type error", ""},
        {"the card is no flash drive", {{0, "VT_BSTR", "SD Card"}}, 15, "OK", ""},
        {"a name in other case", {{0, "VT_BSTR", "s-flash"}}, 15, "OK", ""},
        {"S-Flash", {{0, "VT_BSTR", "S-Flash"}}, 3, "OK", "S-Flash"},
        {"S8F", {{0, "VT_BSTR", "S8F"}}, 3, "OK", "S8F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Put back before every case, since an earlier format may have removed a marker.
        ASSERT_NO_FATAL_FAILURE(PutMarkers());
        // The level outlasts the loop: the last case leaves 3, which the format commands after the
        // table still need.
        m_handler->m_lChannelLevel = c.level;
        const Answer a = RunCommand(*m_handler, "105", c.args);
        EXPECT_EQ(a.success, std::string(c.info) == "OK" ? "true" : "false");
        EXPECT_EQ(a.info, c.info);
        EXPECT_EQ(Emptied(), c.emptied);
    }
    // Not on the master channel.
    EXPECT_EQ(RunCommand(*m_handler, "105", {{0, "VT_BSTR", "S-Flash"}}, 1).info,
              "Command was denied, control is on another channel");
    // The drive's volume gone: the format fails, and the other volumes stay as they are.
    ASSERT_NO_FATAL_FAILURE(PutMarkers());
    // remove_all returns the number of entries it deleted, so this also proves that the volume was
    // there.
    ASSERT_TRUE(std::filesystem::remove_all(platform::DevicePathToHost("\\S8F")) > 0);
    EXPECT_EQ(RunCommand(*m_handler, "105", {{0, "VT_BSTR", "S8F"}}).info, "Failed to format S8F");
    // S8F is listed because its folder is gone, not because the failed command emptied it. S-Flash
    // and the card keep their markers.
    EXPECT_EQ(Emptied(), "S8F");
    ASSERT_TRUE(std::filesystem::remove_all(platform::DevicePathToHost("\\S-Flash")) > 0);
    EXPECT_EQ(RunCommand(*m_handler, "105", {{0, "VT_BSTR", "S-Flash"}}).info, "Failed to format S-Flash");
    EXPECT_TRUE(GetFileAttributes("SD Card\\marker.txt") != INVALID_FILE_ATTRIBUTES);
}

}  // namespace control_storage_commands_test
