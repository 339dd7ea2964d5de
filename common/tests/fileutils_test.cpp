#include "common/FileUtils.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/device/device.h"
#include "platform/files/files.h"
#include "platform/testsupport/PowerCutTestSupport.h"

namespace fs = std::filesystem;

namespace fileutils_test {

std::string ReadHost(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteHost(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

class FileUtilsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kelp-fileutils-XXXXXX";
        m_dir = mkdtemp(tmpl);
        platform::SetDeviceFolder(m_dir);
        m_sd = m_dir + "/SD Card";
    }
    void TearDown() override { fs::remove_all(m_dir); }
    std::string m_dir;
    std::string m_sd;
};


TEST_F(FileUtilsTest, WriteRotatingLogCases) {
    struct Case {
        const char* what;
        std::optional<std::string> before;  // the log's content before the call (nullopt: no file)
        std::string text;
        BOOL restart;
        int maxSize;
        std::string after;                  // the log's content afterwards
        std::optional<std::string> old;     // the "_old_" copy afterwards (nullopt: none)
    };
    const std::string s60(60, 'o'), s50(50, 'n'), s99(99, 'o');
    const Case cases[] = {
        {"no limit (0): only grows", s60, s50, FALSE, 0, s60 + s50, std::nullopt},
        {"no limit (negative): only grows", s60, s50, FALSE, -7, s60 + s50, std::nullopt},
        {"limit passed: rotates", s60, s50, FALSE, 100, s50, s60},
        {"limit reached exactly: appends", std::string(50, 'o'), s50, FALSE, 100, std::string(50, 'o') + s50,
         std::nullopt},
        {"no file yet: never rotates", std::nullopt, std::string(150, 'n'), FALSE, 100, std::string(150, 'n'),
         std::nullopt},
        {"empty file: never rotates", std::string(), std::string(150, 'n'), FALSE, 100, std::string(150, 'n'),
         std::nullopt},
        {"restart without a file: the copy fails, the entry is written", std::nullopt, s50, TRUE, 0, s50,
         std::nullopt},
        {"restart with a file", s60, s50, TRUE, 0, s50, s60},
        // Sizes count bytes: 99 + 2 bytes of one character pass 100.
        {"UTF-8 text counts bytes", s99, "\xC3\x98", FALSE, 100, "\xC3\x98", s99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_sd + "/Logs");
        fs::create_directories(m_sd + "/Logs");
        if (c.before) WriteHost(m_sd + "/Logs/channel.txt", *c.before);
        EXPECT_TRUE(WriteRotatingLog("SD Card\\Logs", "channel.txt", c.text, c.restart, c.maxSize));
        EXPECT_EQ(ReadHost(m_sd + "/Logs/channel.txt"), c.after);
        EXPECT_EQ(fs::exists(m_sd + "/Logs/_old_channel.txt"), c.old.has_value());
        if (c.old) {
            EXPECT_EQ(ReadHost(m_sd + "/Logs/_old_channel.txt"), *c.old);
        }
    }
}

TEST_F(FileUtilsTest, WriteRotatingLogKeepsTwoGenerations) {
    for (int i = 0; i < 5; ++i) {
        std::string entry(40, static_cast<char>('a' + i));
        ASSERT_TRUE(WriteRotatingLog("\\SD Card\\Logs\\Modem", "modem.log", entry.c_str(), FALSE, 100));
    }
    // 40+40 = 80, then c rotates (80+40 > 100), d appends, e rotates.
    EXPECT_EQ(ReadHost(m_sd + "/Logs/Modem/modem.log"), std::string(40, 'e'));
    EXPECT_EQ(ReadHost(m_sd + "/Logs/Modem/_old_modem.log"), std::string(40, 'c') + std::string(40, 'd'));
    int files = 0;
    for (const auto& e : fs::directory_iterator(m_sd + "/Logs/Modem")) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 2);
}

