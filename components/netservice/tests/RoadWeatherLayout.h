// What the tests and benchmarks that run netcourierd against the real configuration share: the
// instrument's LAN chip on the simulated board, one road-weather service (type 10, protocol 1000)
// in the layout, and its node set as a PC's configuration program would (the server, the station
// tag, the logs, the air temperature from one sensor parameter).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "clients/ConfigManagerClient.h"
#include "clients/LayoutManagerClient.h"
#include "components/communication/engine/tests/EngineTestSupport.h"
#include "components/config/tests/ConfigTestSupport.h"
#include "components/config/tests/fakeconfigservices.h"
#include "components/recorder/tests/RecordChainSupport.h"
#include "components/sensormanager/tests/fakeprobes.h"
#include "platform/board/simboard.h"
#include "platform/testsupport/HostTestSupport.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlLayout.h"

namespace netservice_support {

// The instrument's LAN chip with the MAC address 00.1A.2B.3C.4D.5E.
inline void SetLanChip() {
    platform::simboard::Bytes instrument(512, 0);
    instrument[284] = 1;
    platform::simboard::SetValue("KIP1:", "instrument", instrument);
    platform::simboard::Bytes lan(256, 0);
    const BYTE mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    std::copy(mac, mac + 6, lan.begin());
    platform::simboard::SetValue("KIP1:", "lan", lan);
}

// Adds one road-weather service to the layout (the LAN on); the ID of the node that the device
// configuration service builds for it (named by the service type's product).
inline std::string AddRoadWeatherService(CXmlLayout& layout) {
    enginetest::SetInstrument(layout, TRUE, 0);
    CXmlLayoutCommunication& communication = layout.m_HardwareLayout.m_Communication;
    // The layout's own road-weather type when it has one.
    CXmlLayoutNetworkServiceType* type = communication.m_NetworkServiceTypes.FindByID(10);
    if (type == nullptr) {
        type = new CXmlLayoutNetworkServiceType(10, "Road weather client", "", "QSV300", "Road weather service", 1);
        communication.m_NetworkServiceTypes.Add(type);
    }
    if (communication.m_DataProtocols.FindByID(1000) == nullptr)
        communication.m_DataProtocols.Add(new CXmlLayoutDataProtocol(1000, "Road weather", "", "1"));
    auto* service = new CXmlLayoutNetworkService();
    service->m_NetworkServiceTypeID.SetInt(10);
    service->m_DataProtocolID.SetInt(1000);
    service->m_Instance.SetInt(0);
    communication.m_NetworkServices.Add(service);
    service->SetID("RW1");
    return type->m_ProductNumber.GetValue().GetString() + std::string("-0");
}

inline void SetNodeProperty(CXmlNodeConfig& node, LONG category, const char* group, const char* property,
                            const char* value) {
    CXmlProperty* p = enginetest::FindProperty(node, category, group, property);
    ASSERT_NE(p, nullptr) << group << " / " << property;
    p->SetInstanceValue(0, value, TRUE);
}

// Sets the service's node through the configuration manager: the server on 127.0.0.1:`port`, the
// station tag, the service and communication logs (on unless `logs` is false), and the air
// temperature from parameter 1 of `sensorID`. Call within ASSERT_NO_FATAL_FAILURE.
inline void ConfigureRoadWeatherNode(CConfigManagerClient& config, const std::string& nodeID, int port,
                                     const char* tag, const char* sensorID, bool logs = true) {
    const std::string portText = std::to_string(port);
    recordchain::ChangeNode(config, nodeID.c_str(), [&](CXmlNodeConfig& node) {
        SetNodeProperty(node, CONFIG_CATEGORY_USER, "OPC Server Address", "IP Address", "127.0.0.1");
        SetNodeProperty(node, CONFIG_CATEGORY_USER, "OPC Server Address", "IP Port", portText.c_str());
        SetNodeProperty(node, CONFIG_CATEGORY_USER, "Station Settings", "OPC Tag", tag);
        SetNodeProperty(node, CONFIG_CATEGORY_USER, "Debug Settings", "Enable Event Log", logs ? "true" : "false");
        SetNodeProperty(node, CONFIG_CATEGORY_USER, "Debug Settings", "Enable Communication Log",
                        logs ? "true" : "false");
        SetNodeProperty(node, CONFIG_CATEGORY_SYSTEM, "Sensor Mapping", "TEMPL1", sensorID);
        SetNodeProperty(node, CONFIG_CATEGORY_SYSTEM, "Sensor Mapping", "TEMPL1.LUFTTEMPERATUR", "1");
    });
}

// The peers of a run whose records the caller stores through the storage manager (recvaultd):
// the real layout, configuration, storage, sensor, recorder and time managers' hosts and
// netcourierd registered, with the stand-ins of the sensor services (installed: "S0" of the serial
// sensor service, two R4 parameters) and of the configuration services the device configuration
// service does not replace; the layout with the road-weather service given to `layoutManager`,
// and `config` started. `nodeID` gets the service's node. Call within ASSERT_NO_FATAL_FAILURE.
inline void SetUpStoredRecordChain(const char* client, std::unique_ptr<CLayoutManagerClient>& layoutManager,
                                   std::unique_ptr<CConfigManagerClient>& config, std::string& nodeID) {
    // The stand-ins first; the real components then take their ProgIDs over.
    ASSERT_NO_FATAL_FAILURE(kelptest::EnterHostTest(
        {kFakeConfigServicesLibrary, kFakeProbesLibrary, "\\Windows\\unitsetup.dll", "\\Windows\\rigmap.dll",
         "\\Windows\\setupkeeper.dll", "\\Windows\\recvault.dll", "\\Windows\\probehub.dll", "\\Windows\\cyclerun.dll",
         "\\Windows\\clockkeeper.dll", "\\Windows\\netcourier.dll"},
        {"\\Windows\\rigmapd.exe", "\\Windows\\setupkeeperd.exe", "\\Windows\\recvaultd.exe", "\\Windows\\probehubd.exe",
         "\\Windows\\cyclerund.exe", "\\Windows\\clockkeeperd.exe", "\\Windows\\netcourierd.exe"}));
    ASSERT_TRUE(CreateDirectory(kFakeConfigServicesFolder, nullptr));
    CreateDirectory(kFakeProbesFolder, nullptr);
    configtest::WriteDeviceFile(CString(kFakeProbesFolder) + "\\lineprobe.txt", "S0 types=R4,R4\n");
    SetLanChip();

    layoutManager = std::make_unique<CLayoutManagerClient>(client);
    ASSERT_TRUE(layoutManager->Create(TRUE, nullptr));
    layoutManager->Init();  // fills the catalogue of protocols and service types
    CXmlLayout layout;
    layoutManager->GetLayoutObject(&layout);
    nodeID = AddRoadWeatherService(layout);
    layoutManager->SetLayoutObject(&layout);
    CXmlLayout stored;
    ASSERT_EQ(layoutManager->GetLayoutObject(&stored), 0);
    ASSERT_EQ(stored.m_HardwareLayout.m_Communication.m_NetworkServices.GetChildCount(), 1);
    ASSERT_NE(stored.m_HardwareLayout.m_Communication.m_DataProtocols.FindByID(1000), nullptr);
    ASSERT_TRUE(stored.m_HardwareLayout.m_Instrument.m_LANSettings.m_EnableChip.GetBool());
    ASSERT_NO_FATAL_FAILURE(recordchain::StartClient(config, client));
}

}  // namespace netservice_support
