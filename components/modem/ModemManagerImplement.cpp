/*
 * Builds a modem object for each connected modem of a known type in the communication layout,
 * keeps it configured, and passes configuration, recorder, storage and GPS events on to it. Init
 * does the one-time work in a fixed order: clients, modems, settings, kernel driver, command
 * handler context, modem start, threads. From then on the event thread reacts to signalled events
 * and the check thread polls the modems at an interval. m_Modems is walked without a lock of its
 * own: it is filled before the threads start and cleared after they are joined.
 */
#include "components/modem/ModemManagerImplement.h"

#include <mutex>

#include "common/ComponentStatus.h"
#include "common/ResultCodes.h"
#include "common/StorageObjects.h"
#include "common/VarClass.h"
#include "components/modem/ModemSerialOutput.h"
#include "platform/runtime/com.h"
#include "xmlmodel/XmlLayoutCommunication.h"

namespace {

constexpr const char* kClientComponent = "CModemManager.dll";
constexpr const char* kConfigChangedEvent = "__EvMMConfigChanged__";
constexpr const char* kRecorderChangedEvent = "__EvMMRecorderStatusChanged__";

// Runs the thread body inside the multithreaded COM apartment.
template <class F>
void InApartment(F&& body) {
    // A successful CoInitializeEx, S_FALSE included, must be balanced by one CoUninitialize, a
    // failed one must not. The body runs in either case.
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    body();
    if (SUCCEEDED(hr)) CoUninitialize();
}

}  // namespace

CModemManagerImplement::CModemManagerImplement()
    : m_ErrorLog("dialcore.dll", "CModemManagerImplement"),
      m_LayoutManager(kClientComponent),
      m_ConfigManager(kClientComponent),
      m_GroupRecorder(kClientComponent),
      m_StorageManager(kClientComponent),
      m_SensorManager(kClientComponent),
      m_TimeManager(""),
      m_LastFullTimeSync(CSystemTime::GetDefaultTime()) {
    m_ErrorLog.Open();
    m_LastGPSData.Reset();
    // The manager's own modem types join the factory's table (a test may have put a scripted one
    // in their place; it stays).
    static std::once_flag registered;
    std::call_once(registered, [] {
        RegisterModemType(MODEM_TYPE_PLAIN_SERIAL,
                          [](HANDLE hErrorLog) { return new CModemSerialOutput("ModemManager.dll", hErrorLog); });
    });
}

CModemManagerImplement::~CModemManagerImplement() {
    // The threads use the modems and the clients: they end first.
    StopThreads();
    for (auto& modem : m_Modems) {
        modem->StopModule();
        // The seam finds peers by modem address and a peer holds a plain pointer to its modem. The
        // entry must go before the modem is freed, or a later modem at the same address would
        // inherit the old peer and its pending pieces.
        m_CommandSeam.Forget(modem.get());
    }
    m_Modems.clear();
    m_pGpsSource = nullptr;
}

void CModemManagerImplement::StopThreads() {
    m_StopEvent.SetEvent();
    // The threads exist only if Init got as far as starting them, so joinable() covers an object
    // that was never initialised or whose Init ended early at the driver.
    if (m_EventThread.joinable()) m_EventThread.join();
    if (m_CheckThread.joinable()) m_CheckThread.join();
}

CModemComPort* CModemManagerImplement::GetModem(int index) const {
    return index >= 0 && index < GetModemCount() ? m_Modems[static_cast<size_t>(index)].get() : nullptr;
}

LONG CModemManagerImplement::BoundGroupOf(CModemComPort* pModem) {
    std::shared_ptr<CModemSettings> settings = pModem->GetSettings();
    // -2 stands for a modem without settings. It equals neither a group index nor the -1 that
    // HandleRecorderGroupChanged takes as "every group", so such a modem gets no data session
    // calls.
    return settings ? settings->m_lRecorderGroupIndex : -2;
}

// ---------------------------------------------------------------------------------------------
// Init

