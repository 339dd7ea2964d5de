// The H-2221 transmitter's timed delivery cycle: during a data session the transmitter is kept
// enabled, the latest record goes into its timed buffer a margin before each self-timed
// transmission, and after the transmission window the cycle is counted as sent or failed and the
// next one armed.
//
// ManageModem re-arms itself 30 s later whenever it fails, so delivery never stops for the rest of
// a session because the transmitter was silent once.
#include "components/modem/modems/ModemH2221.h"

// Runs the delivery cycle as two appointments that ManageModem keeps setting anew: one to hand
// over the data and one to look at the outcome. InitializeDataSession brings the transmitter into
// a known state and makes the first ManageModem run, which arms both once the next transmission
// time is known. DeliverModemData notes the number of characters handed over as pending bytes, and
// the following ManageModem run books them as transmitted or failed and clears them. Decisions
// rest on the status cache, so it has to be refreshed before GetLastStatus is used.
void CModemH2221::SetPending(DWORD dwBytes) { m_Counters.Set(CModemCounters::PAYLOAD_BYTES_PENDING, dwBytes); }

// A single backslash is sent as two, so a text of three characters such as a\b goes out as four.
CString CModemH2221::EscapeBackslashes(const CString& strText) {
    CString escaped = strText;
    escaped.Replace("\\", "\\\\");
    return escaped;
}

BOOL CModemH2221::InitializeDataSession() {
    const char* const method = "InitializeDataSession()";
    // A failure of the base class does not stop the start. It is kept in the result and returned
    // at the end.
    BOOL result = CModemTransmitter::InitializeDataSession();
    m_bGpsSyncStarted.store(false);
    // A failed start leaves the cycle to be tried again later in the session, as after a failed
    // ManageModem.
    const auto rearm = [this] {
        // The lambda returns FALSE so that a failing step can arm the retry and leave in one
        // statement.
        ScheduleManageModem(Now().Plus(kRearmMs), TRUE);
        return FALSE;
    };
    const auto fail = [&](const char* text) {
        m_ErrorLog.LogDeepError(method, "Error", text);
        return rearm();
    };
    if (!WakeAndReadStatus(method, FALSE)) return rearm();
    const LastStatus last = GetLastStatus();
    // A transmitter still enabled from before is switched off ahead of the init script.
    // VerifyTransmitterReady enables it again once its date is valid.
    if (last.enabled && !EnableH2221Transmitter(FALSE)) return fail("Disable H2221 Transmitter failed");
    if (last.bufferChars > 0) m_ErrorLog.LogWarning(method, "Warning", "Previous modem data was not transmitted");
    // Leftover characters belong to an earlier session. With pending at 0 the first ManageModem
    // run counts them neither as sent nor as failed.
    SetPending(0);
    if (!RunInitScript()) return fail("RunInitScript failed");
    // No rearm is needed here, because ManageModem has already scheduled its own retry when it
    // returns FALSE.
    if (!ManageModem()) {
        m_ErrorLog.LogDeepError(method, "Error", "Update Modem Status failed");
        result = FALSE;
    }
    return result;
}

BOOL CModemH2221::ManageModem() {
    if (RunManageModem()) return TRUE;
    // The session may have ended while the run waited for the transmitter. Then no new appointment
    // is made and the cycle ends.
    if (IsDataSessionActive()) {
        WriteModemLog("ManageModem failed, rescheduling\r\n");
        ScheduleManageModem(Now().Plus(kRearmMs), TRUE);
    }
    return FALSE;
}

