// The data viewer opened from the home screen, against the scripted storage manager (recvaultd)
// and sensor manager (probehubd): the group items and the selected group's details as the
// sessions stand (records, none, a negative record number), the keys within the three groups,
// Enter handing the group and its text to the sensor list, a new record refreshing only its group,
// the initial texts before the first answer, and the storage manager silent or dead (the keys
// still move the selection, "Error" after the bound, one log line).
#include <gtest/gtest.h>

#include <QtTest/QTest>

#include <string>
#include <vector>

#include "gui/screens/DataViewerPnl.h"
#include "gui/screens/MainMenuPnl.h"
#include "gui/screens/ScreenCallWorkers.h"
#include "gui/screens/tests/ScreenTestSupport.h"
#include "gui/screens/tests/StoredRecords.h"
#include "gui/shell/testsupport/ShellTestSupport.h"
#include "gui/testsupport/ScriptedComponents.h"
#include "platform/testsupport/ErrorLogTestSupport.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace dataviewer_test {

using storedrecords::StoreSession;

class DataViewerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(kelptest::EnterHostTest(
            {"\\Windows\\kelptest_guistandins.dll"}, {"\\Windows\\recvaultd.exe", "\\Windows\\probehubd.exe"}));
        // A far bound: the first calls start the components' hosts, and answered calls (some with
        // large records) take long on a loaded machine. A test that makes a component silent sets
        // the short bound itself.
        platform::SetDeviceSetting("GuiCallLimitMs", screentest::kFarCallLimitMs);
        scripted::SetAnswer("SensorManager", "GetGroupsSetupObject",
                            "setup:Alpha,1,2,10,1000,2;Beta,1,2,10,1000,1;Gamma,1,2,10,1000,1");
        // Group 1: a session with records, its state set; group 2: none; group 3: a negative number.
        ASSERT_TRUE(StoreSession(0, "Harbour", "G-01", 1, 42, 10));
        ASSERT_TRUE(StoreSession(1, "", "", 0, 0, 0));
        ASSERT_TRUE(StoreSession(2, "Pier", "G-03", 0, -3, 0));
        m_workers.Start(nullptr, nullptr, &m_storage, &m_sensors, nullptr, nullptr);
        m_menu.SetStrips(&m_screen.navigation, &m_screen.status);
        m_menu.SetClients(nullptr, &m_storage, nullptr, &m_sensors, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr);
        m_menu.SetCallWorkers(&m_workers);
        ASSERT_TRUE(m_menu.Create(0, gui::kContentTop, gui::kScreenWidth, gui::kContentHeight, &m_screen.top));
        m_menu.Activate(TRUE, nullptr);
        Panel().SetSensorListOpener([this](long group, const CString& text) {
            m_opened.push_back(std::to_string(group) + " " + static_cast<const char*>(text));
        });
        ASSERT_TRUE(Settle());
        // Right, then Enter on the home screen's second item opens the data viewer.
        QTest::keyClick(&m_menu, Qt::Key_Right);
        QTest::keyClick(&m_menu, Qt::Key_Return);
        ASSERT_EQ(m_menu.GetShownChild(), &Panel());
        ASSERT_TRUE(Settle());
    }
    void TearDown() override {
        scripted::SetAnswer("StorageManager", "GetSessionStatus", "");
        m_menu.DestroyWindow();
        m_workers.Stop();
        EXPECT_TRUE(kelptest::LeaveHostTest(m_folder.path()));
    }
    // The names follow the sessions' answers: two rounds of calls.
    bool Settle() { return screentest::Settle(m_workers) && screentest::Settle(m_workers); }
    CDataViewerPnl& Panel() { return m_menu.GetDataViewer(); }
    CString Ok() { return m_screen.status.m_okText.isHidden() ? CString("(none)") : m_screen.status.m_okText.GetText(); }
    void Key(Qt::Key key) { QTest::keyClick(&Panel(), key); }
    std::vector<CString> Details() {
        std::vector<CString> texts = {Panel().m_detailTitle.GetText()};
        for (const CStaticText& line : Panel().m_details) texts.push_back(line.GetText());
        return texts;
    }
    int LogCount(const char* method, const char* text) {
        int lines = 0;
        for (const kelptest::LogLine& l : kelptest::LogLines())
            if (l.className == "CDataViewerPnl" && l.method == method && l.text == text) ++lines;
        return lines;
    }

    platform::ScopedDeviceFolder m_folder{"kelp-dataviewer"};
    shelltest::TestScreen m_screen;
    CStorageManagerClient m_storage{""};
    CSensorManagerClient m_sensors{""};
    CScreenCallWorkers m_workers;
    CMainMenuPnl m_menu;
    std::vector<std::string> m_opened;
};

