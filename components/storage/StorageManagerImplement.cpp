/*
 * Takes records into one session per group and stores them on the SD card, mostly from a single
 * worker thread. Init creates the managers and the sessions, repairs the ends of old data files
 * and starts the worker. DeliverRecord adds a record and sets m_hWork; the worker then goes
 * through DoStorageTasks to StoreSession, which makes the session folder when it is missing and
 * writes what is pending. EndStorageSession calls StoreSession on the client's thread, so each
 * session's store lock keeps the two apart. Settings, card state and worker flags are shared
 * between the threads, each under its own lock.
 */
#include "components/storage/StorageManagerImplement.h"

#include "common/FileUtils.h"
#include "common/ResultCodes.h"
#include "common/VarClass.h"
#include "platform/runtime/com.h"
#include "platform/files/files.h"
#include "platform/threads/sync.h"

namespace {

constexpr char kStorageModule[] = "recvault.dll";
constexpr char kStorageClass[] = "CStorageManagerImplement";
constexpr char kStorageNodeID[] = "VK250-0";
constexpr LONG kStorageConfigCategory = 1;
constexpr char kSDCardVolume[] = "SD Card";
constexpr char kSerialFlashVolume[] = "S-Flash";

// A root folder setting is taken only when it names one folder directly under the card: no
// separators, no drive, not "." or "..", no characters a folder name cannot hold.
BOOL IsPlainFolderName(const CString& name) {
    const std::string& text = name.str();
    if (text.empty()) return TRUE;  // the card itself
    // Only the whole name is compared: ".." would lead out of the card and is refused, while
    // "a..b" is an ordinary name and passes.
    if (text == "." || text == "..") return FALSE;
    // The bytes are read as unsigned char because a signed one would make bytes from 0x80 up
    // negative, hence below 0x20, and refuse every name with such a byte. "Logs" passes; "Logs\2"
    // fails at the backslash.
    for (unsigned char c : text)
        if (c < 0x20 || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
            c == '>' || c == '|')
            return FALSE;
    return TRUE;
}

}  // namespace

// Creates no COM objects yet; that is left to Init, which can report a failure in its result code.
CStorageManagerImplement::CStorageManagerImplement()
    : m_ErrorLog(kStorageModule, kStorageClass),
      m_LayoutManager("recvault.dll"),
      m_ConfigManager("recvault.dll") {
    m_ErrorLog.Open();
    // Both events are auto-reset and start unset: a successful wait clears them. Code that only
    // tests one has to set it again, as WorkerThread does.
    m_hWork = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    m_hStop = CreateEvent(nullptr, FALSE, FALSE, nullptr);
}

// The order matters: the worker walks m_Sessions and waits on both events, so it has to be joined
// before the sessions are destroyed and the handles closed.
CStorageManagerImplement::~CStorageManagerImplement() {
    StopWorker();
    m_Sessions.clear();
    if (m_hWork != nullptr) CloseHandle(m_hWork);
    if (m_hStop != nullptr) CloseHandle(m_hStop);
}

// ---------------------------------------------------------------------------------------------
// Init and settings

