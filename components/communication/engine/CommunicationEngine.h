// CCommunicationEngine: the communication server's engine. It is a control message handler that
// adds the channels (two modem ports, the LAN server, the USB link), the routed COM ports, the
// settings readers, the notification queue and one worker thread that serves every event of the
// subsystem: records forwarded as real-time XML, queued notifications, received control,
// data-transfer, file-transfer, test and routing messages, clock adjustments and feature requests.
//
// Threads: Init runs on the caller's thread and builds the channels and the first settings refresh
// before the worker starts; from then on only the worker refreshes settings and sends. The worker
// is joined before the channels, ports and handlers it uses are freed. The notification queue has
// its own lock; the master channel is read and written under the control handler's lock.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "clients/NodeConfigReader.h"
#include "clients/ReconnectingCall.h"
#include "common/AccessCodes.h"
#include "common/ByteBuffer.h"
#include "common/ComponentStatus.h"
#include "common/ErrorLog.h"
#include "components/communication/channels/ChannelBase.h"
#include "components/communication/channels/RoutedComPort.h"
#include "components/communication/handlers/ControlMessageHandler.h"
#include "components/communication/handlers/FileTransferHandler.h"
#include "components/communication/handlers/HardwareTestHandler.h"
#include "components/communication/handlers/SdtMessageHandler.h"
#include "components/communication/messages/SystemInfoMessages.h"
#include "components/communication/settings/CommunicationConfig.h"
#include "components/communication/settings/DriveCheck.h"
#include "components/communication/settings/EngineLog.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"
#include "xmlmodel/XmlData.h"
#include "xmlmodel/XmlNotification.h"

class CSerialChannel;

// One queued notification and the channel (or target -1, -2) it goes to.
struct CNotificationItem {
    std::unique_ptr<CXmlNotification> notification;
    int target = -1;
};

class CCommunicationEngine : public CControlMessageHandler {
public:
    // Result codes of Init and of the interface methods.
    enum : LONG {
        kResultNullArgument = -2,
        kResultBusy = -5,
        kResultVarClass = -6,
        kResultCreateFailed = -7,
        kResultLayoutFailed = -8,
        kResultAlreadyInitialised = -9,
        kResultNoChannel = -13,
    };
    // Notification targets besides a channel index.
    enum : int {
        kTargetAnyChannel = -1,        // every ready channel that takes any notification, and the master
        kTargetAnyButMaster = -2,      // the same without the master channel
    };
    // The most notifications kept waiting; the oldest goes first.
    static constexpr size_t kMaxQueuedNotifications = 100;
    // The bound of each component call the worker makes.
    static constexpr DWORD kWorkerCallTimeoutMs = 30000;
    // The fixed handles of the worker's wait; routed ports follow.
    static constexpr int kFixedHandleCount = 50;
    // Byte offset of the USB function word in the instrument settings block.
    static constexpr int kUsbFunctionOffset = 368;
    static constexpr const char* kFeatureCommands = "101:110:111:120:121:221:222:223:224:225:301";
    // The channel indices 0 to 3, each with its own events.
    static constexpr int kChannelSlots = 4;
    // The routed ports' events the wait has room for (64 handles in all); further ports share the last.
    static constexpr int kMaxRoutedPortHandles = MAXIMUM_WAIT_OBJECTS - kFixedHandleCount;

    CCommunicationEngine();
    ~CCommunicationEngine() override;
    CCommunicationEngine(const CCommunicationEngine&) = delete;
    CCommunicationEngine& operator=(const CCommunicationEngine&) = delete;

    // ---- virtual operations of the control handler ----
    // Queues the notification (taken) for a channel index or target -1 / -2.
    BOOL AddNotification(CXmlNotification* pNotification, int target) override;
    // FALSE (the flash ended) wakes the worker for the pending refresh and the drive check.
    void SetFlashInProgress(BOOL bInProgress) override;
    // The channel's name; "No Info" when there is none.
    CString GetChannelName(int index) override;
    // The access level kept by the channel (0 without one).
    long GetChannelAccessLevel(int index) override;
    void SetChannelAccessLevel(int index, long level) override;

