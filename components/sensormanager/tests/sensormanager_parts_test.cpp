// The sensor manager's building blocks on their own: the sensor list and its file, the collecting
// group record, the GPS data object and the reader of the recorder node.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/Crc16.h"
#include "common/GPSData.h"
#include "common/VarClass.h"
#include "common/tests/archive_test_util.h"
#include "components/sensormanager/CollectingGroupDataValues.h"
#include "components/sensormanager/RecordingGroupsConfig.h"
#include "components/sensormanager/SensorList.h"
#include "platform/device/device.h"
#include "platform/files/files.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlSensorInformation.h"

namespace {

// A path in device form: ReadBytes turns it into a host path itself, while the save, load and
// write calls take it as it stands.
const char* const kListPath = "\\S-Flash\\SensorList.bin";

// A file that cannot be opened gives an empty vector, not a failure, so callers check the size or
// contents of what they get.
std::vector<BYTE> ReadBytes(const char* devicePath) {
    std::ifstream in(platform::DevicePathToHost(devicePath), std::ios::binary);
    return std::vector<BYTE>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ASSERT_TRUE needs a void function and leaves only this helper: after a failed write the calling
// test is marked failed but runs on.
void WriteBytes(const char* devicePath, const std::vector<BYTE>& bytes) {
    ASSERT_TRUE(platform::WriteFileAtomically(devicePath, bytes.data(), bytes.size()));
}

// The caller owns the returned entry and passes it to a list's Add or to a smart pointer. An entry
// made this way starts present and marked changed, unlike a default-constructed one, which starts
// absent.
CSensorListEntry* NewEntry(const char* id, const char* prodNo = "P", const char* serial = "S") {
    CXmlSensorInfo info(id, "d", "Name", prodNo, serial, "", "", 0, FALSE);
    return new CSensorListEntry(&info);
}

// The IDs, present flags and groups of a list, for comparison.
std::string Describe(const CSensorList& list) {
    // An entry A that is present in group 2, followed by an absent B in group 0, gives "A+2;B-0;".
    // Product texts, times and the changed flag are left out, so two equal descriptions say
    // nothing about those.
    std::string text;
    for (int i = 0; i < list.GetCount(); ++i) {
        const CSensorListEntry* e = list.GetAt(i);
        text += e->GetSensorID().str() + (e->IsPresent() ? "+" : "-") + std::to_string(e->GetGroupIndex()) + ";";
    }
    return text;
}

class SensorListTest : public ::testing::Test {
protected:
    // The test framework builds a new fixture for each test, so this object lives for one test and
    // goes at its end.
    platform::ScopedDeviceFolder m_folder{"kelp-sensorlist"};
};

TEST_F(SensorListTest, EmptyListIsFourteenBytesAndLoadsBack) {
    CSensorList list;
    ASSERT_TRUE(list.SaveFileSensorList(kListPath));
    const std::vector<BYTE> bytes = ReadBytes(kListPath);
    ASSERT_EQ(bytes.size(), 14u);
    // Three 32-bit numbers, low byte first: file mark 1, list version 2 and entry count 0. These
    // 12 bytes and the 2 CRC bytes make the 14.
    const std::vector<BYTE> body = {1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(std::equal(body.begin(), body.end(), bytes.begin()));
    // The CRC starts from 0xFFFF, covers everything before itself and is stored low byte first.
    const WORD crc = Crc16(bytes.data(), 12, 0xFFFF);
    EXPECT_EQ(bytes[12], crc & 0xFF);
    EXPECT_EQ(bytes[13], crc >> 8);

    CSensorList loaded;
    // The list is filled before the load, so a count of 0 afterwards shows that loading replaces
    // the old entries and does not append to them.
    loaded.Add(NewEntry("X"));
    EXPECT_TRUE(loaded.LoadFileSensorList(kListPath));
    EXPECT_EQ(loaded.GetCount(), 0);
}

TEST_F(SensorListTest, EntryFieldsInFileOrderAndRoundTrip) {
    CSensorList list;
    CSensorListEntry* a = list.Add(NewEntry("A", "PN-1", "SN-1"));
    // The group is set on the entry after it joined the list: Add hands back the same object,
    // which the list now owns.
    a->SetGroupIndex(2);
    CSensorListEntry* b = list.Add(NewEntry("B"));
    b->SetPresent(FALSE);
    ASSERT_TRUE(list.SaveFileSensorList(kListPath));

    // The first entry as the file holds it: version, four texts, present, group, then the times.
    std::vector<BYTE> bytes = ReadBytes(kListPath);
    // The last two bytes are the CRC, which is not part of the archive data, so the archive is
    // given the length without them.
    CArchive ar(bytes.data(), bytes.size() - 2);
    LONG mark = 0, version = 0, count = 0, entryVersion = 0, present = 0, group = 0;
    CString id, prodNo, prodName, serial;
    // The archive has no field names: each read takes the next bytes, so this order and these
    // types must match the writer exactly.
    ar >> mark >> version >> count >> entryVersion >> id >> prodNo >> prodName >> serial >> present >> group;
    EXPECT_EQ(mark, 1);
    EXPECT_EQ(version, 2);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(entryVersion, 2);
    EXPECT_EQ(id, "A");
    EXPECT_EQ(prodNo, "PN-1");
    EXPECT_EQ(prodName, "Name");
    EXPECT_EQ(serial, "SN-1");
    EXPECT_EQ(present, 1);
    EXPECT_EQ(group, 2);
    CSystemTime firstSeen, changed;
    // Serialize reads here because the archive was opened on existing bytes; on a storing archive
    // the same call writes. The second time must be read too, or the two numbers after it would
    // come from the wrong place.
    firstSeen.Serialize(ar);
    changed.Serialize(ar);
    EXPECT_EQ(firstSeen.DiffMs(a->GetFirstSeen()), 0);
    LONG entryMark = 0, reset = 0;
    ar >> entryMark >> reset;
    EXPECT_EQ(entryMark, 3);
    EXPECT_EQ(reset, 0);

    CSensorList loaded;
    ASSERT_TRUE(loaded.LoadFileSensorList(kListPath));
    EXPECT_EQ(Describe(loaded), "A+2;B-0;");
    // Nothing is marked changed after a load, whatever it was when saved.
    EXPECT_FALSE(loaded.GetAt(0)->IsChanged());
    EXPECT_FALSE(loaded.GetAt(1)->IsChanged());
    EXPECT_EQ(loaded.GetAt(1)->GetPresenceChanged().DiffMs(b->GetPresenceChanged()), 0);
}

TEST_F(SensorListTest, DamagedFilesAreRefusedWholeAndChangeNothing) {
    CSensorList list;
    for (const char* id : {"A", "B", "C"}) list.Add(NewEntry(id));
    ASSERT_TRUE(list.SaveFileSensorList(kListPath));
    const std::vector<BYTE> good = ReadBytes(kListPath);

    CSensorList target;
    // The target holds an entry that is not in the file, so a load that cleared the list or took
    // over part of the file would change its description.
    target.Add(NewEntry("KEEP"));
    const std::string before = Describe(target);
    // Every truncation.
    for (size_t n = 0; n < good.size(); ++n) {
        WriteBytes(kListPath, std::vector<BYTE>(good.begin(), good.begin() + n));
        EXPECT_FALSE(target.LoadFileSensorList(kListPath)) << n;
        EXPECT_EQ(Describe(target), before) << n;
    }
    // Every byte flipped, the CRC bytes included.
    for (size_t i = 0; i < good.size(); ++i) {
        std::vector<BYTE> bad = good;
        // The mask is not zero, so the byte is sure to change and the stored CRC no longer matches
        // the contents.
        bad[i] ^= 0x5A;
        WriteBytes(kListPath, bad);
        EXPECT_FALSE(target.LoadFileSensorList(kListPath)) << i;
        EXPECT_EQ(Describe(target), before) << i;
    }
    EXPECT_FALSE(target.LoadFileSensorList("\\S-Flash\\Missing.bin"));

    // A count the file cannot hold, and a file mark of 0, under a right CRC.
    auto withCrc = [](std::vector<BYTE> body) {
        CSensorList::AddFileCrc(body);
        return body;
    };
    std::vector<BYTE> body(good.begin(), good.end() - 2);
    // Bytes 8 to 11 hold the entry count, low byte first, which now reads 0x0FFFFFFF, about 268
    // million entries.
    body[8] = 0xFF;
    body[9] = 0xFF;
    body[10] = 0xFF;
    body[11] = 0x0F;
    WriteBytes(kListPath, withCrc(body));
    EXPECT_FALSE(target.LoadFileSensorList(kListPath));
    body.assign(good.begin(), good.end() - 2);
    // The other three bytes of the mark are 0 already, so clearing this one makes the whole mark
    // 0.
    body[0] = 0;
    WriteBytes(kListPath, withCrc(body));
    EXPECT_FALSE(target.LoadFileSensorList(kListPath));
    // A list that breaks off after its first entry (count says three) is not half taken.
    body.assign(good.begin(), good.end() - 2);
    // The count in the file still says three, so the reader runs out of data after entries it
    // could read, and none of those may reach the target.
    body.resize(body.size() - 40);
    WriteBytes(kListPath, withCrc(body));
    EXPECT_FALSE(target.LoadFileSensorList(kListPath));
    // Nothing else touches the target in between, so this one comparison covers all the refused
    // loads since the loop over the flipped bytes.
    EXPECT_EQ(Describe(target), before);
}

TEST_F(SensorListTest, RepeatedIDKeepsFirstEntryAndVersionOneEntriesRead) {
    CArchive ar(256);
    // File mark, list version and entry count. The count includes the repeated entry, so it is 3
    // although two entries stay after the load.
    ar << static_cast<LONG>(1) << static_cast<LONG>(2) << static_cast<LONG>(3);
    auto entry = [&](LONG version, const char* id, LONG present, LONG group) {
        ar << version << CString(id) << CString("p") << CString("n") << CString("s") << present << group;
        CSystemTime t = CSystemTime::GetDefaultTime();
        t.Serialize(ar);
        t.Serialize(ar);
        // A version 1 entry ends with its two times. A reader that expected these two numbers
        // there would swallow the start of the next entry.
        if (version > 1) ar << static_cast<LONG>(3) << static_cast<LONG>(7);
    };
    // The two A entries differ in present flag and group: if the later one won, the list would
    // read "A-5", not "A+1". The version 1 entry stands between them, so a wrong length for it
    // would also spoil the entry after it.
    entry(2, "A", 1, 1);
    entry(1, "B", 0, 2);
    entry(2, "A", 0, 5);
    std::vector<BYTE> bytes(ar.GetData(), ar.GetData() + ar.GetLength());
    CSensorList::AddFileCrc(bytes);
    WriteBytes(kListPath, bytes);

    CSensorList list;
    ASSERT_TRUE(list.LoadFileSensorList(kListPath));
    EXPECT_EQ(Describe(list), "A+1;B-2;");
    EXPECT_EQ(list.GetAt(0)->GetResetField(), 7);
    // The version 1 entry has neither field in the file, so both read as 0.
    EXPECT_EQ(list.GetAt(1)->GetMark(), 0);
    EXPECT_EQ(list.GetAt(1)->GetResetField(), 0);
}

TEST_F(SensorListTest, SetPresent) {
    // This entry never joins a list, so the test has to own it.
    std::unique_ptr<CSensorListEntry> e(NewEntry("A"));
    // TakeChanged returns the flag and clears it. Without this call the new entry would still
    // count as changed, and the check after SetPresent(TRUE) would fail.
    ASSERT_TRUE(e->TakeChanged());
    e->SetResetField(9);
    const CSystemTime changed = e->GetPresenceChanged();
    // Present again while present: only the reset field goes back to 0.
    e->SetPresent(TRUE);
    EXPECT_FALSE(e->IsChanged());
    EXPECT_EQ(e->GetResetField(), 0);
    EXPECT_EQ(e->GetPresenceChanged().DiffMs(changed), 0);
    e->SetResetField(9);
    e->SetPresent(FALSE);
    EXPECT_TRUE(e->IsChanged());
    EXPECT_FALSE(e->IsPresent());
    // Going absent leaves the reset field alone; only a call with TRUE puts it back to 0.
    EXPECT_EQ(e->GetResetField(), 9);
    // A fresh entry: default times, not present, changed.
    CSensorListEntry fresh;
    EXPECT_TRUE(fresh.IsChanged());
    EXPECT_FALSE(fresh.IsPresent());
    EXPECT_EQ(fresh.GetFirstSeen().DiffMs(CSystemTime::GetDefaultTime()), 0);
}

// ---------------------------------------------------------------------------------------------

TEST(CollectingGroupDataValuesTest, SessionRecordSequence) {
    CCollectingGroupDataValues record;
    EXPECT_FALSE(record.IsActive());
    record.AddPendingSensor("A", 1000);
    EXPECT_FALSE(record.HasPendingSensors());  // inactive

    // Times at fixed distances from the default time keep the comparisons independent of the
    // clock.
    const CSystemTime t0 = CSystemTime::GetDefaultTime().Plus(1000);
    const CSystemTime t1 = t0.Plus(60000);
    record.StartSession(t0);
    EXPECT_TRUE(record.IsActive());
    EXPECT_EQ(record.GetRecordNumber(), 0);
    EXPECT_EQ(record.GetPendingCount(), 0);

    // The record takes over both objects, and the test does not touch them after StartNewRecord
    // has emptied the record.
    record.SetSystemParameters(new CSensorDataValues("SYS", 0, 0.0));
    record.Add(new CSensorDataValues("A", 0, 0.0));
    record.AddPendingSensor("A", 1000);
    // The old start time moves into the time stamp before the new one is set, so after this call
    // the time stamp is t0 and the start time t1. The record number goes from 0 to 1, and the
    // collected values, system parameters and pending sensors are dropped.
    record.StartNewRecord(t1);
    EXPECT_EQ(record.GetRecordNumber(), 1);
    EXPECT_EQ(record.GetTimeStamp().DiffMs(t0), 0);  // the start time of the collection before
    EXPECT_EQ(record.GetStartTime().DiffMs(t1), 0);
    EXPECT_EQ(record.GetCount(), 0);
    EXPECT_EQ(record.GetSystemParameters(), nullptr);
    EXPECT_EQ(record.GetPendingCount(), 0);

    // A sensor made pending again replaces its entry.
    record.AddPendingSensor("A", 1000);
    record.AddPendingSensor("B", 1000);
    record.AddPendingSensor("A", 5);
    EXPECT_EQ(record.GetPendingCount(), 2);
    std::vector<std::string> walk;
    auto pos = record.GetFirstPendingPosition();
    while (pos != CCollectingGroupDataValues::kNoPosition) {
        CPendingSensor* p = record.GetNextPendingSensor(pos);
        walk.push_back(p->GetSensorID().str() + ":" + std::to_string(p->GetTimeout()));
    }
    // The replaced entry does not keep its old place: A now stands behind B, with its new time-out
    // of 5.
    EXPECT_EQ(walk, (std::vector<std::string>{"B:1000", "A:5"}));
    EXPECT_FALSE(record.RemovePendingSensor("C"));
    EXPECT_TRUE(record.HasPendingSensors());

    record.EndSession();
    EXPECT_FALSE(record.IsActive());
    EXPECT_EQ(record.GetRecordNumber(), 0);
    EXPECT_EQ(record.GetPendingCount(), 0);
}

TEST(CollectingGroupDataValuesTest, RemovalDuringWalkAndTimeOutAcrossTickWrap) {
    CCollectingGroupDataValues record;
    record.StartSession(CSystemTime::GetCurrentTime());
    for (const char* id : {"A", "B", "C"}) record.AddPendingSensor(id, 1000);
    std::vector<std::string> seen;
    auto pos = record.GetFirstPendingPosition();
    while (pos != CCollectingGroupDataValues::kNoPosition) {
        // The call moves pos on before it returns the sensor, so the sensor just returned can be
        // removed without breaking the walk. The pointer must not be used after the removal.
        CPendingSensor* p = record.GetNextPendingSensor(pos);
        seen.push_back(p->GetSensorID().str());
        record.RemovePendingSensor(p->GetSensorID());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_FALSE(record.HasPendingSensors());

    // Made just before the 32-bit tick count overflows: times out after its time-out, not at once.
    CPendingSensor p("A", 120000, 0xFFFFFF00u);
    // The start is 256 ticks before the overflow, so at tick 0x10 the unsigned difference is 256 +
    // 16 = 272, far below 120000. Comparing the tick values directly would give a wrong answer
    // here.
    EXPECT_FALSE(p.HasTimedOut(0x00000010u));
    // The sum wraps around to 119744, but the difference is exactly 120000. The time-out has to be
    // exceeded, not just reached, so one tick more is needed.
    EXPECT_FALSE(p.HasTimedOut(0xFFFFFF00u + 120000u));
    EXPECT_TRUE(p.HasTimedOut(0xFFFFFF00u + 120001u));

    CCollectingGroupArray array;
    EXPECT_EQ(array.Add(new CCollectingGroupDataValues()), 0);
    // Positions outside the array on either side give a null pointer.
    EXPECT_EQ(array.GetAt(-1), nullptr);
    EXPECT_EQ(array.GetAt(1), nullptr);
    EXPECT_FALSE(array.AnyActive());
    array.GetAt(0)->StartSession(CSystemTime::GetCurrentTime());
    EXPECT_TRUE(array.AnyActive());
    EXPECT_FALSE(array.AnyHasPendingSensors());
}

// ---------------------------------------------------------------------------------------------

TEST(GPSDataTest, ArchiveFormIsSixtyFourBytes) {
    platform::ScopedDeviceFolder folder{"kelp-gps"};
    CGPSData gps;
    const CSystemTime reading = CSystemTime::GetDefaultTime().Plus(86400000);
    // Longitude comes before latitude in Set and in the archive form. The two values differ, so a
    // swap would show.
    gps.Set(CGPSData::STATUS_NO_FIX, reading, 10.5, 59.25, 3.0);
    CComVariant v;
    ASSERT_TRUE(StoreVARClass(&gps, &v));
    const BYTE* data = nullptr;
    size_t size = 0;
    ASSERT_TRUE(varclass_detail::LockVariantBytes(&v, &data, &size));
    // Version and status take 4 bytes each and the three doubles 24 from byte 40 on. The 32 bytes
    // between, from byte 8 to 39, are not read here; the reading time is checked by unpacking.
    ASSERT_EQ(size, CGPSData::kArchiveBytes);
    LONG version = 0, status = 0;
    std::memcpy(&version, data, 4);
    std::memcpy(&status, data + 4, 4);
    double longitude = 0, latitude = 0, altitude = 0;
    std::memcpy(&longitude, data + 40, 8);
    std::memcpy(&latitude, data + 48, 8);
    std::memcpy(&altitude, data + 56, 8);
    // The data pointer is valid only while the variant is locked, so all values are copied out
    // before this call.
    varclass_detail::UnlockVariantBytes(&v);
    EXPECT_EQ(version, 1);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(longitude, 10.5);
    EXPECT_EQ(latitude, 59.25);
    EXPECT_EQ(altitude, 3.0);

    CGPSData back;
    ASSERT_TRUE(RetrieveVARClass(&back, &v));
    EXPECT_EQ(back.GetStatus(), 3);
    EXPECT_EQ(back.GetLatitude(), 59.25);
    EXPECT_EQ(back.GetReadingTime().DiffMs(reading), 0);

    // A reading never filled by its sender still unpacks: status 0, position 0.
    CGPSData empty;
    CComVariant e;
    ASSERT_TRUE(StoreVARClass(&empty, &e));
    // The object still holds the previous reading, so the zeros that follow show that unpacking
    // overwrites it.
    ASSERT_TRUE(RetrieveVARClass(&back, &e));
    EXPECT_EQ(back.GetStatus(), 0);
    EXPECT_EQ(back.GetLongitude(), 0.0);
    // A short form is refused and leaves the object as it was.
    back.Set(1, reading, 1.0, 2.0, 3.0);
    // One byte short of the 64 that the form needs.
    std::vector<BYTE> shortForm(63, 0);
    CComVariant s;
    ASSERT_TRUE(varclass_detail::BytesToVariant(shortForm.data(), shortForm.size(), &s));
    EXPECT_FALSE(RetrieveVARClass(&back, &s));
    EXPECT_EQ(back.GetStatus(), 1);
    EXPECT_EQ(back.GetLatitude(), 2.0);

    // After Reset the reading time is the time of the reset.
    const CSystemTime before = CSystemTime::GetCurrentTime();
    back.Reset();
    EXPECT_EQ(back.GetStatus(), 0);
    EXPECT_EQ(back.GetLatitude(), 0.0);
    // The clock may move on between the two readings, so the difference is 0 or more.
    EXPECT_GE(back.GetReadingTime().DiffMs(before), 0);
    EXPECT_EQ(back.GetSecondTime().DiffMs(CSystemTime::GetDefaultTime()), 0);
}

// ---------------------------------------------------------------------------------------------

// A recorder node category 3 with "Recording Groups" (given properties) and "Sensor Map".
class RecordingGroupsConfigTest : public ::testing::Test {
protected:
    // The node with ID 3 is made on the first call and shared by later ones, and each new category
    // takes the next child ID. A negative count asks for a category without instances.
    CXmlPropertyCategory* Category(const char* descr, int count) {
        auto* category = m_reader.GetChildByID(3);
        if (category == nullptr) {
            category = new CXmlConfigCategory(3, "Recorder");
            m_reader.AddChild(category);
        }
        auto* pc = new CXmlPropertyCategory(category->GetChildCount() + 1, descr, count >= 0);
        category->AddChild(pc);
        if (count >= 0) {
            // The range of the count is set before the count itself; it must admit 0, which the
            // test with the empty sensor map uses.
            pc->GetInstanceCountElement()->SetAccessAndRange(1, 2, 0, 64);
            pc->SetInstanceCount(count, FALSE);
        }
        return pc;
    }
    static CXmlProperty* Property(CXmlPropertyCategory* pc, const char* descr, const char* type,
                                  const std::vector<const char*>& values) {
        auto* p = new CXmlProperty(pc->GetChildCount() + 1, descr, type, 1, 2);
        pc->AddChild(p);
        // Value i goes to instance i, so the lists given for one category belong together by
        // index: group 1 is "Slow" with Enabled false.
        for (size_t i = 0; i < values.size(); ++i) p->SetInstanceValue(static_cast<int>(i), values[i], FALSE);
        return p;
    }
    // This is both the tree the helpers build and the object under test; its getters look the
    // categories up by their descriptions.
    CRecordingGroupsConfig m_reader;
};

TEST_F(RecordingGroupsConfigTest, GettersTakeOnlyTheirType) {
    EXPECT_EQ(m_reader.GetRecordingGroupCount(), 0);
    CXmlPropertyCategory* groups = Category("Recording Groups", 2);
    Property(groups, "Group Name", "VT_BSTR", {"Fast", "Slow"});
    CXmlProperty* enabled = Property(groups, "Enabled", "VT_BOOL", {"true", "false"});
    Property(groups, "Timing Method", "VT_I2", {"-1", "2"});
    Property(groups, "Group Interval", "VT_I4", {"60", "60"});
    Property(groups, "Interval Offset", "VT_R4", {"1.5", "0"});
    Property(groups, "Include System Parameters", "VT_BOOL", {"false", "true"});
    EXPECT_EQ(m_reader.GetRecordingGroupCount(), 2);
    EXPECT_EQ(m_reader.GetGroupName(1), "Slow");
    EXPECT_TRUE(m_reader.GetGroupEnabled(0));
    EXPECT_FALSE(m_reader.GetGroupEnabled(1));
    EXPECT_EQ(m_reader.GetTimingMethod(0), -1);
    EXPECT_EQ(m_reader.GetGroupInterval(0), 0.0f);  // stored as VT_I4
    EXPECT_EQ(m_reader.GetIntervalOffset(0), 1.5f);
    EXPECT_TRUE(m_reader.GetIncludeSystemParameters(1));
    EXPECT_FALSE(m_reader.GetStoreToSDCard(0));  // absent
    EXPECT_EQ(m_reader.GetGroupName(2), "");     // no such instance
    // VT_BOOL 1 is not VARIANT_TRUE.
    VARIANT one;
    VariantInit(&one);
    one.vt = VT_BOOL;
    one.boolVal = 1;
    // VARIANT_TRUE is -1, and the getter accepts only that value as enabled, so the same group
    // that was enabled above now reads as not enabled.
    enabled->GetInstance(0)->SetValueFromVariant(&one, FALSE);
    EXPECT_FALSE(m_reader.GetGroupEnabled(0));

    // A single-instance category counts as one group.
    CRecordingGroupsConfig single;
    auto* c = new CXmlConfigCategory(3, "Recorder");
    single.AddChild(c);
    c->AddChild(new CXmlPropertyCategory(1, "Recording Groups", FALSE));
    EXPECT_EQ(single.GetRecordingGroupCount(), 1);
}

TEST_F(RecordingGroupsConfigTest, SensorMapReadAddAndMove) {
    CXmlPropertyCategory* map = Category("Sensor Map", 4);
    // Together with the group indexes the map reads A in 0, B in 1, A in 2 and C in 0. The first
    // and last instances therefore make up group 0, in that order.
    Property(map, "Sensor ID", "VT_BSTR", {"A", "B", "A", "C"});
    CXmlProperty* group = Property(map, "Group Index", "VT_I4", {"0", "1", "2", "0"});
    CStringArray ids;
    EXPECT_TRUE(m_reader.GetGroupSensorIDs(0, ids));
    ASSERT_EQ(ids.GetSize(), 2);
    EXPECT_EQ(ids[0], "A");
    EXPECT_EQ(ids[1], "C");
    // A group without sensors is a success, and the array is emptied first: it still held A and C
    // from the call before.
    EXPECT_TRUE(m_reader.GetGroupSensorIDs(5, ids));
    EXPECT_EQ(ids.GetSize(), 0);

    // Only the first instance of a sensor listed twice moves.
    EXPECT_TRUE(m_reader.SetSensorMapGroupIndex("A", 3));
    EXPECT_EQ(group->GetInstance(0)->ValueToString(), "3");
    EXPECT_EQ(group->GetInstance(2)->ValueToString(), "2");
    EXPECT_FALSE(m_reader.SetSensorMapGroupIndex("Z", 1));

    // The group comes first here, whereas the move and remove calls take the sensor ID first. D
    // becomes the fifth instance.
    EXPECT_TRUE(m_reader.AddSensorMapEntry(1, "D"));
    EXPECT_TRUE(m_reader.GetGroupSensorIDs(1, ids));
    ASSERT_EQ(ids.GetSize(), 2);
    EXPECT_EQ(ids[1], "D");

    // Removing a listing moves the later instances down.
    EXPECT_TRUE(m_reader.RemoveSensorMapEntry("A", 2));
    EXPECT_TRUE(m_reader.GetGroupSensorIDs(2, ids));
    EXPECT_EQ(ids.GetSize(), 0);
    EXPECT_TRUE(m_reader.GetGroupSensorIDs(1, ids));
    ASSERT_EQ(ids.GetSize(), 2);
    EXPECT_EQ(ids[1], "D");
    EXPECT_FALSE(m_reader.RemoveSensorMapEntry("A", 2));

    // One instance whose group index is text: FALSE for every group, the others still collected.
    group->SetType(VT_BSTR);
    group->GetInstance(0)->SetValueFromText("x", VT_BSTR, FALSE);
    group->SetType(VT_I4);
    EXPECT_FALSE(m_reader.GetGroupSensorIDs(0, ids));
    EXPECT_EQ(ids.GetSize(), 1);
}

TEST_F(RecordingGroupsConfigTest, AddToEmptySensorMap) {
    CXmlPropertyCategory* map = Category("Sensor Map", 0);
    Property(map, "Sensor ID", "VT_BSTR", {});
    Property(map, "Group Index", "VT_I4", {});
    // The first entry takes the instance count from 0 to 1, so adding does not depend on an
    // existing instance.
    EXPECT_TRUE(m_reader.AddSensorMapEntry(2, "N"));
    EXPECT_EQ(map->GetInstanceCount(), 1);
    CStringArray ids;
    EXPECT_TRUE(m_reader.GetGroupSensorIDs(2, ids));
    ASSERT_EQ(ids.GetSize(), 1);
    EXPECT_EQ(ids[0], "N");
}

}  // namespace
