/*
 * Keeps a channel's open, connected and activity state, loads its settings and reports changes
 * through event handles supplied from outside. Open, connected and the handles share m_StateLock;
 * each setter notes under the lock whether something changed and signals after releasing it.
 * Receive and transmit activity is kept in m_Activity, and the idle watch ends a reception when
 * the line falls silent. The watch calls back into the object, so it starts last in the
 * constructor and must be stopped before the object goes away.
 */
#include "components/communication/channels/ChannelBase.h"

#include "clients/NodeConfigReader.h"
#include "platform/threads/sync.h"

CChannelBase::CChannelBase(const CString& name)
    : m_strName(name), m_ErrorLog("linkhub.dll", "CChannelBase"), m_Log("CommunicationLog.txt") {
    m_ErrorLog.Open();
    // Each queue gets the index of its event in m_hEvents. Those handles are null until
    // SetChannelEvents is called, and signals before that are dropped.
    m_XmlQueue.eventSlot = kChannelEventXmlQueued;
    m_XmlQueue.fullText = "InMessageBuffer Full!\r\n";
    m_XmlQueue.queuedText = "OnNewXMLMessage()\r\n";
    m_FtpQueue.eventSlot = kChannelEventFileTransferQueued;
    m_FtpQueue.fullText = "FTP message buffer Full!\r\n";
    m_FtpQueue.queuedText = "OnNewFTPMessage()\r\n";
    m_SdtQueue.eventSlot = kChannelEventDataTransferQueued;
    m_SdtQueue.fullText = "Sdt message buffer Full!\r\n";
    m_SdtQueue.queuedText = "OnNewSdtMessage()\r\n";
    m_RoutingQueue.eventSlot = kChannelEventRoutingQueued;
    m_RoutingQueue.fullText = "Routing Message Buffer Full!\r\n";
    m_TestQueue.eventSlot = kChannelEventTestQueued;
    m_TestQueue.limit = kTestQueueLimit;
    // Started after the queues are set up, because the callback uses this object from then on.
    m_IdleWatch.Start([this] { return CheckReceiveEnd(); });
}

// A derived channel has already stopped the watch by the class's rule, so Stop can run a second
// time here.
CChannelBase::~CChannelBase() { m_IdleWatch.Stop(); }

CString CChannelBase::GetName() { return m_strName; }

void CChannelBase::OnIdle() {}

void CChannelBase::OnRecordSent() {}

BOOL CChannelBase::LoadConfig(CNodeConfigReader* pNode) {
    // These values apply when no node is given: retransmission on with two frames, and the debug
    // log off.
    LONG maxSize = -1;
    BOOL retransmit = TRUE;
    LONG bufferSize = 2;
    BOOL debugLog = FALSE;
    BOOL allRead = FALSE;
    if (pNode != nullptr) {
        allRead = TRUE;
        // The &= does not short-circuit, so a failed read lowers the result but the remaining
        // settings are still read.
        allRead &= pNode->GetLongValue(kCategoryUserMaintenance, "Common Settings", "Log Files Max Size", &maxSize, 0);
        allRead &= pNode->GetBoolValue(kCategoryUserMaintenance, "Common Settings", "Enable Retransmit", &retransmit, 0);
        allRead &= pNode->GetLongValue(kCategoryUserMaintenance, "Common Settings", "Retransmit Buffer Size", &bufferSize, 0);
        allRead &= pNode->GetBoolValue(kCategoryUserMaintenance, m_strName + " Settings", "Enable Debug Log", &debugLog, 0);
    }
    // A channel named "Port 1" would log to "Port1ChannelLog.txt".
    CString file = m_strName + "ChannelLog.txt";
    file.Remove(' ');
    // Log and retransmission settings are applied even when a read failed; the caller learns of it
    // only from the result.
    SetDebugLog(debugLog, file, maxSize);
    SetRetransmit(retransmit, bufferSize);
    return allRead ? TRUE : FALSE;
}

// Reads straight into the members, where LoadConfig uses locals; without a node the members keep
// their values.
BOOL CChannelBase::LoadDataOptions(CNodeConfigReader* pNode) {
    if (pNode == nullptr) return FALSE;
    const CString category = m_strName + " Data Options";
    BOOL allRead = TRUE;
    allRead &= pNode->GetLongValue(kCategorySystemConfiguration, category, "Recorder Groups", &m_lRecorderGroups, 0);
    allRead &= pNode->GetBoolValue(kCategorySystemConfiguration, category, "Override Forward Disabled Function",
                                   &m_bOverrideForwardDisabled, 0);
    allRead &= pNode->GetBoolValue(kCategorySystemConfiguration, category, "Limit Record Frequency", &m_bLimitRecordFrequency, 0);
    allRead &= pNode->GetLongValue(kCategorySystemConfiguration, category, "Records Denominator", &m_lRecordsDenominator, 0);
    return allRead ? TRUE : FALSE;
}