TEST_F(DataViewerTest, GroupsDetailsAndKeys) {
    const CMenuItemPnl* items = Panel().m_items;
    EXPECT_EQ(m_screen.navigation.m_title.GetText(), CString("Data Viewer"));
    const struct {
        const char* main;
        const char* sub;
        bool recordsIcon;
        bool stateIcon;
    } rows[3] = {
        {"Harbour", "Last Record: 42 (17.12.2026 10:00:42)", true, true},
        {"Beta", "No Records", false, false},  // no records: the group's name from the setup
        {"Gamma", "No Records", false, false},  // a negative record number
    };
    for (int g = 0; g < 3; ++g) {
        EXPECT_EQ(items[g].GetMainText(), CString(rows[g].main)) << g;
        EXPECT_EQ(items[g].GetSubText(), CString(rows[g].sub)) << g;
        EXPECT_EQ(items[g].GetMainIcon() != nullptr, true) << g;
        EXPECT_EQ(items[g].GetSubIcon() != nullptr, rows[g].stateIcon) << g;
    }
    EXPECT_NE(items[0].GetMainIcon(), items[1].GetMainIcon());
    EXPECT_EQ(items[1].GetMainIcon(), items[2].GetMainIcon());

    const std::vector<CString> harbour = {"Harbour",
                                          "Group ID: G-01",
                                          "History Records: 10",
                                          "Start Time: 17.12.2026 09:00:00",
                                          "Last Records No: 42",
                                          "",
                                          "Time: 17.12.2026 10:00:42"};
    const std::vector<CString> none(7, CString(""));
    struct Step {
        Qt::Key key;
        int group;
        const char* ok;
        bool details;
    };
    const Step steps[] = {
        {Qt::Key_unknown, 0, "ViewData", true}, {Qt::Key_Up, 0, "ViewData", true},
        {Qt::Key_Left, 0, "ViewData", true},    {Qt::Key_Down, 1, "(none)", false},
        {Qt::Key_Right, 1, "(none)", false},    {Qt::Key_Down, 2, "(none)", false},
        {Qt::Key_Down, 2, "(none)", false},     {Qt::Key_Up, 1, "(none)", false},
        {Qt::Key_Up, 0, "ViewData", true},
    };
    for (const Step& s : steps) {
        if (s.key != Qt::Key_unknown) Key(s.key);
        EXPECT_EQ(Panel().GetSelectedGroup(), s.group) << s.key;
        for (int g = 0; g < 3; ++g) EXPECT_EQ(items[g].IsSelected() != FALSE, g == s.group) << s.key;
        EXPECT_EQ(Ok(), CString(s.ok)) << s.key;
        EXPECT_EQ(Details(), s.details ? harbour : none) << s.key;
        EXPECT_EQ(Panel().m_separator.isVisible(), s.details) << s.key;
    }
    QCoreApplication::processEvents();
    shelltest::ExpectTextsShownWhole(Panel());
    if (const char* dir = std::getenv("KELP_TEST_PICTURES"))
        shelltest::Snapshot(m_screen.top).save(QString(dir) + "/dataviewer.png", "PNG");

    // Enter hands the group and its item's text to the sensor list.
    Key(Qt::Key_Return);
    Key(Qt::Key_Down);
    Key(Qt::Key_Return);
    EXPECT_EQ(m_opened, (std::vector<std::string>{"0 Harbour", "1 Beta"}));

    // Back: the home screen again.
    Key(Qt::Key_Escape);
    ASSERT_TRUE(shelltest::ProcessEventsUntil([&] { return m_menu.GetShownChild() == nullptr; }));
    EXPECT_EQ(m_menu.GetSelectedIndex(), 1);
}

