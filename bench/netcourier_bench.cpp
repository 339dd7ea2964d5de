// The road-weather client service: mapping a group record of 20 sensors to the 22 quantities with
// their filters and alarms; draining a full ring of record files to a local server that
// acknowledges at once, beside a bare TCP echo of the same lines (request and answer one at a
// time, as the acknowledgements go); and the resident size over 100,000 lines sent and
// acknowledged, of the service in this process and of netcourierd itself fed through the real
// storage manager.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clients/ConfigManagerClient.h"
#include "clients/LayoutManagerClient.h"
#include "clients/NetworkServiceManagerClient.h"
#include "clients/SensorManagerClient.h"
#include "clients/StorageManagerClient.h"
#include "common/Crc16.h"
#include "common/FileUtils.h"
#include "components/netservice/SorvalineClientService.h"
#include "components/netservice/tests/NetserviceTestSupport.h"
#include "components/netservice/tests/RoadWeatherLayout.h"
#include "components/netservice/tests/RoadWeatherServer.h"
#include "components/storage/tests/StorageTestSupport.h"
#include "platform/device/device.h"
#include "platform/runtime/com.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace {
using namespace netservice_support;

// 20 sensors: 19 mapped to the quantities (temperatures and wind as one-minute sample arrays of
// 60 values, the rest scalar) and one that no quantity uses.
struct Quantity {
    const char* tag;
    std::vector<std::pair<const char*, LONG>> parameters;
    bool samples;
};
const Quantity kQuantities[] = {
    {"TEMPL1", {{"TEMPL1.LUFTTEMPERATUR", 1}}, true},
    {"RH1", {{"RH1.LUFTFUKTIGHET", 1}}, false},
    {"TEMPV1", {{"TEMPV1.VEGBANETEMPERATUR", 1}}, true},
    {"NEDB1",
     {{"NEDB1.STATUSKODE", 1}, {"NEDB1.NEDBORSTYPE", 2}, {"NEDB1.SIKT", 3}, {"NEDB1.AKKUMELERTNEDBOR", 4},
      {"NEDB1.NEDBORSINTENSITET", 5}},
     false},
    {"VINDS1", {{"VINDS1.VINDSTYRKE", 1}, {"VINDS1.VINDKAST", 2}}, true},
    {"VINDR1", {{"VINDR1.VINDRETNING", 1}, {"VINDR1.VINDKASTRETNING", 2}}, true},
    {"VEGTILST1", {{"VEGTILST1.STATUSKODE", 1}}, false},
    {"VANN1", {{"VANN1.VANNVEGBANE", 1}}, false},
    {"IS1", {{"IS1.ISVEGBANE", 1}}, false},
    {"SNO1", {{"SNO1.SNOVEGBANE", 1}}, false},
    {"FRIKSJON1", {{"FRIKSJON1.FRIKSJON", 1}}, false},
    {"VKRTEMP1", {{"VKRTEMP1.VKROPPTEMP", 1}}, true},
    {"VKRTEMP2", {{"VKRTEMP2.VKROPPTEMP", 1}}, true},
    {"VKRTEMP3", {{"VKRTEMP3.VKROPPTEMP", 1}}, true},
    {"VKRTEMP4", {{"VKRTEMP4.VKROPPTEMP", 1}}, false},
    {"VKRTEMP5", {{"VKRTEMP5.VKROPPTEMP", 1}}, false},
    {"SALINITET1", {{"SALINITET1.FRYSEPUNKT", 1}}, false},
    {"SNODYBDE1", {{"SNODYBDE1.SNODYBDE", 1}}, true},
    {"NETT1", {{"NETT1.STATUS.NETTFALL", 1}, {"NETT1.STATUS.JORDFEILVARSLER", 2}}, false},
};

void Configure(CSorvalineClientService& service, SensorInformation& info, int port) {
    CSorvalineServiceConfig* config = service.GetServiceConfig();
    config->m_strIPAddress = "127.0.0.1";
    config->m_lIPPort = port;
    config->m_strOpcTag = "BENCH";
    config->m_lRecorderGroupIndex = 0;
    config->m_bDataOutputEnabled = TRUE;
    MappingConfig mapping(config);
    for (const Quantity& q : kQuantities) {
        const std::string sensor = std::string("S_") + q.tag;
        mapping.Text(q.tag, sensor.c_str());
        std::vector<LONG> ids;
        for (const auto& [name, id] : q.parameters) {
            mapping.Long(name, id);
            ids.push_back(id);
        }
        info.Sensor(sensor.c_str(), ids);
    }
    mapping.Bool("SNODYBDE TEMPERATURKORRIGERING", true);
    info.Sensor("S_EXTRA", {1, 2, 3});
    service.ApplyConfiguration(info.Get());
}

