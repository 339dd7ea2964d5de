// The system manager's service interval, in its parts, against the bare calls it is made of, on
// the same machine in the same run: one status poll of every installed component (concurrent,
// through the component entries) against the same status calls made one after another straight
// through their clients, and one system-monitor check (its driver calls) against those driver
// calls alone; the time from a key waking the sleeping board to the last component's recovery; and,
// with $KELP_SYSMGR_RSS_MINUTES set, hostwatchd's resident size after 1 minute and after that many
// minutes of service. The components are the scripted stand-ins behind their host programs and the
// real time manager.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "clients/CommunicationServerClient.h"
#include "clients/GroupRecorderClient.h"
#include "clients/ModemManagerClient.h"
#include "clients/NetworkServiceManagerClient.h"
#include "clients/SensorManagerClient.h"
#include "clients/StorageManagerClient.h"
#include "clients/SystemManagerClient.h"
#include "clients/TimeManagerClient.h"
#include "common/KernelIOProxy.h"
#include "common/MSPDriverWrapper.h"
#include "components/system/SystemManagerImplement.h"
#include "components/system/SystemMonitor.h"
#include "gui/testsupport/ScriptedComponents.h"
#include "platform/board/notify.h"
#include "platform/board/simboard.h"
#include "platform/runtime/comserver.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace {

struct Installation {
    platform::ScopedDeviceFolder folder{"kelp-sysbench"};
    std::unique_ptr<CSystemManagerImplement> manager;
    std::vector<std::unique_ptr<CComponentClient>> clients;
    bool ok = true;

    Installation() {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        for (const char* library : {"\\Windows\\kelptest_guistandins.dll", "\\Windows\\clockkeeper.dll"})
            ok = ok && platform::RegisterComponentLibrary(library) == S_OK;
        for (const char* host : {"\\Windows\\cyclerund.exe", "\\Windows\\probehubd.exe", "\\Windows\\recvaultd.exe",
                                 "\\Windows\\linkhubd.exe", "\\Windows\\dialcored.exe", "\\Windows\\netcourierd.exe",
                                 "\\Windows\\clockkeeperd.exe"})
            ok = ok && kelptest::RunProgram(host, {"/RegServer"}) == 0;
        manager = std::make_unique<CSystemManagerImplement>();
        manager->Init();
        clients.push_back(std::make_unique<CCommunicationServerClient>("bench"));
        clients.push_back(std::make_unique<CTimeManagerClient>("bench"));
        clients.push_back(std::make_unique<CGroupRecorderClient>("bench"));
        clients.push_back(std::make_unique<CStorageManagerClient>("bench"));
        clients.push_back(std::make_unique<CSensorManagerClient>("bench"));
        clients.push_back(std::make_unique<CModemManagerClient>("bench"));
        clients.push_back(std::make_unique<CNetworkServiceManagerClient>("bench"));
        for (auto& c : clients) ok = ok && c->Create(TRUE, nullptr);
    }
    ~Installation() {
        clients.clear();
        manager.reset();
        kelptest::WaitUntil([&] { return kelptest::DeviceProcesses(folder.path(), "").empty(); }, 30000);
        CoUninitialize();
    }
};

Installation& Shared() {
    static Installation installation;
    return installation;
}

void BM_BareStatusRoundTrips(benchmark::State& state) {
    Installation& i = Shared();
    if (!i.ok) state.SkipWithError("installation failed");
    for (auto _ : state) {
        for (auto& c : i.clients) {
            CComComponentStatus status;
            benchmark::DoNotOptimize(c->GetComponentStatus(&status));
        }
    }
    state.counters["components"] = static_cast<double>(i.clients.size());
}
BENCHMARK(BM_BareStatusRoundTrips)->Unit(benchmark::kMillisecond);

void BM_StatusPollThroughTheEntries(benchmark::State& state) {
    Installation& i = Shared();
    if (!i.ok) state.SkipWithError("installation failed");
    for (auto _ : state) {
        VARIANT v;
        VariantInit(&v);
        benchmark::DoNotOptimize(i.manager->GetStatus(&v));
        VariantClear(&v);
    }
}
BENCHMARK(BM_StatusPollThroughTheEntries)->Unit(benchmark::kMillisecond);

