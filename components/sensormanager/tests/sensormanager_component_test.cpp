// The sensor manager against its peers: start-up with fake sensor services, the sensor list across
// restarts, group placement, recording sessions with slow, failing and resetting sensors, the
// system parameters from the simulated board, and GPS readings from another process through
// probehubd.
#include <cstring>

#include <gmock/gmock.h>

#include "common/ComponentStatus.h"
#include "common/GPSData.h"
#include "clients/SensorManagerClient.h"
#include "components/sensormanager/SensorList.h"
#include "components/sensormanager/tests/SensorManagerTestSupport.h"
#include "platform/threads/sync.h"

namespace sensormgrtest {
namespace {

using ::testing::ElementsAre;

const char* const kSetup = "SetupGroups";

TEST_F(SensorManagerTest, StartUpGoesOnPastAFailingAndAMissingService) {
    SetSensors("busprobe", {"BUS1 dep=D1 depdescr=Pair", "BUS2 dep=0"});
    SetSensors("lineprobe", {"LINE1 dep=D1", "LINE2 infofail=1"});
    SetSensors("pulseprobe", {"PULSE1"});
    SetSensors("voltprobe", {"BUS1"});
    SetProbeScript({"pulseprobe Init -120", "switchprobe create fail"});
    SetConfiguration({{"Main"}}, {});
    StartPeers();

    LONG code = 0;
    ISensorManager* manager = InitManager(&code);
    // The failing service's code comes back at the end; its sensor is kept.
    EXPECT_EQ(code, -120);
    EXPECT_TRUE(Logged("CreateServiceComponent(CString)", "Create switchprobe.SensorService failed"));
    EXPECT_TRUE(Logged("Init()", "Sensor service Init() returned code -120"));
    EXPECT_TRUE(Logged("Init()", "Fail to add sensor, ID BUS1 allready exist"));

    CXmlSensorInformation info;
    CComVariant v;
    ASSERT_EQ(Call([&](LONG* c) { return manager->GetSensorInformationObject(&v, c); }), 0);
    ASSERT_TRUE(RetrieveVARClass(&info, &v));
    std::vector<std::string> ids;
    for (int i = 0; i < info.GetSensorInfoCount(); ++i) ids.push_back(info.GetSensorInfo(i)->GetID().str());
    EXPECT_THAT(ids, ElementsAre("BUS1", "BUS2", "LINE1", "PULSE1"));
    ASSERT_EQ(info.GetSensorDependencies().GetSensorDependencyCount(), 1);
    const CXmlSensorDependency* dep = info.GetSensorDependencies().GetSensorDependency(0);
    EXPECT_EQ(dep->GetID(), "D1");
    EXPECT_EQ(dep->GetDescr(), "Pair");
    EXPECT_EQ(dep->GetSensors().GetSensorIDCount(), 2);

    // The groups are set up: every new sensor in group 0, written back into the sensor map.
    auto setup = GroupsSetup(manager);
    ASSERT_EQ(setup->GetCount(), 1);
    EXPECT_THAT(SensorsOf(setup->GetAt(0)), ElementsAre("BUS1", "BUS2", "LINE1", "PULSE1"));
    EXPECT_EQ(StoredSensorMap().size(), 4u);
    CSensorList list;
    ASSERT_TRUE(list.LoadFileSensorList(CSensorList::kDefaultPath));
    EXPECT_EQ(list.GetCount(), 4);

    // The worker runs: a collection is delivered once the sensors are ready.
    CComVariant now = Now();
    ASSERT_EQ(Call([&](LONG* c) { return manager->StartRecordingSession(0, 10.0f, &now, VARIANT_FALSE, c); }), 0);
    ASSERT_EQ(Call([&](LONG* c) { return manager->CollectMeasuredData(0, &now, c); }), 0);
    ASSERT_TRUE(WaitUntil([] { return DeliveredRecords(0).size() == 1; }));
    EXPECT_EQ(DeliveredRecords(0)[0]->GetCount(), 4);
    EXPECT_EQ(Call([&](LONG* c) { return manager->EndRecordingSession(0, c); }), 0);

    // Init runs once.
    EXPECT_EQ(Call([&](LONG* c) { return manager->Init(c); }), -9);
}

TEST_F(SensorManagerTest, SensorListAcrossRestarts) {
    SetSensors("busprobe", {"A", "B", "C"});
    SetConfiguration({{"G0"}}, {});
    StartPeers();
    InitManager();
    ReleaseManagersOnly();

    // B has gone, D is new.
    SetSensors("busprobe", {"A", "C", "D"});
    ISensorManager* manager = InitManager();
    EXPECT_TRUE(Logged("Init()", "Sensor B is missing from system"));
    EXPECT_TRUE(Logged("Init()", "Adding new sensor D to system"));
    EXPECT_TRUE(Logged(kSetup, "Sensor B is missing in group G0"));
    EXPECT_TRUE(Logged(kSetup, "Adding new sensor D to group 0"));
    EXPECT_THAT(SensorsOf(GroupsSetup(manager)->GetAt(0)), ElementsAre("A", "C", "D"));
    CSensorList list;
    ASSERT_TRUE(list.LoadFileSensorList(CSensorList::kDefaultPath));
    ASSERT_EQ(list.GetCount(), 4);
    EXPECT_FALSE(list.Lookup("B")->IsPresent());
    const CSystemTime missingSince = list.Lookup("B")->GetPresenceChanged();
    ReleaseManagersOnly();

    // B is back: present again, with a new change time, in its group of the sensor map.
    SetSensors("busprobe", {"A", "B", "C", "D"});
    manager = InitManager();
    EXPECT_TRUE(Logged("Init()", "Adding missing sensor B to system"));
    EXPECT_TRUE(Logged(kSetup, "Adding sensor B to group 0"));
    EXPECT_THAT(SensorsOf(GroupsSetup(manager)->GetAt(0)), ElementsAre("A", "C", "D", "B"));
    ASSERT_TRUE(list.LoadFileSensorList(CSensorList::kDefaultPath));
    EXPECT_TRUE(list.Lookup("B")->IsPresent());
    EXPECT_GE(list.Lookup("B")->GetPresenceChanged().DiffMs(missingSince), 0);
    EXPECT_EQ(ManagerLines(kSetup, "Sensor B is missing in group G0").size(), 1u);
    ReleaseManagersOnly();

    // A damaged list is logged and taken as empty: every sensor counts as new again.
    std::string bytes = configtest::ReadDeviceFile("\\S-Flash\\SensorList.bin");
    configtest::WriteDeviceFile("\\S-Flash\\SensorList.bin", bytes.substr(0, bytes.size() / 2));
    InitManager();
    EXPECT_TRUE(Logged("Init()", "LoadSensorList failed"));
    EXPECT_TRUE(Logged("Init()", "Adding new sensor A to system"));
}

TEST_F(SensorManagerTest, GroupPlacementFromTheSensorMap) {
    SetSensors("busprobe", {"S1 dep=DA", "S2 dep=DA", "S3 ptime=1500", "S4", "S5"});
    SetConfiguration({{"G0", true, false}, {"G1", false, true}, {"G2", true, true}, {"G3", true, true}},
                     {{"S1", 1}, {"S2", 2}, {"S3", 0}, {"S3", 2}, {"S4", 3}, {"GONE", 3}});
    StartPeers();
    ISensorManager* manager = InitManager();

    auto setup = GroupsSetup(manager);
    ASSERT_EQ(setup->GetCount(), 4);
    // S3 listed twice: the first listing wins; S2 follows its dependency partner S1; S5 is new.
    EXPECT_THAT(SensorsOf(setup->GetAt(0)), ElementsAre("S3", "S5"));
    EXPECT_THAT(SensorsOf(setup->GetAt(1)), ElementsAre("S1", "S2"));
    EXPECT_TRUE(SensorsOf(setup->GetAt(2)).empty());
    EXPECT_THAT(SensorsOf(setup->GetAt(3)), ElementsAre("S4"));
    EXPECT_TRUE(Logged(kSetup, "Last recorder setup was corrupt"));
    EXPECT_TRUE(Logged(kSetup, "Moving sensor S2 from group 2 to group 1"));
    // The processing time raises the group's minimum; an empty group keeps 500 ms.
    EXPECT_EQ(setup->GetAt(0)->GetLimit(), 1500);
    EXPECT_EQ(setup->GetAt(2)->GetLimit(), 500);
    // System parameters only on the first enabled group that asks for them.
    EXPECT_EQ(setup->GetAt(1)->GetIncludeSystemParameters(), 0);
    EXPECT_EQ(setup->GetAt(2)->GetIncludeSystemParameters(), 1);
    EXPECT_EQ(setup->GetAt(3)->GetIncludeSystemParameters(), 0);
    EXPECT_EQ(setup->GetAt(1)->GetEnabled(), 0);

    // The sensor map written back lists each sensor once, in its group; a sensor that is not in
    // the system stays in the configuration.
    auto map = StoredSensorMap();
    std::set<std::pair<std::string, int>> stored(map.begin(), map.end());
    EXPECT_EQ(map.size(), 6u);
    EXPECT_EQ(stored, (std::set<std::pair<std::string, int>>{
                          {"S1", 1}, {"S2", 1}, {"S3", 0}, {"S4", 3}, {"GONE", 3}, {"S5", 0}}));

    // A restart with nothing changed moves nothing and writes nothing back.
    ReleaseManagersOnly();
    const size_t corruptBefore = ManagerLines(kSetup, "Last recorder setup was corrupt").size();
    manager = InitManager();
    EXPECT_EQ(ManagerLines(kSetup, "Last recorder setup was corrupt").size(), corruptBefore);
    EXPECT_THAT(SensorsOf(GroupsSetup(manager)->GetAt(1)), ElementsAre("S1", "S2"));

    // RefreshConfig rebuilds the groups, and is refused while a group is active.
    EXPECT_EQ(Call([&](LONG* c) { return manager->RefreshConfig(c); }), 0);
    CComVariant now = Now();
    ASSERT_EQ(Call([&](LONG* c) { return manager->StartRecordingSession(3, 10.0f, &now, VARIANT_FALSE, c); }), 0);
    EXPECT_EQ(Call([&](LONG* c) { return manager->RefreshConfig(c); }), -400);
    EXPECT_TRUE(Logged("RefreshConfig()", "Access denied, one or more groups are active"));
    EXPECT_EQ(Call([&](LONG* c) { return manager->EndRecordingSession(3, c); }), 0);
}

TEST_F(SensorManagerTest, SessionOverThreeRecords) {
    SetSensors("busprobe", {"FAST types=R8,R4,I4", "SLOW ready=never", "FAIL errorrecord=1 types=R4,I4",
                            "WAITFAIL waitcode=-111", "ASYNC asynccode=-130", "OTHER"});
    SetConfiguration({{"Main"}, {"Other"}},
                     {{"FAST", 0}, {"SLOW", 0}, {"FAIL", 0}, {"WAITFAIL", 0}, {"ASYNC", 0}, {"OTHER", 1}});
    StartPeers();
    ISensorManager* manager = InitManager();

    CComVariant at = Now();
    ASSERT_EQ(Call([&](LONG* c) { return manager->StartRecordingSession(0, 10.0f, &at, VARIANT_FALSE, c); }), 0);
    auto starts = ProbeCalls("storage InitiateStorageSession 0 1 ");
    ASSERT_EQ(starts.size(), 1u);
    CXmlData session;
    ASSERT_TRUE(UnpackRecorded(starts[0], &session));
    EXPECT_EQ(session.GetSessionID().Left(9), "KS8-77-0-");
    EXPECT_EQ(session.GetSessionID().Find(':'), -1);
    EXPECT_EQ(session.GetGroupID(), "0");
    EXPECT_EQ(session.GetGroupDescr(), "Main");
    EXPECT_EQ(session.GetSensorDataCount(), 5);
    EXPECT_EQ(session.GetSpecifiedInterval(), 10.0);
    EXPECT_EQ(Call([&](LONG* c) { return manager->StartRecordingSession(0, 10.0f, &at, VARIANT_FALSE, c); }), -400);

    // Single-sensor calls on a sensor of the active group are refused; others go through.
    CComBSTR fast("FAST"), other("OTHER"), unknown("NOPE");
    EXPECT_EQ(Call([&](LONG* c) { return manager->RequestSensorMeasurements(fast, &at, c); }), -408);
    EXPECT_EQ(Call([&](LONG* c) { return manager->CancelSensorMeasurement(fast, c); }), -408);
    EXPECT_EQ(Call([&](LONG* c) { return manager->RefreshSensor(fast, c); }), -408);
    EXPECT_TRUE(Logged("RequestSensorMeasurements(BSTR&, VARIANT*)", "Access denied, sensor FAST is in active group"));
    EXPECT_EQ(Call([&](LONG* c) { return manager->RequestSensorMeasurements(other, &at, c); }), 0);
    EXPECT_EQ(Call([&](LONG* c) { return manager->RequestSensorMeasurements(unknown, &at, c); }), -402);

    // Four collections: each delivers the record of the one before (the slow sensor forced out).
    for (int n = 1; n <= 4; ++n) {
        CComVariant next = Now();
        EXPECT_EQ(Call([&](LONG* c) { return manager->CollectMeasuredData(0, &next, c); }), -410) << n;
        // The worker takes the three sensors that answer (FAST, FAIL, WAITFAIL).
        ASSERT_TRUE(WaitUntil([&] { return ProbeCalls("busprobe WaitForMeasuredParameters").size() == 3u * n; }));
        EXPECT_EQ(DeliveredRecords(0).size(), static_cast<size_t>(n - 1));
    }
    EXPECT_TRUE(Logged("CollectMeasuredData(long, VARIANT*)", "Group  0 is waiting for previous data, forcing timeout"));
    EXPECT_TRUE(Logged("HandlePendingGroup(CCollectingGroupDataValues*, BOOL)", "SLOW was forced to time out"));
    EXPECT_TRUE(Logged("CollectMeasuredData(long, VARIANT*)", "GetMeasuredParametersAsync(SensorID: ASYNC) returned -130"));

    auto records = DeliveredRecords(0);
    ASSERT_EQ(records.size(), 3u);
    for (int r = 0; r < 3; ++r) {
        CGroupDataValues& record = *records[r];
        EXPECT_EQ(record.GetRecordNumber(), r + 1);
        EXPECT_EQ(record.GetInterval(), 10.0);
        ASSERT_EQ(record.GetCount(), 5);
        EXPECT_EQ(record.Lookup("ASYNC")->GetStatus(), 34);
        EXPECT_EQ(record.Lookup("ASYNC")->GetParameters().GetCount(), 0);
        EXPECT_EQ(record.Lookup("WAITFAIL")->GetStatus(), 35);
        EXPECT_EQ(record.Lookup("SLOW")->GetStatus(), 36);
        EXPECT_EQ(record.Lookup("SLOW")->GetParameters().GetCount(), 0);
        CSensorDataValues* fastValues = record.Lookup("FAST");
        EXPECT_EQ(fastValues->GetStatus(), 0);
        EXPECT_EQ(fastValues->LookupParameter(0)->GetValue()->vt, VT_R8);
        EXPECT_EQ(fastValues->LookupParameter(0)->GetValue()->dblVal, static_cast<double>(r));
        EXPECT_EQ(fastValues->LookupParameter(1)->GetValue()->vt, VT_R4);
        EXPECT_EQ(fastValues->LookupParameter(2)->GetValue()->vt, VT_I4);
        // The failing sensor's error record passes on as the service made it.
        CSensorDataValues* failValues = record.Lookup("FAIL");
        EXPECT_EQ(failValues->GetStatus(), 6);
        EXPECT_EQ(failValues->LookupParameter(0)->GetValue()->vt, VT_R4);
        EXPECT_EQ(failValues->LookupParameter(0)->GetValue()->fltVal, 0.0f);
        EXPECT_EQ(failValues->LookupParameter(1)->GetValue()->vt, VT_I4);
        EXPECT_EQ(failValues->LookupParameter(1)->GetValue()->lVal, 0);
        EXPECT_EQ(failValues->LookupParameter(1)->GetStatusCode(), 68);
        EXPECT_EQ(record.GetSystemParameters(), nullptr);
    }
    // A pending collection makes the manager report not OK.
    CComVariant status;
    ASSERT_EQ(Call([&](LONG* c) { return manager->GetComponentStatus(&status, c); }), 0);
    CComComponentStatus busy;
    ASSERT_TRUE(RetrieveVARClass(&busy, &status));
    EXPECT_EQ(busy.GetName(), "Sensor Manager");
    EXPECT_EQ(busy.GetStatus(), 0);

    // The end cancels the pending sensor; its record is not delivered.
    EXPECT_EQ(Call([&](LONG* c) { return manager->EndRecordingSession(0, c); }), 0);
    EXPECT_EQ(ProbeCalls("storage EndStorageSession 0").size(), 1u);
    EXPECT_EQ(DeliveredRecords(0).size(), 3u);
    EXPECT_EQ(Call([&](LONG* c) { return manager->CollectMeasuredData(0, &at, c); }), -405);
    EXPECT_EQ(Call([&](LONG* c) { return manager->RequestSensorMeasurements(fast, &at, c); }), 0);
}

// A storage manager that goes away costs the record whose delivery met the failure, never the
// ones after it: the next call activates the storage manager afresh.
TEST_F(SensorManagerTest, RecordsAfterALostStorageManagerAreDeliveredAgain) {
    SetSensors("busprobe", {"FAST types=R8"});
    SetConfiguration({{"Main"}}, {{"FAST", 0}});
    StartPeers();
    ISensorManager* manager = InitManager();
    CComVariant at = Now();
    ASSERT_EQ(Call([&](LONG* c) { return manager->StartRecordingSession(0, 10.0f, &at, VARIANT_FALSE, c); }), 0);
    auto collect = [&](size_t waits) {
        CComVariant next = Now();
        EXPECT_EQ(Call([&](LONG* c) { return manager->CollectMeasuredData(0, &next, c); }), 0);
        EXPECT_TRUE(WaitUntil([&] { return ProbeCalls("busprobe WaitForMeasuredParameters").size() == waits; }));
    };
    collect(1);
    ASSERT_TRUE(WaitUntil([&] { return DeliveredRecords(0).size() == 1u; }));

    const std::vector<pid_t> storage = DeviceProcesses(m_folder.path(), "recvaultd");
    ASSERT_EQ(storage.size(), 1u);
    ::kill(storage[0], SIGKILL);
    ASSERT_TRUE(WaitUntil([&] { return kelptest::ProcessGone(storage[0]); }));
    collect(2);  // its delivery meets the lost host
    ASSERT_TRUE(WaitUntil([&] { return Logged("CallStorage()", "Storage manager call failed, the next call connects again"); }));
    collect(3);  // delivered through a new storage host
    ASSERT_TRUE(WaitUntil([&] { return DeliveredRecords(0).size() == 2u; }));
    EXPECT_EQ(DeliveredRecords(0)[1]->GetRecordNumber(), 3);
    EXPECT_TRUE(Logged("CallStorage()", "Storage manager connected again"));
    EXPECT_EQ(Call([&](LONG* c) { return manager->EndRecordingSession(0, c); }), 0);
}

TEST_F(SensorManagerTest, StorageAnswersAndTheCriticalReset) {
    SetSensors("busprobe", {"R status=240", "Q"});
    SetConfiguration({{"Reset"}, {"Quiet"}}, {{"R", 0}, {"Q", 1}});
    SetProbeScript({"storage InitiateStorageSession -87"});
    StartPeers();
    ISensorManager* manager = InitManager();

    // An SD card error: the session still runs and -87 is passed on, unless the caller aborts.
    CComVariant at = Now();
    EXPECT_EQ(Call([&](LONG* c) { return manager->StartRecordingSession(1, 5.0f, &at, VARIANT_TRUE, c); }), -87);
    EXPECT_EQ(ProbeCalls("storage EndStorageSession 1").size(), 1u);
    EXPECT_EQ(Call([&](LONG* c) { return manager->CollectMeasuredData(1, &at, c); }), -405);
    EXPECT_EQ(Call([&](LONG* c) { return manager->StartRecordingSession(0, 5.0f, &at, VARIANT_FALSE, c); }), -87);

    // A sensor answering status 240 makes the manager raise the critical-reset event.
    HANDLE reset = CreateEvent(nullptr, FALSE, FALSE, "__EvDoCriticalReset__");
    ASSERT_NE(reset, nullptr);
    EXPECT_EQ(Call([&](LONG* c) { return manager->CollectMeasuredData(0, &at, c); }), 0);
    EXPECT_EQ(WaitForSingleObject(reset, 15000), WAIT_OBJECT_0);
    CloseHandle(reset);
    EXPECT_TRUE(Logged("RequestReset()", "Do critical reset"));
    // The record that met the request was delivered; the session ends while the worker waits.
    EXPECT_EQ(DeliveredRecords(0).size(), 1u);
    EXPECT_EQ(Call([&](LONG* c) { return manager->EndRecordingSession(0, c); }), 0);
}

TEST_F(SensorManagerTest, SystemParametersFromTheBoard) {
    using namespace platform::simboard;
    SetSensors("busprobe", {});
    SetConfiguration({{"Sys", true, true}}, {});
    StartPeers();
    ISensorManager* manager = InitManager();

    Bytes monitor(152, 0);
    const float values[5] = {12.5f, 12.25f, 11.5f, 13.0f, 42.0f};
    const size_t offsets[5] = {64, 76, 68, 72, 144};
    for (int i = 0; i < 5; ++i) std::memcpy(monitor.data() + offsets[i], &values[i], 4);
    SetValue("MSP1:", "system_monitor", monitor);
    SetTemperature(21.5);

    CComVariant at = Now();
    ASSERT_EQ(Call([&](LONG* c) { return manager->StartRecordingSession(0, 60.0f, &at, VARIANT_FALSE, c); }), 0);
    CXmlData session;
    ASSERT_TRUE(UnpackRecorded(ProbeCalls("storage InitiateStorageSession 0")[0], &session));
    const CXmlParameters& declared = session.GetSystemData().GetParameters();
    ASSERT_EQ(declared.GetParameterCount(), 7);  // no GPS
    EXPECT_EQ(declared.GetParameter(0)->GetDescr(), "Input Voltage");
    EXPECT_EQ(declared.GetParameter(5)->GetType(), "VT_I4");
    EXPECT_EQ(declared.GetParameter(6)->GetRangeMin(), "-40");

    // A group without sensors delivers each collection at once.
    ClearRecordedCalls("MSP1:");
    EXPECT_EQ(Call([&](LONG* c) { return manager->CollectMeasuredData(0, &at, c); }), 0);
    auto records = DeliveredRecords(0);
    ASSERT_EQ(records.size(), 1u);
    CSensorDataValues* system = records[0]->GetSystemParameters();
    ASSERT_NE(system, nullptr);
    for (LONG id = 0; id < 5; ++id) EXPECT_EQ(system->LookupParameter(id)->GetValue()->fltVal, values[id]) << id;
    EXPECT_EQ(system->LookupParameter(5)->GetValue()->vt, VT_I4);  // total - available physical memory
    EXPECT_NEAR(system->LookupParameter(6)->GetValue()->fltVal, 21.5f, 0.5f);
    bool resetSeen = false;
    for (const platform::simboard::Call& call : RecordedCalls("MSP1:")) resetSeen = resetSeen || call.code == 0x42125;
    EXPECT_TRUE(resetSeen);

    // Without the monitor block a record still carries memory and temperature.
    FailCall("MSP1:", 0x42121, ERROR_GEN_FAILURE, 1);
    EXPECT_EQ(Call([&](LONG* c) { return manager->CollectMeasuredData(0, &at, c); }), 0);
    records = DeliveredRecords(0);
    ASSERT_EQ(records.size(), 2u);
    system = records[1]->GetSystemParameters();
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system->GetParameters().GetCount(), 2);
    EXPECT_NE(system->LookupParameter(5), nullptr);
    EXPECT_NE(system->LookupParameter(6), nullptr);
    EXPECT_EQ(Call([&](LONG* c) { return manager->EndRecordingSession(0, c); }), 0);
}

TEST_F(SensorManagerTest, GpsFromAnotherProcessThroughProbehubd) {
    SetSensors("busprobe", {"A"});
    SetConfiguration({{"Sys", true, true}}, {{"A", 0}});
    StartPeers(/*gpsInstalled=*/true);
    auto client = std::make_unique<CSensorManagerClient>("sensormanager_tests");
    ASSERT_TRUE(client->Create(TRUE, nullptr));
    ASSERT_EQ(client->Init(), 0);
    // The second client process sees the same manager.
    EXPECT_EQ(RunProgram(kClientProgram, {"groups", "1"}), 0);

    CSystemTime at = CSystemTime::GetCurrentTime();
    ASSERT_EQ(client->StartRecordingSession(0, 10.0f, at, FALSE), 0);
    EXPECT_EQ(RunProgram(kClientProgram, {"start", "0", "-400"}), 0);
    CXmlData session;
    ASSERT_TRUE(UnpackRecorded(ProbeCalls("storage InitiateStorageSession 0")[0], &session));
    EXPECT_EQ(session.GetSystemData().GetParameters().GetParameterCount(), 9);

    // Each collection takes the reading delivered since the one before, once; the worker delivers
    // the record when the sensor has answered.
    auto collect = [&](size_t delivered) {
        CSystemTime next = CSystemTime::GetCurrentTime();
        EXPECT_EQ(client->CollectMeasuredData(0, next), 0);
        EXPECT_TRUE(WaitUntil([&] { return DeliveredRecords(0).size() == delivered + 1; }));
    };
    collect(0);
    ASSERT_EQ(RunProgram(kClientProgram, {"gps", "59.5", "10.25", "1"}), 0);
    collect(1);
    ASSERT_EQ(RunProgram(kClientProgram, {"gps", "60.0", "11.0", "3"}), 0);
    collect(2);
    auto records = DeliveredRecords(0);
    ASSERT_EQ(records.size(), 3u);
    auto gps = [&](size_t r, LONG id) { return records[r]->GetSystemParameters()->LookupParameter(id); };
    // Record 1: no reading yet (0.0, status 68); record 2: the valid fix; record 3: the no-fix one.
    EXPECT_EQ(gps(0, 7)->GetValue()->dblVal, 0.0);
    EXPECT_EQ(gps(0, 7)->GetStatusCode(), 68);
    EXPECT_EQ(gps(1, 7)->GetValue()->dblVal, 59.5);
    EXPECT_EQ(gps(1, 8)->GetValue()->dblVal, 10.25);
    EXPECT_EQ(gps(1, 8)->GetStatusCode(), 0);
    EXPECT_EQ(gps(2, 7)->GetValue()->dblVal, 60.0);
    EXPECT_EQ(gps(2, 7)->GetStatusCode(), 84);
    EXPECT_EQ(client->EndRecordingSession(0), 0);
}

}  // namespace
}  // namespace sensormgrtest
