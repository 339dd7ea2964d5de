// Assembling the configuration at Init: the nodes of the three services in creation order, a
// service that cannot be created or fails, duplicate node IDs, a second Init, and a layout manager
// that cannot be reached.
#include <algorithm>

#include "components/config/tests/ConfigTestSupport.h"
#include "interfaces/ILayoutManager.h"
#include "platform/runtime/registry.h"

namespace configtest {
namespace config_init_test {

std::vector<std::string> NodeIds(const CXmlConfig& config) {
    std::vector<std::string> ids;
    for (int i = 0; i < config.GetChildCount(); ++i) ids.push_back(config.GetNodeConfigAt(i)->GetNodeID().str());
    return ids;
}

const std::vector<CategoryDef> kOneValue = {{0, 0, {{0, "VT_I4", 1, 2, "10"}}}};

class ConfigInitTest : public ConfigManagerTest {
protected:
    void SetUp() override {
        ConfigManagerTest::SetUp();
        SetServiceNodes("unitsetup", {MakeNode("U1", kOneValue), MakeNode("U2", kOneValue)});
        SetServiceNodes("probesetup", {MakeNode("P1", kOneValue)});
        SetServiceNodes("bussetup", {MakeNode("B1", kOneValue), MakeNode("B2", kOneValue)});
    }
};

// This program links the manager's library; every other library registered from it must still be
// entered under its own path, not the linked library's.
TEST_F(ConfigInitTest, LibrariesRegisterUnderTheirOwnPaths) {
    struct Case {
        CLSID clsid;
        const char* path;
    };
    const Case cases[] = {
        {CLSID_ConfigManager, kManagerLibrary},
        {CLSID_LayoutManager, kLayoutLibrary},
        {CLSID_UnitsetupConfigService, kFakeConfigServicesLibrary},
    };
    for (const Case& c : cases) {
        CString value;
        EXPECT_TRUE(platform::RegistryGetString(HKEY_CLASSES_ROOT,
                                                "CLSID\\" + platform::GuidToString(c.clsid) + "\\InprocServer32", "",
                                                &value));
        EXPECT_TRUE(value.CompareNoCase(c.path) == 0) << value.GetString() << " for " << c.path;
    }
}

TEST_F(ConfigInitTest, AssemblesTheServicesInOrderAndRunsOnce) {
    SetInstrument("KS100", "1234");
    SetClock(2024, 3, 1, 10, 0, 0);
    LONG code = -1000;
    IConfigManager* manager = InitManager(&code);
    ASSERT_EQ(code, 0);

    std::unique_ptr<CXmlConfig> config = GetConfig(manager);
    EXPECT_EQ(NodeIds(*config), (std::vector<std::string>{"U1", "U2", "P1", "B1", "B2"}));
    // Each service in turn: Init, its node count, its nodes.
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           "unitsetup Init", "unitsetup GetNumberOfNodes", "unitsetup GetNodeConfigObject U1",
                           "unitsetup GetNodeConfigObject U2", "probesetup Init", "probesetup GetNumberOfNodes",
                           "probesetup GetNodeConfigObject P1", "bussetup Init", "bussetup GetNumberOfNodes",
                           "bussetup GetNodeConfigObject B1", "bussetup GetNodeConfigObject B2"}));

    // "<product number>-<serial number>-<time to the second>Z", the same ID the document carries.
    const std::string id = GetConfigID(manager).str();
    ASSERT_EQ(id.size(), std::string("KS100-1234-2024-03-01T10:00:00Z").size()) << id;
    EXPECT_EQ(id.compare(0, 28, "KS100-1234-2024-03-01T10:00:"), 0) << id;
    EXPECT_EQ(id.back(), 'Z');
    EXPECT_EQ(config->GetID().str(), id);
    EXPECT_EQ(config->GetTime().FormatISO8601(FALSE).str(), id.substr(11));

    // A second Init changes nothing and calls no service.
    ClearCalls();
    ASSERT_EQ(manager->Init(&code), S_OK);
    EXPECT_EQ(code, -9);
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(GetConfigID(manager).str(), id);
    EXPECT_EQ(NodeIds(*GetConfig(manager)).size(), 5u);
    const auto warnings = ManagerLogLines("Init()", "Logical", "Allready Initialized, re-inti is not allowed");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(LogLevel(warnings[0]), "001");
}

