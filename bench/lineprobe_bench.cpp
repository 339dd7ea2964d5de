// The serial sensor service's hot paths: parsing one custom-format line of ten values into the
// sensor's record, the line receiver cutting 1 MB of CR LF lines, and a poll answered by a sensor
// on a pseudo-terminal up to the finished record; and what an open, idle sensor port costs (the
// wake-ups of its receiver).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clients/ConfigManagerClient.h"
#include "platform/testsupport/PseudoTerminalPeer.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "sensors/lineprobe/SerialSensor.h"
#include "xmlmodel/XmlLayoutSerial.h"

namespace {

platform::ScopedDeviceFolder& Device() {
    static platform::ScopedDeviceFolder device("kelp-bench");
    return device;
}

// The serial sensor with its data-ready event in reach, so that a benchmark can sleep until the
// record is ready as a waiting client does (instead of spinning on the sensor's lock).
class CBenchSerialSensor : public CSerialSensor {
public:
    using CSerialSensor::CSerialSensor;
    HANDLE DataReadyEvent() const { return m_DataReadyEvent.m_hObject; }
};

// A serial sensor on COM3 with `values` VT_R4 channels and one message line "v,v,...,v".
struct BenchSensor {
    explicit BenchSensor(int values) : config("bench.dll") {
        Device();
        auto* format = new CXmlLayoutCustomFormat();
        format->SetID("CF1");
        auto* line = new CXmlLayoutMessageLine();
        for (int i = 0; i < values; ++i) {
            if (i > 0) line->m_Elements.AddValue(52);
            line->m_Elements.AddValue(1);
        }
        format->m_MessageLines.Add(line);
        serial.m_CustomFormats.Add(format);
        auto* layout = new CXmlLayoutSerialSensor("S1");
        layout->m_ComPort.SetInt(3);
        layout->m_FormatTypeID.SetInt(LAYOUT_FORMAT_TYPE_CUSTOM);
        layout->m_FormatID.SetValue("CF1");
        serial.m_Sensors.Add(layout);
        for (int i = 0; i < values; ++i) {
            auto* channel = new CXmlLayoutChannel();
            channel->m_SensorID.SetValue("S1");
            CString name;
            name.Format("P%d", i);
            channel->m_ParamName.SetValue(name);
            channel->m_Type.SetValue("VT_R4");
            serial.m_Channels.Add(channel);
        }
        sensor = std::make_unique<CBenchSerialSensor>(&serial, layout, &config, nullptr);
        sensor->SetupParameters(&serial, "S1");
        sensor->SetupCustomFormat(format);
    }
    CXmlLayoutSerial serial;
    CConfigManagerClient config;
    std::unique_ptr<CBenchSerialSensor> sensor;
};

void BM_CustomFormatLine10Values(benchmark::State& state) {
    BenchSensor b(10);
    const CString line("12.5,-3.25,1013.2,87.0,0.004,359.9,22.75,1.5e-3,600,7.125");
    for (auto _ : state) {
        if (!b.sensor->ParseDataLine(line)) state.SkipWithError("line not accepted");
    }
    state.SetItemsProcessed(state.iterations() * 10);
}
BENCHMARK(BM_CustomFormatLine10Values);

class CCountingReceiver : public CSerialLineReceiver {
public:
    void OnNewComportResponse(const CString& line) override { bytes += static_cast<size_t>(line.GetLength()) + 2; }
    size_t bytes = 0;
};

void BM_LineReceiver1MB(benchmark::State& state) {
    Device();
    std::string text;
    while (text.size() < (1u << 20)) text += "12.345,67.890,-0.125,1013.25,359.9,22.75\r\n";
    // As the receiver thread hands it over: pieces of up to 4999 bytes.
    std::vector<CString> pieces;
    for (size_t i = 0; i < text.size(); i += 4999) pieces.emplace_back(text.substr(i, 4999));
    CCountingReceiver receiver;
    for (auto _ : state) {
        for (const CString& piece : pieces) receiver.OnReceiveText(piece);
    }
    if (receiver.bytes != text.size() * state.iterations()) state.SkipWithError("lines lost");
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_LineReceiver1MB);

// Poll -> the peer's answer -> the receiver -> the parser -> the record ready, per iteration.
void BM_PollToRecordRoundTrip(benchmark::State& state) {
    BenchSensor b(3);
    kelptest::PseudoTerminalPeer peer(3);
    CBenchSerialSensor& s = *b.sensor;
    s.m_bPowerControl = FALSE;
    s.m_bWakeupEnabled = FALSE;
    s.m_strPollCommand = "?";
    s.m_lDataInhibitWindow = 0;
    s.m_lReceiveWindow = 5000;
    s.m_lUseData = 0;
    if (!s.StartInit()) state.SkipWithError("init failed");
    std::atomic<bool> running{true};
    std::thread sensorThread([&] {
        while (running) {
            if (peer.Receive(3, 50) == "?\r\n") peer.Send("1.5,2.5,3.5\r\n");
        }
    });
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        s.ClearData();
        if (!s.StartMeasure()) {
            state.SkipWithError("not idle");
            break;
        }
        // Woken by the record's data-ready event, as a waiting client is.
        if (WaitForSingleObject(s.DataReadyEvent(), 10000) != WAIT_OBJECT_0 || !s.IsDataReady()) {
            state.SkipWithError("no record");
            break;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        samples.push_back(seconds * 1e6);
        while (s.GetState(5000) != SSM_STATE_MEASURE_IDLE) {
        }
    }
    running = false;
    sensorThread.join();
    s.Deinit();
    if (!samples.empty()) {
        std::sort(samples.begin(), samples.end());
        state.counters["median_us"] = samples[samples.size() / 2];
        state.counters["p90_us"] = samples[static_cast<size_t>(0.90 * (samples.size() - 1))];
        state.counters["p99_us"] = samples[static_cast<size_t>(0.99 * (samples.size() - 1))];
        state.counters["max_us"] = samples.back();
    }
}
BENCHMARK(BM_PollToRecordRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

long VoluntarySwitches() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

// The process's wake-ups per second while one sensor port is open and its sensor is silent, less
// those of the same time with the port closed.
void BM_IdlePortWakeups(benchmark::State& state) {
    BenchSensor b(3);
    kelptest::PseudoTerminalPeer peer(3);
    CSerialSensor& s = *b.sensor;
    s.m_bPowerControl = FALSE;
    s.m_bWakeupEnabled = FALSE;
    const auto period = std::chrono::seconds(2);
    double perSecond = 0.0;
    for (auto _ : state) {
        long before = VoluntarySwitches();
        std::this_thread::sleep_for(period);
        const long closed = VoluntarySwitches() - before;
        if (!s.StartInit()) state.SkipWithError("init failed");
        while (s.GetState(5000) != SSM_STATE_MEASURE_IDLE) std::this_thread::yield();
        before = VoluntarySwitches();
        std::this_thread::sleep_for(period);
        const long open = VoluntarySwitches() - before;
        s.Deinit();
        while (s.GetState(5000) != SSM_STATE_INACTIVE) std::this_thread::yield();
        perSecond = static_cast<double>(open - closed) / 2.0;
    }
    state.counters["wakeups_per_s"] = perSecond;
}
BENCHMARK(BM_IdlePortWakeups)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
