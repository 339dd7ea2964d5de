// The engine log in a real device folder (off until switched on, the marker lines, the time
// prefix, rotation at the size limit) and the drive check over real "S-Flash" and "S8F" folders
// (a file that cannot be opened, a busy file tried again and passed over, the notification).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "components/communication/settings/DriveCheck.h"
#include "components/communication/settings/EngineLog.h"
#include "platform/device/device.h"
#include "platform/files/files.h"
#include "platform/testsupport/ErrorLogTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace engine_log_drive_check_test {

namespace fs = std::filesystem;

const char kLogFolder[] = "SD Card\\Logs\\CommunicationManager";

std::string HostLog(const char* name) { return platform::DevicePathToHost(CString(kLogFolder) + "\\" + name); }

// The lines of a file (split at "\r\n"); none when it does not exist.
std::vector<std::string> Lines(const std::string& host) {
    std::ifstream in(host, std::ios::binary);
    if (!in) return {};
    std::stringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// The line without its time prefix; fails the test when the prefix is not the UTC time in
// ISO-8601 with milliseconds and a tab.
std::string Text(const std::string& line) {
    static const std::regex prefix(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z?\t)");
    std::smatch m;
    if (!std::regex_search(line, m, prefix)) {
        ADD_FAILURE() << "no time prefix: " << line;
        return line;
    }
    return m.suffix();
}

std::vector<std::string> Texts(const std::string& host) {
    std::vector<std::string> texts;
    for (const std::string& line : Lines(host)) texts.push_back(Text(line));
    return texts;
}

TEST(EngineLog, IsOffUntilSwitchedOnAndMarksEverySwitch) {
    platform::ScopedDeviceFolder folder("kelp-enginelog");
    const std::string current = HostLog("CommunicationManagerLog.txt");
    const std::string old = HostLog("_old_CommunicationManagerLog.txt");
    CEngineLog log;
    EXPECT_FALSE(log.IsEnabled());
    log.WriteEngineLog("before\r\n");
    EXPECT_FALSE(fs::exists(current));

    log.SetEngineLog(TRUE, "CommunicationManagerLog.txt", -1);
    log.WriteEngineLog("one\r\n");
    log.SetEngineLog(TRUE, "CommunicationManagerLog.txt", -1);  // no change: no marker
    log.WriteEngineLog("two\r\n");
    log.SetEngineLog(FALSE, "CommunicationManagerLog.txt", -1);
    log.WriteEngineLog("while off\r\n");
    EXPECT_EQ(Texts(current), (std::vector<std::string>{"Start log", "one", "two", "Logging disabled by user"}));
    EXPECT_FALSE(fs::exists(old));

    // Switched on again: a fresh file, the previous one kept aside.
    log.SetEngineLog(TRUE, "CommunicationManagerLog.txt", -1);
    log.WriteEngineLog("three\r\n");
    EXPECT_EQ(Texts(current), (std::vector<std::string>{"Start log", "three"}));
    EXPECT_EQ(Texts(old), (std::vector<std::string>{"Start log", "one", "two", "Logging disabled by user"}));
}

TEST(EngineLog, StartsAnewAtTheSizeLimit) {
    platform::ScopedDeviceFolder folder("kelp-enginelog");
    const std::string current = HostLog("CommunicationManagerLog.txt");
    const std::string old = HostLog("_old_CommunicationManagerLog.txt");
    CEngineLog log;
    const long limit = 300;
    log.SetEngineLog(TRUE, "CommunicationManagerLog.txt", limit);
    for (int i = 0; i < 20; ++i) log.WriteEngineLog("line " + CString(std::to_string(i).c_str()) + "\r\n");
    ASSERT_TRUE(fs::exists(old));
    EXPECT_LE(fs::file_size(current), static_cast<uintmax_t>(limit));
    EXPECT_LE(fs::file_size(old), static_cast<uintmax_t>(limit));
    // Nothing lost between the two generations: the last lines follow on.
    std::vector<std::string> texts = Texts(old);
    for (const std::string& t : Texts(current)) texts.push_back(t);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "line 19");
    for (size_t i = 1; i < texts.size(); ++i) {
        if (texts[i - 1] == "Start log") continue;
        EXPECT_EQ(std::stoi(texts[i].substr(5)), std::stoi(texts[i - 1].substr(5)) + 1) << texts[i];
    }
}

// ---------------------------------------------------------------------------------------------
// Drive check

