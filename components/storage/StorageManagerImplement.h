// CStorageManagerImplement: the working object of the storage manager (recvault).
//
// It keeps one storage session per recording group (0, 1, 2), reads the storage settings of the
// node "VK250-0", hands the sessions the instrument's identity, and runs the storage worker, which
// makes each session's folder (with the configuration and layout exports and the copy of the
// serial flash) when its first record is to be stored, prunes old session folders and appends the
// pending records to the data files. EndStorageSession stores on the caller's thread through the
// same path; each session's store lock keeps the two from writing one session at once.
//
// The COM object (StorageManager.h) serialises the interface methods with its lock; the worker runs
// beside them and takes only the sessions' locks, m_SettingsLock, m_DriveLock and m_FlagLock.
// Lock order: the component lock, a session's store lock, a session's data lock; the three leaf
// locks are never held while another is taken.
//
// Code spread by concern:
//   StorageManagerImplement.cpp  Init, settings, the interface bodies, the worker, folder creation
//   StorageFolders.cpp           data-file check at start, folder cleanup, folder deletion, text
//                                files, the disk format
#pragma once

#include <map>
#include <memory>
#include <set>
#include <thread>

#include "common/ComponentStatus.h"
#include "common/ErrorLog.h"
#include "clients/ConfigManagerClient.h"
#include "clients/LayoutManagerClient.h"
#include "clients/NodeConfigReader.h"
#include "components/storage/GroupStorageSession.h"
#include "platform/threads/critsec.h"
#include "platform/types/cstring.h"
#include "platform/runtime/oleauto.h"
#include "platform/types/wintypes.h"

// Result codes of the storage manager beyond the shared ones.
enum : LONG {
    STORAGE_CREATE_SESSION_FAILED = -80,
    STORAGE_SESSION_NOT_ACTIVE = -81,
    STORAGE_ADD_RECORD_FAILED = -82,
    STORAGE_END_SESSION_FAILED = -83,
    STORAGE_GET_RECORD_FAILED = -84,
    STORAGE_NO_SESSION = -85,
    STORAGE_SD_CARD_ERROR = -87,
    STORAGE_DUPLICATE_LISTENER = -13,
    STORAGE_INVALID_DISK = -13,
};

// The storage settings of the node "VK250-0" (config category 1), each with its default.
struct CStorageSettings {
    LONG lHistorySize = 10;
    CString strRootFolder = "Data";
    BOOL bLimitSessions = FALSE;
    LONG lMaxSessions = 100;
    BOOL bSplitFiles = TRUE;
    LONG lMaxRecordsInFile = 50000;
    LONG lMaxFileSizeKb = 10000000;
};

class CStorageManagerImplement {
public:
    // The number of sessions (groups 0, 1, 2).
    static constexpr LONG kSessionCount = 3;
    // How long the worker waits before it retries a failed store (ms).
    static constexpr DWORD kRetryDelayMs = 500;

    CStorageManagerImplement();
    ~CStorageManagerImplement();
    CStorageManagerImplement(const CStorageManagerImplement&) = delete;
    CStorageManagerImplement& operator=(const CStorageManagerImplement&) = delete;

    // ---- Bodies of the interface methods (the caller holds the component lock and has checked
    // ---- the NULL pointers). Each returns the result code.

    LONG Init();
    LONG InitiateStorageSession(LONG lGroupIndex, VARIANT* pvDataObject, BOOL bStoreToFile);
    LONG DeliverRecord(LONG lGroupIndex, VARIANT* pvRecordObject);
    LONG EndStorageSession(LONG lGroupIndex);
    LONG GetLastRecord(LONG lGroupIndex, VARIANT* pvRecordObject);
    LONG GetNoOfHistoryRecords(LONG lGroupIndex, LONG* plCount);
    LONG GetHistoryRecord(LONG lGroupIndex, LONG lHistoryIndex, VARIANT* pvRecordObject);
    LONG GetNoOfSessions(LONG* plCount);
    LONG IsSessionsActive(LONG lGroupIndex, VARIANT_BOOL* pvbActive);
    LONG GetSessionStatus(LONG lGroupIndex, VARIANT* pvStatusObject);
    LONG GetSessionFileInfo(LONG lGroupIndex, VARIANT* pvFileInfoObject);
    // bLocked: the caller obtained the component lock within its 1 ms probe.
    LONG GetComponentStatus(VARIANT* pvComponentStatus, BOOL bLocked);
    LONG GetRootFolder(BSTR* pbstrFolderName, VARIANT_BOOL* pvbIsLocked);
    LONG GetLastRecordValues(LONG lGroupIndex, VARIANT* pvRecordValueObject);
    LONG RegisterRecordListener(LONG lGroupIndex, const CString& strEventName);
    LONG FormatDisk(LONG lDiskNo);

