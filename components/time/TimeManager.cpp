/*
 * Puts the COM layer over m_Implement: a call has its out pointer checked where it needs one,
 * takes the method lock, forwards to the implementation and passes the result code through
 * ReturnCode. The implementation does no locking itself, so the pending request it holds relies on
 * the lock taken here. The end of the file lists the class in an object map for the component
 * library.
 */
#include "components/time/TimeManager.h"

#include <vector>

#include "common/ComponentCall.h"
#include "common/ResultCodes.h"
#include "platform/types/handle.h"
#include "platform/threads/sync.h"

// FALSE leaves the mutex unowned; if the creating thread owned it, calls from other threads would
// time out.
CTimeManager::CTimeManager() { m_hMethodLock = CreateMutex(nullptr, FALSE, nullptr); }

CTimeManager::~CTimeManager() {
    if (m_hMethodLock != nullptr) CloseHandle(m_hMethodLock);
}

HRESULT CTimeManager::InterfaceSupportsErrorInfo(REFIID riid) { return riid == IID_ITimeManager ? S_OK : S_FALSE; }

// Declares the lock in the method's own scope, so it lives until the forwarded call has returned.
// It expands to several statements and may return, so it must stand as a full statement in a
// method that has plReturCode.
#define KELP_TIMEMANAGER_LOCKED()                                        \
    CTimedMutexLock lock(m_hMethodLock, TIMEMANAGER_LOCK_TIMEOUT_MS);    \
    if (!lock.IsLocked()) return ReturnCode(plReturCode, RESULT_BUSY)

HRESULT CTimeManager::Init(LONG* plReturCode) {
    KELP_TIMEMANAGER_LOCKED();
    return ReturnCode(plReturCode, m_Implement.Init());
}

HRESULT CTimeManager::GetComponentStatus(VARIANT* pvComponentStatus, LONG* plReturCode) {
    if (pvComponentStatus == nullptr) return ReturnCode(plReturCode, RESULT_NULL_ARGUMENT);
    // There is no early return here: a failed probe is itself the answer, passed on as "not free".
    // The status call touches no request state, so it can run without the lock.
    CTimedMutexLock lock(m_hMethodLock, TIMEMANAGER_STATUS_PROBE_MS);
    return ReturnCode(plReturCode, m_Implement.GetComponentStatus(pvComponentStatus, lock.IsLocked()));
}

HRESULT CTimeManager::RecoverFromSleep(LONG* plReturCode) {
    KELP_TIMEMANAGER_LOCKED();
    return ReturnCode(plReturCode, m_Implement.RecoverFromSleep());
}

HRESULT CTimeManager::RequestTimeAdjustment(LONGLONG i64MilliSeconds, VARIANT_BOOL* pvbRequestAccepted,
                                            LONG* plReturCode) {
    if (pvbRequestAccepted == nullptr) return ReturnCode(plReturCode, RESULT_NULL_ARGUMENT);
    KELP_TIMEMANAGER_LOCKED();
    return ReturnCode(plReturCode, m_Implement.RequestTimeAdjustment(i64MilliSeconds, pvbRequestAccepted));
}

HRESULT CTimeManager::GetRequestedTimeAdjustment(LONGLONG* pi64MilliSeconds, LONG* plReturCode) {
    if (pi64MilliSeconds == nullptr) return ReturnCode(plReturCode, RESULT_NULL_ARGUMENT);
    KELP_TIMEMANAGER_LOCKED();
    return ReturnCode(plReturCode, m_Implement.GetRequestedTimeAdjustment(pi64MilliSeconds));
}

HRESULT CTimeManager::CommitTimeAdjustment(LONG* plReturCode) {
    KELP_TIMEMANAGER_LOCKED();
    return ReturnCode(plReturCode, m_Implement.CommitTimeAdjustment());
}

HRESULT CTimeManager::CancelTimeAdjustment(LONG* plReturCode) {
    KELP_TIMEMANAGER_LOCKED();
    return ReturnCode(plReturCode, m_Implement.CancelTimeAdjustment());
}

#undef KELP_TIMEMANAGER_LOCKED

// ---------------------------------------------------------------------------------------------
// The library

namespace {

const std::vector<platform::ObjectMapEntry>& TimeManagerObjectMap() {
    static const std::vector<platform::ObjectMapEntry> map = {
        platform::ObjectEntry<CTimeManager>({.clsid = CLSID_TimeManager,
                                             .classText = "TimeManager Class",
                                             .progId = kProgIdTimeManager,
                                             .versionedProgId = "clockkeeper.TimeManager.1",
                                             .threadingModel = "Free",
                                             .typeLib = LIBID_CLOCKKEEPERLib}),
    };
    return map;
}

}  // namespace

KELP_COMPONENT_LIBRARY(TimeManagerObjectMap)
