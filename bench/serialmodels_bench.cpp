// The serial sensor models' line parsers: one line of each instrument as the port's receiver hands
// it over (target: well under 2 µs a line), and a MaxiMet result built from the fields of a line.
#include <benchmark/benchmark.h>

#include <string>

#include "clients/ConfigManagerClient.h"
#include "fuzz/SerialModelFeed.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "sensors/lineprobe/CampbellSR50Sensor.h"
#include "sensors/lineprobe/DIModuleSensor.h"
#include "sensors/lineprobe/GillMaxiMetModels.h"

namespace {

// The folder is made at the first call and then shared by all benchmarks of this program until it
// exits. Each benchmark calls this before it builds a model.
platform::ScopedDeviceFolder& BenchDevice() {
    static platform::ScopedDeviceFolder device("kelp-bench");
    return device;
}

template <class Model>
class CBenchModel : public Model {
public:
    // Does by hand what precedes the first data line, and ends with OnInitSequenceDone because no
    // port runs the sequence here. The channels must already be in serial, since SetupParameters
    // is given it at once.
    explicit CBenchModel(CXmlLayoutSerial* serial) : Model(serial, nullptr, nullptr, nullptr) {
        this->SetupParameters(serial, "S1");
        this->RefreshParameterAttributes();
        this->OnInitSequenceDone();
    }
    // Threads are stopped here, while the Model part is still whole; its own destructor would run
    // later.
    ~CBenchModel() override { this->StopThreads(); }
    // The parameters are refreshed after the change so that the model works with the new setting.
    void AddSetting(const char* category, const char* name, const char* type, const char* value) {
        serialmodelfeed::AddModelSetting(this->m_pSensorConfig, 2, category, name, type, value);
        this->RefreshParameterAttributes();
    }
};

// Names the 36 fields of kLine500 by position: the sixteenth is TEMP, and the sixteenth value
// there is -005.30. GPSLOCATION is one field, although its value holds three numbers parted by
// colons.
const char kHeader500[] =
    "NODE,DIR,SPEED,CDIR,AVGDIR,AVGSPEED,GDIR,GSPEED,AVGCDIR,WINDSTAT,PRESS,PASL,PSTN,RH,AH,TEMP,DEWPOINT,WCHILL,"
    "HEATIDX,AIRDENS,WBTEMP,COMPASSH,XTILT,YTILT,ZORIENT,STATUS,VOLT,CSPEED,CGDIR,CGSPEED,AVGCSPEED,GPSLOCATION,"
    "GPSHEADING,GPSSPEED,GPSSTATUS,CHECK";
const char kLine500[] =
    "Q,090,001.20,093,088,001.10,095,002.40,091,0000,1013.4,1020.1,1013.4,087.2,002.9,-005.30,-007.1,-012.0,"
    "-005.3,1.32,-006.0,003,-05.3,+02.0,+1,0000,+12.1,001.30,096,002.50,001.15,+59.123:+005.456:12.3,271,004.90,"
    "1A,3E";

void BM_SR50Line(benchmark::State& state) {
    BenchDevice();
    CXmlLayoutSerial serial;
    CBenchModel<CCampbellSR50Sensor> sensor(&serial);
    sensor.AddSetting("Output Parameters", "Quality Threshold", "VT_I4", "600");
    const CString line("01;1.234;162;2B;A1");
    long n = 0;
    for (auto _ : state) {
        sensor.OnNewComportResponse(line);
        // Empties the buffer now and then, as the results do, so every line is kept.
        if (++n % 3000 == 0) {
            // Emptying the buffer is kept out of the measured time. Pausing has a cost of its own,
            // which is spread over 3,000 lines.
            state.PauseTiming();
            sensor.OnReadDataDone();
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_SR50Line);

void BM_DIModuleLine(benchmark::State& state) {
    BenchDevice();
    CXmlLayoutSerial serial;
    auto* channel = new CXmlLayoutChannel();
    channel->SetChannelNumber(0);
    channel->m_SensorID.SetValue("S1");
    channel->m_ParamName.SetValue("Temp");
    channel->m_Type.SetValue("VT_R4");
    channel->m_RangeMin.SetValue("-10");
    channel->m_RangeMax.SetValue("40");
    // Added before the sensor is built, because the model's constructor sets up its parameters
    // from serial.
    serial.m_Channels.Add(channel);
    CBenchModel<CDIModuleSensor> sensor(&serial);
    // Matches the line below, which carries twelve readings from 21.5 down to 20.4, all within the
    // channel's range of -10 to 40.
    sensor.AddSetting("Temp Statistics", "No Of Samples", "VT_I4", "12");
    // Two elements would complete a message only every other line: with one, every line is a
    // whole message handed to the record.
    const CString line("DI\t1\t2\t3\t4\t21.5\t21.4\t21.3\t21.2\t21.1\t21.0\t20.9\t20.8\t20.7\t20.6\t20.5\t20.4\t12\t12\tE");
    for (auto _ : state) benchmark::DoNotOptimize(sensor.ParseDataLine(line));
}
BENCHMARK(BM_DIModuleLine);

template <class Model>
void BM_MaxiMetLine(benchmark::State& state) {
    BenchDevice();
    CXmlLayoutSerial serial;
    CBenchModel<Model> sensor(&serial);
    // The header goes in once, ahead of the timed loop, so the loop measures data lines alone. All
    // three models get the same header and line.
    sensor.OnNewComportResponse(CString(kHeader500));
    const CString line(kLine500);
    for (auto _ : state) sensor.OnNewComportResponse(line);
}
BENCHMARK_TEMPLATE(BM_MaxiMetLine, CGillMaxiMet200Sensor);
BENCHMARK_TEMPLATE(BM_MaxiMetLine, CGillMaxiMet500Sensor);
BENCHMARK_TEMPLATE(BM_MaxiMetLine, CGillMaxiMet551Sensor);

void BM_MaxiMet500Result(benchmark::State& state) {
    BenchDevice();
    CXmlLayoutSerial serial;
    CBenchModel<CGillMaxiMet500Sensor> sensor(&serial);
    // Set before the header and the line arrive, so both are handled with the GPS option on.
    sensor.AddSetting("Output GPS Parameters", "GPS Option", "VT_BOOL", "true");
    sensor.OnNewComportResponse(CString(kHeader500));
    const CString line(kLine500);
    for (auto _ : state) {
        // The result is built from the line just received, so the time is that of parsing and
        // building together.
        sensor.OnNewComportResponse(line);
        CSensorDataValues result;
        sensor.BuildMeasuredValues(&result);
        benchmark::DoNotOptimize(result.GetStatus());
    }
}
BENCHMARK(BM_MaxiMet500Result);

}  // namespace

BENCHMARK_MAIN();
