// The engine's worker thread: one wait over the stop event, the channels' events, the listener
// events of the storage manager, group recorder and configuration manager, the USB events, the
// notification and refresh events and the routed ports' events; each event has its handler.
#include <vector>

#include "common/SystemTime.h"
#include "components/communication/channels/SerialChannel.h"
#include "components/communication/engine/CommunicationEngine.h"
#include "components/communication/messages/ControlMessages.h"
#include "components/communication/messages/MessageElements.h"
#include "components/communication/messages/SdtMessages.h"
#include "platform/runtime/com.h"
#include "platform/runtime/marshal.h"
#include "platform/threads/sync.h"

namespace {

// Handles of the wait (the routed ports' follow the fixed ones).
enum : int {
    kHandleStop = 0,
    kHandleChannelFirst = 1,  // 10 kinds x 4 channels: 1 + kind * 4 + channel
    // The 40 channel events take 1 to 40, so a new event kind moves this number and those after
    // it; ServeEvent also uses it as the upper end of the channel range.
    kHandleRecordAdded = 41,  // groups 0 to 2
    kHandleRecorderStatus = 44,
    kHandleNotification = 45,
    kHandleConfigChanged = 46,
    kHandleRefresh = 47,
    // The Win32 wait reports the lowest signalled index, so when both USB events are pending the
    // disconnect is served first and the connect after it, which leaves the cable state as
    // connected.
    kHandleUsbDisconnect = 48,
    kHandleUsbConnect = 49,
};
// The pause after which a quiet loop looks whether the channels are idle, and also the back-off
// after a failed wait.
constexpr DWORD kIdlePollMs = 500;

// Used both to create the events and to register them with the storage manager; the two must
// agree, or the worker waits on an event that nobody sets.
const char kRecordListenerNames[3][32] = {"__EvCSNewRecordAdded(0)__", "__EvCSNewRecordAdded(1)__",
                                          "__EvCSNewRecordAdded(2)__"};

}  // namespace

// A thread that has ended but was not joined is still joinable, so the worker can be started again
// only after a join.
void CCommunicationEngine::StartWorker() {
    if (m_Worker.joinable()) return;
    m_Worker = std::thread([this] { WorkerMain(); });
}

// The inner block ends the call timeout scope before COM is closed on this thread. The ended event
// is set last, so whoever waits for it knows that the loop and its COM work are over.
void CCommunicationEngine::WorkerMain() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        // Every component call of the worker is bounded: a host that hangs costs one call.
        platform::CallTimeoutScope bound(kWorkerCallTimeoutMs);
        RunWorkerLoop();
    }
    CoUninitialize();
    SetEvent(m_hWorkerEndedEvent);
}

// Creates the events first and registers their names afterwards, so a host that signals at once
// finds the event in place. All are auto-reset and start unset: one wait consumes one signal. A
// component without an interface pointer is skipped, but its event still exists and simply stays
// quiet.
void CCommunicationEngine::RegisterListeners() {
    static const char kMethod[] = "RegisterListeners()";
    m_hConfigChangedEvent = CreateEvent(nullptr, FALSE, FALSE, "__EvCSConfigChaned__");
    // The USB events belong to the board's driver; the same name opens its event.
    m_hUsbConnectEvent = CreateEvent(nullptr, FALSE, FALSE, "__EVENT_USB_CONNECT__");
    m_hUsbDisconnectEvent = CreateEvent(nullptr, FALSE, FALSE, "__EVENT_USB_DISCONNECT__");
    for (int group = 0; group < 3; ++group)
        m_hRecordAddedEvents[group] = CreateEvent(nullptr, FALSE, FALSE, kRecordListenerNames[group]);
    m_hRecorderStatusEvent = CreateEvent(nullptr, FALSE, FALSE, "__EvCSRecorderStatusChanged__");
    if (m_ConfigManager.m_pInterface != nullptr) RegisterConfigListener();
    if (m_StorageManager.m_pInterface != nullptr) RegisterRecordListeners();
    if (m_GroupRecorder.m_pInterface != nullptr) RegisterRecorderListener();
    (void)kMethod;
}

