/*
 * Passes data between a serial instrument and a queue that the engine empties. Received raw data
 * goes straight from OnDataReceived to the queue as Base64; for the other formats OnReceiveText
 * cuts the text into lines or frames, and OnNewFrame queues them and sets the engine's event,
 * which GetMessage answers. In the other direction Transmit writes a message out by the same
 * format setting. SetupFromRoutingPort has to come before LoadConfig and OpenPort, because it
 * supplies the port number that names the settings node. The receive lock covers the cutting and
 * the delimiter, and the queue lock is taken inside it, not the other way round.
 */
#include "components/communication/channels/RoutedComPort.h"

#include "common/Base64.h"
#include "components/communication/channels/ChannelTypes.h"
#include "common/TextConversions.h"
#include "platform/device/device.h"
#include "platform/threads/sync.h"
#include "xmlmodel/XmlLayoutCommunication.h"

namespace {
// The COM port whose power the board soft-starts unless told otherwise.
constexpr long kSoftStartPort = 2;
}  // namespace

// ---- settings ----

CRoutedComPortSettings::CRoutedComPortSettings(long comPort) : m_lComPort(comPort) {
    // The port number selects the node, so port 3 reads "DJ450-3".
    m_strNodeID.Format("DJ450-%ld", comPort);
}

CRoutedComPortSettings::~CRoutedComPortSettings() = default;

LONG CRoutedComPortSettings::LoadSettings() {
    // A failed load returns before any property is read, so the members keep the values they had.
    const LONG loaded = Load(m_strNodeID);
    if (loaded != 0) return loaded;
    CString line;
    line.Format("COM%ld Port Settings", m_lComPort);
    const LONG c = kCategoryUserMaintenance;
    // The results are joined with &=, which does not short-circuit: a missing property makes the
    // answer -1, but the reads after it still take place.
    BOOL all = TRUE;
    all &= GetLongValue(c, line, "Baud Rate", &m_lBaudRate, 0);
    all &= GetLongValue(c, line, "Data Bits", &m_lDataBits, 0);
    all &= GetLongValue(c, line, "Stop Bits", &m_lStopBits, 0);
    all &= GetLongValue(c, line, "Parity", &m_lParity, 0);
    all &= GetLongValue(c, line, "Flow Control", &m_lFlowControl, 0);
    all &= GetLongValue(c, line, "Rx Idle Time", &m_lRxIdleTime, 0);
    all &= GetLongValue(c, line, "Tx Idle Time", &m_lTxIdleTime, 0);
    all &= GetBoolValue(c, "Power Settings", "Enable Power Control", &m_bEnablePowerControl, 0);
    all &= GetBoolValue(c, "Wake up Settings", "Enable Wake up from Sleep", &m_bEnableWakeupFromSleep, 0);
    all &= GetBoolValue(c, "Wake up Settings", "Send Wake up Char", &m_bSendWakeupChar, 0);
    all &= GetByteValue(c, "Wake up Settings", "Wake up Char", &m_byWakeupChar, 0);
    all &= GetLongValue(c, "Wake up Settings", "Wake up Char Delay", &m_lWakeupCharDelay, 0);
    all &= GetLongValue(c, "Routing Settings", "Routing Channel", &m_lRoutingChannel, 0);
    all &= GetLongValue(c, "Routing Settings", "Message Format", &m_lMessageFormat, 0);
    all &= GetLongValue(c, "Routing Settings", "Custom Format Delimiter", &m_lCustomFormatDelimiter, 0);
    all &= GetBoolValue(c, "Debug Settings", "Enable Debug Log", &m_bEnableDebugLog, 0);
    all &= GetLongValue(c, "Debug Settings", "Log Files Max Size", &m_lLogFilesMaxSize, 0);
    return all ? 0 : -1;
}

// ---- port ----

CRoutedComPort::CRoutedComPort() {
    // The watch starts in the constructor body, when the members its poll uses already exist. The
    // lambda holds a plain this pointer, so the watch must not outlive the port.
    m_IdleWatch.Start([this] { return CheckReceiveEnd(); });
}

CRoutedComPort::~CRoutedComPort() {
    // The receiver and the idle watch call into this object: both end before any of it goes.
    Close();
    m_IdleWatch.Stop();
}

