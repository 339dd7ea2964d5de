// The command/response exchange of the satellite transmitters.
#include "components/modem/modems/ModemTransmitter.h"

#include <string>

#include <chrono>

namespace {

const char* const kSendMethod = "SendModemCommand(CString, BOOL, BOOL, CString, CString, int)";

}  // namespace

CModemTransmitter::CModemTransmitter(const CString& strModuleName, HANDLE hErrorLog)
    : CModemComPort(strModuleName, hErrorLog) {
    ClearResponses();
}

CModemTransmitter::~CModemTransmitter() {
    // The module is stopped here because the queue and its lock are members of this class: they
    // are gone by the time the base destructor runs, and OnNewFrame uses both.
    StopModule();
    ClearResponses();
}

void CModemTransmitter::Close() {
    ClearResponses();
    CModemComPort::Close();
}

BOOL CModemTransmitter::OpenPort() {
    ClearResponses();
    return CModemComPort::OpenPort();
}

void CModemTransmitter::OnNewFrame(const CString& strLine) {
    {
        CSingleLock lock(&m_ResponseLock, TRUE);
        // The size is tested before the push, so with 49 lines waiting the 50th is still stored; a
        // full queue keeps its old lines and loses the new one.
        if (static_cast<int>(m_Responses.size()) < kMaxResponseLines) {
            m_Responses.push_back(strLine);
            lock.Unlock();
            if (m_bHoldSignal) {
                m_bSignalHeld = true;
            } else {
                SetSignals(SIGNAL_RESPONSE);
            }
            return;
        }
    }
    m_ErrorLog.LogError("OnNewFrame(CString&)", "Error", "Buffer full");
}

void CModemTransmitter::ProcessReceiveBuffer() {
    BeginReceivePass();
    CModemComPort::ProcessReceiveBuffer();
    EndReceivePass();
}

// One signal stands for all lines of the pass. When an echo and "OK" arrive together, the waiter
// wakes once, GetResponse takes the echo, sees 1 line left and sets the signal again for the "OK".
void CModemTransmitter::EndReceivePass() {
    m_bHoldSignal = false;
    if (m_bSignalHeld) {
        m_bSignalHeld = false;
        SetSignals(SIGNAL_RESPONSE);
    }
}

int CModemTransmitter::GetResponse(CString& strLine) {
    CSingleLock lock(&m_ResponseLock, TRUE);
    if (m_Responses.empty()) {
        strLine.Empty();
        return -1;
    }
    strLine = m_Responses.front();
    m_Responses.pop_front();
    const int left = static_cast<int>(m_Responses.size());
    // The signal is set under the same lock that ClearResponses holds for its reset, so a reset
    // cannot fall between the count and this call.
    if (left > 0) SetSignals(SIGNAL_RESPONSE);
    return left;
}

void CModemTransmitter::ClearResponses() {
    // Unfinished text goes first; otherwise it could still be cut into a line and queued after the
    // clear. It also goes before m_ResponseLock is taken, because OnNewFrame takes that lock with
    // the receive lock already held.
    ClearReceiveBuffer();
    CSingleLock lock(&m_ResponseLock, TRUE);
    m_Responses.clear();
    ResetSignals(SIGNAL_RESPONSE);
}

int CModemTransmitter::GetResponseCount() {
    CSingleLock lock(&m_ResponseLock, TRUE);
    return static_cast<int>(m_Responses.size());
}

BOOL CModemTransmitter::SendCommand(const CString& strCommand) {
    const CString text = strCommand + "\r\n";
    // Clearing has to come before the write: done afterwards, it could throw away a fast reply to
    // this very command.
    ClearResponses();
    return Transmit(text);
}

ULONGLONG CModemTransmitter::TickMs() {
    return static_cast<ULONGLONG>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now().time_since_epoch())
                                      .count());
}

BOOL CModemTransmitter::WaitForResponseLine(CString& strLine, ULONGLONG ullStartTick, int nTimeoutMs) {
    for (;;) {
        // The rest is worked out anew on each turn, so extra wake-ups don't lengthen the wait.
        // With a time-out of 5000 and 5200 ms gone it is -200 and the call ends; at exactly 0 one
        // last wait of no length is made.
        const LONGLONG left = static_cast<LONGLONG>(nTimeoutMs) - static_cast<LONGLONG>(TickMs() - ullStartTick);
        if (left < 0) return FALSE;
        if (WaitForSignals(SIGNAL_RESPONSE, static_cast<DWORD>(left)) == 0) return FALSE;
        // A signal can outlive its line, as OnNewFrame sets it after releasing the lock and a
        // clear may come in between. GetResponse then gives -1 and the loop waits on.
        if (GetResponse(strLine) >= 0) return TRUE;
    }
}

BOOL CModemTransmitter::SendModemCommand(const CString& strCommand, BOOL bWait, BOOL bEchoRequired,
                                         const CString& strExpected, const CString& strErrorPrefix,
                                         int nTimeoutMs) {
    const ULONGLONG start = TickMs();
    if (!SendCommand(strCommand)) {
        m_ErrorLog.LogDeepError(kSendMethod, "Error", "Transmit failed");
        return FALSE;
    }
    if (!bWait) {
        m_ErrorLog.LogDeepError(kSendMethod, "Error", "Error unknown");
        return FALSE;
    }
    BOOL echoSeen = FALSE;
    CString line;
    while (WaitForResponseLine(line, start, nTimeoutMs)) {
        // The comparison is exact, on the command without the CR LF that SendCommand adds.
        if (line == strCommand) {
            echoSeen = TRUE;
            if (strExpected.IsEmpty()) return TRUE;
            continue;
        }
        // An expected answer that comes before a required echo does not count: it is passed over
        // and reading goes on. This test precedes the error test, so an accepted answer may itself
        // begin with the error prefix.
        if (line == strExpected && (!bEchoRequired || echoSeen)) return TRUE;
        // Without the check for an empty prefix every line would match, since Left(0) gives an
        // empty text.
        if (!strErrorPrefix.IsEmpty() && line.GetLength() >= strErrorPrefix.GetLength() &&
            line.Left(strErrorPrefix.GetLength()) == strErrorPrefix) {
            m_ErrorLog.LogDeepError(kSendMethod, "Error", line);
            return FALSE;
        }
    }
    m_ErrorLog.LogDeepError(kSendMethod, "Error", "Response time out");
    return FALSE;
}