LONG CModemManagerImplement::Init() {
    static const char* kMethod = "Init()";
    // The modems and threads are built once; a second Init would start them twice.
    if (m_bInitialized) return RESULT_REINIT_NOT_ALLOWED;
    // Set before the work begins, so an Init that fails part way also counts as done and a further
    // call is refused.
    m_bInitialized = TRUE;
    // Most failures are logged and Init carries on with what it has. Each one overwrites result,
    // so the caller gets the code of the last failure: a missing client followed by a failed
    // SetupFromLayout is reported as RESULT_UNKNOWN_ERROR.
    LONG result = RESULT_OK;
    const HANDLE hLog = m_ErrorLog.GetHandle();
    struct ClientRow {
        CComponentClient* client;
        const char* failure;
    };
    const ClientRow clients[] = {
        {&m_LayoutManager, "Failed to create LayoutManager"}, {&m_ConfigManager, "Failed to create ConfigManager"},
        {&m_GroupRecorder, "Failed to create GroupRecorder"}, {&m_SensorManager, "Failed to create SensorManager"},
        {&m_StorageManager, "Failed to create StorageManager"},
    };
    for (const ClientRow& row : clients) {
        if (!row.client->Create(TRUE, hLog)) {
            m_ErrorLog.LogDeepError(kMethod, "COM Error", row.failure);
            result = RESULT_COM_CREATE_FAILED;
        }
    }
    m_PlatformConfig.Create(m_ConfigManager);
    if (!m_TimeManager.Create(TRUE, hLog)) {
        m_ErrorLog.LogDeepError(kMethod, "COM Error", "Failed to create TimeManager");
        result = RESULT_COM_CREATE_FAILED;
    }
    CString instrumentID;
    if (m_LayoutManager.GetInstrumentID(instrumentID) == 0) {
        m_PlatformConfig.m_strNodeID = instrumentID;
    } else {
        m_ErrorLog.LogDeepError(kMethod, "COM Error", "GetInstrumentID failed");
        result = RESULT_COM_CREATE_FAILED;
    }
    if (!SetupFromLayout()) {
        m_ErrorLog.LogDeepError(kMethod, "Error", "SetupFromLayout failed");
        result = RESULT_UNKNOWN_ERROR;
    }
    if (!RefreshModemSettings()) {
        m_ErrorLog.LogDeepError(kMethod, "Error", "RefreshModemSettings failed");
        result = RESULT_UNKNOWN_ERROR;
    }
    if (!m_KernelIO.Open()) {
        m_ErrorLog.LogError(kMethod, "Driver Error", "Failed to create KernelIOProxy driver");
        // This failure does end Init. The modems are built and configured by now, but neither they
        // nor the two threads have been started.
        return -11;
    }
    BYTE image[KIP_IMAGE_VERSION_SIZE] = {};
    if (m_KernelIO.GetImageVersion(image)) {
        // Reads four bytes as a little-endian number, lowest byte first: 3, 1, 0, 0 gives 3 + 1 *
        // 256 = 259. The three words at 64, 68 and 72 become the version text; when the image
        // version cannot be read, m_strVersion keeps the value it had.
        auto word = [&](int at) {
            return static_cast<unsigned>(image[at] | image[at + 1] << 8 | image[at + 2] << 16 | image[at + 3] << 24);
        };
        m_strVersion.Format("%d.%d.%d", static_cast<int>(word(64)), static_cast<int>(word(68)),
                            static_cast<int>(word(72)));
    }
    // The handler keeps plain pointers to these members. They are handed over before StartModule
    // because commands arrive on the modems' own threads and may come as soon as a modem runs.
    m_CommandHandler.SetContext(&m_ConfigManager, &m_StorageManager, &m_SensorManager, &m_GroupRecorder,
                                &m_GroupsSetup, &m_SensorInformation, m_strVersion);
    for (auto& modem : m_Modems) modem->StartModule();
    m_EventThread = std::thread([this] { InApartment([this] { EventThread(); }); });
    m_CheckThread = std::thread([this] { InApartment([this] { CheckThread(); }); });
    // A change made by a caller once Init returned (a group started, a record stored) must find the
    // listeners registered, or its notification would be lost until the next one.
    if (WaitForSingleObject(m_ListeningEvent, kListenerStartMs) != WAIT_OBJECT_0)
        m_ErrorLog.LogError(kMethod, "Error", "Event listeners not registered in time");
    return result;
}

// ---------------------------------------------------------------------------------------------
// The modems

