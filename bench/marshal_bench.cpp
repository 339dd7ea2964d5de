// Cost of a component call: across processes through proxy, Unix socket and stub (the test host
// program serves the object), against a bare Unix-socket round trip of the same request and reply
// sizes to another process (their ratio measured turn about in one run), and in process through
// the interface, against a plain virtual call.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "interfaces/ITestComponent.h"
#include "platform/device/device.h"
#include "platform/runtime/registry.h"
#include "interfaces/testsupport/TestComponent.h"

namespace {

ITestComponent* g_remote = nullptr;  // the test host's object, through a proxy
ITestComponent* g_local = nullptr;   // the same class in this process

// A VARIANT holding a 1 KB byte array, as the value objects travel.
struct Kilobyte {
    Kilobyte() {
        value.vt = VT_ARRAY | VT_UI1;
        value.parray = SafeArrayCreateVector(VT_UI1, 0, 1024);
        BYTE* p = nullptr;
        SafeArrayAccessData(value.parray, reinterpret_cast<void**>(&p));
        for (int i = 0; i < 1024; ++i) p[i] = static_cast<BYTE>(i);
        SafeArrayUnaccessData(value.parray);
    }
    CComVariant value;
};

void CrossProcessPing(benchmark::State& state) {
    if (!g_remote) return state.SkipWithError("no test host");
    for (auto _ : state) benchmark::DoNotOptimize(g_remote->Ping());
}
BENCHMARK(CrossProcessPing)->Repetitions(5)->ReportAggregatesOnly(true);

// The 1 KB VARIANT goes to the host; only the result code comes back.
void CrossProcessVariant1KIn(benchmark::State& state) {
    if (!g_remote) return state.SkipWithError("no test host");
    Kilobyte kb;
    LONG code = 0;
    for (auto _ : state) benchmark::DoNotOptimize(g_remote->EchoVariant(kb.value, nullptr, nullptr, nullptr, &code));
}
BENCHMARK(CrossProcessVariant1KIn)->Repetitions(5)->ReportAggregatesOnly(true);

// The 1 KB VARIANT goes to the host and a copy comes back ([out]).
void CrossProcessVariant1KBothWays(benchmark::State& state) {
    if (!g_remote) return state.SkipWithError("no test host");
    Kilobyte kb;
    LONG code = 0;
    for (auto _ : state) {
        CComVariant out;
        benchmark::DoNotOptimize(g_remote->EchoVariant(kb.value, nullptr, &out, nullptr, &code));
    }
}
BENCHMARK(CrossProcessVariant1KBothWays)->Repetitions(5)->ReportAggregatesOnly(true);

// The physical reference: the same bytes over a bare Unix socket to another process that answers,
// in plain system calls, with no marshalling, no threads and no locks. The peer reads a request of
// a known size and writes a reply of a known size (both length words included, as the call's
// frames); the sizes are those of the 1 KB call above. Like the test host (started detached by
// activation), the reference peer runs in a session of its own: where the kernel groups the
// scheduling of each session, waking a process of another session costs more than waking one of
// the same, and that cost is part of every call to a host. A second peer in this program's session
// shows how much that is.
struct BarePeer {
    int fd = -1;
    pid_t pid = -1;
    size_t requestSize = 0;
    size_t replySize = 0;
};
BarePeer g_bare;             // in a session of its own
BarePeer g_bareSameSession;  // in this program's session

bool ReadFully(int fd, char* p, size_t n) {
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Starts a peer process (before any thread of this process exists).
BarePeer StartBarePeer(size_t requestSize, size_t replySize, bool ownSession) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return BarePeer{};
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return BarePeer{};
    }
    if (pid == 0) {
        if (ownSession) ::setsid();
        ::close(fds[0]);
        if (g_bare.fd >= 0) ::close(g_bare.fd);  // the first peer's end here: it must see its end
        std::vector<char> request(requestSize), reply(replySize, 'r');
        while (ReadFully(fds[1], request.data(), request.size()))
            if (::write(fds[1], reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) break;
        ::_exit(0);
    }
    ::close(fds[1]);
    return BarePeer{fds[0], pid, requestSize, replySize};
}

void StopBarePeer(const BarePeer& peer) {
    if (peer.pid <= 0) return;
    ::close(peer.fd);  // the peer's read ends, and the peer with it
    ::waitpid(peer.pid, nullptr, 0);
}

// The frame sizes of CrossProcessVariant1KIn: its request (object, interface, slot, the VARIANT
// and the presence bytes of the pointer arguments) and its reply (result code and the retval).
void Variant1KInFrameSizes(const VARIANT& value, size_t* request, size_t* reply) {
    using namespace platform::marshal;
    CArchive ar;
    ProxyCore(nullptr, 1, IID_ITestComponent).BeginRequest(ar, kelp_interface_ITestComponent::slot_EchoVariant);
    LONG code = 0;
    Param<in, VARIANT>::StoreRequest(ar, value);
    Param<in, VARIANT*>::StoreRequest(ar, nullptr);
    Param<out, VARIANT*>::StoreRequest(ar, nullptr);
    Param<inout, VARIANT*>::StoreRequest(ar, nullptr);
    Param<retval, LONG*>::StoreRequest(ar, &code);
    *request = 4 + ar.GetLength();
    *reply = 4 + sizeof(LONG) + sizeof(LONG);
}

bool BareRoundTrip(const BarePeer& peer, const std::vector<char>& request, std::vector<char>& reply) {
    if (::write(peer.fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return false;
    return ReadFully(peer.fd, reply.data(), reply.size());
}

void BareUnixRoundTrip1K(benchmark::State& state) {
    if (g_bare.pid <= 0) return state.SkipWithError("no peer process");
    std::vector<char> request(g_bare.requestSize, 'q'), reply(g_bare.replySize);
    for (auto _ : state)
        if (!BareRoundTrip(g_bare, request, reply)) return state.SkipWithError("peer gone");
}
BENCHMARK(BareUnixRoundTrip1K)->Repetitions(5)->ReportAggregatesOnly(true);

// The 1 KB call and the bare round trips of the same sizes, turn about in the same run so that all
// see the same machine (other programs may load it): each iteration is a turn of calls and a turn
// of round trips with each peer, long enough for each to run as it does in a row, short enough
// that the load hardly changes in between. "ratio" is the call's median time per turn over the
// round trip's to the peer in a session of its own (what a busy machine adds now and then moves a
// median little), "ratio_mean" the same for the means, "ratio_same_session" the call's median over
// the round trip's to the peer in this session; call_ns, bare_ns and bare_same_session_ns are the
// medians per operation.
void CallVersusBareRoundTrip1K(benchmark::State& state) {
    if (!g_remote) return state.SkipWithError("no test host");
    if (g_bare.pid <= 0 || g_bareSameSession.pid <= 0) return state.SkipWithError("no peer process");
    using Clock = std::chrono::steady_clock;
    constexpr int kTurn = 32;
    Kilobyte kb;
    LONG code = 0;
    std::vector<char> request(g_bare.requestSize, 'q'), reply(g_bare.replySize);
    std::vector<double> callNs, bareNs, sameNs;  // per operation, one value per turn
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kTurn; ++i)
            benchmark::DoNotOptimize(g_remote->EchoVariant(kb.value, nullptr, nullptr, nullptr, &code));
        const auto t1 = Clock::now();
        for (int i = 0; i < kTurn; ++i)
            if (!BareRoundTrip(g_bare, request, reply)) return state.SkipWithError("peer gone");
        const auto t2 = Clock::now();
        for (int i = 0; i < kTurn; ++i)
            if (!BareRoundTrip(g_bareSameSession, request, reply)) return state.SkipWithError("peer gone");
        const auto t3 = Clock::now();
        callNs.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / kTurn);
        bareNs.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count() / kTurn);
        sameNs.push_back(std::chrono::duration<double, std::nano>(t3 - t2).count() / kTurn);
    }
    if (callNs.empty()) return;
    auto median = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    auto mean = [](const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / v.size(); };
    const double callMean = mean(callNs), bareMean = mean(bareNs);
    const double callMedian = median(callNs), bareMedian = median(bareNs), sameMedian = median(sameNs);
    state.counters["call_ns"] = callMedian;
    state.counters["bare_ns"] = bareMedian;
    state.counters["bare_same_session_ns"] = sameMedian;
    state.counters["ratio"] = callMedian / bareMedian;
    state.counters["ratio_mean"] = callMean / bareMean;
    state.counters["ratio_same_session"] = callMedian / sameMedian;
}
BENCHMARK(CallVersusBareRoundTrip1K)->Repetitions(5)->ReportAggregatesOnly(true);

