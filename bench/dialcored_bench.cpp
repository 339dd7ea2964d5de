// dialcored's own resident size (VmRSS of the host program), on the modem manager tests' set-up:
// the real rigmapd, setupkeeperd, probehubd with a polled sensor, cyclerund, recvaultd and
// clockkeeperd, and dialcored serving a GPS receiver (type 40) and a plain serial output (type 0),
// both on pseudo-terminals. One run, the figures are counters:
// - records: recvaultd's last record announced to dialcored through the storage manager's named
//   record event (as recvaultd announces each new one), each formatted by dialcored and read whole
//   at the serial peer: rss_records_1000_kb after 1,000 records, rss_records_100000_kb after
//   100,000 (rss_records_growth_kb the difference);
// - floods: the GPS receiver's peer sends 10 MB of lines that are no sentences and a 100 KB text
//   without a line end (rss_after_gps_flood_kb), the serial peer 10 MB of lines that are no
//   commands (rss_after_serial_flood_kb); rss_before_floods_kb is the reference;
// - sentences: 100,000 NMEA sentences into the GPS receiver (rss_after_100000_nmea_kb).
// Beside each VmRSS figure (rss_*) the anonymous resident part (anon_*: heap and stacks).
// Run it in a Release build: dialcored_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "components/modem/tests/ModemManagerFixture.h"

namespace {

using modem_manager_fixture::ModemManagerTest;
using kelptest::ResidentKb;
using kelptest::WaitUntil;

// The modem manager tests' fixture, run by hand, with dialcored serving a GPS receiver (first, so it
// is the GPS source) and the plain serial output.
class DialcoredRun : public ModemManagerTest {
public:
    void TestBody() override {}
    void AddModems(CXmlLayoutModems& modems) override {
        modems.Add(Modem("GPS Receiver", "GPS16", "6", MODEM_TYPE_GPS, modem_manager_fixture::kGpsPort, 0, 51));
        modems.Add(Modem("Null Modem", "BX050", "1", 0, modem_manager_fixture::kSerialPort, 0, 20));
    }
    int ModemEntryCount() const override { return 2; }

    // Sets up the chain and starts dialcored and group 0; false (with the reason) when it fails.
    bool Start(std::string& why) {
        SetUp();
        if (::testing::Test::HasFatalFailure()) return (why = "set-up failed", false);
        RecordThePolledSensor();
        ChangeNode("KLP4100-1001", [](CXmlNodeConfig& node) { Set(node, 1, "GPS Settings", "GPS Source", "0"); });
        if (::testing::Test::HasFatalFailure()) return (why = "configuration failed", false);
        if (platform::RegisterComponentLibrary("\\Windows\\dialcore.dll") != S_OK ||
            kelptest::RunProgram("\\Windows\\dialcored.exe", {"/RegServer"}) != 0)
            return (why = "dialcored not registered", false);
        m_client = std::make_unique<CModemManagerClient>("dialcored_bench");
        if (!m_client->Create(TRUE, nullptr) || m_client->Init() != 0) return (why = "no modem manager", false);
        const auto hosts = kelptest::DeviceProcesses(m_folder.path(), "dialcored");
        if (hosts.size() != 1) return (why = "dialcored not found", false);
        m_pid = hosts[0];
        if (m_recorder->StartGroup(0, 2.0f) != 0) return (why = "group 0 not started", false);
        CGroupDataValues stored;
        if (!WaitUntil([&] { return m_storage->GetLastRecordValues(0, &stored) == 0 && stored.GetRecordNumber() >= 1; },
                       60000))
            return (why = "no record stored", false);
        return true;
    }
    void Stop() {
        if (m_recorder) m_recorder->StopGroup(0);
        m_client.reset();
        TearDown();
    }
    long Resident() const { return ResidentKb(m_pid); }
    // The anonymous part of the resident size (the heap and stacks; without the pages of the
    // program's files, which the kernel may drop and read again on a loaded machine).
    long ResidentAnonymous() const {
        const std::string status = kelptest::ReadProcFile(m_pid, "status");
        const size_t at = status.find("\nRssAnon:");
        return at == std::string::npos ? 0 : std::strtol(status.c_str() + at + 10, nullptr, 10);
    }

