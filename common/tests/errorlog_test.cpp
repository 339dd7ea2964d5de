/*
 * Checks the error log writers CErrorLog and CErrorLogA by writing through the simulated log
 * driver and reading back the stored text. A log call becomes one line of nine tab-separated
 * fields, which the tests split again to check order, format and cleaning. Other tests follow the
 * level counters, the ownership of the device handle and what callers see when the driver fails or
 * answers short. Log calls return a byte count, so 0 is their sign of failure.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "common/ErrorLog.h"
#include "platform/device/device.h"
#include "platform/board/drivers.h"
#include "platform/types/handle.h"
#include "platform/board/simboard.h"

namespace fs = std::filesystem;
namespace sb = platform::simboard;

namespace errorlog_test {

class ErrorLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kelp-errorlog-XXXXXX";
        m_dir = mkdtemp(tmpl);
        platform::SetDeviceFolder(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Splits at every tab and keeps empty fields, so the result always has one entry more than
    // there are tabs. An input of "a", tab, tab, "b" gives three fields, the middle one empty.
    static std::vector<std::string> Fields(const std::string& line) {
        std::vector<std::string> fields;
        size_t start = 0;
        for (;;) {
            size_t tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        return fields;
    }

    std::string m_dir;
};

TEST_F(ErrorLogTest, LineHasNineFieldsInTheirFormats) {
    CErrorLog log("linkhub.dll", "CGroupRecorderClient");
    ASSERT_TRUE(log.Open());
    SYSTEMTIME before;
    GetSystemTime(&before);
    // The tick count is taken before and after the call, so the value in the line can be checked
    // against a range instead of a fixed number.
    DWORD ticksBefore = GetTickCount();
    DWORD answer = log.LogError("GetStatus(CRecorderStatus*)", "COM call", "code -8: Com call error");
    DWORD ticksAfter = GetTickCount();

    std::string text = sb::ErrorLogText();
    // Guards the subtraction below: with fewer than two characters the unsigned size - 2 would
    // wrap and substr would throw.
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    EXPECT_EQ(answer, text.size());  // the driver answers the bytes it stored
    std::string line = text.substr(0, text.size() - 2);
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 8);

    std::vector<std::string> f = Fields(line);
    ASSERT_EQ(f.size(), 9u);
    EXPECT_TRUE(std::regex_match(f[0], std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)"))) << f[0];
    EXPECT_EQ(f[0].substr(0, 4), platform::Format("%04d", before.wYear));
    EXPECT_EQ(f[1], "004");
    EXPECT_EQ(f[2], platform::Format("0x%08X", GetCurrentThreadId()));
    ASSERT_TRUE(std::regex_match(f[3], std::regex("0x[0-9A-F]{8}"))) << f[3];
    DWORD ticks = static_cast<DWORD>(std::stoul(f[3].substr(2), nullptr, 16));
    // Unsigned differences keep the check right when the tick counter wraps. With 0xFFFFFFF0
    // before, 5 in the line and 10 after, the comparison is 21 <= 26. A value from before the call
    // would become a huge number and fail.
    EXPECT_LE(ticks - ticksBefore, ticksAfter - ticksBefore);
    EXPECT_EQ(f[4], "linkhub.dll");
    EXPECT_EQ(f[5], "CGroupRecorderClient");
    EXPECT_EQ(f[6], "GetStatus(CRecorderStatus*)");
    EXPECT_EQ(f[7], "COM call");
    EXPECT_EQ(f[8], "code -8: Com call error");
}

TEST_F(ErrorLogTest, EmptyFieldsAndCharactersThatWouldBreakTheLine) {
    CErrorLog log("", "");
    ASSERT_TRUE(log.Open());
    EXPECT_NE(log.LogInfo("", "", ""), 0u);
    // The CR and LF inside the text become one blank each, which is why two blanks follow "first"
    // in the expected field, while the pair at the end disappears.
    log.LogWarning("M(int)", "Cat\tegory", "first\r\nsecond\tthird\r\n");
    // The literals are split after the byte escapes because a hex escape takes every hex digit
    // that follows; the C and the e would otherwise be read as part of it.
    log.LogInfo("M()", "Info", "Temperatur 12 \xC2\xB0" "C, Stra\xC3\x9F" "e \xE2\x82\xAC");

    std::vector<std::string> lines = sb::ErrorLogLines();
    ASSERT_EQ(lines.size(), 3u);
    std::vector<std::string> empty = Fields(lines[0]);
    ASSERT_EQ(empty.size(), 9u);
    for (int i = 4; i < 9; ++i) EXPECT_EQ(empty[i], "") << i;
    EXPECT_EQ(empty[1], "002");

    // Tabs, CR and LF inside a field become blanks; a field's trailing CR LF is dropped.
    std::vector<std::string> cleaned = Fields(lines[1]);
    ASSERT_EQ(cleaned.size(), 9u);
    EXPECT_EQ(cleaned[1], "001");
    EXPECT_EQ(cleaned[7], "Cat egory");
    EXPECT_EQ(cleaned[8], "first  second third");

    // UTF-8 text goes through whole.
    EXPECT_EQ(Fields(lines[2])[8], "Temperatur 12 \xC2\xB0" "C, Stra\xC3\x9F" "e \xE2\x82\xAC");
}

TEST_F(ErrorLogTest, LevelsAreCountedByTheDriver) {
    CErrorLog log("comp", "CClass");
    ASSERT_TRUE(log.Open());
    log.LogDeepError("m", "c", "t");
    log.LogDeepError("m", "c", "t");
    log.LogWarning("m", "c", "t");
    log.LogInfo("m", "c", "t");
    log.LogDebug("m", "c", "t");
    log.LogError("m", "c", "t");
    log.LogError("m", "c", "t");
    log.LogError("m", "c", "t");

    std::vector<std::string> lines = sb::ErrorLogLines();
    ASSERT_EQ(lines.size(), 8u);
    // The numbers follow the order of the calls above. The counters in the properties block use
    // the same numbering, so word 4 counts the lines marked 004.
    const char* levels[] = {"000", "000", "001", "002", "003", "004", "004", "004"};
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(Fields(lines[i])[1], levels[i]);

    BYTE props[ERRORLOG_PROPERTIES_SIZE] = {};
    ASSERT_TRUE(log.GetProperties(props));
    DWORD words[15];
    std::memcpy(words, props, sizeof words);
    EXPECT_EQ(words[0], 2u);  // deep errors
    EXPECT_EQ(words[1], 1u);  // warnings
    EXPECT_EQ(words[2], 1u);  // info
    EXPECT_EQ(words[3], 1u);  // debug
    EXPECT_EQ(words[4], 3u);  // errors

    BYTE stats[ERRORLOG_STATISTICS_SIZE] = {};
    ASSERT_TRUE(log.GetStatistics(stats));
    char16_t path[50];
    // The path starts at byte 20 as UTF-16 text. The length call below looks for the terminating
    // zero, so one must lie within the 50 units copied.
    std::memcpy(path, stats + 20, sizeof path);
    EXPECT_EQ(CString::FromUtf16(path, std::char_traits<char16_t>::length(path)), sb::ErrorLogDevicePath());
}

TEST_F(ErrorLogTest, OpenTwiceAndSharedHandles) {
    size_t handlesBefore = platform::OpenHandleCount();
    HANDLE shared = nullptr;
    {
        CErrorLog owner("comp", "COwner");
        ASSERT_TRUE(owner.Open());
        EXPECT_EQ(platform::OpenHandleCount(), handlesBefore + 1);
        // A plain copy of the value, which gives no ownership. It is kept outside the scope to try
        // the handle again after its owner is gone.
        shared = owner.GetHandle();
        ASSERT_TRUE(owner.Open());  // no second device handle
        EXPECT_EQ(owner.GetHandle(), shared);
        EXPECT_EQ(platform::OpenHandleCount(), handlesBefore + 1);

        {
            // Both ways of borrowing are tried, by Open with a handle and by the constructor. The
            // borrowers are destroyed at the end of this scope while the owner lives on, so
            // closing the handle there would break its next log call.
            CErrorLog user("comp", "CUser");
            ASSERT_TRUE(user.Open(shared));
            EXPECT_NE(user.LogInfo("m", "c", "through the shared handle"), 0u);
            CErrorLog given("comp", "CGiven", shared);  // usable without Open
            EXPECT_NE(given.LogInfo("m", "c", "given at construction"), 0u);
        }
        // Neither borrower closed the owner's handle.
        EXPECT_NE(owner.LogInfo("m", "c", "still open"), 0u);
        EXPECT_EQ(platform::OpenHandleCount(), handlesBefore + 1);
    }
    // The owner closed it.
    EXPECT_EQ(platform::OpenHandleCount(), handlesBefore);
    DWORD n = 0;
    // The old handle value must now be refused. The three lines counted afterwards are the two
    // from the borrowers and the last one from the owner.
    EXPECT_FALSE(DeviceIoControl(shared, ERL_IOCTL_GET_PROPERTIES, nullptr, 0, nullptr, 0, &n, nullptr));
    EXPECT_EQ(sb::ErrorLogLines().size(), 3u);
}

TEST_F(ErrorLogTest, FailuresWriteNothingAndReportZero) {
    // Without a handle.
    CErrorLog closed("comp", "CClass");
    EXPECT_EQ(closed.LogError("m", "c", "t"), 0u);
    BYTE props[ERRORLOG_PROPERTIES_SIZE];
    EXPECT_FALSE(closed.GetProperties(props));

    // The driver cannot be opened.
    sb::FailOpen("ERL1:", ERROR_FILE_NOT_FOUND, 1);
    CErrorLog missing("comp", "CClass");
    EXPECT_FALSE(missing.Open());
    EXPECT_EQ(missing.GetHandle(), nullptr);
    EXPECT_EQ(missing.LogError("m", "c", "t"), 0u);
    EXPECT_TRUE(sb::ErrorLogLines().empty());

    // The driver call fails or answers short.
    CErrorLog log("comp", "CClass");
    ASSERT_TRUE(log.Open());
    // This failure stores nothing, and the driver's error code must still be there for
    // GetLastError after the log call returns.
    sb::FailCall("ERL1:", ERL_IOCTL_WRITE_LINE, ERROR_WRITE_FAULT, 1);
    EXPECT_EQ(log.LogError("m", "c", "lost"), 0u);
    EXPECT_EQ(GetLastError(), ERROR_WRITE_FAULT);
    // Here the driver does store the line and only its answer is cut, yet the caller gets 0. A
    // result of 0 therefore does not prove that the line is absent, and writing again could
    // duplicate it.
    sb::ShortAnswer("ERL1:", ERL_IOCTL_WRITE_LINE, 2, 1);
    EXPECT_EQ(log.LogError("m", "c", "stored, short answer"), 0u);
    EXPECT_EQ(sb::ErrorLogLines().size(), 1u);
    sb::ShortAnswer("ERL1:", ERL_IOCTL_GET_STATISTICS, 219, 1);
    BYTE stats[ERRORLOG_STATISTICS_SIZE];
    EXPECT_FALSE(log.GetStatistics(stats));
    sb::ShortAnswer("ERL1:", ERL_IOCTL_GET_PROPERTIES, 59, 1);
    EXPECT_FALSE(log.GetProperties(props));
    // Both short answers have been used up, so the same call on the same handle succeeds.
    EXPECT_TRUE(log.GetProperties(props));
}

TEST_F(ErrorLogTest, EightBitWriterSendsTheSameLine) {
    size_t handlesBefore = platform::OpenHandleCount();
    {
        CErrorLogA log;
        EXPECT_EQ(log.LogInfo("a", "b", "c", "d", "e"), 0u);  // not open yet
        ASSERT_TRUE(log.Open());
        ASSERT_TRUE(log.Open());
        EXPECT_EQ(platform::OpenHandleCount(), handlesBefore + 1);
        DWORD answer = log.LogInfo("sock.dll", "CSocketBase", "Connect()", "Info", "connected");
        // The fixed part is 57 bytes: 24 for the time, 3 for the level, 10 each for thread and
        // ticks, 8 tabs and the closing CR LF. The five texts add 41, so the answer is 98.
        EXPECT_EQ(answer, 57u + 8 + 11 + 9 + 4 + 9);
        // Null texts are accepted and must still leave their tabs in place, so the line keeps nine
        // fields and the class name stays at index 5.
        EXPECT_NE(log.LogInfo(nullptr, "CSocketBase", nullptr, nullptr, nullptr), 0u);
    }
    EXPECT_EQ(platform::OpenHandleCount(), handlesBefore);
    std::vector<std::string> lines = sb::ErrorLogLines();
    // Two lines, not three: the call made before Open stored nothing.
    ASSERT_EQ(lines.size(), 2u);
    std::vector<std::string> f = Fields(lines[0]);
    ASSERT_EQ(f.size(), 9u);
    EXPECT_EQ(f[1], "002");
    EXPECT_EQ(f[4], "sock.dll");
    EXPECT_EQ(f[8], "connected");
    EXPECT_EQ(Fields(lines[1]).size(), 9u);
    EXPECT_EQ(Fields(lines[1])[5], "CSocketBase");
}

}  // namespace errorlog_test
