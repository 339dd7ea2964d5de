/*
 * Runs the device's housekeeping on one worker thread, which wakes on named events or after a
 * second without one. Events lead to recovery from sleep, configuration reloads, time adjustments
 * or a forced reset; the timeout leads to a service interval with monitoring, watchdog, clock,
 * display and sleep handling. Init has to run first, since it opens the drivers, loads the
 * settings and starts the worker. Other components are reached through time-limited callers. State
 * shared with the interface methods is guarded by m_Lock, m_DisplayLock and m_DebugLock, none of
 * which is held across a component call.
 */
#include "components/system/SystemManagerImplement.h"

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "clients/CommunicationServerClient.h"
#include "clients/ConfigManagerClient.h"
#include "clients/GroupRecorderClient.h"
#include "clients/LayoutManagerClient.h"
#include "clients/ModemManagerClient.h"
#include "clients/NetworkServiceManagerClient.h"
#include "clients/NodeConfigReader.h"
#include "clients/SensorManagerClient.h"
#include "clients/StorageManagerClient.h"
#include "clients/TimeManagerClient.h"
#include "common/FileUtils.h"
#include "common/RecorderObjects.h"
#include "common/ResultCodes.h"
#include "common/VarClass.h"
#include "platform/board/display.h"
#include "platform/board/notify.h"
#include "platform/device/device.h"
#include "platform/runtime/com.h"
#include "platform/threads/sync.h"
#include "platform/types/handle.h"
#include "xmlmodel/XmlLayout.h"

