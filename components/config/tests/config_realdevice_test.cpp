// The configuration manager in its host program with the real device configuration service: a
// client in this process sends back whole nodes with one change each; changes the node does not
// allow are refused and leave the previous value in place, allowed ones are applied.
#include "clients/ConfigManagerClient.h"
#include "components/config/tests/ConfigTestSupport.h"

namespace configtest {
namespace config_realdevice_test {

inline constexpr const char* kDeviceServiceLibrary = "\\Windows\\unitsetup.dll";

class ConfigRealDeviceTest : public ConfigManagerClientTest {
protected:
    void SetUp() override {
        ConfigManagerTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(UseRealServices({kDeviceServiceLibrary}));
        SetServiceNodes("bussetup", {});
        ASSERT_NO_FATAL_FAILURE(ConnectClient());
    }

    // Sends the node back with one change made by `change`; the manager's code.
    LONG SendChanged(const char* nodeId, const std::function<void(CXmlNodeConfig*)>& change) {
        CXmlConfig config;
        auto* node = new CXmlNodeConfig();
        EXPECT_EQ(m_client->GetNodeConfigObject(nodeId, node), 0);
        config.AddNodeConfig(node);
        change(node);
        CString id, time;
        return m_client->SetConfigObject(&config, id, time);
    }

    std::string Current(const char* nodeId, LONG cc, LONG pc, LONG p, int k = 0) {
        CXmlConfig config;
        EXPECT_EQ(m_client->GetConfigObject(&config), 0);
        return ValueOf(config, nodeId, cc, pc, p, k);
    }
};

TEST_F(ConfigRealDeviceTest, RefusedWritesKeepTheValueAndAllowedOnesApply) {
    struct Case {
        const char* name;
        const char* node;
        LONG cc, pc, p;
        std::function<void(CXmlProperty*)> change;
        LONG code;
        const char* after;
    };
    const Case cases[] = {
        {"above Max", "VK250-0", 1, 1, 0, [](CXmlProperty* p) { p->SetInstanceValue(0, "50", TRUE); }, -201, "10"},
        {"wrong type", "VK250-0", 1, 1, 0,
         [](CXmlProperty* p) {
             p->SetType(VT_BSTR);
             p->SetInstanceValue(0, "12", TRUE);
         },
         -201, "10"},
        {"read-only (skipped by the manager)", "VK250-0", 0, 0, 0,
         [](CXmlProperty* p) { p->SetInstanceValue(0, "Other", TRUE); }, 0, "Storage Manager"},
        {"allowed", "VK250-0", 1, 1, 0, [](CXmlProperty* p) { p->SetInstanceValue(0, "15", TRUE); }, 0, "15"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SendChanged(c.node,
                              [&](CXmlNodeConfig* node) {
                                  CXmlProperty* property = node->GetPropertyByIDs(c.cc, c.pc, c.p);
                                  ASSERT_NE(property, nullptr) << node->GetNodeID().str();
                                  c.change(property);
                              }),
                  c.code);
        EXPECT_EQ(Current(c.node, c.cc, c.pc, c.p), c.after);
    }
    // Counts: the recording groups are exactly three; the sensor map takes 0 to 255.
    const auto setCount = [&](LONG pc, LONG count) {
        return SendChanged("TLX500-0", [&](CXmlNodeConfig* node) {
            CXmlConfigCategory* deployment = node->GetConfigCategory(3);
            ASSERT_NE(deployment, nullptr);
            ASSERT_NE(deployment->GetPropertyCategory(pc), nullptr);
            CXmlPropertyCategory* category = deployment->GetPropertyCategory(pc);
            category->SetInstanceCount(count, TRUE);
            // New entries of the sensor map come with their values, as the sensor manager sends them.
            for (int k = 0; pc == 1 && k < count; ++k) {
                category->GetProperty(0)->SetInstanceValue(k, "1", TRUE);
                category->GetProperty(1)->SetInstanceValue(k, "S1", TRUE);
            }
        });
    };
    EXPECT_EQ(setCount(0, 4), -201);
    EXPECT_EQ(Current("TLX500-0", 3, 0, 0, 2), "Slow");
    EXPECT_EQ(Current("TLX500-0", 3, 0, 0, 3), "(missing)");
    EXPECT_EQ(setCount(1, 2), 0);
    EXPECT_EQ(Current("TLX500-0", 3, 1, 1, 1), "S1");
    EXPECT_EQ(setCount(1, 256), -201);
    EXPECT_EQ(Current("TLX500-0", 3, 1, 1, 1), "S1");
}

}  // namespace config_realdevice_test
}  // namespace configtest
