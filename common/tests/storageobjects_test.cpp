/*
 * Compares the archived bytes of the storage value objects with layouts spelled out field by
 * field, so a reordered, widened or dropped field fails here. A test usually fills an object
 * through its setters with distinct values, archives it with ArchiveBytes and compares the result
 * with a Bytes() chain in wire order. The same object then goes to the shared round-trip and
 * truncation checks. Further tests cover loading over old content, impossible counts, unknown
 * version words, file name building and counter updates from several threads.
 */
#include <gtest/gtest.h>

#include <thread>

#include "common/StorageObjects.h"
#include "common/tests/archive_test_util.h"


namespace storageobjects_test {
using namespace testutil;

// Archived form of an empty string. It is spelled out in bytes, so the fresh-form expectations do
// not depend on Bytes().Str.
const std::vector<BYTE> kEmptyString = {0xFF, 0xFE, 0xFF, 0x00};

// The 44 zero bytes are seven 4-byte counters (28) and two 8-byte byte totals (16). The start time
// is read back from the object, so the test fixes its place in the layout, not its value.
TEST(FTPStatistics, FreshObjectIsVersionTimeAndFortyFourZeros)
{
    CFTPStatistics s;
    EXPECT_EQ(ArchiveBytes(s), Bytes().Long(1).Time(s.GetStartTime()).Zeros(44).b);
}

TEST(FTPStatistics, WireOrderInterleavesTheCounters)
{
    // Each counter gets its own number from 1 to 9, so two swapped fields cannot cancel out. The
    // wire order is not the order of these calls: transmitted files (6) come before pending
    // receives (3).
    CFTPStatistics s;
    s.AddCommandsReceived(1);
    s.AddFilesReceived(2);
    s.AddFilesPendingReceive(3);
    // 2^32 + 4 does not fit in 32 bits: a total cut to a LONG anywhere on the way would come out
    // as 4.
    s.AddBytesReceived(0x100000004LL);
    s.AddReceiveErrors(5);
    s.AddFilesTransmitted(6);
    s.AddFilesPendingTransmit(7);
    s.AddBytesTransmitted(8);
    s.AddTransmitErrors(9);
    EXPECT_EQ(ArchiveBytes(s), Bytes()
                                   .Long(1).Time(s.GetStartTime())
                                   .Long(1).Long(2).Long(6).Long(3).Long(7)
                                   .Int64(0x100000004LL).Int64(8)
                                   .Long(5).Long(9)
                                   .b);
    ExpectVariantRoundTrip(s);
    ExpectTruncationsFail(s);

    // The adders also take negative amounts, which is how a pending count goes down: 3 + (-3) = 0.
    s.AddFilesPendingReceive(-3);
    EXPECT_EQ(s.GetFilesPendingReceive(), 0);
    s.Reset();
    // The start time is fetched after Reset, so this holds whether or not Reset changes it; the
    // counters must all be zero again.
    EXPECT_EQ(ArchiveBytes(s), Bytes().Long(1).Time(s.GetStartTime()).Zeros(44).b);
}

// Four threads add to one object, and each also archives it on every 100th pass, 50 times in all,
// so reading overlaps with writing. An update lost between a read and its write would leave the
// totals below 200000 bytes and 20000 files.
TEST(FTPStatistics, ConcurrentUpdatesAreNotLost)
{
    CFTPStatistics s;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&s] {
            for (int i = 0; i < 5000; ++i) {
                s.AddBytesTransmitted(10);
                s.AddFilesTransmitted();
                if (i % 100 == 0) ArchiveBytes(s);
            }
        });
    // The threads hold a reference to s, so they must end before the totals are read and before s
    // is destroyed.
    for (auto& th : threads) th.join();
    EXPECT_EQ(s.GetBytesTransmitted(), 4 * 5000 * 10);
    EXPECT_EQ(s.GetFilesTransmitted(), 4 * 5000);
}

