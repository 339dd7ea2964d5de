/*
 * Connects a service's socket events with its line handler, its configuration and its two text
 * logs. Received text goes from OnReceive into a buffer, from which ProcessReceiveBuffer cuts
 * lines for the derived class's ProcessLine; outgoing text passes through Transmit. Setup has to
 * run before LoadConfig, since it forms the node ID that selects the configuration and names the
 * log files. Both logs start switched off, and LoadConfig sets them from the configuration.
 */
#include "components/netservice/NetworkServiceBase.h"

#include "common/FileUtils.h"
#include "common/SystemTime.h"
#include "common/TextConversions.h"
#include "platform/device/device.h"
#include "platform/threads/sync.h"

namespace {

CString NowText() { return CSystemTime::GetCurrentTime().FormatISO8601(TRUE); }

}  // namespace

CNetworkServiceBase::CNetworkServiceBase(const CString& strModule, const CString& strClass)
    : m_ErrorLog(strModule, strClass) {
    m_ErrorLog.Open();
}

CNetworkServiceBase::~CNetworkServiceBase() = default;

void CNetworkServiceBase::OnOpen() { m_bOpen = TRUE; }

void CNetworkServiceBase::OnClosed() { m_bOpen = FALSE; }

void CNetworkServiceBase::OnConnected() {
    // A line cut short by the end of the last connection does not run into the first of this one.
    m_strReceiveBuffer.Empty();
    // Left set, this flag would throw away the first line of the new connection as the tail of an
    // old one.
    m_bDiscardingLine = FALSE;
    m_bConnected = TRUE;
}

void CNetworkServiceBase::OnDisconnected() { m_bConnected = FALSE; }

void CNetworkServiceBase::OnReceive(const CString& strText) {
    if (strText.IsEmpty()) return;
    // Logged before the split into lines, so the log shows the text as it arrived, with its CR LF
    // and any part dropped later.
    WriteCommunicationLog(strText, FALSE, TRUE, FALSE);
    m_strReceiveBuffer += strText;
    ProcessReceiveBuffer();
}

void CNetworkServiceBase::ProcessReceiveBuffer() {
    for (;;) {
        const int end = m_strReceiveBuffer.Find("\r\n");
        if (end < 0) break;
        if (m_bDiscardingLine) {
            // The end of an overlong line: its tail goes as well.
            m_bDiscardingLine = FALSE;
            m_strReceiveBuffer = m_strReceiveBuffer.Mid(end + 2);
            continue;
        }
        CString line = m_strReceiveBuffer.Left(end);
        // The line leaves the buffer before ProcessLine runs, so the handler finds only the unread
        // rest there. From "AB\r\nCD" it gets "AB", and "CD" waits for more text.
        m_strReceiveBuffer = m_strReceiveBuffer.Mid(end + 2);
        ProcessLine(line);
    }
    // Only the unfinished rest is measured; a line whose CR LF is already in the buffer has gone
    // to ProcessLine, whatever its length.
    if (m_strReceiveBuffer.GetLength() > kMaxLineLength) {
        // Keep a CR at the end: it may start the CR LF of the next chunk.
        const BOOL keepCr = m_strReceiveBuffer[m_strReceiveBuffer.GetLength() - 1] == '\r';
        CString text;
        text.Format("Received line longer than %d characters, %d characters dropped\r\n", kMaxLineLength,
                    m_strReceiveBuffer.GetLength() - (keepCr ? 1 : 0));
        WriteServiceLog(text);
        // A line that keeps overflowing is written to the service log each time, but to the error
        // log only once.
        if (!m_bDiscardingLine) m_ErrorLog.LogError("OnReceive(CString&)", "Error", "Received line too long, dropped");
        // With 65540 characters ending in CR, 65539 count as dropped and the CR stays. If
        // "\nNEXT\r\n" follows, the buffer starts with CR LF, which ends the discarding, and
        // "NEXT" is delivered.
        m_strReceiveBuffer = keepCr ? CString("\r") : CString();
        m_bDiscardingLine = TRUE;
    }
}

BOOL CNetworkServiceBase::Setup(CXmlLayoutNetworkService* pService, CXmlLayoutNetworkServiceType* pType,
                                const CComInterfacePtr<IConfigManager>& configManager, CStorageManagerClient*) {
    // The base class never assigns m_pConfig; the derived class must set it before this call.
    if (pService == nullptr || pType == nullptr || m_pConfig == nullptr) return FALSE;
    m_strNodeID.Format("%s-%d", pType->m_ProductNumber.GetValue().GetString(),
                       static_cast<int>(pService->m_Instance.GetInt()));
    return m_pConfig->Create(configManager, m_strNodeID);
}

BOOL CNetworkServiceBase::LoadConfig(CXmlSensorInformation*) {
    WriteServiceLog("LoadConfig\r\n");
    if (m_pConfig == nullptr) return FALSE;
    // One unreadable property is enough to end here, and then both logs keep their previous state,
    // file and size limit.
    if (m_pConfig->Load() != 0) {
        m_ErrorLog.LogDeepError("LoadConfig()", "Error", "LoadConfig failed");
        WriteServiceLog("LoadConfig failed\r\n");
        return FALSE;
    }
    EnableCommunicationLog(m_pConfig->m_bEnableCommunicationLog, "CommunicationLog_" + m_strNodeID + ".txt",
                           m_pConfig->m_lLogFilesMaxSize);
    EnableServiceLog(m_pConfig->m_bEnableEventLog, "ServiceLog_" + m_strNodeID + ".txt",
                     m_pConfig->m_lLogFilesMaxSize);
    return TRUE;
}

