/*
 * Runs a COM port from board setup to shutdown. Open sets the board's mode and wake-up bits,
 * configures the handle and starts a receiver thread, which loops over reads and passes the bytes
 * through OnDataReceived to the derived class. The handle is shared: the receiver uses it under
 * the read lock, and Close swaps it for null under that lock, so it cannot vanish during a read.
 * Writers load the handle without the lock, so a waiting read does not hold them up. Sent text,
 * received text and events all pass through one log writer, which has its own lock.
 */
#include "common/SerialPort.h"

#include "common/RetiredThreads.h"

#include <string>

#include "common/FileUtils.h"
#include "common/SystemTime.h"
#include "common/TextConversions.h"
#include "platform/runtime/com.h"
#include "platform/device/device.h"
#include "platform/files/files.h"
#include "platform/threads/thread.h"

namespace {

// Register and bit of a port in the board's programmable logic.
struct PortBit {
    // COM port number, the search key; it is not an index into the table.
    long port;
    LONG reg;
    BYTE mask;
};

// Ports missing here have no switchable mode, which SetPortMode treats as fixed RS-232.
const PortBit kModeBits[] = {
    {1, 0x200000, 0x02},
    {7, 0x300000, 0x04},
    {8, 0x300000, 0x20},
};

const PortBit kWakeupBits[] = {
    {1, 0x600000, 0x01}, {2, 0x600000, 0x08}, {3, 0x600000, 0x02}, {5, 0x900000, 0x01},
    {6, 0x900000, 0x04}, {7, 0x900000, 0x10}, {8, 0x900000, 0x20},
};

// Returns a pointer into the constant table, or null when the port has no entry. Callers must test
// for null, because its meaning differs: SetPortMode still accepts RS-232, while SetWakeupSource
// fails.
template <size_t N>
const PortBit* FindPortBit(const PortBit (&table)[N], long port) {
    for (const PortBit& b : table) {
        if (b.port == port) return &b;
    }
    return nullptr;
}

// Bytes read per call of the receiver (one more for the terminating NUL).
constexpr DWORD kReadChunk = 4999;
// Pieces of one direction less than this apart join under one comport-log header.
constexpr DWORD kLogJoinMs = 300;

}  // namespace

// Port 4 takes no index, so ports 5 to 8 map to port minus 2 and ports 1 to 3 to port minus 1.
// Callers must test for -2 before the general negative check, since -2 means success and -1
// failure.
long ComPortToMspIndex(long port) {
    switch (port) {
    case 1: return 0;
    case 2: return 1;
    case 3: return 2;
    case 4: return -2;
    case 5: return 3;
    case 6: return 4;
    case 7: return 5;
    case 8: return 6;
    default: return -1;
    }
}

// The stop event starts unset and is manual reset, so once Close sets it, it stays set until Open
// resets it.
CSerialPort::CSerialPort() : m_stopEvent(FALSE, TRUE), m_strComportLogFolder("SD Card\\Logs\\CommunicationManager") {
    m_timeouts.ReadIntervalTimeout = MAXDWORD;
    m_timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    m_timeouts.ReadTotalTimeoutConstant = 5;
    // Write time grows with the size: 100 bytes may take 100 * 50 + 1000 = 6000 ms before the
    // write gives up.
    m_timeouts.WriteTotalTimeoutMultiplier = 50;
    m_timeouts.WriteTotalTimeoutConstant = 1000;
    m_mspDriver.Open();
    // The result is kept because SetPortMode refuses every port while this driver is not open.
    m_bKernelIOOpen = m_kernelIO.Open();
}

CSerialPort::~CSerialPort() {
    // The qualified name states what happens anyway in a destructor: overrides in derived classes
    // no longer run here. The receiver must be gone before the members it uses are destroyed.
    CSerialPort::Close();
    JoinRetiredThreads();
    m_kernelIO.Close();
    m_mspDriver.Close();
}

