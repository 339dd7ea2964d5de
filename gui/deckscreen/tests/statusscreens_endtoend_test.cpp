// deckscreen end to end on the status screens: the program itself, offscreen, on the real
// configuration manager with the real device and installed-sensors configuration services
// (setupkeeperd with unitsetup, probesetup and bussetup, and rigmapd), the scripted stand-ins of
// the system manager, communication server, modem manager, storage manager, recorder and sensor
// manager served by their real host programs. Driven only by keys through the control socket; each
// step checked by the texts shown and the pixels that show them.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "clients/ConfigManagerClient.h"
#include "common/ComponentStatus.h"
#include "common/StorageObjects.h"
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

using deckdriver::HasInk;
using deckdriver::LongestStallAfter;
using deckdriver::ShownLine;
using deckdriver::TimingAfter;

constexpr const char* kLibraries[] = {"\\Windows\\rigmap.dll", "\\Windows\\setupkeeper.dll", "\\Windows\\unitsetup.dll",
                                      "\\Windows\\probesetup.dll", "\\Windows\\bussetup.dll", "\\Windows\\clockkeeper.dll"};
constexpr const char* kHosts[] = {"\\Windows\\hostwatchd.exe", "\\Windows\\rigmapd.exe",  "\\Windows\\setupkeeperd.exe",
                                  "\\Windows\\recvaultd.exe",  "\\Windows\\probehubd.exe", "\\Windows\\cyclerund.exe",
                                  "\\Windows\\linkhubd.exe",   "\\Windows\\dialcored.exe", "\\Windows\\clockkeeperd.exe"};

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
        EXPECT_TRUE(kelptest::LeaveHostTest(m_folder.path())) << "a host did not end with deckscreen";
    }

    // Sends the keys, then waits until every text is shown; each shown text has ink in the picture.
    void Step(const char* what, const std::vector<std::string>& keys, const std::vector<std::string>& shown) {
        SCOPED_TRACE(what);
        for (const std::string& key : keys) ASSERT_EQ(m_screen.Command("key " + key), "ok") << key;
        std::vector<deckdriver::Expected> expected;
        for (const std::string& s : shown) expected.push_back({s.c_str()});
        std::vector<ShownLine> texts;
        ASSERT_TRUE(deckdriver::WaitForShown(m_screen, expected, texts));
        const QImage picture = m_screen.Snapshot();
        ASSERT_EQ(picture.size(), QSize(320, 240));
        if (const char* dir = std::getenv("KELP_TEST_PICTURES"))
            picture.save(QString(dir) + "/statusscreens-" + QString::number(++m_pictures) + ".png", "PNG");
        for (const deckdriver::Expected& e : expected)
            EXPECT_TRUE(HasInk(picture, deckdriver::FindShown(texts, e)->rect)) << "no ink where \"" << e.text << "\" is";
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

// ---------------------------------------------------------------------------------------------
// Figures (run with KELP_GUI_FIGURES=1, and KELP_TEST_DECKSCREEN=<program> to measure a build
// without sanitizers; printed, not asserted): the time from a key to its screen shown and filled,
// median and maximum over 50 opens of each status screen, and over 50 opens and leaves of each
// screen asking a stand-in while its calls hang; the longest stall of the GUI thread while
// the power screen ticks and the system manager hangs; deckscreen's resident size on the power
// screen after 1 minute and after KELP_GUI_FIGURES_MINUTES minutes (default 5).

// A screen with the keys from the home screen (first item selected) to the item that opens it, and
// back home from that item.
struct MeasuredScreen {
    const char* name;
    std::vector<std::string> toItem;
    std::vector<std::string> backHome;
};
const MeasuredScreen kMeasured[] = {
    {"System Status", {"Right", "Right"}, {"Left", "Left"}},
    {"Device Status", {"Right", "Right", "Enter"}, {"Cancel", "Left", "Left"}},
    {"Connections", {"Right", "Right", "Enter", "Down"}, {"Up", "Cancel", "Left", "Left"}},
    {"Modem Status", {"Right", "Right", "Enter", "Down", "Down"}, {"Up", "Up", "Cancel", "Left", "Left"}},
    {"Error Log", {"Right", "Right", "Enter", "Down", "Down", "Down"}, {"Up", "Up", "Up", "Cancel", "Left", "Left"}},
    {"Power Status", {"Right", "Right", "Enter", "Down", "Down", "Down", "Down"},
     {"Up", "Up", "Up", "Up", "Cancel", "Left", "Left"}},
    {"Storage", {"Down", "Right", "Right"}, {"Left", "Left", "Up"}},
    {"Configuration", {"Down"}, {"Up"}},
    {"Node List", {"Down", "Enter"}, {"Cancel", "Up"}},
    {"Node Config", {"Down", "Enter", "Enter"}, {"Cancel", "Cancel", "Up"}},
    {"Device Info", {"Down", "Right", "Enter"}, {"Cancel", "Left", "Up"}},
};

TEST_F(StatusScreensEndToEndTest, Figures) {
    if (std::getenv("KELP_GUI_FIGURES") == nullptr) GTEST_SKIP() << "KELP_GUI_FIGURES=1 measures the figures";
    CPowerMonitorData power;
    power.SetChannel(CPowerMonitorData::InputPowerVoltage, {12.0f, 11.5f, 12.5f, 12.0f});
    ASSERT_TRUE(scripted::SetObjectAnswer("SystemManager", "GetPowerMonitorData", power));
    ASSERT_TRUE(m_screen.Start(true)) << m_screen.Log();
    // The system manager that feeds the board's watchdog is a stand-in here: the watchdog that
    // start-up armed is switched off, so that the board does not restart in the long run.
    platform::simboard::SetWord("KIP1", "watchdog_enabled", 0);
    auto run = [&](const std::vector<std::string>& keys) {
        for (const std::string& k : keys) ASSERT_EQ(m_screen.Command("key " + k), "ok") << k;
        ASSERT_EQ(m_screen.Command("idle"), "ok");
    };
    for (const MeasuredScreen& screen : kMeasured) {
        ASSERT_NO_FATAL_FAILURE(run(screen.toItem));
        std::vector<long long> shown, filled;
        for (int i = 0; i < 50; ++i) {
            const size_t offset = m_screen.Log().size();
            ASSERT_EQ(m_screen.Command("key Enter"), "ok");
            ASSERT_TRUE(kelptest::WaitUntil([&] { return TimingAfter(m_screen.Log(), offset, "filled") >= 0; }, 30000));
            const std::string log = m_screen.Log();
            shown.push_back(TimingAfter(log, offset, "shown"));
            filled.push_back(TimingAfter(log, offset, "filled"));
            ASSERT_NO_FATAL_FAILURE(run({"Cancel"}));
        }
        ASSERT_NO_FATAL_FAILURE(run(screen.backHome));
        std::sort(shown.begin(), shown.end());
        std::sort(filled.begin(), filled.end());
        std::printf("FIGURE open %-14s shown median %lld ms max %lld ms; filled median %lld ms max %lld ms\n",
                    screen.name, shown[25], shown.back(), filled[25], filled.back());
    }

    // Keys while the screens' calls hang: each screen asking a stand-in opened and left again 50
    // times, every call it makes hanging (the keys are sent without waiting for the calls); the
    // time from each key to the screen it opens or goes back to.
    const char* const hung[][2] = {{"SystemManager", "GetPowerMonitorData"}, {"SystemManager", "GetRAMStatus"},
                                   {"SystemManager", "GetSDStatus"},         {"CommunicationServer", "GetStatus"},
                                   {"CommunicationServer", "GetConnectionStatus"}, {"ModemManager", "GetModemStatuses"},
                                   {"StorageManager", "GetNoOfSessions"}};
    const auto shownAfter = [&](const std::string& key) {
        const size_t offset = m_screen.Log().size();
        if (m_screen.Command("key " + key) != "ok") return -1LL;
        long long shown = -1;
        kelptest::WaitUntil([&] { return (shown = TimingAfter(m_screen.Log(), offset, "shown")) >= 0; }, 30000);
        return shown;
    };
    for (const MeasuredScreen& screen : kMeasured) {
        if (std::string(screen.name) == "Configuration") break;  // the rest ask the real components
        ASSERT_NO_FATAL_FAILURE(run(screen.toItem));
        for (const auto& h : hung) scripted::SetAnswer(h[0], h[1], scripted::kHang);
        std::vector<long long> opened, left;
        for (int i = 0; i < 50; ++i) {
            opened.push_back(shownAfter("Enter"));
            ASSERT_GE(opened.back(), 0) << screen.name << " not shown";
            left.push_back(shownAfter("Cancel"));
            ASSERT_GE(left.back(), 0) << screen.name << " not left";
        }
        scripted::SetAnswer("SystemManager", "GetPowerMonitorData", scripted::kObject);
        for (const auto& h : hung)
            if (std::string(h[1]) != "GetPowerMonitorData") scripted::SetAnswer(h[0], h[1], "");
        ASSERT_NO_FATAL_FAILURE(run(screen.backHome));
        std::sort(opened.begin(), opened.end());
        std::sort(left.begin(), left.end());
        std::printf("FIGURE hanging %-14s opened median %lld ms max %lld ms; left median %lld ms max %lld ms\n",
                    screen.name, opened[25], opened.back(), left[25], left.back());
    }

    // On the power screen: its ticks while the system manager hangs, then its resident size.
    ASSERT_NO_FATAL_FAILURE(run({"Right", "Right", "Enter", "Down", "Down", "Down", "Down", "Enter"}));
    scripted::SetAnswer("SystemManager", "GetPowerMonitorData", scripted::kHang);
    const size_t offset = m_screen.Log().size();
    const auto hangUntil = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < hangUntil) {
        // Keys keep coming meanwhile.
        ASSERT_NO_FATAL_FAILURE(run({"Down"}));
        ASSERT_NO_FATAL_FAILURE(run({"Up"}));
    }
    const long long stall = LongestStallAfter(m_screen.Log(), offset);
    std::printf("FIGURE stall longest %s over 20 s on the power screen, the system manager hanging\n",
                stall > 0 ? (std::to_string(stall) + " ms").c_str() : "below 16 ms");
    scripted::SetAnswer("SystemManager", "GetPowerMonitorData", scripted::kObject);
    // KELP_GUI_FIGURES_MINUTES=0 leaves the resident size out; otherwise it is printed once a minute.
    const char* minutesText = std::getenv("KELP_GUI_FIGURES_MINUTES");
    int minutes = 5;
    if (minutesText != nullptr && std::string(minutesText) == "0") minutes = 0;
    if (minutesText != nullptr && std::atoi(minutesText) > 1) minutes = std::atoi(minutesText);
    if (minutes == 0) return;
    const auto start = std::chrono::steady_clock::now();
    long atOne = 0;
    long atEnd = 0;
    for (int minute = 1; minute <= minutes; ++minute) {
        kelptest::WaitUntil([&] { return std::chrono::steady_clock::now() - start >= std::chrono::minutes(minute); },
                            70000);
        atEnd = kelptest::ResidentKb(m_screen.Pid());
        if (minute == 1) atOne = atEnd;
        std::printf("FIGURE resident minute %d: %ld kB\n", minute, atEnd);
        std::fflush(stdout);
    }
    std::printf("FIGURE resident on the power screen %ld kB after 1 min, %ld kB after %d min (%+ld kB)\n", atOne, atEnd,
                minutes, atEnd - atOne);
}

}  // namespace statusscreens_endtoend_test
