// Cost of events: a set and a wait on one thread, a ping-pong between two threads (alone, and
// beside idle threads each waiting on several other events, as the hosts' socket and worker
// threads do), and a wait on the 27 events of the GUI's listener.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/device/device.h"
#include "platform/threads/sync.h"
#include "platform/threads/thread.h"

namespace {

// The benchmarks run in a device folder of their own, removed at the end.
struct BenchFolder {
    BenchFolder() {
        char tmpl[] = "/tmp/kelp-events-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        platform::SetDeviceFolder(dir);
    }
    ~BenchFolder() { std::filesystem::remove_all(dir); }
    std::string dir;
};

BenchFolder& Folder() {
    static BenchFolder folder;
    return folder;
}

void BM_SetThenWaitSameThread(benchmark::State& state) {
    Folder();
    HANDLE e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    for (auto _ : state) {
        SetEvent(e);
        benchmark::DoNotOptimize(WaitForSingleObject(e, INFINITE));
    }
    CloseHandle(e);
}
BENCHMARK(BM_SetThenWaitSameThread);

// Round trips: this thread sets `ping` and waits for the echo thread (waiting on a stop event and
// `ping`) to set `pong`; the wait for `pong` is on it alone or, with `severalObjects`, on it and
// the stop event. Beside them `idleWaits` threads each wait on the stop event and an event of their
// own: a set should wake its own waiter only.
void RoundTrips(benchmark::State& state, int64_t idleWaits, bool severalObjects) {
    Folder();
    struct Shared {
        HANDLE ping, pong, stop;
    } shared{CreateEvent(nullptr, FALSE, FALSE, nullptr), CreateEvent(nullptr, FALSE, FALSE, nullptr),
             CreateEvent(nullptr, TRUE, FALSE, nullptr)};
    auto echo = [](LPVOID p) -> DWORD {
        Shared* s = static_cast<Shared*>(p);
        HANDLE h[2] = {s->stop, s->ping};
        while (WaitForMultipleObjects(2, h, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) SetEvent(s->pong);
        return 0;
    };
    auto idle = [](LPVOID p) -> DWORD {
        Shared* s = static_cast<Shared*>(p);
        HANDLE own = CreateEvent(nullptr, FALSE, FALSE, nullptr);
        HANDLE h[2] = {s->stop, own};
        WaitForMultipleObjects(2, h, FALSE, INFINITE);
        CloseHandle(own);
        return 0;
    };
    std::vector<HANDLE> threads{CreateThread(nullptr, 0, echo, &shared, 0, nullptr)};
    for (int64_t i = 0; i < idleWaits; ++i) threads.push_back(CreateThread(nullptr, 0, idle, &shared, 0, nullptr));
    HANDLE wait[2] = {shared.pong, shared.stop};
    for (auto _ : state) {
        SetEvent(shared.ping);
        WaitForMultipleObjects(severalObjects ? 2 : 1, wait, FALSE, INFINITE);
    }
    SetEvent(shared.stop);
    for (HANDLE t : threads) {
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
    }
    for (HANDLE h : {shared.ping, shared.pong, shared.stop}) CloseHandle(h);
}

void BM_RoundTripTwoThreads(benchmark::State& state) { RoundTrips(state, 0, false); }
BENCHMARK(BM_RoundTripTwoThreads)->UseRealTime();

void BM_RoundTripBesideIdleWaits(benchmark::State& state) { RoundTrips(state, state.range(0), true); }
BENCHMARK(BM_RoundTripBesideIdleWaits)->Arg(0)->Arg(8)->Arg(32)->UseRealTime();

// The listener's wait: 27 events, the last one set.
void BM_WaitOnListenerArray(benchmark::State& state) {
    Folder();
    std::vector<HANDLE> events;
    for (int i = 0; i < 27; ++i)
        events.push_back(CreateEvent(nullptr, FALSE, FALSE, ("__EvBench" + std::to_string(i) + "__").c_str()));
    for (auto _ : state) {
        SetEvent(events.back());
        benchmark::DoNotOptimize(WaitForMultipleObjects(27, events.data(), FALSE, 1000));
    }
    for (HANDLE e : events) CloseHandle(e);
}
BENCHMARK(BM_WaitOnListenerArray);

}  // namespace

BENCHMARK_MAIN();