    // The serial peer's complete lines so far (read without waiting longer than `ms`).
    size_t ReadSerialLines(int ms) {
        pollfd p{m_serialLine.master(), POLLIN, 0};
        if (::poll(&p, 1, ms) > 0) {
            char buffer[8192];
            const ssize_t n = ::read(m_serialLine.master(), buffer, sizeof buffer);
            for (ssize_t i = 0; i < n; ++i)
                if (buffer[i] == '\n') ++m_serialLines;
        }
        return m_serialLines;
    }

    // Announces recvaultd's last record until `count` record lines have reached the serial peer
    // since the start; false when a record did not come within 30 s.
    bool SendRecords(size_t count) {
        CEvent recordAdded(FALSE, FALSE, "__EvMMNewRecordAdded(0)__");
        while (m_serialLines < count) {
            const size_t before = m_serialLines;
            recordAdded.SetEvent();
            if (!WaitUntil([&] { return ReadSerialLines(100) > before; }, 30000)) return false;
        }
        return true;
    }

    // A count of dialcored's report on its modems: the first status item of that name (-1: none).
    // Only the GPS receiver reports NMEA sentences, only the serial output delivered messages.
    long StatusCount(const char* item) {
        CModemStatuses statuses;
        if (m_client->GetModemStatuses(&statuses) != 0) return -1;
        for (int i = 0; i < statuses.GetCount(); ++i) {
            const CModemStatus* status = statuses.GetAt(i);
            for (int k = 0; status != nullptr && k < status->GetStatusItemCount(); ++k)
                if (status->GetStatusItem(k)->GetName() == item)
                    return std::strtol(status->GetStatusItem(k)->GetValue().GetString(), nullptr, 10);
        }
        return -1;
    }
    long NmeaCount() { return StatusCount("NMEA Frames  Received"); }
    size_t SerialLines() const { return m_serialLines; }

    // Writes `count` copies of the text to the line, a chunk of whole copies at a time (the bench
    // holds no more than one chunk).
    static bool SendRepeated(kelptest::PseudoTerminalPeer& line, const std::string& text, size_t count) {
        const size_t perChunk = std::max<size_t>(1, 65536 / text.size());
        std::string chunk;
        for (size_t i = 0; i < perChunk; ++i) chunk += text;
        while (count > 0) {
            const size_t copies = std::min(count, perChunk);
            if (!line.Send(chunk.substr(0, copies * text.size()), 60000)) return false;
            count -= copies;
        }
        return true;
    }

