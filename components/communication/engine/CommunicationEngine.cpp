/*
 * Builds the instrument's communication channels and routed COM ports from the layout, opens them
 * with the configured settings, and sends notifications, records and system messages through them.
 * Init() creates the component clients, fills the tables, applies the settings and starts the
 * worker last; the destructor stops the worker before it takes the tables apart. The tables are
 * guarded by m_TableLock and the notification queue by m_QueueLock, and the master channel is read
 * before the table lock is taken. Outgoing XML is written by the shared m_ReplyDevice, whose
 * attachments are borrowed and detached after each write.
 */
#include "components/communication/engine/CommunicationEngine.h"

#include <cstring>

#include "common/SystemTime.h"
#include "components/communication/channels/SerialChannel.h"
#include "components/communication/channels/SocketChannel.h"
#include "platform/threads/sync.h"
#include "xmlmodel/XmlElement.h"

namespace {

// Used both to construct the virtual COM port channel and to label the USB entry in
// GetConnectionStatus(), whichever type of channel serves USB.
const char kUsbChannelName[] = "USB Client";

// The site-information items: ID and Descr (the location's Descr keeps its trailing blank).
struct SiteItem {
    LONG id;
    const char* descr;
};
// RefreshCommunicationSettings() fills in the values by these same numeric IDs, so an ID changed
// here must be changed there too.
const SiteItem kSiteItems[] = {
    {10, "Owner"}, {13, "Location "}, {12, "Reference"}, {21, "GeoPosition"}, {30, "VerticalPosition"},
};

// Auto-reset and initially unset: a signal given before anyone waits is kept, but several signals
// before a wait count as one. A name makes the event reachable by other code that opens it under
// that name; nullptr keeps it private.
HANDLE MakeEvent(const char* name) { return CreateEvent(nullptr, FALSE, FALSE, name); }

// Takes the handle by reference and clears it, so closing the same variable twice does nothing the
// second time.
void CloseEvent(HANDLE& h) {
    if (h != nullptr) CloseHandle(h);
    h = nullptr;
}

}  // namespace

CCommunicationEngine::CCommunicationEngine()
    : m_TimeCall(m_TimeManager, m_EngineErrorLog, "Time manager", "CCommunicationEngine") {
    // Opened first because the driver failures further down are written to it.
    m_EngineErrorLog.Open();
    m_hStopEvent = MakeEvent(nullptr);
    m_hWorkerEndedEvent = MakeEvent(nullptr);
    m_hNotificationEvent = MakeEvent(nullptr);
    m_hIdleEvent = MakeEvent("__EvCommunicationIdle__");
    m_hComStatusChangedEvent = MakeEvent("__EvComStatusChanged__");
    m_hConnectionStatusChangedEvent = MakeEvent("__EvConnectionStatusChanged__");
    m_hRefreshEvent = MakeEvent(nullptr);
    // Every slot gets its events now, before any channel exists; SetupFromLayout() and
    // AdoptChannel() hand them out by index later.
    for (auto& perChannel : m_hChannelEvents)
        for (HANDLE& h : perChannel) h = MakeEvent(nullptr);
    // A driver that fails to open is logged and construction goes on.
    if (!m_KernelIO.Open())
        m_EngineErrorLog.LogDeepError("CCommunicationEngine()", "Driver Error", "Failed to create KernelIOProxy driver");
    if (!m_MSPDriver.Open())
        m_EngineErrorLog.LogDeepError("CCommunicationEngine()", "Driver Error", "Failed to create MSP driver");
}

CCommunicationEngine::~CCommunicationEngine() {
    JoinFlashWorker();
    // The worker goes before anything it uses, and before the channels close, so that it cannot
    // open one again: its waits end with the stop event and its calls to other components are
    // bounded, so the join is bounded too.
    StopWorker();
    CloseAllChannelsAndPorts();
    {
        // Channels and ports were given the event handles closed below, so they are destroyed
        // first; otherwise they could signal a closed handle.
        std::lock_guard<std::recursive_mutex> g(m_TableLock);
        m_Channels.clear();
        m_RoutedPorts.clear();
    }
    for (auto& perChannel : m_hChannelEvents)
        for (HANDLE& h : perChannel) CloseEvent(h);
    for (HANDLE& h : m_hRoutedPortEvents) CloseEvent(h);
    CloseEvent(m_hStopEvent);
    CloseEvent(m_hWorkerEndedEvent);
    CloseEvent(m_hNotificationEvent);
    CloseEvent(m_hIdleEvent);
    CloseEvent(m_hComStatusChangedEvent);
    CloseEvent(m_hConnectionStatusChangedEvent);
    CloseEvent(m_hRefreshEvent);
}

void CCommunicationEngine::StopWorker() {
    // Covers an engine whose Init() never ran as well as a second call, since a joined thread is
    // no longer joinable. The stop event stays set until a wait takes it, so a signal given while
    // the worker is busy is not lost.
    if (!m_Worker.joinable()) return;
    SetEvent(m_hStopEvent);
    m_Worker.join();
}

// ---------------------------------------------------------------------------------------------
// Virtual operations

