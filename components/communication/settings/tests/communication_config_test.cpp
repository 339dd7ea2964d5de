// The engine's settings as read from the Real-Time Server node that the device configuration
// service builds, handed out by a configuration manager stand-in: the values in force before the
// first read, every setting read, "Default Master" only with a LAN server, and a node or property
// that cannot be read.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/VarClass.h"
#include "components/communication/settings/CommunicationConfig.h"
#include "components/communication/settings/tests/ConfigManagerStandIn.h"
#include "configservices/unitsetup/ConfigServiceImplement.h"
#include "interfaces/IConfigManager.h"
#include "platform/runtime/comserver.h"
#include "platform/runtime/oleauto.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "xmlmodel/XmlLayout.h"

namespace communication_config_test {

// A layout with the LAN chip on or off and two real-time ports.
struct Layout {
    explicit Layout(BOOL lan) {
        instrument.m_ProductNumber.SetValue("KLP4100");
        instrument.m_SerialNumber.SetValue("1001");
        instrument.m_LANSettings.m_EnableChip.SetBool(lan);
        communication.m_RealTimeComPorts.RemoveAll();
        communication.m_RealTimeComPorts.Add(new CXmlLayoutRealTimeComPort("RT1", "Real-time 1", 1, 0));
        communication.m_RealTimeComPorts.Add(new CXmlLayoutRealTimeComPort("RT2", "Real-time 2", 2, 2));
    }
    CXmlLayoutInstrument instrument;
    CXmlLayoutCommunication communication;
};

class CommunicationConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::ComObject<config_standin::CConfigManagerStandIn>* object = nullptr;
        ASSERT_EQ(platform::ComObject<config_standin::CConfigManagerStandIn>::CreateInstance(&object), S_OK);
        object->AddRef();
        m_manager = object;
        m_pointer.m_pInterface = object;
    }

    // Builds the node with the device configuration service; `change` edits it before it is packed.
    void BuildNode(BOOL lan, const std::function<void(CXmlNodeConfig&)>& change = nullptr) {
        Layout layout(lan);
        CConfigServiceImplement service;
        service.AdoptLayouts(layout.instrument, layout.communication);
        ASSERT_TRUE(service.GenerateCommunicationConfig());
        CXmlNodeConfig* node = service.GetNodeConfig(CCommunicationConfig::kNodeID);
        ASSERT_NE(node, nullptr);
        if (change) change(*node);
        m_manager->nodes[CCommunicationConfig::kNodeID] = config_standin::PackNode(node);
        ASSERT_FALSE(m_manager->nodes[CCommunicationConfig::kNodeID].empty());
    }

    platform::ScopedDeviceFolder m_folder{"kelp-linksettings"};
    config_standin::CConfigManagerStandIn* m_manager = nullptr;
    CComInterfacePtr<IConfigManager> m_pointer;
};

CXmlProperty* FindProperty(CXmlNodeConfig& node, LONG cc, const char* category, const char* property) {
    auto* c = dynamic_cast<CXmlConfigCategory*>(node.GetChildByID(cc));
    if (c == nullptr) return nullptr;
    auto* pc = dynamic_cast<CXmlPropertyCategory*>(c->GetChildByDescr(category));
    if (pc == nullptr) return nullptr;
    return dynamic_cast<CXmlProperty*>(pc->GetChildByDescr(property));
}

// Every engine setting as one line, for comparing a whole configuration at once.
std::string Settings(const CCommunicationConfig& c) {
    char text[400];
    std::snprintf(text, sizeof text,
                  "ftpFull=%d rxIdle=%d txIdle=%d retransmit=%d retransmitBuffer=%d timeSync=%d compression=%d "
                  "reducedXml=%d virtualFtp=%d protectData=%d debugLog=%d logMax=%d master=%d",
                  c.m_bEnableFtpFullAccess, c.m_lRxIdleTime, c.m_lTxIdleTime, c.m_bEnableRetransmit,
                  c.m_lRetransmitBufferSize, c.m_bEnableTimeSynchronization, c.m_bEnableCompression,
                  c.m_bReducedDataXml, c.m_bEnableVirtualFtp, c.m_bProtectDataFolderOnFtp, c.m_bEnableDebugLog,
                  c.m_lLogFilesMaxSize, c.m_lDefaultMaster);
    return text;
}

const char kDefaults[] =
    "ftpFull=0 rxIdle=30000 txIdle=1000 retransmit=1 retransmitBuffer=2 timeSync=1 compression=1 "
    "reducedXml=0 virtualFtp=1 protectData=1 debugLog=0 logMax=-1 master=0";