void CRoutedComPort::SetupFromRoutingPort(const CXmlLayoutRoutingPort& port,
                                          const CComInterfacePtr<IConfigManager>& configManager) {
    m_lComPort = port.m_ComPort.GetInt();
    // Mode 3 gives RS-422 without the handshake, mode 2 the handshake without RS-422, and any
    // other value neither.
    m_bRs422 = port.m_ComPortModeID.GetInt() == kPortModeRs422;
    m_bDtrHandshake = port.m_ComPortModeID.GetInt() == kPortModeFullFunction;
    m_pSettings = std::make_unique<CRoutedComPortSettings>(m_lComPort);
    m_pSettings->Create(configManager);
    // Only the file name changes here; the enable flag and size limit are passed back as they are
    // until LoadConfig applies those of the node.
    m_PortLog.Set(m_PortLog.IsEnabled(), "Routed_" + m_pSettings->GetNodeID() + ".txt", m_PortLog.GetMaxSize());
}

BOOL CRoutedComPort::LoadConfig() {
    m_PortLog.Write("LoadConfig\r\n");
    if (!m_pSettings) m_pSettings = std::make_unique<CRoutedComPortSettings>(m_lComPort);
    const BOOL loaded = m_pSettings->LoadSettings() == 0;
    if (!loaded) m_PortLog.Write("LoadConfig failed\r\n");
    std::string delimiter = "\r\n";
    // Value 0 keeps CR+LF, and so does an unknown value such as 7, which is also logged.
    switch (m_pSettings->m_lCustomFormatDelimiter) {
    case 0: break;
    case 1: delimiter = "\r"; break;
    case 2: delimiter = "\n"; break;
    default: m_PortLog.Write("undefined limiter, using CR+LF\r\n"); break;
    }
    {
        // CheckForLines searches with m_Delimiter on the receiver's side, so the new value is
        // swapped in under the receive lock and cannot change in the middle of a search.
        std::lock_guard<std::mutex> g(m_ReceiveLock);
        m_Delimiter = delimiter;
    }
    m_lMessageFormat = m_pSettings->m_lMessageFormat;
    m_lRoutingChannel = m_pSettings->m_lRoutingChannel;
    m_PortLog.Set(m_pSettings->m_bEnableDebugLog, m_PortLog.GetFileName(), m_pSettings->m_lLogFilesMaxSize);
    return loaded;
}

// Uses whatever settings are held at the time, so LoadConfig should have run before, or the
// defaults apply. FALSE can mean two things: the port did not open, or it opened but its power
// call failed, in which case it stays open.
BOOL CRoutedComPort::OpenPort() {
    if (!m_pSettings) m_pSettings = std::make_unique<CRoutedComPortSettings>(m_lComPort);
    const CRoutedComPortSettings& s = *m_pSettings;
    m_PortLog.Writef("Open(%ld,%ld,%ld,%ld,%ld,%ld,%d,%d,%d), %ld, %ld\r\n", m_lComPort, static_cast<long>(s.m_lBaudRate),
                     static_cast<long>(s.m_lDataBits), static_cast<long>(s.m_lStopBits), static_cast<long>(s.m_lParity),
                     static_cast<long>(s.m_lFlowControl), m_bRs422, s.m_bEnableWakeupFromSleep, m_bDtrHandshake,
                     m_lMessageFormat.load(), m_lRoutingChannel);
    if (!Open(m_lComPort, s.m_lBaudRate, static_cast<BYTE>(s.m_lDataBits & 0xFF), s.m_lStopBits, s.m_lParity,
              s.m_lFlowControl, m_bRs422, s.m_bEnableWakeupFromSleep, m_bDtrHandshake)) {
        m_PortLog.Write("Openport failed\r\n");
        return FALSE;
    }
    if (m_lComPort == kSoftStartPort) {
        // No soft start and regulated power for it.
        m_mspDriver.WriteValue(static_cast<BYTE>(ComPortToMspIndex(kSoftStartPort)), 0, 0);
    }
    const BOOL powered = SetPortPower(m_lComPort, s.m_bEnablePowerControl);
    if (!powered) m_PortLog.Write("Enable Power failed\r\n");
    return powered;
}

