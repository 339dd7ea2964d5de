/*
 * Passes the calls of the COM interface on to one implementation object and hands its result codes
 * back through plReturCode. Most methods first take the manager lock through a macro, then check
 * their pointer argument, then call the implementation while the lock is still held, so those
 * calls run one after another. GetComponentStatus goes on without the lock when it is busy, and
 * DeliverGPSData does not ask for it. The end of the code describes the class to the component
 * library, so that it can be registered and created.
 */
#include "components/sensormanager/SensorManager.h"

#include <vector>

#include "common/ComponentCall.h"
#include "common/ResultCodes.h"
#include "platform/types/handle.h"
#include "platform/runtime/oleauto.h"
#include "platform/threads/sync.h"

namespace {


}  // namespace

// The manager lock is a member of the COM object, the implementation after it: the object's
// destructor destroys the implementation (which joins the worker) before the mutex.
CSensorManager::CSensorManager() { m_ManagerLock = CreateMutex(nullptr, FALSE, nullptr); }

// This body runs before the members are destroyed, so the mutex handle is closed while m_Implement
// still exists. The worker is therefore stopped here first. The implementation's destructor calls
// StopWorker once more, so it has to bear a second call.
CSensorManager::~CSensorManager() {
    m_Implement.StopWorker();
    if (m_ManagerLock != nullptr) CloseHandle(m_ManagerLock);
}

// S_FALSE also passes the SUCCEEDED test, so a caller has to compare with S_OK to learn the
// answer.
HRESULT CSensorManager::InterfaceSupportsErrorInfo(REFIID riid) {
    return riid == IID_ISensorManager ? S_OK : S_FALSE;
}

// Expands to a lock object in the method's own scope, so the mutex is held until the method
// returns, the call in the return expression included. The hidden return leaves the calling method
// with RESULT_BUSY. It needs a parameter named plReturCode, and as it is more than one statement
// it cannot be the body of an if without braces.
#define KELP_SENSORMANAGER_LOCKED()                                                \
    CTimedMutexLock lock(m_ManagerLock, SENSORMANAGER_LOCK_TIMEOUT_MS);               \
    if (!lock.IsLocked()) return ReturnCode(plReturCode, RESULT_BUSY)

// The lock is held for the whole start, so a locked call made meanwhile waits, and gets
// RESULT_BUSY if the start outlasts its 60000 ms.
HRESULT CSensorManager::Init(LONG* plReturCode) {
    KELP_SENSORMANAGER_LOCKED();
    return ReturnCode(plReturCode, m_Implement.Init());
}

HRESULT CSensorManager::RefreshConfig(LONG* plReturCode) {
    KELP_SENSORMANAGER_LOCKED();
    return ReturnCode(plReturCode, m_Implement.RefreshConfig());
}

// The ID is not checked here: one that no sensor has comes back as SENSORMANAGER_SENSOR_UNKNOWN
// from the implementation.
HRESULT CSensorManager::RefreshSensor(BSTR bstrSensorId, LONG* plReturCode) {
    KELP_SENSORMANAGER_LOCKED();
    return ReturnCode(plReturCode, m_Implement.RefreshSensor(BSTRToCString(bstrSensorId)));
}

HRESULT CSensorManager::GetSensorInformationObject(VARIANT* pvSensorInformation, LONG* plReturCode) {
    KELP_SENSORMANAGER_LOCKED();
    if (pvSensorInformation == nullptr) return ReturnCode(plReturCode, RESULT_NULL_ARGUMENT);
    return ReturnCode(plReturCode, m_Implement.GetSensorInformationObject(pvSensorInformation));
}

HRESULT CSensorManager::GetGroupsSetupObject(VARIANT* pvGroupsSetup, LONG* plReturCode) {
    KELP_SENSORMANAGER_LOCKED();
    if (pvGroupsSetup == nullptr) return ReturnCode(plReturCode, RESULT_NULL_ARGUMENT);
    return ReturnCode(plReturCode, m_Implement.GetGroupsSetupObject(pvGroupsSetup));
}

HRESULT CSensorManager::RequestSensorMeasurements(BSTR bstrSensorId, VARIANT* pvAtTime, LONG* plReturCode) {
    KELP_SENSORMANAGER_LOCKED();
    if (pvAtTime == nullptr) return ReturnCode(plReturCode, RESULT_NULL_ARGUMENT);
    return ReturnCode(plReturCode, m_Implement.RequestSensorMeasurements(BSTRToCString(bstrSensorId), pvAtTime));
}