BOOL CCommunicationEngine::AddNotification(CXmlNotification* pNotification, int target) {
    // FALSE is returned for a null pointer alone. In all other cases the queue takes ownership of
    // the object and the result is TRUE, even when an older entry had to go.
    if (pNotification == nullptr) return FALSE;
    m_EngineLog.WriteEngineLog("AddNotification()\r\n");
    BOOL dropped = FALSE;
    {
        std::lock_guard<std::mutex> g(m_QueueLock);
        m_NotificationQueue.push_back(CNotificationItem{std::unique_ptr<CXmlNotification>(pNotification), target});
        // The new entry is added before the size is checked, so the one that leaves is the oldest
        // and the newest is kept. One removal is enough, as each call adds one entry.
        if (m_NotificationQueue.size() > kMaxQueuedNotifications) {
            m_NotificationQueue.pop_front();
            dropped = TRUE;
        }
    }
    if (dropped) m_EngineLog.WriteEngineLog("Notification queue full, oldest notification dropped\r\n");
    // Signalled after the queue lock is released, so the woken thread does not run straight into a
    // lock still held here.
    SetEvent(m_hNotificationEvent);
    return TRUE;
}

// The end of a flash requests a settings refresh through the event; a call with TRUE has no
// effect.
void CCommunicationEngine::SetFlashInProgress(BOOL bInProgress) {
    if (!bInProgress) SetEvent(m_hRefreshEvent);
}

CString CCommunicationEngine::GetChannelName(int index) {
    CChannelBase* channel = GetChannel(index);
    return channel != nullptr ? channel->GetName() : CString("No Info");
}

long CCommunicationEngine::GetChannelAccessLevel(int index) {
    // An empty slot gives 0, which a caller cannot tell from a channel whose level is 0.
    CChannelBase* channel = GetChannel(index);
    return channel != nullptr ? channel->GetAccessLevel() : 0;
}

void CCommunicationEngine::SetChannelAccessLevel(int index, long level) {
    CChannelBase* channel = GetChannel(index);
    if (channel != nullptr) channel->SetAccessLevel(level);
}

// ---------------------------------------------------------------------------------------------
// Init

LONG CCommunicationEngine::Init() {
    // The flag is set before the work starts and is not taken back on failure, so Init() runs once
    // per engine and later calls get kResultAlreadyInitialised.
    if (m_bInitialised) return kResultAlreadyInitialised;
    m_bInitialised = TRUE;
    // Failures are collected, not fatal: every step still runs, and a later failure replaces an
    // earlier one. If a client cannot be created and the layout cannot be read either, the caller
    // sees kResultLayoutFailed.
    LONG result = 0;
    m_EngineErrorLog.LogInfo("Init()", "Startup Info", "Initialization");
    CreateComponentClients(result);
    if (!AttachSettingsReaders()) result = kResultCreateFailed;
    if (m_LayoutManager.GetLayoutObject(&m_Layout) != 0) {
        m_EngineErrorLog.LogDeepError("Init()", "Error", "GetLayoutObject failed");
        result = kResultLayoutFailed;
    }
    // Has to precede SetupFromLayout(), which picks the type of the USB channel by the flag read
    // here.
    ReadUsbFunction();
    // Creates the site items with empty values; RefreshCommunicationSettings() below can then set
    // them by ID.
    BuildSiteInformation();
    SetupFromLayout();
    m_SdtHandler.Init(&m_StorageManager);
    m_FtpHandler.Init(&m_StorageManager);
    LoadHandlerCaches();
    // Opens the channels and ports that SetupFromLayout() has just built, so it cannot move before
    // it.
    RefreshCommunicationSettings();
    m_DriveCheck.CheckForCorruptDrives();
    m_EngineLog.WriteEngineLog(m_bUsbVirtualComPort ? "USB is virtual serial port\r\n" : "USB is ActiveSync\r\n");
    // Done after the refresh, because a channel can be ready to take the report only once its
    // settings are loaded and it has been opened.
    for (int index : {kChannelModem1, kChannelModem2}) {
        CChannelBase* channel = GetChannel(index);
        if (channel != nullptr && channel->m_bSendFeatureOnStartup && channel->IsReady()) SendFeatureReport(index);
    }
    // The hardware tests reach the time manager through the worker's call, and leave the test port
    // to the LAN server channel while it listens there.
    m_TestHandler.SetTimeAdjuster([this](LONGLONG ms, BOOL* accepted) {
        return m_TimeCall([&](CTimeManagerClient& c) { return c.RequestTimeAdjustment(ms, accepted); });
    });
    m_TestHandler.SetLanServerProbe([this]() -> BOOL {
        // The cast gives null for an empty slot and for a channel of another type alike, and both
        // mean that the test port is free. The port number counts only while the channel is open.
        auto* lan = dynamic_cast<CSocketServerChannel*>(GetChannel(kChannelLanServer));
        return lan != nullptr && lan->IsOpen() && lan->m_lPort == CTestMessageHandler::kLanTestPort;
    });
    m_TestHandler.Init();
    // Started last, so the worker finds the tables, settings and handlers complete.
    StartWorker();
    return result;
}

void CCommunicationEngine::CreateComponentClients(LONG& result) {
    struct Creation {
        CComponentClient* client;
        const char* failure;
    };
    const Creation creations[] = {
        {&m_LayoutManager, "Failed to create LayoutManager"},   {&m_TimeManager, "Failed to create TimeManager"},
        {&m_ConfigManager, "Failed to create ConfigManager"},   {&m_StorageManager, "Failed to create StorageManager"},
        {&m_SensorManager, "Failed to create SensorManager"},   {&m_GroupRecorder, "Failed to create GroupRecorder"},
    };
    // The loop goes on after a failure, so each client that could not be created gets its own log
    // entry.
    for (const Creation& c : creations) {
        if (!c.client->Create(TRUE, m_EngineErrorLog.GetHandle())) {
            m_EngineErrorLog.LogDeepError("Init()", "COM Error", c.failure);
            result = kResultCreateFailed;
        }
    }
}

