// The session data file against the format's byte layout: a small record written by a session and
// checked byte by byte from an independent description of the layout, splitting by count and by
// size, exclusive creation beside an earlier session's files, and values the format cannot carry.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <vector>

#include "common/FileUtils.h"
#include "components/storage/GroupStorageSession.h"
#include "components/storage/tests/StorageTestSupport.h"

namespace storage_datafile_test {

using namespace storagetest;

// 100-ns ticks since 0001-01-01 of a UTC time, counted day by day from the calendar rules.
long long ExpectedTicks(int year, int month, int day, int hour, int minute, int second, int ms) {
    // Gregorian rule: 2024 and 2000 are leap years, 1900 is not. It is applied here without
    // CSystemTime, so the expected ticks do not depend on the code under test.
    auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    long long days = 0;
    // Whole years before the date, then whole months, then days, each counted from zero because
    // the origin is day 1 of month 1 of year 1. For 2024-05-06 the month loop adds 31 + 29 + 31 +
    // 30 = 121 and the day adds 5.
    for (int y = 1; y < year; ++y) days += leap(y) ? 366 : 365;
    for (int m = 1; m < month; ++m) days += kDays[m - 1] + (m == 2 && leap(year) ? 1 : 0);
    days += day - 1;
    // A second is 10,000,000 ticks of 100 ns and a millisecond 10,000. The long long day count
    // keeps the whole product in 64 bits.
    return (((days * 24 + hour) * 60 + minute) * 60 + second) * 10000000LL + ms * 10000LL;
}

std::vector<unsigned char> Le32(uint32_t v) {
    // Least significant byte first, whatever the host's byte order: 488 is 0x1E8 and gives E8 01
    // 00 00.
    return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v >> 16),
            static_cast<unsigned char>(v >> 24)};
}

std::vector<unsigned char> Le64(long long v) {
    std::vector<unsigned char> b;
    // The value is made unsigned before the shift, so no sign bits are shifted in by a rule that
    // depends on the compiler.
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<unsigned char>(static_cast<unsigned long long>(v) >> (8 * i)));
    return b;
}

// Drives a CGroupStorageSession directly, with no manager or worker thread, so each test decides
// itself when records are written and when the next file is prepared. The device folder member is
// constructed before SetUp runs, which then makes the data root the sessions start in.
class DataFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(CreateDirectoryPath("SD Card\\Data")); }

    // A session of group 0 started on the definition, its folder made and its first file begun.
    std::unique_ptr<CGroupStorageSession> StartSession(CXmlData& definition, LONG recordLimit, LONGLONG sizeLimit,
                                                       bool beginFile = true) {
        auto session = std::make_unique<CGroupStorageSession>(0);
        // These strings come back as the attributes of the Device element in the file's XML.
        // "CFG-9" becomes the SessionID there, while the definition's own ID stands further down
        // in the same XML.
        session->SetHeader("KS8-77", "Kelp Stream", "KS8", "77", "Buoy platform", "CFG-9");
        CComVariant v = Packed(&definition);
        // A limit of 0 means none: the NO-LIMIT case passes 0 for both and gets its seven records
        // in one file. The checks here are EXPECT because ASSERT macros need a function that
        // returns void.
        EXPECT_TRUE(session->Start(&v, "SD Card\\Data", TRUE, 10, recordLimit, sizeLimit));
        EXPECT_TRUE(CreateDirectoryPath(session->GetSessionFolder()));
        if (beginFile) {
            EXPECT_TRUE(session->StartDataFile());
        }
        return session;
    }

    // Hands over a record without writing it; callers follow with StoreAll before they look at the
    // file. ASSERT_TRUE leaves just this function, so a caller that must stop as well has to check
    // for the fatal failure itself.
    static void Deliver(CGroupStorageSession& session, CGroupDataValues& record) {
        CComVariant v = Packed(&record);
        ASSERT_TRUE(session.AddRecord(&v));
    }

    platform::ScopedDeviceFolder m_folder{"kelp-storage-file"};
};

