// The H-2221 transmitter's reports ("ReadStatus", "ReadLastTxStatus", "ReadGPS"), its status
// cache, the modem status shown by the touch GUI and the transmitter's time texts.
//
// A report is read into local texts and only then stored in the cache under the status lock: no
// lock is held while the transmitter is waited for.
#include <cstdlib>

#include "components/modem/modems/ModemH2221.h"

namespace {

// The leading decimal number of a text (0 without leading digits), as the counters of the
// report are read; a value beyond int is cut to int's range.
int H2221LeadingNumber(const CString& text) {
    // Reading stops at the first character that is not a digit, so "120 chars" gives 120, and an
    // empty text gives 0.
    const long value = std::strtol(text.GetString(), nullptr, 10);
    // Where long has 64 bits the conversion to int below could change the value or its sign, so it
    // is limited first.
    if (value > 0x7FFFFFFFL) return 0x7FFFFFFF;
    if (value < -0x7FFFFFFFL) return -0x7FFFFFFF;
    return static_cast<int>(value);
}

}  // namespace

// ---- time texts ----

BOOL CModemH2221::ReadH2221DateTime(BOOL& bValid, CSystemTime& transmitterTime, CSystemTime& loggerTime) {
    // The return value says whether the transmitter answered, and bValid whether the answer is a
    // usable date. A caller has to look at both. The outputs are set first so that they are
    // defined on every way out.
    bValid = FALSE;
    loggerTime = CSystemTime::GetCurrentTime();
    transmitterTime = CSystemTime::GetDefaultTime();
    CString date, time;
    if (!QueryH2221Value("Date", date)) return FALSE;
    // Taken again just before the time is asked for, so that the two clocks can be compared
    // without the duration of the date query in between.
    loggerTime = CSystemTime::GetCurrentTime();
    if (!QueryH2221Value("Time", time)) return FALSE;
    // A date or time that does not parse is not valid (a GPS time sync follows), never a wrong time.
    CSystemTime parsed;
    if (ParseH2221DateTime(date, time, parsed)) {
        transmitterTime = parsed;
        // A date that parses may still come from a clock that was not set. A year of 2012 or later
        // is accepted, while 2011 or earlier is not.
        bValid = parsed.GetSystemTime().wYear > 2011 ? TRUE : FALSE;
    }
    return TRUE;
}

BOOL CModemH2221::ValidateH2221DateTime(BOOL& bValid) {
    CSystemTime transmitterTime, loggerTime;
    if (!ReadH2221DateTime(bValid, transmitterTime, loggerTime)) return FALSE;
    // An invalid date is still a successful call. VerifyTransmitterReady starts the GPS sync on
    // that result, but gives up for this run when FALSE is returned.
    if (bValid) {
        WriteModemLog("H2221Time: " + transmitterTime.FormatISO8601(TRUE) + ", KelpstreamTime: " +
                      loggerTime.FormatISO8601(TRUE) + "\r\n");
    } else {
        WriteModemLog("DATE/Time not valid, need GPS sync\r\n");
    }
    return TRUE;
}

// ---- reports ----

BOOL CModemH2221::ExtractReportValue(const CString& strLine, const CString& strPrefix, CString& strValue) {
    // On a mismatch strValue is left as it was. For the prefix "Timed Buffer Chars=" the line
    // "Timed Buffer Chars= 120" gives "120"; a line that ends after the prefix gives an empty text
    // and still counts as a match.
    if (strLine.GetLength() < strPrefix.GetLength() || strLine.Left(strPrefix.GetLength()) != strPrefix)
        return FALSE;
    strValue = strLine.Mid(strPrefix.GetLength());
    strValue.Trim();
    return TRUE;
}

