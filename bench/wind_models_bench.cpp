// The serial sensor models' hot paths: one line of each model parsed (WindSonic, Thies 2D compact,
// the ship log's HDT, RMC and PSXN,23, and the NMEA splitter alone), and the wind statistics over a
// full buffer of 6000 samples (the statistics alone, and the model's whole measurement answer).
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/NmeaSentence.h"
#include "fuzz/SerialModelFeed.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "sensors/lineprobe/GillWindSonicSensor.h"
#include "sensors/lineprobe/NmeaShipLogSensor.h"
#include "sensors/lineprobe/Thies2DCompactSensor.h"

namespace {

platform::ScopedDeviceFolder& WindBenchDevice() {
    static platform::ScopedDeviceFolder device("kelp-bench");
    return device;
}

CXmlLayoutSerial& WindBenchLayout() {
    static CXmlLayoutSerial layout;
    return layout;
}

template <class Model>
Model* MakeWindModel() {
    WindBenchDevice();
    auto* model = new Model(&WindBenchLayout(), nullptr, nullptr, nullptr);
    model->SetupParameters(&WindBenchLayout(), "B");
    model->OnInitSequenceDone();
    return model;
}

void BM_WindSonicLine(benchmark::State& state) {
    static CGillWindSonicSensor* model = MakeWindModel<CGillWindSonicSensor>();
    const CString line("\x02Q,229,002.74,M,00,\x03" "16");
    for (auto _ : state) benchmark::DoNotOptimize(model->ParseDataLine(line));
}
BENCHMARK(BM_WindSonicLine);

void BM_ThiesLine(benchmark::State& state) {
    static CThies2DCompactSensor* model = MakeWindModel<CThies2DCompactSensor>();
    const CString line("03.4 123.5 -05.3 0000*5A");
    for (auto _ : state) benchmark::DoNotOptimize(model->ParseDataLine(line));
}
BENCHMARK(BM_ThiesLine);

CNmeaShipLogSensor* ShipLogModel() {
    static CNmeaShipLogSensor* model = [] {
        WindBenchDevice();
        CNmeaShipLogSensor* s = serialmodelfeed::NewShipLogWithAllSentences(&WindBenchLayout(), "B");
        s->m_lUseData = 1;  // Last: every sentence is taken
        s->OnReadDataStarted();
        return s;
    }();
    return model;
}

void BM_ShipLogLine(benchmark::State& state, const char* body) {
    CNmeaShipLogSensor* model = ShipLogModel();
    CString line = WrapNmeaSentence(body, TRUE);
    line = line.Left(line.GetLength() - 2);
    for (auto _ : state) benchmark::DoNotOptimize(model->ParseDataLine(line));
}
BENCHMARK_CAPTURE(BM_ShipLogLine, HDT, "HEHDT,274.07,T");
BENCHMARK_CAPTURE(BM_ShipLogLine, RMC, "GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W");
BENCHMARK_CAPTURE(BM_ShipLogLine, PSXN23, "PSXN,23,1.5,-0.3,182.0,0.12");

void BM_SplitNmeaSentence(benchmark::State& state) {
    CString line = WrapNmeaSentence("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W", TRUE);
    line = line.Left(line.GetLength() - 2);
    CString talker, formatter;
    CStringArray fields;
    for (auto _ : state) benchmark::DoNotOptimize(SplitNmeaSentence(line, &talker, &formatter, &fields));
}
BENCHMARK(BM_SplitNmeaSentence);

// 6000 samples at 10 per second, gusty and turning.
std::vector<CWindSample> FullBuffer(const CSystemTime& start) {
    std::vector<CWindSample> samples;
    for (int i = 0; i < 6000; ++i)
        samples.emplace_back(6.0 + 4.0 * std::sin(i * 0.01) + (i % 17) * 0.1, std::fmod(i * 0.37, 360.0),
                             start.Plus(i * 100));
    return samples;
}

void BM_WindStatistics6000(benchmark::State& state) {
    const CSystemTime start = CSystemTime::GetCurrentTime();
    const std::vector<CWindSample> samples = FullBuffer(start);
    const CSystemTime now = start.Plus(600000);
    const long method = state.range(0);
    for (auto _ : state) {
        double avg = 0, dir = 0, gust = 0, gustDir = 0;
        BOOL found = FALSE;
        benchmark::DoNotOptimize(ComputeWindStatistics(now, method, samples, 2800, &avg, &dir, &gust, &gustDir, &found));
        benchmark::DoNotOptimize(gust);
    }
}
BENCHMARK(BM_WindStatistics6000)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The model's whole answer over a full ten-minute buffer: copying the samples out under the lock,
// the statistics with the gust and the result object.
class CBenchWindSonic : public CGillWindSonicSensor {
public:
    using CGillWindSonicSensor::CGillWindSonicSensor;
    void Fill(const CSystemTime& start) {
        m_lAveragePeriod = 2;
        m_lGustFilter = 1;
        for (const CWindSample& s : FullBuffer(start)) m_Samples.AddSample(s);
        m_StartTime = start.Minus(600000);
    }
    // Each answer must find a sample newer than the last one reported.
    void ForgetLastSample() { m_LastSampleTime = CSystemTime::GetDefaultTime(); }
};

void BM_WindSonicMeasurement6000(benchmark::State& state) {
    static CBenchWindSonic* model = MakeWindModel<CBenchWindSonic>();
    model->Fill(CSystemTime::GetCurrentTime().Minus(599000));
    for (auto _ : state) {
        state.PauseTiming();
        model->ForgetLastSample();
        state.ResumeTiming();
        CSensorDataValues result;
        model->OnReadDataDone(&result);
        benchmark::DoNotOptimize(result.GetParameters().GetCount());
    }
}
BENCHMARK(BM_WindSonicMeasurement6000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
