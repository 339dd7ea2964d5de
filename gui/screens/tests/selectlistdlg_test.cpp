// The list selection dialog run modally on the offscreen platform: hold timing on a manual clock
// (once at once, again after 1000 ms then every 100 ms, stopping at the last entry), the hold
// timers stopped whichever way the dialog ends, Enter and Cancel with the index they store, the
// interval dialog's value lookup, and every text shown whole, an outside text as one plain line.
#include <gtest/gtest.h>

#include <QTimer>
#include <QtTest/QTest>

#include <functional>

#include "gui/screens/SelectListDlg.h"
#include "gui/shell/Resources.h"
#include "gui/shell/testsupport/ShellTestSupport.h"

namespace selectlistdlg_test {

// Runs the dialog modally; step() runs on the GUI thread every few milliseconds until it returns
// true; a dialog still open after that is ended with IDCANCEL and fails the test.
INT_PTR RunModal(CSelectListDlg& dlg, const std::function<bool()>& step) {
    bool finished = false;
    QTimer ticker;
    ticker.setInterval(2);
    int ticks = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (finished || !dlg.IsModalRunning()) return;
        if (++ticks > 20000) {
            ADD_FAILURE() << "the dialog did not end";
            finished = true;
            dlg.EndDialog(IDCANCEL);
            return;
        }
        finished = step();
    });
    ticker.start();
    return dlg.DoModal();
}

void Fill(CSelectIntervalDlg& dlg, int count) {
    for (int i = 0; i < count; ++i) {
        CString text;
        text.Format("%d sec", (i + 1) * 10);
        dlg.AddItem(text, static_cast<float>((i + 1) * 10), FALSE);
    }
}

bool HoldTimersRun(CSelectListDlg& dlg) {
    auto& timers = gui::CDeviceTimers::Instance();
    return timers.IsRunning(&dlg, gui::kHoldDelayTimerId) || timers.IsRunning(&dlg, gui::kHoldRepeatTimerId);
}

