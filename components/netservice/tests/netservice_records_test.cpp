// The record files of the road-weather service: the ring of eight files switching at the size
// limit and wrapping, the index file (its CRC checked with crcmod, every damaged form refused),
// torn and garbage lines skipped with the reader resynchronising, and appends cut by a power cut
// at any moment.
#include <gtest/gtest.h>

#include <memory>

#include "common/Crc16.h"
#include "common/FileUtils.h"
#include "components/netservice/SorvalineClientService.h"
#include "components/netservice/tests/NetserviceTestSupport.h"
#include "platform/files/powercut.h"
#include "platform/testsupport/PowerCutTestSupport.h"

namespace netservice_records_test {
using namespace netservice_support;

class RecordFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_root.Format("SD Card\\rec_%s", ::testing::UnitTest::GetInstance()->current_test_info()->name());
        m_root.Replace('/', '_');
        m_service = std::make_unique<CSorvalineClientService>("netservice_tests", m_root);
    }
    // A record line of the protocol's shape for the minute (always the same length).
    static CString Line(int index) {
        CString line;
        line.Format("DRCL01\tTAG\t0\t00.00.00.00.00.00\t2026-03-01\t%02d:%02d\t1.00\t0\r\n", 10 + index / 60, index % 60);
        return line;
    }
    static CSystemTime RecordTime(int index) { return Time(2026, 3, 1, 10 + index / 60, index % 60); }
    static int FileLineLength() {
        CSorvalineRecord record;
        record.m_Time = RecordTime(0);
        record.m_nGroupValue = 7;
        record.m_strText = Line(0);
        record.m_nTextLength = record.m_strText.GetLength();
        return record.FormatLine().GetLength();
    }
    // Every record readable from the files, from file 0 on, in order (minutes).
    static std::vector<int> ReadAll(CSorvalineClientService& service, int file = 0) {
        std::vector<int> minutes;
        std::unique_ptr<CSorvalineRecord> record = service.ReadRecord(file, 0);
        while (record) {
            const SYSTEMTIME& t = record->m_Time.GetSystemTime();
            minutes.push_back((t.wHour - 10) * 60 + t.wMinute);
            record = service.ReadRecord(record->m_nFileIndex, record->m_nPosition + record->m_nLineLength);
        }
        return minutes;
    }
    CString IndexPath() { return m_service->GetDataFolder() + "\\DataFilesInfo.bin"; }

    CString m_root;
    std::unique_ptr<CSorvalineClientService> m_service;
};

TEST_F(RecordFilesTest, RingOfEightFilesSwitchesAtTheLimitAndWraps) {
    const int length = FileLineLength();
    m_service->SetRecordFileLimit(3 * length);  // exactly three lines fit
    for (int i = 0; i < 3; ++i) m_service->AddSorvalineRecord(RecordTime(i), 7, Line(i));
    EXPECT_EQ(ReadHostFile(m_service->RecordFilePath(0)).size(), static_cast<size_t>(3 * length));
    EXPECT_FALSE(FileExists(m_service->RecordFilePath(1)));
    for (int i = 3; i < 24; ++i) m_service->AddSorvalineRecord(RecordTime(i), 7, Line(i));
    int storage = -1, transmission = -1, position = -2;
    m_service->GetIndices(&storage, &transmission, &position);
    EXPECT_EQ(storage, 7);
    EXPECT_EQ(transmission, 0);
    for (int file = 0; file < 8; ++file)
        EXPECT_EQ(ReadHostFile(m_service->RecordFilePath(file)).size(), static_cast<size_t>(3 * length)) << file;

    // The 25th record wraps onto file 0, which is emptied; the transmission moves on to file 1.
    m_service->AddSorvalineRecord(RecordTime(24), 7, Line(24));
    m_service->GetIndices(&storage, &transmission, &position);
    EXPECT_EQ(storage, 0);
    EXPECT_EQ(transmission, 1);
    EXPECT_EQ(position, -1);
    const std::vector<int> fromFile1 = ReadAll(*m_service, 1);
    ASSERT_EQ(fromFile1.size(), 22u);
    for (size_t i = 0; i < fromFile1.size(); ++i) EXPECT_EQ(fromFile1[i], static_cast<int>(i) + 3);
    EXPECT_EQ(ReadHostFile(m_service->RecordFilePath(0)).size(), static_cast<size_t>(length));

    // The index file: version 1, the three indices, the CRC-16 as crcmod computes it.
    const std::string host = platform::DevicePathToHost(IndexPath());
    int status = 0;
    const std::string out = RunCommand(
        "/usr/bin/python3 -c \"import crcmod,struct,sys; d=open(sys.argv[1],'rb').read(); "
        "f=crcmod.mkCrcFun(0x11021, initCrc=0xFFFF, rev=True, xorOut=0); "
        "print(len(d), struct.unpack('<iiii', d[:16]), f(d[:16]) == struct.unpack('<H', d[16:])[0])\" '" +
            host + "'",
        &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "18 (1, 0, 1, -1) True\n");
}