BOOL CModemManagerImplement::SetupFromLayout() {
    static const char* kMethod = "SetupFromLayout()";
    // Points into m_Modems, so it is cleared before the modems it may refer to are deleted.
    // RefreshModemSettings selects the source again.
    m_pGpsSource = nullptr;
    for (auto& modem : m_Modems) {
        modem->StopModule();
        m_CommandSeam.Forget(modem.get());
    }
    m_Modems.clear();
    CXmlLayoutCommunication layout;
    if (m_LayoutManager.GetCommunicationLayout(&layout) != 0) {
        m_ErrorLog.LogDeepError(kMethod, "Error", "GetCommunicationLayout failed");
        return FALSE;
    }
    for (int i = 0; i < layout.m_Modems.GetChildCount(); ++i) {
        CXmlLayoutModem* entry = layout.m_Modems.GetAt(i);
        if (entry == nullptr) continue;
        // A port number below 1 marks a modem that is listed in the layout but not connected. It
        // gets no object, so positions in m_Modems can differ from positions in the layout.
        if (entry->m_ComPort.GetInt() < 1) {
            CString text;
            text.Format("Modem %s (%s-%s) is not connected", entry->m_ProductName.GetValue().GetString(),
                        entry->m_ProductNumber.GetValue().GetString(), entry->m_SerialNumber.GetValue().GetString());
            m_ErrorLog.LogInfo(kMethod, "Info", text);
            continue;
        }
        const LONG type = entry->m_ModemTypeID.GetInt();
        std::unique_ptr<CModemComPort> modem(CreateModemOfType(type, m_ErrorLog.GetHandle()));
        // One unknown type does not fail the setup; the remaining entries are still built.
        if (!modem) {
            m_ErrorLog.LogError(kMethod, "Error", "Undefined modem");
            continue;
        }
        if (type == MODEM_TYPE_PLAIN_SERIAL || type == MODEM_TYPE_IRIDIUM_SBD) modem->SetCommandHandler(&m_CommandSeam);
        // Only the serial output works with the recorder client and the groups setup directly. It
        // also gets the context lock, since RefreshModemSettings rewrites m_GroupsSetup from the
        // event thread while the modem may be reading it.
        if (auto* serial = dynamic_cast<CModemSerialOutput*>(modem.get()))
            serial->SetRecorderContext(&m_GroupRecorder, &m_GroupsSetup, &m_CommandHandler.GetContextLock());
        modem->SetGpsUpdatedEvent(&m_GpsUpdatedEvent);
        modem->Setup(entry, m_ConfigManager, &m_StorageManager);
        m_Modems.push_back(std::move(modem));
    }
    return TRUE;
}