TEST_F(DataFileTest, SmallRecordMatchesTheByteLayout) {
    CXmlData definition("SESSION-A", "0", "Main");
    // The third parameter is the disabled one. It gets no nodes in the lookup table below, and its
    // value 9.0 is missing from the record.
    definition.AddSensorData(MakeSensor("S1", {{1, "VT_R4"}, {2, "VT_I4"}, {3, "VT_R8", true}}));
    auto session = StartSession(definition, 0, 0);

    CGroupDataValues record;
    record.SetRecordNumber(7);
    CSystemTime time;
    // SYSTEMTIME has the day of the week between month and day, so the 0 is that field and 6 is
    // the day. This is 2024-05-06 07:08:09.123, the date given to ExpectedTicks further down.
    time.GetSystemTime() = SYSTEMTIME{2024, 5, 0, 6, 7, 8, 9, 123};
    record.SetTimeStamp(time);
    auto* values = new CSensorDataValues("S1", 0, 0.0);
    values->SetParameterFloat(1.5f, 1, 0, 0.0);
    // Status 3 is not zero and is therefore expected in the record as node 13. The float above has
    // status 0, and no status entry is expected for it.
    values->SetParameterLong(42, 2, 3, 0.0);
    values->SetParameterDouble(9.0, 3, 0, 0.0);  // disabled: never written
    record.Add(values);
    // The definition has no such sensor, so neither its value nor its status 5 may add bytes: the
    // record must still count six values.
    auto* unknown = new CSensorDataValues("NOT-DEFINED", 5, 0.0);
    unknown->SetParameterLong(1, 1, 0, 0.0);
    record.Add(unknown);
    Deliver(*session, record);
    // Taken after the delivery and before StoreAll, as the lower bound for the write time in the
    // record.
    const CSystemTime before = CSystemTime::GetCurrentTime();
    ASSERT_TRUE(session->StoreAll());

    const std::vector<std::string> files = DataFiles(session->GetSessionFolder());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(files[0].find("Data000.bin"), std::string::npos);
    const std::vector<unsigned char> b = ReadHostFile(files[0]);

    // Header fields.
    ASSERT_GT(b.size(), 496u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 8), "KELPBXML");
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 28), std::string("1.0") + std::string(17, '\0'));
    // The lengths at 44 and 52 include the four CRC characters behind each block, hence the minus
    // 4. L is then the XML with its closing zero byte and N the lookup table. The offsets at 40,
    // 48 and 56 must follow from them: XML, table, first record.
    const uint32_t L = U32(b, 44) - 4, N = U32(b, 52) - 4;
    EXPECT_EQ(U32(b, 28), 488u);
    EXPECT_EQ(U32(b, 32), 0u);
    EXPECT_EQ(U32(b, 36), 0u);
    EXPECT_EQ(U32(b, 40), 488u);
    EXPECT_EQ(U32(b, 48), 488 + L + 4);
    EXPECT_EQ(U32(b, 56), 488 + L + 4 + N + 4);
    // The creation time is 24 characters of ISO 8601 text. The same text must appear in the XML's
    // Time element, so both have to come from one reading of the clock.
    const std::string created(b.begin() + 60, b.begin() + 84);
    CSystemTime parsed;
    EXPECT_TRUE(parsed.ParseISO8601(created.c_str())) << created;
    EXPECT_EQ(std::string(b.begin() + 84, b.begin() + 84 + 19), "KELP KLP Datalogger");
    // Bytes 103 to 483 are padding and must be zero. ASSERT stops at the first wrong byte instead
    // of reporting hundreds.
    for (size_t i = 84 + 19; i < 484; ++i) ASSERT_EQ(b[i], 0) << "byte " << i;
    // The checksum is stored as four characters and covers the 484 bytes before it, which makes
    // the header 488 bytes long, the offset where the XML begins.
    EXPECT_EQ(std::string(b.begin() + 484, b.begin() + 488), CrcText(b.data(), 484));

    // The XML definition.
    const std::string xml(b.begin() + 488, b.begin() + 488 + L - 1);
    // L counts this closing zero byte, so the text itself is L - 1 bytes long, while the checksum
    // below covers the zero as well.
    EXPECT_EQ(b[488 + L - 1], 0);
    EXPECT_EQ(std::string(b.begin() + 488 + L, b.begin() + 492 + L), CrcText(b.data() + 488, L));
    // rfind with position 0 can match just at the start, so this is a test for a prefix. The
    // prefix ends inside the xmlns value; the next check looks for the end of that value.
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Device ID=\"KS8-77\" ProdName=\"Kelp Stream\" "
                        "ProdNo=\"KS8\" SerialNo=\"77\" Descr=\"Buoy platform\" DeviceType=\"Instrument\" "
                        "SessionID=\"CFG-9\" xmlns=\"",
                        0),
              0u)
        << xml.substr(0, 300);
    EXPECT_NE(xml.find("RTOutSchema\" ProtocolVer=\"6\">"), std::string::npos);
    EXPECT_NE(xml.find("<Time>" + created + "</Time>"), std::string::npos);
    EXPECT_NE(xml.find("<StatusCode>0</StatusCode>"), std::string::npos);
    EXPECT_NE(xml.find("SessionID=\"SESSION-A\""), std::string::npos);

    // The lookup table, entry by entry.
    struct E {
        uint16_t number, parent, index;
        uint32_t type;
        int array, status;
        const char* name;
    };
    // Nodes are numbered from 1, each parent before its children and each subtree finished before
    // the next sibling. The index tells siblings of one name apart: node 12 is the second Point
    // under node 8 and has index 1. Each enabled parameter takes three nodes (Point, StatusCode,
    // Value), so the values lie at 11 and 14, and SystemData follows directly at 15 because the
    // disabled parameter takes none.
    const E expected[] = {{1, 0, 0, 0, 0, 0, "Device"},       {2, 1, 0, 40, 0, 0, "Time"},
                          {3, 1, 0, 0, 0, 0, "Data"},         {4, 3, 0, 4, 0, 0, "RecordNumber"},
                          {5, 3, 0, 40, 0, 0, "Time"},        {6, 3, 0, 0, 0, 0, "SensorData"},
                          {7, 6, 0, 4, 0, 1, "StatusCode"},   {8, 6, 0, 0, 0, 0, "Parameters"},
                          {9, 8, 0, 0, 0, 0, "Point"},        {10, 9, 0, 4, 0, 1, "StatusCode"},
                          {11, 9, 0, 20, 0, 0, "Value"},      {12, 8, 1, 0, 0, 0, "Point"},
                          {13, 12, 0, 4, 0, 1, "StatusCode"}, {14, 12, 0, 4, 0, 0, "Value"},
                          {15, 3, 0, 0, 0, 0, "SystemData"},  {16, 15, 0, 4, 0, 1, "StatusCode"},
                          {17, 15, 0, 0, 0, 0, "Parameters"}};
    // Builds the table's bytes from the list: number, parent and index in two bytes each, a zero
    // byte, the type in four bytes, one byte each for array and status, the name without a length,
    // and four zero bytes. "Device" thus takes 13 + 6 + 4 = 23 bytes.
    std::vector<unsigned char> table;
    for (const E& e : expected) {
        for (uint16_t v : {e.number, e.parent, e.index}) {
            table.push_back(static_cast<unsigned char>(v));
            table.push_back(static_cast<unsigned char>(v >> 8));
        }
        table.push_back(0);
        for (unsigned char c : Le32(e.type)) table.push_back(c);
        table.push_back(static_cast<unsigned char>(e.array));
        table.push_back(static_cast<unsigned char>(e.status));
        table.insert(table.end(), e.name, e.name + std::strlen(e.name));
        table.insert(table.end(), {0, 0, 0, 0});
    }
    // N came from the file itself; here it is held against the independent table. A mismatch must
    // stop the test, since the offsets below are built on N.
    ASSERT_EQ(N, table.size());
    EXPECT_EQ(std::vector<unsigned char>(b.begin() + 492 + L, b.begin() + 492 + L + N), table);
    EXPECT_EQ(std::string(b.begin() + 492 + L + N, b.begin() + 496 + L + N), CrcText(table.data(), table.size()));

    // The record: sync, length, count, (2: write time), (4: 7), (5: record time), (11: 1.5f),
    // (13: status 3), (14: 42), CRC text.
    std::vector<unsigned char> rec = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    auto append = [&](const std::vector<unsigned char>& v) { rec.insert(rec.end(), v.begin(), v.end()); };
    // The length covers the whole record: 16 bytes of sync, length and count, then 10 + 6 + 10 + 6
    // + 6 + 6 = 44 bytes of values, each with its two-byte node number, then 4 of CRC, together
    // 64.
    append(Le32(64));
    append(Le32(6));
    const size_t r0 = 496 + L + N;
    ASSERT_EQ(b.size(), r0 + 64);
    // The write time cannot be known beforehand, so its eight bytes are copied from the file,
    // behind the 16 leading bytes and the node number 2. Its value is checked against the clock at
    // the end.
    const std::vector<unsigned char> writeTime(b.begin() + r0 + 18, b.begin() + r0 + 26);
    append({2, 0});
    append(writeTime);
    append({4, 0});
    append(Le32(7));
    append({5, 0});
    append(Le64(ExpectedTicks(2024, 5, 6, 7, 8, 9, 123)));
    float f = 1.5f;
    uint32_t fb;
    // Copies the float's bit pattern without breaking the aliasing rules: 1.5f is 0x3FC00000,
    // stored as 00 00 C0 3F.
    std::memcpy(&fb, &f, 4);
    append({11, 0});
    append(Le32(fb));
    // Only the status that is not zero is written. Nodes 7 and 10, the statuses of the sensor and
    // of its first parameter, are both 0 and do not appear.
    append({13, 0});
    append(Le32(3));
    append({14, 0});
    append(Le32(42));
    // The record's checksum starts at the sync bytes and covers the 60 bytes before it.
    const std::string recordCrc = CrcText(rec.data(), rec.size());
    append(std::vector<unsigned char>(recordCrc.begin(), recordCrc.end()));
    EXPECT_EQ(std::vector<unsigned char>(b.begin() + r0, b.end()), rec);
    // The write time is the moment of storing (whole milliseconds).
    const SYSTEMTIME& s = before.GetSystemTime();
    const long long earliest = ExpectedTicks(s.wYear, s.wMonth, s.wDay, s.wHour, s.wMinute, s.wSecond, s.wMilliseconds);
    long long written = 0;
    std::memcpy(&written, writeTime.data(), 8);
    EXPECT_GE(written, earliest);
    // 600,000,000 ticks are 60 seconds, enough room for a slow machine.
    EXPECT_LT(written, earliest + 600000000LL);
    // 1899-12-30 lies 59,926,435,200,000 ms after the origin.
    EXPECT_EQ(ExpectedTicks(1899, 12, 30, 0, 0, 0, 0), 59926435200000LL * 10000);

    // The other tests read files through ReadDataFile. Here it has to accept a file whose bytes
    // have just been checked one by one.
    const DataFileContent content = ReadDataFile(files[0]);
    EXPECT_EQ(content.error, "");
    ASSERT_EQ(content.records.size(), 1u);
    EXPECT_FALSE(content.tornTail);
}

