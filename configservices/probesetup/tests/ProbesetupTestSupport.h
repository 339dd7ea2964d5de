// What the installed-sensors service's tests share: a fixture with its own device folder in which
// the service and, on request, the layout manager (with its host program) are registered; layouts
// with sensor groups; the channel-defaults file; and a node dumped as text lines for table-wise
// comparison.
//
// Dump lines: "NODE id|Descr|ProdName|ProdNo|SerialNo|NodeTypeID|IsSensor", "CC id Descr",
// "PC id Descr", then one line per property "ID|Descr|Type|Access|Default|Unit|Min|Max|Enum|Other"
// with the empty fields at the end left out. Access "R%d" when the write level is below 1, else
// "R%dW%d"; Other "dep N" for an EnableDependencyID.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/VarClass.h"
#include "clients/LayoutManagerClient.h"
#include "interfaces/IConfigService.h"
#include "platform/runtime/com.h"
#include "platform/device/device.h"
#include "platform/runtime/oleauto.h"
#include "platform/testsupport/ErrorLogTestSupport.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlLayout.h"

namespace probesetuptest {

inline constexpr const char* kServiceLibrary = "\\Windows\\probesetup.dll";
inline constexpr const char* kLayoutLibrary = "\\Windows\\rigmap.dll";
inline constexpr const char* kLayoutHost = "\\Windows\\rigmapd.exe";
inline constexpr const char* kDefaultsFile = "\\Windows\\QD40KM73ChannelDefaults.xml";

// ---------------------------------------------------------------------------------------------
// Layouts

inline void AddSensor(CXmlLayoutSensorGroupDef& group, const char* id, const char* productName,
                      const char* productNumber, const char* serialNumber, LONG nodeType = -1) {
    auto* sensor = new CXmlLayoutSensor(id);
    sensor->m_ProductName.SetValue(productName);
    sensor->m_ProductNumber.SetValue(productNumber);
    sensor->m_SerialNumber.SetValue(serialNumber);
    sensor->m_NodeTypeID.SetInt(nodeType);
    group.m_Sensors.Add(sensor);
}

inline void AddChannel(CXmlLayoutSensorGroupDef& group, const char* sensorID, const char* paramName,
                       LONG channelNumber = -1, LONG channelType = -1) {
    auto* channel = new CXmlLayoutChannel();
    channel->SetChannelNumber(channelNumber);
    channel->m_SensorID.SetValue(sensorID);
    channel->m_ParamName.SetValue(paramName);
    channel->m_ChannelTypeID.SetInt(channelType);
    group.m_Channels.Add(channel);
}

inline void ClearGroups(CXmlLayoutHardware& hardware) {
    for (CXmlLayoutSensorGroupDef* group : {&hardware.m_QD40KM73, &hardware.m_Analog, &hardware.m_Digital}) {
        group->m_Sensors.RemoveAll();
        group->m_Channels.RemoveAll();
    }
    hardware.m_Serial.m_Sensors.RemoveAll();
    hardware.m_Serial.m_Channels.RemoveAll();
}

// ---------------------------------------------------------------------------------------------
// Dumps

inline std::string Access(LONG r, LONG w) {
    return w < 1 ? "R" + std::to_string(r) : "R" + std::to_string(r) + "W" + std::to_string(w);
}

inline std::string Row(const CXmlProperty& p) {
    std::string values;
    for (int k = 0; k < p.GetInstanceCount(); ++k)
        values += (k ? ";" : "") + p.GetInstance(k)->ValueToString().str();
    std::string row = std::to_string(p.GetID()) + "|" + p.GetDescr().str() + "|" +
                      CXmlProperty::TypeToString(p.GetType()).str() + "|" +
                      Access(p.GetReadLevel(), p.GetWriteLevel()) + "|" + values + "|" + p.GetUnit().str() + "|" +
                      p.GetMin().str() + "|" + p.GetMax().str() + "|" + p.GetEnumText().str() + "|" +
                      (p.GetEnableDependencyID() >= 0 ? "dep " + std::to_string(p.GetEnableDependencyID()) : "");
    while (!row.empty() && row.back() == '|') row.pop_back();
    return row;
}

// The node's lines with each property as `row` writes it (tests that compare more attributes than
// Row give their own).
template <class RowOf>
std::vector<std::string> DumpWith(const CXmlNodeConfig& node, RowOf row) {
    std::vector<std::string> lines;
    lines.push_back("NODE " + node.GetNodeID().str() + "|" + node.GetDescr().str() + "|" + node.GetProdName().str() +
                    "|" + node.GetProdNo().str() + "|" + node.GetSerialNo().str() + "|" +
                    std::to_string(node.GetNodeTypeID()) + "|" + (node.IsSensor() ? "sensor" : "not a sensor"));
    for (int c = 0; c < node.GetChildCount(); ++c) {
        const CXmlConfigCategory* cc = node.GetConfigCategory(c);
        lines.push_back("CC " + std::to_string(cc->GetID()) + " " + cc->GetDescr().str());
        for (int i = 0; i < cc->GetChildCount(); ++i) {
            const CXmlPropertyCategory* pc = cc->GetPropertyCategory(i);
            lines.push_back("PC " + std::to_string(pc->GetID()) + " " + pc->GetDescr().str() +
                            (pc->GetInstanceCountElement() ? " [multi-instance]" : ""));
            for (int k = 0; k < pc->GetChildCount(); ++k)
                lines.push_back(row(*static_cast<const CXmlProperty*>(pc->GetChild(k))));
        }
    }
    return lines;
}

inline std::vector<std::string> Dump(const CXmlNodeConfig& node) {
    return DumpWith(node, [](const CXmlProperty& p) { return Row(p); });
}

// Line-by-line comparison that names the first differing line.
inline void ExpectLines(const std::vector<std::string>& actual, const std::vector<std::string>& expected,
                        const std::string& what) {
    const size_t n = std::max(actual.size(), expected.size());
    for (size_t i = 0; i < n; ++i) {
        const std::string a = i < actual.size() ? actual[i] : "<none>";
        const std::string e = i < expected.size() ? expected[i] : "<none>";
        if (a != e) {
            ADD_FAILURE() << what << ", line " << i << ":\n  actual:   " << a << "\n  expected: " << e;
            return;
        }
    }
}

// Writes (or, for nullptr, removes) the channel-defaults file of the device.
inline void WriteChannelDefaults(const char* text) {
    const std::string path = platform::DevicePathToHost(kDefaultsFile);
    if (text == nullptr) {
        std::remove(path.c_str());
        return;
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The log lines written after the first `from`, without those of the category `except`.
inline std::vector<kelptest::LogLine> LogLinesFrom(size_t from, const std::string& except = std::string()) {
    const std::vector<kelptest::LogLine> all = kelptest::LogLines();
    std::vector<kelptest::LogLine> lines;
    for (size_t i = from; i < all.size(); ++i)
        if (except.empty() || all[i].category != except) lines.push_back(all[i]);
    return lines;
}

// ---------------------------------------------------------------------------------------------
// The fixture

class ProbesetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(kelptest::EnterHostTest({kServiceLibrary}));
    }

    void TearDown() override {
        m_services.clear();
        m_layout.reset();
        EXPECT_TRUE(kelptest::LeaveHostTest(m_folder.path())) << "a host program did not end with its last client";
    }

    // Registers the layout manager and hands it the hardware layout that `make` shapes from the
    // default one (the connection is kept for the rest of the test).
    template <class Make>
    void SetLayout(Make make) {
        if (!m_layout) {
            ASSERT_EQ(platform::RegisterComponentLibrary(kLayoutLibrary), S_OK);
            ASSERT_EQ(kelptest::RunProgram(kLayoutHost, {"/RegServer"}), 0);
            m_layout = std::make_unique<CLayoutManagerClient>("probesetup_tests");
            ASSERT_TRUE(m_layout->Create(TRUE, nullptr));
            const LONG init = m_layout->Init();  // -300: no stored layout yet, the default was made
            ASSERT_TRUE(init == 0 || init == -300) << init;
        }
        CXmlLayout layout;
        ASSERT_EQ(m_layout->GetLayoutObject(&layout), 0);
        make(layout.m_HardwareLayout);
        ASSERT_EQ(m_layout->SetLayoutObject(&layout), 0);
    }

    IConfigService* NewService() {
        CComPtr<IConfigService> service;
        EXPECT_EQ(service.CoCreateInstance(CLSID_ProbesetupConfigService, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        m_services.push_back(service);
        return service;
    }

    static LONG Init(IConfigService* service) {
        LONG result = -1000;
        EXPECT_EQ(service->Init(&result), S_OK);
        return result;
    }

    static LONG NodeCount(IConfigService* service) {
        LONG count = -1;
        LONG code = -1000;
        EXPECT_EQ(service->GetNumberOfNodes(&count, &code), S_OK);
        EXPECT_EQ(code, 0);
        return count;
    }

    static std::vector<std::string> NodeLines(IConfigService* service, LONG index) {
        CXmlNodeConfig node;
        CComVariant v;
        LONG code = -1000;
        EXPECT_EQ(service->GetNodeConfigObject(index, &v, &code), S_OK);
        EXPECT_EQ(code, 0) << "node " << index;
        EXPECT_TRUE(RetrieveVARClass(&node, &v));
        return Dump(node);
    }

    platform::ScopedDeviceFolder m_folder{"kelp-probesetup"};
    std::vector<CComPtr<IConfigService>> m_services;
    std::unique_ptr<CLayoutManagerClient> m_layout;
};

}  // namespace probesetuptest
