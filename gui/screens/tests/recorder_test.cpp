// The recorder screen opened from the home screen, against the scripted group recorder
// (cyclerund) and sensor manager (probehubd): the focus cells and their OK texts as a key table,
// a group without sensors shown disabled and skipped, Start, Stop, Start All and Stop All with the
// rows changing only on the recorder's messages, -87 as "Start error, check SD Card", the interval
// dialog at the 1000 ms and 5000 ms limits and OK without a selection keeping the interval, a
// silent recorder while the keys still move the focus, FormatInterval as a table, and every text
// shown whole.
#include <gtest/gtest.h>

#include <QTimer>
#include <QtTest/QTest>

#include <cmath>
#include <limits>
#include <string>

#include "gui/screens/MainMenuPnl.h"
#include "gui/screens/RecorderPnl.h"
#include "gui/screens/ScreenCallWorkers.h"
#include "gui/screens/SelectListDlg.h"
#include "gui/screens/tests/ScreenTestSupport.h"
#include "gui/shell/testsupport/ShellTestSupport.h"
#include "gui/testsupport/ScriptedComponents.h"
#include "platform/testsupport/ErrorLogTestSupport.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace recorder_test {

TEST(FormatIntervalTest, Forms) {
    const struct {
        float seconds;
        const char* text;
    } cases[] = {
        {0.0f, "0 hour"},      {0.5f, "0.5 sec"},   {2.0f, "2 sec"},     {90.0f, "90 sec"},
        {120.0f, "2 min"},     {3600.0f, "1 hour"}, {7200.0f, "2 hours"}, {5400.0f, "90 min"},
        {-1.0f, "---"},        {std::numeric_limits<float>::infinity(), "---"},
        {std::nanf(""), "---"}, {3.0e38f, "---"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatInterval(c.seconds), CString(c.text)) << c.seconds;
}

// Alpha: two sensors, timing method 2, limit 1000 ms; Beta: no sensors (shown disabled); Gamma:
// timing method 0 with its configured 60 s.
constexpr const char* kSetup = "setup:Alpha,1,2,10,1000,2;Beta,1,2,10,5000,0;Gamma,1,0,60,1000,1";

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(kelptest::EnterHostTest(
            {"\\Windows\\kelptest_guistandins.dll"}, {"\\Windows\\cyclerund.exe", "\\Windows\\probehubd.exe"}));
        // A far bound: the first calls start the components' hosts, and answered calls (some with
        // large records) take long on a loaded machine. A test that makes a component silent sets
        // the short bound itself.
        platform::SetDeviceSetting("GuiCallLimitMs", screentest::kFarCallLimitMs);
        scripted::SetAnswer("SensorManager", "GetGroupsSetupObject", kSetup);
        scripted::SetAnswer("GroupRecorder", "GetStatus", "states:1,0,1");
        scripted::SetAnswer("GroupRecorder", "Intervals", "10,20,60");
        m_workers.Start(nullptr, &m_recorder, nullptr, &m_sensors, nullptr, nullptr);
        m_menu.SetStrips(&m_screen.navigation, &m_screen.status);
        m_menu.SetClients(&m_recorder, nullptr, nullptr, &m_sensors, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr);
        m_menu.SetCallWorkers(&m_workers);
        ASSERT_TRUE(m_menu.Create(0, gui::kContentTop, gui::kScreenWidth, gui::kContentHeight, &m_screen.top));
        m_menu.Activate(TRUE, nullptr);
        // Enter on the home screen's first item opens the recorder.
        QTest::keyClick(&m_menu, Qt::Key_Return);
        ASSERT_EQ(m_menu.GetShownChild(), &Panel());
        ASSERT_TRUE(Settle());
    }
    void TearDown() override {
        scripted::SetAnswer("GroupRecorder", "GetStatus", "");
        m_menu.DestroyWindow();
        m_workers.Stop();
        EXPECT_TRUE(kelptest::LeaveHostTest(m_folder.path()));
    }
    bool Settle() { return screentest::Settle(m_workers); }
    CRecorderPnl& Panel() { return m_menu.GetRecorder(); }
    CString Ok() { return m_screen.status.m_okText.isHidden() ? CString("(none)") : m_screen.status.m_okText.GetText(); }
    void Key(Qt::Key key) { QTest::keyClick(&Panel(), key); }
    // The recorder announces a group's new state.
    void Announce(int group) {
        Panel().OnRecorderGroupStatusChanged(static_cast<WPARAM>(group), 0);
        ASSERT_TRUE(Settle());
    }

    platform::ScopedDeviceFolder m_folder{"kelp-recorder"};
    shelltest::TestScreen m_screen;
    CGroupRecorderClient m_recorder{""};
    CSensorManagerClient m_sensors{""};
    CScreenCallWorkers m_workers;
    CMainMenuPnl m_menu;
};

