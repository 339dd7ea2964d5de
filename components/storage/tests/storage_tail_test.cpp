// The end of a data file after a power cut: zeros, garbage or a torn record after the last whole
// record (the new size reached the card, the bytes did not). The session cuts such a tail off
// before it appends to a file it opens (it keeps the file open while it stores: the tests close it
// first, as the storage manager's stop does), and the manager cuts it off in every session folder
// when it starts; a file without a valid head is left as it is. Each file is checked afterwards with the
// tests' own reader, which walks the records from the first to the very last byte.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/FileUtils.h"
#include "components/storage/GroupStorageSession.h"
#include "components/storage/tests/StorageTestSupport.h"

namespace storage_tail_test {

using namespace storagetest;
using Bytes = std::vector<unsigned char>;

void WriteHostBytes(const std::string& host, const Bytes& bytes) {
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file read whole: a valid head and whole records up to its last byte. The record numbers.
::testing::AssertionResult ReadsWhole(const std::string& host, std::vector<int32_t>* numbers) {
    const DataFileContent content = ReadDataFile(host);
    if (!content.error.empty()) return ::testing::AssertionFailure() << host << ": " << content.error;
    if (content.tornTail) return ::testing::AssertionFailure() << host << ": bytes after the last record";
    numbers->clear();
    for (const DataFileRecord& r : content.records) numbers->push_back(r.Number());
    return ::testing::AssertionSuccess();
}

std::vector<int32_t> Range(int32_t first, int32_t last) {
    std::vector<int32_t> numbers;
    for (int32_t n = first; n <= last; ++n) numbers.push_back(n);
    return numbers;
}

// The whole records of a file, as the test's reader finds them: their offsets and lengths.
std::vector<std::pair<size_t, size_t>> RecordSpans(const Bytes& b) {
    std::vector<std::pair<size_t, size_t>> spans;
    size_t at = U32(b, 56);
    while (at + 12 <= b.size() && std::memcmp(b.data() + at, "\x11\x22\x33\x44\x55\x66\x77\x88", 8) == 0) {
        const size_t length = U32(b, at + 8);
        if (length < 20 || at + length > b.size()) break;
        spans.emplace_back(at, length);
        at += length;
    }
    return spans;
}

// The tails a cut append leaves, each made from the file's bytes.
enum class Tail { None, Zeros, HalfRecord, Garbage, DamagedRecord, LongZeros, AcrossBlockEdge };

Bytes WithTail(const Bytes& file, Tail tail) {
    Bytes b = file;
    const auto spans = RecordSpans(file);
    switch (tail) {
        case Tail::None: break;
        case Tail::Zeros: b.insert(b.end(), 4096, 0); break;  // a cluster the card never wrote
        case Tail::HalfRecord: {
            const auto [at, length] = spans.front();
            b.insert(b.end(), file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + length / 2));
            break;
        }
        case Tail::Garbage:
            for (int i = 0; i < 300; ++i) b.push_back(static_cast<unsigned char>(i * 37 + 11));
            break;
        case Tail::DamagedRecord: {  // whole in length, but its CRC text does not match
            const auto [at, length] = spans.back();
            b.insert(b.end(), file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + length));
            b.back() = b.back() == '0' ? '1' : '0';
            break;
        }
        case Tail::LongZeros: b.insert(b.end(), 200000, 0); break;
        case Tail::AcrossBlockEdge: {
            // The last record's sync bytes straddle the edge of the searched blocks (64 KiB from
            // the end), so only the overlap of two blocks finds them.
            const size_t length = spans.back().second;
            b.insert(b.end(), 65536 + 4 - length, 0);
            break;
        }
    }
    return b;
}

// A file with its records and the tail put after them.
struct TailCase {
    const char* session;
    int sensors;  // 0: records of the three fixed values only (46 bytes)
    LONG stored;  // records in the file before the tail
    Tail tail;
};