    kelptest::PseudoTerminalPeer& GpsLine() { return m_gpsLine; }
    kelptest::PseudoTerminalPeer& SerialLine() { return m_serialLine; }

private:
    std::unique_ptr<CModemManagerClient> m_client;
    pid_t m_pid = 0;
    size_t m_serialLines = 0;
};

std::string Sentence(const std::string& body) { return modems_test_support::PeerSentence(body); }

void BM_DialcoredResidentSize(benchmark::State& state) {
    for (auto _ : state) {
        DialcoredRun run;
        std::string why;
        if (!run.Start(why)) {
            state.SkipWithError(why.c_str());
            run.Stop();
            break;
        }
        // Records: 1,000, then 100,000 in all.
        if (!run.SendRecords(1000)) {
            state.SkipWithError("a record did not reach the serial peer");
            run.Stop();
            break;
        }
        const long at1000 = run.Resident();
        state.counters["anon_records_1000_kb"] = static_cast<double>(run.ResidentAnonymous());
        if (!run.SendRecords(100000)) {
            state.SkipWithError("a record did not reach the serial peer");
            run.Stop();
            break;
        }
        const long at100000 = run.Resident();
        state.counters["anon_records_100000_kb"] = static_cast<double>(run.ResidentAnonymous());
        state.counters["records_at_peer"] = static_cast<double>(run.SerialLines());
        state.counters["records_delivered"] = static_cast<double>(run.StatusCount("Data Messages Delivered"));

        // The GPS receiver: the first sentences of each kind, then the flood, ended by a sentence
        // whose count shows that dialcored has read all before it.
        const std::string rmc = Sentence("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,011226,003.1,W");
        const std::string gga = Sentence("GPGGA,123520,4916.450,N,12311.120,W,1,08,0.9,545.4,M,46.9,M,,");
        const std::string zda = Sentence("GPZDA,201530.00,04,07,2026,00,00");
        const std::string gll = Sentence("GPGLL,3330.000,S,07015.000,W,123524,A,A");
        const std::string marker = Sentence("GPGSV,1,1,01,07,79,048,42");
        auto counted = [&](long count) { return WaitUntil([&] { return run.NmeaCount() >= count; }, 120000); };
        bool ok = DialcoredRun::SendRepeated(run.GpsLine(), rmc + gga + zda + gll, 100) && counted(400);
        const long beforeFloods = run.Resident();
        state.counters["anon_before_floods_kb"] = static_cast<double>(run.ResidentAnonymous());
        const long start = run.NmeaCount();
        ok = ok && DialcoredRun::SendRepeated(run.GpsLine(), std::string(1022, 'x') + "\r\n", 10240) &&
             DialcoredRun::SendRepeated(run.GpsLine(), std::string(1000, 'y'), 100) &&
             DialcoredRun::SendRepeated(run.GpsLine(), "\r\n" + marker, 1) && counted(start + 1);
        if (!ok) {
            state.SkipWithError("the GPS receiver's flood was not taken");
            run.Stop();
            break;
        }
        const long afterGpsFlood = run.Resident();
        state.counters["anon_after_gps_flood_kb"] = static_cast<double>(run.ResidentAnonymous());

        // The serial peer: 10 MB of lines that are no commands (queued as commands while the
        // queue has room, the rest dropped; the answers read meanwhile), then a command, sent again
        // each second until it is answered: all before it has been taken.
        std::atomic<bool> answered{false};
        std::thread reader([&] {
            std::string tail;
            const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
            while (!answered.load() && std::chrono::steady_clock::now() < end) {
                tail += run.SerialLine().Receive(4096, 200);
                if (tail.find("RSP:getfeatures()") != std::string::npos) answered.store(true);
                if (tail.size() > 64) tail.erase(0, tail.size() - 64);
            }
        });
        bool sent = DialcoredRun::SendRepeated(run.SerialLine(), std::string(1022, 'z') + "\r\n", 10240);
        for (int i = 0; sent && i < 120 && !answered.load(); ++i) {
            sent = run.SerialLine().Send("getfeatures()\r\n", 60000);
            WaitUntil([&] { return answered.load(); }, 1000);
        }
        reader.join();
        if (!sent || !answered.load()) {
            state.SkipWithError("the serial peer's flood was not taken");
            run.Stop();
            break;
        }
        const long afterSerialFlood = run.Resident();
        state.counters["anon_after_serial_flood_kb"] = static_cast<double>(run.ResidentAnonymous());

        // 100,000 sentences.
        const long before = run.NmeaCount();
        if (!DialcoredRun::SendRepeated(run.GpsLine(), rmc + gga + zda + gll, 25000) || !counted(before + 100000)) {
            state.SkipWithError("the sentences were not taken");
            run.Stop();
            break;
        }
        const long afterSentences = run.Resident();
        state.counters["anon_after_100000_nmea_kb"] = static_cast<double>(run.ResidentAnonymous());
        state.counters["nmea_counted"] = static_cast<double>(run.NmeaCount());
        state.counters["rss_records_1000_kb"] = static_cast<double>(at1000);
        state.counters["rss_records_100000_kb"] = static_cast<double>(at100000);
        state.counters["rss_records_growth_kb"] = static_cast<double>(at100000 - at1000);
        state.counters["rss_before_floods_kb"] = static_cast<double>(beforeFloods);
        state.counters["rss_after_gps_flood_kb"] = static_cast<double>(afterGpsFlood);
        state.counters["rss_after_serial_flood_kb"] = static_cast<double>(afterSerialFlood);
        state.counters["rss_after_100000_nmea_kb"] = static_cast<double>(afterSentences);
        state.counters["rss_flood_growth_kb"] = static_cast<double>(afterSentences - beforeFloods);
        run.Stop();
    }
}
BENCHMARK(BM_DialcoredResidentSize)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