TEST_F(DataFileTest, SplitsByCountAndBySizeAndSkipsExistingFiles) {
    struct Case {
        const char* session;
        LONG recordLimit;
        int sizeRecords;  // the size limit holds the head and this many records (0: no size limit)
        std::vector<size_t> perFile;
    };
    // Seven records are stored in each case: a limit of three gives 3 + 3 + 1, room for two by
    // size gives 2 + 2 + 2 + 1, and no limit leaves them together.
    const Case cases[] = {{"BY-COUNT", 3, 0, {3, 3, 1}}, {"BY-SIZE", 0, 2, {2, 2, 2, 1}}, {"NO-LIMIT", 0, 0, {7}}};
    // Each case with the next file made on the spot at the split and made ahead, as the storage
    // worker makes it once every record is stored.
    for (const bool ahead : {false, true})
    for (const Case& c : cases) {
        // Both rounds run in the same device folder. The suffix gives the second round its own
        // session folders, so files of the first are not counted.
        const std::string id = std::string(c.session) + (ahead ? "-AHEAD" : "");
        SCOPED_TRACE(id);
        auto definition = MakeWideDefinition(id.c_str(), 2, 3);
        // An earlier session's file of the same name is kept as it is; the session starts beside it.
        ASSERT_TRUE(CreateDirectoryPath(CString("SD Card\\Data\\") + id.c_str()));
        const std::string foreign = "not a data file of this session";
        ASSERT_TRUE(platform::WriteFileAtomically(CString("SD Card\\Data\\") + id.c_str() + "\\Data000.bin",
                                                  foreign.data(), foreign.size()));
        // Record and head sizes are fixed for this definition: measure them with a probe session.
        LONGLONG sizeLimit = 0;
        // The probe's file is the head plus one record, so the first record's offset splits its
        // size into the two parts. The second round meets the first round's file in the PROBE
        // folder; both hold one record of the same shape, so either gives the same sizes.
        if (c.sizeRecords > 0) {
            auto probeDefinition = MakeWideDefinition("PROBE", 2, 3);
            auto probe = StartSession(*probeDefinition, 0, 0);
            auto record = MakeWideRecord(1, 2, 3);
            Deliver(*probe, *record);
            ASSERT_TRUE(probe->StoreAll());
            const DataFileContent content = ReadDataFile(DataFiles(probe->GetSessionFolder()).at(0));
            const LONGLONG recordSize = static_cast<LONGLONG>(ReadHostFile(DataFiles(probe->GetSessionFolder()).at(0)).size() -
                                                              content.firstRecordOffset);
            // The head's XML carries the session ID: adjust for the length difference.
            const LONGLONG head = static_cast<LONGLONG>(content.firstRecordOffset) +
                                  static_cast<LONGLONG>(id.size()) - 5;
            // Half a record of slack keeps the limit away from an exact boundary: with two records
            // the file fits, and a third would exceed the limit by half a record.
            sizeLimit = head + c.sizeRecords * recordSize + recordSize / 2;
        }
        // Data000.bin is already taken by the foreign file, so beginning the first file must move
        // on to a free name and leave that one alone.
        auto session = StartSession(*definition, c.recordLimit, sizeLimit);
        for (LONG n = 1; n <= 7; ++n) {
            auto record = MakeWideRecord(n, 2, 3);
            Deliver(*session, *record);
            // Storing after each delivery brings every record to the limit check on its own. The
            // result of PrepareNextDataFile is ignored, because it is false whenever the current
            // file still has room.
            ASSERT_TRUE(session->StoreAll());
            if (ahead) session->PrepareNextDataFile();
        }
        const std::vector<std::string> files = DataFiles(session->GetSessionFolder());
        // One more than the session's own files: the foreign file sorts first, which is why the
        // session's files are read from index 1.
        ASSERT_EQ(files.size(), c.perFile.size() + 1);
        EXPECT_EQ(ReadHostFile(files[0]), std::vector<unsigned char>(foreign.begin(), foreign.end()));
        // Runs on across the files, so a record that is lost, stored twice or out of order at a
        // split shows up as a wrong number.
        LONG next = 1;
        for (size_t i = 0; i < c.perFile.size(); ++i) {
            const DataFileContent content = ReadDataFile(files[i + 1]);
            EXPECT_EQ(content.error, "") << files[i + 1];
            ASSERT_EQ(content.records.size(), c.perFile[i]) << files[i + 1];
            if (sizeLimit > 0) {
                EXPECT_LE(static_cast<LONGLONG>(ReadHostFile(files[i + 1]).size()), sizeLimit);
            }
            for (const DataFileRecord& r : content.records) {
                EXPECT_EQ(r.Number(), next);
                // Sensor S1's third parameter: node 6 + ... read by name through the table.
                ++next;
            }
        }
        CStorageSessionSummary summary;
        CComVariant v;
        ASSERT_TRUE(session->GetFileInfo(&v));
        ASSERT_TRUE(RetrieveVARClass(&summary, &v));
        EXPECT_EQ(summary.GetRecordsStored(), 7);
        EXPECT_EQ(summary.GetRecordsPending(), 0);
        // The file number counts the files the session made itself, without the foreign one: 3 for
        // BY-COUNT.
        EXPECT_EQ(summary.GetFileNumber(), static_cast<LONG>(c.perFile.size()));
    }
}

