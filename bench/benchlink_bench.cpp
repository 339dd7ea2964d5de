// The test-box server's cost per request: one request frame received on COM2, parsed, dispatched
// to a test that only reads a board register (1409), answered, framed and written to the port.
// Runs on the calling thread (no worker hand-over), on the simulated board and a pseudo-terminal.
// The register read alone is measured beside it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/testsupport/PseudoTerminalPeer.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "tools/benchlink/CommunicationEngine.h"

namespace {

// The request frame, built here from the byte layout (CRC-16 0x8408 from 0xFFFF).
std::string RequestFrame(unsigned number) {
    static const char hex[] = "0123456789ABCDEF";
    auto Hex = [](unsigned v, int digits) {
        std::string s(static_cast<size_t>(digits), '0');
        for (int i = digits - 1; i >= 0; --i, v >>= 4) s[static_cast<size_t>(i)] = hex[v & 0xF];
        return s;
    };
    const std::string payload =
        "10<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<TestRequest ID=\"bench\"><Time>2026-12-17T10:00:00Z</Time>"
        "<TestID>1409</TestID><Arguments/></TestRequest>";
    std::string message = Hex(number & 0xFFFF, 4) + "4" + Hex(static_cast<unsigned>(payload.size()), 5) + payload;
    unsigned crc = 0xFFFF;
    for (unsigned char c : message) {
        crc ^= c;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
    }
    return "{{++!!" + message + Hex(crc, 4) + "!!--}}";
}

// The engine without its worker and services: the drivers it reads and COM2.
class BenchEngine : public benchlink::CCommunicationEngine {
public:
    BOOL Prepare() {
        m_bInitialised.store(TRUE);
        return m_KernelIOProxy.Open() && OpenComPort();
    }
};

void BM_RequestParsedDispatchedAnsweredFramed(benchmark::State& state) {
    platform::ScopedDeviceFolder folder("kelp-benchlink-bench");
    kelptest::PseudoTerminalPeer com2(2);
    ::fcntl(com2.master(), F_SETFL, ::fcntl(com2.master(), F_GETFL) | O_NONBLOCK);
    BenchEngine engine;
    if (!com2.ok() || !engine.Prepare()) {
        state.SkipWithError("no COM2 or no board");
        return;
    }
    const CString frame(RequestFrame(1).c_str());
    char drain[8192];
    size_t answered = 0;
    for (auto _ : state) {
        engine.GetRequestChannel().OnReceive(frame);
        if (!engine.ProcessXmlRequest()) {
            state.SkipWithError("the request was not queued");
            break;
        }
        ssize_t got;
        while ((got = ::read(com2.master(), drain, sizeof drain)) > 0) answered += static_cast<size_t>(got);
    }
    state.counters["response_bytes"] = benchmark::Counter(static_cast<double>(answered), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RequestParsedDispatchedAnsweredFramed)->Unit(benchmark::kMicrosecond);

// The register read that test 1409 makes, alone: one "KIP1:" call on the simulated board.
void BM_SimulatedRegisterRead(benchmark::State& state) {
    platform::ScopedDeviceFolder folder("kelp-benchlink-bench");
    CKernelIOProxy kernelIO;
    if (!kernelIO.Open()) {
        state.SkipWithError("no board");
        return;
    }
    BYTE value = 0;
    for (auto _ : state) benchmark::DoNotOptimize(kernelIO.ReadByte(0x700000, &value));
}
BENCHMARK(BM_SimulatedRegisterRead)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
