// CChannelBase: one connection to a PC program, with the frame protocol, the channel's state, its
// data options, statistics, log and idle watch. The serial, LAN and USB channels derive from it and
// only move bytes (Write, Open, Close).
//
// Receive side: the transport hands received text to OnReceive (on its own thread); the scanner
// cuts frames, OnNewFrame checks and dispatches them: system messages are handled here (the ping
// answer leaves from the receive side), the others are queued for the engine, which is told by the
// channel's events. Queued texts of the XML, file-transfer, data-transfer and test queues hold the
// payload's bytes as they came (a UTF-8 document stays UTF-8); routed data is handed out as 8-bit
// text (each byte the character U+0000..U+00FF), as the serial ports' texts.
//
// Transmit side: TransmitMessage, TransmitText, TransmitRoutedData and TryRetransmit hold the
// channel's one send lock, so the message number, the frame buffers and the retransmission list
// stay consistent whichever thread sends.
//
// Bounds: a payload above 0xFFFFF bytes is never framed; the receive side holds no more than the
// largest legal frame; compressed payloads are checked against that before inflating and a
// compressed frame inside a compressed frame is dropped; at most kMaxRetransmitFrames frames are
// kept for retransmission.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "common/ByteBuffer.h"
#include "common/ChannelFrame.h"
#include "common/ComponentStatus.h"
#include "common/ErrorLog.h"
#include "components/communication/channels/ChannelSupport.h"
#include "components/communication/channels/ChannelTypes.h"
#include "platform/threads/critsec.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

class CNodeConfigReader;

class CChannelBase : private IFrameScanSink {
public:
    // Queue limits.
    static constexpr size_t kQueueLimit = 10;
    static constexpr size_t kTestQueueLimit = 1;
    // The most frames a channel keeps for retransmission, whatever its setting asks.
    static constexpr long kMaxRetransmitFrames = 16;

    // A closed channel with the defaults; starts the idle watch.
    explicit CChannelBase(const CString& name);
    // The derived channel stops its transport and calls StopIdleWatch first.
    virtual ~CChannelBase();
    CChannelBase(const CChannelBase&) = delete;
    CChannelBase& operator=(const CChannelBase&) = delete;

    // ---- virtual operations ----
    // Writes the bytes on the transport: the count written, or -1 when the transport dropped them
    // (a socket without a client).
    virtual long Write(const BYTE* bytes, long length) = 0;
    virtual BOOL Open() = 0;
    virtual BOOL Close() = 0;
    // After a message could not be sent: closes and opens the channel again.
    virtual void RecoverFromFailedTransmit() {
        Close();
        Open();
    }
    // The base part: "Common Settings" (category 1) "Log Files Max Size", "Enable Retransmit",
    // "Retransmit Buffer Size"; name + " Settings" "Enable Debug Log"; the channel log file is the
    // name with "ChannelLog.txt", blanks removed; applies log and retransmission settings (the
    // defaults without a node). TRUE when a node was given and all four were read.
    virtual BOOL LoadConfig(CNodeConfigReader* pNode);
    // TRUE when the open channel must be reopened to apply new settings.
    virtual BOOL SettingsChanged() = 0;
    virtual CString GetName();
    // The engine found the channel idle; nothing here.
    virtual void OnIdle();
    // After every record transmission; nothing here.
    virtual void OnRecordSent();
    virtual BOOL IsReady() = 0;
    virtual void OnRxStart();
    virtual void OnRxEnd();
    virtual void OnTxStart();
    virtual void OnTxEnd();
    // Checks one frame's content (the text between the marks) and dispatches it.
    virtual void OnNewFrame(std::string_view content);

    // ---- frame protocol ----
    // Builds the frame (compressed when asked), stores it for retransmission, advances the message
    // number and sends it. FALSE when the payload is too long, compression failed or the write
    // failed.
    BOOL TransmitMessage(const BYTE* payload, int length, int type, BOOL bCompress);
    // The same for a text whose bytes are the payload.
    BOOL TransmitText(const CString& text, int type, BOOL bCompress);
    // A routing message: kind 0 to 2, port 0 to 15; the 8-bit text of kind 1 must hold exactly one
    // start and one end mark, which are sent escaped. FALSE otherwise.
    BOOL TransmitRoutedData(const CString& text, int kind, int port, BOOL bCompress);
    // Received 8-bit text from the transport (ignored when empty). Called from one thread at a time:
    // the transport's receiving thread (the serial receiver, the socket's event thread); the scan
    // state is not locked, a slow line hands a frame over in thousands of pieces.
    void OnReceive(const CString& text);
    // The same for received bytes.
    void OnReceiveBytes(const char* data, size_t length);

    // Queue readers: the number of texts queued before the call minus one (-1 when empty) and the
    // first text, removed. All but the test queue set their event again when texts remain.
    int GetXMLMessage(CString& text);
    int GetFTPMessage(CString& text);
    int GetSdtMessage(CString& text);
    int GetTestMessage(CString& text);
    // Also splits off the routing kind and the routed-port ID (a digit that is not 0-9 or A-F reads
    // as -1) and, for kind 1, turns the escaped marks back; a kind-1 text that does not hold each
    // escaped mark exactly once is dropped (framing error 101 or 102) and gives -1.
    int GetRoutingMessage(CString& text, int& kind, int& port);
    // Empties the routing queue (the engine drops what no port takes).
    void ClearRoutingMessages();

    LONGLONG GetRequestedTimeAdjustment();
    CString GetLastPingResponse();

    // enable with a size above 0: keep at most size frames (at most kMaxRetransmitFrames); otherwise
    // empty the list, forget the scheduled frame and disable retransmission.
    void SetRetransmit(BOOL enable, long size);
    BOOL IsRetransmitEnabled();
    long GetRetransmitBufferSize();
    int GetStoredFrameCount();
    // Sends the scheduled frame again, unchanged. FALSE when it is no longer kept or the write failed.
    BOOL TryRetransmit();

