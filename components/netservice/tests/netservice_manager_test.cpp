// The network service manager: idle when the instrument's LAN chip is off (in process and served
// by its host program netcourierd), a second Init refused, the failure codes when its peers are
// missing, and the MAC text of the LAN settings.
#include <gtest/gtest.h>

#include "clients/NetworkServiceManagerClient.h"
#include "common/ComponentStatus.h"
#include "common/VarClass.h"
#include "components/netservice/NetworkServiceManagerImplement.h"
#include "platform/board/simboard.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace netservice_manager_test {

// Writes a whole 512-byte instrument block in which every byte but 284 is zero, so nothing from an
// earlier block remains. The setting lives in the simulated board, not in the manager, and has to
// be written before Init for the manager to find it.
void SetLanChip(bool on) {
    platform::simboard::Bytes instrument(512, 0);
    instrument[284] = on ? 1 : 0;
    platform::simboard::SetValue("KIP1:", "instrument", instrument);
}

// The locked argument goes straight to GetComponentStatus, because the answer depends on it. The
// status object is filled from the VARIANT before VariantClear frees it.
LONG StatusValue(CNetworkServiceManagerImplement& manager, BOOL locked) {
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(manager.GetComponentStatus(&v, locked), 0);
    CComComponentStatus status;
    EXPECT_TRUE(RetrieveVARClass(&status, &v));
    VariantClear(&v);
    EXPECT_EQ(status.GetName(), "Network Service Manager");
    return status.GetStatus();
}

TEST(NetworkServiceManagerTest, IdleWithTheLanChipOffAndInitOnlyOnce) {
    SetLanChip(false);
    CNetworkServiceManagerImplement manager;
    EXPECT_EQ(manager.Init(), 0);
    EXPECT_TRUE(manager.IsIdle());
    EXPECT_EQ(manager.GetServiceCount(), 0);
    // The same idle manager answers 1 when asked with TRUE and 0 when asked with FALSE.
    EXPECT_EQ(StatusValue(manager, TRUE), 1);
    EXPECT_EQ(StatusValue(manager, FALSE), 0);
    // A second call gives -9 even though the first one left the manager idle.
    EXPECT_EQ(manager.Init(), -9);
}

TEST(NetworkServiceManagerTest, MissingPeersGiveTheirCodesAndLeaveItIdle) {
    SetLanChip(true);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        // The inner scope destroys the manager before CoUninitialize, so whatever COM objects it
        // holds go while COM is still up.
        CNetworkServiceManagerImplement manager;
        // No component is registered: every client creation fails (-7), then the layout cannot be
        // read (-1, the last failure); nothing runs.
        EXPECT_EQ(manager.Init(), -1);
        EXPECT_TRUE(manager.IsIdle());
        EXPECT_EQ(manager.GetServiceCount(), 0);
    }
    CoUninitialize();
    // The board outlives this test, so the chip is switched off again for whichever test follows
    // in the same process.
    SetLanChip(false);
}

// The production address is taken from bytes 0 to 5 and the custom one from bytes 8 to 13. Byte 16
// chooses: 0 gives the production text, 1 the custom one.
TEST(NetworkServiceManagerTest, MacTextOfTheLanSettings) {
    BYTE lan[256] = {};
    const BYTE production[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    const BYTE custom[6] = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01};
    std::memcpy(lan, production, 6);
    std::memcpy(lan + 8, custom, 6);
    EXPECT_EQ(CNetworkServiceManagerImplement::MacText(lan), "00.1A.2B.3C.4D.5E");
    lan[16] = 1;
    EXPECT_EQ(CNetworkServiceManagerImplement::MacText(lan), "DE.AD.BE.EF.00.01");
}

class NetworkServiceHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(kelptest::EnterHostTest({"\\Windows\\netcourier.dll"}, {"\\Windows\\netcourierd.exe"}));
    }
    void TearDown() override { kelptest::LeaveHostTest(m_folder.path(), 15000, "netcourierd"); }
    platform::ScopedDeviceFolder m_folder{"kelp-netcourierd"};
};

// The client lives in an inner scope: its end is what lets the host program finish, and the wait
// after the scope checks that no netcourierd process remains. Status 1 shows that the idle state
// also reaches a client in another process.
TEST_F(NetworkServiceHostTest, TheHostServesTheManager) {
    SetLanChip(false);
    {
        CNetworkServiceManagerClient client("netservice_tests");
        ASSERT_TRUE(client.Create(TRUE, nullptr));
        EXPECT_EQ(client.Init(), 0);
        CComComponentStatus status;
        ASSERT_EQ(client.GetComponentStatus(&status), 0);
        EXPECT_EQ(status.GetStatus(), 1);
        EXPECT_EQ(client.PrepareForTimeAdjustment(1000), 0);
        EXPECT_EQ(client.TimeAdjustmentCommmitted(1000), 0);
        EXPECT_EQ(kelptest::DeviceProcesses(m_folder.path(), "netcourierd").size(), 1u);
    }
    EXPECT_TRUE(kelptest::WaitUntil([&] { return kelptest::DeviceProcesses(m_folder.path(), "netcourierd").empty(); }));
}

}  // namespace netservice_manager_test