void CCommunicationEngine::RegisterConfigListener() {
    CString name = "__EvCSConfigChaned__";
    if (m_ConfigCall([&](CConfigManagerClient& c) { return c.RegisterConfigChangedListener(name); }) != 0)
        m_EngineErrorLog.LogError("RegisterListeners()", "Error", "RegisterConfigChangedListener failed");
    // The result is dropped on purpose: a reconnect during the call above is already covered by
    // this registration and needs no second one from ReregisterAfterReconnect.
    m_ConfigCall.TakeReconnected();
}

void CCommunicationEngine::RegisterRecordListeners() {
    for (int group = 0; group < 3; ++group) {
        // A group that fails is logged and the next one is still tried, so one bad registration
        // does not silence the other groups.
        if (m_StorageCall([&](CStorageManagerClient& c) { return c.RegisterRecordListener(group, kRecordListenerNames[group]); }) != 0)
            m_EngineErrorLog.LogError("RegisterListeners()", "Error", "RegisterRecordListener failed");
    }
    m_StorageCall.TakeReconnected();
}

void CCommunicationEngine::RegisterRecorderListener() {
    CString name = "__EvCSRecorderStatusChanged__";
    if (m_RecorderCall([&](CGroupRecorderClient& c) { return c.RegisterRecorderChangedListener(name); }) != 0)
        m_EngineErrorLog.LogError("RegisterListeners()", "Error", "RegisterRecorderChangedListener failed");
    m_RecorderCall.TakeReconnected();
}

// Runs after each served event, because the handlers' own component calls are where a lost host is
// noticed and replaced. Each component is asked separately, so only the listeners of the one that
// reconnected are registered again.
void CCommunicationEngine::ReregisterAfterReconnect() {
    // A new host knows nothing of the listeners the lost one had.
    if (m_ConfigCall.TakeReconnected()) RegisterConfigListener();
    if (m_StorageCall.TakeReconnected()) RegisterRecordListeners();
    if (m_RecorderCall.TakeReconnected()) RegisterRecorderListener();
}

