// The H-2221 transmitter's status exchange: the "Transmitter" query and the 17-line "ReadStatus"
// report of a model 2.2, read by the modem class from a transmitter on a pseudo-terminal, beside a
// bare write/read ping-pong of the same bytes on the same kind of line.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/ModemBenchSupport.h"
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

// The transmitter's side: "Transmitter" and "ReadStatus" answered, every other command "OK".
std::string Answer(const std::string& command) {
    static const std::string report = StatusReport();
    return command == "Transmitter" ? std::string("ENABLED\r\n") : command == "ReadStatus" ? report : std::string("OK\r\n");
}

void BM_BareStatusPingPong(benchmark::State& state) {
    H2221BenchDevice();
    kelptest::PseudoTerminalPeer peer(3);
    benchsupport::AnsweringDevice transmitter(peer, Answer);
    const int fd = peer.slave();
    for (auto _ : state) {
        if (!benchsupport::PingPong(fd, "Transmitter\r\n", "ENABLED\r\n") ||
            !benchsupport::PingPong(fd, "ReadStatus\r\n", "Spare 16=0\r\n"))
            state.SkipWithError("no answer");
    }
}
BENCHMARK(BM_BareStatusPingPong)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

// The same two exchanges through the modem class: written, cut into lines by the receiver thread,
// queued and read back by the waiting caller, each value line checked against its label.
void BM_H2221StatusReport(benchmark::State& state) {
    H2221BenchDevice();
    kelptest::PseudoTerminalPeer peer(3);
    benchsupport::AnsweringDevice transmitter(peer, Answer);
    CModemH2221 modem("2.2");
    if (!benchsupport::OpenOnPort(modem, "H2221", 3, 20)) {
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
