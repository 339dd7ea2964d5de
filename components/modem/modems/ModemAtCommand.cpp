// The AT-command exchange and the line parser of the AT-command modems.
#include "components/modem/modems/ModemAtCommand.h"

#include "common/IntegerText.h"

// A command and its reply meet here through shared state: SendModemCommand clears the old state,
// writes the command and blocks on signals, while OnNewFrame sorts the incoming lines. Result
// words raise a signal that ends the wait; other lines collect in the response list, to be read
// once the wait is over. The list, the pending command and the signals exist once per modem, so
// exchanges must follow one another and not overlap.
CModemAtCommand::CModemAtCommand(const CString& strModuleName, HANDLE hErrorLog)
    : CModemComPort(strModuleName, hErrorLog) {}

CModemAtCommand::~CModemAtCommand() { StopModule(); }

BOOL CModemAtCommand::WriteCommandText(const CString& strText, const char* pszMethod) {
    if (Transmit(strText)) return TRUE;
    m_ErrorLog.LogDeepError(pszMethod, "Error", "Transmit failed");
    return FALSE;
}

BOOL CModemAtCommand::SendModemCommand(const CString& strCommand, DWORD dwTimeout) {
    {
        // Text already read (a late reply to the last command) is handled before the command is
        // pending, and what it left is cleared: only text read from now on answers this command.
        CSingleLock receive(&ReceivePathLock(), TRUE);
        ClearResponses();
        SetPendingCommand(TRUE, strCommand);
        // The signals are reset before the write: a reset after it could erase an OK that came
        // back at once, and the wait would run into its time-out.
        ResetModemEvents();
    }
    if (!WriteCommandText(strCommand + "\r\n", "SendModemCommand(CString, DWORD)")) {
        // Nothing was sent, so no echo is to be expected.
        SetPendingCommand(FALSE, CString());
        return FALSE;
    }
    return WaitForModemEvent(SIGNAL_OK, dwTimeout);
}

// Gives the first stored line: replies "A", "B", "OK" yield "A". A bare OK without text returns
// FALSE and leaves strLine as it was.
BOOL CModemAtCommand::SendModemCommandGetLine(const CString& strCommand, DWORD dwTimeout, CString& strLine) {
    if (!SendModemCommand(strCommand, dwTimeout)) return FALSE;
    CSingleLock lock(&m_ResponseLock, TRUE);
    if (m_Responses.empty()) return FALSE;
    strLine = m_Responses.front();
    return TRUE;
}

BOOL CModemAtCommand::WaitForModemEvent(unsigned uSignal, DWORD dwTimeout) {
    // The error signal is always waited for too, so a refused command ends at once instead of
    // using up the time-out.
    const unsigned got = WaitForSignals(uSignal | SIGNAL_ERROR, dwTimeout);
    if (got == uSignal) return TRUE;
    WriteModemLog(got == SIGNAL_ERROR ? "Modem error respons\r\n" : "Modem respons time out\r\n");
    return FALSE;
}

// Splits at the first colon, then at commas, keeping spaces and empty middle values. "X:1,,3,"
// gives the name "X" and the values "1", "" and "3"; the trailing comma adds none.
BOOL CModemAtCommand::ParseResponseLine(const CString& strLine, CString& strName, std::vector<CString>& values) {
    values.clear();
    strName.Empty();
    const int colon = strLine.Find(':');
    // Without a colon, or with nothing before it, there is no name, and both outputs stay empty.
    if (colon <= 0) return FALSE;
    strName = strLine.Left(colon);
    const CString rest = strLine.Mid(colon + 1);
    int start = 0;
    for (;;) {
        const int comma = rest.Find(',', start);
        if (comma < 0) {
            if (start < rest.GetLength()) values.push_back(rest.Mid(start));
            break;
        }
        values.push_back(rest.Mid(start, comma - start));
        start = comma + 1;
    }
    return TRUE;
}

BOOL CModemAtCommand::ReadInteger(const CString& strValue, long& lValue) {
    long value = 0;
    // The caller's value is overwritten only on success, so a default set beforehand survives bad
    // text.
    if (!ParseInteger(strValue, &value)) return FALSE;
    lValue = value;
    return TRUE;
}

void CModemAtCommand::ResetModemEvents() { ResetSignals(SIGNAL_OK | SIGNAL_ERROR | SIGNAL_READY); }

void CModemAtCommand::ClearResponses() {
    CSingleLock lock(&m_ResponseLock, TRUE);
    m_Responses.clear();
}

void CModemAtCommand::AddResponse(const CString& strLine) {
    CSingleLock lock(&m_ResponseLock, TRUE);
    // A modem that floods lines within one exchange must not grow the list without end.
    if (static_cast<int>(m_Responses.size()) < kMaxResponseLines) m_Responses.push_back(strLine);
}

std::vector<CString> CModemAtCommand::GetResponses() {
    CSingleLock lock(&m_ResponseLock, TRUE);
    // The caller gets a copy, which later lines or a clear cannot change.
    return m_Responses;
}

int CModemAtCommand::GetResponseCount() {
    CSingleLock lock(&m_ResponseLock, TRUE);
    return static_cast<int>(m_Responses.size());
}

void CModemAtCommand::SetPendingCommand(BOOL bPending, const CString& strCommand) {
    CSingleLock lock(&m_PendingLock, TRUE);
    m_bCommandPending = bPending;
    m_strPendingCommand = strCommand;
}

BOOL CModemAtCommand::GetPendingCommand(CString& strCommand) {
    CSingleLock lock(&m_PendingLock, TRUE);
    strCommand = m_strPendingCommand;
    return m_bCommandPending;
}

void CModemAtCommand::OnNewFrame(const CString& strLine) {
    if (strLine.IsEmpty()) return;
    // An echo can only come before the first stored response; the same text later in the exchange
    // is kept as data.
    if (GetResponseCount() == 0) {
        CString pending;
        // The modem's echo of the command.
        if (GetPendingCommand(pending) && strLine == pending) return;
    }
    const CString head7 = strLine.Left(7);
    // Only the start of the line is compared, so "ERROR: 5" ends the wait as an error and its
    // number is not stored.
    if (strLine.Left(2) == "OK") {
        OnModemOK();
    } else if (strLine.Left(5) == "ERROR") {
        OnModemResponseError();
    } else if (head7 == "SBDRING") {
        OnModemRingIndicator();
    } else if (strLine.Left(5) == "READY") {
        OnModemReady();
    } else {
        AddResponse(strLine);
    }
}

void CModemAtCommand::OnModemOK() { SetSignals(SIGNAL_OK); }

void CModemAtCommand::OnModemResponseError() {
    WriteModemLog("OnModemResponseError()\r\n");
    SetSignals(SIGNAL_ERROR);
}

void CModemAtCommand::OnModemRingIndicator() {
    WriteModemLog("OnModemRingIndicator()\r\n");
    SignalModemRequest();
}

void CModemAtCommand::OnModemReady() {
    WriteModemLog("OnModemReady()\r\n");
    // READY does not end SendModemCommand, which waits for OK or ERROR; it needs its own
    // WaitForModemEvent. As each new command resets it, that wait belongs before the next command.
    SetSignals(SIGNAL_READY);
}
