// Serial ports on Linux ttys: termios for the line settings, poll for the time-outs, and the
// simulated board's state for the modem lines of pseudo-terminals.
#include "platform/comms/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/files/files.h"
#include "platform/comms/serial_internal.h"
#include "platform/device/settings.h"
#include "platform/board/simboard.h"
#include "platform/board/simboard_store.h"

namespace platform {

// The key under which the device settings hold the tty path of a port: port 3 gives "COM3",
// without the colon that the device name carries.
std::string SerialPortSettingName(unsigned port) { return "COM" + std::to_string(port); }

namespace {

namespace sb = simboard;

// Waits are cut into slices of this length so that a closed handle ends them soon.
constexpr int kSliceMs = 50;

// Deadlines in this file are absolute values of this clock, with ~0ULL standing for no deadline.
unsigned long long NowMs() { return simboard::detail::MonotonicMs(); }

// Pairs a numeric rate with its termios constant. The constants are codes and not the rates
// themselves, so a DCB rate cannot be passed on directly.
struct BaudEntry {
    DWORD rate;
    speed_t speed;
};
const BaudEntry kBaudRates[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

// Leaves *speed untouched when the rate is not in the table, as with 14400. SetState then refuses
// the rate on a real line but accepts it on a simulated one.
bool SpeedOf(DWORD rate, speed_t* speed) {
    for (const BaudEntry& e : kBaudRates) {
        if (e.rate == rate) {
            *speed = e.speed;
            return true;
        }
    }
    return false;
}

// One open port, shared by the handle table and the calls in progress. Reads and writes try the
// non-blocking tty first, then wait in short slices and look at m_closed between them; WaitEvent
// sleeps longer and is woken through m_wakeFd. Closing the handle runs Release, which ends those
// waits and frees the port, while the descriptors stay open until the last reference goes. A call
// still running in another thread thus cannot touch a descriptor number that has been reused.
class SerialPortObject : public StreamObject {
public:
    // A failed eventfd leaves m_wakeFd at -1 and is tolerated: WaitEvent then falls back to short
    // slices.
    SerialPortObject(int fd, unsigned port, bool simulatedLines)
        : m_fd(fd), m_wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), m_port(port), m_simulated(simulatedLines) {
        m_dcb = DCB{};
        m_dcb.DCBlength = sizeof(DCB);
        // 9600 baud, 8 data bits, no parity and one stop bit: the rate is the one OpenSerialPort
        // gives the tty, so GetCommState has an answer before the first SetCommState.
        m_dcb.BaudRate = 9600;
        m_dcb.fBinary = TRUE;
        m_dcb.fDtrControl = DTR_CONTROL_ENABLE;
        m_dcb.fRtsControl = RTS_CONTROL_ENABLE;
        m_dcb.fTXContinueOnXoff = TRUE;
        m_dcb.XonLim = 2048;
        m_dcb.XoffLim = 512;
        m_dcb.ByteSize = 8;
        m_dcb.Parity = NOPARITY;
        m_dcb.StopBits = ONESTOPBIT;
        m_dcb.XonChar = 0x11;
        m_dcb.XoffChar = 0x13;
        // All zero means no time-outs: until SetCommTimeouts is called, a read waits for the full
        // size and a write for all its bytes.
        m_timeouts = COMMTIMEOUTS{};
    }

    ~SerialPortObject() override {
        // Has to come before the descriptor is closed, as it still switches lines and unlocks
        // through m_fd. It does nothing if OnClose has already run.
        Release();
        ::close(m_fd);
        if (m_wakeFd >= 0) ::close(m_wakeFd);
    }

    void OnClose() override { Release(); }

    bool Closed() const { return m_closed.load(); }

    // Fails only when the port is closed or the tty reports a read fault. A time-out is a success
    // with the bytes so far, possibly none. The time-outs are copied once, so a change made during
    // the read applies to the next one.
    BOOL ReadData(void* buffer, DWORD size, DWORD* done) override {
        *done = 0;
        COMMTIMEOUTS to = Timeouts();
        if (size == 0) return TRUE;
        BYTE* out = static_cast<BYTE*>(buffer);
        // This combination asks for whatever has already arrived: the loop drains the tty and
        // returns at the first empty read.
        const bool returnAtOnce = to.ReadIntervalTimeout == MAXDWORD && to.ReadTotalTimeoutMultiplier == 0 &&
                                  to.ReadTotalTimeoutConstant == 0;
        // Waits up to the constant for the first byte, then returns with what that one read
        // delivered. With a constant of 2000, a byte after 300 ms ends the call at 300 ms.
        const bool firstByteReturns = to.ReadIntervalTimeout == MAXDWORD &&
                                      to.ReadTotalTimeoutMultiplier == MAXDWORD &&
                                      to.ReadTotalTimeoutConstant > 0 && to.ReadTotalTimeoutConstant < MAXDWORD;
        const unsigned long long start = NowMs();
        unsigned long long totalDeadline = ~0ULL;
        if (firstByteReturns) {
            totalDeadline = start + to.ReadTotalTimeoutConstant;
        } else if (!returnAtOnce && (to.ReadTotalTimeoutMultiplier != 0 || to.ReadTotalTimeoutConstant != 0)) {
            // Counted from the start of the call: a multiplier of 10, a size of 20 and a constant
            // of 100 give 300 ms. The cast keeps the product from wrapping at 32 bits.
            totalDeadline = start + static_cast<unsigned long long>(to.ReadTotalTimeoutMultiplier) * size +
                            to.ReadTotalTimeoutConstant;
        }
        const bool useInterval = to.ReadIntervalTimeout != 0 && to.ReadIntervalTimeout != MAXDWORD;
        unsigned long long lastByte = 0;
        bool hungUpSeen = false;  // the last poll reported a hang-up

        while (true) {
            if (Closed()) {
                SetLastError(ERROR_OPERATION_ABORTED);
                return FALSE;
            }
            ssize_t n = ::read(m_fd, out + *done, size - *done);
            if (n > 0) {
                *done += static_cast<DWORD>(n);
                // Restarts the gap measured by the interval time-out. With no byte received yet
                // that time-out does not apply, so a silent line is bounded by the total alone.
                lastByte = NowMs();
                // Tells the board about the input, which ends its sleep if this port is
                // wake-enabled.
                sb::NoteSerialInput(m_port);
                if (*done == size || firstByteReturns) return TRUE;
                // Reads again without polling, so bytes already queued are taken before any
                // time-out is looked at.
                continue;
            }
            // A tty in raw mode without VMIN/VTIME reads 0 bytes when nothing has arrived: that is
            // no hang-up. A hang-up is EIO (a pseudo-terminal whose peer has gone) or an empty
            // read after poll reported one.
            bool hangup = false;
            if (n < 0 && errno == EIO) {
                hangup = true;
            } else if (n == 0) {
                // Zero is handled before errno is examined, because errno means nothing unless
                // read returned -1.
                hangup = hungUpSeen;
            } else if (errno != EAGAIN && errno != EINTR) {
                SetLastError(ERROR_READ_FAULT);
                return FALSE;
            }
            if (returnAtOnce) return TRUE;
            unsigned long long now = NowMs();
            unsigned long long deadline = totalDeadline;
            // The earlier limit wins: with the last byte at 1000, an interval of 20 and a total
            // deadline of 1300, the read ends at 1020.
            if (useInterval && *done > 0) deadline = std::min(deadline, lastByte + to.ReadIntervalTimeout);
            // Tested only after a read attempt, so bytes that have arrived are still delivered
            // when the deadline has just passed.
            if (now >= deadline) return TRUE;
            int wait = static_cast<int>(std::min<unsigned long long>(deadline - now, kSliceMs));
            // A vanished peer is treated like a silent line: the read goes on until its deadline
            // or the close, and picks up bytes if a peer returns.
            if (hangup) {
                // poll reports a hang-up at once: wait a slice instead of spinning.
                SleepMs(std::min(wait, 10));
                continue;
            }
            pollfd p{m_fd, POLLIN, 0};
            // The outcome is kept only for the hang-up test; whether data came or the slice ran
            // out, the next pass simply tries to read.
            hungUpSeen = ::poll(&p, 1, wait) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        }
    }

    // Waits until bytes are waiting to be read (EV_RXCHAR), the event mask is changed, the port is
    // closed, or timeoutMs has passed. See WaitCommEventTimeout in platform/comms/serial.h.
    BOOL WaitEvent(DWORD* events, DWORD timeoutMs) {
        *events = 0;
        unsigned long long generation;
        {
            std::lock_guard<std::mutex> g(m_lock);
            // Bytes received are the one event this wait can report, so a mask without EV_RXCHAR
            // is refused at once instead of waiting for nothing.
            if ((m_mask & EV_RXCHAR) == 0) return Fail(ERROR_INVALID_PARAMETER);
            // A counter is remembered and not the mask, so that setting the same mask again also
            // ends the wait.
            generation = m_maskGeneration;
        }
        const unsigned long long deadline = timeoutMs == INFINITE ? ~0ULL : NowMs() + timeoutMs;
        while (true) {
            if (Closed()) return Fail(ERROR_OPERATION_ABORTED);
            {
                std::lock_guard<std::mutex> g(m_lock);
                // Success with *events still 0. The time-out below returns the same, so the caller
                // cannot tell the two apart by the result.
                if (m_maskGeneration != generation) return TRUE;
            }
            const unsigned long long now = NowMs();
            if (now >= deadline) return TRUE;
            // The cap makes the 64-bit remainder fit the int that poll takes. When a minute passes
            // without news, the loop just starts another.
            const int wait = static_cast<int>(std::min<unsigned long long>(deadline - now, 60000));
            pollfd p[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
            const nfds_t count = m_wakeFd >= 0 ? 2 : 1;
            // Without the eventfd nothing can interrupt poll, so the wait is cut to 50 ms for the
            // closed flag and the mask to be noticed.
            const int ready = ::poll(p, count, m_wakeFd >= 0 ? wait : std::min(wait, kSliceMs));
            if (ready < 0) {
                if (errno == EINTR) continue;
                return Fail(ERROR_GEN_FAILURE);
            }
            if (count == 2 && (p[1].revents & POLLIN) != 0) {
                uint64_t value;
                // Empties the counter, or the next poll would return at once. No wake-up is lost:
                // Release and SetMask change their state before they write here, and the top of
                // the loop looks at that state after the drain.
                while (::read(m_wakeFd, &value, sizeof value) > 0) {
                }
            }
            const bool hungUp = (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
            if ((p[0].revents & POLLIN) != 0) {
                // A hung-up tty reports itself readable with nothing to read: only bytes count.
                int waiting = 0;
                if (!hungUp || (::ioctl(m_fd, FIONREAD, &waiting) == 0 && waiting > 0)) {
                    *events = EV_RXCHAR;
                    return TRUE;
                }
            }
            if (hungUp) {
                // Hung up with nothing to read: nothing can arrive; wait for the mask, the close
                // or the time-out alone.
                pollfd w{m_wakeFd, POLLIN, 0};
                // The tty is left out of this wait because its hang-up would end every poll
                // immediately and make the loop spin.
                if (m_wakeFd < 0) {
                    SleepMs(std::min(wait, kSliceMs));
                } else if (::poll(&w, 1, wait) > 0) {
                    uint64_t value;
                    while (::read(m_wakeFd, &value, sizeof value) > 0) {
                    }
                }
            }
        }
    }

    // Success with *done below size means that the write time-out passed. Bytes count as written
    // once the tty has accepted them, which can be before they are on the line.
    BOOL WriteData(const void* buffer, DWORD size, DWORD* done) override {
        *done = 0;
        COMMTIMEOUTS to = Timeouts();
        bool ctsFlow;
        {
            std::lock_guard<std::mutex> g(m_lock);
            // Read once under the lock, so flow control changed by SetState during a write takes
            // effect with the next one.
            ctsFlow = m_dcb.fOutxCtsFlow != 0;
        }
        const BYTE* in = static_cast<const BYTE*>(buffer);
        unsigned long long deadline = ~0ULL;
        if (to.WriteTotalTimeoutMultiplier != 0 || to.WriteTotalTimeoutConstant != 0) {
            // A multiplier of 2, a size of 100 and a constant of 50 allow 250 ms for the whole
            // write. With both at zero there is no deadline.
            deadline = NowMs() + static_cast<unsigned long long>(to.WriteTotalTimeoutMultiplier) * size +
                       to.WriteTotalTimeoutConstant;
        }
        while (*done < size) {
            if (Closed()) {
                SetLastError(ERROR_OPERATION_ABORTED);
                return FALSE;
            }
            unsigned long long now = NowMs();
            if (now >= deadline) return TRUE;  // the write time-out: the count so far
            int wait = static_cast<int>(std::min<unsigned long long>(deadline - now, kSliceMs));
            // A pseudo-terminal has no CTS line for the kernel to obey, so the board's simulated
            // one is checked before each write. On a real port the CRTSCTS flag set by SetState
            // does this.
            if (ctsFlow && m_simulated && (sb::GetSerialLines(m_port) & sb::kLineCts) == 0) {
                SleepMs(std::min(wait, 10));
                continue;
            }
            // The tty may take only part of the bytes; the loop then carries on from *done.
            ssize_t n = ::write(m_fd, in + *done, size - *done);
            if (n > 0) {
                *done += static_cast<DWORD>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                if (errno == EIO) {
                    // The peer of a pseudo-terminal has gone: the bytes cannot leave; wait as a
                    // blocked line would.
                    SleepMs(std::min(wait, 10));
                    continue;
                }
                SetLastError(ERROR_WRITE_FAULT);
                return FALSE;
            }
            pollfd p{m_fd, POLLOUT, 0};
            ::poll(&p, 1, wait);
        }
        return TRUE;
    }

    BOOL GetState(DCB* dcb) {
        std::lock_guard<std::mutex> g(m_lock);
        *dcb = m_dcb;
        return TRUE;
    }

    // Builds the new settings in a local termios, so a bad field returns before anything has been
    // applied. The stored DCB is replaced last, once the tty and both lines have accepted the
    // change.
    BOOL SetState(const DCB& dcb) {
        termios t;
        if (::tcgetattr(m_fd, &t) != 0) return Fail(ERROR_GEN_FAILURE);
        speed_t speed;
        if (dcb.BaudRate == 0) return Fail(ERROR_INVALID_PARAMETER);
        if (SpeedOf(dcb.BaudRate, &speed)) {
            ::cfsetispeed(&t, speed);
            ::cfsetospeed(&t, speed);
        } else if (!m_simulated) {
            // On a simulated port an unlisted rate is accepted: the tty keeps its former speed,
            // which does not pace a pseudo-terminal, and GetState reports the requested rate.
            return Fail(ERROR_INVALID_PARAMETER);
        }
        // The old bits go first, since the cases below only add some. Going from 7 bits with even
        // parity to 8 with none would otherwise leave PARENB set.
        t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
        switch (dcb.ByteSize) {
        case 5: t.c_cflag |= CS5; break;
        case 6: t.c_cflag |= CS6; break;
        case 7: t.c_cflag |= CS7; break;
        case 8: t.c_cflag |= CS8; break;
        default: return Fail(ERROR_INVALID_PARAMETER);
        }
        switch (dcb.Parity) {
        case NOPARITY: break;
        case ODDPARITY: t.c_cflag |= PARENB | PARODD; break;
        case EVENPARITY: t.c_cflag |= PARENB; break;
        // CMSPAR turns the parity bit into a constant: 1 together with PARODD (mark), 0 without it
        // (space).
        case MARKPARITY: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
        case SPACEPARITY: t.c_cflag |= PARENB | CMSPAR; break;
        default: return Fail(ERROR_INVALID_PARAMETER);
        }
        switch (dcb.StopBits) {
        case ONESTOPBIT: break;
        // termios has a single bit for the choice, so one and a half stop bits are set as two.
        case ONE5STOPBITS:
        case TWOSTOPBITS: t.c_cflag |= CSTOPB; break;
        default: return Fail(ERROR_INVALID_PARAMETER);
        }
        // CRTSCTS covers both directions, so either field alone switches on RTS and CTS handling
        // together.
        if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) t.c_cflag |= CRTSCTS;
        t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
        if (dcb.fParity) t.c_iflag |= INPCK;
        if (dcb.fOutX) t.c_iflag |= IXON;
        if (dcb.fInX) t.c_iflag |= IXOFF;
        // A zero character falls back to the usual XON and XOFF codes, because a zero entry in
        // c_cc would disable the function.
        t.c_cc[VSTART] = dcb.XonChar != 0 ? static_cast<cc_t>(dcb.XonChar) : 0x11;
        t.c_cc[VSTOP] = dcb.XoffChar != 0 ? static_cast<cc_t>(dcb.XoffChar) : 0x13;
        if (::tcsetattr(m_fd, TCSANOW, &t) != 0) return Fail(ERROR_GEN_FAILURE);

        // RTS and DTR follow their control modes: held on when enabled or handshaking (the
        // handshake itself is the tty's), off when disabled.
        bool rts = dcb.fRtsControl != RTS_CONTROL_DISABLE;
        bool dtr = dcb.fDtrControl != DTR_CONTROL_DISABLE;
        if (!SetLines(sb::kLineRts, rts) || !SetLines(sb::kLineDtr, dtr)) return Fail(ERROR_GEN_FAILURE);
        std::lock_guard<std::mutex> g(m_lock);
        m_dcb = dcb;
        // The stored length is always that of this DCB, whatever the caller filled in.
        m_dcb.DCBlength = sizeof(DCB);
        return TRUE;
    }

    COMMTIMEOUTS Timeouts() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_timeouts;
    }
    void SetTimeouts(const COMMTIMEOUTS& to) {
        std::lock_guard<std::mutex> g(m_lock);
        m_timeouts = to;
    }
    DWORD Mask() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_mask;
    }
    void SetMask(DWORD mask) {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_mask = mask;
            ++m_maskGeneration;
        }
        // Comes after the counter has been raised and the lock released, so the woken WaitEvent
        // finds the new generation and need not wait for the lock.
        Wake();
    }

