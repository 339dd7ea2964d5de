// The data-transfer handler on session folders written by the independent writer of the file
// layout (tests/session_writer.py): every command as a table, names that do not name a session
// folder, ranges past the ends, a damaged record mid-file, the range cache of a growing session,
// answers that would pass the frame limit, and the active data files named by the storage manager
// (the client wrapper tests' fake component). Every answer is written as the engine sends it and
// read back as a PC program reads it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "clients/StorageManagerClient.h"
#include "clients/tests/fake_library_util.h"
#include "clients/tests/fakerecorders.h"
#include "components/communication/handlers/tests/FakeStorageSupport.h"
#include "common/ByteBuffer.h"
#include "components/communication/handlers/SdtMessageHandler.h"
#include "components/communication/handlers/SessionReader.h"
#include "components/communication/handlers/tests/SessionWriterSupport.h"
#include "components/communication/messages/MessageElements.h"
#include "platform/device/device.h"
#include "platform/files/files.h"
#include "platform/runtime/com.h"
#include "platform/runtime/comserver.h"
#include "platform/testsupport/ProcessTestSupport.h"

namespace sdt_handler_test {

using namespace session_writer;

const char kFailed[] = "Failed to load file";

std::string HostData(const std::string& relative) { return platform::DeviceFolder() + "/SD Card/Data/" + relative; }
CString DeviceData(const std::string& relative) { return CString(("SD Card\\Data\\" + relative).c_str()); }

// What a PC program reads back of an answer, and the size it had on the wire.
struct Reply {
    std::unique_ptr<CXmlSdtResponse> response = std::make_unique<CXmlSdtResponse>();
    int written = 0;

    BOOL Success() const { return response->GetSuccess(); }
    std::string Descr() const { return response->GetDescr().GetString(); }
    CXmlSessionContent* Content() const { return response->GetSessionContent(); }
    CXmlSdtSessions* Sessions() const { return response->GetSessions(); }
    // The record numbers of the content, in order.
    std::vector<LONG> RecordNumbers() const {
        std::vector<LONG> numbers;
        for (int i = 0; Content() != nullptr && i < Content()->GetRecordCount(); ++i)
            numbers.push_back(Content()->GetRecord(i)->GetRecordNumber());
        return numbers;
    }
};

// Runs one request through Dispatch, writes the answer as the engine does and parses it back.
Reply Ask(CSdtMessageHandler& handler, LONG command, const std::string& arg1 = "", const std::string& arg2 = "",
          const std::string& arg3 = "") {
    CXmlSdtCommand request;
    request.SetID("Q-7");
    request.SetCommand(command);
    request.SetArg(1, CString(arg1.c_str()));
    request.SetArg(2, CString(arg2.c_str()));
    request.SetArg(3, CString(arg3.c_str()));
    CXmlSdtResponse response;
    response.SetID(request.GetID());
    EXPECT_TRUE(handler.Dispatch(&request, &response));
    response.SetTime(CSystemTime::GetCurrentTime());
    CByteBuffer out;
    response.Write(out, 0, 0);
    Reply reply;
    reply.written = out.GetLength();
    EXPECT_LE(static_cast<size_t>(out.GetLength()), CSdtMessageHandler::kMaxResponseSize) << command << " " << arg1;
    EXPECT_TRUE(ParseRemoteMessage(reply.response.get(), out.GetData(), static_cast<size_t>(out.GetLength())))
        << command << " " << arg1;
    EXPECT_EQ(reply.response->GetID(), CString("Q-7"));
    return reply;
}

std::string TimeText(const CSystemTime& time) { return time.FormatISO8601(TRUE).GetString(); }
const std::string kNoTime = TimeText(CSystemTime::GetDefaultTime());

class SdtHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::remove_all(platform::DeviceFolder() + "/SD Card/Data");
        std::filesystem::remove_all(platform::DeviceFolder() + "/SD Card/Secret");
    }

    // Session "A": records 1 to 100 with both metadata files; "B": records 1 to 10, the fifth
    // damaged; "XmlBad": a damaged XML definition.
    void WriteSessions() {
        a = WriteFile(HostData("A/Data000.bin"), "{\"records\":" + Records(100, 1, [](int i) {
                                                     return ",\"values\":" + std::to_string(i % 4);
                                                 }) + "}");
        std::ofstream(HostData("A/Config.xml")) << "<Config ID=\"C-1\"/>";
        std::ofstream(HostData("A/Layout.xml")) << "<Layout ID=\"L-1\"/>";
        b = WriteFile(HostData("B/Data000.bin"), "{\"records\":" + Records(10, 1, [](int i) {
                                                     return i == 4 ? std::string(",\"bad_crc\":true") : std::string();
                                                 }) + "}");
        xmlBad = WriteFile(HostData("XmlBad/Data000.bin"),
                           "{\"records\":" + Records(3, 1, NoExtra) + ",\"header\":{\"xml_bad_crc\":true}}");
    }

    CSdtMessageHandler handler;
    Written a, b, xmlBad;
};