LONG CStorageManagerImplement::Init() {
    static const char kMethod[] = "Init()";
    if (m_bInitialized) {
        m_ErrorLog.LogWarning(kMethod, "Logical", "Allready initialized, re-inti is not allowed");
        return RESULT_REINIT_NOT_ALLOWED;
    }
    // Set before any step has succeeded, so an Init that fails part of the way cannot be repeated
    // on this object.
    m_bInitialized = TRUE;
    // A failing step sets a code and Init goes on with what it has. A later failure replaces an
    // earlier code: if the LayoutManager cannot be created and the identification then fails, the
    // caller gets RESULT_COM_CALL_ERROR, and the log holds both.
    LONG result = RESULT_OK;

    if (!m_LayoutManager.Create(TRUE, m_ErrorLog.GetHandle())) {
        m_ErrorLog.LogDeepError(kMethod, "COM Error", "Failed to create LayoutManager");
        result = RESULT_COM_CREATE_FAILED;
    }
    if (!m_ConfigManager.Create(TRUE, m_ErrorLog.GetHandle())) {
        m_ErrorLog.LogDeepError(kMethod, "COM Error", "Failed to create ConfigManager");
        result = RESULT_COM_CREATE_FAILED;
    }
    // The storage configuration is reached through the ConfigManager, so it is not tried without
    // that interface.
    if (m_ConfigManager.m_pInterface == nullptr || !m_StorageConfig.Create(m_ConfigManager)) {
        m_ErrorLog.LogDeepError(kMethod, "COM Error", "Failed to create StorageConfig");
        result = RESULT_COM_CREATE_FAILED;
    }

    CString productNumber, serialNumber, productName;
    if (m_LayoutManager.m_pInterface != nullptr &&
        m_LayoutManager.GetInstrumentIdentification(productNumber, serialNumber, productName) == RESULT_OK) {
        // Copied from locals only after the call succeeded, so a failed call cannot leave a mix of
        // new and default values.
        m_strProductNumber = productNumber;
        m_strSerialNumber = serialNumber;
        m_strProductName = productName;
    } else {
        m_strProductNumber = "0000";
        m_strSerialNumber = "0";
        m_strProductName = "Kelp Stream";
        m_ErrorLog.LogError(kMethod, "Error", "GetInstrumentIdentification failed");
        result = RESULT_COM_CALL_ERROR;
    }
    // With the default values above this gives "0000-0".
    m_strInstrumentID.Format("%s-%s", m_strProductNumber.GetString(), m_strSerialNumber.GetString());

    // Called to bring the card state up to date; the answer is ignored, since a missing or full
    // card does not make Init fail.
    IsCardReady();
    // All sessions are made before the worker starts, and the map is then left unchanged until the
    // destructor. That is why the worker and the methods can walk it without a lock.
    for (LONG group = 0; group < kSessionCount; ++group)
        m_Sessions.emplace(group, std::make_unique<CGroupStorageSession>(group));
    // Has to come before CheckDataFiles, which looks under the root folder named in these
    // settings.
    RefreshStorageSettings();
    // Before anything is appended: the data files end with their last valid record.
    CheckDataFiles();

    {
        CSingleLock flags(&m_FlagLock, TRUE);
        // Set before the thread exists: the worker leaves its loop at the first check that finds
        // FALSE.
        m_bRunning = TRUE;
    }
    try {
        m_Worker = std::thread([this] { WorkerThread(); });
    } catch (const std::exception&) {
        // Without a worker the object still answers calls, but records are then written only when
        // EndStorageSession stores them on the caller's thread.
        CSingleLock flags(&m_FlagLock, TRUE);
        m_bRunning = FALSE;
        m_ErrorLog.LogDeepError(kMethod, "Thread", "Failed to start the storage worker");
        result = RESULT_UNKNOWN_ERROR;
    }
    return result;
}