    BOOL Purge(DWORD flags) {
        // The clear and abort flags are treated alike: either one discards the input that is
        // queued but not yet read.
        if ((flags & (PURGE_RXCLEAR | PURGE_RXABORT)) && ::tcflush(m_fd, TCIFLUSH) != 0) return Fail(ERROR_GEN_FAILURE);
        // A pseudo-terminal has no line still to send on: what was written is the peer's already.
        // Flushing its output would take back bytes the peer has not read yet, which a real line
        // (whose close waits for the output to go) would have delivered whole.
        if ((flags & (PURGE_TXCLEAR | PURGE_TXABORT)) && !m_simulated && ::tcflush(m_fd, TCOFLUSH) != 0)
            return Fail(ERROR_GEN_FAILURE);
        return TRUE;
    }

    // SETXOFF suspends this side's output as a received XOFF would, and SETXON resumes it. RTS and
    // DTR changed here are not recorded in the DCB, so the next SetState puts them back to what
    // its control modes say.
    BOOL Escape(DWORD func) {
        switch (func) {
        case SETXOFF: return ::tcflow(m_fd, TCOOFF) == 0 ? TRUE : Fail(ERROR_GEN_FAILURE);
        case SETXON: return ::tcflow(m_fd, TCOON) == 0 ? TRUE : Fail(ERROR_GEN_FAILURE);
        case SETRTS: return SetLines(sb::kLineRts, true) ? TRUE : Fail(ERROR_GEN_FAILURE);
        case CLRRTS: return SetLines(sb::kLineRts, false) ? TRUE : Fail(ERROR_GEN_FAILURE);
        case SETDTR: return SetLines(sb::kLineDtr, true) ? TRUE : Fail(ERROR_GEN_FAILURE);
        case CLRDTR: return SetLines(sb::kLineDtr, false) ? TRUE : Fail(ERROR_GEN_FAILURE);
        default: return Fail(ERROR_INVALID_PARAMETER);
        }
    }

