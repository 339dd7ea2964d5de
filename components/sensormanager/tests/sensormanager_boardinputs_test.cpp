// The sensor manager with the logger's own inputs: the real analog service ("voltprobe.SensorService")
// and digital service ("switchprobe.SensorService") on the simulated "MSP1:", configured by the real
// installed-sensors configuration service ("probesetup.ConfigService") from a layout that declares
// an analog sensor and a digital sensor with a logic and a rain-gauge channel. The services read
// the nodes probesetup builds, so every setting they look up must be there under its name and type:
// the values the board receives are probesetup's defaults, and the group's record holds what the
// board measured. The other sensor services are the fakes (without sensors).
#include <map>

#include "common/MSPDriverWrapper.h"
#include "clients/SensorManagerClient.h"
#include "components/sensormanager/tests/SensorManagerTestSupport.h"
#include "sensors/voltprobe/tests/BoardInputTestSupport.h"
#include "xmlmodel/XmlDataParameters.h"
#include "xmlmodel/XmlLayoutSensors.h"
#include "xmlmodel/XmlSensorInformation.h"

namespace sensormgrtest {
namespace sensormanager_boardinputs_test {

namespace sb = platform::simboard;

constexpr const char* kBoardInputLibraries[] = {"\\Windows\\voltprobe.dll", "\\Windows\\switchprobe.dll",
                                                "\\Windows\\probesetup.dll"};

using boardinputtest::AddLayoutChannel;
using boardinputtest::AddLayoutSensor;
using boardinputtest::Entry;
using boardinputtest::LongEntry;
using boardinputtest::SetResult;
using boardinputtest::StoredBlock;


class BoardInputsSensorManagerTest : public SensorManagerTest {
protected:
    void SetUp() override {
        SensorManagerTest::SetUp();
        if (HasFatalFailure()) return;
        sb::Reset();
        // Registered after the fakes: the ProgIDs now name the real services.
        for (const char* library : kBoardInputLibraries)
            ASSERT_EQ(platform::RegisterComponentLibrary(library), S_OK) << library;
        SetConfiguration({{"Main"}}, {{"A1", 0}, {"D1", 0}});

        // The layout comes first: probesetup builds its nodes from it when the configuration
        // manager starts it.
        m_layout = std::make_unique<CLayoutManagerClient>("sensormanager_tests");
        ASSERT_TRUE(m_layout->Create(TRUE, nullptr));
        CXmlLayout layout;
        m_layout->GetLayoutObject(&layout);
        CXmlLayoutHardware& hardware = layout.m_HardwareLayout;
        hardware.m_Instrument.m_ProductNumber.SetValue(kProductNumber);
        hardware.m_Instrument.m_SerialNumber.SetValue(kSerialNumber);
        for (CXmlLayoutSensorGroupDef* group : {&hardware.m_QD40KM73, &hardware.m_Analog, &hardware.m_Digital}) {
            group->m_Sensors.RemoveAll();
            group->m_Channels.RemoveAll();
        }
        hardware.m_Serial.m_Sensors.RemoveAll();
        hardware.m_Serial.m_Channels.RemoveAll();
        AddLayoutSensor(hardware.m_Analog, "A1", "Thermometer", "TH20", "5");
        AddLayoutChannel(hardware.m_Analog, "A1", 2, "Temp");
        AddLayoutSensor(hardware.m_Digital, "D1", "Rain Station", "RS3", "5");
        AddLayoutChannel(hardware.m_Digital, "D1", 1, "Door", 0);
        AddLayoutChannel(hardware.m_Digital, "D1", 3, "Rain", 2);
        // The layout manager keeps the layout it is given even where its files cannot be written.
        m_layout->SetLayoutObject(&layout);
        m_config = std::make_unique<CConfigManagerClient>("sensormanager_tests");
        ASSERT_TRUE(m_config->Create(TRUE, nullptr));
        ASSERT_EQ(m_config->Init(), 0);

        // What the board measures: analog input 2, the logic input 1 and the rain gauge on input 3.
        MspAnalogResult analog{};
        analog.raw = Entry(0, 1000, 1.5f);
        analog.value = Entry(0, 1000, 21.25f);
        analog.minimum = Entry(0, 1000, 20.5f);
        analog.maximum = Entry(0, 1000, 22.0f);
        analog.average = Entry(0, 1000, 21.0f);
        analog.stdDev = Entry(0, 1000, 0.25f);
        analog.samplingInterval = 0.1f;
        analog.timeSeriesCount = 12;
        analog.executedSamples = LongEntry(0, 1000, 12);
        for (int k = 0; k < 12; ++k) analog.timeSeries[k] = 20.5f + 0.125f * k;
        SetResult("analog_result", 1, analog);
        MspLogicResult logic{};
        logic.entries[0] = LongEntry(0, 100, 1);
        logic.entries[1] = LongEntry(0, 100, 1);
        logic.entries[2] = LongEntry(0, 900, 1);
        SetResult("digital_result", 0, logic);
        MspPulseResult rain{};
        rain.entries[0] = LongEntry(0, 600, 15);
        rain.entries[1] = LongEntry(0, 0, 15);
        SetResult("pulse_result", 2, rain);
    }

