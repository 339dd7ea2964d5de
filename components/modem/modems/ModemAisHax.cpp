// The AIS unit with broadcast acknowledgement: one message at a time, the acknowledgement or its
// time-out, and the position reports the unit gives on request.
#include "components/modem/modems/ModemAisHax.h"

#include "common/IntegerText.h"
#include "common/NmeaSentence.h"

CModemAisHax::CModemAisHax(HANDLE hErrorLog) : CModemComPort("ModemManager", hErrorLog) {
    m_ErrorLog.SetClassName("CModemAisHax");
    m_HaxPosition.Reset();
}

CModemAisHax::~CModemAisHax() { StopModule(); }

CModemSettings* CModemAisHax::CreateSettings() { return new CAisHaxSettings(); }

BOOL CModemAisHax::LoadConfig(CXmlSensorInformation* pSensorInfo) {
    if (!LoadBaseConfig(pSensorInfo)) return FALSE;
    // The new format starts with the position the unit reported last.
    GivePositionToFormat();
    return TRUE;
}

BOOL CModemAisHax::HandleNewDataReady(int nGroup) {
    WriteModemLog("NewDataReady()\r\n");
    return CModemComPort::HandleNewDataReady(nGroup);
}

BOOL CModemAisHax::DeliverModemData(const CString& strText) {
    // The flag is taken before the write: an acknowledgement that comes back at once finds it set.
    bool expected = false;
    if (!m_bMessageOutstanding.compare_exchange_strong(expected, true)) return FALSE;
    if (!Transmit(strText)) {
        m_bMessageOutstanding.store(false);
        return FALSE;
    }
    ScheduleManageModem(Now().Plus(kAcknowledgeTimeoutMs), TRUE);
    return TRUE;
}

BOOL CModemAisHax::InitializeDataSession() {
    const BOOL result = CModemComPort::InitializeDataSession();
    SetComPortWakeup(GetComPortNumber(), TRUE);
    return result;
}

BOOL CModemAisHax::ManageModem() {
    if (!m_bMessageOutstanding.load()) return TRUE;
    ScheduleManageModem(Now(), FALSE);
    // An acknowledgement that came meanwhile has already counted the message.
    if (!m_bMessageOutstanding.exchange(false)) return TRUE;
    m_Counters.Add(CModemCounters::FAILED_TRANSMISSIONS);
    SignalStatusChanged();
    return TRUE;
}

BOOL CModemAisHax::UpdateGPSData() {
    {
        CSingleLock lock(&m_GPSLock, TRUE);
        m_GPSData = m_HaxPosition;
    }
    SignalStatusChanged();
    return TRUE;
}

BOOL CModemAisHax::IsIdle() { return m_bMessageOutstanding.load() ? FALSE : CModemComPort::IsIdle(); }

void CModemAisHax::RecoverFromSleep() {
    WriteModemLog("RecoverFromSleep()\r\n");
    CModemComPort::RecoverFromSleep();
}

void CModemAisHax::GetHaxPosition(CGPSData* pData) {
    if (pData == nullptr) return;
    CSingleLock lock(&m_GPSLock, TRUE);
    *pData = m_HaxPosition;
}

// ---- the unit's sentences ----

void CModemAisHax::OnNewFrame(const CString& strLine) {
    CString talker, formatter;
    CStringArray fields;
    if (!SplitNmeaSentence(strLine, &talker, &formatter, &fields)) return;
    if (formatter == "TXT") {
        long first = 0, second = 0, third = 0;
        CString text;
        if (ParseIntegerTriple(fields, &first, &second, &third, &text)) {
            OnNewTXTMessage(first, second, third, text);
        } else {
            WriteModemLog("TXT Message is not valid\r\n");
        }
    } else if (formatter == "HAX") {
        CSystemTime time;
        long value = 0;
        double longitude = 0.0, latitude = 0.0;
        if (ParseNmeaHax(fields, &time, &value, &longitude, &latitude))
            OnNewHAXMessage(time, value, longitude, latitude);
    } else if (formatter == "ABK") {
        if (fields.GetSize() != 4) {
            WriteModemLog("ABK Message is not valid\r\n");
            return;
        }
        long messageID = -1, type = -1;
        if (!ParseInteger(fields.GetAt(2), &messageID)) messageID = -1;
        if (!ParseInteger(fields.GetAt(3), &type)) type = -1;
        if (messageID == 8) OnNewABKMessage(type);
    }
}

