// The plain serial output's delivery path: from a new record's announcement to the last byte of
// its text at the serial peer (a pseudo-terminal), through the modem's operation thread, the
// record taken from the storage manager (a stand-in) and the real one-line format, beside a bare
// write/read of the same number of bytes on the same kind of line.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <string>

#include "components/modem/ModemSerialOutput.h"
#include "components/modem/formats/tests/FormatsTestSupport.h"
#include "components/modem/modems/tests/ModemTestSupport.h"
#include "platform/testsupport/PseudoTerminalPeer.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace {

platform::ScopedDeviceFolder& Device() {
    static platform::ScopedDeviceFolder device("kelp-bench");
    return device;
}

// Reads the line's far end until `count` bytes ending in CR LF have come; false on silence.
bool ReadRecordLine(int fd, std::string& got) {
    got.clear();
    while (got.size() < 2 || got.compare(got.size() - 2, 2, "\r\n") != 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) return false;
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) got.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

// The record text's length as it goes out, written and read with nothing but the line.
void BM_BarePseudoTerminalWriteRead(benchmark::State& state) {
    Device();
    kelptest::PseudoTerminalPeer peer(3);
    const std::string line = std::string(static_cast<size_t>(state.range(0)), 'x') + "\r\n";
    std::string got;
    for (auto _ : state) {
        if (::write(peer.slave(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            state.SkipWithError("write failed");
        if (!ReadRecordLine(peer.master(), got)) state.SkipWithError("nothing came");
    }
}
BENCHMARK(BM_BarePseudoTerminalWriteRead)->Arg(48)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

// A record announced to a plain serial output in its data session, until the peer has its line.
void BM_RecordEventToLastByte(benchmark::State& state) {
    Device();
    kelptest::PseudoTerminalPeer peer(3);
    CXmlSensorInformation info;
    formats_test_support::AddSensor(info, "AT-1", "Air", {{1, "Air Temperature", "VT_R4", "DegC", "60"}});
    CGroupDataValues record;
    record.SetTimeStamp(CSystemTime(formats_test_support::Time(2026, 3, 1, 12, 0, 0)));
    auto* sensor = new CSensorDataValues("AT-1", 0, 0);
    sensor->SetParameterFloat(12.5f, 1, 0, 0);
    record.Add(sensor);
    formats_test_support::FakeStorageClient storage;
    storage.fake->values = &record;
    modems_test_support::ConfigManager config;
    auto entry = modems_test_support::LayoutModem("BX050", "3", 0, 3, 0, 20);
    config.Serve(*entry, {{1, "Modem Settings", "Enable Power Control", "false"}});
    CModemSerialOutput modem("ModemManager.dll");
    if (!modem.Setup(entry.get(), config.pointer, &storage.client) || !modem.LoadConfig(&info)) {
        state.SkipWithError("modem set-up failed");
        return;
    }
    modem.SetDeviceInfo("CFG", "4017", "12", "Logger", "Pier", "", "", "", "", "");
    modem.StartModule();
    modem.GetSettings()->m_lRecorderGroupIndex = -1;
    modem.StartDataSession();
    if (!kelptest::WaitUntil([&] { return modem.IsPortOpen() == TRUE && modem.IsIdle() == TRUE; })) {
        state.SkipWithError("the modem did not start");
        return;
    }
    std::string got;
    LONG number = 0;
    for (auto _ : state) {
        record.SetRecordNumber(++number);
        modem.NotifyNewRecord(0);
        if (!ReadRecordLine(peer.master(), got)) state.SkipWithError("no record came");
    }
    state.counters["bytes"] = static_cast<double>(got.size());
    modem.StopModule();
}
BENCHMARK(BM_RecordEventToLastByte)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