BOOL CModemH2221::RunManageModem() {
    const char* const method = "ManageModem()";
    if (!IsDataSessionActive()) {
        WriteModemLog("Data session ended, no action\r\n");
        return TRUE;
    }
    // The report on the last transmission is read too, because IsLastTxOk below judges it from the
    // cache.
    if (!WakeAndReadStatus(method, TRUE)) return FALSE;
    BOOL ready = FALSE;
    if (!VerifyTransmitterReady(ready)) {
        m_ErrorLog.LogError(method, "Error", "VerifyTransmitterReady failed");
        ready = FALSE;
    }
    if (!ready) {
        WriteModemLog("Transmitter is not ready, reschedueling\r\n");
        ScheduleManageModem(Now().Plus(kRearmMs), TRUE);
        // TRUE is returned although nothing was delivered: the retry is already scheduled here,
        // and FALSE would make ManageModem schedule it again. Pending bytes stay untouched and are
        // settled by a later run that finds the transmitter ready.
        return TRUE;
    }
    const DWORD pending = m_Counters.Get(CModemCounters::PAYLOAD_BYTES_PENDING);
    if (pending > 0) {
        BOOL lastOk = FALSE;
        IsLastTxOk(lastOk);
        // Both signs are needed: an acceptable last status and an empty buffer. With 120 bytes
        // pending and 0 characters left, 120 bytes and one message are added; with 120 characters
        // still in the buffer it counts as one failure.
        if (lastOk && GetLastStatus().bufferChars == 0) {
            m_Counters.Add(CModemCounters::PAYLOAD_BYTES_TRANSMITTED, pending);
            m_Counters.Add(CModemCounters::MESSAGES_TRANSMITTED);
        } else {
            m_ErrorLog.LogWarning(method, "Warning", "Last transmission Failed");
            m_Counters.Add(CModemCounters::FAILED_TRANSMISSIONS);
        }
        // Cleared in both cases and before the new schedule is made, so a retry after a failed
        // schedule does not count the same bytes twice.
        SetPending(0);
    }
    if (!SetupDataDeliverSchedule()) {
        m_ErrorLog.LogDeepError(method, "Error", "SetupDataDeliverSchedule failed");
        return FALSE;
    }
    return TRUE;
}

// The return value tells whether the transmitter could be asked and commanded, and bReady whether
// a next transmission time is known. TRUE with bReady FALSE means wait and try again.
BOOL CModemH2221::VerifyTransmitterReady(BOOL& bReady) {
    const char* const method = "VerifyTransmitterReady()";
    bReady = FALSE;
    LastStatus last = GetLastStatus();
    if (last.nextKnown) {
        bReady = TRUE;
        return TRUE;
    }
    BOOL valid = FALSE;
    if (!ValidateH2221DateTime(valid)) {
        m_ErrorLog.LogDeepError(method, "Error", "Validate H2221 Date/Time failed");
        return FALSE;
    }
    if (!valid) {
        // One GPS time sync per data session until the date is valid.
        if (!m_bGpsSyncStarted.load()) {
            WriteModemLog("Staring GPS time sync\r\n");
            if (!StartH2221GPSSync()) {
                m_ErrorLog.LogDeepError(method, "Error", "Start H2221 GPS Sync failed");
                return FALSE;
            }
            // Set only after the start succeeded, so a failed start is tried again on the next
            // run.
            m_bGpsSyncStarted.store(true);
        }
        WriteModemLog("GPSSync in progress\r\n");
    } else {
        // A valid date clears the flag, so a sync can be started again if the date becomes invalid
        // later in the session.
        m_bGpsSyncStarted.store(false);
        if (!last.enabled) {
            WriteModemLog("Enable transmitter\r\n");
            if (!EnableH2221Transmitter(TRUE)) {
                m_ErrorLog.LogDeepError(method, "Error", "Enable H2221 Transmitter failed");
                return FALSE;
            }
            // The copy in last dates from before the command, so the status has to be read again
            // to learn whether the transmitter is enabled and has a next time.
            if (!UpdateH2221Status()) {
                m_ErrorLog.LogDeepError(method, "Error", "UpdateH2221Status failed");
                return FALSE;
            }
            last = GetLastStatus();
            bReady = last.nextKnown;
            if (!last.enabled) {
                m_ErrorLog.LogDeepError(method, "Error", "Unable to activate Transmitter");
                return FALSE;
            }
        }
    }
    if (!bReady) WriteModemLog("Time to next TX: N/A\r\n");
    return TRUE;
}

