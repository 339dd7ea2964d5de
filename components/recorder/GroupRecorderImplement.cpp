#include "components/recorder/GroupRecorderImplement.h"

#include "common/ComponentStatus.h"
#include "common/ResultCodes.h"
#include "common/VarClass.h"
#include "platform/files/files.h"
#include "platform/threads/sync.h"

namespace {

const char* const kRecorderModule = "cyclerun.dll";
const char* const kCollectionStartEvent = "__EvRecorderCollectionStart__";
const char* const kCollectionEndEvent = "__EvRecorderCollectionEnd__";

// Makes the folder and every missing level above it (relative to the device's root). TRUE when it
// is there afterwards.
BOOL MakeRecorderFolder(const CString& folder) {
    for (int at = folder.Find('\\', 1); at > 0; at = folder.Find('\\', at + 1)) CreateDirectory(folder.Left(at), nullptr);
    if (CreateDirectory(folder, nullptr)) return TRUE;
    const DWORD attributes = GetFileAttributes(folder);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

CGroupRecorderImplement::CGroupRecorderImplement()
    : m_ErrorLog(kRecorderModule, "CGroupRecorderImplement"),
      m_Clock(std::make_shared<CRecorderClock>()),
      m_SensorManager(kRecorderModule),
      m_strStatusFolder("S-Flash"),
      m_strBackupFolder("S8F\\RecorderBackup"),
      m_strSDCardBackupFolder("SD Card\\Backups\\S8FBackup\\RecorderBackup") {
    m_ErrorLog.Open();
    m_LastRecordingRegistration = m_Clock->Now();
    m_hCollectionStart = CreateEvent(nullptr, FALSE, FALSE, kCollectionStartEvent);
    m_hCollectionEnd = CreateEvent(nullptr, FALSE, FALSE, kCollectionEndEvent);
}

CGroupRecorderImplement::~CGroupRecorderImplement() {
    // The timer thread uses the schedules, the sensor manager, the drivers and the events: it is
    // joined before any of them goes.
    Stop();
    for (HANDLE h : m_ListenerEvents)
        if (h != nullptr) CloseHandle(h);
    m_ListenerEvents.clear();
    m_ListenerNames.clear();
    ReplaceGroups(nullptr);
    for (HANDLE h : {m_hCollectionStart, m_hCollectionEnd})
        if (h != nullptr) CloseHandle(h);
    m_MSPDriver.Close();
    m_KernelIOProxy.Close();
}

LONG CGroupRecorderImplement::Init() {
    if (m_bInitialized) {
        m_ErrorLog.LogDeepError("Init()", "Logical", "Allready initialized, re-inti is not allowed");
        return RECORDER_ALREADY_INITIALIZED;
    }
    m_bInitialized = TRUE;
    m_LastRecordingRegistration = m_Clock->Now();

    // The backup folder lies below a folder of its own: every level is made.
    if (!MakeRecorderFolder(m_strStatusFolder)) {
        m_ErrorLog.LogError("Init()", "File", "Failed to create storage directory " + m_strStatusFolder);
        return RECORDER_FOLDER_FAILED;
    }
    if (!MakeRecorderFolder(m_strBackupFolder)) {
        m_ErrorLog.LogError("Init()", "File", "Failed to create storage backup directory " + m_strBackupFolder);
        return RECORDER_FOLDER_FAILED;
    }
    MakeRecorderFolder(m_strSDCardBackupFolder);  // a missing card is no error here

    LONG result = 0;
    if (!m_MSPDriver.Open()) {
        m_ErrorLog.LogDeepError("Init()", "Driver create", "Failed to create MSP driver");
        return RECORDER_DRIVER_FAILED;
    }
    if (!m_KernelIOProxy.Open()) {
        m_ErrorLog.LogDeepError("Init()", "Driver create", "Failed to create KernelIOProxy driver");
        result = RECORDER_DRIVER_FAILED;
    }
    if (!m_SensorManager.Create(TRUE, m_ErrorLog.GetHandle())) {
        m_ErrorLog.LogDeepError("Init()", "COM create", "Failed to create SensorManager");
        return RECORDER_SENSORMANAGER_CREATE_FAILED;
    }
    if (!SetupRecorderGroups()) {
        m_ErrorLog.LogDeepError("Init()", "Error", "SetupRecorderGroups failed");
        result = RECORDER_SETUP_FAILED;
    }
    if (!Start(kWakeThresholdMs)) m_ErrorLog.LogDeepError("Init()", "Error", "Failed to start the timer thread");
    return result;
}

BOOL CGroupRecorderImplement::SetupRecorderGroups() {
    auto setups = std::make_shared<CRecorderSetup>();
    if (m_SensorManager.GetGroupsSetupObject(setups.get()) != 0) {
        // No groups: the old schedules go (groups that ran keep their sensor-manager sessions).
        ReplaceGroups(nullptr);
        Wakeup();
        return FALSE;
    }
    std::vector<std::shared_ptr<CGroupSchedule>> schedules;
    for (int i = 0; i < setups->GetCount(); ++i) {
        auto schedule = std::make_shared<CGroupSchedule>(i, m_Clock, m_ErrorLog.GetHandle());
        if (const CRecorderGroupSetup* setup = setups->GetAt(i))
            schedule->SetupSchedule(setup->GetInterval(), setup->GetLimit(), setup->GetVersion2Word(),
                                    setup->GetIntervalOffset());
        schedules.push_back(std::move(schedule));
    }
    // The new list goes in whole; a timer thread still walking the old one finishes on it.
    ReplaceGroups(std::make_shared<CRecorderGroups>(std::move(schedules), std::move(setups)));
    Wakeup();
    return TRUE;
}

LONG CGroupRecorderImplement::ReloadConfig() { return SetupRecorderGroups() ? 0 : RECORDER_SETUP_FAILED; }

LONG CGroupRecorderImplement::RegisterRecorderChangedListener(const CString& strEventName) {
    if (strEventName.IsEmpty()) {
        m_ErrorLog.LogDeepError("RegisterRecorderChangedListener(BSTR&)", "Error", "Invalid event name");
        return RECORDER_START_FAILED;
    }
    CSingleLock lock(&m_ListenerLock, TRUE);
    if (m_ListenerNames.count(strEventName.str()) != 0) {
        m_ErrorLog.LogError("RegisterRecorderChangedListener(BSTR&)", "Error", strEventName + " is allready registered");
        return RECORDER_DUPLICATE_OR_NO_SCHEDULE;
    }
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, strEventName);
    if (event == nullptr) {
        // Not registered: the name may be tried again.
        m_ErrorLog.LogDeepError("RegisterRecorderChangedListener(BSTR&)", "Error",
                                "Failed to create event " + strEventName);
        return RECORDER_START_FAILED;
    }
    m_ListenerNames.insert(strEventName.str());
    m_ListenerEvents.push_back(event);
    return 0;
}

void CGroupRecorderImplement::SetListenerEvents() {
    CSingleLock lock(&m_ListenerLock, TRUE);
    for (HANDLE h : m_ListenerEvents) SetEvent(h);
}

LONG CGroupRecorderImplement::GetComponentStatus(VARIANT* pvComponentStatus) {
    BOOL collecting;
    {
        CSingleLock lock(&m_CollectionLock, TRUE);
        collecting = m_bCollecting;
    }
    CComComponentStatus status("Group Recorder", 0, 0, CSystemTime::GetDefaultTime());
    CSystemTime earliest;
    LONG index = -1;
    if (!collecting && GetGroups()->FindEarliestEvent(earliest, index)) {
        CString name;
        name.Format("Group Recorder(Group %d)", static_cast<int>(index));
        status = CComComponentStatus(name, 1, 1, earliest);
    }
    if (!StoreVARClass(&status, pvComponentStatus)) {
        m_ErrorLog.LogDeepError("GetComponentStatus((VARIANT*)", "VARClass error", "Failed to store status");
        return RECORDER_VARCLASS_ERROR;
    }
    return 0;
}

LONG CGroupRecorderImplement::RecoverFromSleep() {
    Wakeup();
    return 0;
}

LONG CGroupRecorderImplement::GetStatus(VARIANT* pvStatus) {
    CRecorderStatus status;
    if (!GetStatus(&status)) {
        m_ErrorLog.LogDeepError("GetStatus(VARIANT*)", "COM call", "Get Status Failed");
        return RECORDER_STATUS_FAILED;
    }
    if (!StoreVARClass(&status, pvStatus)) {
        m_ErrorLog.LogDeepError("GetStatus(VARIANT*)", "VARClass", "StoreVARClass failed");
        return RECORDER_VARCLASS_ERROR;
    }
    return 0;
}

// ---- The timer event

void CGroupRecorderImplement::OnTimerEvent(const CRecorderGroups& groups) {
    {
        CSingleLock lock(&m_CollectionLock, TRUE);
        m_bCollecting = TRUE;
        SetEvent(m_hCollectionStart);
        ReportRecorderState(RECORDER_BOARD_PROCESSING);
    }
    for (;;) {
        CGroupSchedule* due = nullptr;
        for (int i = 0; i < groups.GetScheduleCount() && due == nullptr; ++i) {
            CGroupSchedule* schedule = groups.GetSchedule(i);
            if (schedule != nullptr && schedule->IsDue()) due = schedule;
        }
        if (due == nullptr) break;
        due->BeginProcessing();
        const LONG index = due->GetGroupIndex();
        CSystemTime next = due->GetNextEventTime();
        if (due->IsStopped()) continue;
        if (due->IsArmed()) {
            const LONG code = m_SensorCall([&](CSensorManagerClient& sensors) {
                return sensors.StartRecordingSession(index, due->GetInterval(), next, FALSE);
            });
            if (code == 0 || code == RECORDER_SD_CARD_ERROR) {
                due->SetRunning();
            } else {
                due->SetStopped();
                m_ErrorLog.LogError("OnTimerEvent()", "Error", "Failed to start armed gruop");
            }
            UpdateRecordingTimeCounting();
            SetListenerEvents();
            SaveCurrentStatus();
        } else if (due->IsRunning()) {
            const LONG code =
                m_SensorCall([&](CSensorManagerClient& sensors) { return sensors.CollectMeasuredData(index, next); });
            if (code != 0) {
                CString text;
                text.Format("CollectMeasuredData(%d) Failed (%s)", static_cast<int>(index),
                            GetResultCodeText(code).GetString());
                m_ErrorLog.LogError("OnTimerEvent()", "Recording Error", text);
            }
        }
    }
    for (int i = 0; i < groups.GetScheduleCount(); ++i) {
        CGroupSchedule* schedule = groups.GetSchedule(i);
        if (schedule != nullptr && schedule->IsProcessingActive()) schedule->EndProcessing();
    }
    {
        CSingleLock lock(&m_CollectionLock, TRUE);
        m_bCollecting = FALSE;
        SetEvent(m_hCollectionEnd);
        // A failed armed start may have left nothing scheduled.
        ReportRecorderState(groups.AnyArmedOrRunning() ? RECORDER_BOARD_SCHEDULED : RECORDER_BOARD_IDLE);
    }
    RegisterRecordingTime();
}

// ---- Board state and recording time

void CGroupRecorderImplement::ReportRecorderState(LONG lState) { m_MSPDriver.SetRecorderState(lState); }

void CGroupRecorderImplement::UpdateRecordingTimeCounting() {
    const BOOL anyRunning = GetGroups()->AnyRunning();
    CSingleLock lock(&m_RecordingTimeLock, TRUE);
    if (anyRunning && !m_bCountingRecordingTime) {
        m_bCountingRecordingTime = TRUE;
        m_LastRecordingRegistration = m_Clock->Now();
    } else if (!anyRunning && m_bCountingRecordingTime) {
        RegisterRecordingTime();
        m_bCountingRecordingTime = FALSE;
    }
}

BOOL CGroupRecorderImplement::RegisterRecordingTime() {
    CSingleLock lock(&m_RecordingTimeLock, TRUE);
    if (!m_bCountingRecordingTime) return TRUE;
    const CSystemTime now = m_Clock->Now();
    const LONGLONG elapsed = now.DiffMs(m_LastRecordingRegistration);
    if (elapsed < 0) {
        // The clock went back: count from here.
        m_LastRecordingRegistration = now;
        return TRUE;
    }
    if (elapsed < 60000) return TRUE;
    DWORD minutes = 0;
    if (!m_KernelIOProxy.Control836(&minutes)) {
        m_ErrorLog.LogError("RegisterRecordingTime()", "Error", "GetRecordingTime failed");
        return FALSE;
    }
    const LONGLONG whole = elapsed / 60000;
    if (!m_KernelIOProxy.SetRecordingTime(minutes + static_cast<DWORD>(whole))) {
        m_ErrorLog.LogError("RegisterRecordingTime()", "Error", "SetRecordingTime failed");
        return FALSE;
    }
    // The part of a minute not counted yet stays for the next registration.
    m_LastRecordingRegistration = m_LastRecordingRegistration.Plus(whole * 60000);
    return TRUE;
}