// ---- texts ----

namespace {

// Two decimal digits at `at` of the text, below `limit`: FALSE when there are not two digits.
bool TwoDigitsBelow(const std::string& s, size_t at, int limit, int& value) {
    if (at + 2 > s.size()) return false;
    const char a = s[at], b = s[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return false;
    value = (a - '0') * 10 + (b - '0');
    // The value is stored even when it is not below the limit, so callers use it only after TRUE.
    return value < limit;
}

}  // namespace

BOOL CModemTransmitter::ParseTimeSpanSeconds(const CString& strText, int& nSeconds) {
    nSeconds = -1;
    CString trimmed = strText;
    trimmed.Trim();
    const std::string s(trimmed.GetString());
    int days = 0, hours = 0, minutes = 0, seconds = 0;
    size_t at = 0;
    if (s.size() == 11) {
        if (s[2] != ':' || !TwoDigitsBelow(s, 0, 100, days)) return FALSE;
        // The remaining "hh:mm:ss" starts behind the days and their colon, so one set of offsets
        // serves both forms.
        at = 3;
    } else if (s.size() != 8) {
        return FALSE;
    }
    if (s[at + 2] != ':' || s[at + 5] != ':') return FALSE;
    if (!TwoDigitsBelow(s, at, 24, hours) || !TwoDigitsBelow(s, at + 3, 60, minutes) ||
        !TwoDigitsBelow(s, at + 6, 60, seconds))
        return FALSE;
    // "01:02:03:04" gives 86400 + 7200 + 180 + 4 = 93784. The largest text, "99:23:59:59", gives
    // 8639999, well inside an int.
    nSeconds = days * 86400 + hours * 3600 + minutes * 60 + seconds;
    return TRUE;
}

CString CModemTransmitter::FormatTimeSpan(LONG lSeconds, BOOL bWithDays) {
    const int s = lSeconds < 0 ? 0 : static_cast<int>(lSeconds);
    CString text;
    if (bWithDays) {
        text.Format("%02d:%02d:%02d:%02d", s / 86400, (s % 86400) / 3600, (s % 3600) / 60, s % 60);
    } else {
        // Whole days are left out here: 93784 gives "02:03:04", and with days "01:02:03:04".
        text.Format("%02d:%02d:%02d", (s % 86400) / 3600, (s % 3600) / 60, s % 60);
    }
    return text;
}

BOOL CModemTransmitter::ParseDateTimeText(const CString& strDate, const CString& strTime, CSystemTime& time) {
    CString date = strDate, clock = strTime;
    date.Trim();
    clock.Trim();
    const std::string d(date.GetString()), t(clock.GetString());
    if (d.size() != 10 || d[2] != '/' || d[5] != '/') return FALSE;
    int month = 0, day = 0, century = 0, year = 0;
    // The limits only bound the fields from above, so 00 passes here and is left to IsValid. The
    // year is read as two pairs: "2026" gives 20 and 26.
    if (!TwoDigitsBelow(d, 0, 13, month) || !TwoDigitsBelow(d, 3, 32, day) || !TwoDigitsBelow(d, 6, 100, century) ||
        !TwoDigitsBelow(d, 8, 100, year))
        return FALSE;
    // The length is tested first, so the fixed positions read after it exist.
    if ((t.size() != 8 && t.size() != 11) || t[2] != ':' || t[5] != ':') return FALSE;
    int hour = 0, minute = 0, second = 0, hundredths = 0;
    if (!TwoDigitsBelow(t, 0, 24, hour) || !TwoDigitsBelow(t, 3, 60, minute) || !TwoDigitsBelow(t, 6, 60, second))
        return FALSE;
    if (t.size() == 11 && ((t[8] != '.' && t[8] != ':') || !TwoDigitsBelow(t, 9, 100, hundredths))) return FALSE;
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(century * 100 + year);
    st.wMonth = static_cast<WORD>(month);
    st.wDay = static_cast<WORD>(day);
    st.wHour = static_cast<WORD>(hour);
    st.wMinute = static_cast<WORD>(minute);
    st.wSecond = static_cast<WORD>(second);
    // Hundredths become milliseconds: ".50" gives 500.
    st.wMilliseconds = static_cast<WORD>(hundredths * 10);
    const CSystemTime parsed(st);
    if (!parsed.IsValid()) return FALSE;  // 02/30, 00/00/0000, a month 0 ...
    time = parsed;
    return TRUE;
}

BOOL CModemTransmitter::HasControlCharacter(const CString& strText) {
    for (int i = 0; i < strText.GetLength(); ++i) {
        // Where char is signed, bytes from 0x80 on would be negative and count as control
        // characters without this cast.
        const unsigned char c = static_cast<unsigned char>(strText[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7F) return TRUE;
    }
    return FALSE;
}