TEST(FileStorageInfo, FreshForm)
{
    CFileStorageInfo info;
    // The default time as eight little-endian words: 0x07D1 is 2001, then month 1, weekday 0, day
    // 1 and zeros. It is the same moment as the ISO text checked below.
    const std::vector<BYTE> defaultTime = {0xD1, 0x07, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00,
                                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // The 16 zero bytes are the active flag, history size, history count and newest record number,
    // 4 bytes each.
    EXPECT_EQ(ArchiveBytes(info), Bytes()
                                      .Long(1)
                                      .Append(kEmptyString).Append(kEmptyString).Append(kEmptyString)
                                      .Zeros(16)
                                      .Append(defaultTime).Append(defaultTime)
                                      .b);
    // No record yet: record number 0 and the unset time.
    EXPECT_EQ(info.GetNewestRecordNumber(), 0);
    EXPECT_EQ(info.GetNewestRecordTime().FormatISO8601(TRUE), CString("2001-01-01T00:00:00.000Z"));
}

TEST(FileStorageInfo, FieldOrderRoundTripAndAnyVersion)
{
    CFileStorageInfo info;
    info.SetSessionID("SES-1");
    info.SetGroupID("G1");
    info.SetGroupDescription("Fast group");
    info.SetActive(1);
    info.SetHistorySize(100);
    info.SetHistoryCount(42);
    info.SetNewestRecordNumber(1234);
    const CSystemTime start = MakeTime(2024, 3, 1, 10, 0, 0, 0);
    // Differs from the start in hour and milliseconds, so exchanging the two times would change
    // the bytes.
    const CSystemTime newest = MakeTime(2024, 3, 1, 11, 0, 0, 500);
    info.SetSessionStart(start);
    info.SetNewestRecordTime(newest);
    const std::vector<BYTE> bytes = ArchiveBytes(info);
    EXPECT_EQ(bytes, Bytes()
                         .Long(1).Str("SES-1").Str("G1").Str("Fast group")
                         .Long(1).Long(100).Long(42).Long(1234)
                         .Time(start).Time(newest)
                         .b);
    ExpectVariantRoundTrip(info);
    ExpectTruncationsFail(info);

    std::vector<BYTE> version7 = bytes;
    // The version is stored low byte first, so changing byte 0 turns version 1 into 7. Loading
    // must accept it and read the same fields.
    version7[0] = 7;
    CFileStorageInfo a, b;
    ASSERT_TRUE(LoadBytes(a, bytes));
    ASSERT_TRUE(LoadBytes(b, version7));
    // Equal archives also show that the loaded version number is not written out again.
    EXPECT_EQ(ArchiveBytes(a), ArchiveBytes(b));
    EXPECT_EQ(b.GetGroupDescription(), CString("Fast group"));
}

// In the fresh form the 8 zero bytes are the active and store-to-file values, and the 16 after the
// three strings are the file number and the stored, pending and lost counts.
TEST(StorageSessionSummary, FreshFormFieldOrderAndRoundTrip)
{
    CStorageSessionSummary fresh;
    EXPECT_EQ(ArchiveBytes(fresh), Bytes()
                                       .Long(1).Zeros(8)
                                       .Append(kEmptyString).Append(kEmptyString).Append(kEmptyString)
                                       .Zeros(16)
                                       .b);

    CStorageSessionSummary summary;
    summary.SetActive(1);
    summary.SetStoreToFile(2);
    summary.SetPrefix("Data");
    summary.SetExtension(".bin");
    summary.SetFolder("\\SD Card\\Sessions\\S1");
    summary.SetFileNumber(7);
    summary.SetRecordsStored(100);
    summary.SetRecordsPending(3);
    summary.SetRecordsLost(1);
    EXPECT_EQ(ArchiveBytes(summary), Bytes()
                                         .Long(1).Long(1).Long(2)
                                         .Str("Data").Str(".bin").Str("\\SD Card\\Sessions\\S1")
                                         .Long(7).Long(100).Long(3).Long(1)
                                         .b);
    ExpectVariantRoundTrip(summary);
    ExpectTruncationsFail(summary);

    // The version word read back is not kept: the object archives as version 1 again.
    std::vector<BYTE> version7 = ArchiveBytes(summary);
    version7[0] = 7;
    CStorageSessionSummary loaded;
    ASSERT_TRUE(LoadBytes(loaded, version7));
    EXPECT_EQ(ArchiveBytes(loaded), ArchiveBytes(summary));
    CString name;
    // Building the name from the loaded object uses folder, prefix, extension and number together,
    // so it shows that each arrived in its own field.
    loaded.GetFileName(name);
    EXPECT_EQ(name, CString("\\SD Card\\Sessions\\S1\\Data007.bin"));
}

// The number is padded with zeros to at least three digits but never cut: 7 gives 007, 0 gives
// 000, and 1234 keeps its four digits.
TEST(StorageSessionSummary, FileName)
{
    const struct {
        LONG number;
        const char* name;
    } cases[] = {{12, "A\\Data012.bin"}, {1234, "A\\Data1234.bin"}, {0, "A\\Data000.bin"}, {7, "A\\Data007.bin"}};
    for (const auto& c : cases) {
        CStorageSessionSummary summary;
        summary.SetFolder("A");
        summary.SetPrefix("Data");
        summary.SetExtension(".bin");
        summary.SetFileNumber(c.number);
        CString name;
        summary.GetFileName(name);
        EXPECT_EQ(name, CString(c.name));
    }
}

// Returns a new object that the caller must own or hand on: tests put it in a unique_ptr or pass
// it to a list's Add. Item i has the value i * 10, so two items read "0" and "10". All items share
// one name, so AddStatusItem must append duplicates and return the new index.
CModemStatus* MakeModemStatus(const char* name, int items)
{
    auto* status = new CModemStatus();
    status->SetName(name);
    status->SetState("Idle");
    for (int i = 0; i < items; ++i) {
        CString value;
        value.Format("%d", i * 10);
        EXPECT_EQ(status->AddStatusItem("Payload Bytes Delivered", value), i);
    }
    return status;
}

TEST(ModemStatuses, ArchiveFormsAndItems)
{
    CModemStatuses empty;
    EXPECT_EQ(ArchiveBytes(empty), Bytes().Long(1).Long(0).b);

    std::unique_ptr<CModemStatus> status(MakeModemStatus("Iridium", 2));
    // With two items the valid indexes are 0 and 1; one step outside at either end gives a null
    // pointer.
    EXPECT_EQ(status->GetStatusItem(-1), nullptr);
    EXPECT_EQ(status->GetStatusItem(2), nullptr);
    EXPECT_EQ(status->GetStatusItem(1)->GetValue(), CString("10"));
    // The item count precedes the items, and an item is just its name and value, with no version
    // word of its own.
    EXPECT_EQ(ArchiveBytes(*status), Bytes()
                                         .Long(1).Str("Iridium").Str("Idle").Long(2)
                                         .Str("Payload Bytes Delivered").Str("0")
                                         .Str("Payload Bytes Delivered").Str("10")
                                         .b);
    ExpectVariantRoundTrip(*status);
    ExpectTruncationsFail(*status);
    CModemStatusItem item("Signal", "5");
    ExpectVariantRoundTrip(item);

    CModemStatuses list;
    EXPECT_EQ(list.Add(MakeModemStatus("A", 1)), 0);
    EXPECT_EQ(list.Add(MakeModemStatus("B", 3)), 1);
    ExpectVariantRoundTrip(list);
    ExpectTruncationsFail(list);
}

// Loading must not append: the target starts with two statuses and ends with the single one from
// the source. The same holds one level down, where the stale item gives way to the loaded "0".
TEST(ModemStatuses, LoadingReplacesWhatTheObjectHeld)
{
    CModemStatuses source;
    source.Add(MakeModemStatus("New", 1));
    CModemStatuses target;
    target.Add(MakeModemStatus("Old1", 2));
    target.Add(MakeModemStatus("Old2", 2));
    ASSERT_TRUE(LoadBytes(target, ArchiveBytes(source)));
    ASSERT_EQ(target.GetCount(), 1);
    EXPECT_EQ(target.GetAt(0)->GetName(), CString("New"));
    EXPECT_EQ(target.GetAt(1), nullptr);

    CModemStatus one;
    one.AddStatusItem("stale", "x");
    std::unique_ptr<CModemStatus> fresh(MakeModemStatus("M", 1));
    ASSERT_TRUE(LoadBytes(one, ArchiveBytes(*fresh)));
    ASSERT_EQ(one.GetStatusItemCount(), 1);
    EXPECT_EQ(one.GetStatusItem(0)->GetValue(), CString("0"));
}

TEST(ModemStatuses, DamagedCountsAreRefused)
{
    // Neither a negative count nor one far beyond the 32 bytes that follow may load, for the list
    // or for the items of one status.
    for (LONG count : {-1, 0x7FFFFFFF}) {
        CModemStatuses list;
        EXPECT_FALSE(LoadBytes(list, Bytes().Long(1).Long(count).Zeros(32).b));
        CModemStatus status;
        EXPECT_FALSE(LoadBytes(status, Bytes().Long(1).Str("a").Str("b").Long(count).Zeros(32).b));
    }
}

// The 192 bytes are two 16-byte times, nine channels of four floats (144), and four 4-byte values.
// There is no version word in front.
TEST(PowerMonitorData, FreshFormIs192BytesEndingInTheLimits)
{
    CPowerMonitorData data;
    const std::vector<BYTE> bytes = ArchiveBytes(data);
    ASSERT_EQ(bytes.size(), 192u);
    // The limits 11.0 and 30.0 as raw little-endian floats, which checks them without
    // Bytes().Float.
    EXPECT_EQ(std::vector<BYTE>(bytes.end() - 16, bytes.end()),
              Bytes().Raw({0x00, 0x00, 0x30, 0x41, 0x00, 0x00, 0xF0, 0x41}).Zeros(8).b);
    EXPECT_EQ(bytes, Bytes()
                         .Time(data.GetFirstTime()).Time(data.GetSecondTime())
                         .Zeros(144).Float(11.0f).Float(30.0f).Zeros(8)
                         .b);
}

TEST(PowerMonitorData, ChannelOrderRoundTripAndTruncation)
{
    CPowerMonitorData data;
    for (int i = 0; i < CPowerMonitorData::ChannelCount; ++i)
        ASSERT_TRUE(data.SetChannel(i, {i + 0.5f, i + 0.25f, i + 1.0f, i + 0.75f}));
    EXPECT_FALSE(data.SetChannel(9, {}));
    EXPECT_FALSE(data.SetChannel(-1, {}));
    // Reading a channel out of range gives a zero record, while writing one is refused.
    EXPECT_EQ(data.GetChannel(9).last, 0.0f);
    EXPECT_EQ(data.GetChannel(CPowerMonitorData::InputPowerVoltage).last, 4.5f);
    data.SetCoreActive(12.5f);
    data.SetSamples(321);
    data.SetFirstTime(MakeTime(2024, 1, 1, 0, 0, 0, 0));

    Bytes expected;
    expected.Time(data.GetFirstTime()).Time(data.GetSecondTime());
    for (int i = 0; i < 9; ++i) expected.Float(i + 0.5f).Float(i + 0.25f).Float(i + 1.0f).Float(i + 0.75f);
    // The limits were not set here, so they keep their defaults of 11 and 30 ahead of the two
    // values that were.
    expected.Float(11.0f).Float(30.0f).Float(12.5f).Long(321);
    EXPECT_EQ(ArchiveBytes(data), expected.b);
    ExpectVariantRoundTrip(data);
    ExpectTruncationsFail(data);
}

}  // namespace storageobjects_test