void CChannelBase::SetDebugLog(BOOL enable, const CString& fileName, long maxSize) {
    // Taken before Set changes it, so that a call repeating the current setting writes neither
    // line.
    const BOOL was = m_Log.IsEnabled();
    if (was && !enable) m_Log.Write("Debuging Disabled.");
    m_Log.Set(enable, fileName, maxSize);
    if (enable && !was) m_Log.Write("Debuging Enabled.\r\n\r\n");
}

// A null array clears all slots. The handles are only copied and never closed here, so they remain
// the caller's. Another thread may have copied an old handle just before the swap, so an old event
// can still be set once after this returns.
void CChannelBase::SetChannelEvents(const HANDLE* events, HANDLE comStatusEvent) {
    CSingleLock lock(&m_StateLock, TRUE);
    for (int i = 0; i < kChannelEventCount; ++i) m_hEvents[i] = events != nullptr ? events[i] : nullptr;
    m_hComStatusEvent = comStatusEvent;
}

void CChannelBase::SetChannelEvent(int slot) {
    HANDLE event = nullptr;
    {
        CSingleLock lock(&m_StateLock, TRUE);
        // A slot outside the array leaves the handle null, and the call does nothing.
        if (slot >= 0 && slot < kChannelEventCount) event = m_hEvents[slot];
    }
    if (event != nullptr) SetEvent(event);
}

void CChannelBase::SetComStatusEvent() {
    HANDLE event = nullptr;
    {
        CSingleLock lock(&m_StateLock, TRUE);
        event = m_hComStatusEvent;
    }
    if (event != nullptr) SetEvent(event);
}

void CChannelBase::SetOpen(BOOL open) {
    BOOL changed = FALSE;
    {
        CSingleLock lock(&m_StateLock, TRUE);
        // Compared as truth values, so a BOOL of 2 on a channel already at TRUE is no change and
        // sets no event.
        changed = (m_bOpen != FALSE) != (open != FALSE);
        m_bOpen = open ? TRUE : FALSE;
    }
    if (changed) SetChannelEvent(kChannelEventStateChanged);
}

void CChannelBase::SetConnected(BOOL connected) {
    BOOL changed = FALSE;
    {
        CSingleLock lock(&m_StateLock, TRUE);
        changed = (m_bConnected != FALSE) != (connected != FALSE);
        m_bConnected = connected ? TRUE : FALSE;
    }
    // Leaves before the log line, so repeated reports of the same state neither fill the log nor
    // set the event.
    if (!changed) return;
    m_Log.Write(connected ? "Channel Connected\r\n" : "Channel Disonnected\r\n");
    SetChannelEvent(kChannelEventStateChanged);
}

BOOL CChannelBase::IsOpen() {
    CSingleLock lock(&m_StateLock, TRUE);
    return m_bOpen;
}

BOOL CChannelBase::IsConnected() {
    CSingleLock lock(&m_StateLock, TRUE);
    return m_bConnected;
}

BOOL CChannelBase::IsReceiving() { return m_Activity.IsReceiving() ? TRUE : FALSE; }

BOOL CChannelBase::IsTransmitting() { return m_Activity.IsTransmitting() ? TRUE : FALSE; }

void CChannelBase::OnRxStart() {
    if (!m_Activity.RxStart()) return;
    // The watch then polls CheckReceiveEnd, which ends the reception if the transport never
    // reports an end.
    m_IdleWatch.Wake();
    SetComStatusEvent();
}

void CChannelBase::OnRxEnd() {
    // The transport and the idle watch can both get here for one reception; the event is set only
    // when RxEnd returns true.
    if (m_Activity.RxEnd()) SetComStatusEvent();
}

void CChannelBase::OnTxStart() {
    if (m_Activity.TxStart()) SetComStatusEvent();
}

void CChannelBase::OnTxEnd() {
    if (m_Activity.TxEnd()) SetComStatusEvent();
}

BOOL CChannelBase::CheckReceiveEnd() {
    // FALSE keeps the watch polling while data still arrives. Silence for kSilenceMs, or a
    // reception that has already ended, goes on to the end below.
    if (m_Activity.IsReceiving() && !m_Activity.ReceivingButSilentFor(CIdleWatch::kSilenceMs)) return FALSE;
    // Not the virtual: the watch may still run while a derived channel is being destroyed.
    CChannelBase::OnRxEnd();
    return TRUE;
}

BOOL CChannelBase::GetIdleTimes(DWORD& transmitIdleMs, DWORD& receiveIdleMs) {
    return m_Activity.GetIdleTimes(transmitIdleMs, receiveIdleMs);
}