BOOL CModemH2221::ReadReport(const char* pszRequest, const char* pszMethod, int nLastIndex,
                             std::initializer_list<ReportField> fields, BOOL bSignalOnTimeout,
                             const char* pszWholeLine, CString* pWholeLine) {
    // Taken before the request is sent, so one time limit covers sending and all lines together
    // and does not start afresh with each line.
    const ULONGLONG start = TickMs();
    if (!SendCommand(pszRequest)) {
        m_ErrorLog.LogDeepError(pszMethod, "Error", "Transmit failed");
        return FALSE;
    }
    // nLastIndex is the index of the last line, counted from 0 and included. Lines without a field
    // are read as well, so that they are not left over to be taken for the answer to the next
    // command.
    for (int index = 0; index <= nLastIndex; ++index) {
        CString line;
        // The whole report has kReportTimeoutMs from the request on; a late line never counts.
        if (!WaitForResponseLine(line, start, kReportTimeoutMs)) {
            if (bSignalOnTimeout) SignalStatusChanged();
            m_ErrorLog.LogDeepError(pszMethod, "Error", "Response time out");
            return FALSE;
        }
        // Some reports can be replaced by a single line. It is recognised only as the first line,
        // and reading ends at once because waiting for more lines would run into the time limit.
        if (index == 0 && pszWholeLine != nullptr && line.Left(static_cast<int>(strlen(pszWholeLine))) == pszWholeLine) {
            *pWholeLine = line;
            return TRUE;
        }
        for (const ReportField& field : fields) {
            if (field.index != index) continue;
            // The first line that does not fit ends the reading. Fields from earlier lines have
            // already been written to the caller's texts by then.
            if (!ExtractReportValue(line, field.prefix, *field.value)) {
                CString text;
                text.Format("Response Error index %d: %s", index, line.GetString());
                m_ErrorLog.LogDeepError(pszMethod, "Error", text);
                return FALSE;
            }
        }
    }
    return TRUE;
}

BOOL CModemH2221::ReadH2221Status(CSystemTime& statusTime, CString& strTransmitter, CString& strTimeToNext,
                                  CString& strBufferChars, CString& strSuccesses, CString& strFailures) {
    const char* const method = "ReadH2221Status(CString&, CString&, CString&, CString&)";
    if (!QueryH2221Value("Transmitter", strTransmitter)) {
        m_ErrorLog.LogDeepError(method, "Error", "Read transmitter state failed");
        return FALSE;
    }
    // Taken right before the report is requested, because the time to the next transmission counts
    // from here: GetModemStatus adds the seconds to this time. When the query above fails, the
    // caller's value is kept.
    statusTime = CSystemTime::GetCurrentTime();
    // Model 2.2 sends one line more, 17 in place of 16. A wrong last index would either run into
    // the time limit or leave a line unread.
    return ReadReport("ReadStatus", method, m_strModel == "2.2" ? 16 : 15,
                      {{1, "Time to Next Self-Timed Tx=", &strTimeToNext},
                       {2, "Timed Buffer Chars=", &strBufferChars},
                       {6, "Successful Transmissions Since Powerup=", &strSuccesses},
                       {7, "Failed Transmissions Since Powerup=", &strFailures}},
                      TRUE);
}

BOOL CModemH2221::ReadH2221TransmitStatus(CString& strTxStatus, CString& strTxTime, CString& strForwardPower,
                                          CString& strReversePower, CString& strVSWR, CString& strBatteryVoltage) {
    // Emptied first because the caller stores the texts even after a failure. No value of an
    // earlier transmission can then be taken for the current one.
    for (CString* text : {&strTxStatus, &strTxTime, &strForwardPower, &strReversePower, &strVSWR, &strBatteryVoltage})
        text->Empty();
    // If there has been no transmission, the one line saying so becomes the status text and the
    // other five stay empty.
    return ReadReport("ReadLastTxStatus",
                      "ReadH2221TransmitStatus(szTxStatus, szTxTime, szFwdPwr, szRevPwr,szTxVSWR, szTxVolts)",
                      m_strModel == "2.2" ? 13 : 12,
                      {{1, "Time of last transmission=", &strTxTime},
                       {3, "Tx Status=", &strTxStatus},
                       {5, "Forward Power=", &strForwardPower},
                       {6, "Reverse Power=", &strReversePower},
                       {7, "VSWR=", &strVSWR},
                       {9, "Battery Voltage (during last Tx)=", &strBatteryVoltage}},
                      FALSE, "No transmissions since power-up", &strTxStatus);
}

