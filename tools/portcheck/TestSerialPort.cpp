/*
 * Opens and configures one COM port and carries bytes both ways between it and its users. Open
 * writes the board's mode and wake-up bits, sets up the device and starts the receiver thread,
 * which reads chunks and has Deliver queue them as pieces. A posted message tells the window to
 * call TakeReceived, which empties the queue and allows the next message. m_inboxLock guards that
 * queue, while m_writeLock keeps Transmit, callable from several threads, apart from the closing
 * of the handle.
 */
#include "tools/portcheck/TestSerialPort.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/comms/serial.h"
#include "platform/device/device.h"
#include "platform/files/files.h"
#include "platform/threads/winmsg.h"

namespace portcheck {

namespace {

// COM-port power outputs of "MSP1:": COM1, 2, 3, 5, 6, 7, 8 are outputs 0 to 6; COM4 has none.
int PowerIndex(int port) {
    // Slot 0 is filler so that the port number can be the index: port 8 gives 6, port 4 gives -1.
    static const int kIndex[9] = {-1, 0, 1, 2, -1, 3, 4, 5, 6};
    return port >= 1 && port <= 8 ? kIndex[port] : -1;
}

}  // namespace

// A driver that does not open is remembered, not reported. Without "KIP1:" no port can be opened,
// since Open needs the mode bit; without "MSP1:" only power switching fails.
CTestSerialPort::CTestSerialPort() {
    m_mspOpen = m_msp.Open() != FALSE;
    m_kipOpen = m_kip.Open() != FALSE;
}

CTestSerialPort::~CTestSerialPort() { Close(); }

BOOL CTestSerialPort::SetRegisterBit(const PortBit* table, size_t count, int port, BOOL on) {
    for (size_t i = 0; i < count; ++i) {
        if (table[i].port != port) continue;
        const LONG address = static_cast<LONG>(table[i].address);
        // SetValue takes the bits to set, then the bits to clear: for mask 0x20, on passes (0x20,
        // 0) and off passes (0, 0x20).
        return on ? m_kip.SetValue(address, table[i].mask, 0) : m_kip.SetValue(address, 0, table[i].mask);
    }
    return FALSE;
}

BOOL CTestSerialPort::SetComPortMode(int port, BOOL rs422) {
    // COM1, COM7 and COM8 have a mode bit; COM2, COM3, COM5 and COM6 are RS-232 only.
    static const PortBit kModeBits[] = {{1, kRegROA, 0x02}, {7, kRegROB, 0x04}, {8, kRegROB, 0x20}};
    if (!m_kipOpen) return FALSE;
    // These ports need no register write: RS-232 is granted as it is and RS-422 refused. Port 4
    // goes on to the table, is not found and gets FALSE.
    if (port == 2 || port == 3 || port == 5 || port == 6) return rs422 ? FALSE : TRUE;
    return SetRegisterBit(kModeBits, std::size(kModeBits), port, rs422);
}

BOOL CTestSerialPort::SetWakeupSource(int port, BOOL enable) {
    static const PortBit kWakeBits[] = {{1, kRegWakeAEnable, 0x01}, {2, kRegWakeAEnable, 0x08},
                                        {3, kRegWakeAEnable, 0x02}, {5, kRegWakeBEnable, 0x01},
                                        {6, kRegWakeBEnable, 0x04}, {7, kRegWakeBEnable, 0x10},
                                        {8, kRegWakeBEnable, 0x20}};
    if (!m_kipOpen) return FALSE;
    return SetRegisterBit(kWakeBits, std::size(kWakeBits), port, enable);
}

BOOL CTestSerialPort::SetComPortPower(int port, BOOL on) {
    const int index = PowerIndex(port);
    if (index < 0 || !m_mspOpen) return FALSE;
    return on ? m_msp.RequestComPortPower(index, 0) : m_msp.TurnOffComPortPower(index);
}

// On failure the object stays closed and can be opened again, but register bits already written
// keep their new values.
BOOL CTestSerialPort::Open(int port, DWORD baud, BYTE dataBits, BYTE stopBits, BYTE parity, BOOL flowControl,
                           BOOL rs422, BOOL wakeupSource) {
    if (m_port != 0) return FALSE;
    if (!SetComPortMode(port, rs422)) return FALSE;
    if (!SetWakeupSource(port, wakeupSource)) return FALSE;
    char name[16];
    std::snprintf(name, sizeof name, "COM%i:", port);
    HANDLE h = CreateFile(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return FALSE;
    Sleep(5);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // The current state is read first so that fields not set below keep the driver's values.
    GetCommState(h, &dcb);
    dcb.BaudRate = baud;
    dcb.ByteSize = dataBits;
    dcb.StopBits = stopBits;
    dcb.Parity = parity;
    dcb.fOutxCtsFlow = flowControl ? 1 : 0;
    dcb.fRtsControl = flowControl ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    // Reads return at once with what is buffered, or wait up to 5 ms for a first byte. Writes get
    // 50 ms a byte plus 1000 ms: 17 bytes may take 1850 ms.
    COMMTIMEOUTS timeouts{MAXDWORD, MAXDWORD, 5, 50, 1000};
    if (!SetCommState(h, &dcb) || !SetCommTimeouts(h, &timeouts)) {
        CloseHandle(h);
        return FALSE;
    }
    PurgeComm(h, PURGE_TXCLEAR);
    PurgeComm(h, PURGE_RXCLEAR);
    SetCommMask(h, EV_RXCHAR);
    // Handle and flag are set before the thread starts, because Receive uses both from its first
    // turn.
    m_handle = h;
    m_running = true;
    try {
        m_receiver = std::thread([this] { Receive(); });
    } catch (...) {
        m_running = false;
        CloseHandle(h);
        m_handle = nullptr;
        return FALSE;
    }
    m_port = port;
    return TRUE;
}

void CTestSerialPort::Close() {
    if (m_handle == nullptr) return;
    // The flag falls before the wait is ended, or the receiver would wake, find it still true and
    // wait again.
    m_running = false;
    // Clearing the event mask ends the receiver's wait at once; its reads return within 5 ms.
    SetCommMask(m_handle, 0);
    if (m_receiver.joinable()) m_receiver.join();
    // Waits for a Transmit in progress, so the handle is not closed during a write; later calls
    // find it null.
    std::lock_guard<std::mutex> lock(m_writeLock);
    CloseHandle(m_handle);
    m_handle = nullptr;
    m_port = 0;
}

BOOL CTestSerialPort::Transmit(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_writeLock);
    if (m_handle == nullptr) return FALSE;
    DWORD written = 0;
    if (!WriteFile(m_handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) return FALSE;
    return written == text.size();
}

std::deque<std::string> CTestSerialPort::TakeReceived() {
    std::lock_guard<std::mutex> lock(m_inboxLock);
    std::deque<std::string> pieces;
    pieces.swap(m_inbox);
    m_inboxBytes = 0;
    // Reset under the same lock as the swap, so a piece arriving afterwards posts a new message.
    m_notified = false;
    return pieces;
}

void CTestSerialPort::Deliver(const char* bytes, size_t count) {
    bool notify = false;
    {
        std::lock_guard<std::mutex> lock(m_inboxLock);
        // Pieces end at zero bytes; what lies between two adjacent zero bytes is nothing.
        size_t start = 0;
        // The extra turn at i == count ends a last piece that has no zero byte. "A\0\0B" with
        // count 4 gives "A" at i = 1, nothing at i = 2 and "B" at i = 4.
        for (size_t i = 0; i <= count; ++i) {
            if (i < count && bytes[i] != '\0') continue;
            if (i > start) {
                m_inbox.emplace_back(bytes + start, i - start);
                m_inboxBytes += i - start;
            }
            start = i + 1;
        }
        // Whole pieces go, oldest first. With full reads of 4999 bytes the fourteenth makes 69986,
        // over the limit of 65536, so one piece is dropped and 64987 remain.
        while (m_inboxBytes > kInboxLimit && !m_inbox.empty()) {
            m_inboxBytes -= m_inbox.front().size();
            m_dropped += m_inbox.front().size();
            m_inbox.pop_front();
        }
        // One message while the window has not taken the pieces: a flood does not flood its queue.
        if (!m_inbox.empty() && !m_notified) notify = m_notified = true;
    }
    // Posted after the lock is released. If posting fails, the flag is taken back so that the next
    // delivery tries again.
    if (notify && m_window != nullptr && !::PostMessage(m_window, m_msg, 0, static_cast<LPARAM>(m_port))) {
        std::lock_guard<std::mutex> lock(m_inboxLock);
        m_notified = false;
    }
}

void CTestSerialPort::Receive() {
    std::string buffer(kReadChunk, '\0');
    while (m_running) {
        DWORD read = 0;
        // A failed read counts as an empty one, so the loop goes to the timed wait instead of
        // spinning.
        if (!ReadFile(m_handle, buffer.data(), kReadChunk, &read, nullptr)) read = 0;
        if (read == 0) {
            // Nothing buffered: wait for bytes, a cleared event mask (Close) or 100 ms.
            DWORD events = 0;
            platform::WaitCommEventTimeout(m_handle, &events, 100);
            continue;
        }
        Deliver(buffer.data(), read);
    }
    SetCommMask(m_handle, 0);
}

}  // namespace portcheck
