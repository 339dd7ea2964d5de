// CSerialLineReceiver: between the serial port and the serial sensor's state machine. It collects
// the text the port's receiver thread hands over, cuts it into lines at its terminator (default
// CR LF) and hands each complete line, without the terminator, to OnNewComportResponse. Empty lines
// (two terminators in a row) are delivered as empty texts.
//
// The pending text is bounded (CLineAssembler::kMaxPendingBytes): the excess is dropped and one
// warning is logged per overflow.
//
// Threads: the handler runs on the port's receiver thread; ClearReceivedText, SetReceivedText and
// SetTerminator come from the sensor's other threads. No lock is held while OnNewComportResponse
// runs. Text cleared (or replaced) while lines of one received piece are being delivered ends the
// delivery of that piece: what had arrived before the clear is gone.
#pragma once

#include <atomic>
#include <string>

#include "common/ErrorLog.h"
#include "common/SerialPort.h"
#include "platform/threads/critsec.h"
#include "sensors/lineprobe/LineAssembler.h"

class CSerialLineReceiver : public CSerialPort {
public:
    explicit CSerialLineReceiver(HANDLE hErrorLog = nullptr);
    ~CSerialLineReceiver() override;

    // The receive handler of the port.
    void OnReceiveText(const CString& text) override;
    // One complete line.
    virtual void OnNewComportResponse(const CString& line) = 0;

    CString GetTerminator();
    void SetTerminator(const CString& terminator);
    void SetLineDelimiter(const CString& delimiter) { SetTerminator(delimiter); }

    void SetReceivedText(const CString& text);
    // The whole pending text after appending (lines are not cut here).
    CString AppendReceivedText(const CString& text);
    void ClearReceivedText();
    CString GetReceivedText();

protected:
    CErrorLog m_ReceiverLog;

private:
    CCriticalSection m_TextLock;
    CLineAssembler m_Assembler;
    std::atomic<unsigned> m_Generation{0};
    CCriticalSection m_TerminatorLock;
    std::string m_Terminator{"\r\n"};
};