BOOL CModemH2221::SetupDataDeliverSchedule() {
    const char* const method = "SetupDataDeliverSchedule()";
    const std::shared_ptr<CH2221Settings> settings = GetH2221Settings();
    if (!settings) {
        m_ErrorLog.LogDeepError(method, "Error", "pConfig is NULL");
        return FALSE;
    }
    CSystemTime armed;
    if (GetDeliverModemDataTime(armed)) {
        const CString text = "Allready scheduled for data delivery at" + armed.FormatISO8601(TRUE);
        WriteModemLog(text + "\r\n");
        m_ErrorLog.LogError(method, "Error", text);
    }
    // Relies on the caller having found the next transmission time known; otherwise the seconds
    // would be the 0 that GetH2221LastStatus starts from.
    const int seconds = GetLastStatus().secondsToNext;
    CString line;
    line.Format("Time to next TX: %d s\r\n", seconds);
    WriteModemLog(line);
    const CSystemTime now = Now();
    // With 600 s to the next transmission and a margin of 60 s, delivery is due in 540 s. The
    // arithmetic is done in 64 bits so that the milliseconds cannot overflow an int.
    ScheduleDeliverModemData(now.Plus((static_cast<LONGLONG>(seconds) - settings->m_lTimeMarginBeforeTx) * 1000), TRUE);
    // Counted from the same moment as the delivery: 600 s to go, a window of 10 s and 5 s more put
    // the check at 615 s, after the window has closed.
    ScheduleManageModem(now.Plus((static_cast<LONGLONG>(settings->m_lTimedWindowLength) + seconds + 5) * 1000), TRUE);
    return TRUE;
}

BOOL CModemH2221::DeliverModemData(const CString& strText) {
    const char* const method = "DeliverModemData(CString&)";
    if (!IsDataSessionActive()) {
        WriteModemLog("Data session ended, no action\r\n");
        return TRUE;
    }
    // A line break or another control character would end the command line early and put the
    // rest before the transmitter as a command of its own.
    if (HasControlCharacter(strText)) {
        m_ErrorLog.LogDeepError(method, "Error", "Data text holds control characters, not delivered");
        WriteModemLog("Data text holds control characters, not delivered\r\n");
        return FALSE;
    }
    if (!WakeAndReadStatus(method, FALSE)) return FALSE;
    const LastStatus last = GetLastStatus();
    // Without a known transmission time the text is not sent and the pending count stays as it
    // was, yet the call reports success.
    if (!last.nextKnown) return TRUE;
    // Old characters are removed first, so that the buffer count read back below can be compared
    // with the new text alone.
    if (last.bufferChars >= 1) {
        m_ErrorLog.LogWarning(method, "Warning", "Timed buffer is note empty, deleting old data");
        if (!SendModemCommand("ClearTimedBuffer", TRUE, FALSE, "OK", "ERR", kSwitchTimeoutMs)) {
            m_ErrorLog.LogDeepError(method, "Error", "Clear H2221 TX buffer failed");
            return FALSE;
        }
    }
    if (!SendModemCommand("TimedData=" + EscapeBackslashes(strText), TRUE, FALSE, "OK", "ERR", kSwitchTimeoutMs)) {
        m_ErrorLog.LogDeepError(method, "Error", "deliver H2221 TX data failed");
        return FALSE;
    }
    // The length of the text before escaping is used, since the comparison below expects the
    // buffer to count each doubled backslash once.
    const DWORD pending = static_cast<DWORD>(strText.GetLength());
    // Noted before the status is read again, so the bytes are still settled by the next
    // ManageModem run if that reading fails.
    SetPending(pending);
    if (!UpdateH2221Status()) {
        m_ErrorLog.LogDeepError(method, "Error", "UpdateH2221Status failed");
        return FALSE;
    }
    const int bufferChars = GetLastStatus().bufferChars;
    if (static_cast<LONGLONG>(pending) == bufferChars) return TRUE;
    // The count differs: the bare "TimedData" is sent without waiting for an answer, the
    // difference logged, and the delivery still counts as done.
    SendCommand("TimedData");
    CString text;
    text.Format("Delivered bytes: %d != bytes in buffer: %d", static_cast<int>(pending), bufferChars);
    m_ErrorLog.LogError(method, "Error", text);
    WriteModemLog(text + "\r\n");
    return TRUE;
}

BOOL CModemH2221::DeinitializeDataSession() {
    const char* const method = "DeinitializeDataSession()";
    // The delivery is called with FALSE in place of the TRUE that arms it. A ManageModem run that
    // comes due after the session has ended returns without action.
    ScheduleDeliverModemData(Now(), FALSE);
    if (!WakeupModem()) {
        m_ErrorLog.LogError(method, "Error", "Wakeup modem failed");
        WriteModemLog("WakeupModemfailed\r\n");
        return FALSE;
    }
    if (!EnableH2221Transmitter(FALSE)) {
        m_ErrorLog.LogError(method, "Error", "Deactivate H2221 Transmitter failed");
        WriteModemLog("Deactivate H2221 Transmitter failed\r\n");
        return FALSE;
    }
    SetPending(0);
    return TRUE;
}
