// The command/response exchange of the satellite transmitters.
#include "components/modem/modems/ModemTransmitter.h"

#include <chrono>

namespace {

const char* const kSendMethod = "SendModemCommand(CString, BOOL, BOOL, CString, CString, int)";

}  // namespace

CModemTransmitter::CModemTransmitter(const CString& strModuleName, HANDLE hErrorLog)
    : CModemComPort(strModuleName, hErrorLog) {
    ClearResponses();
}

CModemTransmitter::~CModemTransmitter() {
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
    if (left > 0) SetSignals(SIGNAL_RESPONSE);
    return left;
}

void CModemTransmitter::ClearResponses() {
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
        const LONGLONG left = static_cast<LONGLONG>(nTimeoutMs) - static_cast<LONGLONG>(TickMs() - ullStartTick);
        if (left < 0) return FALSE;
        if (WaitForSignals(SIGNAL_RESPONSE, static_cast<DWORD>(left)) == 0) return FALSE;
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
        if (line == strCommand) {
            echoSeen = TRUE;
            if (strExpected.IsEmpty()) return TRUE;
            continue;
        }
        if (line == strExpected && (!bEchoRequired || echoSeen)) return TRUE;
        if (!strErrorPrefix.IsEmpty() && line.GetLength() >= strErrorPrefix.GetLength() &&
            line.Left(strErrorPrefix.GetLength()) == strErrorPrefix) {
            m_ErrorLog.LogDeepError(kSendMethod, "Error", line);
            return FALSE;
        }
    }
    m_ErrorLog.LogDeepError(kSendMethod, "Error", "Response time out");
    return FALSE;
}
