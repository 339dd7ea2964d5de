// The parameter list against the scripted storage manager (recvaultd): the status-code texts and
// row images as tables, a sensor found by its ID with its disabled parameters left out, the keys
// within the rows and through the history, values updated in place while the session stays and the
// list rebuilt after a new one, a history count that changes between calls, a sensor missing from
// the record or without parameters, negative record numbers, 2,000 parameters, texts from outside
// shown plain, and the storage manager silent or dead.
#include <gtest/gtest.h>

#include <QtTest/QTest>

#include <string>
#include <vector>

#include "gui/screens/MainMenuPnl.h"
#include "gui/screens/ParameterListPnl.h"
#include "gui/screens/ScreenCallWorkers.h"
#include "gui/screens/tests/ScreenTestSupport.h"
#include "gui/screens/tests/StoredRecords.h"
#include "gui/shell/Resources.h"
#include "gui/shell/testsupport/ShellTestSupport.h"
#include "gui/testsupport/ScriptedComponents.h"
#include "platform/testsupport/ErrorLogTestSupport.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace parameterlist_test {

using storedrecords::MakeRecord;
using storedrecords::Parameter;
using storedrecords::Sensor;
using storedrecords::StoreRecord;

TEST(StatusCodeTable, TextsAndRowImages) {
    const struct {
        LONG code;
        const char* text;
        int image;
    } cases[] = {
        {0, "OK", 6},
        {1, "None", 6},
        {2, "Flashing error", 2},
        {3, "Error, corrupt configuration", 2},
        {4, "In progress", 2},
        {5, "Syntax error", 2},
        {6, "Parameter error", 2},
        {7, "Property error", 2},
        {8, "Unknown status code", 6},
        {15, "Unknown status code", 6},
        {16, "Warning, watchdog detected", 4},
        {17, "Warning, reset detected", 4},
        {18, "Parameter warning", 4},
        {19, "Unknown status code", 6},
        {32, "Unknown status code", 6},
        {33, "Error, command timeout", 2},
        {34, "Error, request measurement command failed", 2},
        {35, "Error, get measurement command failed", 2},
        {36, "Error, get measurement command timeout", 2},
        {37, "Error, buffer error", 2},
        {38, "Error, command reply error", 2},
        {39, "Error, convert parameter error", 2},
        {40, "Error, copy data error", 2},
        {41, "Unknown status code", 6},
        {64, "Unknown status code", 6},
        {65, "Error, invalid vector", 2},
        {66, "Error, access error", 2},
        {67, "Error, request timeout", 2},
        {68, "Error, not valid", 2},
        {69, "Unknown status code", 6},
        {80, "Unknown status code", 6},
        {81, "Warning, out of measurement range", 4},
        {82, "Warning, out of calibration range", 4},
        {83, "Warning, reduced quality", 4},
        {84, "Warning, not ready", 4},
        {85, "Not implemented", 4},
        {86, "Warning, stored with reduced quality", 6},
        {87, "Warning, low quality", 6},
        {88, "Warning, discard data", 6},
        {96, "Unknown status code", 6},
        {97, "Error, invalid vector", 2},
        {98, "Error, invalid property", 2},
        {99, "Error, access error", 2},
        {100, "Error, data type error", 2},
        {101, "Error, argument error", 2},
        {102, "Error, checksum error", 2},
        {103, "Error, out of range", 2},
        {104, "Unknown status code", 6},
        {255, "Unknown status code", 6},
        {-1, "Unknown status code", 6},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetStatusCodeText(c.code, FALSE), CString(c.text)) << c.code;
        EXPECT_EQ(GetStatusCodeImage(c.code), c.image) << c.code;
        CString prefixed;
        prefixed.Format("%d:%s", static_cast<int>(c.code), c.text);
        EXPECT_EQ(GetStatusCodeText(c.code, TRUE), prefixed) << c.code;
    }
    EXPECT_EQ(GetStatusCodeText(85, TRUE), CString("85:Not implemented"));
}

