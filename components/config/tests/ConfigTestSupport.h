// What the configuration manager's tests share: a fixture with its own device folder in which the
// manager, the fake configuration services and the layout manager (with its host program) are
// registered, builders for the services' node documents, and readers for the services' call
// record and the error log.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/ByteBuffer.h"
#include "common/VarClass.h"
#include "clients/ConfigManagerClient.h"
#include "clients/LayoutManagerClient.h"
#include "common/tests/archive_test_util.h"
#include "components/config/ConfigManager.h"
#include "components/config/tests/fakeconfigservices.h"
#include "interfaces/IConfigManager.h"
#include "platform/runtime/com.h"
#include "platform/device/device.h"
#include "platform/files/files.h"
#include "platform/runtime/oleauto.h"
#include "platform/runtime/process.h"
#include "platform/board/simboard.h"
#include "platform/testsupport/ErrorLogTestSupport.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlLayout.h"
#include "xmlmodel/XmlSaxHandler.h"

namespace configtest {

inline constexpr const char* kManagerLibrary = "\\Windows\\setupkeeper.dll";
inline constexpr const char* kLayoutLibrary = "\\Windows\\rigmap.dll";
inline constexpr const char* kLayoutHost = "\\Windows\\rigmapd.exe";
inline constexpr const char* kManagerHost = "\\Windows\\setupkeeperd.exe";

using kelptest::DeviceProcesses;
using kelptest::RunProgram;
using kelptest::WaitUntil;

// ---------------------------------------------------------------------------------------------
// Node documents

// One property of a test node: IDs, type, access levels and the value of instance 0 (or, for a
// multi-instance category, of every instance).
struct PropertyDef {
    LONG id;
    const char* type;
    LONG readLevel;
    LONG writeLevel;
    const char* value;
};

// One property category of a test node.
struct CategoryDef {
    LONG configCategoryId;
    LONG propertyCategoryId;
    std::vector<PropertyDef> properties;
    int instances = 0;  // 0: single-instance; otherwise a multi-instance category with that count
};

inline CXmlNodeConfig* MakeNode(const char* id, const std::vector<CategoryDef>& categories,
                                const char* descr = "Test node", BOOL isSensor = FALSE) {
    auto* node = new CXmlNodeConfig(id, descr, "KS-Test", "4711", "99", 0, isSensor, 1, -1);
    for (const CategoryDef& def : categories) {
        auto* category = dynamic_cast<CXmlConfigCategory*>(node->GetChildByID(def.configCategoryId));
        if (category == nullptr) {
            category = new CXmlConfigCategory(def.configCategoryId, "Settings");
            node->AddChild(category);
        }
        auto* propertyCategory = new CXmlPropertyCategory(def.propertyCategoryId, "Group", def.instances > 0);
        category->AddChild(propertyCategory);
        if (def.instances > 0) {
            propertyCategory->GetInstanceCountElement()->SetAccessAndRange(1, 2, 0, 16);
            propertyCategory->SetInstanceCount(def.instances, FALSE);
        }
        for (const PropertyDef& p : def.properties) {
            auto* property = new CXmlProperty(p.id, "Setting", p.type, p.readLevel, p.writeLevel);
            propertyCategory->AddChild(property);
            for (int k = 0; k < property->GetInstanceCount(); ++k) property->SetInstanceValue(k, p.value, FALSE);
        }
    }
    return node;
}

// The text of a document with these nodes (every property written). Takes the nodes.
inline std::string DocumentText(const std::vector<CXmlNodeConfig*>& nodes) {
    CXmlConfig doc;
    for (CXmlNodeConfig* node : nodes) doc.AddNodeConfig(node);
    doc.SetAccessLevel(15);
    CByteBuffer out(1024);
    doc.Write(out, 0, 0);
    return std::string(reinterpret_cast<const char*>(out.GetData()), out.GetLength());
}

inline void WriteDeviceFile(const CString& devicePath, const std::string& text) {
    ASSERT_TRUE(platform::WriteFileAtomically(devicePath, text.data(), text.size())) << devicePath.GetString();
}

inline std::string ReadDeviceFile(const CString& devicePath) {
    std::ifstream in(platform::DevicePathToHost(devicePath), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Gives a fake service its nodes (takes them).
inline void SetServiceNodes(const char* service, const std::vector<CXmlNodeConfig*>& nodes) {
    WriteDeviceFile(CString(kFakeConfigServicesFolder) + "\\" + service + ".xml", DocumentText(nodes));
}

inline void SetScript(const std::vector<std::string>& rules) {
    std::string text;
    for (const std::string& rule : rules) text += rule + "\n";
    WriteDeviceFile(kFakeConfigServicesScript, text);
}

// The services' call record, one call per entry.
inline std::vector<std::string> Calls() {
    std::vector<std::string> lines;
    std::istringstream in(ReadDeviceFile(kFakeConfigServicesCalls));
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// The recorded calls that begin with the prefix.
inline std::vector<std::string> CallsStartingWith(const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : Calls())
        if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
    return found;
}

inline void ClearCalls() { WriteDeviceFile(kFakeConfigServicesCalls, ""); }

// The error-log lines of the manager whose method, category and text fields are these.
inline std::vector<kelptest::LogLine> ManagerLogLines(const std::string& method, const std::string& category,
                                                      const std::string& text) {
    std::vector<kelptest::LogLine> found;
    for (const kelptest::LogLine& line : kelptest::LogLines())
        if (line.component == "setupkeeper.dll" && line.className == "CConfigManagerImplement" &&
            line.method == method && line.category == category && line.text == text)
            found.push_back(line);
    return found;
}

// The level field ("000" deep error, "001" warning, "002" info) of a log line.
inline std::string LogLevel(const kelptest::LogLine& line) {
    char text[16];
    std::snprintf(text, sizeof(text), "%03d", line.level);
    return text;
}

// ---------------------------------------------------------------------------------------------
// The fixture

class ConfigManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(kelptest::EnterHostTest({kManagerLibrary, kFakeConfigServicesLibrary, kLayoutLibrary},
                                                         {kLayoutHost}));
        ASSERT_TRUE(CreateDirectory(kFakeConfigServicesFolder, nullptr));
    }

    void TearDown() override {
        ReleaseAll();
        // The host programs end with their last client; none may outlive the folder.
        EXPECT_TRUE(kelptest::LeaveHostTest(m_folder.path())) << "a host program did not end with its last client";
    }

    // Drops every reference the test holds (managers, the layout manager).
    virtual void ReleaseAll() {
        m_managers.clear();
        m_layout.reset();
    }

    // The instrument's identity, kept by the layout manager's host for the rest of the test.
    void SetInstrument(const char* productNumber, const char* serialNumber) {
        if (!m_layout) {
            m_layout = std::make_unique<CLayoutManagerClient>("config_tests");
            ASSERT_TRUE(m_layout->Create(TRUE, nullptr));
        }
        CXmlLayout layout;
        m_layout->GetLayoutObject(&layout);
        layout.m_HardwareLayout.m_Instrument.m_ProductNumber.SetValue(productNumber);
        layout.m_HardwareLayout.m_Instrument.m_SerialNumber.SetValue(serialNumber);
        // Taken over even when it cannot be stored (its folders come with the layout manager's
        // Init, which these tests leave out); the identity is what counts here.
        m_layout->SetLayoutObject(&layout);
        CString id;
        ASSERT_EQ(m_layout->GetInstrumentID(id), 0);
        ASSERT_EQ(id, CString(productNumber) + "-" + serialNumber);
    }

    // A new configuration manager in this process (kept until the test ends or it is released).
    IConfigManager* NewManager() {
        CComPtr<IConfigManager> manager;
        EXPECT_EQ(manager.CoCreateInstance(CLSID_ConfigManager, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        m_managers.push_back(manager);
        return manager;
    }
    void ReleaseManagers() { m_managers.clear(); }

    // A new manager, initialised; Init's code into *code.
    IConfigManager* InitManager(LONG* code = nullptr) {
        IConfigManager* manager = NewManager();
        LONG result = -1000;
        EXPECT_EQ(manager->Init(&result), S_OK);
        if (code != nullptr) *code = result;
        return manager;
    }

    static std::unique_ptr<CXmlConfig> GetConfig(IConfigManager* manager) {
        auto config = std::make_unique<CXmlConfig>();
        CComVariant v;
        LONG code = -1000;
        EXPECT_EQ(manager->GetConfigObject(&v, &code), S_OK);
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(RetrieveVARClass(config.get(), &v));
        return config;
    }

    static CString GetConfigID(IConfigManager* manager) {
        BSTR id = nullptr;
        LONG code = -1000;
        EXPECT_EQ(manager->GetConfigID(&id, &code), S_OK);
        EXPECT_EQ(code, 0);
        CString text = BSTRToCString(id);
        SysFreeString(id);
        return text;
    }

    // SetConfigObject with the document; the new ID and time into the texts when given back.
    static LONG Apply(IConfigManager* manager, CXmlConfig& config, CString* newId = nullptr,
                      CString* newTime = nullptr) {
        CComVariant v;
        EXPECT_TRUE(StoreVARClass(&config, &v));
        BSTR id = nullptr;
        BSTR time = nullptr;
        LONG code = -1000;
        EXPECT_EQ(manager->SetConfigObject(v, &id, &time, &code), S_OK);
        if (newId != nullptr) *newId = id != nullptr ? BSTRToCString(id) : CString("(none)");
        if (newTime != nullptr) *newTime = time != nullptr ? BSTRToCString(time) : CString("(none)");
        SysFreeString(id);
        SysFreeString(time);
        return code;
    }

    // A configuration with copies of some nodes of the manager's document (in the order given).
    static std::unique_ptr<CXmlConfig> NodesOf(IConfigManager* manager, const std::vector<const char*>& ids) {
        auto config = std::make_unique<CXmlConfig>();
        for (const char* id : ids) {
            auto* node = new CXmlNodeConfig();
            CComVariant v;
            LONG code = -1000;
            CComBSTR bstrId(id);
            EXPECT_EQ(manager->GetNodeConfigObject(bstrId, &v, &code), S_OK);
            EXPECT_EQ(code, 0) << id;
            EXPECT_TRUE(RetrieveVARClass(node, &v)) << id;
            config->AddNodeConfig(node);
        }
        return config;
    }

    // Sets the device clock.
    static void SetClock(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
        ASSERT_TRUE(SetSystemTime(&testutil::MakeTime(year, month, day, hour, minute, second).GetSystemTime()));
    }

    platform::ScopedDeviceFolder m_folder{"kelp-config"};
    std::vector<CComPtr<IConfigManager>> m_managers;
    std::unique_ptr<CLayoutManagerClient> m_layout;
};

// The configuration manager in its host program, with real configuration services in place of
// some stand-ins, and a client of it in this process (m_client).
class ConfigManagerClientTest : public ConfigManagerTest {
protected:
    // Registers the manager's host program and the real services' libraries, which take their
    // ProgIDs over from the stand-ins; gives the stand-in "probesetup" one wind sensor node and
    // the device its instrument.
    void UseRealServices(std::initializer_list<const char*> libraries) {
        ASSERT_EQ(RunProgram(kManagerHost, {"/RegServer"}), 0);
        for (const char* library : libraries) ASSERT_EQ(platform::RegisterComponentLibrary(library), S_OK) << library;
        SetServiceNodes("probesetup", {MakeNode("S1", {{0, 0, {{0, "VT_I4", 1, 2, "10"}}}}, "Wind", TRUE)});
        SetInstrument("KS100", "1234");
    }
    // Connects m_client to the manager and initialises it.
    void ConnectClient() {
        m_client = std::make_unique<CConfigManagerClient>("config_tests");
        ASSERT_TRUE(m_client->Create(TRUE, nullptr));
        ASSERT_EQ(m_client->Init(), 0);
    }
    void ReleaseAll() override {
        m_client.reset();
        ConfigManagerTest::ReleaseAll();
    }

    std::unique_ptr<CConfigManagerClient> m_client;
};

// The value text of instance k of a property of a document node; "(missing)" when it is not there.
inline std::string ValueOf(const CXmlConfig& config, const char* nodeId, LONG cc, LONG pc, LONG p, int k = 0) {
    CXmlNodeConfig* node = config.GetNodeConfig(nodeId);
    if (node == nullptr) return "(missing)";
    CXmlProperty* property = node->GetPropertyByIDs(cc, pc, p);
    if (property == nullptr || property->GetInstance(k) == nullptr) return "(missing)";
    return property->GetInstance(k)->ValueToString().str();
}

}  // namespace configtest
