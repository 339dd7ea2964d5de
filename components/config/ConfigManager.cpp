/*
 * Puts the COM interface in front of CConfigManagerImplement, which holds all the state and does
 * the work. A call takes the method lock, has its output pointers checked where it has any, gets
 * its BSTR arguments converted to CString and is forwarded; the result code travels back through
 * ReturnCode. The object map at the end describes the class to the component library.
 */
#include "components/config/ConfigManager.h"

#include <vector>

#include "common/ComponentCall.h"
#include "common/ResultCodes.h"
#include "platform/types/handle.h"
#include "platform/runtime/oleauto.h"
#include "platform/threads/sync.h"

namespace {


}  // namespace

// The mutex starts unowned, so the first method call can take it from whichever thread it arrives
// on.
CConfigManager::CConfigManager() { m_hMethodLock = CreateMutex(nullptr, FALSE, nullptr); }

CConfigManager::~CConfigManager() {
    // The destructor body runs before the members are destroyed, so the lock is already gone when
    // m_Implement shuts down; no call may still be running then.
    if (m_hMethodLock != nullptr) CloseHandle(m_hMethodLock);
}

// Rich error information is claimed for IConfigManager alone; S_FALSE is the regular COM answer
// for other interfaces.
HRESULT CConfigManager::InterfaceSupportsErrorInfo(REFIID riid) {
    return riid == IID_IConfigManager ? S_OK : S_FALSE;
}

HRESULT CConfigManager::Init(LONG* plReturCode) {
    // The lock object stays in scope until the forwarded call has returned, so the implement
    // object needs no locking of its own against these methods.
    CTimedMutexLock lock(m_hMethodLock, CONFIGMANAGER_LOCK_TIMEOUT_MS);
    if (!lock.IsLocked()) return ReturnCode(plReturCode, RESULT_BUSY);
    // Creating and reading the services happens under the lock, so a call arriving during a start
    // waits, and gets RESULT_BUSY if the start outlasts its timeout.
    return ReturnCode(plReturCode, m_Implement.Init());
}

HRESULT CConfigManager::SetConfigObject(VARIANT vConfigObject, BSTR* pbstrNewConfigID, BSTR* pbstrNewConfigTime,
                                        LONG* plReturCode) {
    CTimedMutexLock lock(m_hMethodLock, CONFIGMANAGER_LOCK_TIMEOUT_MS);
    if (!lock.IsLocked()) return ReturnCode(plReturCode, RESULT_BUSY);
    // Checked after the lock, so a call that is both busy and lacks a pointer reports busy. The
    // implement object writes through these pointers without testing them again.
    if (pbstrNewConfigID == nullptr || pbstrNewConfigTime == nullptr) return ReturnCode(plReturCode, RESULT_NULL_ARGUMENT);
    return ReturnCode(plReturCode, m_Implement.SetConfigObject(&vConfigObject, pbstrNewConfigID, pbstrNewConfigTime));
}

HRESULT CConfigManager::GetConfigObject(VARIANT* pvConfigObject, LONG* plReturCode) {
    CTimedMutexLock lock(m_hMethodLock, CONFIGMANAGER_LOCK_TIMEOUT_MS);
    if (!lock.IsLocked()) return ReturnCode(plReturCode, RESULT_BUSY);
    if (pvConfigObject == nullptr) return ReturnCode(plReturCode, RESULT_NULL_ARGUMENT);
    // Packing the document under the lock keeps a concurrent SetConfigObject from changing it
    // halfway through.
    return ReturnCode(plReturCode, m_Implement.GetConfigObject(pvConfigObject));
}

HRESULT CConfigManager::ExportConfig(BSTR bstrFilename, LONG lAccessLevel, LONG* plReturCode) {
    CTimedMutexLock lock(m_hMethodLock, CONFIGMANAGER_LOCK_TIMEOUT_MS);
    if (!lock.IsLocked()) return ReturnCode(plReturCode, RESULT_BUSY);
    return ReturnCode(plReturCode, m_Implement.ExportConfig(BSTRToCString(bstrFilename), lAccessLevel));
}

HRESULT CConfigManager::GetNodeConfigObject(BSTR bstrNodeId, VARIANT* pvNodeConfigObject, LONG* plReturCode) {
    CTimedMutexLock lock(m_hMethodLock, CONFIGMANAGER_LOCK_TIMEOUT_MS);
    if (!lock.IsLocked()) return ReturnCode(plReturCode, RESULT_BUSY);
    if (pvNodeConfigObject == nullptr) return ReturnCode(plReturCode, RESULT_NULL_ARGUMENT);
    // For an unknown node the code is CONFIGMANAGER_NODE_NOT_FOUND and the caller's VARIANT is not
    // written.
    return ReturnCode(plReturCode, m_Implement.GetNodeConfigObject(BSTRToCString(bstrNodeId), pvNodeConfigObject));
}

HRESULT CConfigManager::FlashConfig(LONG* plReturCode) {
    CTimedMutexLock lock(m_hMethodLock, CONFIGMANAGER_LOCK_TIMEOUT_MS);
    if (!lock.IsLocked()) return ReturnCode(plReturCode, RESULT_BUSY);
    // The services are called with the lock held, so a long flash delays the other methods.
    return ReturnCode(plReturCode, m_Implement.FlashConfig());
}

