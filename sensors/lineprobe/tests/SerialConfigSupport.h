// The configuration of a serial sensor for tests, shared by the serial sensor's tests and the
// sensor manager's tests with the real serial sensor service: a node configuration built from a
// table of settings, and a serial layout with one custom-format sensor.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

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

}  // namespace serialtest