    // Parameter IDs by description, per sensor.
    static std::map<std::string, LONG> ParameterIDs(const CXmlSensorInfo& sensor) {
        std::map<std::string, LONG> ids;
        for (int i = 0; i < sensor.GetParameters().GetParameterCount(); ++i) {
            const CXmlParameter* parameter = sensor.GetParameters().GetParameter(i);
            ids[parameter->GetDescr().str()] = parameter->GetID();
        }
        return ids;
    }

    void RunSession(bool throughHost) {
        CSensorManagerClient manager("sensormanager_tests");
        ASSERT_TRUE(manager.Create(throughHost ? TRUE : FALSE, nullptr));
        ASSERT_EQ(manager.Init(), 0);

        // Both services set their sensors up from probesetup's nodes without a failure.
        for (const kelptest::LogLine& line : kelptest::LogLines()) {
            const bool service = line.component == "voltprobe.dll" || line.component == "switchprobe.dll";
            EXPECT_FALSE(service && (line.level == 0 || line.level == 4))
                << line.component << " " << line.method << ": " << line.text;
        }

        CXmlSensorInformation info;
        ASSERT_EQ(manager.GetSensorInformationObject(&info), 0);
        ASSERT_EQ(info.GetSensorInfoCount(), 2);
        std::map<std::string, std::map<std::string, LONG>> ids;
        for (int s = 0; s < info.GetSensorInfoCount(); ++s)
            ids[info.GetSensorInfo(s)->GetID().str()] = ParameterIDs(*info.GetSensorInfo(s));
        ASSERT_EQ(ids.count("A1"), 1u);
        ASSERT_EQ(ids.count("D1"), 1u);
        // The node's description is the one probesetup gave it.
        for (int s = 0; s < info.GetSensorInfoCount(); ++s) {
            const CXmlSensorInfo* sensor = info.GetSensorInfo(s);
            EXPECT_EQ(sensor->GetDescr(), sensor->GetID() == "A1" ? "Thermometer #5" : "Rain Station #5");
        }

        // probesetup's defaults reached the board through the services: the analog channel is the
        // sensor's power channel (1000 ms warm-up), with averages, extremes and a time series of
        // 12 samples on the identity polynomial; the rain gauge filters pulses closer than 1000 ms.
        const auto config = StoredBlock<MspAnalogConfig>("analog_config", 1);
        EXPECT_EQ(config.noPowerControl, 0);
        EXPECT_EQ(config.continuousPower, 0);
        EXPECT_EQ(config.warmUpTimeMs, 1000);
        EXPECT_EQ(config.statisticsEnabled, 1);
        EXPECT_EQ(config.timeSeriesEnabled, 1);
        EXPECT_EQ(config.numberOfSamples, 12);
        EXPECT_EQ(config.set2Enabled, 0);
        EXPECT_EQ(config.useInversePolynomial, 0);
        EXPECT_EQ(std::vector<float>(config.set1, config.set1 + 4), (std::vector<float>{0, 1, 0, 0}));
        EXPECT_EQ(StoredBlock<float>("pulse_config", 2), 1000.0f);

        auto ahead = [] { return CSystemTime::GetCurrentTime().Plus(1500); };
        CSystemTime at = ahead();
        ASSERT_EQ(manager.StartRecordingSession(0, 10.0f, at, FALSE), 0);
        for (size_t n = 0; n < 2; ++n) {
            CSystemTime next = n == 0 ? at : ahead();
            ASSERT_EQ(manager.CollectMeasuredData(0, next), 0) << n;
            ASSERT_TRUE(WaitUntil([&] { return DeliveredRecords(0).size() == n + 1; }, 30000)) << n;
        }
        EXPECT_EQ(manager.EndRecordingSession(0), 0);

        auto records = DeliveredRecords(0);
        ASSERT_EQ(records.size(), 2u);
        for (size_t r = 0; r < records.size(); ++r) {
            SCOPED_TRACE("record " + std::to_string(r + 1));
            ASSERT_EQ(records[r]->GetCount(), 2);
            const CSensorDataValues* analog = records[r]->Lookup("A1");
            ASSERT_NE(analog, nullptr);
            EXPECT_EQ(analog->GetStatus(), 0);
            struct FloatValue {
                const char* name;
                float value;
            };
            for (const FloatValue& f : {FloatValue{"Temp", 21.25f}, {"Temp Average", 21.0f}}) {
                ASSERT_EQ(ids["A1"].count(f.name), 1u) << f.name;
                const CParameterValue* p = analog->LookupParameter(ids["A1"][f.name]);
                ASSERT_NE(p, nullptr) << f.name;
                ASSERT_EQ(p->GetValue()->vt, VT_R4) << f.name;
                EXPECT_EQ(p->GetValue()->fltVal, f.value) << f.name;
                EXPECT_EQ(p->GetStatusCode(), 0) << f.name;
            }
            // The raw value is switched off in probesetup's output parameters.
            ASSERT_EQ(ids["A1"].count("Temp Raw data"), 1u);
            EXPECT_EQ(analog->LookupParameter(ids["A1"]["Temp Raw data"]), nullptr);

            const CSensorDataValues* digital = records[r]->Lookup("D1");
            ASSERT_NE(digital, nullptr);
            EXPECT_EQ(digital->GetStatus(), 0);
            ASSERT_EQ(ids["D1"].count("Door Level"), 1u);
            const CParameterValue* level = digital->LookupParameter(ids["D1"]["Door Level"]);
            ASSERT_NE(level, nullptr);
            EXPECT_EQ(level->GetValue()->boolVal, VARIANT_TRUE);
            // The edges are off by default.
            ASSERT_EQ(ids["D1"].count("Door High Edge"), 1u);
            EXPECT_EQ(digital->LookupParameter(ids["D1"]["Door High Edge"]), nullptr);
            // 15 pulses of probesetup's 0.2 mm.
            ASSERT_EQ(ids["D1"].count("Rain"), 1u);
            const CParameterValue* rain = digital->LookupParameter(ids["D1"]["Rain"]);
            ASSERT_NE(rain, nullptr);
            ASSERT_EQ(rain->GetValue()->vt, VT_R4);
            EXPECT_FLOAT_EQ(rain->GetValue()->fltVal, 3.0f);
            EXPECT_EQ(rain->GetStatusCode(), 0);
        }
    }
};

TEST_F(BoardInputsSensorManagerTest, AnalogAndDigitalSensorsConfiguredByProbesetupMeasureInProcess) {
    RunSession(false);
}

TEST_F(BoardInputsSensorManagerTest, AnalogAndDigitalSensorsConfiguredByProbesetupMeasureThroughProbehubd) {
    RunSession(true);
}

}  // namespace sensormanager_boardinputs_test
}  // namespace sensormgrtest