TEST_F(DataViewerTest, ANewRecordRefreshesItsGroupAndTheDetailsOfTheSelectedOne) {
    ASSERT_EQ(Panel().GetSelectedGroup(), 0);
    // A record of group 3 (not selected): only its item changes.
    ASSERT_TRUE(StoreSession(2, "Pier", "G-03", 0, 1, 1));
    ASSERT_TRUE(StoreSession(0, "Harbour", "G-01", 0, 43, 11));
    long long before = scripted::Calls("StorageManager", "GetSessionStatus");
    Panel().OnStorageGroupRecordAdded(2, 0);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(scripted::Calls("StorageManager", "GetSessionStatus"), before + 1);
    EXPECT_EQ(Panel().m_items[2].GetMainText(), CString("Pier"));
    EXPECT_EQ(Panel().m_items[2].GetSubText(), CString("Last Record: 1 (17.12.2026 10:00:42)"));
    EXPECT_EQ(Panel().m_items[0].GetSubText(), CString("Last Record: 42 (17.12.2026 10:00:42)"));
    EXPECT_EQ(Panel().m_details[3].GetText(), CString("Last Records No: 42"));
    // One of the selected group: its item and the details; the state word cleared drops the mark.
    Panel().OnStorageGroupRecordAdded(0, 0);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Panel().m_items[0].GetSubText(), CString("Last Record: 43 (17.12.2026 10:00:42)"));
    EXPECT_EQ(Panel().m_details[3].GetText(), CString("Last Records No: 43"));
    EXPECT_EQ(Panel().m_details[1].GetText(), CString("History Records: 11"));
    EXPECT_EQ(Panel().m_items[0].GetSubIcon(), nullptr);
    // A group index outside the three asks nothing.
    before = scripted::Calls("StorageManager", "GetSessionStatus");
    Panel().OnStorageGroupRecordAdded(3, 0);
    Panel().OnStorageGroupRecordAdded(static_cast<WPARAM>(-1), 0);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(scripted::Calls("StorageManager", "GetSessionStatus"), before);
    // The record-changed message refreshes all three.
    Panel().OnStorageRecordChanged(0, 0);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(scripted::Calls("StorageManager", "GetSessionStatus"), before + 3);
}

TEST_F(DataViewerTest, OddSessionTextsStayPlainAndTheSetupFailureShowsEmpty) {
    const std::string longName(10 * 1024, 'x');
    ASSERT_TRUE(StoreSession(0, ("<b>Bold</b>\x01\x02" + longName).c_str(), "G\t01", 1, 5, 5));
    scripted::SetAnswer("SensorManager", "GetGroupsSetupObject", "fail:-1");
    Panel().OnStorageRecordChanged(0, 0);
    ASSERT_TRUE(Settle());
    const QString shown = Panel().m_detailTitle.ShownText();
    EXPECT_TRUE(shown.startsWith("<b>Bold</b>  x")) << shown.toStdString();
    EXPECT_LT(shown.size(), 100);
    EXPECT_FALSE(Panel().m_details[0].ShownText().contains(QChar('\t')));
    // Without the group setup the name of a group without records is "Empty", logged once.
    EXPECT_EQ(Panel().m_items[1].GetMainText(), CString("Empty"));
    EXPECT_EQ(Panel().m_items[2].GetMainText(), CString("Empty"));
    EXPECT_EQ(LogCount("GetGroupNameFromRecorder()", "Failed to get group setup"), 1);
}

TEST_F(DataViewerTest, InitialTextsUntilTheFirstAnswer) {
    platform::SetDeviceSetting("GuiCallLimitMs", screentest::kFarCallLimitMs);
    scripted::SetAnswer("StorageManager", "GetSessionStatus", scripted::kHang);
    CDataViewerPnl fresh;
    ASSERT_TRUE(fresh.Create(0, 0, gui::kScreenWidth, gui::kContentHeight, &m_menu, nullptr, "Data Viewer"));
    fresh.Activate(TRUE, &m_menu);
    QCoreApplication::processEvents();
    for (int g = 0; g < 3; ++g) {
        EXPECT_EQ(fresh.m_items[g].GetMainText(), CString(("Group " + std::to_string(g + 1)).c_str()));
        EXPECT_EQ(fresh.m_items[g].GetSubText(), CString(""));
    }
    EXPECT_EQ(fresh.GetSelectedGroup(), 0);
    EXPECT_EQ(Ok(), CString("(none)"));
    EXPECT_FALSE(fresh.m_separator.isVisible());
    // The keys move the selection meanwhile; the answers then fill the items.
    QTest::keyClick(&fresh, Qt::Key_Down);
    EXPECT_EQ(fresh.GetSelectedGroup(), 1);
    scripted::SetAnswer("StorageManager", "GetSessionStatus", scripted::kObject);
    ASSERT_TRUE(shelltest::ProcessEventsUntil([&] { return fresh.m_items[2].GetMainText() == CString("Gamma"); }));
    EXPECT_EQ(fresh.m_items[0].GetMainText(), CString("Harbour"));
    fresh.Activate(FALSE, nullptr);
    ASSERT_TRUE(Settle());
    fresh.DestroyWindow();
}

