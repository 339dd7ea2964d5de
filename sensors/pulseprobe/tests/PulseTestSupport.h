// What the pulse-format service's tests share: a fixture with its own device folder in which the
// real layout and configuration managers (as local servers) run on the fake configuration services,
// the layout of a QD40/KM73 installation, the configuration nodes the installed-sensors service
// builds for it (category, property-category and property names as that service gives them), the
// service created by ProgID through its client wrapper as the sensor manager does, and an LM7140
// simulator on COM3.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "clients/ConfigManagerClient.h"
#include "clients/LayoutManagerClient.h"
#include "clients/SensorServiceComponent.h"
#include "components/config/tests/ConfigTestSupport.h"
#include "components/config/tests/fakeconfigservices.h"
#include "platform/runtime/com.h"
#include "platform/files/files.h"
#include "platform/board/simboard.h"
#include "platform/testsupport/ErrorLogTestSupport.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/testsupport/PseudoTerminalPeer.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "sensors/pulseprobe/tests/LM7140Simulator.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlLayout.h"
#include "xmlmodel/XmlProperty.h"

namespace pulsetest {

inline constexpr const char* kPulseLibrary = "\\Windows\\pulseprobe.dll";
inline constexpr const char* kProductNumber = "KS8";
inline constexpr const char* kSerialNumber = "77";

struct ChannelDef {
    int number;
    const char* sensorID;
    const char* name;
    int typeID;
    const char* coefficients;  // c0;c1;c2;c3
    const char* rangeMax;
};

inline CXmlPropertyCategory* AddCategory(CXmlConfigCategory* parent, const char* descr) {
    auto* category = new CXmlPropertyCategory(static_cast<LONG>(parent->GetChildCount()), descr, FALSE);
    parent->AddChild(category);
    return category;
}

inline void AddValue(CXmlPropertyCategory* category, const char* descr, const char* type, const char* value) {
    auto* p = new CXmlProperty(static_cast<LONG>(category->GetChildCount()), descr, type, 1, 2);
    category->AddChild(p);
    p->SetInstanceValue(0, value, FALSE);
}

// A sensor's node: "Mandatory" and one "<name> Calculations" per channel in category 1, "Output
// Parameters" with "Enable <name>" and "Enable <name> Raw data" in category 2.
inline CXmlNodeConfig* MakeSensorNode(const char* id, const std::vector<ChannelDef>& channels) {
    auto* node = new CXmlNodeConfig(id, "QD40 sensor", "QD40", "4021", "5", 0, FALSE, 1, -1);
    auto* c1 = new CXmlConfigCategory(1, "Sensor");
    auto* c2 = new CXmlConfigCategory(2, "Output");
    node->AddChild(c1);
    node->AddChild(c2);
    AddValue(AddCategory(c1, "Mandatory"), "Node Description", "VT_BSTR", "Pulse sensor");
    CXmlPropertyCategory* outputs = AddCategory(c2, "Output Parameters");
    for (const ChannelDef& c : channels) {
        if (std::string(c.sensorID) != id) continue;
        const std::string name = c.name;
        CXmlPropertyCategory* calc = AddCategory(c1, (name + " Calculations").c_str());
        AddValue(calc, "Unit", "VT_BSTR", "u");
        AddValue(calc, "Range Min", "VT_BSTR", "0");
        AddValue(calc, "Range Max", "VT_BSTR", c.rangeMax);
        AddValue(calc, "Coefficients", "VT_R4 | VT_ARRAY", c.coefficients);
        AddValue(outputs, ("Enable " + name).c_str(), "VT_BOOL", "true");
        AddValue(outputs, ("Enable " + name + " Raw data").c_str(), "VT_BOOL", "true");
    }
    return node;
}

// The instrument's own node with its "Debug Settings".
inline CXmlNodeConfig* MakeInstrumentNode(bool demo) {
    auto* node = new CXmlNodeConfig("KS8-77", "Platform", "KS-Test", "4711", "99", 0, FALSE, 1, -1);
    auto* c1 = new CXmlConfigCategory(1, "Platform");
    node->AddChild(c1);
    CXmlPropertyCategory* debug = AddCategory(c1, "Debug Settings");
    AddValue(debug, "Enable QD40KM73 Log", "VT_BOOL", "true");
    AddValue(debug, "Log Files Max Size", "VT_I4", "100000");
    AddValue(debug, "Enable QD40KM73 Demo Mode", "VT_BOOL", demo ? "true" : "false");
    return node;
}

inline std::vector<kelptest::LogLine> PulseLines(const std::string& text) {
    std::vector<kelptest::LogLine> found;
    for (const kelptest::LogLine& line : kelptest::LogLines())
        if (line.text.find(text) != std::string::npos) found.push_back(line);
    return found;
}

// The per-channel scan time of the module in the tests (the product's default is 4000 ms).
constexpr long long kTestChannelMs = 1000;

class PulseServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::simboard::Reset();
        kelptest::EnterHostTest(
            {kFakeConfigServicesLibrary, configtest::kManagerLibrary, configtest::kLayoutLibrary, kPulseLibrary},
            {configtest::kLayoutHost, configtest::kManagerHost});
        if (HasFatalFailure()) return;
        // A module that scans a channel in a second instead of four keeps the tests short; the
        // leads and time offsets follow the setting.
        ASSERT_TRUE(platform::SetDeviceSetting("LM7140ChannelTimeMs", std::to_string(kTestChannelMs)));
        ASSERT_TRUE(CreateDirectory(kFakeConfigServicesFolder, nullptr));
        ASSERT_TRUE(m_peer.ok());
    }

    void TearDown() override {
        m_simulator.Stop();
        m_service.reset();
        m_config.reset();
        m_layout.reset();
        EXPECT_TRUE(kelptest::LeaveHostTest(m_folder.path())) << "a host program did not end with its last client";
    }

    // The installation: the channels' layout and nodes, the reference reading, demo mode.
    void Install(const std::vector<const char*>& sensors, const std::vector<ChannelDef>& channels,
                 const char* reference = "500", bool demo = false) {
        std::vector<CXmlNodeConfig*> nodes;
        for (const char* id : sensors) nodes.push_back(MakeSensorNode(id, channels));
        configtest::SetServiceNodes("probesetup", nodes);
        configtest::SetServiceNodes("unitsetup", {MakeInstrumentNode(demo)});
        m_layout = std::make_unique<CLayoutManagerClient>("pulseprobe_tests");
        ASSERT_TRUE(m_layout->Create(TRUE, nullptr));
        // Builds the instrument's parts (its files cannot all be written in a test device).
        m_layout->Init();
        CXmlLayout layout;
        m_layout->GetLayoutObject(&layout);
        CXmlLayoutInstrument& instrument = layout.m_HardwareLayout.m_Instrument;
        instrument.m_ProductNumber.SetValue(kProductNumber);
        instrument.m_SerialNumber.SetValue(kSerialNumber);
        CXmlLayoutInstrumentPart* part = instrument.m_Parts.GetPart("QD40KM73 Logger");
        ASSERT_NE(part, nullptr);
        part->m_Installed.SetBool(TRUE);
        part->m_Reference.SetValue(reference);
        CXmlLayoutSensorGroupDef& group = layout.m_HardwareLayout.m_QD40KM73;
        group.m_Sensors.RemoveAll();
        group.m_Channels.RemoveAll();
        for (const char* id : sensors) {
            auto* sensor = new CXmlLayoutSensor(id);
            sensor->m_ProductName.SetValue("QD40");
            sensor->m_ProductNumber.SetValue("4021");
            sensor->m_SerialNumber.SetValue("5");
            group.m_Sensors.Add(sensor);
        }
        for (const ChannelDef& c : channels) {
            auto* channel = new CXmlLayoutChannel();
            channel->SetChannelNumber(c.number);
            channel->m_SensorID.SetValue(c.sensorID);
            channel->m_ParamName.SetValue(c.name);
            channel->m_ChannelTypeID.SetInt(c.typeID);
            group.m_Channels.Add(channel);
        }
        m_layout->SetLayoutObject(&layout);
        m_config = std::make_unique<CConfigManagerClient>("pulseprobe_tests");
        ASSERT_TRUE(m_config->Create(TRUE, nullptr));
        ASSERT_EQ(m_config->Init(), 0);
        m_service = std::make_unique<CSensorServiceComponent>("pulseprobe_tests");
        ASSERT_TRUE(m_service->CreateInstance("pulseprobe.SensorService", IID_ISensorService, FALSE));
    }

    // As the sensor manager waits for one sensor: polls ready, then fetches.
    LONG Collect(LONG index, CSensorDataValues* values, int deadlineMs = 60000) {
        BOOL ready = FALSE;
        kelptest::WaitUntil([&] { return m_service->IsMeasurementReady(index, &ready) == 0 && ready; }, deadlineMs);
        return m_service->WaitForMeasuredParameters(index, values);
    }

    platform::ScopedDeviceFolder m_folder{"kelp-pulse"};
    kelptest::PseudoTerminalPeer m_peer{3};
    LM7140Simulator m_simulator{m_peer};
    std::unique_ptr<CLayoutManagerClient> m_layout;
    std::unique_ptr<CConfigManagerClient> m_config;
    std::unique_ptr<CSensorServiceComponent> m_service;
};

}  // namespace pulsetest
