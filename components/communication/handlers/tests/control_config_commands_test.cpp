// Command 111 (a whole configuration, with the flash of its nodes) and command 121 (the layout)
// against the configuration manager in setupkeeperd with the real device configuration service
// (its recorder, storage and server nodes) and a stand-in installed-sensors service with one sensor
// node, the layout manager in rigmapd, and the group recorder in cyclerund on a stand-in sensor
// manager: every refusal, a change that needs more than the granted level, the bypass word, the
// reload after a recorder or sensor node, and the flash worker with every node flashed, with a
// node failing midway and while a flash is held.
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>
#include <sstream>

#include "common/ByteBuffer.h"
#include "components/communication/handlers/tests/ControlCommandsTestSupport.h"
#include "components/config/tests/fakeconfigservices.h"
#include "components/recorder/tests/fakesensormanager.h"
#include "platform/device/device.h"
#include "platform/files/files.h"
#include "platform/runtime/comserver.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlLayout.h"

namespace control_config_commands_test {

using namespace controltest;

constexpr const char* kStorageNode = "VK250-0";
constexpr const char* kRecorderNode = "TLX500-0";
constexpr const char* kSensorNode = "S1";

// The stand-in installed-sensors service's one node: a sensor with one setting writable at level 2.
void WriteSensorServiceNodes() {
    CXmlConfig doc;
    auto* node = new CXmlNodeConfig(kSensorNode, "Wind", "KS-Test", "4711", "99", 0, TRUE, 1, -1);
    auto* category = new CXmlConfigCategory(0, "Settings");
    node->AddChild(category);
    auto* properties = new CXmlPropertyCategory(0, "Group", FALSE);
    category->AddChild(properties);
    auto* property = new CXmlProperty(0, "Setting", "VT_I4", 1, 2);
    properties->AddChild(property);
    property->SetInstanceValue(0, "10", FALSE);
    doc.AddNodeConfig(node);
    doc.SetAccessLevel(15);
    CByteBuffer out(1024);
    doc.Write(out, 0, 0);
    WriteDeviceText(CString(kFakeConfigServicesFolder) + "\\probesetup.xml",
                    std::string(reinterpret_cast<const char*>(out.GetData()), out.GetLength()));
    WriteDeviceText(CString(kFakeConfigServicesFolder) + "\\bussetup.xml", "<Config></Config>");
}

// Two groups for the stand-in sensor manager, so the recorder can reload.
void WriteGroupSetup() {
    CRecorderSetup setup;
    auto* group = new CRecorderGroupSetup("Main", 1, 0, 10.0f, 1, 0.0f, 1000, 0, 0, 0, 0);
    group->AddSensor(kSensorNode);
    setup.AddGroupSetup(group);
    setup.AddGroupSetup(new CRecorderGroupSetup("Fast", 1, 0, 2.0f, 1, 0.0f, 1000, 0, 0, 0, 1));
    CArchive ar;
    setup.Serialize(ar);
    const std::vector<BYTE> bytes = ar.Detach();
    WriteDeviceText(kFakeSensorManagerSetup, std::string(bytes.begin(), bytes.end()));
}

class ConfigCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(kelptest::EnterHostTest(
            {"\\Windows\\setupkeeper.dll", kFakeConfigServicesLibrary, "\\Windows\\rigmap.dll",
             "\\Windows\\cyclerun.dll", kFakeSensorManagerLibrary},
            {"\\Windows\\rigmapd.exe", "\\Windows\\setupkeeperd.exe", "\\Windows\\probehubd.exe",
             "\\Windows\\cyclerund.exe"}));
        // The real device configuration service takes its ProgID over from the stand-in.
        ASSERT_EQ(platform::RegisterComponentLibrary("\\Windows\\unitsetup.dll"), S_OK);
        ASSERT_TRUE(CreateDirectory(kFakeConfigServicesFolder, nullptr));
        ASSERT_TRUE(CreateDirectory(kFakeSensorManagerFolder, nullptr));
        ASSERT_NO_FATAL_FAILURE(WriteSensorServiceNodes());
        ASSERT_NO_FATAL_FAILURE(WriteGroupSetup());

