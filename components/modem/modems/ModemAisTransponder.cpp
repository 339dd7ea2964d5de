// The AIS transponder: AIS messages at once or after the next valid fix, and the transponder's
// reports in the modem log.
#include "components/modem/modems/ModemAisTransponder.h"

#include "common/NmeaSentence.h"

CModemAisTransponder::CModemAisTransponder(HANDLE hErrorLog)
    : CModemGpsReceiver(hErrorLog, "CModemAisTransponder") {}

CModemAisTransponder::~CModemAisTransponder() { StopModule(); }

CModemSettings* CModemAisTransponder::CreateSettings() { return new CAisTransponderSettings(); }

LONG CModemAisTransponder::TransmitSchedule() {
    std::shared_ptr<CAisTransponderSettings> settings =
        std::dynamic_pointer_cast<CAisTransponderSettings>(GetSettings());
    // Settings that are missing or of another type count as schedule 1, so a message is then held
    // for a fix instead of being written at once.
    return settings ? settings->m_lTransmitSchedule : 1;
}

BOOL CModemAisTransponder::LoadConfig(CXmlSensorInformation* pSensorInfo) {
    if (!GetSettings()) {
        m_ErrorLog.LogDeepError("LoadConfig()", "Error", "pConfig is NULL");
        return FALSE;
    }
    // The GPS receiver's loading logs its own failure ("LoadConfig failed").
    return CModemGpsReceiver::LoadConfig(pSensorInfo);
}

void CModemAisTransponder::SetPendingMessage(const CString& strText) {
    CSingleLock lock(&m_PendingLock, TRUE);
    // There is one slot and no queue: if B arrives while A is still held, A is lost with this log
    // line and only B goes out.
    if (!m_strPendingMessage.IsEmpty()) WriteModemLog("Previous message was not transmitted\r\n");
    m_strPendingMessage = strText;
}

CString CModemAisTransponder::TakePendingMessage(BOOL bEmpty) {
    CSingleLock lock(&m_PendingLock, TRUE);
    // Copy and clear happen under one lock, so a message set by another thread cannot slip in
    // between and be wiped unsent.
    const CString text = m_strPendingMessage;
    if (bEmpty) m_strPendingMessage.Empty();
    return text;
}

int CModemAisTransponder::GetPendingLength() {
    CSingleLock lock(&m_PendingLock, TRUE);
    return m_strPendingMessage.GetLength();
}

BOOL CModemAisTransponder::DeliverModemData(const CString& strText) {
    switch (TransmitSchedule()) {
        case 0:
            if (!Transmit(strText)) {
                m_ErrorLog.LogDeepError("DeliverModemData(CString&)", "Error", "Failed to Transmit AIS Message");
                return FALSE;
            }
            return TRUE;
        // TRUE here means held, not sent; a later write failure shows up only in ManageModem.
        case 1: SetPendingMessage(strText); return TRUE;
        default: return TRUE;  // neither held nor sent
    }
}

BOOL CModemAisTransponder::InitializeDataSession() {
    ClearCommandQueue();
    return CModemGpsReceiver::InitializeDataSession();
}

BOOL CModemAisTransponder::ManageModem() {
    if (TransmitSchedule() != 1) return TRUE;
    const CString message = TakePendingMessage(TRUE);
    WriteModemLog("Devlivering AIS message\r\n");
    if (message.IsEmpty()) m_ErrorLog.LogDeepError("ManageModem()", "Error", "AIS Message was Empty");
    BOOL result = TRUE;
    if (!Transmit(message)) {
        m_ErrorLog.LogDeepError("ManageModem()", "Error", "Failed to Transmit AIS Message");
        result = FALSE;
    }
    // The slot was emptied above, so the wakeup can go, unless a new message arrived during the
    // write and still needs a fix.
    if (CanReleaseWakeup()) EnableWakeup(FALSE);
    return result;
}

BOOL CModemAisTransponder::CanReleaseWakeup() {
    if (!CModemGpsReceiver::CanReleaseWakeup()) return FALSE;
    return TransmitSchedule() != 1 || GetPendingLength() == 0 ? TRUE : FALSE;
}

void CModemAisTransponder::OnGpsFixReady() {
    if (TransmitSchedule() != 1 || GetPendingLength() == 0) return;
    CSystemTime armed;
    // A time already armed stays. With a fix at 0 ms the write is due at 5000 ms, and a fix at
    // 1000 ms does not move it; re-arming on each fix could postpone the write without end.
    if (GetManageModemTime(armed)) return;
    WriteModemLog("Transponder is ready, schedule transmission\r\n");
    ScheduleManageModem(Now().Plus(kTransmissionDelayMs), TRUE);
}

void CModemAisTransponder::OnNewFrame(const CString& strLine) {
    CString talker, formatter;
    CStringArray fields;
    // A line that is not a sentence is nothing to the GPS receiver either.
    if (!SplitNmeaSentence(strLine, &talker, &formatter, &fields)) return;
    if (formatter == "ABK") {
        WriteModemLog("Message 8 Accepted: " + strLine + "\r\n");
        CountSentence(COUNT_NMEA);
    } else if (formatter == "VDO") {
        long count = 0, number = 0, sequence = 0, type = -1;
        CString channel, payload, error;
        if (!ParseNmeaShortIntegers(fields, &count, &number, &sequence, &channel, &payload, &type, &error)) {
            WriteModemLog("Failed to parse VDO: " + error + "\r\n");
            // A VDO that cannot be parsed here is still offered to the GPS side.
            HandleGpsSentence(formatter, fields);
            return;
        }
        CString line;
        if (type == 8) {
            line.Format("Message 8 Transmitted: %d, %d, %d, %s\r\n", static_cast<int>(count), static_cast<int>(number),
                        static_cast<int>(sequence), channel.GetString());
        } else if (type == 21 && !channel.IsEmpty()) {
            line.Format("Message 21 Transmitted: %s\r\n", channel.GetString());
        } else {
            // Other message types, and type 21 without a channel, are dropped: not logged, not
            // counted and not passed to the GPS side.
            return;
        }
        WriteModemLog(line);
        CountSentence(COUNT_NMEA);
    } else if (formatter == "ALR") {
        WriteModemLog("Warning: " + strLine + "\r\n");
        CountSentence(COUNT_NMEA);
    } else if (formatter == "TXT") {
        WriteModemLog("Info: " + strLine + "\r\n");
        CountSentence(COUNT_NMEA);
    } else {
        HandleGpsSentence(formatter, fields);
    }
}

BOOL CModemAisTransponder::GetModemStatus(CModemStatus& status) { return FillAisStatus(status); }