TEST_F(FileUtilsTest, WriteRotatingLogFolderAndNameChecks) {
    // A missing chain below an existing volume is made.
    EXPECT_TRUE(WriteRotatingLog("SD Card\\Logs\\CommunicationManager\\Deep", "a.txt", "entry", FALSE, 0));
    EXPECT_EQ(ReadHost(m_sd + "/Logs/CommunicationManager/Deep/a.txt"), "entry");
    // A folder without a backslash that does not exist, or a folder that is a file: nothing written.
    EXPECT_FALSE(WriteRotatingLog("Nowhere", "a.txt", "entry", FALSE, 0));
    EXPECT_FALSE(fs::exists(m_dir + "/Nowhere"));
    WriteHost(m_sd + "/plain", "x");
    EXPECT_FALSE(WriteRotatingLog("SD Card\\plain", "a.txt", "entry", FALSE, 0));
    EXPECT_EQ(ReadHost(m_sd + "/plain"), "x");

    // File names built from a sensor ID never leave their folder.
    fs::create_directories(m_sd + "/Logs/Sensors");
    const char* badNames[] = {"..", ".", "", "..\\escape.txt", "../escape.txt", "sub\\x.txt", "sub/x.txt",
                              "..\\..\\Windows\\boot.txt"};
    for (const char* name : badNames) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(WriteRotatingLog("SD Card\\Logs\\Sensors", name, "entry", TRUE, 10));
    }
    EXPECT_TRUE(fs::is_empty(m_sd + "/Logs/Sensors"));
    EXPECT_FALSE(fs::exists(m_sd + "/Logs/escape.txt"));
    EXPECT_FALSE(fs::exists(m_sd + "/Logs/_old_.."));
    EXPECT_FALSE(fs::exists(m_dir + "/Windows/boot.txt"));
    // An ordinary sensor ID works.
    EXPECT_TRUE(WriteRotatingLog("SD Card\\Logs\\Sensors", "MET-0042.txt", "entry", FALSE, 0));
}

TEST_F(FileUtilsTest, WriteRotatingLogDoesNotWaitForAnotherWriter) {
    fs::create_directories(m_sd + "/Logs");
    CFile holder;
    ASSERT_TRUE(holder.Open("\\SD Card\\Logs\\busy.txt", CFile::modeCreate | CFile::modeWrite | CFile::shareDenyWrite));
    EXPECT_FALSE(WriteRotatingLog("SD Card\\Logs", "busy.txt", "lost", FALSE, 0));
    holder.Close();
    EXPECT_TRUE(WriteRotatingLog("SD Card\\Logs", "busy.txt", "kept", FALSE, 0));
    EXPECT_EQ(ReadHost(m_sd + "/Logs/busy.txt"), "kept");
}

// An "_old_" copy that cannot be made (a folder has its name) does not stop the new start.
TEST_F(FileUtilsTest, WriteRotatingLogStartsAnewWhenTheCopyFails) {
    fs::create_directories(m_sd + "/Logs/_old_channel.txt");
    WriteHost(m_sd + "/Logs/channel.txt", std::string(60, 'o'));
    EXPECT_TRUE(WriteRotatingLog("SD Card\\Logs", "channel.txt", "new", TRUE, 0));
    EXPECT_EQ(ReadHost(m_sd + "/Logs/channel.txt"), "new");
    EXPECT_TRUE(fs::is_directory(m_sd + "/Logs/_old_channel.txt"));
}