// The names in the session folder on the host that are temporaries.
std::vector<std::string> Temporaries(const CString& folder) {
    // Looks at the host directory itself, because DataFiles does not list temporaries. The order
    // of a directory iterator is unspecified, so use an index only where a single name is
    // expected.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(platform::DevicePathToHost(folder))) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(platform::kAtomicTempPrefix, 0) == 0) names.push_back(name);
    }
    return names;
}

TEST_F(DataFileTest, TheNextFileIsMadeAheadUnseenAndTheSplitPutsItInPlace) {
    auto definition = MakeWideDefinition("AHEAD", 2, 3);
    // Two records fill a file here, so each even-numbered record completes one and makes preparing
    // the next file possible.
    auto session = StartSession(*definition, 2, 0);
    const CString folder = session->GetSessionFolder();
    // A failed ASSERT leaves just this lambda, or Deliver inside it. Calls are therefore wrapped
    // in ASSERT_NO_FATAL_FAILURE, which ends the test.
    auto store = [&](LONG n) {
        auto record = MakeWideRecord(n, 2, 3);
        Deliver(*session, *record);
        ASSERT_TRUE(session->StoreAll());
    };
    // The argument is the place in the sorted listing, not the number in the file name; a foreign
    // file in the folder takes a place too.
    auto numbersIn = [&](size_t file) {
        std::vector<int32_t> numbers;
        const DataFileContent content = ReadDataFile(DataFiles(folder).at(file));
        EXPECT_EQ(content.error, "");
        EXPECT_FALSE(content.tornTail);
        for (const DataFileRecord& r : content.records) numbers.push_back(r.Number());
        return numbers;
    };

    ASSERT_NO_FATAL_FAILURE(store(1));
    EXPECT_FALSE(session->PrepareNextDataFile()) << "the file takes another record";
    EXPECT_TRUE(Temporaries(folder).empty());
    ASSERT_NO_FATAL_FAILURE(store(2));
    ASSERT_TRUE(session->PrepareNextDataFile());
    // Made, but no listing shows it: readers see the one file of the session.
    ASSERT_EQ(Temporaries(folder).size(), 1u);
    // The temporary's name carries the final name, Data001.bin, between the prefix and a further
    // part, so it shows which file it is meant to become.
    EXPECT_EQ(Temporaries(folder)[0].rfind(std::string(platform::kAtomicTempPrefix) + "Data001.bin.", 0), 0u);
    EXPECT_EQ(DataFiles(folder).size(), 1u);
    // Record 3 no longer fits the first file. The split gives the prepared file its final name, so
    // the temporary is gone and the record is in the second file.
    ASSERT_NO_FATAL_FAILURE(store(3));
    EXPECT_TRUE(Temporaries(folder).empty());
    ASSERT_EQ(DataFiles(folder).size(), 2u);
    EXPECT_EQ(numbersIn(0), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(numbersIn(1), (std::vector<int32_t>{3}));

    // The prepared name taken meanwhile by another file: that file stays, the split skips it.
    ASSERT_NO_FATAL_FAILURE(store(4));
    // Record 4 filled Data001.bin, so this file is prepared for the name Data002.bin, which the
    // foreign file then takes.
    ASSERT_TRUE(session->PrepareNextDataFile());
    const std::string foreign = "another writer's file";
    ASSERT_TRUE(platform::WriteFileAtomically(folder + "\\Data002.bin", foreign.data(), foreign.size()));
    ASSERT_NO_FATAL_FAILURE(store(5));
    EXPECT_TRUE(Temporaries(folder).empty());
    // Data000, Data001, the foreign Data002 and the file that record 5 went into, which is at
    // index 3.
    ASSERT_EQ(DataFiles(folder).size(), 4u);
    EXPECT_EQ(ReadHostFile(DataFiles(folder)[2]), std::vector<unsigned char>(foreign.begin(), foreign.end()));
    EXPECT_EQ(numbersIn(3), (std::vector<int32_t>{5}));

    // End and the storage manager's stop remove a file made ahead.
    ASSERT_NO_FATAL_FAILURE(store(6));
    ASSERT_TRUE(session->PrepareNextDataFile());
    session->CloseDataFile();
    EXPECT_TRUE(Temporaries(folder).empty());
    // Closing the data file does not end the session: it can prepare a file again. This gives End
    // a temporary of its own to remove.
    ASSERT_TRUE(session->PrepareNextDataFile());
    ASSERT_EQ(Temporaries(folder).size(), 1u);
    EXPECT_TRUE(session->End());
    EXPECT_TRUE(Temporaries(folder).empty());
    // Still four: a prepared file that was not needed must not turn up as an empty data file.
    EXPECT_EQ(DataFiles(folder).size(), 4u);
    EXPECT_FALSE(session->PrepareNextDataFile()) << "an ended session makes none";
}

TEST_F(DataFileTest, ValuesTheFormatCannotCarryAreLoggedOncePerParameter) {
    CXmlData definition("SESSION-T", "0", "Main");
    // A text parameter (no type the format stores) and a float array.
    definition.AddSensorData(MakeSensor("S1", {{1, "VT_BSTR"}, {2, "VT_ARRAY|VT_R4"}, {3, "VT_I2"}}));
    auto session = StartSession(definition, 0, 0);
    // Three records with the same values, so that one log line for three occurrences proves the
    // message is not repeated.
    for (LONG n = 1; n <= 3; ++n) {
        CGroupDataValues record;
        record.SetRecordNumber(n);
        auto* values = new CSensorDataValues("S1", 0, 0.0);
        CComVariant text("wind from north");
        values->SetParameterValue(&text, 1, 0, 0.0);
        const float array[] = {1.0f, 2.5f};
        values->SetParameterFloatArray(array, 2, 2, 0, 0.0);
        values->SetParameterDouble(70000.0, 3, 0, 0.0);  // clamped into the declared 16 bits
        record.Add(values);
        Deliver(*session, record);
        ASSERT_TRUE(session->StoreAll());
    }
    // Type 8 is VT_BSTR. Nodes are numbered as in the small record's table, three for each
    // parameter, so the three values of S1 are nodes 11, 14 and 17.
    EXPECT_EQ(StorageLines("Values of type 8 of node 11 are not stored").size(), 1u);
    const DataFileContent content = ReadDataFile(DataFiles(session->GetSessionFolder()).at(0));
    EXPECT_EQ(content.error, "");
    ASSERT_EQ(content.records.size(), 3u);
    // The text is left out and the rest of the record is stored all the same.
    EXPECT_EQ(content.records[0].Bytes(11), std::vector<unsigned char>{});
    const std::vector<unsigned char> arrayBytes = content.records[0].Bytes(14);
    // An array is a two-byte element count followed by its elements: 2 + 2 * 4 = 10 bytes.
    ASSERT_EQ(arrayBytes.size(), 2u + 8u);
    EXPECT_EQ(U16(arrayBytes, 0), 2);
    // 70000 does not fit 16 signed bits and becomes the largest value, 32767 or 0x7FFF, low byte
    // first.
    EXPECT_EQ(content.records[0].Bytes(17), (std::vector<unsigned char>{0xFF, 0x7F}));
}

// The values of a record land under the nodes of their sensor and parameter whatever order the
// record lists them in, with sensors and parameters left out and with IDs the definition does not
// know among them: every record's values equal those of the record in the definition's order.
TEST_F(DataFileTest, RecordsInAnyOrderStoreEachValueUnderItsOwnNode) {
    constexpr int kSensors = 3;
    constexpr int kParameters = 4;
    auto definition = MakeWideDefinition("SESSION-O", kSensors, kParameters);
    auto session = StartSession(*definition, 0, 0);
    struct Sensor {
        const char* id;
        std::vector<int> parameters;
    };
    struct Case {
        const char* what;
        std::vector<Sensor> sensors;
    };
    // The first case must stay complete and in the definition's order: its record is the reference
    // the others are compared with. Sensor X9 and parameter 9 do not exist in the definition.
    const std::vector<Case> cases = {
        {"the definition's order", {{"S0", {1, 2, 3, 4}}, {"S1", {1, 2, 3, 4}}, {"S2", {1, 2, 3, 4}}}},
        {"everything reversed", {{"S2", {4, 3, 2, 1}}, {"S1", {4, 3, 2, 1}}, {"S0", {4, 3, 2, 1}}}},
        {"left out and unknown IDs", {{"X9", {1, 2}}, {"S0", {1, 9, 3, 4}}, {"S2", {2, 3, 4, 1}}, {"S1", {3}}}},
        {"rotated", {{"S1", {2, 3, 4, 1}}, {"S2", {3, 4, 1, 2}}, {"S0", {4, 1, 2, 3}}}},
    };
    for (size_t n = 0; n < cases.size(); ++n) {
        CGroupDataValues record;
        record.SetRecordNumber(static_cast<LONG>(n + 1));
        for (const Sensor& sensor : cases[n].sensors) {
            auto* values = new CSensorDataValues(sensor.id, 0, 0.0);
            // The value tells where it belongs: parameter 3 of S2 is 23, while X9 yields 901 and
            // 902. A value under a wrong node therefore differs from the reference.
            const float base = sensor.id[0] == 'X' ? 900.0f : 10.0f * static_cast<float>(sensor.id[1] - '0');
            for (int p : sensor.parameters) values->SetParameterFloat(base + static_cast<float>(p), p, 0, 0.0);
            record.Add(values);
        }
        Deliver(*session, record);
        ASSERT_TRUE(session->StoreAll());
    }
    const DataFileContent content = ReadDataFile(DataFiles(session->GetSessionFolder()).at(0));
    EXPECT_EQ(content.error, "");
    ASSERT_EQ(content.records.size(), cases.size());
    // The value nodes of the definition's order, with what each holds; nodes 2, 4 and 5 are the
    // record's times and number.
    std::map<uint16_t, std::vector<unsigned char>> reference;
    for (const auto& [node, bytes] : content.records[0].values)
        if (node != 2 && node != 4 && node != 5) reference[node] = bytes;
    // Three sensors with four parameters give 12 values. Were one missing here, the later
    // comparisons would have gaps.
    ASSERT_EQ(reference.size(), static_cast<size_t>(kSensors * kParameters));
    for (size_t n = 1; n < cases.size(); ++n) {
        SCOPED_TRACE(cases[n].what);
        std::map<uint16_t, std::vector<unsigned char>> values;
        for (const auto& [node, bytes] : content.records[n].values) {
            if (node == 2 || node == 4 || node == 5) continue;
            // emplace refuses a node that is already there, so a node written twice in one record
            // is caught instead of overwritten.
            EXPECT_TRUE(values.emplace(node, bytes).second) << "node " << node << " twice";
        }
        // Counts what the record should hold, without unknown IDs. In the third case that is 3
        // from S0, 4 from S2 and 1 from S1, so 8. The count catches missing values, which the
        // comparison below cannot see.
        size_t listed = 0;
        for (const Sensor& sensor : cases[n].sensors) {
            if (sensor.id[0] == 'X') continue;
            for (int p : sensor.parameters) listed += p <= kParameters ? 1 : 0;
        }
        EXPECT_EQ(values.size(), listed);
        for (const auto& [node, bytes] : values) {
            ASSERT_EQ(reference.count(node), 1u) << "node " << node;
            EXPECT_EQ(bytes, reference.at(node)) << "node " << node;
        }
    }
}

// Sensors with different numbers of parameters, one with a time offset, and the system data:
// each value is found under the sensor, the parameter and the place in the definition it came
// from.
TEST_F(DataFileTest, EachValueLandsUnderItsSensorAndParameterWhateverTheirSizes) {
    // The sensors differ in size, so a node cannot be computed by multiplying the sensor's place
    // by a fixed number of parameters. The system data comes last.
    CXmlData definition("SESSION-R", "0", "Main");
    definition.AddSensorData(MakeSensor("S0", {{1, "VT_R4"}, {2, "VT_R4"}}));
    definition.AddSensorData(MakeSensor("S1", {{1, "VT_R4"}, {2, "VT_R4"}, {3, "VT_R4"}}));
    definition.AddSensorData(MakeSensor("S2", {{1, "VT_R4"}, {2, "VT_R4"}}, true));
    definition.GetSystemData().GetParameters().AddParameter(new CXmlPoint(7, "Value", "VT_R4", "u", "", "", "", FALSE));
    auto session = StartSession(definition, 0, 0);

    CGroupDataValues record;
    record.SetRecordNumber(1);
    const std::vector<std::pair<const char*, std::vector<int>>> sensors = {{"S0", {1, 2}}, {"S1", {1, 2, 3}}, {"S2", {1, 2}}};
    for (const auto& [id, parameters] : sensors) {
        auto* values = new CSensorDataValues(id, 0, 0.0);
        for (int p : parameters) values->SetParameterFloat(10.0f * static_cast<float>(id[1] - '0') + static_cast<float>(p), p, 0, 0.0);
        record.Add(values);
    }
    auto* system = new CSensorDataValues("", 0, 0.0);
    // The ID is 7, but it is the first parameter of the system data, so it is expected at place 0:
    // the table's index is a position, not an ID.
    system->SetParameterFloat(99.0f, 7, 0, 0.0);
    record.SetSystemParameters(system);
    Deliver(*session, record);
    ASSERT_TRUE(session->StoreAll());

    const DataFileContent content = ReadDataFile(DataFiles(session->GetSessionFolder()).at(0));
    ASSERT_EQ(content.error, "");
    ASSERT_EQ(content.records.size(), 1u);
    // The pointers refer into content.table, which stays unchanged until the test ends.
    std::map<uint16_t, const TableEntry*> byNumber;
    for (const TableEntry& e : content.table) byNumber[e.number] = &e;
    // (sensor's place in the definition, or -1 for the system data; parameter's place) -> value.
    std::map<std::pair<int, int>, float> found;
    for (const auto& [node, bytes] : content.records[0].values) {
        const TableEntry* value = byNumber.at(node);
        // Skips the record's number and times. From a Value node the parents lead up through the
        // parameter and the Parameters list to the sensor or the system data.
        if (value->name != "Value") continue;
        const TableEntry* parameter = byNumber.at(value->parent);
        const TableEntry* list = byNumber.at(parameter->parent);
        const TableEntry* sensor = byNumber.at(list->parent);
        ASSERT_EQ(list->name, "Parameters");
        float v = 0;
        ASSERT_EQ(bytes.size(), sizeof(v));
        std::memcpy(&v, bytes.data(), sizeof(v));
        // SystemData has index 0 like the first sensor; -1 keeps the two apart in the map.
        const int place = sensor->name == "SystemData" ? -1 : static_cast<int>(sensor->index);
        EXPECT_TRUE(found.emplace(std::make_pair(place, static_cast<int>(parameter->index)), v).second);
    }
    const std::map<std::pair<int, int>, float> expected = {
        {{0, 0}, 1.0f},  {{0, 1}, 2.0f},  {{1, 0}, 11.0f}, {{1, 1}, 12.0f},
        {{1, 2}, 13.0f}, {{2, 0}, 21.0f}, {{2, 1}, 22.0f}, {{-1, 0}, 99.0f}};
    // Comparing the whole maps catches values that are missing, extra or in the wrong place at
    // once.
    EXPECT_EQ(found, expected);
}

}  // namespace storage_datafile_test