BOOL CModemH2221::ReadGPS(CString& strGpsState, CString& strLatitude, CString& strLongitude, CString& strAltitude) {
    // Model 1 sends 10 lines and the others 11. A time out here is logged but not signalled,
    // unlike in ReadH2221Status.
    return ReadReport("ReadGPS", "ReadGPS(CString&, CString&, CString&, CString&, CString&)",
                      m_strModel == "1" ? 9 : 10,
                      {{1, "GPS STATE=", &strGpsState},
                       {2, "Latitude (DMS)=", &strLatitude},
                       {3, "Longitude (DMS)=", &strLongitude},
                       {4, "Altitude=", &strAltitude}});
}

// ---- the cache ----

void CModemH2221::StoreStatus(std::initializer_list<std::pair<int, const CString*>> texts, const CSystemTime* pTime) {
    // The texts of one report are stored under a single lock, so a reader sees them all or none of
    // them.
    CSingleLock lock(&m_StatusLock, TRUE);
    // A null time keeps the stored one. The indices are used unchecked and must be STATUS_
    // constants below STATUS_TEXT_COUNT.
    if (pTime != nullptr) m_StatusTime = *pTime;
    for (const auto& text : texts) m_StatusTexts[text.first] = *text.second;
}

void CModemH2221::GetStatusCache(CSystemTime& statusTime, CString (&texts)[STATUS_TEXT_COUNT]) {
    // Everything is copied in one go, so that time and texts belong together and the caller can
    // work on them without holding the lock.
    CSingleLock lock(&m_StatusLock, TRUE);
    statusTime = m_StatusTime;
    for (int i = 0; i < STATUS_TEXT_COUNT; ++i) texts[i] = m_StatusTexts[i];
}

BOOL CModemH2221::UpdateH2221Status() {
    const char* const method = "UpdateH2221Status()";
    BOOL result = TRUE;
    // A failed "Transmitter" query produces no status time: the time of the attempt is stored.
    CSystemTime statusTime = CSystemTime::GetCurrentTime();
    CString transmitter, timeToNext, bufferChars, successes, failures;
    if (!ReadH2221Status(statusTime, transmitter, timeToNext, bufferChars, successes, failures)) {
        m_ErrorLog.LogDeepError(method, "Error", "ReadH2221Status failed");
        result = FALSE;
    }
    CString gpsState, latitude, longitude, altitude;
    // Asked even if the status report failed, so that the cache gets whatever could be read. The
    // position is needed only to complete the report; just the GPS state is stored.
    if (!ReadGPS(gpsState, latitude, longitude, altitude)) {
        m_ErrorLog.LogDeepError(method, "Error", "ReadGPS failed");
        result = FALSE;
    }
    // Stored after a failure too: texts that were not read are empty and replace the old ones, so
    // the cache shows no outdated values. Callers must go by the return value before they use the
    // cache.
    StoreStatus({{STATUS_TRANSMITTER, &transmitter},
                 {STATUS_GPS_STATE, &gpsState},
                 {STATUS_TIME_TO_NEXT_TX, &timeToNext},
                 {STATUS_TIMED_BUFFER_CHARS, &bufferChars},
                 {STATUS_SUCCESSES, &successes},
                 {STATUS_FAILURES, &failures}},
                &statusTime);
    return result;
}

BOOL CModemH2221::UpdateH2221TransmitStatus() {
    CString txStatus, txTime, forward, reverse, vswr, volts;
    const BOOL result = ReadH2221TransmitStatus(txStatus, txTime, forward, reverse, vswr, volts);
    // Stored without a time, because the status time is the base for the time to the next
    // transmission and has to stay with the report that gave it.
    StoreStatus({{STATUS_TX_STATUS, &txStatus},
                 {STATUS_TX_TIME, &txTime},
                 {STATUS_FORWARD_POWER, &forward},
                 {STATUS_REVERSE_POWER, &reverse},
                 {STATUS_VSWR, &vswr},
                 {STATUS_BATTERY_VOLTAGE, &volts}},
                nullptr);
    return result;
}

