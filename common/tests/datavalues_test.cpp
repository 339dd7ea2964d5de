/*
 * Pins down the archive form of measured data and the behaviour of its containers, from a single
 * parameter value up to a whole record. A record holds sensors, a sensor holds parameters and
 * profiles, and a profile holds columns of cells with parameter values again. Expected bytes are
 * put together by hand for small objects, while larger ones go through round trips, cut-off
 * archives and random damage. Objects made with new are handed to their container, which owns them
 * from then on. Order of insertion matters throughout, since it is the order in which the maps are
 * archived.
 */
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "common/DataValues.h"
#include "common/tests/archive_test_util.h"


namespace datavalues_test {
using namespace testutil;

// The archive form of a VARIANT holding VT_EMPTY: version 1 and the type word.
const std::vector<BYTE> kEmptyVariant = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00};

// Builds a one-dimensional array with lower bound 0 by copying raw element bytes. That suits plain
// numbers only: BSTR elements would end up as pointers shared with the source. With count 0 the
// data pointer is not touched. The caller releases the array, here through VariantClear on the
// VARIANT that receives it.
SAFEARRAY* MakeVector(VARTYPE vt, const void* data, ULONG count)
{
    SAFEARRAY* psa = SafeArrayCreateVector(vt, 0, count);
    void* p = nullptr;
    if (count > 0 && SUCCEEDED(SafeArrayAccessData(psa, &p))) {
        std::memcpy(p, data, count * SafeArrayGetElemsize(psa));
        // Access locks the array, and a locked array cannot be destroyed, so leaving this out
        // would make the later VariantClear fail.
        SafeArrayUnaccessData(psa);
    }
    return psa;
}

// ---- CParameterValue ----

TEST(ParameterValue, NewValueArchiveForm)
{
    CParameterValue value;
    // A new value has ID -1, which is the four FF bytes, then status 0, a time offset of 0.0 in
    // eight bytes, and an empty variant.
    EXPECT_EQ(ArchiveBytes(value), Bytes().Raw({0xFF, 0xFF, 0xFF, 0xFF, 0x00}).Zeros(8).Append(kEmptyVariant).b);
    ExpectVariantRoundTrip(value);
}

TEST(ParameterValue, SetValueCopiesAndArchives)
{
    CComVariant v(12.5f);
    CParameterValue value;
    value.SetValue(7, &v, 5, 0.25);
    // The archive order is ID, status, time offset, variant, which differs from the argument order
    // of SetValue. The variant itself is version 1, its type word and the data.
    EXPECT_EQ(ArchiveBytes(value), Bytes().Long(7).Byte(5).Double(0.25).Long(1).Word(VT_R4).Float(12.5f).b);

    // A BSTR is copied, not shared: the source may go away.
    {
        CComVariant text("ab");
        value.SetValue(8, &text, 0, 0.0);
    }
    EXPECT_EQ(CParameterValue::VariantToString(value.GetValue()), CString("ab"));
    CParameterValue copy(value);
    CParameterValue assigned;
    assigned = value;
    // A null pointer stores an empty variant. The copies made just before must keep their text,
    // which shows that neither copying nor assignment shares the string with the original.
    value.SetValue(9, nullptr, 0, 0.0);
    EXPECT_EQ(value.GetValue()->vt, VT_EMPTY);
    EXPECT_EQ(CParameterValue::VariantToString(copy.GetValue()), CString("ab"));
    EXPECT_EQ(assigned.GetParameterID(), 8);
    EXPECT_EQ(ArchiveBytes(assigned), ArchiveBytes(copy));
    ExpectVariantRoundTrip(copy);
    ExpectTruncationsFail(copy);
}