// A session of group 0 on the definition, its folder made under "SD Card\Data".
std::unique_ptr<CGroupStorageSession> StartSession(const char* sessionID, int sensors) {
    auto definition = MakeWideDefinition(sessionID, sensors, 3);
    auto session = std::make_unique<CGroupStorageSession>(0);
    session->SetHeader("KS8-77", "Kelp Stream", "KS8", "77", "Buoy platform", "CFG-9");
    CComVariant v = Packed(definition.get());
    EXPECT_TRUE(session->Start(&v, "SD Card\\Data", TRUE, 10, 0, 0));
    EXPECT_TRUE(CreateDirectoryPath(session->GetSessionFolder()));
    return session;
}

void Store(CGroupStorageSession& session, int sensors, LONG first, LONG last) {
    for (LONG n = first; n <= last; ++n) {
        auto record = MakeWideRecord(n, sensors, 3);
        CComVariant v = Packed(record.get());
        ASSERT_TRUE(session.AddRecord(&v));
        ASSERT_TRUE(session.StoreAll());
    }
}

std::string CutText(size_t bytes, const std::string& devicePath) {
    return "Cut " + std::to_string(bytes) + " bytes after the last valid record of " + devicePath;
}

// ---------------------------------------------------------------------------------------------
// Before an append

class TailBeforeAppendTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(CreateDirectoryPath("SD Card\\Data")); }
    platform::ScopedDeviceFolder m_folder{"kelp-storage-tail"};
};

TEST_F(TailBeforeAppendTest, TheTailIsCutAndTheRecordGoesInAfterTheLastWholeRecord) {
    const TailCase cases[] = {
        {"APPEND-ZEROS", 2, 2, Tail::Zeros},          {"APPEND-HALF", 2, 2, Tail::HalfRecord},
        {"APPEND-GARBAGE", 2, 2, Tail::Garbage},      {"APPEND-DAMAGED", 2, 2, Tail::DamagedRecord},
        {"APPEND-SMALLEST", 0, 2, Tail::Zeros},       {"APPEND-SMALLEST-HALF", 0, 3, Tail::HalfRecord},
        {"APPEND-HEAD-ONLY", 2, 0, Tail::Zeros},      {"APPEND-LONG", 2, 2, Tail::LongZeros},
        {"APPEND-EDGE", 2, 2, Tail::AcrossBlockEdge},
    };
    for (const TailCase& c : cases) {
        SCOPED_TRACE(c.session);
        auto session = StartSession(c.session, c.sensors);
        ASSERT_TRUE(session->StartDataFile());
        ASSERT_NO_FATAL_FAILURE(Store(*session, c.sensors, 1, c.stored));
        const CString device = session->GetSessionFolder() + "\\Data000.bin";
        const std::string host = platform::DevicePathToHost(device);
        const Bytes whole = ReadHostFile(host);
        if (c.sensors == 0 && c.stored > 0) {
            ASSERT_EQ(RecordSpans(whole).back().second, 46u) << "the smallest record";
        }
        const Bytes torn = WithTail(whole, c.tail);
        session->CloseDataFile();
        WriteHostBytes(host, torn);

        ASSERT_NO_FATAL_FAILURE(Store(*session, c.sensors, c.stored + 1, c.stored + 1));
        std::vector<int32_t> numbers;
        ASSERT_TRUE(ReadsWhole(host, &numbers));
        EXPECT_EQ(numbers, Range(1, c.stored + 1));
        EXPECT_EQ(DataFiles(session->GetSessionFolder()).size(), 1u);
        const Bytes after = ReadHostFile(host);
        EXPECT_TRUE(std::equal(whole.begin(), whole.end(), after.begin())) << "the records before stay as they were";
        EXPECT_EQ(StorageLines(CutText(torn.size() - whole.size(), device.GetString())).size(), 1u);
        EXPECT_TRUE(StorageLines("Invalid file size before write").empty());
    }
}

