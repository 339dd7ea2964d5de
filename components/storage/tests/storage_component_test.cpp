// The storage manager as a component: sessions with the SD card missing (-87, pending records
// stored once the card is back), ending with records pending (-83, the worker finishes them, the
// next start counts what is left as dropped), the cleanup of old session folders beside an active
// session and foreign folders, the root folder setting, listeners set from another process
// through recvaultd, and the disk format.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <thread>

#include "common/FileUtils.h"
#include "clients/StorageManagerClient.h"
#include "components/storage/tests/StorageTestSupport.h"
#include "platform/threads/sync.h"

namespace storage_component_test {

using namespace storagetest;

CComVariant Definition(const char* sessionID) {
    auto data = MakeWideDefinition(sessionID, 2, 3);
    return Packed(data.get());
}

LONG DeliverNumber(IStorageManager* manager, LONG group, LONG number) {
    auto record = MakeWideRecord(number, 2, 3);
    CComVariant v = Packed(record.get());
    return Call([&](LONG* c) { return manager->DeliverRecord(group, &v, c); });
}

std::vector<long> StoredNumbers(const CString& folder) {
    std::vector<long> numbers;
    for (const std::string& file : DataFiles(folder)) {
        const DataFileContent content = ReadDataFile(file);
        EXPECT_EQ(content.error, "") << file;
        for (const DataFileRecord& r : content.records) numbers.push_back(r.Number());
    }
    return numbers;
}

void RemoveCard() {
    std::error_code ec;
    std::filesystem::remove_all(platform::DevicePathToHost("SD Card"), ec);
}

TEST_F(StorageManagerTest, MissingCardGives87AndRecordsAreStoredOnceItIsBack) {
    StartPeers({});
    ASSERT_TRUE(CreateDirectoryPath("S-Flash"));
    RemoveCard();
    IStorageManager* manager = InitManager();
    CComVariant definition = Definition("SESSION-CARD");
    EXPECT_EQ(Call([&](LONG* c) { return manager->InitiateStorageSession(0, &definition, VARIANT_TRUE, 0, c); }), -87);
    VARIANT_BOOL active = VARIANT_FALSE;
    EXPECT_EQ(Call([&](LONG* c) { return manager->IsSessionsActive(0, &active, c); }), 0);
    EXPECT_EQ(active, VARIANT_TRUE);
    // Without storing the card does not matter.
    EXPECT_EQ(Call([&](LONG* c) { return manager->InitiateStorageSession(1, &definition, VARIANT_FALSE, 0, c); }), 0);
    // A second start of an active group is refused.
    EXPECT_EQ(Call([&](LONG* c) { return manager->InitiateStorageSession(0, &definition, VARIANT_TRUE, 0, c); }), -85);
    EXPECT_EQ(Call([&](LONG* c) { return manager->InitiateStorageSession(3, &definition, VARIANT_TRUE, 0, c); }), -85);

    for (LONG n = 1; n <= 12; ++n) EXPECT_EQ(DeliverNumber(manager, 0, n), 0);
    // History 10: the two oldest pending records were dropped.
    CStorageSessionSummary summary = FileInfo(manager, 0);
    EXPECT_EQ(summary.GetRecordsPending(), 10);
    EXPECT_EQ(summary.GetRecordsLost(), 2);
    EXPECT_EQ(StorageLines("Dropping unstored record").size(), 2u);

    ASSERT_TRUE(CreateDirectory("SD Card", nullptr));
    ASSERT_TRUE(WaitUntil([&] { return FileInfo(manager, 0).GetRecordsStored() == 10; }, 30000));
    const CString folder = "SD Card\\Data\\SESSION-CARD";
    EXPECT_EQ(StoredNumbers(folder), (std::vector<long>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_TRUE(FileExists(folder + "\\Config.xml"));
    EXPECT_TRUE(FileExists(folder + "\\Layout.xml"));
    EXPECT_EQ(GetFileAttributes(folder + "\\S-FlashBackup"), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    // The group that does not store made no folder.
    EXPECT_EQ(FileInfo(manager, 1).GetRecordsPending(), 0);

    // History: index 0 is the newest; the record comes back as the definition with its values.
    LONG count = 0;
    EXPECT_EQ(Call([&](LONG* c) { return manager->GetNoOfHistoryRecords(0, &count, c); }), 0);
    EXPECT_EQ(count, 10);
    CComVariant newest;
    EXPECT_EQ(Call([&](LONG* c) { return manager->GetHistoryRecord(0, 0, &newest, c); }), 0);
    CXmlData record;
    ASSERT_TRUE(RetrieveVARClass(&record, &newest));
    EXPECT_EQ(record.GetRecordNumber(), 12);
    ASSERT_NE(record.FindSensorData("S1"), nullptr);
    EXPECT_EQ(record.FindSensorData("S1")->GetParameters().FindParameter(2)->GetValueText(), "12.25");
    CComVariant outside;
    EXPECT_EQ(Call([&](LONG* c) { return manager->GetHistoryRecord(0, 10, &outside, c); }), -84);
}

TEST_F(StorageManagerTest, EndWithPendingRecordsGives83AndTheWorkerFinishesThem) {
    StartPeers({});
    ASSERT_TRUE(CreateDirectoryPath("S-Flash"));
    RemoveCard();
    IStorageManager* manager = InitManager();
    CComVariant first = Definition("SESSION-END1");
    EXPECT_EQ(Call([&](LONG* c) { return manager->InitiateStorageSession(2, &first, VARIANT_TRUE, 0, c); }), -87);
    for (LONG n = 1; n <= 3; ++n) EXPECT_EQ(DeliverNumber(manager, 2, n), 0);
    EXPECT_EQ(Call([&](LONG* c) { return manager->EndStorageSession(2, c); }), -83);
    EXPECT_EQ(Call([&](LONG* c) { return manager->EndStorageSession(2, c); }), -81);
    EXPECT_EQ(DeliverNumber(manager, 2, 4), -81);

    ASSERT_TRUE(CreateDirectory("SD Card", nullptr));
    ASSERT_TRUE(WaitUntil([&] { return FileInfo(manager, 2).GetRecordsStored() == 3; }, 30000));
    EXPECT_EQ(StoredNumbers("SD Card\\Data\\SESSION-END1"), (std::vector<long>{1, 2, 3}));

    // Ended with records the card never took: the next start counts them as dropped.
    RemoveCard();
    CComVariant second = Definition("SESSION-END2");
    EXPECT_EQ(Call([&](LONG* c) { return manager->InitiateStorageSession(2, &second, VARIANT_TRUE, 0, c); }), -87);
    EXPECT_EQ(DeliverNumber(manager, 2, 1), 0);
    EXPECT_EQ(Call([&](LONG* c) { return manager->EndStorageSession(2, c); }), -83);
    CComVariant third = Definition("SESSION-END3");
    EXPECT_EQ(Call([&](LONG* c) { return manager->InitiateStorageSession(2, &third, VARIANT_TRUE, 0, c); }), -87);
    EXPECT_EQ(StorageLines("Dropping 1 unstored records of the previous session").size(), 1u);
    EXPECT_EQ(FileInfo(manager, 2).GetRecordsPending(), 0);

    // With the card there, End stores on the caller's thread before it returns.
    ASSERT_TRUE(CreateDirectory("SD Card", nullptr));
    EXPECT_EQ(DeliverNumber(manager, 2, 5), 0);
    EXPECT_EQ(Call([&](LONG* c) { return manager->EndStorageSession(2, c); }), 0);
    EXPECT_EQ(StoredNumbers("SD Card\\Data\\SESSION-END3"), (std::vector<long>{5}));
}

TEST_F(StorageManagerTest, CleanupDeletesOnlyOldSessionFoldersAndNeverAnActiveOne) {
    StorageSettingsDef settings;
    settings.limitSessions = true;
    settings.maxSessions = 2;
    StartPeers(settings);
    ASSERT_TRUE(CreateDirectoryPath("S-Flash"));
    // Oldest first: OLD-1 (it will be group 1's active session), OLD-2, OLD-3 (made in this order;
    // folders made within one clock tick sort by name, which is the same order), then folders that
    // are not sessions: one empty, one with a text file.
    const std::string text = "x";
    for (const char* name : {"OLD-1", "OLD-2", "OLD-3"}) {
        ASSERT_TRUE(CreateDirectoryPath(CString("SD Card\\Data\\") + name));
        ASSERT_TRUE(platform::WriteFileAtomically(CString("SD Card\\Data\\") + name + "\\Data000.bin", text.data(), 1));
    }
    ASSERT_TRUE(CreateDirectoryPath("SD Card\\Data\\Foreign\\Inner"));
    ASSERT_TRUE(platform::WriteFileAtomically("SD Card\\Data\\Notes\\readme.txt", text.data(), 1) ||
                (CreateDirectoryPath("SD Card\\Data\\Notes") &&
                 platform::WriteFileAtomically("SD Card\\Data\\Notes\\readme.txt", text.data(), 1)));

    IStorageManager* manager = InitManager();
    CComVariant old1 = Definition("OLD-1");
    EXPECT_EQ(Call([&](LONG* c) { return manager->InitiateStorageSession(1, &old1, VARIANT_TRUE, 0, c); }), 0);
    CComVariant fresh = Definition("NEW-1");
    EXPECT_EQ(Call([&](LONG* c) { return manager->InitiateStorageSession(0, &fresh, VARIANT_TRUE, 0, c); }), 0);
    EXPECT_EQ(DeliverNumber(manager, 0, 1), 0);
    ASSERT_TRUE(WaitUntil([&] { return FileInfo(manager, 0).GetRecordsStored() == 1; }, 30000));

    auto exists = [](const char* name) {
        return GetFileAttributes(CString("SD Card\\Data\\") + name) != INVALID_FILE_ATTRIBUTES;
    };
    EXPECT_TRUE(exists("NEW-1"));
    EXPECT_TRUE(exists("OLD-1")) << "the folder of an active session was deleted";
    EXPECT_FALSE(exists("OLD-2"));
    EXPECT_FALSE(exists("OLD-3"));
    EXPECT_TRUE(exists("Foreign\\Inner"));
    EXPECT_TRUE(exists("Notes\\readme.txt"));
    EXPECT_EQ(StorageLines("Deleting: ").size(), 2u);
    BSTR root = nullptr;
    VARIANT_BOOL locked = VARIANT_FALSE;
    EXPECT_EQ(Call([&](LONG* c) { return manager->GetRootFolder(&root, &locked, c); }), 0);
    EXPECT_EQ(BSTRToCString(root), "SD Card\\Data");
    EXPECT_EQ(locked, VARIANT_TRUE);
    SysFreeString(root);
}

TEST_F(StorageManagerTest, RootFolderSettingMustBeOnePlainName) {
    for (const char* refused : {"..", "Data\\..\\..", "../outside", "\\Windows"}) {
        SCOPED_TRACE(refused);
        StorageSettingsDef settings;
        settings.rootFolder = refused;
        StartPeers(settings);
        IStorageManager* manager = InitManager();
        BSTR root = nullptr;
        VARIANT_BOOL locked = VARIANT_TRUE;
        EXPECT_EQ(Call([&](LONG* c) { return manager->GetRootFolder(&root, &locked, c); }), 0);
        EXPECT_EQ(BSTRToCString(root), "SD Card\\Data");
        EXPECT_EQ(locked, VARIANT_FALSE);
        SysFreeString(root);
        m_managers.clear();
        m_config.reset();
        m_layout.reset();
    }
    EXPECT_FALSE(StorageLines("Invalid root folder setting: ../outside").empty());
}

TEST_F(StorageManagerTest, ListenersAreSetFromAnotherProcess) {
    StartPeers({});
    ASSERT_TRUE(CreateDirectoryPath("S-Flash"));
    CStorageManagerClient client("storage_tests");
    ASSERT_TRUE(client.Create(TRUE, nullptr));  // recvaultd, another process
    ASSERT_EQ(client.Init(), 0);
    HANDLE listener = CreateEvent(nullptr, FALSE, FALSE, "__EvTestNewRecordAdded(0)__");
    ASSERT_NE(listener, nullptr);
    EXPECT_EQ(client.RegisterRecordListener(0, "__EvTestNewRecordAdded(0)__"), 0);
    EXPECT_EQ(client.RegisterRecordListener(1, "__EvTestNewRecordAdded(0)__"), -13);
    EXPECT_EQ(client.RegisterRecordListener(5, "__EvOther__"), -85);
    // A name that is taken by another kind of object cannot become an event: not kept registered.
    HANDLE mutex = CreateMutex(nullptr, FALSE, "__EvTestTakenName__");
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(client.RegisterRecordListener(0, "__EvTestTakenName__"), -1);
    CloseHandle(mutex);
    EXPECT_EQ(client.RegisterRecordListener(0, "__EvTestTakenName__"), 0);

    auto definition = MakeWideDefinition("SESSION-LISTEN", 2, 3);
    EXPECT_EQ(client.InitiateStorageSession(0, definition.get(), TRUE), 0);
    auto record = MakeWideRecord(77, 2, 3);
    EXPECT_EQ(WaitForSingleObject(listener, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(client.DeliverRecord(0, record.get()), 0);
    EXPECT_EQ(WaitForSingleObject(listener, 30000), static_cast<DWORD>(WAIT_OBJECT_0));
    CGroupDataValues values;
    EXPECT_EQ(client.GetLastRecordValues(0, &values), 0);
    EXPECT_EQ(values.GetRecordNumber(), 77);
    EXPECT_EQ(client.EndStorageSession(0), 0);
    EXPECT_EQ(StoredNumbers("SD Card\\Data\\SESSION-LISTEN"), (std::vector<long>{77}));
    CloseHandle(listener);
}

// Every file below a device folder with its content, by its path there.
std::map<std::string, std::string> Tree(const CString& folder) {
    std::map<std::string, std::string> files;
    const std::string root = platform::DevicePathToHost(folder);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::vector<unsigned char> bytes = entry.is_regular_file() ? ReadHostFile(entry.path().string())
                                                                         : std::vector<unsigned char>();
        files[entry.path().string().substr(root.size())] = std::string(bytes.begin(), bytes.end());
    }
    return files;
}

// A format empties its own flash volume and nothing else. A session recording meanwhile keeps
// every file as it was and goes on in the same data file; the layout manager, whose copies lived
// on the formatted volume, goes on as well: its next save writes them again.
TEST_F(StorageManagerTest, FormatDiskEmptiesOnlyItsFlashVolume) {
    StartPeers({});
    IStorageManager* manager = InitManager();
    auto format = [&](LONG disk) { return Call([&](LONG* c) { return manager->FormatDisk(disk, c); }); };
    const std::string text = "kept";
    auto putMarkers = [&] {
        for (const char* marker : {"S-Flash\\marker.txt", "S8F\\marker.txt", "SD Card\\marker.txt"})
            ASSERT_TRUE(platform::WriteFileAtomically(marker, text.data(), text.size())) << marker;
    };
    ASSERT_NO_FATAL_FAILURE(putMarkers());
    EXPECT_EQ(format(0), -13);
    EXPECT_TRUE(FileExists("S-Flash\\marker.txt"));

    CComVariant definition = Definition("SESSION-FORMAT");
    EXPECT_EQ(Call([&](LONG* c) { return manager->InitiateStorageSession(0, &definition, VARIANT_TRUE, 0, c); }), 0);
    for (LONG n = 1; n <= 2; ++n) EXPECT_EQ(DeliverNumber(manager, 0, n), 0);
    ASSERT_TRUE(WaitUntil([&] { return FileInfo(manager, 0).GetRecordsStored() == 2; }, 30000));
    const CString session = "SD Card\\Data\\SESSION-FORMAT";

    struct Case {
        LONG disk;
        const char* emptied;
        const char* kept;
    };
    const Case cases[] = {{1, "S-Flash", "S8F"}, {2, "S8F", "S-Flash"}};
    LONG stored = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.emptied);
        ASSERT_NO_FATAL_FAILURE(putMarkers());
        const std::map<std::string, std::string> before = Tree(session);
        EXPECT_EQ(format(c.disk), 0);
        EXPECT_TRUE(std::filesystem::is_empty(platform::DevicePathToHost(c.emptied)));
        EXPECT_TRUE(FileExists(CString(c.kept) + "\\marker.txt"));
        EXPECT_TRUE(FileExists("SD Card\\marker.txt"));
        EXPECT_EQ(Tree(session), before);
        EXPECT_EQ(DeliverNumber(manager, 0, ++stored), 0);
        ASSERT_TRUE(WaitUntil([&] { return FileInfo(manager, 0).GetRecordsStored() == stored; }, 30000));

        CXmlLayout layout;
        ASSERT_EQ(m_layout->GetLayoutObject(&layout), 0);
        EXPECT_EQ(m_layout->SetLayoutObject(&layout), 0);
        EXPECT_TRUE(FileExists("S-Flash\\SystemLayout.xml"));
        EXPECT_TRUE(FileExists("S8F\\LayoutBackup\\SystemLayout.xml"));
    }
    EXPECT_EQ(StoredNumbers(session), (std::vector<long>{1, 2, 3, 4}));
    EXPECT_EQ(DataFiles(session).size(), 1u);
    EXPECT_TRUE(StorageLines("Failed to Format Flash disk").empty());

    // No third store: the card is none.
    EXPECT_EQ(format(3), -1);
    EXPECT_EQ(StorageLines("Failed to Format Flash disk").size(), 1u);
    EXPECT_TRUE(FileExists("SD Card\\marker.txt"));
    EXPECT_EQ(Call([&](LONG* c) { return manager->EndStorageSession(0, c); }), 0);
    EXPECT_EQ(StoredNumbers(session), (std::vector<long>{1, 2, 3, 4}));
}

}  // namespace storage_component_test
