// A writer killed with SIGKILL at random moments: every data file it leaves is a valid header
// followed by whole records, possibly with one torn last record that the reader detects by its CRC,
// and every record it reported stored is in the files. A few trials run always; the long run
// (DISABLED_, at least 200 trials) is started by hand with --gtest_also_run_disabled_tests.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "common/FileUtils.h"
#include "components/storage/tests/StorageTestSupport.h"
#include "platform/runtime/process.h"

namespace storage_kill_test {

using namespace storagetest;

std::set<long> StoredNumbers(const std::string& sessionID) {
    std::set<long> numbers;
    std::istringstream in(configtest::ReadDeviceFile(CString("SD Card\\") + sessionID.c_str() + ".stored"));
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) numbers.insert(std::stol(line));
    return numbers;
}

void RunKillTrials(int trials) {
    ASSERT_TRUE(CreateDirectoryPath("SD Card\\Data"));
    std::mt19937 random(std::random_device{}());
    int torn = 0;
    long total = 0;
    for (int trial = 0; trial < trials; ++trial) {
        const std::string sessionID = "KILL-" + std::to_string(trial);
        SCOPED_TRACE(sessionID);
        // Small files and wide records: the kill lands in creations and appends alike.
        DWORD pid = 0;
        HANDLE process = platform::StartProgram(kWriterProgram, {sessionID.c_str(), "4", "20"}, &pid);
        ASSERT_NE(process, nullptr);
        const CString stored = CString("SD Card\\") + sessionID.c_str() + ".stored";
        const bool started = WaitUntil([&] { return FileExists(stored) || WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }, 30000);
        // A random moment: once a random number of records is stored, while the next one is written.
        const size_t records = static_cast<size_t>(std::uniform_int_distribution<int>(0, 60)(random));
        WaitUntil([&] {
            return StoredNumbers(sessionID).size() >= records || WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
        }, 30000);
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        EXPECT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0);
        CloseHandle(process);
        ASSERT_TRUE(started);

        const std::set<long> reported = StoredNumbers(sessionID);
        std::set<long> found;
        const std::vector<std::string> files = DataFiles(CString("SD Card\\Data\\") + sessionID.c_str());
        ASSERT_FALSE(files.empty());
        for (size_t i = 0; i < files.size(); ++i) {
            const DataFileContent content = ReadDataFile(files[i]);
            ASSERT_EQ(content.error, "") << files[i];
            if (content.tornTail) {
                ++torn;
                EXPECT_EQ(i, files.size() - 1) << "a torn record before the newest file";
            }
            for (const DataFileRecord& r : content.records) EXPECT_TRUE(found.insert(r.Number()).second) << r.Number();
        }
        for (long n : reported) ASSERT_TRUE(found.count(n)) << "record " << n << " was reported stored";
        // Records are stored in order, without gaps.
        if (!found.empty()) {
            EXPECT_EQ(static_cast<long>(found.size()), *found.rbegin());
        }
        total += static_cast<long>(found.size());
    }
    std::printf("%d trials, %ld records found, %d torn last records\n", trials, total, torn);
}

class KillTest : public ::testing::Test {
protected:
    platform::ScopedDeviceFolder m_folder{"kelp-storage-kill"};
};

TEST_F(KillTest, WriterKilledAtRandomMomentsLeavesValidFiles) { RunKillTrials(4); }

TEST_F(KillTest, DISABLED_WriterKilledTwoHundredTimes) { RunKillTrials(200); }

}  // namespace storage_kill_test
