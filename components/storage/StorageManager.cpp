/*
 * Gives COM clients access to the storage sessions: a call takes the method lock, has its pointers
 * checked and goes on to m_Implement, whose result code leaves through plReturCode. SetRootFolder
 * and RecoverFromSleep stop at the lock and answer with a fixed code. GetComponentStatus goes on
 * even without the lock, so a client can ask while a long call runs. Init has to come before the
 * session calls, because the sessions are made there. The object map at the end describes the
 * coclass for registration.
 */
#include "components/storage/StorageManager.h"

#include <vector>

#include "common/ComponentCall.h"
#include "common/ResultCodes.h"
#include "platform/types/handle.h"
#include "platform/runtime/oleauto.h"
#include "platform/threads/sync.h"

// The method lock is a member of the COM object, the implementation after it: the destructor stops
// and joins the worker before anything it uses goes.
CStorageManager::CStorageManager() { m_hMethodLock = CreateMutex(nullptr, FALSE, nullptr); }

// StopWorker runs twice on this path: here, and again in the destructor of m_Implement, which
// follows this body. The second call finds no thread left to join.
CStorageManager::~CStorageManager() {
    m_Implement.StopWorker();
    if (m_hMethodLock != nullptr) CloseHandle(m_hMethodLock);
}

HRESULT CStorageManager::InterfaceSupportsErrorInfo(REFIID riid) {
    return riid == IID_IStorageManager ? S_OK : S_FALSE;
}

// Declares lock in the method's own scope, so the mutex is held until the method returns, with the
// call into m_Implement inside it. A do/while wrapper around the macro would end the lock's life
// at once. It needs a parameter named plReturCode.
#define KELP_STORAGEMANAGER_LOCKED()                                              \
    CTimedMutexLock lock(m_hMethodLock, STORAGEMANAGER_LOCK_TIMEOUT_MS);          \
    if (!lock.IsLocked()) return ReturnCode(plReturCode, RESULT_BUSY)

HRESULT CStorageManager::Init(LONG* plReturCode) {
    KELP_STORAGEMANAGER_LOCKED();
    return ReturnCode(plReturCode, m_Implement.Init());
}

// The folder name is ignored: the root folder comes from the storage configuration, which
// RefreshStorageSettings reads.
HRESULT CStorageManager::SetRootFolder(BSTR, LONG* plReturCode) {
    KELP_STORAGEMANAGER_LOCKED();
    return ReturnCode(plReturCode, RESULT_OBSOLETE);
}

// The unnamed LONG is the caller's history size; it is not used, as the configured size applies.
// Comparing with VARIANT_FALSE makes both -1 (VARIANT_TRUE) and 1 count as true.
HRESULT CStorageManager::InitiateStorageSession(LONG lGroupIndex, VARIANT* pvDataObject, VARIANT_BOOL vbStoreToFile,
                                                LONG, LONG* plReturCode) {
    KELP_STORAGEMANAGER_LOCKED();
    if (pvDataObject == nullptr) return ReturnCode(plReturCode, RESULT_NULL_ARGUMENT);
    return ReturnCode(plReturCode, m_Implement.InitiateStorageSession(lGroupIndex, pvDataObject,
                                                                      vbStoreToFile != VARIANT_FALSE ? TRUE : FALSE));
}

// The result tells whether the session took the record, not whether it reached the card; the
// worker writes it later.
HRESULT CStorageManager::DeliverRecord(LONG lGroupIndex, VARIANT* pvRecordObject, LONG* plReturCode) {
    KELP_STORAGEMANAGER_LOCKED();
    if (pvRecordObject == nullptr) return ReturnCode(plReturCode, RESULT_NULL_ARGUMENT);
    return ReturnCode(plReturCode, m_Implement.DeliverRecord(lGroupIndex, pvRecordObject));
}

// Pending records are written on this thread with the method lock held, so other clients wait
// during a slow card write and may get RESULT_BUSY.
HRESULT CStorageManager::EndStorageSession(LONG lGroupIndex, LONG* plReturCode) {
    KELP_STORAGEMANAGER_LOCKED();
    return ReturnCode(plReturCode, m_Implement.EndStorageSession(lGroupIndex));
}

HRESULT CStorageManager::GetLastRecord(LONG lGroupIndex, VARIANT* pvRecordObject, LONG* plReturCode) {
    KELP_STORAGEMANAGER_LOCKED();
    if (pvRecordObject == nullptr) return ReturnCode(plReturCode, RESULT_NULL_ARGUMENT);
    return ReturnCode(plReturCode, m_Implement.GetLastRecord(lGroupIndex, pvRecordObject));
}

// The count may be out of date once the lock is released: another client's DeliverRecord can run
// before the GetHistoryRecord call that relies on it.
HRESULT CStorageManager::GetNoOfHistoryRecords(LONG lGroupIndex, LONG* plCount, LONG* plReturCode) {
    KELP_STORAGEMANAGER_LOCKED();
    if (plCount == nullptr) return ReturnCode(plReturCode, RESULT_NULL_ARGUMENT);
    return ReturnCode(plReturCode, m_Implement.GetNoOfHistoryRecords(lGroupIndex, plCount));
}