// Runs in Init and again at the start of each session, so a changed configuration takes effect
// with the next session. The configuration ID and the platform description fall back to fixed
// texts when they cannot be read, unlike the settings below.
void CStorageManagerImplement::RefreshStorageSettings() {
    static const char kMethod[] = "RefreshStorageSettings()";
    CString configID, description;
    if (m_ConfigManager.m_pInterface != nullptr && m_ConfigManager.GetConfigID(configID) == RESULT_OK) {
        m_strConfigID = configID;
    } else {
        m_strConfigID = "0-0-0";
        m_ErrorLog.LogError(kMethod, "Error", "GetConfigID failed");
    }
    if (m_ConfigManager.m_pInterface != nullptr &&
        m_ConfigManager.GetPlatformDescription(description) == RESULT_OK) {
        m_strPlatformDescription = description;
    } else {
        m_strPlatformDescription = "KELPSTREAM Platform";
        m_ErrorLog.LogError(kMethod, "Error", "GetPlatformDescription failed");
    }

    // A setting that cannot be read keeps its value.
    CStorageSettings settings = GetSettings();
    // When the node cannot be loaded no value is read, and the settings are written back as they
    // were.
    BOOL ok = m_StorageConfig.Load(kStorageNodeID) == RESULT_OK;
    // A failed read only clears ok; the reads after it still run, and one log line at the end
    // stands for all of them.
    auto readLong = [&](const char* category, const char* property, LONG* value) {
        if (!m_StorageConfig.GetLongValue(kStorageConfigCategory, category, property, value, 0)) ok = FALSE;
    };
    auto readBool = [&](const char* category, const char* property, BOOL* value) {
        if (!m_StorageConfig.GetBoolValue(kStorageConfigCategory, category, property, value, 0)) ok = FALSE;
    };
    if (ok) {
        readLong("History Records", "Session History Size", &settings.lHistorySize);
        // Read into a copy, so that a name IsPlainFolderName refuses does not displace the root
        // folder in use.
        CString root = settings.strRootFolder;
        if (!m_StorageConfig.GetStringValue(kStorageConfigCategory, "Root Folder", "SD Card Root Folder", &root, 0)) {
            ok = FALSE;
        } else if (!IsPlainFolderName(root)) {
            m_ErrorLog.LogError(kMethod, "Error", CString("Invalid root folder setting: ") + root);
            ok = FALSE;
        } else {
            settings.strRootFolder = root;
        }
        readBool("Root Folder", "Limit Number of Sessions", &settings.bLimitSessions);
        // Taken without a range check. A negative maximum makes DoFolderCleanup delete nothing; 0
        // lets it delete every session folder that is not protected.
        readLong("Root Folder", "Maximum Number of Sessions", &settings.lMaxSessions);
        readBool("Session Folders", "Split Files", &settings.bSplitFiles);
        readLong("Session Folders", "Maximum Records in Files", &settings.lMaxRecordsInFile);
        readLong("Session Folders", "Maximum File Size", &settings.lMaxFileSizeKb);
    }
    if (!ok) m_ErrorLog.LogError(kMethod, "Error", "Failed to load Storage Config");
    // Locked only for the assignment, so the worker does not wait in GetSettings during the
    // configuration calls above. The copy taken earlier may be written back like this because the
    // callers run one at a time under the method lock of CStorageManager.
    CSingleLock lock(&m_SettingsLock, TRUE);
    m_Settings = settings;
}

// Returns a copy made under the lock, so the values in it belong together. Code that needs several
// settings should take one copy rather than call this for each.
CStorageSettings CStorageManagerImplement::GetSettings() {
    CSingleLock lock(&m_SettingsLock, TRUE);
    return m_Settings;
}

// An empty setting gives "SD Card" and "Logs" gives "SD Card\Logs". There is no backslash at the
// end; callers add their own.
CString CStorageManagerImplement::GetRootFolderPath() {
    const CString setting = GetSettings().strRootFolder;
    if (setting.IsEmpty()) return kSDCardVolume;
    return CString(kSDCardVolume) + "\\" + setting;
}

// Ready means present with space left above the reserve; exactly 0 bytes above it counts as full.
// pbPresent lets a caller tell a full card from a missing one. The lock covers the update and both
// reads, as the worker and client threads share m_SDCard.
BOOL CStorageManagerImplement::IsCardReady(BOOL* pbPresent) {
    CSingleLock lock(&m_DriveLock, TRUE);
    m_SDCard.Update();
    const BOOL present = m_SDCard.GetValid() != 0 ? TRUE : FALSE;
    if (pbPresent != nullptr) *pbPresent = present;
    return present && m_SDCard.GetAvailableAboveReserve() > 0 ? TRUE : FALSE;
}

// The map keeps ownership, and the pointer stays valid until the destructor. Unknown indexes give
// nullptr, as does every index before Init has made the sessions.
CGroupStorageSession* CStorageManagerImplement::GetSession(LONG lGroupIndex) const {
    auto it = m_Sessions.find(lGroupIndex);
    return it == m_Sessions.end() ? nullptr : it->second.get();
}