TEST_F(RecorderTest, RowsFocusCellsAndOkTexts) {
    EXPECT_EQ(Panel().m_name[0].GetText(), CString("Alpha (2 sensors)"));
    EXPECT_EQ(Panel().m_status[0].GetText(), CString("Stopped"));
    EXPECT_EQ(Panel().m_interval[0].GetText(), CString("10 sec"));
    EXPECT_EQ(Panel().m_button[0].GetText(), CString("Start"));
    // No sensors and no system parameters: disabled although the recorder reports it running.
    EXPECT_EQ(Panel().m_status[1].GetText(), CString("Disabled"));
    EXPECT_TRUE(Panel().m_button[1].isHidden());
    EXPECT_FALSE(Panel().IsGroupEnabled(1));
    EXPECT_EQ(Panel().m_interval[2].GetText(), CString("1 min"));  // timing method 0: the configured one

    struct Step {
        Qt::Key key;
        int row, column;
        const char* ok;
    };
    const Step steps[] = {
        {Qt::Key_unknown, 0, 1, "Start All"}, {Qt::Key_Left, 0, 0, "Stop All"},  {Qt::Key_Left, 0, 0, "Stop All"},
        {Qt::Key_Right, 0, 1, "Start All"},   {Qt::Key_Up, 0, 1, "Start All"},   {Qt::Key_Down, 1, 1, "Start/Stop"},
        {Qt::Key_Down, 3, 1, "Start/Stop"},  // the disabled group is skipped
        {Qt::Key_Down, 3, 1, "Start/Stop"},   {Qt::Key_Left, 3, 0, "(none)"},    // timing method 0
        {Qt::Key_Up, 1, 0, "Set Interval"},   {Qt::Key_Right, 1, 1, "Start/Stop"}, {Qt::Key_Up, 0, 1, "Start All"},
    };
    for (const Step& s : steps) {
        if (s.key != Qt::Key_unknown) Key(s.key);
        EXPECT_EQ(Panel().GetFocusRow(), s.row) << s.key;
        EXPECT_EQ(Panel().GetFocusColumn(), s.column) << s.key;
        EXPECT_EQ(Ok(), CString(s.ok)) << s.key;
    }
    Key(Qt::Key_Down);
    QCoreApplication::processEvents();
    const QImage shot = shelltest::ExpectTextsShownWhole(Panel());
    shelltest::ExpectTextsShownWhole(m_screen.status);
    if (const char* dir = std::getenv("KELP_TEST_PICTURES"))
        shelltest::Snapshot(m_screen.top).save(QString(dir) + "/recorder.png", "PNG");
    // The focused button is drawn on its highlighted picture (white), the others on grey.
    const QRect focused = Panel().m_button[0].geometry(), other = Panel().m_button[2].geometry();
    EXPECT_GT(qGray(shot.pixel(focused.left() + 3, focused.top() + 3)), qGray(shot.pixel(other.left() + 3, other.top() + 3)));

    // Back: the home screen again, with the recorder selected.
    EXPECT_EQ(m_screen.status.m_cancelText.GetText(), CString("Back"));
    Key(Qt::Key_Escape);
    ASSERT_TRUE(shelltest::ProcessEventsUntil([&] { return m_menu.GetShownChild() == nullptr; }));
    EXPECT_TRUE(Panel().isHidden());
    EXPECT_EQ(m_menu.GetSelectedIndex(), 0);
    EXPECT_EQ(m_screen.navigation.m_title.GetText(), CString("Home"));
    EXPECT_EQ(m_screen.status.m_cancelText.GetText(), CString("Display Off"));
}

