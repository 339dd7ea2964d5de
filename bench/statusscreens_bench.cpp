// The status screens' loads. Targets: a 20480-byte error log loaded (read in 100-byte chunks,
// parsed, counted) in under 10 ms, timed beside a bare read of the same file; and the node list of
// a configuration worked out (what the configuration manager's call worker does after the fetch),
// then a node's tabs and rows (what the GUI thread does) in under 10 ms. And what one error-log line
// written on the GUI thread costs on this board.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/ErrorLog.h"
#include "gui/screens/ConfigScreens.h"
#include "gui/screens/ErrorLogFile.h"
#include "platform/device/device.h"
#include "platform/files/files.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlSaxHandler.h"

namespace {

constexpr const char* kLogPath = "\\SD Card\\Logs\\Error Log bench.txt";

void WriteLog() {
    const std::string host = platform::DevicePathToHost(kLogPath);
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    std::string bytes;
    for (int n = 0; bytes.size() < 20480; ++n)
        bytes += "2026-03-04T05:06:07.089Z\t00" + std::to_string(1 + n % 4) +
                 "\t12\t3456\tmodule.exe\tCClass\tMethod()\tCOM call\tSomething happened " + std::to_string(n) + "\r\n";
    bytes.resize(20480 - 2);
    bytes += "\r\n";
    std::ofstream(host, std::ios::binary) << bytes;
}

void BM_ErrorLogLoad(benchmark::State& state) {
    platform::ScopedDeviceFolder folder{"kelp-bench-errorlog"};
    WriteLog();
    for (auto _ : state) {
        ErrorLogLoad load = LoadErrorLogFile(kLogPath);
        benchmark::DoNotOptimize(load.entries.size());
    }
}
BENCHMARK(BM_ErrorLogLoad)->Unit(benchmark::kMillisecond);

// The same file read whole in one call: what the load costs beyond the bytes.
void BM_ErrorLogBareRead(benchmark::State& state) {
    platform::ScopedDeviceFolder folder{"kelp-bench-errorlog-bare"};
    WriteLog();
    std::string buffer(20480, '\0');
    for (auto _ : state) {
        HANDLE h = CreateFile(kLogPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
        DWORD got = 0;
        ReadFile(h, buffer.data(), 20480, &got, nullptr);
        CloseHandle(h);
        benchmark::DoNotOptimize(got);
    }
}
BENCHMARK(BM_ErrorLogBareRead)->Unit(benchmark::kMillisecond);

// One failure line a screen writes on the GUI thread (through the board's error-log driver), timed
// beside the same line appended to a plain file: what a screen's log line can stall the GUI thread.
void BM_ErrorLogLineWrite(benchmark::State& state) {
    platform::ScopedDeviceFolder folder{"kelp-bench-errorlog-line"};
    std::filesystem::create_directories(platform::DevicePathToHost("\\SD Card\\Logs"));
    CErrorLog log("deckscreen", "CPowerStatusPnl");
    log.Open();
    for (auto _ : state) benchmark::DoNotOptimize(log.LogError("UpdatePowerStatus()", "COM call", "Failed to get power monitor data"));
}
BENCHMARK(BM_ErrorLogLineWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ErrorLogLineBareAppend(benchmark::State& state) {
    platform::ScopedDeviceFolder folder{"kelp-bench-errorlog-append"};
    const std::string host = platform::DevicePathToHost("\\SD Card\\Logs\\plain.txt");
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    const std::string line =
        "2026-12-17T22:27:26.544Z\t004\t0x00007EEA\t0x02876690\tdeckscreen\tCPowerStatusPnl\tUpdatePowerStatus()\tCOM "
        "call\tFailed to get power monitor data\r\n";
    for (auto _ : state) {
        std::ofstream out(host, std::ios::binary | std::ios::app);
        out << line;
    }
}
BENCHMARK(BM_ErrorLogLineBareAppend)->Unit(benchmark::kMillisecond)->UseRealTime();

// A configuration of 20 nodes, each with 10 property categories of 10 properties in category 2.
std::string MakeConfig() {
    std::string text = "<Config ID=\"C\">";
    for (int n = 0; n < 20; ++n) {
        text += "<NodeConfig ID=\"N" + std::to_string(n) + "\" Descr=\"Node " + std::to_string(n) +
                "\" ProdName=\"P\" ProdNo=\"1\" SerialNo=\"" + std::to_string(n) + "\" NodeTypeID =\"2000\">"
                "<ConfigCategory ID=\"0\" Descr=\"F\" /><ConfigCategory ID=\"1\" Descr=\"U\" /><ConfigCategory ID=\"2\" Descr=\"S\">";
        for (int c = 0; c < 10; ++c) {
            text += "<PropertyCategory ID=\"" + std::to_string(c) + "\" Descr=\"Category " + std::to_string(c) + "\">";
            for (int p = 0; p < 10; ++p)
                text += "<Property ID=\"" + std::to_string(p) + "\" Descr=\"Property " + std::to_string(p) +
                        "\" Type=\"VT_I4\" Unit=\"s\" Enum=\"A=0;B=1\" Access=\"R1W2\">1</Property>";
            text += "</PropertyCategory>";
        }
        text += "</ConfigCategory></NodeConfig>";
    }
    return text + "</Config>";
}

void BM_ConfigNodeListAndNodeRows(benchmark::State& state) {
    CXmlConfig config;
    CXmlSaxHandler handler;
    handler.Parse(&config, CString(MakeConfig()));
    for (auto _ : state) {
        const std::vector<NodeMenuEntry> entries = NodeMenuEntries(config, 2);
        size_t rows = 0;
        for (const NodeConfigTab& tab : NodeConfigTabs(*config.GetNodeConfigAt(19)->GetConfigCategory(2)))
            rows += NodeConfigRows(tab).size();
        benchmark::DoNotOptimize(entries.size() + rows);
    }
}
BENCHMARK(BM_ConfigNodeListAndNodeRows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