// Logs a missing session under the calling method's name; GetSession stays silent for callers that
// expect a gap.
CGroupStorageSession* CStorageManagerImplement::LookupSession(LONG lGroupIndex, const char* szMethod) {
    CGroupStorageSession* pSession = GetSession(lGroupIndex);
    if (pSession == nullptr) m_ErrorLog.LogDeepError(szMethod, "NULL argument", "pSession is NULL");
    return pSession;
}

// ---------------------------------------------------------------------------------------------
// Sessions

LONG CStorageManagerImplement::InitiateStorageSession(LONG lGroupIndex, VARIANT* pvDataObject, BOOL bStoreToFile) {
    static const char kMethod[] = "InitiateStorageSession(long, VARIANT*, VARIANT_BOOL, long)";
    CGroupStorageSession* pSession = LookupSession(lGroupIndex, kMethod);
    if (pSession == nullptr) return STORAGE_NO_SESSION;
    // Refused with the same code as an unknown group; the log line tells the two apart.
    if (pSession->IsActive()) {
        m_ErrorLog.LogError(kMethod, "Logical", "Session is allready active");
        return STORAGE_NO_SESSION;
    }
    // Comes before SetHeader and GetSettings, because it fills the configuration ID, the platform
    // description and the limits they use.
    RefreshStorageSettings();
    pSession->SetHeader(m_strInstrumentID, m_strProductName, m_strProductNumber, m_strSerialNumber,
                        m_strPlatformDescription, m_strConfigID);
    const CStorageSettings settings = GetSettings();
    const LONG recordLimit = settings.bSplitFiles ? settings.lMaxRecordsInFile : 0;
    // Widened before the multiplication: 2097152 KB times 1024 is 2147483648, one more than a LONG
    // can hold.
    const LONGLONG sizeLimit = settings.bSplitFiles ? static_cast<LONGLONG>(settings.lMaxFileSizeKb) * 1024LL : 0;
    if (!pSession->Start(pvDataObject, GetRootFolderPath(), bStoreToFile, settings.lHistorySize, recordLimit,
                         sizeLimit)) {
        m_ErrorLog.LogError(kMethod, "Unknown", "Create session failed");
        return STORAGE_CREATE_SESSION_FAILED;
    }
    // The session runs either way; the caller learns that its records cannot be stored now.
    if (bStoreToFile) {
        BOOL present = FALSE;
        if (!IsCardReady(&present)) {
            m_ErrorLog.LogError(kMethod, "File Error", present ? "SD Card is full" : "SD Card is missing");
            return STORAGE_SD_CARD_ERROR;
        }
    }
    return RESULT_OK;
}

LONG CStorageManagerImplement::DeliverRecord(LONG lGroupIndex, VARIANT* pvRecordObject) {
    static const char kMethod[] = "DeliverRecord(long, VARIANT*)";
    CGroupStorageSession* pSession = LookupSession(lGroupIndex, kMethod);
    if (pSession == nullptr) return STORAGE_NO_SESSION;
    if (!pSession->IsActive()) {
        m_ErrorLog.LogError(kMethod, "Logical", "Session is not active");
        return STORAGE_SESSION_NOT_ACTIVE;
    }
    if (!pSession->AddRecord(pvRecordObject)) {
        m_ErrorLog.LogError(kMethod, "Error", "Failed to add record");
        return STORAGE_ADD_RECORD_FAILED;
    }
    // Set after the record is in the session, so the woken worker finds it. Several deliveries may
    // merge into one signal; nothing is lost, because the worker looks through all sessions each
    // time.
    if (pSession->StoresToFile()) SetEvent(m_hWork);
    return RESULT_OK;
}