void FillBenchRecord(CGroupDataValues& record, int minute) {
    record.RemoveAll();
    record.SetTimeStamp(Time(2026, 4, 1, 0, 0).Plus(minute * 60000LL));
    std::vector<float> samples(60);
    for (const Quantity& q : kQuantities) {
        auto* sensor = new CSensorDataValues((std::string("S_") + q.tag).c_str(), 0, 0.0);
        for (const auto& [name, id] : q.parameters) {
            if (q.samples) {
                for (int i = 0; i < 60; ++i) samples[i] = 1.5f + 0.01f * static_cast<float>((i + minute) % 7);
                sensor->SetParameterFloatArray(samples.data(), 60, id, 0, 0.0);
            } else {
                // Values that move from record to record, as measured ones do.
                sensor->SetParameterFloat(2.0f + static_cast<float>(id) + 0.1f * static_cast<float>(minute % 5), id, 0,
                                          0.0);
            }
        }
        record.Add(sensor);
    }
    auto* extra = new CSensorDataValues("S_EXTRA", 0, 0.0);
    for (LONG id = 1; id <= 3; ++id) extra->SetParameterFloat(1.0f, id, 0, 0.0);
    record.Add(extra);
}

void BM_MapRecordOf20Sensors(benchmark::State& state) {
    platform::ScopedDeviceFolder folder("kelp-netcourier-bench");
    CSorvalineClientService service("netcourier_bench", "SD Card\\map");
    SensorInformation info;
    Configure(service, info, 1);
    // Thresholds and the stuck-value check on, as a configured station has them.
    for (const char* tag : {"TEMPL1", "TEMPV1", "RH1", "VINDS1"}) {
        CString limits[OPC_LIMIT_COUNT] = {"10", "NA", "NA", "NA", "NA", "-20", "40", "-5", "30", "NA", "NA", "NA"};
        service.FindMapping(tag)->GetSettings().SetLimits(limits);
    }
    service.FindMapping("SNODYBDE1")->GetSettings().SetLimits(
        std::vector<CString>{"NA", "NA", "NA", "NA", "NA", "NA", "NA", "NA", "NA", "NA", "NA", "300"}.data());
    const int kRecords = 64;
    std::vector<std::unique_ptr<CGroupDataValues>> records;
    for (int i = 0; i < kRecords; ++i) {
        records.push_back(std::make_unique<CGroupDataValues>());
        FillBenchRecord(*records.back(), i);
    }
    int i = 0;
    size_t length = 0;
    for (auto _ : state) {
        CGroupDataValues& record = *records[i % kRecords];
        record.SetTimeStamp(Time(2026, 4, 1, 0, 0).Plus(static_cast<LONGLONG>(i) * 60000LL));
        const CString line = service.MapRecord(&record);
        length = static_cast<size_t>(line.GetLength());
        benchmark::DoNotOptimize(line.GetString());
        ++i;
    }
    state.counters["line_bytes"] = static_cast<double>(length);
    if (std::getenv("NETCOURIER_BENCH_SHOW_LINE") != nullptr)
        std::fprintf(stderr, "%s", service.MapRecord(records[0].get()).GetString());
}
BENCHMARK(BM_MapRecordOf20Sensors)->Unit(benchmark::kMicrosecond);

// The date and minute fields ("\t2026-04-01\t00:00\t") of the minute'th minute from `origin`.
std::string MinuteFields(const CSystemTime& origin, int minute) {
    const SYSTEMTIME t = origin.Plus(static_cast<LONGLONG>(minute) * 60000LL).GetSystemTime();
    char text[32];
    std::snprintf(text, sizeof text, "\t%04d-%02d-%02d\t%02d:%02d\t", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute);
    return text;
}