TEST(ParameterValue, VariantToStringOfScalars)
{
    struct Case {
        const char* name;
        CComVariant value;
        const char* text;
    };
    CComVariant date;
    // Type and value are set by hand, as assigning a plain double would give VT_R8 instead of
    // VT_DATE.
    date.vt = VT_DATE;
    date.date = 1.5;
    CComVariant null;
    null.vt = VT_NULL;
    CComVariant i2(static_cast<SHORT>(-5));
    // Floating-point numbers appear with the fewest digits that read back to the same value in
    // their own type. So 0.1f is "0.1" and not the longer text its double value would give, and
    // 123456.789f needs eight digits, "123456.79". An empty variant gives an empty text, whereas
    // VT_NULL counts as an invalid type.
    const Case cases[] = {
        {"empty", CComVariant(), ""},
        {"I2", i2, "-5"},
        {"I4", CComVariant(static_cast<LONG>(-123456)), "-123456"},
        {"UI1", CComVariant(static_cast<BYTE>(200)), "200"},
        {"R4 0.1", CComVariant(0.1f), "0.1"},
        {"R4 large", CComVariant(123456.789f), "123456.79"},
        {"R8 1/3", CComVariant(1.0 / 3.0), "0.3333333333333333"},
        {"R8 0.1", CComVariant(0.1), "0.1"},
        {"BSTR", CComVariant("Temp \xC2\xB0""C"), "Temp \xC2\xB0""C"},
        {"true", CComVariant(true), "true"},
        {"false", CComVariant(false), "false"},
        {"date", date, "Invalid type"},
        {"null", null, "Invalid type"},
    };
    for (const Case& c : cases) EXPECT_EQ(CParameterValue::VariantToString(&c.value), CString(c.text)) << c.name;
    EXPECT_EQ(CParameterValue::VariantToString(nullptr), CString(""));
}

TEST(ParameterValue, VariantToStringOfArrays)
{
    const LONG ints[] = {1, 2, 3};
    const float floats[] = {0.5f, 0.1f, -2.0f};
    const double doubles[] = {1.0 / 3.0, 2.0};
    const SHORT shorts[] = {-1, 7};
    const BYTE bytes[] = {0, 255};
    const VARIANT_BOOL bools[] = {VARIANT_TRUE, VARIANT_FALSE};
    // Elements are joined by semicolons with none at the end, and an array without elements gives
    // an empty text. VT_UI4 is refused although its elements have the same size as those of VT_I4:
    // the element type decides, not the layout.
    const struct {
        VARTYPE vt;
        const void* data;
        ULONG count;
        const char* text;
    } cases[] = {
        {VT_I4, ints, 3, "1;2;3"},
        {VT_R4, floats, 3, "0.5;0.1;-2"},
        {VT_R8, doubles, 2, "0.3333333333333333;2"},
        {VT_I2, shorts, 2, "-1;7"},
        {VT_UI1, bytes, 2, "0;255"},
        {VT_BOOL, bools, 2, "true;false"},
        {VT_I4, ints, 0, ""},
        {VT_UI4, ints, 3, "not a valid array"},
    };
    for (const auto& c : cases) {
        VARIANT v;
        VariantInit(&v);
        // The array flag is combined with the element type, and both must agree with the array
        // that is attached.
        v.vt = VT_ARRAY | c.vt;
        v.parray = MakeVector(c.vt, c.data, c.count);
        EXPECT_EQ(CParameterValue::VariantToString(&v), CString(c.text)) << c.vt << " " << c.count;
        // Also destroys the array made by MakeVector, so nothing is left over from one case to the
        // next.
        VariantClear(&v);
    }

    // This array is created directly instead of with MakeVector, and its strings stay unset, since
    // the element type alone leads to the refusal.
    VARIANT texts;
    VariantInit(&texts);
    texts.vt = VT_ARRAY | VT_BSTR;
    texts.parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
    EXPECT_EQ(CParameterValue::VariantToString(&texts), CString("not a valid array"));
    VariantClear(&texts);

    // Two dimensions: the elements of the first dimension only.
    SAFEARRAYBOUND bounds[2] = {{3, 0}, {2, 0}};
    VARIANT matrix;
    VariantInit(&matrix);
    matrix.vt = VT_ARRAY | VT_I4;
    matrix.parray = SafeArrayCreate(VT_I4, 2, bounds);
    for (LONG i = 0; i < 3; ++i)
        for (LONG j = 0; j < 2; ++j) {
            LONG index[2] = {i, j};
            // The value shows its own indexes: 20 stands at i = 2, j = 0. The expected "0;10;20"
            // therefore proves that i runs while j stays at 0.
            LONG value = 10 * i + j;
            SafeArrayPutElement(matrix.parray, index, &value);
        }
    EXPECT_EQ(CParameterValue::VariantToString(&matrix), CString("0;10;20"));
    VariantClear(&matrix);
}