        m_handler = std::make_unique<TestHandler>();
        TestHandler& h = *m_handler;
        ASSERT_TRUE(h.Layout().Create(TRUE, h.LogHandle()));
        // The instrument's identity, which the configuration manager names its platform node by.
        CXmlLayout layout;
        ASSERT_EQ(h.Layout().GetLayoutObject(&layout), 0);
        layout.m_HardwareLayout.m_Instrument.m_ProductNumber.SetValue("KS100");
        layout.m_HardwareLayout.m_Instrument.m_SerialNumber.SetValue("1234");
        h.Layout().SetLayoutObject(&layout);  // taken over even though it cannot be stored yet
        ASSERT_TRUE(h.Config().Create(TRUE, h.LogHandle()));
        ASSERT_EQ(h.Config().Init(), 0);
        ASSERT_TRUE(h.Recorder().Create(TRUE, h.LogHandle()));
        ASSERT_EQ(h.Recorder().Init(), 0);
        ASSERT_TRUE(h.Sensors().Create(TRUE, h.LogHandle()));
        // The documents the engine loads in its Init.
        ASSERT_EQ(h.Config().GetConfigObject(&h.GetCachedConfig()), 0);
        ASSERT_EQ(h.Layout().GetLayoutObject(&h.GetCachedLayout()), 0);
        ASSERT_EQ(h.Sensors().GetGroupsSetupObject(&h.GetCachedRecorderSetup()), 0);
        h.SetMasterChannel(0);
    }
    void TearDown() override {
        m_handler.reset();
        EXPECT_TRUE(kelptest::LeaveHostTest(m_folder.path())) << "a host program did not end with its last client";
    }

    // A request for command 111 with these arguments and copies of these nodes of the manager's
    // configuration, under the handler's configuration ID (or `configID`); `change` edits them.
    std::unique_ptr<CXmlControl> ConfigRequest(const std::vector<Arg>& args, const std::vector<const char*>& nodes,
                                               const std::function<void(CXmlConfig&)>& change = nullptr,
                                               const char* configID = nullptr) {
        auto request = controltest::Request("111", args);
        CXmlConfig& config = request->GetConfig();
        config.SetID(configID != nullptr ? CString(configID) : m_handler->GetCachedConfig().GetID());
        for (const char* id : nodes) {
            auto* node = new CXmlNodeConfig();
            EXPECT_EQ(m_handler->Config().GetNodeConfigObject(id, node), 0) << id;
            config.AddNodeConfig(node);
        }
        if (change) change(config);
        return request;
    }

    // The value of instance 0 of a property in the manager's configuration.
    std::string ManagerValue(const char* nodeID, LONG cc, LONG pc, LONG p) {
        CXmlConfig config;
        EXPECT_EQ(m_handler->Config().GetConfigObject(&config), 0);
        const CXmlNodeConfig* node = config.GetNodeConfig(nodeID);
        const CXmlProperty* property = node != nullptr ? node->GetPropertyByIDs(cc, pc, p) : nullptr;
        return property != nullptr && property->GetInstance(0) != nullptr ? property->GetInstance(0)->ValueToString().str()
                                                                            : "(missing)";
    }

    // Starts a flash of the sensor and storage nodes whose first node the stand-in service holds
    // until the named release event is set; returns once the flash is held.
    void StartHeldFlash(const char* enteredName, const char* releaseName) {
        WriteDeviceText(kFakeConfigServicesScript,
                        std::string("probesetup block FlashConfiguration ") + enteredName + " " + releaseName + "\n");
        CEvent entered(FALSE, FALSE, enteredName);
        auto flash = ConfigRequest({{0, "VT_I2", "1"}, {2, "VT_BOOL", "true"}}, {kSensorNode, kStorageNode});
        CXmlDevice reply;
        ASSERT_EQ(RunCommand(*m_handler, *flash, reply).info, "OK");
        ASSERT_EQ(WaitForSingleObject(entered, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
    }

    static std::function<void(CXmlConfig&)> SetValue(const char* nodeID, LONG cc, LONG pc, LONG p, const char* value) {
        return [=](CXmlConfig& config) {
            CXmlNodeConfig* node = config.GetNodeConfig(nodeID);
            ASSERT_NE(node, nullptr);
            CXmlProperty* property = node->GetPropertyByIDs(cc, pc, p);
            ASSERT_NE(property, nullptr);
            property->SetInstanceValue(0, value, TRUE);
        };
    }

    platform::ScopedDeviceFolder m_folder{"kelp-ctlcfg"};
    std::unique_ptr<TestHandler> m_handler;
};

TEST_F(ConfigCommandsTest, RefusalsApplyNothing) {
    // The storage node's history size: writable from level 3, 10 now, 1 to 20.
    const auto history = SetValue(kStorageNode, 1, 1, 0, "15");
    const Arg level2 = {0, "VT_I2", "2"};
    const Arg level3 = {0, "VT_I2", "3"};
    const Arg password = {1, "VT_BSTR", "7394"};
    struct Case {
        const char* name;
        std::vector<Arg> args;
        const char* configID;
        const char* info;
    };
    const Case cases[] = {
        {"AccessLevel missing", {password}, nullptr, "AccessLevel is missing"},
        {"AccessLevel type", {{0, "VT_I4", "3"}, password}, nullptr, "AccessLevel argument type error"},
        {"Password missing", {level3}, nullptr, "Password is missing"},
        {"Password type", {level3, {1, "VT_I2", "7394"}}, nullptr, "Password argument type error"},
        {"Flash type", {level3, password, {2, "VT_BSTR", "true"}}, nullptr, "Flash argument type error"},
        {"Flash type before the password", {level3, {1, "VT_BSTR", "0000"}, {2, "VT_I4", "1"}}, nullptr,
         "Flash argument type error"},
        {"Invalid Password", {level3, {1, "VT_BSTR", "7395"}}, nullptr, "Invalid Password"},
        {"Invalid Config ID", {level3, password}, "not-the-current-one", "Invalid Config ID"},
        {"a change above the granted level", {level2}, nullptr, "Access denied, level 3 required"},
        {"a change above the granted level, bypass word", {level2}, "MORTUVLANQ", "Access denied, level 3 required"},
    };
    const CString before = m_handler->GetCachedConfig().GetID();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = ConfigRequest(c.args, {kStorageNode}, history, c.configID);
        CXmlDevice reply;
        const Answer a = RunCommand(*m_handler, *request, reply);
        EXPECT_EQ(a.success, "false");
        EXPECT_EQ(a.info, c.info);
        EXPECT_TRUE(a.values.empty());
        EXPECT_EQ(ManagerValue(kStorageNode, 1, 1, 0), "10");
        EXPECT_EQ(m_handler->GetCachedConfig().GetID(), before);
        EXPECT_FALSE(m_handler->IsRefreshAfterReply());
        EXPECT_TRUE(m_handler->NodeList().empty());
    }
    // Refused by the manager: out of range.
    auto request = ConfigRequest({level3, password}, {kStorageNode}, SetValue(kStorageNode, 1, 1, 0, "50"));
    CXmlDevice reply;
    const Answer a = RunCommand(*m_handler, *request, reply);
    EXPECT_EQ(a.info, "Error(-201) Failed to Set Config");
    EXPECT_EQ(ManagerValue(kStorageNode, 1, 1, 0), "10");
    // Not on the master channel.
    EXPECT_EQ(RunCommand(*m_handler, *ConfigRequest({level3, password}, {kStorageNode}, history), reply, 1).info,
              "Command was denied, control is on another channel");
    EXPECT_TRUE(m_handler->Events().empty());
}

