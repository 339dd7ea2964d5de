// The sensor manager's hot paths:
// - collecting and delivering one record of 20 sensors with 10 parameters each: the sensors answer
//   ready at once (an in-process sensor service), the storage manager is an in-process stub that
//   takes the packed record; one iteration is CollectMeasuredData plus the worker's pass that
//   fetches the 20 answers and delivers the record;
// - saving and loading a sensor list of 256 sensors;
// - probehubd's resident size over 10,000 collected records (one run; the figures are counters:
//   rss_before_kb after the first 100 records, rss_after_kb after all, rss_growth_kb).
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>

#include "common/VarClass.h"
#include "clients/SensorManagerClient.h"
#include "components/sensormanager/SensorList.h"
#include "components/sensormanager/SensorManagerImplement.h"
#include "components/sensormanager/tests/SensorManagerTestSupport.h"
#include "interfaces/ISensorService.h"
#include "interfaces/IStorageManager.h"
#include "platform/runtime/comserver.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "common/ComponentCall.h"
#include "platform/testsupport/ProcessTestSupport.h"

namespace {

// Together with kParameters this fixes the load of one record: 20 sensors of 10 values, 200 values
// in all.
constexpr int kSensors = 20;
constexpr int kParameters = 10;

// Sensors that are always ready with kParameters values.
class CBenchSensorService : public platform::IDispatchImpl<ISensorService>, public platform::ComObjectRootBase {
public:
    // A query for IDispatch is answered through ISensorService, the one interface this class
    // derives from.
    KELP_BEGIN_INTERFACE_MAP(CBenchSensorService)
    KELP_INTERFACE_ENTRY(ISensorService)
    KELP_INTERFACE_ENTRY2(IDispatch, ISensorService)
    KELP_END_INTERFACE_MAP()

    HRESULT Init(LONG* c) override { return ReturnCode(c, 0); }
    HRESULT GetNumberOfSensors(LONG* n, LONG* c) override {
        *n = kSensors;
        return ReturnCode(c, 0);
    }
    HRESULT RefreshSensor(LONG, LONG* c) override { return ReturnCode(c, 0); }
    // Describes sensor i under an id made from its index, SENSOR-00 to SENSOR-19, with points
    // numbered 0 to 9. The variant is initialised without being cleared first, so a value the
    // caller left in it would be lost.
    HRESULT GetSensorInfoObject(LONG i, VARIANT* v, LONG* c) override {
        CString id;
        id.Format("SENSOR-%02d", static_cast<int>(i));
        CXmlSensorInfo info(id, "Bench", "Bench", "B-1", "1", "", "", 0, FALSE);
        for (LONG k = 0; k < kParameters; ++k) {
            CString name;
            name.Format("P%d", static_cast<int>(k));
            info.GetParameters().AddParameter(new CXmlPoint(k, name, "VT_R8", "", "", "", ""));
        }
        VariantInit(v);
        return ReturnCode(c, StoreVARClass(&info, v) ? 0 : -6);
    }
    // Nothing is started here: the values are made when they are fetched, so requesting costs no
    // more than the call.
    HRESULT RequestMeasurements(LONG, VARIANT*, LONG* c) override { return ReturnCode(c, 0); }
    HRESULT GetMeasuredParameters(LONG, VARIANT*, LONG* c) override { return ReturnCode(c, -3); }
    HRESULT GetMeasuredParametersAsync(LONG, VARIANT*, LONG* c) override { return ReturnCode(c, 0); }
    // Builds the answer on the spot, without waiting. Its id has the same format as in
    // GetSensorInfoObject and its point numbers are the same 0 to 9, so the values fit the sensor
    // listed under this index. Point k carries k * 1.5, from 0 to 13.5.
    HRESULT WaitForMeasuredParameters(LONG i, VARIANT* v, LONG* c) override {
        CString id;
        id.Format("SENSOR-%02d", static_cast<int>(i));
        CSensorDataValues values(id, 0, 0.0);
        for (LONG k = 0; k < kParameters; ++k) values.SetParameterDouble(k * 1.5, k, 0, 0.0);
        VariantInit(v);
        return ReturnCode(c, StoreVARClass(&values, v) ? 0 : -6);
    }
    // Being ready at the first question is what lets one pass of HandlePendingGroup fetch all the
    // answers.
    HRESULT IsMeasurementReady(LONG, VARIANT_BOOL* ready, LONG* c) override {
        *ready = VARIANT_TRUE;
        return ReturnCode(c, 0);
    }
    HRESULT CancelPendingData(LONG, LONG* c) override { return ReturnCode(c, 0); }
    HRESULT CancelMeasurements(LONG, LONG* c) override { return ReturnCode(c, 0); }
    // Both strings come back null, so the caller has nothing to free.
    HRESULT GetDependencyID(LONG, BSTR* id, BSTR* descr, LONG* c) override {
        *id = nullptr;
        *descr = nullptr;
        return ReturnCode(c, 0);
    }
    HRESULT ResetSensorPower(LONG, LONG* c) override { return ReturnCode(c, 0); }
    HRESULT InitTestMode(VARIANT*, LONG* c) override { return ReturnCode(c, -3); }
    HRESULT GetComponentStatus(VARIANT*, LONG* c) override { return ReturnCode(c, -3); }
    HRESULT RecoverFromSleep(LONG* c) override { return ReturnCode(c, 0); }
    HRESULT DelivereInputParameter(LONG, LONG, VARIANT*, LONG* c) override { return ReturnCode(c, 0); }
    HRESULT GetSensorErrorStatus(LONG, LONG* e, LONG* r, LONG* c) override {
        *e = 0;
        *r = 0;
        return ReturnCode(c, 0);
    }
};

// Takes every record and counts it.
class CBenchStorage : public platform::IDispatchImpl<IStorageManager>, public platform::ComObjectRootBase {
public:
    KELP_BEGIN_INTERFACE_MAP(CBenchStorage)
    KELP_INTERFACE_ENTRY(IStorageManager)
    KELP_INTERFACE_ENTRY2(IDispatch, IStorageManager)
    KELP_END_INTERFACE_MAP()