void CRoutedComPort::SetEvent(HANDLE event) { m_hEvent = event; }

// ---- from the instrument ----

void CRoutedComPort::OnDataReceived(const BYTE* data, long length) {
    // Only the raw format is handled here, because it must keep the bytes as they came; the other
    // formats take the text path of the base class.
    if (m_lMessageFormat.load() != kFormatRaw) {
        CSerialPort::OnDataReceived(data, length);
        return;
    }
    // The receiver's terminating NUL is not data.
    const long count = length - 1;
    // A block of length 5 carries 4 data bytes; a block of length 1 holds just the NUL and queues
    // nothing.
    if (data == nullptr || count <= 0) return;
    OnRxStart();
    OnNewFrame(Base64Encode(data, static_cast<int>(count)));
}

// The lock is held for the whole cut, so the line buffer, the scanner and the delimiter stay
// consistent. GetMessage and ClearMessages take only the queue lock, so a reader is not held up by
// a long cut.
void CRoutedComPort::OnReceiveText(const CString& text) {
    OnRxStart();
    const std::string bytes = BytesFromText8(text);
    std::lock_guard<std::mutex> g(m_ReceiveLock);
    m_PortLog.Write("CheckForFrame()\r\n");
    if (m_lMessageFormat.load() == kFormatLines) {
        CheckForLines(bytes);
    } else {
        m_Scanner.Feed(bytes.data(), bytes.size(), *this);
    }
}

// Joins the new bytes to the rest of the last call, so a delimiter split between two deliveries is
// still found. With CR+LF, a held "12" followed by CR LF "AB" CR LF "C" queues "12" and "AB", each
// with its delimiter, and holds "C" for the next call.
void CRoutedComPort::CheckForLines(const std::string& bytes) {
    m_LineBuffer += bytes;
    size_t begin = 0;
    for (size_t at = m_LineBuffer.find(m_Delimiter); at != std::string::npos;
         at = m_LineBuffer.find(m_Delimiter, begin)) {
        const size_t end = at + m_Delimiter.size();
        OnNewFrame(Text8FromBytes(reinterpret_cast<const BYTE*>(m_LineBuffer.data() + begin), static_cast<int>(end - begin)));
        begin = end;
    }
    // One erase after the loop removes all queued lines together; when no delimiter was found,
    // begin is still 0 and nothing goes.
    m_LineBuffer.erase(0, begin);
    // A line that never ends is dropped rather than held without bound.
    if (m_LineBuffer.size() > kMaxReceiveBuffer) {
        m_LineBuffer.clear();
        OnScanError(1);
    }
}

// The scanner passes on the content without its marks, so both are put back and the queue holds
// whole frames. The scanner's limit is two mark lengths below kMaxReceiveBuffer to leave room for
// them.
void CRoutedComPort::OnScannedFrame(std::string_view content) {
    std::string frame;
    frame.reserve(content.size() + 2 * ChannelFrame::kMarkLength);
    frame.append(ChannelFrame::kStartMark).append(content).append(ChannelFrame::kEndMark);
    OnNewFrame(Text8FromBytes(reinterpret_cast<const BYTE*>(frame.data()), static_cast<int>(frame.size())));
}

void CRoutedComPort::OnScanError(int code) { m_PortLog.Writef("OnFrameError(%d)\r\n", code); }

void CRoutedComPort::OnScanWakeUp() { m_PortLog.Write("OnWakeUpChar()\r\n"); }

void CRoutedComPort::OnNullReceived() { m_PortLog.Write("OnNullChar()\r\n"); }

// A full queue drops the new message and keeps the ten older ones. The event is set after the lock
// is released, so a reader woken by it does not run into a lock still held here.
void CRoutedComPort::OnNewFrame(const CString& message) {
    m_PortLog.Write("OnNewFrame(CString&)\r\n");
    {
        std::lock_guard<std::mutex> g(m_QueueLock);
        if (m_Queue.size() >= kQueueLimit) {
            m_PortLog.Writef("OnBufferError(%d)\r\n", 1);
        } else {
            m_Queue.push_back(message);
        }
    }
    // The leading :: is needed: the member SetEvent would only store the handle.
    if (HANDLE event = m_hEvent.load()) ::SetEvent(event);
}

