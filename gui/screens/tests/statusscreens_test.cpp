// The status screens against the scripted stand-ins of the system manager, communication server,
// modem manager and storage manager, served by their real host programs: values shown, a missing
// component's failure text at once, a silent one's after the call bound while keys still answer,
// one log line per change of outcome, and values again once the component answers, with no restart.
#include <gtest/gtest.h>

#include <QtTest/QTest>

#include <functional>
#include <string>

#include "clients/CommunicationServerClient.h"
#include "clients/ConfigManagerClient.h"
#include "clients/ModemManagerClient.h"
#include "clients/StorageManagerClient.h"
#include "clients/SystemManagerClient.h"
#include "common/ComponentStatus.h"
#include "common/StorageObjects.h"
#include "gui/screens/ConfigScreens.h"
#include "gui/screens/StoragePnl.h"
#include "gui/screens/SystemStatusPnl.h"
#include "gui/screens/tests/ScreenTestSupport.h"
#include "gui/shell/testsupport/ShellTestSupport.h"
#include "gui/testsupport/ScriptedComponents.h"
#include "platform/board/simboard.h"
#include "platform/testsupport/ErrorLogTestSupport.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlSaxHandler.h"

namespace statusscreens_test {

using shelltest::ProcessEventsUntil;

int LogCount(const char* className, const char* text) {
    int n = 0;
    for (const kelptest::LogLine& line : kelptest::LogLines())
        if (line.className == className && line.text == text) ++n;
    return n;
}

using screentest::FailedCalls;
using screentest::LinesFrom;

std::vector<std::string> TabNames(const CShellTabCtrl& tabs) {
    std::vector<std::string> names;
    for (int i = 0; i < tabs.GetItemCount(); ++i) names.push_back(tabs.GetItemText(i).GetString());
    return names;
}

using screentest::RowValue;

// A configuration as the configuration manager sends it: the logger and a sensor whose deployment
// settings (the configuration menu's first item) hold one property.
const char kDeploymentConfig[] =
    "<Config ID=\"C\" Time=\"2026-01-01T00:00:00.000Z\">"
    "<NodeConfig ID=\"L\" Descr=\"Logger\" ProdName=\"KELPSTREAM\" ProdNo=\"100\" SerialNo=\"7\" NodeTypeID =\"200\">"
    "<ConfigCategory ID=\"0\" Descr=\"Factory\" /><ConfigCategory ID=\"1\" Descr=\"User\" />"
    "<ConfigCategory ID=\"2\" Descr=\"System\" /><ConfigCategory ID=\"3\" Descr=\"Deployment\" />"
    "</NodeConfig>"
    "<NodeConfig ID=\"S\" Descr=\"Probe\" ProdName=\"P\" ProdNo=\"55\" SerialNo=\"9\" IsSensor=\"true\" NodeTypeID =\"2040\">"
    "<ConfigCategory ID=\"0\" Descr=\"Factory\" /><ConfigCategory ID=\"1\" Descr=\"User\" />"
    "<ConfigCategory ID=\"2\" Descr=\"System\" />"
    "<ConfigCategory ID=\"3\" Descr=\"Deployment\"><PropertyCategory ID=\"0\" Descr=\"Site\">"
    "<Property ID=\"0\" Descr=\"Depth\" Type=\"VT_R4\" Unit=\"m\" Access=\"R1W2\">2.5</Property>"
    "</PropertyCategory></ConfigCategory>"
    "</NodeConfig>"
    "</Config>";

// Makes the configuration manager stand-in answer kDeploymentConfig.
::testing::AssertionResult AnswerDeploymentConfig() {
    CXmlConfig config;
    CXmlSaxHandler handler;
    if (!handler.Parse(&config, CString(kDeploymentConfig))) return ::testing::AssertionFailure() << "unparsed";
    if (!scripted::SetObjectAnswer("ConfigManager", "GetConfigObject", config))
        return ::testing::AssertionFailure() << "not scripted";
    return ::testing::AssertionSuccess();
}

// A RAM status as the system manager sends it.
class Ram : public CSDDriveData {
public:
    Ram(LONG available, LONG total) : CSDDriveData(2000, 0) {
        m_lAvailable = available;
        m_lFree = available;
        m_lTotal = total;
        m_lValid = 1;
    }
    BOOL Update() override { return FALSE; }
};

// The system status menu and its screens, the storage screen and the configuration menu under one
// test screen, with the clients and call workers deckscreen gives them.
class StatusScreensTest : public ::testing::Test {
protected:
    void Enter(bool bStandIns) {
        if (bStandIns) {
            ASSERT_NO_FATAL_FAILURE(kelptest::EnterHostTest(
                {"\\Windows\\kelptest_guistandins.dll"},
                {"\\Windows\\hostwatchd.exe", "\\Windows\\linkhubd.exe", "\\Windows\\dialcored.exe",
                 "\\Windows\\recvaultd.exe", "\\Windows\\setupkeeperd.exe"}));
        } else {
            // Nothing registered: every client's Create fails and its calls answer -7.
            ASSERT_NO_FATAL_FAILURE(kelptest::EnterHostTest({}, {}));
        }
        m_bEntered = true;
        // A far bound: the first calls start the components' hosts, and answered calls take long on
        // a loaded machine. A test that makes a component silent sets the short bound itself.
        platform::SetDeviceSetting("GuiCallLimitMs", screentest::kFarCallLimitMs);
        m_workers.Start(nullptr, nullptr, &m_storage, nullptr, &m_system, nullptr, &m_communication, &m_modems,
                        &m_config);
        for (CBasePnl* panel : {static_cast<CBasePnl*>(&m_menu), static_cast<CBasePnl*>(&m_storagePnl),
                                static_cast<CBasePnl*>(&m_configMenu)}) {
            panel->SetStrips(&m_screen.navigation, &m_screen.status);
            panel->SetClients(nullptr, &m_storage, &m_communication, nullptr, &m_config, nullptr, &m_system, &m_modems,
                              nullptr, nullptr);
            panel->SetCallWorkers(&m_workers);
        }
        m_menu.Create(0, 0, gui::kScreenWidth, gui::kContentHeight, nullptr, nullptr, "System Status", &m_screen.top);
        m_storagePnl.Create(0, 0, gui::kScreenWidth, gui::kContentHeight, nullptr, nullptr, "Storage", &m_screen.top);
        m_configMenu.Create(0, 0, gui::kScreenWidth, gui::kContentHeight, nullptr, nullptr, "Configuration",
                            &m_screen.top);
    }
    void TearDown() override {
        // Nothing left hanging: the hosts' calls end and the workers stop at once.
        for (const char* c : {"SystemManager", "CommunicationServer", "ModemManager", "StorageManager", "ConfigManager"})
            for (const char* m : {"GetPowerMonitorData", "GetRAMStatus", "GetSDStatus", "GetStatus",
                                  "GetConnectionStatus", "GetChannelStatistics", "GetFTPStatistics",
                                  "GetModemStatuses", "GetNoOfSessions", "GetRootFolder", "GetConfigObject"})
                scripted::SetAnswer(c, m, "");
        m_menu.DestroyWindow();
        m_storagePnl.DestroyWindow();
        m_configMenu.DestroyWindow();
        m_workers.Stop();
        if (m_bEntered) {
            EXPECT_TRUE(kelptest::LeaveHostTest(m_folder.path()));
        }
    }
    bool Settle() { return screentest::Settle(m_workers); }