// A node the handler's configuration does not hold yet, sent with access levels of its own: the
// manager's configuration decides what the change needs.
TEST_F(ConfigCommandsTest, AnUnknownNodeIsJudgedByTheManagersLevels) {
    CXmlConfig& held = m_handler->GetCachedConfig();
    for (int i = 0; i < held.GetChildCount(); ++i) {
        CXmlNodeConfig* node = held.GetNodeConfigAt(i);
        if (node->GetNodeID() != kSensorNode) continue;
        ASSERT_TRUE(held.RemoveChildren(i, 1));
        delete node;
        break;
    }
    ASSERT_EQ(held.GetNodeConfig(kSensorNode), nullptr);
    auto request = ConfigRequest({{0, "VT_I2", "1"}}, {kSensorNode}, [](CXmlConfig& config) {
        CXmlProperty* property = config.GetNodeConfig(kSensorNode)->GetPropertyByIDs(0, 0, 0);
        property->SetAccessLevels(1, 1);  // claims level 1 is enough
        property->SetInstanceValue(0, "12", TRUE);
    });
    CXmlDevice reply;
    EXPECT_EQ(RunCommand(*m_handler, *request, reply).info, "Access denied, level 2 required");
    EXPECT_EQ(ManagerValue(kSensorNode, 0, 0, 0), "10");
    EXPECT_NE(held.GetNodeConfig(kSensorNode), nullptr) << "the handler holds the manager's configuration again";
}

