// The GPS receiver modem: one RMC or GGA sentence into the working fix (a ZDA with its read of the
// external clock beside them), and the process's resident size while a receiver on a
// pseudo-terminal floods the modem with 10 MB of lines and then sends 100,000 NMEA sentences.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "components/modem/modems/ModemGpsReceiver.h"
#include "components/modem/modems/tests/ModemTestSupport.h"
#include "platform/testsupport/PseudoTerminalPeer.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace {

platform::ScopedDeviceFolder& Device() {
    static platform::ScopedDeviceFolder device("kelp-gps-bench");
    return device;
}

// Without the line end: the modem's receive path hands lines over without it.
std::string Sentence(const std::string& body) {
    const std::string line = modems_test_support::PeerSentence(body);
    return line.substr(0, line.size() - 2);
}

// The resident size of this process in KiB (VmRSS).
double ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6));
    return 0.0;
}

// A GPS receiver on COM port 2 with a GPS session; time sync as given.
struct Receiver {
    explicit Receiver(BOOL timeSync) {
        Device();
        entry = modems_test_support::LayoutModem("GPS16", "5", MODEM_TYPE_GPS, 2, 0, 51);
        config.Serve(*entry, {});
        CXmlSensorInformation info;
        ok = modem.Setup(entry.get(), config.pointer, nullptr) && modem.LoadConfig(&info) && modem.StartModule() &&
             modem.StartGPSSession(timeSync);
    }
    ~Receiver() { modem.StopModule(); }
    kelptest::PseudoTerminalPeer peer{2};
    modems_test_support::ConfigManager config;
    std::unique_ptr<CXmlLayoutModem> entry;
    CModemGpsReceiver modem;
    bool ok = false;
};

void SentenceIntoFix(benchmark::State& state, const std::string& body, BOOL timeSync) {
    Receiver receiver(timeSync);
    if (!receiver.ok) {
        state.SkipWithError("receiver set-up failed");
        return;
    }
    const CString line = Sentence(body).c_str();
    for (auto _ : state) receiver.modem.OnNewFrame(line);
    state.counters["sentences"] = static_cast<double>(receiver.modem.GetSentenceCount(CModemGpsReceiver::COUNT_NMEA));
}

void BM_RmcIntoWorkingFix(benchmark::State& state) {
    SentenceIntoFix(state, "GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,011226,003.1,W", FALSE);
}
BENCHMARK(BM_RmcIntoWorkingFix)->Unit(benchmark::kMicrosecond);

void BM_GgaIntoWorkingFix(benchmark::State& state) {
    SentenceIntoFix(state, "GPGGA,123520,4916.450,N,12311.120,W,1,08,0.9,545.4,M,46.9,M,,", FALSE);
}
BENCHMARK(BM_GgaIntoWorkingFix)->Unit(benchmark::kMicrosecond);

// With time sync on: the three clocks read together, the external one through "KIP1:".
void BM_ZdaWithExternalClockRead(benchmark::State& state) {
    SentenceIntoFix(state, "GPZDA,201530.00,04,07,2026,00,00", TRUE);
}
BENCHMARK(BM_ZdaWithExternalClockRead)->Unit(benchmark::kMicrosecond);

// Writes `count` copies of the text to the modem's line (a chunk of whole copies at a time, so the
// bench itself holds no more than one chunk).
bool SendRepeated(Receiver& r, const std::string& text, size_t count) {
    const size_t perChunk = std::max<size_t>(1, 65536 / text.size());
    std::string chunk;
    for (size_t i = 0; i < perChunk; ++i) chunk += text;
    while (count > 0) {
        const size_t copies = std::min(count, perChunk);
        const size_t bytes = copies * text.size();
        size_t at = 0;
        while (at < bytes) {
            const ssize_t n = ::write(r.peer.master(), chunk.data() + at, std::min<size_t>(4096, bytes - at));
            if (n <= 0) return false;
            at += static_cast<size_t>(n);
        }
        count -= copies;
    }
    return true;
}

// Resident size before, after 10 MB of lines that are no sentences (and a 100 KB text without a
// line end) and after 100,000 NMEA sentences; one run. The bench's own buffers stay below 64 KB.
void BM_ResidentSizeUnderFloodAndSentences(benchmark::State& state) {
    for (auto _ : state) {
        Receiver receiver(TRUE);
        if (!receiver.ok) {
            state.SkipWithError("receiver set-up failed");
            return;
        }
        const std::string marker = Sentence("GPGSV,1,1,01,07,79,048,42") + "\r\n";
        const std::string rmc = Sentence("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,011226,003.1,W") + "\r\n";
        const std::string gga = Sentence("GPGGA,123520,4916.450,N,12311.120,W,1,08,0.9,545.4,M,46.9,M,,") + "\r\n";
        const std::string zda = Sentence("GPZDA,201530.00,04,07,2026,00,00") + "\r\n";
        const std::string gll = Sentence("GPGLL,3330.000,S,07015.000,W,123524,A,A") + "\r\n";
        auto taken = [&](LONG count) {
            return kelptest::WaitUntil(
                [&] { return receiver.modem.GetSentenceCount(CModemGpsReceiver::COUNT_NMEA) >= count; }, 120000);
        };
        // Warm: the first sentences of each kind, so the figures compare like with like.
        if (!SendRepeated(receiver, rmc + gga + zda + gll, 100) || !taken(400)) {
            state.SkipWithError("the first sentences were not taken");
            return;
        }
        const double before = ResidentKiB();
        const LONG start = receiver.modem.GetSentenceCount(CModemGpsReceiver::COUNT_NMEA);
        if (!SendRepeated(receiver, std::string(1022, 'x') + "\r\n", 10240) ||
            !SendRepeated(receiver, std::string(1000, 'y'), 100) || !SendRepeated(receiver, "\r\n" + marker, 1) ||
            !taken(start + 1)) {
            state.SkipWithError("the flood was not taken");
            return;
        }
        const double afterFlood = ResidentKiB();
        if (!SendRepeated(receiver, rmc + gga + zda + gll, 25000) || !taken(start + 1 + 100000)) {
            state.SkipWithError("the sentences were not taken");
            return;
        }
        const double afterSentences = ResidentKiB();
        state.counters["rss_before_kib"] = before;
        state.counters["rss_after_flood_kib"] = afterFlood;
        state.counters["rss_after_100k_sentences_kib"] = afterSentences;
        state.counters["growth_kib"] = afterSentences - before;
    }
}
BENCHMARK(BM_ResidentSizeUnderFloodAndSentences)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