void BM_MonitorCheck(benchmark::State& state) {
    Installation& i = Shared();
    (void)i;
    CSystemMonitor monitor;
    for (auto _ : state) monitor.CheckSystemStatus();
}
BENCHMARK(BM_MonitorCheck)->Unit(benchmark::kMillisecond);

// The driver calls of one check alone: the monitor block, the two temperature registers, the
// board error log read and clear.
void BM_MonitorDriverCalls(benchmark::State& state) {
    Installation& i = Shared();
    (void)i;
    CMSPDriverWrapper msp;
    CKernelIOProxy kip;
    msp.Open();
    kip.Open();
    BYTE block[152];
    BYTE errors[124];
    double t = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(msp.GetSystemMonitorData(block));
        benchmark::DoNotOptimize(kip.GetTemperature(&t));
        benchmark::DoNotOptimize(msp.GetErrorLog(errors));
        benchmark::DoNotOptimize(msp.ResetErrorLog());
    }
}
BENCHMARK(BM_MonitorDriverCalls)->Unit(benchmark::kMillisecond);

// From a key that wakes the sleeping board to the last of the six installed components having
// recovered (the manager calls them in list order). Each round puts the board to sleep first: the
// display off and the recorder scheduled a minute ahead.
void BM_WakeByKeyToFullRecovery(benchmark::State& state) {
    Installation& i = Shared();
    if (!i.ok) state.SkipWithError("installation failed");
    namespace sb = platform::simboard;
    auto recoveries = [] {
        size_t n = 0;
        for (const std::string& line : scripted::Lines(scripted::OrderFile()))
            if (line.find(".RecoverFromSleep") != std::string::npos) ++n;
        return n;
    };
    for (auto _ : state) {
        const std::string at = CSystemTime::GetCurrentTime().Plus(60000).FormatISO8601(TRUE).GetString();
        scripted::SetAnswer("GroupRecorder", "GetComponentStatus", "at:" + at);
        i.manager->SetDisplayPower(FALSE);
        if (!kelptest::WaitUntil([] { return sb::IsAsleep(); }, 60000)) {
            state.SkipWithError("the board did not go to sleep");
            break;
        }
        const size_t before = recoveries();
        const auto start = std::chrono::steady_clock::now();
        platform::PressKey();
        while (recoveries() < before + 6) {
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(30)) {
                state.SkipWithError("the components did not recover");
                break;
            }
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    scripted::SetAnswer("GroupRecorder", "GetComponentStatus", "");
}
BENCHMARK(BM_WakeByKeyToFullRecovery)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// The resident size of a process in kB (VmRSS), -1 when it cannot be read.
long ResidentKB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// hostwatchd serving the system manager (worker once a second: status polls, monitor, watchdog):
// its resident size after 1 minute and after $KELP_SYSMGR_RSS_MINUTES minutes.
void BM_HostwatchdResidentSize(benchmark::State& state) {
    const char* text = std::getenv("KELP_SYSMGR_RSS_MINUTES");
    const long minutes = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    if (minutes < 2) {
        state.SkipWithError("KELP_SYSMGR_RSS_MINUTES=60 measures it");
        return;
    }
    Installation& i = Shared();
    if (!i.ok || platform::RegisterComponentLibrary("\\Windows\\hostwatch.dll") != S_OK ||
        kelptest::RunProgram("\\Windows\\hostwatchd.exe", {"/RegServer"}) != 0) {
        state.SkipWithError("installation failed");
        return;
    }
    CSystemManagerClient client("bench");
    if (!client.Create(TRUE, nullptr)) {
        state.SkipWithError("hostwatchd did not start");
        return;
    }
    client.Init();
    const std::vector<pid_t> pids = kelptest::DeviceProcesses(i.folder.path(), "hostwatchd");
    if (pids.size() != 1) {
        state.SkipWithError("no single hostwatchd");
        return;
    }
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::minutes(1));
        state.counters["rss_1min_kB"] = static_cast<double>(ResidentKB(pids[0]));
        std::this_thread::sleep_for(std::chrono::minutes(minutes - 1));
        state.counters["rss_end_kB"] = static_cast<double>(ResidentKB(pids[0]));
    }
    state.counters["minutes"] = static_cast<double>(minutes);
}
BENCHMARK(BM_HostwatchdResidentSize)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
