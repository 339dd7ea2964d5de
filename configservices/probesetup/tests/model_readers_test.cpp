// The node of every dedicated serial sensor model, built by this service's builders and fetched as
// a client fetches it, read back by that model's own settings reader in the serial sensor service:
// every property the reader needs is found with its type (the reader answers TRUE) and a fresh
// node reads as the node definitions give the defaults. The port, debug and format settings every
// model reads through the generic reader are checked for every node as well.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/VarClass.h"
#include "configservices/probesetup/SensorsConfigImplement.h"
#include "configservices/probesetup/tests/ProbesetupTestSupport.h"
#include "sensors/base/SensorConfigHelpers.h"
#include "sensors/lineprobe/CampbellSR50Sensor.h"
#include "sensors/lineprobe/DIModuleSensor.h"
#include "sensors/lineprobe/GillMaxiMetModels.h"
#include "sensors/lineprobe/GillWindSonicSensor.h"
#include "sensors/lineprobe/NmeaShipLogSensor.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlLayout.h"

namespace model_readers_test {

struct ModelSensor {
    const char* id;
    LONG comPort;
    const char* format;
};

// One sensor of every dedicated model; the wind sensor, the SR50 and a MaxiMet on COM 2, where
// the node also offers unregulated power.
const ModelSensor kModelSensors[] = {
    {"SR50", 2, "CAMPBELL_SR50"},
    {"DIM", 3, "KELP_DI_MODULE_12_3"},
    {"M200", 2, "GILL_MAXIMET_200_GPS"},
    {"M500", 4, "GILL_MAXIMET_500_GPS"},
    {"M551", 5, "GILL_MAXIMET_551"},
    {"WM2", 2, "GILL_WIND_M2"},
    {"THIES", 6, "THIES_2D_COMPACT"},
    {"NMEA", 7, "NMEA_SHIP_LOG"},
};

// The digital-interface module's elements (layout channels of "DIM"), one channel of another
// sensor between them.
const char* const kModuleChannels[] = {"Flow", "Level"};

// The power settings the continuously powered models (wind sensors, SR50) are built with:
// continuous power with control, 1000 ms warm-up, 500 ms minimum off time, no soft start (500 ms),
// no auto reset, regulated power.
void ExpectContinuousPowerSettings(CSerialSensorConfig& config) {
    BOOL power = FALSE, continuous = FALSE, softStart = TRUE, autoReset = TRUE, unregulated = TRUE;
    long warmup = 0, minOff = 0, softTime = 0;
    EXPECT_TRUE(config.GetPowerSettingsEx(&power, &continuous, &warmup, &minOff, &softStart, &softTime, &autoReset,
                                          &unregulated));
    EXPECT_TRUE(power);
    EXPECT_TRUE(continuous);
    EXPECT_EQ(warmup, 1000);
    EXPECT_EQ(minOff, 500);
    EXPECT_FALSE(softStart);
    EXPECT_EQ(softTime, 500);
    EXPECT_FALSE(autoReset);
    EXPECT_FALSE(unregulated);
}

// Checks of the wind reader shared by the Gill and the Thies node.
void ExpectWindSettings(CGillWindSonicConfig& config) {
    ExpectContinuousPowerSettings(config);

    long method = -1, period = -1, gust = -1, buffer = -1;
    EXPECT_TRUE(config.GetStatisticsSettings(&method, &period, &gust, &buffer));
    EXPECT_EQ(method, 0);
    EXPECT_EQ(period, 2);
    EXPECT_EQ(gust, 1);
    EXPECT_EQ(buffer, 600);

    CString sensor = "x";
    long heading = 0, refresh = 0;
    float offset = -1.0f;
    EXPECT_TRUE(config.GetCompassSettings(&sensor, &heading, &refresh, &offset));
    EXPECT_EQ(sensor, "0");
    EXPECT_EQ(heading, -1);
    EXPECT_EQ(refresh, 10);
    EXPECT_EQ(offset, 0.0f);

    long pitch = 0, roll = 0;
    float maxTilt = 0.0f;
    sensor = "x";
    refresh = 0;
    EXPECT_TRUE(config.GetTiltSettings(&sensor, &pitch, &roll, &refresh, &maxTilt));
    EXPECT_EQ(sensor, "0");
    EXPECT_EQ(pitch, -1);
    EXPECT_EQ(roll, -1);
    EXPECT_EQ(refresh, 10);
    EXPECT_EQ(maxTilt, 45.0f);

    long speed = 0, course = 0, vesselUnit = -1;
    sensor = "x";
    refresh = 0;
    EXPECT_TRUE(config.GetVesselSpeedSettings(&sensor, &speed, &course, &refresh, &vesselUnit));
    EXPECT_EQ(sensor, "0");
    EXPECT_EQ(speed, -1);
    EXPECT_EQ(course, -1);
    EXPECT_EQ(refresh, 10);
    EXPECT_EQ(vesselUnit, 0);

    BOOL windSpeed = FALSE, windDirection = FALSE, statistics = FALSE, inputs = FALSE;
    long inUnit = -1, outUnit = -1;
    EXPECT_TRUE(config.GetWindOutputSettings(&windSpeed, &windDirection, &statistics, &inputs, &inUnit, &outUnit));
    EXPECT_TRUE(windSpeed && windDirection && statistics && inputs);
    EXPECT_EQ(inUnit, 1);
    EXPECT_EQ(outUnit, 1);
}

void ExpectMaxiMetSettings(CGillMaxiMetConfig& config, size_t mainCount, bool gps, long averaging) {
    BOOL power = FALSE, continuous = FALSE, softStart = TRUE, autoReset = FALSE, unregulated = TRUE;
    long warmup = 0, minOff = 0, softTime = 0;
    EXPECT_TRUE(config.GetPowerSettingsEx(&power, &continuous, &warmup, &minOff, &softStart, &softTime, &autoReset,
                                          &unregulated));
    EXPECT_TRUE(autoReset);
    EXPECT_FALSE(unregulated);
    EXPECT_EQ(config.GetAveragingTime(), averaging);

    std::vector<BOOL> main, gpsFlags;
    long unit = -1;
    EXPECT_TRUE(config.GetOutputSettings(&main, &gpsFlags, &unit));
    EXPECT_EQ(main.size(), mainCount);
    for (size_t i = 0; i < main.size(); ++i) EXPECT_TRUE(main[i]) << "output " << i;
    // "GPS Option" and the ten GPS parameters (the three location values share one switch).
    EXPECT_EQ(gpsFlags.size(), gps ? 11u : 0u);
    for (size_t i = 0; i < gpsFlags.size(); ++i) EXPECT_TRUE(gpsFlags[i]) << "GPS output " << i;
    EXPECT_EQ(unit, 1);
}

// The generic serial settings a model node offers to the module and the ship log.
void ExpectGenericSettings(CSerialSensorConfig& config) {
    BOOL power = FALSE, continuous = TRUE, softStart = TRUE, autoReset = FALSE;
    long warmup = 0, minOff = 0, softTime = 0;
    EXPECT_TRUE(config.GetPowerSettings(&power, &continuous, &warmup, &minOff, &softStart, &softTime, &autoReset));
    EXPECT_TRUE(power);
    EXPECT_FALSE(continuous);
    EXPECT_EQ(warmup, 1000);
    EXPECT_TRUE(autoReset);
    long charDelay = -1, wakeDelay = 0;
    BOOL wake = TRUE;
    BYTE wakeChar = 0;
    EXPECT_TRUE(config.GetTransmitSettings(&charDelay, &wake, &wakeChar, &wakeDelay));
    EXPECT_EQ(wakeChar, '0');
    CString startup, shutdown, poll, dataOff;
    long startupTime = -1, shutdownTime = -1, inhibit = -1, dataOffTime = -1;
    EXPECT_TRUE(config.GetSensorSessionSettings(&startup, &startupTime, &shutdown, &shutdownTime));
    EXPECT_TRUE(config.GetPollDataSettings(&poll, &inhibit, &dataOff, &dataOffTime));
    long window = 0, useData = -1;
    EXPECT_TRUE(config.GetDataReceiveSettings(&window, &useData));
    EXPECT_EQ(window, 2000);
    EXPECT_EQ(useData, 0);
}

class ModelReadersTest : public ::testing::Test {
protected:
    void SetUp() override {
        CXmlLayoutSerial& serial = m_layout.m_Serial;
        for (const ModelSensor& s : kModelSensors) {
            auto* sensor = new CXmlLayoutSerialSensor(s.id);
            sensor->m_ProductName.SetValue(s.id);
            sensor->m_ProductNumber.SetValue("SP-1");
            sensor->m_SerialNumber.SetValue("1");
            sensor->m_NodeTypeID.SetInt(-1);
            sensor->m_ComPort.SetInt(s.comPort);
            sensor->m_ComPortModeID.SetInt(0);
            sensor->m_FormatTypeID.SetInt(LAYOUT_FORMAT_TYPE_PREDEFINED);
            sensor->m_FormatID.SetValue(s.format);
            serial.m_Sensors.Add(sensor);
        }
        auto addChannel = [&](const char* sensorID, const char* name) {
            auto* channel = new CXmlLayoutChannel();
            channel->m_SensorID.SetValue(sensorID);
            channel->m_ParamName.SetValue(name);
            serial.m_Channels.Add(channel);
        };
        addChannel("DIM", kModuleChannels[0]);
        addChannel("SR50", "Stray");
        addChannel("DIM", kModuleChannels[1]);
        m_service.BuildNodes(m_layout, m_channelDefaults);
    }