    HRESULT Init(LONG* c) override { return ReturnCode(c, 0); }
    HRESULT SetRootFolder(BSTR, LONG* c) override { return ReturnCode(c, 0); }
    HRESULT InitiateStorageSession(LONG, VARIANT*, VARIANT_BOOL, LONG, LONG* c) override { return ReturnCode(c, 0); }
    // Accepts a record by its form alone, an array of bytes, and does not unpack it, so unpacking
    // adds nothing to the measured time. The call is counted before the check, so a refused record
    // raises the count too.
    HRESULT DeliverRecord(LONG, VARIANT* v, LONG* c) override {
        ++delivered;
        return ReturnCode(c, v != nullptr && v->vt == (VT_ARRAY | VT_UI1) ? 0 : -6);
    }
    HRESULT EndStorageSession(LONG, LONG* c) override { return ReturnCode(c, 0); }
    // This stub keeps no records, so the queries for records, sessions and files from here on
    // answer -3 and leave their output arguments untouched.
    HRESULT GetLastRecord(LONG, VARIANT*, LONG* c) override { return ReturnCode(c, -3); }
    HRESULT GetNoOfHistoryRecords(LONG, LONG*, LONG* c) override { return ReturnCode(c, -3); }
    HRESULT GetHistoryRecord(LONG, LONG, VARIANT*, LONG* c) override { return ReturnCode(c, -3); }
    HRESULT GetNoOfSessions(LONG*, LONG* c) override { return ReturnCode(c, -3); }
    HRESULT IsSessionsActive(LONG, VARIANT_BOOL*, LONG* c) override { return ReturnCode(c, -3); }
    HRESULT GetSessionStatus(LONG, VARIANT*, LONG* c) override { return ReturnCode(c, -3); }
    HRESULT GetSessionFileInfo(LONG, VARIANT*, LONG* c) override { return ReturnCode(c, -3); }
    HRESULT GetComponentStatus(VARIANT*, LONG* c) override { return ReturnCode(c, -3); }
    HRESULT RecoverFromSleep(LONG* c) override { return ReturnCode(c, 0); }
    HRESULT GetRootFolder(BSTR*, VARIANT_BOOL*, LONG* c) override { return ReturnCode(c, -3); }
    HRESULT GetLastRecordValues(LONG, VARIANT*, LONG* c) override { return ReturnCode(c, -3); }
    HRESULT RegisterRecordListener(LONG, BSTR, LONG* c) override { return ReturnCode(c, -3); }
    HRESULT FormatDisk(LONG, LONG* c) override { return ReturnCode(c, -3); }

