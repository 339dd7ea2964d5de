/*
 * Pins down the archive bytes of the status objects and the rules by which they change. Expected
 * bytes are built field by field with the helpers from testutil, then compared with what the
 * object writes; round trips and cut-off archives check the loading side. The drive tests for the
 * card run against a temporary device folder that the fixture installs and takes away again. The
 * counters and their archive are also used from several threads at once.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "common/ComponentStatus.h"
#include "common/tests/archive_test_util.h"
#include "platform/device/device.h"


namespace componentstatus_test {
using namespace testutil;

TEST(ComComponentStatus, ArchiveFormAndRoundTrip)
{
    const CSystemTime t = MakeTime(2024, 5, 17, 12, 30, 45, 123);
    CComComponentStatus status("Time Manager", 3, -7, t);
    // Fixes the field order: name, the two numbers in constructor order, then the time. A negative
    // number is included so that the sign has to survive.
    EXPECT_EQ(ArchiveBytes(status), Bytes().Str("Time Manager").Long(3).Long(-7).Time(t).b);
    ExpectVariantRoundTrip(status);
    ExpectTruncationsFail(status);

    CComComponentStatus fresh;
    EXPECT_EQ(ArchiveBytes(fresh), Bytes().Str("").Long(0).Long(0).Time(CSystemTime::GetDefaultTime()).b);
}

// Puts a distinct value into every counter.
void FillChannelStatistics(CChannelStatistics& s)
{
    // The values 1 to 18 follow the order of the counters in the archive, so two swapped fields
    // show up as two wrong numbers.
    s.AddReceivedBytes(1);
    s.AddTransmittedBytes(2);
    s.AddCompressedBytes(3);
    s.AddCompressedTransmitted(4);
    s.AddFailedToTransmitBytes(5);
    s.AddReceivedFrames(6);
    s.AddFramingErrors(7);
    s.AddSystemReceived(8);
    s.AddXmlReceived(9);
    s.AddCompressedReceived(10);
    s.AddFtpReceived(11);
    s.AddTestCalibReceived(12);
    s.AddRetransRequests(13);
    s.AddTimesyncReceived(14);
    s.AddPingReceived(15);
    s.AddRetransTransmitted(16);
    s.AddRetransFailures(17);
    // This counter needs more than 32 bits. If it were cut to a LONG anywhere, 18 would remain.
    s.AddTransmitDroppedBytes(0x100000000LL + 18);
}

TEST(ChannelStatistics, FreshObjectIsVersionTimeAndNinetySixZeros)
{
    CChannelStatistics s;
    // The 96 bytes are five 64-bit counters, twelve 32-bit ones and a last 64-bit one: 40 + 48 +
    // 8. The start time is read from the object because it is not known beforehand.
    EXPECT_EQ(ArchiveBytes(s), Bytes().Long(1).Time(s.GetStartTime()).Zeros(96).b);
}

TEST(ChannelStatistics, WireOrderOfTheCounters)
{
    CChannelStatistics s;
    FillChannelStatistics(s);
    Bytes expected;
    expected.Long(1).Time(s.GetStartTime());
    for (LONGLONG v = 1; v <= 5; ++v) expected.Int64(v);
    for (LONG v = 6; v <= 17; ++v) expected.Long(v);
    expected.Int64(0x100000000LL + 18);
    EXPECT_EQ(ArchiveBytes(s), expected.b);
    EXPECT_EQ(s.GetTransmitDroppedBytes(), 0x100000000LL + 18);
    EXPECT_EQ(s.GetRetransFailures(), 17);
    ExpectVariantRoundTrip(s);
    ExpectTruncationsFail(s);
}

TEST(ChannelStatistics, ResetClearsAllEighteenCounters)
{
    CChannelStatistics s;
    FillChannelStatistics(s);
    s.Reset();
    EXPECT_EQ(s.GetTransmitDroppedBytes(), 0);
    // The start time is fetched after the reset, so the comparison holds whether or not Reset
    // changes it.
    EXPECT_EQ(ArchiveBytes(s), Bytes().Long(1).Time(s.GetStartTime()).Zeros(96).b);
}

TEST(ChannelStatistics, ConcurrentUpdatesAreNotLost)
{
    CChannelStatistics s;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&s] {
            for (int i = 0; i < 5000; ++i) {
                s.AddReceivedBytes(3);
                s.AddReceivedFrames();
                // The bytes are thrown away. The point is to read all counters while other threads
                // are changing them.
                if (i % 100 == 0) ArchiveBytes(s);
            }
        });
    // The totals may be read only after all threads have ended, and the threads hold a reference
    // to the local object.
    for (auto& th : threads) th.join();
    EXPECT_EQ(s.GetReceivedBytes(), 4 * 5000 * 3);
    // Without an argument the frame counter goes up by one, so four threads with 5000 rounds give
    // 20000.
    EXPECT_EQ(s.GetReceivedFrames(), 4 * 5000);
}

TEST(ConnectionStatus, ArchiveForms)
{
    CConnectionStatus empty;
    // An empty list is just its count, a four-byte zero.
    EXPECT_EQ(ArchiveBytes(empty), Bytes().Zeros(4).b);

    CConnectionStatusEntry fresh;
    EXPECT_EQ(fresh.GetChannel(), -1);
    EXPECT_EQ(ArchiveBytes(fresh), Bytes().Long(-1).Str("").Long(0).Long(0).b);

    CConnectionStatus list;
    // Entries are handed over with new and not deleted here, so they belong to the list from then
    // on. The result is the position of the new entry.
    EXPECT_EQ(list.AddEntry(new CConnectionStatusEntry(2, "Serial Port COM2", CConnectionStatusEntry::Connected, 1)), 0);
    EXPECT_EQ(list.AddEntry(new CConnectionStatusEntry(5, "LAN Server", CConnectionStatusEntry::Open, 0)), 1);
    EXPECT_EQ(ArchiveBytes(list), Bytes()
                                      .Long(2)
                                      .Long(2).Str("Serial Port COM2").Long(3).Long(1)
                                      .Long(5).Str("LAN Server").Long(2).Long(0)
                                      .b);
    // Position 2 is one past the last entry. Both ends of the range answer with null instead of
    // reading outside the list.
    EXPECT_EQ(list.GetAt(2), nullptr);
    EXPECT_EQ(list.GetAt(-1), nullptr);
    ExpectVariantRoundTrip(list);
    ExpectTruncationsFail(list);
    ExpectVariantRoundTrip(fresh);
}

TEST(ConnectionStatus, LoadingReplacesOldEntriesAndAbsentEntryKeepsPositions)
{
    CConnectionStatus source;
    source.AddEntry(new CConnectionStatusEntry(1, "USB Client", 3, 0));
    // A null entry still takes up a position. In the archive it looks like a fresh entry, so after
    // loading position 1 holds an object with channel -1 and the later entry stays at position 2.
    source.AddEntry(nullptr);
    source.AddEntry(new CConnectionStatusEntry(4, "LAN Server", 2, 1));
    const std::vector<BYTE> bytes = ArchiveBytes(source);

    CConnectionStatus target;
    target.AddEntry(new CConnectionStatusEntry(9, "Unknown", 0, 0));
    ASSERT_TRUE(LoadBytes(target, bytes));
    ASSERT_EQ(target.GetCount(), 3);
    EXPECT_EQ(target.GetAt(0)->GetName(), CString("USB Client"));
    EXPECT_EQ(target.GetAt(1)->GetChannel(), -1);
    EXPECT_EQ(target.GetAt(2)->GetName(), CString("LAN Server"));
    EXPECT_EQ(target.GetAt(2)->GetMaster(), 1);
}

TEST(ConnectionStatus, DamagedCountsAreRefused)
{
    // A count of 2 looks reasonable, but only one entry follows it. The other two are impossible
    // for any archive and must fail without an attempt to make room for them.
    for (LONG count : {-1, 0x7FFFFFFF, 2}) {
        CConnectionStatus list;
        EXPECT_FALSE(LoadBytes(list, Bytes().Long(count).Long(1).Str("x").Long(0).Long(0).b)) << count;
    }
}

// A drive data object whose values a test sets.
class TestDriveData : public CSDDriveData {
public:
    TestDriveData() : CSDDriveData(10000, 500) {}
    // Leaves the members alone, so the numbers given to Set stay in place.
    BOOL Update() override { return FALSE; }
    void Set(LONG available, LONG reserve)
    {
        m_lAvailable = available;
        m_lReserve = reserve;
    }
};

TEST(SDDriveData, AvailableAboveReserve)
{
    // Results stop at 0 below and at the largest LONG above. A negative available value counts as
    // 0 before the reserve is taken off: -20 with reserve -30 gives 0 + 30 = 30, not 10. In the
    // last case the difference would exceed a LONG by 10.
    const struct {
        LONG available, reserve, expected;
    } cases[] = {{400, 500, 0}, {500, 500, 0}, {501, 500, 1}, {10000, 500, 9500}, {-20, 0, 0}, {-20, -30, 30},
                 {0x7FFFFFFF, -10, 0x7FFFFFFF}};
    for (const auto& c : cases) {
        TestDriveData d;
        d.Set(c.available, c.reserve);
        EXPECT_EQ(d.GetAvailableAboveReserve(), c.expected) << c.available << " " << c.reserve;
    }
}

class SDCardDriveDataTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_oldFolder = platform::DeviceFolder();
        // Process ID and test name keep runs that happen at the same time out of each other's
        // folders.
        m_folder = std::filesystem::temp_directory_path() /
                   ("kelp_sdcard_" + std::to_string(::getpid()) + "_" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        platform::SetDeviceFolder(m_folder.string());
    }
    void TearDown() override
    {
        // The former folder is put back before the temporary one is deleted, so the device setting
        // does not point at a missing path.
        platform::SetDeviceFolder(m_oldFolder);
        // With an error code remove_all reports failure without throwing, so leftovers do not fail
        // the test.
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
    }
    std::string m_oldFolder;
    std::filesystem::path m_folder;
};

TEST_F(SDCardDriveDataTest, UpdateReadsTheCardAndReportsChanges)
{
    CSDCardDriveData card;
    EXPECT_EQ(card.GetLimit(), 10000);
    EXPECT_EQ(card.GetReserve(), 500);
    EXPECT_EQ(card.GetValid(), 0);
    EXPECT_TRUE(card.Update());  // it became valid
    EXPECT_EQ(card.GetValid(), 1);
    EXPECT_GT(card.GetTotal(), 0);
    EXPECT_GE(card.GetFree(), card.GetAvailable());
    const LONG before = card.GetAvailable();
    const BOOL changed = card.Update();
    // Without a change on the card the second call reports none.
    EXPECT_EQ(changed != FALSE, card.GetAvailable() != before);

    ExpectVariantRoundTrip(card);
    ExpectTruncationsFail(card);
    CSDCardDriveData loaded;
    // Update alone does not count as loading; the flag changes when the object is read from an
    // archive.
    EXPECT_FALSE(loaded.IsLoaded());
    ASSERT_TRUE(LoadBytes(loaded, ArchiveBytes(card)));
    EXPECT_TRUE(loaded.IsLoaded());
    EXPECT_EQ(loaded.GetTotal(), card.GetTotal());
}

TEST_F(SDCardDriveDataTest, MissingCardClearsTheValuesOnce)
{
    CSDCardDriveData card;
    ASSERT_TRUE(card.Update());
    // Deleting the host folder behind the device path plays the part of taking the card out. The
    // first Update had to succeed so that there are values to clear.
    std::filesystem::remove_all(platform::DevicePathToHost("\\SD Card"));
    EXPECT_TRUE(card.Update());  // valid before: a change
    EXPECT_EQ(card.GetValid(), 0);
    EXPECT_EQ(card.GetAvailable(), 0);
    EXPECT_EQ(card.GetTotal(), 0);
    EXPECT_EQ(card.GetFree(), 0);
    EXPECT_FALSE(card.Update());  // still missing: no change
}

TEST(RAMDriveData, ValidFromConstructionAndUpdates)
{
    CRAMDriveData ram;
    EXPECT_EQ(ram.GetValid(), 1);
    EXPECT_EQ(ram.GetLimit(), 2000);
    EXPECT_EQ(ram.GetReserve(), 0);
    // Before the first Update the three sizes are zero, while the valid flag is already 1.
    EXPECT_EQ(ArchiveBytes(ram), Bytes().Long(0).Long(0).Long(0).Long(1).Long(2000).Long(0).b);
    // The object was valid before, so the change reported here comes from the sizes.
    EXPECT_TRUE(ram.Update());
    EXPECT_GT(ram.GetTotal(), 0);
    EXPECT_EQ(ram.GetFree(), ram.GetAvailable());
    ExpectVariantRoundTrip(ram);
}

}  // namespace componentstatus_test