    // ---- start-up and settings ----
    // Creates the clients, reads the layout and the settings, builds the channels and starts the
    // worker; every step runs even after a failure. A second call answers -9 and does nothing.
    LONG Init();
    // Builds the channels and routed ports from the cached layout (channels are not opened here).
    void SetupFromLayout();
    // Reloads the platform and communication nodes and applies them to the handlers, the engine
    // log, the routed ports and the channels (opening, reopening or closing them); then the
    // master-channel rule. TRUE when both nodes loaded.
    BOOL RefreshCommunicationSettings();
    // The USB link when it qualifies, else the channel "Default Master" names when it qualifies;
    // a channel that does not qualify leaves the master unchanged.
    void UpdateMasterChannel();
    // The configuration manager's interface to the settings readers (Init's step 3).
    BOOL AttachSettingsReaders();

    // ---- interface methods (the component object holds its lock around them) ----
    LONG GetStatus(LONG* plStatus);
    LONG GetConnectionStatus(CConnectionStatus& status);
    CChannelStatistics* GetChannelStatistics(long index);
    // All channels and routed ports idle (no reception or transmission in progress).
    BOOL IsIdle();
    LONG PostNotification(CXmlNotification* pNotification);
    void PrepareForSleep();
    void RecoverFromSleep();
    void TimeAdjustmentCommitted(LONGLONG i64AdjustMs);

    // ---- forwarding and sending (the worker's; public for the tests) ----
    // The feature report's payload ("36" and the fields).
    CString BuildFeatureReport();
    BOOL SendFeatureReport(int index);
    // A record of the group: to every channel that wants it, written per channel.
    void ForwardRecord(int group, CXmlData& record);
    // TRUE when the channel takes records of the group.
    BOOL WantsGroup(int index, CChannelBase& channel, int group, long master);
    BOOL TransmitRecord(CChannelBase& channel, const CByteBuffer& xml, int type = 1);
    BOOL TransmitXml(CChannelBase& channel, const CByteBuffer& xml, int type = 1);
    // The declaration every XML message begins with.
    static constexpr const char* kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    // The same for a document that already begins with the XML declaration (built in place, so a
    // large answer is not copied once more).
    BOOL TransmitDocument(CChannelBase& channel, const CByteBuffer& document, int type);
    // Sends the first queued notification to its target; FALSE when the queue was empty.
    BOOL SendNextNotification();
    size_t GetQueuedNotificationCount();
    void OnUSBConnectionChanged(BOOL bConnected);
    void OnAdjustDateTime(int index);
    void OnChannelStatusChanged(int index);

    // The channel with that index (NULL when there is none); the engine keeps it.
    CChannelBase* GetChannel(int index);
    // Puts a channel under an index, replacing (and deleting) the one there; for the tests.
    void AdoptChannel(int index, CChannelBase* channel);
    CRoutedComPort* GetRoutedPort(long routingID);
    int GetRoutedPortCount();
    CXmlSystemInformation& GetSiteInformation() { return m_SiteInformation; }
    const CString& GetInstrumentID() const { return m_strInstrumentID; }
    BOOL IsUsbVirtualComPort() const { return m_bUsbVirtualComPort; }
    BOOL IsLanServerPresent() const { return m_bLanServerPresent; }
    CCommunicationConfig& GetCommunicationConfig() { return m_CommunicationConfig; }
    CEngineLog& GetEngineLog() { return m_EngineLog; }
    // The file-transfer counters (GetFTPStatistics archives them under their own lock).
    CFTPStatistics& GetFTPStatistics() { return m_FtpHandler.GetStatistics(); }
    CFTPMessageHandler& GetFtpHandler() { return m_FtpHandler; }
    CTestMessageHandler& GetTestHandler() { return m_TestHandler; }
    BOOL IsWorkerRunning() const { return m_Worker.joinable(); }
    // The worker's last finished wait (for the tests that wait until events have been served).
    LONG GetServedEventCount() const { return m_lServedEvents.load(); }

protected:
    // Channels in index order, and the routed ports in routing-ID order.
    using ChannelTable = std::map<int, std::unique_ptr<CChannelBase>>;
    using RoutedPortTable = std::map<long, std::unique_ptr<CRoutedComPort>>;

    // Init's steps.
    void CreateComponentClients(LONG& result);
    void ReadUsbFunction();
    void BuildSiteInformation();
    void LoadHandlerCaches();
    void StartWorker();
    // Sets the stop event and joins the worker (its waits and calls are bounded).
    void StopWorker();
    void AssignRoutedPortEvents();