// Builds one array in which the position of a handle is its event number, then waits on it until
// the stop event. RegisterListeners must come first, since the array takes copies of the handles
// it creates; an event created later would not be waited on.
void CCommunicationEngine::RunWorkerLoop() {
    RegisterListeners();
    std::vector<HANDLE> handles(kFixedHandleCount, nullptr);
    handles[kHandleStop] = m_hStopEvent;
    // The inverse of the division in ServeEvent. With 4 slots, kind 2 on channel 3 lands at 1 + 2
    // * 4 + 3 = 12.
    for (int kind = 0; kind < kChannelEventCount; ++kind)
        for (int channel = 0; channel < kChannelSlots; ++channel)
            handles[kHandleChannelFirst + kind * kChannelSlots + channel] = m_hChannelEvents[channel][kind];
    for (int group = 0; group < 3; ++group) handles[kHandleRecordAdded + group] = m_hRecordAddedEvents[group];
    handles[kHandleRecorderStatus] = m_hRecorderStatusEvent;
    handles[kHandleNotification] = m_hNotificationEvent;
    handles[kHandleConfigChanged] = m_hConfigChangedEvent;
    handles[kHandleRefresh] = m_hRefreshEvent;
    handles[kHandleUsbDisconnect] = m_hUsbDisconnectEvent;
    handles[kHandleUsbConnect] = m_hUsbConnectEvent;
    // Appended in order, because ServeEvent uses the distance from kFixedHandleCount as the index
    // into m_RoutedPortHandles; the two lists must stay parallel.
    for (HANDLE h : m_hRoutedPortEvents) handles.push_back(h);
    // An event that could not be made is replaced by one that is never set.
    HANDLE never = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    // A single null handle would make the whole wait fail, not just its own entry, and its place
    // cannot be left out without shifting the numbers after it.
    for (HANDLE& h : handles)
        if (h == nullptr) h = never;

    DWORD timeout = kIdlePollMs;
    for (;;) {
        const DWORD wait = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, timeout);
        // No event for the whole timeout. If the channels are idle, this is announced once and the
        // loop then sleeps without a limit; if not, it looks again after another 500 ms.
        if (wait == WAIT_TIMEOUT) {
            if (AreChannelsIdle()) {
                OnCommunicationChannelsIdle();
                timeout = INFINITE;
            }
            continue;
        }
        // Any wake-up ends the idle state, so the polling that leads to the next idle announcement
        // starts again.
        timeout = kIdlePollMs;
        // WAIT_FAILED is the largest DWORD value, so this comparison catches it too. Waiting on
        // the stop event keeps a lasting failure from spinning the thread and still lets a stop
        // request through.
        if (wait >= WAIT_OBJECT_0 + handles.size()) {
            // Not one of ours (never expected): wait on the stop event alone for a while.
            m_EngineErrorLog.LogError("RunWorkerLoop()", "Error", "Wait failed");
            if (WaitForSingleObject(m_hStopEvent, kIdlePollMs) == WAIT_OBJECT_0) break;
            continue;
        }
        const int handle = static_cast<int>(wait - WAIT_OBJECT_0);
        CString text;
        text.Format("Event: %d\r\n", handle);
        m_EngineLog.WriteEngineLog(text);
        // Leaves before serving, so events still pending at a stop are not handled and the stop
        // itself is not counted in m_lServedEvents.
        if (handle == kHandleStop) break;
        ServeEvent(handle);
        ReregisterAfterReconnect();
        m_lServedEvents.fetch_add(1);
    }
    CloseHandle(never);
    // Closes just the events that RegisterListeners created. The stop, channel, notification,
    // refresh and routed port events came from elsewhere and stay open.
    for (HANDLE* h : {&m_hConfigChangedEvent, &m_hUsbConnectEvent, &m_hUsbDisconnectEvent, &m_hRecorderStatusEvent,
                      &m_hRecordAddedEvents[0], &m_hRecordAddedEvents[1], &m_hRecordAddedEvents[2]}) {
        if (*h != nullptr) CloseHandle(*h);
        *h = nullptr;
    }
}

void CCommunicationEngine::ServeEvent(int handle) {
    if (handle >= kHandleChannelFirst && handle < kHandleRecordAdded) {
        // Handle 22, for example, gives 22 - 1 = 21, so with 4 slots the kind is 21 / 4 = 5 and
        // the channel is 21 % 4 = 1.
        const int kind = (handle - kHandleChannelFirst) / kChannelSlots;
        const int index = (handle - kHandleChannelFirst) % kChannelSlots;
        switch (kind) {
            case kChannelEventStateChanged: OnChannelStatusChanged(index); break;
            case kChannelEventPingResponse: m_EngineLog.WriteEngineLog("OnPingResponse()\r\n"); break;
            case kChannelEventFeatureRequest: FeatureRequest(index); break;
            case kChannelEventClockAdjustment: OnAdjustDateTime(index); break;
            case kChannelEventXmlQueued: OnNewControlMessage(index); break;
            case kChannelEventRetransmit: OnRetransmitRequest(index); break;
            case kChannelEventFileTransferQueued: OnNewFTPMessage(index); break;
            case kChannelEventDataTransferQueued: OnNewSdtMessage(index); break;
            case kChannelEventTestQueued: OnNewTestRequestMessage(index); break;
            case kChannelEventRoutingQueued: OnNewRoutingMessage(index); break;
            default: break;
        }
        return;
    }
    switch (handle) {
        case kHandleRecordAdded:
        case kHandleRecordAdded + 1:
        case kHandleRecordAdded + 2: OnNewRecordAdded(handle - kHandleRecordAdded); return;
        case kHandleRecorderStatus: OnRecorderStatusChanged(); return;
        case kHandleNotification: SendNextNotification(); return;
        case kHandleConfigChanged: m_EngineLog.WriteEngineLog("OnConfigChanged()\r\n"); return;
        case kHandleRefresh: OnRefreshRequest(); return;
        case kHandleUsbDisconnect:
            m_EngineLog.WriteEngineLog("USB Disconnected\r\n");
            OnUSBConnectionChanged(FALSE);
            return;
        case kHandleUsbConnect:
            m_EngineLog.WriteEngineLog("USB Connected\r\n");
            OnUSBConnectionChanged(TRUE);
            return;
        default: break;
    }
    // What is left are the routed ports. A handle below the fixed count would turn into a huge
    // size_t, so the one comparison rejects values that are too small as well as too large.
    const size_t slot = static_cast<size_t>(handle - kFixedHandleCount);
    if (slot >= m_RoutedPortHandles.size()) return;
    const std::vector<long>& ports = m_RoutedPortHandles[slot];
    // A shared event serves each of its ports; an empty port there is no failure.
    for (long routingID : ports) OnNewRoutingComPortMessage(routingID, ports.size() > 1);
}