// Sensor "CT-7" (conductivity, temperature, a disabled pressure and salinity) behind another
// sensor, in session "S-1".
std::vector<Sensor> Sensors(const std::string& conductivity, const std::string& temperature, LONG tempStatus = 0) {
    return {
        {"WS-1", "Wind", {{1, "Speed", "4.2", "m/s"}}},
        {"CT-7",
         "CT Probe",
         {{10, "Conductivity", conductivity, "mS/cm", 85},
          {11, "Temperature", temperature, "C", tempStatus},
          {12, "Pressure", "1013", "hPa", 0, TRUE},
          {13, "Salinity", "34.9", "PSU", 87}}},
    };
}

class ParameterListTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(
            kelptest::EnterHostTest({"\\Windows\\kelptest_guistandins.dll"}, {"\\Windows\\recvaultd.exe"}));
        // A far bound: the first calls start the components' hosts, and answered calls (some with
        // large records) take long on a loaded machine. A test that makes a component silent sets
        // the short bound itself.
        platform::SetDeviceSetting("GuiCallLimitMs", screentest::kFarCallLimitMs);
        Store(1, 0, "S-1", 7, Sensors("52.1", "12.5"));
        ASSERT_TRUE(storedrecords::SetHistoryCounts(1, 1, 1));
        m_workers.Start(nullptr, nullptr, &m_storage, nullptr, nullptr, nullptr);
        m_menu.SetStrips(&m_screen.navigation, &m_screen.status);
        m_menu.SetClients(nullptr, &m_storage, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        m_menu.SetCallWorkers(&m_workers);
        ASSERT_TRUE(m_menu.Create(0, gui::kContentTop, gui::kScreenWidth, gui::kContentHeight, &m_screen.top));
        m_menu.Activate(TRUE, nullptr);
        ASSERT_EQ(CBasePnl::LoadIconList(&m_sensorIcon, 1, gui::IDB_HOME_ITEMS, 48, RGB(0, 0, 0)), 1);
        ASSERT_TRUE(m_panel.Create(0, 0, gui::kScreenWidth, gui::kContentHeight, &m_menu, nullptr, "Parameter List"));
        ASSERT_TRUE(Settle());
    }
    void TearDown() override {
        scripted::SetAnswer("StorageManager", "GetLastRecord", "");
        m_panel.DestroyWindow();
        m_menu.DestroyWindow();
        DestroyIcon(m_sensorIcon);
        m_workers.Stop();
        EXPECT_TRUE(kelptest::LeaveHostTest(m_folder.path()));
    }
    void Store(int group, int k, const char* session, LONG number, const std::vector<Sensor>& sensors) {
        ASSERT_TRUE(StoreRecord(group, k, *MakeRecord(session, number, sensors)));
    }
    // Opens the list as the sensor list does: loaded, then shown over its opener.
    void Open(long group, const char* sensorId) {
        m_panel.LoadParameterList(group, sensorId, m_sensorIcon);
        m_panel.Activate(TRUE, &m_menu);
        ASSERT_TRUE(Settle());
    }
    // A failed refresh reloads: two rounds of calls.
    bool Settle() { return screentest::Settle(m_workers) && screentest::Settle(m_workers); }
    void Key(Qt::Key key) { QTest::keyClick(&m_panel, key); }
    CShellListView& List() { return m_panel.m_list; }
    std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        for (int i = 0; i < List().GetItemCount(); ++i)
            rows.push_back(std::string(static_cast<const char*>(List().GetItemText(i, 0))) + "|" +
                           static_cast<const char*>(List().GetItemText(i, 1)) + "|" +
                           static_cast<const char*>(List().GetItemText(i, 2)) + "|" +
                           std::to_string(List().GetItemImage(i)) + "|" + std::to_string(List().GetItemData(i)));
        return rows;
    }
    int LogCount(const char* method, const char* text) {
        int lines = 0;
        for (const kelptest::LogLine& l : kelptest::LogLines())
            if (l.className == "CParameterListPnl" && l.method == method && l.text == text) ++lines;
        return lines;
    }

    platform::ScopedDeviceFolder m_folder{"kelp-parameterlist"};
    shelltest::TestScreen m_screen;
    CStorageManagerClient m_storage{""};
    CScreenCallWorkers m_workers;
    CMainMenuPnl m_menu;
    CParameterListPnl m_panel;
    HICON m_sensorIcon = nullptr;
};