BOOL CCommunicationEngine::AttachSettingsReaders() {
    BOOL ok = TRUE;
    // The interface is tested first, and the short circuit keeps Create() from being called
    // without a configuration manager. The second reader is tried even if the first fails, so both
    // failures are logged.
    if (m_ConfigManager.m_pInterface == nullptr || !m_CommunicationConfig.Create(m_ConfigManager)) {
        m_EngineErrorLog.LogDeepError("Init()", "COM Error", "Failed to create CommunicationConfig");
        ok = FALSE;
    }
    if (m_ConfigManager.m_pInterface == nullptr || !m_PlatformConfig.Create(m_ConfigManager)) {
        m_EngineErrorLog.LogDeepError("Init()", "COM Error", "Failed to create PlatformConfig");
        ok = FALSE;
    }
    return ok;
}

void CCommunicationEngine::ReadUsbFunction() {
    BYTE block[KIP_SETTINGS_BLOCK_SIZE] = {};
    // A failed read leaves m_bUsbVirtualComPort as it was.
    if (!m_KernelIO.GetInstrumentSettings(block)) return;
    DWORD function = 0;
    // Copied byte by byte, because the offset into a byte array need not be aligned for a DWORD.
    std::memcpy(&function, block + kUsbFunctionOffset, sizeof function);
    // Exactly 1 selects the virtual COM port; any other number, 0 or 2 for instance, means
    // ActiveSync.
    m_bUsbVirtualComPort = function == 1 ? TRUE : FALSE;
    m_EngineLog.WriteEngineLog(m_bUsbVirtualComPort ? "USB function is Virtual COM port\r\n"
                                                    : "USB function is ActiveSync\r\n");
}

void CCommunicationEngine::BuildSiteInformation() {
    for (const SiteItem& item : kSiteItems) {
        auto* info = new CXmlSystemInfo(item.id, item.descr, "VT_BSTR", "", "", "", "");
        // A negative result means that the list did not take the item, which then has to be freed
        // here; otherwise the item belongs to the list.
        if (m_SiteInformation.AddSystemInfo(info) < 0) delete info;
    }
}

void CCommunicationEngine::LoadHandlerCaches() {
    // The serial channels built in SetupFromLayout() already hold the address of m_RecorderSetup,
    // so the object is filled in place and must not be replaced by another one.
    m_SensorManager.GetGroupsSetupObject(&m_RecorderSetup);
    m_ConfigManager.GetConfigObject(&m_Config);
    m_SensorManager.GetSensorInformationObject(&m_SensorInformation);
}

// ---------------------------------------------------------------------------------------------
// Layout and settings

