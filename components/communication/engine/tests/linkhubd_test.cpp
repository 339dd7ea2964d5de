// The communication server in its host program linkhubd, for real: the test creates it through
// its ProgID as a local server (after the layout manager in rigmapd has read a board whose LAN
// chip is on), and a PC program written here from the frame layout connects to the LAN server on
// 127.0.0.1, pings, sends control requests and garbage, and reads the answers. The host ends with
// its last client and leaves no process behind.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "clients/CommunicationServerClient.h"
#include "clients/LayoutManagerClient.h"
#include "components/communication/channels/tests/ChannelTestPeer.h"
#include "components/communication/engine/tests/PcClient.h"
#include "platform/board/simboard.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace linkhubd_test {

using channel_peer::Decoded;
using channel_peer::Frame;
using pc_client::kLanPort;
using pc_client::kLayoutHost;
using pc_client::kLayoutLibrary;
using pc_client::kLinkHubHost;
using pc_client::kLinkHubLibrary;
using pc_client::PcClient;


// TRUE when xmllint finds the document well-formed.
bool WellFormed(const std::string& xml) {
    char path[] = "/tmp/kelp-linkhubd-doc-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return false;
    const bool written = ::write(fd, xml.data(), xml.size()) == static_cast<ssize_t>(xml.size());
    ::close(fd);
    const int rc = written ? std::system((std::string("xmllint --noout ") + path + " 2>/dev/null").c_str()) : -1;
    ::unlink(path);
    return rc == 0;
}

TEST(LinkHubHost, ServesAPcProgramOverTheLanServer) {
    // The LAN server listens on its default port: one test at a time on this machine.
    kelptest::ScopedPortLock port(static_cast<int>(kLanPort));
    ASSERT_TRUE(port.held());
    platform::ScopedDeviceFolder folder("kelp-linkhubd");
    ASSERT_NO_FATAL_FAILURE(kelptest::EnterHostTest({kLinkHubLibrary, kLayoutLibrary}, {kLinkHubHost, kLayoutHost}));
    platform::simboard::SetValue("KIP1:", "instrument", pc_client::LanInstrumentBlock());
    {
        CLayoutManagerClient layout("linkhubd_test");
        ASSERT_TRUE(layout.Create(TRUE, nullptr));
        layout.Init();
        CCommunicationServerClient server("linkhubd_test");
        ASSERT_TRUE(server.Create(TRUE, nullptr));
        // The components the engine would call are not all there: Init reports that, and runs on.
        const LONG init = server.Init();
        EXPECT_NE(init, -9);
        EXPECT_EQ(server.Init(), -9);

        PcClient pc(kLanPort);
        ASSERT_TRUE(pc.connected());

        // A ping is answered at once by the channel.
        ASSERT_TRUE(pc.Send(Frame(1, '0', "30hello")));
        Decoded pong = pc.NextWith("310hello");
        ASSERT_TRUE(pong.ok);
        EXPECT_EQ(pong.type, '0');

        // Garbage and a frame with a bad CRC are dropped; the connection goes on.
        std::string damaged = Frame(2, '0', "30lost");
        damaged[damaged.size() - 8] = damaged[damaged.size() - 8] == '0' ? '1' : '0';
        ASSERT_TRUE(pc.Send("no frame here {{++!!garbage" + damaged));

        // A control request: a no-operation and an unknown command, answered on the same channel.
        const std::string request =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Control ID=\"R1\"><From>PC1</From><Commands>"
            "<Command ID=\"112\" /><Command ID=\"999\" /></Commands></Control>";
        ASSERT_TRUE(pc.Send(Frame(3, '1', request)));
        Decoded reply = pc.NextWith("<Response");
        ASSERT_TRUE(reply.ok);
        EXPECT_EQ(reply.type, '1');
        EXPECT_TRUE(WellFormed(reply.payload)) << reply.payload;
        EXPECT_NE(reply.payload.find("<Device ID=\"KLP4100-1001\""), std::string::npos) << reply.payload;
        EXPECT_NE(reply.payload.find("<To>PC1</To>"), std::string::npos) << reply.payload;
        EXPECT_NE(reply.payload.find("<Response ID=\"R1\">"), std::string::npos) << reply.payload;
        EXPECT_NE(reply.payload.find("<Return ID=\"112\" />"), std::string::npos) << reply.payload;
        EXPECT_NE(reply.payload.find("<Info>Unknown command</Info>"), std::string::npos) << reply.payload;
        EXPECT_NE(reply.payload.find("<StatusCode>0</StatusCode>"), std::string::npos) << reply.payload;

        // A request that does not parse is answered with status 41.
        ASSERT_TRUE(pc.Send(Frame(4, '1', "<Control ID=\"R2\"><Commands>")));
        // The connection's own notification ("Connection Established", status 0) is sent on its
        // own and may come before or after the answers: it is passed over.
        Decoded refused;
        do {
            refused = pc.NextWith("<StatusCode>");
        } while (refused.ok && refused.payload.find("<Notification ID=\"110\"") != std::string::npos &&
                 refused.payload.find("<StatusCode>0</StatusCode>") != std::string::npos);
        ASSERT_TRUE(refused.ok);
        EXPECT_NE(refused.payload.find("<StatusCode>41</StatusCode>"), std::string::npos) << refused.payload;
        EXPECT_TRUE(WellFormed(refused.payload)) << refused.payload;

        // The connection list through the component: the LAN server with its client.
        CConnectionStatus status;
        ASSERT_EQ(server.GetConnectionStatus(&status), 0);
        bool lanConnected = false;
        for (int i = 0; i < status.GetCount(); ++i) {
            const CConnectionStatusEntry* entry = status.GetAt(i);
            if (entry != nullptr && entry->GetChannel() == 1) lanConnected = entry->GetState() == 3;
        }
        EXPECT_TRUE(lanConnected);
        CChannelStatistics statistics;
        ASSERT_EQ(server.GetChannelStatistics(1, &statistics), 0);
        EXPECT_GE(statistics.GetFramingErrors(), 1);
        EXPECT_GE(statistics.GetPingReceived(), 1);
        EXPECT_EQ(server.GetChannelStatistics(9, &statistics), -13);
    }
    // The host ends with its last client, its worker and channels stopped.
    EXPECT_TRUE(kelptest::LeaveHostTest(folder.path()));
}

}  // namespace linkhubd_test