TEST_F(ConfigCommandsTest, AppliedAtTheGrantedLevel) {
    const CString before = m_handler->GetCachedConfig().GetID();
    WriteDeviceText(kFakeSensorManagerCalls, "");
    auto request = ConfigRequest({{0, "VT_I2", "3"}, {1, "VT_BSTR", "7394"}, {2, "VT_BOOL", "True"}}, {kStorageNode},
                                 SetValue(kStorageNode, 1, 1, 0, "15"));
    CXmlDevice reply;
    const Answer a = RunCommand(*m_handler, *request, reply);
    EXPECT_EQ(a.success, "true");
    EXPECT_EQ(a.info, "OK");
    ASSERT_EQ(a.values.size(), 2u);
    const std::string newID = a.Value(0);
    EXPECT_EQ(a.values[0], "0|VT_BSTR|Configuration ID|" + newID);
    EXPECT_TRUE(std::regex_match(a.values[1], std::regex(R"(1\|VT_DATE\|Configuration Time\|\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
        << a.values[1];
    EXPECT_NE(newID, before.str());
    EXPECT_EQ(ManagerValue(kStorageNode, 1, 1, 0), "15");
    // The reply names the new configuration; the handler holds it and the nodes it sent.
    EXPECT_EQ(reply.GetSessionID().str(), newID);
    CString description;
    ASSERT_EQ(m_handler->Config().GetPlatformDescription(description), 0);
    EXPECT_EQ(reply.GetDescr(), description);
    EXPECT_EQ(m_handler->GetCachedConfig().GetID().str(), newID);
    EXPECT_EQ(m_handler->NodeList(), std::vector<CString>{kStorageNode});
    EXPECT_EQ(reply.GetAttachment(kReplySlotSensorInformation), &m_handler->GetCachedSensorInformation());
    // "True" is not "true": no flash, the settings are read again after the reply.
    EXPECT_TRUE(m_handler->IsRefreshAfterReply());
    EXPECT_FALSE(m_handler->IsRefreshAfterFlash());
    EXPECT_TRUE(m_handler->Events().empty());
    // No recorder or sensor node: nothing reloaded.
    EXPECT_TRUE(DeviceLines(kFakeSensorManagerCalls, "GetGroupsSetupObject").empty());
}

TEST_F(ConfigCommandsTest, BypassWordAndTheReloadOfASensorNode) {
    CEvent setupChanged(FALSE, FALSE, "__EvToGUIRecorderSetupChanged__");
    ASSERT_EQ(WaitForSingleObject(setupChanged, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    WriteDeviceText(kFakeSensorManagerCalls, "");
    // Level 2 without a password may change a level-2 setting of the sensor.
    auto request =
        ConfigRequest({{0, "VT_I2", "2"}}, {kSensorNode}, SetValue(kSensorNode, 0, 0, 0, "11"), "MORTUVLANQ");
    CXmlDevice reply;
    const Answer a = RunCommand(*m_handler, *request, reply);
    EXPECT_EQ(a.info, "OK");
    EXPECT_EQ(ManagerValue(kSensorNode, 0, 0, 0), "11");
    // The sensor node made the sensor manager, the recorder and the group setup reload.
    EXPECT_EQ(DeviceLines(kFakeSensorManagerCalls, "GetGroupsSetupObject").size(), 2u)
        << "the recorder's reload and the handler's own";
    EXPECT_EQ(WaitForSingleObject(setupChanged, 0), static_cast<DWORD>(WAIT_OBJECT_0));
}

TEST_F(ConfigCommandsTest, FlashOfEveryNodeAndOfANodeFailingMidway) {
    struct Case {
        const char* name;
        const char* script;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"every node flashed", "",
         {"flash on", "302 Flash Process Started to -1", "303 Node Flashed to -1 [0 VT_BSTR NodeID VK250-0]",
          "303 Node Flashed to -1 [0 VT_BSTR NodeID S1]", "303 Node Flashed to -1 [0 VT_BSTR NodeID TLX500-0]",
          "304 Flash Process Completed to -1", "flash off"}},
        {"the sensor node fails midway", "probesetup FlashConfiguration S1 -5",
         {"flash on", "302 Flash Process Started to -1", "303 Node Flashed to -1 [0 VT_BSTR NodeID VK250-0]",
          "303 Node Flashed to -1 [0 VT_BSTR NodeID TLX500-0]", "305 Flash Process Failed to -1", "flash off"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteDeviceText(kFakeConfigServicesScript, std::string(c.script) + "\n");
        WriteDeviceText(kFakeConfigServicesCalls, "");
        m_handler->ClearEvents();
        auto request =
            ConfigRequest({{0, "VT_I2", "1"}, {2, "VT_BOOL", "true"}}, {kStorageNode, kSensorNode, kRecorderNode});
        CXmlDevice reply;
        EXPECT_EQ(RunCommand(*m_handler, *request, reply).info, "OK");
        EXPECT_TRUE(m_handler->IsRefreshAfterFlash());
        EXPECT_FALSE(m_handler->IsRefreshAfterReply());
        ASSERT_TRUE(m_handler->WaitForEvent("flash off"));
        ASSERT_TRUE(WaitUntil([&] { return !m_handler->IsFlashRunning(); }));
        EXPECT_EQ(m_handler->Events(), c.events);
        EXPECT_TRUE(m_handler->NodeList().empty());
        EXPECT_EQ(DeviceLines(kFakeConfigServicesCalls, "probesetup FlashConfiguration").size(), 1u);
        m_handler->ClearRefreshAfterFlash();
    }
}

TEST_F(ConfigCommandsTest, RefusedWhileAFlashRuns) {
    // The second request's node is copied before the flash: the manager is busy while it flashes.
    auto second = ConfigRequest({{0, "VT_I2", "3"}, {1, "VT_BSTR", "7394"}}, {kStorageNode},
                                SetValue(kStorageNode, 1, 1, 0, "12"));
    CEvent release(FALSE, FALSE, "EvCtlFlashGo");
    ASSERT_NO_FATAL_FAILURE(StartHeldFlash("EvCtlFlashIn", "EvCtlFlashGo"));
    EXPECT_TRUE(m_handler->IsFlashRunning());

    const CString held = m_handler->GetCachedConfig().GetID();
    second->GetConfig().SetID(held);
    CXmlDevice secondReply;
    const Answer refused = RunCommand(*m_handler, *second, secondReply);
    EXPECT_EQ(refused.success, "false");
    EXPECT_EQ(refused.info, "Flash in progress");
    EXPECT_EQ(m_handler->GetCachedConfig().GetID(), held);

    // (The manager is busy while it flashes: it is asked again once the flash has ended.)
    release.SetEvent();
    ASSERT_TRUE(m_handler->WaitForEvent("flash off"));
    ASSERT_TRUE(WaitUntil([&] { return !m_handler->IsFlashRunning(); }));
    EXPECT_EQ(ManagerValue(kStorageNode, 1, 1, 0), "10");
    EXPECT_EQ(m_handler->Events().back(), "flash off");
    // Once the flash has ended the same request is applied.
    CXmlDevice thirdReply;
    EXPECT_EQ(RunCommand(*m_handler, *second, thirdReply).info, "OK");
    EXPECT_EQ(ManagerValue(kStorageNode, 1, 1, 0), "12");
}

// The handler going away while a flash is held: the worker is joined, the engine told nothing more.
TEST_F(ConfigCommandsTest, HandlerGoingAwayJoinsTheFlash) {
    CEvent release(FALSE, FALSE, "EvCtlFlashGo2");
    ASSERT_NO_FATAL_FAILURE(StartHeldFlash("EvCtlFlashIn2", "EvCtlFlashGo2"));
    std::thread releaser([&] {
        // The stand-in lets the call go once the handler has asked the worker to stop.
        WaitUntil([&] { return m_handler->FlashStopRequested(); }, 60000);
        release.SetEvent();
    });
    m_handler->JoinFlashWorker();
    releaser.join();
    EXPECT_FALSE(m_handler->IsFlashRunning());
    EXPECT_EQ(m_handler->Events(), (std::vector<std::string>{"flash on", "302 Flash Process Started to -1"}));
    EXPECT_TRUE(m_handler->NodeList().empty());
}

TEST_F(ConfigCommandsTest, LayoutAsTable) {
    const CString layoutID = m_handler->GetCachedLayout().GetID();
    const std::string layoutTime = m_handler->GetCachedLayout().GetTime().FormatISO8601(TRUE).str();
    ASSERT_TRUE(std::filesystem::remove_all(platform::DevicePathToHost("S8F")) > 0);
    struct Case {
        const char* name;
        std::vector<Arg> args;
        const char* layoutIDText;  // nullptr: the cached layout's ID
        const char* info;
        int reset;  // the reset request afterwards: 0, 1, or -1 unchanged from before
        bool values;
    };
    const Case cases[] = {
        {"password missing", {{1, "VT_BOOL", "true"}}, nullptr, "Password is missing", -1, false},
        {"password type", {{0, "VT_I2", "7394"}}, nullptr, "Password argument type error", -1, false},
        {"wrong password", {{0, "VT_BSTR", "7395"}}, nullptr, "Invalid Password", -1, false},
        {"another layout", {{0, "VT_BSTR", "7394"}}, "{other}", "Invalid Layout ID", -1, false},
        {"restart type", {{0, "VT_BSTR", "7394"}, {1, "VT_I2", "1"}}, nullptr, "AutomaticRestart argument type error",
         -1, false},
        // The layout manager cannot store it without its flash backup's drive: refused, and the
        // reset still requested.
        {"store fails, reset kept", {{0, "VT_BSTR", "7394"}, {1, "VT_BOOL", "true"}}, nullptr,
         "Error(-301) Failed to set Layout", 1, true},
        {"restart True is not true", {{0, "VT_BSTR", "7394"}, {1, "VT_BOOL", "True"}}, nullptr,
         "Error(-301) Failed to set Layout", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BOOL resetBefore = m_handler->IsResetRequested();
        auto request = controltest::Request("121", c.args);
        request->GetLayout().SetIDAndTime(c.layoutIDText != nullptr ? CString(c.layoutIDText) : layoutID,
                                           CSystemTime::GetCurrentTime());
        CXmlDevice reply;
        const Answer a = RunCommand(*m_handler, *request, reply);
        EXPECT_EQ(a.success, "false");
        EXPECT_EQ(a.info, c.info);
        EXPECT_EQ(m_handler->IsResetRequested(), c.reset < 0 ? resetBefore : (c.reset ? TRUE : FALSE));
        if (!c.values) {
            EXPECT_TRUE(a.values.empty());
            continue;
        }
        EXPECT_EQ(a.values, (std::vector<std::string>{"0|VT_BSTR|Layout ID|" + layoutID.str(),
                                                      "1|VT_DATE|Layout Timestamp|" + layoutTime}));
        EXPECT_EQ(reply.GetAttachment(kReplySlotSensorInformation), &m_handler->GetCachedSensorInformation());
    }
    // With its folders the layout manager stores it.
    ASSERT_EQ(m_handler->Layout().Init(), 0);
    auto request = controltest::Request("121", {{0, "VT_BSTR", "7394"}});
    ASSERT_EQ(m_handler->Layout().GetLayoutObject(&request->GetLayout()), 0);
    request->GetLayout().SetIDAndTime(layoutID, request->GetLayout().GetTime());
    request->GetLayout().m_HardwareLayout.m_Instrument.m_ProductName.SetValue("Kelp Renamed");
    CXmlDevice reply;
    const Answer a = RunCommand(*m_handler, *request, reply);
    EXPECT_EQ(a.info, "OK");
    EXPECT_EQ(a.Value(0), layoutID.str()) << "the cached layout is not reloaded";
    CXmlLayout stored;
    ASSERT_EQ(m_handler->Layout().GetLayoutObject(&stored), 0);
    EXPECT_EQ(stored.m_HardwareLayout.m_Instrument.m_ProductName.GetValue(), "Kelp Renamed");
}

}  // namespace control_config_commands_test
