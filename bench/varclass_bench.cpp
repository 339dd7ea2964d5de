// A group record of 20 sensors x 10 parameters (VT_R4) stored into and retrieved from a VARIANT.
#include <benchmark/benchmark.h>

#include "common/DataValues.h"
#include "common/VarClass.h"

namespace {

// Sensor s holds parameters 1 to 10, each a float worth (s * 10 + p) * 0.1, so "SENSOR-03" has
// about 3.4 in parameter 5 (p = 4).
void FillRecord(CGroupDataValues& group)
{
    group.SetRecordNumber(1);
    group.SetInterval(60.0);
    for (int s = 0; s < 20; ++s) {
        CString id;
        id.Format("SENSOR-%02d", s);
        auto* sensor = new CSensorDataValues(id, 0, 0.0);
        for (LONG p = 0; p < 10; ++p) sensor->SetParameterFloat(static_cast<float>(s * 10 + p) * 0.1f, p + 1, 0, 0.0);
        group.Add(sensor);
    }
}

void BM_GroupDataValuesVariantRoundTrip(benchmark::State& state)
{
    CGroupDataValues source;
    FillRecord(source);
    CGroupDataValues target;
    for (auto _ : state) {
        VARIANT v;
        VariantInit(&v);
        // The || runs the retrieve only after a successful store. SkipWithError does not leave the
        // loop body, so the VARIANT is still cleared after a failure.
        if (!StoreVARClass(&source, &v) || !RetrieveVARClass(&target, &v)) state.SkipWithError("VARClass failed");
        VariantClear(&v);
    }
    state.counters["sensors"] = target.GetCount();
}
BENCHMARK(BM_GroupDataValuesVariantRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_GroupDataValuesStore(benchmark::State& state)
{
    CGroupDataValues source;
    FillRecord(source);
    for (auto _ : state) {
        VARIANT v;
        VariantInit(&v);
        StoreVARClass(&source, &v);
        // VariantInit frees nothing, so what the store put into the VARIANT has to be released
        // here, inside the timed part.
        VariantClear(&v);
    }
}
BENCHMARK(BM_GroupDataValuesStore)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