    // ---- The worker and storing

    // One pass over the sessions; TRUE when everything that was to be stored is stored.
    BOOL DoStorageTasks();
    // Makes the session's folder when needed and stores its pending records (the worker and
    // EndStorageSession). TRUE when nothing is left to do.
    BOOL StoreSession(CGroupStorageSession* pSession);
    // The folder, its first data file, the exports and the copy of the serial flash.
    BOOL CreateSessionFolder(CGroupStorageSession* pSession, BOOL bExportConfig, BOOL bExportLayout);
    // Stops the worker and joins it (no-op when it does not run), then closes the sessions' data
    // files.
    void StopWorker();
    // TRUE while the worker waits for work.
    BOOL IsWorkerIdle();

    // ---- Folders and the disk (StorageFolders.cpp)

    // Deletes the oldest session folders beyond "Maximum Number of Sessions". FALSE when the root
    // folder cannot be listed.
    BOOL DoFolderCleanup();
    // Checks the end of every data file ("Data*.bin") in the session folders under the root folder
    // and cuts off what follows its last valid record (left by a power cut during an append); a
    // file without a valid head is left as it is. Every cut and every such file is logged. The
    // leftovers of data files made ahead or cut off in their making are removed.
    void CheckDataFiles();
    // Deletes every file and folder in the folder, then the folder. FALSE at the first entry that
    // cannot be deleted.
    BOOL DeleteFolderTree(const CString& strFolder);
    // Appends (or, with bTruncate, writes) the text to the file in the folder, making the folder.
    BOOL WriteTextFile(const CString& strFolder, const CString& strFileName, const CString& strText, BOOL bTruncate);
    // Formats the flash store "DSF<n>:".
    BOOL FormatFlashDisk(LONG lDiskNo);

    // ---- Settings and state

    // Re-reads the configuration ID, the platform description and the storage node.
    void RefreshStorageSettings();
    CStorageSettings GetSettings();
    // "SD Card" + "\" + the root folder setting, or "SD Card" when the setting is empty.
    CString GetRootFolderPath();
    // Refreshes the card's drive data: TRUE when the card is there with space above the reserve.
    BOOL IsCardReady(BOOL* pbPresent = nullptr);
    CGroupStorageSession* GetSession(LONG lGroupIndex) const;
    CErrorLog& GetErrorLog() { return m_ErrorLog; }

private:
    void WorkerThread();
    void SetIdle(BOOL bIdle);
    // The session or NULL with the "pSession is NULL" line.
    CGroupStorageSession* LookupSession(LONG lGroupIndex, const char* szMethod);

    CErrorLog m_ErrorLog;
    BOOL m_bInitialized = FALSE;
    CLayoutManagerClient m_LayoutManager;
    CConfigManagerClient m_ConfigManager;
    CNodeConfigReader m_StorageConfig;
    std::set<CString> m_ListenerNames;

    CString m_strInstrumentID;
    CString m_strProductName = "KELPSTREAM";
    CString m_strProductNumber = "0000";
    CString m_strSerialNumber = "0";
    CString m_strConfigID = "0000-0";
    CString m_strPlatformDescription = "KELPSTREAM Platform";

    CCriticalSection m_SettingsLock;
    CStorageSettings m_Settings;

    CCriticalSection m_DriveLock;
    CSDCardDriveData m_SDCard;

    // Made by Init before the worker starts and never changed afterwards.
    std::map<LONG, std::unique_ptr<CGroupStorageSession>> m_Sessions;

    CCriticalSection m_FlagLock;
    BOOL m_bRunning = FALSE;
    BOOL m_bIdle = TRUE;
    HANDLE m_hWork = nullptr;
    HANDLE m_hStop = nullptr;
    std::thread m_Worker;
};