LONG CStorageManagerImplement::EndStorageSession(LONG lGroupIndex) {
    static const char kMethod[] = "EndStorageSession(long)";
    CGroupStorageSession* pSession = LookupSession(lGroupIndex, kMethod);
    if (pSession == nullptr) return STORAGE_NO_SESSION;
    if (!pSession->IsActive()) {
        m_ErrorLog.LogError(kMethod, "Logical", "Session is not active");
        return STORAGE_SESSION_NOT_ACTIVE;
    }
    // Writes what is pending before the session ends, waiting first if the worker is storing this
    // session. The result is not needed: End decides whether the session could be closed.
    StoreSession(pSession);
    if (!pSession->End()) {
        // The worker goes on storing them.
        SetEvent(m_hWork);
        m_ErrorLog.LogError(kMethod, "Unknown", "Failed to end session");
        return STORAGE_END_SESSION_FAILED;
    }
    return RESULT_OK;
}

LONG CStorageManagerImplement::GetLastRecord(LONG lGroupIndex, VARIANT* pvRecordObject) {
    static const char kMethod[] = "GetLastRecord(long, VARIANT*)";
    CGroupStorageSession* pSession = LookupSession(lGroupIndex, kMethod);
    if (pSession == nullptr) return STORAGE_NO_SESSION;
    if (!pSession->GetLastRecord(pvRecordObject)) {
        m_ErrorLog.LogError(kMethod, "Unknown", "Failed to get last record");
        return STORAGE_GET_RECORD_FAILED;
    }
    return RESULT_OK;
}

LONG CStorageManagerImplement::GetNoOfHistoryRecords(LONG lGroupIndex, LONG* plCount) {
    CGroupStorageSession* pSession = LookupSession(lGroupIndex, "GetNoOfHistoryRecords(long, long*)");
    if (pSession == nullptr) return STORAGE_NO_SESSION;
    *plCount = pSession->GetHistoryCount();
    return RESULT_OK;
}

LONG CStorageManagerImplement::GetHistoryRecord(LONG lGroupIndex, LONG lHistoryIndex, VARIANT* pvRecordObject) {
    static const char kMethod[] = "GetHistoryRecord(long, long, VARIANT*)";
    CGroupStorageSession* pSession = LookupSession(lGroupIndex, kMethod);
    if (pSession == nullptr) return STORAGE_NO_SESSION;
    if (!pSession->GetHistoryRecord(lHistoryIndex, pvRecordObject)) {
        m_ErrorLog.LogError(kMethod, "Unknown", "Failed to get history record");
        return STORAGE_GET_RECORD_FAILED;
    }
    return RESULT_OK;
}

LONG CStorageManagerImplement::GetNoOfSessions(LONG* plCount) {
    *plCount = static_cast<LONG>(m_Sessions.size());
    return RESULT_OK;
}

LONG CStorageManagerImplement::IsSessionsActive(LONG lGroupIndex, VARIANT_BOOL* pvbActive) {
    CGroupStorageSession* pSession = LookupSession(lGroupIndex, "IsSessionsActive(long, VARIANT_BOOL*)");
    if (pSession == nullptr) return STORAGE_NO_SESSION;
    *pvbActive = pSession->IsActive() ? VARIANT_TRUE : VARIANT_FALSE;
    return RESULT_OK;
}

LONG CStorageManagerImplement::GetSessionStatus(LONG lGroupIndex, VARIANT* pvStatusObject) {
    static const char kMethod[] = "GetSessionStatus(long, VARIANT*)";
    CGroupStorageSession* pSession = LookupSession(lGroupIndex, kMethod);
    if (pSession == nullptr) return STORAGE_NO_SESSION;
    if (!pSession->GetStatus(pvStatusObject)) {
        m_ErrorLog.LogError(kMethod, "VarClass", "StoreVARClass failed");
        return RESULT_VARCLASS_ERROR;
    }
    return RESULT_OK;
}

