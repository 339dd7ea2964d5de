// The far end of a serial line for tests: a pseudo-terminal whose slave side is mapped to a COM
// port in the device's settings ("COM3" = /dev/pts/N), so that CreateFile("COM3:") reaches it. The
// test plays the instrument on the master side: it reads what the logger sent (with a deadline)
// and writes what the instrument answers. The modem lines of the port are in the simulated board's
// state (platform/board/simboard.h, serial lines).
#pragma once

#include <fcntl.h>
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/comms/serial.h"
#include "platform/device/settings.h"

namespace kelptest {

class PseudoTerminalPeer {
public:
    // Opens a pseudo-terminal and maps COM<port> to its slave side. The slave stays open here too,
    // so the master keeps working while the logger's side is closed.
    explicit PseudoTerminalPeer(unsigned port) : m_port(port) {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) return;
        char name[128];
        if (::ptsname_r(m_master, name, sizeof name) != 0) return;
        m_slavePath = name;
        m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_slave >= 0) {
            termios t;
            if (::tcgetattr(m_slave, &t) == 0) {
                ::cfmakeraw(&t);
                ::tcsetattr(m_slave, TCSANOW, &t);
            }
        }
        platform::SetDeviceSetting(platform::SerialPortSettingName(port), m_slavePath);
    }
    ~PseudoTerminalPeer() {
        platform::SetDeviceSetting(platform::SerialPortSettingName(m_port), "");
        if (m_slave >= 0) ::close(m_slave);
        if (m_master >= 0) ::close(m_master);
    }
    PseudoTerminalPeer(const PseudoTerminalPeer&) = delete;
    PseudoTerminalPeer& operator=(const PseudoTerminalPeer&) = delete;

    bool ok() const { return m_master >= 0 && m_slave >= 0; }
    const std::string& slavePath() const { return m_slavePath; }
    // The test's own descriptor of the slave side (to read its termios or stop its output).
    int slave() const { return m_slave; }
    int master() const { return m_master; }

    // Writes all bytes to the logger's side; false when that failed or the line did not take them
    // by the deadline (nobody reads the port, and its buffer is full).
    bool Send(const std::string& bytes, int milliseconds = 15000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        size_t done = 0;
        while (done < bytes.size()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{m_master, POLLOUT, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno != EINTR) return false;
            if (ready <= 0) continue;
            // Without blocking: a write of more than the line has room for would wait for it all.
            const int flags = ::fcntl(m_master, F_GETFL);
            ::fcntl(m_master, F_SETFL, flags | O_NONBLOCK);
            ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
            const int error = errno;
            ::fcntl(m_master, F_SETFL, flags);
            errno = error;
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // Reads until `count` bytes have come or the deadline has passed; what came.
    std::string Receive(size_t count, int milliseconds = 15000) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (got.size() < count) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            size_t want = std::min(sizeof buffer, count - got.size());
            ssize_t n = ::read(m_master, buffer, want);
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }

    // Waits up to `milliseconds` for bytes and returns those that have come (one read): a reader
    // of a long answer takes it in pieces as they come, not a byte a call.
    std::string ReceiveSome(int milliseconds = 200) {
        pollfd p{m_master, POLLIN, 0};
        if (::poll(&p, 1, milliseconds) <= 0) return {};
        char buffer[4096];
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }

    // Reads whatever arrives within `milliseconds` (for checking that nothing more came).
    std::string Drain(int milliseconds) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }

private:
    unsigned m_port;
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
};

}  // namespace kelptest
