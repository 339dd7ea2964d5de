/*
 * Checks the recorder's setup, status and start-argument objects: the values their constructors
 * leave, the text their helpers print and the exact bytes they archive. Expected bytes are built
 * field by field with Bytes and compared with ArchiveBytes, so a changed field order or width
 * shows up at once. LoadBytes then feeds current, version 1 and damaged data into the objects,
 * some of which already hold other values, to show that loading replaces old content. Groups go
 * into the containers as raw pointers, and the tests do not delete them afterwards.
 */
#include <gtest/gtest.h>

#include "common/RecorderObjects.h"
#include "common/tests/archive_test_util.h"


namespace recorderobjects_test {
using namespace testutil;

// Sensor IDs are built from the group name and a zero-based index, so ("Fast", 500, 2) gives
// Fast-S0 and Fast-S1. The 99 goes into the reserved argument and is expected to have no effect.
// The caller gets a raw pointer and must either wrap it or hand it to a container.
CRecorderGroupSetup* MakeGroupSetup(const char* name, LONG limit, int sensors)
{
    auto* group = new CRecorderGroupSetup(name, 1, 2, 60.0f, 99, 1.5f, limit, 1, 0, 1, 0);
    for (int i = 0; i < sensors; ++i) {
        CString id;
        id.Format("%s-S%d", name, i);
        group->AddSensor(id);
    }
    return group;
}

TEST(RecorderGroupSetup, ConstructorAndSensorList)
{
    std::unique_ptr<CRecorderGroupSetup> group(MakeGroupSetup("Fast", 500, 2));
    EXPECT_EQ(group->GetVersion2Word(), 1);  // whatever the reserved argument was
    EXPECT_EQ(group->GetNoOfSensors(), 2);
    EXPECT_EQ(group->GetSensorID(1), CString("Fast-S1"));
    // Two sensors occupy indexes 0 and 1, so 2 is the first index past the end. Out of range on
    // either side gives an empty string, not an error.
    EXPECT_EQ(group->GetSensorID(2), CString(""));
    EXPECT_EQ(group->GetSensorID(-1), CString(""));
    EXPECT_TRUE(group->HasSensor("Fast-S0"));
    EXPECT_FALSE(group->HasSensor("fast-s0"));
    // The return value is the index of the new entry, which equals the count before the call.
    EXPECT_EQ(group->AddSensor("X"), 2);

    CRecorderGroupSetup fresh;
    EXPECT_EQ(fresh.GetVersion2Word(), 1);
    EXPECT_EQ(fresh.GetLimit(), 0);
}

TEST(RecorderGroupSetup, VersionTwoArchiveForm)
{
    CRecorderGroupSetup group("G", 1, 2, 30.0f, 1, 0.25f, 500, 3, 4, 5, 6);
    group.AddSensor("S1");
    // The version comes first. The second version adds two fields, the reserved word and the
    // interval offset (0.25), between the four option values 3 to 6 and the sensor count.
    EXPECT_EQ(ArchiveBytes(group), Bytes()
                                       .Long(2).Str("G").Long(1).Long(2).Float(30.0f).Long(500)
                                       .Long(3).Long(4).Long(5).Long(6)
                                       .Long(1).Float(0.25f)
                                       .Long(1).Str("S1")
                                       .b);
    ExpectVariantRoundTrip(group);
    ExpectTruncationsFail(group);
}

TEST(RecorderGroupSetup, VersionOneDataFillsTheNewerFields)
{
    // This is the older layout: after the four option values the sensor count follows directly,
    // with no reserved word and no offset.
    const std::vector<BYTE> v1 = Bytes()
                                     .Long(1).Str("Old").Long(1).Long(2).Float(30.0f).Long(500)
                                     .Long(1).Long(0).Long(1).Long(0)
                                     .Long(2).Str("A").Str("B")
                                     .b;
    // Into an object whose newer fields hold other values.
    CRecorderGroupSetup group("X", 0, 0, 1.0f, 1, 9.0f, 0, 0, 0, 0, 0);
    // A sensor present before loading proves that the list is replaced, not extended.
    group.AddSensor("stale");
    bool consumedAll = false;
    ASSERT_TRUE(LoadBytes(group, v1, &consumedAll));
    EXPECT_TRUE(consumedAll);
    EXPECT_EQ(group.GetName(), CString("Old"));
    // The object held 9.0 before, so the 0 must come from the load: a field missing from old data
    // is reset, not left alone.
    EXPECT_EQ(group.GetIntervalOffset(), 0.0f);
    EXPECT_EQ(group.GetVersion2Word(), 1);
    EXPECT_EQ(group.GetInterval(), 30.0f);
    EXPECT_EQ(group.GetLimit(), 500);
    EXPECT_EQ(group.GetStartWhenPoweredUp(), 1);
    ASSERT_EQ(group.GetNoOfSensors(), 2);
    EXPECT_EQ(group.GetSensorID(0), CString("A"));
    EXPECT_FALSE(group.HasSensor("stale"));
}

TEST(RecorderSetup, ArchiveFormRoundTripAndAbsentGroups)
{
    CRecorderSetup setup;
    // The container has a version number of its own, then the group count. An empty one is just
    // these two values.
    EXPECT_EQ(ArchiveBytes(setup), Bytes().Long(1).Long(0).b);
    EXPECT_EQ(setup.AddGroupSetup(MakeGroupSetup("A", 500, 1)), 0);
    // A null group still takes a slot and gets an index, so the group after it lands at 2.
    EXPECT_EQ(setup.AddGroupSetup(nullptr), 1);
    EXPECT_EQ(setup.AddGroupSetup(MakeGroupSetup("C", 1500, 3)), 2);

    CRecorderGroupSetup fresh;
    std::unique_ptr<CRecorderGroupSetup> a(MakeGroupSetup("A", 500, 1));
    std::unique_ptr<CRecorderGroupSetup> c(MakeGroupSetup("C", 1500, 3));
    // The null slot is written as a default-constructed group. That keeps the count at 3 and the
    // later groups at their positions.
    EXPECT_EQ(ArchiveBytes(setup), Bytes()
                                       .Long(1).Long(3)
                                       .Append(ArchiveBytes(*a)).Append(ArchiveBytes(fresh)).Append(ArchiveBytes(*c))
                                       .b);
    ExpectVariantRoundTrip(setup);
    ExpectTruncationsFail(setup);

    CRecorderSetup loaded;
    loaded.AddGroupSetup(MakeGroupSetup("Old", 1, 0));
    ASSERT_TRUE(LoadBytes(loaded, ArchiveBytes(setup)));
    // Three and not four: the group added before loading is gone.
    ASSERT_EQ(loaded.GetCount(), 3);
    EXPECT_EQ(loaded.GetAt(2)->GetName(), CString("C"));
    EXPECT_EQ(loaded.GetAt(3), nullptr);
}

TEST(RecorderSetup, TextHelpers)
{
    CRecorderSetup empty;
    EXPECT_EQ(empty.GetGroupNames(), CString(""));
    EXPECT_EQ(empty.GetGroupLimits(), CString(""));

    CRecorderSetup setup;
    setup.AddGroupSetup(MakeGroupSetup("A", 500, 1));
    setup.AddGroupSetup(nullptr);  // skipped
    setup.AddGroupSetup(MakeGroupSetup("B", 1500, 3));
    // Index 2 is group B, because the null entry occupies index 1. Group A keeps the timing method
    // 2 that MakeGroupSetup passes.
    setup.GetAt(2)->SetTimingMethod(4);
    EXPECT_EQ(setup.GetGroupNames(), CString("A;B"));
    EXPECT_EQ(setup.GetGroupTimingMethods(), CString("2;4"));
    // Limits are printed divided by 1000, so 500 becomes 0.5 and 1500 becomes 1.5.
    EXPECT_EQ(setup.GetGroupLimits(), CString("0.5;1.5"));
    EXPECT_EQ(setup.GetGroupSensorCounts(), CString("1;3"));
}

TEST(RecorderGroupStatus, DefaultsVersionTwoFormAndVersionOneData)
{
    CRecorderGroupStatus status;
    EXPECT_EQ(status.GetState(), 1);
    EXPECT_EQ(status.GetInterval(), 60.0f);
    const CSystemTime def = CSystemTime::GetDefaultTime();
    EXPECT_EQ(ArchiveBytes(status), Bytes().Long(2).Long(1).Float(60.0f).Time(def).Time(def).Long(0).b);

    const CSystemTime start = MakeTime(2024, 1, 2, 3, 4, 5, 6);
    const CSystemTime next = MakeTime(2024, 1, 2, 3, 5, 0, 0);
    CRecorderGroupStatus running(0, 30.0f, start, next, 1);
    EXPECT_EQ(ArchiveBytes(running), Bytes().Long(2).Long(0).Float(30.0f).Time(start).Time(next).Long(1).b);
    ExpectVariantRoundTrip(running);
    ExpectTruncationsFail(running);

    // Version 1 data has no flag: it reads as 0.
    CRecorderGroupStatus target(3, 1.0f, def, def, 1);
    bool consumedAll = false;
    ASSERT_TRUE(LoadBytes(target, Bytes().Long(1).Long(3).Float(10.0f).Time(start).Time(next).b, &consumedAll));
    EXPECT_TRUE(consumedAll);
    // The target was built with the flag at 1, so a 0 here shows that the load overwrote it.
    EXPECT_EQ(target.GetSystemParametersFlag(), 0);
    EXPECT_EQ(target.GetState(), 3);
    EXPECT_EQ(target.GetStartTime().DiffMs(start), 0);
}

TEST(RecorderStatus, OverallStatus)
{
    // State 0 in any group decides the result. Failing that, a 3 does, and everything else,
    // including no groups or unlisted states such as 2 and 7, gives 1. For example {1, 3, 0} gives
    // 0 and {1, 3} gives 3.
    const struct {
        std::vector<LONG> states;
        LONG overall;
    } cases[] = {{{}, 1}, {{1}, 1}, {{1, 3, 0}, 0}, {{1, 3}, 3}, {{3, 3}, 3}, {{0}, 0}, {{2, 7}, 1}};
    for (const auto& c : cases) {
        CRecorderStatus status;
        // A null entry goes in first in every case and must not affect the result.
        status.Add(nullptr);
        for (LONG state : c.states) {
            auto* group = new CRecorderGroupStatus();
            group->SetState(state);
            status.Add(group);
        }
        EXPECT_EQ(status.GetOverallStatus(), c.overall) << c.states.size();
    }
}

TEST(RecorderStatus, TextHelpersArchiveAndRoundTrip)
{
    CRecorderStatus status;
    EXPECT_EQ(ArchiveBytes(status), Bytes().Long(1).Long(0).b);
    EXPECT_EQ(status.GetGroupIntervals(), CString(""));
    status.Add(new CRecorderGroupStatus());
    EXPECT_EQ(status.GetGroupIntervals(), CString("60.0"));
    const CSystemTime start = MakeTime(2024, 6, 1, 8, 0, 0, 250);
    status.Add(new CRecorderGroupStatus(0, 0.5f, start, start, 1));
    EXPECT_EQ(status.GetGroupIntervals(), CString("60.0;0.5"));
    // The first time is the default one of a fresh status. The 250 ms in the second shows that
    // milliseconds are printed with three digits.
    EXPECT_EQ(status.GetGroupStartTimes(), CString("2001-01-01T00:00:00.000Z;2024-06-01T08:00:00.250Z"));

    CRecorderGroupStatus fresh;
    EXPECT_EQ(ArchiveBytes(status),
              Bytes().Long(1).Long(2).Append(ArchiveBytes(fresh)).Append(ArchiveBytes(*status.GetAt(1))).b);
    ExpectVariantRoundTrip(status);
    ExpectTruncationsFail(status);

    CRecorderStatus target;
    target.Add(new CRecorderGroupStatus());
    target.Add(new CRecorderGroupStatus());
    target.Add(new CRecorderGroupStatus());
    ASSERT_TRUE(LoadBytes(target, ArchiveBytes(status)));
    EXPECT_EQ(target.GetCount(), 2);
    // Three entries were present before the load and two after it, so index 2 is now out of range
    // and gives null.
    EXPECT_EQ(target.GetAt(2), nullptr);
}

TEST(GroupStartArguments, DefaultsArchiveFormsAndRoundTrip)
{
    CGroupStartArgument fresh;
    const CSystemTime def = CSystemTime::GetDefaultTime();
    // Unlike the setup and status objects, a start argument is archived without a leading version
    // number; the -1 is its first field.
    EXPECT_EQ(ArchiveBytes(fresh), Bytes().Long(-1).Long(0).Time(def).Long(0).Float(-1.0f).Long(-1).b);

    const CSystemTime at = MakeTime(2030, 12, 31, 23, 0, 0, 0);
    CGroupStartArgument arg(2, 1, at, 7, 15.0f, 8);
    EXPECT_EQ(ArchiveBytes(arg), Bytes().Long(2).Long(1).Time(at).Long(7).Float(15.0f).Long(8).b);
    ExpectVariantRoundTrip(arg);
    ExpectTruncationsFail(arg);

    CRecorderStartArguments none;
    // The list has no version either, so an empty one is only its four-byte count.
    EXPECT_EQ(ArchiveBytes(none), Bytes().Zeros(4).b);

    CRecorderStartArguments args;
    args.Add(new CGroupStartArgument(0, 0, def, 0, 60.0f, -1));
    args.Add(new CGroupStartArgument(1, 1, at, 0, 10.0f, -1));
    EXPECT_EQ(args.GetCount(), 2);
    EXPECT_EQ(args.GetAt(2), nullptr);
    ExpectVariantRoundTrip(args);
    ExpectTruncationsFail(args);

    CRecorderStartArguments target;
    target.Add(new CGroupStartArgument());
    ASSERT_TRUE(LoadBytes(target, Bytes().Zeros(4).b));
    EXPECT_EQ(target.GetCount(), 0);

    // Four zero bytes are a form of their own: an empty argument list travels.
    VARIANT v;
    VariantInit(&v);
    EXPECT_TRUE(StoreVARClass(&none, &v));
    VariantClear(&v);
}

TEST(RecorderObjects, DamagedCountsAreRefused)
{
    // One count is negative and the other is the largest LONG, far more than the 40 or 8 bytes
    // that follow could supply. Both must make the load fail.
    for (LONG count : {-5, 0x7FFFFFFF}) {
        CRecorderSetup setup;
        EXPECT_FALSE(LoadBytes(setup, Bytes().Long(1).Long(count).Zeros(40).b));
        CRecorderStatus status;
        EXPECT_FALSE(LoadBytes(status, Bytes().Long(1).Long(count).Zeros(40).b));
        CRecorderStartArguments args;
        EXPECT_FALSE(LoadBytes(args, Bytes().Long(count).Zeros(40).b));
        CRecorderGroupSetup group;
        // The 40 zero bytes stand in for the ten four-byte fields between the name and the sensor
        // count, so the bad value is read as that count.
        EXPECT_FALSE(LoadBytes(group, Bytes().Long(2).Str("G").Zeros(40).Long(count).Zeros(8).b));
    }
}

}  // namespace recorderobjects_test