LONG CStorageManagerImplement::GetSessionFileInfo(LONG lGroupIndex, VARIANT* pvFileInfoObject) {
    static const char kMethod[] = "GetSessionFileInfo(long, VARIANT*)";
    CGroupStorageSession* pSession = LookupSession(lGroupIndex, kMethod);
    if (pSession == nullptr) return STORAGE_NO_SESSION;
    if (!pSession->GetFileInfo(pvFileInfoObject)) {
        m_ErrorLog.LogError(kMethod, "VarClass", "StoreVARClass failed");
        return RESULT_VARCLASS_ERROR;
    }
    return RESULT_OK;
}

// The status value is 1 only when the method lock was obtained and the worker is idle; a lock
// obtained while the worker is writing gives 0. No session is touched here, because the caller may
// not hold the method lock.
LONG CStorageManagerImplement::GetComponentStatus(VARIANT* pvComponentStatus, BOOL bLocked) {
    CComComponentStatus status("Storage Manager", bLocked && IsWorkerIdle() ? 1 : 0, 0, CSystemTime::GetDefaultTime());
    if (!StoreVARClass(&status, pvComponentStatus)) {
        m_ErrorLog.LogDeepError("GetComponentStatus((VARIANT*)", "VARClass error", "Failed to store status");
        return RESULT_VARCLASS_ERROR;
    }
    return RESULT_OK;
}

LONG CStorageManagerImplement::GetRootFolder(BSTR* pbstrFolderName, VARIANT_BOOL* pvbIsLocked) {
    // Locked here means that at least one session is active; it says nothing about a mutex or the
    // card.
    BOOL locked = FALSE;
    for (const auto& entry : m_Sessions)
        if (entry.second->IsActive()) locked = TRUE;
    *pbstrFolderName = CStringToBSTR(GetRootFolderPath());
    *pvbIsLocked = locked ? VARIANT_TRUE : VARIANT_FALSE;
    return RESULT_OK;
}

LONG CStorageManagerImplement::GetLastRecordValues(LONG lGroupIndex, VARIANT* pvRecordValueObject) {
    static const char kMethod[] = "GetLastRecordValues(long, VARIANT*)";
    CGroupStorageSession* pSession = LookupSession(lGroupIndex, kMethod);
    if (pSession == nullptr) return STORAGE_NO_SESSION;
    if (!pSession->GetLastRecordValues(pvRecordValueObject)) {
        m_ErrorLog.LogError(kMethod, "Unknown", "Failed to get last record");
        return STORAGE_GET_RECORD_FAILED;
    }
    return RESULT_OK;
}

LONG CStorageManagerImplement::RegisterRecordListener(LONG lGroupIndex, const CString& strEventName) {
    static const char kMethod[] = "RegisterRecordListener(long, HANDLE)";
    CGroupStorageSession* pSession = LookupSession(lGroupIndex, kMethod);
    if (pSession == nullptr) return STORAGE_NO_SESSION;
    // The names form one set over all groups, so a name registered for group 0 is refused for
    // group 1 too.
    if (m_ListenerNames.count(strEventName) != 0) {
        m_ErrorLog.LogError(kMethod, "Error", strEventName + " is allready registered");
        return STORAGE_DUPLICATE_LISTENER;
    }
    if (!pSession->AddListener(strEventName)) {
        // Not kept: a later registration of the name may succeed.
        m_ErrorLog.LogError(kMethod, "Error", "RegisterRecordListener failed");
        return RESULT_UNKNOWN_ERROR;
    }
    m_ListenerNames.insert(strEventName);
    return RESULT_OK;
}

LONG CStorageManagerImplement::FormatDisk(LONG lDiskNo) {
    if (lDiskNo < 1) return STORAGE_INVALID_DISK;
    // The stores are flash volumes, never the card: the sessions' files stay as they are, open or
    // not. A session folder made meanwhile copies "S-Flash" under its store lock; holding them all
    // lets that copy see the volume whole, before the format or after it, never half emptied.
    std::vector<std::unique_ptr<CSingleLock>> stores;
    // The vector holds pointers, so its growth does not move the locks themselves. They are
    // released on return, after the format has succeeded or failed; until then storing waits and
    // delivered records stay pending.
    for (const auto& entry : m_Sessions)
        stores.push_back(std::make_unique<CSingleLock>(&entry.second->GetStoreLock(), TRUE));
    if (!FormatFlashDisk(lDiskNo)) {
        m_ErrorLog.LogError("FormatFlashDisk(long)", "Error", "Failed to Format Flash disk");
        return RESULT_UNKNOWN_ERROR;
    }
    return RESULT_OK;
}