void CCommunicationEngine::SetupFromLayout() {
    static const char kMethod[] = "SetupFromLayout()";
    // Held for the whole rebuild, so that other threads using the tables under this lock do not
    // see them half filled.
    std::lock_guard<std::recursive_mutex> g(m_TableLock);
    m_Channels.clear();
    // The old ports go before AssignRoutedPortEvents() closes the events they were given.
    m_RoutedPorts.clear();
    m_RoutedPortHandles.clear();

    CXmlLayoutCommunication& communication = m_Layout.m_HardwareLayout.m_Communication;
    CXmlLayoutInstrument& instrument = m_Layout.m_HardwareLayout.m_Instrument;
    struct RealTimePort {
        long comPort;
        long mode;
    };
    std::vector<RealTimePort> realTimePorts;
    // At most two real-time ports are taken. A null child is skipped without using up one of the
    // two places.
    for (int i = 0; i < communication.m_RealTimeComPorts.GetChildCount() && realTimePorts.size() < 2; ++i) {
        CXmlLayoutRealTimeComPort* port = communication.m_RealTimeComPorts.GetAt(i);
        if (port != nullptr) realTimePorts.push_back({port->m_ComPort.GetInt(), port->m_ComPortModeID.GetInt()});
    }

    for (int i = 0; i < communication.m_RoutingPorts.GetChildCount(); ++i) {
        CXmlLayoutRoutingPort* entry = communication.m_RoutingPorts.GetAt(i);
        if (entry == nullptr) continue;
        // A COM port number below 1 marks a routing entry that is not connected; it is logged and
        // gets no port.
        if (entry->m_ComPort.GetInt() < 1) {
            m_EngineErrorLog.LogInfo(kMethod, "Info",
                                     CString(platform::Format("Routingport %s is not connected", entry->m_Descr.GetValue().GetString()).c_str()));
            continue;
        }
        const long routingID = entry->m_RoutingID.GetInt();
        // The first entry with an ID wins; a later one with the same ID is logged and left out.
        if (m_RoutedPorts.count(routingID) != 0) {
            // One port per routing ID: the PC addresses ports by it.
            m_EngineErrorLog.LogError(kMethod, "Error",
                                      CString(platform::Format("Routing ID %ld used twice, port %s not routed", routingID,
                                                     entry->m_Descr.GetValue().GetString()).c_str()));
            continue;
        }
        auto port = std::make_unique<CRoutedComPort>();
        port->SetupFromRoutingPort(*entry, m_ConfigManager);
        m_RoutedPorts[routingID] = std::move(port);
    }
    AssignRoutedPortEvents();

    CString configID;
    CString platformDescription;
    // If the ID or the platform description cannot be read, an empty text goes into the device
    // information and the setup continues.
    if (m_ConfigManager.GetConfigID(configID) != 0) {
        m_EngineErrorLog.LogDeepError("Init()", "Error", "GetConfigID failed");
        configID.Empty();
    }
    if (m_ConfigManager.GetPlatformDescription(platformDescription) != 0) {
        m_EngineErrorLog.LogDeepError("Init()", "Error", "GetPlatformDescription failed");
        platformDescription.Empty();
    }
    const CString productNumber = instrument.m_ProductNumber.GetValue();
    const CString serialNumber = instrument.m_SerialNumber.GetValue();
    // Product number and serial number joined by a hyphen, so "12" and "345" give "12-345".
    // RefreshCommunicationSettings() uses the result as the node ID of the platform settings, so
    // it must be set before that runs.
    m_strInstrumentID = productNumber + "-" + serialNumber;
    m_ReplyDevice.SetDeviceInfo(m_strInstrumentID, instrument.m_ProductName.GetValue(), productNumber, serialNumber,
                                  platformDescription, configID, XmlNamespaceURI("RTOutSchema"));
    SetLevel4Password(GetLevel4Password(productNumber, serialNumber));
    // Kept in a member because it decides two things: whether the LAN server channel is created
    // below, and how the communication settings are loaded later.
    m_bLanServerPresent = instrument.m_LANSettings.m_EnableChip.GetBool() ? TRUE : FALSE;

    // The USB slot is filled in either case; only the channel type differs. The serial variant
    // gets -1 where the modem channels get their index 0 or 1.
    if (m_bUsbVirtualComPort) {
        m_Channels[kChannelUsbClient] = std::make_unique<CSerialChannel>(kUsbChannelName, -1, 4, CSerialChannel::kUsbPortMode,
                                                                          &m_GroupRecorder, &m_RecorderSetup);
    } else {
        m_Channels[kChannelUsbClient] = std::make_unique<CSocketClientChannel>();
    }
    if (m_bLanServerPresent) m_Channels[kChannelLanServer] = std::make_unique<CSocketServerChannel>();
    const int modemIndex[2] = {kChannelModem1, kChannelModem2};
    // Names count from 1 and indexes from 0: the first real-time port becomes "Modem1" in slot
    // kChannelModem1 with index 0, the second "Modem2" with index 1.
    for (size_t i = 0; i < realTimePorts.size(); ++i) {
        CString name;
        name.Format("Modem%d", static_cast<int>(i) + 1);
        m_Channels[modemIndex[i]] = std::make_unique<CSerialChannel>(name, static_cast<int>(i), realTimePorts[i].comPort,
                                                                     realTimePorts[i].mode, &m_GroupRecorder,
                                                                     &m_RecorderSetup);
    }
    // Each channel gets the events of its own slot, while the status-changed event is one handle
    // shared by all of them.
    for (auto& [index, channel] : m_Channels) channel->SetChannelEvents(m_hChannelEvents[index], m_hComStatusChangedEvent);
}

void CCommunicationEngine::AssignRoutedPortEvents() {
    // Every routed port gets an event of its own while the wait has room; the ports beyond share
    // the last one, whose handler serves each of them.
    for (HANDLE& h : m_hRoutedPortEvents) CloseEvent(h);
    // The two lists run in parallel: entry n of m_RoutedPortHandles holds the routing IDs served
    // by event n. They are cleared and extended together to keep that true.
    m_hRoutedPortEvents.clear();
    m_RoutedPortHandles.clear();
    int slot = 0;
    for (auto& [routingID, port] : m_RoutedPorts) {
        // With a limit of 2 and ports visited in the order 4, 7, 9, event 0 serves 4 and event 1
        // serves both 7 and 9.
        if (slot < kMaxRoutedPortHandles) {
            m_hRoutedPortEvents.push_back(MakeEvent(nullptr));
            m_RoutedPortHandles.push_back({});
            ++slot;
        }
        // After the limit is reached back() is still the last slot created, which is how the
        // remaining ports come to share it.
        m_RoutedPortHandles.back().push_back(routingID);
        port->SetEvent(m_hRoutedPortEvents.back());
    }
}