HRESULT CSensorManager::GetMeasuredSensorAsync(BSTR bstrSensorId, VARIANT* pvAtTime, LONG* plReturCode) {
    KELP_SENSORMANAGER_LOCKED();
    if (pvAtTime == nullptr) return ReturnCode(plReturCode, RESULT_NULL_ARGUMENT);
    return ReturnCode(plReturCode, m_Implement.GetMeasuredSensorAsync(BSTRToCString(bstrSensorId), pvAtTime));
}

// The lock stays held while the sensor is awaited, so other locked calls queue behind this one.
HRESULT CSensorManager::WaitForMeasuredSensor(BSTR bstrSensorId, VARIANT* pvDataObject, LONG* plReturCode) {
    KELP_SENSORMANAGER_LOCKED();
    if (pvDataObject == nullptr) return ReturnCode(plReturCode, RESULT_NULL_ARGUMENT);
    return ReturnCode(plReturCode, m_Implement.WaitForMeasuredSensor(BSTRToCString(bstrSensorId), pvDataObject));
}

HRESULT CSensorManager::CancelSensorMeasurement(BSTR bstrSensorId, LONG* plReturCode) {
    KELP_SENSORMANAGER_LOCKED();
    return ReturnCode(plReturCode, m_Implement.CancelSensorMeasurement(BSTRToCString(bstrSensorId)));
}

HRESULT CSensorManager::StartRecordingSession(LONG lGroupIndex, FLOAT fSpecifiedInterval, VARIANT* pvAtTime,
                                              VARIANT_BOOL vbAbortOnSDError, LONG* plReturCode) {
    KELP_SENSORMANAGER_LOCKED();
    if (pvAtTime == nullptr) return ReturnCode(plReturCode, RESULT_NULL_ARGUMENT);
    return ReturnCode(plReturCode,
                m_Implement.StartRecordingSession(lGroupIndex, fSpecifiedInterval, pvAtTime, vbAbortOnSDError));
}

HRESULT CSensorManager::CollectMeasuredData(LONG lGroupIndex, VARIANT* pvAtTime, LONG* plReturCode) {
    KELP_SENSORMANAGER_LOCKED();
    if (pvAtTime == nullptr) return ReturnCode(plReturCode, RESULT_NULL_ARGUMENT);
    return ReturnCode(plReturCode, m_Implement.CollectMeasuredData(lGroupIndex, pvAtTime));
}

HRESULT CSensorManager::EndRecordingSession(LONG lGroupIndex, LONG* plReturCode) {
    KELP_SENSORMANAGER_LOCKED();
    return ReturnCode(plReturCode, m_Implement.EndRecordingSession(lGroupIndex));
}

HRESULT CSensorManager::GetComponentStatus(VARIANT* pvComponentStatus, LONG* plReturCode) {
    if (pvComponentStatus == nullptr) return ReturnCode(plReturCode, RESULT_NULL_ARGUMENT);
    // Only a probe: a busy manager is reported as such, never waited for.
    CTimedMutexLock lock(m_ManagerLock, SENSORMANAGER_STATUS_PROBE_MS);
    // A mutex won by the probe stays held through this call. Otherwise the call runs beside the
    // method that holds it, and the flag tells the implementation which of the two applies.
    return ReturnCode(plReturCode, m_Implement.GetComponentStatus(pvComponentStatus, lock.IsLocked()));
}

HRESULT CSensorManager::RecoverFromSleep(LONG* plReturCode) {
    KELP_SENSORMANAGER_LOCKED();
    return ReturnCode(plReturCode, m_Implement.RecoverFromSleep());
}

// GPS data can arrive while another method holds the manager lock for long, so nothing on this
// path may rely on that lock.
HRESULT CSensorManager::DeliverGPSData(VARIANT* pvGPSData, LONG* plReturCode) {
    if (pvGPSData == nullptr) return ReturnCode(plReturCode, RESULT_NULL_ARGUMENT);
    return ReturnCode(plReturCode, m_Implement.DeliverGPSData(pvGPSData));
}

#undef KELP_SENSORMANAGER_LOCKED

// ---------------------------------------------------------------------------------------------
// The library

namespace {

// The table is built at the first call and kept in a function-local static, so the returned
// reference stays valid for later calls.
const std::vector<platform::ObjectMapEntry>& ObjectMap() {
    static const std::vector<platform::ObjectMapEntry> map = {
        platform::ObjectEntry<CSensorManager>({.clsid = CLSID_SensorManager,
                                               .classText = "SensorManager Class",
                                               .progId = kProgIdSensorManager,
                                               .versionedProgId = "probehub.SensorManager.1",
                                               .threadingModel = "Free",
                                               .typeLib = LIBID_PROBEHUBLib}),
    };
    return map;
}

}  // namespace

KELP_COMPONENT_LIBRARY(ObjectMap)