TEST_F(TailBeforeAppendTest, AFileShorterThanTheSessionLeftItGetsNoMoreRecords) {
    auto session = StartSession("SHORTER", 2);
    ASSERT_TRUE(session->StartDataFile());
    ASSERT_NO_FATAL_FAILURE(Store(*session, 2, 1, 2));
    const std::string first = platform::DevicePathToHost(session->GetSessionFolder() + "\\Data000.bin");
    Bytes bytes = ReadHostFile(first);
    const size_t recordLength = RecordSpans(bytes).back().second;
    bytes.resize(bytes.size() - 10);  // the last record lost its end
    session->CloseDataFile();
    WriteHostBytes(first, bytes);

    auto third = MakeWideRecord(3, 2, 3);
    CComVariant v = Packed(third.get());
    ASSERT_TRUE(session->AddRecord(&v));
    EXPECT_FALSE(session->StoreAll());
    EXPECT_EQ(StorageLines("Invalid file size before write").size(), 1u);
    EXPECT_TRUE(session->StoreAll());
    const std::vector<std::string> files = DataFiles(session->GetSessionFolder());
    ASSERT_EQ(files.size(), 2u);
    std::vector<int32_t> numbers;
    // The torn record went with the cut; record 3 went into the next file.
    ASSERT_TRUE(ReadsWhole(files[0], &numbers));
    EXPECT_EQ(numbers, Range(1, 1));
    EXPECT_EQ(StorageLines(CutText(recordLength - 10, "SD Card\\Data\\SHORTER\\Data000.bin")).size(), 1u);
    ASSERT_TRUE(ReadsWhole(files[1], &numbers));
    EXPECT_EQ(numbers, Range(3, 3));
}

// ---------------------------------------------------------------------------------------------
// At the manager's start