BOOL CCommunicationEngine::RefreshCommunicationSettings() {
    static const char kMethod[] = "RefreshCommunicationSettings()";
    // FALSE reports that the platform or the communication settings failed to load. Everything
    // after that is still applied, and a port or channel that fails is logged without changing the
    // result.
    BOOL ok = TRUE;
    // Set before Load() on every refresh, so the settings are read for the instrument the layout
    // names.
    m_PlatformConfig.m_strNodeID = m_strInstrumentID;
    if (!m_PlatformConfig.Load()) {
        m_EngineErrorLog.LogError(kMethod, "Error", "Failed to load Platform config");
        ok = FALSE;
    }
    if (!m_CommunicationConfig.Load(m_bLanServerPresent)) {
        m_EngineErrorLog.LogError(kMethod, "Error", "Failed to load Communication Config");
        ok = FALSE;
    }
    m_FtpHandler.SetSettings(m_CommunicationConfig.m_bEnableFtpFullAccess, m_CommunicationConfig.m_bProtectDataFolderOnFtp,
                             m_CommunicationConfig.m_bEnableCompression);
    // The IDs are those of kSiteItems; the items themselves were created by
    // BuildSiteInformation().
    m_SiteInformation.SetSystemInfoValue(10, m_PlatformConfig.m_strOwner);
    m_SiteInformation.SetSystemInfoValue(13, m_PlatformConfig.m_strLocation);
    m_SiteInformation.SetSystemInfoValue(12, m_PlatformConfig.m_strReference);
    m_SiteInformation.SetSystemInfoValue(21, m_PlatformConfig.m_strGeographicPosition);
    m_SiteInformation.SetSystemInfoValue(30, m_PlatformConfig.m_strVerticalPosition);
    m_EngineLog.SetEngineLog(m_CommunicationConfig.m_bEnableDebugLog, CEngineLog::kDefaultFileName,
                             m_CommunicationConfig.m_lLogFilesMaxSize);

    {
        std::lock_guard<std::recursive_mutex> g(m_TableLock);
        // Routed ports are closed and opened again on every refresh, changed or not. Channels are
        // treated more gently in ApplyChannelSettings(), which keeps an open one whose settings
        // are the same.
        for (auto& [routingID, port] : m_RoutedPorts) {
            port->Close();
            if (!port->LoadConfig()) m_EngineErrorLog.LogError(kMethod, "Error", "Failed to load Routed Port config");
            port->OpenPort();
        }
        for (auto& [index, channel] : m_Channels) ApplyChannelSettings(index, *channel);
    }
    // The table lock is not held here: the master is taken under the handler's lock, which is
    // never held while waiting for the table.
    if (!(IsRefreshAfterReply() || IsRefreshAfterFlash())) UpdateMasterChannel();
    // Set after every refresh, including one that leaves the master channel alone.
    SetEvent(m_hConnectionStatusChangedEvent);
    return ok;
}

void CCommunicationEngine::ApplyChannelSettings(int index, CChannelBase& channel) {
    static const char kMethod[] = "RefreshCommunicationSettings()";
    const CString name = channel.GetName();
    if (!channel.LoadConfig(&m_CommunicationConfig))
        m_EngineErrorLog.LogError(kMethod, "Error", CString(platform::Format("SetConfig failed on %s", name.GetString()).c_str()));
    // Starts as TRUE so that the paths that open nothing (disabled, unchanged, or USB skipped) are
    // not logged as failed.
    BOOL opened = TRUE;
    if (channel.m_bEnabled) {
        if (channel.IsOpen()) {
            // An open channel is reopened only if its settings differ, so an unrelated change does
            // not cut a running connection.
            if (channel.SettingsChanged()) {
                channel.Close();
                opened = channel.Open();
            }
        } else if (index == kChannelUsbClient && m_bUsbVirtualComPort) {
            // A closed USB channel on the virtual COM port is left closed here, and this does not
            // count as a failure.
            m_EngineLog.WriteEngineLog("Skip opening USB client\r\n");
        } else {
            opened = channel.Open();
        }
    } else if (channel.IsOpen()) {
        channel.Close();
    }
    if (!opened)
        m_EngineErrorLog.LogError(kMethod, "Error", CString(platform::Format("OpenChannel failed on %s", name.GetString()).c_str()));
}

void CCommunicationEngine::UpdateMasterChannel() {
    long master = kChannelNone;
    // While this stays FALSE the present master is kept. With default master 0 and a closed first
    // modem, for example, SetMasterChannel() is not called at all.
    BOOL decided = FALSE;
    CChannelBase* usb = GetChannel(kChannelUsbClient);
    // USB goes before the configured default. As a virtual COM port it needs only to be open; as a
    // socket client it must have a connection.
    if (usb != nullptr && (m_bUsbVirtualComPort ? usb->IsOpen() : usb->IsConnected())) {
        m_EngineLog.WriteEngineLog("USB is master\r\n");
        master = kChannelUsbClient;
        decided = TRUE;
    } else {
        // 0 selects the first modem, 1 the LAN server and 2 the second modem. The modems need to
        // be open, the LAN server connected. Any other setting decides for no master.
        switch (m_CommunicationConfig.m_lDefaultMaster) {
            case 0: {
                CChannelBase* c = GetChannel(kChannelModem1);
                decided = c != nullptr && c->IsOpen();
                master = kChannelModem1;
                break;
            }
            case 1: {
                CChannelBase* c = GetChannel(kChannelLanServer);
                decided = c != nullptr && c->IsConnected();
                master = kChannelLanServer;
                break;
            }
            case 2: {
                CChannelBase* c = GetChannel(kChannelModem2);
                decided = c != nullptr && c->IsOpen();
                master = kChannelModem2;
                break;
            }
            default:
                master = kChannelNone;
                decided = TRUE;
                break;
        }
    }
    // A default whose channel is missing or not usable does not clear the master, whereas the
    // setting for "none" does.
    if (decided) SetMasterChannel(master);
}

// ---------------------------------------------------------------------------------------------
// Channels, targets, notifications

CChannelBase* CCommunicationEngine::GetChannel(int index) {
    // The lock covers the lookup. The table keeps ownership, and the borrowed pointer is valid
    // until the slot is erased or refilled; an empty slot gives nullptr.
    std::lock_guard<std::recursive_mutex> g(m_TableLock);
    auto it = m_Channels.find(index);
    return it == m_Channels.end() ? nullptr : it->second.get();
}

void CCommunicationEngine::AdoptChannel(int index, CChannelBase* channel) {
    // Takes ownership of the channel and destroys the one that held the slot before. A null
    // pointer empties the slot.
    std::lock_guard<std::recursive_mutex> g(m_TableLock);
    if (channel == nullptr) {
        m_Channels.erase(index);
        return;
    }
    m_Channels[index].reset(channel);
    // Events exist for the slots 0 to kChannelSlots - 1; a channel stored under another index gets
    // none.
    if (index >= 0 && index < kChannelSlots) channel->SetChannelEvents(m_hChannelEvents[index], m_hComStatusChangedEvent);
}

