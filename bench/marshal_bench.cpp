// Cost of a component call: across processes through proxy, Unix socket and stub (the test host
// program serves the object), against a bare socket round trip of the same size, and in process
// through the interface, against a plain virtual call.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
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

// The floor: 1 KB over a Unix socket pair to a thread that answers with 4 bytes.
void UnixSocketRoundTrip1K(benchmark::State& state) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return state.SkipWithError("socketpair");
    std::thread echo([fd = fds[1]] {
        std::vector<char> buf(1028);
        for (;;) {
            size_t got = 0;
            while (got < buf.size()) {
                ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
                if (n <= 0) return;
                got += static_cast<size_t>(n);
            }
            if (::write(fd, buf.data(), 4) != 4) return;
        }
    });
    std::vector<char> request(1028, 'x');
    char reply[4];
    for (auto _ : state) {
        if (::write(fds[0], request.data(), request.size()) != static_cast<ssize_t>(request.size())) break;
        size_t got = 0;
        while (got < sizeof(reply)) {
            ssize_t n = ::read(fds[0], reply + got, sizeof(reply) - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
    }
    ::shutdown(fds[0], SHUT_RDWR);
    echo.join();
    ::close(fds[0]);
    ::close(fds[1]);
}
BENCHMARK(UnixSocketRoundTrip1K)->Repetitions(5)->ReportAggregatesOnly(true);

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

    if (g_remote) g_remote->Release();  // the host ends
    if (g_local) g_local->Release();
    CoUninitialize();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