// Works in a fixed order: board bits, handle, line settings, time-outs, purge, receiver thread.
// Failures before the handle exists simply return; later ones go through Close, which also copes
// with a thread that was never started.
BOOL CSerialPort::Open(long port, long baudRate, BYTE bitCount, long stopBits, long parity, long flowControl,
                       BOOL rs422, BOOL wakeupSource, BOOL dtrHandshake) {
    // A port that is still open (or a receiver still running) is closed first, so that no handle
    // or thread is lost.
    if (m_hPort.load() != nullptr || m_lOpenPort.load() != 0) CSerialPort::Close();
    JoinRetiredThreads();
    m_lOpenPort = 0;

    CString text;
    text.Format("Open Port (Index = %ld, BaudRate = %ld, BitCount = %d, StopBits = %ld, iParity = %ld, "
                "FlowControl = %ld, RS422nRS232 = %d)\r\n",
                port, baudRate, static_cast<int>(bitCount), stopBits, parity, flowControl, rs422);
    WriteComportLog(text, FALSE, FALSE);

    if (port != 4) {  // the USB virtual COM port has neither mode nor wake-up source
        if (!SetPortMode(port, rs422)) {
            WriteComportLog("Failed to set comport mode", FALSE, FALSE);
            return FALSE;
        }
        if (!SetWakeupSource(port, wakeupSource)) {
            WriteComportLog("Failed to set wakeup source", FALSE, FALSE);
            return FALSE;
        }
    }

    CString name;
    name.Format("COM%ld:", port);
    // Share mode 0 gives this object exclusive use of the port.
    HANDLE h = CreateFile(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // Null marks a closed port in m_hPort, so neither failure value may be stored there.
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return FALSE;
    m_hPort = h;
    Sleep(5);

    DCB dcb;
    // Reading the current state first keeps driver values that are not assigned below, such as the
    // XON and XOFF characters.
    BOOL ok = GetCommState(h, &dcb);
    if (ok) {
        dcb.BaudRate = static_cast<DWORD>(baudRate);
        dcb.ByteSize = bitCount;
        dcb.Parity = static_cast<BYTE>(parity);
        dcb.StopBits = static_cast<BYTE>(stopBits);
        dcb.fBinary = FALSE;
        dcb.fParity = parity != 0;
        const bool hardware = flowControl == 2;
        const bool software = flowControl == 1;
        // Without hardware flow control the line is simply switched on and SetRts can change it
        // later; with it, the driver moves the line itself.
        dcb.fRtsControl = hardware ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
        dcb.fOutxCtsFlow = hardware;
        dcb.fDtrControl = hardware && dtrHandshake ? DTR_CONTROL_HANDSHAKE : DTR_CONTROL_ENABLE;
        dcb.fOutxDsrFlow = hardware && dtrHandshake;
        dcb.fDsrSensitivity = FALSE;
        dcb.fOutX = software;
        dcb.fInX = software;
        dcb.fTXContinueOnXoff = software;
        dcb.fErrorChar = FALSE;
        dcb.fNull = FALSE;
        dcb.fAbortOnError = FALSE;
        ok = SetCommState(h, &dcb);
    }
    if (!ok) {
        WriteComportLog("Failed to init com states", TRUE, FALSE);
        CSerialPort::Close();
        return FALSE;
    }
    // Remembered for WriteBytes, which forces XON and retries only under software flow control.
    m_bXonXoff = flowControl == 1;

    if (!SetCommTimeouts(h, &m_timeouts)) {
        WriteComportLog("Failed to init com timeouts", FALSE, FALSE);
        CSerialPort::Close();
        return FALSE;
    }
    // Drops bytes queued before this point, so the receiver starts with fresh input.
    PurgeComm(h, PURGE_TXCLEAR | PURGE_RXCLEAR);
    // The receiver's idle wait reacts to this event; Close clears the mask to end that wait.
    SetCommMask(h, EV_RXCHAR);

    // The event may still be set from an earlier Close, and the running flag must be TRUE before
    // the thread starts, or its loop would end at once.
    m_stopEvent.ResetEvent();
    m_bReceiverRunning = TRUE;
    try {
        std::lock_guard<std::mutex> g(m_threadLock);
        m_receiverThread = std::thread(&CSerialPort::ReceiverThread, this);
    } catch (...) {
        m_bReceiverRunning = FALSE;
        CSerialPort::Close();
        WriteComportLog("Failed to init start receiver thread", FALSE, FALSE);
        return FALSE;
    }
    // Set last, so a nonzero GetOpenPort means that every step succeeded.
    m_lOpenPort = port;
    return TRUE;
}

// Stops the receiver before giving up the handle: clear the flag, wake the thread, take the read
// lock, close the handle, then join. Repeated calls do nothing more, because both the thread and
// the handle are moved out when taken.
void CSerialPort::Close() {
    std::thread receiver;
    {
        std::lock_guard<std::mutex> g(m_threadLock);
        // Moving the thread out under the lock lets just one of several concurrent callers join
        // it.
        receiver = std::move(m_receiverThread);
    }
    if (receiver.joinable()) {
        m_bReceiverRunning = FALSE;
        m_stopEvent.SetEvent();
        // Ends the receiver's wait for bytes (it holds the read lock while it waits), and keeps it
        // from starting another.
        if (HANDLE h = m_hPort.load(); h != nullptr) SetCommMask(h, 0);
        {
            CSingleLock lock(&m_readLock, TRUE);
            HANDLE h = m_hPort.exchange(nullptr);
            if (h != nullptr) CloseHandle(h);
        }
        // A thread that joins itself would fail with an exception, so it is set aside instead.
        if (receiver.get_id() == std::this_thread::get_id()) {
            // Called from a receive handler: the thread ends when the handler returns; another
            // thread joins it.
            std::lock_guard<std::mutex> g(m_threadLock);
            m_retiredThreads.push_back(std::move(receiver));
        } else {
            receiver.join();
        }
    }
    // Covers a handle without a receiver, as after a failed Open. When the branch above has
    // already closed it, the exchange yields null and nothing is closed twice.
    HANDLE h = m_hPort.exchange(nullptr);
    if (h != nullptr) CloseHandle(h);
    m_lOpenPort = 0;
}

// The leading :: selects the shared free function; without it the name would refer to this method.
void CSerialPort::JoinRetiredThreads() { ::JoinRetiredThreads(m_threadLock, m_retiredThreads); }

// Each round makes one read under the read lock, then either idles or delivers the bytes. The
// running flag is tested again after every round, so a handler that calls Close ends the loop once
// it returns.
void CSerialPort::ReceiverThread() {
    // Handlers run on this thread, so COM is initialized here; the matching call at the end is
    // made only if this one succeeded.
    HRESULT hrCom = CoInitialize(nullptr);
    std::string buffer(kReadChunk + 1, '\0');
    BYTE* data = reinterpret_cast<BYTE*>(buffer.data());
    while (m_bReceiverRunning) {
        DWORD got = 0;
        BOOL waited = FALSE;
        {
            CSingleLock lock(&m_readLock, TRUE);
            // Loaded again in each round, because Close may have replaced it with null since the
            // last one.
            HANDLE h = m_hPort.load();
            if (h == nullptr || !ReadFile(h, data, kReadChunk, &got, nullptr)) got = 0;
            if (got == 0 && h != nullptr && m_bReceiverRunning) {
                // The idle pause is a wait for the first byte: it ends as soon as bytes arrive (so
                // a reply is read at once) and otherwise after the idle sleep, as a plain pause
                // would. Close ends it at once by clearing the comm mask.
                DWORD events = 0;
                waited = platform::WaitCommEventTimeout(h, &events, static_cast<DWORD>(m_lIdleSleepMs));
            }
        }
        if (got == 0) {
            // Without the port's wait (a closed handle, a cleared mask): the plain pause.
            if (!waited) WaitForSingleObject(m_stopEvent, static_cast<DWORD>(m_lIdleSleepMs));
            continue;
        }
        // Handed over outside the read lock: the owner's handler may take its own locks.
        data[got] = 0;
        OnDataReceived(data, static_cast<long>(got) + 1);
        std::this_thread::yield();
    }
    {
        CSingleLock lock(&m_readLock, TRUE);
        HANDLE h = m_hPort.load();
        if (h != nullptr) SetCommMask(h, 0);
    }
    if (SUCCEEDED(hrCom)) CoUninitialize();
}

// The text is logged before it is sent, so the log shows the attempt even when the write fails. An
// empty text writes nothing and returns TRUE, as 0 is not less than 0.
BOOL CSerialPort::Transmit(const CString& text) {
    WriteComportLog(text, TRUE, FALSE);
    std::string bytes = BytesFromText8(text);
    long size = static_cast<long>(bytes.size());
    long written = WriteBytes(reinterpret_cast<const BYTE*>(bytes.data()), size);
    if (written < size) {
        CString message;
        message.Format("\r\nERROR: Transmit failed. Message size = %ld, byte written = %ld\r\n", size, written);
        WriteComportLog(message, FALSE, FALSE);
        return FALSE;
    }
    return TRUE;
}

// Returns the total of both attempts. If 60 of 100 bytes go out and XON/XOFF is on, the second
// write starts at offset 60 with 40 bytes; if it sends 30, the result is 90 and the shortfall is
// logged.
long CSerialPort::WriteBytes(const BYTE* bytes, long count) {
    if (bytes == nullptr || count <= 0) return 0;
    HANDLE h = m_hPort.load();
    DWORD written = 0;
    if (h == nullptr || !WriteFile(h, bytes, static_cast<DWORD>(count), &written, nullptr)) written = 0;
    if (static_cast<long>(written) < count && m_bXonXoff && h != nullptr) {
        WriteComportLog("\r\nERROR: Transmit failed. Forcing Xon and try again\r\n", FALSE, FALSE);
        // Makes the driver act as if an XON had arrived, releasing output that a received XOFF was
        // holding back.
        EscapeCommFunction(h, SETXON);
        // Only the rest goes again: the bytes already sent must not reach the peer twice.
        DWORD more = 0;
        if (!WriteFile(h, bytes + written, static_cast<DWORD>(count) - written, &more, nullptr)) more = 0;
        written += more;
    }
    if (static_cast<long>(written) < count) {
        CString message;
        message.Format("\r\nERROR: Transmit failed. Message size = %ld, byte written = %u\r\n", count, written);
        WriteComportLog(message, FALSE, FALSE);
    }
    return static_cast<long>(written);
}

// Bytes A, B, 0, 0, C plus the added NUL (length 6) give "AB", one OnNullReceived, then "C". The
// NUL after "AB" only ends that piece. A message spread over two reads arrives as separate pieces,
// so the derived class must join them.
void CSerialPort::OnDataReceived(const BYTE* data, long length) {
    if (data == nullptr || length <= 0) return;
    long pos = 0;
    while (pos < length) {
        long end = pos;
        while (end < length && data[end] != 0) ++end;
        if (end > pos) {
            CString text = Text8FromBytes(data + pos, static_cast<int>(end - pos));
            WriteComportLog(text, FALSE, TRUE);
            OnReceiveText(text);
        } else if (end + 1 < length) {
            WriteComportLog("NULL", FALSE, TRUE);
            OnNullReceived();
        }
        pos = end + 1;
    }
}

void CSerialPort::OnNullReceived() {}

BOOL CSerialPort::SetRts(BOOL on) {
    HANDLE h = m_hPort.load();
    if (h == nullptr) return FALSE;
    return EscapeCommFunction(h, on ? SETRTS : CLRRTS);
}

BOOL CSerialPort::SetDtr(BOOL on) {
    HANDLE h = m_hPort.load();
    if (h == nullptr) return FALSE;
    return EscapeCommFunction(h, on ? SETDTR : CLRDTR);
}

BOOL CSerialPort::SetXon() {
    HANDLE h = m_hPort.load();
    if (h == nullptr) return FALSE;
    return EscapeCommFunction(h, SETXON);
}

// On failure set keeps its old value, so callers must check the result first.
BOOL CSerialPort::GetModemStatus(DWORD mask, BOOL& set) {
    HANDLE h = m_hPort.load();
    DWORD status = 0;
    if (h == nullptr || !GetCommModemStatus(h, &status)) return FALSE;
    set = (status & mask) != 0;
    return TRUE;
}

BOOL CSerialPort::SetPortMode(long port, BOOL rs422) {
    if (!m_bKernelIOOpen || port < 1 || port > 8) return FALSE;
    if (port == 4) return TRUE;
    const PortBit* bit = FindPortBit(kModeBits, port);
    if (bit == nullptr) return rs422 ? FALSE : TRUE;  // ports without an RS-422 mode
    // The second argument holds the bits to set and the third the bits to clear, leaving the
    // register's other ports alone.
    return rs422 ? m_kernelIO.SetValue(bit->reg, bit->mask, 0) : m_kernelIO.SetValue(bit->reg, 0, bit->mask);
}

BOOL CSerialPort::SetWakeupSource(long port, BOOL enable) {
    if (port == 4) return TRUE;
    const PortBit* bit = FindPortBit(kWakeupBits, port);
    if (bit == nullptr) return FALSE;
    return enable ? m_kernelIO.SetValue(bit->reg, bit->mask, 0) : m_kernelIO.SetValue(bit->reg, 0, bit->mask);
}

BOOL CSerialPort::SetPortPower(long port, BOOL on) {
    long index = ComPortToMspIndex(port);
    if (index == -2) return TRUE;
    if (index < 0) return FALSE;
    // The cast to BYTE needs the negative indexes to be filtered out first, as done above.
    return on ? m_mspDriver.SetPortMode(static_cast<BYTE>(index), 0, 1) : m_mspDriver.SetPortOff(static_cast<BYTE>(index));
}

BOOL CSerialPort::SetPortModeByNumber(long port, long delayMs, long on) {
    long index = ComPortToMspIndex(port);
    if (index == -2) return TRUE;
    if (index < 0) return FALSE;
    return m_mspDriver.SetPortMode(static_cast<BYTE>(index), static_cast<LONG>(delayMs), static_cast<LONG>(on));
}

// The closing event is written before the name changes, so it goes to the old file; the start
// event comes after and goes to the new one. Holding the lock across the nested calls works
// because a critical section can be entered again by its own thread.
void CSerialPort::StartComportLog(BOOL enable, const CString& fileName, long maxSize) {
    CSingleLock lock(&m_comportLogLock, TRUE);
    const bool wasOn = m_bComportLogEnabled != FALSE;
    const bool on = enable != FALSE;
    if (wasOn && !on) WriteComportLog("Logging disabled by user\r\n", FALSE, FALSE);
    m_lComportLogMaxSize = maxSize;
    m_strComportLogFile = fileName;
    m_bComportLogEnabled = on ? TRUE : FALSE;
    if (!wasOn && on) WriteComportLog("Start comport log\r\n", FALSE, FALSE);
}

// A header is left out only when the previous entry had the same direction and is at most 300 ms
// old. An event in between clears both direction flags, so the next piece gets a new header.
BOOL CSerialPort::WriteComportLog(const CString& text, BOOL transmit, BOOL receive, BOOL restart) {
    CSingleLock lock(&m_comportLogLock, TRUE);
    if (!m_bComportLogEnabled) return TRUE;
    DWORD now = GetTickCount();
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms.
    if (now - m_dwLastLogTick > kLogJoinMs) {
        m_bLastLogTransmit = FALSE;
        m_bLastLogReceive = FALSE;
    }
    m_dwLastLogTick = now;
    CString time = CSystemTime::GetCurrentTime().FormatISO8601(TRUE);
    CString entry;
    if (transmit) {
        // Transmit wins if both flags are passed, so at most one direction is remembered.
        receive = FALSE;
        if (m_bLastLogTransmit) {
            entry = text;
        } else {
            entry.Format("\r\n[Tx %s]:\r\n%s", time.GetString(), text.GetString());
        }
    } else if (receive) {
        if (m_bLastLogReceive) {
            entry = text;
        } else {
            entry.Format("\r\n[Rx %s]:\r\n%s", time.GetString(), text.GetString());
        }
    } else {
        entry.Format("\r\n[Event %s]:\r\n%s", time.GetString(), text.GetString());
    }
    m_bLastLogTransmit = transmit ? TRUE : FALSE;
    m_bLastLogReceive = receive ? TRUE : FALSE;
    return WriteRotatingLog(m_strComportLogFolder, m_strComportLogFile, entry, restart,
                            static_cast<int>(m_lComportLogMaxSize));
}

void CSerialPort::SetComportLogFolder(const CString& folder) {
    // The receiver thread may be writing a log entry with this folder at the same moment.
    CSingleLock lock(&m_comportLogLock, TRUE);
    m_strComportLogFolder = folder;
}
