// What the modem benchmarks share: a device on the far side of a pseudo-terminal that answers every
// line, the bare line exchange they measure their classes against (the bytes written on the
// logger's side, then read until the answer's end has come), and a modem opened on such a line.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "components/modem/modems/ModemComPort.h"
#include "platform/testsupport/PseudoTerminalPeer.h"

namespace benchsupport {

// Answers every line the logger writes (up to CR; a LF in front dropped) with the text of `answer`.
class AnsweringDevice {
public:
    AnsweringDevice(kelptest::PseudoTerminalPeer& peer, std::function<std::string(const std::string&)> answer)
        : m_peer(peer), m_answer(std::move(answer)) {
        m_thread = std::thread([this] { Run(); });
    }
    ~AnsweringDevice() {
        m_stop.store(true);
        m_thread.join();
    }

private:
    void Run() {
        std::string pending;
        while (!m_stop.load()) {
            pollfd p{m_peer.master(), POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char buffer[256];
            const ssize_t n = ::read(m_peer.master(), buffer, sizeof buffer);
            if (n > 0) pending.append(buffer, static_cast<size_t>(n));
            size_t end;
            while ((end = pending.find('\r')) != std::string::npos) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (!line.empty() && line[0] == '\n') line.erase(0, 1);
                const std::string answer = m_answer(line);
                (void)!::write(m_peer.master(), answer.data(), answer.size());
            }
        }
    }

    kelptest::PseudoTerminalPeer& m_peer;
    std::function<std::string(const std::string&)> m_answer;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Writes `command` to fd and reads until `until` has come: false when the write failed or no byte
// came for 5 s.
inline bool PingPong(int fd, const char* command, const char* until) {
    const size_t length = std::strlen(command);
    if (::write(fd, command, length) != static_cast<ssize_t>(length)) return false;
    std::string got;
    while (got.find(until) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) return false;
        char buffer[64];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) got.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

// The modem's layout entry (product, serial "1", the port, the data protocol) without a
// configuration manager, and its port opened: false when either failed.
inline bool OpenOnPort(CModemComPort& modem, const char* product, unsigned port, LONG protocol) {
    CXmlLayoutModem entry;
    entry.m_ProductNumber.SetValue(product);
    entry.m_SerialNumber.SetValue("1");
    entry.m_ComPort.SetInt(static_cast<LONG>(port));
    entry.m_DataProtocolID.SetInt(protocol);
    CComInterfacePtr<IConfigManager> none;
    return modem.CreateFormat(&entry, none, nullptr) && modem.OpenPort();
}

}  // namespace benchsupport
