// deckscreen end to end on the status screens: the program itself, offscreen, on the real
// configuration manager with the real device and installed-sensors configuration services
// (setupkeeperd with unitsetup, probesetup and bussetup, and rigmapd), the scripted stand-ins of
// the system manager, communication server, modem manager, storage manager, recorder and sensor
// manager served by their real host programs. Driven only by keys through the control socket; each
// step checked by the texts shown and the pixels that show them.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "clients/ConfigManagerClient.h"
#include "common/ComponentStatus.h"
#include "gui/deckscreen/tests/DeckscreenDriver.h"
#include "gui/screens/ConfigScreens.h"
#include "gui/testsupport/ScriptedComponents.h"
#include "platform/board/simboard.h"
#include "platform/device/settings.h"
#include "platform/runtime/comserver.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "xmlmodel/XmlConfig.h"

namespace statusscreens_endtoend_test {

using deckdriver::ShownLine;

constexpr const char* kLibraries[] = {"\\Windows\\rigmap.dll", "\\Windows\\setupkeeper.dll", "\\Windows\\unitsetup.dll",
                                      "\\Windows\\probesetup.dll", "\\Windows\\bussetup.dll", "\\Windows\\clockkeeper.dll"};
constexpr const char* kHosts[] = {"\\Windows\\hostwatchd.exe", "\\Windows\\rigmapd.exe",  "\\Windows\\setupkeeperd.exe",
                                  "\\Windows\\recvaultd.exe",  "\\Windows\\probehubd.exe", "\\Windows\\cyclerund.exe",
                                  "\\Windows\\linkhubd.exe",   "\\Windows\\dialcored.exe", "\\Windows\\clockkeeperd.exe"};

// Whether the picture shows ink in the rectangle (strokes on a background).
bool HasInk(const QImage& picture, const QRect& rect) {
    int darkest = 255, brightest = 0;
    const QRect r = rect & picture.rect();
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const int g = qGray(picture.pixel(x, y));
            darkest = std::min(darkest, g);
            brightest = std::max(brightest, g);
        }
    }
    return !r.isEmpty() && brightest - darkest > 40;
}

class StatusScreensEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        // The stand-ins first; the real configuration services then take their own ProgIDs over.
        ASSERT_EQ(platform::RegisterComponentLibrary("\\Windows\\kelptest_guistandins.dll"), S_OK);
        for (const char* library : kLibraries) ASSERT_EQ(platform::RegisterComponentLibrary(library), S_OK) << library;
        for (const char* host : kHosts) ASSERT_EQ(kelptest::RunProgram(host, {"/RegServer"}), 0) << host;
    }
    void TearDown() override {
        if (HasFailure()) std::printf("--- deckscreen's output\n%s\n", m_screen.Log().c_str());
        EXPECT_TRUE(m_screen.Stop()) << "deckscreen did not end cleanly";
        EXPECT_TRUE(kelptest::LeaveHostTest(m_folder.path(), 30000)) << "a host did not end with deckscreen";
    }

    // Sends the keys, then waits until every text is shown; each shown text has ink in the picture.
    void Step(const char* what, const std::vector<std::string>& keys, const std::vector<std::string>& shown) {
        SCOPED_TRACE(what);
        for (const std::string& key : keys) ASSERT_EQ(m_screen.Command("key " + key), "ok") << key;
        std::vector<ShownLine> texts;
        auto find = [&](const std::string& text) -> const ShownLine* {
            for (const ShownLine& t : texts)
                if (t.text == text) return &t;
            return nullptr;
        };
        const bool ok = kelptest::WaitUntil(
            [&] {
                if (m_screen.Command("idle") != "ok") return false;
                texts = m_screen.Texts();
                return std::all_of(shown.begin(), shown.end(), [&](const std::string& s) { return find(s) != nullptr; });
            },
            60000);
        if (!ok) {
            std::string all;
            for (const ShownLine& t : texts) all += "  " + t.name + ": " + t.text + "\n";
            FAIL() << "the screen does not show what the step expects; it shows\n" << all;
        }
        const QImage picture = m_screen.Snapshot();
        ASSERT_EQ(picture.size(), QSize(320, 240));
        if (const char* dir = std::getenv("KELP_TEST_PICTURES"))
            picture.save(QString(dir) + "/statusscreens-" + QString::number(++m_pictures) + ".png", "PNG");
        for (const std::string& s : shown) EXPECT_TRUE(HasInk(picture, find(s)->rect)) << "no ink where \"" << s << "\" is";
    }

    platform::ScopedDeviceFolder m_folder{"kelp-statusende"};
    deckdriver::Deckscreen m_screen;
    int m_pictures = 0;
};