void CModemAisHax::OnNewTXTMessage(long, long, long, const CString&) {
    WriteModemLog("OnNewTXTMessage()\r\n");
    if (m_bMessageOutstanding.load()) return;
    // The unit sends its texts in bursts: one query a second is enough.
    const CSystemTime now = Now();
    {
        CSingleLock lock(&m_QueryLock, TRUE);
        if (m_bQueried) {
            const LONGLONG since = now.DiffMs(m_LastQuery);
            // A clock set back lets the next query go at once.
            if (since >= 0 && since < kQueryIntervalMs) return;
        }
        m_LastQuery = now;
        m_bQueried = TRUE;
    }
    if (!Transmit("$PTHAX\r\n")) WriteModemLog("Failed to transmitt message\r\n");
}

void CModemAisHax::OnNewHAXMessage(const CSystemTime& positionTime, long lValue, double dLongitude,
                                   double dLatitude) {
    CString line;
    line.Format("OnNewHAXMessage(%s, %d, %lf, %lf)\r\n", positionTime.GetDateTimeString().GetString(),
                static_cast<int>(lValue), dLongitude, dLatitude);
    WriteModemLog(line);
    // The fix is stamped with the logger's time (its age is judged by it); the delivery is armed
    // on the scheduler's clock.
    StoreHaxPosition(CSystemTime::GetCurrentTime(), positionTime, dLongitude, dLatitude);
    ScheduleDeliverModemData(Now(), TRUE);
}

void CModemAisHax::StoreHaxPosition(const CSystemTime& now, const CSystemTime& positionTime, double dLongitude,
                                    double dLatitude) {
    {
        CSingleLock lock(&m_GPSLock, TRUE);
        m_HaxPosition.Reset();
        m_HaxPosition.Set(CGPSData::STATUS_VALID, now, dLongitude, dLatitude, 0.0);
        m_HaxPosition.SetSecondTime(positionTime);
    }
    GivePositionToFormat();
}

void CModemAisHax::GivePositionToFormat() {
    CGPSData position;
    GetHaxPosition(&position);
    if (position.GetStatus() != CGPSData::STATUS_VALID) return;
    CSingleLock lock(&DeliveryLock(), TRUE);
    if (CModemFormatBase* format = FormatLocked()) format->SetGPSData(position);
}

void CModemAisHax::OnNewABKMessage(long lType) {
    WriteModemLog("OnNewABKMessage()\r\n");
    ScheduleManageModem(Now(), FALSE);
    // Only the acknowledgement of the message in flight counts: a late one after the time-out
    // was already counted as failed.
    if (!m_bMessageOutstanding.exchange(false)) return;
    m_Counters.Add(lType == 3 ? CModemCounters::MESSAGES_TRANSMITTED : CModemCounters::FAILED_TRANSMISSIONS);
    SignalStatusChanged();
}

// ---- status ----

BOOL CModemAisHax::GetModemStatus(CModemStatus& status) {
    return FillModemStatus(status,
                           {{"AiS Session", IsDataSessionActive() ? "Active" : "Stopped"},
                            {"Messages Delivered", CounterText(CModemCounters::MESSAGES_DELIVERED)},
                            {"Messages Transmitted", CounterText(CModemCounters::MESSAGES_TRANSMITTED)},
                            {"Failed Transmissions", CounterText(CModemCounters::FAILED_TRANSMISSIONS)},
                            {"Payload Bytes Delivered", CounterText(CModemCounters::PAYLOAD_BYTES_DELIVERED)},
                            {"Comport Bytes Transmitted", CounterText(CModemCounters::COMPORT_BYTES_TRANSMITTED)},
                            {"Comport Bytes Received", CounterText(CModemCounters::COMPORT_BYTES_RECEIVED)},
                            {"Modem Errors", CounterText(CModemCounters::MODEM_ERRORS)}});
}
