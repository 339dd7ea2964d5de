// Storage manager benchmarks: a record of 20 sensors with 10 parameters turned into its file form;
// the same record appended durably (write and fdatasync through the session) beside a bare
// fdatasync of the same size in the same run, both as medians; the check of a data file's end of
// 1 and 16 MiB, whole or with a tail to cut; and recvaultd's resident size after 100,000 stored
// records of one session against its size after 1,000.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <vector>

#include "common/FileUtils.h"
#include "clients/StorageManagerClient.h"
#include "components/storage/GroupStorageSession.h"
#include "components/storage/tests/StorageTestSupport.h"
#include "platform/testsupport/ProcessTestSupport.h"

namespace {

constexpr int kSensors = 20;
constexpr int kParameters = 10;

double MedianUs(std::vector<double>& samples) {
    if (samples.empty()) return 0.0;
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// Starts the session on the definition, storing under "SD Card\\Data", with its folder and its first
// data file made; the first record of the definition's shape, packed.
CComVariant StartWithFirstFile(CGroupStorageSession& session, CXmlData& definition) {
    CreateDirectoryPath("SD Card\\Data");
    CComVariant packed = storagetest::Packed(&definition);
    session.Start(&packed, "SD Card\\Data", TRUE, 10, 0, 0);
    CreateDirectoryPath(session.GetSessionFolder());
    session.StartDataFile();
    auto record = storagetest::MakeWideRecord(1, kSensors, kParameters);
    return storagetest::Packed(record.get());
}

void BM_EncodeRecord20x10(benchmark::State& state) {
    auto definition = storagetest::MakeWideDefinition("BENCH", kSensors, kParameters);
    CBinaryRootNode tree;
    tree.Build(*definition);
    auto record = storagetest::MakeWideRecord(1, kSensors, kParameters);
    CFileDataRecord rec;
    const SYSTEMTIME now = CSystemTime::GetCurrentTime().GetSystemTime();
    for (auto _ : state) {
        tree.Encode(*record, now, rec, nullptr);
        benchmark::DoNotOptimize(rec.Finish().data());
    }
    state.counters["record_bytes"] = static_cast<double>(rec.Size());
}
BENCHMARK(BM_EncodeRecord20x10)->Unit(benchmark::kMicrosecond);

// Appends through the session (open, length check, write-through write, close) against a bare
// write and fdatasync of the same number of bytes on the same disk.
void BM_DurableAppendVersusBareFdatasync(benchmark::State& state) {
    platform::ScopedDeviceFolder folder{"kelp-bench-storage"};
    auto definition = storagetest::MakeWideDefinition("BENCH", kSensors, kParameters);
    CGroupStorageSession session(0);
    CComVariant value = StartWithFirstFile(session, *definition);
    auto record = storagetest::MakeWideRecord(1, kSensors, kParameters);

    const std::string bare = platform::DevicePathToHost("SD Card\\bare.bin");
    const int fd = ::open(bare.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    std::vector<double> appends, syncs;
    std::vector<char> bytes;
    for (auto _ : state) {
        session.AddRecord(&value);
        auto t0 = std::chrono::steady_clock::now();
        const BOOL ok = session.StoreAll();
        auto t1 = std::chrono::steady_clock::now();
        if (!ok) {
            state.SkipWithError("store failed");
            break;
        }
        appends.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        if (bytes.empty()) {
            // The same number of bytes as the record in its file form.
            CBinaryRootNode tree;
            tree.Build(*definition);
            CFileDataRecord rec;
            tree.Encode(*record, CSystemTime::GetCurrentTime().GetSystemTime(), rec, nullptr);
            bytes.assign(rec.Finish().size(), 'x');
        }
        t0 = std::chrono::steady_clock::now();
        if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fdatasync(fd) != 0) {
            state.SkipWithError("bare write failed");
            break;
        }
        t1 = std::chrono::steady_clock::now();
        syncs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    ::close(fd);
    state.counters["append_median_us"] = MedianUs(appends);
    state.counters["bare_fdatasync_median_us"] = MedianUs(syncs);
    state.counters["record_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_DurableAppendVersusBareFdatasync)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The check of a data file's end at start: a file of state.range(0) MiB of whole records, with 4 KiB
// of zeros after its last record (cut off in each iteration) or without them. Only the tail is
// read, so the time does not grow with the file.
void BM_TrimDataFileTail(benchmark::State& state) {
    platform::ScopedDeviceFolder folder{"kelp-bench-tail"};
    auto definition = storagetest::MakeWideDefinition("BENCH-TAIL", kSensors, kParameters);
    CGroupStorageSession session(0);
    CComVariant value = StartWithFirstFile(session, *definition);
    session.AddRecord(&value);
    session.StoreAll();
    const CString path = session.GetSessionFolder() + "\\Data000.bin";
    const std::string host = platform::DevicePathToHost(path);
    // The one record copied until the file has its size: identical records, each whole.
    std::vector<unsigned char> bytes = storagetest::ReadHostFile(host);
    const size_t first = storagetest::U32(bytes, 56);
    const std::vector<unsigned char> one(bytes.begin() + static_cast<long>(first), bytes.end());
    const size_t wanted = static_cast<size_t>(state.range(0)) << 20;
    {
        std::ofstream out(host, std::ios::binary | std::ios::app);
        for (size_t size = bytes.size(); size < wanted; size += one.size())
            out.write(reinterpret_cast<const char*>(one.data()), static_cast<std::streamsize>(one.size()));
    }
    const bool withTail = state.range(1) != 0;
    const std::vector<char> zeros(4096, 0);
    CErrorLog log("bench", "BM_TrimDataFileTail");
    for (auto _ : state) {
        if (withTail) {
            state.PauseTiming();
            std::ofstream(host, std::ios::binary | std::ios::app)
                .write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
            state.ResumeTiming();
        }
        const DataFileTail result = TrimDataFileTail(path, log, "BM_TrimDataFileTail");
        if (result != (withTail ? DataFileTail::Cut : DataFileTail::Whole)) {
            state.SkipWithError("unexpected result");
            break;
        }
    }
    state.counters["file_mib"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_TrimDataFileTail)->Args({1, 0})->Args({16, 0})->Args({1, 1})->Args({16, 1})->Unit(benchmark::kMicrosecond);

using kelptest::ResidentKb;

// The storage manager's test fixture, run by hand: one device folder with every peer.
class RecvaultdRun : public storagetest::StorageManagerTest {
public:
    void TestBody() override {}
    void Start() { SetUp(); }
    void Stop() { TearDown(); }
    using StorageManagerTest::StartPeers;
    const std::string& Folder() { return m_folder.path(); }
};

void BM_RecvaultdResidentSize(benchmark::State& state) {
    constexpr int kRecords = 100000;
    for (auto _ : state) {
        RecvaultdRun run;
        run.Start();
        run.StartPeers({});
        CreateDirectoryPath("S-Flash");
        {
            CStorageManagerClient client("bench");
            if (!client.Create(TRUE, nullptr) || client.Init() != 0) {
                state.SkipWithError("no storage manager");
                break;
            }
            const auto hosts = kelptest::DeviceProcesses(run.Folder(), "recvaultd");
            if (hosts.size() != 1) {
                state.SkipWithError("recvaultd not found");
                break;
            }
            auto definition = storagetest::MakeWideDefinition("BENCH-RSS", kSensors, kParameters);
            client.InitiateStorageSession(0, definition.get(), TRUE);
            long before = 0;
            CStorageSessionSummary summary;
            for (int i = 1; i <= kRecords; ++i) {
                auto record = storagetest::MakeWideRecord(i, kSensors, kParameters);
                client.DeliverRecord(0, record.get());
                // Paced so that every record is stored, none dropped.
                if (i % 5 == 0) {
                    do {
                        client.GetSessionFileInfo(0, &summary);
                    } while (summary.GetRecordsPending() > 0);
                }
                if (i == 1000) before = ResidentKb(hosts[0]);
            }
            const long after = ResidentKb(hosts[0]);
            client.GetSessionFileInfo(0, &summary);
            client.EndStorageSession(0);
            state.counters["rss_after_1000_kb"] = static_cast<double>(before);
            state.counters["rss_after_100000_kb"] = static_cast<double>(after);
            state.counters["rss_growth_kb"] = static_cast<double>(after - before);
            state.counters["stored"] = static_cast<double>(summary.GetRecordsStored());
            state.counters["dropped"] = static_cast<double>(summary.GetRecordsLost());
        }
        run.Stop();
    }
}
BENCHMARK(BM_RecvaultdResidentSize)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
