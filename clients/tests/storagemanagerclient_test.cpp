/*
 * Exercises CStorageManagerClient through a scripted manager: arguments going out, packed objects
 * coming back, and the code and log line for each kind of failure. The first tests run tables of
 * calls through shared checks, while the later ones follow individual values in both directions.
 * Script() carries the prepared answer into a call and the recorded arguments out of it, so it is
 * filled before the call and read before the next one. A getter unpacks outBytes into the caller's
 * object, so the scripted bytes have to come from the same type that the getter fills.
 */
#include "clients/StorageManagerClient.h"

#include <gtest/gtest.h>

#include "clients/tests/recorders_test_util.h"

namespace storagemanagerclient_test {

using namespace recorders_test;
// Expected class field of the log lines, compared as text.
constexpr const char* kClass = "CStorageManagerClient";
using Client = CStorageManagerClient;

class StorageManagerClientTest : public WrapperTest {};

// The third field is the day of the week, left at 0. The last field is 999, the highest
// millisecond value, so a lost or rounded fraction would be noticed.
SYSTEMTIME kTime{2024, 11, 0, 30, 23, 59, 58, 999};

// Each row holds the method text for the log, the bare method name and a call with valid
// arguments. Rows that return an object script it inside their own lambda, so they do not depend
// on what an earlier row left behind.
TEST_F(StorageManagerClientTest, StandardCallPerOperation) {
    std::vector<Op<Client>> ops = {
        {"Init()", "Init", [](Client& c) { return c.Init(); }},
        {"InitiateStorageSession(long, CXmlData*)", "InitiateStorageSession",
         [](Client& c) {
             CXmlData data("S1", "G0", "Group 0");
             return c.InitiateStorageSession(0, &data, TRUE);
         }},
        {"DeliverRecord(long, CGroupDataValues*)", "DeliverRecord",
         [](Client& c) {
             CGroupDataValues values;
             return c.DeliverRecord(0, &values);
         }},
        {"EndStorageSession(long)", "EndStorageSession", [](Client& c) { return c.EndStorageSession(1); }},
        {"GetLastRecord(long, CXmlData*)", "GetLastRecord",
         [](Client& c) {
             CXmlData data;
             // The same object supplies the scripted bytes and receives them, since this test is
             // about the call; the contents are checked in AnswersAreUnpackedIntoTheirObjects.
             Script().outBytes = Packed(data);
             return c.GetLastRecord(0, &data);
         }},
        {"GetNoOfHistoryRecords(long, long*)", "GetNoOfHistoryRecords",
         [](Client& c) {
             // The count comes back as a plain number from outLong, so no packed bytes are needed.
             LONG count = 0;
             return c.GetNoOfHistoryRecords(0, &count);
         }},
        {"GetHistoryRecord(long, long, CXmlData*)", "GetHistoryRecord",
         [](Client& c) {
             CXmlData data;
             Script().outBytes = Packed(data);
             return c.GetHistoryRecord(0, 3, &data);
         }},
        {"GetNoOfSessions(long*)", "GetNoOfSessions",
         [](Client& c) {
             LONG count = 0;
             return c.GetNoOfSessions(&count);
         }},
        {"GetSessionStatus(long, CFileStorageInfo*)", "GetSessionStatus",
         [](Client& c) {
             CFileStorageInfo info;
             Script().outBytes = Packed(info);
             return c.GetSessionStatus(0, &info);
         }},
        {"GetSessionFileInfo(long, CFileStorageInfo*)", "GetSessionFileInfo",
         [](Client& c) {
             // The method text names CFileStorageInfo*, but the object passed is a
             // CStorageSessionSummary, so the scripted bytes must be one as well.
             CStorageSessionSummary summary;
             Script().outBytes = Packed(summary);
             return c.GetSessionFileInfo(0, &summary);
         }},
        {"GetComponentStatus(CComComponentStatus*)", "GetComponentStatus",
         [](Client& c) {
             CComComponentStatus status;
             Script().outBytes = Packed(status);
             return c.GetComponentStatus(&status);
         }},
        {"RecoverFromSleep()", "RecoverFromSleep", [](Client& c) { return c.RecoverFromSleep(); }},
        {"GetRootFolder(CString&,BOOL&)", "GetRootFolder",
         [](Client& c) {
             CString folder;
             BOOL locked = FALSE;
             return c.GetRootFolder(folder, locked);
         }},
        {"GetLastRecordValues(long, CGroupDataValues*)", "GetLastRecordValues",
         [](Client& c) {
             // This is the only row with a fourth string, a message prefix of its own; the others
             // leave that field at its default.
             CGroupDataValues values;
             Script().outBytes = Packed(values);
             return c.GetLastRecordValues(0, &values);
         },
         "GetLastRecordValues hResult: "},
        {"RegisterRecordListener(long, CString)", "RegisterRecordListener",
         [](Client& c) { return c.RegisterRecordListener(0, "__EvGUINewRecordAdded(0)__"); }},
        {"FormatDisk(long)", "FormatDisk", [](Client& c) { return c.FormatDisk(1); }},
    };
    KELP_CHECK_STANDARD_CALLS(Client, kClass, ops);
}

// The second string must name the parameter as the client logs it. GetNoOfSessions is left out
// because it hands a null pointer on and returns 0.
TEST_F(StorageManagerClientTest, NullArguments) {
    std::vector<NullCase<Client>> cases = {
        {"InitiateStorageSession(long, CXmlData*)", "pData is NULL",
         [](Client& c) { return c.InitiateStorageSession(0, nullptr, TRUE); }},
        {"DeliverRecord(long, CGroupDataValues*)", "pDataValues is NULL",
         [](Client& c) { return c.DeliverRecord(0, nullptr); }},
        {"GetLastRecord(long, CXmlData*)", "pDataRecord is NULL", [](Client& c) { return c.GetLastRecord(0, nullptr); }},
        {"GetNoOfHistoryRecords(long, long*)", "plCount is NULL",
         [](Client& c) { return c.GetNoOfHistoryRecords(0, nullptr); }},
        {"GetHistoryRecord(long, long, CXmlData*)", "pDataRecord is NULL",
         [](Client& c) { return c.GetHistoryRecord(0, 0, nullptr); }},
        {"GetSessionStatus(long, CFileStorageInfo*)", "pSessionStatus is NULL",
         [](Client& c) { return c.GetSessionStatus(0, nullptr); }},
        {"GetSessionFileInfo(long, CFileStorageInfo*)", "pFileInfoObject is NULL",
         [](Client& c) { return c.GetSessionFileInfo(0, nullptr); }},
        {"GetComponentStatus(CComComponentStatus*)", "pComponentStatus is NULL",
         [](Client& c) { return c.GetComponentStatus(nullptr); }},
        {"GetLastRecordValues(long, CGroupDataValues*)", "pDataRecordValues is NULL",
         [](Client& c) { return c.GetLastRecordValues(0, nullptr); }},
    };
    KELP_CHECK_NULL_CASES(Client, kClass, cases);
}

TEST_F(StorageManagerClientTest, CreateFailureText) {
    Client local("unit.dll");
    // Creation is expected to fail, and the line must carry the ProgID along with the
    // two-parameter method text.
    EXPECT_FALSE(local.Create(TRUE, nullptr));
    ExpectOneLine(kClass, "Create(BOOL, HANDLE)", "COM create", "Create recvaultd.StorageManager failed");
}

TEST_F(StorageManagerClientTest, SessionOperationsPackTheirObjects) {
    Client client("unit.dll");
    ASSERT_TRUE(client.Create(FALSE, nullptr));
    CXmlData data("Session-7", "G1", "Water level");
    // Runs both values because TRUE is 1 but VARIANT_TRUE is -1; the flag has to be converted, not
    // copied.
    for (BOOL store : {TRUE, FALSE}) {
        EXPECT_EQ(client.InitiateStorageSession(1, &data, store), 0);
        EXPECT_EQ(Script().longs, (std::vector<LONG>{1, 0}));  // group, history size always 0
        EXPECT_EQ(Script().vb, store ? VARIANT_TRUE : VARIANT_FALSE);
        EXPECT_EQ(Script().inBytes, Packed(data));
    }
    CGroupDataValues values;
    values.SetRecordNumber(4711);
    values.SetTimeStamp(CSystemTime(kTime));
    // A contained reading makes the byte comparison cover a group that is not empty, along with
    // its record number and time.
    values.Add(new CSensorDataValues("S-9", 0, 12.5));
    EXPECT_EQ(client.DeliverRecord(2, &values), 0);
    // Holds just the 2, although the calls before recorded two numbers: the list describes the
    // latest call only.
    EXPECT_EQ(Script().longs, std::vector<LONG>{2});
    EXPECT_EQ(Script().inBytes, Packed(values));

    EXPECT_EQ(client.RegisterRecordListener(0, "__EvGUINewRecordAdded(0)__"), 0);
    EXPECT_EQ(Script().text, "__EvGUINewRecordAdded(0)__");
    EXPECT_TRUE(NewLines().empty());
}

TEST_F(StorageManagerClientTest, AnswersAreUnpackedIntoTheirObjects) {
    Client client("unit.dll");
    ASSERT_TRUE(client.Create(FALSE, nullptr));

    CFileStorageInfo info;
    info.SetSessionID("S-1");
    info.SetGroupDescription("Tide");
    info.SetActive(1);
    info.SetHistoryCount(12);
    info.SetNewestRecordTime(CSystemTime(kTime));
    // Packed here, after the last setter, because the bytes are fixed at this point and later
    // changes to info would not reach the client.
    Script().outBytes = Packed(info);
    CFileStorageInfo gotInfo;
    EXPECT_EQ(client.GetSessionStatus(2, &gotInfo), 0);
    EXPECT_EQ(Script().longs, std::vector<LONG>{2});
    EXPECT_EQ(gotInfo.GetSessionID(), "S-1");
    EXPECT_EQ(gotInfo.GetGroupDescription(), "Tide");
    EXPECT_EQ(gotInfo.GetHistoryCount(), 12);
    // Reads the finest field of the time, which shows that nothing was cut off on the way through
    // the archive.
    EXPECT_EQ(gotInfo.GetNewestRecordTime().GetSystemTime().wMilliseconds, 999);

    CStorageSessionSummary summary;
    summary.SetPrefix("Data");
    summary.SetExtension(".bin");
    summary.SetFileNumber(7);
    summary.SetRecordsLost(3);
    Script().outBytes = Packed(summary);
    // A fresh object, so the values checked below can only have come from the scripted bytes.
    CStorageSessionSummary gotSummary;
    EXPECT_EQ(client.GetSessionFileInfo(1, &gotSummary), 0);
    EXPECT_EQ(gotSummary.GetPrefix(), "Data");
    EXPECT_EQ(gotSummary.GetFileNumber(), 7);
    EXPECT_EQ(gotSummary.GetRecordsLost(), 3);

    CXmlData record("S-1", "G2", "Tide");
    // The first argument is the record number, which must come back as 99 from both record getters
    // below.
    record.SetRecordInfo(99, CSystemTime(kTime), 60.0);
    Script().outBytes = Packed(record);
    CXmlData gotRecord;
    EXPECT_EQ(client.GetHistoryRecord(2, 5, &gotRecord), 0);
    // The order is the group index 2, then the record index 5.
    EXPECT_EQ(Script().longs, (std::vector<LONG>{2, 5}));
    EXPECT_EQ(gotRecord.GetRecordNumber(), 99);
    EXPECT_EQ(gotRecord.GetGroupID(), "G2");
    CXmlData lastRecord;
    // outBytes is not set again: the record scripted for GetHistoryRecord answers this call too.
    EXPECT_EQ(client.GetLastRecord(2, &lastRecord), 0);
    EXPECT_EQ(lastRecord.GetRecordNumber(), 99);

    CGroupDataValues values;
    values.SetRecordNumber(31);
    // Replaces the record with a group of values before the next getter runs, since that one
    // unpacks a different type.
    Script().outBytes = Packed(values);
    CGroupDataValues gotValues;
    EXPECT_EQ(client.GetLastRecordValues(0, &gotValues), 0);
    EXPECT_EQ(gotValues.GetRecordNumber(), 31);

    Script().outLong = 250;
    LONG count = 0;
    EXPECT_EQ(client.GetNoOfHistoryRecords(1, &count), 0);
    EXPECT_EQ(count, 250);
    // The session count's pointer is handed on as it is, NULL included.
    EXPECT_EQ(client.GetNoOfSessions(nullptr), 0);
    EXPECT_EQ(Script().method, "GetNoOfSessions");
    // The recorded call shows no pointer at the far end, so the client neither refused the null
    // nor put a variable of its own in its place.
    EXPECT_FALSE(Script().variantPresent);
    EXPECT_TRUE(NewLines().empty());
}

TEST_F(StorageManagerClientTest, RootFolderIsWrittenOnlyOnSuccess) {
    Client client("unit.dll");
    ASSERT_TRUE(client.Create(FALSE, nullptr));
    // The outputs are filled in although the calls will fail, so a client that copied them too
    // early would change folder or locked.
    Script().outText = "\\SD Card\\Sessions";
    Script().outBool = VARIANT_TRUE;
    CString folder = "unchanged";
    BOOL locked = FALSE;
    // Each pass fails in one way only: first E_FAIL with code 0, then S_OK with code -5. Both
    // conditions must hold before the outputs are written.
    for (HRESULT hr : {E_FAIL, S_OK}) {
        Script().hr = hr;
        Script().code = hr == S_OK ? -5 : 0;
        // Only compared with 0, because the two kinds of failure are not expected to share one
        // code.
        EXPECT_NE(client.GetRootFolder(folder, locked), 0);
        EXPECT_EQ(folder, "unchanged");
        EXPECT_EQ(locked, FALSE);
    }
    // Clears the -5 left by the last pass; the outputs have to be scripted again afterwards.
    Script().Reset();
    Script().outText = "\\SD Card\\Sessions";
    // Here 1 is used instead of VARIANT_TRUE, which is -1, so a client that tested for equality
    // with VARIANT_TRUE would wrongly report FALSE.
    Script().outBool = 1;
    EXPECT_EQ(client.GetRootFolder(folder, locked), 0);
    EXPECT_EQ(folder, "\\SD Card\\Sessions");
    EXPECT_EQ(locked, TRUE);
}

TEST_F(StorageManagerClientTest, UnpackFailuresLogTheirTexts) {
    Client client("unit.dll");
    ASSERT_TRUE(client.Create(FALSE, nullptr));
    // Ties a call to the method, category and text of the one line it must leave.
    struct Case {
        std::function<LONG()> call;
        const char* method;
        const char* category;
        const char* text;
    };
    // Shared by both passes of the loop below; only the code and the line are checked afterwards,
    // not what these objects hold.
    CXmlData data;
    CFileStorageInfo info;
    CStorageSessionSummary summary;
    CGroupDataValues values;
    CComComponentStatus status;
    // The wording differs between methods and is compared literally: GetHistoryRecord writes
    // "Retrieve VARClass" with a space, and GetComponentStatus has its own category and text.
    const Case cases[] = {
        {[&] { return client.GetLastRecord(0, &data); }, "GetLastRecord(long, CXmlData*)", "VARClass",
         "RetrieveVARClass failed"},
        {[&] { return client.GetHistoryRecord(0, 0, &data); }, "GetHistoryRecord(long, long, CXmlData*)", "VARClass",
         "Retrieve VARClass failed"},
        {[&] { return client.GetSessionStatus(0, &info); }, "GetSessionStatus(long, CFileStorageInfo*)", "VARClass",
         "RetrieveVARClass failed"},
        {[&] { return client.GetSessionFileInfo(0, &summary); }, "GetSessionFileInfo(long, CFileStorageInfo*)",
         "VARClass", "RetrieveVARClass failed"},
        {[&] { return client.GetLastRecordValues(0, &values); }, "GetLastRecordValues(long, CGroupDataValues*)",
         "VARClass", "RetrieveVARClass failed"},
        {[&] { return client.GetComponentStatus(&status); }, "GetComponentStatus(CComComponentStatus*)",
         "VARClass error", "Failed to retrive CSystemTime"},
    };
    // Drops lines written so far, so that the first case finds only its own.
    NewLines();
    for (const Case& c : cases) {
        // An answer without bytes and one with malformed bytes must give the same code and the
        // same line.
        for (const std::vector<BYTE>& bytes : {std::vector<BYTE>{}, Garbage()}) {
            SCOPED_TRACE(c.method);
            // Reset comes first, since it would wipe the bytes if it came after them, and it also
            // returns the code and HRESULT to success, so the unpack is the only thing that can
            // fail.
            Script().Reset();
            Script().outBytes = bytes;
            EXPECT_EQ(c.call(), -6);
            // One line is all that is allowed, so the unpack failure must not add a "COM call"
            // line for the -6.
            ExpectOneLine(kClass, c.method, c.category, c.text);
        }
    }
}

}  // namespace storagemanagerclient_test