TEST_F(ParameterListTest, TheSensorByItsIdWithoutDisabledParametersAndTheKeysWithinTheRows) {
    Open(1, "CT-7");
    EXPECT_EQ(m_panel.m_title.GetText(), CString("CT Probe"));
    EXPECT_EQ(m_panel.m_sensorLine.GetText(), CString("CT-7"));
    EXPECT_EQ(m_panel.m_recordLine.GetText(), CString("Record: 7 (17.12.2026 10:00:07)"));
    EXPECT_EQ(m_panel.m_positionText.GetText(), CString("0"));
    EXPECT_EQ(m_panel.m_sensorIcon.GetIcon(), m_sensorIcon);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Conductivity|52.1|mS/cm|4|10", "Temperature|12.5|C|6|11",
                                                "Salinity|34.9|PSU|6|13"}));
    EXPECT_EQ(List().GetColumnHeading(0), CString("Parameter"));
    EXPECT_EQ(List().GetColumnWidth(0), List().width() - 160);
    EXPECT_EQ(List().GetColumnWidth(1), 100);
    EXPECT_EQ(List().GetColumnWidth(2), 40);
    EXPECT_TRUE(List().IsFullRowSelect());
    EXPECT_EQ(m_screen.status.m_cancelText.GetText(), CString("Back"));

    struct Step {
        Qt::Key key;
        int row;
        const char* status;
    };
    const Step steps[] = {
        {Qt::Key_unknown, 0, "Conductivity - Not implemented"},
        {Qt::Key_Up, 0, "Conductivity - Not implemented"},
        {Qt::Key_Down, 1, "Temperature - OK"},
        {Qt::Key_Down, 2, "Salinity - Warning, low quality"},
        {Qt::Key_Down, 2, "Salinity - Warning, low quality"},
        {Qt::Key_Return, 2, "Salinity - Warning, low quality"},
        {Qt::Key_Up, 1, "Temperature - OK"},
    };
    for (const Step& s : steps) {
        if (s.key != Qt::Key_unknown) Key(s.key);
        EXPECT_EQ(List().GetSelectedItem(), s.row) << s.key;
        EXPECT_EQ(List().GetSelectionMark(), s.row) << s.key;
        EXPECT_EQ(m_panel.m_statusLine.GetText(), CString(s.status)) << s.key;
    }
    QCoreApplication::processEvents();
    shelltest::ExpectTextsShownWhole(m_panel);
    if (const char* dir = std::getenv("KELP_TEST_PICTURES"))
        shelltest::Snapshot(m_screen.top).save(QString(dir) + "/parameterlist.png", "PNG");

    // Another sensor of the same record by its ID; one the record does not hold: the record line and
    // an empty list.
    Open(1, "WS-1");
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Speed|4.2|m/s|6|1"}));
    EXPECT_EQ(m_panel.m_statusLine.GetText(), CString("Speed - OK"));
    Open(1, "GONE-1");
    EXPECT_EQ(m_panel.m_recordLine.GetText(), CString("Record: 7 (17.12.2026 10:00:07)"));
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(m_panel.m_title.GetText(), CString(""));
    EXPECT_EQ(m_panel.m_statusLine.GetText(), CString(""));
    Key(Qt::Key_Down);
    EXPECT_EQ(List().GetSelectedItem(), -1);
}

