// Parsing and writing a configuration document of about 1 MB, against expat's raw parsing speed
// on the same text (parsing, with or without the tree's destruction: at least 40% of expat's speed,
// the goal being 60%; writing at least as fast). BM_ParseConfigVsExpat times expat and the element reader on the same
// bytes alternately, so that both see the same machine load, and reports the reader's speed as a
// percentage of expat's.
#include <benchmark/benchmark.h>
#include <time.h>

#include <memory>
#include <optional>
#include <string>

#include "bench/ExpatBaseline.h"
#include "common/ByteBuffer.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlSaxHandler.h"

namespace {

// A configuration shaped like the logger's: nodes of three configuration categories, each with
// property categories of typed properties, one of them multi-instance.
std::unique_ptr<CXmlConfig> BuildConfig(int nodes) {
    auto config = std::make_unique<CXmlConfig>();
    config->SetID("Bench");
    for (int n = 0; n < nodes; ++n) {
        CString id;
        id.Format("Node-%d", n);
        auto* node = new CXmlNodeConfig(id, "Sensor node", "KS-200", "4711", "123", 7, TRUE, 3, -1);
        config->AddNodeConfig(node);
        for (int c = 0; c < 3; ++c) {
            auto* category = new CXmlConfigCategory(c, c == 0 ? "Factory Maintenance" : "User Maintenance");
            node->AddChild(category);
            for (int pc = 0; pc < 4; ++pc) {
                const BOOL multi = pc == 3;
                auto* propertyCategory = new CXmlPropertyCategory(pc, "Settings", multi);
                category->AddChild(propertyCategory);
                if (multi) {
                    propertyCategory->GetInstanceCountElement()->SetAccessAndRange(1, 2, 0, 8);
                    propertyCategory->SetInstanceCount(3, FALSE);
                }
                for (int p = 0; p < 10; ++p) {
                    CXmlProperty* property;
                    CString value;
                    switch (p % 3) {
                    case 0:
                        property = new CXmlProperty(p, "Interval", "VT_I4", 1, 2, "", "s");
                        value.Format("%d", 60 + p);
                        break;
                    case 1:
                        property = new CXmlProperty(p, "Scale", "VT_R8", 1, 2, "", "m", "%.3f");
                        value.Format("%g", 1.5 * p);
                        break;
                    default:
                        property = new CXmlProperty(p, "Name", "VT_BSTR", 1, 2);
                        value = "Wind speed & direction";
                        break;
                    }
                    propertyCategory->AddChild(property);
                    property->SetInstanceValue(0, value, FALSE);
                }
            }
        }
    }
    return config;
}

const std::string& Document() {
    static const std::string doc = [] {
        // Grow the node count until the written document reaches 1 MB.
        int nodes = 10;
        for (;;) {
            auto config = BuildConfig(nodes);
            CByteBuffer out;
            config->Write(out, 15 << 8, 0);
            if (out.GetLength() >= 1024 * 1024)
                return std::string(reinterpret_cast<const char*>(out.GetData()), out.GetLength());
            nodes += 5;
        }
    }();
    return doc;
}

void BM_ExpatRawConfig(benchmark::State& state) { expat_baseline::ParseRaw(state, Document()); }
BENCHMARK(BM_ExpatRawConfig)->Unit(benchmark::kMillisecond);

void BM_ParseConfig(benchmark::State& state) {
    const CString doc(Document());
    CXmlSaxHandler handler;
    for (auto _ : state) {
        CXmlConfig config;
        if (!handler.Parse(&config, doc)) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(config.GetChildCount());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * doc.GetLength());
}
BENCHMARK(BM_ParseConfig)->Unit(benchmark::kMillisecond);

// Parsing alone: the tree is destroyed outside the timed part.
void BM_ParseConfigOnly(benchmark::State& state) {
    const CString doc(Document());
    CXmlSaxHandler handler;
    for (auto _ : state) {
        std::optional<CXmlConfig> config;
        config.emplace();
        if (!handler.Parse(&*config, doc)) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(config->GetChildCount());
        state.PauseTiming();
        config.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * doc.GetLength());
}
BENCHMARK(BM_ParseConfigOnly)->Unit(benchmark::kMillisecond);

// The CPU time the calling thread has used, in seconds: unlike the wall clock it does not count the
// time the thread waits for a core on a loaded machine.
double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Each iteration: expat with empty handlers, then the element reader, then the tree's destruction,
// each timed in thread CPU time. Counters: the milliseconds of each step, and the reader's speed in
// percent of expat's, with the destruction ("parse_destroy_pct") and without it ("parse_pct").
void BM_ParseConfigVsExpat(benchmark::State& state) {
    const std::string& text = Document();
    const CString doc(text);
    CXmlSaxHandler handler;
    double expat = 0;
    double parse = 0;
    double destroy = 0;
    for (auto _ : state) {
        const double t0 = ThreadCpuSeconds();
        benchmark::DoNotOptimize(expat_baseline::ParseOnce(text));
        const double t1 = ThreadCpuSeconds();
        std::optional<CXmlConfig> config;
        config.emplace();
        if (!handler.Parse(&*config, doc)) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(config->GetChildCount());
        const double t2 = ThreadCpuSeconds();
        config.reset();
        const double t3 = ThreadCpuSeconds();
        expat += t1 - t0;
        parse += t2 - t1;
        destroy += t3 - t2;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["expat_ms"] = 1e3 * expat / n;
    state.counters["parse_ms"] = 1e3 * parse / n;
    state.counters["destroy_ms"] = 1e3 * destroy / n;
    if (parse > 0) {
        state.counters["parse_pct"] = 100.0 * expat / parse;
        state.counters["parse_destroy_pct"] = 100.0 * expat / (parse + destroy);
    }
}
BENCHMARK(BM_ParseConfigVsExpat)->Unit(benchmark::kMillisecond);

void BM_WriteConfig(benchmark::State& state) {
    CXmlConfig config;
    CXmlSaxHandler handler;
    if (!handler.Parse(&config, CString(Document()))) state.SkipWithError("parse failed");
    CByteBuffer out;
    for (auto _ : state) {
        out.Free(FALSE);
        config.Write(out, 15 << 8, 0);
        benchmark::DoNotOptimize(out.GetLength());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * out.GetLength());
}
BENCHMARK(BM_WriteConfig)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
