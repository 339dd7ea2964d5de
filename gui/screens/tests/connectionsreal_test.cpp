// The real-time connections screen against the real communication server in linkhubd: a PC peer
// on 127.0.0.1 connects to its LAN server, and its traffic moves the counters the screen shows.
#include <gtest/gtest.h>

#include <QtTest/QTest>

#include "clients/CommunicationServerClient.h"
#include "clients/LayoutManagerClient.h"
#include "components/communication/engine/tests/PcClient.h"
#include "gui/screens/CommunicationStatusPnl.h"
#include "gui/screens/tests/ScreenTestSupport.h"
#include "gui/shell/testsupport/ShellTestSupport.h"
#include "platform/board/simboard.h"
#include "platform/device/settings.h"
#include "platform/testsupport/ErrorLogTestSupport.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace connectionsreal_test {

using channel_peer::Frame;
using pc_client::PcClient;

using screentest::RowValue;

// For a failure's message: the screen's own error-log lines, and what the server itself reports
// (its channels, and the LAN channel's pings), to tell the screen's fault from a ping that reached
// another server.
std::string StatusLines(CCommunicationServerClient& server) {
    std::string lines;
    for (const kelptest::LogLine& l : kelptest::LogLines())
        if (l.className == "CCommunicationStatusPnl") lines += l.method + " " + l.text + "; ";
    if (lines.empty()) lines = "no line of the screen; ";
    CConnectionStatus connections;
    if (server.GetConnectionStatus(&connections) == 0) {
        for (int i = 0; i < connections.GetCount(); ++i)
            if (const CConnectionStatusEntry* e = connections.GetAt(i))
                lines += "channel " + std::to_string(e->GetChannel()) + " " + e->GetName().GetString() + " state " +
                         std::to_string(e->GetState()) + "; ";
    }
    CChannelStatistics lan;
    if (server.GetChannelStatistics(1, &lan) == 0) lines += "the server's LAN pings " + std::to_string(lan.GetPingReceived());
    return lines;
}

TEST(ConnectionsRealTest, APeersTrafficMovesTheCountersShown) {
    // The LAN server listens on its default port: one test at a time on this machine.
    kelptest::ScopedPortLock port(static_cast<int>(pc_client::kLanPort));
    ASSERT_TRUE(port.held());
    platform::ScopedDeviceFolder folder("kelp-connectionsreal");
    ASSERT_NO_FATAL_FAILURE(kelptest::EnterHostTest({pc_client::kLinkHubLibrary, pc_client::kLayoutLibrary},
                                                    {pc_client::kLinkHubHost, pc_client::kLayoutHost}));
    platform::simboard::SetValue("KIP1:", "instrument", pc_client::LanInstrumentBlock());
    // The counters are what is checked here, not the call bound: one that a loaded machine cannot
    // run into, so that a late answer is still shown.
    platform::SetDeviceSetting("GuiCallLimitMs", "30000");
    {
        CLayoutManagerClient layout("connectionsreal");
        ASSERT_TRUE(layout.Create(TRUE, nullptr));
        layout.Init();
        CCommunicationServerClient server("connectionsreal");
        ASSERT_TRUE(server.Create(TRUE, nullptr));
        server.Init();

        CScreenCallWorkers workers;
        workers.Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &server);
        {
            shelltest::TestScreen screen;
            CCommunicationStatusPnl panel;
            panel.SetStrips(&screen.navigation, &screen.status);
            panel.SetClients(nullptr, nullptr, &server, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
            panel.SetCallWorkers(&workers);
            ASSERT_TRUE(panel.Create(0, gui::kContentTop, gui::kScreenWidth, gui::kContentHeight, nullptr, nullptr,
                                     "Real-Time Connections", &screen.top));
            PcClient pc(pc_client::kLanPort);
            ASSERT_TRUE(pc.connected());
            ASSERT_TRUE(pc.Send(Frame(1, '0', "30hello")));
            ASSERT_TRUE(pc.NextWith("310hello").ok);

            panel.Activate(TRUE, nullptr);
            ASSERT_TRUE(screentest::Settle(workers));
            // Every channel's tab reached by the keys and drawn whole when current.
            ASSERT_NO_FATAL_FAILURE(screentest::ExpectEveryTabReachedWhole(
                panel, screen.top, [&] { return screentest::Settle(workers); }));
            // The server's channels as tabs between "Connections" and "FTP"; the LAN channel is 1.
            int lanTab = -1;
            for (int tab = 1; tab + 1 < panel.m_tabs.GetItemCount(); ++tab)
                if (panel.ChannelOfTab(tab) == 1) lanTab = tab;
            ASSERT_GT(lanTab, 0);
            EXPECT_EQ(panel.m_tabs.GetItemText(panel.m_tabs.GetItemCount() - 1), CString("FTP"));
            panel.SelectTab(lanTab);
            ASSERT_TRUE(shelltest::ProcessEventsUntil(
                [&] { return RowValue(panel.m_list, "Ping Received") == CString("1"); }, 60000))
                << "shown: " << RowValue(panel.m_list, "Ping Received").GetString() << "; " << StatusLines(server);
            const CString received = RowValue(panel.m_list, "Received Bytes");
            // More traffic: the counters follow on the next status change.
            ASSERT_TRUE(pc.Send(Frame(2, '0', "30again")));
            ASSERT_TRUE(pc.NextWith("310again").ok);
            panel.OnComStatusChanged(0, 0);
            ASSERT_TRUE(shelltest::ProcessEventsUntil(
                [&] { return RowValue(panel.m_list, "Ping Received") == CString("2"); }, 60000))
                << "shown: " << RowValue(panel.m_list, "Ping Received").GetString() << "; " << StatusLines(server);
            EXPECT_NE(RowValue(panel.m_list, "Received Bytes"), received);
            panel.DestroyWindow();
        }
        workers.Stop();
    }
    EXPECT_TRUE(kelptest::LeaveHostTest(folder.path()));
}

}  // namespace connectionsreal_test