// The storage manager silent (the call hangs) or dead (its host ends inside the call).
TEST_F(DataViewerTest, ASilentOrDeadStorageManagerLeavesTheKeysFreeAndShowsErrorAfterTheBound) {
    for (const char* fault : {scripted::kHang, scripted::kDie}) {
        SCOPED_TRACE(fault);
        const int logged = LogCount("UpdateStorageStatus()", "Failed to get session status");
        // A bound far off while the key is tried, so that a hanging call surely still hangs then.
        platform::SetDeviceSetting("GuiCallLimitMs", screentest::kFarCallLimitMs);
        scripted::SetAnswer("StorageManager", "GetSessionStatus", fault);
        const long long before = scripted::Calls("StorageManager", "GetSessionStatus");
        const int failed = screentest::FailedCalls("Storage manager");
        const size_t logFrom = kelptest::LogLines().size();
        Panel().OnStorageGroupRecordAdded(1, 0);
        // A hanging call is open once the host has it; a dying one may also fail before it reaches
        // the host (the host given up after the hanging case may have ended meanwhile).
        const bool dies = std::string(fault) == scripted::kDie;
        ASSERT_TRUE(shelltest::ProcessEventsUntil([&] {
            return scripted::Calls("StorageManager", "GetSessionStatus") > before ||
                   (dies && screentest::FailedCalls("Storage manager") > failed);
        }, 30000)) << "logged meanwhile:" << screentest::LinesFrom(logFrom);
        const int from = Panel().GetSelectedGroup();
        Key(from == 0 ? Qt::Key_Down : Qt::Key_Up);
        EXPECT_NE(Panel().GetSelectedGroup(), from);
        // A hanging call ends as a lost call; the next one passes the short bound: the same outcome.
        // (A bound that leaves a reconnection time to start the host, so every failure is a lost call.)
        platform::SetDeviceSetting("GuiCallLimitMs", screentest::kShortCallLimitMs);
        if (std::string(fault) == scripted::kHang) scripted::SetAnswer("StorageManager", "GetSessionStatus", "fail:-8");
        ASSERT_TRUE(shelltest::ProcessEventsUntil([&] { return Panel().m_items[1].GetSubText() == CString("Error"); },
                                                  30000));
        ASSERT_TRUE(Settle());
        scripted::SetAnswer("StorageManager", "GetSessionStatus", scripted::kHang);
        const long long second = scripted::Calls("StorageManager", "GetSessionStatus");
        Panel().OnStorageGroupRecordAdded(1, 0);
        ASSERT_TRUE(shelltest::ProcessEventsUntil(
            [&] { return scripted::Calls("StorageManager", "GetSessionStatus") > second; }, 30000));
        ASSERT_TRUE(Settle());
        EXPECT_EQ(Panel().m_items[1].GetSubText(), CString("Error"));
        EXPECT_EQ(Panel().GetStorageStatus(1), nullptr);
        EXPECT_EQ(Panel().m_items[0].GetSubText(), CString("Last Record: 42 (17.12.2026 10:00:42)"));
        EXPECT_EQ(LogCount("UpdateStorageStatus()", "Failed to get session status"), logged + 1);
        // The component answers again: the next call reconnects and the group shows its session.
        // (A far bound: the call may start the host again, which takes long on a loaded machine.)
        platform::SetDeviceSetting("GuiCallLimitMs", screentest::kFarCallLimitMs);
        scripted::SetAnswer("StorageManager", "GetSessionStatus", scripted::kObject);
        Panel().OnStorageGroupRecordAdded(1, 0);
        ASSERT_TRUE(shelltest::ProcessEventsUntil(
            [&] { return Panel().m_items[1].GetSubText() == CString("No Records"); }, 30000));
    }
}

}  // namespace dataviewer_test