TEST_F(ParameterListTest, LiveValuesInPlaceWhileTheSessionStaysAndARebuildAfterANewOne) {
    Open(1, "CT-7");
    Key(Qt::Key_Down);
    const int top = List().GetTopIndex();
    // A new record of the session: the values and images change, the rows and the selection stay;
    // a parameter missing from it keeps its row with image 0 and no value.
    std::vector<Sensor> next = Sensors("53.0", "12.9", 36);
    next[1].parameters.pop_back();  // salinity
    Store(1, 0, "S-1", 8, next);
    Store(1, 1, "S-1", 7, Sensors("52.1", "12.5"));
    m_panel.OnStorageGroupRecordAdded(1, 0);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Conductivity|53.0|mS/cm|4|10", "Temperature|12.9|C|2|11",
                                                "Salinity||PSU|0|13"}));
    EXPECT_EQ(m_panel.m_recordLine.GetText(), CString("Record: 8 (17.12.2026 10:00:08)"));
    EXPECT_EQ(List().GetSelectedItem(), 1);
    EXPECT_EQ(List().GetTopIndex(), top);
    EXPECT_EQ(m_panel.m_statusLine.GetText(), CString("Temperature - Error, get measurement command timeout"));

    // A record of another group asks nothing.
    const long long before = scripted::Calls("StorageManager", "GetNoOfHistoryRecords");
    m_panel.OnStorageGroupRecordAdded(0, 0);
    m_panel.OnStorageGroupRecordAdded(2, 0);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(scripted::Calls("StorageManager", "GetNoOfHistoryRecords"), before);

    // A new session: rebuilt from the newest record, its own parameters, row 0 selected.
    storedrecords::RemoveRecord(1, 1);
    Store(1, 0, "S-2", 1, {{"CT-7", "CT Probe", {{20, "Oxygen", "8.1", "mg/l", 0}}}});
    m_panel.OnStorageGroupRecordAdded(1, 0);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Oxygen|8.1|mg/l|6|20"}));
    EXPECT_EQ(m_panel.m_recordLine.GetText(), CString("Record: 1 (17.12.2026 10:00:01)"));
    EXPECT_EQ(List().GetSelectedItem(), 0);
    EXPECT_EQ(m_panel.m_statusLine.GetText(), CString("Oxygen - OK"));
}

TEST_F(ParameterListTest, HistoryStepsCheckThePositionAgainstTheCountOfNow) {
    // Three records of one session, the newest first; record numbers down to a negative one.
    Store(1, 0, "S-1", 1, Sensors("3", "30"));
    Store(1, 1, "S-1", 0, Sensors("2", "20"));
    Store(1, 2, "S-1", -1, Sensors("1", "10"));
    ASSERT_TRUE(storedrecords::SetHistoryCounts(1, 3, 1));
    Open(1, "CT-7");
    auto shown = [&] {
        return std::string(static_cast<const char*>(m_panel.m_positionText.GetText())) + " " +
               static_cast<const char*>(List().GetItemText(0, 1)) + " " +
               static_cast<const char*>(m_panel.m_recordLine.GetText());
    };
    struct Step {
        Qt::Key key;
        const char* shown;
    };
    const Step steps[] = {
        {Qt::Key_unknown, "0 3 Record: 1 (17.12.2026 10:00:01)"},
        {Qt::Key_Right, "0 3 Record: 1 (17.12.2026 10:00:01)"},  // the newest already
        {Qt::Key_Left, "-1 2 Record: 0 (17.12.2026 10:00:00)"},
        {Qt::Key_Left, "-2 1 Record: -1 (17.12.2026 10:00:00)"},
        {Qt::Key_Left, "-2 1 Record: -1 (17.12.2026 10:00:00)"},  // the oldest: nothing
        {Qt::Key_Right, "-1 2 Record: 0 (17.12.2026 10:00:00)"},
        {Qt::Key_Left, "-2 1 Record: -1 (17.12.2026 10:00:00)"},
    };
    for (const Step& s : steps) {
        if (s.key != Qt::Key_unknown) Key(s.key);
        ASSERT_TRUE(Settle());
        EXPECT_EQ(shown(), s.shown) << s.key;
    }
    EXPECT_EQ(m_panel.GetHistoryPosition(), 2);

    // The oldest record leaves the history before the next refresh: the count of now no longer
    // holds the position, and the list is built from the newest record.
    storedrecords::RemoveRecord(1, 2);
    ASSERT_TRUE(storedrecords::SetHistoryCounts(1, 2, 1));
    m_panel.OnStorageGroupRecordAdded(1, 0);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(shown(), "0 3 Record: 1 (17.12.2026 10:00:01)");

    // The count says more than there is when the record is read: logged once, the newest shown.
    ASSERT_TRUE(storedrecords::SetHistoryCounts(1, 5, 1));
    Key(Qt::Key_Left);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(shown(), "-1 2 Record: 0 (17.12.2026 10:00:00)");
    Key(Qt::Key_Left);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(shown(), "0 3 Record: 1 (17.12.2026 10:00:01)");
    EXPECT_EQ(LogCount("UpdatParameterValues()", "Failed to get record"), 1);
}

