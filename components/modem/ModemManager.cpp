/*
 * Wraps the working object in COM methods: each takes the method mutex, forwards to m_Implement
 * and hands the result to ReturnCode together with plReturCode. The object map at the end
 * describes the class to the component library code, which creates it from there.
 */
#include "components/modem/ModemManager.h"

#include <vector>

#include "common/ComponentCall.h"
#include "common/ResultCodes.h"
#include "platform/types/handle.h"
#include "platform/threads/sync.h"

CModemManager::CModemManager() { m_hMethodLock = CreateMutex(nullptr, FALSE, nullptr); }

CModemManager::~CModemManager() {
    if (m_hMethodLock != nullptr) CloseHandle(m_hMethodLock);
}

HRESULT CModemManager::InterfaceSupportsErrorInfo(REFIID riid) { return riid == IID_IModemManager ? S_OK : S_FALSE; }

// The lock is a local of the method that uses the macro, so it is held until that method returns.
// When the mutex is not had, the macro itself returns from the method, so it has to stand before
// any use of m_Implement.
#define KELP_MODEMMANAGER_LOCKED()                                          \
    CTimedMutexLock lock(m_hMethodLock, MODEMMANAGER_LOCK_TIMEOUT_MS);      \
    if (!lock.IsLocked()) return ReturnCode(plReturCode, RESULT_BUSY)

HRESULT CModemManager::Init(LONG* plReturCode) {
    KELP_MODEMMANAGER_LOCKED();
    return ReturnCode(plReturCode, m_Implement.Init());
}

HRESULT CModemManager::GetComponentStatus(VARIANT* pvComponentStatus, LONG* plReturCode) {
    if (pvComponentStatus == nullptr) return ReturnCode(plReturCode, RESULT_NULL_ARGUMENT);
    // A failed probe is no error here. The outcome goes down as bLocked, and a FALSE there gives a
    // status with state 0 and no scheduled time, so a caller gets an answer even while a long Init
    // holds the mutex.
    CTimedMutexLock lock(m_hMethodLock, MODEMMANAGER_STATUS_PROBE_MS);
    return ReturnCode(plReturCode, m_Implement.GetComponentStatus(pvComponentStatus, lock.IsLocked()));
}

HRESULT CModemManager::RecoverFromSleep(LONG* plReturCode) {
    KELP_MODEMMANAGER_LOCKED();
    return ReturnCode(plReturCode, m_Implement.RecoverFromSleep());
}

HRESULT CModemManager::GetModemStatuses(VARIANT* pvModemStatuses, LONG* plReturCode) {
    KELP_MODEMMANAGER_LOCKED();
    if (pvModemStatuses == nullptr) return ReturnCode(plReturCode, RESULT_NULL_ARGUMENT);
    return ReturnCode(plReturCode, m_Implement.GetModemStatuses(pvModemStatuses));
}

HRESULT CModemManager::PrepareForSleep(LONG* plReturCode) {
    KELP_MODEMMANAGER_LOCKED();
    return ReturnCode(plReturCode, m_Implement.PrepareForSleep());
}

#undef KELP_MODEMMANAGER_LOCKED

// ---------------------------------------------------------------------------------------------
// The library

namespace {

const std::vector<platform::ObjectMapEntry>& ModemManagerObjectMap() {
    static const std::vector<platform::ObjectMapEntry> map = {
        platform::ObjectEntry<CModemManager>({.clsid = CLSID_ModemManager,
                                              .classText = "ModemManager Class",
                                              .progId = kProgIdModemManager,
                                              .versionedProgId = "dialcore.ModemManager.1",
                                              .threadingModel = "Free",
                                              .typeLib = LIBID_DIALCORELib}),
    };
    return map;
}

}  // namespace

KELP_COMPONENT_LIBRARY(ModemManagerObjectMap)
