/*
 * Turns the network services of the layout into running objects and feeds them from the other
 * components. Init runs once, in a fixed order: driver settings, component clients, services from
 * the layout, sensor configuration, event thread, opening of the services. The event thread then
 * waits on the stop event and five named events and calls the matching handler, which walks
 * m_Services. Init fills that list before the thread starts and the destructor empties it after
 * the join, so the handlers use it without a lock.
 */
#include "components/netservice/NetworkServiceManagerImplement.h"

#include "common/ComponentStatus.h"
#include "common/VarClass.h"
#include "components/netservice/SorvalineClientService.h"
#include "platform/runtime/com.h"
#include "platform/threads/sync.h"
#include "platform/types/handle.h"

namespace {

const char kModule[] = "CNetworkServiceManager.dll";

// The instrument settings block and the LAN settings block of "KIP1:".
constexpr size_t kInstrumentBlockSize = 512;
constexpr size_t kLanBlockSize = 256;
constexpr size_t kLanEnableOffset = 284;
constexpr size_t kCustomMacOffset = 8;
constexpr size_t kUseCustomMacOffset = 16;

// Takes the lowest byte first, whatever the alignment of data: 01 02 00 00 gives 0x0201, which is
// 513.
DWORD Word32(const BYTE* data) {
    return static_cast<DWORD>(data[0]) | static_cast<DWORD>(data[1]) << 8 | static_cast<DWORD>(data[2]) << 16 |
           static_cast<DWORD>(data[3]) << 24;
}

// EventThread relies on this order: entry 0 is the configuration event, entry 1 the recorder event
// and entry 2 + n the record event of group n.
const char* const kEventNames[] = {"__EvSVLConfigChanged__", "__EvSVLRecorderStatusChanged__",
                                   "__EvSVLNewRecordAdded(0)__", "__EvSVLNewRecordAdded(1)__",
                                   "__EvSVLNewRecordAdded(2)__"};

}  // namespace

CNetworkServiceManagerImplement::CNetworkServiceManagerImplement()
    : m_LayoutManager(kModule),
      m_ConfigManager(kModule),
      m_GroupRecorder(kModule),
      m_StorageManager(kModule),
      m_SensorManager(kModule),
      m_TimeManager(""),
      m_ErrorLog(kModule, "CNetworkServiceManagerImplement") {
    m_ErrorLog.Open();
    m_hStopEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
}

CNetworkServiceManagerImplement::~CNetworkServiceManagerImplement() {
    // The event thread first, then the services (each stops its own threads).
    StopEventThread();
    // The services were given the addresses of m_StorageManager and m_TimeManager, so they have to
    // go while those members still exist.
    m_Services.clear();
    if (m_hStopEvent != nullptr) CloseHandle(m_hStopEvent);
}

void CNetworkServiceManagerImplement::StopEventThread() {
    if (m_hStopEvent != nullptr) SetEvent(m_hStopEvent);
    // Not joinable when Init ended early or never ran. The join waits for a handler in progress,
    // so the event thread must not call this itself.
    if (m_EventThread.joinable()) m_EventThread.join();
}

