// The rules of the status screens' texts, one table per rule: the system status menu's lines and
// icons, the device status rows, the connection counters, the power lines and the storage screen's
// card and record parts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/ComponentStatus.h"
#include "common/StorageObjects.h"
#include "gui/screens/StatusTexts.h"

namespace statustexts_test {

// A NaN compares false with both limits, so a check of the thresholds alone would pass it as
// normal; the rows that use it expect "---".
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A drive status with the values a component would send.
class Drive : public CSDDriveData {
public:
    // The base constructor takes only the limit and the reserve; the other figures go straight
    // into the inherited fields. All six are LONG, so a swapped pair still compiles.
    Drive(LONG available, LONG total, LONG free, LONG valid, LONG limit, LONG reserve) : CSDDriveData(limit, reserve) {
        m_lAvailable = available;
        m_lTotal = total;
        m_lFree = free;
        m_lValid = valid;
    }
    // Leaves the fields alone, so a row's numbers stay as the constructor set them.
    BOOL Update() override { return FALSE; }
};

// The icon follows the worst count that is not 0: errors, then warnings, then infos. With 1, 2 and
// 5 the error icon wins. The nines of the failed read must not show up: the line is then the
// failure text.
TEST(StatusTextsTest, ErrorLogLineCountsErrorsWarningsAndInfosWithTheWorstIcon) {
    struct Case {
        BOOL bRead;
        LONG errors, warnings, infos;
        const char* line;
        int icon;
    };
    const Case cases[] = {
        {TRUE, 0, 2, 5, "0 Error, 2 Warning, 5 Info Messages", kSystemIconWarning},
        {TRUE, 0, 0, 0, "0 Error, 0 Warning, 0 Info Messages", kNoSystemIcon},
        {TRUE, 1, 2, 5, "1 Error, 2 Warning, 5 Info Messages", kSystemIconError},
        {TRUE, 0, 0, 3, "0 Error, 0 Warning, 3 Info Messages", kSystemIconInfo},
        {FALSE, 9, 9, 9, "failed to get status", kSystemIconError},
    };
    for (const Case& c : cases) {
        const StatusLine s = ErrorLogCountsLine(c.bRead, c.errors, c.warnings, c.infos);
        EXPECT_EQ(s.line, CString(c.line));
        EXPECT_EQ(s.icon, c.icon) << c.line;
    }
}

// Both limits belong to the normal range: 11.0 and 30.0 get no icon, 10.9 and 30.1 get a warning.
// A NaN is neither low nor high but must warn too.
TEST(StatusTextsTest, InputVoltageAgainstBothThresholds) {
    struct Case {
        float volts;
        const char* line;
        int icon;
    };
    // The data's limits are 11.0 and 30.0 V.
    const Case cases[] = {
        {12.0f, "Input Voltage: 12.0 V", kNoSystemIcon},
        {11.0f, "Input Voltage: 11.0 V", kNoSystemIcon},
        {30.0f, "Input Voltage: 30.0 V", kNoSystemIcon},
        {10.9f, "Input Voltage(low): 10.9 V", kSystemIconWarning},
        {30.1f, "Input Voltage(high): 30.1 V", kSystemIconWarning},
        {kNaN, "Input Voltage: ---", kSystemIconWarning},
    };
    for (const Case& c : cases) {
        CPowerMonitorData data;
        // The voltage is the channel's first value; a line built from one of the other three would
        // read 0.0 V and fail.
        data.SetChannel(CPowerMonitorData::InputPowerVoltage, {c.volts, 0, 0, 0});
        const StatusLine s = InputVoltageLine(&data);
        EXPECT_EQ(s.line, CString(c.line));
        EXPECT_EQ(s.icon, c.icon) << c.line;
    }
    EXPECT_EQ(InputVoltageLine(nullptr).line, CString("failed to get status"));
    EXPECT_EQ(InputVoltageLine(nullptr).icon, kSystemIconError);
}

// Numbers outside the known states must give the unknown text on both sides: 7 and -1 here, 4 and
// -5 for connections. A failed read wins over the state, so FALSE with 0 is not shown as inactive.
TEST(StatusTextsTest, CommunicationStates) {
    const std::pair<LONG, const char*> cases[] = {{0, "Communication Inactive"},
                                                  {1, "Communication Receiving"},
                                                  {2, "Communication Transmitting"},
                                                  {3, "Communication Tranceiving"},
                                                  {7, "Error: Communication Unknown"},
                                                  {-1, "Error: Communication Unknown"}};
    for (const auto& [state, text] : cases) EXPECT_EQ(CommunicationStateText(TRUE, state), CString(text));
    EXPECT_EQ(CommunicationStateText(FALSE, 0), CString("Error: Failed to get status"));
    const std::pair<LONG, const char*> channels[] = {
        {0, "Disabled"}, {1, "Closed"}, {2, "Open"}, {3, "Connected"}, {4, "Unknown"}, {-5, "Unknown"}};
    for (const auto& [state, text] : channels) EXPECT_EQ(ConnectionStateText(state), CString(text));
    EXPECT_EQ(ConnectionNameText("COM1", 1), CString("COM1(Master)"));
    EXPECT_EQ(ConnectionNameText("COM1", 0), CString("COM1"));
}

// Available decides between full, low and normal, while free is the number printed: in the fourth
// row 2000 meets the limit of 2000 and makes the line low, but it reads 2500. Full wins over low,
// as -20 shows, and a negative free prints as 0.
TEST(StatusTextsTest, MemoryLineAgainstReserveAndLowLimit) {
    struct Case {
        LONG available, free, limit, reserve;
        const char* line;
        int icon;
    };
    const Case cases[] = {
        {500, 700, 100, 500, "memory is full", kSystemIconError},  // available equal to the reserve
        {-20, 700, 100, 0, "memory is full", kSystemIconError},
        {5000, 6000, 2000, 0, "Available memory 6000 kB", kNoSystemIcon},
        {2000, 2500, 2000, 0, "Available memory(low) 2500 kB", kSystemIconWarning},
        {2500, -3, 2000, 0, "Available memory 0 kB", kNoSystemIcon},
    };
    for (const Case& c : cases) {
        const Drive ram(c.available, 100000, c.free, 1, c.limit, c.reserve);
        const StatusLine s = MemoryStatusLine(&ram);
        EXPECT_EQ(s.line, CString(c.line));
        EXPECT_EQ(s.icon, c.icon) << c.line;
    }
    EXPECT_EQ(MemoryStatusLine(nullptr).line, CString("faile to get status"));
}

// Minutes are cut to whole hours, so 119 gives 1 and not 2. The double nearest to 23.45 lies just
// below it, hence 23.4. Infinity gives "---" even when the reading is flagged as valid.
TEST(StatusTextsTest, DeviceStatusRows) {
    const std::pair<CString, const char*> cases[] = {
        {RunHoursText(TRUE, 119), "1 hours"},
        {RunHoursText(TRUE, 120), "2 hours"},
        {RunHoursText(TRUE, 0), "0 hours"},
        {RunHoursText(FALSE, 600), "---"},
        {KilobytesText(-5), "0 kB"},
        {KilobytesText(65536), "65536 kB"},
        {TemperatureText(TRUE, 23.45), "23.4 DegC"},
        {TemperatureText(TRUE, -273.0), "-273.0 DegC"},
        {TemperatureText(FALSE, 20.0), "---"},
        {TemperatureText(TRUE, std::numeric_limits<double>::infinity()), "---"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(text, CString(expected));
}

// 1536 / 1024 gives 1.500. 12.25 is exact in binary, a true tie at one decimal, and goes to the
// even digit: 12.2. Each figure of a channel line is checked by itself, so a NaN turns only its
// own place into "---".
TEST(StatusTextsTest, CounterAndPowerFormats) {
    const std::pair<CString, const char*> cases[] = {
        {KilobytesOfBytesText(1536), "1.500 kB"},
        {KilobytesOfBytesText(0), "0.000 kB"},
        {KilobytesOfBytesText(9007199254740992.0), "8796093022208.000 kB"},
        {PowerChannelLine("%0.3f", 3.3f, 3.25f, 3.35f, 3.3f), "Last: 3.300, Min: 3.250, Max: 3.350, Avg: 3.300"},
        {PowerChannelLine("%0.1f", 12.25f, 0.0f, 20.0f, 10.5f), "Last: 12.2, Min: 0.0, Max: 20.0, Avg: 10.5"},
        {PowerChannelLine("%0.1f", kNaN, 1.0f, kNaN, 2.0f), "Last: ---, Min: 1.0, Max: ---, Avg: 2.0"},
        {PowerStatisticsLine(3600, 12.5f), "Number of samples: 3600, Core Active 12.5 %"},
        {PowerStatisticsLine(0, kNaN), "Number of samples: 0, Core Active ---"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(text, CString(expected));
}

// The reserve comes off first: 10500 - 500 leaves 10000 kB, printed as 9.8 MB and 1.0% of 1048576
// kB. That equals the limit and is low; 10501 leaves 10001 and is not, though it prints the same.
// A card that is not valid puts its text in the first label and leaves the rest empty.
TEST(StatusTextsTest, StorageCardCases) {
    struct Case {
        LONG available, total, valid, limit, reserve;
        const char* totalLabel;
        const char* totalValue;
        const char* availableLabel;
        const char* availableValue;
    };
    const Case cases[] = {
        // 1 GB with half free and no reserve.
        {524288, 1048576, 1, 10000, 0, "Total:", "1024.0 MB", "Available:", "512.0 MB (50.0%)"},
        // Free space equal to the reserve.
        {500, 1048576, 1, 10000, 500, "Total:", "1024.0 MB", "Available:", "Full"},
        // Above the reserve by at most the low limit.
        {10500, 1048576, 1, 10000, 500, "Total:", "1024.0 MB", "Available(low):", "9.8 MB (1.0%)"},
        {10501, 1048576, 1, 10000, 500, "Total:", "1024.0 MB", "Available:", "9.8 MB (1.0%)"},
        // Not present.
        {524288, 1048576, 0, 10000, 0, "Not Present", "", "", ""},
        // A total of 0: 0.0 per cent, never a division by zero.
        {2048, 0, 1, 0, 0, "Total:", "0.0 MB", "Available:", "2.0 MB (0.0%)"},
    };
    for (const Case& c : cases) {
        const Drive sd(c.available, c.total, c.available, c.valid, c.limit, c.reserve);
        const StorageCardTexts t = StorageCardStatus(&sd);
        EXPECT_EQ(t.totalLabel, CString(c.totalLabel));
        EXPECT_EQ(t.totalValue, CString(c.totalValue));
        EXPECT_EQ(t.availableLabel, CString(c.availableLabel));
        EXPECT_EQ(t.availableValue, CString(c.availableValue)) << c.available;
    }
    const StorageCardTexts failed = StorageCardStatus(nullptr);
    EXPECT_EQ(failed.totalLabel, CString("Error"));
    EXPECT_TRUE(failed.totalValue.IsEmpty() && failed.availableLabel.IsEmpty() && failed.availableValue.IsEmpty());
}

// Without sessions the sums stay hidden even with 1200 stored, and with all sums at 0 they stay
// hidden too; both texts are then empty. Pending is named only when it is not 0.
TEST(StatusTextsTest, StorageRecordSums) {
    struct Case {
        LONG sessions;
        LONGLONG stored, pending, lost;
        BOOL bShown;
        const char* storedValue;
        const char* lostValue;
    };
    // The LL suffix makes the product in the last row 64 bits wide; 3 times 2147483647 is
    // 6442450941, more than a 32-bit int can hold.
    const Case cases[] = {
        {2, 1200, 0, 3, TRUE, "1200", "3"},
        {2, 1200, 20, 3, TRUE, "1200 (20 pending)", "3"},
        {0, 1200, 0, 3, FALSE, "", ""},
        {3, 0, 0, 0, FALSE, "", ""},
        // Sums beyond 32 bits stay right.
        {3, 3LL * 2147483647LL, 0, 0, TRUE, "6442450941", "0"},
    };
    for (const Case& c : cases) {
        const StorageRecordTexts t = StorageRecordSums(c.sessions, c.stored, c.pending, c.lost);
        EXPECT_EQ(t.bShown, c.bShown);
        EXPECT_EQ(t.storedValue, CString(c.storedValue));
        EXPECT_EQ(t.lostValue, CString(c.lostValue));
    }
}

}  // namespace statustexts_test
