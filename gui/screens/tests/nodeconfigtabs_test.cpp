// The node configuration screen on the device's real configuration (the configuration manager in
// setupkeeperd with the device's own nodes from unitsetup): for every node of every category the
// touch screen offers, the tabs are those of the node's property categories, each reached by the
// keys, drawn whole when current and filled with its own rows. The platform's User Maintenance
// screen, twelve tabs, is written out as its texts and a PNG.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "clients/ConfigManagerClient.h"
#include "clients/LayoutManagerClient.h"
#include "gui/screens/ConfigScreens.h"
#include "gui/screens/tests/ScreenTestSupport.h"
#include "gui/shell/testsupport/ShellTestSupport.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "xmlmodel/XmlConfig.h"

namespace nodeconfigtabs_test {

// The screen's texts, one a line: name, text, and the rectangle it is drawn in.
void WriteTexts(const std::string& path, const QWidget& top) {
    std::ofstream out(path);
    for (const shelltest::ShownText& t : shelltest::ShownTexts(top))
        out << t.name << '\t' << t.text.toStdString() << '\t' << t.place.x() << ',' << t.place.y() << ' '
            << t.place.width() << 'x' << t.place.height() << '\n';
}

// Saves the grab and the texts under the device folder, and under KELP_TEST_PICTURES when set.
void KeepPicture(const std::string& folder, const std::string& name, const QImage& picture, const QWidget& top) {
    std::vector<std::string> dirs = {folder};
    if (const char* dir = std::getenv("KELP_TEST_PICTURES")) dirs.push_back(dir);
    for (const std::string& dir : dirs) {
        EXPECT_TRUE(picture.save(QString::fromStdString(dir + "/" + name + ".png"), "PNG")) << dir;
        WriteTexts(dir + "/" + name + ".txt", top);
    }
}

TEST(NodeConfigTabsTest, EveryTabOfTheRealConfigurationIsReachedAndShownWhole) {
    platform::ScopedDeviceFolder folder("kelp-nodeconfigtabs");
    ASSERT_NO_FATAL_FAILURE(kelptest::EnterHostTest(
        {"\\Windows\\rigmap.dll", "\\Windows\\setupkeeper.dll", "\\Windows\\unitsetup.dll", "\\Windows\\probesetup.dll"},
        {"\\Windows\\rigmapd.exe", "\\Windows\\setupkeeperd.exe"}));
    {
        CLayoutManagerClient layout("nodeconfigtabs");
        ASSERT_TRUE(layout.Create(TRUE, nullptr));
        layout.Init();
        CConfigManagerClient config("nodeconfigtabs");
        ASSERT_TRUE(config.Create(TRUE, nullptr));
        config.Init();
        CXmlConfig document;
        ASSERT_EQ(config.GetConfigObject(&document), 0);

        CScreenCallWorkers workers;
        workers.Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &config);
        {
            shelltest::TestScreen screen;
            CNodeConfigPnl panel;
            panel.SetStrips(&screen.navigation, &screen.status);
            panel.SetClients(nullptr, nullptr, nullptr, nullptr, &config, nullptr, nullptr, nullptr, nullptr, nullptr);
            panel.SetCallWorkers(&workers);
            ASSERT_TRUE(panel.Create(0, gui::kContentTop, gui::kScreenWidth, gui::kContentHeight, nullptr, nullptr,
                                     "Node Config", &screen.top));
            auto settle = [&] { return screentest::Settle(workers); };
            int platformTabs = 0;
            // The categories of the configuration menu: deployment, system configuration, user maintenance.
            for (int position : {3, 2, 1}) {
                for (const NodeMenuEntry& entry : NodeMenuEntries(document, position)) {
                    SCOPED_TRACE(std::string(entry.descr.GetString()) + " in category " + std::to_string(position));
                    const CXmlNodeConfig* node = document.GetNodeConfig(entry.nodeID);
                    ASSERT_NE(node, nullptr);
                    const CXmlConfigCategory* category = node->GetConfigCategory(position);
                    ASSERT_NE(category, nullptr);
                    const std::vector<NodeConfigTab> expected = NodeConfigTabs(*category);
                    panel.SetNode(entry.nodeIndex, entry.nodeID, position, nullptr);
                    panel.Activate(TRUE, nullptr);
                    ASSERT_TRUE(settle());
                    ASSERT_EQ(panel.m_tabs.GetItemCount(), static_cast<int>(expected.size()));
                    for (size_t i = 0; i < expected.size(); ++i)
                        EXPECT_EQ(panel.m_tabs.GetItemText(static_cast<int>(i)), expected[i].name);
                    EXPECT_EQ(panel.m_list.GetColumnHeading(0), CString("Property"));
                    EXPECT_EQ(panel.m_list.GetColumnHeading(1), CString("Value"));
                    const bool platform = position == 1 && entry.nodeIndex == 0;
                    if (platform) {
                        platformTabs = panel.m_tabs.GetItemCount();
                        EXPECT_TRUE(panel.m_tabs.HasScrollArrows());
                    }
                    // Each tab by the keys: drawn whole when current, its own rows in the list.
                    ASSERT_NO_FATAL_FAILURE(screentest::ExpectEveryTabReachedWhole(panel, screen.top, settle, [&](int k) {
                        const auto rows = NodeConfigRows(expected[static_cast<size_t>(k)]);
                        ASSERT_EQ(panel.m_list.GetItemCount(), static_cast<int>(rows.size()));
                        if (!rows.empty()) {
                            EXPECT_EQ(panel.m_list.GetItemText(0, 0), rows[0].first);
                        }
                        if (platform && (k == 0 || k + 1 == panel.m_tabs.GetItemCount()))
                            KeepPicture(folder.path(), "usermaintenance-platform-tab" + std::to_string(k),
                                        shelltest::ExpectTextsShownWhole(screen.top), screen.top);
                    }));
                    panel.Activate(FALSE, nullptr);
                }
            }
            // The platform's User Maintenance screen: twelve tabs, more than its row holds.
            EXPECT_EQ(platformTabs, 12);
            panel.DestroyWindow();
        }
        workers.Stop();
    }
    EXPECT_TRUE(kelptest::LeaveHostTest(folder.path()));
}

}  // namespace nodeconfigtabs_test