TEST_F(ParameterListTest, OddRecordsKeepTheScreenUsable) {
    // A sensor without parameters: its lines and an empty list.
    Store(2, 0, "S-9", -5, {{"EMPTY-1", "No Values", {}}});
    Open(2, "EMPTY-1");
    EXPECT_EQ(m_panel.m_title.GetText(), CString("No Values"));
    EXPECT_EQ(m_panel.m_recordLine.GetText(), CString("Record: -5 (17.12.2026 10:00:00)"));
    EXPECT_TRUE(Rows().empty());
    Key(Qt::Key_Down);
    Key(Qt::Key_Left);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(m_panel.m_statusLine.GetText(), CString(""));
    // A record with no sensors at all.
    Store(2, 0, "S-9", 3, {});
    Open(2, "EMPTY-1");
    EXPECT_EQ(m_panel.m_recordLine.GetText(), CString("Record: 3 (17.12.2026 10:00:03)"));
    EXPECT_TRUE(Rows().empty());

    // 2,000 parameters with markup, control characters and 10 KB in their texts.
    const std::string longDescr(10 * 1024, 'd');
    std::vector<Parameter> many;
    for (LONG i = 0; i < 2000; ++i)
        many.push_back({i, i == 1 ? "<b>Bold</b>\x01\x02" : (i == 2 ? longDescr.c_str() : "Level"),
                        std::to_string(i) + "\t.5", "m", i % 110});
    Store(2, 0, "S-9", 4, {{"MANY-1", "Many\nLines", many}});
    Open(2, "MANY-1");
    ASSERT_EQ(List().GetItemCount(), 2000);
    EXPECT_FALSE(m_panel.m_title.ShownText().contains(QChar('\n')));
    EXPECT_TRUE(List().ShownText(1, 0).startsWith("<b>Bold</b>  ")) << List().ShownText(1, 0).toStdString();
    EXPECT_LT(List().ShownText(2, 0).size(), 60);
    EXPECT_FALSE(List().ShownText(5, 1).contains(QChar('\t')));
    for (int i = 0; i < 1999; ++i) Key(Qt::Key_Down);
    EXPECT_EQ(List().GetSelectedItem(), 1999);
    EXPECT_GE(1999, List().GetTopIndex());
    EXPECT_LT(1999, List().GetTopIndex() + List().GetCountPerPage());
    EXPECT_EQ(m_panel.m_statusLine.GetText(), CString("Level - Unknown status code"));  // 1999 % 110 = 19
    // In place, all 2,000 rows.
    for (Parameter& p : many) p.value = "new";
    Store(2, 0, "S-9", 5, {{"MANY-1", "Many\nLines", many}});
    m_panel.OnStorageGroupRecordAdded(2, 0);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(List().GetItemText(1234, 1), CString("new"));
    EXPECT_EQ(List().GetSelectedItem(), 1999);
}