TEST_F(RecorderTest, StartStopAndAllChangeRowsOnlyOnTheRecordersMessages) {
    Key(Qt::Key_Down);  // Alpha's button
    Key(Qt::Key_Return);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(scripted::LastCall("GroupRecorder"), "StartGroup 0 10");
    EXPECT_EQ(Panel().m_status[0].GetText(), CString("Starting.."));
    EXPECT_EQ(Panel().m_button[0].GetText(), CString(""));
    scripted::SetAnswer("GroupRecorder", "GetStatus", "states:0,0,1");
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Panel().m_status[0].GetText(), CString("Starting.."));  // no message yet
    Announce(0);
    EXPECT_EQ(Panel().m_status[0].GetText(), CString("Start Time: 01.01.2001 00:00:00"));
    EXPECT_EQ(Panel().m_button[0].GetText(), CString("Stop"));
    Key(Qt::Key_Left);
    EXPECT_EQ(Ok(), CString("(none)"));  // no interval while it runs

    Key(Qt::Key_Right);
    Key(Qt::Key_Return);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(scripted::LastCall("GroupRecorder"), "StopGroup 0");
    EXPECT_EQ(Panel().m_status[0].GetText(), CString("Stopping.."));
    scripted::SetAnswer("GroupRecorder", "GetStatus", "states:1,0,1");
    Announce(0);
    EXPECT_EQ(Panel().m_status[0].GetText(), CString("Stopped"));

    // The SD card is missing: -87.
    scripted::SetAnswer("GroupRecorder", "StartGroup", "fail:-87");
    Key(Qt::Key_Return);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Panel().m_status[0].GetText(), CString("Start error, check SD Card"));
    int lines = 0;
    for (const kelptest::LogLine& l : kelptest::LogLines())
        if (l.className == "CRecorderPnl" && l.text.rfind("Failed to start recorder group(0), code -87", 0) == 0) ++lines;
    EXPECT_EQ(lines, 1);

    // Start All: the disabled group gets -1; a refusal marks the groups that were to start.
    Key(Qt::Key_Up);
    EXPECT_EQ(Ok(), CString("Start All"));
    scripted::SetAnswer("GroupRecorder", "StartAll", "fail:-1");
    Key(Qt::Key_Return);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(scripted::LastCall("GroupRecorder"), "StartAll 10 -1 60");
    EXPECT_EQ(Panel().m_status[0].GetText(), CString("Start error, check error log"));
    EXPECT_EQ(Panel().m_status[2].GetText(), CString("Start error, check error log"));
    EXPECT_EQ(Panel().m_status[1].GetText(), CString("Disabled"));
    Key(Qt::Key_Left);
    Key(Qt::Key_Return);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(scripted::LastCall("GroupRecorder"), "StopAll");
    shelltest::ExpectTextsShownWhole(Panel());
}

// Opens the interval dialog of the focused group and answers it with keys once it is shown.
struct IntervalDialog {
    std::vector<CString> items;
    int preselected = -2;
    void Run(CRecorderPnl& panel, std::vector<Qt::Key> keys) {
        QTimer driver;
        QObject::connect(&driver, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dlg = dynamic_cast<CSelectIntervalDlg*>(w);
                if (dlg == nullptr || !dlg->IsModalRunning()) continue;
                items.clear();
                for (int i = 0; i < dlg->GetItemCount(); ++i) items.push_back(dlg->GetItemText(i));
                preselected = dlg->m_list.GetCurSel();
                EXPECT_TRUE(shelltest::ExpectTextsShownWhole(*dlg).width() > 0);
                for (Qt::Key k : keys) QTest::keyClick(dlg, k);
            }
        });
        driver.start(5);
        QTest::keyClick(&panel, Qt::Key_Return);
        driver.stop();
    }
};

TEST_F(RecorderTest, IntervalDialogLimitsAndOkWithoutSelection) {
    Key(Qt::Key_Down);
    Key(Qt::Key_Left);
    ASSERT_EQ(Ok(), CString("Set Interval"));
    IntervalDialog dialog;
    dialog.Run(Panel(), {Qt::Key_Down, Qt::Key_Return});
    ASSERT_EQ(dialog.items.size(), 16u);  // limit 1000 ms: from 2 seconds
    EXPECT_EQ(dialog.items.front(), CString("2 sec"));
    EXPECT_EQ(dialog.items.back(), CString("2 hours"));
    EXPECT_EQ(dialog.preselected, 2);  // 10 sec
    EXPECT_EQ(Panel().GetGroupInterval(0), 20.0f);
    EXPECT_EQ(Panel().m_interval[0].GetText(), CString("20 sec"));

    // The limit goes to 5000 ms: offered from 5 seconds; Cancel keeps the interval.
    scripted::SetAnswer("SensorManager", "GetGroupsSetupObject",
                        "setup:Alpha,1,2,10,5000,2;Beta,1,2,10,5000,0;Gamma,1,0,60,1000,1");
    Panel().OnRecorderSetupChanged(0, 0);
    ASSERT_TRUE(Settle());
    dialog.Run(Panel(), {Qt::Key_Down, Qt::Key_Escape});
    ASSERT_EQ(dialog.items.size(), 15u);
    EXPECT_EQ(dialog.items.front(), CString("5 sec"));
    EXPECT_EQ(Panel().GetGroupInterval(0), 10.0f);  // the status's interval came with the refresh

    // A limit above every offer: OK without a selection keeps the interval, and a start passes it.
    scripted::SetAnswer("SensorManager", "GetGroupsSetupObject",
                        "setup:Alpha,1,2,10,9000000,2;Beta,1,2,10,5000,0;Gamma,1,0,60,1000,1");
    Panel().OnRecorderSetupChanged(0, 0);
    ASSERT_TRUE(Settle());
    ASSERT_EQ(Panel().GetFocusRow(), 1);
    dialog.Run(Panel(), {Qt::Key_Return});
    EXPECT_TRUE(dialog.items.empty());
    EXPECT_EQ(Panel().GetGroupInterval(0), 10.0f);
    Key(Qt::Key_Right);
    Key(Qt::Key_Return);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(scripted::LastCall("GroupRecorder"), "StartGroup 0 10");
}

