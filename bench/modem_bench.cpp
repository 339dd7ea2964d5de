// The modem classes' hot paths: one AT command exchange with a modem on a pseudo-terminal beside a
// bare write/read ping-pong on the same kind of line, and how late a due operation of the
// operation thread runs while 100 events a second wake it.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench/ModemBenchSupport.h"
#include "components/modem/modems/ModemAtCommand.h"
#include "platform/testsupport/PseudoTerminalPeer.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace {

platform::ScopedDeviceFolder& Device() {
    static platform::ScopedDeviceFolder device("kelp-bench");
    return device;
}

// The modem's side: answers every command ended by CR with "\r\nOK\r\n".
std::string Ok(const std::string&) { return "\r\nOK\r\n"; }

// The same exchange with nothing but the line: write the command, read until "OK\r\n".
void BM_BarePseudoTerminalPingPong(benchmark::State& state) {
    Device();
    kelptest::PseudoTerminalPeer peer(3);
    benchsupport::AnsweringDevice modem(peer, Ok);
    const int fd = peer.slave();
    for (auto _ : state) {
        if (!benchsupport::PingPong(fd, "AT\r\n", "OK\r\n")) state.SkipWithError("no answer");
    }
}
BENCHMARK(BM_BarePseudoTerminalPingPong)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

class CBenchAtModem : public CModemAtCommand {
public:
    CBenchAtModem() : CModemAtCommand("ModemManager") {}
    ~CBenchAtModem() override { StopModule(); }
};

// "AT" written by the modem class, answered on the line, seen by the receiver thread and handed
// back to the waiting caller.
void BM_AtCommandExchange(benchmark::State& state) {
    Device();
    kelptest::PseudoTerminalPeer peer(3);
    benchsupport::AnsweringDevice modem(peer, Ok);
    CBenchAtModem at;
    if (!benchsupport::OpenOnPort(at, "AT", 3, 60)) {
        state.SkipWithError("port not opened");
        return;
    }
    for (auto _ : state) {
        if (!at.SendModemCommand("AT", 5000)) state.SkipWithError("exchange failed");
    }
}
BENCHMARK(BM_AtCommandExchange)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

class CBenchScheduledModem : public CModemComPort {
public:
    CBenchScheduledModem() : CModemComPort("ModemManager") {}
    ~CBenchScheduledModem() override { StopModule(); }
    void OnNewFrame(const CString&) override {}
    BOOL ManageModem() override {
        ran.store(std::chrono::steady_clock::now().time_since_epoch().count());
        return TRUE;
    }
    std::atomic<long long> ran{0};
};

// Answers every command with an empty text.
class CQuietHandler : public IModemCommandHandler {
public:
    LONG HandleCommand(CModemComPort*, const CString&, CString& answer) override {
        answer.Empty();
        return 0;
    }
    void DoPendingReset() override {}
};

// A ManageModem due 50 ms ahead while command requests arrive state.range(0) times a second (0:
// none): the time from its due time to its run (manual time, the lateness).
void BM_DueOperationUnderEvents(benchmark::State& state) {
    Device();
    CBenchScheduledModem modem;
    CQuietHandler handler;
    modem.SetCommandHandler(&handler);
    modem.StartModule();
    std::atomic<bool> stop{false};
    const long perSecond = static_cast<long>(state.range(0));
    std::thread events([&] {
        while (!stop.load()) {
            if (perSecond > 0) modem.CommandRequest("tick");
            std::this_thread::sleep_for(std::chrono::milliseconds(perSecond > 0 ? 1000 / perSecond : 10));
        }
    });
    for (auto _ : state) {
        modem.ran.store(0);
        const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        modem.ScheduleManageModem(CSystemTime::GetCurrentTime().Plus(50), TRUE);
        while (modem.ran.load() == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        const auto ran = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(modem.ran.load()));
        state.SetIterationTime(std::max(0.0, std::chrono::duration<double>(ran - due).count()));
        modem.ClearCommandQueue();
    }
    stop.store(true);
    events.join();
}
BENCHMARK(BM_DueOperationUnderEvents)->Arg(0)->Arg(100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace

BENCHMARK_MAIN();
