// The configuration manager in its host program, as the other components reach it: a client in
// this process registers listeners, applies a configuration, and waits here for the events that
// the manager sets in the host.
#include "clients/ConfigManagerClient.h"
#include "components/config/tests/ConfigTestSupport.h"

namespace configtest {
namespace config_host_test {

class ConfigHostTest : public ConfigManagerTest {
protected:
    void SetUp() override {
        ConfigManagerTest::SetUp();
        ASSERT_EQ(RunProgram(kManagerHost, {"/RegServer"}), 0);
        SetServiceNodes("unitsetup", {MakeNode("KS100-1234", {{0, 0, {{0, "VT_BSTR", 1, 2, "Harbour"}}}})});
        SetServiceNodes("probesetup", {MakeNode("S1", {{0, 0, {{0, "VT_I4", 1, 2, "10"}}}}, "Wind", TRUE)});
        SetServiceNodes("bussetup", {MakeNode("C1", {{0, 0, {{0, "VT_I4", 1, 2, "1"}}}}, "Bus sensor", TRUE)});
        SetInstrument("KS100", "1234");
    }
    void ReleaseAll() override {
        m_second.reset();
        m_client.reset();
        ConfigManagerTest::ReleaseAll();
    }

    std::unique_ptr<CConfigManagerClient> m_client;
    std::unique_ptr<CConfigManagerClient> m_second;
};

TEST_F(ConfigHostTest, ListenersInAnotherProcessLearnOfAChange) {
    m_client = std::make_unique<CConfigManagerClient>("config_tests");
    ASSERT_TRUE(m_client->Create(TRUE, nullptr));
    ASSERT_EQ(m_client->Init(), 0);
    // The manager runs in its host, and the services with it.
    const std::vector<pid_t> hosts = DeviceProcesses(m_folder.path());
    EXPECT_EQ(hosts.size(), 2u);  // the manager's host and the layout manager's host

    HANDLE changed = CreateEvent(nullptr, FALSE, FALSE, "kelptest-host-changed");
    HANDLE s1 = CreateEvent(nullptr, FALSE, FALSE, "kelptest-host-s1");
    HANDLE c1 = CreateEvent(nullptr, FALSE, FALSE, "kelptest-host-c1");
    CString name = "kelptest-host-changed";
    ASSERT_EQ(m_client->RegisterConfigChangedListener(name), 0);
    LONG code = -1000;
    ASSERT_EQ(m_client->m_pInterface->RegisterNodeChangedListener(CComBSTR("S1"), CComBSTR("kelptest-host-s1"), &code),
              S_OK);
    ASSERT_EQ(code, 0);
    ASSERT_EQ(m_client->m_pInterface->RegisterNodeChangedListener(CComBSTR("C1"), CComBSTR("kelptest-host-c1"), &code),
              S_OK);
    ASSERT_EQ(code, 0);

    CXmlConfig config;
    ASSERT_EQ(m_client->GetConfigObject(&config), 0);
    CString before;
    ASSERT_EQ(m_client->GetConfigID(before), 0);
    EXPECT_EQ(before, config.GetID());
    // Only the sensor node goes back, with a new value.
    CXmlConfig change;
    CXmlNodeConfig* node = new CXmlNodeConfig();
    ASSERT_EQ(m_client->GetNodeConfigObject("S1", node), 0);
    change.AddNodeConfig(node);
    ASSERT_TRUE(node->GetPropertyByIDs(0, 0, 0)->SetInstanceValue(0, "25", TRUE));
    CString newId, newTime;
    ASSERT_EQ(m_client->SetConfigObject(&change, newId, newTime), 0);
    EXPECT_NE(newId, before);

    EXPECT_EQ(WaitForSingleObject(s1, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(changed, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(c1, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    // Every client of the host shares the one manager.
    m_second = std::make_unique<CConfigManagerClient>("config_tests");
    ASSERT_TRUE(m_second->Create(TRUE, nullptr));
    CString seen;
    ASSERT_EQ(m_second->GetConfigID(seen), 0);
    EXPECT_EQ(seen, newId);
    CXmlNodeConfig after;
    ASSERT_EQ(m_second->GetNodeConfigObject("S1", &after), 0);
    EXPECT_EQ(after.GetPropertyByIDs(0, 0, 0)->GetInstance(0)->ValueToString(), "25");
    EXPECT_EQ(m_second->Init(), -9);
    EXPECT_EQ(CallsStartingWith("probesetup SetPropertyValue S1 0 0 0 0 25").size(), 1u);

    CloseHandle(changed);
    CloseHandle(s1);
    CloseHandle(c1);
}

}  // namespace config_host_test
}  // namespace configtest