// ---------------------------------------------------------------------------------------------
// Storing

BOOL CStorageManagerImplement::CreateSessionFolder(CGroupStorageSession* pSession, BOOL bExportConfig,
                                                   BOOL bExportLayout) {
    static const char kMethod[] = "CreateSessionFolder(CGroupStorageSession*, BOOL, BOOL)";
    BOOL present = FALSE;
    // StoreSession has already checked the card, but it can be pulled or fill up in between, and
    // this check also puts the cause in the log.
    if (!IsCardReady(&present)) {
        m_ErrorLog.LogError(kMethod, "File Error", present ? "SD Card is full" : "SD Card is missing");
        return FALSE;
    }
    const CString folder = pSession->GetSessionFolder();
    if (!CreateDirectoryPath(folder)) {
        m_ErrorLog.LogError(kMethod, "File Error", "Failed to create session folder");
        return FALSE;
    }
    // From here on a failed step is logged and the next one still runs, so the folder gets as much
    // of its content as possible.
    BOOL ok = TRUE;
    if (!pSession->StartDataFile()) {
        m_ErrorLog.LogError(kMethod, "Error", "Create data file failed");
        ok = FALSE;
    }
    // IsSessionFolder looks for this file name, so a folder with the export counts in the cleanup
    // even when it has no data file.
    if (bExportConfig && m_ConfigManager.ExportConfig(folder + "\\Config.xml", 3) != RESULT_OK) {
        m_ErrorLog.LogError(kMethod, "Error", "Export Config failed");
        ok = FALSE;
    }
    if (bExportLayout && m_LayoutManager.ExportLayout(folder + "\\Layout.xml", 0) != RESULT_OK) {
        m_ErrorLog.LogError(kMethod, "Error", "Export Layout failed");
        ok = FALSE;
    }
    // This is the copy that FormatDisk waits for; it relies on the caller holding the session's
    // store lock.
    const CString backup = folder + "\\S-FlashBackup";
    if (!CreateDirectoryPath(backup) || !CopyFolder(kSerialFlashVolume, backup)) {
        m_ErrorLog.LogError(kMethod, "Error", "Copy operation failed, check SD Card");
        ok = FALSE;
    }
    return ok;
}

// Runs on the worker and, from EndStorageSession, on a client thread. TRUE means nothing is left
// to do now; FALSE makes the worker try again later.
BOOL CStorageManagerImplement::StoreSession(CGroupStorageSession* pSession) {
    static const char kMethod[] = "DoStorageTasks()";
    CSingleLock store(&pSession->GetStoreLock(), TRUE);
    // Asked again under the lock: the other thread may have stored everything while this one
    // waited.
    if (!pSession->NeedsStoring()) return TRUE;
    if (!IsCardReady()) return FALSE;
    // The folder is made at the first storing, and again if it has disappeared, for instance with
    // another card. INVALID_FILE_ATTRIBUTES has all bits set, the directory bit among them, so it
    // has to be tested separately.
    const DWORD attributes = GetFileAttributes(pSession->GetSessionFolder());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        if (!CreateSessionFolder(pSession, TRUE, TRUE)) {
            m_ErrorLog.LogError(kMethod, "File Error", "Create session folder failed");
            return FALSE;
        }
        // Only a new folder can raise the number of sessions, so the limit is applied here and not
        // at each storing. A failed cleanup does not stop the records from being written.
        if (GetSettings().bLimitSessions) DoFolderCleanup();
    }
    // A session can need its folder before it has any record; the work is then done.
    if (!pSession->HasPending()) return TRUE;
    if (!pSession->StoreAll()) return FALSE;
    // Every record is stored: when the data file is full, the next one is made now, while no
    // record waits, so that the split only moves it into place.
    pSession->PrepareNextDataFile();
    return TRUE;
}