// Reports TRUE only when every channel has been quiet for both configured times and no routed port
// is active. With a limit of 2000, a channel that sent 1999 ago is still busy and one that sent
// 2000 ago is idle. With no channels and no ports the answer is TRUE.
BOOL CCommunicationEngine::AreChannelsIdle() {
    // A negative setting counts as 0; cast directly to DWORD it would become a huge limit that is
    // practically never reached.
    const DWORD txIdle = static_cast<DWORD>(m_CommunicationConfig.m_lTxIdleTime < 0 ? 0 : m_CommunicationConfig.m_lTxIdleTime);
    const DWORD rxIdle = static_cast<DWORD>(m_CommunicationConfig.m_lRxIdleTime < 0 ? 0 : m_CommunicationConfig.m_lRxIdleTime);
    std::lock_guard<std::recursive_mutex> g(m_TableLock);
    for (auto& [index, channel] : m_Channels) {
        DWORD sinceTransmit = 0;
        DWORD sinceReceive = 0;
        if (!channel->GetIdleTimes(sinceTransmit, sinceReceive)) return FALSE;
        if (sinceTransmit < txIdle || sinceReceive < rxIdle) return FALSE;
        // Channels are told one by one as they pass, so an earlier channel can get OnIdle again at
        // the next poll while a later one is still active.
        channel->OnIdle();
    }
    for (auto& [routingID, port] : m_RoutedPorts) {
        if (!port->IsIdle()) {
            m_EngineLog.WriteEngineLog("Routed port is Active\r\n");
            return FALSE;
        }
    }
    return TRUE;
}

void CCommunicationEngine::OnCommunicationChannelsIdle() {
    m_EngineLog.WriteEngineLog("OnCommunicationChannelsIdle()\r\n");
    SetEvent(m_hIdleEvent);
}

void CCommunicationEngine::OnChannelStatusChanged(int index) {
    CChannelBase* channel = GetChannel(index);
    if (channel == nullptr) return;
    // Read once, so that the log line and the notification below agree even if the connection
    // changes meanwhile.
    const BOOL connected = channel->IsConnected();
    m_EngineLog.WriteEngineLog(channel->GetName() + (connected ? " is connected\r\n" : " is disconnected\r\n"));
    // Only these two channels affect the master choice here, on connecting as well as on
    // disconnecting, and the choice is updated before the notification is queued.
    if (index == kChannelLanServer || index == kChannelUsbClient) {
        UpdateMasterChannel();
        if (connected) {
            QueueNotification(110, "Connection Established",
                              index == kChannelLanServer ? "LAN connection established" : "USB connection established", 0,
                              index);
        }
    }
    SetEvent(m_hConnectionStatusChangedEvent);
}

