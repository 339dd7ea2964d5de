/*
 * Carries storage operations to the storage manager's COM interface, with documents, records and
 * status objects packed into VARIANTs on the way in and unpacked on the way out. Create must
 * succeed first, because the operations work through the held m_pInterface. A group's records
 * belong between InitiateStorageSession and EndStorageSession, but the client holds no session
 * state and leaves that order to its caller and the service. Readers run Check before they unpack,
 * so a failed call does not alter the object passed in. Results and log lines go through one
 * CClientCall per operation on the shared m_ErrorLog.
 */
#include "clients/StorageManagerClient.h"

CStorageManagerClient::CStorageManagerClient(CString strComponentName)
    : m_ErrorLog(strComponentName, client_identity::StorageManager.className) {}

CStorageManagerClient::~CStorageManagerClient() = default;

BOOL CStorageManagerClient::Create(BOOL bLocalServer, HANDLE hErrorLog) {
    // The helper is given this client as well as its log, so creating the service and reporting a
    // failure both happen there.
    return CreateComponentClient(*this, m_ErrorLog, client_identity::StorageManager, bLocalServer, hErrorLog);
}

LONG CStorageManagerClient::Init() { return ClientInit(m_pInterface, m_ErrorLog); }

LONG CStorageManagerClient::RecoverFromSleep() { return ClientRecoverFromSleep(m_pInterface, m_ErrorLog); }

LONG CStorageManagerClient::GetComponentStatus(CComComponentStatus* pComponentStatus) {
    return ClientGetComponentStatus(m_pInterface, m_ErrorLog, pComponentStatus,
                                    "GetComponentStatus(CComComponentStatus*)", "Failed to retrive CSystemTime",
                                    "VARClass error");
}

LONG CStorageManagerClient::InitiateStorageSession(LONG lGroupIndex, CXmlData* pData, BOOL bStoreToFile) {
    CClientCall call(m_ErrorLog, "InitiateStorageSession(long, CXmlData*)");
    if (m_pInterface == nullptr) return call.NotCreated();
    if (pData == nullptr) return call.NullArgument("pData is NULL");
    CClientVariant v;
    // The document is packed before the call, so a failure here returns without opening a session
    // for the group.
    if (!call.Store(pData, v, "StoreVARClass failed")) return call.Result();
    LONG code = RESULT_UNKNOWN_ERROR;
    // The literal 0 is the history size, so a caller of this wrapper cannot ask for one. The store
    // flag is converted because COM's true is -1 and BOOL's is 1.
    HRESULT hr = m_pInterface->InitiateStorageSession(lGroupIndex, &v, ToVariantBool(bStoreToFile), 0, &code);
    return call.Check(hr, code);
}

LONG CStorageManagerClient::DeliverRecord(LONG lGroupIndex, CGroupDataValues* pDataValues) {
    CClientCall call(m_ErrorLog, "DeliverRecord(long, CGroupDataValues*)");
    if (m_pInterface == nullptr) return call.NotCreated();
    if (pDataValues == nullptr) return call.NullArgument("pDataValues is NULL");
    CClientVariant v;
    // A record that cannot be packed is not delivered, and the result tells the caller so; nothing
    // here keeps it for another attempt.
    if (!call.Store(pDataValues, v, "StoreVARClass failed")) return call.Result();
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->DeliverRecord(lGroupIndex, &v, &code);
    return call.Check(hr, code);
}

LONG CStorageManagerClient::EndStorageSession(LONG lGroupIndex) {
    CClientCall call(m_ErrorLog, "EndStorageSession(long)");
    if (m_pInterface == nullptr) return call.NotCreated();
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->EndStorageSession(lGroupIndex, &code);
    return call.Check(hr, code);
}

LONG CStorageManagerClient::GetLastRecord(LONG lGroupIndex, CXmlData* pDataRecord) {
    CClientCall call(m_ErrorLog, "GetLastRecord(long, CXmlData*)");
    if (m_pInterface == nullptr) return call.NotCreated();
    if (pDataRecord == nullptr) return call.NullArgument("pDataRecord is NULL");
    CClientVariant v;
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->GetLastRecord(lGroupIndex, &v, &code);
    if (call.Check(hr, code) != 0) return call.Result();
    // Unpacking is the last step that can fail, so its outcome is the method's result: 0 from the
    // service alone does not yet mean that pDataRecord was filled.
    return call.Retrieve(pDataRecord, v, "RetrieveVARClass failed");
}

LONG CStorageManagerClient::GetNoOfHistoryRecords(LONG lGroupIndex, LONG* plCount) {
    CClientCall call(m_ErrorLog, "GetNoOfHistoryRecords(long, long*)");
    if (m_pInterface == nullptr) return call.NotCreated();
    if (plCount == nullptr) return call.NullArgument("plCount is NULL");
    LONG code = RESULT_UNKNOWN_ERROR;
    // The count goes directly into the caller's variable and should be read only when the result
    // is 0.
    HRESULT hr = m_pInterface->GetNoOfHistoryRecords(lGroupIndex, plCount, &code);
    return call.Check(hr, code);
}

LONG CStorageManagerClient::GetHistoryRecord(LONG lGroupIndex, LONG lHistoryIndex, CXmlData* pDataRecord) {
    CClientCall call(m_ErrorLog, "GetHistoryRecord(long, long, CXmlData*)");
    if (m_pInterface == nullptr) return call.NotCreated();
    if (pDataRecord == nullptr) return call.NullArgument("pDataRecord is NULL");
    CClientVariant v;
    LONG code = RESULT_UNKNOWN_ERROR;
    // The index counts back from the newest record: 0 is the newest, 1 the one before it. A record
    // delivered between two calls can therefore shift which record an index names. The index is
    // not range-checked here; the service answers for it through the code.
    HRESULT hr = m_pInterface->GetHistoryRecord(lGroupIndex, lHistoryIndex, &v, &code);
    if (call.Check(hr, code) != 0) return call.Result();
    return call.Retrieve(pDataRecord, v, "Retrieve VARClass failed");
}

