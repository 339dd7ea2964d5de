// What the serial sensor tests share: the sensor's configuration (SerialConfigSupport.h), a serial
// sensor whose configuration comes from its node instead of the configuration manager, and a
// sensor on the far end of a pseudo-terminal.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/VarClass.h"
#include "clients/ConfigManagerClient.h"
#include "platform/board/simboard.h"
#include "platform/testsupport/PseudoTerminalPeer.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "sensors/lineprobe/SerialSensor.h"
#include "sensors/lineprobe/tests/SerialConfigSupport.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlLayoutSerial.h"
#include "xmlmodel/XmlProperty.h"

namespace serialtest {

// A serial sensor whose node configuration is the test's node.
class CTestSerialSensor : public CSerialSensor {
public:
    CTestSerialSensor(CXmlLayoutSerial* serial, CXmlLayoutSerialSensor* layout, CConfigManagerClient* config,
                      CXmlNodeConfig* node)
        : CSerialSensor(serial, layout, config, nullptr) {
        VariantInit(&m_Node);
        StoreVARClass(node, &m_Node);
    }
    ~CTestSerialSensor() override {
        StopThreads();
        VariantClear(&m_Node);
    }
    BOOL LoadConfig() override { return RetrieveVARClass(m_pSensorConfig, &m_Node); }
    CSensorDataValues& ParseRecord() { return m_ParseRecord; }
    int CurrentLine() const { return m_nCurrentLine; }
    int PointCounter() const { return m_nPointCounter; }

private:
    VARIANT m_Node;
};

// One sensor with its layout, configuration and the pseudo-terminal peer on COM3, on a device
// folder of its own: the files the sensor writes (its logs, also the line an Init writes when the
// timing log is off) go with the rig and never reach another test.
struct Rig {
    Rig(const std::vector<std::vector<LONG>>& lines, LONG delimiterID, int channels, Settings settings = DefaultSettings(),
        const char* sensorID = "S1")
        : peer(kPort), config("test.dll") {
        MakeLayout(serial, lines, delimiterID, channels, kPort, sensorID);
        node.reset(MakeNode(sensorID, settings, channels));
        sensor = std::make_unique<CTestSerialSensor>(&serial, serial.m_Sensors.GetAt(0), &config, node.get());
    }
    ~Rig() { sensor.reset(); }

    platform::ScopedDeviceFolder folder{"kelp-serial-rig"};  // first made, last gone
    kelptest::PseudoTerminalPeer peer;
    CXmlLayoutSerial serial;
    CConfigManagerClient config;
    std::unique_ptr<CXmlNodeConfig> node;
    std::unique_ptr<CTestSerialSensor> sensor;
};

inline VARIANT TimeVariant(const CSystemTime& t) {
    VARIANT v;
    VariantInit(&v);
    CSystemTime copy = t;
    StoreVARClass(&copy, &v);
    return v;
}

// Waits (bounded) until the sensor reports data ready; then fetches the values.
inline LONG WaitForRecord(CSerialSensor& sensor, CSensorDataValues* values, int deadlineMs = 15000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    VARIANT_BOOL ready = 0;
    while (std::chrono::steady_clock::now() < end) {
        sensor.IsMeasurementReady(&ready);
        if (ready) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    VARIANT v;
    VariantInit(&v);
    const LONG code = sensor.WaitForMeasuredParameters(&v);
    RetrieveVARClass(values, &v);
    VariantClear(&v);
    return code;
}

// One measurement requested for `when` while `play` acts the peer on a thread of its own (joined
// before it returns): WaitForRecord's code, or the request's own when the request is refused.
template <class Play>
LONG MeasureWithPeer(CSerialSensor& sensor, const CSystemTime& when, Play&& play, CSensorDataValues* values) {
    std::thread peer(std::forward<Play>(play));
    VARIANT t = TimeVariant(when);
    const LONG started = sensor.RequestMeasurements(&t);
    VariantClear(&t);
    const LONG code = started != 0 ? started : WaitForRecord(sensor, values);
    peer.join();
    return code;
}

template <class Condition>
bool WaitUntil(Condition&& condition, int deadlineMs = 15000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

}  // namespace serialtest
