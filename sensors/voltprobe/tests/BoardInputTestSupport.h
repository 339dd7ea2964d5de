// What the tests of the board-input services (voltprobe, switchprobe) share: a fixture with its own
// device folder in which the real layout and configuration managers (with their host programs), the
// configuration manager's fake configuration services and the service under test are registered;
// a builder of the sensors' configuration nodes as the installed-sensors configuration service
// makes them; layout sensors and channels; the results the simulated "MSP1:" gives back (also for
// the sensor manager's tests with the real board-input services).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/MSPDriverWrapper.h"
#include "clients/ConfigManagerClient.h"
#include "clients/LayoutManagerClient.h"
#include "clients/SensorServiceComponent.h"
#include "components/config/tests/ConfigTestSupport.h"
#include "components/config/tests/fakeconfigservices.h"
#include "platform/device/device.h"
#include "platform/board/simboard.h"
#include "platform/testsupport/ErrorLogTestSupport.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlLayout.h"

namespace boardinputtest {

namespace sb = platform::simboard;

// A sensor node with config categories 1 and 2, properties added by category and name.
class NodeBuilder {
public:
    explicit NodeBuilder(const char* id)
        : m_node(new CXmlNodeConfig(id, "Sensor", "KS-Test", "4711", "99", 0, TRUE, 1, -1)) {
        for (LONG c : {0, 1, 2, 3}) m_node->AddChild(new CXmlConfigCategory(c, "Category"));
        Set(1, "Mandatory", "Node Description", "VT_BSTR", "Test sensor");
    }
    NodeBuilder& Set(LONG configCategory, const std::string& category, const std::string& name, const char* type,
                     const char* value) {
        auto* config = dynamic_cast<CXmlConfigCategory*>(m_node->GetChildByID(configCategory));
        CXmlPropertyCategory* group = nullptr;
        for (int i = 0; i < config->GetChildCount(); ++i) {
            auto* g = dynamic_cast<CXmlPropertyCategory*>(config->GetChild(i));
            if (g != nullptr && g->GetDescr() == category.c_str()) group = g;
        }
        if (group == nullptr) {
            group = new CXmlPropertyCategory(config->GetChildCount(), category.c_str(), FALSE);
            config->AddChild(group);
        }
        auto* property = new CXmlProperty(group->GetChildCount(), name.c_str(), type, 1, 2);
        group->AddChild(property);
        property->SetInstanceValue(0, value, FALSE);
        return *this;
    }
    CXmlNodeConfig* Take() { return m_node.release(); }

private:
    std::unique_ptr<CXmlNodeConfig> m_node;
};

inline CComVariant TimeVariant(const CSystemTime& time) {
    CComVariant v;
    CSystemTime copy(time);
    EXPECT_TRUE(StoreVARClass(&copy, &v));
    return v;
}

template <class T>
void SetResult(const char* key, unsigned channel, const T& block) {
    sb::Bytes bytes(sizeof(T));
    std::memcpy(bytes.data(), &block, sizeof(T));
    sb::SetValue("MSP1:", sb::ChannelKey(key, channel), bytes);
}

template <class T>
T StoredBlock(const char* key, unsigned channel) {
    T block{};
    sb::Bytes bytes = sb::GetValue("MSP1:", sb::ChannelKey(key, channel));
    std::memcpy(&block, bytes.data(), std::min(bytes.size(), sizeof(T)));
    return block;
}

inline MspEntry Entry(BYTE status, LONG ms, float value) {
    MspEntry e{};
    e.status = status;
    e.ms = ms;
    e.value.f = value;
    return e;
}

inline MspEntry LongEntry(BYTE status, LONG ms, LONG value) {
    MspEntry e{};
    e.status = status;
    e.ms = ms;
    e.value.l = value;
    return e;
}

// A sensor of the layout's group (its product number only when one is given).
inline void AddLayoutSensor(CXmlLayoutSensorGroupDef& group, const char* id, const char* name = "Probe",
                            const char* number = nullptr, const char* serial = "7") {
    auto* sensor = new CXmlLayoutSensor(id);
    sensor->m_ProductName.SetValue(name);
    if (number != nullptr) sensor->m_ProductNumber.SetValue(number);
    sensor->m_SerialNumber.SetValue(serial);
    group.m_Sensors.Add(sensor);
}

// A channel of the layout's group, measured by the sensor `sensorID` (type -1: none given).
inline void AddLayoutChannel(CXmlLayoutSensorGroupDef& group, const char* sensorID, LONG number, const char* name,
                             LONG type = -1) {
    auto* channel = new CXmlLayoutChannel();
    channel->SetChannelNumber(number);
    channel->m_SensorID.SetValue(sensorID);
    channel->m_ParamName.SetValue(name);
    channel->m_ChannelTypeID.SetInt(type);
    group.m_Channels.Add(channel);
}

// Sets the device clock to a UTC time (the logger's clock; the host's stays).
inline void SetDeviceClock(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
    SYSTEMTIME t{};
    t.wYear = year;
    t.wMonth = month;
    t.wDay = day;
    t.wHour = hour;
    t.wMinute = minute;
    t.wSecond = second;
    ASSERT_TRUE(SetSystemTime(&t));
}

class BoardInputServiceTest : public ::testing::Test {
protected:
    explicit BoardInputServiceTest(const char* library) : m_library(library) {}

