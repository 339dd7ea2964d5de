// A device whose layout holds one serial sensor on the pseudo-terminal port, configured through the
// real layout and configuration managers to be woken with "W" and polled with "?Q" (a 1 s receive
// window), as the end-to-end tests of the programs that show sensors (deckscreen, probeview,
// healthcheck) set it up; the polled sensor's node settings, which the recording-chain tests use
// too; and a node's property found by the descriptions of its category and its own.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "clients/ConfigManagerClient.h"
#include "clients/LayoutManagerClient.h"
#include "platform/testsupport/HostTestSupport.h"
#include "sensors/lineprobe/tests/SerialConfigSupport.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlLayout.h"

namespace serialtest {

inline CXmlProperty* FindNodeProperty(const CXmlNodeConfig& node, const char* category, const char* property) {
    for (int c = 0; c < node.GetChildCount(); ++c) {
        const CXmlConfigCategory* config = node.GetConfigCategory(c);
        for (int p = 0; config != nullptr && p < config->GetChildCount(); ++p) {
            const CXmlPropertyCategory* group = config->GetPropertyCategory(p);
            if (group == nullptr || group->GetDescr() != category) continue;
            for (int i = 0; i < group->GetChildCount(); ++i)
                if (group->GetProperty(i)->GetDescr() == property) return group->GetProperty(i);
        }
    }
    return nullptr;
}

// The polled sensor's node settings: polled with "?Q" and its answer awaited for 1 s; woken with
// "W" 50 ms ahead of each poll when `wakeUp` (else never woken); its power switched by the logger
// only when `powerControl`. Call within ASSERT_NO_FATAL_FAILURE.
inline void SetPolledSettings(const CXmlNodeConfig& node, bool wakeUp, bool powerControl) {
    struct Setting {
        const char* category;
        const char* property;
        const char* value;
    };
    std::vector<Setting> settings = {{"Wake up Settings", "Enable Wake up Control", wakeUp ? "true" : "false"},
                                     {"Power Settings", "Enable Power Control", powerControl ? "true" : "false"},
                                     {"Poll Data Settings", "Enable Poll Data Control", "true"},
                                     {"Poll Data Settings", "Poll Data Command", "?Q"},
                                     {"Data Receive Settings", "Data Receive Window", "1000"}};
    if (wakeUp) {
        settings.push_back({"Wake up Settings", "Wake up Char", "87"});
        settings.push_back({"Wake up Settings", "Wake up Char Delay", "50"});
    }
    for (const Setting& s : settings) {
        CXmlProperty* property = FindNodeProperty(node, s.category, s.property);
        ASSERT_NE(property, nullptr) << s.property;
        property->SetInstanceValue(0, s.value, TRUE);
    }
}

// Enters the host test with every component library the logger installs for sensors and the hosts
// of the layout, configuration, storage, sensor and time managers registered.
inline void EnterSensorHosts() {
    kelptest::EnterHostTest({"\\Windows\\rigmap.dll", "\\Windows\\setupkeeper.dll", "\\Windows\\unitsetup.dll",
                             "\\Windows\\probesetup.dll", "\\Windows\\recvault.dll", "\\Windows\\probehub.dll",
                             "\\Windows\\lineprobe.dll", "\\Windows\\clockkeeper.dll", "\\Windows\\bussetup.dll",
                             "\\Windows\\voltprobe.dll", "\\Windows\\pulseprobe.dll", "\\Windows\\switchprobe.dll",
                             "\\Windows\\busprobe.dll"},
                            {"\\Windows\\rigmapd.exe", "\\Windows\\setupkeeperd.exe", "\\Windows\\recvaultd.exe",
                             "\\Windows\\probehubd.exe", "\\Windows\\clockkeeperd.exe"});
}

// Gives the layout manager the sensor (three values "a,b,c" on kPort) and the configuration manager
// its polled settings, flashed. Both clients are created and initialised here and must stay while
// the test runs, so that their hosts keep what they were given. Call within ASSERT_NO_FATAL_FAILURE.
inline void SetUpPolledSensor(CLayoutManagerClient& layoutManager, CConfigManagerClient& config, const char* sensorID) {
    ASSERT_TRUE(layoutManager.Create(TRUE, nullptr));
    layoutManager.Init();
    CXmlLayout layout;
    ASSERT_EQ(layoutManager.GetLayoutObject(&layout), 0);
    MakeLayout(layout.m_HardwareLayout.m_Serial, {{1, 52, 1, 52, 1}}, 0, 3, kPort, sensorID);
    layoutManager.SetLayoutObject(&layout);

    ASSERT_TRUE(config.Create(TRUE, nullptr));
    ASSERT_EQ(config.Init(), 0);
    CXmlConfig document;
    auto* node = new CXmlNodeConfig();
    document.AddNodeConfig(node);
    ASSERT_EQ(config.GetNodeConfigObject(sensorID, node), 0);
    ASSERT_NO_FATAL_FAILURE(SetPolledSettings(*node, true, true));
    CString id, time;
    ASSERT_EQ(config.SetConfigObject(&document, id, time), 0);
    ASSERT_EQ(config.FlashNodeConfig(sensorID), 0);
}

}  // namespace serialtest
