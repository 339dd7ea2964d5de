/*
 * Checks the calendar time class through tables of cases: ISO text out and in, adding and
 * subtracting milliseconds, the archive form, the device clock and the screen texts. Values are
 * mostly built with At and compared as ISO text through Iso, so a failure prints a readable time.
 * A thread through the tests is that a time may hold impossible fields: formatting and parsing
 * keep them as they are, while arithmetic replaces such a value with the default time, 2001-01-01.
 */
#include "common/SystemTime.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <climits>
#include <filesystem>
#include <vector>

#include "platform/device/device.h"

namespace systemtime_test {

// Takes the fields in reading order and puts 0 in the weekday, which SYSTEMTIME holds between
// month and day. Nothing is range-checked, so the tables can build month 13 or 30 February.
CSystemTime At(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0) {
    SYSTEMTIME st{y, mo, 0, d, h, mi, s, ms};
    return CSystemTime(st);
}

CString Iso(const CSystemTime& t) { return t.FormatISO8601(TRUE); }

TEST(SystemTimeTest, DefaultTimeAndFormats) {
    const CSystemTime def = CSystemTime::GetDefaultTime();
    EXPECT_EQ(def.FormatISO8601(TRUE), "2001-01-01T00:00:00.000Z");
    EXPECT_EQ(def.FormatISO8601(FALSE), "2001-01-01T00:00:00Z");
    EXPECT_EQ(def.GetSystemTime().wDayOfWeek, 0);  // not set
    EXPECT_EQ(Iso(At(2013, 6, 7, 8, 9, 10, 11)), "2013-06-07T08:09:10.011Z");
    // A default-constructed time is all zeros, which is not the same as GetDefaultTime.
    EXPECT_EQ(CSystemTime().FormatISO8601(FALSE), "0000-00-00T00:00:00Z");
}

// Rows that expect a refusal leave out the numbers; they become zero and are not looked at.
struct ParseCase {
    const char* text;
    bool ok;
    WORD y, mo, d, h, mi, s, ms;
};

TEST(SystemTimeTest, ParseTable) {
    const ParseCase cases[] = {
        {"2013-06-07T08:09:10.011Z", true, 2013, 6, 7, 8, 9, 10, 11},
        {"2001-13-40T25:61:61.999Z", true, 2001, 13, 40, 25, 61, 61, 999},  // kept as it stands
        {"20x1-0a-01T00:00:00.000Z", true, 20, 0, 1, 0, 0, 0, 0},           // leading digits only
        {" 201-+1- 2T00:00:00.5  Z", true, 201, 1, 2, 0, 0, 0, 5},          // blanks and a sign
        {"2001-01-01T00:00:00Z", false},                                   // without milliseconds
        {"2001-01-01 00:00:00.000Z", false},                               // blank for the T
        {"2001-01-01T00:00:00.000", false},
        {"2001-01-01T00:00:00.0000Z", false},
        {"2001/01/01T00:00:00.000Z", false},
        {"", false},
    };
    for (const ParseCase& c : cases) {
        // Starting from nines makes a partly written result visible after a refusal.
        CSystemTime t = At(1999, 9, 9, 9, 9, 9, 9);
        t.GetSystemTime().wDayOfWeek = 4;
        EXPECT_EQ(t.ParseISO8601(c.text), c.ok ? TRUE : FALSE) << c.text;
        const SYSTEMTIME& st = t.GetSystemTime();
        EXPECT_EQ(st.wDayOfWeek, 4) << c.text;  // parsing never touches it
        if (c.ok) {
            // The 4 is the weekday set above. SYSTEMTIME is eight WORDs without padding, so memcmp
            // compares exactly the fields.
            const SYSTEMTIME want{c.y, c.mo, 4, c.d, c.h, c.mi, c.s, c.ms};
            EXPECT_EQ(std::memcmp(&st, &want, sizeof(st)), 0) << c.text << " -> " << Iso(t).GetString();
        } else {
            EXPECT_EQ(Iso(t), "1999-09-09T09:09:09.009Z") << c.text;  // unchanged
        }
    }
    // A non-ASCII character counts as one character, as in the wide-character original.
    CSystemTime t;
    // The text has 24 characters, as many as an accepted one, but 25 bytes. The two-byte character
    // stands where the Z belongs, so it must be refused.
    EXPECT_FALSE(t.ParseISO8601("2001-01-01T00:00:00.000\xC3\xA9"));
}

struct PlusCase {
    CSystemTime from;
    LONGLONG ms;
    const char* expected;
};

// The rows cross second, day, leap-day and year borders in both directions. For example, 10.500 s
// plus 600 ms carries to 11.100 s. Ten times 365 days from 7 June 2013 ends on 5 June 2023,
// because 29 February 2016 and 2020 use up two of them.
TEST(SystemTimeTest, PlusTable) {
    const PlusCase cases[] = {
        {At(2001, 1, 1), -1, "2000-12-31T23:59:59.999Z"},
        {At(2004, 2, 28, 10), 86400000, "2004-02-29T10:00:00.000Z"},
        {At(2001, 2, 28, 10), 86400000, "2001-03-01T10:00:00.000Z"},
        {At(2000, 12, 31, 23, 59, 59, 999), 1, "2001-01-01T00:00:00.000Z"},
        {At(2013, 6, 7, 8, 9, 10, 500), 600, "2013-06-07T08:09:11.100Z"},
        {At(2013, 6, 7, 8, 9, 10, 500), -600, "2013-06-07T08:09:09.900Z"},
        {At(2013, 6, 7, 8, 9, 10, 500), -1500, "2013-06-07T08:09:09.000Z"},
        {At(2013, 6, 7), 365LL * 86400000 * 10, "2023-06-05T00:00:00.000Z"},
        // A value out of range calculates from the default time.
        {At(2001, 13, 40, 25, 61, 61, 999), 1000, "2001-01-01T00:00:01.000Z"},
        {CSystemTime(), -1, "2000-12-31T23:59:59.999Z"},
        // Beyond the calendar's range the result stays at its edge.
        {At(2001, 1, 1), LLONG_MAX, "9999-12-31T23:59:59.999Z"},
        {At(2001, 1, 1), LLONG_MIN, "0100-01-01T00:00:00.000Z"},
    };
    for (const PlusCase& c : cases) EXPECT_EQ(Iso(c.from.Plus(c.ms)), c.expected) << Iso(c.from).GetString() << " + " << c.ms;
    // Plus(0) keeps the value as it is, even out of range; Minus is Plus of the negated amount.
    EXPECT_EQ(Iso(At(2001, 13, 40).Plus(0)), "2001-13-40T00:00:00.000Z");
    EXPECT_EQ(Iso(At(2001, 1, 1).Minus(1)), "2000-12-31T23:59:59.999Z");
    // The negated amount does not fit in a LONGLONG, yet the result must still stop at the upper
    // edge of the calendar.
    EXPECT_EQ(Iso(At(2001, 1, 1).Minus(LLONG_MIN)), "9999-12-31T23:59:59.999Z");
}

struct DiffCase {
    CSystemTime a, b;
    LONGLONG expected;
};

// The result is a minus b, negative when a is earlier: 0.900 s minus 1.100 s gives -200. 1 March
// 2004 is two days after 28 February because of the leap day. In the last row 30 February does not
// exist and counts as 2001-01-01, which leaves the one minute of a.
TEST(SystemTimeTest, DiffMsTable) {
    const DiffCase cases[] = {
        {At(2010, 5, 5, 12, 0, 0, 900), At(2010, 5, 5, 12, 0, 1, 100), -200},
        {At(2010, 5, 5, 12, 0, 1, 100), At(2010, 5, 5, 12, 0, 0, 900), 200},
        {At(2004, 3, 1), At(2004, 2, 28), 2 * 86400000LL},
        {At(2001, 1, 1), At(2000, 1, 1), 366 * 86400000LL},
        {At(9999, 12, 31, 23, 59, 59, 999), At(100, 1, 1), 312413759999999LL},
        // Unset and out-of-range values count as the default time.
        {CSystemTime(), CSystemTime::GetDefaultTime(), 0},
        {At(2001, 1, 1, 0, 1), At(2001, 2, 30), 60000},
    };
    for (const DiffCase& c : cases)
        EXPECT_EQ(c.a.DiffMs(c.b), c.expected) << Iso(c.a).GetString() << " - " << Iso(c.b).GetString();
    // Plus and DiffMs agree.
    const CSystemTime t = At(2013, 6, 7, 8, 9, 10, 11);
    // The last two amounts span hundreds and thousands of days plus a few milliseconds, so an
    // error in either the day count or the time of day shows up.
    for (LONGLONG ms : {1LL, -1LL, 999LL, -1001LL, 86400000LL * 400 + 7, -86400000LL * 4000 - 3})
        EXPECT_EQ(t.Plus(ms).DiffMs(t), ms) << ms;
}

TEST(SystemTimeTest, ArchiveFormIsTheEightWords) {
    // The fields in order are year, month, weekday, day and the time parts, so 5 is the weekday
    // and 7 the day. All words differ, and 2013 is 0x07DD, stored low byte first.
    SYSTEMTIME st{2013, 6, 5, 7, 8, 9, 10, 11};
    CSystemTime t(st);
    CArchive ar;
    t.Serialize(ar);
    const std::vector<BYTE> expected = {0xDD, 0x07, 6, 0, 5, 0, 7, 0, 8, 0, 9, 0, 10, 0, 11, 0};
    EXPECT_EQ(ar.GetBuffer(), expected);

    CSystemTime back;
    // An archive built over existing bytes loads, while the empty one above stores; Serialize
    // handles both directions.
    CArchive in(expected.data(), expected.size());
    back.Serialize(in);
    EXPECT_EQ(std::memcmp(&back.GetSystemTime(), &st, sizeof(st)), 0);

    // A short archive throws and leaves the value as it was.
    CSystemTime keep = CSystemTime::GetDefaultTime();
    // One byte short of 16: the first seven words are complete, but none of them may reach the
    // object.
    CArchive shortIn(expected.data(), 15);
    EXPECT_THROW(keep.Serialize(shortIn), CArchiveException);
    EXPECT_EQ(Iso(keep), "2001-01-01T00:00:00.000Z");
}

TEST(SystemTimeTest, CurrentTimeFollowsTheDeviceClock) {
    // mkdtemp writes the final name into this array, so it must be a writable copy and not a
    // literal.
    char tmpl[] = "/tmp/kelp-systime-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    // The device folder is shared by the whole process, so the old one is remembered and put back
    // after the reading.
    const std::string previous = platform::DeviceFolder();
    platform::SetDeviceFolder(dir);
    SYSTEMTIME set{2030, 6, 0, 15, 12, 30, 45, 500};
    ASSERT_TRUE(SetSystemTime(&set));
    const LONGLONG diff = CSystemTime::GetCurrentTime().DiffMs(CSystemTime(set));
    // Time passes between setting and reading the clock, so the test accepts from 0 to just under
    // a minute, not an exact match.
    EXPECT_GE(diff, 0);
    EXPECT_LT(diff, 60000);
    platform::SetDeviceFolder(previous);
    std::filesystem::remove_all(dir);
}

TEST(SystemTimeTest, ScreenTextsShowTheFieldsAsTheyAre) {
    // The third value, 2, is the weekday and the fourth, 5, the day, so mixing them up would print
    // 02.03. The 45 ms must be padded to three digits.
    const CSystemTime t(SYSTEMTIME{2024, 3, 2, 5, 14, 7, 9, 45});
    EXPECT_EQ(t.GetDateTimeString(), "05.03.2024 14:07:09");
    EXPECT_EQ(t.GetDateString(), "05.03.2024");
    EXPECT_EQ(t.GetTimeString(TRUE), "14:07:09.045");
    EXPECT_EQ(t.GetTimeString(FALSE), "14:07:09");
}

}  // namespace systemtime_test
