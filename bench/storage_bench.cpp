// Storage manager benchmarks: a record of 20 sensors with 10 parameters turned into its file form;
// the same record appended durably through the session beside a bare write and fdatasync of the
// same size in the same run, both as medians, and the same for a store that splits the data file;
// the check of a data file's end of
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

// Starts the session on the definition, storing under "SD Card\\Data" with at most recordLimit
// records per data file (0: no limit), with its folder and its first data file made; the first
// record of the definition's shape, packed.
CComVariant StartWithFirstFile(CGroupStorageSession& session, CXmlData& definition, LONG recordLimit) {
    CreateDirectoryPath("SD Card\\Data");
    CComVariant packed = storagetest::Packed(&definition);
    session.Start(&packed, "SD Card\\Data", TRUE, 10, recordLimit, 0);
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

// A bare append of the reference: the bytes written to a file of their own and flushed with
// fdatasync, as plain C calls.
class BareAppend {
public:
    explicit BareAppend(const char* deviceName)
        : m_fd(::open(platform::DevicePathToHost(deviceName).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {}
    ~BareAppend() {
        if (m_fd >= 0) ::close(m_fd);
    }
    // The microseconds of one write and fdatasync; negative when one failed.
    double Append(const std::vector<char>& bytes) {
        const auto t0 = std::chrono::steady_clock::now();
        if (::write(m_fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fdatasync(m_fd) != 0)
            return -1.0;
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    }

private:
    int m_fd;
};

// As many bytes as the record of the definition has in its file form.
std::vector<char> RecordSizedBytes(CXmlData& definition, CGroupDataValues& record) {
    CBinaryRootNode tree;
    tree.Build(definition);
    CFileDataRecord rec;
    tree.Encode(record, CSystemTime::GetCurrentTime().GetSystemTime(), rec, nullptr);
    return std::vector<char>(rec.Finish().size(), 'x');
}

double MicrosecondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

// The timed loop of the append benchmarks. Each iteration times one record stored through the
// session and one bare append of the same number of bytes, in turn first: whichever runs second
// finds the write path its predecessor just used in the caches, which alone makes it a few percent
// faster. Each is preceded by the same untimed work, the record unpacked from its packed form: the
// session's AddRecord before the store, into a scratch record before the bare append. With
// `prepare`, the next data file is then made ahead as the storage worker makes it once every
// record is stored (timed apart). Medians in microseconds.
struct AppendRun {
    double store = 0, prepare = 0, bare = 0;
};
AppendRun RunAppends(benchmark::State& state, CGroupStorageSession& session, CComVariant& value,
                     const std::vector<char>& bytes, bool prepare) {
    BareAppend bare("SD Card\\bare.bin");
    std::vector<double> stores, prepares, syncs;
    auto store = [&]() {
        session.AddRecord(&value);
        auto t0 = std::chrono::steady_clock::now();
        if (!session.StoreAll()) return false;
        stores.push_back(MicrosecondsSince(t0));
        if (prepare) {
            t0 = std::chrono::steady_clock::now();
            session.PrepareNextDataFile();
            prepares.push_back(MicrosecondsSince(t0));
        }
        return true;
    };
    auto append = [&]() {
        {
            CGroupDataValues unpacked;
            RetrieveVARClass(&unpacked, &value);
        }
        const double sync = bare.Append(bytes);
        if (sync < 0) return false;
        syncs.push_back(sync);
        return true;
    };
    bool storeFirst = true;
    for (auto _ : state) {
        const bool ok = storeFirst ? store() && append() : append() && store();
        if (!ok) {
            state.SkipWithError("store or bare write failed");
            break;
        }
        storeFirst = !storeFirst;
    }
    return AppendRun{MedianUs(stores), MedianUs(prepares), MedianUs(syncs)};
}

// A session on the 20 x 10 definition in a device folder of its own, with at most recordLimit
// records per data file (0: no limit), through RunAppends.
AppendRun RunSessionAppends(benchmark::State& state, const char* sessionID, LONG recordLimit, bool prepare) {
    platform::ScopedDeviceFolder folder{"kelp-bench-storage"};
    auto definition = storagetest::MakeWideDefinition(sessionID, kSensors, kParameters);
    CGroupStorageSession session(0);
    CComVariant value = StartWithFirstFile(session, *definition, recordLimit);
    auto record = storagetest::MakeWideRecord(1, kSensors, kParameters);
    const std::vector<char> bytes = RecordSizedBytes(*definition, *record);
    state.counters["record_bytes"] = static_cast<double>(bytes.size());
    return RunAppends(state, session, value, bytes, prepare);
}

// Appends through the session (one write-through write to the data file it keeps open) against a
// bare write and fdatasync of the same number of bytes on the same disk, alternating, in the same
// run. ratio: the append's median over the bare one's.
void BM_DurableAppendVersusBareFdatasync(benchmark::State& state) {
    const AppendRun run = RunSessionAppends(state, "BENCH", 0, false);
    state.counters["append_median_us"] = run.store;
    state.counters["bare_fdatasync_median_us"] = run.bare;
    state.counters["ratio"] = run.bare > 0 ? run.store / run.bare : 0.0;
}
BENCHMARK(BM_DurableAppendVersusBareFdatasync)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// A data-file split in every store: the session holds one record per file, so each record begins
// the next file (the one made ahead put in place) and goes into it. The store's median beside the
// bare append's in the same run (split_ratio), and the median of the making of the next file,
// which the storage worker does after the store, when no record waits.
void BM_DataFileSplit(benchmark::State& state) {
    const AppendRun run = RunSessionAppends(state, "BENCH-SPLIT", 1, true);
    state.counters["split_median_us"] = run.store;
    state.counters["prepare_median_us"] = run.prepare;
    state.counters["bare_fdatasync_median_us"] = run.bare;
    state.counters["split_ratio"] = run.bare > 0 ? run.store / run.bare : 0.0;
}
BENCHMARK(BM_DataFileSplit)->Iterations(300)->Unit(benchmark::kMicrosecond);

// The check of a data file's end at start: a file of state.range(0) MiB of whole records, with 4 KiB
// of zeros after its last record (cut off in each iteration) or without them. Only the tail is
// read, so the time does not grow with the file.
void BM_TrimDataFileTail(benchmark::State& state) {
    platform::ScopedDeviceFolder folder{"kelp-bench-tail"};
    auto definition = storagetest::MakeWideDefinition("BENCH-TAIL", kSensors, kParameters);
    CGroupStorageSession session(0);
    CComVariant value = StartWithFirstFile(session, *definition, 0);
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