TEST_F(SdtHandlerTest, EveryCommandAnswersAsItsTableSays) {
    WriteSessions();
    CSessionIndex aIndex(CString("SD Card\\Data"), CString("A"));
    ASSERT_TRUE(aIndex.Load({}, FALSE));
    CString packedConfig;
    ASSERT_TRUE(aIndex.GetMetadata(10, packedConfig));
    std::vector<std::pair<LONG, std::string>> aRecords;  // number and Base64 as written
    for (const WrittenRecord& r : a.records) aRecords.push_back({r.number, r.base64});

    struct Expected {
        std::vector<LONG> records;            // record numbers in the answer
        std::string xml = "-";                // "-": no XmlDefinition
        std::string lookup = "-";
        LONG metadataId = -1;                 // -1: no MetadataRecord
        int sessions = -1;                    // -1: no Sessions element
    };
    const struct Row {
        LONG command;
        std::string arg1, arg2, arg3;
        BOOL success;
        std::string descr;
        Expected expected;
    } rows[] = {
        {20, "A", "", "", TRUE, "", {.sessions = 1}},
        {20, "Missing", "", "", TRUE, kFailed, {.sessions = 0}},
        {30, "A", "", "", TRUE, "", {.xml = a.xml, .lookup = a.lookup}},
        {30, "Missing", "", "", TRUE, kFailed, {}},
        {30, "XmlBad", "", "", FALSE, "Failed to read XML Definition from file", {}},
        {31, "A", "", "", TRUE, "", {.xml = a.xml}},
        {31, "Missing", "", "", FALSE, kFailed, {}},
        {31, "XmlBad", "", "", FALSE, "Failed to read data from file", {}},
        {32, "A", "", "", TRUE, "", {.lookup = a.lookup}},
        {32, "XmlBad", "", "", TRUE, "", {.lookup = xmlBad.lookup}},
        {40, "A", "10", "", TRUE, "", {.metadataId = 10}},
        {40, "A", "30", "", FALSE, "Failed to get metadata", {}},
        {40, "A", "ten", "", FALSE, "Failed to get metadata", {}},
        {40, "B", "10", "", FALSE, "Failed to get metadata", {}},
        {40, "Missing", "10", "", FALSE, kFailed, {}},
        {50, "A", "7", "", TRUE, "", {.records = {7}}},
        {50, "A", " 100 ", "", TRUE, "", {.records = {100}}},
        {50, "A", "0", "", FALSE, "Invalid Record Number", {}},
        {50, "A", "101", "", FALSE, "Invalid Record Number", {}},
        {50, "A", "7x", "", FALSE, "Invalid Record Number", {}},
        {50, "B", "5", "", FALSE, "Record is missing", {}},
        {50, "Missing", "1", "", FALSE, kFailed, {}},
        {60, "A", "1", "5", TRUE, "", {.records = {1, 2, 3, 4, 5}}},
        {60, "A", "0", "5", TRUE, "Invalid Record Range: (0, 5) (Valid range: (1, 100))", {.records = {1, 2, 3, 4, 5}}},
        {60, "A", "98", "200", TRUE, "Invalid Record Range: (98, 200) (Valid range: (1, 100))", {.records = {98, 99, 100}}},
        {60, "A", "-2147483648", "2147483647", TRUE,
         "Invalid Record Range: (-2147483648, 2147483647) (Valid range: (1, 100))", {.records = [] {
             std::vector<LONG> all;
             for (LONG n = 1; n <= 100; ++n) all.push_back(n);
             return all;
         }()}},
        {60, "A", "5", "3", TRUE, "", {}},
        {60, "A", "150", "200", TRUE, "Invalid Record Range: (150, 200) (Valid range: (1, 100))", {}},
        {60, "B", "4", "6", TRUE, "", {.records = {4, 5, 6}}},
        {60, "Missing", "1", "2", FALSE, kFailed, {}},
        {70, "A", "", "", FALSE, "Unknown Command", {}},
        {0, "", "", "", FALSE, "Unknown Command", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.command) + " " + row.arg1 + " " + row.arg2 + " " + row.arg3);
        const Reply reply = Ask(handler, row.command, row.arg1, row.arg2, row.arg3);
        EXPECT_EQ(reply.Success(), row.success);
        EXPECT_EQ(reply.Descr(), row.descr);
        const Expected& e = row.expected;
        const bool contentCommand = row.command >= 30 && row.command <= 60;
        ASSERT_EQ(reply.Content() != nullptr, contentCommand);
        if (row.command == 10 || row.command == 20) {
            ASSERT_NE(reply.Sessions(), nullptr);
            EXPECT_EQ(reply.Sessions()->GetChildCount(), e.sessions);
        } else {
            EXPECT_EQ(reply.Sessions(), nullptr);
        }
        if (!contentCommand) continue;
        CXmlSessionContent& content = *reply.Content();
        EXPECT_EQ(content.GetID(), CString(row.arg1.c_str()));
        EXPECT_FALSE(content.IsActive());
        EXPECT_EQ(std::string(content.GetXmlDefinition().GetString()), e.xml == "-" ? "" : e.xml);
        EXPECT_EQ(std::string(content.GetLookupTable().GetString()), e.lookup == "-" ? "" : e.lookup);
        if (e.metadataId < 0) {
            EXPECT_EQ(content.GetMetadataRecordCount(), 0);
        } else {
            ASSERT_EQ(content.GetMetadataRecordCount(), 1);
            EXPECT_EQ(content.GetMetadataRecord(0)->GetID(), e.metadataId);
            EXPECT_EQ(content.GetMetadataRecord(0)->GetValueText(), packedConfig);
        }
        ASSERT_EQ(reply.RecordNumbers(), e.records);
        // Each record as written, or (the damaged one of "B") empty with the time of none.
        const Written& file = row.arg1 == "A" ? a : b;
        for (int i = 0; i < content.GetRecordCount(); ++i) {
            const CXmlSdtRecord& record = *content.GetRecord(i);
            const LONG n = record.GetRecordNumber();
            if (row.arg1 == "B" && n == 5) {
                EXPECT_EQ(std::string(record.GetValueText().GetString()), "");
                EXPECT_EQ(TimeText(record.GetRecordTime()), kNoTime);
                continue;
            }
            EXPECT_EQ(std::string(record.GetValueText().GetString()), file.records[n - 1].base64) << n;
            EXPECT_EQ(TimeText(record.GetRecordTime()), Iso(file.records[n - 1].timeMs)) << n;
        }
    }

    // The Session element of command 20 in full.
    const Reply loaded = Ask(handler, 20, "A");
    ASSERT_NE(loaded.Sessions(), nullptr);
    CXmlSdtSession* session = loaded.Sessions()->GetSession(CString("A"));
    ASSERT_NE(session, nullptr);
    EXPECT_FALSE(session->IsActive());
    EXPECT_EQ(session->GetFormatVersion(), CString("1.0"));
    EXPECT_EQ(TimeText(session->GetDateCreated()), "2026-03-01T00:00:00.000Z");
    EXPECT_EQ(session->GetTotalRecordsSize(), a.length - a.records[0].offset);
    EXPECT_EQ(session->GetFirstRecordNumber(), 1);
    EXPECT_EQ(TimeText(session->GetFirstRecordTime()), Iso(a.records[0].timeMs));
    EXPECT_EQ(session->GetLastRecordNumber(), 100);
    EXPECT_EQ(TimeText(session->GetLastRecordTime()), Iso(a.records[99].timeMs));
    ASSERT_EQ(session->GetMetadataRecordInfoCount(), 2);
    EXPECT_EQ(session->GetMetadataRecordInfo(0)->GetID(), 10);
    EXPECT_EQ(session->GetMetadataRecordInfo(0)->GetDescription(), CString("SystemConfig"));
    EXPECT_EQ(session->GetMetadataRecordInfo(1)->GetID(), 20);
    EXPECT_EQ(session->GetMetadataRecordInfo(1)->GetDescription(), CString("SystemLayout"));
}