CString CNetworkServiceManagerImplement::MacText(const BYTE* lan) {
    // A non-zero word at offset 16 selects the six bytes at offset 8, a zero word those at offset
    // 0. Bytes 00 1A 2B 3C 4D 5E give "00.1A.2B.3C.4D.5E".
    const BYTE* mac = Word32(lan + kUseCustomMacOffset) != 0 ? lan + kCustomMacOffset : lan;
    CString text;
    text.Format("%02X.%02X.%02X.%02X.%02X.%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

// Returns 0, -9 for a repeated call, -1 for driver, layout or settings failures and -7 for
// component failures. A later failure overwrites an earlier code: a client that cannot be created
// gives -7, and a failing SetupFromLayout after it turns that into -1.
LONG CNetworkServiceManagerImplement::Init() {
    static const char kMethod[] = "Init()";
    if (m_bInitialised) {
        m_ErrorLog.LogDeepError(kMethod, "Error", "Allready initialized, re-inti is not allowed");
        return -9;
    }
    m_bIdle = FALSE;
    // Set before anything can fail, so a call after a failed Init is refused too.
    m_bInitialised = TRUE;
    LONG result = 0;
    if (!m_KernelIOProxy.Open()) {
        m_ErrorLog.LogDeepError(kMethod, "Driver Error", "Failed to create KernelIOProxy");
        m_bIdle = TRUE;
        return -1;
    }
    BYTE instrument[kInstrumentBlockSize] = {};
    if (!m_KernelIOProxy.GetInstrumentSettings(instrument)) {
        m_ErrorLog.LogDeepError(kMethod, "Error", "Failed to get Instrument Settings");
        m_bIdle = TRUE;
        return -1;
    }
    // A zero word is no error: Init ends idle with 0, having created no client and started no
    // thread.
    if (Word32(instrument + kLanEnableOffset) == 0) {
        m_bIdle = TRUE;
        return 0;
    }
    BYTE lan[kLanBlockSize] = {};
    if (!m_KernelIOProxy.GetLANSettings(lan)) {
        m_ErrorLog.LogDeepError(kMethod, "Error", "Failed to get LAN Settings");
        m_bIdle = TRUE;
        return -1;
    }
    const CString mac = MacText(lan);

    const HANDLE log = m_ErrorLog.GetHandle();
    const struct {
        CComponentClient* client;
        const char* text;
    } clients[] = {{&m_LayoutManager, "Failed to create LayoutManager"},
                   {&m_TimeManager, "Failed to create TimeManager"},
                   {&m_ConfigManager, "Failed to create ConfigManager"},
                   {&m_GroupRecorder, "Failed to create GroupRecorder"},
                   {&m_SensorManager, "Failed to create SensorManager"},
                   {&m_StorageManager, "Failed to create StorageManager"}};
    // One missing component does not stop the rest: the loop tries every client and only remembers
    // the failure in result.
    for (const auto& entry : clients) {
        if (!entry.client->Create(TRUE, log)) {
            m_ErrorLog.LogDeepError(kMethod, "COM Error", entry.text);
            result = -7;
        }
    }
    CString instrumentID;
    if (m_LayoutManager.GetInstrumentID(instrumentID) != 0) {
        m_ErrorLog.LogDeepError(kMethod, "COM Error", "GetInstrumentID failed");
        result = -7;
    }
    if (!SetupFromLayout(instrumentID, mac)) {
        m_ErrorLog.LogDeepError(kMethod, "Error", "SetupFromLayout failed");
        result = -1;
    }
    // Without services there is nothing to feed, so no event thread is started. The list is also
    // empty after a failed SetupFromLayout, which then returns -1 from here.
    if (m_Services.empty()) {
        m_bIdle = TRUE;
        return result;
    }
    // Done before the services start, so that they begin with a configuration. A failure is not
    // final, as OnConfigChanged loads again at the next configuration event.
    if (!RefreshSettings()) {
        m_ErrorLog.LogDeepError(kMethod, "Error", "RefreshSettings failed");
        result = -1;
    }
    for (auto& service : m_Services) service->Init();
    // From here on the event thread walks m_Services too, so the list must stay unchanged while it
    // runs. COM is initialised per thread, hence the calls around EventThread.
    m_EventThread = std::thread([this] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        EventThread();
        CoUninitialize();
    });
    for (auto& service : m_Services) service->Open();
    return result;
}

LONG CNetworkServiceManagerImplement::GetComponentStatus(VARIANT* pvComponentStatus, BOOL bLocked) {
    CComComponentStatus status("Network Service Manager", bLocked ? (m_bIdle ? 1 : 0) : 0, 0,
                               CSystemTime::GetDefaultTime());
    if (!StoreVARClass(&status, pvComponentStatus)) {
        m_ErrorLog.LogDeepError("GetComponentStatus(VARIANT*, BOOL)", "VARClass error", "Failed to store status");
        return -6;
    }
    return 0;
}

LONG CNetworkServiceManagerImplement::PrepareForTimeAdjustment(LONGLONG) {
    m_ErrorLog.LogInfo("PrepareForTimeAdjustment(__int64)", "Info", "PrepareForTimeAdjustment");
    return 0;
}

LONG CNetworkServiceManagerImplement::TimeAdjustmentCommmitted(LONGLONG i64AdjustMs) {
    for (auto& service : m_Services) service->TimeAdjustmentCommmitted(i64AdjustMs);
    return 0;
}

BOOL CNetworkServiceManagerImplement::SetupFromLayout(const CString& strInstrumentID, const CString& strMAC) {
    static const char kMethod[] = "SetupFromLayout()";
    CXmlLayoutCommunication communication;
    if (m_LayoutManager.GetCommunicationLayout(&communication) != 0) {
        m_ErrorLog.LogDeepError(kMethod, "Error", "GetCommunicationLayout failed");
        return FALSE;
    }
    // Cleared only after the layout was read, so a failed read keeps the services there were.
    m_Services.clear();
    for (int i = 0; i < communication.m_NetworkServices.GetChildCount(); ++i) {
        CXmlLayoutNetworkService* entry = communication.m_NetworkServices.GetAt(i);
        if (entry == nullptr) continue;
        CXmlLayoutNetworkServiceType* type =
            communication.m_NetworkServiceTypes.FindByID(entry->m_NetworkServiceTypeID.GetInt());
        if (type == nullptr) continue;
        if (type->GetID() != NETSERVICE_TYPE_ROAD_WEATHER) {
            m_ErrorLog.LogError(kMethod, "Error", "Undefined network servic");
            continue;
        }
        auto service = std::make_unique<CSorvalineClientService>("NetworkServiceManager.dll");
        service->Setup(entry, type, m_ConfigManager, &m_StorageManager);
        service->SetInstrumentID(strInstrumentID);
        service->SetMacText(strMAC);
        service->SetTimeManager(&m_TimeManager);
        m_Services.push_back(std::move(service));
    }
    return TRUE;
}

BOOL CNetworkServiceManagerImplement::RefreshSettings() {
    CXmlSensorInformation information;
    if (m_SensorManager.GetSensorInformationObject(&information) != 0) {
        m_ErrorLog.LogError("RefreshSettings()", "COM call", "GetSensorInformationObject failed");
        return FALSE;
    }
    for (auto& service : m_Services) service->LoadConfig(&information);
    return TRUE;
}

void CNetworkServiceManagerImplement::OnConfigChanged() {
    if (!RefreshSettings()) m_ErrorLog.LogError("OnConfigChanged()", "Error", "RefreshSorvalineSettings failed");
}

void CNetworkServiceManagerImplement::OnRecorderStatusChanged() {
    CRecorderStatus status;
    if (m_GroupRecorder.GetStatus(&status) != 0) {
        m_ErrorLog.LogError("OnRecorderStatusChanged()", "COM call", "Failed to get recorder status");
        return;
    }
    for (int i = 0; i < status.GetCount() && i < kGroupCount; ++i) {
        CRecorderGroupStatus* group = status.GetAt(i);
        if (group == nullptr) continue;
        // The stored states start at 1, so a first status with state 0 counts as a change. The
        // handler runs, 0 is stored, and a further event with state 0 does nothing.
        if (group->GetState() != m_lLastGroupStates[i]) OnGroupStateChanged(i, &status);
        m_lLastGroupStates[i] = group->GetState();
    }
}

void CNetworkServiceManagerImplement::OnGroupStateChanged(long lGroup, CRecorderStatus* pStatus) {
    if (lGroup != m_lFollowedGroup) return;
    CRecorderGroupStatus* group = pStatus->GetAt(lGroup);
    // Only state 0 counts as running. A change between two other states, say 2 to 1, calls
    // EndDataSession again, so a service has to accept repeated ends.
    const BOOL running = group != nullptr && group->GetState() == 0;
    for (auto& service : m_Services) {
        if (running) service->StartDataSession(lGroup);
        else service->EndDataSession(lGroup);
    }
}

void CNetworkServiceManagerImplement::OnNewRecordAdded(long lGroup) {
    CGroupDataValues values;
    // The event tells only the group, so the newest record is fetched from storage. When that
    // fails, the event is dropped without a log line.
    if (m_StorageManager.GetLastRecordValues(lGroup, &values) != 0) return;
    for (auto& service : m_Services) service->DeliverRecordValues(static_cast<int>(lGroup), &values);
}

void CNetworkServiceManagerImplement::EventThread() {
    HANDLE events[5] = {};
    for (int i = 0; i < 5; ++i) events[i] = CreateEvent(nullptr, FALSE, FALSE, kEventNames[i]);
    CString name = kEventNames[0];
    m_ConfigManager.RegisterConfigChangedListener(name);
    name = kEventNames[1];
    m_GroupRecorder.RegisterRecorderChangedListener(name);
    for (int group = 0; group < kGroupCount; ++group) m_StorageManager.RegisterRecordListener(group, kEventNames[2 + group]);
    // The stop event comes first because the wait reports the lowest signalled index, so it wins
    // over other pending events. The others sit one place higher than in events: result 4 is
    // events[3], the record event of group 1, and 4 - 3 gives that group.
    const HANDLE handles[6] = {m_hStopEvent, events[0], events[1], events[2], events[3], events[4]};
    for (HANDLE handle : handles)
        if (handle != nullptr) ResetEvent(handle);
    for (;;) {
        // A failed wait ends the thread instead of repeating the error without pause.
        const DWORD result = WaitForMultipleObjects(6, handles, FALSE, INFINITE);
        if (result == WAIT_OBJECT_0) break;
        if (result == WAIT_OBJECT_0 + 1) OnConfigChanged();
        else if (result == WAIT_OBJECT_0 + 2) OnRecorderStatusChanged();
        else if (result >= WAIT_OBJECT_0 + 3 && result <= WAIT_OBJECT_0 + 5) OnNewRecordAdded(result - WAIT_OBJECT_0 - 3);
        else if (result == WAIT_FAILED) break;
    }
    // The stop event is not in this array, as the destructor closes it after the join.
    for (HANDLE event : events)
        if (event != nullptr) CloseHandle(event);
}
