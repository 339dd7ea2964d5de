// The device configuration service with a full layout (LAN chip, 2 real-time ports, 4 modems,
// 8 routing ports, 2 network services): building every device node and flashing them all (three
// copies each), and loading them all as a start does.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "configservices/unitsetup/ConfigServiceImplement.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace {

// Builds one layout in memory, hands it to a configuration service and times the service's work on
// the device nodes made from it. Each benchmark creates its own device folder and layout once per
// run, then a new service per iteration, so no state in a service object carries over while the
// flashed copies in the folder do. A service must be initialised, given the layouts and told to
// build its nodes, in that order, before nodes are flashed or loaded by index.
struct FullLayout {
    CXmlLayoutInstrument instrument;
    CXmlLayoutCommunication communication;

    FullLayout() {
        instrument.m_ProductName.SetValue("KELPSTREAM 4100");
        instrument.m_ProductNumber.SetValue("KLP4100");
        instrument.m_SerialNumber.SetValue("1001");
        instrument.m_LANSettings.m_EnableChip.SetBool(TRUE);
        for (const char* key : {"Mainboard", "Extension board", "QD40KM73 Logger"}) {
            auto* part = new CXmlLayoutInstrumentPart(key, TRUE);
            part->m_SerialNumber.SetValue("12");
            instrument.m_Parts.AddPart(part);
        }
        // These IDs are what the modems and network services below refer to: modems use protocols
        // 0, 10 and 20, the services use 1000.
        for (LONG id : {0, 10, 20, 1000}) communication.m_DataProtocols.Add(new CXmlLayoutDataProtocol(id, "P", "", "1"));
        for (LONG id : {0, 10, 20, 60}) communication.m_ModemTypes.Add(new CXmlLayoutModemType(id, "Modem type", "", "M"));
        communication.m_NetworkServiceTypes.Add(
            new CXmlLayoutNetworkServiceType(10, "KELP Sorvaline Service", "", "QSV300", "KELP Sorvaline Service", 2));
        communication.m_RealTimeComPorts.Add(new CXmlLayoutRealTimeComPort("R1", "RT 1", 1, 0));
        communication.m_RealTimeComPorts.Add(new CXmlLayoutRealTimeComPort("R2", "RT 2", 2, 2));
        // Each row holds modem type ID, COM port and data protocol ID: {60, 5, 10} is a modem of
        // type 60 on port 5 with protocol 10. The type and protocol must be among the IDs added
        // above.
        const LONG modems[][3] = {{0, 2, 0}, {10, 3, 10}, {20, 4, 20}, {60, 5, 10}};
        for (int i = 0; i < 4; ++i) {
            auto* modem = new CXmlLayoutModem();
            modem->m_ProductName.SetValue("Modem");
            modem->m_ProductNumber.SetValue("M");
            // The serial numbers "0" to "3" tell the modems apart, as their product name and
            // number are the same.
            modem->m_SerialNumber.SetValue(std::to_string(i).c_str());
            modem->m_ModemTypeID.SetInt(modems[i][0]);
            modem->m_ComPort.SetInt(modems[i][1]);
            modem->m_DataProtocolID.SetInt(modems[i][2]);
            communication.m_Modems.Add(modem);
        }
        for (int i = 0; i < 8; ++i) {
            auto* port = new CXmlLayoutRoutingPort();
            port->m_Descr.SetValue("Routed");
            // Gives ports 6 to 13, directly after the modems' ports 2 to 5, so the two groups
            // never share one.
            port->m_ComPort.SetInt(6 + i);
            communication.m_RoutingPorts.Add(port);
        }
        for (int i = 1; i <= 2; ++i) {
            auto* service = new CXmlLayoutNetworkService();
            service->m_NetworkServiceTypeID.SetInt(10);
            service->m_DataProtocolID.SetInt(1000);
            // Both services have the same type and protocol; only the instance, 1 or 2, differs.
            service->m_Instance.SetInt(i);
            communication.m_NetworkServices.Add(service);
        }
    }
};