// A record line of the usual length for the minute (a calendar date: past April 30 is May 1, as the
// server's acknowledgement must name a real date).
std::string RecordLine(int minute) {
    std::string fields = MinuteFields(Time(2026, 4, 1, 0, 0), minute);
    fields.pop_back();
    char head[96];
    std::snprintf(head, sizeof head, "DRCL01\tBENCH\t0\t00.00.00.00.00.00%s", fields.c_str());
    std::string line = head;
    for (int q = 0; q < 33; ++q) line += "\t12.34\t0";
    return line + "\r\n";
}

// Writes a full ring: eight record files of up to 500000 bytes, the index at the oldest line.
int WriteFullRing(CSorvalineClientService& service) {
    int minute = 0;
    CreateDirectoryPath(service.GetDataFolder());
    for (int file = 0; file < CSorvalineClientService::kRecordFileCount; ++file) {
        std::string content;
        for (;;) {
            CSorvalineRecord record;
            record.m_Time = Time(2026, 4, 1, 0, 0).Plus(minute * 60000LL);
            record.m_strText = RecordLine(minute).c_str();
            record.m_nTextLength = record.m_strText.GetLength();
            const CString line = record.FormatLine();
            if (content.size() + line.GetLength() > static_cast<size_t>(CSorvalineClientService::kRecordFileLimit))
                break;
            content += line.GetString();
            ++minute;
        }
        WriteHostFile(service.RecordFilePath(file), content);
    }
    std::vector<BYTE> index(16, 0);
    const int32_t values[4] = {1, CSorvalineClientService::kRecordFileCount - 1, 0, -1};
    std::memcpy(index.data(), values, 16);
    AddFileCrc(index);
    WriteHostFile(service.GetDataFolder() + "\\DataFilesInfo.bin", std::string(index.begin(), index.end()));
    return minute;
}

// A service on a server that acknowledges at once; `prepare` runs before the service starts. Waits
// for the identification; the handshake is the caller's.
std::unique_ptr<CSorvalineClientService> StartService(RoadWeatherServer& server, SensorInformation& info,
                                                      const char* root,
                                                      const std::function<void(CSorvalineClientService&)>& prepare) {
    server.SetAutoAcknowledge(true);
    auto service = std::make_unique<CSorvalineClientService>("netcourier_bench", root);
    Configure(*service, info, server.Port());
    prepare(*service);
    service->Init();
    service->Open();
    kelptest::WaitUntil([&] { return server.WaitForLine("DRCLID\t", 0, 100) >= 0; }, 20000);
    return service;
}

void BM_DrainFullRingToAnAcknowledgingServer(benchmark::State& state) {
    for (auto _ : state) {
        platform::ScopedDeviceFolder folder("kelp-netcourier-bench");
        RoadWeatherServer server;
        SensorInformation info;
        int lines = 0;
        auto service = StartService(server, info, "SD Card\\ring",
                                    [&](CSorvalineClientService& s) { lines = WriteFullRing(s); });
        const auto start = std::chrono::steady_clock::now();
        server.SendLine("REF10_NETT");
        kelptest::WaitUntil([&] { return server.RecordLines().size() >= static_cast<size_t>(lines); }, 600000);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["lines"] = static_cast<double>(server.RecordLines().size());
        state.counters["lines_per_s"] = static_cast<double>(lines) / seconds;
        service.reset();
    }
}
BENCHMARK(BM_DrainFullRingToAnAcknowledgingServer)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The same lines over a bare TCP connection: send one, wait for its echo, send the next.
void BM_BareTcpEchoOfTheSameLines(benchmark::State& state) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 1);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::thread echo([listener] {
        const int peer = ::accept(listener, nullptr, nullptr);
        char buffer[8192];
        for (;;) {
            const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            ::send(peer, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
        }
        ::close(peer);
    });
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const int kLines = 9600;  // about a full ring
    std::vector<std::string> lines;
    for (int i = 0; i < kLines; ++i) lines.push_back(RecordLine(i));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        char buffer[8192];
        for (const std::string& line : lines) {
            ::send(client, line.data(), line.size(), MSG_NOSIGNAL);
            size_t got = 0;
            while (got < line.size()) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                got += static_cast<size_t>(n);
            }
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["lines_per_s"] = kLines / seconds;
    }
    ::shutdown(client, SHUT_RDWR);
    ::close(client);
    echo.join();
    ::close(listener);
}
BENCHMARK(BM_BareTcpEchoOfTheSameLines)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The resident size of a process in kB (VmRSS), -1 when it cannot be read.
long ResidentKbOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// A device folder on the medium that holds the record files, removed at the end: a memory file
// system (/dev/shm), or the folder NETCOURIER_BENCH_MEDIUM names (e.g. /tmp, to see the flush
// cost of a disk).
class DeviceFolderIn {
public:
    DeviceFolderIn() : m_previous(platform::DeviceFolder()) {
        const char* medium = std::getenv("NETCOURIER_BENCH_MEDIUM");
        std::string name = std::string(medium != nullptr ? medium : "/dev/shm") + "/kelp-netcourier-bench-XXXXXX";
        m_folder = ::mkdtemp(name.data()) != nullptr ? name : std::string();
        if (m_folder.empty()) return;
        platform::SetDeviceFolder(m_folder);
        platform::ApplyTestDeviceSettings();
    }
    ~DeviceFolderIn() {
        platform::SetDeviceFolder(m_previous);
        std::error_code ec;
        if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ec);
    }
    DeviceFolderIn(const DeviceFolderIn&) = delete;
    DeviceFolderIn& operator=(const DeviceFolderIn&) = delete;
    const std::string& path() const { return m_folder; }