// Keys pressed while a step's answer is still out each count: the steps go on from the position
// asked for, not from the one shown.
TEST_F(ParameterListTest, HistoryStepsPressedBeforeTheAnswerAllCount) {
    Store(1, 0, "S-1", 4, Sensors("4", "40"));
    Store(1, 1, "S-1", 3, Sensors("3", "30"));
    Store(1, 2, "S-1", 2, Sensors("2", "20"));
    Store(1, 3, "S-1", 1, Sensors("1", "10"));
    ASSERT_TRUE(storedrecords::SetHistoryCounts(1, 4, 1));
    Open(1, "CT-7");
    ASSERT_TRUE(Settle());
    platform::SetDeviceSetting("GuiCallLimitMs", screentest::kFarCallLimitMs);
    scripted::SetAnswer("StorageManager", "GetNoOfHistoryRecords", scripted::kHang);
    const long long before = scripted::Calls("StorageManager", "GetNoOfHistoryRecords");
    Key(Qt::Key_Left);
    ASSERT_TRUE(screentest::CalledSince("StorageManager", "GetNoOfHistoryRecords", before));
    Key(Qt::Key_Left);
    Key(Qt::Key_Left);
    Key(Qt::Key_Right);
    Key(Qt::Key_Left);
    ASSERT_TRUE(storedrecords::SetHistoryCounts(1, 4, 1));
    ASSERT_TRUE(shelltest::ProcessEventsUntil([&] { return m_panel.GetHistoryPosition() == 3; }));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(m_panel.m_positionText.GetText(), CString("-3"));
    EXPECT_EQ(List().GetItemText(0, 1), CString("1"));
    // From there a step back towards the newest goes on from the position shown.
    Key(Qt::Key_Right);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(m_panel.GetHistoryPosition(), 2);
    EXPECT_EQ(List().GetItemText(0, 1), CString("2"));
}

TEST_F(ParameterListTest, NothingOfTheSensorBeforeWhileTheNextOneLoads) {
    Open(1, "CT-7");
    ASSERT_EQ(List().GetItemCount(), 3);
    // The newest record hangs: loading another sensor shows nothing of the one before meanwhile,
    // and of two loads still open only the last one's answer is taken.
    platform::SetDeviceSetting("GuiCallLimitMs", screentest::kFarCallLimitMs);
    scripted::SetAnswer("StorageManager", "GetLastRecord", scripted::kHang);
    const long long before = scripted::Calls("StorageManager", "GetLastRecord");
    m_panel.LoadParameterList(1, "CT-7", m_sensorIcon);
    ASSERT_TRUE(screentest::CalledSince("StorageManager", "GetLastRecord", before));
    m_panel.LoadParameterList(1, "WS-1", m_sensorIcon);
    for (CStaticText* line : {&m_panel.m_title, &m_panel.m_sensorLine, &m_panel.m_recordLine, &m_panel.m_statusLine})
        EXPECT_EQ(line->GetText(), CString(""));
    EXPECT_EQ(List().GetItemCount(), 0);
    EXPECT_EQ(m_panel.m_sensorIcon.GetIcon(), nullptr);
    EXPECT_EQ(m_panel.m_positionText.GetText(), CString("0"));
    scripted::SetAnswer("StorageManager", "GetLastRecord", scripted::kObject);
    bool sawOther = false;
    ASSERT_TRUE(shelltest::ProcessEventsUntil([&] {
        sawOther = sawOther || m_panel.m_title.GetText() == CString("CT Probe");
        return List().GetItemCount() == 1;
    }));
    ASSERT_TRUE(Settle());
    EXPECT_FALSE(sawOther);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Speed|4.2|m/s|6|1"}));
    EXPECT_EQ(m_panel.GetSensorId(), CString("WS-1"));
}