LONG CStorageManagerClient::GetNoOfSessions(LONG* plCount) {
    CClientCall call(m_ErrorLog, "GetNoOfSessions(long*)");
    if (m_pInterface == nullptr) return call.NotCreated();
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->GetNoOfSessions(plCount, &code);
    return call.Check(hr, code);
}

LONG CStorageManagerClient::GetSessionStatus(LONG lGroupIndex, CFileStorageInfo* pSessionStatus) {
    CClientCall call(m_ErrorLog, "GetSessionStatus(long, CFileStorageInfo*)");
    if (m_pInterface == nullptr) return call.NotCreated();
    if (pSessionStatus == nullptr) return call.NullArgument("pSessionStatus is NULL");
    CClientVariant v;
    LONG code = RESULT_UNKNOWN_ERROR;
    // The VARIANT is only a carrier, so the object unpacked below must match what the service
    // packed: CFileStorageInfo here, CStorageSessionSummary in GetSessionFileInfo.
    HRESULT hr = m_pInterface->GetSessionStatus(lGroupIndex, &v, &code);
    if (call.Check(hr, code) != 0) return call.Result();
    return call.Retrieve(pSessionStatus, v, "RetrieveVARClass failed");
}

LONG CStorageManagerClient::GetSessionFileInfo(LONG lGroupIndex, CStorageSessionSummary* pFileInfoObject) {
    CClientCall call(m_ErrorLog, "GetSessionFileInfo(long, CFileStorageInfo*)");
    if (m_pInterface == nullptr) return call.NotCreated();
    if (pFileInfoObject == nullptr) return call.NullArgument("pFileInfoObject is NULL");
    CClientVariant v;
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->GetSessionFileInfo(lGroupIndex, &v, &code);
    if (call.Check(hr, code) != 0) return call.Result();
    return call.Retrieve(pFileInfoObject, v, "RetrieveVARClass failed");
}

LONG CStorageManagerClient::GetRootFolder(CString& strFolderName, BOOL& bIsLocked) {
    CClientCall call(m_ErrorLog, "GetRootFolder(CString&,BOOL&)");
    if (m_pInterface == nullptr) return call.NotCreated();
    CClientBstrOut folder;
    // Folder and lock flag are collected in locals first, so the caller never sees one of them
    // updated without the other.
    VARIANT_BOOL vbLocked = 0;
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->GetRootFolder(&folder, &vbLocked, &code);
    if (call.Check(hr, code) != 0) return call.Result();
    strFolderName = folder.ToCString();
    bIsLocked = FromVariantBool(vbLocked);
    return 0;
}

LONG CStorageManagerClient::GetLastRecordValues(LONG lGroupIndex, CGroupDataValues* pDataRecordValues) {
    // Kept in a variable because the name is used twice, by the call object and by the extra
    // HRESULT line, and the two must agree in the log.
    const char* method = "GetLastRecordValues(long, CGroupDataValues*)";
    CClientCall call(m_ErrorLog, method);
    if (m_pInterface == nullptr) return call.NotCreated();
    if (pDataRecordValues == nullptr) return call.NullArgument("pDataRecordValues is NULL");
    CClientVariant v;
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->GetLastRecordValues(lGroupIndex, &v, &code);
    // This covers only a failed COM call. When the service returns S_OK with an error code, the
    // block is skipped and Check alone reports it.
    if (hr != S_OK) {
        // The HRESULT itself goes to the log before the line of -8.
        CString text;
        // HRESULT is a signed type and failures are negative, while %X expects an unsigned int,
        // hence the cast. E_FAIL, for example, is logged as 80004005.
        text.Format("GetLastRecordValues hResult: %X", static_cast<unsigned>(hr));
        m_ErrorLog.LogDeepError(method, "COM call", text);
    }
    // The extra line does not change the outcome: Check still sees the same hr and decides what is
    // returned.
    if (call.Check(hr, code) != 0) return call.Result();
    return call.Retrieve(pDataRecordValues, v, "RetrieveVARClass failed");
}

LONG CStorageManagerClient::RegisterRecordListener(LONG lGroupIndex, CString strEventName) {
    CClientCall call(m_ErrorLog, "RegisterRecordListener(long, CString)");
    if (m_pInterface == nullptr) return call.NotCreated();
    // Only the event's name crosses the interface, not a handle, and this method neither creates
    // nor opens the event. The converted name lives until the method returns, which covers the
    // call.
    CClientBstrIn name(strEventName);
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->RegisterRecordListener(lGroupIndex, name, &code);
    return call.Check(hr, code);
}

LONG CStorageManagerClient::FormatDisk(LONG lDiskNo) {
    CClientCall call(m_ErrorLog, "FormatDisk(long)");
    if (m_pInterface == nullptr) return call.NotCreated();
    LONG code = RESULT_UNKNOWN_ERROR;
    // The disk number is passed on as given, and the lock flag reported by GetRootFolder is not
    // consulted here. A caller that must not format during an active session has to ask for that
    // flag first.
    HRESULT hr = m_pInterface->FormatDisk(lDiskNo, &code);
    return call.Check(hr, code);
}