private:
    std::string m_previous;
    std::string m_folder;
};

// The lines the resident-size runs send: 100,000, or NETCOURIER_BENCH_LINES (at least 20,000).
size_t LinesToSend() {
    const char* count = std::getenv("NETCOURIER_BENCH_LINES");
    return count != nullptr ? static_cast<size_t>(std::max(20000, std::atoi(count))) : 100000;
}

// 100,000 lines stored, sent and acknowledged; the resident size after the first 10,000 and at
// the end. The device folder is on a memory file system, as for netcourierd below.
void BM_ResidentSizeOver100000Lines(benchmark::State& state) {
    for (auto _ : state) {
        DeviceFolderIn folder;
        if (folder.path().empty()) {
            state.SkipWithError("no device folder");
            break;
        }
        RoadWeatherServer server;
        SensorInformation info;
        auto service = StartService(server, info, "SD Card\\rss", [](CSorvalineClientService&) {});
        server.SendLine("REF10_NETT");
        kelptest::WaitUntil([&] { return server.WaitForLine("REF10_NETT\t", 0, 100) >= 0; }, 20000);
        server.SetKeepLines(false);
        const int kLines = static_cast<int>(LinesToSend());
        long after10000 = 0;
        for (int i = 0; i < kLines; ++i) {
            const CString line = RecordLine(i).c_str();
            service->AddSorvalineRecord(Time(2026, 4, 1, 0, 0).Plus(i * 60000LL), 0, line);
            if (i % 500 == 499) {
                // Keep the backlog short: wait until the server has most of what was stored.
                kelptest::WaitUntil([&] { return server.RecordLineCount() + 600 >= static_cast<size_t>(i); }, 60000);
            }
            if (i == 10000) after10000 = ResidentKbOf(::getpid());
        }
        kelptest::WaitUntil([&] { return server.RecordLineCount() >= static_cast<size_t>(kLines); }, 120000);
        const long atEnd = ResidentKbOf(::getpid());
        state.counters["lines_acknowledged"] = static_cast<double>(server.RecordLineCount());
        state.counters["rss_after_10000_kb"] = static_cast<double>(after10000);
        state.counters["rss_at_end_kb"] = static_cast<double>(atEnd);
        state.counters["rss_growth_kb"] = static_cast<double>(atEnd - after10000);
        service.reset();
    }
}
BENCHMARK(BM_ResidentSizeOver100000Lines)->Iterations(1)->Unit(benchmark::kSecond);