TEST_F(SdtHandlerTest, NamesThatAreNotOneSessionFolderLoadNothing) {
    WriteSessions();
    const std::string outside = platform::DeviceFolder() + "/SD Card/Secret";
    WriteFile(outside + "/Data000.bin", "{\"records\":" + Records(3, 1, NoExtra) + "}");
    std::ofstream(outside + "/Config.xml") << "secret";
    ASSERT_EQ(::symlink(outside.c_str(), HostData("Link").c_str()), 0);

    const char* const names[] = {"", ".", "..", "..\\Secret", "../Secret", "A\\.", "A\\..\\B", "Link",
                                 "Missing", "A\\Data000.bin", "A/Data000.bin", "\\A", "A\\"};
    // Commands 20 and 30 answer a session that cannot be loaded with Success true.
    const struct {
        LONG command;
        BOOL success;
    } commands[] = {{20, TRUE}, {30, TRUE}, {31, FALSE}, {32, FALSE}, {40, FALSE}, {50, FALSE}, {60, FALSE}};
    for (const char* name : names) {
        for (const auto& c : commands) {
            SCOPED_TRACE(std::to_string(c.command) + " '" + name + "'");
            const Reply reply = Ask(handler, c.command, name, "10", "1");
            EXPECT_EQ(reply.Success(), c.success);
            EXPECT_EQ(reply.Descr(), kFailed);
            EXPECT_TRUE(reply.RecordNumbers().empty());
            if (reply.Sessions() != nullptr) {
                EXPECT_EQ(reply.Sessions()->GetChildCount(), 0);
            }
            if (reply.Content() != nullptr) {
                EXPECT_EQ(reply.Content()->GetMetadataRecordCount(), 0);
            }
        }
    }
    // The link is not listed as a session either.
    const Reply list = Ask(handler, 10);
    ASSERT_NE(list.Sessions(), nullptr);
    EXPECT_EQ(list.Sessions()->GetSession(CString("Link")), nullptr);
    EXPECT_NE(list.Sessions()->GetSession(CString("A")), nullptr);
}