void CCommunicationEngine::OnUSBConnectionChanged(BOOL bConnected) {
    static const char kMethod[] = "OnUSBConnectionChanged(BOOL)";
    CString text;
    text.Format("USB Cable %d -> %d\r\n", m_bUsbConnected ? 1 : 0, bConnected ? 1 : 0);
    m_EngineLog.WriteEngineLog(text);
    // Both sides are reduced to TRUE or FALSE, since any nonzero BOOL means connected. A repeated
    // event for the same state opens or closes nothing.
    if ((m_bUsbConnected ? TRUE : FALSE) != (bConnected ? TRUE : FALSE)) {
        CChannelBase* usb = GetChannel(kChannelUsbClient);
        if (!bConnected) {
            m_EngineLog.WriteEngineLog("Close USB\r\n");
            if (usb != nullptr) usb->Close();
            if (m_bUsbVirtualComPort) UpdateMasterChannel();
        } else if (usb != nullptr && !usb->IsOpen()) {
            m_EngineLog.WriteEngineLog("Open USB\r\n");
            if (usb->Open()) {
                m_EngineLog.WriteEngineLog("USB is opened\r\n");
                // Applies only if the first USB event since startup is a connect; later connects
                // leave the connected state to the channel.
                if (m_bUsbVirtualComPort && m_bFirstUsbConnection) {
                    usb->SetConnected(TRUE);
                    m_EngineLog.WriteEngineLog("Assume USB is connected after startup\r\n");
                }
            } else {
                m_EngineLog.WriteEngineLog("Open USB Failed\r\n");
                m_EngineErrorLog.LogError(kMethod, "Error", "Failed to open USB channel");
            }
        }
    }
    // Cleared by any first event, even a disconnect or one that changes nothing.
    m_bFirstUsbConnection = FALSE;
    // Stored even when opening failed, so another connect event alone does not try again; a
    // disconnect has to come in between.
    m_bUsbConnected = bConnected ? TRUE : FALSE;
}

void CCommunicationEngine::FeatureRequest(int index) {
    m_EngineLog.WriteEngineLog("FeatureRequest()\r\n");
    SendFeatureReport(index);
}

// Passes the channel's requested time shift to the time manager. An accepted request gets no
// answer yet; a failed call, a refusal and disabled synchronization all fall through to the "220"
// at the end.
void CCommunicationEngine::OnAdjustDateTime(int index) {
    static const char kMethod[] = "OnAdjustDateTime()";
    m_EngineLog.WriteEngineLog("OnAdjustDateTime()\r\n");
    CChannelBase* channel = GetChannel(index);
    if (channel == nullptr) return;
    const LONGLONG adjustMs = channel->GetRequestedTimeAdjustment();
    if (m_CommunicationConfig.m_bEnableTimeSynchronization) {
        BOOL accepted = FALSE;
        const LONG code =
            m_TimeCall([&](CTimeManagerClient& c) { return c.RequestTimeAdjustment(adjustMs, &accepted); });
        if (code == 0 && accepted) {
            // The answer "221" goes out when the time manager reports the adjustment committed.
            std::lock_guard<std::mutex> g(m_AdjustLock);
            // Remembers who asked, because the answer is sent later and outside this handler; the
            // lock guards the value against other threads.
            m_nTimeAdjustChannel = index;
            return;
        }
        m_EngineErrorLog.LogError(kMethod, "Error",
                                  code != 0 ? "RequestTimeAdjustment Failed" : "RequestTimeAdjustment was not accepted");
    } else {
        m_EngineErrorLog.LogInfo(kMethod, "Info", "Timesync is not enabled");
    }
    SendSystemMessage(*channel, "220");
}

void CCommunicationEngine::OnRetransmitRequest(int index) {
    CChannelBase* channel = GetChannel(index);
    if (channel != nullptr && channel->IsRetransmitEnabled() && channel->IsReady()) channel->TryRetransmit();
}