    void ApplyChannelSettings(int index, CChannelBase& channel);
    void QueueNotification(LONG id, const CString& descr, const CString& info, LONG level, int target);
    // The channels a target selects, each ready.
    std::vector<int> SelectTargets(int target);
    void CloseAllChannelsAndPorts();

    // ---- the worker ----
    void WorkerMain();
    void RunWorkerLoop();
    void RegisterListeners();
    void RegisterConfigListener();
    void RegisterRecordListeners();
    void RegisterRecorderListener();
    // Registers the listeners again with a component whose host was connected afresh.
    void ReregisterAfterReconnect();
    void ServeEvent(int handle);
    BOOL AreChannelsIdle();
    void OnCommunicationChannelsIdle();
    void FeatureRequest(int index);
    void OnNewRecordAdded(int group);
    void OnRecorderStatusChanged();
    void OnRefreshRequest();
    void OnNewControlMessage(int index);
    void OnNewFTPMessage(int index);
    void OnNewSdtMessage(int index);
    void OnNewTestRequestMessage(int index);
    void OnNewRoutingMessage(int index);
    // quietWhenEmpty: the port shares its event, so finding nothing queued is no failure.
    void OnNewRoutingComPortMessage(long routingID, BOOL quietWhenEmpty);
    void OnRetransmitRequest(int index);
    // Sends a system message ("220", "221", the feature report) uncompressed.
    BOOL SendSystemMessage(CChannelBase& channel, const CString& text);
    // Writes the reply document into the message buffer with the XML declaration.
    void WriteReplyDocument(CByteBuffer& out, int flags);

    CErrorLog m_EngineErrorLog{"linkhub.dll", "CCommunicationEngine"};
    CSdtMessageHandler m_SdtHandler;
    CFTPMessageHandler m_FtpHandler;
    CTestMessageHandler m_TestHandler;
    CCommunicationConfig m_CommunicationConfig;
    CPlatformConfig m_PlatformConfig;
    CXmlSystemInformation m_SiteInformation;
    CString m_strInstrumentID;
    CByteBuffer m_RecordBuffer{1024};
    CByteBuffer m_RecordBufferReduced{1024};
    CByteBuffer m_MessageBuffer{1024};

    // The tables change only in SetupFromLayout (before the worker runs) and in the tests.
    std::recursive_mutex m_TableLock;
    ChannelTable m_Channels;
    RoutedPortTable m_RoutedPorts;

    HANDLE m_hStopEvent = nullptr;
    HANDLE m_hWorkerEndedEvent = nullptr;
    HANDLE m_hNotificationEvent = nullptr;
    HANDLE m_hIdleEvent = nullptr;
    HANDLE m_hComStatusChangedEvent = nullptr;
    HANDLE m_hConnectionStatusChangedEvent = nullptr;
    HANDLE m_hRefreshEvent = nullptr;
    // Each channel index's events, one per ChannelEventSlot.
    HANDLE m_hChannelEvents[kChannelSlots][kChannelEventCount] = {};
    // The routed ports' events and, for each, the routing IDs it serves.
    std::vector<HANDLE> m_hRoutedPortEvents;
    std::vector<std::vector<long>> m_RoutedPortHandles;

    std::mutex m_QueueLock;
    std::deque<CNotificationItem> m_NotificationQueue;

    CEngineLog m_EngineLog;
    CDriveCheck m_DriveCheck;

    BOOL m_bUsbVirtualComPort = TRUE;
    BOOL m_bUsbConnected = FALSE;
    BOOL m_bFirstUsbConnection = TRUE;
    BOOL m_bLanServerPresent = FALSE;
    int m_nTimeAdjustChannel = -1;
    std::mutex m_AdjustLock;

    BOOL m_bInitialised = FALSE;
    std::atomic<LONG> m_lServedEvents{0};

    // The worker's time-manager calls (the handler has the others): connecting afresh after a
    // lost host.
    CReconnectingCall<CTimeManagerClient> m_TimeCall;
    // The listener events, created by the worker.
    HANDLE m_hConfigChangedEvent = nullptr;
    HANDLE m_hUsbConnectEvent = nullptr;
    HANDLE m_hUsbDisconnectEvent = nullptr;
    HANDLE m_hRecordAddedEvents[3] = {};
    HANDLE m_hRecorderStatusEvent = nullptr;
    BOOL m_bListenersLost = FALSE;

    std::thread m_Worker;
};
