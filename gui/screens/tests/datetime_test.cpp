// The tools menu and the date and time screen on the real time manager (clockkeeperd) with the
// scripted group recorder (cyclerund), the system manager's part played by the test: the date
// field limits as a table, the date and time item blocked while a group runs, "New Time is set!",
// "New Date and Time is set!", "Not accepted!" while another request is pending, "Request
// time-out!" when nobody commits, Enter ignored while an apply is pending, and the screen closing
// with its message when a group starts. Texts are checked whole in the pictures.
#include <gtest/gtest.h>

#include <QTimer>
#include <QtTest/QTest>

#include <atomic>
#include <thread>

#include "clients/TimeManagerClient.h"
#include "gui/screens/DateTimePnl.h"
#include "gui/screens/ScreenCallWorkers.h"
#include "gui/screens/ToolsMenuPnl.h"
#include "gui/shell/MessageBoxDlg.h"
#include "gui/screens/tests/ScreenTestSupport.h"
#include "gui/shell/testsupport/ShellTestSupport.h"
#include "gui/testsupport/ScriptedComponents.h"
#include "gui/testsupport/TimeAdjustmentCommitter.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "platform/threads/sync.h"

namespace datetime_test {

TEST(DateFieldsTest, LimitsWithoutWrapAndDayClamping) {
    struct Case {
        int before[6];
        int field, delta;
        int after[6];
    };
    const Case cases[] = {
        {{2111, 5, 10, 1, 2, 3}, datetime::kYear, +1, {2111, 5, 10, 1, 2, 3}},
        {{2011, 5, 10, 1, 2, 3}, datetime::kYear, -1, {2011, 5, 10, 1, 2, 3}},
        {{2020, 1, 10, 1, 2, 3}, datetime::kMonth, -1, {2020, 1, 10, 1, 2, 3}},
        {{2020, 12, 10, 1, 2, 3}, datetime::kMonth, +1, {2020, 12, 10, 1, 2, 3}},
        {{2020, 3, 31, 1, 2, 3}, datetime::kMonth, +1, {2020, 4, 30, 1, 2, 3}},   // April has 30 days
        {{2012, 2, 29, 1, 2, 3}, datetime::kYear, +1, {2013, 2, 28, 1, 2, 3}},    // not a leap year
        {{2100, 3, 29, 1, 2, 3}, datetime::kMonth, -1, {2100, 2, 28, 1, 2, 3}},   // a century: no leap year
        {{2020, 2, 29, 1, 2, 3}, datetime::kDay, +1, {2020, 2, 29, 1, 2, 3}},
        {{2020, 2, 1, 1, 2, 3}, datetime::kDay, -1, {2020, 2, 1, 1, 2, 3}},
        {{2020, 2, 1, 23, 59, 59}, datetime::kHour, +1, {2020, 2, 1, 23, 59, 59}},
        {{2020, 2, 1, 0, 0, 0}, datetime::kMinute, -1, {2020, 2, 1, 0, 0, 0}},
        {{2020, 2, 1, 0, 0, 59}, datetime::kSecond, +1, {2020, 2, 1, 0, 0, 59}},
        {{2020, 2, 1, 0, 0, 58}, datetime::kSecond, +1, {2020, 2, 1, 0, 0, 59}},
    };
    for (const Case& c : cases) {
        int fields[6];
        std::copy(std::begin(c.before), std::end(c.before), fields);
        datetime::ChangeField(fields, c.field, c.delta);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(fields[i], c.after[i]) << "field " << c.field << " of case " << c.before[0] << "-" << c.before[1] << "-" << c.before[2];
    }
    EXPECT_EQ(datetime::DaysInMonth(2000, 2), 29);
    EXPECT_EQ(datetime::DaysInMonth(2024, 13), 30);
}

using SystemManagerPart = scripted::TimeAdjustmentCommitter;

class DateTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(kelptest::EnterHostTest(
            {"\\Windows\\kelptest_guistandins.dll", "\\Windows\\clockkeeper.dll"},
            {"\\Windows\\cyclerund.exe", "\\Windows\\clockkeeperd.exe"}));
        scripted::SetAnswer("GroupRecorder", "GetStatus", "states:1,1,2");
        m_workers.Start(nullptr, &m_recorder, nullptr, nullptr, nullptr, &m_time);
        m_tools.SetStrips(&m_screen.navigation, &m_screen.status);
        m_tools.SetClients(&m_recorder, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &m_time);
        m_tools.SetCallWorkers(&m_workers);
        ASSERT_TRUE(m_tools.Create(0, gui::kContentTop, gui::kScreenWidth, gui::kContentHeight, nullptr, nullptr,
                                   "Tools", &m_screen.top));
        m_tools.Activate(TRUE, nullptr);
    }
    void TearDown() override {
        m_tools.DestroyWindow();
        m_workers.Stop();
        EXPECT_TRUE(kelptest::LeaveHostTest(m_folder.path()));
    }
    // Waits until every worker is idle and its answers have been handled.
    bool Settle() { return screentest::Settle(m_workers); }
    CDateTimePnl& Screen() { return m_tools.GetDateTimePanel(); }
    // From the tools menu into the date and time screen, ready to apply.
    void OpenDateTime() {
        ASSERT_TRUE(Settle());
        while (m_tools.GetSelectedIndex() < 2) QTest::keyClick(&m_tools, Qt::Key_Down);
        ASSERT_EQ(m_screen.status.m_okText.GetText(), CString("Select Menu"));
        QTest::keyClick(&m_tools, Qt::Key_Return);
        ASSERT_EQ(m_tools.GetShownChild(), &Screen());
        ASSERT_TRUE(Settle());
        ASSERT_TRUE(Screen().IsAllowed());
        ASSERT_EQ(m_screen.status.m_okText.GetText(), CString("Apply"));
        ASSERT_FALSE(m_screen.status.m_okText.isHidden());
    }
    // Applies and waits for the result line.
    CString ApplyAndWait() {
        QTest::keyClick(&Screen(), Qt::Key_Return);
        EXPECT_TRUE(Screen().IsApplyPending());
        QTest::keyClick(&Screen(), Qt::Key_Return);  // ignored while the apply is pending
        EXPECT_TRUE(shelltest::ProcessEventsUntil([&] { return !Screen().IsApplyPending(); }, 30000));
        return Screen().m_result.GetText();
    }

    platform::ScopedDeviceFolder m_folder{"kelp-datetime"};
    shelltest::TestScreen m_screen;
    CGroupRecorderClient m_recorder{""};
    CTimeManagerClient m_time{""};
    CScreenCallWorkers m_workers;
    CToolsMenuPnl m_tools;
};

