// Reading the error-log files: the line rule (fields, time, level), the bounded read of a growing or
// large file with its partial-load entry, empty and unterminated lines, bytes no text should hold,
// and the files the chooser may load.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "gui/screens/ErrorLogFile.h"
#include "platform/device/device.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace errorlogfile_test {

// Twenty-four characters with the milliseconds; the cases below refuse the same form with one
// digit fewer.
const std::string kTime = "2026-03-04T05:06:07.089Z";

// Builds one complete log line: nine tab-separated fields ended by CR LF. With the default time it
// takes 75 bytes plus the message, so Line(1, "w") is 76 bytes long; the size checks below rest on
// this.
std::string Line(int level, const std::string& message, const std::string& time = kTime) {
    char levelText[8];
    std::snprintf(levelText, sizeof(levelText), "%03d", level);
    return time + "\t" + levelText + "\t12\t3456\tmodule.exe\tCClass\tMethod()\tCategory\t" + message + "\r\n";
}

class ErrorLogFileTest : public ::testing::Test {
protected:
    // Replaces the file at a device path. The parent folders come first because a stream creates
    // none, and binary mode keeps CR LF and the byte counts exact. The unnamed stream closes at
    // the end of its statement, so the bytes are written out before a load reads them.
    std::string Write(const std::string& devicePath, const std::string& bytes) {
        const std::string host = platform::DevicePathToHost(devicePath.c_str());
        std::filesystem::create_directories(std::filesystem::path(host).parent_path());
        std::ofstream(host, std::ios::binary) << bytes;
        return host;
    }
    platform::ScopedDeviceFolder m_folder{"kelp-errorlogfile"};
};

TEST(ErrorLogLineTest, ParsesNineFieldsAndRefusesTheRest) {
    struct Case {
        std::string line;
        BOOL bAccepted;
    };
    const std::string fields8 = kTime + "\t004\tt\tc\tmod\tcls\tmeth\tcat";
    // fields8 stops after the category, one field short of a line. The row of zero bytes needs its
    // explicit length of 3: without it the string would end at the first zero and just repeat the
    // empty row.
    const Case cases[] = {
        {fields8 + "\tmsg", TRUE},
        {fields8, FALSE},                                   // eight fields
        {fields8 + "\tmsg\textra\tmore", TRUE},             // eleven: the rest ignored
        {"2026-03-04T05:06:07.08Z\t004\tt\tc\tmod\tcls\tmeth\tcat\tmsg", FALSE},  // 23-character time
        {kTime + "\t\tt\tc\tmod\tcls\tmeth\tcat\tmsg", FALSE},  // empty level
        {"", FALSE},
        {std::string("\0\0\0", 3), FALSE},
    };
    for (const Case& c : cases) {
        CErrorLogLine entry;
        EXPECT_EQ(entry.Parse(CString(c.line)), c.bAccepted) << c.line;
    }
    CErrorLogLine entry;
    // The message must end at the tab before "extra", and the hour must stay as written, with no
    // shift to local time.
    ASSERT_TRUE(entry.Parse(CString(kTime + "\t2x\tt\tc\tmod\tcls\tmeth\tcat\tmsg\textra")));
    EXPECT_EQ(entry.m_lLevel, 2);  // characters after the digits are ignored
    EXPECT_EQ(entry.m_module, CString("mod"));
    EXPECT_EQ(entry.m_method, CString("meth"));
    EXPECT_EQ(entry.m_message, CString("msg"));
    EXPECT_EQ(entry.m_time.GetTimeString(FALSE), CString("05:06:07"));
}

TEST_F(ErrorLogFileTest, KeepsWarningsInfosAndErrorsAndSkipsEmptyLines) {
    const std::string path = "\\SD Card\\Logs\\Error Log 1.txt";
    // Four of these nine pieces are kept. Levels 0 and 3 are left out, and the last piece stops
    // after 40 characters, inside its fifth field and without CR LF.
    Write(path, Line(1, "w1") + Line(2, "i1") + "\r\n" + Line(0, "deep") + Line(3, "debug") + Line(4, "e1") +
                    "not a line\r\n" + Line(2, "i2") + Line(4, "no end").substr(0, 40));
    const ErrorLogLoad load = LoadErrorLogFile(path.c_str());
    ASSERT_TRUE(load.bOpened);
    ASSERT_EQ(load.entries.size(), 4u);
    EXPECT_EQ(load.entries[0]->m_message, CString("w1"));
    EXPECT_EQ(load.entries[1]->m_message, CString("i1"));
    EXPECT_EQ(load.entries[2]->m_message, CString("e1"));  // read on past the empty line
    EXPECT_EQ(load.entries[3]->m_message, CString("i2"));
    EXPECT_EQ(load.lErrors, 1);
    EXPECT_EQ(load.lWarnings, 1);
    EXPECT_EQ(load.lInfos, 2);
}