    // The node as the serial sensor service receives it (GetNodeConfigObject) into its reader.
    void Fetch(const char* id, CXmlNodeConfig* out) {
        LONG count = 0;
        ASSERT_EQ(m_service.GetNumberOfNodes(&count), 0);
        for (LONG i = 0; i < count; ++i) {
            if (m_service.GetNodeConfig(i)->GetNodeID() != id) continue;
            VARIANT v;
            VariantInit(&v);
            ASSERT_EQ(m_service.GetNodeConfigObject(i, &v), 0) << id;
            ASSERT_TRUE(RetrieveVARClass(out, &v)) << id;
            VariantClear(&v);
            return;
        }
        FAIL() << "no node " << id;
    }

    CXmlLayoutHardware m_layout;
    CXmlDefaultChannelSettings m_channelDefaults;
    CSensorsConfigImplement m_service;
};

TEST_F(ModelReadersTest, EveryModelReadsItsNodeWithTheDefaults) {
    struct Case {
        const char* id;
        std::function<CSerialSensorConfig*()> makeReader;
        std::function<void(CSerialSensorConfig&)> check;
    };
    const Case cases[] = {
        {"SR50", [] { return new CCampbellSR50Config(); },
         [](CSerialSensorConfig& c) {
             auto& config = dynamic_cast<CCampbellSR50Config&>(c);
             ExpectContinuousPowerSettings(config);
             BOOL distance = FALSE, quality = FALSE, statistics = FALSE;
             long threshold = 0;
             EXPECT_TRUE(config.GetOutputSettings(&distance, &quality, &statistics, &threshold));
             EXPECT_TRUE(distance && quality && statistics);
             EXPECT_EQ(threshold, 181);
         }},
        {"DIM", [] { return new CDIModuleConfig(); },
         [](CSerialSensorConfig& config) {
             ExpectGenericSettings(config);
             for (const char* name : kModuleChannels) {
                 SCOPED_TRACE(name);
                 EXPECT_TRUE(IsOutputParameterEnabled(&config, name));
                 BOOL average = FALSE, minMax = FALSE, timeSeries = FALSE;
                 long samples = 0;
                 EXPECT_TRUE(
                     CDIModuleSensor::GetStatisticSettings(&config, name, &average, &minMax, &timeSeries, &samples));
                 EXPECT_TRUE(average && minMax && timeSeries);
                 EXPECT_EQ(samples, 12);
             }
             // Another sensor's channel has no settings in this node.
             EXPECT_FALSE(IsOutputParameterEnabled(&config, "Stray"));
         }},
        {"M200", [] { return new CGillMaxiMet200Config(); },
         [](CSerialSensorConfig& c) {
             ExpectMaxiMetSettings(dynamic_cast<CGillMaxiMetConfig&>(c), 15, true, 600000);
         }},
        {"M500", [] { return new CGillMaxiMet500Config(); },
         [](CSerialSensorConfig& c) {
             ExpectMaxiMetSettings(dynamic_cast<CGillMaxiMetConfig&>(c), 26, true, 600000);
         }},
        {"M551", [] { return new CGillMaxiMet551Config(); },
         [](CSerialSensorConfig& c) {
             // No averaging time in this node: the reader's 0.
             ExpectMaxiMetSettings(dynamic_cast<CGillMaxiMetConfig&>(c), 31, false, 0);
         }},
        {"WM2", [] { return new CGillWindSonicConfig(); },
         [](CSerialSensorConfig& c) {
             auto& config = dynamic_cast<CGillWindSonicConfig&>(c);
             ExpectWindSettings(config);
             // The Gill node has no temperature or status outputs: the Thies reader's part fails.
             BOOL temperature = FALSE, statusBits = FALSE;
             EXPECT_FALSE(config.GetTemperatureStatusSettings(&temperature, &statusBits));
         }},
        {"THIES", [] { return new CGillWindSonicConfig(); },
         [](CSerialSensorConfig& c) {
             auto& config = dynamic_cast<CGillWindSonicConfig&>(c);
             ExpectWindSettings(config);
             BOOL temperature = FALSE, statusBits = FALSE;
             EXPECT_TRUE(config.GetTemperatureStatusSettings(&temperature, &statusBits));
             EXPECT_TRUE(temperature && statusBits);
         }},
        {"NMEA", [] { return new CNmeaShipLogConfig(); },
         [](CSerialSensorConfig& c) {
             ExpectGenericSettings(c);
             BOOL hdt = TRUE, rmc = TRUE, psxn = TRUE;
             EXPECT_TRUE(dynamic_cast<CNmeaShipLogConfig&>(c).GetOutputSettings(&hdt, &rmc, &psxn));
             EXPECT_FALSE(hdt || rmc || psxn);
         }},
    };
    ASSERT_EQ(std::size(cases), std::size(kModelSensors));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        std::unique_ptr<CSerialSensorConfig> reader(c.makeReader());
        Fetch(c.id, reader.get());
        // What every model reads through the generic reader.
        long baud = 0, dataBits = 0, stopBits = -1, parity = -1, flow = -1;
        EXPECT_TRUE(reader->GetPortSettings(&baud, &dataBits, &stopBits, &parity, &flow));
        EXPECT_EQ(baud, 9600);
        EXPECT_EQ(dataBits, 8);
        EXPECT_EQ(stopBits, 0);
        EXPECT_EQ(parity, 0);
        EXPECT_EQ(flow, 0);
        BOOL timing = TRUE, state = TRUE, comport = TRUE, msp = TRUE;
        long maxSize = 0;
        EXPECT_TRUE(reader->GetDebugSettings(&timing, &state, &comport, &maxSize, &msp));
        EXPECT_FALSE(timing || state || comport || msp);
        EXPECT_EQ(maxSize, 100000);
        BOOL escapes = TRUE, invalid = TRUE, trim = TRUE;
        long termination = 0;
        EXPECT_TRUE(reader->GetFormatSettings(&escapes, &invalid, &termination, &trim));
        c.check(*reader);
    }
}

}  // namespace model_readers_test
