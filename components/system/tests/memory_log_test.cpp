// The system monitor's memory log on a real device folder, with a real program of the logger's
// program folder started beside it: the header and the lines with the program's resident memory
// (0 once it has ended), switching off and on again (fresh list, new file), the size limit with
// its "_old_" copy, and a folder that goes missing or cannot be made.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "components/system/SystemMonitor.h"
#include "platform/device/device.h"
#include "platform/runtime/process.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace memory_log_test {

namespace fs = std::filesystem;

const char* const kProgram = "memlog_peer";

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Split(const std::string& text, const std::string& by) {
    std::vector<std::string> parts;
    size_t at = 0;
    for (size_t next; (next = text.find(by, at)) != std::string::npos; at = next + by.size())
        parts.push_back(text.substr(at, next - at));
    parts.push_back(text.substr(at));
    return parts;
}

// A copy of a small test program in a program folder of its own (named by $KELPSTREAM_BIN), so
// that the memory log's list holds exactly one program of this name, started and ended here.
class MemoryLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string peer = platform::ResolveProgram("\\Windows\\kelptest_peer.exe");
        ASSERT_FALSE(peer.empty());
        m_bin = m_device.path() + "-bin";
        fs::create_directory(m_bin);
        fs::copy_file(peer, m_bin + "/" + kProgram);
        const char* previous = std::getenv("KELPSTREAM_BIN");
        m_hadBin = previous != nullptr;
        if (m_hadBin) m_previousBin = previous;
        ::setenv("KELPSTREAM_BIN", m_bin.c_str(), 1);
        m_monitor = std::make_unique<CSystemMonitor>();
    }
    void TearDown() override {
        StopProgram();
        m_monitor.reset();
        if (m_hadBin) {
            ::setenv("KELPSTREAM_BIN", m_previousBin.c_str(), 1);
        } else {
            ::unsetenv("KELPSTREAM_BIN");
        }
        std::error_code ec;
        fs::remove_all(m_bin, ec);
    }
    void StartProgram() {
        m_process = platform::StartProgram(CString("\\Windows\\") + kProgram + ".exe", {"sleep", "60000"}, &m_pid);
        ASSERT_NE(m_process, nullptr) << GetLastError();
    }
    void StopProgram() {
        if (m_process == nullptr) return;
        TerminateProcess(m_process, 1);
        EXPECT_EQ(WaitForSingleObject(m_process, 30000), WAIT_OBJECT_0);
        CloseHandle(m_process);
        m_process = nullptr;
    }
    std::string Folder() const { return platform::DevicePathToHost(CSystemMonitor::kLogFolder); }
    std::string File(const char* prefix = "") const { return Folder() + "/" + prefix + CSystemMonitor::kMemoryLogFile; }
    std::string Log() const { return ReadAll(File()); }
    // The column of the started program in the header; -1 when it is not listed (or twice).
    static int ProgramColumn(const std::string& header) {
        const std::vector<std::string> columns = Split(header, "\t");
        int found = -1;
        for (size_t i = 0; i < columns.size(); ++i)
            if (columns[i] == kProgram) {
                if (found >= 0) return -1;
                found = static_cast<int>(i);
            }
        return found;
    }

    platform::ScopedDeviceFolder m_device{"kelp-memlog"};
    std::string m_bin;
    bool m_hadBin = false;
    std::string m_previousBin;
    std::unique_ptr<CSystemMonitor> m_monitor;
    HANDLE m_process = nullptr;
    DWORD m_pid = 0;
};