TEST_F(SdtHandlerTest, TheListHoldsEveryLoadableFolderOldestFirst) {
    // No data root, then an empty one: nothing found, no Sessions element.
    for (int pass = 0; pass < 2; ++pass) {
        const Reply reply = Ask(handler, 10);
        EXPECT_TRUE(reply.Success());
        EXPECT_EQ(reply.Descr(), "");
        EXPECT_EQ(reply.Sessions(), nullptr);
        std::filesystem::create_directories(HostData(""));
    }
    // Files but no folder: an empty Sessions element.
    std::ofstream(HostData("notes.txt")) << "x";
    {
        const Reply reply = Ask(handler, 10);
        EXPECT_TRUE(reply.Success());
        ASSERT_NE(reply.Sessions(), nullptr);
        EXPECT_EQ(reply.Sessions()->GetChildCount(), 0);
    }

    // Folders made one after another, each with a later creation time than the one before, in an
    // order their names do not have; a folder whose every record is damaged, an empty folder and
    // one with only other files are left out.
    const auto creationTime = [](const std::string& path) {
        struct statx sx {};
        ::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx);
        const statx_timestamp& t = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
        return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
    };
    std::string previous;
    const auto makeAfterPrevious = [&](const std::string& name, const std::string& scenario) {
        if (!previous.empty()) {
            // The file system's clock advances in steps: wait until a new entry gets a later time.
            const std::string probe = HostData(".probe");
            ASSERT_TRUE(kelptest::WaitUntil([&] {
                std::filesystem::remove(probe);
                std::filesystem::create_directory(probe);
                return creationTime(probe) > creationTime(HostData(previous));
            }));
            std::filesystem::remove(probe);
        }
        std::filesystem::create_directories(HostData(name));
        if (!scenario.empty()) WriteFile(HostData(name + "/Data000.bin"), scenario);
        previous = name;
    };
    const std::string three = "{\"records\":" + Records(3, 1, NoExtra) + "}";
    makeAfterPrevious("Zeta", three);
    makeAfterPrevious("Damaged", "{\"records\":" + Records(3, 1, [](int) { return ",\"bad_crc\":true"; }) + "}");
    makeAfterPrevious("Alpha", "{\"records\":" + Records(5, 11, NoExtra) + "}");
    makeAfterPrevious("Empty", "");
    makeAfterPrevious("Mid", three);
    std::ofstream(HostData("Empty/readme.txt")) << "x";

    const Reply reply = Ask(handler, 10);
    EXPECT_TRUE(reply.Success());
    EXPECT_EQ(reply.Descr(), "");
    ASSERT_NE(reply.Sessions(), nullptr);
    std::vector<std::string> ids;
    for (int i = 0; i < reply.Sessions()->GetChildCount(); ++i)
        ids.push_back(reply.Sessions()->GetAt(i)->GetID().GetString());
    EXPECT_EQ(ids, (std::vector<std::string>{"Zeta", "Alpha", "Mid"}));
    CXmlSdtSession* alpha = reply.Sessions()->GetSession(CString("Alpha"));
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(alpha->GetFirstRecordNumber(), 11);
    EXPECT_EQ(alpha->GetLastRecordNumber(), 15);
    EXPECT_EQ(alpha->GetMetadataRecordInfoCount(), 0);
}