void CNetworkServiceBase::TimeAdjustmentCommmitted(LONGLONG) {}

BOOL CNetworkServiceBase::OpenAsClient(const CString& strAddress, long lPort) {
    CString event;
    event.Format("Open as client (Address = %s, Port = %d)\r\n", strAddress.GetString(), static_cast<int>(lPort));
    WriteCommunicationLog(event, FALSE, FALSE, FALSE);
    m_strReceiveBuffer.Empty();
    m_bDiscardingLine = FALSE;
    if (strAddress.GetLength() > 15 || !ConnectToAddress(strAddress.GetString(), lPort, 0, -1)) {
        WriteCommunicationLog("Open failed!\r\n", FALSE, FALSE, FALSE);
        return FALSE;
    }
    return TRUE;
}

BOOL CNetworkServiceBase::Close() {
    WriteCommunicationLog("Close\r\n", FALSE, FALSE, FALSE);
    if (!Stop()) {
        WriteCommunicationLog("Close failed!\r\n", FALSE, FALSE, FALSE);
        return FALSE;
    }
    return TRUE;
}

long CNetworkServiceBase::Transmit(const CString& strText) {
    // Logged before Send, so the entry is there even if sending fails.
    WriteCommunicationLog(strText, TRUE, FALSE, FALSE);
    const std::string bytes = BytesFromText8(strText);
    return Send(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<long>(bytes.size()));
}

void CNetworkServiceBase::EnableCommunicationLog(BOOL bEnable, const CString& strFile, long lMaxSize) {
    CSingleLock lock(&m_CommLogLock, TRUE);
    const BOOL enable = bEnable ? TRUE : FALSE;
    const BOOL changed = enable != m_bCommLogOn;
    // The closing entry must be written while the log is still on and the old file name is set;
    // the opening entry below needs the new values. Both calls take m_CommLogLock a second time on
    // this thread, so the lock has to be re-entrant.
    if (changed && !enable) WriteCommunicationLog("Logging disabled by user\r\n", FALSE, FALSE, FALSE);
    m_lCommLogMax = lMaxSize;
    m_strCommLogFile = strFile;
    m_bCommLogOn = enable;
    if (changed && enable) WriteCommunicationLog("Start socket log\r\n", FALSE, FALSE, TRUE);
}

void CNetworkServiceBase::EnableServiceLog(BOOL bEnable, const CString& strFile, long lMaxSize) {
    CSingleLock lock(&m_ServiceLogLock, TRUE);
    const BOOL enable = bEnable ? TRUE : FALSE;
    // Without a change of state no entry is written, but a new file name or size limit still takes
    // effect.
    const BOOL changed = enable != m_bServiceLogOn;
    if (changed && !enable) WriteServiceLog("Logging disabled by user\r\n");
    m_lServiceLogMax = lMaxSize;
    m_strServiceLogFile = strFile;
    m_bServiceLogOn = enable;
    if (changed && enable) WriteServiceLog("Start network service log\r\n");
}

BOOL CNetworkServiceBase::WriteCommunicationLog(const CString& strText, BOOL bTx, BOOL bRx, BOOL bStartNew) {
    CSingleLock lock(&m_CommLogLock, TRUE);
    // A log that is switched off counts as success, so FALSE always comes from the file write.
    if (!m_bCommLogOn) return TRUE;
    const DWORD tick = m_CommLogTicks ? m_CommLogTicks() : GetTickCount();
    // Unsigned subtraction survives the wrap of the tick count: from 0xFFFFFFF0 to 0x10 it gives
    // 32 ms. The gap runs from the previous entry, not from the header, so sends at 1000, 1250 and
    // 1500 share one header, while one at 1801 starts another.
    if (tick - m_dwLastTick > kCommLogJoinMs) m_bLastTx = m_bLastRx = FALSE;
    m_dwLastTick = tick;
    CString entry;
    if (bTx) {
        entry = m_bLastTx ? strText : "\r\n[Tx " + NowText() + "]:\r\n" + strText;
        m_bLastTx = TRUE;
        m_bLastRx = FALSE;
    } else if (bRx) {
        entry = m_bLastRx ? strText : "\r\n[Rx " + NowText() + "]:\r\n" + strText;
        m_bLastRx = TRUE;
        m_bLastTx = FALSE;
    } else {
        entry = "\r\n[Event " + NowText() + "]:\r\n" + strText;
        // An event breaks the run, so the next text in either direction gets its own header.
        m_bLastTx = m_bLastRx = FALSE;
    }
    return WriteRotatingLog(kLogFolder, m_strCommLogFile, entry, bStartNew, static_cast<int>(m_lCommLogMax));
}

void CNetworkServiceBase::SetCommLogTickClock(std::function<DWORD()> clock) {
    CSingleLock lock(&m_CommLogLock, TRUE);
    m_CommLogTicks = std::move(clock);
}

BOOL CNetworkServiceBase::WriteServiceLog(const CString& strText, BOOL bTimestamp, BOOL bStartNew) {
    // FALSE here means that the lock was not obtained and nothing was written.
    if (!m_ServiceLogLock.Lock(2000)) return FALSE;
    BOOL result = TRUE;
    if (m_bServiceLogOn) {
        const CString text = bTimestamp ? NowText() + "\t" + strText : strText;
        result = WriteRotatingLog(kLogFolder, m_strServiceLogFile, text, bStartNew, static_cast<int>(m_lServiceLogMax));
    }
    m_ServiceLogLock.Unlock();
    return result;
}