TEST_F(StorageManagerTest, EveryDataFileEndsWithItsLastValidRecordAfterTheStart) {
    const TailCase cases[] = {
        {"START-ZEROS", 2, 2, Tail::Zeros},          {"START-HALF", 2, 2, Tail::HalfRecord},
        {"START-GARBAGE", 2, 2, Tail::Garbage},      {"START-DAMAGED", 2, 2, Tail::DamagedRecord},
        {"START-SMALLEST", 0, 2, Tail::Zeros},       {"START-SMALLEST-HALF", 0, 3, Tail::HalfRecord},
        {"START-HEAD-ZEROS", 2, 0, Tail::Zeros},     {"START-HEAD-ONLY", 2, 0, Tail::None},
        {"START-WHOLE", 2, 3, Tail::None},           {"START-LONG", 2, 2, Tail::LongZeros},
        {"START-EDGE", 2, 2, Tail::AcrossBlockEdge},
    };
    ASSERT_TRUE(CreateDirectoryPath("SD Card\\Data"));
    std::vector<Bytes> wholeFiles;
    std::vector<size_t> tornSizes;
    for (const TailCase& c : cases) {
        auto session = StartSession(c.session, c.sensors);
        ASSERT_TRUE(session->StartDataFile());
        ASSERT_NO_FATAL_FAILURE(Store(*session, c.sensors, 1, c.stored));
        const std::string host = platform::DevicePathToHost(session->GetSessionFolder() + "\\Data000.bin");
        wholeFiles.push_back(ReadHostFile(host));
        const Bytes torn = WithTail(wholeFiles.back(), c.tail);
        tornSizes.push_back(torn.size());
        session->CloseDataFile();
        WriteHostBytes(host, torn);
    }
    // Files without a valid head: an empty one, and one whose head was cut short, beside a file of
    // the same session that has a tail.
    auto other = StartSession("START-NO-HEAD", 2);
    ASSERT_TRUE(other->StartDataFile());
    ASSERT_TRUE(other->StartDataFile());
    ASSERT_TRUE(other->StartDataFile());
    ASSERT_NO_FATAL_FAILURE(Store(*other, 2, 1, 2));
    other->CloseDataFile();
    const CString noHead = "SD Card\\Data\\START-NO-HEAD";
    const std::string empty = platform::DevicePathToHost(noHead + "\\Data000.bin");
    const std::string tornHead = platform::DevicePathToHost(noHead + "\\Data001.bin");
    const std::string withTail = platform::DevicePathToHost(noHead + "\\Data002.bin");
    WriteHostBytes(empty, {});
    Bytes head = ReadHostFile(tornHead);
    head.resize(300);
    WriteHostBytes(tornHead, head);
    const Bytes withTailWhole = ReadHostFile(withTail);
    WriteHostBytes(withTail, WithTail(withTailWhole, Tail::Garbage));
    // A file that is not a data file by its name is not touched.
    const std::string notData = platform::DevicePathToHost(noHead + "\\data-notes.bin");
    WriteHostBytes(notData, Bytes(100, 0));
    // The next data file, made ahead by a process that died before its split: a temporary, removed.
    const std::string prepared = platform::DevicePathToHost(noHead) + "/" + platform::kAtomicTempPrefix + "Data003.bin.a1b2c3d4";
    WriteHostBytes(prepared, head);

    StartPeers({});
    ASSERT_TRUE(CreateDirectoryPath("S-Flash"));
    IStorageManager* manager = InitManager();

    for (size_t i = 0; i < std::size(cases); ++i) {
        const TailCase& c = cases[i];
        SCOPED_TRACE(c.session);
        const std::string device = std::string("SD Card\\Data\\") + c.session + "\\Data000.bin";
        const std::string host = platform::DevicePathToHost(device.c_str());
        std::vector<int32_t> numbers;
        ASSERT_TRUE(ReadsWhole(host, &numbers));
        EXPECT_EQ(numbers, Range(1, c.stored));
        EXPECT_EQ(ReadHostFile(host), wholeFiles[i]);
        const size_t cut = tornSizes[i] - wholeFiles[i].size();
        EXPECT_EQ(StorageLines("of " + device).size(), cut > 0 ? 1u : 0u);
        if (cut > 0) {
            EXPECT_EQ(StorageLines(CutText(cut, device)).size(), 1u);
        }
    }
    EXPECT_EQ(ReadHostFile(empty).size(), 0u);
    EXPECT_EQ(ReadHostFile(tornHead), head);
    for (const char* name : {"Data000.bin", "Data001.bin"}) {
        const std::string text = std::string("SD Card\\Data\\START-NO-HEAD\\") + name +
                                 " has no valid data file header, left unchanged";
        EXPECT_EQ(StorageLines(text).size(), 1u) << name;
    }
    std::vector<int32_t> numbers;
    ASSERT_TRUE(ReadsWhole(withTail, &numbers));
    EXPECT_EQ(numbers, Range(1, 2));
    EXPECT_EQ(ReadHostFile(notData), Bytes(100, 0));
    EXPECT_FALSE(std::filesystem::exists(prepared));

    // The next session in a repaired folder: its records go in whole beside the earlier ones.
    CComVariant definition = Packed(MakeWideDefinition("START-ZEROS", 2, 3).get());
    EXPECT_EQ(Call([&](LONG* c) { return manager->InitiateStorageSession(0, &definition, VARIANT_TRUE, 0, c); }), 0);
    for (LONG n = 3; n <= 4; ++n) {
        auto record = MakeWideRecord(n, 2, 3);
        CComVariant v = Packed(record.get());
        EXPECT_EQ(Call([&](LONG* c) { return manager->DeliverRecord(0, &v, c); }), 0);
    }
    EXPECT_EQ(Call([&](LONG* c) { return manager->EndStorageSession(0, c); }), 0);
    std::vector<int32_t> all;
    for (const std::string& file : DataFiles("SD Card\\Data\\START-ZEROS")) {
        ASSERT_TRUE(ReadsWhole(file, &numbers));
        all.insert(all.end(), numbers.begin(), numbers.end());
    }
    EXPECT_EQ(all, Range(1, 4));
}

}  // namespace storage_tail_test