TEST_F(ConfigInitTest, AFailingServiceLeavesTheOthersServed) {
    struct Case {
        const char* name;
        std::vector<std::string> script;
        LONG code;
        std::vector<std::string> nodes;
        std::vector<std::pair<std::string, std::string>> lines;  // category, text
    };
    const Case cases[] = {
        {"not creatable",
         {"probesetup create fail"},
         -7,
         {"U1", "U2", "B1", "B2"},
         {{"COM error", "Failed to create probesetup.ConfigService"}}},
        {"Init fails",
         {"unitsetup Init -12"},
         -204,
         {"P1", "B1", "B2"},
         {{"Error", "unitsetup.ConfigService Init() returned code -12"}}},
        {"node count fails",
         {"bussetup GetNumberOfNodes -5"},
         -204,
         {"U1", "U2", "P1"},
         {{"Error", "bussetup.ConfigService GetNumberOfNodes() returned code -5"}}},
        {"a node cannot be read",  // no object comes back: the client reports -6
         {"unitsetup GetNodeConfigObject U2 -210 noobject"},
         -6,
         {"U1", "P1", "B1", "B2"},
         {{"Error", "pServiceNode->GetNodeConfigObject() Failed"}}},
        {"a node comes with a code",  // the service's own code is the result
         {"bussetup GetNodeConfigObject B1 -213"},
         -213,
         {"U1", "U2", "P1", "B2"},
         {{"Error", "pServiceNode->GetNodeConfigObject() Failed"}}},
        {"the last failure is the result",  // creation (-7) comes before the services' Init (-204)
         {"bussetup create fail", "unitsetup Init -12"},
         -204,
         {"P1"},
         {{"COM error", "Failed to create bussetup.ConfigService"},
          {"Error", "unitsetup.ConfigService Init() returned code -12"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetScript(c.script);
        platform::simboard::Reset();
        LONG code = -1000;
        IConfigManager* manager = InitManager(&code);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(NodeIds(*GetConfig(manager)), c.nodes);
        for (const auto& [category, text] : c.lines) {
            const auto lines = ManagerLogLines("Init()", category, text);
            EXPECT_EQ(lines.size(), 1u) << text;
            if (!lines.empty()) {
                EXPECT_EQ(LogLevel(lines[0]), "000");
            }
        }
        // The nodes that came are served: a node of the last service that answered can be flashed.
        const std::string last = c.nodes.back();
        const std::string service = last[0] == 'U' ? "unitsetup" : last[0] == 'P' ? "probesetup" : "bussetup";
        ClearCalls();
        LONG flashed = -1000;
        ASSERT_EQ(manager->FlashNodeConfig(CComBSTR(last.c_str()), &flashed), S_OK);
        EXPECT_EQ(flashed, 0);
        EXPECT_EQ(Calls(), std::vector<std::string>{service + " FlashConfiguration " + last});
        ReleaseManagers();
        SetScript({});
    }
}

TEST_F(ConfigInitTest, ADuplicateNodeIdKeepsTheFirstNode) {
    SetServiceNodes("unitsetup", {MakeNode("X", kOneValue, "first"), MakeNode("U1", kOneValue)});
    SetServiceNodes("bussetup", {MakeNode("X", kOneValue, "second"), MakeNode("B1", kOneValue)});
    LONG code = -1000;
    IConfigManager* manager = InitManager(&code);
    EXPECT_EQ(code, 0);  // a duplicate does not change the result

    std::unique_ptr<CXmlConfig> config = GetConfig(manager);
    EXPECT_EQ(NodeIds(*config), (std::vector<std::string>{"X", "U1", "P1", "B1"}));
    EXPECT_EQ(config->GetNodeConfig("X")->GetDescr(), "first");
    EXPECT_EQ(ManagerLogLines("Init()", "Error", "X Allready exist").size(), 1u);

    // The node stays the first service's.
    ClearCalls();
    ASSERT_EQ(manager->FlashNodeConfig(CComBSTR("X"), &code), S_OK);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Calls(), std::vector<std::string>{"unitsetup FlashConfiguration X"});
}

TEST_F(ConfigInitTest, WithoutTheLayoutManagerNothingIsAssembled) {
    ASSERT_EQ(RunProgram(kLayoutHost, {"/UnregServer"}), 0);
    LONG code = -1000;
    IConfigManager* manager = InitManager(&code);
    EXPECT_EQ(code, -7);
    EXPECT_EQ(ManagerLogLines("Init()", "COM error", "Failed to create LayoutManager").size(), 1u);
    EXPECT_TRUE(Calls().empty());  // no service was created
    EXPECT_EQ(GetConfig(manager)->GetChildCount(), 0);
    EXPECT_EQ(GetConfigID(manager), "");
    // Init ran, even though it stopped early.
    ASSERT_EQ(manager->Init(&code), S_OK);
    EXPECT_EQ(code, -9);
}

}  // namespace config_init_test
}  // namespace configtest