BOOL CModemH2221::WakeAndReadStatus(const char* pszMethod, BOOL bTransmitStatus) {
    const char* failed = nullptr;
    // The steps stop at the first failure. The status is read last, so the seconds to the next
    // transmission are as fresh as possible when SetupDataDeliverSchedule uses them.
    if (!WakeupModem()) {
        failed = "WakeupModem failed";
    } else if (bTransmitStatus && !UpdateH2221TransmitStatus()) {
        failed = "UpdateH2221TransmitStatus failed";
    } else if (!UpdateH2221Status()) {
        failed = "UpdateH2221Status failed";
    }
    if (failed == nullptr) return TRUE;
    m_ErrorLog.LogDeepError(pszMethod, "Error", failed);
    return FALSE;
}

BOOL CModemH2221::UpdateModemStatus() { return WakeAndReadStatus("UpdateModemStatus()", TRUE); }

// Works from the cache alone and does not talk to the transmitter. It returns TRUE even when a
// text cannot be parsed; bNextKnown tells whether nSecondsToNext may be used.
BOOL CModemH2221::GetH2221LastStatus(CSystemTime& statusTime, BOOL& bEnabled, BOOL& bNextKnown, int& nSecondsToNext,
                                     int& nBufferChars, int& nSuccesses, int& nFailures) {
    bEnabled = FALSE;
    bNextKnown = FALSE;
    nSecondsToNext = 0;
    nBufferChars = nSuccesses = nFailures = 0;
    CString texts[STATUS_TEXT_COUNT];
    GetStatusCache(statusTime, texts);
    // Any text other than DISABLED counts as enabled, so InitializeDataSession also switches the
    // transmitter off when it reports some other state.
    bEnabled = texts[STATUS_TRANSMITTER] != "DISABLED";
    const CString& timeToNext = texts[STATUS_TIME_TO_NEXT_TX];
    // The text "none" is a normal answer and is not logged. Any other text has to parse as a time
    // span, or it is logged and the next transmission stays unknown.
    if (timeToNext != "none") {
        if (ParseH2221TimeSpanSeconds(timeToNext, nSecondsToNext)) {
            bNextKnown = TRUE;
        } else {
            m_ErrorLog.LogDeepError("GetH2221LastStatus(CSystemTime&, BOOL& , BOOL&, BOOL&, int&, int&, int&)", "Error",
                                    "ParseH2221TimeSpanSeconds failed: " + timeToNext);
        }
    }
    nBufferChars = H2221LeadingNumber(texts[STATUS_TIMED_BUFFER_CHARS]);
    nSuccesses = H2221LeadingNumber(texts[STATUS_SUCCESSES]);
    nFailures = H2221LeadingNumber(texts[STATUS_FAILURES]);
    return TRUE;
}

// The time, the two flags and the two numbers come from one copy of the cache, so they fit
// together. The copy does not follow later updates and has to be fetched again after
// UpdateH2221Status.
CModemH2221::LastStatus CModemH2221::GetLastStatus() {
    LastStatus last;
    GetH2221LastStatus(last.time, last.enabled, last.nextKnown, last.secondsToNext, last.bufferChars);
    return last;
}

BOOL CModemH2221::GetH2221LastStatus(CSystemTime& statusTime, BOOL& bEnabled, BOOL& bNextKnown, int& nSecondsToNext,
                                     int& nBufferChars) {
    int successes = 0, failures = 0;
    return GetH2221LastStatus(statusTime, bEnabled, bNextKnown, nSecondsToNext, nBufferChars, successes, failures);
}

