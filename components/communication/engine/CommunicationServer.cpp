/*
 * Puts the communication engine behind COM methods. A typical call takes the component mutex,
 * checks the VARIANT it must fill, asks m_Engine and sends the result through ReturnCode; larger
 * answers are packed into the caller's VARIANT with StoreVARClass. The mutex is held until the
 * method returns, so an object borrowed from the engine is packed while other locked callers are
 * kept out. The table at the end describes the class to the COM library.
 */
#include "components/communication/engine/CommunicationServer.h"

#include <vector>

#include "common/ComponentCall.h"
#include "common/StorageObjects.h"
#include "common/VarClass.h"
#include "platform/runtime/oleauto.h"
#include "platform/threads/sync.h"
#include "platform/types/handle.h"

CCommunicationServer::CCommunicationServer() { m_hComponentLock = CreateMutex(nullptr, FALSE, nullptr); }

CCommunicationServer::~CCommunicationServer() {
    if (m_hComponentLock != nullptr) CloseHandle(m_hComponentLock);
}

HRESULT CCommunicationServer::InterfaceSupportsErrorInfo(REFIID riid) {
    return riid == IID_ICommunicationServer ? S_OK : S_FALSE;
}

// Declares a local named lock, so the mutex is released when the calling method leaves its scope,
// after the return value is worked out. It expands to several statements with a hidden return, so
// it belongs at the top level of a method that has a plReturCode parameter, never under an if
// without braces.
#define KELP_COMMUNICATIONSERVER_LOCKED()                                          \
    CTimedMutexLock lock(m_hComponentLock, COMMUNICATIONSERVER_LOCK_TIMEOUT_MS);   \
    if (!lock.IsLocked()) return ReturnCode(plReturCode, CCommunicationEngine::kResultBusy)

HRESULT CCommunicationServer::Init(LONG* plReturCode) {
    KELP_COMMUNICATIONSERVER_LOCKED();
    return ReturnCode(plReturCode, m_Engine.Init());
}

HRESULT CCommunicationServer::GetStatus(LONG* plStatus, LONG* plReturCode) {
    KELP_COMMUNICATIONSERVER_LOCKED();
    return ReturnCode(plReturCode, m_Engine.GetStatus(plStatus));
}

HRESULT CCommunicationServer::GetConnectionStatus(VARIANT* pvConnectionStatus, LONG* plReturCode) {
    KELP_COMMUNICATIONSERVER_LOCKED();
    // This check comes after the lock, so a NULL pointer on a busy server is answered as busy, not
    // as a null argument.
    if (pvConnectionStatus == nullptr) return ReturnCode(plReturCode, CCommunicationEngine::kResultNullArgument);
    CConnectionStatus status;
    m_Engine.GetConnectionStatus(status);
    if (!StoreVARClass(&status, pvConnectionStatus))
        return ReturnCode(plReturCode, CCommunicationEngine::kResultVarClass);
    return ReturnCode(plReturCode, 0);
}

HRESULT CCommunicationServer::GetFTPStatistics(VARIANT* pvFTPStatisticsObject, LONG* plReturCode) {
    KELP_COMMUNICATIONSERVER_LOCKED();
    if (pvFTPStatisticsObject == nullptr) return ReturnCode(plReturCode, CCommunicationEngine::kResultNullArgument);
    if (!StoreVARClass(&m_Engine.GetFTPStatistics(), pvFTPStatisticsObject))
        return ReturnCode(plReturCode, CCommunicationEngine::kResultVarClass);
    return ReturnCode(plReturCode, 0);
}

HRESULT CCommunicationServer::GetChannelStatistics(LONG lChannelIndex, VARIANT* pvChannelStatisticsObject,
                                                   LONG* plReturCode) {
    KELP_COMMUNICATIONSERVER_LOCKED();
    if (pvChannelStatisticsObject == nullptr) return ReturnCode(plReturCode, CCommunicationEngine::kResultNullArgument);
    // The statistics stay with the engine and are not deleted here; NULL is answered as no channel
    // for this index.
    CChannelStatistics* statistics = m_Engine.GetChannelStatistics(lChannelIndex);
    if (statistics == nullptr) return ReturnCode(plReturCode, CCommunicationEngine::kResultNoChannel);
    if (!StoreVARClass(statistics, pvChannelStatisticsObject))
        return ReturnCode(plReturCode, CCommunicationEngine::kResultVarClass);
    return ReturnCode(plReturCode, 0);
}