TEST(ParameterValue, WriteXml)
{
    CParameterValue empty;
    empty.SetValue(1, nullptr, 0, 0.0);
    // TRUE leaves out a status code of zero, and FALSE writes it regardless. A code other than
    // zero appears with TRUE as well, as the last case shows. The indent is repeated after each
    // line break, and an empty value becomes a closed tag.
    EXPECT_EQ(empty.WriteXml("\t\t", TRUE), CString("\r\n\t\t<Value/>"));
    EXPECT_EQ(empty.WriteXml("\t\t", FALSE), CString("\r\n\t\t<StatusCode>0</StatusCode>\r\n\t\t<Value/>"));

    CComVariant seven(static_cast<LONG>(7));
    CParameterValue value;
    value.SetValue(1, &seven, 5, 0.0);
    EXPECT_EQ(value.WriteXml("\t\t", TRUE), CString("\r\n\t\t<StatusCode>5</StatusCode>\r\n\t\t<Value>7</Value>"));
}

// ---- Ordered maps and sensor values ----

TEST(CellDataValues, KeysKeepTheirFirstInsertionOrder)
{
    CCellDataValues cell;
    CComVariant a(static_cast<LONG>(1)), b(static_cast<LONG>(2)), c(static_cast<LONG>(3));
    // Gives back an object without an owner; the map takes it over in SetAt.
    auto make = [](LONG id, const VARIANT& v) {
        auto* p = new CParameterValue();
        p->SetValue(id, &v, 0, 0.0);
        return p;
    };
    ASSERT_TRUE(cell.SetAt(10, make(10, a)));
    ASSERT_TRUE(cell.SetAt(3, make(3, b)));
    ASSERT_TRUE(cell.SetAt(10, make(10, c)));  // replaced in place
    // A null value is refused and adds no key, so the count below stays at 2.
    EXPECT_FALSE(cell.SetAt(4, nullptr));
    ASSERT_EQ(cell.GetCount(), 2);
    EXPECT_EQ(cell.GetKeyAt(0), 10);
    EXPECT_EQ(cell.GetKeyAt(1), 3);
    EXPECT_EQ(cell.GetValueAt(2), nullptr);

    // Each ID appears twice, first as the key of the map and then as the value's own ID. Key 10
    // comes first with the later value 3, because replacing keeps the place of the first
    // insertion.
    EXPECT_EQ(ArchiveBytes(cell), Bytes()
                                      .Long(2)
                                      .Long(10).Long(10).Byte(0).Double(0).Long(1).Word(VT_I4).Long(3)
                                      .Long(3).Long(3).Byte(0).Double(0).Long(1).Word(VT_I4).Long(2)
                                      .b);

    CCellDataValues loaded;
    // This entry must vanish, since loading replaces the contents instead of adding to them.
    loaded.SetAt(99, new CParameterValue());
    ASSERT_TRUE(LoadBytes(loaded, ArchiveBytes(cell)));
    ASSERT_EQ(loaded.GetCount(), 2);
    EXPECT_EQ(loaded.GetKeyAt(0), 10);
    EXPECT_EQ(loaded.Lookup(99), nullptr);
    ExpectVariantRoundTrip(cell);
    ExpectTruncationsFail(cell);
}

// A sensor with every kind of value and one profile of two columns.
CSensorDataValues* MakeSensor(const char* id, float base)
{
    // The caller owns the result and has to put it into a unique_ptr or hand it to a record.
    // Inside, ownership moves upward step by step: value to cell, cell to column, column to
    // profile, profile to sensor.
    auto* sensor = new CSensorDataValues(id, 2, 0.0);
    sensor->SetParameterFloat(base, 1, 0, 0.0);
    sensor->SetParameterDouble(base * 2.0, 2, 81, 0.5);
    sensor->SetParameterLong(static_cast<LONG>(base), 3, 0, 1.5);
    const float samples[] = {base, base + 1, base + 2};
    sensor->SetParameterFloatArray(samples, 3, 4, 0, 0.0);
    CComVariant text("text");
    sensor->SetParameterValue(&text, 5, 0, 0.0);

    auto* profile = new CProfileDataValues();
    for (LONG column = 0; column < 2; ++column) {
        auto* col = new CColumnDataValues();
        // Cell 5 goes in before cell 4 on purpose. If a column sorted its keys, the order would
        // come out differently, and a later test looks for 5 at position 0.
        for (LONG cellIndex = 5; cellIndex >= 4; --cellIndex) {
            auto* cell = new CCellDataValues();
            auto* value = new CParameterValue();
            // Mixes base, column and cell index so that misplaced cells are noticed: base 4.5,
            // column 1 and cell 5 give 10.5.
            CComVariant depth(base + column + cellIndex);
            value->SetValue(20, &depth, 0, 0.0);
            cell->SetAt(20, value);
            col->SetAt(cellIndex, cell);
        }
        profile->SetAt(column, col);
    }
    sensor->GetProfiles().SetAt(100, profile);
    return sensor;
}