TEST_F(SdtHandlerTest, TheRangeIndexIsKeptAndLoadedAgainWhenTheSessionGrows) {
    WriteSessions();
    const std::string live = HostData("Live/Data000.bin");
    WriteFile(live, "{\"records\":" + Records(10, 1, NoExtra) + "}");
    EXPECT_EQ(Ask(handler, 60, "Live", "1", "10").RecordNumbers().size(), 10u);

    // More records are written: a range within the cached ones is served from the cached index
    // (whose last record is still 10), one beyond it loads the session again.
    const Written grown = WriteFile(live, "{\"records\":" + Records(20, 1, [](int) { return ",\"values\":1"; }) + "}");
    const Reply within = Ask(handler, 60, "Live", "9", "10");
    EXPECT_EQ(within.RecordNumbers(), (std::vector<LONG>{9, 10}));
    const Reply beyond = Ask(handler, 60, "Live", "9", "20");
    EXPECT_EQ(beyond.Descr(), "");
    ASSERT_EQ(beyond.RecordNumbers().size(), 12u);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(std::string(beyond.Content()->GetRecord(i)->GetValueText().GetString()), grown.records[8 + i].base64);

    // Another session, then back; a failed load leaves nothing cached to serve from.
    EXPECT_EQ(Ask(handler, 60, "B", "1", "2").RecordNumbers(), (std::vector<LONG>{1, 2}));
    EXPECT_EQ(Ask(handler, 60, "Missing", "0", "0").Descr(), kFailed);
    const Reply again = Ask(handler, 60, "Missing", "0", "0");
    EXPECT_FALSE(again.Success());
    EXPECT_EQ(again.Descr(), kFailed);
    EXPECT_EQ(Ask(handler, 60, "Live", "20", "20").RecordNumbers(), (std::vector<LONG>{20}));
}