    // The board's input line bits have the same values as the MS_ constants, so masking is enough;
    // it also hides RTS and DTR. A real port needs its TIOCM bits translated one by one.
    BOOL ModemStatus(DWORD* status) {
        if (m_simulated) {
            *status = sb::GetSerialLines(m_port) & (MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON);
            return TRUE;
        }
        int bits = 0;
        if (::ioctl(m_fd, TIOCMGET, &bits) != 0) return Fail(ERROR_GEN_FAILURE);
        DWORD s = 0;
        if (bits & TIOCM_CTS) s |= MS_CTS_ON;
        if (bits & TIOCM_DSR) s |= MS_DSR_ON;
        if (bits & TIOCM_RNG) s |= MS_RING_ON;
        if (bits & TIOCM_CAR) s |= MS_RLSD_ON;
        *status = s;
        return TRUE;
    }

    // Switches RTS and DTR as the board's driver does when a port opens (both on).
    bool RaiseLinesAtOpen() { return SetLines(sb::kLineRts | sb::kLineDtr, true); }

private:
    static BOOL Fail(DWORD error) {
        SetLastError(error);
        return FALSE;
    }

    static void SleepMs(int ms) {
        if (ms <= 0) return;
        // 1500 ms becomes 1 s and 500000000 ns. A signal makes nanosleep store the remaining time
        // in ts, so the loop sleeps only the rest.
        timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
        while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
    }