// Cheap checks come first: the group must have real-time output and some channel must want it
// before the storage manager is called for the record.
void CCommunicationEngine::OnNewRecordAdded(int group) {
    CRecorderGroupSetup* setup = m_RecorderSetup.GetAt(group);
    if (setup == nullptr || !setup->GetRealTimeOutput()) return;
    BOOL wanted = FALSE;
    {
        // The table lock covers only the scan. It is released before the storage call, so a slow
        // host cannot hold up others that need the channel table.
        const long master = GetMasterChannel();
        std::lock_guard<std::recursive_mutex> g(m_TableLock);
        for (auto& [index, channel] : m_Channels)
            if (WantsGroup(index, *channel, group, master)) wanted = TRUE;
    }
    if (!wanted) {
        CString text;
        text.Format("No output channels are ready, dropping record on group %d\r\n", group);
        m_EngineLog.WriteEngineLog(text);
        return;
    }
    CXmlData record;
    // The event carries no data beyond the group number, so the newest record is fetched here
    // rather than the particular one that raised the event.
    const LONG code = m_StorageCall([&](CStorageManagerClient& c) { return c.GetLastRecord(group, &record); });
    if (code != 0) {
        CString text;
        text.Format("GetLastRecord failed on group %d (%d)\r\n", group, static_cast<int>(code));
        m_EngineLog.WriteEngineLog(text);
        return;
    }
    ForwardRecord(group, record);
    // The record's sensors belong to it; nothing of it stays attached.
}

void CCommunicationEngine::OnRecorderStatusChanged() {
    for (int index : {kChannelModem1, kChannelModem2}) {
        // dynamic_cast gives null both for a missing channel and for one that is not serial, so
        // one check covers both.
        auto* serial = dynamic_cast<CSerialChannel*>(GetChannel(index));
        if (serial != nullptr) serial->UpdatePortPower(FALSE);
    }
    // A change made by the remote side is not reported back to the master channel; other changes
    // may go to any channel.
    const int target = TakeRecorderChangedByRemote() ? kTargetAnyButMaster : kTargetAnyChannel;
    QueueNotification(299, "Recorder Status Changed", "", 0, target);
    // The drive check does not send anything itself: its results come back through this callback
    // and join the same notification queue.
    m_DriveCheck.SendDriveStatus([this](LONG id, const CString& descr, const CString& info, LONG level, LONG t) {
        QueueNotification(id, descr, info, level, static_cast<int>(t));
    });
}

void CCommunicationEngine::OnRefreshRequest() {
    // Settings are reloaded only when the flag asks for it, while the drive check below runs on
    // every refresh.
    if (IsRefreshAfterFlash()) {
        RefreshCommunicationSettings();
        ClearRefreshAfterFlash();
    }
    m_DriveCheck.CheckForCorruptDrives();
}

void CCommunicationEngine::WriteReplyDocument(CByteBuffer& out, int flags) {
    out.Free(FALSE);
    m_ReplyDevice.Write(out, flags, 0);
}

void CCommunicationEngine::OnNewControlMessage(int index) {
    CChannelBase* channel = GetChannel(index);
    if (channel == nullptr) return;
    CString text;
    if (channel->GetXMLMessage(text) < 0) return;
    CXmlControl request;
    CXmlElementInt statusCode("StatusCode", 0);
    // A request that does not parse, or holds too many commands, is answered with status 41.
    if (!ParseRemoteMessage(&request, text) || !ProcessControlMessage(index, &request, &m_ReplyDevice)) {
        statusCode.SetInt(41);
        m_ReplyDevice.SetTimeText(CSystemTime::GetCurrentTime().FormatISO8601(TRUE));
    }
    // m_ReplyDevice is a member but statusCode is a local, so the attachment has to be cleared
    // before this method returns, or the reply object would keep a dangling pointer. It must also
    // stay attached until the document has been written.
    m_ReplyDevice.SetAttachment(XML_DEVICE_STATUS_CODE, &statusCode);
    CByteBuffer xml(1024);
    WriteReplyDocument(xml, 0);
    m_ReplyDevice.ClearAttachments();
    TransmitXml(*channel, xml);
    // Reset and refresh wait until the reply has been handed to the channel; done earlier, they
    // could disturb the connection that the answer needs.
    if (IsResetRequested()) {
        HANDLE reset = OpenEvent(EVENT_ALL_ACCESS, FALSE, "__EvRequestReset__");
        if (reset == nullptr) reset = CreateEvent(nullptr, FALSE, FALSE, "__EvRequestReset__");
        if (reset != nullptr) {
            SetEvent(reset);
            CloseHandle(reset);
        }
        ClearResetRequested();
    }
    if (IsRefreshAfterReply()) {
        RefreshCommunicationSettings();
        ClearRefreshAfterReply();
    }
}