TEST(SensorDataValues, ArchiveFormAndRoundTrip)
{
    CSensorDataValues plain("S1", 3, 0.0);
    plain.SetParameterLong(7, 42, 1, 2.0);
    // After name, status and a double come the parameter count and the single parameter, where 42
    // stands as key and again as ID. The last zero is the number of profiles.
    EXPECT_EQ(ArchiveBytes(plain), Bytes()
                                       .Str("S1").Byte(3).Double(0.0)
                                       .Long(1).Long(42).Long(42).Byte(1).Double(2.0).Long(1).Word(VT_I4).Long(7)
                                       .Long(0)
                                       .b);

    std::unique_ptr<CSensorDataValues> sensor(MakeSensor("CTD-1", 4.5f));
    ExpectVariantRoundTrip(*sensor);
    ExpectTruncationsFail(*sensor);

    CSensorDataValues loaded;
    // Something to be cleared: parameter 77 is not in the archive and must be gone after loading.
    loaded.SetParameterLong(1, 77, 0, 0.0);
    ASSERT_TRUE(LoadBytes(loaded, ArchiveBytes(*sensor)));
    EXPECT_EQ(loaded.GetSensorID(), CString("CTD-1"));
    EXPECT_EQ(loaded.LookupParameter(77), nullptr);
    ASSERT_NE(loaded.LookupParameter(4), nullptr);
    EXPECT_EQ(CParameterValue::VariantToString(loaded.LookupParameter(4)->GetValue()), CString("4.5;5.5;6.5"));
    ASSERT_NE(loaded.GetProfiles().Lookup(100), nullptr);
    // Goes down through profile 100 and column 1, where cell 5 must still come first although 4 is
    // the smaller key.
    EXPECT_EQ(loaded.GetProfiles().Lookup(100)->Lookup(1)->GetKeyAt(0), 5);
}

TEST(SensorDataValues, SetParameterKeepsOrderAndReplacesValue)
{
    CSensorDataValues sensor("S", 0, 0.0);
    sensor.SetParameterFloat(1.0f, 9, 0, 0.0);
    sensor.SetParameterFloat(2.0f, 4, 0, 0.0);
    sensor.SetParameterDouble(3.0, 9, 7, 1.0);  // existing ID: same place, new type and value
    ASSERT_EQ(sensor.GetParameters().GetCount(), 2);
    EXPECT_EQ(sensor.GetParameters().GetKeyAt(0), 9);
    const CParameterValue* p = sensor.LookupParameter(9);
    // The type follows the last setter used, so the float stored first has become a double under
    // the same ID.
    EXPECT_EQ(p->GetValue()->vt, VT_R8);
    EXPECT_EQ(p->GetStatusCode(), 7);
    EXPECT_EQ(p->GetTimeOffset(), 1.0);
    // No samples still makes a parameter: it holds an empty float array and not an empty variant.
    sensor.SetParameterFloatArray(nullptr, 0, 5, 0, 0.0);
    EXPECT_EQ(sensor.LookupParameter(5)->GetValue()->vt, VT_ARRAY | VT_R4);
    sensor.RemoveAll();
    EXPECT_EQ(sensor.GetParameters().GetCount(), 0);
}

TEST(SensorDataValues, EvaluateStatus)
{
    // Statuses 81, 83 and 85 lead to 18, and 65 and 69 lead to 6, while the neighbours 64, 70, 80
    // and 86 change nothing. With 82 before 67 the visit goes on after 82 and ends with 6. With 69
    // before 81 it stops at 69, so 6 stays. The last case shows that an earlier 6 in the sensor
    // does not protect itself: 83 turns it into 18.
    const struct {
        std::vector<BYTE> statuses;
        BYTE before;
        BYTE after;
    } cases[] = {
        {{}, 2, 2},
        {{0, 1, 80, 86, 64, 70}, 2, 2},
        {{81}, 0, 18},
        {{85, 0}, 0, 18},
        {{65}, 0, 6},
        {{69, 81}, 0, 6},   // an error ends the visit
        {{82, 67}, 0, 6},
        {{0, 83, 0}, 6, 18},
    };
    for (const auto& c : cases) {
        CSensorDataValues sensor("S", c.before, 0.0);
        LONG id = 1;
        // IDs count upward so that each status gets a parameter of its own; a repeated ID would
        // replace the earlier one. Their insertion order is the order of the visit.
        for (BYTE status : c.statuses) sensor.SetParameterLong(0, id++, status, 0.0);
        sensor.EvaluateStatus();
        // The -1 for an empty list also makes the whole expression an int, so the status prints as
        // a number and not as a character.
        EXPECT_EQ(sensor.GetStatus(), c.after) << "first status " << (c.statuses.empty() ? -1 : c.statuses[0]);
    }
}