CRoutedComPort* CCommunicationEngine::GetRoutedPort(long routingID) {
    std::lock_guard<std::recursive_mutex> g(m_TableLock);
    auto it = m_RoutedPorts.find(routingID);
    return it == m_RoutedPorts.end() ? nullptr : it->second.get();
}

int CCommunicationEngine::GetRoutedPortCount() {
    std::lock_guard<std::recursive_mutex> g(m_TableLock);
    return static_cast<int>(m_RoutedPorts.size());
}

std::vector<int> CCommunicationEngine::SelectTargets(int target) {
    std::vector<int> selected;
    // Read before the table lock is taken, so this thread does not ask for the master while it
    // holds the table.
    const long master = GetMasterChannel();
    std::lock_guard<std::recursive_mutex> g(m_TableLock);
    for (auto& [index, channel] : m_Channels) {
        if (!channel->IsReady()) continue;
        BOOL take = FALSE;
        // Say channel 1 is the master without the notification flag and channel 2 has the flag:
        // kTargetAnyChannel selects both, kTargetAnyButMaster selects 2, and target 1 selects 1
        // alone. A negative value other than these two constants selects nothing, and a channel
        // that is not ready is left out in every case.
        if (target >= 0) {
            take = index == target;
        } else if (target == kTargetAnyChannel) {
            take = channel->m_bNotificationsToAnyChannel || index == master;
        } else if (target == kTargetAnyButMaster) {
            take = channel->m_bNotificationsToAnyChannel && index != master;
        }
        if (take) selected.push_back(index);
    }
    return selected;
}

// The new object is handed to AddNotification(), which owns it from then on.
void CCommunicationEngine::QueueNotification(LONG id, const CString& descr, const CString& info, LONG level, int target) {
    AddNotification(new CXmlNotification(id, CSystemTime::GetCurrentTime(), descr, info, level), target);
}

size_t CCommunicationEngine::GetQueuedNotificationCount() {
    std::lock_guard<std::mutex> g(m_QueueLock);
    return m_NotificationQueue.size();
}