void CCommunicationEngine::OnNewFTPMessage(int index) {
    m_EngineLog.WriteEngineLog("OnNewFTPMessage()\r\n");
    CChannelBase* channel = GetChannel(index);
    if (channel == nullptr) return;
    CString text;
    if (channel->GetFTPMessage(text) < 0) return;
    CXmlFTPCommand command;
    CXmlFTPResponse response;
    if (!ParseRemoteMessage(&command, text)) {
        response.SetSuccess(FALSE);
        response.SetDescr("Parser error");
    } else {
        // Copied before the master check, so that the sender can match a denial to its command.
        // After a parser error no ID is set here.
        response.SetID(command.GetID());
        if (static_cast<long>(index) != GetMasterChannel()) {
            response.SetSuccess(FALSE);
            response.SetDescr("Command was denied, control is on another channel");
        } else {
            // The master check decides whether the command is dispatched at all; the access level
            // goes along for the handler to apply.
            m_FtpHandler.Dispatch(&command, &response, GetChannelAccessLevel(index));
        }
    }
    response.SetTime(CSystemTime::GetCurrentTime());
    // The answer is written once, after the declaration, into a buffer that holds a whole part.
    CByteBuffer document(4096 + response.GetFileContent().GetValueText().GetLength());
    document.AppendString(kXmlDeclaration);
    response.Write(document, 0, 0);
    TransmitDocument(*channel, document, static_cast<int>(ChannelMessageType::FileTransfer));
}

void CCommunicationEngine::OnNewSdtMessage(int index) {
    CChannelBase* channel = GetChannel(index);
    if (channel == nullptr) return;
    CString text;
    if (channel->GetSdtMessage(text) < 0) return;
    CXmlSdtCommand command;
    CXmlSdtResponse response;
    if (ParseRemoteMessage(&command, text)) {
        response.SetID(command.GetID());
        m_SdtHandler.Dispatch(&command, &response);
    } else {
        // No ID is set in this branch, because the command it would come from was not parsed.
        response.SetSuccess(FALSE);
        response.SetDescr("Parser error");
    }
    response.SetTime(CSystemTime::GetCurrentTime());
    CByteBuffer xml(4096);
    response.Write(xml, 0, 0);
    TransmitXml(*channel, xml, static_cast<int>(ChannelMessageType::DataTransfer));
}

// Refuses in a fixed order: parser error, control on another channel, access level below 3. Level
// 2 is denied and level 3 passes. Each refusal still produces a response, so the sender is not
// left waiting.
void CCommunicationEngine::OnNewTestRequestMessage(int index) {
    m_EngineLog.WriteEngineLog("OnNewTestRequestMessage()\r\n");
    CChannelBase* channel = GetChannel(index);
    if (channel == nullptr) return;
    CString text;
    if (channel->GetTestMessage(text) < 0) return;
    m_EngineLog.WriteEngineLog("OnNewTestRequestMessage() ... parsing\r\n");
    CXmlTestRequest request;
    CXmlTestResponse response;
    if (!ParseRemoteMessage(&request, text)) {
        m_EngineLog.WriteEngineLog("OnNewTestRequestMessage() ... parsing failed\r\n");
        response.SetSuccess(FALSE);
        response.SetInfo("Parser error");
    } else if (static_cast<long>(index) != GetMasterChannel()) {
        // The tests drive the board: only the channel holding device control, at the service level.
        response.SetID(request.GetID());
        response.SetSuccess(FALSE);
        response.SetInfo("Command was denied, control is on another channel");
    } else if (GetChannelAccessLevel(index) < 3) {
        response.SetID(request.GetID());
        response.SetSuccess(FALSE);
        response.SetInfo("Access denied, level 3 required");
    } else {
        m_EngineLog.WriteEngineLog("ProcessSdtCommand\r\n");
        m_TestHandler.ProcessTestRequest(&request, &response);
    }
    // Keeps a time that the test handler has already set; the refusals above have none and get the
    // current time.
    if (response.GetTimeText().IsEmpty()) response.SetTime(CSystemTime::GetCurrentTime());
    m_EngineLog.WriteEngineLog("OnNewTestRequestMessage() ... transmitting\r\n");
    CByteBuffer xml(1024);
    response.Write(xml, 0, 0);
    // Must follow Write, which still needs the return values for the document.
    response.DeleteReturnValues();
    CString payload;
    // The payload starts with the text "11", followed by the XML declaration and the response.
    payload.Format("%d%d", 1, 1);
    payload += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    // The length is passed explicitly, so the copy does not depend on a terminating zero in the
    // buffer.
    payload.Append(reinterpret_cast<const char*>(xml.GetData()), static_cast<int>(xml.GetLength()));
    channel->TransmitText(payload, static_cast<int>(ChannelMessageType::Test), m_CommunicationConfig.m_bEnableCompression);
}

