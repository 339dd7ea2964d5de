// Decoding the LM7140 logger module's data block for all channels: the block text of 13 lines
// (battery, reference and 11 channels) cut into point values and set on the sensor that owns them
// (raw count, range check and time offset), as the service does on the receiver thread.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/testsupport/ScopedDeviceFolder.h"
#include "sensors/pulseprobe/ComportResponseParser.h"
#include "sensors/pulseprobe/QD40KM73Sensor.h"

namespace {

class BlockDecoder : public CComportResponseParser {
public:
    explicit BlockDecoder(CQD40KM73Sensor& sensor) : m_sensor(sensor) {
        AddResponsePattern("KelpStreamMode", 1);
        SetDataMarkers("Data Start\r\n", "Data End");
    }
    void PostEndDataMode() override { ++blocks; }
    void PostStartDataMode() override {}
    void OnNewPointData(int index, const CString& value) override { m_sensor.SetPointValue(index, value, 0); }
    void OnNewComportResponse(int, int) override {}
    void OnDataParseError(const CString&) override {}
    long blocks = 0;

private:
    CQD40KM73Sensor& m_sensor;
};

void BM_DecodeDataBlock(benchmark::State& state) {
    static platform::ScopedDeviceFolder device("kelp-bench-pulse");
    CQD40KM73Sensor sensor(nullptr, nullptr, nullptr);
    sensor.BuildTestParameters(12);
    BlockDecoder decoder(sensor);
    std::string text = "Data Start\r\n";
    for (int i = 0; i <= 12; ++i) text += std::to_string(100 + 70 * i) + "\r\n";
    text += "Data End\r\n";
    const CString block(text.c_str());
    for (auto _ : state) {
        decoder.ArmData(TRUE);
        decoder.OnReceiveText(block);
        sensor.ClearData();
    }
    if (decoder.blocks != static_cast<long>(state.iterations())) state.SkipWithError("a block was not decoded");
}
BENCHMARK(BM_DecodeDataBlock);

}  // namespace

BENCHMARK_MAIN();
