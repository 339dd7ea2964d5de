// Stand-ins of the storage and sensor managers for the communication server's benchmarks,
// registered under the managers' in-process ProgIDs so that recvaultd and probehubd host them:
// the storage manager accepts the record listeners and answers every GetLastRecord with the next
// record of its group (20 sensors of 10 parameters, numbered from 1), so that whoever sets a
// listener's event has one more record forwarded; the sensor manager's group setup has one group
// with real-time output. Everything else answers "not supported" (-3).
#include <atomic>
#include <string>
#include <vector>

#include "common/ComponentCall.h"
#include "common/SystemTime.h"
#include "common/VarClass.h"
#include "common/RecorderObjects.h"
#include "interfaces/ISensorManager.h"
#include "interfaces/IStorageManager.h"
#include "platform/runtime/comserver.h"
#include "platform/runtime/oleauto.h"
#include "xmlmodel/XmlData.h"
#include "xmlmodel/XmlDataParameters.h"
#include "xmlmodel/XmlSensorInformation.h"

namespace storage_standin {

// Bounds the accepted group indexes and sizes the counter array s_numbers, so the two can't drift
// apart: 0, 1 and 2 are valid.
constexpr int kGroups = 3;
constexpr int kSensors = 20;
// With kSensors this fixes the load per record: 20 sensors of 10 parameters make 200 points, all
// built anew on each GetLastRecord call.
constexpr int kParameters = 10;

// Objects of this class hold no state of their own; the only data kept between calls is the static
// record counters, so releasing an object and creating another in the same process carries the
// numbering on.
class CStorageStandIn : public platform::IDispatchImpl<IStorageManager>, public platform::ComObjectRootBase {
public:
    KELP_BEGIN_INTERFACE_MAP(CStorageStandIn)
    KELP_INTERFACE_ENTRY(IStorageManager)
    KELP_INTERFACE_ENTRY2(IDispatch, IStorageManager)
    KELP_END_INTERFACE_MAP()

    HRESULT Init(LONG* plReturCode) override { return ReturnCode(plReturCode, 0); }
    // Only checks the group index; the listener's name is ignored and nothing is stored or opened.
    // No event is ever set from here, so a record moves only when someone else sets the listener's
    // event.
    HRESULT RegisterRecordListener(LONG lGroupIndex, BSTR, LONG* plReturCode) override {
        return ReturnCode(plReturCode, lGroupIndex >= 0 && lGroupIndex < kGroups ? 0 : -2);
    }
    // Not a plain read: each successful call uses up a number. Two callers reading the same group
    // share one sequence, so if they alternate, one gets 1, 3, 5 and the other 2, 4, 6.
    HRESULT GetLastRecord(LONG lGroupIndex, VARIANT* pvRecordObject, LONG* plReturCode) override {
        // Must come before any use of lGroupIndex as a subscript of s_numbers. A refused call also
        // leaves the numbering as it was.
        if (lGroupIndex < 0 || lGroupIndex >= kGroups || pvRecordObject == nullptr) return ReturnCode(plReturCode, -2);
        CXmlData record("BENCH", std::to_string(lGroupIndex).c_str(), "Group");
        // Sensor IDs count from 0, S0 to S19, while the parameter IDs below count from 1 to 10;
        // hence the different loop bounds.
        for (int s = 0; s < kSensors; ++s) {
            auto* sensor = new CXmlSensorInfo(("S" + std::to_string(s)).c_str(), "Bench sensor", "KS-Probe", "P1", "1",
                                              "", "", 1, FALSE);
            for (int p = 1; p <= kParameters; ++p)
                sensor->GetParameters().AddParameter(new CXmlPoint(p, "Value", "VT_R4", "u", "", "", "", FALSE));
            // The sensor is added after its parameters are complete. It and its points are handed
            // over as raw pointers and not deleted here.
            record.AddSensorData(sensor);
        }
        // The pre-increment of a zeroed counter makes the first record number 1, and being atomic
        // it gives simultaneous calls different numbers. The number is spent before the record is
        // stored: if storing number 5 fails, the caller gets -1 and the next record is 6.
        record.SetRecordInfo(++s_numbers[lGroupIndex], CSystemTime::GetCurrentTime(), 1.0);
        return ReturnCode(plReturCode, StoreVARClass(&record, pvRecordObject) ? 0 : -1);
    }