TEST_F(ErrorLogFileTest, ReadsOnlyTheLastBytesOfALargeFileWithAWarningEntry) {
    const std::string path = "\\SD Card\\Logs\\Error Log 2.txt";
    std::string lines;
    // Numbers the messages, so that the first loaded entry shows where the read began. The loop
    // stops after 318 lines, m0 to m317, at 25012 bytes, which leaves 5706 filler characters and
    // their CR LF.
    int n = 0;
    while (lines.size() < 25000) lines += Line(2, "m" + std::to_string(n++));
    // Exactly 30720 bytes: a filler line first.
    const std::string bytes = std::string(30720 - lines.size() - 2, 'p') + "\r\n" + lines;
    Write(path, bytes);
    const ErrorLogLoad load = LoadErrorLogFile(path.c_str());
    ASSERT_TRUE(load.bOpened);
    ASSERT_FALSE(load.entries.empty());
    // The note stands after the file's own lines. Those are all infos, so it is also the one
    // warning counted.
    const CErrorLogLine& note = *load.entries.back();
    EXPECT_EQ(note.m_lLevel, 1);
    EXPECT_EQ(note.m_module, CString("deckscreen"));
    EXPECT_EQ(note.m_method, CString("LoadErrorLog(CString)"));
    EXPECT_EQ(note.m_message, CString("Log is partial loaded, file size(30 kB) exceeds limit"));
    EXPECT_EQ(load.lWarnings, 1);
    // The whole lines of the last 20480 bytes after the first (partial) one, the file's last line last.
    std::string tail = bytes.substr(bytes.size() - 20480);
    tail.erase(0, tail.find("\r\n") + 2);
    // Each CR LF left in the tail ends one whole line. The tail starts 18 bytes into the line of
    // m58, so m59 to m317 remain: 259 lines, and 260 entries with the note.
    size_t count = 0;
    for (size_t at = tail.find("\r\n"); at != std::string::npos; at = tail.find("\r\n", at + 2)) ++count;
    ASSERT_EQ(load.entries.size(), count + 1);
    const std::string first = tail.substr(0, tail.find("\r\n"));
    EXPECT_EQ(load.entries[0]->m_message, CString(first.substr(first.rfind('\t') + 1)));
    EXPECT_EQ(load.lInfos, static_cast<LONG>(load.entries.size() - 1));
}

TEST_F(ErrorLogFileTest, BadBytesAndHugeLinesNeverBreakTheRead) {
    const std::string path = "\\SD Card\\Logs\\Error Log 3.txt";
    // The explicit length carries the text past the zero byte in its middle; 11 also takes in the
    // literal's closing zero.
    const std::string nul("bad\0byte\xff\xfe", 11);
    // 86 + 20480 + 80 = 20646 bytes, so the last 20480 begin 80 characters into the run of x. The
    // first CR LF found there is the one that ends the line of "after".
    std::string bytes = Line(2, nul) + std::string(20 * 1024, 'x') + Line(4, "after");
    Write(path, bytes);
    ErrorLogLoad load = LoadErrorLogFile(path.c_str());
    ASSERT_TRUE(load.bOpened);
    // The cut drops the first line and the 20 KB line without CR LF merges into "after"'s line.
    for (const auto& entry : load.entries) EXPECT_NE(entry->m_message, CString("after"));

    // 10 MB: still at most 20480 bytes read.
    std::string big;
    while (big.size() < 10 * 1024 * 1024) big += Line(1, "w");
    Write(path, big);
    load = LoadErrorLogFile(path.c_str());
    // At 76 bytes a line, 20480 bytes hold at most 269 whole lines; the one added is the note.
    EXPECT_LE(load.entries.size(), 20480u / Line(1, "w").size() + 1);
    EXPECT_EQ(load.entries.back()->m_message, CString("Log is partial loaded, file size(10240 kB) exceeds limit"));
}

TEST_F(ErrorLogFileTest, MissingFilesFoldersAndDriversAreNotOpened) {
    std::filesystem::create_directories(platform::DevicePathToHost("\\SD Card\\Logs\\Error Log dir"));
    // The folder exists under a log's name, so finding the path is not enough to count as opened.
    for (const char* path : {"\\SD Card\\Logs\\Error Log none.txt", "\\SD Card\\Logs\\Error Log dir", "ERL1:", ""})
        EXPECT_FALSE(LoadErrorLogFile(path).bOpened) << path;
}

TEST(ErrorLogChooserTest, OnlyErrorLogsInsideTheLogsFolder) {
    // A leading backslash and the letter case of the folders make no difference, but the file must
    // lie directly in the folder and a name must follow the last backslash.
    const std::pair<const char*, BOOL> cases[] = {
        {"SD Card\\Logs\\Error Log.txt", TRUE},
        {"\\SD Card\\Logs\\Error Log 2026.txt", TRUE},
        {"sd card\\logs\\Error Log.txt", TRUE},
        {"SD Card\\Logs\\ComportLog_1.txt", FALSE},
        {"SD Card\\Logs\\sub\\Error Log.txt", FALSE},
        {"SD Card\\Error Log.txt", FALSE},
        {"\\Temp\\Error Log.txt", FALSE},
        {"SD Card\\Logs\\", FALSE},
    };
    for (const auto& [path, bAllowed] : cases) EXPECT_EQ(IsChoosableLogPath(path), bAllowed) << path;
}

}  // namespace errorlogfile_test
