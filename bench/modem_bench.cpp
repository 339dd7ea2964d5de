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

#include "components/modem/modems/ModemAtCommand.h"
#include "platform/testsupport/PseudoTerminalPeer.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace {

platform::ScopedDeviceFolder& Device() {
    static platform::ScopedDeviceFolder device("kelp-bench");
    return device;
}

// The modem's side: answers every command ended by CR with "\r\nOK\r\n".
class OkModem {
public:
    explicit OkModem(kelptest::PseudoTerminalPeer& peer) : m_peer(peer) {
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                pollfd p{m_peer.master(), POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) continue;
                char buffer[256];
                const ssize_t n = ::read(m_peer.master(), buffer, sizeof buffer);
                for (ssize_t i = 0; i < n; ++i)
                    if (buffer[i] == '\r') (void)!::write(m_peer.master(), "\r\nOK\r\n", 6);
            }
        });
    }
    ~OkModem() {
        m_stop.store(true);
        m_thread.join();
    }

private:
    kelptest::PseudoTerminalPeer& m_peer;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The same exchange with nothing but the line: write the command, read until "OK\r\n".
void BM_BarePseudoTerminalPingPong(benchmark::State& state) {
    Device();
    kelptest::PseudoTerminalPeer peer(3);
    OkModem modem(peer);
    const int fd = peer.slave();
    for (auto _ : state) {
        if (::write(fd, "AT\r\n", 4) != 4) state.SkipWithError("write failed");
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
    OkModem modem(peer);
    CBenchAtModem at;
    CXmlLayoutModem entry;
    entry.m_ProductNumber.SetValue("AT");
    entry.m_SerialNumber.SetValue("1");
    entry.m_ComPort.SetInt(3);
    entry.m_DataProtocolID.SetInt(60);
    CComInterfacePtr<IConfigManager> none;
    if (!at.CreateFormat(&entry, none, nullptr) || !at.OpenPort()) {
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