HRESULT CCommunicationServer::GetComponentStatus(VARIANT* pvComponentStatus, LONG* plReturCode) {
    if (pvComponentStatus == nullptr) return ReturnCode(plReturCode, CCommunicationEngine::kResultNullArgument);
    CTimedMutexLock lock(m_hComponentLock, COMMUNICATIONSERVER_STATUS_PROBE_MS);
    // The && asks the engine only when the lock was obtained. A server busy with another call
    // therefore reports 0, the same as an engine that is not idle, and the method still succeeds.
    const BOOL idle = lock.IsLocked() && m_Engine.IsIdle();
    CComComponentStatus status("Communication Engine", idle ? 1 : 0, 0, CSystemTime());
    if (!StoreVARClass(&status, pvComponentStatus)) {
        m_ErrorLog.LogDeepError("GetComponentStatus((VARIANT*)", "VARClass error", "Failed to store status");
        return ReturnCode(plReturCode, CCommunicationEngine::kResultVarClass);
    }
    return ReturnCode(plReturCode, 0);
}

HRESULT CCommunicationServer::RecoverFromSleep(LONG* plReturCode) {
    KELP_COMMUNICATIONSERVER_LOCKED();
    m_Engine.RecoverFromSleep();
    return ReturnCode(plReturCode, 0);
}

HRESULT CCommunicationServer::PostNotificationMessage(VARIANT vNotificationMessage, LONG* plReturCode) {
    KELP_COMMUNICATIONSERVER_LOCKED();
    // On the heap because it must outlast this call once AddNotification has it; until then this
    // method owns it, so the failure path deletes it.
    auto* notification = new CXmlNotification();
    if (!RetrieveVARClass(notification, &vNotificationMessage)) {
        delete notification;
        m_ErrorLog.LogDeepError("PostNotificationMessage(VARIANT)", "VARClass error", "Failed to retrive notification");
        return ReturnCode(plReturCode, CCommunicationEngine::kResultVarClass);
    }
    m_Engine.AddNotification(notification, CCommunicationEngine::kTargetAnyChannel);
    return ReturnCode(plReturCode, 0);
}

HRESULT CCommunicationServer::PrepareForSleep(LONG* plReturCode) {
    KELP_COMMUNICATIONSERVER_LOCKED();
    m_Engine.PrepareForSleep();
    return ReturnCode(plReturCode, 0);
}

// The amount is not used: the call answers 0 as soon as it gets the lock, so no other locked
// method is running at that moment.
HRESULT CCommunicationServer::PrepareForTimeAdjustment(LONGLONG, LONG* plReturCode) {
    KELP_COMMUNICATIONSERVER_LOCKED();
    return ReturnCode(plReturCode, 0);
}

HRESULT CCommunicationServer::TimeAdjustmentCommmitted(LONGLONG i64AdjustMs, LONG* plReturCode) {
    KELP_COMMUNICATIONSERVER_LOCKED();
    m_Engine.TimeAdjustmentCommitted(i64AdjustMs);
    return ReturnCode(plReturCode, 0);
}

// ---------------------------------------------------------------------------------------------
// The library

namespace {

const std::vector<platform::ObjectMapEntry>& LinkHubObjectMap() {
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid.
    static const std::vector<platform::ObjectMapEntry> map = {
        platform::ObjectEntry<CCommunicationServer>({.clsid = CLSID_CommunicationServer,
                                                     .classText = "CommunicationServer Class",
                                                     .progId = kProgIdCommunicationServer,
                                                     .versionedProgId = "linkhub.CommunicationServer.1",
                                                     .threadingModel = "Free",
                                                     .typeLib = LIBID_LINKHUBLib}),
    };
    return map;
}

}  // namespace

KELP_COMPONENT_LIBRARY(LinkHubObjectMap)
