/*
 * Puts the COM interface in front of the implementation object, which does the actual work. Each
 * call takes the method mutex, forwards to m_Implement and passes the result through ReturnCode;
 * the status query goes ahead even without the mutex. The object map at the end describes the
 * class for registration.
 */
#include "components/netservice/NetworkServiceManager.h"

#include <vector>

#include "common/ComponentCall.h"
#include "common/ResultCodes.h"
#include "platform/threads/sync.h"
#include "platform/types/handle.h"

// Created without an owner, so the first caller can take it.
CNetworkServiceManager::CNetworkServiceManager() { m_hMethodLock = CreateMutex(nullptr, FALSE, nullptr); }

CNetworkServiceManager::~CNetworkServiceManager() {
    if (m_hMethodLock != nullptr) CloseHandle(m_hMethodLock);
}

HRESULT CNetworkServiceManager::InterfaceSupportsErrorInfo(REFIID riid) {
    return riid == IID_INetworkServiceManager ? S_OK : S_FALSE;
}

// Expands to bare statements because lock must live in the method's own scope: a block around them
// would release the mutex before the forwarded call. The method using it needs a parameter named
// plReturCode.
#define KELP_NETSERVICE_LOCKED()                                                 \
    CTimedMutexLock lock(m_hMethodLock, NETSERVICEMANAGER_LOCK_TIMEOUT_MS);      \
    if (!lock.IsLocked()) return ReturnCode(plReturCode, RESULT_BUSY)

HRESULT CNetworkServiceManager::Init(LONG* plReturCode) {
    KELP_NETSERVICE_LOCKED();
    return ReturnCode(plReturCode, m_Implement.Init());
}

HRESULT CNetworkServiceManager::GetComponentStatus(VARIANT* pvComponentStatus, LONG* plReturCode) {
    if (pvComponentStatus == nullptr) return ReturnCode(plReturCode, RESULT_NULL_ARGUMENT);
    // A status query must not wait behind a long call. The implementation is told whether the
    // mutex was obtained and is called in both cases.
    CTimedMutexLock lock(m_hMethodLock, NETSERVICEMANAGER_STATUS_PROBE_MS);
    return ReturnCode(plReturCode, m_Implement.GetComponentStatus(pvComponentStatus, lock.IsLocked()));
}

HRESULT CNetworkServiceManager::RecoverFromSleep(LONG* plReturCode) {
    KELP_NETSERVICE_LOCKED();
    return ReturnCode(plReturCode, m_Implement.RecoverFromSleep());
}

// The mutex is released on return, so other calls can run between this one and
// TimeAdjustmentCommmitted.
HRESULT CNetworkServiceManager::PrepareForTimeAdjustment(LONGLONG i64AdjustMs, LONG* plReturCode) {
    KELP_NETSERVICE_LOCKED();
    return ReturnCode(plReturCode, m_Implement.PrepareForTimeAdjustment(i64AdjustMs));
}

HRESULT CNetworkServiceManager::TimeAdjustmentCommmitted(LONGLONG i64AdjustMs, LONG* plReturCode) {
    KELP_NETSERVICE_LOCKED();
    return ReturnCode(plReturCode, m_Implement.TimeAdjustmentCommmitted(i64AdjustMs));
}

#undef KELP_NETSERVICE_LOCKED

namespace {

const std::vector<platform::ObjectMapEntry>& NetworkServiceManagerObjectMap() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<platform::ObjectMapEntry> map = {
        platform::ObjectEntry<CNetworkServiceManager>({.clsid = CLSID_NetworkServiceManager,
                                                       .classText = "NetworkServiceManager Class",
                                                       .progId = kProgIdNetworkServiceManager,
                                                       .versionedProgId = "netcourier.NetworkServiceManager.1",
                                                       .threadingModel = "Free",
                                                       .typeLib = LIBID_NETCOURIERLib}),
    };
    return map;
}

}  // namespace

KELP_COMPONENT_LIBRARY(NetworkServiceManagerObjectMap)