// A power cut at any moment of a log's rotations: the lines a rotation drops from the log, once
// they are on the medium, are still in the log or whole in "_old_"; "_old_" is never torn; what a
// cut leaves of a rotation goes with the next one.
TEST_F(FileUtilsTest, WriteRotatingLogKeepsTheOldLinesOrBothFilesThroughAPowerCut) {
    const std::string logs = m_sd + "/Logs";
    fs::create_directories(logs);
    auto entry = [](int i) {
        char text[32];
        std::snprintf(text, sizeof(text), "entry %03d ........\r\n", i);  // 20 bytes
        return std::string(text);
    };
    std::string live;
    for (int i = 0; i < 4; ++i) live += entry(i);
    WriteHost(logs + "/ch.txt", live);  // on the medium before the run
    const std::string first = live;

    platform::PowerCutRecorder recorder(logs);
    kelptest::Acknowledgements rotations(recorder);
    std::vector<std::string> dropped;  // what each rotation took out of the log, in order
    for (int i = 4; i < 20; ++i) {
        const BOOL restart = i == 11 ? TRUE : FALSE;
        const std::string text = entry(i);
        const bool rotates = restart || live.size() + text.size() > 100;
        ASSERT_TRUE(WriteRotatingLog("SD Card\\Logs", "ch.txt", text.c_str(), restart, 100));
        if (rotates) {
            dropped.push_back(live);
            live.clear();
            rotations.Note();
        }
        live += text;
    }
    recorder.Stop();
    ASSERT_GE(dropped.size(), 3u);
    ASSERT_EQ(ReadHost(logs + "/ch.txt"), live);
    ASSERT_EQ(ReadHost(logs + "/_old_ch.txt"), dropped.back());

    struct Files {
        std::optional<std::string> log;
        std::optional<std::string> old;
        bool leftover = false;  // a temporary stays after the next rotation
    };
    auto load = [&] {
        Files files;
        if (fs::exists(logs + "/ch.txt")) files.log = ReadHost(logs + "/ch.txt");
        if (fs::exists(logs + "/_old_ch.txt")) files.old = ReadHost(logs + "/_old_ch.txt");
        WriteRotatingLog("SD Card\\Logs", "ch.txt", "after the power cut\r\n", TRUE, 100);
        for (const auto& e : fs::directory_iterator(logs))
            if (e.path().filename().string().rfind(platform::kAtomicTempPrefix, 0) == 0) files.leftover = true;
        return files;
    };
    auto check = [&](const Files& got, size_t done) -> testing::AssertionResult {
        if (got.leftover) return testing::AssertionFailure() << "a temporary outlived the next rotation";
        if (got.old && std::find(dropped.begin(), dropped.end(), *got.old) == dropped.end())
            return testing::AssertionFailure() << "\"_old_\" holds no whole generation: " << *got.old;
        if (done == 0) {
            // No rotation done yet: the lines on the medium are in the log, or already in the copy.
            if ((got.log && got.log->rfind(first, 0) == 0) || (got.old && *got.old == dropped[0]))
                return testing::AssertionSuccess();
            return testing::AssertionFailure() << "the first generation is lost";
        }
        // The lines of the last rotation done are in the copy, unless the next one replaced them.
        if (got.old && (*got.old == dropped[done - 1] || (done < dropped.size() && *got.old == dropped[done])))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "the lines of rotation " << done << " are lost";
    };
    const size_t checked = kelptest::CheckEveryPowerCut<Files>(recorder, logs, rotations, load, check);
    EXPECT_GT(checked, dropped.size());
}