    void SetUp() override {
        sb::Reset();
        ASSERT_NO_FATAL_FAILURE(kelptest::EnterHostTest(
            {kFakeConfigServicesLibrary, configtest::kManagerLibrary, configtest::kLayoutLibrary, m_library},
            {configtest::kLayoutHost, configtest::kManagerHost}));
        ASSERT_TRUE(CreateDirectory(kFakeConfigServicesFolder, nullptr));
    }

    void TearDown() override {
        m_service.reset();
        m_config.reset();
        m_layout.reset();
        EXPECT_TRUE(kelptest::LeaveHostTest(m_folder.path())) << "a host program did not end with its last client";
    }

    // Gives the installed-sensors service its nodes, the layout manager the layout and starts the
    // configuration manager; then creates the service by its ProgID and initialises it.
    LONG StartService(const char* progId, const std::vector<CXmlNodeConfig*>& nodes,
                      const std::function<void(CXmlLayoutHardware&)>& layoutSetup) {
        configtest::SetServiceNodes("probesetup", nodes);
        m_layout = std::make_unique<CLayoutManagerClient>("boardinput_tests");
        EXPECT_TRUE(m_layout->Create(TRUE, nullptr));
        CXmlLayout layout;
        m_layout->GetLayoutObject(&layout);
        layoutSetup(layout.m_HardwareLayout);
        m_layout->SetLayoutObject(&layout);
        m_config = std::make_unique<CConfigManagerClient>("boardinput_tests");
        EXPECT_TRUE(m_config->Create(TRUE, nullptr));
        EXPECT_EQ(m_config->Init(), 0);
        m_service = std::make_unique<CSensorServiceComponent>("boardinput_tests");
        EXPECT_TRUE(m_service->CreateInstance(progId, IID_ISensorService, FALSE));
        return m_service->Init();
    }

    // The values of one wait, and the parameters by ID.
    LONG Wait(CSensorDataValues* values, LONG index = 0) { return m_service->WaitForMeasuredParameters(index, values); }

    static bool Logged(const std::string& text) {
        for (const auto& line : kelptest::LogLines())
            if (line.text == text) return true;
        return false;
    }

    platform::ScopedDeviceFolder m_folder{"kelp-boardinput"};
    const char* m_library;
    std::unique_ptr<CLayoutManagerClient> m_layout;
    std::unique_ptr<CConfigManagerClient> m_config;
    std::unique_ptr<CSensorServiceComponent> m_service;
};

}  // namespace boardinputtest
