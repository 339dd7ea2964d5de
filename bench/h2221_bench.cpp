// The H-2221 transmitter's status exchange: the "Transmitter" query and the 17-line "ReadStatus"
// report of a model 2.2, read by the modem class from a transmitter on a pseudo-terminal, beside a
// bare write/read ping-pong of the same bytes on the same kind of line.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "components/modem/modems/ModemH2221.h"
#include "platform/testsupport/PseudoTerminalPeer.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace {

platform::ScopedDeviceFolder& H2221BenchDevice() {
    static platform::ScopedDeviceFolder device("kelp-bench-h2221");
    return device;
}

std::string StatusReport() {
    std::string text = "Status:\r\nTime to Next Self-Timed Tx=00:09:30\r\nTimed Buffer Chars=0\r\n"
                       "Timed Buffer Mode=CLEAR\r\nRandom Buffer Chars=0\r\nRandom Tx Count=0\r\n"
                       "Successful Transmissions Since Powerup=12\r\nFailed Transmissions Since Powerup=1\r\n";
    for (int i = 8; i < 17; ++i) text += "Spare " + std::to_string(i) + "=0\r\n";
    return text;
}

// The transmitter's side: "Transmitter" and "ReadStatus" answered, each command ended by CR.
class StatusTransmitter {
public:
    explicit StatusTransmitter(kelptest::PseudoTerminalPeer& peer) : m_peer(peer), m_report(StatusReport()) {
        m_thread = std::thread([this] {
            std::string pending;
            while (!m_stop.load()) {
                pollfd p{m_peer.master(), POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) continue;
                char buffer[256];
                const ssize_t n = ::read(m_peer.master(), buffer, sizeof buffer);
                if (n > 0) pending.append(buffer, static_cast<size_t>(n));
                size_t end;
                while ((end = pending.find('\r')) != std::string::npos) {
                    std::string command = pending.substr(0, end);
                    pending.erase(0, end + 1);
                    if (!command.empty() && command[0] == '\n') command.erase(0, 1);
                    const std::string reply = command == "Transmitter" ? std::string("ENABLED\r\n")
                                              : command == "ReadStatus" ? m_report
                                                                        : std::string("OK\r\n");
                    (void)!::write(m_peer.master(), reply.data(), reply.size());
                }
            }
        });
    }
    ~StatusTransmitter() {
        m_stop.store(true);
        m_thread.join();
    }

private:
    kelptest::PseudoTerminalPeer& m_peer;
    std::string m_report;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Writes the command and reads until the text ends with `last`.
bool BareExchange(int fd, const char* command, const std::string& last) {
    const std::string line = std::string(command) + "\r\n";
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
    std::string got;
    while (got.size() < last.size() || got.compare(got.size() - last.size(), last.size(), last) != 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) return false;
        char buffer[1024];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) got.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

void BM_BareStatusPingPong(benchmark::State& state) {
    H2221BenchDevice();
    kelptest::PseudoTerminalPeer peer(3);
    StatusTransmitter transmitter(peer);
    const int fd = peer.slave();
    for (auto _ : state) {
        if (!BareExchange(fd, "Transmitter", "ENABLED\r\n") || !BareExchange(fd, "ReadStatus", "Spare 16=0\r\n"))
            state.SkipWithError("no answer");
    }
}
BENCHMARK(BM_BareStatusPingPong)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

// The same two exchanges through the modem class: written, cut into lines by the receiver thread,
// queued and read back by the waiting caller, each value line checked against its label.
void BM_H2221StatusReport(benchmark::State& state) {
    H2221BenchDevice();
    kelptest::PseudoTerminalPeer peer(3);
    StatusTransmitter transmitter(peer);
    CModemH2221 modem("2.2");
    CXmlLayoutModem entry;
    entry.m_ProductNumber.SetValue("H2221");
    entry.m_SerialNumber.SetValue("1");
    entry.m_ModemTypeID.SetInt(22);
    entry.m_ComPort.SetInt(3);
    entry.m_DataProtocolID.SetInt(20);
    CComInterfacePtr<IConfigManager> none;
    if (!modem.CreateFormat(&entry, none, nullptr) || !modem.OpenPort()) {
        state.SkipWithError("port not opened");
        return;
    }
    CSystemTime statusTime;
    CString transmitterText, timeToNext, bufferChars, successes, failures;
    for (auto _ : state) {
        if (!modem.ReadH2221Status(statusTime, transmitterText, timeToNext, bufferChars, successes, failures))
            state.SkipWithError("report failed");
    }
}
BENCHMARK(BM_H2221StatusReport)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