    // Read by the benchmark through the object pointer from MakeInProcess, as the interface has no
    // call for it.
    long delivered = 0;
};

// Creates a T and hands it out twice: as the interface, which is returned, and as the object
// itself, for access to members the interface lacks. The object pointer holds no reference of its
// own, so it is good only while the interface is held.
template <class T, class I>
I* MakeInProcess(T** object) {
    void* pv = nullptr;
    platform::ComObjectNoLock<T>::CreateInstance(platform::IidOf<I>(), &pv);
    *object = static_cast<T*>(static_cast<I*>(pv));
    // The void pointer holds an I*, so it must be cast back to I* first. A direct cast to T* would
    // skip the address adjustment that a class with several bases can need.
    return static_cast<I*>(pv);
}

void BM_CollectAndDeliverRecord(benchmark::State& state) {
    platform::ScopedDeviceFolder folder{"kelp-bench-probehub"};
    // COM is entered before the block and left after it, so the service, the manager and the
    // variant are destroyed while COM is still up.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        CSensorServiceComponent service("bench");
        CBenchSensorService* serviceObject = nullptr;
        // Setting the interface pointer directly puts the stub in place of a created component, so
        // calls go straight to the object in this process.
        service.m_pInterface = MakeInProcess<CBenchSensorService, ISensorService>(&serviceObject);
        CBenchStorage* storage = nullptr;
        CSensorManagerImplement manager;
        manager.GetStorageManager().m_pInterface = MakeInProcess<CBenchStorage, IStorageManager>(&storage);
        // The sensors must be read before the group is set up, because the loop below takes its
        // ids from the manager's list. After SkipWithError the measuring loop does not run.
        if (manager.ReadServiceSensors(&service) != 0) state.SkipWithError("sensors not read");
        auto* setup = new CRecorderGroupSetup();
        for (int i = 0; i < manager.GetSensorInfoCount(); ++i) setup->AddSensor(manager.GetSensorInfo(i)->GetID());
        manager.GetGroupsSetup().AddGroupSetup(setup);
        // The group's setup and its collecting record are both added as the first entry of their
        // lists, and the index 0 in the calls below refers to them.
        manager.GetCollectingGroups().Add(new CCollectingGroupDataValues());
        CSystemTime now = CSystemTime::GetCurrentTime();
        CComVariant at;
        StoreVARClass(&now, &at);
        if (manager.StartRecordingSession(0, 10.0f, &at, VARIANT_FALSE) != 0) state.SkipWithError("no session");
        // Fetched once, as the list of collecting groups is not changed during the loop.
        CCollectingGroupDataValues* record = manager.GetCollectingGroups().GetAt(0);

        for (auto _ : state) {
            // Starts the record, and the pass below completes it in the same iteration. The time
            // stamp is the same for all iterations.
            manager.CollectMeasuredData(0, &at);
            // HandlePendingGroup is called with the record's lock held. The lock ends with the
            // iteration, so it is free again before the next CollectMeasuredData.
            CSingleLock lock(&record->GetRecordLock(), TRUE);
            benchmark::DoNotOptimize(manager.HandlePendingGroup(record, 0, FALSE));
        }
        // To be compared with the iteration count: a lower number means that some passes delivered
        // nothing. It is read while the manager still holds the stub.
        state.counters["delivered"] = static_cast<double>(storage->delivered);
        manager.EndRecordingSession(0);
    }
    CoUninitialize();
}
BENCHMARK(BM_CollectAndDeliverRecord)->Unit(benchmark::kMicrosecond);