    // ---- state ----
    // The engine's events (kChannelEventCount of them, any may be NULL) and "__EvComStatusChanged__".
    void SetChannelEvents(const HANDLE* events, HANDLE comStatusEvent);
    void SetOpen(BOOL open);
    void SetConnected(BOOL connected);
    BOOL IsOpen();
    BOOL IsConnected();
    BOOL IsReceiving();
    BOOL IsTransmitting();
    // FALSE while receiving or transmitting; else the milliseconds since the ends of the last
    // transmission and reception.
    BOOL GetIdleTimes(DWORD& transmitIdleMs, DWORD& receiveIdleMs);

    // The channel log: switching off writes "Debuging Disabled." first, switching on writes
    // "Debuging Enabled.\r\n\r\n" after.
    void SetDebugLog(BOOL enable, const CString& fileName, long maxSize);
    void WriteChannelLog(const CString& text) { m_Log.Write(text); }
    CChannelTextLog& GetLog() { return m_Log; }

    // The access level a login granted on this channel (0 at construction). Channels whose peer can
    // change without a new open (a socket client, the USB link) reset it to 0 when the peer goes.
    long GetAccessLevel() const { return m_lAccessLevel.load(); }
    void SetAccessLevel(long level) { m_lAccessLevel.store(level); }

    CChannelStatistics& GetStatistics() { return m_Statistics; }

    // Settings (written by LoadConfig on the engine's thread).
    BOOL m_bEnabled = TRUE;
    BOOL m_bRecordsToAnyChannel = FALSE;
    BOOL m_bNotificationsToAnyChannel = FALSE;
    LONG m_lRecorderGroups = -1;
    BOOL m_bOverrideForwardDisabled = TRUE;
    BOOL m_bLimitRecordFrequency = FALSE;
    LONG m_lRecordsDenominator = 2;
    BOOL m_bSendFeatureOnStartup = FALSE;
    BOOL m_bSendNotificationOnStartup = FALSE;

protected:
    // Writes the bytes through Write, counting them; FALSE (and disconnected) on a short write.
    BOOL TransmitData(const BYTE* bytes, long length);
    void OnFrameError(int code);
    // Reads the four data options from name + " Data Options" (category 2); TRUE when all were read.
    BOOL LoadDataOptions(CNodeConfigReader* pNode);
    void StopIdleWatch() { m_IdleWatch.Stop(); }
    void SetChannelEvent(int slot);

    CString m_strName;
    CErrorLog m_ErrorLog;

private:
    // IFrameScanSink
    void OnScannedFrame(std::string_view content) override { OnNewFrame(content); }
    void OnScanError(int code) override { OnFrameError(code); }
    void OnScanWakeUp() override;

    struct MessageQueue {
        std::mutex lock;
        std::deque<CString> texts;
        size_t limit = kQueueLimit;
        int eventSlot = 0;
        const char* fullText = "";
        const char* queuedText = "";
    };
    // Appends under the queue's lock (dropped with the full text when full); the event is set after.
    BOOL Enqueue(MessageQueue& queue, std::string_view text);
    int Dequeue(MessageQueue& queue, CString& text, BOOL setAgain);

    void OnNewSystemMessage(std::string_view payload);
    void OnNewRetransMessage(std::string_view text);
    void OnNewTimeMessage(std::string_view text);
    void OnNewPingMessage(std::string_view text);
    void OnNewTestMessage(std::string_view payload);
    void OnNewRoutingMessage(std::string_view payload);
    void OnNewCompressedMessage(std::string_view payload);
    void ScheduleRetransmit(WORD number);
    void StoreForRetransmit(WORD number, const CByteBuffer& frame);
    // The idle watch's poll: TRUE when reception has ended.
    BOOL CheckReceiveEnd();
    void SetComStatusEvent();

    // Receive side (the transport's receiving thread only).
    CFrameScanner m_Scanner;
    std::string m_PingAnswer;

    // Transmit side (the send lock).
    std::recursive_mutex m_SendLock;
    WORD m_wMessageNumber = 0;
    CByteBuffer m_MessageBuffer{1024};
    CByteBuffer m_FrameBuffer{1024};
    CByteBuffer m_CompressedBuffer{1024};

    // Retransmission.
    struct StoredFrame {
        WORD number = 0;
        std::string frame;
    };
    CCriticalSection m_RetransmitLock;
    BOOL m_bRetransmitEnabled = TRUE;
    long m_lRetransmitBufferSize = 2;
    std::deque<StoredFrame> m_StoredFrames;
    WORD m_wScheduled = 0;  // 0: none (a frame numbered 0 is never kept)
    BOOL m_bRetransmitting = FALSE;

    MessageQueue m_XmlQueue;
    MessageQueue m_FtpQueue;
    MessageQueue m_SdtQueue;
    MessageQueue m_RoutingQueue;
    MessageQueue m_TestQueue;

    std::mutex m_AdjustmentLock;
    LONGLONG m_llRequestedAdjustment = 0;
    CString m_strLastPingResponse;

    CChannelStatistics m_Statistics;

    // Open and connected, and the events.
    CCriticalSection m_StateLock;
    BOOL m_bOpen = FALSE;
    BOOL m_bConnected = FALSE;
    HANDLE m_hEvents[kChannelEventCount] = {};
    HANDLE m_hComStatusEvent = nullptr;

    CActivityState m_Activity;
    std::atomic<long> m_lAccessLevel{0};
    CChannelTextLog m_Log;
    CIdleWatch m_IdleWatch;
};