TEST_F(StatusScreensEndToEndTest, KeysOpenTheStatusStorageAndConfigurationScreens) {
    // What the components and the board report.
    platform::simboard::SetTemperature(31.5);
    CConnectionStatus connections;
    connections.AddEntry(new CConnectionStatusEntry(0, "Serial", 3, 1));
    connections.AddEntry(new CConnectionStatusEntry(1, "Network", 2, 0));
    connections.AddEntry(new CConnectionStatusEntry(2, "Modem", 1, 0));
    ASSERT_TRUE(scripted::SetObjectAnswer("CommunicationServer", "GetConnectionStatus", connections));
    CChannelStatistics statistics;
    statistics.AddReceivedBytes(1536);
    ASSERT_TRUE(scripted::SetObjectAnswerFor("CommunicationServer", "GetChannelStatistics", "1", statistics));
    scripted::SetAnswer("CommunicationServer", "GetStatus", "status:1");
    scripted::SetAnswer("SystemManager", "GetSDStatus", "absent");

    ASSERT_TRUE(m_screen.Start(false)) << m_screen.Log();
    // Home: System Status is the third item.
    Step("system status", {"Right", "Right", "Enter"},
         {"Device Status", "Real-Time Connections", "Modem Status", "Error Log", "Power Status",
          "Communication Receiving"});
    Step("device status", {"Enter"}, {"Internal Temperature", "31.5 DegC", "Kelpstream Platform"});
    // The board's temperature changes: shown again when the screen is.
    platform::simboard::SetTemperature(-4.0);
    Step("device status again", {"Cancel", "Enter"}, {"-4.0 DegC"});
    Step("connections", {"Cancel", "Down", "Enter"}, {"Connections", "Serial", "Network", "Modem", "FTP",
                                                      "Serial(Master)", "Connected", "Open", "Closed"});
    Step("channel tab", {"Right", "Right"}, {"Received Bytes", "1.500 kB"});
    // The counters follow.
    statistics.AddReceivedBytes(1024);
    ASSERT_TRUE(scripted::SetObjectAnswerFor("CommunicationServer", "GetChannelStatistics", "1", statistics));
    Step("channel tab again", {"Left", "Right"}, {"2.500 kB"});
    // Storage, the last item: the SD card's folder is gone.
    Step("storage", {"Cancel", "Cancel", "Down", "Enter"}, {"Not Present", "Card removal and exchange:"});
    Step("home", {"Cancel"}, {"Storage", "Configuration"});

    // Configuration: every node of the real configuration with something in a category is listed
    // under it.
    CConfigManagerClient config("statusende");
    ASSERT_TRUE(config.Create(TRUE, nullptr));
    CXmlConfig document;
    ASSERT_EQ(config.GetConfigObject(&document), 0);
    Step("configuration", {"Left", "Left", "Enter"}, {"Deployment Settings", "SystemConfiguration", "User Maintenance"});
    const struct {
        int item;
        int position;
    } categories[] = {{0, 3}, {1, 2}, {2, 1}};
    size_t listed = 0;
    for (const auto& c : categories) {
        const std::vector<NodeMenuEntry> entries = NodeMenuEntries(document, c.position);
        listed += entries.size();
        SCOPED_TRACE(c.position);
        std::vector<std::string> keys;
        for (int i = 0; i < c.item; ++i) keys.push_back("Down");
        keys.push_back("Enter");
        if (entries.empty()) {
            Step("an empty category", keys, {});
        } else {
            Step("the category's first node", keys, {entries[0].descr.GetString(), entries[0].statusLine.GetString()});
            for (size_t i = 1; i < entries.size(); ++i)
                Step("the next node", {"Down"}, {entries[i].descr.GetString()});
            // The last node's properties: title and subtitle, and a first tab.
            Step("the node's properties", {"Enter"}, {entries.back().descr.GetString(), entries.back().statusLine.GetString()});
            ASSERT_EQ(m_screen.Command("key Cancel"), "ok");
        }
        Step("back to the categories", {"Cancel"}, {"Deployment Settings"});
        for (int i = 0; i < c.item; ++i) ASSERT_EQ(m_screen.Command("key Up"), "ok");
    }
    // The real configuration has nodes to show.
    EXPECT_GE(listed, 2u);
}

}  // namespace statusscreens_endtoend_test