HRESULT CConfigManager::FlashNodeConfig(BSTR bstrNodeId, LONG* plReturCode) {
    CTimedMutexLock lock(m_hMethodLock, CONFIGMANAGER_LOCK_TIMEOUT_MS);
    if (!lock.IsLocked()) return ReturnCode(plReturCode, RESULT_BUSY);
    return ReturnCode(plReturCode, m_Implement.FlashNodeConfig(BSTRToCString(bstrNodeId)));
}

HRESULT CConfigManager::GetConfigID(BSTR* pbstrConfigId, LONG* plReturCode) {
    CTimedMutexLock lock(m_hMethodLock, CONFIGMANAGER_LOCK_TIMEOUT_MS);
    if (!lock.IsLocked()) return ReturnCode(plReturCode, RESULT_BUSY);
    if (pbstrConfigId == nullptr) return ReturnCode(plReturCode, RESULT_NULL_ARGUMENT);
    return ReturnCode(plReturCode, m_Implement.GetConfigID(pbstrConfigId));
}

HRESULT CConfigManager::GetPlatformDescription(BSTR* pbstrPlatformDescription, LONG* plReturCode) {
    CTimedMutexLock lock(m_hMethodLock, CONFIGMANAGER_LOCK_TIMEOUT_MS);
    if (!lock.IsLocked()) return ReturnCode(plReturCode, RESULT_BUSY);
    if (pbstrPlatformDescription == nullptr) return ReturnCode(plReturCode, RESULT_NULL_ARGUMENT);
    // The output string is set even when the code is CONFIGMANAGER_NODE_NOT_FOUND, so a caller has
    // a string to free in that case too.
    return ReturnCode(plReturCode, m_Implement.GetPlatformDescription(pbstrPlatformDescription));
}

HRESULT CConfigManager::IsSensor(BSTR bstrNodeId, VARIANT_BOOL* pvbSensor, LONG* plReturCode) {
    CTimedMutexLock lock(m_hMethodLock, CONFIGMANAGER_LOCK_TIMEOUT_MS);
    if (!lock.IsLocked()) return ReturnCode(plReturCode, RESULT_BUSY);
    if (pvbSensor == nullptr) return ReturnCode(plReturCode, RESULT_NULL_ARGUMENT);
    return ReturnCode(plReturCode, m_Implement.IsSensor(BSTRToCString(bstrNodeId), pvbSensor));
}

HRESULT CConfigManager::GetComponentStatus(VARIANT* pvComponentStatus, LONG* plReturCode) {
    if (pvComponentStatus == nullptr) return ReturnCode(plReturCode, RESULT_NULL_ARGUMENT);
    // Only a probe: a component that is busy is reported as such, never waited for.
    CTimedMutexLock lock(m_hMethodLock, CONFIGMANAGER_STATUS_PROBE_MS);
    // Goes on without the lock as well. That works because the implement method builds its answer
    // from the flag and constants and does not read the configuration document.
    return ReturnCode(plReturCode, m_Implement.GetComponentStatus(pvComponentStatus, lock.IsLocked()));
}

HRESULT CConfigManager::RecoverFromSleep(LONG* plReturCode) {
    CTimedMutexLock lock(m_hMethodLock, CONFIGMANAGER_LOCK_TIMEOUT_MS);
    if (!lock.IsLocked()) return ReturnCode(plReturCode, RESULT_BUSY);
    // There is no state to restore here; the call shows only that the lock could be had in time.
    return ReturnCode(plReturCode, RESULT_OK);
}

HRESULT CConfigManager::RegisterConfigChangedListener(BSTR bstrEventName, LONG* plReturCode) {
    CTimedMutexLock lock(m_hMethodLock, CONFIGMANAGER_LOCK_TIMEOUT_MS);
    if (!lock.IsLocked()) return ReturnCode(plReturCode, RESULT_BUSY);
    return ReturnCode(plReturCode, m_Implement.RegisterConfigChangedListener(BSTRToCString(bstrEventName)));
}

HRESULT CConfigManager::RegisterNodeChangedListener(BSTR bstrNodeId, BSTR bstrEventName, LONG* plReturCode) {
    CTimedMutexLock lock(m_hMethodLock, CONFIGMANAGER_LOCK_TIMEOUT_MS);
    if (!lock.IsLocked()) return ReturnCode(plReturCode, RESULT_BUSY);
    // The node must already be in the document, so registering before a successful Init fails with
    // CONFIGMANAGER_NODE_NOT_FOUND.
    return ReturnCode(plReturCode,
                m_Implement.RegisterNodeChangedListener(BSTRToCString(bstrNodeId), BSTRToCString(bstrEventName)));
}

// ---------------------------------------------------------------------------------------------
// The library

namespace {

// The vector is built on the first call and the same one is returned afterwards; C++ makes that
// first construction thread-safe.
const std::vector<platform::ObjectMapEntry>& ObjectMap() {
    static const std::vector<platform::ObjectMapEntry> map = {
        platform::ObjectEntry<CConfigManager>({.clsid = CLSID_ConfigManager,
                                               .classText = "ConfigManager Class",
                                               .progId = kProgIdConfigManager,
                                               .versionedProgId = "setupkeeper.ConfigManager.1",
                                               .threadingModel = "Free",
                                               .typeLib = LIBID_SETUPKEEPERLib}),
    };
    return map;
}

}  // namespace

// Hands over the function and not the vector, so the map need not exist before ObjectMap is first
// called.
KELP_COMPONENT_LIBRARY(ObjectMap)
