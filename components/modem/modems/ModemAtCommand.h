// CModemAtCommand: the base of the modems that speak a Hayes-style AT command set. A command is
// written with CR LF on the operation thread, which then waits (bounded, and ended at once by a
// stop) for the final "OK" or "ERROR"; the information lines that arrive in between are collected
// for the caller. Two unsolicited lines are recognised: "SBDRING" (a message waits at the network:
// the operation thread's modem request) and "READY" (the modem waits for text input).
//
// The receive path (receiver thread) only appends lines and sets events; the exchanges run on the
// operation thread, one at a time. At most kMaxResponseLines lines are kept per exchange.
#pragma once

#include <vector>

#include "components/modem/modems/ModemComPort.h"

class CModemAtCommand : public CModemComPort {
public:
    static constexpr int kMaxResponseLines = 50;

    explicit CModemAtCommand(const CString& strModuleName, HANDLE hErrorLog = nullptr);
    ~CModemAtCommand() override;

    // One exchange: empties the responses, remembers the command as pending, writes it with CR LF
    // and waits for "OK" (TRUE) or "ERROR" (FALSE) at most dwTimeout ms.
    BOOL SendModemCommand(const CString& strCommand, DWORD dwTimeout);
    // SendModemCommand; TRUE only when it succeeded and a response line came (the first one).
    BOOL SendModemCommandGetLine(const CString& strCommand, DWORD dwTimeout, CString& strLine);
    // The replies an exchange waits for (signals of the modem base).
    enum : unsigned { SIGNAL_OK = 1u, SIGNAL_ERROR = 2u, SIGNAL_READY = 4u };
    // Waits for the signal or ERROR: TRUE for the signal; FALSE for ERROR, the time-out or a stop
    // of the module.
    BOOL WaitForModemEvent(unsigned uSignal, DWORD dwTimeout);
    // Splits "name:v1,v2,..." (nothing trimmed; an empty field between commas is an empty value,
    // a trailing comma adds none). FALSE without a colon or with one in front.
    static BOOL ParseResponseLine(const CString& strLine, CString& strName, std::vector<CString>& values);
    // The value as a whole number (blanks trimmed, optional sign, digits only).
    static BOOL ReadInteger(const CString& strValue, long& lValue);

    void ResetModemEvents();
    void ClearResponses();
    void AddResponse(const CString& strLine);
    std::vector<CString> GetResponses();
    int GetResponseCount();
    void SetPendingCommand(BOOL bPending, const CString& strCommand);
    BOOL GetPendingCommand(CString& strCommand);

    void OnNewFrame(const CString& strLine) override;
    virtual void OnModemOK();
    virtual void OnModemResponseError();
    virtual void OnModemRingIndicator();
    virtual void OnModemReady();

protected:
    // Writes the text, FALSE (and an error line with the method text) when the write failed.
    BOOL WriteCommandText(const CString& strText, const char* pszMethod);

private:
    CCriticalSection m_ResponseLock;
    std::vector<CString> m_Responses;
    CCriticalSection m_PendingLock;
    BOOL m_bCommandPending = FALSE;
    CString m_strPendingCommand;
};
