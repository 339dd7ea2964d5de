// The fake components of the client wrapper tests (see fakerecorders.h).
#include "clients/tests/fakerecorders.h"

#include <vector>

#include "common/VarClass.h"
#include "interfaces/IGroupRecorder.h"
#include "interfaces/ISensorManager.h"
#include "interfaces/IStorageManager.h"
#include "interfaces/ITimeManager.h"
#include "platform/runtime/comserver.h"
#include "platform/runtime/oleauto.h"

// Four scripted COM objects work from one FakeRecordersScript, which this function creates on the
// first call and hands out by the same pointer from then on. An interface method calls Begin to
// wipe the last record, stores its [in] arguments, fills its [out] parameters from the out*
// fields, and returns through Finish. The macros build the methods whose shape repeats. A test
// finds this function by its unmangled name with dlsym, sets the answers, makes a call and then
// reads the record; it must not delete the script, which the objects keep using.
extern "C" __attribute__((visibility("default"))) FakeRecordersScript* KelpFakeRecordersScript() {
    static FakeRecordersScript* script = new FakeRecordersScript;
    return script;
}

namespace {

// Goes through the exported function, so the objects and the test work on the same script,
// whichever of them asks first.
FakeRecordersScript& S() { return *KelpFakeRecordersScript(); }

// Starts recording a call.
void Begin(const char* method) {
    // Begin has to run before an argument is stored, because it clears the fields that arguments
    // go into. calls goes on counting, and hr, code and the out* answers are left as the test set
    // them.
    FakeRecordersScript& s = S();
    ++s.calls;
    s.method = method;
    s.longs.clear();
    s.floats.clear();
    s.i64 = 0;
    // 0x5A5A is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a passed FALSE can be told
    // from a method that takes no VARIANT_BOOL.
    s.vb = 0x5A5A;
    s.text = "";
    s.variantPresent = false;
    s.inBytes.clear();
}

// Records an [in] VARIANT* in two parts: whether a pointer came, and its bytes if they can be
// locked. A VARIANT without a byte array thus gives variantPresent true and empty inBytes.
void InVariant(VARIANT* pv) {
    FakeRecordersScript& s = S();
    s.variantPresent = pv != nullptr;
    const BYTE* data = nullptr;
    size_t size = 0;
    // The null test has to stay first, as && then skips the lock. The unlock pairs with a
    // successful lock, so it sits inside the branch.
    if (pv != nullptr && varclass_detail::LockVariantBytes(pv, &data, &size)) {
        s.inBytes.assign(data, data + size);
        varclass_detail::UnlockVariantBytes(pv);
    }
}

void OutVariant(VARIANT* pv) {
    if (pv == nullptr) return;
    // The caller's VARIANT is treated as uninitialised: its old content is overwritten, not
    // released.
    VariantInit(pv);
    const std::vector<BYTE>& bytes = S().outBytes;
    if (!bytes.empty()) varclass_detail::BytesToVariant(bytes.data(), bytes.size(), pv);
}

// With hr = S_OK and code = 5 the caller sees a call that succeeded and reports 5. A null
// plReturCode is skipped, and hr is still returned.
HRESULT Finish(LONG* plReturCode) {
    if (plReturCode != nullptr) *plReturCode = S().code;
    return S().hr;
}

// A call with no arguments but its result code.
#define FAKE_PLAIN(Name)                      \
    HRESULT Name(LONG* plReturCode) override { \
        Begin(#Name);                          \
        return Finish(plReturCode);            \
    }

// For methods whose one [in] argument is a group index, which ends up in longs[0]. #Name turns the
// method name into the recorded text, and override makes the build fail if the interface has no
// such method.
#define FAKE_GROUP_ONLY(Name)                                   \
    HRESULT Name(LONG lGroupIndex, LONG* plReturCode) override { \
        Begin(#Name);                                            \
        S().longs.push_back(lGroupIndex);                        \
        return Finish(plReturCode);                              \
    }

// Takes no name, since the method is called GetComponentStatus in each class that uses it. The
// bytes come from the same outBytes as other [out] VARIANTs, so a test sets them for the call it
// is about to make.
#define FAKE_STATUS()                                                             \
    HRESULT GetComponentStatus(VARIANT* pvComponentStatus, LONG* plReturCode) override { \
        Begin("GetComponentStatus");                                              \
        OutVariant(pvComponentStatus);                                            \
        return Finish(plReturCode);                                               \
    }

#define FAKE_MAP(Class, I)                  \
    KELP_BEGIN_INTERFACE_MAP(Class)         \
    KELP_INTERFACE_ENTRY(I)                 \
    KELP_INTERFACE_ENTRY2(IDispatch, I)     \
    KELP_END_INTERFACE_MAP()

class CFakeTimeManager : public platform::IDispatchImpl<ITimeManager>, public platform::ComObjectRootBase {
public:
    FAKE_MAP(CFakeTimeManager, ITimeManager)
    FAKE_PLAIN(Init)
    FAKE_STATUS()
    FAKE_PLAIN(RecoverFromSleep)
    HRESULT RequestTimeAdjustment(LONGLONG i64MilliSeconds, VARIANT_BOOL* pvbRequestAccepted,
                                  LONG* plReturCode) override {
        // i64 takes the [in] milliseconds while outI64 holds the [out] ones, so a prepared answer
        // cannot be mistaken for an argument.
        Begin("RequestTimeAdjustment");
        S().i64 = i64MilliSeconds;
        if (pvbRequestAccepted) *pvbRequestAccepted = S().outBool;
        return Finish(plReturCode);
    }
    // Nothing carries over from RequestTimeAdjustment: after a request for 1500 this still answers
    // outI64, and the recorded i64 is 0 again.
    HRESULT GetRequestedTimeAdjustment(LONGLONG* pi64MilliSeconds, LONG* plReturCode) override {
        Begin("GetRequestedTimeAdjustment");
        if (pi64MilliSeconds) *pi64MilliSeconds = S().outI64;
        return Finish(plReturCode);
    }
    FAKE_PLAIN(CommitTimeAdjustment)
    FAKE_PLAIN(CancelTimeAdjustment)
};

// Keeps no state of its own: starting or stopping a group leaves just the record behind, so
// GetStatus answers outBytes whatever was started before.
class CFakeGroupRecorder : public platform::IDispatchImpl<IGroupRecorder>, public platform::ComObjectRootBase {
public:
    FAKE_MAP(CFakeGroupRecorder, IGroupRecorder)
    FAKE_PLAIN(Init)
    HRESULT StartGroup(LONG lGroupIndex, FLOAT fInterval, LONG* plReturCode) override {
        Begin("StartGroup");
        S().longs.push_back(lGroupIndex);
        S().floats.push_back(fInterval);
        return Finish(plReturCode);
    }
    FAKE_GROUP_ONLY(StopGroup)
    HRESULT StartAll(FLOAT fInterval0, FLOAT fInterval1, FLOAT fInterval2, LONG* plReturCode) override {
        Begin("StartAll");
        // The intervals land in parameter order, floats[0] to floats[2]; longs stays empty, as
        // Begin left it.
        S().floats = {fInterval0, fInterval1, fInterval2};
        return Finish(plReturCode);
    }
    FAKE_PLAIN(StopAll)
    HRESULT GetStatus(VARIANT* pvStatus, LONG* plReturCode) override {
        Begin("GetStatus");
        OutVariant(pvStatus);
        return Finish(plReturCode);
    }
    FAKE_PLAIN(ReloadConfig)
    HRESULT RecoverFromPowerUp(LONG lPowerUpReason, LONG* plReturCode) override {
        Begin("RecoverFromPowerUp");
        S().longs.push_back(lPowerUpReason);
        return Finish(plReturCode);
    }
    FAKE_STATUS()
    FAKE_PLAIN(RecoverFromSleep)
    HRESULT RegisterRecorderChangedListener(BSTR bstrEventName, LONG* plReturCode) override {
        Begin("RegisterRecorderChangedListener");
        S().text = BSTRToCString(bstrEventName);
        return Finish(plReturCode);
    }
    HRESULT PrepareForTimeAdjustment(LONGLONG i64AdjustMs, LONG* plReturCode) override {
        Begin("PrepareForTimeAdjustment");
        S().i64 = i64AdjustMs;
        return Finish(plReturCode);
    }
    // The name has three m's in a row. It overrides the interface's method and the recorded text
    // repeats it, so a test has to compare with this very spelling.
    HRESULT TimeAdjustmentCommmitted(LONGLONG i64AdjustMs, LONG* plReturCode) override {
        Begin("TimeAdjustmentCommmitted");
        S().i64 = i64AdjustMs;
        return Finish(plReturCode);
    }
    // Index 3 with a null argument object is recorded as longs {3} and variantPresent false, which
    // differs from an object that came without bytes.
    HRESULT StartGroupEx(LONG lGroupIndex, VARIANT* pvGroupStartArguments, LONG* plReturCode) override {
        Begin("StartGroupEx");
        S().longs.push_back(lGroupIndex);
        InVariant(pvGroupStartArguments);
        return Finish(plReturCode);
    }
    HRESULT StartAllEx(VARIANT* pvRecorderStartArguments, LONG* plReturCode) override {
        Begin("StartAllEx");
        InVariant(pvRecorderStartArguments);
        return Finish(plReturCode);
    }
};

// No session or record is kept: the getters answer from outLong, outBool, outText and outBytes,
// whatever group or index is asked for and whether or not a session was initiated.
class CFakeStorageManager : public platform::IDispatchImpl<IStorageManager>, public platform::ComObjectRootBase {
public:
    FAKE_MAP(CFakeStorageManager, IStorageManager)
    FAKE_PLAIN(Init)
    HRESULT SetRootFolder(BSTR bstrFolderName, LONG* plReturCode) override {
        Begin("SetRootFolder");
        S().text = BSTRToCString(bstrFolderName);
        return Finish(plReturCode);
    }
    HRESULT InitiateStorageSession(LONG lGroupIndex, VARIANT* pvDataObject, VARIANT_BOOL vbStoreToFile,
                                   LONG lHistorySize, LONG* plReturCode) override {
        Begin("InitiateStorageSession");
        // longs takes the LONG arguments in order, though a VARIANT and a flag stand between them:
        // group 2 with a history size of 100 gives {2, 100}.
        S().longs = {lGroupIndex, lHistorySize};
        InVariant(pvDataObject);
        S().vb = vbStoreToFile;
        return Finish(plReturCode);
    }
    HRESULT DeliverRecord(LONG lGroupIndex, VARIANT* pvRecordObject, LONG* plReturCode) override {
        Begin("DeliverRecord");
        S().longs.push_back(lGroupIndex);
        InVariant(pvRecordObject);
        return Finish(plReturCode);
    }
    FAKE_GROUP_ONLY(EndStorageSession)
    HRESULT GetLastRecord(LONG lGroupIndex, VARIANT* pvRecordObject, LONG* plReturCode) override {
        Begin("GetLastRecord");
        S().longs.push_back(lGroupIndex);
        // OutVariant leaves variantPresent alone, so the field stays false here even when the
        // caller passed a pointer.
        OutVariant(pvRecordObject);
        return Finish(plReturCode);
    }
    HRESULT GetNoOfHistoryRecords(LONG lGroupIndex, LONG* plCount, LONG* plReturCode) override {
        Begin("GetNoOfHistoryRecords");
        S().longs.push_back(lGroupIndex);
        if (plCount) *plCount = S().outLong;
        return Finish(plReturCode);
    }
    HRESULT GetHistoryRecord(LONG lGroupIndex, LONG lHistoryIndex, VARIANT* pvRecordObject,
                             LONG* plReturCode) override {
        Begin("GetHistoryRecord");
        S().longs = {lGroupIndex, lHistoryIndex};
        OutVariant(pvRecordObject);
        return Finish(plReturCode);
    }
    HRESULT GetNoOfSessions(LONG* plCount, LONG* plReturCode) override {
        Begin("GetNoOfSessions");
        S().variantPresent = plCount != nullptr;  // records whether a pointer came
        if (plCount) *plCount = S().outLong;
        return Finish(plReturCode);
    }
    HRESULT IsSessionsActive(LONG lGroupIndex, VARIANT_BOOL* pvbActive, LONG* plReturCode) override {
        Begin("IsSessionsActive");
        S().longs.push_back(lGroupIndex);
        if (pvbActive) *pvbActive = S().outBool;
        return Finish(plReturCode);
    }
    HRESULT GetSessionStatus(LONG lGroupIndex, VARIANT* pvStatusObject, LONG* plReturCode) override {
        Begin("GetSessionStatus");
        S().longs.push_back(lGroupIndex);
        OutVariant(pvStatusObject);
        return Finish(plReturCode);
    }
    HRESULT GetSessionFileInfo(LONG lGroupIndex, VARIANT* pvFileInfoObject, LONG* plReturCode) override {
        Begin("GetSessionFileInfo");
        S().longs.push_back(lGroupIndex);
        OutVariant(pvFileInfoObject);
        return Finish(plReturCode);
    }
    FAKE_STATUS()
    FAKE_PLAIN(RecoverFromSleep)
    HRESULT GetRootFolder(BSTR* pbstrFolderName, VARIANT_BOOL* pvbIsLocked, LONG* plReturCode) override {
        Begin("GetRootFolder");
        // A new BSTR is made whenever a pointer came, also when hr is a failure, and the caller
        // has to free it.
        if (pbstrFolderName) *pbstrFolderName = CStringToBSTR(S().outText);
        if (pvbIsLocked) *pvbIsLocked = S().outBool;
        return Finish(plReturCode);
    }
    HRESULT GetLastRecordValues(LONG lGroupIndex, VARIANT* pvRecordValueObject, LONG* plReturCode) override {
        Begin("GetLastRecordValues");
        S().longs.push_back(lGroupIndex);
        OutVariant(pvRecordValueObject);
        return Finish(plReturCode);
    }
    HRESULT RegisterRecordListener(LONG lGroupIndex, BSTR bstrEventName, LONG* plReturCode) override {
        Begin("RegisterRecordListener");
        S().longs.push_back(lGroupIndex);
        S().text = BSTRToCString(bstrEventName);
        return Finish(plReturCode);
    }
    // Touches no disk: the number is recorded and the scripted answer returned.
    HRESULT FormatDisk(LONG lDiskNo, LONG* plReturCode) override {
        Begin("FormatDisk");
        S().longs.push_back(lDiskNo);
        return Finish(plReturCode);
    }
};

// The request, async and wait methods are not linked: WaitForMeasuredSensor returns at once with
// outBytes, even if nothing was requested, and CancelSensorMeasurement has nothing to cancel.
class CFakeSensorManager : public platform::IDispatchImpl<ISensorManager>, public platform::ComObjectRootBase {
public:
    FAKE_MAP(CFakeSensorManager, ISensorManager)
    FAKE_PLAIN(Init)
    FAKE_PLAIN(RefreshConfig)
    HRESULT RefreshSensor(BSTR bstrSensorId, LONG* plReturCode) override {
        Begin("RefreshSensor");
        S().text = BSTRToCString(bstrSensorId);
        return Finish(plReturCode);
    }
    HRESULT GetSensorInformationObject(VARIANT* pvSensorInformation, LONG* plReturCode) override {
        Begin("GetSensorInformationObject");
        OutVariant(pvSensorInformation);
        return Finish(plReturCode);
    }
    HRESULT GetGroupsSetupObject(VARIANT* pvGroupsSetup, LONG* plReturCode) override {
        Begin("GetGroupsSetupObject");
        OutVariant(pvGroupsSetup);
        return Finish(plReturCode);
    }
    // The sensor goes to text and the time to inBytes, just as in GetMeasuredSensorAsync, so
    // method is what tells the two calls apart.
    HRESULT RequestSensorMeasurements(BSTR bstrSensorId, VARIANT* pvAtTime, LONG* plReturCode) override {
        Begin("RequestSensorMeasurements");
        S().text = BSTRToCString(bstrSensorId);
        InVariant(pvAtTime);
        return Finish(plReturCode);
    }
    HRESULT GetMeasuredSensorAsync(BSTR bstrSensorId, VARIANT* pvAtTime, LONG* plReturCode) override {
        Begin("GetMeasuredSensorAsync");
        S().text = BSTRToCString(bstrSensorId);
        InVariant(pvAtTime);
        return Finish(plReturCode);
    }
    HRESULT WaitForMeasuredSensor(BSTR bstrSensorId, VARIANT* pvDataObject, LONG* plReturCode) override {
        Begin("WaitForMeasuredSensor");
        S().text = BSTRToCString(bstrSensorId);
        OutVariant(pvDataObject);
        return Finish(plReturCode);
    }
    HRESULT CancelSensorMeasurement(BSTR bstrSensorId, LONG* plReturCode) override {
        Begin("CancelSensorMeasurement");
        S().text = BSTRToCString(bstrSensorId);
        return Finish(plReturCode);
    }
    HRESULT StartRecordingSession(LONG lGroupIndex, FLOAT fSpecifiedInterval, VARIANT* pvAtTime,
                                  VARIANT_BOOL vbAbortOnSDError, LONG* plReturCode) override {
        Begin("StartRecordingSession");
        S().longs.push_back(lGroupIndex);
        S().floats.push_back(fSpecifiedInterval);
        InVariant(pvAtTime);
        // Replaces the marker that Begin put into vb with the flag as passed, so this has to come
        // after Begin.
        S().vb = vbAbortOnSDError;
        return Finish(plReturCode);
    }
    HRESULT CollectMeasuredData(LONG lGroupIndex, VARIANT* pvAtTime, LONG* plReturCode) override {
        Begin("CollectMeasuredData");
        S().longs.push_back(lGroupIndex);
        InVariant(pvAtTime);
        return Finish(plReturCode);
    }
    FAKE_GROUP_ONLY(EndRecordingSession)
    FAKE_STATUS()
    FAKE_PLAIN(RecoverFromSleep)
    HRESULT DeliverGPSData(VARIANT* pvGPSData, LONG* plReturCode) override {
        Begin("DeliverGPSData");
        InVariant(pvGPSData);
        return Finish(plReturCode);
    }
};

// The objects are registered under these ProgIDs, so the texts must agree with what the wrappers
// ask for. The CLSIDs are literals of this library, and each class needs its own. The list is
// built once, on the first call.
const std::vector<platform::ObjectMapEntry>& ObjectMap() {
    static const std::vector<platform::ObjectMapEntry> map = {
        platform::ObjectEntry<CFakeTimeManager>(
            {.clsid = platform::GuidLiteral("{4B0D146D-01F5-49A4-9D06-826A4EC63345}"),
             .classText = "Fake TimeManager Class",
             .progId = "clockkeeper.TimeManager"}),
        platform::ObjectEntry<CFakeGroupRecorder>(
            {.clsid = platform::GuidLiteral("{6103833E-DA7E-43CD-A2AA-DA162F5C38E1}"),
             .classText = "Fake GroupRecorder Class",
             .progId = "cyclerun.GroupRecorder"}),
        platform::ObjectEntry<CFakeStorageManager>(
            {.clsid = platform::GuidLiteral("{03AD75BC-5016-4079-95BB-0824FCFA649D}"),
             .classText = "Fake StorageManager Class",
             .progId = "recvault.StorageManager"}),
        platform::ObjectEntry<CFakeSensorManager>(
            {.clsid = platform::GuidLiteral("{7CF4C045-DCED-49C2-AB80-9D438D7B102A}"),
             .classText = "Fake SensorManager Class",
             .progId = "probehub.SensorManager"}),
    };
    return map;
}

}  // namespace

KELP_COMPONENT_LIBRARY(ObjectMap)