    bool SetLines(DWORD lines, bool on) {
        if (m_simulated) return sb::detail::SetSerialOutputLines(m_port, lines, on);
        int bits = 0;
        if (lines & sb::kLineRts) bits |= TIOCM_RTS;
        if (lines & sb::kLineDtr) bits |= TIOCM_DTR;
        // TIOCMBIS and TIOCMBIC touch just the named bits, so switching RTS leaves DTR as it is.
        return ::ioctl(m_fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0;
    }

    // Ends a WaitEvent in progress (it then looks at the mask and the closed flag).
    void Wake() {
        if (m_wakeFd < 0) return;
        const uint64_t one = 1;
        ssize_t n = ::write(m_wakeFd, &one, sizeof one);
        (void)n;  // a full counter already wakes the waiter
    }

    // The port's end of life as the logger sees it: the lines drop and the port is free again.
    void Release() {
        bool expected = false;
        // Only the first caller gets past this point. If the destructor repeated the work after
        // OnClose, it could drop the lines of a port that has since been opened again.
        if (!m_closed.compare_exchange_strong(expected, true)) return;
        // The closed flag is already set here, so a waiter woken now sees it and gives up.
        Wake();
        // The lines drop while the lock is still held. After the unlock another holder may have
        // raised them, and this would switch them off again.
        SetLines(sb::kLineRts | sb::kLineDtr, false);
        ::flock(m_fd, LOCK_UN);
    }

    // Owned by this object and closed in the destructor alone.
    int m_fd;
    int m_wakeFd;  // eventfd that ends a WaitEvent: written by SetMask and the close; -1 when none
    unsigned m_port;
    bool m_simulated;
    // Atomic so that the read and write loops can test it on each pass without taking m_lock.
    std::atomic<bool> m_closed{false};
    // Guards the DCB, the time-outs, the mask and its counter. It is held just for short copies,
    // not across a poll or sleep, so a waiting read does not block the other calls.
    std::mutex m_lock;
    DCB m_dcb;
    COMMTIMEOUTS m_timeouts;
    DWORD m_mask = 0;
    unsigned long long m_maskGeneration = 0;  // counts SetMask calls
};

// The returned pointer keeps the object alive for the whole call, even if another thread closes
// the handle meanwhile. A port that is closed but still referenced is refused like an unknown
// handle.
std::shared_ptr<SerialPortObject> LookupPort(HANDLE h) {
    auto port = LookupHandleAs<SerialPortObject>(h);
    if (!port || port->Closed()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return port;
}

}  // namespace

bool SerialPortNumber(const CString& name, unsigned* port) {
    const std::string& n = name.str();
    // Five to seven characters allow one to three digits between COM and the colon, which also
    // keeps the value below 1000.
    if (n.size() < 5 || n.size() > 7 || n.back() != ':') return false;
    if ((n[0] != 'C' && n[0] != 'c') || (n[1] != 'O' && n[1] != 'o') || (n[2] != 'M' && n[2] != 'm')) return false;
    unsigned value = 0;
    // Stops before the colon: "com12:" gives 1, then 1 * 10 + 2 = 12. "COM0:" is refused below,
    // and *port is written only on success.
    for (size_t i = 3; i + 1 < n.size(); ++i) {
        if (n[i] < '0' || n[i] > '9') return false;
        value = value * 10 + static_cast<unsigned>(n[i] - '0');
    }
    if (value == 0) return false;
    *port = value;
    return true;
}

// Checks that the path is a tty, takes the lock, and only then changes settings and lines, so a
// failed attempt does not disturb a port that is in use. Each failure after the open closes the
// descriptor again.
HANDLE OpenSerialPort(unsigned port) {
    std::string path = DeviceSetting(SerialPortSettingName(port));
    if (path.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Non-blocking, so the open does not wait for a carrier and the loops above can keep their own
    // time-outs. O_CLOEXEC keeps a started program from inheriting the descriptor and with it the
    // lock.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    termios t;
    if (::tcgetattr(fd, &t) != 0) {  // not a tty
        ::close(fd);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // One holder at a time, across processes.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // Raw bytes both ways: no echo, no line editing, no translation, no signals.
    ::cfmakeraw(&t);
    // CLOCAL makes the tty ignore the carrier line, so a cable without one does not count as a
    // hang-up; CREAD enables the receiver.
    t.c_cflag |= CLOCAL | CREAD;
    // With VMIN and VTIME both zero, a read returns at once with 0 when nothing has arrived, which
    // ReadData relies on.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, B9600);
    ::cfsetospeed(&t, B9600);
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        ::close(fd);
        SetLastError(ERROR_GEN_FAILURE);
        return INVALID_HANDLE_VALUE;
    }
    int bits = 0;
    // A pseudo-terminal has no modem lines and rejects this request, so the failure itself marks
    // the port as simulated.
    bool simulated = ::ioctl(fd, TIOCMGET, &bits) != 0;
    auto object = std::make_shared<SerialPortObject>(fd, port, simulated);
    object->RaiseLinesAtOpen();
    // Clears what an earlier call may have left, so a caller that looks at the last error after a
    // successful open finds none.
    SetLastError(ERROR_SUCCESS);
    return RegisterHandle(object);
}

}  // namespace platform

using platform::LookupPort;

BOOL GetCommState(HANDLE hFile, LPDCB lpDCB) {
    // The handle is checked before the pointer here and in the functions below, so a bad handle
    // with a null pointer reports ERROR_INVALID_HANDLE.
    auto port = LookupPort(hFile);
    if (!port) return FALSE;
    if (lpDCB == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return port->GetState(lpDCB);
}

BOOL SetCommState(HANDLE hFile, LPDCB lpDCB) {
    auto port = LookupPort(hFile);
    if (!port) return FALSE;
    if (lpDCB == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return port->SetState(*lpDCB);
}

BOOL GetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts) {
    auto port = LookupPort(hFile);
    if (!port) return FALSE;
    if (lpCommTimeouts == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpCommTimeouts = port->Timeouts();
    return TRUE;
}

BOOL SetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts) {
    auto port = LookupPort(hFile);
    if (!port) return FALSE;
    if (lpCommTimeouts == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Applies to reads and writes that start from now on; those in progress keep the copy they
    // took.
    port->SetTimeouts(*lpCommTimeouts);
    return TRUE;
}

BOOL SetCommMask(HANDLE hFile, DWORD dwEvtMask) {
    auto port = LookupPort(hFile);
    if (!port) return FALSE;
    // Any mask is accepted and ends a wait in progress, but one without EV_RXCHAR makes the next
    // wait fail.
    port->SetMask(dwEvtMask);
    return TRUE;
}

BOOL platform::WaitCommEventTimeout(HANDLE hFile, LPDWORD lpEvtMask, DWORD dwMilliseconds) {
    auto port = LookupPort(hFile);
    if (!port) return FALSE;
    if (lpEvtMask == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Blocks the calling thread for up to dwMilliseconds, or without limit for INFINITE. Success
    // with a zero event mask means a time-out or a changed mask.
    return port->WaitEvent(lpEvtMask, dwMilliseconds);
}

BOOL GetCommMask(HANDLE hFile, LPDWORD lpEvtMask) {
    auto port = LookupPort(hFile);
    if (!port) return FALSE;
    if (lpEvtMask == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpEvtMask = port->Mask();
    return TRUE;
}

BOOL PurgeComm(HANDLE hFile, DWORD dwFlags) {
    auto port = LookupPort(hFile);
    if (!port) return FALSE;
    return port->Purge(dwFlags);
}

BOOL EscapeCommFunction(HANDLE hFile, DWORD dwFunc) {
    auto port = LookupPort(hFile);
    if (!port) return FALSE;
    return port->Escape(dwFunc);
}

BOOL GetCommModemStatus(HANDLE hFile, LPDWORD lpModemStat) {
    auto port = LookupPort(hFile);
    if (!port) return FALSE;
    if (lpModemStat == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Reports the input lines alone; the state of RTS and DTR cannot be read back here.
    return port->ModemStatus(lpModemStat);
}