// Values unlike both the defaults above and the node's own defaults.
void ChangeEverySetting(CXmlNodeConfig& node) {
    const char* common = "Common Settings";
    const struct {
        LONG cc;
        const char* category;
        const char* property;
        const char* value;
    } changes[] = {
        {0, "Advanced Debug", "Enable FTP Full Access", "true"},
        {1, common, "Rx Idle Time", "45000"},
        {1, common, "Tx Idle Time", "3000"},
        {1, common, "Enable Retransmit", "false"},
        {1, common, "Retransmit Buffer Size", "7"},
        {1, common, "Enable Time Synchronization", "false"},
        {1, common, "Enable Compression", "false"},
        {1, common, "Reduced Data XML", "true"},
        {1, common, "Enable Virtual FTP", "false"},
        {1, common, "Protect Data Folder on FTP", "false"},
        {1, common, "Enable Debug Log", "true"},
        {1, common, "Log Files Max Size", "5000"},
        {2, "Channel Selection", "Default Master", "2"},
    };
    for (const auto& c : changes) {
        CXmlProperty* p = FindProperty(node, c.cc, c.category, c.property);
        ASSERT_NE(p, nullptr) << c.property;
        ASSERT_TRUE(p->SetInstanceValue(0, c.value, FALSE)) << c.property << " = " << c.value;
    }
}

const char kChanged[] =
    "ftpFull=1 rxIdle=45000 txIdle=3000 retransmit=0 retransmitBuffer=7 timeSync=0 compression=0 "
    "reducedXml=1 virtualFtp=0 protectData=0 debugLog=1 logMax=5000 master=2";

TEST_F(CommunicationConfigTest, HoldsTheDefaultsBeforeTheFirstReadAndReadsEverySettingOfTheNode) {
    CCommunicationConfig config;
    EXPECT_EQ(Settings(config), kDefaults);

    BuildNode(TRUE);
    ASSERT_TRUE(config.Create(m_pointer));
    ASSERT_TRUE(config.Load(TRUE));
    // The node's own defaults.
    EXPECT_EQ(Settings(config),
              "ftpFull=0 rxIdle=10000 txIdle=2000 retransmit=1 retransmitBuffer=2 timeSync=1 compression=1 "
              "reducedXml=0 virtualFtp=1 protectData=1 debugLog=0 logMax=100000 master=0");

    BuildNode(TRUE, ChangeEverySetting);
    ASSERT_TRUE(config.Load(TRUE));
    EXPECT_EQ(Settings(config), kChanged);
    // The same loaded node serves the channels' own settings.
    BOOL modemLog = TRUE;
    EXPECT_TRUE(config.GetBoolValue(1, "Modem1 Settings", "Enable Debug Log", &modemLog, 0));
    EXPECT_FALSE(modemLog);
}

TEST_F(CommunicationConfigTest, WithoutALanServerTheDefaultMasterIsNotRead) {
    CCommunicationConfig config;
    ASSERT_TRUE(config.Create(m_pointer));
    BuildNode(TRUE, ChangeEverySetting);
    ASSERT_TRUE(config.Load(FALSE));
    std::string expected = kChanged;
    expected.replace(expected.find("master=2"), 8, "master=0");
    EXPECT_EQ(Settings(config), expected);

    // A layout without the LAN chip: the node's selection has no LAN choice; all is read.
    BuildNode(FALSE);
    EXPECT_TRUE(config.Load(FALSE));
    EXPECT_EQ(config.m_lDefaultMaster, 0);
}

TEST_F(CommunicationConfigTest, ANodeThatCannotBeLoadedChangesNothing) {
    CCommunicationConfig config;
    // No configuration manager yet.
    EXPECT_FALSE(config.Load(TRUE));
    ASSERT_TRUE(config.Create(m_pointer));
    // The manager has no such node.
    EXPECT_FALSE(config.Load(TRUE));
    EXPECT_EQ(m_manager->calls, 1);
    EXPECT_EQ(Settings(config), kDefaults);
}

// A setting that is missing, or of another type, is not read: it keeps its value, the others are
// read, and the load fails.
TEST_F(CommunicationConfigTest, ASettingThatCannotBeReadKeepsItsValueAndFailsTheLoad) {
    const struct {
        const char* what;
        std::function<void(CXmlNodeConfig&)> change;
        const char* kept;      // the setting's text in the changed line
        const char* previous;  // its text from the read before
    } cases[] = {
        {"Rx Idle Time as a text",
         [](CXmlNodeConfig& node) {
             ChangeEverySetting(node);
             // The instance holds the text "45000" instead of a number.
             CXmlProperty* p = FindProperty(node, 1, "Common Settings", "Rx Idle Time");
             p->SetType(VT_BSTR);
             ASSERT_TRUE(p->SetInstanceValue(0, "45000", FALSE));
         },
         "rxIdle=45000", "rxIdle=10000"},
        {"Enable Debug Log missing",
         [](CXmlNodeConfig& node) {
             ChangeEverySetting(node);
             FindProperty(node, 1, "Common Settings", "Enable Debug Log")->SetDescr("Debug Log");
         },
         "debugLog=1", "debugLog=0"},
        {"Default Master missing",
         [](CXmlNodeConfig& node) {
             ChangeEverySetting(node);
             FindProperty(node, 2, "Channel Selection", "Default Master")->SetDescr("Master");
         },
         "master=2", "master=0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CCommunicationConfig config;
        ASSERT_TRUE(config.Create(m_pointer));
        BuildNode(TRUE);
        ASSERT_TRUE(config.Load(TRUE));
        BuildNode(TRUE, c.change);
        EXPECT_FALSE(config.Load(TRUE));
        std::string expected = kChanged;
        expected.replace(expected.find(c.kept), std::string(c.kept).size(), c.previous);
        EXPECT_EQ(Settings(config), expected);
    }
}

}  // namespace communication_config_test