BOOL CCommunicationEngine::SendNextNotification() {
    // FALSE means that the queue was empty. TRUE means that an entry was taken out, not that a
    // channel has sent it.
    m_EngineLog.WriteEngineLog("OnNewNotificatin()\r\n");
    CNotificationItem item;
    {
        std::lock_guard<std::mutex> g(m_QueueLock);
        if (m_NotificationQueue.empty()) return FALSE;
        // Moved out so that the queue lock is free during writing and sending, and other threads
        // can go on adding notifications.
        item = std::move(m_NotificationQueue.front());
        m_NotificationQueue.pop_front();
        // Several additions may have merged into one signal of the auto-reset event. With three
        // entries waiting, this call takes one and signals again for the other two.
        if (!m_NotificationQueue.empty()) SetEvent(m_hNotificationEvent);
    }
    if (!item.notification) return TRUE;
    CXmlElementInt statusCode("StatusCode", 0);
    CByteBuffer xml(1024);
    // The reply device borrows its attachments: the status code lives on this stack frame and the
    // notification in `item`. Both are detached after the write, before they go out of scope.
    m_ReplyDevice.SetAttachment(XML_DEVICE_STATUS_CODE, &statusCode);
    m_ReplyDevice.SetAttachment(XML_DEVICE_NOTIFICATION, item.notification.get());
    m_ReplyDevice.SetTimeText(CSystemTime::GetCurrentTime().FormatISO8601(TRUE));
    m_ReplyDevice.Write(xml, 0, 0);
    m_ReplyDevice.SetAttachment(XML_DEVICE_STATUS_CODE, nullptr);
    m_ReplyDevice.SetAttachment(XML_DEVICE_NOTIFICATION, nullptr);
    // The document is written once and the same XML goes to every target. Each channel is looked
    // up again because the table lock was released after the selection.
    for (int index : SelectTargets(item.target)) {
        CChannelBase* channel = GetChannel(index);
        if (channel != nullptr) TransmitXml(*channel, xml);
    }
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Sending

BOOL CCommunicationEngine::SendSystemMessage(CChannelBase& channel, const CString& text) {
    // System messages go out uncompressed whatever the compression setting says.
    return channel.TransmitText(text, static_cast<int>(ChannelMessageType::System), FALSE);
}

CString CCommunicationEngine::BuildFeatureReport() {
    CString report;
    // The leading "36" is the subtype of the system message, so the first key is 0. The arguments
    // must follow the keys in number, order and type: key 90 tells whether retransmission is
    // enabled and key 92 gives its buffer size, cast because %d reads an int.
    report.Format(
        "360=%s;1=%s;2=%s;3=%s;4=%s;5=%s;6=%d;7=%d;10=%d;11=%s;20=%s;21=%0.1f;30=%d;31=%d;32=%d;40=%s;41=%0.1f;"
        "50=%d;51=%d;52=%d;60=%s;61=%0.1f;70=%d;80=%s;90=%s;91=%0.1f;92=%d;100=%d;101=%0.1f;110=%d",
        m_ReplyDevice.GetID().GetString(), m_ReplyDevice.GetProdNo().GetString(),
        m_ReplyDevice.GetSerialNo().GetString(), m_ReplyDevice.GetProdName().GetString(),
        m_ReplyDevice.GetDescr().GetString(), "KELP", 1, 2, 1, m_ReplyDevice.GetProtocolVer().GetString(), "1", 3.0,
        2, 1, 0, "1", 1.0, 1, 1, 3, "1", 1.0, 1, kFeatureCommands, m_CommunicationConfig.m_bEnableRetransmit ? "1" : "0",
        1.0, static_cast<int>(m_CommunicationConfig.m_lRetransmitBufferSize), 1, 1.0, 2);
    return report;
}

BOOL CCommunicationEngine::SendFeatureReport(int index) {
    // FALSE stands for an empty slot as well as for a failed transmission.
    CChannelBase* channel = GetChannel(index);
    if (channel == nullptr) return FALSE;
    return SendSystemMessage(*channel, BuildFeatureReport());
}

BOOL CCommunicationEngine::TransmitRecord(CChannelBase& channel, const CByteBuffer& xml, int type) {
    // m_MessageBuffer is emptied and refilled with the declaration and the XML, so `xml` must be
    // another buffer. Unlike TransmitDocument(), a failure here is logged without
    // RecoverFromFailedTransmit().
    m_MessageBuffer.Free(FALSE);
    m_MessageBuffer.AppendString(kXmlDeclaration);
    m_MessageBuffer.Append(xml);
    const BOOL ok = channel.TransmitMessage(m_MessageBuffer.GetData(), m_MessageBuffer.GetLength(), type,
                                            m_CommunicationConfig.m_bEnableCompression);
    if (!ok) m_EngineLog.WriteEngineLog("TransmitRecord Failed " + channel.GetName() + "\r\n");
    return ok;
}

BOOL CCommunicationEngine::TransmitXml(CChannelBase& channel, const CByteBuffer& xml, int type) {
    // Puts the XML declaration in front and leaves the open check and the recovery to
    // TransmitDocument(). As that call sends the shared buffer itself, nothing may refill the
    // buffer before it returns.
    m_MessageBuffer.Free(FALSE);
    m_MessageBuffer.AppendString(kXmlDeclaration);
    m_MessageBuffer.Append(xml);
    return TransmitDocument(channel, m_MessageBuffer, type);
}

BOOL CCommunicationEngine::TransmitDocument(CChannelBase& channel, const CByteBuffer& document, int type) {
    const CString name = channel.GetName();
    // A closed channel is an ordinary refusal and does not start the recovery, which is kept for a
    // transmission that was tried and failed.
    if (!channel.IsOpen()) {
        m_EngineLog.WriteEngineLog("TransmitXml: Channel is closed for " + name + "\r\n");
        return FALSE;
    }
    m_EngineLog.WriteEngineLog("Transmit " + name + "\r\n");
    const BOOL ok = channel.TransmitMessage(document.GetData(), document.GetLength(), type,
                                            m_CommunicationConfig.m_bEnableCompression);
    if (ok) {
        m_EngineLog.WriteEngineLog("Transmit Done " + name + "\r\n");
        return TRUE;
    }
    m_EngineLog.WriteEngineLog("Transmit Failed " + name + "\r\n");
    channel.RecoverFromFailedTransmit();
    return FALSE;
}

BOOL CCommunicationEngine::WantsGroup(int index, CChannelBase& channel, int group, long master) {
    if (!channel.IsReady()) return FALSE;
    const LONG mask = channel.m_lRecorderGroups;
    // A mask of -1 accepts every group, even a number out of range. Otherwise bit n stands for
    // group n: mask 5 lets groups 0 and 2 through. The limit of 30 keeps the shift away from the
    // sign bit of a 32-bit value.
    if (mask != -1 && (group < 0 || group > 30 || (mask & (1L << group)) == 0)) return FALSE;
    // Passing the mask is not enough: the channel must also take records as any channel or be the
    // master.
    return channel.m_bRecordsToAnyChannel || index == master;
}

void CCommunicationEngine::ForwardRecord(int group, CXmlData& record) {
    record.SetOmitZeroStatus(TRUE);
    m_ReplyDevice.SetTimeText(CSystemTime::GetCurrentTime().FormatISO8601(TRUE));
    // Attached once for all channels; what differs between them is set in the loop before each
    // write.
    m_ReplyDevice.SetAttachment(XML_DEVICE_SYSTEM_INFORMATION, &m_SiteInformation);
    m_ReplyDevice.SetAttachment(XML_DEVICE_DATA, &record);
    const long master = GetMasterChannel();
    const BOOL reduced = m_CommunicationConfig.m_bReducedDataXml;
    // Held through all transmissions, so no channel can be removed while the loop is using it.
    std::lock_guard<std::recursive_mutex> g(m_TableLock);
    for (auto& [index, channel] : m_Channels) {
        if (!WantsGroup(index, *channel, group, master)) continue;
        if (channel->m_bLimitRecordFrequency) {
            // A denominator below 1 counts as 1 (every record); record n goes out when n - 1 is a
            // multiple of it: 1, 1 + d, 1 + 2d, ...
            const long long denominator = channel->m_lRecordsDenominator < 1 ? 1 : channel->m_lRecordsDenominator;
            const long long offset = static_cast<long long>(record.GetRecordNumber()) - 1;
            // In C++ the remainder has the sign of the dividend, so the second step brings it into
            // 0 to d - 1. With d = 5, record 11 gives offset 10 and remainder 0 and is sent;
            // record 0 gives offset -1 and remainder 4 and is skipped.
            if (((offset % denominator) + denominator) % denominator != 0) continue;
            record.SetRecordsDenominator(static_cast<int>(denominator));
        } else {
            // Clears the denominator that a frequency-limited channel earlier in the loop may have
            // left in the record.
            record.SetRecordsDenominator(0);
        }
        // A channel that overrides the forward-disabled marking gets the full record in one
        // buffer; the others get it without the values so marked, in the other buffer.
        CByteBuffer& buffer = channel->m_bOverrideForwardDisabled ? m_RecordBuffer : m_RecordBufferReduced;
        int flags = channel->m_bOverrideForwardDisabled ? 0 : XML_WRITE_OMIT_FORWARD_DISABLED;
        if (reduced) flags |= XML_WRITE_SHORT_ATTRIBUTES;
        buffer.Free(FALSE);
        // Written anew for each channel, because the flags and the denominator inside the record
        // can differ from one to the next.
        m_ReplyDevice.Write(buffer, flags, 0);
        TransmitRecord(*channel, buffer);
        channel->OnRecordSent();
    }
    // The record belongs to the caller, so the reply device must not keep a pointer to it after
    // the return.
    m_ReplyDevice.SetAttachment(XML_DEVICE_DATA, nullptr);
    m_ReplyDevice.SetAttachment(XML_DEVICE_SYSTEM_INFORMATION, nullptr);
}

void CCommunicationEngine::CloseAllChannelsAndPorts() {
    // The entries stay in the tables and can be opened again. The destructor calls this after the
    // worker has ended.
    std::lock_guard<std::recursive_mutex> g(m_TableLock);
    for (auto& [index, channel] : m_Channels)
        if (channel->IsOpen()) channel->Close();
    for (auto& [routingID, port] : m_RoutedPorts) port->Close();
}

// ---------------------------------------------------------------------------------------------
// Interface methods

LONG CCommunicationEngine::GetStatus(LONG* plStatus) {
    if (plStatus == nullptr) return kResultNullArgument;
    // Bit 1 means that some channel is receiving and bit 2 that some channel is transmitting; one
    // of each gives 3. With no channels the status is 0.
    LONG status = 0;
    std::lock_guard<std::recursive_mutex> g(m_TableLock);
    for (auto& [index, channel] : m_Channels) {
        if (channel->IsReceiving()) status |= 1;
        if (channel->IsTransmitting()) status |= 2;
    }
    *plStatus = status;
    return 0;
}

LONG CCommunicationEngine::GetConnectionStatus(CConnectionStatus& status) {
    // Emptied first, so a caller can pass the same object again without collecting old entries.
    status.RemoveAll();
    const long master = GetMasterChannel();
    std::lock_guard<std::recursive_mutex> g(m_TableLock);
    for (auto& [index, channel] : m_Channels) {
        CString name;
        if (index == kChannelModem1 || index == kChannelModem2) {
            auto* serial = dynamic_cast<CSerialChannel*>(channel.get());
            // A serial port that is not open is listed as "COM0", not under its configured number.
            name.Format("Serial Port COM%d", serial != nullptr && channel->IsOpen() ? static_cast<int>(serial->GetComPort()) : 0);
        } else {
            name = index == kChannelLanServer ? "LAN Server" : kUsbChannelName;
        }
        // 3 is connected, 2 open without a connection, 1 closed. The next line overrides this with
        // 0 for a disabled channel; USB is exempt from it and shows 1 when closed.
        LONG state = channel->IsConnected() ? 3 : channel->IsOpen() ? 2 : 1;
        if (index != kChannelUsbClient && !channel->m_bEnabled) state = 0;
        status.AddEntry(new CConnectionStatusEntry(index, name, state, index == master ? 1 : 0));
    }
    return 0;
}

CChannelStatistics* CCommunicationEngine::GetChannelStatistics(long index) {
    // The pointer refers to the channel's own counters, so it lasts no longer than the channel
    // does.
    CChannelBase* channel = GetChannel(static_cast<int>(index));
    return channel != nullptr ? &channel->GetStatistics() : nullptr;
}

BOOL CCommunicationEngine::IsIdle() {
    // One busy channel or port is enough for FALSE. Empty tables count as idle.
    std::lock_guard<std::recursive_mutex> g(m_TableLock);
    for (auto& [index, channel] : m_Channels)
        if (channel->IsReceiving() || channel->IsTransmitting()) return FALSE;
    for (auto& [routingID, port] : m_RoutedPorts)
        if (!port->IsIdle()) return FALSE;
    return TRUE;
}

void CCommunicationEngine::PrepareForSleep() { m_EngineLog.WriteEngineLog("PrepareForSleep()\r\n"); }

void CCommunicationEngine::RecoverFromSleep() { m_EngineLog.WriteEngineLog("RecoverFromSleep()\r\n"); }

void CCommunicationEngine::TimeAdjustmentCommitted(LONGLONG) {
    int index = -1;
    {
        // The channel index is read and reset to -1 in one step under the lock, so one requested
        // adjustment is answered once even if two commits arrive together. The answer goes out
        // after the lock is released.
        std::lock_guard<std::mutex> g(m_AdjustLock);
        index = m_nTimeAdjustChannel;
        m_nTimeAdjustChannel = -1;
    }
    // -1 means that no channel is waiting for an answer, so nothing is sent.
    if (index < 0) return;
    CChannelBase* channel = GetChannel(index);
    if (channel != nullptr) SendSystemMessage(*channel, "221");
}
