#include "tools/portcheck/TestSerialPort.h"

#include <cstdio>
#include <cstring>

#include "platform/comms/serial.h"
#include "platform/device/device.h"
#include "platform/files/files.h"
#include "platform/threads/winmsg.h"

namespace portcheck {

namespace {

// COM-port power outputs of "MSP1:": COM1, 2, 3, 5, 6, 7, 8 are outputs 0 to 6; COM4 has none.
int PowerIndex(int port) {
    static const int kIndex[9] = {-1, 0, 1, 2, -1, 3, 4, 5, 6};
    return port >= 1 && port <= 8 ? kIndex[port] : -1;
}

}  // namespace

CTestSerialPort::CTestSerialPort() {
    m_mspOpen = m_msp.Open() != FALSE;
    m_kipOpen = m_kip.Open() != FALSE;
}

CTestSerialPort::~CTestSerialPort() { Close(); }

BOOL CTestSerialPort::SetComPortMode(int port, BOOL rs422) {
    if (!m_kipOpen) return FALSE;
    DWORD address = 0;
    BYTE mask = 0;
    switch (port) {
    case 1: address = kRegROA, mask = 0x02; break;
    case 7: address = kRegROB, mask = 0x04; break;
    case 8: address = kRegROB, mask = 0x20; break;
    case 2: case 3: case 5: case 6: return rs422 ? FALSE : TRUE;  // RS-232 only
    default: return FALSE;
    }
    return rs422 ? m_kip.SetValue(static_cast<LONG>(address), mask, 0) : m_kip.SetValue(static_cast<LONG>(address), 0, mask);
}

BOOL CTestSerialPort::SetWakeupSource(int port, BOOL enable) {
    if (!m_kipOpen) return FALSE;
    DWORD address = 0;
    BYTE mask = 0;
    switch (port) {
    case 1: address = kRegWakeAEnable, mask = 0x01; break;
    case 2: address = kRegWakeAEnable, mask = 0x08; break;
    case 3: address = kRegWakeAEnable, mask = 0x02; break;
    case 5: address = kRegWakeBEnable, mask = 0x01; break;
    case 6: address = kRegWakeBEnable, mask = 0x04; break;
    case 7: address = kRegWakeBEnable, mask = 0x10; break;
    case 8: address = kRegWakeBEnable, mask = 0x20; break;
    default: return FALSE;
    }
    return enable ? m_kip.SetValue(static_cast<LONG>(address), mask, 0) : m_kip.SetValue(static_cast<LONG>(address), 0, mask);
}

BOOL CTestSerialPort::SetComPortPower(int port, BOOL on) {
    const int index = PowerIndex(port);
    if (index < 0 || !m_mspOpen) return FALSE;
    return on ? m_msp.RequestComPortPower(index, 0) : m_msp.TurnOffComPortPower(index);
}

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
    GetCommState(h, &dcb);
    dcb.BaudRate = baud;
    dcb.ByteSize = dataBits;
    dcb.StopBits = stopBits;
    dcb.Parity = parity;
    dcb.fOutxCtsFlow = flowControl ? 1 : 0;
    dcb.fRtsControl = flowControl ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    COMMTIMEOUTS timeouts{MAXDWORD, MAXDWORD, 5, 50, 1000};
    if (!SetCommState(h, &dcb) || !SetCommTimeouts(h, &timeouts)) {
        CloseHandle(h);
        return FALSE;
    }
    PurgeComm(h, PURGE_TXCLEAR);
    PurgeComm(h, PURGE_RXCLEAR);
    SetCommMask(h, EV_RXCHAR);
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
    m_running = false;
    // Clearing the event mask ends the receiver's wait at once; its reads return within 5 ms.
    SetCommMask(m_handle, 0);
    if (m_receiver.joinable()) m_receiver.join();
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
    m_notified = false;
    return pieces;
}

void CTestSerialPort::Deliver(const char* bytes, size_t count) {
    bool notify = false;
    {
        std::lock_guard<std::mutex> lock(m_inboxLock);
        // Pieces end at zero bytes; what lies between two adjacent zero bytes is nothing.
        size_t start = 0;
        for (size_t i = 0; i <= count; ++i) {
            if (i < count && bytes[i] != '\0') continue;
            if (i > start) {
                m_inbox.emplace_back(bytes + start, i - start);
                m_inboxBytes += i - start;
            }
            start = i + 1;
        }
        while (m_inboxBytes > kInboxLimit && !m_inbox.empty()) {
            m_inboxBytes -= m_inbox.front().size();
            m_dropped += m_inbox.front().size();
            m_inbox.pop_front();
        }
        // One message while the window has not taken the pieces: a flood does not flood its queue.
        if (!m_inbox.empty() && !m_notified) notify = m_notified = true;
    }
    if (notify && m_window != nullptr && !::PostMessage(m_window, m_msg, 0, static_cast<LPARAM>(m_port))) {
        std::lock_guard<std::mutex> lock(m_inboxLock);
        m_notified = false;
    }
}

void CTestSerialPort::Receive() {
    std::string buffer(kReadChunk, '\0');
    while (m_running) {
        DWORD read = 0;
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
