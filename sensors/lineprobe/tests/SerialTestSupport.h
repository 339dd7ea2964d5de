// What the serial sensor tests share: a node configuration built from a table of settings, a serial
// layout with one custom-format sensor on COM3, a serial sensor whose configuration comes from
// that node instead of the configuration manager, and a sensor on the far end of a pseudo-terminal.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/VarClass.h"
#include "common/clients/ConfigManagerClient.h"
#include "platform/simboard.h"
#include "platform/testsupport/PseudoTerminalPeer.h"
#include "sensors/lineprobe/SerialSensor.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlLayoutSerial.h"
#include "xmlmodel/XmlProperty.h"

namespace serialtest {

constexpr unsigned kPort = 3;

// category -> property -> (type, value text)
using Settings = std::map<std::string, std::map<std::string, std::pair<std::string, std::string>>>;

// A sensor that answers a poll: no power switching, wake-up character 'W' with 50 ms delay, poll
// command "?Q" (CR LF), no inhibit window, a 3 s receive window ended by the first message.
inline Settings DefaultSettings() {
    return {
        {"Port Settings",
         {{"Baud Rate", {"VT_I4", "9600"}}, {"Data Bits", {"VT_I4", "8"}}, {"Stop Bits", {"VT_I4", "0"}},
          {"Parity", {"VT_I4", "0"}}, {"Flow Control", {"VT_I4", "0"}}}},
        {"Power Settings",
         {{"Enable Power Control", {"VT_BOOL", "false"}}, {"Continuous Power", {"VT_BOOL", "false"}},
          {"Warm up Time", {"VT_I4", "0"}}, {"Minimum Power off Time", {"VT_I4", "100"}},
          {"Enable Soft Start", {"VT_BOOL", "false"}}, {"Soft Start Time", {"VT_I4", "0"}},
          {"Auto Reset on Error", {"VT_BOOL", "false"}}}},
        {"Wake up Settings",
         {{"Enable Wake up Control", {"VT_BOOL", "true"}}, {"Wake up Char", {"VT_UI1", "87"}},
          {"Wake up Char Delay", {"VT_I4", "50"}}}},
        {"Sensor Session Settings", {{"Enable Session Control", {"VT_BOOL", "false"}}}},
        {"Poll Data Settings",
         {{"Enable Poll Data Control", {"VT_BOOL", "true"}}, {"Poll Data Command", {"VT_BSTR", "?Q"}},
          {"Data Inhibit Window", {"VT_I4", "0"}}, {"Data off Command", {"VT_BSTR", ""}}}},
        {"Data Receive Settings", {{"Data Receive Window", {"VT_I4", "3000"}}, {"Use Data", {"VT_I4", "0"}}}},
        {"Debug Settings",
         {{"Enable Timing Log", {"VT_BOOL", "false"}}, {"Enable State Machine Log", {"VT_BOOL", "false"}},
          {"Enable COM Port Log", {"VT_BOOL", "false"}}, {"Log Files Max Size", {"VT_I4", "-1"}},
          {"Disable MSP Scheduler", {"VT_BOOL", "true"}}}},
    };
}

inline CXmlNodeConfig* MakeNode(const std::string& id, const Settings& settings, int outputs) {
    auto* node = new CXmlNodeConfig(id.c_str(), "Test sensor", "Probe", "P1", "7", 0, TRUE, 1, -1);
    auto* c1 = new CXmlConfigCategory(1, "Sensor");
    auto* c2 = new CXmlConfigCategory(2, "Output");
    node->AddChild(c1);
    node->AddChild(c2);
    LONG categoryID = 0;
    for (const auto& [category, properties] : settings) {
        auto* pc = new CXmlPropertyCategory(categoryID++, category.c_str());
        c1->AddChild(pc);
        LONG propertyID = 0;
        for (const auto& [name, value] : properties) {
            auto* p = new CXmlProperty(propertyID++, name.c_str(), value.first.c_str(), 1, 2);
            pc->AddChild(p);
            p->SetInstanceValue(0, value.second.c_str(), FALSE);
        }
    }
    auto* enables = new CXmlPropertyCategory(0, "Output Parameters");
    c2->AddChild(enables);
    for (int i = 0; i < outputs; ++i) {
        CString name;
        name.Format("Enable P%d", i);
        auto* p = new CXmlProperty(i, name, "VT_BOOL", 1, 2);
        enables->AddChild(p);
        p->SetInstanceValue(0, "true", FALSE);
    }
    return node;
}

// The serial layout: sensor "S1" on COM3 with the custom format "CF1" (one message line per
// entry of `lines`) and `channels` VT_R4 channels P0, P1, ...
inline void MakeLayout(CXmlLayoutSerial& serial, const std::vector<std::vector<LONG>>& lines, LONG delimiterID,
                       int channels, LONG comPort = kPort, const char* sensorID = "S1") {
    auto* format = new CXmlLayoutCustomFormat();
    format->SetID("CF1");
    format->m_VersionCode.SetValue("1");
    format->m_MessageDelimiterID.SetInt(delimiterID);
    for (size_t i = 0; i < lines.size(); ++i) {
        auto* line = new CXmlLayoutMessageLine();
        line->SetIndex(static_cast<LONG>(i));
        for (LONG e : lines[i]) line->m_Elements.AddValue(e);
        format->m_MessageLines.Add(line);
    }
    serial.m_CustomFormats.Add(format);
    auto* sensor = new CXmlLayoutSerialSensor(sensorID);
    sensor->m_ProductName.SetValue("Probe");
    sensor->m_SerialNumber.SetValue("7");
    sensor->m_ComPort.SetInt(comPort);
    sensor->m_ComPortModeID.SetInt(0);
    sensor->m_FormatTypeID.SetInt(LAYOUT_FORMAT_TYPE_CUSTOM);
    sensor->m_FormatID.SetValue("CF1");
    serial.m_Sensors.Add(sensor);
    for (int i = 0; i < channels; ++i) {
        auto* channel = new CXmlLayoutChannel();
        channel->SetChannelNumber(i);
        channel->m_SensorID.SetValue(sensorID);
        CString name;
        name.Format("P%d", i);
        channel->m_ParamName.SetValue(name);
        channel->m_Type.SetValue("VT_R4");
        serial.m_Channels.Add(channel);
    }
}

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

// One sensor with its layout, configuration and the pseudo-terminal peer on COM3.
struct Rig {
    Rig(const std::vector<std::vector<LONG>>& lines, LONG delimiterID, int channels, Settings settings = DefaultSettings(),
        const char* sensorID = "S1")
        : peer(kPort), config("test.dll") {
        MakeLayout(serial, lines, delimiterID, channels, kPort, sensorID);
        node.reset(MakeNode(sensorID, settings, channels));
        sensor = std::make_unique<CTestSerialSensor>(&serial, serial.m_Sensors.GetAt(0), &config, node.get());
    }
    ~Rig() { sensor.reset(); }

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
