// A session's folder and data file through every power cut of its start and of a run of stored
// records: after the storage manager's end check (which cuts off a record torn by the cut) the file
// reads whole by the format's layout, and every record whose store was reported done is in it. The session folder is made as the storage manager makes
// it (CreateDirectoryPath), which flushes it into its parent: without that, a power cut took the
// folder away with every record stored in it. The same with splits into data files made ahead.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "common/ErrorLog.h"
#include "common/FileUtils.h"
#include "components/storage/GroupStorageSession.h"
#include "components/storage/SessionDataFile.h"
#include "components/storage/tests/StorageTestSupport.h"
#include "platform/testsupport/PowerCutTestSupport.h"

namespace storage_session_powercut_test {

using namespace storagetest;

struct Loaded {
    std::string error;     // of a data file that does not read
    size_t files = 0;      // data files in the session folder
    int firstMissing = 1;  // the first record number not in the file(s)
};

// Stores `records` records one by one, with at most recordLimit records per data file (0: no limit)
// and, after each store, the next file made ahead as the storage worker makes it; then checks every
// power cut of it all. After each cut the stale temporaries are swept as the storage manager sweeps
// them at its start: none may be left, nor a data file beyond those the records need.
void CheckEveryCutOfAStoreRun(const char* sessionID, LONG recordLimit, int records, size_t maxFiles) {
    platform::ScopedDeviceFolder folder{"kelp-storagecut"};
    ASSERT_TRUE(CreateDirectoryPath("SD Card\\Data"));
    const std::string card = platform::DevicePathToHost("SD Card");
    auto definition = MakeWideDefinition(sessionID, 2, 3);
    CComVariant packed = Packed(definition.get());

    platform::PowerCutRecorder recorder(card);
    kelptest::Acknowledgements stored(recorder);
    CString sessionFolder;
    {
        CGroupStorageSession session(0);
        ASSERT_TRUE(session.Start(&packed, "SD Card\\Data", TRUE, 10, recordLimit, 0));
        sessionFolder = session.GetSessionFolder();
        ASSERT_TRUE(CreateDirectoryPath(sessionFolder));
        ASSERT_TRUE(session.StartDataFile());
        for (int n = 1; n <= records; ++n) {
            auto record = MakeWideRecord(n, 2, 3);
            CComVariant value = Packed(record.get());
            ASSERT_TRUE(session.AddRecord(&value));
            ASSERT_TRUE(session.StoreAll());
            stored.Note();
            session.PrepareNextDataFile();
        }
        ASSERT_TRUE(session.End());
    }

    const size_t checked = kelptest::CheckEveryPowerCut<Loaded>(
        recorder, card, stored,
        [&] {
            Loaded loaded;
            CErrorLog log("storage_tests", "StorageSessionPowerCut");
            platform::RemoveStaleTemporaryFilesIn(sessionFolder, "Data");
            const std::string host = platform::DevicePathToHost(sessionFolder);
            if (std::filesystem::is_directory(host)) {
                for (const auto& entry : std::filesystem::directory_iterator(host))
                    if (entry.path().filename().string().rfind(platform::kAtomicTempPrefix, 0) == 0)
                        loaded.error = "a temporary is left: " + entry.path().filename().string();
            }
            for (const std::string& file : DataFiles(sessionFolder)) {
                ++loaded.files;
                const CString devicePath =
                    sessionFolder + "\\" + CString(std::filesystem::path(file).filename().string().c_str());
                if (TrimDataFileTail(devicePath, log, "Check") == DataFileTail::Failed)
                    loaded.error = "the end check failed";
                const DataFileContent content = ReadDataFile(file);
                if (!content.error.empty()) loaded.error = content.error;
                if (content.tornTail) loaded.error = "a torn record is left after the end check";
                for (const DataFileRecord& r : content.records)
                    if (r.Number() == loaded.firstMissing) ++loaded.firstMissing;
            }
            return loaded;
        },
        [&](const Loaded& got, size_t done) -> testing::AssertionResult {
            if (!got.error.empty()) return testing::AssertionFailure() << "a data file does not read: " << got.error;
            if (got.files > maxFiles) return testing::AssertionFailure() << got.files << " data files";
            if (got.firstMissing <= static_cast<int>(done))
                return testing::AssertionFailure() << "record " << got.firstMissing << " is lost after " << done
                                                   << " stores";
            return testing::AssertionSuccess();
        });
    EXPECT_GT(checked, static_cast<size_t>(records));
}

TEST(StorageSessionPowerCut, EveryStoredRecordSurvivesInAFileThatReads) {
    CheckEveryCutOfAStoreRun("CUT", 0, 4, 1);
}

// Two records per file: the next file is made ahead under a temporary name and put in place at the
// split; a cut anywhere leaves no temporary after the sweep and loses no stored record.
TEST(StorageSessionPowerCut, EveryStoredRecordSurvivesTheSplitsIntoFilesMadeAhead) {
    CheckEveryCutOfAStoreRun("CUT-SPLIT", 2, 5, 3);
}

}  // namespace storage_session_powercut_test