void InProcessVariant1K(benchmark::State& state) {
    Kilobyte kb;
    LONG code = 0;
    ITestComponent* volatile object = g_local;  // not devirtualised
    for (auto _ : state) benchmark::DoNotOptimize(object->EchoVariant(kb.value, nullptr, nullptr, nullptr, &code));
}
BENCHMARK(InProcessVariant1K);

void InProcessPing(benchmark::State& state) {
    ITestComponent* volatile object = g_local;
    for (auto _ : state) benchmark::DoNotOptimize(object->Ping());
}
BENCHMARK(InProcessPing);

// A virtual call on a plain class, for comparison with the in-process interface call: a real call
// (not inlined), as a call into a component's object always is.
struct Plain {
    virtual ~Plain() = default;
    virtual HRESULT Ping();
};
__attribute__((noinline)) HRESULT Plain::Ping() { return S_OK; }
void PlainVirtualCall(benchmark::State& state) {
    static Plain plain;
    Plain* volatile object = &plain;
    for (auto _ : state) benchmark::DoNotOptimize(object->Ping());
}
BENCHMARK(PlainVirtualCall);

}  // namespace

int main(int argc, char** argv) {
    {
        Kilobyte kb;
        size_t request = 0, reply = 0;
        Variant1KInFrameSizes(kb.value, &request, &reply);
        g_bare = StartBarePeer(request, reply, true);
        g_bareSameSession = StartBarePeer(request, reply, false);
    }
    // A device folder of its own, with the test host registered as the local server.
    char folder[] = "/tmp/kelp-marshal-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return 1;
    platform::SetDeviceFolder(folder);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    platform::RegistrySetString(HKEY_CLASSES_ROOT,
                                "CLSID\\" + platform::GuidToString(CLSID_TestComponentHost) + "\\LocalServer32", "",
                                "\\Windows\\marshal_test_host.exe");
    HRESULT hr = CoCreateInstance(CLSID_TestComponentHost, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestComponent,
                                  reinterpret_cast<void**>(&g_remote));
    if (FAILED(hr)) {
        std::fprintf(stderr, "test host not reached: %08X\n", static_cast<unsigned>(hr));
        g_remote = nullptr;
    }
    platform::ComObjectNoLock<platform::testing::CTestComponent>::CreateInstance(IID_ITestComponent,
                                                                                reinterpret_cast<void**>(&g_local));

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    StopBarePeer(g_bare);
    StopBarePeer(g_bareSameSession);
    if (g_remote) g_remote->Release();  // the host ends
    if (g_local) g_local->Release();
    CoUninitialize();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
