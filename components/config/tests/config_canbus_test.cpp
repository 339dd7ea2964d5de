// The configuration manager in its host program with the real device and CAN-bus configuration
// services: an Oxbel node on the simulated bus shows up as a node beside the device's nodes, and
// a change sent to the manager reaches the node itself.
#include "clients/ConfigManagerClient.h"
#include "components/config/tests/ConfigTestSupport.h"
#include "platform/board/sim_can.h"
#include "sensors/busprobe/OxbelServiceBase.h"

namespace configtest {
namespace config_canbus_test {

inline constexpr const char* kDeviceLibrary = "\\Windows\\unitsetup.dll";
inline constexpr const char* kCanBusLibrary = "\\Windows\\bussetup.dll";
namespace simcan = platform::simcan;

// The value 1 in this description differs from the 12 that SetUp stores at the property's address,
// so reading back 12 proves the value came from the node's storage and not from this text.
const char kCanNode[] =
    "<NodeConfig ID=\"OX2-5\" Descr=\"Oxbel node\" ProdName=\"Ox\" ProdNo=\"OX2\" SerialNo=\"5\" ConfigVer=\"1\">"
    "<ConfigCategory ID=\"1\" Descr=\"User Maintenance\"><PropertyCategory ID=\"1\" Descr=\"Settings\">"
    "<Property ID=\"0\" Descr=\"Rate\" Type=\"VT_I4\" Access=\"R1W2\" Min=\"0\" Max=\"100\">1</Property>"
    "</PropertyCategory></ConfigCategory></NodeConfig>";

// Uses the service's own encoder, so stored and expected values are compared as the same typed
// bytes. A failed encoding is recorded, but the test carries on.
simcan::Bytes Typed(const VARIANT& value) {
    std::vector<BYTE> out;
    EXPECT_TRUE(COxbelServiceBase::EncodeValue(&value, out));
    return out;
}

class ConfigCanBusTest : public ConfigManagerClientTest {
protected:
    void SetUp() override {
        // Calls ConfigManagerTest directly, past the immediate base, because the node has to be on
        // the bus before the client connects at the end.
        ConfigManagerTest::SetUp();
        platform::simboard::Reset();
        simcan::Node node;
        node.id = 0x33;
        node.lockWord = 0x0F0F;
        node.functions[0] = Typed(CComVariant(kCanNode));
        // The address follows the description's IDs: category 1, property category 1, property 0,
        // then instance 0.
        node.values[simcan::Address(1, 1, 0, 0)] = Typed(CComVariant(LONG(12)));
        simcan::AddNode(node);
        ASSERT_NO_FATAL_FAILURE(UseRealServices({kDeviceLibrary, kCanBusLibrary}));
        ASSERT_NO_FATAL_FAILURE(ConnectClient());
    }
};

TEST_F(ConfigCanBusTest, TheCanNodeStandsBesideTheDeviceNodesAndTakesChanges) {
    CXmlConfig config;
    ASSERT_EQ(m_client->GetConfigObject(&config), 0);
    EXPECT_NE(config.GetNodeConfig("VK250-0"), nullptr);
    EXPECT_NE(config.GetNodeConfig("S1"), nullptr);
    ASSERT_NE(config.GetNodeConfig("OX2-5"), nullptr);
    EXPECT_EQ(ValueOf(config, "OX2-5", 1, 1, 0), "12");
    EXPECT_FALSE(simcan::IsLocked(0x33));

    CXmlConfig changed;
    auto* node = new CXmlNodeConfig();
    ASSERT_EQ(m_client->GetNodeConfigObject("OX2-5", node), 0);
    // The document keeps this same object, so the edit made through the pointer afterwards is part
    // of what is sent.
    changed.AddNodeConfig(node);
    node->GetPropertyByIDs(1, 1, 0)->SetInstanceValue(0, "40", TRUE);
    CString id, time;
    EXPECT_EQ(m_client->SetConfigObject(&changed, id, time), 0);
    // The text "40" must arrive as an encoded LONG, matching the property's VT_I4 type.
    EXPECT_EQ(simcan::GetValue(0x33, simcan::Address(1, 1, 0, 0)), Typed(CComVariant(LONG(40))));
    CXmlConfig after;
    ASSERT_EQ(m_client->GetConfigObject(&after), 0);
    EXPECT_EQ(ValueOf(after, "OX2-5", 1, 1, 0), "40");
}

}  // namespace config_canbus_test
}  // namespace configtest