// ---- CGroupDataValues ----

TEST(GroupDataValues, EmptyRecordIsFiftyTwoBytesWithFlagZero)
{
    CGroupDataValues group;
    // The fields are version, record number, time, status, interval, elapsed seconds, sensor count
    // and the flag for system parameters. Without the time they take 36 bytes, so the time
    // accounts for 16 of the 52.
    EXPECT_EQ(ArchiveBytes(group), Bytes()
                                       .Long(1).Long(0).Time(CSystemTime::GetDefaultTime()).Long(0)
                                       .Double(0).Double(0).Long(0).Long(0)
                                       .b);
    EXPECT_EQ(ArchiveBytes(group).size(), 52u);
}

TEST(GroupDataValues, ArchiveFormWithSensorsAndSystemParameters)
{
    CGroupDataValues group;
    group.SetRecordNumber(17);
    const CSystemTime t = MakeTime(2023, 12, 31, 23, 59, 59, 999);
    group.SetTimeStamp(t);
    group.SetStatus(-3);
    group.SetInterval(60.0);
    group.SetElapsed(59.5);
    CSensorDataValues* a = new CSensorDataValues("A", 0, 0.0);
    EXPECT_EQ(group.Add(a), 0);
    auto* sys = new CSensorDataValues("SYS", 0, 0.0);
    sys->SetParameterFloat(12.0f, 1, 0, 0.0);
    group.SetSystemParameters(sys);

    // A separate sensor built with the same arguments supplies the expected bytes, so the
    // comparison does not depend on the object held by the record.
    CSensorDataValues emptyA("A", 0, 0.0);
    // The first 1 after the two doubles is the sensor count. The 1 before the system sensor is the
    // flag that says one follows.
    EXPECT_EQ(ArchiveBytes(group), Bytes()
                                       .Long(1).Long(17).Time(t).Long(-3).Double(60.0).Double(59.5)
                                       .Long(1).Append(ArchiveBytes(emptyA))
                                       .Long(1).Append(ArchiveBytes(*sys))
                                       .b);
}

TEST(GroupDataValues, RoundTripTruncationAndReplacingLoad)
{
    CGroupDataValues group;
    group.SetRecordNumber(5);
    group.SetInterval(10.0);
    group.Add(MakeSensor("A", 1.0f));
    group.Add(MakeSensor("B", 2.0f));
    group.SetSystemParameters(MakeSensor("SYS", 3.0f));
    ExpectVariantRoundTrip(group);
    ExpectTruncationsFail(group);

    CGroupDataValues target;
    // Old contents of both kinds are put in first, so that loading has something to replace.
    target.Add(new CSensorDataValues("OLD", 0, 0.0));
    target.SetSystemParameters(new CSensorDataValues("OLDSYS", 0, 0.0));
    ASSERT_TRUE(LoadBytes(target, ArchiveBytes(group)));
    EXPECT_EQ(target.GetCount(), 2);
    EXPECT_EQ(target.Lookup("OLD"), nullptr);
    ASSERT_NE(target.Lookup("B"), nullptr);
    // Access by position and by ID must reach the same object, not two copies.
    EXPECT_EQ(target.GetAt(1), target.Lookup("B"));
    EXPECT_EQ(target.GetAt(2), nullptr);
    EXPECT_EQ(target.GetAt(-1), nullptr);
    ASSERT_NE(target.GetSystemParameters(), nullptr);
    EXPECT_EQ(target.GetSystemParameters()->GetSensorID(), CString("SYS"));

    // A record without system parameters drops the old ones.
    CGroupDataValues none;
    ASSERT_TRUE(LoadBytes(target, ArchiveBytes(none)));
    EXPECT_EQ(target.GetSystemParameters(), nullptr);
    EXPECT_EQ(target.GetCount(), 0);
}