TEST_F(SdtHandlerTest, AnswersStopShortOfTheFrameLimit) {
    // 300 records of 1,700 values (10,246 bytes, 13,664 in Base64): about four frames' worth.
    const Written big =
        WriteFile(HostData("Big/Data000.bin"), "{\"series\":{\"count\":300,\"values\":1700}}");
    ASSERT_EQ(big.records.size(), 300u);
    LONG next = 1;
    int answers = 0;
    while (next <= 300) {
        const Reply reply = Ask(handler, 60, "Big", std::to_string(next), "300");
        ASSERT_TRUE(reply.Success());
        const std::vector<LONG> numbers = reply.RecordNumbers();
        ASSERT_FALSE(numbers.empty()) << next;
        EXPECT_EQ(numbers.front(), next);
        EXPECT_EQ(numbers.back() - numbers.front() + 1, static_cast<LONG>(numbers.size()));
        for (int i = 0; i < reply.Content()->GetRecordCount(); ++i) {
            const LONG n = numbers[i];
            EXPECT_EQ(std::string(reply.Content()->GetRecord(i)->GetValueText().GetString()), big.records[n - 1].base64);
        }
        if (numbers.back() < 300) {
            EXPECT_EQ(reply.Descr(), "Record Range limited by the frame size: (" + std::to_string(next) + ", " +
                                         std::to_string(numbers.back()) + ")");
            // Full: one more record would not have fitted.
            EXPECT_GT(static_cast<size_t>(reply.written) + big.records[0].base64.size() + 200 + 256,
                      CSdtMessageHandler::kMaxResponseSize);
        } else {
            EXPECT_EQ(reply.Descr(), "");
        }
        next = numbers.back() + 1;
        ++answers;
    }
    EXPECT_GE(answers, 3);

    // One item that no frame can carry: refused when asked for alone, answered as a record that
    // cannot be read within a range.
    WriteFile(HostData("Huge/Data000.bin"), "{\"records\":[{\"number\":1},{\"number\":2,\"pad\":900000},{\"number\":3}]}");
    {
        std::ofstream config(HostData("Huge/Config.xml"), std::ios::binary);
        config << std::string(900000, 'c');
    }
    const Reply record = Ask(handler, 50, "Huge", "2");
    EXPECT_FALSE(record.Success());
    EXPECT_EQ(record.Descr(), "Answer exceeds the frame size");
    EXPECT_TRUE(record.RecordNumbers().empty());
    EXPECT_EQ(record.Content()->GetID(), CString("Huge"));
    const Reply metadata = Ask(handler, 40, "Huge", "10");
    EXPECT_FALSE(metadata.Success());
    EXPECT_EQ(metadata.Descr(), "Answer exceeds the frame size");
    EXPECT_EQ(metadata.Content()->GetMetadataRecordCount(), 0);
    EXPECT_TRUE(Ask(handler, 50, "Huge", "3").Success());
    const Reply range = Ask(handler, 60, "Huge", "1", "3");
    EXPECT_TRUE(range.Success());
    ASSERT_EQ(range.RecordNumbers(), (std::vector<LONG>{1, 2, 3}));
    EXPECT_EQ(std::string(range.Content()->GetRecord(1)->GetValueText().GetString()), "");
    EXPECT_EQ(TimeText(range.Content()->GetRecord(1)->GetRecordTime()), kNoTime);
    EXPECT_NE(std::string(range.Content()->GetRecord(2)->GetValueText().GetString()), "");
}

TEST_F(SdtHandlerTest, TheSessionListKeepsTheNewestThatFitOneFrame) {
    // 1,700 sessions with long names (about 690 bytes each in the list): more than a frame holds.
    // Names sort in the order the folders are made, so equal creation times keep that order too.
    const Written one = WriteFile(HostData("seed/Data000.bin"), "{\"records\":" + Records(2, 1, NoExtra) + "}");
    ASSERT_EQ(one.records.size(), 2u);
    constexpr int kSessions = 1700;
    std::vector<std::string> names;
    for (int i = 0; i < kSessions; ++i) {
        char prefix[8];
        std::snprintf(prefix, sizeof(prefix), "%04d", i);
        names.push_back(prefix + std::string(240, 'n'));
        std::filesystem::create_directories(HostData(names.back()));
        std::filesystem::copy_file(HostData("seed/Data000.bin"), HostData(names.back() + "/Data000.bin"));
    }
    std::filesystem::remove_all(HostData("seed"));

    const Reply reply = Ask(handler, 10);
    EXPECT_TRUE(reply.Success());
    ASSERT_NE(reply.Sessions(), nullptr);
    const int kept = reply.Sessions()->GetChildCount();
    ASSERT_GT(kept, 1000);
    ASSERT_LT(kept, kSessions);
    for (int i = 0; i < kept; ++i)
        EXPECT_EQ(std::string(reply.Sessions()->GetAt(i)->GetID().GetString()), names[kSessions - kept + i]) << i;
    EXPECT_EQ(reply.Descr(), "Session list limited by the frame size: " + std::to_string(kept) + " of " +
                                 std::to_string(kSessions) + " sessions");
    EXPECT_GT(static_cast<size_t>(reply.written) + 700 + 256, CSdtMessageHandler::kMaxResponseSize);
}

