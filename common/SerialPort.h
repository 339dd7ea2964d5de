// CSerialPort: one COM port of the logger with its own receiver thread.
//
// The port is opened with its line settings after its RS-422/RS-232 mode and wake-up source have
// been set on the board; a receiver thread reads what arrives and hands it, split at NUL bytes, to
// the owner (OnReceiveText); texts and bytes are written with one XON retry under software flow
// control; RTS and DTR are driven and the modem status lines read; the port's power is switched
// through the board microcontroller; and an optional comport log keeps everything sent, received
// and every port event. The communication server's channels, the modems and the serial sensor
// services derive from it and implement OnReceiveText.
//
// Port numbers are the logger's COM port numbers 1 to 8. Port 4 is the USB virtual COM port: it has
// neither mode, wake-up nor power control (those calls succeed for it without doing anything,
// except the mode call, which still needs the kernel I/O proxy driver open).
//
// Text: CString is UTF-8. Transmitted text is sent as 8-bit characters, U+0000 to U+00FF each as
// the one byte of that value (anything above as '?'); received bytes become the characters U+0000
// to U+00FF. So an escape that makes the character U+00B0 sends the byte 0xB0.
//
// Threads: the receiver thread calls OnDataReceived, OnReceiveText and OnNullReceived, never while
// it holds the port lock, so a handler may take the owner's locks and even call Close (the thread
// then ends after the handler returns and is joined by the next Open, Close or the destructor on
// another thread). Close and the destructor join the receiver: an owner must not call them while it
// holds a lock that its own receive handler waits for, and must not destroy the port from its
// receive handler.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "common/KernelIOProxy.h"
#include "common/MSPDriverWrapper.h"
#include "platform/threads/critsec.h"
#include "platform/types/cstring.h"
#include "platform/comms/serial.h"
#include "platform/threads/sync.h"
#include "platform/types/wintypes.h"

// The board microcontroller's port index (its power channel) of a COM port: 1 -> 0, 2 -> 1,
// 3 -> 2, 4 -> -2 (no power switch: switching succeeds without a call), 5 -> 3, 6 -> 4, 7 -> 5,
// 8 -> 6, any other number -1 (no index: switching fails).
long ComPortToMspIndex(long port);

class CSerialPort {
public:
    // A closed port; opens the board microcontroller ("MSP1:") and kernel I/O proxy ("KIP1:")
    // wrappers (a wrapper whose open fails stays closed and its calls fail). Cannot fail.
    CSerialPort();
    // Closes the port (joining the receiver) and both driver wrappers.
    virtual ~CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    // Opens "COM<port>:" (see the .cpp for the steps and the comport-log texts). stopBits and
    // parity are the platform's codes (ONESTOPBIT.., NOPARITY..); flowControl 1 is XON/XOFF, 2
    // RTS/CTS (with DTR/DSR when dtrHandshake is set), anything else none. A port that is open is
    // closed first. Every failure leaves the port closed; FALSE.
    virtual BOOL Open(long port, long baudRate, BYTE bitCount, long stopBits, long parity, long flowControl,
                      BOOL rs422, BOOL wakeupSource = FALSE, BOOL dtrHandshake = FALSE);
    // Stops the receiver thread and closes the port; nothing on a closed port.
    virtual void Close();
    // Logs the text as transmitted and writes it as 8-bit characters through WriteBytes. FALSE
    // (and the comport-log event "\r\nERROR: Transmit failed. Message size = %d, byte written =
    // %d\r\n") when fewer bytes went out than the text has.
    virtual BOOL Transmit(const CString& text);
    // Called by the receiver thread with each read, the bytes followed by a NUL (length counts it).
    // Splits at NUL bytes: each non-empty piece is logged as received and handed to OnReceiveText;
    // an empty piece that is not the last one is logged as the received text "NULL" and
    // OnNullReceived is called.
    virtual void OnDataReceived(const BYTE* data, long length);
    // One piece of received text, on the receiver thread.
    virtual void OnReceiveText(const CString& text) = 0;
    // A NUL byte that did not end a piece of text; nothing here.
    virtual void OnNullReceived();

    // One write of the whole buffer; a short write under XON/XOFF flow control forces XON and is
    // written once more. Returns the count of the last write (0 when it failed or the port is
    // closed). Short writes are logged in the comport log.
    long WriteBytes(const BYTE* bytes, long count);

    // Modem lines; FALSE when the port is closed or the call fails.
    BOOL SetRts(BOOL on);
    BOOL SetDtr(BOOL on);
    BOOL SetXon();
    // set := any bit of mask (MS_CTS_ON, MS_DSR_ON, MS_RING_ON, MS_RLSD_ON) is on.
    BOOL GetModemStatus(DWORD mask, BOOL& set);