// Runs once in Init and again on the event thread for each configuration change. The platform
// settings are loaded first because the device texts and the GPS source number come from them. A
// failed load or configuration ID is only logged, whereas missing sensor information or groups
// setup returns FALSE before any modem is touched, leaving the previous GPS source in place.
BOOL CModemManagerImplement::RefreshModemSettings() {
    static const char* kMethod = "RefreshModemSettings()";
    CString productNumber, serialNumber, productName;
    m_LayoutManager.GetInstrumentIdentification(productNumber, serialNumber, productName);
    if (!m_PlatformConfig.Load()) m_ErrorLog.LogError(kMethod, "COM call", "Failed to load Platform config");
    CString configID;
    if (m_ConfigManager.GetConfigID(configID) != 0) {
        configID.Empty();
        m_ErrorLog.LogDeepError(kMethod, "Error", "GetConfigID failed");
    }
    {
        // The command handler reads these two objects from the modems' threads.
        CSingleLock lock(&m_CommandHandler.GetContextLock(), TRUE);
        if (m_SensorManager.GetSensorInformationObject(&m_SensorInformation) != 0) {
            m_ErrorLog.LogError(kMethod, "COM call", "GetSensorInformationObject failed");
            return FALSE;
        }
        if (m_SensorManager.GetGroupsSetupObject(&m_GroupsSetup) != 0) {
            m_ErrorLog.LogError(kMethod, "COM call", "GetGroupsSetupObject failed");
            return FALSE;
        }
    }
    m_pGpsSource = nullptr;
    int gpsCount = 0;
    for (auto& modem : m_Modems) {
        {
            // LoadConfig reads the shared sensor information, so it needs the lock. Taking it anew
            // for each modem lets waiting commands run in between, and SetDeviceInfo is called
            // without it.
            CSingleLock lock(&m_CommandHandler.GetContextLock(), TRUE);
            if (!modem->LoadConfig(&m_SensorInformation)) m_ErrorLog.LogError(kMethod, "Error", "LoadConfig failed");
        }
        const CPlatformConfig& p = m_PlatformConfig;
        if (!modem->SetDeviceInfo(configID, productNumber, serialNumber, productName, p.m_strNodeDescription,
                                  p.m_strGeographicPosition, p.m_strLocation, p.m_strOwner, p.m_strReference,
                                  p.m_strVerticalPosition))
            m_ErrorLog.LogError(kMethod, "Error", "SetDeviceInfo failed");
        if (modem->IsGpsSource()) {
            // m_lGPSSource counts only the modems that are GPS sources, not all modems. With a
            // serial output followed by two GPS modems, a value of 1 picks the third modem: the
            // serial output is not counted, the first GPS modem is number 0 and the second is
            // number 1. A number beyond the last one leaves m_pGpsSource NULL.
            if (gpsCount == m_PlatformConfig.m_lGPSSource) m_pGpsSource = modem.get();
            ++gpsCount;
        }
    }
    CString sensorID, sensorName;
    m_LayoutManager.GetSelGpsSensor(m_PlatformConfig.m_lGPSSource, sensorID, sensorName);
    CString text = "No GPS source";
    if (m_pGpsSource != nullptr) {
        std::shared_ptr<CModemSettings> settings = m_pGpsSource->GetSettings();
        text = "GPS source: " + (settings ? settings->m_strNodeDescription : CString("Missing"));
    } else if (!sensorName.IsEmpty()) {
        // No modem matched, but the layout names a sensor for this number. It is only logged:
        // m_pGpsSource stays NULL, and the GPS session, schedule and update methods of the manager
        // then return without doing anything.
        text = "GPS source: " + sensorName;
    }
    m_ErrorLog.LogInfo(kMethod, "Info", text);
    if (!ExportCollectorSetup()) {
        m_ErrorLog.LogError(kMethod, "Error", "ExportCollectorSetup failed");
        return FALSE;
    }
    return TRUE;
}