TEST(SelectListDlgTest, HoldingDownMovesOnceThenAfterASecondEveryTenthUntilTheLastEntry) {
    shelltest::ManualClockScope clock;
    QWidget owner;
    owner.resize(320, 240);
    CSelectIntervalDlg dlg(&owner);
    Fill(dlg, 16);
    dlg.SetTitle("Select Interval", nullptr);
    int stage = 0;
    const INT_PTR result = RunModal(dlg, [&]() -> bool {
        switch (stage++) {
        case 0:
            EXPECT_EQ(dlg.m_list.GetCurSel(), 0);
            QTest::keyPress(&dlg, Qt::Key_Down);
            EXPECT_EQ(dlg.m_list.GetCurSel(), 1);  // once at once
            clock.Advance(999);
            EXPECT_EQ(dlg.m_list.GetCurSel(), 1);
            clock.Advance(1);  // the delay ends: the repeat starts
            EXPECT_EQ(dlg.m_list.GetCurSel(), 1);
            clock.Advance(100);
            EXPECT_EQ(dlg.m_list.GetCurSel(), 2);
            clock.Advance(99);
            EXPECT_EQ(dlg.m_list.GetCurSel(), 2);
            clock.Advance(1);
            EXPECT_EQ(dlg.m_list.GetCurSel(), 3);
            clock.Advance(5000);
            EXPECT_EQ(dlg.m_list.GetCurSel(), 15);  // stops at the last entry
            EXPECT_EQ(dlg.m_list.GetTopIndex() + dlg.m_list.VisibleLines() - 1, 15);  // scrolled into view
            QTest::keyRelease(&dlg, Qt::Key_Down);
            EXPECT_FALSE(dlg.IsHoldActive());
            EXPECT_FALSE(HoldTimersRun(dlg));
            // Up held, then Enter while it is still down: the dialog ends and the hold with it.
            QTest::keyPress(&dlg, Qt::Key_Up);
            EXPECT_EQ(dlg.m_list.GetCurSel(), 14);
            EXPECT_TRUE(HoldTimersRun(dlg));
            QTest::keyPress(&dlg, Qt::Key_Return);
            return true;
        }
        return true;
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(dlg.GetSelection(), 14);
    EXPECT_FALSE(dlg.IsHoldActive());
    EXPECT_FALSE(HoldTimersRun(dlg));
    float value = 0;
    EXPECT_TRUE(dlg.GetSelectedValue(value));
    EXPECT_EQ(value, 150.0f);
}

TEST(SelectListDlgTest, CancelKeepsTheMovedIndexAndEndsWithCancelAlsoWhileHeld) {
    shelltest::ManualClockScope clock;
    QWidget owner;
    CSelectIntervalDlg dlg(&owner);
    Fill(dlg, 4);
    EXPECT_TRUE(dlg.SelectValue(30.0f));
    const INT_PTR result = RunModal(dlg, [&]() -> bool {
        EXPECT_EQ(dlg.m_list.GetCurSel(), 2);
        QTest::keyClick(&dlg, Qt::Key_Up);
        QTest::keyClick(&dlg, Qt::Key_Left);  // left and right do nothing
        QTest::keyClick(&dlg, Qt::Key_Right);
        EXPECT_EQ(dlg.m_list.GetCurSel(), 1);
        QTest::keyClick(&dlg, Qt::Key_Up);
        QTest::keyClick(&dlg, Qt::Key_Up);  // not above the first
        EXPECT_EQ(dlg.m_list.GetCurSel(), 0);
        QTest::keyPress(&dlg, Qt::Key_Down);  // held when Escape ends the dialog
        QTest::keyPress(&dlg, Qt::Key_Escape);
        return true;
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(dlg.GetSelection(), 1);
    EXPECT_FALSE(HoldTimersRun(dlg));
    clock.Advance(3000);  // nothing fires after the end
    EXPECT_EQ(dlg.m_list.GetCurSel(), 1);
}

TEST(SelectListDlgTest, ValuesAreLookedUpExactly) {
    CSelectIntervalDlg dlg;
    dlg.AddItem("2 sec", 2.0f, FALSE);
    dlg.AddItem("5 sec", 5.0f, FALSE);
    dlg.AddItem("10 sec", 10.0f, TRUE);
    EXPECT_EQ(dlg.GetSelection(), 2);
    EXPECT_FALSE(dlg.SelectValue(5.5f));  // no entry has it: the first is selected
    EXPECT_EQ(dlg.GetSelection(), 0);
    EXPECT_TRUE(dlg.SelectValue(5.0f));
    float value = -1.0f;
    EXPECT_TRUE(dlg.GetSelectedValue(value));
    EXPECT_EQ(value, 5.0f);
    CSelectIntervalDlg empty;
    value = -1.0f;
    EXPECT_FALSE(empty.GetSelectedValue(value));
    EXPECT_EQ(value, -1.0f);
}

TEST(SelectListDlgTest, EveryTextIsShownWholeAndOutsideTextsAsOnePlainLine) {
    QWidget owner;
    owner.resize(320, 240);
    CSelectIntervalDlg dlg(&owner);
    dlg.AddItem("7200 sec", 7200.0f, FALSE);
    dlg.AddItem("<b>bold</b>\x01\tname", 1.0f, FALSE);
    dlg.AddItem(CString(std::string(10240, 'W').c_str()), 2.0f, TRUE);
    HICON titleIcon[1] = {};
    gui::ExtractIcons(gui::IDB_INTERVAL_TITLE, 16, RGB(0, 0, 0), titleIcon, 1);
    dlg.SetTitle("Select Interval", titleIcon[0]);
    const INT_PTR result = RunModal(dlg, [&]() -> bool {
        QCoreApplication::processEvents();
        const QImage shot = shelltest::ExpectTextsShownWhole(dlg);
        if (const char* dir = std::getenv("KELP_TEST_PICTURES")) shot.save(QString(dir) + "/selectlist.png", "PNG");
        EXPECT_EQ(dlg.m_list.ShownText(1), QString("<b>bold</b>  name"));
        EXPECT_TRUE(dlg.m_list.ShownText(2).endsWith(QChar(0x2026)));
        EXPECT_EQ(dlg.m_okText.GetText(), CString("Select"));
        EXPECT_EQ(dlg.m_cancelText.GetText(), CString("Cancel"));
        // The selected line is drawn in the highlight colour across the list's width.
        const QRect line = dlg.m_list.LineRect(2).translated(dlg.m_list.pos());
        EXPECT_EQ(QColor(shot.pixel(line.right() - 1, line.center().y())), ColorFromRef(GetSysColor(COLOR_HIGHLIGHT)));
        QTest::keyClick(&dlg, Qt::Key_Return);
        return true;
    });
    EXPECT_EQ(result, IDOK);
    DestroyIcon(titleIcon[0]);
}

}  // namespace selectlistdlg_test