// Carries data from a channel to a serial port. The port must be defined and must be routed to
// this very channel; otherwise the data is logged as invalid and dropped.
void CCommunicationEngine::OnNewRoutingMessage(int index) {
    m_EngineLog.WriteEngineLog("OnNewRoutingMessage()\r\n");
    CChannelBase* channel = GetChannel(index);
    if (channel == nullptr) return;
    CString data;
    int kind = 0;
    int port = -1;
    if (channel->GetRoutingMessage(data, kind, port) < 0) return;
    CRoutedComPort* routed = GetRoutedPort(port);
    CString text;
    if (routed == nullptr) {
        text.Format("Invalid routing ID: %d (not defined)\r\n", port);
        m_EngineLog.WriteEngineLog(text);
        return;
    }
    if (routed->GetRoutingChannel() != index) {
        text.Format("Invalid routing channel, specified: %d, actual: %d\r\n", static_cast<int>(routed->GetRoutingChannel()),
                    index);
        m_EngineLog.WriteEngineLog(text);
        return;
    }
    routed->Transmit(data);
}

// The opposite direction, from a routed port to its channel. quietWhenEmpty only silences log
// lines: when ports share an event, each is tried on every signal and some may have nothing to
// send.
void CCommunicationEngine::OnNewRoutingComPortMessage(long routingID, BOOL quietWhenEmpty) {
    if (!quietWhenEmpty) m_EngineLog.WriteEngineLog("OnNewRoutingComPortMessage()\r\n");
    CRoutedComPort* port = GetRoutedPort(routingID);
    if (port == nullptr) return;
    CChannelBase* channel = GetChannel(static_cast<int>(port->GetRoutingChannel()));
    if (channel == nullptr) {
        m_EngineLog.WriteEngineLog("Channel not available, dropping data\r\n");
        // Without a channel the waiting data has nowhere to go, so it is cleared instead of piling
        // up in the port.
        port->ClearMessages();
        return;
    }
    // Checked before GetMessage, so a message is not taken from the port while the channel cannot
    // send it; unlike the case above, the data stays in the port.
    if (!channel->IsReady()) {
        if (!quietWhenEmpty) m_EngineLog.WriteEngineLog("Channel is not ready\r\n");
        return;
    }
    CString message;
    if (port->GetMessage(message) < 0) {
        if (!quietWhenEmpty) m_EngineLog.WriteEngineLog("GetMessage() Failed\r\n");
        return;
    }
    if (!channel->TransmitRoutedData(message, static_cast<int>(port->GetMessageFormat()), static_cast<int>(routingID),
                                     m_CommunicationConfig.m_bEnableCompression)) {
        // The message has already been taken from the port and is not put back, so the log keeps
        // its text.
        m_EngineLog.WriteEngineLog("TransmitRoutedData() Failed\r\n\r\n" + message + "\r\n\r\n");
    }
}
