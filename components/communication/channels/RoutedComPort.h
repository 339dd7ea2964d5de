// CRoutedComPort: a serial instrument on one of the logger's COM ports, passed through to a PC
// program on one channel. What the instrument sends is cut into messages (raw blocks in Base64,
// whole frames, or lines) and queued for the engine, which sends them as routing messages; what the
// PC sends for the port is written to the instrument. Each port reads its own node "DJ450-%d".
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "clients/NodeConfigReader.h"
#include "common/ChannelFrame.h"
#include "common/SerialPort.h"
#include "components/communication/channels/ChannelSupport.h"

class CXmlLayoutRoutingPort;

// The settings of one routed port, read from the node "DJ450-%d" (the COM port number),
// configuration category 1.
class CRoutedComPortSettings : public CNodeConfigReader {
public:
    explicit CRoutedComPortSettings(long comPort);
    ~CRoutedComPortSettings() override;

    // 0 when the node loaded and every property was read, -1 when a property was missing (the
    // others are read), the node reader's code when the node could not be loaded.
    LONG LoadSettings();
    const CString& GetNodeID() const { return m_strNodeID; }

    LONG m_lBaudRate = 115200;
    LONG m_lDataBits = 8;
    LONG m_lStopBits = 1;
    LONG m_lParity = 0;
    LONG m_lFlowControl = 1;
    LONG m_lRxIdleTime = 2000;
    LONG m_lTxIdleTime = 10000;
    BOOL m_bEnablePowerControl = FALSE;
    BOOL m_bEnableWakeupFromSleep = TRUE;
    BOOL m_bSendWakeupChar = TRUE;
    BYTE m_byWakeupChar = '0';
    LONG m_lWakeupCharDelay = 500;
    LONG m_lRoutingChannel = 1;
    LONG m_lMessageFormat = 1;
    LONG m_lCustomFormatDelimiter = 0;
    BOOL m_bEnableDebugLog = FALSE;
    LONG m_lLogFilesMaxSize = -1;

private:
    long m_lComPort;
    CString m_strNodeID;
};

class CRoutedComPort : public CSerialPort, private IFrameScanSink {
public:
    // Message formats (also the routing kind of the routing message).
    enum : long { kFormatRaw = 0, kFormatFramed = 1, kFormatLines = 2 };
    static constexpr size_t kQueueLimit = 10;
    // The most text a port holds while it waits for the end of a frame or a line.
    static constexpr size_t kMaxReceiveBuffer = 64 * 1024;

    // Starts the idle watch.
    CRoutedComPort();
    // Closes the port and ends the idle watch.
    ~CRoutedComPort() override;

    // The port number ("ComPort"), RS-422 ("ComPortModeID" 3) and DTR handshake (2) from the layout,
    // the log file "Routed_DJ450-%d.txt" and the settings of node "DJ450-%d" through the
    // configuration manager.
    void SetupFromRoutingPort(const CXmlLayoutRoutingPort& port, const CComInterfacePtr<IConfigManager>& configManager);
    // Loads the settings and applies delimiter, message format and port log. FALSE when the
    // settings did not load (what was read, and the defaults of the rest, still apply).
    BOOL LoadConfig();
    // Opens the COM port with the settings and switches its power. The power call's result.
    BOOL OpenPort();

    // The first queued message (8-bit text): the count queued before the call minus one, -1 when
    // empty; the event is set again when messages remain.
    int GetMessage(CString& text);
    // Empties the queue.
    void ClearMessages();
    // Writes a message from the PC to the instrument by the port's own message format: raw is
    // Base64-decoded, framed and lines are sent after the wake-up character when that is set.
    BOOL Transmit(const CString& text) override;

    void OnDataReceived(const BYTE* data, long length) override;
    void OnReceiveText(const CString& text) override;
    void OnNullReceived() override;
    void OnRxStart();
    void OnRxEnd();
    void OnTxStart();
    void OnTxEnd();

    // The engine's event, set whenever a message was queued.
    void SetEvent(HANDLE event);
    long GetRoutingChannel() const { return m_lRoutingChannel; }
    long GetMessageFormat() const { return m_lMessageFormat; }
    long GetComPort() const { return m_lComPort; }
    const std::string& GetDelimiter() const { return m_Delimiter; }
    // Not receiving, not transmitting, more than "Tx Idle Time" since the last transmission ended
    // and more than "Rx Idle Time" since the last reception ended.
    BOOL IsIdle();
    CRoutedComPortSettings* GetSettings() { return m_pSettings.get(); }
    CChannelTextLog& GetLog() { return m_PortLog; }

private:
    void OnScannedFrame(std::string_view content) override;
    void OnScanError(int code) override;
    void OnScanWakeUp() override;
    // Queues one message (8-bit text); the event is set also when the queue was full.
    void OnNewFrame(const CString& message);
    void CheckForLines(const std::string& bytes);
    // The idle watch's poll: TRUE when reception has ended.
    BOOL CheckReceiveEnd();

    // Receive side (the serial receiver thread).
    std::mutex m_ReceiveLock;
    CFrameScanner m_Scanner{kMaxReceiveBuffer - 2 * ChannelFrame::kMarkLength};
    std::string m_LineBuffer;

    std::mutex m_QueueLock;
    std::deque<CString> m_Queue;

    std::unique_ptr<CRoutedComPortSettings> m_pSettings;
    std::string m_Delimiter = "\r\n";
    std::atomic<HANDLE> m_hEvent{nullptr};
    long m_lComPort = -1;
    BOOL m_bRs422 = FALSE;
    BOOL m_bDtrHandshake = FALSE;
    std::atomic<long> m_lMessageFormat{kFormatFramed};
    long m_lRoutingChannel = 1;

    CActivityState m_Activity;

    CChannelTextLog m_PortLog{"RoutedComPortLog.txt"};
    CIdleWatch m_IdleWatch;
};