TEST_F(DateTimeTest, TimeAndDateAppliedThroughTheTimeManager) {
    OpenDateTime();
    EXPECT_EQ(Screen().m_hint.GetText(), CString("Adjust Date Year"));
    // The screen lies over the menu that opened it: its own texts, and the strips'.
    const QImage shot = shelltest::ExpectTextsShownWhole(Screen());
    shelltest::ExpectTextsShownWhole(m_screen.status);
    if (const char* dir = std::getenv("KELP_TEST_PICTURES"))
        shelltest::Snapshot(m_screen.top).save(QString(dir) + "/datetime.png", "PNG");
    // The selected field is drawn in its highlight colours.
    const QRect year = Screen().m_fields[datetime::kYear].geometry();
    EXPECT_EQ(QColor(shot.pixel(year.left() + 1, year.top() + 1)), QColor(127, 127, 127));

    // Enter without an edit does nothing.
    QTest::keyClick(&Screen(), Qt::Key_Return);
    EXPECT_FALSE(Screen().IsApplyPending());

    SystemManagerPart systemManager(true);
    for (int i = 0; i < 5; ++i) QTest::keyClick(&Screen(), Qt::Key_Right);
    EXPECT_EQ(Screen().m_hint.GetText(), CString("Adjust Time Second"));
    QTest::keyClick(&Screen(), Qt::Key_Down);
    EXPECT_FALSE(Screen().IsLive());
    EXPECT_EQ(ApplyAndWait(), CString("New Time is set!"));
    // The commit sets the handled event before its call returns to the committer.
    EXPECT_TRUE(kelptest::WaitUntil([&] { return systemManager.m_committed.load(); }));
    EXPECT_TRUE(Screen().IsLive());

    // One day on: the date changed.
    const SYSTEMTIME before = CSystemTime::GetCurrentTime().GetSystemTime();
    for (int i = 0; i < 3; ++i) QTest::keyClick(&Screen(), Qt::Key_Left);
    EXPECT_EQ(Screen().m_hint.GetText(), CString("Adjust Date Day"));
    QTest::keyClick(&Screen(), before.wDay == 1 ? Qt::Key_Up : Qt::Key_Down);
    EXPECT_EQ(ApplyAndWait(), CString("New Date and Time is set!"));
    EXPECT_NE(CSystemTime::GetCurrentTime().GetSystemTime().wDay, before.wDay);
    shelltest::ExpectTextsShownWhole(Screen());
}

