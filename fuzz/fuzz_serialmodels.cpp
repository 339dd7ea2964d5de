// Arbitrary lines as the serial instruments send them, fed to the line parsers of the serial
// sensor models (Campbell SR50, digital-interface module, Gill MaxiMet 200, 500 and 551) and then
// turned into a result: no line may crash a parser, read past its text, grow a buffer without
// bound, or leave a result with a value other than the model's own parameters.
//
// Input: byte 0 picks the model (its value modulo 5); the rest is the received text, cut into
// lines at each LF (a CR before it stays in the line, as a sensor with another terminator gives).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "clients/ConfigManagerClient.h"
#include "fuzz/SerialModelFeed.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "sensors/lineprobe/CampbellSR50Sensor.h"
#include "sensors/lineprobe/DIModuleSensor.h"
#include "sensors/lineprobe/GillMaxiMetModels.h"

namespace {

// Gives a model's settings reader the property a test of its parsers needs.
template <class Model>
class CFuzzModel : public Model {
public:
    CFuzzModel(CXmlLayoutSerial* serial, CConfigManagerClient* config) : Model(serial, nullptr, config, nullptr) {}
    ~CFuzzModel() override { this->StopThreads(); }
    void AddSetting(LONG configCategory, const char* category, const char* name, const char* type, const char* value) {
        serialmodelfeed::AddModelSetting(this->m_pSensorConfig, configCategory, category, name, type, value);
    }
    void Prepare(CXmlLayoutSerial* serial) {
        this->SetupParameters(serial, "S1");
        this->RefreshParameterAttributes();
        this->OnInitSequenceDone();
    }
};

struct Models {
    Models() : config("fuzz.dll"), sr50(&serial, &config), di(&serial, &config), m200(&serial, &config),
               m500(&serial, &config), m551(&serial, &config) {
        for (int i = 0; i < 3; ++i) {
            auto* channel = new CXmlLayoutChannel();
            channel->SetChannelNumber(i);
            channel->m_SensorID.SetValue("S1");
            channel->m_ParamName.SetValue(i == 0 ? "A" : i == 1 ? "B" : "C");
            channel->m_Type.SetValue("VT_R4");
            channel->m_RangeMin.SetValue("-10");
            channel->m_RangeMax.SetValue("10");
            serial.m_Channels.Add(channel);
        }
        sr50.AddSetting(2, "Output Parameters", "Quality Threshold", "VT_I4", "600");
        m200.AddSetting(2, "Output GPS Parameters", "GPS Option", "VT_BOOL", "true");
        m500.AddSetting(2, "Output GPS Parameters", "GPS Option", "VT_BOOL", "true");
        sr50.Prepare(&serial);
        di.Prepare(&serial);
        m200.Prepare(&serial);
        m500.Prepare(&serial);
        m551.Prepare(&serial);
        if (!m200.GetGpsOption() || di.GetElementCount() != 3) abort();
    }
    platform::ScopedDeviceFolder device{"kelp-fuzz"};
    CXmlLayoutSerial serial;
    CConfigManagerClient config;
    CFuzzModel<CCampbellSR50Sensor> sr50;
    CFuzzModel<CDIModuleSensor> di;
    CFuzzModel<CGillMaxiMet200Sensor> m200;
    CFuzzModel<CGillMaxiMet500Sensor> m500;
    CFuzzModel<CGillMaxiMet551Sensor> m551;
};

// Every value of the result belongs to a parameter of the sensor.
void CheckResult(CSerialSensor& sensor) {
    CSingleLock lock(&sensor.GetDataLock(), TRUE);
    const CSensorDataValues& record = sensor.GetRecord();
    for (int i = 0; i < record.GetParameters().GetCount(); ++i) {
        const CParameterValue* value = record.GetParameters().GetValueAt(i);
        if (value == nullptr || sensor.GetParameters().FindParameter(value->GetParameterID()) == nullptr) abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Models models;
    if (size < 1) return 0;
    CSerialSensor* sensors[] = {&models.sr50, &models.di, &models.m200, &models.m500, &models.m551};
    CSerialSensor& sensor = *sensors[data[0] % 5];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    serialmodelfeed::ForEachReceivedLine(text, [&](const CString& line) {
        if (&sensor == &models.di)
            sensor.ParseDataLine(line);
        else
            sensor.OnNewComportResponse(line);
        if (models.sr50.GetSampleCount() > CCampbellSR50Sensor::kMaxSamples) abort();
    });
    if (&sensor != &models.di) sensor.OnReadDataDone();
    CheckResult(sensor);
    return 0;
}
