// The serial port under test of portcheck: opens a COM port in RS-232 or RS-422 mode (the board's
// port-mode register), with or without it as a wake-up source, reads on a receiver thread and hands
// what arrives to a window, split at zero bytes. Port power goes through "MSP1:", mode and wake-up
// bits through "KIP1:", both opened when the object is made.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "common/KernelIOProxy.h"
#include "common/MSPDriverWrapper.h"
#include "platform/types/wintypes.h"

namespace portcheck {

// Board registers on "KIP1:" (one byte each).
constexpr DWORD kRegROA = 0x200000;
constexpr DWORD kRegROB = 0x300000;
constexpr DWORD kRegROC = 0x400000;
constexpr DWORD kRegROD = 0x500000;
constexpr DWORD kRegWakeAEnable = 0x600000;
constexpr DWORD kRegWakeAFlag = 0x700000;
constexpr DWORD kRegWakeAClear = 0x800000;
constexpr DWORD kRegWakeBEnable = 0x900000;
constexpr DWORD kRegWakeBFlag = 0xA00000;
constexpr DWORD kRegWakeBClear = 0xB00000;

// The received pieces the window has not taken yet are kept up to this many bytes; older ones are
// dropped when a peer floods faster than the window takes them.
constexpr size_t kInboxLimit = 64 * 1024;
constexpr DWORD kReadChunk = 4999;

class CTestSerialPort {
public:
    CTestSerialPort();
    ~CTestSerialPort();
    CTestSerialPort(const CTestSerialPort&) = delete;
    CTestSerialPort& operator=(const CTestSerialPort&) = delete;

    BOOL Open(int port, DWORD baud, BYTE dataBits, BYTE stopBits, BYTE parity, BOOL flowControl, BOOL rs422,
              BOOL wakeupSource);
    // Stops the receiver (a flag and the port's event mask wake it; then a join) and closes the port.
    void Close();
    BOOL IsOpen() const { return m_port != 0; }
    int PortNumber() const { return m_port; }
    // Writes the text's bytes; TRUE when every byte was written.
    BOOL Transmit(const std::string& text);
    BOOL SetComPortPower(int port, BOOL on);
    BOOL SetWakeupSource(int port, BOOL enable);
    BOOL SetComPortMode(int port, BOOL rs422);

    // The window that gets message `msg` (wParam 0, lParam the port number) when pieces are waiting;
    // it takes them with TakeReceived.
    void SetNotifyWindow(HWND window, UINT msg) {
        m_window = window;
        m_msg = msg;
    }
    // The received pieces in order, each non-empty and without zero bytes.
    std::deque<std::string> TakeReceived();
    // Bytes dropped from the inbox because the window did not take them in time.
    size_t DroppedBytes() const { return m_dropped; }
    bool MspOpen() const { return m_mspOpen; }
    bool KipOpen() const { return m_kipOpen; }

private:
    // A port's bit in a board register.
    struct PortBit {
        int port;
        DWORD address;
        BYTE mask;
    };
    // Sets (on) or clears the port's bit of the table; FALSE for a port not in it.
    BOOL SetRegisterBit(const PortBit* table, size_t count, int port, BOOL on);
    void Receive();
    void Deliver(const char* bytes, size_t count);

    int m_port = 0;
    HANDLE m_handle = nullptr;
    std::atomic<bool> m_running{false};
    std::thread m_receiver;
    std::mutex m_writeLock;
    std::mutex m_inboxLock;
    std::deque<std::string> m_inbox;
    size_t m_inboxBytes = 0;
    bool m_notified = false;
    std::atomic<size_t> m_dropped{0};
    CMSPDriverWrapper m_msp;
    CKernelIOProxy m_kip;
    bool m_mspOpen = false;
    bool m_kipOpen = false;
    HWND m_window = nullptr;
    UINT m_msg = 0;
};

}  // namespace portcheck
