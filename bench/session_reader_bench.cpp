// The session data file reader: a session of 10,000 records of 20 sensors with 10 parameters
// (one 1,246-byte record each, written by the independent writer of the file layout) read record
// by record as the data-transfer handler's range command does (by number, as Base64), and its
// session folder indexed in full and in summary. Beside it, the same session fetched as a PC
// program does through the data-transfer handler: range requests (command 60) from the first
// record not yet received, each answer written as the document the engine sends.
#include <benchmark/benchmark.h>
#include <string>

#include "bench/SessionBenchSupport.h"
#include "common/ByteBuffer.h"
#include "components/communication/handlers/SdtMessageHandler.h"
#include "components/communication/handlers/SessionReader.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace {

using session_bench::kRecords;

// A device folder of the program's own (removed at its end) holding the session "S".
class BenchSession {
public:
    BenchSession() : m_device("kelp-bench-reader") { m_bReady = session_bench::WriteSession(m_device.path()); }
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
        if (!session_bench::ReadEveryRecord(index, bytes)) {
            state.SkipWithError("a record was not found");
            return;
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

void BM_FetchSessionByCommand60(benchmark::State& state) {
    if (!Session().Ready()) {
        state.SkipWithError("the session could not be written");
        return;
    }
    size_t bytes = 0;
    int requests = 0;
    for (auto _ : state) {
        // A new handler: its range index is loaded by the first request, as for a new download.
        CSdtMessageHandler handler;
        LONG next = 1;
        while (next <= kRecords) {
            CXmlSdtCommand request;
            request.SetID("B-1");
            request.SetCommand(CSdtMessageHandler::SDT_RECORD_RANGE);
            request.SetArg(1, CString("S"));
            CString number;
            number.Format("%d", static_cast<int>(next));
            request.SetArg(2, number);
            request.SetArg(3, CString("10000"));
            CXmlSdtResponse response;
            response.SetID(request.GetID());
            handler.Dispatch(&request, &response);
            response.SetTime(CSystemTime::GetCurrentTime());
            CByteBuffer document;
            response.Write(document, 0, 0);
            bytes += static_cast<size_t>(document.GetLength());
            const CXmlSessionContent* content = response.GetSessionContent();
            const int count = content != nullptr ? content->GetRecordCount() : 0;
            if (!response.GetSuccess() || count == 0 || content->GetRecord(count - 1)->GetValueText().IsEmpty()) {
                state.SkipWithError("a range was not served");
                return;
            }
            next = content->GetRecord(count - 1)->GetRecordNumber() + 1;
            ++requests;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["requests"] = benchmark::Counter(requests, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FetchSessionByCommand60)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
