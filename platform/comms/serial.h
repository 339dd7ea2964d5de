// Serial ports "COM1:", "COM2:", ...
//
// CreateFile("COM3:", ...) opens the tty that the device's setting "COM3" names (platform/device/settings.h,
// for example "COM3=/dev/ttyS2", or a pseudo-terminal "COM3=/dev/pts/7" in tests). A port missing
// from the settings does not exist (ERROR_FILE_NOT_FOUND). A port is not shared: while one handle
// (of any process) holds it, another open fails with ERROR_ACCESS_DENIED. ReadFile and WriteFile
// move the bytes, bounded by the port's time-outs (SetCommTimeouts):
//   - a read returns when the requested count has arrived, when the gap after a byte passes the
//     interval time-out, or when the total time-out (multiplier x count + constant) has passed;
//     interval MAXDWORD with both total values 0 returns at once with what has arrived; interval
//     MAXDWORD with multiplier MAXDWORD and a constant between 1 and MAXDWORD - 1 returns at once
//     when bytes are there, else as soon as one arrives, or empty after the constant; a time-out
//     is no error (TRUE with the bytes that came, maybe none);
//   - a write that cannot finish within multiplier x count + constant (0 for both: no limit)
//     returns TRUE with the count actually written, as the board's serial driver does.
// The line settings (DCB) map onto termios: baud rate, data bits, parity (with mark and space),
// stop bits, RTS/CTS flow control, XON/XOFF flow control in either direction.
//
// Modem lines. A real tty has them (TIOCMGET/TIOCMSET). A pseudo-terminal has none: for such a port
// the platform keeps RTS and DTR (set through EscapeCommFunction and SetCommState) and CTS, DSR,
// RING and RLSD (set by whoever plays the peer) in the simulated board's state, where every process
// and the tests see them (platform/board/simboard.h, "serial lines"). RTS and DTR drop when the port is
// closed, as the board's driver drops them.
#pragma once

#include <string>

#include "platform/types/wintypes.h"

#ifndef MAXDWORD
#define MAXDWORD 0xFFFFFFFFu
#endif

// Parity, stop bits
#define NOPARITY 0
#define ODDPARITY 1
#define EVENPARITY 2
#define MARKPARITY 3
#define SPACEPARITY 4
#define ONESTOPBIT 0
#define ONE5STOPBITS 1
#define TWOSTOPBITS 2

// DCB.fDtrControl and DCB.fRtsControl
#define DTR_CONTROL_DISABLE 0
#define DTR_CONTROL_ENABLE 1
#define DTR_CONTROL_HANDSHAKE 2
#define RTS_CONTROL_DISABLE 0
#define RTS_CONTROL_ENABLE 1
#define RTS_CONTROL_HANDSHAKE 2
#define RTS_CONTROL_TOGGLE 3

// EscapeCommFunction
#define SETXOFF 1
#define SETXON 2
#define SETRTS 3
#define CLRRTS 4
#define SETDTR 5
#define CLRDTR 6

// GetCommModemStatus
#define MS_CTS_ON 0x0010u
#define MS_DSR_ON 0x0020u
#define MS_RING_ON 0x0040u
#define MS_RLSD_ON 0x0080u

// SetCommMask
#define EV_RXCHAR 0x0001u
#define EV_RXFLAG 0x0002u
#define EV_TXEMPTY 0x0004u
#define EV_CTS 0x0008u
#define EV_DSR 0x0010u
#define EV_RLSD 0x0020u
#define EV_BREAK 0x0040u
#define EV_ERR 0x0080u
#define EV_RING 0x0100u

// PurgeComm
#define PURGE_TXABORT 0x0001u
#define PURGE_RXABORT 0x0002u
#define PURGE_TXCLEAR 0x0004u
#define PURGE_RXCLEAR 0x0008u

// The line settings of a port. GetCommState fills every member; SetCommState applies them.
struct DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD fBinary;
    DWORD fParity;            // parity checking of received bytes
    DWORD fOutxCtsFlow;       // send only while CTS is on (also on a pseudo-terminal, by its board state)
    DWORD fOutxDsrFlow;       // send only while DSR is on (kept; not enforced on a tty)
    DWORD fDtrControl;        // DTR_CONTROL_*
    DWORD fDsrSensitivity;
    DWORD fTXContinueOnXoff;
    DWORD fOutX;              // XON/XOFF on output
    DWORD fInX;               // XON/XOFF on input
    DWORD fErrorChar;
    DWORD fNull;
    DWORD fRtsControl;        // RTS_CONTROL_*
    DWORD fAbortOnError;
    WORD XonLim;
    WORD XoffLim;
    BYTE ByteSize;            // 5 to 8
    BYTE Parity;              // NOPARITY ... SPACEPARITY
    BYTE StopBits;            // ONESTOPBIT, ONE5STOPBITS (taken as two), TWOSTOPBITS
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
};
typedef DCB* LPDCB;

struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
};
typedef COMMTIMEOUTS* LPCOMMTIMEOUTS;

// Each returns FALSE with ERROR_INVALID_HANDLE for a handle that is not an open serial port.
// SetCommState: ERROR_INVALID_PARAMETER for a byte size outside 5..8, a parity or stop-bits value
// outside the lists above, or a baud rate a real tty cannot take (a pseudo-terminal keeps any rate).
BOOL GetCommState(HANDLE hFile, LPDCB lpDCB);
BOOL SetCommState(HANDLE hFile, LPDCB lpDCB);
BOOL GetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts);
BOOL SetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts);
// The event mask is kept and reported back; reads are not affected by it. Setting it ends a
// WaitCommEventTimeout in progress on the port, as the board's driver ends a pending wait.
BOOL SetCommMask(HANDLE hFile, DWORD dwEvtMask);
BOOL GetCommMask(HANDLE hFile, LPDWORD lpEvtMask);
// Drops the bytes not yet sent (PURGE_TXCLEAR) and those received and not yet read (PURGE_RXCLEAR).
// On a pseudo-terminal every byte written has been sent: there the transmit purge drops nothing.
BOOL PurgeComm(HANDLE hFile, DWORD dwFlags);
// SETRTS, CLRRTS, SETDTR, CLRDTR drive the lines; SETXON resumes output stopped by XOFF, SETXOFF
// stops output as if XOFF had been received. ERROR_INVALID_PARAMETER for any other function.
BOOL EscapeCommFunction(HANDLE hFile, DWORD dwFunc);
// The MS_* bits of the lines that are on.
BOOL GetCommModemStatus(HANDLE hFile, LPDWORD lpModemStat);

namespace platform {

// The device setting that names port n's tty: "COM<n>".
std::string SerialPortSettingName(unsigned port);

// The board driver's wait for a port event, bounded: returns when bytes are waiting to be read
// (TRUE, *lpEvtMask = EV_RXCHAR), when SetCommMask is called on the port meanwhile or dwMilliseconds
// (INFINITE: no bound) have passed (TRUE, *lpEvtMask = 0), or when the port is closed meanwhile
// (FALSE, ERROR_OPERATION_ABORTED). Only EV_RXCHAR is reported: FALSE with ERROR_INVALID_PARAMETER
// at once when the port's event mask does not hold it (so a receiver whose owner has cleared the
// mask to stop it does not start waiting), or for a NULL lpEvtMask. A port whose line has hung up
// has nothing to report and waits for the mask, the close or the time-out.
BOOL WaitCommEventTimeout(HANDLE hFile, LPDWORD lpEvtMask, DWORD dwMilliseconds);

}  // namespace platform