TEST_F(FileUtilsTest, CreateDirectoryPathCases) {
    fs::create_directories(m_sd + "/Existing");
    WriteHost(m_sd + "/file.txt", "x");
    struct Case {
        const char* path;
        BOOL result;
    };
    const Case cases[] = {
        {"SD Card\\Existing", TRUE},
        {"\\sd card\\EXISTING", TRUE},
        {"SD Card\\file.txt", FALSE},
        {"SD Card\\file.txt\\below", FALSE},
        {"Missing", FALSE},             // no backslash, does not exist
        {"\\Missing", FALSE},           // the last backslash is the first character
        {"SD Card", TRUE},              // exists, no backslash needed
        {"SD Card\\A\\B\\C", TRUE},
        {"\\SD Card\\A\\B\\D", TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(CreateDirectoryPath(c.path), c.result);
    }
    EXPECT_TRUE(fs::is_directory(m_sd + "/A/B/C"));
    EXPECT_TRUE(fs::is_directory(m_sd + "/A/B/D"));
    EXPECT_FALSE(fs::exists(m_dir + "/Missing"));
}

TEST_F(FileUtilsTest, FileExistsAndLength) {
    fs::create_directories(m_sd + "/Folder");
    WriteHost(m_sd + "/sixty.bin", std::string(60, 'x'));
    EXPECT_TRUE(FileExists("SD Card\\SIXTY.bin"));
    EXPECT_FALSE(FileExists("SD Card\\Folder"));
    EXPECT_FALSE(FileExists("SD Card\\none"));
    EXPECT_EQ(GetFileLength("\\SD Card\\sixty.bin"), 60);
    EXPECT_EQ(GetFileLength("\\SD Card\\none"), -1);
    EXPECT_EQ(GetFileLength("\\SD Card\\Folder"), -1);
    CFile exclusive;
    ASSERT_TRUE(exclusive.Open("\\SD Card\\sixty.bin", CFile::modeReadWrite | CFile::shareExclusive));
    EXPECT_EQ(GetFileLength("\\SD Card\\sixty.bin"), -1);
}

TEST_F(FileUtilsTest, OpenFileWithRetryWaitsOnlyForSharingViolations) {
    CFile holder;
    ASSERT_TRUE(holder.Open("\\SD Card\\held.txt", CFile::modeCreate | CFile::modeWrite));
    CFile file;
    EXPECT_FALSE(OpenFileWithRetry(file, "\\SD Card\\held.txt", CFile::modeWrite, 0, 200));
    // With retries the open succeeds once the holder lets go.
    BOOL opened = FALSE;
    std::thread opener([&] { opened = OpenFileWithRetry(file, "\\SD Card\\held.txt", CFile::modeWrite, 100000, 1); });
    holder.Close();
    opener.join();
    EXPECT_TRUE(opened);
    file.Close();
    // Any other failure ends at once, however many retries are allowed.
    EXPECT_FALSE(OpenFileWithRetry(file, "\\SD Card\\missing.txt", CFile::modeRead, 1000000, 1000));
}

TEST_F(FileUtilsTest, CopyFolderCopiesFilesAndSubFolders) {
    fs::create_directories(m_dir + "/S-Flash/LayoutBackup");
    WriteHost(m_dir + "/S-Flash/SystemLayout.xml", "<Layout/>");
    WriteHost(m_dir + "/S-Flash/LayoutBackup/SystemLayout.crc", "123456");
    fs::create_directories(m_sd + "/Backups/Old");
    WriteHost(m_sd + "/Backups/Old/SystemLayout.xml", "stale");
    fs::permissions(m_sd + "/Backups/Old/SystemLayout.xml", fs::perms::owner_read | fs::perms::group_read);

    EXPECT_TRUE(CopyFolder("S-Flash", "SD Card\\Backups\\New"));
    EXPECT_EQ(ReadHost(m_sd + "/Backups/New/SystemLayout.xml"), "<Layout/>");
    EXPECT_EQ(ReadHost(m_sd + "/Backups/New/LayoutBackup/SystemLayout.crc"), "123456");
    // Files of the same names are replaced, read-only or not.
    EXPECT_TRUE(CopyFolder("\\S-Flash", "\\SD Card\\Backups\\Old"));
    EXPECT_EQ(ReadHost(m_sd + "/Backups/Old/SystemLayout.xml"), "<Layout/>");

    EXPECT_FALSE(CopyFolder("SD Card\\Nothing", "SD Card\\Backups\\X"));
    EXPECT_FALSE(CopyFolder("S-Flash\\SystemLayout.xml", "SD Card\\Backups\\Y"));
    // A target inside the source is not copied into itself.
    EXPECT_TRUE(CopyFolder("S-Flash", "S-Flash\\Copy"));
    EXPECT_EQ(ReadHost(m_dir + "/S-Flash/Copy/LayoutBackup/SystemLayout.crc"), "123456");
    EXPECT_FALSE(fs::exists(m_dir + "/S-Flash/Copy/Copy"));
    // A file held without read sharing makes the result FALSE; the rest is still copied.
    CFile holder;
    ASSERT_TRUE(holder.Open("\\S-Flash\\SystemLayout.xml", CFile::modeReadWrite | CFile::shareExclusive));
    EXPECT_FALSE(CopyFolder("S-Flash", "SD Card\\Backups\\Third"));
    EXPECT_EQ(ReadHost(m_sd + "/Backups/Third/LayoutBackup/SystemLayout.crc"), "123456");
}

TEST(FileNameTest, PlainNamesStayInsideTheirFolder) {
    const struct {
        std::string name;
        bool plain;
    } cases[] = {
        {"S1", true}, {"Data000.bin", true}, {"..x", true}, {"a b", true},
        {"", false}, {".", false}, {"..", false}, {"a\\b", false}, {"a/b", false}, {"\\", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) {
        CString name;
        name.str() = c.name;
        EXPECT_EQ(IsPlainFileName(name), c.plain) << c.name;
    }
}

// What every S-Flash file may hold while an update copies over it: its old or its new content.
std::map<std::string, std::set<std::string>> g_allowedContent;
std::string g_flashRoot;
int g_renames = 0;
std::vector<std::string> g_tornFiles;

// Called just before each temporary is renamed over its file: every file must be whole.
void CheckEveryFileWhole(const std::string&) {
    ++g_renames;
    for (const auto& entry : fs::recursive_directory_iterator(g_flashRoot)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        if (name.rfind(platform::kAtomicTempPrefix, 0) == 0) continue;
        const std::string relative = fs::relative(entry.path(), g_flashRoot).string();
        if (!g_allowedContent[relative].count(ReadHost(entry.path().string()))) g_tornFiles.push_back(relative);
    }
}

TEST_F(FileUtilsTest, CopyFolderAtomicallyReplacesEveryFileWhole) {
    const std::string flash = m_dir + "/S-Flash", update = m_sd + "/SFlashUpdates";
    fs::create_directories(flash + "/Sub");
    fs::create_directories(update + "/Sub");
    fs::create_directories(update + "/NewSub/Deeper");
    WriteHost(flash + "/a.cfg", "old a");
    WriteHost(flash + "/Sub/b.cfg", "old b");
    WriteHost(flash + "/c.cfg", "old c");
    fs::permissions(flash + "/c.cfg", fs::perms::owner_read | fs::perms::group_read);
    WriteHost(flash + "/kept.cfg", "kept");
    // What a write cut by the power before its rename leaves: a torn temporary beside the file.
    const std::string leftover = flash + "/" + platform::kAtomicTempPrefix + "a.cfg.1a2b3c00";
    WriteHost(leftover, "ne");
    WriteHost(update + "/a.cfg", "new a");
    WriteHost(update + "/Sub/b.cfg", "new b, longer than the old one");
    WriteHost(update + "/c.cfg", "");
    WriteHost(update + "/NewSub/Deeper/d.cfg", "new d");
    g_allowedContent = {{"a.cfg", {"old a", "new a"}},
                        {"Sub/b.cfg", {"old b", "new b, longer than the old one"}},
                        {"c.cfg", {"old c", ""}},
                        {"kept.cfg", {"kept"}},
                        {"NewSub/Deeper/d.cfg", {"new d"}}};
    g_flashRoot = flash;
    g_renames = 0;
    g_tornFiles.clear();
    platform::SetAtomicWriteHookForTest(&CheckEveryFileWhole);
    const BOOL copied = CopyFolderAtomically("SD Card\\SFlashUpdates", "S-Flash");
    platform::SetAtomicWriteHookForTest(nullptr);

    EXPECT_TRUE(copied);
    EXPECT_EQ(g_renames, 4) << "every file goes in through its own atomic replacement";
    EXPECT_TRUE(g_tornFiles.empty()) << g_tornFiles.front();
    EXPECT_EQ(ReadHost(flash + "/a.cfg"), "new a");
    EXPECT_EQ(ReadHost(flash + "/Sub/b.cfg"), "new b, longer than the old one");
    EXPECT_EQ(ReadHost(flash + "/c.cfg"), "");
    EXPECT_EQ(ReadHost(flash + "/NewSub/Deeper/d.cfg"), "new d");
    EXPECT_EQ(ReadHost(flash + "/kept.cfg"), "kept");
    EXPECT_FALSE(fs::exists(leftover));
    // The copy again (an update done twice after a cut) changes nothing.
    EXPECT_TRUE(CopyFolderAtomically("SD Card\\SFlashUpdates", "S-Flash"));
    EXPECT_EQ(ReadHost(flash + "/Sub/b.cfg"), "new b, longer than the old one");
    for (const auto& entry : fs::recursive_directory_iterator(flash))
        EXPECT_NE(entry.path().filename().string().rfind(platform::kAtomicTempPrefix, 0), 0u) << entry.path();

    // A file too large to be copied whole fails the copy and leaves its target as it was; the
    // others are still copied.
    {
        std::ofstream big(update + "/big.bin", std::ios::binary);
        big.seekp(static_cast<std::streamoff>(kMaxAtomicCopyBytes));
        big.put('x');
    }
    WriteHost(flash + "/big.bin", "small");
    WriteHost(update + "/a.cfg", "newer a");
    EXPECT_FALSE(CopyFolderAtomically("SD Card\\SFlashUpdates", "S-Flash"));
    EXPECT_EQ(ReadHost(flash + "/big.bin"), "small");
    EXPECT_EQ(ReadHost(flash + "/a.cfg"), "newer a");
    EXPECT_FALSE(CopyFolderAtomically("SD Card\\Nothing", "S-Flash"));
}

TEST_F(FileUtilsTest, FlushFolderAndDeleteFolderTree) {
    fs::create_directories(m_sd + "/Tree/Sub/Deeper");
    WriteHost(m_sd + "/Tree/a.txt", "a");
    WriteHost(m_sd + "/Tree/Sub/Deeper/b.txt", "b");
    fs::permissions(m_sd + "/Tree/Sub/Deeper/b.txt", fs::perms::owner_read);
    EXPECT_TRUE(platform::FlushFolder("SD Card\\Tree"));
    EXPECT_FALSE(platform::FlushFolder("SD Card\\Missing"));
    EXPECT_NE(GetLastError(), static_cast<DWORD>(NO_ERROR));
    EXPECT_FALSE(platform::FlushFolder("SD Card\\Tree\\a.txt"));

    EXPECT_TRUE(DeleteFolderTree("SD Card\\Tree"));
    EXPECT_FALSE(fs::exists(m_sd + "/Tree"));
    EXPECT_FALSE(DeleteFolderTree("SD Card\\Tree"));

    // A link inside that leads out of the folder is never followed: what it leads to stays.
    fs::create_directories(m_sd + "/Outside");
    WriteHost(m_sd + "/Outside/keep.txt", "keep");
    fs::create_directories(m_sd + "/Linked");
    fs::create_directory_symlink(m_sd + "/Outside", m_sd + "/Linked/out");
    EXPECT_FALSE(DeleteFolderTree("SD Card\\Linked"));
    EXPECT_EQ(ReadHost(m_sd + "/Outside/keep.txt"), "keep");
    EXPECT_TRUE(IsInsideFolder("SD Card\\Outside\\keep.txt", "SD Card\\Outside"));
    EXPECT_FALSE(IsInsideFolder("SD Card\\Linked\\out\\keep.txt", "SD Card\\Linked"));
}

TEST(FileListTest, SortByTimeThenName) {
    auto ft = [](ULONGLONG v) {
        FILETIME t;
        t.dwLowDateTime = static_cast<DWORD>(v);
        t.dwHighDateTime = static_cast<DWORD>(v >> 32);
        return t;
    };
    CFileList list;
    list.Add("c", ft(5), 0);
    list.Add("b", ft(3), 0);
    list.Add("a", ft(3), FILE_ATTRIBUTE_DIRECTORY);
    list.Add("big", ft(0x100000000ULL), 0);  // the high word counts
    // Equal times compare as UTF-16 code units: U+1F600 (a surrogate pair, 0xD83D...) sorts before
    // U+FF21, although its UTF-8 bytes sort after.
    list.Add("\xEF\xBC\xA1", ft(9), 0);
    list.Add("\xF0\x9F\x98\x80", ft(9), 0);
    EXPECT_TRUE(list.SortByTime());
    const char* expected[] = {"a", "b", "c", "\xF0\x9F\x98\x80", "\xEF\xBC\xA1", "big"};
    ASSERT_EQ(list.GetCount(), 6);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(list.GetAt(i)->name, expected[i]) << i;
    EXPECT_EQ(list.GetAt(0)->flags, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(list.GetAt(-1), nullptr);
    EXPECT_EQ(list.GetAt(6), nullptr);
}

}  // namespace fileutils_test