namespace {

constexpr const char* kModule = "hostwatch.dll";
constexpr const char* kClass = "CSystemManagerImplement";
constexpr const char* kDebugFolder = CSystemMonitor::kLogFolder;
constexpr const char* kDebugFile = "SystemManagerLog.txt";

// The worker's named events, in wait order after the stop event.
constexpr const char* kWorkerEvents[] = {"__WakeupEvent__",      "__TimerEvent__",         "__EvSMConfigChanged__",
                                         "__EvRequestReset__",   "__EvDoCriticalReset__",  "__EVENT_KEYPAD_PRESSED__",
                                         "__EvRequestTimeAdjustment__"};

// ---- the settings table ----

enum class Kind { Bool, Long, Seconds, Float };
// Ties a named configuration value to a field of the settings through a pointer to member. The
// kind says which of the three pointers is set; the other two are null and must not be followed.
struct SettingRow {
    LONG category;
    const char* group;
    const char* name;
    Kind kind;
    BOOL SystemManagerSettings::*boolField;
    LONG SystemManagerSettings::*longField;
    float SystemManagerSettings::*floatField;
};
constexpr SettingRow B(LONG c, const char* g, const char* n, BOOL SystemManagerSettings::*f) {
    return {c, g, n, Kind::Bool, f, nullptr, nullptr};
}
constexpr SettingRow L(LONG c, const char* g, const char* n, LONG SystemManagerSettings::*f) {
    return {c, g, n, Kind::Long, nullptr, f, nullptr};
}
// Uses the same float pointer as F. The kind Seconds is what makes ReadSettings apply the range
// check for times, so a duration has to be entered with S and a plain limit with F.
constexpr SettingRow S(LONG c, const char* g, const char* n, float SystemManagerSettings::*f) {
    return {c, g, n, Kind::Seconds, nullptr, nullptr, f};
}
constexpr SettingRow F(LONG c, const char* g, const char* n, float SystemManagerSettings::*f) {
    return {c, g, n, Kind::Float, nullptr, nullptr, f};
}
using M = SystemManagerSettings;
// A value is found by category, group and name together: "Memory Low Threshold" appears under two
// groups and fills two different fields. A new setting needs a row here, or ReadSettings never
// fills its field.
const SettingRow kSettingRows[] = {
    B(0, "Watchdog Settings", "Enable Watchdog", &M::enableWatchdog),
    S(0, "Watchdog Settings", "Watchdog Awake Interval", &M::watchdogAwakeInterval),
    S(0, "Watchdog Settings", "Watchdog Sleep Interval", &M::watchdogSleepInterval),
    S(0, "Watchdog Settings", "Watchdog Feed Margin", &M::watchdogFeedMargin),
    F(0, "Display Temperature Settings", "Display Disable Temperature", &M::displayDisableTemperature),
    B(0, "Error Handling", "Scan Components for Crash", &M::scanForCrash),
    B(0, "Error Handling", "Reset on Component Crash", &M::resetOnCrash),
    B(1, "Sleep Settings", "Enable Sleep", &M::enableSleep),
    S(1, "Sleep Settings", "Idle Time before Sleep", &M::idleTimeBeforeSleep),
    S(1, "Sleep Settings", "Time Margin Before Wakeup", &M::timeMarginBeforeWakeup),
    S(1, "Sleep Settings", "Minimum Sleep Time", &M::minimumSleepTime),
    B(1, "Oxbel Driver Settings", "Default Power On", &M::defaultPowerOn),
    B(1, "Oxbel Driver Settings", "Enable Soft Start", &M::enableSoftStart),
    L(1, "Oxbel Driver Settings", "Soft Start Time", &M::softStartTime),
    L(1, "Oxbel Driver Settings", "Debug Level", &M::debugLevel),
    B(1, "Display Power Settings", "Enable Auto Display Off", &M::enableAutoDisplayOff),
    S(1, "Display Power Settings", "Display Off Wait Time", &M::displayOffWaitTime),
    L(1, "Oxbel Service Settings", "Config Init Time Delay", &M::configInitTimeDelay),
    L(1, "SD Card Settings", "Memory Low Threshold", &M::sdLowThreshold),
    B(1, "SD Card Settings", "Enable Memory Notifications", &M::sdNotifications),
    L(1, "System Memory Settings", "Memory Low Threshold", &M::ramLowThreshold),
    B(1, "System Memory Settings", "Enable Memory Notifications", &M::ramNotifications),
    F(1, "Power Settings", "Low Voltage Threshold", &M::lowVoltageThreshold),
    F(1, "Power Settings", "High Voltage Threshold", &M::highVoltageThreshold),
    B(1, "Power Settings", "Enable Power Notifications", &M::powerNotifications),
    F(1, "System Temperature Settings", "High Temperature Threshold", &M::highTemperatureThreshold),
    B(1, "System Temperature Settings", "Enable Temperature Notifications", &M::temperatureNotifications),
    B(1, "Debug Settings", "Enable SystemManager Log", &M::debugLog),
    B(1, "Debug Settings", "Enable Memory Log", &M::memoryLog),
    L(1, "Debug Settings", "Log Files Max Size", &M::logMaxSize),
};

// The longest watchdog time the board takes, in seconds.
constexpr LONGLONG kWatchdogMaxSeconds = 65535;

// The device clock's lead over the host's clock: what a commit of the time manager changes.
long long DeviceClockOffsetMs() { return platform::DeviceNowMs() - platform::HostNowMs(); }

struct EntryDefinition {
    const char* name;
    const ClientIdentity* identity;
    std::unique_ptr<CComponentClient> (*make)();
};
// Gives kEntries a plain function pointer for each client class, so the constructor can build them
// in one loop without knowing their types.
template <class C>
std::unique_ptr<CComponentClient> MakeClient() {
    return std::make_unique<C>(CString("hostwatch"));
}
// The order of these rows becomes the order of m_Components. Other code picks entries by fixed
// index, such as kLayout or kTime, and casts the client to its concrete class, so a moved row
// would send that cast to the wrong type. Installed() and the fan-outs keep this order too.
const EntryDefinition kEntries[] = {
    {"LayoutManager", &client_identity::LayoutManager, MakeClient<CLayoutManagerClient>},
    {"CommunicationServer", &client_identity::CommunicationServer, MakeClient<CCommunicationServerClient>},
    {"TimeManager", &client_identity::TimeManager, MakeClient<CTimeManagerClient>},
    {"ConfigManager", &client_identity::ConfigManager, MakeClient<CConfigManagerClient>},
    {"GroupRecorder", &client_identity::GroupRecorder, MakeClient<CGroupRecorderClient>},
    {"StorageManager", &client_identity::StorageManager, MakeClient<CStorageManagerClient>},
    {"SensorManager", &client_identity::SensorManager, MakeClient<CSensorManagerClient>},
    {"ModemManager", &client_identity::ModemManager, MakeClient<CModemManagerClient>},
    {"NetworkServiceManager", &client_identity::NetworkServiceManager, MakeClient<CNetworkServiceManagerClient>},
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction, Init and the settings

CSystemManagerImplement::CSystemManagerImplement()
    : m_ErrorLog(kModule, kClass),
      m_Poster(
          [this](CXmlNotification& n) {
              // The notification goes to the communication server's entry, on its thread and
              // within the fan-out limit, so a hung server holds up only the poster.
              CComponentCaller* comm = m_Components.size() > kCommunication ? m_Components[kCommunication].get() : nullptr;
              // With no installed communication server the notification is dropped and 0 is
              // returned, the success value, so its absence is not reported as a failure.
              if (comm == nullptr || !comm->IsInstalled()) return LONG(0);
              return comm->Call(
                  [&n](CComponentClient& c) { return static_cast<CCommunicationServerClient&>(c).PostNotificationMessage(&n); },
                  kFanOutCallMs);
          },
          [this](const CXmlNotification& n, LONG) {
              CString method;
              method.Format("PostNotification(%d)", static_cast<int>(n.GetID()));
              m_ErrorLog.LogError(method, "Error", "Failed to post notification message");
          }),
      m_Decision(*this),
      m_hStop(CreateEvent(nullptr, FALSE, FALSE, nullptr)) {
    m_ErrorLog.Open();
    for (const EntryDefinition& e : kEntries)
        m_Components.push_back(std::make_unique<CComponentCaller>(e.name, *e.identity, e.make(), m_ErrorLog.GetHandle()));
    // Ownership of a notification passes from the monitor to the poster, so the monitor need not
    // wait for delivery or keep the object.
    m_Monitor.SetPoster([this](std::unique_ptr<CXmlNotification> n) { m_Poster.Post(std::move(n)); });
    // One time for all stamps. The periodic jobs therefore come due a full period after
    // construction, and keypad idling starts counting now. The watchdog feed is the exception: it
    // is due at once, so the first service interval programs the board. A display switch-on is
    // refused during the first 500 ms.
    const CSystemTime now = CSystemTime::GetCurrentTime();
    m_NextWatchdogFeed = now;
    m_LastRTCSync = now;
    m_LastOperatingTime = now;
    m_LastKeyPad = now;
    m_LastRecorderCheck = now;
    m_DisplayOffTime = now;
}

CSystemManagerImplement::~CSystemManagerImplement() {
    BOOL watchdog = FALSE;
    {
        // After a forced reset the watchdog must stay armed, because its expiry is what restarts
        // the board. Otherwise an enabled watchdog is switched off here, since nobody would feed
        // it once this object is gone.
        CSingleLock lock(&m_Lock, TRUE);
        watchdog = m_bWatchdogEnabled && !m_bResetting;
    }
    if (watchdog) m_Kip.EnableWatchDog(FALSE);
    // The worker waits on this event at index 0 and leaves its loop when it is set. The join must
    // come before the handles below are released, as the worker still uses them. If Init never
    // ran, there is no thread to join.
    SetEvent(m_hStop);
    if (m_Thread.joinable()) m_Thread.join();
    if (m_hTimerNotification != nullptr) CeClearUserNotification(m_hTimerNotification);
    if (m_hWakeNotification != nullptr) CeClearUserNotification(m_hWakeNotification);
    CloseHandle(m_hStop);
}

LONG CSystemManagerImplement::Init() {
    constexpr const char* kMethod = "Init()";
    if (IsDebugOn()) Debug("Init()\r\n");
    {
        CSingleLock lock(&m_Lock, TRUE);
        // Tested and set under one lock, so two simultaneous calls cannot both go on. The flag is
        // set before the work starts and is not taken back, so an Init that returns an error
        // cannot be repeated either.
        if (m_bInitialized) {
            m_ErrorLog.LogError(kMethod, "Logical", "Allready initialized, re-inti is not allowed");
            return RESULT_REINIT_NOT_ALLOWED;
        }
        m_bInitialized = TRUE;
    }
    // A failure is noted and the start goes on, so the worker runs even on a partly working
    // device. The last failure noted wins: a driver that cannot be opened followed by a failed
    // layout call gives RESULT_COM_CALL_ERROR. Failures of the settings steps are logged without
    // changing the result.
    LONG result = 0;
    // Create every installed entry now (each on its own thread, side by side); one that is not
    // installed takes no part at all.
    {
        std::vector<std::pair<CComponentCaller*, std::shared_ptr<CComponentCaller::Request>>> started;
        for (CComponentCaller* c : Installed()) started.emplace_back(c, c->Start([](CComponentClient&) { return 0L; }));
        // One deadline is shared by all the waits, so the components together take at most about
        // kFanOutCallMs and not that long each.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFanOutCallMs);
        for (auto& [c, r] : started) {
            if (c->Await(r, deadline) != 0) result = RESULT_COM_CREATE_FAILED;
        }
    }
    if (!m_Kip.Open()) {
        m_ErrorLog.LogDeepError(kMethod, "Driver Error", "Failed to create KernelIOProxy driver");
        result = RESULT_COM_CREATE_FAILED;
    }
    if (!m_SleepControl.Open()) {
        m_ErrorLog.LogDeepError(kMethod, "COM", "Failed to create SleepControl");
        result = RESULT_COM_CREATE_FAILED;
    }
    // The instrument's identity and LAN chip from its layout.
    auto instrument = std::make_shared<CXmlLayoutInstrument>();
    // The lambda shares ownership of the instrument object. If the call reaches its time limit
    // while the client is still filling the object, the memory stays valid after this method has
    // moved on.
    const LONG layout = m_Components[kLayout]->Call(
        [instrument](CComponentClient& c) { return static_cast<CLayoutManagerClient&>(c).GetInstrumentLayout(instrument.get()); },
        kFanOutCallMs);
    if (layout != 0) result = RESULT_COM_CALL_ERROR;
    {
        CSingleLock lock(&m_Lock, TRUE);
        // A product number 1234 and serial number 567 give "1234-567". RefreshConfigSettings loads
        // the configuration node by this name, so it has to be set before that call. If the layout
        // call failed, the LAN chip counts as disabled.
        m_strInstrumentID.Format("%s-%s", instrument->m_ProductNumber.GetValue().GetString(),
                                 instrument->m_SerialNumber.GetValue().GetString());
        m_bLANChip = layout == 0 && instrument->m_LANSettings.m_EnableChip.GetBool();
    }
    if (!RefreshConfigSettings()) m_ErrorLog.LogError(kMethod, "Error", "RefreshConfigSettings failed");
    // Writes what the refresh before it stored in m_Settings, so the two steps cannot be swapped.
    // The worker starts last, when the drivers have been opened and the settings read.
    if (!UpdateOxbelSettings()) m_ErrorLog.LogError(kMethod, "Error", "UpdateOxbelSettings failed");
    if (!RegisterWakeupEvent()) m_ErrorLog.LogError(kMethod, "Error", "RegisterWakeupEvent failed");
    m_Thread = std::thread([this] { Worker(); });
    return result;
}

BOOL CSystemManagerImplement::ReadSettings(const CNodeConfigReader& node, SystemManagerSettings* settings) {
    BOOL all = TRUE;
    // Goes through the whole table even after a failure, so one missing value does not keep the
    // later ones from being read. The result is TRUE only if every row was read and accepted.
    for (const SettingRow& row : kSettingRows) {
        BOOL ok = FALSE;
        switch (row.kind) {
        case Kind::Bool: ok = node.GetBoolValue(row.category, row.group, row.name, &(settings->*row.boolField), 0); break;
        case Kind::Long: ok = node.GetLongValue(row.category, row.group, row.name, &(settings->*row.longField), 0); break;
        case Kind::Seconds:
        case Kind::Float: {
            // Read into a local first, so a refused value never touches the settings. For example,
            // 90000 is refused for a Seconds row, being longer than 86400, but accepted for a
            // Float row.
            float value = 0.0f;
            ok = node.GetFloatValue(row.category, row.group, row.name, &value, 0);
            // A time that is no number, negative or longer than a day, and a limit that is no
            // number, keep the value in force.
            if (ok && (!std::isfinite(value) || (row.kind == Kind::Seconds && (value < 0.0f || value > 86400.0f))))
                ok = FALSE;
            if (ok) settings->*row.floatField = value;
            break;
        }
        }
        if (!ok) all = FALSE;
    }
    // The watchdog takes at most 65535 s: the longest sleep shrinks to match.
    const float longest = static_cast<float>(kWatchdogMaxSeconds) - settings->watchdogFeedMargin;
    // With a feed margin of 60 s the longest interval is 65475 s, so a configured 65500 becomes
    // 65475. Interval plus margin then still fits what the board takes.
    if (settings->watchdogSleepInterval > longest) settings->watchdogSleepInterval = longest;
    return all;
}

BOOL CSystemManagerImplement::RefreshConfigSettings() {
    CString nodeID;
    SystemManagerSettings settings;
    {
        // Works on a copy, because loading can take as long as the call limit and the lock must
        // not be held for that time. Fields whose rows are refused keep their present values
        // through this copy.
        CSingleLock lock(&m_Lock, TRUE);
        nodeID = m_strInstrumentID;
        settings = m_Settings;
    }
    // Shared with the lambda, so a load that outlasts the time limit still has a valid reader to
    // write to. The values are taken out on this thread, and only after the load has succeeded.
    auto node = std::make_shared<CNodeConfigReader>();
    const LONG loaded = m_Components[kConfig]->Call(
        [node, nodeID](CComponentClient& c) {
            node->Create(static_cast<CConfigManagerClient&>(c));
            return node->Load(nodeID);
        },
        kFanOutCallMs);
    if (loaded != 0) return FALSE;
    const BOOL all = ReadSettings(*node, &settings);
    {
        CSingleLock lock(&m_Lock, TRUE);
        // Values that could be read are kept even when others failed. The watchdog flag is
        // inverted only after a full read: with the watchdog configured on it becomes FALSE, so
        // HandleWatchdog sees a difference and sends the enable again; configured off, it becomes
        // TRUE and the disable is sent.
        m_Settings = settings;
        // The next service interval sends the configured watchdog state to the driver again.
        if (all) m_bWatchdogEnabled = !settings.enableWatchdog;
    }
    // After a partial read the debug log and the monitor keep their earlier settings, although
    // m_Settings already holds the new values that could be read.
    if (!all) return FALSE;
    EnableDebugLog(settings.debugLog, settings.logMaxSize);
    m_Monitor.EnableMemoryLog(settings.memoryLog, settings.logMaxSize);
    m_Monitor.SetMonitorSettings(settings.sdLowThreshold, settings.sdNotifications, settings.ramLowThreshold,
                                 settings.ramNotifications, settings.lowVoltageThreshold, settings.highVoltageThreshold,
                                 settings.powerNotifications, settings.highTemperatureThreshold,
                                 settings.temperatureNotifications);
    return TRUE;
}

BOOL CSystemManagerImplement::UpdateOxbelSettings() {
    const SystemManagerSettings s = Settings();
    BYTE block[KIP_STARTUP_SETTINGS_SIZE] = {};
    // The present block is read first because just five fields are replaced. Bytes 16 to 39, and
    // those from 44 on, go back to the driver as they came.
    if (!m_Kip.GetStartupSettings(block)) return FALSE;
    // Copies four bytes to a byte offset, so the block needs no particular alignment. The offsets
    // are the driver's layout and must not follow a change of order in the settings structure.
    const auto put = [&block](size_t offset, LONG value) { std::memcpy(block + offset, &value, 4); };
    put(0, s.defaultPowerOn ? 1 : 0);
    put(4, s.enableSoftStart ? 1 : 0);
    put(8, s.softStartTime);
    put(12, s.debugLevel);
    put(40, s.configInitTimeDelay);
    return m_Kip.SetStartupSettings(block);
}

BOOL CSystemManagerImplement::RegisterWakeupEvent() {
    CE_NOTIFICATION_TRIGGER trigger{};
    trigger.dwSize = sizeof trigger;
    trigger.dwType = CNT_EVENT;
    trigger.dwEvent = NOTIFICATION_EVENT_WAKEUP;
    // The application string names an event instead of a program, so the system signals
    // __WakeupEvent__, which the worker waits on. The string object has to live until the call
    // below has returned, as the trigger holds a bare pointer into it.
    const std::string app = std::string(kNamedEventsApplication) + "__WakeupEvent__";
    trigger.lpszApplication = app.c_str();
    m_hWakeNotification = CeSetUserNotificationEx(nullptr, &trigger, nullptr);
    return m_hWakeNotification != nullptr;
}

SystemManagerSettings CSystemManagerImplement::Settings() {
    // Hands out a copy, so a caller works through one consistent set without holding the lock,
    // even if a configuration change arrives meanwhile.
    CSingleLock lock(&m_Lock, TRUE);
    return m_Settings;
}

BOOL CSystemManagerImplement::IsAsleep() {
    CSingleLock lock(&m_Lock, TRUE);
    return m_bAsleep;
}

// ---------------------------------------------------------------------------------------------
// Interface methods

LONG CSystemManagerImplement::GetStatus(VARIANT* pvSleepStatus) {
    CSleepStatus status;
    DWORD sleepless = 0;
    // A count that cannot be read is reported as 0 here, whereas SleeplessCount gives the sleep
    // decision -1 for the same failure.
    status.SetSleeplessCount(m_SleepControl.GetSleeplessCount(&sleepless) ? static_cast<LONG>(sleepless) : 0);
    {
        CSingleLock lock(&m_Lock, TRUE);
        // The watchdog is no component and cannot be polled, so its entry is made from the
        // worker's own flag and next feed time.
        status.Add(new CComComponentStatus("Watchdog", 1, m_bWatchdogEnabled, m_NextWatchdogFeed));
    }
    LONG result = 0;
    // A component that fails or does not answer in time is left out of the list and turns the
    // result into an error, but the status is still stored with the others. A caller can thus
    // receive an error code together with usable data. A failure to store replaces the component
    // error.
    for (const ComponentReport& r : PollComponents()) {
        if (r.result == 0) {
            status.Add(new CComComponentStatus(r.status));
            continue;
        }
        m_ErrorLog.LogDeepError("GetStatus(VARIANT*)", "VARClass error", "GetComponentStatus failed");
        result = RESULT_COM_CALL_ERROR;
    }
    if (!StoreVARClass(&status, pvSleepStatus)) {
        m_ErrorLog.LogDeepError("GetStatus(VARIANT*)", "VARClass error", "Failed to store status");
        return RESULT_VARCLASS_ERROR;
    }
    return result;
}

LONG CSystemManagerImplement::GetPowerMonitorData(VARIANT* pv) {
    if (m_Monitor.GetPowerMonitorData(pv)) return 0;
    m_ErrorLog.LogDeepError("GetPowerMonitorData(VARIANT*)", "VARClass error", "Failed to Get data");
    return RESULT_VARCLASS_ERROR;
}

LONG CSystemManagerImplement::GetSDStatus(VARIANT* pv) {
    if (m_Monitor.GetSDStatus(pv)) return 0;
    m_ErrorLog.LogDeepError("GetSDStatus(VARIANT*)", "VARClass error", "Failed to Get data");
    return RESULT_VARCLASS_ERROR;
}

LONG CSystemManagerImplement::GetRAMStatus(VARIANT* pv) {
    if (m_Monitor.GetRAMStatus(pv)) return 0;
    m_ErrorLog.LogDeepError("GetRAMStatus(VARIANT*)", "VARClass error", "Failed to Get data");
    return RESULT_VARCLASS_ERROR;
}

LONG CSystemManagerImplement::SetDisplayPower(BOOL bOn) {
    const BOOL power = SetDisplayPowerState(bOn);
    // The light is switched even if the power step was refused or failed, so the two can end in
    // different states. The light's result is judged first and counts in both directions.
    const BOOL light = SetDisplayLight(bOn);
    // A refused switch-on (too soon after a switch-off, or too cold) is no failure; a failed
    // escape or light write is.
    if (!light) return RESULT_UNKNOWN_ERROR;
    if (!power && !bOn) return RESULT_UNKNOWN_ERROR;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The worker

void CSystemManagerImplement::Worker() {
    ClientInitializeCom();
    HANDLE handles[8] = {m_hStop};
    // The events are auto-reset, so one signal leads to one pass of the loop. Slot 0 is the stop
    // event, which shifts the table by one: "__EvSMConfigChanged__" is entry 2 of kWorkerEvents,
    // handle 3 and case 3 below. A new event needs the arrays, the counts and the cases changed
    // together.
    for (size_t i = 0; i < std::size(kWorkerEvents); ++i) handles[i + 1] = CreateEvent(nullptr, FALSE, FALSE, kWorkerEvents[i]);
    CString configEvent("__EvSMConfigChanged__");
    // The event is created before its name is given to the configuration manager, so a change
    // signalled right after registration is not lost.
    m_Components[kConfig]->Call(
        [&configEvent](CComponentClient& c) {
            return static_cast<CConfigManagerClient&>(c).RegisterConfigChangedListener(configEvent);
        },
        kFanOutCallMs);
    while (true) {
        // If several events are signalled, the lowest index is returned first, so the order of the
        // handles is also their priority, with stop ahead of the rest. A second without events
        // gives a timeout, which ends in the default case as a service interval.
        const DWORD wait = WaitForMultipleObjects(8, handles, FALSE, 1000);
        if (wait == WAIT_OBJECT_0) break;
        BOOL resetting = FALSE;
        {
            CSingleLock lock(&m_Lock, TRUE);
            resetting = m_bResetting;
        }
        // After a reset was forced the worker does nothing more: the watchdog restarts the board.
        if (resetting) continue;
        // Any named event counts as activity and ends a sleep before its own case is handled, so
        // the handlers find the components recovered. The timeout is not activity: a sleeping
        // system stays asleep through it.
        if (wait >= WAIT_OBJECT_0 + 1 && wait <= WAIT_OBJECT_0 + 7) OnActivity();
        switch (wait - WAIT_OBJECT_0) {
        case 1: OnWakeupEvent(); break;
        // Nothing is left to do for the wake-up timer, because OnActivity has already ended the
        // sleep.
        case 2:
            if (IsDebugOn()) Debug("OnTimerEvent()\r\n");
            break;
        case 3: OnConfigChanged(); break;
        case 4: OnRequestReset(); break;
        case 5: DoCriticalErrorReset(); break;
        case 6: OnKeyPadActivity(); break;
        case 7:
            OnRequestTimeAdjustment();
            OnServiceInterval();
            break;
        default: OnServiceInterval(); break;
        }
    }
    for (size_t i = 1; i < 8; ++i) CloseHandle(handles[i]);
    CoUninitialize();
}

void CSystemManagerImplement::OnActivity() {
    BOOL asleep = FALSE;
    {
        // Reading and clearing the flag under one lock makes the first event after a sleep start
        // the recovery, and later ones return without repeating it.
        CSingleLock lock(&m_Lock, TRUE);
        asleep = m_bAsleep;
        m_bAsleep = FALSE;
    }
    if (!asleep) return;
    m_Decision.ClearIdle();
    if (IsDebugOn()) Debug("OnActivity() after sleep\r\n");
    RecoverFromSleep();
}

void CSystemManagerImplement::OnWakeupEvent() {
    if (!IsDebugOn()) return;
    Debug("OnWakeupEvent()\r\n");
    // Diagnostic only. Both values start at zero and GetUARTWakeup leaves them alone on failure,
    // so a failed read is logged as 0x00.
    BYTE a = 0, b = 0;
    GetUARTWakeup(&a, &b);
    DebugF("UARTWakeupA: 0x%02X, UARTWakeupB: 0x%02X\r\n", a, b);
}

void CSystemManagerImplement::OnConfigChanged() {
    if (!RefreshConfigSettings()) m_ErrorLog.LogError("OnConfigChanged()", "Error", "RefreshConfigSettings failed");
    if (!UpdateOxbelSettings()) m_ErrorLog.LogError("OnConfigChanged()", "Error", "UpdateOxbelSettings failed");
}

void CSystemManagerImplement::OnKeyPadActivity() {
    if (IsDebugOn()) Debug("OnKeyPadActivity()\r\n");
    // Power and light are checked separately, since one can be off without the other. A power
    // switch-on may be refused, but the key press is still recorded below, so the idle time
    // restarts in any case.
    if (!IsDisplayOn()) SetDisplayPowerState(TRUE);
    if (!IsDisplayLightOn()) SetDisplayLight(TRUE);
    CSingleLock lock(&m_Lock, TRUE);
    m_LastKeyPad = CSystemTime::GetCurrentTime();
}

void CSystemManagerImplement::ForceWatchdogReset(DWORD block0, const char* method, BOOL error, const char* text) {
    const DWORD block[2] = {block0, 0};
    m_Kip.Control82D(block);
    // The reset is the expiry of the watchdog: it is given 3 seconds and, with m_bResetting set,
    // the worker no longer feeds it. The time is set only if enabling succeeded, and both must
    // succeed for the reset to count as under way.
    const BOOL armed = m_Kip.EnableWatchDog(TRUE) && m_Kip.SetWatchDogTime(3);
    if (error) {
        m_ErrorLog.LogError(method, "Error", text);
    } else {
        m_ErrorLog.LogInfo(method, "Info", text);
    }
    if (!armed) {
        // Without an armed watchdog nothing would restart the board: keep serving.
        m_ErrorLog.LogDeepError(method, "Error", "Watchdog could not be armed, no reset");
        return;
    }
    CSingleLock lock(&m_Lock, TRUE);
    // Set only when armed. m_bResetting stops the worker's handling of events and service
    // intervals and keeps the destructor from disabling the watchdog; no code here clears it
    // again.
    m_bWatchdogEnabled = TRUE;
    m_bResetting = TRUE;
}

void CSystemManagerImplement::OnRequestReset() {
    ForceWatchdogReset(1, "OnRequestReset()", FALSE, "Resetting instrument");
}

void CSystemManagerImplement::DoCriticalErrorReset() {
    ForceWatchdogReset(3, "DoCriticalErrorReset()", TRUE, "Forceing watchdog");
}

void CSystemManagerImplement::OnServiceInterval() {
    {
        CSingleLock lock(&m_Lock, TRUE);
        // While asleep the one-second timeouts do nothing, so no component is polled. The flag is
        // cleared by OnActivity.
        if (m_bAsleep || m_bResetting) return;
    }
    ++m_ulServiceIntervals;
    m_Monitor.CheckSystemStatus();
    const SystemManagerSettings s = Settings();
    const CSystemTime now = CSystemTime::GetCurrentTime();
    BOOL rtc = FALSE, operating = FALSE;
    {
        CSingleLock lock(&m_Lock, TRUE);
        // Both periods are judged in one locked step and the jobs run after it, because they call
        // the driver and take the lock themselves.
        rtc = now.DiffMs(m_LastRTCSync) > kRtcSyncPeriodMs;
        operating = now.DiffMs(m_LastOperatingTime) > kOperatingTimePeriodMs;
    }
    if (rtc) DoRTCSync();
    if (operating) RegisterOperatingTime();
    // Comes before HandleDisplayOff, so a display switched off for cold is already seen as off
    // when the light and the sleep decision are considered.
    HandleDisplayTemperature(s);
    HandleWatchdog(s);
    // A hang ends the interval at once: after asking for a reset there is no point in switching
    // the display or going to sleep. The watchdog was handled just before, ahead of a check that
    // may wait for the recorder's answer.
    if (CheckForRecorderHang()) {
        m_ErrorLog.LogError("OnServiceInterval", "Error", "Recorder is in hang, resetting instrument");
        DoCriticalErrorReset();
        return;
    }
    const BOOL displayOn = HandleDisplayOff(s);
    BOOL lan = FALSE;
    {
        CSingleLock lock(&m_Lock, TRUE);
        lan = m_bLANChip;
    }
    // Only the result kAsleep stops the service intervals; with another result the decision is
    // asked again at the next one.
    if (m_Decision.HandleSleep(s, displayOn, lan) == CSleepDecision::kAsleep) {
        CSingleLock lock(&m_Lock, TRUE);
        m_bAsleep = TRUE;
    }
}

void CSystemManagerImplement::HandleWatchdog(const SystemManagerSettings& s) {
    constexpr const char* kMethod = "HandleWatchdog()";
    BOOL enabled = FALSE;
    CSystemTime next;
    {
        CSingleLock lock(&m_Lock, TRUE);
        enabled = m_bWatchdogEnabled;
        next = m_NextWatchdogFeed;
    }
    if (!s.enableWatchdog) {
        // The flag follows the driver's answer. A failed disable leaves it TRUE, so the next
        // interval tries again.
        if (!enabled) return;
        if (m_Kip.EnableWatchDog(FALSE)) {
            CSingleLock lock(&m_Lock, TRUE);
            m_bWatchdogEnabled = FALSE;
        } else {
            m_ErrorLog.LogError(kMethod, "Error", "EnableWatchDog(FALSE) failed");
        }
        return;
    }
    const CSystemTime now = CSystemTime::GetCurrentTime();
    // d is the time left until the next feed. With an awake interval of 30 s, a feed due in 12 s
    // is left alone; one that is overdue, or more than 30 s ahead, is replaced by now plus 30 s.
    // The second case shortens the long schedules set for a fan-out or a sleep, and covers a clock
    // that was set back.
    const LONGLONG d = next.DiffMs(now), a = CSleepDecision::Ms(s.watchdogAwakeInterval);
    if (d < 0 || d > a) SetWatchdogFeedSchedule(now.Plus(a));
    // The time is programmed before the watchdog is enabled, so it does not start with an old
    // value. If enabling fails, the flag stays FALSE and the next interval tries again.
    if (!enabled) {
        if (m_Kip.EnableWatchDog(TRUE)) {
            CSingleLock lock(&m_Lock, TRUE);
            m_bWatchdogEnabled = TRUE;
        } else {
            m_ErrorLog.LogError(kMethod, "Error", "EnableWatchDog(TRUE) failed");
        }
    }
}

BOOL CSystemManagerImplement::SetWatchdogFeedSchedule(const CSystemTime& t) {
    const SystemManagerSettings s = Settings();
    // The board gets the time up to t plus the margin, and t alone is kept as the next feed, so
    // feeding comes due a margin before expiry. A t 30.5 s ahead with a margin of 10 s gives 40.5,
    // cut to 40.
    const double seconds = static_cast<double>(t.DiffMs(CSystemTime::GetCurrentTime())) * 0.001 + s.watchdogFeedMargin;
    // The board takes 1 to 65535 s.
    const auto whole = static_cast<LONGLONG>(seconds);
    // A time already past would give zero or less and is raised to 1; 100000 is lowered to 65535,
    // which is also the largest value a WORD holds.
    const WORD clamped = static_cast<WORD>(whole < 1 ? 1 : whole > kWatchdogMaxSeconds ? kWatchdogMaxSeconds : whole);
    const BOOL ok = m_Kip.SetWatchDogTime(clamped);
    CSingleLock lock(&m_Lock, TRUE);
    if (ok) {
        m_NextWatchdogFeed = t;
        return TRUE;
    }
    // The board did not accept the new time, so t must not stand as the planned feed.
    m_NextWatchdogFeed = CSystemTime::GetDefaultTime();
    m_ErrorLog.LogError("SetWatchdogFeedSchedule(CSystemTime)", "Error", "SetWatchDogTime failed");
    return FALSE;
}

BOOL CSystemManagerImplement::DoRTCSync() {
    DWORD trim = 0;
    SYSTEMTIME rtc{};
    // If the trim or the board's clock cannot be read, m_LastRTCSync stays as it was and the next
    // service interval tries again. A trim that fails to be written further down waits a whole
    // period, because the stamp has been renewed by then.
    if (!m_Kip.GetRTCTrim(&trim) || !m_Kip.GetExternalRtc(&rtc)) return FALSE;
    const CSystemTime board(rtc);
    if (!board.IsValid()) return FALSE;
    const CSystemTime now = CSystemTime::GetCurrentTime();
    {
        CSingleLock lock(&m_Lock, TRUE);
        m_LastRTCSync = board;
    }
    const LONGLONG diff = board.DiffMs(now);
    // The trim switches between two values, 8 below and 8 above 0x8000. A board clock 120 ms ahead
    // gives 0x7FF8; one 120 ms behind, or exactly equal, gives 0x8008. The driver is written to
    // only when the value changes.
    const DWORD target = diff > 0 ? 0x7FF8 : 0x8008;
    if (trim == target) return TRUE;
    DebugF("Time diff: %d, Setting RTTR %d\r\n", static_cast<int>(diff), static_cast<int>(target));
    if (m_Kip.SetRTCTrim(target)) return TRUE;
    CString text;
    text.Format("Setting RTTR %d Failed", static_cast<int>(target));
    m_ErrorLog.LogDeepError("DoRTCSync()", "Error", text);
    return FALSE;
}

BOOL CSystemManagerImplement::RegisterOperatingTime() {
    constexpr const char* kMethod = "RegisterOperatingTime()";
    const CSystemTime now = CSystemTime::GetCurrentTime();
    LONGLONG minutes = 0;
    {
        CSingleLock lock(&m_Lock, TRUE);
        // Whole minutes only: 61500 ms count as 1 minute, and the stamp later moves by 60000 ms,
        // leaving 1500 ms for the next time. After a clock set back the result can be zero or
        // negative, and then nothing is written.
        minutes = now.DiffMs(m_LastOperatingTime) / 60000;
    }
    if (minutes <= 0) return TRUE;
    DWORD counter = 0;
    // On a failed read or write the stamp is not moved, so these minutes are included in the next
    // attempt instead of being lost.
    if (!m_Kip.Control834(&counter)) {
        m_ErrorLog.LogError(kMethod, "Error", "GetOperatingTime failed");
        return FALSE;
    }
    if (!m_Kip.SetOperatingTime(counter + static_cast<DWORD>(minutes))) {
        m_ErrorLog.LogError(kMethod, "Error", "SetOperatingTime failed");
        return FALSE;
    }
    // The part below a whole minute is carried into the next registration: registrations come a
    // little over a minute apart, and dropping each one's remainder would lose seconds every time.
    CSingleLock lock(&m_Lock, TRUE);
    m_LastOperatingTime.AddMs(minutes * 60000);
    return TRUE;
}

BOOL CSystemManagerImplement::CheckForRecorderHang() {
    constexpr const char* kMethod = "CheckForRecorderHang()";
    const CSystemTime now = CSystemTime::GetCurrentTime();
    {
        CSingleLock lock(&m_Lock, TRUE);
        // Limits the question to the recorder to once per hang period, although this method runs
        // at every service interval.
        if (now.DiffMs(m_LastRecorderCheck) < kRecorderHangMs) return FALSE;
    }
    CComponentCaller* recorder = m_Components[kRecorder].get();
    if (!recorder->IsInstalled()) return FALSE;
    auto status = std::make_shared<CRecorderStatus>();
    const LONG result = recorder->Call(
        [status](CComponentClient& c) { return static_cast<CGroupRecorderClient&>(c).GetStatus(status.get()); },
        kStatusPollMs);
    if (result != 0) {
        m_ErrorLog.LogDeepError(kMethod, "Error", "Failed to get recorder status");
        // Only a crashed recorder resets the board; one that is busy or refuses is asked again at
        // the next check, a hang period later (not at every interval, each with its line).
        CSingleLock lock(&m_Lock, TRUE);
        m_LastRecorderCheck = now;
        return result == RESULT_COM_CALL_ERROR && m_Settings.resetOnCrash;
    }
    // The check time is not renewed on a hang. If the reset that follows cannot be armed, the next
    // service interval looks at the recorder again straight away.
    if (const LONGLONG late = RecorderHangMs(*status, now); late != 0) {
        CString text;
        text.Format("Record in hang (%d ms)", static_cast<int>(late));
        m_ErrorLog.LogDeepError(kMethod, "Error", text);
        return TRUE;
    }
    CSingleLock lock(&m_Lock, TRUE);
    m_LastRecorderCheck = now;
    return FALSE;
}

LONGLONG CSystemManagerImplement::RecorderHangMs(const CRecorderStatus& status, const CSystemTime& now) {
    // Only while a group runs; then every started group (state 0 or 3) must have had its next event.
    if (status.GetOverallStatus() != 0) return 0;
    for (int i = 0; i < status.GetCount(); ++i) {
        const CRecorderGroupStatus* g = status.GetAt(i);
        if (g == nullptr || (g->GetState() != 0 && g->GetState() != 3)) continue;
        // Positive when the event is overdue; an event still to come gives a negative number and
        // passes. The first group beyond the limit decides, so the value returned is not
        // necessarily the largest delay. Zero means no hang.
        const LONGLONG late = now.DiffMs(g->GetNextEventTime());
        if (late > kRecorderHangMs) return late;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Components

std::vector<CComponentCaller*> CSystemManagerImplement::Installed() {
    // The pointers are borrowed from m_Components, which is filled in the constructor and not
    // changed afterwards, so they stay valid as long as this object.
    std::vector<CComponentCaller*> installed;
    for (const auto& c : m_Components)
        if (c->IsInstalled()) installed.push_back(c.get());
    return installed;
}

std::vector<ComponentReport> CSystemManagerImplement::PollComponents() {
    struct Poll {
        CComponentCaller* caller;
        std::shared_ptr<CComComponentStatus> status;
        std::shared_ptr<CComponentCaller::Request> request;
    };
    std::vector<Poll> polls;
    // All requests are started before the first is awaited, so the components work side by side
    // and the poll lasts about kStatusPollMs at most, not that long for each. Every request shares
    // ownership of its own status object, which a late answer can still write to.
    for (CComponentCaller* c : Installed()) {
        auto status = std::make_shared<CComComponentStatus>();
        auto request = c->Start([status](CComponentClient& client) { return client.GetComponentStatus(status.get()); });
        polls.push_back({c, status, request});
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStatusPollMs);
    std::vector<ComponentReport> reports;
    for (Poll& p : polls) {
        ComponentReport r;
        r.name = p.caller->Name();
        r.result = p.caller->Await(p.request, deadline);
        // The status is copied only after a successful answer. A request that ran out of time may
        // still be filling its object on another thread, so reading it then could give
        // half-written data.
        if (r.result == 0) {
            r.status = *p.status;
            if (r.status.GetName().IsEmpty()) r.status.SetName(p.caller->Name());
        }
        reports.push_back(r);
    }
    return reports;
}

std::vector<std::pair<CComponentCaller*, LONG>> CSystemManagerImplement::FanOut(const CComponentCaller::Operation& op,
                                                                                 BOOL stopOnFailure) {
    // The list is taken once, so the watchdog sum and the walk use the same number. With all nine
    // entries installed the next feed is set ten call limits ahead: nine for the calls and one in
    // reserve.
    const std::vector<CComponentCaller*> installed = Installed();
    // The watchdog must outlast the whole walk, every call at its limit.
    if (IsWatchdogEnabled())
        SetWatchdogFeedSchedule(
            CSystemTime::GetCurrentTime().Plus(static_cast<LONGLONG>(installed.size() + 1) * kFanOutCallMs));
    std::vector<std::pair<CComponentCaller*, LONG>> results;
    for (CComponentCaller* c : installed) {
        // One component at a time: the next call starts when this one has answered or reached its
        // limit. A failure is recorded before a possible stop, so it is the last result, and
        // components after it do not appear in the list.
        const LONG r = c->Call(op, kFanOutCallMs);
        results.emplace_back(c, r);
        if (r != 0 && stopOnFailure) break;
    }
    return results;
}

void CSystemManagerImplement::ReportFanOut(const std::vector<std::pair<CComponentCaller*, LONG>>& results,
                                           const char* method, const char* format) {
    BOOL crashed = FALSE;
    for (const auto& [c, r] : results) {
        if (r == 0) continue;
        // A call error counts as a crash only if the settings ask for a reset on it; otherwise it
        // is logged like other failures. The reset waits until the loop is done, so the remaining
        // results are logged and it is requested once.
        if (r == RESULT_COM_CALL_ERROR && Settings().resetOnCrash) {
            m_ErrorLog.LogError(method, "Error", "Critical error, resetting instrument!");
            crashed = TRUE;
            continue;
        }
        CString text;
        // The format has to contain exactly one %s, which receives the text of the result code.
        text.Format(format, GetResultCodeText(r).GetString());
        m_ErrorLog.LogError(method, "Error", text);
    }
    if (crashed) DoCriticalErrorReset();
}

BOOL CSystemManagerImplement::PrepareForSleep() {
    if (IsDebugOn()) Debug("PrepareForSleep()\r\n");
    // Stops at the first failure, since one refusal is enough to prevent the sleep and asking the
    // others would only prepare them for nothing.
    const auto results = FanOut([](CComponentClient& c) { return c.PrepareForSleep(); }, TRUE);
    ReportFanOut(results, "PrepareForSleep()", "PrepareForSleep failed: %s");
    for (const auto& [c, r] : results)
        if (r != 0) return FALSE;
    return TRUE;
}

void CSystemManagerImplement::RecoverFromSleep() {
    if (IsDebugOn()) Debug("RecoverFromSleep()\r\n");
    // Does not stop on a failure: the components after a failing one were prepared for sleep too
    // and have to be told that it is over.
    ReportFanOut(FanOut([](CComponentClient& c) { return c.RecoverFromSleep(); }, FALSE), "RecoverFromSleep()",
                 "RecoverFromSleep failed: %s");
}

// ---------------------------------------------------------------------------------------------
// Time adjustment

void CSystemManagerImplement::OnRequestTimeAdjustment() {
    constexpr const char* kMethod = "OnRequestTimeAdjustment()";
    m_ErrorLog.LogInfo(kMethod, "Info", "OnRequestTimeAdjustment()");
    CComponentCaller* time = m_Components[kTime].get();
    // Not awaited: when the fetch or the commit is still open (its answer lost), the cancel follows
    // it as soon as it has ended, so the time manager never keeps the request.
    const auto cancel = [time] {
        time->Queue([](CComponentClient& c) { return static_cast<CTimeManagerClient&>(c).CancelTimeAdjustment(); });
    };
    // Shared with the call, so an answer that arrives after the time limit still has a place to be
    // written.
    auto requested = std::make_shared<LONGLONG>(0);
    const LONG fetched = time->Call(
        [requested](CComponentClient& c) {
            return static_cast<CTimeManagerClient&>(c).GetRequestedTimeAdjustment(requested.get());
        },
        kFanOutCallMs);
    if (fetched != 0) {
        m_ErrorLog.LogError(kMethod, "Error", "GetRequestedTimeAdjustment failed");
        cancel();
        return;
    }
    const LONGLONG ms = *requested;
    // A target the clock cannot show is refused before anything is prepared.
    const long long target = platform::DeviceNowMs() + ms;
    // Starts at zero, so a conversion that wrote nothing would leave year 0, which the test below
    // refuses. The amount itself must also lie within 200 years of 365 days in either direction.
    SYSTEMTIME st{};
    platform::UnixMsToSystemTime(target, &st);
    if (ms < -200LL * 365 * 86400000LL || ms > 200LL * 365 * 86400000LL || st.wYear < 2001 || st.wYear > 2111) {
        m_ErrorLog.LogError(kMethod, "Error", "Requested time outside 2001-2111, cancelled");
        cancel();
        return;
    }
    if (IsDebugOn()) Debug("PrepareForTimeAdjustment()\r\n");
    // The components are told the requested step in advance. A failure here is logged, with a
    // reset if it counts as a crash, but it does not hold back the commit.
    ReportFanOut(FanOut([ms](CComponentClient& c) { return c.PrepareForTimeAdjustment(ms); }, FALSE),
                 "PrepareForTimeAdjustment()", "%s");
    // What the components are told is what the clock did across the commit: a commit whose
    // answer was lost may still have moved it, a failed one did not.
    const long long before = DeviceClockOffsetMs();
    const LONG committed = time->Call(
        [](CComponentClient& c) { return static_cast<CTimeManagerClient&>(c).CommitTimeAdjustment(); }, kFanOutCallMs);
    // The host clock serves as the reference, so time passing during the commit cancels out. For a
    // request of 5000 ms, a measured 5003 is taken as 5000, a measured 20 as no step, and a
    // measured 3000 is passed on as 3000.
    const long long moved = DeviceClockOffsetMs() - before;
    // Two reads of two clocks: a few milliseconds of difference is no step of the clock.
    const LONGLONG applied = std::llabs(moved - ms) <= 50 ? ms : std::llabs(moved) <= 50 ? 0 : moved;
    if (committed != 0) {
        m_ErrorLog.LogError(kMethod, "Error", "CommitTimeAdjustment failed");
        cancel();
    }
    if (IsDebugOn()) Debug("TimeAdjustmentComplete()\r\n");
    // Runs after a failed commit as well, because the components have been prepared and need an
    // end to it. If the clock did not move, they are told 0.
    ReportFanOut(FanOut([applied](CComponentClient& c) { return c.TimeAdjustmentCommmitted(applied); }, FALSE),
                 "TimeAdjustmentComplete()", "%s");
    ShiftLocalTimes(applied);
    DoRTCSync();
    // The planned feed time was set on the old clock, partly by the fan-outs above, so it is
    // replaced by one awake interval from the new time.
    if (IsWatchdogEnabled())
        SetWatchdogFeedSchedule(CSystemTime::GetCurrentTime().Plus(CSleepDecision::Ms(Settings().watchdogAwakeInterval)));
}

void CSystemManagerImplement::ShiftLocalTimes(LONGLONG ms) {
    if (ms == 0) return;
    m_Decision.ShiftIdleSince(ms);
    {
        CSingleLock lock(&m_Lock, TRUE);
        // Moves the stamps with the clock so that elapsed times stay true. If the last key was
        // pressed 10 s ago and the clock jumps ahead an hour, the idle time would otherwise read
        // 3610 s and could switch the display off. The RTC stamp and the watchdog feed are not
        // moved here, as the caller renews them next.
        m_LastRecorderCheck.AddMs(ms);
        m_LastOperatingTime.AddMs(ms);
        m_LastKeyPad.AddMs(ms);
    }
    // Taken after m_Lock has been released, so the two locks are never held together here and no
    // order between them is needed.
    CSingleLock lock(&m_DisplayLock, TRUE);
    m_DisplayOffTime.AddMs(ms);
}

// ---------------------------------------------------------------------------------------------
// Display

BOOL CSystemManagerImplement::IsDisplayOn() {
    // Asks the display driver for the real state instead of relying on memory. The record begins
    // with its own size, which tells the driver its layout. If the request fails, the display
    // counts as off.
    VIDEO_POWER_MANAGEMENT record{sizeof(VIDEO_POWER_MANAGEMENT), 1, 0};
    HDC dc = GetDC(nullptr);
    const int r = ExtEscape(dc, GETPOWERMANAGEMENT, 0, nullptr, sizeof record, reinterpret_cast<LPSTR>(&record));
    ReleaseDC(nullptr, dc);
    return r > 0 && record.PowerState == VideoPowerOn;
}

BOOL CSystemManagerImplement::SetDisplayPowerState(BOOL bOn) {
    const CSystemTime now = CSystemTime::GetCurrentTime();
    {
        CSingleLock lock(&m_DisplayLock, TRUE);
        // A display switched off at 0 ms refuses to come on at 300 ms and accepts at 600 ms; while
        // it is too cold, it refuses at any time. A stamp in the future would also refuse, so
        // ShiftLocalTimes has to move it when the clock is set back.
        if (bOn && (now.DiffMs(m_DisplayOffTime) < 500 || !m_bDisplayAllowed)) return FALSE;
        // Stamped before the driver is asked, so the 500 ms pause also applies after a switch-off
        // that failed.
        if (!bOn) m_DisplayOffTime = now;
    }
    VIDEO_POWER_MANAGEMENT record{sizeof(VIDEO_POWER_MANAGEMENT), 1, bOn ? ULONG(VideoPowerOn) : ULONG(VideoPowerOff)};
    HDC dc = GetDC(nullptr);
    const int r = ExtEscape(dc, SETPOWERMANAGEMENT, sizeof record, reinterpret_cast<LPCSTR>(&record), 0, nullptr);
    ReleaseDC(nullptr, dc);
    return r > 0;
}

BOOL CSystemManagerImplement::IsDisplayLightOn() {
    CSingleLock lock(&m_DisplayLock, TRUE);
    return m_bDisplayLight;
}

BOOL CSystemManagerImplement::SetDisplayLight(BOOL bOn) {
    // The remembered state changes only when the driver accepts the write, and IsDisplayLightOn
    // answers from this memory. Switching the light by another route would make that answer wrong.
    if (!m_Kip.SetDisplayLight(bOn)) return FALSE;
    CSingleLock lock(&m_DisplayLock, TRUE);
    m_bDisplayLight = bOn;
    return TRUE;
}

BOOL CSystemManagerImplement::HandleDisplayOff(const SystemManagerSettings& s) {
    const BOOL on = IsDisplayOn();
    BOOL light = IsDisplayLightOn();
    LONGLONG idle = 0;
    {
        CSingleLock lock(&m_Lock, TRUE);
        idle = CSystemTime::GetCurrentTime().DiffMs(m_LastKeyPad);
    }
    if (!on) {
        // The display is off but the light may still be on, for instance after a switch-off for
        // cold. It goes off once the keypad has been idle for over 2 s. A failed attempt still
        // counts as on, and the next interval tries again.
        if (!light) return FALSE;
        if (idle > 2000) return SetDisplayLight(FALSE) ? FALSE : TRUE;
        return TRUE;
    }
    BOOL stillOn = TRUE;
    // With a wait time of 60 s, an idle time of 60500 ms switches off both display and light. The
    // result stays TRUE if either remains on, and this is what the sleep decision is given as the
    // display state.
    if (s.enableAutoDisplayOff && static_cast<double>(idle) / 1000.0 > s.displayOffWaitTime) {
        if (IsDebugOn()) Debug("Keypad idle\r\n");
        stillOn = !SetDisplayPowerState(FALSE);
        if (SetDisplayLight(FALSE)) light = FALSE;
    }
    return stillOn || light;
}

void CSystemManagerImplement::HandleDisplayTemperature(const SystemManagerSettings& s) {
    constexpr const char* kMethod = "HandleDisplayTemperature()";
    const auto t = static_cast<float>(m_Monitor.GetTemperature());
    const float limit = s.displayDisableTemperature;
    BOOL allowed = TRUE;
    {
        CSingleLock lock(&m_DisplayLock, TRUE);
        allowed = m_bDisplayAllowed;
    }
    CString text;
    // Switching off and allowing again use different limits, so a temperature hovering at the
    // limit does not toggle the display. With a limit of -20.0, a reading of -20.1 disables it,
    // -19.9 changes nothing and -19.7 allows it again.
    if (allowed && t < limit) {
        text.Format("Temperature %0.1f is below limit %0.1f, display is disabled", static_cast<double>(t),
                    static_cast<double>(limit));
        {
            CSingleLock lock(&m_DisplayLock, TRUE);
            // Cleared before the switch-off, so another thread cannot turn the display back on in
            // between.
            m_bDisplayAllowed = FALSE;
        }
        SetDisplayPowerState(FALSE);
        m_ErrorLog.LogWarning(kMethod, "Info", text);
    } else if (!allowed && t - limit >= 0.2f) {
        text.Format("Temperature is %0.1f limit %0.1f, display is enabled", static_cast<double>(t),
                    static_cast<double>(limit));
        {
            CSingleLock lock(&m_DisplayLock, TRUE);
            // Lifts the ban without switching the display on; it stays dark until a key press or a
            // SetDisplayPower call.
            m_bDisplayAllowed = TRUE;
        }
        m_ErrorLog.LogInfo(kMethod, "Info", text);
    }
}

// ---------------------------------------------------------------------------------------------
// Debug log

void CSystemManagerImplement::EnableDebugLog(BOOL bOn, LONG maxSize) {
    BOOL was = FALSE;
    {
        CSingleLock lock(&m_DebugLock, TRUE);
        was = m_bDebugLog;
    }
    // The closing line is written while the old size limit still applies, and the opening line
    // further down after the new one is stored. A call that leaves the switch as it was writes
    // neither, but does update the size.
    if (was && !bOn) WriteDebugLog("Debuging Disabled.");
    {
        CSingleLock lock(&m_DebugLock, TRUE);
        m_bDebugLog = bOn;
        m_lDebugMaxSize = maxSize;
    }
    if (!was && bOn) WriteDebugLog("Debuging Enabled.\r\n\r\n");
}

BOOL CSystemManagerImplement::WriteDebugLog(const CString& text) {
    CSingleLock lock(&m_DebugLock);
    // Gives up after 2 seconds and drops the entry, so waiting for this lock cannot hold a caller
    // indefinitely.
    if (!lock.Lock(2000)) return FALSE;
    CString entry = CSystemTime::GetCurrentTime().FormatISO8601(TRUE);
    entry += "\t";
    entry += text;
    // Repeated for each entry, so the log resumes even if the folder was removed while the program
    // was running.
    CreateDirectoryPath(kDebugFolder);
    return WriteRotatingLog(kDebugFolder, kDebugFile, entry, FALSE, static_cast<int>(m_lDebugMaxSize));
}

void CSystemManagerImplement::DebugF(const char* format, ...) {
    // Tested before formatting, so callers can use this method without asking first and a disabled
    // log costs no text building.
    if (!IsDebugOn()) return;
    va_list args;
    va_start(args, format);
    CString text;
    text.FormatV(format, args);
    va_end(args);
    WriteDebugLog(text);
}

// ---------------------------------------------------------------------------------------------
// What the sleep decision asks

CSystemTime CSystemManagerImplement::Now() { return CSystemTime::GetCurrentTime(); }

LONG CSystemManagerImplement::SleeplessCount() {
    DWORD count = 0;
    // A failed query gives -1, which a caller can tell apart from a true count of 0.
    return m_SleepControl.GetSleeplessCount(&count) ? static_cast<LONG>(count) : -1;
}

BOOL CSystemManagerImplement::GetUARTWakeup(BYTE* a, BYTE* b) {
    BYTE r7 = 0, r6 = 0, rA = 0, r9 = 0;
    // Each result is the AND of two registers, so a bit counts only if it is set in both: 0x05 and
    // 0x04 give 0x04. If one read fails, the outputs are not touched, so callers should initialise
    // them.
    if (!m_Kip.ReadByte(0x700000, &r7) || !m_Kip.ReadByte(0x600000, &r6) || !m_Kip.ReadByte(0xA00000, &rA) ||
        !m_Kip.ReadByte(0x900000, &r9))
        return FALSE;
    *a = r7 & r6;
    *b = rA & r9;
    return TRUE;
}

BOOL CSystemManagerImplement::ClearUARTWakeup() {
    // Kept in separate variables so that the second write is made even if the first one fails.
    const BOOL a = m_Kip.SetValue(0x800000, 0xFF, 0);
    const BOOL b = m_Kip.SetValue(0xB00000, 0xFF, 0);
    return a && b;
}

BOOL CSystemManagerImplement::IsUARTActivity() {
    BYTE a = 0, b = 0;
    // Registers that cannot be read count as no activity, so a read failure is not distinguished
    // from a quiet line.
    return GetUARTWakeup(&a, &b) && (a != 0 || b != 0);
}

BOOL CSystemManagerImplement::ArmWakeupTimer(const CSystemTime& wake) {
    CE_NOTIFICATION_TRIGGER trigger{};
    trigger.dwSize = sizeof trigger;
    trigger.dwType = CNT_TIME;
    const std::string app = std::string(kNamedEventsApplication) + "__TimerEvent__";
    trigger.lpszApplication = app.c_str();
    // Start and end are the same moment, so the timer describes a point in time and not a span. It
    // signals __TimerEvent__, which wakes the worker and ends the sleep through OnActivity.
    trigger.stStartTime = wake.GetSystemTime();
    trigger.stEndTime = wake.GetSystemTime();
    HANDLE h = CeSetUserNotificationEx(nullptr, &trigger, nullptr);
    if (h == nullptr) return FALSE;
    CSingleLock lock(&m_Lock, TRUE);
    // There is room for one handle, so an earlier timer has to be cleared with ClearWakeupTimer
    // before a new one is armed, or its handle is lost.
    m_hTimerNotification = h;
    return TRUE;
}

void CSystemManagerImplement::ClearWakeupTimer() {
    HANDLE h = nullptr;
    {
        // The handle is taken and reset in one locked step, so it is cleared at most once even if
        // two threads arrive here, and the destructor later finds null.
        CSingleLock lock(&m_Lock, TRUE);
        h = m_hTimerNotification;
        m_hTimerNotification = nullptr;
    }
    if (h != nullptr) CeClearUserNotification(h);
}

BOOL CSystemManagerImplement::FeedWatchdogUntil(const CSystemTime& until) { return SetWatchdogFeedSchedule(until); }

BOOL CSystemManagerImplement::IsWatchdogEnabled() {
    CSingleLock lock(&m_Lock, TRUE);
    return m_bWatchdogEnabled;
}

BOOL CSystemManagerImplement::RequestSleep(DWORD* granted) { return m_SleepControl.RequestSleep(granted); }

void CSystemManagerImplement::CriticalReset() { DoCriticalErrorReset(); }

void CSystemManagerImplement::LogError(const char* method, const CString& text) {
    m_ErrorLog.LogError(method, "Error", text);
}

void CSystemManagerImplement::LogWarning(const char* method, const CString& text) {
    m_ErrorLog.LogWarning(method, "Warning", text);
}

BOOL CSystemManagerImplement::IsDebugOn() {
    // WriteDebugLog holds this same lock while it writes to the file, so the question can wait for
    // an entry in progress. Users of m_Lock are not held up by that.
    CSingleLock lock(&m_DebugLock, TRUE);
    return m_bDebugLog;
}

// Writes without testing the switch, so callers ask IsDebugOn first; this also spares them
// building the text.
void CSystemManagerImplement::Debug(const CString& text) { WriteDebugLog(text); }