// Returns a service whose nodes are built from the layout but neither flashed nor loaded yet.
std::unique_ptr<CConfigServiceImplement> BuiltService(FullLayout& layout) {
    auto service = std::make_unique<CConfigServiceImplement>();
    // The qualified name runs the base class's Init even if the derived class has its own.
    service->CConfigServiceBase::Init();
    service->AdoptLayouts(layout.instrument, layout.communication);
    service->BuildNodes();
    return service;
}

// Times building and flashing together. The folder outlives the iterations, so from the second one
// on the nodes are flashed over copies that already hold the same values.
void BM_BuildAndFlashDeviceNodes(benchmark::State& state) {
    platform::ScopedDeviceFolder folder("kelp-bench-unitsetup");
    FullLayout layout;
    LONG nodes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto service = std::make_unique<CConfigServiceImplement>();
        service->CConfigServiceBase::Init();
        service->AdoptLayouts(layout.instrument, layout.communication);
        state.ResumeTiming();
        service->BuildNodes();
        service->GetNumberOfNodes(&nodes);
        for (LONG i = 0; i < nodes; ++i) benchmark::DoNotOptimize(service->FlashConfiguration(i));
        state.PauseTiming();
        // Destroys the service while the timer is paused. Left to the end of the loop body, its
        // destructor would run after ResumeTiming and be measured.
        service.reset();
        state.ResumeTiming();
    }
    // Nodes handled per iteration, by which the time can be divided to get a cost per node.
    state.counters["nodes"] = static_cast<double>(nodes);
}
BENCHMARK(BM_BuildAndFlashDeviceNodes)->Unit(benchmark::kMillisecond);

// The same with every node changed since its last flash (its description), so that each of the
// three copies of every node is rewritten: the cost of the power-safe writes themselves.
void BM_BuildAndFlashChangedDeviceNodes(benchmark::State& state) {
    platform::ScopedDeviceFolder folder("kelp-bench-unitsetup");
    FullLayout layout;
    LONG nodes = 0;
    long round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto service = std::make_unique<CConfigServiceImplement>();
        service->CConfigServiceBase::Init();
        service->AdoptLayouts(layout.instrument, layout.communication);
        state.ResumeTiming();
        service->BuildNodes();
        service->GetNumberOfNodes(&nodes);
        state.PauseTiming();
        // The counter lives outside the loop, so the text is "1", then "2" and so on, and never
        // equals the one flashed in the iteration before. Setting it is not timed, but building
        // the nodes above is.
        const CComVariant descr(std::to_string(++round).c_str());
        for (LONG i = 0; i < nodes; ++i) service->SetPropertyValue(i, 1, 0, 0, 0, &descr);
        state.ResumeTiming();
        for (LONG i = 0; i < nodes; ++i) benchmark::DoNotOptimize(service->FlashConfiguration(i));
        state.PauseTiming();
        service.reset();
        state.ResumeTiming();
    }
    state.counters["nodes"] = static_cast<double>(nodes);
}
BENCHMARK(BM_BuildAndFlashChangedDeviceNodes)->Unit(benchmark::kMillisecond);

// Times loading alone; unlike in the two benchmarks above, building the nodes falls in the paused
// part.
void BM_LoadDeviceNodesAtStart(benchmark::State& state) {
    platform::ScopedDeviceFolder folder("kelp-bench-unitsetup");
    FullLayout layout;
    LONG nodes = 0;
    {
        // This first service only puts the copies into the folder and is destroyed at the end of
        // the block, so the timed services have nothing but those files to load from.
        auto service = BuiltService(layout);
        service->GetNumberOfNodes(&nodes);
        for (LONG i = 0; i < nodes; ++i) service->FlashConfiguration(i);
    }
    for (auto _ : state) {
        state.PauseTiming();
        // A new service per iteration, so no load finds values left by an earlier one. The same
        // layout is used again, so the node count taken above still applies.
        auto service = BuiltService(layout);
        state.ResumeTiming();
        for (LONG i = 0; i < nodes; ++i) benchmark::DoNotOptimize(service->LoadConfiguration(i));
        state.PauseTiming();
        service.reset();
        state.ResumeTiming();
    }
    state.counters["nodes"] = static_cast<double>(nodes);
}
BENCHMARK(BM_LoadDeviceNodesAtStart)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