TEST(GroupDataValues, DuplicateSensorIDsStayListedAndTheLaterIsFound)
{
    CGroupDataValues group;
    auto* first = new CSensorDataValues("X", 0, 0.0);
    // Differs in status only. Both sensors keep their position in the list, but the lookup by ID
    // leads to this one because it was added last.
    auto* second = new CSensorDataValues("X", 1, 0.0);
    EXPECT_EQ(group.Add(first), 0);
    EXPECT_EQ(group.Add(second), 1);
    // A null sensor is answered with -1 and leaves the count alone.
    EXPECT_EQ(group.Add(nullptr), -1);
    EXPECT_EQ(group.GetCount(), 2);
    EXPECT_EQ(group.Lookup("X"), second);
    EXPECT_EQ(group.Lookup("Y"), nullptr);
    group.RemoveAll();
    EXPECT_EQ(group.GetCount(), 0);
    // The lookup must be emptied along with the list, or it would lead to a sensor that has been
    // removed.
    EXPECT_EQ(group.Lookup("X"), nullptr);
}

TEST(GroupDataValues, SetRecordTimeGivesElapsedSeconds)
{
    CGroupDataValues group;
    // The two times are one minute apart across midnight into a leap day, so the difference needs
    // correct calendar arithmetic and not just a comparison of the clock fields.
    const CSystemTime t1 = MakeTime(2024, 2, 28, 23, 59, 30, 0);
    const CSystemTime t2 = MakeTime(2024, 2, 29, 0, 0, 30, 0);
    group.SetRecordTime(&t1);
    // Elapsed time is the distance to the time given in the call before, which is why two calls
    // are needed for the 60 seconds. This time then becomes the previous one for the next call.
    group.SetRecordTime(&t2);
    EXPECT_DOUBLE_EQ(group.GetElapsed(), 60.0);
    EXPECT_EQ(group.GetPreviousRecordTime().DiffMs(t2), 0);
    // The record's own time stamp is not touched.
    EXPECT_EQ(group.GetTimeStamp().DiffMs(CSystemTime::GetDefaultTime()), 0);

    group.SetRecordTime(nullptr);  // now
    // The previous record time lies in February 2024, so the present moment gives a positive
    // distance.
    EXPECT_GT(group.GetElapsed(), 0.0);
}

TEST(GroupDataValues, FilledAndArchivedFromSeveralThreads)
{
    CGroupDataValues group;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&group, t] {
            for (int i = 0; i < 50; ++i) {
                CString id;
                id.Format("S%d-%d", t, i);
                // Thread and round number make the IDs unique, so 4 times 50 sensors must all be
                // found in the end.
                group.Add(new CSensorDataValues(id, 0, 0.0));
                // Writes the archive while other threads are still adding, so count and sensors
                // have to be taken from one consistent state.
                if (i % 10 == 0) ArchiveBytes(group);
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(group.GetCount(), 200);
    CGroupDataValues copy;
    ASSERT_TRUE(LoadBytes(copy, ArchiveBytes(group)));
    EXPECT_EQ(copy.GetCount(), 200);
    // The last sensor of the last thread has to survive the way through the archive.
    EXPECT_NE(copy.Lookup("S3-49"), nullptr);
}

TEST(GroupDataValues, DamagedArchivesFailCleanly)
{
    // Counts that cannot be in the archive.
    for (LONG count : {-1, 0x7FFFFFFF, 0x10000}) {
        CGroupDataValues group;
        Bytes b;
        // The fields before the count are valid, so the refusal can come only from the count. The
        // 64 bytes behind it are far too few for 65536 sensors, even though that number is neither
        // negative nor extreme.
        b.Long(1).Long(0).Time(CSystemTime::GetDefaultTime()).Long(0).Double(0).Double(0).Long(count).Zeros(64);
        EXPECT_FALSE(LoadBytes(group, b.b)) << count;
    }
    // Random damage to a real record never crashes or leaks.
    CGroupDataValues source;
    source.Add(MakeSensor("A", 1.0f));
    source.SetSystemParameters(MakeSensor("SYS", 3.0f));
    const std::vector<BYTE> good = ArchiveBytes(source);
    std::mt19937 rng(3);
    for (int i = 0; i < 2000; ++i) {
        // Each round starts from the intact bytes, so damage does not pile up over the 2000
        // rounds.
        std::vector<BYTE> bad = good;
        const int flips = 1 + static_cast<int>(rng() % 4);
        // One to four bytes are overwritten. A new byte may equal the old one or hit a plain
        // number, so loading may well succeed, and its result is not checked.
        for (int f = 0; f < flips; ++f) bad[rng() % bad.size()] = static_cast<BYTE>(rng());
        CGroupDataValues target;
        LoadBytes(target, bad);
        // Archiving the target afterwards shows that it can still be used, whether the load went
        // through or stopped halfway.
        ArchiveBytes(target);
    }
}

}  // namespace datavalues_test