    // RS-422 or RS-232 through the kernel I/O proxy's port bits: port 1 register 0x200000 bit 0x02,
    // port 7 0x300000 bit 0x04, port 8 0x300000 bit 0x20 (set for RS-422, cleared for RS-232);
    // port 4 TRUE; ports 2, 3, 5, 6 TRUE for RS-232 and FALSE for RS-422. FALSE for any number
    // outside 1 to 8 and for every port while the kernel I/O proxy is not open.
    BOOL SetPortMode(long port, BOOL rs422);
    BOOL SetComPortMode(long port, BOOL rs422) { return SetPortMode(port, rs422); }
    // The port's wake-up bit: port 1 0x600000/0x01, 2 0x600000/0x08, 3 0x600000/0x02,
    // 5 0x900000/0x01, 6 0x900000/0x04, 7 0x900000/0x10, 8 0x900000/0x20, set to enable and
    // cleared to disable. Port 4 TRUE without a call; any other number, or no kernel I/O proxy, FALSE.
    BOOL SetWakeupSource(long port, BOOL enable);
    BOOL SetComPortWakeup(long port, BOOL enable) { return SetWakeupSource(port, enable); }

    // Port power through the board microcontroller (index by ComPortToMspIndex; -2 TRUE without a
    // call; -1 or a closed driver FALSE). On: request power after 0 ms (SetPortMode(index, 0, 1));
    // off: SetPortOff(index). The driver call's result.
    BOOL SetPortPower(long port, BOOL on);
    // Requests the port's power after delayMs (SetPortMode(index, delayMs, on)).
    BOOL SetPortModeByNumber(long port, long delayMs, long on);
    BOOL PowerOnPort(long port, long delayMs, long on) { return SetPortModeByNumber(port, delayMs, on); }

    // Switches the comport log: switching off writes the event "Logging disabled by user\r\n"
    // first, switching on writes "Start comport log\r\n" after. maxSize below 1: no size limit.
    void StartComportLog(BOOL enable, const CString& fileName, long maxSize);
    // One log entry (TRUE at once while the log is off): transmitted text (transmit), received text
    // (receive) or an event (neither). Pieces of one direction less than 300 ms apart join under one
    // "\r\n[Tx <time>]:\r\n" or "\r\n[Rx <time>]:\r\n" header; events always get
    // "\r\n[Event <time>]:\r\n". restart starts the file anew (the old one kept as "_old_" + name).
    // The writer's result.
    BOOL WriteComportLog(const CString& text, BOOL transmit, BOOL receive, BOOL restart = FALSE);
    // The folder of the comport log file ("SD Card\Logs\CommunicationManager" until set); each
    // owner sets its own component's log folder.
    void SetComportLogFolder(const CString& folder);

    // The open port's number; 0 while closed.
    long GetOpenPort() const { return m_lOpenPort.load(); }

protected:
    // Line time-outs applied by Open: a read returns at once with what has arrived, or waits at
    // most 5 ms for the first byte; a write may take 50 ms per byte plus 1000 ms.
    COMMTIMEOUTS m_timeouts;
    std::atomic<long> m_lOpenPort{0};
    BOOL m_bXonXoff = FALSE;
    std::atomic<HANDLE> m_hPort{nullptr};
    CMSPDriverWrapper m_mspDriver;
    CKernelIOProxy m_kernelIO;

    // Receiver thread.
    std::atomic<BOOL> m_bReceiverRunning{FALSE};
    std::thread m_receiverThread;
    CCriticalSection m_readLock;  // around every read (and the wait for bytes) and the closing of the handle
    CEvent m_stopEvent;           // manual reset; set by Close to end the idle pause at once
    // The longest idle pause after a read that brought nothing: the receiver waits for the first
    // byte (platform::WaitCommEventTimeout) at most this long, so received bytes are read at once
    // and an idle port costs one read every 100 ms.
    long m_lIdleSleepMs = 100;

    // Comport log.
    BOOL m_bComportLogEnabled = FALSE;
    CCriticalSection m_comportLogLock;
    BOOL m_bLastLogTransmit = FALSE;
    BOOL m_bLastLogReceive = FALSE;
    DWORD m_dwLastLogTick = 0;
    CString m_strComportLogFile;
    long m_lComportLogMaxSize = -1;
    CString m_strComportLogFolder;

private:
    void ReceiverThread();
    // Joins receiver threads that ended (or were told to end) from their own handler.
    void JoinRetiredThreads();

    BOOL m_bKernelIOOpen = FALSE;
    std::mutex m_threadLock;  // around m_receiverThread and m_retiredThreads (never held to join)
    std::vector<std::thread> m_retiredThreads;
};