void WriteHost(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A Unix socket in the folder: listed as a file, but it cannot be opened for reading.
void MakeUnopenableFile(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    ::close(fd);
}

struct Notice {
    LONG id, level, target;
    std::string descr, info;
};

class DriveCheckTest : public ::testing::Test {
protected:
    DriveCheckTest() {
        // Short device-folder paths: a Unix socket's path is limited to about 100 characters.
        flash = platform::DevicePathToHost("S-Flash");
        s8f = platform::DevicePathToHost("S8F");
        WriteHost(flash + "/SystemLayout.xml", "<Layout/>");
        WriteHost(flash + "/Config/Deep/er/node.cfg", "node");
        WriteHost(s8f + "/ConfigBackup/Device/node.cfg", "node");
        fs::create_directories(s8f + "/Empty");
    }

    std::vector<Notice> Send(CDriveCheck& check) {
        std::vector<Notice> notices;
        check.SendDriveStatus([&](LONG id, const CString& descr, const CString& info, LONG level, LONG target) {
            notices.push_back({id, level, target, descr.GetString(), info.GetString()});
        });
        return notices;
    }

    platform::ScopedDeviceFolder folder{"kcs"};
    std::string flash, s8f;
};

TEST_F(DriveCheckTest, AFileThatCannotBeOpenedMarksItsDrive) {
    const struct {
        const char* what;
        bool flashBad, s8fBad;
        LONG bits;
        const char* text;
    } cases[] = {
        {"both sound", false, false, 0, ""},
        {"S-Flash", true, false, 1, "Corrupt S-Flash drive/files"},
        {"S8F", false, true, 2, "Corrupt S8F drive/files"},
        {"both", true, true, 3, "Corrupt S-Flash and S8F drives/files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove(flash + "/Config/Deep/bad", ec);
        fs::remove(s8f + "/ConfigBackup/bad", ec);
        if (c.flashBad) {
            ASSERT_NO_FATAL_FAILURE(MakeUnopenableFile(flash + "/Config/Deep/bad"));
        }
        if (c.s8fBad) {
            ASSERT_NO_FATAL_FAILURE(MakeUnopenableFile(s8f + "/ConfigBackup/bad"));
        }

        CDriveCheck check;
        EXPECT_EQ(check.GetDriveStatus(), 0);
        const size_t linesBefore = kelptest::LogLines().size();
        check.CheckForCorruptDrives();
        EXPECT_EQ(check.GetDriveStatus(), c.bits);
        const std::vector<kelptest::LogLine> lines = kelptest::LogLines();
        if (c.bits == 0) {
            EXPECT_EQ(lines.size(), linesBefore);
        } else {
            ASSERT_EQ(lines.size(), linesBefore + 1);
            const kelptest::LogLine& line = lines.back();
            EXPECT_EQ(line.component, "linkhub.dll");
            EXPECT_EQ(line.className, "CCommunicationEngine");
            EXPECT_EQ(line.method, "CheckForCorruptDrives()");
            EXPECT_EQ(line.category, "Error");
            EXPECT_EQ(line.text, c.text);
        }

        // The notification goes out once, then the bits are clear.
        const std::vector<Notice> notices = Send(check);
        if (c.bits == 0) {
            EXPECT_TRUE(notices.empty());
        } else {
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_EQ(notices[0].id, 501);
            EXPECT_EQ(notices[0].descr, "Drive Status");
            EXPECT_EQ(notices[0].info, c.text);
            EXPECT_EQ(notices[0].level, 30);
            EXPECT_EQ(notices[0].target, -1);
        }
        EXPECT_EQ(check.GetDriveStatus(), 0);
        EXPECT_TRUE(Send(check).empty());
    }
}

// A later check starts from clear bits: a mended drive reports nothing.
TEST_F(DriveCheckTest, EveryCheckStartsFromClearBits) {
    ASSERT_NO_FATAL_FAILURE(MakeUnopenableFile(s8f + "/bad"));
    CDriveCheck check;
    check.CheckForCorruptDrives();
    EXPECT_EQ(check.GetDriveStatus(), 2);
    fs::remove(s8f + "/bad");
    check.CheckForCorruptDrives();
    EXPECT_EQ(check.GetDriveStatus(), 0);
    EXPECT_TRUE(Send(check).empty());
}

// Missing drive folders cannot be listed: sound.
TEST_F(DriveCheckTest, DrivesThatCannotBeListedCountAsSound) {
    fs::remove_all(flash);
    fs::remove_all(s8f);
    CDriveCheck check;
    check.CheckForCorruptDrives();
    EXPECT_EQ(check.GetDriveStatus(), 0);
}

// A file that another writer holds without read sharing is tried again; when it is freed during
// the retries it is read, when it stays busy it is passed over. Neither marks the drive.
TEST_F(DriveCheckTest, ABusyFileIsTriedAgainThenPassedOver) {
    const CString busy = "S8F\\ConfigBackup\\Device\\node.cfg";
    HANDLE writer = CreateFile(busy, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    // The reader's open fails while the writer holds it.
    HANDLE reader = CreateFile(busy, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_EQ(reader, INVALID_HANDLE_VALUE);
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

    {
        // Stays busy through every retry.
        CDriveCheck check("S-Flash", "S8F", 2, 1);
        check.CheckForCorruptDrives();
        EXPECT_EQ(check.GetDriveStatus(), 0);
    }
    {
        // Freed while the check waits between its tries: a long wait, the file let go at once.
        CDriveCheck check("S-Flash", "S8F", 1000, 5);
        std::thread release([&] { CloseHandle(writer); });
        check.CheckForCorruptDrives();
        release.join();
        EXPECT_EQ(check.GetDriveStatus(), 0);
    }
}

}  // namespace engine_log_drive_check_test