    platform::ScopedDeviceFolder m_folder{"kelp-statusscreens"};
    bool m_bEntered = false;
    CSystemManagerClient m_system{""};
    CCommunicationServerClient m_communication{""};
    CModemManagerClient m_modems{""};
    CStorageManagerClient m_storage{""};
    CConfigManagerClient m_config{""};
    CScreenCallWorkers m_workers;
    shelltest::TestScreen m_screen;
    CSystemStatusPnl m_menu;
    CStoragePnl m_storagePnl;
    CConfigurationMenuPnl m_configMenu;
};

TEST_F(StatusScreensTest, MissingComponentsShowTheirFailureTextsAndLogOnce) {
    ASSERT_NO_FATAL_FAILURE(Enter(false));
    m_menu.Activate(TRUE, nullptr);
    ASSERT_TRUE(ProcessEventsUntil([&] {
        return m_menu.m_pDeviceStatusItem->GetSubText() == CString("faile to get status") &&
               m_menu.m_pPowerStatusItem->GetSubText() == CString("failed to get status") &&
               m_menu.m_pRealTimeConnectionsItem->GetSubText() == CString("Error: Failed to get status");
    }));
    // The error-log counts come from the local driver.
    EXPECT_EQ(m_menu.m_pErrorLogItem->GetSubText().Left(8), CString("0 Error,"));
    m_menu.Activate(TRUE, nullptr);  // shown again: the outcome did not change, nothing more logged
    ASSERT_TRUE(Settle());
    EXPECT_EQ(LogCount("CSystemStatusPnl", "Failed to get power monitor data"), 1);
    EXPECT_EQ(LogCount("CSystemStatusPnl", "Failed to get communicaion status"), 1);

    // Each screen shows its state.
    CDeviceStatusPnl& device = m_menu.GetDeviceStatus();
    device.Activate(TRUE, &m_menu);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(device.m_list.GetItemCount(), 5);
    EXPECT_EQ(RowValue(device.m_list, "Total Physical Memory"), CString(""));
    CCommunicationStatusPnl& connections = m_menu.GetCommunicationStatus();
    connections.Activate(TRUE, &m_menu);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(connections.m_subtitleText.GetText(), CString("Error: Failed to get status"));
    EXPECT_EQ(TabNames(connections.m_tabs), (std::vector<std::string>{"Connections", "FTP"}));
    EXPECT_EQ(connections.m_list.GetItemCount(), 0);
    CModemStatusPnl& modems = m_menu.GetModemStatus();
    modems.Activate(TRUE, &m_menu);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(TabNames(modems.m_tabs), std::vector<std::string>{"Modems"});
    EXPECT_EQ(modems.m_list.GetItemCount(), 0);
    m_storagePnl.Activate(TRUE, nullptr);
    ASSERT_TRUE(ProcessEventsUntil([&] {
        return m_storagePnl.m_rootFolder.GetText() == CString("xxx") &&
               m_storagePnl.m_totalLabel.GetText() == CString("Error");
    }));
    EXPECT_EQ(LogCount("CStoragePnl", "Failed to get number of sessions"), 1);
    m_configMenu.Activate(TRUE, nullptr);
    QTest::keyClick(&m_configMenu, Qt::Key_Return);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(m_configMenu.GetNodeMenu().GetItemCount(), 0);
    EXPECT_EQ(m_configMenu.GetNodeMenu().GetCategory(), -1);
    EXPECT_EQ(LogCount("CNodeConfigMenuPnl", "Failed to get config"), 1);
}

TEST_F(StatusScreensTest, SilentComponentsKeepKeysAnsweringAndShowTheirValuesOnceBack) {
    ASSERT_NO_FATAL_FAILURE(Enter(true));
    scripted::SetAnswer("SystemManager", "GetPowerMonitorData", scripted::kHang);
    scripted::SetAnswer("SystemManager", "GetRAMStatus", scripted::kHang);
    scripted::SetAnswer("CommunicationServer", "GetStatus", scripted::kHang);
    // Far off, so the calls surely still hang while keys are tried.
    platform::SetDeviceSetting("GuiCallLimitMs", screentest::kFarCallLimitMs);
    m_menu.Activate(TRUE, nullptr);
    ASSERT_TRUE(ProcessEventsUntil([] { return scripted::Calls("SystemManager", "GetPowerMonitorData") >= 1; }));
    // The lines keep their first texts; the keys move the selection at once.
    EXPECT_EQ(m_menu.m_pPowerStatusItem->GetSubText(), CString("Low Battery"));
    QTest::keyClick(&m_menu, Qt::Key_Down);
    QTest::keyClick(&m_menu, Qt::Key_Down);
    EXPECT_EQ(m_menu.GetSelectedIndex(), 2);
    EXPECT_FALSE(m_workers.m_system.IsIdle());
    // They answer: the values. (The bound stays far off until every answer is there: the memory
    // call waits behind the power call on the same worker, and must find its answer, not a hang.)
    CPowerMonitorData power;
    power.SetChannel(CPowerMonitorData::InputPowerVoltage, {10.5f, 10.0f, 12.0f, 11.0f});
    power.SetChannel(CPowerMonitorData::MainboardVoltage, {3.3f, 3.25f, 3.35f, 3.3f});
    power.SetChannel(CPowerMonitorData::SensorCurrent, {12.25f, 0.0f, 20.0f, 10.5f});
    power.SetSamples(3600);
    power.SetCoreActive(12.5f);
    ASSERT_TRUE(scripted::SetObjectAnswer("SystemManager", "GetPowerMonitorData", power));
    Ram ram(5000, 65536);
    ASSERT_TRUE(scripted::SetObjectAnswer("SystemManager", "GetRAMStatus", ram));
    scripted::SetAnswer("CommunicationServer", "GetStatus", "status:7");
    auto valuesShown = [&] {
        return m_menu.m_pPowerStatusItem->GetSubText() == CString("Input Voltage(low): 10.5 V") &&
               m_menu.m_pDeviceStatusItem->GetSubText() == CString("Available memory 5000 kB") &&
               m_menu.m_pRealTimeConnectionsItem->GetSubText() == CString("Error: Communication Unknown");
    };
    ASSERT_TRUE(ProcessEventsUntil(valuesShown, 30000));
    ASSERT_TRUE(Settle());
    // Silent now, past the (short) bound: the failure texts, one line each.
    platform::SetDeviceSetting("GuiCallLimitMs", screentest::kShortCallLimitMs);
    scripted::SetAnswer("SystemManager", "GetPowerMonitorData", scripted::kHang);
    scripted::SetAnswer("SystemManager", "GetRAMStatus", scripted::kHang);
    scripted::SetAnswer("CommunicationServer", "GetStatus", scripted::kHang);
    m_menu.OnPowerStatusChanged(0, 0);
    m_menu.OnMemoryStatusChanged(0, 0);
    m_menu.OnComStatusChanged(0, 0);
    ASSERT_TRUE(ProcessEventsUntil([&] {
        return m_menu.m_pPowerStatusItem->GetSubText() == CString("failed to get status") &&
               m_menu.m_pDeviceStatusItem->GetSubText() == CString("faile to get status") &&
               m_menu.m_pRealTimeConnectionsItem->GetSubText() == CString("Error: Failed to get status");
    }, 30000));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(LogCount("CSystemStatusPnl", "Failed to get power monitor data"), 1);
    EXPECT_EQ(LogCount("CSystemStatusPnl", "Failed to get communicaion status"), 1);

    // Back: values, no restart.
    scripted::SetAnswer("SystemManager", "GetPowerMonitorData", scripted::kObject);
    scripted::SetAnswer("SystemManager", "GetRAMStatus", scripted::kObject);
    scripted::SetAnswer("CommunicationServer", "GetStatus", "status:7");
    m_menu.Activate(TRUE, nullptr);
    ASSERT_TRUE(ProcessEventsUntil(valuesShown, 30000));

    // The power screen: every line, then a fetch per tick of the clock, none while hidden.
    {
        shelltest::ManualClockScope clock;
        CPowerStatusPnl& powerPnl = m_menu.GetPowerStatus();
        const long long before = scripted::Calls("SystemManager", "GetPowerMonitorData");
        powerPnl.Activate(TRUE, &m_menu);
        ASSERT_TRUE(ProcessEventsUntil(
            [&] { return powerPnl.GetItem(6)->GetSubText() == CString("Last: 3.300, Min: 3.250, Max: 3.350, Avg: 3.300"); }));
        EXPECT_EQ(powerPnl.GetItem(4)->GetSubText(), CString("Last: 12.2, Min: 0.0, Max: 20.0, Avg: 10.5"));
        EXPECT_EQ(powerPnl.GetItem(9)->GetSubText(), CString("Number of samples: 3600, Core Active 12.5 %"));
        ASSERT_TRUE(Settle());
        EXPECT_EQ(scripted::Calls("SystemManager", "GetPowerMonitorData"), before + 1);
        clock.Advance(1000);
        ASSERT_TRUE(ProcessEventsUntil(
            [&] { return scripted::Calls("SystemManager", "GetPowerMonitorData") == before + 2; }));
        ASSERT_TRUE(Settle());
        // A tick while the fetch hangs is skipped; the keys still answer. The bound is far off, so
        // that the fetch surely still hangs while the ticks come; it then ends as a lost call.
        platform::SetDeviceSetting("GuiCallLimitMs", screentest::kFarCallLimitMs);
        scripted::SetAnswer("SystemManager", "GetPowerMonitorData", scripted::kHang);
        clock.Advance(1000);
        ASSERT_TRUE(ProcessEventsUntil(
            [&] { return scripted::Calls("SystemManager", "GetPowerMonitorData") == before + 3; }));
        EXPECT_TRUE(powerPnl.IsFetchOpen());
        clock.Advance(1000);
        clock.Advance(1000);
        QTest::keyClick(&powerPnl, Qt::Key_Down);
        EXPECT_EQ(powerPnl.GetSelectedIndex(), 1);
        EXPECT_TRUE(powerPnl.IsFetchOpen());
        platform::SetDeviceSetting("GuiCallLimitMs", screentest::kShortCallLimitMs);
        scripted::SetAnswer("SystemManager", "GetPowerMonitorData", "fail:-8");
        ASSERT_TRUE(Settle());
        EXPECT_FALSE(powerPnl.IsFetchOpen());
        EXPECT_EQ(scripted::Calls("SystemManager", "GetPowerMonitorData"), before + 3);
        EXPECT_EQ(LogCount("CPowerStatusPnl", "Failed to get power monitor data"), 1);
        // Hidden: no fetch however the clock moves.
        scripted::SetAnswer("SystemManager", "GetPowerMonitorData", scripted::kObject);
        powerPnl.Activate(FALSE, nullptr);
        const long long hidden = scripted::Calls("SystemManager", "GetPowerMonitorData");
        clock.Advance(5000);
        ASSERT_TRUE(Settle());
        EXPECT_EQ(scripted::Calls("SystemManager", "GetPowerMonitorData"), hidden);
    }

    // Device status: RAM from the system manager, temperature and run times from the board.
    platform::simboard::SetTemperature(25.5);
    platform::simboard::SetWord("KIP1:", "operating_time", 119);
    platform::simboard::SetWord("KIP1:", "recording_time", 120);
    CDeviceStatusPnl& device = m_menu.GetDeviceStatus();
    device.Activate(TRUE, &m_menu);
    ASSERT_TRUE(ProcessEventsUntil([&] { return RowValue(device.m_list, "Total Physical Memory") == CString("65536 kB"); }));
    EXPECT_EQ(RowValue(device.m_list, "Available Physical Memory"), CString("5000 kB"));
    EXPECT_EQ(RowValue(device.m_list, "Internal Temperature"), CString("25.5 DegC"));
    EXPECT_EQ(RowValue(device.m_list, "Operating Time"), CString("1 hours"));
    EXPECT_EQ(RowValue(device.m_list, "Recording Time"), CString("2 hours"));
    // Row keys: down selects row 0, up then does nothing; left and right do nothing (one tab).
    QTest::keyClick(&device, Qt::Key_Down);
    EXPECT_EQ(device.m_list.GetSelectedItem(), 0);
    QTest::keyClick(&device, Qt::Key_Up);
    EXPECT_EQ(device.m_list.GetSelectedItem(), 0);
    QTest::keyClick(&device, Qt::Key_Right);
    EXPECT_EQ(device.GetCurrentTab(), 0);
}

TEST_F(StatusScreensTest, ConnectionsFollowTheServersChannelsAndCounters) {
    ASSERT_NO_FATAL_FAILURE(Enter(true));
    CConnectionStatus connections;
    connections.AddEntry(new CConnectionStatusEntry(4, "COM1", 3, 1));
    connections.AddEntry(new CConnectionStatusEntry(7, "TCP <b>", 2, 0));
    connections.AddEntry(new CConnectionStatusEntry(9, CString(std::string(1024, 'n')), 9, 0));
    ASSERT_TRUE(scripted::SetObjectAnswer("CommunicationServer", "GetConnectionStatus", connections));
    CChannelStatistics channel;
    channel.AddReceivedBytes(1536);
    channel.AddReceivedFrames(12);
    ASSERT_TRUE(scripted::SetObjectAnswerFor("CommunicationServer", "GetChannelStatistics", "7", channel));
    CFTPStatistics ftp;
    ftp.AddFilesReceived(3);
    ftp.AddBytesTransmitted(2048);
    ASSERT_TRUE(scripted::SetObjectAnswer("CommunicationServer", "GetFTPStatistics", ftp));
    scripted::SetAnswer("CommunicationServer", "GetStatus", "status:3");

    CCommunicationStatusPnl& pnl = m_menu.GetCommunicationStatus();
    pnl.Activate(TRUE, &m_menu);
    ASSERT_TRUE(ProcessEventsUntil([&] { return pnl.m_tabs.GetItemCount() == 5 && pnl.m_list.GetItemCount() == 3; }));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(TabNames(pnl.m_tabs), (std::vector<std::string>{"Connections", "COM1", "TCP <b>", std::string(1024, 'n'), "FTP"}));
    EXPECT_EQ(pnl.m_subtitleText.GetText(), CString("Communication Tranceiving"));
    EXPECT_EQ(pnl.m_list.GetItemText(0, 0), CString("COM1(Master)"));
    EXPECT_EQ(pnl.m_list.GetItemText(0, 1), CString("Connected"));
    EXPECT_EQ(pnl.m_list.GetItemText(2, 1), CString("Unknown"));
    // Tab 2 asks channel 7 and shows its counters.
    QTest::keyClick(&pnl, Qt::Key_Right);
    QTest::keyClick(&pnl, Qt::Key_Right);
    ASSERT_TRUE(ProcessEventsUntil([&] { return RowValue(pnl.m_list, "Received Bytes") == CString("1.500 kB"); }));
    EXPECT_EQ(pnl.m_list.GetItemCount(), 18);
    EXPECT_EQ(RowValue(pnl.m_list, "Received Frames"), CString("12"));
    EXPECT_EQ(scripted::LastCall("CommunicationServer"), "GetChannelStatistics 7");
    // The counters follow a status change.
    channel.AddReceivedBytes(1024);
    ASSERT_TRUE(scripted::SetObjectAnswerFor("CommunicationServer", "GetChannelStatistics", "7", channel));
    pnl.OnComStatusChanged(0, 0);
    ASSERT_TRUE(ProcessEventsUntil([&] { return RowValue(pnl.m_list, "Received Bytes") == CString("2.500 kB"); }));
    // A connection change on a channel tab changes nothing.
    pnl.OnConnectionStatusChanged(0, 0);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(pnl.m_list.GetItemCount(), 18);
    // The FTP tab.
    pnl.SelectTab(4);
    ASSERT_TRUE(ProcessEventsUntil([&] { return RowValue(pnl.m_list, "Files Received") == CString("3"); }));
    EXPECT_EQ(RowValue(pnl.m_list, "Bytes Transmitted"), CString("2.000 kB"));
    // The server drops a channel: the tabs are rebuilt, the current one kept by its name.
    CConnectionStatus fewer;
    fewer.AddEntry(new CConnectionStatusEntry(7, "TCP <b>", 2, 0));
    ASSERT_TRUE(scripted::SetObjectAnswer("CommunicationServer", "GetConnectionStatus", fewer));
    pnl.SelectTab(2);
    pnl.Activate(TRUE, &m_menu);
    ASSERT_TRUE(ProcessEventsUntil([&] { return pnl.m_tabs.GetItemCount() == 3; }));
    EXPECT_EQ(TabNames(pnl.m_tabs), (std::vector<std::string>{"Connections", "TCP <b>", "FTP"}));
    EXPECT_EQ(pnl.GetCurrentTab(), 0);  // shown again: tab 0
    EXPECT_EQ(pnl.ChannelOfTab(1), 7);
    // No channels at all, and 200 of them.
    CConnectionStatus none;
    ASSERT_TRUE(scripted::SetObjectAnswer("CommunicationServer", "GetConnectionStatus", none));
    pnl.Activate(TRUE, &m_menu);
    ASSERT_TRUE(ProcessEventsUntil([&] { return pnl.m_tabs.GetItemCount() == 2; }));
    CConnectionStatus many;
    for (int i = 0; i < 200; ++i) many.AddEntry(new CConnectionStatusEntry(i, CString(("ch" + std::to_string(i)).c_str()), 1, 0));
    ASSERT_TRUE(scripted::SetObjectAnswer("CommunicationServer", "GetConnectionStatus", many));
    pnl.Activate(TRUE, &m_menu);
    ASSERT_TRUE(ProcessEventsUntil([&] { return pnl.m_tabs.GetItemCount() == 202 && pnl.m_list.GetItemCount() == 200; }));
}

TEST_F(StatusScreensTest, ModemTabsAndStorageSums) {
    ASSERT_NO_FATAL_FAILURE(Enter(true));
    CModemStatuses statuses;
    auto* first = new CModemStatus;
    first->SetName("Serial Out");
    first->SetState("Idle");
    for (int i = 0; i < 1000; ++i) first->AddStatusItem(CString(("Line " + std::to_string(i)).c_str()), "4");
    auto* second = new CModemStatus;
    second->SetName("");
    second->SetState("Sending");
    second->AddStatusItem("Signal", "");
    second->AddStatusItem("Modem Errors", "1");
    statuses.Add(first);
    statuses.Add(second);
    ASSERT_TRUE(scripted::SetObjectAnswer("ModemManager", "GetModemStatuses", statuses));
    CModemStatusPnl& modems = m_menu.GetModemStatus();
    modems.Activate(TRUE, &m_menu);
    ASSERT_TRUE(ProcessEventsUntil([&] { return modems.m_tabs.GetItemCount() == 3 && modems.m_list.GetItemCount() == 2; }));
    EXPECT_EQ(TabNames(modems.m_tabs), (std::vector<std::string>{"Modems", "Serial Out", ""}));
    EXPECT_EQ(modems.m_list.GetItemText(1, 1), CString("Sending"));
    modems.SelectTab(2);
    ASSERT_TRUE(ProcessEventsUntil([&] { return modems.m_list.GetItemCount() == 3; }));
    EXPECT_EQ(modems.m_list.GetItemText(0, 0), CString("Status"));
    EXPECT_EQ(modems.m_list.GetItemText(1, 0), CString("Signal"));
    EXPECT_EQ(modems.m_list.GetItemText(1, 1), CString(""));
    modems.SelectTab(1);
    ASSERT_TRUE(ProcessEventsUntil([&] { return modems.m_list.GetItemCount() == 1001; }));
    EXPECT_EQ(modems.m_list.GetItemText(1000, 0), CString("Line 999"));
    // The manager dies mid-way: an empty list; the next fill reconnects.
    scripted::SetAnswer("ModemManager", "GetModemStatuses", scripted::kDie);
    modems.OnModemStatusChanged(0, 0);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(modems.m_list.GetItemCount(), 0);
    scripted::SetAnswer("ModemManager", "GetModemStatuses", scripted::kObject);
    modems.OnModemStatusChanged(0, 0);
    ASSERT_TRUE(ProcessEventsUntil([&] { return modems.m_list.GetItemCount() == 1001; }, 30000));

    // Storage: 1200 stored, 20 pending and 3 lost over two sessions, the third session failing.
    scripted::SetAnswer("StorageManager", "GetNoOfSessions", "count:3");
    for (int i = 0; i < 2; ++i) {
        CStorageSessionSummary summary;
        summary.SetRecordsStored(600);
        summary.SetRecordsPending(10);
        summary.SetRecordsLost(i + 1);
        ASSERT_TRUE(scripted::SetObjectAnswerFor("StorageManager", "GetSessionFileInfo", std::to_string(i), summary));
    }
    scripted::SetAnswer("StorageManager", "GetRootFolder", "folder:\\SD Card\\Data");
    scripted::SetAnswer("SystemManager", "GetSDStatus", "kb:524788,1048576");
    m_storagePnl.Activate(TRUE, nullptr);
    ASSERT_TRUE(ProcessEventsUntil([&] { return m_storagePnl.m_storedValue.GetText() == CString("1200 (20 pending)"); }));
    EXPECT_EQ(m_storagePnl.m_lostValue.GetText(), CString("3"));
    EXPECT_EQ(m_storagePnl.m_rootFolder.GetText(), CString("\\SD Card\\Data"));
    ASSERT_TRUE(ProcessEventsUntil([&] { return m_storagePnl.m_totalValue.GetText() == CString("1024.0 MB"); }));
    EXPECT_EQ(m_storagePnl.m_availableValue.GetText(), CString("512.0 MB (50.0%)"));
    EXPECT_EQ(LogCount("CStoragePnl", "Failed to get session"), 1);
    scripted::SetAnswer("SystemManager", "GetSDStatus", "absent");
    m_storagePnl.OnSDStatusChanged(0, 0);
    ASSERT_TRUE(ProcessEventsUntil([&] { return m_storagePnl.m_totalLabel.GetText() == CString("Not Present"); }));
    EXPECT_EQ(m_storagePnl.m_totalValue.GetText(), CString(""));
}

// Every screen that asks a component, for each way the component can fail: silent past the call
// bound, then dead mid-way (its host ends). Each time the screen shows its failure text (or, for
// the power screen, keeps its lines) and writes one log line, then shows values again once the
// component answers, with no restart.
TEST_F(StatusScreensTest, EveryScreenShowsASilentOrDeadComponentAndRecovers) {
    ASSERT_NO_FATAL_FAILURE(Enter(true));
    CPowerMonitorData power;
    power.SetChannel(CPowerMonitorData::InputPowerVoltage, {10.5f, 10.0f, 12.0f, 11.0f});
    Ram ram(5000, 65536);
    ASSERT_TRUE(scripted::SetObjectAnswer("SystemManager", "GetRAMStatus", ram));
    CModemStatuses statuses;
    auto* modem = new CModemStatus;
    modem->SetName("Serial Out");
    modem->SetState("Idle");
    statuses.Add(modem);
    ASSERT_TRUE(scripted::SetObjectAnswer("ModemManager", "GetModemStatuses", statuses));
    // The power screen keeps its lines through a failure: each return of values gives another
    // sample count, so that fresh values are told from kept ones.
    int samples = 60;
    const auto answerValues = [&] {
        power.SetSamples(++samples);
        ASSERT_TRUE(scripted::SetObjectAnswer("SystemManager", "GetPowerMonitorData", power));
        scripted::SetAnswer("SystemManager", "GetRAMStatus", scripted::kObject);
        scripted::SetAnswer("SystemManager", "GetSDStatus", "kb:524788,1048576");
        scripted::SetAnswer("CommunicationServer", "GetStatus", "status:3");
        scripted::SetAnswer("ModemManager", "GetModemStatuses", scripted::kObject);
    };
    answerValues();

    CDeviceStatusPnl& device = m_menu.GetDeviceStatus();
    CPowerStatusPnl& powerPnl = m_menu.GetPowerStatus();
    CCommunicationStatusPnl& connections = m_menu.GetCommunicationStatus();
    CModemStatusPnl& modems = m_menu.GetModemStatus();
    struct Case {
        const char* screen;
        CBasePnl* panel;
        CBasePnl* parent;
        const char* component;
        const char* method;
        const char* worker;
        std::function<bool()> valuesShown;
        std::function<bool()> failureShown;  // none: the screen keeps its lines
        const char* logClass;                // none: the screen writes no line of its own
        const char* logText;
    };
    const Case cases[] = {
        {"system status", &m_menu, nullptr, "SystemManager", "GetPowerMonitorData", "System manager",
         [&] { return m_menu.m_pPowerStatusItem->GetSubText() == CString("Input Voltage(low): 10.5 V"); },
         [&] { return m_menu.m_pPowerStatusItem->GetSubText() == CString("failed to get status"); }, "CSystemStatusPnl",
         "Failed to get power monitor data"},
        {"device status", &device, &m_menu, "SystemManager", "GetRAMStatus", "System manager",
         [&] { return RowValue(device.m_list, "Total Physical Memory") == CString("65536 kB"); },
         [&] { return RowValue(device.m_list, "Total Physical Memory") == CString(""); }, nullptr, nullptr},
        {"power status", &powerPnl, &m_menu, "SystemManager", "GetPowerMonitorData", "System manager",
         [&] {
             const std::string fresh = "Number of samples: " + std::to_string(samples) + ",";
             return powerPnl.GetItem(0)->GetSubText() == CString("Last: 10.5, Min: 10.0, Max: 12.0, Avg: 11.0") &&
                    powerPnl.GetItem(9)->GetSubText().Left(static_cast<int>(fresh.size())) == CString(fresh.c_str());
         },
         nullptr, "CPowerStatusPnl", "Failed to get power monitor data"},
        {"connections", &connections, &m_menu, "CommunicationServer", "GetStatus", "Communication server",
         [&] { return connections.m_subtitleText.GetText() == CString("Communication Tranceiving"); },
         [&] { return connections.m_subtitleText.GetText() == CString("Error: Failed to get status"); },
         "CCommunicationStatusPnl", "Failed to get communication status"},
        {"modem status", &modems, &m_menu, "ModemManager", "GetModemStatuses", "Modem manager",
         [&] { return modems.m_list.GetItemCount() == 1 && modems.m_list.GetItemText(0, 1) == CString("Idle"); },
         [&] { return modems.m_list.GetItemCount() == 0; }, nullptr, nullptr},
        {"storage", &m_storagePnl, nullptr, "SystemManager", "GetSDStatus", "System manager",
         [&] { return m_storagePnl.m_totalValue.GetText() == CString("1024.0 MB"); },
         [&] { return m_storagePnl.m_totalLabel.GetText() == CString("Error"); }, nullptr, nullptr},
    };
    // The screen shows values: asked with a far bound, since the call that starts a component's
    // host (its first, and the first after the host died) may take longer than the short bound on
    // a loaded machine. The short bound is back for the silent and dead cases, and no call is in
    // flight after: the next one is the screen's own.
    const auto showValues = [&](const Case& c) {
        platform::SetDeviceSetting("GuiCallLimitMs", screentest::kFarCallLimitMs);
        c.panel->Activate(TRUE, c.parent);
        const bool shown = ProcessEventsUntil(c.valuesShown, 60000);
        const bool settled = Settle();
        platform::SetDeviceSetting("GuiCallLimitMs", screentest::kShortCallLimitMs);
        return shown && settled;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        const int logged = c.logClass != nullptr ? LogCount(c.logClass, c.logText) : 0;
        ASSERT_TRUE(showValues(c));
        int failures = 0;
        for (const char* state : {scripted::kHang, scripted::kDie}) {
            SCOPED_TRACE(state);
            const int failed = FailedCalls(c.worker);
            const size_t from = kelptest::LogLines().size();
            scripted::SetAnswer(c.component, c.method, state);
            c.panel->Activate(TRUE, c.parent);
            ++failures;
            ASSERT_TRUE(ProcessEventsUntil([&] {
                return FailedCalls(c.worker) > failed &&
                       (c.logClass == nullptr || LogCount(c.logClass, c.logText) == logged + failures);
            }, 30000)) << "logged meanwhile:" << LinesFrom(from);
            // Once the call has given up, the failure stays shown.
            ASSERT_TRUE(Settle());
            if (c.failureShown) {
                EXPECT_TRUE(c.failureShown());
            }
            // Back: values, no restart (a dead host is started again by the next call).
            answerValues();
            ASSERT_TRUE(showValues(c));
        }
        c.panel->Activate(FALSE, nullptr);
        ASSERT_TRUE(Settle());
        if (c.logClass != nullptr) {
            EXPECT_EQ(LogCount(c.logClass, c.logText), logged + 2);
        }
    }
}

// Every screen that asks a component, its call hanging (the bound far off): the screen opens and a
// key is answered while the call still runs on its worker. The system status menu moves its
// selection; every other screen goes back to its opener. (The error log and device info screens ask
// no component: their reads are local files and board blocks.)
TEST_F(StatusScreensTest, EveryScreenAnswersAKeyWhileItsCallHangs) {
    ASSERT_NO_FATAL_FAILURE(Enter(true));
    platform::SetDeviceSetting("GuiCallLimitMs", screentest::kFarCallLimitMs);
    ASSERT_TRUE(AnswerDeploymentConfig());
    CDeviceStatusPnl& device = m_menu.GetDeviceStatus();
    CPowerStatusPnl& power = m_menu.GetPowerStatus();
    CCommunicationStatusPnl& connections = m_menu.GetCommunicationStatus();
    CModemStatusPnl& modems = m_menu.GetModemStatus();
    CNodeConfigMenuPnl& nodes = m_configMenu.GetNodeMenu();
    CNodeConfigPnl& node = nodes.GetNodeConfig();
    // The storage screen opened from another screen, as the home screen opens it.
    CStoragePnl storage;
    storage.Create(0, 0, gui::kScreenWidth, gui::kContentHeight, &m_menu, nullptr, "Storage");
    struct Case {
        const char* screen;
        const char* component;
        const char* method;
        CCallWorker* worker;
        CBasePnl* panel;
        std::function<void()> open;  // shows the screen, whose show makes the call
        bool listed = false;         // opened from the node list, which is loaded first
    };
    const Case cases[] = {
        {"system status", "SystemManager", "GetPowerMonitorData", &m_workers.m_system, &m_menu,
         [&] { m_menu.Activate(TRUE, nullptr); }},
        {"device status", "SystemManager", "GetRAMStatus", &m_workers.m_system, &device,
         [&] { device.Activate(TRUE, &m_menu); }},
        {"connections", "CommunicationServer", "GetStatus", &m_workers.m_communication, &connections,
         [&] { connections.Activate(TRUE, &m_menu); }},
        {"modem status", "ModemManager", "GetModemStatuses", &m_workers.m_modems, &modems,
         [&] { modems.Activate(TRUE, &m_menu); }},
        {"power status", "SystemManager", "GetPowerMonitorData", &m_workers.m_system, &power,
         [&] { power.Activate(TRUE, &m_menu); }},
        {"storage (SD card)", "SystemManager", "GetSDStatus", &m_workers.m_system, &storage,
         [&] { storage.Activate(TRUE, &m_menu); }},
        {"storage (sessions)", "StorageManager", "GetNoOfSessions", &m_workers.m_storage, &storage,
         [&] { storage.Activate(TRUE, &m_menu); }},
        {"node list", "ConfigManager", "GetConfigObject", &m_workers.m_config, &nodes,
         [&] {
             m_configMenu.Activate(TRUE, nullptr);
             QTest::keyClick(&m_configMenu, Qt::Key_Return);
         }},
        {"node configuration", "ConfigManager", "GetConfigObject", &m_workers.m_config, &node,
         [&] { QTest::keyClick(&nodes, Qt::Key_Return); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        if (c.listed) {
            // The screen opens from a listed node.
            m_configMenu.Activate(TRUE, nullptr);
            QTest::keyClick(&m_configMenu, Qt::Key_Return);
            ASSERT_TRUE(ProcessEventsUntil([&] { return nodes.IsActive() && nodes.GetItemCount() == 1; }, 30000));
        }
        ASSERT_TRUE(Settle());
        const long long calls = scripted::Calls(c.component, c.method);
        scripted::SetAnswer(c.component, c.method, scripted::kHang);
        c.open();
        ASSERT_TRUE(ProcessEventsUntil([&] { return scripted::Calls(c.component, c.method) > calls; }, 30000));
        ASSERT_TRUE(c.panel->IsActive());
        // The key: the system status menu (opened by no screen here) moves its selection, every
        // other screen goes back to its opener.
        if (c.panel == &m_menu) {
            QTest::keyClick(c.panel, Qt::Key_Down);
            ASSERT_TRUE(ProcessEventsUntil([&] { return m_menu.GetSelectedIndex() == 1; }));
        } else {
            QTest::keyClick(c.panel, Qt::Key_Escape);
            ASSERT_TRUE(ProcessEventsUntil([&] { return !c.panel->IsActive(); }));
        }
        // The call has not ended: its worker still runs it.
        EXPECT_FALSE(c.worker->IsIdle());
        EXPECT_EQ(scripted::Calls(c.component, c.method), calls + 1);
        // Released: the screen's worker comes free.
        scripted::SetAnswer(c.component, c.method, c.method == std::string("GetConfigObject") ? scripted::kObject : "");
        ASSERT_TRUE(Settle());
    }
    storage.DestroyWindow();
}

// The configuration screens with a silent configuration manager (past the call bound) and a dead
// one (its host ends inside the call): the node list empties and the node screen shows no node, each
// writes one log line, keys keep working, and the values come back with no restart.
TEST_F(StatusScreensTest, ConfigurationScreensShowSilentOrDeadRowsAndRecover) {
    ASSERT_NO_FATAL_FAILURE(Enter(true));
    ASSERT_TRUE(AnswerDeploymentConfig());
    CNodeConfigMenuPnl& nodes = m_configMenu.GetNodeMenu();
    CNodeConfigPnl& node = nodes.GetNodeConfig();
    m_configMenu.Activate(TRUE, nullptr);
    struct Case {
        const char* screen;
        CBasePnl* panel;
        CBasePnl* parent;
        std::function<void()> open;  // from its opener
        std::function<bool()> valuesShown;
        std::function<bool()> failureShown;
        const char* logClass;
    };
    const Case cases[] = {
        {"node list", &nodes, &m_configMenu, [&] { QTest::keyClick(&m_configMenu, Qt::Key_Return); },
         [&] { return nodes.GetItemCount() == 1 && nodes.GetItem(0)->GetMainText() == CString("Probe"); },
         [&] { return nodes.GetItemCount() == 0; }, "CNodeConfigMenuPnl"},
        {"node configuration", &node, &nodes, [&] { QTest::keyClick(&nodes, Qt::Key_Return); },
         [&] {
             return node.m_titleText.GetText() == CString("Probe") && node.GetTabCount() == 1 &&
                    RowValue(node.m_list, "Depth (m)") == CString("2.5");
         },
         [&] {
             return node.m_titleText.GetText() == CString("") && node.GetTabCount() == 0 &&
                    node.m_list.GetItemCount() == 0;
         },
         "CNodeConfigPnl"},
    };
    // The values are asked with a far bound: the call after the host died starts it again, which
    // may take longer than the short bound on a loaded machine. The short bound is back for the
    // silent and dead cases.
    const auto farBound = [](bool far) {
        platform::SetDeviceSetting("GuiCallLimitMs", far ? screentest::kFarCallLimitMs : screentest::kShortCallLimitMs);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        const int logged = LogCount(c.logClass, "Failed to get config");
        farBound(true);
        c.open();
        ASSERT_TRUE(ProcessEventsUntil(c.valuesShown, 60000));
        ASSERT_TRUE(Settle());
        farBound(false);
        int failures = 0;
        for (const char* state : {scripted::kSilent, scripted::kDead}) {
            SCOPED_TRACE(state);
            // Back to the opener while the values still come; then the component fails and the
            // screen is shown again.
            QTest::keyClick(c.panel, Qt::Key_Escape);
            ASSERT_TRUE(ProcessEventsUntil([&] { return !c.panel->IsActive() && c.parent->IsActive(); }));
            ASSERT_TRUE(Settle());
            const int failed = FailedCalls("Configuration manager");
            const size_t from = kelptest::LogLines().size();
            scripted::SetAnswer("ConfigManager", "GetConfigObject", state);
            c.open();
            ++failures;
            ASSERT_TRUE(ProcessEventsUntil([&] {
                return FailedCalls("Configuration manager") > failed &&
                       LogCount(c.logClass, "Failed to get config") == logged + failures;
            }, 30000)) << "logged meanwhile:" << LinesFrom(from);
            ASSERT_TRUE(Settle());
            EXPECT_TRUE(c.failureShown());
            // Still answering keys: back to the opener.
            QTest::keyClick(c.panel, Qt::Key_Escape);
            ASSERT_TRUE(ProcessEventsUntil([&] { return !c.panel->IsActive() && c.parent->IsActive(); }));
            // Back: values, no restart (a dead host is started again by the next call). A failed
            // node list forgets its category, so it is chosen again from the configuration menu.
            farBound(true);
            ASSERT_TRUE(AnswerDeploymentConfig());
            if (c.panel == &node) {
                QTest::keyClick(&nodes, Qt::Key_Escape);
                ASSERT_TRUE(ProcessEventsUntil([&] { return !nodes.IsActive(); }));
                QTest::keyClick(&m_configMenu, Qt::Key_Return);
                ASSERT_TRUE(ProcessEventsUntil([&] { return nodes.GetItemCount() == 1; }, 30000));
                ASSERT_TRUE(Settle());
            }
            c.open();
            ASSERT_TRUE(ProcessEventsUntil(c.valuesShown, 60000));
            ASSERT_TRUE(Settle());
            farBound(false);
        }
        EXPECT_EQ(LogCount(c.logClass, "Failed to get config"), logged + 2);
    }
}

}  // namespace statusscreens_test