TEST_F(RecorderTest, ASilentRecorderLeavesTheKeysFreeAndShowsTheFailureAfterTheBound) {
    // A bound far off while the keys are tried, so the call surely still hangs then.
    platform::SetDeviceSetting("GuiCallLimitMs", screentest::kFarCallLimitMs);
    scripted::SetAnswer("GroupRecorder", "GetStatus", scripted::kHang);
    const long long before = scripted::Calls("GroupRecorder", "GetStatus");
    Panel().OnRecorderGroupStatusChanged(2, 0);
    ASSERT_TRUE(shelltest::ProcessEventsUntil([&] { return scripted::Calls("GroupRecorder", "GetStatus") > before; }));
    Key(Qt::Key_Down);
    EXPECT_EQ(Panel().GetFocusRow(), 1);
    EXPECT_FALSE(m_workers.m_recorder.IsIdle());
    // The call ends as a lost call; then the next one passes the (short) bound: the same outcome.
    platform::SetDeviceSetting("GuiCallLimitMs", screentest::kShortCallLimitMs);
    scripted::SetAnswer("GroupRecorder", "GetStatus", "fail:-8");
    ASSERT_TRUE(shelltest::ProcessEventsUntil(
        [&] { return Panel().m_status[2].GetText() == CString("Failed to get status"); }));
    ASSERT_TRUE(Settle());
    scripted::SetAnswer("GroupRecorder", "GetStatus", scripted::kHang);
    const long long second = scripted::Calls("GroupRecorder", "GetStatus");
    Panel().OnRecorderGroupStatusChanged(2, 0);
    ASSERT_TRUE(shelltest::ProcessEventsUntil([&] { return scripted::Calls("GroupRecorder", "GetStatus") > second; }));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Panel().m_status[2].GetText(), CString("Failed to get status"));
    int lines = 0;
    for (const kelptest::LogLine& l : kelptest::LogLines())
        if (l.className == "CRecorderPnl" && l.text == "Failed to get recorder status") ++lines;
    EXPECT_EQ(lines, 1);
}

}  // namespace recorder_test

namespace recorder_test {

TEST_F(RecorderTest, OddAnswersKeepTheScreenUsable) {
    // Markup and control characters in a name, a status of one entry, then of five.
    scripted::SetAnswer("SensorManager", "GetGroupsSetupObject",
                        "setup:<b>A</b>\x01\x02,1,2,10,1000,1;Beta,1,2,10,1000,1;Gamma,1,2,10,1000,1");
    scripted::SetAnswer("GroupRecorder", "GetStatus", "states:0");
    scripted::SetAnswer("GroupRecorder", "Intervals", "-5");
    Panel().OnRecorderSetupChanged(0, 0);
    ASSERT_TRUE(Settle());
    const QString name = Panel().m_name[0].ShownText();  // plain, blanks for the controls, elided
    EXPECT_TRUE(name.startsWith("<b>A</b>   (1 sen")) << name.toStdString();
    EXPECT_FALSE(name.contains(QChar(1)) || name.contains(QChar(2)));
    EXPECT_EQ(Panel().m_interval[0].GetText(), CString("---"));  // a negative interval
    // No entry for group 2 now: its row stays as it was.
    EXPECT_EQ(Panel().m_status[1].GetText(), CString("Disabled"));
    // A running group with an interval it cannot run with is not restarted with it.
    scripted::SetAnswer("GroupRecorder", "GetStatus", "states:1,1,1,0,0");
    Panel().UpdateGroupsStatus();
    ASSERT_TRUE(Settle());
    Key(Qt::Key_Down);
    Key(Qt::Key_Return);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Panel().m_status[0].GetText(), CString("Start error, check error log"));
    EXPECT_NE(scripted::LastCall("GroupRecorder").rfind("StartGroup 0", 0), 0u);
    // Five entries: the three groups take theirs (group 2 enabled again), the rest is ignored.
    EXPECT_EQ(Panel().m_status[1].GetText(), CString("Stopped"));
    Key(Qt::Key_Down);
    EXPECT_EQ(Panel().GetFocusRow(), 2);
}

}  // namespace recorder_test
