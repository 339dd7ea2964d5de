// CStorageManager: the COM object of the storage manager (coclass StorageManager, interface
// IStorageManager), registered free-threaded under "recvault.StorageManager" and
// "recvault.StorageManager.1".
//
// Every method answers S_OK and puts its result code into plReturCode when that is not NULL. The
// methods are serialised by one method lock, an unnamed mutex: each waits for it up to 60000 ms
// (-5 when it does not get it), then checks its [out] pointers (-2), then lets the implement object
// do the work. GetComponentStatus checks its pointer first, only probes the lock for 1 ms and
// reports in the status whether it got it (and whether the storage worker is idle).
#pragma once

#include "components/storage/StorageManagerImplement.h"
#include "interfaces/IStorageManager.h"
#include "platform/runtime/comserver.h"

// The type library of the component.
inline constexpr GUID LIBID_RECVAULTLib = platform::GuidLiteral("{2008D599-5F86-4FE8-8FE4-E53E62D95BBE}");

enum : DWORD {
    STORAGEMANAGER_LOCK_TIMEOUT_MS = 60000,
    STORAGEMANAGER_STATUS_PROBE_MS = 1,
};

class CStorageManager : public platform::IDispatchImpl<IStorageManager>,
                        public ISupportErrorInfo,
                        public platform::ComObjectRootBase {
public:
    CStorageManager();
    ~CStorageManager();
    CStorageManager(const CStorageManager&) = delete;
    CStorageManager& operator=(const CStorageManager&) = delete;

    KELP_BEGIN_INTERFACE_MAP(CStorageManager)
    KELP_INTERFACE_ENTRY(IStorageManager)
    KELP_INTERFACE_ENTRY2(IDispatch, IStorageManager)
    KELP_INTERFACE_ENTRY(ISupportErrorInfo)
    KELP_END_INTERFACE_MAP()

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

    HRESULT Init(LONG* plReturCode) override;
    HRESULT SetRootFolder(BSTR bstrFolderName, LONG* plReturCode) override;
    HRESULT InitiateStorageSession(LONG lGroupIndex, VARIANT* pvDataObject, VARIANT_BOOL vbStoreToFile,
                                   LONG lHistorySize, LONG* plReturCode) override;
    HRESULT DeliverRecord(LONG lGroupIndex, VARIANT* pvRecordObject, LONG* plReturCode) override;
    HRESULT EndStorageSession(LONG lGroupIndex, LONG* plReturCode) override;
    HRESULT GetLastRecord(LONG lGroupIndex, VARIANT* pvRecordObject, LONG* plReturCode) override;
    HRESULT GetNoOfHistoryRecords(LONG lGroupIndex, LONG* plCount, LONG* plReturCode) override;
    HRESULT GetHistoryRecord(LONG lGroupIndex, LONG lHistoryIndex, VARIANT* pvRecordObject, LONG* plReturCode) override;
    HRESULT GetNoOfSessions(LONG* plCount, LONG* plReturCode) override;
    HRESULT IsSessionsActive(LONG lGroupIndex, VARIANT_BOOL* pvbActive, LONG* plReturCode) override;
    HRESULT GetSessionStatus(LONG lGroupIndex, VARIANT* pvStatusObject, LONG* plReturCode) override;
    HRESULT GetSessionFileInfo(LONG lGroupIndex, VARIANT* pvFileInfoObject, LONG* plReturCode) override;
    HRESULT GetComponentStatus(VARIANT* pvComponentStatus, LONG* plReturCode) override;
    HRESULT RecoverFromSleep(LONG* plReturCode) override;
    HRESULT GetRootFolder(BSTR* pbstrFolderName, VARIANT_BOOL* pvbIsLocked, LONG* plReturCode) override;
    HRESULT GetLastRecordValues(LONG lGroupIndex, VARIANT* pvRecordValueObject, LONG* plReturCode) override;
    HRESULT RegisterRecordListener(LONG lGroupIndex, BSTR bstrEventName, LONG* plReturCode) override;
    HRESULT FormatDisk(LONG lDiskNo, LONG* plReturCode) override;

    // The implementation (tests and benchmarks reach the sessions and the worker through it).
    CStorageManagerImplement& GetImplement() { return m_Implement; }

private:
    HANDLE m_hMethodLock = nullptr;
    CStorageManagerImplement m_Implement;
};