// The storage manager names the data root and the files it is writing; those are read although it
// holds them open for writing. The client wrapper tests' fake component stands in for it.
class SdtHandlerStorageTest : public SdtHandlerTest {
protected:
    static FakeRecordersScript& Script() { return handlertest::FakeStorageManager::Script(); }
    void SetUp() override {
        SdtHandlerTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(storage.Start());
    }
    void TearDown() override { storage.Stop(); }

    handlertest::FakeStorageManager storage;
    std::unique_ptr<CStorageManagerClient>& client = storage.client;
};

TEST_F(SdtHandlerStorageTest, TheFilesTheStorageManagerWritesAreReadWhileItHoldsThem) {
    const std::string root = platform::DeviceFolder() + "/SD Card/Store";
    std::filesystem::remove_all(root);
    WriteFile(root + "/Live/Data000.bin", "{\"records\":" + Records(4, 1, NoExtra) + "}");
    WriteFile(root + "/Live/Data001.bin", "{\"records\":" + Records(4, 5, NoExtra) + "}");
    HANDLE writer = ::CreateFile(CString("SD Card\\Store\\Live\\Data001.bin"), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);

    CStorageSessionSummary summary;
    summary.SetFolder(CString("SD Card\\Store\\Live"));
    summary.SetPrefix(CString("Data"));
    summary.SetExtension(CString(".bin"));
    summary.SetFileNumber(1);
    const struct {
        LONG code;        // of every call of the storage manager
        LONG active, storeToFile;
        bool read;        // the held file is read (as the active one)
    } cases[] = {
        {0, 1, 1, true},
        {0, 1, 0, false},  // a session that does not store names no file
        {0, 0, 1, false},
        {-5, 1, 1, false}, // failed calls: "SD Card\Data" and no active file
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + std::to_string(c.active) + " " + std::to_string(c.storeToFile));
        summary.SetActive(c.active);
        summary.SetStoreToFile(c.storeToFile);
        Script().code = c.code;
        Script().outText = CString("SD Card\\Store");
        Script().outLong = 3;
        Script().outBytes = fake_library::Packed(summary);

        // A handler of its own for each case: the range index is not carried over.
        CSdtMessageHandler fresh;
        fresh.Init(client.get());
        const Reply loaded = Ask(fresh, 20, "Live");
        EXPECT_TRUE(loaded.Success());
        const Reply list = Ask(fresh, 10);
        const Reply range = Ask(fresh, 60, "Live", "1", "8");
        if (c.code != 0) {
            // The default root has no such session.
            EXPECT_EQ(loaded.Descr(), kFailed);
            EXPECT_EQ(list.Sessions(), nullptr);
            EXPECT_EQ(range.Descr(), kFailed);
            continue;
        }
        ASSERT_NE(loaded.Sessions(), nullptr);
        CXmlSdtSession* session = loaded.Sessions()->GetSession(CString("Live"));
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(session->IsActive(), c.read ? TRUE : FALSE);
        EXPECT_EQ(session->GetLastRecordNumber(), c.read ? 8 : 4);
        ASSERT_NE(list.Sessions(), nullptr);
        ASSERT_EQ(list.Sessions()->GetChildCount(), 1);
        EXPECT_EQ(list.Sessions()->GetAt(0)->IsActive(), c.read ? TRUE : FALSE);
        EXPECT_EQ(range.RecordNumbers().size(), c.read ? 8u : 4u);
    }
    CloseHandle(writer);
}

TEST_F(SdtHandlerTest, NullArgumentsAreRefused) {
    CXmlSdtCommand request;
    CXmlSdtResponse response;
    EXPECT_FALSE(handler.Dispatch(nullptr, &response));
    EXPECT_FALSE(handler.Dispatch(&request, nullptr));
}

}  // namespace sdt_handler_test
