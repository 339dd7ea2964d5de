// What the device configuration service's tests share: a fixture with its own device folder in
// which the service and the layout manager (with its host program) are registered, layouts to
// hand to the layout manager, and a dump of a node as text lines for table-wise comparison.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/VarClass.h"
#include "clients/LayoutManagerClient.h"
#include "interfaces/IConfigService.h"
#include "platform/runtime/com.h"
#include "platform/runtime/oleauto.h"
#include "platform/board/simboard.h"
#include "platform/testsupport/ErrorLogTestSupport.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlLayout.h"

namespace unitsetuptest {

inline constexpr const char* kServiceLibrary = "\\Windows\\unitsetup.dll";
inline constexpr const char* kLayoutLibrary = "\\Windows\\rigmap.dll";
inline constexpr const char* kLayoutHost = "\\Windows\\rigmapd.exe";

// ---------------------------------------------------------------------------------------------
// Layouts

inline CXmlLayoutModem* Modem(const char* productName, const char* productNumber, const char* serialNumber,
                              LONG type, LONG comPort, LONG mode, LONG protocol) {
    auto* modem = new CXmlLayoutModem();
    modem->m_ProductName.SetValue(productName);
    modem->m_ProductNumber.SetValue(productNumber);
    modem->m_SerialNumber.SetValue(serialNumber);
    modem->m_ModemTypeID.SetInt(type);
    modem->m_ComPort.SetInt(comPort);
    modem->m_ComPortModeID.SetInt(mode);
    modem->m_DataProtocolID.SetInt(protocol);
    return modem;
}

inline CXmlLayoutRoutingPort* RoutingPort(const char* descr, LONG comPort, LONG mode) {
    auto* port = new CXmlLayoutRoutingPort();
    port->m_Descr.SetValue(descr);
    port->m_ComPort.SetInt(comPort);
    port->m_ComPortModeID.SetInt(mode);
    return port;
}

inline void SetPart(CXmlLayoutInstrument& instrument, const char* key, BOOL installed, const char* productNumber,
                    const char* serialNumber, const char* version) {
    CXmlLayoutInstrumentPart* part = instrument.m_Parts.FindPart(key);
    if (part == nullptr) {
        part = new CXmlLayoutInstrumentPart(key, installed);
        instrument.m_Parts.AddPart(part);
    }
    part->m_Installed.SetBool(installed);
    part->m_ProductNumber.SetValue(productNumber);
    part->m_SerialNumber.SetValue(serialNumber);
    part->m_Version.SetValue(version);
}

// Every optional part: LAN chip, all three boards, two real-time ports, a modem of every type
// (with a repeated node ID and one without a port), routing ports (one repeated), a GPS sensor.
inline void MakeFullLayout(CXmlLayout& layout) {
    CXmlLayoutInstrument& instrument = layout.m_HardwareLayout.m_Instrument;
    instrument.m_ProductName.SetValue("KELPSTREAM 4100");
    instrument.m_ProductNumber.SetValue("42");
    instrument.m_SerialNumber.SetValue("7");
    instrument.m_LANSettings.m_EnableChip.SetBool(TRUE);
    SetPart(instrument, "Mainboard", TRUE, "MB100", "40001", "2.1");
    SetPart(instrument, "Extension board", TRUE, "EB200", "17", "1.0");
    SetPart(instrument, "QD40KM73 Logger", TRUE, "LM7140", "5", "3.3");

    CXmlLayoutCommunication& c = layout.m_HardwareLayout.m_Communication;
    c.m_RealTimeComPorts.RemoveAll();
    c.m_RealTimeComPorts.Add(new CXmlLayoutRealTimeComPort("RT1", "Real-time 1", 1, 0));
    c.m_RealTimeComPorts.Add(new CXmlLayoutRealTimeComPort("RT2", "Real-time 2", 2, 2));
    c.m_RealTimeComPorts.Add(new CXmlLayoutRealTimeComPort("RT3", "Real-time 3", 5, 2));  // ignored
    c.m_Modems.RemoveAll();
    c.m_Modems.Add(Modem("Null Modem", "BX050", "1", 0, 2, 1, 0));
    c.m_Modems.Add(Modem("GTX One", "GTX10", "2", 10, 3, 0, 10));
    c.m_Modems.Add(Modem("GTX Two", "GTX20", "3", 11, 3, 0, 20));
    c.m_Modems.Add(Modem("H2221 One", "H2221", "4", 20, 4, 0, 10));
    c.m_Modems.Add(Modem("H2221 Two", "H2221", "5", 21, 4, 0, 20));
    c.m_Modems.Add(Modem("Mando", "MANDO-303", "6", 30, 5, 0, 40));
    c.m_Modems.Add(Modem("Atonis", "PMAPI", "7", 31, 5, 0, 41));
    c.m_Modems.Add(Modem("Chronos", "SRT", "8", 33, 5, 0, 40));
    c.m_Modems.Add(Modem("GPS A", "GPS", "9", 40, 2, 0, 51));
    c.m_Modems.Add(Modem("GPS B", "GPS", "10", 40, 3, 0, 51));
    c.m_Modems.Add(Modem("GSM", "PYR650", "11", 50, 6, 0, 60));
    c.m_Modems.Add(Modem("Iridium", "IR9602", "12", 60, 6, 2, 10));
    c.m_Modems.Add(Modem("Null Modem again", "BX050", "1", 0, 3, 0, 0));  // the ID of the first: skipped
    c.m_Modems.Add(Modem("Unplugged", "BX050", "99", 0, 0, 0, 0));        // no port: no node
    c.m_Modems.Add(Modem("No protocol", "BX050", "98", 0, 3, 0, 777));    // unknown protocol: no node
    c.m_RoutingPorts.RemoveAll();
    c.m_RoutingPorts.Add(RoutingPort("Sonde", 4, 2));
    c.m_RoutingPorts.Add(RoutingPort("Winch", 7, 0));
    c.m_RoutingPorts.Add(RoutingPort("Sonde again", 4, 0));  // the ID of the first: skipped
    c.m_RoutingPorts.Add(RoutingPort("Nowhere", 0, 0));      // no port: no node

    CXmlLayoutSerial& serial = layout.m_HardwareLayout.m_Serial;
    serial.m_Sensors.RemoveAll();
    serial.m_Channels.RemoveAll();
    const struct {
        const char* id;
        const char* name;
        LONG comPort;
        const char* format;
    } sensors[] = {
        {"S0", "Wind", 1, "GILL_WINDSONIC"},
        {"S1", "Weather GPS", 3, "GILL_MAXIMET_200_GPS"},
        {"S2", "Position", 4, "CUSTOM"},
        {"S3", "Unplugged GPS", 0, "GILL_MAXIMET_500_GPS"},
    };
    for (const auto& s : sensors) {
        auto* sensor = new CXmlLayoutSerialSensor(s.id);
        sensor->m_ProductName.SetValue(s.name);
        sensor->m_ComPort.SetInt(s.comPort);
        sensor->m_FormatID.SetValue(s.format);
        serial.m_Sensors.Add(sensor);
    }
    for (const char* param : {"GPS Longitude", "GPS Latitude"}) {
        auto* channel = new CXmlLayoutChannel();
        channel->m_SensorID.SetValue("S2");
        channel->m_ParamName.SetValue(param);
        serial.m_Channels.Add(channel);
    }
}

// Nothing optional: no LAN chip, only the mainboard, no real-time port, modem or routing port.
inline void MakeMinimalLayout(CXmlLayout& layout) {
    CXmlLayoutInstrument& instrument = layout.m_HardwareLayout.m_Instrument;
    instrument.m_ProductName.SetValue("KELPSTREAM 4100");
    instrument.m_ProductNumber.SetValue("KLP4100");
    instrument.m_SerialNumber.SetValue("1001");
    instrument.m_LANSettings.m_EnableChip.SetBool(FALSE);
    SetPart(instrument, "Mainboard", TRUE, "MB100", "3", "2.1");
    SetPart(instrument, "Extension board", FALSE, "", "", "");
    SetPart(instrument, "QD40KM73 Logger", FALSE, "", "", "");
    CXmlLayoutCommunication& c = layout.m_HardwareLayout.m_Communication;
    c.m_RealTimeComPorts.RemoveAll();
    c.m_Modems.RemoveAll();
    c.m_RoutingPorts.RemoveAll();
    c.m_NetworkServices.RemoveAll();
    layout.m_HardwareLayout.m_Serial.m_Sensors.RemoveAll();
    layout.m_HardwareLayout.m_Serial.m_Channels.RemoveAll();
}

// ---------------------------------------------------------------------------------------------
// Looking settings up as the node readers do

// The type code of a type text ("VT_I4", "VT_BOOL|VT_ARRAY", ...; "VT_I2 array" as a node dump
// writes an array of VT_I2).
inline VARTYPE TypeCode(const std::string& name) {
    if (name == "VT_I2 array") return VT_ARRAY | VT_I2;
    return CXmlProperty::TypeFromString(name.c_str());
}

// The property as a node reader finds it: the configuration category by its ID, then the first
// property category and the first property whose Descr equals the text exactly; nullptr when any
// step finds nothing.
inline CXmlProperty* FindReadProperty(const CXmlNodeConfig* node, LONG configCategory, const std::string& category,
                                      const std::string& property) {
    if (node == nullptr) return nullptr;
    auto* cc = dynamic_cast<CXmlConfigCategory*>(node->GetChildByID(configCategory));
    if (cc == nullptr) return nullptr;
    auto* pc = dynamic_cast<CXmlPropertyCategory*>(cc->GetChildByDescr(category.c_str()));
    if (pc == nullptr) return nullptr;
    return dynamic_cast<CXmlProperty*>(pc->GetChildByDescr(property.c_str()));
}

// ---------------------------------------------------------------------------------------------
// The fixture

class UnitsetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(kelptest::EnterHostTest({kServiceLibrary, kLayoutLibrary}, {kLayoutHost}));
    }

    void TearDown() override {
        m_services.clear();
        m_layout.reset();
        EXPECT_TRUE(kelptest::LeaveHostTest(m_folder.path())) << "a host program did not end with its last client";
    }

    // Hands the layout to the layout manager's host (kept for the rest of the test).
    void SetLayout(void (*make)(CXmlLayout&)) {
        if (!m_layout) {
            m_layout = std::make_unique<CLayoutManagerClient>("unitsetup_tests");
            ASSERT_TRUE(m_layout->Create(TRUE, nullptr));
            // Its default layout (modem types, data protocols, parts) under the test's changes.
            // (-300: no stored layout yet, the default was made).
            const LONG init = m_layout->Init();
            ASSERT_TRUE(init == 0 || init == -300) << init;
        }
        CXmlLayout layout;
        ASSERT_EQ(m_layout->GetLayoutObject(&layout), 0);
        make(layout);
        m_layout->SetLayoutObject(&layout);
    }

    IConfigService* NewService() {
        CComPtr<IConfigService> service;
        EXPECT_EQ(service.CoCreateInstance(CLSID_UnitsetupConfigService, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        m_services.push_back(service);
        return service;
    }

    IConfigService* InitService(LONG* code = nullptr) {
        IConfigService* service = NewService();
        LONG result = -1000;
        EXPECT_EQ(service->Init(&result), S_OK);
        if (code != nullptr) *code = result;
        return service;
    }

    static LONG NodeCount(IConfigService* service) {
        LONG count = -1;
        LONG code = -1000;
        EXPECT_EQ(service->GetNumberOfNodes(&count, &code), S_OK);
        EXPECT_EQ(code, 0);
        return count;
    }

    static std::unique_ptr<CXmlNodeConfig> Node(IConfigService* service, LONG index) {
        auto node = std::make_unique<CXmlNodeConfig>();
        CComVariant v;
        LONG code = -1000;
        EXPECT_EQ(service->GetNodeConfigObject(index, &v, &code), S_OK);
        EXPECT_EQ(code, 0) << "node " << index;
        EXPECT_TRUE(RetrieveVARClass(node.get(), &v));
        return node;
    }

    // Node ID -> node, as the service hands them out (GetNodeConfigObject).
    static std::map<std::string, std::unique_ptr<CXmlNodeConfig>> NodesByID(IConfigService* service) {
        std::map<std::string, std::unique_ptr<CXmlNodeConfig>> nodes;
        const LONG count = NodeCount(service);
        for (LONG i = 0; i < count; ++i) {
            std::unique_ptr<CXmlNodeConfig> node = Node(service, i);
            const std::string id = node->GetNodeID().str();
            EXPECT_TRUE(nodes.emplace(id, std::move(node)).second) << "two nodes " << id;
        }
        return nodes;
    }

    platform::ScopedDeviceFolder m_folder{"kelp-unitsetup"};
    std::vector<CComPtr<IConfigService>> m_services;
    std::unique_ptr<CLayoutManagerClient> m_layout;
};

}  // namespace unitsetuptest