void BM_SensorListSaveAndLoad256(benchmark::State& state) {
    platform::ScopedDeviceFolder folder{"kelp-bench-sensorlist"};
    CSensorList list;
    for (int i = 0; i < 256; ++i) {
        CString id;
        id.Format("SENSOR-%03d", i);
        CXmlSensorInfo info(id, "Bench", "Wind sensor", "WS-425", "SN-0001234", "", "", 0, FALSE);
        // The entries are spread over three groups: 86 in group 0 (indexes 0, 3, up to 255) and 85
        // each in groups 1 and 2.
        list.Add(new CSensorListEntry(&info))->SetGroupIndex(i % 3);
    }
    for (auto _ : state) {
        if (!list.SaveFileSensorList(CSensorList::kDefaultPath)) state.SkipWithError("save failed");
        // A new list for each load, so the check for 256 entries sees what came from the file and
        // nothing from an earlier round. Its destruction is part of the measured time.
        CSensorList loaded;
        if (!loaded.LoadFileSensorList(CSensorList::kDefaultPath) || loaded.GetCount() != 256)
            state.SkipWithError("load failed");
    }
}
BENCHMARK(BM_SensorListSaveAndLoad256)->Unit(benchmark::kMillisecond);

using kelptest::ResidentKb;

// The sensor manager's test fixture, run by hand: one device folder with every peer.
class ProbehubdRun : public sensormgrtest::SensorManagerTest {
public:
    // The test framework declares this as pure virtual, so it needs a body before the fixture can
    // be created by hand. No test runs through it.
    void TestBody() override {}
    // Makes the fixture's protected SetUp callable from the benchmark; Stop does the same for
    // TearDown.
    void Start() { SetUp(); }
    void Stop() { TearDown(); }
    using SensorManagerTest::StartPeers;
    // Identifies this run's processes among others of the same name. The reference is good while
    // the run object lives.
    const std::string& Folder() { return m_folder.path(); }
};

void BM_ProbehubdResidentSize(benchmark::State& state) {
    constexpr int kRecords = 10000;
    for (auto _ : state) {
        ProbehubdRun run;
        run.Start();
        // Sensor A has ten R8 values. The sensors and the configuration are laid down before
        // StartPeers, so they are in place when the peers come up.
        sensormgrtest::SetSensors("busprobe", {"A types=R8,R8,R8,R8,R8,R8,R8,R8,R8,R8", "B"});
        sensormgrtest::SetConfiguration({{"Main", true, true}}, {{"A", 0}, {"B", 0}});
        run.StartPeers();
        {
            // The client lives in an inner block so that it lets go of the sensor manager before
            // run.Stop() takes the peers down.
            CSensorManagerClient client("bench");
            if (!client.Create(TRUE, nullptr) || client.Init() != 0) {
                state.SkipWithError("no sensor manager");
                break;
            }
            // Exactly one process may match: with none there is nothing to measure, and with
            // several the figures could belong to the wrong one.
            const auto hosts = kelptest::DeviceProcesses(run.Folder(), "probehubd");
            if (hosts.size() != 1) {
                state.SkipWithError("probehubd not found");
                break;
            }
            CSystemTime at = CSystemTime::GetCurrentTime();
            client.StartRecordingSession(0, 1.0f, at, FALSE);
            long before = 0;
            for (int i = 0; i < kRecords; ++i) {
                // Each record gets its own time, unlike in BM_CollectAndDeliverRecord, and the
                // requests follow one another without a pause.
                at = CSystemTime::GetCurrentTime();
                client.CollectMeasuredData(0, at);
                // Taken after the call with i at 100, the 101st, so start-up memory is already
                // included and the growth covers the remaining 9,899 calls.
                if (i == 100) before = ResidentKb(hosts[0]);
            }
            // Read before the session ends, so memory the session still holds is counted.
            const long after = ResidentKb(hosts[0]);
            client.EndRecordingSession(0);
            state.counters["rss_before_kb"] = static_cast<double>(before);
            state.counters["rss_after_kb"] = static_cast<double>(after);
            state.counters["rss_growth_kb"] = static_cast<double>(after - before);
            // Counts what reached the storage side, not what was asked for, so it shows how many
            // of the 10,000 requests the memory figures rest on. It must be read before
            // run.Stop().
            state.counters["records"] = static_cast<double>(sensormgrtest::DeliveredRecords(0).size());
        }
        run.Stop();
    }
}
// One iteration is a whole run of 10,000 records, so the library must not repeat it to reach its
// usual minimum time.
BENCHMARK(BM_ProbehubdResidentSize)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