BOOL CModemManagerImplement::ExportCollectorSetup() {
    // A fresh local copy is filled here instead of using m_SensorInformation, so the export needs
    // no context lock.
    CXmlSensorInformation information;
    if (m_SensorManager.GetSensorInformationObject(&information) != 0) {
        m_ErrorLog.LogError("ExportCollectorSetup()", "COM call", "GetSensorInformationObject failed");
        return FALSE;
    }
    for (auto& modem : m_Modems) modem->ExportCollectorSetup(&information);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Interface calls

BOOL CModemManagerImplement::AllModemsIdle() {
    for (auto& modem : m_Modems)
        if (modem && !modem->IsIdle()) return FALSE;
    return TRUE;
}

LONG CModemManagerImplement::GetComponentStatus(VARIANT* pvComponentStatus, BOOL bLocked) {
    CSystemTime time = CSystemTime::GetDefaultTime();
    LONG state = 0;
    LONG hasTime = 0;
    // State 1 requires three things: the caller had the method lock, all modems are idle, and each
    // could tell its schedule. Otherwise the status carries state 0 and the default time. With no
    // modems at all the state is 1 without a time.
    if (bLocked && AllModemsIdle()) {
        state = 1;
        for (auto& modem : m_Modems) {
            BOOL scheduled = FALSE;
            CSystemTime next;
            // One modem that cannot tell its schedule voids the whole result, including a time
            // already taken from an earlier modem.
            if (!modem->GetNextScheduledTime(&scheduled, &next)) {
                state = 0;
                hasTime = 0;
                time = CSystemTime::GetDefaultTime();
                break;
            }
            if (!scheduled) continue;
            // Keeps the earliest time. The hasTime test lets the first scheduled modem in
            // regardless of the default value in time. For modems due at 10:00 and 09:30 and one
            // unscheduled, the result is 09:30.
            if (hasTime == 0 || next.DiffMs(time) < 0) {
                time = next;
                hasTime = 1;
            }
        }
    }
    CComComponentStatus status("Modem Manager", state, hasTime, time);
    if (!StoreVARClass(&status, pvComponentStatus)) {
        m_ErrorLog.LogDeepError("GetComponentStatus(VARIANT*, BOOL)", "VARClass error", "Failed to store status");
        return RESULT_VARCLASS_ERROR;
    }
    return RESULT_OK;
}

LONG CModemManagerImplement::GetModemStatuses(VARIANT* pvModemStatuses) {
    CModemStatuses statuses;
    for (auto& modem : m_Modems) {
        auto status = std::make_unique<CModemStatus>();
        // The status object is handed over to the list only when the modem filled it; otherwise
        // the unique_ptr frees it. The list can therefore be shorter than m_Modems, and a position
        // in it does not identify a modem.
        if (modem->GetModemStatus(*status)) statuses.Add(status.release());
    }
    if (!StoreVARClass(&statuses, pvModemStatuses)) {
        m_ErrorLog.LogDeepError("GetModemStatuses(VARIANT*)", "VARClass error", "Failed to store status");
        return RESULT_VARCLASS_ERROR;
    }
    return RESULT_OK;
}

LONG CModemManagerImplement::RecoverFromSleep() {
    for (auto& modem : m_Modems) modem->RecoverFromSleep();
    return RESULT_OK;
}

LONG CModemManagerImplement::PrepareForSleep() {
    for (auto& modem : m_Modems) modem->PrepareForSleep();
    return RESULT_OK;
}

// ---------------------------------------------------------------------------------------------
// Threads

void CModemManagerImplement::CheckThread() {
    for (;;) {
        // The stop event ends the wait at once, so the component never waits out the interval.
        if (WaitForSingleObject(m_StopEvent, m_dwCheckIntervalMs) != WAIT_TIMEOUT) return;
        BOOL end = FALSE;
        // A TRUE from CheckModem ends this thread for good, since only Init starts it. The other
        // modems still get their check in the same round because the loop does not break off.
        for (auto& modem : m_Modems)
            if (modem->CheckModem()) end = TRUE;
        if (end) return;
    }
}

void CModemManagerImplement::EventThread() {
    // Each event is created before its name is registered, so it already exists when the first
    // notification comes. The events are auto-reset: several signals that arrive before the thread
    // gets round to them count as one, which is why the handlers fetch the current state instead
    // of counting changes.
    CEvent configChanged(FALSE, FALSE, kConfigChangedEvent);
    CString name = kConfigChangedEvent;
    m_ConfigManager.RegisterConfigChangedListener(name);
    CEvent recorderChanged(FALSE, FALSE, kRecorderChangedEvent);
    name = kRecorderChangedEvent;
    m_GroupRecorder.RegisterRecorderChangedListener(name);
    std::unique_ptr<CEvent> records[kGroupCount];
    for (int i = 0; i < kGroupCount; ++i) {
        name.Format("__EvMMNewRecordAdded(%d)__", i);
        records[i] = std::make_unique<CEvent>(FALSE, FALSE, name.GetString());
        m_StorageManager.RegisterRecordListener(i, name);
    }
    m_ListeningEvent.SetEvent();
    CEvent spare;
    // The order is tied to the switch below and to the count of 8 in the wait: slots 3 to 5 are
    // the record events of groups 0 to 2. When several are signalled the wait returns the lowest
    // slot, so the stop event comes first and a configuration change is handled before new
    // records.
    const HANDLE handles[] = {m_StopEvent, configChanged, recorderChanged, *records[0], *records[1], *records[2],
                              m_GpsUpdatedEvent, spare};
    DWORD timeout = kBusyPollMs;
    for (;;) {
        const DWORD wait = WaitForMultipleObjects(8, handles, FALSE, timeout);
        // Takes in both a timeout and a failed wait, whose codes lie above the eight slots.
        // Nothing is handled here, only the next timeout is chosen: endless once all modems are
        // idle, kBusyPollMs while one is busy. Any handled event returns to the short timeout.
        if (wait >= WAIT_OBJECT_0 + 8) {
            timeout = AllModemsIdle() ? INFINITE : kBusyPollMs;
            // An infinite wait still ends on the stop event (slot 0).
            continue;
        }
        timeout = kBusyPollMs;
        switch (wait - WAIT_OBJECT_0) {
        case 0: return;
        case 1: OnConfigChanged(); break;
        case 2: OnRecorderStatusChanged(); break;
        case 3:
        case 4:
        // The slot gives the group: slot 4 is group 1.
        case 5: OnNewRecordAdded(static_cast<int>(wait - WAIT_OBJECT_0) - 3); break;
        case 6: OnGPSDataUpdated(); break;
        default: break;
        }
    }
}

void CModemManagerImplement::OnConfigChanged() {
    // Only the settings are loaded again. The modem objects stay those that Init built from the
    // layout.
    if (!RefreshModemSettings()) m_ErrorLog.LogError("OnConfigChanged()", "Error", "RefreshModemSettings failed");
}

void CModemManagerImplement::OnRecorderStatusChanged() {
    CRecorderStatus status;
    // When the status cannot be read, m_GroupStates stays as it was, so the change is still seen
    // as one at the next notification.
    if (m_GroupRecorder.GetStatus(&status) != 0) {
        m_ErrorLog.LogError("OnRecorderStatusChanged()", "COM call", "Failed to get recorder status");
        return;
    }
    for (int i = 0; i < status.GetCount() && i < kGroupCount; ++i) {
        const CRecorderGroupStatus* entry = status.GetAt(i);
        if (entry == nullptr) continue;
        const LONG state = entry->GetState();
        // The notification does not say which group changed, so each state is compared with the
        // one handled last. Unchanged groups are skipped, which keeps sessions from being started
        // or ended again by another group's change.
        if (state == m_GroupStates[i]) continue;
        HandleRecorderGroupChanged(i, &status);
        // Only a group that records system parameters drives the GPS. State 0 means running: the
        // session starts and a fix is scheduled for the group's next event. A change to any other
        // state ends the session.
        if (entry->GetSystemParametersFlag() != 0) {
            if (state == 0) {
                StartGPSSession();
                ScheheduleGPSUpdate(entry->GetNextEventTime());
            } else {
                EndGPSSession();
            }
        }
        m_GroupStates[i] = state;
    }
}

// Starts or ends the data sessions of the modems that output data for this group. A modem bound to
// -1 follows all groups: it is started whenever one starts, even if another is running already,
// and ended only when none runs any more. With groups 0 and 1 running, stopping group 0 ends a
// modem bound to 0, while one bound to -1 goes on until group 1 stops too.
void CModemManagerImplement::HandleRecorderGroupChanged(int nGroup, CRecorderStatus* pStatus) {
    static const char* kMethod = "HandleRecorderGroupChanged(int, CRecorderStatus*)";
    if (pStatus == nullptr || pStatus->GetAt(nGroup) == nullptr) return;
    const LONG state = pStatus->GetAt(nGroup)->GetState();
    // Needs the states of all groups, hence the whole status as parameter. The status was read
    // after the change, so a group that has just stopped no longer counts as running.
    BOOL anyRunning = FALSE;
    for (int i = 0; i < pStatus->GetCount(); ++i)
        if (pStatus->GetAt(i) != nullptr && pStatus->GetAt(i)->GetState() == 0) anyRunning = TRUE;
    for (auto& modem : m_Modems) {
        if (!modem->HasDataOutput()) continue;
        const LONG bound = BoundGroupOf(modem.get());
        if (state == 0) {
            if ((bound == nGroup || bound == -1) && !modem->StartDataSession())
                m_ErrorLog.LogDeepError(kMethod, "Error", "StartDataSession() failed");
        } else if (bound == nGroup || (bound == -1 && !anyRunning)) {
            if (!modem->EndDataSession()) m_ErrorLog.LogDeepError(kMethod, "Error", "EndDataSession() failed");
        }
    }
}

void CModemManagerImplement::OnNewRecordAdded(int nGroup) {
    // The modems are told first, so a failing status call below costs only the GPS scheduling and
    // not the record.
    for (auto& modem : m_Modems) modem->NotifyNewRecord(nGroup);
    CRecorderStatus status;
    if (m_GroupRecorder.GetStatus(&status) != 0) {
        m_ErrorLog.LogError("OnNewRecordAdded(int)", "COM call", "Failed to get recorder status");
        return;
    }
    const CRecorderGroupStatus* entry = status.GetAt(nGroup);
    // After a record the group has a new next event, and the GPS update is moved to it. A group
    // that has stopped meanwhile schedules nothing.
    if (entry != nullptr && entry->GetSystemParametersFlag() != 0 && entry->GetState() == 0)
        ScheheduleGPSUpdate(entry->GetNextEventTime());
}