TEST_F(DateTimeTest, RefusedAndUnansweredRequests) {
    OpenDateTime();
    // Another request is pending: the time manager refuses the screen's.
    CTimeManagerClient other("");
    ASSERT_TRUE(other.Create(TRUE, nullptr));
    BOOL accepted = FALSE;
    ASSERT_EQ(other.RequestTimeAdjustment(1000, &accepted), 0);
    ASSERT_TRUE(accepted);
    QTest::keyClick(&Screen(), Qt::Key_Up);
    EXPECT_EQ(ApplyAndWait(), CString("Not accepted!"));
    // The pending request is committed (here, by the test alone: a committer beside it could take
    // the request first); then nobody commits the screen's: time-out.
    LONGLONG ms = 0;
    ASSERT_EQ(other.GetRequestedTimeAdjustment(&ms), 0);
    EXPECT_EQ(ms, 1000);
    ASSERT_EQ(other.CommitTimeAdjustment(), 0);
    SystemManagerPart silent(false);
    QTest::keyClick(&Screen(), Qt::Key_Up);
    EXPECT_EQ(ApplyAndWait(), CString("Request time-out!"));
    shelltest::ExpectTextsShownWhole(Screen());
    // The request lies pending until it expires; the next test folder starts afresh.
}

TEST_F(DateTimeTest, ToolsBlocksTheItemWhileAGroupRunsAndTheScreenClosesWhenOneStarts) {
    OpenDateTime();
    // A group starts while the screen is shown: the message, then back to the tools menu.
    CString shownMessage;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = dynamic_cast<CMessageBoxDlg*>(w);
            if (box == nullptr || !box->IsModalRunning()) continue;
            shownMessage = box->m_message.GetText();
            QTest::keyClick(box, Qt::Key_Return);
        }
    });
    closer.start(5);
    scripted::SetAnswer("GroupRecorder", "GetStatus", "states:0,1,2");
    Screen().OnRecorderGroupStatusChanged(0, 0);
    ASSERT_TRUE(shelltest::ProcessEventsUntil([&] { return m_tools.GetShownChild() == nullptr && !Screen().isVisible(); }));
    EXPECT_EQ(shownMessage, CString("Recorder is running, date/time adjustment is not allowed"));
    closer.stop();

    // Back in the menu: the item is blocked, without OK text, and Enter does nothing.
    ASSERT_TRUE(Settle());
    CMenuItemPnl* item = m_tools.GetDateTimeItem();
    EXPECT_EQ(m_tools.GetSelectedIndex(), 2);
    EXPECT_EQ(item->GetSubText(), CString("Recorder must be stopped to adjust date/time"));
    EXPECT_NE(item->GetSubIcon(), nullptr);
    EXPECT_TRUE(m_screen.status.m_okText.isHidden());
    QTest::keyClick(&m_tools, Qt::Key_Return);
    EXPECT_EQ(m_tools.GetShownChild(), nullptr);
    shelltest::ExpectTextsShownWhole(m_screen.top);

    // The last group stops: usable again without leaving the menu.
    scripted::SetAnswer("GroupRecorder", "GetStatus", "states:1,1,2");
    m_tools.OnRecorderGroupStatusChanged(0, 0);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(item->GetSubText(), CString(""));
    EXPECT_EQ(item->GetSubIcon(), nullptr);
    EXPECT_EQ(m_screen.status.m_okText.GetText(), CString("Select Menu"));
    QTest::keyClick(&m_tools, Qt::Key_Return);
    EXPECT_EQ(m_tools.GetShownChild(), &Screen());
}

}  // namespace datetime_test
