// The client wrapper of the storage manager (IStorageManager), which keeps one storage session per
// recording group. The sensor manager opens a group's session, delivers its records and ends it;
// the communication engine and other components read the root folder, the last and the history
// records, the sessions' status and file information, register record listeners and format disks.
// Its constructor does not initialise COM: the owner's thread must have joined an apartment.
#pragma once

#include "common/DataValues.h"
#include "common/ErrorLog.h"
#include "common/StorageObjects.h"
#include "clients/ComponentClient.h"
#include "interfaces/IStorageManager.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"
#include "xmlmodel/XmlData.h"

class CStorageManagerClient : public CComInterfacePtr<IStorageManager>, public CComponentClient {
public:
    explicit CStorageManagerClient(CString strComponentName);
    ~CStorageManagerClient() override;

    // "recvault.StorageManager" in process, "recvaultd.StorageManager" from its local server.
    BOOL Create(BOOL bLocalServer, HANDLE hErrorLog) override;
    LONG GetComponentStatus(CComComponentStatus* pComponentStatus) override;
    LONG RecoverFromSleep() override;

    LONG Init();
    // Opens the group's session with the data document that describes it (no history size).
    LONG InitiateStorageSession(LONG lGroupIndex, CXmlData* pData, BOOL bStoreToFile);
    LONG DeliverRecord(LONG lGroupIndex, CGroupDataValues* pDataValues);
    LONG EndStorageSession(LONG lGroupIndex);
    LONG GetLastRecord(LONG lGroupIndex, CXmlData* pDataRecord);
    LONG GetNoOfHistoryRecords(LONG lGroupIndex, LONG* plCount);
    // lHistoryIndex 0 is the newest record.
    LONG GetHistoryRecord(LONG lGroupIndex, LONG lHistoryIndex, CXmlData* pDataRecord);
    LONG GetNoOfSessions(LONG* plCount);
    LONG GetSessionStatus(LONG lGroupIndex, CFileStorageInfo* pSessionStatus);
    LONG GetSessionFileInfo(LONG lGroupIndex, CStorageSessionSummary* pFileInfoObject);
    // Both outputs are written only on success; bIsLocked is TRUE while any session is active.
    LONG GetRootFolder(CString& strFolderName, BOOL& bIsLocked);
    LONG GetLastRecordValues(LONG lGroupIndex, CGroupDataValues* pDataRecordValues);
    // The named event the storage manager sets on every new record of the group.
    LONG RegisterRecordListener(LONG lGroupIndex, CString strEventName);
    LONG FormatDisk(LONG lDiskNo);

protected:
    CErrorLog m_ErrorLog;
};
