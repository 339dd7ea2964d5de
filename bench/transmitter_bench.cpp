// The satellite transmitters' command exchange: one "ETX" written by the transmitter class,
// echoed and answered "OK" by a transmitter on a pseudo-terminal, seen by the receiver thread and
// handed to the waiting caller, beside a bare write/read ping-pong of the same bytes on the same
// kind of line, in the same run.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "components/modem/modems/ModemTransmitter.h"
#include "platform/testsupport/PseudoTerminalPeer.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace {

constexpr unsigned kPort = 3;

platform::ScopedDeviceFolder& Device() {
    static platform::ScopedDeviceFolder device("kelp-bench-transmitter");
    return device;
}

// The transmitter's side: every line ended by CR is echoed and answered "OK".
class EchoOkTransmitter {
public:
    explicit EchoOkTransmitter(kelptest::PseudoTerminalPeer& peer) : m_peer(peer) {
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
                    if (!pending.empty() && pending[0] == '\n') pending.erase(0, 1);
                    const std::string answer = command + "\r\nOK\r\n";
                    (void)!::write(m_peer.master(), answer.data(), answer.size());
                }
            }
        });
    }
    ~EchoOkTransmitter() {
        m_stop.store(true);
        m_thread.join();
    }

private:
    kelptest::PseudoTerminalPeer& m_peer;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The same bytes with nothing but the line: write "ETX\r\n", read until "OK\r\n".
void BM_BareTransmitterPingPong(benchmark::State& state) {
    Device();
    kelptest::PseudoTerminalPeer peer(kPort);
    EchoOkTransmitter transmitter(peer);
    const int fd = peer.slave();
    for (auto _ : state) {
        if (::write(fd, "ETX\r\n", 5) != 5) state.SkipWithError("write failed");
        std::string got;
        while (got.find("OK\r\n") == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) {
                state.SkipWithError("no answer");
                break;
            }
            char buffer[64];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) got.append(buffer, static_cast<size_t>(n));
        }
    }
}
BENCHMARK(BM_BareTransmitterPingPong)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

class CBenchTransmitter : public CModemTransmitter {
public:
    CBenchTransmitter() : CModemTransmitter("ModemManager") {}
    ~CBenchTransmitter() override { StopModule(); }
};

// SendModemCommand("ETX", wait, echo required, "OK", "ERR", 5000 ms).
void BM_TransmitterCommandExchange(benchmark::State& state) {
    Device();
    kelptest::PseudoTerminalPeer peer(kPort);
    EchoOkTransmitter transmitter(peer);
    CBenchTransmitter tx;
    CXmlLayoutModem entry;
    entry.m_ProductNumber.SetValue("GTX");
    entry.m_SerialNumber.SetValue("1");
    entry.m_ComPort.SetInt(static_cast<LONG>(kPort));
    entry.m_DataProtocolID.SetInt(20);
    CComInterfacePtr<IConfigManager> none;
    if (!tx.CreateFormat(&entry, none, nullptr) || !tx.OpenPort()) {
        state.SkipWithError("port not opened");
        return;
    }
    for (auto _ : state) {
        if (!tx.SendModemCommand("ETX", TRUE, TRUE, "OK", "ERR", 5000)) state.SkipWithError("exchange failed");
    }
}
BENCHMARK(BM_TransmitterCommandExchange)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