// netcourierd's own resident size while 100,000 lines (NETCOURIER_BENCH_LINES another count) are
// stored, sent and acknowledged: the benchmark stores one record a minute of device time through
// recvaultd, netcourierd takes each new record and its service sends it to a server that
// acknowledges at once. Every line the service stores is flushed to the medium before it counts;
// the device folder is on a memory file system so that the run measures the process, not the
// medium's flush time. The manager fetches the last record when told of new ones: records that
// came while it was busy are not sent, and the run goes on until the server has the count.
void BM_NetcourierdResidentSize(benchmark::State& state) {
    const size_t kLines = LinesToSend();
    for (auto _ : state) {
        DeviceFolderIn folder;
        if (folder.path().empty()) {
            state.SkipWithError("no device folder");
            break;
        }
        {
            RoadWeatherServer server;
            server.SetAutoAcknowledge(true);
            std::unique_ptr<CLayoutManagerClient> layout;
            std::unique_ptr<CConfigManagerClient> config;
            std::string nodeID;
            SetUpStoredRecordChain("netcourier_bench", layout, config, nodeID);
            if (!::testing::Test::HasFatalFailure())
                ConfigureRoadWeatherNode(*config, nodeID, server.Port(), "RSS", "S0", false);
            auto storage = std::make_unique<CStorageManagerClient>("netcourier_bench");
            auto sensors = std::make_unique<CSensorManagerClient>("netcourier_bench");
            auto manager = std::make_unique<CNetworkServiceManagerClient>("netcourier_bench");
            std::vector<pid_t> pids;
            auto definition = storagetest::MakeWideDefinition("RSS", 1, 2);
            const bool started = !::testing::Test::HasFatalFailure() && storage->Create(TRUE, nullptr) &&
                                 storage->Init() == 0 && sensors->Create(TRUE, nullptr) && sensors->Init() == 0 &&
                                 manager->Create(TRUE, nullptr) && manager->Init() == 0 &&
                                 server.CompleteHandshake(1) &&
                                 storage->InitiateStorageSession(0, definition.get(), TRUE) == 0 &&
                                 (pids = kelptest::DeviceProcesses(folder.path(), "netcourierd")).size() == 1;
            if (!started) {
                state.SkipWithError("the hosts did not start");
            } else {
                server.SetKeepLines(false);
                const auto start = std::chrono::steady_clock::now();
                long after10000 = -1, peak = 0;
                size_t delivered = 0;
                bool failed = false;
                // Records go in batches of 50; the manager may fetch only the last of those that came
                // while it was busy, but always the last one of a batch, whose line (its date and
                // minute) the server then has once the backlog is sent.
                constexpr size_t kBatch = 50;
                while (server.RecordLineCount() < kLines && !failed) {
                    std::string minute;
                    for (size_t b = 0; b < kBatch && !failed; ++b) {
                        const CSystemTime time = Time(2026, 1, 1, 0, 0).Plus(static_cast<LONGLONG>(delivered) * 60000LL);
                        auto record = storagetest::MakeWideRecord(static_cast<LONG>(delivered + 1), 1, 2);
                        record->SetTimeStamp(time);
                        const LONG stored = storage->DeliverRecord(0, record.get());
                        if (stored != 0) {
                            std::fprintf(stderr, "storing record %zu: %d\n", delivered + 1, static_cast<int>(stored));
                            failed = true;
                        }
                        ++delivered;
                        minute = MinuteFields(Time(2026, 1, 1, 0, 0), static_cast<int>(delivered - 1));
                    }
                    if (!failed &&
                        !kelptest::WaitUntil([&] { return server.LastRecordLine().find(minute) != std::string::npos; },
                                             60000)) {
                        std::fprintf(stderr, "the server did not get the line of%s(%zu lines of %zu records)\n",
                                     minute.c_str(), server.RecordLineCount(), delivered);
                        failed = true;
                    }
                    const size_t acknowledged = server.RecordLineCount();
                    if (after10000 < 0 && acknowledged >= 10000) after10000 = ResidentKbOf(pids[0]);
                    if (delivered % 1000 == 0) peak = std::max(peak, ResidentKbOf(pids[0]));
                }
                const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                const long atEnd = ResidentKbOf(pids[0]);
                if (failed) state.SkipWithError("storing a record failed or the server fell behind");
                state.counters["lines_acknowledged"] = static_cast<double>(server.RecordLineCount());
                state.counters["records_stored"] = static_cast<double>(delivered);
                state.counters["lines_per_s"] = static_cast<double>(server.RecordLineCount()) / seconds;
                state.counters["rss_after_10000_kB"] = static_cast<double>(after10000);
                state.counters["rss_peak_kB"] = static_cast<double>(std::max(peak, atEnd));
                state.counters["rss_at_end_kB"] = static_cast<double>(atEnd);
                state.counters["rss_growth_kB"] = static_cast<double>(atEnd - after10000);
                storage->EndStorageSession(0);
            }
            manager.reset();
            sensors.reset();
            storage.reset();
            config.reset();
            layout.reset();
        }
        if (!kelptest::LeaveHostTest(folder.path(), 30000)) state.SkipWithError("a host did not end");
    }
}
BENCHMARK(BM_NetcourierdResidentSize)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