HRESULT CStorageManager::GetHistoryRecord(LONG lGroupIndex, LONG lHistoryIndex, VARIANT* pvRecordObject,
                                          LONG* plReturCode) {
    KELP_STORAGEMANAGER_LOCKED();
    if (pvRecordObject == nullptr) return ReturnCode(plReturCode, RESULT_NULL_ARGUMENT);
    return ReturnCode(plReturCode, m_Implement.GetHistoryRecord(lGroupIndex, lHistoryIndex, pvRecordObject));
}

// Counts the sessions that exist, running or not: 0 before Init, kSessionCount after it.
HRESULT CStorageManager::GetNoOfSessions(LONG* plCount, LONG* plReturCode) {
    KELP_STORAGEMANAGER_LOCKED();
    if (plCount == nullptr) return ReturnCode(plReturCode, RESULT_NULL_ARGUMENT);
    return ReturnCode(plReturCode, m_Implement.GetNoOfSessions(plCount));
}

HRESULT CStorageManager::IsSessionsActive(LONG lGroupIndex, VARIANT_BOOL* pvbActive, LONG* plReturCode) {
    KELP_STORAGEMANAGER_LOCKED();
    if (pvbActive == nullptr) return ReturnCode(plReturCode, RESULT_NULL_ARGUMENT);
    return ReturnCode(plReturCode, m_Implement.IsSessionsActive(lGroupIndex, pvbActive));
}

HRESULT CStorageManager::GetSessionStatus(LONG lGroupIndex, VARIANT* pvStatusObject, LONG* plReturCode) {
    KELP_STORAGEMANAGER_LOCKED();
    if (pvStatusObject == nullptr) return ReturnCode(plReturCode, RESULT_NULL_ARGUMENT);
    return ReturnCode(plReturCode, m_Implement.GetSessionStatus(lGroupIndex, pvStatusObject));
}

HRESULT CStorageManager::GetSessionFileInfo(LONG lGroupIndex, VARIANT* pvFileInfoObject, LONG* plReturCode) {
    KELP_STORAGEMANAGER_LOCKED();
    if (pvFileInfoObject == nullptr) return ReturnCode(plReturCode, RESULT_NULL_ARGUMENT);
    return ReturnCode(plReturCode, m_Implement.GetSessionFileInfo(lGroupIndex, pvFileInfoObject));
}

HRESULT CStorageManager::GetComponentStatus(VARIANT* pvComponentStatus, LONG* plReturCode) {
    if (pvComponentStatus == nullptr) return ReturnCode(plReturCode, RESULT_NULL_ARGUMENT);
    // Without the lock the implement method may touch only state that has a lock of its own; it
    // reads the idle flag, which m_FlagLock guards.
    CTimedMutexLock lock(m_hMethodLock, STORAGEMANAGER_STATUS_PROBE_MS);
    return ReturnCode(plReturCode, m_Implement.GetComponentStatus(pvComponentStatus, lock.IsLocked()));
}

// Has no work to do, but RESULT_OK still means that the method lock was free within the timeout.
HRESULT CStorageManager::RecoverFromSleep(LONG* plReturCode) {
    KELP_STORAGEMANAGER_LOCKED();
    return ReturnCode(plReturCode, RESULT_OK);
}

HRESULT CStorageManager::GetRootFolder(BSTR* pbstrFolderName, VARIANT_BOOL* pvbIsLocked, LONG* plReturCode) {
    KELP_STORAGEMANAGER_LOCKED();
    if (pbstrFolderName == nullptr || pvbIsLocked == nullptr) return ReturnCode(plReturCode, RESULT_NULL_ARGUMENT);
    return ReturnCode(plReturCode, m_Implement.GetRootFolder(pbstrFolderName, pvbIsLocked));
}

HRESULT CStorageManager::GetLastRecordValues(LONG lGroupIndex, VARIANT* pvRecordValueObject, LONG* plReturCode) {
    KELP_STORAGEMANAGER_LOCKED();
    if (pvRecordValueObject == nullptr) return ReturnCode(plReturCode, RESULT_NULL_ARGUMENT);
    return ReturnCode(plReturCode, m_Implement.GetLastRecordValues(lGroupIndex, pvRecordValueObject));
}

HRESULT CStorageManager::RegisterRecordListener(LONG lGroupIndex, BSTR bstrEventName, LONG* plReturCode) {
    KELP_STORAGEMANAGER_LOCKED();
    return ReturnCode(plReturCode, m_Implement.RegisterRecordListener(lGroupIndex, BSTRToCString(bstrEventName)));
}

HRESULT CStorageManager::FormatDisk(LONG lDiskNo, LONG* plReturCode) {
    KELP_STORAGEMANAGER_LOCKED();
    return ReturnCode(plReturCode, m_Implement.FormatDisk(lDiskNo));
}

#undef KELP_STORAGEMANAGER_LOCKED

// ---------------------------------------------------------------------------------------------
// The library

namespace {

// Built at the first call and kept, so it does not depend on the order in which static objects are
// initialised. A further coclass of this library would be one more entry here.
const std::vector<platform::ObjectMapEntry>& StorageObjectMap() {
    static const std::vector<platform::ObjectMapEntry> map = {
        platform::ObjectEntry<CStorageManager>({.clsid = CLSID_StorageManager,
                                                .classText = "StorageManager Class",
                                                .progId = kProgIdStorageManager,
                                                .versionedProgId = "recvault.StorageManager.1",
                                                .threadingModel = "Free",
                                                .typeLib = LIBID_RECVAULTLib}),
    };
    return map;
}

}  // namespace

KELP_COMPONENT_LIBRARY(StorageObjectMap)