// The storage manager silent (the call hangs) or dead (its host ends inside the call).
TEST_F(ParameterListTest, ASilentOrDeadStorageManagerLeavesTheKeysFreeAndShowsTheFailureAfterTheBound) {
    Open(1, "CT-7");
    for (const char* fault : {scripted::kHang, scripted::kDie}) {
        SCOPED_TRACE(fault);
        const int logged = LogCount("LoadParameterList()", "Failed to get record");
        const int countLogged = LogCount("UpdatParameterValues()", "Failed to get number of records");
        // A refresh whose call is held (the bound far off, so that it surely still runs): the keys
        // still move the selection meanwhile. Then it fails as the fault has it: a silent call ends
        // as a lost call, a dying host ends inside the held call.
        platform::SetDeviceSetting("GuiCallLimitMs", screentest::kFarCallLimitMs);
        scripted::SetAnswer("StorageManager", "GetNoOfHistoryRecords", scripted::kHang);
        scripted::SetAnswer("StorageManager", "GetLastRecord", fault);
        const long long before = scripted::Calls("StorageManager", "GetNoOfHistoryRecords");
        m_panel.OnStorageGroupRecordAdded(1, 0);
        ASSERT_TRUE(screentest::CalledSince("StorageManager", "GetNoOfHistoryRecords", before));
        const int from = List().GetSelectedItem();
        Key(from == 0 ? Qt::Key_Down : Qt::Key_Up);
        EXPECT_NE(List().GetSelectedItem(), from);
        // The refresh fails; its reload of the newest record passes the bound: "Failed to Get Record".
        // (A bound that leaves a reconnection time to start the host, so every failure is a lost call.)
        platform::SetDeviceSetting("GuiCallLimitMs", screentest::kShortCallLimitMs);
        scripted::SetAnswer("StorageManager", "GetNoOfHistoryRecords",
                            std::string(fault) == scripted::kHang ? "fail:-8" : fault);
        ASSERT_TRUE(shelltest::ProcessEventsUntil(
            [&] { return m_panel.m_recordLine.GetText() == CString("Failed to Get Record"); }, 30000));
        ASSERT_TRUE(Settle());
        EXPECT_TRUE(Rows().empty());
        EXPECT_EQ(LogCount("LoadParameterList()", "Failed to get record"), logged + 1);
        // Another refresh with the component still silent: the same outcome, no new line.
        scripted::SetAnswer("StorageManager", "GetNoOfHistoryRecords", "fail:-8");
        scripted::SetAnswer("StorageManager", "GetLastRecord", scripted::kHang);
        m_panel.OnStorageGroupRecordAdded(1, 0);
        ASSERT_TRUE(Settle());
        EXPECT_EQ(m_panel.m_recordLine.GetText(), CString("Failed to Get Record"));
        EXPECT_EQ(LogCount("LoadParameterList()", "Failed to get record"), logged + 1);
        EXPECT_EQ(LogCount("UpdatParameterValues()", "Failed to get number of records"), countLogged + 1);
        // It answers again: the next refresh reconnects and shows the newest record. (A far bound:
        // the call may start the host again, which takes long on a loaded machine.)
        platform::SetDeviceSetting("GuiCallLimitMs", screentest::kFarCallLimitMs);
        ASSERT_TRUE(storedrecords::SetHistoryCounts(1, 1, 1));
        scripted::SetAnswer("StorageManager", "GetLastRecord", scripted::kObject);
        m_panel.OnStorageGroupRecordAdded(1, 0);
        ASSERT_TRUE(shelltest::ProcessEventsUntil([&] { return List().GetItemCount() == 3; }, 30000));
        ASSERT_TRUE(Settle());
    }
}

}  // namespace parameterlist_test