TEST_F(MemoryLogTest, HeaderAndLinesGiveTheListedProgramsResidentMemory) {
    StartProgram();
    EXPECT_FALSE(m_monitor->WriteMemoryLog());  // off: nothing written
    EXPECT_FALSE(fs::exists(File()));
    m_monitor->EnableMemoryLog(TRUE, 0);
    const std::string header = Log();
    ASSERT_GE(header.size(), 2u);
    ASSERT_EQ(header.substr(header.size() - 2), "\r\n");
    const std::string headerLine = header.substr(0, header.size() - 2);
    EXPECT_EQ(headerLine.rfind("Time\tTotalPhys\tAvailPhys\t", 0), 0u) << headerLine;
    const int column = ProgramColumn(headerLine);
    ASSERT_GE(column, 3) << headerLine;
    const size_t columns = Split(headerLine, "\t").size();

    const long before = kelptest::ResidentKb(static_cast<pid_t>(m_pid));
    ASSERT_TRUE(m_monitor->WriteMemoryLog());
    const long after = kelptest::ResidentKb(static_cast<pid_t>(m_pid));
    std::vector<std::string> lines = Split(Log(), "\r\n");
    ASSERT_EQ(lines.size(), 3u);  // header, line, and nothing after the last CR LF
    EXPECT_EQ(lines[0], headerLine);
    EXPECT_EQ(lines[2], "");
    std::vector<std::string> fields = Split(lines[1], "\t");
    ASSERT_EQ(fields.size(), columns) << lines[1];
    EXPECT_TRUE(std::regex_match(fields[0], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << fields[0];
    const unsigned long long total = std::stoull(fields[1]), available = std::stoull(fields[2]);
    EXPECT_GT(total, 0u);
    EXPECT_LE(available, total);
    const long resident = std::stol(fields[column]);
    EXPECT_GT(resident, 0);
    EXPECT_GE(resident, std::min(before, after) - 1024) << before << " " << after;
    EXPECT_LE(resident, std::max(before, after) + 1024) << before << " " << after;

    // An ended program gives 0; its column stays.
    StopProgram();
    ASSERT_TRUE(m_monitor->WriteMemoryLog());
    lines = Split(Log(), "\r\n");
    ASSERT_EQ(lines.size(), 4u);
    fields = Split(lines[2], "\t");
    ASSERT_EQ(fields.size(), columns);
    EXPECT_EQ(fields[column], "0");

    // Switched off, the log adds nothing and the file stays.
    const std::string kept = Log();
    m_monitor->EnableMemoryLog(FALSE, 0);
    EXPECT_FALSE(m_monitor->WriteMemoryLog());
    EXPECT_EQ(Log(), kept);
}

TEST_F(MemoryLogTest, SwitchedOnAgainItListsAfreshInANewFile) {
    m_monitor->EnableMemoryLog(TRUE, 0);
    EXPECT_EQ(ProgramColumn(Split(Log(), "\r\n")[0]), -1);  // not running yet
    ASSERT_TRUE(m_monitor->WriteMemoryLog());
    // Switched on while running: nothing begins anew.
    const std::string first = Log();
    m_monitor->EnableMemoryLog(TRUE, 0);
    EXPECT_EQ(Log(), first);

    StartProgram();
    m_monitor->EnableMemoryLog(FALSE, 0);
    m_monitor->EnableMemoryLog(TRUE, 0);
    EXPECT_EQ(ReadAll(File("_old_")), first);
    const std::vector<std::string> lines = Split(Log(), "\r\n");
    ASSERT_EQ(lines.size(), 2u);  // a header alone
    EXPECT_GE(ProgramColumn(lines[0]), 3) << lines[0];
}

TEST_F(MemoryLogTest, TheLineThatWouldPassTheLimitBeginsANewFile) {
    m_monitor->EnableMemoryLog(TRUE, 1000000);
    const std::string header = Log();
    ASSERT_TRUE(m_monitor->WriteMemoryLog());
    const std::string full = Log();
    // A limit one byte above the file: the next line does not fit.
    m_monitor->EnableMemoryLog(TRUE, static_cast<LONG>(full.size() + 1));
    ASSERT_TRUE(m_monitor->WriteMemoryLog());
    EXPECT_EQ(ReadAll(File("_old_")), full);
    std::string fresh = Log();
    ASSERT_EQ(fresh.rfind(header, 0), 0u);
    EXPECT_EQ(Split(fresh, "\r\n").size(), 3u);  // the header and the line
    // Without a limit (0 or less) the file grows.
    for (LONG limit : {0, -1}) {
        m_monitor->EnableMemoryLog(TRUE, limit);
        ASSERT_TRUE(m_monitor->WriteMemoryLog());
        EXPECT_EQ(Log().rfind(fresh, 0), 0u);
        fresh = Log();
    }
    EXPECT_EQ(Split(fresh, "\r\n").size(), 5u);
    EXPECT_EQ(ReadAll(File("_old_")), full);
}

TEST_F(MemoryLogTest, AFolderThatIsMissingOrCannotBeMadeIsTriedAgainWithTheNextLine) {
    m_monitor->EnableMemoryLog(TRUE, 0);
    const std::string header = Log();
    ASSERT_FALSE(header.empty());
    // The folder removed: the next line makes it again and writes the header first.
    fs::remove_all(Folder());
    ASSERT_TRUE(m_monitor->WriteMemoryLog());
    EXPECT_EQ(Log().rfind(header, 0), 0u);
    EXPECT_EQ(Split(Log(), "\r\n").size(), 3u);
    // A file where the folder should be: the write fails, nothing breaks, the next one succeeds.
    fs::remove_all(Folder());
    std::ofstream(Folder()) << "in the way";
    EXPECT_FALSE(m_monitor->WriteMemoryLog());
    m_monitor->EnableMemoryLog(FALSE, 0);
    m_monitor->EnableMemoryLog(TRUE, 0);  // the header cannot be written either
    EXPECT_EQ(ReadAll(Folder()), "in the way");
    fs::remove(Folder());
    ASSERT_TRUE(m_monitor->WriteMemoryLog());
    EXPECT_EQ(Log().rfind("Time\tTotalPhys\tAvailPhys", 0), 0u);
    EXPECT_EQ(Split(Log(), "\r\n").size(), 3u);
}

TEST_F(MemoryLogTest, EveryMemoryChangeWritesItsLineBeforeTheEventIsSignalled) {
    m_monitor->EnableMemoryLog(TRUE, 0);
    HANDLE changed = CreateEvent(nullptr, FALSE, FALSE, CSystemMonitor::kMemoryEvent);
    ASSERT_NE(changed, nullptr);
    ResetEvent(changed);  // a signal left by an earlier monitor
    // A waiter counts the file's lines as soon as the event comes.
    std::atomic<int> linesAtEvent{-1};
    std::thread waiter([&] {
        if (WaitForSingleObject(changed, 30000) == WAIT_OBJECT_0)
            linesAtEvent = static_cast<int>(Split(Log(), "\r\n").size()) - 1;
    });
    // Memory taken and touched between the checks moves the free RAM.
    std::vector<std::vector<char>> taken;
    EXPECT_TRUE(kelptest::WaitUntil([&] {
        taken.emplace_back(8u << 20, '\1');
        if (taken.size() > 4) taken.erase(taken.begin());
        m_monitor->CheckSystemStatus();
        return linesAtEvent >= 0;
    }));
    if (linesAtEvent < 0) SetEvent(changed);  // ends the waiter
    waiter.join();
    CloseHandle(changed);
    EXPECT_GE(linesAtEvent.load(), 2);  // the header and the change's line
}

}  // namespace memory_log_test