// With three messages queued the calls return 2, 1 and 0, then -1, which leaves text unchanged.
int CRoutedComPort::GetMessage(CString& text) {
    m_PortLog.Write("GetMessage(CString&)\r\n");
    int count = 0;
    {
        std::lock_guard<std::mutex> g(m_QueueLock);
        count = static_cast<int>(m_Queue.size());
        if (count == 0) return -1;
        text = std::move(m_Queue.front());
        m_Queue.pop_front();
    }
    // An event does not count how often it was set, so one wake-up may stand for several messages;
    // setting it again brings the reader back for the rest.
    if (count > 1) {
        if (HANDLE event = m_hEvent.load()) ::SetEvent(event);
    }
    return count - 1;
}

// The event is left as it is, so a reader may still wake up afterwards and get -1 from GetMessage.
void CRoutedComPort::ClearMessages() {
    std::lock_guard<std::mutex> g(m_QueueLock);
    m_Queue.clear();
}

// ---- to the instrument ----

BOOL CRoutedComPort::Transmit(const CString& text) {
    m_PortLog.Write("Transmit()\r\n");
    OnTxStart();
    BOOL result = FALSE;
    if (m_lMessageFormat.load() == kFormatRaw) {
        const std::vector<BYTE> bytes = Base64Decode(text);
        // An empty result is a success only if the text was empty too; text that decodes to
        // nothing is reported as a failure.
        if (bytes.empty()) {
            result = text.IsEmpty();
        } else {
            // A short write counts as a failure, since the instrument got only part of the
            // message.
            result = WriteBytes(bytes.data(), static_cast<long>(bytes.size())) == static_cast<long>(bytes.size());
        }
    } else {
        const CRoutedComPortSettings* s = m_pSettings.get();
        if (s != nullptr && s->m_bSendWakeupChar) {
            const BYTE wakeup = s->m_byWakeupChar;
            WriteBytes(&wakeup, 1);
            // The instrument needs this long to wake up before it takes the message.
            if (s->m_lWakeupCharDelay > 0) Sleep(static_cast<DWORD>(s->m_lWakeupCharDelay));
        }
        result = CSerialPort::Transmit(text);
    }
    // Both branches come through here. A return before this line would leave the transmission
    // marked as running, and IsIdle would keep answering FALSE.
    OnTxEnd();
    return result;
}

// ---- state ----

void CRoutedComPort::OnRxStart() {
    if (m_Activity.RxStart()) m_IdleWatch.Wake();
}

void CRoutedComPort::OnRxEnd() { m_Activity.RxEnd(); }

void CRoutedComPort::OnTxStart() { m_Activity.TxStart(); }

void CRoutedComPort::OnTxEnd() { m_Activity.TxEnd(); }

// The end of a reception is found by silence: FALSE while data has arrived within kSilenceMs, so
// the watch goes on polling. Otherwise the reception is marked as ended, which also happens when
// none was running.
BOOL CRoutedComPort::CheckReceiveEnd() {
    if (m_Activity.IsReceiving() && !m_Activity.ReceivingButSilentFor(CIdleWatch::kSilenceMs)) return FALSE;
    OnRxEnd();
    return TRUE;
}

BOOL CRoutedComPort::IsIdle() {
    // Without settings the limits equal the defaults of CRoutedComPortSettings.
    const LONG txIdle = m_pSettings ? m_pSettings->m_lTxIdleTime : 10000;
    const LONG rxIdle = m_pSettings ? m_pSettings->m_lRxIdleTime : 2000;
    DWORD sinceTransmit = 0, sinceReceive = 0;
    if (!m_Activity.GetIdleTimes(sinceTransmit, sinceReceive)) return FALSE;
    // Both limits must be exceeded: with 10000 and 2000, a port 10001 ms after sending and 2001 ms
    // after receiving is idle, but at exactly 10000 ms it is not.
    return static_cast<LONG>(sinceTransmit) > txIdle && static_cast<LONG>(sinceReceive) > rxIdle;
}