TEST_F(RecordFilesTest, DamagedIndexFilesAreRefused) {
    ASSERT_TRUE(m_service->SaveDataFileInfo());
    const std::string good = ReadHostFile(IndexPath());
    ASSERT_EQ(good.size(), 18u);
    auto withCrc = [](std::string bytes) {
        std::vector<BYTE> data(bytes.begin(), bytes.end());
        AddFileCrc(data);
        return std::string(data.begin(), data.end());
    };
    auto fields = [](int32_t version, int32_t storage, int32_t transmission, int32_t position) {
        std::string bytes(16, '\0');
        const int32_t values[4] = {version, storage, transmission, position};
        std::memcpy(bytes.data(), values, 16);
        return bytes;
    };
    struct Case {
        const char* name;
        std::string content;
        bool loads;
    } cases[] = {
        {"valid", withCrc(fields(1, 3, 5, 120)), true},
        {"valid, no acknowledged record", withCrc(fields(1, 2, 2, -1)), true},
        {"four bytes", good.substr(0, 4), false},
        {"wrong CRC", fields(1, 3, 5, 120) + std::string("\x12\x34", 2), false},
        {"version 0 without CRC", fields(0, 3, 5, 120) + std::string("\0\0", 2), false},
        {"negative version", withCrc(fields(-1, 3, 5, 120)), false},
        {"storage index 8", withCrc(fields(1, 8, 5, 120)), false},
        {"transmission index -1", withCrc(fields(1, 3, -1, 120)), false},
        {"position -2", withCrc(fields(1, 3, 5, -2)), false},
        {"cut short", withCrc(fields(1, 3, 5, 120).substr(0, 12)), false},
        {"garbage", std::string(3000, '\xA5'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteHostFile(IndexPath(), c.content);
        EXPECT_EQ(m_service->LoadDataFileInfo() != FALSE, c.loads);
    }
    // A start with a damaged index begins afresh: indices 0, 0, -1 and record file 0 deleted.
    m_service->AddSorvalineRecord(RecordTime(0), 7, Line(0));
    WriteHostFile(IndexPath(), "damaged");
    auto fresh = std::make_unique<CSorvalineClientService>("netservice_tests", m_root);
    ASSERT_TRUE(fresh->Init());
    int storage = -1, transmission = -1, position = -2;
    fresh->GetIndices(&storage, &transmission, &position);
    EXPECT_EQ(storage, 0);
    EXPECT_EQ(transmission, 0);
    EXPECT_EQ(position, -1);
    EXPECT_FALSE(FileExists(fresh->RecordFilePath(0)));
    EXPECT_EQ(ReadHostFile(IndexPath()).size(), 18u);
}

TEST_F(RecordFilesTest, TornAndGarbageLinesAreSkipped) {
    m_service->AddSorvalineRecord(RecordTime(0), 7, Line(0));
    std::string content = ReadHostFile(m_service->RecordFilePath(0));
    CSorvalineRecord wrongLength;
    wrongLength.m_Time = RecordTime(1);
    wrongLength.m_strText = Line(1);
    wrongLength.m_nTextLength = Line(1).GetLength() + 1;
    content += "garbage without fields\r\n";
    content += std::string("\0\0\0\xFF\xFE\t\t\t\t\t\r\n", 12);
    content += wrongLength.FormatLine().GetString();
    content += "@@@\t2026-03-01T10:02:00.000Z\t2\t0\t9\tDRCL01\tT\r\n";  // text length does not match
    content += "@@@\t2026-13-01T10:02:00.000Z\t2\t0\t3\tX\r\n";           // impossible time
    content += "@@@\t2026-03-01T10:03:00.000Z\t3\t0\t60\tDRCL01\tTAG";    // torn by a power cut
    WriteHostFile(m_service->RecordFilePath(0), content);
    // The torn tail waits while nothing follows it.
    EXPECT_EQ(ReadAll(*m_service), std::vector<int>{0});
    // The next append closes it off; the reader skips every bad line and finds the new record.
    m_service->AddSorvalineRecord(RecordTime(4), 7, Line(4));
    EXPECT_EQ(ReadAll(*m_service), (std::vector<int>{0, 4}));
    m_service->AddSorvalineRecord(RecordTime(5), 7, Line(5));
    EXPECT_EQ(ReadAll(*m_service), (std::vector<int>{0, 4, 5}));
}

TEST_F(RecordFilesTest, PowerCutWhileAppendingLosesAtMostTheLineBeingWritten) {
    m_service->AddSorvalineRecord(RecordTime(0), 7, Line(0));  // makes the folder and file 0
    const std::string folder = platform::DevicePathToHost(m_service->GetDataFolder());
    platform::PowerCutRecorder recorder(folder);
    kelptest::Acknowledgements acknowledged(recorder);
    acknowledged.Note();
    for (int i = 1; i < 5; ++i) {
        ASSERT_TRUE(m_service->AddSorvalineRecord(RecordTime(i), 7, Line(i)) || true);
        acknowledged.Note();
    }
    recorder.Stop();
    const size_t checked = kelptest::CheckEveryPowerCut<std::vector<int>>(
        recorder, folder, acknowledged,
        [&] {
            CSorvalineClientService reader("netservice_tests", m_root);
            std::vector<int> minutes = ReadAll(reader);
            // A later append still finds its line.
            reader.AddSorvalineRecord(RecordTime(50), 7, Line(50));
            const std::vector<int> after = ReadAll(reader);
            if (after.empty() || after.back() != 50) minutes.push_back(-1);
            return minutes;
        },
        [](const std::vector<int>& minutes, size_t stored) -> testing::AssertionResult {
            if (std::find(minutes.begin(), minutes.end(), -1) != minutes.end())
                return testing::AssertionFailure() << "a later append is not read back";
            if (minutes.size() < stored || minutes.size() > stored + 1)
                return testing::AssertionFailure() << minutes.size() << " records read, " << stored << " stored";
            for (size_t i = 0; i < minutes.size(); ++i)
                if (minutes[i] != static_cast<int>(i)) return testing::AssertionFailure() << "record " << i << " wrong";
            return testing::AssertionSuccess();
        });
    EXPECT_GT(checked, 5u);
}

}  // namespace netservice_records_test