// The answer is in bOk, as the return value is TRUE in every case. An empty status, as left by a
// failed reading, is not OK.
BOOL CModemH2221::IsLastTxOk(BOOL& bOk) {
    // Held until the end because status is a reference into the shared cache and not a copy.
    CSingleLock lock(&m_StatusLock, TRUE);
    const CString& status = m_StatusTexts[STATUS_TX_STATUS];
    bOk = !status.IsEmpty() && status != "error";
    return TRUE;
}

BOOL CModemH2221::GetModemStatus(CModemStatus& status) {
    const std::shared_ptr<CModemSettings> settings = GetSettings();
    // Without settings a fixed name is shown, so the status can be built before the modem is
    // configured.
    status.SetName(settings ? settings->m_strNodeDescription : CString("Waterlog H2221"));
    status.RemoveAll();
    CString operation;
    GetOperationState(operation);
    status.SetState(operation);
    status.SetTime(CSystemTime::GetCurrentTime());
    CSystemTime statusTime;
    CString texts[STATUS_TEXT_COUNT];
    // The display is filled from the cache and the counters, so showing it does not wait for the
    // transmitter. The values are as old as the last update.
    GetStatusCache(statusTime, texts);
    // Stays in place when the time is empty, "none" or cannot be parsed.
    CString nextTx = "Not set";
    const CString& timeToNext = texts[STATUS_TIME_TO_NEXT_TX];
    if (!timeToNext.IsEmpty() && timeToNext != "none") {
        int seconds = -1;
        if (ParseH2221TimeSpanSeconds(timeToNext, seconds)) {
            // The span is added to the time of the report and not to the present time. A report of
            // 12:00:00 with 90 s to go gives 12:01:30, however late it is shown.
            nextTx = statusTime.Plus(static_cast<LONGLONG>(seconds) * 1000).FormatISO8601(FALSE);
        } else {
            m_ErrorLog.LogError("GetModemStatus(CModemStatus&)", "Error", "ParseH2221TimeSpanSeconds failed: " + timeToNext);
        }
    }
    const auto counter = [this](int which) {
        CString text;
        text.Format("%d", static_cast<int>(m_Counters.Get(which)));
        return text;
    };
    status.AddStatusItem("GOES Session", IsDataSessionActive() ? "Active" : "Stopped");
    status.AddStatusItem("GPS Session", IsGPSSessionActive() ? "Active" : "Stopped");
    status.AddStatusItem("Transmitter State", texts[STATUS_TRANSMITTER]);
    status.AddStatusItem("GPS State", texts[STATUS_GPS_STATE]);
    status.AddStatusItem("Payload Bytes Delivered", counter(CModemCounters::PAYLOAD_BYTES_DELIVERED));
    status.AddStatusItem("Payload Bytes Pending", counter(CModemCounters::PAYLOAD_BYTES_PENDING));
    status.AddStatusItem("Payload Bytes Transmitted", counter(CModemCounters::PAYLOAD_BYTES_TRANSMITTED));
    status.AddStatusItem("Timed Buffer Count", texts[STATUS_TIMED_BUFFER_CHARS]);
    status.AddStatusItem("Next Timed Tx", nextTx);
    // The successes and failures shown are the counters kept by RunManageModem, not the totals
    // since power-up that the transmitter reports.
    status.AddStatusItem("Tx Success", counter(CModemCounters::MESSAGES_TRANSMITTED));
    status.AddStatusItem("Tx Failures", counter(CModemCounters::FAILED_TRANSMISSIONS));
    status.AddStatusItem("Last Tx Status", texts[STATUS_TX_STATUS]);
    status.AddStatusItem("Last Tx Time", texts[STATUS_TX_TIME]);
    status.AddStatusItem("Last Tx Fwd Power", texts[STATUS_FORWARD_POWER]);
    status.AddStatusItem("Last Tx Rev Power", texts[STATUS_REVERSE_POWER]);
    status.AddStatusItem("Last Tx VSWR", texts[STATUS_VSWR]);
    status.AddStatusItem("Last Tx Volts", texts[STATUS_BATTERY_VOLTAGE]);
    return TRUE;
}
