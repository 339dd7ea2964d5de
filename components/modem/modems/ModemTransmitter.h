// CModemTransmitter: the base of the GOES satellite transmitters, driven over a serial line by a
// line-oriented command protocol. The receive path queues every received line (at most
// kMaxResponseLines; a further line is dropped with "Buffer full"); SendModemCommand writes one
// command and waits, bounded, for the line that confirms it, an error line or the time-out.
//
// The queue is emptied, with any partial line, on every open and close of the port and before
// every command is written, so a line can only answer the command sent last; a late reply of an
// earlier command never answers the next one.
//
// Threads: lines are queued on the serial receiver thread (receive lock held), the exchanges run on
// the operation thread. The response signal is auto-reset and set again after a line is taken
// while more wait, so no queued line is left without a pending signal. A stop of the module ends
// every wait at once.
#pragma once

#include <deque>

#include "components/modem/modems/ModemComPort.h"

class CModemTransmitter : public CModemComPort {
public:
    static constexpr int kMaxResponseLines = 50;
    // The signal of a queued line; derived types use the bits from SIGNAL_TYPE_FIRST on.
    enum : unsigned { SIGNAL_RESPONSE = 1u, SIGNAL_TYPE_FIRST = 2u };

    explicit CModemTransmitter(const CString& strModuleName, HANDLE hErrorLog = nullptr);
    ~CModemTransmitter() override;

    // Both empty the queued lines first.
    void Close() override;
    BOOL OpenPort() override;
    // Queues the line (empty lines, echoes and unsolicited lines alike) and signals it; the 51st
    // unread line is dropped and "Buffer full" logged.
    void OnNewFrame(const CString& strLine) override;
    // Cuts the received text into lines; the lines of one pass are signalled once, after the last.
    void ProcessReceiveBuffer() override;

    // Appends CR LF, empties the queue and writes the command; the write's result.
    virtual BOOL SendCommand(const CString& strCommand);
    // One exchange: SendCommand, then lines are read until one decides, all within nTimeoutMs
    // counted from before the write. The echo (a line equal to the command) is remembered and, with
    // an empty expected answer, succeeds at once; the expected answer succeeds when no echo is
    // required or the echo came first; a line beginning with the non-empty error prefix fails at
    // once and is logged; other lines are ignored. bWait FALSE sends the command and fails.
    virtual BOOL SendModemCommand(const CString& strCommand, BOOL bWait, BOOL bEchoRequired,
                                  const CString& strExpected, const CString& strErrorPrefix, int nTimeoutMs);

    // The oldest queued line into strLine: the number of lines still waiting (0 when it was the
    // last), or -1 (strLine emptied) when none waits.
    int GetResponse(CString& strLine);
    // Empties the receive buffer (the text not yet cut into lines) and the queued lines, and resets
    // the response signal. The base's command requests are not touched.
    void ClearResponses();
    int GetResponseCount();

    // ---- the transmitters' texts ----
    // "hh:mm:ss" or "dd:hh:mm:ss": every field two digits, hours below 24, minutes and seconds below
    // 60; FALSE (nSeconds -1) for anything else, never read past the text's end.
    static BOOL ParseTimeSpanSeconds(const CString& strText, int& nSeconds);
    // Seconds as "hh:mm:ss" or, with bWithDays, "dd:hh:mm:ss" (a negative count as 0).
    static CString FormatTimeSpan(LONG lSeconds, BOOL bWithDays);
    // "MM/DD/YYYY" with "hh:mm:ss" or "hh:mm:ss.hh" (hundredths, also after a ':') as a real
    // calendar time; FALSE for anything else (13/45/2020, 00/00/0000, 02/30/2021, "1:30" ...).
    static BOOL ParseDateTimeText(const CString& strDate, const CString& strTime, CSystemTime& time);
    // TRUE when the text holds a control character other than TAB (CR, LF, NUL, DEL ...): such a
    // text never goes into a command line. TAB separates the one-line format's fields.
    static BOOL HasControlCharacter(const CString& strText);

    // The milliseconds of a monotonic clock: the time-outs of the exchanges are counted on it, so a
    // change of the system time never stretches or cuts them.
    static ULONGLONG TickMs();
    // Takes the next queued line, waiting until nTimeoutMs after ullStartTick at most: TRUE with the
    // line; FALSE when the time is over (also when it was over before the call) or the module stops.
    BOOL WaitForResponseLine(CString& strLine, ULONGLONG ullStartTick, int nTimeoutMs);

protected:
    // Around one receive pass (receive lock held): the lines queued in between are signalled once
    // at its end, so a waiting exchange wakes once for an echo and its answer read together.
    void BeginReceivePass() { m_bHoldSignal = true; }
    void EndReceivePass();

private:
    CCriticalSection m_ResponseLock;
    std::deque<CString> m_Responses;
    bool m_bHoldSignal = false;  // receive lock
    bool m_bSignalHeld = false;  // receive lock
};
