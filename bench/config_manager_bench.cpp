// The configuration manager's own work on a configuration of 50 nodes with 100 properties each:
// assembling it (each node unpacked from the VARIANT its service answered, added to the document
// and the service-node index), exporting it as XML into a file, and computing its content digest.
// Target: all three together under 50 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/VarClass.h"
#include "components/config/ConfigManagerImplement.h"
#include "platform/device/device.h"
#include "xmlmodel/XmlConfig.h"

namespace {

constexpr int kNodes = 50;
constexpr int kPropertiesPerNode = 100;

// A node shaped like a sensor node: 2 configuration categories of 5 property categories with 10
// properties each (integers, reals, texts, one multi-instance category per configuration category).
CXmlNodeConfig* BuildNode(int n) {
    CString id;
    id.Format("Sensor-%02d", n);
    auto* node = new CXmlNodeConfig(id, "Wind sensor", "WS-200", "4711", "1234", n, TRUE, 3, 5);
    for (int c = 0; c < 2; ++c) {
        auto* category = new CXmlConfigCategory(c, c == 0 ? "Sensor" : "Processing");
        node->AddChild(category);
        for (int pc = 0; pc < 5; ++pc) {
            const BOOL multi = pc == 4;
            auto* propertyCategory = new CXmlPropertyCategory(pc, "Settings", multi);
            category->AddChild(propertyCategory);
            if (multi) {
                propertyCategory->GetInstanceCountElement()->SetAccessAndRange(1, 2, 0, 8);
                propertyCategory->SetInstanceCount(2, FALSE);
            }
            for (int p = 0; p < kPropertiesPerNode / 10; ++p) {
                CXmlProperty* property;
                CString value;
                switch (p % 3) {
                case 0:
                    property = new CXmlProperty(p, "Interval", "VT_I4", 1 + p % 3, 2, "", "s");
                    value.Format("%d", 60 + p);
                    break;
                case 1:
                    property = new CXmlProperty(p, "Scale", "VT_R8", 1, 3, "", "m/s", "%.3f");
                    value.Format("%g", 0.25 * p);
                    break;
                default:
                    property = new CXmlProperty(p, "Name", "VT_BSTR", 2, 4);
                    value = "Wind speed & direction";
                    break;
                }
                propertyCategory->AddChild(property);
                for (int k = 0; k < property->GetInstanceCount(); ++k) property->SetInstanceValue(k, value, FALSE);
            }
        }
    }
    return node;
}

// The answers of one service: each node packed as the service hands it over.
struct PackedNodes {
    std::vector<VARIANT> nodes;
    PackedNodes() {
        for (int n = 0; n < kNodes; ++n) {
            std::unique_ptr<CXmlNodeConfig> node(BuildNode(n));
            VARIANT v;
            VariantInit(&v);
            StoreVARClass(node.get(), &v);
            nodes.push_back(v);
        }
    }
    ~PackedNodes() {
        for (VARIANT& v : nodes) VariantClear(&v);
    }
};

const PackedNodes& Packed() {
    static const PackedNodes packed;
    return packed;
}

// A service client that answers from the packed nodes without a component behind it.
class CPackedService : public CConfigServiceComponent {
public:
    CPackedService() : CConfigServiceComponent(kConfigManagerModuleName) { m_strProgID = "bench.ConfigService"; }
    LONG Init() override { return 0; }
    LONG GetNumberOfNodes(LONG* plNumberONodes) override {
        *plNumberONodes = kNodes;
        return 0;
    }
    LONG GetNodeConfigObject(LONG lNodeIndex, CXmlNodeConfig* pNodeConfig) override {
        VARIANT v = Packed().nodes[lNodeIndex];  // read only: not cleared here
        return RetrieveVARClass(pNodeConfig, &v) ? 0 : -6;
    }
};

// The benchmarks run on a device folder of their own.
struct BenchDevice {
    std::string folder;
    BenchDevice() {
        char tmpl[] = "/tmp/kelp-bench-config-XXXXXX";
        if (char* made = ::mkdtemp(tmpl)) folder = made;
        platform::SetDeviceFolder(folder);
    }
    ~BenchDevice() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

BenchDevice& Device() {
    static BenchDevice device;
    return device;
}

std::unique_ptr<CConfigManagerImplement> Assemble() {
    auto manager = std::make_unique<CConfigManagerImplement>();
    auto* service = new CPackedService;
    manager->AddService(service);
    manager->ReadServiceNodes(service);
    return manager;
}

void BM_Assemble(benchmark::State& state) {
    Device();
    Packed();
    for (auto _ : state) {
        auto manager = Assemble();
        benchmark::DoNotOptimize(manager->GetConfiguration().GetChildCount());
    }
}
BENCHMARK(BM_Assemble)->Unit(benchmark::kMillisecond);

void BM_Export(benchmark::State& state) {
    Device();
    auto manager = Assemble();
    for (auto _ : state) benchmark::DoNotOptimize(manager->ExportConfig("\\SD Card\\Config.xml", 4));
}
BENCHMARK(BM_Export)->Unit(benchmark::kMillisecond);

void BM_ContentDigest(benchmark::State& state) {
    Device();
    auto manager = Assemble();
    for (auto _ : state) benchmark::DoNotOptimize(manager->GetContentDigest());
}
BENCHMARK(BM_ContentDigest)->Unit(benchmark::kMillisecond);

// The whole: assemble, export and hash (the target is 50 ms).
void BM_AssembleExportHash(benchmark::State& state) {
    Device();
    Packed();
    for (auto _ : state) {
        auto manager = Assemble();
        benchmark::DoNotOptimize(manager->ExportConfig("\\SD Card\\Config.xml", 4));
        benchmark::DoNotOptimize(manager->GetContentDigest());
    }
}
BENCHMARK(BM_AssembleExportHash)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
