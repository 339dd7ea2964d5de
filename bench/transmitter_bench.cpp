// The satellite transmitters' command exchange: one "ETX" written by the transmitter class,
// echoed and answered "OK" by a transmitter on a pseudo-terminal, seen by the receiver thread and
// handed to the waiting caller, beside a bare write/read ping-pong of the same bytes on the same
// kind of line, in the same run.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/ModemBenchSupport.h"
#include "components/modem/modems/ModemTransmitter.h"
#include "platform/testsupport/PseudoTerminalPeer.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace {

constexpr unsigned kPort = 3;

platform::ScopedDeviceFolder& Device() {
    static platform::ScopedDeviceFolder device("kelp-bench-transmitter");
    return device;
}

// The transmitter's side: every line is echoed and answered "OK".
std::string EchoOk(const std::string& line) { return line + "\r\nOK\r\n"; }

// The same bytes with nothing but the line: write "ETX\r\n", read until "OK\r\n".
void BM_BareTransmitterPingPong(benchmark::State& state) {
    Device();
    kelptest::PseudoTerminalPeer peer(kPort);
    benchsupport::AnsweringDevice transmitter(peer, EchoOk);
    const int fd = peer.slave();
    for (auto _ : state) {
        if (!benchsupport::PingPong(fd, "ETX\r\n", "OK\r\n")) state.SkipWithError("no answer");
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
    benchsupport::AnsweringDevice transmitter(peer, EchoOk);
    CBenchTransmitter tx;
    if (!benchsupport::OpenOnPort(tx, "GTX", kPort, 20)) {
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
