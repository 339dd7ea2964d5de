// A session's folder and data file through every power cut of its start and of a run of stored
// records: after the storage manager's end check (which cuts off a record torn by the cut) the file
// reads whole by the format's layout, and every record whose store was reported done is in it. The session folder is made as the storage manager makes
// it (CreateDirectoryPath), which flushes it into its parent: without that, a power cut took the
// folder away with every record stored in it.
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

TEST(StorageSessionPowerCut, EveryStoredRecordSurvivesInAFileThatReads) {
    platform::ScopedDeviceFolder folder{"kelp-storagecut"};
    ASSERT_TRUE(CreateDirectoryPath("SD Card\\Data"));
    const std::string card = platform::DevicePathToHost("SD Card");
    auto definition = MakeWideDefinition("CUT", 2, 3);
    CComVariant packed = Packed(definition.get());

    platform::PowerCutRecorder recorder(card);
    kelptest::Acknowledgements stored(recorder);
    CString sessionFolder;
    constexpr int kRecords = 4;
    {
        CGroupStorageSession session(0);
        ASSERT_TRUE(session.Start(&packed, "SD Card\\Data", TRUE, 10, 0, 0));
        sessionFolder = session.GetSessionFolder();
        ASSERT_TRUE(CreateDirectoryPath(sessionFolder));
        ASSERT_TRUE(session.StartDataFile());
        for (int n = 1; n <= kRecords; ++n) {
            auto record = MakeWideRecord(n, 2, 3);
            CComVariant value = Packed(record.get());
            ASSERT_TRUE(session.AddRecord(&value));
            ASSERT_TRUE(session.StoreAll());
            stored.Note();
        }
    }

    const size_t checked = kelptest::CheckEveryPowerCut<Loaded>(
        recorder, card, stored,
        [&] {
            Loaded loaded;
            CErrorLog log("storage_tests", "StorageSessionPowerCut");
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
            if (got.files > 1) return testing::AssertionFailure() << got.files << " data files";
            if (got.firstMissing <= static_cast<int>(done))
                return testing::AssertionFailure() << "record " << got.firstMissing << " is lost after " << done
                                                   << " stores";
            return testing::AssertionSuccess();
        });
    EXPECT_GT(checked, static_cast<size_t>(kRecords));
}

}  // namespace storage_session_powercut_test