BOOL CStorageManagerImplement::DoStorageTasks() {
    BOOL anything = FALSE;
    // Looks for work first, so that a wake-up with nothing to store does not access the card.
    for (const auto& entry : m_Sessions)
        if (entry.second->NeedsStoring()) anything = TRUE;
    if (!anything) return TRUE;
    if (!IsCardReady()) return FALSE;  // retried in a moment, without a line each time
    BOOL ok = TRUE;
    for (const auto& entry : m_Sessions) {
        if (!entry.second->NeedsStoring()) continue;
        // A failure in one session does not keep the others from being stored; it only makes the
        // worker come back. The test above takes no store lock, which is enough to skip idle
        // sessions, as StoreSession tests again.
        if (!StoreSession(entry.second.get())) ok = FALSE;
    }
    return ok;
}

void CStorageManagerImplement::SetIdle(BOOL bIdle) {
    CSingleLock flags(&m_FlagLock, TRUE);
    m_bIdle = bIdle;
}

// The answer is a snapshot: the worker may start on new records as soon as the flag lock is
// released.
BOOL CStorageManagerImplement::IsWorkerIdle() {
    CSingleLock flags(&m_FlagLock, TRUE);
    return m_bIdle;
}

void CStorageManagerImplement::WorkerThread() {
    // COM is set up per thread, and this one calls the managers itself when StoreSession exports
    // the configuration and the layout.
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    SetIdle(FALSE);
    // The stop event comes first because WaitForMultipleObjects reports the lowest index when both
    // are set, so a stop wins over waiting work.
    const HANDLE handles[2] = {m_hStop, m_hWork};
    for (;;) {
        {
            CSingleLock flags(&m_FlagLock, TRUE);
            if (!m_bRunning) break;
        }
        // Idle is reported only when no work signal is waiting. Otherwise a status call between
        // two batches could see the worker as idle with records still to store.
        if (WaitForSingleObject(m_hWork, 0) == WAIT_OBJECT_0)
            SetEvent(m_hWork);  // the test consumed it
        else
            SetIdle(TRUE);
        const DWORD wait = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        SetIdle(FALSE);
        // A stop leads back to the top of the loop, where m_bRunning is FALSE and ends it.
        if (wait != WAIT_OBJECT_0 + 1) continue;  // the stop event: the flag says why
        if (!DoStorageTasks()) {
            // Retry in a moment; a stop ends the pause at once.
            if (WaitForSingleObject(m_hStop, kRetryDelayMs) == WAIT_OBJECT_0) SetEvent(m_hStop);
            // Makes the next round try again without waiting for a new record. The idle flag stays
            // FALSE through the pause, so the status shows unfinished work.
            SetEvent(m_hWork);
        }
    }
    SetIdle(TRUE);
    // S_FALSE also counts as success and needs its CoUninitialize; a failed initialisation must
    // not be balanced.
    if (SUCCEEDED(hr)) CoUninitialize();
}

// Can be called more than once and without a running worker. A batch in progress is finished
// first, but records that are still pending after it are not written here.
void CStorageManagerImplement::StopWorker() {
    {
        CSingleLock flags(&m_FlagLock, TRUE);
        // Cleared before the event is set. The other way round, the worker could use up the event,
        // still read TRUE and go back to an endless wait, and the join below would hang.
        m_bRunning = FALSE;
    }
    if (m_hStop != nullptr) SetEvent(m_hStop);
    if (m_Worker.joinable()) m_Worker.join();
    // Comes after the join, so no file is closed while the worker is writing to it.
    for (const auto& entry : m_Sessions) entry.second->CloseDataFile();
}