    // The refusing methods from here on leave their output arguments unwritten, so a caller must
    // look at the return code before using them.
    HRESULT SetRootFolder(BSTR, LONG* c) override { return ReturnCode(c, -3); }
    HRESULT InitiateStorageSession(LONG, VARIANT*, VARIANT_BOOL, LONG, LONG* c) override { return ReturnCode(c, -3); }
    HRESULT DeliverRecord(LONG, VARIANT*, LONG* c) override { return ReturnCode(c, -3); }
    HRESULT EndStorageSession(LONG, LONG* c) override { return ReturnCode(c, -3); }
    HRESULT GetNoOfHistoryRecords(LONG, LONG*, LONG* c) override { return ReturnCode(c, -3); }
    HRESULT GetHistoryRecord(LONG, LONG, VARIANT*, LONG* c) override { return ReturnCode(c, -3); }
    HRESULT GetNoOfSessions(LONG*, LONG* c) override { return ReturnCode(c, -3); }
    HRESULT IsSessionsActive(LONG, VARIANT_BOOL*, LONG* c) override { return ReturnCode(c, -3); }
    HRESULT GetSessionStatus(LONG, VARIANT*, LONG* c) override { return ReturnCode(c, -3); }
    HRESULT GetSessionFileInfo(LONG, VARIANT*, LONG* c) override { return ReturnCode(c, -3); }
    HRESULT GetComponentStatus(VARIANT*, LONG* c) override { return ReturnCode(c, -3); }
    // Reports success without touching anything; the record numbers run on.
    HRESULT RecoverFromSleep(LONG* c) override { return ReturnCode(c, 0); }
    HRESULT GetRootFolder(BSTR*, VARIANT_BOOL*, LONG* c) override { return ReturnCode(c, -3); }
    HRESULT GetLastRecordValues(LONG, VARIANT*, LONG* c) override { return ReturnCode(c, -3); }
    HRESULT FormatDisk(LONG, LONG* c) override { return ReturnCode(c, -3); }

private:
    // One numbering per group for the whole host, whichever object is asked.
    static inline std::atomic<LONG> s_numbers[kGroups] = {};
};

// Stateless: the group setup is built anew for each caller, and no measurement or recording can be
// started through it.
class CSensorStandIn : public platform::IDispatchImpl<ISensorManager>, public platform::ComObjectRootBase {
public:
    KELP_BEGIN_INTERFACE_MAP(CSensorStandIn)
    KELP_INTERFACE_ENTRY(ISensorManager)
    KELP_INTERFACE_ENTRY2(IDispatch, ISensorManager)
    KELP_END_INTERFACE_MAP()

    HRESULT Init(LONG* c) override { return ReturnCode(c, 0); }
    // The setup is a local object, so it has to be stored into the caller's VARIANT before the
    // return; a failure to store it gives -1, a null pointer -2.
    HRESULT GetGroupsSetupObject(VARIANT* pvGroupsSetup, LONG* c) override {
        if (pvGroupsSetup == nullptr) return ReturnCode(c, -2);
        CRecorderSetup setup;
        setup.AddGroupSetup(new CRecorderGroupSetup("Group", 1, 0, 1.0f, 0, 0.0f, 0, 0, 1, 0, 0));
        return ReturnCode(c, StoreVARClass(&setup, pvGroupsSetup) ? 0 : -1);
    }
    HRESULT RefreshConfig(LONG* c) override { return ReturnCode(c, -3); }
    HRESULT RefreshSensor(BSTR, LONG* c) override { return ReturnCode(c, -3); }
    HRESULT GetSensorInformationObject(VARIANT*, LONG* c) override { return ReturnCode(c, -3); }
    HRESULT RequestSensorMeasurements(BSTR, VARIANT*, LONG* c) override { return ReturnCode(c, -3); }
    HRESULT GetMeasuredSensorAsync(BSTR, VARIANT*, LONG* c) override { return ReturnCode(c, -3); }
    HRESULT WaitForMeasuredSensor(BSTR, VARIANT*, LONG* c) override { return ReturnCode(c, -3); }
    HRESULT CancelSensorMeasurement(BSTR, LONG* c) override { return ReturnCode(c, -3); }
    HRESULT StartRecordingSession(LONG, FLOAT, VARIANT*, VARIANT_BOOL, LONG* c) override { return ReturnCode(c, -3); }
    HRESULT CollectMeasuredData(LONG, VARIANT*, LONG* c) override { return ReturnCode(c, -3); }
    HRESULT EndRecordingSession(LONG, LONG* c) override { return ReturnCode(c, -3); }
    HRESULT GetComponentStatus(VARIANT*, LONG* c) override { return ReturnCode(c, -3); }
    HRESULT RecoverFromSleep(LONG* c) override { return ReturnCode(c, 0); }
    HRESULT DeliverGPSData(VARIANT*, LONG* c) override { return ReturnCode(c, -3); }
};

// The map is a function-local static, built once at the first call, so the returned reference
// stays valid after the call. Both entries use the real managers' class and program IDs, which is
// why clients reach these classes without any change.
const std::vector<platform::ObjectMapEntry>& ObjectMap() {
    static const std::vector<platform::ObjectMapEntry> map = {
        platform::ObjectEntry<CStorageStandIn>(
            {.clsid = CLSID_StorageManager, .classText = "StorageManager Class", .progId = kProgIdStorageManager}),
        platform::ObjectEntry<CSensorStandIn>(
            {.clsid = CLSID_SensorManager, .classText = "SensorManager Class", .progId = kProgIdSensorManager}),
    };
    return map;
}

}  // namespace storage_standin

using storage_standin::ObjectMap;
// Used at global scope with the unqualified name, which the using-declaration above brings out of
// the namespace.
KELP_COMPONENT_LIBRARY(ObjectMap)
