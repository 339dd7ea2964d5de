// The session data file reader: a session of 10,000 records of 20 sensors with 10 parameters
// (one 1,246-byte record each, written by the independent writer of the file layout) read record
// by record as the data-transfer handler's range command does (by number, as Base64), and its
// session folder indexed in full and in summary.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <string>

#include "components/communication/handlers/SessionReader.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace {

constexpr int kRecords = 10000;
constexpr int kValuesPerRecord = 20 * 10;

// A device folder of the program's own (removed at its end) holding the session "S".
class BenchSession {
public:
    BenchSession() : m_device("kelp-bench-reader") {
        const std::string session = m_device.path() + "/SD Card/Data/S";
        std::filesystem::create_directories(session);
        const std::string command = std::string("/usr/bin/python3 '") + KELP_SESSION_WRITER + "' '" + session +
                                    "/Data000.bin' '{\"series\":{\"count\":" + std::to_string(kRecords) +
                                    ",\"values\":" + std::to_string(kValuesPerRecord) + "}}' > /dev/null";
        m_bReady = std::system(command.c_str()) == 0;
    }
    bool Ready() const { return m_bReady; }

private:
    platform::ScopedDeviceFolder m_device;
    bool m_bReady = false;
};

const BenchSession& Session() {
    static const BenchSession session;
    return session;
}

void BM_ReadSession10000Records(benchmark::State& state) {
    if (!Session().Ready()) {
        state.SkipWithError("the session could not be written");
        return;
    }
    CSessionIndex index(CString("SD Card\\Data"), CString("S"));
    if (!index.Load({}, FALSE) || index.GetLastRecordNumber() != kRecords) {
        state.SkipWithError("the session did not load");
        return;
    }
    size_t bytes = 0;
    for (auto _ : state) {
        CSystemTime time;
        CString base64;
        for (LONG n = 1; n <= kRecords; ++n) {
            if (!index.GetRecord(n, time, base64)) {
                state.SkipWithError("a record was not found");
                return;
            }
            bytes += static_cast<size_t>(base64.GetLength());
        }
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ReadSession10000Records)->Unit(benchmark::kMillisecond);

void BM_LoadSessionIndex(benchmark::State& state) {
    if (!Session().Ready()) {
        state.SkipWithError("the session could not be written");
        return;
    }
    const BOOL summary = state.range(0) != 0 ? TRUE : FALSE;
    for (auto _ : state) {
        CSessionIndex index(CString("SD Card\\Data"), CString("S"));
        if (!index.Load({}, summary)) {
            state.SkipWithError("the session did not load");
            return;
        }
        benchmark::DoNotOptimize(index.GetLastRecordNumber());
    }
}
BENCHMARK(BM_LoadSessionIndex)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
