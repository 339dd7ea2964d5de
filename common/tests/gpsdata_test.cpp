/*
 * Checks what travels with a CGPSData when it is copied, assigned, archived or reset, and that two
 * threads can assign a pair of objects to each other. The first test leads one fix through these
 * forms in turn, so its later expectations rest on the calls before them. Times one second apart
 * let a swapped field show in the formatted text.
 */
#include <gtest/gtest.h>

#include <thread>

#include "common/GPSData.h"
#include "common/tests/archive_test_util.h"

namespace gpsdata_test {
using namespace testutil;

// The value-initialised SYSTEMTIME leaves minute and millisecond at 0, so At(2024, 10, 3) formats
// as 2024-06-01T10:00:03.000Z.
CSystemTime At(WORD year, WORD hour, WORD second) {
    SYSTEMTIME t{};
    t.wYear = year;
    t.wMonth = 6;
    t.wDay = 1;
    t.wHour = hour;
    t.wSecond = second;
    return CSystemTime(t);
}

// A copy carries every field, the time-sync triple with its flag too; the archive form stays 64
// bytes and does not carry the triple.
TEST(GPSData, CopyCarriesTheTimeSyncTripleWhichTheArchiveLeavesOut) {
    CGPSData fix;
    fix.Set(CGPSData::STATUS_VALID, At(2024, 10, 0), 10.5, 59.25, 3.0);
    fix.SetSecondTime(At(2024, 10, 1));
    CSystemTime sys, ext, gps;
    // Reading time and second time do not make a triple; this stays FALSE until SetTimeSync.
    EXPECT_FALSE(fix.GetTimeSync(&sys, &ext, &gps));
    fix.SetTimeSync(At(2024, 10, 2), At(2024, 10, 3), At(2024, 10, 4));

    CGPSData copy(fix);
    EXPECT_EQ(copy.GetStatus(), CGPSData::STATUS_VALID);
    EXPECT_EQ(copy.GetReadingTime().FormatISO8601(TRUE), "2024-06-01T10:00:00.000Z");
    EXPECT_EQ(copy.GetSecondTime().FormatISO8601(TRUE), "2024-06-01T10:00:01.000Z");
    EXPECT_DOUBLE_EQ(copy.GetLongitude(), 10.5);
    EXPECT_DOUBLE_EQ(copy.GetLatitude(), 59.25);
    EXPECT_DOUBLE_EQ(copy.GetAltitude(), 3.0);
    ASSERT_TRUE(copy.GetTimeSync(&sys, &ext, &gps));
    EXPECT_EQ(sys.FormatISO8601(TRUE), "2024-06-01T10:00:02.000Z");
    EXPECT_EQ(ext.FormatISO8601(TRUE), "2024-06-01T10:00:03.000Z");
    EXPECT_EQ(gps.FormatISO8601(TRUE), "2024-06-01T10:00:04.000Z");

    EXPECT_EQ(ArchiveBytes(copy).size(), CGPSData::kArchiveBytes);
    CGPSData loaded;
    ASSERT_TRUE(LoadBytes(loaded, ArchiveBytes(copy), ArchiveBytes(copy).size()));
    // Null outputs are accepted, so the return value alone tells whether the triple is set.
    EXPECT_FALSE(loaded.GetTimeSync(nullptr, nullptr, nullptr));

    CGPSData assigned;
    assigned = fix;
    EXPECT_TRUE(assigned.GetTimeSync(nullptr, nullptr, nullptr));
    assigned.Reset();
    EXPECT_EQ(assigned.GetStatus(), 0);
    EXPECT_FALSE(assigned.GetTimeSync(nullptr, nullptr, nullptr));
    EXPECT_DOUBLE_EQ(assigned.GetLatitude(), 0.0);
    fix.ClearTimeSync();
    EXPECT_FALSE(fix.GetTimeSync(&sys, nullptr, nullptr));
    EXPECT_EQ(sys.FormatISO8601(TRUE), "2024-06-01T10:00:02.000Z");  // untouched when unset
}

// Copies in both directions at once never block each other (one lock at a time).
TEST(GPSData, CopiesBothWaysAtOnceFinish) {
    CGPSData a, b;
    a.Set(CGPSData::STATUS_VALID, At(2024, 1, 0), 1, 2, 3);
    // 2000 rounds give the assignments many chances to overlap; a deadlock would show as a join
    // that never returns.
    std::thread t1([&] {
        for (int i = 0; i < 2000; ++i) a = b;
    });
    std::thread t2([&] {
        for (int i = 0; i < 2000; ++i) b = a;
    });
    t1.join();
    t2.join();
    EXPECT_EQ(a.GetStatus(), b.GetStatus());
}

}  // namespace gpsdata_test
