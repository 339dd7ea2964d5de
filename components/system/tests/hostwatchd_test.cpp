// The system manager behind its host program hostwatchd, the way the touch GUI reaches it: the
// client creates it from the local server, Init starts it once, the status objects come back
// through the host, and the host ends with its last client. The host's resident size is read
// while its worker serves.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "clients/SystemManagerClient.h"
#include "common/ComponentStatus.h"
#include "common/StorageObjects.h"
#include "platform/board/simboard.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace hostwatchd_test {

TEST(Hostwatchd, ServesTheSystemManagerToItsClientsAndEndsWithTheLast) {
    platform::ScopedDeviceFolder folder("kelp-hostwatchd");
    // The stand-ins first; the real system manager then takes its own ProgID over.
    ASSERT_NO_FATAL_FAILURE(kelptest::EnterHostTest(
        {"\\Windows\\kelptest_guistandins.dll", "\\Windows\\hostwatch.dll"},
        {"\\Windows\\hostwatchd.exe", "\\Windows\\linkhubd.exe", "\\Windows\\cyclerund.exe"}));
    {
        CSystemManagerClient client("test");
        ASSERT_TRUE(client.Create(TRUE, nullptr));
        // Without the layout and configuration managers Init reports the failed layout call and
        // runs on the defaults.
        EXPECT_EQ(client.Init(), -8);
        EXPECT_EQ(client.Init(), -9);
        CSDCardDriveData sd;
        ASSERT_EQ(client.GetSDStatus(&sd), 0);
        EXPECT_EQ(sd.GetLimit(), 10000);
        CPowerMonitorData power;
        ASSERT_TRUE(kelptest::WaitUntil([&] { return client.GetPowerMonitorData(&power) == 0 && power.GetSamples() == 1; }));
        EXPECT_EQ(power.GetChannel(CPowerMonitorData::InputPowerVoltage).last, 12.0f);
        EXPECT_EQ(client.SetDisplayPower(FALSE), 0);
        EXPECT_EQ(platform::simboard::GetWord("KIP1", "display_power"), 4u);
        const std::vector<pid_t> hosts = kelptest::DeviceProcesses(folder.path(), "hostwatchd");
        ASSERT_EQ(hosts.size(), 1u);
        const long rss = kelptest::ResidentKb(hosts[0]);
        EXPECT_GT(rss, 0);
        std::printf("hostwatchd resident size after start: %ld kB\n", rss);
    }
    EXPECT_TRUE(kelptest::LeaveHostTest(folder.path()));
}

}  // namespace hostwatchd_test
